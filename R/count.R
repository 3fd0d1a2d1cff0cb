# hw_count(): how many genotype tables share a sample's allele counts, which
# is how many tables the exact test would visit.

hw_count <- function(x, max = Inf, time_limit = Inf, sep = c("/", "|"),
                     missing = c(".", "-9", "?", "NA", ""),
                     progress = interactive()) {
  check_ceiling(max, "max")
  check_time_limit(time_limit)
  check_flag(progress, "progress")
  check_reading(sep, missing)
  if (is_loci_frame(x, sep, missing))
    stop("hw_count() counts the tables of one locus; for a data frame of ",
         "loci use sapply(x, hw_count)", call. = FALSE)
  # A one-way table of allele counts is a vector of counts too.
  m <- if (is.numeric(x) && length(dim(x)) < 2L)
    allele_counts(stats::setNames(as.vector(x), names(x))) else
    read_sample(x, sep, missing)$counts
  if (length(m) < 2L) return(1)
  check_copies(m, "")
  why <- exact_obstacle(m, "the count")
  if (!is.null(why)) stop(why, call. = FALSE)
  ceiling <- if (is.finite(max)) max else 0
  limit <- as_seconds(time_limit)
  r <- NULL
  # How long a count takes is known only once it is done: a count that is
  # not done after a first look is announced, and then made in full.
  if (progress && length(m) > 2L && limit > 2L * LOOK_SECONDS) {
    r <- count_run(m, ceiling, LOOK_SECONDS)
    if (r$status == "time limit") {
      message(sprintf(paste0("the count has passed %.3g tables in %d s and ",
                             "may take very long; press Ctrl-C (Esc in the R ",
                             "GUI) to stop it, or set `max` or `time_limit` ",
                             "(progress = FALSE turns this message off)"),
                      r$tables, LOOK_SECONDS))
      r <- NULL
    }
  }
  if (is.null(r)) r <- count_run(m, ceiling, limit)
  if (r$complete) r$tables else structure(r$tables, complete = FALSE)
}

# A vector of allele counts, checked, without the alleles that do not occur
# and sorted largest first.
allele_counts <- function(m) {
  bad <- which(!is.finite(m) | m < 0 | m != round(m))
  if (length(bad))
    stop("allele count ", bad[1L], " is ", format(m[bad[1L]]), "; counts must be ",
         "whole numbers of 0 or more", call. = FALSE)
  if (sum(m) %% 2 != 0)
    stop("the allele counts add up to ", format(sum(m)), ", an odd number; ",
         "each individual carries two copies", call. = FALSE)
  sort(m[m > 0], decreasing = TRUE)
}
