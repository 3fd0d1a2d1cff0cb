# The upper confidence bound given with every Monte Carlo P value. A share
# of drawn tables estimates P, and its standard error sqrt(p (1 - p) / N)
# says nothing where no table was as extreme (p = 0); the Clopper-Pearson
# bound holds there too: whatever the true P, the bound lies at or above it
# in at least MC_BOUND_LEVEL of all runs.

# One-sided confidence level of the bound.
MC_BOUND_LEVEL <- 0.95

# Clopper-Pearson upper bound of P from the share p of `tables` drawn tables
# that were as extreme as the sample (recycled along p); NA where p is.
mc_upper_bound <- function(p, tables) {
  tables <- rep_len(as.double(tables), length(p))
  k <- round(p * tables)
  known <- !is.na(p) & !is.na(tables) & tables >= 1
  out <- rep(NA_real_, length(p))
  below <- known & k < tables
  out[below] <- stats::qbeta(MC_BOUND_LEVEL, k[below] + 1, tables[below] - k[below])
  out[known & !below] <- 1
  out
}

# The bound as text, as print() shows a Monte Carlo P value of 0.
bound_text <- function(bound, digits) {
  paste("<", vapply(bound, format, "", digits = max(2L, digits)))
}
