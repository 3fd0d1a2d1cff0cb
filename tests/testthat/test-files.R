# Genotype files: the readers' counts against plink2's and against counts
# taken by hand from the text of small VCFs; broken files refused.

counts_of <- function(file, ...) Zygotab:::read_genotype_counts(file, ...)

# The tested counts that the calls `fields` of one biallelic site give
# (sexes `sex`: 1 male, 2 female), by ref_call_counts over each sex.
expected_tested <- function(fields, format, sex, on_x) {
  all <- ref_call_counts(fields, format)
  if (!on_x)
    return(c(AA = all[["AA"]], AB = all[["AB"]], BB = all[["BB"]], A = NA, B = NA,
             haploid = all[["A"]] + all[["B"]], male_het = 0, unknown_sex = 0,
             no_call = all[["missing"]]))
  m <- ref_call_counts(fields[sex == 1], format)
  f <- ref_call_counts(fields[sex == 2], format)
  c(AA = f[["AA"]], AB = f[["AB"]], BB = f[["BB"]], A = m[["AA"]] + m[["A"]],
    B = m[["BB"]] + m[["B"]], haploid = f[["A"]] + f[["B"]], male_het = m[["AB"]],
    unknown_sex = 0, no_call = all[["missing"]])
}

test_that(".bed, .vcf.gz, .vcf and gzip VCF give plink2's genotype counts", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  # 23 samples: the last byte of each variant holds three samples and padding.
  prefix <- plink_dummy(dir, 23, 300)
  ref <- plink_counts(c("--bfile", prefix), dir)
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "bgz", "--out", prefix), dir)
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "--out", prefix), dir)
  gz <- file.path(dir, "plain.vcf.gz")
  writeLines(readLines(paste0(prefix, ".vcf")), con <- gzfile(gz, "w"))
  close(con)
  for (file in c(prefix, paste0(prefix, ".bed"), paste0(prefix, ".vcf.gz"),
                 paste0(prefix, ".vcf"), gz)) {
    r <- counts_of(file, cores = 2L)
    expect_identical(r$sites$variant, ref$ID, label = file)
    expect_identical(r$sites$allele_A, ref$REF, label = file)
    expect_equal(r$counts$AA, ref$HOM_REF_CT, label = file)
    expect_equal(r$counts$AB, ref$HET_REF_ALT_CTS, label = file)
    expect_equal(r$counts$BB, ref$TWO_ALT_GENO_CTS, label = file)
    expect_equal(r$counts$no_call, ref$MISSING_CT, label = file)
  }
})

test_that("`samples` restricts the counts as plink2 --keep does, whatever `cores`", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 30, 2000)
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "bgz", "--out", prefix), dir)
  ids <- Zygotab:::read_fam(paste0(prefix, ".fam"))$ids
  keep <- ids[c(2, 3, 5, 7, 11, 13, 17, 19, 23, 29)]
  writeLines(paste(keep, keep), file.path(dir, "keep.txt"))
  ref <- plink_counts(c("--bfile", prefix), dir, c("--keep", file.path(dir, "keep.txt")))
  bed1 <- counts_of(prefix, samples = keep, cores = 1L)
  expect_equal(bed1$counts$AB, ref$HET_REF_ALT_CTS)
  expect_equal(bed1$counts$no_call, ref$MISSING_CT)
  expect_true(identical(counts_of(prefix, samples = keep, cores = 4L)$counts, bed1$counts))
  vcf <- paste0(prefix, ".vcf.gz")
  vcf_ids <- paste0(keep, "_", keep)  # plink2 names VCF samples FID_IID
  vcf1 <- counts_of(vcf, samples = vcf_ids, cores = 1L)
  expect_true(identical(vcf1$counts, bed1$counts))
  expect_true(identical(counts_of(vcf, samples = vcf_ids, cores = 3L)$counts, bed1$counts))
  expect_error(counts_of(prefix, samples = c(keep, "nobody")),
               "`samples` names 1 IDs that the file does not hold \\(nobody\\)")
})

test_that("VCF calls are read in all their forms", {
  dir <- scratch_dir()
  samples <- c("s1", "s2", "s3", "s4", "s5", "s6")
  lines <- list(
    c("1", "100", "rs1", "A", "G", "GT", "0/0", "0|1", "1|1", "./.", ".", "1/0"),
    c("1", "200", ".", "C", "T", "GT:DP", "0/1:12", "0/0:3", ".:.", "0/.:4", "1/1:9", "1|0:1"),
    c("1", "300", "rs3", "G", "A", "DP:GT", "5:0/0", "7:1/1", "2:0/1", "1:./.", "0:0|0", "3:1|1"),
    c("2", "400", "rs4", "T", ".", "GT", "0/0", "0/0", "./.", "0|0", "0/0", "0/0"),
    c("X", "500", "rs5", "A", "C", "GT", "0", "1", "0/1", "1/1", "0", "."))
  plain <- write_vcf(file.path(dir, "calls.vcf"), samples, lines)
  crlf <- write_vcf(file.path(dir, "crlf.vcf"), samples, lines, eol = "\r\n")
  gz <- write_vcf(file.path(dir, "calls.vcf.gz"), samples, lines, gzip = TRUE)
  sex <- c(1, 1, 2, 2, 1, 2)
  for (file in c(plain, crlf, gz)) {
    r <- counts_of(file, sex = sex)
    expect_identical(r$sites$variant, c("rs1", "1:200", "rs3", "rs4", "rs5"))
    expect_identical(r$sites$pos, c(100, 200, 300, 400, 500))
    expect_identical(Zygotab:::chromosome_kinds()[r$sites$kind],
                     c("autosome", "autosome", "autosome", "autosome", "X"))
    for (i in seq_along(lines)) {
      l <- lines[[i]]
      got <- vapply(r$counts, `[`, 0, i)
      expect_equal(got, expected_tested(l[-(1:6)], l[6], sex, l[1] == "X"),
                   label = paste(file, i))
    }
  }
})

test_that("multi-allelic VCF sites come with their genotype table", {
  dir <- scratch_dir()
  file <- write_vcf(file.path(dir, "multi.vcf"), paste0("s", 1:5), list(
    c("3", "10", "m1", "A", "C,G", "GT", "0/1", "2/2", "1/2", "2|0", "./."),
    c("3", "20", "b1", "A", "C", "GT", "0/1", "1/1", "0/0", "0/0", "0/1")))
  r <- counts_of(file)
  expect_identical(r$sites$alleles, c(3L, 2L))
  # Lower triangle row by row: 00, 10, 11, 20, 21, 22.
  expect_identical(as.vector(r$tables[[1L]]), c(0L, 1L, 0L, 1L, 1L, 1L))
  expect_identical(attr(r$tables[[1L]], "alleles"), 1:3)
  expect_null(r$tables[[2L]])
  expect_equal(c(r$counts$AA[2L], r$counts$AB[2L], r$counts$BB[2L]), c(2, 2, 1))
})

test_that("broken files are refused with what was found and what was expected", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 10, 20)
  bed <- readBin(paste0(prefix, ".bed"), "raw", 1e4)
  copy_set <- function(name, bed_bytes, drop = character()) {
    p <- file.path(dir, name)
    for (ext in setdiff(c("bim", "fam"), drop))
      file.copy(paste0(prefix, ".", ext), paste0(p, ".", ext))
    writeBin(bed_bytes, paste0(p, ".bed"))
    p
  }
  cases <- list(
    list(copy_set("short", bed[-length(bed)]),
         "short.bed has 62 bytes; its .bim \\(20 variants\\) and .fam \\(10 samples\\) call for 3 \\+ 20 x 3 = 63 bytes"),
    list(copy_set("magic", c(as.raw(c(0x6c, 0x1c)), bed[-(1:2)])),
         "magic.bed is not a PLINK 1 .bed: its first bytes are 6c 1c 01 .* starts with 6c 1b 01"),
    list(copy_set("samplemajor", c(bed[1:2], as.raw(0), bed[-(1:3)])),
         "sample-major"),
    list(copy_set("nobim", bed, drop = "bim"), "nobim.bim is missing: a PLINK 1 .bed is read with its .bim and .fam"),
    list(copy_set("nofam", bed, drop = "fam"), "nofam.fam is missing"))
  for (case in cases) expect_error(counts_of(case[[1L]]), case[[2L]])

  s <- paste0("s", 1:3)
  good <- c("1", "5", "r1", "A", "G", "GT", "0/0", "0/1", "1/1")
  vcf_cases <- list(
    list(list(good, c("1", "6", "r2", "A", "G", "GT", "0/0", "0/1")),
         "few.vcf: line 5: the line has 11 fields; the header names 12 \\(9 \\+ 3 samples\\)"),
    list(list(good, good, c("1", "6", "r2", "A", "G", "GT", "0/0", "0/1", "1/1", "0/0")),
         "many.vcf: line 6: the line has 13 fields; the header names 12"),
    list(list(c("1", "6", "r2", "A", "G", "GT", "0/0", "0/2", "1/1")),
         "badallele.vcf: line 4: sample 2 calls allele 2 at a site with 2 alleles"),
    list(list(c("1", "6", "r2", "A", "G", "GT", "0/0", "0/x", "1/1")),
         "badcall.vcf: line 4: sample 2 has the genotype field \"0/x\""))
  names(vcf_cases) <- c("few", "many", "badallele", "badcall")
  for (name in names(vcf_cases)) {
    file <- write_vcf(file.path(dir, paste0(name, ".vcf")), s, vcf_cases[[name]][[1L]])
    expect_error(counts_of(file), vcf_cases[[name]][[2L]])
    gz <- write_vcf(file.path(dir, paste0(name, ".vcf.gz")), s, vcf_cases[[name]][[1L]],
                    gzip = TRUE)
    expect_error(counts_of(gz), sub(".vcf", ".vcf.gz", vcf_cases[[name]][[2L]], fixed = TRUE))
  }
  # A bgzip file cut short is refused, not read as far as it goes.
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "bgz", "--out", prefix), dir)
  whole <- readBin(paste0(prefix, ".vcf.gz"), "raw", 1e6)
  cut <- file.path(dir, "cut.vcf.gz")
  writeBin(whole[seq_len(length(whole) - 40L)], cut)
  expect_error(counts_of(cut), "cut.vcf.gz ends inside a bgzip block")
  expect_error(counts_of(file.path(dir, "none")), "there is no file .*none")
})

test_that(".pgen files give the counts of the same variants as .bed and VCF", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 41, 120)
  # Half the variants on X, with sexes, to count males apart.
  bim <- utils::read.delim(paste0(prefix, ".bim"), header = FALSE)
  bim$V1[61:120] <- "X"
  utils::write.table(bim, paste0(prefix, ".bim"), sep = "\t", quote = FALSE,
                     row.names = FALSE, col.names = FALSE)
  fam <- utils::read.table(paste0(prefix, ".fam"))
  fam$V5 <- rep(c(1, 2, 0), length.out = nrow(fam))
  utils::write.table(fam, paste0(prefix, ".fam"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE)
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", prefix), dir)
  keep <- fam$V2[-c(2, 8, 9)]
  bed <- counts_of(prefix, samples = keep)
  pgen <- counts_of(paste0(prefix, ".pgen"), samples = keep)
  expect_true(identical(pgen$counts, bed$counts))
  expect_identical(pgen$sites, bed$sites)
  # A multi-allelic site comes with its genotype table, as from the VCF.
  vcf <- write_vcf(file.path(dir, "multi.vcf"), paste0("s", 1:6), list(
    c("4", "10", "m1", "A", "C,G", "GT", "0/1", "2/2", "1/2", "2|0", "./.", "1/1"),
    c("4", "20", "b1", "A", "C", "GT", "0/1", "1/1", "0/0", "0/0", "0/1", "./.")))
  run_plink("plink2", c("--vcf", vcf, "--make-pgen", "--out", file.path(dir, "multi")), dir)
  from_vcf <- counts_of(vcf)
  from_pgen <- counts_of(file.path(dir, "multi.pgen"))
  expect_identical(from_pgen$sites$alleles, c(3L, 2L))
  # The VCF's table names the alleles it spans (those called: here all
  # three); the counts are the same.
  expect_identical(full_tables(from_pgen), full_tables(from_vcf))
  expect_identical(attr(from_vcf$tables[[1L]], "alleles"), 1:3)
  expect_identical(from_pgen$counts, from_vcf$counts)
})

test_that("`sex` and `samples` that do not fit the file are refused", {
  dir <- scratch_dir()
  file <- write_vcf(file.path(dir, "x.vcf"), c("a", "b", "c"),
                    list(c("X", "1", "r1", "A", "G", "GT", "0", "0/1", "1")))
  cases <- list(
    list(list(sex = c(1, 2)), "`sex` has 2 values for the 3 samples of the file"),
    list(list(sex = c("male", "x", "female")), "`sex` holds \"x\"; sexes are coded"),
    list(list(sex = c(a = 1, d = 2)), "`sex` names 1 samples that the file does not hold \\(d\\)"),
    list(list(samples = 1:2), "`samples` must be sample IDs"))
  for (case in cases)
    expect_error(do.call(counts_of, c(list(file), case[[1L]])), case[[2L]])
  # Named sexes: the samples left unnamed are of unknown sex.
  r <- counts_of(file, sex = c(a = "M", c = "m"))
  expect_equal(c(r$counts$A, r$counts$B, r$counts$unknown_sex), c(1, 1, 1))
})
