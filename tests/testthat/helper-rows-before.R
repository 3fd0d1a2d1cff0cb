# The rows of a case of fixtures/rows-before.rds (see make-rows-before.R):
# hw_snps() of its input (a name of `inputs`, or a file of `folder`) with
# its other arguments, the run's seed set first; the result as a plain list
# of columns and its class, or with `out` the lines of the file written.
rows_of <- function(case, inputs, folder = ".") {
  x <- if (!is.null(case$file)) file.path(folder, case$file) else inputs[[case$x]]
  if (isTRUE(case$matrix)) x <- as.matrix(x)
  args <- case[setdiff(names(case), c("x", "file", "matrix", "out"))]
  set.seed(1)
  if (isTRUE(case$out)) {
    out <- tempfile(fileext = ".tsv")
    on.exit(unlink(out))
    suppressMessages(do.call(hw_snps, c(list(x), args, list(out = out))))
    return(readLines(out))
  }
  r <- do.call(hw_snps, c(list(x), args))
  c(list(class = class(r)), unclass(r))
}
