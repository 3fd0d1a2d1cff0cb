# The plan of "auto" on microbov (adegenet): the methods chosen and the
# seconds of hw_test, on this machine as it is, on a machine made five times
# slower (the run stopped for 40 of every 50 ms), and beside busy processes
# on every core; the constants of the cost model measured again here; and the
# seconds of the count that decides, capped by its steps, in one run.
# Run: Rscript bench/determinism.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()
lib <- file.path(bench_work, "lib")

# Runs the script text `code` in a new R process (stopped for `stopped` of
# every 50 ms when `stopped` > 0) and returns what it saved as `value`.
run_apart <- function(code, stopped = 0) {
  result <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("library(Zygotab, lib.loc = %s)", deparse(lib)), code,
               sprintf("saveRDS(value, %s)", deparse(paste0(result, ".part"))),
               sprintf("file.rename(%s, %s)", deparse(paste0(result, ".part")),
                       deparse(result))), script)
  pid <- as.integer(system2("sh", c("-c", shQuote(sprintf(
    "%s --vanilla %s >/dev/null 2>&1 & echo $!", shQuote(file.path(R.home("bin"), "Rscript")),
    shQuote(script)))), stdout = TRUE))
  while (!file.exists(result)) {
    if (stopped > 0) {
      tools::pskill(pid, tools::SIGSTOP)
      Sys.sleep(stopped)
      tools::pskill(pid, tools::SIGCONT)
    }
    Sys.sleep(0.05 - stopped)
  }
  readRDS(result)
}

microbov_plan <- c("suppressPackageStartupMessages(library(adegenet))",
                   "data(microbov, package = 'adegenet')",
                   "set.seed(1)",
                   "seconds <- system.time(r <- hw_test(microbov))[['elapsed']]",
                   "value <- list(seconds = seconds, method = r$method, p = r$p_Prob)")
quiet <- run_apart(microbov_plan)
slow <- run_apart(microbov_plan, stopped = 0.04)
cores <- parallel::detectCores()
busy <- lapply(seq_len(cores), function(i) parallel::mcparallel(repeat sqrt(2)))
loaded <- run_apart(microbov_plan)
for (b in busy) tools::pskill(b$pid, tools::SIGKILL)
invisible(suppressWarnings(parallel::mccollect(busy, wait = FALSE)))
cat(sprintf("%-28s %10s %6s %6s %6s %14s\n", "microbov", "hw_test s", "exact", "MC", "none",
            "same P values"))
for (run in list(list("quiet", quiet), list("five times slower", slow),
                 list(sprintf("%d busy processes", cores), loaded))) {
  v <- run[[2]]
  cat(sprintf("%-28s %10.2f %6d %6d %6d %14s\n", run[[1]], v$seconds, sum(v$method == "exact"),
              sum(v$method == "montecarlo"), sum(v$method == "none"),
              identical(v$method, quiet$method) && identical(v$p, quiet$p)))
}

# The cost model again: seconds a table of the exact test, a table drawn and
# a pairing of the Monte Carlo test, by least squares over runs of one thread.
obs <- c(-1, 1e-3, 0.5, 2)
exact <- t(sapply(list(c(34L, 32L, 30L, 28L), c(60L, 50L, 40L, 30L), c(300L, 200L, 150L)),
                  function(m) c(tables = Zygotab:::count_run(m)$tables,
                                seconds = best_time(function() Zygotab:::exact_run(m, obs)))))
mc <- do.call(rbind, lapply(list(c(20L, 10L, 6L), c(400L, 300L, 200L, 100L),
                                 c(1000L, 600L, 400L), c(4000L, 3000L, 2000L, 1000L)),
  function(m) c(trials = 1e5, n = sum(m) / 2,
                seconds = best_time(function() Zygotab:::montecarlo_run(m, obs, 1e5)))))
fit <- stats::lm(seconds ~ 0 + trials + I(trials * n), data = as.data.frame(mc))
cat(sprintf("\nexact: %.3g s a table (kept: %.3g)\n", sum(exact[, "seconds"]) / sum(exact[, "tables"]),
            Zygotab:::plan_limits()$exactTableSeconds))
cat(sprintf("Monte Carlo: %.3g s a table drawn, %.3g s a pairing (kept: %.3g, %.3g)\n",
            stats::coef(fit)[[1]], stats::coef(fit)[[2]], Zygotab:::plan_limits()$montecarloTableSeconds,
            Zygotab:::plan_limits()$montecarloPairingSeconds))
# The count that decides, stopped by its cap on steps.
for (m in list(c(40L, 30L, 25L, 20L, 15L, 10L, 8L, 6L, 4L, 2L), rep(2L, 60))) {
  s <- system.time(r <- Zygotab:::count_run(m, work = Zygotab:::plan_limits()$countWork))[["elapsed"]]
  cat(sprintf("count of %d alleles to %.3g steps: %s after %.3g tables, %.2f s\n", length(m),
              Zygotab:::plan_limits()$countWork, r$status, r$tables, s))
}
