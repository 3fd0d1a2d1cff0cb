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

# The library's tie rule: a value within this factor of the observed one,
# or within the absolute slack, ties with it.
TIE_FACTOR <- 0.9999999
TIE_SLACK <- 1e-9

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

# Sides of the U test and their codes in the library: by the sign of the
# observed U, heterozygote deficiency (U at or above the observed value),
# heterozygote excess (at or below).
U_SIDES <- c(auto = 0L, deficit = 1L, excess = 2L)

# call_exact with the side of the U test, a code of U_SIDES.
call_exact_sided <- function(m, obs, limit, side, hist_stat = 0L, bins = 0L,
                             bounds = c(0, 0)) {
  r <- .C("xtestSided", as.integer(m), length(m), obs = as.double(obs),
          p = double(4), as.integer(hist_stat), as.integer(bins),
          as.double(bounds), hist = double(bins), limit, tables = double(1),
          as.integer(side), NAOK = TRUE, PACKAGE = "Zygotab")
  list(p = r$p, tables = r$tables, hist = r$hist, obs = r$obs)
}

# call_montecarlo with the side of the U test, a code of U_SIDES.
call_montecarlo_sided <- function(m, obs, trials, limit, side, hist_stat = 0L,
                                  bins = 0L, bounds = c(0, 0)) {
  r <- .C("mtestSided", as.integer(m), length(m), obs = as.double(obs),
          p = double(4), as.integer(hist_stat), as.integer(bins),
          as.double(bounds), hist = double(bins), limit,
          tables = as.double(trials), as.integer(side), NAOK = TRUE,
          PACKAGE = "Zygotab")
  list(p = r$p, tables = r$tables, hist = r$hist, obs = r$obs)
}

# The U scores of `trials` random tables with allele counts m, drawn as the
# Monte Carlo test draws them; fewer when the time limit stops the drawing.
call_scores <- function(m, trials, limit) {
  r <- .C("mscores", as.integer(m), length(m), trials = as.double(trials),
          scores = double(trials), limit, NAOK = TRUE, PACKAGE = "Zygotab")
  r$scores[seq_len(r$trials)]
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
