# Two estimates of Fis for one sample, as population geneticists report
# them beside the test: Weir & Cockerham's (1984) analysis-of-variance
# estimate and Robertson & Hill's (1984) estimate, which has the smaller
# variance when Fis is near 0.

# Fis of genotype table `tab` (counts on and below the diagonal) with allele
# counts m, as c(Fis_WC, Fis_RH); NA for a sample with a single possible
# table, which carries no information on the genotype proportions.
fis_estimates <- function(tab, m) {
  if (single_table(m)) return(c(Fis_WC = NA_real_, Fis_RH = NA_real_))
  m <- as.double(m)
  S <- sum(m)
  n <- S / 2
  k <- length(m)
  homozygotes <- tab[seq.int(1L, by = k + 1L, length.out = k)]
  h <- sum(homozygotes)
  # Weir & Cockerham's estimate for one sample is (Q1 - Q2) / (1 - Q2), with
  # Q1 the share of identical pairs of genes within individuals (the
  # homozygotes) and Q2 the share among the pairs from different
  # individuals.
  q1 <- h / n
  q2 <- (sum(m * m) - S - 2 * h) / (S * (S - 2))
  # Robertson & Hill's estimate is linear in the score U:
  # (2n - 1) (U - E[U]) / (2n (n - 1) (k - 1)), where E[U] = -n (k - 1) / (2n - 1)
  # is the mean of U under Hardy-Weinberg proportions given the allele counts.
  u <- S * sum(homozygotes / m) - n
  c(Fis_WC = (q1 - q2) / (1 - q2),
    Fis_RH = ((S - 1) * u + n * (k - 1)) / (2 * n * (n - 1) * (k - 1)))
}

# Whether allele counts m allow only one genotype table: one allele, or two
# of which the rarer has a single copy.
single_table <- function(m) {
  length(m) < 2L || (length(m) == 2L && min(m) == 1)
}

# Why allele counts m (with one possible table) tell nothing: the only
# table is as extreme as itself, so every P value is 1.
single_table_note <- function(m) {
  if (length(m) == 1L)
    sprintf("only one allele (\"%s\") occurs: %s", names(m), ONE_TABLE)
  else sprintf("allele \"%s\" has a single copy: %s", names(m)[which.min(m)],
               ONE_TABLE)
}

# What every note of a sample with a single possible table says.
ONE_TABLE <- "one possible table, no information"
