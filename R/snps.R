# hw_snps(): tests of many biallelic variants at once, from genotype counts,
# a dosage matrix, VCF genotype calls or a vcfR object, or from a genotype
# file (read in files.R, as are counts of X-chromosomal variants). Every
# form is turned into genotype counts AA, AB, BB per variant, which one call
# of the library's batch test takes; a VCF site with more than two alleles
# goes to the test of many alleles instead.

hw_snps <- function(x, cores = 1L, trials = 1e5, max_tables = 1e8,
                    time_limit = Inf, samples = NULL, sex = NULL,
                    progress = interactive()) {
  check_cores(cores, cluster_ok = FALSE)
  settings <- snp_settings(cores, trials, max_tables, time_limit)
  if (is_file_name(x)) return(hw_snps_file(x, samples, sex, progress, settings))
  if (has_x_columns(x)) return(x_count_results(x, settings))
  v <- if (inherits(x, "vcfR")) read_vcfr(x)
       else if (has_count_columns(x)) read_count_columns(x)
       else if (is.matrix(x) && is.character(x)) read_calls(x, rownames(x))
       else if (is.matrix(x) && (is.numeric(x) || is_all_na(x))) read_dosages(x)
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
# alleles gets the test that "auto" chooses.
snp_settings <- function(cores = 1L, trials = 1e5, max_tables = 1e8,
                         time_limit = Inf) {
  run_settings("auto", trials, max_tables, time_limit, c("/", "|"),
               character(0), cores, FALSE)
}

# Whether x is a matrix or data frame of genotype counts with columns named
# AA, AB and BB.
has_count_columns <- function(x) {
  (is.matrix(x) || is.data.frame(x)) &&
    all(c("AA", "AB", "BB") %in% colnames(x))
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
read_dosages <- function(x) {
  if (is.logical(x)) storage.mode(x) <- "integer"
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
# missing allele, and which calls are neither a pair of allele numbers nor
# missing.
parse_calls <- function(calls) {
  s <- split_genotypes(calls, c("/", "|"), GT_MISSING)
  number <- function(a) {
    out <- rep(NA_integer_, length(a))
    digits <- !is.na(a) & grepl("^[0-9]{1,9}$", a)
    out[digits] <- as.integer(a[digits])
    out
  }
  first <- number(s$first)
  second <- number(s$second)
  list(first = first, second = second,
       bad = s$bad | (!s$missing & (is.na(first) | is.na(second))))
}

# Genotype counts of a character matrix of VCF genotype calls, variants in
# rows and samples in columns. Each distinct call is read once. A call with
# one allele missing counts as missing; a variant with an allele numbered 2
# or more is kept as a sample of all its alleles for the test of many.
read_calls <- function(gt, variant) {
  if (is.null(variant)) variant <- as.character(seq_len(nrow(gt)))
  nv <- nrow(gt)
  calls <- unique(as.vector(gt))
  calls <- calls[!is.na(calls)]
  a <- parse_calls(calls)
  if (any(a$bad)) {
    where <- which(gt == calls[which(a$bad)[1L]], arr.ind = TRUE)[1L, ]
    stop("genotype call \"", calls[which(a$bad)[1L]], "\" (variant \"",
         variant[where[[1L]]], "\", sample ", where[[2L]], ") is not a VCF ",
         "call of two alleles such as \"0/1\" or \"1|1\" (NA, \".\", \"./.\" and ",
         "calls with one allele \".\" count as missing); hw_snps() ",
         "reads a character matrix as VCF calls with variants in rows and ",
         "samples in columns (as vcfR::extract.gt() gives them)", call. = FALSE)
  }
  lo <- pmin(a$first, a$second)
  hi <- pmax(a$first, a$second)
  # 1 AA, 2 AB, 3 BB, 4 missing, 5 an allele numbered 2 or more.
  kind <- ifelse(is.na(lo), 4L, ifelse(hi >= 2L, 5L,
                 ifelse(hi == 0L, 1L, ifelse(lo == 0L, 2L, 3L))))
  code <- match(gt, calls)
  kinds <- kind[code]
  kinds[is.na(code)] <- 4L
  counts <- matrix(tabulate((kinds - 1L) * nv + rep.int(seq_len(nv), ncol(gt)),
                            5L * nv), nv, 5L)
  multi <- vector("list", nv)
  for (i in which(counts[, 5L] > 0)) {
    ci <- code[(seq_len(ncol(gt)) - 1L) * nv + i]
    multi[[i]] <- sample_from_pairs(as.character(a$first[ci]),
                                    as.character(a$second[ci]), character(0))
  }
  many <- counts[, 5L] > 0
  list(AA = ifelse(many, NA, counts[, 1L]), AB = ifelse(many, NA, counts[, 2L]),
       BB = ifelse(many, NA, counts[, 3L]), variant = variant,
       missing = counts[, 4L], multi = multi)
}

# The genotype calls of a vcfR object, named CHROM:POS.
read_vcfr <- function(x) {
  if (!requireNamespace("vcfR", quietly = TRUE))
    stop("reading a vcfR object needs the vcfR package", call. = FALSE)
  gt <- vcfR::extract.gt(x, element = "GT", convertNA = FALSE)
  fix <- vcfR::getFIX(x)
  read_calls(gt, paste0(fix[, "CHROM"], ":", fix[, "POS"]))
}

# The result of hw_snps() from genotype counts AA, AB, BB of each variant
# (whole numbers; NA where `multi` holds the variant's sample of more than
# two alleles instead, as read_sample() gives it). `missing` is the number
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
  note[empty] <- "no genotypes"
  # A variant with one possible table has P values of 1 by definition (the
  # sum over its one table may round below), and a mid-P of 1/2.
  minor <- pmin(copies_a, 2 * n - copies_a)
  single <- two & n > 0 & minor <= 1
  p[single, ] <- 1
  p[single, "midp"] <- 0.5
  note[single] <- ifelse(minor[single] == 0, MONOMORPHIC,
                         paste("the minor allele has a single copy:", ONE_TABLE))

  for (i in which(many)) {
    r <- many_allele_row(multi[[i]], variant[i], settings)
    n[i] <- r$n
    het_obs[i] <- r$het_obs
    het_exp[i] <- r$het_exp
    p[i, names(r$p)] <- r$p
    note[i] <- r$note
  }

  columns <- c(list(variant = as.character(variant)), list(...),
               list(n = n, AA = counts[, "AA"], AB = counts[, "AB"],
                    BB = counts[, "BB"],
                    missing = rep_len(as.double(missing), nv),
                    het_obs = het_obs, het_exp = het_exp),
               stats::setNames(lapply(seq_along(SNP_PVALUES), function(j) p[, j]),
                               paste0("p_", SNP_PVALUES)),
               list(note = note))
  structure(lapply(columns, unname), class = c("hw_snps", "hw_loci", "data.frame"),
            row.names = .set_row_names(nv))
}

# The note of a variant with one allele.
MONOMORPHIC <- paste("monomorphic: only one allele occurs;", ONE_TABLE)

# One row of results for a variant with more than two alleles: the test
# that hw_test() would choose, its four P values and a note saying so.
many_allele_row <- function(s, variant, settings) {
  k <- length(s$counts)
  freq <- s$counts / sum(s$counts)
  row <- list(n = s$individuals, het_obs = 1 - sum(diag(s$table)) / s$individuals,
              het_exp = 1 - sum(freq^2))
  if (k < 2L) {
    row$p <- stats::setNames(rep(if (k) 1 else NA_real_, 4L), statistic_names())
    row$note <- if (k) MONOMORPHIC else "no genotypes"
    return(row)
  }
  where <- sprintf("variant \"%s\": ", variant)
  s$obstacles <- check_method(s$counts, settings$method, where)
  storage.mode(s$counts) <- "integer"
  r <- test_sample(s, settings, where)
  row$p <- r$p_values
  if (r$type == "none") {
    row$note <- r$note
    return(row)
  }
  row$note <- paste(c(sprintf("%d alleles: %s test of all genotypes", k,
                              if (r$type == "exact") "exact" else "Monte Carlo"),
                      sub(where, "", c(r$fallback, r$note), fixed = TRUE)),
                    collapse = "; ")
  row
}
