# The two-allele reference shared by the kernel tests and bench/snp_kernels.R.

# P values of Prob, mid-P and the one-sided ones of genotype counts g from
# the logarithms of the ratios of neighbouring tables, independent of the
# library's code and more precise: the error of a probability grows with
# its logarithm (some 1e-15 for P values of 1e-8), not with the steps.
ratio_reference <- function(g) {
  a <- 2 * g[1] + g[2]
  b <- 2 * g[3] + g[2]
  m2 <- min(a, b)
  m1 <- max(a, b)
  a22 <- 0:(m2 %/% 2)
  a11 <- (m1 - m2) / 2 + a22
  a21 <- m2 - 2 * a22
  # ln p(a22) - ln p(0) by R's extended-precision cumsum of ln ratios,
  # each ratio p(a22 + 1) / p(a22) = num / den of whole numbers near 1 taken
  # as log1p((num - den) / den), so that it rounds by a unit in the last
  # place of its (small) logarithm, not of 1.
  num <- a21 * (a21 - 1)
  den <- 4 * (a11 + 1) * (a22 + 1)
  stopifnot(all(c(num, den) < 2^53))
  ln_up <- ifelse(abs(num - den) < den / 2, log1p((num - den) / den),
                  log(num / den))[-length(a22)]
  # Summed outwards from the mode, so that the logarithms stay small and
  # keep their digits when rounded to doubles.
  mode <- sum(ln_up > 0) + 1
  ln_rel <- numeric(length(a22))
  if (mode < length(a22)) ln_rel[(mode + 1):length(a22)] <- cumsum(ln_up[mode:length(ln_up)])
  if (mode > 1) ln_rel[(mode - 1):1] <- -cumsum(ln_up[(mode - 1):1])
  seen <- (if (a >= b) g[3] else g[1]) + 1
  top <- max(ln_rel)
  lo <- ln_rel[seen]
  total <- sum(exp(ln_rel - top))
  share <- function(keep) exp(lo - top) * sum(exp(ln_rel[keep] - lo)) / total
  tie <- abs(ln_rel - lo) <= 1e-12
  prob <- share(ln_rel <= lo + 1e-12)
  c(Prob = prob, midp = prob - share(tie) / 2, het_excess = share(a22 + 1 <= seen),
    het_deficit = share(a22 + 1 >= seen))
}
