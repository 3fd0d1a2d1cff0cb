# Damaged, truncated and odd genotype files: each is refused with an error
# that names the file (and the line) and says what was found, or read with
# a warning where the file may still be whole; none takes memory or time
# beyond what its data need.

counts_of <- function(file, ...) Zygotab:::read_genotype_counts(file, ...)

test_that("a BGZF block that states more than a block can hold is refused at once", {
  dir <- scratch_dir()
  blocks <- bgzf_blocks(random_vcf_lines(10, 200))
  whole <- file.path(dir, "whole.vcf.gz")
  writeBin(c(unlist(blocks), bgzf_eof()), whole)
  expect_length(counts_of(whole)$sites$variant, 200L)
  # ISIZE, the last four bytes of the first block, set to 0xFFFFFFF0.
  b <- blocks[[1L]]
  b[length(b) - 3:0] <- as.raw(c(0xf0, 0xff, 0xff, 0xff))
  big <- file.path(dir, "big.vcf.gz")
  writeBin(c(b, unlist(blocks[-1L]), bgzf_eof()), big)
  expect_error(counts_of(big), paste0("big.vcf.gz is damaged: a bgzip block states that ",
                                      "it inflates to 4294967280 bytes, and a block holds ",
                                      "at most 65536"))
})

test_that("a BGZF block that does not inflate to its ISIZE and CRC32 is refused, by its offset", {
  dir <- scratch_dir()
  blocks <- bgzf_blocks(random_vcf_lines(10, 300), size = 1000)
  at <- sum(lengths(blocks[1:2]))  # the third block, from byte 0
  b <- blocks[[3L]]
  n <- length(b)
  isize <- le_number(b, n - 3L, 4L)
  crc <- sprintf("%08x", le_number(b, n - 7L, 4L))  # as zlib computed it
  le32 <- function(x) as.raw(x %/% 256^(0:3) %% 256)
  bad_crc <- replace(b, n - 7L, xor(b[n - 7L], as.raw(0x5a)))
  cases <- list(
    crc = list(bad_crc, sprintf("the CRC32 of its inflated bytes is %s, not the %s that it states",
                                crc, sprintf("%08x", le_number(bad_crc, n - 7L, 4L)))),
    shorter = list(replace(b, n - 3:0, le32(isize - 1)),
                   sprintf("it inflates to more than the %d bytes that it states", isize - 1)),
    longer = list(replace(b, n - 3:0, le32(isize + 5)),
                  sprintf("it inflates to %d bytes, not the %d that it states", isize, isize + 5)),
    # BTYPE 11 in the first deflate block header: no such block type.
    data = list(replace(b, 19L, as.raw(0xff)), "its compressed data are not a valid deflate stream"))
  for (name in names(cases)) {
    f <- file.path(dir, paste0(name, ".vcf.gz"))
    writeBin(c(unlist(blocks[1:2]), cases[[name]][[1L]], unlist(blocks[-(1:3)]), bgzf_eof()), f)
    for (cores in c(1L, 3L))
      expect_error(counts_of(f, cores = cores),
                   paste0(name, ".vcf.gz is damaged: the bgzip block at byte ", at,
                          " does not inflate to the size and checksum that it states: ",
                          cases[[name]][[2L]]), fixed = TRUE, label = name)
  }
  # A damaged block beyond the first megabytes that the reader takes in
  # at once: its offset counts the bytes of the reads before. The blocks
  # are stored, not deflated, so that few lines make those megabytes.
  lines <- random_vcf_lines(10, 900)
  header <- grepl("^#", lines)
  head_block <- bgzf_block(charToRaw(paste0(paste(lines[header], collapse = "\n"), "\n")), 0)
  data_block <- bgzf_block(charToRaw(paste0(paste(lines[!header], collapse = "\n"), "\n")), 0)
  copies <- ceiling(5 * 2^20 / length(data_block))
  m <- length(data_block)
  far <- file.path(dir, "far.vcf.gz")
  writeBin(c(head_block, rep(data_block, copies),
             replace(data_block, m - 7L, xor(data_block[m - 7L], as.raw(1))), bgzf_eof()), far)
  expect_error(counts_of(far, cores = 2L),
               paste0("far.vcf.gz is damaged: the bgzip block at byte ",
                      format(length(head_block) + copies * m, scientific = FALSE),
                      " does not inflate"), fixed = TRUE)
})

test_that("a BGZF file of the EOF block alone is read as an empty file", {
  dir <- scratch_dir()
  eof <- file.path(dir, "eof.vcf.gz")
  writeBin(bgzf_eof(), eof)
  plain <- file.path(dir, "eof.vcf")
  file.create(plain)
  expect_error(counts_of(eof), sub("eof.vcf", "eof.vcf.gz",
                                   tryCatch(counts_of(plain), error = conditionMessage),
                                   fixed = TRUE), fixed = TRUE)
})

test_that("a BGZF block whose size is below its own header's is damage, not a read outside it", {
  dir <- scratch_dir()
  blocks <- bgzf_blocks(random_vcf_lines(5, 50), size = 500)
  # BSIZE (bytes 17-18, the block size less one) from 0 to the size of
  # the header and trailer less one, in the first block and in a later one.
  for (which in c(1L, 2L)) for (bsize in c(0, 1, 17, 24)) {
    b <- blocks
    b[[which]][17:18] <- as.raw(c(bsize, 0))
    f <- file.path(dir, sprintf("small%d-%d.vcf.gz", which, bsize))
    writeBin(c(unlist(b), bgzf_eof()), f)
    expect_error(counts_of(f), paste0(basename(f), " is damaged: ", c(
      "its first bgzip block states a size smaller than its own header",
      "where a bgzip block should begin, its bytes are a bgzip block header stating a size smaller than itself")[which]),
      label = basename(f))
  }
})

test_that("a truncated gzip VCF is an error naming the file and the last line read", {
  dir <- scratch_dir()
  lines <- random_vcf_lines(20, 1000)
  gz <- file.path(dir, "cut.vcf.gz")
  con <- gzfile(gz, "wb")
  writeLines(lines, con)
  close(con)
  bytes <- readBin(gz, "raw", file.size(gz))
  # Cut in the middle of the deflated data, and just before its trailer,
  # where every line has been inflated but the end of the stream is lost.
  for (keep in c(length(bytes) %/% 3, length(bytes) - 8)) {
    cut <- file.path(dir, sprintf("cut%d.vcf.gz", keep))
    writeBin(bytes[seq_len(keep)], cut)
    err <- tryCatch(counts_of(cut), error = conditionMessage)
    expect_match(err, paste0(basename(cut), " is truncated: its gzip stream stops before ",
                             "its end; the last whole line read is line [0-9]+$"))
    # The line named is the last one that the cut file holds whole, as
    # gzip inflates it.
    skip_if(Sys.which("gzip") == "")
    got <- suppressWarnings(system2("gzip", c("-dc", cut), stdout = TRUE, stderr = FALSE))
    last <- as.integer(sub(".* line ([0-9]+)$", "\\1", err))
    expect_identical(got[seq_len(last)], lines[seq_len(last)])
    expect_true(last == length(got) || (last == length(got) - 1L &&
                                         got[length(got)] != lines[length(got)]))
  }
})

test_that("a BGZF file without its EOF block is read with a warning naming the file", {
  dir <- scratch_dir()
  blocks <- bgzf_blocks(random_vcf_lines(10, 300), size = 1000)
  f <- file.path(dir, "noeof.vcf.gz")
  writeBin(unlist(blocks[1:5]), f)
  expect_warning(r <- counts_of(f),
                 "noeof.vcf.gz has no BGZF EOF marker; the file may be truncated")
  lines <- random_vcf_lines(10, 300)
  in_blocks <- cumsum(nchar(lines, "bytes") + 1) %/% 1000 <= 4
  # The ID column, by a pattern without a bounded group ("(..){2}"): R's
  # own regex compiler reads unset memory compiling one, which memcheck
  # reports as an error of the run.
  expect_identical(r$sites$variant, grep("^v", sub("^[^\t]*\t[^\t]*\t([^\t]*).*", "\\1",
                                                    lines[in_blocks]), value = TRUE))
  # The same blocks with the marker: no warning.
  writeBin(c(unlist(blocks[1:5]), bgzf_eof()), f)
  expect_no_warning(counts_of(f))
  # Cut inside a block: an error.
  writeBin(unlist(blocks[1:5])[seq_len(length(unlist(blocks[1:5])) - 10L)], f)
  expect_error(suppressWarnings(counts_of(f)), "ends inside a bgzip block")
  # Blocks that end inside a line, without the marker: truncated.
  text <- charToRaw(paste0(paste(lines, collapse = "\n"), "\n"))
  writeBin(c(bgzf_block(text[1:3000]), bgzf_block(text[3001:5000])), f)
  expect_error(suppressWarnings(counts_of(f)),
               paste0("noeof.vcf.gz is truncated: it has no BGZF EOF marker and its last ",
                      "line stops without a line break; the last whole line read is line [0-9]+"))
})

test_that("a FIFO or a directory given as a VCF is refused, not waited on", {
  dir <- scratch_dir()
  d <- file.path(dir, "dir.vcf")
  dir.create(d)
  expect_error(counts_of(d), "dir.vcf is a directory")
  plain <- file.path(dir, "data")
  dir.create(plain)
  expect_error(hw_snps(plain), "data is a directory; give the path of a genotype file")
  skip_if(Sys.which("mkfifo") == "")
  fifo <- file.path(dir, "pipe.vcf")
  system2("mkfifo", fifo)
  expect_error(counts_of(fifo), "pipe.vcf is not a regular file")
})

test_that("NUL bytes, binary bytes and odd header lines are refused clearly", {
  dir <- scratch_dir()
  s <- paste0("s", 1:3)
  good <- c("1", "5", "r1", "A", "G", "GT", "0/0", "0/1", "1/1")
  write_raw <- function(name, lines) {
    f <- file.path(dir, name)
    writeBin(unlist(lapply(lines, function(l) c(l, charToRaw("\n")))), f)
    f
  }
  header <- lapply(vcf_lines(s, list())[1:3], charToRaw)
  line_of <- function(fields) charToRaw(paste(c(fields[1:5], ".", "PASS", ".", fields[-(1:5)]),
                                              collapse = "\t"))
  nul_in <- function(field) {
    l <- line_of(good)
    tabs <- c(0L, which(l == as.raw(9)))
    at <- tabs[field] + 1L
    c(l[seq_len(at)], as.raw(0), l[-seq_len(at)])
  }
  cases <- list(
    list(c(header, list(line_of(good), nul_in(1L))),
         "nul1.vcf: line 5: CHROM holds a NUL byte \\(\"1\\\\x00\"\\)"),
    list(c(header, list(nul_in(3L))), "nul3.vcf: line 4: ID holds a NUL byte"),
    list(c(header, list(line_of(replace(good, 2, "5\001\033[2J")))),
         "bin.vcf: line 4: POS is \"5\\\\x01\\\\x1b\\[2J\""),
    list(c(header[1:2], list(c(header[[3]], as.raw(9))), list(line_of(good))),
         "tab.vcf: line 3: sample column 4 of the header line has no name \\(the line ends with a tab\\)"),
    list(c(header[1:2], list(charToRaw(sub("s3", "s1", rawToChar(header[[3]])))),
           list(line_of(good))),
         "dup.vcf: line 3: the header line names sample \"s1\" twice"))
  names(cases) <- c("nul1", "nul3", "bin", "tab", "dup")
  for (name in names(cases)) {
    f <- write_raw(paste0(name, ".vcf"), cases[[name]][[1L]])
    err <- tryCatch(counts_of(f), error = conditionMessage)
    expect_match(err, cases[[name]][[2L]], label = name)
    expect_false(grepl("[\001-\010\016-\037]", err, useBytes = TRUE), label = name)
  }
})

test_that("a .bim with a NUL byte or a position that is not a number is refused", {
  dir <- scratch_dir()
  bim_line <- function(i, pos = i) charToRaw(sprintf("1\tv%d\t0\t%s\tA\tG\n", i, pos))
  # The .bed and .fam of two variants of two samples, beside each .bim.
  bed_files <- function(name) {
    prefix <- file.path(dir, name)
    writeLines(c("f1 s1 0 0 1 -9", "f2 s2 0 0 2 -9"), paste0(prefix, ".fam"))
    writeBin(as.raw(c(0x6c, 0x1b, 0x01, 0x0b, 0x0e)), paste0(prefix, ".bed"))
    prefix
  }
  cases <- list(
    # A pass makes R strings of the names, which R refuses to hold a NUL.
    nul = list(c(bim_line(1), bim_line(2)[1:4], as.raw(0), bim_line(2)[-(1:4)]),
               "embedded nul in string: 'v2\\\\0'"),
    # ... and of the alleles, made as the file is read again: refused once
    # that reading is over, with the file named.
    allele = list(c(bim_line(1), bim_line(2)[1:11], as.raw(0), bim_line(2)[-(1:11)]),
                  "R cannot make a string of an allele or a note of .*allele\\.bed"),
    pos = list(c(bim_line(1), bim_line(2, "12x")),
               "pos.bim: line 2: the base-pair position \\(column 4\\) is \"12x\"; a position is a whole number"),
    frac = list(c(bim_line(1), bim_line(2, "1.5")), "frac.bim: line 2: the base-pair position"))
  for (name in names(cases)) {
    prefix <- bed_files(name)
    writeBin(cases[[name]][[1L]], paste0(prefix, ".bim"))
    expect_error(counts_of(paste0(prefix, ".bed")), cases[[name]][[2L]], label = name)
    expect_error(hw_snps(prefix), cases[[name]][[2L]], label = name)
  }
  prefix <- bed_files("ok")
  writeBin(c(bim_line(1), bim_line(2, "-3")), paste0(prefix, ".bim"))
  expect_identical(counts_of(paste0(prefix, ".bed"))$sites$pos, c(1, -3))
})

test_that("a site of 10,000 declared ALT alleles takes the room of the alleles called", {
  dir <- scratch_dir()
  alt <- paste(rep(c("C", "G", "T"), length.out = 10000), collapse = ",")
  n <- 30
  set.seed(3)
  calls <- sprintf("%d/%d", sample(c(0, 2, 9999), n, TRUE), sample(c(0, 2, 9999), n, TRUE))
  f <- write_vcf(file.path(dir, "alts.vcf"), paste0("s", seq_len(n)), list(
    c("1", "10", "many", "A", alt, "GT", calls),
    c("1", "20", "two", "A", "C", "GT", rep("0/1", n))))
  r <- counts_of(f)
  expect_identical(r$sites$alleles, c(10001L, 2L))
  t <- r$tables[[1L]]
  expect_identical(attr(t, "alleles"), c(1L, 3L, 10000L))
  # The table of the three alleles called, lower triangle row by row,
  # against counts taken from the calls.
  a <- matrix(as.integer(unlist(strsplit(calls, "/"))), 2)
  rank <- match(a, c(0, 2, 9999))
  dim(rank) <- dim(a)
  hi <- pmax(rank[1, ], rank[2, ])
  lo <- pmin(rank[1, ], rank[2, ])
  expect_identical(as.vector(t), tabulate(hi * (hi - 1) / 2 + lo, 6))
  res <- hw_snps(f)
  expect_identical(res$n, c(n, n))
  expect_false(is.na(res$p_Prob[1L]))
})

test_that("a site whose calls name more alleles than the test takes is refused", {
  dir <- scratch_dir()
  k <- Zygotab:::library_limits()$maxAlleles + 1L
  n <- ceiling(k / 2)
  alt <- paste(rep("C", k), collapse = ",")
  calls <- sprintf("%d/%d", seq_len(n), pmin(n + seq_len(n), k))
  f <- write_vcf(file.path(dir, "wide.vcf"), paste0("s", seq_len(n)), list(
    c("1", "10", "wide", "A", alt, "GT", calls)))
  expect_error(counts_of(f), paste0("wide.vcf: line 4: the calls name ", k,
                                    " distinct alleles; a site is tested with at most ", k - 1L))
})

test_that("two ALT alleles called without REF make a biallelic row, as plink2 reports it", {
  dir <- scratch_dir()
  calls <- c("1/1", "1/2", "2/2", "1/2", "1/1", "1/1", "2|1", "./.", "1/1", "2/2")
  f <- write_vcf(file.path(dir, "noref.vcf"), paste0("s", seq_along(calls)), list(
    c("1", "10", "m1", "A", "C,G", "GT", calls),
    c("1", "20", "m2", "A", "C,G,T", "GT", gsub("2", "3", calls))))
  res <- hw_snps(f)
  expect_identical(res$allele_A, c("C", "C"))
  expect_identical(res$allele_B, c("G", "T"))
  # The counts of the two alleles, from the calls, with one call missing.
  expect_equal(c(res$AA[1], res$AB[1], res$BB[1], res$n[1]),
               c(sum(calls == "1/1"), sum(calls %in% c("1/2", "2|1")), sum(calls == "2/2"), 9))
  expect_false(is.na(res$p_midp[1L]))
  expect_identical(res[1L, grep("^p_", names(res))], res[2L, grep("^p_", names(res))],
                   ignore_attr = TRUE)
  # The same site with REF called stays a site of three alleles.
  with_ref <- write_vcf(file.path(dir, "ref.vcf"), paste0("s", seq_along(calls)), list(
    c("1", "10", "m1", "A", "C,G", "GT", sub("1/1", "0/1", calls))))
  expect_identical(counts_of(with_ref)$sites$alleles, 3L)
  skip_if(Sys.which("plink2") == "")
  run_plink("plink2", c("--vcf", f, "--hardy", "--out", file.path(dir, "h")), dir)
  h <- utils::read.delim(file.path(dir, "h.hardy"), check.names = FALSE)
  h <- h[h$ID == "m1" & h$A1 == "C", ]
  expect_equal(c(res$AA[1L], res$AB[1L], res$BB[1L]),
               c(h$HOM_A1_CT, h$HET_A1_CT, h$TWO_AX_CT))
  expect_equal(res$p_Prob[1L], h$P, tolerance = 1e-5)
})

test_that("records without GT or with a polyploid call are listed untested, the rest read", {
  dir <- scratch_dir()
  s <- paste0("s", 1:4)
  f <- write_vcf(file.path(dir, "odd.vcf"), s, list(
    c("1", "5", "r1", "A", "G", "GT", "0/0", "0/1", "1/1", "0/1"),
    c("1", "6", "nogt", "A", "G", "DP:GQ", "1:2", "3:4", "5:6", "7:8"),
    c("1", "7", "tri", "A", "G", "GT", "0/0", "0/1/1", "1/1", "0/1"),
    c("1", "8", "multi", "A", "G,T", "GT", "0/0", "0/1/2", "1/1", "0/2"),
    c("1", "9", "r2", "A", "G", "GT", "0/0", "0/1", "0/0", "0/1")))
  expect_warning(res <- hw_snps(f), "3 variants of .*odd.vcf are listed untested")
  expect_identical(res$variant, c("r1", "nogt", "tri", "multi", "r2"))
  expect_identical(is.na(res$p_Prob), c(FALSE, TRUE, TRUE, TRUE, FALSE))
  expect_match(res$note[2L], "FORMAT has no GT: not tested")
  expect_match(res$note[3:4], "polyploid\\): not tested")
  expect_equal(res$n[c(1L, 5L)], c(4, 4))
  # The same warning with the rows written to a file, whose summary counts
  # them too, and with a row per population.
  out <- file.path(dir, "odd.tsv")
  expect_warning(expect_message(path <- hw_snps(f, out = out),
                                "5 rows written .* 2 tested, .* 3 untested \\(3 variants listed untested by the reader\\)"),
                 "3 variants of .*odd.vcf are listed untested \\(FORMAT has no GT: not tested; a call of more")
  expect_identical(attr(path, "summary")$listed_untested, c(1, 2))
  expect_read_back(out, res)
  expect_warning(by_pop <- hw_snps(f, pop = c("a", "b", "a", "b")),
                 "3 variants of .*odd.vcf are listed untested")
  expect_identical(by_pop$note[by_pop$variant %in% c("nogt", "tri", "multi")],
                   rep(res$note[2:4], each = 2))
  # A record without GT still has its fields counted.
  bad <- write_vcf(file.path(dir, "short.vcf"), s, list(
    c("1", "6", "nogt", "A", "G", "DP", "1", "3", "5")))
  expect_error(counts_of(bad), "short.vcf: line 4: the line has 12 fields; the header names 13")
})
