# Two alleles with counts (4, 2): the tables (a11, a21, a22) = (1, 2, 0) and
# (2, 0, 1) have Prob 0.8 and 0.2.
llr_120 <- log(4 / 3) + 2 * log(2 / 3)
llr_201 <- 2 * log(2 / 3) + log(1 / 3)
obs_120 <- c(llr_120, 0.8, -1.5, 0.75)
obs_201 <- c(llr_201, 0.2, 3, 3)
ulp <- 4 * .Machine$double.eps

test_that("counts (4, 2) give the P values of both observed tables", {
  r <- Zygotab:::exact_test(c(4, 2), obs_201)
  expect_equal(r$p, rep(0.2, 4), tolerance = ulp)
  expect_identical(r$tables, 2)
  expect_identical(r$obs, obs_201)

  # U = -1.5 is negative, so U counts the tables at or below it.
  r <- Zygotab:::exact_test(c(4, 2), obs_120)
  expect_equal(r$p, c(1, 1, 0.8, 1), tolerance = ulp)
  expect_identical(r$tables, 2)
})

test_that("an observed LLR above 1e-12 comes back as 0 and counts every table", {
  r <- Zygotab:::exact_test(c(4, 2), c(0.5, 0.2, 3, 3))
  expect_identical(r$obs, c(0, 0.2, 3, 3))
  expect_equal(r$p[1], 1, tolerance = ulp)

  r <- Zygotab:::exact_test(c(4, 2), c(1e-13, 0.2, 3, 3))
  expect_identical(r$obs[1], 1e-13)
  expect_equal(r$p[1], 1, tolerance = ulp)
})

test_that("a NaN observed value counts no table and is not overwritten", {
  r <- Zygotab:::exact_test(c(4, 2), c(NaN, NaN, NaN, NaN))
  expect_identical(r$p, rep(0, 4))
  expect_true(is.nan(r$obs[1]))
  r <- Zygotab:::exact_test(c(4, 2), c(llr_201, 0.2, NaN, 3))
  expect_equal(r$p, c(0.2, 0.2, 0, 0.2), tolerance = ulp)
})

test_that("the histogram bins by truncation, on the -2 scale for LLR", {
  # -2 LLR is 1.05 for the first table and 3.82 for the second.
  r <- Zygotab:::exact_test(c(4, 2), obs_201, hist_stat = 0, bins = 10, bounds = c(0, 10),
                  hist = rep(9, 10))
  expect_equal(r$hist, c(0, 0.8, 0, 0.2, rep(0, 6)), tolerance = ulp)

  # U = -1.5 lies at p = -0.17, which truncates to bin 0 (floor would drop it).
  r <- Zygotab:::exact_test(c(4, 2), obs_201, hist_stat = 2, bins = 4, bounds = c(-1.3, 3.5))
  expect_equal(r$hist, c(0.8, 0, 0, 0.2), tolerance = ulp)

  # U = 3 lands exactly on the upper edge and falls into no bin.
  r <- Zygotab:::exact_test(c(4, 2), obs_201, hist_stat = 2, bins = 3, bounds = c(-1.5, 3))
  expect_equal(r$hist, c(0.8, 0, 0), tolerance = ulp)

  # Equal bounds make every position infinite or NaN: nothing is binned.
  r <- Zygotab:::exact_test(c(4, 2), obs_201, hist_stat = 3, bins = 2, bounds = c(1, 1),
                  hist = c(5, 5))
  expect_identical(r$hist, c(0, 0))
})

test_that("a bin count of 0 leaves the histogram and its bounds alone", {
  r <- Zygotab:::exact_test(c(4, 2), obs_201, hist_stat = 7, bins = 0, bounds = c(3, 1),
                  hist = c(7, 8))
  expect_identical(r$hist, c(7, 8))
  expect_identical(r$bounds, c(3, 1))
  expect_equal(r$p, rep(0.2, 4), tolerance = ulp)
})

test_that("two-allele P values agree with a brute-force enumeration", {
  set.seed(20261222)
  for (case in 1:12) {
    n <- sample(c(5:40, 200, 1500, 2500), 1)
    s <- random_sample(2, n)
    ref <- ref_test(s$m, s$obs)
    r <- Zygotab:::exact_test(s$m, s$obs)
    expect_equal(r$p, ref$p, tolerance = 1e-12, label = paste(s$m, collapse = ","))
    expect_identical(r$tables, as.double(ref$count))
  }
})

test_that("two alleles are never stopped by the time limit", {
  r <- Zygotab:::exact_test(c(400000, 300000), c(-1, 1e-4, 1, 1), time_limit = 0)
  expect_identical(r$tables, 150001)
  expect_true(all(r$p >= 0))
})

test_that("input outside the contract is refused with a clear error", {
  lim <- Zygotab:::library_limits()
  cases <- list(
    list(m = 4L, k = 1L, msg = "at least 2 alleles"),
    list(m = integer(0), k = 0L, msg = "at least 2 alleles"),
    list(m = c(4L, 0L), k = 2L, msg = "must be at least 1"),
    list(m = c(4L, -2L), k = 2L, msg = "must be at least 1"),
    list(m = c(4L, NA), k = 2L, msg = "must be at least 1"),
    list(m = c(2L, 4L), k = 2L, msg = "largest first"),
    list(m = c(4L, 3L), k = 2L, msg = "odd number"),
    list(m = c(2147483647L, 1L), k = 2L, msg = "allele copies"),
    list(m = c(lim$maxWorkCount + 1L, 2L, 2L), k = 3L,
         msg = paste("must not exceed", lim$maxWorkCount)),
    list(m = rep(2L, lim$maxAlleles + 1L), k = lim$maxAlleles + 1L,
         msg = paste("at most", lim$maxAlleles, "alleles")))
  for (case in cases) {
    expect_error(Zygotab:::exact_test(case$m, double(4), time_limit = 10L,
                                      k = case$k),
                 case$msg, label = paste(case$m, collapse = ","))
  }
  for (code in c(-1L, 4L)) {
    expect_error(Zygotab:::exact_test(c(4, 2), obs_201, hist_stat = code, bins = 3,
                            bounds = c(0, 1)),
                 "histogram statistic code")
  }
})

test_that("two alleles take counts far above the 16-bit range", {
  # An observed LLR of 0.5 counts every table, so its P value is the total
  # probability of all tables.
  r <- Zygotab:::exact_test(c(100002, 99998), c(0.5, 1e-3, 0.5, 0.5))
  expect_identical(r$tables, 50000)
  expect_equal(r$p[1], 1, tolerance = 1e-8)
  expect_true(all(r$p[2:4] > 0 & r$p[2:4] < 1))
})
