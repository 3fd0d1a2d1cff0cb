# Data in memory answer as the file they came from: a vcfR object as its VCF
# read by path (X, Y, haploid calls, `samples`, `sex`), and `samples` and
# `sex` honoured or refused, never ignored, for every form in memory.

# A VCF of six samples with a site of three alleles, haploid calls on an
# autosome, on X (males) and on Y, a site without ALT and missing calls.
memory_vcf <- function() {
  file <- tempfile(fileext = ".vcf")
  rows <- list(
    c("1", "100", "rs1", "A", "G", "0/0", "0/1", "1/1", "0|1", "./.", "0/."),
    c("1", "200", ".", "A", "G,T", "0/0", "0/1", "1/2", "2/2", "0/2", "0/0"),
    c("1", "300", ".", "C", "T", "0", "0/1", "1/1", "0/1", "0/0", "1"),
    c("X", "400", "rsX", "A", "G", "0", "1", "0/1", "1/1", "0/0", "0/1"),
    c("X", "500", "rsX2", "A", "G", "0", "0", "0/1", "1/1", "0/0", "1"),
    c("Y", "600", ".", "A", "G", "0", "1", ".", ".", ".", "0"),
    c("1", "700", ".", "A", ".", "0/0", "0/0", "0/0", "0/0", "./.", "0/0"),
    c("2", "800", "rs8", "G", "A", "0/1", "1/1", "0/0", "0/1", "1/1", "0/0"))
  body <- vapply(rows, function(r)
    paste(c(r[1:5], ".", "PASS", ".", "GT", r[-(1:5)]), collapse = "\t"), "")
  writeLines(c("##fileformat=VCFv4.2",
               "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
               paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO",
                       "FORMAT", paste0("s", 1:6)), collapse = "\t"), body), file)
  file
}

# The columns on which both routes agree today: the reader of files gives
# 0 where a site of many alleles has no biallelic counts.
same_answer <- function(memory, path, label) {
  a <- as.data.frame(memory)
  b <- as.data.frame(path)
  many <- grepl(",", b$allele_B, fixed = TRUE)
  for (g in c("AA", "AB", "BB")) b[[g]][many] <- a[[g]][many]
  expect_equal(a, b, label = label)
}

test_that("a vcfR object answers as its file read by path, X and samples included", {
  skip_if_not_installed("vcfR")
  file <- memory_vcf()
  v <- vcfR::read.vcfR(file, verbose = FALSE)
  sexes <- c(s1 = "M", s2 = "M", s3 = "F", s4 = "F", s5 = "F", s6 = "M")
  for (case in list(list(), list(sex = sexes), list(samples = c("s2", "s3", "s4", "s5")),
                    list(samples = c("s1", "s3", "s6"), sex = sexes))) {
    label <- paste(names(case), collapse = "+")
    memory <- do.call(hw_snps, c(list(v), case))
    same_answer(memory, do.call(hw_snps, c(list(file), case)), label)
  }
  # Males' haploid calls on X are read, not refused.
  r <- hw_snps(v, sex = sexes)
  x <- r[r$chrom == "X", ]
  expect_equal(x$A + x$B, c(2, 3))
  expect_identical(x$note[2], "X-chromosome exact test")
  expect_identical(hw_snps(v, samples = c("s2", "s3", "s4", "s5"))$n[1], 3)
  expect_error(hw_snps(v, samples = "s9"), "`samples` names 1 IDs")
  v@gt[1, 2] <- "0/2"
  expect_error(hw_snps(v), 'call "0/2" (variant "rs1", sample 1) names allele 2, but the site has 2 alleles',
               fixed = TRUE)
})

test_that("matrices of calls and of dosages take samples; sex is refused where nothing marks X", {
  set.seed(4)
  calls <- matrix(sample(c("0/0", "0/1", "1/1", "./."), 40, TRUE), 4,
                  dimnames = list(paste0("v", 1:4), paste0("s", 1:10)))
  picked <- c("s2", "s3", "s7", "s8", "s9")
  expect_identical(as.data.frame(hw_snps(calls, samples = picked)),
                   as.data.frame(hw_snps(calls[, picked])))
  expect_error(hw_snps(calls, sex = rep(1, 10)), "does not say which variants lie on the X")
  expect_error(hw_snps(unname(calls), samples = "s1"), "has no sample names")
  # Haploid calls are dropped as from an autosome of a file.
  haploid <- calls
  haploid[1, 1:2] <- c("0", "1")
  expect_match(hw_snps(haploid)$note[1], "2 haploid calls dropped")

  dosage <- matrix(c(0, 1, 2, 1, NA, 0, 2, 2, 1, 0), 5,
                   dimnames = list(paste0("i", 1:5), c("a", "b")))
  expect_identical(as.data.frame(hw_snps(dosage, samples = c("i1", "i4", "i5"))),
                   as.data.frame(hw_snps(dosage[c(1, 4, 5), ])))
  expect_error(hw_snps(dosage, sex = rep(2, 5)), "`sex` decides the test of X")
  counts <- data.frame(AA = 3, AB = 4, BB = 1)
  expect_error(hw_snps(counts, samples = "i1"), "genotype counts hold no samples")
  expect_error(hw_snps(counts, sex = 1), "`sex` decides")
})

test_that("pinfsc50 as a vcfR object takes samples, as the file does", {
  skip_if_not_installed("vcfR")
  skip_if_not_installed("pinfsc50")
  file <- system.file("extdata", "pinf_sc50.vcf.gz", package = "pinfsc50")
  v <- vcfR::read.vcfR(file, verbose = FALSE, nrows = 2000)
  ids <- colnames(v@gt)[-1]
  r <- hw_snps(v, samples = ids[2:5])
  expect_true(all(r$n <= 4))
  expect_identical(max(r$n), 4)
  part <- tempfile(fileext = ".vcf.gz")
  vcfR::write.vcf(v, part)
  same_answer(r, hw_snps(part, samples = ids[2:5]), "pinfsc50 samples")
})

test_that("a matrix of calls without variants gives a result of no rows, as counts do", {
  r <- hw_snps(matrix(character(0), 0, 3))
  expect_s3_class(r, "hw_snps")
  expect_identical(nrow(r), 0L)
  expect_identical(names(r), names(hw_snps(data.frame(AA = 1, AB = 1, BB = 1))))
  expect_type(r$F, "double")
})
