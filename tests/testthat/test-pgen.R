# PLINK 2 .pgen files: every record layout that plink2 writes, the storage
# modes, multi-allelic sites, against the .bed and VCF the files were made
# from (and pgenlibr where installed); damaged files and mismatched
# companions refused.

counts_of <- function(file, ...) Zygotab:::read_genotype_counts(file, ...)

# Genotypes (n samples x nv variants, ALT copies or NA) in a cycle of ten
# kinds of variant that lead plink2 to each of its record layouts: a base
# variant, copies of it with a few changes (stored as changes from it) and
# inverted, rare variants, variants mostly homozygous ALT or mostly missing,
# two common categories with a few others, and random ones.
layered_genotypes <- function(n, nv, seed = 1) {
  set.seed(seed)
  base <- sample(0:2, n, TRUE, prob = c(0.5, 0.3, 0.2))
  some <- function(k) sample(n, min(n, k))
  kinds <- list(
    function() base,
    function() replace(base, some(3), sample(0:2, 3, TRUE)),
    function() replace(2L - base, some(2), 1L),
    function() replace(integer(n), some(max(2, n %/% 15)), 1L),
    function() replace(rep(2L, n), some(4), c(0L, 1L, NA, 1L)),
    function() replace(rep(NA_integer_, n), some(3), 0:2),
    function() replace(sample(0:1, n, TRUE), some(3), c(2L, NA, 2L)),
    function() replace(sample(c(1L, NA), n, TRUE), some(2), 0L),
    function() replace(base, some(n %/% 2), sample(0:2, n %/% 2, TRUE)),
    function() sample(c(0:2, NA), n, TRUE))
  vapply(seq_len(nv), function(v) as.integer(kinds[[v %% 10 + 1]]()), integer(n))
}

# Counts of 0, 1 and 2 ALT copies and of missing calls in each column of g.
genotype_tally <- function(g) {
  list(AA = as.integer(colSums(g == 0L, na.rm = TRUE)),
       AB = as.integer(colSums(g == 1L, na.rm = TRUE)),
       BB = as.integer(colSums(g == 2L, na.rm = TRUE)),
       no_call = as.integer(colSums(is.na(g))))
}

# The files of fixtures/ were made by plink2 (--make-pgen) from the .bed of
# layered_genotypes(1000, 50, seed = 8), its last 20 variants on X, and from
# multi.vcf, six sites of 2 to 18 alleles; they serve where plink2 is absent.
test_that("the .pgen fixtures give the counts of their .bed and VCF on any number of threads", {
  fixture <- function(name) test_path("fixtures", name)
  bed <- counts_of(fixture("layouts.bed"))
  for (cores in c(1L, 4L)) {
    p <- counts_of(fixture("layouts.pgen"), cores = cores)
    expect_identical(p$counts, bed$counts)
    expect_identical(p$sites, bed$sites)
  }
  v <- counts_of(fixture("multi.vcf"))
  p <- counts_of(fixture("multi.pgen"), cores = 3L)
  expect_identical(full_tables(p), full_tables(v))
  expect_identical(p$counts, v$counts)
  expect_identical(p$sites, v$sites)
})

test_that("a .pgen replaced on disk while open is read as it was opened", {
  dir <- scratch_dir()
  file.copy(test_path("fixtures", "layouts.pgen"), file.path(dir, "f.pgen"))
  info <- counts_of(test_path("fixtures", "layouts.pgen"))$sites
  sex <- rep(3L, 1000)
  reader <- Zygotab:::open_pgen(file.path(dir, "f.pgen"), 1000, 50)
  before <- Zygotab:::count_pgen(reader, 0, 50, sex, info$kind, info$alleles, 2L)
  other <- readBin(file.path(dir, "f.pgen"), "raw", 1e6)
  other[length(other) - 0:99] <- as.raw(0)  # other calls in the last records
  writeBin(other, file.path(dir, "g.pgen"))
  file.rename(file.path(dir, "g.pgen"), file.path(dir, "f.pgen"))
  expect_identical(Zygotab:::count_pgen(reader, 0, 50, sex, info$kind, info$alleles, 2L),
                   before)
  Zygotab:::close_pgen(reader)
  reopened <- Zygotab:::open_pgen(file.path(dir, "f.pgen"), 1000, 50)
  expect_false(identical(Zygotab:::count_pgen(reopened, 0, 50, sex, info$kind, info$alleles),
                         before))
  Zygotab:::close_pgen(reopened)
})

test_that("every record layout of a .pgen gives the counts of the genotypes written", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  # 40 samples over two blocks of 65536 variants; 1000 samples, whose lists
  # of samples take two bytes a number and more than one group of 64.
  seen <- integer()
  for (dims in list(c(40, 66000), c(1000, 300))) {
    g <- layered_genotypes(dims[1], dims[2])
    prefix <- write_bed(file.path(dir, paste0("l", dims[1])), g)
    run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", prefix), dir)
    pgen <- paste0(prefix, ".pgen")
    seen <- union(seen, pgen_index(pgen)$types)
    truth <- genotype_tally(g)
    for (cores in c(1L, 3L)) {
      r <- counts_of(pgen, cores = cores)
      for (name in names(truth)) expect_identical(r$counts[[name]], truth[[name]])
    }
    keep <- paste0("i", seq(2, dims[1], by = 3))
    r <- counts_of(pgen, samples = keep, cores = 2L)
    sub <- genotype_tally(g[seq(2, dims[1], by = 3), , drop = FALSE])
    for (name in names(sub)) expect_identical(r$counts[[name]], sub[[name]])
    if (requireNamespace("pgenlibr", quietly = TRUE)) {
      p <- pgenlibr::NewPgen(pgen)
      d <- pgenlibr::ReadIntList(p, seq_len(ncol(g)))
      pgenlibr::ClosePgen(p)
      expect_identical(genotype_tally(d), truth)
    }
  }
  expect_true(all(c(0:4, 6, 7) %in% seen))
})

test_that(".pgen results equal those of the .bed, on X and with samples left out", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  g <- layered_genotypes(90, 400, seed = 3)
  prefix <- write_bed(file.path(dir, "x"), g, chrom = rep(c("1", "X"), each = 200),
                      sex = c(1, 2, 0, 2))
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", prefix), dir)
  keep <- paste0("i", setdiff(1:90, c(4, 50, 51)))
  bed <- counts_of(paste0(prefix, ".bed"), samples = keep)
  pgen <- counts_of(paste0(prefix, ".pgen"), samples = keep, cores = 4L)
  expect_identical(pgen$counts, bed$counts)
  expect_identical(pgen$sites, bed$sites)
  # A .pgen beside a .bim and .fam, as plink2 --make-bpgen writes it.
  run_plink("plink2", c("--bfile", prefix, "--make-bpgen", "--out", file.path(dir, "b")), dir)
  bpgen <- counts_of(file.path(dir, "b.pgen"), samples = keep)
  expect_identical(bpgen$counts, bed$counts)
  expect_identical(bpgen$sites, bed$sites)
  expect_identical(as.data.frame(hw_snps(paste0(prefix, ".pgen"), cores = 2)),
                   as.data.frame(hw_snps(paste0(prefix, ".bed"))))
})

test_that("the fixed-width and extended storage modes give the same counts", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  g <- layered_genotypes(37, 700, seed = 4)
  prefix <- write_bed(file.path(dir, "m"), g)
  truth <- genotype_tally(g)
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "format=2", "--out",
                        file.path(dir, "fixed")), dir)
  fixed <- file.path(dir, "fixed.pgen")
  expect_identical(readBin(fixed, "raw", 3), as.raw(c(0x6c, 0x1b, 0x02)))
  # A .bed is a .pgen of storage mode 01.
  file.copy(paste0(prefix, ".bed"), file.path(dir, "bed.pgen"))
  file.copy(file.path(dir, "fixed.pvar"), file.path(dir, "bed.pvar"))
  file.copy(file.path(dir, "fixed.psam"), file.path(dir, "bed.psam"))
  # Mode 11: mode 10 with (here empty) extensions after the index, two
  # bytes that move every record.
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", file.path(dir, "v")), dir)
  h <- readBin(file.path(dir, "v.pgen"), "raw", file.size(file.path(dir, "v.pgen")))
  start <- sum(as.integer(h[13:20]) * 256^(0:7))
  ext <- c(h[1:2], as.raw(0x11), h[4:12], packBits(intToBits(start + 2), "raw"),
           as.raw(rep(0, 4)), h[21:start], as.raw(c(0, 0)), h[-(1:start)])
  writeBin(ext, file.path(dir, "ext.pgen"))
  file.copy(file.path(dir, "v.pvar"), file.path(dir, "ext.pvar"))
  file.copy(file.path(dir, "v.psam"), file.path(dir, "ext.psam"))
  # Modes 03 and 04: the rows of mode 02, each followed by a dosage a sample
  # (as the calls give it; 65535 missing) and in mode 04 a dosage phase a
  # sample (0; -32768 missing).
  f <- readBin(fixed, "raw", file.size(fixed))
  rows <- matrix(f[-(1:12)], ceiling(nrow(g) / 4))
  code <- function(row) {
    b <- as.integer(row)
    as.vector(rbind(b %% 4L, b %/% 4L %% 4L, b %/% 16L %% 4L, b %/% 64L))[seq_len(nrow(g))]
  }
  for (mode in 3:4) {
    records <- lapply(seq_len(ncol(rows)), function(v) {
      cd <- code(rows[, v])
      extra <- writeBin(c(0L, 16384L, 32768L, 65535L)[cd + 1L], raw(), size = 2, endian = "little")
      if (mode == 4L)
        extra <- c(extra, writeBin(ifelse(cd == 3L, -32768L, 0L), raw(), size = 2, endian = "little"))
      c(rows[, v], extra)
    })
    name <- file.path(dir, paste0("dosage", mode))
    writeBin(c(f[1:2], as.raw(mode), f[4:12], unlist(records)), paste0(name, ".pgen"))
    file.copy(file.path(dir, "fixed.pvar"), paste0(name, ".pvar"))
    file.copy(file.path(dir, "fixed.psam"), paste0(name, ".psam"))
    if (requireNamespace("pgenlibr", quietly = TRUE)) {
      p <- pgenlibr::NewPgen(paste0(name, ".pgen"))
      expect_identical(genotype_tally(pgenlibr::ReadIntList(p, seq_len(ncol(g)))), truth)
      pgenlibr::ClosePgen(p)
    }
  }
  for (name in c("fixed", "bed", "ext", "dosage3", "dosage4")) {
    r <- counts_of(file.path(dir, paste0(name, ".pgen")), cores = 2L)
    for (col in names(truth)) expect_identical(r$counts[[col]], truth[[col]], label = name)
  }
})

test_that("multi-allelic .pgen sites give the genotype tables and tests of the VCF", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  set.seed(2)
  n <- 200
  # Sites of 3 to 19 alleles: the patched calls take from 0 to 8 bits; even
  # sites have rare extra alleles (listed samples), odd ones common (a bit
  # a sample).
  alleles <- c(3, 3, 4, 5, 6, 7, 17, 18, 19, 2, 3, 4)
  lines <- lapply(seq_along(alleles), function(i) {
    k <- alleles[i]
    p <- if (i %% 2) rep(1, k) else c(20, 5, rep(0.2, k - 2))
    a <- matrix(sample(0:(k - 1), 2 * n, TRUE, prob = p), 2)
    gt <- paste0(a[1, ], "/", a[2, ])
    gt[sample(n, 5)] <- "./."
    alt <- paste(c("C", "G", "T", paste0("A", strrep("C", 1:20)))[seq_len(k - 1)], collapse = ",")
    c("1", 100 * i, paste0("m", i), "A", alt, "GT", gt)
  })
  vcf <- write_vcf(file.path(dir, "m.vcf"), paste0("s", seq_len(n)), lines)
  run_plink("plink2", c("--vcf", vcf, "--make-pgen", "--out", file.path(dir, "m")), dir)
  pgen <- file.path(dir, "m.pgen")
  expect_true(any(bitwAnd(pgen_index(pgen)$types, 8L) > 0))
  for (keep in list(NULL, paste0("s", seq(1, n, by = 3)))) {
    v <- counts_of(vcf, samples = keep)
    p <- counts_of(pgen, samples = keep, cores = 3L)
    expect_identical(full_tables(p), full_tables(v))
    expect_identical(p$counts, v$counts)
    expect_identical(p$sites, v$sites)
  }
  # The same file with the allele counts in its header (one byte each,
  # after the record lengths), as the format allows; counts that differ
  # from the .pvar's are refused.
  h <- readBin(pgen, "raw", file.size(pgen))
  m <- length(alleles)
  start <- sum(as.integer(h[13:20]) * 256^(0:7))
  lengths_end <- 20 + ceiling(m / 2) + (bitwAnd(as.integer(h[12]), 3) + 1) * m
  for (shift in c(0, 1)) {
    with_counts <- c(h[1:11], as.raw(bitwOr(as.integer(h[12]), 16L)),
                     packBits(intToBits(start + m), "raw"), as.raw(rep(0, 4)),
                     h[21:lengths_end], as.raw(alleles + shift), h[-seq_len(lengths_end)])
    writeBin(with_counts, file.path(dir, "ac.pgen"))
    file.copy(file.path(dir, "m.pvar"), file.path(dir, "ac.pvar"), overwrite = TRUE)
    file.copy(file.path(dir, "m.psam"), file.path(dir, "ac.psam"), overwrite = TRUE)
    if (shift == 0) {
      expect_identical(full_tables(counts_of(file.path(dir, "ac.pgen"))),
                       full_tables(counts_of(vcf)))
    } else {
      expect_error(counts_of(file.path(dir, "ac.pgen")),
                   "ac.pgen: variant 1: the .pgen gives the site 4 alleles, its .pvar 3")
    }
  }
  set.seed(9)
  from_vcf <- as.data.frame(hw_snps(vcf))
  set.seed(9)
  from_pgen <- as.data.frame(hw_snps(pgen))
  expect_identical(from_pgen, from_vcf)
  expect_true(all(from_pgen$n[alleles > 2] == 195))
})

test_that("damaged .pgen files and companions that do not fit are refused", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  g <- layered_genotypes(200, 300, seed = 5)
  prefix <- write_bed(file.path(dir, "h"), g)
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", prefix), dir)
  good <- readBin(paste0(prefix, ".pgen"), "raw", file.size(paste0(prefix, ".pgen")))
  psam <- readLines(paste0(prefix, ".psam"))
  pvar <- readLines(paste0(prefix, ".pvar"))
  index <- pgen_index(paste0(prefix, ".pgen"))
  # The first byte of the first record of type t (as R indexes bytes).
  first_byte <- function(t) index$starts[match(t, index$types)] + 1
  set_type <- function(bytes, v, type) {
    at <- 21 + (v - 1) %/% 2
    shift <- if (v %% 2) 0 else 4
    old <- as.integer(bytes[at])
    bytes[at] <- as.raw(bitwOr(bitwAnd(old, bitwNot(bitwShiftL(15L, shift))) %% 256,
                               bitwShiftL(type, shift)))
    bytes
  }
  cases <- list(
    magic = list(replace(good, 1:2, as.raw(c(0x50, 0x4b))),
                 "magic.pgen is not a .pgen: its first bytes are 50 4b 10"),
    truncated = list(good[seq_len(length(good) - 7)],
                     "truncated.pgen: variant 300: the records of variants 1 to 300 end at byte .* the file has .* bytes \\(it is truncated\\)"),
    header = list(good[1:9], "header.pgen ends inside its header"),
    index = list(good[1:30], "index.pgen ends inside its header .* where the index of its 300 variants ends"),
    offset = list(replace(good, 13:20, as.raw(c(0xff, 0xff, 0xff, 0, 0, 0, 0, 0))),
                  "offset.pgen is damaged: the header puts variant 1 at byte 16777215, outside bytes"),
    reserved = list(set_type(good, 3, 5L),
                    "reserved.pgen: variant 3: its record type 05 stores its calls in the reserved way 5, which is not read"),
    refers = list(set_type(good, 1, 2L),
                  "refers.pgen: variant 1: the first record of a block of 65536 refers to the record before it"),
    pairs = list(replace(good, first_byte(1), as.raw(4)),
                 sprintf("pairs.pgen: variant %d: its record stores two categories a bit under the code 04",
                         match(1, index$types))),
    list = list(replace(good, first_byte(4), as.raw(150)),
                sprintf("list.pgen: variant %d: its record is damaged: ", match(4, index$types))),
    index_mode = list(replace(good, 3, as.raw(0x20)),
                      "index_mode.pgen keeps its index in a separate file \\(storage mode 20\\)"),
    mode = list(replace(good, 3, as.raw(0x07)),
                "mode.pgen has the storage mode 07 \\(its third byte\\), which is not read"))
  for (name in names(cases)) {
    base <- file.path(dir, name)
    writeBin(cases[[name]][[1]], paste0(base, ".pgen"))
    writeLines(psam, paste0(base, ".psam"))
    writeLines(pvar, paste0(base, ".pvar"))
    expect_error(counts_of(paste0(base, ".pgen")), cases[[name]][[2]], label = name)
  }
  # Companions of the wrong length, or empty.
  file.copy(paste0(prefix, ".pgen"), file.path(dir, c("short.pgen", "long.pgen", "empty.pgen",
                                                      "few.pgen")))
  for (name in c("short", "long", "empty", "few")) {
    writeLines(pvar, file.path(dir, paste0(name, ".pvar")))
    writeLines(switch(name, short = psam[-length(psam)], long = c(psam, sub("i200", "i201", psam[length(psam)])),
                      empty = character(), few = psam),
               file.path(dir, paste0(name, ".psam")))
  }
  writeLines(pvar[-2], file.path(dir, "few.pvar"))
  expect_error(counts_of(file.path(dir, "short.pgen")),
               "short.pgen holds the genotypes of 200 samples, but its .psam lists 199")
  expect_error(counts_of(file.path(dir, "long.pgen")),
               "long.pgen holds the genotypes of 200 samples, but its .psam lists 201")
  expect_error(counts_of(file.path(dir, "empty.pgen")), "empty.psam is empty")
  expect_error(counts_of(file.path(dir, "few.pgen")),
               "few.pgen holds 300 variants, but its .pvar lists 299")
  # Broken .pvar files.
  body <- pvar[-1]
  pvar_cases <- list(
    list(c("#CHROM\tPOS\tID\tREF\tALT\tDEPTH", body),
         "line 1: the header line names the column \"DEPTH\", which a .pvar does not have"),
    list(c("#CHROM\tID\tREF\tALT", body), "line 1: the header line names no POS column"),
    list(c("##x", "#CHROM\tPOS\tID\tREF\tALT", sub("\t[0-9]+\t", "\t12a\t", body[1]), body[-1]),
         "line 3: the position is \"12a\"; a position is a whole number"),
    list(c(pvar[1], body[1], "1\t5\tv", body[-1]),
         "line 3 has 3 fields, where 5 columns are named"),
    list(c("# a comment", body), "line 1: the last header line must name the columns"),
    list(sub("^([^\t]+)\t([^\t]+)\t([^\t]+)\t", "\\1\t\\3\t", body),
         "line 1 has 4 fields; a .pvar without header line has the columns of a .bim"),
    # \001 stands for a NUL byte, which the loop below writes in its place.
    list(c(pvar[1], body[1], "1\t2\tv\001\tA\tC", body[-(1:2)]),
         "line 3 holds a NUL byte: a .pvar is text"))
  writeBin(good, file.path(dir, "pv.pgen"))
  writeLines(psam, file.path(dir, "pv.psam"))
  for (case in pvar_cases) {
    writeLines(case[[1]], file.path(dir, "pv.pvar"))
    text <- readBin(file.path(dir, "pv.pvar"), "raw", 1e7)
    writeBin(replace(text, text == as.raw(1), as.raw(0)), file.path(dir, "pv.pvar"))
    expect_error(counts_of(file.path(dir, "pv.pgen")), paste0("pv.pvar: ", case[[2]]))
  }
  writeLines(character(), paste0(prefix, ".fam"))
  expect_error(counts_of(paste0(prefix, ".bed")), "h.fam is empty: a .fam lists the samples")
})

test_that("randomly damaged .pgen files are read whole or refused, never past their bytes", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  g <- layered_genotypes(300, 120, seed = 6)
  prefix <- write_bed(file.path(dir, "f"), g)
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", prefix), dir)
  # A multi-allelic site among them.
  calls <- paste0(sample(0:3, 300, TRUE), "/", sample(0:3, 300, TRUE))
  vcf <- write_vcf(file.path(dir, "m.vcf"), paste0("s", 1:300),
                   list(c("1", "5", "m", "A", "C,G,T", "GT", calls)))
  run_plink("plink2", c("--vcf", vcf, "--make-pgen", "--out", file.path(dir, "m")), dir)
  set.seed(7)
  for (source in c(prefix, file.path(dir, "m"))) {
    good <- readBin(paste0(source, ".pgen"), "raw", file.size(paste0(source, ".pgen")))
    nv <- length(readLines(paste0(source, ".pvar"))) - 1L
    file.copy(paste0(source, ".pvar"), file.path(dir, "x.pvar"), overwrite = TRUE)
    file.copy(paste0(source, ".psam"), file.path(dir, "x.psam"), overwrite = TRUE)
    outcomes <- character()
    for (trial in 1:150) {
      bad <- good
      at <- sample(length(bad), sample(1:4, 1))
      bad[at] <- as.raw(sample(0:255, length(at), TRUE))
      if (trial %% 5 == 0) bad <- bad[seq_len(sample(length(bad) - 1L, 1))]
      writeBin(bad, file.path(dir, "x.pgen"))
      r <- tryCatch(counts_of(file.path(dir, "x.pgen"), cores = 2L),
                    error = function(e) conditionMessage(e))
      if (is.character(r)) {
        expect_match(r, "x.pgen", fixed = TRUE)
        outcomes <- c(outcomes, "refused")
      } else {
        expect_identical(length(r$counts$AA), nv)
        outcomes <- c(outcomes, "read")
      }
    }
    expect_true(all(c("refused", "read") %in% outcomes))
  }
})
