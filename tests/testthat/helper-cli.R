# The command `zygotab` run as a process, for the tests of its subcommands.

zygotab_path <- function() system.file("bin", "zygotab", package = "Zygotab")

# The install builds the command wherever the engine links without R, as
# it does: a package without it fails here (the install log's "zygotab:"
# lines say why), and the rest of the test is skipped.
skip_without_command <- function() {
  if (nzchar(zygotab_path())) return(invisible())
  fail("zygotab is not installed beside the package")
  skip("the command is not installed")
}

# Runs zygotab with `args`: list(status, out (standard output lines), err
# (standard error, one string)).
zygotab <- function(args, input = NULL) {
  err <- tempfile()
  on.exit(unlink(err))
  out <- suppressWarnings(system2(zygotab_path(), shQuote(args), stdout = TRUE,
                                  stderr = err, stdin = if (is.null(input)) "" else input))
  status <- attr(out, "status")
  list(status = if (is.null(status)) 0L else status, out = as.character(out),
       err = paste(readLines(err), collapse = "\n"))
}

expect_runs <- function(args) {
  r <- zygotab(args)
  expect(r$status == 0L, sprintf("zygotab %s ended with status %d: %s",
                                 paste(args, collapse = " "), r$status, r$err))
  invisible(r)
}
