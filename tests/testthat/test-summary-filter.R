# summary() of results, the compact print() of hw_snps() results, and
# hw_filter(), the threshold of genotype quality control on the exact test,
# against plink2 --hwe on a file that plink1.9 --dummy made.

test_that("summary() counts tests, small P values, untested and one-table samples", {
  counts <- data.frame(AA = c(100, 50, 0, 10, 40, 30, 0, 5),
                       AB = c(0, 50, 0, 0, 20, 40, 1, 10),
                       BB = c(100, 10, 0, 1, 40, 30, 9, 5))
  r <- hw_snps(counts)
  s <- summary(r)
  p <- r$p_Prob
  single <- c(FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, FALSE)
  tested <- !is.na(p) & !single
  expect_identical(s$tested, sum(tested))
  expect_identical(unname(s$below), vapply(c(1e-3, 1e-6, 1e-10), function(t)
    sum(p[tested] < t), 0L))
  expect_gt(s$below[["1e-10"]], 0L)
  expect_identical(c(s$untested, s$one_table), c(1L, 1L))
  expect_identical(as.vector(s$methods), sum(tested))
  out <- capture.output(print(s))
  expect_match(out[1], "^8 variants: 6 tested \\(6 biallelic exact\\)$")
  expect_match(out[2], sprintf("P values of Prob: %d below 1e-3, %d below 1e-6, %d below 1e-10",
                               s$below[1], s$below[2], s$below[3]), fixed = TRUE)
  expect_identical(summary(r, statistic = "het_excess")$statistic, "het_excess")

  d <- data.frame(pop = rep(c("p1", "p2"), each = 12),
                  A = rep(c("a/a", "a/b", "b/b", "a/c"), 6),
                  B = c(rep("x/x", 12), rep(c("x/y", "y/y"), 6)),
                  C = c(rep(NA, 12), rep(c("m/m", "n/n", "m/n"), 4)),
                  stringsAsFactors = FALSE)
  set.seed(1)
  loci <- hw_test(d, pop = "pop", method = "montecarlo", trials = 200)
  ls <- summary(loci)
  informative <- loci$method == "montecarlo"
  expect_identical(c(ls$rows, ls$tested, ls$untested, ls$one_table),
                   c(6L, sum(informative), 1L, 1L))
  expect_identical(names(ls$methods), "montecarlo")
  expect_identical(ls$statistic, "Prob")
  expect_identical(ls$bound_only, sum(loci$p_Prob[informative] == 0))
  one <- summary(hw_test(d$A, method = "exact"))
  expect_identical(c(one$rows, one$tested), c(1L, 1L))
  expect_identical(names(one$methods), "exact")
})

test_that("print() of hw_snps() results shows a head and the summary, not every row", {
  set.seed(1)
  dosage <- sapply(runif(5000, 0.05, 0.5), function(q) rbinom(60, 2, q))
  r <- hw_snps(dosage)
  out <- capture.output(print(r))
  expect_lt(length(out), 25L)
  expect_identical(sum(grepl("^ *[0-9]+ +[0-9]+ +60 ", out)), 10L)
  expect_true(any(grepl("4,990 more variants", out, fixed = TRUE)))
  expect_identical(tail(out, 3), capture.output(print(summary(r))))
  expect_identical(nrow(as.data.frame(r)), 5000L)
  few <- capture.output(print(r[1:3, ]))
  expect_false(any(grepl("more variant", few)))
  expect_match(few[1], "p_Prob")
})

test_that("hw_filter keeps what passes, handles untested variants and the direction", {
  counts <- data.frame(AA = c(100, 0, 50, 30, 0), AB = c(0, 0, 100, 40, 200),
                       BB = c(100, 0, 0, 30, 0))
  r <- hw_snps(counts)
  # 1: too few heterozygotes; 2: no genotypes; 3 and 5: too many; 4: fits.
  expect_true(all(r$p_Prob[c(1, 3, 5)] < 1e-10))
  expect_identical(hw_filter(r, 1e-6)$variant, c("2", "4"))
  expect_identical(hw_filter(r, 1e-6, untested = "drop")$variant, "4")
  expect_identical(hw_filter(r, 1e-6, keep_fewhet = TRUE)$variant, c("1", "2", "4"))
  expect_identical(hw_filter(r, 0)$variant, r$variant)
  expect_identical(hw_filter(r, 1, midp = TRUE)$variant, "2")
  expect_s3_class(hw_filter(r, 1e-6), "hw_snps")
  excluded <- tempfile()
  kept <- tempfile()
  hw_filter(r, 1e-6, exclude = excluded, extract = kept)
  expect_identical(readLines(excluded), c("1", "3", "5"))
  expect_identical(readLines(kept), c("2", "4"))
  expect_error(hw_filter(as.data.frame(r), 1e-6), "result of hw_snps")
  expect_error(hw_filter(r, 2), "`threshold` must be one number from 0 to 1")
  expect_error(hw_filter(r, 0.1, midp = NA), "`midp` must be TRUE or FALSE")
})

test_that("hw_filter passes the variants that plink2 --hwe passes", {
  skip_if(Sys.which("plink2") == "" || Sys.which("plink1.9") == "")
  dir <- tempfile()
  dir.create(dir)
  prefix <- file.path(dir, "dummy")
  run <- function(cmd, args) {
    status <- system2(cmd, args, stdout = FALSE, stderr = FALSE)
    expect_identical(status, 0L, label = paste(cmd, toString(args)))
  }
  run("plink1.9", c("--dummy", "400", "3000", "0.02", "--make-bed", "--out", prefix))
  r <- hw_snps(paste0(prefix, ".bed"))
  for (threshold in c(0.01, 1e-3)) {
    for (mode in list(character(), "midp", "keep-fewhet", c("midp", "keep-fewhet"))) {
      out <- file.path(dir, "pass")
      run("plink2", c("--bfile", prefix, "--hwe", threshold, mode, "--write-snplist",
                      "--out", out))
      theirs <- readLines(paste0(out, ".snplist"))
      ours <- hw_filter(r, threshold, midp = "midp" %in% mode,
                        keep_fewhet = "keep-fewhet" %in% mode)
      expect_identical(ours$variant, theirs, label = paste(threshold, toString(mode)))
    }
  }
  excluded <- file.path(dir, "excluded.txt")
  passing <- hw_filter(r, 0.01, exclude = excluded)
  expect_lt(nrow(passing), nrow(r))
  run("plink2", c("--bfile", prefix, "--exclude", excluded, "--write-snplist",
                  "--out", file.path(dir, "kept")))
  expect_identical(readLines(file.path(dir, "kept.snplist")), passing$variant)
})

test_that("keep_fewhet on X passes few heterozygotes only by the test's P over the females'", {
  # The females' proportions alone: the P value of their genotypes.
  female_p <- function(AA, AB, BB) {
    m <- c(2 * AA + AB, AB + 2 * BB)
    n <- AA + AB + BB
    lp <- function(h) {
      aa <- (m[1] - h) / 2
      bb <- (m[2] - h) / 2
      lfactorial(n) - lfactorial(aa) - lfactorial(h) - lfactorial(bb) + h * log(2) +
        lfactorial(m[1]) + lfactorial(m[2]) - lfactorial(2 * n)
    }
    h <- seq(m[2] %% 2, min(m), by = 2)
    p <- exp(lp(h))
    obs <- exp(lp(AB))
    sum(p[p <= obs * (1 + 1e-9)])
  }
  # Males 73 A, 18 B; females 43/31/23, with fewer heterozygotes than
  # expected.
  r <- hw_snps(data.frame(A = 73, B = 18, AA = 43, AB = 31, BB = 23))
  ref <- ref_x_test(73, 18, 43, 31, 23)$p
  expect_equal(r$p_Prob[1], ref, tolerance = 1e-9)
  expect_equal(ref, 1.01e-5, tolerance = 0.01)
  expect_lt(r$het_obs[1], r$het_exp[1])
  left <- ref / female_p(43, 31, 23)
  expect_lt(left, 0.05)
  expect_gt(left, 1e-3)
  expect_identical(hw_filter(r, 0.05, keep_fewhet = TRUE)$variant, character(0))
  expect_identical(hw_filter(r, 1e-3, keep_fewhet = TRUE)$variant, "1")
  expect_identical(hw_filter(r, 1e-3)$variant, character(0))

  skip_if(Sys.which("plink2") == "", "plink2 is not installed")
  # plink2 --hwe keep-fewhet on X variants of known sexes, where the sexes'
  # allele frequencies differ and the females' heterozygotes vary.
  dir <- scratch_dir()
  set.seed(30)
  nm <- 91
  nf <- 97
  v <- 200
  g <- matrix(NA_integer_, nm + nf, v)
  for (j in seq_len(v)) {
    pm <- stats::runif(1, 0.05, 0.95)
    pf <- min(0.95, max(0.05, pm + stats::rnorm(1, 0, 0.15)))
    het <- stats::rbinom(nf, 1, min(1, 2 * pf * (1 - pf) * (1 - stats::runif(1, -0.4, 0.4))))
    g[seq_len(nm), j] <- 2L * stats::rbinom(nm, 1, pm)
    g[nm + seq_len(nf), j] <- ifelse(het == 1, 1L, 2L * stats::rbinom(nf, 1, pf^2 / (pf^2 + (1 - pf)^2)))
  }
  prefix <- write_bed(file.path(dir, "x"), g, chrom = "X", sex = rep(1:2, c(nm, nf)))
  r <- hw_snps(paste0(prefix, ".bed"), progress = FALSE)
  for (threshold in c(0.05, 1e-3)) {
    for (mode in list("keep-fewhet", c("midp", "keep-fewhet"))) {
      out <- file.path(dir, "pass")
      run_plink("plink2", c("--bfile", prefix, "--hwe", threshold, mode,
                            "--write-snplist", "--out", out), dir)
      theirs <- readLines(paste0(out, ".snplist"))
      ours <- hw_filter(r, threshold, midp = "midp" %in% mode, keep_fewhet = TRUE)
      expect_identical(ours$variant, theirs, label = paste(threshold, toString(mode)))
    }
  }
})

# Whether any name of a packed variant column was made into an R string.
names_made <- function(v) {
  !any(grepl("none made", capture.output(.Internal(inspect(v))), fixed = TRUE))
}

# The methods of the rows of a hw_snps() result, read row by row from their
# notes and columns ("none": untested or a single possible table).
reference_methods <- function(x) {
  m <- rep("biallelic exact", nrow(x))
  m[grepl("^[0-9]+ alleles: exact", x$note)] <- "many-allele exact"
  m[grepl("^[0-9]+ alleles: Monte Carlo", x$note)] <- "many-allele Monte Carlo"
  m[!is.na(x$A)] <- "X-chromosome exact"
  m[is.na(x$p_Prob) | grepl("one possible table", x$note, fixed = TRUE)] <- "none"
  m
}

test_that("summary() of a file's result counts as a reading of every row does", {
  dir <- scratch_dir()
  set.seed(5)
  g <- matrix(sample(0:2, 60 * 40, replace = TRUE, prob = c(0.6, 0.3, 0.1)), 60, 40)
  g[, 3] <- 0L
  g[, 4] <- NA
  g[, 5] <- c(1L, rep(0L, 59))
  g[1:10, 6] <- 2L
  chrom <- rep(c("1", "X", "Y", "2"), each = 10)
  sex <- rep(1:2, 30)
  bed <- write_bed(file.path(dir, "mixed"), g, chrom, sex)
  vcf <- test_path("fixtures", "multi.vcf")
  set.seed(3)
  results <- list(hw_snps(paste0(bed, ".bed"), progress = FALSE),
                  suppressWarnings(hw_snps(vcf, trials = 1000, max_tables = 10, progress = FALSE)))
  for (r in results) {
    for (x in list(r, r[c(NA, seq_len(nrow(r)), NA), ], r[r$p_Prob < 0.5, ])) {
      blank <- is.na(x$variant) & is.na(x$n)
      rows <- as.data.frame(x)[!blank, ]
      method <- reference_methods(rows)
      tested <- method != "none"
      s <- summary(x)
      expect_identical(c(s$rows, s$blank, s$tested), c(nrow(rows), sum(blank), sum(tested)))
      expect_identical(unname(s$below), vapply(c(1e-3, 1e-6, 1e-10), function(t)
        sum(rows$p_Prob[tested] < t), 0L))
      single <- grepl("one possible table", rows$note, fixed = TRUE)
      expect_identical(c(s$untested, s$one_table), c(sum(is.na(rows$p_Prob) & !single), sum(single)))
      expect_identical(s$methods, table(method[tested], dnn = NULL)[names(s$methods)])
      expect_setequal(names(s$methods), unique(method[tested]))
    }
  }
  expect_true(all(c("X-chromosome exact", "biallelic exact") %in% names(summary(results[[1]])$methods)))
  expect_gt(summary(results[[1]])$one_table, 0L)
  expect_gt(summary(results[[1]])$untested, 0L)
  expect_true(all(c("many-allele exact", "many-allele Monte Carlo") %in%
                    names(summary(results[[2]])$methods)))
})

test_that("summary(), print() and hw_filter() of a file's result make none of its variant names", {
  dir <- scratch_dir()
  set.seed(6)
  g <- matrix(sample(c(0:2, NA), 80 * 500, replace = TRUE, prob = c(0.5, 0.2, 0.25, 0.05)), 80, 500)
  bed <- paste0(write_bed(file.path(dir, "many"), g), ".bed")
  r <- hw_snps(bed, progress = FALSE)
  summary(r)
  capture.output(print(r))
  kept <- hw_filter(r, 0.01)
  expect_false(names_made(r$variant))
  expect_false(names_made(kept$variant))
  expect_identical(hw_filter(r, 0), r)
  # The rows kept are those a subset of the data frame keeps, with its row names.
  plain <- hw_snps(bed, progress = FALSE)
  pass <- !plain$p_Prob < 0.01
  expect_identical(kept, plain[pass, ])
  expect_lt(nrow(kept), nrow(r))
  fewhet <- hw_filter(r, 0.01, keep_fewhet = TRUE, untested = "drop")
  pass <- !(plain$p_Prob < 0.01 & plain$het_obs > plain$het_exp)
  expect_identical(fewhet, plain[pass, ])
  blanks <- r[c(NA, 1:20), ]
  pass <- c(FALSE, !blanks$p_Prob[-1] < 0.01)
  expect_identical(hw_filter(blanks, 0.01), blanks[pass, ])
})
