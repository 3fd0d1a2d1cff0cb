# Monte Carlo test: random pairings of allele copies, eight tables a batch.
s5 <- sample_from_cells(5, c(5, 3, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0))

test_that("one seed gives one result, and R's stream moves 256 + 80 S draws", {
  S <- sum(s5$m)
  cases <- list(list(trials = 1000, limit = 1000L), list(trials = 5, limit = 1000L),
                list(trials = 0, limit = 1000L), list(trials = 1000, limit = 0L))
  for (case in cases) {
    label <- paste("trials", case$trials, "limit", case$limit)
    set.seed(7)
    r1 <- Zygotab:::montecarlo_test(s5$m, s5$obs, case$trials, hist_stat = 3, bins = 6,
                     bounds = c(0, 12), time_limit = case$limit)
    after <- rng_state()
    set.seed(7)
    r2 <- Zygotab:::montecarlo_test(s5$m, s5$obs, case$trials, hist_stat = 3, bins = 6,
                     bounds = c(0, 12), time_limit = case$limit)
    expect_identical(r2, r1, label = label)
    set.seed(7)
    runif(256 + 80 * S)
    expect_identical(after, rng_state(), label = label)
  }
  # The seed matters: another one draws other tables.
  set.seed(8)
  r3 <- Zygotab:::montecarlo_test(s5$m, s5$obs, 1000, hist_stat = 3, bins = 6, bounds = c(0, 12))
  set.seed(7)
  r1 <- Zygotab:::montecarlo_test(s5$m, s5$obs, 1000, hist_stat = 3, bins = 6, bounds = c(0, 12))
  expect_false(identical(r3$p, r1$p) && identical(r3$hist, r1$hist))
})

test_that("P values from 10^6 tables agree with exact ones", {
  trials <- 1e6
  two <- list(sample_from_cells(2, c(14, 18, 8)), sample_from_cells(2, c(1, 2, 0)),
              sample_from_cells(2, c(2, 0, 1)), sample_from_cells(2, c(19, 2, 9)))
  set.seed(11)
  for (s in two) {
    exact <- Zygotab:::exact_test(s$m, s$obs)$p
    r <- Zygotab:::montecarlo_test(s$m, s$obs, trials)
    expect_identical(r$tables, trials)
    expect_within_5se(r$p, exact, trials, paste(s$m, collapse = ","))
  }
  more <- list(sample_from_cells(3, c(3, 13, 4, 2, 3, 0)),
               sample_from_cells(4, c(10, 1, 1, 1, 1, 0, 0, 0, 0, 0)),
               s5,
               sample_from_cells(6, c(1, 4, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1,
                                      0, 0, 0, 0, 0, 0, 0)))
  for (s in more) {
    exact <- ref_test(s$m, s$obs)$p
    r <- Zygotab:::montecarlo_test(s$m, s$obs, trials)
    expect_within_5se(r$p, exact, trials, paste(s$m, collapse = ","))
  }
})

test_that("histogram counts follow the exact distribution of each statistic", {
  trials <- 1e6
  s <- sample_from_cells(2, c(14, 18, 8))
  set.seed(12)
  for (code in 0:3) {
    bounds <- if (code == 2) c(-9.87, 12.3) else c(-0.0123, 9.87)
    exact <- Zygotab:::exact_test(s$m, s$obs, hist_stat = code, bins = 9, bounds = bounds)$hist
    r <- Zygotab:::montecarlo_test(s$m, s$obs, trials, hist_stat = code, bins = 9, bounds = bounds)
    expect_within_5se(r$hist / trials, exact, trials, paste("two alleles, code", code))
  }

  # Five alleles against bins worked out from the enumerated tables:
  # truncation toward zero, LLR and Prob on the -2 scale.
  ref <- ref_test(s5$m, s5$obs)
  bounds <- c(-0.0123, 17.3)
  for (code in 0:3) {
    v <- switch(code + 1, -2 * ref$stats["LLR", ], -2 * log(ref$stats["Prob", ]),
                ref$stats["U", ], ref$stats["X2", ])
    pos <- (v - bounds[1]) * 8 / diff(bounds)
    bin <- ifelse(pos > -1 & pos < 8, trunc(pos), NA)
    exact <- vapply(0:7, function(b) sum(ref$stats["Prob", bin %in% b]), 0)
    r <- Zygotab:::montecarlo_test(s5$m, s5$obs, trials, hist_stat = code, bins = 8, bounds = bounds)
    expect_within_5se(r$hist / trials, exact, trials, paste("five alleles, code", code))
  }
})

test_that("whole batches are drawn, and P values are shares of the tables drawn", {
  # Requests that round up to the same number of batches draw the same
  # tables from the same seed; the tables drawn are the divisor.
  groups <- list(c(1000, 999, 993), c(24, 20, 17), c(8, 5, 1, 0.5))
  for (requests in groups) {
    drawn <- requests[1]
    set.seed(21)
    first <- Zygotab:::montecarlo_test(s5$m, s5$obs, drawn, hist_stat = 2, bins = 7,
                        bounds = c(-1000, 1000))
    expect_identical(first$tables, drawn)
    expect_identical(sum(first$hist), drawn)
    expect_equal(first$p * drawn, round(first$p * drawn), tolerance = 1e-12)
    for (asked in requests[-1]) {
      set.seed(21)
      r <- Zygotab:::montecarlo_test(s5$m, s5$obs, asked, hist_stat = 2, bins = 7,
                      bounds = c(-1000, 1000))
      expect_identical(r[c("p", "hist", "trials")], first[c("p", "hist", "trials")],
                       label = paste("request", asked))
    }
  }

  # Nothing drawn: NaN P values, no tables, a cleared histogram.
  for (case in list(list(trials = 0, limit = 1000L), list(trials = 1000, limit = 0L),
                    list(trials = 80, limit = -5L))) {
    r <- Zygotab:::montecarlo_test(s5$m, s5$obs, case$trials, hist_stat = 2, bins = 3,
                    bounds = c(-1000, 1000), hist = c(4, 5, 6), time_limit = case$limit)
    expect_true(all(is.nan(r$p)), label = paste(case, collapse = " "))
    expect_identical(r$tables, 0)
    expect_identical(r$hist, c(0, 0, 0))
  }
})

test_that("a time-out reports the tables drawn before it", {
  set.seed(22)
  elapsed <- system.time(
    r <- Zygotab:::montecarlo_test(s5$m, s5$obs, 1e12, hist_stat = 3, bins = 4,
                    bounds = c(-1, 1e6), time_limit = 2L))[["elapsed"]]
  expect_lt(elapsed, 10)
  expect_gt(r$tables, 0)
  expect_lt(r$tables, 1e12)
  expect_identical(r$tables %% 8, 0)
  expect_identical(sum(r$hist), r$tables)
  expect_equal(r$p * r$tables, round(r$p * r$tables), tolerance = 1e-12)
  expect_true(all(r$p > 0 & r$p < 1))
})

test_that("the histogram is left alone unless its bin count is positive", {
  set.seed(23)
  plain <- Zygotab:::montecarlo_test(s5$m, s5$obs, 800)
  for (bins in c(0L, -3L)) {
    set.seed(23)
    r <- Zygotab:::montecarlo_test(s5$m, s5$obs, 800, hist_stat = if (bins == 0) 9L else 1L,
                    bins = bins, bounds = c(5, 1), hist = c(7, 8, 9))
    expect_identical(r$hist, c(7, 8, 9))
    expect_identical(r$bounds, c(5, 1))
    expect_identical(r$p, plain$p)
  }
})

test_that("the observed LLR is clamped to 0 above 1e-12, and NaN counts nothing", {
  r <- Zygotab:::montecarlo_test(s5$m, replace(s5$obs, 1, 0.5), 800)
  expect_identical(r$obs[1], 0)
  expect_identical(r$p[1], 1)
  r <- Zygotab:::montecarlo_test(s5$m, replace(s5$obs, 1, 1e-13), 800)
  expect_identical(r$obs[1], 1e-13)
  expect_identical(r$p[1], 1)
  r <- Zygotab:::montecarlo_test(s5$m, rep(NaN, 4), 800)
  expect_identical(r$p, rep(0, 4))
  expect_true(is.nan(r$obs[1]))
})

test_that("256 alleles pair correctly", {
  # One allele with 257 copies and 255 singletons: with t singletons paired
  # to the big allele there are (257 - t) / 2 of its homozygotes, and the
  # share of pairings with t such pairs follows from counting them.
  m <- c(257L, rep(1L, 255))
  log_odd_factorial <- function(x) {  # log of x!! for odd x >= -1
    h <- (x + 1) / 2
    lfactorial(x + 1) - h * log(2) - lfactorial(h)
  }
  t <- seq(1, 255, by = 2)
  log_p <- lchoose(255, t) + lfactorial(257) - lfactorial(257 - t) +
    log_odd_factorial(256 - t) + log_odd_factorial(254 - t) - log_odd_factorial(511)
  homozygotes <- (257 - t) / 2
  p <- exp(log_p)[order(homozygotes)]
  expect_equal(sum(p), 1)

  # One bin of U per homozygote count 1..128.
  trials <- 2000
  bounds <- 512 * c(0.5, 128.5) / 257 - 256
  set.seed(24)
  r <- Zygotab:::montecarlo_test(m, c(0, 1, -100, 0), trials, hist_stat = 2, bins = 128,
                  bounds = bounds)
  expect_identical(sum(r$hist), trials)
  expect_within_5se(r$hist / trials, p, trials, "256 alleles")
  # U = -100 lies between 78 and 79 homozygotes.
  expect_within_5se(r$p[3], sum(p[1:78]), trials, "256 alleles, U")
  set.seed(24)
  runif(256 + 80 * 512)
  after <- rng_state()
  set.seed(24)
  Zygotab:::montecarlo_test(m, c(0, 1, -100, 0), 8)
  expect_identical(rng_state(), after)
})

test_that("counts whose products pass 2^31 give the exact P values", {
  s <- list(m = c(60000L, 40000L), obs = c(-0.3, 4e-3, -20, 0.6))
  exact <- Zygotab:::exact_test(s$m, s$obs)$p
  set.seed(25)
  r <- Zygotab:::montecarlo_test(s$m, s$obs, 2000)
  expect_within_5se(r$p, exact, 2000, "60000,40000")
  expect_true(all(exact > 0.05 & exact < 0.95))
})

test_that("input outside the contract is refused before anything is drawn", {
  ok <- list(m = c(4L, 2L), k = 2L, trials = 100, code = 0L, bins = 0L)
  most <- Zygotab:::library_limits()$maxMonteCarloAlleles
  cases <- list(
    list(k = 1L, m = 4L, msg = "at least 2 alleles"),
    list(k = most + 1L, m = rep(2L, most + 1L),
         msg = paste("at most", most, "alleles")),
    list(m = c(4L, 0L), msg = "must be at least 1"),
    list(m = c(4L, -2L), msg = "must be at least 1"),
    list(m = c(4L, NA), msg = "must be at least 1"),
    list(m = c(2L, 4L), msg = "largest first"),
    list(m = c(4L, 3L), msg = "odd number"),
    list(m = c(2147483647L, 1L), msg = "allele copies"),
    list(code = 4L, bins = 3L, msg = "histogram statistic code"),
    list(code = -1L, bins = -2L, msg = "histogram statistic code"),
    list(trials = -1, msg = "number of trials"),
    list(trials = NaN, msg = "number of trials"),
    list(trials = NA, msg = "number of trials"),
    list(trials = Inf, msg = "number of trials"),
    list(trials = 2^53 + 2, msg = "number of trials"))
  set.seed(26)
  before <- rng_state()
  for (case in cases) {
    a <- modifyList(ok, case)
    if (is.null(case$k)) a$k <- length(a$m)
    expect_error(Zygotab:::montecarlo_test(a$m, double(4), a$trials, a$code,
                                           a$bins, c(0, 1), time_limit = 10L,
                                           k = a$k),
                 a$msg, label = case$msg)
    expect_identical(rng_state(), before, label = case$msg)
  }
  # The largest request accepted still passes the checks; a time limit of 0
  # keeps it from drawing.
  r <- Zygotab:::montecarlo_test(c(4, 2), c(0, 1, 0, 0), 2^53, time_limit = 0L)
  expect_identical(r$tables, 0)
})
