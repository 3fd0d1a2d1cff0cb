# Shares of work run past this process: each share is one future of the
# future package, evaluated under the plan that the user has set with
# future::plan() (local workers, ssh hosts, or jobs of a scheduler through
# future.batchtools), and sequentially in this process when no plan is set,
# as is future's convention. Which backend runs a share, and how, is the
# plan's business; here the shares are sent, and their values come back in
# order or not at all.

# Stops unless the future package is there to run shares.
need_future <- function(what) {
  if (!requireNamespace("future", quietly = TRUE))
    stop(what, " runs its work as futures and needs the future package; ",
         "install it (and future.batchtools for a scheduler such as SLURM), ",
         "or pass a number of cores", call. = FALSE)
}

# The number of shares that n pieces of work go in under the current plan:
# one per worker of the plan, at most one per piece.
plan_shares <- function(n) {
  as.integer(max(1, min(n, resolve_cores("future")$processes)))
}

# fun(shares[[i]], ...) for every share i, each evaluated as one future,
# returned as a list in the order of the shares. `ranges` names the part of
# the input that each share holds ("variants 1-250000"). A share whose
# future cannot be created, whose evaluation fails, or whose job the
# scheduler ends (cancelled, out of time, lost node) stops the call with an
# error that names it, its range and what the backend said; no partial
# list is ever returned, and the first share to fail is the one named.
# Each share sets its own random state when it
# needs one (from seeds drawn by the caller), so futures take none.
future_shards <- function(shares, fun, ..., ranges) {
  n <- length(shares)
  args <- list(...)
  failed <- function(i, e) {
    stop(sprintf("shard %d of %d (%s) failed: %s", i, n, ranges[i],
                 conditionMessage(e)), call. = FALSE)
  }
  futures <- vector("list", n)
  for (i in seq_len(n)) {
    futures[[i]] <- tryCatch(
      future::future(quote(do.call(fun, c(list(share), args))), substitute = FALSE,
                     globals = list(fun = fun, share = shares[[i]], args = args),
                     packages = "Zygotab", seed = NULL,
                     label = sprintf("Zygotab-shard-%d-of-%d", i, n)),
      error = function(e) failed(i, e))
  }
  # Values are taken as the shares finish, so that a failure stops the call
  # without waiting for the shares before it.
  values <- vector("list", n)
  left <- seq_len(n)
  while (length(left)) {
    done <- left[vapply(futures[left], future::resolved, NA)]
    for (i in done)
      values[i] <- list(tryCatch(future::value(futures[[i]]),
                                 error = function(e) failed(i, e)))
    left <- setdiff(left, done)
    if (length(left) && !length(done)) Sys.sleep(POLL_SECONDS)
  }
  values
}

# Seconds between two looks at the shares still running.
POLL_SECONDS <- 0.2

# The contiguous shares that n pieces of work go in: `shares` ranges of
# indices (none empty) of sizes that differ by at most one.
split_range <- function(n, shares) {
  parallel::splitIndices(n, max(1L, min(as.integer(shares), n)))
}

# "what a-b" for every share of indices.
range_labels <- function(shares, what) {
  vapply(shares, function(i) sprintf("%s %d-%d", what, i[1L], i[length(i)]), "")
}

# The jobs of run_jobs (samples of many loci, each with its seed) as
# futures: one contiguous share per worker of the plan, each tested as a
# forked or cluster worker tests its share, so the rows are those of one
# process.
future_loci <- function(jobs, settings) {
  settings$cores <- 1L
  shares <- split_range(length(jobs), plan_shares(length(jobs)))
  where <- sub(": $", "", vapply(jobs, `[[`, "", "where"))
  ranges <- vapply(shares, function(i) sprintf("samples %d-%d, %s to %s", i[1L],
                                              i[length(i)], where[i[1L]],
                                              where[i[length(i)]]), "")
  rows <- future_shards(lapply(shares, function(i) jobs[i]), test_share,
                        kind = RNGkind(), settings = settings, ranges = ranges)
  unlist(rows, recursive = FALSE)
}
