# `zygotab genepop`, run as a process: its rows against those of
# hw_test(read_genepop(f)) on the same file, its refusal of damaged files
# with read_genepop()'s own message, and its exit statuses.

# A genepop file of three populations: loci of 2- and 3-digit alleles
# (one of up to five alleles, one of two), a haploid locus, an individual
# whose genotypes go on over a second line, missing genotypes, a population
# where one locus has a single allele and one where another has none typed.
genepop_fixture <- function(dir) {
  set.seed(28)
  code <- function(k, digits, n) {
    a <- sprintf(paste0("%0", digits, "d"), sample(k, n, TRUE))
    b <- sprintf(paste0("%0", digits, "d"), sample(k, n, TRUE))
    paste0(a, b)
  }
  people <- function(prefix, n, many, two, haploid) {
    paste0(prefix, seq_len(n), " , ", many, " ", two, " ", haploid)
  }
  north <- people("n", 14, code(5, 2, 14), code(2, 3, 14), sprintf("%02d", sample(3, 14, TRUE)))
  north[3] <- sub(" ([0-9]+)$", "\n   \\1", north[3])
  north[5] <- sub(" , [0-9]{4}", " , 0000", north[5])
  south <- people("s", 9, code(3, 2, 9), rep("001001", 9), sprintf("%02d", sample(3, 9, TRUE)))
  east <- people("e", 4, rep("0000", 4), code(2, 3, 4), rep("01", 4))
  f <- file.path(dir, "fixture.txt")
  writeLines(c("Fixture of the command", "Many, Two", "Haploid", "Pop", north, "POP", south,
               "pop", east), f)
  f
}

# The rows the command writes to standard output, as a data frame of
# numbers where they are numbers.
genepop_rows <- function(r) {
  utils::read.delim(text = r$out, check.names = FALSE, colClasses = "character",
                    na.strings = "NA", comment.char = "")
}

test_that("zygotab genepop gives the rows of hw_test(read_genepop(f)), the exact P to the last digit", {
  skip_without_command()
  dir <- scratch_dir()
  f <- genepop_fixture(dir)
  r <- expect_runs(c("genepop", f, "--out", "-"))
  expect_match(r$err, 'locus "Haploid" holds haploid genotypes', fixed = TRUE)
  ours <- genepop_rows(r)
  expect_identical(names(ours), c("locus", "pop", "n", "alleles", "het_obs", "het_exp",
                                  "p_Prob", "method", "note"))
  theirs <- as.data.frame(suppressMessages(hw_test(read_genepop(f))))
  expect_identical(ours$locus, theirs$locus)
  expect_identical(ours$pop, as.character(theirs$population))
  expect_identical(ours$method, theirs$method)
  expect_true(all(c("exact", "none") %in% ours$method))
  expect_identical(as.numeric(ours$n), theirs$individuals)
  expect_identical(as.numeric(ours$alleles), as.numeric(theirs$alleles))
  exact <- theirs$method == "exact"
  # Each number printed with 17 significant digits reads back as the double
  # that hw_test() gives.
  expect_equal(as.numeric(ours$p_Prob[exact]), theirs$p_Prob[exact], tolerance = 0)
  expect_equal(as.numeric(ours$het_obs), theirs$het_obs, tolerance = 0)
  expect_equal(as.numeric(ours$het_exp), theirs$het_exp, tolerance = 0)
  none <- theirs$method == "none"
  expect_identical(as.numeric(ours$p_Prob[none]), theirs$p_Prob[none])
  # --out PREFIX writes the same rows to PREFIX.loci.
  prefix <- file.path(dir, "rows")
  expect_runs(c("genepop", f, "--out", prefix, "--threads", "2", "--seed", "7"))
  expect_identical(readLines(paste0(prefix, ".loci")), r$out)
  # A file in gzip is read as R's readLines() reads it, inflated.
  packed <- gzfile(file.path(dir, "fixture.txt.gz"), "w")
  writeLines(readLines(f), packed)
  close(packed)
  expect_identical(expect_runs(c("genepop", file.path(dir, "fixture.txt.gz"), "--out", "-"))$out,
                   r$out)
  expect_identical(suppressMessages(read_genepop(file.path(dir, "fixture.txt.gz"))),
                   suppressMessages(read_genepop(f)))
})

test_that("zygotab genepop refuses a damaged file with read_genepop()'s message, naming the line", {
  skip_without_command()
  dir <- scratch_dir()
  cases <- list(
    c("t", "L1", "L2", "pop", "a, 0101"),
    c("t", "L1", "pop", "a, 0101", "b, 001002"),
    c("t", "L1", "pop", "", "a, 01x2"),
    c("t", "L1", "a, 0101"),
    c("t", "pop", "a, 0101"),
    c("t", "L1", "pop", "0101"),
    c("t", "L1", "pop", "pop", "a, 0101"),
    c("t", "L1", "L1", "pop", "a, 0101 0101"),
    c("t", "L1", "pop", "a, 01"))
  for (k in seq_along(cases)) {
    f <- file.path(dir, sprintf("damaged%d.txt", k))
    writeLines(cases[[k]], f)
    message <- tryCatch(suppressMessages(read_genepop(f)), error = conditionMessage)
    r <- zygotab(c("genepop", f, "--out", "-"))
    expect_identical(r$status, 2L, label = paste("case", k))
    expect_identical(r$err, paste0("zygotab: ", message), label = paste("case", k))
    expect_identical(r$out, character(), label = paste("case", k))
  }
  expect_match(zygotab(c("genepop", file.path(dir, "damaged3.txt")))$err,
               "damaged3.txt, line 5: genotype \"01x2\"", fixed = TRUE)
  r <- zygotab(c("genepop", file.path(dir, "absent.txt")))
  expect_identical(r$status, 2L)
  expect_match(r$err, "absent.txt")
})

test_that("zygotab genepop refuses bad arguments with status 1, and its help names the seed", {
  skip_without_command()
  dir <- scratch_dir()
  f <- genepop_fixture(dir)
  cases <- list(
    list(c("genepop"), "no input"),
    list(c("genepop", f, "--threads", "0"), "--threads takes a whole number"),
    list(c("genepop", f, "--seed", "-1"), "--seed takes a whole number"),
    list(c("genepop", f, "--seed"), "--seed takes a whole number"),
    list(c("genepop", f, "--bfile", "x"), "unknown flag \"--bfile\""),
    list(c("genepop", f, f), "give one genepop file"),
    list(c("genepop", f, "--out", ""), "--out needs a prefix"))
  for (case in cases) {
    r <- zygotab(case[[1]])
    expect_identical(r$status, 1L, label = paste(case[[1]], collapse = " "))
    expect_match(r$err, case[[2]], fixed = TRUE)
  }
  expect_match(paste(expect_runs("--help")$out, collapse = "\n"), "zygotab genepop FILE",
               fixed = TRUE)
  help <- paste(expect_runs(c("genepop", "--help"))$out, collapse = " ")
  expect_match(help, "Monte Carlo", fixed = TRUE)
  expect_match(help, "--seed", fixed = TRUE)
})

test_that("zygotab genepop's Monte Carlo rows draw from --seed, and agree with hw_test() within their error", {
  skip_without_command()
  dir <- scratch_dir()
  set.seed(3)
  n <- 300
  alleles <- function() sprintf("%02d", sample(12, n, TRUE))
  f <- file.path(dir, "many.txt")
  writeLines(c("Twelve alleles", "Big", "Pop", paste0("i", seq_len(n), ", ", alleles(), alleles())), f)
  theirs <- as.data.frame(hw_test(read_genepop(f)))
  expect_identical(theirs$method, "montecarlo")
  runs <- lapply(c("1", "1", "2"), function(seed)
    genepop_rows(expect_runs(c("genepop", f, "--out", "-", "--seed", seed, "--threads", "1"))))
  expect_identical(runs[[1]]$method, "montecarlo")
  expect_identical(runs[[1]], runs[[2]])
  expect_false(identical(runs[[1]]$p_Prob, runs[[3]]$p_Prob))
  # 1e5 tables each: a standard error of at most 0.0016 for both.
  for (r in runs) expect_lt(abs(as.numeric(r$p_Prob) - theirs$p_Prob), 0.01)
  expect_match(runs[[1]]$note, "Monte Carlo test of all genotypes (100000 tables)", fixed = TRUE)
})

test_that("SIGINT and SIGTERM stop zygotab genepop with status 130 and leave no file", {
  skip_without_command()
  skip_on_os("windows")
  skip_if(system2("env", c("--default-signal=INT", "true")) != 0,
          "env cannot reset a signal to its default here")
  dir <- scratch_dir()
  # 400 loci of twelve alleles in 300 individuals, a Monte Carlo test each:
  # over a minute.
  set.seed(4)
  loci <- 400
  n <- 300
  codes <- matrix(sprintf("%02d%02d", sample(12, n * loci, TRUE), sample(12, n * loci, TRUE)), n)
  f <- file.path(dir, "long.txt")
  writeLines(c("Long", paste0("L", seq_len(loci)), "Pop",
               paste0("i", seq_len(n), ", ", apply(codes, 1L, paste, collapse = " "))), f)
  for (signal in c("INT", "TERM")) {
    out <- file.path(dir, paste0("o", signal))
    script <- paste(sprintf("env --default-signal=INT %s genepop %s --threads 1 --out %s & pid=$!;",
                            shQuote(zygotab_path()), shQuote(f), shQuote(out)),
                    sprintf("while ! ls -a %s | grep -q incomplete; do sleep 0.01; done;",
                            shQuote(dir)),
                    sprintf("kill -%s $pid; wait $pid; echo status $?", signal))
    said <- suppressWarnings(system2("sh", c("-c", shQuote(script)), stdout = TRUE, stderr = TRUE))
    expect_true("status 130" %in% said, info = paste(signal, paste(said, collapse = "\n")))
    expect_false(file.exists(paste0(out, ".loci")))
    expect_length(list.files(dir, all.files = TRUE, pattern = "incomplete"), 0L)
  }
})
