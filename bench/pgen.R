# Benchmark of hw_snps() on a .pgen, side by side with plink2 --hardy on the
# same file and threads: a 1e5 x 1000 plink1.9 --dummy fileset converted by
# plink2 --make-pgen. Also times the reading of the counts alone and the
# .bed of the same data, and checks that the .pgen gives the .bed's results.
# Run: Rscript bench/pgen.R [threads]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
install_package()

need_plink()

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

# A second 1e5 x 1000 file whose variants come in runs of near copies, with
# rare, mostly missing and mostly homozygous ones between them: plink2
# stores most of them as differences from the record before or as lists of
# samples, the layouts that the dummy file (random calls) never takes.
runs <- file.path(data_dir, "runs1e5")
if (!file.exists(paste0(runs, ".pgen"))) {
  set.seed(1)
  n <- 1000
  con <- file(paste0(runs, ".bed"), "wb")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
  for (chunk in 1:10) {
    base <- sample(0:2, n, TRUE, prob = c(0.5, 0.3, 0.2))
    g <- vapply(1:1e4, function(v) {
      x <- switch(v %% 5 + 1, base, replace(base, sample(n, 5), sample(0:2, 5, TRUE)),
                  replace(integer(n), sample(n, 3), 1L),
                  replace(rep(NA_integer_, n), sample(n, 4), 0:3 %% 3),
                  replace(2L - base, sample(n, 2), 1L))
      as.integer(x)
    }, integer(n))
    code <- ifelse(is.na(g), 1L, c(3L, 2L, 0L)[g + 1L])
    packed <- code[seq(1, n, 4), ] + 4L * code[seq(2, n, 4), ] + 16L * code[seq(3, n, 4), ] +
      64L * code[seq(4, n, 4), ]
    writeBin(as.raw(packed), con)
  }
  close(con)
  writeLines(sprintf("1\tr%d\t0\t%d\tC\tA", 1:1e5, 1:1e5), paste0(runs, ".bim"))
  writeLines(sprintf("f%d i%d 0 0 0 -9", 1:n, 1:n), paste0(runs, ".fam"))
  plink("plink2", "--bfile", runs, "--make-pgen", "--out", runs)
}

cat(sprintf("threads: %d\n", threads))
for (case in list(list("1e5 x 1000 plink1.9 --dummy", prefix),
                  list("1e5 x 1000 runs of near copies", runs))) {
  p <- case[[2]]
  pgen <- paste0(p, ".pgen")
  bed <- paste0(p, ".bed")
  plink_s <- best_time(function()
    plink("plink2", "--pfile", p, "--hardy", "--threads", threads, "--out",
          file.path(data_dir, "hardy")), 5)
  ours_s <- best_time(function() hw_snps(pgen, cores = threads, progress = FALSE), 5)
  read_s <- best_time(function() Zygotab:::read_genotype_counts(pgen, cores = threads), 5)
  bed_s <- best_time(function() hw_snps(bed, cores = threads, progress = FALSE), 5)
  cat(sprintf("\n%s: %s bytes of .pgen (%s of .bed)\n", case[[1]],
              format(file.size(pgen), big.mark = ",", scientific = FALSE),
              format(file.size(bed), big.mark = ",", scientific = FALSE)))
  print(data.frame(work = c("plink2 --pfile --hardy", "hw_snps(.pgen)",
                            "  of which the counts read", "hw_snps(.bed), same data"),
                   seconds = c(plink_s, ours_s, read_s, bed_s),
                   vs_plink2 = c(plink_s, ours_s, read_s, bed_s) / plink_s),
        digits = 3, row.names = FALSE)
  same <- identical(as.data.frame(hw_snps(pgen, cores = threads, progress = FALSE)),
                    as.data.frame(hw_snps(bed, cores = threads, progress = FALSE)))
  cat(sprintf(".pgen results identical to the .bed's: %s\n", same))
}
