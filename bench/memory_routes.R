# hw_snps() by each route in memory, this tree against another checkout
# (ZYGOTAB_BENCH_BEFORE) in one run: genotype counts of 100,000 variants x
# 1000 samples (allele frequency 1/2, whose counts repeat, and spread
# frequencies, whose counts rarely do), counts of 2000 X-chromosomal variants, a
# dosage matrix of 1000 x 20,000, a matrix of 20,000 x 500 VCF calls and
# the pinfsc50 vcfR object, on one and on several threads. Each route is
# timed in fresh R processes, the two trees in turn, `rounds` times; the
# median of each side's best times is reported, and their ratio. Without
# ZYGOTAB_BENCH_BEFORE, this tree alone.
# Run: ZYGOTAB_BENCH_BEFORE=<checkout> Rscript bench/memory_routes.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
install_package(attach = FALSE)
before_lib <- install_before()
threads <- min(8L, parallel::detectCores())
rounds <- as.integer(Sys.getenv("ZYGOTAB_BENCH_ROUNDS", "3"))

# The inputs, made once and read by every process.
set.seed(1)
inputs <- file.path(bench_work, "memory-inputs.rds")
spread <- stats::runif(1e5, 0.02, 0.5)
draw <- function(q) t(vapply(q, function(p) tabulate(stats::rbinom(1000, 2, p) + 1, 3), numeric(3)))
counts_half <- draw(rep(0.5, 1e5))
counts_spread <- draw(spread)
colnames(counts_half) <- colnames(counts_spread) <- c("AA", "AB", "BB")
# The X test takes far longer a variant: 2000 of them.
x_counts <- data.frame(A = stats::rbinom(2000, 500, spread[1:2000]), B = 0,
                       round(counts_spread[1:2000, ] / 2))
x_counts$B <- 500 - x_counts$A
freq <- stats::runif(20000, 0.02, 0.5)
dosage <- matrix(stats::rbinom(1000 * 20000, 2, rep(freq, each = 1000)), 1000)
storage.mode(dosage) <- "double"
dosage[sample(length(dosage), 20000)] <- NA
calls <- matrix(sample(c("0/0", "0/1", "1/1", "./.", "0|1"), 20000 * 500, TRUE,
                       c(0.5, 0.3, 0.15, 0.03, 0.02)), 20000)
has_vcfr <- requireNamespace("vcfR", quietly = TRUE) && requireNamespace("pinfsc50", quietly = TRUE)
vcfr <- if (has_vcfr)
  vcfR::read.vcfR(system.file("extdata", "pinf_sc50.vcf.gz", package = "pinfsc50"), verbose = FALSE)
saveRDS(list(counts_half = counts_half, counts_spread = counts_spread, x_counts = x_counts,
             dosage = dosage, calls = calls, vcfr = vcfr), inputs)
routes <- c("counts_half", "counts_spread", "x_counts", "dosage", "calls", if (has_vcfr) "vcfr")

# The best of `reps` times of hw_snps() on each route and thread count, in
# a fresh R with the package of `lib`.
times_of <- function(lib) {
  script <- file.path(bench_work, "memory-run.R")
  out <- file.path(bench_work, "memory-times.rds")
  writeLines(c(
    sprintf("library(Zygotab, lib.loc = %s)", deparse(lib)),
    sprintf("x <- readRDS(%s)", deparse(inputs)),
    "each <- function(f, reps = 5) { f(); min(replicate(reps, system.time(f())[['elapsed']])) }",
    sprintf("routes <- %s", paste(deparse(routes), collapse = "")),
    sprintf("r <- unlist(lapply(routes, function(n) c(each(function() hw_snps(x[[n]])), each(function() hw_snps(x[[n]], cores = %d)))))", threads),
    sprintf("saveRDS(r, %s)", deparse(out))), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("the run of ", lib, " failed")
  readRDS(out)
}

libs <- c(now = file.path(bench_work, "lib"), if (nzchar(before_lib)) c(before = before_lib))
runs <- lapply(libs, function(lib) NULL)
for (round in seq_len(rounds))
  for (side in names(libs)) runs[[side]] <- cbind(runs[[side]], times_of(libs[[side]]))
medians <- lapply(runs, function(m) apply(m, 1L, stats::median))
cat(sprintf("%d rounds, median of the best of 5 (s); %d threads\n", rounds, threads))
cat(sprintf("%-14s %8s %9s %8s %9s %7s %7s\n", "route", "now 1", "before 1", sprintf("now %d", threads),
            sprintf("before %d", threads), "ratio 1", sprintf("ratio %d", threads)))
for (i in seq_along(routes)) {
  now <- medians$now[2 * i - c(1, 0)]
  before <- if (!is.null(medians$before)) medians$before[2 * i - c(1, 0)] else c(NA, NA)
  cat(sprintf("%-14s %8.4f %9.4f %8.4f %9.4f %7.2f %7.2f\n", routes[i], now[1], before[1],
              now[2], before[2], now[1] / before[1], now[2] / before[2]))
}
