// Requests of the .Call runs: a named list from R that says what to run and
// how, read into the engine's RunRequest and checked field by field before
// anything is allocated, so that every run refuses bad input in one way,
// with an R error that names the field, what it held and what it takes.
#include "r_entries.h"

#include <cmath>
#include <cstring>

#define R_NO_REMAP
#include <Rinternals.h>

namespace {

struct Field {
    const char* name;
    unsigned kinds;  // bit (1 << kind) for each RunKind that takes it
};
constexpr unsigned ALL_TESTS = 1u << RUN_EXACT | 1u << RUN_MONTECARLO;
constexpr unsigned RULED = ALL_TESTS | 1u << RUN_RULE;
const Field FIELDS[] = {
    {"counts", ALL_TESTS | 1u << RUN_COUNT | 1u << RUN_SCORES},
    {"copies", 1u << RUN_RULE},
    {"alleles", 1u << RUN_RULE},
    {"observed", RULED},
    {"side", RULED},
    {"tie", RULED},
    {"threads", ALL_TESTS},
    {"pieces", 1u << RUN_EXACT},
    {"streams", 1u << RUN_MONTECARLO},
    {"progress", ALL_TESTS},
    {"hist_stat", ALL_TESTS},
    {"bins", ALL_TESTS},
    {"bounds", ALL_TESTS},
    {"time_limit", ALL_TESTS | 1u << RUN_COUNT | 1u << RUN_SCORES},
    {"trials", 1u << RUN_MONTECARLO | 1u << RUN_SCORES},
    {"ceiling", 1u << RUN_COUNT},
    {"work", 1u << RUN_COUNT},
    {"expected", 1u << RUN_EXACT},
};

// The element of `list` named `name`, or R_NilValue.
SEXP field(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < Rf_xlength(list); i++)
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    return R_NilValue;
}

// Refuses a request that is not a named list, or that names a field twice
// or a field its kind of run does not take.
void checkFields(SEXP request, const char* entry, RunKind kind) {
    if (TYPEOF(request) != VECSXP)
        Rf_error("%s: the request must be a named list", entry);
    SEXP names = Rf_getAttrib(request, R_NamesSymbol);
    const R_xlen_t n = Rf_xlength(request);
    if (n > 0 && TYPEOF(names) != STRSXP)
        Rf_error("%s: the request must be a named list", entry);
    for (R_xlen_t i = 0; i < n; i++) {
        const char* name = CHAR(STRING_ELT(names, i));
        bool known = false;
        for (const Field& f : FIELDS)
            known = known || (std::strcmp(f.name, name) == 0 && (f.kinds >> kind & 1u));
        if (!known) Rf_error("%s: the request has a field `%s`, which this run does not take",
                             entry, name);
        for (R_xlen_t j = 0; j < i; j++)
            if (std::strcmp(CHAR(STRING_ELT(names, j)), name) == 0)
                Rf_error("%s: the request names `%s` twice", entry, name);
    }
}

// One number of field `name`, `fallback` when absent: a finite double from
// lo to hi, and a whole number when `whole`.
double number(SEXP request, const char* entry, const char* name, double fallback,
              double lo, double hi, bool whole) {
    SEXP v = field(request, name);
    if (v == R_NilValue) return fallback;
    double x = NAN;
    if (Rf_xlength(v) == 1 && TYPEOF(v) == INTSXP && INTEGER(v)[0] != NA_INTEGER)
        x = INTEGER(v)[0];
    else if (Rf_xlength(v) == 1 && TYPEOF(v) == REALSXP)
        x = REAL(v)[0];
    if (!(x >= lo && x <= hi) || (whole && x != std::floor(x)))
        Rf_error("%s: request field `%s` must be one %s from %.17g to %.17g", entry, name,
                 whole ? "whole number" : "number", lo, hi);
    return x;
}

int whole(SEXP request, const char* entry, const char* name, int fallback, int lo, int hi) {
    return static_cast<int>(number(request, entry, name, fallback, lo, hi, true));
}

bool flag(SEXP request, const char* entry, const char* name) {
    SEXP v = field(request, name);
    if (v == R_NilValue) return false;
    if (TYPEOF(v) != LGLSXP || Rf_xlength(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL)
        Rf_error("%s: request field `%s` must be TRUE or FALSE", entry, name);
    return LOGICAL(v)[0] != 0;
}

// `length` doubles of field `name` into `out`, none of them R's NA, nor NaN
// unless `nanOk` (an observed NaN is a value no table reaches).
void doubles(SEXP request, const char* entry, const char* name, int length, double* out,
             bool nanOk = false) {
    SEXP v = field(request, name);
    if (TYPEOF(v) != REALSXP || Rf_xlength(v) != length)
        Rf_error("%s: request field `%s` must be %d doubles", entry, name, length);
    for (int i = 0; i < length; i++) {
        if (nanOk ? R_IsNA(REAL(v)[i]) : std::isnan(REAL(v)[i]))
            Rf_error("%s: request field `%s` holds NA%s at %d", entry, name,
                     nanOk ? "" : " or NaN", i + 1);
        out[i] = REAL(v)[i];
    }
}

void readCounts(SEXP request, const char* entry, RunKind kind, RunRequest& q) {
    SEXP counts = field(request, "counts");
    if (TYPEOF(counts) != INTSXP)
        Rf_error("%s: request field `counts` must be an integer vector of allele counts",
                 entry);
    if (Rf_xlength(counts) > MAX_ALLELES)
        Rf_error("%s: at most %d alleles are supported, got %lld", entry, MAX_ALLELES,
                 static_cast<long long>(Rf_xlength(counts)));
    q.k = static_cast<int>(Rf_xlength(counts));
    q.counts = INTEGER(counts);
    char message[CHECK_MESSAGE_SIZE];
    if (const char* e = checkSample(q.counts, q.k, sampleRules(entry, kind, q.k), q.S,
                                    message, sizeof message))
        Rf_error("%s", e);
}

}  // namespace

// Every field is checked against what the run can take; fields a kind of
// run does not take are refused rather than ignored.
void readRequest(SEXP request, const char* entry, RunKind kind, RunRequest& q) {
    checkFields(request, entry, kind);
    std::memset(static_cast<void*>(&q), 0, sizeof q);
    if (kind == RUN_RULE) {
        q.S = whole(request, entry, "copies", -1, 0, INT32_MAX);
        if (q.S < 0) Rf_error("%s: the request needs `copies`", entry);
        q.k = whole(request, entry, "alleles", 2, 2, MAX_ALLELES);
    } else {
        readCounts(request, entry, kind, q);
    }
    q.timeLimit = whole(request, entry, "time_limit", INT32_MAX, 0, INT32_MAX);
    q.threads = 1;
    q.streams = 1;
    if (kind == RUN_EXACT || kind == RUN_MONTECARLO || kind == RUN_RULE) {
        // The rule answers for whatever a test returned, NaN included.
        doubles(request, entry, "observed", 4, q.observed, kind == RUN_RULE);
        q.side = whole(request, entry, "side", U_BY_SIGN, U_BY_SIGN, U_EXCESS);
        q.band = whole(request, entry, "tie", TIE_BAND_ROUNDING, TIE_BAND_FACTOR,
                       TIE_BAND_ROUNDING);
    }
    if (kind == RUN_EXACT || kind == RUN_MONTECARLO) {
        q.threads = whole(request, entry, "threads", 1, 1, MAX_THREADS);
        q.progress = flag(request, entry, "progress");
        q.bins = whole(request, entry, "bins", 0, 0, MAX_BINS);
        if (q.bins > 0) {
            q.histStat = whole(request, entry, "hist_stat", STAT_LLR, STAT_LLR, STAT_X2);
            doubles(request, entry, "bounds", 2, q.bounds);
            if (!(std::isfinite(q.bounds[0]) && std::isfinite(q.bounds[1]) &&
                  q.bounds[0] < q.bounds[1]))
                Rf_error("%s: request field `bounds` must be two finite numbers, the "
                         "lower first", entry);
        }
    }
    if (kind == RUN_EXACT) {
        q.pieces = flag(request, entry, "pieces");
        q.expected = number(request, entry, "expected", 0, 0, INFINITY, false);
    }
    if (kind == RUN_MONTECARLO) {
        q.streams = whole(request, entry, "streams", 1, 1, MC_STREAMS);
        if (q.streams != 1 && q.streams != MC_STREAMS)
            Rf_error("%s: request field `streams` must be 1 (R's random stream) or %d",
                     entry, MC_STREAMS);
    }
    if (kind == RUN_MONTECARLO || kind == RUN_SCORES) {
        if (field(request, "trials") == R_NilValue)
            Rf_error("%s: the request needs `trials`", entry);
        q.trials = number(request, entry, "trials", 0, 0,
                          kind == RUN_SCORES ? INT32_MAX : MAX_TRIALS, true);
    }
    if (kind == RUN_COUNT) {
        q.ceiling = number(request, entry, "ceiling", 0, 0, INFINITY, false);
        q.work = number(request, entry, "work", 0, 0, INFINITY, false);
    }
}

SEXP newTestResult(const RunRequest& q) {
    const char* names[] = {"status", "p", "tables", "hist", "observed"};
    SEXP out = PROTECT(namedList(names, 5));
    SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, 4));
    SET_VECTOR_ELT(out, 3, Rf_allocVector(REALSXP, q.bins));
    SEXP observed = Rf_allocVector(REALSXP, 4);
    SET_VECTOR_ELT(out, 4, observed);
    std::memcpy(REAL(observed), q.observed, sizeof q.observed);
    return out;
}

void setTestStatus(SEXP result, int why, double tables) {
    SET_VECTOR_ELT(result, 0, Rf_mkString(statusName(why, false)));
    SET_VECTOR_ELT(result, 2, Rf_ScalarReal(tables));
}
