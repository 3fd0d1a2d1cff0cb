# hw_filter() on a file that hw_snps(out =) wrote: read block by block, it
# writes the lists of variant IDs that hw_filter() of the result in memory
# writes.

# A .bed of 300 variants x 60 samples on chromosomes 1 and X, some far from
# Hardy-Weinberg proportions, a few of them untested; returns the .bed.
filter_bed <- function(dir) {
  set.seed(9)
  g <- matrix(sample(0:2, 60 * 300, replace = TRUE, prob = c(0.5, 0.3, 0.2)), 60, 300)
  g[, 1:40] <- sample(c(0L, 2L), 60 * 40, replace = TRUE)  # no heterozygote
  g[, 41:60] <- 1L                                          # all heterozygous
  g[, 61] <- NA
  paste0(write_bed(file.path(dir, "filter"), g, rep(c("1", "X"), c(250, 50)),
                   rep(1:2, 30)), ".bed")
}

# The lines of the lists that hw_filter(x, ...) writes, and what it returns.
lists_of <- function(x, dir, ...) {
  exclude <- file.path(dir, "exclude.txt")
  extract <- file.path(dir, "extract.txt")
  value <- hw_filter(x, ..., exclude = exclude, extract = extract)
  list(exclude = readLines(exclude), extract = readLines(extract), value = value)
}

test_that("hw_filter() of an out= file writes the lists of the result in memory", {
  dir <- scratch_dir()
  bed <- filter_bed(dir)
  r <- hw_snps(bed, progress = FALSE)
  for (out in file.path(dir, c("r.tsv", "r.tsv.gz"))) {
    suppressMessages(hw_snps(bed, out = out, progress = FALSE))
    cases <- list(list(threshold = 1e-4), list(threshold = 0.01, midp = TRUE),
                  list(threshold = 1e-4, keep_fewhet = TRUE),
                  list(threshold = 1e-3, untested = "drop"),
                  list(threshold = 0))
    for (case in cases) {
      info <- paste(basename(out), deparse(case))
      memory <- do.call(lists_of, c(list(r, dir), case))
      file <- do.call(lists_of, c(list(out, dir), case))
      expect_identical(file$exclude, memory$exclude, info = info)
      expect_identical(file$extract, memory$extract, info = info)
      expect_identical(file$value, c(passed = nrow(memory$value),
                                     failed = nrow(r) - nrow(memory$value)) + 0, info = info)
      # Block by block, whatever the blocks.
      rule <- function(x) do.call(Zygotab:::filter_rule, c(list(x), modifyList(
        list(midp = FALSE, keep_fewhet = FALSE, untested = "keep", bound = FALSE), case)))
      Zygotab:::filter_file(out, rule, file.path(dir, "e7.txt"), NULL, lines = 7)
      expect_identical(readLines(file.path(dir, "e7.txt")), memory$exclude, info = info)
    }
  }
  expect_gt(length(lists_of(r, dir, 1e-4)$exclude), 40L)
  expect_false(file.exists(file.path(dir, "exclude.txt.incomplete")))
})

test_that("hw_filter() of a file refuses one not whole, reads escaped IDs, and names what it takes", {
  dir <- scratch_dir()
  bed <- filter_bed(dir)
  out <- file.path(dir, "r.tsv")
  suppressMessages(hw_snps(bed, out = out, progress = FALSE))
  memory <- lists_of(hw_snps(bed, progress = FALSE), dir, 1e-4)
  lines <- readLines(out)
  expect_identical(lines[302], "#rows\t300")
  # A file that is not whole writes no list: cut at a line, with a line of
  # "#" among the rows, with a last line of other rows, or lines after it.
  exclude <- file.path(dir, "x.txt")
  for (broken in list(lines[1:200], lines[1:301], c(lines[1:100], "# a remark", lines[-(1:100)]),
                      c(lines[1:301], "#rows\t301"), c(lines, lines[2]))) {
    writeLines(broken, out)
    expect_error(hw_filter(out, 1e-4, exclude = exclude), "not whole|among its rows|after its last")
    expect_false(file.exists(exclude))
  }
  # A backslash escapes a backslash and "#" in an ID: v1 and v2 fail, v300
  # passes.
  expect_identical(memory$exclude[1:2], c("v1", "v2"))
  lines[2] <- sub("^v1\t", "back\\\\\\\\slash\t", lines[2])
  lines[3] <- sub("^v2\t", "h\\\\#sh\t", lines[3])
  lines[301] <- sub("^v300\t", "a\\\\\\\\\\\\\\\\b\t", lines[301])
  writeLines(lines, out)
  escaped <- lists_of(out, dir, 1e-4)
  expect_identical(escaped$exclude, replace(memory$exclude, 1:2, c("back\\slash", "h#sh")))
  expect_identical(escaped$extract, replace(memory$extract, length(memory$extract), "a\\\\b"))
  # An escaped tab is a blank, which no list of IDs holds.
  lines[2] <- sub("^back\\\\\\\\slash\t", "tab\\\\tbed\t", lines[2])
  writeLines(lines, out)
  expect_error(hw_filter(out, 1e-4, exclude = file.path(dir, "x.txt")), "holds a blank")
  expect_false(file.exists(file.path(dir, "x.txt")))
  expect_false(file.exists(file.path(dir, "x.txt.incomplete")))

  expect_error(hw_filter(c("a", "b"), 0.01), "read_hw_snps\\(\\).*got 2 strings")
  expect_error(hw_filter(file.path(dir, "none.tsv"), 0.01), "there is no file")
  writeLines(c("locus\tp", "a\t0.5"), file.path(dir, "other.tsv"))
  expect_error(hw_filter(file.path(dir, "other.tsv"), 0.01),
               "not a file of hw_snps\\(\\) results: its first line names locus, p")
})
