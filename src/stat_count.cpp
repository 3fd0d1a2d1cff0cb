// Table counting: the number of genotype tables that a set of allele counts
// allows, up to a ceiling and within a time limit. Rows of the table are
// completed one allele at a time, from the last allele down; what is left of
// the counts once a row is complete is a sub-problem, and a memo of the
// tables each sub-problem allows spares the recursion when it comes up again.
// One count keeps all of its state in a CountRun.
#include "zygotab.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
double countLimit = 0;
uint64_t* hashCoefs = nullptr;
CountNode nodez[MEMO_SIZE];
int nextNode = 0;
}

namespace {

// Up to 2^53 a double holds every whole number, so any order of adding
// whole numbers gives the same sum as adding them one at a time.
constexpr double EXACT_DOUBLE = 9007199254740992.0;

// ---- Index of the memo ----
// An open-addressing table of entry numbers of the memo, so that a lookup
// costs a few probes instead of a scan of every entry in use. A count stores
// each sub-problem once, so with one-to-one keys the entry found is the one
// a scan would find (when keys can wrap, the probe passes over entries of
// other sub-problems with the same key). A slot holds its entry number plus
// 1; 0 marks a free slot.
constexpr int INDEX_BITS = 13;  // 8192 slots for at most 2000 entries
constexpr uint32_t INDEX_SLOTS = 1u << INDEX_BITS;
constexpr uint32_t INDEX_MASK = INDEX_SLOTS - 1;

// ---- Spare memo ----
// Once the memo is full it learns nothing more, and every sub-problem that
// it does not hold is counted anew each time it comes up; in counts of eight
// or more alleles that costs nearly all of the time. The spare memo keeps
// the counts of such sub-problems in a larger direct-mapped table, the
// newest in a slot winning. It is used only where a hit gives what the
// spared homozygote step would have given: the hit is the same sub-problem
// (its identity is confirmed when keys can wrap), every count involved is
// exact (below 2^53), and the hit cannot pass the ceiling, so that no test
// inside the spared step could have stopped the count. A slot is a key, its
// count shifted above the stamp of the count that stored it, and, when
// confirming, the sub-problem's identity. Its storage is static like nodez:
// a count allocates nothing for it, and its pages, once touched, serve the
// counts after it. A count takes a new stamp when it first stores, which
// empties every slot for it; a count whose slots are laid out otherwise
// than the arena's contents clears it first (the arena as loaded, all zero,
// holds no slot of any layout).
constexpr size_t SPARE_WORDS = size_t{1} << 21;  // 16 MB, touched only once nodez is full
constexpr int STAMP_BITS = 11;                  // whole counts below 2^53 leave 11 bits
constexpr uint64_t STAMP_MASK = (uint64_t{1} << STAMP_BITS) - 1;

uint64_t spareArena[SPARE_WORDS];
uint64_t lastStamp = 0;  // of the latest count that stored
size_t arenaStride = 0;  // slot width of the arena's contents, 0 while empty

// ---- Limits ----
// Memo hits and the last level add tables without passing a homozygote step,
// and with many alleles the heterozygote choices of one row can run long
// between two such steps; so the clock is also read once per CLOCK_STRIDE
// hits, last-level steps and heterozygote steps (a last level that adds its
// terms one at a time spends one per term): often enough that a count stops
// soon after its time limit, rarely enough to cost nothing.
constexpr int CLOCK_STRIDE = 4096;
// Ctrl-C is asked for at every POLL_TESTS-th test of the time limit: the
// clock fine enough for it costs more than time() does.
constexpr int POLL_TESTS = 64;

// Everything one count reads and writes.
struct CountRun {
    uint32_t k;
    size_t vectorBytes;    // bytes of one work vector
    uint16_t* work;        // the work vectors, k(k-1)/2 of k counts
    uint64_t* hashCoefs;   // radices of the keys, as makeHash takes them
    double tableCount;     // negative once a limit has stopped the count
    double countLimit;
    time_t start;
    int timeLimit;
    double workLimit;  // steps the count may take (0: no cap)
    double workDone;   // steps taken, counted CLOCK_STRIDE at a time
    bool outOfWork;    // whether the cap on steps stopped the count
    int stopCause;
    int clockBudget;
    int testsToPoll;  // tests of the time limit left before asking for Ctrl-C
    StackGuard stack;
    InterruptPoll poll;
    CountNode* nodes;  // the memo: entries 0..nextNode-1 in use
    int nextNode;
    uint32_t* index;   // INDEX_SLOTS slots over the memo
    // When the keys can wrap, two sub-problems may share a key, so every
    // hit is confirmed against the identity of the sub-problem stored
    // beside it: the allele a to complete next and the copies r(1..a) left,
    // as the words a, r(1), ..., r(a). Copies of the alleles above a are
    // all placed, so these identify the sub-problem. Identities are read
    // and written bytewise, so that they can lie in storage of any word
    // type.
    bool confirmHits;
    uint16_t* identities;  // rows of k words per memo entry, when confirming
    uint64_t spareStamp;   // this count's stamp in the spare memo, 0 until it stores
    size_t spareStride;    // slot width, in words
    int spareShift;        // 64 less the bits of the slot number
};

inline void keepIdentity(void* row, uint32_t a, const uint16_t* r) {
    const uint16_t allele = static_cast<uint16_t>(a);
    std::memcpy(row, &allele, sizeof allele);
    std::memcpy(static_cast<char*>(row) + sizeof allele, r, a * sizeof(uint16_t));
}

inline bool sameIdentity(const void* row, uint32_t a, const uint16_t* r) {
    uint16_t allele;
    std::memcpy(&allele, row, sizeof allele);
    return allele == a && std::memcmp(static_cast<const char*>(row) + sizeof allele, r,
                                      a * sizeof(uint16_t)) == 0;
}

inline uint16_t* identityRow(const CountRun& run, int entry) {
    return run.identities + static_cast<size_t>(entry) * run.k;
}

// Keys are mixed-radix numbers whose low digits vary most; the Fibonacci
// multiplier spreads them over the slots.
inline uint32_t homeSlot(uint64_t key) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - INDEX_BITS));
}

// Whether makeHash is one-to-one on every sub-problem of the count whose
// allele counts are `counts`: the coefficients must be the exact products
// of the radices m + 1, and the largest key, k*(m1 + 1)*...*(mk + 1) - 1,
// must fit in 64 bits.
bool keysOneToOne(const CountRun& run, const uint16_t* counts) {
    uint64_t product = 1;
    for (uint32_t t = 0; t < run.k; t++) {
        if (__builtin_mul_overflow(product, uint64_t{counts[t]} + 1, &product) ||
            run.hashCoefs[t] != product)
            return false;
    }
    uint64_t largestKey;
    return !__builtin_mul_overflow(uint64_t{run.k} - 1, product, &largestKey) &&
           !__builtin_add_overflow(largestKey, product - 1, &largestKey);
}

// The entry in use that holds sub-problem (a, r) with this key, or -1.
int findEntry(const CountRun& run, uint64_t key, uint32_t a, const uint16_t* r) {
    for (uint32_t s = homeSlot(key);; s = (s + 1) & INDEX_MASK) {
        const uint32_t slot = run.index[s];
        if (slot == 0) return -1;
        const int entry = static_cast<int>(slot - 1);
        if (entry < run.nextNode && run.nodes[entry].key == key &&
            (!run.confirmHits || sameIdentity(identityRow(run, entry), a, r)))
            return entry;
    }
}

// Stores sub-problem (a, r) with its count in the first entry not in use.
void storeEntry(CountRun& run, double subCount, uint64_t key, uint32_t a,
                const uint16_t* r) {
    const int entry = run.nextNode++;
    run.nodes[entry].subCount = subCount;
    run.nodes[entry].key = key;
    if (run.confirmHits) keepIdentity(identityRow(run, entry), a, r);
    uint32_t s = homeSlot(key);
    while (run.index[s] != 0) s = (s + 1) & INDEX_MASK;
    run.index[s] = static_cast<uint32_t>(entry) + 1;
}

inline uint64_t* spareSlot(const CountRun& run, uint64_t key) {
    return spareArena + ((key * 0x9E3779B97F4A7C15ull) >> run.spareShift) * run.spareStride;
}

// The stored count of sub-problem (a, r) with this key, or -1.
inline double spareCount(const CountRun& run, uint64_t key, uint32_t a, const uint16_t* r) {
    if (run.spareStamp == 0) return -1;
    const uint64_t* slot = spareSlot(run, key);
    if (slot[0] != key || (slot[1] & STAMP_MASK) != run.spareStamp ||
        (run.confirmHits && !sameIdentity(slot + 2, a, r)))
        return -1;
    return static_cast<double>(static_cast<int64_t>(slot[1] >> STAMP_BITS));
}

inline void spareStore(CountRun& run, double subCount, uint64_t key, uint32_t a,
                       const uint16_t* r) {
    if (run.spareStamp == 0) {
        if (arenaStride != run.spareStride) {
            if (arenaStride != 0) std::memset(spareArena, 0, sizeof spareArena);
            arenaStride = run.spareStride;
        }
        if (++lastStamp > STAMP_MASK) {
            std::memset(spareArena, 0, sizeof spareArena);
            lastStamp = 1;
        }
        run.spareStamp = lastStamp;
    }
    uint64_t* slot = spareSlot(run, key);
    slot[0] = key;
    slot[1] = static_cast<uint64_t>(subCount) << STAMP_BITS | run.spareStamp;
    if (run.confirmHits) keepIdentity(slot + 2, a, r);
}

// A count that is out of time is stopped by negating its tables. A count of
// 0 stays 0, so the stop comes at the first test after tables are counted.
// Ctrl-C stops it at once, whatever it has counted.
// Kept out of line, so that the deep recursion's frames do not grow by it.
[[gnu::noinline]] void pollInterrupt(CountRun& run) {
    run.testsToPoll = POLL_TESTS;
    if (interruptRequested(run.poll)) {
        run.stopCause = STOP_INTERRUPT;
        if (!(run.tableCount < 0)) run.tableCount = -run.tableCount - 1;
    }
}

inline void timeTest(CountRun& run) {
    if (static_cast<int64_t>(time(nullptr) - run.start) >= static_cast<int64_t>(run.timeLimit))
        run.tableCount = -run.tableCount;
    // A cap on the steps stops the count at the same step on every machine,
    // however busy: what it decides depends on the counts alone.
    if (run.workLimit > 0 && run.workDone >= run.workLimit && !(run.tableCount < 0)) {
        run.outOfWork = true;
        run.tableCount = -run.tableCount;
    }
    if (--run.testsToPoll <= 0) pollInterrupt(run);
}

inline void spendClockBudget(CountRun& run, int work) {
    run.clockBudget -= work;
    if (run.clockBudget <= 0) {
        run.workDone += CLOCK_STRIDE - run.clockBudget;
        run.clockBudget = CLOCK_STRIDE;
        timeTest(run);
    }
}

// A count of 0 must turn negative too, so that every step unwinds at once.
void stopForStack(CountRun& run) {
    run.stopCause = STOP_STACK;
    if (!(run.tableCount < 0)) run.tableCount = -run.tableCount - 1;
}

// Starts the memo's private state for the count of `counts`: an empty
// index, the confirmation when the keys can wrap, the spare memo's layout,
// a full clock budget.
[[gnu::noinline]] void beginCount(CountRun& run, const uint16_t* counts) {
    std::memset(run.index, 0, INDEX_SLOTS * sizeof(uint32_t));
    run.confirmHits = !keysOneToOne(run, counts);
    if (run.confirmHits && run.identities == nullptr)
        run.identities = static_cast<uint16_t*>(
            hostCalloc(static_cast<size_t>(MEMO_SIZE) * run.k, sizeof(uint16_t)));
    run.spareStride = 2 + (run.confirmHits ? (run.k + 3) / 4 : 0);
    int bits = 0;
    while ((size_t{2} << bits) * run.spareStride <= SPARE_WORDS) bits++;
    run.spareShift = 64 - bits;
    run.spareStamp = 0;
    run.clockBudget = CLOCK_STRIDE;
}

// Copies of alleles 1..j left in r.
inline int32_t copiesBelow(const uint16_t* r, uint32_t j) {
    int32_t sum = 0;
    for (uint32_t t = 0; t < j; t++) sum += r[t];
    return sum;
}

// Tables of two alleles, floor(v/2) + 1 for v copies of the rarer allele,
// summed over v = 0..n; 0 for n = -1.
inline uint64_t twoAlleleTablesUpTo(int64_t n) {
    return static_cast<uint64_t>((n / 2) * ((n + 1) / 2) + n + 1);
}

uint64_t keyOf(const CountRun& run, uint32_t a, const uint16_t* r) {
    uint64_t key = r[0];
    for (uint32_t t = 2; t <= run.k; t++) key += r[t - 1] * run.hashCoefs[t - 2];
    return key + a * run.hashCoefs[run.k - 1];
}

void stepH(CountRun& run, uint32_t i, uint16_t* Rvec);
void stepT(CountRun& run, uint32_t i, uint32_t j, uint16_t* Rvec, int32_t below);

// Step T3: each a[i][j], then the next heterozygote of row i. The vector
// behind differs from Rvec only in alleles i and j, and no callee writes it.
void chooseHeterozygote(CountRun& run, uint32_t i, uint32_t j, uint16_t* Rvec,
                        int32_t below, int lower, int upper) {
    uint16_t* next = Rvec + run.k;
    std::memcpy(next, Rvec, run.vectorBytes);
    const int ri = Rvec[i - 1], rj = Rvec[j - 1];
    const int32_t nextBelow = below - Rvec[j - 2];
    for (int x = lower; x <= upper && !(run.tableCount < 0); x++) {
        next[i - 1] = static_cast<uint16_t>(ri - x);
        next[j - 1] = static_cast<uint16_t>(rj - x);
        stepT(run, i, j - 1, next, nextBelow);
    }
    spendClockBudget(run, 1);
}

// A sub-problem that the memo does not hold: taken from the spare memo where
// that is safe, else counted by step H and stored in the memo while it has
// room, in the spare memo once it is full.
[[gnu::noinline]] void countMiss(CountRun& run, uint32_t a, uint16_t* next, uint64_t key) {
    const double before = run.tableCount;
    const double subCount = spareCount(run, key, a, next);
    if (subCount >= 0 && before + subCount <= EXACT_DOUBLE &&
        !(before + subCount > run.countLimit)) {
        run.tableCount = before + subCount;
        spendClockBudget(run, 1);
        return;
    }
    stepH(run, a, next);
    if (run.nextNode < MEMO_SIZE)
        storeEntry(run, run.tableCount - before, key, a, next);
    else if (!(run.tableCount < 0) && run.tableCount <= EXACT_DOUBLE)
        spareStore(run, run.tableCount - before, key, a, next);
}

// Step T2: each a[i][2]; a[i][1] takes the rest of allele i, and the
// remainder is looked up in the memo or counted and stored. From one x to
// the next, next(1) grows by one and next(2) falls by one, so the key moves
// by 1 - hashCoefs[0].
void completeRow(CountRun& run, uint32_t i, uint16_t* Rvec, int lower, int upper) {
    uint16_t* next = Rvec + run.k;
    std::memcpy(next, Rvec, run.vectorBytes);
    const uint32_t a = i - 1;
    const int r1 = Rvec[0], r2 = Rvec[1], ri = Rvec[i - 1];
    next[i - 1] = 0;
    next[0] = static_cast<uint16_t>(r1 - (ri - lower));
    next[1] = static_cast<uint16_t>(r2 - lower);
    uint64_t key = keyOf(run, a, next);
    const uint64_t keyStep = 1 - run.hashCoefs[0];
    for (int x = lower; x <= upper && !(run.tableCount < 0); x++, key += keyStep) {
        next[0] = static_cast<uint16_t>(r1 - (ri - x));
        next[1] = static_cast<uint16_t>(r2 - x);
        const int entry = findEntry(run, key, a, next);
        if (entry >= 0) {
            run.tableCount = run.nodes[entry].subCount + run.tableCount;
            spendClockBudget(run, 1);
        } else {
            countMiss(run, a, next, key);
        }
    }
}

// Tables of the last level for a[3][2] = lower..upper: the sum over x of
// min(q1, q2)/2 + 1, with q1 = r1 - (r3 - x) and q2 = r2 - x. As q1 rises
// and q2 falls with x, that is two runs of consecutive two-allele counts.
[[gnu::always_inline]] inline uint64_t lastLevelTables(int64_t r1, int64_t r2, int64_t r3,
                                                       int64_t lower, int64_t upper) {
    const int64_t shift = r1 - r3;                    // q1 = shift + x
    const int64_t split = r2 - shift;                 // q1 <= q2 while 2x <= split
    const int64_t lastRising = std::min<int64_t>(upper, split >= 0 ? split / 2 : -1);
    const int64_t firstFalling = std::max<int64_t>(lower, lastRising + 1);
    uint64_t sum = 0;
    if (lastRising >= lower)
        sum += twoAlleleTablesUpTo(shift + lastRising) -
               twoAlleleTablesUpTo(shift + lower - 1);
    if (firstFalling <= upper)
        sum += twoAlleleTablesUpTo(r2 - firstFalling) -
               twoAlleleTablesUpTo(r2 - upper - 1);
    return sum;
}

// Adds `tables` to the count at once where that gives what adding its terms
// one at a time would give; says whether it did.
inline bool addExactly(CountRun& run, uint64_t tables) {
    if (static_cast<double>(static_cast<int64_t>(tables)) > EXACT_DOUBLE - run.tableCount)
        return false;
    run.tableCount = run.tableCount + static_cast<double>(static_cast<int64_t>(tables));
    spendClockBudget(run, 1);
    return true;
}

// Step L: for each a[3][2] the two-allele tables that alleles 1 and 2 allow,
// added one at a time where rounding could tell the order.
void lastLevel(CountRun& run, const uint16_t* Rvec, int lower, int upper) {
    const int64_t r1 = Rvec[0], r2 = Rvec[1], r3 = Rvec[2];
    if (addExactly(run, lastLevelTables(r1, r2, r3, lower, upper))) return;
    double count = run.tableCount;
    for (int64_t x = lower; x <= upper; x++) {
        const int64_t q1 = r1 - (r3 - x), q2 = r2 - x;
        count = count + static_cast<double>((q1 < q2 ? q1 : q2) / 2 + 1);
    }
    run.tableCount = count;
    spendClockBudget(run, static_cast<int>(upper - lower + 1));
}

// Tables of the three alleles left to step H for allele 3, a[3][3] from
// lower to upper, each with its last level.
uint64_t rowThreeTables(const uint16_t* Rvec, int lower, int upper) {
    const int64_t r1 = Rvec[0], r2 = Rvec[1], r3 = Rvec[2];
    uint64_t sum = 0;
    for (int64_t a = lower; a <= upper; a++) {
        const int64_t left = r3 - 2 * a;
        const int64_t lo = left > r1 ? left - r1 : 0, hi = left < r2 ? left : r2;
        if (lo <= hi) sum += lastLevelTables(r1, r2, left, lo, hi);
    }
    return sum;
}

// Step T for (i, j), with below = r(1) + ... + r(j-1): the range of a[i][j],
// then the step that fills it.
void stepT(CountRun& run, uint32_t i, uint32_t j, uint16_t* Rvec, int32_t below) {
    if (run.tableCount < 0) return;
    const int32_t ri = Rvec[i - 1], rj = Rvec[j - 1];
    const int lower = ri - below > 0 ? ri - below : 0;
    const int upper = ri < rj ? ri : rj;
    if (lower > upper) return;
    if (j >= 3)
        chooseHeterozygote(run, i, j, Rvec, below, lower, upper);
    else if (j == 2 && i >= 4)
        completeRow(run, i, Rvec, lower, upper);
    else if (j == 2 && i == 3)
        lastLevel(run, Rvec, lower, upper);
}

// Step H: tests the limits, then each homozygote count a[i][i] of allele i;
// for allele 3 the tables of the three alleles left are added at once where
// that is exact. The top call, for allele k, also starts the memo of the
// count. Alleles outside 3..k do nothing.
void stepH(CountRun& run, uint32_t i, uint16_t* Rvec) {
    if (run.tableCount < 0 || i < 3 || i > run.k) return;
    run.workDone += 1;
    timeTest(run);
    if (stackRunningOut(run.stack)) stopForStack(run);
    if (run.tableCount > run.countLimit) run.tableCount = -run.tableCount;
    if (i == run.k) beginCount(run, Rvec);
    uint16_t* next = Rvec + run.k;
    std::memcpy(next, Rvec, run.vectorBytes);
    const int32_t ri = Rvec[i - 1];
    const int32_t below = copiesBelow(Rvec, i - 2);
    const int32_t s = ri - (below + Rvec[i - 2]);
    const int lower = s >= 2 ? s >> 1 : 0;
    const int upper = ri / 2;
    if (i == 3 && !(run.tableCount < 0) &&
        addExactly(run, rowThreeTables(Rvec, lower, upper)))
        return;
    for (int a = lower; a <= upper && !(run.tableCount < 0); a++) {
        next[i - 1] = static_cast<uint16_t>(ri - 2 * a);
        stepT(run, i, i - 1, next, below);
    }
}

// A run for the exported steps, from the module-level state that their
// caller has set; the memo is nodez itself.
void loadModuleRun(CountRun& run) {
    std::memset(static_cast<void*>(&run), 0, sizeof run);
    run.k = nAlleles;
    run.vectorBytes = static_cast<size_t>(Rbytes);
    run.work = Rarray;
    run.hashCoefs = hashCoefs;
    run.tableCount = tableCount;
    run.countLimit = countLimit;
    run.start = start;
    run.timeLimit = timeLimit;
    run.nodes = nodez;
    run.nextNode = nextNode;
    run.index = static_cast<uint32_t*>(hostCalloc(INDEX_SLOTS, sizeof(uint32_t)));
    run.clockBudget = CLOCK_STRIDE;
    guardMainStack(run.stack, static_cast<int>(run.k));
    startInterruptPoll(run.poll);
}

// Releases what a run allocated for itself (not its work vectors or
// coefficients, which are the caller's).
void releaseCaches(CountRun& run) {
    hostFree(run.index);
    run.index = nullptr;
    if (run.identities) hostFree(run.identities);
    run.identities = nullptr;
}

// The one place where a count's state reaches the library's module-level
// variables, which callers may read after the call (see zygotab.h).
void publishCount(const CountRun& run) {
    tableCount = run.tableCount;
    countLimit = run.countLimit;
    nAlleles = run.k;
    Rbytes = static_cast<int>(run.vectorBytes);
    timeLimit = run.timeLimit;
    start = run.start;
    if (run.nodes != nodez)
        std::memcpy(nodez, run.nodes, static_cast<size_t>(run.nextNode) * sizeof(CountNode));
    nextNode = run.nextNode;
}

}  // namespace

// Step H for a caller that has set the module-level state of a count.
int homozygoteStep(uint32_t i, uint16_t* Rvec) {
    CountRun run;
    loadModuleRun(run);
    stepH(run, i, Rvec);
    releaseCaches(run);
    publishCount(run);
    return run.stopCause;
}

// Step T for (i, j); pairs outside 2 <= j < i <= k do nothing.
int heterozygoteStep(uint32_t i, uint32_t j, uint16_t* Rvec) {
    if (!(j >= 2 && j < i && i <= nAlleles)) return RUNNING;
    CountRun run;
    loadModuleRun(run);
    stepT(run, i, j, Rvec, copiesBelow(Rvec, j - 1));
    releaseCaches(run);
    publishCount(run);
    return run.stopCause;
}

// The key of sub-problem (a, Rvec): the remaining counts as the digits of a
// mixed-radix number with radices m + 1, and the allele above them all.
uint64_t makeHash(uint32_t a, uint16_t* Rvec) {
    uint64_t key = Rvec[0];
    for (uint32_t t = 2; t <= nAlleles; t++) key += Rvec[t - 1] * hashCoefs[t - 2];
    return key + a * hashCoefs[nAlleles - 1];
}

// Tables of two alleles: one for every homozygote count 0..min(m1, m2)/2 of
// the allele with fewer copies.
double twoAlleleSpecialCase(int* counts) {
    const double g = std::fmin(static_cast<double>(counts[0]),
                               static_cast<double>(counts[1]));
    return static_cast<double>(static_cast<uint32_t>(static_cast<int64_t>(g * 0.5 + 1.0)));
}

namespace {

// Sets up a count of k >= 3 alleles: the work vectors with the counts in
// vector 0, the key coefficients (the products of the radices m + 1, or
// `coefs` when given), an empty memo and the clock.
void setUpCount(CountRun& run, const int* counts, int k, const double* coefs,
                double ceiling, int timeLimitSecs, double workLimit = 0) {
    run.k = static_cast<uint32_t>(k);
    run.vectorBytes = 2 * static_cast<size_t>(k);
    run.countLimit = ceiling;
    run.work = static_cast<uint16_t*>(
        hostCalloc(static_cast<size_t>(k * k * (k - 1) / 2), sizeof(uint16_t)));
    for (int t = 0; t < k; t++) run.work[t] = static_cast<uint16_t>(counts[t]);
    run.hashCoefs = static_cast<uint64_t*>(hostCalloc(static_cast<size_t>(k), sizeof(uint64_t)));
    run.hashCoefs[0] = static_cast<uint64_t>(static_cast<int64_t>(counts[0] + 1));
    for (int l = 1; l < k; l++)
        run.hashCoefs[l] = static_cast<uint64_t>(static_cast<int64_t>(counts[l] + 1)) *
                           run.hashCoefs[l - 1];
    if (coefs != nullptr)
        for (int l = 0; l < k; l++) run.hashCoefs[l] = static_cast<uint64_t>(coefs[l]);
    run.nodes = static_cast<CountNode*>(hostCalloc(MEMO_SIZE, sizeof(CountNode)));
    run.index = static_cast<uint32_t*>(hostCalloc(INDEX_SLOTS, sizeof(uint32_t)));
    run.timeLimit = timeLimitSecs;
    run.workLimit = workLimit;
    guardMainStack(run.stack, k);
    startInterruptPoll(run.poll);
    run.start = time(nullptr);
}

// Runs the count set up by setUpCount, releases everything, publishes its
// state, and returns the cause that stopped it (RUNNING when none did, or
// when the ceiling, the time limit or the cap on steps did; `outOfWork`
// says whether the cap did).
int runCount(CountRun& run, bool* outOfWork = nullptr) {
    if (!(run.tableCount < 0)) stepH(run, run.k, run.work);
    const int why = run.stopCause;
    if (outOfWork) *outOfWork = run.outOfWork;
    hostFree(run.hashCoefs);
    hostFree(run.work);
    releaseCaches(run);
    publishCount(run);
    hashCoefs = nullptr;
    Rarray = nullptr;
    hostFree(run.nodes);
    hostFree(&run);
    return why;
}

}  // namespace

// The one body of the count, behind xcount and countRun (see zygotab.h).
int countTables(const int* counts, int k, double ceiling, int timeLimitSecs,
                double* signedTables, double workLimit, bool* outOfWork) {
    countLimit = ceiling;
    if (1.0 > ceiling) countLimit = 1e100;
    tableCount = 0;
    if (k == 2) {
        *signedTables = twoAlleleSpecialCase(const_cast<int*>(counts));
        return RUNNING;
    }
    CountRun& run = *static_cast<CountRun*>(hostCalloc(1, sizeof(CountRun)));
    setUpCount(run, counts, k, nullptr, countLimit, timeLimitSecs, workLimit);
    const int why = runCount(run, outOfWork);
    *signedTables = tableCount;
    return why;
}

// The tests read the memo that this leaves in nodez, and run the steps
// under key coefficients that make keys collide, which xcount never forms.
int probeCount(const int* counts, int k, const double* coefs, double ceiling,
               double startCount) {
    CountRun& run = *static_cast<CountRun*>(hostCalloc(1, sizeof(CountRun)));
    setUpCount(run, counts, k, coefs, ceiling, 1000);
    run.tableCount = startCount;
    return runCount(run);
}
