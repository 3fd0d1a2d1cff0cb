# Many loci from text: hw_test on a data frame of 1000 biallelic loci x 1000
# individuals against lapply(df, table), the reading of as many loci of six
# alleles against the same, and cores = 1 against cores = 4 (and a cluster
# of 4 worker processes) on 22,000 biallelic loci of 18 individuals, the
# shape of a small VCF. Run: Rscript bench/loci.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()

# A data frame of `loci` text loci of n individuals drawn in Hardy-Weinberg
# proportions from `alleles` alleles, with about one genotype in a hundred
# missing ("./.") and phased and unphased calls mixed.
text_loci <- function(loci, n, alleles) {
  cols <- lapply(seq_len(loci), function(j) {
    p <- stats::rgamma(alleles, 1)
    a <- sample.int(alleles, 2 * n, replace = TRUE, prob = p) - 1L
    g <- paste0(a[seq_len(n)], ifelse(stats::runif(n) < 0.5, "/", "|"),
                a[n + seq_len(n)])
    g[stats::runif(n) < 0.01] <- "./."
    g
  })
  stats::setNames(as.data.frame(cols), sprintf("locus%05d", seq_len(loci)))
}

set.seed(1)
snps <- text_loci(1000, 1000, 2)
tabled <- best_time(function() lapply(snps, table))
tested <- best_time(function() hw_test(snps, progress = FALSE))
cat(sprintf("1000 biallelic loci x 1000 individuals: hw_test %.3f s, lapply(df, table) %.3f s, ratio %.1f\n",
            tested, tabled, tested / tabled))

multi <- text_loci(1000, 1000, 6)
tabled <- best_time(function() lapply(multi, table))
read <- best_time(function() Zygotab:::read_loci(multi, c("/", "|"), ".", names(multi)))
cat(sprintf("1000 loci of 6 alleles x 1000 individuals, reading only: %.3f s, lapply(df, table) %.3f s, ratio %.1f\n",
            read, tabled, read / tabled))

vcf_like <- text_loci(22000, 18, 2)
one <- best_time(function() hw_test(vcf_like, cores = 1, progress = FALSE), 2)
four <- best_time(function() hw_test(vcf_like, cores = 4, progress = FALSE), 2)
.libPaths(c(file.path(bench_work, "lib"), .libPaths()))
cluster <- parallel::makeCluster(4L)
invisible(Zygotab:::share_library_paths(cluster))
in_cluster <- best_time(function() hw_test(vcf_like, cores = cluster, progress = FALSE), 2)
parallel::stopCluster(cluster)
cat(sprintf("22,000 biallelic loci x 18 individuals: cores = 1 %.2f s, cores = 4 %.2f s (%.1fx faster), cluster of 4 %.2f s (%.1fx faster)\n",
            one, four, one / four, in_cluster, one / in_cluster))
