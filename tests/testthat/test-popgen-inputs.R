# Inputs as population geneticists keep them: what read_genepop() reads,
# tables of genotype counts under other column names, and data frames of
# numbers given where genotypes are expected.

test_that("what read_genepop reads is tested within its populations without pop =", {
  f <- tempfile(fileext = ".txt")
  on.exit(unlink(f))
  set.seed(2)
  code <- function(n) sprintf("%02d%02d", sample(1:3, n, TRUE), sample(1:2, n, TRUE))
  writeLines(c("two loci in two samples", "L1, L2",
               "Pop", paste0("n", 1:15, " , ", code(15), " ", code(15)),
               "Pop", paste0("s", 1:12, " , ", code(12), " ", code(12))), f)
  d <- read_genepop(f)
  r <- hw_test(d, method = "exact")
  expect_identical(levels(r$population), c("n15", "s12"))
  loci <- as.data.frame(d)[c("L1", "L2")]
  for (p in levels(d$population)) {
    alone <- hw_test(loci[d$population == p, ], method = "exact")
    expect_equal(r$p_Prob[r$population == p], alone$p_Prob)
  }
  expect_identical(hw_test(d, pop = "population", method = "exact"), r)
  # pop = FALSE tests every individual together; other labels replace the
  # file's populations.
  expect_identical(hw_test(d, pop = FALSE, method = "exact"), hw_test(loci, method = "exact"))
  halves <- rep(c("a", "b"), length.out = nrow(d))
  expect_identical(hw_test(d, pop = halves, method = "exact"),
                   hw_test(loci, pop = halves, method = "exact"))
  expect_s3_class(hw_global(d, trials = 200), "hw_global")
})

test_that("tables of genotype counts under other names are read by counts = or by their names", {
  counts <- data.frame(MM = c(112, 149, 30), Mm = c(278, 269, 2), mm = c(150, 91, 12),
                       Group = 1, row.names = c("rs1", "rs2", "rs3"))
  plain <- data.frame(AA = counts$MM, AB = counts$Mm, BB = counts$mm,
                      row.names = rownames(counts))
  want <- hw_snps(plain)
  expect_identical(hw_snps(counts), want)
  expect_identical(hw_snps(counts, counts = c("MM", "Mm", "mm")), want)
  expect_identical(hw_snps(as.matrix(counts), counts = c("MM", "Mm", "mm")), want)
  # The order is the one given: BB first makes mm the first homozygote.
  flipped <- hw_snps(counts, counts = c("mm", "Mm", "MM"))
  expect_identical(flipped$AA, plain$BB)
  mn <- data.frame(Total = c(604, 2081), MM = c(386, 1160), MN = c(184, 780),
                   NN = c(34, 141))
  expect_identical(hw_snps(mn)$p_Prob,
                   hw_snps(data.frame(AA = mn$MM, AB = mn$MN, BB = mn$NN))$p_Prob)
  # Names that pair up in more than one way are not guessed.
  two_ways <- data.frame(MM = 1:2, MN = 3:4, NN = 5:6, MO = 1:2, OO = 2:3)
  expect_error(hw_snps(two_ways), "cannot read a data frame with columns MM, MN")
  expect_identical(hw_snps(two_ways, counts = c("MM", "MN", "NN"))$n, c(9, 12))
  bad <- list(list(c("MM", "Mm"), "must be three different column names"),
              list(c("MM", "Mm", "MM"), "must be three different column names"),
              list(c("MM", "Mx", "mm"), "names \"Mx\", which is no column"),
              list(NA, "must be three different column names"))
  for (b in bad) expect_error(hw_snps(counts, counts = b[[1]]), b[[2]])
  expect_error(hw_snps(cbind(counts, AA = 1), counts = c("MM", "Mm", "mm")),
               "has columns AA beside the counts")

  skip_if_not_installed("HardyWeinberg")
  data("Alzheimer", package = "HardyWeinberg", envir = environment())
  data("Mourant", package = "HardyWeinberg", envir = environment())
  # HWExactStats gives the exact P of the probability of the table.
  ref <- HardyWeinberg::HWExactStats(as.matrix(Alzheimer[1:3]))
  expect_equal(hw_snps(Alzheimer)$p_Prob, ref, tolerance = 1e-9)
  ref <- HardyWeinberg::HWExactStats(as.matrix(Mourant[c("MM", "MN", "NN")]))
  expect_equal(hw_snps(Mourant, counts = c("MM", "MN", "NN"))$p_Prob, ref,
               tolerance = 1e-9)
})

test_that("a data frame of numbers given as loci says what it holds and what to pass", {
  triallelic <- data.frame(id = c("rs1", "rs2"), pos = c(1048677, 5092372),
                           mAA = c(12, 38), mAB = c(19, 14), mBB = c(7, 2),
                           fAA = c(8, 32), fAB = c(12, 15), fBB = c(8, 0))
  alzheimer <- data.frame(MM = c(112, 149), Mm = c(278, 269), mm = c(150, 91))
  cases <- list(
    list(triallelic,
         "numbers in 7 of its 8 columns \\(\"pos\", \"mAA\".*counts = c\\(\\.\\.\\.\\)"),
    list(alzheimer,
         "reads columns \"MM\", \"Mm\", \"mm\" as the counts of AA, AB and BB"),
    list(data.frame(AA = 1:3, AB = 1:3, BB = 1:3),
         "use hw_snps\\(x\\), which reads columns \"AA\""))
  for (case in cases) {
    err <- tryCatch(hw_test(case[[1]]), error = conditionMessage)
    expect_match(err, case[[2]])
    expect_match(err, "square matrix with the allele names as dimnames")
    expect_false(grepl("pop =|sep =", err))
  }
  if (requireNamespace("HardyWeinberg", quietly = TRUE)) {
    data("JPTtriallelicsChr7", package = "HardyWeinberg", envir = environment())
    err <- tryCatch(hw_test(JPTtriallelicsChr7), error = conditionMessage)
    expect_match(err, "numbers in 13 of its 14 columns")
    expect_false(grepl("pop =|sep =", err))
  }
  # A frame of loci with a label column keeps its own message, as do loci
  # joined by another separator beside a column of numbers.
  expect_error(hw_test(data.frame(site = c("a", "b"), L1 = c("A/A", "A/B"),
                                  L2 = c("A/B", "B/B"))), "through `pop =`")
  expect_error(hw_test(data.frame(id = 1:2, L1 = c("A-A", "A-B"), L2 = c("A-B", "B-B"))),
               "`sep =`")
})
