// Exact test: visits every genotype table with the sample's allele counts,
// adds each table's probability into the P value of every statistic for
// which it is at least as extreme as the observed sample, and fills the
// histogram of one statistic with probability per bin.
#include "zygotab.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <R_ext/Error.h>
#include <R_ext/RS.h>

extern "C" {
double pLLR = 0;
double pPr = 0;
double pU = 0;
double pX2 = 0;
double probSum = 0;
int* mi = nullptr;
uint32_t nAlleles = 0;
int Rbytes = 0;
uint16_t* Rarray = nullptr;
double tableCount = 0;
int timeLimit = 0;
time_t start = 0;
}

namespace {

void releaseDoubles(double*& p) {
    R_chk_free(p);
    p = nullptr;
}

// Puts the lookup tables of the run where the enumeration and the exported
// state have them (null ones after their release).
void publishTables(const LookupTables& t) {
    xlnx = t.xlnx;
    lnFact = t.lnFact;
    uTerm1 = t.uTerm1;
    uTerm2 = t.uTerm2;
    x211 = t.x211;
    x222 = t.x222;
    x221 = t.x221;
    exa = t.exa;
}

// The rule of the current run, built once from the observed values.
ExtremeRule extreme;

// Chi-square terms of the cells of alleles 3 and 1 and of alleles 3 and 2,
// for j = 0..m3 copies: the last level takes both for every block of
// tables, where two divisions would weigh on blocks of a few tables. Null
// outside a run of three or more alleles.
double* x231 = nullptr;
double* x232 = nullptr;

// exp(lnP), skipping the call where it can only give 0.
inline double probability(double lnP) {
    return lnP < LN_PROB_UNDERFLOW ? 0.0 : std::exp(lnP);
}

// Tables are not summed one at a time. Their statistics wait in a buffer,
// and a full buffer takes its exp() calls in a loop of their own, then the
// sums: no double survives a call in a register, so one exp() amid each
// table's evaluation would push every live term to the stack and back. The
// buffer spans blocks and steps of the enumeration, so its loops keep one
// length where blocks of a few tables would end them at a different,
// mispredicted place each time. Tables reach the sums in the order they
// were evaluated, which gives the same sums as one at a time.
constexpr int BATCH = 128;

// LLR, ln Prob, U and X2 (in code order) of the tables waiting, and how
// many there are.
double waiting[BATCH][4];
int waitingCount = 0;

// Binned-statistic code of a run without histogram.
constexpr int NO_HISTOGRAM = -1;

// Adds the first `count` waiting tables to probSum, the P values and the
// histogram of statistic Binned. The sums live in locals meanwhile, since
// module-level ones would be reloaded and stored around every exp() call.
template <int Binned>
void sumWaiting(int count) {
    const ExtremeRule rule = extreme;
    double total = probSum, llr = pLLR, lnProb = pPr, u = pU, x2 = pX2;
    double* const hist = hProb;
    const int bins = HN;
    const double left = leftStat, span = statSpan;
    double P[BATCH];
    for (int c = 0; c < count; c++) P[c] = probability(waiting[c][STAT_PROB]);
    for (int c = 0; c < count; c++) {
        const double* const stats = waiting[c];
        const double p = P[c];
        total += p;
        if (rule.llr(stats[STAT_LLR])) llr += p;
        if (rule.lnProb(stats[STAT_PROB])) lnProb += p;
        if (rule.u(stats[STAT_U])) u += p;
        if (rule.x2(stats[STAT_X2])) x2 += p;
        if constexpr (Binned != NO_HISTOGRAM) {
            const int bin = histogramBin((stats[Binned] - left) * span, bins);
            if (bin >= 0) hist[bin] += p;
        }
    }
    probSum = total;
    pLLR = llr;
    pPr = lnProb;
    pU = u;
    pX2 = x2;
}

// sumWaiting for the statistic that the current run bins, picked once per
// run so that no table loop tests HN or statID.
void (*sumWaitingTables)(int) = nullptr;

void chooseSumWaiting() {
    switch (HN == 0 ? NO_HISTOGRAM : statID) {
    case STAT_LLR: sumWaitingTables = sumWaiting<STAT_LLR>; break;
    case STAT_PROB: sumWaitingTables = sumWaiting<STAT_PROB>; break;
    case STAT_U: sumWaitingTables = sumWaiting<STAT_U>; break;
    case STAT_X2: sumWaitingTables = sumWaiting<STAT_X2>; break;
    default: sumWaitingTables = sumWaiting<NO_HISTOGRAM>; break;
    }
}

// Writer of the waiting buffer for one loop of tables, keeping the fill
// level in a local: slot() is where the next table's statistics go, push()
// takes them. close() hands the fill level back for the next loop.
struct Batch {
    int pending = waitingCount;
    double* slot() { return waiting[pending]; }
    void push() {
        if (++pending == BATCH) {
            sumWaitingTables(BATCH);
            pending = 0;
        }
    }
    void close() const { waitingCount = pending; }
};

// Sums every table still waiting; the run's sums are complete after it.
void sumAllWaiting() {
    sumWaitingTables(waitingCount);
    waitingCount = 0;
}

// All tables of two alleles: one per homozygote count of the rarer allele.
void twoAlleleTest() {
    const int m1 = mi[1], m2 = mi[2];
    const double twoN = static_cast<double>(2 * ntotal);
    const double n = static_cast<double>(ntotal);
    tableCount = m2 / 2 + 1;
    Batch batch;
    for (int a22 = 0; a22 <= m2 / 2; a22++) {
        const int a21 = m2 - 2 * a22;
        const int a11 = (m1 - m2 + 2 * a22) / 2;
        const double t = static_cast<double>(a11 + a22) * LN2;
        const double F = (lnFact[a22] + lnFact[a21]) + lnFact[a11];
        const double G = (xlnx[a22] + xlnx[a21]) + xlnx[a11];
        double* const stats = batch.slot();
        stats[STAT_PROB] = (constProbTerm - F) - t;
        stats[STAT_LLR] = (constLLRterm - G) - t;
        stats[STAT_X2] = (x211[a11] + x221[a21]) + x222[a22];
        stats[STAT_U] = ((uTerm1[a11] + uTerm2[a22]) * twoN) - n;
        batch.push();
    }
    batch.close();
}

// Once the time limit has passed, turns tableCount negative, which stops
// the enumeration. A count of 0 stays 0: a run whose limit has passed
// before its first table stops at the first check after some tables.
void checkTimeLimit() {
    const int64_t elapsed = static_cast<int64_t>(time(nullptr) - start);
    if (elapsed >= static_cast<int64_t>(timeLimit)) tableCount = -tableCount;
}

// Expected count of the cell of alleles i >= j.
inline double expected(int i, int j) {
    return exa[(i - 1) * static_cast<int>(nAlleles) + (j - 1)];
}

// Chi-square term of x copies in a cell of expected count e.
inline double chiSquareTerm(int x, double e) {
    return square(x - e) / e;
}

// The last two alleles. For every heterozygote count x of alleles 3 and 2
// (in lower..upper) allele 3 is completed with allele 1, and what is left
// of alleles 1 and 2 forms a block of tables, one per homozygote count b of
// the allele with fewer copies left. The sums carry the terms of all cells
// fixed above; per table come only lookups, additions and one exp().
void lastLevel(int lower, int upper, double sumLnFact, double sumXlnx,
               double sumU, double sumX2, const uint16_t* Rvec) {
    const int r1 = Rvec[0], r2 = Rvec[1], r3 = Rvec[2];
    const double* const lf = lnFact;
    const double* const xl = xlnx;
    const double* const u1 = uTerm1;
    const double* const u2 = uTerm2;
    const double* const x11 = x211;
    const double* const x21 = x221;
    const double* const x22 = x222;
    const double* const x31 = x231;
    const double* const x32 = x232;
    const double probTerm = constProbTerm, llrTerm = constLLRterm;
    const double twoN = static_cast<double>(2 * ntotal);
    const double n = static_cast<double>(ntotal);
    double counted = tableCount;
    Batch batch;
    for (int x = lower; x <= upper; x++) {
        const int y = std::min(r1, r3 - x);
        const double L = (sumLnFact + lf[x]) + lf[y];
        const double X = (sumXlnx + xl[x]) + xl[y];
        const double Q = (x31[y] + sumX2) + x32[x];
        const int q1 = r1 - y, q2 = r2 - x;
        const bool lowIsOne = q1 <= q2;
        const int lo = lowIsOne ? q1 : q2, hi = lowIsOne ? q2 : q1;
        const double* const lowU = lowIsOne ? u1 : u2;
        const double* const highU = lowIsOne ? u2 : u1;
        const double* const lowX2 = lowIsOne ? x11 : x22;
        const double* const highX2 = lowIsOne ? x22 : x11;
        const int count = lo / 2;
        counted = static_cast<double>(count + 1) + counted;
        for (int b = 0; b <= count; b++) {
            const int a21 = lo - 2 * b, d = (hi - lo) / 2 + b;
            const double g = static_cast<double>(b + d) * LN2;
            double* const stats = batch.slot();
            stats[STAT_PROB] = (probTerm - (((lf[b] + L) + lf[a21]) + lf[d])) - g;
            stats[STAT_LLR] = (llrTerm - (((xl[b] + X) + xl[a21]) + xl[d])) - g;
            stats[STAT_U] = (((lowU[b] + sumU) + highU[d]) * twoN) - n;
            stats[STAT_X2] = ((x21[a21] + Q) + lowX2[b]) + highX2[d];
            batch.push();
        }
    }
    batch.close();
    tableCount = counted;
}

void heterozygoteTest(int i, int j, double sumLnFact, double sumXlnx,
                      double sumU, double sumX2, uint16_t* Rvec);

// Chooses the homozygote count a of allele i, from the fewest that leave no
// more copies of allele i than alleles 1..i-1 can take up to r(i)/2, and
// hands each choice to the heterozygotes of allele i. Every call first
// reads the clock.
void homozygoteTest(int i, double sumLnFact, double sumXlnx, double sumU,
                    double sumX2, uint16_t* Rvec) {
    checkTimeLimit();
    if (stackRunningOut()) stopForStack();
    uint16_t* const next = Rvec + nAlleles;
    memcpy(next, Rvec, static_cast<size_t>(Rbytes));
    const int ri = Rvec[i - 1];
    int s = ri;
    for (int t = 0; t < i - 1; t++) s -= Rvec[t];
    const int lower = s >= 2 ? s >> 1 : 0;
    const int upper = ri / 2;
    const double e = expected(i, i);
    const double m = static_cast<double>(mi[i]);
    for (int a = lower; a <= upper; a++) {
        next[i - 1] = static_cast<uint16_t>(ri - 2 * a);
        const double w = static_cast<double>(a) * LN2;
        heterozygoteTest(i, i - 1, (lnFact[a] + sumLnFact) + w,
                         (xlnx[a] + sumXlnx) + w,
                         static_cast<double>(a) / m + sumU,
                         chiSquareTerm(a, e) + sumX2, next);
    }
}

// Chooses the heterozygote count x of alleles i and j; with j = 2 the rest
// of allele i pairs with allele 1, and alleles 3, 2, 1 are left to the last
// level. Does nothing in a run that the time limit has stopped.
void heterozygoteTest(int i, int j, double sumLnFact, double sumXlnx,
                      double sumU, double sumX2, uint16_t* Rvec) {
    if (tableCount < 0) return;
    const int ri = Rvec[i - 1], rj = Rvec[j - 1];
    int rest = ri;
    for (int t = 0; t < j - 1; t++) rest -= Rvec[t];
    const int lower = std::max(0, rest), upper = std::min(ri, rj);
    if (lower > upper) return;
    if (j == 2 && i == 3) {
        // The checks of the homozygote steps alone would never stop a
        // three-allele run (its only one comes before the first table) and
        // could leave hours between two checks of a larger one, so the clock
        // is read at every last-level step too.
        checkTimeLimit();
        if (tableCount < 0) return;
        lastLevel(lower, upper, sumLnFact, sumXlnx, sumU, sumX2, Rvec);
        return;
    }
    uint16_t* const next = Rvec + nAlleles;
    const double e = expected(i, j);
    if (j >= 3) {
        for (int x = lower; x <= upper; x++) {
            memcpy(next, Rvec, static_cast<size_t>(Rbytes));
            next[i - 1] = static_cast<uint16_t>(next[i - 1] - x);
            next[j - 1] = static_cast<uint16_t>(next[j - 1] - x);
            heterozygoteTest(i, j - 1, sumLnFact + lnFact[x], sumXlnx + xlnx[x],
                             sumU, chiSquareTerm(x, e) + sumX2, next);
        }
    } else if (j == 2) {
        const double e1 = expected(i, 1);
        for (int x = lower; x <= upper; x++) {
            memcpy(next, Rvec, static_cast<size_t>(Rbytes));
            next[i - 1] = static_cast<uint16_t>(next[i - 1] - x);
            next[1] = static_cast<uint16_t>(next[1] - x);
            const int y = std::min(next[i - 1], next[0]);
            next[0] = static_cast<uint16_t>(next[0] - y);
            next[i - 1] = static_cast<uint16_t>(next[i - 1] - y);
            // A negative count is not to be negated back by the next check.
            if (tableCount < 0) continue;
            homozygoteTest(i - 1, (lnFact[x] + sumLnFact) + lnFact[y],
                           (xlnx[x] + sumXlnx) + xlnx[y], sumU,
                           (chiSquareTerm(y, e1) + sumX2) + chiSquareTerm(x, e),
                           next);
        }
    }
}

}  // namespace

// The exact test behind both entries, with the side of the U test. Builds
// the lookup tables, constants, thresholds and histogram scale, enumerates
// every table, writes the four P values (all -1 when the time limit stopped
// the run), the table count and the histogram, and releases every array.
static void exactTest(const char* entry, int* alleleCounts, int* numAlleles,
                      double* observedStats, double* pValues, int* histStatID,
                      int* histBinCount, double* histBounds, double* histData,
                      int* timeLimitSecs, double* tableCountOut, int side) {
    const int k = *numAlleles;
    const SampleRules rules = {entry, MAX_ALLELES,
                               k == 2 ? INT32_MAX : MAX_WORK_COUNT, true, true};
    const int S = checkSample(alleleCounts, k, rules);
    checkHistogram(entry, *histStatID, *histBinCount);

    prepareStackCheck(k);
    probSum = pX2 = pPr = pLLR = pU = 0;
    nAlleles = k;
    hProb = histData;
    Rbytes = 2 * k;
    statID = *histStatID;
    timeLimit = *timeLimitSecs;
    HN = *histBinCount;

    Rarray = static_cast<uint16_t*>(
        R_chk_calloc(static_cast<size_t>(k * k * (k - 1) / 2), sizeof(uint16_t)));
    for (int i = 0; i < k; i++) Rarray[i] = static_cast<uint16_t>(alleleCounts[i]);
    tableCount = 0;
    mi = alleleCounts - 1;

    LookupTables tables = buildLookupTables(alleleCounts, k, S);
    publishTables(tables);
    ntotal = S / 2;
    if (k >= 3) {
        const int m3 = alleleCounts[2];
        x231 = allocDoubles(m3 + 1);
        x232 = allocDoubles(m3 + 1);
        fillChiSquareTerms(expected(3, 1), m3, x231);
        fillChiSquareTerms(expected(3, 2), m3, x232);
    }

    constLLRterm = llrConstant(alleleCounts, k, S, xlnx);
    constProbTerm = probConstant(alleleCounts, k, S);

    const Thresholds t = observedThresholds(observedStats);
    maxLLR = t.maxLLR;
    maxlPr = t.maxlPr;
    minmaxU = t.minmaxU;
    minX2 = t.minX2;
    extreme = extremeRule(t, side);

    if (HN != 0) {
        histogramScale(statID, HN, histBounds, &leftStat, &statSpan);
        for (int b = 0; b < HN; b++) hProb[b] = 0;
    }
    chooseSumWaiting();
    start = time(nullptr);

    if (k == 2)
        twoAlleleTest();
    else
        homozygoteTest(k, 0.0, 0.0, 0.0, 0.0, Rarray);
    sumAllWaiting();

    *tableCountOut = tableCount;
    pValues[STAT_LLR] = pLLR;
    pValues[STAT_PROB] = pPr;
    pValues[STAT_U] = pU;
    pValues[STAT_X2] = pX2;
    if (tableCount < 0)
        for (int s = 0; s < 4; s++) pValues[s] = -1;

    releaseLookupTables(tables);
    publishTables(tables);
    R_chk_free(Rarray);
    Rarray = nullptr;
    releaseDoubles(x231);
    releaseDoubles(x232);
    if (stackExhausted)
        Rf_error("%s: %d alleles take more C stack than this R session "
                 "allows; raise the stack limit (ulimit -s) or use the Monte "
                 "Carlo test", entry, k);
}

// Entry of the exact test (.C); U counts on the side of the observed sign.
void xtest(int* alleleCounts, int* numAlleles, double* observedStats,
           double* pValues, int* histStatID, int* histBinCount,
           double* histBounds, double* histData, int* timeLimitSecs,
           double* tableCountOut) {
    exactTest("xtest", alleleCounts, numAlleles, observedStats, pValues,
              histStatID, histBinCount, histBounds, histData, timeLimitSecs,
              tableCountOut, U_BY_SIGN);
}

// Entry of the exact test with the side of the U test as one more argument,
// a USide code (.C).
void xtestSided(int* alleleCounts, int* numAlleles, double* observedStats,
                double* pValues, int* histStatID, int* histBinCount,
                double* histBounds, double* histData, int* timeLimitSecs,
                double* tableCountOut, int* uSide) {
    exactTest("xtestSided", alleleCounts, numAlleles, observedStats, pValues,
              histStatID, histBinCount, histBounds, histData, timeLimitSecs,
              tableCountOut, checkSide("xtestSided", *uSide));
}
