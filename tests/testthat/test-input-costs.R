# Small inputs that once cost far more than their size: calls naming high
# allele numbers, many chromosome names, large sample lists; and the forms
# of `region` and `samples` that the readers take.

test_that("calls of high allele numbers are tested over the alleles called, and numbers past the limit are refused", {
  # Calls naming alleles 0, 1 and 1200 are the sample of three alleles that
  # the same calls numbered 0, 1, 2 make.
  high <- rbind(s1 = c("0/1", "0/0", "1/1", "0/1200", "1200/1200", "1/1200", "0/0", "0/1"),
                s2 = c("1/1", "5/5", "1/5", "1/5", "5/5", "1/1", "./.", "1/5"))
  low <- rbind(s1 = c("0/1", "0/0", "1/1", "0/2", "2/2", "1/2", "0/0", "0/1"),
               s2 = c("0/0", "1/1", "0/1", "0/1", "1/1", "0/0", "./.", "0/1"))
  expect_equal(hw_snps(high), hw_snps(low))
  expect_equal(hw_snps(high)$p_Prob[1L],
               hw_test(data.frame(l = c("a/b", "a/a", "b/b", "a/c", "c/c", "b/c", "a/a",
                                        "a/b")))$p_Prob)
  most <- Zygotab:::library_limits()$maxAlleles
  for (call in c("0/99999999", paste0("0/", most), "30000/30000"))
    expect_error(hw_snps(rbind(v = c("0/1", "1/1", call))),
                 paste0("genotype call \"", call, "\" \\(variant \"v\", sample 3\\) names allele ",
                        "[0-9]+; a site is tested with at most ", most, " alleles"))
})

# Rows of a result as a plain data frame, row names dropped.
plain_rows <- function(r, i = seq_len(nrow(r))) {
  d <- as.data.frame(r)[i, , drop = FALSE]
  rownames(d) <- NULL
  d$chrom <- as.character(d$chrom)
  d
}

test_that("a region's positions are read with commas between thousands or an exponent, and other forms are refused", {
  dir <- scratch_dir()
  set.seed(3)
  g <- matrix(sample(c(0:2, NA), 40 * 30, TRUE), 40)
  prefix <- write_bed(file.path(dir, "r"), g)
  bim <- utils::read.delim(paste0(prefix, ".bim"), header = FALSE)
  bim$V4 <- seq(500, by = 100, length.out = 30)
  utils::write.table(bim, paste0(prefix, ".bim"), sep = "\t", quote = FALSE,
                     row.names = FALSE, col.names = FALSE)
  whole <- hw_snps(prefix, progress = FALSE)
  inside <- which(bim$V4 >= 1000 & bim$V4 <= 2000)
  for (region in c("1:1000-2000", "1:1,000-2,000", "1:1e3-2e3", "1:1E3-2.0e+3", "1:1.0e3-2,000"))
    expect_identical(plain_rows(hw_snps(prefix, region = region, progress = FALSE)),
                     plain_rows(whole, inside), label = region)
  expect_identical(plain_rows(hw_snps(prefix, region = "1:1,000,000-2e6", progress = FALSE)),
                   plain_rows(whole, integer()))
  for (region in c("1:1,00-2000", "1:10,0000-2e6", "1:1.5-2000", "1:1.2345e3-2e3", "1:1e3.5-2e3",
                   "1:-5-10", "1:10-", "1: 10-20", "1:0x10-20", "1:1e3-Inf", "1:NaN-2", "1:10"))
    expect_error(hw_snps(prefix, region = region, progress = FALSE),
                 paste0("`region` is \"", gsub("([.+()])", "\\\\\\1", region), "\" for .*r.bed; ",
                        "give chromosome:start-end, the positions whole numbers in digits ",
                        "\\(\"1:10000-20000\"\\), with commas between thousands ",
                        "\\(\"1:10,000-20,000\"\\) or with an exponent \\(\"1:1e4-2e4\"\\), ",
                        "or a chromosome alone"), label = region)
})

test_that("a region names the X chromosome by any of its codes", {
  dir <- scratch_dir()
  set.seed(4)
  g <- matrix(sample(c(0:2, NA), 30 * 12, TRUE), 30)
  chrom <- rep(c("1", "23", "25"), c(5, 4, 3))
  prefix <- write_bed(file.path(dir, "x23"), g, chrom = chrom, sex = rep(1:2, 15))
  whole <- hw_snps(prefix, progress = FALSE)
  for (region in c("X", "23", "chrX", "X:1-20", "x:7-8"))
    expect_identical(plain_rows(hw_snps(prefix, region = region, progress = FALSE)),
                     plain_rows(whole, if (region == "x:7-8") 7:8 else 6:9), label = region)
  expect_identical(plain_rows(hw_snps(prefix, region = "XY", progress = FALSE)),
                   plain_rows(whole, 10:12))
  # A VCF (and the BCF made of it) that calls them chrX and chrXY.
  gt <- ifelse(is.na(g), "./.", c("0/0", "0/1", "1/1")[g + 1L])
  names <- c(`1` = "chr1", `23` = "chrX", `25` = "chrXY")[chrom]
  vcf <- file.path(dir, "x.vcf")
  writeLines(c("##fileformat=VCFv4.2",
               sprintf("##contig=<ID=%s,length=1000>", unique(names)),
               "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
               paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT",
                       sprintf("i%d", 1:30)), collapse = "\t"),
               sprintf("%s\t%d\tv%d\tA\tC\t.\t.\t.\tGT\t%s", names, 1:12, 1:12,
                       apply(gt, 2, paste, collapse = "\t"))), vcf)
  files <- vcf
  if (nzchar(Sys.which("bcftools"))) {
    bcf <- file.path(dir, "x.bcf")
    system2(Sys.which("bcftools"), c("view", "-Ob", "-o", bcf, vcf))
    files <- c(files, bcf)
  }
  for (file in files) {
    whole <- hw_snps(file, progress = FALSE)
    for (region in c("23", "X", "chrX", "23:7-8", "chrX:7-8"))
      expect_identical(plain_rows(hw_snps(file, region = region, progress = FALSE)),
                       plain_rows(whole, if (grepl(":", region)) 7:8 else 6:9),
                       label = paste(basename(file), region))
    expect_identical(plain_rows(hw_snps(file, region = "25", progress = FALSE)),
                     plain_rows(whole, 10:12))
    expect_error(hw_snps(file, region = "24", progress = FALSE),
                 "`region` names chromosome 24, ")
  }
})

test_that("a VCF whose header names FORMAT and no sample is refused for what it is", {
  dir <- scratch_dir()
  vcf <- write_vcf(file.path(dir, "none.vcf"), character(0),
                   list(c("1", "10", "a", "A", "C", "GT"), c("1", "20", "b", "A", "C", "GT")))
  files <- vcf
  if (nzchar(Sys.which("bcftools"))) {
    bcf <- file.path(dir, "none.bcf")
    system2(Sys.which("bcftools"), c("view", "-Ob", "-o", bcf, vcf), stderr = FALSE)
    if (file.exists(bcf)) files <- c(files, bcf)
  }
  for (file in files)
    expect_error(hw_snps(file, progress = FALSE),
                 "the header line names no samples after FORMAT: there are no genotypes to test",
                 label = basename(file))
})

test_that("`samples` of no ID is refused for a file as for data in memory", {
  dir <- scratch_dir()
  g <- matrix(c(0, 1, 2, 1, 0, 1), 3)
  prefix <- write_bed(file.path(dir, "s"), g)
  vcf <- write_vcf(file.path(dir, "s.vcf"), c("i1", "i2", "i3"),
                   list(c("1", "10", "a", "A", "C", "GT", "0/0", "0/1", "1/1")))
  calls <- matrix(c("0/0", "0/1", "1/1"), 1, dimnames = list("a", c("i1", "i2", "i3")))
  dosages <- matrix(c(0, 1, 2), 3, dimnames = list(c("i1", "i2", "i3"), "a"))
  for (x in list(paste0(prefix, ".bed"), vcf, calls, dosages))
    expect_error(hw_snps(x, samples = character(0), progress = FALSE),
                 "`samples` is empty, which leaves no sample; give the IDs", label = class(x)[1L])
})

test_that("a .bim of 200,000 chromosome names is read in a time that grows with its lines", {
  dir <- scratch_dir()
  n <- 200000L
  g <- matrix(rep(c(0L, 1L, 2L, NA), length.out = 4L * n), 4L)
  prefix <- write_bed(file.path(dir, "many"), g, chrom = paste0("c", seq_len(n)))
  # Each new name was once compared with every name before it: 200,000
  # names took about a minute. A fresh R with a time limit fails the test
  # instead of holding up the run.
  r <- in_fresh_r(sprintf('
    prefix <- %s
    r <- hw_snps(prefix, progress = FALSE)
    part <- hw_snps(prefix, region = "c150000", progress = FALSE)
    absent <- tryCatch(hw_snps(prefix, region = "c0", progress = FALSE),
                       error = conditionMessage)
    list(levels = levels(r$chrom), chrom = as.integer(r$chrom), part = part$variant,
         absent = absent)', deparse(prefix)), timeout = 40)
  expect_null(r$crashed)
  expect_identical(r$levels, paste0("c", seq_len(n)))
  expect_identical(r$chrom, seq_len(n))
  expect_identical(r$part, "v150000")
  expect_match(r$absent, "`region` names chromosome c0, .*; give one of its chromosomes \\(c1, c2, .*, c12, \\.\\.\\. \\(200000 in all\\)\\)")
})

# The samples of a .fam or .psam by the definitions of the formats: lines
# ended by \n, \r\n or \r, fields split at spaces and tabs; a .psam's
# header the lines starting with "#", the last naming the columns.
ref_sample_file <- function(lines, psam) {
  fields <- function(x) strsplit(trimws(x), "[ \t]+")
  sex <- function(v) {
    v <- tolower(v)
    ifelse(v %in% c("1", "m", "male"), 1L, ifelse(v %in% c("2", "f", "female"), 2L, 3L))
  }
  header <- if (psam) seq_len(match(FALSE, startsWith(lines, "#"), nomatch = 1L) - 1L)
            else integer()
  if (!length(header)) {
    m <- do.call(rbind, fields(lines))
    return(list(ids = m[, 2L], sex = sex(m[, 5L]), fid = m[, 1L], pheno = m[, 6L]))
  }
  cols <- fields(sub("^#", "", lines[max(header)]))[[1L]]
  body <- lines[-header]
  body <- fields(body[nzchar(trimws(body))])
  at <- function(name) vapply(body, `[`, "", match(name, cols))
  list(ids = at("IID"),
       sex = if ("SEX" %in% cols) sex(at("SEX")) else rep(3L, length(body)))
}

test_that(".fam and .psam sample lists are read as their formats define them", {
  dir <- scratch_dir()
  fam <- c("f1 i1 0 0 1 -9", "  f2\ti2  0 0 2 1 ", "f3 i3 0 0 0 2", "f4 i4 0 0 -9 0",
           "f5\t\ti5\t0\t0\tM\tNA", "f6 i6 0 0 Female 1", "f7 i7 0 0 unknown 2",
           "f8 i8 0 0 NA 1", "f9 i9 0 0 u 1", "f10 i10 0 0 nan 1", "f11 i11 0 0 m 2")
  psam <- list(c("#IID SEX", "i1 1", "i2 2", "i3 NA"),
               c("##comment line", "#FID\tIID\tPAT\tMAT\tSEX\tPHENO1", "f1\ti1\t0\t0\t2\t1",
                 "", "f2\ti2\t0\t0\tmale\t-9\textra", "   ", "f3\ti3\t0\t0\t0\t2"),
               c("# FID IID", "a x", "b y"),
               fam)
  write_text <- function(path, lines, eol, last = TRUE) {
    text <- paste(lines, collapse = eol)
    if (last) text <- paste0(text, eol)
    writeBin(charToRaw(text), path)
    path
  }
  for (eol in c("\n", "\r\n", "\r")) for (last in c(TRUE, FALSE)) {
    label <- sprintf("%s%s", deparse(eol), if (last) "" else ", no last break")
    path <- write_text(file.path(dir, "s.fam"), fam, eol, last)
    expect_identical(Zygotab:::read_fam(path)[c("ids", "sex", "fid", "pheno")],
                     ref_sample_file(fam, FALSE), label = label)
    for (p in psam) {
      path <- write_text(file.path(dir, "s.psam"), p, eol, last)
      ref <- ref_sample_file(p, TRUE)
      expect_identical(Zygotab:::read_psam(path)[names(ref)], ref, label = label)
    }
  }
  # Through hw_snps(): samples and sexes named by the IDs read.
  g <- matrix(c(0, 1, 2, 1, 1, 0, 2, 1, 0, 1, 2), 11, 1)
  prefix <- write_bed(file.path(dir, "b"), g)
  write_text(paste0(prefix, ".fam"), fam, "\r\n")
  expect_identical(hw_snps(prefix, samples = c("i2", "i5", "i11"), progress = FALSE)$n, 3)
  expect_identical(hw_snps(prefix, pop = "FID", progress = FALSE)$pop,
                   factor(sort(sprintf("f%d", 1:11)), levels = sort(sprintf("f%d", 1:11))))
})

test_that("a sample list that is not one is refused, naming its line", {
  dir <- scratch_dir()
  cases <- list(
    list("fam", character(), "s.fam is empty: a .fam lists the samples, one line a sample"),
    list("fam", c("f1 i1 0 0 1 -9", "f2 i2 0 0 1"),
         "s.fam: line 2 has 5 fields; a .fam line has 6 \\(family ID, individual ID"),
    list("fam", c("f1 i1 0 0 1 -9", ""), "s.fam: line 2 has 0 fields; a .fam line has 6"),
    list("fam", c("f1 i1 0 0 X -9", "f2 i2 0 0 1"), "s.fam: line 2 has 5 fields"),
    list("fam", c("f1 i1 0 0 1 -9", "f2 i2 0 0 Y -9"),
         "s.fam \\(column 5, sex\\) holds \"y\"; sexes are coded 1 or \"male\", 2 or \"female\""),
    list("fam", c("f1 i1 0 0 1 -9@", "f2 i2 0 0 1 -9"),
         "s.fam: line 1 holds a NUL byte: a .fam is text"),
    list("psam", character(), "s.psam is empty: a .psam lists the samples"),
    list("psam", c("#SEX IID", "1 a"),
         "s.psam: line 1, the last header line, must name the columns starting with #FID or #IID"),
    list("psam", c("#FID SEX", "a 1"), "s.psam: the header names no IID column"),
    list("psam", c("#IID SEX", "", " "), "s.psam lists no samples: after its header"),
    list("psam", c("#FID IID SEX", "a b 1", "c d"), "s.psam: line 3 has 2 fields; its header names 3"),
    list("psam", c("#IID SEX", "a 3"), "s.psam \\(column SEX\\) holds \"3\"; sexes are coded"),
    list("psam", c("#IID SEX", "a 1", "b@ 2"), "s.psam: line 3 holds a NUL byte: a .psam is text"))
  # Each "@" is written as a NUL byte.
  for (case in cases) {
    path <- file.path(dir, paste0("s.", case[[1L]]))
    bytes <- if (length(case[[2L]])) charToRaw(paste0(case[[2L]], "\n", collapse = "")) else raw()
    bytes[bytes == charToRaw("@")] <- as.raw(0)
    writeBin(bytes, path)
    read <- if (case[[1L]] == "fam") Zygotab:::read_fam else Zygotab:::read_psam
    expect_error(read(path), case[[3L]], label = paste(case[[2L]], collapse = " | "))
  }
})
