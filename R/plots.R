# plot() of the results of many loci or variants: a Q-Q plot of the P
# values and, where the genotype counts of biallelic variants are known, a
# ternary plot of their genotype frequencies.

# Draws the plots named in `which`, side by side when there are two, and
# returns their coordinates invisibly: `qq` (expected and observed -log10 P,
# with the 95% band of each order statistic) and `ternary` (the frequencies
# of AA, AB, BB and the point of each variant in the triangle).
plot.hw_loci <- function(x, which = c("qq", "ternary"),
                         statistic = NULL, ...) {
  which <- check_choice(which, "which", several = TRUE)
  if (is.null(statistic)) statistic <- shown_statistic(x)
  column <- paste0("p_", statistic)
  if (!column %in% names(x))
    stop("there is no column ", column, "; `statistic` is one of ",
         toString(sub("^p_", "", grep("^p_", names(x), value = TRUE))),
         call. = FALSE)
  if (!all(c("AA", "AB", "BB") %in% names(x))) {
    if (identical(which, "ternary"))
      stop("a ternary plot needs the genotype counts AA, AB, BB of biallelic ",
           "variants, as hw_snps() gives them", call. = FALSE)
    which <- setdiff(which, "ternary")
  }
  if (length(which) > 1L) {
    old <- graphics::par(mfrow = c(1L, length(which)))
    on.exit(graphics::par(old))
  }
  out <- list()
  # A sample with one possible table has P = 1 whatever the truth: it
  # carries no information and is left out.
  p <- if (is.null(x$method)) x[[column]] else x[[column]][x$method != "none"]
  if ("qq" %in% which) out$qq <- qq_plot(p, statistic, ...)
  if ("ternary" %in% which)
    out$ternary <- ternary_plot(x[["AA"]], x[["AB"]], x[["BB"]], ...)
  invisible(out)
}

# Q-Q plot of -log10 P against its expectation for P values uniform on
# (0, 1), with the band within which 95% of each order statistic falls. A P
# value of 0 is drawn at the smallest positive double.
qq_plot <- function(p, statistic, ...) {
  p <- sort(p[!is.na(p)])
  m <- length(p)
  if (m == 0L) stop("there are no P values to plot", call. = FALSE)
  i <- seq_len(m)
  expected <- -log10(stats::ppoints(m))
  observed <- -log10(pmax(p, .Machine$double.xmin))
  lower <- -log10(stats::qbeta(0.975, i, m - i + 1))
  upper <- -log10(stats::qbeta(0.025, i, m - i + 1))
  graphics::plot(expected, observed, type = "n",
                 xlim = c(0, max(expected)), ylim = c(0, max(observed, upper)),
                 xlab = expression(expected ~ -log[10](P)),
                 ylab = expression(observed ~ -log[10](P)),
                 main = paste("Q-Q plot of", statistic, "P values"), ...)
  graphics::polygon(c(expected, rev(expected)), c(lower, rev(upper)),
                    col = "grey90", border = NA)
  graphics::abline(0, 1, col = "grey40")
  graphics::points(expected, observed, pch = 20, cex = 0.6)
  data.frame(expected = expected, observed = observed, lower = lower,
             upper = upper)
}

# Ternary (de Finetti) plot: each variant is a point in an equilateral
# triangle whose corners are the genotypes AA, AB (top) and BB, at distances
# from the sides given by its genotype frequencies; Hardy-Weinberg
# proportions (p^2, 2pq, q^2) lie on the parabola drawn through it.
ternary_plot <- function(AA, AB, BB, ...) {
  n <- AA + AB + BB
  keep <- is.finite(n) & n > 0
  f <- cbind(AA = AA[keep], AB = AB[keep], BB = BB[keep]) / n[keep]
  h <- sqrt(3) / 2
  x <- f[, "BB"] + f[, "AB"] / 2
  y <- f[, "AB"] * h
  graphics::plot(NA, xlim = c(-0.05, 1.05), ylim = c(-0.08, h + 0.08), asp = 1,
                 axes = FALSE, xlab = "", ylab = "",
                 main = "Genotype frequencies", ...)
  graphics::polygon(c(0, 1, 0.5), c(0, 0, h), border = "grey40")
  q <- seq(0, 1, length.out = 201L)
  graphics::lines(q, 2 * q * (1 - q) * h, col = "red")
  graphics::text(c(0, 1, 0.5), c(0, 0, h), c("AA", "BB", "AB"),
                 pos = c(1L, 1L, 3L))
  graphics::points(x, y, pch = 20, cex = 0.6)
  data.frame(AA = f[, "AA"], AB = f[, "AB"], BB = f[, "BB"], x = x, y = y)
}
