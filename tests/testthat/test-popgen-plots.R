# plot() of results of many loci as population geneticists read them: the
# ternary plot of hw_test() loci, the acceptance region and the colours of
# the markers, density for many variants, a heatmap of loci by populations
# and a Q-Q plot per population. What was drawn is read back from the
# device's display list.

# The calls of the graphics engine recorded on the current device: the name
# of each and its arguments.
drawn <- function() {
  calls <- recordPlot()[[1]]
  lapply(calls, function(e) list(name = e[[2]][[1]]$name, args = as.list(e[[2]])[-1]))
}
calls_named <- function(d, name) Filter(function(e) identical(e$name, name), d)

# The points drawn as markers (plot.xy of type "p") of `count` points.
markers <- function(d, count) Filter(function(e) identical(e$args[[2]], "p") &&
                                       length(e$args[[1]]$x) == count,
                                     calls_named(d, "C_plotXY"))

# The value of `expr`, drawn on a null pdf device, and the calls drawn.
record <- function(expr) {
  pdf(NULL)
  dev.control("enable")
  on.exit(dev.off())
  value <- expr
  list(value = value, drawn = drawn())
}

biallelic_loci <- function() {
  set.seed(7)
  g <- function(q, n = 60) {
    a <- ifelse(runif(2 * n) < q, "b", "a")
    paste(a[1:n], a[n + 1:n], sep = "/")
  }
  d <- data.frame(L1 = g(0.2), L2 = g(0.4), L3 = g(0.3))
  # A locus with a strong deficit of heterozygotes.
  d$L4 <- rep(c("a/a", "b/b", "a/b"), c(28, 28, 4))
  d
}

test_that("biallelic loci of hw_test get both the Q-Q and the ternary plot", {
  d <- biallelic_loci()
  r <- hw_test(d, method = "exact")
  both <- record(plot(r, which = c("qq", "ternary")))
  out <- both$value
  expect_named(out, c("qq", "ternary"))
  expect_length(calls_named(both$drawn, "C_plot_new"), 2L)
  # Frequencies of the genotypes from the text, in plain R; A is the more
  # common allele.
  for (j in seq_along(d)) {
    a <- sub("/.*", "", d[[j]])
    b <- sub(".*/", "", d[[j]])
    major <- names(which.max(table(c(a, b))))
    f <- c(mean(a == major & b == major), mean(a != b), mean(a != major & b != major))
    expect_equal(unlist(out$ternary[j, c("AA", "AB", "BB")], use.names = FALSE), f)
    expect_equal(out$ternary$x[j], f[3] + f[2] / 2)
  }
  # Loci of three alleles have no ternary plot, and say so when it is asked for.
  three <- data.frame(L = rep(c("a/b", "b/c", "a/c", "a/a"), 10))
  r3 <- hw_test(three, method = "exact")
  pdf(NULL)
  on.exit(dev.off())
  expect_message(out3 <- plot(r3, which = c("qq", "ternary")),
                 "none of the 1 rows has two alleles; it is left out")
  expect_named(out3, "qq")
  expect_error(plot(r3, which = "ternary"), "none of the 1 rows has two alleles")
})

test_that("the ternary plot draws the chi-square acceptance region and colours the markers by P", {
  set.seed(9)
  q <- runif(300, 0.1, 0.9)
  n <- 200
  counts <- t(sapply(q, function(q) {
    f <- runif(1, -0.15, 0.3)  # some far from Hardy-Weinberg proportions
    pr <- c(q^2 + f * q * (1 - q), 2 * q * (1 - q) * (1 - f), (1 - q)^2 + f * q * (1 - q))
    tabulate(sample(1:3, n, TRUE, prob = pmax(pr, 0)), 3)
  }))
  colnames(counts) <- c("AA", "AB", "BB")
  r <- hw_snps(counts)
  for (level in c(0.05, 0.001)) {
    drawing <- record(plot(r, which = "ternary", level = level)$ternary)
    t <- drawing$value
    region <- attr(t, "region")
    expect_identical(region$n, n)
    # Pearson's X2 of n individuals at a point of either edge, where the edge
    # lies inside the triangle, is the chi-square quantile of the level.
    h <- sqrt(3) / 2
    for (edge in list(region$lower, region$upper)) {
      fAB <- edge / h
      fBB <- region$x - fAB / 2
      fAA <- 1 - fAB - fBB
      inside <- fAA > 1e-9 & fBB > 1e-9 & fAB > 1e-9
      p <- fAA[inside] + fAB[inside] / 2
      e <- cbind(p^2, 2 * p * (1 - p), (1 - p)^2)
      o <- cbind(fAA, fAB, fBB)[inside, ]
      x2 <- n * rowSums((o - e)^2 / e)
      expect_gt(sum(inside), 100)
      expect_equal(x2, rep(qchisq(1 - level, 1), length(x2)), tolerance = 1e-9)
    }
    d <- drawing$drawn
    polygons <- calls_named(d, "C_polygon")
    expect_true(any(vapply(polygons, function(e)
      isTRUE(all.equal(e$args[[1]], c(region$x, rev(region$x)))) &&
        isTRUE(all.equal(e$args[[2]], c(region$upper, rev(region$lower)))), NA)))
    expect_identical(t$rejected, r$p_Prob < level)
    drawn_markers <- markers(d, nrow(r))
    expect_length(drawn_markers, 1L)
    expect_equal(drawn_markers[[1]]$args[[1]][c("x", "y")], list(x = t$x, y = t$y))
    expect_identical(drawn_markers[[1]]$args[[5]],
                     ifelse(r$p_Prob < level, "red", "darkgreen"))
  }
  expect_error(plot(r, level = 2), "`level` must be a number between 0 and 1")
})

test_that("from 1e5 variants on the ternary plot draws shaded cells, not points", {
  set.seed(10)
  m <- 1e5
  q <- runif(m, 0.05, 0.5)
  AA <- rbinom(m, 100, q^2)
  AB <- rbinom(m, 100 - AA, 2 * q * (1 - q) / (1 - q^2))
  r <- hw_snps(cbind(AA = AA, AB = AB, BB = 100 - AA - AB))
  drawing <- record(plot(r, which = "ternary")$ternary)
  t <- drawing$value
  expect_length(markers(drawing$drawn, m), 0L)
  images <- calls_named(drawing$drawn, "C_raster")
  expect_length(images, 2L)
  # The cells shaded are those that hold a variant: as many as the distinct
  # cells of a 300-column grid over the points, accepted and rejected apart.
  h <- sqrt(3) / 2
  cell <- floor(t$x * 300) * 1000 + floor(t$y / h * ceiling(300 * h))
  for (k in 1:2) {
    these <- if (k == 1) !t$rejected else t$rejected
    expect_identical(sum(!is.na(images[[k]]$args[[1]])), length(unique(cell[these])))
  }
})

test_that("results of many populations get a heatmap of P and a Q-Q plot per population", {
  set.seed(12)
  g <- function(n) paste(sample(c("a", "b", "c"), n, TRUE), sample(c("a", "b"), n, TRUE),
                         sep = "/")
  d <- data.frame(site = rep(c("north", "south", "east"), each = 30),
                  L1 = g(90), L2 = g(90), L3 = g(90))
  d$L3[d$site == "east"] <- "a/a"  # one possible table: no information
  r <- hw_test(d, pop = "site", method = "exact")
  drawing <- record(plot(r, which = "heatmap")$heatmap)
  heat <- drawing$value
  expect_identical(dimnames(heat), list(locus = c("L1", "L2", "L3"),
                                        population = c("north", "south", "east")))
  for (i in seq_len(nrow(r))) {
    want <- if (r$method[i] == "none") NA_real_ else r$p_Prob[i]
    expect_identical(heat[r$locus[i], as.character(r$population[i])], want)
  }
  img <- calls_named(drawing$drawn, "C_image")
  expect_length(img, 1L)
  expect_identical(dim(img[[1]]$args[[3]]), c(3L, 3L))
  # Each P value is written in its cell.
  written <- unlist(lapply(calls_named(drawing$drawn, "C_text"), function(e) e$args[[2]]))
  expect_true(all(format(heat[!is.na(heat)], digits = 2) %in% written))

  drawing <- record(plot(r, which = "qq_populations", statistic = "U")$qq_populations)
  by_pop <- drawing$value
  expect_named(by_pop, c("north", "south", "east"))
  expect_length(calls_named(drawing$drawn, "C_plot_new"), 3L)
  for (p in names(by_pop)) {
    keep <- r$population == p & r$method != "none"
    expect_equal(by_pop[[p]]$observed, -log10(sort(r$p_U[keep])))
  }
  # Without populations there is neither.
  r1 <- hw_test(d[-1], method = "exact")
  pdf(NULL)
  on.exit(dev.off())
  expect_error(plot(r1, which = "heatmap"), "needs a result of many populations")
})

test_that("the Q-Q band of many P values follows the beta quantiles", {
  set.seed(13)
  m <- 50000
  r <- hw_snps(cbind(AA = rbinom(m, 50, 0.36), AB = 20, BB = 10))
  qq <- record(plot(r, which = "qq")$qq)$value
  i <- c(1, 2, 17, 999, 12345, 25000, 40000, m - 1, m)
  expect_equal(10^-qq$lower[i], qbeta(0.975, i, m - i + 1), tolerance = 1e-4)
  expect_equal(10^-qq$upper[i], qbeta(0.025, i, m - i + 1), tolerance = 1e-4)
  expect_equal(qq$observed, -log10(sort(r$p_Prob)))
})
