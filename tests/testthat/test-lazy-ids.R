# The variant column of hw_snps() of a file: the names stay packed bytes
# until R reads them, and R code sees the character vector that a column
# of R strings made at once would be. The expected names come from the
# files' text as R's own readers read it.

# A .bed of 300 variants whose .bim names are long (so that their bytes
# fill several chunks), with "." (named CHROM:POS), a name written twice,
# names of one letter and a non-ASCII name; returns the prefix.
named_bed <- function(dir) {
  set.seed(11)
  g <- matrix(sample(c(0:2, NA), 40 * 300, replace = TRUE), 40, 300)
  prefix <- write_bed(file.path(dir, "named"), g)
  names <- sprintf("rs%d_%s", seq_len(300), strrep("x", (seq_len(300) * 7) %% 90))
  names[c(5, 77, 300)] <- "."
  names[c(9, 10)] <- "twice"
  names[c(1, 150)] <- c("a", "b")
  names[42] <- enc2native("r\u00e9sum\u00e9")
  bim <- utils::read.table(paste0(prefix, ".bim"), colClasses = "character")
  bim$V2 <- names
  utils::write.table(bim, paste0(prefix, ".bim"), quote = FALSE, sep = "\t",
                     row.names = FALSE, col.names = FALSE, fileEncoding = "")
  prefix
}

# The names hw_snps() gives a .bim's variants: the ID, or CHROM:POS where
# the ID is ".".
bim_names <- function(prefix) {
  bim <- utils::read.table(paste0(prefix, ".bim"), colClasses = "character",
                           comment.char = "", quote = "")
  ifelse(bim$V2 == ".", paste0(bim$V1, ":", bim$V4), bim$V2)
}

# Result r with its names replaced by the ordinary vector of the .bim's.
plain_names <- function(r, prefix) {
  r$variant <- bim_names(prefix)
  r
}

test_that("the names of .bed, .pgen and VCF variants are those of the files' text", {
  dir <- scratch_dir()
  prefix <- named_bed(dir)
  r <- hw_snps(paste0(prefix, ".bed"), progress = FALSE)
  expect_identical(as.character(r$variant), bim_names(prefix))
  expect_identical(r$variant, bim_names(prefix))

  pvar <- utils::read.delim(test_path("fixtures", "layouts.pvar"), colClasses = "character",
                            comment.char = "", check.names = FALSE)
  expect_identical(hw_snps(test_path("fixtures", "layouts.pgen"), progress = FALSE)$variant,
                   pvar$ID)
  vcf <- utils::read.delim(test_path("fixtures", "multi.vcf"), colClasses = "character",
                           comment.char = "", skip = sum(startsWith(
                             readLines(test_path("fixtures", "multi.vcf")), "##")),
                           check.names = FALSE)
  expect_identical(suppressWarnings(hw_snps(test_path("fixtures", "multi.vcf"),
                                            progress = FALSE))$variant,
                   ifelse(vcf$ID == ".", paste0(vcf[["#CHROM"]], ":", vcf$POS), vcf$ID))

  # With populations, every name stands once for each.
  pops <- rep(c("p", "q", "r"), length.out = 40)
  each <- rep(bim_names(prefix), each = 3)
  fresh <- function() hw_snps(paste0(prefix, ".bed"), pop = pops, progress = FALSE)$variant
  expect_identical(fresh(), each)
  expect_identical(fresh()[c(1:4, 900, 898)], each[c(1:4, 900, 898)])
  expect_identical(fresh()[-(5:895)][c(1, 8, 9)], each[-(5:895)][c(1, 8, 9)])
  expect_identical(sort(fresh()), sort(each))
  expect_identical(serialize(fresh(), NULL), serialize(each, NULL))
  x <- fresh()
  x[4] <- "x"
  expect_identical(x, replace(each, 4, "x"))
})

test_that("R's operations on the names give what they give on an ordinary vector", {
  dir <- scratch_dir()
  prefix <- named_bed(dir)
  plain <- bim_names(prefix)
  # A new result for every check: some operations unpack the vector.
  fresh <- function() hw_snps(paste0(prefix, ".bed"), progress = FALSE)$variant
  checks <- list(
    subset = function(x) x[c(300, 1, 42, 5, 5, 151)],
    subset_na = function(x) x[c(3, NA, 300)],
    subset_beyond = function(x) x[c(2, 301)],
    subset_double = function(x) x[c(2, 299) + 0.5],
    subset_empty = function(x) x[integer()],
    subset_of_subset = function(x) x[-1][c(1, 149, 299)],
    negative = function(x) x[-(2:299)],
    logical = function(x) x[nchar(x) > 60],
    equal = function(x) x == "twice",
    `in` = function(x) c("twice", "a", "zz", plain[200]) %in% x,
    match = function(x) match(rev(plain), x),
    match_table = function(x) match(x, rev(plain)),
    order = function(x) order(x),
    sort = function(x) sort(x),
    unique = function(x) unique(x),
    duplicated = function(x) duplicated(x),
    paste = function(x) paste(x, seq_along(x), sep = "/"),
    nchar = function(x) nchar(x, type = "bytes"),
    factor = function(x) levels(factor(x)),
    anyNA = function(x) anyNA(x),
    rev = function(x) rev(x),
    head = function(x) utils::head(x, 3),
    grepl = function(x) grepl("^rs1[0-9]_", x),
    serialize2 = function(x) serialize(x, NULL, version = 2),
    serialize3 = function(x) serialize(x, NULL, version = 3))
  for (name in names(checks))
    expect_identical(checks[[name]](fresh()), checks[[name]](plain), info = name)

  # Set: the copy changes, not the vector it was copied from.
  x <- fresh()
  y <- x
  y[2] <- "x"
  y[3] <- NA
  expect_identical(y, replace(plain, 2:3, c("x", NA)))
  expect_true(anyNA(y))
  expect_identical(x, plain)
  expect_false(anyNA(x))
})

test_that("a hw_snps() result of a file prints, subsets, binds, saves and travels as before", {
  dir <- scratch_dir()
  prefix <- named_bed(dir)
  r <- hw_snps(paste0(prefix, ".bed"), progress = FALSE)
  # The same result with the names as an ordinary character vector.
  plain <- plain_names(r, prefix)
  expect_identical(capture.output(print(r)), capture.output(print(plain)))
  expect_identical(utils::head(r, 4), utils::head(plain, 4))
  expect_identical(r[r$variant %in% c("twice", "a"), ], plain[plain$variant %in% c("twice", "a"), ])
  expect_identical(rbind(as.data.frame(r), as.data.frame(r)),
                   rbind(as.data.frame(plain), as.data.frame(plain)))
  r$variant[1] <- "first"
  plain$variant[1] <- "first"
  expect_identical(r, plain)

  r <- hw_snps(paste0(prefix, ".bed"), progress = FALSE)
  path <- file.path(dir, "r.rds")
  saveRDS(r, path)
  expect_identical(readRDS(path), r)
  # Written as the ordinary vector is: a reader needs no Zygotab.
  expect_identical(lapply(r, serialize, NULL), lapply(plain_names(r, prefix), serialize, NULL))

  cl <- parallel::makeCluster(1L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  back <- parallel::clusterCall(cl, function(x) list(x, x$variant[c(42, 5)]), r)[[1]]
  expect_identical(back[[1]], r)
  expect_identical(back[[2]], bim_names(prefix)[c(42, 5)])
})

test_that("a name holding a NUL byte is refused as R refuses it", {
  dir <- scratch_dir()
  prefix <- write_bed(file.path(dir, "nul"), matrix(c(0L, 1L, 2L, 1L), 2, 2))
  bim <- readBin(paste0(prefix, ".bim"), "raw", 1e4)
  at <- which(bim == charToRaw("v"))[2]
  writeBin(c(bim[seq_len(at)], as.raw(0), bim[-seq_len(at)]), paste0(prefix, ".bim"))
  expect_error(hw_snps(paste0(prefix, ".bed"), progress = FALSE), "embedded nul")
})

test_that("population rows carry their site's columns, as many times as there are populations", {
  dir <- scratch_dir()
  prefix <- named_bed(dir)
  vcf <- test_path("fixtures", "multi.vcf")
  samples <- length(strsplit(grep("^#CHROM", readLines(vcf), value = TRUE), "\t")[[1]]) - 9
  site_columns <- c("variant", "chrom", "pos", "allele_A", "allele_B")
  for (case in list(list(file = paste0(prefix, ".bed"), pops = rep(c("p", "q", "r"), length.out = 40)),
                    list(file = vcf, pops = rep(c("p", "q"), length.out = samples)))) {
    pooled <- suppressWarnings(hw_snps(case$file, progress = FALSE))
    by_pop <- suppressWarnings(hw_snps(case$file, pop = case$pops, progress = FALSE))
    k <- length(unique(case$pops))
    for (name in site_columns)
      expect_identical(by_pop[[name]], rep(pooled[[name]], each = k), info = paste(case$file, name))
    expect_identical(levels(by_pop$chrom), levels(pooled$chrom))
  }

  # R's operations on an allele column of population rows give what they
  # give on an ordinary vector.
  file <- paste0(prefix, ".bed")
  pops <- rep(c("p", "q", "r"), length.out = 40)
  fresh <- function() hw_snps(file, pop = pops, progress = FALSE)$allele_B
  plain <- rep(hw_snps(file, progress = FALSE)$allele_B, each = 3)
  checks <- list(
    subset = function(x) x[c(900, 1, 42, 5, 5, 151)],
    logical = function(x) x[x == x[2]],
    `in` = function(x) c(plain[7], "zz") %in% x,
    match = function(x) match(x, rev(unique(plain))),
    sort = function(x) sort(x),
    unique = function(x) unique(x),
    table = function(x) table(x),
    paste = function(x) paste(x, seq_along(x), sep = "/"),
    anyNA = function(x) anyNA(x),
    serialize = function(x) serialize(x, NULL, version = 3))
  for (name in names(checks))
    expect_identical(checks[[name]](fresh()), checks[[name]](plain), info = name)
  x <- fresh()
  y <- x
  y[2] <- NA
  expect_identical(y, replace(plain, 2, NA))
  expect_true(anyNA(y))
  expect_identical(x, plain)
  path <- file.path(dir, "alleles.rds")
  saveRDS(fresh(), path)
  expect_identical(readRDS(path), plain)
})

test_that("the character columns of the rows hw_filter() keeps give what a subset gives", {
  dir <- scratch_dir()
  prefix <- named_bed(dir)
  r <- hw_snps(paste0(prefix, ".bed"), progress = FALSE)
  pass <- !r$p_Prob < 0.2
  expect_gt(sum(!pass), 10L)
  plain <- as.data.frame(hw_snps(paste0(prefix, ".bed"), progress = FALSE))[pass, ]
  # A new filter for every check: some operations expand the columns.
  fresh <- function(column) hw_filter(r, 0.2)[[column]]
  for (column in c("allele_A", "allele_B", "note", "variant")) {
    checks <- list(
      identical = function(x) x,
      subset = function(x) x[c(length(x), 1, 3, 3)],
      logical = function(x) x[x == x[2]],
      match = function(x) match(x, rev(unique(x))),
      sort = function(x) sort(x),
      table = function(x) table(x),
      paste = function(x) paste(x, seq_along(x)),
      nchar = function(x) nchar(x),
      anyNA = function(x) anyNA(x),
      filtered_again = function(x) x[-(1:5)][c(1, 9)],
      serialize = function(x) serialize(x, NULL, version = 3))
    for (name in names(checks))
      expect_identical(checks[[name]](fresh(column)), checks[[name]](plain[[column]]),
                       info = paste(column, name))
    x <- fresh(column)
    y <- x
    y[2] <- NA
    expect_identical(y, replace(plain[[column]], 2, NA), info = column)
    expect_identical(x, plain[[column]], info = column)
  }
  # A filter of a filtered result, saved and read back.
  twice <- hw_filter(hw_filter(r, 0.2), 0.5)
  again <- plain[!plain$p_Prob < 0.5, ]
  path <- file.path(dir, "twice.rds")
  saveRDS(twice, path)
  expect_identical(as.data.frame(readRDS(path)), again)
  expect_identical(as.data.frame(twice), again)
})
