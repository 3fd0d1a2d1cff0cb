# The plan of a test (exact, walk or Monte Carlo, pieces and streams, and
# why, in words with the figures) is the library's, made from the sample and
# the settings alone; and a site of many alleles is tested by the library,
# by every route alike.

test_that("the library plans as the rule written out in R, in the same words", {
  samples <- list(c(3, 1), c(10, 6), c(40, 30), c(5, 3, 2), c(200, 150, 100),
                  c(12, 8, 6, 4, 2), c(300, 200, 120, 80, 50), rep(4, 10),
                  c(30, 25, 20, 18, 15, 12, 10, 8, 6, 4), c(2e5, 1e5, 5e4))
  grid <- expand.grid(sample = seq_along(samples),
                      method = c("auto", "exact", "montecarlo"),
                      max_tables = c(10, 1e8, Inf), trials = c(1e3, 1e7),
                      budget = c(0.1, 5), stringsAsFactors = FALSE)
  old <- options(Zygotab.auto_seconds = NULL)
  on.exit(options(old))
  chosen <- character(0)
  for (i in seq_len(nrow(grid))) {
    g <- grid[i, ]
    m <- stats::setNames(as.integer(samples[[g$sample]]), paste0("a", seq_along(samples[[g$sample]])))
    settings <- Zygotab:::run_settings(g$method, g$trials, g$max_tables, Inf, "/", ".", 1L,
                                       FALSE)
    # A method that cannot take the sample is refused before any plan.
    obstacles <- tryCatch(Zygotab:::check_method(m, g$method, ""), error = function(e) NULL)
    if (is.null(obstacles)) next
    options(Zygotab.auto_seconds = g$budget)
    plan <- Zygotab:::plan_run(m, settings, obstacles)
    expected <- ref_plan(m, g$method, g$trials, g$max_tables, g$budget, obstacles)
    expect_identical(plan[names(expected)], expected,
                     label = paste(toString(m), g$method, g$max_tables, g$trials, g$budget))
    chosen <- c(chosen, plan$method)
  }
  # The table reaches every method, pieces and streams.
  expect_setequal(unique(chosen), c("exact", "walk", "montecarlo"))
})

test_that("a sample the exact test cannot take is planned for the Monte Carlo test, saying why", {
  m <- c(A = 70000L, B = 30000L, C = 20000L)
  settings <- Zygotab:::run_settings("auto", 1e4, 1e8, Inf, "/", ".", 1L, FALSE)
  obstacles <- Zygotab:::check_method(m, "auto", "")
  expect_match(obstacles$exact, "allele \"A\" has 70000 copies", fixed = TRUE)
  plan <- Zygotab:::plan_run(m, settings, obstacles)
  expect_identical(plan[c("method", "why", "tables")],
                   ref_plan(m, "auto", 1e4, 1e8, 0.1, obstacles)[c("method", "why", "tables")])
  expect_identical(plan$method, "montecarlo")
})

test_that("the budget of auto is the option Zygotab.auto_seconds, and no other spelling", {
  g <- c(rep("A/A", 30), rep("A/B", 40), rep("B/B", 20), rep("A/C", 25), rep("B/C", 20),
         rep("C/C", 10), rep("A/D", 15), rep("B/D", 12), rep("C/D", 8), rep("D/D", 5))
  old <- options(Zygotab.auto_seconds = NULL, zygotab.auto_seconds = NULL)
  on.exit(options(old))
  default <- hw_test(g, trials = 1e3)$plan$why
  # A budget too small for any exact test, spelled as the package spells
  # its options, moves the sample to the Monte Carlo test and is named.
  options(Zygotab.auto_seconds = 1e-12)
  r <- hw_test(g, trials = 1e3, max_tables = 1e8)
  expect_identical(r$plan$method, "montecarlo")
  expect_match(r$plan$why, "more than the budget of 1e-12 s", fixed = TRUE)
  options(Zygotab.auto_seconds = NULL, zygotab.auto_seconds = 1e-12)
  expect_identical(hw_test(g, trials = 1e3)$plan$why, default)
  options(zygotab.auto_seconds = -1)
  expect_identical(hw_test(g, trials = 1e3)$plan$why, default)
})

# Calls of sites of three to eight alleles over 80 samples, from `seed`.
many_allele_calls <- function(seed) {
  set.seed(seed)
  site <- function(k, probs = NULL) {
    a <- sample(0:(k - 1), 160, replace = TRUE, prob = probs)
    paste0(a[1:80], "/", a[81:160])
  }
  gt <- rbind(site(3), site(4, c(.7, .2, .05, .05)), site(3, c(.9, .05, .05)),
              site(5), site(6, c(.5, .2, .1, .1, .05, .05)), site(8),
              c(rep("0/0", 78), "1/2", "2/2"), c(rep("0/0", 79), "0/2"))
  dimnames(gt) <- list(paste0("site", seq_len(nrow(gt))), paste0("id", 1:80))
  gt
}

# The genotype table of the calls of one site, as hw_test() reads a table.
calls_table <- function(calls) {
  a <- do.call(rbind, strsplit(calls, "/", fixed = TRUE))
  alleles <- sort(unique(as.vector(a)))
  tab <- table(factor(pmax(a[, 1], a[, 2]), alleles), factor(pmin(a[, 1], a[, 2]), alleles))
  matrix(as.vector(tab), length(alleles), dimnames = list(alleles, alleles))
}

# hw_test()'s exact test of the calls of one site (whose allele "0" is no
# missing code).
exact_test_of <- function(calls) suppressMessages(hw_test(calls_table(calls), method = "exact"))

test_that("an exact row of a site of many alleles is hw_test()'s of its table", {
  gt <- many_allele_calls(3)
  r <- hw_snps(gt, trials = 2e3)
  exact <- grepl("exact test of all genotypes", r$note)
  expect_gte(sum(exact), 3)
  for (i in which(exact)) {
    h <- exact_test_of(gt[i, ])
    expect_identical(unname(unlist(r[i, c("p_LLR", "p_Prob", "p_U", "p_X2")])),
                     unname(h$p_values), label = r$variant[i])
    expect_identical(r$note[i], sprintf("%d alleles: exact test of all genotypes",
                                        length(h$allele_counts)))
    expect_equal(r$het_obs[i], h$heterozygosity[["observed"]])
    expect_equal(r$het_exp[i], h$heterozygosity[["expected"]])
    expect_identical(r$upper_Prob[i], NA_real_)
  }
  single <- which(r$variant == "site8")
  expect_identical(r$note[single], paste("allele \"2\" has a single copy:",
                                         "one possible table, no information"))
  expect_identical(r$p_Prob[single], 1)
})

test_that("a Monte Carlo row of a site of many alleles draws from its own seed, and estimates P", {
  gt <- many_allele_calls(4)
  run <- function(x = gt, seed = 1, ...) {
    set.seed(seed)
    hw_snps(x, trials = 4e4, max_tables = 10, ...)
  }
  one <- run()
  mc <- grepl("Monte Carlo test of all genotypes \\(40000 tables\\)", one$note)
  expect_gte(sum(mc), 4)
  # The same seed, any cores, any other sites beside it and any order.
  expect_identical(run(cores = 4), one)
  backwards <- run(gt[rev(seq_len(nrow(gt))), ])
  expect_identical(rev(backwards$p_Prob), one$p_Prob)
  expect_identical(rev(backwards$note), one$note)
  alone <- run(gt[which(mc)[2L], , drop = FALSE])
  expect_identical(alone$p_Prob, one$p_Prob[which(mc)[2L]])
  # R's random stream moves by the one draw of the run's seed alone.
  set.seed(1)
  hw_snps(gt, trials = 4e4, max_tables = 10)
  after <- stats::runif(1)
  set.seed(1)
  sample.int(.Machine$integer.max, 1L)
  expect_identical(stats::runif(1), after)
  # Another seed draws other tables; another name is another site.
  expect_false(identical(run(seed = 2)$p_Prob[mc], one$p_Prob[mc]))
  renamed <- gt
  rownames(renamed)[which(mc)] <- paste0(rownames(gt)[which(mc)], "x")
  expect_false(identical(run(renamed)$p_Prob[mc], one$p_Prob[mc]))
  # The draws are fair: each P value lies within 4 standard errors of the
  # exact one, and the bound is Clopper-Pearson's.
  fair <- 0
  for (i in which(mc)) {
    tables <- suppressMessages(hw_count(calls_table(gt[i, ]), max = 2e6))
    if (isFALSE(attr(tables, "complete"))) next
    fair <- fair + 1
    exact <- exact_test_of(gt[i, ])$p_values
    p <- unlist(one[i, c("p_LLR", "p_Prob", "p_U", "p_X2")])
    se <- sqrt(pmax(exact * (1 - exact), 0) / 4e4)
    expect_true(all(abs(p - exact) <= 4 * se + 1e-12),
                label = paste(one$variant[i], toString(p), toString(exact)))
    k <- round(one$p_Prob[i] * 4e4)
    expect_equal(one$upper_Prob[i], stats::qbeta(0.95, k + 1, 4e4 - k), tolerance = 1e-12)
  }
  expect_gte(fair, 3)
})

test_that("a site of many alleles drawn on the library's streams gives one row on any cores", {
  set.seed(9)
  a <- sample(0:2, 400, TRUE, c(.5, .3, .2))
  gt <- rbind(big = paste0(a[1:200], "/", a[201:400]))
  colnames(gt) <- paste0("id", 1:200)
  # 5e5 tables of 200 individuals are 1e8 pairings: the streams on threads.
  run <- function(cores) {
    set.seed(5)
    hw_snps(gt, trials = 5e5, max_tables = 10, cores = cores)
  }
  one <- run(1)
  expect_match(one$note, "Monte Carlo test of all genotypes (500000 tables)", fixed = TRUE)
  expect_identical(run(4), one)
  exact <- exact_test_of(gt[1, ])$p_values[["Prob"]]
  expect_lt(abs(one$p_Prob - exact), 4 * sqrt(exact * (1 - exact) / 5e5) + 1e-12)
})

test_that("the budget is written in the plan's words as R writes the number", {
  m <- c(a1 = 30L, a2 = 25L, a3 = 20L, a4 = 18L, a5 = 15L, a6 = 12L, a7 = 10L, a8 = 8L,
         a9 = 6L, a10 = 4L)
  settings <- Zygotab:::run_settings("auto", 1e5, 1e8, Inf, "/", ".", 1L, FALSE)
  obstacles <- Zygotab:::check_method(m, "auto", "")
  old <- options(Zygotab.auto_seconds = NULL)
  on.exit(options(old))
  for (budget in c(1e-12, 2.5e-7, 1e-4, 1 / 3, 0.5, 3, 1e5, 123456, 1234567.1)) {
    options(Zygotab.auto_seconds = budget)
    plan <- Zygotab:::plan_run(m, settings, obstacles)
    expected <- ref_plan(m, "auto", 1e5, 1e8, budget, obstacles)
    expect_identical(plan$why, expected$why)
    if (plan$method == "montecarlo")
      expect_match(plan$why, paste0("budget of ", format(budget), " s"), fixed = TRUE)
  }
})

test_that("an exact test of a site of many alleles stopped by the time limit gives way to Monte Carlo", {
  set.seed(12)
  a <- sample(0:3, 1200, TRUE)
  gt <- rbind(slow = paste0(a[1:600], "/", a[601:1200]))
  colnames(gt) <- paste0("id", 1:600)
  # With a budget of a million seconds "auto" enumerates, and the second
  # it is given is far too short for the tables of 600 individuals.
  old <- options(Zygotab.auto_seconds = 1e6)
  on.exit(options(old))
  r <- hw_snps(gt, trials = 1e3, max_tables = Inf, time_limit = 1)
  expect_match(r$note, paste0("^4 alleles: Monte Carlo test of all genotypes \\(1000 tables\\); ",
                              "the exact test reached the time limit of 1 s after [0-9]+ ",
                              "tables; the Monte Carlo test was used instead$"))
  expect_false(is.na(r$p_Prob))
  expect_error(hw_snps(gt, trials = 1e3, time_limit = 0),
               "variant \"slow\": the Monte Carlo test reached the time limit of 0 s before it drew a table",
               fixed = TRUE)
})

test_that("a site of many alleles too improbable for a double has no P value of Prob", {
  # A strong deficit of heterozygotes among 3000 individuals: its
  # probability lies far below the smallest double.
  gt <- rbind(deficit = c(rep("0/0", 1400), rep("1/1", 900), rep("2/2", 690), rep("0/1", 10)))
  colnames(gt) <- paste0("id", seq_len(ncol(gt)))
  r <- hw_snps(gt, trials = 1e3)
  expect_match(r$note, paste0("^3 alleles: Monte Carlo test of all genotypes \\(1000 tables\\); ",
                              "the probability of the sample is below the smallest double; ",
                              "its P value is not available$"))
  expect_identical(r$p_Prob, NA_real_)
  expect_identical(r$upper_Prob, NA_real_)
  expect_identical(r$p_LLR, 0)
})
