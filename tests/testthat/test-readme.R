# The README's examples print what the README shows: every block of R code
# followed by a block of output is run, in order and in one session as a
# reader would run them, and what it prints is compared line for line with
# that block. A line "..." of the README stands for lines left out (one or
# more). Blocks without a block of output are not run: they show calls on
# files of the reader's own, or runs too long for a test (the exact test
# of "about 20 s").

# The README of the source tree the tests run from; "" when the tests run
# elsewhere (an installed package does not ship it).
readme_file <- function() {
  path <- test_path("../../README.md")
  if (file.exists(path)) normalizePath(path) else ""
}

# The fenced blocks of the lines of a Markdown file: list(lang, lines) each.
fenced_blocks <- function(lines) {
  fences <- grep("^```", lines)
  if (length(fences) %% 2L) stop("an unclosed block in the README")
  opens <- fences[c(TRUE, FALSE)]
  closes <- fences[c(FALSE, TRUE)]
  lapply(seq_along(opens), function(i) list(
    lang = sub("^```", "", lines[opens[i]]),
    first = opens[i], last = closes[i],
    lines = lines[seq_len(closes[i] - opens[i] - 1L) + opens[i]]))
}

# The pairs of R code and the output that follows it (only blank lines
# between them).
readme_examples <- function(lines) {
  blocks <- fenced_blocks(lines)
  pairs <- list()
  for (i in seq_along(blocks)[-1L]) {
    code <- blocks[[i - 1L]]
    out <- blocks[[i]]
    between <- lines[seq_len(out$first - code$last - 1L) + code$last]
    if (code$lang == "r" && out$lang == "" && all(!nzchar(trimws(between))))
      pairs[[length(pairs) + 1L]] <- list(line = code$first, code = code$lines,
                                          output = out$lines)
  }
  pairs
}

# The packages other than Zygotab that code names.
packages_named <- function(code) {
  text <- paste(code, collapse = "\n")
  found <- c(regmatches(text, gregexpr("[[:alnum:].]+(?=::)", text, perl = TRUE))[[1L]],
             sub(".*\"(.*)\"", "\\1", regmatches(text, gregexpr(
               "package = \"[[:alnum:].]+\"", text))[[1L]]),
             sub("library\\((.*)\\)", "\\1", regmatches(text, gregexpr(
               "library\\([[:alnum:].]+\\)", text))[[1L]]))
  setdiff(unique(found), c("Zygotab", "utils", "stats", "graphics", "grDevices"))
}

# The names that the top-level assignments of expressions `exprs` assign.
assigned_names <- function(exprs) {
  unlist(lapply(exprs, function(e)
    if (is.call(e) && as.character(e[[1L]]) %in% c("<-", "=")) all.vars(e[[2L]])))
}

# What running the expressions in `env` prints, as the console prints it:
# each visible value printed, messages on a line of their own.
console_output <- function(exprs, env) {
  utils::capture.output(for (e in exprs) withCallingHandlers({
    r <- withVisible(eval(e, env))
    if (r$visible) print(r$value)
  }, message = function(m) {
    cat(conditionMessage(m))
    invokeRestart("muffleMessage")
  }))
}

# Whether the printed lines `actual` are those of `expected`, where a line
# "..." of expected stands for one or more lines.
printed_as <- function(actual, expected) {
  gap <- expected == "..."
  if (!any(gap)) return(identical(actual, expected))
  segments <- split(expected[!gap], cumsum(gap)[!gap])
  starts_with_gap <- gap[1L]
  ends_with_gap <- gap[length(gap)]
  at <- 1L
  for (k in seq_along(segments)) {
    s <- segments[[k]]
    n <- length(s)
    fits <- function(p) p + n - 1L <= length(actual) && identical(actual[p + seq_len(n) - 1L], s)
    first <- if (k == 1L && !starts_with_gap) at else at + 1L
    if (k == length(segments) && !ends_with_gap) {
      p <- length(actual) - n + 1L
      if (p < first || !fits(p)) return(FALSE)
      return(TRUE)
    }
    if (k == 1L && !starts_with_gap) {
      if (!fits(at)) return(FALSE)
      p <- at
    } else {
      p <- first
      while (p <= length(actual) && !fits(p)) p <- p + 1L
      if (p > length(actual)) return(FALSE)
    }
    at <- p + n
  }
  at <= length(actual)  # a gap at the end stands for one line or more
}

test_that("the matching of printed lines takes \"...\" for lines left out", {
  expect_true(printed_as(c("a", "b"), c("a", "b")))
  expect_false(printed_as(c("a", "b", "c"), c("a", "b")))
  expect_true(printed_as(c("a", "x", "y", "b", "z", "c"), c("a", "...", "b", "...", "c")))
  expect_false(printed_as(c("a", "b", "c"), c("a", "...", "b", "c")))
  expect_false(printed_as(c("a", "x", "c", "d"), c("a", "...", "c")))
  expect_true(printed_as(c("a", "x"), c("a", "...")))
  expect_false(printed_as("a", c("a", "...")))
})

test_that("every example of the README prints what the README shows", {
  path <- readme_file()
  skip_if(!nzchar(path), "README.md is in the source tree only")
  examples <- readme_examples(readLines(path, warn = FALSE))
  expect_gt(length(examples), 5L)
  env <- new.env(parent = globalenv())
  # Files the examples write go to a directory of their own; plots to no
  # device.
  dir <- tempfile("readme")
  dir.create(dir)
  old <- setwd(dir)
  grDevices::pdf(NULL)
  # The width of a console as R starts.
  width <- options(width = 80L)
  on.exit({
    options(width)
    grDevices::dev.off()
    setwd(old)
    unlink(dir, recursive = TRUE)
  }, add = TRUE)
  # Names that a block left unmade, because a package it needs is missing,
  # leave out the blocks that use them.
  unmade <- character()
  left_out <- character()
  ran <- 0L
  for (ex in examples) {
    exprs <- parse(text = ex$code, keep.source = FALSE)
    made <- assigned_names(exprs)
    used <- setdiff(unlist(lapply(exprs, all.names)), made)
    missing <- packages_named(ex$code)
    missing <- missing[!vapply(missing, requireNamespace, NA, quietly = TRUE)]
    if (length(missing) || any(used %in% unmade)) {
      unmade <- union(unmade, made)
      left_out <- c(left_out, sprintf("line %d (%s)", ex$line, if (length(missing))
        paste("needs", paste(missing, collapse = ", ")) else "uses what those made"))
      next
    }
    unmade <- setdiff(unmade, made)
    printed <- sub("[ \t]+$", "", console_output(exprs, env))
    shown <- sub("[ \t]+$", "", ex$output)
    label <- sprintf("README.md line %d", ex$line)
    if (any(shown == "...")) {
      expect_true(printed_as(printed, shown),
                  label = paste0(label, ", which printed:\n", paste(printed, collapse = "\n")))
    } else {
      expect_identical(printed, shown, label = label)
    }
    ran <- ran + 1L
  }
  expect_gt(ran, 0L)
  if (length(left_out))
    skip(paste("README examples left out:", paste(left_out, collapse = "; ")))
})
