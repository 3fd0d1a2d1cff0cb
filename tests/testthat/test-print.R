# print() of results: Monte Carlo P values of 0 as the bound they are,
# standard errors beside the estimates, and tables of loci by populations.

test_that("a Monte Carlo P value with no table as extreme prints as < 1/N", {
  g <- c(rep("A/A", 12), rep("A/B", 2), rep("B/B", 9), rep("A/C", 3), "C/C",
         rep("B/C", 2))
  set.seed(3)
  r <- hw_test(g, method = "montecarlo", trials = 1000, statistic = "LLR")
  expect_identical(r$p_values[["LLR"]], 0)
  out <- capture.output(print(r))
  # The 95% Clopper-Pearson upper bound b with none of 1000 tables as
  # extreme solves (1 - b)^1000 = 0.05.
  b <- format(1 - 0.05^(1 / 1000), digits = 4)
  expect_true(any(grepl(paste0("LLR = -9.3885, p-value < ", b), out, fixed = TRUE)))
  expect_false(any(grepl("2.2e-16", out, fixed = TRUE)))
  llr <- strsplit(trimws(tail(grep("^LLR ", out, value = TRUE), 1)), " +")[[1]]
  expect_identical(llr[-(1:2)], c("<", b, "-", b))
})

test_that("many loci print with standard errors, populations as a table", {
  d <- data.frame(pop = rep(c("p1", "p2"), each = 12),
                  L1 = rep(c("a/a", "a/b", "b/b", "a/c"), 6),
                  L2 = rep(c("x/x", "x/y", "y/y", "x/x", "x/y", "x/x"), 4),
                  stringsAsFactors = FALSE)
  set.seed(4)
  r <- hw_test(d, pop = "pop", method = "montecarlo", trials = 800, statistic = "U")
  out <- capture.output(print(r))
  expect_identical(out[1], "P values of U by locus and population")
  row <- grep("^ *L2 ", out, value = TRUE)
  cells <- r$p_U[r$locus == "L2"]
  expected <- sprintf("%s (%s)", vapply(cells, format.pval, "", digits = 4),
                      vapply(r$se_U[r$locus == "L2"], format, "", digits = 2))
  expect_identical(regmatches(row, gregexpr("[0-9.e-]+ \\([0-9.e-]+\\)", row))[[1]],
                   expected)
  expect_true(any(grepl("4 samples: 0 exact, 4 Monte Carlo", out, fixed = TRUE)))

  pooled <- capture.output(print(hw_test(d[-1], method = "exact")))
  expect_true(any(grepl("Fis_WC", pooled, fixed = TRUE)))
  expect_identical(length(grep("^ *L[12] ", pooled)), 2L)
})

test_that("some columns of a result print as a data frame", {
  d <- data.frame(L1 = rep(c("a/a", "a/b", "b/b", "a/c"), 6), stringsAsFactors = FALSE)
  r <- hw_test(d, method = "exact")
  part <- r[, c("locus", "p_U")]
  expect_identical(capture.output(print(part)), capture.output(print(as.data.frame(part))))
})
