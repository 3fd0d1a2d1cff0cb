// The multiply-with-carry generator, its seeding, and the lanes of allele
// copies that the Monte Carlo test shuffles and pairs into tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "stat_mwc.h"

namespace {

// The step as first defined: low half plus new carry, and one more on both
// when that wraps. The library's step reaches the same without a branch.
uint32_t definedStep(uint32_t& word, uint64_t& carry) {
    const uint64_t t = UINT64_C(1540315826) * word + carry;
    carry = t >> 32;
    uint32_t x = static_cast<uint32_t>(t + carry);
    if (x < carry) {
        x++;
        carry++;
    }
    word = x;
    return x;
}

// A state whose next step falls on `word` with carry `carry`.
MwcState stateBefore(uint32_t word, uint64_t carry) {
    MwcState g{};
    g.index = 40;
    g.lag[41] = word;
    g.carry = carry;
    return g;
}

// Uniform draws in [0, 1) from a fixed engine, counting how many are taken.
struct Draws {
    std::mt19937_64 engine;
    long taken = 0;
    explicit Draws(unsigned seed) : engine(seed) {}
    double operator()() {
        taken++;
        return std::generate_canonical<double, 53>(engine);
    }
};

uint8_t laneOf(uint64_t row, int lane) {
    return static_cast<uint8_t>((row & laneMask(lane)) >> (8 * lane));
}

// How often each allele index occurs in one lane.
std::vector<int> laneCounts(const std::vector<uint64_t>& rows, int lane, int k) {
    std::vector<int> seen(static_cast<size_t>(k), 0);
    for (uint64_t row : rows) {
        const int a = laneOf(row, lane);
        if (a < k) seen[a]++;
        else ADD_FAILURE() << "lane " << lane << " holds allele index " << a;
    }
    return seen;
}

void expectLanesHoldCounts(const std::vector<uint64_t>& rows, const std::vector<int>& counts) {
    const int k = static_cast<int>(counts.size());
    for (int lane = 0; lane < LANES; lane++)
        EXPECT_EQ(laneCounts(rows, lane, k), counts) << "lane " << lane;
}

struct Sample {
    std::vector<int> counts;
    uint32_t S;
};

Sample sampleOf(std::vector<int> counts) {
    uint32_t S = 0;
    for (int m : counts) S += static_cast<uint32_t>(m);
    return {counts, S};
}

}  // namespace

TEST(MwcStep, WorkedStepsWithTheInitialCarry) {
    struct Case {
        uint32_t word, output;
        uint64_t carry;
    };
    const Case cases[] = {
        {0, 362436, 0},
        {1, 1540315826u + 362436u, 0},
        // Before the correction the output is 362435 and the carry
        // 1540315825; the wrap gives each one more.
        {4294967295u, 362436, 1540315826},
    };
    for (const Case& c : cases) {
        MwcState g = stateBefore(c.word, 362436);
        const uint32_t x = mwcNext(g);
        EXPECT_EQ(x, c.output) << "word " << c.word;
        EXPECT_EQ(g.carry, c.carry) << "word " << c.word;
        EXPECT_EQ(g.lag[41], c.output);
        EXPECT_EQ(g.index, 41);
    }
}

TEST(MwcStep, AgreesWithTheDefinedStepOverWordsAndCarries) {
    std::mt19937_64 engine(11);
    const uint64_t carries[] = {0, 1, 362436, 1540315824, 1540315825, 1540315826,
                                1540315827};
    int wraps = 0;
    for (int s = 0; s < 200000; s++) {
        const uint32_t word = static_cast<uint32_t>(engine());
        const uint64_t carry = s < 7000 ? carries[s % 7] : engine() % 1540315828;
        MwcState g = stateBefore(word, carry);
        uint32_t definedWord = word;
        uint64_t definedCarry = carry;
        const uint32_t expected = definedStep(definedWord, definedCarry);
        wraps += definedCarry != (UINT64_C(1540315826) * word + carry) >> 32;
        ASSERT_EQ(mwcNext(g), expected) << word << " " << carry;
        ASSERT_EQ(g.carry, definedCarry) << word << " " << carry;
        ASSERT_LE(g.carry, UINT64_C(1540315827));
    }
    EXPECT_GT(wraps, 20000);  // the corrected branch was well exercised
}

TEST(MwcStep, IndexWrapsFrom255To0) {
    MwcState g{};
    g.index = 255;
    g.lag[0] = 1;
    g.carry = 362436;
    EXPECT_EQ(mwcNext(g), 1540315826u + 362436u);
    EXPECT_EQ(g.index, 0);
}

TEST(MwcSeed, FillsFromDrawsAndWarmsUpOverWords0To231) {
    // Fixed draws whose seed words are known, the rest from an engine.
    std::vector<double> u(256);
    std::vector<uint32_t> words(256);
    std::mt19937_64 engine(5);
    for (int i = 0; i < 256; i++) {
        u[i] = std::generate_canonical<double, 53>(engine);
        words[i] = static_cast<uint32_t>(std::trunc(u[i] * 4294967295.0));
    }
    const double known[] = {0.0, 0.5, 0.25, 1.0 - std::ldexp(1.0, -53)};
    const uint32_t knownWords[] = {0, 2147483647u, 1073741823u, 4294967294u};
    for (int i = 0; i < 4; i++) {
        u[10 * i] = known[i];
        words[10 * i] = knownWords[i];
    }

    int next = 0;
    MwcState g;
    mwcSeed(g, [&] { return u[next++]; });
    EXPECT_EQ(next, 256);

    // Warm-up as defined: 1000 steps on words 0..255, 0..255, ... from the
    // initial carry.
    uint64_t carry = 362436;
    for (int s = 0; s < 1000; s++) definedStep(words[s % 256], carry);
    EXPECT_EQ(g.carry, carry);
    EXPECT_EQ(g.index, 231);
    for (int i = 0; i < 256; i++) EXPECT_EQ(g.lag[i], words[i]) << "word " << i;
}

TEST(MwcSeed, FirstStepAfterSeedingReplacesWord232) {
    Draws draws(17);
    MwcState g;
    mwcSeed(g, draws);
    const MwcState before = g;
    const uint32_t x = mwcNext(g);
    for (int i = 0; i < 256; i++) {
        if (i == 232) EXPECT_EQ(g.lag[i], x);
        else EXPECT_EQ(g.lag[i], before.lag[i]) << "word " << i;
    }
    uint32_t word = before.lag[232];
    uint64_t carry = before.carry;
    EXPECT_EQ(definedStep(word, carry), x);
    EXPECT_EQ(g.carry, carry);
}

TEST(MwcBelow, StaysBelowItsBoundAndCoversIt) {
    Draws draws(23);
    MwcState g;
    mwcSeed(g, draws);
    for (int s = 0; s < 10000; s++) ASSERT_EQ(mwcBelow(g, 1), 0u);
    for (uint32_t r : {2u, 3u, 1000u, 2147483647u})
        for (int s = 0; s < 10000; s++) ASSERT_LT(mwcBelow(g, r), r);

    // Seven values, 70000 draws: each should come about 10000 times.
    std::array<int, 7> seen{};
    for (int s = 0; s < 70000; s++) seen[mwcBelow(g, 7)]++;
    for (int v = 0; v < 7; v++) EXPECT_NEAR(seen[v], 10000, 500) << "value " << v;

    // The ends of the output range map to the ends of 0..r-1.
    EXPECT_EQ(scaleBelow(2147483647u, 0), 0u);
    EXPECT_EQ(scaleBelow(2147483647u, 4294967295u), 2147483646u);
    EXPECT_EQ(scaleBelow(2, 2147483647u), 0u);
    EXPECT_EQ(scaleBelow(2, 2147483648u), 1u);
}

TEST(AlleleCopies, FillWritesAlleleOrderIntoEveryLane) {
    const Sample s = sampleOf({3, 2, 1});
    std::vector<uint64_t> rows(s.S, ~UINT64_C(0));
    fillCopies(rows.data(), s.counts.data(), 3);
    const uint8_t expected[] = {0, 0, 0, 1, 1, 2};
    for (uint32_t p = 0; p < s.S; p++)
        for (int lane = 0; lane < LANES; lane++)
            EXPECT_EQ(laneOf(rows[p], lane), expected[p]) << p << " " << lane;

    // 256 alleles: the last index, 255, fits a lane.
    std::vector<int> many(256, 2);
    std::vector<uint64_t> wide(512);
    fillCopies(wide.data(), many.data(), 256);
    expectLanesHoldCounts(wide, many);
    EXPECT_EQ(wide[511], ~UINT64_C(0));
}

TEST(AlleleCopies, LaneShuffleTakes80SDrawsAndMovesOneLanePerExchange) {
    const Sample s = sampleOf({9, 5, 4, 2});
    std::vector<uint64_t> rows(s.S);
    fillCopies(rows.data(), s.counts.data(), 4);
    const std::vector<uint64_t> filled = rows;

    // All draws 0: every exchange is of a position with itself.
    long taken = 0;
    shuffleLanes(rows.data(), s.S, [&] { taken++; return 0.0; });
    EXPECT_EQ(taken, 80L * s.S);
    EXPECT_EQ(rows, filled);

    // Only draw number 2 * S + 1 (pass 1, lane 2, position 1) is not 0: it
    // sends position 1 of lane 2 to the last row, and nothing else moves.
    taken = 0;
    shuffleLanes(rows.data(), s.S, [&] { return taken++ == 2 * s.S + 1 ? 0.999 : 0.0; });
    for (uint32_t p = 0; p < s.S; p++)
        for (int lane = 0; lane < LANES; lane++) {
            const uint32_t from = lane != 2 ? p : p == 1 ? s.S - 1 : p == s.S - 1 ? 1 : p;
            EXPECT_EQ(laneOf(rows[p], lane), laneOf(filled[from], lane)) << p << " " << lane;
        }

    // Random draws: every lane still holds each allele as often as its
    // count, and the eight arrangements are not all alike.
    Draws draws(3);
    shuffleLanes(rows.data(), s.S, draws);
    EXPECT_EQ(draws.taken, 80L * s.S);
    expectLanesHoldCounts(rows, s.counts);
    int differing = 0;
    for (int lane = 1; lane < LANES; lane++)
        for (uint32_t p = 0; p < s.S; p++)
            if (laneOf(rows[p], lane) != laneOf(rows[p], 0)) {
                differing++;
                break;
            }
    EXPECT_EQ(differing, 7);
}

// The copies of sample s after the set-up of a call: the generator seeded
// and every lane shuffled, from draws of the given seed.
std::vector<uint64_t> shuffledCopies(const Sample& s, unsigned seed, MwcState& g) {
    Draws draws(seed);
    mwcSeed(g, draws);
    std::vector<uint64_t> rows(s.S);
    fillCopies(rows.data(), s.counts.data(), static_cast<int>(s.counts.size()));
    shuffleLanes(rows.data(), s.S, draws);
    return rows;
}

TEST(AlleleCopies, RowShuffleExchangesWholeRowsWithNSteps) {
    for (const Sample& s : {sampleOf({1, 1}), sampleOf({6, 4, 3, 1}), sampleOf({40, 21, 3})}) {
        MwcState g;
        std::vector<uint64_t> rows = shuffledCopies(s, 7, g);

        // The same exchanges made one step at a time on copies of the
        // rows and the generator.
        std::vector<uint64_t> expected = rows;
        MwcState copy = g;
        for (int batch = 0; batch < 50; batch++) {
            for (uint32_t p = 0; p < s.S / 2; p++)
                std::swap(expected[p], expected[p + mwcBelow(copy, s.S - p)]);
            shuffleRows(rows.data(), s.S, g);
            ASSERT_EQ(rows, expected) << "batch " << batch;
            ASSERT_EQ(g.index, copy.index);
            ASSERT_EQ(g.carry, copy.carry);
        }
    }
}

TEST(AlleleCopies, LanesStayPermutationsAndTablesFitTheCounts) {
    for (const Sample& s : {sampleOf({1, 1}), sampleOf({7, 5, 2, 2}),
                            sampleOf({30, 20, 10, 10, 5, 3, 1, 1}),
                            sampleOf(std::vector<int>(256, 3))}) {
        const int k = static_cast<int>(s.counts.size());
        const uint32_t n = s.S / 2;
        MwcState g;
        std::vector<uint64_t> rows = shuffledCopies(s, 29, g);
        std::vector<uint32_t> cells(static_cast<size_t>(LANES) * k * k, 7);
        for (int batch = 0; batch < 300; batch++) {
            shuffleRows(rows.data(), s.S, g);
            if (batch % 100 != 99) continue;
            expectLanesHoldCounts(rows, s.counts);
            pairLanes(rows.data(), n, k, cells.data());
            for (int lane = 0; lane < LANES; lane++) {
                // The pairs of this lane counted directly from its bytes.
                std::vector<uint32_t> pairs(static_cast<size_t>(k) * k, 0);
                for (uint32_t p = 0; p < n; p++)
                    pairs[laneOf(rows[p], lane) * k + laneOf(rows[p + n], lane)]++;
                uint32_t* table = cells.data() + static_cast<size_t>(lane) * k * k;
                ASSERT_TRUE(std::equal(pairs.begin(), pairs.end(), table)) << "lane " << lane;

                foldTable(table, k);
                uint32_t total = 0;
                std::vector<int> copies(static_cast<size_t>(k), 0);
                for (int i = 0; i < k; i++)
                    for (int j = 0; j <= i; j++) {
                        const uint32_t a = table[i * k + j];
                        EXPECT_EQ(a, i == j ? pairs[i * k + i] : pairs[i * k + j] + pairs[j * k + i]);
                        total += a;
                        copies[i] += static_cast<int>(a);
                        copies[j] += static_cast<int>(a);
                    }
                EXPECT_EQ(total, n);
                EXPECT_EQ(copies, s.counts) << "lane " << lane;
            }
        }
    }
}

TEST(AlleleCopies, OneIndividualIsTheRowPairWhateverTheDraw) {
    const Sample s = sampleOf({1, 1});
    for (unsigned seed = 1; seed <= 20; seed++) {
        Draws draws(seed);
        MwcState g;
        mwcSeed(g, draws);
        std::vector<uint64_t> rows(2);
        fillCopies(rows.data(), s.counts.data(), 2);
        shuffleLanes(rows.data(), 2, draws);
        const MwcState before = g;
        shuffleRows(rows.data(), 2, g);
        EXPECT_EQ(g.index, static_cast<uint8_t>(before.index + 1));
        std::vector<uint32_t> cells(LANES * 4);
        pairLanes(rows.data(), 1, 2, cells.data());
        for (int lane = 0; lane < LANES; lane++) {
            foldTable(cells.data() + 4 * lane, 2);
            EXPECT_EQ(cells[4 * lane + 0], 0u);
            EXPECT_EQ(cells[4 * lane + 2], 1u);
            EXPECT_EQ(cells[4 * lane + 3], 0u);
        }
    }
}
