# Runs that would need far longer than their time limit. The clock runs in
# whole seconds from the end of the set-up, so a limit of L seconds stops a
# run after L - 1 to L seconds of work, plus the time to the next check; the
# caller must have its answer within L + 1 seconds.

# Eight alleles and more than 3e9 tables: counting them alone takes over a
# minute, enumerating them far longer.
long_exact <- c(30L, 28L, 26L, 24L, 22L, 20L, 18L, 16L)
long_obs <- c(-10, 1e-12, -2, 15)

test_that("an exact test stops at its time limit and reports the stop", {
  for (limit in 1:2) {
    run <- timed(Zygotab:::exact_test(long_exact, long_obs, hist_stat = 3L, bins = 10L,
                            bounds = c(0, 40), hist = rep(5, 10),
                            time_limit = limit))
    r <- run$value
    expect_lt(run$seconds, limit + 1)
    expect_gt(run$seconds, limit - 1)
    expect_false(r$complete)
    expect_identical(r$tables, round(r$tables))
    expect_identical(r$p, rep(NA_real_, 4))
    # The histogram keeps what the tables before the stop put in.
    expect_true(all(r$hist >= 0) && sum(r$hist) <= 1)
  }
})

test_that("the largest number of alleles stops or is refused, never crashes", {
  # 1290 alleles of 2 copies: the enumeration and the count descend through
  # every cell of the table before they reach their first table, deeper than
  # R's usual C stack allows; the entry then refuses with an error. With a
  # stack deep enough they stop at the first check after that table. A stack
  # exhausted on the way would end R, so each run has an R of its own.
  runs <- list(
    xtest = 'Zygotab:::exact_test(rep(2L, 1290), c(-10, 1e-12, -2, 15),
                                  time_limit = 1L)[c("p", "complete")]',
    xcount = 'Zygotab:::count_tables(rep(2L, 1290), time_limit = 1L)["complete"]')
  for (entry in names(runs)) {
    r <- in_fresh_r(sprintf("tryCatch(%s, error = function(e)
                               list(error = conditionMessage(e)))", runs[[entry]]))
    expect_null(r$crashed, label = entry)
    if (!is.null(r$crashed)) next
    if (!is.null(r$error)) {
      expect_match(r$error, "more C stack than this R session allows", label = entry)
      next
    }
    expect_false(r$complete, label = entry)
    if (entry == "xtest") expect_identical(r$p, rep(NA_real_, 4))
  }
})

test_that("a table count stops at its time limit and reports the stop", {
  m <- c(60L, 55L, 50L, 45L, 40L, 35L, 30L, 25L, 20L, 15L, 10L, 5L)
  run <- timed(Zygotab:::count_tables(m, time_limit = 1L))
  expect_lt(run$seconds, 1 + 1)
  expect_false(run$value$complete)
  expect_identical(run$value$tables, round(run$value$tables))
})

test_that("a Monte Carlo test stops at its time limit and reports the tables drawn", {
  trials <- 2e9
  run <- timed(Zygotab:::montecarlo_test(long_exact, long_obs, trials, hist_stat = 2L,
                           bins = 8L, bounds = c(-40, 40), time_limit = 2L))
  r <- run$value
  expect_lt(run$seconds, 2 + 1)
  drawn <- r$tables
  expect_gt(drawn, 0)
  expect_lt(drawn, trials)
  expect_identical(drawn %% 8, 0)
  # P values are tallies of the tables actually drawn.
  tally <- r$p * drawn
  expect_equal(tally, round(tally), tolerance = 1e-9)
  expect_true(all(r$p >= 0 & r$p <= 1))
  expect_identical(r$hist, round(r$hist))
  expect_lte(sum(r$hist), drawn)
})
