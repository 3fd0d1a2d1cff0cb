# Looking at a result of genome size: on a 1e7 x 500 .bed (plink1.9
# --dummy 500 10000000 0.01), hw_snps() in memory, then summary(), print()
# and hw_filter(r, 1e-6) of its result, each timed in the same fresh R: the
# first call (which pays R's first full collection of the new result) and
# the best of three. Targets: summary and print within 0.5 s, hw_filter
# within 1 s. The file goes under ZYGOTAB_BENCH_DIR (/tmp/zygotab-genome),
# made once, and is removed at the end unless ZYGOTAB_BENCH_KEEP is set.
# ZYGOTAB_BENCH_BEFORE=<another checkout> times that one too, in the same
# run. ZYGOTAB_BENCH_SIZE sets another number of variants.
# Run: Rscript bench/look.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE)[1])), "common.R"))
install_package(attach = FALSE)
before_lib <- install_before()

if (!nzchar(Sys.which("plink1.9"))) {
  message("plink1.9 is needed (Debian package plink1.9)")
  quit(status = 0)
}
size <- Sys.getenv("ZYGOTAB_BENCH_SIZE", "1e7")
threads <- min(8L, parallel::detectCores())
data_dir <- Sys.getenv("ZYGOTAB_BENCH_DIR", "/tmp/zygotab-genome")
dir.create(data_dir, showWarnings = FALSE)
prefix <- file.path(data_dir, paste0("look500_", size))
made <- character()
if (!file.exists(paste0(prefix, ".bed"))) {
  status <- system2(Sys.which("plink1.9"), c("--dummy", 500, format(as.numeric(size),
                                             scientific = FALSE), 0.01, "--make-bed",
                                             "--out", prefix, "--silent"),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("plink1.9 --dummy failed")
  made <- paste0(prefix, c(".bed", ".bim", ".fam", ".log"))
}

# The seconds of hw_snps(), and of the first and the best of three calls of
# summary(), print() and hw_filter(), in a fresh R with the package of
# library `lib`.
look_run <- function(lib) {
  script <- file.path(bench_work, "look-run.R")
  writeLines(c(
    sprintf("library(Zygotab, lib.loc = %s)", deparse(lib)),
    sprintf("t <- system.time(r <- hw_snps(%s, cores = %d, progress = FALSE))[['elapsed']]",
            deparse(prefix), threads),
    "calls <- list(summary = function() summary(r),",
    "              print = function() capture.output(print(r)),",
    "              hw_filter = function() hw_filter(r, 1e-6))",
    "out <- c(hw_snps = t)",
    "for (name in names(calls)) {",
    "  s <- replicate(3, system.time(calls[[name]]())[['elapsed']])",
    "  out[paste0(name, c('_first', '_best'))] <- c(s[1], min(s))",
    "}",
    "cat(out, '\\n')"), script)
  v <- as.numeric(strsplit(trimws(system2(file.path(R.home("bin"), "Rscript"), script,
                                          stdout = TRUE)), " ")[[1]])
  names(v) <- c("hw_snps", outer(c("first", "best"), c("summary", "print", "hw_filter"),
                                 function(a, b) paste0(b, "_", a)))
  v
}

cat(sprintf("%s x 500 .bed, %d threads (load %s)\n\n", size, threads,
            strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
rows <- list(this = look_run(file.path(bench_work, "lib")))
if (nzchar(before_lib)) rows$before <- look_run(before_lib)
print(round(do.call(rbind, rows), 3))
this <- rows$this
cat(sprintf(paste0("\nsummary %.2f s, print %.2f s (targets 0.5 s); hw_filter %.2f s ",
                   "(target 1 s); first calls %.2f, %.2f, %.2f s\n"),
            this[["summary_best"]], this[["print_best"]], this[["hw_filter_best"]],
            this[["summary_first"]], this[["print_first"]], this[["hw_filter_first"]]))
if (!nzchar(Sys.getenv("ZYGOTAB_BENCH_KEEP"))) unlink(made)
