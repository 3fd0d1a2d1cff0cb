# Malformed and random arguments for every entry point. Each call must either
# raise an R error that names the entry, or return a sound result; it must
# never crash, hang, or write outside the vectors that it was given (.C
# checks guard bytes around every vector and raises "array over-run").

# Calls entry through .C with args in the order of the entry; returns
# list(value) or list(error = message).
call_entry <- function(entry, args) {
  tryCatch(list(value = do.call(.C, c(list(entry), args,
                                      list(NAOK = TRUE, PACKAGE = "Zygotab")))),
           error = function(e) list(error = conditionMessage(e)))
}

xtest_args <- function(m, obs = c(-1, 0.5, 0, 1), hist_stat = 0L, bins = 0L,
                       bounds = c(0, 1), hist = rep(7, max(bins, 0)),
                       time_limit = 1000L) {
  list(counts = as.integer(m), k = length(m), obs = as.double(obs),
       p = rep(9, 4), hist_stat = as.integer(hist_stat),
       bins = as.integer(bins), bounds = as.double(bounds),
       hist = as.double(hist), time_limit = as.integer(time_limit),
       count = 9)
}
mtest_args <- function(m, obs = c(-1, 0.5, 0, 1), hist_stat = 0L, bins = 0L,
                       bounds = c(0, 1), hist = rep(7, max(bins, 0)),
                       time_limit = 1000L, trials = 80) {
  a <- xtest_args(m, obs, hist_stat, bins, bounds, hist, time_limit)
  a$count <- NULL
  c(a, list(trials = as.double(trials)))
}
xcount_args <- function(m, ceiling = 0, time_limit = 1000L) {
  list(counts = as.integer(m), k = length(m), count = as.double(ceiling),
       time_limit = as.integer(time_limit))
}

# What a sound return of each entry looks like, given the arguments that
# went in and the vectors that came back. Returns a description of the first
# fault found, or NULL.
unsound_xtest <- function(a, r) {
  k <- a$k
  obs_back <- a$obs
  if (!is.na(obs_back[1]) && obs_back[1] > 1e-12) obs_back[1] <- 0
  if (!identical(r$counts, a$counts)) return("counts modified")
  if (!identical(r$obs, obs_back)) return("observed values modified")
  if (!identical(r$bounds, a$bounds)) return("bounds modified")
  if (a$bins <= 0 && !identical(r$hist, a$hist)) return("histogram touched")
  if (r$count < 0) {
    if (k == 2) return("two-allele run stopped")
    if (!identical(r$p, rep(-1, 4))) return("stopped run without P = -1")
    return(NULL)
  }
  if (r$count < 1 || r$count != round(r$count)) return("bad table count")
  if (k == 2 && r$count != a$counts[2] %/% 2 + 1) return("wrong two-allele count")
  if (any(is.na(r$p) | r$p < 0 | r$p > 1 + 1e-9)) return("P value outside [0, 1]")
  if (a$bins > 0 && (any(r$hist < 0) || sum(r$hist) > 1 + 1e-9))
    return("histogram is not a probability")
  NULL
}

unsound_mtest <- function(a, r) {
  if (!identical(r$counts, a$counts)) return("counts modified")
  if (!identical(r$bounds, a$bounds)) return("bounds modified")
  if (a$bins <= 0 && !identical(r$hist, a$hist)) return("histogram touched")
  drawn <- r$trials
  full <- 8 * ceiling(a$trials / 8)
  if (drawn %% 8 != 0 || drawn < 0 || drawn > full) return("bad number drawn")
  if (!is.na(a$time_limit) && a$time_limit > 0 && drawn != full &&
      a$trials <= 1e4)
    return("a short run was stopped")
  if (drawn == 0) {
    if (!all(is.nan(r$p))) return("P values of no table are not NaN")
  } else {
    tally <- r$p * drawn
    if (any(is.na(tally) | tally < 0 | tally > drawn) ||
        any(abs(tally - round(tally)) > 1e-6))
      return("P values are not tallies of the tables drawn")
  }
  if (a$bins > 0 && (any(r$hist < 0 | r$hist != round(r$hist)) ||
                     sum(r$hist) > drawn))
    return("histogram is not a count of tables")
  NULL
}

unsound_xcount <- function(a, r) {
  if (!identical(r$counts, a$counts)) return("counts modified")
  count <- r$count
  if (is.na(count) || count == 0 || abs(count) != round(abs(count)))
    return("bad table count")
  positive <- sort(a$counts[a$counts > 0], decreasing = TRUE)
  if (count > 0 && length(positive) <= 1 && count != 1)
    return("one allele does not give one table")
  if (a$k == 2 && count != min(a$counts) %/% 2 + 1)
    return("wrong two-allele count")
  if (count > 0 && length(positive) >= 2 && sum(positive) <= 40 &&
      length(positive) <= 6) {
    exact <- call_xtest(positive, c(-1, 0.5, 0, 1))$count
    if (exact != count) return(paste("count", count, "but xtest finds", exact))
  }
  NULL
}

unsound <- list(xtest = unsound_xtest, mtest = unsound_mtest,
                xcount = unsound_xcount)

# The outcome of one call is acceptable: an error naming the entry, or a
# sound result.
expect_handled <- function(entry, args, label = "") {
  out <- call_entry(entry, args)
  if (!is.null(out$error)) {
    expect_match(out$error, paste0("^", entry, ": "), label = label)
  } else {
    fault <- unsound[[entry]](args, out$value)
    expect_null(fault, label = paste(label, "returned:", fault))
  }
  invisible(out)
}

test_that("malformed allele counts and sizes are refused by every entry", {
  cases <- list(
    list(m = integer(0), msg = "at least 2 alleles"),
    list(m = 6L, msg = "at least 2 alleles"),
    list(m = c(4L, NA, 2L), msg = "allele count 2"),
    list(m = c(4L, -2L, 2L), msg = "allele count 2"),
    list(m = c(-.Machine$integer.max, 2L), msg = "allele count 1"),
    list(m = c(4L, 3L, 2L), msg = "odd number"),
    list(m = c(70000L, 4L, 2L), msg = "must not exceed 65535"),
    list(m = c(.Machine$integer.max, 3L, 2L), msg = "must not exceed 65535"),
    list(m = c(.Machine$integer.max, .Machine$integer.max),
         msg = "allele copies"))
  for (case in cases) {
    label <- paste(case$m, collapse = ",")
    for (entry in c("xtest", "mtest", "xcount")) {
      args <- switch(entry, xtest = xtest_args(case$m),
                     mtest = mtest_args(case$m), xcount = xcount_args(case$m))
      out <- call_entry(entry, args)
      expect_match(out$error, paste0("^", entry, ": .*", case$msg),
                   label = paste(entry, label))
    }
  }
  # A numAlleles of NA arrives as the smallest integer.
  for (entry in c("xtest", "mtest", "xcount")) {
    args <- switch(entry, xtest = xtest_args(c(4, 2)),
                   mtest = mtest_args(c(4, 2)), xcount = xcount_args(c(4, 2)))
    args$k <- NA_integer_
    expect_match(call_entry(entry, args)$error, "at least 2 alleles")
  }
})

test_that("the two tests refuse zero, unsorted and out-of-range input", {
  for (entry in c("xtest", "mtest")) {
    make <- if (entry == "xtest") xtest_args else mtest_args
    expect_match(call_entry(entry, make(c(4, 0, 2)))$error, "at least 1")
    expect_match(call_entry(entry, make(c(2, 4, 2)))$error, "largest first")
    for (code in c(-1L, 4L, NA_integer_)) {
      expect_match(call_entry(entry, make(c(4, 2), hist_stat = code, bins = 3))$error,
                   "histogram statistic code")
    }
  }
  expect_match(call_entry("mtest", mtest_args(rep(2, 257)))$error,
               "at most 256 alleles")
  expect_match(call_entry("xtest", xtest_args(rep(2, 1291)))$error,
               "at most 1290 alleles")
  for (trials in c(NA, NaN, Inf, -Inf, -8, 2^31, 1e300)) {
    expect_match(call_entry("mtest", mtest_args(c(4, 2), trials = trials))$error,
                 "^mtest: ", label = paste("numTrials", trials))
  }
})

test_that("the table count takes zeros in any order", {
  cases <- list(list(m = c(0, 0), tables = 1), list(m = c(0, 6), tables = 1),
                list(m = c(3, 5), tables = 2), list(m = c(0, 0, 0), tables = 1),
                list(m = c(2, 0, 4, 2), tables = 9), list(m = c(0, 2, 3, 4, 5),
                                                          tables = 58))
  for (case in cases) {
    r <- count_tables(case$m)
    expect_identical(r$count, case$tables, label = paste(case$m, collapse = ","))
  }
})

test_that("odd values of the scalar arguments give sound results", {
  # Every combination below is legal input; what comes back must be sound.
  m3 <- c(6L, 4L, 2L)
  odd_obs <- list(c(NA, NA, NA, NA), c(NaN, 0.1, NaN, 2), c(Inf, Inf, Inf, Inf),
                  c(-Inf, -Inf, -Inf, -Inf), c(1e308, -1e308, 1e308, -1e308),
                  c(0, 0, 0, 0))
  odd_hist <- list(list(code = 9L, bins = 0L), list(code = 1L, bins = -5L),
                   list(code = 2L, bins = -.Machine$integer.max),
                   list(code = 3L, bins = 1L),
                   list(code = 0L, bins = 1000000L))
  odd_bounds <- list(c(0, 10), c(10, 0), c(1, 1), c(NaN, 1), c(-Inf, Inf),
                     c(0, Inf))
  odd_limits <- c(NA, -.Machine$integer.max, -1L, 0L, 1000L)
  for (m in list(c(4L, 2L), m3)) {
    for (obs in odd_obs) {
      for (h in odd_hist) {
        bounds <- odd_bounds[[sample.int(length(odd_bounds), 1)]]
        limit <- odd_limits[sample.int(length(odd_limits), 1)]
        label <- paste(toString(m), toString(obs), h$code, h$bins, toString(bounds),
                       limit)
        expect_handled("xtest", xtest_args(m, obs, h$code, h$bins, bounds,
                                           time_limit = limit), label)
        expect_handled("mtest", mtest_args(m, obs, h$code, h$bins, bounds,
                                           time_limit = limit, trials = 40),
                       label)
      }
    }
  }
  for (ceiling in c(NA, NaN, Inf, -Inf, -1, 0, 0.5, 1, 10, 1e100)) {
    for (limit in odd_limits) {
      for (m in list(c(4L, 2L), m3, c(5L, 4L, 3L, 2L))) {
        expect_handled("xcount", xcount_args(m, ceiling, limit),
                       paste(toString(m), ceiling, limit))
      }
    }
  }
})

test_that("many alleles are handled without a crash or a hang", {
  # 256 and 257 alleles have astronomically many tables: a time limit of 0
  # stops the exact test and the count at their first check.
  for (k in c(256, 257)) {
    m <- rep(2L, k)
    r <- expect_handled("xtest", xtest_args(m, time_limit = 0L), paste("k", k))
    expect_lt(r$value$count, 0)
    r <- expect_handled("xcount", xcount_args(m, time_limit = 0L), paste("k", k))
    expect_lt(r$value$count, 0)
    r <- expect_handled("xcount", xcount_args(m, ceiling = 1000), paste("k", k))
    expect_lt(r$value$count, 0)
  }
  r <- expect_handled("mtest", mtest_args(rep(2L, 256), trials = 64), "k 256")
  expect_identical(r$value$trials, 64)
})

test_that("random arguments are refused or answered soundly", {
  set.seed(20261226)
  pick <- function(pool) pool[[sample.int(length(pool), 1)]]
  counts_of <- function(k) {
    if (is.na(k) || k == 0) return(integer(0))
    good <- pairing_sample(max(k, 2), max(k, sample(2:12, 1)))$m[seq_len(k)]
    switch(sample.int(6, 1),
           good,
           rev(good),
           replace(good, 1, good[1] + 1L),
           sample(-3:9, k, replace = TRUE),
           replace(good, sample.int(k, 1),
                   pick(list(NA_integer_, 0L, -1L, 65536L, .Machine$integer.max))),
           sample(c(0L, good)[seq_len(k)]))
  }
  obs_pool <- list(NA, NaN, Inf, -Inf, 0, -1e-300, 1e308, -3.5, 0.25, 7)
  bins_pool <- list(-.Machine$integer.max, -3L, 0L, 0L, 1L, 6L, 50L)
  bounds_pool <- list(c(0, 10), c(-5, 5), c(10, 0), c(2, 2), c(NaN, 3),
                      c(-Inf, Inf), c(0, Inf))
  trials_pool <- list(NA, NaN, -16, 0, 5, 8, 20, 103, 400, 2^31, 1e300)
  ceiling_pool <- list(NA, NaN, -Inf, -1, 0, 0.5, 3, 100, Inf)
  runs <- 0
  for (case in seq_len(400)) {
    entry <- pick(c("xtest", "mtest", "xcount"))
    k <- pick(list(NA_integer_, 0L, 1L, 2L, 2L, 3L, 3L, 4L, 5L, 6L))
    m <- counts_of(k)
    # Only small samples may run without a time limit, so that no case can
    # take long.
    small <- length(m) <= 5 && all(!is.na(m)) && sum(abs(as.numeric(m))) <= 40
    limit <- if (small) pick(list(NA_integer_, -1L, 0L, 1000L, 1000L)) else
      pick(list(NA_integer_, -5L, 0L))
    obs <- vapply(1:4, function(i) as.double(pick(obs_pool)), 0)
    bins <- pick(bins_pool)
    args <- switch(entry,
      xtest = xtest_args(m, obs, pick(list(-1L, 0L, 1L, 2L, 3L, 4L)), bins,
                         pick(bounds_pool), time_limit = limit),
      mtest = mtest_args(m, obs, pick(list(-1L, 0L, 1L, 2L, 3L, 4L)), bins,
                         pick(bounds_pool), time_limit = limit,
                         trials = pick(trials_pool)),
      xcount = xcount_args(m, pick(ceiling_pool), limit))
    out <- expect_handled(entry, args, paste(entry, toString(m), "case", case))
    if (is.null(out$error)) runs <- runs + 1
  }
  # Most of the random calls are refused; enough of them must have run.
  expect_gt(runs, 60)

  # The library is unharmed: known answers come back unchanged.
  r <- call_xtest(c(4, 2), c(2 * log(2 / 3) + log(1 / 3), 0.2, 3, 3))
  expect_equal(r$p, rep(0.2, 4), tolerance = 1e-12)
  expect_identical(count_tables(c(5, 4, 3, 2))$count, 58)
  expect_identical(count_tables(c(5, 4, 3, 2), ceiling = 10)$count, -18)
})
