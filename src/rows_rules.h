// The rules that fill a row of a result from the counts of one group of
// one site (engine only): the tests it runs, through a cache of results by
// counts, and the note it gets.
#ifndef ZYGOTAB_ROWS_RULES_H
#define ZYGOTAB_ROWS_RULES_H

#include "rows_schema.h"

#include <cstring>
#include <vector>

// The log table of the batch test, for every allele count a sample of the
// file can have.
struct SnpKernel {
    std::vector<double> xlnx;
    // For samples of `copies` allele copies at most.
    explicit SnpKernel(int copies = 0);
};

// The results of the tests of one thread, by the counts they were computed
// from: a test is a function of its counts alone, and on real panels, and
// per population, most variants share their counts with others, so a
// result found here is the one the test would give again, bit for bit. A
// bounded table: a slot taken on every probe is overwritten.
class ResultCache {
public:
    static constexpr int KEY = 6, VALUE = 7;
    // The stored values of `key`, or null.
    const double* find(const int (&key)[KEY]) const {
        size_t at = home(key);
        for (size_t i = 0; i < PROBES; ++i, at = (at + 1) & (SLOTS - 1)) {
            const Slot& s = slots[at];
            if (s.key[0] < 0) return nullptr;
            if (std::memcmp(s.key, key, sizeof key) == 0) return s.value;
        }
        return nullptr;
    }
    // Starts to bring the slot of `key` into the processor's cache: the
    // table is larger than it, and a row's lookup would otherwise wait.
    void prefetch(const int (&key)[KEY]) const { __builtin_prefetch(&slots[home(key)]); }
    void store(const int (&key)[KEY], const double* value, int values) {
        size_t at = home(key), chosen = at;
        for (size_t i = 0; i < PROBES; ++i, at = (at + 1) & (SLOTS - 1))
            if (slots[at].key[0] < 0) {
                chosen = at;
                break;
            }
        Slot& s = slots[chosen];
        std::memcpy(s.key, key, sizeof key);
        std::memcpy(s.value, value, sizeof(double) * static_cast<size_t>(values));
    }

private:
    static constexpr size_t SLOTS = size_t(1) << 16, PROBES = 4;
    struct Slot {
        int key[KEY] = {-1};
        double value[VALUE];
    };
    std::vector<Slot> slots = std::vector<Slot>(SLOTS);
    static size_t home(const int (&key)[KEY]) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (int k : key) h = (h ^ static_cast<uint32_t>(k)) * 0xFF51AFD7ED558CCDull;
        return static_cast<size_t>(h >> 40) & (SLOTS - 1);
    }
};

// The cache key of the autosomal test of genotype counts AA, AB, BB: the
// alleles ordered by their counts, as the test itself sees them, so that a
// variant and its mirror share a slot.
void snpKey(int AA, int AB, int BB, int (&key)[ResultCache::KEY]);

// Where rows go: column pointers (column c of row r at col[c][r]) and notes.
struct RowTarget {
    double* col[N_COLUMNS];
    unsigned char* note;
};

// Tests one group of site s (its N_COUNT_ROWS counts at `counts`) and
// writes its row `row` of `to` (counts alone with `countsOnly`); the calls
// it leaves out go to `dropped` as row `partRow` of its part. A row that
// needs the test of many alleles gets NOTE_MANY and waits for it.
void testRow(const Site& s, const int* counts, const SnpKernel& k, ResultCache* cache,
             bool countsOnly, const RowTarget& to, size_t row, std::vector<Dropped>& dropped,
             size_t partRow);

// Heterozygosity observed and expected, and F = 1 - observed / expected,
// of genotype counts AA, AB, BB (NA without genotypes).
void heterozygosity(double AA, double AB, double BB, double& obs, double& exp, double& F);

#endif
