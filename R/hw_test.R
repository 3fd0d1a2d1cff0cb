# hw_test(): reads the genotypes, chooses the exact or the Monte Carlo test,
# runs it in the library and returns an "htest" object, or a data frame with
# one row per locus for a data frame of loci.

hw_test <- function(x, statistic = c("LLR", "Prob", "U", "X2"),
                    method = c("auto", "exact", "montecarlo"),
                    trials = 1e5, max_tables = 1e8, time_limit = Inf,
                    sep = "/", cores = 1L, progress = interactive(),
                    alternative = c("auto", "deficit", "excess")) {
  statistic <- match.arg(statistic)
  method <- match.arg(method)
  alternative <- match.arg(alternative)
  check_settings(trials, max_tables, time_limit, sep, cores, progress)
  if (is_loci_frame(x, sep))
    return(test_loci(x, method, trials, max_tables, time_limit, sep, cores,
                     progress, alternative))
  s <- read_sample(x, sep)
  if (length(s$counts) < 2L)
    stop(if (length(s$counts)) paste0("only one allele (\"", names(s$counts),
                                      "\") occurs") else "there are no genotypes",
         "; a test needs at least two alleles", call. = FALSE)
  check_method(s$counts, method, "")
  storage.mode(s$counts) <- "integer"
  r <- test_sample(s, method, trials, max_tables, time_limit, "", alternative)
  if (length(r$fallback)) message(r$fallback)
  structure(list(
    statistic = r$observed[statistic], p.value = unname(r$p_values[statistic]),
    method = if (r$type == "exact") "Exact test of Hardy-Weinberg proportions"
             else "Monte Carlo test of Hardy-Weinberg proportions",
    data.name = paste(deparse(substitute(x), width.cutoff = 50L), collapse = " "),
    alternative = if (statistic == "U" && alternative != "auto")
      paste("heterozygote", if (alternative == "deficit") "deficiency" else "excess"),
    observed = r$observed, p_values = r$p_values, std_errors = r$std_errors,
    type = r$type, tables = r$tables, allele_counts = s$counts,
    genotypes = s$table, individuals = s$individuals, missing = s$missing,
    note = c(r$fallback, r$note), seed = r$seed, u_side = alternative),
    class = c("hw_test", "htest"))
}

# Settings that hold for every locus, checked once before any work.
check_settings <- function(trials, max_tables, time_limit, sep, cores,
                           progress) {
  whole <- function(v, lo, hi) {
    is.numeric(v) && length(v) == 1L && !is.na(v) && v >= lo && v <= hi &&
      v == round(v)
  }
  if (!whole(trials, 1, MAX_COPIES - 8))
    stop("`trials` must be a whole number from 1 to ", MAX_COPIES - 8,
         call. = FALSE)
  if (!(is.numeric(max_tables) && length(max_tables) == 1L &&
        !is.na(max_tables) && max_tables >= 1))
    stop("`max_tables` must be a number of at least 1 (Inf for no limit)",
         call. = FALSE)
  if (!(is.numeric(time_limit) && length(time_limit) == 1L &&
        !is.na(time_limit) && time_limit >= 0))
    stop("`time_limit` must be a number of seconds, 0 or more (Inf for none)",
         call. = FALSE)
  if (!(is.character(sep) && length(sep) == 1L && !is.na(sep) && nzchar(sep)))
    stop("`sep` must be one non-empty string", call. = FALSE)
  if (!whole(cores, 1, Inf))
    stop("`cores` must be a whole number of at least 1", call. = FALSE)
  if (!(is.logical(progress) && length(progress) == 1L && !is.na(progress)))
    stop("`progress` must be TRUE or FALSE", call. = FALSE)
}

# Refuses, before any test runs, a sample that the chosen method cannot take.
check_method <- function(m, method, where) {
  check_copies(m, where)
  exact <- exact_obstacle(m)
  mc <- montecarlo_obstacle(m)
  why <- switch(method, exact = exact, montecarlo = mc,
                auto = if (!is.null(exact) && !is.null(mc)) paste(exact, "and", mc))
  if (!is.null(why)) stop(where, why, call. = FALSE)
}

# LLR, Prob (the probability itself), U and X2 of genotype table `tab` (on
# and below the diagonal) with allele counts m, by the definitions that the
# library evaluates for each of its tables.
observed_stats <- function(tab, m) {
  m <- as.double(m)  # products of large integer counts would overflow
  S <- sum(m)
  n <- S / 2
  e <- outer(m, m) / S
  diag(e) <- m * m / (S + S)
  cells <- lower.tri(tab, diag = TRUE)
  a <- tab[cells]
  e <- e[cells]
  pos <- a > 0
  h <- sum(diag(tab))
  ln_prob <- lfactorial(n) + sum(lfactorial(m)) + (n - h) * log(2) -
    lfactorial(S) - sum(lfactorial(a))
  stats::setNames(c(sum(a[pos] * log(e[pos] / a[pos])), exp(ln_prob),
                    2 * n * sum(diag(tab) / m) - n, sum((a - e)^2 / e)),
                  STATISTICS)
}

# Runs the test of one sample (at least two alleles). Returns the type of
# test run, the observed statistics and P values, their standard errors
# (Monte Carlo only), the number of tables enumerated or drawn, the random
# state the Monte Carlo test started from, and notes: `fallback` when an
# exact test ran out of time and the Monte Carlo test took over. The U test
# counts tables on the side `alternative` names (names(U_SIDES)).
test_sample <- function(s, method, trials, max_tables, time_limit, where,
                        alternative) {
  m <- s$counts
  obs <- observed_stats(s$table, m)
  limit <- as_seconds(time_limit)
  chosen <- method
  if (method == "auto")
    chosen <- if (exact_is_quick(m, max_tables, limit)) "exact" else "montecarlo"
  fallback <- NULL
  if (chosen == "exact") {
    r <- call_exact_sided(m, obs, limit, U_SIDES[[alternative]])
    if (r$tables >= 0)
      return(list(type = "exact", observed = stats::setNames(r$obs, STATISTICS),
                  p_values = stats::setNames(r$p, STATISTICS), std_errors = NULL,
                  tables = r$tables, seed = NULL, fallback = NULL, note = NULL))
    # A stopped enumeration has summed only part of the tables: never a result.
    if (method == "exact" || !is.null(montecarlo_obstacle(m)))
      stop(where, "the exact test reached the time limit of ", format(time_limit),
           " s before it had enumerated every table; raise `time_limit`",
           if (is.null(montecarlo_obstacle(m))) " or use method = \"montecarlo\"",
           call. = FALSE)
    fallback <- sprintf(paste0("%sthe exact test reached the time limit of ",
                               "%s s after %.0f tables; the Monte Carlo test ",
                               "was used instead"),
                        where, format(time_limit), -r$tables)
  }
  why <- montecarlo_obstacle(m)
  if (!is.null(why))
    stop(where, why, ", and the exact test would visit more than `max_tables` ",
         "tables; raise `max_tables` to run it", call. = FALSE)
  seed <- random_state()
  r <- call_montecarlo_sided(m, obs, trials, limit, U_SIDES[[alternative]])
  if (r$tables == 0)
    stop(where, "the Monte Carlo test reached the time limit of ",
         format(time_limit), " s before it drew a table; raise `time_limit`",
         call. = FALSE)
  p <- stats::setNames(r$p, STATISTICS)
  note <- NULL
  if (r$tables < ceiling(trials / 8) * 8)
    note <- sprintf("the time limit stopped the Monte Carlo test after %.0f of %.0f tables",
                    r$tables, ceiling(trials / 8) * 8)
  if (obs[["Prob"]] == 0) {
    # The library compares log(Prob); an observed probability that underflows
    # to 0 leaves no drawn table as improbable, whatever the truth.
    p[["Prob"]] <- NA
    note <- c(note, paste("the probability of the sample is below the",
                          "smallest double; its P value is not available"))
  }
  list(type = "montecarlo", observed = stats::setNames(r$obs, STATISTICS),
       p_values = p, std_errors = sqrt(p * (1 - p) / r$tables),
       tables = r$tables, seed = seed, fallback = fallback, note = note)
}

# Whether the exact test of allele counts m visits at most max_tables tables,
# by a count that itself stops at that ceiling or at the time limit.
exact_is_quick <- function(m, max_tables, limit) {
  if (!is.null(exact_obstacle(m))) return(FALSE)
  if (is.infinite(max_tables)) return(TRUE)
  # The count only decides the method: a count that takes longer than this,
  # or that the C stack cannot hold, means far too many tables anyway.
  limit <- min(limit, COUNT_SECONDS)
  count <- tryCatch(call_count(m, max_tables, limit), error = function(e) -1)
  count > 0 && count <= max_tables
}

# R's random state, created if it does not exist yet, so that a Monte Carlo
# test can be drawn again exactly (plot() does so).
random_state <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE))
    stats::runif(1L)
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}
