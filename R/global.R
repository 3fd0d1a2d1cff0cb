# hw_global(): the multi-sample score test of heterozygote deficiency or
# excess (Rousset and Raymond 1995) per population over loci, per locus over
# populations, and over all samples at once.

# The score of a group of samples (population x locus) is the sum of their U
# scores, which under Hardy-Weinberg proportions in every sample has the
# distribution of the sum of independent draws, one per sample, each from
# the null distribution of that sample's U. That distribution is drawn by
# Monte Carlo: replicate r takes the r-th random table of every sample.
hw_global <- function(x, pop = NULL, alternative = c("deficit", "excess"),
                      trials = 1e4, sep = c("/", "|"),
                      missing = c(".", "-9", "?", "NA", ""),
                      layout = c("genotypes", "pairs"), time_limit = Inf,
                      cores = 1L) {
  alternative <- check_choice(alternative, "alternative")
  if (!(identical(cores, "future") || (is_number(cores) && cores == 1)))
    stop("`cores` must be 1 (this process) or \"future\" (shares of the ",
         "samples as futures under future::plan()), got ", seen_as(cores), call. = FALSE)
  if (identical(cores, "future")) need_future("cores = \"future\"")
  check_trials(trials)
  check_time_limit(time_limit)
  check_reading(sep, missing)
  data <- loci_data(x, pop, sep, missing, check_choice(layout, "layout"))
  if (is.null(data))
    stop("`x` must hold the genotypes of many loci: a data frame of loci, ",
         "a genind or a loci object; got ", if (is.data.frame(x))
           "the allele columns of one locus" else
           paste0("an object of class \"", class(x)[1L], "\""),
         call. = FALSE)
  # Without populations every individual belongs to one.
  if (is.null(data$pop)) data$pop <- factor(rep("all", nrow(data$loci)))
  samples <- global_samples(data$loci, data$pop, sep, missing)
  if (!nrow(samples$info))
    stop("no population x locus sample has two or more alleles; there is ",
         "nothing to test", call. = FALSE)
  sums <- draw_score_sums(samples, trials, time_limit, cores)

  info <- samples$info
  scopes <- list(population = info$population, locus = info$locus,
                 all = factor(rep("all", nrow(info))))
  levels_of <- list(population = levels(data$pop), locus = names(data$loci),
                    all = "all")
  rows <- lapply(names(scopes), function(scope) {
    g <- factor(as.character(scopes[[scope]]), levels_of[[scope]])
    present <- tabulate(g, nlevels(g))
    observed <- vapply(split(info$U, g), sum, 0)
    # Ties with the observed sum count: each sample's U carries the
    # library's allowance for a tie, and the sum carries those of its terms.
    tie <- vapply(split(info$tie, g), sum, 0)
    drawn <- sums[[scope]]
    p <- vapply(seq_along(observed), function(i) {
      if (present[i] == 0L) return(NA_real_)
      if (alternative == "deficit") mean(drawn[, i] >= observed[i] - tie[i])
      else mean(drawn[, i] <= observed[i] + tie[i])
    }, 0)
    data.frame(scope = scope, name = levels(g), samples = present,
               U = ifelse(present > 0, observed, NA_real_), p_value = p,
               # No standard error where no sum drawn was as extreme: the
               # bound alone tells what is known there.
               std_error = ifelse(p %in% 0, NA_real_, sqrt(p * (1 - p) / trials)),
               p_upper = mc_upper_bound(p, trials),
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  attr(out, "alternative") <- alternative
  attr(out, "trials") <- trials
  class(out) <- c("hw_global", "hw_table", "data.frame")
  out
}

# The columns without which a table of hw_global() no longer prints as one.
GLOBAL_COLUMNS <- c("scope", "name", "samples", "U", "p_value", "std_error",
                    "p_upper")

# Every group's score and P value, a P value of 0 shown as the bound it is,
# and the summary of all groups.
print.hw_global <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  if (!all(GLOBAL_COLUMNS %in% names(x))) {
    print(as.data.frame(x), digits = digits, ...)
    return(invisible(x))
  }
  trials <- attr(x, "trials")
  cat("Score test of heterozygote ", attr(x, "alternative"), " over samples ",
      "(Rousset and Raymond 1995), ", format(trials, big.mark = ",", scientific = FALSE),
      " Monte Carlo replicates\n\n", sep = "")
  shown <- as.data.frame(x)
  shown <- shown[!is.na(shown$scope), , drop = FALSE]
  if (nrow(shown)) {
    cells <- data.frame(scope = shown$scope, name = shown$name,
                        samples = shown$samples,
                        U = format(shown$U, digits = digits),
                        p_value = p_value_text(shown$p_value, "montecarlo", trials,
                                               digits),
                        std_error = std_error_text(shown$std_error, shown$p_value),
                        p_upper = vapply(shown$p_upper, format, "", digits = digits),
                        stringsAsFactors = FALSE)
    print(cells, right = TRUE, row.names = FALSE)
    cat("\np_upper: the ", 100 * mc_bound_level(), "% upper confidence bound of P ",
        "(Clopper-Pearson) from the replicates drawn\n", sep = "")
  } else cat("no groups\n")
  cat("\n")
  print(summary(x))
  invisible(x)
}

# Every population x locus sample that can take part: allele counts and
# observed U of those with more than one possible table, which are the
# samples that carry information.
global_samples <- function(loci, pop, sep, missing) {
  samples <- population_samples(loci, pop, sep, missing, names(loci))
  mention_zero_alleles(samples, sprintf("locus \"%s\"", rep(names(loci), nlevels(pop))),
                       missing)
  population <- rep(levels(pop), each = ncol(loci))
  locus <- rep(names(loci), times = nlevels(pop))
  keep <- !vapply(samples, function(s) single_table(s$counts), NA)
  where <- sprintf("population \"%s\", locus \"%s\": ", population, locus)
  for (i in which(keep)) {
    why <- montecarlo_obstacle(samples[[i]]$counts)
    if (!is.null(why)) stop(where[i], why, call. = FALSE)
    check_copies(samples[[i]]$counts, where[i])
  }
  samples <- samples[keep]
  list(counts = lapply(samples, function(s) as.integer(s$counts)),
       info = data.frame(
         population = factor(population[keep], levels(pop)),
         locus = factor(locus[keep], names(loci)),
         U = vapply(samples, function(s) observed_stats(s$table, s$counts)[["U"]], 0),
         tie = vapply(samples, u_tie_allowance, 0)))
}

# How far from a sample's observed U a drawn U may lie and still tie with
# it, by the library's rule in the band of rounding.
u_tie_allowance <- function(s) {
  obs <- observed_stats(s$table, s$counts)
  rule <- extreme_rule(obs, sum(s$counts), "deficit", alleles = length(s$counts))
  obs[["U"]] - rule$u_bound
}

# Sums of drawn U scores, `trials` replicates by group, for every
# population, every locus and all samples: matrices with one column per
# group. Each sample draws from its own seed, taken up front from R's
# stream, so the sums are the same in this process and in shares of the
# samples run as futures (cores = "future"); they are added up here, in
# the order of the samples.
draw_score_sums <- function(samples, trials, time_limit, cores) {
  info <- samples$info
  pops <- levels(info$population)
  loci <- levels(info$locus)
  sums <- list(population = matrix(0, trials, length(pops)),
               locus = matrix(0, trials, length(loci)),
               all = matrix(0, trials, 1L))
  n <- length(samples$counts)
  seeds <- sample.int(.Machine$integer.max, n)
  deadline <- Sys.time() + min(time_limit, 1e9)
  shares <- split_range(n, if (identical(cores, "future")) plan_shares(n) else 1L)
  if (identical(cores, "future")) local_registry_folder()
  jobs <- lapply(shares, function(i) list(counts = samples$counts[i], seeds = seeds[i]))
  scores <- with_random_state(if (identical(cores, "future"))
    future_shards(jobs, draw_scores, trials = trials, deadline = deadline,
                  kind = RNGkind(), ranges = range_labels(shares, "samples"))
    else lapply(jobs, draw_scores, trials = trials, deadline = deadline,
                kind = RNGkind()))
  scores <- unlist(scores, recursive = FALSE)
  for (i in seq_len(n)) {
    u <- scores[[i]]
    if (length(u) < trials)
      stop("the time limit of ", format(time_limit), " s ran out after ",
           i - 1L, " of ", n, " samples; raise ",
           "`time_limit` or lower `trials`", call. = FALSE)
    p <- as.integer(info$population[i])
    l <- as.integer(info$locus[i])
    sums$population[, p] <- sums$population[, p] + u
    sums$locus[, l] <- sums$locus[, l] + u
    sums$all[, 1L] <- sums$all[, 1L] + u
  }
  sums
}

# The drawn U scores of a share of samples (their allele counts and seeds),
# `trials` each, drawn before `deadline`; a sample that the deadline stops
# has fewer, and the samples after it none.
draw_scores <- function(job, trials, deadline, kind) {
  lapply(seq_along(job$counts), function(i) {
    left <- as.double(difftime(deadline, Sys.time(), units = "secs"))
    if (left <= 0) return(double())
    set.seed(job$seeds[i], kind = kind[1L], normal.kind = kind[2L],
             sample.kind = kind[3L])
    u_scores(job$counts[[i]], trials, as_seconds(left))$scores
  })
}
