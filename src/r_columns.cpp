// R's side of a pass: the genotype tables handed to R, the settings of the
// test of many alleles, and the notes of the rows.
#include "r_columns.h"

#include <cstring>

void setTableAlleles(SEXP t, const int* which, size_t lead) {
    if (lead == 0) return;
    // Both the new vector and the attribute allocate, and either may run R's collector, so t is
    // held here in case the caller has not protected it.
    PROTECT(t);
    SEXP a = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(lead)));
    for (size_t j = 0; j < lead; ++j) INTEGER(a)[j] = which[j] + 1;
    Rf_setAttrib(t, Rf_install("alleles"), a);
    UNPROTECT(2);
}

void readManySettings(SEXP many, PassSettings& settings) {
    auto number = [&](const char* name) {
        SEXP names = Rf_getAttrib(many, R_NamesSymbol);
        // A `many` that is not a list skips the loop and ends in the missing-field error; of two
        // fields with one name the first is read.
        for (R_xlen_t i = 0; TYPEOF(many) == VECSXP && i < Rf_xlength(many); ++i)
            if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) {
                SEXP v = VECTOR_ELT(many, i);
                // An integer NA is refused too, since Rf_asReal turns it into a NaN.
                if (!Rf_isNumeric(v) || Rf_length(v) != 1 || std::isnan(Rf_asReal(v)))
                    Rf_error("the pass: `many$%s` must be one number", name);
                return Rf_asReal(v);
            }
        Rf_error("the pass: `many` has no field `%s`", name);
    };
    SiteTestSettings& site = settings.many.site;
    site.trials = number("trials");
    site.maxTables = number("max_tables");
    site.budget = number("budget");
    site.timeLimit = number("time_limit");
    // Comes from the pass, not from `many`, so settings.threads must be set before this call.
    site.threads = settings.threads;
    settings.many.runSeed = static_cast<int64_t>(number("seed"));
}

bool RowNotes::compose(size_t r, const char* text, const Site& site, int group, int sexes,
                       std::string& s) {
    // The cursor moves only on a match: with entries at rows 3 and 7, asking for row 7 first finds
    // nothing and leaves it at 3.
    const Dropped* d = nextDropped < sink.dropped.size() && sink.dropped[nextDropped].row == r
                           ? &sink.dropped[nextDropped++] : nullptr;
    const ManyNote* many = nextMany < sink.manyNotes.size() && sink.manyNotes[nextMany].row == r
                               ? &sink.manyNotes[nextMany++] : nullptr;
    const unsigned char k = sink.notes[r];
    if (!d && !many && k == NOTE_NONE) return false;
    s.clear();
    const RowView view{text, &site, group, nullptr, 0, k, d, many};
    appendRowNote(s, view, sexes);
    return true;
}
