// The run plan (see plan_run.h): the choice of "auto" by the cost model and
// a count of the tables capped by its steps, and the texts that say why.
#include "plan_run.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stat_mwc.h"
#include "zygotab.h"

std::string textf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(&out[0], out.size(), format, args);
    va_end(args);
    out.resize(static_cast<size_t>(n));
    return out;
}

// The significant digits (at most seven) of x and its decimal exponent,
// from the form %.6e, whose rounding they take.
std::string numberText(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    char e[32];
    std::snprintf(e, sizeof e, "%.6e", x);
    const char* digits = e + (x < 0 ? 1 : 0);
    const char* mark = std::strchr(digits, 'e');
    const int exponent = std::atoi(mark + 1);
    int significant = 7;
    // digits is "d.dddddd": drop the zeros that end it.
    while (significant > 1 && digits[significant] == '0') significant--;
    const int negative = x < 0 ? 1 : 0;
    const int decimals = exponent >= 0 ? std::max(0, significant - exponent - 1)
                                       : significant - exponent - 1;
    const int whole = exponent >= 0 ? exponent + 1 : 1;
    const int fixedWidth = negative + whole + (decimals > 0 ? decimals + 1 : 0);
    const int scientificWidth = negative + (significant > 1 ? significant + 1 : 1) +
                                (std::abs(exponent) >= 100 ? 5 : 4);
    if (fixedWidth <= scientificWidth) return textf("%.*f", decimals, x);
    return textf("%.*e", significant - 1, x);
}

std::string readableSeconds(double s) {
    if (s < 1) return textf("%.2g s", s);
    if (s < 120) return textf("%.0f s", s);
    if (s < 7200) return textf("%.0f min", s / 60);
    if (s < 2 * 86400) return textf("%.1f hours", s / 3600);
    return textf("%.0f days", s / 86400);
}

PlanObstacles planObstacles(const int* m, int k, const std::string& firstName,
                            const char* what) {
    PlanObstacles o;
    if (k > MAX_ALLELES)
        o.exact = textf("%s takes at most %d alleles; this sample has %d", what, MAX_ALLELES, k);
    else if (k > 2 && m[0] > MAX_WORK_COUNT)
        o.exact = textf("allele %s has %d copies; with three or more alleles %s holds at "
                        "most %d copies of one allele",
                        firstName.empty() ? "1" : ("\"" + firstName + "\"").c_str(), m[0],
                        what, MAX_WORK_COUNT);
    if (k > MAX_LANE_ALLELES)
        o.montecarlo = textf("the Monte Carlo test takes at most %d alleles; this sample has %d",
                             MAX_LANE_ALLELES, k);
    return o;
}

namespace {

// What the count of the tables of a sample told.
struct Count {
    bool complete;     // it ran to its end
    double tables;     // the tables, when complete
    bool interrupted;  // Ctrl-C stopped it
};

// The count of the tables of allele counts m (three or more), stopped past
// `ceiling` tables or COUNT_WORK steps. Counts the kernel cannot take, and
// a count that would overrun the C stack, tell nothing.
Count countCapped(const int* m, int k, double ceiling) {
    int64_t copies = 0;
    for (int i = 0; i < k; i++) {
        if (m[i] < 0 || m[i] > MAX_WORK_COUNT) return {false, 0, false};
        copies += m[i];
    }
    if (k < 3 || k > MAX_ALLELES || copies > INT32_MAX || copies % 2 != 0)
        return {false, 0, false};
    double signedTables = 0;
    bool outOfWork = false;
    const int why = countTables(m, k, ceiling, INT32_MAX, &signedTables, COUNT_WORK, &outOfWork);
    if (why == STOP_INTERRUPT) return {false, 0, true};
    return {why == RUNNING && !(signedTables < 0), signedTables, false};
}

// The tables of allele counts m when fewer than THREADED_TABLES, NA when
// not: such a count is quick, and keeps small tests off the threads.
double smallTableCount(const int* m, int k, bool& interrupted) {
    const Count c = countCapped(m, k, THREADED_TABLES);
    interrupted = c.interrupted;
    return c.complete && c.tables < THREADED_TABLES ? c.tables : naReal();
}

// The tables of the exact test of allele counts m, by a count that stops
// at `ceiling` or past COUNT_WORK steps: infinite when it stopped, NA when
// there is no ceiling to count to.
double exactTables(const int* m, int k, double ceiling, bool& interrupted) {
    interrupted = false;
    if (std::isinf(ceiling)) return naReal();
    const Count c = countCapped(m, k, ceiling);
    interrupted = c.interrupted;
    return c.complete && c.tables <= ceiling ? c.tables : INFINITY;
}

// Predicted seconds on one thread: the choice never depends on the threads.
double exactSeconds(double tables) { return tables * EXACT_TABLE_SECONDS; }
double montecarloSeconds(double trials, double individuals) {
    return trials * (MONTECARLO_TABLE_SECONDS + individuals * MONTECARLO_PAIRING_SECONDS);
}

double copiesOf(const int* m, int k) {
    double copies = 0;
    for (int i = 0; i < k; i++) copies += m[i];
    return copies;
}

// The choice of "auto": the exact test when its tables are within
// maxTables and it is predicted to take at most the budget or less time
// than the Monte Carlo test; else the Monte Carlo test. The count behind
// the prediction stops once it passes what the exact test could afford.
void chooseMethod(const int* m, int k, const PlanSettings& s, const PlanObstacles& o,
                  RunPlan& plan) {
    const double mcSeconds = montecarloSeconds(s.trials, copiesOf(m, k) / 2);
    const std::string mcWords = textf("the Monte Carlo test of %.3g tables takes about %s",
                                      s.trials, readableSeconds(mcSeconds).c_str());
    plan.tables = naReal();
    if (!o.exact.empty()) {
        plan.method = PLAN_MONTECARLO;
        plan.why = o.exact + "; " + mcWords;
        return;
    }
    if (k == 2) {
        plan.method = PLAN_EXACT;
        plan.tables = std::floor(std::min(m[0], m[1]) / 2.0) + 1;
        plan.why = textf("two alleles, %.3g tables", plan.tables);
        return;
    }
    // Without the Monte Carlo test the exact test runs up to maxTables.
    const double affordable = std::max(s.budget, mcSeconds) / EXACT_TABLE_SECONDS;
    const double ceiling = !o.montecarlo.empty()
                               ? s.maxTables
                               : std::min(s.maxTables, std::max(affordable, THREADED_TABLES));
    const double tables = exactTables(m, k, ceiling, plan.interrupted);
    std::string why;
    if (std::isnan(tables)) {
        plan.method = PLAN_EXACT;
        plan.why = "no ceiling on the tables (max_tables = Inf)";
        return;
    }
    if (std::isfinite(tables)) {
        const double seconds = exactSeconds(tables);
        const std::string time = readableSeconds(seconds);
        if (seconds <= s.budget || seconds <= mcSeconds || !o.montecarlo.empty()) {
            plan.method = PLAN_EXACT;
            plan.tables = tables;
            plan.why = textf("the exact test visits %.3g tables, about %s", tables, time.c_str());
            return;
        }
        why = textf("the exact test would visit %.3g tables, about %s", tables, time.c_str());
    } else {
        why = textf("the exact test would visit more than %.3g tables", ceiling);
    }
    plan.method = PLAN_MONTECARLO;
    plan.why = textf("%s, more than the budget of %s s and %s", why.c_str(),
                     numberText(s.budget).c_str(), mcWords.c_str());
}

}  // namespace

RunPlan planRun(const int* m, int k, const PlanSettings& s, const PlanObstacles& o,
                int asked) {
    RunPlan plan = {PLAN_EXACT, std::string(), naReal(), false, 1, false};
    const double twoTables = k == 2 ? std::floor(std::min(m[0], m[1]) / 2.0) + 1 : naReal();
    if (asked == ASKED_AUTO) {
        chooseMethod(m, k, s, o, plan);
        if (plan.interrupted) return plan;
    } else {
        plan.method = asked == ASKED_EXACT ? PLAN_EXACT : PLAN_MONTECARLO;
        plan.why = asked == ASKED_EXACT ? "method = \"exact\"" : "method = \"montecarlo\"";
        if (k == 2) plan.tables = twoTables;
    }
    if (plan.method == PLAN_EXACT && k == 2 && twoTables > s.maxTables) {
        plan.method = PLAN_WALK;
        plan.why += textf("; two alleles with %.3g tables, more than `max_tables`, go from "
                          "the most probable table outwards",
                          twoTables);
    }
    if (plan.method == PLAN_EXACT && k > 2) {
        if (std::isnan(plan.tables)) plan.tables = smallTableCount(m, k, plan.interrupted);
        plan.pieces = std::isnan(plan.tables) || plan.tables >= THREADED_TABLES;
    }
    if (plan.method == PLAN_MONTECARLO &&
        std::ceil(s.trials / LANES) * LANES * (copiesOf(m, k) / 2) >= THREADED_PAIRINGS)
        plan.streams = MC_STREAMS;
    return plan;
}
