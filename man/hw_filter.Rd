\name{hw_filter}
\alias{hw_filter}
\title{Variants That Pass a Threshold on the Exact Test}
\description{
  Keeps the variants of a \code{\link{hw_snps}} result whose P value of the
  exact test is at or above a threshold, as the \code{--hwe} filter of
  genotype quality control does, and writes the lists of variant IDs that
  plink's \code{--exclude} and \code{--extract} read. A result that
  \code{hw_snps(out = )} wrote to a file is filtered from the file, a block
  of rows at a time, without reading it into memory.
}
\usage{
hw_filter(x, threshold, midp = FALSE, keep_fewhet = FALSE,
          untested = c("keep", "drop"), exclude = NULL, extract = NULL,
          bound = FALSE)
}
\arguments{
  \item{x}{a result of \code{\link{hw_snps}}, or the path of a file (plain
    or gzip) that \code{hw_snps(out = )} wrote; \code{\link{read_hw_snps}}
    reads such a file back as the result.}
  \item{threshold}{the smallest P value that passes, from 0 to 1 (a
    variant with P below it fails).}
  \item{midp}{whether the mid-P value (\code{p_midp}) is compared rather
    than the P value of the probability test (\code{p_Prob}); a site of
    more than two alleles, whose test has no mid-P, is judged by
    \code{p_Prob}.}
  \item{keep_fewhet}{whether variants with fewer heterozygotes than
    expected (\code{het_obs < het_exp}) pass whatever their P value: only
    an excess of heterozygotes, the mark of genotyping error, then fails.
    On X, where the P value also weighs the difference between the
    sexes' allele counts, the females' heterozygotes are compared, and a
    variant whose females have too few fails when its P value divided by
    the P value of the females' genotypes alone (their mid-P values with
    \code{midp}) lies below the threshold: the rule of plink2's
    \code{--hwe keep-fewhet} on X.}
  \item{untested}{what happens to variants without a P value (no
    genotypes, chromosome Y or the mitochondria, sites of many alleles on
    X): \code{"keep"} passes them, as \code{--hwe} does, \code{"drop"}
    leaves them out.}
  \item{bound}{for sites of more than two alleles tested by Monte Carlo:
    whether a variant fails only when the 95\% upper bound of its P value
    (\code{upper_Prob}) lies below the threshold, that is when its P is
    known to lie below, rather than when the estimate \code{p_Prob} does.
    Either way a message counts the variants whose estimate and bound lie
    on either side of the threshold, which more \code{trials} decide.}
  \item{exclude, extract}{\code{NULL}, or the name of a file to which the
    IDs of the variants that fail (\code{exclude}) or pass
    (\code{extract}) are written, one a line. Refused, before anything is
    written: a file that \code{hw_snps()} or \code{read_hw_snps()} read
    in this session, or the file \code{x} that is filtered (a genotype
    file or one of its companions, a file of results; links followed, by
    device and inode), and one file given as both \code{exclude} and
    \code{extract}. From a file, an ID that the file escapes
    (\code{\\\\} for a backslash) is written as the ID it stands for, and
    the lists are written under a temporary name of their own beside
    them, renamed when the whole file has been read.}
}
\details{
  The test is the one \code{\link{hw_snps}} ran: the exact test of the
  genotype counts for biallelic variants, the X-chromosome exact test on
  X, and the test of all alleles for a site of more than two (where
  \code{--hwe} makes one biallelic test per allele instead). The result
  was checked against plink2 \code{--hwe} with and without \code{midp}
  and \code{keep-fewhet} on files made by plink1.9 \code{--dummy}, and
  on X against plink2 on files of known sexes.
}
\value{
  The rows of \code{x} that pass, a result of the same class (\code{x}
  itself when every row passes). For a path, invisibly, the numbers of
  variants that passed and failed (a named vector \code{passed},
  \code{failed}).
}
\seealso{\code{\link{hw_snps}}, \code{\link{summary.hw_loci}}.}
\examples{
counts <- data.frame(AA = c(100, 0, 50, 30), AB = c(0, 0, 100, 40),
                     BB = c(100, 0, 0, 30))
r <- hw_snps(counts)
hw_filter(r, 1e-6)                      # variants 2 (untested) and 4
hw_filter(r, 1e-6, keep_fewhet = TRUE)  # variant 1 too: too few heterozygotes
hw_filter(r, 1e-6, exclude = tempfile(fileext = ".txt"))
## rows that hw_snps(file, out =) writes, filtered in the file
prefix <- tempfile()
writeLines(paste("f", 1:16, 0, 0, 0, -9), paste0(prefix, ".fam"))
writeLines(paste(1, paste0("v", 1:3), 0, 1:3 * 100, "A", "G"), paste0(prefix, ".bim"))
# 16 samples a variant, 4 a byte: all homozygous, all heterozygous, mixed
writeBin(as.raw(c(0x6c, 0x1b, 0x01, rep(c(0x00, 0xff), each = 2), rep(0xaa, 4),
                  0x00, 0xaa, 0xff, 0x08)), paste0(prefix, ".bed"))
path <- tempfile(fileext = ".tsv.gz")
hw_snps(paste0(prefix, ".bed"), out = path)
(hw_filter(path, 1e-3, extract = tempfile(fileext = ".txt")))  # 1 passed, 2 failed
}
