# Monte Carlo test: tables per second for n = 100, 1000, 10000 individuals
# and k = 2, 5, 10, 20 alleles, and how the cost per table grows with n and
# k; the set-up of a call is timed apart. Run: Rscript bench/montecarlo.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()
source(file.path(dirname(bench_dir), "tests", "testthat", "helper-reference.R"))

# Allele counts falling off as 1/i, every allele present, largest first.
allele_counts <- function(k, n) {
  w <- 1 / seq_len(k)
  m <- 1 + floor((2 * n - k) * w / sum(w))
  m[1] <- m[1] + 2 * n - sum(m)
  as.integer(m)
}

# Observed statistics of one random pairing of the copies, so that the
# thresholds are those of a typical sample.
observed_stats <- function(m) {
  k <- length(m)
  n <- sum(m) / 2
  copies <- sample(rep(seq_len(k), m))
  a <- matrix(0, k, k)
  for (r in seq_len(n)) {
    i <- max(copies[r], copies[r + n])
    j <- min(copies[r], copies[r + n])
    a[i, j] <- a[i, j] + 1
  }
  unname(ref_stats(a, m))
}

run_mtest <- function(m, obs, trials)
  Zygotab:::montecarlo_test(m, obs, trials, time_limit = 600L)

set.seed(1)
ns <- c(100, 1000, 10000)
ks <- c(2, 5, 10, 20)
runs <- list()
for (n in ns) for (k in ks) {
  m <- allele_counts(k, n)
  obs <- observed_stats(m)
  # Size each run to about 50 ms of drawing from trial runs of at least 20 ms.
  probe <- 8000
  repeat {
    t_probe <- best_time(function() run_mtest(m, obs, probe), 1)
    if (t_probe >= 0.02) break
    probe <- 4 * probe
  }
  trials <- 8 * round(probe * 0.05 / t_probe / 8)
  runs[[length(runs) + 1]] <- list(n = n, k = k, m = m, obs = obs, trials = trials,
                                   secs = Inf, setup = Inf)
}
# Many short rounds over all runs, best time of each kept: a stretch of a
# busy machine then slows a few rounds of every run rather than every round
# of one. A call that asks for no tables times the set-up alone (seeding and
# the 80 S draws of the lane shuffle), which the cost per table leaves out.
for (round in 1:30) for (r in seq_along(runs)) {
  x <- runs[[r]]
  runs[[r]]$secs <- min(x$secs, best_time(function() run_mtest(x$m, x$obs, x$trials), 1))
  calls <- max(1, round(2e4 / x$n))
  runs[[r]]$setup <- min(x$setup, best_time(function()
    for (i in seq_len(calls)) run_mtest(x$m, x$obs, 0), 1) / calls)
}

cost <- matrix(NA, length(ns), length(ks), dimnames = list(n = ns, k = ks))
cat(sprintf("%6s %3s %9s %9s %10s %13s %11s %13s\n", "n", "k", "tables", "seconds",
            "set-up ms", "tables/s", "ns/table", "ns/individual"))
for (x in runs) {
  per_table <- (x$secs - x$setup) / x$trials
  cost[as.character(x$n), as.character(x$k)] <- per_table
  cat(sprintf("%6d %3d %9d %9.4f %10.2f %13.3e %11.1f %13.3f\n", x$n, x$k,
              x$trials, x$secs, 1e3 * x$setup, 1 / per_table, 1e9 * per_table,
              1e9 * per_table / x$n))
}

cat("\nCost per table relative to n = 100 (n grows 10x, 100x):\n")
print(round(sweep(cost, 2, cost[1, ], "/"), 2))
cat("\nCost per table relative to k = 2:\n")
print(round(sweep(cost, 1, cost[, 1], "/"), 2))
