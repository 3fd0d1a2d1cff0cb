\name{read_genepop}
\alias{read_genepop}
\title{Read a File in Genepop's Format}
\description{
  Reads the genotypes of a file in the input format of genepop into a data
  frame with a factor of populations and one column of text genotypes per
  diploid locus, which \code{\link{hw_test}} and \code{\link{hw_global}}
  test within its populations.
}
\usage{
read_genepop(file)
}
\arguments{
  \item{file}{the name of the file.}
}
\details{
  The file holds, line by line: a title; the locus names, one per line or
  several on a line separated by commas; then each population, starting
  with a line \code{Pop} (in any case) and followed by its individuals.
  An individual is a name (which may be empty), a comma and one genotype
  per locus; its genotypes may carry on over the following lines. A
  genotype is two allele codes of 2 digits (\code{0102}) or of 3 digits
  (\code{001002}), the same length throughout a locus. An allele coded
  \code{0}, \code{00} or \code{000} is missing: a genotype with a missing
  allele (\code{0000}, \code{0200}, \code{0}) is read as \code{NA}. Loci
  whose genotypes are single allele codes of 2 or 3 digits are haploid and
  are left out with a message. Line ends of any system are accepted and
  blank lines are skipped; a file compressed with gzip is read inflated.
  The command \code{zygotab genepop FILE}, installed beside the package,
  reads a file by the same code and writes the rows of
  \code{hw_test(read_genepop(FILE))} (see its \code{--help}).

  Each population is named after the last individual of its block, as
  genepop names it; a block whose last individual has no name is called
  \code{pop1}, \code{pop2}, ... by its position, and a name taken twice
  gets a suffix (\code{_1}, \code{_2}, ...).

  A file that does not follow the format is refused with the line and what
  was found there.
}
\value{
  A data frame with one row per individual: \code{population}, a factor
  whose levels are the populations in file order, and one character column
  per diploid locus, named after the locus, holding genotypes as
  \code{"01/02"} (the allele codes as written in the file, joined by
  \code{"/"}). The attribute \code{"title"} holds the title line and
  \code{"individuals"} the names of the individuals. Its class,
  \code{c("genepop_frame", "data.frame")}, tells \code{hw_test()} and
  \code{hw_global()} that the column \code{population} holds the
  populations: they test within them unless \code{pop} gives others, or
  \code{FALSE} for none.
}
\seealso{\code{\link{hw_test}}, whose argument \code{pop} tests every
  locus within every population.}
\examples{
# A small genepop file: two loci (one coded with 3 digits), three
# populations named after their last individuals.
file <- tempfile(fileext = ".txt")
writeLines(c("Two loci in three samples",
             "Adh, Pgm",
             "Pop",
             "n1 , 0101 001002", "n2 , 0102 002002", "n3 , 0202 001001",
             "north , 0101 001002",
             "POP",
             "s1 , 0102 001001", "s2 , 0000 002002", "s3 , 0101 001002",
             "south , 0102 001002",
             "pop",
             "e1 , 0101 001001", "e2 , 0101 001002",
             "east , 0202 002002"), file)
d <- read_genepop(file)
d
hw_test(d, pop = "population", method = "exact")
}
\keyword{file}
