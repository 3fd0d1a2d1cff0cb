\name{hw_count}
\alias{hw_count}
\title{Number of Genotype Tables with Given Allele Counts}
\description{
  Counts the genotype tables that share a sample's allele counts: the number
  of tables that the exact test of \code{\link{hw_test}} visits.
}
\usage{
hw_count(x, max = Inf, time_limit = Inf, sep = c("/", "|"),
         missing = c(".", "-9", "?", "NA", ""))
}
\arguments{
  \item{x}{a numeric vector of allele counts (whole numbers of 0 or more
    with an even sum), or the genotypes of one locus in any single-locus
    form that \code{\link{hw_test}} accepts.}
  \item{max}{a ceiling: the count stops once it passes about this many
    tables. \code{Inf} sets none.}
  \item{time_limit}{seconds allowed to the count.}
  \item{sep, missing}{the separators between the two alleles of a
    genotype and the codes of missing data, as in \code{\link{hw_test}}.}
}
\details{
  Alleles with a count of 0 are dropped; one allele or none gives one
  table. With three or more alleles the count holds at most 65535 copies of
  one allele. A count stopped by the ceiling may still lie somewhat above
  \code{max}, and a count that ends above \code{max} without being stopped
  is complete.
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
