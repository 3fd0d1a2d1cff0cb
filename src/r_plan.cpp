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
ManyRow lastRow;
std::vector<std::string> siteAlleles;
std::string siteName;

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

// The names of the alleles a site's table spans, as the pass finds them;
// false when an index names no allele of the site.
bool findSiteAlleles(const char* alleles, const int* called, size_t lead) {
    return tableAlleleNames(alleles, called, lead, siteAlleles);
}

void testSite(const int* table, const char* variant, const SiteTestSettings& s, int64_t runSeed,
              int group) {
    siteName = variant;
    lastRow = testManySite(table, siteAlleles, siteName, s,
                           siteSeed(runSeed, siteName.data(), siteName.size(), group));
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

SEXP manySiteTest(SEXP table, SEXP alleles, SEXP called, SEXP variant, SEXP settings,
                  SEXP runSeed, SEXP group) {
    const char* entry = "manySiteTest";
    if (TYPEOF(called) != INTSXP || Rf_xlength(called) > MAX_ALLELES)
        Rf_error("%s: `called` must be the indices of at most %d alleles", entry, MAX_ALLELES);
    if (!findSiteAlleles(textOf(alleles, entry, "alleles"), INTEGER(called),
                         static_cast<size_t>(Rf_xlength(called))))
        Rf_error("%s: `called` names an allele the site does not list", entry);
    const R_xlen_t m = static_cast<R_xlen_t>(siteAlleles.size());
    if (m > MAX_ALLELES) Rf_error("%s: a site has at most %d alleles", entry, MAX_ALLELES);
    if (TYPEOF(table) != INTSXP || Rf_xlength(table) != m * (m + 1) / 2)
        Rf_error("%s: the table of %lld alleles must be %lld whole counts", entry,
                 static_cast<long long>(m), static_cast<long long>(m * (m + 1) / 2));
    for (R_xlen_t i = 0; i < Rf_xlength(table); i++)
        if (INTEGER(table)[i] == NA_INTEGER || INTEGER(table)[i] < 0)
            Rf_error("%s: the genotype counts must be 0 or more", entry);
    if (TYPEOF(settings) != VECSXP) Rf_error("%s: `settings` must be a named list", entry);
    const double seed = Rf_asReal(runSeed);
    const int g = Rf_asInteger(group);
    if (!(std::isfinite(seed) && seed == std::floor(seed)) || g == NA_INTEGER || g < 0)
        Rf_error("%s: the run's seed and the group must be whole numbers", entry);
    const double timeLimit = numberOf(settings, entry, "time_limit");
    const double threads = numberOf(settings, entry, "threads");
    if (!(timeLimit >= 0) || !(threads >= 1))
        Rf_error("%s: `time_limit` must be 0 or more and `threads` 1 or more", entry);
    const SiteTestSettings s = {numberOf(settings, entry, "trials"),
                            numberOf(settings, entry, "max_tables"),
                            numberOf(settings, entry, "budget"), timeLimit,
                            static_cast<int>(std::fmin(threads, MAX_THREADS))};
    checkPlanSettings(entry, s.trials, s.maxTables, s.budget);
    testSite(INTEGER(table), textOf(variant, entry, "variant"), s, static_cast<int64_t>(seed),
             g);
    if (lastRow.interrupted) raiseInterrupt();
    const char* names[] = {"n", "het_obs", "het_exp", "p", "tables", "upper_Prob", "note",
                           "error"};
    SEXP out = PROTECT(newList(names, 8));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(lastRow.n));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(lastRow.hetObs));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(lastRow.hetExp));
    SEXP p = Rf_allocVector(REALSXP, 4);
    SET_VECTOR_ELT(out, 3, p);
    std::memcpy(REAL(p), lastRow.p, sizeof lastRow.p);
    SET_VECTOR_ELT(out, 4, Rf_ScalarReal(lastRow.drawn));
    SET_VECTOR_ELT(out, 5, Rf_ScalarReal(lastRow.upperProb));
    SET_VECTOR_ELT(out, 6, utf8(lastRow.note));
    SET_VECTOR_ELT(out, 7, textOrNull(lastRow.error));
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
