# hw_snps() and the batch test of biallelic variants behind it.

# Genotype counts (AA, AB, BB) drawn with inbreeding f around allele
# frequency p, so that samples with an excess and with a deficit of
# heterozygotes both occur.
draw_counts <- function(n, p = stats::runif(1), f = stats::runif(1, -0.5, 0.5)) {
  q <- 1 - p
  pr <- pmax(c(p^2 + f * p * q, 2 * p * q * (1 - f), q^2 + f * p * q), 0)
  as.vector(stats::rmultinom(1, n, pr))
}

# Every table of the genotype counts g = (AA, AB, BB) by the definitions:
# its probability given the allele counts and its number of heterozygotes;
# then the P value of Prob (ties within one part in 10^7), the mid-P value
# and the one-sided P values of an excess and of a deficit of heterozygotes.
ref_snp <- function(g) {
  n <- sum(g)
  a <- 2 * g[1] + g[2]
  b <- 2 * g[3] + g[2]
  het <- seq(a %% 2, min(a, b), by = 2)
  ln_p <- lfactorial(n) + lfactorial(a) + lfactorial(b) - lfactorial(2 * n) +
    het * log(2) - lfactorial(het) - lfactorial((a - het) / 2) -
    lfactorial((b - het) / 2)
  p <- exp(ln_p)
  seen <- ln_p[het == g[2]]
  tie <- abs(ln_p - seen) <= 1e-7 * abs(seen) + 1e-9
  prob <- sum(p[ln_p <= seen | tie])
  c(Prob = prob, midp = prob - sum(p[tie]) / 2,
    het_excess = sum(p[het >= g[2]]), het_deficit = sum(p[het <= g[2]]))
}

# The genotype counts as a table for the exact test, alleles largest first.
two_allele_sample <- function(g) {
  a <- 2 * g[1] + g[2]
  b <- 2 * g[3] + g[2]
  tab <- if (a >= b) matrix(c(g[1], g[2], 0, g[3]), 2) else
    matrix(c(g[3], g[2], 0, g[1]), 2)
  list(table = tab, counts = sort(c(a, b), decreasing = TRUE))
}

# Expects the batch test of genotype counts g (one row per sample) to give
# the exact test's four P values and its table counts; returns both tests'
# results. The exact test takes each probability as exp() of a sum of ln j!
# up to ln S! (S allele copies), which rounds by some units in the last
# place of S ln S: the P values agree within 16 such units, 1e-12 of
# themselves up to a few hundred individuals (the batch test's own
# precision, 1e-12 at a million individuals, is checked against independent
# computation in test-snp-kernels.R). In the subnormal range the exact
# test rounds each table's probability to a multiple of 2^-1074 or drops
# it, so there its P values are only known to be subnormal too (the batch
# test's are checked against relative sums in test-snp-kernels.R).
expect_batch_is_exact <- function(g) {
  batch <- Zygotab:::batch_test(g[, 1], g[, 2], g[, 3])
  exact <- t(apply(g, 1, function(x) {
    s <- two_allele_sample(x)
    r <- Zygotab:::exact_test(s$counts, Zygotab:::observed_stats(s$table, s$counts))
    c(r$p, r$tables)
  }))
  S <- 2 * rowSums(g)
  rounding <- pmax(1e-12, 16 * .Machine$double.eps * S * (1 + log(S)))
  tiny <- .Machine$double.xmin
  off <- ifelse(exact[, 1:4] < tiny, batch$p[, 1:4] >= 2 * tiny,
                abs(batch$p[, 1:4] - exact[, 1:4]) > rounding * exact[, 1:4])
  bad <- which(rowSums(off) > 0 | batch$tables != exact[, 5])
  expect(length(bad) == 0L, sprintf(
    "%d of %d samples differ, first (AA, AB, BB) = (%s): batch %s, exact %s",
    length(bad), nrow(g), toString(g[bad[1], ]),
    toString(c(batch$p[bad[1], 1:4], batch$tables[bad[1]])),
    toString(exact[bad[1], ])))
  list(batch = batch, exact = exact)
}

test_that("the batch test gives the exact test's P values and table counts", {
  set.seed(20261222)
  sizes <- c(1:60, 100, 250, 1000, 5000, 20000, 1e5, 1e6)
  g <- t(replicate(2000, draw_counts(sample(sizes, 1))))
  # Extremes: all heterozygotes, none, one copy of the rarer allele.
  g <- rbind(g, c(0, 500, 0), c(250, 0, 250), c(499, 1, 0), c(3, 0, 4))
  g <- g[2 * g[, 1] + g[, 2] > 0 & 2 * g[, 3] + g[, 2] > 0, ]
  expect_batch_is_exact(g)
  expect_gt(nrow(g), 1800)
})

# Every table of the samples with n individuals and b copies of allele B,
# as genotype counts.
all_tables <- function(n, b, het = seq(b %% 2, min(b, 2 * n - b), by = 2)) {
  cbind(AA = (2 * n - b - het) / 2, AB = het, BB = (b - het) / 2)
}

test_that("the batch test keeps the exact test's P values into the deepest tails", {
  # Whole ranges of observed tables, so that observed tables sit at every
  # depth of the tails, down to P values that are subnormal or 0; around
  # the centre of a million individuals; and samples at the limits: one or
  # two individuals, one to three copies of the rarer allele among ten
  # thousand or a million, all or no heterozygotes. (With one table, or two
  # of nearly equal probability, among a million, the observed statistics
  # that R computes for the exact test and those of the library's tables
  # differ by more than the tie slack, so the two tests count the observed
  # table differently; ten thousand keeps that rounding below the slack.)
  centre <- 5e5 + 2 * round(seq(-11000, 11000, length.out = 120))
  g <- rbind(all_tables(1, 1), all_tables(2, 2), all_tables(200, 200),
             all_tables(1000, 400), all_tables(5000, 5000),
             all_tables(20000, 2000), all_tables(1e6, 1e6, centre),
             all_tables(1e5, 1e4, seq(0, 1e4, by = 200)),
             c(9999, 1, 0), c(9998, 2, 0), c(999999, 0, 1), c(1e6 - 3, 2, 1),
             c(5e5, 0, 5e5), c(0, 1e6, 0), c(2.5e5, 5e5, 2.5e5))
  both <- expect_batch_is_exact(g)
  batch <- both$batch
  exact <- both$exact
  # The cases reach subnormal P values, P values of 0 and P values of 1.
  expect_true(any(exact[, 1:4] > 0 & exact[, 1:4] < 2^-1022))
  expect_true(any(exact[, 1:4] == 0) && any(exact[, 1:4] > 0.999))
  # The other P values of the samples small enough to enumerate in R, in
  # the same relative terms (R's ln n! rounds differently, hence 1e-8).
  small <- rowSums(g) <= 5000 & batch$p[, "Prob"] > 1e-290
  ref <- t(apply(g[small, ], 1, ref_snp))
  cols <- c("midp", "het_excess", "het_deficit")
  rel <- abs(batch$p[small, cols] - ref[, cols]) / ref[, cols]
  expect_lt(max(rel[ref[, cols] > 1e-290]), 1e-8)
})

test_that("mid-P and the one-sided P values follow their definitions", {
  set.seed(7)
  g <- t(replicate(300, draw_counts(sample(2:400, 1))))
  g <- rbind(g, c(1, 2, 1), c(2, 0, 2), c(0, 10, 0))
  g <- g[2 * g[, 1] + g[, 2] > 0 & 2 * g[, 3] + g[, 2] > 0, ]
  batch <- Zygotab:::batch_test(g[, 1], g[, 2], g[, 3])$p
  ref <- t(apply(g, 1, ref_snp))
  expect_equal(batch[, c("Prob", "midp", "het_excess", "het_deficit")],
               ref[, c("Prob", "midp", "het_excess", "het_deficit")],
               tolerance = 1e-9, ignore_attr = TRUE)
  # The two one-sided P values share the observed table.
  expect_true(all(batch[, "het_excess"] + batch[, "het_deficit"] >= 1 - 1e-9))
})

test_that("results do not depend on the number of threads", {
  set.seed(11)
  g <- t(replicate(20000, draw_counts(sample(10:3000, 1))))
  one <- Zygotab:::batch_test(g[, 1], g[, 2], g[, 3], threads = 1L)
  four <- Zygotab:::batch_test(g[, 1], g[, 2], g[, 3], threads = 4L)
  expect_identical(one, four)
})

test_that("hw_snps reads counts, dosages, VCF calls and vcfR objects alike", {
  set.seed(5)
  n <- 40
  dosage <- sapply(1:6, function(j) sample(0:2, n, TRUE, c(0.5, 0.3, 0.2)))
  dosage[sample(length(dosage), 15)] <- NA
  dosage[, 6] <- 0  # monomorphic
  dosage[1, 1] <- NA
  colnames(dosage) <- paste0("rs", 1:6)
  counts <- t(apply(dosage, 2, function(d) tabulate(d + 1, 3)))
  colnames(counts) <- c("AA", "AB", "BB")
  calls <- t(matrix(c("0/0", "0|1", "1/1")[dosage + 1], n))
  calls[is.na(calls)] <- sample(c("./.", ".", NA, "NA", ".|."), sum(is.na(calls)), TRUE)
  dimnames(calls) <- list(colnames(dosage), NULL)
  # A call with one allele missing counts as missing.
  calls[1, 1] <- "./1"

  from_counts <- hw_snps(counts)
  expect_s3_class(from_counts, c("hw_snps", "hw_loci", "data.frame"))
  expect_identical(names(from_counts),
                   c("variant", "n", "AA", "AB", "BB", "missing", "het_obs",
                     "het_exp", "F", "p_LLR", "p_Prob", "p_U", "p_X2", "p_midp",
                     "p_het_excess", "p_het_deficit", "upper_Prob", "note"))
  expect_identical(from_counts$variant, colnames(dosage))
  expect_equal(from_counts$n, unname(colSums(!is.na(dosage))))
  p <- (2 * counts[, "AA"] + counts[, "AB"]) / (2 * from_counts$n)
  expect_equal(from_counts$het_exp, unname(2 * p * (1 - p)))
  expect_equal(from_counts$het_obs, unname(counts[, "AB"] / from_counts$n))
  # F as plink's --het defines it: (O(hom) - E(hom)) / (N - E(hom)).
  e_hom <- from_counts$n * (1 - 2 * p * (1 - p))
  o_hom <- counts[, "AA"] + counts[, "BB"]
  expect_equal(from_counts$F, unname(ifelse(p > 0 & p < 1, (o_hom - e_hom) / (from_counts$n - e_hom), NA)))

  pcols <- grep("^p_|^n$|^A|^B", names(from_counts), value = TRUE)
  for (form in list(as.data.frame(counts), dosage,
                    `storage.mode<-`(dosage, "integer"), calls)) {
    r <- hw_snps(form)
    expect_equal(r[pcols], from_counts[pcols])
    expect_identical(r$variant, colnames(dosage))
  }
  expect_equal(hw_snps(dosage)$missing, unname(colSums(is.na(dosage))))
  # -0 is a dosage of 0, NaN a missing one.
  signed <- dosage
  signed[!is.na(signed) & signed == 0] <- -0
  signed[is.na(signed)] <- NaN
  expect_equal(hw_snps(signed)[pcols], from_counts[pcols])
  expect_equal(hw_snps(calls)$missing, unname(colSums(is.na(dosage))))

  # One allele, one table: P values of 1, and a mid-P value that takes off
  # half of that table, as for a sample with one copy of allele B.
  mono <- from_counts[6, grep("^p_", names(from_counts))]
  expect_equal(unlist(mono), c(p_LLR = 1, p_Prob = 1, p_U = 1, p_X2 = 1,
                               p_midp = 0.5, p_het_excess = 1, p_het_deficit = 1))
  expect_match(from_counts$note[6], "monomorphic")
  single <- hw_snps(cbind(AA = 5, AB = 1, BB = 0))
  expect_equal(unlist(single[grep("^p_", names(single))]), unlist(mono))
})

test_that("a variant without genotypes gets NA and a note", {
  r <- hw_snps(data.frame(AA = c(0, 3), AB = c(0, 4), BB = c(0, 1)))
  expect_true(all(is.na(unlist(r[1, grep("^p_", names(r))]))))
  expect_identical(r$note, c("no genotypes", ""))
})

test_that("a site with more than two alleles gets the test of many alleles", {
  set.seed(3)
  calls <- rbind(site1 = sample(c("0/0", "0/1", "1/1"), 30, TRUE),
                 site2 = sample(c("0/0", "0/1", "1/2", "0/2", "2/2", "./."), 30, TRUE))
  r <- hw_snps(calls)
  alleles <- strsplit(calls["site2", calls["site2", ] != "./."], "/")
  expected <- suppressMessages(hw_test(do.call(rbind, alleles), method = "exact"))
  expect_equal(unlist(r[2, c("p_LLR", "p_Prob", "p_U", "p_X2")]),
               setNames(expected$p_values, c("p_LLR", "p_Prob", "p_U", "p_X2")))
  expect_true(is.na(r$AA[2]) && is.na(r$p_midp[2]))
  expect_match(r$note[2], "3 alleles: exact test")
  expect_equal(r$missing[2], sum(calls["site2", ] == "./."))
  expect_identical(r$note[1], "")
  # More tables than max_tables: the Monte Carlo test, as hw_test chooses.
  mc <- hw_snps(calls, max_tables = 1, trials = 2000)
  expect_match(mc$note[2], "3 alleles: Monte Carlo test")
  expect_equal(mc$p_Prob[2], r$p_Prob[2], tolerance = 0.1)
  expect_identical(mc[1, ], r[1, ])
})

test_that("input that hw_snps cannot read gets a clear error", {
  d <- matrix(c(0, 1, 2, 0.5), 2, dimnames = list(NULL, c("a", "b")))
  expect_error(hw_snps(d), "holds 0.5 in row 2, column 2 \\(variant \"b\"\\).*dosages 0, 1, 2")
  expect_error(hw_snps(matrix(c(257, 487, 256), 1)), "holds 257.*columns AA, AB, BB")
  expect_error(hw_snps(matrix(c(0, Inf), 2)), "holds Inf in row 2")
  expect_error(hw_snps(rbind(v1 = c("0/0", "A/T"))), "\"A/T\" \\(variant \"v1\", sample 2\\)")
  expect_error(hw_snps(rbind(v1 = c("0/0", "1/"))), "call \"1/\"")
  expect_error(hw_snps(data.frame(AA = 1, AB = -2, BB = 3)), "counts 1, -2, 3")
  expect_error(hw_snps(data.frame(locus1 = c("A/A", "A/B"))), "hw_test\\(\\)")
  expect_error(hw_snps(list(1, 2)), "class \"list\"")
  expect_error(hw_snps(cbind(AA = 1, AB = 2, BB = 3), cores = 0), "`cores`")
  expect_error(hw_snps(matrix(c(TRUE, FALSE), 2)), "a logical matrix")
  expect_identical(hw_snps(matrix(NA, 3, 2))$missing, c(3, 3))
})

test_that("vcfR objects are tested site by site, named CHROM:POS", {
  skip_if_not_installed("vcfR")
  skip_if_not_installed("pinfsc50")
  file <- system.file("extdata", "pinf_sc50.vcf.gz", package = "pinfsc50")
  vcf <- vcfR::read.vcfR(file, verbose = FALSE, nrows = 400)
  r <- hw_snps(vcf)
  fix <- vcfR::getFIX(vcf)
  expect_identical(r$variant, paste0(fix[, "CHROM"], ":", fix[, "POS"]))
  calls <- hw_snps(vcfR::extract.gt(vcf))
  same <- setdiff(names(calls), "variant")
  expect_equal(as.data.frame(r)[same], as.data.frame(calls)[same])
  expect_true(any(grepl("alleles: ", r$note)))
})

# Writes genotype counts g (one row per variant) as a VCF file of diploid
# calls, some of them missing.
write_vcf <- function(g, file) {
  calls <- t(apply(g, 1, function(x)
    c(rep(c("0/0", "0/1", "1/1"), x), rep("./.", 3))))
  lines <- paste(1, seq_len(nrow(g)) * 10, paste0("v", seq_len(nrow(g))), "A",
                 "G", ".", "PASS", ".", "GT",
                 apply(calls, 1, paste, collapse = "\t"), sep = "\t")
  writeLines(c("##fileformat=VCFv4.2", "##contig=<ID=1,length=100000>",
               "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
               paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER",
                       "INFO", "FORMAT", paste0("s", seq_len(ncol(calls)))),
                     collapse = "\t"), lines), file)
}

# Equal to the digits a peer printed: within half a unit of its last digit.
expect_printed <- function(ours, printed, label) {
  digits <- nchar(gsub("^0\\.0*|\\.|e.*$", "", printed))
  value <- as.numeric(printed)
  unit <- 10^(floor(log10(abs(value))) - digits + 1)
  off <- abs(ours - value) > 0.5 * unit * (1 + 1e-9)
  expect(!any(off), sprintf("%s: ours %s, printed %s", label,
                            toString(format(ours[off], digits = 15)),
                            toString(printed[off])))
}

peer_counts <- function() {
  set.seed(19)
  g <- t(replicate(60, draw_counts(200)))
  g <- g[pmin(2 * g[, 1] + g[, 2], 2 * g[, 3] + g[, 2]) > 0, ]
  # Every sample has 200 called genotypes and 3 missing ones.
  g
}

test_that("P and mid-P equal plink2's --hardy to its printed digits", {
  skip_if(Sys.which("plink2") == "", "plink2 is not installed")
  g <- peer_counts()
  dir <- tempfile("plink")
  dir.create(dir)
  vcf <- file.path(dir, "in.vcf")
  write_vcf(g, vcf)
  for (midp in c(FALSE, TRUE)) {
    out <- file.path(dir, if (midp) "midp" else "p")
    status <- system2("plink2", c("--vcf", vcf, "--hardy", if (midp) "midp",
                                  "--out", out, "--silent"), stdout = FALSE,
                      stderr = FALSE)
    expect_identical(status, 0L)
    h <- utils::read.table(paste0(out, ".hardy"), header = TRUE,
                           comment.char = "", colClasses = "character")
    r <- hw_snps(cbind(AA = g[, 1], AB = g[, 2], BB = g[, 3]))
    # plink2 names the first allele A1 and counts its homozygotes first.
    expect_identical(as.numeric(h$HET_A1_CT), r$AB)
    expect_printed(if (midp) r$p_midp else r$p_Prob,
                   if (midp) h$MIDP else h$P, if (midp) "MIDP" else "P")
  }
})

test_that("the heterozygote excess P value equals bcftools's ExcHet", {
  skip_if(Sys.which("bcftools") == "", "bcftools is not installed")
  g <- peer_counts()
  vcf <- tempfile(fileext = ".vcf")
  write_vcf(g, vcf)
  out <- suppressWarnings(system2("bcftools", c("+fill-tags", vcf, "--", "-t",
                                                "ExcHet"), stdout = TRUE,
                                  stderr = FALSE))
  skip_if(length(out) == 0L, "the bcftools fill-tags plugin is not available")
  body <- out[!startsWith(out, "#")]
  exchet <- sub(".*ExcHet=([^;\t]+).*", "\\1", body)
  r <- hw_snps(cbind(AA = g[, 1], AB = g[, 2], BB = g[, 3]))
  expect_length(exchet, nrow(g))
  # VCF stores Float tags in single precision: ours is rounded to it first.
  single <- readBin(writeBin(r$p_het_excess, raw(), size = 4L), "double",
                    n = nrow(g), size = 4L)
  expect_printed(single, exchet, "ExcHet")
})

test_that("p_Prob and p_midp equal HardyWeinberg's HWExactStats", {
  skip_if_not_installed("HardyWeinberg")
  set.seed(23)
  g <- t(replicate(200, draw_counts(sample(5:3000, 1))))
  g <- g[pmin(2 * g[, 1] + g[, 2], 2 * g[, 3] + g[, 2]) > 0, ]
  x <- cbind(AA = g[, 1], AB = g[, 2], BB = g[, 3])
  r <- hw_snps(x)
  expect_equal(r$p_Prob, HardyWeinberg::HWExactStats(x), tolerance = 1e-9)
  expect_equal(r$p_midp, HardyWeinberg::HWExactStats(x, midp = TRUE),
               tolerance = 1e-9)
})
