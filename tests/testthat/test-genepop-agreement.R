# Agreement with genepop: on the same files, every sample that genepop
# tests by complete enumeration (four alleles or fewer) has our P value of
# the probability test and both our Fis estimates at genepop's printed
# values (four decimals), and genepop's samples without information are
# ours of method "none", with P values of 1 where they have genotypes.

expect_genepop_agreement <- function(file, ours, label) {
  gp <- genepop_hw(file)
  ours <- genepop_rows(gp, ours, label)
  expect_identical(ours$method == "none", !gp$informative, label = label)
  expect_true(all(ours$p_Prob[ours$tables == 1] == 1), label = label)
  enumerated <- which(gp$enumerated)
  expect_true(all(ours$method[enumerated] == "exact"), label = label)
  # Printed to four decimals: within half a unit of the last place.
  near <- function(ours, printed, what)
    expect_lte(max(abs(ours - printed), 0), 5e-5 + 1e-9,
               label = paste(label, what, "off genepop's"))
  near(ours$p_Prob[enumerated], gp$p[enumerated], "P values")
  informative <- which(gp$informative)
  near(ours$Fis_WC[informative], gp$Fis_WC[informative], "Fis (W&C)")
  near(ours$Fis_RH[informative], gp$Fis_RH[informative], "Fis (R&H)")
  length(enumerated)
}

test_that("genepop's example files give genepop's P values and Fis", {
  skip_if_not_installed("genepop")
  for (name in c("sample.txt", "w2.txt", "Fmulti.txt", "PEL1600withCoord.txt")) {
    file <- system.file("extdata", name, package = "genepop")
    d <- suppressMessages(read_genepop(file))
    ours <- hw_test(d, pop = "population", trials = 2000, max_tables = 1e7)
    compared <- expect_genepop_agreement(file, ours, name)
    # In w2.txt every population has one individual: no information at all.
    if (name != "w2.txt") expect_gt(compared, 0)
  }
})

test_that("adegenet's nancycats and microbov give genepop's P values and Fis", {
  skip_if_not_installed("genepop")
  skip_if_not_installed("adegenet")
  for (name in c("nancycats", "microbov")) {
    env <- new.env()
    utils::data(list = name, package = "adegenet", envir = env)
    x <- env[[name]]
    ours <- hw_test(x, trials = 2000, max_tables = 1e7)
    loci <- Zygotab:::genind_loci(x, "/")
    file <- tempfile(fileext = ".txt")
    Zygotab:::write_genepop(data.frame(population = loci$pop, loci$loci,
                                       check.names = FALSE), file)
    expect_identical(expect_genepop_agreement(file, ours, name),
                     c(nancycats = 45L, microbov = 95L)[[name]])
  }
})
