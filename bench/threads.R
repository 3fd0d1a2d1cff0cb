# One large test on several threads: an exact test of 1.6e9 tables (four
# alleles, 229 individuals), the same sample's one-sided test through
# hw_test, and a Monte Carlo test of 1e6 tables (nine alleles, 8297
# individuals) on 1, 2, 4 (and with ZYGOTAB_ALL_CORES set, all) cores, as times and ratios
# to one core measured in one run; and the single-threaded exact test of
# these sources against that of another revision, built alike and timed
# alternately in the same session.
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

# The single-threaded exact test, A/B: the samples of
# bench/exact_enumeration.R, best of nine alternating calls of each build.
root <- dirname(bench_dir)
base_src <- file.path(bench_work, "base-src")
unlink(base_src, recursive = TRUE)
dir.create(base_src)
status <- system(sprintf("git -C %s archive %s src | tar -C %s -xf -", shQuote(root),
                         shQuote(base), shQuote(base_src)))
if (status != 0) stop("could not read src/ of revision ", base)
before <- build_library("ZygotabBefore", file.path(base_src, "src"))
after <- build_library("ZygotabAfter", file.path(root, "src"))
xtest <- function(m, dll) {
  .C("xtest", m, length(m), obs, double(4), 0L, 0L, double(2), double(0),
     600L, count = double(1), PACKAGE = dll)$count
}
samples <- list(c(600L, 600L, 600L), c(40L, 40L, 40L, 40L),
                c(100L, 60L, 12L, 6L, 3L, 3L), c(20L, 14L, 10L, 8L, 5L, 3L),
                c(60L, 40L, 10L, 4L, 2L, 2L, 1L, 1L),
                c(8L, 7L, 6L, 5L, 4L, 3L, 2L, 1L))
cat(sprintf("\nsingle thread, %s against these sources:\n", base))
cat(sprintf("%-24s %10s %9s %9s %7s\n", "counts", "tables", "before s", "after s",
            "change"))
for (m in samples) {
  t_before <- t_after <- Inf
  for (r in 1:9) {
    t_before <- min(t_before, best_time(function() xtest(m, before), 1))
    t_after <- min(t_after, best_time(function() xtest(m, after), 1))
  }
  cat(sprintf("%-24s %10.4g %9.3f %9.3f %+6.1f%%\n", paste(m, collapse = ","),
              xtest(m, after), t_before, t_after, 100 * (t_after - t_before) / t_before))
}
