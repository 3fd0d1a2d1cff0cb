\name{hw_global}
\alias{hw_global}
\title{Global Score Tests of Heterozygote Deficiency or Excess}
\description{
  The multi-sample score (U) test of Rousset and Raymond (1995) over many
  loci and populations: for each population over its loci, for each locus
  over the populations, and over all samples, it tests Hardy-Weinberg
  proportions against heterozygote deficiency or against heterozygote
  excess. The null distribution is drawn by Monte Carlo.
}
\usage{
hw_global(x, pop = NULL, alternative = c("deficit", "excess"),
          trials = 1e4, sep = c("/", "|"),
          missing = c(".", "-9", "?", "NA", ""),
          layout = c("genotypes", "pairs"), time_limit = Inf,
          cores = 1L)
}
\arguments{
  \item{x}{the genotypes of many loci, one row per individual, in the
    forms that \code{\link{hw_test}} takes for many loci: a data frame with
    one column of text genotypes per locus (as \code{\link{read_genepop}}
    gives it), a data frame of two allele columns per locus (with
    \code{layout = "pairs"}), an adegenet \code{genind} or a pegas
    \code{loci} object.}
  \item{pop}{the population of each individual: a vector with one label
    per individual, or the name of a column of \code{x} that holds them.
    \code{NULL} takes the populations that a genind or loci object, or
    the result of \code{\link{read_genepop}}, carries; without any (or with \code{FALSE}) all individuals form one
    population, named \code{"all"}.}
  \item{alternative}{\code{"deficit"} to test for heterozygote deficiency
    (large scores), \code{"excess"} for heterozygote excess (small
    scores).}
  \item{trials}{the number of Monte Carlo replicates.}
  \item{sep, missing, layout}{the texts that may join the two alleles of a
    genotype, the codes of missing data and the layout of the columns, as
    in \code{\link{hw_test}}.}
  \item{time_limit}{seconds allowed to the whole run; a run that does not
    finish in time fails. \code{Inf} sets no limit; \code{0} allows no
    time at all, as in \code{\link{hw_test}}: the run fails before its
    first sample.}
  \item{cores}{\code{1} draws every sample in this process;
    \code{"future"} draws the samples in shares as futures under the plan
    set with \code{future::plan()}, one share per worker of the plan, as
    \code{\link{hw_test}} does with loci. Each sample draws from its own
    seed, taken from R's random stream, so with the same seed the results
    do not depend on \code{cores} or on the plan.}
}
\details{
  Each population x locus sample has the score \eqn{U = 2n \sum_i a_{ii}/m_i
  - n} of \code{\link{hw_test}} (\eqn{a_{ii}} homozygotes and \eqn{m_i}
  copies of allele \eqn{i}, \eqn{n} individuals), positive when there are
  more homozygotes than expected. The score of a group of samples is the
  sum of their scores. Under Hardy-Weinberg proportions, given the allele
  counts of every sample, it is distributed as a sum of independent draws,
  one from the null distribution of each sample's U. A replicate draws one
  random genotype table per sample, by pairing the sample's allele copies
  at random as the Monte Carlo test of \code{\link{hw_test}} does, and adds
  up their scores; every group's replicate uses the same tables. The P
  value for deficiency is the share of replicates whose sum is at least the
  observed one, for excess at most it (ties within rounding count), with
  standard error \eqn{\sqrt{p(1-p)/N}}{sqrt(p(1-p)/N)} for \eqn{N}
  replicates.

  Samples with a single possible table (one allele, or two of which one
  occurs once), known by their allele counts, carry no information and
  are left out, as they are by \code{\link{hw_combine}}. Loci are taken to be
  independent.
}
\value{
  A data frame of class \code{c("hw_global", "hw_table", "data.frame")}
  with one row per population, per locus and one for all
  samples, and the columns \code{scope} (\code{"population"},
  \code{"locus"} or \code{"all"}), \code{name}, \code{samples} (the samples
  summed), \code{U} (the observed sum of their scores), \code{p_value},
  \code{std_error} and \code{p_upper}, the one-sided 95\% upper
  confidence bound of the P value (Clopper-Pearson, from the replicates as
  extreme among those drawn), which holds also where no replicate was as
  extreme: there \code{p_value} is 0 and \code{std_error} is \code{NA},
  as a standard error says nothing at 0. A group without informative
  samples has \code{NA} there. The attributes \code{"alternative"} and
  \code{"trials"} record the settings. \code{print} shows every group, a
  \code{p_value} of 0 as \code{< p_upper}, and the
  \code{\link[=summary.hw_table]{summary}} of all; subsets, heads and row
  binds stay such tables while they keep their columns.
}
\references{
  Rousset, F. and Raymond, M. (1995) Testing heterozygote excess and
  deficiency. \emph{Genetics} \bold{140}, 1413--1419.
}
\seealso{
  \code{\link{hw_test}} with \code{alternative} for the one-sided test of
  one sample, \code{\link{hw_combine}} for Fisher's combination.
}
\examples{
# A genepop file with three populations, written here and read back
file <- tempfile(fileext = ".txt")
writeLines(c("Example", "L1, L2",
             "Pop", paste("a", 1:6, ", ", c("0101 0202", "0102 0202", "0202 0203",
                                             "0101 0303", "0102 0203", "0202 0202")),
             "Pop", paste("b", 1:5, ", ", c("0101 0203", "0102 0303", "0101 0202",
                                             "0202 0203", "0101 0303")),
             "Pop", paste("c", 1:5, ", ", c("0102 0202", "0101 0203", "0202 0303",
                                             "0102 0202", "0101 0202"))), file)
d <- read_genepop(file)
hw_global(d, pop = "population")

set.seed(1)
x <- data.frame(L1 = sample(c("1/1", "1/2", "2/2", "1/3"), 40, TRUE),
                L2 = sample(c("5/5", "5/6", "6/6", "6/7"), 40, TRUE),
                site = rep(c("north", "south"), each = 20))
hw_global(x, pop = "site")
hw_global(x, pop = "site", alternative = "excess", trials = 2000)
}
\keyword{htest}
