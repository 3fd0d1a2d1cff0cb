// Batch exact test of many biallelic variants: one call tests every variant
// of a panel from its genotype counts, each by the two-allele walk
// (stat_two_allele.cpp) from its most probable table outwards.
//
// The walk gives the probabilities of the tables relative to the mode, to
// some 1e-13 at a million individuals; every P value is the share of the
// tables it counts in the sum of all the walk visited, taken as in / (in +
// out) of two sums of positive terms, so that it is never above 1 and keeps
// its digits down to the smallest doubles. Each side of the walk ends where
// what is left weighs at most 1e-16 of the observed table, which every P
// value counts, so the tables left out move no P value by 1e-15 of itself;
// they lie within some nine standard deviations of the mode (further where
// a P value is tiny), and the work per variant grows like the square root of
// the sample size.
//
// Prob counts the tables no more probable than the observed one, the ties
// within the rounding the walk's steps can make (roundingTieAllowance); the
// other statistics use the library's rule (extremeRule) with its band of
// rounding, as the package's exact test does. The tables each of
// those counts are runs of a22: U rises with a22, the LLR and each
// chi-square term are convex in it about the expected counts. So their
// boundaries are found by a few evaluations, each boundary cuts the walk
// into runs of tables, and a run is classified once: the walk itself only
// multiplies and adds.
//
// The walk is the X-chromosome test's as well; the batch keeps its own
// classification by runs, which the X test, with one statistic, does not
// need.
#include "zygotab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// j ln j is read from a table shared by the variants of a call up to this
// many copies (16 MB), and computed where a variant has more: the LLR is
// taken at a few tables per variant only, and a table of the sample size
// would be a request for memory that the data do not need.
constexpr int XLNX_TABLE_MAX = 1 << 21;

// What the tables of one variant share. Allele 1 has m1 >= m2 copies; a
// table is fixed by its count a22 of homozygotes of allele 2.
struct Variant {
    int m1, m2;
    double llrTerm;
    double e11, e21, e22;
    double twoN, n;
    const double* xlnx;  // j ln j for j below xlnxEntries
    int xlnxEntries;
};

struct Cells {
    int a11, a21, a22;
};

inline Cells cellsOf(const Variant& v, int a22) {
    return {(v.m1 - v.m2 + 2 * a22) / 2, v.m2 - 2 * a22, a22};
}

inline double xlnxOf(const Variant& v, int j) {
    if (j < v.xlnxEntries) return v.xlnx[j];
    const double x = static_cast<double>(j);
    return x * std::log(x);
}

inline double llrOf(const Variant& v, const Cells& c) {
    const double G = (xlnxOf(v, c.a22) + xlnxOf(v, c.a21)) + xlnxOf(v, c.a11);
    return (v.llrTerm - G) - static_cast<double>(c.a11 + c.a22) * LN2;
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

// The constants of a variant with allele counts m1 >= m2 >= 1; the LLR's as
// llrConstant forms it.
Variant variantOf(int m1, int m2, const double* xlnx, int xlnxEntries) {
    const int counts[2] = {m1, m2};
    const int S = m1 + m2;
    double expected[4];
    fillExpected(counts, 2, S, expected);
    const uint32_t pairs = static_cast<uint32_t>(S / 2);
    Variant v;
    v.m1 = m1;
    v.m2 = m2;
    v.xlnx = xlnx;
    v.xlnxEntries = xlnxEntries;
    const double n = S / 2;
    v.llrTerm = ((n * -LN2) - std::log(n) * n) + (xlnxOf(v, m1) + xlnxOf(v, m2));
    v.e11 = expected[0];
    v.e21 = expected[2];
    v.e22 = expected[3];
    v.twoN = static_cast<double>(2 * pairs);
    v.n = static_cast<double>(pairs);
    return v;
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

// firstWhere for a boundary expected near guess: steps of 1, 2, 4, ... from
// the guess bracket it, and a binary search within the bracket finds it, so
// a good guess costs a few evaluations. Binary searches over the whole range
// would cost as much as the walk itself for small samples, each of their
// steps a branch that cannot be predicted.
template <typename Predicate>
int firstWhereNear(int lo, int hi, int guess, Predicate holds) {
    if (lo > hi) return lo;
    if (guess < lo) guess = lo;
    if (guess > hi) guess = hi;
    int step = 1;
    if (holds(guess)) {
        int top = guess;  // holds: the boundary is at top or below it
        for (;;) {
            const int probe = top - step;
            if (probe < lo) return firstWhere(lo, top - 1, holds);
            if (!holds(probe)) return firstWhere(probe + 1, top - 1, holds);
            top = probe;
            step *= 2;
        }
    }
    int bottom = guess;  // does not hold: the boundary lies above bottom
    for (;;) {
        const int probe = bottom + step;
        if (probe > hi) return firstWhere(bottom + 1, hi, holds);
        if (holds(probe)) return firstWhere(bottom + 1, probe - 1, holds);
        bottom = probe;
        step *= 2;
    }
}

// Where the rules of LLR, U and X2 switch among the tables 0..m2/2 of a
// variant. U rises with a22 in every rounded step of its formula, so the
// tables it counts form one end of the range. The LLR is concave in a22
// with its top at the expected count e22, where every cell takes its
// expected value, so the tables it counts form the two ends. Each
// chi-square term falls while its cell lies below its expected count and
// rises above it, so the tables X2 counts form the two ends too, but around
// the expected counts, where the three cells cross their expected values at
// points a rounding apart: there X2 is read table by table. The observed
// table lies on a boundary of each rule, and LLR and X2, nearly symmetric
// about e22, have their other boundary near the mirror image of the
// observed table: the searches start from there.
struct Span {
    int llrBelow, llrAbove;    // LLR counts a22 < llrBelow and a22 >= llrAbove
    int uFrom, uTo;            // U counts a22 in uFrom..uTo
    int x2Below, x2Above;      // X2 counts a22 < x2Below and a22 >= x2Above...
    int middleFrom, middleTo;  // ...and, read one by one, those in between
};

Span spanOf(const Variant& v, const ExtremeRule& rule, int observed22) {
    const int last = v.m2 / 2;
    Span r;
    const int centre = std::min(static_cast<int>(v.e22), last);
    const int mirror = static_cast<int>(2 * v.e22 - observed22 + 0.5);
    const int nearer = observed22 < mirror ? observed22 : mirror;
    const int further = observed22 < mirror ? mirror : observed22;

    const auto llrCounts = [&](int a) { return rule.llr(llrOf(v, cellsOf(v, a))); };
    r.llrBelow = firstWhereNear(0, centre, nearer + 1, [&](int a) { return !llrCounts(a); });
    r.llrAbove = firstWhereNear(centre + 1, last, further, llrCounts);

    const auto uCounts = [&](int a) { return rule.u(uOf(v, cellsOf(v, a))); };
    if (rule.uBelow) {
        r.uFrom = 0;
        r.uTo = firstWhereNear(0, last, observed22 + 1,
                               [&](int a) { return !uCounts(a); }) - 1;
    } else {
        r.uFrom = firstWhereNear(0, last, observed22, uCounts);
        r.uTo = last;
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
    const int belowEnd = firstWhereNear(0, last, centre + 1,
                                        [&](int a) { return !below(a); });
    const int aboveStart = firstWhereNear(belowEnd, last, centre, above);
    r.x2Below = firstWhereNear(0, belowEnd - 1, nearer + 1,
                               [&](int a) { return !x2Counts(a); });
    r.x2Above = firstWhereNear(aboveStart, last, further, x2Counts);
    r.middleFrom = belowEnd;
    r.middleTo = aboveStart - 1;
    return r;
}

// The tables of the middle of X2 read one by one: as many as the three
// crossings of the expected counts leave between them, two at most but for
// rounding; more are read by runs like the rest, by their first table.
constexpr int MIDDLE_MAX = 4;

// Boundaries b of the runs (the tables below b and those from b on differ
// in some set), at most SIDE_CUTS - 1 of them.
int boundariesOf(const Span& s, int observed22, int last, int* b) {
    int n = 0;
    const int all[] = {s.llrBelow, s.llrAbove, s.uFrom, s.uTo + 1, s.x2Below,
                       s.x2Above, observed22, observed22 + 1};
    for (const int x : all) b[n++] = x;
    const int middleEnd = std::min(s.middleTo, s.middleFrom + MIDDLE_MAX - 1);
    for (int a = s.middleFrom; a <= middleEnd + 1; a++) b[n++] = a;
    int kept = 0;
    for (int i = 0; i < n; i++)
        if (b[i] >= 1 && b[i] <= last) b[kept++] = b[i];
    std::sort(b, b + kept);
    return static_cast<int>(std::unique(b, b + kept) - b);
}

// The sums in and out of one set of tables, at scale 0 while every run is.
struct Share {
    ScaledSum in, out;
    void add(bool counted, const TableRun& run) {
        (counted ? in : out).add(run.sum, run.scale);
    }
    double value() const { return shareOf(in.value, in.scale, out.value, out.scale); }
};

// Tests the variant with allele counts m1 >= m2 >= 1 whose observed table
// has `observed22` homozygotes of allele 2; writes its row of results.
void testVariant(int m1, int m2, int observed22, const double* xlnx, int xlnxEntries,
                 double* row, size_t stride) {
    const Variant v = variantOf(m1, m2, xlnx, xlnxEntries);
    const Cells seen = cellsOf(v, observed22);
    double observed[4];
    observed[STAT_LLR] = llrOf(v, seen);
    observed[STAT_PROB] = 1;  // Prob has the walk's tie band, not the rule's
    observed[STAT_U] = uOf(v, seen);
    observed[STAT_X2] = x2Of(v, seen);
    const ExtremeRule rule =
        extremeRule(observedThresholds(observed, TIE_BAND_ROUNDING), m1 + m2, U_BY_SIGN, 2);
    const Span span = spanOf(v, rule, observed22);
    const int last = m2 / 2;
    int bounds[SIDE_CUTS];
    const int boundCount = boundariesOf(span, observed22, last, bounds);

    const int64_t mode = twoAlleleMode(m1, m2);
    double qObserved = 1;
    int observedScale = 0;
    twoAlleleCarry(m1, m2, mode, observed22, qObserved, observedScale);
    const double observedChain = static_cast<double>(observed22 > mode ? observed22 - mode
                                                                       : mode - observed22);

    // Down from the mode, then up from its neighbour; a run starts at b - 1
    // going down and at b going up.
    TableRun runs[2 * SIDE_RUNS];
    int64_t cuts[SIDE_CUTS];
    int runCount = 0;
    for (int side = 0; side < 2; side++) {
        SideWalk w;
        w.m1 = m1;
        w.m2 = m2;
        w.step = side == 0 ? -1 : 1;
        w.first = side == 0 ? mode : mode + 1;
        w.last = side == 0 ? 0 : last;
        if (side == 1 && mode == last) break;
        w.q = 1;
        w.scale = 0;
        w.chain = side;
        if (side == 1) twoAlleleCarry(m1, m2, mode, mode + 1, w.q, w.scale);
        w.observed = qObserved;
        w.observedScale = observedScale;
        w.observedChain = observedChain;
        w.least = qObserved;
        w.leastScale = observedScale;
        int n = 0;
        if (side == 0)
            for (int i = boundCount - 1; i >= 0; i--) cuts[n++] = bounds[i] - 1;
        else
            for (int i = 0; i < boundCount; i++) cuts[n++] = bounds[i];
        w.cuts = cuts;
        w.cutCount = n;
        w.segments = runs + runCount;
        w.segmentCount = 0;
        walkSide(w);
        runCount += w.segmentCount;
    }

    Share llr, prob, u, x2, excess, deficit, midp;
    for (int i = 0; i < runCount; i++) {
        const TableRun& run = runs[i];
        const int a = static_cast<int>(run.from);
        const bool middle = a >= span.middleFrom && a <= span.middleTo;
        llr.add(a < span.llrBelow || a >= span.llrAbove, run);
        prob.add(run.cls != TABLE_ABOVE, run);
        u.add(a >= span.uFrom && a <= span.uTo, run);
        x2.add(middle ? rule.x2(x2Of(v, cellsOf(v, a)))
                      : a < span.x2Below || a >= span.x2Above, run);
        // Fewer homozygotes of allele 2 means more heterozygotes.
        excess.add(a <= observed22, run);
        deficit.add(a >= observed22, run);
        if (run.cls == TABLE_TIE) {
            const TableRun half{0.5 * run.sum, run.scale, run.cls, run.from, run.to};
            midp.add(true, half);
            midp.add(false, half);
        } else {
            midp.add(run.cls == TABLE_BELOW, run);
        }
    }
    row[COL_LLR * stride] = llr.value();
    row[COL_PROB * stride] = prob.value();
    row[COL_U * stride] = u.value();
    row[COL_X2 * stride] = x2.value();
    row[COL_MIDP * stride] = midp.value();
    row[COL_EXCESS * stride] = excess.value();
    row[COL_DEFICIT * stride] = deficit.value();
}

// A variant with one allele (or none) has one table, of probability 1, and
// nothing to test: every P value is 1 but the mid-P value, which takes off
// half of that table, as for any sample with a single table.
void untestedVariant(double* row, size_t stride) {
    for (int c = 0; c < COLUMN_COUNT; c++) row[c * stride] = 1.0;
    row[COL_MIDP * stride] = 0.5;
}

// Variants a part of the threaded loop holds: enough that taking a part
// costs nothing beside testing it.
constexpr int PART = 1024;

}  // namespace

// Tests one variant of genotype counts homA, het, homB (at most 2^30 in
// all) with the table of j ln j that snpLogTable fills; writes its seven
// P values at row[0], row[stride], ... and returns its number of tables.
double snpTestVariant(int homA, int het, int homB, const double* xlnxTable, int xlnxEntries,
                      double* row, size_t stride) {
    const int copiesA = 2 * homA + het, copiesB = 2 * homB + het;
    const bool aFirst = copiesA >= copiesB;
    const int m1 = aFirst ? copiesA : copiesB, m2 = aFirst ? copiesB : copiesA;
    if (m2 == 0)
        untestedVariant(row, stride);
    else
        testVariant(m1, m2, aFirst ? homB : homA, xlnxTable, xlnxEntries, row, stride);
    return m2 / 2 + 1;
}

int snpLogEntries(int largest) { return std::min(largest, XLNX_TABLE_MAX) + 1; }

void snpLogTable(int entries, double* xlnxTable) {
    xlnxTable[0] = 0;
    for (int j = 1; j < entries; j++) {
        const double x = static_cast<double>(j);
        xlnxTable[j] = x * std::log(x);
    }
}

// No NA, none negative, at most INT32_MAX / 2 genotypes a variant.
const char* checkGenotypeCounts(const int* homA, const int* het, const int* homB,
                                int64_t variants, char* message, size_t size) {
    for (int64_t i = 0; i < variants; i++) {
        const int counts[] = {homA[i], het[i], homB[i]};
        for (const int x : counts) {
            if (x == NA_INT) {
                std::snprintf(message, size, "snptest: variant %lld has an NA genotype "
                              "count; pass whole numbers of 0 or more",
                              static_cast<long long>(i + 1));
                return message;
            }
        }
        if (homA[i] < 0 || het[i] < 0 || homB[i] < 0 ||
            static_cast<int64_t>(homA[i]) + het[i] + homB[i] > INT32_MAX / 2) {
            std::snprintf(message, size, "snptest: variant %lld has genotype counts %d, "
                          "%d, %d; counts must be 0 or more and add up to at most %d",
                          static_cast<long long>(i + 1), homA[i], het[i], homB[i],
                          INT32_MAX / 2);
            return message;
        }
    }
    return nullptr;
}

int largestAlleleCopies(const int* homA, const int* het, const int* homB, int variants) {
    int largest = 0;
    for (int i = 0; i < variants; i++) {
        const int copiesA = 2 * homA[i] + het[i], copiesB = 2 * homB[i] + het[i];
        if (copiesA > largest) largest = copiesA;
        if (copiesB > largest) largest = copiesB;
    }
    return largest;
}

bool snpTestPanel(const int* homA, const int* het, const int* homB, int variants, int threads,
                  const double* xlnxTable, int xlnxEntries, double* pValues, double* tables) {
    const size_t stride = static_cast<size_t>(variants);
    const int parts = (variants + PART - 1) / PART;
    const bool whole = parallelFor(parts, threads, [&](int part) {
        const int end = variants - part * PART < PART ? variants : (part + 1) * PART;
        for (int i = part * PART; i < end; i++)
            tables[i] = snpTestVariant(homA[i], het[i], homB[i], xlnxTable, xlnxEntries,
                                       pValues + i, stride);
    });
    if (!whole) takeInterrupt();
    return whole;
}
