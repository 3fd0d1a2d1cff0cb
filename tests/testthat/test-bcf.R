# BCF files: the counts and hw_snps() results of a BCF equal those of the VCF
# it was made from by bcftools, whatever the width of its GT integers, its
# compression and the threads; damaged BCF files are refused with the file,
# the record and what was found.

counts_of <- function(file, ...) Zygotab:::read_genotype_counts(file, ...)

has_bcftools <- function() nzchar(Sys.which("bcftools"))

# Runs bcftools with `args`; fails the test with its messages when it fails.
run_bcftools <- function(args) {
  out <- suppressWarnings(system2(Sys.which("bcftools"), args, stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0)
    stop("bcftools ", paste(args, collapse = " "), " failed:\n", paste(out, collapse = "\n"))
  invisible(out)
}

# The BCF that bcftools makes of a VCF (BGZF-compressed), beside it.
to_bcf <- function(vcf, path = sub("\\.vcf(\\.gz)?$", ".bcf", vcf)) {
  run_bcftools(c("view", "-Ob", "-o", path, vcf))
  path
}

# A VCF of write_vcf() with a ##contig line for each chromosome of `lines`
# and the FORMAT field DP declared, as a BCF needs.
write_vcf_contigs <- function(path, samples, lines) {
  write_vcf(path, samples, lines)
  text <- readLines(path)
  chroms <- unique(vapply(lines, `[`, "", 1L))
  writeLines(c(text[1L], sprintf("##contig=<ID=%s>", chroms),
               "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">", text[-1L]),
             path)
  path
}

# ---- The bytes of a BCF, read plainly from the format's layout ----

# The inflated bytes of a BCF (BGZF blocks are gzip members, read in turn).
bcf_bytes <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  out <- list()
  while (length(b <- readBin(con, "raw", 2^20))) out[[length(out) + 1L]] <- b
  do.call(c, out)
}

# The little-endian unsigned integer of the n bytes of b from position at.
le <- function(b, at, n = 4L) sum(as.double(as.integer(b[at + seq_len(n) - 1L])) * 256^(seq_len(n) - 1L))

# The signed integers of `width` bytes each in raw vector b.
signed_values <- function(b, width) {
  v <- matrix(as.double(as.integer(b)), width)
  u <- colSums(v * 256^(seq_len(width) - 1L))
  ifelse(u >= 2^(8 * width - 1), u - 2^(8 * width), u)
}

# Raw little-endian bytes of integers x, `width` bytes each.
int_bytes <- function(x, width) {
  x <- ifelse(x < 0, x + 2^(8 * width), x)
  as.raw(unlist(lapply(x, function(v) (v %/% 256^(seq_len(width) - 1L)) %% 256)))
}

# A BCF split into its header bytes (magic to the end of the text) and its
# records (a raw vector each).
bcf_split <- function(bytes) {
  head_end <- 9 + le(bytes, 6L)
  records <- list()
  at <- head_end + 1
  while (at <= length(bytes)) {
    n <- 8 + le(bytes, at) + le(bytes, at + 4)
    records[[length(records) + 1L]] <- bytes[at:(at + n - 1)]
    at <- at + n
  }
  list(header = bytes[seq_len(head_end)], records = records)
}

# The typed value whose descriptor is at position `at` of record r: its
# type code, number of values and where its values start.
typed_at <- function(r, at) {
  d <- as.integer(r[at])
  type <- d %% 16L
  count <- d %/% 16L
  at <- at + 1
  if (count == 15L) {
    w <- c(1, 2, 4)[as.integer(r[at]) %% 16L]
    count <- signed_values(r[at + seq_len(w)], w)
    at <- at + 1 + w
  }
  list(type = type, count = count, values = at)
}

# Where the GT field of record r lies: the position of its type byte, of
# its values and their end, its width in bytes and values a sample.
gt_field <- function(r, keys) {
  n_sample <- le(r, 29L, 3L)
  at <- 9 + le(r, 1L)
  for (f in seq_len(as.integer(r[32L]))) {
    key <- typed_at(r, at)
    key_value <- signed_values(r[key$values + seq_len(c(1, 2, 4)[key$type]) - 1L],
                               c(1, 2, 4)[key$type])
    t <- typed_at(r, key$values + c(1, 2, 4)[key$type])
    width <- c(1, 2, 4, 0, 4, 0, 1)[t$type]
    end <- t$values + n_sample * t$count * width
    if (keys[key_value + 1L] == "GT")
      return(list(type_at = key$values + c(1, 2, 4)[key$type], values = t$values,
                  end = end, width = width, count = t$count, n_sample = n_sample))
    at <- end
  }
  stop("no GT field")
}

# The dictionary of strings of a BCF header: PASS first, then the IDs of
# FILTER, INFO and FORMAT lines, each once, or at the index its IDX gives.
bcf_keys <- function(header) {
  text <- strsplit(rawToChar(header[-(1:9)][header[-(1:9)] != as.raw(0)]), "\n")[[1L]]
  lines <- grep("^##(FILTER|INFO|FORMAT)=<", text, value = TRUE)
  ids <- sub(".*<ID=([^,>]+).*", "\\1", lines)
  if (!all(grepl("IDX=", lines))) return(unique(c("PASS", ids)))
  idx <- as.integer(sub(".*IDX=([0-9]+).*", "\\1", lines))
  keys <- character(max(idx) + 1L)
  keys[idx + 1L] <- ids
  keys
}

# Record r with the GT values rewritten as integers of `width` bytes (the
# missing and end-of-vector marks moved to the new width) and l_indiv set.
widen_gt <- function(r, keys, width) {
  g <- gt_field(r, keys)
  v <- signed_values(r[g$values:(g$end - 1)], g$width)
  low <- -2^(8 * g$width - 1)
  v[v == low] <- -2^(8 * width - 1)
  v[v == low + 1] <- -2^(8 * width - 1) + 1
  type <- as.raw(bitwOr(bitwAnd(as.integer(r[g$type_at]), 0xF0L), c(1L, 2L, 0L, 3L)[width]))
  out <- c(r[seq_len(g$type_at - 1)], type, r[g$type_at + seq_len(g$values - g$type_at - 1)],
           int_bytes(v, width), r[-seq_len(g$end - 1)])
  out[5:8] <- int_bytes(length(out) - 8 - le(r, 1L), 4L)
  out
}

write_bcf <- function(path, parts) {
  writeBin(c(parts$header, do.call(c, parts$records)), path)
  path
}

# ---- Fixtures ----

# Six samples of known sex, the calls of every form: phased, missing, one
# allele missing, haploid on X (males) and elsewhere, a site without ALT and
# sites of three and four alleles.
calls_vcf <- function(dir) {
  write_vcf_contigs(file.path(dir, "calls.vcf"), paste0("s", 1:6), list(
    c("1", "100", "rs1", "A", "G", "GT", "0/0", "0|1", "1|1", "./.", ".", "1/0"),
    c("1", "200", ".", "C", "T", "GT:DP", "0/1:12", "0/0:3", ".:.", "0/.:4", "1/1:9", "1|0:1"),
    c("1", "300", "rs3", "G", "A", "DP:GT", "5:0/0", "7:1/1", "2:0/1", "1:./.", "0:0|0", "3:1|1"),
    c("2", "400", "rs4", "T", ".", "GT", "0/0", "0/0", "./.", "0|0", "0/0", "0/0"),
    c("2", "450", "m1", "A", "C,G", "GT", "0/1", "2/2", "1/2", "2|0", "./.", "0"),
    c("2", "460", "m2", "AT", "A,ATT,C", "GT", "3/3", "0/3", "1|2", "0/0", ".", "2/2"),
    c("X", "500", "rs5", "A", "C", "GT", "0", "1", "0/1", "1/1", "0", "."),
    c("X", "600", "rs6", "G", "T", "GT", "1", "0/1", "0|0", "1/1", "1", "0/0"),
    c("MT", "700", "rs7", "C", "A", "GT", "0", "1", "1", "0", "0", "1")))
}
sexes <- c(1, 1, 2, 2, 1, 2)

test_that("a BCF gives the counts of its VCF, calls of every form and width of GT", {
  skip_if_not(has_bcftools())
  dir <- scratch_dir()
  vcf <- calls_vcf(dir)
  bcf <- to_bcf(vcf)
  want <- counts_of(vcf, sex = sexes)
  expect_identical(counts_of(bcf, sex = sexes), want)
  expect_identical(counts_of(bcf, sex = sexes, samples = c("s2", "s3", "s5")),
                   counts_of(vcf, sex = sexes, samples = c("s2", "s3", "s5")))
  # The same records with GT as 16- and 32-bit integers, in a plain
  # (uncompressed) BCF.
  parts <- bcf_split(bcf_bytes(bcf))
  keys <- bcf_keys(parts$header)
  expect_true(all(vapply(parts$records, function(r) gt_field(r, keys)$width, 0) == 1))
  for (width in c(2L, 4L)) {
    wide <- parts
    wide$records <- lapply(parts$records, widen_gt, keys, width)
    file <- write_bcf(file.path(dir, sprintf("int%d.bcf", 8 * width)), wide)
    expect_equal(gt_field(wide$records[[1L]], keys)$width, width)
    expect_identical(counts_of(file, sex = sexes), want, label = file)
  }
})

test_that("allele indices that need 16 bits are read from bcftools's own BCF", {
  skip_if_not(has_bcftools())
  dir <- scratch_dir()
  alt <- paste(vapply(1:69, function(i) paste(rep("A", i + 1L), collapse = ""), ""),
               collapse = ",")
  vcf <- write_vcf_contigs(file.path(dir, "wide.vcf"), paste0("s", 1:4), list(
    c("1", "10", "w1", "C", alt, "GT", "0/69", "65|65", "./.", "1/64"),
    c("1", "20", "b1", "A", "C", "GT", "0/1", "1/1", "0/0", "0/0")))
  bcf <- to_bcf(vcf)
  parts <- bcf_split(bcf_bytes(bcf))
  expect_identical(gt_field(parts$records[[1L]], bcf_keys(parts$header))$width, 2)
  r <- counts_of(bcf)
  expect_identical(r, counts_of(vcf))
  expect_identical(r$sites$alleles, c(70L, 2L))
})

test_that("hw_snps() of a BCF is that of its .vcf.gz, every column, whatever the threads", {
  skip_if_not(has_bcftools() && has_plink())
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 41, 500)
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "bgz", "--out", prefix), dir)
  vcf <- paste0(prefix, ".vcf.gz")
  bcf <- to_bcf(vcf)
  want <- hw_snps(vcf, progress = FALSE)
  for (cores in c(1L, 3L))
    expect_identical(hw_snps(bcf, cores = cores, progress = FALSE), want)
  # plink2's own BCF of the same calls.
  run_plink("plink2", c("--bfile", prefix, "--export", "bcf", "--out", file.path(dir, "p2")), dir)
  expect_identical(hw_snps(file.path(dir, "p2.bcf"), progress = FALSE), want)
  vcf_calls <- calls_vcf(dir)
  expect_identical(hw_snps(to_bcf(vcf_calls), sex = sexes, progress = FALSE),
                   hw_snps(vcf_calls, sex = sexes, progress = FALSE))
  # The same calls on X, where each sex is counted apart, with samples left
  # out: sexes and samples that change within the words of four samples.
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "--out", prefix), dir)
  text <- readLines(paste0(prefix, ".vcf"))
  body <- !startsWith(text, "#")
  text[body] <- sub("^1\t", "X\t", text[body])
  text[text == "##contig=<ID=1>"] <- "##contig=<ID=X>"
  x_vcf <- file.path(dir, "x.vcf")
  writeLines(text, x_vcf)
  x_bcf <- to_bcf(x_vcf)
  ids <- Zygotab:::read_fam(paste0(prefix, ".fam"))$ids
  sex <- rep_len(c(1, 2, 0, 2, 1, 1, 2), 41)
  keep <- paste0(ids, "_", ids)[-c(3, 8, 20, 41)]
  want <- counts_of(x_vcf, sex = sex, samples = keep)
  expect_true(sum(want$counts$A) > 0 && sum(want$counts$male_het) > 0 &&
              sum(want$counts$unknown_sex) > 0)
  for (cores in c(1L, 3L))
    expect_identical(counts_of(x_bcf, sex = sex, samples = keep, cores = cores), want)
  expect_identical(hw_snps(x_bcf, sex = sex, samples = keep, progress = FALSE),
                   hw_snps(x_vcf, sex = sex, samples = keep, progress = FALSE))
})

test_that("a BCF record without GT or with a polyploid call is listed untested, as in its VCF", {
  skip_if_not(has_bcftools())
  dir <- scratch_dir()
  vcf <- write_vcf_contigs(file.path(dir, "odd.vcf"), paste0("s", 1:4), list(
    c("1", "5", "r1", "A", "G", "GT", "0/0", "0/1", "1/1", "0/1"),
    c("1", "6", "nogt", "A", "G", "DP", "1", "3", "5", "7"),
    c("1", "7", "tri", "A", "G", "GT", "0/0", "0/1/1", "1/1", "0/1"),
    c("1", "8", "multi", "A", "G,T", "GT", "0/0", "0/1/2", "1/1", "0/2"),
    c("2", "9", "r2", "A", "G", "GT:DP", "0/0:1", "0/1:2", "0/0:3", "0/1:4")))
  bcf <- to_bcf(vcf)
  for (pop in list(NULL, c("a", "b", "a", "b"))) {
    expect_warning(want <- hw_snps(vcf, pop = pop, progress = FALSE),
                   "3 variants of .*odd.vcf are listed untested")
    expect_warning(got <- hw_snps(bcf, pop = pop, progress = FALSE),
                   "3 variants of .*odd.bcf are listed untested \\(FORMAT has no GT: not tested; a call")
    expect_identical(got, want)
  }
  expect_match(want$note[want$variant == "nogt"], "FORMAT has no GT: not tested")
  expect_identical(counts_of(bcf), counts_of(vcf))
})

test_that("a BCF larger than a block of the reader gives plink2's counts", {
  skip_if_not(has_bcftools() && has_plink())
  dir <- scratch_dir()
  # 700 samples x 13000 variants inflate to 18 MB: records cross the reader's
  # blocks of 16 MB.
  prefix <- plink_dummy(dir, 700, 13000)
  run_plink("plink2", c("--bfile", prefix, "--export", "bcf", "--out", prefix), dir)
  bcf <- paste0(prefix, ".bcf")
  ref <- plink_counts(c("--bcf", bcf), dir)
  r <- counts_of(bcf, cores = 4L)
  expect_identical(r$sites$variant, ref$ID)
  expect_equal(r$counts$AA, ref$HOM_REF_CT)
  expect_equal(r$counts$AB, ref$HET_REF_ALT_CTS)
  expect_equal(r$counts$BB, ref$TWO_ALT_GENO_CTS)
  expect_equal(r$counts$no_call, ref$MISSING_CT)
})

test_that("the pinfsc50 VCF and its BCF give the same hw_snps() result", {
  skip_if_not(has_bcftools())
  skip_if_not_installed("pinfsc50")
  dir <- scratch_dir()
  vcf <- system.file("extdata", "pinf_sc50.vcf.gz", package = "pinfsc50")
  bcf <- to_bcf(vcf, file.path(dir, "pinf.bcf"))
  want <- hw_snps(vcf, cores = 2L, progress = FALSE)
  expect_true(any(want$note != ""))
  expect_identical(hw_snps(bcf, cores = 2L, progress = FALSE), want)
})

test_that("damaged BCF files are refused with the file, the record and what was found", {
  skip_if_not(has_bcftools())
  dir <- scratch_dir()
  bcf <- to_bcf(calls_vcf(dir))
  bytes <- bcf_bytes(bcf)
  parts <- bcf_split(bytes)
  keys <- bcf_keys(parts$header)
  # A copy of the plain BCF with record i changed by edit(record).
  damaged <- function(name, i, edit) {
    p <- parts
    p$records[[i]] <- edit(p$records[[i]])
    write_bcf(file.path(dir, paste0(name, ".bcf")), p)
  }
  set <- function(at, value) function(r) { r[at] <- as.raw(value); r }
  gt <- gt_field(parts$records[[1L]], keys)  # 12 bytes, two a sample
  cases <- list(
    list(damaged("contig", 2L, set(9, 7)),
         "contig.bcf: record 2: CHROM is contig 7 \\(from 0\\); the header declares 4 contigs"),
    list(damaged("typecode", 1L, set(33, 0x34)),
         "typecode.bcf: record 1: ID has type code 4, which is no BCF type"),
    list(damaged("samples", 3L, set(29, 5)),
         "samples.bcf: record 3: the record holds 5 samples; the header names 6"),
    list(damaged("gtcount", 1L, set(gt$type_at, 0x31)),
         "gtcount.bcf: record 1: FORMAT field 1 states 18 bytes of values; 12 are left"),
    list(damaged("gtchar", 1L, set(gt$type_at, 0x27)),
         "gtchar.bcf: record 1: GT holds values of type code 7"),
    list(damaged("gtvalue", 1L, set(gt$values + 2, 0x82)),
         "gtvalue.bcf: record 1: sample 2 has the GT value -126, which codes no allele"),
    list(damaged("allele", 1L, set(gt$values + 3, 6)),
         "allele.bcf: record 1: sample 2 calls allele 2 at a site with 2 alleles"),
    list(damaged("after", 1L, set(gt$values, 0x81)),
         "after.bcf: record 1: sample 1 has a GT value after the end of its vector"),
    list(damaged("key", 1L, set(gt$type_at - 1, 40)),
         "key.bcf: record 1: FORMAT field 1 has the key 40, which is not in the header's dictionary"),
    list(damaged("indiv", 2L, function(r) { r[5:8] <- int_bytes(le(r, 5L) + 1, 4L); r }),
         "indiv.bcf: record 2: the 2 FORMAT fields take [0-9]+ bytes; l_indiv states"),
    list(damaged("huge", 9L, function(r) { r[5:8] <- int_bytes(2^31, 4L); r }),
         "huge.bcf: record 9: the record states 21474[0-9]+ bytes \\(8 \\+ l_shared \\+ l_indiv\\); the file ends [0-9]+ bytes into it"),
    list(damaged("shared", 4L, function(r) { r[1:4] <- int_bytes(3, 4L); r }),
         "shared.bcf: record 4: l_shared is 3, fewer than the 24 bytes"),
    list(damaged("noalleles", 4L, set(27, 0)),
         "noalleles.bcf: record 4: the record has no alleles"))
  for (case in cases) expect_error(counts_of(case[[1L]]), case[[2L]])
  # The file cut short: within a record, within the 8 bytes of its lengths,
  # within the header; and a BGZF block cut short.
  plain <- write_bcf(file.path(dir, "plain.bcf"), parts)
  whole <- readBin(plain, "raw", file.size(plain))
  cut <- function(name, n) {
    path <- file.path(dir, name)
    writeBin(whole[seq_len(n)], path)
    path
  }
  head_bytes <- length(parts$header)
  three <- head_bytes + sum(lengths(parts$records[1:3]))
  expect_error(counts_of(cut("mid.bcf", three + 20)),
               sprintf("mid.bcf: record 4: the record states %d bytes .* the file ends 20 bytes into it",
                       length(parts$records[[4L]])))
  expect_error(counts_of(cut("lengths.bcf", three + 5)),
               "lengths.bcf: record 4: the file ends within the 8 bytes that give the record's lengths")
  expect_error(counts_of(cut("header.bcf", 100)),
               "header.bcf: the BCF header states [0-9]+ bytes of text; the file ends 91 bytes into it")
  expect_error(counts_of(cut("magic.bcf", 4)), "magic.bcf ends within the 9 bytes that open a BCF")
  packed <- readBin(bcf, "raw", file.size(bcf))
  writeBin(packed[seq_len(length(packed) - 40)], file.path(dir, "bgzf.bcf"))
  expect_error(counts_of(file.path(dir, "bgzf.bcf")), "bgzf.bcf ends inside a bgzip block")
  # Not a BCF at all, or of another version.
  file.copy(calls_vcf(dir), file.path(dir, "text.bcf"))
  expect_error(counts_of(file.path(dir, "text.bcf")),
               "text.bcf is not a BCF: it starts with the bytes 23 23 66 69 6c where a BCF starts with 42 43 46 02")
  old <- parts
  old$header[5] <- as.raw(1)
  expect_error(counts_of(write_bcf(file.path(dir, "old.bcf"), old)),
               "old.bcf is BCF version 2.1; BCF 2.2 is read")
  # The library stays ready: the whole file reads after the refusals.
  expect_identical(counts_of(plain, sex = sexes), counts_of(bcf, sex = sexes))
})
