# Benchmark of read_hw_snps(): a file of 1e7 rows written by hw_snps(out =)
# (a plink1.9 --dummy .bed of 1e7 variants x 8 samples), .tsv.gz and .tsv,
# read back in a fresh R, on 1, 2 and `threads` threads: seconds, peak
# memory above that R's own before the call (VmHWM), and the memory that
# the result holds (what R has in use after the call, less before: the
# names stay packed bytes), side by side with the reading of before, by
# read.delim, in one run. The target: at most 5 s, and the result's memory
# + 300 MB, at 1e7 rows. The read.delim way takes minutes and gigabytes; it
# is skipped where less than 8 GB are free (or ZYGOTAB_BENCH_DELIM=0).
# The files go under /tmp/zygotab-readback (ZYGOTAB_BENCH_DIR), made once.
# Run: Rscript bench/read_back.R [rows]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
install_package()
if (!nzchar(Sys.which("plink1.9"))) {
  message("plink1.9 is needed (Debian package plink1.9)")
  quit(status = 0)
}
size <- if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else "1e7"
load <- as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
threads <- if (load < parallel::detectCores() - 8) 8L else 4L
data_dir <- Sys.getenv("ZYGOTAB_BENCH_DIR", "/tmp/zygotab-readback")
dir.create(data_dir, showWarnings = FALSE)
prefix <- file.path(data_dir, paste0("d", size))
if (!file.exists(paste0(prefix, ".bed")))
  system2(Sys.which("plink1.9"), c("--dummy", 8, size, 0.01, "--make-bed", "--out", prefix,
                                   "--silent"), stdout = FALSE, stderr = FALSE)
files <- paste0(prefix, c(".tsv.gz", ".tsv"))
for (f in files[!file.exists(files)])
  suppressMessages(hw_snps(prefix, out = f, cores = threads, progress = FALSE))

# The reading of before: read.delim with a class a column, the factors and
# bounds made after (its last line skipped as a comment, which before had
# none).
delim_way <- "function(path) {
  con <- gzfile(path)
  header <- strsplit(readLines(con, n = 1L), '\\t', fixed = TRUE)[[1L]]
  close(con)
  text <- c('variant', 'chrom', 'allele_A', 'allele_B', 'pop', 'note')
  d <- utils::read.delim(path, colClasses = ifelse(header %in% text, 'character', 'numeric'),
                         quote = '', comment.char = '#', na.strings = 'NA', check.names = FALSE)
  out <- as.list(d)
  note <- out$note
  out$note <- NULL
  out$upper_Prob <- Zygotab:::many_allele_bounds(out$p_Prob, note)
  out$note <- note
  for (name in intersect(c('chrom', 'pop'), names(out)))
    out[[name]] <- factor(out[[name]], levels = unique(out[[name]]))
  structure(out, class = c('hw_snps', 'hw_loci', 'data.frame'),
            row.names = .set_row_names(nrow(d)))
}"

# A call in a fresh R: seconds, peak memory above R's own before it (MB),
# and the memory the result holds (MB).
fresh_run <- function(call) {
  system2("sync")
  script <- file.path(bench_work, "read-back-run.R")
  writeLines(c(
    sprintf("library(Zygotab, lib.loc = %s)", deparse(file.path(bench_work, "lib"))),
    sprintf("delim_way <- %s", delim_way),
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "used <- function() sum(gc()[, 2])",
    "before <- hwm(); in_use <- used()",
    sprintf("t <- system.time(r <- %s)[['elapsed']]", call),
    "cat(t, hwm() - before, used() - in_use, nrow(r), '\\n')"), script)
  v <- as.numeric(strsplit(system2(file.path(R.home("bin"), "Rscript"), script,
                                   stdout = TRUE), " ")[[1]])
  data.frame(call = call, seconds = v[1], peak_mb = v[2], result_mb = v[3],
             above_result_mb = v[2] - v[3], rows = v[4])
}

free_gb <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\1",
                          grep("^MemAvailable", readLines("/proc/meminfo"), value = TRUE))) / 2^20
delim <- Sys.getenv("ZYGOTAB_BENCH_DELIM", "1") != "0" && free_gb > 8
cat(sprintf("rows: %s, threads: %d (load %.1f), %.1f GB free\n\n", size, threads, load, free_gb))
runs <- list()
for (f in files) {
  for (cores in unique(c(1L, 2L, threads)))
    runs[[length(runs) + 1L]] <- fresh_run(sprintf("read_hw_snps(%s, cores = %d)", deparse(f), cores))
  if (delim) runs[[length(runs) + 1L]] <- fresh_run(sprintf("delim_way(%s)", deparse(f)))
}
print(do.call(rbind, runs), row.names = FALSE, digits = 3)
cat(sprintf("\nfile sizes: %s\n", paste(sprintf("%s %.0f MB", basename(files),
                                                 file.size(files) / 2^20), collapse = ", ")))
