// Shared declarations of the Zygotab library: the statistic codes, the
// module-level state of the exact test and of the table count, the entry
// points that R reaches through .C, and the statistics core that both tests
// build their lookup tables, thresholds and histogram scale from.
//
// Module-level state. Each run keeps its working state in a struct of its
// own (ExactRun in exact.cpp, CountRun in count.cpp; the Monte Carlo test
// its Evaluator and Histogram), passed from step to step, so that runs on
// several threads share nothing they write. The exported variables below
// are what callers may read after a call: each entry writes them from its
// run's state once, at the end of the run (publishRun in exact.cpp,
// publishCount in count.cpp), after it has released its arrays, so the
// array pointers are then null. The Monte Carlo test writes none of them.
#ifndef ZYGOTAB_H
#define ZYGOTAB_H

#include <atomic>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <R_ext/Visibility.h>

// R's handle of an object, as Rinternals.h declares it.
typedef struct SEXPREC* SEXP;

// R's NA of doubles: the NaN whose low 32 bits are 1954. The engine makes
// and tells it apart from other NaNs by its bits, as R does, so that the
// columns it fills read as NA in R and NaN stays NaN.
inline double naReal() {
    const uint64_t bits = 0x7FF00000000007A2ull;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
inline bool isNaReal(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof x);
    return std::isnan(x) && static_cast<uint32_t>(bits) == 1954;
}

// Codes of the four statistics; every vector of four observed values or
// P values holds them in this order.
enum StatCode : int { STAT_LLR = 0, STAT_PROB = 1, STAT_U = 2, STAT_X2 = 3 };

// Side of the U test: by the sign of the observed U, tables with U at or
// above the observed one (heterozygote deficiency), or at or below it
// (heterozygote excess).
enum USide : int { U_BY_SIGN = 0, U_DEFICIT = 1, U_EXCESS = 2 };

// ln 2 as the double nearest to it.
constexpr double LN2 = 0.6931471805599453;

// Observed values are moved toward zero by this factor so that a table whose
// statistic ties with the observed one, up to rounding, still counts.
constexpr double TIE_FACTOR = 0.9999999;

// The relative factor alone misses ties at zero (a perfect fit has LLR 0, a
// sample with one possible table has ln Prob 0); this absolute slack catches
// them. Distinct tables differ by far more.
constexpr double TIE_SLACK = 1e-9;

// Units in the last place of a sample's largest terms (S ln S) that the
// allowance for a tie grows by beyond TIE_SLACK (see tieSlack).
constexpr double TIE_ULPS = 64;

// Largest allele count that fits the 16-bit work vectors of the recursions.
constexpr int MAX_WORK_COUNT = 65535;

// Largest number of alleles for which k*k*(k-1), the size of the work-vector
// block, stays within a signed 32-bit integer.
constexpr int MAX_ALLELES = 1290;

// Why a variant that was read is not tested (UNTESTED_NONE when it is):
// the file stays readable, the variant is listed with the note of its code.
enum Untested : int { UNTESTED_NONE = 0, UNTESTED_NO_GT, UNTESTED_POLYPLOID, N_UNTESTED };
extern const char* const untestedNotes[N_UNTESTED];

// Entries of the memo of the counting recursion.
constexpr int MEMO_SIZE = 2000;

// An observed LLR above this is taken for a perfect fit (a table's LLR is
// never above 0).
constexpr double LLR_CLAMP = 1e-12;

// One memo entry: a sub-problem's key and the tables it added.
struct CountNode {
    double subCount;
    uint64_t key;
};

extern "C" {

// ---- Statistics core: state of the current or last exact test ----
extern attribute_visible double* exa;
extern attribute_visible double* lnFact;
extern attribute_visible double* xlnx;
extern attribute_visible double* uTerm1;
extern attribute_visible double* uTerm2;
extern attribute_visible double* x211;
extern attribute_visible double* x221;
extern attribute_visible double* x222;
extern attribute_visible double constProbTerm;
extern attribute_visible double constLLRterm;
extern attribute_visible uint32_t ntotal;
extern attribute_visible double maxLLR;
extern attribute_visible double maxlPr;
extern attribute_visible double minmaxU;
extern attribute_visible double minX2;
extern attribute_visible int HN;
extern attribute_visible double* hProb;
extern attribute_visible int statID;
extern attribute_visible double leftStat;
extern attribute_visible double statSpan;

// ---- Exact test ----
extern attribute_visible double pLLR;
extern attribute_visible double pPr;
extern attribute_visible double pU;
extern attribute_visible double pX2;
extern attribute_visible double probSum;
extern attribute_visible int* mi;

// ---- Shared by the exact test and the count, set afresh by each entry ----
extern attribute_visible uint32_t nAlleles;
extern attribute_visible int Rbytes;
extern attribute_visible uint16_t* Rarray;
extern attribute_visible double tableCount;
extern attribute_visible int timeLimit;
extern attribute_visible time_t start;

// ---- Table counting ----
extern attribute_visible double countLimit;
extern attribute_visible uint64_t* hashCoefs;
extern attribute_visible CountNode nodez[MEMO_SIZE];
extern attribute_visible int nextNode;

// ---- Entry points ----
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
// .Call: the batch test of biallelic variants (batch.cpp).
attribute_visible SEXP snptest(SEXP homA, SEXP het, SEXP homB, SEXP threadCount);
// .Call: genotype counts of each column of a matrix of allele dosages.
attribute_visible SEXP dosagecount(SEXP dosage);

// ---- Runs on request (.Call) ----
// Each takes a request, a named list (see readRequest in request.cpp), and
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
// .Call: the exact test of biallelic variants on the X chromosome (xchrom.cpp).
attribute_visible SEXP xChromosomeTest(SEXP maleA, SEXP maleB, SEXP femaleAA,
                                       SEXP femaleAB, SEXP femaleBB);

// ---- Genotype file readers (.Call entries) ----
attribute_visible SEXP chromosomeKinds();
attribute_visible SEXP chromosomeKindCodes(SEXP names);
attribute_visible SEXP readBim(SEXP path);
// The samples of a .fam or .psam (sample_files.cpp parses them).
attribute_visible SEXP readSampleFile(SEXP path, SEXP psam);
attribute_visible SEXP vcfOpen(SEXP path, SEXP part);
attribute_visible SEXP vcfClose(SEXP reader);
// The one pass of hw_snps() over a genotype file (src/pipeline.cpp).
attribute_visible SEXP snpPass(SEXP request);
attribute_visible SEXP readPvar(SEXP path);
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
// .Call: the text of a progress line (threads.cpp).
attribute_visible SEXP progressLineText(SEXP what, SEXP unit, SEXP done, SEXP total, SEXP seconds);
// .Call: the rows of a result's columns that a filter keeps (rows.cpp).
attribute_visible SEXP dropRows(SEXP columns, SEXP dropped, SEXP threadCount);
// A file of rows of hw_snps(out =) read back, and where its last line
// begins (result_file.cpp).
attribute_visible SEXP readResults(SEXP path, SEXP names, SEXP kinds, SEXP threads);
attribute_visible SEXP resultTrailer(SEXP path, SEXP gzip);
attribute_visible SEXP unescapeFields(SEXP fields);

// ---- Exported steps of the count ----
attribute_visible double twoAlleleSpecialCase(int* counts);
attribute_visible void homozygote(uint32_t i, uint16_t* Rvec);
attribute_visible void heterozygote(uint32_t i, uint32_t j, uint16_t* Rvec);
attribute_visible uint64_t makeHash(uint32_t a, uint16_t* Rvec);

}  // extern "C"

// ---- One variant of the batch test and of the X-chromosome test ----

// The entries of the table of j ln j that the batch test of variants of up
// to `largest` copies of an allele takes, and that table, filled.
int snpLogEntries(int largest);
void snpLogTable(int entries, double* xlnxTable);
// Tests one variant of genotype counts homA, het, homB (at most 2^30 in
// all) with that table; writes its seven P values (as snptest orders them)
// at row[0], row[stride], ... and returns its number of tables.
double snpTestVariant(int homA, int het, int homB, const double* xlnxTable, int xlnxEntries,
                      double* row, size_t stride);
// The X-chromosome exact test of one variant (males' allele counts,
// females' genotype counts) on a thread of a parallel loop: P, mid-P and
// the number of possible outcomes; false when the loop was stopped first.
bool xchromTestVariant(int maleA, int maleB, int femaleAA, int femaleAB, int femaleBB,
                       double& p, double& midp, double& outcomes);

// ---- Control of a long run: C stack, Ctrl-C, clock ----

// Why a run stopped before its end; RUNNING while it has not.
enum StopCause : int {
    RUNNING = 0,
    STOP_TIME = 1,       // the time limit (or the count's ceiling)
    STOP_STACK = 2,      // the C stack would run out
    STOP_INTERRUPT = 3,  // Ctrl-C
    STOP_NO_THREAD = 4   // a threaded run could start no thread
};

// Most threads that one run may ask for.
constexpr int MAX_THREADS = 1024;

// Both recursions go one C frame deeper per cell of a table, k(k-1)/2 frames
// in all, which for a few hundred alleles is more than a thread's stack.
// Every homozygote step asks stackRunningOut() first; on a yes the run stops
// as a limit would, and the entry, once everything is released, raises an R
// error instead of reporting a result.
struct StackGuard {
    uintptr_t entry;   // address near the base of the recursion
    uintptr_t budget;  // bytes it may use below that, 0 for no bound known
};
// For a recursion on R's thread: half of the process's stack limit.
void guardMainStack(StackGuard& guard, int k);
// For a recursion on a thread of its own: that thread's stack, as far as
// the system tells it.
void guardThreadStack(StackGuard& guard, int k);
bool stackRunningOut(const StackGuard& guard);

// Ctrl-C. R sets a flag on SIGINT and acts on it only where compiled code
// asks; asking runs R code that may jump, so it is done inside
// R_ToplevelExec, which returns instead. interruptRequested() asks at most
// once per INTERRUPT_POLL_MS, so that the check points of the recursions
// can call it freely. Main thread only. After the run has released what it
// holds, raiseInterrupt() hands the interrupt back to R as an ordinary one.
constexpr int INTERRUPT_POLL_MS = 50;
// The wall clock in milliseconds, from a clock that is cheap to read.
int64_t clockMillis();
struct InterruptPoll {
    int64_t next;  // milliseconds at which to ask next
};
void startInterruptPoll(InterruptPoll& poll);
// `now` is clockMillis(), which callers read for the time limit as well;
// whole seconds of it are those of time().
bool interruptRequested(InterruptPoll& poll, int64_t now);
inline bool interruptRequested(InterruptPoll& poll) {
    return interruptRequested(poll, clockMillis());
}
[[noreturn]] void raiseInterrupt();


// Runs work(data, t) for t = 0..threads-1, each on a thread of its own,
// while R's thread waits and watches: it sets `cause` to STOP_TIME once
// time(NULL) - start reaches timeLimit and to STOP_INTERRUPT on Ctrl-C. The
// work must look at `cause` often and end soon after it leaves RUNNING, and
// must take its share from a common pool, since fewer threads may start
// than asked for. When `report` is not null, R's thread calls
// report(data, false) two seconds into the run and every second after, and
// report(data, true) at the end if it called it before. Returns the number
// of threads that ran, 0 when none could start.
int runThreads(int threads, void (*work)(void*, int), void* data,
               std::atomic<int>& cause, time_t start, int timeLimit,
               void (*report)(void*, bool));
// Runs job(data, part) for part = 0 .. parts-1 on up to `threads` threads
// of the library's own, each taking the next part not yet taken, while R's
// thread watches for Ctrl-C (and calls report as runThreads does). The
// division into parts is the caller's and every part is done whole, so no
// result depends on the number of threads. Returns true when every part
// ran; false when Ctrl-C stopped the loop (parts not begun are skipped), in
// which case every later loop returns false at once until the entry calls
// takeInterrupt() and hands the interrupt to R. R's thread only.
bool parallelFor(int parts, int threads, void (*job)(void*, int), void* data,
                 void (*report)(void*, bool) = nullptr, void* reportData = nullptr);
template <typename Job>
bool parallelFor(int parts, int threads, Job job) {
    return parallelFor(
        parts, threads, [](void* f, int part) { (*static_cast<Job*>(f))(part); },
        static_cast<void*>(&job));
}
// Whether a loop was stopped by Ctrl-C since the last call; clears it.
bool takeInterrupt();
// On a thread of a parallel loop: whether the loop is being stopped, so
// that a long part may end early.
bool parallelStopping();
// The threads a run may use when `asked` for: at least 1, at most
// MAX_THREADS, OMP_THREAD_LIMIT and the R option Zygotab.threads where
// those are set. Reads R's options: R's thread only, in a frame that an R
// error may leave.
int threadsAllowed(int asked);
// The text of a progress line: `what` has done `done` of `total` (0: not
// known) `unit`s in `seconds`, with the percent done, the rate and the
// time left where they are known, counts with commas between thousands
// ("exact test: 1,200,000 / 4,000,000 tables (30.0%), 600,000 tables/s,
// 5 s left"). Written to out, `size` bytes, cut to fit; returns its length.
size_t progressText(char* out, size_t size, const char* what, const char* unit, double done,
                    double total, double seconds);
// Writes that text to R's console, on one line that each call overwrites;
// `last` clears the line.
void showProgress(const char* what, const char* unit, double done, double total, double seconds,
                  bool last);
// The line of the run that R's thread watches (runThreads), in tables,
// timed from the run's start.
void progressLine(const char* what, double done, double total, bool last);
// Sets `cause` to `why` unless a run's cause is set already.
void stopAllThreads(std::atomic<int>& cause, int why);

// ---- Statistics core, shared by the exact and the Monte Carlo test ----

// Input checks of the entries. Each raises an R error naming the entry and
// the fault, and returns only when the input is sound.
struct SampleRules {
    const char* entry;     // name used in the error message
    int maxAlleles;        // largest k accepted
    int maxCount;          // largest single count accepted
    bool positive;         // counts must be at least 1 (else at least 0)
    bool largestFirst;     // counts must not increase
};
// Checks k and the counts; returns S, the number of allele copies.
int checkSample(const int* counts, int k, const SampleRules& rules);
// Checks the histogram code when a histogram is asked for.
void checkHistogram(const char* entry, int statCode, int binCount);

// ln j! and j ln j for j = 0..m1, one logarithm per j.
void fillLogTables(int m1, double* lnFactTable, double* xlnxTable);
// j / m for j = 0..m/2: the U term of a homozygote of an allele with m copies.
void fillUTerm(int m, double* uTerm);
// Expected genotype counts, row-major k by k, cells on and below the
// diagonal. S is the number of allele copies.
void fillExpected(const int* counts, int k, int S, double* expected);
// (e - j)^2 / e for j = 0..last: chi-square terms of one cell.
void fillChiSquareTerms(double e, int last, double* terms);
// A zero-filled block of doubles from R_chk_calloc.
double* allocDoubles(size_t count);

// The lookup tables of a sample and its expected counts, allocated
// zero-filled with R_chk_calloc in this order and filled; counts[0] and
// counts[1] size them, so the counts must be largest first.
struct LookupTables {
    double *xlnx, *lnFact, *uTerm1, *uTerm2, *x211, *x222, *x221, *exa;
};
LookupTables buildLookupTables(const int* counts, int k, int S);
// Releases every table with R_chk_free and sets its pointer to null.
void releaseLookupTables(LookupTables& t);

// ln( n! m1!...mk! 2^n / (2n)! ), the constant part of ln Prob.
double probConstant(const int* counts, int k, int S);
// m1 ln m1 + ... + mk ln mk - n ln 2 - n ln n, the constant part of LLR.
double llrConstant(const int* counts, int k, int S, const double* xlnxTable);

// The band of ties: how far from the observed values a table's statistics
// may lie and still tie with them. The .C entries move the observed values
// toward zero by TIE_FACTOR and add the tie slack; the package's own runs
// take only what the rounding of the computation can account for, so that
// a table that is merely close to the observed one is not counted as a tie.
enum TieBand : int { TIE_BAND_FACTOR = 0, TIE_BAND_ROUNDING = 1 };

// The observed values, moved toward zero by TIE_FACTOR in the factor band;
// building them sets an observed LLR above 1e-12 to 0 in the caller's
// vector.
struct Thresholds {
    double maxLLR, maxlPr, minmaxU, minX2;
    int band;  // a TieBand
};
Thresholds observedThresholds(double* observedStats, int band = TIE_BAND_FACTOR);

// The rule by which a table is at least as extreme as the observed sample,
// with the tie slack folded in; `side` (a USide) says which tables count for
// U. Comparisons with NaN are false, so a NaN statistic or threshold counts
// nothing.
struct ExtremeRule {
    double llrMax, lnProbMax, uBound, x2Min;
    bool uBelow;  // U counts at or below uBound, else at or above it
    bool llr(double v) const { return llrMax >= v; }
    bool lnProb(double v) const { return lnProbMax >= v; }
    bool u(double v) const { return uBelow ? v <= uBound : v >= uBound; }
    bool x2(double v) const { return v >= x2Min; }
};
// `alleles` is the sample's number of alleles, whose cells the sums of the
// statistics run over.
ExtremeRule extremeRule(const Thresholds& t, int copies, int side = U_BY_SIGN,
                        int alleles = 2);
// The absolute allowance for a tie in a sample of `copies` allele copies.
double tieSlack(int copies);
// Units of DBL_EPSILON in roundingTieAllowance per operation and unit of
// magnitude: twice half a unit for each of the two probabilities compared,
// four times over (see roundingTieAllowance).
constexpr double ROUNDING_TIE_UNITS = 4;
// The relative allowance (in probability, or absolute in its logarithm) for
// a tie between two probabilities each formed by at most `operations`
// rounded operations on values of magnitude at most `magnitude`: tables
// closer than this count as ties, tables further apart as distinct.
double roundingTieAllowance(double magnitude, double operations);

// ---- A run on request ----
// What a .Call run was asked to do, read from its request list and checked
// by readRequest (request.cpp), which raises an R error naming the field at
// fault. The counts point into the request.
enum RunKind : int { RUN_EXACT, RUN_MONTECARLO, RUN_COUNT, RUN_SCORES, RUN_RULE };
struct RunRequest {
    const int* counts;
    int k, S;
    double observed[4];  // LLR, Prob, U, X2
    int side;            // a USide
    int band;            // a TieBand
    int threads;         // 1..MAX_THREADS
    bool pieces;         // exact: enumerate in pieces on threads
    int streams;         // Monte Carlo: 1 (R's stream, as mtest) or MC_STREAMS
    bool progress;       // report a long run on R's console
    int histStat, bins;  // bins 0: no histogram
    double bounds[2];
    int timeLimit;       // seconds
    double trials;       // Monte Carlo, scores: tables to draw
    double ceiling;      // count: stop past this many tables (0: none)
    double work;         // count: stop past this many steps (0: none)
    double expected;     // exact: tables known to lie ahead, 0 when not known
    // Monte Carlo: when set, the uniform draws in [0, 1) that seed the
    // generators come from uniform(uniformState) instead of R's stream.
    double (*uniform)(void*);
    void* uniformState;
};
// Number of independent streams of a Monte Carlo run on threads.
constexpr int MC_STREAMS = 64;
void readRequest(SEXP request, const char* entry, RunKind kind, RunRequest& q);
// The request of the .C test entry `entry` of kind RUN_EXACT (xtest) or
// RUN_MONTECARLO (mtest), from its arguments: the sample and the histogram
// checked as a run checks them, U on the side of its observed sign, the
// band of ties of the .C entries, R's thread and stream.
void readEntryRequest(const char* entry, RunKind kind, int* alleleCounts, int* numAlleles,
                      int* histStatID, int* histBinCount, const double* histBounds,
                      int* timeLimitSecs, RunRequest& q);
// The bodies of the exact test, the Monte Carlo test and the count, as
// exact.cpp, montecarlo.cpp and count.cpp describe them, for the engine's
// callers beside the entries (the run plan, the test of a site of many
// alleles); R's thread only, as the entries.
int runExactTest(const RunRequest& q, double* observedStats, double* pValues,
                 double* histData, double* signedTables, double* tables);
int runMonteCarloTest(const RunRequest& q, double* observedStats, double* pValues,
                      double* histData, double* scores, double* drawn);
int countTables(const int* counts, int k, double ceiling, int timeLimitSecs,
                double* signedTables, double workLimit, bool* outOfWork);
// The result of a test run, list(status, p, tables, hist, observed), with p
// and hist allocated for request q and the observed values copied from it;
// protected once, which the caller undoes. setTestStatus fills in how the
// run ended and the tables it enumerated or drew.
SEXP newTestResult(const RunRequest& q);
void setTestStatus(SEXP result, int why, double tables);
// The name of a run's status for a stop cause; `tableLimit` for a count
// stopped by its ceiling.
const char* statusName(int why, bool tableLimit);
// A new list with the given names, unprotected (readers.cpp).
SEXP namedList(const char* const* names, int n);

// ---- The walk over the tables of a two-allele sample (twoallele.cpp) ----

// A table of a sample with allele counts m1 >= m2: its homozygotes of the
// commoner allele, heterozygotes and homozygotes of the rarer one.
struct TwoAlleleTable {
    int64_t a11, a21, a22;
};
inline TwoAlleleTable twoAlleleTable(int64_t m1, int64_t m2, int64_t a22) {
    return {(m1 - m2) / 2 + a22, m2 - 2 * a22, a22};
}
// p(a22 + step) / p(a22) for the table c, step +1 or -1. Cells up to 2^31
// make products up to 2^62, rounded once each where they pass 2^53.
inline double twoAlleleRatio(const TwoAlleleTable& c, int step) {
    const double a11 = static_cast<double>(c.a11);
    const double a21 = static_cast<double>(c.a21);
    const double a22 = static_cast<double>(c.a22);
    if (step > 0) return (a21 * (a21 - 1)) / (4 * ((a11 + 1) * (a22 + 1)));
    return (4 * (a11 * a22)) / ((a21 + 2) * (a21 + 1));
}
// The a22 of the most probable table (the lower of two equally probable).
int64_t twoAlleleMode(int64_t m1, int64_t m2);
// The probability of table `to` relative to table `from` times q 2^-scale,
// carried by the walk's steps into q and scale.
void twoAlleleCarry(int64_t m1, int64_t m2, int64_t from, int64_t to, double& q,
                    int& scale);
// Below 2^-RESCALE_BITS a running probability is scaled up by 2^RESCALE_BITS
// (exactly), so that it neither underflows nor loses digits to subnormal
// rounding before it is negligible; true when it was.
constexpr int RESCALE_BITS = 512;
inline bool rescale(double& q, int& scale) {
    if (!(q < 0x1p-512) || q == 0) return false;
    q *= 0x1p512;
    scale += RESCALE_BITS;
    return true;
}
// Rounded operations per step of the walk: two products, a quotient and the
// product with the running probability (see roundingTieAllowance).
constexpr double OPS_PER_STEP = 4;

// Where a table stands against the observed one by probability.
enum TableClass : int { TABLE_ABOVE = 0, TABLE_TIE = 1, TABLE_BELOW = 2 };
// A run of tables from..to (a22) of one class, whose probabilities add up
// to sum 2^-scale relative to the walk's reference table.
struct TableRun {
    double sum;
    int scale;
    int cls;
    int64_t from, to;
};
// Most cuts a side takes, and most runs it gives: one per cut, two class
// changes, three rescales and the first.
constexpr int SIDE_CUTS = 16;
constexpr int SIDE_RUNS = SIDE_CUTS + 6;
// One side of a walk: what walkSide needs and what it gives.
struct SideWalk {
    int64_t m1, m2;        // the sample
    int64_t first, last;   // a22 of the first table and of the last there is
    int step;              // +1 or -1
    double q;              // probability of the first table, times 2^scale,
    int scale;             // relative to the reference table
    double chain;          // steps from the reference to the first table
    double observed;       // the observed table's, times 2^observedScale,
    int observedScale;
    double observedChain;  // and the steps behind it
    double least;          // a lower bound of every P value times the sum
    int leastScale;        // of all tables, times 2^leastScale
    const int64_t* cuts;   // tables at which a run starts, in walk order
    int cutCount;
    TableRun* segments;    // room for SIDE_RUNS runs
    int segmentCount;
};
void walkSide(SideWalk& w);

// A sum of terms of very different scales: value 2^-scale.
struct ScaledSum {
    double value = 0;
    int scale = 0;
    void add(double v, int s);
};
// in / (in + out) of sums at their scales, at most 1 however they round.
double shareOf(double in, int inScale, double out, int outScale);

// Left edge and bins per unit of the histogram of statCode over bounds[0..1];
// LLR and Prob are binned on the -2 scale.
void histogramScale(int statCode, int binCount, const double* bounds,
                    double* left, double* span);

// (x)^2 as R_pow_di(x, 2) gives it: that routine multiplies x by itself
// once, so the product is the same double, without the call.
inline double square(double x) { return x * x; }

// Below this ln Prob, exp() underflows to exactly 0; skipping the call there
// keeps deep tails of large samples from the slow underflow path of exp.
constexpr double LN_PROB_UNDERFLOW = -746.0;

// Bin of scaled position p = (v - left) * span: p truncated toward zero, or
// -1 when that lies outside 0..binCount-1 (NaN included).
inline int histogramBin(double p, int binCount) {
    return (p > -1.0 && p < binCount) ? static_cast<int>(p) : -1;
}

// Register the ALTREP classes of packed character columns
// (packed_strings.cpp), of repeated ones (repeated_strings.cpp) and of
// the rows a filter keeps of one (rows.cpp).
struct _DllInfo;
void registerPackedStrings(_DllInfo* dll);
void registerRepeatedStrings(_DllInfo* dll);
void registerKeptRows(_DllInfo* dll);

#endif
