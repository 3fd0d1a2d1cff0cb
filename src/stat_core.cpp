// Statistics core: lookup tables, constants, thresholds and histogram scale
// of a sample's genotype tables, shared by the exact and the Monte Carlo
// test, and the module-level state under which the exact test keeps them
// and that it shares with the count.
#include "zygotab.h"

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#ifndef _WIN32
#include <sys/resource.h>
#endif
#if defined(__GLIBC__)
#include <pthread.h>
#endif

extern "C" {
double* exa = nullptr;
double* lnFact = nullptr;
double* xlnx = nullptr;
double* uTerm1 = nullptr;
double* uTerm2 = nullptr;
double* x211 = nullptr;
double* x221 = nullptr;
double* x222 = nullptr;
double constProbTerm = 0;
double constLLRterm = 0;
uint32_t ntotal = 0;
double maxLLR = 0;
double maxlPr = 0;
double minmaxU = 0;
double minX2 = 0;
int HN = 0;
double* hProb = nullptr;
int statID = 0;
double leftStat = 0;
double statSpan = 0;
// Shared by the exact test and the count.
uint32_t nAlleles = 0;
int Rbytes = 0;
uint16_t* Rarray = nullptr;
double tableCount = 0;
int timeLimit = 0;
time_t start = 0;
}

namespace {

uintptr_t addressOf(const volatile char& c) {
    return reinterpret_cast<uintptr_t>(&c);
}

// Room kept below the bound for the frames down to the next check (at most
// one per allele, a few hundred bytes each, more in instrumented builds) and
// for the error handling afterwards.
uintptr_t stackReserve(int k) {
    return 131072 + static_cast<uintptr_t>(k) * 1024;
}

}  // namespace

// The recursions may take half of the process's stack limit, less the
// reserve; the other half covers whatever the front end had in use when it
// called the entry.
void guardMainStack(StackGuard& guard, int k) {
    volatile char here = 0;
    guard.entry = addressOf(here);
    guard.budget = 0;
#ifndef _WIN32
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const uintptr_t half = static_cast<uintptr_t>(limit.rlim_cur) / 2;
        guard.budget = half > stackReserve(k) ? half - stackReserve(k) : 1;
    }
#endif
}

// A thread of the library's own starts its recursion near the top of its
// stack, so it may use all of the stack below that, less the reserve.
void guardThreadStack(StackGuard& guard, int k) {
    volatile char here = 0;
    guard.entry = addressOf(here);
    guard.budget = 0;
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* lowest = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &lowest, &size) == 0 && lowest != nullptr) {
        const uintptr_t low = reinterpret_cast<uintptr_t>(lowest);
        const uintptr_t room = guard.entry > low ? guard.entry - low : 0;
        guard.budget = room > stackReserve(k) ? room - stackReserve(k) : 1;
    }
    pthread_attr_destroy(&attr);
#else
    (void)k;
#endif
}

bool stackRunningOut(const StackGuard& guard) {
    if (guard.budget == 0) return false;
    volatile char here = 0;
    const uintptr_t at = addressOf(here);
    const uintptr_t used = guard.entry > at ? guard.entry - at : at - guard.entry;
    return used > guard.budget;
}

// CLOCK_REALTIME_COARSE is the clock behind time() on Linux, read without a
// system call; elsewhere the standard clock serves.
int64_t clockMillis() {
#if defined(CLOCK_REALTIME_COARSE)
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
#endif
}

void startInterruptPoll(InterruptPoll& poll) {
    poll.next = clockMillis() + INTERRUPT_POLL_MS;
}

// A clock set back would otherwise delay the next question for as long.
bool interruptRequested(InterruptPoll& poll, int64_t now) {
    if (now < poll.next && now > poll.next - 2 * INTERRUPT_POLL_MS) return false;
    poll.next = now + INTERRUPT_POLL_MS;
    return hostInterruptRequested();
}

// Everything the lookup tables and the 32-bit sum S rely on is checked here,
// before an entry allocates or writes anything: a bad count would otherwise
// index past the tables or overflow the work vectors.
const char* checkSample(const int* counts, int k, const SampleRules& rules, int& copies,
                        char* message, size_t size) {
    if (k < 2) {
        std::snprintf(message, size, "%s: need at least 2 alleles, got %d", rules.entry, k);
        return message;
    }
    if (k > rules.maxAlleles) {
        std::snprintf(message, size, "%s: at most %d alleles are supported, got %d",
                      rules.entry, rules.maxAlleles, k);
        return message;
    }
    const int least = rules.positive ? 1 : 0;
    int64_t sum = 0;
    for (int i = 0; i < k; i++) {
        const int m = counts[i];
        if (m == NA_INT || m < least) {
            std::snprintf(message, size,
                          "%s: allele count %d is %d; every count must be at least %d",
                          rules.entry, i + 1, m, least);
            return message;
        }
        if (m > rules.maxCount) {
            std::snprintf(message, size, "%s: allele count %d is %d; with %d alleles counts "
                          "must not exceed %d", rules.entry, i + 1, m, k, rules.maxCount);
            return message;
        }
        if (rules.largestFirst && i > 0 && m > counts[i - 1]) {
            std::snprintf(message, size, "%s: allele counts must be sorted largest first "
                          "(count %d is %d, above %d)", rules.entry, i + 1, m,
                          counts[i - 1]);
            return message;
        }
        sum += m;
    }
    if (sum > INT32_MAX) {
        std::snprintf(message, size, "%s: %lld allele copies in all; at most %d are supported",
                      rules.entry, static_cast<long long>(sum), INT32_MAX);
        return message;
    }
    if (sum % 2 != 0) {
        std::snprintf(message, size, "%s: the allele counts add up to %lld, an odd number; "
                      "each individual carries two copies",
                      rules.entry, static_cast<long long>(sum));
        return message;
    }
    copies = static_cast<int>(sum);
    return nullptr;
}

const char* checkHistogram(const char* entry, int statCode, int binCount, char* message,
                           size_t size) {
    if (binCount != 0 && (statCode < STAT_LLR || statCode > STAT_X2)) {
        std::snprintf(message, size, "%s: histogram statistic code %d is not one of 0 (LLR), "
                      "1 (Prob), 2 (U), 3 (X2)", entry, statCode);
        return message;
    }
    return nullptr;
}

// lnFact is a running sum of logarithms rather than a gamma function, and
// each log(j) serves both tables. The sum carries what each addition rounds
// away (compensated summation): a plain running sum drifts from the gamma
// function behind the constant of ln Prob, by about 3e-7 at a million
// copies, and the one table of such a sample then failed to tie with
// itself.
void fillLogTables(int m1, double* lnFactTable, double* xlnxTable) {
    double sum = 0;
    double lost = 0;
    for (int j = 1; j <= m1; j++) {
        const double lj = std::log(static_cast<double>(j));
        const double term = lj - lost;
        const double next = sum + term;
        lost = (next - sum) - term;
        sum = next;
        lnFactTable[j] = sum;
        xlnxTable[j] = j * lj;
    }
}

void fillUTerm(int m, double* uTerm) {
    for (int j = 0; j <= m / 2; j++)
        uTerm[j] = static_cast<double>(j) / static_cast<double>(m);
}

// Products of two counts are taken in 64 bits so that large two-allele
// samples cannot overflow them.
void fillExpected(const int* counts, int k, int S, double* expected) {
    const double twoS = static_cast<double>(S) + static_cast<double>(S);
    for (int i = 0; i < k; i++) {
        const int64_t m = counts[i];
        expected[i * k + i] = static_cast<double>(m * m) / twoS;
        for (int j = 0; j < i; j++)
            expected[i * k + j] = static_cast<double>(m * counts[j]) / S;
    }
}

void fillChiSquareTerms(double e, int last, double* terms) {
    for (int j = 0; j <= last; j++)
        terms[j] = square(e - j) / e;
}

double* allocDoubles(size_t count) {
    return static_cast<double*>(hostCalloc(count, sizeof(double)));
}

LookupTables buildLookupTables(const int* counts, int k, int S) {
    const size_t m1 = static_cast<size_t>(counts[0]);
    const size_t m2 = static_cast<size_t>(counts[1]);
    LookupTables t;
    t.xlnx = allocDoubles(m1 + 1);
    t.lnFact = allocDoubles(m1 + 1);
    t.uTerm1 = allocDoubles(m1 / 2 + 1);
    t.uTerm2 = allocDoubles(m2 / 2 + 1);
    t.x211 = allocDoubles(m1 / 2 + 1);
    t.x222 = allocDoubles(m2 / 2 + 1);
    t.x221 = allocDoubles(m2 + 1);
    fillLogTables(counts[0], t.lnFact, t.xlnx);
    fillUTerm(counts[0], t.uTerm1);
    fillUTerm(counts[1], t.uTerm2);

    t.exa = allocDoubles(static_cast<size_t>(std::fmax(2.0, double(k) * k)));
    fillExpected(counts, k, S, t.exa);
    fillChiSquareTerms(t.exa[0], counts[0] / 2, t.x211);
    fillChiSquareTerms(t.exa[k], counts[1], t.x221);
    fillChiSquareTerms(t.exa[k + 1], counts[1] / 2, t.x222);
    return t;
}

void releaseLookupTables(LookupTables& t) {
    for (double** p : {&t.xlnx, &t.lnFact, &t.uTerm1, &t.uTerm2, &t.x211,
                       &t.x222, &t.x221, &t.exa}) {
        hostFree(*p);
        *p = nullptr;
    }
}

double probConstant(const int* counts, int k, int S) {
    const double n = S / 2;
    double sum = 0;
    for (int i = 0; i < k; i++)
        sum += hostLogGamma(counts[i] + 1.0);
    return sum + ((n * LN2 + hostLogGamma(n + 1)) - hostLogGamma(S + 1.0));
}

double llrConstant(const int* counts, int k, int S, const double* xlnxTable) {
    const double n = S / 2;
    double sum = 0;
    for (int i = 0; i < k; i++)
        sum += xlnxTable[counts[i]];
    return ((n * -LN2) - std::log(n) * n) + sum;
}

Thresholds observedThresholds(double* observedStats, int band) {
    const double factor = band == TIE_BAND_ROUNDING ? 1.0 : TIE_FACTOR;
    Thresholds t;
    t.band = band;
    if (observedStats[STAT_LLR] > LLR_CLAMP) {
        // A table's LLR is never above 0; a larger observed value is rounding
        // or a caller's slip, and is read as a perfect fit.
        observedStats[STAT_LLR] = 0;
        t.maxLLR = 0;
    } else {
        t.maxLLR = observedStats[STAT_LLR] * factor;
    }
    t.maxlPr = std::log(observedStats[STAT_PROB]) * factor;
    t.minmaxU = observedStats[STAT_U] * factor;
    t.minX2 = factor * observedStats[STAT_X2];
    return t;
}

// By sign, the side of the U rule follows the observed sign; an observed U
// within the slack of 0 counts as 0, so the side does not flip on rounding.
// A tie with the observed U counts on either side: minmaxU is the observed
// value moved toward zero, and its mirror image across the observed value
// is the edge of the tie band away from zero, which bounds the side facing
// away from zero.
// The rounding band has no factor: its thresholds are the observed values,
// and only what rounding can account for makes a tie. Each statistic of a
// table, and the caller's observed value, is a sum of about one term per
// cell and a constant, terms as large as S ln S (ln S! above all), so the
// allowance is that of roundingTieAllowance for such sums; X2, whose terms
// can be larger still, gets at least that of its own size.
ExtremeRule extremeRule(const Thresholds& t, int copies, int side, int alleles) {
    const bool rounding = t.band == TIE_BAND_ROUNDING;
    const double factor = rounding ? 1.0 : TIE_FACTOR;
    const double S = copies > 1 ? static_cast<double>(copies) : 1.0;
    const double sums = 4.0 + 0.5 * alleles * (alleles + 1.0);
    ExtremeRule rule;
    const double slack =
        rounding ? roundingTieAllowance(S * (1 + std::log(S)), sums) : tieSlack(copies);
    rule.llrMax = t.maxLLR + slack;
    rule.lnProbMax = t.maxlPr + slack;
    const bool negative = t.minmaxU < -slack;
    const double mirror = 2 * (t.minmaxU / factor) - t.minmaxU;
    const double low = (negative ? mirror : t.minmaxU) - slack;
    const double high = (negative ? t.minmaxU : mirror) + slack;
    rule.uBelow = side == U_BY_SIGN ? negative : side == U_EXCESS;
    rule.uBound = rule.uBelow ? high : low;
    rule.x2Min = t.minX2 - (rounding ? std::max(slack, roundingTieAllowance(
                                                          std::fabs(t.minX2), sums))
                                      : slack - TIE_SLACK);
    return rule;
}

// The statistics of a table are sums and differences of terms as large as
// S ln S (ln S! above all), and the caller's observed values are the same
// sums taken another way: they can differ by a few units in the last place
// of those terms, which for a million individuals is far more than
// TIE_SLACK. Distinct tables of such a sample differ by far more again.
double tieSlack(int copies) {
    const double S = copies > 1 ? static_cast<double>(copies) : 1.0;
    return TIE_SLACK + TIE_ULPS * DBL_EPSILON * S * (1 + std::log(S));
}

// Two probabilities that are equal in exact arithmetic come out of the
// computation different by at most their rounding: each rounded operation
// (a product, a quotient, a sum, one step of exp or log) is off by at most
// half a unit in the last place of its result, DBL_EPSILON / 2 relative,
// and a probability formed by a chain of `operations` of them on values of
// at most `magnitude` (1 for a product of ratios of neighbouring tables, the
// largest term, such as ln S!, for a sum of logarithms) is off by at most
// operations x magnitude x DBL_EPSILON / 2 relative (to first order; the
// second is below 1e-3 of it while the allowance stays below 1e-3). Two such
// probabilities differ by at most twice that. The allowance is four times
// the sum, for the exp() and log() of a few units and the carries of
// compensated sums: every exact tie falls within it, and it is far narrower
// than the gap between distinct tables (1e-12 relative for the chains of a
// few thousand ratios that reach the tables of a million individuals that
// weigh; the nearest distinct pair of tables met in practice differ by 1e-7).
double roundingTieAllowance(double magnitude, double operations) {
    const double m = magnitude > 1 ? magnitude : 1.0;
    const double n = operations > 1 ? operations : 1.0;
    return ROUNDING_TIE_UNITS * DBL_EPSILON * m * n;
}

void histogramScale(int statCode, int binCount, const double* bounds,
                    double* left, double* span) {
    const double lo = bounds[0], hi = bounds[1];
    if (statCode == STAT_LLR || statCode == STAT_PROB) {
        *left = -0.5 * lo;
        *span = (binCount * -2.0) / (hi - lo);
    } else {
        *left = lo;
        *span = binCount / (hi - lo);
    }
}
