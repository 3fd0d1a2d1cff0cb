# Benchmark of the command `zygotab hardy` beside plink2 --hardy, both as
# whole processes on the same files and threads, in one run of farm-bench
# each (the two in turn, the ratio taken pair by pair; peak memory of the
# process): 1e7 variants x 1000 samples (.bed, 8 threads) and 1e6 x 1000
# (.bed and .pgen, 4 threads), made by plink1.9 --dummy 1000 N 0.01. The
# files stay under ZYGOTAB_BENCH_DIR (/tmp/zygotab-genome, which
# bench/genome.R shares): the 1e7 .bed is 2.5 GB and is made once.
# ZYGOTAB_BENCH_SIZES=1e6 leaves out the 1e7 file; ZYGOTAB_CLI=<path> times
# that build of the command instead of the one installed from this
# checkout. Run: Rscript bench/cli.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
need_plink()
if (!nzchar(Sys.which("farm-bench"))) {
  message("farm-bench is needed to time whole processes: no comparison is made")
  quit(status = 0)
}
command <- Sys.getenv("ZYGOTAB_CLI")
if (!nzchar(command)) {
  install_package(attach = FALSE)
  command <- system.file("bin", "zygotab", package = "Zygotab",
                         lib.loc = file.path(bench_work, "lib"))
}
if (!nzchar(command) || !file.exists(command))
  stop("the command is not built (the install says which symbols of R it still needs)")

data_dir <- Sys.getenv("ZYGOTAB_BENCH_DIR", "/tmp/zygotab-genome")
dir.create(data_dir, showWarnings = FALSE)
sizes <- c("1e6", "1e7")
if (nzchar(Sys.getenv("ZYGOTAB_BENCH_SIZES")))
  sizes <- strsplit(Sys.getenv("ZYGOTAB_BENCH_SIZES"), ",")[[1]]
run <- function(program, ...) {
  status <- system2(Sys.which(program), c(..., "--silent"), stdout = FALSE, stderr = FALSE)
  if (status != 0) stop(program, " failed: ", paste(c(...), collapse = " "))
}
dummy <- function(size, pgen = FALSE) {
  prefix <- file.path(data_dir, paste0("d", size))
  if (!file.exists(paste0(prefix, ".bed")))
    run("plink1.9", "--dummy", 1000, size, 0.01, "--make-bed", "--out", prefix)
  if (pgen && !file.exists(paste0(prefix, ".pgen")))
    run("plink2", "--bfile", prefix, "--make-pgen", "--out", prefix)
  prefix
}

# Median wall seconds of each, their ratio and peak memory, from farm-bench's
# report of `runs` pairs.
bench_pair <- function(label, input, threads, runs) {
  ours <- file.path(data_dir, "cli-out")
  theirs <- file.path(data_dir, "plink-out")
  plink <- paste(Sys.which("plink2"), paste(input, collapse = " "), "--hardy", "--threads", threads,
                 "--out", theirs, "--silent")
  report <- system2("farm-bench", c("-n", runs, "--timeout", 3000, "--vs", shQuote(plink), "--",
                                    command, "hardy", input, "--threads", threads, "--out", ours),
                    stdout = TRUE, stderr = TRUE)
  median_of <- function(name) {
    line <- grep(paste0("^", name, " "), report, value = TRUE)
    if (!length(line)) stop("farm-bench gave no ", name, ":\n", paste(report, collapse = "\n"))
    as.numeric(strsplit(trimws(sub(name, "", line[1], fixed = TRUE)), " +")[[1]][2])
  }
  same <- identical(readLines(paste0(ours, ".hardy")), readLines(paste0(theirs, ".hardy")))
  unlink(paste0(c(ours, theirs), rep(c(".hardy", ".hardy.x", ".log"), each = 2)))
  data.frame(file = label, threads = threads, zygotab_s = median_of("A wall s"),
             plink2_s = median_of("B wall s"), ratio = median_of("A/B wall"),
             zygotab_mb = median_of("A peak MiB"), plink2_mb = median_of("B peak MiB"),
             same_hardy = same)
}

rows <- list()
if ("1e6" %in% sizes) {
  p <- dummy("1e6", pgen = TRUE)
  rows[[length(rows) + 1L]] <- bench_pair("1e6 x 1000 .bed", c("--bfile", p), 4L, 5L)
  rows[[length(rows) + 1L]] <- bench_pair("1e6 x 1000 .pgen", c("--pfile", p), 4L, 5L)
}
if ("1e7" %in% sizes) {
  p <- dummy("1e7")
  rows[[length(rows) + 1L]] <- bench_pair("1e7 x 1000 .bed", c("--bfile", p), 8L, 3L)
}
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
cat("ratio: median of zygotab's wall time over plink2's, pair by pair (targets: at most 0.8 at",
    "1e7 on 8 threads, 1.0 at 1e6 on 4); zygotab_mb: peak memory (target: within 300);",
    "same_hardy: the two .hardy files are identical\n")
