// The pieces that every genotype-file reader uses: chromosome kinds, the
// counting of 2-bit packed genotype rows, text files read whole, regions
// and the identity of open files.
#include "readers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const kindNames[N_KINDS] = {"autosome", "X", "Y", "MT", "XY"};

const char* const untestedNotes[N_UNTESTED] = {
    "", "FORMAT has no GT: not tested",
    "a call of more than two alleles (polyploid): not tested"};

bool sameText(const char* s, size_t n, const char* word) {
    return std::strlen(word) == n && std::memcmp(s, word, n) == 0;
}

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
namespace {

// Counts of four individuals in one byte, 16 bits a kind (AA, AB, BB,
// missing, lowest first), for every byte and every 4-bit mask of the
// individuals that take part, for a code of the calls: kindOf[c] is the kind
// of the 2-bit code c.
struct CountTable {
    uint64_t entry[16 * 256];
    explicit CountTable(const int (&kindOf)[4]) {
        for (int mask = 0; mask < 16; ++mask)
            for (int byte = 0; byte < 256; ++byte) {
                uint64_t e = 0;
                for (int k = 0; k < 4; ++k)
                    if (mask >> k & 1) e += uint64_t{1} << (16 * kindOf[byte >> (2 * k) & 3]);
                entry[mask << 8 | byte] = e;
            }
    }
};
// A .bed codes 00 for a homozygote of allele 1 (the .bim's fifth column,
// here B), 01 missing, 10 a heterozygote and 11 a homozygote of allele 2
// (A); a .pgen 00 for a homozygote of REF (A), 01 a heterozygote, 10 a
// homozygote of ALT and 11 missing. Missing calls take the fourth field.
constexpr int FIELD_MISSING = 3;
const int bedKinds[4] = {CALL_BB, FIELD_MISSING, CALL_AB, CALL_AA};
const int pgenKinds[4] = {CALL_AA, CALL_AB, CALL_BB, FIELD_MISSING};
const CountTable bedTable(bedKinds);
const CountTable pgenTable(pgenKinds);

// Adds the counts of the individuals in `mask` over a row coded as `table`
// reads it.
void countRow(const CountTable& table, const unsigned char* row, const unsigned char* mask,
              size_t bytes, int* out) {
    // 16-bit fields hold 16383 bytes of four individuals before they could
    // overflow.
    const size_t span = 16383;
    for (size_t first = 0; first < bytes; first += span) {
        size_t last = std::min(bytes, first + span);
        uint64_t acc = 0;
        for (size_t j = first; j < last; ++j) acc += table.entry[mask[j] << 8 | row[j]];
        out[CALL_AA] += static_cast<int>(acc & 0xffff);
        out[CALL_AB] += static_cast<int>(acc >> 16 & 0xffff);
        out[CALL_BB] += static_cast<int>(acc >> 32 & 0xffff);
        out[CALL_MISSING] += static_cast<int>(acc >> 48 & 0xffff);
    }
}

}  // namespace

void countBedRow(const unsigned char* row, const unsigned char* mask, size_t bytes, int* out) {
    countRow(bedTable, row, mask, bytes, out);
}

void countPgenRow(const unsigned char* row, const unsigned char* mask, size_t bytes, int* out) {
    countRow(pgenTable, row, mask, bytes, out);
}

GroupCounts::GroupCounts(const std::vector<unsigned char>& m, int g, size_t n, bool pgenCodes)
    : masks(m), groups(g), bytes(n), pgen(pgenCodes) {
    if (groups < 2) return;  // one group: the masks are as quick
    const CountTable& table = pgen ? pgenTable : bedTable;
    // The layout of each byte: its groups and their masks, packed.
    std::vector<uint64_t> layouts;
    std::vector<size_t> layoutTable;
    const size_t span = 16383;  // bytes before a 16-bit count could overflow
    for (size_t j = 0; j < bytes; ++j) {
        uint64_t layout = 0;
        int width = 0;
        Run r{j, j + 1, 0, {0, 0, 0, 0}, 0};
        for (int k = 0; k < groups; ++k) {
            const unsigned char mask = masks[3 * bytes * static_cast<size_t>(k) + j];
            if (!mask) continue;
            layout = layout << 16 | static_cast<uint64_t>(k) << 4 | mask;
            r.group[width++] = k;
        }
        if (width == 0) continue;  // no sample of the byte is counted
        r.width = width;
        if (!runs.empty() && runs.back().end == j && layouts.back() == layout &&
            j - runs.back().begin < span) {
            runs.back().end = j + 1;
            continue;
        }
        if (groups > 4095 || runs.size() > std::max<size_t>(64, bytes / 32)) {
            runs.clear();  // too many changes: the masks are as quick
            tables.clear();
            return;
        }
        size_t at = SIZE_MAX;
        for (size_t i = 0; i < layouts.size() && at == SIZE_MAX; ++i)
            if (layouts[i] == layout) at = layoutTable[i];
        if (at == SIZE_MAX) {
            at = tables.size();
            tables.resize(at + 256 * static_cast<size_t>(width));
            for (int b = 0; b < 256; ++b)
                for (int w = 0; w < width; ++w) {
                    const unsigned char mask =
                        masks[3 * bytes * static_cast<size_t>(r.group[w]) + j];
                    tables[at + static_cast<size_t>(b * width + w)] = table.entry[mask << 8 | b];
                }
        }
        layouts.push_back(layout);
        layoutTable.push_back(at);
        r.table = at;
        runs.push_back(r);
    }
}

namespace {

// Adds the counts packed in acc (as a CountTable entry holds them) to out.
inline void addPacked(uint64_t acc, int* out) {
    out[CALL_AA] += static_cast<int>(acc & 0xffff);
    out[CALL_AB] += static_cast<int>(acc >> 16 & 0xffff);
    out[CALL_BB] += static_cast<int>(acc >> 32 & 0xffff);
    out[CALL_MISSING] += static_cast<int>(acc >> 48 & 0xffff);
}

// The counts of the bytes [begin, end) of `row` for the `width` groups of
// a run, from its table.
template <int width>
void countRun(const uint64_t* table, const unsigned char* row, size_t begin, size_t end,
              const int* group, int* out) {
    uint64_t acc[width] = {};
    for (size_t j = begin; j < end; ++j) {
        const uint64_t* e = table + static_cast<size_t>(row[j]) * width;
        for (int w = 0; w < width; ++w) acc[w] += e[w];
    }
    for (int w = 0; w < width; ++w) addPacked(acc[w], out + static_cast<size_t>(group[w]) * N_COUNT_ROWS);
}

}  // namespace

void GroupCounts::add(const unsigned char* row, bool onX, int* out) const {
    void (*countMasked)(const unsigned char*, const unsigned char*, size_t, int*) =
        pgen ? countPgenRow : countBedRow;
    if (runs.empty()) {
        for (int g = 0; g < groups; ++g)
            countMasked(row, masks.data() + 3 * bytes * static_cast<size_t>(g), bytes,
                        out + static_cast<size_t>(g) * N_COUNT_ROWS);
    } else {
        for (const Run& r : runs) {
            const uint64_t* t = tables.data() + r.table;
            switch (r.width) {
            case 1: countRun<1>(t, row, r.begin, r.end, r.group, out); break;
            case 2: countRun<2>(t, row, r.begin, r.end, r.group, out); break;
            case 3: countRun<3>(t, row, r.begin, r.end, r.group, out); break;
            default: countRun<4>(t, row, r.begin, r.end, r.group, out); break;
            }
        }
    }
    if (!onX) return;
    for (int g = 0; g < groups; ++g) {
        const unsigned char* m = masks.data() + 3 * bytes * static_cast<size_t>(g);
        int* o = out + static_cast<size_t>(g) * N_COUNT_ROWS;
        countMasked(row, m + bytes, bytes, o + ROW_MALE);
        countMasked(row, m + 2 * bytes, bytes, o + ROW_UNKNOWN);
    }
}

// Per byte, the 4-bit masks of the individuals whose sex is accepted by `keep`.
void bedMasks(const int* sex, int nSamples, bool (*keep)(int), unsigned char* mask) {
    for (int i = 0; i < nSamples; ++i)
        if (keep(sex[i])) mask[i / 4] = static_cast<unsigned char>(mask[i / 4] | 1 << (i % 4));
}

bool identityOf(int fd, FileIdentity& id) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.size = static_cast<long long>(st.st_size);
    id.mtime = static_cast<long long>(st.st_mtim.tv_sec);
    id.mtimeNanos = static_cast<long long>(st.st_mtim.tv_nsec);
    return true;
}

bool sameFile(const char* path, int fd, const FileIdentity& opened, std::string& error) {
    FileIdentity now, named;
    bool same = identityOf(fd, now) && now.size == opened.size && now.mtime == opened.mtime &&
                now.mtimeNanos == opened.mtimeNanos;
    int byPath = open(path, O_RDONLY);
    if (byPath >= 0) {
        same = same && identityOf(byPath, named) && named.device == opened.device &&
               named.inode == opened.inode;
        close(byPath);
    } else {
        same = false;
    }
    if (!same)
        error = std::string(path) + " changed while it was read (it was replaced, rewritten "
                                    "or removed): its results are not returned; run again "
                                    "once the file is complete";
    return same;
}

void groupMasks(const SampleGroups& sg, int nSamples, size_t bytes,
                std::vector<unsigned char>& masks) {
    masks.assign(3 * bytes * static_cast<size_t>(sg.groups), 0);
    for (int i = 0; i < nSamples; ++i) {
        int g = sg.group[static_cast<size_t>(i)];
        if (g < 1) continue;
        unsigned char* m = masks.data() + 3 * bytes * static_cast<size_t>(g - 1);
        unsigned char bit = static_cast<unsigned char>(1 << (i % 4));
        m[i / 4] |= bit;
        if (sg.sex[static_cast<size_t>(i)] == SEX_MALE) m[bytes + i / 4] |= bit;
        if (sg.sex[static_cast<size_t>(i)] == SEX_UNKNOWN) m[2 * bytes + i / 4] |= bit;
    }
}

bool rangeFits(const char* path, const char* listing, double first, double last, double n,
               std::string& error) {
    if (first >= 0 && last <= n && first <= last) return true;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "`variants` asks for variants %.0f to %.0f of %s, which holds %.0f "
                  "(as its %s lists them): give indices from 1 to %.0f",
                  first + 1, last, path, n, listing, n);
    error = buf;
    return false;
}

std::string lineStartFault(int fd, const char* path, double offset, double size, double from,
                           double variant) {
    char buf[512];
    const char* fault = nullptr;
    char before = '\n';
    if (!(offset == std::floor(offset)) || offset < from) {
        fault = offset < from && offset >= 0 ? "is before its variant lines" : "is no byte of it";
    } else if (offset >= size) {
        fault = "is past its end";
    } else if (offset > 0 && pread(fd, &before, 1, static_cast<off_t>(offset) - 1) != 1) {
        fault = "cannot be read";
    } else if (before != '\n') {
        fault = "is not the start of a line";
    }
    if (!fault) return std::string();
    std::snprintf(buf, sizeof buf,
                  "%s: byte %.0f, given as the start of the line of variant %.0f, %s "
                  "(the file holds %.0f bytes); give the offset that the shards' plan "
                  "found, or none to read the file from its top",
                  path, offset, variant + 1, fault, size);
    return buf;
}

bool Region::holds(const char* s, size_t n) const {
    if (sameText(s, n, chrom.c_str())) return true;
    const int kind = chromosomeKind(chrom.data(), chrom.size());
    return kind != KIND_AUTOSOME && chromosomeKind(s, n) == kind;
}

void RegionScan::met(const char* chrom, size_t len) {
    if (!chroms.empty() && chroms.back().size() == len &&
        std::memcmp(chroms.back().data(), chrom, len) == 0)
        return;
    if (metNames.emplace(chrom, len).second) chroms.emplace_back(chrom, len);
}

bool RegionScan::take(double index, long line, const char* chrom, size_t len, double pos,
                      std::string& error) {
    met(chrom, len);
    if (!region.holds(chrom, len)) return true;
    const std::string hint = "; a region is read from files sorted by chromosome and position " +
                             sortHint;
    if (runEnd >= 0 && index != runEnd + 1) {
        error = path + " is not sorted: chromosome " + region.chrom + " comes back at line " +
                std::to_string(line) + " after other chromosomes" + hint;
        return false;
    }
    if (!(pos >= before)) {
        error = path + " is not sorted: line " + std::to_string(line) + " has position " +
                std::to_string(static_cast<long long>(pos)) + " after " +
                std::to_string(static_cast<long long>(before)) + " on chromosome " +
                region.chrom + hint;
        return false;
    }
    runEnd = index;
    before = pos;
    if (pos >= region.start && pos <= region.end) {
        if (first < 0) first = index;
        last = index + 1;
    }
    return true;
}

bool RegionScan::found(std::string& error) const {
    if (runEnd >= 0) return true;
    error = regionAbsent(path, region.chrom, chroms);
    return false;
}

std::string regionAbsent(const std::string& path, const std::string& chrom,
                         const std::vector<std::string>& chroms, bool header) {
    std::string listed;
    for (size_t i = 0; i < chroms.size() && i < 12; ++i) listed += (i ? ", " : "") + chroms[i];
    if (chroms.size() > 12) listed += ", ... (" + std::to_string(chroms.size()) + " in all)";
    const std::string none = header ? " (its header declares no contigs)" : " (it has no variants)";
    return "`region` names chromosome " + chrom + (header ? ", which the header of " + path +
                                                                " does not declare"
                                                          : ", on which " + path + " has no variant") +
           (chroms.empty() ? none
                           : std::string("; give one of its ") + (header ? "contigs" : "chromosomes") +
                                 " (" + listed + ")");
}

// Opened without waiting for a writer, so that a pipe is refused rather
// than waited on: a read that blocks in the library cannot be interrupted.
int openRegularFd(const char* path, std::string& error) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = std::string(path) +
                (S_ISDIR(st.st_mode) ? " is a directory; give the path of a genotype file"
                                     : " is not a regular file (a pipe, socket or device); "
                                       "write its bytes to a file and give that file");
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

FILE* openRegular(const char* path, std::string& error) {
    int fd = openRegularFd(path, error);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        close(fd);
    }
    return f;
}

// Reads a whole file into `text`; false with a message when it cannot.
bool readWhole(const char* path, std::vector<char>& text, std::string& error) {
    FILE* f = openRegular(path, error);
    if (!f) return false;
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

const char* firstNul(const std::vector<char>& text) {
    if (text.empty()) return nullptr;  // whose data() may be null, which memchr may not take
    return static_cast<const char*>(std::memchr(text.data(), '\0', text.size()));
}

// Bytes of a file quoted in a message: a byte that is not printable ASCII
// is written as \xNN, so that a message never carries raw binary (which a
// terminal may act on, or R refuse as a string), cut after `max` bytes.
std::string shownText(const char* p, size_t n, size_t max) {
    std::string out;
    for (size_t i = 0; i < std::min(n, max); ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (n > max) out += "...";
    return out;
}

// Splits the line of `text` that starts at `at` into whitespace-separated
// fields (the first `keep` kept in f), moves `at` past it and returns the
// number of fields.
int splitLine(const std::vector<char>& text, size_t& at, Field* f, int keep) {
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
        if (nf < keep) f[nf] = {i, j - i};
        ++nf;
        i = j;
    }
    at = end + 1;
    return nf;
}
