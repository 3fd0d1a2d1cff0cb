# Reading a sample: every accepted form of input is turned into one genotype
# table with its alleles sorted by count, largest first, so that the tests
# never see how the genotypes were given.

# The sample of one locus from any single-locus form of x. `where` prefixes
# every error message (empty for a lone sample, 'locus "..": ' for one of
# many). Returns list(table, counts, individuals, missing): table is the k by
# k genotype table with counts on and below the diagonal, counts the allele
# counts (named, largest first), missing the number of genotypes dropped as
# NA. Counts are kept as doubles until the limits of the library have been
# checked.
read_sample <- function(x, sep = "/", where = "") {
  if (is_count_matrix(x))
    return(sample_from_counts(matrix(as.double(x), nrow(x),
                                     dimnames = list(rownames(x), colnames(x))),
                              where))
  if ((is.matrix(x) || is.data.frame(x)) && ncol(x) == 2L) {
    a1 <- as.character(x[, 1L, drop = TRUE])
    a2 <- as.character(x[, 2L, drop = TRUE])
    return(sample_from_pairs(a1, a2, where))
  }
  if (is.character(x) || is.factor(x))
    return(sample_from_genotypes(as.character(x), sep, where))
  stop(where, "cannot read genotypes from ",
       if (is.matrix(x) || is.data.frame(x))
         paste(ncol(x), ngettext(ncol(x), "column; ", "columns; ")) else
         paste0("an object of class \"", class(x)[1L], "\"; "),
       "give genotypes as text (\"A/B\"), a two-column matrix or data frame ",
       "of alleles, or a square matrix of genotype counts with allele names ",
       "as dimnames", call. = FALSE)
}

# A square numeric matrix whose row and column names are the same alleles
# holds genotype counts; any other two-column matrix holds allele pairs.
is_count_matrix <- function(x) {
  is.matrix(x) && is.numeric(x) && nrow(x) == ncol(x) &&
    !is.null(rownames(x)) && identical(rownames(x), colnames(x))
}

# Text genotypes, one per individual, each two alleles joined by sep.
sample_from_genotypes <- function(g, sep, where) {
  parts <- strsplit(g[!is.na(g)], sep, fixed = TRUE)
  bad <- which(lengths(parts) != 2L |
                 vapply(parts, function(p) any(!nzchar(trimws(p))), NA))
  if (length(bad)) {
    i <- which(!is.na(g))[bad[1L]]
    stop(where, "genotype ", i, " (\"", g[i], "\") does not split into two ",
         "alleles at \"", sep, "\"", call. = FALSE)
  }
  alleles <- trimws(unlist(parts, use.names = FALSE))
  s <- sample_from_pairs(alleles[c(TRUE, FALSE)], alleles[c(FALSE, TRUE)], where)
  s$missing <- sum(is.na(g))
  s
}

# Two alleles per individual; an individual with either allele missing is
# dropped.
sample_from_pairs <- function(a1, a2, where) {
  missing <- is.na(a1) | is.na(a2)
  a1 <- a1[!missing]
  a2 <- a2[!missing]
  alleles <- sort(unique(c(a1, a2)), method = "radix")
  i <- match(a1, alleles)
  j <- match(a2, alleles)
  k <- length(alleles)
  counts <- tabulate((pmin(i, j) - 1L) * k + pmax(i, j), k * k)
  # Entry (max, min) of the k by k matrix: below the diagonal.
  tab <- matrix(counts, k, k, dimnames = list(alleles, alleles))
  s <- sorted_sample(tab)
  s$missing <- sum(missing)
  s
}

# A square matrix of genotype counts. Counts may sit on and below the
# diagonal, on and above it, or on both sides when the matrix is symmetric:
# each unordered pair is then counted once.
sample_from_counts <- function(x, where) {
  bad <- which(!is.finite(x) | x < 0 | x != round(x), arr.ind = TRUE)
  if (length(bad)) {
    r <- bad[1L, 1L]
    c <- bad[1L, 2L]
    stop(where, "the genotype count in row \"", rownames(x)[r], "\", column \"",
         colnames(x)[c], "\" is ", format(x[r, c]), "; counts must be whole ",
         "numbers of 0 or more", call. = FALSE)
  }
  upper <- upper.tri(x)
  if (any(x[upper] != 0) && any(t(x)[upper] != 0)) {
    asym <- which(x != t(x), arr.ind = TRUE)
    if (length(asym)) {
      r <- asym[1L, 1L]
      c <- asym[1L, 2L]
      stop(where, "the count matrix has counts on both sides of the diagonal ",
           "and is not symmetric: row \"", rownames(x)[r], "\", column \"",
           colnames(x)[c], "\" holds ", x[r, c], " but row \"", rownames(x)[c],
           "\", column \"", colnames(x)[r], "\" holds ", x[c, r], call. = FALSE)
    }
    x[upper] <- 0
  }
  s <- sorted_sample(x)
  s$missing <- 0L
  s
}

# Moves the counts above the diagonal of a square table onto the cells below
# it, so that each unordered pair of alleles has one cell.
fold_lower <- function(x) {
  x <- x + t(x) * lower.tri(x)
  x[upper.tri(x)] <- 0
  x
}

# Folds a square table of genotype counts onto its lower triangle, drops the
# alleles that do not occur and sorts the rest by count, largest first (ties
# by name, so that every form of input gives the same order).
sorted_sample <- function(x) {
  storage.mode(x) <- "double"
  x <- fold_lower(x)
  alleles <- as.character(rownames(x))
  counts <- stats::setNames(rowSums(x) + colSums(x), alleles)
  keep <- which(counts > 0)
  ord <- keep[order(-counts[keep], alleles[keep], method = "radix")]
  tab <- fold_lower(x[ord, ord, drop = FALSE])
  list(table = tab,
       counts = counts[ord],
       individuals = sum(tab))
}
