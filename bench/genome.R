# Benchmark of hw_snps() on genome-scale PLINK files, side by side with
# plink2 --hardy on the same files and threads, in one run: 1e5, 1e6 and
# 1e7 variants x 1000 samples (plink1.9 --dummy 1000 N 0.01), in memory and
# with out=, the growth from one size to the next, peak memory above R's
# own, four populations against the pooled run, and the 1e6 file as
# .vcf.gz. The files go under a scratch directory of /tmp (the 1e7 .bed is
# 2.5 GB), made once and removed at the end unless ZYGOTAB_BENCH_KEEP is
# set. ZYGOTAB_BENCH_BEFORE=<another checkout> times that one's hw_snps() too,
# in the same run (column before_s). Run: Rscript bench/genome.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
install_package()
before_lib <- install_before()

need_plink()
# Eight threads on an idle machine, four on a busy one: the same for both.
load <- as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
threads <- if (load < parallel::detectCores() - 8) 8L else 4L
data_dir <- Sys.getenv("ZYGOTAB_BENCH_DIR", "/tmp/zygotab-genome")
dir.create(data_dir, showWarnings = FALSE)
sizes <- c("1e5", "1e6", "1e7")
if (nzchar(Sys.getenv("ZYGOTAB_BENCH_SIZES")))
  sizes <- strsplit(Sys.getenv("ZYGOTAB_BENCH_SIZES"), ",")[[1]]
made <- character()
run <- function(program, ...) {
  status <- system2(Sys.which(program), c(..., "--silent"), stdout = FALSE, stderr = FALSE)
  if (status != 0) stop(program, " failed: ", paste(c(...), collapse = " "))
}
dummy <- function(size) {
  prefix <- file.path(data_dir, paste0("d", size))
  if (!file.exists(paste0(prefix, ".bed"))) {
    run("plink1.9", "--dummy", 1000, size, 0.01, "--make-bed", "--out", prefix)
    made <<- c(made, paste0(prefix, c(".bed", ".bim", ".fam", ".log")))
  }
  prefix
}

# Every timed run, ours and plink2's, starts with no data of the runs
# before left to write back: the kernel makes a writer wait while it
# writes out what others left, and the runs that write files would pay for
# those before them.
settle <- function() system2("sync")

# plink2 --hardy: seconds and peak memory (MB), from /usr/bin/time -v.
plink_run <- function(input) {
  settle()
  out <- file.path(data_dir, "hardy")
  log <- file.path(data_dir, "time.txt")
  status <- system2("/usr/bin/time", c("-v", Sys.which("plink2"), input, "--hardy",
                                       "--threads", threads, "--out", out, "--silent"),
                    stdout = FALSE, stderr = log)
  if (status != 0) stop("plink2 failed on ", paste(input, collapse = " "))
  t <- readLines(log)
  field <- function(name) sub(".*: ", "", grep(name, t, value = TRUE, fixed = TRUE))
  clock <- as.numeric(strsplit(field("Elapsed (wall clock)"), ":")[[1]])
  list(seconds = sum(clock * 60^(rev(seq_along(clock)) - 1)),
       mb = as.numeric(field("Maximum resident set size")) / 1024)
}

# hw_snps() in a fresh R: seconds of the call, peak memory above that R's
# own before the call (MB), taken right after the call, and the size of the
# result (MB) as object.size() gives it. object.size() reads every string,
# so it is measured after the peak: the variant names stay packed bytes
# until read, and object.size() counts them as the R strings they become.
ours_run <- function(call, lib = file.path(bench_work, "lib")) {
  settle()
  script <- file.path(bench_work, "genome-run.R")
  writeLines(c(
    sprintf("library(Zygotab, lib.loc = %s)", deparse(lib)),
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "invisible(gc()); before <- hwm()",
    sprintf("t <- system.time(r <- suppressMessages(%s))[['elapsed']]", call),
    "peak <- hwm() - before",
    "size <- if (is.data.frame(r)) as.numeric(object.size(r)) / 2^20 else 0",
    "cat(t, peak, size, '\\n')"), script)
  v <- as.numeric(strsplit(system2(file.path(R.home("bin"), "Rscript"), script,
                                   stdout = TRUE), " ")[[1]])
  list(seconds = v[1], mb = v[2], result_mb = v[3])
}

cat(sprintf("threads: %d (load %.1f)\n\n", threads, load))
rows <- list()
# The same call with the checkout of ZYGOTAB_BENCH_BEFORE, if given.
before_run <- function(call)
  if (nzchar(before_lib)) ours_run(call, before_lib)$seconds else NA_real_
add <- function(case, ours, theirs, before = NA_real_) {
  rows[[length(rows) + 1L]] <<- data.frame(
    case = case, before_s = before, hw_snps_s = ours$seconds, plink2_s = theirs$seconds,
    ratio = ours$seconds / theirs$seconds, hw_snps_mb = ours$mb,
    result_mb = ours$result_mb, above_result_mb = ours$mb - ours$result_mb,
    plink2_mb = theirs$mb)
}
out_file <- file.path(data_dir, "results.tsv")
timed <- list()
for (size in sizes) {
  prefix <- dummy(size)
  theirs <- plink_run(c("--bfile", prefix))
  call <- function(extra = "") sprintf("hw_snps(%s, cores = %d, progress = FALSE%s)",
                                       deparse(prefix), threads, extra)
  ours <- ours_run(call())
  add(paste(size, "x 1000 .bed"), ours, theirs, before_run(call()))
  timed[[size]] <- ours$seconds
  to_file <- call(sprintf(", out = %s", deparse(out_file)))
  # A run that writes the file pays for the pages that the run before it
  # left to write back, which sync() does not wholly take: each side writes
  # twice, in turn, and its faster run counts.
  first <- ours_run(to_file)
  was <- before_run(to_file)
  second <- ours_run(to_file)
  add(paste(size, "x 1000 .bed, out="), if (second$seconds < first$seconds) second else first,
      theirs, min(was, before_run(to_file)))
  unlink(out_file)
}
if ("1e6" %in% sizes) {
  prefix <- dummy("1e6")
  # Four populations: one row per variant and population.
  pops <- sprintf("rep(c('p1', 'p2', 'p3', 'p4'), 250)")
  pooled_call <- sprintf("hw_snps(%s, cores = %d, progress = FALSE)", deparse(prefix), threads)
  four_call <- sprintf("hw_snps(%s, cores = %d, pop = %s, progress = FALSE)",
                       deparse(prefix), threads, pops)
  pooled <- ours_run(pooled_call)
  four <- ours_run(four_call)
  cat(sprintf("1e6 .bed, 4 populations: %.2f s, %.2f x the pooled run (%.2f s; at most 1.5)\n",
              four$seconds, four$seconds / pooled$seconds, pooled$seconds))
  if (nzchar(before_lib)) {
    was <- c(before_run(pooled_call), before_run(four_call))
    cat(sprintf("  before: %.2f s, %.2f x the pooled run (%.2f s)\n", was[2], was[2] / was[1],
                was[1]))
  }
  vcf <- paste0(prefix, ".vcf.gz")
  if (!file.exists(vcf)) {
    run("plink2", "--bfile", prefix, "--export", "vcf", "bgz", "--threads", threads,
        "--out", prefix)
    made <- c(made, vcf)
  }
  add("1e6 x 1000 .vcf.gz", ours_run(sprintf("hw_snps(%s, cores = %d, progress = FALSE)",
                                             deparse(vcf), threads)),
      plink_run(c("--vcf", vcf)))
}
cat("\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
cat("hw_snps_mb: peak memory of the call above R's own before it; result_mb: object.size()",
    "of the result, every variant name counted as an R string (made in full);",
    "above_result_mb: the one less the other (at most 300)\n")
grow <- function(a, b) if (all(c(a, b) %in% names(timed)))
  cat(sprintf("growth %s -> %s: %.1f x (at most 11)\n", a, b, timed[[b]] / timed[[a]]))
grow("1e5", "1e6")
grow("1e6", "1e7")
if (!nzchar(Sys.getenv("ZYGOTAB_BENCH_KEEP"))) unlink(made)
