# Under Rscript, where progress is off by default, a long exact test still
# says before it starts how long it may take, on stderr; progress = FALSE
# silences it.

# Runs hw_test on a sample of 5 x 100 copies (more than 8e10 tables) with
# method = "exact" and a time limit of one second in an Rscript of its own,
# and returns what it wrote to stderr.
stderr_of_long_exact <- function(extra) {
  skip_without_fresh_r()
  script <- tempfile(fileext = ".R")
  err <- tempfile()
  on.exit(unlink(c(script, err)))
  writeLines(c(
    "library(Zygotab)",
    "copies <- rep(c('A', 'B', 'C', 'D', 'E'), each = 100L)",
    "g <- paste(copies[seq(1, 500, 2)], copies[seq(2, 500, 2)], sep = '/')",
    sprintf("try(hw_test(g, method = 'exact', time_limit = 1%s), silent = TRUE)", extra)),
    script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = FALSE, stderr = err, timeout = 60,
          env = paste0("R_LIBS=", shQuote(libs)))
  paste(readLines(err), collapse = "\n")
}

test_that("a long exact test is announced on stderr under Rscript unless progress = FALSE", {
  said <- stderr_of_long_exact("")
  expect_match(said, "the exact test visits more than [0-9.e+]+ tables")
  expect_match(said, "progress = FALSE turns this message off")
  expect_false(grepl("the exact test visits", stderr_of_long_exact(", progress = FALSE")))
})
