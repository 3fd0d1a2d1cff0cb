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

# The constants of the library's run plan, read from it on first use:
# threadedTables and threadedPairings (from these many tables, or pairings
# of allele copies, a test runs in pieces or streams on threads), the cost
# model of "auto" (exactTableSeconds, montecarloTableSeconds,
# montecarloPairingSeconds), countWork (the steps of its count) and
# autoBudget (its seconds, unless the option Zygotab.auto_seconds says),
# and boundLevel, the confidence level of the upper bounds of Monte Carlo
# P values.
plan_limits <- local({
  limits <- NULL
  function() {
    if (is.null(limits)) limits <<- .Call(C_planLimits)
    limits
  }
})

# The library's plan of the test of allele counts m (largest first) for
# `method` ("auto", "exact" or "montecarlo") under `settings` (list(trials,
# max_tables, budget)) and the obstacles check_method found (list(exact,
# montecarlo), NULL where none): list(method ("exact", "walk" or
# "montecarlo"), why, tables (NA when not counted), pieces, streams).
plan_of <- function(m, method, settings, obstacles) {
  .Call(C_runPlan, as.integer(m), method,
        lapply(settings, as.double),
        list(exact = obstacles$exact, montecarlo = obstacles$montecarlo))
}

# The one-sided Clopper-Pearson upper bounds of Monte Carlo P values p, each
# the share of `tables` drawn tables (a value for each p) that were as
# extreme as the sample; NA where p is NA or no table was drawn.
monte_carlo_bounds <- function(p, tables) .Call(C_monteCarloBounds, p, tables)

# How the library tests the sites of many alleles under `settings`
# (snp_settings'), as the site test and the pass take it: list(trials,
# max_tables, budget, time_limit, threads, seed), the seed the run's own,
# or one drawn now where the run has none.
many_settings <- function(settings) {
  list(trials = as.double(settings$trials), max_tables = as.double(settings$max_tables),
       budget = as.double(auto_budget()), time_limit = as.double(settings$time_limit),
       threads = as.double(settings$threads),
       seed = as.double(if (is.null(settings$seed)) run_seed() else settings$seed))
}

# A time limit in seconds as the library takes it; no limit is the largest
# whole number of seconds.
as_seconds <- function(time_limit) {
  as.integer(min(ceiling(time_limit), .Machine$integer.max))
}

# The library's code of a band of ties: "rounding" (ties are tables within
# the rounding error of the computation: the package's own results) or
# "factor" (the observed values moved toward zero by the tie factor, as the
# .C entries have it).
tie_code <- function(tie) library_limits()$tieBands[[tie]]

# Runs the library's algorithm `kind` ("exact", "montecarlo", "count",
# "scores") on `request`, a named list of the fields that the library
# checks and takes (see the wrappers below), and returns the library's
# named list; a run that Ctrl-C stopped hands the interrupt back to R once
# the library has released what it held.
run_request <- function(kind, request) {
  routine <- switch(kind, exact = C_exactRun, montecarlo = C_monteCarloRun,
                    count = C_countRun, scores = C_scoresRun,
                    stop("no run of kind ", kind, call. = FALSE))
  r <- .Call(routine, request)
  if (identical(r$status, "interrupted")) .Call(C_resumeInterrupt)
  r
}

# The rule by which a table is at least as extreme as the observed values
# `obs` (LLR, Prob, U, X2), as both tests apply it: LLR and ln Prob count at
# or below llr_max and ln_prob_max, X2 at or above x2_min, U at or below
# u_bound when u_below and at or above it otherwise, for the side of the U
# test `side` ("auto", "deficit", "excess"), in a sample of `copies` allele
# copies and `alleles` alleles (the allowance for a tie grows with the
# sample), in the band of ties `tie`.
extreme_rule <- function(obs, copies, side = "auto", tie = "rounding", alleles = 2L) {
  if (length(obs) != 4L) stop("four observed values are needed", call. = FALSE)
  # A missing observed value is one that no table reaches.
  obs <- as.double(obs)
  obs[is.na(obs)] <- NaN
  r <- rule_request(list(observed = obs,
                         copies = as.integer(min(copies, .Machine$integer.max)),
                         alleles = as.integer(alleles), side = side_code(side),
                         tie = tie_code(tie)))
  r[c("llr_max", "ln_prob_max", "u_bound", "x2_min", "u_below")]
}

# The library's answer to a request for its rule (fields observed, copies,
# alleles, side, tie).
rule_request <- function(request) .Call(C_extremeRuleOf, request)

# What the tests share in their results: the P values, the tables
# enumerated or drawn, whether the run was complete and its status, the
# histogram, the observed values as the library used them and the rule it
# applied (with the side of the U test and the band of ties of the run).
run_result <- function(r, counts, p = r$p, side = "auto", tie = "rounding",
                       complete = r$status == "complete") {
  list(p = p, tables = r$tables, complete = complete, status = r$status,
       hist = r$hist, obs = r$obs,
       rule = extreme_rule(r$obs, sum(counts), side, tie, length(counts)),
       counts = counts)
}

# Stops when the sizes that a .C entry is told, k alleles and a histogram
# of `bins` bins, exceed the vectors handed to it, which it would read or
# write past.
check_sizes <- function(counts, k, hist = NULL, bins = 0L) {
  k <- suppressWarnings(as.integer(k))
  bins <- suppressWarnings(as.integer(bins))
  if (length(k) == 1L && !is.na(k) && k > length(counts))
    stop("k is ", k, ", but ", length(counts), " allele counts are given", call. = FALSE)
  if (length(bins) == 1L && !is.na(bins) && bins > length(hist))
    stop(bins, " histogram bins are asked for, but the histogram has ", length(hist),
         " values", call. = FALSE)
}

# The ten arguments that both .C tests take, in their order, as .C is to
# hand them over; `last` is the table count (exact) or the trials (Monte
# Carlo).
test_arguments <- function(counts, k, obs, hist_stat, bins, bounds, hist,
                           time_limit, last) {
  check_sizes(counts, k, hist, bins)
  list(counts = as.integer(counts), as.integer(k), obs = as.double(obs),
       p = double(4), as.integer(hist_stat), as.integer(bins),
       bounds = as.double(bounds), hist = as.double(hist),
       as.integer(time_limit), tables = as.double(last))
}

# The .C exact test, xtest, of allele counts `counts` (largest first) with
# observed values `obs`, and a histogram of statistic code `hist_stat`
# (0..3) in `bins` bins between bounds[1] and bounds[2] (probability per
# bin), which starts from `hist` when no bins are asked for. `k` is the
# number of alleles the library is told. Returns the P values (NA when the
# time limit stopped the run), the number of tables enumerated, whether the
# run was complete, the histogram, the observed values and rule applied (the
# band of the .C entries), and the counts and bounds as they came back.
exact_test <- function(counts, obs, hist_stat = 0L, bins = 0L,
                       bounds = c(0, 0), hist = double(max(bins, 0L)),
                       time_limit = as_seconds(Inf), k = length(counts)) {
  r <- do.call(.C, c(list(C_xtest), test_arguments(counts, k, obs, hist_stat,
                                                    bins, bounds, hist,
                                                    time_limit, 0),
                     NAOK = TRUE))
  complete <- !(r$tables < 0)
  c(run_result(list(tables = abs(r$tables), status = if (complete) "complete"
                    else "time limit", hist = r$hist, obs = r$obs),
               r$counts, if (complete) r$p else rep(NA_real_, 4L), tie = "factor"),
    list(bounds = r$bounds))
}

# The .C Monte Carlo test, mtest, with `trials` random tables, drawn eight
# at a time; the arguments and the result as for exact_test. `tables` is
# the number of tables drawn (the P values are shares of them), which
# falls short of `trials` rounded up to eight only when the time limit
# stopped the run.
montecarlo_test <- function(counts, obs, trials, hist_stat = 0L, bins = 0L,
                            bounds = c(0, 0), hist = double(max(bins, 0L)),
                            time_limit = as_seconds(Inf), k = length(counts)) {
  r <- do.call(.C, c(list(C_mtest), test_arguments(counts, k, obs, hist_stat,
                                                    bins, bounds, hist,
                                                    time_limit, trials),
                     NAOK = TRUE))
  complete <- r$tables >= 8 * ceiling(trials / 8)
  c(run_result(list(p = r$p, tables = r$tables, hist = r$hist, obs = r$obs,
                    status = if (complete) "complete" else "time limit"),
               r$counts, tie = "factor"),
    list(bounds = r$bounds))
}

# The request fields of a test that the exact and the Monte Carlo run share.
test_request <- function(counts, obs, side, tie, threads, progress, hist_stat,
                         bins, bounds, time_limit) {
  list(counts = as.integer(counts), observed = as.double(obs),
       side = side_code(side), tie = tie_code(tie), threads = as.integer(threads),
       progress = progress, hist_stat = as.integer(hist_stat),
       bins = as.integer(bins), bounds = as.double(bounds),
       time_limit = as.integer(time_limit))
}

# The exact test of allele counts `counts` (largest first) with observed
# values `obs` (LLR, Prob, U, X2): U on the side `side` ("auto": by its
# observed sign), ties in the band `tie`, a histogram of statistic code
# `hist_stat` in `bins` bins over `bounds` (probability per bin). With
# `pieces` a sample of three or more alleles is enumerated in pieces on
# `threads` threads, with the same results for every number of threads
# (they agree with those of one piece up to rounding); with `progress` such
# a run of more than two seconds shows how far it has come, as a share of
# `expected` tables when known. Returns the P values (NA unless complete),
# the tables enumerated, whether the run was complete and its status
# ("complete", "time limit"), the histogram, the observed values and the
# rule applied, and the counts.
exact_run <- function(counts, obs, side = "auto", tie = "rounding", threads = 1L,
                      pieces = FALSE, progress = FALSE, hist_stat = 0L, bins = 0L,
                      bounds = c(0, 0), time_limit = as_seconds(Inf), expected = NA) {
  request <- c(test_request(counts, obs, side, tie, threads, progress, hist_stat,
                            bins, bounds, time_limit),
               list(pieces = pieces, expected = if (is.na(expected)) 0 else
                 as.double(expected)))
  r <- run_request("exact", request)
  names(r)[names(r) == "observed"] <- "obs"
  run_result(r, counts, side = side, tie = tie)
}

# The Monte Carlo test of allele counts `counts` with `trials` random
# tables, drawn eight at a time; `side`, `tie`, the histogram (tables per
# bin) and the result as for exact_run, `tables` being the tables drawn.
# With `streams` = 1 the tables come from R's random stream as the .C test
# draws them, on R's thread; with the library's number of streams
# (library_limits()$monteCarloStreams) they come from that many streams
# seeded from R's, on `threads` threads, with results that depend on R's
# random state and `trials` only; `progress` then shows a run of more than
# two seconds.
montecarlo_run <- function(counts, obs, trials, side = "auto", tie = "rounding",
                           streams = 1L, threads = 1L, progress = FALSE,
                           hist_stat = 0L, bins = 0L, bounds = c(0, 0),
                           time_limit = as_seconds(Inf)) {
  request <- c(test_request(counts, obs, side, tie, threads, progress, hist_stat,
                            bins, bounds, time_limit),
               list(trials = as.double(trials), streams = as.integer(streams)))
  r <- run_request("montecarlo", request)
  names(r)[names(r) == "observed"] <- "obs"
  run_result(r, counts, side = side, tie = tie)
}

# The U scores of `trials` random tables with allele counts `counts`
# (largest first), drawn as the Monte Carlo test draws them from R's
# stream: list(scores, complete); a time limit that stops the drawing
# leaves fewer scores.
u_scores <- function(counts, trials, time_limit = as_seconds(Inf)) {
  r <- run_request("scores", list(counts = as.integer(counts),
                                  trials = as.double(trials),
                                  time_limit = as.integer(time_limit)))
  list(scores = r$scores, complete = r$status == "complete")
}

# Number of tables with allele counts `counts` (any order, zeros allowed),
# stopped past `ceiling` tables (0: none), by the time limit or past `work`
# steps (0: none): list(tables, complete, status), tables being those
# counted before a stop, status "complete", "table limit", "time limit" or
# "work limit".
count_run <- function(counts, ceiling = 0, time_limit = as_seconds(Inf), work = 0) {
  r <- run_request("count", list(counts = as.integer(counts),
                                 ceiling = as.double(ceiling),
                                 time_limit = as.integer(time_limit),
                                 work = as.double(work)))
  list(tables = r$tables, complete = r$status == "complete", status = r$status)
}

# The .C count, xcount: number of tables with allele counts m (any order,
# zeros allowed), stopped at `ceiling` tables (below 1: none) or by the time
# limit: list(tables, complete, counts), tables being those counted before a
# stop.
count_tables <- function(counts, ceiling = 0, time_limit = as_seconds(Inf),
                         k = length(counts)) {
  check_sizes(counts, k)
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
# allele counts m, or NULL when it can, as the library's plan says.
exact_obstacle <- function(m, what = "the exact test") {
  obstacles_of(m, what)$exact
}

# Why the Monte Carlo test cannot take allele counts m, or NULL.
montecarlo_obstacle <- function(m) obstacles_of(m)$montecarlo

# The library's obstacles of allele counts m (largest first; the first
# named by its name, or by its number where m has no names):
# list(exact, montecarlo), NULL where there is none.
obstacles_of <- function(m, what = "the exact test") {
  .Call(C_planObstacles, as.integer(m),
        if (!is.null(names(m))) enc2utf8(names(m)[1L]), what)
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

# The samples of the .fam, or the .psam when `psam`, at `path`: list(ids,
# sex (1 male, 2 female, 3 unknown)), and where the file is read as a .fam
# (a .psam without a header is one), fid (family IDs) and pheno
# (phenotypes). Stops, naming the line, on a file that is no such list.
read_sample_file <- function(path, psam = FALSE) .Call(C_readSampleFile, path, psam)

# The genepop file at `path` (see read_genepop.h): list(title, loci (the
# diploid loci), genotypes (a character vector "a/b" of each, NA where
# missing), haploid (the loci left out), individuals, population (of each
# individual, from 1), populations (their names), note (of the loci left
# out, "" for none)). Stops, naming the line, on a file that is no genepop
# file.
read_genepop_file <- function(path) .Call(C_readGenepopFile, path)

# The samples that a pass counts of those that `group` (0 out, else the
# group's number) and `sex` (0 out) include, the founders alone (`founder`,
# NULL where all are) when `only`, as the library counts them: list(group,
# sex, included, nonfounders).
founders_only <- function(group, sex, founder, only) {
  .Call(C_foundersOnly, as.integer(group), as.integer(sex),
        if (!is.null(founder)) as.logical(founder), isTRUE(only))
}

# Opens a .pgen whose .psam lists n_samples samples and whose .pvar lists
# n_variants variants; stops, saying what it found, when its header does not
# fit them or the file is damaged. Returns the reader.
open_pgen <- function(path, n_samples, n_variants) {
  .Call(C_pgenOpen, path, as.integer(n_samples), as.double(n_variants))
}

# Closes the file of a reader from open_pgen.
close_pgen <- function(reader) {
  .Call(C_pgenClose, reader)
  invisible(list(reader = reader))
}

# Genotype counts of variants first + 1 .. first + count of an open .pgen,
# on `cores` threads: list(counts (a matrix of the rows of call_rows(), a
# column a variant), tables (for each site of more than two alleles, its
# genotype counts over the samples included: lower triangle row by row, 11,
# 21, 22, 31, ...; NULL elsewhere)). `sex` is a code a sample (0 left out,
# 1 male, 2 female, 3 unknown), `kind` one a variant (as
# codes from 1 of chromosome_kinds()), `alleles` the number of alleles of each
# site.
count_pgen <- function(reader, first, count, sex, kind, alleles, cores = 1L) {
  .Call(C_pgenCounts, reader, as.double(first), as.integer(count), as.integer(sex),
        as.integer(kind) - 1L, as.integer(alleles), as.integer(cores))
}

# Opens a VCF (plain, gzip or bgzip) or a BCF and reads its header:
# list(reader, samples). With `part` (list(from, to), places as bgzf_cuts
# gives them), the reader of a bgzip VCF then reads only the data lines
# between the two places (`to` excluded), where they lie in the file.
open_vcf <- function(path, part = NULL) {
  places <- if (!is.null(part))
    as.double(c(part$from$block, part$from$within, part$to$block, part$to$within))
  .Call(C_vcfOpen, path, places)
}

# Closes the file of a reader from open_vcf.
close_vcf <- function(reader) {
  .Call(C_vcfClose, reader)
  invisible(list(reader = reader))
}

# The pass of the library over variants in memory, named `variant`: their
# genotype counts (an integer matrix, a column a variant, of the rows of
# the library's layout of calls: AA, AB, BB, A, B, missing, then on X
# those of males and of samples of unknown sex, which may be left off) with
# the genotype tables of sites of many alleles (`tables`, a list), or their
# calls (`calls`, a character matrix of VCF calls, a row a variant) of the
# samples of sex codes `sex` (0 left out). `chrom`, `pos`, `allele_A` and
# `allele_B` are the sites' columns where there are any (chromosomes decide
# the test, ALT lists the alleles); `x` marks counts of X-chromosomal
# variants by sex; `many` (many_settings') how sites of many alleles are
# tested. Returns list(columns, note, upper_Prob, allele_A,
# allele_B), or list(fault) for a call the library cannot count: its kind
# (1 no call, 2 an allele past those tested, 3 past the site's), variant,
# sample, allele and the site's alleles.
memory_pass <- function(variant, counts = NULL, tables = NULL, calls = NULL, sex = NULL,
                        chrom = NULL, pos = NULL, allele_A = NULL, allele_B = NULL,
                        x = FALSE, threads = 1L, sexed = TRUE,
                        many = many_settings(snp_settings())) {
  .Call(C_memoryPass, list(
    variant = as.character(variant), counts = counts, tables = tables, calls = calls,
    sex = if (!is.null(sex)) as.integer(sex), chrom = if (!is.null(chrom)) as.character(chrom),
    pos = if (!is.null(pos)) as.double(pos),
    allele_A = if (!is.null(allele_A)) as.character(allele_A),
    allele_B = if (!is.null(allele_B)) as.character(allele_B), x = isTRUE(x),
    threads = as.integer(threads), sexed = isTRUE(sexed), many = many))
}

# The one pass of hw_snps() over a .bed or a .pgen (`genotypes`, with the
# .bim or .pvar `sites`) or a VCF or BCF (`reader` from open_vcf), every
# variant counted and tested as it is read on `threads` threads. `group` gives each sample of the file its group (0
# left out, else an index into `groups`, the population names, NULL for
# one group), `sex` its sex (1 male, 2 female, 3 unknown); the variants read
# are first + 1 .. last (last -1: to the end), or those of `region`
# (list(chrom, start, end), on a sorted file); `start`, c(offset, variant,
# line), says where the line of variant `variant` (from 0, at most `first`)
# starts in the .bim or .pvar, line `line` of it, so that a range reads its
# site lines from there (see variant_lines), NULL from the top. `sexed` says
# whether the samples' sexes are known (the note of X rows without
# genotypes); `many` (many_settings') how the sites of more than two alleles
# are tested. With `out`, the rows go to
# that file (gzip members when `gzip`; with `out_fd`, to that descriptor,
# `out` naming it) and the summary comes back: list(rows,
# tested, below_1e6, below_1e10). Otherwise list(sites (variant, whose
# strings are made as R reads them, chrom (a factor), allele_A, allele_B,
# a value per row, kind (codes from 1 of chromosome_kinds()) and alleles, a value per site, and
# pop, the factor of the rows' groups, NULL for one group), columns (pos, n,
# A, B, AA, AB, BB, missing, het_obs, het_exp, F and the P values, a row per
# site and group), note, dropped, tables, upper_Prob (the upper bound of a
# Monte Carlo P value of Prob, NA a row without one)); `counts_only` skips the
# tests, and then `dropped` holds, for each row that leaves calls out, its
# number and its haploid calls, heterozygous calls of males and calls of
# samples of unknown sex, and `tables` the genotype table of each site of
# many alleles.
snp_pass <- function(format, group, sex, groups = NULL, first = 0, last = -1,
                     region = NULL, start = NULL, threads = 1L, out = "", out_fd = -1L, gzip = FALSE,
                     counts_only = FALSE, progress = FALSE, sexed = TRUE,
                     many = many_settings(snp_settings()),
                     genotypes = "", sites = "", reader = NULL) {
  if (!is.null(region))
    region <- list(chrom = as.character(region$chrom), start = as.double(region$start),
                   end = as.double(region$end))
  r <- .Call(C_snpPass, list(
    format = format, genotypes = genotypes, sites = sites, reader = reader, group = as.integer(group),
    sex = as.integer(sex), groups = if (is.null(groups)) NULL else as.character(groups),
    first = as.double(first), last = as.double(last), region = region,
    start = if (!is.null(start)) as.double(start),
    threads = as.integer(threads), out = out, out_fd = as.integer(out_fd), gzip = gzip,
    counts_only = counts_only,
    progress = progress, sexed = isTRUE(sexed), many = many))
  r
}

# Exact tests of biallelic variants on the X chromosome: males' allele
# counts A, B and females' genotype counts AA, AB, BB, a vector each of one
# length (whole numbers of 0 or more). Returns the P and mid-P values and
# the number of possible outcomes of each variant (1: nothing to test).
x_exact_test <- function(A, B, AA, AB, BB) {
  .Call(C_xChromosomeTest, as_counts(A), as_counts(B), as_counts(AA),
        as_counts(AB), as_counts(BB))
}

# Batch exact test of biallelic variants with genotype counts AA, AB, BB
# (whole numbers that fit in an integer), on `threads` threads. Returns the
# variants x 7 matrix of P values (LLR, Prob, U, X2, mid-P of Prob,
# heterozygote excess, heterozygote deficit) and the number of tables of
# each variant.
batch_test <- function(AA, AB, BB, threads = 1L) {
  r <- .Call(C_snptest, as_counts(AA), as_counts(AB), as_counts(BB),
             as.integer(threads))
  dimnames(r$p) <- list(NULL, SNP_PVALUES)
  r
}

# Counts for the entries that take integer vectors: doubles that are whole
# numbers within an integer become integers, anything else is refused here
# rather than turned into NA (the entries refuse NA, negative counts and
# vectors of different lengths themselves).
as_counts <- function(x) {
  if (is.integer(x) || (is.logical(x) && all(is.na(x)))) return(as.integer(x))
  if (!is.numeric(x))
    stop("genotype counts must be numbers, got ", class(x)[1L], call. = FALSE)
  big <- which(abs(x) > .Machine$integer.max)
  if (length(big))
    stop("count ", format(x[big[1L]], digits = 15), " is larger than ",
         .Machine$integer.max, ", the largest count supported", call. = FALSE)
  frac <- which(x != round(x))
  if (length(frac))
    stop("count ", format(x[frac[1L]], digits = 15), " is not a whole number",
         call. = FALSE)
  as.integer(x)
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

# Cuts of the BGZF file `path` at byte offsets `offsets`: for each, the
# first line that begins after the first byte of the next block, as the
# file offset of the block holding it and the offset within that block's
# inflated text (never before the data lines; the file's size and 0 past
# its last block): list(block, within, data_block, data_within), the last
# two where the data lines (the first line not starting with "#") begin.
bgzf_cuts <- function(path, offsets) .Call(C_bgzfCuts, path, as.double(offsets))

# The CRC-32 of the bytes of file `path`, as 8 hex digits (read at the
# speed of the disk, where an md5 takes a second a 500 MB).
file_checksum <- function(path) .Call(C_fileChecksum, path.expand(path))

# Where the lines of variants `variants` (indices from 1, ascending) start
# in the .bim or (`pvar`) .pvar `path`, found in one reading that stops at
# the last: list(offset (bytes), line (from 1)), a value a variant. A
# .pvar's header lines and blank lines hold no variant.
variant_lines <- function(path, pvar, variants)
  .Call(C_variantLines, path, as.logical(pvar), as.double(variants) - 1)

# Where the records of region chrom:begin-end (1-based, both ends included)
# lie in a BGZF file, from its .tbi or .csi index `index`: list(found,
# begin = list(block, within), end = list(block, within)); found is FALSE
# when the index holds no record there.
index_region <- function(index, chrom, begin, end) {
  r <- .Call(C_indexRegion, index, as.character(chrom), as.double(begin) - 1,
             as.double(end))
  list(found = r$found, begin = list(block = r$begin_block, within = r$begin_within),
       end = list(block = r$end_block, within = r$end_within))
}

# Which of rows with P values `p` (mid-P with `midp`) below `threshold`
# pass for having fewer heterozygotes than expected (het_obs against
# het_exp), on X (`on_x`) by the females' own genotype counts AA, AB, BB.
few_het_rule <- function(p, threshold, midp, on_x, het_obs, het_exp, AA, AB, BB) {
  .Call(C_fewHetPasses, p, as.double(threshold), isTRUE(midp), on_x, het_obs, het_exp,
        AA, AB, BB)
}

# The number of variants of the .pgen `pgen`, as its header states it or,
# where it states none, as its .pvar `pvar` lists them, and the variants of
# a block, the unit the library's reader reads: list(variants, block).
pgen_variants <- function(pgen, pvar) .Call(C_pgenVariants, pgen, pvar)

# Writes to `out` the part files `parts` (plain text, or gzip when `gzip`)
# one after another, each after the first without its header line, all
# without their last line, then the last line of the rows of all; with
# `append`, adds them all without their header line to the rows of `out`,
# in place of its last line.
join_files <- function(parts, gzip, out, append = FALSE) {
  .Call(C_joinParts, as.character(parts), as.logical(gzip), as.logical(append), out)
  invisible(out)
}

# ---- Output files ----

# What kind of file each of `paths` is, links followed ("missing", "file",
# "folder", "fifo", "character device", "block device", "socket" or
# "other"), which file it is ("device:inode") and in what state ("size<TAB>
# modification time", seconds to the nanosecond), NA where missing:
# list(kind, id, stamp).
file_identity <- function(paths) .Call(C_fileIdentity, as.character(paths))

# A new empty file beside `target`, under a name that no other call shares
# (".<name>.<host>.<pid>.<six letters>.incomplete"), for rows written
# before publish_temporary() puts them in place. Until then, SIGTERM or
# SIGHUP removes it; making one first removes those of the same target
# that processes of this host which have ended left behind.
make_temporary <- function(target) .Call(C_makeTemporary, target)

# Renames `temporary` (from make_temporary) to `target`: the one step that
# publishes it.
publish_temporary <- function(temporary, target) {
  .Call(C_publishTemporary, temporary, target)
  invisible(target)
}

# Removes `temporary` (from make_temporary) where it is still there, and
# forgets it.
drop_temporary <- function(temporary) {
  .Call(C_dropTemporary, temporary)
  invisible()
}

# Every row but those `dropped` (row numbers from 1, ascending) of the
# columns `columns` (a list of number and character vectors of one length,
# factors among them), the number columns gathered on `threads` threads:
# list(columns, the numbers of the rows kept).
drop_rows <- function(columns, dropped, threads = 1L) {
  .Call(C_dropRows, columns, as.double(dropped), as.integer(threads))
}

# The text of a progress line, as the library writes its own: `what` has
# done `done` of `total` (0 when not known) `unit` in `seconds`, with the
# percent, the rate and the time left where they are known.
progress_text <- function(what, unit, done, total, seconds) {
  .Call(C_progressLineText, as.character(what), as.character(unit), as.double(done),
        as.double(total), as.double(seconds))
}

# Where the last line of the file of rows `path` (BGZF when `gzip`)
# begins, and the rows it states: c(at, rows).
result_trailer <- function(path, gzip) .Call(C_resultTrailer, path, as.logical(gzip))

# Text fields of a file of rows as the text they stand for, by the
# writer's escapes (the library's); an escape it does not write stops.
unescape_fields <- function(fields) .Call(C_unescapeFields, as.character(fields))

# Cuts the file of rows `path` back to the rows before byte `trailer[1]`
# and ends it in the last line of `trailer[2]` rows (result_trailer's).
end_result_rows <- function(path, gzip, trailer) {
  .Call(C_endResultRows, path, as.logical(gzip), as.double(trailer[1L]), as.double(trailer[2L]))
  invisible(path)
}

# The kinds of column that read_results() makes: numbers, text, factors
# (of native or UTF-8 strings) and packed strings.
RESULT_KINDS <- c(number = 0L, text = 1L, factor = 2L, factor_utf8 = 3L, packed = 4L)

# The columns of the file of rows `path` whose header line names `names`,
# each made as `kinds` (names of RESULT_KINDS) says, read on `cores`
# threads: an unnamed list.
read_results <- function(path, names, kinds, cores) {
  if (!(is.character(kinds) && all(kinds %in% names(RESULT_KINDS))))
    stop("`kinds` must name a kind of column (", paste(names(RESULT_KINDS), collapse = ", "),
         ") for each column, got ", seen_as(kinds), call. = FALSE)
  .Call(C_readResults, path, as.character(names), unname(RESULT_KINDS[kinds]), as.integer(cores))
}
