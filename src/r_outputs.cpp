// The .Call entries of the files hw_snps() writes: what paths name, and
// the temporaries that rows are written under (run_outputs.h).
#include "r_objects.h"
#include "run_outputs.h"

#include <climits>
#include <cstring>

namespace {

// The one path of `x`, "~" expanded, copied to `out` (R's expansion is
// one buffer, which the next call reuses).
void onePath(SEXP x, const char* what, char* out) {
    // The order of the tests matters: an element is read only once `x` is known to be a character
    // vector of length one, so character(0) stops at the length.
    if (!Rf_isString(x) || Rf_length(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
        Rf_errorcall(R_NilValue, "%s must be one path", what);
    const char* p = R_ExpandFileName(Rf_translateChar(STRING_ELT(x, 0)));
    // A length equal to PATH_MAX is refused too, because strcpy also writes the ending NUL: with a
    // PATH_MAX of 4096, the longest path taken has 4095 bytes. Callers must pass an `out` of
    // PATH_MAX bytes.
    if (std::strlen(p) >= PATH_MAX) Rf_errorcall(R_NilValue, "the path %s is too long", p);
    std::strcpy(out, p);
}

}  // namespace

extern "C" {

attribute_visible SEXP fileIdentity(SEXP paths) {
    if (!Rf_isString(paths)) Rf_errorcall(R_NilValue, "the paths must be a character vector");
    const R_xlen_t n = XLENGTH(paths);
    const char* names[] = {"kind", "id", "stamp"};
    // Only the list is protected. Each vector below is put in it before the next allocation, which
    // could otherwise collect it.
    SEXP out = PROTECT(namedList(names, 3));
    SEXP kind = Rf_allocVector(STRSXP, n);
    SET_VECTOR_ELT(out, 0, kind);
    SEXP id = Rf_allocVector(STRSXP, n);
    SET_VECTOR_ELT(out, 1, id);
    SEXP stamp = Rf_allocVector(STRSXP, n);
    SET_VECTOR_ELT(out, 2, stamp);
    for (R_xlen_t i = 0; i < n; ++i) {
        const FileStatus f = STRING_ELT(paths, i) == NA_STRING
                                 ? FileStatus()
                                 : fileStatus(R_ExpandFileName(Rf_translateChar(STRING_ELT(paths, i))));
        SET_STRING_ELT(kind, i, Rf_mkChar(f.kind));
        // A missing file keeps its place in the result, with NA for id and stamp, so element i of
        // each vector answers path i.
        const bool named = std::strcmp(f.kind, "missing") != 0;
        SET_STRING_ELT(id, i, named ? Rf_mkChar(f.id) : NA_STRING);
        SET_STRING_ELT(stamp, i, named ? Rf_mkChar(f.stamp) : NA_STRING);
    }
    UNPROTECT(1);
    return out;
}

attribute_visible SEXP makeTemporary(SEXP target) {
    char path[PATH_MAX], name[PATH_MAX];
    onePath(target, "a target", path);
    // The R error is raised after engineDone returns, not inside the lambda, since R's jump would
    // skip C++ destructors.
    if (!engineDone([&](std::string& error) { makeTemporaryFile(path, name, error); }))
        Rf_errorcall(R_NilValue, "%s", engineMessage);
    return Rf_mkString(name);
}

attribute_visible SEXP publishTemporary(SEXP temporary, SEXP target) {
    char from[PATH_MAX], to[PATH_MAX];
    // Both paths are checked before publishing starts, so a malformed target leaves the temporary
    // untouched.
    onePath(temporary, "a temporary", from);
    onePath(target, "a target", to);
    if (!engineDone([&](std::string& error) { publishTemporaryFile(from, to, error); }))
        Rf_errorcall(R_NilValue, "%s", engineMessage);
    return R_NilValue;
}

attribute_visible SEXP dropTemporary(SEXP temporary) {
    char path[PATH_MAX];
    onePath(temporary, "a temporary", path);
    dropTemporaryFile(path);
    return R_NilValue;
}

}  // extern "C"
