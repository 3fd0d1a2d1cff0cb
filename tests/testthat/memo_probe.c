/* Reaches the exported state and steps of the table count in a loaded
   Zygotab, so that tests can read the memo that a count leaves and run the
   steps under hash coefficients of their own. The addresses come from R's
   symbol lookup, as a named list. */
#include <R.h>
#include <Rinternals.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

typedef struct {
    double subCount;
    uint64_t key;
} CountNode;

static void* address(SEXP syms, const char* name) {
    SEXP names = Rf_getAttrib(syms, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(syms); i++)
        if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0)
            return R_ExternalPtrAddr(VECTOR_ELT(syms, i));
    Rf_error("symbol %s not given", name);
    return NULL;
}

static SEXP namedList(int n, const char** names) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(2);
    return out;
}

/* list(entries, keys, hex, subCounts, released): the entries in use, their
   keys as doubles (exact below 2^53) and as 16 hex digits, their counts, and
   whether Rarray and hashCoefs are null. */
SEXP memo_contents(SEXP syms) {
    const int used = *(int*)address(syms, "nextNode");
    const CountNode* nodez = (const CountNode*)address(syms, "nodez");
    const char* names[] = {"entries", "keys", "hex", "subCounts", "released"};
    SEXP out = PROTECT(namedList(5, names));
    SEXP keys = Rf_allocVector(REALSXP, used);
    SET_VECTOR_ELT(out, 1, keys);
    SEXP hex = Rf_allocVector(STRSXP, used);
    SET_VECTOR_ELT(out, 2, hex);
    SEXP sub = Rf_allocVector(REALSXP, used);
    SET_VECTOR_ELT(out, 3, sub);
    char digits[17];
    for (int e = 0; e < used; e++) {
        REAL(keys)[e] = (double)nodez[e].key;
        snprintf(digits, sizeof digits, "%016llx", (unsigned long long)nodez[e].key);
        SET_STRING_ELT(hex, e, Rf_mkChar(digits));
        REAL(sub)[e] = nodez[e].subCount;
    }
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(used));
    SET_VECTOR_ELT(out, 4,
                   Rf_ScalarLogical(*(void**)address(syms, "Rarray") == NULL &&
                                    *(void**)address(syms, "hashCoefs") == NULL));
    UNPROTECT(1);
    return out;
}

/* Sets up a count of `counts` as the entry does, but with the hash
   coefficients `coefs` (whole numbers below 2^53), `start` tables already
   counted, the ceiling `ceiling` and no time limit; runs the top homozygote
   step, releases what it set up, and returns list(count, memo). */
SEXP run_steps(SEXP syms, SEXP counts, SEXP coefs, SEXP start, SEXP ceiling) {
    const int k = LENGTH(counts);
    uint16_t** Rarray = (uint16_t**)address(syms, "Rarray");
    uint64_t** hashCoefs = (uint64_t**)address(syms, "hashCoefs");
    void (*homozygote)(uint32_t, uint16_t*) =
        (void (*)(uint32_t, uint16_t*))address(syms, "homozygote");
    *(uint32_t*)address(syms, "nAlleles") = (uint32_t)k;
    *(int*)address(syms, "Rbytes") = 2 * k;
    *Rarray = R_Calloc((size_t)(k * k * (k - 1) / 2), uint16_t);
    *hashCoefs = R_Calloc((size_t)k, uint64_t);
    for (int t = 0; t < k; t++) {
        (*Rarray)[t] = (uint16_t)INTEGER(counts)[t];
        (*hashCoefs)[t] = (uint64_t)REAL(coefs)[t];
    }
    *(double*)address(syms, "countLimit") = Rf_asReal(ceiling);
    *(double*)address(syms, "tableCount") = Rf_asReal(start);
    *(int*)address(syms, "nextNode") = 0;
    *(int*)address(syms, "timeLimit") = 1000;
    *(time_t*)address(syms, "start") = time(NULL);
    homozygote((uint32_t)k, *Rarray);
    R_Free(*hashCoefs);
    *hashCoefs = NULL;
    R_Free(*Rarray);
    *Rarray = NULL;
    const char* names[] = {"count", "memo"};
    SEXP out = PROTECT(namedList(2, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(*(double*)address(syms, "tableCount")));
    SET_VECTOR_ELT(out, 1, memo_contents(syms));
    UNPROTECT(1);
    return out;
}
