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
