# plot() of a result: the library's histogram of the null distribution, with
# the bins counted in the P value marked.

# The -2 LLR, -2 ln Prob, U or X2 of every table of allele counts m, and
# their probabilities, from the brute-force reference.
reference_values <- function(m, statistic) {
  st <- vapply(ref_tables(m), ref_stats, numeric(4), m = m)
  v <- switch(statistic, LLR = -2 * st["LLR", ], Prob = -2 * log(st["Prob", ]),
              st[statistic, ])
  list(value = v, prob = st["Prob", ])
}

test_that("the exact histogram is the probability of the tables in each bin", {
  g <- c(rep("A/A", 6), rep("A/B", 2), rep("B/B", 3), rep("A/C", 2), "C/C",
         rep("B/C", 2), "A/D", "D/D")
  r <- hw_test(g, method = "exact")
  m <- r$allele_counts
  pdf(NULL)
  on.exit(dev.off())
  for (stat in c("LLR", "Prob", "U", "X2")) {
    bins <- plot(r, statistic = stat)
    expect_identical(names(bins), c("lower", "upper", "height", "extreme"))
    expect_equal(bins$lower[-1], bins$upper[-nrow(bins)])
    ref <- reference_values(m, stat)
    breaks <- c(bins$lower, bins$upper[nrow(bins)])
    inside <- ref$value >= breaks[1] & ref$value < breaks[length(breaks)]
    expected <- tapply(ref$prob[inside], factor(findInterval(ref$value[inside], breaks),
                                                levels = seq_len(nrow(bins))), sum)
    expected[is.na(expected)] <- 0
    expect_equal(bins$height, as.vector(expected), tolerance = 1e-9, label = stat)
    # The range holds the middle of the distribution, and the shaded bins
    # are the tables counted in the P value.
    expect_gt(sum(bins$height), 0.999)
    expect_lt(abs(sum(bins$height[bins$extreme]) - r$p_values[[stat]]), 1e-3)
  }
})

test_that("U is shaded on the side of the observed sign", {
  excess <- c(rep("A/B", 8), rep("A/C", 3), rep("B/C", 3), "A/A")
  deficit <- c(rep("A/A", 7), rep("B/B", 5), rep("C/C", 2), "A/B")
  pdf(NULL)
  on.exit(dev.off())
  for (g in list(excess, deficit)) {
    r <- hw_test(g, statistic = "U", method = "exact")
    bins <- plot(r)
    u <- r$observed[["U"]]
    mid <- (bins$lower + bins$upper) / 2
    expect_identical(bins$extreme, if (u < 0) mid < u else mid > u)
    expect_lt(abs(sum(bins$height[bins$extreme]) - r$p_values[["U"]]), 1e-3)
  }
})

test_that("the Monte Carlo histogram is the share of the same drawn tables", {
  g <- c(rep("A/A", 9), rep("A/B", 4), rep("B/B", 5), rep("A/C", 3), "C/C",
         rep("B/C", 2), rep("C/D", 2), "D/D")
  set.seed(81)
  r <- hw_test(g, method = "montecarlo", trials = 4000)
  state <- .Random.seed
  pdf(NULL)
  on.exit(dev.off())
  bins <- plot(r, statistic = "X2", bins = 25)
  expect_identical(.Random.seed, state)
  expect_equal(bins$height * 4000, round(bins$height * 4000))
  expect_lte(sum(bins$height), 1 + 1e-12)
  expect_lt(abs(sum(bins$height[bins$extreme]) - r$p_values[["X2"]]), 2e-3)
  expect_identical(plot(r, statistic = "X2", bins = 25), bins)
  expect_gte(nrow(bins), 25)
})

test_that("a sample with a single possible table still plots", {
  pdf(NULL)
  on.exit(dev.off())
  bins <- plot(hw_test(c("A/A", "A/A", "A/B"), method = "exact"))
  expect_equal(sum(bins$height), 1, tolerance = 1e-12)
  expect_true(all(bins$extreme[bins$height > 0]))
  expect_error(plot(hw_test(c("A/A", "A/B")), bins = 0), "`bins` must")
})

test_that("the legend states the observed value on the axis's scale, above the bars", {
  g <- c(rep("A/A", 12), rep("A/B", 2), rep("B/B", 9), rep("A/C", 3), "C/C",
         rep("B/C", 2))
  r <- hw_test(g, method = "exact")
  pdf(NULL)
  on.exit(dev.off())
  for (stat in c("LLR", "Prob", "U", "X2")) {
    bins <- plot(r, statistic = stat)
    obs <- r$observed[[stat]]
    on_axis <- switch(stat, LLR = -2 * obs, Prob = -2 * log(obs), obs)
    legend <- attr(bins, "legend")
    shown <- as.numeric(sub(".* ", "", legend$text[1]))
    expect_equal(shown, on_axis, tolerance = 1e-3, label = stat)
    # The plotting region holds the bars and the line; the legend lies
    # wholly above it (up to the rounding of the user coordinates).
    usr <- par("usr")
    expect_gte(legend$bottom, usr[4] - 1e-9 * (usr[4] - usr[3]))
  }
})

test_that("plot replays the plan of a run on a cluster", {
  # Over a million tables, enumerated in pieces: the plan keeps the one
  # thread that a cluster's run had, not the cluster.
  m <- c(a = 40, b = 36, c = 30, d = 20)
  set.seed(4)
  copies <- sample(rep(names(m), m))
  g <- paste(copies[1:63], copies[64:126], sep = "/")
  cl <- parallel::makeCluster(1)
  on.exit(parallel::stopCluster(cl))
  r <- hw_test(g, method = "exact", cores = cl)
  expect_identical(r$plan$threads, 1L)
  expect_true(r$plan$pieces)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  bins <- plot(r)
  # The bars hold the middle 99.9% or more of the null distribution.
  expect_gte(sum(bins$height), 0.999)
  expect_lte(sum(bins$height), 1 + 1e-9)
})
