# hw_count(): how many genotype tables share a sample's allele counts, which
# is how many tables the exact test would visit.

hw_count <- function(x, max = Inf, time_limit = Inf, sep = c("/", "|"),
                     missing = c(".", "-9", "?", "NA", "")) {
  if (!(is.numeric(max) && length(max) == 1L && !is.na(max) && max >= 1))
    stop("`max` must be a number of at least 1 (Inf for no ceiling)", call. = FALSE)
  if (!(is.numeric(time_limit) && length(time_limit) == 1L &&
        !is.na(time_limit) && time_limit >= 0))
    stop("`time_limit` must be a number of seconds, 0 or more (Inf for none)",
         call. = FALSE)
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
  r <- count_tables(m, if (is.finite(max)) max else 0, as_seconds(time_limit))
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
