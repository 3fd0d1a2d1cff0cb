# What hw_snps(out =) and hw_filter(exclude =, extract =) write never lands
# on what was given, never replaces what is not a plain file, and never
# leaves a temporary behind, whoever else writes there and whatever signal
# ends the run.

# A .bed/.bim/.fam of n samples and v variants of random calls, written
# here; returns the .bed.
random_bed <- function(dir, n, v, name = "x") {
  prefix <- file.path(dir, name)
  writeLines(sprintf("f%d i%d 0 0 %d -9", seq_len(n), seq_len(n), rep(1:2, length.out = n)),
             paste0(prefix, ".fam"))
  writeLines(sprintf("1\tv%d\t0\t%d\tA\tG", seq_len(v), seq_len(v)), paste0(prefix, ".bim"))
  con <- file(paste0(prefix, ".bed"), "wb")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
  writeBin(as.raw(sample(0:255, v * ceiling(n / 4), TRUE)), con)
  close(con)
  paste0(prefix, ".bed")
}

# Whether this process ignores signal `sig` (as its children then do).
ignored <- function(sig) {
  status <- if (file.exists("/proc/self/status")) readLines("/proc/self/status")
  mask <- sub(".*:\\s*", "", grep("^SigIgn:", status, value = TRUE))
  if (!length(mask)) return(FALSE)
  digits <- rev(strtoi(strsplit(mask, "")[[1L]], 16L))
  bitwAnd(digits[(sig - 1L) %/% 4L + 1L], as.integer(2^((sig - 1L) %% 4L))) > 0L
}

# The temporaries (or leftovers of any name) in `dir`.
temporaries <- function(dir) list.files(dir, "incomplete", all.files = TRUE)

rscript <- function() file.path(R.home("bin"), "Rscript")
r_libs <- function() paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))

# Starts `code` (R source text) in an Rscript of its own, in the background:
# the child writes its pid to <name>.pid first, and its exit status goes
# to <name>.status when it ends. Returns a function that waits (up to
# `timeout` seconds) for the file of `what` ("pid" or "status") and
# returns its line.
start_child <- function(code, dir, name) {
  skip_without_fresh_r()
  at <- function(ext) file.path(dir, paste0(name, ".", ext))
  writeLines(c(sprintf("writeLines(format(Sys.getpid()), %s)", deparse(at("pid"))),
               "library(Zygotab)", code), at("R"))
  command <- sprintf("%s %s --vanilla %s > %s 2>&1; echo $? > %s", r_libs(),
                     shQuote(rscript()), shQuote(at("R")), shQuote(at("log")),
                     shQuote(at("status")))
  system2("sh", c("-c", shQuote(command)), wait = FALSE)
  function(what, timeout = 60) {
    waited <- 0
    while (!(file.exists(at(what)) && length(readLines(at(what))) > 0L) && waited < timeout) {
      Sys.sleep(0.02)
      waited <- waited + 0.02
    }
    if (file.exists(at(what))) readLines(at(what)) else NA_character_
  }
}

test_that("out, exclude and extract are refused when they are a file that was read", {
  dir <- scratch_dir()
  set.seed(1)
  bed <- random_bed(dir, 20, 50)
  prefix <- sub("\\.bed$", "", bed)
  vcf <- write_vcf(file.path(dir, "v.vcf"), paste0("s", 1:3),
                   rep(list(c("1", "10", "b1", "A", "C", "GT", "0/1", "1/1", "0/0")), 5))
  writeLines("not an index", paste0(vcf, ".tbi"))
  file.copy(test_path("fixtures", paste0("layouts.", c("pgen", "pvar", "psam"))), dir)
  pgen <- file.path(dir, "layouts.pgen")
  file.symlink(paste0(prefix, ".bim"), file.path(dir, "link.tsv"))
  file.link(paste0(prefix, ".fam"), file.path(dir, "hard.tsv"))
  given <- list.files(dir, full.names = TRUE)
  sums <- tools::md5sum(given)
  cases <- list(
    list(bed, bed), list(bed, paste0(prefix, ".bim")), list(prefix, paste0(prefix, ".fam")),
    list(bed, file.path(dir, "link.tsv"), paste0(prefix, ".bim")),
    list(bed, file.path(dir, "hard.tsv"), paste0(prefix, ".fam")),
    list(vcf, vcf), list(vcf, paste0(vcf, ".tbi")),
    list(pgen, file.path(dir, "layouts.pvar")), list(pgen, file.path(dir, "layouts.psam")))
  for (case in cases) {
    read <- if (length(case) == 3L) case[[3L]] else case[[2L]]
    expect_error(hw_snps(case[[1L]], out = case[[2L]], progress = FALSE),
                 sprintf("`out` \\(%s\\) is the same file as %s, which this run reads",
                         case[[2L]], read), label = basename(case[[2L]]))
  }
  if (requireNamespace("future", quietly = TRUE)) {
    local_plan(future::sequential)
    expect_error(hw_snps(bed, shards = 2, out = bed), "`out` .* is the same file as .*x.bed")
    expect_error(hw_snps(bed, shards = 2, out = file.path(dir, "link.tsv")),
                 "`out` .*link.tsv.* is the same file as .*x.bim")
  }
  # A result read in this session: its lists of variants go elsewhere.
  r <- hw_snps(bed, progress = FALSE)
  for (name in c("exclude", "extract")) {
    args <- stats::setNames(list(r, 1e-6, paste0(prefix, ".bim")), c("x", "threshold", name))
    expect_error(do.call(hw_filter, args),
                 sprintf("`%s` \\(.*x.bim\\) is the same file as .*x.bim, which hw_snps\\(\\)", name))
  }
  expect_error(hw_filter(r, 1e-6, extract = file.path(dir, "hard.tsv")),
               "`extract` .* is the same file as .*x.fam")
  results <- file.path(dir, "r.tsv")
  suppressMessages(hw_snps(bed, out = results, progress = FALSE))
  back <- read_hw_snps(results)
  kept <- tools::md5sum(results)
  expect_error(hw_filter(back, 1e-6, exclude = results), "is the same file as .*r.tsv")
  expect_identical(tools::md5sum(results), kept)
  expect_identical(tools::md5sum(given), sums)
})

test_that("exclude and extract are refused when they name one file", {
  dir <- scratch_dir()
  r <- hw_snps(matrix(c(10, 20, 5, 3, 40, 1), 2, 3, dimnames = list(NULL, c("AA", "AB", "BB"))))
  lists <- file.path(dir, "lists.txt")
  for (same in list(c(lists, lists), c(lists, file.path(dir, ".", "lists.txt")))) {
    expect_error(hw_filter(r, 0.5, exclude = same[1L], extract = same[2L]),
                 "`exclude` and `extract` are one file")
    expect_false(file.exists(lists))
  }
  writeLines("kept", lists)
  file.symlink(lists, file.path(dir, "link.txt"))
  expect_error(hw_filter(r, 0.5, exclude = lists, extract = file.path(dir, "link.txt")),
               "`exclude` and `extract` are one file")
  expect_identical(readLines(lists), "kept")
  # Two files take the two lists.
  pass <- hw_filter(r, 0.5, exclude = lists, extract = file.path(dir, "pass.txt"))
  expect_identical(readLines(file.path(dir, "pass.txt")), pass$variant)
  expect_identical(readLines(lists), setdiff(r$variant, pass$variant))
})

test_that("a FIFO and a character device are written in place, standard output as itself", {
  skip_on_os("windows")
  dir <- scratch_dir()
  set.seed(2)
  bed <- random_bed(dir, 12, 60)
  plain <- file.path(dir, "plain.tsv")
  suppressMessages(hw_snps(bed, out = plain, progress = FALSE))
  rows <- readLines(plain)
  # A FIFO stays one, and its reader gets the rows (fewer bytes than a pipe
  # holds, so that this process can read them after writing).
  skip_if(Sys.which("mkfifo") == "")
  fifo <- file.path(dir, "rows.fifo")
  system2("mkfifo", shQuote(fifo))
  con <- fifo(fifo, "r", blocking = FALSE)
  suppressMessages(hw_snps(bed, out = fifo, progress = FALSE))
  got <- readLines(con)
  close(con)
  expect_identical(got, rows)
  expect_identical(system2("test", c("-p", shQuote(fifo))), 0L)
  expect_identical(temporaries(dir), character())
  # A character device (here a null device of its own) stays one.
  device <- file.path(dir, "null")
  made <- system2("mknod", c(shQuote(device), "c", "1", "3"), stderr = FALSE) == 0L
  if (made && !inherits(suppressWarnings(try(writeLines("x", device), silent = TRUE)), "try-error")) {
    suppressMessages(hw_snps(bed, out = device, progress = FALSE))
    expect_identical(system2("test", c("-c", shQuote(device))), 0L)
    expect_identical(temporaries(dir), character())
  }
  # Under Rscript, "-" and /dev/stdout are standard output: the rows and
  # nothing else (the value is invisible; the summary is a message).
  skip_without_fresh_r()
  for (out in c("-", "/dev/stdout")) {
    script <- file.path(dir, "child.R")
    writeLines(c(sprintf("setwd(%s)", deparse(dir)), "library(Zygotab)", "cat('before\\n')",
                 sprintf("hw_snps(%s, out = %s, progress = FALSE)", deparse(bed), deparse(out))),
               script)
    log <- file.path(dir, "child.log")
    got <- system2(rscript(), c("--vanilla", shQuote(script)), stdout = TRUE, stderr = log,
                   env = r_libs())
    expect_identical(got, c("before", rows), label = out)
    expect_match(readLines(log), "60 rows written to ", fixed = TRUE, all = FALSE)
    expect_identical(temporaries(dir), character())
  }
})

test_that("a run writes under a name of its own: two runs into one out do not mix", {
  skip_on_os("windows")
  dir <- scratch_dir()
  set.seed(3)
  bed <- random_bed(dir, 40, 3e5)
  alone <- file.path(dir, "alone.tsv")
  suppressMessages(hw_snps(bed, out = alone, progress = FALSE))
  # The fixed name of a temporary is no way into another file.
  out <- file.path(dir, "r.tsv")
  precious <- file.path(dir, "precious.txt")
  writeLines("precious", precious)
  file.symlink(precious, paste0(out, ".incomplete"))
  suppressMessages(hw_snps(bed, out = out, progress = FALSE))
  expect_identical(readLines(precious), "precious")
  expect_identical(Sys.readlink(paste0(out, ".incomplete")), precious)
  unlink(c(out, paste0(out, ".incomplete")))
  # So is the name that the parts of shards are joined under.
  if (requireNamespace("future", quietly = TRUE)) {
    local_plan(future::sequential)
    small <- random_bed(dir, 10, 40, "small")
    one <- file.path(dir, "one.tsv")
    suppressMessages(hw_snps(small, out = one, progress = FALSE))
    joined <- file.path(dir, "joined.tsv")
    writeLines("another run's rows", paste0(joined, ".incomplete"))
    suppressMessages(hw_snps(small, shards = 2, out = joined))
    expect_identical(readLines(paste0(joined, ".incomplete")), "another run's rows")
    expect_identical(readLines(joined), readLines(one))
    unlink(paste0(joined, ".incomplete"))
  }
  # Two runs at once: each publishes a whole file of its own.
  code <- sprintf("hw_snps(%s, out = %s, progress = FALSE)", deparse(bed), deparse(out))
  runs <- lapply(c("a", "b"), function(name) start_child(code, dir, name))
  expect_identical(vapply(runs, function(wait) wait("status", 120), ""), c("0", "0"))
  expect_identical(unname(tools::md5sum(out)), unname(tools::md5sum(alone)))
  expect_identical(temporaries(dir), character())
})

test_that("SIGTERM and SIGHUP leave no temporary; a temporary left by a killed run goes", {
  skip_on_os("windows")
  dir <- scratch_dir()
  set.seed(4)
  bed <- random_bed(dir, 40, 1e6)
  out <- file.path(dir, "r.tsv.gz")
  for (signal in c(tools::SIGTERM, tools::SIGHUP)) {
    if (ignored(signal)) next
    wait <- start_child(sprintf("hw_snps(%s, out = %s, progress = FALSE)", deparse(bed),
                                deparse(out)), dir, paste0("signal", signal))
    pid <- as.integer(wait("pid"))
    waited <- 0
    while (!length(temporaries(dir)) && waited < 60) {
      Sys.sleep(0.02)
      waited <- waited + 0.02
    }
    expect_length(temporaries(dir), 1L)
    Sys.sleep(0.3)
    tools::pskill(pid, signal)
    # Ended by the signal (128 + its number), not finished.
    expect_identical(wait("status"), format(128L + signal))
    expect_identical(temporaries(dir), character(), label = paste("signal", signal))
    expect_false(file.exists(out))
  }
  # A temporary of a process of this host that has ended is removed by the
  # next run into the same out; one of a process still running is not.
  host <- gsub("[^A-Za-z0-9-]", "_", sub("\\..*", "", Sys.info()[["nodename"]]))
  # A shell that has printed its pid has ended, waited for, when system2 returns.
  ended <- as.integer(system2("sh", c("-c", shQuote("echo $$")), stdout = TRUE))
  small <- random_bed(dir, 10, 20, "small")
  left <- file.path(dir, sprintf(".r.tsv.gz.%s.%d.abcdef.incomplete", host, c(ended, 1L)))
  file.create(left)
  suppressMessages(hw_snps(small, out = out, progress = FALSE))
  expect_identical(file.exists(left), c(FALSE, TRUE))
})

test_that("hw_snps(out =) returns its path invisibly, under Rscript too", {
  dir <- scratch_dir()
  set.seed(5)
  bed <- random_bed(dir, 10, 30)
  out <- file.path(dir, "r.tsv")
  v <- suppressMessages(withVisible(hw_snps(bed, out = out, progress = FALSE)))
  expect_false(v$visible)
  expect_identical(as.vector(v$value), out)
  if (requireNamespace("future", quietly = TRUE)) {
    local_plan(future::sequential)
    v <- suppressMessages(withVisible(hw_snps(bed, out = out, shards = 2)))
    expect_false(v$visible)
  }
  skip_without_fresh_r()
  log <- file.path(dir, "child.log")
  got <- system2(rscript(), c("--vanilla", "-e", shQuote(sprintf(
    "library(Zygotab); hw_snps(%s, out = %s, progress = FALSE)", deparse(bed), deparse(out)))),
    stdout = TRUE, stderr = log, env = r_libs())
  expect_identical(got, character())
  expect_match(readLines(log), "hw_snps: 30 rows written to", all = FALSE)
})

test_that("out as a folder is refused before the file is read; a missing folder says so alone", {
  dir <- scratch_dir()
  set.seed(6)
  bed <- random_bed(dir, 10, 30)
  # A .bed whose rows are cut short: reading it would fail.
  broken <- file.path(dir, "broken.bed")
  file.copy(bed, broken)
  file.copy(sub("bed$", "bim", bed), sub("bed$", "bim", broken))
  file.copy(sub("bed$", "fam", bed), sub("bed$", "fam", broken))
  writeBin(readBin(bed, "raw", 20L), broken)
  expect_error(hw_snps(broken, out = dir, progress = FALSE),
               sprintf("`out` (%s) is a folder", dir), fixed = TRUE)
  e <- tryCatch(hw_snps(bed, out = file.path(dir, "none", "r.tsv"), progress = FALSE),
                error = identity)
  expect_match(conditionMessage(e), "the folder of `out` \\(.*none\\) does not exist")
  expect_null(conditionCall(e))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE),
                   c("broken.bed", "broken.bim", "broken.fam", "x.bed", "x.bim", "x.fam"))
})
