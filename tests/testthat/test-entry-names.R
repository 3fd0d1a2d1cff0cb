# Callers outside the package find the entry points by name, and read a
# stopped run from the signs of what comes back; the package's wrappers
# read the same vectors.

by_name <- function(entry, ...) .C(entry, ..., NAOK = TRUE, PACKAGE = "Zygotab")

test_that("the entries found by name give what the wrappers give", {
  obs <- c(2 * log(2 / 3) + log(1 / 3), 0.2, 3, 3)
  r <- by_name("xtest", c(4L, 2L), 2L, obs = obs, p = double(4), 3L, 2L,
               c(0, 10), hist = double(2), 1000L, tables = double(1))
  w <- Zygotab:::exact_test(c(4, 2), obs, 3L, 2L, c(0, 10))
  expect_equal(r$p, rep(0.2, 4), tolerance = 1e-12)
  expect_identical(w[c("p", "tables", "hist", "obs")], r[c("p", "tables", "hist", "obs")])
  expect_true(w$complete)

  set.seed(3)
  r <- by_name("mtest", c(6L, 4L, 2L), 3L, obs = c(-1, 0.1, 0.5, 3), p = double(4),
               0L, 0L, double(2), double(0), 1000L, tables = 100)
  set.seed(3)
  w <- Zygotab:::montecarlo_test(c(6, 4, 2), c(-1, 0.1, 0.5, 3), 100)
  expect_identical(r$tables, 104)
  expect_identical(w[c("p", "tables")], r[c("p", "tables")])
  expect_true(w$complete)

  r <- by_name("xcount", c(5L, 4L, 3L, 2L), 4L, tables = 0, 1000L)
  expect_identical(r$tables, 58)
  expect_identical(Zygotab:::count_tables(c(5, 4, 3, 2))$tables, 58)
})

test_that("a stopped run comes back by name as a negative count", {
  r <- by_name("xcount", c(5L, 4L, 3L, 2L), 4L, tables = 10, 1000L)
  expect_identical(r$tables, -18)
  expect_identical(Zygotab:::count_tables(c(5, 4, 3, 2), 10)[1:2],
                   list(tables = 18, complete = FALSE))
  r <- by_name("xtest", c(5L, 4L, 3L, 2L), 4L, c(-1, 0.1, 0.5, 3), p = double(4), 0L,
               0L, double(2), double(0), 0L, tables = double(1))
  expect_lt(r$tables, 0)
  expect_identical(r$p, rep(-1, 4))
  w <- Zygotab:::exact_test(c(5, 4, 3, 2), c(-1, 0.1, 0.5, 3), time_limit = 0L)
  expect_identical(w[c("tables", "complete", "p")],
                   list(tables = -r$tables, complete = FALSE, p = rep(NA_real_, 4)))
})

test_that("the rule and the limits come from the library", {
  lim <- Zygotab:::library_limits()
  expect_identical(lim$statistics, c("LLR", "Prob", "U", "X2"))
  # The rule counts ties: each bound lies just past the observed value, in
  # either band.
  obs <- c(-2, 0.05, -1.5, 4)
  for (tie in c("factor", "rounding")) {
    rule <- Zygotab:::extreme_rule(obs, 40, tie = tie)
    expect_gt(rule$llr_max, obs[1])
    expect_gt(rule$ln_prob_max, log(obs[2]))
    expect_true(rule$u_below)
    expect_gt(rule$u_bound, obs[3])
    expect_lt(rule$x2_min, obs[4])
  }
  expect_false(Zygotab:::extreme_rule(c(0.5, 1, 2, 0), 40)$u_below)
  # An LLR above the clamp is read as a perfect fit, as the tests read it.
  expect_identical(Zygotab:::exact_test(c(4, 2), c(1, 0.2, 3, 3))$obs[1], 0)
})
