# hw_snps() of files whose samples have parents: the founders alone by
# default, as plink2 --hardy counts them; founders = FALSE counts everyone.

# A .bed of n samples and v variants at random whose .fam names a father or
# a mother for half of the samples: a sample of the file, a parent the file
# does not hold, or "-9" (a name too: "0" alone names no parent).
# list(prefix, fam (the .fam as read back), founder (whether each sample
# names neither parent)).
pedigree_bed <- function(dir, n = 120, v = 80) {
  set.seed(41)
  g <- matrix(sample(c(0:2, NA), n * v, TRUE, prob = c(0.45, 0.3, 0.2, 0.05)), n, v)
  prefix <- write_bed(file.path(dir, "ped"), g)
  fam <- utils::read.table(paste0(prefix, ".fam"), colClasses = "character")
  kids <- sample(n, n / 2)
  third <- split(kids, rep(1:3, length.out = length(kids)))
  fam$V3[third[[1L]]] <- sample(fam$V2[-kids], length(third[[1L]]), TRUE)
  fam$V4[third[[2L]]] <- paste0("absent", seq_along(third[[2L]]))
  fam$V3[third[[3L]]] <- "-9"
  fam$V4[third[[3L]][1:5]] <- fam$V2[-kids][1:5]
  utils::write.table(fam, paste0(prefix, ".fam"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE)
  list(prefix = prefix, fam = fam, founder = fam$V3 == "0" & fam$V4 == "0")
}

# A copy of the fileset `prefix` whose .fam names no parent: everyone, as
# hw_snps() counted them before it told founders apart.
without_parents <- function(prefix, dir) {
  copy <- file.path(dir, "orphans")
  file.copy(paste0(prefix, c(".bed", ".bim")), paste0(copy, c(".bed", ".bim")))
  fam <- utils::read.table(paste0(prefix, ".fam"), colClasses = "character")
  fam$V3 <- fam$V4 <- "0"
  utils::write.table(fam, paste0(copy, ".fam"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE)
  copy
}

left_out <- function(k, of) sprintf("%d of %d samples have a father or mother in", k, of)

test_that("the founders alone are counted by default, as by `samples` and as plink2 counts them", {
  dir <- scratch_dir()
  p <- pedigree_bed(dir)
  said <- capture_messages(r <- hw_snps(p$prefix, progress = FALSE))
  expect_length(said, 1L)
  expect_match(said, left_out(60L, 120L), fixed = TRUE)
  expect_match(said, "founders = FALSE counts them", fixed = TRUE)
  founders <- p$fam$V2[p$founder]
  expect_silent(alone <- hw_snps(p$prefix, samples = founders, progress = FALSE))
  expect_identical(as.data.frame(r), as.data.frame(alone))
  expect_true(all(r$n + r$missing == 60))
  # founders = FALSE counts everyone, silently, as before.
  expect_silent(everyone <- hw_snps(p$prefix, founders = FALSE, progress = FALSE))
  expect_identical(as.data.frame(everyone),
                   as.data.frame(hw_snps(without_parents(p$prefix, dir), progress = FALSE)))
  expect_true(all(everyone$n + everyone$missing == 120))
  skip_if(Sys.which("plink2") == "", "plink2 is not installed")
  out <- file.path(dir, "h")
  run_plink("plink2", c("--bfile", p$prefix, "--hardy", "--out", out), dir)
  ref <- utils::read.delim(paste0(out, ".hardy"), check.names = FALSE)
  at <- match(ref$ID, r$variant)
  expect_false(anyNA(at))
  same <- r$allele_A[at] == ref$A1
  expect_equal(r$AA[at], ifelse(same, ref$HOM_A1_CT, ref$TWO_AX_CT))
  expect_equal(r$AB[at], ref$HET_A1_CT)
  expect_equal(r$BB[at], ifelse(same, ref$TWO_AX_CT, ref$HOM_A1_CT))
  expect_equal(signif(r$p_Prob[at], 6), ref$P, tolerance = 1e-12)
})

test_that("a sample counts when it passes `samples`, `pop` and `founders` alike", {
  dir <- scratch_dir()
  p <- pedigree_bed(dir)
  ids <- p$fam$V2
  labels <- rep(c("north", "south", NA), length.out = length(ids))
  picked <- ids[-(1:30)]
  said <- capture_messages(r <- hw_snps(p$prefix, samples = picked, pop = labels,
                                        sex = rep(c(1, 2), 60), progress = FALSE))
  included <- ids %in% picked & !is.na(labels)
  expect_match(said, left_out(sum(included & !p$founder), sum(included)), fixed = TRUE)
  same <- hw_snps(p$prefix, samples = ids[ids %in% picked & p$founder], pop = labels,
                  sex = rep(c(1, 2), 60), founders = FALSE, progress = FALSE)
  expect_identical(as.data.frame(r), as.data.frame(same))
  # The groups of `pop` = "FID" too, each of its founders alone.
  fid <- suppressMessages(hw_snps(p$prefix, pop = "FID", progress = FALSE))
  expect_identical(as.data.frame(fid),
                   as.data.frame(hw_snps(p$prefix, pop = "FID", samples = ids[p$founder],
                                         founders = FALSE, progress = FALSE)))
  # A call that would leave no sample is refused, saying how to count them.
  expect_error(hw_snps(p$prefix, samples = ids[!p$founder], progress = FALSE),
               "every one of the 60 samples counted has a father or mother.*founders = FALSE")
  expect_error(hw_snps(p$prefix, founders = NA), "`founders` must be TRUE or FALSE")
})

test_that("the PAT and MAT columns of a .psam, where it has them, tell the founders", {
  dir <- scratch_dir()
  fixture <- test_path("fixtures", "layouts")
  lay <- file.path(dir, "lay")
  file.copy(paste0(fixture, c(".pgen", ".pvar")), paste0(lay, c(".pgen", ".pvar")))
  psam <- utils::read.delim(paste0(fixture, ".psam"), check.names = FALSE,
                            colClasses = "character")
  n <- nrow(psam)
  set.seed(5)
  pat <- ifelse(runif(n) < 0.3, sample(psam$IID, n, TRUE), "0")
  mat <- ifelse(runif(n) < 0.3, "absent", "0")
  # The columns in another order than plink2 writes them: found by name.
  writeLines(c("#FID\tIID\tMAT\tSEX\tPAT",
               paste(psam[["#FID"]], psam$IID, mat, psam$SEX, pat, sep = "\t")),
             paste0(lay, ".psam"))
  founder <- pat == "0" & mat == "0"
  said <- capture_messages(r <- hw_snps(lay, progress = FALSE))
  expect_match(said, left_out(sum(!founder), n), fixed = TRUE)
  expect_identical(as.data.frame(r),
                   as.data.frame(hw_snps(lay, samples = psam$IID[founder], progress = FALSE)))
  expect_identical(as.data.frame(hw_snps(lay, founders = FALSE, progress = FALSE)),
                   as.data.frame(hw_snps(fixture, progress = FALSE)))
  # A .psam without PAT and MAT names no parent: everyone is a founder.
  expect_silent(hw_snps(fixture, progress = FALSE))
})

test_that("data in memory has no pedigree: `founders` changes nothing there", {
  set.seed(3)
  d <- matrix(sample(0:2, 300, TRUE), 30, 10)
  expect_identical(hw_snps(d, founders = FALSE), hw_snps(d))
})

test_that("shards leave the non-founders out as one pass does, and say so once", {
  skip_if_not_installed("future")
  local_plan(future::sequential)
  dir <- scratch_dir()
  p <- pedigree_bed(dir)
  whole <- suppressMessages(hw_snps(p$prefix, progress = FALSE))
  said <- capture_messages(s <- hw_snps(p$prefix, shards = 3))
  expect_identical(s, whole)
  expect_identical(sum(grepl(left_out(60L, 120L), said, fixed = TRUE)), 1L)
  # A folder of parts made with founders = TRUE is no part of founders = FALSE.
  folder <- file.path(dir, "parts")
  dir.create(folder)
  suppressMessages(hw_snps(p$prefix, shards = 3, out = folder))
  expect_error(suppressMessages(hw_snps(p$prefix, shards = 3, out = folder, founders = FALSE)),
               "it was made with founders = TRUE where this call has FALSE")
})
