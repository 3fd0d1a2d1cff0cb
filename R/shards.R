# Shares of work run past this process: each share is one future of the
# future package, evaluated under the plan that the user has set with
# future::plan() (local workers, ssh hosts, or jobs of a scheduler through
# future.batchtools), and sequentially in this process when no plan is set,
# as is future's convention. Which backend runs a share, and how, is the
# plan's business; here the shares are sent, and their values come back in
# order or not at all.

# Stops unless the future package is there to run shares.
need_future <- function(what) {
  if (!requireNamespace("future", quietly = TRUE))
    stop(what, " runs its work as futures and needs the future package; ",
         "install it (and future.batchtools for a scheduler such as SLURM), ",
         "or pass a number of cores", call. = FALSE)
}

# The number of shares that n pieces of work go in under the current plan:
# one per worker of the plan, at most one per piece.
plan_shares <- function(n) {
  as.integer(max(1, min(n, resolve_cores("future")$processes)))
}

# The workers of the current plan that a run sends one share each. A plan
# of a scheduler's jobs given no `workers` counts the jobs that
# future.batchtools lets wait in the queue (100 unless option
# future.batchtools.workers says otherwise), and one given Inf sets no
# bound: neither says how many run at once, and each job pays for its
# start (seconds of queue and of R starting in it) before it tests a
# sample, so that a share per locus or per hundredth of the loci took far
# longer than one process. Such a plan gets one share per core of this
# machine; the plan's `workers` sends another number.
future_workers <- function() {
  workers <- future::nbrOfWorkers()
  strategy <- future::plan("next")
  unbounded <- is.infinite(workers) ||
    (inherits(strategy, "batchtools") && is.null(formals(strategy)$workers) && workers > 1)
  if (unbounded) future::availableCores() else workers
}

# Has batchtools keep the registries of the futures that the calling
# function (frame `env`) creates in a folder of its own, removed when that
# function ends, rather than in .future/ in the working directory, which
# future.batchtools uses unless option future.cache.path names a folder (a
# folder so named is used as it is). The jobs of a plan that runs them on
# this machine find it in the session's temporary folder; a scheduler's
# jobs run on nodes that see the working directory (where future.batchtools
# would have put it) but not this machine's temporary folder, so there it
# is a hidden folder in the working directory. The callers of
# future_shards set it, so that the folder outlives what future_shards does
# on its way out with the jobs still running.
local_registry_folder <- function(env = parent.frame()) {
  strategy <- future::plan("next")
  if (!inherits(strategy, "batchtools") || !is.null(getOption("future.cache.path")))
    return(invisible())
  here <- inherits(strategy, c("batchtools_uniprocess", "batchtools_multicore"))
  folder <- tempfile(if (here) "zygotab-futures-" else ".zygotab-futures-",
                     tmpdir = if (here) tempdir() else getwd())
  dir.create(folder)
  old <- options(future.cache.path = folder)
  do.call(on.exit, list(bquote({
    options(.(old))
    unlink(.(folder), recursive = TRUE)
  }), add = TRUE), envir = env)
  invisible(folder)
}

# fun(shares[[i]], ...) for every share i, each evaluated as one future,
# returned as a list in the order of the shares. `ranges` names the part of
# the input that each share holds ("variants 1-250000"), `numbers` the
# number of each share among the `total` shares of the call (the shares
# sent may be some of them only, the others done before): errors and the
# futures' labels name a share by these. A share whose
# future cannot be created, whose evaluation fails, or whose job the
# scheduler ends (cancelled, out of time, lost node) stops the call with an
# error that names it, its range and what the backend said; no partial
# list is ever returned. The error comes once the shares already sent have
# ended, so that no job is left running unwatched and what they write (the
# parts of out=) is complete for the next call; an interrupt, too, waits
# for them (see settle_futures). Each share sets its own
# random state when it needs one (from seeds drawn by the caller), so
# futures take none. `arrived(i, value)`, when given, is called as the
# value of share i comes back (until a share has failed); an error there
# fails share i.
future_shards <- function(shares, fun, ..., ranges, numbers = seq_along(shares),
                          total = length(shares), arrived = NULL) {
  n <- length(shares)
  args <- list(...)
  named <- sprintf("shard %d of %d (%s)", numbers, total, ranges)
  failures <- list()
  failed <- function(i) function(e) {
    failures[[length(failures) + 1L]] <<- list(i = i, e = e)
    NULL
  }
  futures <- vector("list", n)
  values <- vector("list", n)
  withCallingHandlers({
    for (i in seq_len(n)) {
      futures[[i]] <- tryCatch(
        future::future(quote(do.call(fun, c(list(share), args))), substitute = FALSE,
                       globals = list(fun = fun, share = shares[[i]], args = args),
                       packages = "Zygotab", seed = NULL,
                       label = sprintf("Zygotab-shard-%d-of-%d", numbers[i], total)),
        error = failed(i))
      if (length(failures)) break
    }
    # Values are taken as the shares finish; a future that cannot say
    # whether it has (its worker lost) has failed.
    left <- which(!vapply(futures, is.null, NA))
    while (length(left)) {
      done <- left[vapply(left, function(i)
        tryCatch(future::resolved(futures[[i]]), error = function(e) {
          failed(i)(e)
          futures[i] <<- list(NULL)
          TRUE
        }), NA)]
      for (i in done) {
        if (is.null(futures[[i]])) next
        values[i] <- list(tryCatch(future::value(futures[[i]]), error = failed(i)))
        if (!length(failures) && !is.null(arrived)) tryCatch(arrived(i, values[[i]]),
                                                              error = failed(i))
      }
      left <- setdiff(left, done)
      if (length(left) && !length(done)) Sys.sleep(POLL_SECONDS)
    }
  }, interrupt = function(e) settle_futures(futures, named))
  if (length(failures)) {
    first <- failures[[1L]]
    stop(sprintf("%s failed: %s%s", named[first$i], conditionMessage(first$e),
                 if (length(failures) > 1L)
                   sprintf(" (and %d more shards failed)", length(failures) - 1L) else ""),
         call. = FALSE)
  }
  values
}

# After an interrupt, waits for the futures (those of the shards `named`)
# that are still running to end, so that none of them writes once the
# call has ended; the interrupt then goes on as it came. The future
# package gives no way to cancel a running future here; an interrupt
# while waiting stops the wait, naming the shards that go on.
settle_futures <- function(futures, named) {
  running <- function() which(vapply(futures, function(f) !is.null(f) &&
                                       !tryCatch(future::resolved(f), error = function(e) TRUE),
                                     NA))
  left <- running()
  if (!length(left)) return(invisible())
  message(sprintf(paste("interrupted: waiting for the %d shards still running to end,",
                        "so that none writes after this call (interrupt again to stop",
                        "waiting)"), length(left)))
  tryCatch(while (length(left <- running())) Sys.sleep(POLL_SECONDS),
           interrupt = function(e)
             message("stopped waiting: ", paste(named[left], collapse = ", "),
                     " may go on writing"))
  invisible()
}

# Seconds between two looks at the shares still running.
POLL_SECONDS <- 0.2

# The contiguous shares that n pieces of work go in: `shares` ranges of
# indices (none empty) of sizes that differ by at most one.
split_range <- function(n, shares) {
  parallel::splitIndices(n, max(1L, min(as.integer(shares), n)))
}

# "what a-b" for every share of indices.
range_labels <- function(shares, what) {
  vapply(shares, function(i) sprintf("%s %d-%d", what, i[1L], i[length(i)]), "")
}

# The jobs of run_jobs (samples of many loci, each with its seed) as
# futures: one contiguous share per worker of the plan, each tested as a
# forked or cluster worker tests its share, so the rows are those of one
# process.
future_loci <- function(jobs, settings) {
  local_registry_folder()
  settings$resources <- NULL
  shares <- split_range(length(jobs), plan_shares(length(jobs)))
  where <- sub(": $", "", vapply(jobs, `[[`, "", "where"))
  ranges <- vapply(shares, function(i) sprintf("samples %d-%d, %s to %s", i[1L],
                                              i[length(i)], where[i[1L]],
                                              where[i[length(i)]]), "")
  rows <- future_shards(lapply(shares, function(i) jobs[i]), test_share,
                        kind = RNGkind(), settings = settings, ranges = ranges)
  unlist(rows, recursive = FALSE)
}

# hw_snps(file, shards = s): the variants of a genotype file cut into s
# ranges, each tested as a future by hw_snps() itself on `args$cores`
# threads, the results joined in the order of the file. A .bed is cut by
# variants (byte offsets of whole rows), a .pgen by its blocks of variants;
# a BGZF-compressed VCF at byte offsets, each shard reading its part in
# place behind the header; other VCFs and BCFs cannot be cut without reading
# them whole and go as one shard. With
# `out`, each shard writes a part beside it, with a record of the call that
# made it (see part_record), kept until all are written and joined (or,
# when `out` is a folder, the parts in it are listed): a run that failed
# leaves the parts that were written, and the same call again runs only
# the shards whose parts are missing, cut short or of another call.
snp_shards <- function(args, shards) {
  need_future("hw_snps(shards =)")
  local_registry_folder()
  check_whole(shards, "shards", 1, 1e6)
  x <- args$x
  if (!is_file_name(x))
    stop("`shards` cuts a genotype file (a .bed or a VCF given by its path); ",
         "data in memory is tested in this process", call. = FALSE)
  for (name in c("variants", "region"))
    if (!is.null(args[[name]]))
      stop("`shards` cuts the whole file; `", name, "` reads one part of it: ",
           "give one or the other", call. = FALSE)
  g <- genotype_file(x)
  reads <- files_read(g)
  remember_reads(reads)
  settings <- snp_settings(args$cores, args$trials, args$max_tables, args$time_limit)
  # An existing folder as `out` takes the parts as they are, listed.
  listed <- !is.null(args$out) && dir.exists(args$out)
  if (!is.null(args$out) && !listed && !output_target(args$out, reads)$temporary)
    stop("`out` (", args$out, ") is not a file: the shards write their parts beside ",
         "`out` and join them into it; give the path of a file (or a folder for the ",
         "parts alone)", call. = FALSE)
  jobs <- shard_jobs(g, x, shards)
  n <- length(jobs)
  # A VCF names no parents: only the sample list of a .bed or .pgen leaves
  # non-founders out, which every shard does alike.
  if (g$format != "vcf" && args$founders) {
    people <- sample_list(g)
    say_nonfounders(c(sample_selection(people, args$samples, args$sex, args$pop, TRUE,
                                       fam = if (g$format == "bed") people),
                      list(path = people$path)))
  }
  parts <- NULL
  kept <- rep(FALSE, n)
  # One seed for the whole call, as one process draws it: each site of many
  # alleles seeds its draws from it and its place in the file, so the rows
  # do not depend on the shards.
  args$seed <- run_seed()
  if (!is.null(args$out)) {
    parts <- if (listed) file.path(args$out, sprintf("part%d-of-%d.tsv.gz", seq_len(n), n))
             else part_paths(args$out, n)
    call <- call_record(args, settings, jobs[[1L]]$inputs, n)
    # The same call again, after a stop, goes on with the seed of the parts
    # it wrote before: the parts kept and those written now are then those
    # of one run.
    earlier <- earlier_seed(parts, call)
    if (!is.null(earlier)) {
      call$seed <- earlier
      args$seed <- as.integer(strsplit(earlier, " ", fixed = TRUE)[[1L]][1L])
    }
    for (k in seq_len(n)) {
      jobs[[k]]$part <- parts[k]
      jobs[[k]]$record <- c(call, shard_record(jobs[[k]], k, n))
    }
    if (listed) refuse_other_calls(args$out, call)
    kept <- keep_parts(jobs, args$out)
  }
  todo <- which(!kept)
  args$progress <- FALSE
  ranges <- vapply(jobs, `[[`, "", "range")
  values <- vector("list", n)
  joiner <- if (!is.null(parts) && !listed) part_joiner(parts, args$out, kept)
  arrived <- if (!is.null(joiner)) function(i, value) joiner$add(todo[i])
  if (!is.null(joiner)) on.exit(joiner$undo())
  values[todo] <- future_shards(jobs[todo], snp_shard, args = args, ranges = ranges[todo],
                                numbers = todo, total = n, arrived = arrived)
  if (is.null(parts)) return(join_rows(values, jobs))
  if (listed) {
    message(sprintf("hw_snps: %d parts in %s, in the order of the file", n, args$out))
    return(invisible(parts))
  }
  rows <- vapply(seq_len(n), function(k)
    if (kept[k]) as.double(read_part_record(parts[k])$rows) else as.double(values[[k]]$rows), 0)
  joined <- joiner$finish(rows)
  unlink(record_path(parts))
  invisible(joined)
}

# What a part of shards records of the call that wrote it, a line a value
# in a file beside it (record_path), "key<TAB>value": the version that
# wrote it (written_by), every input file (input: its path, normalized,
# then device:inode, size and modification time), digests of `samples`,
# `sex` and `pop` ("none" where not given), `founders` (TRUE or FALSE), the
# settings that change rows (trials, max_tables, time_limit), the seed of
# the sites of many alleles (seed), the
# number of shards and this one's number and place in the file (shard,
# range); then, once the part is complete, its header line (columns), rows,
# bytes and crc32 (written by write_part_record). Tabs, newlines and
# backslashes in paths are written as \t, \n, \r and \\. call_record is
# the part common to every shard of a call, shard_record the rest.
call_record <- function(args, settings, inputs, n) {
  paths <- normalizePath(inputs, mustWork = TRUE)
  for (char in c("\\", "\t", "\n", "\r"))
    paths <- gsub(char, encodeString(char), paths, fixed = TRUE)
  number <- function(x) sprintf("%.17g", x)
  list(written_by = paste("Zygotab", utils::packageVersion("Zygotab")),
       input = with(file_identity(inputs), paste(paths, id, stamp, sep = "\t")),
       samples = value_digest(args$samples), sex = value_digest(args$sex),
       pop = value_digest(args$pop), founders = as.character(args$founders),
       trials = number(settings$trials),
       max_tables = number(settings$max_tables), time_limit = number(settings$time_limit),
       seed = as.character(args$seed), shards = as.character(n))
}

# The seed of the parts `parts`
# already written by this call but for its seed (`call`, call_record's),
# NULL when there are none.
earlier_seed <- function(parts, call) {
  for (part in parts[file.exists(parts)]) {
    found <- read_part_record(part)
    if (!is.null(found) &&
        !length(record_differences(found, call, setdiff(CALL_KEYS, "seed"))))
      return(found$seed)
  }
  NULL
}

# The keys of a part's record that say which call and shard made it, in the
# order they are written; the keys after them say what the part holds.
CALL_KEYS <- c("written_by", "input", "samples", "sex", "pop", "founders", "trials",
               "max_tables", "time_limit", "seed", "shards")
SHARD_KEYS <- c("shard", "range")
PART_KEYS <- c("columns", "rows", "bytes", "crc32")

# Shard k of n of a call: its number and the place in the file it reads.
shard_record <- function(job, k, n) {
  range <- if (!is.null(job$first)) sprintf("variants %.0f-%.0f", job$first, job$last)
           else if (!is.null(job$from)) sprintf("bgzip bytes %.0f+%d to %.0f+%d",
                                                job$from$block, job$from$within,
                                                job$to$block, job$to$within)
           else "the whole file"
  list(shard = sprintf("%d of %d", k, n), range = range)
}

# The md5 of a value given to hw_snps() (samples, sex, pop), of a text that
# holds its class, names, levels and values; "none" for NULL.
value_digest <- function(x) {
  if (is.null(x)) return("none")
  text <- function(v) encodeString(as.character(v), quote = "\"")
  file <- tempfile()
  on.exit(unlink(file))
  writeLines(c(paste(class(x), collapse = " "), length(x),
               if (!is.null(names(x))) c("names", text(names(x))),
               if (is.factor(x)) c("levels", text(levels(x))),
               "values", text(x)), file, useBytes = TRUE)
  paste0("md5 ", unname(tools::md5sum(file)))
}

# The file that holds the record of a part.
record_path <- function(part) paste0(part, ".record")

# Writes the record of a part (the call's keys, then the part's: its header
# line, `rows` and its size and CRC-32, file_checksum's, four times as
# quick as an md5 of a part of a genome) beside it, under a temporary name
# renamed at the end: only a part complete has a record, whole.
write_part_record <- function(part, record, rows) {
  con <- gzfile(part, "r")
  header <- readLines(con, n = 1L, warn = FALSE)
  close(con)
  record <- c(record, list(columns = header, rows = sprintf("%.0f", rows),
                           bytes = sprintf("%.0f", file.size(part)),
                           crc32 = file_checksum(part)))
  lines <- unlist(lapply(names(record), function(key) paste(key, record[[key]], sep = "\t")))
  path <- record_path(part)
  partial <- tempfile(paste0(basename(path), "."), dirname(path))
  on.exit(unlink(partial))
  writeLines(lines, partial, useBytes = TRUE)
  if (!file.rename(partial, path))
    stop("cannot rename ", partial, " to ", path, call. = FALSE)
  invisible(path)
}

# The record of a part (see call_record): a list of the values of each
# key, the lines of a key repeated being its values in order; NULL when
# the part has none, or one not complete.
read_part_record <- function(part) {
  path <- record_path(part)
  if (!file.exists(path)) return(NULL)
  lines <- readLines(path, warn = FALSE)
  key <- sub("\t.*", "", lines)
  value <- substring(lines, nchar(key) + 2L)
  if (!all(c(CALL_KEYS, SHARD_KEYS, PART_KEYS) %in% key)) return(NULL)
  split(value, factor(key, levels = unique(key)))
}

# Why the record `found` is not that of the call (or shard) `wanted`, for
# the keys `keys`: a text for each value that differs, none when the same.
record_differences <- function(found, wanted, keys) {
  if (is.null(found)) return("it has no complete record of the call that wrote it")
  said <- character()
  for (key in keys) {
    if (identical(found[[key]], wanted[[key]])) next
    said <- c(said, switch(key,
      input = input_differences(found$input, wanted$input),
      samples = , sex = , pop =
        if (identical(found[[key]], "none")) sprintf("it was made without `%s`", key)
        else if (identical(wanted[[key]], "none")) sprintf("it was made with `%s` given", key)
        else sprintf("it was made with other `%s`", key),
      shards = sprintf("it is a part of %s shards where this call has %s", found$shards,
                       wanted$shards),
      written_by = sprintf("it was written by %s", found$written_by),
      founders = , trials = , max_tables = , time_limit = , seed =
        sprintf("it was made with %s = %s where this call has %s", key, found[[key]],
                wanted[[key]]),
      shard = sprintf("it is shard %s where this one is shard %s", found$shard, wanted$shard),
      range = sprintf("it holds %s where this shard holds %s", found$range, wanted$range)))
  }
  said
}

# How the inputs that a part was made from differ from those of the call.
input_differences <- function(found, wanted) {
  path <- function(x) sub("\t.*", "", x)
  if (!identical(path(found), path(wanted)))
    return(sprintf("it was made from %s where this call reads %s",
                   paste(path(found), collapse = ", "), paste(path(wanted), collapse = ", ")))
  changed <- path(wanted)[found != wanted]
  sprintf("%s changed since it was made (its inode, size or modification time)",
          paste(changed, collapse = ", "))
}

# Why part `path` of the record `record` is not the part that its record
# says was written: NULL when it is.
part_differences <- function(path, record) {
  if (!file.exists(path)) return("it is missing")
  size <- file.size(path)
  if (!identical(sprintf("%.0f", size), record$bytes))
    return(sprintf("it holds %.0f bytes where %s were written", size, record$bytes))
  if (!identical(file_checksum(path), record$crc32))
    return("its bytes are not those written")
  NULL
}

# Stops when the folder `folder` of listed parts holds parts whose records
# name a call other than `call` (another file, other samples, another
# number of shards...), naming the first and what differs: the parts of two
# calls in one folder would be read as one result.
refuse_other_calls <- function(folder, call) {
  names <- list.files(folder, pattern = "^part[0-9]+-of-[0-9]+\\.tsv\\.gz$")
  # A part of the same files changed since, or of another version of
  # Zygotab, is of this call, out of date: it is written again.
  paths <- function(record) {
    record$input <- sub("\t.*", "", record$input)
    record
  }
  for (name in names) {
    record <- read_part_record(file.path(folder, name))
    if (is.null(record)) next
    # Nor is one of another seed alone, which a call that goes on takes.
    why <- record_differences(paths(record), paths(call),
                              setdiff(CALL_KEYS, c("written_by", "seed")))
    if (length(why))
      stop(folder, " holds parts of another call (", name, ": ", paste(why, collapse = "; "),
           "); give each call a folder of its own, or remove those parts", call. = FALSE)
  }
}

# Which parts of the shards `jobs` (each with its part and record) are
# kept: those whose record is the shard's and whose bytes are those the
# record says were written. The others are written again, as a message
# says for those that exist, naming what differs.
keep_parts <- function(jobs, out) {
  n <- length(jobs)
  kept <- logical(n)
  why <- rep(NA_character_, n)
  for (k in seq_len(n)) {
    part <- jobs[[k]]$part
    if (!file.exists(part)) next
    record <- read_part_record(part)
    differ <- record_differences(record, jobs[[k]]$record, c(CALL_KEYS, SHARD_KEYS))
    if (!length(differ)) differ <- part_differences(part, record)
    kept[k] <- !length(differ)
    if (!kept[k]) why[k] <- paste(differ, collapse = "; ")
  }
  # Parts written again for one reason (an input changed...) are said once.
  for (reason in unique(why[!is.na(why)])) {
    k <- which(why == reason)
    message(if (length(k) == 1L)
              sprintf("hw_snps: part %d of %d (%s) is written again: %s", k, n,
                      jobs[[k]]$part, reason)
            else sprintf("hw_snps: parts %s of %d of %s are written again: %s",
                         if (length(k) > 6L) sprintf("%s and %d more",
                                                     paste(k[1:5], collapse = ", "),
                                                     length(k) - 5L)
                         else paste(k, collapse = ", "), n, out, reason))
  }
  if (any(kept))
    message(sprintf("hw_snps: %d of %d parts of %s are already written; running the other %d",
                    sum(kept), n, out, sum(!kept)))
  kept
}

# The shards of file `x` (genotype_file's `g`): for each, the part it reads
# (variants `first` to `last`, with `start`, where the .bim or .pvar line of
# `first` starts, as snp_pass takes it; or the BGZF places `from` and `to`), the
# range that names it in errors, and the files its result depends on.
shard_jobs <- function(g, x, shards) {
  if (g$format %in% c("bed", "pgen")) {
    v <- variant_count(g)
    # No variants: one shard, the empty result of the whole file.
    if (v$count == 0)
      return(list(list(whole = TRUE, inputs = v$inputs, range = "the whole file")))
    # A .pgen is read in whole blocks of variants: shards of whole blocks.
    # Each cut at the block boundary nearest its share of the variants.
    unit <- if (g$format == "pgen" && v$count >= shards * v$block) v$block else 1
    shards <- min(shards, v$count)
    ends <- unique(c(round(seq_len(shards - 1L) * v$count / shards / unit) * unit, v$count))
    starts <- c(1, utils::head(ends, -1L) + 1)
    # Where each shard's first line starts in the .bim or .pvar, found here
    # in one reading, so that no shard reads the lines before its own.
    lines <- variant_lines(v$inputs[2L], g$format == "pgen", starts)
    return(Map(function(first, last, offset, line) list(
      first = first, last = last, start = c(offset, first - 1, line), inputs = v$inputs,
      range = sprintf("variants %.0f-%.0f", first, last)), starts, ends, lines$offset,
      lines$line))
  }
  path <- path.expand(x)
  if (!is_bgzf(path) || is_bcf(path)) {
    message("hw_snps: ", x, " is ", if (is_bcf(path)) "a BCF" else
              "not BGZF-compressed (bgzip)", ", so it cannot be cut without ",
            "reading it whole; it is read as one shard")
    return(list(list(whole = TRUE, inputs = path, range = "the whole file")))
  }
  size <- file.size(path)
  cuts <- bgzf_cuts(path, seq_len(shards - 1L) * size / shards)
  from <- data.frame(block = c(cuts$data_block, cuts$block),
                     within = c(cuts$data_within, cuts$within))
  to <- data.frame(block = c(cuts$block, size), within = c(cuts$within, 0L))
  # Cuts closer than a block or a line fall together; their shards are empty.
  keep <- from$block < to$block | (from$block == to$block & from$within < to$within)
  lapply(which(keep), function(k) list(
    from = as.list(from[k, ]), to = as.list(to[k, ]), inputs = path,
    range = sprintf("bytes %.0f-%.0f", from$block[k], to$block[k])))
}

# The number of variants of the .bed or .pgen `g` (genotype_file's), from
# the size of the .bed or as the library counts those of a .pgen, and the
# files that hold them.
variant_count <- function(g) {
  if (g$format == "bed") {
    bed <- companion(g$path, "bed", "bed")
    fam <- companion(g$path, "fam", "bed")
    # The samples as the reader of every shard counts them, with its errors.
    row <- ceiling(length(read_fam(fam)$ids) / 4)
    count <- (file.size(bed) - 3) / row
    if (count != round(count) || count < 0)
      stop(bed, " holds ", file.size(bed), " bytes, which are not whole rows of ",
           row, " bytes after its 3-byte header; it does not match its .fam",
           call. = FALSE)
    return(list(count = count, inputs = c(bed, companion(g$path, "bim", "bed"), fam)))
  }
  pgen <- companion(g$path, "pgen", "pgen")
  pvar <- pgen_companion(g$path, "pvar", "bim")
  inputs <- c(pgen, pvar, pgen_companion(g$path, "psam", "fam"))
  v <- pgen_variants(pgen, pvar)
  list(count = v$variants, block = v$block, inputs = inputs)
}

# Whether a file is a BCF (BGZF-compressed too, but binary records, which
# are not cut at lines).
is_bcf <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  identical(readBin(con, "raw", 3L), charToRaw("BCF"))
}

# Whether a file starts with a BGZF block.
is_bgzf <- function(path) {
  tryCatch({
    bgzf_cuts(path, numeric())
    TRUE
  }, error = function(e) FALSE)
}

# One shard of snp_shards, run where its future runs: hw_snps() of its part
# of the file, with the arguments of the call; with a part file, the
# summary of the rows it wrote, and the part's record beside it.
snp_shard <- function(job, args) {
  if (!is.null(job$first)) args$variants <- seq(job$first, job$last)
  if (!is.null(job$part)) args$out <- job$part
  # The route under hw_snps() for files, with the call's seed; a part of a
  # bgzip VCF is read in place, behind its header.
  settings <- snp_settings(args$cores, args$trials, args$max_tables, args$time_limit,
                           seed = args$seed)
  # The samples left out are said once, by the caller.
  run <- function() withCallingHandlers(
    hw_snps_file(args$x, args$samples, args$sex, args$pop, args$founders, args$variants,
                 NULL, args$out, args$progress, settings,
                 part = if (!is.null(job$from)) job[c("from", "to")], start = job$start),
    nonfounders_left = function(m) invokeRestart("muffleMessage"))
  if (is.null(job$part)) return(run())
  # A part rewritten has no record until it is complete again.
  unlink(record_path(job$part))
  # The joined file is announced once, by the caller.
  summary <- attr(suppressMessages(run()), "summary")
  write_part_record(job$part, job$record, summary$rows)
  summary
}

# The rows of the shards' results, in order, as one result: every column
# joined (factors over the union of their levels, in order of appearance),
# with the attributes of the first.
join_rows <- function(values, jobs) {
  # Every variant has the same number of rows (one a population); a shard
  # of a .bed that returned fewer has lost some.
  if (!is.null(jobs[[1L]]$first)) {
    variants <- vapply(jobs, function(j) j$last - j$first + 1, 0)
    per <- nrow(values[[1L]]) / variants[1L]
    for (k in seq_along(jobs))
      if (nrow(values[[k]]) != variants[k] * per)
        stop(sprintf("shard %d of %d (%s) returned %d rows for %.0f variants",
                     k, length(jobs), jobs[[k]]$range, nrow(values[[k]]), variants[k]),
             call. = FALSE)
  }
  first <- values[[1L]]
  out <- lapply(stats::setNames(nm = names(first)), function(name)
    do.call(c, lapply(values, function(v) v[[name]])))
  kept <- attributes(first)
  kept <- kept[setdiff(names(kept), c("names", "row.names"))]
  attributes(out) <- c(kept, list(names = names(first),
                                  row.names = .set_row_names(length(out[[1L]]))))
  out
}

# The files that the shards of `out` write, one a shard, beside it and
# compressed as it is: "res.tsv.gz" has parts "res.tsv.part1-of-4.gz" and
# on.
part_paths <- function(out, n) {
  path <- path.expand(out)
  gz <- grepl("\\.gz$", path)
  sprintf("%s.part%d-of-%d%s", sub("\\.gz$", "", path), seq_len(n), n,
          if (gz) ".gz" else "")
}

# Joins the part files into `out` in order, under the header line of the
# first, as they are written, so that the copies overlap the shards still
# running: `add(k)` says that part k is written (`ready` those written
# before), and every part whose parts before it are all joined is added
# then. The first part becomes the joined file, under a temporary name of
# its own (make_temporary), by renaming, and each next part's bytes after
# its header are appended by the library, so that the genome is never held
# here; the joined file ends in the last line of all the rows joined.
# `finish(rows)`
# (`rows` of each part, NA where not known: a part kept from an earlier
# call) joins what is left, renames the whole to `out` and only then
# removes the parts. `undo()`, when the call stops before, cuts the first
# part back to its own rows and last line and puts it back, so that the
# same call again runs only the parts missing.
part_joiner <- function(parts, out, ready) {
  path <- path.expand(out)
  partial <- NULL
  gzip <- grepl("\\.gz$", path)
  joined <- 0L
  first_trailer <- NULL
  add <- function(k) {
    ready[k] <<- TRUE
    while (joined < length(parts) && ready[joined + 1L]) {
      k <- joined + 1L
      if (k == 1L) {
        first_trailer <<- result_trailer(parts[1L], gzip)
        partial <<- make_temporary(path)
        if (!file.rename(parts[1L], partial))
          stop("cannot rename ", parts[1L], " to ", partial, call. = FALSE)
      } else {
        join_files(parts[k], gzip, partial, append = TRUE)
      }
      joined <<- k
    }
  }
  undo <- function() {
    if (is.null(partial)) return(invisible())
    if (joined >= 1L && file.exists(partial)) {
      end_result_rows(partial, gzip, first_trailer)
      file.rename(partial, parts[1L])
    }
    drop_temporary(partial)
    partial <<- NULL
    joined <<- 0L
  }
  finish <- function(rows) {
    ready[] <<- TRUE
    add(length(parts))
    publish_temporary(partial, path)
    partial <<- NULL
    joined <<- 0L
    unlink(parts)
    message(sprintf("hw_snps: %d shards joined in %s%s", length(parts), out,
                    if (anyNA(rows)) "" else
                      sprintf(" (%s rows)", formatC(sum(rows), format = "d", big.mark = ","))))
    invisible(structure(out, shards = length(parts)))
  }
  list(add = add, undo = undo, finish = finish)
}
