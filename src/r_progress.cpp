// The .Call entry of the text of a progress line, which R/ shows as the
// library shows its own (run_threads.cpp).
#include "r_objects.h"

extern "C" {

// .Call: the text of a progress line, as the library writes them.
attribute_visible SEXP progressLineText(SEXP what, SEXP unit, SEXP done, SEXP total, SEXP seconds) {
    if (!Rf_isString(what) || Rf_length(what) != 1 || !Rf_isString(unit) || Rf_length(unit) != 1)
        Rf_error("progressLineText: `what` and `unit` must be one string each");
    char line[256];
    progressText(line, sizeof line, Rf_translateCharUTF8(STRING_ELT(what, 0)),
                 Rf_translateCharUTF8(STRING_ELT(unit, 0)), Rf_asReal(done), Rf_asReal(total),
                 Rf_asReal(seconds));
    return Rf_ScalarString(Rf_mkCharCE(line, CE_UTF8));
}

}  // extern "C"
