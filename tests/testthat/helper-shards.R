# Plans of the future package for the tests of shards, and the one-node
# SLURM cluster that tools/slurm.sh starts.

# Sets the plan of future (a strategy and its arguments) until the calling
# test (frame `env`) ends, then puts the one before back.
local_plan <- function(strategy, ..., env = parent.frame()) {
  old <- future::plan(strategy, ...)
  do.call(on.exit, list(bquote(future::plan(.(old))), add = TRUE), envir = env)
  invisible(old)
}

# Whether SLURM's controller answers with a node ready to run jobs; the
# reason when it does not.
slurm_missing <- function() {
  for (pkg in c("future", "future.batchtools", "batchtools"))
    if (!requireNamespace(pkg, quietly = TRUE)) return(paste("no package", pkg))
  if (!nzchar(Sys.which("sbatch"))) return("no sbatch on the PATH")
  state <- suppressWarnings(tryCatch(
    system2("sinfo", c("-h", "-o", "%T"), stdout = TRUE, stderr = TRUE, timeout = 10),
    error = function(e) character()))
  if (!any(state %in% c("idle", "mixed", "allocated")))
    return(paste0("sinfo sees no node ready: ", utils::tail(c("", state), 1L)))
  NULL
}

# Sets a plan that runs futures as jobs of SLURM (through future.batchtools
# and batchtools' own simple template, `workers` jobs at a time) until the
# calling test ends, with batchtools' files in a scratch folder. With
# `pause`, each job waits that many seconds, running, before R starts in
# it, so that a job can be cancelled while it runs however busy the
# machine is. Skips, saying why, where no SLURM answers, unless
# ZYGOTAB_SLURM is "required" (as in CI, which starts one with
# tools/slurm.sh): there it fails.
local_slurm_plan <- function(workers = 4L, ncpus = 1L, pause = 0, env = parent.frame()) {
  why <- slurm_missing()
  if (!is.null(why)) {
    if (identical(Sys.getenv("ZYGOTAB_SLURM"), "required"))
      stop("SLURM is required here but cannot run jobs: ", why)
    testthat::skip(paste0("SLURM cannot run jobs here (", why, "); start one ",
                          "with tools/slurm.sh start and set SLURM_CONF"))
  }
  cache <- scratch_dir(env)
  old <- options(future.cache.path = cache)
  do.call(on.exit, list(bquote(options(.(old))), add = TRUE), envir = env)
  # batchtools asks squeue for the jobs of $USER, which a container may not set.
  if (!nzchar(Sys.getenv("USER"))) {
    Sys.setenv(USER = Sys.info()[["user"]])
    do.call(on.exit, list(quote(Sys.unsetenv("USER")), add = TRUE), envir = env)
  }
  template <- system.file("templates", "slurm-simple.tmpl", package = "batchtools")
  if (pause > 0) {
    text <- readLines(template)
    run <- grep("^Rscript ", text)
    paused <- file.path(cache, "slurm-paused.tmpl")
    writeLines(append(text, sprintf("sleep %g", pause), after = run[1L] - 1L), paused)
    template <- paused
  }
  local_plan(future.batchtools::batchtools_slurm, template = template,
             resources = list(walltime = 600, ncpus = ncpus, memory = 1000),
             workers = workers, env = env)
}

# Cancels the SLURM job of future_shards' shard i of n `delay` seconds
# after it starts to run, from a process of its own, while the caller waits
# for the shards.
cancel_running_shard <- function(i, n, delay = 1) {
  name <- sprintf("Zygotab-shard-%d-of-%d", i, n)
  script <- sprintf(paste0(
    "for t in $(seq 1 1200); do id=$(squeue -h -t R -n %s -o %%i); ",
    "if [ -n \"$id\" ]; then sleep %g; scancel $id; exit 0; fi; sleep 0.1; done"),
    name, delay)
  system2("sh", c("-c", shQuote(script)), wait = FALSE, stdout = FALSE, stderr = FALSE)
}

# Waits until no job of the n shards is queued or running (at most a
# minute).
wait_for_shards <- function(n) {
  names <- paste(sprintf("Zygotab-shard-%d-of-%d", seq_len(n), n), collapse = ",")
  for (t in 1:300) {
    left <- suppressWarnings(system2("squeue", c("-h", "-n", names, "-o", "%i"),
                                     stdout = TRUE, stderr = FALSE))
    if (!length(left)) return(invisible(TRUE))
    Sys.sleep(0.2)
  }
  invisible(FALSE)
}

# The number of CPUs of the SLURM node.
slurm_node_cpus <- function() {
  as.integer(system2("sinfo", c("-h", "-N", "-o", "%c"), stdout = TRUE)[1L])
}

# Cancels the jobs of all n shards that are still queued or running.
cancel_shards <- function(n) {
  for (i in seq_len(n))
    system2("scancel", sprintf("--name=Zygotab-shard-%d-of-%d", i, n),
            stdout = FALSE, stderr = FALSE)
}

# A data frame of `loci` loci with `alleles` alleles each, in `n`
# individuals drawn at random, and two populations.
random_loci <- function(loci, n, alleles = 4L) {
  x <- as.data.frame(lapply(seq_len(loci), function(j)
    paste(sample(alleles, n, TRUE), sample(alleles, n, TRUE), sep = "/")))
  names(x) <- paste0("L", seq_len(loci))
  x
}

# The lines of a text file, compressed or not.
text_lines <- function(path) {
  con <- gzfile(path)
  on.exit(close(con))
  readLines(con)
}
