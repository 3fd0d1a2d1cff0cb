# print() and plot() of a test result.

print.hw_test <- function(x, digits = getOption("digits"), ...) {
  NextMethod()
  digits <- max(3L, digits - 3L)
  cat(format(x$individuals), " individuals",
      if (x$missing > 0)
        sprintf(" (%d missing %s dropped)", x$missing,
                ngettext(x$missing, "genotype", "genotypes")),
      ", ", length(x$allele_counts), " alleles, ",
      format(x$tables, big.mark = ",", scientific = FALSE),
      if (x$type == "exact") " tables enumerated" else " tables drawn",
      "\n\n", sep = "")
  cells <- cbind(observed = vapply(x$observed, format, "", digits = digits),
                 "P value" = vapply(x$p_values, format.pval, "", digits = digits))
  if (!is.null(x$std_errors))
    cells <- cbind(cells,
                   "std. error" = vapply(x$std_errors, format, "", digits = 2L))
  print(noquote(cells), right = TRUE)
  if (length(x$note)) cat(paste0("\nNote: ", x$note), sep = "\n")
  invisible(x)
}

# Draws the null distribution of one statistic from the library's histogram
# (probability per bin for the exact test, share of drawn tables per bin for
# the Monte Carlo test, which is drawn again from the random state it first
# started from), marks the observed value and shades the bins that the
# P value counts. LLR and Prob are shown as -2 LLR and -2 ln Prob.
plot.hw_test <- function(x, statistic = names(x$statistic), bins = 40L, ...) {
  statistic <- match.arg(statistic, STATISTICS)
  if (!(is.numeric(bins) && length(bins) == 1L && bins >= 1))
    stop("`bins` must be a number of at least 1", call. = FALSE)
  obs <- x$observed[[statistic]]
  edge <- extreme_edge(statistic, obs,
                       if (is.null(x$u_side)) "auto" else x$u_side)
  range <- histogram_range(x, statistic, edge$at)
  width <- diff(range) / bins
  # Put a break exactly on the threshold, so that a bin is either counted
  # in the P value or not.
  lo <- if (is.finite(edge$at)) edge$at - ceiling((edge$at - range[1L]) / width) * width
        else range[1L]
  count <- ceiling((range[2L] - lo) / width - 1e-9)
  breaks <- lo + (0:count) * width
  height <- null_histogram(x, statistic, breaks[c(1L, count + 1L)], count)
  first_extreme <- if (is.finite(edge$at)) round((edge$at - lo) / width) else count
  extreme <- if (edge$right) seq_len(count) > first_extreme else
    seq_len(count) <= first_extreme
  value <- switch(statistic, LLR = -2 * obs, Prob = -2 * log(obs), obs)
  graphics::plot(NA, xlim = range(breaks, value[is.finite(value)]),
                 ylim = c(0, max(height, 1e-300)),
                 xlab = c(LLR = "-2 LLR", Prob = "-2 ln Prob", U = "U", X2 = "X2")[[statistic]],
                 ylab = if (x$type == "exact") "probability" else "share of tables",
                 main = paste("Null distribution of", statistic), ...)
  graphics::rect(breaks[-(count + 1L)], 0, breaks[-1L], height, border = "white",
                 col = ifelse(extreme, "grey40", "grey80"))
  graphics::abline(v = value, col = "red", lwd = 2)
  graphics::legend("topright", bty = "n",
                   legend = c(paste("observed", statistic, format(obs, digits = 4L)),
                              paste("P value", format.pval(x$p_values[[statistic]],
                                                           digits = 3L))),
                   col = c("red", "grey40"), lwd = c(2, 8))
  invisible(data.frame(lower = breaks[-(count + 1L)], upper = breaks[-1L],
                       height = height, extreme = extreme))
}

# Where, on the plotted scale, the tables counted in the P value begin, and
# whether they lie to its right. This is the library's rule for a table at
# least as extreme as the observed sample: the observed value moved toward
# zero by one part in 10^7 and by an absolute 1e-9, U counted on the side
# `side` names (names(U_SIDES)).
extreme_edge <- function(statistic, obs, side = "auto") {
  switch(statistic,
         LLR = list(at = -2 * ((if (obs > 1e-12) 0 else obs * 0.9999999) + 1e-9),
                    right = TRUE),
         Prob = list(at = -2 * (log(obs) * 0.9999999 + 1e-9), right = TRUE),
         U = u_edge(obs, side),
         X2 = list(at = 0.9999999 * obs, right = TRUE))
}

# The U rule: a tie band around the observed U reaches from the observed
# value moved toward zero to its mirror image on the far side, each widened
# by the slack; an observed U within the slack of 0 counts as 0. By sign,
# tables count beyond the near edge; a deficiency test counts those at or
# above the band's lower edge, an excess test those at or below its upper
# edge.
u_edge <- function(obs, side) {
  near <- obs * TIE_FACTOR
  mirror <- 2 * obs - near
  negative <- near < -TIE_SLACK
  low <- (if (negative) mirror else near) - TIE_SLACK
  high <- (if (negative) near else mirror) + TIE_SLACK
  below <- if (side == "auto") negative else side == "excess"
  list(at = if (below) high else low, right = !below)
}

# The library's histogram of `statistic` in `bins` bins over `bounds`, as
# shares of all tables. The library truncates positions toward zero, so its
# first bin also takes the values up to one bin width below it: a guard bin
# in front takes those instead and is dropped.
null_histogram <- function(x, statistic, bounds, bins) {
  code <- match(statistic, STATISTICS) - 1L
  m <- x$allele_counts
  bounds[1L] <- bounds[1L] - diff(bounds) / bins
  no_limit <- as_seconds(Inf)
  h <- if (x$type == "exact")
    call_exact(m, x$observed, no_limit, code, bins + 1L, bounds)$hist
  else with_random_state(x$seed, call_montecarlo(m, x$observed, x$tables, no_limit,
                                                 code, bins + 1L, bounds)$hist / x$tables)
  h[-1L]
}

# The range to plot: the middle 99.9% of the null distribution and the
# threshold. It starts from bounds that hold every table and narrows them
# pass by pass until the range spans enough of the fine bins to draw from.
histogram_range <- function(x, statistic, edge) {
  fine <- 10000L
  tail <- 5e-4
  range <- statistic_bounds(statistic, x$allele_counts)
  below <- 0
  for (pass in 1:5) {
    share <- below + cumsum(null_histogram(x, statistic, range, fine))
    width <- diff(range) / fine
    first <- which(share > tail)[1L]
    last <- which(share >= 1 - tail)[1L]
    if (is.na(first)) first <- 1L
    if (is.na(last)) last <- fine
    if (is.finite(edge)) {
      at <- min(max(floor((edge - range[1L]) / width) + 1, 1), fine)
      first <- min(first, at)
      last <- max(last, at)
    }
    if (first > 1L) below <- share[first - 1L]
    range <- range[1L] + c(first - 1L, last) * width
    if (last - first >= 200L || diff(range) < 1e-6 * (1 + max(abs(range)))) break
  }
  if (diff(range) < 1e-6 * (1 + max(abs(range)))) range <- mean(range) + c(-0.5, 0.5)
  range + c(-0.02, 0.02) * diff(range)
}

# Bounds on the plotted scale that every table's statistic lies within, for
# allele counts m: from the largest ratio of a cell's count to its expected
# count for -2 LLR and X2, from the least probable conceivable table for
# -2 ln Prob, and from the fewest and most homozygotes for U.
statistic_bounds <- function(statistic, m) {
  S <- sum(m)
  n <- S / 2
  e <- outer(m, m) / S
  diag(e) <- m * m / (S + S)
  most <- outer(m, m, pmin)
  diag(most) <- floor(m / 2)
  cells <- lower.tri(e, diag = TRUE)
  ratio <- max(most[cells] / e[cells], 2)
  b <- switch(statistic,
              LLR = c(0, 2 * n * log(ratio)),
              Prob = c(0, 2 * (lfactorial(S) - sum(lfactorial(m)))),
              U = c(-n, 2 * n * sum(floor(m / 2) / m) - n),
              X2 = c(0, n * ratio - n))
  b + c(-1, 1) * (0.01 * diff(b) + 1)
}

# Evaluates expr with R's random state set to `state`, and puts the state
# that was there back afterwards.
with_random_state <- function(state, expr) {
  env <- globalenv()
  old <- if (exists(".Random.seed", envir = env, inherits = FALSE))
    get(".Random.seed", envir = env, inherits = FALSE)
  assign(".Random.seed", state, envir = env)
  on.exit(if (is.null(old)) rm(".Random.seed", envir = env) else
    assign(".Random.seed", old, envir = env))
  expr
}
