# read_genepop(): a file in genepop's format as a data frame with one column
# of text genotypes per diploid locus and a factor of populations. Its class
# "genepop_frame" says that the column population holds the file's
# populations, which hw_test() and hw_global() test within unless told
# otherwise.

read_genepop <- function(file) {
  check_file_name(file, "file")
  lines <- readLines(file, warn = FALSE)
  number <- seq_along(lines)
  lines <- sub("[[:space:]]+$", "", lines)
  # Genepop itself drops blank lines at the end; blank lines elsewhere
  # carry nothing either.
  keep <- nzchar(lines)
  lines <- lines[keep]
  number <- number[keep]
  at <- function(i) sprintf("%s, line %d: ", basename(file), number[i])
  is_pop <- grepl("^[[:space:]]*pop$", lines, ignore.case = TRUE)
  is_pop[1L] <- FALSE
  first_pop <- which(is_pop)[1L]
  if (is.na(first_pop))
    stop(basename(file), ": no line \"Pop\" starts a population; a genepop ",
         "file holds a title line, the locus names, then each population ",
         "after a line \"Pop\"", call. = FALSE)
  if (first_pop < 3L)
    stop(at(first_pop), "\"Pop\" comes before any locus name; the locus ",
         "names follow the title line, one per line or separated by commas",
         call. = FALSE)
  loci <- genepop_locus_names(lines[2:(first_pop - 1L)], at(2L))
  rows <- genepop_individuals(lines, is_pop, first_pop, at)
  tokens <- strsplit(trimws(rows$genotypes), "[[:space:]]+")
  found <- lengths(tokens)
  bad <- which(found != length(loci))[1L]
  if (!is.na(bad))
    stop(at(rows$line[bad]), "individual \"", rows$name[bad], "\" has ",
         found[bad], ngettext(found[bad], " genotype", " genotypes"),
         " but the file names ", length(loci), " loci", call. = FALSE)
  tokens <- matrix(unlist(tokens), ncol = length(loci), byrow = TRUE)
  bad <- which(matrix(!grepl("^[0-9]+$", tokens), nrow(tokens)), arr.ind = TRUE)
  if (length(bad))
    stop(at(rows$line[bad[1L, 1L]]), "genotype \"", tokens[bad[1L, , drop = FALSE]],
         "\" at locus \"", loci[bad[1L, 2L]], "\" is not made of digits; ",
         "genotypes are allele codes of 2 or 3 digits each, as in 0102 or ",
         "001002, with 0 for a missing allele", call. = FALSE)
  genotypes <- lapply(seq_along(loci), function(j)
    genepop_locus(tokens[, j], loci[j], paste0(basename(file), ": ")))
  haploid <- vapply(genotypes, is.null, NA)
  if (all(haploid))
    stop(basename(file), ": ", ngettext(sum(haploid), "its only locus ", "all its loci "),
         paste0("\"", loci, "\"", collapse = ", "), ngettext(sum(haploid), " holds", " hold"),
         " haploid genotypes (one allele code per individual); the tests of ",
         "Hardy-Weinberg proportions need diploid loci (genotypes of two ",
         "allele codes, as 0102 or 001002)", call. = FALSE)
  if (any(haploid))
    message(ngettext(sum(haploid), "locus ", "loci "),
            paste0("\"", loci[haploid], "\"", collapse = ", "),
            ngettext(sum(haploid), " holds", " hold"), " haploid genotypes ",
            "(one allele code per individual) and ",
            ngettext(sum(haploid), "is", "are"), " left out")
  out <- data.frame(population = rows$population,
                    stats::setNames(genotypes[!haploid], loci[!haploid]),
                    check.names = FALSE, stringsAsFactors = FALSE)
  attr(out, "title") <- lines[1L]
  attr(out, "individuals") <- rows$name
  class(out) <- c("genepop_frame", "data.frame")
  out
}

# Locus names, one per line or several to a line separated by commas.
genepop_locus_names <- function(lines, where) {
  loci <- trimws(unlist(strsplit(lines, ",", fixed = TRUE)))
  # A comma after the last name of a line leaves nothing behind it.
  loci <- loci[nzchar(loci)]
  dup <- anyDuplicated(loci)
  if (dup)
    stop(where, "locus \"", loci[dup], "\" is named twice; each locus needs ",
         "a name of its own", call. = FALSE)
  loci
}

# The individuals: a line with a comma starts one (its name before the
# comma, its genotypes after it), a line without one carries on the
# genotypes of the individual above. Each population takes the name of its
# last individual, as genepop names them.
genepop_individuals <- function(lines, is_pop, first_pop, at) {
  body <- seq.int(first_pop, length(lines))
  block <- cumsum(is_pop[body])
  starts <- grepl(",", lines[body], fixed = TRUE) & !is_pop[body]
  orphan <- which(!starts & !is_pop[body] & c(TRUE, is_pop[body][-length(body)]))
  if (length(orphan))
    stop(at(body[orphan[1L]]), "\"", trimws(lines[body[orphan[1L]]]), "\" ",
         "has no comma; each individual starts with its name and a comma ",
         "before its genotypes", call. = FALSE)
  empty <- which(is_pop[body] & !c(starts[-1L], FALSE))
  if (length(empty))
    stop(at(body[empty[1L]]), "this \"Pop\" is followed by no individual",
         call. = FALSE)
  data <- !is_pop[body]
  ind <- cumsum(starts)[data]
  text <- lines[body][data]
  comma <- regexpr(",", text, fixed = TRUE)
  name <- ifelse(comma > 0, trimws(substr(text, 1L, comma - 1L)), "")
  genotypes <- ifelse(comma > 0, substring(text, comma + 1L), text)
  first <- !duplicated(ind)
  genotypes <- vapply(split(genotypes, ind), paste, "", collapse = " ")
  name <- name[first]
  block <- block[data][first]
  labels <- tapply(name, block, function(v) v[length(v)])
  labels <- ifelse(nzchar(labels), labels, paste0("pop", seq_along(labels)))
  labels <- make.unique(unname(labels), sep = "_")
  list(name = name, genotypes = unname(genotypes), line = body[data][first],
       population = factor(labels[block], levels = labels))
}

# The genotypes of one locus as text "a/b", NA where either allele is
# missing (coded 0, 00 or 000), or NULL for a haploid locus.
genepop_locus <- function(tokens, locus, where) {
  missing <- grepl("^0+$", tokens)
  size <- unique(nchar(tokens[!missing]))
  if (length(size) == 0L) return(rep(NA_character_, length(tokens)))
  if (all(size %in% c(2L, 3L))) return(NULL)
  if (length(size) > 1L || !size %in% c(4L, 6L)) {
    shown <- tokens[!missing][match(size, nchar(tokens[!missing]))]
    stop(where, "locus \"", locus, "\" has genotypes ",
         paste0("\"", shown, "\"", collapse = " and "),
         if (length(size) > 1L) " of different lengths" else
           " of an unknown length",
         "; each locus needs one coding throughout: 4 digits (2-digit ",
         "alleles, 0102) or 6 digits (3-digit alleles, 001002)",
         call. = FALSE)
  }
  digits <- size / 2L
  a1 <- substr(tokens, 1L, digits)
  a2 <- substr(tokens, digits + 1L, size)
  out <- paste(a1, a2, sep = "/")
  out[missing | grepl("^0+$", a1) | grepl("^0+$", a2)] <- NA_character_
  out
}

# Writes data frame d (a factor or vector `population` and one column of
# text genotypes "a/b" per locus) as a genepop file, each locus's alleles
# coded 001, 002, ... in order of their names and each individual named
# after its population, so that genepop names the populations as d does.
write_genepop <- function(d, file, title = "Written by Zygotab", sep = "/") {
  pops <- factor(d$population, levels = unique(as.character(d$population)))
  loci <- setdiff(names(d), "population")
  codes <- vapply(loci, function(locus) {
    g <- as.character(d[[locus]])
    parts <- strsplit(ifelse(is.na(g), "", g), sep, fixed = TRUE)
    allele <- function(i)
      vapply(parts, function(a) if (length(a) == 2L) a[i] else NA_character_, "")
    a1 <- allele(1L)
    a2 <- allele(2L)
    alleles <- sort(unique(c(a1, a2)))
    if (length(alleles) > 999L)
      stop("locus \"", locus, "\" has more than 999 alleles", call. = FALSE)
    out <- sprintf("%03d%03d", match(a1, alleles), match(a2, alleles))
    out[is.na(a1) | is.na(a2)] <- "000000"
    out
  }, character(nrow(d)))
  codes <- matrix(codes, nrow(d))
  body <- unlist(lapply(levels(pops), function(p) {
    rows <- which(pops == p)
    c("Pop", paste0(gsub(",", " ", p), " ,  ",
                    apply(codes[rows, , drop = FALSE], 1L, paste, collapse = " ")))
  }))
  writeLines(c(title, gsub(",", " ", loci), body), file)
  invisible(file)
}
