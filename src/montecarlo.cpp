// Monte Carlo test: draws random genotype tables with the sample's allele
// counts by pairing its allele copies at random, eight tables per batch,
// counts for each statistic the tables at least as extreme as the observed
// sample, and fills the histogram of one statistic with tables per bin.
// Everything it works on belongs to the call; the module-level state of the
// exact test is never touched.
#include "zygotab.h"

#include <cmath>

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
// checking the clock before each one, and adds every table into `tallies`
// and the histogram. With `scores`, the U of the first `scoreCount` tables
// goes there too, in the order drawn. Returns the number of batches
// completed. Everything the loop reads per table is a local copy.
uint64_t drawBatches(const Evaluator evaluator, const ExtremeRule rule,
                     const Histogram hist, uint64_t* rows, uint32_t* cells,
                     MwcState& generator, uint64_t batches, int timeLimitSecs,
                     time_t started, uint64_t* tallies, double* scores,
                     uint64_t scoreCount) {
    const uint32_t S = evaluator.S, n = evaluator.n;
    const int k = evaluator.k;
    uint64_t tLLR = 0, tProb = 0, tU = 0, tX2 = 0;
    uint64_t done = 0;
    for (; done < batches; done++) {
        if (time(nullptr) - started >= static_cast<time_t>(timeLimitSecs)) break;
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
    tallies[STAT_LLR] = tLLR;
    tallies[STAT_PROB] = tProb;
    tallies[STAT_U] = tU;
    tallies[STAT_X2] = tX2;
    return done;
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
// are drawn.
static void monteCarloTest(const char* entry, int* alleleCounts,
                           int* numAlleles, double* observedStats,
                           double* pValues, int* histStatID, int* histBinCount,
                           double* histBounds, double* histData,
                           int* timeLimitSecs, double* numTrials, int side,
                           double* scores) {
    const int k = *numAlleles;
    const int binCount = *histBinCount;
    const int histStat = *histStatID;
    const SampleRules rules = {entry, MAX_LANE_ALLELES, INT32_MAX, true, true};
    const int S = checkSample(alleleCounts, k, rules);
    checkHistogram(entry, histStat, binCount);
    const double requested = *numTrials;
    if (std::isnan(requested) || requested < 0 || requested > MAX_TRIALS)
        Rf_error("%s: the number of trials must be a number from 0 to "
                 "2^53, got %g", entry, requested);

    GetRNGstate();
    MwcState generator;
    mwcSeed(generator, unif_rand);

    uint32_t* cells = allocate<uint32_t>(static_cast<size_t>(LANES * k * k));
    LookupTables tables = buildLookupTables(alleleCounts, k, S);
    double* const exa = tables.exa;
    const int n = S / 2;
    double* smallTerms = allocate<double>(static_cast<size_t>(k * k) * SMALL_COUNT);
    for (int i = 0; i < k; i++)
        for (int j = 0; j <= i; j++)
            fillChiSquareTerms(exa[i * k + j], SMALL_COUNT - 1,
                               smallTerms + (i * k + j) * SMALL_COUNT);
    const Evaluator evaluator = {alleleCounts, k, static_cast<uint32_t>(S),
                                 static_cast<uint32_t>(n), tables.lnFact,
                                 tables.xlnx, tables.uTerm1, tables.uTerm2,
                                 tables.x211, tables.x221, tables.x222, exa,
                                 smallTerms, probConstant(alleleCounts, k, S),
                                 llrConstant(alleleCounts, k, S, tables.xlnx)};

    const ExtremeRule rule = extremeRule(observedThresholds(observedStats), side);

    Histogram hist = {histData, binCount, histStat, 0, 0};
    if (binCount != 0) {
        for (int b = 0; b < binCount; b++) histData[b] = 0;
        histogramScale(histStat, binCount, histBounds, &hist.left, &hist.span);
    }

    uint64_t* alleleCopies = allocate<uint64_t>(static_cast<size_t>(S));
    fillCopies(alleleCopies, alleleCounts, k);
    shuffleLanes(alleleCopies, static_cast<uint32_t>(S), unif_rand);

    const time_t started = time(nullptr);
    const uint64_t batches = static_cast<uint64_t>(std::ceil(requested / LANES));
    uint64_t tallies[4] = {0, 0, 0, 0};
    const uint64_t done =
        drawBatches(evaluator, rule, hist, alleleCopies, cells, generator,
                    batches, *timeLimitSecs, started, tallies, scores,
                    static_cast<uint64_t>(requested));

    const double drawn = static_cast<double>(LANES * done);
    for (int s = 0; s < 4; s++)
        pValues[s] = done > 0 ? static_cast<double>(tallies[s]) / drawn : R_NaN;
    if (drawn != requested) *numTrials = drawn;
    PutRNGstate();

    releaseLookupTables(tables);
    R_chk_free(alleleCopies);
    R_chk_free(smallTerms);
    R_chk_free(cells);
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
