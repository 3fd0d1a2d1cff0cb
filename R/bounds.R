# The upper confidence bound given with every Monte Carlo P value. A share
# of drawn tables estimates P, and its standard error sqrt(p (1 - p) / N)
# says nothing where no table was as extreme (p = 0); the Clopper-Pearson
# bound holds there too: whatever the true P, the bound lies at or above it
# in at least mc_bound_level() of all runs.

# One-sided confidence level of the bound, the library's.
mc_bound_level <- function() plan_limits()$boundLevel

# Clopper-Pearson upper bound of P from the share p of `tables` drawn tables
# that were as extreme as the sample (recycled along p), as the library
# computes it for every route; NA where p is.
mc_upper_bound <- function(p, tables) {
  if (!length(p)) return(double(0))
  monte_carlo_bounds(as.double(p), rep_len(as.double(tables), length(p)))
}

# The bound as text, as print() shows a Monte Carlo P value of 0.
bound_text <- function(bound, digits) {
  paste("<", vapply(bound, format, "", digits = max(2L, digits)))
}
