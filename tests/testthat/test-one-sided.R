# One-sided U tests: heterozygote deficiency counts the tables with U at or
# above the observed value, excess those at or below, ties on both sides;
# exact and Monte Carlo, against hand-worked and enumerated samples and
# against genepop.

# A named count matrix from the cells of a genotype table below and on the
# diagonal, row by row.
lower_triangle <- function(cells) {
  k <- (sqrt(8 * length(cells) + 1) - 1) / 2
  a <- matrix(0, k, k, dimnames = list(LETTERS[1:k], LETTERS[1:k]))
  a[upper.tri(a, diag = TRUE)] <- cells  # column-major upper = row-major lower
  t(a)
}

test_that("Louis and Dempster's four-allele sample gives genepop's enumerated P values", {
  x <- lower_triangle(c(0, 3, 1, 5, 18, 1, 3, 7, 5, 2))
  deficit <- hw_test(x, "U", method = "exact", alternative = "deficit")
  excess <- hw_test(x, "U", method = "exact", alternative = "excess")
  by_sign <- hw_test(x, "U", method = "exact")
  expect_equal(deficit$p.value, 0.996727, tolerance = 5e-7 / 0.996727)
  expect_equal(excess$p.value, 0.00334289, tolerance = 5e-9 / 0.00334289)
  # The observed U is negative, so the side of its sign is excess.
  expect_lt(by_sign$observed[["U"]], 0)
  expect_identical(by_sign$p.value, excess$p.value)
  expect_identical(deficit$alternative, "heterozygote deficiency")
  expect_identical(excess$alternative, "heterozygote excess")
  expect_null(by_sign$alternative)
  # The other three statistics do not depend on the side.
  expect_identical(deficit$p_values[-3], by_sign$p_values[-3])

  set.seed(12)
  trials <- 2e5
  for (side in c("deficit", "excess")) {
    mc <- hw_test(x, "U", method = "montecarlo", trials = trials,
                  alternative = side)
    exact <- if (side == "deficit") deficit$p.value else excess$p.value
    expect_lt(abs(mc$p.value - exact), 4 * sqrt(exact * (1 - exact) / trials))
  }
})

test_that("both sides add up the enumerated tables at or beyond the observed U, ties included", {
  # (4, 4) has a table with U = 0 exactly; the others mix signs of U.
  cases <- list(c(4, 4), c(6, 2), c(4, 4, 2), c(3, 3, 2), c(4, 2, 2, 2),
                c(5, 3, 3, 1))
  for (m in cases) {
    tabs <- ref_tables(m)
    st <- vapply(tabs, ref_stats, numeric(4), m = m)
    for (t in seq_along(tabs)) {
      u <- st["U", t]
      x <- tabs[[t]]
      dimnames(x) <- list(letters[seq_along(m)], letters[seq_along(m)])
      tie <- 1e-7 * abs(u) + 1e-9
      for (side in c("deficit", "excess")) {
        want <- if (side == "deficit") sum(st["Prob", st["U", ] >= u - tie])
                else sum(st["Prob", st["U", ] <= u + tie])
        got <- hw_test(x, "U", method = "exact", alternative = side)
        expect_equal(got$p.value, want, tolerance = 1e-10,
                     label = sprintf("%s P of table %d of (%s)", side, t,
                                     paste(m, collapse = ", ")))
      }
    }
  }
  # At U = 0 the tie counts on both sides: counts (4, 4) have the tables
  # (a11, a21, a22) = (0, 4, 0), (1, 2, 1), (2, 0, 2) with U = -4, 0, 4 and
  # probabilities 8/35, 24/35, 3/35.
  zero <- lower_triangle(c(1, 2, 1))
  expect_identical(hw_test(zero, "U")$observed[["U"]], 0)
  expect_equal(hw_test(zero, "U", method = "exact", alternative = "deficit")$p.value,
               27 / 35, tolerance = 1e-12)
  expect_equal(hw_test(zero, "U", method = "exact", alternative = "excess")$p.value,
               32 / 35, tolerance = 1e-12)
})

test_that("many loci carry the side into every locus and into the result", {
  set.seed(3)
  x <- data.frame(a = sample(c("1/1", "1/2", "2/2", "1/3"), 40, TRUE),
                  b = sample(c("1/1", "1/2", "2/2", "2/3", "3/3"), 40, TRUE))
  one <- lapply(c("deficit", "excess"), function(side)
    hw_test(x, method = "exact", alternative = side))
  for (i in 1:2) {
    side <- c("deficit", "excess")[i]
    expect_identical(attr(one[[i]], "alternative"), side)
    for (locus in names(x))
      expect_identical(one[[i]]$p_U[one[[i]]$locus == locus],
                       hw_test(x[[locus]], "U", method = "exact",
                               alternative = side)$p.value)
  }
  # Each table is on one side or tied, so the two sides cover every table
  # at least once.
  expect_true(all(one[[1]]$p_U + one[[2]]$p_U >= 1 - 1e-12))
})

test_that("the plot shades the side that the one-sided P value adds up", {
  x <- lower_triangle(c(0, 3, 1, 5, 18, 1, 3, 7, 5, 2))
  pdf(NULL)
  on.exit(dev.off())
  for (side in c("deficit", "excess")) {
    r <- hw_test(x, "U", method = "exact", alternative = side)
    bars <- plot(r, "U")
    u <- r$observed[["U"]]
    above <- bars$lower >= u - 1e-5
    below <- bars$upper <= u + 1e-5
    expect_true(any(bars$extreme) && any(!bars$extreme), label = side)
    if (side == "deficit")
      expect_true(all(above[bars$extreme]) && all(below[!bars$extreme]))
    else
      expect_true(all(below[bars$extreme]) && all(above[!bars$extreme]))
  }
})

# Our one-sided U P values of `ours` (per population and locus) against
# genepop's on genepop file `file`, where genepop enumerates: equal to its
# four printed decimals. Returns the number of samples compared.
expect_sided_agreement <- function(file, ours, side, label) {
  gp <- genepop_hw(file, side)
  ours <- genepop_rows(gp, ours, label)
  expect_identical(ours$method == "none", !gp$informative, label = label)
  enumerated <- which(gp$enumerated)
  expect_lte(max(abs(ours$p_U[enumerated] - gp$p[enumerated]), 0), 5e-5 + 1e-9,
             label = paste(label, side, "P values off genepop's"))
  length(enumerated)
}

test_that("deficit and excess P values equal genepop's where it enumerates", {
  skip_if_not_installed("genepop")
  for (name in c("sample.txt", "Fmulti.txt", "PEL1600withCoord.txt")) {
    d <- read_genepop_example(name)
    for (side in c("deficit", "excess")) {
      ours <- hw_test(d, pop = "population", alternative = side, trials = 2000,
                      max_tables = 1e7)
      expect_gt(expect_sided_agreement(genepop_example(name), ours, side, name), 0)
    }
  }
  skip_if_not_installed("adegenet")
  env <- new.env()
  utils::data("nancycats", package = "adegenet", envir = env)
  loci <- Zygotab:::genind_loci(env$nancycats, "/")
  file <- tempfile(fileext = ".txt")
  Zygotab:::write_genepop(data.frame(population = loci$pop, loci$loci,
                                     check.names = FALSE), file)
  for (side in c("deficit", "excess")) {
    ours <- hw_test(env$nancycats, alternative = side, trials = 2000,
                    max_tables = 1e7)
    expect_identical(expect_sided_agreement(file, ours, side, "nancycats"), 45L)
  }
})

test_that("the drawn U scores follow the exact null distribution of U", {
  m <- c(6, 4, 3, 3)
  st <- vapply(ref_tables(m), ref_stats, numeric(4), m = m)
  exact <- tapply(st["Prob", ], round(st["U", ], 9), sum)
  set.seed(8)
  drawn <- Zygotab:::u_scores(m, 20000)
  expect_true(drawn$complete)
  scores <- drawn$scores
  expect_length(scores, 20000)
  drawn <- table(factor(round(scores, 9), names(exact)))
  expect_identical(sum(drawn), 20000L)  # every score is that of a table
  test <- suppressWarnings(chisq.test(as.vector(drawn), p = as.vector(exact)))
  expect_gt(test$p.value, 1e-3)
  # The same random state gives the same scores; the stream moves on.
  set.seed(8)
  expect_identical(Zygotab:::u_scores(m, 20000)$scores, scores)
  expect_false(identical(Zygotab:::u_scores(m, 20000)$scores, scores))
  # A time limit of 0 stops before the first table.
  stopped <- Zygotab:::u_scores(m, 100, time_limit = 0L)
  expect_length(stopped$scores, 0L)
  expect_false(stopped$complete)
})

test_that("the runs refuse a side they do not know", {
  obs <- c(-1, 0.5, 0, 0)
  expect_error(Zygotab:::run_request("exact", list(counts = c(4L, 2L), observed = obs,
                                                   side = 3L)),
               "field `side` must be one whole number from 0 to 2")
  expect_error(Zygotab:::run_request("montecarlo", list(counts = c(4L, 2L), observed = obs,
                                                        trials = 100, side = -1L)),
               "field `side` must be")
  expect_error(Zygotab:::rule_request(list(observed = obs, copies = 6L, side = 7L)),
               "field `side` must be")
  # The library names its codes as hw_test's alternatives.
  expect_identical(names(Zygotab:::library_limits()$uSides),
                   c("auto", "deficit", "excess"))
  expect_error(hw_test(c("a/a", "a/b"), alternative = "both"), "should be one of")
})
