// The pieces that the .Call entries of the R front end share (r_objects.h).
#include "r_objects.h"

// Holds the engine's last message and converts between R and C++: arguments are checked or given a
// default, and text spans become R strings.
char engineMessage[2048];

VcfReader* vcfReaderOf(SEXP ptr) {
    VcfReader* r = ownedBy<VcfReader>(ptr);
    if (!r) Rf_error("the VCF reader is closed, or the object given is not one");
    return r;
}

const char* pathArg(SEXP path) {
    if (!Rf_isString(path) || Rf_length(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
        Rf_error("a file path must be one string");
    return R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
}

int threadsArg(SEXP cores) {
    int t = Rf_asInteger(cores);
    // NA, also what text that is no number becomes, asks for one thread.
    return threadsAllowed(t == NA_INTEGER ? 1 : t);
}

SEXP mkSpan(const char* p, size_t len) {
    return Rf_mkCharLenCE(p, static_cast<int>(len), CE_NATIVE);
}

namespace {

struct SpanText {
    const char* p;
    size_t len;
};
SEXP makeSpan(void* text) {
    const SpanText* t = static_cast<const SpanText*>(text);
    return mkSpan(t->p, t->len);
}
// Stands in for the failed string; R_NilValue is never a CHARSXP, so spanOrNull can tell the two
// apart.
SEXP refuseSpan(SEXP, void*) { return R_NilValue; }

}  // namespace

SEXP spanOrNull(const char* p, size_t len) {
    SpanText text{p, len};
    SEXP s = R_tryCatchError(makeSpan, &text, refuseSpan, nullptr);
    return s == R_NilValue ? nullptr : s;
}

// The list is returned unprotected, so the caller must protect it before allocating again.
SEXP namedList(const char* const* names, int n) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(2);
    return out;
}
