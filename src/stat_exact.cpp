// Exact test: visits every genotype table with the sample's allele counts,
// adds each table's probability into the P value of every statistic for
// which it is at least as extreme as the observed sample, and fills the
// histogram of one statistic with probability per bin. One run keeps all
// of its state in an ExactRun; a large run can be cut into pieces that
// threads of their own enumerate, each with a run of its own.
#include "zygotab.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
double pLLR = 0;
double pPr = 0;
double pU = 0;
double pX2 = 0;
double probSum = 0;
int* mi = nullptr;
}

namespace {

// Tables are not summed one at a time. Their statistics wait in a buffer,
// and a full buffer takes its exp() calls in a loop of their own, then the
// sums: no double survives a call in a register, so one exp() amid each
// table's evaluation would push every live term to the stack and back. The
// buffer spans blocks and steps of the enumeration, so its loops keep one
// length where blocks of a few tables would end them at a different,
// mispredicted place each time. Tables reach the sums in the order they
// were evaluated, which gives the same sums as one at a time.
constexpr int BATCH = 128;

// Binned-statistic code of a run without histogram.
constexpr int NO_HISTOGRAM = -1;

struct ExactRun;
struct PieceSink;

// Adds the first `count` waiting tables of a run to its sums.
using SumWaiting = void (*)(ExactRun&, int);

// Everything one enumeration reads and writes. The sample, the lookup
// tables and the settings are read only and may be shared by the runs of
// several threads; the work vectors, the sums, the histogram and the
// waiting tables belong to this run alone.
struct ExactRun {
    uint32_t k;
    size_t vectorBytes;  // bytes of one work vector
    const int* mi;       // counts from 1: mi[i] is the count of allele i
    uint32_t ntotal;     // individuals
    const double *lnFact, *xlnx, *uTerm1, *uTerm2, *x211, *x221, *x222, *exa;
    // Chi-square terms of the cells of alleles 3 and 1 and of alleles 3
    // and 2, for j = 0..m3 copies: the last level takes both for every
    // block of tables, where two divisions would weigh on blocks of a few
    // tables. Null for two alleles.
    const double *x231, *x232;
    double constProbTerm, constLLRterm;
    Thresholds thresholds;
    ExtremeRule rule;
    int bins, stat;  // histogram: bin count (0 for none), statistic code
    double left, span;
    double* hist;
    SumWaiting sumWaiting;
    time_t start;
    int timeLimit;
    // A piece run by a thread stops when the cause of the whole run is set;
    // a run alone watches the clock and Ctrl-C itself (cause null).
    std::atomic<int>* cause;
    // Tables of the whole run told so far, and those of this piece among
    // them: a piece tells its progress as it goes (null: nothing to tell).
    std::atomic<uint64_t>* told;
    double toldTables;
    int stopCause;
    StackGuard stack;
    InterruptPoll poll;
    int checksToPoll;     // check points left before the next question
    double pollAtTables;  // tables counted at which to ask next
    PieceSink* sink;  // while cutting the enumeration into pieces
    uint16_t* work;   // the work vectors, k(k-1)/2 of k counts
    double tableCount, probSum, pLLR, pPr, pU, pX2;
    bool countShifted;  // stopAtOnce made the count -c - 1, not -c
    int waitingCount;
    alignas(64) double waiting[BATCH][4];  // LLR, ln Prob, U, X2 of the tables waiting
};

// exp(lnP), skipping the call where it can only give 0.
inline double probability(double lnP) {
    return lnP < LN_PROB_UNDERFLOW ? 0.0 : std::exp(lnP);
}

// Adds the first `count` waiting tables to the run's probSum, P values and
// histogram of statistic Binned. The sums live in locals meanwhile, since
// the run's would be reloaded and stored around every exp() call.
// The run's fields are read after the exp() loop: read before it, they
// would be live across every call and go to the stack and back each time.
template <int Binned>
void sumWaiting(ExactRun& run, int count) {
    double P[BATCH];
    for (int c = 0; c < count; c++) P[c] = probability(run.waiting[c][STAT_PROB]);
    const ExtremeRule rule = run.rule;
    double total = run.probSum, llr = run.pLLR, lnProb = run.pPr, u = run.pU,
           x2 = run.pX2;
    double* const hist = run.hist;
    const int bins = run.bins;
    const double left = run.left, span = run.span;
    for (int c = 0; c < count; c++) {
        const double* const stats = run.waiting[c];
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
    run.probSum = total;
    run.pLLR = llr;
    run.pPr = lnProb;
    run.pU = u;
    run.pX2 = x2;
}

// sumWaiting for the statistic that the run bins, picked once per run so
// that no table loop tests the bin count or the statistic.
SumWaiting chooseSumWaiting(int bins, int stat) {
    switch (bins == 0 ? NO_HISTOGRAM : stat) {
    case STAT_LLR: return sumWaiting<STAT_LLR>;
    case STAT_PROB: return sumWaiting<STAT_PROB>;
    case STAT_U: return sumWaiting<STAT_U>;
    case STAT_X2: return sumWaiting<STAT_X2>;
    default: return sumWaiting<NO_HISTOGRAM>;
    }
}

// Writer of the waiting buffer for one loop of tables, keeping the fill
// level in a local: slot() is where the next table's statistics go, push()
// takes them. close() hands the fill level back for the next loop.
struct Batch {
    ExactRun& run;
    int pending;
    explicit Batch(ExactRun& r) : run(r), pending(r.waitingCount) {}
    double* slot() { return run.waiting[pending]; }
    void push() {
        if (++pending == BATCH) {
            run.sumWaiting(run, BATCH);
            pending = 0;
        }
    }
    void close() const { run.waitingCount = pending; }
};

// Sums every table still waiting; the run's sums are complete after it.
void sumAllWaiting(ExactRun& run) {
    run.sumWaiting(run, run.waitingCount);
    run.waitingCount = 0;
}

// All tables of two alleles: one per homozygote count of the rarer allele.
void twoAlleleTest(ExactRun& run) {
    const int m1 = run.mi[1], m2 = run.mi[2];
    const double twoN = static_cast<double>(2 * run.ntotal);
    const double n = static_cast<double>(run.ntotal);
    const double *lf = run.lnFact, *xl = run.xlnx;
    run.tableCount = m2 / 2 + 1;
    Batch batch(run);
    for (int a22 = 0; a22 <= m2 / 2; a22++) {
        const int a21 = m2 - 2 * a22;
        const int a11 = (m1 - m2 + 2 * a22) / 2;
        const double t = static_cast<double>(a11 + a22) * LN2;
        const double F = (lf[a22] + lf[a21]) + lf[a11];
        const double G = (xl[a22] + xl[a21]) + xl[a11];
        double* const stats = batch.slot();
        stats[STAT_PROB] = (run.constProbTerm - F) - t;
        stats[STAT_LLR] = (run.constLLRterm - G) - t;
        stats[STAT_X2] = (run.x211[a11] + run.x221[a21]) + run.x222[a22];
        stats[STAT_U] = ((run.uTerm1[a11] + run.uTerm2[a22]) * twoN) - n;
        batch.push();
    }
    batch.close();
}

// Stops the run at once, whatever it has counted: a count of c tables
// becomes -c - 1, negative even when c is 0.
void stopAtOnce(ExactRun& run, int why) {
    if (run.stopCause == RUNNING) run.stopCause = why;
    if (!(run.tableCount < 0)) {
        run.tableCount = -run.tableCount - 1;
        run.countShifted = true;
    }
}

// Tables that a run counted, stopped or not.
double tablesCounted(const ExactRun& run) {
    return run.tableCount < 0 ? -run.tableCount - 1 : run.tableCount;
}

// Ctrl-C is asked for once per POLL_CHECKS check points or POLL_TABLES
// tables, whichever comes first: reading a clock fine enough for it costs
// more than the check points can bear each time, and a last-level step can
// hold many blocks of tables. A piece of a threaded run asks its cause at
// the same places.
constexpr int POLL_CHECKS = 256;
constexpr double POLL_TABLES = 262144;

// Whether the run is to stop now: Ctrl-C for a run alone, the cause of the
// whole run for a piece. Sets where to ask next.
// A piece also tells the tables it has counted since it last told, so that
// the progress of a run whose pieces are large moves while they run.
bool stopAsked(ExactRun& run) {
    const double counted = tablesCounted(run);
    run.pollAtTables = counted + POLL_TABLES;
    if (run.cause) {
        if (run.told) {
            run.told->fetch_add(static_cast<uint64_t>(counted - run.toldTables),
                                std::memory_order_relaxed);
            run.toldTables = counted;
        }
        return run.cause->load(std::memory_order_relaxed) != RUNNING;
    }
    return interruptRequested(run.poll);
}

// The check points of the enumeration. A run alone turns its count negative
// once the time limit has passed, which stops it; a count of 0 stays 0, so
// a run whose limit has passed before its first table stops at the first
// check after some tables. It also asks for Ctrl-C, which stops it at
// once. A piece of a threaded run stops once the calling thread has set
// the cause of the run.
inline void checkLimits(ExactRun& run) {
    if (run.cause) {
        if (run.cause->load(std::memory_order_relaxed) != RUNNING)
            stopAtOnce(run, STOP_TIME);
        return;
    }
    const int64_t elapsed = static_cast<int64_t>(time(nullptr) - run.start);
    if (elapsed >= static_cast<int64_t>(run.timeLimit)) run.tableCount = -run.tableCount;
    if (--run.checksToPoll <= 0 || run.tableCount >= run.pollAtTables) {
        run.checksToPoll = POLL_CHECKS;
        if (stopAsked(run)) stopAtOnce(run, STOP_INTERRUPT);
    }
}

void stopForStack(ExactRun& run) {
    if (run.cause) stopAllThreads(*run.cause, STOP_STACK);
    stopAtOnce(run, STOP_STACK);
}

// Expected count of the cell of alleles i >= j.
inline double expected(const ExactRun& run, int i, int j) {
    return run.exa[(i - 1) * static_cast<int>(run.k) + (j - 1)];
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
void lastLevel(ExactRun& run, int lower, int upper, double sumLnFact,
               double sumXlnx, double sumU, double sumX2, const uint16_t* Rvec) {
    const int r1 = Rvec[0], r2 = Rvec[1], r3 = Rvec[2];
    const double* const lf = run.lnFact;
    const double* const xl = run.xlnx;
    const double* const u1 = run.uTerm1;
    const double* const u2 = run.uTerm2;
    const double* const x11 = run.x211;
    const double* const x21 = run.x221;
    const double* const x22 = run.x222;
    const double* const x31 = run.x231;
    const double* const x32 = run.x232;
    const double probTerm = run.constProbTerm, llrTerm = run.constLLRterm;
    const double twoN = static_cast<double>(2 * run.ntotal);
    const double n = static_cast<double>(run.ntotal);
    double counted = run.tableCount;
    double pollAt = run.pollAtTables;
    bool stopping = false;
    Batch batch(run);
    for (int x = lower; x <= upper; x++) {
        if (counted >= pollAt) {
            run.tableCount = counted;
            stopping = stopAsked(run);
            if (stopping) break;
            pollAt = run.pollAtTables;
        }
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
    run.tableCount = counted;
    if (stopping) stopAtOnce(run, run.cause ? STOP_TIME : STOP_INTERRUPT);
}

// ---- Pieces ----
// The enumeration fixes the cells in one order: a[k][k], a[k][k-1], ...,
// a[k][2] (a[k][1] follows), a[k-1][k-1], and so on down to a[3][2]. Cell
// number c of that order is chosen by one step; each call of that step,
// with its work vector and running sums, heads an independent part of the
// enumeration, a piece. Cutting at cell c lists those calls in the order
// in which the enumeration makes them, so the pieces' sums, added in that
// order, do not depend on which thread ran which piece.

// A step call that heads a piece: homozygoteTest when j == i.
struct Piece {
    int i, j;
    double sumLnFact, sumXlnx, sumU, sumX2;
};

// Where cutting records the pieces; with `pieces` null it only counts them,
// and it gives up (turning the count negative) beyond `most`.
struct PieceSink {
    int cutCell;
    size_t count, most;
    Piece* pieces;
    uint16_t* vectors;  // k counts per piece
};

// Number of the cell that the step for (i, j) chooses, from 0 for a[k][k].
inline int cellNumber(int k, int i, int j) {
    return (k * (k - 1) - i * (i - 1)) / 2 + (i - j);
}

// While cutting: records the call of the step for (i, j) as a piece when it
// chooses the cell to cut at, and says whether it did (the step then
// returns at once).
bool cutHere(ExactRun& run, int i, int j, double sumLnFact, double sumXlnx,
             double sumU, double sumX2, const uint16_t* Rvec) {
    PieceSink& sink = *run.sink;
    if (cellNumber(static_cast<int>(run.k), i, j) != sink.cutCell) return false;
    if (sink.count == sink.most) {
        run.tableCount = -1;
        return true;
    }
    if (sink.pieces) {
        sink.pieces[sink.count] = {i, j, sumLnFact, sumXlnx, sumU, sumX2};
        memcpy(sink.vectors + sink.count * run.k, Rvec, run.vectorBytes);
    }
    sink.count++;
    return true;
}

template <bool Cutting>
void heterozygoteTest(ExactRun& run, int i, int j, double sumLnFact,
                      double sumXlnx, double sumU, double sumX2, uint16_t* Rvec);

// Chooses the homozygote count a of allele i, from the fewest that leave no
// more copies of allele i than alleles 1..i-1 can take up to r(i)/2, and
// hands each choice to the heterozygotes of allele i. Every call first
// looks at the limits.
template <bool Cutting>
void homozygoteTest(ExactRun& run, int i, double sumLnFact, double sumXlnx,
                    double sumU, double sumX2, uint16_t* Rvec) {
    if constexpr (Cutting) {
        if (run.tableCount < 0 || cutHere(run, i, i, sumLnFact, sumXlnx, sumU, sumX2, Rvec))
            return;
    } else {
        checkLimits(run);
        if (stackRunningOut(run.stack)) stopForStack(run);
    }
    uint16_t* const next = Rvec + run.k;
    memcpy(next, Rvec, run.vectorBytes);
    const int ri = Rvec[i - 1];
    int s = ri;
    for (int t = 0; t < i - 1; t++) s -= Rvec[t];
    const int lower = s >= 2 ? s >> 1 : 0;
    const int upper = ri / 2;
    const double e = expected(run, i, i);
    const double m = static_cast<double>(run.mi[i]);
    const double* const lf = run.lnFact;
    const double* const xl = run.xlnx;
    for (int a = lower; a <= upper; a++) {
        next[i - 1] = static_cast<uint16_t>(ri - 2 * a);
        const double w = static_cast<double>(a) * LN2;
        heterozygoteTest<Cutting>(run, i, i - 1, (lf[a] + sumLnFact) + w,
                                  (xl[a] + sumXlnx) + w,
                                  static_cast<double>(a) / m + sumU,
                                  chiSquareTerm(a, e) + sumX2, next);
    }
}

// Chooses the heterozygote count x of alleles i and j; with j = 2 the rest
// of allele i pairs with allele 1, and alleles 3, 2, 1 are left to the last
// level. Does nothing in a run that has stopped.
template <bool Cutting>
void heterozygoteTest(ExactRun& run, int i, int j, double sumLnFact,
                      double sumXlnx, double sumU, double sumX2, uint16_t* Rvec) {
    if (run.tableCount < 0) return;
    if constexpr (Cutting) {
        if (cutHere(run, i, j, sumLnFact, sumXlnx, sumU, sumX2, Rvec)) return;
    }
    const int ri = Rvec[i - 1], rj = Rvec[j - 1];
    int rest = ri;
    for (int t = 0; t < j - 1; t++) rest -= Rvec[t];
    const int lower = std::max(0, rest), upper = std::min(ri, rj);
    if (lower > upper) return;
    if (j == 2 && i == 3) {
        if constexpr (!Cutting) {
            // The checks of the homozygote steps alone would never stop a
            // three-allele run (its only one comes before the first table)
            // and could leave hours between two checks of a larger one, so
            // the limits are looked at in every last-level step too (a
            // build with -DZYGOTAB_NO_LAST_LEVEL_CHECK leaves that out, to
            // measure what it costs).
#ifndef ZYGOTAB_NO_LAST_LEVEL_CHECK
            checkLimits(run);
            if (run.tableCount < 0) return;
#endif
            lastLevel(run, lower, upper, sumLnFact, sumXlnx, sumU, sumX2, Rvec);
        }
        return;
    }
    uint16_t* const next = Rvec + run.k;
    const double e = expected(run, i, j);
    const double* const lf = run.lnFact;
    const double* const xl = run.xlnx;
    if (j >= 3) {
        for (int x = lower; x <= upper; x++) {
            memcpy(next, Rvec, run.vectorBytes);
            next[i - 1] = static_cast<uint16_t>(next[i - 1] - x);
            next[j - 1] = static_cast<uint16_t>(next[j - 1] - x);
            heterozygoteTest<Cutting>(run, i, j - 1, sumLnFact + lf[x], sumXlnx + xl[x],
                                      sumU, chiSquareTerm(x, e) + sumX2, next);
        }
    } else if (j == 2) {
        const double e1 = expected(run, i, 1);
        for (int x = lower; x <= upper; x++) {
            memcpy(next, Rvec, run.vectorBytes);
            next[i - 1] = static_cast<uint16_t>(next[i - 1] - x);
            next[1] = static_cast<uint16_t>(next[1] - x);
            const int y = std::min(next[i - 1], next[0]);
            next[0] = static_cast<uint16_t>(next[0] - y);
            next[i - 1] = static_cast<uint16_t>(next[i - 1] - y);
            // A negative count is not to be negated back by the next check.
            if (run.tableCount < 0) continue;
            homozygoteTest<Cutting>(run, i - 1, (lf[x] + sumLnFact) + lf[y],
                                    (xl[x] + sumXlnx) + xl[y], sumU,
                                    (chiSquareTerm(y, e1) + sumX2) + chiSquareTerm(x, e),
                                    next);
        }
    }
}

// ---- Set-up, results and release ----

// The block of work vectors: k(k-1)/2 vectors of k words. The enumeration
// never touches the last one, so a build for memory checks
// (-DZYGOTAB_WORK_BLOCK_SHORT) allocates one vector fewer, where every
// access to it, like every access past any array, is an invalid one.
#ifdef ZYGOTAB_WORK_BLOCK_SHORT
constexpr int WORK_VECTORS_LEFT_OUT = 1;
#else
constexpr int WORK_VECTORS_LEFT_OUT = 0;
#endif

uint16_t* allocWork(int k) {
    return static_cast<uint16_t*>(hostCalloc(
        static_cast<size_t>(k * (k * (k - 1) / 2 - WORK_VECTORS_LEFT_OUT)),
        sizeof(uint16_t)));
}

// Builds everything a run of the sample reads; the caller's observed LLR
// may be set to 0 on the way (see observedThresholds).
void setUpRun(ExactRun& run, const int* counts, int k, int S, double* observedStats,
              int stat, int bins, const double* bounds, double* histData,
              int limitSecs, int side, int band) {
    memset(static_cast<void*>(&run), 0, sizeof run);
    run.k = static_cast<uint32_t>(k);
    run.vectorBytes = 2 * static_cast<size_t>(k);
    run.mi = counts - 1;
    run.ntotal = static_cast<uint32_t>(S / 2);
    run.work = allocWork(k);
    for (int i = 0; i < k; i++) run.work[i] = static_cast<uint16_t>(counts[i]);
    const LookupTables tables = buildLookupTables(counts, k, S);
    run.xlnx = tables.xlnx;
    run.lnFact = tables.lnFact;
    run.uTerm1 = tables.uTerm1;
    run.uTerm2 = tables.uTerm2;
    run.x211 = tables.x211;
    run.x222 = tables.x222;
    run.x221 = tables.x221;
    run.exa = tables.exa;
    if (k >= 3) {
        const int m3 = counts[2];
        double* x231 = allocDoubles(static_cast<size_t>(m3) + 1);
        double* x232 = allocDoubles(static_cast<size_t>(m3) + 1);
        fillChiSquareTerms(expected(run, 3, 1), m3, x231);
        fillChiSquareTerms(expected(run, 3, 2), m3, x232);
        run.x231 = x231;
        run.x232 = x232;
    }
    run.constLLRterm = llrConstant(counts, k, S, run.xlnx);
    run.constProbTerm = probConstant(counts, k, S);
    run.thresholds = observedThresholds(observedStats, band);
    run.rule = extremeRule(run.thresholds, S, side, k);
    run.bins = bins;
    run.stat = stat;
    run.hist = histData;
    if (bins != 0) {
        histogramScale(stat, bins, bounds, &run.left, &run.span);
        for (int b = 0; b < bins; b++) histData[b] = 0;
    }
    run.sumWaiting = chooseSumWaiting(bins, stat);
    run.timeLimit = limitSecs;
}

void freeTable(const double*& table) {
    hostFree(const_cast<double*>(table));
    table = nullptr;
}

void releaseRun(ExactRun& run) {
    LookupTables tables = {const_cast<double*>(run.xlnx), const_cast<double*>(run.lnFact),
                           const_cast<double*>(run.uTerm1), const_cast<double*>(run.uTerm2),
                           const_cast<double*>(run.x211), const_cast<double*>(run.x222),
                           const_cast<double*>(run.x221), const_cast<double*>(run.exa)};
    releaseLookupTables(tables);
    run.xlnx = run.lnFact = run.uTerm1 = run.uTerm2 = nullptr;
    run.x211 = run.x222 = run.x221 = run.exa = nullptr;
    hostFree(run.work);
    run.work = nullptr;
    freeTable(run.x231);
    freeTable(run.x232);
}

// The one place where a run's state reaches the library's module-level
// variables, which callers may read after the call (see zygotab.h). The
// arrays are released by then, so their pointers are null.
void publishRun(const ExactRun& run) {
    probSum = run.probSum;
    pLLR = run.pLLR;
    pPr = run.pPr;
    pU = run.pU;
    pX2 = run.pX2;
    tableCount = run.tableCount;
    mi = const_cast<int*>(run.mi);
    nAlleles = run.k;
    Rbytes = static_cast<int>(run.vectorBytes);
    Rarray = nullptr;
    timeLimit = run.timeLimit;
    start = run.start;
    ntotal = run.ntotal;
    exa = lnFact = xlnx = uTerm1 = uTerm2 = x211 = x221 = x222 = nullptr;
    constProbTerm = run.constProbTerm;
    constLLRterm = run.constLLRterm;
    maxLLR = run.thresholds.maxLLR;
    maxlPr = run.thresholds.maxlPr;
    minmaxU = run.thresholds.minmaxU;
    minX2 = run.thresholds.minX2;
    HN = run.bins;
    statID = run.stat;
    hProb = run.hist;
    if (run.bins != 0) {
        leftStat = run.left;
        statSpan = run.span;
    }
}

// ---- Pieces on threads ----

// The pieces should be many more than threads, so that threads that draw
// small pieces are not left waiting for one that drew a large piece; but
// their number must not depend on the number of threads.
constexpr size_t PIECES_WANTED = 4096;
constexpr size_t PIECES_MOST = size_t{1} << 18;
// Bytes that the work vectors of the pieces may take: with many alleles
// fewer pieces are kept.
constexpr size_t PIECE_VECTOR_BYTES = size_t{1} << 25;

size_t mostPieces(const ExactRun& run) {
    return std::min(PIECES_MOST, PIECE_VECTOR_BYTES / run.vectorBytes);
}

// Counts the pieces of a cut at cell `cut` (records them when the sink has
// room), up to sink.most; says whether the cut stayed within that.
bool cutAt(ExactRun& run, PieceSink& sink, int cut) {
    sink.cutCell = cut;
    sink.count = 0;
    run.sink = &sink;
    run.tableCount = 0;
    homozygoteTest<true>(run, static_cast<int>(run.k), 0.0, 0.0, 0.0, 0.0, run.work);
    run.sink = nullptr;
    const bool within = !(run.tableCount < 0);
    run.tableCount = 0;
    return within;
}

// The cell to cut at: the first from a[k][k] on that gives PIECES_WANTED
// pieces, no later than the last level's cell a[3][2] or cell CUT_MOST,
// and no cell whose pieces would be more than mostPieces(). Each try walks
// the enumeration down to its cell, so with many alleles, whose first
// cells can hold few choices each, the tries end at CUT_MOST.
constexpr int CUT_MOST = 64;

int chooseCut(ExactRun& run) {
    const int k = static_cast<int>(run.k);
    const int last = std::min(cellNumber(k, 3, 2), CUT_MOST);
    PieceSink sink = {0, 0, mostPieces(run), nullptr, nullptr};
    int cut = 0;
    for (int c = 1; c <= last; c++) {
        if (!cutAt(run, sink, c)) break;
        cut = c;
        if (sink.count >= PIECES_WANTED) break;
    }
    return cut;
}

// What one piece added.
struct PieceResult {
    double tables, probSum, p[4];
    bool complete;
};

struct PieceWork {
    const Piece* pieces;
    const uint16_t* vectors;
    size_t count;
    std::atomic<size_t> next;
    std::atomic<uint64_t> tablesDone;  // by the pieces that have ended
    double tablesExpected;             // 0 when not known
    PieceResult* results;
    ExactRun* runs;  // one per thread
    int k;
};

void runPiece(ExactRun& run, const Piece& piece) {
    run.tableCount = run.probSum = run.pLLR = run.pPr = run.pU = run.pX2 = 0;
    run.toldTables = 0;
    run.pollAtTables = POLL_TABLES;
    if (piece.i == piece.j)
        homozygoteTest<false>(run, piece.i, piece.sumLnFact, piece.sumXlnx, piece.sumU,
                              piece.sumX2, run.work);
    else
        heterozygoteTest<false>(run, piece.i, piece.j, piece.sumLnFact, piece.sumXlnx,
                                piece.sumU, piece.sumX2, run.work);
    sumAllWaiting(run);
}

// One thread: takes the next piece until none is left or the run stops.
void pieceThread(void* data, int thread) {
    PieceWork& w = *static_cast<PieceWork*>(data);
    ExactRun& run = w.runs[thread];
    guardThreadStack(run.stack, w.k);
    for (;;) {
        if (run.cause->load(std::memory_order_relaxed) != RUNNING) break;
        const size_t p = w.next.fetch_add(1);
        if (p >= w.count) break;
        memcpy(run.work, w.vectors + p * static_cast<size_t>(w.k), run.vectorBytes);
        runPiece(run, w.pieces[p]);
        PieceResult& r = w.results[p];
        r.tables = tablesCounted(run);
        r.complete = !(run.tableCount < 0);
        r.probSum = run.probSum;
        r.p[STAT_LLR] = run.pLLR;
        r.p[STAT_PROB] = run.pPr;
        r.p[STAT_U] = run.pU;
        r.p[STAT_X2] = run.pX2;
        w.tablesDone += static_cast<uint64_t>(r.tables - run.toldTables);
    }
}

void reportPieces(void* data, bool last) {
    const PieceWork& w = *static_cast<const PieceWork*>(data);
    progressLine("exact test", static_cast<double>(w.tablesDone.load()), w.tablesExpected,
                 last);
}

// Enumerates the tables of a run of three or more alleles in pieces on
// `threads` threads; the pieces' sums, added in piece order, become the
// run's. Returns the cause that stopped it, RUNNING when every piece ran
// to its end. Everything is allocated here, on the calling thread, before
// any thread starts, and released after they have all ended.
int enumerateInPieces(ExactRun& run, int threads, std::atomic<int>& cause,
                      bool showProgress, double tablesExpected) {
    const int k = static_cast<int>(run.k);
    const int cut = chooseCut(run);
    PieceSink sink = {0, 0, mostPieces(run), nullptr, nullptr};
    cutAt(run, sink, cut);
    sink.most = sink.count;
    sink.pieces = static_cast<Piece*>(hostCalloc(sink.count, sizeof(Piece)));
    sink.vectors = static_cast<uint16_t*>(
        hostCalloc(sink.count * static_cast<size_t>(k), sizeof(uint16_t)));
    cutAt(run, sink, cut);
    const int used = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), sink.count));

    PieceWork work;
    work.pieces = sink.pieces;
    work.vectors = sink.vectors;
    work.count = sink.count;
    work.next = 0;
    work.tablesDone = 0;
    work.tablesExpected = tablesExpected > 0 ? tablesExpected : 0;
    work.k = k;
    work.results = static_cast<PieceResult*>(hostCalloc(sink.count, sizeof(PieceResult)));
    work.runs = static_cast<ExactRun*>(hostCalloc(static_cast<size_t>(used), sizeof(ExactRun)));
    for (int t = 0; t < used; t++) {
        ExactRun& r = work.runs[t];
        memcpy(static_cast<void*>(&r), &run, sizeof run);
        r.work = allocWork(k);
        r.hist = run.bins > 0 ? allocDoubles(static_cast<size_t>(run.bins)) : run.hist;
        r.cause = &cause;
        r.told = &work.tablesDone;
        r.waitingCount = 0;
    }

    const int ran = used > 0 ? runThreads(used, pieceThread, &work, cause, run.start,
                                          run.timeLimit,
                                          showProgress ? reportPieces : nullptr)
                             : 0;
    bool complete = ran > 0 || sink.count == 0;
    double tables = 0;
    for (size_t p = 0; p < sink.count; p++) {
        const PieceResult& r = work.results[p];
        complete = complete && r.complete;
        tables += r.tables;
        run.probSum += r.probSum;
        run.pLLR += r.p[STAT_LLR];
        run.pPr += r.p[STAT_PROB];
        run.pU += r.p[STAT_U];
        run.pX2 += r.p[STAT_X2];
    }
    run.tableCount = complete ? tables : -tables;
    for (int t = 0; t < used; t++) {
        ExactRun& r = work.runs[t];
        if (run.bins > 0) {
            for (int b = 0; b < run.bins; b++) run.hist[b] += r.hist[b];
            hostFree(r.hist);
        }
        hostFree(r.work);
    }
    hostFree(work.runs);
    hostFree(work.results);
    hostFree(sink.vectors);
    hostFree(sink.pieces);
    if (ran == 0 && sink.count > 0) return STOP_NO_THREAD;
    const int why = cause.load();
    return complete ? RUNNING : (why == RUNNING ? STOP_TIME : why);
}

}  // namespace

// The one body of the exact test, behind xtest and exactRun: on the calling
// thread, or in pieces on threads (see zygotab.h).
int runExactTest(const RunRequest& q, double* observedStats, double* pValues,
                 double* histData, double* signedTables, double* tables) {
    const int k = q.k;
    ExactRun run;
    setUpRun(run, q.counts, k, q.S, observedStats, q.histStat, q.bins, q.bounds, histData,
             q.timeLimit, q.side, q.band);
    guardMainStack(run.stack, k);
    int why = RUNNING;
    if (k > 2 && q.pieces) {
        run.start = time(nullptr);
        std::atomic<int> cause(RUNNING);
        why = enumerateInPieces(run, q.threads, cause, q.progress, q.expected);
    } else {
        startInterruptPoll(run.poll);
        run.checksToPoll = POLL_CHECKS;
        run.pollAtTables = POLL_TABLES;
        run.start = time(nullptr);
        if (k == 2)
            twoAlleleTest(run);
        else
            homozygoteTest<false>(run, k, 0.0, 0.0, 0.0, 0.0, run.work);
        sumAllWaiting(run);
        why = run.stopCause != RUNNING ? run.stopCause
                                       : (run.tableCount < 0 ? STOP_TIME : RUNNING);
    }
    *signedTables = run.tableCount;
    *tables = run.tableCount < 0 ? -run.tableCount - (run.countShifted ? 1 : 0)
                                 : run.tableCount;
    pValues[STAT_LLR] = run.pLLR;
    pValues[STAT_PROB] = run.pPr;
    pValues[STAT_U] = run.pU;
    pValues[STAT_X2] = run.pX2;
    releaseRun(run);
    publishRun(run);
    return why;
}

