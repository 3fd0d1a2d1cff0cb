# hw_test() of adegenet's microbov (30 loci in 15 breeds: 450 samples) with
# cores = "future" as SLURM jobs, beside the same call in one process, in one
# run: under a plan of the scheduler given no number of workers, with
# batchtools' pause after each submission set to 0.1 s (as README shows) and
# left at its 1 s. Prints the number of futures each run sends and whether
# anything was left in the working directory.
# Needs a running SLURM (tools/slurm.sh start; SLURM_CONF set) and adegenet.
args <- commandArgs(FALSE)
source(file.path(dirname(sub("^--file=", "", args[grep("^--file=", args)][1L])), "common.R"))
install_package()
for (pkg in c("future", "future.batchtools", "batchtools", "adegenet"))
  if (!requireNamespace(pkg, quietly = TRUE)) stop("bench/future_loci.R needs ", pkg)
if (!nzchar(Sys.which("sbatch"))) stop("bench/future_loci.R needs SLURM (tools/slurm.sh start)")
if (!nzchar(Sys.getenv("USER"))) Sys.setenv(USER = Sys.info()[["user"]])
Sys.setenv(R_LIBS = paste(c(file.path(bench_work, "lib"), .libPaths()), collapse = ":"))
data(microbov, package = "adegenet")
say <- function(...) cat(sprintf(...), "\n", sep = "")
say("machine: %d cores, load average %s", parallel::detectCores(),
    paste(readLines("/proc/loadavg"), collapse = ""))
wd <- tempfile("future-loci-bench", tmpdir = "/tmp")
dir.create(wd)
setwd(wd)
options(future.wait.interval = 0.1)

set.seed(1)
t_one <- system.time(one <- hw_test(microbov))[["elapsed"]]
say("one process: %.1f s (%d samples)", t_one, nrow(one))
for (latency in c(0.1, 1)) {
  slurm <- batchtools::makeClusterFunctionsSlurm(
    system.file("templates", "slurm-simple.tmpl", package = "batchtools"),
    scheduler.latency = latency)
  future::plan(future.batchtools::batchtools_custom, cluster.functions = slurm,
               resources = list(walltime = 600, ncpus = 1, memory = 1000))
  futures <- length(Zygotab:::split_range(nrow(one), Zygotab:::plan_shares(nrow(one))))
  set.seed(1)
  t <- system.time(r <- hw_test(microbov, cores = "future"))[["elapsed"]]
  say(paste("cores = \"future\", %d SLURM jobs, scheduler.latency = %g: %.1f s",
            "(%.2fx one process; rows equal: %s; left in the",
            "working directory: %s)"), futures, latency, t, t / t_one,
      identical(r, one),
      if (length(dir(all.files = TRUE, no.. = TRUE))) paste(dir(all.files = TRUE, no.. = TRUE),
                                                          collapse = " ") else "nothing")
}
setwd(tempdir())
unlink(wd, recursive = TRUE)
