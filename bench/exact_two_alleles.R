# Exact test of two alleles against its floor: m1 logarithms for the lookup
# tables and one exponential per table ("ratio"), and against that floor plus
# allocating and writing the lookup tables once ("ratio+mem").
# Run: Rscript bench/exact_two_alleles.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()
load_floor()

samples <- list(c(600000L, 400000L), c(60000L, 40000L), c(5000L, 3000L),
                c(900L, 100L))
cat(sprintf("%-16s %8s %10s %10s %10s %14s %7s %9s\n", "counts", "tables",
            "xtest s", "floor s", "memory s", "tables/s", "ratio", "ratio+mem"))
for (m in samples) {
  obs <- c(-1, 0.01, 0.5, 2)
  reps <- max(5, 2e7 %/% sum(m))
  run <- function() for (r in seq_len(reps))
    Zygotab:::exact_test(m, obs, time_limit = 60L)
  tables <- m[2] %/% 2 + 1
  t_x <- best_time(run) / reps
  t_f <- floor_time(m[1], tables, calls = reps) / reps
  t_m <- best_time(function() for (r in seq_len(reps))
    .C("floorTables", m[1], m[2], double(1))) / reps
  cat(sprintf("%-16s %8d %10.5f %10.5f %10.5f %14.3e %7.2f %9.2f\n",
              paste(m, collapse = ","), tables, t_x, t_f, t_m, tables / t_x,
              t_x / t_f, t_x / (t_f + t_m)))
}
