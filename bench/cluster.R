# hw_snps() of one file cut into shards run as SLURM jobs, beside the same
# file in one process, in one run:
#   - a 1e7 x 1000 .bed in 4 jobs of 3 threads and in 8 jobs of 1 thread,
#     against one process of 12 threads, rows written with out= (the
#     parts joined into a .tsv, against the process writing a .tsv; or the
#     compressed parts listed, against it writing a .tsv.gz), and the
#     target of 1.15 times the process plus the start-up of one job alone;
#     what the plan of the shards takes (the offsets of their first .bim
#     lines), and the last 1e4 variants read from their offset and from the
#     top of the .bim;
#   - a 1e6 x 1000 bgzipped VCF (no index) in 4 shards: the rows equal
#     those of the whole file, and the cost of cutting it (the cuts, and
#     the copies of the parts behind the header) against a whole run.
# Needs a running SLURM (tools/slurm.sh start; SLURM_CONF set), plink1.9
# and plink2 to make the files, which go to /tmp and are removed at the end
# (also when the run stops with an error).
# ZYGOTAB_BENCH_VARIANTS (default 1e7) and ZYGOTAB_BENCH_VCF_VARIANTS
# (default 1e6) change the sizes; ZYGOTAB_BENCH_BED names the prefix of a
# ready-made .bed/.bim/.fam (of 1000 samples) to time instead of making
# one, which is then left as it was; ZYGOTAB_BENCH_JOINED=0 leaves out the
# runs whose parts are joined (on a large file, the copies take long).
args <- commandArgs(FALSE)
source(file.path(dirname(sub("^--file=", "", args[grep("^--file=", args)][1L])), "common.R"))
install_package()
for (pkg in c("future", "future.batchtools", "batchtools"))
  if (!requireNamespace(pkg, quietly = TRUE)) stop("bench/cluster.R needs ", pkg)
if (!nzchar(Sys.which("sbatch"))) stop("bench/cluster.R needs SLURM (tools/slurm.sh start)")
if (!nzchar(Sys.getenv("USER"))) Sys.setenv(USER = Sys.info()[["user"]])
# The jobs find the package installed here through the environment that
# sbatch passes on.
Sys.setenv(R_LIBS = paste(c(file.path(bench_work, "lib"), .libPaths()), collapse = ":"))

n_bed <- as.numeric(Sys.getenv("ZYGOTAB_BENCH_VARIANTS", "1e7"))
n_vcf <- as.numeric(Sys.getenv("ZYGOTAB_BENCH_VCF_VARIANTS", "1e6"))
joined <- Sys.getenv("ZYGOTAB_BENCH_JOINED", "1") != "0"
work <- tempfile("cluster-bench", tmpdir = "/tmp")
dir.create(work)
options(error = function() {
  unlink(work, recursive = TRUE)
  quit(status = 1)
})
options(future.cache.path = file.path(work, "future"))
# value() of a future still running polls every future.wait.interval
# seconds (1 by default, each pause 1% longer than the last), which alone
# made one job of nothing take 2.4 s; hw_snps() polls its shards itself
# (every 0.2 s) and calls value() once they are done, so the start-up below
# is timed at a pace like its own.
options(future.wait.interval = 0.1)

run <- function(program, ...) {
  status <- system2(program, c(..., "--silent"), stdout = FALSE, stderr = FALSE)
  if (status != 0) stop(program, " failed")
}
# Each run starts with no data of the one before left to write back: a run
# that wrote gigabytes leaves them in the page cache, and the kernel makes
# the next writer wait while it writes them out.
elapsed <- function(expr) {
  system2("sync")
  system.time(expr)[["elapsed"]]
}
say <- function(...) cat(sprintf(...), "\n", sep = "")

# batchtools sleeps scheduler.latency seconds (1 by default) after every
# submission, and future.batchtools submits each future alone: the shards
# would start a second apart. sbatch returns once the controller holds the
# job, so a tenth of a second is enough; the plan takes SLURM's cluster
# functions made with it. Each job asks for 2000 MB in all, so that 8 of
# them fit the node's memory at once rather than in two waves.
slurm_plan <- function(workers, ncpus, latency = 0.1) {
  slurm <- batchtools::makeClusterFunctionsSlurm(
    system.file("templates", "slurm-simple.tmpl", package = "batchtools"),
    scheduler.latency = latency)
  future::plan(future.batchtools::batchtools_custom, cluster.functions = slurm,
               resources = list(walltime = 3600, ncpus = ncpus, memory = 2000 %/% ncpus),
               workers = workers)
}

say("machine: %d cores, load average %s", parallel::detectCores(),
    paste(readLines("/proc/loadavg"), collapse = ""))

# The start-up of one job: submitted, run, result read back; with
# batchtools' own pause after a submission and with the pause of the plan
# below.
for (latency in c(1, 0.1)) {
  slurm_plan(1, 1, latency)
  startup <- sort(vapply(1:3, function(i) elapsed(future::value(future::future(NULL))), 0))
  if (latency == 0.1) t_empty <- startup[2L]
  say("one SLURM job of nothing, scheduler.latency = %g: %.2f s (median of 3; %.2f-%.2f)",
      latency, startup[2L], startup[1L], startup[3L])
}

# ---- the .bed ----
given_bed <- Sys.getenv("ZYGOTAB_BENCH_BED")
prefix <- if (nzchar(given_bed)) given_bed else file.path(work, "big")
if (!nzchar(given_bed)) {
  say("making a %.0e x 1000 .bed ...", n_bed)
  run("plink1.9", "--dummy", 1000, n_bed, 0.01, "--make-bed", "--out", prefix, "--threads", 4)
}
bed <- paste0(prefix, ".bed")
say(".bed: %s, %.0f variants", bed, (file.size(bed) - 3) / 250)
# The .bed is read once untimed, so that the first timed run does not read
# it from disk while the others find it in the page cache.
invisible(suppressMessages(hw_snps(bed, cores = 12, out = file.path(work, "warm.tsv.gz"))))
unlink(file.path(work, "warm.tsv.gz"))
# The rows of one process, plain and compressed: shards are timed against
# the one that writes what they write.
whole_out <- c(tsv = file.path(work, "whole.tsv"), gz = file.path(work, "whole.tsv.gz"))
shard_out <- c(tsv = file.path(work, "shards.tsv"), gz = file.path(work, "shards.tsv.gz"))
t_whole <- c(tsv = NA, gz = NA)
for (kind in if (joined) names(whole_out) else "gz") {
  t_whole[[kind]] <- elapsed(suppressMessages(hw_snps(bed, cores = 12, out = whole_out[[kind]])))
  say("one process, 12 threads, .%-7s %6.1f s", sub("gz", "tsv.gz", kind), t_whole[[kind]])
}
# The same text, compressed or not (gzip members fall differently in the
# parts than in the one file).
rows_equal <- function(kind) {
  text_md5 <- function(path) system2("sh", c("-c", shQuote(sprintf("gzip -dcf %s | md5sum",
                                                                     shQuote(path)))),
                                      stdout = TRUE)
  same <- identical(text_md5(whole_out[[kind]]), text_md5(shard_out[[kind]]))
  unlink(shard_out[[kind]])
  same
}
folder <- file.path(work, "parts")
dir.create(folder)
# Jobs, threads a job, and batchtools' pause after each submission (1 s,
# its default, as a run without the setting of slurm_plan). Joined into a
# .tsv and into a .tsv.gz (whose parts are gzip members, joined as they
# are); listed, the parts are compressed.
for (shape in list(c(4, 3, 1), c(4, 3, 0.1), c(8, 1, 0.1))) {
  slurm_plan(shape[1L], shape[2L], shape[3L])
  for (kind in if (!joined) character() else if (shape[3L] == 1) "tsv" else c("tsv", "gz")) {
    t <- elapsed(suppressMessages(hw_snps(bed, shards = shape[1L], cores = shape[2L],
                                          out = shard_out[[kind]])))
    say(paste("%d SLURM jobs of %d threads, joined into .%s: %6.1f s  (%.2fx one process;",
              "rows equal: %s; scheduler.latency = %g)"),
        shape[1L], shape[2L], sub("gz", "tsv.gz", kind), t, t / t_whole[[kind]],
        rows_equal(kind), shape[3L])
  }
  if (shape[3L] == 1) next
  t <- elapsed(parts <- suppressMessages(hw_snps(bed, shards = shape[1L],
                                                 cores = shape[2L], out = folder)))
  say(paste("%d SLURM jobs of %d threads, listed:  %6.1f s  (%.2fx one process writing .tsv.gz;",
            "target 1.15x + one empty job = %.1f s)"),
      shape[1L], shape[2L], t, t / t_whole[["gz"]], 1.15 * t_whole[["gz"]] + t_empty)
  unlink(parts)
}
# Where a shard's lines of the .bim start, found once by the plan: what the
# plan takes, and the last 1e4 variants read from their offset and, as a
# range without it, from the top of the .bim.
g <- Zygotab:::genotype_file(bed)
t_plan <- elapsed(Zygotab:::shard_jobs(g, bed, 100))
n_last <- (file.size(bed) - 3) / 250
tail_range <- seq(n_last - 9999, n_last)
tail_start <- Zygotab:::variant_lines(paste0(prefix, ".bim"), FALSE, tail_range[1L])
tail_rows <- function(start) elapsed(suppressMessages(Zygotab:::hw_snps_file(
  bed, NULL, NULL, NULL, TRUE, tail_range, NULL, file.path(work, "tail.tsv.gz"), FALSE,
  Zygotab:::snp_settings(3), start = start)))
t_from <- median(vapply(1:3, function(i) tail_rows(c(tail_start$offset, tail_range[1L] - 1,
                                                      tail_start$line)), 0))
t_top <- median(vapply(1:3, function(i) tail_rows(NULL), 0))
say(paste("plan of 100 shards (their .bim offsets): %.2f s; the last 1e4 variants, 3 threads:",
          "%.3f s from their offset, %.3f s reading the .bim from its top"), t_plan, t_from, t_top)
unlink(whole_out)
if (!nzchar(given_bed)) unlink(paste0(prefix, c(".bed", ".bim", ".fam")))

# ---- the bgzipped VCF ----
prefix <- file.path(work, "mid")
say("making a %.0e x 1000 bgzipped VCF ...", n_vcf)
run("plink1.9", "--dummy", 1000, n_vcf, 0.01, "--make-bed", "--out", prefix)
run("plink2", "--bfile", prefix, "--export", "vcf", "bgz", "--out", prefix, "--threads", 4)
vcf <- paste0(prefix, ".vcf.gz")
future::plan(future::sequential)
t_vcf <- elapsed(whole <- hw_snps(vcf, cores = 4))
say("VCF, whole file, 4 threads:         %6.1f s (%.0f MB)", t_vcf, file.size(vcf) / 1e6)
t_shards <- elapsed(sharded <- hw_snps(vcf, shards = 4, cores = 4))
say("VCF, 4 shards one after another:    %6.1f s (rows equal: %s)", t_shards,
    identical(whole, sharded))
size <- file.size(vcf)
t_cut <- elapsed(cuts <- Zygotab:::bgzf_cuts(vcf, (1:3) * size / 4))
from <- data.frame(block = c(cuts$data_block, cuts$block), within = c(cuts$data_within, cuts$within))
to <- data.frame(block = c(cuts$block, size), within = c(cuts$within, 0L))
# What a shard does before its first line: the header read, its places
# checked, and the stream moved to its part (the part's first block inflated).
t_starts <- vapply(1:4, function(k) elapsed(Zygotab:::close_vcf(Zygotab:::open_vcf(
  vcf, list(from = as.list(from[k, ]), to = as.list(to[k, ])))$reader)), 0)
say(paste("VCF split cost: cuts %.3f s + the 4 shards' starts (header, places, first",
          "block) %.3f s = %.1f%% of the whole run; the longest start %.3f s (%.1f%%)"),
    t_cut, sum(t_starts), 100 * (t_cut + sum(t_starts)) / t_vcf, max(t_starts),
    100 * (t_cut + max(t_starts)) / t_vcf)
unlink(work, recursive = TRUE)
