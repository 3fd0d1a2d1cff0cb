# Data of many loci in the forms that population geneticists keep them in:
# adegenet's genind objects, pegas's loci objects, and data frames with two
# allele columns per locus. Each is turned into a data frame with one column
# of text genotypes per locus (alleles joined by the first separator of
# `sep`), together with the populations it carries, if any.

# list(loci, pop): the loci of x as genotype text and the populations that x
# itself names (NULL when it names none).
genotype_frame <- function(x, sep, layout) {
  if (inherits(x, "genind")) return(genind_loci(x, sep))
  if (inherits(x, "loci")) return(pegas_loci(x, sep))
  if (layout == "pairs") {
    if (!is.data.frame(x) && !is.matrix(x))
      stop("layout = \"pairs\" takes a data frame or matrix with two allele ",
           "columns per locus, not an object of class \"", class(x)[1L], "\"",
           call. = FALSE)
    return(list(loci = paired_loci(as.data.frame(x, stringsAsFactors = FALSE),
                                   sep), pop = NULL))
  }
  list(loci = x, pop = NULL)
}

# A genind object of codominant markers in diploids, read from its table of
# allele counts per individual (a missing genotype has NA counts).
genind_loci <- function(x, sep) {
  if (!requireNamespace("adegenet", quietly = TRUE))
    stop("reading a genind object needs the adegenet package",
         call. = FALSE)
  if (!identical(x@type, "codom"))
    stop("the genind object holds markers of type \"", x@type, "\"; ",
         "hw_test() needs codominant markers (type \"codom\"), whose ",
         "genotypes are known", call. = FALSE)
  ploidy <- unique(adegenet::ploidy(x))
  if (!identical(as.numeric(ploidy), 2))
    stop("the genind object holds individuals of ploidy ",
         paste(sort(ploidy), collapse = ", "), "; hw_test() tests diploids",
         call. = FALSE)
  counts <- adegenet::tab(x)
  locus_of <- adegenet::locFac(x)
  alleles <- adegenet::alleles(x)
  loci <- lapply(stats::setNames(nm = levels(locus_of)), function(locus) {
    a <- alleles[[locus]]
    check_allele_names(a, sep, locus)
    n <- counts[, locus_of == locus, drop = FALSE]
    missing <- is.na(rowSums(n))
    n[missing, ] <- 0
    held <- n > 0
    first <- max.col(held, ties.method = "first")
    last <- max.col(held, ties.method = "last")
    homozygous <- n[cbind(seq_len(nrow(n)), first)] == 2
    g <- paste(a[first], a[ifelse(homozygous, first, last)], sep = sep[1L])
    g[missing] <- NA_character_
    g
  })
  list(loci = data.frame(loci, check.names = FALSE, stringsAsFactors = FALSE),
       pop = adegenet::pop(x))
}

# A loci object of pegas: its locus columns hold genotypes "a/b" (or "a|b"
# when phased), and a column "population", when there is one, names the
# populations.
pegas_loci <- function(x, sep) {
  cols <- attr(x, "locicol")
  loci <- lapply(unclass(x)[cols], function(g) {
    g <- gsub("|", "/", as.character(g), fixed = TRUE)
    if (sep[1L] != "/") {
      check_allele_names(unlist(strsplit(unique(g[!is.na(g)]), "/",
                                         fixed = TRUE)), sep, NULL)
      g <- gsub("/", sep[1L], g, fixed = TRUE)
    }
    g
  })
  pop <- if ("population" %in% names(x)[-cols]) unclass(x)[["population"]]
  list(loci = data.frame(loci, check.names = FALSE, stringsAsFactors = FALSE),
       pop = pop)
}

# Two adjacent columns per locus, allele 1 and allele 2, named after the
# common stem of the two column names ("CSF1PO-1" and "CSF1PO-2" make
# "CSF1PO"). Numeric alleles (17.3) are written as R prints them.
paired_loci <- function(x, sep) {
  if (ncol(x) == 0L || ncol(x) %% 2L != 0L)
    stop("layout = \"pairs\" takes two allele columns per locus; the data ",
         "frame has ", ncol(x), ngettext(ncol(x), " column", " columns"),
         call. = FALSE)
  first <- seq(1L, ncol(x), by = 2L)
  columns <- names(x)
  if (is.null(columns)) columns <- character(ncol(x))
  loci <- column_stems(columns)
  loci <- ifelse(nzchar(loci), loci, paste0("locus", seq_along(first)))
  loci <- make.unique(loci, sep = "_")
  genotypes <- lapply(first, function(j) {
    a1 <- allele_text(x[[j]])
    a2 <- allele_text(x[[j + 1L]])
    check_allele_names(c(a1, a2), sep, loci[(j + 1L) / 2L])
    g <- paste(a1, a2, sep = sep[1L])
    g[is.na(a1) | is.na(a2)] <- NA_character_
    g
  })
  data.frame(stats::setNames(genotypes, loci), check.names = FALSE,
             stringsAsFactors = FALSE)
}

# The stem that each pair of adjacent column names shares: their longest
# common beginning, without the separators it ends in ("" when they share
# none).
column_stems <- function(columns) {
  first <- seq(1L, length(columns), by = 2L)
  vapply(first, function(j) {
    a <- strsplit(columns[j], "")[[1L]]
    b <- strsplit(columns[j + 1L], "")[[1L]]
    same <- seq_len(min(length(a), length(b)))
    same <- same[cumsum(a[same] != b[same]) == 0L]
    sub("[-_. :]+$", "", paste(a[same], collapse = ""))
  }, "")
}

# Alleles as text: numbers as R prints them (17.3, 9), NA and empty text as
# missing.
allele_text <- function(v) {
  v <- if (is.numeric(v)) as.character(v) else trimws(as.character(v))
  v[!is.na(v) & !nzchar(v)] <- NA_character_
  v
}

# Refuses allele names that contain a separator of alleles: joined into
# genotypes, they would not split back.
check_allele_names <- function(a, sep, locus) {
  bad <- which(holds_separator(a, sep))
  if (length(bad) && unjoined(sep))
    stop(if (!is.null(locus)) paste0("locus \"", locus, "\": "), "allele \"",
         a[bad[1L]], "\" is not one character, which `sep = \"\"` needs; ",
         "choose a separator such as \"/\"", call. = FALSE)
  if (length(bad))
    stop(if (!is.null(locus)) paste0("locus \"", locus, "\": "), "allele \"",
         a[bad[1L]], "\" contains a separator of alleles (`sep`: ",
         paste0("\"", sep, "\"", collapse = ", "), "); choose another `sep`",
         call. = FALSE)
}

# Which of the texts v hold one of the separators `sep`.
holds_separator <- function(v, sep) {
  # Alleles written together can be told apart only as single characters.
  if (unjoined(sep)) return(!is.na(v) & nchar(v) != 1L)
  Reduce(`|`, lapply(sep, function(s) grepl(s, v, fixed = TRUE)))
}

# Whether data frame x, given as one genotype column per locus, rather holds
# two allele columns per locus: an even number of columns, adjacent names
# that pair up by a stem of their own, and no value holding a separator.
# The names are looked at first and the values of each column once each:
# reading every cell as text took longer than the tests of 1000 loci.
looks_like_pairs <- function(x, sep) {
  if (!is.data.frame(x) || ncol(x) < 4L || ncol(x) %% 2L != 0L) return(FALSE)
  stems <- column_stems(names(x))
  if (!all(nzchar(stems)) || anyDuplicated(stems)) return(FALSE)
  values <- unlist(lapply(x, function(col) unique(allele_text(unique(col)))))
  values <- values[!is.na(values)]
  length(values) > 0L && !any(holds_separator(values, sep))
}

# The loci of x as a data frame of genotype text and the population of each
# individual (NULL to test them all together), or NULL when x is the sample
# of a single locus and no populations are asked for. `pop` is NULL (the
# populations that x carries, if any), FALSE (none), the name of a column of
# x, or one label per individual.
loci_data <- function(x, pop, sep, missing, layout) {
  labels <- NULL
  # What read_genepop() reads holds the file's populations in its column
  # population: they are the populations unless others (or none) are given.
  if (inherits(x, "genepop_frame") && "population" %in% names(x) &&
      !identical(pop, "population")) {
    if (is.null(pop)) pop <- "population"
    else x <- x[names(x) != "population"]
  }
  if (is.data.frame(x) && !inherits(x, "loci") && layout == "genotypes")
    check_not_counts(x, sep)
  if (is.character(pop) && length(pop) == 1L && is.data.frame(x) &&
      pop %in% names(x)) {
    labels <- x[[pop]]
    # The locus columns of a loci object are marked by position.
    if (!inherits(x, "loci")) x <- x[names(x) != pop]
  }
  asked <- !is.null(pop) && !isFALSE(pop)
  if ((is.character(x) || is.factor(x)) && is.null(dim(x)) && asked)
    x <- data.frame(locus = as.character(x), stringsAsFactors = FALSE)
  if (is.data.frame(x) && !inherits(x, "loci") && layout == "genotypes" &&
      !is_loci_frame(x, sep, missing)) {
    # Two allele columns, read as one locus without populations, are one
    # locus with them too.
    if (!asked) return(NULL)
    layout <- "pairs"
  }
  if (!inherits(x, c("genind", "loci")) && layout == "genotypes" &&
      !is_loci_frame(x, sep, missing)) {
    if (asked)
      stop("populations (`pop`) need the genotypes of many individuals: a ",
           "data frame of loci, a genind or loci object, or a vector of ",
           "genotypes", call. = FALSE)
    return(NULL)
  }
  data <- genotype_frame(x, sep, layout)
  if (layout == "genotypes" && !inherits(x, c("genind", "loci")) &&
      looks_like_pairs(data$loci, sep))
    stop("the columns hold single alleles, not genotypes joined by \"", sep[1L],
         "\", and pair up as two alleles per locus (\"", names(x)[1L],
         "\" and \"", names(x)[2L], "\", ...); use layout = \"pairs\"",
         call. = FALSE)
  if (isFALSE(pop)) labels <- NULL
  else if (is.null(pop)) labels <- data$pop
  else if (is.null(labels)) labels <- pop
  list(loci = data$loci, pop = population_factor(labels, nrow(data$loci)))
}

# Population labels as a factor with the populations in their own order
# (the levels of a factor, else the order of first appearance); NULL for
# none.
population_factor <- function(labels, n) {
  if (is.null(labels)) return(NULL)
  if (!(is.atomic(labels) || is.factor(labels)) || !is.null(dim(labels)))
    stop("`pop` must be the name of a column of `x` or a vector of ",
         "population labels, one per individual, got ", seen_as(labels), call. = FALSE)
  if (length(labels) != n)
    stop(if (is.character(labels) && length(labels) == 1L)
           paste0("`pop` (\"", labels, "\") names no column of `x`; give ",
                  "the name of a column or one population label per ",
                  "individual") else
           paste0("`pop` has ", length(labels), " labels for ", n,
                  " individuals; give one population label per individual"),
         call. = FALSE)
  if (anyNA(labels))
    stop("the population of individual ", which(is.na(labels))[1L], " is ",
         "NA (", sum(is.na(labels)), " in all); give every individual a ",
         "population", call. = FALSE)
  if (is.factor(labels)) droplevels(labels)
  else factor(labels, levels = unique(labels))
}

# Refuses a data frame of numbers given as loci: where no column holds
# genotype text and three or more hold numbers, those are counts (or
# positions), as in tables of genotype counts with a row per variant. A
# frame of loci with a column of numbers is left to the message about that
# column (which also names `sep`, for genotypes joined by another text),
# and two allele columns (of one locus) and frames that pair up as two
# allele columns per locus to the readers of alleles.
check_not_counts <- function(x, sep) {
  if (ncol(x) == 2L) return(invisible())
  numeric <- vapply(x, function(v) is.numeric(v) && !all(is.na(v)), NA)
  if (sum(numeric) < 3L || looks_like_pairs(x, sep)) return(invisible())
  text <- unlist(lapply(x[!numeric], function(v) unique(as.character(v))))
  if (any(holds_separator(text[!is.na(text)], sep))) return(invisible())
  numbers <- names(x)[numeric]
  shown <- utils::head(numbers, 6L)
  triple <- if (all(c("AA", "AB", "BB") %in% numbers)) c("AA", "AB", "BB")
            else genotype_name_triple(numbers)
  quoted <- function(v) paste0("\"", v, "\"", collapse = ", ")
  stop("the data frame holds numbers in ", length(numbers), " of its ", ncol(x),
       " columns (", quoted(shown), if (length(numbers) > length(shown)) ", ...",
       "), not genotypes; hw_test() takes a data frame of loci with text ",
       "genotypes (\"A/B\") in each column. For genotype counts of biallelic ",
       "variants, a row each, use hw_snps(x)",
       if (is.null(triple)) paste0(" with counts = c(...) naming the columns of ",
                                   "the counts of AA, AB and BB")
       else paste0(", which reads columns ", quoted(triple), " as the counts ",
                   "of AA, AB and BB"),
       "; for the genotype counts of one sample of any number of alleles, give ",
       "hw_test() a square matrix with the allele names as dimnames",
       call. = FALSE)
}
