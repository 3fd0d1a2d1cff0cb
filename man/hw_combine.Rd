\name{hw_combine}
\alias{hw_combine}
\title{Combine the P Values of Many Loci and Populations by Fisher's Method}
\description{
  Combines the P values of the samples in a result of \code{\link{hw_test}}
  for many loci (and populations) into one test per locus, per population
  and over all samples, by Fisher's method: \eqn{\chi^2 = -2 \sum \log p}
  over the samples that carry information, on twice as many degrees of
  freedom as there are samples.
}
\usage{
hw_combine(result, by = c("locus", "population", "all"), statistic = NULL)
}
\arguments{
  \item{result}{the data frame that \code{\link{hw_test}} returns for a
    data frame of loci: one row per locus, or with \code{pop} one row per
    population and locus (column \code{population}).}
  \item{by}{one or more of \code{"locus"} (over the populations of each
    locus), \code{"population"} (over the loci of each population) and
    \code{"all"} (over every sample). By default every scope that
    \code{result} has: \code{"population"} needs a \code{population}
    column.}
  \item{statistic}{the statistic whose P values are combined:
    \code{"LLR"}, \code{"Prob"}, \code{"U"} or \code{"X2"}. The U P values
    are one-sided when the test was run with \code{alternative =
    "deficit"} or \code{"excess"}. By default the statistic that
    \code{print} of \code{result} shows: the one asked of
    \code{\link{hw_test}} or filtered on, else U when the test was
    one-sided, else Prob.}
}
\details{
  A sample carries no information when only one genotype table has its
  allele counts (a single allele, or two alleles of which one occurs
  once), or when it has no genotypes: \code{\link{hw_test}} marks such
  rows with method \code{"none"} (the first with P values of 1), and they
  are left out, as are the degrees of freedom they would bring. So is a P
  value that is \code{NA} (a Monte Carlo test of a sample whose
  probability underflows).

  A Monte Carlo P value of 0 says only that none of \eqn{N} tables drawn
  was as extreme, and would make \eqn{\chi^2} infinite. It enters the
  sum as its one-sided 95\% upper confidence bound \eqn{1 -
  0.05^{1/N}}{1 - 0.05^(1/N)} (Clopper-Pearson) instead (an exact P value
  of 0, which only underflow can give, as the smallest positive double);
  the \eqn{\chi^2} of its group is then a lower bound and its P value an
  upper bound, which the columns \code{chi2_bound} and \code{note} say.

  P values must lie from 0 to 1 (\code{NA} where none is known; sums
  that end above 1 by their rounding, by at most \eqn{10^{-7}}, count as
  1): others are refused. A result of no rows gives the row of scope
  \code{"all"} with no sample.

  Fisher's method assumes that the combined tests are independent (for
  loci, that they are unlinked) and is conservative for discrete P values.
  \code{\link{hw_global}} gives tests of heterozygote deficiency or excess
  over many samples that are more powerful against those alternatives.
}
\value{
  A data frame of class \code{c("hw_combine", "hw_table", "data.frame")}
  with one row per group and the columns \code{scope}
  (\code{"locus"}, \code{"population"} or \code{"all"}), \code{name} (the
  locus, the population, or \code{"all"}), \code{samples} (the samples
  combined), \code{chi2}, \code{df}, \code{p_value}, \code{chi2_bound}
  (whether \code{chi2} is a lower bound) and \code{note}. A group without
  informative samples has \code{NA} for \code{chi2} and \code{p_value}. The
  attribute \code{"statistic"} names the statistic combined.
  \code{print} shows every group, a \code{p_value} that is an upper bound
  as \code{< p}, and the \code{\link[=summary.hw_table]{summary}} of all;
  subsets, heads and row binds stay such tables while they keep their
  columns.
}
\references{
  Fisher, R. A. (1932) \emph{Statistical Methods for Research Workers},
  4th edition. Oliver and Boyd, Edinburgh.
}
\seealso{
  \code{\link{hw_test}}, \code{\link{hw_global}}.
}
\examples{
# Three loci in two populations, tested population by population
set.seed(1)
x <- data.frame(L1 = sample(c("1/1", "1/2", "2/2", "1/3"), 40, TRUE),
                L2 = sample(c("5/5", "5/6", "6/6", "6/7"), 40, TRUE),
                L3 = sample(c("A/A", "A/B", "B/B"), 40, TRUE))
site <- rep(c("north", "south"), each = 20)
result <- hw_test(x, pop = site)
hw_combine(result)
hw_combine(result, by = "locus", statistic = "LLR")
}
\keyword{htest}
