# Every route of hw_snps() gives the rows it gave when fixtures/rows-before.rds
# was made (by fixtures/make-rows-before.R): counts, X counts, dosages,
# calls, vcfR objects, and .bed, .pgen, VCF and BCF files in memory and
# written with `out`, with and without `samples`, `sex` and `pop`. Rows of
# a Monte Carlo test, whose draws may change, are compared by what they
# must be: P values of the same rows within [0, 1], the same note but for
# the tables drawn.

before <- readRDS(test_path("fixtures", "rows-before.rds"))

# The Monte Carlo rows `rows` of two results (lists of columns, or lines of
# text), their P values and bounds set aside; fails where the rest differs.
set_aside <- function(result, rows) {
  if (!length(rows)) return(list(kept = result, drawn = NULL))
  if (is.character(result)) {
    fields <- strsplit(result[rows], "\t", fixed = TRUE)
    result[rows] <- vapply(fields, function(f) paste(f[1:15], collapse = "\t"), "")
    return(list(kept = result, drawn = fields))
  }
  p <- grep("^p_|^upper_Prob$", names(result), value = TRUE)
  drawn <- lapply(result[p], `[`, rows)
  for (name in p) result[[name]][rows] <- NA
  list(kept = result, drawn = drawn, note = sub("\\([0-9]+ tables\\)", "", result$note[rows]))
}

# The lines of a file of rows without its column upper_Prob: files written
# now hold the bound of a Monte Carlo P as a column of its own, where those
# written before held it in the note alone.
without_upper <- function(lines) {
  fields <- strsplit(lines, "\t", fixed = TRUE)
  at <- match("upper_Prob", fields[[1L]])
  if (is.na(at)) return(lines)
  # The last line states the rows; the others have every field (a note
  # may be empty, which strsplit drops).
  body <- seq_len(length(lines) - 1L)
  lines[body] <- vapply(body, function(i) {
    f <- fields[[i]]
    if (length(f) < length(fields[[1L]])) f <- c(f, "")
    paste(f[-at], collapse = "\t")
  }, "")
  lines
}

test_that("every route gives the rows it gave before, bit for bit", {
  for (name in names(before$cases)) {
    case <- before$cases[[name]]
    if (identical(case$x, "vcfr") || identical(case$x, "pinf")) skip_if_not_installed("vcfR")
    now <- rows_of(case, before$inputs, test_path("fixtures"))
    if (is.character(now)) {
      # A written file: its bounds, all NA where no Monte Carlo test ran,
      # are a column now.
      expect_true(all(vapply(strsplit(now[-c(1L, length(now))], "\t", fixed = TRUE),
                             function(f) f[match("upper_Prob", strsplit(now[1L], "\t")[[1L]])],
                             "") == "NA"), label = name)
      now <- without_upper(now)
    }
    rows <- before$montecarlo[[name]]
    if (length(rows)) {
      a <- set_aside(now, rows)
      b <- set_aside(before$rows[[name]], rows)
      expect_identical(a$kept, b$kept, label = name)
      expect_identical(a$note, b$note, label = name)
      expect_identical(grepl("Monte Carlo", if (is.list(now)) now$note[rows] else now[rows]),
                       rep(TRUE, length(rows)), label = name)
      p <- if (is.list(now)) unlist(a$drawn[c("p_LLR", "p_Prob", "p_U", "p_X2")])
           else as.numeric(vapply(a$drawn, `[`, "", 16:19))
      expect_true(all(p >= 0 & p <= 1), label = name)
    } else {
      expect_identical(now, before$rows[[name]], label = name)
    }
  }
})
