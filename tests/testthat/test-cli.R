# The command `zygotab`, run as a process: plink2's layouts and lists
# against plink2 itself, the full layout against hw_snps(file, out =), the
# samples it counts, its exit statuses, and a binary free of R.

# A plink1.9 --dummy fileset of n samples and v variants with missing calls
# (seed 6: at the default size, one X variant is plink2's case of ties of
# the mid-P), a fifth of its variants on X and the last tenth on XY, a
# third with their alleles swapped (so that REF is the minor allele as often
# as not), and samples male, female and of unknown sex in turn.
dummy_with_x <- function(dir, n = 240, v = 1500) {
  prefix <- file.path(dir, "raw")
  run_plink("plink1.9", c("--dummy", n, v, "0.1", "--seed", "6", "--make-bed", "--out", prefix),
            dir)
  bim <- utils::read.table(paste0(prefix, ".bim"), colClasses = "character")
  at <- seq_len(nrow(bim))
  bim$V1[at > 0.7 * v] <- "23"
  bim$V1[at > 0.9 * v] <- "25"
  swap <- at %% 3 == 0
  bim[swap, c("V5", "V6")] <- bim[swap, c("V6", "V5")]
  fam <- utils::read.table(paste0(prefix, ".fam"), colClasses = "character")
  fam$V5 <- rep(c("1", "2", "0", "2", "1"), length.out = nrow(fam))
  out <- file.path(dir, "d")
  file.copy(paste0(prefix, ".bed"), paste0(out, ".bed"))
  utils::write.table(bim, paste0(out, ".bim"), quote = FALSE, sep = "\t", row.names = FALSE,
                     col.names = FALSE)
  utils::write.table(fam, paste0(out, ".fam"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE)
  out
}

read_report <- function(path) {
  utils::read.delim(path, check.names = FALSE, colClasses = "character",
                    comment.char = "")
}

test_that("--format plink2 writes the .hardy and .hardy.x of plink2 --hardy, column for column", {
  skip_without_command()
  skip_if(!has_plink(), "plink1.9 and plink2 are not installed")
  dir <- scratch_dir()
  d <- dummy_with_x(dir)
  cases <- list(
    list(ours = character(), theirs = character()),
    list(ours = "--midp", theirs = "midp"),
    list(ours = c("--columns", "chrom,pos,ref,alt1,alt,ax,gcounts,hetfreq,sexaf,p"),
         theirs = "cols=chrom,pos,ref,alt1,alt,ax,gcounts,hetfreq,sexaf,p"),
    list(ours = c("--columns", "pos,gcount1col,p", "--midp"), theirs = c("midp", "cols=pos,gcount1col,p")))
  tied <- NULL  # the lines of .hardy.x where the mid-P differs, with plink2's columns
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    mine <- file.path(dir, paste0("z", k))
    plink <- file.path(dir, paste0("p", k))
    expect_runs(c("hardy", "--bfile", d, "--out", mine, "--threads", "2", case$ours))
    run_plink("plink2", c("--bfile", d, "--hardy", case$theirs, "--out", plink), dir)
    for (ext in c(".hardy", ".hardy.x")) {
      ours <- readLines(paste0(mine, ext))
      theirs <- readLines(paste0(plink, ext))
      expect_identical(ours[1L], theirs[1L])
      expect_identical(length(ours), length(theirs))
      differ <- which(ours != theirs)
      if (!length(differ)) next
      # The one case where they differ: plink2's mid-P on X where other
      # outcomes are as likely as the observed one (see the test of that
      # case below). Those rows differ in that column alone, and Zygotab's
      # is half of the tied outcomes off P.
      expect_identical(ext, ".hardy.x", info = paste(case$ours, collapse = " "))
      expect_true("--midp" %in% case$ours)
      a <- read_report(paste0(mine, ext))[differ - 1L, , drop = FALSE]
      b <- read_report(paste0(plink, ext))[differ - 1L, , drop = FALSE]
      expect_identical(a[names(a) != "MIDP"], b[names(b) != "MIDP"])
      if (!"MALE_A1_CT" %in% names(a)) {
        expect_true(all(differ %in% tied))  # the same variants as in the full layout
        next
      }
      tied <- differ
      for (i in seq_len(nrow(a))) {
        ref <- ref_x_test(as.numeric(a$MALE_A1_CT[i]), as.numeric(a$MALE_AX_CT[i]),
                          as.numeric(a$FEMALE_HOM_A1_CT[i]), as.numeric(a$FEMALE_HET_A1_CT[i]),
                          as.numeric(a$FEMALE_TWO_AX_CT[i]))
        expect_true(ref$other_ties)
        expect_equal(as.numeric(a$MIDP[i]), signif(ref$midp, 6))
      }
    }
  }
})

test_that("the mid-P on X differs from plink2's at outcomes that tie with the observed one", {
  skip_without_command()
  skip_if(Sys.which("plink2") == "", "plink2 is not installed")
  dir <- scratch_dir()
  # Females 28 A1/A1, 47 A1/AX, 21 AX/AX and males 22 A1, 25 AX: two other
  # outcomes are as likely as the observed one (within a relative 1e-15).
  # P is the same; plink2's mid-P takes one outcome's probability off it,
  # Zygotab's half of all three, as its mid-P does wherever outcomes tie.
  females <- c(rep(0L, 28), rep(1L, 47), rep(2L, 21))
  males <- c(rep(0L, 22), rep(2L, 25))
  bed <- write_bed(file.path(dir, "tie"), matrix(c(females, males)), chrom = "X",
                   sex = c(rep(2L, length(females)), rep(1L, length(males))))
  for (midp in c(FALSE, TRUE)) {
    expect_runs(c("hardy", "--bfile", bed, if (midp) "--midp", "--out", file.path(dir, "z")))
    run_plink("plink2", c("--bfile", bed, "--hardy", if (midp) "midp", "--out",
                          file.path(dir, "p")), dir)
    ours <- read_report(file.path(dir, "z.hardy.x"))
    theirs <- read_report(file.path(dir, "p.hardy.x"))
    expect_identical(ours[names(ours) != "MIDP"], theirs[names(theirs) != "MIDP"])
  }
  tie <- ref_x_test(22, 25, 28, 47, 21)
  expect_true(tie$other_ties)
  expect_identical(ours$MIDP, format(signif(tie$midp, 6), digits = 6))
  expect_false(identical(ours$MIDP, theirs$MIDP))
})

test_that("numbers halfway between two of 6 digits are rounded as plink2 rounds them", {
  skip_without_command()
  skip_if(Sys.which("plink2") == "", "plink2 is not installed")
  dir <- scratch_dir()
  # Heterozygotes of n samples whose share is halfway at the 7th digit:
  # 61/128 = 0.4765625 held exactly, 161/640 a little above its half,
  # 323/640 a little below, 1518/6400 (0.2371875) too.
  cases <- data.frame(n = c(128, 640, 640, 6400, 160, 1000), het = c(61, 161, 323, 1518, 7, 3))
  g <- sapply(seq_len(nrow(cases)), function(i) {
    n <- cases$n[i]
    het <- cases$het[i]
    c(rep(0L, (n - het) %/% 2), rep(1L, het), rep(2L, n - het - (n - het) %/% 2),
      rep(NA, 6400 - n))
  })
  bed <- write_bed(file.path(dir, "halves"), g)
  expect_runs(c("hardy", "--bfile", bed, "--out", file.path(dir, "z")))
  run_plink("plink2", c("--bfile", bed, "--hardy", "--out", file.path(dir, "p")), dir)
  ours <- readLines(file.path(dir, "z.hardy"))
  expect_identical(ours, readLines(file.path(dir, "p.hardy")))
  expect_identical(read_report(file.path(dir, "z.hardy"))[["O(HET_A1)"]][1:4],
                   c("0.476562", "0.251562", "0.504688", "0.237188"))
})

test_that("--hwe with --write-snplist lists the variants that plink2 --hwe keeps", {
  skip_without_command()
  skip_if(!has_plink(), "plink1.9 and plink2 are not installed")
  dir <- scratch_dir()
  d <- dummy_with_x(dir, n = 300, v = 2000)
  bim <- utils::read.table(paste0(d, ".bim"), colClasses = "character")
  on_x <- bim$V2[bim$V1 == "23"]
  for (modifiers in list(character(), "midp", "keep-fewhet", c("midp", "keep-fewhet"))) {
    mine <- file.path(dir, "z")
    plink <- file.path(dir, "p")
    expect_runs(c("hardy", "--bfile", d, "--hwe", "0.02", modifiers, "--write-snplist",
                  "--out", mine))
    run_plink("plink2", c("--bfile", d, "--hwe", "0.02", modifiers, "--write-snplist",
                          "--out", plink), dir)
    ours <- readLines(paste0(mine, ".snplist"))
    theirs <- readLines(paste0(plink, ".snplist"))
    expect_lt(length(ours), nrow(bim))
    # keep-fewhet on X weighs the females' own P against the X test's, as
    # plink2 does and hw_filter() too.
    expect_identical(ours, theirs, info = paste(modifiers, collapse = " "))
    if ("keep-fewhet" %in% modifiers)
      expect_true(any(on_x %in% ours) && any(!on_x %in% theirs))
  }
})

test_that("--format full writes hw_snps(file, out =)'s file byte for byte, or to standard output", {
  skip_without_command()
  dir <- scratch_dir()
  set.seed(8)
  n <- 90
  g <- matrix(sample(c(0:2, NA), n * 60, TRUE, prob = c(0.4, 0.3, 0.25, 0.05)), n, 60)
  bed <- write_bed(file.path(dir, "f"), g, chrom = rep(c("1", "X"), each = 30),
                   sex = rep(1:2, length.out = n))
  ref <- file.path(dir, "ref.tsv")
  suppressMessages(hw_snps(bed, out = ref, progress = FALSE))
  expect_runs(c("hardy", "--bfile", bed, "--format", "full", "--out", file.path(dir, "z")))
  expect_identical(readBin(file.path(dir, "z.hw"), "raw", 1e6), readBin(ref, "raw", 1e6))
  piped <- expect_runs(c("hardy", "--bfile", bed, "--format", "full", "--out", "-"))
  expect_identical(piped$out, readLines(ref))
  # A region, and populations from a file of sample IDs and labels.
  pop <- data.frame(id = sprintf("i%d", seq_len(n)), pop = rep(c("b", "a", "c"), 30))
  utils::write.table(pop[-(1:6), ], file.path(dir, "pop.txt"), quote = FALSE,
                     row.names = FALSE, col.names = FALSE)
  suppressMessages(hw_snps(bed, pop = pop[-(1:6), ], region = "X:35-50", out = ref,
                           progress = FALSE))
  expect_runs(c("hardy", "--bfile", bed, "--format", "full", "--pop", file.path(dir, "pop.txt"),
                "--chr", "X", "--from-bp", "35", "--to-bp", "50", "--out", file.path(dir, "r")))
  expect_identical(readLines(file.path(dir, "r.hw")), readLines(ref))
  expect_runs(c("hardy", "--bfile", bed, "--format", "full", "--pop", file.path(dir, "pop.txt"),
                "--region", "X:35-50", "--out", file.path(dir, "r2")))
  expect_identical(readLines(file.path(dir, "r2.hw")), readLines(ref))
  # Sites of more than two alleles, tested by the engine as in R: exactly,
  # and by Monte Carlo draws from the seed given.
  calls <- function(k) paste(sample(0:(k - 1), 40, TRUE), sample(0:(k - 1), 40, TRUE), sep = "/")
  vcf <- write_vcf(file.path(dir, "many.vcf"), paste0("s", 1:40), list(
    c("1", "10", "m3", "A", "C,G", "GT", calls(3)),
    c("1", "20", "b", "A", "C", "GT", calls(2)),
    c("1", "30", "m9", "A", "C,G,T,AC,AG,AT,CA,CG", "GT", calls(9))))
  suppressMessages(hw_snps(vcf, out = ref, progress = FALSE))
  z <- expect_runs(c("hardy", "--vcf", vcf, "--format", "full", "--out", "-"))
  expect_identical(z$out[1:3], readLines(ref)[1:3])
  expect_match(z$out[4L], "m9\t.*Monte Carlo test of all genotypes \\(100000 tables\\)$")
  again <- expect_runs(c("hardy", "--vcf", vcf, "--format", "full", "--out", "-", "--threads", "3"))
  expect_identical(again$out, z$out)
  other <- expect_runs(c("hardy", "--vcf", vcf, "--format", "full", "--out", "-", "--seed", "2"))
  expect_false(identical(other$out[4L], z$out[4L]))
})

test_that("--pfile reads a .pgen as plink2 does, and --pop a column of its .psam", {
  skip_without_command()
  skip_if(!has_plink(), "plink1.9 and plink2 are not installed")
  dir <- scratch_dir()
  d <- dummy_with_x(dir, n = 150, v = 600)
  p <- file.path(dir, "p")
  run_plink("plink2", c("--bfile", d, "--make-pgen", "--out", p), dir)
  expect_runs(c("hardy", "--pfile", p, "--out", file.path(dir, "z")))
  run_plink("plink2", c("--pfile", p, "--hardy", "--out", file.path(dir, "ref")), dir)
  for (ext in c(".hardy", ".hardy.x"))
    expect_identical(readLines(file.path(dir, paste0("z", ext))),
                     readLines(file.path(dir, paste0("ref", ext))))
  psam <- read_report(paste0(p, ".psam"))
  labels <- rep(c("north", "south", "east"), length.out = nrow(psam))
  psam$POP <- labels
  utils::write.table(psam, paste0(p, ".psam"), quote = FALSE, sep = "\t", row.names = FALSE)
  ref <- file.path(dir, "ref.tsv")
  suppressMessages(hw_snps(p, pop = data.frame(psam$IID, labels), out = ref, progress = FALSE))
  expect_runs(c("hardy", "--pfile", p, "--pop", "POP", "--format", "full",
                "--out", file.path(dir, "pops")))
  expect_identical(readLines(file.path(dir, "pops.hw")), readLines(ref))
  # A name that is neither a file nor a column is refused, naming the .psam.
  r <- zygotab(c("hardy", "--pfile", p, "--pop", "REGION", "--format", "full", "--out",
                 file.path(dir, "none")))
  expect_identical(r$status, 1L)
  expect_match(r$err, paste0("names no column of ", p, ".psam"), fixed = TRUE)
})

test_that("--vcf and --bcf read a VCF, gzip or not, and a BCF as plink2 --vcf does", {
  skip_without_command()
  skip_if(Sys.which("plink2") == "", "plink2 is not installed")
  dir <- scratch_dir()
  set.seed(12)
  n <- 120
  calls <- c("0/0", "0/1", "1/1", "./.", "0|1", "1|1")
  lines <- lapply(seq_len(150), function(i)
    c(if (i <= 100) "1" else "chr2", i * 10, paste0("rs", i), "A", "G", "GT",
      sample(calls, n, TRUE, prob = c(0.4, 0.3, 0.15, 0.05, 0.05, 0.05))))
  vcf <- write_vcf(file.path(dir, "v.vcf"), sprintf("s%d", seq_len(n)), lines)
  text <- readLines(vcf)
  writeLines(c(text[1L], "##contig=<ID=1>", "##contig=<ID=chr2>", text[-1L]), vcf)
  gz <- write_vcf(file.path(dir, "v.vcf.gz"), sprintf("s%d", seq_len(n)), lines, gzip = TRUE)
  run_plink("plink2", c("--vcf", vcf, "--hardy", "--out", file.path(dir, "p")), dir)
  theirs <- readLines(file.path(dir, "p.hardy"))
  inputs <- list(c("--vcf", vcf), c("--vcf", gz))
  if (nzchar(Sys.which("bcftools"))) {
    bcf <- file.path(dir, "v.bcf")
    expect_identical(system2("bcftools", c("view", "-Ob", "-o", bcf, vcf)), 0L)
    inputs <- c(inputs, list(c("--bcf", bcf)))
  }
  for (input in inputs) {
    expect_runs(c("hardy", input, "--out", file.path(dir, "z")))
    expect_identical(readLines(file.path(dir, "z.hardy")), theirs, info = input[2])
  }
  # A BCF given as --vcf, or a VCF as --bcf, is named as what it is.
  r <- zygotab(c("hardy", "--bcf", vcf, "--out", file.path(dir, "z")))
  expect_identical(r$status, 2L)
  expect_match(r$err, "give it with --vcf", fixed = TRUE)
})

test_that("founders are counted alone, as plink2 counts them, unless --nonfounders; --keep as plink2 reads it", {
  skip_without_command()
  skip_if(Sys.which("plink2") == "", "plink2 is not installed")
  dir <- scratch_dir()
  set.seed(41)
  n <- 200
  g <- matrix(sample(c(0:2, NA), n * 80, TRUE, prob = c(0.45, 0.3, 0.2, 0.05)), n, 80)
  prefix <- write_bed(file.path(dir, "ped"), g)
  fam <- utils::read.table(paste0(prefix, ".fam"), colClasses = "character")
  kids <- sample(n, n / 2)
  fam$V3[kids] <- sample(fam$V2[-kids], length(kids), TRUE)
  utils::write.table(fam, paste0(prefix, ".fam"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE)
  keep <- file.path(dir, "keep.txt")
  writeLines(paste(fam$V1, fam$V2)[seq(1, n, by = 3)], keep)
  cases <- list(list(ours = character(), theirs = character(), left = "100 of 200"),
                list(ours = "--nonfounders", theirs = "--nonfounders", left = NA),
                list(ours = c("--keep", keep), theirs = c("--keep", keep),
                     left = sprintf("%d of %d", sum(seq_len(n) %in% kids & seq_len(n) %% 3 == 1),
                                    length(seq(1, n, by = 3)))))
  for (case in cases) {
    r <- expect_runs(c("hardy", "--bfile", prefix, "--out", file.path(dir, "z"), case$ours))
    quiet <- expect_runs(c("hardy", "--bfile", prefix, "--out", file.path(dir, "q"), "--silent",
                           case$ours))
    expect_identical(quiet$err, "")
    if (is.na(case$left)) {
      expect_false(grepl("non-founders", r$err))
    } else {
      expect_match(r$err, paste(case$left, "samples have a father or mother in"), fixed = TRUE)
      expect_match(r$err, "--nonfounders counts them", fixed = TRUE)
    }
    run_plink("plink2", c("--bfile", prefix, "--hardy", case$theirs, "--out", file.path(dir, "p")),
              dir)
    expect_identical(readLines(file.path(dir, "z.hardy")), readLines(file.path(dir, "p.hardy")))
  }
})

test_that("the exit status says what went wrong, and the message names the flag, the file and the line", {
  skip_without_command()
  dir <- scratch_dir()
  set.seed(2)
  g <- matrix(sample(0:2, 40 * 12, TRUE), 40, 12)
  bed <- write_bed(file.path(dir, "ok"), g)
  broken <- file.path(dir, "broken")
  file.copy(paste0(bed, c(".bed", ".fam")), paste0(broken, c(".bed", ".fam")))
  bim <- readLines(paste0(bed, ".bim"))
  bim[7] <- "1\tv7\t0"
  writeLines(bim, paste0(broken, ".bim"))
  out <- file.path(dir, "o")
  cases <- list(
    list(args = c("hardy", "--bfile", bed, "--frobnicate"), status = 1L, says = "--frobnicate"),
    list(args = c("hardy", "--bfile", bed, "--threads", "many"), status = 1L, says = "--threads"),
    list(args = c("hardy", "--bfile", bed, "--format", "csv"), status = 1L, says = "--format"),
    list(args = c("hardy", "--bfile", bed, "--hwe", "2", "--write-snplist"), status = 1L,
         says = "--hwe"),
    list(args = c("hardy", "--bfile", bed, "--columns", "gcounts,gcount1col"), status = 1L,
         says = "--columns"),
    list(args = c("hardy", "--bfile", bed, "--pop", "FID"), status = 1L, says = "--pop.*--format full"),
    list(args = c("hardy", "--bfile", bed, "--out", "-"), status = 1L, says = "--out -"),
    list(args = c("hardy", "--out", out), status = 1L, says = "--bfile"),
    list(args = c("hardy", "--bfile", bed, "--out", dir), status = 1L, says = "is a folder"),
    list(args = c("hardy", "--bfile", file.path(dir, "absent"), "--out", out), status = 2L,
         says = file.path(dir, "absent.bed")),
    list(args = c("hardy", "--bfile", broken, "--out", out), status = 2L,
         says = paste0(broken, ".bim.*line 7")),
    list(args = "frobnicate", status = 1L, says = "unknown command"))
  for (case in cases) {
    r <- zygotab(case$args)
    expect_identical(r$status, case$status, info = paste(case$args, collapse = " "))
    expect_match(r$err, case$says, info = paste(case$args, collapse = " "))
  }
  expect_false(any(file.exists(paste0(out, c(".hardy", ".hardy.x")))))
  expect_length(list.files(dir, all.files = TRUE, pattern = "incomplete"), 0L)
  help <- expect_runs(c("hardy", "--help"))
  expect_true(all(c("--bfile", "--pfile", "--hwe", "--nonfounders", "--format") %in%
                  unlist(strsplit(paste(help$out, collapse = " "), "[ ,]+"))))
  version <- expect_runs("--version")
  expect_identical(version$out, paste("zygotab", as.character(utils::packageVersion("Zygotab"))))
})

test_that("SIGINT stops a long run with status 130 and leaves no file, whole or part", {
  skip_without_command()
  skip_on_os("windows")
  dir <- scratch_dir()
  # 1000 samples by 300,000 variants of random bytes: seconds on one thread.
  n <- 1000
  v <- 300000
  con <- file(file.path(dir, "long.bed"), "wb")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
  set.seed(1)
  for (chunk in 1:10) writeBin(as.raw(sample(0:255, n / 4 * v / 10, TRUE)), con)
  close(con)
  writeLines(sprintf("1\tv%d\t0\t%d\tC\tA", seq_len(v), seq_len(v)), file.path(dir, "long.bim"))
  writeLines(sprintf("f%d i%d 0 0 1 -9", seq_len(n), seq_len(n)), file.path(dir, "long.fam"))
  # The signal goes as soon as the temporaries are there: the pass has
  # begun. A background job of sh starts with SIGINT ignored, which the
  # command respects (as under nohup): env puts its default back first.
  skip_if(system2("env", c("--default-signal=INT", "true")) != 0,
          "env cannot reset a signal to its default here")
  for (signal in c("INT", "TERM")) {
    out <- file.path(dir, paste0("o", signal))
    script <- paste(sprintf("env --default-signal=INT %s hardy --bfile %s --threads 1 --out %s & pid=$!;",
                            shQuote(zygotab_path()), shQuote(file.path(dir, "long")), shQuote(out)),
                    sprintf("while ! ls -a %s | grep -q incomplete; do sleep 0.01; done;",
                            shQuote(dir)),
                    sprintf("kill -%s $pid; wait $pid; echo status $?", signal))
    said <- suppressWarnings(system2("sh", c("-c", shQuote(script)), stdout = TRUE, stderr = TRUE))
    expect_true("status 130" %in% said, info = paste(signal, paste(said, collapse = "\n")))
    expect_false(any(file.exists(paste0(out, c(".hardy", ".hardy.x")))))
    expect_length(list.files(dir, all.files = TRUE, pattern = "incomplete"), 0L)
  }
})

test_that("the command links no R", {
  skip_without_command()
  skip_if(Sys.which("ldd") == "", "ldd is not installed")
  libs <- system2("ldd", zygotab_path(), stdout = TRUE)
  expect_false(any(grepl("libR", libs)), info = paste(libs, collapse = "\n"))
})
