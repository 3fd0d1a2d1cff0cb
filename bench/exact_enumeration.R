# Exact test of three or more alleles against its floor of one exponential
# per table, and the cost of reading the clock at every last-level step.
# Run: Rscript bench/exact_enumeration.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()
load_floor()

# Two more builds of the library, made alike and loaded under their own
# names: one of the sources as they are, one without the clock check at the
# start of each last-level step (the checks of the homozygote steps stay),
# by the switch that the sources have for it.
src <- file.path(dirname(bench_dir), "src")
variants <- c(build_library("ZygotabCheck", src),
              build_library("ZygotabNoCheck", src, "ZYGOTAB_NO_LAST_LEVEL_CHECK"))

# Samples with a few common alleles give long blocks of tables at the last
# level; samples with even counts give blocks of a few tables, where the
# steps above the last level weigh more.
samples <- list(c(600L, 600L, 600L), c(40L, 40L, 40L, 40L),
                c(100L, 60L, 12L, 6L, 3L, 3L), c(20L, 14L, 10L, 8L, 5L, 3L),
                c(60L, 40L, 10L, 4L, 2L, 2L, 1L, 1L),
                c(8L, 7L, 6L, 5L, 4L, 3L, 2L, 1L))
obs <- c(-1, 1e-3, 0.5, 2)
# The package goes through its wrapper; the two variant builds are
# libraries of their own, which only lookup by name reaches.
xtest <- function(m, dll) {
  if (dll == "Zygotab") return(Zygotab:::exact_test(m, obs, time_limit = 600L)$tables)
  .C("xtest", m, length(m), obs, double(4), 0L, 0L, double(2), double(0),
     600L, count = double(1), PACKAGE = dll)$count
}

cat(sprintf("%-24s %10s %8s %8s %12s %6s %7s %7s %7s\n", "counts",
            "tables", "xtest s", "floor s", "tables/s", "ratio", "check",
            "no check", "share"))
for (m in samples) {
  tables <- xtest(m, "Zygotab")
  # The machines that run this are shared and their speed drifts: the runs
  # are interleaved and the best of each kept.
  t_x <- t_f <- Inf
  t_v <- c(Inf, Inf)
  for (r in 1:9) {
    t_x <- min(t_x, best_time(function() xtest(m, "Zygotab"), 1))
    for (v in seq_along(variants))
      t_v[v] <- min(t_v[v], best_time(function() xtest(m, variants[v]), 1))
    t_f <- min(t_f, floor_time(0, tables, reps = 1))
  }
  cat(sprintf("%-24s %10.4g %8.3f %8.3f %12.4g %6.2f %7.3f %7.3f %+6.1f%%\n",
              paste(m, collapse = ","), tables, t_x, t_f, tables / t_x,
              t_x / t_f, t_v[1], t_v[2], 100 * (t_v[1] - t_v[2]) / t_v[2]))
}
cat("ratio: xtest over the floor of one exp() per table.\n",
    "check, no check: two builds made alike, with and without the clock ",
    "check at every last-level step; share: the time that check adds.\n",
    sep = "")
