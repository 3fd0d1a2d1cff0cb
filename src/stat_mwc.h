// Random pairing of allele copies for the Monte Carlo test: a lag-256
// multiply-with-carry generator, the array that holds eight arrangements
// (lanes) of a sample's allele copies side by side, the shuffles that
// rearrange it, and the pairing that reads the lanes as genotype tables.
// Nothing here calls R: the uniform draws that seed the generator and
// shuffle the lanes come from a callable that the caller passes in.
#ifndef ZYGOTAB_STAT_MWC_H
#define ZYGOTAB_STAT_MWC_H

#include <cstdint>
#include <cstring>

constexpr uint64_t MWC_MULTIPLIER = 1540315826;
constexpr uint64_t MWC_INITIAL_CARRY = 362436;
// Scale of a uniform draw in [0, 1) to a seed word; 2^32 - 1 is exact.
constexpr double MWC_SEED_SCALE = 4294967295.0;
// Steps discarded after seeding, so that the first output used does not
// still reflect the seed words directly.
constexpr int MWC_WARMUP_STEPS = 1000;

// Arrangements held side by side, one byte each, in a row of 64 bits.
constexpr int LANES = 8;
// Full Fisher-Yates passes over each lane when the lanes are set up.
constexpr int LANE_PASSES = 10;
// One byte per allele copy limits the number of alleles.
constexpr int MAX_LANE_ALLELES = 256;

// State of the generator; `index` is the word used by the last step and
// wraps from 255 to 0 by itself.
struct MwcState {
    uint32_t lag[256];
    uint64_t carry;
    uint8_t index;
};

// One step on the given lag table, index and carry. The carry never exceeds
// the multiplier plus 1, so the product plus carry fits in 64 bits. The
// output is the low half of t plus its high half; when that sum wraps past
// 2^32 both the output and the new carry take one more. Adding the high
// half to all of t yields the wrap and the new carry in its high half at
// once, with no branch on the wrap, which comes at random about one step in
// six.
inline uint32_t mwcStep(uint32_t* lag, uint8_t& index, uint64_t& carry) {
    index = static_cast<uint8_t>(index + 1);
    const uint64_t t = MWC_MULTIPLIER * lag[index] + carry;
    const uint64_t high = t >> 32;
    const uint64_t sum = t + high;
    carry = sum >> 32;
    const uint32_t x = static_cast<uint32_t>(sum) + static_cast<uint32_t>(carry - high);
    lag[index] = x;
    return x;
}

inline uint32_t mwcNext(MwcState& g) { return mwcStep(g.lag, g.index, g.carry); }

// An integer in 0..r-1 from one output x, by multiply and shift: no
// division, no rejection.
inline uint32_t scaleBelow(uint32_t r, uint32_t x) {
    return static_cast<uint32_t>((static_cast<uint64_t>(r) * x) >> 32);
}

// An integer in 0..r-1 (1 <= r < 2^31) from one step.
inline uint32_t mwcBelow(MwcState& g, uint32_t r) { return scaleBelow(r, mwcNext(g)); }

// Seeds the lag table from 256 uniform draws and runs the warm-up. Starting
// the warm-up from word 255 makes it 1000 ordinary steps, after which the
// index stands at 231 and the stream continues on word 232.
template <typename Uniform>
void mwcSeed(MwcState& g, Uniform&& uniform) {
    for (int i = 0; i < 256; i++) {
        const double u = uniform();
        g.lag[i] = static_cast<uint32_t>(static_cast<int64_t>(u * MWC_SEED_SCALE));
    }
    g.carry = MWC_INITIAL_CARRY;
    g.index = 255;
    for (int s = 0; s < MWC_WARMUP_STEPS; s++) mwcNext(g);
}

// Lane L of a row is its bits 8L..8L+7, whatever the byte order.
inline uint64_t laneMask(int lane) { return UINT64_C(0xff) << (8 * lane); }

// Writes the copies in allele order into every lane: the allele with index
// i (count counts[i]) fills the next counts[i] rows with i in every lane.
inline void fillCopies(uint64_t* rows, const int* counts, int k) {
    uint32_t row = 0;
    for (int i = 0; i < k; i++) {
        const uint64_t word = UINT64_C(0x0101010101010101) * static_cast<uint8_t>(i);
        for (int c = 0; c < counts[i]; c++) rows[row++] = word;
    }
}

// Makes the lanes independent arrangements: `passes` (LANE_PASSES unless
// said otherwise) forward Fisher-Yates passes over each lane, one uniform
// draw per position, the last position included, so that exactly 8 S
// draws per pass are taken. The loop order (pass, lane, position) fixes
// which draw serves which exchange.
template <typename Uniform>
void shuffleLanes(uint64_t* rows, uint32_t S, Uniform&& uniform, int passes = LANE_PASSES) {
    for (int pass = 0; pass < passes; pass++)
        for (int lane = 0; lane < LANES; lane++) {
            const uint64_t mask = laneMask(lane);
            for (uint32_t p = 0; p < S; p++) {
                const double r = static_cast<double>(S - p);
                const double u = uniform();
                const uint32_t j = p + static_cast<uint32_t>(static_cast<int32_t>(u * r));
                const uint64_t differ = (rows[p] ^ rows[j]) & mask;
                rows[p] ^= differ;
                rows[j] ^= differ;
            }
        }
}

// Partial Fisher-Yates shuffle of whole rows over the first S - S/2
// positions: enough to give the first n rows a random choice of copies,
// and one 64-bit exchange moves all eight lanes at once. The index and
// carry live in locals during the pass: in the state they would have to be
// reloaded after every exchange, which might have overwritten them.
inline void shuffleRows(uint64_t* rows, uint32_t S, MwcState& g) {
    const uint32_t n = S / 2;
    uint8_t index = g.index;
    uint64_t carry = g.carry;
    for (uint32_t p = 0; p < S - n; p++) {
        const uint32_t j = p + scaleBelow(S - p, mwcStep(g.lag, index, carry));
        const uint64_t held = rows[p];
        rows[p] = rows[j];
        rows[j] = held;
    }
    g.index = index;
    g.carry = carry;
}

// The genotype tables of all eight lanes, lane L in the k by k count
// matrix at cells + L k^2: individual p carries the copies in rows p and
// p + n, the first giving the row a and the second the column b. The cell
// a k + b of four lanes at once comes from one multiply of the lanes' bytes
// spread to 16-bit fields; k <= 256 keeps every field below 2^16, so no
// field carries into the next. Filling the eight matrices in one pass over
// the rows keeps eight independent chains of increments in flight.
inline void pairLanes(const uint64_t* rows, uint32_t n, int k, uint32_t* cells) {
    constexpr uint64_t EVEN_LANES = UINT64_C(0x00ff00ff00ff00ff);
    const size_t cellsPerLane = static_cast<size_t>(k) * k;
    std::memset(cells, 0, sizeof(uint32_t) * LANES * cellsPerLane);
    const uint64_t width = static_cast<uint64_t>(k);
    for (uint32_t p = 0; p < n; p++) {
        const uint64_t first = rows[p], second = rows[p + n];
        const uint64_t even = (first & EVEN_LANES) * width + (second & EVEN_LANES);
        const uint64_t odd =
            ((first >> 8) & EVEN_LANES) * width + ((second >> 8) & EVEN_LANES);
#pragma GCC unroll 4
        for (int field = 0; field < LANES / 2; field++) {
            cells[2 * field * cellsPerLane + ((even >> (16 * field)) & 0xffff)]++;
            cells[(2 * field + 1) * cellsPerLane + ((odd >> (16 * field)) & 0xffff)]++;
        }
    }
}

// Adds each cell above the diagonal of a k by k count matrix into its
// mirror, so that cell (i, j), i >= j, holds the table's count for alleles
// i and j whichever copy came first; the cells above are left stale.
inline void foldTable(uint32_t* cells, int k) {
    for (int i = 1; i < k; i++)
        for (int j = 0; j < i; j++) cells[i * k + j] += cells[j * k + i];
}

#endif
