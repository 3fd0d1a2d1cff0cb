# What the prints of results show: the loci in their order after a filter,
# the population of each row, and no columns that hold nothing.

test_that("a filtered result of many populations prints its loci in the order tested", {
  set.seed(3)
  genotype <- function(n) paste(sample(c("a", "b", "c"), n, TRUE),
                                sample(c("a", "b"), n, TRUE), sep = "/")
  d <- data.frame(site = rep(c("north", "south"), each = 30),
                  L1 = genotype(60), L2 = genotype(60), L3 = genotype(60))
  r <- hw_test(d, pop = "site")
  # North keeps L2 and L3 only, south all three: L1 first shows in south.
  cases <- list(r[!(r$population == "north" & r$locus == "L1"), ],
                subset(r, !(population == "north" & locus == "L1")),
                r[r$locus != "L1" | r$population == "south", ])
  for (part in cases) {
    text <- capture.output(print(part))
    rows <- grep("^ *L[0-9] ", text, value = TRUE)
    expect_identical(sub("^ *(L[0-9]) .*", "\\1", rows), c("L1", "L2", "L3"))
  }
})

test_that("the print of hw_snps shows each row's population, and the males' counts only on X", {
  dir <- scratch_dir()
  set.seed(5)
  g <- matrix(rbinom(40 * 3, 2, 0.4), 40, 3)
  prefix <- write_bed(file.path(dir, "d"), g)
  pops <- rep(c("cases", "controls"), 20)
  r <- hw_snps(prefix, pop = pops, progress = FALSE)
  text <- capture.output(print(r))
  header <- strsplit(trimws(text[1L]), " +")[[1L]]
  expect_true("pop" %in% header)
  expect_false(any(c("A", "B") %in% header))
  # Each variant's two rows, told apart by their population.
  rows <- grep("^[0-9]+ +v[0-9]", text, value = TRUE)
  cells <- strsplit(trimws(rows), " +")
  at <- match("pop", header) + 1L  # the row names come first
  expect_identical(vapply(cells, `[`, "", at), as.character(r$pop))
  # On X the males' allele counts are shown.
  x <- write_bed(file.path(dir, "x"), g, chrom = "X", sex = rep(1:2, 20))
  header_x <- strsplit(trimws(capture.output(print(hw_snps(x, progress = FALSE)))[1L]), " +")[[1L]]
  expect_true(all(c("A", "B") %in% header_x))
})
