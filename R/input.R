# Reading a sample: every accepted form of input is turned into one genotype
# table with its alleles sorted by count, largest first, so that the tests
# never see how the genotypes were given. Text genotypes are split once per
# distinct string: a locus of a million genotypes holds a handful of them.

# The sample of one locus from any single-locus form of x. `where` prefixes
# every error message (empty for a lone sample, 'locus "..": ' for one of
# many). Returns list(table, counts, individuals, missing): table is the k by
# k genotype table with counts on and below the diagonal, counts the allele
# counts (named, largest first), missing the number of genotypes dropped as
# missing. Counts are kept as doubles until the limits of the library have
# been checked.
read_sample <- function(x, sep, missing, where = "") {
  if (is.matrix(x)) check_matrix(x, sep, missing)
  if (is_count_matrix(x))
    return(sample_from_counts(matrix(as.double(x), nrow(x),
                                     dimnames = list(rownames(x), colnames(x))),
                              where))
  if ((is.matrix(x) || is.data.frame(x)) && ncol(x) == 2L)
    return(sample_from_pairs(as.character(x[, 1L, drop = TRUE]),
                             as.character(x[, 2L, drop = TRUE]), missing))
  if (is.character(x) || is.factor(x))
    return(read_text(list(as.character(x)), sep, missing)[[1L]])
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

# Refuses the matrices that could be read in more than one way: text wider
# than two columns (a panel of loci, not one sample), two columns of
# genotype calls rather than of alleles, and square counts without allele
# names (which would otherwise pass for allele pairs).
check_matrix <- function(x, sep, missing) {
  shape <- paste(nrow(x), "x", ncol(x))
  if (inherits(x, "table") && !is_count_matrix(x))
    stop("a ", shape, " table of genotype counts needs the same allele names ",
         "on its rows and its columns", call. = FALSE)
  if (!is.numeric(x) && ncol(x) > 2L)
    stop("a ", shape, " matrix of genotypes holds many samples, not one; for ",
         "variants in rows and samples in columns (as vcfR::extract.gt() ",
         "gives them) use hw_snps(x), for one locus per column use ",
         "hw_test(as.data.frame(x))", call. = FALSE)
  if (!is.numeric(x) && ncol(x) == 2L) {
    values <- unique(as.vector(x))
    calls <- split_genotypes(values, sep, missing)
    called <- which(calls$separated & !calls$missing)
    if (length(called))
      stop("a two-column matrix of alleles was given, but its entries look ",
           "like genotype calls (\"", values[called[1L]], "\"); give the ",
           "genotypes of one locus as a vector, of several loci as a data ",
           "frame with one column per locus", call. = FALSE)
  }
  if (is.numeric(x) && nrow(x) == ncol(x) && is.null(dimnames(x)))
    stop("a ", shape, " numeric matrix without row and column names; give ",
         "genotype counts with the allele names as dimnames, or allele pairs ",
         "as a character matrix or a data frame", call. = FALSE)
}

# A regular expression that matches any one of the separators, the longest
# first where one contains another.
separator_pattern <- function(sep) {
  sep <- sep[order(-nchar(sep))]
  paste(gsub("([^[:alnum:]])", "\\\\\\1", sep), collapse = "|")
}

# The two alleles of each genotype string of g (best given once per distinct
# string), split at the first of the separators `sep` after the string has
# been stripped of blanks, and stripped of blanks themselves. Returns list(first, second, missing, bad, separated):
# - missing: the string is NA or a missing code, or either allele is a
#   non-empty one (both alleles are then NA);
# - bad: the string does not split into two non-empty alleles;
# - separated: the string holds a separator at all.
split_genotypes <- function(g, sep, missing) {
  g <- trimws(as.character(g))
  if (unjoined(sep)) return(split_unjoined(g, missing))
  pattern <- separator_pattern(sep)
  at <- regexpr(pattern, g, perl = TRUE)
  width <- attr(at, "match.length")
  first <- trimws(substr(g, 1L, at - 1L))
  second <- trimws(substring(g, at + width))
  separated <- !is.na(at) & at > 0L
  # The empty code stands for an empty cell; an empty allele is a typo.
  codes <- missing[nzchar(missing)]
  gone <- is.na(g) | g %in% missing |
    (separated & (first %in% codes | second %in% codes))
  bad <- !gone & (!separated | !nzchar(first) | !nzchar(second) |
                    grepl(pattern, second, perl = TRUE))
  first[gone | bad] <- NA
  second[gone | bad] <- NA
  list(first = first, second = second, missing = gone, bad = bad,
       separated = separated)
}

# Whether `sep` asks for genotypes of two one-character alleles written
# without a separator ("GT").
unjoined <- function(sep) identical(sep, "")

# split_genotypes() of genotypes written as two one-character alleles
# ("GT"): a missing code stands for the whole genotype or for one of its
# characters ("G."), and text of any other length does not split.
split_unjoined <- function(g, missing) {
  two <- !is.na(g) & nchar(g) == 2L
  first <- ifelse(two, substr(g, 1L, 1L), NA_character_)
  second <- ifelse(two, substr(g, 2L, 2L), NA_character_)
  codes <- missing[nzchar(missing)]
  gone <- is.na(g) | g %in% missing | (two & (first %in% codes | second %in% codes))
  bad <- !gone & !two
  first[gone | bad] <- NA
  second[gone | bad] <- NA
  list(first = first, second = second, missing = gone, bad = bad,
       separated = two)
}

# How genotypes are split, as an error message says it.
separator_words <- function(sep) {
  if (unjoined(sep)) "into two one-character alleles (sep = \"\")"
  else paste("at", paste0("\"", sep, "\"", collapse = " or "))
}

# Alleles "0", "00" and "000", which some data use for missing ones, read
# as alleles: a message names where they occur and how to drop them.
# `samples` are read samples, `where` names each.
mention_zero_alleles <- function(samples, where, missing) {
  zeros <- lapply(samples, function(s) intersect(names(s$counts), ZERO_CODES))
  hit <- lengths(zeros) > 0L
  if (!any(hit)) return(invisible())
  found <- unique(unlist(zeros))
  places <- unique(where[hit])
  message("allele", if (length(found) > 1L) "s", " ",
          paste0("\"", found, "\"", collapse = ", "), " occur",
          if (length(found) == 1L) "s", if (length(places) && any(nzchar(places)))
            paste0(" (", paste(utils::head(places, 3L), collapse = ", "),
                   if (length(places) > 3L) ", ...", ")"),
          " and ", if (length(found) > 1L) "are" else "is",
          " read as an allele; where it codes missing data, pass missing = ",
          deparse1(union(missing, found)))
}

# Codes that look like a missing allele.
ZERO_CODES <- c("0", "00", "000")

# Two alleles per individual; an individual with either allele missing (NA
# or one of the codes `missing`) is dropped.
sample_from_pairs <- function(a1, a2, missing) {
  gone <- is.na(a1) | is.na(a2) | a1 %in% missing | a2 %in% missing
  n <- sum(!gone)
  samples_from_pairs(rep.int(1L, n), a1[!gone], a2[!gone], rep.int(1, n), 1L,
                     sum(gone))[[1L]]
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
  cells <- which(x > 0, arr.ind = TRUE)
  alleles <- rownames(x)
  samples_from_pairs(rep.int(1L, nrow(cells)), alleles[cells[, 1L]],
                     alleles[cells[, 2L]], x[cells], 1L, 0L)[[1L]]
}

# A data frame is read as loci, one genotype column each, unless it is a
# pair of allele columns: two columns that hold no genotype text. A pair of
# one genotype column and one column of other values is refused, as it
# would be in a frame of loci; a column of missing values only goes with
# either.
is_loci_frame <- function(x, sep, missing) {
  if (!is.data.frame(x)) return(FALSE)
  if (ncol(x) != 2L) return(TRUE)
  calls <- lapply(x, function(col) split_genotypes(unique(col), sep, missing))
  genotypes <- vapply(calls, function(c) any(c$separated & !c$missing), NA)
  labels <- vapply(calls, function(c) !all(c$missing), NA) & !genotypes
  if (any(genotypes) && any(labels)) {
    j <- which(labels)
    label_column_error(names(x)[j], unique(x[[j]])[!calls[[j]]$missing], sep)
  }
  any(genotypes)
}

# The samples of a data frame of loci, one per column, named by `loci`.
read_loci <- function(x, sep, missing, loci) {
  read_text(lapply(x, as.character), sep, missing, loci)
}

# The samples of columns of text genotypes, one per column: a list of
# character vectors of one length, or a character matrix with one locus per
# column. All columns are read at once: the distinct strings are split
# once, and the genotypes, alleles and cells of every column are counted by
# grouping keys that pair a column with a string, an allele or a cell.
# `loci` names the columns of a frame of loci, where a column with no
# genotype among its values is refused; NULL reads one lone sample.
read_text <- function(columns, sep, missing, loci = NULL) {
  if (is.matrix(columns)) {
    n <- nrow(columns)
    L <- ncol(columns)
    text <- as.vector(columns)
  } else {
    n <- length(columns[[1L]])
    L <- length(columns)
    text <- unlist(columns, use.names = FALSE)
  }
  values <- unique(text)
  calls <- split_genotypes(values, sep, missing)
  nv <- length(values)
  column <- rep(seq_len(L), each = n)
  # The distinct strings of each column and their individuals.
  g <- group_sums((column - 1) * nv + match(text, values), size = L * nv)
  locus <- as.integer((g$key - 1) %/% nv) + 1L
  id <- as.integer((g$key - 1) %% nv) + 1L
  gone <- calls$missing[id]
  at_locus <- function(which) tabulate(locus[which], L) > 0L
  trouble <- if (is.null(loci)) at_locus(calls$bad[id]) else
    at_locus(calls$bad[id]) | (at_locus(!gone) & !at_locus(calls$separated[id] & !gone))
  if (any(trouble)) {
    j <- which(trouble)[1L]
    in_column <- text[(j - 1L) * n + seq_len(n)]
    col_calls <- split_genotypes(in_column, sep, missing)
    if (!is.null(loci) && !any(col_calls$separated & !col_calls$missing))
      label_column_error(loci[j], unique(in_column[!col_calls$missing]), sep)
    i <- which(col_calls$bad)[1L]
    stop(if (!is.null(loci)) sprintf("locus \"%s\": ", loci[j]),
         "genotype ", i, " (\"", in_column[i], "\") does not split ",
         if (!unjoined(sep)) "into two alleles ", separator_words(sep),
         call. = FALSE)
  }
  dropped <- integer(L)
  d <- group_sums(locus[gone], g$sum[gone])
  dropped[d$key] <- as.integer(d$sum)
  id <- id[!gone]
  samples_from_pairs(locus[!gone], calls$first[id], calls$second[id],
                     g$sum[!gone], L, dropped)
}

# The samples of L columns from the numbers `count` of individuals with the
# alleles a1 and a2 in the column `locus`, and the numbers of genotypes
# `dropped` in each. The alleles of each column are ranked by count, largest
# first, ties by name (in the C locale, as sort(method = "radix") orders
# them), and each column's table is filled in that order.
samples_from_pairs <- function(locus, a1, a2, count, L, dropped) {
  alleles <- unique(c(a1, a2))
  na <- length(alleles)
  first <- match(a1, alleles)
  second <- match(a2, alleles)
  base <- (locus - 1) * na
  a <- group_sums(c(base + first, base + second), c(count, count))
  a_locus <- as.integer((a$key - 1) %/% na) + 1L
  a_allele <- as.integer((a$key - 1) %% na) + 1L
  by_name <- integer(na)
  by_name[order(alleles, method = "radix")] <- seq_len(na)
  ord <- order(a_locus, -a$sum, by_name[a_allele], method = "radix")
  k <- tabulate(a_locus, L)
  rank <- integer(length(ord))
  rank[ord] <- sequence(k)
  r1 <- rank[match(base + first, a$key)]
  r2 <- rank[match(base + second, a$key)]
  # Cell (max, min) of each column's k by k table, below the diagonal; the
  # tables lie end to end.
  size <- as.double(k) * k
  offset <- cumsum(c(0, size))
  kl <- k[locus]
  cells <- numeric(offset[L + 1L])
  filled <- group_sums(offset[locus] + (pmin(r1, r2) - 1) * kl + pmax(r1, r2),
                       count)
  cells[filled$key] <- filled$sum
  names_ranked <- alleles[a_allele[ord]]
  counts_ranked <- a$sum[ord]
  starts <- cumsum(c(0L, k))
  lapply(seq_len(L), function(j) {
    kj <- k[j]
    ranked <- names_ranked[starts[j] + seq_len(kj)]
    tab <- matrix(cells[offset[j] + seq_len(size[j])], kj, kj,
                  dimnames = list(ranked, ranked))
    counts <- counts_ranked[starts[j] + seq_len(kj)]
    names(counts) <- ranked
    list(table = tab, counts = counts, individuals = sum(tab),
         missing = dropped[j])
  })
}

# The distinct values of `key`, in increasing order, and the sum over each
# of `weight` (NULL for one each). Unweighted keys that are whole numbers
# from 1 to a moderate `size` are counted by tabulate(), others grouped by
# sorting.
group_sums <- function(key, weight = NULL, size = Inf) {
  if (is.null(weight) &&
      size <= min(max(1e6, 4 * length(key)), .Machine$integer.max)) {
    counts <- tabulate(as.integer(key), size)
    at <- which(counts > 0L)
    return(list(key = at, sum = as.double(counts[at])))
  }
  if (!length(key)) return(list(key = numeric(0), sum = numeric(0)))
  if (is.null(weight)) weight <- rep.int(1, length(key))
  o <- order(key, method = "radix")
  key <- key[o]
  last <- c(key[-1L] != key[-length(key)], TRUE)
  total <- cumsum(as.double(weight[o]))[last]
  list(key = key[last], sum = c(total[1L], diff(total)))
}

# Stops at a column whose values hold no separator, naming a few of them.
label_column_error <- function(column, values, sep) {
  shown <- utils::head(values, 3L)
  stop("column \"", column, "\" holds no genotypes: none of its values (",
       paste0("\"", shown, "\"", collapse = ", "),
       if (length(values) > 3L) ", ...", ") contains ",
       paste0("\"", sep, "\"", collapse = " or "), "; give population labels ",
       "through `pop =` rather than as a column of loci, and the text that ",
       "joins two alleles through `sep =`", call. = FALSE)
}
