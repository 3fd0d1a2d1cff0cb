// The engine's host in an R session: Ctrl-C as R sees it (and handed back
// to R once a run has stopped for it), progress on R's
// console, the option Zygotab.threads, memory from R_chk_calloc, whose
// failure is an R error that releases the call's frames, and R's lgamma.
#include "run_host.h"

#include "r_entries.h"

#include <R_ext/Memory.h>
#include <R_ext/Print.h>
#include <R_ext/RS.h>
#define R_NO_REMAP
#include <Rinternals.h>
#include <R_ext/GraphicsEngine.h>  // R_interrupts_pending
#include <R_ext/Utils.h>
#include <Rmath.h>

namespace {

void checkInterruptNow(void*) { R_CheckUserInterrupt(); }

}  // namespace

// Asking runs R code that may jump, so it is done inside R_ToplevelExec,
// which returns instead.
bool hostInterruptRequested() { return !R_ToplevelExec(checkInterruptNow, nullptr); }

// R_ToplevelExec has taken the interrupt that it found; setting R's flag
// again lets R_CheckUserInterrupt raise it here, with whatever handlers the
// caller has established, as if the run had never caught it.
void raiseInterrupt() {
    R_interrupts_pending = 1;
    R_CheckUserInterrupt();
    Rf_error("interrupted");  // only if R holds interrupts back just now
}

void hostProgressText(const char* text) { REprintf("%s", text); }

int hostThreadLimit() {
    SEXP option = Rf_GetOption1(Rf_install("Zygotab.threads"));
    if ((Rf_isInteger(option) || Rf_isReal(option)) && Rf_length(option) == 1) {
        const double most = Rf_asReal(option);
        if (most >= 1) return most < 1e6 ? static_cast<int>(most) : 1000000;
    }
    return 0;
}

void* hostCalloc(size_t count, size_t size) { return R_chk_calloc(count, size); }

void hostFree(void* p) { R_chk_free(p); }

double hostLogGamma(double x) { return Rf_lgammafn(x); }
