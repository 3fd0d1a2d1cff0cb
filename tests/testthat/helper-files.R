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
