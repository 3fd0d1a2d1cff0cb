# What read_hw_snps() reads back is what hw_snps(out =) wrote: the rows of
# the same call without `out`, for any labels, or an error where the file
# is not whole (cut mid-line, at a line, inside a gzip stream), and the
# joined parts of shards one such file.

# A small .bed whose variants are named and spelled as text that a
# tab-separated file mistakes: "NA", '#', a backslash, non-ASCII letters.
odd_names_fileset <- function(dir) {
  prefix <- plink_dummy(dir, 30, 40)
  bim <- utils::read.delim(paste0(prefix, ".bim"), header = FALSE, colClasses = "character")
  bim$V2[1:6] <- c("NA", "#1", "a\\b", "\u00e9t\u00e9", "x#y", "\\t")
  bim$V5[1:2] <- "NA"
  bim$V6[3] <- "NA"
  utils::write.table(bim, paste0(prefix, ".bim"), sep = "\t", quote = FALSE,
                     row.names = FALSE, col.names = FALSE, fileEncoding = "UTF-8")
  prefix
}

# The lines of a file, plain or gzip, as bytes are (no encoding).
file_lines <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  readLines(con, warn = FALSE)
}

# The first `bytes` bytes of file `from`, written to `to`.
cut_file <- function(from, to, bytes) {
  writeBin(readBin(from, "raw", bytes), to)
  to
}

test_that("rows read back are identical to those in memory, whatever their labels", {
  skip_if_not(has_plink())
  skip_if_not(l10n_info()$`UTF-8`)
  dir <- scratch_dir()
  prefix <- odd_names_fileset(dir)
  pops <- c("a\tb", "NA", "", "\u00fc#x", "#", "c\nd\\", "e\rf", "\\n")
  pop <- rep(pops, length.out = 30)
  # Every column and attribute of a result with rows is carried by the
  # file: the factors' levels (those of pop, in the order given, as every
  # variant has a row of each), the names, the bounds from the notes. What
  # a file cannot carry: the levels of pop of a result of no rows, and a
  # population label NA (a level of a factor `pop`), written "NA".
  for (groups in list(NULL, pop)) {
    r <- hw_snps(prefix, pop = groups, progress = FALSE)
    expect_true(all(c("NA", "#1", "a\\b", "\u00e9t\u00e9", "x#y", "\\t") %in% r$variant))
    for (out in file.path(dir, c("r.tsv", "r.tsv.gz"))) {
      suppressMessages(hw_snps(prefix, pop = groups, out = out, progress = FALSE))
      for (cores in 1:2) expect_identical(read_hw_snps(out, cores = cores), r)
    }
  }
  back <- read_hw_snps(file.path(dir, "r.tsv.gz"))
  expect_identical(levels(back$pop), sort(unique(pops)))
  expect_false(anyNA(back$allele_A) || anyNA(back$pop) || anyNA(back$variant))
  # A text field holds no tab, line break or leading '#': each line has
  # the header's fields, and only the last begins with '#'.
  lines <- file_lines(file.path(dir, "r.tsv"))
  expect_identical(nchar(gsub("[^\t]", "", lines[-length(lines)], useBytes = TRUE)),
                   rep(24L, length(lines) - 1L))
  expect_identical(which(startsWith(lines, "#")), length(lines))
  expect_identical(lines[length(lines)], sprintf("#rows\t%d", 40L * length(pops)))
})

test_that("a file that is not whole is refused, naming what is wrong", {
  skip_if_not(has_plink())
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 30, 3000)
  r <- hw_snps(prefix, progress = FALSE)
  plain <- file.path(dir, "r.tsv")
  gz <- file.path(dir, "r.tsv.gz")
  suppressMessages(hw_snps(prefix, out = plain, progress = FALSE))
  suppressMessages(hw_snps(prefix, out = gz, progress = FALSE))
  lines <- file_lines(plain)
  n <- length(lines)
  write_lines <- function(name, text, gzip = FALSE) {
    path <- file.path(dir, name)
    con <- if (gzip) gzfile(path, "wb") else file(path, "wb")
    writeLines(text, con)
    close(con)
    path
  }
  # The line of row 100 cut after its tenth field; line 50 of 10 fields.
  cut_line <- function(line, fields) paste(strsplit(line, "\t")[[1L]][1:fields], collapse = "\t")
  mid_line <- cut_file(plain, file.path(dir, "mid.tsv"),
                       sum(nchar(lines[1:100], "bytes") + 1) + nchar(cut_line(lines[101], 10), "bytes"))
  short_line <- lines
  short_line[50] <- cut_line(lines[50], 10)
  blocks <- block_starts(gz)
  cases <- list(
    list(mid_line, "line 101 has 10 fields; the header names 24"),
    list(write_lines("short.tsv", short_line), "line 50 has 10 fields; the header names 24"),
    list(write_lines("at_line.tsv", lines[1:2000]),
         "does not end in the line that states its number of rows"),
    list(write_lines("old.tsv", lines[-n]),
         "incomplete \\(cut short, or still being written\\), or was written by an older version"),
    list(write_lines("fewer.tsv", c(lines[-c(n - 1L, n)], lines[n])),
         "holds 2999 rows, and its last line states 3000: rows are missing"),
    list(write_lines("more.tsv", c(lines[-n], "#rows\t2999")),
         "holds more rows than the 2999 that its last line states"),
    list(write_lines("after.tsv", c(lines[1:1000], "#rows\t999", lines[1001:n])),
         "line 1002 follows the last line, line 1001, which states the number of rows"),
    list(write_lines("hash.tsv", c(lines[1:1000], "#x", lines[1001:n])),
         "line 1001 begins with '#', which only the last line does"),
    list(write_lines("escape.tsv", sub("^snp7\t", "snp\\\\q7\t", lines)),
         "line 9: column variant holds \"snp\\\\q7\", whose backslash starts none of the escapes"),
    list(write_lines("number.tsv", sub("^(snp7\t[^\t]*\t)[0-9]+", "\\1x", lines)),
         "line 9: column pos holds \"x\", which is not a number"),
    list(cut_file(gz, file.path(dir, "5k.tsv.gz"), 5000),
         "ends inside a bgzip block \\(the file is truncated\\)"),
    list(cut_file(gz, file.path(dir, "block.tsv.gz"), blocks[length(blocks) - 3L]),
         "is truncated: it has no BGZF EOF marker and its last line stops without a line break"),
    list(cut_file(gz, file.path(dir, "rows.tsv.gz"), blocks[length(blocks) - 1L]),
         "does not end in the line that states its number of rows .*no BGZF EOF marker"),
    list(cut_file(write_lines("gzip.tsv.gz", lines, gzip = TRUE), file.path(dir, "gzip_cut.tsv.gz"),
                  20000), "is truncated: its gzip stream stops before its end"),
    list(write_lines("gzip_old.tsv.gz", lines[-n], gzip = TRUE), "or was written by an older version"))
  for (case in cases)
    expect_error(read_hw_snps(case[[1L]]), case[[2L]], label = basename(case[[1L]]))
  # The same rows whole, recompressed as one gzip stream, read back.
  expect_identical(read_hw_snps(file.path(dir, "gzip.tsv.gz")), r)
  # read.delim reads the plain file too, its last line a comment.
  d <- utils::read.delim(plain, quote = "", comment.char = "#")
  expect_identical(d$p_Prob, r$p_Prob)
})

test_that("the joined parts of shards are one file, and a part put back is whole", {
  skip_if_not_installed("future")
  skip_if_not(has_plink())
  dir <- scratch_dir()
  bed <- paste0(plink_dummy(dir, 40, 2000), ".bed")
  local_plan(future::sequential)
  for (out in file.path(dir, c("res.tsv", "res.tsv.gz"))) {
    gz <- grepl("gz$", out)
    parts <- file.path(dir, sprintf("res.tsv.part%d-of-3%s", 1:3, if (gz) ".gz" else ""))
    # Shard 2 fails once part 1 is joined: part 1 is put back as it was.
    dir.create(parts[2L])
    expect_error(hw_snps(bed, shards = 3, out = out), "shard 2 of 3")
    expect_identical(read_hw_snps(parts[1L]), hw_snps(bed, variants = 1:667))
    unlink(parts[2L], recursive = TRUE)
    suppressMessages(hw_snps(bed, shards = 3, out = out))
    lines <- file_lines(out)
    expect_identical(grep("^#", lines), length(lines))
    expect_identical(lines[length(lines)], "#rows\t2000")
    expect_identical(read_hw_snps(out), hw_snps(bed))
  }
})
