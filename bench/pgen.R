# Benchmark of hw_snps() on a .pgen, side by side with plink2 --hardy on the
# same file and threads: a 1e5 x 1000 plink1.9 --dummy fileset converted by
# plink2 --make-pgen. Also times the reading of the counts alone and the
# .bed of the same data, and checks that the .pgen gives the .bed's results.
# Run: Rscript bench/pgen.R [threads]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
install_package()

if (!nzchar(Sys.which("plink1.9")) || !nzchar(Sys.which("plink2"))) {
  message("plink1.9 or plink2 is missing (Debian packages plink1.9, plink2): ",
          "no comparison is made")
  quit(status = 0)
}

args <- commandArgs(TRUE)
threads <- if (length(args)) as.integer(args[1]) else min(4L, parallel::detectCores())
data_dir <- file.path(bench_work, "pgen")
dir.create(data_dir, showWarnings = FALSE)
plink <- function(program, ...) {
  status <- system2(Sys.which(program), c(..., "--silent"), stdout = FALSE,
                    stderr = FALSE)
  if (status != 0) stop(program, " failed: ", paste(c(...), collapse = " "))
}
prefix <- file.path(data_dir, "d1e5")
if (!file.exists(paste0(prefix, ".pgen"))) {
  plink("plink1.9", "--dummy", 1000, 1e5, 0.05, "--make-bed", "--out", prefix)
  plink("plink2", "--bfile", prefix, "--make-pgen", "--out", prefix)
}
pgen <- paste0(prefix, ".pgen")
bed <- paste0(prefix, ".bed")

plink_s <- best_time(function()
  plink("plink2", "--pfile", prefix, "--hardy", "--threads", threads, "--out",
        file.path(data_dir, "hardy")), 5)
ours_s <- best_time(function() hw_snps(pgen, cores = threads, progress = FALSE), 5)
read_s <- best_time(function() Zygotab:::read_genotype_counts(pgen, cores = threads), 5)
bed_s <- best_time(function() hw_snps(bed, cores = threads, progress = FALSE), 5)

cat(sprintf("threads: %d, %s bytes of .pgen\n\n", threads,
            format(file.size(pgen), big.mark = ",")))
print(data.frame(work = c("plink2 --pfile --hardy", "hw_snps(.pgen)",
                          "  of which the counts read", "hw_snps(.bed), same data"),
                 seconds = c(plink_s, ours_s, read_s, bed_s),
                 vs_plink2 = c(plink_s, ours_s, read_s, bed_s) / plink_s),
      digits = 3, row.names = FALSE)

same <- identical(as.data.frame(hw_snps(pgen, cores = threads, progress = FALSE)),
                  as.data.frame(hw_snps(bed, cores = threads, progress = FALSE)))
cat(sprintf("\n.pgen results identical to the .bed's: %s\n", same))
