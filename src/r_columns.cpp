// R's side of a pass: the genotype tables handed to R, the test of many
// alleles through R's function, and the notes of the rows.
#include "r_columns.h"

#include <cstring>

void setTableAlleles(SEXP t, const int* which, size_t lead) {
    if (lead == 0) return;
    PROTECT(t);
    SEXP a = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(lead)));
    for (size_t j = 0; j < lead; ++j) INTEGER(a)[j] = which[j] + 1;
    Rf_setAttrib(t, Rf_install("alleles"), a);
    UNPROTECT(2);
}

// Calls R's test on the rows and writes their results. Runs inside
// R_ToplevelExec: an R error ends here.
void RManyTester::run(void* data) {
    Call& m = *static_cast<Call*>(data);
    RManyTester& t = *m.tester;
    const size_t g = static_cast<size_t>(t.groups);
    const auto& rows = *m.rows;
    R_xlen_t k = static_cast<R_xlen_t>(rows.size());
    SEXP tables = PROTECT(Rf_allocVector(VECSXP, k));
    SEXP alleles = PROTECT(Rf_allocVector(STRSXP, k));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, k));
    // The group of each row (from 0): with the site's name, what seeds
    // its Monte Carlo draws, the same whatever part, batch or shard the
    // site was read in.
    SEXP groups = PROTECT(Rf_allocVector(INTSXP, k));
    for (R_xlen_t i = 0; i < k; ++i) {
        const PartSites& ps = (*m.parts)[static_cast<size_t>(rows[static_cast<size_t>(i)].first)];
        size_t r = rows[static_cast<size_t>(i)].second;
        const Site& s = ps.sites[r / g];
        size_t at = ps.tableAt[r];
        const int side = tableSide(s);
        const size_t lead = tableLead(s);
        int cells = side * (side + 1) / 2;
        SEXP tab = Rf_allocVector(INTSXP, cells);
        SET_VECTOR_ELT(tables, i, tab);
        std::memcpy(INTEGER(tab), ps.tables.data() + at + lead, sizeof(int) * static_cast<size_t>(cells));
        setTableAlleles(tab, ps.tables.data() + at, lead);
        t.scratch.clear();
        t.scratch.append(ps.text + s.ref.at, s.ref.len);
        t.scratch += ',';
        t.scratch.append(ps.text + s.alt.at, s.alt.len);
        SET_STRING_ELT(alleles, i, mkSpan(t.scratch.data(), t.scratch.size()));
        t.scratch.clear();
        appendSiteName(t.scratch, ps.text, s);
        SET_STRING_ELT(names, i, mkSpan(t.scratch.data(), t.scratch.size()));
        INTEGER(groups)[i] = static_cast<int>(r % g);
    }
    SEXP call = PROTECT(Rf_lang5(t.many, tables, alleles, names, groups));
    int failed = 0;
    SEXP res = PROTECT(R_tryEvalSilent(call, R_GlobalEnv, &failed));
    // R's function hands back its errors as their message: a failure
    // of the evaluation itself is Ctrl-C.
    if (failed) {
        UNPROTECT(6);
        return;
    }
    if (Rf_isString(res)) {
        *m.error = Rf_length(res) ? R_CHAR(STRING_ELT(res, 0)) : "the test of many alleles failed";
        UNPROTECT(6);
        return;
    }
    // list(n, het_obs, het_exp, p (k x 4: LLR, Prob, U, X2), note)
    const double* n = REAL(VECTOR_ELT(res, 0));
    const double* obs = REAL(VECTOR_ELT(res, 1));
    const double* exp = REAL(VECTOR_ELT(res, 2));
    const double* p = REAL(VECTOR_ELT(res, 3));
    SEXP note = VECTOR_ELT(res, 4);
    for (R_xlen_t i = 0; i < k; ++i) {
        PartRows& pr = (*m.partRows)[static_cast<size_t>(rows[static_cast<size_t>(i)].first)];
        size_t r = rows[static_cast<size_t>(i)].second;
        RowTarget to = m.sink->target(pr);
        to.col[COL_N][r] = n[i];
        to.col[COL_HET_OBS][r] = obs[i];
        to.col[COL_HET_EXP][r] = exp[i];
        to.col[COL_F][r] = exp[i] > 0 ? 1 - obs[i] / exp[i] : NA_REAL;
        for (int j = 0; j < 4; ++j) to.col[COL_P + j][r] = p[i + j * k];
        pr.manyNotes.emplace_back(r, R_CHAR(STRING_ELT(note, i)));
    }
    UNPROTECT(6);
    m.ok = true;
}

bool RowNotes::compose(size_t r, const char* text, const Site& site, int group, bool sexKnown,
                       std::string& s) {
    const Dropped* d = nextDropped < sink.dropped.size() && sink.dropped[nextDropped].row == r
                           ? &sink.dropped[nextDropped++] : nullptr;
    const std::string* many = nextMany < sink.manyNotes.size() && sink.manyNotes[nextMany].first == r
                                  ? &sink.manyNotes[nextMany++].second : nullptr;
    const unsigned char k = sink.notes[r];
    if (!d && !many && k == NOTE_NONE) return false;
    s.clear();
    const RowView view{text, &site, group, nullptr, 0, k, d, many};
    appendRowNote(s, view, sexKnown);
    return true;
}

extern "C" {

// .Call: the notes of rows that say nothing of their site, named as R
// names them, for the notes that R still writes (the test of many alleles).
attribute_visible SEXP rowNoteTexts() {
    const char* names[] = {"no_genotypes", "monomorphic", "single_copy", "x_test", "x_one"};
    const int kinds[] = {NOTE_NO_GENOTYPES, NOTE_MONOMORPHIC, NOTE_SINGLE_COPY, NOTE_X_TEST, NOTE_X_ONE};
    SEXP out = PROTECT(Rf_allocVector(STRSXP, 5));
    SEXP named = PROTECT(Rf_allocVector(STRSXP, 5));
    for (int i = 0; i < 5; ++i) {
        SET_STRING_ELT(out, i, Rf_mkChar(rowNoteText(kinds[i], true)));
        SET_STRING_ELT(named, i, Rf_mkChar(names[i]));
    }
    Rf_setAttrib(out, R_NamesSymbol, named);
    UNPROTECT(2);
    return out;
}

}  // extern "C"
