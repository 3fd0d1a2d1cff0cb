# Runs on threads: one exact test in pieces or one Monte Carlo test in
# streams, spread over threads, gives results that do not depend on the
# number of threads, the exact one the tables and P values of the
# enumeration in one piece, and the limits and the side of the U test work
# as they do on one thread.

# Samples of three to six alleles with 1e4 to 1e6 tables.
threaded_samples <- local({
  set.seed(3)
  out <- list()
  while (length(out) < 6) {
    k <- 3 + length(out) %% 4
    s <- pairing_sample(k, sample(20:150, 1))
    tables <- Zygotab:::count_tables(s$m, 1e6)
    if (tables$complete && tables$tables >= 1e4) out[[length(out) + 1]] <- s
  }
  out
})

test_that("a threaded exact test gives the single-threaded result for any number of threads", {
  for (s in threaded_samples) {
    label <- paste(s$m, collapse = ",")
    one <- Zygotab:::exact_test(s$m, s$obs, 2L, 9L, c(-20, 20))
    runs <- lapply(c(1L, 2L, 3L, 7L), function(threads)
      Zygotab:::exact_run(s$m, s$obs, tie = "factor", threads = threads, pieces = TRUE,
                          hist_stat = 2L, bins = 9L, bounds = c(-20, 20)))
    for (r in runs) {
      expect_true(r$complete, label = label)
      expect_identical(r$tables, one$tables, label = label)
      # The pieces are the same for every number of threads, and so are the
      # sums, bit for bit; the histogram is summed per thread.
      expect_identical(r$p, runs[[1]]$p, label = label)
      expect_equal(r$hist, runs[[1]]$hist, tolerance = 1e-13, label = label)
      expect_equal(r$p, one$p, tolerance = 1e-12, label = label)
      expect_equal(r$hist, one$hist, tolerance = 1e-12, label = label)
    }
  }
  # Two alleles and a three-allele sample of few tables.
  for (m in list(c(9L, 5L), c(2L, 2L, 2L))) {
    obs <- c(-1, 0.1, 0.5, 1)
    expect_equal(Zygotab:::exact_run(m, obs, tie = "factor", threads = 4L,
                                     pieces = TRUE)[c("p", "tables")],
                 Zygotab:::exact_test(m, obs)[c("p", "tables")], tolerance = 1e-15)
  }
})

test_that("one-sided U tests run on threads with the results of one thread", {
  # U on either side, in pieces against one piece, and in streams against
  # the same streams on one thread; the brute-force reference sides with
  # both.
  for (s in threaded_samples[1:3]) {
    for (side in c("deficit", "excess")) {
      one <- Zygotab:::exact_run(s$m, s$obs, side = side)
      many <- Zygotab:::exact_run(s$m, s$obs, side = side, threads = 3L, pieces = TRUE)
      expect_equal(many$p, one$p, tolerance = 1e-12)
      expect_identical(many$tables, one$tables)
      set.seed(8)
      streams <- lapply(c(1L, 4L), function(threads) {
        set.seed(8)
        Zygotab:::montecarlo_run(s$m, s$obs, 4000, side = side, streams = 64L,
                                 threads = threads)$p
      })
      expect_identical(streams[[2]], streams[[1]])
      u <- one$p[3L]
      expect_lte(abs(streams[[1]][3L] - u), 5 * sqrt(u * (1 - u) / 4000) + 1e-9)
    }
    # The two sides of U together hold every table, ties twice.
    deficit <- Zygotab:::exact_run(s$m, s$obs, side = "deficit", threads = 2L,
                                   pieces = TRUE)$p[3L]
    excess <- Zygotab:::exact_run(s$m, s$obs, side = "excess", threads = 2L,
                                  pieces = TRUE)$p[3L]
    expect_gte(deficit + excess, 1 - 1e-12)
  }
  # hw_test takes the threads for a one-sided test, with the one-thread result.
  m <- c(a = 40, b = 36, c = 30, d = 20)
  set.seed(4)
  copies <- sample(rep(names(m), m))
  g <- paste(copies[1:63], copies[64:126], sep = "/")
  one <- hw_test(g, method = "exact", alternative = "deficit", cores = 1)
  four <- hw_test(g, method = "exact", alternative = "deficit", cores = 4)
  expect_true(four$plan$pieces)
  expect_identical(four$plan$threads, 4L)
  expect_identical(four$p_values, one$p_values)
})

test_that("a threaded exact test stops at its time limit on every thread", {
  m <- c(30L, 28L, 26L, 24L, 22L, 20L, 18L, 16L)
  run <- timed(Zygotab:::exact_run(m, c(-10, 1e-12, -2, 15), threads = 4L, pieces = TRUE,
                                   hist_stat = 3L, bins = 10L, bounds = c(0, 40),
                                   time_limit = 1L))
  expect_lt(run$seconds, 2)
  expect_false(run$value$complete)
  expect_identical(run$value$status, "time limit")
  expect_identical(run$value$p, rep(NA_real_, 4))
  expect_identical(run$value$tables, round(run$value$tables))
  expect_true(all(run$value$hist >= 0) && sum(run$value$hist) <= 1)
})

test_that("a threaded exact test too deep for a thread's stack is refused, never crashes", {
  r <- in_fresh_r('tryCatch(Zygotab:::exact_run(rep(2L, 1290),
                     c(-10, 1e-12, -2, 15), threads = 2L, pieces = TRUE, time_limit = 20L),
                   error = function(e) list(error = conditionMessage(e)))')
  expect_null(r$crashed)
  if (is.null(r$error)) expect_false(r$complete) else
    expect_match(r$error, "more C stack than this R session allows")
})

test_that("a threaded Monte Carlo test depends on the seed and the trials, not the threads", {
  s <- threaded_samples[[4]]
  runs <- lapply(c(1L, 2L, 5L), function(threads) {
    set.seed(11)
    r <- Zygotab:::montecarlo_run(s$m, s$obs, 20001, tie = "factor", streams = 64L,
                                  threads = threads, hist_stat = 3L, bins = 12L,
                                  bounds = c(0, 40))
    r$after <- runif(1)
    r
  })
  for (r in runs) {
    expect_identical(r[c("p", "tables", "hist", "after")],
                     runs[[1]][c("p", "tables", "hist", "after")])
  }
  r <- runs[[1]]
  expect_true(r$complete)
  expect_identical(r$tables, 20008)
  expect_identical(r$hist, round(r$hist))
  expect_lte(sum(r$hist), r$tables)
  # The P values estimate the exact ones: each within five standard errors.
  exact <- Zygotab:::exact_test(s$m, s$obs)$p
  expect_true(all(abs(r$p - exact) <= 5 * sqrt(exact * (1 - exact) / r$tables) + 1e-9))
  # Another seed draws other tables.
  set.seed(12)
  expect_false(identical(Zygotab:::montecarlo_run(s$m, s$obs, 20001, streams = 64L,
                                                 threads = 2L)$p, r$p))
})

test_that("a threaded Monte Carlo test stops at its time limit", {
  m <- c(30L, 28L, 26L, 24L, 22L, 20L, 18L, 16L)
  run <- timed(Zygotab:::montecarlo_run(m, c(-10, 1e-12, -2, 15), 2e9, streams = 64L,
                                        threads = 3L, time_limit = 1L))
  expect_lt(run$seconds, 2)
  expect_false(run$value$complete)
  expect_identical(run$value$status, "time limit")
  drawn <- run$value$tables
  expect_gt(drawn, 0)
  expect_identical(drawn %% 8, 0)
  tally <- run$value$p * drawn
  expect_equal(tally, round(tally), tolerance = 1e-9)
})

test_that("hw_test gives the same result on one core and on several", {
  # Over a million tables: the exact test runs on threads.
  m <- c(a = 40, b = 36, c = 30, d = 20)
  set.seed(4)
  copies <- sample(rep(names(m), m))
  g <- paste(copies[1:63], copies[64:126], sep = "/")
  one <- hw_test(g, method = "exact", cores = 1)
  four <- hw_test(g, method = "exact", cores = 4)
  expect_gt(one$tables, 1e6)
  expect_identical(four$p_values, one$p_values)
  expect_identical(four$tables, one$tables)
  # A Monte Carlo run of 1e8 pairings and more runs on threads.
  set.seed(5)
  big <- sample(c("a/a", "a/b", "b/b", "a/c", "b/c", "c/c"), 2000, replace = TRUE)
  runs <- lapply(1:2, function(cores) {
    set.seed(6)
    hw_test(big, method = "montecarlo", trials = 5e4, cores = cores)
  })
  expect_identical(runs[[2]]$p_values, runs[[1]]$p_values)
  expect_identical(runs[[2]]$tables, runs[[1]]$tables)
})

test_that("a long exact test or count is announced only when asked for", {
  long <- c(30L, 28L, 26L, 24L, 22L, 20L, 18L, 16L)
  plan <- list(tables = NA_real_, time_limit = 1000L, pieces = TRUE, threads = 2L)
  expect_message(Zygotab:::announce_exact(plan, long),
                 "the exact test visits .* tables.*Ctrl-C")
  expect_message(hw_count(c(60, 55, 50, 45, 40, 35, 30, 25, 20, 15, 10, 5),
                          time_limit = 3, progress = TRUE),
                 "the count has passed .* tables in 1 s.*Ctrl-C")
  # Outside an interactive session nothing is said.
  g <- c("A/A", "A/B", "B/B", "A/C", "C/C", "B/C")
  expect_silent(hw_test(g, method = "exact"))
  expect_silent(hw_count(g))
})
