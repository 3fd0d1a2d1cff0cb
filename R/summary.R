# summary() of a result: how many samples (or groups of them, in the tables
# of combined and global tests) were tested and by which method,
# how many P values of the statistic shown fall below 1e-3, 1e-6 and 1e-10,
# and how many samples have no P value or a single possible table; and the
# compact print() of hw_snps() results, which shows a head and that summary.

# The thresholds that a summary counts P values below.
SUMMARY_THRESHOLDS <- c("1e-3" = 1e-3, "1e-6" = 1e-6, "1e-10" = 1e-10)

# The methods by which the variants of a hw_snps() result were tested, as
# summary() names them.
SNP_METHODS <- c("biallelic exact", "many-allele exact", "many-allele Monte Carlo",
                 "X-chromosome exact")

# Which rows of a result are samples with a single possible table.
one_table_rows <- function(x) {
  !is.na(x$note) & grepl(ONE_TABLE, x$note, fixed = TRUE) &
    (if (is.null(x$method)) TRUE else x$method %in% "none")
}

# The rows that a filter with NA values added to a result, which hold no
# sample: looked for among the rows without a count (or a method), so that
# the names of a genome's variants need not be read.
blank_rows <- function(x) {
  if (inherits(x, "hw_snps")) {
    at <- which(is.na(x$n))
    at[is.na(x$variant[at])]
  } else {
    at <- which(is.na(x$method))
    at[is.na(x$locus[at])]
  }
}

# The summary of result `object` for the P values of `statistic`.
summary.hw_loci <- function(object, statistic = NULL, ...) {
  x <- object
  if (is.null(statistic)) statistic <- shown_statistic(x)
  snps <- inherits(x, "hw_snps")
  choices <- if (snps) SNP_PVALUES else statistic_names()
  statistic <- check_choice(statistic, "statistic", choices)
  blank <- blank_rows(x)
  what <- if (snps) "variant" else if ("population" %in% names(x)) "sample" else "locus"
  if (snps) return(snp_summary(x, statistic, blank, what))
  if (length(blank)) x <- as.data.frame(x)[-blank, , drop = FALSE]
  p <- x[[paste0("p_", statistic)]]
  method <- x$method
  single <- one_table_rows(x)
  tested <- !is.na(p) & !single & method != "none"
  zero <- tested & p == 0 & grepl("Monte Carlo", method, ignore.case = TRUE)
  # A Monte Carlo P value of 0 counts below a threshold only where its
  # upper bound does.
  upper <- x[[paste0("upper_", statistic)]]
  if (!is.null(upper)) p[zero] <- upper[zero]
  structure(list(
    what = what, rows = nrow(x), blank = length(blank), statistic = statistic,
    tested = sum(tested),
    below = vapply(SUMMARY_THRESHOLDS, function(t) sum(p[tested] < t), 0L),
    untested = sum(is.na(p) & !single), one_table = sum(single),
    bound_only = sum(zero),
    methods = table(method[tested], dnn = NULL)),
    class = "summary.hw_loci")
}

# The summary of a hw_snps() result x, whose rows `blank` hold no variant,
# counted from its columns alone: a genome's rows are neither copied nor
# given a method each. Most rows have no note, and the notes there are
# repeat a few texts, each read once; the other counts are of the few rows
# that differ from a biallelic variant tested.
snp_summary <- function(x, statistic, blank, what) {
  p <- x[[paste0("p_", statistic)]]
  note <- x$note
  noted <- which(nzchar(note))
  noted <- noted[!is.na(note[noted])]
  texts <- unique(note[noted])
  at <- match(note[noted], texts)
  noting <- function(pattern, fixed = FALSE) noted[grepl(pattern, texts, fixed = fixed)[at]]
  single <- noting(ONE_TABLE, fixed = TRUE)
  missing_p <- which(is.na(p))
  none <- union(union(missing_p, single), blank)
  on_x <- if (is.null(x$A)) integer() else setdiff(which(x$A >= 0), none)
  exact <- setdiff(noting("^[0-9]+ alleles: exact"), c(none, on_x))
  mc <- setdiff(noting("^[0-9]+ alleles: Monte Carlo"), c(none, on_x))
  tested <- length(p) - length(none)
  counts <- c(tested - length(on_x) - length(exact) - length(mc), length(exact),
              length(mc), length(on_x))
  # A Monte Carlo P value of 0 counts below a threshold only where its
  # upper bound does.
  zero <- mc[p[mc] == 0]
  upper <- x[[paste0("upper_", statistic)]]
  small <- setdiff(which(p < max(SUMMARY_THRESHOLDS)), c(none, zero))
  values <- c(p[small], if (is.null(upper)) p[zero] else upper[zero])
  methods <- table(factor(character(), SNP_METHODS[counts > 0]), dnn = NULL)
  methods[] <- as.integer(counts[counts > 0])
  structure(list(
    what = what, rows = length(p) - length(blank), blank = length(blank),
    statistic = statistic, tested = tested,
    below = vapply(SUMMARY_THRESHOLDS, function(t) sum(values < t), 0L),
    untested = length(setdiff(missing_p, c(single, blank))), one_table = length(single),
    bound_only = length(zero), methods = methods),
    class = "summary.hw_loci")
}

summary.hw_test <- function(object, ...) {
  x <- object
  tested <- x$type != "none"
  p <- x$p.value
  zero <- tested && p == 0 && x$type == "montecarlo"
  if (zero) p <- x$upper_bounds[[names(x$statistic)]]
  structure(list(
    what = "sample", rows = 1L, blank = 0L, statistic = names(x$statistic),
    tested = as.integer(tested),
    below = vapply(SUMMARY_THRESHOLDS, function(t) as.integer(tested && p < t), 0L),
    untested = 0L, one_table = as.integer(!tested),
    bound_only = as.integer(zero),
    methods = table(if (tested) x$type else character(), dnn = NULL)),
    class = "summary.hw_loci")
}

# The summary of a table of hw_combine() or hw_global(): how many groups
# got a P value, per scope, and how many of those fall below the
# thresholds.
summary.hw_table <- function(object, ...) {
  x <- as.data.frame(object)
  blank <- is.na(x$scope)
  x <- x[!blank, , drop = FALSE]
  combined <- inherits(object, "hw_combine")
  # A P value of 0 of a global test is known only to lie below its bound, and
  # counts below a threshold only where the bound does; a combined P value
  # that took such bounds is itself an upper bound.
  bound <- if (combined) x$chi2_bound %in% TRUE else x$p_value %in% 0
  p <- ifelse(bound & !combined, x$p_upper, x$p_value)
  tested <- !is.na(p)
  scope <- x$scope[tested]
  structure(list(
    what = "group", rows = nrow(x), blank = sum(blank),
    statistic = if (combined) paste("the combined", attr(object, "statistic"))
                else paste0("the summed U (", attr(object, "alternative"), ")"),
    tested = sum(tested),
    below = vapply(SUMMARY_THRESHOLDS, function(t) sum(p[tested] < t), 0L),
    untested = sum(!tested), untested_why = "no sample carries information",
    bound_only = sum(bound),
    bound_note = if (combined)
      paste0("with Monte Carlo P values of 0 taken as their ", 100 * mc_bound_level(),
             "% upper bound (their P values are upper bounds)"),
    methods = table(factor(ifelse(scope == "all", "over all", paste("per", scope)),
                           unique(ifelse(scope == "all", "over all",
                                         paste("per", scope)))), dnn = NULL)),
    class = "summary.hw_loci")
}

print.summary.hw_loci <- function(x, ...) {
  count <- function(v) format(v, big.mark = ",", trim = TRUE)
  methods <- if (length(x$methods))
    paste0(" (", paste(count(as.vector(x$methods)), names(x$methods), collapse = ", "), ")")
  what <- if (x$rows == 1L) x$what else
    switch(x$what, locus = "loci", paste0(x$what, "s"))
  cat(count(x$rows), " ", what, ": ", count(x$tested), " tested", methods, "\n",
      "P values of ", x$statistic, ": ",
      paste0(count(x$below), " below ", names(x$below), collapse = ", "), "\n",
      count(x$untested), " without a P value (",
      if (is.null(x$untested_why)) "no genotypes, or not tested" else x$untested_why,
      ")", if (!is.null(x$one_table))
        paste0(", ", count(x$one_table), " with one possible table (no information)"),
      "\n", sep = "")
  if (x$bound_only > 0)
    cat(count(x$bound_only), " ", if (is.null(x$bound_note))
          paste0("Monte Carlo P values of 0, known only to lie below their ",
                 100 * mc_bound_level(), "% upper bound (counted by it)") else x$bound_note,
        "\n", sep = "")
  if (x$blank > 0)
    cat(count(x$blank), " rows of NA (where a filter was NA) left out\n", sep = "")
  invisible(x)
}

# The first `n` variants of a hw_snps() result, in the columns that say
# most, and the summary of all of them.
print.hw_snps <- function(x, n = 10L, digits = max(3L, getOption("digits") - 3L),
                          statistic = NULL, ...) {
  if (is.null(statistic)) statistic <- shown_statistic(x)
  if (!all(layout_columns(x) %in% names(x))) {
    print(as.data.frame(x), digits = digits, ...)
    return(invisible(x))
  }
  statistic <- check_choice(statistic, "statistic", SNP_PVALUES)
  p_columns <- paste0("p_", unique(c(statistic, "Prob", "midp")))
  columns <- intersect(c("variant", "chrom", "pos", "pop", "n", "A", "B", "AA", "AB",
                         "BB", "het_obs", "het_exp", p_columns, "note"), names(x))
  # Rows that a filter with NA values added hold no variant; the summary
  # counts them. The head is taken by row numbers: a genome's rows are
  # never copied to print ten.
  blank <- blank_rows(x)
  rows <- nrow(x) - length(blank)
  first <- seq_len(min(nrow(x), max(n, 0L) + length(blank)))
  first <- utils::head(first[!first %in% blank], n)
  shown <- as.data.frame(x)[first, columns, drop = FALSE]
  # The males' allele counts A and B exist on X only: off X they are NA
  # throughout and say nothing.
  for (males in c("A", "B"))
    if (males %in% names(shown) && all(is.na(shown[[males]]))) shown[[males]] <- NULL
  # A Monte Carlo P value of 0 shows as the bound it is.
  upper <- if (is.null(x$upper_Prob)) rep(NA_real_, length(first)) else x$upper_Prob[first]
  zero <- shown$p_Prob %in% 0 & !is.na(upper)
  if (any(zero)) {
    text <- vapply(shown$p_Prob, format, "", digits = digits)
    text[zero] <- bound_text(upper[zero], digits)
    shown$p_Prob <- text
  }
  if (nrow(shown)) print(shown, digits = digits, ...)
  if (rows > nrow(shown))
    cat("... ", format(rows - nrow(shown), big.mark = ","), " more ",
        ngettext(rows - nrow(shown), "variant", "variants"),
        " (as.data.frame() of the result holds every row and column)\n", sep = "")
  cat("\n")
  print(summary(x, statistic = statistic))
  invisible(x)
}
