# The checks of the arguments that several exported functions take, in one
# place, so that one argument has the same limits and the same error
# wherever it is passed. Each returns its argument, or stops saying what it
# was given and what to pass instead.

# What `v` is, in a few words, for an error message: a scalar shown as
# itself (a string quoted, its control bytes escaped), anything else by its
# kind and length.
seen_as <- function(v) {
  if (is.null(v)) return("NULL")
  if (is.function(v)) return("a function")
  if (is.environment(v)) return("an environment")
  if (is.data.frame(v)) return(sprintf("a data frame of %d columns", length(v)))
  if (is.list(v)) return(sprintf("a list of length %d", length(v)))
  if (length(v) != 1L) return(sprintf("%s of length %d", class(v)[1L], length(v)))
  if (is.factor(v)) return("a factor")
  if (is.character(v)) {
    if (is.na(v)) return("NA")
    shown <- encodeString(v, quote = "\"")
    return(if (nchar(shown) > 60L) paste0(substr(shown, 1L, 56L), "...\"") else shown)
  }
  if (is.numeric(v) || is.logical(v)) return(format(v))
  sprintf("a %s", class(v)[1L])
}

is_number <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v)

# A whole number from lo to hi.
check_whole <- function(v, name, lo, hi) {
  if (!(is_number(v) && v >= lo && v <= hi && v == round(v)))
    stop(sprintf("`%s` must be a whole number from %s to %s, got %s", name,
                 format(lo), format(hi), seen_as(v)), call. = FALSE)
  v
}

# The number of Monte Carlo tables of a test: up to what the library can
# draw and count in one run.
check_trials <- function(trials) {
  check_whole(trials, "trials", 1, library_limits()$maxCopies - 8)
}

# A ceiling on a number of tables: at least 1, Inf for none.
check_ceiling <- function(v, name) {
  if (!(is_number(v) && v >= 1))
    stop(sprintf("`%s` must be a number of at least 1 (Inf for no limit), got %s",
                 name, seen_as(v)), call. = FALSE)
  v
}

check_time_limit <- function(time_limit) {
  if (!(is_number(time_limit) && time_limit >= 0))
    stop(sprintf(paste0("`time_limit` must be a number of seconds, 0 or more ",
                        "(Inf for none), got %s"), seen_as(time_limit)), call. = FALSE)
  time_limit
}

check_flag <- function(v, name) {
  if (!(is.logical(v) && length(v) == 1L && !is.na(v)))
    stop(sprintf("`%s` must be TRUE or FALSE, got %s", name, seen_as(v)), call. = FALSE)
  v
}

# A number of cores, or a cluster when `cluster_ok`.
check_cores <- function(cores, cluster_ok = TRUE) {
  if (cluster_ok && inherits(cores, "cluster")) return(cores)
  if (cluster_ok && identical(cores, "future")) {
    need_future("cores = \"future\"")
    return(cores)
  }
  if (!(is_number(cores) && cores >= 1 && cores == round(cores)))
    stop(sprintf("`cores` must be a whole number of at least 1%s, got %s",
                 if (cluster_ok) paste(" or a cluster made by parallel::makeCluster()",
                                       "(or \"future\": shares of the loci as futures",
                                       "under future::plan())") else "",
                 seen_as(cores)), call. = FALSE)
  cores
}

# One of the strings `choices`, as match.arg() takes it (the whole vector,
# the default left in place, is its first; a unique abbreviation is the
# choice it begins), or with `several`, one or more of them. The choices
# are by default the default of the caller's argument `name`.
check_choice <- function(v, name, choices = NULL, several = FALSE) {
  if (is.null(choices))
    choices <- eval(formals(sys.function(sys.parent()))[[name]], parent.frame())
  if (identical(v, choices)) return(if (several) choices else choices[1L])
  if (is.character(v) && !is.object(v) && length(v) >= 1L && (several || length(v) == 1L) &&
      !anyNA(v) && all(nzchar(v))) {
    at <- pmatch(v, choices, duplicates.ok = TRUE)
    if (!anyNA(at)) return(unique(choices[at]))
  }
  stop(sprintf("`%s` should be %s %s, got %s", name,
               if (several) "one or more of" else "one of",
               paste0("\"", choices, "\"", collapse = ", "), seen_as(v)), call. = FALSE)
}

# The name of one file.
check_file_name <- function(v, name) {
  if (!(is.character(v) && length(v) == 1L && !is.na(v) && nzchar(v)))
    stop(sprintf("`%s` must be the name of one file, got %s", name, seen_as(v)),
         call. = FALSE)
  v
}

# The reading settings shared by every form of genotype text: the
# separators between the two alleles of a genotype and the codes of
# missing data.
check_reading <- function(sep, missing) {
  if (!(is.character(sep) && length(sep) >= 1L && !anyNA(sep) &&
        (all(nzchar(sep)) || identical(sep, ""))))
    stop("`sep` must be one or more non-empty strings, such as c(\"/\", \"|\"), ",
         "or \"\" alone for genotypes of two one-character alleles written ",
         "together (\"GT\"), got ", seen_as(sep), call. = FALSE)
  if (!(is.character(missing) && !anyNA(missing)))
    stop("`missing` must be a character vector of codes for missing ",
         "genotypes or alleles, such as c(\".\", \"-9\") (NA is always missing), got ",
         seen_as(missing), call. = FALSE)
}
