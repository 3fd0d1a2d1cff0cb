# Random samples of 2 to 8 alleles, on which the exact test, the table
# count, the brute-force enumeration and the Monte Carlo test must agree.
# Sizes are bounded by the number of tables, so the run time is too.

# Largest n drawn for k = 2..8, so that most samples have at most some
# ten thousand tables.
crosscheck_max_n <- c(150, 45, 22, 15, 12, 11, 10)
crosscheck_max_tables <- 1e5

test_that("exact test, table count, brute force and Monte Carlo agree", {
  set.seed(20261224)
  samples <- 3000
  xtest_count <- xcount_count <- numeric(0)
  all_tables_p <- matrix(numeric(0), 0, 3)
  checked <- c(reference = 0, monte_carlo = 0)
  trials <- 20000

  for (case in seq_len(samples)) {
    k <- sample(2:8, 1)
    n <- sample(k:crosscheck_max_n[k - 1], 1)
    s <- pairing_sample(k, n)
    label <- paste(s$m, collapse = ",")
    counted <- Zygotab:::count_tables(s$m, ceiling = crosscheck_max_tables)
    tables <- counted$tables
    if (!counted$complete || tables > crosscheck_max_tables) next

    r <- Zygotab:::exact_test(s$m, s$obs)
    xtest_count <- c(xtest_count, r$tables)
    xcount_count <- c(xcount_count, tables)

    # LLR is never above 0, Prob never above 1, X2 never below 0: these
    # observed values count every table, so their P values add up all of
    # the probability.
    everything <- Zygotab:::exact_test(s$m, c(0, 1, 0, 0))
    all_tables_p <- rbind(all_tables_p, everything$p[c(1, 2, 4)])

    if (tables <= 150 && checked[["reference"]] < 120) {
      checked[["reference"]] <- checked[["reference"]] + 1
      ref <- ref_test(s$m, s$obs)
      expect_equal(r$p, ref$p, tolerance = 1e-9, label = label)
      expect_identical(tables, as.double(ref$count), label = label)
    }

    if (case %% 40 == 0) {
      checked[["monte_carlo"]] <- checked[["monte_carlo"]] + 1
      mc <- Zygotab:::montecarlo_test(s$m, s$obs, trials)
      expect_identical(mc$tables, trials)
      # Five standard errors of a tally of `trials` tables; the floor of two
      # tables keeps P values near 0 or 1, whose tallies are tiny, from
      # failing on a single draw.
      se <- sqrt(pmax(r$p * (1 - r$p), 0) / trials)
      expect_true(all(abs(mc$p - r$p) <= 5 * se + 2 / trials),
                  label = paste(label, ": Monte Carlo", toString(mc$p),
                                "exact", toString(r$p)))
    }
  }

  expect_gt(length(xtest_count), 0.9 * samples)
  expect_identical(xtest_count, xcount_count)
  expect_lt(max(abs(all_tables_p - 1)), 1e-9)
  expect_gt(checked[["reference"]], 50)
  message(sprintf(paste("cross-checked %d random samples of 2 to 8 alleles:",
                        "exact test against table count and total probability",
                        "on all, against brute force on %d, against Monte",
                        "Carlo on %d"),
                  length(xtest_count), checked[["reference"]],
                  checked[["monte_carlo"]]))
})

test_that("Monte Carlo and exact histograms agree bin by bin", {
  set.seed(20261225)
  trials <- 40000
  bins <- 12L
  for (k in c(2, 3, 5)) {
    s <- pairing_sample(k, c(60, 20, 12)[match(k, c(2, 3, 5))])
    label <- paste(s$m, collapse = ",")
    # Bounds off round numbers, so that no table lies on a bin edge where the
    # two tests might round it to different sides; LLR and Prob are binned on
    # the -2 scale.
    bounds <- list(c(0.0113, 25.0137), c(0.0113, 60.0137),
                   c(-15.0137, 15.0113), c(0.0113, 30.0137))
    for (code in 0:3) {
      exact <- Zygotab:::exact_test(s$m, s$obs, hist_stat = code, bins = bins,
                          bounds = bounds[[code + 1]])
      mc <- Zygotab:::montecarlo_test(s$m, s$obs, trials, hist_stat = code, bins = bins,
                        bounds = bounds[[code + 1]])
      expect_identical(mc$hist, round(mc$hist), label = label)
      expect_lte(sum(mc$hist), trials)
      se <- sqrt(exact$hist * (1 - exact$hist) / trials)
      expect_true(all(abs(mc$hist / trials - exact$hist) <= 5 * se + 2 / trials),
                  label = paste(label, "code", code))
    }
  }
})
