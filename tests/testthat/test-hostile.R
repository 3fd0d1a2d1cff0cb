# Malformed and random arguments for every entry point and for the R
# functions. Each call must either raise a clear R error or return a sound
# result; it must never crash, hang, or write outside the vectors that it
# was given (.C checks guard bytes around every vector and raises "array
# over-run"). Faults are gathered per test and shown together.

# ---- Entry points through the package's wrappers ----

# The wrapper of each entry, called with the entry's arguments.
wrappers <- list(
  xtest = function(a) Zygotab:::exact_test(a$counts, a$obs, a$hist_stat, a$bins,
                                           a$bounds, a$hist, a$time_limit, a$k),
  mtest = function(a) Zygotab:::montecarlo_test(a$counts, a$obs, a$trials,
                                                a$hist_stat, a$bins, a$bounds,
                                                a$hist, a$time_limit, a$k),
  xcount = function(a) Zygotab:::count_tables(a$counts, a$count, a$time_limit,
                                              a$k))

# Calls entry with args; returns list(value) or list(error = message).
call_entry <- function(entry, args) {
  tryCatch(list(value = wrappers[[entry]](args)),
           error = function(e) list(error = conditionMessage(e)))
}

# Arguments of each entry, the histogram pre-filled with a marker so that a
# write shows.
xtest_args <- function(m, obs = c(-1, 0.5, 0, 1), hist_stat = 0L, bins = 0L,
                       bounds = c(0, 1), hist = rep(7, max(bins, 0)),
                       time_limit = 1000L) {
  list(counts = as.integer(m), k = length(m), obs = as.double(obs),
       hist_stat = as.integer(hist_stat),
       bins = as.integer(bins), bounds = as.double(bounds),
       hist = as.double(hist), time_limit = as.integer(time_limit))
}
mtest_args <- function(m, obs = c(-1, 0.5, 0, 1), hist_stat = 0L, bins = 0L,
                       bounds = c(0, 1), hist = rep(7, max(bins, 0)),
                       time_limit = 1000L, trials = 80) {
  c(xtest_args(m, obs, hist_stat, bins, bounds, hist, time_limit),
    list(trials = as.double(trials)))
}
xcount_args <- function(m, ceiling = 0, time_limit = 1000L) {
  list(counts = as.integer(m), k = length(m), count = as.double(ceiling),
       time_limit = as.integer(time_limit))
}

# What a sound return of each entry looks like, given the arguments that
# went in and the vectors that came back: NULL, or the first fault found.
unsound_xtest <- function(a, r) {
  obs_back <- a$obs
  if (!is.na(obs_back[1]) && obs_back[1] > Zygotab:::library_limits()$llrClamp)
    obs_back[1] <- 0
  if (!identical(r$counts, a$counts)) return("counts modified")
  if (!identical(r$obs, obs_back)) return("observed values modified")
  if (!identical(r$bounds, a$bounds)) return("bounds modified")
  if (a$bins <= 0 && !identical(r$hist, a$hist)) return("histogram touched")
  if (a$bins > 0 && (any(r$hist < 0) || sum(r$hist) > 1 + 1e-9))
    return("histogram is not a probability")
  if (r$tables < 0 || r$tables != round(r$tables)) return("bad table count")
  if (!r$complete) {
    if (a$k == 2) return("two-allele run stopped")
    if (!identical(r$p, rep(NA_real_, 4))) return("stopped run with P values")
    return(NULL)
  }
  if (r$tables < 1) return("bad table count")
  if (a$k == 2 && r$tables != a$counts[2] %/% 2 + 1)
    return("wrong two-allele count")
  if (any(is.na(r$p) | r$p < 0 | r$p > 1 + 1e-9)) return("P value outside [0, 1]")
  NULL
}

unsound_mtest <- function(a, r) {
  if (!identical(r$counts, a$counts)) return("counts modified")
  if (!identical(r$bounds, a$bounds)) return("bounds modified")
  if (a$bins <= 0 && !identical(r$hist, a$hist)) return("histogram touched")
  drawn <- r$tables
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
  count <- r$tables
  if (is.na(count) || count == 0 || count != round(count))
    return("bad table count")
  positive <- sort(a$counts[a$counts > 0], decreasing = TRUE)
  if (r$complete && length(positive) <= 1 && count != 1)
    return("one allele does not give one table")
  if (a$k == 2 && (!r$complete || count != min(a$counts) %/% 2 + 1))
    return("wrong two-allele count")
  # Zeros and order do not change the tables; the exact test, which takes
  # neither, must find as many.
  if (r$complete && length(positive) >= 2 && sum(positive) <= 40 &&
      length(positive) <= 6) {
    exact <- Zygotab:::exact_test(positive, c(-1, 0.5, 0, 1))$tables
    if (exact != count) return(paste("count", count, "but xtest finds", exact))
  }
  NULL
}

# The library's limits, which the cases below go just past.
lim <- Zygotab:::library_limits()

unsound <- list(xtest = unsound_xtest, mtest = unsound_mtest,
                xcount = unsound_xcount)

# Calls entry and judges the outcome: an error that names the entry, or a
# sound result. Returns list(out, fault), fault NULL when all is well.
judge_entry <- function(entry, args, label) {
  out <- call_entry(entry, args)
  fault <- if (!is.null(out$error)) {
    if (!grepl(paste0("^", entry, ": "), out$error))
      paste("error not from the entry:", out$error)
  } else {
    unsound[[entry]](args, out$value)
  }
  list(out = out, fault = if (!is.null(fault)) paste0(label, ": ", fault))
}

# Gathers the faults of many judged calls into one vector.
fault_log <- function() {
  faults <- character(0)
  list(add = function(judged) {
         faults <<- c(faults, judged$fault)
         invisible(judged$out)
       },
       get = function() faults)
}

test_that("malformed allele counts and sizes are refused by every entry", {
  cases <- list(
    list(m = integer(0), msg = "at least 2 alleles"),
    list(m = 6L, msg = "at least 2 alleles"),
    list(m = c(4L, NA, 2L), msg = "allele count 2"),
    list(m = c(4L, -2L, 2L), msg = "allele count 2"),
    list(m = c(-.Machine$integer.max, 2L), msg = "allele count 1"),
    list(m = c(4L, 3L, 2L), msg = "odd number"),
    list(m = c(.Machine$integer.max, .Machine$integer.max),
         msg = "allele copies"),
    list(m = c(.Machine$integer.max, 3L, 2L), msg = "allele copies",
         entries = "mtest"),
    # Only the exact test and the count keep counts in 16-bit work vectors.
    list(m = c(70000L, 4L, 2L), msg = paste("must not exceed", lim$maxWorkCount),
         entries = c("xtest", "xcount")),
    list(m = c(.Machine$integer.max, 3L, 2L), msg = paste("must not exceed", lim$maxWorkCount),
         entries = c("xtest", "xcount")))
  make <- list(xtest = xtest_args, mtest = mtest_args, xcount = xcount_args)
  for (case in cases) {
    entries <- if (is.null(case$entries)) names(make) else case$entries
    for (entry in entries) {
      out <- call_entry(entry, make[[entry]](case$m))
      expect_match(out$error, paste0("^", entry, ": .*", case$msg),
                   label = paste(entry, toString(case$m)))
    }
  }
  # A numAlleles of NA arrives as the smallest integer.
  for (entry in names(make)) {
    args <- make[[entry]](c(4, 2))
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
  most <- lim$maxMonteCarloAlleles
  expect_match(call_entry("mtest", mtest_args(rep(2, most + 1)))$error,
               paste("at most", most, "alleles"))
  expect_match(call_entry("xtest", xtest_args(rep(2, lim$maxAlleles + 1)))$error,
               paste("at most", lim$maxAlleles, "alleles"))
  for (trials in c(NA, NaN, Inf, -Inf, -8, 2^54, 1e300)) {
    expect_match(call_entry("mtest", mtest_args(c(4, 2), trials = trials))$error,
                 "^mtest: ", label = paste("numTrials", trials))
  }
})

test_that("the table count takes zeros in any order", {
  # The brute-force enumeration fills the table from the given order, zeros
  # included, so it is an independent count.
  for (m in list(c(0, 0), c(0, 6), c(3, 5), c(0, 0, 0), c(2, 4, 4, 0),
                 c(0, 2, 3, 4, 5), c(1, 0, 3, 0, 2, 6), c(2, 0, 4, 2))) {
    expect_identical(Zygotab:::count_tables(m)$tables, as.double(length(ref_tables(m))),
                     label = toString(m))
  }
})

test_that("odd values of the scalar arguments give sound results", {
  set.seed(20261228)
  # Every combination below is legal input; what comes back must be sound.
  faults <- fault_log()
  odd_obs <- list(c(NA, NA, NA, NA), c(NaN, 0.1, NaN, 2), c(Inf, Inf, Inf, Inf),
                  c(-Inf, -Inf, -Inf, -Inf), c(1e308, -1e308, 1e308, -1e308),
                  c(0, 0, 0, 0))
  odd_hist <- list(list(code = 9L, bins = 0L), list(code = 1L, bins = -5L),
                   list(code = 2L, bins = -.Machine$integer.max),
                   list(code = 3L, bins = 1L), list(code = 0L, bins = 40L))
  odd_bounds <- list(c(0, 10), c(10, 0), c(1, 1), c(NaN, 1), c(-Inf, Inf),
                     c(0, Inf))
  odd_limits <- c(NA, -.Machine$integer.max, -1L, 0L, 1000L)
  for (m in list(c(4L, 2L), c(6L, 4L, 2L))) {
    for (obs in odd_obs) {
      for (h in odd_hist) {
        bounds <- odd_bounds[[sample.int(length(odd_bounds), 1)]]
        limit <- odd_limits[sample.int(length(odd_limits), 1)]
        label <- paste(toString(m), "obs", toString(obs), "hist", h$code, h$bins,
                       toString(bounds), "limit", limit)
        faults$add(judge_entry("xtest", xtest_args(m, obs, h$code, h$bins, bounds,
                                                time_limit = limit), label))
        faults$add(judge_entry("mtest", mtest_args(m, obs, h$code, h$bins, bounds,
                                                time_limit = limit, trials = 40),
                            label))
      }
    }
    # A million bins, all of them written.
    big <- list(code = 3L, bins = 1000000L, bounds = c(0, 20))
    faults$add(judge_entry("xtest", xtest_args(m, hist_stat = big$code, bins = big$bins,
                                            bounds = big$bounds), "million bins"))
    faults$add(judge_entry("mtest", mtest_args(m, hist_stat = big$code, bins = big$bins,
                                            bounds = big$bounds), "million bins"))
  }
  for (ceiling in c(NA, NaN, Inf, -Inf, -1, 0, 0.5, 1, 10, 1e100)) {
    for (limit in odd_limits) {
      for (m in list(c(4L, 2L), c(6L, 4L, 2L), c(5L, 4L, 3L, 2L))) {
        faults$add(judge_entry("xcount", xcount_args(m, ceiling, limit),
                            paste(toString(m), "ceiling", ceiling, "limit", limit)))
      }
    }
  }
  expect_identical(faults$get(), character(0))
})

test_that("many alleles are handled without a crash or a hang", {
  # As many alleles as the Monte Carlo test takes, and one more, have
  # astronomically many tables, and the first lies
  # at the bottom of a recursion through all k(k - 1)/2 cells. A time limit
  # of 0 stops the exact test and the count at the first check after that
  # table, and a ceiling stops the count; where the C stack cannot hold the
  # recursion, the entry refuses with an error instead. A stack exhausted on
  # the way down would end R, so each run has an R of its own.
  runs <- list(
    xtest = 'Zygotab:::exact_test(rep(2L, %1$d), c(-1, 0.5, 0, 1),
                                  time_limit = 0L)[c("complete", "p")]',
    xcount = 'Zygotab:::count_tables(rep(2L, %1$d), time_limit = 0L)["complete"]',
    ceiling = 'Zygotab:::count_tables(rep(2L, %1$d), ceiling = 1000,
                                      time_limit = 1000L)["complete"]')
  most <- lim$maxMonteCarloAlleles
  for (k in c(most, most + 1L)) {
    for (entry in names(runs)) {
      label <- paste(entry, "with", k, "alleles")
      r <- in_fresh_r(sprintf("tryCatch({%s}, error = function(e)
                                 list(error = conditionMessage(e)))",
                              sprintf(runs[[entry]], k)))
      expect_null(r$crashed, label = label)
      if (!is.null(r$crashed)) next
      if (!is.null(r$error)) {
        expect_match(r$error, "more C stack than this R session allows",
                     label = label)
        next
      }
      expect_false(r$complete, label = label)
      if (entry == "xtest") expect_identical(r$p, rep(NA_real_, 4), label = label)
    }
  }
  # The R functions take such samples from users: 300 alleles seen twice
  # each, in a ring of heterozygotes. hw_test counts the tables first (a
  # count the stack cannot hold means too many tables) and then finds that
  # the Monte Carlo test cannot pair so many alleles either.
  r <- in_fresh_r('
    ring <- paste0("a", 1:300, "/a", c(2:300, 1))
    list(count = tryCatch(hw_count(rep(2, 300), max = 1000),
                          error = conditionMessage),
         test = tryCatch(hw_test(ring, time_limit = 1), error = conditionMessage))')
  expect_null(r$crashed, label = "300 alleles through hw_count and hw_test")
  if (is.null(r$crashed)) {
    if (is.character(r$count))
      expect_match(r$count, "more C stack than this R session allows")
    else
      expect_identical(attr(r$count, "complete"), FALSE)
    expect_match(r$test, paste(most, "alleles"))
  }

  r <- judge_entry("mtest", mtest_args(rep(2L, most), trials = 64),
                   paste("mtest k", most))
  expect_null(r$fault)
  expect_identical(r$out$value$tables, 64)
})

test_that("random arguments are refused or answered soundly", {
  set.seed(20261226)
  faults <- fault_log()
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
  trials_pool <- list(NA, NaN, -16, 0, 5, 8, 20, 103, 400, 2^31, 2^53, 1e300)
  ceiling_pool <- list(NA, NaN, -Inf, -1, 0, 0.5, 3, 100, Inf)
  runs <- 0
  for (case in seq_len(400)) {
    entry <- pick(c("xtest", "mtest", "xcount"))
    k <- pick(list(NA_integer_, 0L, 1L, 2L, 2L, 3L, 3L, 4L, 5L, 6L))
    m <- counts_of(k)
    trials <- pick(trials_pool)
    # Only small runs may go without a time limit, so that no case can take
    # long.
    small <- length(m) <= 5 && all(!is.na(m)) && sum(abs(as.numeric(m))) <= 40 &&
      (entry != "mtest" || is.na(trials) || trials <= 1e4)
    limit <- if (small) pick(list(NA_integer_, -1L, 0L, 1000L, 1000L)) else
      pick(list(NA_integer_, -5L, 0L))
    obs <- vapply(1:4, function(i) as.double(pick(obs_pool)), 0)
    bins <- pick(bins_pool)
    args <- switch(entry,
      xtest = xtest_args(m, obs, pick(list(-1L, 0L, 1L, 2L, 3L, 4L)), bins,
                         pick(bounds_pool), time_limit = limit),
      mtest = mtest_args(m, obs, pick(list(-1L, 0L, 1L, 2L, 3L, 4L)), bins,
                         pick(bounds_pool), time_limit = limit,
                         trials = trials),
      xcount = xcount_args(m, pick(ceiling_pool), limit))
    out <- faults$add(judge_entry(entry, args, paste(entry, toString(m), "case", case)))
    if (is.null(out$error)) runs <- runs + 1
  }
  expect_identical(faults$get(), character(0))
  # Most of the random calls are refused; enough of them must have run.
  expect_gt(runs, 60)

  # The library is unharmed: known answers come back unchanged.
  r <- Zygotab:::exact_test(c(4, 2), c(2 * log(2 / 3) + log(1 / 3), 0.2, 3, 3))
  expect_equal(r$p, rep(0.2, 4), tolerance = 1e-12)
  expect_identical(Zygotab:::count_tables(c(5, 4, 3, 2))[1:2],
                   list(tables = 58, complete = TRUE))
  expect_identical(Zygotab:::count_tables(c(5, 4, 3, 2), ceiling = 10)[1:2],
                   list(tables = 18, complete = FALSE))
})

# ---- The R functions ----

# Calls f with args; returns list(value) or list(error = condition), and the
# warnings raised on the way.
call_interface <- function(f, args) {
  warnings <- character(0)
  out <- withCallingHandlers(
    tryCatch(list(value = do.call(f, args)), error = function(e) list(error = e)),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    },
    message = function(m) invokeRestart("muffleMessage"))
  c(out, list(warnings = warnings))
}

# R's own messages of a failed subscript, a missing condition and the like
# mean that an argument got through unchecked.
internal_failure <- paste(
  "subscript out of bounds", "missing value where TRUE/FALSE needed",
  "argument is of length zero", "the condition has length",
  "non-numeric argument", "invalid 'length' argument", "NAs? introduced",
  "NAs? produced", "array over-run", "non-conformable", "cannot allocate",
  "could not allocate", "invalid subscript", "replacement has", "cannot coerce type",
  # match.arg()'s, which name neither the argument nor what it was given.
  "'arg' must be", "'arg' should be one of", sep = "|")

sound_hw_test <- function(r) {
  if (!inherits(r, "hw_test")) return("not an hw_test result")
  p <- r$p_values
  if (length(p) != 4 || any(!is.na(p) & (p < 0 | p > 1 + 1e-9)))
    return("P values outside [0, 1]")
  if (r$type == "exact" && anyNA(p)) return("exact P value missing")
  if (anyNA(r$observed[c("LLR", "U", "X2")])) return("observed value missing")
  if (!isTRUE(r$tables >= 1)) return("no tables")
  NULL
}

sound_hw_count <- function(r) {
  if (!is.numeric(r) || length(r) != 1 || is.na(r) || r < 1 || r != round(r))
    return("not a count of tables")
  NULL
}

# Calls f and judges the outcome: a clear error (when `refuse`, an error is
# required), or a sound result; no warnings on the way. An error for a bad
# argument `arg` must name it (`arg`, or arg = when the data showed it
# wrong), and with `seen`, say what it was given ("`arg` ..., got ...").
judge_interface <- function(f, args, sound, label, refuse = FALSE, arg = NULL,
                            seen = FALSE) {
  out <- call_interface(f, args)
  fault <- if (length(out$warnings)) {
    paste("warned:", toString(out$warnings))
  } else if (!is.null(out$error)) {
    msg <- conditionMessage(out$error)
    if (!nzchar(msg) || grepl(internal_failure, msg))
      paste("unclear error:", msg)
    else if (!is.null(arg) && !grepl(paste0("`", arg, "`|", arg, " = "), msg, fixed = FALSE))
      paste("error does not name the argument:", msg)
    else if (seen && !grepl(paste0("`", arg, "` .*, got "), msg))
      paste("error does not say what the argument was given:", msg)
  } else if (refuse) {
    "accepted"
  } else {
    sound(out$value)
  }
  list(out = out, fault = if (!is.null(fault)) paste0(label, ": ", fault))
}

test_that("the front doors refuse malformed arguments with errors naming them", {
  faults <- fault_log()
  g <- c("A/A", "A/B", "B/B", "A/C", "C/C", "B/C", "A/A", "A/B")
  bad_settings <- list(
    list(statistic = "G2"), list(statistic = NA), list(statistic = character(0)),
    list(method = "bayes"), list(method = c("exact", "montecarlo", "x")),
    list(trials = NA), list(trials = NaN), list(trials = Inf), list(trials = -8),
    list(trials = 0), list(trials = 2.5), list(trials = 2^31),
    list(trials = c(100, 200)), list(trials = numeric(0)), list(trials = "100"),
    list(max_tables = NA), list(max_tables = 0), list(max_tables = -Inf),
    list(max_tables = c(1, 2)), list(max_tables = numeric(0)),
    list(time_limit = NA), list(time_limit = NaN), list(time_limit = -1),
    list(time_limit = -Inf), list(time_limit = c(1, 2)),
    list(time_limit = numeric(0)), list(time_limit = "1"),
    list(sep = ""), list(sep = NA_character_), list(sep = c("/", NA)),
    list(sep = 1), list(cores = 0), list(cores = NA), list(cores = 1.5),
    list(cores = c(1, 2)))
  for (setting in bad_settings) {
    faults$add(judge_interface(hw_test, c(list(g), setting), sound_hw_test,
                            paste("hw_test", names(setting), toString(setting[[1]])),
                            refuse = TRUE, arg = names(setting)))
  }

  # Every front door, given a wrong type, NA, a length other than 1, a
  # function or a list for an argument, says which argument, what it got
  # and what to pass.
  loci <- data.frame(l1 = g, l2 = rev(g))
  snps <- data.frame(AA = c(10, 5), AB = c(5, 6), BB = c(1, 2))
  vcf <- write_vcf(file.path(scratch_dir(), "three.vcf"), c("s1", "s2", "s3"),
                   list(c("1", "5", "r1", "A", "G", "GT", "0/0", "0/1", "1/1")))
  # A door is a function, or a function and what it is given ("hw_snps file").
  doors <- list(hw_test = list(g), hw_count = list(c(4, 2)),
                hw_global = list(loci, trials = 100), hw_snps = list(snps),
                "hw_snps file" = list(vcf, progress = FALSE),
                hw_filter = list(hw_snps(snps), threshold = 0.01),
                hw_combine = list(hw_test(loci, method = "exact")),
                read_genepop = list(), read_hw_snps = list())
  bad_arguments <- list(
    list("hw_test", method = NA), list("hw_test", method = mean),
    list("hw_test", statistic = list("LLR")), list("hw_test", statistic = 1),
    list("hw_test", layout = NA), list("hw_test", layout = "rows"),
    list("hw_test", alternative = NA), list("hw_test", alternative = c("deficit", "excess")),
    list("hw_test", max_tables = mean), list("hw_test", max_tables = list(1000)),
    list("hw_test", trials = mean), list("hw_test", time_limit = mean),
    list("hw_test", missing = mean), list("hw_test", missing = NA),
    list("hw_test", sep = list("/")), list("hw_test", cores = mean),
    list("hw_test", cores = list(1)), list("hw_test", progress = NA),
    list("hw_test", progress = "yes"), list("hw_test", pop = mean),
    list("hw_count", max = mean), list("hw_count", max = list(10)),
    list("hw_count", time_limit = NA), list("hw_count", progress = NA),
    list("hw_count", missing = mean), list("hw_count", sep = NA),
    list("hw_global", alternative = NA), list("hw_global", alternative = mean),
    list("hw_global", layout = 1), list("hw_global", cores = mean),
    list("hw_global", cores = TRUE), list("hw_global", cores = list(1)),
    list("hw_global", trials = mean), list("hw_global", time_limit = list(1)),
    list("hw_global", sep = mean), list("hw_global", pop = mean),
    list("hw_snps", cores = mean), list("hw_snps", trials = NA),
    list("hw_snps", max_tables = mean), list("hw_snps", time_limit = "1"),
    list("hw_snps", progress = NA), list("hw_snps", progress = mean),
    list("hw_snps", shards = mean), list("hw_snps", counts = NA),
    list("hw_snps", counts = mean), list("hw_snps", counts = c("AA", "AB")),
    list("hw_snps file", sex = new.env()), list("hw_snps file", sex = mean),
    list("hw_snps file", samples = 1), list("hw_snps file", pop = mean),
    list("hw_snps file", variants = NA), list("hw_snps file", region = NA),
    list("hw_snps file", out = NA), list("hw_snps file", out = list("out.tsv")),
    list("hw_filter", threshold = NA), list("hw_filter", threshold = mean),
    list("hw_filter", threshold = c(0.1, 0.2)), list("hw_filter", midp = NA),
    list("hw_filter", untested = NA), list("hw_filter", untested = mean),
    list("hw_filter", exclude = NA), list("hw_filter", extract = list("ids.txt")),
    list("hw_filter", bound = "yes"),
    list("hw_combine", by = NA), list("hw_combine", by = mean),
    list("hw_combine", by = character(0)), list("hw_combine", statistic = NA),
    list("hw_combine", statistic = mean),
    list("read_genepop", file = NA), list("read_genepop", file = mean),
    list("read_hw_snps", path = NA), list("read_hw_snps", path = list("out.tsv")))
  for (row in bad_arguments) {
    door <- row[[1L]]
    args <- doors[[door]]
    args[names(row)[2L]] <- row[2L]
    faults$add(judge_interface(sub(" .*", "", door), args, function(r) NULL,
                               paste(door, names(row)[2L], deparse(row[[2L]])[1L]),
                               refuse = TRUE, arg = names(row)[2L], seen = TRUE))
  }

  pair <- function(v) matrix(v, 2, dimnames = list(c("a", "b"), c("a", "b")))
  bad_samples <- list(
    NULL, list(), character(0), 1:3, c(1.5, 2), matrix(c("A/B", "A/A"), 1),
    c("A", "B/B"), c("A/B/C", "A/A"), matrix("A", 3, 3),
    pair(c(1, NA, 0, 2)), pair(c(1, -1, 0, 2)), pair(c(1, 0.5, 0, 2)),
    pair(c(Inf, 1, 0, 2)), pair(c(1e9, 1e9, 0, 1e9)), pair(c(1, 2, 3, 4)))
  for (x in bad_samples) {
    faults$add(judge_interface(hw_test, list(x), sound_hw_test,
                            paste("hw_test", deparse(x, width.cutoff = 60)[1]),
                            refuse = TRUE))
  }

  bad_counts <- list(
    list(c(NA, 2)), list(c(-1, 3)), list(c(1.5, 2.5)), list(c(Inf, 2)),
    list(c(NaN, 2)), list(c(3, 2)), list(c(2^31, 2)), list(c(70000, 2, 2)),
    list(c(4, 2), max = NA), list(c(4, 2), max = 0), list(c(4, 2), max = c(1, 2)),
    list(c(4, 2), max = "9"), list(c(4, 2), time_limit = -1),
    list(c(4, 2), time_limit = NA), list(c(4, 2), time_limit = numeric(0)),
    list(data.frame(l1 = g, l2 = g, l3 = g)))
  for (args in bad_counts) {
    faults$add(judge_interface(hw_count, args, sound_hw_count,
                            paste("hw_count", deparse(args, width.cutoff = 60)[1]),
                            refuse = TRUE))
  }
  expect_identical(faults$get(), character(0))
})

test_that("hw_test and hw_count answer odd but legal input soundly", {
  faults <- fault_log()
  # Two alleles of tens of thousands of copies, a sample with a missing
  # genotype, limits of zero seconds or of one table.
  big <- matrix(c(30000, 20000, 0, 5000), 2,
                dimnames = list(c("a", "b"), c("a", "b")))
  g <- c("A/A", "A/B", NA, "B/C", "C/C", "A/C", "A/B", "D/A")
  cases <- list(list(big), list(big, method = "exact"),
                list(big, method = "montecarlo", trials = 1),
                list(g, time_limit = 0, method = "exact"),
                list(g, max_tables = 1, trials = 9), list(g, time_limit = Inf),
                list(factor(g), statistic = "U"), list("A/A"), list(c("A/A", NA)),
                list(cbind(c("x", "y", "x"), c("y", "y", "x")), method = "exact"))
  for (args in cases) {
    faults$add(judge_interface(hw_test, args, sound_hw_test,
                            paste("hw_test", deparse(args, width.cutoff = 60)[1])))
  }
  for (args in list(list(c(4, 2)), list(numeric(0)), list(c(0, 0, 6)),
                    list(c(5, 4, 3, 2), max = 10), list(c(5, 4, 3, 2), time_limit = 0),
                    list(c(1e9, 5e8)))) {
    faults$add(judge_interface(hw_count, args, sound_hw_count,
                            paste("hw_count", deparse(args, width.cutoff = 60)[1])))
  }
  expect_identical(faults$get(), character(0))
})

test_that("hw_test and hw_count survive random input", {
  set.seed(20261227)
  faults <- fault_log()
  alleles <- c("A", "B", "C", "D", "E", "F", "", " ", "A/B", NA)
  weights <- c(rep(4, 6), 1, 1, 1, 1)
  pick <- function(pool) pool[[sample.int(length(pool), 1)]]
  for (case in seq_len(60)) {
    # Samples above 12 individuals get no time to run: only their checks and
    # the handling of a stop are exercised.
    n <- sample(0:30, 1)
    first <- sample(alleles, n, replace = TRUE, prob = weights)
    second <- sample(alleles, n, replace = TRUE, prob = weights)
    sep <- pick(list("/", "/", "-", "", NA_character_))
    x <- switch(sample.int(3, 1),
                paste(first, second, sep = if (is.na(sep) || sep == "") "/" else sep),
                cbind(first, second),
                data.frame(a = first, b = second))
    args <- list(x, statistic = pick(list("LLR", "Prob", "U", "X2", "Z")),
                 method = pick(list("auto", "exact", "montecarlo")),
                 trials = pick(list(8, 100, 1000, -1, NA)),
                 max_tables = pick(list(1, 1e3, Inf, 0)),
                 time_limit = if (n <= 12) pick(list(0, 1, Inf, -1)) else
                   pick(list(0, -1)),
                 sep = sep)
    faults$add(judge_interface(hw_test, args, sound_hw_test,
                            paste("hw_test case", case)))
    m <- sample(c(-1, 0, 1, 2, 3, 7, NA, 70000), sample(0:7, 1), replace = TRUE)
    faults$add(judge_interface(hw_count, list(m, max = pick(list(1, 100, Inf)),
                                           time_limit = pick(list(0, 1))),
                            sound_hw_count, paste("hw_count", toString(m))))
  }
  expect_identical(faults$get(), character(0))
})

# ---- Runs on request ----

test_that("every run on request refuses bad lengths, negative counts, NA and sizes past its limits", {
  obs <- c(-1, 0.5, 0, 1)
  base <- list(
    exact = list(counts = c(5L, 4L, 3L), observed = obs),
    montecarlo = list(counts = c(5L, 4L, 3L), observed = obs, trials = 80),
    count = list(counts = c(5L, 4L, 3L)),
    scores = list(counts = c(5L, 4L, 3L), trials = 80),
    rule = list(observed = obs, copies = 12L))
  lim <- Zygotab:::library_limits()
  # Each case: the runs it applies to, the fields it sets, and the error.
  cases <- list(
    list(c("exact", "montecarlo", "count", "scores"), list(counts = c(5, 4, 3)),
         "`counts` must be an integer vector"),
    list(c("exact", "montecarlo", "count", "scores"), list(counts = c(5L, -4L, 3L)),
         "allele count 2 is -4"),
    list(c("exact", "montecarlo", "count", "scores"), list(counts = c(5L, NA, 3L)),
         "allele count 2 is .*at least"),
    list(c("exact", "montecarlo", "count", "scores"), list(counts = 5L),
         "need at least 2 alleles"),
    list(c("exact", "montecarlo", "count", "scores"), list(counts = integer(0)),
         "need at least 2 alleles"),
    list(c("exact", "montecarlo", "count", "scores"), list(counts = c(5L, 4L, 4L)),
         "an odd number"),
    list(c("exact", "montecarlo", "scores"), list(counts = c(3L, 4L, 5L)),
         "sorted largest first"),
    list(c("exact", "count"), list(counts = c(lim$maxWorkCount + 1L, 2L, 1L)),
         "must not exceed"),
    list(c("exact", "montecarlo", "count", "scores"),
         list(counts = rep(2L, lim$maxAlleles + 1L)), "at most \\d+ alleles"),
    list(c("montecarlo", "scores"), list(counts = rep(2L, lim$maxMonteCarloAlleles + 2L)),
         "at most \\d+ alleles"),
    list(c("exact", "montecarlo", "count", "scores"),
         list(counts = c(.Machine$integer.max, .Machine$integer.max)), "allele copies"),
    list(c("exact", "montecarlo", "rule"), list(observed = obs[1:3]),
         "`observed` must be 4 doubles"),
    list(c("exact", "montecarlo", "rule"), list(observed = c(-1, NA, 0, 1)),
         "`observed` holds NA"),
    list(c("exact", "montecarlo", "rule"), list(side = 3L), "`side` must be"),
    list(c("exact", "montecarlo", "rule"), list(side = NA_integer_), "`side` must be"),
    list(c("exact", "montecarlo", "rule"), list(tie = 2L), "`tie` must be"),
    list(c("exact", "montecarlo"), list(threads = 0L), "`threads` must be"),
    list(c("exact", "montecarlo"), list(threads = lim$maxThreads + 1L), "`threads` must be"),
    list(c("exact", "montecarlo"), list(threads = 1:2), "`threads` must be"),
    list(c("exact", "montecarlo"), list(bins = -1L), "`bins` must be"),
    list(c("exact", "montecarlo"), list(bins = 2^30), "`bins` must be"),
    list(c("exact", "montecarlo"), list(bins = 4L, hist_stat = 4L, bounds = c(0, 1)),
         "`hist_stat` must be"),
    list(c("exact", "montecarlo"), list(bins = 4L, bounds = c(1, 0)), "`bounds` must be"),
    list(c("exact", "montecarlo"), list(bins = 4L, bounds = c(0, Inf)), "`bounds` must be"),
    list(c("exact", "montecarlo"), list(bins = 4L), "`bounds` must be 2 doubles"),
    list(c("exact", "montecarlo", "count", "scores"), list(time_limit = -1L),
         "`time_limit` must be"),
    list(c("exact", "montecarlo", "count", "scores"), list(time_limit = NA_real_),
         "`time_limit` must be"),
    list(c("exact"), list(pieces = NA), "`pieces` must be TRUE or FALSE"),
    list(c("exact", "montecarlo"), list(progress = "yes"), "`progress` must be TRUE"),
    list(c("exact"), list(expected = -1), "`expected` must be"),
    list(c("montecarlo"), list(streams = 2L), "`streams` must be 1"),
    list(c("montecarlo", "scores"), list(trials = -8), "`trials` must be"),
    list(c("montecarlo", "scores"), list(trials = 2.5), "`trials` must be"),
    list(c("montecarlo"), list(trials = 2^54), "`trials` must be"),
    list(c("scores"), list(trials = 2^32), "`trials` must be"),
    list(c("count"), list(ceiling = -1), "`ceiling` must be"),
    list(c("rule"), list(copies = -2L), "`copies` must be"),
    list(c("rule"), list(alleles = 1L), "`alleles` must be"),
    list(c("exact", "count", "scores", "rule"), list(streams = 1L),
         "field `streams`, which this run does not take"),
    list(c("exact", "montecarlo", "count", "scores", "rule"), list(bogus = 1),
         "field `bogus`, which this run does not take"))
  run <- function(kind, request) {
    if (kind == "rule") Zygotab:::rule_request(request)
    else Zygotab:::run_request(kind, request)
  }
  for (case in cases) {
    for (kind in case[[1L]]) {
      request <- base[[kind]]
      request[names(case[[2L]])] <- case[[2L]]
      expect_error(run(kind, request), case[[3L]],
                   label = sprintf("%s with %s", kind, deparse1(case[[2L]])))
    }
  }
  for (kind in names(base)) {
    expect_error(run(kind, unname(base[[kind]])), "named list", label = kind)
    expect_error(run(kind, c(base[[kind]], base[[kind]][1L])), "twice", label = kind)
    expect_error(run(kind, 1:3), "named list", label = kind)
  }
  # After every refusal the runs answer soundly.
  tables <- length(ref_tables(c(5, 4, 3)))
  expect_identical(run("count", base$count)$tables, as.double(tables))
  expect_identical(run("exact", base$exact)$status, "complete")
  expect_identical(run("exact", base$exact)$tables, as.double(tables))
})
