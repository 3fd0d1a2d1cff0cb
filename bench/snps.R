# hw_snps() on panels of biallelic variants, side by side with its peers in
# one run: 100,000 variants x 1000 individuals from genotype counts against
# plink2 --hardy on the same variants (made by plink1.9 --dummy); a dosage
# matrix against one colSums() pass over it; the growth of the cost from
# n = 5,000 to n = 500,000 at the same allele frequencies; and the agreement
# of the P values with plink2 and HardyWeinberg.
# Run: Rscript bench/snps.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()
threads <- min(8L, parallel::detectCores())

# plink1.9 and plink2, installed from Debian where missing and possible.
have <- function(tool) nzchar(Sys.which(tool))
missing_tools <- Filter(Negate(have), c("plink1.9", "plink2"))
if (length(missing_tools)) {
  cat("installing", missing_tools, "with apt-get\n")
  system2("apt-get", c("install", "-y", "-qq", missing_tools), stdout = FALSE,
          stderr = FALSE)
}
plink <- have("plink1.9") && have("plink2")
if (!plink) cat("plink1.9 or plink2 is not available: the comparison is skipped\n")

# Seconds of the best of `reps` runs of a command.
command_time <- function(cmd, args, reps = 3) {
  best_time(function() system2(cmd, args, stdout = FALSE, stderr = FALSE), reps)
}

cat("\n== 100,000 variants x 1000 individuals, genotype counts\n")
dir <- file.path(bench_work, "plink")
dir.create(dir, showWarnings = FALSE)
prefix <- file.path(dir, "dummy")
if (plink) {
  system2("plink1.9", c("--dummy", 1000, 100000, "--make-bed", "--out", prefix,
                        "--silent"), stdout = FALSE, stderr = FALSE)
  system2("plink2", c("--bfile", prefix, "--geno-counts", "--out", prefix,
                      "--silent"), stdout = FALSE, stderr = FALSE)
  g <- utils::read.table(paste0(prefix, ".gcount"), comment.char = "",
                         header = TRUE)
  counts <- cbind(AA = g$HOM_REF_CT, AB = g$HET_REF_ALT_CTS,
                  BB = g$TWO_ALT_GENO_CTS)
  rownames(counts) <- g$ID
} else {
  # The same shape without plink: allele frequency 0.5, as plink's dummy data.
  counts <- t(replicate(100000, tabulate(stats::rbinom(1000, 2, 0.5) + 1, 3)))
  colnames(counts) <- c("AA", "AB", "BB")
}
t1 <- best_time(function() hw_snps(counts))
tn <- best_time(function() hw_snps(counts, cores = threads))
cat(sprintf("hw_snps, 1 thread:            %7.3f s\n", t1))
cat(sprintf("hw_snps, %d threads:           %7.3f s\n", threads, tn))
if (plink) {
  hardy <- c("--bfile", prefix, "--hardy", "--out", prefix, "--silent")
  p2 <- command_time("plink2", hardy)
  p2_1 <- command_time("plink2", c(hardy, "--threads", 1))
  cat(sprintf("plink2 --hardy (own threads): %7.3f s   hw_snps 1 thread / plink2 %5.2f, %d threads / plink2 %5.2f\n",
              p2, t1 / p2, threads, tn / p2))
  cat(sprintf("plink2 --hardy --threads 1:   %7.3f s   hw_snps 1 thread / plink2 %5.2f\n",
              p2_1, t1 / p2_1))
}
if (requireNamespace("HardyWeinberg", quietly = TRUE)) {
  th <- best_time(function() HardyWeinberg::HWExactStats(counts), reps = 1)
  cat(sprintf("HardyWeinberg::HWExactStats:  %7.3f s   hw_snps 1 thread / HWExactStats %5.2f\n",
              th, t1 / th))
}

cat("\n== 1000 individuals x 20,000 variants, dosage matrix\n")
set.seed(1)
freq <- stats::runif(20000, 0.02, 0.5)
dosage <- matrix(stats::rbinom(1000 * 20000, 2, rep(freq, each = 1000)), 1000)
storage.mode(dosage) <- "double"
dosage[sample(length(dosage), 20000)] <- NA
invisible(gc())
tc <- best_time(function() colSums(dosage, na.rm = TRUE), reps = 7)
td <- best_time(function() hw_snps(dosage), reps = 7)
tdn <- best_time(function() hw_snps(dosage, cores = threads), reps = 7)
cat(sprintf("colSums %.3f s; hw_snps, 1 thread: %.3f s, ratio %.2f; %d threads: %.3f s, ratio %.2f\n",
            tc, td, td / tc, threads, tdn, tdn / tc))

cat("\n== growth with the sample size, same allele frequencies\n")
freq <- stats::runif(2000, 0.05, 0.5)
panel <- function(n) {
  g <- t(vapply(freq, function(q) as.vector(stats::rmultinom(1, n,
    c((1 - q)^2, 2 * q * (1 - q), q^2))), numeric(3)))
  colnames(g) <- c("AA", "AB", "BB")
  g
}
small <- panel(5000)
large <- panel(500000)
ts <- best_time(function() hw_snps(small), reps = 7)
tl <- best_time(function() hw_snps(large), reps = 7)
cat(sprintf("n = 5,000: %.4f s, n = 500,000: %.4f s, ratio %.1f (sqrt of 100: 10)\n",
            ts, tl, tl / ts))

cat("\n== agreement\n")
if (plink) {
  r <- hw_snps(counts)
  agree <- function(ours, printed) {
    # Half a unit of the last printed digit, relative to the value.
    digits <- nchar(gsub("^0\\.0*|\\.|e.*$", "", printed))
    value <- as.numeric(printed)
    max(abs(ours - value) / (0.5 * 10^(floor(log10(value)) - digits + 1)))
  }
  for (midp in c(FALSE, TRUE)) {
    out <- paste0(prefix, if (midp) "-midp" else "")
    system2("plink2", c("--bfile", prefix, "--hardy", if (midp) "midp",
                        "--out", out, "--silent"), stdout = FALSE, stderr = FALSE)
    h <- utils::read.table(paste0(out, ".hardy"), comment.char = "",
                           header = TRUE, colClasses = "character")
    column <- if (midp) "MIDP" else "P"
    ours <- if (midp) r$p_midp else r$p_Prob
    cat(sprintf("plink2 %-4s: largest difference %.3f half-units of its last printed digit\n",
                column, agree(ours, h[[column]])))
  }
  if (requireNamespace("HardyWeinberg", quietly = TRUE)) {
    hw <- HardyWeinberg::HWExactStats(counts)
    cat(sprintf("HardyWeinberg HWExactStats: largest relative difference %.2e\n",
                max(abs(r$p_Prob - hw) / hw)))
  }
}
