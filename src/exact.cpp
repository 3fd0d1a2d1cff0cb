// Exact test: visits every genotype table with the sample's allele counts,
// adds each table's probability into the P value of every statistic for
// which it is at least as extreme as the observed sample, and fills the
// histogram of one statistic with probability per bin.
#include "zygotab.h"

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

double* allocDoubles(size_t count) {
    return static_cast<double*>(R_chk_calloc(count, sizeof(double)));
}

void releaseDoubles(double*& p) {
    R_chk_free(p);
    p = nullptr;
}

// Adds one table's probability to the running sums of the exact test.
// `stats` holds LLR, ln Prob, U and X2 in code order.
inline void accumulate(double P, const double* stats, const ExtremeRule& rule) {
    probSum += P;
    if (rule.llr(stats[STAT_LLR])) pLLR += P;
    if (rule.lnProb(stats[STAT_PROB])) pPr += P;
    if (rule.u(stats[STAT_U])) pU += P;
    if (rule.x2(stats[STAT_X2])) pX2 += P;
    if (HN != 0) {
        const int bin = histogramBin((stats[statID] - leftStat) * statSpan, HN);
        if (bin >= 0) hProb[bin] += P;
    }
}

// All tables of two alleles: one per homozygote count of the rarer allele.
void twoAlleleTest(const ExtremeRule& rule) {
    const int m1 = mi[1], m2 = mi[2];
    const double twoN = static_cast<double>(2 * ntotal);
    const double n = static_cast<double>(ntotal);
    tableCount = m2 / 2 + 1;
    for (int a22 = 0; a22 <= m2 / 2; a22++) {
        const int a21 = m2 - 2 * a22;
        const int a11 = (m1 - m2 + 2 * a22) / 2;
        const double t = static_cast<double>(a11 + a22) * LN2;
        const double F = (lnFact[a22] + lnFact[a21]) + lnFact[a11];
        const double G = (xlnx[a22] + xlnx[a21]) + xlnx[a11];
        double stats[4];
        stats[STAT_PROB] = (constProbTerm - F) - t;
        stats[STAT_LLR] = (constLLRterm - G) - t;
        stats[STAT_X2] = (x211[a11] + x221[a21]) + x222[a22];
        stats[STAT_U] = ((uTerm1[a11] + uTerm2[a22]) * twoN) - n;
        const double lnP = stats[STAT_PROB];
        accumulate(lnP < LN_PROB_UNDERFLOW ? 0.0 : std::exp(lnP), stats, rule);
    }
}

}  // namespace

// Entry of the exact test (.C). Builds the lookup tables, constants,
// thresholds and histogram scale, enumerates every table, writes the four
// P values (all -1 when the time limit stopped the run), the table count and
// the histogram, and releases every array.
void xtest(int* alleleCounts, int* numAlleles, double* observedStats,
           double* pValues, int* histStatID, int* histBinCount,
           double* histBounds, double* histData, int* timeLimitSecs,
           double* tableCountOut) {
    const int k = *numAlleles;
    const SampleRules rules = {"xtest", MAX_ALLELES,
                               k == 2 ? INT32_MAX : MAX_WORK_COUNT, true, true};
    const int S = checkSample(alleleCounts, k, rules);
    checkHistogram("xtest", *histStatID, *histBinCount);
    if (k != 2)
        Rf_error("xtest: tests of %d alleles are not available yet", k);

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

    const int m1 = alleleCounts[0], m2 = alleleCounts[1];
    xlnx = allocDoubles(m1 + 1);
    lnFact = allocDoubles(m1 + 1);
    uTerm1 = allocDoubles(m1 / 2 + 1);
    uTerm2 = allocDoubles(m2 / 2 + 1);
    x211 = allocDoubles(m1 / 2 + 1);
    x222 = allocDoubles(m2 / 2 + 1);
    x221 = allocDoubles(m2 + 1);
    fillLogTables(m1, lnFact, xlnx);
    fillUTerm(m1, uTerm1);
    fillUTerm(m2, uTerm2);

    exa = allocDoubles(static_cast<size_t>(std::fmax(2.0, double(k) * k)));
    ntotal = S / 2;
    fillExpected(alleleCounts, k, S, exa);
    fillChiSquareTerms(exa[0], m1 / 2, x211);
    fillChiSquareTerms(exa[k], m2, x221);
    fillChiSquareTerms(exa[k + 1], m2 / 2, x222);

    constLLRterm = llrConstant(alleleCounts, k, S, xlnx);
    constProbTerm = probConstant(alleleCounts, k, S);

    const Thresholds t = observedThresholds(observedStats);
    maxLLR = t.maxLLR;
    maxlPr = t.maxlPr;
    minmaxU = t.minmaxU;
    minX2 = t.minX2;
    const ExtremeRule rule = extremeRule(t);

    if (HN != 0) {
        histogramScale(statID, HN, histBounds, &leftStat, &statSpan);
        for (int b = 0; b < HN; b++) hProb[b] = 0;
    }
    start = time(nullptr);

    twoAlleleTest(rule);

    *tableCountOut = tableCount;
    pValues[STAT_LLR] = pLLR;
    pValues[STAT_PROB] = pPr;
    pValues[STAT_U] = pU;
    pValues[STAT_X2] = pX2;
    if (tableCount < 0)
        for (int s = 0; s < 4; s++) pValues[s] = -1;

    releaseDoubles(xlnx);
    releaseDoubles(lnFact);
    R_chk_free(Rarray);
    Rarray = nullptr;
    releaseDoubles(exa);
    releaseDoubles(uTerm1);
    releaseDoubles(uTerm2);
    releaseDoubles(x211);
    releaseDoubles(x221);
    releaseDoubles(x222);
}
