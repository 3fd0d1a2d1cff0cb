\name{hw_snps}
\alias{hw_snps}
\title{Test Many Biallelic Variants for Hardy-Weinberg Proportions}
\description{
  Runs the exact test of Hardy-Weinberg proportions on every variant of a
  panel of biallelic variants (SNPs) in one call, from genotype counts, a
  matrix of allele dosages, a matrix of VCF genotype calls or a
  \code{vcfR} object. Besides the P values of the four statistics of
  \code{\link{hw_test}}, each variant gets the mid-P value of the
  probability test and the one-sided P values of an excess and of a
  deficit of heterozygotes.
}
\usage{
hw_snps(x, cores = 1L, trials = 1e5, max_tables = 1e8, time_limit = Inf)
}
\arguments{
  \item{x}{the genotypes of the variants, in one of these forms:
    \itemize{
      \item a matrix or data frame of genotype counts with columns named
        \code{AA}, \code{AB} and \code{BB}, one row per variant (other
        columns are ignored);
      \item a numeric matrix of allele dosages, the number of copies of
        allele B (0, 1 or 2, \code{NA} for a missing genotype), with
        individuals in rows and variants in columns, as plink's
        \code{--recode A} writes them;
      \item a character matrix of VCF genotype calls (\code{"0/0"},
        \code{"0|1"}, \code{"1/1"}, ...), variants in rows and samples in
        columns, as \code{vcfR::extract.gt()} returns it. \code{"./."},
        \code{".|."}, \code{"."}, \code{"NA"}, \code{""} and \code{NA} are
        missing, and so is a call with one allele missing (\code{"./1"});
        allele 0 is A, allele 1 is B;
      \item a \code{vcfR} object (package \pkg{vcfR}).
    }}
  \item{cores}{the number of threads that share the variants. The results
    do not depend on it.}
  \item{trials, max_tables, time_limit}{for VCF sites with more than two
    alleles, the settings of the test of many alleles, as in
    \code{\link{hw_test}}.}
}
\details{
  Each biallelic variant is tested with its allele counts fixed: the
  probability of a genotype table with \eqn{n_{AB}} heterozygotes is
  \eqn{n! \, m_A! \, m_B! \, 2^{n_{AB}} / ((2n)! \, n_{AA}! \, n_{AB}! \,
  n_{BB}!)}{n! mA! mB! 2^nAB / ((2n)! nAA! nAB! nBB!)}. The P values
  \code{p_LLR}, \code{p_Prob}, \code{p_U} and \code{p_X2} are those of the
  exact test of \code{\link{hw_test}}, with the same rule of ties.
  \code{p_midp} is \code{p_Prob} less half the probability of the tables as
  probable as the observed one. \code{p_het_excess} is the probability of
  at least the observed number of heterozygotes, \code{p_het_deficit} that
  of at most that number; a small \code{p_het_excess} flags more
  heterozygotes than the proportions allow, as calling artefacts and
  paralogous sequences give them.

  The tables whose probability is below the smallest double add nothing to
  any P value and are skipped, so that the work per variant grows with the
  square root of the sample size; all variants go to the library in one
  call.

  A variant with one allele gets P values of 1 (and a mid-P value of 0.5,
  as any sample with a single table) and a note, one without genotypes
  \code{NA} and a note. A VCF site at which an allele numbered 2
  or more occurs is tested as a locus of all its alleles, by the exact or
  the Monte Carlo test as \code{\link{hw_test}} would choose; its genotype
  counts and the three P values of two alleles are then \code{NA}, and the
  note says which test was run.
}
\value{
  A data frame of class \code{c("hw_snps", "hw_loci", "data.frame")}, one
  row per variant, with columns
  \item{variant}{the row names of a count matrix, the column names of a
    dosage matrix, the row names of a matrix of calls, or
    \code{CHROM:POS} for a \code{vcfR} object (the position when there are
    no names);}
  \item{n}{the number of individuals with a genotype;}
  \item{AA, AB, BB}{the genotype counts;}
  \item{missing}{the number of genotypes dropped as missing;}
  \item{het_obs, het_exp}{the observed share of heterozygotes and the share
    expected under Hardy-Weinberg proportions (\eqn{2pq});}
  \item{p_LLR, p_Prob, p_U, p_X2, p_midp, p_het_excess, p_het_deficit}{the
    P values described above;}
  \item{note}{empty, or what was special about the variant.}
  \code{plot()} draws a Q-Q plot of the P values and a ternary plot of the
  genotype frequencies (see \code{\link{plot.hw_loci}}).
}
\seealso{
  \code{\link{hw_test}} for one locus with any number of alleles,
  \code{\link{plot.hw_loci}}.
}
\examples{
## genotype counts, one row per variant
counts <- rbind(rs1 = c(AA = 257, AB = 487, BB = 256),
                rs2 = c(AA = 30, AB = 5, BB = 15),
                rs3 = c(AA = 80, AB = 0, BB = 0))
hw_snps(counts)

## a dosage matrix: 200 individuals, 50 variants
set.seed(1)
dosage <- sapply(runif(50, 0.05, 0.5), function(q)
  rbinom(200, 2, q))
dosage[sample(length(dosage), 100)] <- NA
r <- hw_snps(dosage)
head(r[, c("variant", "n", "AA", "AB", "BB", "p_Prob", "p_het_excess")])

## VCF genotype calls, variants in rows
calls <- rbind(site1 = c("0/0", "0|1", "1/1", "0/1", "./.", "0/0"),
               site2 = c("0/0", "0/0", "0/2", "1/2", "0/1", "0/0"))
hw_snps(calls)[, c("variant", "n", "missing", "p_Prob", "note")]

## a VCF file read by vcfR
if (requireNamespace("vcfR", quietly = TRUE) &&
    requireNamespace("pinfsc50", quietly = TRUE)) {
  file <- system.file("extdata", "pinf_sc50.vcf.gz", package = "pinfsc50")
  vcf <- vcfR::read.vcfR(file, verbose = FALSE, nrows = 2000)
  r <- hw_snps(vcf)
  plot(r)
}
}
\keyword{htest}
