# The tables of hw_combine() and hw_global() are results as the others are:
# print, summary, subsets, heads and row binds; and the upper bound of the
# Monte Carlo P value of hw_snps() sites of many alleles, which print,
# summary and hw_filter() use.

table_data <- function() {
  set.seed(3)
  d <- data.frame(pop = rep(c("p1", "p2", "p3"), each = 40),
                  A = sample(c("a/a", "a/b", "b/b", "a/c", "c/c"), 120, TRUE),
                  # Homozygotes only in p1 and p2: a deficit no drawn table reaches.
                  B = c(rep(c("x/x", "y/y", "z/z"), length.out = 80),
                        sample(c("x/y", "x/x", "y/y"), 40, TRUE)),
                  C = c(rep(NA, 40), sample(c("m/m", "m/n", "n/n"), 80, TRUE)),
                  stringsAsFactors = FALSE)
  set.seed(4)
  list(d = d, r = hw_test(d, pop = "pop", method = "montecarlo", trials = 400))
}

test_that("tables of hw_combine and hw_global print every group and their summary", {
  t <- table_data()
  cb <- hw_combine(t$r)
  g <- hw_global(t$d, pop = "pop", trials = 400)
  for (x in list(cb, g)) {
    kind <- class(x)[1L]
    expect_s3_class(x, c(kind, "hw_table", "data.frame"), exact = TRUE)
    out <- capture.output(print(x))
    # One line per group, each beginning with its scope and name.
    for (i in seq_len(nrow(x)))
      expect_true(any(grepl(paste0("^ *", x$scope[i], " +", x$name[i], " "), out)),
                  label = paste(kind, x$name[i]))
    expect_identical(tail(out, length(capture.output(print(summary(x))))),
                     capture.output(print(summary(x))))
    s <- summary(x)
    # Counts from the columns: a P value that is only a bound (a global P
    # of 0) counts by its bound.
    p <- if (kind == "hw_global") ifelse(x$p_value == 0, x$p_upper, x$p_value)
         else x$p_value
    expect_identical(c(s$rows, s$tested, s$untested),
                     c(nrow(x), sum(!is.na(p)), sum(is.na(p))))
    expect_identical(unname(s$below), vapply(c(1e-3, 1e-6, 1e-10), function(v)
      sum(p < v, na.rm = TRUE), 0L))
    expect_identical(sum(s$methods), s$tested)
  }
  # The global P values of 0 print as their bound, never as 0.
  zero <- which(g$p_value == 0)
  expect_gt(length(zero), 0L)
  out <- capture.output(print(g))
  expect_true(all(vapply(zero, function(i) any(grepl(
    paste0(g$name[i], " .*< ", format(g$p_upper[i], digits = 4L)), out)), NA)))
  expect_identical(summary(g)$bound_only, length(zero))
  expect_true(any(cb$chi2_bound))
  expect_identical(summary(cb)$bound_only, sum(cb$chi2_bound))
  expect_true(any(grepl("^ *population +p1 .* < ", capture.output(print(cb)))))
})

test_that("subsets, heads and row binds of the tables stay tables and print right", {
  t <- table_data()
  cb <- hw_combine(t$r)
  g <- hw_global(t$d, pop = "pop", trials = 400)
  for (x in list(cb, g)) {
    kind <- class(x)[1L]
    # A filter whose condition is NA (a group without information) adds a
    # row of NA, which print and summary leave out.
    x$p_value[2L] <- NA
    part <- x[x$p_value < 0.5, ]
    expect_s3_class(part, kind)
    expect_identical(attributes(part)[c("statistic", "alternative", "trials")],
                     attributes(x)[c("statistic", "alternative", "trials")])
    s <- summary(part)
    expect_identical(c(s$rows, s$blank), c(sum(x$p_value < 0.5, na.rm = TRUE), 1L))
    expect_true(any(grepl("rows of NA", capture.output(print(part)))))
    expect_s3_class(head(x, 2), kind)
    expect_identical(nrow(head(x, 2)), 2L)
    expect_s3_class(tail(x, 2), kind)
    expect_s3_class(subset(x, scope == "locus"), kind)
    both <- rbind(head(x, 2), tail(x, 2))
    expect_s3_class(both, kind)
    expect_identical(both$name, c(head(x$name, 2), tail(x$name, 2)))
    expect_silent(capture.output(print(both)))
    # A choice of columns and as.data.frame() are the plain data frames.
    expect_identical(class(x[, c("scope", "name")]), "data.frame")
    expect_identical(class(as.data.frame(x)), "data.frame")
    expect_null(attr(as.data.frame(x), "statistic"))
    expect_identical(capture.output(print(x[, 1:3])),
                     capture.output(print(as.data.frame(x)[, 1:3])))
  }
  # Tables of different statistics or trials bind into a plain data frame.
  expect_warning(mixed <- rbind(cb, hw_combine(t$r, statistic = "LLR")),
                 "different settings")
  expect_identical(class(mixed), "data.frame")
  expect_warning(mixed <- rbind(g, hw_global(t$d, pop = "pop", trials = 100)),
                 "different settings")
  expect_identical(class(mixed), "data.frame")
  # hw_combine still takes and gives what it did: its columns, by `$`.
  expect_identical(hw_combine(as.data.frame(t$r))$p_value, cb$p_value)
})

test_that("Monte Carlo sites of many alleles carry the upper bound of their P value", {
  set.seed(2)
  alleles <- 0:7
  calls <- rbind(
    many = paste(sample(alleles, 300, TRUE), sample(alleles, 300, TRUE), sep = "/"),
    two = paste(sample(0:1, 300, TRUE), sample(0:1, 300, TRUE), sep = "/"),
    # Homozygotes of three alleles only: no drawn table is as extreme.
    none = paste(rep(0:2, 100), rep(0:2, 100), sep = "/"))
  trials <- 2000
  r <- hw_snps(calls, max_tables = 1e3, trials = trials)
  mc <- grepl("Monte Carlo", r$note)
  expect_identical(mc, c(TRUE, FALSE, TRUE))
  expect_true(all(is.na(r$upper_Prob[!mc])))
  expect_identical(r$p_Prob[3L], 0)
  # None of N tables as extreme: the Clopper-Pearson bound is 1 - 0.05^(1/N).
  expect_equal(r$upper_Prob[3L], 1 - 0.05^(1 / trials), tolerance = 1e-12)
  k <- round(r$p_Prob[1L] * trials)
  expect_equal(r$upper_Prob[1L], qbeta(0.95, k + 1, trials - k), tolerance = 1e-12)
  expect_gt(r$upper_Prob[1L], r$p_Prob[1L])
  out <- capture.output(print(r))
  expect_true(any(grepl(paste0(" none .*< ", format(r$upper_Prob[3L], digits = 4L)), out)))
  s <- summary(r)
  expect_identical(s$bound_only, 1L)
  expect_identical(unname(s$below), vapply(c(1e-3, 1e-6, 1e-10), function(v)
    sum(ifelse(mc & r$p_Prob == 0, r$upper_Prob, r$p_Prob) < v, na.rm = TRUE), 0L))
})

test_that("hw_filter judges Monte Carlo sites by their estimate or, asked, by their bound", {
  set.seed(2)
  calls <- rbind(
    many = paste(sample(0:7, 300, TRUE), sample(0:7, 300, TRUE), sep = "/"),
    two = paste(sample(0:1, 300, TRUE), sample(0:1, 300, TRUE), sep = "/"),
    none = paste(rep(0:2, 100), rep(0:2, 100), sep = "/"))
  r <- hw_snps(calls, max_tables = 1e3, trials = 2000)
  bound <- r$upper_Prob[3L]
  # Below the bound, the estimate 0 fails the site and the bound passes it;
  # a message says which either way.
  expect_message(f <- hw_filter(r, bound / 2), "1 variant of many alleles fails")
  expect_identical(f$variant, c("many", "two"))
  expect_message(f <- hw_filter(r, bound / 2, bound = TRUE), "passes")
  expect_identical(f$variant, r$variant)
  # Above the bound, both fail it, without a message.
  expect_silent(f <- hw_filter(r, bound * 2, bound = TRUE))
  expect_identical(f$variant, c("many", "two"))
  # Sites of many alleles have no mid-P: midp = TRUE judges them by p_Prob.
  expect_true(all(is.na(r$p_midp[c(1L, 3L)])))
  expect_identical(hw_filter(r, 0.01, midp = TRUE, untested = "drop")$variant,
                   c("many", "two")[c(r$p_Prob[1L] >= 0.01, r$p_midp[2L] >= 0.01)])
  expect_error(hw_filter(r, 0.01, bound = NA), "`bound` must be TRUE or FALSE")
})

test_that("a site of many alleles has the same row, bound included, by every route", {
  set.seed(5)
  # Site a: REF absent, ALT alleles 1 and 2 only; site b: three alleles,
  # tested by Monte Carlo.
  two <- paste(sample(1:2, 40, TRUE), sample(1:2, 40, TRUE), sep = "/")
  three <- paste(sample(0:2, 40, TRUE), sample(0:2, 40, TRUE), sep = "/")
  samples <- paste0("s", 1:40)
  dir <- scratch_dir()
  f <- write_vcf(file.path(dir, "many.vcf"), samples,
                 list(c("1", "10", "a", "A", "C,G", "GT", two),
                      c("1", "20", "b", "A", "C,G", "GT", three)))
  set.seed(6)
  by_file <- hw_snps(f, max_tables = 10, trials = 800)
  set.seed(6)
  by_calls <- hw_snps(rbind(a = two, b = three), max_tables = 10, trials = 800)
  out <- file.path(dir, "out.tsv")
  set.seed(6)
  hw_snps(f, max_tables = 10, trials = 800, out = out)
  by_out <- read_hw_snps(out)
  for (r in list(by_file, by_calls, by_out)) {
    expect_true(all(is.na(unlist(r[, c("AA", "AB", "BB")]))))
    expect_identical(r$note[2L], "3 alleles: Monte Carlo test of all genotypes (800 tables)")
    k <- round(r$p_Prob[2L] * 800)
    expect_equal(r$upper_Prob[2L], if (k == 0) 1 - 0.05^(1 / 800)
                 else qbeta(0.95, k + 1, 800 - k), tolerance = 1e-12)
  }
  expect_identical(by_file$p_Prob, by_calls$p_Prob)
  expect_equal(by_out$upper_Prob, by_file$upper_Prob, tolerance = 1e-15)
})

test_that("F of hw_snps is the inbreeding coefficient that HardyWeinberg gives", {
  skip_if_not_installed("HardyWeinberg")
  counts <- data.frame(AA = c(30, 50, 10, 0, 100), AB = c(40, 0, 80, 0, 0),
                       BB = c(30, 50, 10, 0, 0))
  r <- hw_snps(counts)
  theirs <- vapply(1:3, function(i)
    HardyWeinberg::HWf(c(AA = counts$AA[i], AB = counts$AB[i], BB = counts$BB[i])), 0)
  expect_equal(r$F[1:3], theirs, tolerance = 1e-12)
  # No genotypes, or one allele: no expected heterozygotes, no F.
  expect_identical(r$F[4:5], c(NA_real_, NA_real_))
})
