# R's random state, or NULL before the stream has been used.
rng_state <- function() {
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
    get(".Random.seed", envir = globalenv()) else NULL
}

# Checks that Monte Carlo proportions from `trials` tables lie within five
# binomial standard errors of the exact probabilities. One table of slack
# keeps a single hit on a very rare outcome from failing the check.
expect_within_5se <- function(mc, exact, trials, label) {
  se <- sqrt(pmax(exact * (1 - exact), 0) / trials)
  bad <- abs(mc - exact) > 5 * se + 1 / trials
  expect(!any(bad), sprintf(
    "%s: Monte Carlo %s against exact %s (5 SE %s)", label,
    paste(signif(mc[bad], 6), collapse = " "),
    paste(signif(exact[bad], 6), collapse = " "),
    paste(signif(5 * se[bad], 3), collapse = " ")))
}

# A sample given by the cells of its genotype table below and on the
# diagonal (in column order); its allele counts must come largest first.
sample_from_cells <- function(k, cells) {
  a <- matrix(0, k, k)
  a[lower.tri(a, diag = TRUE)] <- cells
  m <- as.integer(rowSums(a) + colSums(a))
  stopifnot(!is.unsorted(rev(m)))
  list(m = m, table = a, obs = unname(ref_stats(a, m)))
}
