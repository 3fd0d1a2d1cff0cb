# hw_test of two alleles: the relative error of its P value of Prob, and of
# the enumeration it ran before (exp() of differences of ln j!, which
# plot()'s histograms still use), against a reference in plain R that sums
# the probabilities of the tables relative to the most probable one from the
# ratios of neighbours (log1p of exact differences of whole numbers), with
# hw_snps() on the same counts; and the seconds of one call of each, in one
# run.
# Run: Rscript bench/two_allele_precision.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()

# The plain R reference of the tests.
source(file.path(dirname(bench_dir), "tests", "testthat", "helper-two-allele.R"))
ratio_p <- function(AA, AB, BB) ratio_reference(c(AA, AB, BB))[["Prob"]]

cases <- list(c(90000, 9500, 500), c(30000, 45000, 25000), c(81050, 17900, 1050),
              c(990124, 9752, 124), c(249000, 500000, 251000), c(810150, 179700, 10150))
cat(sprintf("%-22s %8s %12s %10s %10s %10s %10s %10s\n", "AA, AB, BB", "n", "reference",
            "hw_test", "enumerate", "hw_snps", "hw_test s", "enum s"))
for (g in cases) {
  tab <- matrix(c(g[1], g[2], 0, g[3]), 2, dimnames = list(c("a", "b"), c("a", "b")))
  ref <- ratio_p(g[1], g[2], g[3])
  r <- hw_test(tab)
  m <- r$allele_counts
  enum <- Zygotab:::exact_run(m, r$observed)$p[2]
  snp <- hw_snps(data.frame(AA = g[1], AB = g[2], BB = g[3]))$p_Prob
  rel <- function(p) abs(p / ref - 1)
  t_test <- best_time(function() hw_test(tab), 5)
  t_enum <- best_time(function() Zygotab:::exact_run(m, r$observed), 5)
  cat(sprintf("%-22s %8.0f %12.6g %10.2g %10.2g %10.2g %10.4f %10.4f\n", toString(g), sum(g),
              ref, rel(r$p_values[["Prob"]]), rel(enum), rel(snp), t_test, t_enum))
}
