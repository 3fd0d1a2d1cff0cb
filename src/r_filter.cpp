// .Call of the keep-fewhet rule of hw_filter(), on the columns of the rows
// a filter would fail.
#include "r_entries.h"
#include "rows_filter.h"

#include <algorithm>
#include <cmath>

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {

// Decides for each row whether the few-heterozygotes rule passes it. Column types and lengths are
// checked first, since the loops index all columns alike. One pass over the rows then finds the
// size the rule must cover, and a second puts every row to that one rule.
attribute_visible SEXP fewHetPasses(SEXP p, SEXP threshold, SEXP midp, SEXP onX, SEXP hetObs,
                                    SEXP hetExp, SEXP AA, SEXP AB, SEXP BB) {
    const R_xlen_t n = Rf_xlength(p);
    SEXP doubles[] = {p, hetObs, hetExp};
    for (SEXP v : doubles)
        if (TYPEOF(v) != REALSXP || Rf_xlength(v) != n)
            Rf_error("fewHetPasses: P values and heterozygosities must be doubles of one length");
    SEXP counts[] = {AA, AB, BB};
    for (SEXP v : counts)
        if (TYPEOF(v) != INTSXP || Rf_xlength(v) != n)
            Rf_error("fewHetPasses: genotype counts must be integers of the P values' length");
    if (TYPEOF(onX) != LGLSXP || Rf_xlength(onX) != n)
        Rf_error("fewHetPasses: `onX` must be a logical of the P values' length");
    int largest = 0;
    // The females' counts of the X rows that the rule weighs.
    for (R_xlen_t i = 0; i < n; ++i) {
        const int a = INTEGER(AA)[i], b = INTEGER(AB)[i], c = INTEGER(BB)[i];
        // The negated comparison also skips a row whose heterozygosity is NaN, so counts of
        // skipped rows may be NA without an error.
        if (LOGICAL(onX)[i] != TRUE || std::isnan(REAL(p)[i]) || !(REAL(hetObs)[i] < REAL(hetExp)[i]))
            continue;
        // The sum is taken in double because three ints could overflow; at most 2^29 genotypes,
        // doubled below, still fit an int.
        if (a == NA_INTEGER || b == NA_INTEGER || c == NA_INTEGER || a < 0 || b < 0 || c < 0 ||
            static_cast<double>(a) + b + c > 1 << 29)
            Rf_error("fewHetPasses: the females' genotype counts of an X row must be whole numbers");
        // Counts 3, 4 and 5 give 2 * 12 = 24; with no row weighed it stays 0.
        largest = std::max(largest, 2 * (a + b + c));
    }
    const FewHetRule rule(largest);
    const double limit = Rf_asReal(threshold);
    const bool mid = Rf_asLogical(midp) == TRUE;
    SEXP out = PROTECT(Rf_allocVector(LGLSXP, n));
    for (R_xlen_t i = 0; i < n; ++i)
        LOGICAL(out)[i] = rule.passes(REAL(p)[i], limit, mid, LOGICAL(onX)[i] == TRUE, REAL(hetObs)[i],
                                      REAL(hetExp)[i], INTEGER(AA)[i], INTEGER(AB)[i], INTEGER(BB)[i]);
    UNPROTECT(1);
    return out;
}

}  // extern "C"
