# Many loci: one test per genotype column of a data frame, optionally spread
# over worker processes (the library keeps its state per process, so loci
# run in separate processes rather than threads).

# A data frame is read as loci, one genotype column each, unless it is a
# pair of allele columns: two columns that are not both genotype text.
is_loci_frame <- function(x, sep) {
  if (!is.data.frame(x)) return(FALSE)
  if (ncol(x) != 2L) return(TRUE)
  all(vapply(x, function(col) {
    (is.character(col) || is.factor(col)) &&
      all(grepl(sep, col[!is.na(col)], fixed = TRUE))
  }, NA))
}

# Tests every locus of data frame x; returns one row per locus. Every locus
# is read and checked before any test runs, and each gets its own seed drawn
# up front from R's random stream, so the results depend on the seed but not
# on `cores` or on which worker ran which locus.
test_loci <- function(x, settings) {
  if (ncol(x) == 0L) stop("the data frame holds no loci", call. = FALSE)
  loci <- names(x)
  if (is.null(loci)) loci <- character(ncol(x))
  loci <- ifelse(nzchar(loci), loci, paste0("locus", seq_along(x)))
  wheres <- sprintf("locus \"%s\": ", loci)
  samples <- Map(function(col, where) {
    s <- read_sample(as.character(col), settings$sep, where)
    if (length(s$counts) >= 2L)
      s$obstacles <- check_method(s$counts, settings$method, where)
    s
  }, x, wheres)
  jobs <- Map(list, sample = samples, where = wheres,
              seed = sample.int(.Machine$integer.max, ncol(x)))
  rows <- run_jobs(jobs, settings)
  failed <- Find(function(r) inherits(r, "error"), rows)
  if (!is.null(failed)) stop(conditionMessage(failed), call. = FALSE)
  rows <- unname(rows)
  column <- function(name, type) vapply(rows, function(r) r[[name]], type)
  fell_back <- column("fell_back", NA)
  if (any(fell_back))
    message("the exact test reached the time limit at ", sum(fell_back),
            " loci (", paste(loci[fell_back], collapse = ", "),
            "); the Monte Carlo test was used there (see the note column)")
  out <- data.frame(locus = loci, individuals = column("individuals", 0),
                    alleles = column("alleles", 0L), method = column("method", ""),
                    tables = column("tables", 0), p_LLR = column("p_LLR", 0),
                    p_Prob = column("p_Prob", 0), p_U = column("p_U", 0),
                    p_X2 = column("p_X2", 0), note = column("note", ""),
                    stringsAsFactors = FALSE)
  attr(out, "alternative") <- settings$alternative
  out
}

# One locus, as one row of the result; an error comes back as the condition
# so that the worker that met it does not hide which locus it was.
test_locus <- function(job, kind, settings) {
  s <- job$sample
  row <- function(type, tables, p, note, fell_back = FALSE) {
    list(individuals = s$individuals, alleles = length(s$counts), method = type,
         tables = tables, p_LLR = p[[1L]], p_Prob = p[[2L]], p_U = p[[3L]],
         p_X2 = p[[4L]], note = paste(note, collapse = "; "),
         fell_back = fell_back)
  }
  if (length(s$counts) == 0L)
    return(row("none", 0, rep(NA_real_, 4L), "no genotypes"))
  if (length(s$counts) == 1L)
    return(row("none", 1, rep(1, 4L),
               sprintf("only one allele (\"%s\") occurs", names(s$counts))))
  set.seed(job$seed, kind = kind[1L], normal.kind = kind[2L],
           sample.kind = kind[3L])
  tryCatch({
    r <- test_sample(s, settings, job$where)
    row(r$type, r$tables, r$p_values,
        c(sub(job$where, "", r$fallback, fixed = TRUE), r$note),
        fell_back = !is.null(r$fallback))
  }, error = function(e) e)
}

# Runs test_locus on every job, in this process or on `cores` worker
# processes, with a text progress bar once the run has taken more than a
# second. R's random state in this process is left as it was.
run_jobs <- function(jobs, settings) {
  cluster <- NULL
  cores <- settings$cores
  if (cores > 1L && length(jobs) > 1L) {
    cluster <- parallel::makeCluster(min(cores, length(jobs)),
                                     type = if (.Platform$OS.type == "windows")
                                       "PSOCK" else "FORK")
    on.exit(parallel::stopCluster(cluster), add = TRUE)
  }
  kind <- RNGkind()
  chunk <- if (is.null(cluster)) 1L else 4L * length(cluster)
  run_all <- function() {
    started <- Sys.time()
    bar <- NULL
    out <- vector("list", length(jobs))
    for (first in seq(1L, length(jobs), by = chunk)) {
      idx <- first:min(first + chunk - 1L, length(jobs))
      out[idx] <- if (is.null(cluster))
        lapply(jobs[idx], test_locus, kind = kind, settings = settings) else
        parallel::parLapplyLB(cluster, jobs[idx], test_locus, kind = kind,
                              settings = settings)
      if (settings$progress && is.null(bar) &&
          difftime(Sys.time(), started, units = "secs") > 1)
        bar <- utils::txtProgressBar(max = length(jobs), style = 3L)
      if (!is.null(bar)) utils::setTxtProgressBar(bar, max(idx))
    }
    if (!is.null(bar)) close(bar)
    out
  }
  if (is.null(cluster)) with_random_state(run_all()) else run_all()
}
