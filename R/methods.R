# print() and plot() of a test result.

print.hw_test <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  # The header of R's other tests, but with a Monte Carlo P value of 0 shown
  # as the bound it is; `digits` are the significant digits of P values.
  cat("\n")
  cat(strwrap(x$method, prefix = "\t"), sep = "\n")
  cat("\ndata:  ", x$data.name, "\n", sep = "")
  p <- p_value_text(x$p.value, x$type, x$tables, digits)
  cat(strwrap(paste0(names(x$statistic), " = ",
                     format(x$statistic, digits = digits + 1L),
                     ", p-value ", if (startsWith(p, "<")) p else paste("=", p))),
      sep = "\n")
  if (!is.null(x$alternative))
    cat("alternative hypothesis: ", x$alternative, "\n", sep = "")
  cat("\n")
  cat(format(x$individuals), " individuals",
      if (x$missing > 0)
        sprintf(" (%d missing %s dropped)", x$missing,
                ngettext(x$missing, "genotype", "genotypes")),
      ", ", length(x$allele_counts),
      ngettext(length(x$allele_counts), " allele, ", " alleles, "),
      format(x$tables, big.mark = ",", scientific = FALSE),
      switch(x$type, exact = " tables enumerated", montecarlo = " tables drawn",
             " table, the only one"),
      "\n", sep = "")
  counts <- x$allele_counts
  shown <- utils::head(counts, ALLELES_SHOWN)
  listed <- paste0(names(shown), ": ", format(shown, trim = TRUE), collapse = ", ")
  if (length(counts) > length(shown))
    listed <- sprintf("%s, ... (%d more)", listed, length(counts) - length(shown))
  cat(strwrap(paste("allele counts:", listed)), sep = "\n")
  het <- x$heterozygosity
  if (!is.null(het))
    cat("heterozygosity: observed ", format(het[["observed"]], digits = digits),
        ", expected ", format(het[["expected"]], digits = digits), "\n", sep = "")
  cat("\n")
  cells <- cbind(observed = vapply(x$observed, format, "", digits = digits),
                 "P value" = p_value_text(x$p_values, x$type, x$tables, digits))
  if (!is.null(x$std_errors))
    cells <- cbind(cells, "std. error" = std_error_text(x$std_errors, x$p_values))
  if (!is.null(x$upper_bounds))
    cells <- cbind(cells, vapply(x$upper_bounds, format, "", digits = digits))
  if (ncol(cells) == 4L)
    colnames(cells)[4L] <- paste0(100 * mc_bound_level(), "% bound")
  print(noquote(cells), right = TRUE)
  if (!is.null(x$upper_bounds))
    cat("\n", 100 * mc_bound_level(), "% bound: the upper confidence bound of P ",
        "(Clopper-Pearson) from the tables drawn\n", sep = "")
  a <- x$asymptotic
  if (!is.null(a) && x$type != "none")
    cat("\nasymptotic chi-square tests, ", format(a$df[1L]), " df:\n",
        "  G2 = -2 LLR = ", format(a["G2", "statistic"], digits = digits + 1L),
        ", P = ", format.pval(a["G2", "p_value"], digits = digits), "\n",
        "  X2 = ", format(a["X2", "statistic"], digits = digits + 1L),
        ", P = ", format.pval(a["X2", "p_value"], digits = digits), "\n", sep = "")
  if (length(x$note)) cat(paste0("\nNote: ", x$note), sep = "\n")
  invisible(x)
}

# Alleles whose counts print() of one test lists; the rest are counted.
ALLELES_SHOWN <- 12L

# Draws the null distribution of one statistic from the library's histogram
# (probability per bin for the exact test, share of drawn tables per bin for
# the Monte Carlo test, which is drawn again from the random state it first
# started from), marks the observed value and shades the bins that the
# P value counts. LLR and Prob are shown as -2 LLR and -2 ln Prob.
plot.hw_test <- function(x, statistic = names(x$statistic), bins = 40L,
                         main = NULL, ...) {
  statistic <- check_choice(statistic, "statistic", statistic_names())
  # A sample of two alleles with one possible table has the null
  # distribution of that table, which the exact enumeration gives.
  if (length(x$allele_counts) < 2L)
    stop("a locus with one allele has one table only: there is no null ",
         "distribution to draw", call. = FALSE)
  if (!(is.numeric(bins) && length(bins) == 1L && bins >= 1))
    stop("`bins` must be a number of at least 1", call. = FALSE)
  obs <- x$observed[[statistic]]
  edge <- extreme_edge(statistic, extreme_rule(x$observed, sum(x$allele_counts),
                                               x$plan$side, x$plan$tie,
                                               length(x$allele_counts)))
  d <- null_distribution(x, statistic, edge$at, bins)
  breaks <- d$breaks
  count <- length(d$height)
  lo <- breaks[1L]
  width <- breaks[2L] - lo
  first_extreme <- if (is.finite(edge$at)) round((edge$at - lo) / width) else count
  extreme <- if (edge$right) seq_len(count) > first_extreme else
    seq_len(count) <= first_extreme
  value <- switch(statistic, LLR = -2 * obs, Prob = -2 * log(obs), obs)
  axis <- c(LLR = "-2 LLR", Prob = "-2 ln Prob", U = "U", X2 = "X2")[[statistic]]
  if (is.null(main)) main <- paste0(x$data.name, ": null distribution of ", axis)
  graphics::plot(NA, xlim = range(breaks, value[is.finite(value)]),
                 ylim = c(0, max(d$height, 1e-300)), xlab = axis,
                 ylab = if (x$type == "montecarlo") "share of tables" else "probability",
                 main = "", ...)
  graphics::title(main = main, line = 2.5)
  graphics::rect(breaks[-(count + 1L)], 0, breaks[-1L], d$height, border = "white",
                 col = ifelse(extreme, "grey40", "grey80"))
  graphics::abline(v = value, col = "red", lwd = 2)
  # Above the plotting region, between it and the title, the legend can
  # cover neither the line nor a bar.
  usr <- graphics::par("usr")
  text <- c(paste("observed", axis, format(value, digits = 4L)),
            paste("P value", p_value_text(x$p_values[[statistic]], x$type,
                                          x$tables, 3L)))
  box <- graphics::legend(mean(usr[1:2]), usr[4L], xjust = 0.5, yjust = 0,
                          horiz = TRUE, bty = "n", xpd = NA, legend = text,
                          col = c("red", "grey40"), lwd = c(2, 8))$rect
  bins <- data.frame(lower = breaks[-(count + 1L)], upper = breaks[-1L],
                     height = d$height, extreme = extreme)
  attr(bins, "legend") <- list(text = text, left = box$left,
                               right = box$left + box$w,
                               bottom = box$top - box$h, top = box$top)
  invisible(bins)
}

# Where, on the plotted scale, the tables counted in the P value begin, and
# whether they lie to its right, by the rule that the library applied.
extreme_edge <- function(statistic, rule) {
  switch(statistic,
         LLR = list(at = -2 * rule$llr_max, right = TRUE),
         Prob = list(at = -2 * rule$ln_prob_max, right = TRUE),
         U = list(at = rule$u_bound, right = !rule$u_below),
         X2 = list(at = rule$x2_min, right = TRUE))
}

# The library's histogram of `statistic` in `bins` bins of `width` from
# `lo`, as shares of all tables. The library truncates positions toward
# zero, so its first bin also takes the values up to one bin width below
# it: a guard bin in front takes those instead and is dropped.
null_histogram <- function(x, statistic, lo, width, bins) {
  code <- match(statistic, statistic_names()) - 1L
  bounds <- c(lo - width, lo + bins * width)
  # The run of the result is made again, with the histogram.
  plan <- x$plan
  plan$progress <- FALSE
  h <- if (plan$method != "montecarlo")
    run_plan(plan, x$allele_counts, x$observed, code, bins + 1L, bounds)$hist
  else with_random_state(run_plan(plan, x$allele_counts, x$observed, code, bins + 1L,
                                  bounds)$hist / x$tables, plan$seed)
  h[-1L]
}

# Bins of a grid of `fine` bins over `bounds`, shifted so that a break falls
# exactly on `edge` (when finite): its first break and bin width.
aligned_grid <- function(bounds, fine, edge) {
  width <- diff(bounds) / fine
  lo <- if (is.finite(edge)) edge - ceiling((edge - bounds[1L]) / width) * width
        else bounds[1L]
  list(lo = lo, width = width, bins = as.integer(ceiling((bounds[2L] - lo) / width)))
}

# The bins to draw and their heights: `bins` bins over the middle 99.9% of
# the null distribution and the threshold, with a break exactly on the
# threshold (`edge`), so that a bin is either counted in the P value or not.
# One run of the library with fine bins over bounds that hold every table
# gives the range and, summed in groups, the heights; only where the
# distribution is too narrow for its fine bins does a further run narrow
# the bounds, and a last one bins the range if the fine bins cannot.
null_distribution <- function(x, statistic, edge, bins) {
  fine <- 2^15
  tail <- 5e-4
  bounds <- statistic_bounds(statistic, x$allele_counts)
  below <- 0
  for (pass in 1:5) {
    grid <- aligned_grid(bounds, fine, edge)
    share <- null_histogram(x, statistic, grid$lo, grid$width, grid$bins)
    cum <- below + cumsum(share)
    first <- which(cum > tail)[1L]
    last <- which(cum >= 1 - tail)[1L]
    if (is.na(first)) first <- 1L
    if (is.na(last)) last <- grid$bins
    if (is.finite(edge)) {
      at <- min(max(floor((edge - grid$lo) / grid$width) + 1, 1), grid$bins)
      first <- min(first, at)
      last <- max(last, at)
    }
    range <- grid$lo + c(first - 1L, last) * grid$width
    narrow <- diff(range) < 1e-6 * (1 + max(abs(range)))
    if (last - first >= 20 * bins || narrow) break
    # The next grid takes in the margins drawn around the range and the
    # shift of the bins that puts a break on the threshold, so that its
    # fine bins can give every bin drawn.
    bounds <- range + c(-1, 1) * (0.03 + 1 / bins) * diff(range)
    under <- floor((bounds[1L] - grid$lo) / grid$width)
    if (under >= 1L) below <- cum[min(under, grid$bins)]
  }
  if (narrow) range <- mean(range) + c(-0.5, 0.5)
  range <- range + c(-0.02, 0.02) * diff(range)
  width <- diff(range) / bins
  # Bins of whole groups of fine bins, when groups come close to the width
  # asked for and the first grid (outside which no table lies) or the
  # fine bins of this one cover them.
  group <- round(width / grid$width)
  if (group >= 20) {
    ref <- if (is.finite(edge)) edge else grid$lo
    lo <- ref - ceiling((ref - range[1L]) / (group * grid$width)) * group * grid$width
    start <- round((lo - grid$lo) / grid$width)
    count <- ceiling((range[2L] - lo) / (group * grid$width) - 1e-9)
    inside <- start >= 0 && start + count * group <= grid$bins
    if (inside || (pass == 1L && count * group <= 2 * fine)) {
      idx <- start + seq_len(count * group)
      fine_share <- numeric(length(idx))
      known <- idx >= 1L & idx <= grid$bins
      fine_share[known] <- share[idx[known]]
      return(list(breaks = grid$lo + (start + (0:count) * group) * grid$width,
                  height = colSums(matrix(fine_share, group))))
    }
  }
  lo <- if (is.finite(edge)) edge - ceiling((edge - range[1L]) / width) * width
        else range[1L]
  count <- ceiling((range[2L] - lo) / width - 1e-9)
  list(breaks = lo + (0:count) * width,
       height = null_histogram(x, statistic, lo, width, count))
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
