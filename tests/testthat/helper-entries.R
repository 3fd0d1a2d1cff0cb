# A sample of n individuals with k alleles whose allele counts are drawn at
# random (each at least 1, largest first) and whose genotypes pair the allele
# copies at random, as under Hardy-Weinberg proportions: list(m, obs).
# Unlike random_sample it never has to retry, so it suits small n and large k.
pairing_sample <- function(k, n) {
  m <- sort(as.vector(rmultinom(1, 2 * n - k, rgamma(k, 1))) + 1,
            decreasing = TRUE)
  copies <- sample(rep(seq_len(k), m))
  first <- copies[seq_len(n)]
  second <- copies[n + seq_len(n)]
  i <- pmax(first, second)
  j <- pmin(first, second)
  a <- matrix(tabulate((j - 1) * k + i, k * k), k, k)
  list(m = as.integer(m), obs = unname(ref_stats(a, m)))
}

# Seconds of wall-clock time that evaluating expr takes, and its value.
timed <- function(expr) {
  begin <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - begin)
}

# Runs `code` (R source text) in a fresh R process that has loaded Zygotab,
# and returns the value of its last expression; or list(crashed = output)
# when that R died or did not finish within `timeout` seconds. A call that
# could crash the library then fails one test instead of ending the run.
in_fresh_r <- function(code, timeout = 60) {
  script <- tempfile(fileext = ".R")
  result <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, result)))
  writeLines(c("library(Zygotab)", "value <- local({", code, "})",
               sprintf("saveRDS(value, %s)", deparse(result))), script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  output <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
    stdout = TRUE, stderr = TRUE, timeout = timeout,
    env = paste0("R_LIBS=", shQuote(libs))))
  if (!file.exists(result))
    return(list(crashed = paste(c(paste("status", attr(output, "status")),
                                  output), collapse = "\n")))
  readRDS(result)
}
