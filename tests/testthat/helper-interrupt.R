# Ctrl-C from outside: a long job in an R of its own, interrupted by SIGINT.

# Runs `job` (R source text, a call that would take minutes) in a fresh R
# that has loaded Zygotab, sends it SIGINT `after` seconds into the job, and
# returns what that R reports: whether the job finished, the seconds from
# the signal to its interrupt handler, what the handler printed, and the
# value of `check` (R source text) evaluated afterwards in the same session.
# list(crashed = output) when that R did not report within `timeout`.
interrupt_in_fresh_r <- function(job, check, after = 1, timeout = 120) {
  skip_without_fresh_r()
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  file <- function(name) deparse(file.path(dir, name))
  writeLines(c(
    "library(Zygotab)",
    sprintf("writeLines(format(Sys.getpid()), %s)", file("pid")),
    "value <- tryCatch({",
    job,
    "  'finished'",
    "}, interrupt = function(e) {",
    "  stopped <- as.numeric(Sys.time())",
    "  cat('the interrupt handler ran\\n')",
    "  stopped",
    "})",
    sprintf("after <- local({%s})", check),
    sprintf("saveRDS(list(value = value, after = after), %s)", file("result"))),
    file.path(dir, "child.R"))
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  system2(file.path(R.home("bin"), "Rscript"),
          c("--vanilla", shQuote(file.path(dir, "child.R"))),
          stdout = file.path(dir, "output"), stderr = file.path(dir, "output"),
          wait = FALSE, env = paste0("R_LIBS=", shQuote(libs)))
  waited <- 0
  until <- function(name) {
    while (!file.exists(file.path(dir, name)) && waited < timeout) {
      Sys.sleep(0.05)
      waited <<- waited + 0.05
    }
    file.exists(file.path(dir, name))
  }
  output <- function() paste(readLines(file.path(dir, "output")), collapse = "\n")
  if (!until("pid")) return(list(crashed = output()))
  pid <- as.integer(readLines(file.path(dir, "pid")))
  Sys.sleep(after)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  if (!until("result")) {
    tools::pskill(pid, tools::SIGKILL)
    return(list(crashed = output()))
  }
  Sys.sleep(0.2)  # the result is written before R ends
  r <- readRDS(file.path(dir, "result"))
  list(finished = identical(r$value, "finished"),
       seconds = if (is.numeric(r$value)) r$value - sent else NA,
       output = output(), after = r$after)
}

# Sends SIGINT to this R process `after` seconds from now (from the time
# that ready() is TRUE, looked at every 0.05 s for at most a minute), from
# a forked copy of it, so that a call that this process makes meanwhile is
# interrupted as by Ctrl-C.
interrupt_this_r <- function(after, ready = function() TRUE) {
  me <- Sys.getpid()
  parallel::mcparallel({
    for (t in seq_len(1200)) if (!ready()) Sys.sleep(0.05)
    Sys.sleep(after)
    tools::pskill(me, tools::SIGINT)
  }, detached = TRUE)
  invisible()
}
