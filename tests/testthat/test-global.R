# hw_global(): the multi-sample score tests per population, per locus and
# over all, against the exact distribution of sums of U by enumeration and
# against genepop's global tests.

test_that("global P values agree with the enumerated distribution of the summed scores", {
  skip_if_not_installed("genepop")  # for its example file
  d <- read_genepop_example("sample.txt")
  loci <- d[names(d) != "population"]
  trials <- 4e4
  for (side in c("deficit", "excess")) {
    set.seed(21)
    ours <- hw_global(d, pop = "population", alternative = side, trials = trials)
    expect_identical(attr(ours, "alternative"), side)
    for (scope in c("population", "locus")) {
      groups <- if (scope == "population")
        lapply(split(loci, d$population), as.list) else
        lapply(loci, split, d$population)
      for (name in names(groups)) {
        terms <- Filter(Negate(is.null), lapply(groups[[name]], ref_u_distribution))
        exact <- ref_u_sum(terms)
        row <- ours[ours$scope == scope & ours$name == name, ]
        label <- sprintf("%s, %s %s", side, scope, name)
        expect_equal(row$U, exact$observed, tolerance = 1e-9, label = label)
        p <- ref_u_p(exact, side)
        expect_lte(abs(row$p_value - p), 4 * sqrt(p * (1 - p) / trials) + 1e-12,
                   label = label)
        expect_equal(row$std_error, sqrt(row$p_value * (1 - row$p_value) / trials),
                     label = label)
      }
    }
  }
})

test_that("global P values agree with genepop's within the joint standard errors", {
  skip_if_not_installed("genepop")
  trials <- 1e5
  for (file in c("sample.txt", "Fmulti.txt")) {
    d <- read_genepop_example(file)
    for (side in c("deficit", "excess")) {
      theirs <- genepop_global(run_genepop(genepop_example(file),
                                           paste("global", side)))
      theirs <- theirs[!is.na(theirs$p_value), ]
      pop <- theirs$scope == "population"
      theirs$label[pop] <- levels(d$population)[as.integer(theirs$label[pop])]
      set.seed(22)
      ours <- hw_global(d, pop = "population", alternative = side, trials = trials)
      expect_identical(sort(unique(ours$scope)), sort(unique(theirs$scope)))
      for (i in seq_len(nrow(theirs))) {
        # genepop cuts the names of loci to its column width.
        row <- ours[ours$scope == theirs$scope[i] &
                      (ours$name == theirs$label[i] |
                         substr(ours$name, 1L, 15L) == theirs$label[i]), ]
        label <- sprintf("%s, %s, %s %s", file, side, theirs$scope[i],
                         theirs$label[i])
        expect_identical(nrow(row), 1L, label = label)
        joint <- sqrt(row$std_error^2 + theirs$std_error[i]^2)
        # Both print P values to four decimals.
        expect_lte(abs(row$p_value - theirs$p_value[i]), 3 * joint + 1e-4,
                   label = label)
      }
    }
  }
})

test_that("hw_global reports every scope, with the scores and samples it summed", {
  set.seed(5)
  x <- data.frame(a = sample(c("1/1", "1/2", "2/2", "1/3", "3/3"), 60, TRUE),
                  b = sample(c("5/5", "5/6", "6/6"), 60, TRUE),
                  c = rep("7/7", 60),
                  stringsAsFactors = FALSE)
  where <- rep(c("north", "south", "east"), each = 20)
  x$b[where == "east"] <- "5/5"
  set.seed(1)
  g <- hw_global(x, pop = where, trials = 2000)
  expect_identical(g$scope, c(rep("population", 3L), rep("locus", 3L), "all"))
  expect_identical(g$name, c("north", "south", "east", "a", "b", "c", "all"))
  # Locus c has one allele everywhere, locus b one in the east.
  expect_identical(g$samples, c(2L, 2L, 1L, 3L, 2L, 0L, 5L))
  expect_true(is.na(g$p_value[g$name == "c"]) && is.na(g$U[g$name == "c"]))
  u <- function(genotypes) hw_test(genotypes, "U")$observed[["U"]]
  expect_equal(g$U[g$name == "north"], u(x$a[1:20]) + u(x$b[1:20]), tolerance = 1e-12)
  expect_equal(g$U[g$name == "all"], sum(g$U[g$scope == "population"]),
               tolerance = 1e-12)
  drawn <- g$p_value[g$samples > 0] * 2000
  expect_true(all(abs(drawn - round(drawn)) < 1e-9))

  # The same with the populations in a column, and again from the same seed.
  set.seed(1)
  expect_identical(hw_global(cbind(x, site = where), pop = "site", trials = 2000), g)
  # Without pop all individuals form one population.
  one <- hw_global(x, trials = 2000)
  expect_identical(one$scope, c("population", "locus", "locus", "locus", "all"))
  expect_identical(one$samples, c(2L, 1L, 1L, 0L, 2L))

  # A genind object carries its populations.
  skip_if_not_installed("adegenet")
  env <- new.env()
  utils::data("nancycats", package = "adegenet", envir = env)
  loci <- Zygotab:::genind_loci(env$nancycats, "/")
  set.seed(2)
  from_genind <- hw_global(env$nancycats, trials = 1000)
  set.seed(2)
  expect_identical(hw_global(loci$loci, pop = loci$pop, trials = 1000), from_genind)
  expect_identical(sum(from_genind$scope == "population"), 17L)
})

test_that("hw_global refuses populations and settings it cannot use", {
  x <- data.frame(a = c("1/1", "1/2", "2/2", "1/2"))
  expect_error(hw_global(x, pop = c("p", "q")), "2 labels for 4 individuals")
  expect_error(hw_global(x, pop = c("p", NA, "q", "q")), "individual 2 is NA")
  expect_error(hw_global(x, pop = "site"), "names no column")
  expect_error(hw_global(x, trials = 0), "`trials`")
  expect_error(hw_global(x, alternative = "auto"), "should be one of")
  expect_error(hw_global(data.frame(a = c("1/1", "1/1"))), "nothing to test")
  expect_error(hw_global(list(a = 1)), "genotypes of many loci")
  expect_error(hw_global(x, time_limit = 1e-6), "time limit of 1e-06 s ran out")
  # The library is ready for the next run.
  expect_identical(hw_global(x, trials = 8)$samples, c(1L, 1L, 1L))
})
