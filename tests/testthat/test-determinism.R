# Results that depend on the data alone: neither on `cores` or `shards`, nor
# on how fast or busy the machine is; the test of two alleles as precise by
# every route; and one meaning of a time limit of 0 seconds.

# A VCF of `n` samples and `v` sites of three alleles whose frequencies
# vary from site to site, so that "auto" tests some exactly and some by
# Monte Carlo, and some lie near the line between the two.
three_allele_vcf <- function(path, n = 500, v = 80) {
  lines <- lapply(seq_len(v), function(i) {
    f <- stats::runif(3, 0.2, 1)
    a <- sample(0:2, 2 * n, TRUE, f / sum(f))
    c("1", 100 * i, paste0("m", i), "A", "C,G", "GT", paste(a[seq_len(n)], a[n + seq_len(n)], sep = "/"))
  })
  write_vcf(path, paste0("s", seq_len(n)), lines)
}

# The rows of a result as plain columns.
plain_rows <- function(r) lapply(unclass(r), as.vector)

test_that("the rows of sites of many alleles depend neither on cores nor on shards", {
  dir <- scratch_dir()
  set.seed(30)
  vcf <- three_allele_vcf(file.path(dir, "m.vcf"))
  # A budget of 0.01 s puts the line between the exact and the Monte Carlo
  # test at about a million tables, where these sites lie.
  old <- options(Zygotab.auto_seconds = 0.01)
  on.exit(options(old), add = TRUE)
  run <- function(...) {
    set.seed(1)
    args <- list(...)
    if (is.null(args$x)) args$x <- vcf
    do.call(hw_snps, c(args, list(trials = 1e4, progress = FALSE)))
  }
  one <- run(cores = 1)
  methods <- sub(":.*", "", sub("^3 alleles: ", "", one$note))
  expect_gt(sum(grepl("^Monte Carlo", methods)), 5)
  expect_gt(sum(grepl("^exact", methods)), 5)
  expect_identical(plain_rows(run(cores = 2)), plain_rows(one))
  expect_identical(plain_rows(run(cores = 4)), plain_rows(one))
  # Another seed draws other tables.
  set.seed(2)
  other <- hw_snps(vcf, trials = 1e4, progress = FALSE)
  mc <- grepl("Monte Carlo", one$note)
  expect_false(identical(other$p_Prob[mc], one$p_Prob[mc]))

  skip_if_not_installed("future")
  skip_if(Sys.which("bcftools") == "", "bcftools is not installed")
  gz <- file.path(dir, "m.vcf.gz")
  out <- suppressWarnings(system2("bcftools", c("view", "-Oz", "-o", gz, vcf),
                                  stdout = TRUE, stderr = TRUE))
  expect_null(attr(out, "status"))
  local_plan(future::sequential)
  whole <- run(cores = 1, x = gz)
  expect_identical(plain_rows(whole), plain_rows(one))
  for (shards in c(3, 7))
    expect_identical(plain_rows(run(shards = shards, x = gz)), plain_rows(one),
                     label = paste(shards, "shards"))
  # A .pgen of the same sites, cut by variants.
  skip_if(Sys.which("plink2") == "", "plink2 is not installed")
  prefix <- file.path(dir, "m")
  run_plink("plink2", c("--vcf", vcf, "--make-pgen", "--out", prefix), dir)
  pgen <- paste0(prefix, ".pgen")
  whole <- run(cores = 1, x = pgen)
  expect_identical(whole$p_Prob, one$p_Prob)
  expect_identical(plain_rows(run(shards = 7, x = pgen)), plain_rows(whole))
})

# The value of `expr` (a call of the package, as text) evaluated in a new R
# process on a machine made slow: the process is stopped for `stopped` of
# every `period` seconds, so that it gets a fifth of the time of a core, as
# on a machine five times slower or five times as busy.
on_slow_machine <- function(expr, period = 0.05, stopped = 0.04, within = 120) {
  dir <- tempfile("slow")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  result <- file.path(dir, "result.rds")
  script <- file.path(dir, "run.R")
  writeLines(c(sprintf("library(Zygotab, lib.loc = %s)", deparse(dirname(find.package("Zygotab")))),
               sprintf("value <- tryCatch(%s, error = function(e) structure(conditionMessage(e), class = 'failed'))", expr),
               sprintf("saveRDS(value, %s)", deparse(paste0(result, ".part"))),
               sprintf("file.rename(%s, %s)", deparse(paste0(result, ".part")), deparse(result))),
             script)
  pid <- as.integer(system2("sh", c("-c", shQuote(sprintf("%s --vanilla %s >/dev/null 2>&1 & echo $!",
                                                          shQuote(file.path(R.home("bin"), "Rscript")),
                                                          shQuote(script)))), stdout = TRUE))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  end <- Sys.time() + within
  while (!file.exists(result) && Sys.time() < end) {
    tools::pskill(pid, tools::SIGSTOP)
    Sys.sleep(stopped)
    tools::pskill(pid, tools::SIGCONT)
    Sys.sleep(period - stopped)
  }
  if (!file.exists(result)) stop("the slowed run did not finish in ", within, " s")
  value <- readRDS(result)
  if (inherits(value, "failed")) stop("the slowed run failed: ", value)
  value
}

test_that("the choice between the exact and the Monte Carlo test is the same on a slow machine", {
  skip_if_not_installed("adegenet")
  skip_on_os("windows")
  # Five of microbov's populations: 150 samples, some of which lie near the
  # line between the two tests.
  expr <- paste("{suppressPackageStartupMessages(library(adegenet));",
                "data(microbov, package = 'adegenet');",
                "x <- microbov[pop(microbov) %in% levels(pop(microbov))[1:5]];",
                "set.seed(1); r <- hw_test(x, trials = 2e4); list(method = r$method, p = r$p_Prob)}")
  quiet <- eval(parse(text = expr))
  expect_gt(sum(quiet$method == "exact"), 20)
  expect_gt(sum(quiet$method == "montecarlo"), 20)
  slow <- on_slow_machine(expr)
  expect_identical(slow$method, quiet$method)
  expect_identical(slow$p, quiet$p)
})

# The P value of Prob of a two-allele sample AA, AB, BB by plain R
# (helper-two-allele.R): the probabilities of the tables relative to the
# most probable one, so that no ln j! of the sample size, whose rounding
# alone is 1e-9 at a million, enters.
ratio_p <- function(AA, AB, BB) ratio_reference(c(AA, AB, BB))[["Prob"]]

test_that("hw_test of two alleles keeps 12 digits at a million, by the code hw_snps runs", {
  # The reference agrees with every table's probability summed by brute
  # force on small samples.
  brute <- function(AA, AB, BB) {
    m <- c(2 * AA + AB, AB + 2 * BB)
    n <- AA + AB + BB
    h <- seq(m[2] %% 2, min(m), by = 2)
    p <- exp(lfactorial(n) - lfactorial((m[1] - h) / 2) - lfactorial(h) -
               lfactorial((m[2] - h) / 2) + h * log(2) + sum(lfactorial(m)) - lfactorial(2 * n))
    sum(p[p <= p[h == AB] * (1 + 1e-9)])
  }
  for (g in list(c(20, 10, 5), c(3, 30, 4), c(0, 7, 40), c(25, 50, 25), c(11, 0, 9)))
    expect_equal(ratio_p(g[1], g[2], g[3]), brute(g[1], g[2], g[3]), tolerance = 1e-13,
                 label = toString(g))
  cases <- list(c(990124, 9752, 124), c(90000, 9500, 500), c(249000, 500000, 251000),
                c(30000, 45000, 25000), c(998000, 1990, 10))
  for (g in cases) {
    tab <- matrix(c(g[1], g[2], 0, g[3]), 2, dimnames = list(c("a", "b"), c("a", "b")))
    r <- hw_test(tab)
    snp <- hw_snps(data.frame(AA = g[1], AB = g[2], BB = g[3]))
    expect_lt(abs(r$p_values[["Prob"]] / ratio_p(g[1], g[2], g[3]) - 1), 1e-12)
    expect_identical(unname(r$p_values),
                     c(snp$p_LLR, snp$p_Prob, snp$p_U, snp$p_X2), label = toString(g))
  }
  # The reference of the first case to 11 digits, as computed elsewhere.
  expect_equal(ratio_p(990124, 9752, 124), 3.5060474389e-46, tolerance = 1e-10)
})

test_that("a time limit of 0 seconds allows no run, whatever the function and the sample", {
  two <- c(rep("A/A", 50), rep("A/B", 20), rep("B/B", 4))
  three <- c(rep("A/A", 5), rep("A/B", 2), rep("B/B", 4), "A/C", "C/C", "B/C")
  for (g in list(two, three)) {
    expect_error(hw_test(g, method = "exact", time_limit = 0),
                 "exact test reached the time limit of 0 s")
    expect_error(hw_test(g, time_limit = 0), "reached the time limit of 0 s")
    expect_error(hw_test(g, method = "montecarlo", time_limit = 0),
                 "reached the time limit of 0 s before it drew a table")
    expect_error(hw_test(data.frame(L1 = g, L2 = g), time_limit = 0),
                 'locus "L1": .*time limit of 0 s')
  }
  expect_error(hw_global(data.frame(L1 = two, L2 = rep(three, length.out = 74)), time_limit = 0),
               "time limit of 0 s ran out after 0 of")
  expect_false(attr(hw_count(c(50, 40, 30, 20), time_limit = 0), "complete"))
  # A sample with one possible table needs no run.
  expect_identical(hw_test(c("A/A", "A/A", "A/B"), time_limit = 0)$p.value, 1)
  vcf <- write_vcf(file.path(scratch_dir(), "t.vcf"), paste0("s", 1:3),
                   list(c("1", "10", "m1", "A", "C,G", "GT", "0/1", "2/2", "1/2"),
                        c("1", "20", "b1", "A", "C", "GT", "0/1", "1/1", "0/0")))
  expect_error(hw_snps(vcf, time_limit = 0, progress = FALSE), "m1.*time limit of 0 s")
  expect_identical(nrow(hw_snps(vcf, variants = 2, time_limit = 0, progress = FALSE)), 1L)
})

test_that("the same call of shards run again goes on with the seed of the parts it wrote", {
  skip_if_not_installed("future")
  skip_if(Sys.which("bcftools") == "", "bcftools is not installed")
  dir <- scratch_dir()
  set.seed(31)
  vcf <- three_allele_vcf(file.path(dir, "m.vcf"), v = 24)
  gz <- file.path(dir, "m.vcf.gz")
  out <- suppressWarnings(system2("bcftools", c("view", "-Oz", "-o", gz, vcf),
                                  stdout = TRUE, stderr = TRUE))
  expect_null(attr(out, "status"))
  old <- options(Zygotab.auto_seconds = 0.01)
  on.exit(options(old), add = TRUE)
  local_plan(future::sequential)
  run <- function(seed, ...) {
    set.seed(seed)
    hw_snps(gz, trials = 1e4, progress = FALSE, ...)
  }
  whole <- run(1)
  mc <- grepl("Monte Carlo", whole$note)
  expect_gt(sum(mc), 3)
  folder <- file.path(dir, "parts")
  dir.create(folder)
  parts <- suppressMessages(run(1, shards = 3, out = folder))
  # The second part is lost; the call run again under another seed writes
  # it with the seed of the two it keeps.
  unlink(c(parts[2], paste0(parts[2], ".record")))
  again <- suppressMessages(run(2, shards = 3, out = folder))
  expect_identical(again, parts)
  back <- lapply(parts, read_hw_snps)
  for (col in c("p_Prob", "p_LLR", "note"))
    expect_identical(unlist(lapply(back, function(b) as.vector(b[[col]]))),
                     as.vector(whole[[col]]), label = col)
  # Without parts to go on from, another seed draws other tables.
  unlink(list.files(folder, full.names = TRUE))
  other <- lapply(suppressMessages(run(2, shards = 3, out = folder)), read_hw_snps)
  expect_false(identical(unlist(lapply(other, `[[`, "p_Prob"))[mc], whole$p_Prob[mc]))
})
