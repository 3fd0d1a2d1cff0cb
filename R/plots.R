# plot() of the results of many loci or variants: a Q-Q plot of the P
# values (over all samples, or one per population), a ternary plot of the
# genotype frequencies of biallelic samples with the acceptance region of a
# test, and a heatmap of the P values of loci by populations.

# The plots that plot() of a result of many loci can draw.
LOCI_PLOTS <- c("qq", "ternary", "heatmap", "qq_populations")

# Draws the plots named in `which`, side by side when there are several, and
# returns their coordinates invisibly: `qq` (expected and observed -log10 P,
# with the 95% band of each order statistic), `ternary` (the frequencies of
# AA, AB, BB, the point of each sample in the triangle and whether its test
# rejects at `level`), `heatmap` (the matrix of P values of loci by
# populations) and `qq_populations` (one Q-Q table per population). Left
# to its default, `which` draws what the result has the columns for; a
# plot asked for that the result cannot give is left out with a message
# saying why, or refused when it is the only one asked for.
plot.hw_loci <- function(x, which = c("qq", "ternary"), statistic = NULL,
                         level = 0.05, ...) {
  asked <- !missing(which)
  which <- check_choice(which, "which", LOCI_PLOTS, several = TRUE)
  if (!(is_number(level) && level > 0 && level < 1))
    stop("`level` must be a number between 0 and 1, got ", seen_as(level),
         call. = FALSE)
  if (is.null(statistic)) statistic <- shown_statistic(x)
  column <- paste0("p_", statistic)
  if (!column %in% names(x))
    stop("there is no column ", column, "; `statistic` is one of ",
         toString(sub("^p_", "", grep("^p_", names(x), value = TRUE))),
         call. = FALSE)
  why_not <- vapply(which, unavailable_plot, "", x = x)
  if (any(nzchar(why_not))) {
    if (all(nzchar(why_not)) && asked) stop(why_not[nzchar(why_not)][1L], call. = FALSE)
    if (asked)
      message(paste(why_not[nzchar(why_not)], collapse = "; "), "; ",
              ngettext(sum(!nzchar(why_not)), "it is", "they are"), " left out")
    which <- which[!nzchar(why_not)]
  }
  # A sample with one possible table has P = 1 whatever the truth: it
  # carries no information and is left out.
  informative <- if (is.null(x$method)) rep(TRUE, nrow(x)) else x$method != "none"
  p <- x[[column]]
  pops <- if ("population" %in% names(x)) x$population else x$pop
  panels <- length(which) - ("qq_populations" %in% which) +
    ("qq_populations" %in% which) * length(unique(pops[informative]))
  if (panels > 1L) {
    old <- graphics::par(mfrow = panel_grid(panels))
    on.exit(graphics::par(old))
  }
  out <- list()
  for (plot in which) {
    out[[plot]] <- switch(plot,
      qq = qq_plot(p[informative], statistic, ...),
      ternary = ternary_plot(x[["AA"]], x[["AB"]], x[["BB"]], p, level, statistic, ...),
      heatmap = p_heatmap(x, p, statistic, ...),
      qq_populations = {
        by <- split(p[informative], droplevels(as.factor(pops[informative])))
        Map(qq_plot, by, population = names(by), MoreArgs = list(statistic = statistic, ...))
      })
  }
  invisible(out)
}

# Why result x cannot give `plot` ("" when it can).
unavailable_plot <- function(plot, x) {
  pops <- "population" %in% names(x) || "pop" %in% names(x)
  switch(plot,
         ternary = if (!all(c("AA", "AB", "BB") %in% names(x)))
           paste("a ternary plot needs the genotype counts AA, AB, BB of",
                 "biallelic samples, as hw_snps() and hw_test() give them")
         else if (!any(is.finite(x$AA + x$AB + x$BB) & x$AA + x$AB + x$BB > 0))
           paste("a ternary plot needs the genotype counts AA, AB, BB of",
                 "biallelic samples; none of the", nrow(x), "rows has two alleles")
         else "",
         heatmap = , qq_populations = if (!pops)
           paste0("a ", if (plot == "heatmap") "heatmap" else "Q-Q plot per population",
                  " needs a result of many populations (hw_test(..., pop =) or ",
                  "hw_snps(file, pop =))")
         else "",
         "")
}

# Rows and columns of a grid of `n` panels, as square as the panels allow.
panel_grid <- function(n) {
  if (n <= 3L) return(c(1L, n))
  cols <- ceiling(sqrt(n))
  c(ceiling(n / cols), cols)
}

# Q-Q plot of -log10 P against its expectation for P values uniform on
# (0, 1), with the band within which 95% of each order statistic falls. A P
# value of 0 is drawn at the smallest positive double. Of many P values,
# the band is computed at BAND_RANKS ranks spread evenly on the log scale
# and interpolated between them, and only one point per cell of a fine grid
# is drawn: the rest would fall on the same pixels.
qq_plot <- function(p, statistic, population = NULL, ...) {
  p <- sort(p[!is.na(p)])
  m <- length(p)
  if (m == 0L) stop("there are no P values to plot", call. = FALSE)
  expected <- -log10(stats::ppoints(m))
  observed <- -log10(pmax(p, .Machine$double.xmin))
  band <- order_statistic_band(m)
  graphics::plot(expected, observed, type = "n",
                 xlim = c(0, max(expected)), ylim = c(0, max(observed, band$upper)),
                 xlab = expression(expected ~ -log[10](P)),
                 ylab = expression(observed ~ -log[10](P)),
                 main = paste0("Q-Q plot of ", statistic, " P values",
                               if (!is.null(population)) paste(",", population)), ...)
  at <- if (m > BAND_RANKS) band_ranks(m) else seq_len(m)
  graphics::polygon(c(expected[at], rev(expected[at])),
                    c(band$lower[at], rev(band$upper[at])), col = "grey90", border = NA)
  graphics::abline(0, 1, col = "grey40")
  shown <- distinct_cells(expected, observed, graphics::par("usr"))
  graphics::points(expected[shown], observed[shown], pch = 20, cex = 0.6)
  data.frame(expected = expected, observed = observed, lower = band$lower,
             upper = band$upper)
}

# Ranks at which the band of many P values is computed.
BAND_RANKS <- 4000L

# BAND_RANKS ranks of 1..m, evenly spread on the log scale from both ends,
# with 1 and m.
band_ranks <- function(m) {
  half <- unique(round(exp(seq(0, log(m / 2), length.out = BAND_RANKS / 2))))
  sort(unique(c(half, m + 1 - half, m)))
}

# -log10 of the 97.5% and 2.5% quantiles of the i-th smallest of m uniform
# P values (a beta distribution), i from 1 to m.
order_statistic_band <- function(m) {
  i <- if (m > BAND_RANKS) band_ranks(m) else seq_len(m)
  lower <- -log10(stats::qbeta(0.975, i, m - i + 1))
  upper <- -log10(stats::qbeta(0.025, i, m - i + 1))
  if (length(i) == m) return(list(lower = lower, upper = upper))
  # Between the ranks computed, the quantiles change smoothly with log(i).
  all <- log(seq_len(m))
  list(lower = stats::approx(log(i), lower, all)$y,
       upper = stats::approx(log(i), upper, all)$y)
}

# Which of the points (x, y) to draw on a plot of user coordinates `usr`:
# the first of those in each cell of a grid of 1000 x 1000 cells.
distinct_cells <- function(x, y, usr) {
  cells <- 1000
  if (length(x) <= cells) return(seq_along(x))
  cx <- floor((x - usr[1L]) / (usr[2L] - usr[1L]) * cells)
  cy <- floor((y - usr[3L]) / (usr[4L] - usr[3L]) * cells)
  which(!duplicated(cx * (cells + 1) + cy))
}

# Points from which on the ternary plot draws the density of the samples
# in cells rather than each point.
DENSITY_POINTS <- 1e5

# Ternary (de Finetti) plot: each sample is a point in an equilateral
# triangle whose corners are the genotypes AA, AB (top) and BB, at distances
# from the sides given by its genotype frequencies; Hardy-Weinberg
# proportions (p^2, 2pq, q^2) lie on the parabola drawn through it. The
# band around the parabola is the acceptance region of the chi-square test
# at `level` (n F^2 below the chi-square quantile, F = 1 - fAB / 2pq) for
# the median sample size; the markers are coloured by each sample's own P
# value `p`: red where it lies below `level`, green above, grey without.
# From DENSITY_POINTS samples on, the points are binned and the cells are
# shaded by their count (on a log scale), red for the samples rejected.
ternary_plot <- function(AA, AB, BB, p, level, statistic, ...) {
  n <- AA + AB + BB
  keep <- is.finite(n) & n > 0
  f <- cbind(AA = AA[keep], AB = AB[keep], BB = BB[keep]) / n[keep]
  h <- sqrt(3) / 2
  x <- f[, "BB"] + f[, "AB"] / 2
  y <- f[, "AB"] * h
  rejected <- p[keep] < level
  graphics::plot(NA, xlim = c(-0.05, 1.05), ylim = c(-0.08, h + 0.08), asp = 1,
                 axes = FALSE, xlab = "", ylab = "",
                 main = "Genotype frequencies", ...)
  region <- acceptance_region(stats::median(n[keep]), level)
  graphics::polygon(c(region$x, rev(region$x)), c(region$upper, rev(region$lower)),
                    col = "#E5F5E0", border = "#74C476")
  graphics::polygon(c(0, 1, 0.5), c(0, 0, h), border = "grey40")
  q <- seq(0, 1, length.out = 201L)
  graphics::lines(q, 2 * q * (1 - q) * h, col = "grey30")
  graphics::text(c(0, 1, 0.5), c(0, 0, h), c("AA", "BB", "AB"),
                 pos = c(1L, 1L, 3L))
  if (length(x) >= DENSITY_POINTS) ternary_density(x, y, rejected)
  else graphics::points(x, y, pch = 20, cex = 0.6,
                        col = ifelse(is.na(rejected), "grey60",
                                     ifelse(rejected, "red", "darkgreen")))
  graphics::legend("topright", bty = "n", cex = 0.8, pch = c(20, 20, 15),
                   col = c("darkgreen", "red", "#E5F5E0"),
                   legend = c(sprintf("P of %s >= %g", statistic, level),
                              sprintf("P of %s < %g", statistic, level),
                              sprintf("chi-square acceptance, n = %g",
                                      stats::median(n[keep]))))
  out <- data.frame(AA = f[, "AA"], AB = f[, "AB"], BB = f[, "BB"], x = x, y = y,
                    rejected = rejected)
  attr(out, "region") <- region
  out
}

# The acceptance region of the chi-square test (1 df) of Hardy-Weinberg
# proportions at `level` for samples of n individuals, in the coordinates
# of the ternary plot: for each x = q (the frequency of B), the lowest and
# highest y of the region, where n F^2 equals the quantile, F = +sqrt(c/n)
# (heterozygote deficit) below and F = -sqrt(c/n) above, both held within
# the triangle.
acceptance_region <- function(n, level) {
  h <- sqrt(3) / 2
  q <- seq(0, 1, length.out = 401L)
  pq <- q * (1 - q)
  bound <- sqrt(stats::qchisq(1 - level, 1) / n)
  edge <- 2 * h * pmin(q, 1 - q)
  list(n = n, level = level, x = q,
       lower = 2 * pq * max(1 - bound, 0) * h,
       upper = pmin(2 * pq * (1 + bound) * h, edge))
}

# The samples at points (x, y) of the ternary plot as shaded cells of a grid
# of 300 columns: grey for the samples accepted, red for those rejected (and
# drawn over them), darker for more samples.
ternary_density <- function(x, y, rejected) {
  h <- sqrt(3) / 2
  nx <- 300L
  ny <- ceiling(nx * h)
  ix <- pmin(floor(x * nx), nx - 1L)
  iy <- pmin(floor(y / h * ny), ny - 1L)
  cell <- ix + iy * nx + 1
  xs <- seq(0, 1, length.out = nx + 1L)
  ys <- seq(0, h, length.out = ny + 1L)
  layer <- function(which, colours) {
    count <- tabulate(cell[which], nx * ny)
    z <- matrix(ifelse(count > 0, log10(count), NA), nx, ny)
    if (all(is.na(z))) return(invisible())
    graphics::image(xs, ys, z, col = colours, add = TRUE, useRaster = TRUE,
                    zlim = c(0, max(z, 1, na.rm = TRUE)))
  }
  layer(!(rejected %in% TRUE), grDevices::grey.colors(32L, 0.75, 0))
  layer(rejected %in% TRUE,
        grDevices::colorRampPalette(c("#FCBBA1", "#67000D"))(32L))
}

# The P values `p` of result x as a heatmap of loci (rows, top down in
# their order) by populations (columns), shaded by -log10 P, with a blank
# cell for a sample that x does not hold or that carries no information.
# Returns the matrix of P values drawn.
p_heatmap <- function(x, p, statistic, ...) {
  pops <- if ("population" %in% names(x)) x$population else x$pop
  loci <- if ("locus" %in% names(x)) x$locus else x$variant
  order <- attr(x, "loci")
  rows <- unique(loci)
  if (!is.null(order)) rows <- c(intersect(order, rows), setdiff(rows, order))
  cols <- if (is.factor(pops)) levels(droplevels(pops)) else unique(pops)
  cells <- matrix(NA_real_, length(rows), length(cols),
                  dimnames = list(locus = rows, population = cols))
  informative <- if (is.null(x$method)) TRUE else x$method != "none"
  at <- cbind(match(loci, rows), match(as.character(pops), cols))
  cells[at[informative, , drop = FALSE]] <- p[informative]
  shade <- -log10(pmax(cells, .Machine$double.xmin))
  top <- max(2, shade, na.rm = TRUE)
  old <- graphics::par(mar = c(7, 8, 3, 1))
  on.exit(graphics::par(old))
  graphics::image(seq_along(cols), seq_along(rows), t(shade[rev(seq_along(rows)), , drop = FALSE]),
                  zlim = c(0, top), col = grDevices::hcl.colors(64L, "YlOrRd", rev = TRUE),
                  axes = FALSE, xlab = "", ylab = "",
                  main = paste("-log10 P of", statistic, "by locus and population"), ...)
  graphics::axis(1L, at = seq_along(cols), labels = cols, las = 2L, cex.axis = 0.7)
  graphics::axis(2L, at = seq_along(rows), labels = rev(rows), las = 1L, cex.axis = 0.7)
  graphics::box()
  # A small table shows its P values in the cells.
  if (length(cells) <= 400L) {
    shown <- which(!is.na(cells), arr.ind = TRUE)
    graphics::text(shown[, 2L], length(rows) + 1L - shown[, 1L],
                   format(cells[shown], digits = 2L), cex = 0.7)
  }
  cells
}
