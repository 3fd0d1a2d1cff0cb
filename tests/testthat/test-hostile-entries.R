# Hostile arguments of the entries' wrappers that the entry fuzz
# (tests/fuzz/entries.R) once found to crash R, read past a vector or ask
# for gigabytes: each is now refused with a message, or answered.

test_that("count vectors of unequal lengths are refused by the batch and X-chromosome entries", {
  cases <- list(
    list(function() Zygotab:::batch_test(56670L, integer(0), 198L),
         "^snptest: the genotype counts have lengths 1, 0 and 1"),
    list(function() Zygotab:::batch_test(1:3, 1:3, 1:2), "^snptest: the genotype counts have lengths"),
    list(function() Zygotab:::x_exact_test(1:2, 1:2, 1L, 1:2, 1:2),
         "^xChromosomeTest: .*pass five vectors of one length"),
    list(function() Zygotab:::x_exact_test(1L, 1L, 1L, 1L, integer(0)),
         "^xChromosomeTest: .*pass five vectors of one length"))
  for (case in cases) expect_error(case[[1L]](), case[[2L]])
  # Equal lengths are answered: as many tables as heterozygote counts of
  # the parity of the minor allele's copies.
  AA <- c(3L, 5L, 7L)
  AB <- c(1L, 2L, 3L)
  BB <- c(0L, 1L, 4L)
  minor <- pmin(2 * AA + AB, 2 * BB + AB)
  expect_equal(Zygotab:::batch_test(AA, AB, BB)$tables, minor %/% 2 + 1)
})

test_that("a reader's handle is never taken for another reader's, nor any object for one", {
  dir <- scratch_dir()
  vcf <- write_vcf(file.path(dir, "a.vcf"), c("s1", "s2"),
                   list(c("1", "5", "r1", "A", "G", "GT", "0/1", "1/1")))
  pgen <- file.path(testthat::test_path("fixtures"), "multi.pgen")
  psam <- sub("pgen$", "psam", pgen)
  n <- length(readLines(psam)) - 1L
  nv <- sum(!startsWith(readLines(sub("pgen$", "pvar", pgen)), "#"))
  v <- Zygotab:::open_vcf(vcf)
  p <- Zygotab:::open_pgen(pgen, n, nv)
  others <- list(v$reader, p, NULL, 1, new.env(), quote(x))
  # Closing the wrong kind of handle leaves it as it was.
  for (h in others[-2L]) expect_silent(Zygotab:::close_pgen(h))
  for (h in others[-1L]) expect_silent(Zygotab:::close_vcf(h))
  # A pass over a VCF reader, as hw_snps() runs it, counts alone.
  vcf_pass <- function(h)
    Zygotab:::snp_pass("vcf", reader = h, group = c(1L, 1L), sex = c(3L, 3L),
                       counts_only = TRUE, sexed = FALSE)
  for (h in others[-1L])
    expect_error(vcf_pass(h),
                 "the VCF reader is closed, or the object given is not one")
  for (h in others[-2L])
    expect_error(Zygotab:::count_pgen(h, 0, 1, rep(3L, n), 1L, 2L),
                 "the .pgen reader is closed, or the object given is not one")
  # Both still read, and close.
  expect_length(vcf_pass(v$reader)$sites$variant, 1L)
  expect_no_error(Zygotab:::count_pgen(p, 0, 1, rep(3L, n), 1L, 3L))
  Zygotab:::close_vcf(v$reader)
  Zygotab:::close_pgen(p)
  expect_error(vcf_pass(v$reader), "the VCF reader is closed")
})

test_that("the wrappers of the .C tests refuse sizes beyond the vectors they hand over", {
  obs <- c(-1, 0.5, 0, 1)
  cases <- list(
    # A histogram of 1e5 bins written into no vector: a crash, once.
    list(function() Zygotab:::exact_test(c(6L, 4L, 2L), obs, hist_stat = 3L, bins = 1e5,
                                          hist = NULL),
         "100000 histogram bins are asked for, but the histogram has 0 values"),
    list(function() Zygotab:::montecarlo_test(c(6L, 4L), obs, 80, hist_stat = 1L, bins = 10,
                                              hist = double(3)),
         "10 histogram bins are asked for, but the histogram has 3 values"),
    list(function() Zygotab:::exact_test(c(6L, 4L), obs, k = 1300L),
         "k is 1300, but 2 allele counts are given"),
    list(function() Zygotab:::count_tables(c(6L, 4L, 2L), k = 4L),
         "k is 4, but 3 allele counts are given"))
  for (case in cases) expect_error(case[[1L]](), case[[2L]], fixed = TRUE)
  # Sizes that fit are run as before.
  r <- Zygotab:::exact_test(c(6L, 4L), obs, hist_stat = 1L, bins = 4L, bounds = c(-10, 0))
  expect_true(r$complete)
  expect_length(r$hist, 4L)
  expect_identical(Zygotab:::count_tables(c(6L, 4L, 2L))$tables,
                   Zygotab:::count_tables(c(6L, 4L, 2L, 0L), k = 3L)$tables)
})
