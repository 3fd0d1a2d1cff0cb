# The one door into the compiled library: every call of its routines goes
# through a wrapper here, which hands the arguments over in the types the
# routine takes and returns what came back as a named list. The limits of
# the entries and the rule of ties are the library's own, read from it.

# The library's statistic names (in code order), limits and tie rule, read
# from it on first use.
library_limits <- local({
  limits <- NULL
  function() {
    if (is.null(limits)) limits <<- .Call(C_libraryLimits)
    limits
  }
})

# Names of the four statistics, in the order of every vector of four.
statistic_names <- function() library_limits()$statistics

# The library's code of a side of the U test: "auto" (by the sign of the
# observed U), "deficit" (U at or above the observed value) or "excess" (at
# or below it).
side_code <- function(alternative) library_limits()$uSides[[alternative]]

# Seconds that "auto" gives the count which chooses between the exact and
# the Monte Carlo test.
COUNT_SECONDS <- 5L

# A time limit in seconds as the library takes it; no limit is the largest
# whole number of seconds.
as_seconds <- function(time_limit) {
  as.integer(min(ceiling(time_limit), .Machine$integer.max))
}

# The rule by which a table is at least as extreme as the observed values
# `obs` (LLR, Prob, U, X2), as both tests apply it: LLR and ln Prob count at
# or below llr_max and ln_prob_max, X2 at or above x2_min, U at or below
# u_bound when u_below and at or above it otherwise, for the side of the U
# test with code `side`, in a sample of `copies` allele copies (the
# allowance for a tie grows with the sample).
extreme_rule <- function(obs, copies, side = side_code("auto")) {
  if (length(obs) != 4L) stop("four observed values are needed", call. = FALSE)
  r <- .C(C_xrule, as.double(obs), rule = double(5), as.integer(side),
          as.integer(min(copies, .Machine$integer.max)), NAOK = TRUE)$rule
  list(llr_max = r[1L], ln_prob_max = r[2L], u_bound = r[3L], x2_min = r[4L],
       u_below = r[5L] == 1)
}

# What the tests share in their results: the observed values as the library
# used them, the rule it applied (with the side of the U test `side`), and
# whether the run was complete.
run_result <- function(r, complete, tables, p, side = side_code("auto")) {
  list(p = p, tables = tables, complete = complete, hist = r$hist,
       obs = r$obs, rule = extreme_rule(r$obs, sum(r$counts), side), counts = r$counts,
       bounds = r$bounds)
}

# The result of an exact test: P values only when it ran to its end.
exact_result <- function(r, side = side_code("auto")) {
  complete <- !(r$tables < 0)
  run_result(r, complete, abs(r$tables),
             if (complete) r$p else rep(NA_real_, 4L), side)
}

# The ten arguments that both tests take, in their order, as .C is to hand
# them over; `last` is the table count (exact) or the trials (Monte Carlo).
test_arguments <- function(counts, k, obs, hist_stat, bins, bounds, hist,
                           time_limit, last) {
  list(counts = as.integer(counts), as.integer(k), obs = as.double(obs),
       p = double(4), as.integer(hist_stat), as.integer(bins),
       bounds = as.double(bounds), hist = as.double(hist),
       as.integer(time_limit), tables = as.double(last))
}

# Exact test of allele counts `counts` (largest first) with observed values
# `obs`, and a histogram of statistic code `hist_stat` (0..3) in `bins` bins
# between bounds[1] and bounds[2] (probability per bin), which starts from
# `hist` when no bins are asked for. `k` is the number of alleles the
# library is told. Returns the P values (NA when the time limit stopped the
# run), the number of tables enumerated, whether the run was complete, the
# histogram, the observed values and rule applied, and the counts and bounds
# as they came back.
exact_test <- function(counts, obs, hist_stat = 0L, bins = 0L,
                       bounds = c(0, 0), hist = double(max(bins, 0L)),
                       time_limit = as_seconds(Inf), k = length(counts)) {
  r <- do.call(.C, c(list(C_xtest), test_arguments(counts, k, obs, hist_stat,
                                                    bins, bounds, hist,
                                                    time_limit, 0),
                     NAOK = TRUE))
  exact_result(r)
}

# exact_test with the U test on the side with code `side` (see side_code).
exact_test_sided <- function(counts, obs, side, hist_stat = 0L, bins = 0L,
                             bounds = c(0, 0), hist = double(max(bins, 0L)),
                             time_limit = as_seconds(Inf), k = length(counts)) {
  r <- do.call(.C, c(list(C_xtestSided),
                     test_arguments(counts, k, obs, hist_stat, bins, bounds,
                                    hist, time_limit, 0),
                     list(as.integer(side)), NAOK = TRUE))
  exact_result(r, side)
}

# Monte Carlo test with `trials` random tables, drawn eight at a time; the
# arguments and the result as for exact_test. `tables` is the number of
# tables drawn (the P values are shares of them), which falls short of
# `trials` rounded up to eight only when the time limit stopped the run.
montecarlo_test <- function(counts, obs, trials, hist_stat = 0L, bins = 0L,
                            bounds = c(0, 0), hist = double(max(bins, 0L)),
                            time_limit = as_seconds(Inf), k = length(counts)) {
  r <- do.call(.C, c(list(C_mtest), test_arguments(counts, k, obs, hist_stat,
                                                    bins, bounds, hist,
                                                    time_limit, trials),
                     NAOK = TRUE))
  run_result(r, r$tables >= 8 * ceiling(trials / 8), r$tables, r$p)
}

# montecarlo_test with the U test on the side with code `side`.
montecarlo_test_sided <- function(counts, obs, trials, side, hist_stat = 0L,
                                  bins = 0L, bounds = c(0, 0),
                                  hist = double(max(bins, 0L)),
                                  time_limit = as_seconds(Inf),
                                  k = length(counts)) {
  r <- do.call(.C, c(list(C_mtestSided),
                     test_arguments(counts, k, obs, hist_stat, bins, bounds,
                                    hist, time_limit, trials),
                     list(as.integer(side)), NAOK = TRUE))
  run_result(r, r$tables >= 8 * ceiling(trials / 8), r$tables, r$p, side)
}

# The U scores of `trials` random tables with allele counts `counts`
# (largest first), drawn as the Monte Carlo test draws them: list(scores,
# complete); a time limit that stops the drawing leaves fewer scores.
u_scores <- function(counts, trials, time_limit = as_seconds(Inf),
                     k = length(counts)) {
  r <- .C(C_mscores, as.integer(counts), as.integer(k),
          trials = as.double(trials), scores = double(trials),
          as.integer(time_limit), NAOK = TRUE)
  list(scores = r$scores[seq_len(r$trials)], complete = r$trials == trials)
}

# The exact test on `threads` threads of the library's own, with the
# arguments and result of exact_test (U on the side of its sign). The
# results are the same for every number of threads; they agree with
# exact_test's up to rounding (the sums are formed in pieces). With
# `progress`, a run of more than two seconds shows how far it has come, as
# a share of `expected` tables when known.
exact_test_threaded <- function(counts, obs, threads, hist_stat = 0L, bins = 0L,
                                bounds = c(0, 0), hist = double(max(bins, 0L)),
                                time_limit = as_seconds(Inf), k = length(counts),
                                progress = FALSE, expected = NA) {
  r <- do.call(.C, c(list(C_xtestThreaded),
                     test_arguments(counts, k, obs, hist_stat, bins, bounds, hist,
                                    time_limit, if (is.na(expected)) 0 else expected),
                     list(as.integer(threads), as.integer(progress)), NAOK = TRUE))
  # A stopped run may have counted no table yet; its P values say it.
  complete <- !all(r$p == -1)
  run_result(r, complete, abs(r$tables),
             if (complete) r$p else rep(NA_real_, 4L))
}

# The Monte Carlo test on `threads` threads of the library's own, with the
# arguments and result of montecarlo_test. Its tables come from streams of
# its own, so its results differ from montecarlo_test's; they depend on R's
# random state and `trials` only, not on `threads`. With `progress`, a run
# of more than two seconds shows how far it has come.
montecarlo_test_threaded <- function(counts, obs, trials, threads, hist_stat = 0L,
                                     bins = 0L, bounds = c(0, 0),
                                     hist = double(max(bins, 0L)),
                                     time_limit = as_seconds(Inf),
                                     k = length(counts), progress = FALSE) {
  r <- do.call(.C, c(list(C_mtestThreaded),
                     test_arguments(counts, k, obs, hist_stat, bins, bounds, hist,
                                    time_limit, trials),
                     list(as.integer(threads), as.integer(progress)), NAOK = TRUE))
  run_result(r, r$tables >= 8 * ceiling(trials / 8), r$tables, r$p)
}

# Number of tables with allele counts m (any order, zeros allowed), stopped
# at `ceiling` tables (below 1: none) or by the time limit: list(tables,
# complete, counts), tables being those counted before a stop.
count_tables <- function(counts, ceiling = 0, time_limit = as_seconds(Inf),
                         k = length(counts)) {
  r <- .C(C_xcount, counts = as.integer(counts), as.integer(k),
          tables = as.double(ceiling), as.integer(time_limit), NAOK = TRUE)
  list(tables = abs(r$tables), complete = !(r$tables < 0), counts = r$counts)
}

# The memo of the count, for tests: with allele counts m (three or more),
# runs the count's steps from `start` tables under `ceiling`, with key
# coefficients `coefs` (those of xcount when NULL); with none, runs nothing.
# Returns the count (negative when stopped) and the memo as the last count
# left it: entries in use, their keys (as doubles and as hex), their counts,
# and whether the count's arrays were released.
count_memo <- function(m = integer(0), coefs = NULL, start = 0, ceiling = 1e100) {
  .Call(C_countProbe, as.integer(m), as.double(coefs), as.double(start),
        as.double(ceiling))
}

# Why the exact test (or the count, which works the same way) cannot take
# allele counts m, or NULL when it can.
exact_obstacle <- function(m, what = "the exact test") {
  k <- length(m)
  lim <- library_limits()
  if (k > lim$maxAlleles)
    return(sprintf("%s takes at most %d alleles; this sample has %d", what,
                   lim$maxAlleles, k))
  if (k > 2L && m[1L] > lim$maxWorkCount)
    return(sprintf(paste0("allele %s has %.0f copies; with three or more ",
                          "alleles %s holds at most %d copies of one allele"),
                   if (is.null(names(m))) "1" else dQuote(names(m)[1L], FALSE),
                   m[1L], what, lim$maxWorkCount))
  NULL
}

# Why the Monte Carlo test cannot take allele counts m, or NULL.
montecarlo_obstacle <- function(m) {
  most <- library_limits()$maxMonteCarloAlleles
  if (length(m) > most)
    return(sprintf("the Monte Carlo test takes at most %d alleles; this sample has %d",
                   most, length(m)))
  NULL
}

# Refuses a sample with more allele copies than the library can add up.
check_copies <- function(m, where) {
  most <- library_limits()$maxCopies
  if (sum(m) > most)
    stop(where, "the sample has ", format(sum(m)), " allele copies; at most ",
         most, " are supported", call. = FALSE)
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

# Opens a VCF (plain, gzip or bgzip) or a BCF and reads its header:
# list(reader, samples).
open_vcf <- function(path) .Call(C_vcfOpen, path)

# Closes the file of a reader from open_vcf.
close_vcf <- function(reader) {
  .Call(C_vcfClose, reader)
  invisible(list(reader = reader))
}

# The next block of variants of an open VCF or BCF on `cores` threads, or
# NULL at its end: list(chrom, variant, pos, allele_A (REF), allele_B (ALT),
# kind (as read_bim), alleles, counts (as count_bed), tables (for each site
# of more than two alleles, its genotype counts: lower triangle row by row,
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

# Batch exact test of biallelic variants with genotype counts AA, AB, BB
# (whole numbers that fit in an integer), on `threads` threads. Returns the
# variants x 7 matrix of P values (LLR, Prob, U, X2, mid-P of Prob,
# heterozygote excess, heterozygote deficit) and the number of tables of
# each variant.
batch_test <- function(AA, AB, BB, threads = 1L) {
  v <- length(AA)
  r <- .C(C_snptest, v, as.integer(AA), as.integer(AB), as.integer(BB),
          as.integer(threads), p = double(7 * v), tables = double(v),
          NAOK = TRUE)
  list(p = matrix(r$p, v, 7L, dimnames = list(NULL, SNP_PVALUES)),
       tables = r$tables)
}

# Columns of the P value matrix of the batch test.
SNP_PVALUES <- c("LLR", "Prob", "U", "X2", "midp", "het_excess", "het_deficit")

# Genotype counts of a numeric (double or integer) matrix of allele
# dosages, one column per variant: a 4 x columns matrix of the counts of
# dosage 0, 1, 2 and of NA, and the position (from 1, column-major) of the
# first value that is no dosage, 0 when there is none.
count_dosages <- function(x) {
  r <- .Call(C_dosagecount, x)
  last <- length(r)
  list(counts = matrix(r[-last], 4L,
                       dimnames = list(c("0", "1", "2", "NA"), NULL)),
       first_other = r[last])
}
