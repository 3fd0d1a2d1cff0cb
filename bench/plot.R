# plot() of a test result: seconds per plot and runs of the library per
# plot, for exact and Monte Carlo results of a few samples.
# Run: Rscript bench/plot.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()

# Genotypes of n individuals with allele frequencies `freq`, paired at random.
genotypes <- function(n, freq) {
  a <- sample(seq_along(freq), 2 * n, replace = TRUE, prob = freq)
  paste(a[seq_len(n)], a[n + seq_len(n)], sep = "/")
}

runs <- 0
counting <- function(name) {
  f <- get(name, envir = asNamespace("Zygotab"))
  function(...) {
    runs <<- runs + 1
    f(...)
  }
}
for (name in c("exact_test", "montecarlo_test"))
  assignInNamespace(name, counting(name), "Zygotab")

set.seed(11)
samples <- list(
  "exact, 3 alleles, n 60" = hw_test(genotypes(60, c(5, 3, 2)), method = "exact"),
  "exact, 5 alleles, n 25" = hw_test(genotypes(25, c(5, 4, 3, 2, 1)), method = "exact"),
  "exact, 2 alleles, n 5000" = hw_test(genotypes(5000, c(7, 3)), method = "exact"),
  "exact, 6 alleles, n 40" = hw_test(genotypes(40, 6:1), method = "exact"),
  "Monte Carlo, 6 alleles, n 200" = hw_test(genotypes(200, 6:1),
                                            method = "montecarlo", trials = 1e5))
pdf(NULL)
cat(sprintf("%-32s %-5s %9s %6s\n", "result", "stat", "seconds", "runs"))
for (label in names(samples)) {
  for (stat in c("LLR", "Prob", "U", "X2")) {
    runs <- 0
    t <- best_time(function() plot(samples[[label]], statistic = stat), 1)
    cat(sprintf("%-32s %-5s %9.4f %6d\n", label, stat, t, runs))
  }
}
invisible(dev.off())

# plot() of many variants: seconds of the Q-Q and the ternary plot of 1e5
# and 1e6 biallelic variants (hw_snps() of genotype counts, 500 individuals
# each) drawn into a png file, each plot alone and both side by side, best
# of two calls, each in a fresh R; with ZYGOTAB_BENCH_BEFORE, the same in
# the checkout it names and the ratio of the two.
# Target: 1e6 variants draw within 2 s.
before <- install_before()
lib <- file.path(bench_work, "lib")

# Seconds of plot(r, which = which) of m variants, in a fresh R that loads
# the package from library `lib`.
plot_seconds <- function(lib, m, which) {
  call <- sprintf(paste0(
    "library(Zygotab, lib.loc = %s); set.seed(1); q <- runif(%d, 0.05, 0.5); ",
    "AA <- rbinom(%d, 500, (1 - q)^2); AB <- rbinom(%d, 500 - AA, 2 * q / (1 + q)); ",
    "r <- hw_snps(cbind(AA = AA, AB = AB, BB = 500 - AA - AB)); ",
    "png(tempfile(fileext = '.png'), 1200, 600); ",
    "cat(system.time(plot(r, which = %s))[['elapsed']]); invisible(dev.off())"),
    deparse(lib), m, m, m, deparse(which))
  min(replicate(2, as.numeric(system2(file.path(R.home("bin"), "Rscript"),
                                      c("-e", shQuote(call)), stdout = TRUE))))
}

cat(sprintf("\n%-10s %-12s %9s%s\n", "variants", "plot", "seconds",
            if (nzchar(before)) sprintf(" %9s %7s", "before", "ratio") else ""))
for (m in c(1e5, 1e6)) {
  for (which in list("qq", "ternary", c("qq", "ternary"))) {
    now <- plot_seconds(lib, m, which)
    line <- sprintf("%-10.0e %-12s %9.3f", m, paste(which, collapse = "+"), now)
    if (nzchar(before)) {
      then <- plot_seconds(before, m, which)
      line <- sprintf("%s %9.3f %7.2f", line, then, then / now)
    }
    cat(line, "\n")
  }
}
