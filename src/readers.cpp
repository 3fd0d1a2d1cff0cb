// Readers of genotype files for tests of many variants: PLINK 1 binary
// (.bed with its .bim) and VCF (plain, gzip or bgzip). Each turns a block of
// variants into genotype counts per variant without building a genotype
// matrix or one R string per call, so that memory stays bounded by the block
// and the result whatever the length of the file.
//
// The work on a block runs in functions that touch no R API and catch every
// C++ exception; it may spread over threads. Only the .Call wrappers at the
// bottom talk to R, and the C++ objects they use live on the heap behind an
// external pointer whose finalizer releases them, so an R error raised in a
// wrapper never skips a destructor.
#include "zygotab.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#define R_NO_REMAP
#include <Rinternals.h>

namespace {

// ---- Chromosomes ----

// How a chromosome is tested: autosomes and the pseudo-autosomal XY as
// diploid, X by the test that counts males' single alleles, Y and the
// mitochondria not at all.
enum ChromKind : int {
    KIND_AUTOSOME = 0,
    KIND_X = 1,
    KIND_Y = 2,
    KIND_MT = 3,
    KIND_XY = 4,
    N_KINDS = 5
};
const char* const kindNames[N_KINDS] = {"autosome", "X", "Y", "MT", "XY"};

bool sameText(const char* s, size_t n, const char* word) {
    return std::strlen(word) == n && std::memcmp(s, word, n) == 0;
}

// The kind of a chromosome named as plink and VCF files name them: a number
// (23 X, 24 Y, 25 XY, 26 MT) or a letter code, with or without "chr".
int chromosomeKind(const char* s, size_t n) {
    if (n > 3 && (s[0] == 'c' || s[0] == 'C') && (s[1] == 'h' || s[1] == 'H') &&
        (s[2] == 'r' || s[2] == 'R')) {
        s += 3;
        n -= 3;
    }
    if (sameText(s, n, "X") || sameText(s, n, "x") || sameText(s, n, "23"))
        return KIND_X;
    if (sameText(s, n, "Y") || sameText(s, n, "y") || sameText(s, n, "24"))
        return KIND_Y;
    if (sameText(s, n, "XY") || sameText(s, n, "25")) return KIND_XY;
    if (sameText(s, n, "MT") || sameText(s, n, "M") || sameText(s, n, "26"))
        return KIND_MT;
    return KIND_AUTOSOME;
}

// ---- Counts of one variant ----

// Calls are counted per sex, six kinds each: the three diploid genotypes,
// the two haploid calls and missing calls.
enum CallKind : int { CALL_AA = 0, CALL_AB, CALL_BB, CALL_A, CALL_B, CALL_MISSING, N_CALLS };
// Sexes as the caller codes them for each sample, 0 leaving it out.
enum Sex : int { SEX_OUT = 0, SEX_MALE = 1, SEX_FEMALE = 2, SEX_UNKNOWN = 3 };
// Rows of the count matrix handed back: every sample, then males only, then
// samples of unknown sex (females are the rest).
constexpr int N_COUNT_ROWS = 3 * N_CALLS;
constexpr int ROW_MALE = N_CALLS;
constexpr int ROW_UNKNOWN = 2 * N_CALLS;

// ---- Threads ----

// Runs job(part) for part = 0 .. parts-1 on up to `threads` threads, each
// taking the next part not yet taken. Parts are independent, so the outcome
// does not depend on the number of threads; when a thread cannot be
// started, those already running (and this one) do its share.
template <typename Job>
void runParts(int parts, int threads, Job job) {
    std::atomic<int> next{0};
    auto work = [&] {
        for (int p; (p = next.fetch_add(1)) < parts;) job(p);
    };
    std::vector<std::thread> pool;
    try {
        for (int t = 1; t < std::min(threads, parts); ++t) pool.emplace_back(work);
    } catch (...) {
    }
    work();
    for (std::thread& t : pool) t.join();
}

// ---- Text files read whole: the .bim ----

// A text field: where it starts in the file's bytes and its length.
struct Field {
    size_t at;
    size_t len;
};

// The text of a .bim and the number of its lines, each checked to hold six
// fields; the fields themselves are found again as they are handed to R.
struct BimTable {
    std::vector<char> text;
    long lines = 0;
    std::string error;
};

// Reads a whole file into `text`; false with a message when it cannot.
bool readWhole(const char* path, std::vector<char>& text, std::string& error) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = fseeko(f, 0, SEEK_END) == 0;
    off_t size = ok ? ftello(f) : -1;
    ok = size >= 0 && fseeko(f, 0, SEEK_SET) == 0;
    if (ok) {
        text.resize(static_cast<size_t>(size));
        ok = std::fread(text.data(), 1, text.size(), f) == text.size();
    }
    std::fclose(f);
    if (!ok) error = std::string("cannot read ") + path;
    return ok;
}

// Splits the line of `text` that starts at `at` into whitespace-separated
// fields (the first seven kept in f), moves `at` past it and returns the
// number of fields.
int splitLine(const std::vector<char>& text, size_t& at, Field* f) {
    const char* base = text.data();
    size_t size = text.size();
    size_t end = at;
    while (end < size && base[end] != '\n') ++end;
    size_t stop = end;
    if (stop > at && base[stop - 1] == '\r') --stop;
    int nf = 0;
    for (size_t i = at; i < stop;) {
        while (i < stop && (base[i] == ' ' || base[i] == '\t')) ++i;
        if (i == stop) break;
        size_t j = i;
        while (j < stop && base[j] != ' ' && base[j] != '\t') ++j;
        if (nf < 7) f[nf] = {i, j - i};
        ++nf;
        i = j;
    }
    at = end + 1;
    return nf;
}

// Reads a .bim and checks that every line has its six columns
// (chromosome, ID, centimorgans, position, allele 1, allele 2).
bool parseBim(const char* path, BimTable& bim) noexcept {
    try {
        if (!readWhole(path, bim.text, bim.error)) return false;
        Field f[7];
        for (size_t at = 0; at < bim.text.size();) {
            int nf = splitLine(bim.text, at, f);
            ++bim.lines;
            if (nf != 6) {
                bim.error = std::string(path) + ": line " + std::to_string(bim.lines) + " has " +
                            std::to_string(nf) +
                            " fields; a .bim line has 6 (chromosome, ID, position in "
                            "centimorgans, base-pair position, allele 1, allele 2)";
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        bim.error = std::string("reading ") + path + ": " + e.what();
        return false;
    }
}

// ---- PLINK 1 .bed ----

// The first three bytes of a variant-major .bed.
const unsigned char bedMagic[3] = {0x6c, 0x1b, 0x01};

// Counts of four individuals in one byte, 16 bits a kind (AA, AB, BB,
// missing, lowest first), for every byte and every 4-bit mask of the
// individuals that take part. The two bits of an individual code 00 for a
// homozygote of allele 1 (the .bim's fifth column, here B), 01 missing, 10 a
// heterozygote and 11 a homozygote of allele 2 (A).
struct BedTable {
    uint64_t entry[16 * 256];
    BedTable() {
        for (int mask = 0; mask < 16; ++mask)
            for (int byte = 0; byte < 256; ++byte) {
                uint64_t e = 0;
                for (int k = 0; k < 4; ++k) {
                    if (!(mask >> k & 1)) continue;
                    int code = byte >> (2 * k) & 3;
                    int kind = code == 3 ? 0 : code == 2 ? 1 : code == 0 ? 2 : 3;
                    e += uint64_t{1} << (16 * kind);
                }
                entry[mask << 8 | byte] = e;
            }
    }
};
const BedTable bedTable;

// Adds the counts of the individuals in `mask` (one 4-bit mask a byte) over
// the bytes of one variant to `out` (AA, AB, BB, missing at out[0..5]).
void countBedRow(const unsigned char* row, const unsigned char* mask, size_t bytes, int* out) {
    // 16-bit fields hold 16383 bytes of four individuals before they could
    // overflow.
    const size_t span = 16383;
    for (size_t first = 0; first < bytes; first += span) {
        size_t last = std::min(bytes, first + span);
        uint64_t acc = 0;
        for (size_t j = first; j < last; ++j) acc += bedTable.entry[mask[j] << 8 | row[j]];
        out[CALL_AA] += static_cast<int>(acc & 0xffff);
        out[CALL_AB] += static_cast<int>(acc >> 16 & 0xffff);
        out[CALL_BB] += static_cast<int>(acc >> 32 & 0xffff);
        out[CALL_MISSING] += static_cast<int>(acc >> 48 & 0xffff);
    }
}

// Per byte, the 4-bit masks of the individuals whose sex is accepted by `keep`.
void bedMasks(const int* sex, int nSamples, bool (*keep)(int), unsigned char* mask) {
    for (int i = 0; i < nSamples; ++i)
        if (keep(sex[i])) mask[i / 4] = static_cast<unsigned char>(mask[i / 4] | 1 << (i % 4));
}

// Counts variants [first, first + count) of a .bed: every sample included,
// and on X also males and samples of unknown sex apart. `kind` holds the
// chromosome kind of each variant of the block, `out` N_COUNT_ROWS zeroed
// integers a variant.
bool countBedBlock(const char* path, int nSamples, double first, int count, const int* sex,
                   const int* kind, int threads, int* out, std::string& error) noexcept {
    try {
        size_t bytes = (static_cast<size_t>(nSamples) + 3) / 4;
        std::vector<unsigned char> masks(3 * bytes, 0);
        unsigned char* all = masks.data();
        unsigned char* male = all + bytes;
        unsigned char* unknown = male + bytes;
        bedMasks(sex, nSamples, [](int s) { return s != SEX_OUT; }, all);
        bedMasks(sex, nSamples, [](int s) { return s == SEX_MALE; }, male);
        bedMasks(sex, nSamples, [](int s) { return s == SEX_UNKNOWN; }, unknown);
        // Each part reads its own variants through its own handle, so that
        // the copying from the file runs on the threads too; the buffer
        // needs no zeroing, every byte is read into.
        std::unique_ptr<unsigned char[]> data(new unsigned char[bytes * static_cast<size_t>(count)]);
        int parts = std::min(count, 4 * std::max(1, threads));
        std::atomic<bool> failed{false};
        runParts(parts, threads, [&](int p) {
            int lo = static_cast<int>(static_cast<long long>(count) * p / parts);
            int hi = static_cast<int>(static_cast<long long>(count) * (p + 1) / parts);
            unsigned char* rows = data.get() + bytes * static_cast<size_t>(lo);
            size_t size = bytes * static_cast<size_t>(hi - lo);
            FILE* f = std::fopen(path, "rb");
            bool ok = f && fseeko(f, static_cast<off_t>(3 + (first + lo) * static_cast<double>(bytes)),
                                  SEEK_SET) == 0 &&
                      std::fread(rows, 1, size, f) == size;
            if (f) std::fclose(f);
            if (!ok) {
                failed = true;
                return;
            }
            for (int v = lo; v < hi; ++v) {
                const unsigned char* row = data.get() + bytes * static_cast<size_t>(v);
                int* o = out + static_cast<size_t>(N_COUNT_ROWS) * v;
                countBedRow(row, all, bytes, o);
                if (kind[v] == KIND_X) {
                    countBedRow(row, male, bytes, o + ROW_MALE);
                    countBedRow(row, unknown, bytes, o + ROW_UNKNOWN);
                }
            }
        });
        if (failed) {
            error = std::string("cannot read the genotypes of ") + path;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = std::string("reading ") + path + ": " + e.what();
        return false;
    }
}

// Writes to buf why a .bed cannot hold the genotypes of nVariants variants
// of nSamples samples, or an empty string when it can.
void bedObstacle(const char* path, int nSamples, double nVariants, char* buf, size_t size) {
    buf[0] = '\0';
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::snprintf(buf, size, "cannot open %s: %s", path, std::strerror(errno));
        return;
    }
    unsigned char head[3] = {0, 0, 0};
    size_t got = std::fread(head, 1, 3, f);
    fseeko(f, 0, SEEK_END);
    double bytesInFile = static_cast<double>(ftello(f));
    std::fclose(f);
    if (got < 3 || head[0] != bedMagic[0] || head[1] != bedMagic[1] || head[2] != bedMagic[2]) {
        if (got == 3 && head[0] == bedMagic[0] && head[1] == bedMagic[1] && head[2] == 0)
            std::snprintf(buf, size,
                          "%s is a sample-major .bed (it starts with 6c 1b 00); only "
                          "variant-major files (6c 1b 01) are read: rewrite it with "
                          "plink --bfile <prefix> --make-bed",
                          path);
        else
            std::snprintf(buf, size,
                          "%s is not a PLINK 1 .bed: its first bytes are %02x %02x %02x "
                          "(%d of 3 read), where a .bed starts with 6c 1b 01",
                          path, head[0], head[1], head[2], static_cast<int>(got));
        return;
    }
    double bytes = (nSamples + 3) / 4;
    double expected = 3 + bytes * nVariants;
    if (bytesInFile != expected)
        std::snprintf(buf, size,
                      "%s has %.0f bytes; its .bim (%.0f variants) and .fam (%d samples) "
                      "call for 3 + %.0f x %.0f = %.0f bytes",
                      path, bytesInFile, nVariants, nSamples, nVariants, bytes, expected);
}

// ---- VCF ----

// Text of a line held by pointer into the reader's buffer.
struct Span {
    const char* p;
    size_t len;
};

// One parsed variant: its fields and its counts (N_COUNT_ROWS integers).
struct VcfVariant {
    Span chrom, id, ref, alt;
    int pos;
    int kind;
    int alleles;        // 2 for a biallelic site (or a site with no ALT)
    size_t tableAt;     // where its genotype table starts in `tables` (multi-allelic)
    int counts[N_COUNT_ROWS];
};

// What one thread makes of a run of lines.
struct VcfPart {
    const char* begin;
    const char* end;
    std::vector<VcfVariant> variants;
    std::vector<int> tables;  // genotype tables of multi-allelic sites, lower triangles
    long lines = 0;           // lines parsed, up to the one in error
    std::string error;        // empty or the problem of line `lines`
};

// Streams a VCF: header at opening, then blocks of lines. The text is
// inflated by zlib (gzip, or plain text read as is) or, for bgzip files, one
// BGZF block at a time on several threads.
struct VcfReader {
    std::string path;
    gzFile gz = nullptr;
    FILE* raw = nullptr;      // a BGZF file, inflated here
    std::vector<unsigned char> packed;  // BGZF bytes read but not yet inflated
    size_t packedAt = 0;
    std::vector<char> text;   // inflated text; [textAt, text.size()) not yet parsed
    size_t textAt = 0;
    bool atEnd = false;
    long line = 0;            // lines consumed so far
    int nSamples = 0;
    std::vector<Span> sampleNames;
    std::vector<char> header; // the #CHROM line, which sampleNames point into
    std::vector<VcfPart> parts;
    std::string error;

    ~VcfReader() {
        if (gz) gzclose(gz);
        if (raw) std::fclose(raw);
    }
};

// Size of the text inflated at a time, before it is cut into lines.
constexpr size_t TEXT_CHUNK = size_t{1} << 24;

// Whether bytes p (at least 18 of them) open a BGZF block; sets its size.
bool bgzfBlock(const unsigned char* p, size_t avail, size_t& blockSize) {
    if (avail < 18 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || !(p[3] & 4)) return false;
    size_t xlen = p[10] | static_cast<size_t>(p[11]) << 8;
    if (avail < 12 + xlen) return false;
    for (size_t at = 12; at + 4 <= 12 + xlen;) {
        size_t slen = p[at + 2] | static_cast<size_t>(p[at + 3]) << 8;
        if (p[at] == 'B' && p[at + 1] == 'C' && slen == 2) {
            blockSize = (p[at + 4] | static_cast<size_t>(p[at + 5]) << 8) + 1;
            return true;
        }
        at += 4 + slen;
    }
    return false;
}

// Inflates one BGZF block of `size` bytes into `out`, which has room for
// the ISIZE the block announces.
bool inflateBgzf(const unsigned char* block, size_t size, char* out, size_t outSize) {
    size_t xlen = block[10] | static_cast<size_t>(block[11]) << 8;
    size_t dataAt = 12 + xlen;
    if (size < dataAt + 8) return false;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<unsigned char*>(block + dataAt);
    z.avail_in = static_cast<uInt>(size - dataAt - 8);
    z.next_out = reinterpret_cast<unsigned char*>(out);
    z.avail_out = static_cast<uInt>(outSize);
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.total_out == outSize;
    inflateEnd(&z);
    if (ok) {
        uLong crc = crc32(0L, reinterpret_cast<unsigned char*>(out), static_cast<uInt>(outSize));
        const unsigned char* t = block + size - 8;
        uLong want = t[0] | static_cast<uLong>(t[1]) << 8 | static_cast<uLong>(t[2]) << 16 |
                     static_cast<uLong>(t[3]) << 24;
        ok = crc == want;
    }
    return ok;
}

// Inflates the whole BGZF blocks among the compressed bytes read so far,
// on several threads, and appends their text. Returns the number of blocks
// inflated; an error leaves a message.
int inflateBlocks(VcfReader& r, bool fileEnded, int threads) {
    std::vector<unsigned char>& pk = r.packed;
    std::vector<size_t> starts, sizes, outAt;
    size_t at = r.packedAt, total = r.text.size();
    while (at < pk.size()) {
        size_t avail = pk.size() - at, bs = 0;
        if (avail < 18) {
            if (fileEnded) r.error = r.path + " ends inside a bgzip block (the file is truncated)";
            break;
        }
        if (!bgzfBlock(pk.data() + at, avail, bs)) {
            r.error = r.path + " is damaged: where a bgzip block should begin, its bytes are " +
                      "not a bgzip block header";
            break;
        }
        if (bs > avail) {
            if (fileEnded) r.error = r.path + " ends inside a bgzip block (the file is truncated)";
            break;
        }
        const unsigned char* t = pk.data() + at + bs - 4;
        size_t isize = t[0] | static_cast<size_t>(t[1]) << 8 | static_cast<size_t>(t[2]) << 16 |
                       static_cast<size_t>(t[3]) << 24;
        starts.push_back(at);
        sizes.push_back(bs);
        outAt.push_back(total);
        total += isize;
        at += bs;
    }
    if (!r.error.empty()) return 0;
    r.packedAt = at;
    int n = static_cast<int>(starts.size());
    r.text.resize(total);
    std::vector<char> failed(starts.size(), 0);
    runParts(n, threads, [&](int b) {
        size_t i = static_cast<size_t>(b);
        size_t end = i + 1 < starts.size() ? outAt[i + 1] : total;
        failed[i] = !inflateBgzf(pk.data() + starts[i], sizes[i], r.text.data() + outAt[i],
                                 end - outAt[i]);
    });
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
        r.error = r.path + " is damaged: a bgzip block does not inflate to the size and "
                           "checksum that it states";
        return 0;
    }
    return n;
}

// Appends more text to the reader's buffer, after dropping the text already
// parsed: about TEXT_CHUNK bytes at a time. False at the end of the file
// (atEnd set) or on an error (message set).
bool readMore(VcfReader& r, int threads) {
    if (r.textAt > 0) {
        r.text.erase(r.text.begin(), r.text.begin() + static_cast<long>(r.textAt));
        r.textAt = 0;
    }
    size_t had = r.text.size();
    if (r.gz) {
        r.text.resize(had + TEXT_CHUNK);
        int got = gzread(r.gz, r.text.data() + had, static_cast<unsigned>(TEXT_CHUNK));
        r.text.resize(had + static_cast<size_t>(std::max(got, 0)));
        if (got < 0) {
            int code;
            r.error = r.path + " cannot be inflated: " + gzerror(r.gz, &code);
            return false;
        }
        if (got == 0) r.atEnd = true;
        return got > 0;
    }
    for (;;) {
        std::vector<unsigned char>& pk = r.packed;
        pk.erase(pk.begin(), pk.begin() + static_cast<long>(r.packedAt));
        r.packedAt = 0;
        size_t keep = pk.size();
        pk.resize(keep + TEXT_CHUNK / 4);
        size_t got = std::fread(pk.data() + keep, 1, TEXT_CHUNK / 4, r.raw);
        pk.resize(keep + got);
        inflateBlocks(r, got == 0, threads);
        if (!r.error.empty()) return false;
        if (r.text.size() > had) return true;
        if (got == 0) {
            r.atEnd = true;
            return false;
        }
    }
}

// Finds the next whole line from r.textAt, reading more text as needed, and
// sets [begin, end) to it without its line break. False at the end of the
// file or on an error.
bool nextLine(VcfReader& r, size_t& begin, size_t& end, int threads) {
    size_t scanned = r.textAt;
    for (;;) {
        const char* base = r.text.data();
        const void* nl = r.text.size() > scanned
                             ? std::memchr(base + scanned, '\n', r.text.size() - scanned)
                             : nullptr;
        if (nl) {
            begin = r.textAt;
            end = static_cast<size_t>(static_cast<const char*>(nl) - base);
            return true;
        }
        if (r.atEnd) {
            if (r.text.size() == r.textAt) return false;
            r.text.push_back('\n');  // a last line without its line break
            continue;
        }
        size_t pending = r.text.size() - r.textAt;
        if (!readMore(r, threads) && !r.error.empty()) return false;
        scanned = r.textAt + pending;
    }
}

std::string lineError(const VcfReader& r, long line, const std::string& what) {
    return r.path + ": line " + std::to_string(line) + ": " + what;
}

// Reads the meta-information lines and the #CHROM header line.
bool openVcf(const char* path, VcfReader& r) noexcept {
    try {
        r.path = path;
        FILE* f = std::fopen(path, "rb");
        if (!f) {
            r.error = std::string("cannot open ") + path + ": " + std::strerror(errno);
            return false;
        }
        unsigned char head[64];
        size_t got = std::fread(head, 1, sizeof head, f);
        size_t bs;
        if (bgzfBlock(head, got, bs)) {
            std::rewind(f);
            r.raw = f;
        } else {
            std::fclose(f);
            r.gz = gzopen(path, "rb");
            if (!r.gz) {
                r.error = std::string("cannot open ") + path;
                return false;
            }
            gzbuffer(r.gz, 1 << 18);
        }
        size_t b, e;
        for (;;) {
            if (!nextLine(r, b, e, 1)) {
                if (r.error.empty())
                    r.error = std::string(path) + " has no header line starting with #CHROM; " +
                              "a VCF names its columns (#CHROM POS ID REF ALT QUAL FILTER INFO " +
                              "FORMAT and the samples) before its first variant";
                return false;
            }
            ++r.line;
            const char* s = r.text.data() + b;
            r.textAt = e + 1;
            if (e - b >= 2 && s[0] == '#' && s[1] == '#') continue;
            if (e - b >= 6 && std::memcmp(s, "#CHROM", 6) == 0) {
                size_t stop = e;
                if (stop > b && r.text[stop - 1] == '\r') --stop;
                r.header.assign(s, s + (stop - b));
                break;
            }
            r.error = lineError(r, r.line,
                                "the column header line (#CHROM POS ID ...) was expected "
                                "after the ## lines; found \"" +
                                std::string(s, std::min<size_t>(e - b, 40)) + "\"");
            return false;
        }
        const char* h = r.header.data();
        size_t n = r.header.size();
        std::vector<Span> cols;
        for (size_t i = 0; i <= n;) {
            size_t j = i;
            while (j < n && h[j] != '\t') ++j;
            cols.push_back({h + i, j - i});
            i = j + 1;
        }
        const char* fixed[] = {"#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO"};
        for (int i = 0; i < 8; ++i)
            if (cols.size() <= static_cast<size_t>(i) ||
                !sameText(cols[static_cast<size_t>(i)].p, cols[static_cast<size_t>(i)].len, fixed[i])) {
                r.error = lineError(r, r.line,
                                    std::string("the header line must name the columns #CHROM "
                                                "POS ID REF ALT QUAL FILTER INFO (tab-separated); "
                                                "column ") +
                                        std::to_string(i + 1) + " is not " + fixed[i]);
                return false;
            }
        if (cols.size() == 8) {
            r.error = std::string(path) + " has no samples (no FORMAT column): there are no "
                                          "genotypes to test";
            return false;
        }
        if (!sameText(cols[8].p, cols[8].len, "FORMAT")) {
            r.error = lineError(r, r.line, "column 9 of the header line must be FORMAT");
            return false;
        }
        r.sampleNames.assign(cols.begin() + 9, cols.end());
        r.nSamples = static_cast<int>(r.sampleNames.size());
        return true;
    } catch (const std::exception& e) {
        r.error = std::string("reading ") + path + ": " + e.what();
        return false;
    }
}

// Reads an allele index at p (digits, or "." for missing); sets `allele`
// (-1 missing, -2 not a number) and returns the first byte after it.
inline const char* readAllele(const char* p, int& allele) {
    if (*p == '.') {
        allele = -1;
        return p + 1;
    }
    if (*p < '0' || *p > '9') {
        allele = -2;
        return p;
    }
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > 1000000) v = 1000000;
        ++p;
    }
    allele = static_cast<int>(v);
    return p;
}

inline bool fieldEnd(char c) { return c == '\t' || c == ':' || c == '\n' || c == '\r'; }

// Parses one data line [p, end) (end at its '\n') into `out`. `classOf`
// gives each sample's count block (0 male, 1 female, 2 unknown, -1 left out).
bool parseVcfLine(const char* p, const char* end, int nSamples, const signed char* classOf,
                  VcfPart& part, std::string& what) {
    const char* stop = end;
    if (stop > p && stop[-1] == '\r') --stop;
    Span f[9];
    const char* q = p;
    for (int i = 0; i < 9; ++i) {
        const char* t = static_cast<const char*>(std::memchr(q, '\t', static_cast<size_t>(stop - q)));
        if (!t) {
            int found = i + 1;
            what = "the line has " + std::to_string(found) + " fields; the header names " +
                   std::to_string(9 + nSamples) + " (9 + " + std::to_string(nSamples) +
                   " samples)";
            return false;
        }
        f[i] = {q, static_cast<size_t>(t - q)};
        q = t + 1;
    }
    VcfVariant v;
    std::memset(v.counts, 0, sizeof v.counts);
    v.chrom = f[0];
    v.id = f[2];
    v.ref = f[3];
    v.alt = f[4];
    v.kind = chromosomeKind(f[0].p, f[0].len);
    {
        long pos = 0;
        size_t i = 0;
        for (; i < f[1].len && f[1].p[i] >= '0' && f[1].p[i] <= '9' && pos < 2147483647L; ++i)
            pos = pos * 10 + (f[1].p[i] - '0');
        if (i == 0 || i != f[1].len || pos > 2147483647L) {
            what = "POS is \"" + std::string(f[1].p, std::min<size_t>(f[1].len, 20)) +
                   "\"; a position is a whole number below 2^31";
            return false;
        }
        v.pos = static_cast<int>(pos);
    }
    int k = 1;
    if (!(f[4].len == 1 && f[4].p[0] == '.'))
        k += 1 + static_cast<int>(std::count(f[4].p, f[4].p + f[4].len, ','));
    v.alleles = std::max(k, 2);
    // Where GT sits among the FORMAT keys.
    int gtAt = -1;
    {
        int key = 0;
        for (size_t i = 0; i <= f[8].len; ++key) {
            size_t j = i;
            while (j < f[8].len && f[8].p[j] != ':') ++j;
            if (j - i == 2 && f[8].p[i] == 'G' && f[8].p[i + 1] == 'T') {
                gtAt = key;
                break;
            }
            i = j + 1;
        }
    }
    if (gtAt < 0) {
        what = "FORMAT is \"" + std::string(f[8].p, std::min<size_t>(f[8].len, 60)) +
               "\", without GT; genotypes are read from the GT field";
        return false;
    }
    int cells = v.alleles * (v.alleles + 1) / 2;
    size_t tableAt = part.tables.size();
    v.tableAt = tableAt;
    if (v.alleles > 2) part.tables.resize(tableAt + static_cast<size_t>(cells), 0);
    int* table = v.alleles > 2 ? part.tables.data() + tableAt : nullptr;
    bool quick = gtAt == 0 && k == 2;
    for (int s = 0; s < nSamples; ++s) {
        if (q > stop) {
            what = "the line has " + std::to_string(9 + s) + " fields; the header names " +
                   std::to_string(9 + nSamples) + " (9 + " + std::to_string(nSamples) +
                   " samples)";
            return false;
        }
        // The common call, one digit, a separator and one digit, alone in
        // its field.
        if (quick && (q[0] == '0' || q[0] == '1') && (q[1] == '/' || q[1] == '|') &&
            (q[2] == '0' || q[2] == '1') && q[3] == '\t') {
            if (classOf[s] >= 0) ++v.counts[N_CALLS * classOf[s] + (q[0] - '0') + (q[2] - '0')];
            q += 4;
            continue;
        }
        int cls = classOf[s];
        const char* g = q;
        if (cls >= 0) {
            for (int key = 0; key < gtAt && g < stop; ++key) {
                while (g < stop && *g != ':' && *g != '\t') ++g;
                if (g < stop && *g == ':') ++g; else break;
            }
            int a1 = -1, a2 = -1, ploidy = 0;
            if (g < stop && *g != '\t' && (gtAt == 0 || g[-1] == ':')) {
                g = readAllele(g, a1);
                ploidy = 1;
                while (a1 != -2 && (*g == '/' || *g == '|')) {
                    int a;
                    g = readAllele(g + 1, a);
                    if (a == -2) { a1 = -2; break; }
                    if (++ploidy == 2) a2 = a;
                }
                if (a1 == -2 || !(fieldEnd(*g) || g == stop)) {
                    const char* e = q;
                    while (e < stop && *e != '\t') ++e;
                    what = "sample " + std::to_string(s + 1) + " has the genotype field \"" +
                           std::string(q, std::min<size_t>(static_cast<size_t>(e - q), 40)) +
                           "\", whose GT is not allele numbers separated by / or |";
                    return false;
                }
                if (ploidy > 2) {
                    what = "sample " + std::to_string(s + 1) + " has a call of ploidy " +
                           std::to_string(ploidy) + "; only haploid and diploid calls are tested";
                    return false;
                }
                if (a1 >= k || a2 >= k) {
                    what = "sample " + std::to_string(s + 1) + " calls allele " +
                           std::to_string(std::max(a1, a2)) + " at a site with " +
                           std::to_string(k) + (k == 1 ? " allele" : " alleles");
                    return false;
                }
            }
            int* c = v.counts + N_CALLS * cls;
            if (ploidy == 1) {
                if (a1 < 0) ++c[CALL_MISSING];
                else if (table) ++c[CALL_A];  // haploid calls are never tested at multi-allelic sites
                else ++c[a1 == 0 ? CALL_A : CALL_B];
            } else if (ploidy == 2 && a1 >= 0 && a2 >= 0) {
                if (table) {
                    int hi = std::max(a1, a2), lo = std::min(a1, a2);
                    ++table[hi * (hi + 1) / 2 + lo];
                } else {
                    ++c[a1 + a2];  // CALL_AA, CALL_AB, CALL_BB
                }
            } else {
                ++c[CALL_MISSING];
            }
        }
        // To the next field.
        if (g[0] == '\t') {
            q = g + 1;
        } else {
            const char* t = static_cast<const char*>(std::memchr(g, '\t', static_cast<size_t>(stop - g)));
            q = t ? t + 1 : stop + 1;
        }
    }
    if (q <= stop) {
        long extra = 1 + static_cast<long>(std::count(q, stop, '\t'));
        what = "the line has " + std::to_string(9 + nSamples + extra) + " fields; the header names " +
               std::to_string(9 + nSamples) + " (9 + " + std::to_string(nSamples) + " samples)";
        return false;
    }
    part.variants.push_back(v);
    return true;
}

// Parses the lines of one part of the text.
void parsePart(VcfPart& part, int nSamples, const signed char* classOf) noexcept {
    try {
        part.variants.clear();
        part.tables.clear();
        part.lines = 0;
        part.error.clear();
        const char* p = part.begin;
        while (p < part.end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(part.end - p)));
            ++part.lines;
            if (nl == p || (nl == p + 1 && *p == '\r')) {  // an empty line holds no variant
                p = nl + 1;
                continue;
            }
            if (!parseVcfLine(p, nl, nSamples, classOf, part, part.error)) return;
            p = nl + 1;
        }
    } catch (const std::exception& e) {
        part.error = std::string("out of memory (") + e.what() + ")";
    }
}

// Reads and parses the next block of lines: about TEXT_CHUNK of text, cut
// into parts at line breaks for the threads. Sets no part when the file has
// no more lines.
bool readVcfBlock(VcfReader& r, const int* sex, int threads) noexcept {
    try {
        r.parts.clear();
        size_t b, e;
        if (!nextLine(r, b, e, threads)) return r.error.empty();
        // Extend to the last whole line in the buffer, reading until the
        // block holds a chunk of text (or the file ends).
        (void)b;
        (void)e;
        while (r.text.size() - r.textAt < TEXT_CHUNK && !r.atEnd)
            if (!readMore(r, threads) && !r.error.empty()) return false;
        if (r.atEnd && r.text.size() > r.textAt && r.text.back() != '\n') r.text.push_back('\n');
        const char* base = r.text.data();
        const char* from = base + r.textAt;
        const char* last = base + r.text.size();
        while (last > from && last[-1] != '\n') --last;
        std::vector<signed char> classOf(static_cast<size_t>(r.nSamples));
        for (int s = 0; s < r.nSamples; ++s)
            classOf[static_cast<size_t>(s)] = static_cast<signed char>(sex[s] - 1);
        int nParts = std::max(1, threads);
        r.parts.resize(static_cast<size_t>(nParts));
        const char* at = from;
        for (int i = 0; i < nParts; ++i) {
            const char* cut = i + 1 == nParts ? last : from + (last - from) * (i + 1) / nParts;
            if (cut < at) cut = at;
            while (cut < last && cut > from && cut[-1] != '\n') ++cut;
            r.parts[static_cast<size_t>(i)].begin = at;
            r.parts[static_cast<size_t>(i)].end = cut;
            at = cut;
        }
        runParts(nParts, threads, [&](int i) {
            parsePart(r.parts[static_cast<size_t>(i)], r.nSamples, classOf.data());
        });
        for (VcfPart& part : r.parts) {
            if (!part.error.empty()) {
                r.error = lineError(r, r.line + part.lines, part.error);
                return false;
            }
            r.line += part.lines;
        }
        r.textAt = static_cast<size_t>(last - base);
        return true;
    } catch (const std::exception& e) {
        r.error = r.path + ": " + e.what();
        return false;
    }
}

// ---- R side ----

template <typename T>
void releaseOwned(SEXP ptr) {
    delete static_cast<T*>(R_ExternalPtrAddr(ptr));
    R_ClearExternalPtr(ptr);
}

// A new T owned by an external pointer (PROTECTed by the caller): released
// by the garbage collector or at the end of the session, so an R error
// never leaks it.
template <typename T>
SEXP ownedObject(T*& object) {
    SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(ptr, releaseOwned<T>, TRUE);
    object = new (std::nothrow) T;
    if (!object) Rf_error("out of memory");
    R_SetExternalPtrAddr(ptr, object);
    UNPROTECT(1);
    return ptr;
}

const char* pathArg(SEXP path);

// A new T owned by an external pointer, filled by read(path, object) from
// file `path`; raises the error that read() leaves in object->error. The
// pointer, PROTECTed, goes to `holder` and stays on the protection stack
// for the caller to release.
template <typename T, typename Read>
T* readObject(SEXP path, SEXP& holder, Read read) {
    const char* file = pathArg(path);
    T* object;
    holder = PROTECT(ownedObject(object));
    if (!read(file, *object)) Rf_error("%s", object->error.c_str());
    return object;
}

const char* pathArg(SEXP path) {
    if (!Rf_isString(path) || Rf_length(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
        Rf_error("a file path must be one string");
    return R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
}

SEXP mkSpan(const char* p, size_t len) {
    return Rf_mkCharLenCE(p, static_cast<int>(len), CE_NATIVE);
}

// Makes the R strings of a column whose values repeat (chromosomes,
// alleles): the value of the row before and every one-letter value are
// kept, so that most rows need no lookup in R's string cache. The cached
// strings stay reachable through the vector being filled.
struct StringColumn {
    SEXP column;
    SEXP last = nullptr;
    const char* lastText = nullptr;
    size_t lastLen = 0;
    SEXP single[256] = {};

    explicit StringColumn(SEXP c) : column(c) {}
    void set(R_xlen_t i, const char* p, size_t len) {
        SEXP s;
        if (len == 1 && single[static_cast<unsigned char>(p[0])]) {
            s = single[static_cast<unsigned char>(p[0])];
        } else if (last && len == lastLen && std::memcmp(p, lastText, len) == 0) {
            s = last;
        } else {
            s = mkSpan(p, len);
            if (len == 1) single[static_cast<unsigned char>(p[0])] = s;
        }
        SET_STRING_ELT(column, i, s);
        last = s;
        lastText = p;
        lastLen = len;
    }
};

// Names the variant by its ID, or CHROM:POS where the ID is ".".
SEXP variantName(const char* id, size_t idLen, const char* chrom, size_t chromLen,
                 const char* pos, size_t posLen) {
    if (!(idLen == 1 && id[0] == '.')) return mkSpan(id, idLen);
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, "%.*s:%.*s", static_cast<int>(std::min<size_t>(chromLen, 120)),
                          chrom, static_cast<int>(std::min<size_t>(posLen, 120)), pos);
    return Rf_mkCharLenCE(buf, n, CE_NATIVE);
}

SEXP namedList(const char* const* names, int n) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(2);
    return out;
}

// The columns of a block of variants handed to R: a named list of new
// vectors of length n, of the given types.
SEXP columnList(const char* const* names, const SEXPTYPE* types, int k, int n) {
    SEXP out = PROTECT(namedList(names, k));
    for (int i = 0; i < k; ++i) SET_VECTOR_ELT(out, i, Rf_allocVector(types[i], n));
    UNPROTECT(1);
    return out;
}

int threadsArg(SEXP cores) {
    int t = Rf_asInteger(cores);
    return t == NA_INTEGER || t < 1 ? 1 : t;
}

VcfReader* vcfReaderOf(SEXP ptr) {
    VcfReader* r = TYPEOF(ptr) == EXTPTRSXP ? static_cast<VcfReader*>(R_ExternalPtrAddr(ptr)) : nullptr;
    if (!r) Rf_error("the VCF reader is closed");
    return r;
}

}  // namespace

extern "C" {

// Names of the chromosome kinds, in the order of their codes.
attribute_visible SEXP chromosomeKinds() {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, N_KINDS));
    for (int i = 0; i < N_KINDS; ++i) SET_STRING_ELT(out, i, Rf_mkChar(kindNames[i]));
    UNPROTECT(1);
    return out;
}

// The kind code of each chromosome name of a character vector.
attribute_visible SEXP chromosomeKindCodes(SEXP names) {
    if (!Rf_isString(names)) Rf_error("chromosome names must be strings");
    R_xlen_t n = XLENGTH(names);
    SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        const char* s = R_CHAR(STRING_ELT(names, i));
        INTEGER(out)[i] = chromosomeKind(s, std::strlen(s));
    }
    UNPROTECT(1);
    return out;
}

// The variants of a .bim: chrom, variant (ID or CHROM:POS), pos,
// allele_A (the sixth column, counted by AA), allele_B and the chromosome
// kind code.
attribute_visible SEXP readBim(SEXP path) {
    SEXP holder;
    BimTable* bim = readObject<BimTable>(path, holder, parseBim);
    int n = static_cast<int>(bim->lines);
    const char* names[] = {"chrom", "variant", "pos", "allele_A", "allele_B", "kind"};
    const SEXPTYPE types[] = {STRSXP, STRSXP, REALSXP, STRSXP, STRSXP, INTSXP};
    SEXP out = PROTECT(columnList(names, types, 6, n));
    SEXP chrom = VECTOR_ELT(out, 0), id = VECTOR_ELT(out, 1), pos = VECTOR_ELT(out, 2);
    SEXP a = VECTOR_ELT(out, 3), b = VECTOR_ELT(out, 4), kind = VECTOR_ELT(out, 5);
    const char* t = bim->text.data();
    StringColumn chromColumn(chrom), aColumn(a), bColumn(b);
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        Field f[7];
        splitLine(bim->text, at, f);
        const Field& c = f[0];
        const Field& d = f[1];
        const Field& p = f[3];
        chromColumn.set(i, t + c.at, c.len);
        SET_STRING_ELT(id, i, variantName(t + d.at, d.len, t + c.at, c.len, t + p.at, p.len));
        char num[32];
        size_t len = std::min<size_t>(p.len, sizeof num - 1);
        std::memcpy(num, t + p.at, len);
        num[len] = '\0';
        char* endp;
        double v = std::strtod(num, &endp);
        REAL(pos)[i] = endp == num + len ? v : NA_REAL;
        aColumn.set(i, t + f[5].at, f[5].len);
        bColumn.set(i, t + f[4].at, f[4].len);
        INTEGER(kind)[i] = chromosomeKind(t + c.at, c.len);
    }
    releaseOwned<BimTable>(holder);  // the text of a large .bim: not left to the collector
    UNPROTECT(2);
    return out;
}

// Refuses a .bed that does not start with the variant-major magic or whose
// size does not fit n_variants x n_samples.
attribute_visible SEXP checkBed(SEXP path, SEXP nSamples, SEXP nVariants) {
    const char* file = pathArg(path);
    char message[2048];
    bedObstacle(file, Rf_asInteger(nSamples), Rf_asReal(nVariants), message, sizeof message);
    if (message[0]) Rf_error("%s", message);
    return R_NilValue;
}

// Counts of variants first+1 .. first+count of a .bed: an integer matrix of
// N_COUNT_ROWS rows (AA, AB, BB, A, B, missing for every sample, males, and
// samples of unknown sex) and one column a variant. `sex` codes each sample
// (0 left out, 1 male, 2 female, 3 unknown), `kind` each variant's chromosome.
attribute_visible SEXP bedCounts(SEXP path, SEXP nSamples, SEXP first, SEXP count, SEXP sex,
                                  SEXP kind, SEXP cores) {
    const char* file = pathArg(path);
    int n = Rf_asInteger(count);
    int samples = Rf_asInteger(nSamples);
    if (TYPEOF(sex) != INTSXP || Rf_length(sex) != samples || TYPEOF(kind) != INTSXP ||
        Rf_length(kind) != n)
        Rf_error("bedCounts: `sex` must be an integer vector a sample, `kind` one a variant");
    SEXP out = PROTECT(Rf_allocMatrix(INTSXP, N_COUNT_ROWS, n));
    std::memset(INTEGER(out), 0, sizeof(int) * static_cast<size_t>(N_COUNT_ROWS) * static_cast<size_t>(n));
    char message[1024] = "";
    {
        std::string error;
        if (!countBedBlock(file, samples, Rf_asReal(first), n, INTEGER(sex), INTEGER(kind),
                           threadsArg(cores), INTEGER(out), error))
            std::snprintf(message, sizeof message, "%s", error.c_str());
    }
    if (message[0]) Rf_error("%s", message);
    UNPROTECT(1);
    return out;
}

// Opens a VCF and reads its header: list(reader, samples).
attribute_visible SEXP vcfOpen(SEXP path) {
    SEXP holder;
    VcfReader* r = readObject<VcfReader>(path, holder, openVcf);
    const char* names[] = {"reader", "samples"};
    SEXP out = PROTECT(namedList(names, 2));
    SET_VECTOR_ELT(out, 0, holder);
    SEXP samples = Rf_allocVector(STRSXP, r->nSamples);
    SET_VECTOR_ELT(out, 1, samples);
    for (int s = 0; s < r->nSamples; ++s)
        SET_STRING_ELT(samples, s, mkSpan(r->sampleNames[static_cast<size_t>(s)].p,
                                          r->sampleNames[static_cast<size_t>(s)].len));
    UNPROTECT(2);
    return out;
}

// Closes the file of a reader before the garbage collector would.
attribute_visible SEXP vcfClose(SEXP ptr) {
    if (TYPEOF(ptr) == EXTPTRSXP) releaseOwned<VcfReader>(ptr);
    return R_NilValue;
}

// The next block of variants of an open VCF, or NULL at its end:
// list(chrom, variant, pos, allele_A (REF), allele_B (ALT), kind, alleles,
// counts, tables) with counts laid out as bedCounts's and, for each site of
// more than two alleles, its genotype table (lower triangle, row by row)
// over every sample included.
attribute_visible SEXP vcfBlock(SEXP ptr, SEXP sex, SEXP cores) {
    VcfReader* r = vcfReaderOf(ptr);
    if (TYPEOF(sex) != INTSXP || Rf_length(sex) != r->nSamples)
        Rf_error("vcfBlock: `sex` must be an integer vector a sample");
    if (!r->error.empty() || !readVcfBlock(*r, INTEGER(sex), threadsArg(cores)))
        Rf_error("%s", r->error.c_str());
    int n = 0;
    for (const VcfPart& part : r->parts) n += static_cast<int>(part.variants.size());
    if (n == 0 && r->atEnd) return R_NilValue;
    const char* names[] = {"chrom", "variant", "pos", "allele_A", "allele_B",
                           "kind", "alleles", "counts", "tables"};
    const SEXPTYPE types[] = {STRSXP, STRSXP, REALSXP, STRSXP, STRSXP,
                              INTSXP, INTSXP, INTSXP, VECSXP};
    SEXP out = PROTECT(columnList(names, types, 9, n));
    SEXP chrom = VECTOR_ELT(out, 0), id = VECTOR_ELT(out, 1), pos = VECTOR_ELT(out, 2);
    SEXP a = VECTOR_ELT(out, 3), b = VECTOR_ELT(out, 4), kind = VECTOR_ELT(out, 5);
    SEXP alleles = VECTOR_ELT(out, 6), tables = VECTOR_ELT(out, 8);
    SEXP counts = Rf_allocMatrix(INTSXP, N_COUNT_ROWS, n);
    SET_VECTOR_ELT(out, 7, counts);
    int i = 0;
    StringColumn chromColumn(chrom), aColumn(a), bColumn(b);
    for (const VcfPart& part : r->parts)
        for (const VcfVariant& v : part.variants) {
            chromColumn.set(i, v.chrom.p, v.chrom.len);
            char num[16];
            int len = std::snprintf(num, sizeof num, "%d", v.pos);
            SET_STRING_ELT(id, i, variantName(v.id.p, v.id.len, v.chrom.p, v.chrom.len, num,
                                              static_cast<size_t>(len)));
            REAL(pos)[i] = v.pos;
            aColumn.set(i, v.ref.p, v.ref.len);
            bColumn.set(i, v.alt.p, v.alt.len);
            INTEGER(kind)[i] = v.kind;
            INTEGER(alleles)[i] = v.alleles;
            int* c = INTEGER(counts) + static_cast<size_t>(N_COUNT_ROWS) * static_cast<size_t>(i);
            bool onX = v.kind == KIND_X;  // sexes are told apart on X alone, as in a .bed
            for (int row = 0; row < N_CALLS; ++row) {
                c[row] = v.counts[row] + v.counts[N_CALLS + row] + v.counts[2 * N_CALLS + row];
                c[ROW_MALE + row] = onX ? v.counts[row] : 0;
                c[ROW_UNKNOWN + row] = onX ? v.counts[2 * N_CALLS + row] : 0;
            }
            if (v.alleles > 2) {
                int cells = v.alleles * (v.alleles + 1) / 2;
                SEXP t = Rf_allocVector(INTSXP, cells);
                SET_VECTOR_ELT(tables, i, t);
                std::memcpy(INTEGER(t), part.tables.data() + v.tableAt,
                            sizeof(int) * static_cast<size_t>(cells));
            }
            ++i;
        }
    UNPROTECT(1);
    return out;
}

}  // extern "C"
