// The rows of a result that a filter keeps: every row but the few that
// fail, gathered column by column as runs of rows between those dropped,
// the number columns on the library's threads. A genome's result has ten
// million rows in some twenty number columns, each a fresh vector whose
// pages are first touched as it is filled: on R's thread alone, taking the
// rows of a --hwe filter cost more than the test of the rows.
#include "readers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <R_ext/Memory.h>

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
        SEXP copy = TYPEOF(col) == STRSXP ? packedWithout(col, drop, d) : nullptr;
        if (!copy) copy = Rf_allocVector(TYPEOF(col), k);
        SET_VECTOR_ELT(kept, j, copy);
        Rf_copyMostAttrib(col, copy);
        if (TYPEOF(col) == STRSXP) {
            if (ALTREP(copy)) continue;  // packed already
            R_xlen_t at = 0;
            for (R_xlen_t r = 0, i = 0; i < n; ++i) {
                if (r < d && static_cast<R_xlen_t>(drop[r]) - 1 == i) {
                    ++r;
                    continue;
                }
                SET_STRING_ELT(copy, at++, STRING_ELT(col, i));
            }
            continue;
        }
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
