\name{plot.hw_loci}
\alias{plot.hw_loci}
\title{Plot the Results of Many Loci}
\description{
  Draws a Q-Q plot of the P values of many loci or variants against their
  expectation and, where the genotype counts of biallelic variants are
  known, a ternary (de Finetti) plot of the genotype frequencies with the
  Hardy-Weinberg parabola.
}
\usage{
\method{plot}{hw_loci}(x, which = c("qq", "ternary"), statistic = NULL, ...)
}
\arguments{
  \item{x}{a data frame of results with one row per locus, from
    \code{\link{hw_snps}} or from \code{\link{hw_test}} on a data frame of
    loci.}
  \item{which}{the plots to draw: \code{"qq"}, \code{"ternary"} or both,
    side by side. The ternary plot needs the columns \code{AA}, \code{AB}
    and \code{BB}; without them it is left out (or, asked for alone, an
    error).}
  \item{statistic}{whose P values the Q-Q plot shows: the name of a column
    \code{p_<statistic>} of \code{x}, such as \code{"Prob"}, \code{"LLR"},
    \code{"U"}, \code{"X2"}, \code{"midp"} or \code{"het_excess"}. By
    default the statistic that \code{print} of \code{x} shows (the one
    asked of \code{\link{hw_test}} or filtered on, else U when the U test
    was one-sided, else Prob), as \code{\link{hw_combine}} combines it.}
  \item{\dots}{further graphical parameters for \code{\link{plot}}.}
}
\details{
  The Q-Q plot shows the sorted \eqn{-\log_{10} P}{-log10 P} against the
  values expected for P values uniform on (0, 1), with the band in which
  each of them falls with probability 95\% under that expectation (from the
  beta distribution of uniform order statistics); a P value of 0 is drawn at
  the smallest positive double, missing ones are left out, as are those of
  the samples of \code{\link{hw_test}} of method \code{"none"} (a single
  possible table: P values of 1 that carry no information). Exact P values of
  small samples are discrete and lie on or below the diagonal.

  In the ternary plot the corners are the genotypes AA and BB (bottom) and
  AB (top); a variant with genotype frequencies \eqn{f_{AA}, f_{AB},
  f_{BB}}{fAA, fAB, fBB} lies at \eqn{x = f_{BB} + f_{AB}/2}{x = fBB + fAB/2},
  \eqn{y = f_{AB}\sqrt{3}/2}{y = fAB sqrt(3)/2}. Hardy-Weinberg proportions
  \eqn{(p^2, 2pq, q^2)} lie on the parabola \eqn{y = 2x(1-x)\sqrt{3}/2}{y =
  2x(1-x) sqrt(3)/2}; variants above it have more heterozygotes than
  expected, those below fewer.
}
\value{
  Invisibly, a list with an element per plot drawn: \code{qq}, a data frame
  of \code{expected} and \code{observed} \eqn{-\log_{10} P}{-log10 P} and
  the \code{lower} and \code{upper} edge of the band, one row per P value
  from the largest down; \code{ternary}, a data frame of the genotype
  frequencies \code{AA}, \code{AB}, \code{BB} and the point \code{x},
  \code{y} of each variant with genotypes.
}
\seealso{\code{\link{hw_snps}}, \code{\link{hw_test}}}
\examples{
set.seed(2)
q <- runif(300, 0.05, 0.5)
counts <- t(sapply(q, function(q) tabulate(rbinom(500, 2, q) + 1, 3)))
colnames(counts) <- c("AA", "AB", "BB")
r <- hw_snps(counts)
plot(r)
plot(r, which = "qq", statistic = "het_excess")
}
\keyword{hplot}
