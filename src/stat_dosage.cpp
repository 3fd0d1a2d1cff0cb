// Genotype counts of a dosage matrix: for every column (a variant) of an
// individuals x variants matrix of allele dosages, how many individuals
// carry 0, 1 and 2 copies and how many are missing, in one pass over the
// matrix. Reached through .Call, so that the matrix is read where it lies
// rather than copied, which would cost more than the count.
#include "zygotab.h"

#include <cmath>
#include <cstring>

#include <Rinternals.h>

namespace {

// Counts of one column; `others` are the values that are no dosage.
struct ColumnCounts {
    R_xlen_t zero = 0, one = 0, two = 0, missing = 0, others = 0;
};

// The counts of a column of `rows` values; the rest are no dosage.
ColumnCounts tally(R_xlen_t rows, R_xlen_t zero, R_xlen_t one, R_xlen_t two,
                   R_xlen_t missing) {
    return {zero, one, two, missing, rows - zero - one - two - missing};
}

// Without branches, and on the bit patterns of the doubles rather than on
// floating-point comparisons, which run some three times slower here:
// 0 is +0 or -0, NaN (R's NA among them) has all exponent bits set and a
// mantissa that is not 0.
ColumnCounts countDoubles(const double* v, R_xlen_t rows) {
    constexpr uint64_t ONE = 0x3FF0000000000000ull, TWO = 0x4000000000000000ull;
    constexpr uint64_t INFINITE_SHIFTED = 0xFFE0000000000000ull;
    R_xlen_t zero = 0, one = 0, two = 0, missing = 0;
    for (R_xlen_t r = 0; r < rows; r++) {
        uint64_t bits;
        std::memcpy(&bits, v + r, sizeof bits);
        const uint64_t shifted = bits << 1;  // without the sign
        zero += shifted == 0;
        one += bits == ONE;
        two += bits == TWO;
        missing += shifted > INFINITE_SHIFTED;
    }
    return tally(rows, zero, one, two, missing);
}

ColumnCounts countIntegers(const int* v, R_xlen_t rows) {
    R_xlen_t one = 0, two = 0, zero = 0, missing = 0;
    for (R_xlen_t r = 0; r < rows; r++) {
        const int d = v[r];
        zero += d == 0;
        one += d == 1;
        two += d == 2;
        missing += d == NA_INTEGER;
    }
    return tally(rows, zero, one, two, missing);
}

bool isDosage(double d) { return std::isnan(d) || d == 0.0 || d == 1.0 || d == 2.0; }
bool isDosage(int d) { return d == NA_INTEGER || (d >= 0 && d <= 2); }

// Position (from 0) in a column of the first value that is no dosage.
template <typename T>
R_xlen_t firstOther(const T* v, R_xlen_t rows) {
    for (R_xlen_t r = 0; r < rows; r++)
        if (!isDosage(v[r])) return r;
    return rows;
}

}  // namespace

// Entry (.Call): `dosage` is a numeric (double or integer) matrix. Returns a
// double vector of 4 * columns + 1 values: the counts of dosage 0, 1, 2 and
// of missing values of each column in turn, then the position (from 1, in
// column-major order) of the first value that is neither 0, 1, 2 nor NA, or
// 0 when there is none; counting stops at that column.
SEXP dosagecount(SEXP dosage) {
    const SEXP dim = Rf_getAttrib(dosage, R_DimSymbol);
    const R_xlen_t rows = INTEGER(dim)[0], cols = INTEGER(dim)[1];
    const bool integer = TYPEOF(dosage) == INTSXP;
    const SEXP out = PROTECT(Rf_allocVector(REALSXP, 4 * cols + 1));
    double* const counts = REAL(out);
    double bad = 0;
    for (R_xlen_t j = 0; j < cols && bad == 0; j++) {
        const ColumnCounts c =
            integer ? countIntegers(INTEGER(dosage) + j * rows, rows)
                    : countDoubles(REAL(dosage) + j * rows, rows);
        counts[4 * j] = static_cast<double>(c.zero);
        counts[4 * j + 1] = static_cast<double>(c.one);
        counts[4 * j + 2] = static_cast<double>(c.two);
        counts[4 * j + 3] = static_cast<double>(c.missing);
        if (c.others > 0) {
            const R_xlen_t r = integer ? firstOther(INTEGER(dosage) + j * rows, rows)
                                       : firstOther(REAL(dosage) + j * rows, rows);
            bad = static_cast<double>(j * rows + r + 1);
        }
    }
    counts[4 * cols] = bad;
    UNPROTECT(1);
    return out;
}
