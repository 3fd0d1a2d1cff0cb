# Long runs: what `cores` gives a run, the plan of a test (which algorithm,
# on which threads, and why), how long an exact test is expected to take,
# and the one message that says so before a long wait. A result keeps its
# plan, so that plot() can make the same run again with a histogram.

# A run expected to take longer than this many seconds is announced.
LONG_WAIT <- 10
# Seconds that the count behind an announcement may take.
LOOK_SECONDS <- 1L
# Seconds that method = "auto" lets the exact test of one sample take, when
# the Monte Carlo test would be quicker: the library's budget (see
# plan_limits), unless the option Zygotab.auto_seconds sets another.
auto_budget <- function() {
  budget <- getOption("Zygotab.auto_seconds", plan_limits()$autoBudget)
  if (!(is_number(budget) && budget > 0))
    stop("option Zygotab.auto_seconds must be a number of seconds above 0, got ",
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
# `k` alleles on `threads` threads, by the library's cost model, as a long
# wait is announced.
exact_seconds <- function(tables, k, threads) {
  limits <- plan_limits()
  used <- if (k > 2L && tables >= limits$threadedTables) usable_threads(threads) else 1
  tables * limits$exactTableSeconds / used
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
  # The budget is read only where "auto" spends it.
  budget <- if (method == "auto") auto_budget() else plan_limits()$autoBudget
  chosen <- plan_of(m, method, list(trials = settings$trials,
                                    max_tables = settings$max_tables, budget = budget),
                    obstacles)
  plan <- list(method = chosen$method, why = chosen$why, tables = chosen$tables,
               side = settings$alternative, tie = "rounding",
               threads = settings$threads, pieces = chosen$pieces,
               streams = chosen$streams, trials = settings$trials,
               time_limit = settings$limit, progress = settings$announce, seed = NULL)
  if (length(m) == 2L) plan$genotypes <- genotypes
  plan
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
