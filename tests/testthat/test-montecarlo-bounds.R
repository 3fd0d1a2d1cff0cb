# Every Monte Carlo P value comes with a one-sided 95% Clopper-Pearson upper
# bound, which holds where no table drawn was as extreme; print() shows a P
# value of 0 as "< bound", hw_combine() enters it as that bound, and
# hw_global() gives no standard error of 0.

test_that("the upper bound covers the exact P value in at least 95% of runs", {
  g <- c(rep("A/A", 10), rep("A/B", 4), rep("B/B", 8), rep("A/C", 3), "C/C",
         rep("B/C", 2))
  exact <- hw_test(g, method = "exact")$p_values
  # P values from 0.004 to 0.02: with 200 tables a run often draws none as
  # extreme, where P +- 2 standard errors is the single point 0.
  expect_true(all(exact < 0.03))
  set.seed(5)
  runs <- 400
  hits <- replicate(runs, {
    r <- hw_test(g, method = "montecarlo", trials = 200)
    stopifnot(all(r$upper_bounds >= r$p_values))
    rbind(bound = r$upper_bounds >= exact,
          se = abs(r$p_values - exact) <= 2 * r$std_errors)
  })
  coverage <- apply(hits, 1:2, mean)
  slack <- 3 * sqrt(0.95 * 0.05 / runs)
  expect_true(all(coverage["bound", ] >= 0.95 - slack), label = toString(coverage["bound", ]))
  # The check tells the two apart: the interval of standard errors misses
  # far more often at these P values.
  expect_lt(min(coverage["se", ]), 0.8)
})

test_that("the bound is Clopper-Pearson's, and where no table was as extreme it is printed and combined", {
  # Beta quantiles by bisection of the binomial tail: the bound b for k of
  # N tables is where P(at most k of N | b) falls to 5%.
  by_bisection <- function(k, N) {
    lo <- 0; hi <- 1
    for (i in 1:60) {
      mid <- (lo + hi) / 2
      if (pbinom(k, N, mid) > 0.05) lo <- mid else hi <- mid
    }
    (lo + hi) / 2
  }
  for (case in list(c(0, 1000), c(3, 200), c(50, 100), c(7, 7)))
    expect_equal(Zygotab:::mc_upper_bound(case[1] / case[2], case[2]),
                 if (case[1] == case[2]) 1 else by_bisection(case[1], case[2]),
                 tolerance = 1e-9, label = toString(case))

  d <- data.frame(pop = rep(c("p1", "p2"), each = 30),
                  L = c(rep(c("a/a", "b/b"), 15), rep(c("a/a", "a/b", "b/b"), 10)),
                  stringsAsFactors = FALSE)
  set.seed(2)
  r <- hw_test(d, pop = "pop", method = "montecarlo", trials = 500)
  deficit <- r[r$population == "p1", ]
  expect_identical(deficit$p_Prob, 0)
  b <- 1 - 0.05^(1 / deficit$tables)
  expect_equal(deficit$upper_Prob, b, tolerance = 1e-12)
  out <- capture.output(print(r))
  expect_match(grep("^ *L ", out, value = TRUE), paste0("< ", format(b, digits = 4)),
               fixed = TRUE)
  expect_true(any(grepl("95% upper confidence bound (Clopper-Pearson)", out, fixed = TRUE)))
  combined <- hw_combine(r, by = "all")
  expect_equal(combined$chi2, -2 * (log(b) + log(r$p_Prob[2])), tolerance = 1e-12)
  expect_true(combined$chi2_bound)

  set.seed(3)
  g <- hw_global(d, pop = "pop", trials = 400)
  zero <- g$p_value == 0
  expect_true(any(zero))
  expect_true(all(is.na(g$std_error[zero])))
  expect_equal(g$p_upper[zero], rep(1 - 0.05^(1 / 400), sum(zero)), tolerance = 1e-12)
  expect_true(all(g$p_upper >= g$p_value))
  expect_equal(g$std_error[!zero], sqrt(g$p_value * (1 - g$p_value) / 400)[!zero])
})

test_that("hw_combine takes a result of no rows and refuses P values outside [0, 1]", {
  r <- data.frame(locus = c("A", "B"), method = "exact", tables = 3,
                  p_Prob = c(0.5, 0.2), stringsAsFactors = FALSE)
  none <- hw_combine(r[0, ])
  expect_identical(none$scope, "all")
  expect_identical(none$samples, 0L)
  expect_match(none$note, "no sample carries information")
  for (bad in list(-1, 2, Inf, NaN)) {
    r$p_Prob[2] <- bad
    expect_error(hw_combine(r), paste0("row 2 of `result` has p_Prob = ", format(bad)),
                 fixed = TRUE)
  }
})

test_that("a genepop file whose only locus is haploid is refused, naming it", {
  file <- tempfile(fileext = ".txt")
  writeLines(c("haploid only", "mtDNA", "Pop", "a1 , 01", "a2 , 02", "a3 , 01"), file)
  expect_error(read_genepop(file), 'only locus "mtDNA" holds haploid genotypes')
})
