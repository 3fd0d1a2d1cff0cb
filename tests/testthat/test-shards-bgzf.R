# Cutting BGZF files at byte offsets and reading their .tbi/.csi indexes:
# the parts between cuts, each read in place behind the file's header, hold
# the data lines of the whole file once each and in order, their rows those
# of the whole file; a region's offsets hold every record of the region.

# A bgzip-compressed VCF of `n` samples and `v` variants over chromosomes
# 1, 2 and X (positions 97 apart), made by bcftools, with its .tbi and .csi.
# `meta` more ##contig lines make a header longer than a block; with
# `multi`, every seventh site has two ALT alleles and calls that name them.
bgzf_vcf <- function(dir, n, v, meta = 0, multi = FALSE) {
  chr <- rep(c("1", "2", "X"), length.out = v)
  chr <- sort(factor(chr, c("1", "2", "X")))
  pos <- stats::ave(rep(1, v), chr, FUN = cumsum) * 97
  calls <- matrix(sample(c("0/0", "0/1", "1/1", "./."), v * n, TRUE, c(5, 3, 1, 0.2)), v)
  many <- multi & seq_len(v) %% 7 == 0
  calls[many, ] <- sample(c("0/0", "0/1", "1/2", "2/2", "0/2"), sum(many) * n, TRUE)
  plain <- write_vcf(file.path(dir, "p.vcf"), paste0("s", seq_len(n)),
                     lapply(seq_len(v), function(i)
                       c(as.character(chr[i]), pos[i], paste0("rs", i), "A",
                         if (many[i]) "G,T" else "G", "GT", calls[i, ])))
  if (meta > 0) {
    lines <- readLines(plain)
    writeLines(c(lines[1L], sprintf("##contig=<ID=extra%d,length=%d>", seq_len(meta), 1e6),
                 lines[-1L]), plain)
  }
  path <- file.path(dir, "b.vcf.gz")
  run_bcftools <- function(args) {
    out <- suppressWarnings(system2("bcftools", args, stdout = TRUE, stderr = TRUE))
    if (!is.null(attr(out, "status"))) stop("bcftools ", args[1L], " failed: ", out)
  }
  run_bcftools(c("view", "-Oz", "-o", path, plain))
  run_bcftools(c("index", "-f", "-t", path))
  run_bcftools(c("index", "-f", "-c", path))
  path
}

# The rows of hw_snps() for the data lines of the bgzip VCF `path` between
# places `from` and `to`, read in place by the route that shards take.
part_rows <- function(path, from, to) {
  Zygotab:::hw_snps_file(path, NULL, NULL, NULL, TRUE, NULL, NULL, NULL, FALSE,
                         Zygotab:::snp_settings(), part = list(from = from, to = to))
}

test_that("the parts between cuts at byte offsets, read in place, hold every data line once, in order", {
  skip_if(Sys.which("bcftools") == "", "bcftools is not installed")
  dir <- scratch_dir()
  set.seed(11)
  # Lines shorter than a block, lines longer than one (2e4 samples), and a
  # header longer than a block before sites of two and three alleles.
  shapes <- list(list(n = 40, v = 3000), list(n = 20000, v = 12),
                 list(n = 40, v = 3000, meta = 4000, multi = TRUE))
  for (shape in shapes) {
    path <- do.call(bgzf_vcf, c(list(dir), shape))
    lines <- text_lines(path)
    ids <- vapply(strsplit(lines[!startsWith(lines, "#")], "\t"), `[`, "", 3L)
    starts <- block_starts(path)
    size <- file.size(path)
    whole <- hw_snps(path)
    label <- paste(unlist(shape), collapse = "x")
    if (isTRUE(shape$multi)) expect_true(any(grepl("^3 alleles", whole$note)), label = label)
    for (s in c(1L, 2L, 5L, 33L)) {
      offsets <- seq_len(s - 1L) * size / s
      cuts <- Zygotab:::bgzf_cuts(path, offsets)
      # Each cut sits in a block at or after its offset.
      expect_true(all(cuts$block %in% c(starts, size)))
      expect_true(all(cuts$block >= starts[findInterval(offsets, starts)]))
      from <- list(block = c(cuts$data_block, cuts$block),
                   within = c(cuts$data_within, cuts$within))
      to <- list(block = c(cuts$block, size), within = c(cuts$within, 0L))
      parts <- lapply(seq_len(s), function(k)
        part_rows(path, lapply(from, `[`, k), lapply(to, `[`, k)))
      # The data lines of the text, once each and in order; every column of
      # the rows those of the whole file.
      joined <- Zygotab:::join_rows(parts, list(list()))
      expect_identical(joined$variant, ids, label = sprintf("%d parts of %s", s, label))
      expect_identical(joined, whole, label = sprintf("%d parts of %s", s, label))
    }
    # More parts than blocks: cuts fall together and parts are empty.
    if (length(starts) < 33L) expect_true(anyDuplicated(cuts$block) > 0, label = label)
  }
})

test_that("a region's offsets from a .tbi or .csi index hold every record of it", {
  skip_if(Sys.which("bcftools") == "", "bcftools is not installed")
  dir <- scratch_dir()
  set.seed(12)
  path <- bgzf_vcf(dir, 30, 30000)
  data <- text_lines(path)
  data <- data[!startsWith(data, "#")]
  fields <- strsplit(data, "\t", fixed = TRUE)
  chr <- vapply(fields, `[`, "", 1L)
  pos <- as.numeric(vapply(fields, `[`, "", 2L))
  ids <- vapply(fields, `[`, "", 3L)
  whole <- hw_snps(path)
  regions <- data.frame(chrom = c("2", "1", "X", "X"), begin = c(2e5, 1, 97 * 9999, 5e4),
                        end = c(4e5, 97, 97 * 1e4, 5e4 + 96))
  for (index in paste0(path, c(".tbi", ".csi"))) {
    for (i in seq_len(nrow(regions))) {
      g <- regions[i, ]
      r <- Zygotab:::index_region(index, g$chrom, g$begin, g$end)
      expect_true(r$found)
      got <- part_rows(path, r$begin, r$end)
      want <- ids[chr == g$chrom & pos >= g$begin & pos <= g$end]
      expect_true(length(want) > 0 && all(want %in% got$variant), label = paste(index, i))
      # The index narrows the part read to a few of its 16 kb windows.
      expect_lt(nrow(got), length(data) / 10)
      # The part's rows are a run of the whole file's rows, every column
      # (a factor's levels those that the part meets).
      k <- match(got$variant[1L], whole$variant) + seq_len(nrow(got)) - 1L
      plain <- function(x) lapply(x, function(column)
        if (is.factor(column)) as.character(column) else column)
      expect_identical(plain(got), plain(whole[k, ]), label = paste(index, i))
    }
    expect_false(Zygotab:::index_region(index, "7", 1, 1e6)$found)
  }
})

test_that("a part read in place refuses places that are no line starts of the file, and damage", {
  skip_if(Sys.which("bcftools") == "", "bcftools is not installed")
  dir <- scratch_dir()
  set.seed(13)
  path <- bgzf_vcf(dir, 40, 3000)
  size <- file.size(path)
  cuts <- Zygotab:::bgzf_cuts(path, size / 2)
  data <- list(block = cuts$data_block, within = cuts$data_within)
  end <- list(block = size, within = 0L)
  place <- function(block, within) list(block = block, within = within)
  named <- function(block, within) sprintf("b\\.vcf\\.gz: the part to read starts at byte %d of the text of the bgzip block at byte %.0f, which ", within, block)
  cases <- list(
    list(place(size + 100, 0L), "is past the end of the file"),
    list(place(cuts$block, cuts$within + 1L), "is not the start of a line"),
    list(place(cuts$block, 70000L), "is past the end of that block's text"),
    list(place(cuts$block + 1, 0L), "is not a place in it: no bgzip block starts"),
    list(place(0, 0L), "comes before its first data line"))
  for (case in cases) {
    f <- case[[1L]]
    expect_error(part_rows(path, f, end), paste0(named(f$block, f$within), case[[2L]]))
  }
  expect_error(part_rows(path, list(block = cuts$block, within = cuts$within), data),
               "ends at byte .* which comes before the place where it starts")
  # A block inside the part damaged: the error of the whole file's reader.
  starts <- block_starts(path)
  hit <- starts[starts > cuts$block][1L] + 100
  bytes <- readBin(path, "raw", size)
  bytes[hit] <- xor(bytes[hit], as.raw(0xff))
  writeBin(bytes, path)
  whole <- tryCatch(hw_snps(path), error = conditionMessage)
  expect_match(whole, "is damaged: the bgzip block at byte")
  expect_identical(tryCatch(part_rows(path, list(block = cuts$block, within = cuts$within), end),
                            error = conditionMessage), whole)
  # Only a bgzip VCF is read from a place.
  plain <- write_vcf(file.path(dir, "g.vcf.gz"), "s1", list(c("1", 5, "a", "A", "G", "0/1")),
                     gzip = TRUE)
  expect_error(part_rows(plain, data, end), "not BGZF-compressed .*read from a place")
})

test_that("files that are not BGZF, and indexes that are not, are refused", {
  dir <- scratch_dir()
  plain <- write_vcf(file.path(dir, "g.vcf.gz"), "s1", list(c("1", 5, "a", "A", "G", "0/1")),
                     gzip = TRUE)
  expect_error(Zygotab:::bgzf_cuts(plain, 10), "does not start with a bgzip block")
  expect_error(Zygotab:::index_region(plain, "1", 1, 10), "neither a .tbi nor a .csi")
  expect_error(Zygotab:::bgzf_cuts(file.path(dir, "none.vcf.gz"), 0), "cannot open")
})
