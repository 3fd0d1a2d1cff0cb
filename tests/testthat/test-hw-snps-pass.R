# hw_snps() of a file in one pass: parts of a file, rows written to a
# file, populations, and files that change or fail during a run.

# The rows of a result as a plain list, row names dropped, for comparing
# parts of results.
rows_of <- function(r, i = seq_len(nrow(r))) {
  d <- as.data.frame(r)[i, , drop = FALSE]
  rownames(d) <- NULL
  d
}

# A .bed of chromosomes 1 (sorted), 2 and X, with sexes, and its .vcf.gz.
pass_fileset <- function(dir) {
  prefix <- plink_dummy(dir, 60, 300)
  bim <- utils::read.delim(paste0(prefix, ".bim"), header = FALSE)
  bim$V1 <- rep(c("1", "2", "X"), c(150, 100, 50))
  bim$V4 <- c(seq_len(150) * 10, seq_len(100) * 10, seq_len(50) * 10)
  utils::write.table(bim, paste0(prefix, ".bim"), sep = "\t", quote = FALSE,
                     row.names = FALSE, col.names = FALSE)
  fam <- utils::read.table(paste0(prefix, ".fam"))
  fam$V1 <- rep(c("F1", "F2", "F3"), length.out = nrow(fam))
  fam$V5 <- rep(c(1, 2, 2, 0), length.out = nrow(fam))
  fam$V6 <- rep(c(1, 2, -9), length.out = nrow(fam))
  utils::write.table(fam, paste0(prefix, ".fam"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE)
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "bgz", "--out", prefix), dir)
  prefix
}

test_that("a range or a region read alone gives the rows of the whole run", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- pass_fileset(dir)
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", prefix), dir)
  files <- paste0(prefix, c(".bed", ".vcf.gz", ".pgen"))
  has_bcftools <- nzchar(Sys.which("bcftools"))
  if (has_bcftools) {
    system2(Sys.which("bcftools"), c("view", "-Ob", "-o", paste0(prefix, ".bcf"),
                                     paste0(prefix, ".vcf.gz")))
    files <- c(files, paste0(prefix, ".bcf"))
  }
  # The variants that plink2 --chr --from-bp --to-bp takes, and their counts.
  for (region in list(c("1", 200, 800), c("2", 1, 1000), c("1", 1500, 1500))) {
    ref <- plink_counts(c("--bfile", prefix, "--chr", region[1L], "--from-bp", region[2L],
                          "--to-bp", region[3L]), dir)
    r <- hw_snps(prefix, region = sprintf("%s:%s-%s", region[1L], region[2L], region[3L]),
                 progress = FALSE)
    expect_identical(r$variant, ref$ID)
    expect_equal(r$AA, ref$HOM_REF_CT)
    expect_equal(r$AB, ref$HET_REF_ALT_CTS)
    expect_equal(r$BB, ref$TWO_ALT_GENO_CTS)
  }
  for (file in files) {
    whole <- hw_snps(file, cores = 3L, progress = FALSE)
    cases <- list(list(list(variants = 1:300), 1:300),
                  list(list(variants = 101:180), 101:180),
                  list(list(variants = 300), 300),
                  list(list(region = "1:200-800"), 20:80),
                  list(list(region = "2"), 151:250),
                  list(list(region = "X:1-35"), 251:253),
                  list(list(region = "2:5000-6000"), integer()))
    for (case in cases) {
      part <- do.call(hw_snps, c(list(file, cores = 2L, progress = FALSE), case[[1L]]))
      expect_identical(rows_of(part)[names(part) != "chrom"],
                       rows_of(whole, case[[2L]])[names(part) != "chrom"],
                       label = paste(basename(file), deparse(case[[1L]])))
      expect_identical(as.character(part$chrom), as.character(whole$chrom[case[[2L]]]))
    }
    expect_error(hw_snps(file, variants = 290:301, progress = FALSE),
                 "`variants` asks for variants 290 to 301 of .*, which holds 300")
    expect_error(hw_snps(file, variants = c(1, 3), progress = FALSE),
                 "a run of consecutive indices")
    expect_error(hw_snps(file, variants = 1:2, region = "1", progress = FALSE),
                 "not both")
    expect_error(hw_snps(file, region = "7:1-100", progress = FALSE),
                 paste0("`region` names chromosome 7, .*", basename(prefix),
                        "\\.(bim|pvar|vcf\\.gz|bcf) .*; give one of its (chromosomes|contigs) ",
                        "\\(1, 2, X\\)"))
  }
  expect_error(hw_snps(prefix, region = "1:20-10", progress = FALSE),
               "`region` ends \\(10\\) before it starts \\(20\\) for .*d.bed; give")
  expect_error(hw_snps(prefix, region = "1:10", progress = FALSE),
               "`region` is \"1:10\" for .*d.bed; give chromosome:start-end")
  expect_error(hw_snps(prefix, region = c("1", "2"), progress = FALSE),
               "`region` \\(of .*d.bed\\) must be one string")
  # A region of a chromosome that comes back, or whose positions fall.
  bim <- utils::read.delim(paste0(prefix, ".bim"), header = FALSE)
  bim$V1[200] <- "1"
  utils::write.table(bim, paste0(prefix, ".bim"), sep = "\t", quote = FALSE,
                     row.names = FALSE, col.names = FALSE)
  expect_error(hw_snps(prefix, region = "1:1-100", progress = FALSE),
               "is not sorted: chromosome 1 comes back at line 200")
  con <- gzfile(paste0(prefix, ".vcf.gz"))
  text <- readLines(con)
  close(con)
  body <- which(!startsWith(text, "#"))
  text[body[40]] <- sub("^1\t400\t", "1\t5\t", text[body[40]])
  writeLines(text, file.path(dir, "unsorted.vcf"))
  expect_error(hw_snps(file.path(dir, "unsorted.vcf"), region = "1:1-1000", progress = FALSE),
               "unsorted.vcf: line [0-9]+: position 5 follows 390 on chromosome 1: the file is not sorted")
  if (has_bcftools) {
    system2(Sys.which("bcftools"), c("view", "-Ob", "-o", file.path(dir, "unsorted.bcf"),
                                     file.path(dir, "unsorted.vcf")))
    expect_error(hw_snps(file.path(dir, "unsorted.bcf"), region = "1:1-1000", progress = FALSE),
                 "unsorted.bcf: record 40: position 5 follows 390 on chromosome 1: the file is not sorted")
  }
  pvar <- readLines(paste0(prefix, ".pvar"))
  body <- which(!startsWith(pvar, "#"))
  pvar[body[40]] <- sub("^1\t400\t", "1\t5\t", pvar[body[40]])
  pvar[body[200]] <- sub("^2\t", "1\t", pvar[body[200]])
  writeLines(pvar, paste0(prefix, ".pvar"))
  expect_error(hw_snps(paste0(prefix, ".pgen"), region = "1:1-100", progress = FALSE),
               sprintf("d.pvar is not sorted: line %d has position 5 after 390", body[40]))
  pvar[body[40]] <- sub("^1\t5\t", "1\t400\t", pvar[body[40]])
  writeLines(pvar, paste0(prefix, ".pvar"))
  expect_error(hw_snps(paste0(prefix, ".pgen"), region = "1:1-100", progress = FALSE),
               sprintf("d.pvar is not sorted: chromosome 1 comes back at line %d", body[200]))
  bim$V1[200] <- "2"
  bim$V4[40] <- 5
  utils::write.table(bim, paste0(prefix, ".bim"), sep = "\t", quote = FALSE,
                     row.names = FALSE, col.names = FALSE)
  expect_error(hw_snps(prefix, region = "1:1-100", progress = FALSE),
               "is not sorted: line 40 has position 5 after 390")
})

test_that("rows written to `out` read back as the result in memory", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- pass_fileset(dir)
  # A few Y and MT variants, and a VCF with sites of three alleles.
  bim <- utils::read.delim(paste0(prefix, ".bim"), header = FALSE)
  bim$V1[c(141:143, 148:150)] <- c("Y", "Y", "Y", "MT", "MT", "MT")
  utils::write.table(bim, paste0(prefix, ".bim"), sep = "\t", quote = FALSE,
                     row.names = FALSE, col.names = FALSE)
  multi <- write_vcf(file.path(dir, "multi.vcf"), paste0("s", 1:6), list(
    c("4", "10", "m1", "A", "C,G", "GT", "0/1", "2/2", "1/2", "2|0", "./.", "1/1"),
    c("4", "20", "b1", "A", "C", "GT", "0/1", "1/1", "0/0", "0/0", "0/1", "./."),
    c("4", "30", ".", "A", "C,T", "GT", "0/0", "0/0", "1/1", "0/2", "0", "2/2"),
    c("X", "40", "x1", "G", "C,T", "GT", "0/1", "0/0", "1/1", "0/2", "0/0", "2/2")))
  for (file in c(prefix, paste0(prefix, ".vcf.gz"), multi)) {
    r <- hw_snps(file, cores = 2L, progress = FALSE)
    for (out in file.path(dir, c("r.tsv", "r.tsv.gz"))) {
      expect_message(path <- hw_snps(file, cores = 3L, out = out, progress = FALSE),
                     sprintf("%d rows written to .* %d tested", nrow(r), sum(!is.na(r$p_Prob))))
      expect_identical(path, structure(out, summary = attr(path, "summary")))
      back <- read_hw_snps(out)
      expect_identical(back, r, label = paste(basename(file), basename(out)))
      expect_identical(list.files(dir, "incomplete", all.files = TRUE), character())
    }
    # read.delim reads the plain file too, every P value to the last bit,
    # its last line (the number of rows) a comment.
    plain <- utils::read.delim(file.path(dir, "r.tsv"), quote = "", na.strings = "NA",
                               comment.char = "#")
    expect_identical(plain$p_midp, r$p_midp)
  }
  # Sites of many alleles: untested counts NA, as the vcfR route gives them.
  m <- hw_snps(multi, progress = FALSE)
  expect_identical(is.na(m$AA), c(TRUE, FALSE, TRUE, TRUE))
  expect_match(m$note[1L], "3 alleles: exact test")
  expect_match(m$note[4L], "X chromosome, 3 alleles: not tested")
  expect_error(read_hw_snps(multi), "is not a file of hw_snps\\(\\) results")
})

test_that("multi-allelic sites of a VCF file get the rows of the vcfR object", {
  skip_if_not_installed("vcfR")
  skip_if_not_installed("pinfsc50")
  file <- system.file("extdata", "pinf_sc50.vcf.gz", package = "pinfsc50")
  from_file <- hw_snps(file, cores = 2L, progress = FALSE)
  from_vcfr <- hw_snps(vcfR::read.vcfR(file, verbose = FALSE))
  many <- grepl("alleles", from_vcfr$note)
  expect_true(sum(many) > 100)
  for (col in c("n", "AA", "AB", "BB", "het_obs", "het_exp", "F", "p_Prob", "p_LLR"))
    expect_identical(from_file[[col]], from_vcfr[[col]], label = col)
  expect_true(all(is.na(from_file$AA[many])))
})

test_that("`pop` gives the rows of each group as `samples` and plink2 --keep do", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- pass_fileset(dir)
  fam <- utils::read.table(paste0(prefix, ".fam"))
  labels <- rep(c("east", "west", "north", NA), length.out = nrow(fam))
  keep <- fam$V2[-(1:5)]
  vcf_ids <- paste0(fam$V1, "_", fam$V2)
  for (file in c(prefix, paste0(prefix, ".vcf.gz"))) {
    on_vcf <- grepl("vcf", file)
    ids <- if (on_vcf) vcf_ids else fam$V2
    sex <- if (on_vcf) stats::setNames(fam$V5, vcf_ids)
    r <- hw_snps(file, pop = labels, samples = ids[-(1:5)], sex = sex, cores = 2L,
                 progress = FALSE)
    expect_identical(levels(r$pop), c("east", "north", "west"))
    expect_identical(nrow(r), 3L * 300L)
    for (g in levels(r$pop)) {
      alone <- hw_snps(file, samples = intersect(ids[which(labels == g)], ids[-(1:5)]),
                       sex = sex, progress = FALSE)
      got <- r[r$pop == g, names(r) != "pop"]
      expect_identical(rows_of(got), rows_of(alone), label = paste(basename(file), g))
    }
    # The groups given as a data frame of sample IDs and labels.
    by_id <- data.frame(id = ids[!is.na(labels)], pop = labels[!is.na(labels)])
    d <- hw_snps(file, pop = by_id, samples = ids[-(1:5)], sex = sex, progress = FALSE)
    expect_identical(d, r)
  }
  # Each group against plink2 --keep.
  r <- hw_snps(prefix, pop = "FID", progress = FALSE)
  for (g in unique(fam$V1)) {
    k <- file.path(dir, "keep.txt")
    writeLines(paste(fam$V1[fam$V1 == g], fam$V2[fam$V1 == g]), k)
    out <- file.path(dir, g)
    run_plink("plink2", c("--bfile", prefix, "--keep", k, "--hardy", "--out", out), dir)
    ref <- utils::read.delim(paste0(out, ".hardy"), check.names = FALSE)
    got <- r[r$pop == g, ]
    at <- match(ref$ID, got$variant)
    expect_equal(signif(got$p_Prob[at], 6), ref$P, tolerance = 1e-12)
  }
  # Cases and controls from the .fam's phenotypes.
  cc <- hw_snps(prefix, pop = "PHENO", progress = FALSE)
  expect_identical(levels(cc$pop), c("case", "control"))
  controls <- hw_snps(prefix, samples = fam$V2[fam$V6 == 1], progress = FALSE)
  expect_identical(rows_of(cc[cc$pop == "control", names(cc) != "pop"]), rows_of(controls))
  expect_error(hw_snps(prefix, pop = labels[-1], progress = FALSE),
               "`pop` has 59 values for the 60 samples of the file")
  expect_error(hw_snps(prefix, pop = data.frame(id = "nobody", pop = "a"), progress = FALSE),
               "`pop` names 1 samples that the file does not hold \\(nobody\\)")
  expect_error(hw_snps(paste0(prefix, ".vcf.gz"), pop = "FID", progress = FALSE),
               "names no column of a VCF")
})

test_that("populations laid out in any way over the samples give each the rows of its samples alone", {
  # Groups in turn, in blocks, at random (too many changes for the runs of
  # bytes of one layout: counted by the masks), over 60 samples with X and
  # sexes, and over 401 (a last byte of one sample).
  skip_if_not(has_plink())
  dir <- scratch_dir()
  sets <- list(pass_fileset(dir), plink_dummy(dir, 401, 40, "wide"))
  set.seed(11)
  for (prefix in sets) {
    run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", prefix), dir)
    ids <- utils::read.table(paste0(prefix, ".fam"))$V2
    n <- length(ids)
    layouts <- list(rep(c("a", "b", "c", "d"), length.out = n),
                    rep(c("a", "b", "c"), c(17, n - 34, 17)),
                    sample(c("a", "b", "c", "d", "e", NA), n, TRUE),
                    rep(c("a", NA, "b", "b", NA, "c"), length.out = n))
    for (pop in layouts)
      for (file in paste0(prefix, c(".bed", ".pgen"))) {
        r <- hw_snps(file, pop = pop, cores = 2L, progress = FALSE)
        for (g in levels(r$pop))
          expect_identical(rows_of(r[r$pop == g, names(r) != "pop"]),
                           rows_of(hw_snps(file, samples = ids[which(pop == g)], progress = FALSE)),
                           label = paste(basename(file), g))
      }
  }
})

test_that("a run that fails returns nothing and leaves no out file", {
  dir <- scratch_dir()
  lines <- c(list(c("4", "10", "m1", "A", "C,G", "GT", "0/1", "2/2", "1/2")),
             rep(list(c("4", "20", "b1", "A", "C", "GT", "0/1", "1/1", "0/0")), 50))
  # A fault late in the file: no out file, complete or not.
  bad <- write_vcf(file.path(dir, "bad.vcf"), paste0("s", 1:3),
                   c(lines, list(c("4", "30", "b2", "A", "C", "GT", "0/1", "1/x", "0/0"))))
  out <- file.path(dir, "r.tsv.gz")
  expect_error(hw_snps(bad, out = out, progress = FALSE), "bad.vcf: line 55: sample 2")
  expect_identical(list.files(dir, "r\\.tsv", all.files = TRUE), character())
})

test_that("a file changed during a run, or Ctrl-C, stops it with nothing returned and no out file", {
  skip_if(grepl("lib[at]san", Sys.getenv("LD_PRELOAD")),
          "a shell cannot start under a preloaded sanitizer run-time")
  dir <- scratch_dir()
  file <- write_vcf(file.path(dir, "v.vcf"), paste0("s", 1:3),
                    list(c("4", "10", "m1", "A", "C,G", "GT", "0/1", "2/2", "1/2")))
  # A run long enough to be caught in the middle: sites of six alleles
  # among 300 samples, each tested by Monte Carlo.
  set.seed(11)
  samples <- paste0("s", 1:300)
  slow <- lapply(seq_len(60), function(i)
    c("4", as.character(100 + i), paste0("m", i), "A", "C,G,T,AC,AG", "GT",
      paste(sample(0:5, 300, TRUE), sample(0:5, 300, TRUE), sep = "/")))
  long <- write_vcf(file.path(dir, "long.vcf"), samples, slow)
  out <- file.path(dir, "r.tsv.gz")
  # Runs `action` in the shell once the run's temporary beside `out` exists.
  once_writing <- function(action) {
    system(sprintf(paste("(for i in $(seq 3000); do ls -a %s | grep -q '^[.]%s[.].*incomplete$' && break;",
                         "sleep 0.01; done; sleep 1; %s)"),
                   shQuote(dir), basename(out), action), wait = FALSE)
  }
  # The file rewritten while the run tests its sites.
  once_writing(sprintf("printf '##fileformat=VCFv4.2\\n' > %s", shQuote(long)))
  expect_error(hw_snps(long, out = out, trials = 2e5, progress = FALSE),
               "long.vcf changed while it was read")
  expect_identical(list.files(dir, "r\\.tsv", all.files = TRUE), character())
  long <- write_vcf(file.path(dir, "long.vcf"), samples, slow)
  # Ctrl-C during the run, within the tests of its sites.
  once_writing(sprintf("kill -INT %d", Sys.getpid()))
  took <- system.time(got <- tryCatch(hw_snps(long, out = out, trials = 2e5, progress = FALSE),
                                      interrupt = function(e) "interrupted"))
  expect_identical(got, "interrupted")
  expect_lt(took[["elapsed"]], 30)
  expect_identical(list.files(dir, "r\\.tsv", all.files = TRUE), character())
  expect_s3_class(hw_snps(file, progress = FALSE), "hw_snps")
})

test_that("results do not depend on the threads, however they are capped", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- pass_fileset(dir)
  one <- hw_snps(prefix, cores = 1L, progress = FALSE)
  old <- options(Zygotab.threads = 2)
  on.exit(options(old))
  expect_identical(hw_snps(prefix, cores = 8L, progress = FALSE), one)
  options(Zygotab.threads = NULL)
  expect_identical(hw_snps(prefix, cores = 5L, progress = FALSE), one)
})

test_that("a .pgen takes the same pass: ranges, groups and out= as from its .bed", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- pass_fileset(dir)
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", file.path(dir, "p")), dir)
  pgen <- file.path(dir, "p.pgen")
  fam <- utils::read.table(paste0(prefix, ".fam"))
  labels <- rep(c("east", "west", NA), length.out = nrow(fam))
  bed <- hw_snps(prefix, pop = labels, cores = 2L, progress = FALSE)
  expect_identical(hw_snps(pgen, pop = labels, cores = 3L, progress = FALSE), bed)
  expect_identical(rows_of(hw_snps(pgen, variants = 120:260, progress = FALSE)),
                   rows_of(hw_snps(prefix, variants = 120:260, progress = FALSE)))
  out <- file.path(dir, "p.tsv.gz")
  expect_message(hw_snps(pgen, out = out, progress = FALSE), "300 rows written")
  expect_read_back(out, hw_snps(prefix, progress = FALSE))
  expect_identical(rows_of(hw_snps(pgen, region = "2:100-400", progress = FALSE)),
                   rows_of(hw_snps(prefix, region = "2:100-400", progress = FALSE)))
})

test_that("results kept by their counts are the results computed afresh", {
  # 60 samples over 300 variants: many variants share their counts (on X
  # too, and within each population), so most rows come from what a
  # thread kept of an earlier test.
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- pass_fileset(dir)
  pop <- rep(c("a", "b", "c"), length.out = 60)
  kept <- list(hw_snps(prefix, cores = 3L, progress = FALSE),
               hw_snps(prefix, cores = 2L, pop = pop, progress = FALSE))
  old <- options(Zygotab.result_cache = FALSE)
  on.exit(options(old))
  expect_identical(hw_snps(prefix, cores = 3L, progress = FALSE), kept[[1L]])
  expect_identical(hw_snps(prefix, cores = 2L, pop = pop, progress = FALSE), kept[[2L]])
  key <- paste(kept[[1L]]$AA, kept[[1L]]$AB, kept[[1L]]$BB, kept[[1L]]$A, kept[[1L]]$B)
  expect_gt(sum(duplicated(key)), 20)
})

test_that("a site of many alleles tested by Monte Carlo carries its bound in its own rows alone", {
  set.seed(3)
  gts <- c("0/0", "0/1", "1/1", "1/2", "2/2", "0/2")
  n <- 40
  line <- function(id, pos, alt, g) c("1", pos, id, "A", alt, "GT", g)
  file <- write_vcf(file.path(scratch_dir(), "mc.vcf"), paste0("s", 1:n), list(
    line("b1", "10", "C", sample(gts[1:3], n, TRUE)),
    line("m1", "20", "C,G", sample(gts, n, TRUE)),
    line("b2", "30", "C", sample(gts[1:3], n, TRUE))))
  # The bound b for k of N tables as extreme: where P(at most k of N | b)
  # falls to 5%, found by bisection of the binomial tail.
  bound <- function(p, N) {
    k <- round(p * N)
    lo <- 0; hi <- 1
    for (i in 1:60) {
      mid <- (lo + hi) / 2
      if (pbinom(k, N, mid) > 0.05) lo <- mid else hi <- mid
    }
    (lo + hi) / 2
  }
  for (pop in list(NULL, rep(c("p1", "p2"), each = n / 2))) {
    r <- hw_snps(file, max_tables = 10, trials = 2000, pop = pop, progress = FALSE)
    many <- r$variant == "m1"
    expect_identical(sum(many), length(unique(pop)) + is.null(pop))
    expect_identical(unique(r$note[many]), "3 alleles: Monte Carlo test of all genotypes (2000 tables)")
    expect_true(all(is.na(r$upper_Prob[!many])))
    for (i in which(many))
      expect_equal(r$upper_Prob[i], bound(r$p_Prob[i], 2000), tolerance = 1e-9)
  }
})
