// The rows of a result that a filter keeps: every row but the few that
// fail, gathered column by column as runs of rows between those dropped,
// the number columns on the library's threads. A genome's result has ten
// million rows in some twenty number columns, each a fresh vector whose
// pages are first touched as it is filled: on R's thread alone, taking the
// rows of a --hwe filter cost more than the test of the rows.
//
// A character column of which most rows are kept is not copied but read
// through: an ALTREP character vector whose element i is element i + c of
// the column it came from, c the number of rows dropped up to there.
// Copied, each of ten million
// pointers would be set through R's write barrier on R's thread and walked
// by every later garbage collection. data1 is a list of the column, the
// rows dropped (row numbers from 1, ascending) and the elements read so
// far; when R asks for the data pointer, sets an element or has read an
// eighth of the elements' worth, the full vector is made once (data2), the
// column let go, and data2 answers everything from then on. There is no
// serialized state: saveRDS and the workers of parallel see an ordinary
// character vector.
#include "r_objects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <R_ext/Altrep.h>
#include <R_ext/Memory.h>
#include <R_ext/Rdynload.h>

#include <sys/mman.h>

namespace {

// Rows of a part of the copy: parts are cut so, whatever the threads.
constexpr R_xlen_t ROWS_A_PART = R_xlen_t(1) << 18;

// A run of rows copied by one part: from row `from` of a column to row
// `to` of its copy, `rows` of them.
struct Piece {
    R_xlen_t column, from, to, rows;
};

// Asks that the new column's pages be huge ones, where the system makes
// them on request: a column of ten million rows then takes some forty
// faults to touch, not twenty thousand.
void hugePages(void* at, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const size_t huge = size_t{1} << 21;
    const size_t from = (reinterpret_cast<size_t>(at) + huge - 1) & ~(huge - 1);
    const size_t to = (reinterpret_cast<size_t>(at) + bytes) & ~(huge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)at;
    (void)bytes;
#endif
}

R_altrep_class_t keptClass;

// The share of its elements (one in READS_BEFORE_COPY) that a vector of
// kept rows answers by reading through before it is made in full.
constexpr double READS_BEFORE_COPY = 8;

SEXP columnOf(SEXP x) { return VECTOR_ELT(R_altrep_data1(x), 0); }
SEXP droppedOf(SEXP x) { return VECTOR_ELT(R_altrep_data1(x), 1); }
SEXP made(SEXP x) { return R_altrep_data2(x); }
bool expanded(SEXP x) { return made(x) != R_NilValue; }

R_xlen_t keptLength(SEXP x) {
    return expanded(x) ? XLENGTH(made(x)) : XLENGTH(columnOf(x)) - XLENGTH(droppedOf(x));
}

// The row of the column that element i of the vector reads: i plus the
// rows dropped up to it. Before dropped row k stand dropped[k] - 1 - k
// rows kept, a number that grows with k, so the rows dropped before
// element i are found by bisection.
R_xlen_t columnRow(SEXP dropped, R_xlen_t i) {
    const double* d = REAL(dropped);
    R_xlen_t lo = 0, hi = XLENGTH(dropped);
    while (lo < hi) {
        const R_xlen_t mid = lo + (hi - lo) / 2;
        if (static_cast<R_xlen_t>(d[mid]) - 1 - mid <= i) lo = mid + 1;
        else hi = mid;
    }
    return i + lo;
}

double& readsOf(SEXP x) { return REAL(VECTOR_ELT(R_altrep_data1(x), 2))[0]; }

SEXP expand(SEXP x);

// An element read through costs a search and a call, which an R function
// that reads every element, or some of them many times, would pay over
// and over: once an eighth of the elements' worth has been read, the full
// vector is made and read from.
SEXP keptElt(SEXP x, R_xlen_t i) {
    if (!expanded(x) && ++readsOf(x) * READS_BEFORE_COPY > static_cast<double>(keptLength(x)))
        expand(x);
    return expanded(x) ? STRING_ELT(made(x), i) : STRING_ELT(columnOf(x), columnRow(droppedOf(x), i));
}

// The character vector `col` without its rows `dropped` (from 1,
// ascending), `count` of them, as an ordinary vector.
SEXP copyWithout(SEXP col, const double* dropped, R_xlen_t count) {
    const R_xlen_t n = XLENGTH(col);
    SEXP m = PROTECT(Rf_allocVector(STRSXP, n - count));
    for (R_xlen_t i = 0, r = 0, at = 0; i < n; ++i) {
        if (r < count && static_cast<R_xlen_t>(dropped[r]) - 1 == i) {
            ++r;
            continue;
        }
        SET_STRING_ELT(m, at++, STRING_ELT(col, i));
    }
    UNPROTECT(1);
    return m;
}

// The full vector, made on first need; the column is let go.
SEXP expand(SEXP x) {
    if (expanded(x)) return made(x);
    SEXP m = copyWithout(columnOf(x), REAL(droppedOf(x)), XLENGTH(droppedOf(x)));
    R_set_altrep_data2(x, m);
    R_set_altrep_data1(x, R_NilValue);
    return m;
}

void* keptDataptr(SEXP x, Rboolean) { return STRING_PTR(expand(x)); }

const void* keptDataptrOrNull(SEXP x) { return expanded(x) ? STRING_PTR_RO(made(x)) : nullptr; }

void keptSetElt(SEXP x, R_xlen_t i, SEXP v) { SET_STRING_ELT(expand(x), i, v); }

int keptNoNA(SEXP x) { return expanded(x) ? 0 : STRING_NO_NA(columnOf(x)); }

// A copy shares the column, which no one writes; an expanded vector R
// copies as any character vector.
SEXP keptDuplicate(SEXP x, Rboolean) {
    if (expanded(x)) return nullptr;
    return R_new_altrep(keptClass, R_altrep_data1(x), R_NilValue);
}

Rboolean keptInspect(SEXP x, int pre, int deep, int pvec, void (*inspect)(SEXP, int, int, int)) {
    if (expanded(x)) {
        Rprintf(" zygotab kept rows, expanded\n");
        inspect(made(x), pre, deep, pvec);
        return TRUE;
    }
    Rprintf(" zygotab kept rows, %.0f of %.0f, not expanded\n", static_cast<double>(keptLength(x)),
            static_cast<double>(XLENGTH(columnOf(x))));
    inspect(columnOf(x), pre, deep, pvec);
    return TRUE;
}

bool numberColumn(SEXP col) {
    return TYPEOF(col) == REALSXP || TYPEOF(col) == INTSXP || TYPEOF(col) == LGLSXP;
}

}  // namespace

extern "C" {

// .Call: every row but those `dropped` (row numbers from 1, ascending,
// distinct, each within the columns) of each column of the list `columns`
// (doubles, integers, logicals and character vectors, factors among them,
// all of one length), as new columns with the attributes of the old (levels
// and class of a factor), the number columns copied on up to `threadCount`
// threads; list(columns, the numbers of the rows kept).
attribute_visible SEXP dropRows(SEXP columns, SEXP dropped, SEXP threadCount) {
    if (TYPEOF(columns) != VECSXP) Rf_error("dropRows: `columns` must be a list");
    if (TYPEOF(threadCount) != INTSXP || XLENGTH(threadCount) != 1 ||
        INTEGER(threadCount)[0] == NA_INTEGER)
        Rf_error("dropRows: `threads` must be one integer");
    if (TYPEOF(dropped) != REALSXP) Rf_error("dropRows: `dropped` must be row numbers (doubles)");
    const R_xlen_t nc = XLENGTH(columns), d = XLENGTH(dropped);
    const R_xlen_t n = nc ? XLENGTH(VECTOR_ELT(columns, 0)) : 0;
    for (R_xlen_t j = 0; j < nc; ++j) {
        SEXP col = VECTOR_ELT(columns, j);
        if ((!numberColumn(col) && TYPEOF(col) != STRSXP) || XLENGTH(col) != n)
            Rf_error("dropRows: column %.0f is not a vector of %.0f numbers or strings",
                     static_cast<double>(j + 1), static_cast<double>(n));
    }
    const double* drop = REAL(dropped);
    for (R_xlen_t r = 0; r < d; ++r)
        if (!(drop[r] >= 1 && drop[r] <= static_cast<double>(n) && drop[r] == std::floor(drop[r]) &&
              (r == 0 || drop[r] > drop[r - 1])))
            Rf_error("dropRows: row %.0f is not a row of the columns after row %.0f", drop[r],
                     r ? drop[r - 1] : 0.0);
    const R_xlen_t k = n - d;
    // The runs of rows kept, each cut into parts of at most ROWS_A_PART,
    // for every number column. Scratch of R's (freed as the call returns):
    // an R error may leave this frame.
    R_xlen_t runPieces = 0;
    for (R_xlen_t r = 0; r <= d; ++r) {
        const R_xlen_t from = r ? static_cast<R_xlen_t>(drop[r - 1]) : 0;
        const R_xlen_t to = r < d ? static_cast<R_xlen_t>(drop[r]) - 1 : n;
        runPieces += (to - from + ROWS_A_PART - 1) / ROWS_A_PART;
    }
    R_xlen_t numbers = 0;
    for (R_xlen_t j = 0; j < nc; ++j) numbers += numberColumn(VECTOR_ELT(columns, j));
    Piece* pieces = reinterpret_cast<Piece*>(
        R_alloc(static_cast<size_t>(runPieces * numbers) + 1, sizeof(Piece)));
    const char** from = reinterpret_cast<const char**>(R_alloc(static_cast<size_t>(nc) + 1, sizeof(char*)));
    char** to = reinterpret_cast<char**>(R_alloc(static_cast<size_t>(nc) + 1, sizeof(char*)));
    size_t* size = reinterpret_cast<size_t*>(R_alloc(static_cast<size_t>(nc) + 1, sizeof(size_t)));

    const char* names[] = {"columns", "rows"};
    SEXP out = PROTECT(namedList(names, 2));
    SEXP kept = Rf_allocVector(VECSXP, nc);
    SET_VECTOR_ELT(out, 0, kept);
    R_xlen_t count = 0;
    for (R_xlen_t j = 0; j < nc; ++j) {
        SEXP col = VECTOR_ELT(columns, j);
        const size_t u = static_cast<size_t>(j);
        if (TYPEOF(col) == STRSXP) {
            // Packed names are copied packed; other strings are read through
            // where most rows are kept (a view holds the whole column), else
            // copied.
            SEXP copy = packedWithout(col, drop, d);
            if (!copy && 2 * d > n) copy = copyWithout(col, drop, d);
            if (!copy) {
                SEXP from = PROTECT(Rf_allocVector(VECSXP, 3));
                SET_VECTOR_ELT(from, 0, col);
                SET_VECTOR_ELT(from, 1, dropped);
                SET_VECTOR_ELT(from, 2, Rf_ScalarReal(0));
                copy = R_new_altrep(keptClass, from, R_NilValue);
                UNPROTECT(1);
            }
            SET_VECTOR_ELT(kept, j, copy);
            Rf_copyMostAttrib(col, copy);
            continue;
        }
        SEXP copy = Rf_allocVector(TYPEOF(col), k);
        SET_VECTOR_ELT(kept, j, copy);
        Rf_copyMostAttrib(col, copy);
        size[u] = TYPEOF(col) == REALSXP ? sizeof(double) : sizeof(int);
        from[u] = static_cast<const char*>(DATAPTR_RO(col));
        to[u] = static_cast<char*>(DATAPTR(copy));
        hugePages(to[u], size[u] * static_cast<size_t>(k));
        R_xlen_t at = 0;
        for (R_xlen_t r = 0; r <= d; ++r) {
            R_xlen_t begin = r ? static_cast<R_xlen_t>(drop[r - 1]) : 0;
            const R_xlen_t end = r < d ? static_cast<R_xlen_t>(drop[r]) - 1 : n;
            for (; begin < end; begin += ROWS_A_PART) {
                const R_xlen_t rows = std::min(ROWS_A_PART, end - begin);
                pieces[count++] = Piece{j, begin, at, rows};
                at += rows;
            }
        }
    }
    const bool done = parallelFor(static_cast<int>(count), threadsAllowed(INTEGER(threadCount)[0]), [&](int part) {
        const Piece& q = pieces[part];
        const size_t u = static_cast<size_t>(q.column), s = size[u];
        std::memcpy(to[u] + static_cast<size_t>(q.to) * s, from[u] + static_cast<size_t>(q.from) * s,
                    static_cast<size_t>(q.rows) * s);
    });
    if (!done) {
        takeInterrupt();
        raiseInterrupt();
    }
    // The row numbers of the rows kept, as a data frame's subset names them.
    const bool wide = n > INT_MAX;
    SEXP rows = Rf_allocVector(wide ? REALSXP : INTSXP, k);
    SET_VECTOR_ELT(out, 1, rows);
    R_xlen_t at = 0;
    for (R_xlen_t r = 0, i = 0; i < n; ++i) {
        if (r < d && static_cast<R_xlen_t>(drop[r]) - 1 == i) {
            ++r;
            continue;
        }
        if (wide) REAL(rows)[at++] = static_cast<double>(i + 1);
        else INTEGER(rows)[at++] = static_cast<int>(i + 1);
    }
    UNPROTECT(1);
    return out;
}

}  // extern "C"

void registerKeptRows(DllInfo* dll) {
    keptClass = R_make_altstring_class("kept_rows", "Zygotab", dll);
    R_set_altrep_Length_method(keptClass, keptLength);
    R_set_altrep_Duplicate_method(keptClass, keptDuplicate);
    R_set_altrep_Inspect_method(keptClass, keptInspect);
    R_set_altvec_Dataptr_method(keptClass, keptDataptr);
    R_set_altvec_Dataptr_or_null_method(keptClass, keptDataptrOrNull);
    R_set_altstring_Elt_method(keptClass, keptElt);
    R_set_altstring_Set_elt_method(keptClass, keptSetElt);
    R_set_altstring_No_NA_method(keptClass, keptNoNA);
}
