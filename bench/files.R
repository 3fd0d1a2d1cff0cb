# Benchmark of hw_snps() on genotype files, side by side with plink2 on the
# same files: a 1e5 x 1000 .bed and its .vcf.gz, then a 1e6 x 1000 .bed for
# growth and peak memory. Also checks that every P and mid-P value is
# plink2's to its printed digits. The files are made under ZYGOTAB_BENCH_DIR
# when set (d1e5 and d1e6 there are used as they are);
# ZYGOTAB_BENCH_BEFORE=<another checkout> times that one's hw_snps() too, in
# the same run (column before_s). Run: Rscript bench/files.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
install_package()
before_lib <- install_before()

if (!nzchar(Sys.which("plink1.9")) || !nzchar(Sys.which("plink2"))) {
  message("plink1.9 and plink2 are needed (Debian packages plink1.9, plink2); ",
          "trying apt-get")
  system("apt-get install -y plink1.9 plink2 >/dev/null 2>&1")
}
if (!nzchar(Sys.which("plink1.9")) || !nzchar(Sys.which("plink2"))) {
  message("plink1.9 or plink2 could not be installed: no comparison is made")
  quit(status = 0)
}

threads <- min(4L, parallel::detectCores())
data_dir <- Sys.getenv("ZYGOTAB_BENCH_DIR", file.path(bench_work, "files"))
dir.create(data_dir, showWarnings = FALSE)
plink <- function(program, ...) {
  status <- system2(Sys.which(program), c(..., "--silent"), stdout = FALSE,
                    stderr = FALSE)
  if (status != 0) stop(program, " failed: ", paste(c(...), collapse = " "))
}
dummy <- function(name, variants) {
  prefix <- file.path(data_dir, name)
  if (!file.exists(paste0(prefix, ".bed")))
    plink("plink1.9", "--dummy", 1000, variants, 0.05, "--make-bed", "--out", prefix)
  prefix
}
small <- dummy("d1e5", 1e5)
large <- dummy("d1e6", 1e6)
vcf <- paste0(small, ".vcf.gz")
if (!file.exists(vcf))
  plink("plink2", "--bfile", small, "--export", "vcf", "bgz", "--threads", threads,
        "--out", small)

plink_time <- function(input, midp = FALSE) {
  out <- file.path(data_dir, "hardy")
  best_time(function() plink("plink2", input, "--hardy", if (midp) "midp",
                             "--threads", threads, "--out", out))
}
ours_time <- function(file) {
  best_time(function() hw_snps(file, cores = threads, progress = FALSE))
}
before_time <- function(file) {
  if (!nzchar(before_lib)) return(NA_real_)
  time_in_library(before_lib, sprintf("hw_snps(%s, cores = %d, progress = FALSE)",
                                      deparse(file), threads))
}

cat(sprintf("threads: %d (load average %s)\n\n", threads, readLines("/proc/loadavg")))
rows <- list()
for (case in list(list("1e5 x 1000 .bed", small, c("--bfile", small)),
                  list("1e5 x 1000 .vcf.gz", vcf, c("--vcf", vcf)))) {
  theirs <- plink_time(case[[3]])
  ours <- ours_time(case[[2]])
  before <- before_time(case[[2]])
  rows[[length(rows) + 1L]] <- data.frame(file = case[[1]], plink2_s = theirs,
                                          before_s = before, before_ratio = before / theirs,
                                          hw_snps_s = ours, ratio = ours / theirs)
}
print(do.call(rbind, rows), digits = 3, row.names = FALSE)

# Agreement with plink2 on every variant, to its printed digits.
out <- file.path(data_dir, "agree")
r <- hw_snps(small, cores = threads, progress = FALSE)
plink("plink2", "--bfile", small, "--hardy", "--out", out)
p <- utils::read.delim(paste0(out, ".hardy"))
plink("plink2", "--bfile", small, "--hardy", "midp", "--out", out)
m <- utils::read.delim(paste0(out, ".hardy"))
at <- match(p$ID, r$variant)
printed <- function(x) as.numeric(sprintf("%.6g", x))  # as plink2 prints them
cat(sprintf("\nvariants whose P differs from plink2's printed digits: %d of %d\n",
            sum(printed(r$p_Prob[at]) != p$P), nrow(p)))
cat(sprintf("variants whose mid-P differs from plink2's printed digits: %d of %d\n",
            sum(printed(r$p_midp[at]) != m$MIDP), nrow(m)))
odd <- which(printed(r$p_Prob[at]) != p$P | printed(r$p_midp[at]) != m$MIDP)
if (length(odd))
  print(data.frame(r[at[odd], c("variant", "AA", "AB", "BB")],
                   P = sprintf("%.10g", r$p_Prob[at[odd]]), plink2_P = p$P[odd],
                   midP = sprintf("%.10g", r$p_midp[at[odd]]), plink2_MIDP = m$MIDP[odd]),
        row.names = FALSE)

# Growth to 1e6 variants, and peak memory above R's own in a fresh process.
t_small <- ours_time(small)
t_large <- best_time(function() hw_snps(large, cores = threads, progress = FALSE), 2)
cat(sprintf("\n1e6 x 1000 .bed: %.2f s, %.1f x the 1e5 file (at most 12)\n",
            t_large, t_large / t_small))
peak_kb <- function(code) {
  script <- file.path(bench_work, "peak.R")
  writeLines(c(sprintf("library(Zygotab, lib.loc = %s)", deparse(file.path(bench_work, "lib"))),
               code,
               "s <- readLines('/proc/self/status')",
               "cat(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', s, value = TRUE)))"),
             script)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE))
}
base <- peak_kb("invisible(NULL)")
size_file <- file.path(bench_work, "size.txt")
peak <- peak_kb(c(sprintf("r <- hw_snps(%s, cores = %d, progress = FALSE)", deparse(large),
                          threads),
                  sprintf("writeLines(format(as.numeric(object.size(r))), %s)",
                          deparse(size_file))))
result_mb <- as.numeric(readLines(size_file)) / 2^20
above_mb <- (peak - base) / 1024
cat(sprintf("peak memory above R's own: %.0f MB; result %.0f MB; allowed 2 x result + 150 = %.0f MB\n",
            above_mb, result_mb, 2 * result_mb + 150))
