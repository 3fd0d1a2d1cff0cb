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
// the copies of each allele. It factors as the hypergeometric number of A
// among the males times the ordinary two-allele distribution of the females
// given the A copies left to them. The P value adds the probabilities of
// the outcomes no more probable than the observed one; the mid-P value
// takes off half of those exactly as probable (the observed one included).
//
// For a fixed mA the females' distribution is unimodal in fAB, so each row
// is walked from its mode outwards, by the ratio of neighbouring
// probabilities, until its terms fall below 1e-25 of the observed
// probability: what is left of a row then adds less than one part in 1e15
// of the P value, and rows whose mode is below that bound are skipped.
#include "zygotab.h"

#include <cmath>

#include <R_ext/RS.h>
#include <Rmath.h>

namespace {

// Terms below this share of the observed probability are left out.
const double NEGLIGIBLE = 1e-25;
// Below this a running ratio is rescaled, so that it never underflows
// before its term is negligible.
const double RESCALE_BELOW = 1e-250;

// One variant: alleles of the males, genotypes of the females, P and mid-P.
struct XVariant {
    int mA, mB, fAA, fAB, fBB;
};

// ln P of outcome (ma, fab), up to the constant lnConst; lnFact[i] = ln i!.
inline double lnTerm(const double* lnFact, int nm, int nf, int nA, int ma, int fab) {
    int a = nA - ma;  // copies of A among the females
    int faa = (a - fab) / 2;
    int fbb = nf - faa - fab;
    return -lnFact[ma] - lnFact[nm - ma] - lnFact[faa] - lnFact[fab] - lnFact[fbb] + fab * LN2;
}

// Walks one row (copies a of A among nf females) from fab outwards in
// steps of 2 (dir +1 or -1), starting from a term exp(lnRel) times the
// observed probability. Adds to `below` the terms (relative to the observed
// one) up to tieHigh and to `ties` those from tieLow to tieHigh, and stops
// once they are negligible.
void walkRow(int nf, int a, int fab, int dir, double lnRel, double tieLow, double tieHigh,
             double& below, double& ties) {
    double q = 1.0;  // the current term over exp(lnBase) times the observed
    double lnBase = lnRel;
    double scale = std::exp(lnBase);
    int top = a < 2 * nf - a ? a : 2 * nf - a;
    for (;;) {
        double rel = q * scale;
        if (rel <= tieHigh) {
            below += rel;
            if (rel >= tieLow) ties += rel;
            if (rel < NEGLIGIBLE) return;
        }
        int faa = (a - fab) / 2;
        int fbb = nf - faa - fab;
        if (dir > 0) {
            if (fab + 2 > top) return;
            q *= 4.0 * faa * fbb / ((fab + 2.0) * (fab + 1.0));
            fab += 2;
        } else {
            if (fab < 2) return;
            q *= fab * (fab - 1.0) / (4.0 * (faa + 1.0) * (fbb + 1.0));
            fab -= 2;
        }
        if (q < RESCALE_BELOW) {
            lnBase += std::log(q);
            q = 1.0;
            scale = std::exp(lnBase);
        }
    }
}

// P value and mid-P value of one variant.
void xTest(const XVariant& v, const double* lnFact, double& p, double& midp) {
    int nm = v.mA + v.mB, nf = v.fAA + v.fAB + v.fBB;
    int nA = v.mA + 2 * v.fAA + v.fAB;
    int nB = nm + 2 * nf - nA;
    double lnConst = lnFact[nA] + lnFact[nB] + lnFact[nm] + lnFact[nf] - lnFact[nm + 2 * nf];
    double lnObs = lnTerm(lnFact, nm, nf, nA, v.mA, v.fAB);
    // The tie band of the library: ln of the observed probability moved by
    // one part in 10^7 and an absolute slack, both ways.
    double lnTie = -(lnObs + lnConst) * (1 - TIE_FACTOR) + TIE_SLACK;
    double tieHigh = std::exp(lnTie), tieLow = std::exp(-lnTie);
    double below = 0, ties = 0;
    int lo = nA - 2 * nf > 0 ? nA - 2 * nf : 0;
    int hi = nA < nm ? nA : nm;
    for (int ma = lo; ma <= hi; ++ma) {
        int a = nA - ma, b = 2 * nf - a;
        int top = a < b ? a : b;
        // Start at the expected number of heterozygotes, of a's parity,
        // and climb to the mode.
        int fab = nf > 0 ? static_cast<int>(static_cast<double>(a) * b / (2.0 * nf)) : 0;
        if (fab > top) fab = top;
        if ((fab - a) % 2) ++fab;  // top has the parity of a, so fab < top
        for (;;) {
            int faa = (a - fab) / 2, fbb = nf - faa - fab;
            if (fab + 2 <= top && 4.0 * faa * fbb > (fab + 2.0) * (fab + 1.0)) fab += 2;
            else break;
        }
        for (;;) {
            int faa = (a - fab) / 2, fbb = nf - faa - fab;
            if (fab - 2 >= 0 && fab * (fab - 1.0) > 4.0 * (faa + 1.0) * (fbb + 1.0)) fab -= 2;
            else break;
        }
        double lnRel = lnTerm(lnFact, nm, nf, nA, ma, fab) - lnObs;
        if (lnRel < std::log(NEGLIGIBLE)) continue;
        walkRow(nf, a, fab, +1, lnRel, tieLow, tieHigh, below, ties);
        if (fab >= 2) {
            int faa = (a - fab) / 2, fbb = nf - faa - fab;
            double step = std::log(fab * (fab - 1.0) / (4.0 * (faa + 1.0) * (fbb + 1.0)));
            walkRow(nf, a, fab - 2, -1, lnRel + step, tieLow, tieHigh, below, ties);
        }
    }
    // The sums are relative to the observed probability.
    double pObs = std::exp(lnObs + lnConst);
    p = below * pObs;
    midp = (below - ties / 2) * pObs;
    if (p > 1) p = 1;
}

}  // namespace

void fillXLogTable(int copies, double* lnFact) {
    for (int i = 0; i <= copies; ++i) lnFact[i] = Rf_lgammafn(i + 1.0);
}

void xchromTestVariant(int maleA, int maleB, int femaleAA, int femaleAB, int femaleBB,
                       const double* lnFact, double& p, double& midp) {
    xTest(XVariant{maleA, maleB, femaleAA, femaleAB, femaleBB}, lnFact, p, midp);
}

extern "C" {

// X-chromosome exact tests of *nVariants variants: male allele counts maleA,
// maleB and female genotype counts femaleAA, femaleAB, femaleBB a variant;
// writes the P and mid-P values. Counts must be 0 or more.
attribute_visible void xchromtest(int* nVariants, int* maleA, int* maleB, int* femaleAA,
                                  int* femaleAB, int* femaleBB, double* p, double* midp) {
    int n = *nVariants;
    int most = 0;
    for (int i = 0; i < n; ++i) {
        int t = maleA[i] + maleB[i] + 2 * (femaleAA[i] + femaleAB[i] + femaleBB[i]);
        if (t > most) most = t;
    }
    double* lnFact = R_Calloc(static_cast<size_t>(most) + 1, double);
    fillXLogTable(most, lnFact);
    for (int i = 0; i < n; ++i)
        xchromTestVariant(maleA[i], maleB[i], femaleAA[i], femaleAB[i], femaleBB[i], lnFact,
                          p[i], midp[i]);
    R_Free(lnFact);
}

}  // extern "C"
