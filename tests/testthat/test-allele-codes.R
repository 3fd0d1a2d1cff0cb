# Codes that look like missing data: "0", "00" and "000" stay alleles, with
# a message that names `missing =`; and genotypes of two one-character
# alleles written together ("GT"), read with sep = "".

test_that("alleles coded 0 are read as alleles, with a message naming missing =", {
  g <- c("0/0", "0/170", "170/170", "170/174", "174/174", "170/174", "0/174")
  expect_message(r <- hw_test(g), 'allele "0" occurs and is read as an allele', fixed = TRUE)
  expect_identical(sort(names(r$allele_counts)), c("0", "170", "174"))
  expect_message(hw_test(g), 'missing = c(".", "-9", "?", "NA", "", "0")', fixed = TRUE)
  expect_no_message(dropped <- hw_test(g, missing = c(".", "0")))
  expect_identical(dropped$missing, 3L)
  d <- data.frame(L1 = g, L2 = sub("^0/", "00/", g), stringsAsFactors = FALSE)
  expect_message(hw_test(d, method = "exact"),
                 'alleles "0", "00" occur (locus "L1", locus "L2")', fixed = TRUE)
  expect_message(hw_global(data.frame(d, L3 = rev(g)), trials = 10), "missing =")
  expect_no_message(hw_test(c("A/A", "A/B", "B/B", "10/0A")))
})

test_that("pegas's jaguar: 0 read as an allele by default, as missing when asked", {
  skip_if_not_installed("pegas")
  data(jaguar, package = "pegas", envir = environment())
  set.seed(1)
  expect_message(r <- hw_test(jaguar, max_tables = 1e5, trials = 1000),
                 "read as an allele; where it codes missing data, pass missing =")
  set.seed(1)
  expect_no_message(m <- hw_test(jaguar, max_tables = 1e5, trials = 1000,
                                 missing = c(".", "-9", "?", "NA", "", "0")))
  expect_gt(sum(m$missing), sum(r$missing))
})

test_that("sep = \"\" reads two one-character alleles written together", {
  g <- c("GG", "GT", "TT", "GT", "GG", "G.", "TG", NA, "GG", "TT", "GT")
  joined <- sub("^(.)(.)$", "\\1/\\2", g)
  r <- hw_test(g, sep = "", method = "exact")
  ref <- hw_test(joined, method = "exact")
  expect_identical(r$p_values, ref$p_values)
  expect_identical(r$genotypes, ref$genotypes)
  expect_identical(r$missing, 2L)
  d <- data.frame(a = g, b = rev(g), stringsAsFactors = FALSE)
  expect_identical(hw_test(d, sep = "", method = "exact")$p_Prob,
                   hw_test(data.frame(a = joined, b = rev(joined)), method = "exact")$p_Prob)
  expect_error(hw_test(c("GG", "G/T"), sep = ""),
               'genotype 2 ("G/T") does not split into two one-character alleles',
               fixed = TRUE)
  expect_error(hw_test(c("GG", "GTT", "TT"), sep = ""), "one-character alleles")
  expect_error(hw_test("G/T", sep = c("", "/")), '"" alone')
  pairs <- data.frame(L.1 = c("10", "12"), L.2 = c("12", "12"))
  expect_error(hw_test(pairs, layout = "pairs", sep = ""), 'allele "10" is not one character')
})

test_that("HardyWeinberg's Markers read with sep = \"\" give its exact P values", {
  skip_if_not_installed("HardyWeinberg")
  data(Markers, package = "HardyWeinberg", envir = environment())
  for (snp in c("SNP1", "SNP2", "SNP3")) {
    g <- as.character(Markers[[snp]])
    r <- hw_test(g, sep = "", method = "exact")
    a <- names(r$allele_counts)
    tab <- r$genotypes
    counts <- c(AA = tab[1, 1], AB = tab[2, 1], BB = tab[2, 2])
    theirs <- HardyWeinberg::HWExact(counts, verbose = FALSE)$pval
    expect_equal(r$p_values[["Prob"]], theirs, tolerance = 1e-10, label = snp)
  }
})
