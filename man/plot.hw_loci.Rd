\name{plot.hw_loci}
\alias{plot.hw_loci}
\title{Plot the Results of Many Loci}
\description{
  Draws a Q-Q plot of the P values of many loci or variants against their
  expectation and, where the genotype counts of biallelic samples are
  known, a ternary (de Finetti) plot of the genotype frequencies with the
  Hardy-Weinberg parabola and the acceptance region of a test; for results
  of many populations, a heatmap of the P values of loci by populations and
  a Q-Q plot per population.
}
\usage{
\method{plot}{hw_loci}(x, which = c("qq", "ternary"), statistic = NULL,
     level = 0.05, ...)
}
\arguments{
  \item{x}{a data frame of results with one row per locus, from
    \code{\link{hw_snps}} or from \code{\link{hw_test}} on a data frame of
    loci.}
  \item{which}{the plots to draw, side by side when there are several:
    \code{"qq"}, \code{"ternary"}, \code{"heatmap"} (P values of loci by
    populations) and \code{"qq_populations"} (one Q-Q plot per
    population). The ternary plot needs the genotype counts \code{AA},
    \code{AB} and \code{BB} of biallelic samples, which \code{hw_snps}
    gives for every variant and \code{hw_test} for every locus of two
    alleles; the heatmap and the Q-Q plots per population need a result of
    many populations. A plot that \code{x} cannot give is left out: with
    a message that says why when \code{which} names it, with an error when
    it is the only one named, silently when \code{which} is left to its
    default.}
  \item{statistic}{whose P values the Q-Q plot shows: the name of a column
    \code{p_<statistic>} of \code{x}, such as \code{"Prob"}, \code{"LLR"},
    \code{"U"}, \code{"X2"}, \code{"midp"} or \code{"het_excess"}. By
    default the statistic that \code{print} of \code{x} shows (the one
    asked of \code{\link{hw_test}} or filtered on, else U when the U test
    was one-sided, else Prob), as \code{\link{hw_combine}} combines it.}
  \item{level}{the level of the test whose acceptance region the ternary
    plot draws and by which it colours the markers.}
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
  expected, those below fewer. The shaded band around it is the acceptance
  region at \code{level} of the chi-square test (1 df, without continuity
  correction) for samples of the median size n: the points where
  \eqn{n F^2}{n F^2}, with \eqn{F = 1 - f_{AB}/2pq}{F = 1 - fAB/(2pq)}, stays
  below the chi-square quantile. The markers are coloured by each sample's
  own P value of \code{statistic}: red below \code{level}, green at or
  above it, grey without one. From 100,000 samples on, the points are
  binned in cells of a grid of 300 columns and the cells shaded by their
  count on a log scale, grey for the samples accepted and red, drawn over
  them, for those rejected; a million variants draw in a fraction of a
  second.

  With many P values the Q-Q plot draws one point per cell of a grid of
  1000 x 1000 cells (the others fall on the same pixels), and from 4000
  P values on its band is computed at 4000 ranks spread on the log scale
  and interpolated between them.

  The heatmap shades each sample by \eqn{-\log_{10} P}{-log10 P}, loci from
  the top in the order tested, populations from the left; a sample that
  \code{x} does not hold, or that carries no information (method
  \code{"none"}), is blank, and a table of at most 400 cells shows the P
  values in its cells.
}
\value{
  Invisibly, a list with an element per plot drawn: \code{qq}, a data frame
  of \code{expected} and \code{observed} \eqn{-\log_{10} P}{-log10 P} and
  the \code{lower} and \code{upper} edge of the band, one row per P value
  from the largest down; \code{ternary}, a data frame of the genotype
  frequencies \code{AA}, \code{AB}, \code{BB}, the point \code{x},
  \code{y} of each sample with genotypes and whether its P value lies below
  \code{level} (\code{rejected}), with the attribute \code{"region"}: the
  sample size \code{n} and \code{level} of the acceptance region and its
  edges, \code{lower} and \code{upper} at each \code{x}; \code{heatmap},
  the matrix of P values of loci by populations; \code{qq_populations}, a
  list of the Q-Q data frames of the populations, named by them.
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
plot(r, which = "ternary", level = 0.01)

# Loci in populations: a heatmap of P and a Q-Q plot per population.
d <- data.frame(site = rep(c("north", "south"), each = 40),
                L1 = paste(sample(c("a", "b"), 80, TRUE), sample(c("a", "b"), 80, TRUE), sep = "/"),
                L2 = paste(sample(c("a", "c"), 80, TRUE), sample(c("a", "b", "c"), 80, TRUE),
                           sep = "/"))
rp <- hw_test(d, pop = "site")
plot(rp, which = c("heatmap", "qq_populations"))
}
\keyword{hplot}
