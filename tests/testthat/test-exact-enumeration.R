# The exact test of three or more alleles, checked against plain
# enumerations in R (helper-reference.R) and against hand-worked samples.

# Where each statistic's histogram bins fall for bounds lo..hi: LLR and
# ln Prob are binned on the -2 scale.
ref_histogram <- function(stat, value, prob, bins, bounds) {
  lo <- bounds[1]
  hi <- bounds[2]
  if (stat <= 1) {
    p <- (value + 0.5 * lo) * (bins * -2 / (hi - lo))
  } else {
    p <- (value - lo) * (bins / (hi - lo))
  }
  inside <- !is.na(p) & p > -1 & p < bins
  h <- double(bins)
  for (t in which(inside)) {
    b <- trunc(p[t]) + 1
    h[b] <- h[b] + prob[t]
  }
  h
}

# The statistic that histogram code `stat` bins, per table of a reference
# enumeration (ln Prob for code 1).
ref_binned <- function(st, stat) {
  if (stat == 1) log(st["Prob", ]) else st[c("LLR", "Prob", "U", "X2")[stat + 1], ]
}

# Bounds that spread each statistic over a few dozen bins; the odd ends keep
# bin edges off the round values that statistics of small tables take.
hist_bounds <- list(c(0.0123, 31.7), c(0.0173, 41.3), c(-7.31, 9.77),
                    c(0.0231, 47.9))

test_that("the worked three-allele samples give their tables and probabilities", {
  # Counts 2,2,2: five tables with probabilities 2/15, 8/15, 2/15, 2/15, 1/15.
  # On the -2 ln Prob scale they lie at 1.26 (8/15), 4.03 (2/15) and 5.42
  # (1/15); unit bins over 0..6 separate them.
  r <- Zygotab:::exact_test(c(2, 2, 2), c(-1, 0.5, 0, 0), hist_stat = 1L, bins = 6L,
                  bounds = c(0, 6))
  expect_identical(r$tables, 5)
  expect_equal(r$hist, c(0, 8, 0, 0, 6, 1) / 15, tolerance = 1e-12)

  # Each table as the observed sample: the Prob P value adds up the tables
  # at most as probable as that one.
  probs <- c(2, 8, 2, 2, 1) / 15
  for (p in probs) {
    r <- Zygotab:::exact_test(c(2, 2, 2), c(-1, p, 0, 0))
    expect_equal(r$p[2], sum(probs[probs <= p + 1e-12]), tolerance = 1e-12)
  }

  # Counts 4,4,2: nine tables in four blocks, against the plain enumeration.
  ref <- ref_test(c(4, 4, 2), c(-1, 0.1, 0.5, 3))
  r <- Zygotab:::exact_test(c(4, 4, 2), c(-1, 0.1, 0.5, 3), hist_stat = 1L, bins = 40L,
                  bounds = hist_bounds[[2]])
  expect_identical(r$tables, 9)
  expect_identical(ref$count, 9L)
  expect_equal(r$p, ref$p, tolerance = 1e-12)
  expect_equal(r$hist, ref_histogram(1, ref_binned(ref$stats, 1),
                                     ref$stats["Prob", ], 40L, hist_bounds[[2]]),
               tolerance = 1e-12)
})

test_that("table counts of hand-counted samples", {
  cases <- list(list(m = c(4, 3, 3), count = 9),
                list(m = c(5, 4, 3, 2), count = 58),
                list(m = c(3, 3, 3, 3), count = 47))
  for (case in cases) {
    r <- Zygotab:::exact_test(case$m, c(-1, 0.5, 0, 0))
    expect_identical(r$tables, case$count, label = paste(case$m, collapse = ","))
    expect_identical(length(ref_tables(case$m)), as.integer(case$count))
  }
})

test_that("the probabilities of all tables add up to 1 on large enumerations", {
  # Observed LLR 0, Prob 1 and X2 0 make every table at least as extreme, so
  # those P values are the total probability; one bin spanning every U
  # collects it again.
  samples <- list(c(60, 50, 40), c(30, 20, 12, 8), c(14, 10, 8, 5, 3, 2),
                  c(7, 5, 4, 3, 3, 2, 2), c(5, 4, 3, 3, 2, 2, 1, 1, 1))
  for (m in samples) {
    n <- sum(m) / 2
    r <- Zygotab:::exact_test(m, c(0, 1, 0, 0), hist_stat = 2L, bins = 1L,
                    bounds = c(-n - 1, 2 * n * length(m)))
    label <- paste(m, collapse = ",")
    expect_gt(r$tables, 1000)
    expect_equal(r$p[c(1, 2, 4)], c(1, 1, 1), tolerance = 1e-10, label = label)
    expect_equal(r$hist, 1, tolerance = 1e-10, label = label)
  }
})

test_that("P values, table count and histogram match a plain enumeration", {
  set.seed(20240611)
  for (k in 3:6) {
    done <- 0
    while (done < 3) {
      s <- random_sample(k, sample(6:30, 1))
      # The plain enumeration in R is slow: keep samples of modest size.
      if (Zygotab:::exact_test(s$m, s$obs)$tables > 3000) next
      done <- done + 1
      stat <- done %% 4
      ref <- ref_test(s$m, s$obs)
      r <- Zygotab:::exact_test(s$m, s$obs, hist_stat = stat, bins = 40L,
                      bounds = hist_bounds[[stat + 1]])
      label <- paste(s$m, collapse = ",")
      expect_identical(r$tables, as.double(ref$count), label = label)
      expect_equal(r$p, ref$p, tolerance = 1e-10, label = label)
      expect_equal(r$hist, ref_histogram(stat, ref_binned(ref$stats, stat),
                                         ref$stats["Prob", ], 40L,
                                         hist_bounds[[stat + 1]]),
                   tolerance = 1e-10, label = label)
      expect_identical(r$counts, s$m)
    }
  }
})

# The choices made above the last level, in the order the enumeration makes
# them: a[i][i], a[i][i-1], ..., a[i][2] for i = k down to 4, then a[3][3].
upper_choices <- function(a) {
  k <- nrow(a)
  rows <- if (k >= 4) unlist(lapply(k:4, function(i) a[i, i:2])) else NULL
  c(rows, a[3, 3])
}

test_that("a time limit of 0 stops after the first last-level step", {
  # The limit has passed at every check, but the checks before the first
  # table find a count of 0 and leave it. The first last-level step lists
  # all tables that share the least upper choices; the check of the next
  # step stops the run.
  samples <- list(c(14, 12, 10), c(9, 7, 5, 3), c(6, 5, 4, 3, 2))
  for (m in samples) {
    tabs <- ref_tables(m)
    st <- vapply(tabs, ref_stats, numeric(4), m = m)
    choices <- do.call(rbind, lapply(tabs, upper_choices))
    least <- do.call(order, as.data.frame(choices))[1]
    first <- apply(choices, 1, function(row) all(row == choices[least, ]))
    expect_lt(sum(first), length(tabs))

    r <- Zygotab:::exact_test(m, c(-1, 0.5, 0, 0), hist_stat = 3L, bins = 40L,
                    bounds = hist_bounds[[4]], time_limit = 0L)
    label <- paste(m, collapse = ",")
    expect_false(r$complete, label = label)
    expect_identical(r$tables, as.double(sum(first)), label = label)
    expect_identical(r$p, rep(NA_real_, 4), label = label)
    expect_equal(r$hist, ref_histogram(3, st["X2", first], st["Prob", first],
                                       40L, hist_bounds[[4]]),
                 tolerance = 1e-12, label = label)
  }
})

test_that("a run with a single last-level step finishes despite a passed limit", {
  # With one copy of allele 3 there is one homozygote choice, hence one
  # last-level step, and no check comes after its tables.
  m <- c(9, 6, 1)
  obs <- c(-0.8, 0.2, 0.4, 1.5)
  ref <- ref_test(m, obs)
  r <- Zygotab:::exact_test(m, obs, time_limit = 0L)
  expect_identical(r$tables, as.double(ref$count))
  expect_equal(r$p, ref$p, tolerance = 1e-12)
})
