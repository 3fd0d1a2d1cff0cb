\name{hw_snps}
\alias{hw_snps}
\alias{read_hw_snps}
\title{Test Many Biallelic Variants for Hardy-Weinberg Proportions}
\description{
  Runs the exact test of Hardy-Weinberg proportions on every variant of a
  panel of biallelic variants (SNPs) in one call, from genotype counts, a
  matrix of allele dosages, a matrix of VCF genotype calls or a
  \code{vcfR} object, or straight from a genotype file (PLINK 1
  \file{.bed}, PLINK 2 \file{.pgen}, VCF plain or compressed, BCF), read
  in one pass that tests each block of variants as it is read. Variants on the X chromosome get the exact
  test of X-chromosomal variants, which counts each male's one allele
  beside the females' genotypes. Besides the P values of the four statistics of
  \code{\link{hw_test}}, each variant gets the mid-P value of the
  probability test and the one-sided P values of an excess and of a
  deficit of heterozygotes.
}
\usage{
hw_snps(x, cores = 1L, trials = 1e5, max_tables = 1e8, time_limit = Inf,
        samples = NULL, sex = NULL, pop = NULL, founders = TRUE,
        variants = NULL, region = NULL, out = NULL, progress = interactive(),
        shards = NULL, counts = NULL)
read_hw_snps(path, cores = 1L)
}
\arguments{
  \item{x}{the genotypes of the variants, in one of these forms:
    \itemize{
      \item a matrix or data frame of genotype counts with columns named
        \code{AA}, \code{AB} and \code{BB}, one row per variant (other
        columns are ignored), or under other names given by \code{counts}.
        A data frame without those columns whose names hold the three
        genotypes of two alleles once only (\code{MM}, \code{Mm},
        \code{mm}, or \code{MM}, \code{MN}, \code{NN}, as in
        HardyWeinberg's \code{Alzheimer} and \code{Mourant}) is read by its
        names: the homozygote whose column comes first is \code{AA};
      \item a numeric matrix of allele dosages, the number of copies of
        allele B (0, 1 or 2, \code{NA} for a missing genotype), with
        individuals in rows and variants in columns, as plink's
        \code{--recode A} writes them;
      \item a character matrix of VCF genotype calls (\code{"0/0"},
        \code{"0|1"}, \code{"1/1"}, ...), variants in rows and samples in
        columns, as \code{vcfR::extract.gt()} returns it. \code{"./."},
        \code{".|."}, \code{"."}, \code{"NA"}, \code{""} and \code{NA} are
        missing, and so is a call with one allele missing (\code{"./1"});
        allele 0 is A, allele 1 is B; haploid calls (\code{"0"}) are
        dropped and counted, as on an autosome of a file;
      \item a \code{vcfR} object (package \pkg{vcfR}), read as the VCF
        file it came from is: its X-chromosomal variants take the test for
        X with \code{sex}, Y and the mitochondria are listed untested;
      \item a matrix or data frame with columns \code{A}, \code{B},
        \code{AA}, \code{AB}, \code{BB}: counts of X-chromosomal variants,
        the males' alleles A and B, then the females' genotypes;
      \item the path of a genotype file: a PLINK 1 \file{.bed} (or its
        prefix) with its \file{.bim} and \file{.fam} beside it, a PLINK 2
        \file{.pgen} (or its prefix) with its \file{.pvar} and
        \file{.psam} (or the \file{.bim} and \file{.fam} that plink2's
        \code{--make-bpgen} writes), a VCF,
        plain, gzip- or bgzip-compressed (\file{.vcf}, \file{.vcf.gz}),
        or a BCF (\file{.bcf}, the binary form of a VCF).
    }}
  \item{cores}{the number of threads that share the variants (and, for a
    file, the reading of its blocks; for \code{read_hw_snps()}, the
    inflating and parsing of the rows). The results do not depend on it.}
  \item{trials, max_tables, time_limit}{for VCF sites with more than two
    alleles, the settings of the test of many alleles, as in
    \code{\link{hw_test}}; whether such a site is tested exactly or by
    Monte Carlo depends on its genotypes and these settings alone. Each
    site tested by Monte Carlo draws its tables from the library's own
    generator, seeded for the site alone from one number drawn from R's
    random stream at the start of the call (\code{set.seed()} before the
    call gives the same rows again), the site's name (its ID, or CHROM:POS
    where it has none) and population,
    so that its rows do not depend on \code{cores}, \code{shards} or the
    order in which the sites were tested, and a file gives the rows of its
    calls in memory (\code{time_limit = 0} allows such a site no
    time: the call fails at the first one). Biallelic variants are
    tested whatever they are.}
  \item{samples}{the IDs of the samples to test: for a file the
    individual IDs of a \file{.fam} or \file{.psam} or the sample names of
    a VCF, for a vcfR object its sample names, for a matrix of calls its
    column names, for a dosage matrix its row names; \code{NULL} for all.
    IDs the data do not hold, and an empty vector, are refused. Genotype
    counts hold no samples and refuse it.}
  \item{sex}{for a file, the sexes of its samples, which decide the test of
    X-chromosomal variants: one value a sample in the file's order, or
    values named by sample ID (samples not named are of unknown sex);
    \code{1}, \code{"M"} or \code{"male"}, \code{2}, \code{"F"} or
    \code{"female"}, and \code{0}, \code{NA} or \code{"unknown"}. By
    default the sexes of a \file{.fam} or \file{.psam}; a VCF has none.
    A vcfR object takes it as its VCF file does; matrices of calls or
    dosages and genotype counts, which do not say which variants lie on
    X, refuse it (counts of X-chromosomal variants give males' alleles in
    columns \code{A} and \code{B}).}
  \item{pop}{for a genotype file, groups of samples to test apart
    (populations, or cases and controls): one row per variant and group,
    the counts of every group taken in the same pass over the file. A
    label per sample in the file's order (\code{NA} leaves a sample out;
    the groups are the levels of a factor, else the sorted labels), the
    name of a \file{.fam} column (\code{"FID"}, or \code{"PHENO"}, whose
    1 and 2 become \code{"control"} and \code{"case"} and whose 0, -9 and
    \code{NA} leave a sample out), or a data frame of sample IDs and
    labels (samples it does not name are left out). \code{samples},
    \code{sex} and \code{founders} apply as without groups.}
  \item{founders}{for a \file{.bed} or \file{.pgen}, \code{TRUE} (the
    default) counts the founders alone, as plink2 \code{--hardy} does: a
    sample whose father or mother in the \file{.fam} (columns 3 and 4), or
    in the \code{PAT} and \code{MAT} columns of a \file{.psam}, is other
    than \code{"0"} is left out, whether or not the file holds that parent
    (\code{"-9"} and \code{"NA"} name a parent too), and a message says
    how many of the samples counted otherwise were left out. A sample is
    counted when it passes \code{samples}, \code{pop} and \code{founders}
    alike; a call that leaves no sample is refused. \code{FALSE} counts
    every sample. A \file{.psam} without \code{PAT} and \code{MAT}
    columns, a VCF and data in memory name no parents: there it changes
    nothing.}
  \item{variants}{for a genotype file, a run of consecutive
    variant indices, from 1 (\code{1001:2000}): only those variants are
    read (of a \file{.bed}, only their bytes; of a VCF, the lines before
    them are passed over unparsed), and the rows are exactly those of the
    whole file's run. The variants of a VCF are its data lines.}
  \item{region}{for a genotype file sorted by chromosome and
    position, \code{"chr:start-end"} (both ends included; a position in
    digits, with commas between thousands, \code{"1:10,000-20,000"}, or
    with an exponent, \code{"1:1e4-2e4"}) or \code{"chr"} for a whole
    chromosome. X, Y, XY and MT are named by any of their codes:
    \code{"X"}, \code{"chrX"} and \code{"23"} name the X chromosome of a
    file that codes it 23 as of one that calls it X. Only the variants there are read
    (found by the chromosome and position columns of a \file{.bim} or
    \file{.pvar}, the lines of a VCF, the records of a BCF with their
    chromosomes from the contigs of its header), and the rows are exactly
    those of the whole file's run there. A file found unsorted there, a
    chromosome on which the file has no variant (for a BCF, one its header
    does not declare) and a region not of that form are refused.
    \code{region} and \code{variants} are not given together.}
  \item{out}{for a genotype file, a file to write the rows to, as
    they are made and in the order of the variants, instead of returning
    them: tab-separated with a header line naming the columns of the
    result (below), \code{NA} for missing values, numbers to 17
    significant digits, so that \code{read_hw_snps()} (or
    \code{read.delim(out, quote = "", comment.char = "#")}) reads back
    the same doubles. In text (variant names, chromosomes, alleles,
    populations, notes) a tab, line feed, carriage return, backslash and
    \samp{#} are written \samp{\\t}, \samp{\\n}, \samp{\\r},
    \samp{\\\\} and \samp{\\#}, so that every line has the fields of the
    header and no line but the last begins with \samp{#}. The last line,
    \samp{#rows}, a tab and the number of rows, states the rows written,
    so that a file cut short anywhere is told from a whole one.
    Compressed (BGZF, a gzip file that any gzip reader reads, in blocks
    that \code{read_hw_snps()} inflates on several threads) when the name
    ends in \file{.gz}. Memory then stays flat whatever the number of
    variants. Into a new file or over a
    regular one, the rows are written under a temporary name of the run's
    own beside it (\file{.<name>.<host>.<pid>.<letters>.incomplete}, made
    so that no other run shares it), which one rename at the end makes
    \code{out}: a stopped or failed run leaves no file of that name, and
    two runs given one \code{out} at once each publish a whole file.
    SIGTERM and SIGHUP (a scheduler's cancel or walltime, a closed
    terminal) remove the temporary before the process ends; one left by a
    process killed outright is removed by the next run into the same
    \code{out} on the same host. A FIFO or a character device is written
    in place, as its reader reads; \code{"-"} and \file{/dev/stdout} are
    standard output (\file{/dev/stderr} and \file{/dev/fd/N} those
    descriptors), written through the descriptor itself. Refused, before
    anything is read: an \code{out} that is (links followed: the same
    device and inode) a file that the run reads (the \file{.bed},
    \file{.bim}, \file{.fam}, the \file{.pgen}, \file{.pvar},
    \file{.psam}, the VCF or BCF and its \file{.tbi} or \file{.csi}
    index), an existing folder (without \code{shards}), another kind of
    file, and a path in a folder that does not exist.}
  \item{progress}{whether to show, while a file is read, a line of the
    variants done of those to read, the percent, the variants read a second
    and the time left (\code{hw_snps: 6,455,296 / 10,000,000 variants
    (64.6\%), 3,221,206 variants/s, 2 s left}).}
  \item{path}{a file written by \code{hw_snps(file, out = path)}, plain
    or compressed (its text recompressed by another gzip program is read
    too, on one thread). It is refused, with the line at fault, when a
    line has other fields than the header, a field is not what its column
    holds (a number, or text with the escapes above), the gzip stream
    stops before its end, or the last line is missing or states other
    rows than those read: the file was cut short, was added to, or, when
    it has no last line \samp{#rows}, is either incomplete or was written
    by an older version of Zygotab (before the last line was written),
    which cannot be told apart; such a file is written again by the same
    \code{hw_snps(..., out =)}. A part written by \code{shards} is read
    the same way (the record beside a part, described under
    \code{shards}, says what call wrote it).}
  \item{counts}{for genotype counts in memory, the names of the three
    columns that hold the counts of \code{AA}, \code{AB} and \code{BB}, in
    this order (\code{c("MM", "Mm", "mm")}); \code{NULL} reads columns
    \code{AA}, \code{AB}, \code{BB} or names that pair up as above.}
  \item{shards}{for a genotype file, the number of parts the file is cut
    into, each tested as a future of the \pkg{future} package on
    \code{cores} threads, under the plan set with \code{future::plan()}
    (sequentially in this process when none is set): local workers, other
    hosts, or jobs of a scheduler such as SLURM through
    \pkg{future.batchtools}. Each part is read alone: a .bed by ranges of
    variants, a .pgen by ranges of whole blocks of 65536 variants (where
    there are enough), a BGZF-compressed VCF (bgzip) at byte offsets, each
    shard reading the file's header, then its part in place, from the
    first line after a block start, with no copy; a VCF that is plain
    text or plain gzip, or a BCF, cannot be cut without reading it whole and goes as one shard, as
    a message says. The rows come back in the order of the file, the same
    as those of one process. With \code{out}, each shard writes its
    part beside \code{out} (\code{res.tsv.part2-of-4.gz} for
    \code{res.tsv.gz}; on a cluster, a folder that every node sees), and
    the parts are joined into \code{out} under one header once all are
    written, then removed; when \code{out} is an existing folder, the
    parts are written in it (\code{part2-of-4.tsv.gz}, each with its
    header, readable by \code{read_hw_snps()}) and their paths returned
    in the order of the file, which saves copying them once more. With
    \code{shards}, \code{out} is a file (new or regular) or a folder, and
    the parts are joined under a temporary name of their own, as above. A shard
    whose future fails, or whose job is cancelled, stops the call with an
    error naming the shard (its own number among all the shards of the
    call), its range and what the backend said, once the
    shards already sent have ended, and \code{out} is not made; the parts
    that were written are kept, and the same call again (with the same
    \code{shards}) runs only the shards whose parts are missing. An
    interrupt (Ctrl-C) waits, as a message says, for the shards still
    running to end, so that none writes after the call has ended (an
    interrupt while it waits stops the wait, naming the shards that go
    on).

    Each part has a record of the call that wrote it beside it
    (\file{part2-of-4.tsv.gz.record}), written once the part is complete:
    plain text, a line a value, \code{key<TAB>value}, readable with
    \code{readLines()}. It holds \code{written_by} (the version of
    Zygotab), an \code{input} line for every file read (its path,
    normalized, with tabs, newlines and backslashes written \code{\\t},
    \code{\\n}, \code{\\r}, \code{\\\\}; its device and inode, size in
    bytes and modification time in seconds), \code{samples}, \code{sex} and
    \code{pop} (the md5 of the values given, or \code{none}),
    \code{founders} (\code{TRUE} or \code{FALSE}),
    \code{trials}, \code{max_tables} and \code{time_limit}, \code{seed}
    (the seed, drawn from R's random stream, of the Monte Carlo tests of
    sites of many alleles; the same call run
    again goes on with the seed of the parts it wrote, so that they are the
    parts of one run: remove them for other draws),
    \code{shards}, \code{shard} (\code{"2 of 4"}) and \code{range} (the
    variants, or the places in a bgzip file, that the part holds), then
    \code{columns} (the part's header line), \code{rows}, \code{bytes} and
    \code{crc32} (the CRC-32 of its bytes) of the part. A part is taken
    again only when its record is that of the same call and shard, to
    every value, and the part holds the bytes its record says were
    written; any other part is written
    again, as a message says naming what differs (another input, or one
    changed since; other \code{samples}; a part cut short...). A folder
    given as \code{out} that holds parts of another call (another file,
    other samples or settings, another number of shards) is refused before
    anything is run, naming what differs: give each call a folder of its
    own (its parts of the same files, changed since, are out of date and
    written again).

    Each shard costs a start-up of some milliseconds (a future, a reading
    of the sample file), whatever it holds: a shard should hold at least
    about \eqn{10^5}{1e5} variants (\code{shards = 5000} on 5,000 variants
    takes over a minute, some 20 ms a shard, where one process takes a
    fraction of a second).}
}
\details{
  Each biallelic variant is tested with its allele counts fixed: the
  probability of a genotype table with \eqn{n_{AB}} heterozygotes is
  \eqn{n! \, m_A! \, m_B! \, 2^{n_{AB}} / ((2n)! \, n_{AA}! \, n_{AB}! \,
  n_{BB}!)}{n! mA! mB! 2^nAB / ((2n)! nAA! nAB! nBB!)}. The P values
  \code{p_LLR}, \code{p_Prob}, \code{p_U} and \code{p_X2} are those of the
  exact test of \code{\link{hw_test}}; for \code{p_Prob} a table ties with
  the observed one only where their probabilities are equal up to the
  rounding of the computation (a bound stated in the source, about
  \eqn{10^{-12}}{1e-12} of the probability at a million individuals), so
  that every exact tie counts and no near one does. \code{p_midp} is
  \code{p_Prob} less half the probability of the tables as probable as the
  observed one. \code{p_het_excess} is the probability of
  at least the observed number of heterozygotes, \code{p_het_deficit} that
  of at most that number; a small \code{p_het_excess} flags more
  heterozygotes than the proportions allow, as calling artefacts and
  paralogous sequences give them.

  Each table's probability is carried from its neighbour's by their
  ratio, outwards from the most probable table, and every P value is the
  share of its tables in the total, to about \eqn{10^{-12}}{1e-12} of
  itself at a million individuals and never above 1. The tables that
  cannot move a P value by \eqn{10^{-15}}{1e-15} of itself are skipped, so
  that the work per variant grows with the square root of the sample size
  and memory does not grow with it; all variants go to the library in one
  call.

  A variant with a single possible table (one allele, or a single copy of
  the minor allele) carries no information: it gets P values of 1 (its
  only table is as extreme as itself; a mid-P value of 0.5) and a note
  saying so, as \code{\link{hw_test}} gives it; one without genotypes
  \code{NA} and a note. A VCF site at which an allele numbered 2
  or more occurs is tested as a locus of all its alleles, by the exact or
  the Monte Carlo test as \code{\link{hw_test}} would choose; its genotype
  counts and the three P values of two alleles are then \code{NA}, and the
  note says which test was run.
}
\section{Genotype files}{
  A \file{.bed} or a VCF is read in one pass of compiled code: the file is
  cut into blocks of variants, and the thread that reads a block counts
  and tests its variants and puts their rows into the result (or formats
  them for \code{out}); the variant IDs, chromosomes, positions and
  alleles are read there too. Neither a genotype matrix nor a string per
  genotype is ever made, and memory does not grow with the number of
  variants beyond the result. Each file is opened once for the run; one
  that changes while it is read (replaced, rewritten, removed) is refused.
  A \file{.pgen} and a BCF are read in the same pass. Of a VCF
  or BCF only the \code{GT} field is read:
  phased and unphased calls, \code{"."} and \code{"./."} missing, a call
  with one allele missing counted as missing. A site with more than two
  alleles is tested as a locus of all its alleles (as for a matrix of
  calls), and has \code{NA} genotype counts \code{AA}, \code{AB},
  \code{BB}, by every route. Of a \file{.pgen} the hard calls are read, in every record
  layout that the format defines and every storage mode that keeps its
  index in the file itself (dosages and phase are not read), and a site of more than two alleles is tested as from a VCF;
  a \file{.pgen} whose sample or variant count differs from its
  \file{.psam} or \file{.pvar}, or whose header or records are damaged,
  is refused with the variant and what was found. A \file{.bed} is tested with the \file{.bim}'s sixth column as
  allele A (plink's reference allele), a VCF or \file{.pgen} with REF as
  allele A. A broken file is refused with an error that says what was
  found and what was expected: a \file{.bed} whose size does not fit its
  \file{.bim} and \file{.fam} or that does not start with the PLINK magic
  bytes, a VCF line with the wrong number of fields (with its line
  number), a damaged BCF record (with its record number), a missing
  companion file, a VCF whose header names no sample, a \file{.fam} or
  \file{.psam} line of too few fields or holding a NUL byte (with its line
  number). A VCF line or BCF record whose FORMAT has no
  \code{GT}, or with a call of more than two alleles (polyploid) of a
  sample tested, is valid but cannot be tested: its row (its rows, one
  per population, with \code{pop}) says so in its note, with \code{NA}
  P values, and a warning counts those variants, with \code{out} too
  (whose closing message counts them among the rows untested).
}
\section{The X chromosome}{
  Variants on X (chromosome \code{X}, \code{23} or \code{chrX}) are
  tested with the exact test of Graffelman and Weir (2016): given the
  numbers of males and females and the copies of each allele, the alleles
  are dealt at random to the males' single slots and the females' pairs,
  and the P value adds the probabilities of the outcomes (males with A,
  heterozygous females) no more probable than the observed one;
  \code{p_midp} takes off half of those as probable (ties as for
  \code{p_Prob}). A variant with one possible outcome (typed in males
  only, or in females only with a single copy of the minor allele) gets P
  values of 1, a mid-P value of 0.5 and a note, as a one-table autosomal
  variant does. The other P values
  have no X-chromosome form and are \code{NA}; \code{het_obs} and
  \code{het_exp} are the females'. A male's call is his allele (a
  haploid call, or a homozygous diploid one); a male's heterozygous call,
  a female's haploid call and every call of a sample of unknown sex are
  dropped, and the note says how many. The pseudo-autosomal \code{XY}
  (\code{25}) is tested as an autosome; Y (\code{24}) and the
  mitochondria (\code{MT}, \code{26}) are listed but not tested.
}
\references{
  Graffelman J, Weir BS (2016) Testing for Hardy-Weinberg equilibrium at
  biallelic genetic markers on the X chromosome. \emph{Heredity}
  116:558-568.
}
\value{
  A data frame of class \code{c("hw_snps", "hw_loci", "data.frame")}, one
  row per variant (and group of \code{pop}), with columns
  \item{variant}{the row names of a count matrix, the column names of a
    dosage matrix or the row names of a matrix of calls (the position when
    there are no names); for a file or a \code{vcfR} object, the variant's
    ID, or \code{CHROM:POS} where the ID is \code{"."};}
  \item{chrom, pos, allele_A, allele_B}{for a file or a \code{vcfR}
    object: the chromosome (for a file, a factor, its levels in the order
    of the file), the position and the two alleles of the variant (allele A is the one that
    \code{AA} counts);}
  \item{pop}{with \code{pop}: the group (a factor);}
  \item{n}{the number of individuals with a genotype;}
  \item{A, B}{for a file, and for counts with these columns: the males'
    allele counts on X (\code{NA} on other chromosomes);}
  \item{AA, AB, BB}{the genotype counts (\code{NA} at a site of more than
    two alleles, whatever the route it came by);}
  \item{missing}{the number of genotypes dropped as missing;}
  \item{het_obs, het_exp}{the observed share of heterozygotes and the share
    expected under Hardy-Weinberg proportions (\eqn{2pq});}
  \item{F}{the inbreeding coefficient as plink's \code{--het} defines it
    from the same counts, \eqn{(O(hom) - E(hom)) / (n - E(hom))}, that is
    \code{1 - het_obs / het_exp}; \code{NA} where no heterozygote is
    expected;}
  \item{p_LLR, p_Prob, p_U, p_X2, p_midp, p_het_excess, p_het_deficit}{the
    P values described above;}
  \item{upper_Prob}{for a site of more than two alleles tested by Monte
    Carlo, the one-sided 95\% upper confidence bound of \code{p_Prob}
    (Clopper-Pearson, from the tables drawn, which the note gives), which
    holds where none of them was as extreme and \code{p_Prob} is 0 (print
    shows \code{< b} there); \code{NA} for every exact test. A file
    written by \code{out =} holds it as a column of its own (a file
    written by an earlier version, from its notes);}
  \item{note}{empty, or what was special about the variant.}
  \code{print()} shows the first variants and the
  \code{\link[=summary.hw_loci]{summary}} of all;
  \code{plot()} draws a Q-Q plot of the P values and a ternary plot of the
  genotype frequencies (see \code{\link{plot.hw_loci}});
  \code{\link{hw_filter}} keeps the variants that pass a threshold.

  With \code{out}, the path \code{out}, invisibly, with attribute
  \code{summary} (rows, tested: those with a \code{p_Prob},
  below_1e6, below_1e10), which a message also gives with the time taken.
  \code{read_hw_snps()} returns the data frame that the same call without
  \code{out} returns, \code{identical()} to it: every text column as text
  (a variant, allele or population spelled \code{"NA"} is no \code{NA}),
  \code{chrom} and \code{pop} as factors. A file cannot carry the levels of \code{pop} when it has no rows,
  nor a population label that is \code{NA} (it is written \samp{NA}).
}
\seealso{
  \code{\link{hw_test}} for one locus with any number of alleles,
  \code{\link{plot.hw_loci}}.
}
\examples{
## genotype counts, one row per variant
counts <- rbind(rs1 = c(AA = 257, AB = 487, BB = 256),
                rs2 = c(AA = 30, AB = 5, BB = 15),
                rs3 = c(AA = 80, AB = 0, BB = 0))
hw_snps(counts)

## a dosage matrix: 200 individuals, 50 variants
set.seed(1)
dosage <- sapply(runif(50, 0.05, 0.5), function(q)
  rbinom(200, 2, q))
dosage[sample(length(dosage), 100)] <- NA
r <- hw_snps(dosage)
head(r[, c("variant", "n", "AA", "AB", "BB", "p_Prob", "p_het_excess")])

## VCF genotype calls, variants in rows
calls <- rbind(site1 = c("0/0", "0|1", "1/1", "0/1", "./.", "0/0"),
               site2 = c("0/0", "0/0", "0/2", "1/2", "0/1", "0/0"))
hw_snps(calls)[, c("variant", "n", "missing", "p_Prob", "note")]

## a VCF file read by vcfR
if (requireNamespace("vcfR", quietly = TRUE) &&
    requireNamespace("pinfsc50", quietly = TRUE)) {
  file <- system.file("extdata", "pinf_sc50.vcf.gz", package = "pinfsc50")
  vcf <- vcfR::read.vcfR(file, verbose = FALSE, nrows = 2000)
  r <- hw_snps(vcf)
  plot(r)
}

## genotype files, written here: a PLINK .bed with its .bim and .fam ...
set.seed(2)
n <- 40
v <- 30
dose <- matrix(rbinom(n * v, 2, 0.3), n, v)  # copies of allele B
prefix <- file.path(tempdir(), "example")
# two bits an individual, four a byte: 00 BB, 10 AB, 11 AA
packed <- apply(dose, 2, function(d) {
  code <- matrix(c(c(3L, 2L, 0L)[d + 1L], integer(-n \%\% 4)), 4)
  as.raw(code[1, ] + 4L * code[2, ] + 16L * code[3, ] + 64L * code[4, ])
})
writeBin(c(as.raw(c(0x6c, 0x1b, 0x01)), as.vector(packed)),
         paste0(prefix, ".bed"))
ids <- sprintf("id\%02d", seq_len(n))
write.table(data.frame(1, sprintf("rs\%d", seq_len(v)), 0, 100 * seq_len(v),
                       "G", "A"), paste0(prefix, ".bim"), sep = "\t",
            quote = FALSE, row.names = FALSE, col.names = FALSE)
write.table(data.frame(ids, ids, 0, 0, rep(1:2, length.out = n), -9),
            paste0(prefix, ".fam"), quote = FALSE, row.names = FALSE,
            col.names = FALSE)
head(hw_snps(paste0(prefix, ".bed"), progress = FALSE))
## a part of it, two groups, and the rows written to a file
hw_snps(prefix, region = "1:1000-1500", progress = FALSE)[, c("variant", "pos", "p_Prob")]
g <- hw_snps(prefix, pop = rep(c("north", "south"), n / 2), progress = FALSE)
head(g[, c("variant", "pop", "n", "p_Prob")])
out <- file.path(tempdir(), "example.tsv.gz")
hw_snps(prefix, out = out, progress = FALSE)
identical(read_hw_snps(out), hw_snps(prefix, progress = FALSE))

## ... and a gzip-compressed VCF of the same genotypes
vcf <- file.path(tempdir(), "example.vcf.gz")
calls <- matrix(c("0/0", "0/1", "1/1")[dose + 1L], n)
con <- gzfile(vcf, "w")
writeLines(c("##fileformat=VCFv4.2",
             paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER",
                     "INFO", "FORMAT", ids), collapse = "\t"),
             paste("1", 100 * seq_len(v), sprintf("rs\%d", seq_len(v)), "A",
                   "G", ".", "PASS", ".", "GT",
                   apply(calls, 2, paste, collapse = "\t"), sep = "\t")), con)
close(con)
r <- hw_snps(vcf, progress = FALSE)
all.equal(r$p_Prob, hw_snps(prefix, progress = FALSE)$p_Prob)

## the X chromosome: males' calls haploid, sexes given by sample name
male <- rep(c(TRUE, FALSE), length.out = n)
calls[male, ] <- c("0", "1")[rbinom(sum(male) * v, 1, 0.3) + 1L]
xvcf <- file.path(tempdir(), "chrX.vcf")
writeLines(c("##fileformat=VCFv4.2",
             paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER",
                     "INFO", "FORMAT", ids), collapse = "\t"),
             paste("X", 100 * seq_len(v), sprintf("x\%d", seq_len(v)), "A",
                   "G", ".", "PASS", ".", "GT",
                   apply(calls, 2, paste, collapse = "\t"), sep = "\t")), xvcf)
sex <- setNames(ifelse(male, "male", "female"), ids)
x <- hw_snps(xvcf, sex = sex, progress = FALSE)
head(x[, c("variant", "n", "A", "B", "AA", "AB", "BB", "p_Prob", "p_midp")])

## the same test of X-chromosomal counts in memory
hw_snps(cbind(A = c(20, 12), B = c(10, 18), AA = c(9, 4), AB = c(14, 10),
              BB = c(7, 16)))[, c("variant", "n", "p_Prob", "p_midp")]
}
\keyword{htest}
