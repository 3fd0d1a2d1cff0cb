# Population-genetics workflows: every locus within every population of
# adegenet's nancycats (17 populations x 9 loci), and the 29 STR loci of
# HardyWeinberg's NistSTRs given as two allele columns per locus, read with
# layout = "pairs" and through a loop over the column pairs by hand.
# genepop's Hardy-Weinberg probability test runs on the same data, written
# as a genepop file, for comparison.
# Run: Rscript bench/popgen.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()

have <- function(pkg) requireNamespace(pkg, quietly = TRUE)

# genepop's probability test, run and read back by the tests' helper.
source(file.path(dirname(bench_dir), "tests", "testthat", "helper-genepop.R"))

# Seconds of genepop's probability test on data frame d (a column
# `population` and one column of genotypes per locus), by complete
# enumeration where a sample has four alleles or fewer or by its Markov
# chain everywhere, with its default chain.
genepop_seconds <- function(d, enumeration) {
  file <- tempfile(fileext = ".txt")
  Zygotab:::write_genepop(d, file)
  system.time(genepop_hw(file, enumeration = enumeration,
                         iterations = 5000))[["elapsed"]]
}

row <- function(label, seconds, base = NA)
  cat(sprintf("%-58s %8.3f s %s\n", label, seconds,
              if (is.na(base)) "" else sprintf("(%.2f x)", seconds / base)))

set.seed(1)
if (have("adegenet")) {
  env <- new.env()
  utils::data("nancycats", package = "adegenet", envir = env)
  cats <- env$nancycats
  cat("nancycats: 237 individuals, 17 populations x 9 loci\n")
  ours <- best_time(function() hw_test(cats))
  row("hw_test(nancycats)", ours)
  r <- hw_test(cats)
  cat(sprintf("  %d exact, %d Monte Carlo, %.3g tables enumerated in all\n",
              sum(r$method == "exact"), sum(r$method == "montecarlo"),
              sum(r$tables[r$method == "exact"])))
  row("hw_test(nancycats, max_tables = 1e6)",
      best_time(function() hw_test(cats, max_tables = 1e6)), ours)
  if (have("genepop")) {
    loci <- Zygotab:::genind_loci(cats, "/")
    d <- data.frame(population = loci$pop, loci$loci, check.names = FALSE)
    row("genepop test_HW, enumeration up to 4 alleles", genepop_seconds(d, TRUE), ours)
    row("genepop test_HW, Markov chain throughout", genepop_seconds(d, FALSE), ours)
  }
}

if (have("HardyWeinberg")) {
  env <- new.env()
  utils::data("NistSTRs", package = "HardyWeinberg", envir = env)
  strs <- env$NistSTRs
  cat("\nNistSTRs: 361 individuals, 29 STR loci in two allele columns each\n")
  loop <- best_time(function()
    for (j in seq(1, ncol(strs), by = 2)) hw_test(strs[, c(j, j + 1)]), 1)
  row("hw_test on each pair of columns, by hand (29 calls)", loop)
  row("hw_test(NistSTRs, layout = \"pairs\")",
      best_time(function() hw_test(strs, layout = "pairs"), 1), loop)
  if (have("genepop")) {
    loci <- Zygotab:::paired_loci(strs, "/")
    d <- data.frame(population = "all", loci, check.names = FALSE)
    row("genepop test_HW, enumeration up to 4 alleles", genepop_seconds(d, TRUE), loop)
  }
}
