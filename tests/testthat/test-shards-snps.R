# hw_snps(file, shards =): a file cut into ranges of variants, each tested
# as a future, gives the rows of one process, every column; with `out`,
# parts joined in order, and a second call runs only the missing parts.

# Rows i of a result, as a data frame numbered from 1 whose factors have
# the levels of those rows alone, as the result of a range has.
rows <- function(x, i = seq_len(nrow(x))) {
  d <- droplevels(as.data.frame(x)[i, , drop = FALSE])
  rownames(d) <- NULL
  d
}

test_that("a .bed and a VCF cut into shards give the rows of one process", {
  skip_if_not_installed("future")
  skip_if(Sys.which("bcftools") == "" || !has_plink(), "plink or bcftools is not installed")
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 60, 3000)
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "bgz", "--out", prefix), dir)
  vcf <- paste0(prefix, ".vcf.gz")
  plain <- file.path(dir, "plain.vcf")
  writeLines(text_lines(vcf), plain)
  local_plan(future::multisession, workers = 3)
  bed <- paste0(prefix, ".bed")
  for (s in c(1L, 3L, 7L)) {
    expect_identical(hw_snps(bed, shards = s), hw_snps(bed, cores = 2), label = paste("bed", s))
    expect_identical(hw_snps(vcf, shards = s), hw_snps(vcf, cores = 2), label = paste("vcf", s))
  }
  # Samples, sexes and populations go to every shard.
  fam <- read.table(paste0(prefix, ".fam"))
  pop <- rep(c("a", "b", "c"), length.out = nrow(fam))
  keep <- fam$V2[-(1:5)]
  expect_identical(hw_snps(bed, shards = 4, pop = pop, samples = keep),
                   hw_snps(bed, pop = pop, samples = keep))
  expect_message(by_lines <- hw_snps(plain, shards = 4),
                 "not BGZF-compressed .* read as one shard")
  expect_identical(by_lines, hw_snps(plain))
  # A .pgen made by plink2 from the same .bed, cut by its variants.
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", prefix), dir)
  pgen <- paste0(prefix, ".pgen")
  expect_identical(hw_snps(pgen, shards = 3), hw_snps(pgen, cores = 2))
})

test_that("a large .pgen is cut at its blocks of 65536 variants", {
  skip_if_not_installed("future")
  skip_if_not(has_plink(), "plink is not installed")
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 8, 2e5)
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", prefix), dir)
  pgen <- paste0(prefix, ".pgen")
  jobs <- Zygotab:::shard_jobs(Zygotab:::genotype_file(pgen), pgen, 3)
  expect_identical(vapply(jobs, `[[`, 0, "first"), c(1, 65537, 131073))
  expect_identical(vapply(jobs, `[[`, 0, "last"), c(65536, 131072, 2e5))
  local_plan(future::multisession, workers = 3)
  expect_identical(hw_snps(pgen, shards = 3), hw_snps(pgen))
  # Each shard reads the .pvar up to its own end, the last one to the end
  # of the file: together they check that it lists every variant.
  pvar <- paste0(prefix, ".pvar")
  cat(tail(readLines(pvar), 1L), "\n", sep = "", file = pvar, append = TRUE)
  expect_error(hw_snps(pgen, shards = 3), "shard 3 of 3 .*its .pvar lists 200001")
})

test_that("parts of out= are joined in order, and a second call runs only those missing", {
  skip_if_not_installed("future")
  skip_if_not(has_plink(), "plink is not installed")
  dir <- scratch_dir()
  bed <- paste0(plink_dummy(dir, 40, 2000), ".bed")
  local_plan(future::sequential)
  one <- file.path(dir, "one.tsv.gz")
  suppressMessages(hw_snps(bed, out = one))
  out <- file.path(dir, "res.tsv.gz")
  parts <- file.path(dir, sprintf("res.tsv.part%d-of-3.gz", 1:3))
  # A part that cannot be written (a device where every write fails) makes
  # its shard fail, and the call with it.
  skip_if_not(file.exists("/dev/full"))
  file.symlink("/dev/full", parts[2L])
  expect_error(hw_snps(bed, shards = 3, out = out),
               "shard 2 of 3 \\(variants [0-9]+-[0-9]+\\) failed: cannot write .*part2-of-3")
  # The joined file is not made; the parts written stay for the next call,
  # and the device is left as it was.
  expect_identical(file.exists(c(out, parts[-2L])), c(FALSE, TRUE, TRUE))
  expect_identical(Sys.readlink(parts[2L]), "/dev/full")
  expect_identical(list.files(dir, "incomplete", all.files = TRUE), character())
  unlink(parts[2L])
  expect_message(hw_snps(bed, shards = 3, out = out),
                 "2 of 3 parts of .* are already written; running the other 1")
  expect_false(any(file.exists(parts)))
  expect_identical(text_lines(out), text_lines(one))
  expect_read_back(out, hw_snps(bed))
  # A folder as out takes the parts listed, in order.
  folder <- file.path(dir, "parts")
  dir.create(folder)
  listed <- suppressMessages(hw_snps(bed, shards = 3, out = folder))
  expect_identical(listed, file.path(folder, sprintf("part%d-of-3.tsv.gz", 1:3)))
  # Each part ends in the line of its own rows, the file of one process in
  # that of all.
  lines <- lapply(listed, text_lines)
  expect_identical(vapply(lines, function(l) l[length(l)], ""),
                   sprintf("#rows\t%d", lengths(lines) - 2L))
  rows <- unlist(lapply(lines, function(l) l[-c(1L, length(l))]))
  expect_identical(c(lines[[1L]][1L], rows, sprintf("#rows\t%d", length(rows))), text_lines(one))
})

test_that("shards refuse what they cannot cut", {
  skip_if_not_installed("future")
  dir <- scratch_dir()
  counts <- data.frame(AA = 5, AB = 3, BB = 2)
  expect_error(hw_snps(counts, shards = 2), "cuts a genotype file")
  expect_error(hw_snps(file.path(dir, "x.bed"), shards = 0), "`shards` must be a whole number")
  vcf <- write_vcf(file.path(dir, "a.vcf"), "s1", list(c("1", 5, "a", "A", "G", "GT", "0/1")))
  expect_error(hw_snps(vcf, shards = 2, variants = 1:2), "`variants` reads one part")
})

test_that("a range of a .bed reads only its lines of the .bim and gives the rows of the whole run", {
  dir <- scratch_dir()
  # 8 samples: the .bim is read in blocks of 4096 lines, so the ranges
  # below start and end at block edges and inside blocks.
  set.seed(7)
  n <- 10000L
  g <- matrix(sample(c(0:2, NA), 8 * n, replace = TRUE, prob = c(4, 3, 2, 1)), 8, n)
  prefix <- write_bed(file.path(dir, "r"), g)
  bim <- paste0(prefix, ".bim")
  lines <- readLines(bim)
  ranges <- list(1, 1:4096, 4096:4097, 4097:8192, 8193:n, 5000:(n - 1), n, 1:n)
  # The .bim as written (a final newline), without its final newline, and
  # with CRLF line ends.
  layouts <- list(newline = paste0(paste(lines, collapse = "\n"), "\n"),
                  no_final_newline = paste(lines, collapse = "\n"),
                  crlf = paste0(paste(lines, collapse = "\r\n"), "\r\n"))
  for (layout in names(layouts)) {
    writeBin(charToRaw(layouts[[layout]]), bim)
    whole <- hw_snps(prefix, progress = FALSE)
    expect_identical(nrow(whole), n)
    for (r in ranges)
      expect_identical(rows(hw_snps(prefix, variants = r, progress = FALSE)), rows(whole, r),
                       label = paste(layout, r[1L], r[length(r)]))
  }
  # A line of the range is checked as a whole run checks it; the shards of
  # a file check together that the .bim lists the variants of the .bed: a
  # range that ends at the last variant reads the .bim to its end.
  bad <- lines
  bad[5000] <- "1\tv5000\t0\t5000\tC"
  writeLines(bad, bim)
  expect_error(hw_snps(prefix, variants = 4097:8192, progress = FALSE),
               "r.bim: line 5000 has 5 fields")
  writeLines(c(lines, "1\tv10001\t0\t10001\tC\tA"), bim)
  expect_error(hw_snps(prefix, variants = 8193:n, progress = FALSE),
               "its .bim \\(10001 variants\\)")
  writeLines(lines[-n], bim)
  expect_error(hw_snps(prefix, variants = 5000:(n - 1), progress = FALSE),
               "its .bim \\(9999 variants\\)")
})

test_that("a range of a .pgen reads only its lines of the .pvar and gives the rows of the whole run", {
  dir <- scratch_dir()
  # The fixture: 50 variants, the last 20 on X. Its genotypes are read as a
  # .pgen of storage mode 10 and, from the .bed they were made from, as one
  # of mode 01, whose header does not count the variants.
  pgen <- file.path(dir, "r.pgen")
  file.copy(test_path("fixtures", "layouts.pgen"), pgen)
  file.copy(test_path("fixtures", "layouts.bed"), file.path(dir, "b.pgen"))
  for (name in c("r", "b"))
    file.copy(test_path("fixtures", c("layouts.psam", "layouts.pvar")),
              file.path(dir, paste0(name, c(".psam", ".pvar"))))
  pvar <- readLines(test_path("fixtures", "layouts.pvar"))
  header <- pvar[1]
  body <- pvar[-1]
  fields <- strsplit(body, "\t")
  bim <- vapply(fields, function(f) paste(f[1], f[3], 0, f[2], f[5], f[4], sep = "\t"), "")
  # As written; with meta lines, blank lines among the variants and CRLF
  # line ends; without header line (the columns of a .bim) nor final newline.
  layouts <- list(
    written = paste0(paste(pvar, collapse = "\n"), "\n"),
    meta_blank_crlf = paste0(paste(c("##fileformat=PVARv1.0", "##source=test", header,
                                     body[1:10], "", body[11:25], " \t", body[26:50], ""),
                                   collapse = "\r\n"), "\r\n"),
    bim_columns = paste(bim, collapse = "\n"))
  ranges <- list(1, 1:10, 11:26, 25, 41:50, 50, 1:50)
  reference <- rows(hw_snps(pgen, progress = FALSE))
  expect_identical(nrow(reference), 50L)
  for (name in c("r", "b")) {
    file <- file.path(dir, paste0(name, ".pgen"))
    for (layout in names(layouts)) {
      writeBin(charToRaw(layouts[[layout]]), file.path(dir, paste0(name, ".pvar")))
      whole <- hw_snps(file, progress = FALSE)
      expect_identical(rows(whole), reference, label = paste(name, layout))
      for (r in ranges)
        expect_identical(rows(hw_snps(file, variants = r, progress = FALSE)), rows(whole, r),
                         label = paste(name, layout, r[1L], r[length(r)]))
    }
  }
  # Shards of a .pgen whose header does not count the variants count the
  # lines of its .pvar that hold one.
  skip_if_not_installed("future")
  writeBin(charToRaw(layouts$meta_blank_crlf), file.path(dir, "b.pvar"))
  expect_identical(rows(hw_snps(file.path(dir, "b.pgen"), shards = 3, progress = FALSE)),
                   reference)
  # A line outside the range is only counted, never checked: a range that
  # stops before a broken line, or starts after it, is read.
  write_pvar <- function(lines) writeLines(lines, file.path(dir, "r.pvar"))
  bad_position <- function(lines, v) replace(lines, v, sub("\t[0-9]+\t", "\t12a\t", lines[v]))
  write_pvar(c(header, bad_position(body, 40)))
  expect_error(hw_snps(pgen, progress = FALSE), "r.pvar: line 41: the position is \"12a\"")
  expect_identical(rows(hw_snps(pgen, variants = 1:39, progress = FALSE)), rows(reference, 1:39))
  expect_identical(rows(hw_snps(pgen, variants = 41:50, progress = FALSE)),
                   rows(reference, 41:50))
  # A line of the range is checked as a whole run checks it: the same
  # message, the same line number, with meta and blank lines before it.
  meta <- c("##fileformat=PVARv1.0", "##source=test")
  broken <- list(
    position = list(c(meta, header, body[1:5], "", bad_position(body, 6)[6:50]),
                    "line 10: the position is \"12a\""),
    fields = list(c(meta, header, body[1:5], "  ", "1\t6\tv6", body[7:50]),
                  "line 10 has 3 fields, where 5 columns are named"),
    nul = list(c(header, body[1:5], "1\t6\tv\001\tA\tC", body[7:50]),
               "line 7 holds a NUL byte: a .pvar is text"),
    column = list(c(meta, "#CHROM\tPOS\tID\tREF\tALT\tDEPTH", body),
                  "line 3: the header line names the column \"DEPTH\""),
    no_header = list(sub("^([^\t]+)\t([^\t]+)\t([^\t]+)\t", "\\1\t\\3\t", body),
                     "line 1 has 4 fields; a .pvar without header line has the columns of a .bim"))
  for (case in names(broken)) {
    write_pvar(broken[[case]][[1]])
    # \001 stands for a NUL byte, written in its place.
    text <- readBin(file.path(dir, "r.pvar"), "raw", 1e6)
    writeBin(replace(text, text == as.raw(1), as.raw(0)), file.path(dir, "r.pvar"))
    whole <- tryCatch(hw_snps(pgen, progress = FALSE), error = conditionMessage)
    expect_match(whole, paste0("r.pvar: ", broken[[case]][[2]]), label = case)
    expect_identical(tryCatch(hw_snps(pgen, variants = 4:8, progress = FALSE),
                              error = conditionMessage), whole, label = case)
  }
  # The shards of a file check together that the .pvar lists the variants
  # of the .pgen: a range that reaches the last variant reads the .pvar to
  # its end, one that does not reads up to its own end.
  write_pvar(c(header, body, "X\t51\tv51\tA\tC"))
  expect_identical(rows(hw_snps(pgen, variants = 1:49, progress = FALSE)), rows(reference, 1:49))
  expect_error(hw_snps(pgen, variants = 41:50, progress = FALSE),
               "r.pgen holds 50 variants, but its .pvar lists 51")
  write_pvar(c(header, body[-20]))
  expect_error(hw_snps(pgen, variants = 50, progress = FALSE), "its .pvar lists 49")
  write_pvar(c(header, body[1:30]))
  expect_error(hw_snps(pgen, variants = 25:35, progress = FALSE), "its .pvar lists 30")
})

# The rows of hw_snps() of variants `r` of `file`, read as a shard reads
# them: from `start`, c(byte offset, variant from 0, line from 1), where the
# line of the first of them starts in the .bim or .pvar.
placed_rows <- function(file, r, start) {
  rows(Zygotab:::hw_snps_file(file, NULL, NULL, NULL, TRUE, r, NULL, NULL, FALSE,
                              Zygotab:::snp_settings(), start = start))
}

# `path` with every byte before `offset` but the line break ending it
# replaced by "x": a reading that starts at the offset alone reads it.
garble_before <- function(path, offset, keep = 0) {
  text <- readBin(path, "raw", file.size(path))
  at <- setdiff(seq_len(max(offset - 1, 0)), seq_len(keep))
  writeBin(replace(text, at, charToRaw("x")), path)
}

test_that("a shard handed where its first .bim or .pvar line starts reads from there alone", {
  dir <- scratch_dir()
  set.seed(8)
  n <- 10000L
  g <- matrix(sample(c(0:2, NA), 8 * n, replace = TRUE, prob = c(4, 3, 2, 1)), 8, n)
  prefix <- write_bed(file.path(dir, "o"), g)
  bim <- paste0(prefix, ".bim")
  lines <- readLines(bim)
  whole <- hw_snps(prefix, progress = FALSE)
  # Where each line starts, counted here from the lines' lengths.
  starts <- c(0, cumsum(nchar(lines, "bytes") + 1))
  firsts <- c(1, 4096, 4097, 5000, n)
  found <- Zygotab:::variant_lines(bim, FALSE, firsts)
  expect_identical(found, list(offset = starts[firsts], line = as.double(firsts)))
  # 8 samples: blocks of 4096 lines, which the ranges start in and at.
  for (k in seq_along(firsts)) {
    r <- firsts[k]:min(firsts[k] + 5000L, n)
    writeLines(lines, bim)
    garble_before(bim, found$offset[k])
    start <- c(found$offset[k], firsts[k] - 1, firsts[k])
    expect_identical(placed_rows(prefix, r, start), rows(whole, r), label = firsts[k])
    # Read from the top, the same range meets the bytes before.
    if (k > 1L)
      expect_false(identical(tryCatch(rows(hw_snps(prefix, variants = r, progress = FALSE)),
                                      error = conditionMessage), rows(whole, r)))
  }
  # An offset that is no line start, or past the end, is refused naming the
  # file and the byte.
  writeLines(lines, bim)
  size <- file.size(bim)
  expect_error(placed_rows(prefix, 5000:n, c(starts[5000] + 1, 4999, 5000)),
               sprintf("o.bim: byte %.0f, given as the start of the line of variant 5000, is not the start of a line", starts[5000] + 1))
  expect_error(placed_rows(prefix, n, c(size, n - 1, n)),
               sprintf("o.bim: byte %.0f, .* is past its end \\(the file holds %.0f bytes\\)", size, size))
  expect_error(placed_rows(prefix, 4000:4100, c(starts[4050], 4049, 4050)),
               "variant 4050 is given as where the reading of variants from 4000 starts")
  expect_error(Zygotab:::variant_lines(bim, FALSE, c(1, n + 1)),
               "o.bim holds 10000 variant lines, and so no line of variant 10001")

  # A .pvar: its header is read, then the lines from the offset; meta lines,
  # the header line and blank lines hold no variant and count in the lines.
  pgen <- file.path(dir, "p.pgen")
  file.copy(test_path("fixtures", "layouts.pgen"), pgen)
  file.copy(test_path("fixtures", "layouts.psam"), file.path(dir, "p.psam"))
  pvar_path <- file.path(dir, "p.pvar")
  pvar <- readLines(test_path("fixtures", "layouts.pvar"))
  text <- c("##fileformat=PVARv1.0", pvar[1], pvar[2:11], "", pvar[12:26], " \t", pvar[27:51])
  writeLines(text, pvar_path)
  reference <- hw_snps(pgen, progress = FALSE)
  holds <- !startsWith(text, "#") & grepl("[^ \t]", text)
  line_of <- which(holds)
  pstarts <- c(0, cumsum(nchar(text, "bytes") + 1))[line_of]
  pfirsts <- c(1, 11, 26, 41, 50)
  pfound <- Zygotab:::variant_lines(pvar_path, TRUE, pfirsts)
  expect_identical(pfound, list(offset = pstarts[pfirsts], line = as.double(line_of[pfirsts])))
  header_bytes <- sum(nchar(text[1:2], "bytes") + 1)
  for (k in seq_along(pfirsts)) {
    r <- pfirsts[k]:50
    writeLines(text, pvar_path)
    garble_before(pvar_path, pfound$offset[k], keep = header_bytes)
    start <- c(pfound$offset[k], pfirsts[k] - 1, pfound$line[k])
    expect_identical(placed_rows(pgen, r, start), rows(reference, r), label = pfirsts[k])
  }
  # A line of the range is named by its line of the file.
  writeLines(replace(text, line_of[30], sub("\t[0-9]+\t", "\t12a\t", text[line_of[30]])),
             pvar_path)
  expect_error(placed_rows(pgen, 26:50, c(pstarts[26], 25, line_of[26])),
               sprintf("p.pvar: line %d: the position is \"12a\"", line_of[30]))
  writeLines(text, pvar_path)
  expect_error(placed_rows(pgen, 1:50, c(3, 0, 1)),
               "p.pvar: byte 3, given as the start of the line of variant 1, is before its variant lines")
  expect_error(placed_rows(pgen, 41:50, c(pstarts[41] - 2, 40, line_of[41])),
               "is not the start of a line")
})
