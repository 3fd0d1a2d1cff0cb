\name{summary.hw_loci}
\alias{summary.hw_loci}
\alias{summary.hw_test}
\alias{print.summary.hw_loci}
\alias{print.hw_snps}
\alias{[.hw_loci}
\alias{subset.hw_loci}
\alias{head.hw_loci}
\alias{tail.hw_loci}
\alias{rbind.hw_loci}
\alias{as.data.frame.hw_loci}
\alias{summary.hw_table}
\alias{print.hw_combine}
\alias{print.hw_global}
\alias{[.hw_table}
\alias{subset.hw_table}
\alias{head.hw_table}
\alias{tail.hw_table}
\alias{rbind.hw_table}
\alias{as.data.frame.hw_table}
\title{Summaries, Prints and Parts of Results}
\description{
  \code{summary} of a result counts its tests, its P values below
  \eqn{10^{-3}}, \eqn{10^{-6}} and \eqn{10^{-10}}, its samples without a P
  value and with a single possible table, and the methods used.
  \code{print} of a \code{\link{hw_snps}} result shows its first variants
  and that summary; \code{print} of the tables of \code{\link{hw_combine}}
  and \code{\link{hw_global}} shows every group and the summary of all.
  Subsets, heads and row binds of results of many loci or variants, and
  of those tables, stay results and print as such while they keep the
  columns that their print needs; other parts are plain data frames.
}
\usage{
\method{summary}{hw_loci}(object, statistic = NULL, ...)
\method{summary}{hw_test}(object, ...)
\method{summary}{hw_table}(object, ...)
\method{print}{hw_snps}(x, n = 10L, digits = max(3L, getOption("digits") - 3L),
      statistic = NULL, ...)
\method{print}{hw_combine}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{print}{hw_global}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{object, x}{a result of \code{\link{hw_test}},
    \code{\link{hw_snps}}, \code{\link{hw_combine}} or
    \code{\link{hw_global}}.}
  \item{statistic}{the statistic whose P values are counted or shown: one
    of \code{"LLR"}, \code{"Prob"}, \code{"U"}, \code{"X2"} (and for
    \code{hw_snps} results \code{"midp"}, \code{"het_excess"},
    \code{"het_deficit"}). By default the one asked of \code{hw_test}, or
    the one whose P values (\code{p_<statistic>}, \code{se_},
    \code{upper_}) a subset was filtered or ordered on, such as
    \code{r[r$p_Prob < 0.001, ]}; else U when the U test was one-sided
    (\code{alternative} set), else Prob. \code{\link{hw_combine}} and
    \code{\link{plot.hw_loci}} follow the same rule.}
  \item{n}{the number of variants shown.}
  \item{digits}{significant digits of the P values.}
  \item{\dots}{further arguments, passed on to \code{print} of a data
    frame where a part prints as one.}
}
\details{
  A filter whose condition is \code{NA} somewhere (a sample without
  genotypes has \code{NA} P values) adds rows of \code{NA}; print and
  summary leave them out and say how many there were. In the table of
  loci by populations, \code{"-"} marks a sample without information (no
  genotypes, or a single possible table) and a blank a sample that the
  part does not hold. A Monte Carlo P value of 0 prints as \code{< b},
  its 95\% upper confidence bound. \code{rbind} of results of one class
  and one \code{alternative} gives a result (tables of \code{hw_combine}
  and \code{hw_global} must also share their statistic and number of
  trials); of others, a plain data frame with a warning. \code{as.data.frame} gives the plain data frame.

  In a summary, a sample is tested when it has a P value and more than one
  possible table; the counts of small P values are among those, with a
  Monte Carlo P value of 0 counted below a threshold only where its 95\%
  upper bound lies below it (that is all that is known of it), and
  counted apart. The summary of a table of \code{hw_combine} or
  \code{hw_global} counts groups: tested where they have a P value, per
  scope; a combined P value that took Monte Carlo P values of 0 as their
  bounds is itself an upper bound, and is counted by it.
}
\value{
  \code{summary} gives an object of class \code{"summary.hw_loci"}, a list
  with \code{rows}, \code{tested}, \code{below} (the counts below each
  threshold, named), \code{untested}, \code{one_table}, \code{bound_only}
  (Monte Carlo P values of 0), \code{methods} (a table of the methods of
  the tested samples) and \code{statistic}. The prints return \code{x}
  invisibly.
}
\seealso{\code{\link{hw_test}}, \code{\link{hw_snps}}, \code{\link{hw_filter}}.}
\examples{
d <- data.frame(pop = rep(c("p1", "p2"), each = 12),
                L1 = rep(c("a/a", "a/b", "b/b", "a/c"), 6),
                L2 = c(rep("x/x", 12), rep(c("x/y", "y/y"), 6)),
                stringsAsFactors = FALSE)
r <- hw_test(d, pop = "pop")
summary(r)
r[r$p_U < 0.5, ]          # prints the P values of U
head(r, 2)

set.seed(1)
dosage <- sapply(runif(500, 0.05, 0.5), function(q) rbinom(100, 2, q))
s <- hw_snps(dosage)
s                         # the first ten variants and the summary
summary(s, statistic = "midp")

g <- hw_global(d, pop = "pop", trials = 1000)
g                         # every group and the summary
g[g$scope == "locus", ]   # still a table of the global test
summary(hw_combine(r))
}
