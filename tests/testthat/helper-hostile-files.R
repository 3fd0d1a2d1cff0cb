# BGZF files written here, block by block, so that their blocks can be
# damaged at will: each block is a gzip member made by R's gzfile (a
# 10-byte header without options, the deflated data, CRC32 and ISIZE)
# given the extra field that names its size.

# The bytes of one BGZF block holding `bytes` (raw, at most 65536),
# deflated at compression `level` (0: stored as they are).
bgzf_block <- function(bytes, level = 6) {
  f <- tempfile()
  on.exit(unlink(f))
  con <- gzfile(f, "wb", compression = level)
  writeBin(bytes, con)
  close(con)
  member <- readBin(f, "raw", file.size(f))
  stopifnot(member[4] == as.raw(0))  # no name, comment or extra field
  body <- member[-(1:10)]  # deflated data, then CRC32 and ISIZE
  size <- 18 + length(body) - 1
  c(as.raw(c(0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 0x42, 0x43, 2, 0,
             size %% 256, size %/% 256)), body)
}

# The empty block that ends a BGZF file.
bgzf_eof <- function() {
  as.raw(c(0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 0x42, 0x43, 2, 0, 0x1b, 0,
           3, 0, 0, 0, 0, 0, 0, 0, 0, 0))
}

# The blocks of text `lines` (a character vector, one line each), whole
# lines of about `size` bytes a block: a list of raw vectors.
bgzf_blocks <- function(lines, size = 4096) {
  group <- cumsum(nchar(lines, "bytes") + 1) %/% size
  lapply(split(lines, group), function(l)
    bgzf_block(charToRaw(paste0(paste(l, collapse = "\n"), "\n"))))
}

# The lines of a VCF as write_vcf writes them, without writing a file.
vcf_lines <- function(samples, lines) {
  f <- tempfile(fileext = ".vcf")
  on.exit(unlink(f))
  readLines(write_vcf(f, samples, lines))
}

# A VCF of nv biallelic variants of ns samples, calls drawn with `seed`.
random_vcf_lines <- function(ns, nv, seed = 1) {
  set.seed(seed)
  calls <- c("0/0", "0/1", "1/1", "./.")
  vcf_lines(paste0("s", seq_len(ns)), lapply(seq_len(nv), function(i)
    c("1", as.character(i), paste0("v", i), "A", "G", "GT",
      sample(calls, ns, replace = TRUE, prob = c(5, 4, 2, 1)))))
}

# Reads a little-endian unsigned 16- or 32-bit number at bytes[at + 0:(n-1)].
le_number <- function(bytes, at, n) sum(as.integer(bytes[at + 0:(n - 1)]) * 256^(0:(n - 1)))
