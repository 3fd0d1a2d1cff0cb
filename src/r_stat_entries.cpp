// The .Call entries of the statistics: each turns R objects into a request
// of the engine, runs the kernel, and turns its results into R objects;
// stops by Ctrl-C, by the C stack or for want of a thread become R
// conditions here, once the kernel has released what it holds.
#include "r_entries.h"

#include <cstdio>

#define R_NO_REMAP
#include <Rinternals.h>
#include <R_ext/Memory.h>
#include <R_ext/Random.h>

#include "stat_mwc.h"

// ---- Stops and R's random stream ----

// After the release: a run stopped by Ctrl-C or by the C stack does not
// return a result.
void raiseStop(int why, const char* entry, int k) {
    if (why == STOP_INTERRUPT) raiseInterrupt();
    if (why == STOP_STACK)
        Rf_error("%s: %d alleles take more C stack than this R session "
                 "allows; raise the stack limit (ulimit -s) or use the Monte "
                 "Carlo test", entry, k);
    if (why == STOP_NO_THREAD) Rf_error("%s: no thread could be started", entry);
}

void raiseCountStop(int why, int k) {
    if (why == STOP_INTERRUPT) raiseInterrupt();
    if (why == STOP_STACK)
        Rf_error("xcount: counting the tables of %d alleles takes more C "
                 "stack than this R session allows; raise the stack limit "
                 "(ulimit -s)", k);
}

namespace {

double rUniform(void*) { return unif_rand(); }
void loadRStream(void*) { GetRNGstate(); }
void saveRStream(void*) { PutRNGstate(); }

}  // namespace

int monteCarloOnRStream(RunRequest& q, double* observedStats, double* pValues,
                        double* histData, double* scores, double* drawn) {
    q.uniform = {rUniform, loadRStream, saveRStream, nullptr};
    return runMonteCarloTest(q, observedStats, pValues, histData, scores, drawn);
}

// ---- Runs on request ----

// The exact test on request (.Call): the request's counts, observed values,
// side of the U test, band of ties, histogram and time limit; with `pieces`
// the enumeration of three or more alleles is cut into pieces in one way
// for every number of threads, and the pieces' sums are added in one order,
// so that the results do not depend on `threads`; they agree with those of
// the enumeration on R's thread up to rounding. With `progress` a run of
// more than two seconds in pieces reports how far it has come, as a share of
// `expected` tables when that is above 0. Returns list(status, p, tables,
// hist, observed): the P values (NA unless complete), the tables
// enumerated, the histogram and the observed values as the test used them.
SEXP exactRun(SEXP request) {
    RunRequest q;
    readRequest(request, "exactRun", RUN_EXACT, q);
    SEXP out = newTestResult(q);
    SEXP p = VECTOR_ELT(out, 1);
    double signedTables = 0, tables = 0;
    const int why = runExactTest(q, REAL(VECTOR_ELT(out, 4)), REAL(p),
                                 REAL(VECTOR_ELT(out, 3)), &signedTables, &tables);
    if (why == STOP_STACK || why == STOP_NO_THREAD) {
        UNPROTECT(1);
        raiseStop(why, "exactRun", q.k);
    }
    if (why != RUNNING)
        for (int s = 0; s < 4; s++) REAL(p)[s] = NA_REAL;
    setTestStatus(out, why, tables);
    UNPROTECT(1);
    return out;
}

// The Monte Carlo test on request (.Call): the request's counts, observed
// values, side of the U test, band of ties, histogram, time limit and
// trials, drawn from R's stream (streams 1, the tables mtest draws) or from
// MC_STREAMS streams on `threads` threads. Returns list(status, p, tables,
// hist, observed): the P values as shares of the `tables` drawn, the
// histogram in tables per bin, the observed values as the test used them.
SEXP monteCarloRun(SEXP request) {
    RunRequest q;
    readRequest(request, "monteCarloRun", RUN_MONTECARLO, q);
    SEXP out = newTestResult(q);
    double drawn = 0;
    const int why = monteCarloOnRStream(q, REAL(VECTOR_ELT(out, 4)), REAL(VECTOR_ELT(out, 1)),
                                        REAL(VECTOR_ELT(out, 3)), nullptr, &drawn);
    if (why == STOP_NO_THREAD) {
        UNPROTECT(1);
        Rf_error("monteCarloRun: no thread could be started");
    }
    setTestStatus(out, why, drawn);
    UNPROTECT(1);
    return out;
}

// The U scores of `trials` random tables of one sample, drawn as the Monte
// Carlo test draws them from R's stream (.Call): the null distribution of U
// for tests that add up the scores of many samples. Returns list(status,
// scores), the scores in the order drawn, fewer when a limit stopped the
// drawing.
SEXP scoresRun(SEXP request) {
    RunRequest q;
    readRequest(request, "scoresRun", RUN_SCORES, q);
    q.observed[STAT_LLR] = q.observed[STAT_PROB] = R_NaN;
    q.observed[STAT_U] = q.observed[STAT_X2] = R_NaN;
    q.band = TIE_BAND_ROUNDING;
    q.streams = 1;
    const char* names[] = {"status", "scores"};
    SEXP out = PROTECT(namedList(names, 2));
    SEXP scores = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(q.trials));
    SET_VECTOR_ELT(out, 1, scores);
    double pValues[4];
    double drawn = 0;
    const int why = monteCarloOnRStream(q, q.observed, pValues, nullptr, REAL(scores), &drawn);
    if (drawn < q.trials) SET_VECTOR_ELT(out, 1, Rf_xlengthgets(scores, static_cast<R_xlen_t>(drawn)));
    SET_VECTOR_ELT(out, 0, Rf_mkString(statusName(why, false)));
    UNPROTECT(1);
    return out;
}

// The count on request (.Call): the request's counts (any order, zeros
// allowed), `ceiling` (0: none), time limit and `work`, a cap on its steps
// (0: none). Returns list(status, tables), the tables counted before a stop
// when the status is not "complete" ("work limit" when the cap stopped it).
SEXP countRun(SEXP request) {
    RunRequest q;
    readRequest(request, "countRun", RUN_COUNT, q);
    double signedTables = 0;
    bool outOfWork = false;
    const int why = countTables(q.counts, q.k, q.ceiling, q.timeLimit, &signedTables, q.work,
                                &outOfWork);
    if (why == STOP_STACK) raiseCountStop(why, q.k);
    const bool stopped = signedTables < 0;
    // A count stopped at once by Ctrl-C holds -c - 1; one that a limit
    // stopped holds -c.
    const double tables = !stopped ? signedTables
                                   : -signedTables - (why == STOP_INTERRUPT ? 1 : 0);
    const bool pastCeiling = stopped && q.ceiling >= 1 && tables > q.ceiling;
    const char* names[] = {"status", "tables"};
    SEXP out = PROTECT(namedList(names, 2));
    const char* status = stopped && why == RUNNING && !pastCeiling && outOfWork
                             ? "work limit"
                             : statusName(stopped && why == RUNNING ? STOP_TIME : why,
                                          why == RUNNING && pastCeiling);
    SET_VECTOR_ELT(out, 0, Rf_mkString(status));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(tables));
    UNPROTECT(1);
    return out;
}

// The tests read the memo through this entry instead of reaching into the
// library's symbols, and run the steps under key coefficients that make keys
// collide, which xcount never forms.
SEXP countProbe(SEXP counts, SEXP coefs, SEXP startCount, SEXP ceiling) {
    const int k = Rf_length(counts);
    if (k > 0) {
        if (TYPEOF(counts) != INTSXP || TYPEOF(coefs) != REALSXP ||
            (Rf_length(coefs) != 0 && Rf_length(coefs) != k))
            Rf_error("countProbe: give integer counts and as many double "
                     "coefficients, or none");
        int copies = 0;
        char message[CHECK_MESSAGE_SIZE];
        if (const char* e = checkSample(INTEGER(counts), k, sampleRules("xcount", RUN_COUNT, k),
                                        copies, message, sizeof message))
            Rf_error("%s", e);
        if (k < 3) Rf_error("countProbe: the steps need at least 3 alleles");
        raiseCountStop(probeCount(INTEGER(counts), k, Rf_length(coefs) ? REAL(coefs) : nullptr,
                                  Rf_asReal(ceiling), Rf_asReal(startCount)),
                       k);
    }
    const char* names[] = {"count", "entries", "keys", "hex", "subCounts", "released"};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 6));
    SEXP outNames = PROTECT(Rf_allocVector(STRSXP, 6));
    for (int i = 0; i < 6; i++) SET_STRING_ELT(outNames, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, outNames);
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(tableCount));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(nextNode));
    SEXP keys = Rf_allocVector(REALSXP, nextNode);
    SET_VECTOR_ELT(out, 2, keys);
    SEXP hex = Rf_allocVector(STRSXP, nextNode);
    SET_VECTOR_ELT(out, 3, hex);
    SEXP subCounts = Rf_allocVector(REALSXP, nextNode);
    SET_VECTOR_ELT(out, 4, subCounts);
    char digits[17];
    for (int e = 0; e < nextNode; e++) {
        REAL(keys)[e] = static_cast<double>(nodez[e].key);
        snprintf(digits, sizeof digits, "%016llx",
                 static_cast<unsigned long long>(nodez[e].key));
        SET_STRING_ELT(hex, e, Rf_mkChar(digits));
        REAL(subCounts)[e] = nodez[e].subCount;
    }
    SET_VECTOR_ELT(out, 5, Rf_ScalarLogical(Rarray == nullptr && hashCoefs == nullptr));
    UNPROTECT(2);
    return out;
}

// The R side draws which bins of a histogram a P value counts, and sums the
// allowances of ties of many samples, from this answer, so that the rule
// lives here alone.
SEXP extremeRuleOf(SEXP request) {
    RunRequest q;
    readRequest(request, "extremeRuleOf", RUN_RULE, q);
    const ExtremeRule r =
        extremeRule(observedThresholds(q.observed, q.band), q.S, q.side, q.k);
    const char* names[] = {"llr_max", "ln_prob_max", "u_bound", "x2_min", "u_below",
                           "observed"};
    SEXP out = PROTECT(namedList(names, 6));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(r.llrMax));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(r.lnProbMax));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(r.uBound));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal(r.x2Min));
    SET_VECTOR_ELT(out, 4, Rf_ScalarLogical(r.uBelow));
    SEXP observed = Rf_allocVector(REALSXP, 4);
    SET_VECTOR_ELT(out, 5, observed);
    for (int s = 0; s < 4; s++) REAL(observed)[s] = q.observed[s];
    UNPROTECT(1);
    return out;
}

SEXP libraryLimits() {
    const char* names[] = {"statistics", "maxWorkCount", "maxAlleles",
                           "maxMonteCarloAlleles", "maxCopies", "memoSize",
                           "tieFactor", "tieSlack", "llrClamp", "uSides",
                           "maxThreads", "tieBands", "monteCarloStreams", "untestedNotes"};
    const int n = sizeof names / sizeof names[0];
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP outNames = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; i++) SET_STRING_ELT(outNames, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, outNames);
    const char* codes[] = {"LLR", "Prob", "U", "X2"};  // in StatCode order
    SEXP statistics = Rf_allocVector(STRSXP, 4);
    SET_VECTOR_ELT(out, 0, statistics);
    for (int s = STAT_LLR; s <= STAT_X2; s++)
        SET_STRING_ELT(statistics, s, Rf_mkChar(codes[s]));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(MAX_WORK_COUNT));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(MAX_ALLELES));
    SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(MAX_LANE_ALLELES));
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(INT32_MAX));
    SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(MEMO_SIZE));
    SET_VECTOR_ELT(out, 6, Rf_ScalarReal(TIE_FACTOR));
    SET_VECTOR_ELT(out, 7, Rf_ScalarReal(TIE_SLACK));
    SET_VECTOR_ELT(out, 8, Rf_ScalarReal(LLR_CLAMP));
    // The codes of the sides of the U test, named as R's `alternative`.
    const char* sideNames[] = {"auto", "deficit", "excess"};  // USide order
    SEXP sides = PROTECT(Rf_allocVector(INTSXP, 3));
    SEXP sidesNames = PROTECT(Rf_allocVector(STRSXP, 3));
    for (int s = U_BY_SIGN; s <= U_EXCESS; s++) {
        INTEGER(sides)[s] = s;
        SET_STRING_ELT(sidesNames, s, Rf_mkChar(sideNames[s]));
    }
    Rf_setAttrib(sides, R_NamesSymbol, sidesNames);
    SET_VECTOR_ELT(out, 9, sides);
    SET_VECTOR_ELT(out, 10, Rf_ScalarInteger(MAX_THREADS));
    // The codes of the bands of ties: that of the .C entries, and rounding.
    SEXP bands = PROTECT(Rf_allocVector(INTSXP, 2));
    SEXP bandNames = PROTECT(Rf_allocVector(STRSXP, 2));
    INTEGER(bands)[0] = TIE_BAND_FACTOR;
    INTEGER(bands)[1] = TIE_BAND_ROUNDING;
    SET_STRING_ELT(bandNames, 0, Rf_mkChar("factor"));
    SET_STRING_ELT(bandNames, 1, Rf_mkChar("rounding"));
    Rf_setAttrib(bands, R_NamesSymbol, bandNames);
    SET_VECTOR_ELT(out, 11, bands);
    SET_VECTOR_ELT(out, 12, Rf_ScalarInteger(MC_STREAMS));
    // The notes of the variants that a reader lists untested.
    SEXP untested = Rf_allocVector(STRSXP, N_UNTESTED - 1);
    SET_VECTOR_ELT(out, 13, untested);
    for (int u = UNTESTED_NONE + 1; u < N_UNTESTED; u++)
        SET_STRING_ELT(untested, u - 1, Rf_mkChar(untestedNotes[u]));
    UNPROTECT(6);
    return out;
}

SEXP resumeInterrupt() {
    raiseInterrupt();
}

// ---- Panels of biallelic variants ----

// The X-chromosome exact tests of the variants with male allele counts
// maleA, maleB and female genotype counts femaleAA, femaleAB, femaleBB
// (integer vectors of one length); returns list(p, midp, outcomes),
// outcomes the number of possible outcomes of each variant (1: nothing to
// test). Ctrl-C stops it as an ordinary interrupt.
SEXP xChromosomeTest(SEXP maleA, SEXP maleB, SEXP femaleAA, SEXP femaleAB,
                     SEXP femaleBB) {
    SEXP columns[] = {maleA, maleB, femaleAA, femaleAB, femaleBB};
    for (int j = 0; j < 5; j++) {
        if (TYPEOF(columns[j]) != INTSXP)
            Rf_error("xChromosomeTest: the %s counts must be an integer vector",
                     xChromosomeColumnNames[j]);
        if (XLENGTH(columns[j]) != XLENGTH(columns[0]))
            Rf_error("xChromosomeTest: %lld %s counts but %lld male A counts; pass five "
                     "vectors of one length", static_cast<long long>(XLENGTH(columns[j])),
                     xChromosomeColumnNames[j], static_cast<long long>(XLENGTH(columns[0])));
    }
    const R_xlen_t n = XLENGTH(maleA);
    const int* counts[5];
    for (int j = 0; j < 5; j++) counts[j] = INTEGER(columns[j]);
    char message[CHECK_MESSAGE_SIZE];
    if (const char* e = checkXChromosomeCounts(counts, n, message, sizeof message))
        Rf_error("%s", e);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    const char* fields[] = {"p", "midp", "outcomes"};
    for (int j = 0; j < 3; j++) {
        SET_STRING_ELT(names, j, Rf_mkChar(fields[j]));
        SET_VECTOR_ELT(out, j, Rf_allocVector(REALSXP, n));
    }
    Rf_setAttrib(out, R_NamesSymbol, names);
    if (!xChromosomeTestPanel(counts, n, REAL(VECTOR_ELT(out, 0)), REAL(VECTOR_ELT(out, 1)),
                              REAL(VECTOR_ELT(out, 2))))
        raiseInterrupt();
    UNPROTECT(2);
    return out;
}

// Genotype counts homA, het, homB of the variants in (integer vectors of
// one length) and a thread count; out list(p = variants x 7 column-major
// matrix of P values of LLR, Prob, U, X2, mid-P of Prob, heterozygote
// excess, heterozygote deficit; tables = the number of tables of each
// variant). Each variant is tested on its own, so the results do not
// depend on the thread count.
SEXP snptest(SEXP homAIn, SEXP hetIn, SEXP homBIn, SEXP threadCount) {
    if (TYPEOF(homAIn) != INTSXP || TYPEOF(hetIn) != INTSXP || TYPEOF(homBIn) != INTSXP)
        Rf_error("%s", "snptest: the genotype counts must be integer vectors");
    if (XLENGTH(hetIn) != XLENGTH(homAIn) || XLENGTH(homBIn) != XLENGTH(homAIn))
        Rf_error("snptest: the genotype counts have lengths %lld, %lld and %lld; pass three "
                 "vectors of one length", static_cast<long long>(XLENGTH(homAIn)),
                 static_cast<long long>(XLENGTH(hetIn)),
                 static_cast<long long>(XLENGTH(homBIn)));
    if (XLENGTH(homAIn) > INT32_MAX) Rf_error("%s", "snptest: at most 2147483647 variants a call");
    if (TYPEOF(threadCount) != INTSXP || XLENGTH(threadCount) != 1 ||
        INTEGER(threadCount)[0] == NA_INTEGER)
        Rf_error("%s", "snptest: the thread count must be one integer");
    const int* homA = INTEGER(homAIn);
    const int* het = INTEGER(hetIn);
    const int* homB = INTEGER(homBIn);
    char message[CHECK_MESSAGE_SIZE];
    if (const char* e = checkGenotypeCounts(homA, het, homB, XLENGTH(homAIn), message,
                                            sizeof message))
        Rf_error("%s", e);
    const int variants = static_cast<int>(XLENGTH(homAIn));
    const int threads = threadsAllowed(INTEGER(threadCount)[0]);
    const int largest = largestAlleleCopies(homA, het, homB, variants);

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("p"));
    SET_STRING_ELT(names, 1, Rf_mkChar("tables"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    SEXP pValues = Rf_allocMatrix(REALSXP, variants, COLUMN_COUNT);
    SET_VECTOR_ELT(out, 0, pValues);
    SEXP tables = Rf_allocVector(REALSXP, variants);
    SET_VECTOR_ELT(out, 1, tables);

    // R-managed, so that an interrupt leaves nothing behind.
    const int xlnxEntries = snpLogEntries(largest);
    double* const xlnxTable = reinterpret_cast<double*>(R_alloc(xlnxEntries, sizeof(double)));
    snpLogTable(xlnxEntries, xlnxTable);
    if (!snpTestPanel(homA, het, homB, variants, threads, xlnxTable, xlnxEntries,
                      REAL(pValues), REAL(tables)))
        raiseInterrupt();
    UNPROTECT(2);
    return out;
}

// `dosage` is a numeric (double or integer) matrix. Returns a double vector
// of 4 * columns + 1 values: the counts of dosage 0, 1, 2 and of missing
// values of each column in turn, then the position (from 1, in column-major
// order) of the first value that is neither 0, 1, 2 nor NA, or 0 when
// there is none; counting stops at that column.
SEXP dosagecount(SEXP dosage) {
    const SEXP dim = Rf_getAttrib(dosage, R_DimSymbol);
    const R_xlen_t rows = INTEGER(dim)[0], cols = INTEGER(dim)[1];
    const bool integer = TYPEOF(dosage) == INTSXP;
    const SEXP out = PROTECT(Rf_allocVector(REALSXP, 4 * cols + 1));
    const void* values = cols == 0 ? nullptr
                         : integer ? static_cast<const void*>(INTEGER(dosage))
                                   : static_cast<const void*>(REAL(dosage));
    REAL(out)[4 * cols] = countDosages(values, integer, rows, cols, REAL(out));
    UNPROTECT(1);
    return out;
}
