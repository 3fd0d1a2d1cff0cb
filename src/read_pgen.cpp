// PLINK 2 genotypes: the variants of a .pvar and the hard calls of a .pgen,
// counted a block of variants at a time on several threads.
//
// A .pgen holds each variant's calls in one of several record layouts: a
// plain 2-bit array, two common categories as one bit a sample with the
// rest listed, a list of the samples that differ from one category, or a
// list of the samples that differ from the last record not so stored (the
// "LD-compressed" records). Calls of alleles past the first ALT are patched
// in after the 2-bit array. Every layout is turned into a 2-bit row, counted
// as the rows of a .bed are; dosages and phase, which follow the hard calls
// in a record, are skipped.
//
// A file is opened once per run and read by position through one
// descriptor, which the threads share: a file replaced on disk during a run
// is not mixed with the one opened. Every size and offset that the file
// declares is checked against the file's size and the format's limits
// before anything is read by it.
#include "readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>

namespace {

// ---- The file and its header ----

const unsigned char pgenMagic[2] = {0x6c, 0x1b};

// Storage modes of the third byte that are read.
enum StorageMode : int {
    MODE_BED = 0x01,            // a PLINK 1 variant-major .bed
    MODE_FIXED = 0x02,          // fixed-width 2-bit records
    MODE_FIXED_DOSAGE = 0x03,   // fixed-width records with a dosage a sample
    MODE_FIXED_PHASED = 0x04,   // ... and a dosage phase a sample
    MODE_VARIABLE = 0x10,       // variable-width records, indexed in the header
    MODE_VARIABLE_EXT = 0x11    // the same with ignorable extensions
};

// Variants a block of the index holds (the last may hold fewer).
constexpr uint32_t BLOCK_VARIANTS = PGEN_BLOCK_VARIANTS;
// The largest record the format allows.
constexpr uint64_t MAX_RECORD_BYTES = 4294736160ull;
// Records are read from the file in windows of about this size.
constexpr size_t READ_WINDOW = size_t{1} << 20;

uint64_t littleEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Reads `size` bytes at `at`; false on a short read.
bool readAt(const PgenFile& f, uint64_t at, size_t size, unsigned char* into) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(f.fd, into + done, size - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

std::string hexBytes(const unsigned char* p, size_t n) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", p[i]);
        out += buf;
    }
    return out;
}

std::string number(uint64_t v) { return std::to_string(v); }

}  // namespace

bool openPgen(const char* path, int expectSamples, double expectVariants, PgenFile& f) noexcept {
    try {
        f.path = path;
        f.fd = ::open(path, O_RDONLY);
        if (f.fd < 0) {
            f.error = std::string("cannot open ") + path + ": " + std::strerror(errno);
            return false;
        }
        struct stat st;
        if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            f.error = std::string(path) + " is not a regular file";
            return false;
        }
        f.fileSize = static_cast<uint64_t>(st.st_size);
        unsigned char head[12] = {0};
        size_t got = static_cast<size_t>(std::min<uint64_t>(f.fileSize, sizeof head));
        if (!readAt(f, 0, got, head)) {
            f.error = std::string("cannot read ") + path;
            return false;
        }
        if (got < 3 || head[0] != pgenMagic[0] || head[1] != pgenMagic[1]) {
            f.error = std::string(path) + " is not a .pgen: its first bytes are " +
                      hexBytes(head, std::min<size_t>(got, 3)) + " (" + number(got) +
                      " bytes read), where a .pgen starts with 6c 1b";
            return false;
        }
        f.mode = head[2];
        if (f.mode == 0x20 || f.mode == 0x21) {
            f.error = std::string(path) + " keeps its index in a separate file (storage mode " +
                      hexBytes(head + 2, 1) + "), which is not read: rewrite it with " +
                      "plink2 --pfile <prefix> --make-pgen";
            return false;
        }
        if (f.mode != MODE_BED && f.mode != MODE_FIXED && f.mode != MODE_FIXED_DOSAGE &&
            f.mode != MODE_FIXED_PHASED && f.mode != MODE_VARIABLE && f.mode != MODE_VARIABLE_EXT) {
            f.error = std::string(path) + " has the storage mode " + hexBytes(head + 2, 1) +
                      " (its third byte), which is not read; the modes read are 01 (a .bed), "
                      "02, 03, 04, 10 and 11";
            return false;
        }
        if (f.mode == MODE_BED) {
            f.nVariants = static_cast<uint32_t>(expectVariants);
            f.nSamples = static_cast<uint32_t>(expectSamples);
            f.rowBytes = (f.nSamples + 3) / 4;
            f.firstRecord = 3;
            f.recordBytes = f.rowBytes;
            uint64_t want = 3 + f.recordBytes * f.nVariants;
            if (f.fileSize != want) {
                f.error = std::string(path) + " has " + number(f.fileSize) + " bytes; its .pvar (" +
                          number(f.nVariants) + " variants) and .psam (" + number(f.nSamples) +
                          " samples) call for 3 + " + number(f.nVariants) + " x " +
                          number(f.recordBytes) + " = " + number(want) + " bytes";
                return false;
            }
            return true;
        }
        if (got < 12) {
            f.error = std::string(path) + " ends inside its header (" + number(f.fileSize) +
                      " bytes; the header alone takes 12)";
            return false;
        }
        f.nVariants = static_cast<uint32_t>(littleEndian(head + 3, 4));
        f.nSamples = static_cast<uint32_t>(littleEndian(head + 7, 4));
        if (f.nSamples != static_cast<uint32_t>(expectSamples)) {
            f.error = std::string(path) + " holds the genotypes of " + number(f.nSamples) +
                      " samples, but its .psam lists " + number(static_cast<uint64_t>(expectSamples)) +
                      ": give the .psam written with this .pgen";
            return false;
        }
        if (static_cast<double>(f.nVariants) != expectVariants) {
            f.error = std::string(path) + " holds " + number(f.nVariants) +
                      " variants, but its .pvar lists " +
                      number(static_cast<uint64_t>(expectVariants)) +
                      ": give the .pvar written with this .pgen";
            return false;
        }
        f.rowBytes = (static_cast<size_t>(f.nSamples) + 3) / 4;
        int layout = head[11];
        f.alleleCountBytes = layout >> 4 & 3;
        f.refFlags = (layout >> 6) == 3;
        if (f.mode != MODE_VARIABLE && f.mode != MODE_VARIABLE_EXT) {
            f.firstRecord = 12 + (f.refFlags ? (uint64_t{f.nVariants} + 7) / 8 : 0);
            f.recordBytes = f.rowBytes;
            if (f.mode == MODE_FIXED_DOSAGE) f.recordBytes += 2 * uint64_t{f.nSamples};
            if (f.mode == MODE_FIXED_PHASED) f.recordBytes += 4 * uint64_t{f.nSamples};
            uint64_t want = f.firstRecord + f.recordBytes * f.nVariants;
            if (f.fileSize != want) {
                f.error = std::string(path) + " has " + number(f.fileSize) + " bytes; its header (" +
                          number(f.nVariants) + " variants of " + number(f.recordBytes) +
                          " bytes from byte " + number(f.firstRecord) + ") calls for " +
                          number(want) + (f.fileSize < want ? " (the file is truncated)" : "");
                return false;
            }
            return true;
        }
        if ((layout & 15) > 7) {
            f.error = std::string(path) + ": the header's byte 11 is " + hexBytes(head + 11, 1) +
                      ", whose low four bits (" + number(layout & 15) +
                      ") give no layout of record types and lengths that is read (0 to 7)";
            return false;
        }
        f.typeBits = (layout & 15) < 4 ? 4 : 8;
        f.lengthBytes = (layout & 3) + 1;
        uint64_t blocks = (uint64_t{f.nVariants} + BLOCK_VARIANTS - 1) / BLOCK_VARIANTS;
        uint64_t at = 12 + 8 * blocks;
        if (at > f.fileSize) {
            f.error = std::string(path) + " ends inside its header (" + number(f.fileSize) +
                      " bytes, where the offsets of its " + number(blocks) +
                      " blocks of variants end at byte " + number(at) + ")";
            return false;
        }
        std::vector<unsigned char> offsets(8 * blocks);
        if (!readAt(f, 12, offsets.size(), offsets.data())) {
            f.error = std::string("cannot read ") + path;
            return false;
        }
        f.blockStart.resize(blocks);
        f.blockIndex.resize(blocks + 1);
        for (uint64_t b = 0; b < blocks; ++b) {
            f.blockStart[b] = littleEndian(offsets.data() + 8 * b, 8);
            uint64_t n = std::min<uint64_t>(BLOCK_VARIANTS, f.nVariants - b * BLOCK_VARIANTS);
            f.blockIndex[b] = at;
            at += (f.typeBits == 4 ? (n + 1) / 2 : n) + (f.lengthBytes + f.alleleCountBytes) * n +
                  (f.refFlags ? (n + 7) / 8 : 0);
        }
        f.blockIndex[blocks] = at;
        if (at > f.fileSize) {
            f.error = std::string(path) + " ends inside its header (" + number(f.fileSize) +
                      " bytes, where the index of its " + number(f.nVariants) +
                      " variants ends at byte " + number(at) + ")";
            return false;
        }
        for (uint64_t b = 0; b < blocks; ++b) {
            uint64_t low = b ? f.blockStart[b - 1] + 1 : at;
            if (f.blockStart[b] < low || f.blockStart[b] >= f.fileSize) {
                f.error = std::string(path) + " is damaged: the header puts variant " +
                          number(b * BLOCK_VARIANTS + 1) + " at byte " + number(f.blockStart[b]) +
                          ", outside bytes " + number(low) + " to " + number(f.fileSize - 1) +
                          " where it can be";
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        f.error = std::string("reading ") + path + ": " + e.what();
        return false;
    }
}

namespace {

// ---- Decoding a record ----

// Bytes of a record walked with bounds: every read checks that the bytes
// are there, and a failure leaves the reason.
struct Bytes {
    const unsigned char* p;
    const unsigned char* end;
    const char* why = nullptr;

    bool need(uint64_t n) {
        if (static_cast<uint64_t>(end - p) >= n) return true;
        why = "it ends before the data it declares";
        return false;
    }
    bool varint(uint32_t& v) {
        uint64_t x = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            if (p == end) {
                why = "it ends inside a number";
                return false;
            }
            unsigned char c = *p++;
            x |= static_cast<uint64_t>(c & 0x7f) << shift;
            if (!(c & 0x80)) {
                if (x > UINT32_MAX) break;
                v = static_cast<uint32_t>(x);
                return true;
            }
        }
        why = "it holds a number beyond 32 bits";
        return false;
    }
};

inline int codeAt(const unsigned char* row, uint32_t s) { return row[s >> 2] >> (2 * (s & 3)) & 3; }

inline void setCode(unsigned char* row, uint32_t s, int code) {
    int shift = 2 * (s & 3);
    row[s >> 2] = static_cast<unsigned char>((row[s >> 2] & ~(3 << shift)) | code << shift);
}

// Walks a list of increasing sample numbers (with a 2-bit code each when
// `coded`), calling visit(sample, code); the code is 0 where none is stored.
template <typename Visit>
bool readDifflist(Bytes& b, uint32_t nSamples, bool coded, Visit visit) {
    uint32_t length;
    if (!b.varint(length)) return false;
    if (length == 0) return true;
    if (length > nSamples) {
        b.why = "it lists more samples than the file holds";
        return false;
    }
    uint32_t groups = (length + 63) / 64;
    int idBytes = nSamples <= (1u << 8) ? 1 : nSamples <= (1u << 16) ? 2 : nSamples <= (1u << 24) ? 3 : 4;
    const unsigned char* firsts = b.p;
    uint64_t codeBytes = coded ? (uint64_t{length} + 3) / 4 : 0;
    if (!b.need(uint64_t{groups} * idBytes + (groups - 1) + codeBytes)) return false;
    const unsigned char* sizes = firsts + groups * idBytes;
    const unsigned char* codes = sizes + (groups - 1);
    b.p = codes + codeBytes;
    uint32_t sample = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        uint32_t first = static_cast<uint32_t>(littleEndian(firsts + g * idBytes, idBytes));
        if (g > 0 && first <= sample) {
            b.why = "its sample numbers do not increase";
            return false;
        }
        sample = first;
        uint32_t inGroup = std::min<uint32_t>(64, length - 64 * g);
        const unsigned char* groupStart = b.p;
        for (uint32_t k = 0; k < inGroup; ++k) {
            if (k > 0) {
                uint32_t step;
                if (!b.varint(step)) return false;
                if (step == 0 || step > nSamples - 1 - sample) {
                    b.why = step ? "it lists a sample past the last" : "it lists a sample twice";
                    return false;
                }
                sample += step;
            }
            if (sample >= nSamples) {
                b.why = "it lists a sample past the last";
                return false;
            }
            uint32_t i = 64 * g + k;
            visit(sample, coded ? codes[i >> 2] >> (2 * (i & 3)) & 3 : 0);
        }
        if (g + 1 < groups && static_cast<uint64_t>(b.p - groupStart) != uint64_t{sizes[g]} + 63) {
            b.why = "the sizes of its groups do not match their contents";
            return false;
        }
    }
    return true;
}

bool patchRow(Bytes& b, uint32_t nSamples, unsigned char* row) {
    return readDifflist(b, nSamples, true, [&](uint32_t s, int code) { setCode(row, s, code); });
}

// The two categories of a record that stores one bit a sample, by the code
// of its first byte (0 where the code is not defined).
int oneBitPair(int code, int& low, int& high) {
    switch (code) {
        case 1: low = 0; high = 1; return 1;
        case 2: low = 0; high = 2; return 1;
        case 3: low = 0; high = 3; return 1;
        case 5: low = 1; high = 2; return 1;
        case 6: low = 1; high = 3; return 1;
        case 9: low = 2; high = 3; return 1;
        default: return 0;
    }
}

// Spreads the 8 bits of a byte over the low bits of 8 2-bit fields.
struct SpreadTable {
    uint16_t entry[256];
    SpreadTable() {
        for (int byte = 0; byte < 256; ++byte) {
            uint16_t e = 0;
            for (int k = 0; k < 8; ++k)
                if (byte >> k & 1) e = static_cast<uint16_t>(e | 1 << (2 * k));
            entry[byte] = e;
        }
    }
};
const SpreadTable spreadTable;

// A call of alleles past the first ALT patched over a sample's category:
// the sample, the category it was in (1 or 2) and its two alleles.
struct AllelePatch {
    uint32_t sample;
    int category;
    int low;
    int high;
};

// Bits a patched allele takes, for n ALT alleles: for heterozygotes with
// REF (the ALT index less 2) and for genotypes of two ALT alleles (each ALT
// index less 1).
int refPatchWidth(uint32_t n) {
    return n == 2 ? 0 : n == 3 ? 1 : n <= 5 ? 2 : n <= 17 ? 4 : n <= 257 ? 8 : n <= 65537 ? 16 : 24;
}
int altPatchWidth(uint32_t n) {
    return n <= 4 ? 2 : n <= 16 ? 4 : n <= 256 ? 8 : n <= 65536 ? 16 : 24;
}

// The value of `width` bits at bit `bit` of p, lowest bits first; widths
// below 8 never cross a byte, wider ones start on one.
inline uint32_t bitsAt(const unsigned char* p, uint64_t bit, int width) {
    if (width < 8) return p[bit >> 3] >> (bit & 7) & ((1u << width) - 1);
    return static_cast<uint32_t>(littleEndian(p + (bit >> 3), width / 8));
}

// A reader of consecutive variants of an open file, one a thread.
struct PgenCursor {
    const PgenFile& file;
    uint32_t block = UINT32_MAX;           // the block whose index is loaded
    std::vector<unsigned char> types;      // record types of that block
    std::vector<uint64_t> starts;          // record offsets of that block, and its end
    std::vector<uint32_t> alleleCounts;    // allele counts of that block, when stored
    std::vector<unsigned char> window;     // bytes [windowAt, windowAt + size) of the file
    uint64_t windowAt = 0;
    std::vector<unsigned char> base;       // calls of the last record not LD-compressed
    std::vector<unsigned char> derived;    // calls of an LD-compressed record
    std::vector<uint32_t> members;         // samples of one category, in order
    std::vector<AllelePatch> patches;      // of the variant decoded last
    uint32_t baseVariant = UINT32_MAX;     // the variant whose calls `base` holds
    uint32_t stop;                         // the first variant it is not to read
    const unsigned char* calls = nullptr;  // calls of the variant decoded last
    std::string error;

    PgenCursor(const PgenFile& f, uint32_t end)
        : file(f), base(f.rowBytes), derived(f.rowBytes), stop(end) {}
};

bool fail(PgenCursor& c, uint32_t v, const std::string& what) {
    c.error = c.file.path + ": variant " + number(uint64_t{v} + 1) + ": " + what;
    return false;
}

// Loads the index of block b: record types, offsets and allele counts,
// checking that the records fit the file and start where the header says.
bool loadBlock(PgenCursor& c, uint32_t b) {
    const PgenFile& f = c.file;
    uint32_t first = b * BLOCK_VARIANTS;
    uint32_t n = std::min<uint32_t>(BLOCK_VARIANTS, f.nVariants - first);
    std::vector<unsigned char> index(f.blockIndex[b + 1] - f.blockIndex[b]);
    if (!readAt(f, f.blockIndex[b], index.size(), index.data())) {
        c.error = std::string("cannot read the header of ") + f.path;
        return false;
    }
    const unsigned char* lengths = index.data() + (f.typeBits == 4 ? (n + 1) / 2 : n);
    const unsigned char* counts = lengths + static_cast<size_t>(f.lengthBytes) * n;
    c.types.resize(n);
    c.starts.resize(n + 1);
    c.starts[0] = f.blockStart[b];
    for (uint32_t i = 0; i < n; ++i) {
        c.types[i] = f.typeBits == 4 ? (index[i / 2] >> (4 * (i & 1)) & 15) : index[i];
        uint64_t len = littleEndian(lengths + static_cast<size_t>(f.lengthBytes) * i, f.lengthBytes);
        if (len == 0 || len > MAX_RECORD_BYTES)
            return fail(c, first + i, "the header gives its record a length of " + number(len) +
                                          " bytes (1 to " + number(MAX_RECORD_BYTES) + " are possible)");
        c.starts[i + 1] = c.starts[i] + len;
        int main = c.types[i] & 7;
        if (main == 5)
            return fail(c, first + i, "its record type " + hexBytes(&c.types[i], 1) +
                                          " stores its calls in the reserved way 5, which is not read");
        if (i == 0 && (main == 2 || main == 3))
            return fail(c, first + i, "the first record of a block of 65536 refers to the record "
                                      "before it (type " + hexBytes(&c.types[i], 1) +
                                      "): the file is damaged");
    }
    uint64_t end = c.starts[n];
    if (b + 1 < f.blockStart.size() ? end != f.blockStart[b + 1] : end > f.fileSize)
        return fail(c, first + n - 1,
                    "the records of variants " + number(uint64_t{first} + 1) + " to " +
                        number(uint64_t{first} + n) + " end at byte " + number(end) + ", where " +
                        (b + 1 < f.blockStart.size()
                             ? "the header starts the next block at byte " + number(f.blockStart[b + 1])
                             : "the file has " + number(f.fileSize) + " bytes (it is truncated)"));
    c.alleleCounts.clear();
    if (f.alleleCountBytes)
        for (uint32_t i = 0; i < n; ++i)
            c.alleleCounts.push_back(static_cast<uint32_t>(
                littleEndian(counts + static_cast<size_t>(f.alleleCountBytes) * i, f.alleleCountBytes)));
    c.block = b;
    return true;
}

// Where the records that the cursor is to read end, as far as the loaded
// block tells.
uint64_t readUntil(const PgenCursor& c) {
    const PgenFile& f = c.file;
    if (f.mode != MODE_VARIABLE && f.mode != MODE_VARIABLE_EXT)
        return f.firstRecord + uint64_t{c.stop} * f.recordBytes;
    uint64_t local = c.stop - uint64_t{c.block} * BLOCK_VARIANTS;
    return local < c.types.size() ? c.starts[local] : c.starts.back();
}

// The `size` bytes of a record at `at`, read into the cursor's window with
// those that follow up to the end of what the cursor is to read, when not
// there yet.
const unsigned char* recordBytes(PgenCursor& c, uint64_t at, uint64_t size) {
    if (at < c.windowAt || at + size > c.windowAt + c.window.size()) {
        uint64_t ahead = std::min<uint64_t>(READ_WINDOW, std::max(readUntil(c), at) - at);
        uint64_t take = std::max<uint64_t>(size, ahead);
        c.window.resize(static_cast<size_t>(take));
        c.windowAt = at;
        if (!readAt(c.file, at, c.window.size(), c.window.data())) {
            c.window.clear();
            return nullptr;
        }
    }
    return c.window.data() + (at - c.windowAt);
}

// The samples whose calls in `row` are of category `code`, in order.
void membersOf(const unsigned char* row, uint32_t nSamples, int code, std::vector<uint32_t>& out) {
    out.clear();
    for (uint32_t s = 0; s < nSamples; ++s)
        if (codeAt(row, s) == code) out.push_back(s);
}

// Reads the patches of one category (1: heterozygotes with REF, 2: two ALT
// alleles) of a record's multi-allelic track into c.patches.
bool readPatches(PgenCursor& c, Bytes& b, int format, int category, uint32_t nAlt) {
    const uint32_t nSamples = c.file.nSamples;
    std::vector<uint32_t>& chosen = c.members;
    if (format == 15) return true;
    if (format == 0) {
        std::vector<uint32_t> all;
        membersOf(c.calls, nSamples, category, all);
        if (!b.need((all.size() + 7) / 8)) return false;
        chosen.clear();
        for (size_t j = 0; j < all.size(); ++j)
            if (b.p[j >> 3] >> (j & 7) & 1) chosen.push_back(all[j]);
        b.p += (all.size() + 7) / 8;
    } else if (format == 1) {
        chosen.clear();
        bool inCategory = true;
        if (!readDifflist(b, nSamples, false, [&](uint32_t s, int) {
                inCategory = inCategory && codeAt(c.calls, s) == category;
                chosen.push_back(s);
            }))
            return false;
        if (!inCategory) {
            b.why = "its multi-allelic calls patch a sample whose call is not of that kind";
            return false;
        }
    } else {
        b.why = "its multi-allelic calls are stored in a way that is not read";
        return false;
    }
    uint64_t k = chosen.size();
    if (category == 1) {
        int w = refPatchWidth(nAlt);
        if (!b.need((k * w + 7) / 8)) return false;
        for (uint64_t j = 0; j < k; ++j) {
            uint32_t alt = w ? bitsAt(b.p, j * w, w) + 2 : 2;
            if (alt > nAlt) {
                b.why = "it calls an allele beyond the site's";
                return false;
            }
            c.patches.push_back({chosen[j], 1, 0, static_cast<int>(alt)});
        }
        b.p += (k * w + 7) / 8;
    } else if (nAlt == 2) {
        if (!b.need((k + 7) / 8)) return false;
        for (uint64_t j = 0; j < k; ++j)
            c.patches.push_back({chosen[j], 2, (b.p[j >> 3] >> (j & 7) & 1) ? 2 : 1, 2});
        b.p += (k + 7) / 8;
    } else {
        int w = altPatchWidth(nAlt);
        if (!b.need((2 * k * w + 7) / 8)) return false;
        for (uint64_t j = 0; j < k; ++j) {
            uint32_t low = bitsAt(b.p, 2 * j * w, w) + 1;
            uint32_t high = bitsAt(b.p, (2 * j + 1) * w, w) + 1;
            if (low > high || high > nAlt) {
                b.why = low > high ? "it stores a pair of alleles out of order"
                                   : "it calls an allele beyond the site's";
                return false;
            }
            c.patches.push_back({chosen[j], 2, static_cast<int>(low), static_cast<int>(high)});
        }
        b.p += (2 * k * w + 7) / 8;
    }
    return true;
}

// Decodes the main track of record `type` (the calls in four categories)
// from b: c.calls points to them after, in the cursor's rows or, for a
// plain row that no record refers to (`kept` false), in the record itself.
bool decodeCalls(PgenCursor& c, uint32_t v, int type, Bytes& b, bool kept) {
    const PgenFile& f = c.file;
    const size_t bytes = f.rowBytes;
    int main = type & 7;
    bool derived = main == 2 || main == 3;
    unsigned char* row = derived ? c.derived.data() : c.base.data();
    bool ok = true;
    switch (main) {
        case 0:
            ok = b.need(bytes);
            if (ok) {
                if (kept) std::memcpy(row, b.p, bytes);
                else row = const_cast<unsigned char*>(b.p);
                b.p += bytes;
            }
            break;
        case 1: {
            int low, high;
            ok = b.need(1 + (uint64_t{f.nSamples} + 7) / 8);
            if (!ok) break;
            if (!oneBitPair(b.p[0], low, high))
                return fail(c, v, "its record stores two categories a bit under the code " +
                                      hexBytes(b.p, 1) + ", which is not one of 01 02 03 05 06 09");
            const unsigned char* bits = b.p + 1;
            uint32_t lowFill = static_cast<uint32_t>(low) * 0x55u;
            uint32_t step = static_cast<uint32_t>(high - low);
            for (size_t j = 0; j < bytes; ++j) {
                uint32_t spread = spreadTable.entry[bits[j >> 1]] >> (8 * (j & 1)) & 0xff;
                row[j] = static_cast<unsigned char>(lowFill + spread * step);
            }
            b.p += 1 + (f.nSamples + 7) / 8;
            ok = patchRow(b, f.nSamples, row);
            break;
        }
        case 2:
        case 3:
            if (c.baseVariant == UINT32_MAX)
                return fail(c, v, "its record refers to an earlier record that the file lacks");
            std::memcpy(row, c.base.data(), bytes);
            ok = patchRow(b, f.nSamples, row);
            if (ok && main == 3)
                for (size_t j = 0; j < bytes; ++j)  // categories 0 and 2 swapped
                    row[j] = static_cast<unsigned char>(row[j] ^ ((~row[j] & 0x55) << 1));
            break;
        default:  // 4, 6, 7: everyone in category 0, 2 or 3 but those listed
            std::memset(row, (main == 4 ? 0 : main == 6 ? 2 : 3) * 0x55, bytes);
            ok = patchRow(b, f.nSamples, row);
            break;
    }
    if (!ok) return fail(c, v, std::string("its record is damaged: ") + b.why);
    if (!derived) c.baseVariant = kept || main != 0 ? v : UINT32_MAX;
    c.calls = row;
    return true;
}

// Decodes the hard calls of record `type` [p, end) of a site of `alleles`
// alleles into c.calls (2-bit .pgen codes) and c.patches.
bool decodeRecord(PgenCursor& c, uint32_t v, int type, const unsigned char* p,
                  const unsigned char* end, uint32_t alleles, bool kept) {
    Bytes b{p, end};
    if (!decodeCalls(c, v, type, b, kept)) return false;
    c.patches.clear();
    if (!(type & 8)) return true;
    if (alleles <= 2)
        return fail(c, v, "its record holds calls of a third allele, but the .pvar gives the "
                          "site " + number(alleles) + " alleles");
    if (!b.need(1)) return fail(c, v, std::string("its record is damaged: ") + b.why);
    int formats = *b.p++;
    if (!readPatches(c, b, formats & 15, 1, alleles - 1) ||
        !readPatches(c, b, formats >> 4, 2, alleles - 1))
        return fail(c, v, std::string("its record is damaged: ") + b.why);
    return true;
}

// Positions the cursor at variant v of a variable-width file: loads its
// block and decodes, when v's record refers back, the calls of the last
// record before v that does not.
bool seekVariant(PgenCursor& c, uint32_t v) {
    uint32_t b = v / BLOCK_VARIANTS;
    if (c.block != b && !loadBlock(c, b)) return false;
    uint32_t i = v - b * BLOCK_VARIANTS;
    auto refersBack = [&](uint32_t j) { return (c.types[j] & 7) == 2 || (c.types[j] & 7) == 3; };
    if (!refersBack(i)) return true;
    uint32_t j = i;
    while (j > 0 && refersBack(j)) --j;
    uint64_t size = c.starts[j + 1] - c.starts[j];
    const unsigned char* p = recordBytes(c, c.starts[j], size);
    if (!p) {
        c.error = std::string("cannot read the genotypes of ") + c.file.path;
        return false;
    }
    Bytes bytes{p, p + size};
    return decodeCalls(c, b * BLOCK_VARIANTS + j, c.types[j], bytes, true);
}

// The calls of variant v (a site of k alleles), decoded by a cursor that
// has just decoded v - 1 or been positioned at v: a 2-bit row in .pgen
// codes, or in .bed codes for a .bed; nullptr with c.error set when they
// cannot be read.
const unsigned char* callsOf(PgenCursor& c, uint32_t v, uint32_t k) {
    const PgenFile& f = c.file;
    c.patches.clear();
    if (f.mode != MODE_VARIABLE && f.mode != MODE_VARIABLE_EXT) {
        // Fixed-width records: a 2-bit row first, dosages after it.
        const unsigned char* p = recordBytes(c, f.firstRecord + uint64_t{v} * f.recordBytes, f.recordBytes);
        if (!p) c.error = "cannot read the genotypes of " + f.path;
        return p;
    }
    uint32_t b = v / BLOCK_VARIANTS;
    if (c.block != b && !loadBlock(c, b)) return nullptr;
    uint32_t j = v - b * BLOCK_VARIANTS;
    if (!c.alleleCounts.empty() && c.alleleCounts[j] != k) {
        fail(c, v, "the .pgen gives the site " + number(c.alleleCounts[j]) + " alleles, its .pvar " +
                       number(k));
        return nullptr;
    }
    uint64_t size = c.starts[j + 1] - c.starts[j];
    const unsigned char* p = recordBytes(c, c.starts[j], size);
    if (!p) {
        c.error = "cannot read the genotypes of " + f.path;
        return nullptr;
    }
    // The calls are kept when the next record refers to them.
    bool kept = j + 1 < c.types.size() && ((c.types[j + 1] & 7) == 2 || (c.types[j + 1] & 7) == 3);
    if (!decodeRecord(c, v, c.types[j], p, p + size, k, kept)) return nullptr;
    return c.calls;
}

}  // namespace

bool countPgenBlock(PgenFile& f, uint32_t first, int count, const int* sex, const int* kind,
                    const int* alleles, int threads, int* out) noexcept {
    try {
        size_t bytes = f.rowBytes;
        std::vector<unsigned char> masks(3 * bytes, 0);
        unsigned char* all = masks.data();
        unsigned char* male = all + bytes;
        unsigned char* unknown = male + bytes;
        int n = static_cast<int>(f.nSamples);
        bedMasks(sex, n, [](int s) { return s != SEX_OUT; }, all);
        bedMasks(sex, n, [](int s) { return s == SEX_MALE; }, male);
        bedMasks(sex, n, [](int s) { return s == SEX_UNKNOWN; }, unknown);
        int parts = std::min(count, 4 * std::max(1, threads));
        std::vector<std::string> errors(static_cast<size_t>(std::max(parts, 0)));
        std::vector<std::vector<int>> partTables(errors.size());
        f.tableAt.assign(static_cast<size_t>(count), NO_TABLE);
        bool variable = f.mode == MODE_VARIABLE || f.mode == MODE_VARIABLE_EXT;
        auto countRow = f.mode == MODE_BED ? countBedRow : countPgenRow;
        bool whole = parallelFor(parts, threads, [&](int part) {
            int lo = static_cast<int>(static_cast<long long>(count) * part / parts);
            int hi = static_cast<int>(static_cast<long long>(count) * (part + 1) / parts);
            std::string& error = errors[static_cast<size_t>(part)];
            std::vector<int>& tables = partTables[static_cast<size_t>(part)];
            try {
                PgenCursor c(f, first + static_cast<uint32_t>(hi));
                if (variable && !seekVariant(c, first + static_cast<uint32_t>(lo))) {
                    error = c.error;
                    return;
                }
                for (int i = lo; i < hi; ++i) {
                    uint32_t k = static_cast<uint32_t>(std::max(alleles[i], 2));
                    const unsigned char* row = callsOf(c, first + static_cast<uint32_t>(i), k);
                    if (!row) {
                        error = c.error;
                        return;
                    }
                    int* o = out + static_cast<size_t>(N_COUNT_ROWS) * static_cast<size_t>(i);
                    countRow(row, all, bytes, o);
                    if (kind[i] == KIND_X) {
                        countRow(row, male, bytes, o + ROW_MALE);
                        countRow(row, unknown, bytes, o + ROW_UNKNOWN);
                    }
                    if (k <= 2) continue;
                    if (k <= static_cast<uint32_t>(MAX_ALLELES)) {
                        size_t at = tables.size();
                        f.tableAt[static_cast<size_t>(i)] = at;
                        tables.resize(at + static_cast<size_t>(k) * (k + 1) / 2, 0);
                        int* t = tables.data() + at;
                        t[0] = o[CALL_AA];  // cells 11, 21, 22 before the patches
                        t[1] = o[CALL_AB];
                        t[2] = o[CALL_BB];
                        for (const AllelePatch& q : c.patches) {
                            if (sex[q.sample] == SEX_OUT) continue;
                            --t[q.category];
                            ++t[q.high * (q.high + 1) / 2 + q.low];
                        }
                    }
                    for (int r = 0; r < N_COUNT_ROWS; r += N_CALLS)
                        o[r + CALL_AA] = o[r + CALL_AB] = o[r + CALL_BB] = 0;
                }
            } catch (const std::exception& e) {
                error = std::string("reading ") + f.path + ": " + e.what();
            }
        });
        if (!whole) {
            f.error = f.path + ": interrupted";
            return false;
        }
        for (const std::string& e : errors)
            if (!e.empty()) {
                f.error = e;
                return false;
            }
        f.tables.clear();
        for (int part = 0, i = 0; part < parts; ++part) {
            size_t offset = f.tables.size();
            int hi = static_cast<int>(static_cast<long long>(count) * (part + 1) / parts);
            for (; i < hi; ++i)
                if (f.tableAt[static_cast<size_t>(i)] != NO_TABLE) f.tableAt[static_cast<size_t>(i)] += offset;
            const std::vector<int>& t = partTables[static_cast<size_t>(part)];
            f.tables.insert(f.tables.end(), t.begin(), t.end());
        }
        return true;
    } catch (const std::exception& e) {
        f.error = std::string("reading ") + f.path + ": " + e.what();
        return false;
    }
}

namespace {

// ---- The .pvar ----

// The text of a .pvar, the columns that hold what is read (-1 for an ID
// column that is absent) and where its variant lines start; the fields are
// found again as a pass reads them.
struct PvarTable {
    std::vector<char> text;
    size_t bodyAt = 0;
    long firstLine = 1;  // the line number of the text at bodyAt
    long variants = 0;
    int chrom = 0, pos = -1, id = -1, ref = -1, alt = -1;
    int needed = 0;      // fields a variant line must have
    std::string error;
};

// The labels of a .pvar header line that name columns.
const char* const pvarLabels[] = {"CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "CM"};
constexpr int MAX_PVAR_FIELDS = 10;

std::string lineOf(const char* path, long line) {
    return std::string(path) + ": line " + std::to_string(line);
}

std::string nulLine(const char* path, long line) {
    return lineOf(path, line) + " holds a NUL byte: a .pvar is text";
}

// Sets the columns of t from the .pvar's last header line, at `header` of
// `text` (line `line`), which must name them from #CHROM on.
bool pvarHeaderColumns(const std::vector<char>& text, size_t header, const char* path, long line,
                       PvarTable& t) {
    Field f[MAX_PVAR_FIELDS];
    size_t h = header + 1;
    int nf = splitLine(text, h, f, MAX_PVAR_FIELDS);
    if (text.size() - header < 6 || std::memcmp(text.data() + header, "#CHROM", 6) != 0 ||
        nf == 0 || f[0].at != header + 1) {
        t.error = lineOf(path, line) +
                  ": the last header line must name the columns, starting with #CHROM";
        return false;
    }
    int* where[] = {&t.chrom, &t.pos, &t.id, &t.ref, &t.alt};
    std::vector<bool> seen(sizeof pvarLabels / sizeof pvarLabels[0], false);
    for (int i = 0; i < std::min(nf, MAX_PVAR_FIELDS); ++i) {
        const char* s = text.data() + f[i].at;
        if (sameText(s, f[i].len, "FORMAT")) break;
        int label = -1;
        for (size_t l = 0; l < seen.size(); ++l)
            if (sameText(s, f[i].len, pvarLabels[l])) label = static_cast<int>(l);
        if (label < 0 || seen[static_cast<size_t>(label)]) {
            t.error = lineOf(path, line) + ": the header line names the column \"" +
                      std::string(s, std::min<size_t>(f[i].len, 40)) + "\"" +
                      (label < 0 ? ", which a .pvar does not have (CHROM POS ID REF ALT "
                                   "QUAL FILTER INFO CM)"
                                 : " twice");
            return false;
        }
        seen[static_cast<size_t>(label)] = true;
        if (label < 5) *where[label] = i;
        t.needed = i + 1;
    }
    if (t.pos < 0 || t.ref < 0 || t.alt < 0) {
        t.error = lineOf(path, line) + ": the header line names no " +
                  (t.pos < 0 ? "POS" : t.ref < 0 ? "REF" : "ALT") +
                  " column; a .pvar names at least #CHROM POS REF ALT";
        return false;
    }
    return true;
}

// Sets the columns of a .pvar without header line, those of a .bim, from
// the count nf of the fields of its first line (line `line`).
bool pvarBimColumns(int nf, const char* path, long line, PvarTable& t) {
    bool bim = nf >= 6;
    if (!bim && nf != 5) {
        t.error = lineOf(path, line) + " has " + std::to_string(nf) +
                  " fields; a .pvar without header line has the columns of a .bim "
                  "(CHROM ID CM POS ALT REF, or CHROM ID POS ALT REF)";
        return false;
    }
    t.id = 1;
    t.pos = bim ? 3 : 2;
    t.alt = bim ? 4 : 3;
    t.ref = bim ? 5 : 4;
    t.needed = bim ? 6 : 5;
    return true;
}

// Checks variant line `line` of the .pvar, split into its nf (> 0) fields
// f of `text`: the columns named, a whole-number position.
bool checkedPvarLine(const char* text, const Field* f, int nf, const char* path, long line,
                     PvarTable& t) {
    if (nf < t.needed) {
        t.error = lineOf(path, line) + " has " + std::to_string(nf) + " fields, where " +
                  std::to_string(t.needed) + " columns are named";
        return false;
    }
    const Field& p = f[t.pos];
    const char* s = text + p.at;
    size_t digits = 0;
    while (digits < p.len && s[digits] >= '0' && s[digits] <= '9') ++digits;
    if (digits == 0 || digits != p.len || digits > 10) {
        t.error = lineOf(path, line) + ": the position is \"" +
                  std::string(s, std::min<size_t>(p.len, 20)) + "\"; a position is a whole number";
        return false;
    }
    return true;
}

bool tooManyVariants(const char* path, double variants, PvarTable& t) {
    if (variants <= INT32_MAX) return false;
    t.error = std::string(path) + " lists more variants than are read (2^31 - 1)";
    return true;
}

// Reads a .pvar: the columns from its #CHROM header line, or those of a
// .bim (CHROM ID CM POS ALT REF, or CHROM ID POS ALT REF) when it has none,
// and checks that every variant line has them and a whole-number position.
bool parsePvar(const char* path, PvarTable& t) noexcept {
    try {
        if (!readWhole(path, t.text, t.error)) return false;
        const std::vector<char>& text = t.text;
        if (const char* at = firstNul(text)) {
            t.error = nulLine(path, 1 + static_cast<long>(std::count(text.data(), at, '\n')));
            return false;
        }
        size_t at = 0, header = SIZE_MAX;
        long line = 1;
        while (at < text.size() && text[at] == '#') {
            header = at;
            const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
            at = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
            ++line;
        }
        t.bodyAt = at;
        t.firstLine = line;
        Field f[MAX_PVAR_FIELDS];
        if (header != SIZE_MAX) {
            if (!pvarHeaderColumns(text, header, path, line - 1, t)) return false;
        } else {
            size_t probe = at;
            int nf = probe < text.size() ? splitLine(text, probe, f, MAX_PVAR_FIELDS) : 0;
            if (!pvarBimColumns(nf, path, line, t)) return false;
        }
        for (; at < text.size(); ++line) {
            int nf = splitLine(text, at, f, MAX_PVAR_FIELDS);
            if (nf == 0) continue;  // a blank line holds no variant
            if (!checkedPvarLine(text.data(), f, nf, path, line, t)) return false;
            ++t.variants;
        }
        return !tooManyVariants(path, static_cast<double>(t.variants), t);
    } catch (const std::exception& e) {
        t.error = std::string("reading ") + path + ": " + e.what();
        return false;
    }
}

// Whether [p, end) holds no field, as splitLine splits a line.
bool blankLine(const char* p, const char* end) {
    if (end > p && end[-1] == '\r') --end;
    for (; p < end; ++p)
        if (*p != ' ' && *p != '\t') return false;
    return true;
}

// The count of variants that the header of the .pgen at `path` declares;
// -1 where it declares none (storage mode 01, a .bed, counted by its
// .pvar) or is not read, so that the file is opened as a whole run opens
// it, whose checks say what does not fit.
double headerVariants(const char* path) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return -1;
    unsigned char head[12];
    ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof head) || head[0] != pgenMagic[0] ||
        head[1] != pgenMagic[1])
        return -1;
    const int mode = head[2];
    if (mode != MODE_FIXED && mode != MODE_FIXED_DOSAGE && mode != MODE_FIXED_PHASED &&
        mode != MODE_VARIABLE && mode != MODE_VARIABLE_EXT)
        return -1;
    return static_cast<double>(littleEndian(head + 3, 4));
}

}  // namespace

double pgenVariantCount(const char* pgen, const char* pvarPath, std::string& error) {
    const double stated = headerVariants(pgen);
    if (stated >= 0) return stated;
    PvarTable t;
    if (!parsePvar(pvarPath, t)) {
        error = t.error;
        return -1;
    }
    double n = 0;
    for (size_t at = t.bodyAt; at < t.text.size();) {
        Field f[MAX_PVAR_FIELDS];
        if (splitLine(t.text, at, f, MAX_PVAR_FIELDS) > 0) n += 1;
    }
    return n;
}

namespace {

// A .pgen and its .pvar, open for one pass: the .pvar's text held whole,
// or for a range of variants the lines of the range alone, each part of a
// batch read by a cursor of its own.
struct PgenSource : VariantSource {
    PgenFile file;
    PvarTable pvar;
    std::string pvarPath;
    FileIdentity pgenId;
    int pvarFd = -1;
    FileIdentity pvarId;
    std::vector<size_t> lineAt;  // where the .pvar line of each variant held starts
    double lineBase = 0;         // the variant of lineAt[0]
    int groups = 1;
    std::vector<int> group;
    std::vector<unsigned char> masks;  // per group: all, males, unknown sex
    std::unique_ptr<GroupCounts> counter;  // for rows in .bed codes, or in .pgen codes
    double next = 0, stop = 0;
    int perPart = 1;
    double batchFirst = 0;

    ~PgenSource() override {
        if (pvarFd >= 0) ::close(pvarFd);
    }

    void site(double index, Site& s) const {
        size_t at = lineAt[static_cast<size_t>(index - lineBase)];
        Field f[MAX_PVAR_FIELDS];
        splitLine(pvar.text, at, f, MAX_PVAR_FIELDS);
        const char* text = pvar.text.data();
        const Field& c = f[pvar.chrom];
        const Field& p = f[pvar.pos];
        const Field& alt = f[pvar.alt];
        s.chrom = {c.at, c.len};
        s.id = pvar.id >= 0 ? TextAt{f[pvar.id].at, f[pvar.id].len} : TextAt{0, 0};
        s.pos = {p.at, p.len};
        s.ref = {f[pvar.ref].at, f[pvar.ref].len};
        s.alt = {alt.at, alt.len};
        double v = 0;
        for (size_t j = 0; j < p.len; ++j) v = 10 * v + (text[p.at + j] - '0');
        s.position = v;
        s.kind = chromosomeKind(text + c.at, c.len);
        bool none = alt.len == 1 && text[alt.at] == '.';
        s.alleles = none ? 2 : 2 + static_cast<int>(std::count(text + alt.at, text + alt.at + alt.len, ','));
    }

    bool nextBatch(int threads, int& parts) override {
        const double take = std::min(stop - next, static_cast<double>(perPart) * std::max(8, 4 * threads));
        batchFirst = next;
        parts = static_cast<int>(std::ceil(take / perPart));
        next += take;
        return true;
    }

    void readPart(int p, PartSites& out) override {
        const double lo = batchFirst + static_cast<double>(p) * perPart;
        const double hi = std::min(lo + perPart, next);
        const int count = static_cast<int>(hi - lo);
        out.text = pvar.text.data();
        out.firstVariant = lo;
        out.sites.resize(static_cast<size_t>(count));
        out.counts.assign(static_cast<size_t>(count) * groups * N_COUNT_ROWS, 0);
        out.tables.clear();
        out.tableAt.assign(static_cast<size_t>(count) * groups, SIZE_MAX);
        const bool variable = file.mode == MODE_VARIABLE || file.mode == MODE_VARIABLE_EXT;
        PgenCursor c(file, static_cast<uint32_t>(hi));
        if (variable && !seekVariant(c, static_cast<uint32_t>(lo))) {
            out.error = c.error;
            return;
        }
        for (int i = 0; i < count; ++i) {
            Site& s = out.sites[static_cast<size_t>(i)];
            site(lo + i, s);
            const uint32_t k = static_cast<uint32_t>(std::max(s.alleles, 2));
            const unsigned char* row = callsOf(c, static_cast<uint32_t>(lo) + static_cast<uint32_t>(i), k);
            if (!row) {
                out.error = c.error;
                return;
            }
            counter->add(row, s.kind == KIND_X,
                         out.counts.data() + static_cast<size_t>(i) * groups * N_COUNT_ROWS);
            if (k <= 2) continue;
            for (int g = 0; g < groups; ++g) {
                const size_t r = static_cast<size_t>(i) * groups + static_cast<size_t>(g);
                int* o = out.counts.data() + r * N_COUNT_ROWS;
                if (k <= static_cast<uint32_t>(MAX_ALLELES)) {
                    size_t at = out.tables.size();
                    out.tableAt[r] = at;
                    out.tables.resize(at + static_cast<size_t>(k) * (k + 1) / 2, 0);
                    int* t = out.tables.data() + at;
                    t[0] = o[CALL_AA];  // cells 11, 21, 22 before the patches
                    t[1] = o[CALL_AB];
                    t[2] = o[CALL_BB];
                    for (const AllelePatch& q : c.patches) {
                        if (group[q.sample] != g + 1) continue;
                        --t[q.category];
                        ++t[q.high * (q.high + 1) / 2 + q.low];
                    }
                }
                for (int row6 = 0; row6 < N_COUNT_ROWS; row6 += N_CALLS)
                    o[row6 + CALL_AA] = o[row6 + CALL_AB] = o[row6 + CALL_BB] = 0;
            }
        }
    }

    bool revisitSites(void (*visit)(void*, const char*, const Site&), void* data) override {
        for (double i = firstVariant; i < stop; ++i) {
            Site s;
            site(i, s);
            visit(data, pvar.text.data(), s);
        }
        return true;
    }

    bool unchanged() override {
        return sameFile(path.c_str(), file.fd, pgenId, error) &&
               sameFile(pvarPath.c_str(), pvarFd, pvarId, error);
    }
};

// The variants [first, last) of `region` in the .pvar of p, which must be
// sorted there.
bool pvarRegion(const PgenSource& p, const Region& region, double& first, double& last,
                std::string& error) {
    RegionScan scan;
    scan.region = region;
    scan.path = p.pvarPath;
    scan.sortHint = "(sort it with plink2 --sort-vars, or pass `variants =` instead)";
    const std::vector<char>& text = p.pvar.text;
    long line = p.pvar.firstLine;
    size_t at = p.pvar.bodyAt;
    for (size_t v = 0; v < p.lineAt.size(); ++v) {
        // Blank lines between the variants count for the line numbers.
        line += static_cast<long>(std::count(text.data() + at, text.data() + p.lineAt[v], '\n'));
        at = p.lineAt[v];
        Site s;
        p.site(static_cast<double>(v), s);
        if (!scan.take(static_cast<double>(v), line, text.data() + s.chrom.at, s.chrom.len,
                       s.position, error))
            return false;
    }
    if (!scan.found(error)) return false;
    first = scan.first < 0 ? 0 : scan.first;
    last = scan.first < 0 ? 0 : scan.last;
    return true;
}

// Sets the columns of the .pvar from its last header line `header` (line
// headerLine; empty where it has none), or else from its first variant
// line, [s, end) of line `line`.
bool pvarColumns(const std::vector<char>& header, long headerLine, const char* s, const char* end,
                 const char* path, long line, PvarTable& t) {
    if (!header.empty()) return pvarHeaderColumns(header, 0, path, headerLine, t);
    std::vector<char> first(s, end);
    size_t at = 0;
    Field f[MAX_PVAR_FIELDS];
    return pvarBimColumns(first.empty() ? 0 : splitLine(first, at, f, MAX_PVAR_FIELDS), path,
                          line, t);
}

// Reads the .pvar of p for variants [first, last) alone, of a .pgen whose
// header declares pgenVariants, as scanBimRange reads a .bim: the header
// lines checked as parsePvar checks them, the lines before the range only
// counted, those of the range kept (from variant `first` in p.lineAt) and
// checked as parsePvar checks them, and the reading stops after the range,
// so that a shard of a genome reads the lines it tests and not the others.
// Given where the line of a variant up to `first` starts
// (request.startOffset), the header is read, then the lines from there: those
// between are neither read nor counted. A range that reaches the .pgen's last variant reads on to the end of the
// .pvar, whose variant lines are then all counted in nVariants, so that the
// shards of a file check together that the .pvar lists every variant of
// the .pgen and no more; elsewhere nVariants is the .pgen's count, which
// the lines read do not contradict.
bool scanPvarRange(PgenSource& p, const SourceRequest& request, double first, double last,
                   double pgenVariants, double& nVariants) {
    PvarTable& t = p.pvar;
    const char* path = p.pvarPath.c_str();
    const bool toEnd = last >= pgenVariants;
    const bool placed = request.startOffset >= 0;
    std::vector<char> header;  // the last header line read, with its line break
    long line = 0, headerLine = 0;
    double variants = 0;
    bool body = false;
    bool resumed = false;      // reading from request.startOffset
    off_t bodyAt = 0;          // where the variant lines start
    auto visit = [&](const char* s, const char* end, off_t offset) {
        ++line;
        const size_t len = static_cast<size_t>(end - s);
        if ((!body || (variants >= first && variants < last)) && std::memchr(s, 0, len)) {
            t.error = nulLine(path, line);
            return false;
        }
        if (!body) {
            if (len > 0 && s[0] == '#') {
                header.assign(s, end);
                header.push_back('\n');
                headerLine = line;
                return true;
            }
            body = true;
            bodyAt = offset;
            if (!pvarColumns(header, headerLine, s, end, path, line, t)) return false;
            if (placed && !resumed) return false;
        }
        if (variants >= last && !toEnd) return false;
        if (variants < first || variants >= last) {
            if (!blankLine(s, end)) ++variants;
            return true;
        }
        const size_t at = t.text.size();
        t.text.insert(t.text.end(), s, end);
        t.text.push_back('\n');
        size_t next = at;
        Field f[MAX_PVAR_FIELDS];
        const int nf = splitLine(t.text, next, f, MAX_PVAR_FIELDS);
        if (nf == 0) {  // a blank line holds no variant
            t.text.resize(at);
            return true;
        }
        if (!checkedPvarLine(t.text.data(), f, nf, path, line, t)) return false;
        p.lineAt.push_back(at);
        ++variants;
        return true;
    };
    bool ok = eachLine(p.pvarFd, 0, visit);
    if (ok && t.error.empty() && placed) {
        const double size = static_cast<double>(p.pvarId.size);
        t.error = lineStartFault(p.pvarFd, path, request.startOffset, size,
                                 body ? static_cast<double>(bodyAt) : size, request.startVariant);
        if (t.error.empty() && request.startVariant > first)
            t.error = p.pvarPath + ": the line of variant " +
                      std::to_string(static_cast<long long>(request.startVariant) + 1) +
                      " is given as where the reading of variants from " +
                      std::to_string(static_cast<long long>(first) + 1) +
                      " starts, which is after it";
        if (!t.error.empty()) return false;
        resumed = true;
        line = static_cast<long>(request.startLine) - 1;
        variants = request.startVariant;
        ok = eachLine(p.pvarFd, static_cast<off_t>(request.startOffset), visit);
    }
    if (!ok) t.error = std::string("cannot read ") + path;
    if (!t.error.empty()) return false;
    if (!body && !pvarColumns(header, headerLine, nullptr, nullptr, path, line + 1, t))
        return false;
    // Stopped before the end only where the .pvar reaches past the range.
    nVariants = toEnd || variants < last ? variants : pgenVariants;
    p.lineBase = first;
    return !tooManyVariants(path, nVariants, t);
}

}  // namespace

std::string variantLineStarts(const char* path, bool pvar, const double* at, int n,
                              double* offsets, double* lines) {
    for (int k = 1; k < n; ++k)
        if (!(at[k] >= at[k - 1])) return "the variants whose lines are looked for must ascend";
    std::string error;
    const int fd = openRegularFd(path, error);
    if (fd < 0) return error;
    int k = 0;
    double variant = 0, line = 0;
    bool body = !pvar;
    bool ok = false;
    try {
        ok = eachLine(fd, 0, [&](const char* s, const char* end, off_t offset) {
            ++line;
            if (!body && end > s && s[0] == '#') return true;
            body = true;
            if (pvar && blankLine(s, end)) return true;
            for (; k < n && at[k] == variant; ++k) {
                offsets[k] = static_cast<double>(offset);
                lines[k] = line;
            }
            ++variant;
            return k < n;
        });
    } catch (const std::exception& e) {
        error = std::string("reading ") + path + ": " + e.what();
    }
    close(fd);
    if (!error.empty()) return error;
    if (!ok) return std::string("cannot read ") + path;
    if (k < n) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s holds %.0f variant lines, and so no line of variant %.0f",
                      path, variant, at[k] + 1);
        return buf;
    }
    return error;
}

VariantSource* openPgenSource(const char* pgen, const char* pvarPath, int nSamples,
                              const SourceRequest& request, std::string& error) {
    try {
        std::unique_ptr<PgenSource> src(new PgenSource);
        PgenSource& p = *src;
        p.path = pgen;
        p.pvarPath = pvarPath;
        p.pvarFd = ::open(pvarPath, O_RDONLY);
        if (p.pvarFd < 0 || !identityOf(p.pvarFd, p.pvarId)) {
            error = std::string("cannot open ") + pvarPath + ": " + std::strerror(errno);
            return nullptr;
        }
        // A range of a .pgen whose header counts its variants reads only
        // its part of the .pvar; a region, a whole run and a .pgen of
        // another kind read all of it.
        const bool range = !request.region.given && (request.first > 0 || request.last >= 0);
        const double pgenVariants = range ? headerVariants(pgen) : -1;
        double nVariants = 0;
        if (pgenVariants >= 0) {
            if (!scanPvarRange(p, request, request.first,
                               request.last < 0 ? pgenVariants : request.last, pgenVariants,
                               nVariants)) {
                error = p.pvar.error;
                return nullptr;
            }
        } else {
            if (!parsePvar(pvarPath, p.pvar)) {
                error = p.pvar.error;
                return nullptr;
            }
            for (size_t at = p.pvar.bodyAt; at < p.pvar.text.size();) {
                size_t line = at;
                Field f[MAX_PVAR_FIELDS];
                if (splitLine(p.pvar.text, at, f, MAX_PVAR_FIELDS) > 0) p.lineAt.push_back(line);
            }
            nVariants = static_cast<double>(p.lineAt.size());
        }
        if (!openPgen(pgen, nSamples, nVariants, p.file)) {
            error = p.file.error;
            return nullptr;
        }
        identityOf(p.file.fd, p.pgenId);
        const SampleGroups& sg = request.samples;
        p.groups = sg.groups;
        p.group = sg.group;
        const size_t bytes = p.file.rowBytes;
        p.perPart = static_cast<int>(std::max<size_t>(1, std::min<size_t>(4096, (size_t{1} << 20) / std::max<size_t>(bytes, 1))));
        groupMasks(sg, nSamples, bytes, p.masks);
        p.counter.reset(new GroupCounts(p.masks, p.groups, bytes, p.file.mode != MODE_BED));
        double first = request.first, last = request.last < 0 ? nVariants : request.last;
        if (request.region.given) {
            if (!pvarRegion(p, request.region, first, last, error)) return nullptr;
        } else if (!rangeFits(pgen, ".pvar", first, last, nVariants, error)) {
            return nullptr;
        }
        p.next = first;
        p.firstVariant = first;
        p.stop = last;
        p.variants = last - first;
        return src.release();
    } catch (const std::exception& e) {
        error = std::string("reading ") + pgen + ": " + e.what();
        return nullptr;
    }
}
