# Benchmark of hw_snps() on a BCF, side by side with plink2 on the same file
# and threads, and with hw_snps() on the .vcf.gz of the same calls: 1e6
# variants x 1000 samples by default (Rscript bench/bcf.R [variants]). Also
# times the reader alone and checks that the BCF and the .vcf.gz give the
# same result and plink2's P values to its printed digits. The files are
# made under ZYGOTAB_BENCH_DIR when set (d<variants>.bcf and .vcf.gz there
# are used as they are); ZYGOTAB_BENCH_BEFORE=<another checkout> times that
# one's hw_snps() too, in the same run (column before_s).
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
install_package()
before_lib <- install_before()

need_plink()

variants <- as.numeric(c(commandArgs(TRUE), "1e6")[1L])
threads <- min(4L, parallel::detectCores())
data_dir <- Sys.getenv("ZYGOTAB_BENCH_DIR", file.path(bench_work, "bcf"))
dir.create(data_dir, showWarnings = FALSE)
plink <- function(program, ...) {
  status <- system2(Sys.which(program), c(..., "--silent"), stdout = FALSE,
                    stderr = FALSE)
  if (status != 0) stop(program, " failed: ", paste(c(...), collapse = " "))
}
prefix <- file.path(data_dir, sprintf("d%g", variants))
bcf <- paste0(prefix, ".bcf")
vcf <- paste0(prefix, ".vcf.gz")
if (!file.exists(bcf)) {
  plink("plink1.9", "--dummy", 1000, variants, 0.05, "--make-bed", "--out", prefix)
  plink("plink2", "--bfile", prefix, "--export", "bcf", "--threads", threads, "--out", prefix)
  plink("plink2", "--bfile", prefix, "--export", "vcf", "bgz", "--threads", threads,
        "--out", prefix)
}

plink_time <- function(input) {
  out <- file.path(data_dir, "hardy")
  best_time(function() plink("plink2", input, "--hardy", "--threads", threads, "--out", out))
}
ours_time <- function(file) {
  best_time(function() hw_snps(file, cores = threads, progress = FALSE))
}
before_time <- function(file) {
  if (!nzchar(before_lib)) return(NA_real_)
  time_in_library(before_lib, sprintf("hw_snps(%s, cores = %d, progress = FALSE)",
                                      deparse(file), threads))
}
# The reader alone: every variant of the file counted, nothing tested.
read_time <- function(file) {
  best_time(function() Zygotab:::read_genotype_counts(file, cores = threads))
}

load <- as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
cat(sprintf("%g variants x 1000 samples, threads: %d (load %.1f); BCF %.0f MB, .vcf.gz %.0f MB\n\n",
            variants, threads, load, file.size(bcf) / 2^20, file.size(vcf) / 2^20))
rows <- list()
for (case in list(list(".bcf", bcf, c("--bcf", bcf)), list(".vcf.gz", vcf, c("--vcf", vcf)))) {
  theirs <- plink_time(case[[3]])
  ours <- ours_time(case[[2]])
  before <- before_time(case[[2]])
  rows[[length(rows) + 1L]] <- data.frame(file = case[[1]], plink2_s = theirs,
                                          before_s = before, before_ratio = before / theirs,
                                          hw_snps_s = ours, ratio = ours / theirs,
                                          reader_s = read_time(case[[2]]))
}
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
cat(sprintf("load average at the end: %s\n", readLines("/proc/loadavg")))
cat(sprintf("\nhw_snps .bcf / hw_snps .vcf.gz: %.2f\n", rows[[1]]$hw_snps_s / rows[[2]]$hw_snps_s))

# The same results from both files, and plink2's P values.
r <- hw_snps(bcf, cores = threads, progress = FALSE)
cat(sprintf("BCF and .vcf.gz results identical: %s\n",
            identical(r, hw_snps(vcf, cores = threads, progress = FALSE))))
out <- file.path(data_dir, "agree")
plink("plink2", "--bcf", bcf, "--hardy", "--threads", threads, "--out", out)
p <- utils::read.delim(paste0(out, ".hardy"))
at <- match(p$ID, r$variant)
cat(sprintf("variants whose P differs from plink2's printed digits: %d of %d\n",
            sum(as.numeric(sprintf("%.6g", r$p_Prob[at])) != p$P), nrow(p)))
