# hw_test() on one locus: input forms, agreement with the library called
# directly and with the brute-force reference, the choice of method, the
# time limit, ties at zero and bad input.

# The table with each unordered pair counted once, named by `alleles`.
full_table <- function(tab, alleles = rownames(tab)) {
  f <- tab + t(tab) - diag(diag(tab), nrow(tab))
  dimnames(f) <- list(alleles, alleles)
  f
}

test_that("every input form gives the exact result of the library and the reference", {
  set.seed(61)
  for (k in 2:4) {
    s <- random_sample(k, c(30, 16, 10)[k - 1])
    alleles <- as.character(sample(seq(148, by = 4, length.out = k)))
    ref <- ref_test(s$m, s$obs)
    direct <- Zygotab:::exact_test(s$m, s$obs)
    results <- lapply(input_forms(s$table, alleles), hw_test, method = "exact")
    for (form in names(results)) {
      r <- results[[form]]
      label <- paste0(form, ", k = ", k)
      expect_s3_class(r, c("hw_test", "htest"))
      expect_identical(r$type, "exact", label = label)
      expect_equal(unname(r$p_values), direct$p, tolerance = 1e-12, label = label)
      expect_equal(unname(r$p_values), ref$p, tolerance = 1e-9, label = label)
      expect_equal(unname(r$observed), s$obs, tolerance = 1e-12, label = label)
      expect_identical(r$tables, as.double(ref$count), label = label)
      # Largest first; alleles of equal count may come in either order.
      expect_identical(unname(r$allele_counts[alleles]), s$m, label = label)
      expect_true(!is.unsorted(rev(r$allele_counts)), label = label)
      expect_equal(full_table(r$genotypes)[alleles, alleles],
                   full_table(s$table, alleles), label = label)
      expect_identical(r$individuals, sum(s$table), label = label)
      expect_identical(r$statistic, r$observed["Prob"], label = label)
      expect_identical(r$p.value, r$p_values[["Prob"]], label = label)
    }
    # Every form reads the same sample into the same numbers.
    for (r in results[-1]) {
      expect_identical(r$observed, results[[1]]$observed)
      expect_identical(r$p_values, results[[1]]$p_values)
      expect_identical(r$genotypes, results[[1]]$genotypes)
    }
  }
})

test_that("every input form gives the Monte Carlo result of the library", {
  set.seed(62)
  s <- random_sample(4, 25)
  alleles <- c("d", "b", "a", "c")
  forms <- input_forms(s$table, alleles)
  set.seed(5)
  direct <- Zygotab:::montecarlo_test(s$m, s$obs, 4000)
  for (form in names(forms)) {
    set.seed(5)
    r <- hw_test(forms[[form]], method = "montecarlo", trials = 4000)
    expect_identical(r$type, "montecarlo", label = form)
    expect_equal(unname(r$p_values), direct$p, tolerance = 1e-12, label = form)
    expect_identical(r$tables, direct$tables, label = form)
    p <- r$p_values
    expect_equal(r$std_errors, sqrt(p * (1 - p) / 4000))
  }
})

test_that("missing genotypes are dropped and counted; absent alleles are dropped", {
  g <- c("A/A", "A/B", NA, "B/C", "C/C", "A/C", NA, "A/B")
  r <- hw_test(g, method = "exact")
  expect_identical(r$missing, 2L)
  expect_identical(r$individuals, 6)
  expect_identical(r$p_values, hw_test(g[!is.na(g)], method = "exact")$p_values)

  # A pair with a missing allele is a missing individual.
  pairs <- rbind(c("A", "A"), c("A", "B"), c("B", NA), c("B", "C"), c("C", "C"),
                 c("A", "C"), c("A", "B"))
  rp <- hw_test(pairs, method = "exact")
  expect_identical(rp$missing, 1L)
  expect_identical(rp$p_values, hw_test(g[!is.na(g)], method = "exact")$p_values)

  # An allele row of zeros, and an unused factor level, vanish.
  tab <- matrix(0, 4, 4, dimnames = list(c("A", "B", "C", "Z"), c("A", "B", "C", "Z")))
  tab["A", "A"] <- 1; tab["B", "A"] <- 2; tab["C", "B"] <- 1
  tab["C", "C"] <- 1; tab["C", "A"] <- 1
  rt <- hw_test(tab, method = "exact")
  expect_identical(names(rt$allele_counts), c("A", "C", "B"))
  expect_identical(rt$p_values, r$p_values)
  rf <- hw_test(factor(g[!is.na(g)], levels = c(unique(g[!is.na(g)]), "Z/Z")),
                method = "exact")
  expect_identical(rf$p_values, r$p_values)

  # Another separator, and blanks around the alleles.
  rs <- hw_test(sub("/", " - ", g, fixed = TRUE), sep = "-", method = "exact")
  expect_identical(rs$p_values, r$p_values)
})

test_that("the chosen statistic becomes statistic and p.value", {
  g <- c(rep("A/A", 5), rep("A/B", 2), rep("B/B", 4), "A/C", "C/C", "B/C")
  for (stat in c("LLR", "Prob", "U", "X2")) {
    r <- hw_test(g, statistic = stat, method = "exact")
    expect_identical(r$statistic, r$observed[stat])
    expect_identical(r$p.value, r$p_values[[stat]])
  }
  expect_error(hw_test(g, statistic = "G"), "should be one of")
})

test_that("\"auto\" runs the exact test up to max_tables tables and Monte Carlo above", {
  set.seed(63)
  for (k in c(2, 4)) {
    s <- random_sample(k, 14)
    g <- input_forms(s$table, LETTERS[1:k])$text
    count <- length(ref_tables(s$m))
    r <- hw_test(g, max_tables = count)
    expect_identical(r$type, "exact")
    expect_identical(r$tables, as.double(count))
    expect_identical(hw_test(g, max_tables = Inf)$type, "exact")
    if (count > 1 && k > 2) {
      r <- hw_test(g, max_tables = count - 1, trials = 800)
      expect_identical(r$type, "montecarlo")
      expect_identical(r$tables, 800)
    }
    if (count > 1 && k == 2) {
      # Two alleles are always enumerable: past max_tables they go from the
      # most probable table outwards, with the P values of every table.
      r <- hw_test(g, max_tables = count - 1, trials = 800)
      expect_identical(r$type, "exact")
      expect_identical(r$plan$method, "walk")
      expect_equal(r$p_values, hw_test(g)$p_values, tolerance = 1e-9)
    }
  }
})

test_that("\"auto\" picks the method by predicted time and says why", {
  # A sample of four alleles with 1.6e9 tables: counted at once, minutes to
  # enumerate on one core, against under a second of Monte Carlo.
  m <- c(A = 190, B = 100, C = 90, D = 78)
  set.seed(66)
  copies <- sample(rep(names(m), m))
  g <- paste(copies[1:229], copies[230:458], sep = "/")
  r <- hw_test(g, trials = 1000, max_tables = Inf)
  expect_identical(r$type, "montecarlo")
  expect_match(r$plan$why, paste0("exact test would visit more than [0-9.e+]+ tables, ",
                                  "more than the budget of ",
                                  format(Zygotab:::plan_limits()$autoBudget),
                                  " s and the Monte Carlo"), fixed = FALSE)
  # A quick one is enumerated.
  r <- hw_test(g[1:20], trials = 1000)
  expect_identical(r$type, "exact")
  expect_match(r$plan$why, "exact test visits [0-9.e+]+ tables, about")
  old <- options(Zygotab.auto_seconds = -1)
  on.exit(options(old))
  expect_error(hw_test(g[1:20]), "Zygotab.auto_seconds must be a number")
})

test_that("Monte Carlo tests are reproducible with a seed", {
  g <- c(rep("A/A", 9), rep("A/B", 4), rep("B/B", 5), rep("A/C", 3), "C/C", "B/C")
  set.seed(64)
  a <- hw_test(g, method = "montecarlo", trials = 2000)
  set.seed(64)
  b <- hw_test(g, method = "montecarlo", trials = 2000)
  expect_identical(a, b)
  expect_false(identical(a$p_values, hw_test(g, method = "montecarlo",
                                             trials = 2000)$p_values))
  # Tables are drawn eight at a time.
  expect_identical(hw_test(g, method = "montecarlo", trials = 13)$tables, 16)
})

test_that("an exact test stopped by the time limit is never a result", {
  g <- c(rep("A/A", 5), rep("A/B", 2), rep("B/B", 4), "A/C", "C/C", "B/C")
  expect_error(hw_test(g, method = "exact", time_limit = 0),
               "exact test reached the time limit.*raise `time_limit` or use method")
  expect_error(hw_test(g, method = "montecarlo", time_limit = 0),
               "before it drew a table")

  # A sample with far too many tables to enumerate in a second.
  big <- rep(c("A", "B", "C", "D", "E", "F", "G", "H", "I", "J"),
             c(40, 30, 25, 20, 15, 10, 8, 6, 4, 2))
  set.seed(65)
  g <- paste(big, sample(big), sep = "/")
  expect_error(hw_test(g, method = "exact", time_limit = 1), "time limit")
  # With a budget that lets "auto" choose the exact test of 1.6e9 tables,
  # a time limit of 1 s hands it to the Monte Carlo test.
  m <- c(A = 190, B = 100, C = 90, D = 78)
  set.seed(66)
  copies <- sample(rep(names(m), m))
  g <- paste(copies[1:229], copies[230:458], sep = "/")
  old <- options(Zygotab.auto_seconds = 1e6)
  on.exit(options(old))
  expect_message(r <- hw_test(g, time_limit = 1, trials = 800, max_tables = Inf),
                 "exact test reached the time limit of 1 s after [0-9]+ tables; the Monte Carlo test was used")
  expect_identical(r$type, "montecarlo")
  expect_match(r$note[1], "Monte Carlo test was used instead")
  expect_true(r$tables > 0)
})

test_that("a tie at zero counts the observed table (exact and Monte Carlo)", {
  # Counts (4, 4) with the perfect fit (1, 2, 1): LLR 0 and U 0.
  perfect <- matrix(c(1, 2, 0, 1), 2, 2, dimnames = list(c("A", "B"), c("A", "B")))
  # Counts (3, 1) allow one table only: ln Prob 0.
  single <- c("A/A", "A/B")
  ref <- ref_test(c(4, 4), ref_stats(perfect, c(4, 4)))
  expect_equal(ref$p[1], 1)

  r <- hw_test(perfect, method = "exact")
  expect_identical(unname(r$observed[c("LLR", "U")]), c(0, 0))
  expect_equal(unname(r$p_values), ref$p, tolerance = 1e-12)
  expect_equal(unname(hw_test(single, method = "exact")$p_values), rep(1, 4),
               tolerance = 1e-12)

  set.seed(66)
  r <- hw_test(perfect, method = "montecarlo", trials = 4000)
  expect_identical(r$p_values[["LLR"]], 1)
  expect_identical(r$p_values[["Prob"]], 1)
  expect_lt(abs(r$p_values[["U"]] - ref$p[3]), 5 * r$std_errors[["U"]])
  expect_identical(unname(hw_test(single, method = "montecarlo",
                                  trials = 800)$p_values), rep(1, 4))
})

test_that("bad input is refused with an error that says what and where", {
  counts <- function(v) matrix(v, 2, 2, dimnames = list(c("A", "B"), c("A", "B")))
  many <- paste0("a", 1:300, "/a", 1:300)
  deep <- matrix(c(35000, 1, 1, 0, 1, 1, 0, 0, 1), 3, 3,
                 dimnames = list(c("A", "B", "C"), c("A", "B", "C")))
  cases <- list(
    list(c("A/B", "AB"), 'genotype 2 \\("AB"\\) does not split into two alleles at "/"'),
    list(c("A/B", "A/B/C"), 'genotype 2 \\("A/B/C"\\)'),
    list(c("A/", "A/B"), 'genotype 1 \\("A/"\\)'),
    list(c(NA, "A/B", " /B"), 'genotype 3 \\(" /B"\\)'),
    list(counts(c(1, 1.5, 0, 2)), 'row "B", column "A" is 1.5; counts must be whole'),
    list(counts(c(1, 1, 0, -1)), 'row "B", column "B" is -1'),
    list(counts(c(1, NA, 0, 1)), 'row "B", column "A" is NA'),
    list(counts(c(1, 2, 3, 1)),
         'both sides of the diagonal and is not symmetric: row "B", column "A" holds 2 but row "A", column "B" holds 3'),
    list(c(NA_character_, NA), "there are no genotypes"),
    list(matrix(1:6, 2, 3), "cannot read genotypes from 3 columns"),
    list(matrix(1:3), "cannot read genotypes from 1 column;"),
    list(data.frame(), "the data frame holds no loci"),
    list(list("A/B"), 'cannot read genotypes from an object of class "list"'),
    list(1:4, 'cannot read genotypes from an object of class "integer"'))
  for (case in cases)
    expect_error(hw_test(case[[1]], method = "exact"), case[[2]],
                 label = deparse(case[[1]]))

  expect_error(hw_test(many, method = "montecarlo"),
               "Monte Carlo test takes at most 256 alleles; this sample has 300")
  expect_error(hw_test(deep, method = "exact"),
               'allele "A" has 70002 copies; with three or more alleles the exact test holds at most 65535')

  g <- c("A/A", "A/B", "B/B")
  settings <- list(
    list(trials = 0), list(trials = 2.5), list(trials = NA_real_),
    list(max_tables = 0), list(time_limit = -1), list(sep = c("/", "")), list(sep = 1), list(missing = NA_character_),
    list(missing = 0), list(cores = 0), list(cores = 1.5),
    list(progress = NA))
  for (bad in settings) {
    expect_error(do.call(hw_test, c(list(g), bad)), paste0("`", names(bad), "` must"),
                 label = deparse(bad))
  }
  expect_error(hw_test(g, method = "exhaustive"), "should be one of")
})

test_that("print shows all four P values, with standard errors for Monte Carlo", {
  g <- c(rep("A/A", 5), rep("A/B", 2), rep("B/B", 4), "A/C", "C/C", "B/C", NA)
  r <- hw_test(g, method = "exact")
  out <- capture.output(print(r))
  expect_true(any(grepl("Exact test of Hardy-Weinberg proportions", out)))
  expect_true(any(grepl("14 individuals \\(1 missing genotype dropped\\), 3 alleles, [0-9]+ tables enumerated", out)))
  for (stat in names(r$p_values)) {
    line <- grep(paste0("^", stat, " +-?[0-9]"), out, value = TRUE)
    expect_length(line, 1)
    expect_match(line, format.pval(r$p_values[[stat]], digits = 4), fixed = TRUE)
  }
  expect_false(any(grepl("std. error", out)))

  set.seed(67)
  m <- hw_test(g, method = "montecarlo", trials = 1000)
  out <- capture.output(print(m))
  expect_true(any(grepl("std. error", out)))
  expect_true(any(grepl("1,000 tables drawn", out)))
  capture.output(expect_invisible(print(m)))
})

test_that("a Monte Carlo sample whose probability underflows gets no Prob P value", {
  set.seed(68)
  a <- sample(sprintf("a%02d", 1:30), 6000, replace = TRUE)
  g <- paste(a[1:3000], a[3001:6000], sep = "/")
  r <- hw_test(g, method = "montecarlo", trials = 80)
  expect_identical(r$observed[["Prob"]], 0)
  expect_true(is.na(r$p_values[["Prob"]]))
  expect_false(anyNA(r$p_values[c("LLR", "U", "X2")]))
  expect_match(r$note, "probability of the sample is below the smallest double")
})

test_that("counts whose products pass the integer range keep exact statistics", {
  # 140000 copies of allele a: m * m is far above .Machine$integer.max.
  tab <- matrix(c(40000, 50000, 0, 10000), 2,
                dimnames = list(c("a", "b"), c("a", "b")))
  r <- hw_test(tab, method = "exact")
  m <- c(130000, 70000)
  a <- matrix(c(40000, 50000, 0, 10000), 2)
  expect_equal(unname(r$observed[c("LLR", "U", "X2")]),
               unname(ref_stats(a, m)[c("LLR", "U", "X2")]), tolerance = 1e-9)
  expect_true(all(is.finite(r$p_values)))
})
