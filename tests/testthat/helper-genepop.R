# genepop as the oracle: its Hardy-Weinberg test run on a genepop file in a
# directory of its own, and the per-sample lines of its output read back.

# One row per population x locus of genepop's "Results by locus": the
# locus, the population's position in the file, and the printed P value,
# standard error (NA after a complete enumeration), both Fis estimates and
# whether the P value came from a complete enumeration. Samples printed
# with "-" (no information) have NA throughout and `informative` FALSE.
# The Markov chain, where genepop runs it, has `iterations` per batch.
genepop_hw <- function(file, which = "Proba", enumeration = TRUE,
                       iterations = 2000) {
  parse_genepop_hw(run_genepop(file, which, enumeration, iterations))
}

# Runs genepop's Hardy-Weinberg test `which` on a copy of genepop file
# `file` in a directory of its own (it writes its files beside its input);
# returns the lines of its output file. The global tests run the Markov
# chain with genepop's own settings.
run_genepop <- function(file, which, enumeration = TRUE, iterations = 2000) {
  dir <- tempfile("genepop")
  dir.create(dir)
  old <- setwd(dir)
  on.exit({
    setwd(old)
    unlink(dir, recursive = TRUE)
  })
  file.copy(file, "data.txt")
  chain <- if (grepl("global", which)) list() else
    list(batches = 20, iterations = iterations)
  out <- do.call(genepop::test_HW,
                 c(list("data.txt", which = which, outputFile = "data.out",
                        enumeration = enumeration, verbose = FALSE), chain))
  readLines(out)
}

# The rows of our result per population and locus `ours` in the order of
# genepop's rows `gp` (from genepop_hw), each found once.
genepop_rows <- function(gp, ours, label) {
  pops <- levels(ours$population)
  row <- match(paste(pops[gp$pop], gp$locus), paste(ours$population, ours$locus))
  expect_false(anyNA(row), label = label)
  as.data.frame(ours)[row, ]
}

parse_genepop_hw <- function(lines) {
  stop_at <- grep("Results by population", lines, fixed = TRUE)[1L]
  lines <- lines[seq_len(stop_at - 1L)]
  header <- grep('^Locus "', lines)
  rows <- list()
  for (h in header) {
    locus <- sub('^Locus "(.*)".*$', "\\1", lines[h])
    if (grepl("not diploid", lines[h], fixed = TRUE)) next
    first <- h + 6L
    # A locus's lines end at its Fisher's combination, or at the next
    # locus where no sample had information.
    end <- c(grep("^All \\(Fisher", lines), header, length(lines) + 1L)
    end <- min(end[end > h]) - 1L
    body <- lines[first:end]
    body <- body[nzchar(trimws(body)) & !grepl("^=", body)]
    for (i in seq_along(body)) {
      fields <- strsplit(trimws(substring(body[i], 12L)), "[[:space:]]+")[[1L]]
      num <- function(v) if (v == "-") NA_real_ else as.numeric(v)
      rows[[length(rows) + 1L]] <- if (identical(fields, "-"))
        data.frame(locus = locus, pop = i, p = NA_real_, se = NA_real_,
                   Fis_WC = NA_real_, Fis_RH = NA_real_, enumerated = NA,
                   informative = FALSE)
      else data.frame(locus = locus, pop = i, p = num(fields[1L]),
                      se = num(fields[2L]), Fis_WC = num(fields[3L]),
                      Fis_RH = num(fields[4L]),
                      enumerated = fields[6L] == "matrices", informative = TRUE)
    }
  }
  do.call(rbind, rows)
}
