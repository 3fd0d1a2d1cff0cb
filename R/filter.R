# hw_filter(): the variants of a hw_snps() result that pass a threshold on
# the P value of the exact test, as a --hwe filter of genotype quality
# control applies it, and the lists of variant IDs to pass to --exclude or
# --extract. A result written by hw_snps(out =) is filtered from its file,
# block by block, by the same rule.

hw_filter <- function(x, threshold, midp = FALSE, keep_fewhet = FALSE,
                      untested = c("keep", "drop"), exclude = NULL,
                      extract = NULL, bound = FALSE) {
  from_file <- is.character(x) && length(x) == 1L && is.null(dim(x))
  if (!from_file && (!inherits(x, "hw_snps") ||
                     !all(FILTER_COLUMNS %in% names(x))))
    stop("`x` must be a result of hw_snps() with its columns variant, p_Prob, ",
         "p_midp, het_obs and het_exp, or the path of a file that hw_snps(out =) ",
         "wrote (read_hw_snps() reads one back); got ",
         if (is.data.frame(x)) "a data frame without them"
         else if (is.character(x)) paste0(length(x), " strings")
         else paste0("an object of class \"", class(x)[1L], "\""), call. = FALSE)
  if (!(is_number(threshold) && threshold >= 0 && threshold <= 1))
    stop("`threshold` must be one number from 0 to 1, such as 1e-6, got ",
         seen_as(threshold), call. = FALSE)
  check_flag(midp, "midp")
  check_flag(keep_fewhet, "keep_fewhet")
  check_flag(bound, "bound")
  untested <- check_choice(untested, "untested")
  # The file filtered counts as read: no list is written over it.
  reads <- c(session_reads$paths, if (from_file) path.expand(x))
  for (name in c("exclude", "extract")) {
    path <- get(name)
    if (is.null(path)) next
    check_file_name(path, name)
    check_not_read(path.expand(path), name, reads,
                   "hw_snps() or read_hw_snps() read in this session, or hw_filter() filters")
  }
  if (!is.null(exclude) && !is.null(extract) && same_file(exclude, extract))
    stop("`exclude` and `extract` are one file (", exclude, ", ", extract, "): the ",
         "variants that fail and those that pass need a file each", call. = FALSE)
  rule <- function(columns) filter_rule(columns, threshold, midp, keep_fewhet, untested, bound)
  if (from_file) {
    counts <- filter_file(x, rule, exclude, extract)
    unsure_message(counts[["unsure"]], threshold, bound)
    return(invisible(counts[c("passed", "failed")]))
  }
  v <- rule(x)
  unsure_message(v$unsure, threshold, bound)
  if (!is.null(exclude)) write_variant_list(x$variant[v$fail], exclude)
  if (!is.null(extract)) {
    pass <- rep(TRUE, nrow(x))
    pass[c(v$fail, v$blank)] <- FALSE
    write_variant_list(x$variant[pass], extract)
  }
  without_rows(x, sort(c(v$fail, v$blank)))
}

# The columns of a hw_snps() result that the filter reads.
FILTER_COLUMNS <- c("variant", "p_Prob", "p_midp", "het_obs", "het_exp")

# The rule of hw_filter() on the columns of a result, a data frame or a
# list of them (the rows of a block of a file): list(fail, the rows of
# variants that fail, ascending; blank, the rows of NA that a filter with NA
# values added, which hold no variant; unsure, the number of variants of
# many alleles whose Monte Carlo P value and its bound lie on either side
# of the threshold). Rows, not a value a row: most of a genome passes.
filter_rule <- function(x, threshold, midp, keep_fewhet, untested, bound) {
  blank <- which(is.na(x$n))
  blank <- blank[is.na(x$variant[blank])]
  p <- x$p_Prob
  # The test of many alleles has no mid-P: its P value of Prob stands.
  if (midp) {
    mid <- x$p_midp
    none <- which(is.na(mid))
    mid[none] <- p[none]
    p <- mid
  }
  # A Monte Carlo P value (sites of many alleles) is an estimate; its upper
  # bound says whether the true P lies below the threshold.
  upper <- x$upper_Prob
  estimate <- if (is.null(upper)) integer() else which(upper >= 0)
  estimate <- estimate[!is.na(p[estimate])]
  unsure <- sum(p[estimate] < threshold & upper[estimate] >= threshold)
  if (bound) p[estimate] <- upper[estimate]
  fails <- which(p < threshold)
  # A variant with too few heterozygotes fails only in that direction.
  if (keep_fewhet) fails <- fails[!few_het_passes(x, fails, p, threshold, midp)]
  if (untested == "drop") fails <- sort(union(fails, setdiff(which(is.na(p)), blank)))
  list(fail = fails, blank = blank, unsure = unsure)
}

# Which of the variants `rows` of `x`, with P values `p` (mid-P when
# `midp`), pass for having too few heterozygotes, by the library's rule
# (plink2's --hwe keep-fewhet, which users check against; on X it weighs
# the females' own P).
few_het_passes <- function(x, rows, p, threshold, midp) {
  on_x <- if (is.null(x$A)) logical(length(rows)) else !is.na(x$A[rows])
  count <- function(v) {
    v <- as.integer(v[rows])
    v[!on_x] <- 0L
    v
  }
  few_het_rule(as.double(p[rows]), threshold, midp, on_x, as.double(x$het_obs[rows]),
               as.double(x$het_exp[rows]), count(x$AA), count(x$AB), count(x$BB))
}

# Says how many variants of many alleles pass or fail on a Monte Carlo P
# value whose bound lies on the other side of the threshold.
unsure_message <- function(unsure, threshold, bound) {
  if (unsure == 0) return(invisible())
  message(unsure, " variant", if (unsure > 1) "s" else "", " of many ",
          "alleles ", if (bound) "pass" else "fail",
          if (unsure == 1) (if (bound) "es" else "s"),
          " on a Monte Carlo P value below ",
          format(threshold), " whose ", 100 * mc_bound_level(), "% upper bound lies ",
          "above it; ", if (bound) "`bound = FALSE` fails them"
          else "`bound = TRUE` fails only those whose bound lies below",
          ", more `trials` in hw_snps() narrows the bound")
}

# Result x without its rows `dropped` (row numbers, ascending), as
# x[-dropped, ] gives it, copied column by column once; x itself when no
# row is dropped.
without_rows <- function(x, dropped) {
  if (!length(dropped)) return(x)
  r <- drop_rows(unname(unclass(x)), dropped, usable_threads(FILTER_THREADS))
  attributes(r$columns) <- attributes(x)
  # Row names as a data frame's subset keeps them: numbers where they were
  # made automatically, else those of the rows kept.
  attr(r$columns, "row.names") <- if (.row_names_info(x) < 0L) r$rows
                                  else attr(x, "row.names")[r$rows]
  r$columns
}

# Threads that gather the rows a filter keeps: the copy of a genome's
# columns is bound by the touching of fresh memory, which threads share.
FILTER_THREADS <- 8L

# Rows of a file that hw_snps(out =) wrote read a block at a time.
FILTER_BLOCK_LINES <- 1e5

# Filters the rows of the file `path` that hw_snps(out =) wrote (plain or
# gzip), read `lines` lines at a time with only the columns that
# `rule` (as filter_rule) reads, writing the IDs that fail to `exclude` and
# those that pass to `extract` as it goes (each to a temporary name of its
# own beside it, renamed at the end once the last line, "#rows", a tab and
# the number of rows, has said that every row was read). Returns the
# numbers of variants that passed and failed, and of unsure ones.
filter_file <- function(path, rule, exclude, extract, lines = FILTER_BLOCK_LINES) {
  check_file_name(path, "x")
  if (!file.exists(path))
    stop("there is no file ", path, "; `x` is a result of hw_snps() or the path ",
         "of a file that hw_snps(out =) wrote", call. = FALSE)
  con <- gzfile(path, "r")
  on.exit(close(con))
  header <- readLines(con, n = 1L, warn = FALSE)
  fields <- if (length(header)) strsplit(header, "\t", fixed = TRUE)[[1L]] else character()
  if (!length(fields) || fields[1L] != "variant" || !all(FILTER_COLUMNS %in% fields))
    stop(path, " is not a file of hw_snps() results: ",
         if (length(fields)) paste0("its first line names ",
                                    paste(utils::head(fields, 4L), collapse = ", "))
         else "it is empty",
         "; hw_snps(file, out = path) writes one", call. = FALSE)
  text <- c("variant", "chrom", "note")
  read <- c(FILTER_COLUMNS, "n", "note", "chrom", "A", "B", "AA", "AB", "BB", "upper_Prob")
  what <- lapply(fields, function(f) if (!f %in% read) NULL
                                     else if (f %in% text) character() else double())
  names(what) <- fields
  lists <- list(exclude = exclude, extract = extract)
  lists <- lists[!vapply(lists, is.null, NA)]
  partial <- vapply(path.expand(unlist(lists)), make_temporary, "", USE.NAMES = FALSE)
  outs <- lapply(partial, file, open = "w")
  names(outs) <- names(lists)
  on.exit({
    for (o in outs) close(o)
    for (t in partial) drop_temporary(t)
  }, add = TRUE)
  counts <- c(passed = 0, failed = 0, unsure = 0)
  # The file's last line states its rows: a file cut short writes no list.
  trailer <- character()
  repeat {
    text <- readLines(con, n = lines, warn = FALSE)
    if (!length(text)) break
    if (length(trailer))
      stop(path, " holds lines after its last line (", trailer, "); read_hw_snps() names ",
           "the line at fault", call. = FALSE)
    last <- startsWith(text, "#")
    if (any(last)) {
      if (which(last)[1L] != length(text))
        stop(path, " holds a line of \"#\" among its rows (", text[which(last)[1L]],
             "); read_hw_snps() names the line at fault", call. = FALSE)
      trailer <- text[length(text)]
      text <- text[-length(text)]
    }
    if (!length(text)) next
    block <- scan(text = text, what = what, sep = "\t", quote = "", na.strings = "NA",
                  quiet = TRUE, comment.char = "", allowEscapes = FALSE,
                  strip.white = FALSE, blank.lines.skip = FALSE)
    block <- block[!vapply(block, is.null, NA)]
    # A file names every variant: NA is a variant's name.
    block$variant[is.na(block$variant)] <- "NA"
    if (is.null(block$upper_Prob))  # a file of an earlier version
      block$upper_Prob <- many_allele_bounds(block$p_Prob, block$note)
    v <- rule(block)
    pass <- rep(TRUE, length(block$variant))
    pass[v$fail] <- FALSE
    ids <- unescaped_ids(block$variant)
    if (!is.null(outs$exclude)) write_variant_list(ids[!pass], outs$exclude)
    if (!is.null(outs$extract)) write_variant_list(ids[pass], outs$extract)
    counts <- counts + c(sum(pass), sum(!pass), v$unsure)
  }
  rows <- sum(counts[c("passed", "failed")])
  stated <- if (length(trailer) && startsWith(trailer, "#rows\t"))
              suppressWarnings(as.numeric(substring(trailer, 7L)))
  if (is.null(stated) || !identical(stated, rows))
    stop(path, " is not whole: ",
         if (is.null(stated)) paste("its last line, which states its rows (#rows), is",
                                    "missing: it was cut short, or written by an older version")
         else sprintf("its last line states %s rows where %.0f were read", format(stated), rows),
         "; the same hw_snps(..., out =) writes it again, and no list is written", call. = FALSE)
  for (i in seq_along(outs)) close(outs[[i]])
  outs <- list()
  for (i in seq_along(partial)) publish_temporary(partial[i], path.expand(lists[[i]]))
  counts
}

# Variant IDs as written to a file of results, as the IDs they stand for.
unescaped_ids <- function(ids) {
  at <- grep("\\", ids, fixed = TRUE)
  if (length(at)) ids[at] <- unescape_fields(ids[at])
  ids
}

# Writes variant IDs one a line, as --exclude and --extract read them, to
# a file or an open connection.
write_variant_list <- function(ids, file) {
  if (any(grepl("[[:space:]]", ids)))
    stop("variant ID \"", ids[grepl("[[:space:]]", ids)][1L], "\" holds a ",
         "blank, which a list of variant IDs cannot hold", call. = FALSE)
  writeLines(as.character(ids), file)
}
