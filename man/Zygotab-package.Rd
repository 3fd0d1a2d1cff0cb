\name{Zygotab-package}
\alias{Zygotab-package}
\alias{Zygotab}
\docType{package}
\title{Exact and Monte Carlo Tests of Hardy-Weinberg Proportions}
\description{
  Tests whether the genotypes observed at a genetic locus with any number of
  alleles fit Hardy-Weinberg proportions. The compiled library offers an
  exact test that visits every genotype table with the sample's allele
  counts, a Monte Carlo test that draws random tables by pairing the allele
  copies at random, and a count of the tables. P values are given for four
  statistics: the log-likelihood ratio (LLR), the probability of the table
  (Prob), the score for heterozygote deficiency (U) and Pearson's chi-square
  (X2).
}
\details{
  \code{\link{hw_test}} is the main function: it reads genotypes as text, as
  pairs of alleles or as a matrix of genotype counts, chooses the exact or
  the Monte Carlo test, and returns an \code{"htest"} object with all four P
  values; for a data frame of loci it tests each locus, optionally on several
  cores. \code{\link{hw_count}} gives the number of tables, and
  \code{\link{plot.hw_test}} draws the null distribution of a statistic.
}
\seealso{\code{\link{hw_test}}, \code{\link{hw_count}},
  \code{\link{plot.hw_test}}}
\examples{
g <- c("A/A", "A/B", "A/B", "B/B", "A/C", "B/C", "A/A", "A/B", "C/C", "A/B")
hw_test(g)
hw_count(g)
}
\keyword{package}
