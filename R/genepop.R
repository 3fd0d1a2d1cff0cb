# read_genepop(): a file in genepop's format as a data frame with one column
# of text genotypes per diploid locus and a factor of populations. Its class
# "genepop_frame" says that the column population holds the file's
# populations, which hw_test() and hw_global() test within unless told
# otherwise.

read_genepop <- function(file) {
  check_file_name(file, "file")
  # The engine reads the file (src/read_genepop.cpp), as the command's
  # `zygotab genepop` does.
  g <- read_genepop_file(file)
  if (nzchar(g$note)) message(g$note)
  out <- data.frame(population = factor(g$populations[g$population], levels = g$populations),
                    stats::setNames(g$genotypes, g$loci),
                    check.names = FALSE, stringsAsFactors = FALSE)
  attr(out, "title") <- g$title
  attr(out, "individuals") <- g$individuals
  class(out) <- c("genepop_frame", "data.frame")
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
