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

# fun(shares[[i]], ...) for every share i, each evaluated as one future,
# returned as a list in the order of the shares. `ranges` names the part of
# the input that each share holds ("variants 1-250000"). A share whose
# future cannot be created, whose evaluation fails, or whose job the
# scheduler ends (cancelled, out of time, lost node) stops the call with an
# error that names it, its range and what the backend said; no partial
# list is ever returned. The error comes once the shares already sent have
# ended, so that no job is left running unwatched and what they write (the
# parts of out=) is complete for the next call. Each share sets its own
# random state when it needs one (from seeds drawn by the caller), so
# futures take none. `arrived(i, value)`, when given, is called as the
# value of share i comes back (until a share has failed); an error there
# fails share i.
future_shards <- function(shares, fun, ..., ranges, arrived = NULL) {
  n <- length(shares)
  args <- list(...)
  failures <- list()
  futures <- vector("list", n)
  for (i in seq_len(n)) {
    futures[[i]] <- tryCatch(
      future::future(quote(do.call(fun, c(list(share), args))), substitute = FALSE,
                     globals = list(fun = fun, share = shares[[i]], args = args),
                     packages = "Zygotab", seed = NULL,
                     label = sprintf("Zygotab-shard-%d-of-%d", i, n)),
      error = function(e) {
        failures[[length(failures) + 1L]] <<- list(i = i, e = e)
        NULL
      })
    if (length(failures)) break
  }
  # Values are taken as the shares finish.
  values <- vector("list", n)
  left <- which(!vapply(futures, is.null, NA))
  while (length(left)) {
    done <- left[vapply(futures[left], future::resolved, NA)]
    for (i in done) {
      fail <- function(e) {
        failures[[length(failures) + 1L]] <<- list(i = i, e = e)
        NULL
      }
      values[i] <- list(tryCatch(future::value(futures[[i]]), error = fail))
      if (!length(failures) && !is.null(arrived)) tryCatch(arrived(i, values[[i]]), error = fail)
    }
    left <- setdiff(left, done)
    if (length(left) && !length(done)) Sys.sleep(POLL_SECONDS)
  }
  if (length(failures)) {
    first <- failures[[1L]]
    stop(sprintf("shard %d of %d (%s) failed: %s%s", first$i, n, ranges[first$i],
                 conditionMessage(first$e),
                 if (length(failures) > 1L)
                   sprintf(" (and %d more shards failed)", length(failures) - 1L) else ""),
         call. = FALSE)
  }
  values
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
# `out`, each shard writes a part beside it, kept until all are written and
# joined (or, when `out` is a folder, the parts in it are listed): a run
# that failed leaves the parts that were written, and the same call again
# runs only the shards whose parts are missing.
snp_shards <- function(args, shards) {
  need_future("hw_snps(shards =)")
  check_whole(shards, "shards", 1, 1e6)
  x <- args$x
  if (!is_file_name(x))
    stop("`shards` cuts a genotype file (a .bed or a VCF given by its path); ",
         "data in memory is tested in this process", call. = FALSE)
  for (name in c("variants", "region"))
    if (!is.null(args[[name]]))
      stop("`shards` cuts the whole file; `", name, "` reads one part of it: ",
           "give one or the other", call. = FALSE)
  jobs <- shard_jobs(genotype_file(x), x, shards)
  parts <- NULL
  # An existing folder as `out` takes the parts as they are, listed.
  listed <- !is.null(args$out) && dir.exists(args$out)
  if (!is.null(args$out)) {
    parts <- if (listed) file.path(args$out, sprintf("part%d-of-%d.tsv.gz",
                                                      seq_along(jobs), length(jobs)))
             else part_paths(args$out, length(jobs))
    kept <- file.exists(parts) & file.mtime(parts) >= max(file.mtime(jobs[[1L]]$inputs))
    for (k in seq_along(jobs)) jobs[[k]]$part <- parts[k]
    if (any(kept))
      message(sprintf("hw_snps: %d of %d parts of %s are already written; running the other %d",
                      sum(kept), length(parts), args$out, sum(!kept)))
    todo <- which(!kept)
  } else {
    todo <- seq_along(jobs)
  }
  args$progress <- FALSE
  ranges <- vapply(jobs, `[[`, "", "range")
  values <- vector("list", length(jobs))
  joiner <- if (!is.null(parts) && !listed) part_joiner(parts, args$out, kept)
  arrived <- if (!is.null(joiner)) function(i, value) joiner$add(todo[i])
  if (!is.null(joiner)) on.exit(joiner$undo())
  values[todo] <- future_shards(jobs[todo], snp_shard, args = args, ranges = ranges[todo],
                                arrived = arrived)
  if (is.null(parts)) return(join_rows(values, jobs))
  if (listed) {
    message(sprintf("hw_snps: %d parts in %s, in the order of the file", length(parts),
                    args$out))
    return(invisible(parts))
  }
  joiner$finish(vapply(values, function(v) if (is.null(v)) NA_real_ else as.double(v$rows), 0))
}

# The shards of file `x` (genotype_file's `g`): for each, the part it reads
# (variants `first` to `last`, or the BGZF places `from` and `to`), the
# range that names it in errors, and the files its result depends on.
shard_jobs <- function(g, x, shards) {
  if (g$format %in% c("bed", "pgen")) {
    v <- variant_count(g)
    # A .pgen is read in blocks of 2^16 variants: shards of whole blocks.
    # Each cut at the block boundary nearest its share of the variants.
    unit <- if (g$format == "pgen" && v$count >= shards * PGEN_BLOCK) PGEN_BLOCK else 1
    shards <- min(shards, v$count)
    ends <- unique(c(round(seq_len(shards - 1L) * v$count / shards / unit) * unit, v$count))
    starts <- c(1, utils::head(ends, -1L) + 1)
    return(Map(function(first, last) list(
      first = first, last = last, inputs = v$inputs,
      range = sprintf("variants %.0f-%.0f", first, last)), starts, ends))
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

# Variants of a .pgen block, the unit its reader reads.
PGEN_BLOCK <- 65536

# The number of variants of the .bed or .pgen `g` (genotype_file's), from
# the size of the .bed or the header of the .pgen (the lines of its .pvar
# where the header does not say), and the files that hold them.
variant_count <- function(g) {
  if (g$format == "bed") {
    bed <- companion(g$path, "bed", "bed")
    fam <- companion(g$path, "fam", "bed")
    row <- ceiling(length(readLines(fam, warn = FALSE)) / 4)
    count <- (file.size(bed) - 3) / row
    if (count != round(count) || count < 1)
      stop(bed, " holds ", file.size(bed), " bytes, which are not whole rows of ",
           row, " bytes after its 3-byte header; it does not match its .fam",
           call. = FALSE)
    return(list(count = count, inputs = c(bed, companion(g$path, "bim", "bed"), fam)))
  }
  pgen <- companion(g$path, "pgen", "pgen")
  pvar <- pgen_companion(g$path, "pvar", "bim")
  inputs <- c(pgen, pvar, pgen_companion(g$path, "psam", "fam"))
  head <- readBin(pgen, "raw", 7L)
  if (length(head) == 7L && head[1L] == as.raw(0x6c) && head[2L] == as.raw(0x1b) &&
      !head[3L] %in% as.raw(c(0x01, 0x20, 0x21)))
    return(list(count = sum(as.integer(head[4:7]) * 256^(0:3)), inputs = inputs))
  # A line of blanks alone holds no variant, as the reader skips it.
  lines <- readLines(pvar, warn = FALSE)
  list(count = sum(!startsWith(lines, "#") & grepl("[^ \t\r]", lines)), inputs = inputs)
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
# summary of the rows it wrote.
snp_shard <- function(job, args) {
  if (!is.null(job$first)) args$variants <- seq(job$first, job$last)
  if (!is.null(job$part)) args$out <- job$part
  # A part of a bgzip VCF is read in place, behind its header: the route
  # under hw_snps() that takes the places.
  run <- if (is.null(job$from)) function() do.call(hw_snps, args)
         else function() hw_snps_file(args$x, args$samples, args$sex, args$pop, NULL, NULL,
                                      args$out, args$progress,
                                      snp_settings(args$cores, args$trials, args$max_tables,
                                                   args$time_limit),
                                      part = job[c("from", "to")])
  if (is.null(job$part)) return(run())
  # The joined file is announced once, by the caller.
  attr(suppressMessages(run()), "summary")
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
# then. The first part becomes the joined file, under a temporary name,
# by renaming, and each next part's bytes after its header are appended by
# the library, so that the genome is never held here; the joined file
# ends in the last line of all the rows joined. `finish(rows)`
# (`rows` of each part, NA where not known: a part kept from an earlier
# call) joins what is left, renames the whole to `out` and only then
# removes the parts. `undo()`, when the call stops before, cuts the first
# part back to its own rows and last line and puts it back, so that the
# same call again runs only the parts missing.
part_joiner <- function(parts, out, ready) {
  path <- path.expand(out)
  partial <- paste0(path, ".incomplete")
  gzip <- grepl("\\.gz$", path)
  joined <- 0L
  first_trailer <- NULL
  add <- function(k) {
    ready[k] <<- TRUE
    while (joined < length(parts) && ready[joined + 1L]) {
      k <- joined + 1L
      if (k == 1L) {
        first_trailer <<- result_trailer(parts[1L], gzip)
        if (!file.rename(parts[1L], partial))
          stop("cannot rename ", parts[1L], " to ", partial, call. = FALSE)
      } else {
        join_files(parts[k], gzip, partial, append = TRUE)
      }
      joined <<- k
    }
  }
  undo <- function() {
    if (joined < 1L || !file.exists(partial)) return(invisible())
    end_result_rows(partial, gzip, first_trailer)
    file.rename(partial, parts[1L])
    joined <<- 0L
  }
  finish <- function(rows) {
    ready[] <<- TRUE
    add(length(parts))
    if (!file.rename(partial, path))
      stop("cannot rename ", partial, " to ", path, call. = FALSE)
    joined <<- 0L
    unlink(parts)
    message(sprintf("hw_snps: %d shards joined in %s%s", length(parts), out,
                    if (anyNA(rows)) "" else
                      sprintf(" (%s rows)", formatC(sum(rows), format = "d", big.mark = ","))))
    invisible(structure(out, shards = length(parts)))
  }
  list(add = add, undo = undo, finish = finish)
}
