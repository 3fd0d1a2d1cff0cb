# Inputs for the R interface, built from a genotype table.

# Every single-locus input form of genotype table `tab` (k by k, counts on
# and below the diagonal), with allele i named `alleles[i]`. The individuals
# are listed in a shuffled order, so that no form hands the alleles over in
# their count order.
input_forms <- function(tab, alleles) {
  k <- nrow(tab)
  cells <- which(lower.tri(tab, diag = TRUE) & tab > 0, arr.ind = TRUE)
  reps <- tab[cells]
  first <- rep(alleles[cells[, 1]], reps)
  second <- rep(alleles[cells[, 2]], reps)
  # Either allele may be written first.
  swap <- seq_along(first) %% 2 == 0
  pairs <- cbind(ifelse(swap, second, first), ifelse(swap, first, second))
  pairs <- pairs[sample.int(nrow(pairs)), , drop = FALSE]
  lower <- tab
  dimnames(lower) <- list(alleles, alleles)
  # The count matrix lists the alleles in name order, not count order.
  ord <- order(alleles)
  lower_sorted <- lower[ord, ord]
  lower_sorted[lower.tri(lower_sorted)] <- lower_sorted[lower.tri(lower_sorted)] +
    t(lower_sorted)[lower.tri(lower_sorted)]
  lower_sorted[upper.tri(lower_sorted)] <- 0
  upper <- t(lower)
  sym <- lower + t(lower) - diag(diag(lower), k)
  list(text = paste(pairs[, 1], pairs[, 2], sep = "/"),
       factor = factor(paste(pairs[, 1], pairs[, 2], sep = "/")),
       pairs_matrix = pairs,
       pairs_frame = data.frame(a = pairs[, 1], b = pairs[, 2]),
       lower = lower,
       lower_reordered = lower_sorted,
       upper = upper,
       symmetric = sym,
       table = as.table(lower))
}
