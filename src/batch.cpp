// Batch exact test of many biallelic variants: one call tests every variant
// of a panel from its genotype counts. The logarithm tables that do not
// depend on the sample (ln j!, j ln j) are built once, up to the largest
// allele count, and each variant then pays only for its own tables.
//
// Each table a variant visits is evaluated by the formulas of the two-allele
// loop of the exact test, so its probability is, to a unit or two in the
// last place, the double that loop sums; the visit order and where it stops
// are what differ. That loop's ln Prob carries rounding of the size of ln n!
// times the machine epsilon, and its running sums of logarithms drift by
// more (the one table of a million individuals and one copy of allele 2 has
// probability 1 + 3e-7 there), so probabilities carried from the mode by
// ratios instead of an exp() each would differ from the exact test's by far
// more than P values may; the tables that weigh are evaluated in full, and
// the saving comes from visiting few of them.
//
// The probability is log-concave in the homozygote count a22: the ratio of
// a table's probability to its neighbour's nearer the mode falls with every
// step away from the mode. So the walk starts at the mode and goes out to
// each side, and once a step's ratio r is below 1, everything further out
// on that side adds at most p r / (1 - r), p the last probability. A side
// ends where that bound is below 1e-16 of the smallest of the P values'
// lower bounds; every table left out on either side together moves no P value
// by a relative 1e-15. The tables visited lie within some nine standard
// deviations of the mode (further where a P value is tiny), so the work per
// variant grows like the square root of the sample size. Only the far ends,
// which weigh too little for the exact test's rounding to show, go by ratios.
#include "zygotab.h"

#include <cmath>
#include <cstring>

#include <R_ext/Error.h>
#include <R_ext/Memory.h>

namespace {

// Columns of the result matrix, one row per variant.
enum BatchColumn : int {
    COL_LLR = 0, COL_PROB, COL_U, COL_X2, COL_MIDP, COL_EXCESS, COL_DEFICIT,
    COLUMN_COUNT
};

// A walk checks whether it may end once every this many tables, a few
// standard deviations of a small sample.
constexpr int BATCH = 8;

// A side of the walk ends where what lies beyond is bounded by this part of
// each P value's lower bound. Ten times below the 1e-15 the P values keep,
// so that the rounding of the bound itself cannot matter.
constexpr double TAIL_SHARE = 1e-16;

// The far end of a side, where all that is left weighs at most this part of
// each P value, is summed by the ratios of neighbouring probabilities
// instead of an exponential per table. From their start, where they take the
// exact test's probability, the ratios follow the true ones; the exact test's
// drift away from those over a far end is some 1e-7 of them at a million
// individuals and grows about as n^(5/4) (a random walk of roundings of
// size n ln n times the machine epsilon over sqrt(n) steps), so the P values
// move by that drift times this share: below 1e-12 of them up to the
// largest samples.
constexpr double RATIO_SHARE = 1e-10;

// ... but only where every P value is at least this: subnormal
// probabilities keep fewer digits, and there each is the exact test's.
constexpr double RATIO_LEAST = 1e-280;

// The bound on the rest of a side is taken only where the step ratio r is
// at most this: each probability carries rounding error, and 1 / (1 - r)
// magnifies that error in r.
constexpr double RATIO_MAX = 0.999;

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

// 2^(j/32), j = 0..31, each the double nearest to it.
constexpr double POW2_FRACTION[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0};

// Down to this ln Prob, expNormal's result is a normal double.
constexpr double EXP_NORMAL_MIN = -707.0;

// exp(x) for x from EXP_NORMAL_MIN to about 0, within two units in the last
// place, inline and without a branch. The exponential is a third of the
// walk's time as a library call; P values only need each table's
// probability to a few units in the last place of the exact test's, so
// this one serves: x = (32 e + j) ln2/32 + r with |r| <= ln2/64, exp(x) =
// 2^e 2^(j/32) exp(r), exp(r) by its Taylor series to r^6 (the rest is
// below 4e-18). ln2/32 is split in two so that k times its leading part is
// exact for every k met here.
inline double expNormal(double x) {
    constexpr double ROUNDING_SHIFT = 0x1.8p52;  // adding it rounds to an integer
    constexpr double STEPS_PER_UNIT = 0x1.71547652b82fep+5;  // 32 / ln 2
    constexpr double STEP_HIGH = 0x1.62e42fefa0000p-6;  // ln2/32, leading bits
    constexpr double STEP_LOW = 0x1.cf79abc9e3b3ap-45;  // ... and the rest
    const double k = (x * STEPS_PER_UNIT + ROUNDING_SHIFT) - ROUNDING_SHIFT;
    const double r = (x - k * STEP_HIGH) - k * STEP_LOW;
    const int64_t steps = static_cast<int64_t>(k);
    const int64_t j = steps & 31;
    const int64_t e = (steps - j) / 32;
    const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    // In pairs of terms (Estrin's scheme) rather than nested, which halves
    // the chain of dependent operations that each table waits on.
    const double r2 = r * r;
    const double series =
        r + r2 * ((0.5 + r * (1.0 / 6)) + r2 * ((1.0 / 24 + r * (1.0 / 120)) + r2 * (1.0 / 720)));
    const double t = POW2_FRACTION[j];
    return (t + t * series) * scale;
}

// The probability of a table of ln Prob lnP: 0 where exp() gives 0, as in
// the exact test; below the normal range, where a result is rounded to
// fewer digits, the library's exp() itself, so that even subnormal P values
// are the exact test's.
inline double probabilityOf(double lnP) {
    if (lnP >= EXP_NORMAL_MIN) return expNormal(lnP);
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

// Where the U and X2 rules switch among the tables 0..m2/2 of a variant. U
// rises with a22 in every rounded step of its formula, and each chi-square
// term falls while its cell lies below its expected count and rises above
// it, so the tables that U counts form one end of the range and those that
// X2 counts its two ends; only around the expected counts, where the three
// cells cross their expected values at points a rounding apart, X2 is read
// table by table. The statistics that need divisions are thus evaluated at
// a few tables only. The observed table lies on a boundary of each rule, and
// X2, a multiple of (a22 - e22)^2, has its other boundary at the mirror image
// of the observed table about e22: the searches start from there.
struct Span {
    int mode;
    int uFrom, uTo;        // U counts a22 in uFrom..uTo
    int x2Below, x2Above;  // X2 counts a22 < x2Below and a22 >= x2Above...
    int middleFrom, middleTo;  // ...and, read one by one, those in between
};

Span spanOf(const Variant& v, const double* lnFact, const ExtremeRule& rule,
            int observed22) {
    const int last = v.m2 / 2;
    Span r;
    r.mode = modeOf(v, lnFact);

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
    const int centre = static_cast<int>(v.e22);
    const int mirror = static_cast<int>(2 * v.e22 - observed22 + 0.5);
    const int nearer = observed22 < mirror ? observed22 : mirror;
    const int further = observed22 < mirror ? mirror : observed22;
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

// Running sums of one variant: the four P values, the two one-sided ones
// and the probability of the tables as probable as the observed one.
struct Sums {
    double llr = 0, prob = 0, u = 0, x2 = 0, excess = 0, deficit = 0, ties = 0;
};

// Whether the tables lo..hi lie all in from..to (1), none of them (0) or
// some (-1); from..to may be empty.
inline int cover(int lo, int hi, int from, int to) {
    if (hi < from || lo > to) return 0;
    return lo >= from && hi <= to ? 1 : -1;
}

// What every sum is sure to reach in the end: the observed table belongs to
// each extreme set and the walk reaches it, and a partial sum only grows.
// The smallest of these bounds every P value from below.
inline double lowerBound(const Sums& s, double pObserved) {
    const double sums[] = {s.llr, s.prob, s.u, s.x2, s.excess, s.deficit, s.ties};
    double least = HUGE_VAL;
    for (const double sum : sums) {
        const double bound = sum > pObserved ? sum : pObserved;
        if (bound < least) least = bound;
    }
    return least;
}

// Whether the tables beyond one of probability p, reached from a neighbour
// of probability before, can be left out of sums bounded below by least:
// with r = p / before at most RATIO_MAX, they add at most p r / (1 - r) =
// p (p / (before - p)), bracketed so that nothing underflows before p itself
// does. Beyond a table of probability 0 there is only 0 (down a concave
// ln Prob).
inline bool restNegligible(double before, double p, double least) {
    if (p == 0) return true;
    return p <= RATIO_MAX * before && p * (p / (before - p)) <= TAIL_SHARE * least;
}

// The walk over the tables of one variant, outward from the mode.
struct Walk {
    const Variant& v;
    const double* lnFact;
    const double* xlnx;
    const Span& span;
    const ExtremeRule& rule;
    double tieLow;      // ties lie at or above this ln Prob
    int observed22;
    double pObserved;   // probability of the observed table
    Sums sums;

    // How the tables lo..hi lie in the sets that are runs of a22 (U, X2 away
    // from the expected counts, the one-sided sets): for each, 1 when all
    // of them belong to it, 0 when none do, -1 when some do.
    struct RunCover {
        int u, x2, excess, deficit;
        bool decided() const { return u >= 0 && x2 >= 0 && excess >= 0 && deficit >= 0; }
        // Adds a total of tables lo..hi to the sets that hold them all.
        void add(double total, Sums& s) const {
            s.u += u ? total : 0.0;
            s.x2 += x2 ? total : 0.0;
            s.excess += excess ? total : 0.0;
            s.deficit += deficit ? total : 0.0;
        }
    };

    RunCover runCover(int lo, int hi) const {
        const int last = v.m2 / 2;
        const int below = cover(lo, hi, 0, span.x2Below - 1);
        const int above = cover(lo, hi, span.x2Above, last);
        RunCover r;
        r.u = cover(lo, hi, span.uFrom, span.uTo);
        r.x2 = cover(lo, hi, span.middleFrom, span.middleTo) != 0 ? -1
               : below == 1 || above == 1 ? 1
               : below == 0 && above == 0 ? 0 : -1;
        r.excess = cover(lo, hi, 0, observed22);
        r.deficit = cover(lo, hi, observed22, last);
        return r;
    }

    // Sums the tables from, from + step, ... up to limit (step +1 or -1),
    // ending early where the rest is negligible; before is the probability
    // of the table just inside from. The sums and the rule's bounds live in
    // locals for the walk, so that the additions of successive tables chain
    // through registers rather than memory.
    void side(int from, int step, int limit, double before) {
        Sums s = sums;
        const ExtremeRule r = rule;
        const double low = tieLow;
        const int x2Below = span.x2Below, x2Above = span.x2Above;
        const int middleFrom = span.middleFrom, middleTo = span.middleTo;
        const int uFrom = span.uFrom, uTo = span.uTo, seen = observed22;
        double lnP[BATCH], llr[BATCH], P[BATCH];
        int a = from;
        while (step > 0 ? a <= limit : a >= limit) {
            const int left = (limit - a) * step + 1;
            const int count = left < BATCH ? left : BATCH;
            for (int t = 0; t < count; t++) {
                const Cells c = cellsOf(v, a + t * step);
                lnP[t] = lnProbOf(v, lnFact, c);
                llr[t] = llrOf(v, xlnx, c);
            }
            for (int t = 0; t < count; t++) P[t] = probabilityOf(lnP[t]);
            // U, X2 away from the expected counts, and the one-sided sets
            // are runs of a22: a batch lies wholly inside or outside each of
            // them but where one of their ends falls within it, and then
            // only its total is added to them.
            const int lo = step > 0 ? a : a - count + 1;
            const RunCover runs = runCover(lo, lo + count - 1);
            if (runs.decided()) {
                double total = 0;
                for (int t = 0; t < count; t++) {
                    const double p = P[t];
                    const bool prob = r.lnProb(lnP[t]);
                    s.llr += r.llr(llr[t]) ? p : 0.0;
                    s.prob += prob ? p : 0.0;
                    s.ties += prob && lnP[t] >= low ? p : 0.0;
                    total += p;
                }
                runs.add(total, s);
            } else {
                for (int t = 0; t < count; t++) {
                    const int at = a + t * step;
                    const double p = P[t];
                    bool inX2 = at < x2Below || at >= x2Above;
                    if (at >= middleFrom && at <= middleTo)
                        inX2 = r.x2(x2Of(v, cellsOf(v, at)));
                    const bool prob = r.lnProb(lnP[t]);
                    s.llr += r.llr(llr[t]) ? p : 0.0;
                    s.prob += prob ? p : 0.0;
                    s.ties += prob && lnP[t] >= low ? p : 0.0;
                    s.u += at >= uFrom && at <= uTo ? p : 0.0;
                    s.x2 += inX2 ? p : 0.0;
                    // Fewer homozygotes of allele 2 means more heterozygotes.
                    s.excess += at <= seen ? p : 0.0;
                    s.deficit += at >= seen ? p : 0.0;
                }
            }
            a += count * step;
            const double previous = count > 1 ? P[count - 2] : before;
            before = P[count - 1];
            const double least = lowerBound(s, pObserved);
            if (restNegligible(previous, before, least)) break;
            if (count > 1 && restByRatios(a, step, limit, least, lnP[count - 1],
                                          llr[count - 2], llr[count - 1],
                                          previous, before, s))
                break;
        }
        sums = s;
    }

    // Where the rest of a side weighs at most RATIO_SHARE of every P value
    // and belongs wholly to some sums and wholly not to the others, adds it
    // to those sums with one multiplication per table and returns true; else
    // returns false. a is the first table of the rest, and the last one
    // before it had ln Prob lnP, LLR llr (its neighbour nearer the mode
    // llrBefore) and probability p (its neighbour's before). Down this far,
    // ln Prob and LLR fall by more than their rounding at every step away
    // from the mode (the step ratio is at most RATIO_MAX), so a table that
    // counts for them is followed by tables that count, and one below the
    // ties by tables below them.
    bool restByRatios(int a, int step, int limit, double least, double lnP,
                      double llrBefore, double llr, double before, double p,
                      Sums& s) const {
        if (!(p <= RATIO_MAX * before && p * (p / (before - p)) <= RATIO_SHARE * least &&
              least >= RATIO_LEAST))
            return false;
        if (!rule.lnProb(lnP) || !rule.llr(llr) || !(llr < llrBefore) || lnP >= tieLow)
            return false;
        const RunCover runs = step > 0 ? runCover(a, limit) : runCover(limit, a);
        if (!runs.decided()) return false;

        // p(a22 + 1) / p(a22) = a21 (a21 - 1) / (4 (a11 + 1) (a22 + 1)).
        Cells c = cellsOf(v, a - step);
        double rest = 0, q = p;
        for (int at = a; step > 0 ? at <= limit : at >= limit; at += step) {
            const double a11 = c.a11, a21 = c.a21, a22 = c.a22;
            const double ratio = step > 0 ? (a21 * (a21 - 1)) / (4 * (a11 + 1) * (a22 + 1))
                                          : (4 * a11 * a22) / ((a21 + 2) * (a21 + 1));
            q *= ratio;
            rest += q;
            c.a11 += step;
            c.a22 += step;
            c.a21 -= 2 * step;
            if (q * ratio <= TAIL_SHARE * least * (1 - ratio)) break;
        }
        s.prob += rest;
        s.llr += rest;
        runs.add(rest, s);
        return true;
    }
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
    const ExtremeRule rule = extremeRule(observedThresholds(observed), m1 + m2);
    const Span span = spanOf(v, lnFact, rule, observed22);
    // Ties: within the Prob rule's tolerance of the observed value, on
    // either side of it.
    Walk walk{v, lnFact, xlnx, span, rule, 2.0 * lnObserved - rule.lnProbMax,
              observed22, probabilityOf(lnObserved), Sums()};
    // The mode and the side of fewer a22 first, then the other side.
    const double pMode = probabilityOf(lnProbOf(v, lnFact, cellsOf(v, span.mode)));
    walk.side(span.mode, -1, 0, pMode);
    walk.side(span.mode + 1, 1, m2 / 2, pMode);

    const Sums& s = walk.sums;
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

// Variants a part of the threaded loop holds: enough that taking a part
// costs nothing beside testing it.
constexpr int PART = 1024;

}  // namespace

// Tests one variant of genotype counts homA, het, homB (at most 2^30 in
// all) with lnFactTable and xlnxTable filled up to its larger allele count;
// writes its seven P values at row[0], row[stride], ... and returns its
// number of tables.
double snpTestVariant(int homA, int het, int homB, const double* lnFactTable,
                      const double* xlnxTable, double* row, size_t stride) {
    const int copiesA = 2 * homA + het, copiesB = 2 * homB + het;
    const bool aFirst = copiesA >= copiesB;
    const int m1 = aFirst ? copiesA : copiesB, m2 = aFirst ? copiesB : copiesA;
    if (m2 == 0)
        untestedVariant(row, stride);
    else
        testVariant(m1, m2, aFirst ? homB : homA, lnFactTable, xlnxTable, row, stride);
    return m2 / 2 + 1;
}

// Entry (.C): genotype counts homA, het, homB of `variantCount` variants in,
// a variantCount x 7 column-major matrix of results out (P values of LLR,
// Prob, U, X2, mid-P of Prob, heterozygote excess, heterozygote deficit)
// and the number of tables of each variant. Each variant is tested on its
// own, so the results do not depend on `threadCount`.
void snptest(int* variantCount, int* homA, int* het, int* homB,
             int* threadCount, double* results, double* tableCounts) {
    const int variants = *variantCount;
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
    const int threads = threadsAllowed(*threadCount);

    // R-managed, so that an interrupt leaves nothing behind.
    const size_t entries = static_cast<size_t>(largest) + 1;
    double* const lnFactTable = reinterpret_cast<double*>(R_alloc(entries, sizeof(double)));
    double* const xlnxTable = reinterpret_cast<double*>(R_alloc(entries, sizeof(double)));
    lnFactTable[0] = xlnxTable[0] = 0;
    fillLogTables(largest, lnFactTable, xlnxTable);

    const size_t stride = static_cast<size_t>(variants);
    const int parts = (variants + PART - 1) / PART;
    const bool whole = parallelFor(parts, threads, [&](int part) {
        const int end = variants - part * PART < PART ? variants : (part + 1) * PART;
        for (int i = part * PART; i < end; i++)
            tableCounts[i] = snpTestVariant(homA[i], het[i], homB[i], lnFactTable, xlnxTable,
                                            results + i, stride);
    });
    if (!whole) {
        takeInterrupt();
        raiseInterrupt();
    }
}
