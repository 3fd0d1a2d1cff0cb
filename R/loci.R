# Many loci: one test per genotype column of a data frame, optionally spread
# over worker processes (the library keeps its state per process, so loci
# run in separate processes rather than threads).

# Tests every locus of data frame x, within each population of factor `pop`
# when there is one; returns one row per locus (per population and locus).
# Every sample is read and checked before any test runs, and each gets its
# own seed drawn up front from R's random stream, so the results depend on
# the seed but not on `cores` or on which worker ran which sample.
test_loci <- function(x, settings, pop = NULL) {
  if (ncol(x) == 0L) stop("the data frame holds no loci", call. = FALSE)
  loci <- names(x)
  if (is.null(loci)) loci <- character(ncol(x))
  loci <- ifelse(nzchar(loci), loci, paste0("locus", seq_along(x)))
  groups <- if (is.null(pop)) list(NULL) else split(seq_len(nrow(x)), pop)
  locus <- rep(seq_along(loci), times = length(groups))
  group <- rep(seq_along(groups), each = length(loci))
  labels <- sprintf("locus \"%s\"", loci[locus])
  samples <- population_samples(x, pop, settings$sep, settings$missing, loci)
  mention_zero_alleles(samples, sprintf("locus \"%s\"", loci[locus]), settings$missing)
  if (!is.null(pop))
    labels <- sprintf("population \"%s\", %s", names(groups)[group], labels)
  wheres <- paste0(labels, ": ")
  for (j in seq_along(samples)) {
    if (length(samples[[j]]$counts) >= 2L)
      samples[[j]]$obstacles <- check_method(samples[[j]]$counts,
                                             settings$method, wheres[j])
  }
  jobs <- Map(list, sample = samples, where = wheres,
              seed = sample.int(.Machine$integer.max, length(samples)))
  # Loci share the cores as processes, each on one thread, unless there is
  # only one locus.
  if (length(jobs) > 1L) settings$threads <- 1L
  rows <- run_jobs(jobs, settings)
  failed <- which(vapply(rows, inherits, NA, "error"))
  if (length(failed)) stop(conditionMessage(rows[[failed[1L]]]), call. = FALSE)
  rows <- unname(rows)
  column <- function(name, type) vapply(rows, `[[`, type, name)
  fell_back <- column("fell_back", NA)
  if (any(fell_back))
    message("the exact test reached the time limit at ", sum(fell_back),
            if (is.null(pop)) " loci (" else " samples (",
            paste(sub("^locus ", "", labels[fell_back]), collapse = ", "),
            "); the Monte Carlo test was used there (see the note column)")
  out <- data.frame(locus = loci[locus], individuals = column("individuals", 0),
                    missing = vapply(samples, function(s) as.double(s$missing), 0),
                    alleles = column("alleles", 0L), AA = column("AA", 0),
                    AB = column("AB", 0), BB = column("BB", 0),
                    het_obs = column("het_obs", 0), het_exp = column("het_exp", 0),
                    method = column("method", ""),
                    tables = column("tables", 0), p_LLR = column("p_LLR", 0),
                    p_Prob = column("p_Prob", 0), p_U = column("p_U", 0),
                    p_X2 = column("p_X2", 0), se_LLR = column("se_LLR", 0),
                    se_Prob = column("se_Prob", 0), se_U = column("se_U", 0),
                    se_X2 = column("se_X2", 0), upper_LLR = column("upper_LLR", 0),
                    upper_Prob = column("upper_Prob", 0), upper_U = column("upper_U", 0),
                    upper_X2 = column("upper_X2", 0), Fis_WC = column("Fis_WC", 0),
                    Fis_RH = column("Fis_RH", 0), note = column("note", ""),
                    stringsAsFactors = FALSE)
  if (!is.null(pop))
    out <- cbind(population = factor(names(groups)[group], levels = names(groups)),
                 out)
  class(out) <- c("hw_loci", "data.frame")
  attr(out, "alternative") <- settings$alternative
  if (!is.null(pop)) attr(out, "loci") <- loci
  out
}

# The samples of every locus of data frame x (named `loci`), or with the
# factor `pop` of every population and locus, population by population. The
# loci are read whole first, so that a misread genotype is named by its row
# in x.
population_samples <- function(x, pop, sep, missing, loci) {
  samples <- read_loci(x, sep, missing, loci)
  if (is.null(pop)) return(samples)
  unlist(lapply(split(seq_len(nrow(x)), pop), function(rows)
    read_loci(x[rows, , drop = FALSE], sep, missing, loci)),
    recursive = FALSE, use.names = FALSE)
}

# One sample, as one row of the result; an error comes back as the
# condition so that the worker that met it does not hide which sample it
# was.
test_locus <- function(job, kind, settings) {
  s <- job$sample
  row <- function(type, tables, p, note, fell_back = FALSE,
                  se = rep(NA_real_, 4L), upper = rep(NA_real_, 4L)) {
    fis <- fis_estimates(s$table, s$counts)
    het <- heterozygosity(s$table, s$counts)
    two <- length(s$counts) == 2L
    list(individuals = s$individuals, alleles = length(s$counts),
         AA = if (two) s$table[1L, 1L] else NA_real_,
         AB = if (two) s$table[2L, 1L] else NA_real_,
         BB = if (two) s$table[2L, 2L] else NA_real_,
         het_obs = het[["observed"]], het_exp = het[["expected"]], method = type,
         tables = tables, p_LLR = p[[1L]], p_Prob = p[[2L]], p_U = p[[3L]],
         p_X2 = p[[4L]], se_LLR = se[[1L]], se_Prob = se[[2L]], se_U = se[[3L]],
         se_X2 = se[[4L]], upper_LLR = upper[[1L]], upper_Prob = upper[[2L]],
         upper_U = upper[[3L]], upper_X2 = upper[[4L]], Fis_WC = fis[[1L]], Fis_RH = fis[[2L]],
         note = paste(note, collapse = "; "), fell_back = fell_back)
  }
  if (length(s$counts) == 0L)
    return(row("none", 0, rep(NA_real_, 4L), "no genotypes"))
  # Only a Monte Carlo test draws: the sample's seed is set where one starts.
  seed <- function() set.seed(job$seed, kind = kind[1L], normal.kind = kind[2L],
                              sample.kind = kind[3L])
  tryCatch({
    r <- test_sample(s, settings, job$where, seed)
    row(r$type, r$tables, r$p_values,
        c(sub(job$where, "", r$fallback, fixed = TRUE), r$note),
        fell_back = !is.null(r$fallback),
        se = if (is.null(r$std_errors)) rep(NA_real_, 4L) else r$std_errors,
        upper = if (is.null(r$upper_bounds)) rep(NA_real_, 4L) else r$upper_bounds)
  }, error = function(e) e)
}

# Runs test_locus on every job, in this process or spread over worker
# processes, as settings$resources (see resolve_cores) gives them: processes
# forked for the run, the workers of a cluster, or futures under the user's
# plan (cores = "future"). Reaching a worker costs
# far more than testing a small locus, so each worker gets one contiguous
# share of the loci. A text progress bar shows once the run has taken more
# than a second and moves by a hundredth of the loci; spread over workers, a
# run with a bar goes in rounds of a tenth of the loci, unless the first
# round shows that the whole run is short.
# R's random state in this process is left as it was.
run_jobs <- function(jobs, settings) {
  n <- length(jobs)
  resources <- settings$resources
  if (resources$kind == "future") return(with_random_state(future_loci(jobs, settings)))
  cluster <- resources$workers
  if (resources$kind == "local" && resources$processes > 1L && n > 1L &&
      .Platform$OS.type == "windows") {
    cluster <- parallel::makeCluster(min(resources$processes, n))
    on.exit(parallel::stopCluster(cluster), add = TRUE)
    share_library_paths(cluster)
  }
  workers <- if (is.null(cluster)) min(resources$processes, n) else length(cluster)
  # The workers test one sample at a time and need not carry the cluster.
  settings$resources <- NULL
  run <- if (workers <= 1L)
    function(idx) lapply(jobs[idx], test_locus, kind = RNGkind(), settings = settings)
  else
    function(idx) test_shares(jobs[idx], workers, cluster, kind = RNGkind(),
                              settings = settings)
  step <- if (workers <= 1L) ceiling(n / 100) else if (settings$progress)
    ceiling(n / PROGRESS_ROUNDS) else n
  # A share of one locus runs in this process, as does a run on one core.
  with_random_state({
    started <- Sys.time()
    bar <- NULL
    out <- vector("list", n)
    done <- 0L
    while (done < n) {
      idx <- (done + 1L):min(n, done + step)
      out[idx] <- run(idx)
      done <- max(idx)
      elapsed <- as.double(difftime(Sys.time(), started, units = "secs"))
      if (workers > 1L && elapsed / done * n < ROUNDS_WORTH_SECONDS) step <- n
      if (settings$progress && is.null(bar) && elapsed > 1)
        bar <- utils::txtProgressBar(max = n, style = 3L)
      if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
    }
    if (!is.null(bar)) close(bar)
    out
  })
}

# Rounds into which a run spread over workers is cut when it shows
# progress, and the shortest run for which that is worth a fresh start of
# every worker in each round.
PROGRESS_ROUNDS <- 10L
ROUNDS_WORTH_SECONDS <- 10

# Tests jobs in `workers` contiguous shares at once, on the cluster or on
# processes forked for the purpose; returns the rows in the order of jobs.
test_shares <- function(jobs, workers, cluster, ...) {
  shares <- lapply(parallel::splitIndices(length(jobs), workers),
                   function(i) jobs[i])
  rows <- if (is.null(cluster))
    parallel::mclapply(shares, test_share, ..., mc.cores = workers,
                       mc.preschedule = TRUE, mc.set.seed = FALSE)
  else parallel::clusterApply(cluster, shares, test_share, ...)
  # A forked worker that died leaves NULL, one that failed outside a locus
  # an error.
  if (any(vapply(rows, is.null, NA)))
    stop("a worker process ended without returning its loci", call. = FALSE)
  lost <- Find(function(r) inherits(r, "try-error"), rows)
  if (!is.null(lost))
    stop("a worker process failed: ", conditionMessage(attr(lost, "condition")),
         call. = FALSE)
  unlist(rows, recursive = FALSE)
}

# Gives the workers of a cluster the library paths of this process, where
# they find this package. The setter is sent without the package around it,
# which the workers cannot load before.
share_library_paths <- function(cluster) {
  set_paths <- function(paths) invisible(.libPaths(paths))
  environment(set_paths) <- globalenv()
  parallel::clusterCall(cluster, set_paths, .libPaths())
}

# One worker's share of the loci. A function of the package rather than a
# closure, so that a cluster worker receives the jobs and not the caller's
# frame.
test_share <- function(jobs, ...) lapply(jobs, test_locus, ...)
