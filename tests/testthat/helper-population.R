# Pieces for the tests of many populations: genepop run as an oracle on its
# own example files, readers of what it prints, and the exact null
# distribution of sums of U scores by plain enumeration.

# Path of one of genepop's example files, and the file read.
genepop_example <- function(name) system.file("extdata", name, package = "genepop")
read_genepop_example <- function(name) suppressMessages(read_genepop(genepop_example(name)))

# Genepop's Fisher's combinations of a probability test: per locus, per
# population (numbered in file order) and over all. A locus that is not
# diploid has no combination of its own (genepop repeats the one before).
genepop_fisher <- function(lines) {
  rows <- list()
  scope <- name <- NA_character_
  pop <- 0L
  for (i in seq_along(lines)) {
    line <- lines[i]
    if (grepl("^Locus \".*not diploid", line)) {
      scope <- NA_character_
    } else if (grepl("^Locus \"", line)) {
      scope <- "locus"
      name <- sub("^Locus \"(.*)\".*$", "\\1", line)
    } else if (grepl("^Pop : ", line)) {
      pop <- pop + 1L
      scope <- "population"
      name <- as.character(pop)
    } else if (grepl("All locus, all populations", line)) {
      scope <- "all"
      name <- "all"
    } else if (grepl("^ Chi2", line) && !is.na(scope)) {
      value <- function(l) as.numeric(sub("^[^:]*:\\s*", "", l))
      rows[[length(rows) + 1L]] <- data.frame(
        scope = scope, name = name, chi2 = value(line),
        df = value(lines[i + 1L]), p_value = value(lines[i + 2L]),
        stringsAsFactors = FALSE)
    }
  }
  do.call(rbind, rows)
}

# Genepop's global score tests: P value and standard error per population
# (numbered in file order), per locus and over all.
genepop_global <- function(lines) {
  section <- function(header, scope) {
    at <- grep(header, lines, fixed = TRUE)[1L]
    first <- at + grep("^-----------", lines[-seq_len(at)])[1L] + 1L
    out <- list()
    for (line in lines[first:length(lines)]) {
      if (!nzchar(trimws(line))) break
      fields <- strsplit(trimws(substring(line, 16L)), "\\s+")[[1L]]
      out[[length(out) + 1L]] <- data.frame(
        scope = scope, label = trimws(substr(line, 1L, 15L)),
        p_value = suppressWarnings(as.numeric(fields[1L])),
        std_error = suppressWarnings(as.numeric(fields[2L])),
        stringsAsFactors = FALSE)
    }
    do.call(rbind, out)
  }
  pops <- section("Results by population", "population")
  pops$label <- as.character(seq_len(nrow(pops)))
  after <- lines[-seq_len(grep("Result for all locus", lines, fixed = TRUE))]
  fields <- strsplit(trimws(grep("^\\s*[0-9]", after, value = TRUE)[1L]), "\\s+")[[1L]]
  rbind(pops, section("Results by locus", "locus"),
        data.frame(scope = "all", label = "all", p_value = as.numeric(fields[1L]),
                   std_error = as.numeric(fields[2L]), stringsAsFactors = FALSE))
}

# The exact null distribution of the U score of one sample (text
# genotypes), by enumerating its tables: list(u, prob, observed), or NULL
# when it has a single possible table (or none), and no information.
ref_u_distribution <- function(genotypes) {
  g <- genotypes[!is.na(genotypes)]
  if (!length(g)) return(NULL)
  alleles <- do.call(rbind, strsplit(g, "/", fixed = TRUE))
  names <- sort(unique(as.vector(alleles)))
  if (length(names) < 2L) return(NULL)
  m <- tabulate(match(alleles, names), length(names))
  order <- order(-m)
  m <- m[order]
  i <- match(match(alleles[, 1L], names), order)
  j <- match(match(alleles[, 2L], names), order)
  observed <- matrix(0, length(m), length(m))
  for (t in seq_along(i)) {
    r <- max(i[t], j[t])
    c <- min(i[t], j[t])
    observed[r, c] <- observed[r, c] + 1
  }
  st <- vapply(ref_tables(m), ref_stats, numeric(4), m = m)
  if (ncol(st) == 1L) return(NULL)
  list(u = st["U", ], prob = st["Prob", ],
       observed = ref_stats(observed, m)[["U"]])
}

# The exact distribution of a sum of independent U scores, from the
# distributions of its terms.
ref_u_sum <- function(terms) {
  Reduce(function(a, b) {
    u <- as.vector(outer(a$u, b$u, "+"))
    prob <- as.vector(outer(a$prob, b$prob))
    key <- round(u, 9)
    list(u = as.vector(tapply(u, key, `[`, 1L)),
         prob = as.vector(tapply(prob, key, sum)),
         observed = a$observed + b$observed)
  }, terms)
}

# Exact one-sided P value of a sum of U scores: deficit counts sums at or
# above the observed one, excess at or below, ties within rounding.
ref_u_p <- function(d, alternative) {
  tie <- 1e-7 * abs(d$observed) + 1e-7
  if (alternative == "deficit") sum(d$prob[d$u >= d$observed - tie])
  else sum(d$prob[d$u <= d$observed + tie])
}
