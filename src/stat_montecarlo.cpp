// Monte Carlo test: draws random genotype tables with the sample's allele
// counts by pairing its allele copies at random, eight tables per batch,
// counts for each statistic the tables at least as extreme as the observed
// sample, and fills the histogram of one statistic with tables per bin.
// Everything it works on belongs to the call; the module-level state of the
// exact test is never touched.
#include "zygotab.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "stat_mwc.h"

namespace {

// Counts below this get their chi-square term of every cell from a table:
// most cells of alleles beyond the first two hold small counts, and a
// lookup spares the division. The table holds (e - j)^2 / e, the same
// double as (j - e)^2 / e, so the statistic does not change.
constexpr uint32_t SMALL_COUNT = 8;

template <typename T>
T* allocate(size_t count) {
    return static_cast<T*>(hostCalloc(count, sizeof(T)));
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
    hostFree(const_cast<double*>(e.smallTerms));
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
// with a generator of its own seeded from the request's uniform draws up
// front, its own lanes and a fixed share of the batches. Which thread runs
// which stream changes nothing: the tallies and histogram counts are whole
// numbers, added exactly in any order, so the results depend on those
// draws and the number of trials only.
// One Fisher-Yates pass makes each lane of a stream a uniform arrangement
// of its own; more would only lengthen the set-up of the 64 streams.
constexpr int STREAMS = MC_STREAMS;

// A uniform draw in [0, 1) from the generator, for the set-up of a stream's
// lanes.
inline double mwcUniform(MwcState& g) {
    return static_cast<double>(mwcNext(g)) * (1.0 / 4294967296.0);
}

// The bounds of a stretch of draws from a source.
void beginDraws(const UniformSource& source) {
    if (source.begin) source.begin(source.data);
}
void endDraws(const UniformSource& source) {
    if (source.end) source.end(source.data);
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

// What a run drew: batches and the tallies of the four statistics.
struct Draws {
    uint64_t batches;
    uint64_t tallies[4];
};

// One stream: one generator seeded from the request's uniform draws, the
// lanes shuffled by them, on the calling thread, which takes exactly
// 256 + 80 S draws, however many tables are drawn. With `scores`
// (room for the tables requested, or null) the U of every table drawn goes
// there too. Returns the cause that stopped the drawing, RUNNING when none.
int drawOneStream(const RunRequest& q, const Evaluator& evaluator, const ExtremeRule& rule,
                  const Histogram& hist, double* scores, Draws& draws) {
    const int k = q.k, S = q.S;
    const UniformSource& source = q.uniform;
    const auto uniform = [&source] { return source.draw(source.data); };
    beginDraws(source);
    MwcState generator;
    mwcSeed(generator, uniform);
    uint32_t* cells = allocate<uint32_t>(static_cast<size_t>(LANES * k * k));
    uint64_t* alleleCopies = allocate<uint64_t>(static_cast<size_t>(S));
    fillCopies(alleleCopies, q.counts, k);
    shuffleLanes(alleleCopies, static_cast<uint32_t>(S), uniform);

    const time_t started = time(nullptr);
    const int limit = q.timeLimit;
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
    const uint64_t batches = static_cast<uint64_t>(std::ceil(q.trials / LANES));
    draws.batches = drawBatches(evaluator, rule, hist, alleleCopies, cells, generator,
                                batches, stop, draws.tallies, scores,
                                static_cast<uint64_t>(q.trials));
    endDraws(source);
    hostFree(alleleCopies);
    hostFree(cells);
    if (interrupted) return STOP_INTERRUPT;
    return draws.batches < batches ? STOP_TIME : RUNNING;
}

// MC_STREAMS streams on up to q.threads threads (see StreamWork): the
// results depend on the request's uniform draws and the number of trials
// only, not on the threads; exactly MC_STREAMS * 256 draws are taken. With
// q.progress a run of more than two seconds reports its progress. Returns
// the cause that stopped the drawing, RUNNING when none.
int drawStreams(const RunRequest& q, const Evaluator& evaluator, const ExtremeRule& rule,
                const Histogram& hist, Draws& draws) {
    const int k = q.k;
    const int threads = std::min(q.threads, STREAMS);
    MwcState* generators = allocate<MwcState>(STREAMS);
    const UniformSource& source = q.uniform;
    beginDraws(source);
    for (int s = 0; s < STREAMS; s++)
        mwcSeed(generators[s], [&source] { return source.draw(source.data); });
    endDraws(source);

    StreamWork w;
    w.evaluator = evaluator;
    w.rule = rule;
    w.hist = hist;
    w.counts = q.counts;
    w.generators = generators;
    w.batches = static_cast<uint64_t>(std::ceil(q.trials / LANES));
    w.next = 0;
    w.batchesDone = 0;
    std::atomic<int> cause(RUNNING);
    w.cause = &cause;
    w.tallies = allocate<uint64_t>(4 * STREAMS);
    w.done = allocate<uint64_t>(STREAMS);
    w.rows = allocate<uint64_t>(static_cast<size_t>(threads) * q.S);
    w.cells = allocate<uint32_t>(static_cast<size_t>(threads) * LANES * k * k);
    w.histCounts = hist.bins > 0
                       ? allocate<double>(static_cast<size_t>(threads) * hist.bins)
                       : nullptr;

    const int ran = runThreads(threads, streamThread, &w, cause, time(nullptr), q.timeLimit,
                               q.progress ? reportStreams : nullptr);

    draws.batches = 0;
    for (int s = 0; s < STREAMS; s++) {
        draws.batches += w.done[s];
        for (int t = 0; t < 4; t++) draws.tallies[t] += w.tallies[4 * s + t];
    }
    if (hist.bins > 0)
        for (int t = 0; t < threads; t++)
            for (int b = 0; b < hist.bins; b++)
                hist.counts[b] += w.histCounts[static_cast<size_t>(t) * hist.bins + b];
    if (w.histCounts) hostFree(w.histCounts);
    hostFree(w.cells);
    hostFree(w.rows);
    hostFree(w.done);
    hostFree(w.tallies);
    hostFree(generators);
    if (ran == 0) return STOP_NO_THREAD;
    if (cause.load() == STOP_INTERRUPT) return STOP_INTERRUPT;
    return draws.batches < w.batches ? STOP_TIME : RUNNING;
}

}  // namespace

// The one body of the Monte Carlo test, behind mtest, monteCarloRun and
// scoresRun (see zygotab.h).
int runMonteCarloTest(const RunRequest& q, double* observedStats, double* pValues,
                      double* histData, double* scores, double* drawn) {
    const Evaluator evaluator = buildEvaluator(q.counts, q.k, q.S);
    const ExtremeRule rule = extremeRule(observedThresholds(observedStats, q.band), q.S, q.side, q.k);
    const Histogram hist = setUpHistogram(histData, q.bins, q.histStat, q.bounds);
    Draws draws = {0, {0, 0, 0, 0}};
    const int why = q.streams == 1
                        ? drawOneStream(q, evaluator, rule, hist, scores, draws)
                        : drawStreams(q, evaluator, rule, hist, draws);
    releaseEvaluator(evaluator);
    *drawn = static_cast<double>(LANES * draws.batches);
    for (int s = 0; s < 4; s++)
        pValues[s] = draws.batches > 0 ? static_cast<double>(draws.tallies[s]) / *drawn
                                       : nanReal();
    return why;
}

