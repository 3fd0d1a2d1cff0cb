\name{plot.hw_test}
\alias{plot.hw_test}
\alias{print.hw_test}
\alias{print.hw_loci}
\title{Print and Plot a Hardy-Weinberg Test}
\description{
  \code{print} shows a test result like R's other tests, followed by the
  observed value and P value of all four statistics (and, for the Monte
  Carlo test, their standard errors). \code{plot} draws the null
  distribution of one statistic, marks the observed value and shades the
  part counted in the P value.
}
\usage{
\method{print}{hw_test}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{hw_test}(x, statistic = names(x$statistic), bins = 40L,
     main = NULL, ...)
\method{print}{hw_loci}(x, digits = max(3L, getOption("digits") - 3L),
      statistic = NULL, ...)
}
\arguments{
  \item{x}{a result of \code{\link{hw_test}}: for one locus
    (\code{hw_test}) or for many (\code{hw_loci}).}
  \item{digits}{significant digits of the P values.}
  \item{statistic}{the statistic to plot: \code{"LLR"}, \code{"Prob"},
    \code{"U"} or \code{"X2"}; by default the one chosen in the test. For
    \code{print} of many loci in populations, the statistic whose P values
    are shown, by default as \code{\link{summary.hw_loci}} says.}
  \item{main}{the title; by default it names the data and the statistic
    on the plotted scale.}
  \item{bins}{the number of bins across the plotted range (a few more may be
    added so that a bin edge falls on the observed value).}
  \item{...}{further arguments: ignored by \code{print}, passed on to
    \code{\link[graphics]{plot.default}} by \code{plot}.}
}
\details{
  The histogram comes from the library: the test is run again with a
  histogram of the statistic, once or a few times to find the range that
  holds the middle 99.9\% of the distribution and the observed value. For
  the exact test each bar is the probability of the tables in its bin; for
  the Monte Carlo test it is the share of the drawn tables in its bin, and
  the same tables are drawn again from the random state the test started
  from (R's random state is left as it was). LLR and Prob are drawn on the
  scale \eqn{-2 \log}{-2 log}: \eqn{-2} LLR and \eqn{-2 \log}{-2 ln} Prob,
  so that the tables counted in their P values lie on the right, as for X2.
  For U they lie on the side of the observed sign. The legend, above the
  plotting region, gives the observed value on the plotted scale and the
  P value.

  A Monte Carlo P value of 0, where none of the \eqn{N} drawn tables was
  as extreme as the sample, prints as \code{< b}, \eqn{b = 1 -
  0.05^{1/N}}{b = 1 - 0.05^(1/N)} being its one-sided 95\% upper
  confidence bound (Clopper-Pearson), without a standard error; every
  Monte Carlo P value prints with its bound. \code{digits} gives the
  significant digits of the P values.

  \code{print} of many loci shows a line per locus with its four P
  values, Monte Carlo ones followed by their standard errors in
  parentheses, and both Fis estimates; with populations it shows a table
  of loci by populations of the P values of one statistic, \code{-}
  marking the samples without information. A last line counts the exact
  and Monte Carlo tests and the missing genotypes dropped, and the notes
  follow.
}
\value{
  \code{print} returns \code{x} invisibly. \code{plot} returns, invisibly, a
  data frame with one row per bin: \code{lower} and \code{upper} (its edges
  on the plotted scale), \code{height} (probability or share of tables) and
  \code{extreme} (whether the bin is counted in the P value), with the
  attribute \code{"legend"}: the text of the legend and the edges of its
  box (\code{left}, \code{right}, \code{bottom}, \code{top}) in user
  coordinates.
}
\seealso{\code{\link{hw_test}}}
\examples{
g <- c(rep("A/A", 6), rep("A/B", 9), rep("B/B", 1), rep("A/C", 3),
       rep("B/C", 2), "C/C")
r <- hw_test(g)
print(r, digits = 4)
bins <- plot(r)
head(bins)
plot(r, statistic = "U", bins = 20)
}
