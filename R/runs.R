# Long runs: which entry of the library runs a test, how long an exact test
# is expected to take, and the one message that says so before a long wait.

# Exact tests of three or more alleles with at least this many tables, or
# with a number that was not counted, run on the threaded entry, whatever
# the number of cores; smaller ones on the single-threaded entry, where
# starting a thread would cost more than it saves. The choice depends on the
# sample alone, so that no result depends on `cores`.
THREADED_TABLES <- 1e6
# Monte Carlo runs of at least this many pairings of allele copies (tables
# drawn times individuals) run on the threaded entry; its results depend on
# the random state and the number of trials only.
THREADED_PAIRINGS <- 1e8
# A run expected to take longer than this many seconds is announced.
LONG_WAIT <- 10
# Seconds that the count behind an announcement may take.
LOOK_SECONDS <- 1L

# The number of tables of allele counts m (three or more alleles) when it
# lies below THREADED_TABLES, NA when it does not: such a count is quick,
# and it keeps small tests, such as those of many loci, off the threads.
small_table_count <- function(m, limit) {
  count <- tryCatch(count_tables(m, THREADED_TABLES, min(limit, LOOK_SECONDS)),
                    error = function(e) list(complete = FALSE))
  if (count$complete && count$tables < THREADED_TABLES) count$tables else NA_real_
}

# The exact test of allele counts m on `threads` threads, on the entry that
# suits `tables` (NA when not counted); further arguments go to the entry.
# A large run shows its progress when asked to.
run_exact <- function(m, obs, tables, threads, ..., progress = FALSE) {
  if (length(m) > 2L && (is.na(tables) || tables >= THREADED_TABLES))
    exact_test_threaded(m, obs, threads, ..., progress = progress, expected = tables)
  else exact_test(m, obs, ...)
}

# The Monte Carlo test of allele counts m with `trials` tables, on the entry
# that suits the size of the run.
run_montecarlo <- function(m, obs, trials, threads, ..., progress = FALSE) {
  if (ceiling(trials / 8) * 8 * (sum(m) / 2) >= THREADED_PAIRINGS)
    montecarlo_test_threaded(m, obs, trials, threads, ..., progress = progress)
  else montecarlo_test(m, obs, trials, ...)
}

# Tables per second of one thread of the exact test on this machine,
# measured once per session on a sample of about two million tables.
enumeration_speed <- local({
  speed <- NULL
  function() {
    if (is.null(speed)) {
      m <- c(34L, 32L, 30L, 28L)
      # The better of two runs: the first also pays for touching new memory.
      seconds <- Inf
      for (run in 1:2) {
        begin <- proc.time()[["elapsed"]]
        tables <- exact_test(m, c(-1, 1e-3, 0.5, 2))$tables
        seconds <- min(seconds, proc.time()[["elapsed"]] - begin)
      }
      speed <<- tables / max(seconds, 1e-3)
    }
    speed
  }
})

# Seconds as a person reads them.
readable_seconds <- function(s) {
  if (s < 120) return(sprintf("%.0f s", s))
  if (s < 7200) return(sprintf("%.0f min", s / 60))
  if (s < 2 * 86400) return(sprintf("%.1f hours", s / 3600))
  sprintf("%.0f days", s / 86400)
}

# Before an exact test of allele counts m on `threads` threads: the number
# of tables when `tables` is NA and a short count can tell it, and one
# message when the run is expected to take longer than LONG_WAIT seconds
# (or has too many tables for the count to tell). Returns the number of
# tables, NA when still unknown.
announce_exact <- function(m, tables, threads, limit) {
  if (length(m) < 3L) return(tables)
  if (is.na(tables)) {
    count <- tryCatch(count_tables(m, 0, min(limit, LOOK_SECONDS)),
                      error = function(e) NULL)
    if (is.null(count)) return(tables)
    if (count$complete) tables <- count$tables
  }
  how <- paste0("press Ctrl-C (Esc in the R GUI) to stop it, or set ",
                "method = \"montecarlo\", `max_tables` or `time_limit` to ",
                "shorten it (progress = FALSE turns this message off)")
  if (is.na(tables)) {
    message(sprintf(paste0("the exact test visits more than %.3g tables ",
                           "(more than a count could tell in %d s) and may ",
                           "take very long; %s"), count$tables, LOOK_SECONDS, how))
    return(tables)
  }
  here <- parallel::detectCores()
  used <- if (tables < THREADED_TABLES) 1 else if (is.na(here)) threads else min(threads, here)
  seconds <- tables / (enumeration_speed() * max(1, used))
  if (seconds > LONG_WAIT)
    message(sprintf("the exact test visits %.3g tables, which takes about %s%s; %s",
                    tables, readable_seconds(seconds),
                    if (used > 1) sprintf(" on %d cores", used) else "", how))
  tables
}
