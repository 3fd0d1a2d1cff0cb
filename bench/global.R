# Global score tests on adegenet's nancycats (17 populations x 9 loci):
# hw_global on the genind object with 1e4 and 1e5 replicates beside
# genepop's global tests of heterozygote deficiency on the same data written
# as a genepop file (its default Markov chain).
# Run: Rscript bench/global.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()
suppressPackageStartupMessages(library(adegenet))
data(nancycats, package = "adegenet")
frame <- genind2df(nancycats, sep = "/")
loci <- frame[-1]
pop <- frame$pop

cat(sprintf("nancycats: %d individuals, %d populations, %d loci\n",
            nrow(loci), nlevels(pop), ncol(loci)))
for (trials in c(1e4, 1e5)) {
  set.seed(1)
  t <- best_time(function() hw_global(nancycats, trials = trials))
  cat(sprintf("hw_global(nancycats), %.0e replicates: %.3f s\n", trials, t))
}
if (requireNamespace("genepop", quietly = TRUE)) {
  dir <- file.path(bench_work, "genepop")
  dir.create(dir, showWarnings = FALSE)
  old <- setwd(dir)
  Zygotab:::write_genepop(data.frame(population = pop, loci, check.names = FALSE),
                          "nancycats.txt")
  t <- best_time(function() utils::capture.output(
    genepop::test_HW("nancycats.txt", which = "global deficit",
                     outputFile = "nancycats.DG", verbose = FALSE)), reps = 1)
  setwd(old)
  cat(sprintf("genepop global deficit (Markov chain, 20 x 5000 steps): %.3f s\n", t))
}
