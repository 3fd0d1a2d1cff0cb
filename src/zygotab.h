// Shared declarations of the Zygotab engine: the statistic codes, the
// module-level state of the exact test and of the table count, the
// statistics core that both tests build their lookup tables, thresholds and
// histogram scale from, and the kernels that the front ends call. Nothing
// here needs R: the R package's entries are declared in r_entries.h.
//
// Module-level state. Each run keeps its working state in a struct of its
// own (ExactRun in stat_exact.cpp, CountRun in stat_count.cpp; the Monte
// Carlo test its Evaluator and Histogram), passed from step to step, so
// that runs on several threads share nothing they write. The exported
// variables below are what callers may read after a call: each run writes
// them from its state once, at its end (publishRun in stat_exact.cpp,
// publishCount in stat_count.cpp), after it has released its arrays, so
// the array pointers are then null. The Monte Carlo test writes none of
// them. The engine defines them once (stat_core.cpp, stat_exact.cpp,
// stat_count.cpp), under the C names that the R package's callers find
// them by; another front end need not read them.
#ifndef ZYGOTAB_H
#define ZYGOTAB_H

#include <atomic>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>

#include "run_host.h"

// The C names that the library exports under their own names, for callers
// that find them by name: default visibility in a build that hides the rest.
#if defined(__GNUC__)
#define ZYGOTAB_EXPORT __attribute__((visibility("default")))
#else
#define ZYGOTAB_EXPORT
#endif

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
// R's NaN, the quiet NaN with no payload, for results that are no number.
inline double nanReal() { return std::numeric_limits<double>::quiet_NaN(); }
// R's NA of integers: the least int, which no count takes.
constexpr int NA_INT = INT32_MIN;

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
extern ZYGOTAB_EXPORT double* exa;
extern ZYGOTAB_EXPORT double* lnFact;
extern ZYGOTAB_EXPORT double* xlnx;
extern ZYGOTAB_EXPORT double* uTerm1;
extern ZYGOTAB_EXPORT double* uTerm2;
extern ZYGOTAB_EXPORT double* x211;
extern ZYGOTAB_EXPORT double* x221;
extern ZYGOTAB_EXPORT double* x222;
extern ZYGOTAB_EXPORT double constProbTerm;
extern ZYGOTAB_EXPORT double constLLRterm;
extern ZYGOTAB_EXPORT uint32_t ntotal;
extern ZYGOTAB_EXPORT double maxLLR;
extern ZYGOTAB_EXPORT double maxlPr;
extern ZYGOTAB_EXPORT double minmaxU;
extern ZYGOTAB_EXPORT double minX2;
extern ZYGOTAB_EXPORT int HN;
extern ZYGOTAB_EXPORT double* hProb;
extern ZYGOTAB_EXPORT int statID;
extern ZYGOTAB_EXPORT double leftStat;
extern ZYGOTAB_EXPORT double statSpan;

// ---- Exact test ----
extern ZYGOTAB_EXPORT double pLLR;
extern ZYGOTAB_EXPORT double pPr;
extern ZYGOTAB_EXPORT double pU;
extern ZYGOTAB_EXPORT double pX2;
extern ZYGOTAB_EXPORT double probSum;
extern ZYGOTAB_EXPORT int* mi;

// ---- Shared by the exact test and the count, set afresh by each entry ----
extern ZYGOTAB_EXPORT uint32_t nAlleles;
extern ZYGOTAB_EXPORT int Rbytes;
extern ZYGOTAB_EXPORT uint16_t* Rarray;
extern ZYGOTAB_EXPORT double tableCount;
extern ZYGOTAB_EXPORT int timeLimit;
extern ZYGOTAB_EXPORT time_t start;

// ---- Table counting ----
extern ZYGOTAB_EXPORT double countLimit;
extern ZYGOTAB_EXPORT uint64_t* hashCoefs;
extern ZYGOTAB_EXPORT CountNode nodez[MEMO_SIZE];
extern ZYGOTAB_EXPORT int nextNode;

// ---- Exported steps of the count ----
ZYGOTAB_EXPORT double twoAlleleSpecialCase(int* counts);
ZYGOTAB_EXPORT uint64_t makeHash(uint32_t a, uint16_t* Rvec);

}  // extern "C"

// ---- The batch test of biallelic variants (stat_batch.cpp) ----

// Columns of the batch test's P values, one row per variant.
enum BatchColumn : int {
    COL_LLR = 0, COL_PROB, COL_U, COL_X2, COL_MIDP, COL_EXCESS, COL_DEFICIT,
    COLUMN_COUNT
};
// The entries of the table of j ln j that the batch test of variants of up
// to `largest` copies of an allele takes, and that table, filled.
int snpLogEntries(int largest);
void snpLogTable(int entries, double* xlnxTable);
// Tests one variant of genotype counts homA, het, homB (at most 2^30 in
// all) with that table; writes its seven P values (in BatchColumn order)
// at row[0], row[stride], ... and returns its number of tables.
double snpTestVariant(int homA, int het, int homB, const double* xlnxTable, int xlnxEntries,
                      double* row, size_t stride);
// Checks the genotype counts of `variants` variants: none NA or negative,
// at most INT32_MAX / 2 genotypes a variant, so that its allele copies fit
// an int. Returns an error message written to `message`, or nullptr.
const char* checkGenotypeCounts(const int* homA, const int* het, const int* homB,
                                int64_t variants, char* message, size_t size);
// The most copies of one allele among the variants (checked counts).
int largestAlleleCopies(const int* homA, const int* het, const int* homB, int variants);
// Tests every variant on up to `threads` threads with the table that
// snpLogTable filled: P values column-major, `variants` rows of
// COLUMN_COUNT columns, and the number of tables of each. Each variant is
// tested on its own, so nothing depends on the threads. False when Ctrl-C
// stopped it (the interrupt is taken, for the caller to hand on).
bool snpTestPanel(const int* homA, const int* het, const int* homB, int variants, int threads,
                  const double* xlnxTable, int xlnxEntries, double* pValues, double* tables);

// ---- The X-chromosome test (stat_xchrom.cpp) ----

// The X-chromosome exact test of one variant (males' allele counts,
// females' genotype counts) on a thread of a parallel loop: P, mid-P and
// the number of possible outcomes; false when the loop was stopped first.
bool xchromTestVariant(int maleA, int maleB, int femaleAA, int femaleAB, int femaleBB,
                       double& p, double& midp, double& outcomes);
// The names of the five columns of counts of the X-chromosome test, in
// their order, as messages name them.
extern const char* const xChromosomeColumnNames[5];
// Checks the counts of `variants` variants in those five columns: none NA
// or negative, males plus twice the females
// within an int. Returns an error message written to `message`, or nullptr.
const char* checkXChromosomeCounts(const int* const* columns, int64_t variants,
                                   char* message, size_t size);
// Tests every variant on the calling thread, asking for Ctrl-C as it goes:
// P, mid-P and the number of outcomes of each. False when Ctrl-C stopped it.
bool xChromosomeTestPanel(const int* const* columns, int64_t variants, double* p,
                          double* midp, double* outcomes);

// ---- Genotype counts of allele dosages (stat_dosage.cpp) ----

// For each of `cols` columns of `rows` dosages (column-major, doubles or,
// with `integers`, ints), the individuals with dosage 0, 1, 2 and those
// missing (NaN, NA_INT), four counts a column in `counts`, up to the first
// column that holds a value that is none of these. Returns the position
// (from 1, column-major) of that value, 0 when there is none.
double countDosages(const void* dosage, bool integers, int64_t rows, int64_t cols,
                    double* counts);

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
// as a limit would, and reports STOP_STACK, which the front end turns into
// an error once everything is released.
struct StackGuard {
    uintptr_t entry;   // address near the base of the recursion
    uintptr_t budget;  // bytes it may use below that, 0 for no bound known
};
// For a recursion on the front end's thread: half of the process's stack
// limit.
void guardMainStack(StackGuard& guard, int k);
// For a recursion on a thread of its own: that thread's stack, as far as
// the system tells it.
void guardThreadStack(StackGuard& guard, int k);
bool stackRunningOut(const StackGuard& guard);

// Ctrl-C. The front end tells whether the user asked to stop
// (hostInterruptRequested), which may be slow; interruptRequested() asks it
// at most once per INTERRUPT_POLL_MS, so that the check points of the
// recursions can call it freely. Main thread only. A run stopped so
// reports STOP_INTERRUPT once it has released what it holds, and the front
// end hands the interrupt on.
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

// Input checks of the entries. Each returns an error message naming the
// entry and the fault, written to `message`, or nullptr when the input is
// sound.
struct SampleRules {
    const char* entry;     // name used in the error message
    int maxAlleles;        // largest k accepted
    int maxCount;          // largest single count accepted
    bool positive;         // counts must be at least 1 (else at least 0)
    bool largestFirst;     // counts must not increase
};
// Checks k and the counts; sets `copies` to S, the number of allele copies.
const char* checkSample(const int* counts, int k, const SampleRules& rules, int& copies,
                        char* message, size_t size);
// Checks the histogram code when a histogram is asked for.
const char* checkHistogram(const char* entry, int statCode, int binCount, char* message,
                           size_t size);
// Room for any message of the checks.
constexpr size_t CHECK_MESSAGE_SIZE = 256;

// ln j! and j ln j for j = 0..m1, one logarithm per j.
void fillLogTables(int m1, double* lnFactTable, double* xlnxTable);
// j / m for j = 0..m/2: the U term of a homozygote of an allele with m copies.
void fillUTerm(int m, double* uTerm);
// Expected genotype counts, row-major k by k, cells on and below the
// diagonal. S is the number of allele copies.
void fillExpected(const int* counts, int k, int S, double* expected);
// (e - j)^2 / e for j = 0..last: chi-square terms of one cell.
void fillChiSquareTerms(double e, int last, double* terms);
// A zero-filled block of doubles from hostCalloc.
double* allocDoubles(size_t count);

// The lookup tables of a sample and its expected counts, allocated
// zero-filled with hostCalloc in this order and filled; counts[0] and
// counts[1] size them, so the counts must be largest first.
struct LookupTables {
    double *xlnx, *lnFact, *uTerm1, *uTerm2, *x211, *x222, *x221, *exa;
};
LookupTables buildLookupTables(const int* counts, int k, int S);
// Releases every table with hostFree and sets its pointer to null.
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
// Where the Monte Carlo test takes the uniform draws in [0, 1) that seed
// its generators and, with one stream, shuffle its lanes: draw(data), on
// the calling thread, after one begin(data) and before one end(data)
// (either may be null), which come as late and as early as the draws allow.
// The R package draws from R's random stream, loaded and saved by begin
// and end; another front end may draw from a generator of a seed of its own.
struct UniformSource {
    double (*draw)(void*);
    void (*begin)(void*);
    void (*end)(void*);
    void* data;
};
// What a run was asked to do, read by a front end from what it was given
// and checked by the rules below. The counts point into the request.
enum RunKind : int { RUN_EXACT, RUN_MONTECARLO, RUN_COUNT, RUN_SCORES, RUN_RULE };
struct RunRequest {
    const int* counts;
    int k, S;
    double observed[4];  // LLR, Prob, U, X2
    int side;            // a USide
    int band;            // a TieBand
    int threads;         // 1..MAX_THREADS
    bool pieces;         // exact: enumerate in pieces on threads
    int streams;         // Monte Carlo: 1 (one stream, as mtest) or MC_STREAMS
    bool progress;       // report a long run on the front end's progress line
    int histStat, bins;  // bins 0: no histogram
    double bounds[2];
    int timeLimit;       // seconds
    double trials;       // Monte Carlo, scores: tables to draw
    double ceiling;      // count: stop past this many tables (0: none)
    double work;         // count: stop past this many steps (0: none)
    double expected;     // exact: tables known to lie ahead, 0 when not known
    UniformSource uniform;  // Monte Carlo, scores
};
// Number of independent streams of a Monte Carlo run on threads.
constexpr int MC_STREAMS = 64;
// Bins of a histogram beyond this would take more memory than any plot
// needs (2^24 doubles, 128 MB).
constexpr int MAX_BINS = 1 << 24;
// Tables a Monte Carlo run may draw: its tallies are exact up to 2^53.
constexpr double MAX_TRIALS = 9007199254740992.0;
// What the counts of a run of `kind` must be, named `entry` in messages.
SampleRules sampleRules(const char* entry, RunKind kind, int k);
// The request of the .C test entry `entry` of kind RUN_EXACT (xtest) or
// RUN_MONTECARLO (mtest), from its arguments: the sample and the histogram
// checked as a run checks them, U on the side of its observed sign, the
// band of ties of the .C entries, one thread and one stream. Returns an
// error message as the checks do, or nullptr.
const char* readEntryRequest(const char* entry, RunKind kind, int* alleleCounts,
                             int* numAlleles, int* histStatID, int* histBinCount,
                             const double* histBounds, int* timeLimitSecs, RunRequest& q,
                             char* message, size_t size);
// The name of a run's status for a stop cause; `tableLimit` for a count
// stopped by its ceiling.
const char* statusName(int why, bool tableLimit);

// ---- The kernels ----
// Each runs on the calling thread (which may start threads of its own),
// allocates through hostCalloc and releases everything before it returns,
// and returns the cause that stopped it, RUNNING when it ran to its end.

// The exact test (stat_exact.cpp): builds the lookup tables, constants,
// thresholds (in the request's band of ties) and histogram scale,
// enumerates every table, on the calling thread or, with q.pieces, in
// pieces on q.threads threads, and writes the four sums of the P values,
// the signed table count (negative when a limit stopped the run), the
// tables enumerated and the histogram; the observed LLR may be set to 0
// (see observedThresholds). Publishes the run (see the top of this file).
int runExactTest(const RunRequest& q, double* observedStats, double* pValues,
                 double* histData, double* signedTables, double* tables);
// The Monte Carlo test (stat_montecarlo.cpp): draws ceil(trials / 8)
// batches of eight tables, from one stream or from MC_STREAMS, unless a
// limit stops it first, and writes each statistic's share of extreme
// tables among those drawn (NaN when none was), the histogram (tables per
// bin) and the number of tables drawn; with `scores` (room for q.trials,
// one stream) the U of every table drawn, in the order drawn.
int runMonteCarloTest(const RunRequest& q, double* observedStats, double* pValues,
                      double* histData, double* scores, double* drawn);
// The count (stat_count.cpp): the number of tables of the counts (checked),
// stopped past `ceiling` tables (below 1: none), by the time limit or past
// `workLimit` steps (0: none), written to `signedTables`, negative when a
// limit stopped it; `outOfWork` says whether the steps did. A limit's stop
// returns RUNNING; Ctrl-C and the C stack return their causes.
int countTables(const int* counts, int k, double ceiling, int timeLimitSecs,
                double* signedTables, double workLimit = 0, bool* outOfWork = nullptr);
// The count from the top homozygote step as countTables makes it for k >= 3
// checked counts, but from `startCount` tables, under `ceiling` as given and
// with the key coefficients `coefs` (k whole numbers below 2^53; null: those
// countTables forms). The memo is left in the module-level state.
int probeCount(const int* counts, int k, const double* coefs, double ceiling,
               double startCount);
// Steps H and T of the count for a caller that has set the module-level
// state of a count, as the exported steps homozygote and heterozygote run
// them; pairs outside 2 <= j < i <= k do nothing.
int homozygoteStep(uint32_t i, uint16_t* Rvec);
int heterozygoteStep(uint32_t i, uint32_t j, uint16_t* Rvec);

// ---- The walk over the tables of a two-allele sample (stat_two_allele.cpp) ----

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

#endif
