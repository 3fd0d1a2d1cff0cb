# The parts that shards of hw_snps(out =) write belong to the call that
# wrote them: a part is taken again only by the same call, whole; a
# failed shard is named by its own number; an interrupt lets no shard write
# after the call has ended.

# A .bed of `n` samples and `v` variants of random genotypes (some
# missing); returns its path.
random_bed <- function(dir, name, n, v, seed) {
  set.seed(seed)
  g <- matrix(sample(c(0:2, NA), n * v, replace = TRUE, prob = c(5, 3, 2, 0.5)), n, v)
  paste0(write_bed(file.path(dir, name), g), ".bed")
}

# The sample IDs of a .bed written by write_bed.
bed_samples <- function(bed) read.table(sub("\\.bed$", ".fam", bed))$V2

test_that("a folder of parts of another call is refused, naming what differs", {
  skip_if_not_installed("future")
  local_plan(future::sequential)
  dir <- scratch_dir()
  bed <- random_bed(dir, "a", 40, 3000, 1)
  other <- random_bed(dir, "b", 40, 2000, 2)
  ids <- bed_samples(bed)
  folder <- file.path(dir, "parts")
  dir.create(folder)
  listed <- suppressMessages(hw_snps(bed, shards = 3, out = folder, samples = ids[-(1:10)]))
  written <- lapply(listed, readBin, "raw", 1e7)
  # The same call again takes every part as it is.
  said <- capture_messages(again <- hw_snps(bed, shards = 3, out = folder,
                                            samples = ids[-(1:10)]))
  expect_match(said[1L], "3 of 3 parts .* are already written")
  expect_identical(again, listed)
  calls <- list(
    samples = list(list(bed, samples = ids[-(1:20)]), "samples"),
    no_samples = list(list(bed), "samples"),
    pop = list(list(bed, samples = ids[-(1:10)], pop = rep(c("p", "q"), 20)), "pop"),
    sex = list(list(bed, samples = ids[-(1:10)], sex = rep(1:2, 20)), "sex"),
    trials = list(list(bed, samples = ids[-(1:10)], trials = 500), "trials"),
    other_file = list(list(other, samples = ids[-(1:10)]), "b\\.bed"),
    other_shards = list(list(bed, samples = ids[-(1:10)], shards = 4), "3 shards"))
  for (case in names(calls)) {
    args <- c(calls[[case]][[1L]], list(out = folder))
    if (is.null(args$shards)) args$shards <- 3
    expect_error(suppressMessages(do.call(hw_snps, args)),
                 paste0("holds parts of another call.*", calls[[case]][[2L]]), label = case)
  }
  # The parts are left as they were.
  expect_identical(lapply(listed, readBin, "raw", 1e7), written)
  expect_identical(sort(list.files(folder)),
                   sort(c(basename(listed), paste0(basename(listed), ".record"))))
  # The .bed replaced by other genotypes of the same size, dated an hour
  # before: the parts are of the same call, out of date, and written again.
  when <- file.mtime(bed) - 3600
  file.copy(random_bed(dir, "c", 40, 3000, 3), bed, overwrite = TRUE)
  Sys.setFileTime(bed, when)
  said <- paste(capture_messages(again <- hw_snps(bed, shards = 3, out = folder,
                                                  samples = ids[-(1:10)])), collapse = "")
  expect_match(said, "parts 1, 2, 3 of 3 of .*/a\\.bed changed since it was made")
  expect_false(grepl("already written", said))
  ranges <- list(1:1000, 1001:2000, 2001:3000)
  for (k in 1:3)
    expect_read_back(again[k], hw_snps(bed, variants = ranges[[k]], samples = ids[-(1:10)],
                                       progress = FALSE))
})

test_that("in a join, a part cut short or of another call is written again, the others kept", {
  skip_if_not_installed("future")
  local_plan(future::sequential)
  dir <- scratch_dir()
  bed <- random_bed(dir, "a", 40, 3000, 1)
  other <- random_bed(dir, "b", 40, 4000, 2)
  ids <- bed_samples(bed)
  # Parts of three calls, written into folders of their own.
  listed <- function(x, ...) {
    folder <- tempfile("listed", dir)
    dir.create(folder)
    suppressMessages(hw_snps(x, shards = 4, out = folder, ...))
  }
  same <- listed(bed)
  fewer <- listed(bed, samples = ids[1:25])
  of_other <- listed(other)
  out <- file.path(dir, "res.tsv.gz")
  parts <- file.path(dir, sprintf("res.tsv.part%d-of-4.gz", 1:4))
  expect_identical(Zygotab:::part_paths(out, 4), parts)
  place <- function(from, k)
    file.copy(c(from, paste0(from, ".record")), c(parts[k], paste0(parts[k], ".record")))
  place(same[1L], 1L)
  place(same[2L], 2L)
  lines <- text_lines(parts[2L])
  con <- gzfile(parts[2L], "w")
  writeLines(lines[seq_len(length(lines) - 100L)], con)
  close(con)
  place(fewer[3L], 3L)
  place(of_other[4L], 4L)
  said <- paste(capture_messages(hw_snps(bed, shards = 4, out = out)), collapse = "")
  expect_match(said, "1 of 4 parts .* are already written")
  expect_match(said, "part 2 of 4 .* holds [0-9]+ bytes where [0-9]+ were written")
  expect_match(said, "part 3 of 4 .*`samples`")
  expect_match(said, "part 4 of 4 .* made from .*b\\.bed.* where this call reads .*a\\.bed")
  expect_read_back(out, hw_snps(bed))
  expect_false(any(file.exists(c(parts, paste0(parts, ".record")))))
})

test_that("a part whose bytes changed, at its size, is written again: its record holds their CRC-32", {
  skip_if_not_installed("future")
  local_plan(future::sequential)
  dir <- scratch_dir()
  bed <- random_bed(dir, "c", 30, 2000, 3)
  folder <- file.path(dir, "parts")
  dir.create(folder)
  parts <- suppressMessages(hw_snps(bed, shards = 2, out = folder))
  # The CRC-32 of the part's bytes, as the trailer of a gzip file of them
  # that R's own zlib writes holds it.
  bytes <- readBin(parts[1L], "raw", file.size(parts[1L]))
  copy <- file.path(dir, "copy.gz")
  con <- gzfile(copy, "wb")
  writeBin(bytes, con)
  close(con)
  trailer <- utils::tail(readBin(copy, "raw", file.size(copy)), 8L)
  crc <- paste(rev(as.character(trailer[1:4])), collapse = "")
  expect_identical(Zygotab:::read_part_record(parts[1L])$crc32, crc)
  kept <- tools::md5sum(parts)
  changed <- bytes
  changed[100L] <- xor(changed[100L], as.raw(1))
  writeBin(changed, parts[1L])
  said <- paste(capture_messages(hw_snps(bed, shards = 2, out = folder)), collapse = "")
  expect_match(said, "part 1 of 2 .* its bytes are not those written")
  expect_match(said, "1 of 2 parts .* are already written")
  expect_identical(tools::md5sum(parts), kept)
})

test_that("a failed shard is named by its own number and range when others are kept", {
  skip_if_not_installed("future")
  local_plan(future::sequential)
  dir <- scratch_dir()
  bed <- random_bed(dir, "a", 40, 3000, 1)
  folder <- file.path(dir, "parts")
  dir.create(folder)
  listed <- suppressMessages(hw_snps(bed, shards = 3, out = folder))
  # The third part, removed, cannot be written again: a folder holds its
  # name.
  unlink(c(listed[3L], paste0(listed[3L], ".record")))
  dir.create(listed[3L])
  expect_error(suppressWarnings(suppressMessages(hw_snps(bed, shards = 3, out = folder))),
               "^shard 3 of 3 \\(variants 2001-3000\\) failed")
  # The same under futures: the subset of shares sent keeps their numbers.
  local_plan(future::multisession, workers = 2)
  shares <- list(1:3, 4:7, 8:10)
  ranges <- c("loci 1-3", "loci 4-7", "loci 8-10")
  fail_last <- function(i) if (10L %in% i) stop("no room left") else i
  expect_error(Zygotab:::future_shards(shares[2:3], fail_last, ranges = ranges[2:3],
                                       numbers = 2:3, total = 3L),
               "^shard 3 of 3 \\(loci 8-10\\) failed: no room left")
})

test_that("an interrupt waits for the shards still running, so that none writes after the call", {
  skip_on_os("windows")
  skip_if_not_installed("future")
  local_plan(future::multisession, workers = 2)
  dir <- scratch_dir()
  marks <- file.path(dir, c("first", "second"))
  # Each share says that it has started, and writes 2 s later.
  write_late <- function(path) {
    writeLines("started", paste0(path, ".started"))
    Sys.sleep(2)
    writeLines("written", path)
    path
  }
  interrupt_this_r(0.2, ready = function() all(file.exists(paste0(marks, ".started"))))
  said <- character()
  seen <- withCallingHandlers(tryCatch({
    Zygotab:::future_shards(as.list(marks), write_late, ranges = c("first", "second"))
    "finished"
  }, interrupt = function(e) file.exists(marks)),
  message = function(m) {
    said <<- c(said, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  expect_identical(seen, c(TRUE, TRUE))
  expect_match(paste(said, collapse = ""), "waiting for the 2 shards still running")
})

test_that("hw_snps() interrupted returns once its shards have ended, and nothing writes after it", {
  skip_on_os("windows")
  skip_if_not_installed("future")
  local_plan(future::multisession, workers = 2)
  dir <- scratch_dir()
  # Sites of 4 alleles tested by Monte Carlo: some 3 s of work, written in
  # one part (a plain VCF is one shard).
  set.seed(1)
  n <- 100
  sites <- lapply(1:12, function(i) c("1", i * 10, paste0("m", i), "A", "C,G,T", "GT",
                                      paste(sample(0:3, n, TRUE), sample(0:3, n, TRUE),
                                            sep = "/")))
  vcf <- write_vcf(file.path(dir, "m.vcf"), sprintf("s%d", seq_len(n)), sites)
  folder <- file.path(dir, "parts")
  dir.create(folder)
  files <- function() {
    paths <- list.files(folder, full.names = TRUE, all.files = TRUE, no.. = TRUE)
    file.info(paths)[c("size", "mtime")]
  }
  # The interrupt comes once the shard has started to write.
  interrupt_this_r(0.3, ready = function() length(list.files(folder, all.files = TRUE,
                                                                no.. = TRUE)) > 0)
  seen <- tryCatch(suppressMessages({
    hw_snps(vcf, shards = 2, out = folder, trials = 2e6, max_tables = 1)
    "finished"
  }), interrupt = function(e) {
    at_return <- files()
    Sys.sleep(1.5)
    list(at_return = at_return, later = files())
  })
  expect_type(seen, "list")
  expect_identical(seen$later, seen$at_return)
  # The shard had ended, whole, when the call returned: its part and the
  # record of the call.
  expect_identical(sort(rownames(seen$at_return)),
                   file.path(folder, c("part1-of-1.tsv.gz", "part1-of-1.tsv.gz.record")))
})

test_that("shards of a .bed count its samples as one process reads them", {
  skip_if_not_installed("future")
  local_plan(future::sequential)
  dir <- scratch_dir()
  # A .fam of 8 samples and a blank line: the error of one process, which
  # names the line.
  bed <- random_bed(dir, "a", 8, 20, 1)
  fam <- sub("\\.bed$", ".fam", bed)
  cat("\n", file = fam, append = TRUE)
  expect_error(hw_snps(bed, progress = FALSE), "a.fam: line 9 has 0 fields")
  expect_error(hw_snps(bed, shards = 2), "a.fam: line 9 has 0 fields")
  # A .bed of no variants: the empty result of one process, in memory and
  # written.
  empty <- paste0(write_bed(file.path(dir, "e"), matrix(0L, 8, 0)), ".bed")
  whole <- hw_snps(empty, progress = FALSE)
  expect_identical(nrow(whole), 0L)
  expect_identical(hw_snps(empty, shards = 2), whole)
  out <- file.path(dir, "e.tsv.gz")
  suppressMessages(hw_snps(empty, shards = 2, out = out))
  expect_read_back(out, whole)
})
