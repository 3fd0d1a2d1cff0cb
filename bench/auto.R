# hw_test with its defaults (method = "auto", chosen by predicted time) on
# adegenet's microbov and nancycats, beside genepop's test_HW (its default
# probability test: enumeration up to four alleles, Markov chain beyond) on
# the same data written as genepop files, in one run; and how many samples
# the auto method gave to each test.
# Run: Rscript bench/auto.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()
suppressPackageStartupMessages(library(adegenet))
data(microbov, package = "adegenet")
data(nancycats, package = "adegenet")

cat(sprintf("auto budget %s s per sample\n", format(Zygotab:::auto_budget())))
cat(sprintf("%-10s %10s %8s %8s %12s\n", "data", "hw_test s", "exact", "MC",
            "test_HW s"))
for (name in c("microbov", "nancycats")) {
  x <- get(name)
  set.seed(1)
  t0 <- proc.time()[["elapsed"]]
  r <- hw_test(x)
  t_ours <- proc.time()[["elapsed"]] - t0
  t_genepop <- NA
  if (requireNamespace("genepop", quietly = TRUE)) {
    frame <- genind2df(x, sep = "/")
    dir <- file.path(bench_work, paste0("auto-", name))
    dir.create(dir, showWarnings = FALSE)
    old <- setwd(dir)
    Zygotab:::write_genepop(data.frame(population = frame$pop, frame[-1],
                                       check.names = FALSE), "data.txt")
    t0 <- proc.time()[["elapsed"]]
    utils::capture.output(genepop::test_HW("data.txt", outputFile = "data.P",
                                           verbose = FALSE))
    t_genepop <- proc.time()[["elapsed"]] - t0
    setwd(old)
  }
  cat(sprintf("%-10s %10.2f %8d %8d %12.2f\n", name, t_ours, sum(r$method == "exact"),
              sum(r$method == "montecarlo"), t_genepop))
}
