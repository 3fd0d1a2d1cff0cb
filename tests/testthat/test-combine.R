# hw_combine(): Fisher's method over the samples that carry information, by
# locus, by population and over all, against genepop and by hand.

test_that("chi2, df and P per locus, per population and over all equal genepop's", {
  skip_if_not_installed("genepop")
  for (name in c("sample.txt", "Fmulti.txt")) {
    lines <- run_genepop(genepop_example(name), "Proba")
    theirs <- genepop_fisher(lines)
    samples <- parse_genepop_hw(lines)
    d <- read_genepop_example(name)
    ours <- hw_combine(hw_test(d, pop = "population", method = "exact"))
    pops <- levels(d$population)
    theirs$name[theirs$scope == "population"] <-
      pops[as.integer(theirs$name[theirs$scope == "population"])]
    # Where genepop fell back on its Markov chain its P values are
    # estimates; compare the groups it enumerated throughout.
    mc <- samples[samples$informative & !samples$enumerated, ]
    exact_group <- ifelse(theirs$scope == "locus", !theirs$name %in% mc$locus,
                   ifelse(theirs$scope == "population",
                          !theirs$name %in% pops[mc$pop], !nrow(mc)))
    expect_gt(sum(exact_group), 3L)
    for (i in which(exact_group)) {
      row <- ours[ours$scope == theirs$scope[i] & ours$name == theirs$name[i], ]
      label <- sprintf("%s, %s %s", name, theirs$scope[i], theirs$name[i])
      expect_identical(nrow(row), 1L, label = label)
      expect_identical(row$df, theirs$df[i], label = label)
      expect_lte(abs(row$chi2 - theirs$chi2[i]), 5e-5 + 1e-9, label = label)
      expect_lte(abs(row$p_value - theirs$p_value[i]), 5e-7 + 1e-12, label = label)
    }
  }
})

test_that("samples without information are left out and P values of 0 enter as a bound", {
  r <- data.frame(
    population = c("p1", "p1", "p1", "p2", "p2", "p2"),
    locus = c("A", "B", "C", "A", "B", "C"),
    method = c("exact", "montecarlo", "none", "none", "exact", "montecarlo"),
    tables = c(12, 1e4, 0, 1, 30, 2e4),
    p_Prob = c(0.2, 0, NA, 1, 0.5, 0.03),
    p_U = c(0.1, 0.4, NA, 1, 0.6, 0.01),
    stringsAsFactors = FALSE)
  out <- hw_combine(r)
  expect_identical(out$scope, c("locus", "locus", "locus", "population",
                                "population", "all"))
  expect_identical(out$name, c("A", "B", "C", "p1", "p2", "all"))
  # Locus A in p2 has a single table (P values of 1); locus C in p1 has no
  # genotypes.
  expect_identical(out$samples, c(1L, 2L, 1L, 2L, 2L, 4L))
  expect_identical(out$df, 2 * out$samples)
  chi2 <- function(p) -2 * sum(log(p))
  # With none of N = 1e4 tables as extreme, the 95% Clopper-Pearson upper
  # bound b solves (1 - b)^N = 0.05.
  b <- 1 - 0.05^(1 / 1e4)
  want <- c(chi2(0.2), chi2(c(b, 0.5)), chi2(0.03), chi2(c(0.2, b)),
            chi2(c(0.5, 0.03)), chi2(c(0.2, b, 0.5, 0.03)))
  expect_equal(out$chi2, want, tolerance = 1e-12)
  expect_equal(out$p_value, pchisq(want, out$df, lower.tail = FALSE),
               tolerance = 1e-12)
  expect_true(all(is.finite(out$chi2)))
  expect_identical(out$chi2_bound, c(FALSE, TRUE, FALSE, TRUE, FALSE, TRUE))
  expect_match(out$note[out$chi2_bound], "lower bound")
  expect_identical(out$note[!out$chi2_bound], rep("", 3L))

  # Another statistic, one scope, and a result without populations.
  u <- hw_combine(r, by = "population", statistic = "U")
  expect_identical(u$name, c("p1", "p2"))
  expect_equal(u$chi2, c(chi2(c(0.1, 0.4)), chi2(c(0.6, 0.01))), tolerance = 1e-12)
  single <- hw_combine(r[r$population == "p1", -1])
  expect_identical(unique(single$scope), c("locus", "all"))
  expect_identical(single$samples[single$scope == "all"], 2L)

  # A group where no sample carries information.
  none <- hw_combine(r[r$locus == "C" & r$population == "p1", ], by = "locus")
  expect_identical(none$samples, 0L)
  expect_true(is.na(none$chi2) && is.na(none$p_value))
  expect_match(none$note, "no sample")
})

test_that("hw_combine refuses what it cannot combine", {
  expect_error(hw_combine(list(1)), "data frame that hw_test\\(\\) returns")
  r <- data.frame(locus = "A", method = "exact", tables = 3, p_Prob = 0.5)
  expect_error(hw_combine(r, by = "population"), "no population column")
  expect_error(hw_combine(r, statistic = "G"), "should be one of")
})
