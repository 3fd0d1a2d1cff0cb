# Small genotype files for the reader tests, written here or by plink.

# A new empty directory, removed when the calling test (frame `env`) ends.
scratch_dir <- function(env = parent.frame()) {
  dir <- tempfile("files")
  dir.create(dir)
  do.call(on.exit, list(bquote(unlink(.(dir), recursive = TRUE)), add = TRUE),
          envir = env)
  dir
}

has_plink <- function() nzchar(Sys.which("plink1.9")) && nzchar(Sys.which("plink2"))

# Runs plink (plink1.9 or plink2) with `args` in directory `dir`; fails the
# test with plink's log when it does not succeed.
run_plink <- function(program, args, dir) {
  out <- suppressWarnings(system2(Sys.which(program), c(args, "--silent"),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0)
    stop(program, " ", paste(args, collapse = " "), " failed:\n",
         paste(out, collapse = "\n"))
  invisible(out)
}

# A dummy .bed/.bim/.fam of n samples and v variants made by plink1.9 in
# dir (with some missing calls); returns the prefix.
plink_dummy <- function(dir, n, v, name = "d") {
  prefix <- file.path(dir, name)
  run_plink("plink1.9", c("--dummy", n, v, "0.1", "--make-bed", "--out", prefix), dir)
  prefix
}

# plink2's genotype counts per variant (--geno-counts) of a fileset given by
# its plink2 input arguments.
plink_counts <- function(input, dir, extra = character()) {
  out <- file.path(dir, "gc")
  run_plink("plink2", c(input, extra, "--geno-counts", "--out", out), dir)
  utils::read.delim(paste0(out, ".gcount"), check.names = FALSE)
}

# Writes a VCF with the given sample names and data lines (each a character
# vector of CHROM, POS, ID, REF, ALT, FORMAT and one field a sample, or a
# whole line as one string); `gzip` writes it through gzfile().
write_vcf <- function(path, samples, lines, gzip = FALSE, eol = "\n") {
  text <- c("##fileformat=VCFv4.2",
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
            paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO",
                    "FORMAT", samples), collapse = "\t"),
            vapply(lines, function(l) {
              if (length(l) == 1L) l else
                paste(c(l[1:5], ".", "PASS", ".", l[-(1:5)]), collapse = "\t")
            }, ""))
  con <- if (gzip) gzfile(path, "wb") else file(path, "wb")
  on.exit(close(con))
  writeLines(text, con, sep = eol)
  path
}

# The calls of a sample field's GT, by the definitions of the format:
# allele numbers (NA for ".") split at "/" or "|".
gt_alleles <- function(field, format) {
  keys <- strsplit(format, ":", fixed = TRUE)[[1L]]
  parts <- strsplit(field, ":", fixed = TRUE)[[1L]]
  gt <- parts[match("GT", keys)]
  a <- strsplit(gt, "[/|]")[[1L]]
  suppressWarnings(as.integer(a))
}

# Counts of the six kinds of call (AA, AB, BB, haploid A, haploid B,
# missing) at a biallelic site, over the sample fields `fields`.
ref_call_counts <- function(fields, format) {
  out <- c(AA = 0, AB = 0, BB = 0, A = 0, B = 0, missing = 0)
  for (f in fields) {
    a <- gt_alleles(f, format)
    kind <- if (anyNA(a)) "missing" else if (length(a) == 1L) c("A", "B")[a + 1L]
      else c("AA", "AB", "BB")[sum(a) + 1L]
    out[kind] <- out[kind] + 1
  }
  out
}

# Every outcome of the X-chromosome exact test of males' allele counts
# (A, B) and females' genotype counts (AA, AB, BB), enumerated by brute
# force with its probability from the factorials: returns P and mid-P
# (outcomes within a relative 1e-9 of the observed probability taken as
# tied), and whether another outcome ties with the observed one.
ref_x_test <- function(A, B, AA, AB, BB) {
  nm <- A + B
  nf <- AA + AB + BB
  nA <- A + 2 * AA + AB
  nB <- B + 2 * BB + AB
  lp <- function(ma, fab) {
    faa <- (nA - ma - fab) / 2
    fbb <- nf - faa - fab
    lfactorial(nA) + lfactorial(nB) + lfactorial(nm) + lfactorial(nf) -
      lfactorial(nm + 2 * nf) - lfactorial(ma) - lfactorial(nm - ma) -
      lfactorial(faa) - lfactorial(fab) - lfactorial(fbb) + fab * log(2)
  }
  probs <- numeric()
  for (ma in max(0, nA - 2 * nf):min(nm, nA)) {
    a <- nA - ma
    for (fab in seq(a %% 2, min(a, 2 * nf - a), by = 2)) probs <- c(probs, exp(lp(ma, fab)))
  }
  obs <- exp(lp(A, AB))
  tied <- abs(probs - obs) <= 1e-9 * obs
  list(p = sum(probs[probs <= obs | tied]),
       midp = sum(probs[probs <= obs | tied]) - sum(probs[tied]) / 2,
       other_ties = sum(tied) > 1)
}

# Writes a .bed/.bim/.fam of the genotypes g (a sample a row, a variant a
# column: copies of the ALT allele 0, 1, 2 or NA) with the chromosome of
# each variant and the sex code of each sample; returns the prefix.
write_bed <- function(prefix, g, chrom = "1", sex = 0) {
  n <- nrow(g)
  nv <- ncol(g)
  code <- ifelse(is.na(g), 1L, c(3L, 2L, 0L)[g + 1L])  # .bed codes of 0, 1, 2 ALT copies
  bytes <- ceiling(n / 4)
  padded <- matrix(0L, 4L * bytes, nv)
  padded[seq_len(n), ] <- code
  packed <- padded[seq(1, by = 4, length.out = bytes), , drop = FALSE]
  for (k in 1:3)
    packed <- packed + 4L^k * padded[seq(1 + k, by = 4, length.out = bytes), , drop = FALSE]
  writeBin(c(as.raw(c(0x6c, 0x1b, 0x01)), as.raw(packed)), paste0(prefix, ".bed"))
  writeLines(sprintf("%s\tv%d\t0\t%d\tC\tA", rep_len(chrom, nv), seq_len(nv), seq_len(nv)),
             paste0(prefix, ".bim"))
  writeLines(sprintf("f%d i%d 0 0 %d -9", seq_len(n), seq_len(n), rep_len(sex, n)),
             paste0(prefix, ".fam"))
  prefix
}

# The record type and the offset (from 0) of every variant of a
# variable-width .pgen (its third byte 0x10), read from its header as the
# format lays it out: list(types, starts).
pgen_index <- function(path) {
  h <- readBin(path, "raw", file.size(path))
  int <- function(at, size) sum(as.integer(h[at + seq_len(size)]) * 256^(seq_len(size) - 1))
  m <- int(3, 4)
  layout <- as.integer(h[12])
  wide <- bitwAnd(layout, 15) >= 4
  length_bytes <- bitwAnd(layout, 3) + 1
  count_bytes <- bitwAnd(bitwShiftR(layout, 4), 3)
  at <- 12 + 8 * ceiling(m / 65536)
  types <- starts <- numeric()
  for (first in seq(0, m - 1, by = 65536)) {
    nb <- min(65536, m - first)
    if (wide) {
      t <- as.integer(h[at + seq_len(nb)])
    } else {
      b <- as.integer(h[at + seq_len(ceiling(nb / 2))])
      t <- as.vector(rbind(bitwAnd(b, 15L), bitwShiftR(b, 4L)))[seq_len(nb)]
    }
    at <- at + (if (wide) nb else ceiling(nb / 2))
    lengths <- vapply(seq_len(nb) - 1, function(i) int(at + i * length_bytes, length_bytes), 0)
    block <- int(12 + 8 * (first / 65536), 8)
    types <- c(types, t)
    starts <- c(starts, block + cumsum(c(0, lengths[-nb])))
    at <- at + (length_bytes + count_bytes) * nb +
      if (bitwShiftR(layout, 6) == 3) ceiling(nb / 8) else 0
  }
  list(types = as.integer(types), starts = starts)
}

# The genotype tables of a reader's result over all the alleles of each
# site (REF and every ALT), lower triangle row by row: a table whose
# attribute "alleles" names the alleles it spans (the VCF reader's, over the
# alleles called) is spread out, zeros for the alleles not called.
full_tables <- function(r) {
  lapply(seq_along(r$tables), function(i) {
    t <- r$tables[[i]]
    called <- attr(t, "alleles")
    if (is.null(t) || is.null(called)) return(as.vector(t))
    k <- r$sites$alleles[i]
    m <- length(called)
    hi <- called[rep(seq_len(m), seq_len(m))]
    lo <- called[sequence(seq_len(m))]
    out <- integer(k * (k + 1) / 2)
    out[hi * (hi - 1) / 2 + lo] <- t
    out
  })
}

# The rows written to `path` by hw_snps(out =) read back as `expected`. R
# parses numbers in long double arithmetic, which valgrind's memcheck
# carries out in double precision, so under it (tools/valgrind.sh says so)
# the last bit of a parsed P may differ; everywhere else the check is exact.
expect_read_back <- function(path, expected) {
  back <- read_hw_snps(path)
  if (nzchar(Sys.getenv("ZYGOTAB_UNDER_MEMCHECK"))) expect_equal(back, expected, tolerance = 1e-15)
  else expect_identical(back, expected)
}

# The start of every block of a BGZF file, walked by the sizes their headers
# state.
block_starts <- function(path) {
  b <- as.integer(readBin(path, "raw", file.size(path)))
  at <- 0
  starts <- numeric()
  while (at < length(b)) {
    starts <- c(starts, at)
    at <- at + b[at + 17] + 256 * b[at + 18] + 1
  }
  starts
}
