# The two-allele kernels, speed and precision: the batch test behind
# hw_snps() on panels of 1000, 100,000 and 1,000,000 individuals, and the
# X-chromosome test, each timed on one thread; the relative error of the
# batch test's P values at a million individuals against relative sums of
# logarithms of ratios in R's extended precision. With a second installed
# library named by ZYGOTAB_BASELINE (an older build, say), the timings of
# both alternate in one run, each in an R of its own, and their ratios are
# printed pair by pair.
# Run: Rscript bench/snp_kernels.R  (ZYGOTAB_BASELINE=/path/to/lib to compare)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))

# The panels, drawn once and saved, so that every timing run reads the same.
panels <- file.path(bench_work, "snp_panels.rds")
if (!file.exists(panels)) {
  set.seed(2)
  draw <- function(variants, n) {
    p <- stats::runif(variants, 0.02, 0.5)
    t(vapply(p, function(q) as.vector(stats::rmultinom(1, n, c(q^2, 2 * q * (1 - q), (1 - q)^2))),
             numeric(3)))
  }
  x <- local({
    v <- 20000
    p <- stats::runif(v, 0.05, 0.5)
    males <- stats::rbinom(v, 1000, p)
    cbind(A = males, B = 1000 - males,
          t(vapply(p, function(q) as.vector(stats::rmultinom(1, 1000, c(q^2, 2 * q * (1 - q), (1 - q)^2))),
                   numeric(3))))
  })
  saveRDS(list(small = draw(100000, 1000), medium = draw(20000, 1e5),
               large = draw(2000, 1e6), x = x), panels)
}

# The timing run, in an R of its own with the library at `lib`: seconds of
# the best of five calls on each panel, one thread.
timing_code <- sprintf('
  library(Zygotab, lib.loc = commandArgs(TRUE)[1])
  d <- readRDS(%s)
  best <- function(f) min(replicate(5, system.time(f())[["elapsed"]]))
  t <- c(small = best(function() Zygotab:::batch_test(d$small[, 1], d$small[, 2], d$small[, 3])),
         medium = best(function() Zygotab:::batch_test(d$medium[, 1], d$medium[, 2], d$medium[, 3])),
         large = best(function() Zygotab:::batch_test(d$large[, 1], d$large[, 2], d$large[, 3])),
         x = best(function() Zygotab:::x_exact_test(d$x[, 1], d$x[, 2], d$x[, 3], d$x[, 4], d$x[, 5])))
  cat(t, "\\n")', deparse(panels))
timing_script <- file.path(bench_work, "snp_timing.R")
writeLines(timing_code, timing_script)
time_with <- function(lib) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(timing_script),
                                                          shQuote(lib)), stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}

install_package()
this <- file.path(bench_work, "lib")
baseline <- Sys.getenv("ZYGOTAB_BASELINE")
labels <- c("100,000 variants x 1000 individuals", "20,000 variants x 100,000",
            "2,000 variants x 1,000,000", "20,000 X variants, 1000 males + 1000 females")
cat("\n== seconds, one thread (best of 5 a run)\n")
runs <- if (nzchar(baseline)) 7 else 1
now <- before <- NULL
for (i in seq_len(runs)) {
  now <- rbind(now, time_with(this))
  if (nzchar(baseline)) before <- rbind(before, time_with(baseline))
}
for (j in seq_along(labels)) {
  if (nzchar(baseline)) {
    cat(sprintf("%-46s this %7.3f s, baseline %7.3f s, ratio median %5.3f (pairs %s)\n",
                labels[j], stats::median(now[, j]), stats::median(before[, j]),
                stats::median(now[, j] / before[, j]),
                paste(sprintf("%.3f", now[, j] / before[, j]), collapse = " ")))
  } else {
    cat(sprintf("%-46s %7.3f s\n", labels[j], now[1, j]))
  }
}

cat("\n== relative error at a million individuals\n")
# The tests' reference: relative sums of the logarithms of the ratios of
# neighbouring tables in R's extended precision.
source(file.path(dirname(bench_dir), "tests", "testthat", "helper-two-allele.R"))
reference <- function(g) ratio_reference(g)[["Prob"]]
d <- readRDS(panels)
g <- rbind(c(999999, 0, 1), d$large[1:200, ])
p <- Zygotab:::batch_test(g[, 1], g[, 2], g[, 3])$p[, "Prob"]
ref <- apply(g, 1, reference)
rel <- abs(p - ref) / ref
cat(sprintf("counts 999999/0/1: P %.17g, 1/1999999 = %.17g, relative error %.2g\n",
            p[1], 1 / 1999999, abs(p[1] * 1999999 - 1)))
cat(sprintf("200 variants of the panel: relative error of P(Prob) median %.2g, max %.2g\n",
            stats::median(rel[-1]), max(rel[-1])))
if (nzchar(baseline)) {
  old <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(sprintf(
    "library(Zygotab, lib.loc = %s); g <- readRDS(%s)$large[1:200, ]; cat(sprintf('%%.17g', Zygotab:::batch_test(999999, 0, 1)$p[, 'Prob']), sprintf('%%.17g', Zygotab:::batch_test(g[, 1], g[, 2], g[, 3])$p[, 'Prob']))",
    deparse(baseline), deparse(panels)))), stdout = TRUE)
  q <- as.numeric(strsplit(trimws(old[length(old)]), " +")[[1]])
  r <- abs(q[-1] - ref[-1]) / ref[-1]
  cat(sprintf("baseline: 999999/0/1 relative error %.2g; the 200 variants median %.2g, max %.2g\n",
              abs(q[1] * 1999999 - 1), stats::median(r), max(r)))
}
