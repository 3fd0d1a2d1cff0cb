# Exact test of three or more alleles against its floor of one exponential
# per table, and the cost of reading the clock at every last-level step.
# Run: Rscript bench/exact_enumeration.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()
load_floor()

# A second build of the library without the clock check at the start of
# each last-level step (the checks of the homozygote steps stay), loaded
# under its own name. NULL when that check is not found in the source.
load_without_last_level_check <- function() {
  dir <- file.path(bench_work, "nocheck")
  unlink(dir, recursive = TRUE)
  dir.create(dir)
  src <- file.path(dirname(bench_dir), "src")
  file.copy(list.files(src, pattern = "\\.(cpp|h)$", full.names = TRUE), dir)
  file <- file.path(dir, "exact.cpp")
  code <- paste(readLines(file), collapse = "\n")
  check <- "\n *checkTimeLimit\\(\\);\n( *if \\(tableCount < 0\\) return;\n *lastLevel\\()"
  if (!grepl(check, code)) return(NULL)
  writeLines(sub(check, "\n\\1", code), file)
  lib <- file.path(dir, paste0("ZygotabNoCheck", .Platform$dynlib.ext))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "SHLIB", "-o", shQuote(lib),
                      shQuote(list.files(dir, "\\.cpp$", full.names = TRUE))),
                    stdout = FALSE, stderr = FALSE,
                    env = paste0("PKG_CXXFLAGS=",
                                 shQuote("-std=gnu++17 -fvisibility=hidden")))
  if (status != 0) stop("building the library without the check failed")
  dyn.load(lib)
  "ZygotabNoCheck"
}
nocheck <- load_without_last_level_check()
if (is.null(nocheck))
  cat("The last level's clock check was not found in src/exact.cpp;",
      "its share is not measured.\n")

# Samples with a few common alleles give long blocks of tables at the last
# level; samples with even counts give blocks of a few tables, where the
# steps above the last level weigh more.
samples <- list(c(700L, 700L, 700L), c(50L, 50L, 50L, 50L),
                c(100L, 60L, 12L, 6L, 3L, 3L), c(16L, 12L, 10L, 8L, 6L, 4L),
                c(60L, 40L, 10L, 4L, 2L, 2L, 1L, 1L),
                c(30L, 20L, 10L, 6L, 4L, 2L, 1L, 1L),
                c(8L, 7L, 6L, 5L, 4L, 3L, 2L, 1L))
obs <- c(-1, 1e-3, 0.5, 2)
xtest <- function(m, dll) {
  .C("xtest", m, length(m), obs, double(4), 0L, 0L, double(2), double(0),
     600L, count = double(1), PACKAGE = dll)$count
}

cat(sprintf("%-24s %10s %8s %8s %12s %6s %8s %7s\n", "counts", "tables",
            "xtest s", "floor s", "tables/s", "ratio", "no check", "share"))
for (m in samples) {
  tables <- xtest(m, "Zygotab")
  # The machines that run this are shared and their speed drifts: the runs
  # are interleaved and the best of each kept.
  t_x <- t_n <- t_f <- Inf
  for (r in 1:5) {
    t_x <- min(t_x, best_time(function() xtest(m, "Zygotab"), 1))
    if (!is.null(nocheck))
      t_n <- min(t_n, best_time(function() xtest(m, nocheck), 1))
    t_f <- min(t_f, floor_time(0, tables, reps = 1))
  }
  cat(sprintf("%-24s %10.4g %8.3f %8.3f %12.4g %6.2f %8.3f %+6.1f%%\n",
              paste(m, collapse = ","), tables, t_x, t_f, tables / t_x,
              t_x / t_f, t_n, 100 * (t_x - t_n) / t_n))
}
cat("ratio: xtest over the floor of one exp() per table.\n",
    "no check: xtest built without the clock check at every last-level ",
    "step; share: the time that check adds.\n", sep = "")
