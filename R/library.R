# The three entry points of the compiled library, and the limits that a
# sample must meet before it is handed to them.

# Statistic codes of the library, in the order of every vector of four.
STATISTICS <- c("LLR", "Prob", "U", "X2")

# Largest count of one allele that the work vectors of the exact test and the
# count hold when there are three or more alleles.
MAX_EXACT_COUNT <- 65535
# Most alleles for which the exact test and the count can size their work.
MAX_EXACT_ALLELES <- 1290
# Most alleles that the Monte Carlo test can pair.
MAX_MC_ALLELES <- 256
# Seconds that "auto" gives the count which chooses between the exact and
# the Monte Carlo test.
COUNT_SECONDS <- 5L
# Most allele copies that a sample may have in all (a 32-bit sum).
MAX_COPIES <- .Machine$integer.max

# A time limit in seconds as the library takes it; no limit is the largest
# whole number of seconds.
as_seconds <- function(time_limit) {
  as.integer(min(ceiling(time_limit), .Machine$integer.max))
}

# Exact test of allele counts m (largest first) with observed statistics obs.
# Returns the four P values, the number of tables (negative when the time
# limit stopped the run) and the histogram of `hist_stat` (a code 0..3) over
# `bins` bins between bounds[1] and bounds[2].
call_exact <- function(m, obs, limit, hist_stat = 0L, bins = 0L,
                       bounds = c(0, 0)) {
  r <- .C("xtest", as.integer(m), length(m), obs = as.double(obs),
          p = double(4), as.integer(hist_stat), as.integer(bins),
          as.double(bounds), hist = double(bins), limit, tables = double(1),
          NAOK = TRUE, PACKAGE = "Zygotab")
  list(p = r$p, tables = r$tables, hist = r$hist, obs = r$obs)
}

# Monte Carlo test with `trials` random tables; `tables` is the number drawn.
call_montecarlo <- function(m, obs, trials, limit, hist_stat = 0L, bins = 0L,
                            bounds = c(0, 0)) {
  r <- .C("mtest", as.integer(m), length(m), obs = as.double(obs),
          p = double(4), as.integer(hist_stat), as.integer(bins),
          as.double(bounds), hist = double(bins), limit,
          tables = as.double(trials), NAOK = TRUE, PACKAGE = "Zygotab")
  list(p = r$p, tables = r$tables, hist = r$hist, obs = r$obs)
}

# Number of tables with allele counts m, stopped at `ceiling` tables (0 for
# none) or by the time limit; a stopped count comes back negative.
call_count <- function(m, ceiling, limit) {
  .C("xcount", as.integer(m), length(m), count = as.double(ceiling), limit,
     NAOK = TRUE, PACKAGE = "Zygotab")$count
}

# Why the exact test (or the count, which works the same way) cannot take
# allele counts m, or NULL when it can.
exact_obstacle <- function(m, what = "the exact test") {
  k <- length(m)
  if (k > MAX_EXACT_ALLELES)
    return(sprintf("%s takes at most %d alleles; this sample has %d", what,
                   MAX_EXACT_ALLELES, k))
  if (k > 2L && m[1L] > MAX_EXACT_COUNT)
    return(sprintf(paste0("allele %s has %.0f copies; with three or more ",
                          "alleles %s holds at most %d copies of one allele"),
                   if (is.null(names(m))) "1" else dQuote(names(m)[1L], FALSE),
                   m[1L], what, MAX_EXACT_COUNT))
  NULL
}

# Why the Monte Carlo test cannot take allele counts m, or NULL.
montecarlo_obstacle <- function(m) {
  if (length(m) > MAX_MC_ALLELES)
    return(sprintf("the Monte Carlo test takes at most %d alleles; this sample has %d",
                   MAX_MC_ALLELES, length(m)))
  NULL
}

# Refuses a sample with more allele copies than the library can add up.
check_copies <- function(m, where) {
  if (sum(m) > MAX_COPIES)
    stop(where, "the sample has ", format(sum(m)), " allele copies; at most ",
         MAX_COPIES, " are supported", call. = FALSE)
}

# ---- Genotype files ----

# Names of the chromosome kinds that the readers tell apart ("autosome",
# "X", "Y", "MT", "XY"), in the order of their codes.
chromosome_kinds <- function() .Call(C_chromosomeKinds)

# The variants of a .bim: chrom, variant (ID, or CHROM:POS where the ID is
# "."), pos, allele_A (sixth column), allele_B (fifth) and kind (a code of
# chromosome_kinds(), plus 1 as R counts).
read_bim <- function(path) {
  r <- .Call(C_readBim, path)
  r$kind <- r$kind + 1L
  r
}

# Kind codes (as read_bim gives them) of chromosome names.
chromosome_kind_codes <- function(chrom) {
  names <- unique(as.character(chrom))
  .Call(C_chromosomeKindCodes, names)[match(chrom, names)] + 1L
}

# Stops, saying what it found, unless `path` is a variant-major .bed of
# n_variants variants of n_samples samples.
check_bed <- function(path, n_samples, n_variants) {
  .Call(C_checkBed, path, as.integer(n_samples), as.double(n_variants))
  invisible(list(path = path))
}

# Genotype counts of variants first + 1 .. first + count of a .bed, on
# `cores` threads: list(counts), an integer matrix with a column a variant
# and rows as call_rows() names them. `sex` codes every sample of the file
# (0 left out, 1 male, 2 female, 3 unknown); `kind` (codes as read_bim gives
# them) marks the variants on X, whose males and unknown-sex samples are
# counted apart.
count_bed <- function(path, n_samples, first, count, sex, kind, cores = 1L) {
  list(counts = .Call(C_bedCounts, path, as.integer(n_samples),
                      as.double(first), as.integer(count), as.integer(sex),
                      as.integer(kind) - 1L, as.integer(cores)))
}

# Names of the rows of the count matrices of count_bed and read_vcf_block:
# six kinds of call for every sample included, for males, and for samples of
# unknown sex.
call_rows <- function() {
  calls <- c("AA", "AB", "BB", "A", "B", "missing")
  c(calls, paste0("male_", calls), paste0("unknown_", calls))
}

# Opens a VCF (plain, gzip or bgzip) and reads its header:
# list(reader, samples).
open_vcf <- function(path) .Call(C_vcfOpen, path)

# Closes the file of a reader from open_vcf.
close_vcf <- function(reader) {
  .Call(C_vcfClose, reader)
  invisible(list(reader = reader))
}

# The next block of variants of an open VCF on `cores` threads, or NULL at
# its end: list(chrom, variant, pos, allele_A (REF), allele_B (ALT), kind
# (as read_bim), alleles, counts (as count_bed), tables (for each site of
# more than two alleles, its genotype counts: lower triangle row by row,
# 11, 21, 22, 31, ...; NULL elsewhere)). `sex` as for count_bed.
read_vcf_block <- function(reader, sex, cores = 1L) {
  r <- .Call(C_vcfBlock, reader, as.integer(sex), as.integer(cores))
  if (!is.null(r)) r$kind <- r$kind + 1L
  r
}

# Exact tests of biallelic variants on the X chromosome: males' allele
# counts A, B and females' genotype counts AA, AB, BB, a vector each.
# Returns the P and mid-P values.
x_exact_test <- function(A, B, AA, AB, BB) {
  n <- length(A)
  r <- .C(C_xchromtest, as.integer(n), as.integer(A), as.integer(B),
          as.integer(AA), as.integer(AB), as.integer(BB), p = double(n),
          midp = double(n))
  list(p = r$p, midp = r$midp)
}
