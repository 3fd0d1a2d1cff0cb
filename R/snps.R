# hw_snps(): tests of many biallelic variants at once, from genotype counts,
# a dosage matrix, VCF genotype calls or a vcfR object, or from a genotype
# file (planned in files.R, counted and tested in one pass of the library,
# whose columns become the result here). Every form in memory is turned into
# genotype counts AA, AB, BB per variant, which one call of the library's
# batch test takes; a site with more than two alleles goes to the test of
# many alleles instead, and X-chromosomal counts to the X-chromosome test.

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
  if (has_x_columns(x)) return(x_count_results(x, settings))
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
  do.call(snp_results, c(v, list(settings = settings)))
}

# The settings of run_settings() for variants: VCF calls have their own
# separators and missing codes, read in read_calls(), and a site of many
# alleles gets the test that "auto" chooses. `seed` is the run's seed, from
# which the library seeds the Monte Carlo draws of each site of many
# alleles, with the site's name and group (see many_allele_row), drawn once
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

# Codes of a missing allele or genotype in VCF calls: "./." and ".|." are
# missing alleles, and a call with one allele missing counts as missing.
GT_MISSING <- c(".", "NA", "")

# The alleles (numbers from 0) of each distinct VCF genotype call, NA for a
# missing allele; which calls are haploid (one allele number, as males'
# calls on X), and which are neither a call nor missing.
parse_calls <- function(calls) {
  s <- split_genotypes(calls, c("/", "|"), GT_MISSING)
  number <- function(a) {
    out <- rep(NA_integer_, length(a))
    digits <- !is.na(a) & grepl("^[0-9]{1,9}$", a)
    out[digits] <- as.integer(a[digits])
    out
  }
  text <- trimws(calls)
  haploid <- s$bad & !s$separated & grepl("^[0-9]{1,9}$", text)
  first <- number(s$first)
  second <- number(s$second)
  first[haploid] <- as.integer(text[haploid])
  list(first = first, second = second, haploid = haploid,
       bad = (s$bad & !haploid) | (!s$missing & !haploid & (is.na(first) | is.na(second))))
}

# Kinds of call, numbered as the first six rows of call_rows() (AA, AB,
# BB, haploid A, haploid B, missing), then a diploid call with an allele
# numbered 2 or more and a haploid one.
CALL_MANY <- 7L
CALL_MANY_HAPLOID <- 8L

# What a reader of a VCF file gives (as read_vcf_counts: sites, counts,
# tables, samples, sexed), from a character matrix of genotype calls gt
# (variants in rows, samples in columns) and the sites' columns: variant
# names, chrom, pos, REF and ALT (NULL for calls without them, which are
# read as autosomal with as many alleles as their numbers show), and sex
# codes of the samples (0 left out, 1 male, 2 female, 3 unknown).
call_counts <- function(gt, variant, codes, sites = NULL) {
  nv <- nrow(gt)
  calls <- unique(as.vector(gt))
  calls <- calls[!is.na(calls)]
  a <- parse_calls(calls)
  call_error <- function(bad, why) {
    where <- which(gt == calls[bad], arr.ind = TRUE)[1L, ]
    stop("genotype call \"", calls[bad], "\" (variant \"", variant[where[[1L]]],
         "\", sample ", where[[2L]], ") ", why, call. = FALSE)
  }
  if (any(a$bad))
    call_error(which(a$bad)[1L], paste0(
      "is not a VCF call such as \"0/1\", \"1|1\" or \"0\" (NA, \".\", \"./.\" ",
      "and calls with one allele \".\" count as missing); hw_snps() reads a ",
      "character matrix as VCF calls with variants in rows and samples in ",
      "columns (as vcfR::extract.gt() gives them)"))
  lo <- pmin(a$first, a$second)
  hi <- pmax(a$first, a$second)
  kind <- ifelse(a$haploid, ifelse(a$first >= 2L, CALL_MANY_HAPLOID, 4L + a$first),
          ifelse(is.na(lo), 6L, ifelse(hi >= 2L, CALL_MANY,
                 ifelse(hi == 0L, 1L, ifelse(lo == 0L, 2L, 3L)))))
  top <- ifelse(a$haploid, a$first, hi)
  # Without REF and ALT the highest number called is the site's number of
  # alleles, as a site's names are made: a number past what a site is
  # tested with is refused before anything is made of it.
  most <- library_limits()$maxAlleles
  if (is.null(sites) && any(top >= most, na.rm = TRUE))
    call_error(which(top >= most)[1L], paste0(
      "names allele ", top[which(top >= most)[1L]], "; a site is tested with at most ",
      most, " alleles, numbered 0 to ", most - 1L))
  kept <- which(codes > 0L)
  if (length(kept) < ncol(gt)) gt <- gt[, kept, drop = FALSE]
  codes <- codes[kept]
  code <- match(gt, calls)
  dim(code) <- dim(gt)
  kinds <- kind[code]
  kinds[is.na(kinds)] <- 6L
  dim(kinds) <- dim(gt)
  # The highest allele number called at each site, where it is 2 or more.
  highest <- rep(1L, nv)
  above <- which(rowSums(kinds >= CALL_MANY) > 0L)
  for (i in above) highest[i] <- max(top[code[i, ]], na.rm = TRUE)
  if (is.null(sites)) {
    alleles <- pmax(2L, as.integer(pmax(highest, 0)) + 1L)
    sites <- data.frame(chrom = rep(NA_character_, nv), pos = rep(NA_real_, nv),
                        allele_A = rep("0", nv),
                        allele_B = vapply(alleles, function(k)
                          paste(seq_len(k - 1L), collapse = ","), ""),
                        kind = rep(match("autosome", chromosome_kinds()), nv),
                        stringsAsFactors = FALSE)
  } else {
    alleles <- ifelse(sites$allele_B %in% c(".", NA), 2L,
                      1L + lengths(strsplit(sites$allele_B, ",", fixed = TRUE)))
    over <- which(highest >= alleles)
    if (length(over)) {
      i <- over[1L]
      j <- which(top[code[i, ]] %in% highest[i])[1L]
      stop("genotype call \"", gt[i, j], "\" (variant \"", variant[i], "\", sample ",
           kept[j], ") names allele ", highest[i], ", but the site has ",
           alleles[i], " alleles (REF and ALT)", call. = FALSE)
    }
  }
  many <- alleles > 2L
  # Calls of each kind at the sites `at` among the samples `which`: a
  # kinds by sites matrix.
  tally <- function(at, which) {
    k <- kinds[at, which, drop = FALSE]
    t <- matrix(tabulate((rep.int(seq_along(at), ncol(k)) - 1L) * CALL_MANY_HAPLOID + k,
                         CALL_MANY_HAPLOID * length(at)), CALL_MANY_HAPLOID)
    # Haploid calls of higher alleles are haploid calls all the same.
    t[4L, ] <- t[4L, ] + t[CALL_MANY_HAPLOID, ]
    t[1:6, , drop = FALSE]
  }
  counts <- matrix(0L, length(call_rows()), nv)
  counts[1:6, ] <- tally(seq_len(nv), seq_along(codes))
  x <- which(sites$kind == match("X", chromosome_kinds()))
  if (length(x)) {
    counts[7:12, x] <- tally(x, which(codes == 1L))
    counts[13:18, x] <- tally(x, which(codes == 3L))
  }
  # The table of a site of many alleles spans the alleles its calls name
  # (two at least), as a file reader makes it: its size follows the calls,
  # not the allele numbers. Its attribute "alleles" says which they are.
  tables <- vector("list", nv)
  for (i in which(many)) {
    diploid <- kinds[i, ] %in% c(1:3, CALL_MANY)
    ci <- code[i, diploid]
    called <- sort(unique(c(lo[ci], hi[ci])))
    if (length(called) < 2L)
      called <- sort(c(called, setdiff(0:2, called)[seq_len(2L - length(called))]))
    rank_hi <- match(hi[ci], called) - 1L
    rank_lo <- match(lo[ci], called) - 1L
    m <- length(called)
    tables[[i]] <- structure(tabulate((rank_hi * (rank_hi + 1L)) %/% 2L + rank_lo + 1L,
                                      (m * (m + 1L)) %/% 2L),
                             alleles = called + 1L)
  }
  tested <- tested_counts(counts, sites$kind)
  for (g in c("AA", "AB", "BB")) tested[[g]][many] <- NA_integer_
  list(sites = data.frame(variant = variant, sites[c("chrom", "pos", "allele_A",
                                                     "allele_B", "kind")],
                          alleles = alleles, stringsAsFactors = FALSE),
       counts = tested, tables = tables, samples = length(kept),
       sexed = FALSE)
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
  r <- call_counts(gt, variant, codes)
  out <- file_results(r, FALSE, settings)
  drop <- c("chrom", "pos", "allele_A", "allele_B", "A", "B")
  structure(unclass(out)[!names(out) %in% drop], class = class(out),
            row.names = attr(out, "row.names"))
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
  sites <- data.frame(chrom = fix[, "CHROM"], pos = as.double(fix[, "POS"]),
                      allele_A = fix[, "REF"],
                      allele_B = ifelse(is.na(fix[, "ALT"]), ".", fix[, "ALT"]),
                      kind = chromosome_kind_codes(fix[, "CHROM"]),
                      stringsAsFactors = FALSE)
  r <- call_counts(unname(gt), unname(variant), codes, sites)
  r$sexed <- !is.null(sex)
  file_results(r, FALSE, settings)
}

# The result of hw_snps() from genotype counts AA, AB, BB of each variant
# (whole numbers; NA where `multi` holds the variant's site of more than
# two alleles instead, as many_site() gives it). `missing` is the number
# of genotypes dropped per variant; named vectors in `...` become columns
# after `variant`; `settings` are those of snp_settings(). Biallelic
# variants go through one call of the batch test on settings$cores threads,
# the others through the test of many alleles that hw_test() runs.
snp_results <- function(AA, AB, BB, variant, missing = 0, ..., multi = NULL,
                        settings = snp_settings()) {
  nv <- length(variant)
  if (is.null(multi)) multi <- vector("list", nv)
  # lengths() rather than a test per element: panels have millions of rows.
  many <- lengths(multi) > 0L
  two <- !many
  counts <- cbind(AA = as.double(AA), AB = as.double(AB), BB = as.double(BB))
  whole <- is.finite(counts) & counts >= 0 & counts == round(counts)
  bad <- two & !(whole[, 1L] & whole[, 2L] & whole[, 3L])
  if (any(bad)) {
    i <- which(bad)[1L]
    stop("variant \"", variant[i], "\" has genotype counts ",
         paste(counts[i, ], collapse = ", "), "; counts must be whole ",
         "numbers of 0 or more", call. = FALSE)
  }
  n <- rowSums(counts)
  most <- library_limits()$maxCopies %/% 2
  large <- two & n > most
  if (any(large))
    stop("variant \"", variant[which(large)[1L]], "\" has ",
         format(n[which(large)[1L]]), " genotypes; at most ", most,
         " are supported", call. = FALSE)

  p <- matrix(NA_real_, nv, length(SNP_PVALUES),
              dimnames = list(NULL, SNP_PVALUES))
  note <- character(nv)
  if (any(two)) {
    p[two, ] <- batch_test(counts[two, "AA"], counts[two, "AB"],
                          counts[two, "BB"], settings$cores)$p
  }
  copies_a <- 2 * counts[, "AA"] + counts[, "AB"]
  het_obs <- counts[, "AB"] / n
  het_exp <- 2 * copies_a * (2 * n - copies_a) / (2 * n)^2
  empty <- two & n == 0
  p[empty, ] <- NA
  het_obs[empty] <- het_exp[empty] <- NA
  note[empty] <- NO_GENOTYPES
  # A variant with one possible table has P values of 1 by definition (the
  # sum over its one table may round below), and a mid-P of 1/2.
  minor <- pmin(copies_a, 2 * n - copies_a)
  single <- two & n > 0 & minor <= 1
  p[single, ] <- 1
  p[single, "midp"] <- 0.5
  note[single] <- ifelse(minor[single] == 0, MONOMORPHIC, SINGLE_COPY)

  counts[many, ] <- NA
  upper <- rep(NA_real_, nv)
  for (i in which(many)) {
    r <- many_allele_row(multi[[i]], variant[i], settings)
    n[i] <- r$n
    het_obs[i] <- r$het_obs
    het_exp[i] <- r$het_exp
    p[i, c("LLR", "Prob", "U", "X2")] <- r$p
    upper[i] <- r$upper_Prob
    note[i] <- r$note
  }

  columns <- c(list(variant = as.character(variant)), list(...),
               # A site of many alleles has no counts of two genotypes
               # AA, AB, BB, whatever the reader gave.
               list(n = n, AA = counts[, "AA"], AB = counts[, "AB"],
                    BB = counts[, "BB"],
                    missing = rep_len(as.double(missing), nv),
                    het_obs = het_obs, het_exp = het_exp,
                    F = inbreeding(het_obs, het_exp)),
               stats::setNames(lapply(seq_along(SNP_PVALUES), function(j) p[, j]),
                               paste0("p_", SNP_PVALUES)),
               list(upper_Prob = upper, note = note))
  structure(lapply(columns, unname), class = c("hw_snps", "hw_loci", "data.frame"),
            row.names = .set_row_names(nv))
}

# F, the inbreeding coefficient of a variant as plink's --het defines it
# from the same counts, 1 - observed / expected heterozygosity: NA where no
# heterozygote is expected.
inbreeding <- function(het_obs, het_exp) ifelse(het_exp > 0, 1 - het_obs / het_exp, NA_real_)

# The notes of a variant with no genotypes, with one allele, and with a
# single copy of its minor allele.
NO_GENOTYPES <- "no genotypes"
MONOMORPHIC <- paste("monomorphic: only one allele occurs;", ONE_TABLE)
SINGLE_COPY <- paste("the minor allele has a single copy:", ONE_TABLE)
X_TEST <- "X-chromosome exact test"
X_ONE_OUTCOME <- paste("X chromosome:", ONE_TABLE)

# The note of an X-chromosomal variant with no genotypes.
x_empty_note <- function(sexed) {
  if (sexed) "no genotypes of known sex"
  else "X chromosome, where the sexes are unknown: give `sex`"
}

# The test of many alleles as the library's pass calls it for the sites of
# more than two alleles of a batch: genotype tables (lower triangles),
# alleles ("REF,ALT1,ALT2"), names and groups (from 0) in; list(n,
# het_obs, het_exp, P values (a row a site: LLR, Prob, U, X2), note) out,
# or the message of an error (the library tells an error from Ctrl-C so).
many_allele_rows <- function(settings) {
  function(tables, alleles, variant, groups)
    tryCatch(test_many_sites(tables, alleles, variant, settings, groups),
             error = conditionMessage)
}

# The rows of many_allele_rows, each tested as many_allele_row tests it in
# its group.
test_many_sites <- function(tables, alleles, variant, settings, groups) {
  k <- length(tables)
  n <- het_obs <- het_exp <- double(k)
  p <- matrix(NA_real_, k, 4L)
  note <- character(k)
  for (i in seq_len(k)) {
    site <- many_site(tables[[i]], alleles[i])
    r <- many_allele_row(site, variant[i], settings, groups[i])
    n[i] <- r$n
    het_obs[i] <- r$het_obs
    het_exp[i] <- r$het_exp
    p[i, ] <- r$p
    note[i] <- r$note
  }
  list(n, het_obs, het_exp, p, note)
}

# The hw_snps() result of a pass of the library (snp_pass) over a file:
# the site columns (which the pass repeats for every group of `groups`, the
# population names, which become the column pop), the males' allele counts
# A and B (NA off X: every part of a file has the columns of the whole), and
# the columns of snp_results().
pass_results <- function(r, groups = NULL) {
  s <- r$sites
  col <- r$columns
  rows <- length(col$pos)
  out <- list(variant = s$variant, chrom = s$chrom, pos = col$pos,
              allele_A = s$allele_A, allele_B = s$allele_B)
  if (!is.null(groups)) out$pop <- s$pop
  out$n <- col$n
  out$A <- col$A
  out$B <- col$B
  for (name in c("AA", "AB", "BB", "missing", "het_obs", "het_exp", "F",
                 paste0("p_", SNP_PVALUES)))
    out[[name]] <- col[[name]]
  out$upper_Prob <- many_allele_bounds(out$p_Prob, r$note, r$many_rows, r$upper_Prob)
  out$note <- r$note
  structure(out, class = c("hw_snps", "hw_loci", "data.frame"),
            row.names = .set_row_names(rows))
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
  out$note <- NULL
  out$upper_Prob <- many_allele_bounds(out$p_Prob, note)
  out$note <- note
  structure(out, class = c("hw_snps", "hw_loci", "data.frame"),
            row.names = .set_row_names(length(note)))
}

# One row of results for the site `site` (many_site's) named `variant`, of
# more than two alleles, in group `group` (from 0): the test that hw_test()
# would choose, run by the library, its four P values, the upper bound of
# the Monte Carlo P value of Prob (NA for other tests) and a note saying
# which test ran (a Monte Carlo test: how many tables it drew). Its Monte
# Carlo draws come from a seed of its own that the library makes of the
# run's seed (settings$seed), the site's name and its group: the row is the
# same whatever `cores` or `shards` cut a file into, whatever order the
# sites were tested in, and the same as that of the site in memory. The
# name (ID, or CHROM:POS where there is none) is what every route knows of
# a site, a file and its calls in memory alike, and what no cut of the file
# changes. Stops where the site cannot be tested.
many_allele_row <- function(site, variant, settings, group = 0L) {
  r <- many_site_test(site$table, site$alleles, variant, settings, group)
  if (!is.null(r$error)) stop(r$error, call. = FALSE)
  r
}

# The upper confidence bound of the Monte Carlo P values p of the sites of
# many alleles whose notes say how many tables were drawn; NA elsewhere
# (`upper`, the column of NA that the pass over a file makes). Only the rows
# `noted` can say so (most rows have no note: the pattern is matched on
# those that have one).
many_allele_bounds <- function(p, note, noted = which(nzchar(note)),
                               upper = rep(NA_real_, length(p))) {
  pattern <- "^[0-9]+ alleles: Monte Carlo test of all genotypes \\(([0-9]+) tables\\)"
  drawn <- noted[!is.na(note[noted]) & grepl(pattern, note[noted])]
  if (!length(drawn)) return(upper)
  upper[drawn] <- mc_upper_bound(p[drawn], as.double(sub(paste0(pattern, ".*"), "\\1",
                                                         note[drawn])))
  upper
}

# A site of more than two alleles as the library tests it: its genotype
# table (the lower triangle row by row: 11, 21, 22, 31, ...; with the
# attribute "alleles", the numbers from 1 of the alleles it spans where it
# spans those called alone, as a VCF's does) and its alleles, REF first,
# joined by commas as the pass hands them over.
many_site <- function(table, alleles) list(table = table, alleles = alleles)

# Rows `x` of the columns `out` of a hw_snps() result (as a list) tested as X-chromosomal variants with
# males' allele counts A, B and females' genotype counts AA, AB, BB: P and
# mid-P of the X-chromosome exact test (the other tests, which have no
# X-chromosome form, NA), and n counting males and females. `empty` is the
# note of a variant with no genotypes.
x_rows <- function(out, x, A, B, AA, AB, BB, empty = "no genotypes") {
  t <- x_exact_test(A, B, AA, AB, BB)
  males <- A + B
  females <- AA + AB + BB
  none <- males + females == 0
  copies_a <- 2 * AA + AB + A
  for (col in grep("^p_", names(out), value = TRUE)) out[[col]][x] <- NA_real_
  out$p_Prob[x] <- ifelse(none, NA, t$p)
  out$p_midp[x] <- ifelse(none, NA, t$midp)
  out$n[x] <- males + females
  out$note[x] <- ifelse(none, empty,
                        ifelse(copies_a == 0 | copies_a == 2 * females + males,
                               MONOMORPHIC,
                               ifelse(t$outcomes == 1, X_ONE_OUTCOME, X_TEST)))
  out
}

# The columns of a result (a list with row names) with columns `extra` (a
# list) inserted after the column named `after`.
with_columns <- function(out, after, extra) {
  at <- match(after, names(out))
  structure(c(out[seq_len(at)], as.list(extra), out[-seq_len(at)]),
            row.names = attr(out, "row.names"))
}

# Whether x holds counts of X-chromosomal variants: columns A, B (males'
# alleles) and AA, AB, BB (females' genotypes).
has_x_columns <- function(x) {
  (is.matrix(x) || is.data.frame(x)) &&
    all(c("A", "B", "AA", "AB", "BB") %in% colnames(x))
}

# hw_snps() of counts of X-chromosomal variants.
x_count_results <- function(x, settings) {
  v <- read_count_columns(x)
  for (name in c("A", "B")) {
    col <- x[, name, drop = TRUE]
    if (!is.numeric(col) || any(!is.finite(col) | col < 0 | col != round(col)))
      stop("column ", name, " must hold whole numbers of 0 or more (males' ",
           "allele counts)", call. = FALSE)
  }
  A <- as.vector(x[, "A", drop = TRUE])
  B <- as.vector(x[, "B", drop = TRUE])
  out <- snp_results(v$AA, v$AB, v$BB, v$variant, settings = settings)
  cls <- class(out)
  out <- x_rows(unclass(out), seq_along(A), A, B, v$AA, v$AB, v$BB)
  structure(with_columns(out, "n", list(A = A, B = B)), class = cls)
}

