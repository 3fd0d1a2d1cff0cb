# Genotype files for hw_snps(): PLINK 1 .bed/.bim/.fam, PLINK 2
# .pgen/.pvar/.psam, VCF, plain or compressed, and BCF. The library makes
# one pass over the file that counts and tests every variant (R/snps.R
# turns what it returns into the result); here the samples, their sexes and
# groups and the part of the file to read are worked out for it.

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

# Sample IDs, sexes (1 male, 2 female, 3 unknown), founders (TRUE where
# father and mother are both "0"), family IDs and phenotypes of a .fam:
# list(ids, sex, founder, fid, pheno).
read_fam <- function(path) read_sample_file(path, psam = FALSE)

# Sample IDs, sexes and founders (TRUE where the PAT and MAT columns, where
# there are any, are "0") of a .psam: its header is the lines that start with
# "#", the last naming the columns (#FID or #IID first); without one it is
# read as a .fam. Fields are separated by tabs or spaces; extra fields of a
# line are ignored.
read_psam <- function(path) read_sample_file(path, psam = TRUE)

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
  if (!is.atomic(sex) || !is.null(dim(sex)))
    stop("`sex` must be a vector of sexes, one a sample in file order or named by ",
         "sample ID, got ", seen_as(sex), call. = FALSE)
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
    stop("`samples` must be sample IDs (a character vector), got ", seen_as(samples),
         call. = FALSE)
  if (!length(samples))
    stop("`samples` is empty, which leaves no sample; give the IDs of the samples to ",
         "test, or NULL for all", call. = FALSE)
  stray <- setdiff(samples, ids)
  if (length(stray))
    stop("`samples` names ", length(stray), " IDs that the file does not ",
         "hold (", paste(utils::head(stray, 3L), collapse = ", "), ")",
         call. = FALSE)
  codes[!ids %in% samples] <- 0L
  codes
}

# The per-variant counts of a genotype file, untested: list(sites, counts,
# tables, samples, sexed), sites a data frame (variant, chrom, pos,
# allele_A, allele_B, kind, alleles), counts the tested counts of every
# variant (AA, AB, BB, A, B and the calls left out: haploid, male_het,
# unknown_sex, no_call) and tables the genotype counts of multi-allelic
# sites.
read_genotype_counts <- function(file, samples = NULL, sex = NULL, cores = 1L,
                                 progress = FALSE, founders = TRUE) {
  g <- genotype_file(file)
  plan <- pass_plan(g, samples, sex, founders)
  on.exit(plan$close())
  say_nonfounders(plan)
  r <- do.call(snp_pass, c(plan$request, list(threads = cores, counts_only = TRUE,
                                              sexed = plan$sexed)))
  s <- r$sites
  col <- r$columns
  nv <- length(s$variant)
  dropped <- function(j) {
    out <- integer(nv)
    out[r$dropped[, 1L]] <- as.integer(r$dropped[, j])
    out
  }
  haploid <- dropped(2L)
  male_het <- dropped(3L)
  unknown_sex <- dropped(4L)
  many <- s$alleles > 2L
  zero <- function(x) as.integer(ifelse(many, 0, x))
  counts <- list(AA = zero(col$AA), AB = zero(col$AB), BB = zero(col$BB),
                 A = as.integer(col$A), B = as.integer(col$B), haploid = haploid,
                 male_het = male_het, unknown_sex = unknown_sex,
                 no_call = as.integer(col$missing) - haploid - male_het - unknown_sex)
  list(sites = data.frame(variant = s$variant, chrom = as.character(s$chrom),
                          pos = col$pos, allele_A = s$allele_A, allele_B = s$allele_B,
                          kind = s$kind, alleles = s$alleles, stringsAsFactors = FALSE),
       counts = counts, tables = r$tables, samples = plan$samples, sexed = plan$sexed)
}

# What a pass over the .bed or VCF `g` (from genotype_file) is asked: the
# files, each sample's group and sex, the range of variants; with a
# function that closes what it opened, the number of samples included,
# whether sexes are known, and the non-founders that `founders` left out
# (see sample_selection). `pop` (see pop_groups), `variants` and `region`
# as hw_snps() takes them; `part` the places of a bgzip VCF between which
# its data lines are read (as open_vcf takes it), and `start` where the
# .bed or .pvar line of the first of `variants` starts (as snp_pass takes
# it), for the shards of hw_snps(shards =).
pass_plan <- function(g, samples, sex, founders, pop = NULL, variants = NULL,
                      region = NULL, part = NULL, start = NULL) {
  close <- function() invisible()
  if (g$format == "bed") {
    files <- list(format = "bed", genotypes = companion(g$path, "bed", "bed"),
                  sites = companion(g$path, "bim", "bed"))
  } else if (g$format == "pgen") {
    files <- list(format = "pgen", genotypes = companion(g$path, "pgen", "pgen"),
                  sites = pgen_companion(g$path, "pvar", "bim"))
  } else {
    v <- open_vcf(g$path, part)
    people <- list(ids = v$samples, sex = rep(3L, length(v$samples)))
    files <- list(format = "vcf", reader = v$reader)
    close <- function() close_vcf(v$reader)
  }
  if (g$format != "vcf") people <- sample_list(g)
  chosen <- sample_selection(people, samples, sex, pop, founders,
                             fam = if (g$format == "bed") people)
  list(request = c(files, list(group = chosen$group, sex = chosen$sex,
                               groups = chosen$groups, start = start),
                   variant_range(variants, region,
                                 if (is.null(files$genotypes)) g$path else files$genotypes)),
       close = close, samples = sum(chosen$group > 0L), sexed = chosen$sexed,
       nonfounders = chosen$nonfounders, of = chosen$of, path = people$path)
}

# The samples of the .bed or .pgen `g` (genotype_file's), as its .fam or
# .psam lists them (read_fam's list), with that file's path as `path`.
sample_list <- function(g) {
  if (g$format == "bed") {
    path <- companion(g$path, "fam", "bed")
    people <- read_fam(path)
  } else {
    path <- pgen_companion(g$path, "psam", "fam")
    people <- read_psam(path)
  }
  people$path <- path
  people
}

# The samples of `people` (read_fam's list; a VCF's have no founder) that
# a pass counts, of those that `samples`, `sex` and `pop` include, the
# founders alone when `founders`: list(group (0 out, else the group's
# number), sex (0 out, else the sex code), groups (the levels of pop_groups),
# sexed (whether sexes are known), nonfounders (the samples included but
# for having a parent) and of (the samples included but for `founders`)).
# `fam` the .fam, whose columns `pop` may name.
sample_selection <- function(people, samples, sex, pop, founders, fam = NULL) {
  ids <- people$ids
  codes <- keep_samples(sample_sexes(sex, ids, people$sex), ids, samples)
  groups <- pop_groups(pop, ids, fam)
  counted <- founders_only(ifelse(codes > 0L, groups$code, 0L), codes, people$founder,
                           founders)
  if (counted$nonfounders > 0 && counted$nonfounders == counted$included)
    stop("every one of the ", counted$included, " samples counted has a father or mother ",
         "in ", people$path, ", and hw_snps() counts founders alone; founders = FALSE ",
         "counts them", call. = FALSE)
  list(group = counted$group, sex = counted$sex, groups = groups$levels,
       sexed = !is.null(sex) || any(people$sex != 3L), nonfounders = counted$nonfounders,
       of = counted$included)
}

# The message that a plan (pass_plan's, or a list with nonfounders, of and
# path) left out samples that have a parent; of its own class, which the
# shards of one call muffle (their caller says it once).
say_nonfounders <- function(plan) {
  if (!plan$nonfounders) return(invisible())
  text <- sprintf(paste("hw_snps: %d of %d samples have a father or mother in %s and are",
                        "left out, as non-founders; founders = FALSE counts them\n"),
                  plan$nonfounders, plan$of, plan$path)
  message(structure(class = c("nonfounders_left", "message", "condition"),
                    list(message = text, call = NULL)))
}

# Groups of the samples `ids` of a file for `pop`: NULL (one group), labels
# one a sample in file order (NA leaves a sample out), the name of a column
# of the .fam (`fam`, as read_fam gives it: "FID", or "PHENO" with 1 and 2
# read as control and case), or a data frame of sample IDs and labels (the
# samples it does not name are left out). list(code (0 out, else the
# level's number), levels (NULL for one group)).
pop_groups <- function(pop, ids, fam = NULL) {
  if (is.null(pop)) return(list(code = rep(1L, length(ids)), levels = NULL))
  if (is.character(pop) && length(pop) == 1L && length(ids) != 1L) {
    columns <- c("FID", "PHENO")
    if (is.null(fam) || !pop %in% columns)
      stop("`pop` = \"", pop, "\" names no column ",
           if (is.null(fam)) "of a VCF (its samples have no columns)"
           else paste0("of the .fam (", paste(columns, collapse = ", "), ")"),
           "; give a label per sample, or a data frame of sample IDs and labels",
           call. = FALSE)
    labels <- if (pop == "FID") fam$fid else phenotype_groups(fam$pheno)
  } else if (is.data.frame(pop)) {
    if (ncol(pop) != 2L)
      stop("`pop` as a data frame needs two columns, sample ID and label; it has ",
           ncol(pop), call. = FALSE)
    id <- as.character(pop[[1L]])
    stray <- setdiff(id, ids)
    if (length(stray))
      stop("`pop` names ", length(stray), " samples that the file does not hold (",
           paste(utils::head(stray, 3L), collapse = ", "), ")", call. = FALSE)
    if (anyDuplicated(id))
      stop("`pop` names sample ", id[anyDuplicated(id)], " twice", call. = FALSE)
    labels <- pop[[2L]][match(ids, id)]
  } else if (is.atomic(pop) && length(pop) == length(ids)) {
    labels <- pop
  } else {
    kinds <- paste("a label per sample (NA leaves one out), the name of a .fam",
                   "column (FID, PHENO), or a data frame of sample IDs and labels")
    stop(if (is.atomic(pop))
           paste0("`pop` has ", length(pop), " values for the ", length(ids),
                  " samples of the file; give ", kinds)
         else paste0("`pop` must be ", kinds, ", got ", seen_as(pop)), call. = FALSE)
  }
  levels <- if (is.factor(labels)) levels(labels)
            else sort(unique(as.character(labels[!is.na(labels)])))
  if (!length(levels)) stop("`pop` gives no sample a label", call. = FALSE)
  code <- match(as.character(labels), levels)
  code[is.na(code)] <- 0L
  list(code = code, levels = levels)
}

# Groups of case/control phenotypes of a .fam: 1 control, 2 case, missing
# (0, -9, NA) left out; other values (a quantitative trait) as they are.
phenotype_groups <- function(pheno) {
  p <- trimws(pheno)
  p[p %in% c("0", "-9", "NA", "na", "")] <- NA
  if (all(is.na(p) | p %in% c("1", "2"))) unname(c("1" = "control", "2" = "case")[p]) else p
}

# The part of file `path` that `variants` (a run of indices, from 1) or
# `region` ("chr:start-end", or "chr" for a whole chromosome, which the
# readers match to X, Y, XY or MT under any of their codes) asks for, as
# the pass takes it: list(first (from 0), last (-1 to the end), region).
variant_range <- function(variants, region, path) {
  if (!is.null(variants) && !is.null(region))
    stop("give `variants` (a run of variant indices) or `region` (chromosome:start-end), ",
         "not both: each names a part of the file alone", call. = FALSE)
  if (!is.null(variants)) {
    v <- variants
    if (!is.numeric(v) || !length(v) || anyNA(v) || any(v != round(v)) || v[1L] < 1 ||
        (length(v) > 1L && any(diff(v) != 1)))
      stop("`variants` must be a run of consecutive indices from 1, such as 1001:2000, ",
           "got ", seen_as(v), call. = FALSE)
    return(list(first = v[1L] - 1, last = v[length(v)], region = NULL))
  }
  if (!is.null(region)) {
    if (!(is.character(region) && length(region) == 1L && !is.na(region)))
      stop("`region` (of ", path, ") must be one string such as \"1:10000-20000\", got ",
           seen_as(region), call. = FALSE)
    m <- regmatches(region, regexec("^([^:]+)(:([^-]+)-(.+))?$", region))[[1L]]
    start <- if (length(m) && nzchar(m[3L])) region_position(m[4L]) else 0
    end <- if (length(m) && nzchar(m[3L])) region_position(m[5L]) else Inf
    if (!length(m) || is.na(start) || is.na(end))
      stop("`region` is \"", region, "\" for ", path, "; give chromosome:start-end, ",
           "the positions whole numbers in digits (\"1:10000-20000\"), with commas ",
           "between thousands (\"1:10,000-20,000\") or with an exponent ",
           "(\"1:1e4-2e4\"), or a chromosome alone (\"1\", \"X\")", call. = FALSE)
    if (start > end)
      stop("`region` ends (", end, ") before it starts (", start, ") for ", path,
           "; give chromosome:start-end with start <= end", call. = FALSE)
    return(list(first = 0, last = -1, region = list(chrom = m[2L], start = start, end = end)))
  }
  list(first = 0, last = -1, region = NULL)
}

# A position of `region`: a whole number in digits, with commas between
# thousands ("1,000,000") or with an exponent ("1e6", "2.5e6"); NA for
# anything else.
region_position <- function(x) {
  if (grepl("^[0-9]+$|^[0-9]{1,3}(,[0-9]{3})+$", x))
    return(as.numeric(gsub(",", "", x, fixed = TRUE)))
  if (!grepl("^[0-9]+(\\.[0-9]+)?[eE]\\+?[0-9]+$", x)) return(NA_real_)
  v <- as.numeric(x)
  if (is.finite(v) && v == round(v)) v else NA_real_
}

# hw_snps() of a genotype file: one pass of the library over the file (or
# the part that `variants` or `region` names), testing as it reads, with
# `settings` (those of snp_settings()), over the founders alone when
# `founders`. With `out`, the rows go to that file as they are made and its
# path comes back. `part`, `start`: see pass_plan.
hw_snps_file <- function(file, samples, sex, pop, founders, variants, region, out,
                         progress, settings, part = NULL, start = NULL) {
  if (!(is.logical(progress) && length(progress) == 1L && !is.na(progress)))
    stop("`progress` must be TRUE or FALSE", call. = FALSE)
  g <- genotype_file(file)
  reads <- files_read(g)
  remember_reads(reads)
  target <- if (!is.null(out)) output_target(out, reads)
  plan <- pass_plan(g, samples, sex, founders, pop, variants, region, part, start)
  on.exit(plan$close())
  say_nonfounders(plan)
  request <- c(plan$request, list(threads = settings$cores, progress = progress,
                                  sexed = plan$sexed,
                                  many = many_settings(settings)))
  if (is.null(out)) {
    r <- do.call(snp_pass, request)
    warn_untested(r$listed_untested, g$path)
    return(pass_results(r, request$groups))
  }
  s <- write_snp_rows(request, target, out)
  warn_untested(attr(s, "summary")$listed_untested, g$path)
  invisible(s)
}

# The files that a pass over the genotype file `g` (genotype_file's) reads,
# of those that are there: a .bed or a .pgen with its companions (a .pgen's
# may be a .bim and a .fam), a VCF or BCF with its index.
files_read <- function(g) {
  paths <- switch(g$format,
                  bed = paste0(g$path, c(".bed", ".bim", ".fam")),
                  pgen = paste0(g$path, c(".pgen", ".pvar", ".psam", ".bim", ".fam")),
                  paste0(g$path, c("", ".tbi", ".csi")))
  paths[file.exists(paths)]
}

# The files that genotype files and results were read from in this
# session, over which hw_filter() writes no list of variants.
session_reads <- new.env(parent = emptyenv())

remember_reads <- function(paths) {
  session_reads$paths <- unique(c(session_reads$paths, normalizePath(paths, mustWork = FALSE)))
  invisible()
}

# Stops when `path`, given as the argument `what`, is the same file as one
# of `reads` (links followed: the same device and inode), naming both;
# `read` says what reads them.
check_not_read <- function(path, what, reads, read = "this run reads", shown = path) {
  if (!length(reads)) return(invisible())
  id <- file_identity(c(path, reads))$id
  hit <- if (!is.na(id[1L])) which(id[-1L] %in% id[1L])
  if (length(hit))
    stop(sprintf("`%s` (%s) is the same file as %s, which %s; give another path",
                 what, shown, reads[hit[1L]], read), call. = FALSE)
  invisible()
}

# Whether the paths a and b name one file, there or still to be made.
same_file <- function(a, b) {
  id <- file_identity(c(a, b))$id
  if (!anyNA(id)) return(id[1L] == id[2L])
  where <- function(p) file.path(normalizePath(dirname(p), mustWork = FALSE), basename(p))
  identical(where(path.expand(a)), where(path.expand(b)))
}

# Where the rows of `out` go, checked before the genotype file is read:
# list(path, fd, temporary). A regular file or a new one is written under a
# temporary name beside it, renamed over it at the end (`temporary`); a FIFO
# or a character device is written in place, as whoever reads it reads; "-"
# and /dev/stdout are standard output, /dev/stderr and /dev/fd/N those
# descriptors (fd), written through the descriptors themselves. Stops on a
# folder, on any other kind of file, in a folder that does not exist, and on
# a file that the run reads (`reads`).
output_target <- function(out, reads) {
  check_file_name(out, "out")
  path <- path.expand(out)
  fd <- output_descriptor(path)
  if (!is.na(fd)) {
    check_not_read(sprintf("/proc/self/fd/%d", fd), "out", reads, shown = out)
    return(list(path = out, fd = fd, temporary = FALSE))
  }
  check_not_read(path, "out", reads)
  kind <- file_identity(path)$kind
  if (kind == "folder")
    stop("`out` (", out, ") is a folder; hw_snps() writes its rows to one file: give ",
         "the file's path (a folder takes the parts of `shards`)", call. = FALSE)
  if (kind == "missing" && !dir.exists(dirname(path)))
    stop("the folder of `out` (", dirname(path), ") does not exist; make it, or give a ",
         "path in a folder that exists", call. = FALSE)
  if (!kind %in% c("missing", "file", "fifo", "character device"))
    stop("`out` (", out, ") is a ", kind, "; hw_snps() writes to a file, a FIFO or a ",
         "character device", call. = FALSE)
  list(path = path, fd = -1L, temporary = kind %in% c("missing", "file"))
}

# The file descriptor that the path `path` names ("-" standard output), NA
# for a path of a file.
output_descriptor <- function(path) {
  if (path %in% c("-", "/dev/stdout")) return(1L)
  if (path == "/dev/stderr") return(2L)
  m <- regmatches(path, regexec("^/(dev|proc/self)/fd/([0-9]+)$", path))[[1L]]
  if (length(m)) as.integer(m[3L]) else NA_integer_
}

# Warns of the variants that a reader listed untested, `listed` counting
# those of each of the library's untestedNotes, with their count and notes.
warn_untested <- function(listed, path) {
  notes <- library_limits()$untestedNotes
  if (!any(listed > 0)) return(invisible())
  warning(sum(listed), " variants of ", path, " are listed untested (",
          paste(notes[listed > 0], collapse = "; "), ")", call. = FALSE)
}

# Runs the pass of `request` with its rows written to `target` (of
# output_target(out); gzip when its name ends in .gz): a file under a
# temporary name of its own beside it, renamed at the end, so that a
# stopped or failed run leaves no file that looks complete and two runs
# never write into one; anything else in place.
write_snp_rows <- function(request, target, out) {
  started <- proc.time()[["elapsed"]]
  written <- target$path
  published <- FALSE
  if (target$temporary) {
    written <- make_temporary(target$path)
    on.exit(if (!published) drop_temporary(written))
  }
  s <- do.call(snp_pass, c(request, list(out = written, out_fd = target$fd,
                                         gzip = grepl("\\.gz$", target$path))))
  if (target$temporary) {
    publish_temporary(written, target$path)
    published <- TRUE
  }
  count <- function(x) formatC(x, format = "d", big.mark = ",")
  listed <- sum(s$listed_untested)
  message(sprintf(paste("hw_snps: %s rows written to %s in %.1f s: %s tested, %s with P",
                        "below 1e-6, %s below 1e-10, %s untested%s"),
                  count(s$rows), out, proc.time()[["elapsed"]] - started, count(s$tested),
                  count(s$below_1e6), count(s$below_1e10), count(s$rows - s$tested),
                  if (listed > 0) sprintf(" (%s variants listed untested by the reader)",
                                          count(listed)) else ""))
  invisible(structure(out, summary = s))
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
