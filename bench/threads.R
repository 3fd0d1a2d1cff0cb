# One large test on several threads: an exact test of 1.6e9 tables (four
# alleles, 229 individuals), the same sample's one-sided test through
# hw_test, and a Monte Carlo test of 1e6 tables (nine alleles, 8297
# individuals) on 1, 2, 4 (and with ZYGOTAB_ALL_CORES set, all) cores, as
# times and ratios to one core measured in one run; and the entries of these
# sources against those of another revision (the .C exact, Monte Carlo and
# count entries, the exact and Monte Carlo tests on threads), built alike
# and timed alternately in the same session.
# Run: Rscript bench/threads.R [revision]   (revision defaults to main)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()
base <- commandArgs(TRUE)[1]
if (is.na(base)) base <- "main"

# The machine is shared: at most four cores, unless asked for all.
all_cores <- if (nzchar(Sys.getenv("ZYGOTAB_ALL_CORES"))) parallel::detectCores() else 4L
cores <- unique(c(1L, 2L, 4L, all_cores))
obs <- c(-1, 1e-3, 0.5, 2)

curve <- function(what, run) {
  seconds <- vapply(cores, function(threads) best_time(function() run(threads), 1), 0)
  cat(sprintf("%-48s %s\n", what, paste(sprintf("%d: %7.2f s (%.2fx)", cores, seconds,
                                                seconds / seconds[1]), collapse = "  ")))
}

cat("cores: time (ratio to one core)\n")
exact_m <- c(190L, 100L, 90L, 78L)
tables <- Zygotab:::count_tables(exact_m)$tables
curve(sprintf("exact test, %.3g tables", tables), function(threads)
  Zygotab:::exact_run(exact_m, obs, threads = threads, pieces = TRUE))
single <- best_time(function() Zygotab:::exact_test(exact_m, obs), 1)
cat(sprintf("%-48s %7.2f s\n", "exact test, one piece (xtest)", single))
# The one-sided test of heterozygote deficiency through hw_test, on the
# genotypes of a sample with these allele counts.
set.seed(2)
copies <- sample(rep(c("A", "B", "C", "D"), exact_m))
n <- length(copies) / 2
g <- paste(copies[seq_len(n)], copies[n + seq_len(n)], sep = "/")
curve(sprintf("hw_test(alternative = \"deficit\"), %.3g tables", tables), function(threads)
  hw_test(g, alternative = "deficit", method = "exact", cores = threads,
          progress = FALSE))
mc_m <- c(5000L, 3500L, 2600L, 1900L, 1400L, 900L, 600L, 400L, 294L)
set.seed(1)
curve("Monte Carlo test, 8297 individuals, 1e6 tables", function(threads)
  Zygotab:::montecarlo_run(mc_m, obs, 1e6, streams = 64L, threads = threads))
single <- best_time(function() Zygotab:::montecarlo_test(mc_m, obs, 1e6), 1)
cat(sprintf("%-48s %7.2f s\n", "Monte Carlo test, R's stream (mtest)", single))

# A/B: the exact samples are those of bench/exact_enumeration.R; every
# case is timed best of nine alternating calls of each build.
root <- dirname(bench_dir)
base_src <- file.path(bench_work, "base-src")
unlink(base_src, recursive = TRUE)
dir.create(base_src)
status <- system(sprintf("git -C %s archive %s src | tar -C %s -xf -", shQuote(root),
                         shQuote(base), shQuote(base_src)))
if (status != 0) stop("could not read src/ of revision ", base)
before <- build_library("ZygotabBefore", file.path(base_src, "src"))
after <- build_library("ZygotabAfter", file.path(root, "src"))
# The entries of a build, on the same work whatever its revision: the .C
# entries, which every revision has, and the runs on threads, by request
# where the build has them and by the threaded .C entries of older ones.
xtest <- function(m, dll) {
  .C("xtest", m, length(m), obs, double(4), 0L, 0L, double(2), double(0),
     600L, count = double(1), PACKAGE = dll)$count
}
# Monte Carlo tables: at least 2e5, and enough that a small sample runs
# long enough to be timed.
mc_trials <- function(m) max(2e5, ceiling(1e9 / sum(m) / 8) * 8)
mtest <- function(m, dll) {
  set.seed(3)
  .C("mtest", m, length(m), obs, double(4), 0L, 0L, double(2), double(0),
     600L, trials = mc_trials(m), PACKAGE = dll)$trials
}
xcount <- function(m, dll) {
  .C("xcount", m, length(m), count = 0, 600L, PACKAGE = dll)$count
}
threaded_request <- function(m) {
  list(counts = m, observed = obs, side = 0L, tie = 0L, threads = 4L,
       time_limit = 600L)
}
xtest_threads <- function(m, dll) {
  if (is.loaded("exactRun", PACKAGE = dll)) {
    q <- threaded_request(m)
    q$pieces <- TRUE
    return(.Call("exactRun", q, PACKAGE = dll)$tables)
  }
  .C("xtestThreaded", m, length(m), obs, double(4), 0L, 0L, double(2), double(0),
     600L, count = double(1), 4L, 0L, PACKAGE = dll)$count
}
mtest_threads <- function(m, dll) {
  set.seed(3)
  if (is.loaded("monteCarloRun", PACKAGE = dll)) {
    q <- threaded_request(m)
    q$streams <- 64L
    q$trials <- mc_trials(m)
    return(.Call("monteCarloRun", q, PACKAGE = dll)$tables)
  }
  .C("mtestThreaded", m, length(m), obs, double(4), 0L, 0L, double(2), double(0),
     600L, trials = mc_trials(m), 4L, 0L, PACKAGE = dll)$trials
}
exact_samples <- list(c(600L, 600L, 600L), c(40L, 40L, 40L, 40L),
                      c(100L, 60L, 12L, 6L, 3L, 3L), c(20L, 14L, 10L, 8L, 5L, 3L),
                      c(60L, 40L, 10L, 4L, 2L, 2L, 1L, 1L),
                      c(8L, 7L, 6L, 5L, 4L, 3L, 2L, 1L))
mc_samples <- list(c(30L, 20L, 15L, 10L, 8L, 6L, 5L, 4L, 2L), c(600L, 400L, 200L),
                   mc_m)
count_samples <- list(c(60L, 50L, 40L, 30L, 20L, 10L), c(12L, 11L, 10L, 9L, 8L, 7L, 6L, 5L))
threaded_samples <- list(c(100L, 80L, 60L, 40L), c(20L, 14L, 10L, 8L, 5L, 3L, 2L))
cases <- c(lapply(exact_samples, function(m) list("xtest", xtest, m)),
           lapply(mc_samples, function(m) list("mtest", mtest, m)),
           lapply(count_samples, function(m) list("xcount", xcount, m)),
           lapply(threaded_samples, function(m) list("exact, 4 threads", xtest_threads, m)),
           lapply(mc_samples[2:3], function(m) list("MC, 4 threads", mtest_threads, m)))
cat(sprintf("\n%s against these sources, best of nine alternating calls:\n", base))
cat(sprintf("%-18s %-28s %10s %9s %9s %7s\n", "entry", "counts", "tables", "before s",
            "after s", "change"))
for (case in cases) {
  run <- case[[2]]
  m <- case[[3]]
  t_before <- t_after <- Inf
  for (r in 1:9) {
    t_before <- min(t_before, best_time(function() run(m, before), 1))
    t_after <- min(t_after, best_time(function() run(m, after), 1))
  }
  counts <- paste(m, collapse = ",")
  if (nchar(counts) > 28) counts <- paste0(substr(counts, 1, 25), "...")
  cat(sprintf("%-18s %-28s %10.4g %9.3f %9.3f %+6.1f%%\n", case[[1]], counts,
              abs(run(m, after)), t_before, t_after, 100 * (t_after - t_before) / t_before))
}
