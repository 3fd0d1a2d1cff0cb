\name{hw_count}
\alias{hw_count}
\title{Number of Genotype Tables with Given Allele Counts}
\description{
  Counts the genotype tables that share a sample's allele counts: the number
  of tables that the exact test of \code{\link{hw_test}} visits.
}
\usage{
hw_count(x, max = Inf, time_limit = Inf, sep = c("/", "|"),
         missing = c(".", "-9", "?", "NA", ""), progress = interactive())
}
\arguments{
  \item{x}{a numeric vector of allele counts (whole numbers of 0 or more
    with an even sum), or the genotypes of one locus in any single-locus
    form that \code{\link{hw_test}} accepts.}
  \item{max}{a ceiling: the count stops once it passes about this many
    tables. \code{Inf} sets none.}
  \item{time_limit}{seconds allowed to the count. \code{Inf} sets no
    limit; \code{0} allows no time at all, as in \code{\link{hw_test}}:
    the count stops at once, with the tables counted until then.}
  \item{sep, missing}{the separators between the two alleles of a
    genotype and the codes of missing data, as in \code{\link{hw_test}}.}
  \item{progress}{whether to say so, with a message, when the count is not
    done after a second (it then starts again and runs to its end, its
    ceiling or its time limit).}
}
\details{
  Alleles with a count of 0 are dropped; one allele or none gives one
  table. With three or more alleles the count holds at most 65535 copies of
  one allele. A count stopped by the ceiling may still lie somewhat above
  \code{max}, and a count that ends above \code{max} without being stopped
  is complete. A count can be stopped with Ctrl-C (Esc in the R GUI),
  which signals an ordinary interrupt.
}
\value{
  The number of tables, a double. When the ceiling or the time limit stopped
  the count, the number counted until then, with the attribute
  \code{complete} set to \code{FALSE}.
}
\seealso{\code{\link{hw_test}}}
\examples{
hw_count(c(4, 4, 2))
hw_count(c(A = 20, B = 12, C = 6, D = 2))
hw_count(c("A/A", "A/B", "B/C", "C/C"))

# A ceiling keeps the count quick for large samples
hw_count(c(200, 150, 100, 80, 60, 40, 30, 20), max = 1e6)
}
