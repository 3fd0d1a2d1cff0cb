# Benchmark of small inputs that once cost far more than their size, each
# run timed as a whole process (start, package load, read, test, exit)
# beside plink2 --hardy on the same files, in one run:
# - a .bim of 320,000 and of 1e6 distinct chromosome names over a .bed of 4
#   samples (plink2 refuses more than about 65,000 names, even with
#   --allow-extra-chr: its time is that of the refusal);
# - a .fam of 1e6 samples over 20 variants, with peak memory (maximum
#   resident set size) beside that of an R that only loads the package.
# Targets: 1e6 names within 2 s; the .fam within 5x plink2's time and 300
# MB above that R. ZYGOTAB_BENCH_BEFORE=<another checkout> times that one's
# hw_snps() too (cut at ZYGOTAB_BENCH_BEFORE_LIMIT seconds, 400 by
# default). Run: Rscript bench/input_costs.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
install_package()
before_lib <- install_before()
need_plink()
data_dir <- file.path(bench_work, "input-costs")
dir.create(data_dir, showWarnings = FALSE)  # under tempdir(): gone when R ends
run <- function(program, ...) {
  status <- system2(Sys.which(program), c(..., "--silent"), stdout = FALSE, stderr = FALSE)
  if (status != 0) stop(program, " failed: ", paste(c(...), collapse = " "))
}

# A .bed of 4 samples and n variants whose .bim names a chromosome a
# variant (c1, c2, ...).
many_names <- function(n) {
  prefix <- file.path(data_dir, paste0("names", n))
  run("plink1.9", "--dummy", 4, sprintf("%d", as.integer(n)), 0.01, "--make-bed", "--out", prefix)
  bim <- readLines(paste0(prefix, ".bim"))
  writeLines(paste0("c", seq_len(n), sub("^[^\t]*", "", bim)), paste0(prefix, ".bim"))
  prefix
}

# Seconds, peak memory (MB) and exit status of a whole process, from
# /usr/bin/time -v; `limit` seconds cut it (its time then shows as NA).
whole_process <- function(command, args, limit = 0) {
  log <- file.path(data_dir, "time.txt")
  status <- suppressWarnings(system2("/usr/bin/time", c("-v", command, args), stdout = FALSE,
                                     stderr = log, timeout = limit))
  t <- readLines(log)
  field <- function(name) sub(".*: ", "", grep(name, t, value = TRUE, fixed = TRUE))
  if (!length(field("Elapsed (wall clock)")))
    return(list(seconds = NA_real_, mb = NA_real_, status = status))
  clock <- as.numeric(strsplit(field("Elapsed (wall clock)"), ":")[[1]])
  list(seconds = sum(clock * 60^(rev(seq_along(clock)) - 1)),
       mb = as.numeric(field("Maximum resident set size")) / 1024,
       status = as.integer(field("Exit status")))
}

# R running `code` with the package loaded from `lib`, best of `reps`.
ours <- function(code, lib = file.path(bench_work, "lib"), reps = 3, limit = 0) {
  script <- file.path(data_dir, "run.R")
  writeLines(c(sprintf("library(Zygotab, lib.loc = %s)", deparse(lib)), code), script)
  runs <- lapply(seq_len(reps), function(i)
    whole_process(file.path(R.home("bin"), "Rscript"), shQuote(script), limit))
  runs[[which.min(vapply(runs, `[[`, 0, "seconds"))]]
}
plink <- function(prefix, reps = 3) {
  runs <- lapply(seq_len(reps), function(i)
    whole_process(Sys.which("plink2"), c("--bfile", prefix, "--hardy", "--allow-extra-chr",
                                         "--threads", 1, "--out", file.path(data_dir, "hardy"),
                                         "--silent")))
  runs[[which.min(vapply(runs, `[[`, 0, "seconds"))]]
}
test_call <- function(prefix) sprintf("invisible(hw_snps(%s, progress = FALSE))", deparse(prefix))
before <- function(prefix) {
  if (!nzchar(before_lib)) return(NA_real_)
  limit <- as.numeric(Sys.getenv("ZYGOTAB_BENCH_BEFORE_LIMIT", "400"))
  ours(test_call(prefix), before_lib, reps = 1, limit = limit)$seconds
}

rows <- list()
add <- function(case, mine, theirs, before_s) {
  rows[[length(rows) + 1L]] <<- data.frame(
    case = case, before_s = before_s, hw_snps_s = mine$seconds, plink2_s = theirs$seconds,
    ratio = mine$seconds / theirs$seconds, plink2_refused = theirs$status != 0,
    hw_snps_mb = mine$mb, plink2_mb = theirs$mb)
}
for (n in c(320000, 1e6)) {
  prefix <- many_names(n)
  add(sprintf("%s chromosome names", format(n, big.mark = ",", scientific = FALSE)),
      ours(test_call(prefix)), plink(prefix), if (n < 1e6) before(prefix) else NA_real_)
}
prefix <- file.path(data_dir, "samples")
run("plink1.9", "--dummy", 1000000, 20, 0.01, "--make-bed", "--out", prefix)
r_alone <- ours("invisible()")
fam <- ours(test_call(prefix))
add(".fam of 1e6 samples x 20 variants", fam, plink(prefix), before(prefix))
cat("\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
cat(sprintf(paste0("\nR that only loads the package: %.2f s, %.0f MB; the .fam run %.0f MB ",
                   "above it (at most 300), %.1fx plink2's time (at most 5)\n"),
            r_alone$seconds, r_alone$mb, fam$mb - r_alone$mb,
            fam$seconds / rows[[3]]$plink2_s))
cat("Times are whole processes, best of three; before_s is one run of the checkout",
    "of ZYGOTAB_BENCH_BEFORE (NA: not given, or cut at the limit)\n")
