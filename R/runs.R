# Long runs: what `cores` gives a run, the plan of a test (which algorithm,
# on which threads, and why), how long an exact test is expected to take,
# and the one message that says so before a long wait. A result keeps its
# plan, so that plot() can make the same run again with a histogram.

# Exact tests of three or more alleles with at least this many tables, or
# with a number that was not counted, are enumerated in pieces on threads,
# whatever the number of cores; smaller ones in one piece, where starting a
# thread would cost more than it saves. The choice depends on the sample
# alone, so that no result depends on `cores`.
THREADED_TABLES <- 1e6
# Monte Carlo runs of at least this many pairings of allele copies (tables
# drawn times individuals) draw from the library's streams on threads; their
# results depend on the random state and the number of trials only.
THREADED_PAIRINGS <- 1e8
# A run expected to take longer than this many seconds is announced.
LONG_WAIT <- 10
# Seconds that the count behind an announcement may take.
LOOK_SECONDS <- 1L
# Seconds that method = "auto" lets the exact test of one sample take, when
# the Monte Carlo test would be quicker; an exact test predicted to be
# quicker than the Monte Carlo test is chosen whatever its time. The budget
# is per sample, and data of many loci in many populations hold hundreds of
# samples: a tenth of a second keeps the exact P value wherever it costs at
# most a few times the Monte Carlo test of a small sample, without letting
# the few samples of millions of tables take most of the run. The option
# zygotab.auto_seconds sets another budget.
AUTO_BUDGET <- 0.1
auto_budget <- function() {
  budget <- getOption("zygotab.auto_seconds", AUTO_BUDGET)
  if (!(is_number(budget) && budget > 0))
    stop("option zygotab.auto_seconds must be a number of seconds above 0, got ",
         seen_as(budget), call. = FALSE)
  budget
}

# What `cores` gives a run, resolved once by every front door: a list of
# `processes` (how many samples run at once, each in a process of its own),
# `threads` (how many threads one test may use) and `kind`, how the
# processes are reached: "local" (this process alone, or processes forked
# from it, one per core, for many samples), or "cluster" (the workers of a
# cluster made by parallel::makeCluster(), one thread each), with the
# cluster in `workers` (NULL for "local"), or "future" (cores = "future":
# the workers of the plan of future::plan() as future_workers() counts
# them, one thread each). A number of
# cores serves one sample as threads and many samples as processes of one
# thread each.
resolve_cores <- function(cores) {
  if (inherits(cores, "cluster"))
    return(list(processes = length(cores), threads = 1L, kind = "cluster",
                workers = cores))
  if (identical(cores, "future"))
    return(list(processes = future_workers(), threads = 1L, kind = "future",
                workers = NULL))
  n <- as.integer(min(cores, library_limits()$maxThreads))
  list(processes = n, threads = n, kind = "local", workers = NULL)
}

# The cost model of "auto": seconds of one thread of the exact test per
# table, and of the Monte Carlo test per table drawn and per pairing of
# allele copies (tables drawn times individuals). Measured once, on the
# development machine (bench/determinism.R measures them again: 1.1e-8 s
# a table for three and four alleles; 8.5e-10 s a pairing and 1.5e-8 s a
# table drawn, at 18 to 5000 individuals), and kept as constants: a prediction
# from speed measured in the session made the choice, and so the P values,
# depend on how busy the machine was. The budget (option
# zygotab.auto_seconds) stays the user's knob.
EXACT_TABLE_SECONDS <- 1.1e-8
MONTECARLO_TABLE_SECONDS <- 1.5e-8
MONTECARLO_PAIRING_SECONDS <- 8.5e-10

# Threads that a run on `threads` threads gets on this machine. The cores
# are counted once per session: counting them asks the system each time.
usable_threads <- local({
  here <- NULL
  function(threads) {
    if (is.null(here)) here <<- parallel::detectCores()
    if (is.na(here)) threads else min(threads, here)
  }
})

# Predicted seconds of the exact test of `tables` tables of a sample of
# `k` alleles, and of the Monte Carlo test of `trials` tables of `n`
# individuals, on `threads` threads, by the cost model.
exact_seconds <- function(tables, k, threads) {
  used <- if (k > 2L && tables >= THREADED_TABLES) usable_threads(threads) else 1
  tables * EXACT_TABLE_SECONDS / used
}
montecarlo_seconds <- function(trials, n, threads) {
  used <- if (trials * n >= THREADED_PAIRINGS) usable_threads(threads) else 1
  trials * (MONTECARLO_TABLE_SECONDS + n * MONTECARLO_PAIRING_SECONDS) / used
}

# The plan of the test of allele counts m (with the obstacles that
# check_method found) under `settings`: the method ("exact", "montecarlo",
# or "walk", the exact test of two alleles by the walk from the most
# probable table outwards), why it was chosen, the tables known to lie
# ahead (NA when not counted), and how the library is to run it: the side
# of the U test, the band of ties, threads, pieces or streams, trials, the
# time limit and whether to show progress. `method` is the method asked
# for ("auto", "exact", "montecarlo"); `genotypes` the counts AA, AB, BB of
# a sample of two alleles, which the walk takes.
plan_run <- function(m, settings, obstacles, method = settings$method,
                     genotypes = NULL) {
  plan <- list(method = method, why = NULL, tables = NA_real_,
               side = settings$alternative, tie = "rounding",
               threads = settings$threads, pieces = FALSE, streams = 1L,
               trials = settings$trials, time_limit = settings$limit,
               progress = settings$announce, seed = NULL)
  k <- length(m)
  two_tables <- if (k == 2L) floor(min(m) / 2) + 1 else NA_real_
  if (method == "auto") {
    choice <- choose_method(m, settings, obstacles)
    plan$method <- choice$method
    plan$why <- choice$why
    plan$tables <- choice$tables
  } else {
    plan$why <- sprintf("method = \"%s\"", method)
    if (k == 2L) plan$tables <- two_tables
  }
  if (k == 2L) plan$genotypes <- genotypes
  if (plan$method == "exact" && k == 2L && two_tables > settings$max_tables) {
    plan$method <- "walk"
    plan$why <- paste0(plan$why, sprintf(paste0("; two alleles with %.3g tables, ",
                                                "more than `max_tables`, go from the ",
                                                "most probable table outwards"),
                                         two_tables))
  }
  if (plan$method == "exact" && k > 2L) {
    if (is.na(plan$tables)) plan$tables <- small_table_count(m)
    plan$pieces <- is.na(plan$tables) || plan$tables >= THREADED_TABLES
  }
  if (plan$method == "montecarlo" &&
      ceiling(plan$trials / 8) * 8 * (sum(m) / 2) >= THREADED_PAIRINGS)
    plan$streams <- library_limits()$monteCarloStreams
  plan
}

# The choice of method = "auto" for allele counts m: the exact test when
# its tables are within `max_tables` and it is predicted to take at most
# AUTO_BUDGET seconds or less time than the Monte Carlo test of `trials`
# tables; else the Monte Carlo test. The count behind the prediction stops
# once it passes what the exact test could afford. The prediction is the
# cost model's for one thread and the count is capped by its steps, so the
# choice depends on the sample and the settings alone, never on `cores` or
# on the machine. Returns the method, why (in words, with the figures) and
# the tables counted (NA when not known).
choose_method <- function(m, settings, obstacles) {
  budget <- auto_budget()
  mc_seconds <- montecarlo_seconds(settings$trials, sum(m) / 2, 1L)
  mc_words <- sprintf("the Monte Carlo test of %.3g tables takes about %s",
                      settings$trials, readable_seconds(mc_seconds))
  if (!is.null(obstacles$exact))
    return(list(method = "montecarlo", tables = NA_real_,
                why = paste0(obstacles$exact, "; ", mc_words)))
  if (length(m) == 2L) {
    tables <- floor(min(m) / 2) + 1
    return(list(method = "exact", tables = tables,
                why = sprintf("two alleles, %.3g tables", tables)))
  }
  # Without the Monte Carlo test the exact test runs up to max_tables.
  affordable <- max(budget, mc_seconds) / EXACT_TABLE_SECONDS
  ceiling <- if (!is.null(obstacles$montecarlo)) settings$max_tables else
    min(settings$max_tables, max(affordable, THREADED_TABLES))
  tables <- exact_tables(m, ceiling)
  if (is.na(tables))
    return(list(method = "exact", tables = NA_real_,
                why = "no ceiling on the tables (max_tables = Inf)"))
  if (is.finite(tables)) {
    seconds <- exact_seconds(tables, length(m), 1L)
    if (seconds <= budget || seconds <= mc_seconds || !is.null(obstacles$montecarlo))
      return(list(method = "exact", tables = tables,
                  why = sprintf("the exact test visits %.3g tables, about %s",
                                tables, readable_seconds(seconds))))
    why <- sprintf("the exact test would visit %.3g tables, about %s", tables,
                   readable_seconds(seconds))
  } else {
    why <- sprintf("the exact test would visit more than %.3g tables", ceiling)
  }
  list(method = "montecarlo", tables = NA_real_,
       why = sprintf("%s, more than the budget of %s s and %s", why, format(budget),
                     mc_words))
}

# Runs the plan of a test of allele counts m with observed values obs, with a
# histogram of statistic code `hist_stat` in `bins` bins over `bounds` when
# asked (plot() replays a plan so); a Monte Carlo plan draws from R's random
# state as it stands. Returns what exact_run and montecarlo_run return.
run_plan <- function(plan, m, obs, hist_stat = 0L, bins = 0L, bounds = c(0, 0)) {
  # A time limit of 0 seconds allows no run at all, however small the test
  # (the library would stop one only at its first check, after some
  # tables), as in every function.
  if (plan$time_limit == 0)
    return(run_result(list(status = "time limit", p = rep(NA_real_, 4L), tables = 0,
                           hist = double(max(bins, 0L)), obs = obs),
                      m, side = plan$side, tie = plan$tie))
  if (plan$method == "montecarlo")
    return(montecarlo_run(m, obs, plan$trials, plan$side, plan$tie, plan$streams,
                          plan$threads, plan$progress, hist_stat, bins, bounds,
                          plan$time_limit))
  # Two alleles go by the walk of the batch kernel, which hw_snps() runs
  # too: its P values keep 1e-14 at any sample size, where the enumeration's
  # exp() of differences of ln j! loses 1e-9 at a hundred thousand. Only a
  # histogram needs the enumeration.
  if (length(m) == 2L && bins == 0L) return(walk_run(m, obs, plan))
  exact_run(m, obs, plan$side, plan$tie, plan$threads, plan$pieces, plan$progress,
            hist_stat, bins, bounds, plan$time_limit, plan$tables)
}

# The exact test of two alleles by the batch kernel's walk from the most
# probable table outwards, as exact_run returns it, of the genotype counts
# (AA, AB, BB) that the plan carries.
walk_run <- function(m, obs, plan) {
  g <- plan$genotypes
  p <- batch_test(g[[1L]], g[[2L]], g[[3L]])$p[1L, ]
  u <- switch(plan$side, deficit = p[["het_deficit"]], excess = p[["het_excess"]],
              p[["U"]])
  r <- list(status = "complete", p = unname(c(p[["LLR"]], p[["Prob"]], u, p[["X2"]])),
            tables = floor(min(m) / 2) + 1, hist = double(0), obs = obs)
  run_result(r, m, side = plan$side, tie = "rounding")
}

# The number of tables of allele counts m (three or more alleles) when it
# lies below THREADED_TABLES, NA when it does not: such a count is quick,
# and it keeps small tests, such as those of many loci, off the threads.
# Capped by its steps, not by time: the pieces change the last bits of
# the P values, which must not depend on the machine.
small_table_count <- function(m) {
  count <- tryCatch(count_run(m, THREADED_TABLES, work = COUNT_WORK),
                    error = function(e) list(complete = FALSE))
  if (count$complete && count$tables < THREADED_TABLES) count$tables else NA_real_
}

# Seconds as a person reads them.
readable_seconds <- function(s) {
  if (s < 1) return(sprintf("%.2g s", s))
  if (s < 120) return(sprintf("%.0f s", s))
  if (s < 7200) return(sprintf("%.0f min", s / 60))
  if (s < 2 * 86400) return(sprintf("%.1f hours", s / 3600))
  sprintf("%.0f days", s / 86400)
}

# Before the exact test of a plan for allele counts m: the number of tables
# when the plan does not know it and a short count can tell it, and one
# message when the run is expected to take longer than LONG_WAIT seconds
# (or has too many tables for the count to tell). Returns the plan with the
# tables, NA when still unknown.
announce_exact <- function(plan, m) {
  if (length(m) < 3L) return(plan)
  if (is.na(plan$tables)) {
    count <- tryCatch(count_run(m, 0, min(plan$time_limit, LOOK_SECONDS)),
                      error = function(e) NULL)
    if (is.null(count)) return(plan)
    if (count$complete) plan$tables <- count$tables
  }
  how <- paste0("press Ctrl-C (Esc in the R GUI) to stop it, or set ",
                "method = \"montecarlo\", `max_tables` or `time_limit` to ",
                "shorten it (progress = FALSE turns this message off)")
  if (is.na(plan$tables)) {
    message(sprintf(paste0("the exact test visits more than %.3g tables ",
                           "(more than a count could tell in %d s) and may ",
                           "take very long; %s"), count$tables, LOOK_SECONDS, how))
    return(plan)
  }
  used <- if (plan$pieces) usable_threads(plan$threads) else 1
  seconds <- exact_seconds(plan$tables, length(m), plan$threads)
  if (seconds > LONG_WAIT)
    message(sprintf("the exact test visits %.3g tables, which takes about %s%s; %s",
                    plan$tables, readable_seconds(seconds),
                    if (used > 1) sprintf(" on %d cores", used) else "", how))
  plan
}
