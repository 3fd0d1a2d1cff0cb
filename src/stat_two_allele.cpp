// The walk over the tables of a two-allele sample, shared by the batch test
// of biallelic variants and by the X-chromosome test, whose females, given
// the copies of each allele left to them, form such a sample.
//
// A table of a sample with m1 >= m2 allele copies is fixed by its count a22
// of homozygotes of the rarer allele, and its probability is carried from
// its neighbour's by their ratio, a quotient of products of the cells:
//
//   p(a22 + 1) / p(a22) = a21 (a21 - 1) / (4 (a11 + 1) (a22 + 1)).
//
// The probability is log-concave in a22, so these ratios fall with a22: a
// walk from the mode outwards meets ratios of at most 1 and probabilities
// that never rise, in exact and in rounded arithmetic alike (a rounded
// product of q and a factor of at most 1 is at most q). Each step rounds
// its products, its quotient and its product with the running value once
// each, so a table's probability relative to the start of the walk is off
// by at most OPS_PER_STEP half units in the last place per step: some 1e-13
// for the few hundred steps that reach the tables that weigh in a sample of
// a million, instead of the 1e-8 of exp() of a difference of ln j!, and no
// table of ln j! up to the sample size is needed.
#include "zygotab.h"

#include <cmath>

namespace {

// A side ends at this scale whatever is left (see walkSide).
constexpr int LAST_SCALE = 3 * RESCALE_BITS;

// Nothing below this share of every P value changes a double P value:
// ten times below the 1e-15 that P values keep.
constexpr double TAIL_SHARE = 1e-16;

// P values below this are 0 or subnormal, with fewer digits than the walk
// keeps: tables negligible against it are negligible against any P value.
constexpr int LEAST_SCALE = 1080;  // 2^-1080

// A side ends by the geometric bound of its rest only where the step ratio
// is at most this: 1 / (1 - r) magnifies the rounding of r.
constexpr double RATIO_MAX = 0.999;

}  // namespace

// The table of highest probability: the ratio of each step towards it is
// above 1, compared in exact integer arithmetic (products below 2^63), and
// where two neighbours are equally probable the one with fewer a22. The
// climb starts from the expected count, at most a step or two away.
int64_t twoAlleleMode(int64_t m1, int64_t m2) {
    const int64_t last = m2 / 2;
    if (last == 0) return 0;
    const double S = static_cast<double>(m1 + m2);
    int64_t a = static_cast<int64_t>(static_cast<double>(m2) * static_cast<double>(m2) /
                                     (2 * S));
    if (a > last) a = last;
    if (a < 0) a = 0;
    // Up while p(a + 1) > p(a): a21 (a21 - 1) > 4 (a11 + 1) (a22 + 1).
    for (;;) {
        const TwoAlleleTable c = twoAlleleTable(m1, m2, a);
        if (a < last && c.a21 * (c.a21 - 1) > 4 * (c.a11 + 1) * (c.a22 + 1))
            a++;
        else
            break;
    }
    // Down while p(a - 1) >= p(a): 4 a11 a22 >= (a21 + 2) (a21 + 1).
    for (;;) {
        const TwoAlleleTable c = twoAlleleTable(m1, m2, a);
        if (a > 0 && 4 * c.a11 * c.a22 >= (c.a21 + 2) * (c.a21 + 1))
            a--;
        else
            break;
    }
    return a;
}

// Walks one side: tables from w.first in steps of w.step to w.last at most,
// the first of probability w.q 2^-w.scale relative to the reference table,
// after w.chain steps from it. Appends to w.segments the runs of tables that
// fall in one class of probability (above, tied with or below the
// observed) and lie between two of the cuts (a new run starts at each
// table listed in w.cuts, in walk order) and at one scale. Ends where the
// rest of the side weighs at most TAIL_SHARE of w.least (relative to the
// reference, a lower bound of every P value times the sum of all tables).
void walkSide(SideWalk& w) {
    const double perStep = roundingTieAllowance(1.0, OPS_PER_STEP);
    TwoAlleleTable c = twoAlleleTable(w.m1, w.m2, w.first);
    double q = w.q;
    int scale = w.scale;
    int cls = TABLE_ABOVE;
    int nextCut = 0;
    while (nextCut < w.cutCount &&
           (w.step > 0 ? w.cuts[nextCut] <= w.first : w.cuts[nextCut] >= w.first))
        nextCut++;
    // The observed probability and the least P value in the current scale,
    // from the caller's each time, so that no digits are lost on the way.
    double observed = 0, least = 0;
    const auto at = [&](double x, int from) {
        return from == scale ? x : std::ldexp(x, scale - from);
    };
    const auto toScale = [&]() {
        observed = at(w.observed, w.observedScale);
        least = std::fmax(at(w.least, w.leastScale), std::ldexp(1.0, scale - LEAST_SCALE));
    };
    toScale();
    double steps = w.chain + w.observedChain;
    TableRun run{0.0, scale, cls, c.a22, c.a22};
    bool open = false;
    for (;;) {
        // The class of this table: the tie band widens with the steps that
        // both probabilities took, and a side passes the classes in order.
        if (cls == TABLE_ABOVE && q <= observed + observed * (perStep * steps))
            cls = TABLE_TIE;
        if (cls == TABLE_TIE && q < observed - observed * (perStep * steps))
            cls = TABLE_BELOW;
        const bool cut = nextCut < w.cutCount && w.cuts[nextCut] == c.a22;
        if (cut) nextCut++;
        if (open && (cut || cls != run.cls || scale != run.scale)) {
            w.segments[w.segmentCount++] = run;
            open = false;
        }
        if (!open) {
            run = TableRun{0.0, scale, cls, c.a22, c.a22};
            open = true;
        }
        run.sum += q;
        run.to = c.a22;
        if (c.a22 == w.last) break;
        const double r = twoAlleleRatio(c, w.step);
        if (r <= RATIO_MAX && q * r <= TAIL_SHARE * least * (1 - r)) break;
        q *= r;
        steps += 1;
        c.a22 += w.step;
        c.a11 += w.step;
        c.a21 -= 2 * w.step;
        if (q == 0) break;
        if (rescale(q, scale)) toScale();
        // Tables this far below the reference, 2^31 of them, weigh less
        // than TAIL_SHARE of the least P value a double holds, whatever the
        // ratios: so a side takes at most three rescales, and no more runs
        // than SIDE_RUNS.
        if (scale >= LAST_SCALE) break;
    }
    if (open) w.segments[w.segmentCount++] = run;
}

// The steps are walkSide's, so that the result is the double the walk
// reaches at `to`.
void twoAlleleCarry(int64_t m1, int64_t m2, int64_t from, int64_t to, double& q,
                    int& scale) {
    const int step = to > from ? 1 : -1;
    TwoAlleleTable c = twoAlleleTable(m1, m2, from);
    for (int64_t a = from; a != to; a += step) {
        q *= twoAlleleRatio(c, step);
        c.a22 += step;
        c.a11 += step;
        c.a21 -= 2 * step;
        rescale(q, scale);
    }
}

// in / (in + out) with each sum at its own scale; never above 1, since the
// denominator is a rounded sum of in and a term of at least 0.
double shareOf(double in, int inScale, double out, int outScale) {
    if (in == 0) return 0.0;
    if (inScale == outScale) return in / (in + out);
    if (inScale <= outScale)
        return in / (in + std::ldexp(out, inScale - outScale));
    const int d = inScale - outScale;
    return std::ldexp(in / (out + std::ldexp(in, -d)), -d);
}

void ScaledSum::add(double v, int s) {
    if (s == scale) {
        value += v;
    } else if (v == 0) {
        return;
    } else if (value == 0) {
        value = v;
        scale = s;
    } else if (s >= scale) {
        value += std::ldexp(v, scale - s);
    } else {
        value = v + std::ldexp(value, s - scale);
        scale = s;
    }
}
