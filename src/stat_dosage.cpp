// Genotype counts of a dosage matrix: for every column (a variant) of an
// individuals x variants matrix of allele dosages, how many individuals
// carry 0, 1 and 2 copies and how many are missing, in one pass over the
// matrix, read where it lies rather than copied, which would cost more than
// the count.
#include "zygotab.h"

#include <cmath>
#include <cstring>

namespace {

// Counts of one column; `others` are the values that are no dosage.
struct ColumnCounts {
    int64_t zero = 0, one = 0, two = 0, missing = 0, others = 0;
};

// The counts of a column of `rows` values; the rest are no dosage.
ColumnCounts tally(int64_t rows, int64_t zero, int64_t one, int64_t two,
                   int64_t missing) {
    return {zero, one, two, missing, rows - zero - one - two - missing};
}

// Without branches, and on the bit patterns of the doubles rather than on
// floating-point comparisons, which run some three times slower here:
// 0 is +0 or -0, NaN (R's NA among them) has all exponent bits set and a
// mantissa that is not 0.
ColumnCounts countDoubles(const double* v, int64_t rows) {
    constexpr uint64_t ONE = 0x3FF0000000000000ull, TWO = 0x4000000000000000ull;
    constexpr uint64_t INFINITE_SHIFTED = 0xFFE0000000000000ull;
    int64_t zero = 0, one = 0, two = 0, missing = 0;
    for (int64_t r = 0; r < rows; r++) {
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

ColumnCounts countIntegers(const int* v, int64_t rows) {
    int64_t one = 0, two = 0, zero = 0, missing = 0;
    for (int64_t r = 0; r < rows; r++) {
        const int d = v[r];
        zero += d == 0;
        one += d == 1;
        two += d == 2;
        missing += d == NA_INT;
    }
    return tally(rows, zero, one, two, missing);
}

bool isDosage(double d) { return std::isnan(d) || d == 0.0 || d == 1.0 || d == 2.0; }
bool isDosage(int d) { return d == NA_INT || (d >= 0 && d <= 2); }

// Position (from 0) in a column of the first value that is no dosage.
template <typename T>
int64_t firstOther(const T* v, int64_t rows) {
    for (int64_t r = 0; r < rows; r++)
        if (!isDosage(v[r])) return r;
    return rows;
}

}  // namespace

double countDosages(const void* dosage, bool integers, int64_t rows, int64_t cols,
                    double* counts) {
    const int* const ints = static_cast<const int*>(dosage);
    const double* const doubles = static_cast<const double*>(dosage);
    double bad = 0;
    for (int64_t j = 0; j < cols && bad == 0; j++) {
        const ColumnCounts c = integers ? countIntegers(ints + j * rows, rows)
                                        : countDoubles(doubles + j * rows, rows);
        counts[4 * j] = static_cast<double>(c.zero);
        counts[4 * j + 1] = static_cast<double>(c.one);
        counts[4 * j + 2] = static_cast<double>(c.two);
        counts[4 * j + 3] = static_cast<double>(c.missing);
        if (c.others > 0) {
            const int64_t r = integers ? firstOther(ints + j * rows, rows)
                                       : firstOther(doubles + j * rows, rows);
            bad = static_cast<double>(j * rows + r + 1);
        }
    }
    return bad;
}
