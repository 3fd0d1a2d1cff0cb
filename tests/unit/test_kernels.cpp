// The kernels of the engine built and run without R: the count of tables,
// the checks of a sample, and the genotype counts of dosages, through the
// engine's own functions and a host of the tests' own (host.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_host.h"
#include "zygotab.h"

namespace {

// The tables with allele counts m, counted one by one: every cell on and
// below the diagonal takes each value its row and column leave room for,
// a homozygote taking two copies of its allele.
double tablesByHand(std::vector<int> left, size_t i, size_t j) {
    const size_t k = left.size();
    // Past the last row, a copy still left means the cells do not add up to m, so that filling
    // counts as 0.
    if (i == k) {
        for (int r : left)
            if (r != 0) return 0;
        return 1;
    }
    // The walk goes along a row to the diagonal, then starts the next: (0,0), (1,0), (1,1), (2,0).
    const size_t nextI = j == i ? i + 1 : i, nextJ = j == i ? 0 : j + 1;
    double sum = 0;
    if (i == j) {
        // With left {2, 2}, a = 0 leads to one table, two heterozygotes, and a = 1 to another, a
        // homozygote of each allele: 2 in all.
        for (int a = 0; 2 * a <= left[i]; a++) {
            left[i] -= 2 * a;
            sum += tablesByHand(left, nextI, nextJ);
            // The loop condition needs the copies as they were before this cell took any.
            left[i] += 2 * a;
        }
    } else {
        for (int a = 0; a <= left[i] && a <= left[j]; a++) {
            left[i] -= a;
            left[j] -= a;
            sum += tablesByHand(left, nextI, nextJ);
            left[i] += a;
            left[j] += a;
        }
    }
    return sum;
}

TEST(CountKernel, CountsEveryTableAndReleasesWhatItTook) {
    const std::vector<std::vector<int>> samples = {
        {5, 3}, {4, 4}, {2, 2, 2}, {4, 4, 2}, {4, 3, 3}, {2, 5, 3}, {5, 3, 0},
        {5, 4, 3, 2}, {3, 3, 3, 3}, {6, 4, 3, 2, 1}, {4, 3, 2, 2, 2, 1}};
    for (const std::vector<int>& m : samples) {
        double tables = 0;
        const int why = countTables(m.data(), static_cast<int>(m.size()), 0, 1000, &tables);
        EXPECT_EQ(why, RUNNING);
        EXPECT_EQ(tables, tablesByHand(m, 0, 0)) << "counts of " << m.size() << " alleles";
        EXPECT_EQ(hostBlocksHeld(), 0);
        EXPECT_EQ(Rarray, nullptr);
        EXPECT_EQ(hashCoefs, nullptr);
    }
}

TEST(CountKernel, ACeilingStopsTheCountAsANegativeNumber) {
    const int m[] = {5, 4, 3, 2};
    double tables = 0;
    EXPECT_EQ(countTables(m, 4, 10, 1000, &tables), RUNNING);
    // Only the sign tells that the ceiling was passed, as the return value is still RUNNING. The
    // size stays below 58, the full number of tables for these counts, so the count ended early.
    EXPECT_LT(tables, 0);
    EXPECT_GT(-tables, 10);
    EXPECT_LT(-tables, 58);
    EXPECT_EQ(hostBlocksHeld(), 0);
}

TEST(SampleCheck, ReturnsTheFaultInsteadOfRaisingIt) {
    char message[CHECK_MESSAGE_SIZE];
    int copies = -1;
    const int sound[] = {4, 3, 1};
    EXPECT_EQ(checkSample(sound, 3, sampleRules("entry", RUN_EXACT, 3), copies, message,
                          sizeof message),
              nullptr);
    EXPECT_EQ(copies, 8);
    struct Case {
        std::vector<int> counts;
        RunKind kind;
        const char* message;
    };
    // RUN_EXACT wants counts of at least 1, while RUN_COUNT also takes 0. {4, 0, 2} is out of
    // order too, but its zero is what gets reported.
    const Case cases[] = {
        {{4}, RUN_EXACT, "entry: need at least 2 alleles, got 1"},
        {{4, 3}, RUN_EXACT,
         "entry: the allele counts add up to 7, an odd number; each individual carries "
         "two copies"},
        {{2, 4}, RUN_EXACT,
         "entry: allele counts must be sorted largest first (count 2 is 4, above 2)"},
        {{4, 0, 2}, RUN_EXACT, "entry: allele count 2 is 0; every count must be at least 1"},
        {{4, NA_INT}, RUN_COUNT,
         "entry: allele count 2 is -2147483648; every count must be at least 0"},
        {{70000, 2, 2}, RUN_COUNT,
         "entry: allele count 1 is 70000; with 3 alleles counts must not exceed 65535"},
    };
    for (const Case& c : cases) {
        const int k = static_cast<int>(c.counts.size());
        const char* e = checkSample(c.counts.data(), k, sampleRules("entry", c.kind, k),
                                    copies, message, sizeof message);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e, c.message);
    }
}

TEST(Dosages, CountsEachColumnUpToTheFirstValueThatIsNoDosage) {
    const double missing = naReal();
    const double doubles[] = {0, 1, 2, missing, 2, 2, -0.0, nanReal(), 1, 0.5, 0, 1};
    double counts[4 * 3];
    // The return value is the position, counted from 1, of the first value that is neither a
    // dosage nor missing: 0.5 is the tenth.
    EXPECT_EQ(countDosages(doubles, false, 4, 3, counts), 10);
    // Each column gives four counts: dosages 0, 1 and 2, then missing. The second column (2, 2,
    // -0.0, NaN) gives 1, 0, 2, 1; the third leaves out 0.5 but still counts the 0 and 1 after it.
    const double expected[] = {1, 1, 1, 1, 1, 0, 2, 1, 1, 2, 0, 0};
    for (int i = 0; i < 12; i++) EXPECT_EQ(counts[i], expected[i]) << "count " << i;

    const int ints[] = {2, NA_INT, 2, 0, 1, 1};
    // A return of 0 means no value was refused; NA_INT counts as missing.
    EXPECT_EQ(countDosages(ints, true, 3, 2, counts), 0);
    const double expectedInts[] = {0, 0, 2, 1, 1, 2, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(counts[i], expectedInts[i]) << "count " << i;
}

}  // namespace
