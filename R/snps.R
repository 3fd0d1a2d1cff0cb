# hw_snps(): tests of many biallelic variants at once, from genotype counts,
# a dosage matrix, VCF genotype calls or a vcfR object, or from a genotype
# file (planned in files.R, counted and tested in one pass of the library,
# whose columns become the result here). Every form in memory is turned into
# genotype counts per variant (or handed over as calls, which the library
# counts) for one pass of the library over them, which makes its rows as
# it makes those of a file: a site with more than two alleles goes to the
# test of many alleles, X-chromosomal counts to the X-chromosome test.

hw_snps <- function(x, cores = 1L, trials = 1e5, max_tables = 1e8,
                    time_limit = Inf, samples = NULL, sex = NULL, pop = NULL,
                    founders = TRUE, variants = NULL, region = NULL, out = NULL,
                    progress = interactive(), shards = NULL, counts = NULL) {
  check_cores(cores, cluster_ok = FALSE)
  check_flag(progress, "progress")
  check_flag(founders, "founders")
  if (!is.null(counts) && is_file_name(x))
    stop("`counts` names the columns of a table of genotype counts in memory; ",
         "a genotype file is read by its own format", call. = FALSE)
  if (!is.null(shards)) {
    args <- as.list(environment())
    return(snp_shards(args[!names(args) %in% c("shards", "counts")], shards))
  }
  settings <- snp_settings(cores, trials, max_tables, time_limit, seed = run_seed())
  if (is_file_name(x))
    return(hw_snps_file(x, samples, sex, pop, founders, variants, region, out, progress,
                        settings))
  x <- named_count_columns(x, counts)
  given <- c(pop = !is.null(pop), variants = !is.null(variants),
             region = !is.null(region), out = !is.null(out))
  if (any(given))
    stop("`", names(given)[given][1L], "` is read for genotype files only (a .bed, .pgen or ",
         "a VCF given by its path); for data in memory, test the rows you need",
         call. = FALSE)
  if (inherits(x, "vcfR")) return(read_vcfr(x, samples, sex, settings))
  if (is.matrix(x) && is.character(x))
    return(read_calls(x, rownames(x), samples, sex, settings))
  if (!is.null(sex))
    stop("`sex` decides the test of X-chromosomal variants, which ",
         "genotype counts and dosage matrices do not mark; give a vcfR object ",
         "or a genotype file, or the counts of males' alleles in columns A and B",
         call. = FALSE)
  if ((has_x_columns(x) || has_count_columns(x)) && !is.null(samples))
    stop("genotype counts hold no samples to pick from; give `samples` with ",
         "a genotype file, a vcfR object, a matrix of calls or of dosages",
         call. = FALSE)
  if (has_x_columns(x)) {
    v <- read_count_columns(x)
    return(count_results(v$AA, v$AB, v$BB, v$variant, x = read_x_counts(x),
                         settings = settings))
  }
  v <- if (has_count_columns(x)) read_count_columns(x)
       else if (is.matrix(x) && (is.numeric(x) || is_all_na(x))) read_dosages(x, samples)
       else stop("hw_snps() cannot read ",
                 if (is.data.frame(x)) paste0("a data frame with columns ",
                                              toString(names(x)))
                 else if (is.matrix(x)) paste("a", typeof(x), "matrix")
                 else paste0("an object of class \"", class(x)[1L], "\""),
                 "; give genotype counts with columns AA, AB, BB (one row ",
                 "per variant), a numeric matrix of allele dosages 0/1/2 ",
                 "(individuals in rows, variants in columns), a character ",
                 "matrix of VCF genotype calls (variants in rows) or a vcfR ",
                 "object; for genotype text in a data frame of loci use ",
                 "hw_test()", call. = FALSE)
  do.call(count_results, c(v, list(settings = settings)))
}

# The settings of run_settings() for variants: VCF calls have their own
# separators and missing codes, read by the library, and a site of many
# alleles gets the test that "auto" chooses. `seed` is the run's seed, from
# which the library seeds the Monte Carlo draws of each site of many
# alleles, with the site's name and group, drawn once
# by the call (the shards of one call are handed the one their caller
# drew), NULL for none.
snp_settings <- function(cores = 1L, trials = 1e5, max_tables = 1e8,
                         time_limit = Inf, seed = NULL) {
  settings <- run_settings("auto", trials, max_tables, time_limit, c("/", "|"),
                           character(0), cores, FALSE)
  settings$seed <- seed
  settings
}

# A seed for a run, drawn from R's random stream (set.seed() before the
# call makes it the same again).
run_seed <- function() sample.int(.Machine$integer.max, 1L)

# Whether x is a matrix or data frame of genotype counts with columns named
# AA, AB and BB.
has_count_columns <- function(x) {
  (is.matrix(x) || is.data.frame(x)) &&
    all(c("AA", "AB", "BB") %in% colnames(x))
}

# x with its columns of genotype counts named AA, AB, BB: the columns that
# `counts` names, in that order, or, in a data frame without columns AA, AB,
# BB, the one set of three numeric columns whose names are the genotypes of
# two alleles (MM, Mm, mm or MM, MN, NN: the homozygote named first is AA).
# x as it is when neither applies.
named_count_columns <- function(x, counts) {
  if (is.null(counts)) {
    if (!is.data.frame(x) || has_count_columns(x)) return(x)
    numeric <- vapply(x, is.numeric, NA)
    counts <- genotype_name_triple(names(x)[numeric])
    if (is.null(counts)) return(x)
  } else {
    if (!(is.matrix(x) || is.data.frame(x)) || is.null(colnames(x)))
      stop("`counts` names columns of a data frame or matrix of genotype counts ",
           "with column names; got ", seen_as(x), call. = FALSE)
    if (!is.character(counts) || length(counts) != 3L || anyNA(counts) ||
        anyDuplicated(counts))
      stop("`counts` must be three different column names, those of the ",
           "counts of AA, AB and BB in this order, got ", seen_as(counts),
           call. = FALSE)
    absent <- setdiff(counts, colnames(x))
    if (length(absent))
      stop("`counts` names ", paste0("\"", absent, "\"", collapse = ", "),
           ", which ", ngettext(length(absent), "is no column", "are no columns"),
           " of `x`; its columns are ", toString(colnames(x)), call. = FALSE)
  }
  others <- setdiff(intersect(c("AA", "AB", "BB", "A", "B"), colnames(x)), counts)
  if (length(others))
    stop("`x` has columns ", toString(others), " beside the counts that `counts` ",
         "names (", toString(counts), "); rename or drop them so that the ",
         "counts are read one way only", call. = FALSE)
  colnames(x)[match(counts, colnames(x))] <- c("AA", "AB", "BB")
  x
}

# The names of the columns AA, AB, BB among `columns` when exactly three of
# them are the genotypes of two alleles, each allele written with as many
# characters ("MM", "Mm", "mm"); NULL when none or several sets are.
genotype_name_triple <- function(columns) {
  even <- columns[nchar(columns) >= 2L & nchar(columns) %% 2L == 0L]
  half <- nchar(even) / 2L
  first <- substr(even, 1L, half)
  second <- substring(even, half + 1L)
  homozygous <- which(first == second)
  found <- list()
  for (i in homozygous) for (j in homozygous[homozygous > i]) {
    het <- which((first == first[i] & second == first[j]) |
                   (first == first[j] & second == first[i]))
    if (length(het) == 1L) found <- c(found, list(even[c(i, het, j)]))
  }
  if (length(found) == 1L) found[[1L]]
}

# The genotype counts of such a matrix or data frame, named by its rows.
read_count_columns <- function(x) {
  variant <- rownames(x)
  if (is.null(variant)) variant <- as.character(seq_len(nrow(x)))
  column <- function(name) {
    v <- x[, name, drop = TRUE]
    if (!is.numeric(v))
      stop("column ", name, " holds ", class(v)[1L], " values; genotype ",
           "counts must be numbers", call. = FALSE)
    as.vector(v)
  }
  list(AA = column("AA"), AB = column("AB"), BB = column("BB"),
       variant = variant)
}

# Whether x is a logical matrix of NA only, which is a dosage matrix with
# every genotype missing (TRUE and FALSE are no dosages).
is_all_na <- function(x) is.logical(x) && all(is.na(x))

# A numeric matrix of allele dosages (copies of allele B), individuals in
# rows and variants in columns, counted in one pass of the library.
read_dosages <- function(x, samples = NULL) {
  if (is.logical(x)) storage.mode(x) <- "integer"
  if (!is.null(samples)) {
    keep <- memory_sample_codes(rownames(x), samples, NULL, "the dosage matrix") > 0L
    x <- x[keep, , drop = FALSE]
  }
  variant <- colnames(x)
  if (is.null(variant)) variant <- as.character(seq_len(ncol(x)))
  r <- count_dosages(x)
  if (r$first_other > 0) {
    row <- (r$first_other - 1) %% nrow(x) + 1
    col <- (r$first_other - 1) %/% nrow(x) + 1
    stop("the dosage matrix holds ", format(x[row, col]), " in row ", row,
         ", column ", col, " (variant \"", variant[col], "\"); hw_snps() ",
         "reads a numeric matrix as allele dosages 0, 1, 2 or NA, with ",
         "individuals in rows and variants in columns; give genotype counts ",
         "as a matrix with columns AA, AB, BB", call. = FALSE)
  }
  list(AA = r$counts[1L, ], AB = r$counts[2L, ], BB = r$counts[3L, ],
       variant = variant, missing = r$counts[4L, ])
}

# Sex codes of the samples `ids` of data in memory, with those that
# `samples` leaves out set to 0, as for a file; `sex` only where the data
# say which variants lie on X.
memory_sample_codes <- function(ids, samples, sex, what) {
  if (!is.null(samples) && is.null(ids))
    stop(what, " has no sample names, so `samples` cannot pick samples; name ",
         "them (", if (grepl("dosage", what)) "rownames" else "colnames", ")",
         call. = FALSE)
  n <- length(ids)
  codes <- keep_samples(sample_sexes(sex, ids, rep(3L, n)), ids, samples)
  if (!any(codes > 0L)) stop("`samples` leaves no sample", call. = FALSE)
  codes
}

# The hw_snps() result of a character matrix of VCF genotype calls,
# variants in rows and samples in columns, as a file of autosomal variants
# gives it without its site columns. A call with one allele missing counts
# as missing, a haploid call is dropped; a variant with an allele numbered 2
# or more is tested as a locus of all its alleles.
read_calls <- function(gt, variant, samples, sex, settings) {
  if (!is.null(sex))
    stop("a matrix of genotype calls does not say which variants lie on the ",
         "X chromosome, where `sex` matters; give the vcfR object or the VCF ",
         "file with `sex`", call. = FALSE)
  if (is.null(variant)) variant <- as.character(seq_len(nrow(gt)))
  ids <- colnames(gt)
  codes <- if (is.null(samples)) rep(3L, ncol(gt))
           else memory_sample_codes(ids, samples, NULL, "the matrix of calls")
  r <- counted_calls(gt, variant, codes, settings)
  memory_results(r, list(variant = variant), sexes = FALSE)
}

# The hw_snps() result of a vcfR object, as the VCF file it was read from
# gives it: variants named by ID (CHROM:POS where there is none), X, Y and
# the mitochondria told apart, `samples` and `sex` as for a file.
read_vcfr <- function(x, samples, sex, settings) {
  if (!requireNamespace("vcfR", quietly = TRUE))
    stop("reading a vcfR object needs the vcfR package", call. = FALSE)
  gt <- vcfR::extract.gt(x, element = "GT", convertNA = FALSE)
  fix <- vcfR::getFIX(x)
  id <- fix[, "ID"]
  variant <- ifelse(is.na(id) | id == ".", paste0(fix[, "CHROM"], ":", fix[, "POS"]), id)
  ids <- colnames(x@gt)[-1L]
  codes <- memory_sample_codes(ids, samples, sex, "the vcfR object")
  gt <- unname(gt)
  variant <- unname(variant)
  r <- counted_calls(gt, variant, codes, settings, chrom = fix[, "CHROM"],
                     pos = as.double(fix[, "POS"]), allele_A = fix[, "REF"],
                     allele_B = ifelse(is.na(fix[, "ALT"]), ".", fix[, "ALT"]),
                     sexed = !is.null(sex))
  memory_results(r, list(variant = variant,
                         chrom = factor(fix[, "CHROM"], levels = unique(fix[, "CHROM"])),
                         pos = r$columns$pos, allele_A = r$allele_A, allele_B = r$allele_B),
                 sexes = TRUE)
}

# The pass of the library over the calls `gt` (a character matrix, variants
# in rows) of the samples of sex codes `codes` (0 left out), with the sites'
# columns where there are any (see memory_pass); stops on a call the
# library cannot count, naming it and where it is.
counted_calls <- function(gt, variant, codes, settings, ...) {
  r <- memory_pass(variant, calls = gt, sex = codes, threads = settings$cores,
                   many = many_settings(settings), ...)
  if (is.null(r$fault)) return(r)
  f <- r$fault
  call <- sprintf("genotype call \"%s\" (variant \"%s\", sample %d) ", gt[f[2L], f[3L]],
                  variant[f[2L]], f[3L])
  most <- library_limits()$maxAlleles
  stop(call, switch(f[1L],
    paste0("is not a VCF call such as \"0/1\", \"1|1\" or \"0\" (NA, \".\", \"./.\" ",
           "and calls with one allele \".\" count as missing); hw_snps() reads a ",
           "character matrix as VCF calls with variants in rows and samples in ",
           "columns (as vcfR::extract.gt() gives them)"),
    paste0("names allele ", f[4L], "; a site is tested with at most ", most,
           " alleles, numbered 0 to ", most - 1L),
    paste0("names allele ", f[4L], ", but the site has ", f[5L], " alleles (REF and ALT)")),
    call. = FALSE)
}

# The hw_snps() result of genotype counts AA, AB, BB of each variant
# (whole numbers), `missing` the genotypes dropped per variant; with males'
# allele counts A and B (`x`) tested as X-chromosomal variants, their
# columns A and B those given. `settings` are those of snp_settings().
count_results <- function(AA, AB, BB, variant, missing = 0, x = NULL,
                          settings = snp_settings()) {
  counts <- cbind(AA = as.double(AA), AB = as.double(AB), BB = as.double(BB))
  whole <- is.finite(counts) & counts >= 0 & counts == round(counts)
  bad <- !(whole[, 1L] & whole[, 2L] & whole[, 3L])
  if (any(bad)) {
    i <- which(bad)[1L]
    stop("variant \"", variant[i], "\" has genotype counts ",
         paste(counts[i, ], collapse = ", "), "; counts must be whole ",
         "numbers of 0 or more", call. = FALSE)
  }
  n <- rowSums(counts)
  most <- library_limits()$maxCopies %/% 2
  large <- n > most
  if (any(large))
    stop("variant \"", variant[which(large)[1L]], "\" has ",
         format(n[which(large)[1L]]), " genotypes; at most ", most,
         " are supported", call. = FALSE)
  nv <- length(variant)
  # Rows of the library's layout of call counts: the calls of every sample
  # (AA, AB, BB, A, B, missing), then on X those of males and of samples
  # of unknown sex; males' A and B are their haploid calls. The genotype
  # counts, checked above, fit in integers.
  zero <- integer(nv)
  all <- rbind(as.integer(counts[, 1L]), as.integer(counts[, 2L]), as.integer(counts[, 3L]),
               zero, zero, as_counts(rep_len(missing, nv)))
  if (!is.null(x)) {
    A <- as_counts(x$A)
    B <- as_counts(x$B)
    copies <- as.double(A) + B + 2 * n
    over <- which(copies > .Machine$integer.max)
    if (length(over))
      stop("variant \"", variant[over[1L]], "\" has ", format(copies[over[1L]], digits = 15),
           " allele copies (males plus twice the females); at most ",
           .Machine$integer.max, " are supported", call. = FALSE)
    all[4L, ] <- A
    all[5L, ] <- B
    all <- rbind(all, zero, zero, zero, A, B, zero, matrix(0L, 6L, nv))
  }
  dimnames(all) <- NULL
  r <- memory_pass(as.character(variant), counts = all, x = !is.null(x),
                   threads = settings$cores, many = many_settings(settings))
  memory_results(r, list(variant = as.character(variant)), sexes = FALSE, x = x)
}

# The hw_snps() result of a pass of the library over variants in memory
# (memory_pass's): the site columns `sites` first, then the males' allele
# counts A and B with `sexes` (those given in `x`, where it holds them),
# then the columns of the tests.
memory_results <- function(r, sites, sexes, x = NULL) {
  col <- r$columns
  out <- c(lapply(sites, unname), list(n = col$n))
  if (sexes) out[c("A", "B")] <- col[c("A", "B")]
  if (!is.null(x)) out[c("A", "B")] <- list(as.vector(x$A), as.vector(x$B))
  with_test_columns(out, r)
}

# The hw_snps() data frame of the columns `out` and after them the columns
# of the tests of a pass's result `r`: genotype counts, calls dropped,
# heterozygosity, F, the P values, the bound of a Monte Carlo P and the note.
with_test_columns <- function(out, r) {
  col <- r$columns
  for (name in c("AA", "AB", "BB", "missing", "het_obs", "het_exp", "F",
                 paste0("p_", SNP_PVALUES)))
    out[[name]] <- col[[name]]
  out$upper_Prob <- r$upper_Prob
  out$note <- r$note
  structure(out, class = c("hw_snps", "hw_loci", "data.frame"),
            row.names = .set_row_names(length(r$note)))
}

# The hw_snps() result of a pass of the library (snp_pass) over a file:
# the site columns (which the pass repeats for every group of `groups`, the
# population names, which become the column pop), the males' allele counts
# A and B (NA off X: every part of a file has the columns of the whole), and
# the columns of the tests.
pass_results <- function(r, groups = NULL) {
  s <- r$sites
  col <- r$columns
  out <- list(variant = s$variant, chrom = s$chrom, pos = col$pos,
              allele_A = s$allele_A, allele_B = s$allele_B)
  if (!is.null(groups)) out$pop <- s$pop
  out$n <- col$n
  out$A <- col$A
  out$B <- col$B
  with_test_columns(out, r)
}

# The hw_snps() result that hw_snps(file, out = path) wrote to `path`
# (plain or gzip), as the same call without `out` returns it: every column
# made once by the library on `cores` threads, text as text (its escapes
# undone: a label "NA" is no NA), chrom (and pop) as factors with their
# levels in the order of the file, the bound of a Monte Carlo P from its
# note. A file cut short, a line of other fields than the header's, or a
# last line stating other rows than those read is refused.
read_hw_snps <- function(path, cores = 1L) {
  check_file_name(path, "path")
  remember_reads(path.expand(path))
  check_cores(cores, cluster_ok = FALSE)
  con <- gzfile(path, "r")
  first <- readLines(con, n = 1L, warn = FALSE)
  close(con)
  header <- if (length(first)) strsplit(first, "\t", fixed = TRUE)[[1L]] else character(0)
  if (!length(header) || header[1L] != "variant" || !all(c("p_Prob", "note") %in% header))
    stop(path, " is not a file of hw_snps() results: ",
         if (length(header)) paste0("its first line names ",
                                    paste(utils::head(header, 4L), collapse = ", "))
         else "it is empty",
         "; hw_snps(file, out = path) writes one", call. = FALSE)
  # As the pass makes them: the names packed, the populations from R's
  # labels (written as UTF-8), the other text as the genotype file has it.
  kinds <- ifelse(header %in% c("allele_A", "allele_B", "note"), "text", "number")
  kinds[header == "variant"] <- "packed"
  kinds[header == "chrom"] <- "factor"
  kinds[header == "pop"] <- "factor_utf8"
  out <- stats::setNames(read_results(path, header, kinds, cores), header)
  note <- out$note
  if (is.null(out$upper_Prob)) {
    # A file written before the bound had a column of its own: the bound
    # follows from the tables drawn, which its notes state.
    out$note <- NULL
    out$upper_Prob <- many_allele_bounds(out$p_Prob, note)
    out$note <- note
  }
  structure(out, class = c("hw_snps", "hw_loci", "data.frame"),
            row.names = .set_row_names(length(note)))
}

# The upper confidence bound of the Monte Carlo P values p of the sites of
# many alleles whose notes say how many tables were drawn, NA elsewhere: for
# files of results written before the bound had a column of its own. Only
# the rows with a note can say so.
many_allele_bounds <- function(p, note) {
  noted <- which(nzchar(note))
  upper <- rep(NA_real_, length(p))
  pattern <- "^[0-9]+ alleles: Monte Carlo test of all genotypes \\(([0-9]+) tables\\)"
  drawn <- noted[!is.na(note[noted]) & grepl(pattern, note[noted])]
  if (!length(drawn)) return(upper)
  upper[drawn] <- mc_upper_bound(p[drawn], as.double(sub(paste0(pattern, ".*"), "\\1",
                                                         note[drawn])))
  upper
}


# Whether x holds counts of X-chromosomal variants: columns A, B (males'
# alleles) and AA, AB, BB (females' genotypes).
has_x_columns <- function(x) {
  (is.matrix(x) || is.data.frame(x)) &&
    all(c("A", "B", "AA", "AB", "BB") %in% colnames(x))
}

# Males' allele counts A and B of counts of X-chromosomal variants, checked.
read_x_counts <- function(x) {
  for (name in c("A", "B")) {
    col <- x[, name, drop = TRUE]
    if (!is.numeric(col) || any(!is.finite(col) | col < 0 | col != round(col)))
      stop("column ", name, " must hold whole numbers of 0 or more (males' ",
           "allele counts)", call. = FALSE)
  }
  list(A = as.vector(x[, "A", drop = TRUE]), B = as.vector(x[, "B", drop = TRUE]))
}
