// Monte Carlo test: draws random genotype tables with the sample's allele
// counts by pairing its allele copies at random, eight tables per batch,
// counts for each statistic the tables at least as extreme as the observed
// sample, and fills the histogram of one statistic with tables per bin.
// Everything it works on belongs to the call; the module-level state of the
// exact test is never touched.
#include "zygotab.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <R_ext/Arith.h>
#include <R_ext/Error.h>
#include <R_ext/RS.h>
#include <R_ext/Random.h>

#include "mwc.h"

namespace {

// Tallies and histogram counts are kept in doubles on the way out; up to
// 2^53 every count of tables is exact.
constexpr double MAX_TRIALS = 9007199254740992.0;

// Counts below this get their chi-square term of every cell from a table:
// most cells of alleles beyond the first two hold small counts, and a
// lookup spares the division. The table holds (e - j)^2 / e, the same
// double as (j - e)^2 / e, so the statistic does not change.
constexpr uint32_t SMALL_COUNT = 8;

template <typename T>
T* allocate(size_t count) {
    return static_cast<T*>(R_chk_calloc(count, sizeof(T)));
}

// The sample and the lookup tables and constants that turn a drawn table
// into its four statistics.
struct Evaluator {
    const int* counts;
    int k;
    uint32_t S, n;  // allele copies and individuals
    const double *lnFact, *xlnx, *uTerm1, *uTerm2, *x211, *x221, *x222, *exa;
    const double* smallTerms;  // SMALL_COUNT chi-square terms per cell
    double constProbTerm, constLLRterm;
};

// The histogram of one statistic; nothing is binned unless `bins` > 0.
struct Histogram {
    double* counts;
    int bins, stat;
    double left, span;
};

// LLR, ln Prob, U and X2, in code order, of the folded table in `cells`.
// Alleles 1 and 2 come from the lookup tables; every further allele adds
// its homozygote to h and U, then its cells, the diagonal last.
inline void evaluate(const Evaluator& e, const uint32_t* cells, double* stats) {
    const int k = e.k;
    const uint32_t a11 = cells[0], a21 = cells[k], a22 = cells[k + 1];
    double F = (e.lnFact[a11] + e.lnFact[a21]) + e.lnFact[a22];
    double G = (e.xlnx[a11] + e.xlnx[a21]) + e.xlnx[a22];
    double V = e.uTerm1[a11] + e.uTerm2[a22];
    double X = (e.x211[a11] + e.x221[a21]) + e.x222[a22];
    uint32_t h = a11 + a22;
    for (int i = 2; i < k; i++) {
        const uint32_t* row = cells + i * k;
        const double* expected = e.exa + i * k;
        const double* small = e.smallTerms + static_cast<size_t>(i) * k * SMALL_COUNT;
        h += row[i];
        V += static_cast<double>(row[i]) / static_cast<double>(e.counts[i]);
        for (int j = 0; j <= i; j++, small += SMALL_COUNT) {
            const uint32_t a = row[j];
            F += e.lnFact[a];
            G += e.xlnx[a];
            X += a < SMALL_COUNT ? small[a] : square(a - expected[j]) / expected[j];
        }
    }
    const double homozygoteTerm = static_cast<double>(h) * LN2;
    stats[STAT_LLR] = (e.constLLRterm - G) - homozygoteTerm;
    stats[STAT_PROB] = (e.constProbTerm - F) - homozygoteTerm;
    stats[STAT_U] = V * static_cast<double>(e.S) - static_cast<double>(e.n);
    stats[STAT_X2] = X;
}

// Runs up to `batches` batches of eight tables on the lanes in `rows`,
// asking stop() before each one, and adds every table into `tallies` and
// the histogram. With `scores`, the U of the first `scoreCount` tables goes
// there too, in the order drawn. Returns the number of batches completed.
// Everything the loop reads per table is a local copy.
template <typename Stop>
uint64_t drawBatches(const Evaluator evaluator, const ExtremeRule rule,
                     const Histogram hist, uint64_t* rows, uint32_t* cells,
                     MwcState& generator, uint64_t batches, Stop&& stop,
                     uint64_t* tallies, double* scores = nullptr,
                     uint64_t scoreCount = 0) {
    const uint32_t S = evaluator.S, n = evaluator.n;
    const int k = evaluator.k;
    uint64_t tLLR = 0, tProb = 0, tU = 0, tX2 = 0;
    uint64_t done = 0;
    for (; done < batches; done++) {
        if (stop()) break;
        shuffleRows(rows, S, generator);
        pairLanes(rows, n, k, cells);
        for (int lane = 0; lane < LANES; lane++) {
            uint32_t* table = cells + lane * k * k;
            foldTable(table, k);
            double stats[4];
            evaluate(evaluator, table, stats);
            tLLR += rule.llr(stats[STAT_LLR]);
            tProb += rule.lnProb(stats[STAT_PROB]);
            tU += rule.u(stats[STAT_U]);
            tX2 += rule.x2(stats[STAT_X2]);
            if (hist.bins > 0) {
                const int bin = histogramBin(
                    (stats[hist.stat] - hist.left) * hist.span, hist.bins);
                if (bin >= 0) hist.counts[bin] += 1;
            }
            const uint64_t drawn = done * LANES + static_cast<uint64_t>(lane);
            if (scores && drawn < scoreCount) scores[drawn] = stats[STAT_U];
        }
    }
    tallies[STAT_LLR] += tLLR;
    tallies[STAT_PROB] += tProb;
    tallies[STAT_U] += tU;
    tallies[STAT_X2] += tX2;
    return done;
}

// The checks common to both entries, raising an R error on a fault;
// returns S.
int checkMonteCarlo(const char* entry, const int* counts, int k, int histStat,
                    int binCount, double requested) {
    const SampleRules rules = {entry, MAX_LANE_ALLELES, INT32_MAX, true, true};
    const int S = checkSample(counts, k, rules);
    checkHistogram(entry, histStat, binCount);
    if (std::isnan(requested) || requested < 0 || requested > MAX_TRIALS)
        Rf_error("%s: the number of trials must be a number from 0 to "
                 "2^53, got %g", entry, requested);
    return S;
}

// The lookup tables and constants of the sample, and the chi-square terms
// of small counts, allocated and filled.
Evaluator buildEvaluator(const int* counts, int k, int S) {
    const LookupTables tables = buildLookupTables(counts, k, S);
    double* smallTerms = allocate<double>(static_cast<size_t>(k * k) * SMALL_COUNT);
    for (int i = 0; i < k; i++)
        for (int j = 0; j <= i; j++)
            fillChiSquareTerms(tables.exa[i * k + j], SMALL_COUNT - 1,
                               smallTerms + (i * k + j) * SMALL_COUNT);
    return {counts, k, static_cast<uint32_t>(S), static_cast<uint32_t>(S / 2),
            tables.lnFact, tables.xlnx, tables.uTerm1, tables.uTerm2, tables.x211,
            tables.x221, tables.x222, tables.exa, smallTerms,
            probConstant(counts, k, S), llrConstant(counts, k, S, tables.xlnx)};
}

void releaseEvaluator(const Evaluator& e) {
    LookupTables tables = {const_cast<double*>(e.xlnx), const_cast<double*>(e.lnFact),
                           const_cast<double*>(e.uTerm1), const_cast<double*>(e.uTerm2),
                           const_cast<double*>(e.x211), const_cast<double*>(e.x222),
                           const_cast<double*>(e.x221), const_cast<double*>(e.exa)};
    releaseLookupTables(tables);
    R_chk_free(const_cast<double*>(e.smallTerms));
}

// The histogram of the caller's vector, cleared and scaled.
Histogram setUpHistogram(double* histData, int binCount, int histStat,
                         const double* histBounds) {
    Histogram hist = {histData, binCount, histStat, 0, 0};
    if (binCount != 0) {
        for (int b = 0; b < binCount; b++) histData[b] = 0;
        histogramScale(histStat, binCount, histBounds, &hist.left, &hist.span);
    }
    return hist;
}

// ---- Streams on threads ----
// A threaded run draws its tables from STREAMS independent streams, each
// with a generator of its own seeded from R's stream up front, its own
// lanes and a fixed share of the batches. Which thread runs which stream
// changes nothing: the tallies and histogram counts are whole numbers,
// added exactly in any order, so the results depend on R's random state and
// the number of trials only.
// One Fisher-Yates pass makes each lane of a stream a uniform arrangement
// of its own; more would only lengthen the set-up of the 64 streams.
constexpr int STREAMS = 64;

// A uniform draw in [0, 1) from the generator, for the set-up of a stream's
// lanes.
inline double mwcUniform(MwcState& g) {
    return static_cast<double>(mwcNext(g)) * (1.0 / 4294967296.0);
}

// Batches that a stream draws before it adds them to the run's progress.
constexpr int REPORT_BATCHES = 64;

struct StreamWork {
    Evaluator evaluator;
    ExtremeRule rule;
    Histogram hist;
    const int* counts;
    MwcState* generators;  // one per stream
    uint64_t batches;      // of the whole run
    std::atomic<int> next;
    std::atomic<uint64_t> batchesDone;  // about: told every REPORT_BATCHES
    std::atomic<int>* cause;
    uint64_t* tallies;     // four per stream
    uint64_t* done;        // batches drawn, one per stream
    uint64_t* rows;        // S rows per thread
    uint32_t* cells;       // LANES k k cells per thread
    double* histCounts;       // bins per thread
};

void streamThread(void* data, int thread) {
    StreamWork& w = *static_cast<StreamWork*>(data);
    const Evaluator& e = w.evaluator;
    uint64_t* rows = w.rows + static_cast<size_t>(thread) * e.S;
    uint32_t* cells = w.cells + static_cast<size_t>(thread) * LANES * e.k * e.k;
    Histogram hist = w.hist;
    if (hist.bins > 0) hist.counts = w.histCounts + static_cast<size_t>(thread) * hist.bins;
    std::atomic<int>& cause = *w.cause;
    int untold = 0;
    auto stopped = [&] {
        if (++untold == REPORT_BATCHES) {
            w.batchesDone += REPORT_BATCHES;
            untold = 0;
        }
        return cause.load(std::memory_order_relaxed) != RUNNING;
    };
    for (;;) {
        const int s = w.next.fetch_add(1);
        if (s >= STREAMS || stopped()) break;
        MwcState& g = w.generators[s];
        fillCopies(rows, w.counts, e.k);
        shuffleLanes(rows, e.S, [&g] { return mwcUniform(g); }, 1);
        const uint64_t first = w.batches * static_cast<uint64_t>(s) / STREAMS;
        const uint64_t last = w.batches * static_cast<uint64_t>(s + 1) / STREAMS;
        w.done[s] = drawBatches(e, w.rule, hist, rows, cells, g, last - first, stopped,
                                w.tallies + 4 * s);
    }
}

void reportStreams(void* data, bool last) {
    const StreamWork& w = *static_cast<const StreamWork*>(data);
    progressLine("Monte Carlo test", static_cast<double>(LANES * w.batchesDone.load()),
                 static_cast<double>(LANES * w.batches), last);
}

}  // namespace

// The Monte Carlo test behind the entries, with the side of the U test,
// and with `scores` (room for numTrials values, or null) the U of every
// table drawn. Draws ceil(numTrials / 8) batches of eight tables unless
// the time limit stops it first, and writes each statistic's share of
// extreme tables among those drawn. numTrials comes back as the number of
// tables drawn whenever that differs from the request (up to 7 more, or
// fewer after a time-out); with none drawn the P values are NaN. R's
// random stream advances by exactly 256 + 80 S draws, however many tables
// are drawn. Ctrl-C stops it; it then releases everything and hands the
// interrupt back to R.
static void monteCarloTest(const char* entry, int* alleleCounts,
                           int* numAlleles, double* observedStats,
                           double* pValues, int* histStatID, int* histBinCount,
                           double* histBounds, double* histData,
                           int* timeLimitSecs, double* numTrials, int side,
                           double* scores) {
    const int k = *numAlleles;
    const int binCount = *histBinCount;
    const int histStat = *histStatID;
    const double requested = *numTrials;
    const int S = checkMonteCarlo(entry, alleleCounts, k, histStat, binCount, requested);

    GetRNGstate();
    MwcState generator;
    mwcSeed(generator, unif_rand);

    uint32_t* cells = allocate<uint32_t>(static_cast<size_t>(LANES * k * k));
    const Evaluator evaluator = buildEvaluator(alleleCounts, k, S);
    const ExtremeRule rule = extremeRule(observedThresholds(observedStats), S, side);
    const Histogram hist = setUpHistogram(histData, binCount, histStat, histBounds);

    uint64_t* alleleCopies = allocate<uint64_t>(static_cast<size_t>(S));
    fillCopies(alleleCopies, alleleCounts, k);
    shuffleLanes(alleleCopies, static_cast<uint32_t>(S), unif_rand);

    const time_t started = time(nullptr);
    const int limit = *timeLimitSecs;
    InterruptPoll poll;
    startInterruptPoll(poll);
    bool interrupted = false;
    // Ctrl-C is asked for about once per 2^20 row exchanges, a few
    // milliseconds: the clock fine enough for it costs more than a batch of
    // a small sample.
    const int pollEvery = std::max(1, (1 << 20) / S);
    int batchesToPoll = pollEvery;
    auto stop = [&] {
        if (time(nullptr) - started >= static_cast<time_t>(limit)) return true;
        if (--batchesToPoll > 0) return false;
        batchesToPoll = pollEvery;
        interrupted = interruptRequested(poll);
        return interrupted;
    };
    const uint64_t batches = static_cast<uint64_t>(std::ceil(requested / LANES));
    uint64_t tallies[4] = {0, 0, 0, 0};
    const uint64_t done = drawBatches(evaluator, rule, hist, alleleCopies, cells,
                                      generator, batches, stop, tallies, scores,
                                      static_cast<uint64_t>(requested));

    const double drawn = static_cast<double>(LANES * done);
    for (int s = 0; s < 4; s++)
        pValues[s] = done > 0 ? static_cast<double>(tallies[s]) / drawn : R_NaN;
    if (drawn != requested) *numTrials = drawn;
    PutRNGstate();

    R_chk_free(alleleCopies);
    releaseEvaluator(evaluator);
    R_chk_free(cells);
    if (interrupted) raiseInterrupt();
}

// Entry of the Monte Carlo test (.C); U counts on the side of the observed
// sign.
void mtest(int* alleleCounts, int* numAlleles, double* observedStats,
           double* pValues, int* histStatID, int* histBinCount,
           double* histBounds, double* histData, int* timeLimitSecs,
           double* numTrials) {
    monteCarloTest("mtest", alleleCounts, numAlleles, observedStats, pValues,
                   histStatID, histBinCount, histBounds, histData,
                   timeLimitSecs, numTrials, U_BY_SIGN, nullptr);
}

// Entry of the Monte Carlo test with the side of the U test as one more
// argument, a USide code (.C).
void mtestSided(int* alleleCounts, int* numAlleles, double* observedStats,
                double* pValues, int* histStatID, int* histBinCount,
                double* histBounds, double* histData, int* timeLimitSecs,
                double* numTrials, int* uSide) {
    monteCarloTest("mtestSided", alleleCounts, numAlleles, observedStats,
                   pValues, histStatID, histBinCount, histBounds, histData,
                   timeLimitSecs, numTrials, checkSide("mtestSided", *uSide),
                   nullptr);
}

// Entry that draws numTrials random tables of one sample and writes the U
// score of each into `scores` (.C): the null distribution of U, drawn as
// the Monte Carlo test draws it, for tests that add up the scores of many
// samples. After a time-out numTrials comes back as the number of scores
// written; the rest of `scores` is not touched.
void mscores(int* alleleCounts, int* numAlleles, double* numTrials,
             double* scores, int* timeLimitSecs) {
    double observed[4] = {R_NaN, R_NaN, R_NaN, R_NaN};
    double pValues[4];
    int noStat = STAT_LLR, noBins = 0;
    double noBounds[2] = {0, 0};
    const double requested = *numTrials;
    monteCarloTest("mscores", alleleCounts, numAlleles, observed, pValues,
                   &noStat, &noBins, noBounds, nullptr, timeLimitSecs,
                   numTrials, U_BY_SIGN, scores);
    *numTrials = std::fmin(*numTrials, requested);
}

// The Monte Carlo test on `numThreads` threads of its own (.C): mtest's
// first ten arguments, and results that depend on R's random state and the
// number of trials only, not on the number of threads. They differ from
// mtest's, which draws from one stream; R's random stream advances by
// exactly 64 * 256 draws. With `showProgress` not 0 a run of more than two
// seconds reports its progress on R's console.
void mtestThreaded(int* alleleCounts, int* numAlleles, double* observedStats,
                   double* pValues, int* histStatID, int* histBinCount,
                   double* histBounds, double* histData, int* timeLimitSecs,
                   double* numTrials, int* numThreads, int* showProgress) {
    const int k = *numAlleles;
    const int binCount = *histBinCount;
    const int histStat = *histStatID;
    const double requested = *numTrials;
    const int S = checkMonteCarlo("mtestThreaded", alleleCounts, k, histStat, binCount,
                                  requested);
    const int threads = std::min(*numThreads, STREAMS);
    if (*numThreads < 1 || *numThreads > MAX_THREADS)
        Rf_error("mtestThreaded: the number of threads must be 1 to %d, got %d",
                 MAX_THREADS, *numThreads);

    MwcState* generators = allocate<MwcState>(STREAMS);
    GetRNGstate();
    for (int s = 0; s < STREAMS; s++) mwcSeed(generators[s], unif_rand);
    PutRNGstate();

    StreamWork w;
    w.evaluator = buildEvaluator(alleleCounts, k, S);
    w.rule = extremeRule(observedThresholds(observedStats), S);
    w.hist = setUpHistogram(histData, binCount, histStat, histBounds);
    w.counts = alleleCounts;
    w.generators = generators;
    w.batches = static_cast<uint64_t>(std::ceil(requested / LANES));
    w.next = 0;
    w.batchesDone = 0;
    std::atomic<int> cause(RUNNING);
    w.cause = &cause;
    w.tallies = allocate<uint64_t>(4 * STREAMS);
    w.done = allocate<uint64_t>(STREAMS);
    w.rows = allocate<uint64_t>(static_cast<size_t>(threads) * S);
    w.cells = allocate<uint32_t>(static_cast<size_t>(threads) * LANES * k * k);
    w.histCounts = binCount > 0 ? allocate<double>(static_cast<size_t>(threads) * binCount)
                             : nullptr;

    const int ran = runThreads(threads, streamThread, &w, cause, time(nullptr),
                               *timeLimitSecs, *showProgress ? reportStreams : nullptr);

    uint64_t tallies[4] = {0, 0, 0, 0}, done = 0;
    for (int s = 0; s < STREAMS; s++) {
        done += w.done[s];
        for (int t = 0; t < 4; t++) tallies[t] += w.tallies[4 * s + t];
    }
    if (binCount > 0)
        for (int t = 0; t < threads; t++)
            for (int b = 0; b < binCount; b++)
                histData[b] += w.histCounts[static_cast<size_t>(t) * binCount + b];
    const double drawn = static_cast<double>(LANES * done);
    for (int s = 0; s < 4; s++)
        pValues[s] = done > 0 ? static_cast<double>(tallies[s]) / drawn : R_NaN;
    if (drawn != requested) *numTrials = drawn;

    if (w.histCounts) R_chk_free(w.histCounts);
    R_chk_free(w.cells);
    R_chk_free(w.rows);
    R_chk_free(w.done);
    R_chk_free(w.tallies);
    releaseEvaluator(w.evaluator);
    R_chk_free(generators);
    if (ran == 0) Rf_error("mtestThreaded: no thread could be started");
    if (cause.load() == STOP_INTERRUPT) raiseInterrupt();
}
