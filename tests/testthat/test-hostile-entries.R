# The wrappers of the entries that read one value of each count vector a
# variant refuse vectors of unequal lengths, which the entry would read
# past (the entry fuzz found garbage counts, and allocations of gigabytes,
# read from beyond the shorter vectors).

test_that("the batch and X-chromosome wrappers refuse count vectors of unequal lengths", {
  cases <- list(
    list(function() Zygotab:::batch_test(56670L, integer(0), 198L), "snptest"),
    list(function() Zygotab:::batch_test(1:3, 1:3, 1:2), "snptest"),
    list(function() Zygotab:::x_exact_test(1:2, 1:2, 1L, 1:2, 1:2), "xchromtest"),
    list(function() Zygotab:::x_exact_test(1L, 1L, 1L, 1L, integer(0)), "xchromtest"))
  for (case in cases)
    expect_error(case[[1L]](), paste0("^", case[[2L]], ": the count vectors must have one ",
                                      "value a variant each; their lengths are"))
  # Equal lengths are answered as before: as many tables as heterozygote
  # counts of the parity of the minor allele's copies.
  AA <- c(3L, 5L, 7L)
  AB <- c(1L, 2L, 3L)
  BB <- c(0L, 1L, 4L)
  minor <- pmin(2 * AA + AB, 2 * BB + AB)
  expect_equal(Zygotab:::batch_test(AA, AB, BB)$tables, minor %/% 2 + 1)
})
