// The R package's side of the library: the entries that R reaches through
// .C and .Call, and what they share to turn R objects into the engine's
// requests and its results into R objects. The engine (zygotab.h) knows
// nothing of these; every name here belongs to the R front end.
#ifndef ZYGOTAB_R_ENTRIES_H
#define ZYGOTAB_R_ENTRIES_H

#include "zygotab.h"

#include <R_ext/Visibility.h>

// R's handle of an object, as Rinternals.h declares it.
typedef struct SEXPREC* SEXP;

extern "C" {

// ---- The .C entries, found by name (r_c_entries.cpp) ----
attribute_visible void xtest(int* alleleCounts, int* numAlleles,
                             double* observedStats, double* pValues,
                             int* histStatID, int* histBinCount,
                             double* histBounds, double* histData,
                             int* timeLimitSecs, double* tableCountOut);
attribute_visible void mtest(int* alleleCounts, int* numAlleles,
                             double* observedStats, double* pValues,
                             int* histStatID, int* histBinCount,
                             double* histBounds, double* histData,
                             int* timeLimitSecs, double* numTrials);
attribute_visible void xcount(int* alleleCounts, int* numAlleles,
                              double* tableCountInOut, int* timeLimitSecs);
// .Call (r_stat_entries.cpp): the batch test of biallelic variants.
attribute_visible SEXP snptest(SEXP homA, SEXP het, SEXP homB, SEXP threadCount);
// .Call: genotype counts of each column of a matrix of allele dosages.
attribute_visible SEXP dosagecount(SEXP dosage);

// ---- Runs on request (.Call, r_stat_entries.cpp) ----
// Each takes a request, a named list (see readRequest in r_request.cpp), and
// returns a named list whose `status` says how the run ended: "complete",
// "time limit", "table limit" (the count's ceiling) or "interrupted"
// (Ctrl-C; what the run had done by then is returned with it).
attribute_visible SEXP exactRun(SEXP request);
attribute_visible SEXP monteCarloRun(SEXP request);
attribute_visible SEXP countRun(SEXP request);
attribute_visible SEXP scoresRun(SEXP request);
// The rule by which a table is at least as extreme as the observed values
// of a request: list(llr_max, ln_prob_max, u_bound, x2_min, u_below), and
// the observed values as the tests use them (the LLR clamped).
attribute_visible SEXP extremeRuleOf(SEXP request);
// Hands an interrupt that a run returned as its status back to R.
attribute_visible SEXP resumeInterrupt();

// ---- What the library tells its host about its rules ----
// .Call: the limits of the entries and the tie rule, as a named list.
attribute_visible SEXP libraryLimits();
// .Call test entry of the count: with allele counts, runs the count from the
// top homozygote step as xcount does, but from `start` tables, under the
// ceiling and with the key coefficients `coefs` (whole numbers below 2^53)
// or, when coefs is empty, those xcount forms; with no counts, runs
// nothing. Either way returns list(count, memo), the memo as the last count
// left it.
attribute_visible SEXP countProbe(SEXP counts, SEXP coefs, SEXP start,
                                  SEXP ceiling);

// ---- X chromosome ----
// .Call: the exact test of biallelic variants on the X chromosome.
attribute_visible SEXP xChromosomeTest(SEXP maleA, SEXP maleB, SEXP femaleAA,
                                       SEXP femaleAB, SEXP femaleBB);

// ---- Genotype file readers (.Call entries) ----
attribute_visible SEXP chromosomeKinds();
// The samples of a .fam or .psam (read_samples.cpp parses them).
attribute_visible SEXP readSampleFile(SEXP path, SEXP psam);
// A genepop file, read by the engine's reader (read_genepop.h).
attribute_visible SEXP readGenepopFile(SEXP path);
attribute_visible SEXP vcfOpen(SEXP path, SEXP part);
attribute_visible SEXP vcfClose(SEXP reader);
// The one pass of hw_snps() over a genotype file (r_pass.cpp over the engine's pass).
attribute_visible SEXP snpPass(SEXP request);
attribute_visible SEXP pgenOpen(SEXP path, SEXP nSamples, SEXP nVariants);
attribute_visible SEXP pgenClose(SEXP reader);
attribute_visible SEXP pgenCounts(SEXP reader, SEXP first, SEXP count, SEXP sex, SEXP kind,
                                   SEXP alleles, SEXP cores);
// Cuts of a BGZF file at byte offsets (the first line after the next block
// start), a part between two cuts copied out behind the file's header, and
// the virtual offsets of a region from a .tbi or .csi index (bgzf_index.cpp).
attribute_visible SEXP bgzfCuts(SEXP path, SEXP offsets);
// Where the lines of given variants start in a .bim or .pvar, found in one
// reading, for shards that read their lines from there.
attribute_visible SEXP variantLines(SEXP path, SEXP pvar, SEXP variants);
// .Call: which rows a filter with keep_fewhet keeps for their few
// heterozygotes (r_filter.cpp).
attribute_visible SEXP fewHetPasses(SEXP p, SEXP threshold, SEXP midp, SEXP onX, SEXP hetObs,
                                    SEXP hetExp, SEXP AA, SEXP AB, SEXP BB);
// .Call: the samples a pass counts, founders alone or everyone.
attribute_visible SEXP foundersOnly(SEXP group, SEXP sex, SEXP founder, SEXP only);
// .Call: the variants of a .pgen, from its header or its .pvar, and the
// variants of a block of its reader.
attribute_visible SEXP pgenVariants(SEXP pgen, SEXP pvar);
attribute_visible SEXP indexRegion(SEXP path, SEXP chrom, SEXP begin, SEXP end);
// The part files of shards joined under the header of the first, and a
// joined file cut back to the rows of its first part.
attribute_visible SEXP joinParts(SEXP parts, SEXP gzip, SEXP append, SEXP outPath);
attribute_visible SEXP endResultRows(SEXP path, SEXP gzip, SEXP end, SEXP rows);
// The CRC-32 of a file's bytes, which the record of a part of shards keeps.
attribute_visible SEXP fileChecksum(SEXP path);
// The kind and identity of files, and the temporaries that outputs are
// written under, removed on SIGTERM and SIGHUP (outputs.cpp).
attribute_visible SEXP fileIdentity(SEXP paths);
attribute_visible SEXP makeTemporary(SEXP target);
attribute_visible SEXP publishTemporary(SEXP temporary, SEXP target);
attribute_visible SEXP dropTemporary(SEXP temporary);
// .Call: the text of a progress line (r_progress.cpp).
attribute_visible SEXP progressLineText(SEXP what, SEXP unit, SEXP done, SEXP total, SEXP seconds);
// .Call: the rows of a result's columns that a filter keeps (rows.cpp).
attribute_visible SEXP dropRows(SEXP columns, SEXP dropped, SEXP threadCount);
// A file of rows of hw_snps(out =) read back, and where its last line
// begins (result_file.cpp).
attribute_visible SEXP readResults(SEXP path, SEXP names, SEXP kinds, SEXP threads);
attribute_visible SEXP resultTrailer(SEXP path, SEXP gzip);
attribute_visible SEXP unescapeFields(SEXP fields);

// ---- Exported steps of the count, over its module-level state ----
attribute_visible void homozygote(uint32_t i, uint16_t* Rvec);
attribute_visible void heterozygote(uint32_t i, uint32_t j, uint16_t* Rvec);

}  // extern "C"

// Hands Ctrl-C, which a run caught and stopped for, back to R as an
// ordinary interrupt, once the run has released what it holds (r_host.cpp).
[[noreturn]] void raiseInterrupt();
// Raises what stopped a test run of k alleles by the entry `entry` (Ctrl-C,
// the C stack, no thread), or a count (Ctrl-C, the C stack), as an R
// condition; returns for a run that ran to its end or met a limit.
void raiseStop(int why, const char* entry, int k);
void raiseCountStop(int why, int k);
// The Monte Carlo test (runMonteCarloTest) with R's random stream as its
// uniform draws: unif_rand, after GetRNGstate and before PutRNGstate.
int monteCarloOnRStream(RunRequest& q, double* observedStats, double* pValues,
                        double* histData, double* scores, double* drawn);

// The request of a .Call run, read from its named list and checked by the
// engine's rules (r_request.cpp); raises an R error naming the field at
// fault. The counts point into the request.
void readRequest(SEXP request, const char* entry, RunKind kind, RunRequest& q);
// The result of a test run, list(status, p, tables, hist, observed), with p
// and hist allocated for request q and the observed values copied from it;
// protected once, which the caller undoes. setTestStatus fills in how the
// run ended and the tables it enumerated or drew.
SEXP newTestResult(const RunRequest& q);
void setTestStatus(SEXP result, int why, double tables);
// A new list with the given names, unprotected (r_objects.cpp).
SEXP namedList(const char* const* names, int n);

// Register the ALTREP classes of packed character columns
// (packed_strings.cpp), of repeated ones (repeated_strings.cpp) and of
// the rows a filter keeps of one (rows.cpp).
struct _DllInfo;
void registerPackedStrings(_DllInfo* dll);
void registerRepeatedStrings(_DllInfo* dll);
void registerKeptRows(_DllInfo* dll);

#endif
