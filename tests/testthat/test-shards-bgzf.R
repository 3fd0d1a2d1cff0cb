# Cutting BGZF files at byte offsets and reading their .tbi/.csi indexes:
# the parts between cuts, each behind the file's header, hold the data
# lines of the whole file once each and in order; a region's offsets hold
# every record of the region.

# A bgzip-compressed VCF of `n` samples and `v` variants over chromosomes
# 1, 2 and X (positions 97 apart), made by bcftools, with its .tbi and .csi.
bgzf_vcf <- function(dir, n, v) {
  chr <- rep(c("1", "2", "X"), length.out = v)
  chr <- sort(factor(chr, c("1", "2", "X")))
  pos <- stats::ave(rep(1, v), chr, FUN = cumsum) * 97
  calls <- matrix(sample(c("0/0", "0/1", "1/1", "./."), v * n, TRUE, c(5, 3, 1, 0.2)), v)
  plain <- write_vcf(file.path(dir, "p.vcf"), paste0("s", seq_len(n)),
                     lapply(seq_len(v), function(i)
                       c(as.character(chr[i]), pos[i], paste0("rs", i), "A", "G", "GT", calls[i, ])))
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

# The start of every block of a BGZF file, walked by the sizes their headers
# state.
block_starts <- function(path) {
  b <- as.integer(readBin(path, "raw", file.size(path)))
  at <- 0
  starts <- numeric()
  while (at < length(b)) {
    starts <- c(starts, at)
    at <- at + b[at + 17] + 256 * b[at + 18] + 1
  }
  starts
}

test_that("the parts between cuts at byte offsets hold every data line once, in order", {
  skip_if(Sys.which("bcftools") == "", "bcftools is not installed")
  dir <- scratch_dir()
  set.seed(11)
  # Lines shorter than a block, and lines longer than one (2e4 samples).
  for (shape in list(c(40, 3000), c(20000, 12))) {
    path <- bgzf_vcf(dir, shape[1L], shape[2L])
    lines <- text_lines(path)
    header <- lines[startsWith(lines, "#")]
    data <- lines[!startsWith(lines, "#")]
    starts <- block_starts(path)
    size <- file.size(path)
    for (s in c(1L, 2L, 5L, 33L)) {
      offsets <- seq_len(s - 1L) * size / s
      cuts <- Zygotab:::bgzf_cuts(path, offsets)
      # Each cut sits in a block at or after its offset.
      expect_true(all(cuts$block %in% c(starts, size)))
      expect_true(all(cuts$block >= starts[findInterval(offsets, starts)]))
      from <- list(block = c(cuts$data_block, cuts$block),
                   within = c(cuts$data_within, cuts$within))
      to <- list(block = c(cuts$block, size), within = c(cuts$within, 0L))
      parts <- lapply(seq_len(s), function(k) {
        out <- file.path(dir, sprintf("part%d.vcf.gz", k))
        Zygotab:::bgzf_slice(path, lapply(from, `[`, k), lapply(to, `[`, k), out)
        expect_identical(block_starts(out)[1L], 0)
        l <- text_lines(out)
        expect_identical(l[startsWith(l, "#")], header)
        l[!startsWith(l, "#")]
      })
      expect_identical(unlist(parts), data, label = sprintf("%d shards of %s", s,
                                                            paste(shape, collapse = "x")))
    }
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
  regions <- data.frame(chrom = c("2", "1", "X", "X"), begin = c(2e5, 1, 97 * 9999, 5e4),
                        end = c(4e5, 97, 97 * 1e4, 5e4 + 96))
  for (index in paste0(path, c(".tbi", ".csi"))) {
    for (i in seq_len(nrow(regions))) {
      g <- regions[i, ]
      r <- Zygotab:::index_region(index, g$chrom, g$begin, g$end)
      expect_true(r$found)
      out <- file.path(dir, "region.vcf.gz")
      Zygotab:::bgzf_slice(path, r$begin, r$end, out)
      got <- text_lines(out)
      got <- got[!startsWith(got, "#")]
      want <- data[chr == g$chrom & pos >= g$begin & pos <= g$end]
      expect_true(length(want) > 0 && all(want %in% got), label = paste(index, i))
      # The index narrows the part read to a few of its 16 kb windows.
      expect_lt(length(got), length(data) / 10)
    }
    expect_false(Zygotab:::index_region(index, "7", 1, 1e6)$found)
  }
})

test_that("files that are not BGZF, and indexes that are not, are refused", {
  dir <- scratch_dir()
  plain <- write_vcf(file.path(dir, "g.vcf.gz"), "s1", list(c("1", 5, "a", "A", "G", "0/1")),
                     gzip = TRUE)
  expect_error(Zygotab:::bgzf_cuts(plain, 10), "does not start with a bgzip block")
  expect_error(Zygotab:::index_region(plain, "1", 1, 10), "neither a .tbi nor a .csi")
  expect_error(Zygotab:::bgzf_cuts(file.path(dir, "none.vcf.gz"), 0), "cannot open")
})
