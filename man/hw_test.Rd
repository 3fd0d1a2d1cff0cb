\name{hw_test}
\alias{hw_test}
\title{Test Genotypes for Hardy-Weinberg Proportions}
\description{
  Tests whether the genotypes observed at a genetic locus with any number
  of alleles fit Hardy-Weinberg proportions, by an exact test that visits
  every genotype table with the sample's allele counts or by a Monte Carlo
  test that draws random tables. P values are given for four statistics:
  the log-likelihood ratio (LLR), the probability of the table (Prob), the
  score for heterozygote deficiency (U) and Pearson's chi-square (X2).
}
\usage{
hw_test(x, statistic = c("Prob", "LLR", "U", "X2"),
        method = c("auto", "exact", "montecarlo"),
        trials = 1e5, max_tables = 1e8, time_limit = Inf,
        sep = c("/", "|"), missing = c(".", "-9", "?", "NA", ""),
        cores = 1L, progress = interactive(),
        pop = NULL, layout = c("genotypes", "pairs"),
        alternative = c("auto", "deficit", "excess"))
}
\arguments{
  \item{x}{the genotypes of one locus or of several loci, in one of these
    forms:
    \itemize{
      \item a character vector (or factor) with one genotype per
        individual, its two alleles joined by one of the separators
        \code{sep}, as in \code{"A/B"} or \code{"A|B"}; missing genotypes
        (see \code{missing}) are dropped and counted;
      \item a two-column matrix or data frame of alleles, one row per
        individual; rows with a missing allele are dropped and counted;
      \item a square numeric matrix (or \code{table}) of genotype counts
        whose row and column names are the allele names, with the counts
        on and below the diagonal or on and above it; a matrix with counts
        on both sides must be symmetric and is then read as one count per
        unordered pair of alleles;
      \item a data frame with one column of text genotypes per locus: each
        locus is tested and a data frame of results is returned;
      \item a data frame with two allele columns per locus, with
        \code{layout = "pairs"};
      \item a \code{genind} object of the adegenet package (codominant
        markers in diploids) or a \code{loci} object of the pegas package:
        each locus is tested, within each population that the object
        names (see \code{pop}).
    }
    \code{\link{read_genepop}} reads a file in genepop's format into a
    data frame of loci with a column \code{population}.
    Input that could be read in more than one way is refused with an
    error that says what to pass instead: a matrix of genotype text with
    more than two columns (a panel of variants or loci, not one sample), a
    two-column matrix whose entries are genotypes such as \code{"0|1"}
    rather than alleles, a square numeric matrix without allele names, and
    a data frame with a column none of whose values holds a separator (such
    as population labels, which \code{pop} takes) beside columns of
    genotypes.}
  \item{statistic}{the statistic whose value and P value become
    \code{statistic} and \code{p.value} of the result, and that
    \code{print}, \code{\link{hw_combine}} and the Q-Q plot of a result
    of many loci show. All four are computed in every case. When it is not
    given, Prob is shown (the P value that genepop reports), or U when
    \code{alternative} makes the U test one-sided.}
  \item{method}{\code{"exact"} for the exact test, \code{"montecarlo"} for
    the Monte Carlo test, or \code{"auto"}, which chooses by predicted
    time: it counts the tables (see \code{\link{hw_count}}) and predicts the
    time of their enumeration on one core by a fixed cost per table, and
    that of the Monte Carlo test of \code{trials} tables by a fixed cost per
    table and per individual (constants measured once, on the machine the
    package was developed on), so that the choice depends on the data and
    the settings alone, never on \code{cores} or on how busy the machine
    is; it runs
    the exact test when there are at most \code{max_tables} tables and the
    enumeration is predicted to take at most the budget of 0.1 seconds per
    sample (option \code{Zygotab.auto_seconds}) or less time than the Monte
    Carlo test, the Monte Carlo test otherwise. A sample of two alleles is
    always tested exactly, by a walk from the most probable table outwards
    (the test that \code{\link{hw_snps}} runs, whose P values keep 12
    digits and more at a million individuals). The result's \code{plan} says which test
    was chosen and why (\code{plan$method}, \code{plan$why}).}
  \item{trials}{the number of random tables of the Monte Carlo test. The
    tables are drawn in batches of eight, so the number drawn is
    \code{trials} rounded up to a multiple of 8.}
  \item{max_tables}{the largest number of tables for which \code{"auto"}
    chooses the exact test. The default takes a few seconds; \code{Inf}
    chooses the exact test whenever the sample fits it, without counting.
    The count itself takes at most a fixed number of steps (some seconds):
    a count that needs more means far more tables than any exact test can
    visit.}
  \item{time_limit}{seconds allowed to each run of the library (the exact
    test, the Monte Carlo test); the count of \code{"auto"} is capped by
    its steps instead. An exact test stopped by the limit
    is never reported: \code{"auto"} then runs the Monte Carlo test with a
    message, \code{"exact"} fails. A Monte Carlo test stopped by the limit
    reports the tables drawn until then, with a note. \code{Inf} sets no
    limit; \code{0} allows no time at all, as in every function of the
    package: every run stops before its first table (the test of two
    alleles too, quick as it is), so only a sample with a single possible
    table, which needs no run, gets a result.}
  \item{sep}{the texts that may join the two alleles of a genotype; a
    genotype is split at the first of them that it holds, and must hold no
    other. Blanks around the alleles are dropped. \code{sep = ""} reads
    genotypes written as two one-character alleles without a separator
    (\code{"GT"}, as in HardyWeinberg's \code{Markers}); text of another
    length is then an error.}
  \item{missing}{codes of missing data. A genotype is missing when it is
    \code{NA} or one of these codes, or when one of its alleles is
    (\code{"./."}, \code{"A/-9"}); an allele pair is missing when either
    allele is \code{NA} or a code. The empty code stands for an empty cell
    only: an empty allele, as in \code{"A/"}, is an error. Codes such as
    \code{"0"}, which some data use for a missing allele, can be given
    here; \code{character(0)} leaves \code{NA} as the only missing value.
    Alleles \code{"0"}, \code{"00"} and \code{"000"} not given here are
    read as alleles, with a message that names the loci where they occur.}
  \item{cores}{for a data frame of loci, the number of worker processes
    that share the loci, or a cluster made by
    \code{parallel::makeCluster()} (whose workers may run on other hosts
    and must be able to load this package). Each worker gets one
    contiguous share of the loci. For one locus, the number of threads
    that share one large exact test (of a million tables or more, or of a
    number not counted) or one large Monte Carlo test (of \code{trials}
    times individuals of 1e8 or more). \code{"future"} sends a data frame
    of loci in shares as futures of the \pkg{future} package, evaluated
    under the plan set with \code{future::plan()} (sequentially in this
    process when none is set): one contiguous share per worker of the plan
    (\code{future::nbrOfWorkers()}), on local workers, other hosts, or as
    jobs of a scheduler such as SLURM through \pkg{future.batchtools}. A
    plan of a scheduler given no \code{workers} (which future.batchtools
    counts as the 100 jobs it lets queue), or given \code{Inf}, gets one
    share per core of this machine, since each job pays for its start
    before it tests a locus: give the plan \code{workers} for another
    number. batchtools keeps its registries in a folder made for the call
    and removed when it ends (in R's temporary folder when the jobs run on
    this machine, else a hidden folder in the working directory, which a
    scheduler's nodes see), not in \file{.future/}; option
    \code{future.cache.path} names another folder, used as it is. A
    share that fails or whose job is cancelled stops the call with an
    error naming the share and its loci. One locus runs in this process on
    one thread. With the same seed the results do not depend on
    \code{cores}.}
  \item{progress}{whether to say what a long run will take: for a data
    frame of loci, a text progress bar once the run has taken more than a
    second; for one locus, a message before an exact test that is expected
    to take more than 10 seconds, with the number of tables, the time
    expected and how to stop or shorten it, in non-interactive runs too
    (on stderr, as a message) unless \code{progress = FALSE} is given, and
    the progress of a large run that takes more than two seconds: the
    tables done of those expected, the percent, the tables a second and
    the time left.}
  \item{pop}{the populations, within which every locus is tested: the name
    of a column of \code{x} that holds them, or a vector with the
    population of each individual. \code{NULL} takes the populations that
    a genind object (its \code{pop}), a loci object (its column
    \code{population}) or the result of \code{\link{read_genepop}} (its
    column \code{population}) carries, and none for other data; \code{FALSE}
    tests all individuals together.}
  \item{layout}{\code{"genotypes"} for one column of genotypes per
    locus; \code{"pairs"} for two columns of alleles per locus, which
    pairs adjacent columns (1 and 2, 3 and 4, ...) and names each locus
    after the stem that the two names share (\code{"CSF1PO-1"} and
    \code{"CSF1PO-2"} make \code{"CSF1PO"}). Numeric alleles such as
    17.3 are read as R prints them. A data frame whose columns hold single
    alleles that pair up this way is refused under \code{"genotypes"} with
    a pointer to \code{"pairs"}.}
  \item{alternative}{the side of the U test: \code{"deficit"} tests for
    heterozygote deficiency (tables with U at or above the observed U),
    \code{"excess"} for heterozygote excess (at or below it), and
    \code{"auto"} takes the side of the observed U's sign (see Details).
    The other three statistics do not depend on it.}
}
\details{
  Alleles are sorted by count, largest first (ties by name), and alleles
  that do not occur are dropped. For the observed genotype table with counts
  \eqn{a_{ij}} (\eqn{i \ge j}), allele counts \eqn{m_i}, \eqn{n} individuals
  and expected counts \eqn{e_{ii} = m_i^2/(4n)}, \eqn{e_{ij} = m_i m_j/(2n)}:
  LLR is \eqn{\sum a_{ij} \log(e_{ij}/a_{ij})} over the cells with
  \eqn{a_{ij} > 0}; Prob is the probability of the table under
  Hardy-Weinberg proportions given the allele counts; U is
  \eqn{2n \sum_i a_{ii}/m_i - n}, positive when there are more homozygotes
  than expected; X2 is \eqn{\sum (a_{ij} - e_{ij})^2/e_{ij}}.

  A table is at least as extreme as the sample when its LLR or its Prob is
  at most the observed one, its X2 at least the observed one, and its U on
  the far side of the observed U: at most the observed U when that is
  negative (a heterozygote excess), at least it otherwise. Ties within
  rounding count. With \code{alternative = "deficit"} or \code{"excess"}
  the U test is one-sided whatever the observed sign, as the score tests of
  Rousset and Raymond (1995): a table tied with the observed U counts on
  either side, so the two P values add up to 1 plus the probability of the
  tied tables. The exact P value is the total probability of these
  tables; the Monte Carlo P value is their share of the drawn tables, with
  standard error \eqn{\sqrt{p(1-p)/N}}{sqrt(p(1-p)/N)}.

  A run can be stopped with Ctrl-C (Esc in the R GUI): the library stops
  within a fraction of a second, releases what it holds and signals an
  ordinary interrupt, which \code{tryCatch(..., interrupt = )} can catch.

  The exact test holds at most 65535 copies of one allele when there are
  three or more alleles, and at most 1290 alleles; the Monte Carlo test
  takes at most 256 alleles.

  Two estimates of \eqn{F_{IS}}{Fis} come with each sample of many loci.
  \code{Fis_WC} is Weir and Cockerham's (1984) estimate,
  \eqn{(Q_1 - Q_2)/(1 - Q_2)}{(Q1 - Q2)/(1 - Q2)}, where \eqn{Q_1}{Q1}
  is the share of homozygous individuals and \eqn{Q_2}{Q2} the share of
  identical pairs among the allele copies of different individuals.
  \code{Fis_RH} is Robertson and Hill's (1984) estimate, linear in the
  score U: \eqn{(2n-1)(U - E[U]) / (2n(n-1)(k-1))}{(2n-1)(U - E[U]) /
  (2n(n-1)(k-1))} with \eqn{E[U] = -n(k-1)/(2n-1)}{E[U] = -n(k-1)/(2n-1)}
  its mean under Hardy-Weinberg proportions, for \eqn{n} individuals and
  \eqn{k} alleles. Both are computed as genepop computes them, and with
  genepop's rule for samples without information.
}
\references{
  Robertson, A. and Hill, W. G. (1984) Deviations from Hardy-Weinberg
  proportions: sampling variances and use in estimation of inbreeding
  coefficients. \emph{Genetics} \bold{107}, 703--718.

  Rousset, F. and Raymond, M. (1995) Testing heterozygote excess and
  deficiency. \emph{Genetics} \bold{140}, 1413--1419.

  Weir, B. S. and Cockerham, C. C. (1984) Estimating F-statistics for the
  analysis of population structure. \emph{Evolution} \bold{38},
  1358--1370.
}
\value{
  For one locus, an object of class \code{c("hw_test", "htest")}: a list
  with
  \item{statistic}{the observed value of the chosen statistic, named.}
  \item{p.value}{its P value.}
  \item{method}{a description of the test run.}
  \item{data.name}{the expression given as \code{x}.}
  \item{observed}{the four observed statistics, LLR, Prob, U and X2.}
  \item{p_values}{their four P values.}
  \item{std_errors}{the standard errors of the Monte Carlo P values, or
    \code{NULL} for the exact test.}
  \item{upper_bounds}{the one-sided 95\% upper confidence bounds of the
    Monte Carlo P values (Clopper and Pearson's, from the number of tables
    as extreme among those drawn), or \code{NULL} for the exact test. The
    bound holds where no table was as extreme (a P value of 0, which
    \code{print} shows as \code{< bound}), where the standard error gives
    none.}
  \item{type}{\code{"exact"}, \code{"montecarlo"}, or \code{"none"} for
    a sample with a single possible table (one allele, or two of which one
    has a single copy), which is not tested: it carries no information,
    and its P values are 1 (its only table is as extreme as itself), with a
    note saying so. A data frame of many loci gives the same for it.}
  \item{tables}{the number of tables enumerated or drawn (1 for a sample
    with a single possible table).}
  \item{asymptotic}{the asymptotic chi-square tests of G2 (= -2 LLR, the
    likelihood-ratio statistic) and of Pearson's X2: a data frame with rows
    \code{G2} and \code{X2} and columns \code{statistic}, \code{df}
    (k(k - 1)/2 for k alleles) and \code{p_value}, the upper tail of the
    chi-square distribution; \code{NULL} for one allele. \code{print}
    shows them below the exact P values.}
  \item{heterozygosity}{the observed share of heterozygotes and the share
    expected under Hardy-Weinberg proportions, 1 - sum(p^2) of the allele
    frequencies p: a named vector \code{c(observed, expected)}.}
  \item{allele_counts}{the allele counts, named, largest first.}
  \item{genotypes}{the observed genotype table, with the alleles in the
    same order and the counts on and below the diagonal.}
  \item{individuals}{the number of individuals tested.}
  \item{missing}{the number of missing genotypes dropped.}
  \item{note}{notes on the run, if any.}
  \item{seed}{for the Monte Carlo test, the random state it started from,
    which \code{\link{plot.hw_test}} uses to draw the same tables again.}
  \item{u_side}{the side of the U test, as \code{alternative}; when the
    chosen statistic is U and the side is not \code{"auto"},
    \code{alternative} names the hypothesis tested.}

  For many loci, a data frame of class \code{c("hw_loci", "data.frame")}
  with one row per locus, or per population and locus when there are
  populations (population by population, loci in their order), and the
  columns \code{population} (a factor, only with populations),
  \code{locus}, \code{individuals}, \code{missing} (genotypes dropped),
  \code{alleles}, \code{AA}, \code{AB}, \code{BB} (the genotype counts
  of a sample of two alleles, A the more common; \code{NA} for others),
  \code{het_obs} and \code{het_exp} (the observed and expected
  heterozygosity, as for one locus), \code{method}
  (\code{"exact"}, \code{"montecarlo"}, or \code{"none"} for a sample
  that is not tested), \code{tables} (1 for a sample with a single
  possible table, 0 for one without genotypes), the P values \code{p_LLR},
  \code{p_Prob}, \code{p_U}, \code{p_X2}, their standard errors
  \code{se_LLR}, \code{se_Prob}, \code{se_U}, \code{se_X2} and upper
  bounds \code{upper_LLR}, \code{upper_Prob}, \code{upper_U},
  \code{upper_X2} (\code{NA} after an exact test), \code{Fis_WC},
  \code{Fis_RH} and \code{note}.
  A sample with a single possible table (one allele, or two of which one
  has a single copy) carries no information on the genotype proportions:
  it is not tested, and gets method \code{"none"}, P values of 1, Fis
  \code{NA} and a note, as \code{hw_test} of that sample alone gives;
  \code{print} shows \code{"-"} for its P values, as genepop does, and
  \code{\link{hw_combine}} and \code{\link{hw_global}} leave it out. A
  sample without genotypes gets method \code{"none"}, \code{NA} P values
  and a note. Each sample is run with its own seed,
  drawn from R's random stream before the first test. The attribute
  \code{"statistic"} holds \code{statistic} when it was given, and
  \code{"alternative"} the side of the U test. Subsets, heads and row
  binds of the result that keep its columns stay results of this class
  (see \code{\link{summary.hw_loci}}).
}
\seealso{
  \code{\link{hw_combine}} and \code{\link{hw_global}} for verdicts over
  many loci and populations,
  \code{\link{hw_count}} for the number of tables,
  \code{\link{plot.hw_test}} for the null distribution.
}
\examples{
# Genotypes as text, one per individual
g <- c(rep("A/A", 6), rep("A/B", 9), rep("B/B", 1), rep("A/C", 3),
       rep("B/C", 2), "C/C", NA)
hw_test(g)

# The same sample as a matrix of genotype counts
counts <- matrix(c(6, 9, 3,
                   0, 1, 2,
                   0, 0, 1), 3, 3,
                 dimnames = list(c("A", "B", "C"), c("A", "B", "C")))
hw_test(counts, statistic = "U")

# One-sided score tests for heterozygote deficiency and excess
hw_test(counts, statistic = "U", alternative = "deficit")
hw_test(counts, statistic = "U", alternative = "excess")

# A Monte Carlo test, reproducible through the seed
set.seed(1)
hw_test(g, method = "montecarlo", trials = 10000)

# Several loci in a data frame; "0" codes a missing allele here
loci <- data.frame(L1 = g, L2 = rev(g), L3 = "A/A",
                   L4 = c(rep(c("1|1", "1/2", "0/0", "2/2"), 5),
                          "1/0", "2/2", "./."))
hw_test(loci, missing = c("0", "."))

# Every locus within every population
loci$site <- rep(c("upper", "lower"), c(11, 12))
hw_test(loci, pop = "site", method = "exact")

# Two allele columns per locus, as in forensic STR data
str <- data.frame("TH01-1" = c(6, 7, 9.3, 9.3, 8, 6, 7, 9.3),
                  "TH01-2" = c(9.3, 7, 9.3, 8, 8, 7, 9.3, 9.3),
                  "vWA-1" = c(16, 17, 18, 16, 14, 17, 17, 16),
                  "vWA-2" = c(17, 17, 18, 19, 16, 18, 19, 16),
                  check.names = FALSE)
hw_test(str, layout = "pairs")

# A genind object of adegenet, tested within its populations
if (requireNamespace("adegenet", quietly = TRUE)) {
  x <- adegenet::df2genind(loci[c("L1", "L2")], sep = "/", pop = loci$site)
  hw_test(x, method = "exact")
}
}
\keyword{htest}
