# hw_test(): reads the genotypes, chooses the exact or the Monte Carlo test,
# runs it in the library and returns an "htest" object, or a data frame with
# one row per locus (per population and locus) for data of many loci.

hw_test <- function(x, statistic = c("LLR", "Prob", "U", "X2"),
                    method = c("auto", "exact", "montecarlo"),
                    trials = 1e5, max_tables = 1e8, time_limit = Inf,
                    sep = c("/", "|"), missing = c(".", "-9", "?", "NA", ""),
                    cores = 1L, progress = interactive(),
                    pop = NULL, layout = c("genotypes", "pairs"),
                    alternative = c("auto", "deficit", "excess")) {
  alternative <- match.arg(alternative)
  asked <- !missing(statistic)
  # The one-sided test is the U test's: unless another is asked for, U is
  # the statistic shown.
  statistic <- if (asked) match.arg(statistic) else if (alternative != "auto") "U" else "LLR"
  settings <- run_settings(match.arg(method), trials, max_tables, time_limit,
                           sep, missing, cores, progress, alternative)
  data <- loci_data(x, pop, sep, missing, match.arg(layout))
  if (!is.null(data)) {
    out <- test_loci(data$loci, settings, data$pop)
    if (asked) attr(out, "statistic") <- statistic
    return(out)
  }
  s <- read_sample(x, sep, missing)
  mention_zero_alleles(list(s), "", missing)
  if (length(s$counts) == 0L)
    stop("there are no genotypes; a test needs at least two alleles",
         call. = FALSE)
  s$obstacles <- check_method(s$counts, settings$method, "")
  storage.mode(s$counts) <- "integer"
  # One sample has every core to itself, and a long wait is announced.
  settings$announce <- settings$progress
  r <- test_sample(s, settings, "")
  if (length(r$fallback)) message(r$fallback)
  structure(list(
    statistic = r$observed[statistic], p.value = unname(r$p_values[statistic]),
    method = switch(r$type,
                    exact = "Exact test of Hardy-Weinberg proportions",
                    montecarlo = "Monte Carlo test of Hardy-Weinberg proportions",
                    "Hardy-Weinberg proportions of a sample with one possible table"),
    data.name = paste(trimws(deparse(substitute(x), width.cutoff = 500L)),
                      collapse = " "),
    alternative = if (statistic == "U" && alternative != "auto")
      paste("heterozygote", if (alternative == "deficit") "deficiency" else "excess"),
    observed = r$observed, p_values = r$p_values, std_errors = r$std_errors,
    upper_bounds = r$upper_bounds,
    type = r$type, tables = r$tables, allele_counts = s$counts,
    genotypes = s$table, individuals = s$individuals, missing = s$missing,
    note = c(r$fallback, r$note), seed = r$seed, u_side = alternative,
    cores = settings$cores),
    class = c("hw_test", "htest"))
}

# The settings of a run, checked once before any work, as one list that
# goes down to every locus; `limit` is the time limit as the library takes
# it; `alternative` is the side of the U test.
run_settings <- function(method, trials, max_tables, time_limit, sep, missing,
                         cores, progress, alternative = "auto") {
  whole <- function(v, lo, hi) {
    is.numeric(v) && length(v) == 1L && !is.na(v) && v >= lo && v <= hi &&
      v == round(v)
  }
  most_trials <- library_limits()$maxCopies - 8
  if (!whole(trials, 1, most_trials))
    stop("`trials` must be a whole number from 1 to ", most_trials,
         call. = FALSE)
  if (!(is.numeric(max_tables) && length(max_tables) == 1L &&
        !is.na(max_tables) && max_tables >= 1))
    stop("`max_tables` must be a number of at least 1 (Inf for no limit)",
         call. = FALSE)
  if (!(is.numeric(time_limit) && length(time_limit) == 1L &&
        !is.na(time_limit) && time_limit >= 0))
    stop("`time_limit` must be a number of seconds, 0 or more (Inf for none)",
         call. = FALSE)
  check_reading(sep, missing)
  if (!(inherits(cores, "cluster") || whole(cores, 1, Inf)))
    stop("`cores` must be a whole number of at least 1 or a cluster made by ",
         "parallel::makeCluster()", call. = FALSE)
  if (!(is.logical(progress) && length(progress) == 1L && !is.na(progress)))
    stop("`progress` must be TRUE or FALSE", call. = FALSE)
  list(method = method, trials = trials, max_tables = max_tables,
       time_limit = time_limit, limit = as_seconds(time_limit), sep = sep,
       missing = missing, cores = cores,
       threads = if (inherits(cores, "cluster")) 1L else
         as.integer(min(cores, library_limits()$maxThreads)),
       progress = progress, announce = FALSE,
       alternative = alternative, side = side_code(alternative))
}

# Why the exact and the Monte Carlo test cannot take allele counts m (NULL
# where they can), worked out once per sample; refuses, before any test
# runs, a sample that the chosen method cannot take.
check_method <- function(m, method, where) {
  check_copies(m, where)
  why <- list(exact = exact_obstacle(m), montecarlo = montecarlo_obstacle(m))
  refused <- switch(method, exact = why$exact, montecarlo = why$montecarlo,
                    auto = if (!is.null(why$exact) && !is.null(why$montecarlo))
                      paste(why$exact, "and", why$montecarlo))
  if (!is.null(refused)) stop(where, refused, call. = FALSE)
  why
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
                  statistic_names())
}

# Runs the test of one sample (with the obstacles that check_method found).
# Returns the type of test run ("none" for a sample with a single possible
# table, which carries no information: its P values are 1, as its only
# table is as extreme as itself), the observed statistics and P
# values, their standard errors (Monte Carlo only), the number of tables
# enumerated or drawn, the random state the Monte Carlo test started from,
# and notes: `fallback` when an exact test ran out of
# time and the Monte Carlo test took over.
test_sample <- function(s, settings, where) {
  m <- s$counts
  obs <- observed_stats(s$table, m)
  if (single_table(m))
    return(list(type = "none", observed = obs,
                p_values = stats::setNames(rep(1, 4L), statistic_names()),
                std_errors = NULL, tables = 1, seed = NULL, fallback = NULL,
                note = single_table_note(m)))
  time_limit <- settings$time_limit
  mc_why <- s$obstacles$montecarlo
  chosen <- settings$method
  tables <- NA_real_
  if (chosen == "auto") {
    if (is.null(s$obstacles$exact))
      tables <- exact_tables(m, settings$max_tables, settings$limit)
    chosen <- if (is.null(s$obstacles$exact) &&
                  (is.na(tables) || tables <= settings$max_tables))
      "exact" else "montecarlo"
  }
  fallback <- NULL
  if (chosen == "exact") {
    if (settings$side != side_code("auto")) {
      # A one-sided U test runs on the single-threaded entries.
      r <- exact_test_sided(m, obs, settings$side, time_limit = settings$limit)
    } else {
      if (is.na(tables) && length(m) > 2L) tables <- small_table_count(m, settings$limit)
      if (settings$announce)
        tables <- announce_exact(m, tables, settings$threads, settings$limit)
      r <- run_exact(m, obs, tables, settings$threads, time_limit = settings$limit,
                     progress = settings$announce)
    }
    if (r$complete)
      return(list(type = "exact", observed = stats::setNames(r$obs, statistic_names()),
                  p_values = stats::setNames(r$p, statistic_names()), std_errors = NULL,
                  tables = r$tables, seed = NULL, fallback = NULL, note = NULL))
    # A stopped enumeration has summed only part of the tables: never a result.
    if (settings$method == "exact" || !is.null(mc_why))
      stop(where, "the exact test reached the time limit of ", format(time_limit),
           " s before it had enumerated every table; raise `time_limit`",
           if (is.null(mc_why)) " or use method = \"montecarlo\"",
           call. = FALSE)
    fallback <- sprintf(paste0("%sthe exact test reached the time limit of ",
                               "%s s after %.0f tables; the Monte Carlo test ",
                               "was used instead"),
                        where, format(time_limit), r$tables)
  }
  if (!is.null(mc_why))
    stop(where, mc_why, ", and the exact test would visit more than `max_tables` ",
         "tables; raise `max_tables` to run it", call. = FALSE)
  seed <- random_state()
  trials <- settings$trials
  r <- if (settings$side != side_code("auto"))
    montecarlo_test_sided(m, obs, trials, settings$side, time_limit = settings$limit)
  else run_montecarlo(m, obs, trials, settings$threads, time_limit = settings$limit,
                      progress = settings$announce)
  if (r$tables == 0)
    stop(where, "the Monte Carlo test reached the time limit of ",
         format(time_limit), " s before it drew a table; raise `time_limit`",
         call. = FALSE)
  p <- stats::setNames(r$p, statistic_names())
  note <- NULL
  if (!r$complete)
    note <- sprintf("the time limit stopped the Monte Carlo test after %.0f of %.0f tables",
                    r$tables, ceiling(trials / 8) * 8)
  if (obs[["Prob"]] == 0) {
    # The library compares log(Prob); an observed probability that underflows
    # to 0 leaves no drawn table as improbable, whatever the truth.
    p[["Prob"]] <- NA
    note <- c(note, paste("the probability of the sample is below the",
                          "smallest double; its P value is not available"))
  }
  list(type = "montecarlo", observed = stats::setNames(r$obs, statistic_names()),
       p_values = p, std_errors = sqrt(p * (1 - p) / r$tables),
       upper_bounds = stats::setNames(mc_upper_bound(p, r$tables), statistic_names()),
       tables = r$tables, seed = seed, fallback = fallback, note = note)
}

# The number of tables of the exact test of allele counts m (which it can
# take), by a count that itself stops at the ceiling max_tables or at the
# time limit: Inf when it stopped, NA when there is no ceiling to count to.
exact_tables <- function(m, max_tables, limit) {
  if (is.infinite(max_tables)) return(NA_real_)
  # The count only decides the method: a count that takes longer than this,
  # or that the C stack cannot hold, means far too many tables anyway.
  count <- tryCatch(count_tables(m, max_tables, min(limit, COUNT_SECONDS)),
                    error = function(e) list(complete = FALSE))
  if (count$complete && count$tables <= max_tables) count$tables else Inf
}

# R's random state, created if it does not exist yet, so that a Monte Carlo
# test can be drawn again exactly (plot() does so).
random_state <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE))
    stats::runif(1L)
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}

# Evaluates expr, from R's random state `state` when one is given, and puts
# the state that was there before (or none) back afterwards.
with_random_state <- function(expr, state = NULL) {
  env <- globalenv()
  old <- if (exists(".Random.seed", envir = env, inherits = FALSE))
    get(".Random.seed", envir = env, inherits = FALSE)
  if (!is.null(state)) assign(".Random.seed", state, envir = env)
  on.exit(if (!is.null(old)) assign(".Random.seed", old, envir = env) else
    if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env))
  expr
}
