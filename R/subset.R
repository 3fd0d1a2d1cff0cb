# Subsets, heads, row binds and plain data frames of the results of many
# loci and variants, and of the tables of hw_combine() and hw_global(). A part that keeps the columns of its layout stays a
# result and prints as one; a part without them is a plain data frame. A
# filter on the P values of one statistic makes that statistic the one
# print(), hw_combine() and plot() show.

# The columns without which a result of each class no longer prints as one.
layout_columns <- function(x) {
  if (inherits(x, "hw_snps")) c("variant", "n", "note", "p_Prob")
  else if (inherits(x, "hw_combine")) COMBINE_COLUMNS
  else if (inherits(x, "hw_global")) GLOBAL_COLUMNS
  else c(LOCI_COLUMNS, paste0("p_", statistic_names()))
}

# The attributes that a result carries beside its columns; "loci" is the
# order of the loci tested, which a part that leaves some samples out
# prints its loci in.
RESULT_ATTRIBUTES <- c("statistic", "alternative", "trials", "loci")

# The statistic (of those of result x) whose P values (or standard errors
# or bounds) expression e refers to, by name (r$p_Prob) or by text
# (r[["p_Prob"]]); NULL when it names none or more than one, and for the
# tables of combined and global tests, whose statistic is the one tested.
statistic_in <- function(e, x) {
  if (!inherits(x, "hw_loci")) return(NULL)
  words <- character()
  walk <- function(e) {
    if (is.name(e)) words <<- c(words, as.character(e))
    else if (is.character(e)) words <<- c(words, e)
    else if (is.call(e)) for (part in as.list(e)) if (!missing(part)) walk(part)
  }
  walk(e)
  stats <- if (inherits(x, "hw_snps")) SNP_PVALUES else statistic_names()
  hit <- stats[vapply(stats, function(s)
    any(words %in% paste0(c("p_", "se_", "upper_"), s)), NA)]
  if (length(hit) == 1L) hit
}

# x as a result of the class of `like` with its attributes, when x keeps
# every column of `like` (a choice of columns prints as the data frame it
# is); as a plain data frame otherwise.
as_result_like <- function(x, like, statistic = NULL) {
  if (!is.data.frame(x)) return(x)
  if (!identical(names(x), names(like)) || !all(layout_columns(like) %in% names(x))) {
    attributes(x)[RESULT_ATTRIBUTES] <- NULL
    class(x) <- "data.frame"
    return(x)
  }
  for (a in RESULT_ATTRIBUTES) attr(x, a) <- attr(like, a)
  if (!is.null(statistic)) attr(x, "statistic") <- statistic
  class(x) <- class(like)
  x
}

`[.hw_loci` <- function(x, ...) {
  as_result_like(NextMethod(), x, statistic_in(substitute(list(...)), x))
}
`[.hw_table` <- `[.hw_loci`

subset.hw_loci <- function(x, ...) {
  as_result_like(NextMethod(), x, statistic_in(substitute(list(...)), x))
}
subset.hw_table <- subset.hw_loci

head.hw_loci <- function(x, n = 6L, ...) {
  as_result_like(utils::head(as.data.frame(x), n, ...), x)
}

tail.hw_loci <- function(x, n = 6L, ...) {
  as_result_like(utils::tail(as.data.frame(x), n, ...), x)
}
head.hw_table <- head.hw_loci
tail.hw_table <- tail.hw_loci

as.data.frame.hw_loci <- function(x, ...) {
  attributes(x)[RESULT_ATTRIBUTES] <- NULL
  class(x) <- "data.frame"
  x
}
as.data.frame.hw_table <- as.data.frame.hw_loci

# Results of one class and of the same settings bind into one result;
# others into a plain data frame, with a warning that says why.
rbind.hw_loci <- function(..., deparse.level = 1) {
  parts <- list(...)
  out <- do.call(rbind, lapply(parts, function(p)
    if (is.data.frame(p)) as.data.frame(p) else p))
  first <- parts[[1L]]
  # A table of combined or global tests holds one statistic and one number
  # of trials; results of many loci may mix statistics filtered on.
  settings <- if (inherits(first, "hw_loci")) "alternative" else RESULT_ATTRIBUTES
  same <- vapply(parts, function(p)
    identical(class(p), class(first)) &&
      identical(attributes(p)[settings], attributes(first)[settings]), NA)
  if (!all(same)) {
    warning("the parts bound are results of different kinds or of different ",
            "settings (", paste0("`", settings, "`", collapse = ", "),
            "); the result is a plain data frame", call. = FALSE)
    return(out)
  }
  statistics <- unique(unlist(lapply(parts, attr, "statistic")))
  attr(first, "statistic") <- if (length(statistics) == 1L) statistics
  as_result_like(out, first)
}
rbind.hw_table <- rbind.hw_loci
