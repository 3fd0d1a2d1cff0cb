# Genotype files for hw_snps(): PLINK 1 .bed/.bim/.fam, PLINK 2
# .pgen/.pvar/.psam, VCF, plain or compressed, and BCF. The
# library counts the genotypes of a block of variants at a time, so that no
# genotype matrix and no string per call is ever made; here the counts of
# each variant are turned into the numbers that its test takes.

# What the file (or PLINK prefix) `file` is: list(format, path), path being
# the prefix for PLINK files.
genotype_file <- function(file) {
  if (!(is.character(file) && length(file) == 1L && !is.na(file) && nzchar(file)))
    stop("`file` must be one path", call. = FALSE)
  f <- path.expand(file)
  plink <- function(format, ext) {
    prefix <- sub(paste0("\\.(", paste(ext, collapse = "|"), ")$"), "", f,
                  ignore.case = TRUE)
    list(format = format, path = prefix)
  }
  if (grepl("\\.(bed|bim|fam)$", f, ignore.case = TRUE))
    return(plink("bed", c("bed", "bim", "fam")))
  if (grepl("\\.(pgen|pvar|psam)$", f, ignore.case = TRUE))
    return(plink("pgen", c("pgen", "pvar", "psam")))
  if (!file.exists(f)) {
    if (file.exists(paste0(f, ".bed"))) return(list(format = "bed", path = f))
    if (file.exists(paste0(f, ".pgen"))) return(list(format = "pgen", path = f))
    stop("there is no file ", file, " (nor ", file, ".bed or ", file, ".pgen)",
         call. = FALSE)
  }
  if (dir.exists(f))
    stop(file, " is a directory; give the path of a genotype file (or a PLINK prefix)",
         call. = FALSE)
  if (grepl("\\.(vcf(\\.b?gz)?|bcf)$", f, ignore.case = TRUE) || looks_like_vcf(f))
    return(list(format = "vcf", path = f))
  stop("cannot tell what kind of genotype file ", file, " is: hw_snps() ",
       "reads a PLINK 1 .bed (with .bim and .fam), a PLINK 2 .pgen (with ",
       ".pvar and .psam), a VCF (.vcf or .vcf.gz) or a BCF (.bcf)", call. = FALSE)
}

# Whether a file of another name starts as a VCF, compressed or not.
looks_like_vcf <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  start <- tryCatch(readChar(con, 16L, useBytes = TRUE), error = function(e) "")
  length(start) == 1L && startsWith(start, "##fileformat=VCF")
}

# The companion of a PLINK prefix with extension `ext`; stops when it is
# missing, naming what the format needs.
companion <- function(prefix, ext, format) {
  path <- paste0(prefix, ".", ext)
  if (!file.exists(path)) {
    need <- switch(format, bed = c("bed", "bim", "fam"), pgen = c("pgen", "pvar", "psam"))
    stop(path, " is missing: a PLINK ", if (format == "bed") "1 .bed" else "2 .pgen",
         " is read with its ", paste0(".", need[-1L], collapse = " and "),
         " beside it (", paste0(basename(prefix), ".", need, collapse = ", "), ")",
         call. = FALSE)
  }
  path
}

# Sample IDs and sexes (1 male, 2 female, 3 unknown) of a .fam.
read_fam <- function(path) {
  lines <- readLines(path, warn = FALSE)
  if (!length(lines))
    stop(path, " is empty: a .fam lists the samples, one line a sample",
         call. = FALSE)
  fields <- strsplit(trimws(lines), "[ \t]+")
  n <- lengths(fields)
  bad <- which(n != 6L)
  if (length(bad))
    stop(path, ": line ", bad[1L], " has ", n[bad[1L]], " fields; a .fam line ",
         "has 6 (family ID, individual ID, father, mother, sex, phenotype)",
         call. = FALSE)
  m <- matrix(unlist(fields, use.names = FALSE), 6L)
  list(ids = m[2L, ], sex = sex_code(m[5L, ], paste0(path, " (column 5, sex)")))
}

# Sample IDs and sexes of a .psam: its header is the lines that start with
# "#", the last naming the columns (#FID or #IID first); without one it is
# read as a .fam. Fields are separated by tabs or spaces; extra fields of a
# line are ignored.
read_psam <- function(path) {
  lines <- readLines(path, warn = FALSE)
  if (!length(lines))
    stop(path, " is empty: a .psam lists the samples, one line a sample",
         call. = FALSE)
  header <- seq_len(match(FALSE, startsWith(lines, "#"), nomatch = length(lines) + 1L) - 1L)
  if (!length(header))
    return(read_fam(path))
  fields <- function(x) strsplit(trimws(x), "[ \t]+")
  cols <- fields(sub("^#", "", lines[max(header)]))[[1L]]
  if (!length(cols) || !cols[1L] %in% c("FID", "IID"))
    stop(path, ": line ", max(header), ", the last header line, must name the ",
         "columns starting with #FID or #IID", call. = FALSE)
  if (!"IID" %in% cols)
    stop(path, ": the header names no IID column", call. = FALSE)
  at <- setdiff(seq_along(lines), header)
  at <- at[nzchar(trimws(lines[at]))]
  if (!length(at))
    stop(path, " lists no samples: after its header, a .psam has a line a sample",
         call. = FALSE)
  body <- fields(lines[at])
  bad <- which(lengths(body) < length(cols))
  if (length(bad))
    stop(path, ": line ", at[bad[1L]], " has ", lengths(body)[bad[1L]],
         " fields; its header names ", length(cols), call. = FALSE)
  column <- function(name) vapply(body, `[`, "", match(name, cols))
  sex <- if ("SEX" %in% cols) column("SEX") else rep(NA_character_, length(body))
  list(ids = column("IID"), sex = sex_code(sex, paste0(path, " (column SEX)")))
}

# Sex codes 1 (male), 2 (female) and 3 (unknown) from plink's codes or
# words; stops on anything else.
sex_code <- function(x, what = "`sex`") {
  v <- tolower(trimws(as.character(x)))
  code <- rep(NA_integer_, length(v))
  code[v %in% c("1", "m", "male")] <- 1L
  code[v %in% c("2", "f", "female")] <- 2L
  code[is.na(v) | v %in% c("0", "-9", "na", "", "u", "unknown", "nan")] <- 3L
  if (anyNA(code))
    stop(what, " holds \"", v[is.na(code)][1L], "\"; sexes are coded ",
         "1 or \"male\", 2 or \"female\", and 0, NA or \"unknown\"", call. = FALSE)
  code
}

# Sex codes of the samples `ids` of a file: from `sex` when it is given
# (one value a sample in file order, or values named by sample ID, the
# samples it does not name being of unknown sex), else from the file.
sample_sexes <- function(sex, ids, from_file) {
  if (is.null(sex)) return(from_file)
  if (!is.null(names(sex))) {
    stray <- setdiff(names(sex), ids)
    if (length(stray))
      stop("`sex` names ", length(stray), " samples that the file does not ",
           "hold (", paste(utils::head(stray, 3L), collapse = ", "), ")",
           call. = FALSE)
    out <- rep(3L, length(ids))
    hit <- match(ids, names(sex))
    out[!is.na(hit)] <- sex_code(sex[hit[!is.na(hit)]])
    return(out)
  }
  if (length(sex) != length(ids))
    stop("`sex` has ", length(sex), " values for the ", length(ids), " samples ",
         "of the file; give one a sample, or name them by sample ID",
         call. = FALSE)
  sex_code(sex)
}

# Sex codes with the samples that `samples` leaves out set to 0.
keep_samples <- function(codes, ids, samples) {
  if (is.null(samples)) return(codes)
  if (!is.character(samples))
    stop("`samples` must be sample IDs (a character vector)", call. = FALSE)
  stray <- setdiff(samples, ids)
  if (length(stray))
    stop("`samples` names ", length(stray), " IDs that the file does not ",
         "hold (", paste(utils::head(stray, 3L), collapse = ", "), ")",
         call. = FALSE)
  codes[!ids %in% samples] <- 0L
  codes
}

# A reporter of progress that prints, for the step named `what`, the
# variants done and the variants a second, once the step has taken more
# than a second, at most twice a second; the final call ends the line.
progress_meter <- function(enabled, what) {
  started <- Sys.time()
  shown <- started
  said <- FALSE
  function(done, final = FALSE) {
    if (!enabled) return(invisible())
    now <- Sys.time()
    elapsed <- as.double(difftime(now, started, units = "secs"))
    if (!(said && final) &&
        (elapsed < 1 || as.double(difftime(now, shown, units = "secs")) < 0.5))
      return(invisible())
    shown <<- now
    said <<- TRUE
    count <- function(x) formatC(x, format = "d", big.mark = ",")
    message(sprintf("\r%s: %s variants, %s variants/s", what, count(done),
                    count(round(done / elapsed))), appendLF = final)
  }
}

# The per-variant counts of a genotype file: list(sites, counts, tables,
# ...), sites a data frame (variant, chrom, pos, allele_A, allele_B, kind,
# alleles), counts the tested counts of every variant (as tested_counts
# gives them) and tables the genotype counts of multi-allelic sites.
read_genotype_counts <- function(file, samples = NULL, sex = NULL, cores = 1L,
                                 progress = FALSE) {
  g <- genotype_file(file)
  switch(g$format, bed = read_bed_counts(g$path, samples, sex, cores, progress),
         pgen = read_pgen_counts(g$path, samples, sex, cores, progress),
         vcf = read_vcf_counts(g$path, samples, sex, cores, progress))
}

# Variants of a .bed, counted a block at a time.
read_bed_counts <- function(prefix, samples, sex, cores, progress) {
  bed <- companion(prefix, "bed", "bed")
  bim_path <- companion(prefix, "bim", "bed")
  fam <- read_fam(companion(prefix, "fam", "bed"))
  bim <- read_bim(bim_path)
  n <- length(fam$ids)
  nv <- length(bim$variant)
  check_bed(bed, n, nv)
  codes <- keep_samples(sample_sexes(sex, fam$ids, fam$sex), fam$ids, samples)
  counts <- tested_store(nv)
  block <- max(1L, floor(2^24 / ceiling(n / 4)))
  meter <- progress_meter(progress, "read")
  for (first in seq(0, max(nv - 1, 0), by = block)) {
    if (nv == 0L) break
    take <- min(block, nv - first)
    idx <- first + seq_len(take)
    calls <- count_bed(bed, n, first, take, codes, bim$kind[idx], cores)$counts
    tested <- tested_counts(calls, bim$kind[idx])
    for (name in names(counts)) counts[[name]][idx] <- tested[[name]]
    meter(first + take)
  }
  meter(nv, final = TRUE)
  list(sites = data.frame(variant = bim$variant, chrom = bim$chrom, pos = bim$pos,
                          allele_A = bim$allele_A, allele_B = bim$allele_B,
                          kind = bim$kind, alleles = rep(2L, nv),
                          stringsAsFactors = FALSE),
       counts = counts, tables = list(), samples = sum(codes > 0L),
       sexed = !is.null(sex) || any(fam$sex != 3L))
}

# Variants of a VCF, a block of lines at a time.
read_vcf_counts <- function(path, samples, sex, cores, progress) {
  v <- open_vcf(path)
  on.exit(close_vcf(v$reader))
  codes <- keep_samples(sample_sexes(sex, v$samples, rep(3L, length(v$samples))),
                        v$samples, samples)
  blocks <- list()
  done <- 0
  meter <- progress_meter(progress, "read")
  while (!is.null(b <- read_vcf_block(v$reader, codes, cores))) {
    b$counts <- tested_counts(b$counts, b$kind)
    blocks[[length(blocks) + 1L]] <- b
    done <- done + length(b$variant)
    meter(done)
  }
  meter(done, final = TRUE)
  pick <- function(name) unlist(lapply(blocks, `[[`, name), use.names = FALSE)
  kinds <- pick("kind")
  unread <- as.character(pick("untested"))
  if (any(nzchar(unread)))
    warning(sum(nzchar(unread)), " variants of ", path, " are listed untested (",
            paste(unique(unread[nzchar(unread)]), collapse = "; "), ")", call. = FALSE)
  list(sites = data.frame(variant = as.character(pick("variant")),
                          chrom = as.character(pick("chrom")),
                          pos = as.double(pick("pos")),
                          allele_A = as.character(pick("allele_A")),
                          allele_B = as.character(pick("allele_B")),
                          kind = as.integer(kinds), alleles = as.integer(pick("alleles")),
                          stringsAsFactors = FALSE),
       counts = lapply(stats::setNames(nm = names(tested_store(0L))), function(name)
         unlist(lapply(blocks, function(b) b$counts[[name]]), use.names = FALSE)),
       tables = do.call(c, lapply(blocks, `[[`, "tables")),
       samples = sum(codes > 0L), sexed = !is.null(sex), unread = unread)
}

# hw_snps() of a genotype file: its variants' counts read a block at a time,
# then tested with `settings` (those of snp_settings()), with progress shown
# or not. Variants on X take the X-chromosome test; Y and the mitochondria
# are listed untested.
hw_snps_file <- function(file, samples, sex, progress, settings) {
  if (!(is.logical(progress) && length(progress) == 1L && !is.na(progress)))
    stop("`progress` must be TRUE or FALSE", call. = FALSE)
  r <- read_genotype_counts(file, samples, sex, settings$cores, progress)
  file_results(r, progress, settings)
}

# The numbers each variant is tested on, from a block of call counts of a
# reader (rows call_rows(), a column a variant): genotype counts AA, AB, BB
# (females' alone on X), males' alleles A and B on X (NA elsewhere), and the
# calls dropped: no call, haploid calls (of females on X), heterozygous calls
# of males and calls of samples of unknown sex on X. Integer vectors each.
tested_counts <- function(counts, kind) {
  rows <- call_rows()
  row <- function(name, cols = TRUE) counts[match(name, rows), cols]
  nv <- length(kind)
  out <- list(AA = row("AA"), AB = row("AB"), BB = row("BB"),
              A = rep(NA_integer_, nv), B = rep(NA_integer_, nv),
              haploid = row("A") + row("B"), male_het = integer(nv),
              unknown_sex = integer(nv), no_call = row("missing"))
  x <- which(kind == match("X", chromosome_kinds()))
  if (length(x)) {
    male <- function(call) row(paste0("male_", call), x)
    unknown <- function(call) row(paste0("unknown_", call), x)
    for (g in c("AA", "AB", "BB")) out[[g]][x] <- out[[g]][x] - male(g) - unknown(g)
    out$A[x] <- male("AA") + male("A")
    out$B[x] <- male("BB") + male("B")
    out$haploid[x] <- out$haploid[x] - male("A") - male("B") - unknown("A") - unknown("B")
    out$male_het[x] <- male("AB")
    out$unknown_sex[x] <- unknown("AA") + unknown("AB") + unknown("BB") +
      unknown("A") + unknown("B")
  }
  out
}

# Room for the tested counts of nv variants, filled a block at a time by the
# readers (in place: the loop sits in the reader, so that the store is never
# shared and copied).
tested_store <- function(nv) {
  out <- lapply(seq_len(9L), function(i) integer(nv))
  names(out) <- c("AA", "AB", "BB", "A", "B", "haploid", "male_het",
                  "unknown_sex", "no_call")
  out
}

# The sample of a site of more than two alleles, from its genotype table.
multi_sample <- function(table, alleles, variant) {
  called <- attr(table, "alleles")  # the alleles a VCF table spans: those called
  if (!is.null(called)) alleles <- alleles[called]
  k <- length(alleles)
  tab <- matrix(0, k, k, dimnames = list(alleles, alleles))
  tab[upper.tri(tab, diag = TRUE)] <- table  # column-wise: 11, 12, 22, 13, ...
  read_sample(t(tab), where = sprintf("variant \"%s\": ", variant))
}

# The cells of a genotype table (lower triangle row by row over m alleles):
# list(hi, lo), the alleles of each cell, and copies, those of each allele.
table_cells <- function(table, m) {
  hi <- rep(seq_len(m), seq_len(m))
  lo <- sequence(seq_len(m))
  list(hi = hi, lo = lo,
       copies = vapply(seq_len(m), function(j) sum(table[hi == j]) + sum(table[lo == j]), 0))
}

# A site of many alleles whose calls name exactly two, neither of them REF,
# is a biallelic site of those two, as plink2 reports it, by whatever route
# it was read: its counts come from its genotype table (whose attribute
# "alleles", when a reader sets it, says which alleles it spans).
two_called_alleles <- function(r) {
  s <- r$sites
  on_x <- s$kind == match("X", chromosome_kinds())
  for (i in which(s$alleles > 2L & !on_x)) {
    table <- if (i <= length(r$tables)) r$tables[[i]]
    if (is.null(table)) next
    called <- attr(table, "alleles")
    if (is.null(called)) called <- seq_len(s$alleles[i])
    cells <- table_cells(table, length(called))
    present <- which(cells$copies > 0)
    if (length(present) != 2L || called[present[1L]] == 1L) next
    a <- present[1L]
    b <- present[2L]
    cell <- function(x, y) sum(table[cells$hi == x & cells$lo == y])
    r$counts$AA[i] <- cell(a, a)
    r$counts$AB[i] <- cell(b, a)
    r$counts$BB[i] <- cell(b, b)
    names <- c(s$allele_A[i], strsplit(s$allele_B[i], ",", fixed = TRUE)[[1L]])
    s$allele_A[i] <- names[called[a]]
    s$allele_B[i] <- names[called[b]]
    s$alleles[i] <- 2L
    r$tables[i] <- list(NULL)
  }
  r$sites <- s
  r
}

# The hw_snps() data frame of the counts that a reader returned.
file_results <- function(r, progress, settings) {
  r <- two_called_alleles(r)
  s <- r$sites
  cnt <- r$counts
  kinds <- chromosome_kinds()
  cnt$on_x <- s$kind == match("X", kinds)
  cnt$untested <- s$kind %in% match(c("Y", "MT"), kinds)
  dropped_calls <- function(idx)
    cnt$no_call[idx] + cnt$haploid[idx] + cnt$male_het[idx] + cnt$unknown_sex[idx]
  many <- which(s$alleles > 2L)
  multi <- NULL
  unread <- r$unread
  if (is.null(unread)) unread <- character(nrow(s))
  # Variants that a reader could not read, and sites of many alleles on X,
  # where there is no test of many alleles, are listed untested; the other
  # sites of many alleles are tested as loci of all their alleles.
  plain <- union(which(nzchar(unread)), many[cnt$on_x[many]])
  if (length(many)) {
    multi <- vector("list", nrow(s))
    for (i in setdiff(many, plain))
      multi[[i]] <- multi_sample(r$tables[[i]],
                                 c(s$allele_A[i], strsplit(s$allele_B[i], ",", fixed = TRUE)[[1L]]),
                                 s$variant[i])
  }
  for (g in c("AA", "AB", "BB")) cnt[[g]][plain] <- 0L
  out <- results_in_blocks(nrow(s), progress_meter(progress, "tested"), function(idx)
    snp_results(cnt$AA[idx], cnt$AB[idx], cnt$BB[idx], s$variant[idx],
                missing = dropped_calls(idx), multi = multi[idx], settings = settings))
  # Filled in as a list: a data frame's replacement methods would copy a
  # whole column for every change.
  cls <- class(out)
  out <- unclass(out)
  x <- setdiff(which(cnt$on_x), plain)
  if (length(x))
    out <- x_rows(out, x, cnt$A[x], cnt$B[x], cnt$AA[x], cnt$AB[x], cnt$BB[x],
                  if (r$sexed) "no genotypes of known sex"
                  else "X chromosome, where the sexes are unknown: give `sex`")
  untested <- union(which(cnt$untested), plain)
  for (col in grep("^p_", names(out), value = TRUE)) out[[col]][untested] <- NA_real_
  note <- out$note
  note[cnt$untested] <- sprintf("chromosome %s: haploid, not tested",
                                s$chrom[cnt$untested])
  note[plain] <- ifelse(nzchar(unread[plain]), unread[plain],
                        sprintf("X chromosome, %d alleles: not tested", s$alleles[plain]))
  dropped <- function(note, count, what) {
    i <- which(count > 0)
    said <- sprintf("%.0f %s dropped", count[i], what)
    note[i] <- ifelse(nzchar(note[i]), paste(note[i], said, sep = "; "), said)
    note
  }
  note <- dropped(note, cnt$haploid, "haploid calls")
  note <- dropped(note, cnt$male_het, "heterozygous calls of males")
  out$note <- dropped(note, cnt$unknown_sex, "calls of samples of unknown sex")
  if (any(cnt$on_x)) out <- with_columns(out, "n", list(A = cnt$A, B = cnt$B))
  # The site columns join last, so that they are the reader's own vectors.
  out <- with_columns(out, "variant", s[c("chrom", "pos", "allele_A", "allele_B")])
  structure(out, class = cls)
}

# The hw_snps() result of nv variants made by test(idx) for blocks of rows
# idx, gathered into columns made once: what a test needs besides its
# result then grows with the block, not with the file. meter(done) reports
# progress.
results_in_blocks <- function(nv, meter, test, rows = 16384L) {
  on.exit(meter(nv, final = TRUE))
  out <- NULL
  for (first in seq(1, max(nv, 1), by = rows)) {
    idx <- seq.int(first, length.out = max(0, min(rows, nv - first + 1)))
    part <- test(idx)
    meter(first + length(idx) - 1)
    if (is.null(out)) {
      if (length(idx) == nv) return(part)
      cls <- class(part)
      out <- lapply(part, function(col) vector(typeof(col), nv))
    }
    for (col in names(out)) out[[col]][idx] <- part[[col]]
  }
  structure(out, class = cls, row.names = .set_row_names(nv))
}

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
                               ifelse(t$outcomes == 1,
                                      paste("X chromosome:", ONE_TABLE),
                                      "X-chromosome exact test")))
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

# Whether x names a genotype file rather than holding genotypes.
is_file_name <- function(x) {
  is.character(x) && length(x) == 1L && is.null(dim(x))
}

# The .pvar or .psam of a .pgen (`ext`), or where it is missing the PLINK 1
# file that takes its place (`plink1`, .bim or .fam), as plink2's
# --make-bpgen writes them.
pgen_companion <- function(prefix, ext, plink1) {
  alt <- paste0(prefix, ".", plink1)
  if (!file.exists(paste0(prefix, ".", ext)) && file.exists(alt)) return(alt)
  companion(prefix, ext, "pgen")
}

# Variants of a .pgen, counted a block at a time by the library (every
# record layout, and sites of more than two alleles, which get their
# genotype tables as from a VCF).
read_pgen_counts <- function(prefix, samples, sex, cores, progress) {
  pgen_path <- companion(prefix, "pgen", "pgen")
  info <- read_pvar(pgen_companion(prefix, "pvar", "bim"))
  psam <- read_psam(pgen_companion(prefix, "psam", "fam"))
  n <- length(psam$ids)
  nv <- length(info$variant)
  reader <- open_pgen(pgen_path, n, nv)
  on.exit(close_pgen(reader))
  codes <- keep_samples(sample_sexes(sex, psam$ids, psam$sex), psam$ids, samples)
  counts <- tested_store(nv)
  tables <- vector("list", nv)
  block <- max(1L, floor(2^24 / ceiling(n / 4)))
  meter <- progress_meter(progress, "read")
  for (first in seq(0, max(nv - 1, 0), by = block)) {
    if (nv == 0L) break
    take <- min(block, nv - first)
    idx <- first + seq_len(take)
    r <- count_pgen(reader, first, take, codes, info$kind[idx], info$alleles[idx], cores)
    tested <- tested_counts(r$counts, info$kind[idx])
    for (name in names(counts)) counts[[name]][idx] <- tested[[name]]
    if (any(info$alleles[idx] > 2L)) tables[idx] <- r$tables
    meter(first + take)
  }
  meter(nv, final = TRUE)
  most <- library_limits()$maxAlleles
  list(sites = data.frame(info[c("variant", "chrom", "pos", "allele_A", "allele_B", "kind",
                                 "alleles")], stringsAsFactors = FALSE),
       counts = counts, tables = tables, samples = sum(codes > 0L),
       sexed = !is.null(sex) || any(psam$sex != 3L),
       unread = ifelse(info$alleles > most,
                       sprintf("%d alleles: more than the %d that are tested", info$alleles, most),
                       ""))
}
