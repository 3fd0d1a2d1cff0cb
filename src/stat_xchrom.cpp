// Exact test of Hardy-Weinberg proportions for a biallelic variant on the X
// chromosome, where each male carries one allele and each female two.
//
// Given the numbers of males and females and the total count of allele A,
// the alleles are dealt at random to the males' single slots and the
// females' pairs. An outcome is the number of males with A (mA) and of
// heterozygous females (fAB), and its probability is
//
//   P(mA, fAB) = nA! nB! nm! nf! 2^fAB / (t! mA! mB! fAA! fAB! fBB!)
//
// with nm males, nf females, t = nm + 2 nf allele copies in all, nA and nB
// the copies of each allele. The P value adds the probabilities of the
// outcomes no more probable than the observed one; the mid-P value takes off
// half of those exactly as probable (the observed one included).
//
// The outcomes of one mA, a row, are the two-allele tables of the females
// given the nA - mA copies of A left to them, and each row is walked by the
// two-allele walk (stat_two_allele.cpp) from its mode outwards. Rows are reached
// from their neighbours: a step from one row's mode to a cell of the next is
// one more ratio of factorials, and a climb to that row's mode a few more,
// so that every probability is relative to one reference outcome, the mode
// of the row of the expected mA, and rounded once per step as the walk's
// are. A row's total probability is the hypergeometric probability of its
// mA times a constant, so beyond the rows whose mode is less probable than
// the observed outcome, which are counted whole, rows are carried by the
// hypergeometric ratio alone; the rows in either direction end where the
// rest is negligible against the observed outcome, as the walk's sides do.
#include "zygotab.h"

#include <cmath>
#include <cstdio>

namespace {

// Rows whose rest is bounded by their ratio end where that rest is below
// this part of the observed outcome's probability (see walkSide).
constexpr double TAIL_SHARE = 1e-16;
constexpr double RATIO_MAX = 0.999;

// Down to this, a probability relative to the reference is kept; an
// observed outcome below 2^-(ZERO_SCALE) of the reference, with fewer than
// 2^64 outcomes, has P values below half the least subnormal double: 0.
constexpr int ZERO_SCALE = 1076 + 64;

// The counts of a variant.
struct XSample {
    int64_t nm, nf, nA;
};

// Row mA: the females' two-allele sample, nA - mA copies of A among nf
// females, with the rarer allele's homozygotes as a22.
struct Row {
    int64_t ma, a, m1, m2;
    bool aRarer;
};

Row rowOf(const XSample& s, int64_t ma) {
    const int64_t a = s.nA - ma, b = 2 * s.nf - a;
    return {ma, a, a > b ? a : b, a > b ? b : a, a <= b};
}

// The genotypes of the females in the cell a22 of row r.
struct Females {
    int64_t faa, fab, fbb;
};

Females femalesOf(const XSample& s, const Row& r, int64_t a22) {
    const int64_t fab = r.m2 - 2 * a22;
    const int64_t faa = r.aRarer ? a22 : (r.a - fab) / 2;
    return {faa, fab, s.nf - faa - fab};
}

// A row reached by the walk: its mode, the mode's probability q 2^-scale
// relative to the reference outcome, and the steps behind it.
struct RowStart {
    Row row;
    int64_t mode;
    double q;
    int scale;
    double chain;
};

RowStart startOf(const XSample& s, int64_t ma) {
    const Row r = rowOf(s, ma);
    return {r, twoAlleleMode(r.m1, r.m2), 1.0, 0, 0.0};
}

// The mode of row ma + d (d = +1 or -1) reached from the mode of row ma: a
// step to a neighbouring cell of that row (one fewer heterozygous female
// where there is one, else one more) and the climb to its mode.
RowStart nextRow(const XSample& s, const RowStart& from, int d) {
    const Females f = femalesOf(s, from.row, from.mode);
    const double mA = static_cast<double>(from.row.ma);
    const double mB = static_cast<double>(s.nm - from.row.ma);
    const double faa = static_cast<double>(f.faa), fab = static_cast<double>(f.fab);
    const double fbb = static_cast<double>(f.fbb);
    int64_t fabNext;
    double ratio;
    if (d > 0) {
        // A male gains an A, the females lose one.
        if (f.fab > 0) {
            fabNext = f.fab - 1;
            ratio = (mB * fab) / (2 * ((mA + 1) * (fbb + 1)));
        } else {
            fabNext = f.fab + 1;
            ratio = (2 * (mB * faa)) / ((mA + 1) * (fab + 1));
        }
    } else {
        if (f.fab > 0) {
            fabNext = f.fab - 1;
            ratio = (mA * fab) / (2 * ((mB + 1) * (faa + 1)));
        } else {
            fabNext = f.fab + 1;
            ratio = (2 * (mA * fbb)) / ((mB + 1) * (fab + 1));
        }
    }
    RowStart next{rowOf(s, from.row.ma + d), 0, from.q * ratio, from.scale, from.chain + 1};
    rescale(next.q, next.scale);
    const int64_t entry = (next.row.m2 - fabNext) / 2;
    next.mode = twoAlleleMode(next.row.m1, next.row.m2);
    twoAlleleCarry(next.row.m1, next.row.m2, entry, next.mode, next.q, next.scale);
    next.chain += static_cast<double>(entry > next.mode ? entry - next.mode : next.mode - entry);
    return next;
}

// H(mA + d) / H(mA) of the hypergeometric count of A among the males.
double rowRatio(const XSample& s, int64_t ma, int d) {
    const double nm = static_cast<double>(s.nm), nA = static_cast<double>(s.nA);
    const double rest = static_cast<double>(2 * s.nf - s.nA);
    const double m = static_cast<double>(ma);
    if (d > 0) return ((nm - m) * (nA - m)) / ((m + 1) * (rest + m + 1));
    return (m * (rest + m)) / ((nm - m + 1) * (nA - m + 1));
}

// The outcomes counted so far: above, tied with and below the observed one.
struct Counted {
    ScaledSum above, tie, below;
    void add(const TableRun& run) {
        (run.cls == TABLE_ABOVE ? above : run.cls == TABLE_TIE ? tie : below)
            .add(run.sum, run.scale);
    }
};

// The observed outcome as the walk's sides take it.
struct Observed {
    double q;
    int scale;
    double chain;
};

// Walks both sides of row r; adds its outcomes to `counted` and returns the
// row's total.
ScaledSum walkRow(const RowStart& r, const Observed& o, Counted& counted) {
    ScaledSum total;
    TableRun runs[SIDE_RUNS];
    const int64_t last = r.row.m2 / 2;
    for (int side = 0; side < 2; side++) {
        if (side == 1 && r.mode == last) break;
        SideWalk w;
        w.m1 = r.row.m1;
        w.m2 = r.row.m2;
        w.step = side == 0 ? -1 : 1;
        w.first = side == 0 ? r.mode : r.mode + 1;
        w.last = side == 0 ? 0 : last;
        w.q = r.q;
        w.scale = r.scale;
        w.chain = r.chain + side;
        if (side == 1) twoAlleleCarry(w.m1, w.m2, r.mode, r.mode + 1, w.q, w.scale);
        w.observed = o.q;
        w.observedScale = o.scale;
        w.observedChain = o.chain;
        w.least = o.q;
        w.leastScale = o.scale;
        w.cuts = nullptr;
        w.cutCount = 0;
        w.segments = runs;
        w.segmentCount = 0;
        walkSide(w);
        for (int i = 0; i < w.segmentCount; i++) {
            counted.add(runs[i]);
            total.add(runs[i].sum, runs[i].scale);
        }
    }
    return total;
}

// Whether a probability q 2^-scale is below the observed one beyond any tie.
bool belowObserved(double q, int scale, double chain, const Observed& o) {
    const double band = roundingTieAllowance(1.0, OPS_PER_STEP) * (chain + o.chain);
    const double observed = std::ldexp(o.q, scale - o.scale);
    return q < observed - observed * band;
}

// Whether what lies beyond a row of total mass (value 2^-scale), the next
// ratio r, is negligible against the observed outcome.
bool restNegligible(const ScaledSum& mass, double r, const Observed& o) {
    if (!(r <= RATIO_MAX)) return false;
    const double least = std::ldexp(o.q, mass.scale - o.scale);
    return mass.value * r <= TAIL_SHARE * least * (1 - r);
}

// The number of outcomes: rows mA = lo..hi, each with min(a, 2 nf - a) / 2 + 1
// cells for its a = nA - mA copies of A among the females, added in closed
// form (the sum of floor(x / 2) over x = 0..X is k^2, plus k for odd X, with
// k = floor(X / 2)).
double outcomeCount(const XSample& s, int64_t lo, int64_t hi) {
    const auto halves = [](int64_t X) {  // sum of floor(x / 2) + 1, x = 0..X
        if (X < 0) return 0.0;
        const double k = static_cast<double>(X / 2);
        return k * k + (X % 2 ? k : 0.0) + static_cast<double>(X + 1);
    };
    const auto range = [&](int64_t from, int64_t to) {  // x = from..to
        return from > to ? 0.0 : halves(to) - halves(from - 1);
    };
    const int64_t aLo = s.nA - hi, aHi = s.nA - lo;
    // a up to nf counts a itself, a above nf counts 2 nf - a.
    const int64_t lowTop = aHi < s.nf ? aHi : s.nf;
    const int64_t highBottom = aLo > s.nf + 1 ? aLo : s.nf + 1;
    return range(aLo, lowTop) + range(2 * s.nf - aHi, 2 * s.nf - highBottom);
}

// Whether to stop: Ctrl-C on the calling thread (poll given), or the
// parallel loop that runs the test stopping.
bool stopNow(InterruptPoll* poll) {
    return poll ? interruptRequested(*poll) : parallelStopping();
}

// The results of one variant, and whether Ctrl-C stopped it.
struct XResult {
    double p, midp, outcomes;
};

// Tests one variant; false when Ctrl-C stopped it. `poll` is null on a
// thread of a parallel loop.
bool testXChromosome(int64_t maleA, int64_t maleB, int64_t fAA, int64_t fAB, int64_t fBB,
           InterruptPoll* poll, XResult& result) {
    const XSample s{maleA + maleB, fAA + fAB + fBB, maleA + 2 * fAA + fAB};
    const int64_t lo = s.nA - 2 * s.nf > 0 ? s.nA - 2 * s.nf : 0;
    const int64_t hi = s.nA < s.nm ? s.nA : s.nm;
    result.outcomes = outcomeCount(s, lo, hi);
    if (result.outcomes <= 1) {
        // One outcome: P values of 1 by definition, half of it off for mid-P.
        result.p = 1;
        result.midp = 0.5;
        return true;
    }

    // The reference: the mode of the row of the expected mA.
    const double t = static_cast<double>(s.nm + 2 * s.nf);
    int64_t ref = static_cast<int64_t>(static_cast<double>(s.nm) *
                                       static_cast<double>(s.nA) / t);
    if (ref < lo) ref = lo;
    if (ref > hi) ref = hi;
    const RowStart reference = startOf(s, ref);

    // The observed outcome, reached as the walk reaches it.
    RowStart at = reference;
    while (at.row.ma != maleA) {
        at = nextRow(s, at, maleA > at.row.ma ? 1 : -1);
        if ((at.row.ma & 1023) == 0 && stopNow(poll)) return false;
    }
    const int64_t seen22 = at.row.aRarer ? fAA : fBB;
    Observed o{at.q, at.scale, at.chain};
    twoAlleleCarry(at.row.m1, at.row.m2, at.mode, seen22, o.q, o.scale);
    o.chain += static_cast<double>(seen22 > at.mode ? seen22 - at.mode : at.mode - seen22);
    if (o.scale >= ZERO_SCALE + static_cast<int>(std::log2(o.q > 0 ? 1 / o.q : 1.0)) ||
        o.q == 0) {
        result.p = result.midp = 0;
        return true;
    }

    Counted counted;
    ScaledSum mass = walkRow(reference, o, counted);
    const ScaledSum referenceMass = mass;
    for (int d = -1; d <= 1; d += 2) {
        RowStart row = reference;
        mass = referenceMass;
        // Whether the rows from here on lie below the observed outcome: the
        // row's mode does, and the modes fall from row to row, as they do
        // ever after (the probability is log-concave).
        bool whole = false;
        for (int64_t ma = ref + d; ma >= lo && ma <= hi; ma += d) {
            if (stopNow(poll)) return false;
            const double r = rowRatio(s, ma - d, d);
            if (restNegligible(mass, r, o)) break;
            if (!whole) {
                const RowStart before = row;
                row = nextRow(s, row, d);
                const bool falling =
                    row.q < std::ldexp(before.q, row.scale - before.scale);
                whole = falling && belowObserved(row.q, row.scale, row.chain, o);
            }
            if (whole) {
                // The row's total by the hypergeometric ratio.
                mass.value *= r;
                rescale(mass.value, mass.scale);
                if (mass.value == 0) break;
                counted.below.add(mass.value, mass.scale);
            } else {
                mass = walkRow(row, o, counted);
            }
        }
    }

    // P = (tie + below) / (all), mid-P = (below + tie / 2) / (all), each as
    // in / (in + out) so that rounding cannot take it above 1.
    ScaledSum in = counted.below;
    in.add(counted.tie.value, counted.tie.scale);
    result.p = shareOf(in.value, in.scale, counted.above.value, counted.above.scale);
    ScaledSum midIn = counted.below, midOut = counted.above;
    midIn.add(0.5 * counted.tie.value, counted.tie.scale);
    midOut.add(0.5 * counted.tie.value, counted.tie.scale);
    result.midp = shareOf(midIn.value, midIn.scale, midOut.value, midOut.scale);
    return true;
}

}  // namespace

// The X-chromosome test of one variant on a thread of a parallel loop,
// which stops when the loop is stopped: false then.
bool xchromTestVariant(int maleA, int maleB, int femaleAA, int femaleAB, int femaleBB,
                       double& p, double& midp, double& outcomes) {
    XResult r;
    if (!testXChromosome(maleA, maleB, femaleAA, femaleAB, femaleBB, nullptr, r)) return false;
    p = r.p;
    midp = r.midp;
    outcomes = r.outcomes;
    return true;
}

const char* const xChromosomeColumnNames[5] = {"male A", "male B", "female AA",
                                               "female AB", "female BB"};

const char* checkXChromosomeCounts(const int* const* columns, int64_t variants,
                                   char* message, size_t size) {
    for (int64_t i = 0; i < variants; i++) {
        int64_t copies = 0;
        for (int j = 0; j < 5; j++) {
            const int x = columns[j][i];
            if (x == NA_INT || x < 0) {
                char seen[16] = "NA";
                if (x != NA_INT) std::snprintf(seen, sizeof seen, "%d", x);
                std::snprintf(message, size, "xChromosomeTest: variant %lld has %s count "
                              "%s; counts must be whole numbers of 0 or more",
                              static_cast<long long>(i + 1), xChromosomeColumnNames[j], seen);
                return message;
            }
            copies += static_cast<int64_t>(x) * (j < 2 ? 1 : 2);
        }
        if (copies > INT32_MAX) {
            std::snprintf(message, size, "xChromosomeTest: variant %lld has %lld allele "
                          "copies (males plus twice the females); at most %d are "
                          "supported", static_cast<long long>(i + 1),
                          static_cast<long long>(copies), INT32_MAX);
            return message;
        }
    }
    return nullptr;
}

bool xChromosomeTestPanel(const int* const* columns, int64_t variants, double* p,
                          double* midp, double* outcomes) {
    InterruptPoll poll;
    startInterruptPoll(poll);
    for (int64_t i = 0; i < variants; i++) {
        XResult r;
        if (!testXChromosome(columns[0][i], columns[1][i], columns[2][i], columns[3][i],
                             columns[4][i], &poll, r))
            return false;
        p[i] = r.p;
        midp[i] = r.midp;
        outcomes[i] = r.outcomes;
    }
    return true;
}
