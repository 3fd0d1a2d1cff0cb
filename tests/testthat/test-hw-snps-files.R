# hw_snps() of genotype files: P values against plink2's reports.

# plink2's .hardy (and .hardy.x) report of a fileset, with mid-P or not.
plink_hardy <- function(prefix, dir, midp = FALSE) {
  out <- file.path(dir, if (midp) "hm" else "hp")
  run_plink("plink2", c("--bfile", prefix, "--hardy", if (midp) "midp",
                        "--out", out), dir)
  read <- function(ext) {
    f <- paste0(out, ext)
    if (file.exists(f)) utils::read.delim(f, check.names = FALSE) else NULL
  }
  list(auto = read(".hardy"), x = read(".hardy.x"))
}

# Rewrites the chromosome column of a .bim and the sex column of a .fam.
set_chrom_sex <- function(prefix, chrom, sex = NULL) {
  bim <- utils::read.delim(paste0(prefix, ".bim"), header = FALSE)
  bim$V1 <- rep_len(chrom, nrow(bim))
  utils::write.table(bim, paste0(prefix, ".bim"), sep = "\t", quote = FALSE,
                     row.names = FALSE, col.names = FALSE)
  if (!is.null(sex)) {
    fam <- utils::read.table(paste0(prefix, ".fam"))
    fam$V5 <- rep_len(sex, nrow(fam))
    utils::write.table(fam, paste0(prefix, ".fam"), quote = FALSE,
                       row.names = FALSE, col.names = FALSE)
  }
}

test_that("P and mid-P of autosomal variants are plink2's, from .bed and .vcf.gz alike", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 200, 400)
  set_chrom_sex(prefix, rep(c("1", "25"), each = 200))  # XY is tested as autosomal
  p <- plink_hardy(prefix, dir)
  m <- plink_hardy(prefix, dir, midp = TRUE)
  r <- hw_snps(paste0(prefix, ".bed"), cores = 2L, progress = FALSE)
  expect_s3_class(r, "hw_snps")
  ref <- rbind(p$auto)
  at <- match(ref$ID, r$variant)
  expect_false(anyNA(at))
  expect_equal(signif(r$p_Prob[at], 6), ref$P, tolerance = 1e-12)
  expect_equal(signif(r$p_midp[match(m$auto$ID, r$variant)], 6), m$auto$MIDP,
               tolerance = 1e-12)
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "bgz", "--out", prefix), dir)
  v <- hw_snps(paste0(prefix, ".vcf.gz"), cores = 3L, progress = FALSE)
  # plink2 writes chromosome 25 as XY: all else is the same.
  expect_identical(as.data.frame(v)[names(v) != "chrom"],
                   as.data.frame(r)[names(r) != "chrom"])
})

test_that("X-chromosomal variants get the test of males' alleles and females' genotypes", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 90, 150)
  # Males, females and samples of unknown sex; a few chrY and MT variants.
  set_chrom_sex(prefix, rep(c("X", "Y", "MT"), c(140, 5, 5)), sex = c(1, 2, 2, 1, 0))
  r <- hw_snps(prefix, progress = FALSE)
  px <- plink_hardy(prefix, dir)$x
  mx <- plink_hardy(prefix, dir, midp = TRUE)$x
  at <- match(px$ID, r$variant)
  expect_equal(r$A[at] + r$B[at], px$MALE_A1_CT + px$MALE_AX_CT)
  expect_equal(r$AB[at], px$FEMALE_HET_A1_CT)
  expect_equal(signif(r$p_Prob[at], 6), px$P, tolerance = 1e-12)
  expect_true(all(is.na(r$p_LLR[at])))
  expect_match(r$note[at][r$A[at] + r$B[at] > 0], "heterozygous calls of males dropped")
  expect_match(r$note[at], "calls of samples of unknown sex dropped")
  # mid-P: full enumeration everywhere, and plink2 where no other outcome
  # ties with the observed one (plink2 then halves the observed alone).
  ref <- Map(ref_x_test, r$A[at], r$B[at], r$AA[at], r$AB[at], r$BB[at])
  expect_equal(r$p_midp[at], vapply(ref, `[[`, 0, "midp"), tolerance = 1e-10)
  plain <- !vapply(ref, `[[`, NA, "other_ties")
  expect_equal(signif(r$p_midp[at][plain], 6), mx$MIDP[plain], tolerance = 1e-12)
  haploid <- r$chrom %in% c("Y", "MT")
  expect_true(all(is.na(r$p_Prob[haploid])))
  expect_match(r$note[haploid], "haploid, not tested")
  # The same counts given in memory, with HardyWeinberg's column names.
  counts <- as.matrix(as.data.frame(r)[at, c("A", "B", "AA", "AB", "BB")])
  m <- hw_snps(counts)
  expect_equal(m$p_Prob, r$p_Prob[at])
  expect_equal(m$p_midp, r$p_midp[at])
})

test_that("`sex` sets the sexes of VCF samples for X", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 30, 40)
  set_chrom_sex(prefix, "X", sex = c(1, 2))
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "--out", prefix), dir)
  bed <- hw_snps(prefix, progress = FALSE)
  vcf <- paste0(prefix, ".vcf")
  unsexed <- hw_snps(vcf, progress = FALSE)
  expect_true(all(is.na(unsexed$p_Prob)))
  expect_match(unsexed$note, "give `sex`")
  ids <- Zygotab:::open_vcf(vcf)$samples
  by_name <- stats::setNames(rep(c("male", "female"), length.out = length(ids)), ids)
  sexed <- hw_snps(vcf, sex = by_name, progress = FALSE)
  expect_equal(sexed$p_Prob, bed$p_Prob)
  expect_equal(sexed$p_midp, bed$p_midp)
})
