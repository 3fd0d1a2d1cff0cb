// Character columns of population rows, whose values are those of their
// site repeated for each population in turn: an ALTREP character vector
// that reads element i from element i / k of the sites' vector. Four
// populations over ten million sites would otherwise hold 4e7 pointers per
// allele column, each set through R's write barrier on R's own thread and
// walked by every later garbage collection; here they cost nothing until
// R asks for the data pointer or sets an element, when the full vector is
// made once (data2) and answers everything from then on. data1 is a list
// of the sites' vector and k. There is no serialized state: saveRDS and
// the workers of parallel see an ordinary character vector.
#include "r_objects.h"

#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>

namespace {

R_altrep_class_t repeatedClass;

SEXP sitesOf(SEXP x) { return VECTOR_ELT(R_altrep_data1(x), 0); }
R_xlen_t timesOf(SEXP x) { return static_cast<R_xlen_t>(REAL(VECTOR_ELT(R_altrep_data1(x), 1))[0]); }
SEXP made(SEXP x) { return R_altrep_data2(x); }
bool expanded(SEXP x) { return made(x) != R_NilValue; }

R_xlen_t repeatedLength(SEXP x) {
    return expanded(x) ? XLENGTH(made(x)) : XLENGTH(sitesOf(x)) * timesOf(x);
}

SEXP repeatedElt(SEXP x, R_xlen_t i) {
    return expanded(x) ? STRING_ELT(made(x), i) : STRING_ELT(sitesOf(x), i / timesOf(x));
}

// The full vector, made on first need.
SEXP expand(SEXP x) {
    if (expanded(x)) return made(x);
    SEXP sites = sitesOf(x);
    const R_xlen_t k = timesOf(x), n = XLENGTH(sites);
    SEXP m = PROTECT(Rf_allocVector(STRSXP, n * k));
    for (R_xlen_t i = 0, row = 0; i < n; ++i)
        for (R_xlen_t j = 0; j < k; ++j) SET_STRING_ELT(m, row++, STRING_ELT(sites, i));
    R_set_altrep_data2(x, m);
    UNPROTECT(1);
    return m;
}

void* repeatedDataptr(SEXP x, Rboolean) { return STRING_PTR(expand(x)); }

const void* repeatedDataptrOrNull(SEXP x) { return expanded(x) ? STRING_PTR_RO(made(x)) : nullptr; }

void repeatedSetElt(SEXP x, R_xlen_t i, SEXP v) { SET_STRING_ELT(expand(x), i, v); }

int repeatedNoNA(SEXP x) { return expanded(x) ? 0 : STRING_NO_NA(sitesOf(x)); }

// A copy shares the sites' vector, which no one writes; an expanded
// vector R copies as any character vector.
SEXP repeatedDuplicate(SEXP x, Rboolean) {
    if (expanded(x)) return nullptr;
    return R_new_altrep(repeatedClass, R_altrep_data1(x), R_NilValue);
}

Rboolean repeatedInspect(SEXP x, int pre, int deep, int pvec, void (*inspect)(SEXP, int, int, int)) {
    Rprintf(" zygotab repeated strings, each of %.0f values %.0f times, %s\n",
            static_cast<double>(XLENGTH(sitesOf(x))), static_cast<double>(timesOf(x)),
            expanded(x) ? "expanded" : "not expanded");
    inspect(expanded(x) ? made(x) : sitesOf(x), pre, deep, pvec);
    return TRUE;
}

}  // namespace

void registerRepeatedStrings(DllInfo* dll) {
    repeatedClass = R_make_altstring_class("repeated_strings", "Zygotab", dll);
    R_set_altrep_Length_method(repeatedClass, repeatedLength);
    R_set_altrep_Duplicate_method(repeatedClass, repeatedDuplicate);
    R_set_altrep_Inspect_method(repeatedClass, repeatedInspect);
    R_set_altvec_Dataptr_method(repeatedClass, repeatedDataptr);
    R_set_altvec_Dataptr_or_null_method(repeatedClass, repeatedDataptrOrNull);
    R_set_altstring_Elt_method(repeatedClass, repeatedElt);
    R_set_altstring_Set_elt_method(repeatedClass, repeatedSetElt);
    R_set_altstring_No_NA_method(repeatedClass, repeatedNoNA);
}

SEXP repeatEach(SEXP sites, int times) {
    SEXP state = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(state, 0, sites);
    SET_VECTOR_ELT(state, 1, Rf_ScalarReal(times));
    SEXP out = R_new_altrep(repeatedClass, state, R_NilValue);
    UNPROTECT(1);
    return out;
}
