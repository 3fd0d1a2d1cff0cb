# The exact test of X-chromosomal variants: against brute-force enumeration
# and against the peers' reports.

test_that("X-chromosome P and mid-P values are those of full enumeration", {
  set.seed(14)
  cases <- rbind(c(0, 0, 3, 4, 2), c(5, 0, 0, 0, 0), c(0, 3, 0, 0, 0),
                 c(2, 3, 0, 0, 0), c(0, 0, 0, 6, 0), c(1, 1, 1, 1, 1),
                 c(29, 26, 21, 47, 28),  # another outcome ties with the observed
                 t(replicate(40, sample(0:12, 5, replace = TRUE))))
  r <- Zygotab:::x_exact_test(cases[, 1], cases[, 2], cases[, 3], cases[, 4], cases[, 5])
  for (i in seq_len(nrow(cases))) {
    ref <- do.call(ref_x_test, as.list(cases[i, ]))
    expect_equal(r$p[i], ref$p, tolerance = 1e-12, label = paste(cases[i, ], collapse = " "))
    expect_equal(r$midp[i], ref$midp, tolerance = 1e-12, label = paste(cases[i, ], collapse = " "))
  }
})

test_that("X-chromosome tests agree with HardyWeinberg's HWExactStats to 1e-9", {
  skip_if_not_installed("HardyWeinberg")
  set.seed(23)
  n <- 300
  males <- rbinom(n, 400, 0.5)
  p <- runif(n, 0.05, 0.95)
  x <- cbind(A = rbinom(n, males, p), B = 0, AA = 0, AB = 0, BB = 0)
  x[, "B"] <- males - x[, "A"]
  females <- rbinom(n, 600, 0.5)
  for (i in seq_len(n)) {
    g <- rmultinom(1, females[i], c(p[i]^2 * 1.1, 2 * p[i] * (1 - p[i]), (1 - p[i])^2))
    x[i, 3:5] <- g
  }
  r <- Zygotab:::x_exact_test(x[, 1], x[, 2], x[, 3], x[, 4], x[, 5])
  expect_equal(r$p, HardyWeinberg::HWExactStats(x, x.linked = TRUE, verbose = FALSE),
               tolerance = 1e-9)
  expect_equal(r$midp, HardyWeinberg::HWExactStats(x, x.linked = TRUE, midp = TRUE,
                                                   verbose = FALSE), tolerance = 1e-9)
})
