# Shared set-up of the benchmarks: installs the package from this checkout
# into a private library, builds the floor routine, and times calls.
bench_dir <- local({
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  normalizePath(dirname(file[1]))
})
bench_work <- file.path(tempdir(), "zygotab-bench")
dir.create(file.path(bench_work, "lib"), recursive = TRUE, showWarnings = FALSE)

install_package <- function(root = dirname(bench_dir), lib = file.path(bench_work, "lib"),
                            attach = TRUE) {
  pkg <- file.path(bench_work, paste0("pkg-", basename(lib)))
  dir.create(pkg, recursive = TRUE, showWarnings = FALSE)
  dir.create(lib, showWarnings = FALSE)
  files <- c("DESCRIPTION", "NAMESPACE", "R", "src", "man", "configure", "cleanup")
  file.copy(file.path(root, files[file.exists(file.path(root, files))]), pkg,
            recursive = TRUE)
  unlink(file.path(pkg, "src", c("*.o", "*.so")))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "-l", shQuote(lib), shQuote(pkg)),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("installing the package from ", root, " failed")
  if (attach) library(Zygotab, lib.loc = lib)
}

load_floor <- function() {
  src <- file.path(bench_work, "floor.c")
  file.copy(file.path(bench_dir, "floor.c"), src, overwrite = TRUE)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "SHLIB", shQuote(src)), stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("building the floor routine failed")
  dyn.load(file.path(bench_work, paste0("floor", .Platform$dynlib.ext)))
}

# Elapsed seconds of `call` (the text of an R call of the package), best of
# `reps` calls, in a fresh R that loads the package from library `lib`:
# another build than the one attached, such as that of another checkout.
time_in_library <- function(lib, call, reps = 3) {
  script <- file.path(bench_work, "time-in-library.R")
  writeLines(c(sprintf("library(Zygotab, lib.loc = %s)", deparse(lib)),
               sprintf("f <- function() %s", call),
               sprintf("cat(min(replicate(%d, system.time(f())[['elapsed']])))", reps)),
             script)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE))
}

# Elapsed seconds of one call of f, best of `reps` calls.
best_time <- function(f, reps = 3) {
  min(replicate(reps, system.time(f())[["elapsed"]]))
}

# Seconds of `calls` floor calls of nlog logarithms and ntables exponentials.
floor_time <- function(nlog, ntables, calls = 1, reps = 3) {
  best_time(function() for (r in seq_len(calls))
    .C("floorLoop", as.integer(nlog), as.double(ntables), double(1)), reps)
}

# A build of the library sources in directory `src` under its own name, made
# with the same flags for every build (without configure: BGZF blocks are
# inflated by zlib) and loaded, with the preprocessor
# symbols `defines` (such as "ZYGOTAB_NO_LAST_LEVEL_CHECK") set. Returns the
# name, for .C(..., PACKAGE = name).
build_library <- function(name, src, defines = character()) {
  dir <- file.path(bench_work, name)
  unlink(dir, recursive = TRUE)
  dir.create(dir)
  file.copy(list.files(src, pattern = "\\.(cpp|h)$", full.names = TRUE), dir)
  lib <- file.path(dir, paste0(name, .Platform$dynlib.ext))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "SHLIB", "-o", shQuote(lib),
                      shQuote(list.files(dir, "\\.cpp$", full.names = TRUE))),
                    stdout = FALSE, stderr = FALSE,
                    env = paste0("PKG_CXXFLAGS=",
                                 shQuote(paste(c("-std=gnu++17 -fvisibility=hidden",
                                                 sprintf("-D%s", defines)),
                                               collapse = " "))))
  if (status != 0) stop("building ", name, " failed")
  dyn.load(lib)
  name
}

# The checkout that ZYGOTAB_BENCH_BEFORE names, installed beside this one so
# that a benchmark times both in the same run: its library, or "" when the
# variable is unset.
install_before <- function() {
  tree <- Sys.getenv("ZYGOTAB_BENCH_BEFORE")
  if (!nzchar(tree)) return("")
  lib <- file.path(bench_work, "lib-before")
  install_package(tree, lib, attach = FALSE)
  lib
}

# Ends the benchmark, saying so, where plink1.9 or plink2 (its files' maker
# and its yardstick) is missing.
need_plink <- function() {
  if (!nzchar(Sys.which("plink1.9")) || !nzchar(Sys.which("plink2"))) {
    message("plink1.9 and plink2 are needed (Debian packages plink1.9, plink2): ",
            "no comparison is made")
    quit(status = 0)
  }
}
