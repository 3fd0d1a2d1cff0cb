// .Call entries of the run plan and of the test of a site of many alleles:
// each turns R's arguments into the engine's (plan_run.h, plan_many.h) and
// its answer into a named list. The engine's strings are kept in this
// file's own variables, so that no frame that makes R objects, which may
// jump out on an error, holds an object with a destructor.
#include "r_plan.h"
#include "r_entries.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#define R_NO_REMAP
#include <Rinternals.h>

#include "plan_many.h"
#include "plan_run.h"
#include "zygotab.h"

namespace {

// The last answers of the engine, read by the entries as they build R's.
RunPlan lastPlan;
PlanObstacles lastObstacles;

// The element of `list` named `name`, or R_NilValue.
SEXP element(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < Rf_xlength(list); i++)
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    return R_NilValue;
}

// One number of `list`'s field `name`, which must be there.
double numberOf(SEXP list, const char* entry, const char* name) {
    SEXP v = element(list, name);
    if (!(Rf_isReal(v) || Rf_isInteger(v)) || Rf_xlength(v) != 1 || std::isnan(Rf_asReal(v)))
        Rf_error("%s: `%s` must be one number", entry, name);
    return Rf_asReal(v);
}

// Refuses settings the engine cannot plan with: trials a whole number from
// 1 to 2^31 - 9 (what the front end lets through), a ceiling of at least 1
// (infinite for none), a budget of seconds above 0.
void checkPlanSettings(const char* entry, double trials, double maxTables, double budget) {
    if (!(trials >= 1 && trials <= INT32_MAX - 8.0 && trials == std::floor(trials)))
        Rf_error("%s: `trials` must be a whole number from 1 to %d", entry, INT32_MAX - 8);
    if (!(maxTables >= 1)) Rf_error("%s: `max_tables` must be at least 1", entry);
    if (!(budget > 0 && std::isfinite(budget)))
        Rf_error("%s: `budget` must be a number of seconds above 0", entry);
}

// Checks allele counts, largest first, as the engine takes them.
void checkCounts(SEXP counts, const char* entry) {
    if (TYPEOF(counts) != INTSXP || Rf_xlength(counts) > INT32_MAX)
        Rf_error("%s: allele counts must be an integer vector", entry);
    const int* m = INTEGER(counts);
    for (R_xlen_t i = 0; i < Rf_xlength(counts); i++)
        if (m[i] == NA_INTEGER || m[i] < 1 || (i > 0 && m[i] > m[i - 1]))
            Rf_error("%s: allele counts must be 1 or more, largest first", entry);
}

// One string, or "" for NULL.
const char* textOf(SEXP x, const char* entry, const char* name) {
    if (x == R_NilValue) return "";
    if (!Rf_isString(x) || Rf_xlength(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
        Rf_error("%s: `%s` must be one string", entry, name);
    return Rf_translateCharUTF8(STRING_ELT(x, 0));
}

SEXP newList(const char* const* names, int n) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP outNames = Rf_allocVector(STRSXP, n);
    Rf_setAttrib(out, R_NamesSymbol, outNames);
    for (int i = 0; i < n; i++) SET_STRING_ELT(outNames, i, Rf_mkChar(names[i]));
    UNPROTECT(1);
    return out;
}

SEXP utf8(const std::string& s) {
    return Rf_ScalarString(Rf_mkCharLenCE(s.data(), static_cast<int>(s.size()), CE_UTF8));
}

SEXP textOrNull(const std::string& s) { return s.empty() ? R_NilValue : utf8(s); }

void findObstacles(const int* m, int k, const char* first, const char* what) {
    lastObstacles = planObstacles(m, k, first, what);
}

void makePlan(const int* m, int k, const PlanSettings& s, const char* exact,
              const char* montecarlo, int asked) {
    lastObstacles.exact = exact;
    lastObstacles.montecarlo = montecarlo;
    lastPlan = planRun(m, k, s, lastObstacles, asked);
}

}  // namespace

SEXP planLimits() {
    const char* names[] = {"threadedTables",        "threadedPairings",
                           "exactTableSeconds",     "montecarloTableSeconds",
                           "montecarloPairingSeconds", "countWork",
                           "autoBudget", "boundLevel"};
    const double values[] = {THREADED_TABLES,        THREADED_PAIRINGS,
                             EXACT_TABLE_SECONDS,    MONTECARLO_TABLE_SECONDS,
                             MONTECARLO_PAIRING_SECONDS, COUNT_WORK,
                             AUTO_BUDGET, MC_BOUND_LEVEL};
    const int n = sizeof names / sizeof names[0];
    SEXP out = PROTECT(newList(names, n));
    for (int i = 0; i < n; i++) SET_VECTOR_ELT(out, i, Rf_ScalarReal(values[i]));
    UNPROTECT(1);
    return out;
}

SEXP planObstacles(SEXP counts, SEXP firstName, SEXP what) {
    checkCounts(counts, "planObstacles");
    findObstacles(INTEGER(counts), static_cast<int>(Rf_xlength(counts)),
                  textOf(firstName, "planObstacles", "first"),
                  textOf(what, "planObstacles", "what"));
    const char* names[] = {"exact", "montecarlo"};
    SEXP out = PROTECT(newList(names, 2));
    SET_VECTOR_ELT(out, 0, textOrNull(lastObstacles.exact));
    SET_VECTOR_ELT(out, 1, textOrNull(lastObstacles.montecarlo));
    UNPROTECT(1);
    return out;
}

SEXP runPlan(SEXP counts, SEXP method, SEXP settings, SEXP obstacles) {
    checkCounts(counts, "runPlan");
    const char* asked = textOf(method, "runPlan", "method");
    const int code = std::strcmp(asked, "auto") == 0        ? ASKED_AUTO
                     : std::strcmp(asked, "exact") == 0      ? ASKED_EXACT
                     : std::strcmp(asked, "montecarlo") == 0 ? ASKED_MONTECARLO
                                                            : -1;
    if (code < 0)
        Rf_error("runPlan: `method` must be \"auto\", \"exact\" or \"montecarlo\", got \"%s\"",
                 asked);
    if (TYPEOF(settings) != VECSXP || TYPEOF(obstacles) != VECSXP)
        Rf_error("runPlan: `settings` and `obstacles` must be named lists");
    const PlanSettings s = {numberOf(settings, "runPlan", "trials"),
                            numberOf(settings, "runPlan", "max_tables"),
                            numberOf(settings, "runPlan", "budget")};
    checkPlanSettings("runPlan", s.trials, s.maxTables, s.budget);
    makePlan(INTEGER(counts), static_cast<int>(Rf_xlength(counts)), s,
             textOf(element(obstacles, "exact"), "runPlan", "exact"),
             textOf(element(obstacles, "montecarlo"), "runPlan", "montecarlo"), code);
    if (lastPlan.interrupted) raiseInterrupt();
    const char* names[] = {"method", "why", "tables", "pieces", "streams"};
    const char* methods[] = {"exact", "walk", "montecarlo"};  // PlanMethod order
    SEXP out = PROTECT(newList(names, 5));
    SET_VECTOR_ELT(out, 0, Rf_mkString(methods[lastPlan.method]));
    SET_VECTOR_ELT(out, 1, utf8(lastPlan.why));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(lastPlan.tables));
    SET_VECTOR_ELT(out, 3, Rf_ScalarLogical(lastPlan.pieces));
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(lastPlan.streams));
    UNPROTECT(1);
    return out;
}

SEXP monteCarloBounds(SEXP p, SEXP tables) {
    if (TYPEOF(p) != REALSXP || TYPEOF(tables) != REALSXP || Rf_xlength(p) != Rf_xlength(tables))
        Rf_error("monteCarloBounds: give as many P values as numbers of tables, as doubles");
    const R_xlen_t n = Rf_xlength(p);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t i = 0; i < n; i++) REAL(out)[i] = monteCarloUpperBound(REAL(p)[i], REAL(tables)[i]);
    UNPROTECT(1);
    return out;
}
