// Batch exact test of many biallelic variants: one call tests every variant
// of a panel from its genotype counts. The logarithm tables that do not
// depend on the sample (ln j!, j ln j) are built once, up to the largest
// allele count, and each variant then pays only for its own tables.
//
// A variant's tables are evaluated by the formulas, and summed in the order,
// of the two-allele loop of the exact test, so that every P value is the one
// that test gives. Only the tables whose probability is exactly 0 there are left
// out, and leaving out a zero changes no sum. Their number grows with the
// sample, but the tables that carry any probability lie within some forty
// standard deviations of the mode, so the work per variant grows like the
// square root of the sample size.
#include "zygotab.h"

#include <cmath>

#include <R_ext/Error.h>
#include <R_ext/Memory.h>
#include <R_ext/Utils.h>

namespace {

// Columns of the result matrix, one row per variant.
enum BatchColumn : int {
    COL_LLR = 0, COL_PROB, COL_U, COL_X2, COL_MIDP, COL_EXCESS, COL_DEFICIT,
    COLUMN_COUNT
};

// A walk away from the mode stops at the first table whose ln Prob lies
// this far below the point where exp() gives 0. ln Prob is concave in the
// homozygote count (the distribution is log-concave) and its rounding error
// stays far below this margin, so every table further out also has a
// probability of exactly 0 in the full loop.
constexpr double WALK_END = LN_PROB_UNDERFLOW - 50.0;

// Tables evaluated before their exponentials are taken in one loop; as in
// the exact test, an exp() call amid each table's evaluation would spill
// every live term around the call.
constexpr int BATCH = 256;

// What the tables of one variant share. Allele 1 has m1 >= m2 copies; a
// table is fixed by its count a22 of homozygotes of allele 2.
struct Variant {
    int m1, m2;
    double probTerm, llrTerm;
    double e11, e21, e22;
    double twoN, n;
};

struct Cells {
    int a11, a21, a22;
};

inline Cells cellsOf(const Variant& v, int a22) {
    return {(v.m1 - v.m2 + 2 * a22) / 2, v.m2 - 2 * a22, a22};
}

inline double homozygoteTerm(const Cells& c) {
    return static_cast<double>(c.a11 + c.a22) * LN2;
}

inline double lnProbOf(const Variant& v, const double* lnFact, const Cells& c) {
    const double F = (lnFact[c.a22] + lnFact[c.a21]) + lnFact[c.a11];
    return (v.probTerm - F) - homozygoteTerm(c);
}

inline double llrOf(const Variant& v, const double* xlnx, const Cells& c) {
    const double G = (xlnx[c.a22] + xlnx[c.a21]) + xlnx[c.a11];
    return (v.llrTerm - G) - homozygoteTerm(c);
}

inline double uOf(const Variant& v, const Cells& c) {
    const double u1 = static_cast<double>(c.a11) / static_cast<double>(v.m1);
    const double u2 = static_cast<double>(c.a22) / static_cast<double>(v.m2);
    return ((u1 + u2) * v.twoN) - v.n;
}

inline double x2Of(const Variant& v, const Cells& c) {
    return (square(v.e11 - c.a11) / v.e11 + square(v.e21 - c.a21) / v.e21) +
           square(v.e22 - c.a22) / v.e22;
}

// exp(lnP), skipping the call where it can only give 0, as the exact test.
inline double probabilityOf(double lnP) {
    return lnP < LN_PROB_UNDERFLOW ? 0.0 : std::exp(lnP);
}

// The constants of a variant with allele counts m1 >= m2 >= 1.
Variant variantOf(int m1, int m2, const double* xlnx) {
    const int counts[2] = {m1, m2};
    const int S = m1 + m2;
    double expected[4];
    fillExpected(counts, 2, S, expected);
    const uint32_t pairs = static_cast<uint32_t>(S / 2);
    Variant v;
    v.m1 = m1;
    v.m2 = m2;
    v.probTerm = probConstant(counts, 2, S);
    v.llrTerm = llrConstant(counts, 2, S, xlnx);
    v.e11 = expected[0];
    v.e21 = expected[2];
    v.e22 = expected[3];
    v.twoN = static_cast<double>(2 * pairs);
    v.n = static_cast<double>(pairs);
    return v;
}

// The table of highest probability, by climbing from the expected count.
int modeOf(const Variant& v, const double* lnFact) {
    const int last = v.m2 / 2;
    int a = static_cast<int>(v.e22);
    if (a > last) a = last;
    double here = lnProbOf(v, lnFact, cellsOf(v, a));
    while (a < last) {
        const double up = lnProbOf(v, lnFact, cellsOf(v, a + 1));
        if (!(up > here)) break;
        here = up;
        a++;
    }
    while (a > 0) {
        const double down = lnProbOf(v, lnFact, cellsOf(v, a - 1));
        if (!(down > here)) break;
        here = down;
        a--;
    }
    return a;
}

// The first a in lo..hi at which `holds` is true, or hi + 1 where it is
// nowhere true, for a predicate that is false up to some point and true
// from there on.
template <typename Predicate>
int firstWhere(int lo, int hi, Predicate holds) {
    int end = hi + 1;
    while (lo < end) {
        const int mid = lo + (end - lo) / 2;
        if (holds(mid))
            end = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The tables of a variant that carry probability, first..last, and where
// the U and X2 rules switch within them. U rises with a22 in every rounded
// step of its formula, and each chi-square term falls while its cell lies
// below its expected count and rises above it, so the tables that U counts
// form one end of the range and those that X2 counts its two ends; only
// around the expected counts, where the three cells cross their expected
// values at points a rounding apart, X2 is read table by table. The
// statistics that need divisions are thus evaluated at a few tables only.
struct Span {
    int first, last;
    int uFrom, uTo;        // U counts a22 in uFrom..uTo
    int x2Below, x2Above;  // X2 counts a22 < x2Below and a22 >= x2Above...
    int middleFrom, middleTo;  // ...and, read one by one, those in between
};

Span spanOf(const Variant& v, const double* lnFact, const ExtremeRule& rule) {
    const int mode = modeOf(v, lnFact);
    const auto carries = [&](int a) {
        return lnProbOf(v, lnFact, cellsOf(v, a)) >= WALK_END;
    };
    Span r;
    // The climb from the far end meets the walk's end where ln Prob first
    // reaches it; every table beyond lies further down the concave curve.
    r.first = firstWhere(0, mode, carries);
    r.last = firstWhere(mode, v.m2 / 2, [&](int a) { return !carries(a); }) - 1;

    const auto uCounts = [&](int a) { return rule.u(uOf(v, cellsOf(v, a))); };
    if (rule.uBelow) {
        r.uFrom = r.first;
        r.uTo = firstWhere(r.first, r.last, [&](int a) { return !uCounts(a); }) - 1;
    } else {
        r.uFrom = firstWhere(r.first, r.last, uCounts);
        r.uTo = r.last;
    }

    // Below: every cell on the side of its expected count from which X2
    // grows as a22 falls; above: on the side from which it grows as a22 rises.
    const auto below = [&](int a) {
        const Cells c = cellsOf(v, a);
        return v.e11 - c.a11 >= 0 && v.e22 - c.a22 >= 0 && c.a21 - v.e21 >= 0;
    };
    const auto above = [&](int a) {
        const Cells c = cellsOf(v, a);
        return c.a11 - v.e11 >= 0 && c.a22 - v.e22 >= 0 && v.e21 - c.a21 >= 0;
    };
    const auto x2Counts = [&](int a) { return rule.x2(x2Of(v, cellsOf(v, a))); };
    const int belowEnd = firstWhere(r.first, r.last, [&](int a) { return !below(a); });
    const int aboveStart = firstWhere(belowEnd, r.last, above);
    r.x2Below = firstWhere(r.first, belowEnd - 1, [&](int a) { return !x2Counts(a); });
    r.x2Above = firstWhere(aboveStart, r.last, x2Counts);
    r.middleFrom = belowEnd;
    r.middleTo = aboveStart - 1;
    return r;
}

// Running sums of one variant: the four P values, the two one-sided ones
// and the probability of the tables as probable as the observed one.
struct Sums {
    double llr = 0, prob = 0, u = 0, x2 = 0, excess = 0, deficit = 0, ties = 0;
};

// Tests the variant with allele counts m1 >= m2 >= 1 whose observed table
// has `observed22` homozygotes of allele 2; writes its row of results.
void testVariant(int m1, int m2, int observed22, const double* lnFact,
                 const double* xlnx, double* row, size_t stride) {
    const Variant v = variantOf(m1, m2, xlnx);
    const Cells seen = cellsOf(v, observed22);
    const double lnObserved = lnProbOf(v, lnFact, seen);
    double observed[4];
    observed[STAT_LLR] = llrOf(v, xlnx, seen);
    observed[STAT_PROB] = std::exp(lnObserved);
    observed[STAT_U] = uOf(v, seen);
    observed[STAT_X2] = x2Of(v, seen);
    const ExtremeRule rule = extremeRule(observedThresholds(observed));
    // Ties: within the Prob rule's tolerance of the observed value, on
    // either side of it.
    const double tieLow = 2.0 * lnObserved - rule.lnProbMax;
    const Span span = spanOf(v, lnFact, rule);

    Sums s;
    double lnP[BATCH], llr[BATCH], P[BATCH];
    for (int from = span.first; from <= span.last; from += BATCH) {
        const int count = span.last - from + 1 < BATCH ? span.last - from + 1 : BATCH;
        for (int t = 0; t < count; t++) {
            const Cells c = cellsOf(v, from + t);
            lnP[t] = lnProbOf(v, lnFact, c);
            llr[t] = llrOf(v, xlnx, c);
        }
        for (int t = 0; t < count; t++) P[t] = probabilityOf(lnP[t]);
        for (int t = 0; t < count; t++) {
            const double p = P[t];
            const int a = from + t;
            bool x2 = a < span.x2Below || a >= span.x2Above;
            if (a >= span.middleFrom && a <= span.middleTo)
                x2 = rule.x2(x2Of(v, cellsOf(v, a)));
            const bool prob = rule.lnProb(lnP[t]);
            s.llr += rule.llr(llr[t]) ? p : 0.0;
            s.prob += prob ? p : 0.0;
            s.ties += prob && lnP[t] >= tieLow ? p : 0.0;
            s.u += a >= span.uFrom && a <= span.uTo ? p : 0.0;
            s.x2 += x2 ? p : 0.0;
            // Fewer homozygotes of allele 2 means more heterozygotes.
            s.excess += a <= observed22 ? p : 0.0;
            s.deficit += a >= observed22 ? p : 0.0;
        }
    }
    row[COL_LLR * stride] = s.llr;
    row[COL_PROB * stride] = s.prob;
    row[COL_U * stride] = s.u;
    row[COL_X2 * stride] = s.x2;
    row[COL_MIDP * stride] = s.prob - 0.5 * s.ties;
    row[COL_EXCESS * stride] = s.excess;
    row[COL_DEFICIT * stride] = s.deficit;
}

// A variant with one allele (or none) has one table, of probability 1, and
// nothing to test: every P value is 1 but the mid-P value, which takes off
// half of that table, as for any sample with a single table.
void untestedVariant(double* row, size_t stride) {
    for (int c = 0; c < COLUMN_COUNT; c++) row[c * stride] = 1.0;
    row[COL_MIDP * stride] = 0.5;
}

// Variants between two looks for an interrupt.
constexpr int BLOCK = 8192;

}  // namespace

// Entry (.C): genotype counts homA, het, homB of `variantCount` variants in,
// a variantCount x 7 column-major matrix of results out (P values of LLR,
// Prob, U, X2, mid-P of Prob, heterozygote excess, heterozygote deficit)
// and the number of tables of each variant. Each variant is tested on its
// own, so the results do not depend on `threadCount`.
void snptest(int* variantCount, int* homA, int* het, int* homB,
             int* threadCount, double* results, double* tableCounts) {
    const int variants = *variantCount;
    int threads = *threadCount;
    int largest = 0;
    for (int i = 0; i < variants; i++) {
        if (homA[i] < 0 || het[i] < 0 || homB[i] < 0 ||
            static_cast<int64_t>(homA[i]) + het[i] + homB[i] > INT32_MAX / 2)
            Rf_error("snptest: variant %d has genotype counts %d, %d, %d; counts "
                     "must be 0 or more and add up to at most %d", i + 1,
                     homA[i], het[i], homB[i], INT32_MAX / 2);
        const int copiesA = 2 * homA[i] + het[i], copiesB = 2 * homB[i] + het[i];
        if (copiesA > largest) largest = copiesA;
        if (copiesB > largest) largest = copiesB;
    }
    if (threads < 1) threads = 1;
#ifndef _OPENMP
    (void)threads;
#endif

    // R-managed, so that an interrupt between blocks leaves nothing behind.
    const size_t entries = static_cast<size_t>(largest) + 1;
    double* const lnFactTable = reinterpret_cast<double*>(R_alloc(entries, sizeof(double)));
    double* const xlnxTable = reinterpret_cast<double*>(R_alloc(entries, sizeof(double)));
    lnFactTable[0] = xlnxTable[0] = 0;
    fillLogTables(largest, lnFactTable, xlnxTable);

    const size_t stride = static_cast<size_t>(variants);
    for (int begin = 0; begin < variants; begin += BLOCK) {
        const int end = variants - begin < BLOCK ? variants : begin + BLOCK;
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 64) num_threads(threads)
#endif
        for (int i = begin; i < end; i++) {
            const int copiesA = 2 * homA[i] + het[i], copiesB = 2 * homB[i] + het[i];
            const bool aFirst = copiesA >= copiesB;
            const int m1 = aFirst ? copiesA : copiesB, m2 = aFirst ? copiesB : copiesA;
            tableCounts[i] = m2 / 2 + 1;
            if (m2 == 0)
                untestedVariant(results + i, stride);
            else
                testVariant(m1, m2, aFirst ? homB[i] : homA[i], lnFactTable,
                            xlnxTable, results + i, stride);
        }
        R_CheckUserInterrupt();
    }
}
