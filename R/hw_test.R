# hw_test(): reads the genotypes, chooses the exact or the Monte Carlo test,
# runs it in the library and returns an "htest" object, or a data frame with
# one row per locus (per population and locus) for data of many loci.

hw_test <- function(x, statistic = c("Prob", "LLR", "U", "X2"),
                    method = c("auto", "exact", "montecarlo"),
                    trials = 1e5, max_tables = 1e8, time_limit = Inf,
                    sep = c("/", "|"), missing = c(".", "-9", "?", "NA", ""),
                    cores = 1L, progress = interactive(),
                    pop = NULL, layout = c("genotypes", "pairs"),
                    alternative = c("auto", "deficit", "excess")) {
  alternative <- check_choice(alternative, "alternative")
  # base::, since the argument `missing` hides the function of that name
  # once it is given a function.
  asked <- !base::missing(statistic)
  # The one-sided test is the U test's: unless another is asked for, U is
  # the statistic shown; otherwise the probability of the table, whose P
  # value is the one genepop and other exact tests report.
  statistic <- if (asked) check_choice(statistic, "statistic")
               else if (alternative != "auto") "U" else "Prob"
  method <- check_choice(method, "method")
  settings <- run_settings(method, trials, max_tables, time_limit,
                           sep, missing, cores, progress, alternative)
  data <- loci_data(x, pop, sep, missing, check_choice(layout, "layout"))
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
  # One sample has every core to itself, and shows its progress where asked.
  # A long wait is announced unless progress = FALSE was given: under
  # Rscript, where progress is off by default, the announcement is the one
  # word that a run of hours is no hang.
  settings$announce <- settings$progress
  settings$announce_long <- settings$progress || base::missing(progress)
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
    upper_bounds = r$upper_bounds, asymptotic = asymptotic_tests(r$observed, s$counts),
    heterozygosity = heterozygosity(s$table, s$counts),
    type = r$type, tables = r$tables, allele_counts = s$counts,
    genotypes = s$table, individuals = s$individuals, missing = s$missing,
    note = c(r$fallback, r$note), seed = r$seed, u_side = alternative,
    plan = r$plan),
    class = c("hw_test", "htest"))
}

# The asymptotic chi-square tests of the observed statistics `obs` of a
# sample with allele counts m: G2 = -2 LLR and Pearson's X2, each with its
# P value on k(k - 1) / 2 degrees of freedom (the genotypes less the
# alleles' frequencies fitted), as a data frame of one row each; NULL for
# fewer than two alleles.
asymptotic_tests <- function(obs, m) {
  k <- length(m)
  if (k < 2L) return(NULL)
  value <- c(G2 = -2 * obs[["LLR"]], X2 = obs[["X2"]])
  df <- k * (k - 1) / 2
  data.frame(statistic = value, df = df,
             p_value = stats::pchisq(value, df, lower.tail = FALSE),
             row.names = names(value))
}

# The observed share of heterozygotes of genotype table `tab` (on and below
# the diagonal) and the share that Hardy-Weinberg proportions give for its
# allele counts m, 1 - sum(p^2), as genepop and hw_snps() give them; NA
# without genotypes.
heterozygosity <- function(tab, m) {
  n <- sum(tab)
  if (n == 0) return(c(observed = NA_real_, expected = NA_real_))
  p <- m / sum(m)
  c(observed = (n - sum(diag(tab))) / n, expected = 1 - sum(p * p))
}

# The settings of a run, checked once before any work, as one list that
# goes down to every locus; `limit` is the time limit as the library takes
# it; `alternative` is the side of the U test; `resources` is what `cores`
# gives the run (see resolve_cores), `threads` what one test may use of it
# and `cores` the threads of the readers and of the batch test.
run_settings <- function(method, trials, max_tables, time_limit, sep, missing,
                         cores, progress, alternative = "auto") {
  check_trials(trials)
  check_ceiling(max_tables, "max_tables")
  check_time_limit(time_limit)
  check_reading(sep, missing)
  resources <- resolve_cores(check_cores(cores))
  check_flag(progress, "progress")
  list(method = method, trials = trials, max_tables = max_tables,
       time_limit = time_limit, limit = as_seconds(time_limit), sep = sep,
       missing = missing, resources = resources, threads = resources$threads,
       cores = resources$threads,
       progress = progress, announce = FALSE, announce_long = FALSE,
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
  k <- length(m)
  # The cells on and below the diagonal, column by column, picked by index:
  # outer(), diag() and lower.tri() cost more than the statistics of a
  # sample of two alleles, which data of many loci hold by the thousand.
  row <- sequence(k:1, seq_len(k))
  col <- rep.int(seq_len(k), k:1)
  a <- tab[row + (col - 1L) * k]
  e <- m[row] * m[col] / S
  on_diagonal <- row == col
  e[on_diagonal] <- m * m / (S + S)
  homozygotes <- a[on_diagonal]
  pos <- a > 0
  h <- sum(homozygotes)
  ln_prob <- lfactorial(n) + sum(lfactorial(m)) + (n - h) * log(2) -
    lfactorial(S) - sum(lfactorial(a))
  stats::setNames(c(sum(a[pos] * log(e[pos] / a[pos])), exp(ln_prob),
                    2 * n * sum(homozygotes / m) - n, sum((a - e)^2 / e)),
                  statistic_names())
}

# Runs the test of one sample (with the obstacles that check_method found)
# by the plan that plan_run makes for it. Returns the type of test run
# ("none" for a sample with a single possible table, which carries no
# information: its P values are 1, as its only table is as extreme as
# itself), the observed statistics and P values, their standard errors
# (Monte Carlo only), the number of tables enumerated or drawn, the random
# state the Monte Carlo test started from, the plan that was run (plot()
# runs it again), and notes: `fallback` when an exact test ran out of time
# and the Monte Carlo test took over. `seed`, when given, is called to set
# R's random state just before a Monte Carlo test draws.
test_sample <- function(s, settings, where, seed = NULL) {
  m <- s$counts
  obs <- observed_stats(s$table, m)
  if (single_table(m))
    return(list(type = "none", observed = obs,
                p_values = stats::setNames(rep(1, 4L), statistic_names()),
                std_errors = NULL, tables = 1, seed = NULL, fallback = NULL,
                note = single_table_note(m),
                plan = plan_run(m, settings, s$obstacles, "exact")))
  time_limit <- settings$time_limit
  mc_why <- s$obstacles$montecarlo
  genotypes <- if (length(m) == 2L) c(s$table[1L, 1L], s$table[2L, 1L], s$table[2L, 2L])
  plan <- plan_run(m, settings, s$obstacles, genotypes = genotypes)
  fallback <- NULL
  if (plan$method != "montecarlo") {
    if (settings$announce_long && plan$method == "exact") plan <- announce_exact(plan, m)
    r <- run_plan(plan, m, obs)
    if (r$complete)
      return(list(type = "exact", observed = stats::setNames(r$obs, statistic_names()),
                  p_values = stats::setNames(r$p, statistic_names()), std_errors = NULL,
                  tables = r$tables, seed = NULL, fallback = NULL, note = NULL,
                  plan = plan))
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
    plan <- plan_run(m, settings, s$obstacles, "montecarlo")
    plan$why <- "the exact test reached the time limit"
  }
  if (!is.null(mc_why))
    stop(where, mc_why, ", and the exact test would visit more than `max_tables` ",
         "tables; raise `max_tables` to run it", call. = FALSE)
  if (!is.null(seed)) seed()
  plan$seed <- random_state()
  r <- run_plan(plan, m, obs)
  if (r$tables == 0)
    stop(where, "the Monte Carlo test reached the time limit of ",
         format(time_limit), " s before it drew a table; raise `time_limit`",
         call. = FALSE)
  p <- stats::setNames(r$p, statistic_names())
  note <- NULL
  if (!r$complete)
    note <- sprintf("the time limit stopped the Monte Carlo test after %.0f of %.0f tables",
                    r$tables, ceiling(plan$trials / 8) * 8)
  if (obs[["Prob"]] == 0) {
    # The library compares log(Prob); an observed probability that underflows
    # to 0 leaves no drawn table as improbable, whatever the truth.
    p[["Prob"]] <- NA
    note <- c(note, paste("the probability of the sample is below the",
                          "smallest double; its P value is not available"))
  }
  # A replay draws the tables that this run drew.
  plan$trials <- r$tables
  plan$time_limit <- as_seconds(Inf)
  list(type = "montecarlo", observed = stats::setNames(r$obs, statistic_names()),
       p_values = p, std_errors = sqrt(p * (1 - p) / r$tables),
       upper_bounds = stats::setNames(mc_upper_bound(p, r$tables), statistic_names()),
       tables = r$tables, seed = plan$seed, fallback = fallback, note = note,
       plan = plan)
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
