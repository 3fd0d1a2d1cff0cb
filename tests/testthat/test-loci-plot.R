# plot() of many results: Q-Q plot of the P values, ternary plot of the
# genotype frequencies.

test_that("the Q-Q plot draws sorted -log10 P against uniform expectations", {
  set.seed(4)
  counts <- t(replicate(200, tabulate(rbinom(80, 2, runif(1, 0.1, 0.5)) + 1, 3)))
  colnames(counts) <- c("AA", "AB", "BB")
  counts[1, ] <- c(40, 0, 40)  # a P value far below the others
  r <- hw_snps(counts)
  pdf(NULL)
  on.exit(dev.off())
  out <- plot(r)
  expect_named(out, c("qq", "ternary"))
  m <- nrow(r)
  expect_equal(out$qq$expected, -log10(ppoints(m)))
  expect_equal(out$qq$observed, -log10(sort(r$p_Prob)))
  # The band holds the middle 95% of each uniform order statistic.
  i <- seq_len(m)
  expect_equal(10^-out$qq$lower, qbeta(0.975, i, m - i + 1))
  expect_true(all(out$qq$lower <= out$qq$expected & out$qq$expected <= out$qq$upper))

  het <- plot(r, which = "qq", statistic = "het_excess")$qq
  expect_equal(het$observed, -log10(sort(r$p_het_excess)))
  expect_error(plot(r, statistic = "Fis"), "no column p_Fis.*Prob")
})

test_that("the ternary plot puts Hardy-Weinberg proportions on the parabola", {
  counts <- rbind(c(AA = 25, AB = 50, BB = 25), c(AA = 81, AB = 18, BB = 1),
                  c(AA = 10, AB = 0, BB = 10), c(AA = 0, AB = 0, BB = 0),
                  c(AA = 2, AB = 6, BB = 2))
  r <- hw_snps(counts)
  pdf(NULL)
  on.exit(dev.off())
  t <- plot(r, which = "ternary")$ternary
  expect_identical(nrow(t), 4L)  # the variant without genotypes is left out
  f <- counts[-4, ] / rowSums(counts[-4, ])
  expect_equal(t$x, unname(f[, "BB"] + f[, "AB"] / 2))
  expect_equal(t$y, unname(f[, "AB"] * sqrt(3) / 2))
  on_parabola <- abs(t$y - 2 * t$x * (1 - t$x) * sqrt(3) / 2) < 1e-12
  expect_identical(on_parabola, c(TRUE, TRUE, FALSE, FALSE))
})

test_that("results of hw_test on many loci get the Q-Q plot alone", {
  set.seed(8)
  loci <- as.data.frame(replicate(12, paste(sample(c("A", "B", "C"), 40, TRUE),
                                            sample(c("A", "B"), 40, TRUE),
                                            sep = "/")))
  # A monomorphic locus carries no information: its P value of 1 is left out.
  loci$mono <- "A/A"
  r <- hw_test(loci)
  class(r) <- c("hw_loci", "data.frame")
  pdf(NULL)
  on.exit(dev.off())
  out <- plot(r, statistic = "U")
  expect_named(out, "qq")
  expect_identical(nrow(out$qq), 12L)
  expect_equal(out$qq$observed, -log10(sort(r$p_U[r$method != "none"])))
  expect_error(plot(r, which = "ternary"), "needs the genotype counts AA, AB, BB")
})
