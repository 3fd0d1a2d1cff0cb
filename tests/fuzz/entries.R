# Random and hostile arguments for every exported function and for every
# wrapper of the library's registered entries (the functions of the
# namespace that call .C or .Call), run by tools/fuzz-entries.sh in an R
# whose address space is capped, so that a request for more memory than
# the data need ends as R's "cannot allocate" error, which counts as a
# failure here, rather than as the machine's OOM kill.
#
# A call passes when it returns, or raises an error with a message; it
# fails when R cannot allocate, when it runs for more than `slow` seconds,
# or when R dies (the script then never prints its last line, and the
# case it was in is the last one in the log). Errors that show an argument
# got through unchecked (R's own messages of a bad subscript and the like,
# and from an exported function any error that does not name its argument,
# as R's coercions and match.arg() give) are listed as unclear, not failed.
# Every registered entry must be reached by some function fuzzed, so that a
# new entry cannot go unfuzzed.
#
# Rscript tests/fuzz/entries.R <cases per function> <seed>

args <- commandArgs(TRUE)
script_path <- function() {
  file <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  normalizePath(sub("^--file=", "", file[1L]))
}
cases <- if (length(args) >= 1L) as.integer(args[1L]) else 40L
seed <- if (length(args) >= 2L) as.integer(args[2L]) else 20261224L
slow <- 30
set.seed(seed)
suppressPackageStartupMessages(library(Zygotab))
ns <- asNamespace("Zygotab")

# ---- What is fuzzed ----

exported <- getNamespaceExports(ns)
calls_library <- function(f) {
  body <- paste(deparse(f), collapse = "\n")
  grepl("\\.(C|Call)[(,]", body)
}
internal <- Filter(function(name) {
  f <- get(name, ns)
  is.function(f) && calls_library(f)
}, ls(ns, all.names = TRUE))
targets <- sort(union(exported, internal))

registered <- unlist(lapply(getDLLRegisteredRoutines("Zygotab"), names), use.names = FALSE)
reached <- unique(unlist(lapply(targets, function(name)
  regmatches(paste(deparse(get(name, ns)), collapse = "\n"),
             gregexpr("C_[A-Za-z0-9_]+", paste(deparse(get(name, ns)), collapse = "\n")))[[1L]])))
unreached <- setdiff(registered, sub("^C_", "", reached))

# ---- Argument pools ----

dir <- tempfile("fuzz-entries")
dir.create(dir)
write_text <- function(name, lines) {
  path <- file.path(dir, name)
  writeLines(lines, path)
  invisible(path)
}
vcf <- write_text("ok.vcf", c(
  "##fileformat=VCFv4.2",
  paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT",
          "s1", "s2", "s3"), collapse = "\t"),
  paste(c("1", "5", "r1", "A", "G", ".", ".", ".", "GT", "0/0", "0/1", "1/1"), collapse = "\t"),
  paste(c("X", "6", "r2", "A", "G,T", ".", ".", ".", "GT", "0/2", "1", "2/2"), collapse = "\t")))
bim <- write_text("ok.bim", c("1\tv1\t0\t5\tA\tG", "1\tv2\t0\t6\tC\tT"))
invisible(write_text("ok.fam", c("f a 0 0 1 -9", "f b 0 0 2 -9", "f c 0 0 0 -9")))
writeBin(as.raw(c(0x6c, 0x1b, 0x01, 0x1b, 0x2d)), file.path(dir, "ok.bed"))
garbage <- file.path(dir, "garbage.vcf")
writeBin(as.raw(sample(0:255, 3000, TRUE)), garbage)
gzbomb <- file.path(dir, "bomb.vcf.gz")
writeBin(as.raw(c(0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 0x42, 0x43, 2, 0, 27, 0,
                  3, 0, 0, 0, 0, 0, 0xf0, 0xff, 0xff, 0xff)), gzbomb)
empty <- file.path(dir, "empty.vcf")
invisible(file.create(empty))
subdir <- file.path(dir, "dir.vcf")
dir.create(subdir)
paths <- list(vcf, bim, file.path(dir, "ok"), file.path(dir, "ok.bed"), garbage, gzbomb,
              empty, subdir, file.path(dir, "none.vcf"), "", NA_character_,
              c(vcf, vcf), 1)

big <- c(5e8, 1.5e9, 3e9, 2^31 - 1, 2^31)
numbers <- list(0, 1, 2, 3, 7, 100, 1e4, -1, -2^31, NA, NaN, Inf, -Inf, 0.5, 1e300,
                2^31, 2^53, big[sample.int(length(big), 1L)])
count_vectors <- function() {
  k <- sample(c(0:6, 20, 1300), 1L)
  switch(sample.int(6L, 1L),
         sample(0:30, k, TRUE),
         sort(sample(0:300, k, TRUE), decreasing = TRUE),
         c(sample(big, 1L), sample(0:5, max(k - 1L, 0L), TRUE)),
         sample(c(-1, NA, 0.5, Inf, 3), k, TRUE),
         rep(65536, k),
         sample(0:1e5, k, TRUE))
}
genotypes <- function() {
  n <- sample(0:40, 1L)
  a <- sample(c("A", "B", "C", "D", NA, "", "0"), n, TRUE)
  b <- sample(c("A", "B", "C", "D", NA), n, TRUE)
  switch(sample.int(4L, 1L), paste(a, b, sep = "/"), cbind(a, b),
         data.frame(l1 = paste(a, b, sep = "/"), l2 = paste(b, a, sep = "/")),
         matrix(sample(c("0/0", "0/1", "1/1", "./.", "1|2"), 12, TRUE), 3))
}
snp_frame <- function() {
  n <- sample(0:5, 1L)
  pick_count <- function() sample(c(0, 1, 5, 50, 1e4, NA, -1, 0.5, big), n, TRUE,
                                  prob = c(3, 3, 3, 3, 2, 1, 1, 1, rep(0.4, length(big))))
  d <- data.frame(AA = pick_count(), AB = pick_count(), BB = pick_count())
  if (runif(1) < 0.3) d <- cbind(d, A = pick_count(), B = pick_count())
  d
}
dosages <- function() matrix(sample(c(0, 1, 2, NA, 3, -1), 24, TRUE,
                                    prob = c(4, 4, 4, 1, 0.2, 0.2)), 6)
hostile <- list(NULL, NA, NaN, Inf, -1, 0, 1e300, "x", character(0), integer(0),
                list(), TRUE, 1:3, matrix(1:4, 2), data.frame(a = 1), mean,
                factor("a"), as.raw(1:3), new.env(), quote(x))
open_reader <- function() {
  r <- tryCatch(Zygotab:::open_vcf(sample(c(vcf, vcf, gzbomb, garbage), 1L)),
                error = function(e) NULL, warning = function(w) NULL)
  if (!is.null(r) && runif(1) < 0.3) Zygotab:::close_vcf(r$reader)
  r$reader
}

# A value for an argument, by its name where the name says what it holds.
by_name <- function(name) {
  pick <- function(pool) pool[[sample.int(length(pool), 1L)]]
  switch(name,
    x = switch(sample.int(5L, 1L), genotypes(), snp_frame(), dosages(), pick(paths),
               count_vectors()),
    counts = , m = , alleles = , A = , B = , AA = , AB = , BB = count_vectors(),
    obs = as.double(sample(c(-1, 0.5, 0, 1, NA, Inf, -1e300, 2), 4L, TRUE)),
    trials = , count = , ceiling = , max = , max_tables = , start = , first = ,
    n_samples = , n_variants = , hist_stat = , k = , threads = ,
    cores = , copies = , expected = pick(numbers),
    # A histogram is the caller's own vector, as long as the caller asks:
    # its bins are not drawn in the billions.
    bins = pick(list(-2^31, -3, 0, 1, 6, 50, 1e5, NA, 0.5)),
    time_limit = pick(list(0, 1, 1, -1, NA, as.integer(1))),
    path = , file = pick(paths),
    reader = open_reader(),
    sex = sample(c(0:4, NA), sample(c(0:4, 1e3), 1L), TRUE),
    kind = if (runif(1) < 0.5) pick(list("exact", "montecarlo", "count", "scores", "x"))
           else sample(c(0:5, NA), sample(c(0:4, 1e3), 1L), TRUE),
    side = , alternative = pick(list("auto", "deficit", "excess", "both", NA, 3)),
    tie = pick(list("rounding", "factor", "x", NA)),
    statistic = pick(list("LLR", "Prob", "U", "X2", "G", NA)),
    method = pick(list("auto", "exact", "montecarlo", "x")),
    bounds = as.double(sample(c(0, 1, -5, 10, NA, Inf), 2L, TRUE)),
    result = tryCatch(hw_test(data.frame(l1 = c("A/A", "A/B", "B/B", "A/B")),
                              time_limit = 1), error = function(e) NULL),
    request = list(counts = suppressWarnings(as.integer(count_vectors())), observed = runif(4),
                   time_limit = 1L, trials = pick(numbers)),
    NULL)
}

# Arguments for f: each formal left to its default, given a value that its
# name calls for, or given a hostile value.
arguments_for <- function(f) {
  out <- list()
  for (name in setdiff(names(formals(f)), "...")) {
    u <- runif(1)
    if (u < 0.25 && !identical(formals(f)[[name]], quote(expr = ))) next
    value <- if (u < 0.8) by_name(name) else hostile[[sample.int(length(hostile), 1L)]]
    out[name] <- list(value)
  }
  # Whatever is left without a time limit is given one, so that no case
  # runs for long on purpose.
  if ("time_limit" %in% names(formals(f)) && is.null(out$time_limit)) out$time_limit <- 1
  if ("progress" %in% names(formals(f))) out$progress <- FALSE
  out
}

# ---- The run ----

unclear <- paste(
  "subscript out of bounds", "missing value where TRUE/FALSE needed",
  "argument is of length zero", "the condition has length", "non-numeric argument",
  "invalid 'length' argument", "array over-run", "non-conformable",
  "invalid subscript", "replacement has", "embedded nul", sep = "|")
# An exported function must besides name the argument it refuses, which R's
# coercions and match.arg() do not; the wrappers of the entries are reached
# only through the checks of the exported functions.
unclear_exported <- paste(unclear, "cannot coerce type", "'arg' must be",
                          "'arg' should be one of", sep = "|")
bomb <- "cannot allocate|could not allocate|memory exhausted"

known <- function() hw_test(c("A/A", "A/B", "B/B", "A/A", "A/B", "A/C", "C/C"),
                            method = "exact")$p_values
before <- known()
failures <- character(0)
unclear_seen <- character(0)
calls <- 0L
cat("fuzzing", length(targets), "functions,", cases, "cases each, seed", seed,
    "(after the calls kept in entry-cases.R)\n")
if (length(unreached))
  failures <- c(failures, paste("registered entries that no fuzzed function calls:",
                                toString(unreached)))
# Runs one call (`label`, the call shown as `what`) and judges it; `unclear`
# is what an unclear error looks like there.
judge <- function(label, what, run, unclear) {
  cat("CASE", what, "\n")  # the last line of the log when R dies in the call
  started <- proc.time()[["elapsed"]]
  out <- tryCatch(withCallingHandlers(
    list(value = run()),
    warning = function(w) invokeRestart("muffleWarning"),
    message = function(m) invokeRestart("muffleMessage")),
    error = function(e) list(error = conditionMessage(e)))
  took <- proc.time()[["elapsed"]] - started
  calls <<- calls + 1L
  if (!is.null(out$error) && grepl(bomb, out$error))
    failures <<- c(failures, paste0(what, ": memory: ", out$error))
  else if (took > slow)
    failures <<- c(failures, sprintf("%s: took %.0f s", what, took))
  else if (!is.null(out$error) && (!nzchar(out$error) || grepl(unclear, out$error)))
    unclear_seen <<- c(unclear_seen, paste0(what, ": ", out$error))
  for (con in setdiff(getAllConnections(), 0:2)) try(close(getConnection(con)), silent = TRUE)
}

kept <- source(file.path(dirname(script_path()), "entry-cases.R"))$value
for (i in seq_along(kept))
  judge(sprintf("kept case %d", i), paste(deparse(kept[[i]]), collapse = " "),
        function() eval(kept[[i]], globalenv()), unclear)
for (name in targets) {
  f <- get(name, ns)
  for (case in seq_len(cases)) {
    a <- arguments_for(f)
    label <- sprintf("%s case %d", name, case)
    judge(label, paste0(label, " (", paste(deparse(a, width.cutoff = 100, nlines = 3),
                                           collapse = " "), ")"),
          function() do.call(f, a),
          if (name %in% exported) unclear_exported else unclear)
  }
}
if (!identical(known(), before)) failures <- c(failures, "the library answers differently after the fuzz")
cat("\n", calls, "calls,", length(unclear_seen), "unclear errors,", length(failures), "failures\n")
if (length(unclear_seen)) cat("unclear errors:", unclear_seen, sep = "\n  ")
if (length(failures)) cat("\nFAILURES:", failures, sep = "\n  ")
cat("\nFUZZ-END", length(failures), "\n")
