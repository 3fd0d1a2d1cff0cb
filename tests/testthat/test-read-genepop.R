# read_genepop(): the variations of genepop's file format, each in a small
# file, and the errors for files it cannot read.

genepop_file <- function(lines, eol = "\n") {
  f <- tempfile(fileext = ".txt")
  writeBin(charToRaw(paste0(paste(lines, collapse = eol), eol)), f)
  f
}

test_that("loci one per line, 2- and 3-digit alleles, missing codes", {
  f <- genepop_file(c(
    "Two loci and a haploid one",
    "Adh", "Pgm-1", "mt",
    "Pop",
    "a1 ,  0102 003003 01",
    "a2 ,  0000 001003 02",
    "last of A , 0101 000000 01",
    "POP",
    "b1, 0200 0 01",
    "b2,0202",
    "    101002 02",
    "  pop",
    " , 0102 002002 00"))
  expect_message(d <- read_genepop(f), 'locus "mt" holds haploid genotypes')
  expect_identical(names(d), c("population", "Adh", "Pgm-1"))
  expect_identical(levels(d$population), c("last of A", "b2", "pop3"))
  expect_identical(as.integer(d$population), c(1L, 1L, 1L, 2L, 2L, 3L))
  expect_identical(d$Adh, c("01/02", NA, "01/01", NA, "02/02", "01/02"))
  expect_identical(d$`Pgm-1`, c("003/003", "001/003", NA, NA, "101/002", "002/002"))
  expect_identical(attr(d, "individuals"), c("a1", "a2", "last of A", "b1", "b2", ""))
  expect_identical(attr(d, "title"), "Two loci and a haploid one")
})

test_that("loci separated by commas, CR LF line ends, blank lines at the end", {
  f <- genepop_file(c("title", "L1, L2,L3", "pop", "x, 0101 0202 0102",
                      "y, 0102 0202 0101", "", ""), eol = "\r\n")
  d <- read_genepop(f)
  expect_identical(names(d), c("population", "L1", "L2", "L3"))
  expect_identical(d$L3, c("01/02", "01/01"))
  expect_identical(levels(d$population), "y")
  # Populations whose last individuals share a name stay apart.
  f <- genepop_file(c("t", "L", "Pop", "same, 0101", "Pop", "same, 0102"))
  expect_identical(levels(read_genepop(f)$population), c("same", "same_1"))
})

test_that("files that are not in genepop's format are refused with the line", {
  cases <- list(
    list(c("t", "L1", "L2", "pop", "a, 0101"),
         "line 5: individual \"a\" has 1 genotype but the file names 2 loci"),
    list(c("t", "L1", "pop", "a, 0101", "b, 001002"),
         "locus \"L1\" has genotypes \"0101\" and \"001002\" of different lengths"),
    list(c("t", "L1", "pop", "a, 01x2"), "line 4: genotype \"01x2\" at locus \"L1\""),
    list(c("t", "L1", "a, 0101"), "no line \"Pop\""),
    list(c("t", "pop", "a, 0101"), "\"Pop\" comes before any locus name"),
    list(c("t", "L1", "pop", "0101"), "line 4: \"0101\" has no comma"),
    list(c("t", "L1", "pop", "pop", "a, 0101"), "line 3: this \"Pop\" is followed by no individual"),
    list(c("t", "L1", "L1", "pop", "a, 0101 0101"), "locus \"L1\" is named twice"))
  for (case in cases)
    expect_error(read_genepop(genepop_file(case[[1]])), case[[2]], fixed = TRUE)
})

test_that("genepop's own example files read as genepop reads them", {
  skip_if_not_installed("genepop")
  f <- system.file("extdata", "sample.txt", package = "genepop")
  expect_message(d <- read_genepop(f), '"mtDNA"')
  expect_identical(levels(d$population),
                   c("Grange des Peres", "Tertre Roteboeuf", "Bonneau 05", "last pop"))
  expect_identical(names(d)[-1], c("ADH Locus 1", "ADH #2", "ADH three", "ADH-4", "ADH-5"))
  expect_identical(as.vector(table(d$population)), c(5L, 5L, 5L, 4L))
  # The last population's first locus: 0000, 0200, 0010, 0101.
  expect_identical(d[[2]][16:19], c(NA, NA, NA, "01/01"))
})

test_that("write_genepop and read_genepop keep populations and genotypes", {
  d <- data.frame(population = factor(c("north", "north", "south")),
                  L1 = c("a/b", NA, "b/b"), L2 = c("7/9", "9/9", "7/7"))
  f <- tempfile()
  Zygotab:::write_genepop(d, f)
  back <- read_genepop(f)
  expect_identical(levels(back$population), c("north", "south"))
  expect_identical(back$L1, c("001/002", NA, "002/002"))
  expect_identical(back$L2, c("001/002", "002/002", "001/001"))
})
