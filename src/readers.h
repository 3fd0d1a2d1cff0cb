// What the genotype-file readers share: chromosome kinds, the layout of a
// variant's genotype counts, the counting of 2-bit packed genotype rows, the
// stream that inflates gzip and BGZF files, text fields, and the sources
// that the one pass reads.
//
// The readers are engine code: they include no header of R and call
// nothing of it. A reader's work on a block runs in functions that catch
// every C++ exception, and may spread over threads; a fault comes back as a
// message. The front ends (r_*.cpp for R) turn their arguments into these
// calls and the results into their own objects.
#ifndef ZYGOTAB_READERS_H
#define ZYGOTAB_READERS_H

#include "zygotab.h"

#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <unistd.h>

// ---- Text files read a line at a time ----

// Calls line(p, end, offset) for each line of the file open on fd from byte
// `from` (end at its line break, offset where it starts), a chunk at a
// time, until line() returns false or the file ends. False on a read
// error.
template <typename Line>
bool eachLine(int fd, off_t from, Line line) {
    std::vector<char> chunk;
    size_t kept = 0;  // the start of a line carried over from the last chunk
    off_t at = from, lineOffset = from;
    const size_t size = size_t{1} << 24;
    // Room for a chunk and the part line before it, so that the carry-over
    // does not move the buffer and hold two copies at once.
    chunk.reserve(2 * size);
    for (;;) {
        chunk.resize(kept + size);
        ssize_t got = pread(fd, chunk.data() + kept, size, at);
        if (got < 0) return false;
        at += got;
        const size_t filled = kept + static_cast<size_t>(got);
        const char* p = chunk.data();
        const char* end = p + filled;
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!nl) {
                if (got == 0) {
                    if (p < end) line(p, end, lineOffset);
                    return true;
                }
                break;
            }
            if (!line(p, nl, lineOffset)) return true;
            lineOffset += nl + 1 - p;
            p = nl + 1;
        }
        kept = static_cast<size_t>(end - p);
        std::memmove(chunk.data(), p, kept);
    }
}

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

extern const char* const kindNames[N_KINDS];
// The kind of a chromosome named as plink and VCF files name them: a number
// (23 X, 24 Y, 25 XY, 26 MT) or a letter code, with or without "chr".
int chromosomeKind(const char* s, size_t n);
// Whether the n bytes at s spell `word`.
bool sameText(const char* s, size_t n, const char* word);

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

// Counts of the individuals in `mask` (one 4-bit mask a byte) over the bytes
// of one variant's 2-bit packed .bed row, added to `out` (AA, AB, BB,
// missing at out[CALL_*]).
void countBedRow(const unsigned char* row, const unsigned char* mask, size_t bytes, int* out);
// The same over a .pgen row, whose codes differ (0 REF homozygote, 1
// heterozygote, 2 ALT homozygote, 3 missing).
void countPgenRow(const unsigned char* row, const unsigned char* mask, size_t bytes, int* out);
// Per byte, the 4-bit masks of the individuals whose sex is accepted by `keep`.
void bedMasks(const int* sex, int nSamples, bool (*keep)(int), unsigned char* mask);

// ---- Text ----

// A text field: where it starts in the file's bytes and its length.
struct Field {
    size_t at;
    size_t len;
};

// Opens a regular file for reading; a directory, pipe, socket or device is
// refused with a message in `error` (-1, or nullptr, returned).
int openRegularFd(const char* path, std::string& error);
FILE* openRegular(const char* path, std::string& error);
// Reads a whole file into `text`; false with a message when it cannot.
bool readWhole(const char* path, std::vector<char>& text, std::string& error);
// The first NUL byte of a text read whole, or nullptr: a text that R is to
// take as strings cannot hold one.
const char* firstNul(const std::vector<char>& text);
// Bytes of a file as a message quotes them: non-printable bytes as \xNN,
// cut after `max` bytes.
std::string shownText(const char* p, size_t n, size_t max);
// Splits the line of `text` that starts at `at` into whitespace-separated
// fields (the first `keep` kept in f), moves `at` past it and returns the
// number of fields.
int splitLine(const std::vector<char>& text, size_t& at, Field* f, int keep = 7);

// Text of a line held by pointer into the reader's buffer.
struct Span {
    const char* p;
    size_t len;
};

// One parsed variant of a VCF or BCF: its fields and its counts, at
// `countsAt` in its part's `counts`: N_CALLS for each count class (a sex of
// a group of samples). A site of more than two alleles has its genotype
// tables at `tableAt` in `tables`, spanning the alleles that its calls
// name, sized by those and not by the ALT list: the indices (0 REF, 1 the
// first ALT, ...) of its tableAlleles alleles, ascending, come first, then
// a table for each group, the lower triangle of its genotype counts row by
// row.
struct VcfVariant {
    Span chrom, id, ref, alt;
    int pos;
    int kind;
    int alleles;        // 2 for a biallelic site (or a site with no ALT)
    int untested = UNTESTED_NONE;
    int tableAlleles = 0;  // alleles of its tables
    size_t tableAt = 0;
    size_t countsAt = 0;
};

// The count classes of samples: group g (from 0) of samples of sex class
// c (0 male, 1 female, 2 unknown) is class 3g + c; -1 leaves a sample out.
// Each line or record is read once for all groups.
constexpr int SEX_CLASSES = 3;

// What one thread makes of a run of VCF lines or BCF records.
struct VcfPart {
    const char* begin;
    const char* end;
    int groups = 1;           // classes are SEX_CLASSES x groups
    std::vector<VcfVariant> variants;
    std::vector<int> counts;  // N_CALLS x classes for each variant
    std::vector<int> tables;  // genotype tables of multi-allelic sites (see VcfVariant)
    std::vector<char> alts;   // ALT lists of a BCF's multi-allelic sites, joined by commas
    std::vector<int> calls;   // the calls of the VCF line being parsed, at a multi-allelic site
    std::vector<int> seen;    // the alleles that those calls name
    long lines = 0;           // lines (records of a BCF) parsed, up to the one in error
    std::string error;        // empty or the problem of line `lines`

    // Zeroed counts for a new variant v.
    int* newCounts(VcfVariant& v) {
        v.countsAt = counts.size();
        counts.resize(counts.size() + static_cast<size_t>(SEX_CLASSES * groups * N_CALLS), 0);
        return counts.data() + v.countsAt;
    }
};

// Counts the calls of a site of more than two alleles, gathered in
// part.calls (class, first allele, second allele or -1 for a haploid call),
// in tables over the alleles that they name, as a VcfVariant keeps them (for
// a VCF line and a BCF record alike). False, with `what` set, when a group's
// calls name more alleles than the test takes.
bool countCalledAlleles(VcfVariant& v, VcfPart& part, std::string& what);

// Reads the column header line of a VCF (#CHROM POS ID ... FORMAT and the
// samples, tab-separated, without its line break) and points `samples` at
// the sample names in it; false with what is wrong.
bool readColumnHeader(const char* line, size_t len, std::vector<Span>& samples,
                      std::string& what);

// ---- The one pass: sources of blocks of counts ----

// Where a text of a site lies among the bytes its part points into.
struct TextAt {
    size_t at;
    size_t len;
};

// A variant as a reader found it.
struct Site {
    TextAt chrom, id, pos, ref, alt;
    double position;  // naReal() where the file's text is not a number
    int kind;
    int alleles;      // 2 for a biallelic site (or a site with no ALT)
    int untested = UNTESTED_NONE;  // why the reader left it untested
    // When above 0, the number of alleles its tables span: their indices
    // (0 REF, 1 the first ALT, ...) lead each table, then its cells. At 0 a
    // table spans all `alleles`, with no indices before it.
    int tableAlleles = 0;
};

// The alleles that the tables of site s span, and the ints that lead each.
inline int tableSide(const Site& s) { return s.tableAlleles > 0 ? s.tableAlleles : s.alleles; }
inline size_t tableLead(const Site& s) { return s.tableAlleles > 0 ? static_cast<size_t>(s.tableAlleles) : 0; }

// One part of a batch as a reader fills it: its sites and, for every site
// and group of samples (a population, or all samples), counts in the
// N_COUNT_ROWS layout; for every group of a site of more than two alleles,
// the genotype table over its samples (lower triangle, row by row).
struct PartSites {
    const char* text = nullptr;  // the bytes that the sites' TextAt point into
    std::string ownText;         // those bytes, where the part keeps its own copy
    std::vector<Site> sites;
    std::vector<int> counts;     // sites x groups x N_COUNT_ROWS
    std::vector<int> tables;
    std::vector<size_t> tableAt; // sites x groups; where a table starts in `tables`
    double firstVariant = 0;     // index in the file of the part's first site
    long lines = 0;              // lines of text the part held
    long errorLine = 0;          // the line of `error` among them, from 1, if the source says
    std::string error;
};

// The samples of a pass: for each sample of the file its group (0 left
// out, else 1 .. groups) and its sex (a Sex).
struct SampleGroups {
    std::vector<int> group;
    std::vector<int> sex;
    int groups = 1;
};

// Per group of `samples`, three sets of 2-bit-row masks of `bytes` bytes
// (as bedMasks makes them): the group's samples, its males and its samples
// of unknown sex.
void groupMasks(const SampleGroups& samples, int nSamples, size_t bytes,
                std::vector<unsigned char>& masks);
// Counts 2-bit rows (of a .bed, or of a .pgen with `pgenCodes`) for every
// group of samples in one visit of the bytes. The bytes are cut into runs
// over which the groups of their four samples repeat (the same groups at
// the same places: all samples of one group, or groups laid out in turn),
// and a run adds each byte's counts to all its groups at once, from a
// table of that layout; where the groups change too often for runs to pay,
// each group is counted over the row by its masks. Counts on X of males
// and of samples of unknown sex always come from the masks.
class GroupCounts {
public:
    // From the masks of groupMasks().
    GroupCounts(const std::vector<unsigned char>& masks, int groups, size_t bytes, bool pgenCodes);
    // Adds the counts of `row` to out (groups x N_COUNT_ROWS), with males'
    // and unknown sex's on X.
    void add(const unsigned char* row, bool onX, int* out) const;

private:
    struct Run {
        size_t begin, end;
        int width;       // groups among its samples, 1 to 4
        int group[4];    // the groups, from 0
        size_t table;    // its table: 256 x width entries from there
    };
    const std::vector<unsigned char>& masks;
    int groups;
    size_t bytes;
    bool pgen;
    std::vector<Run> runs;        // empty: counted by the masks
    std::vector<uint64_t> tables;
};

// Whether variants first .. last - 1 lie among the n that `listing` (".bim",
// ".pvar") lists for `path`; false with a message when not.
bool rangeFits(const char* path, const char* listing, double first, double last, double n,
               std::string& error);

// A region of a sorted file: chromosome and positions, both ends included.
struct Region {
    std::string chrom;
    double start = 0, end = 0;
    bool given = false;

    // Whether the chromosome named by the n bytes at s is the region's: of
    // the same name, or X, Y, XY or MT under another of their codes ("X"
    // names the chromosome a file codes 23, and "23" one it calls chrX).
    bool holds(const char* s, size_t n) const;
};

// Finds the variants of a region among the sites of a file visited in
// order, and checks that the file is sorted there: the region's chromosome
// in one run of sites, its positions not decreasing (an index cannot be
// trusted otherwise, and neither can a region read by a scan that stops
// at its end). The chromosomes met are kept for the message of a region
// on none of them.
struct RegionScan {
    Region region;
    std::string path, sortHint;      // the file the sites are read from; how to sort it
    double first = -1, last = -1;    // the region's sites [first, last), once found
    double runEnd = -1;              // index of the region chromosome's last site so far
    double before = -HUGE_VAL;       // ... and its position
    std::vector<std::string> chroms; // the chromosomes met, in order
    std::unordered_set<std::string> metNames;  // ... to look them up

    // Takes site `index` (from 0), on line `line` of the file; false with
    // `error` set where the file is not sorted.
    bool take(double index, long line, const char* chrom, size_t len, double pos,
              std::string& error);
    // Notes a chromosome met (the region's or another).
    void met(const char* chrom, size_t len);
    // Whether the region's chromosome was met; false with `error` set.
    bool found(std::string& error) const;
};
// The error of a region whose chromosome the file at `path` does not hold,
// `chroms` being those it holds (the contigs of its header, `header`).
std::string regionAbsent(const std::string& path, const std::string& chrom,
                         const std::vector<std::string>& chroms, bool header = false);

// A genotype file read one batch of parts at a time, in the order of its
// variants. nextBatch() runs on the thread that calls the pass; readPart()
// on any thread, one part on one thread at a time.
struct VariantSource {
    std::string path;
    std::string error;
    double variants = -1;  // the number of variants the pass reads, -1 until known
    VariantSource() = default;
    VariantSource(const VariantSource&) = delete;
    VariantSource& operator=(const VariantSource&) = delete;
    virtual ~VariantSource() = default;
    // Sets `parts` to the number of parts of the next batch, 0 after the
    // last; false with `error` set on a fault.
    virtual bool nextBatch(int threads, int& parts) = 0;
    // Fills part p of the batch; sets out.error on a fault.
    virtual void readPart(int p, PartSites& out) = 0;
    // Called on the thread of nextBatch() once every part of the batch is
    // read.
    virtual void afterParts(std::vector<PartSites>& parts) { (void)parts; }
    // Whether every file still is the one opened (same device, inode, size
    // and modification time); false with `error` set when one changed.
    virtual bool unchanged() = 0;
    // Visits the sites of the pass again, in order, with the bytes their
    // texts point into, for a source that can read them again (false when
    // it cannot, or with `error` set on a fault).
    virtual bool revisitSites(void (*visit)(void*, const char*, const Site&), void* data) {
        (void)visit;
        (void)data;
        return false;
    }
    double firstVariant = 0;  // index of the first variant the pass reads
};

// What a source is asked to read: the samples, the variants first ..
// last - 1 of the file (last -1: to its end) or a region.
struct SourceRequest {
    SampleGroups samples;
    double first = 0, last = -1;
    Region region;
    // Where the .bim or .pvar line of variant startVariant (from 0, at most
    // `first`) starts, line startLine (from 1) of the file, when the caller
    // found it (variantLineStarts): a range then reads its site lines from
    // there. -1: from the top.
    double startOffset = -1, startVariant = 0, startLine = 1;
};
// The byte offset and line number (from 1) of the lines of variants at[0],
// ..., at[n - 1] (indices from 0, ascending) of the .bim or (`pvar`) .pvar
// `path`, found in one reading that stops at the last of them: a .pvar's
// header lines and blank lines hold no variant. Empty, or why they cannot
// be found.
std::string variantLineStarts(const char* path, bool pvar, const double* at, int n,
                              double* offsets, double* lines);
// Why `offset` cannot be where the line of variant `variant` (from 0)
// starts in the open site list `path` of `size` bytes (it must start a
// line, after byte `from` where the variant lines begin); empty when it
// can.
std::string lineStartFault(int fd, const char* path, double offset, double size, double from,
                           double variant);

// The identity of an open file, and whether the path still names it.
struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    long long size = 0, mtime = 0, mtimeNanos = 0;
};
bool identityOf(int fd, FileIdentity& id);
// Compares the open file with what the path names now and with what it was
// at opening; false with a message naming the file when they differ.
bool sameFile(const char* path, int fd, const FileIdentity& opened, std::string& error);

// The .bed source of a .bed and its .bim, nSamples the .fam's lines. Null with `error` set when the files cannot be read.
VariantSource* openBedSource(const char* bed, const char* bim, int nSamples,
                             const SourceRequest& request, std::string& error);
// The .pgen source of a .pgen and its .pvar (or .bim), nSamples the lines
// of its .psam (or .fam).
VariantSource* openPgenSource(const char* pgen, const char* pvar, int nSamples,
                              const SourceRequest& request, std::string& error);

// The variants of a .pgen: as its header states them, or where it states
// none the variant lines of its .pvar (`pvar`); -1 with `error` set when
// those cannot be read.
double pgenVariantCount(const char* pgen, const char* pvar, std::string& error);
// A .pgen's reader reads whole blocks of this many variants: the unit of a
// cut between shards.
constexpr uint32_t PGEN_BLOCK_VARIANTS = 1u << 16;

// ---- A .pgen read by blocks of variants ----

// An open .pgen: its descriptor, dimensions and the layout of its index.
struct PgenFile {
    std::string path;
    int fd = -1;
    uint64_t fileSize = 0;
    int mode = 0;
    uint32_t nVariants = 0;
    uint32_t nSamples = 0;
    size_t rowBytes = 0;         // bytes of a 2-bit row of every sample
    // Fixed-width modes: where record 0 starts and the size of each.
    uint64_t firstRecord = 0;
    uint64_t recordBytes = 0;
    // Variable-width modes: the widths of the entries of the index, where
    // each block's first record starts and where its part of the index
    // (record types, lengths, allele counts, REF flags) starts and ends.
    int typeBits = 0;
    int lengthBytes = 0;
    int alleleCountBytes = 0;
    bool refFlags = false;
    std::vector<uint64_t> blockStart;
    std::vector<uint64_t> blockIndex;  // one more than the blocks: the index's end
    // Genotype tables of the multi-allelic sites of the last block counted,
    // and where each variant's starts (or NO_TABLE).
    std::vector<int> tables;
    std::vector<size_t> tableAt;
    std::string error;

    PgenFile() = default;
    PgenFile(const PgenFile&) = delete;
    PgenFile& operator=(const PgenFile&) = delete;
    ~PgenFile() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr size_t NO_TABLE = SIZE_MAX;

// Opens a .pgen and checks its header against the samples of its .psam and
// the variants of its .pvar: dimensions, the index's offsets, and a size
// that holds what the header declares. False with f.error set.
bool openPgen(const char* path, int expectSamples, double expectVariants, PgenFile& f) noexcept;
// Counts variants [first, first + count) of an open file: every sample
// included, and on X also males and samples of unknown sex apart, into
// `out` (N_COUNT_ROWS zeroed integers a variant), on `threads` threads.
// Sites of more than two alleles (`alleles`, from the .pvar) get their
// genotype table over the samples included instead of AA, AB and BB
// counts, in f.tables. False with f.error set.
bool countPgenBlock(PgenFile& f, uint32_t first, int count, const int* sex, const int* kind,
                    const int* alleles, int threads, int* out) noexcept;

// ---- Compressed streams ----

// Whether bytes p (at least 18 of them) open a BGZF block; sets its size.
// False with the size 0 when they are no BGZF block header, or with the
// size stated when that is smaller than the header itself.
bool bgzfBlock(const unsigned char* p, size_t avail, size_t& blockSize);

// A file read as a stream of bytes, inflated by zlib (gzip, or plain bytes
// read as they are) or, for BGZF files, one block at a time on several
// threads.
struct InflatedStream {
    std::string path;
    gzFile gz = nullptr;
    FILE* raw = nullptr;      // a BGZF file, inflated here
    std::vector<unsigned char> packed;  // BGZF bytes read but not yet inflated
    size_t packedAt = 0;
    uint64_t packedFrom = 0;  // the file offset of packed[0]
    size_t packedStep;        // BGZF bytes read at a time (see HEADER_STEP)
    // Where a read of a part of a BGZF file ends (see startRange): the
    // block's file offset and the bytes of its text that belong to the part.
    bool ranged = false, rangeEnded = false;
    uint64_t stopBlock = 0;
    size_t stopWithin = 0;
    std::vector<char> text;   // inflated bytes; [textAt, text.size()) not yet used
    size_t textAt = 0;
    bool atEnd = false;
    bool truncated = false;   // the error is a stream that stops before its end
    std::string error;
    std::string warning;      // something the user is told, the stream being read still

    InflatedStream();
    InflatedStream(const InflatedStream&) = delete;
    InflatedStream& operator=(const InflatedStream&) = delete;
    ~InflatedStream() {
        if (gz) gzclose(gz);
        if (raw) std::fclose(raw);
    }
};

// Size of the bytes inflated at a time, before they are cut into lines. The
// fuzz harness builds the readers with a small chunk, so that lines and
// blocks of its small inputs straddle the chunks.
#ifndef ZYGOTAB_TEXT_CHUNK
#define ZYGOTAB_TEXT_CHUNK (size_t{1} << 24)
#endif
constexpr size_t TEXT_CHUNK = ZYGOTAB_TEXT_CHUNK;
// BGZF bytes read at a time while a header is read, on one thread: a few
// blocks, so that a header is not followed by megabytes inflated on one
// thread that the pass would inflate on many (a shard reads the header
// and throws away what follows it).
constexpr size_t HEADER_STEP = TEXT_CHUNK / 4 < (size_t{1} << 16) ? TEXT_CHUNK / 4 : size_t{1} << 16;

inline InflatedStream::InflatedStream() : packedStep(HEADER_STEP) {}

// Opens `path` as a BGZF file when it starts with a BGZF block, else through
// zlib; false with a message when it cannot be opened.
bool openStream(const char* path, InflatedStream& s);
// Appends more inflated bytes to the buffer, after dropping those already
// used: about TEXT_CHUNK at a time. False at the end of the file (atEnd set)
// or on an error (message set).
bool readMore(InflatedStream& s, int threads);
// At the end of the file, gives a last line without its line break one;
// false (error set) where that shows the file truncated.
bool endLastLine(InflatedStream& s);
// Finds the next whole line from s.textAt, reading more as needed, and sets
// [begin, end) to it without its line break. False at the end of the file
// or on an error.
bool nextLine(InflatedStream& s, size_t& begin, size_t& end, int threads);

// A place in the text of a BGZF file: the file offset of the block holding
// it and the offset within that block's inflated bytes. The end of the file
// is (file size, 0).
struct TextPlace {
    uint64_t block = 0;
    size_t within = 0;
};
// Why [from, to) is not a part of the data lines of the BGZF file `path`
// that a reader can start and end at: each place must start a line (or be
// the end of the file), `from` not before the first data line nor after
// `to`. Empty when it is one.
std::string partFault(const char* path, const TextPlace& from, const TextPlace& to) noexcept;
// Moves the BGZF stream s, whose header has been read, to place `from`
// and ends it at place `to` (which partFault accepted): what s holds
// is dropped, and it then reads the text of [from, to) alone. False with
// s.error set.
bool startRange(InflatedStream& s, const TextPlace& from, const TextPlace& to);
// The cuts of the BGZF file `path` at byte offsets `at` (n of them, into
// `cuts`): each the first line that begins after the next block start, and
// never before `data`, where its data lines begin. An error message, empty
// when none.
std::string findCuts(const char* path, const double* at, int n, TextPlace* cuts,
                     TextPlace& data) noexcept;
// The virtual offsets [first, last) between which the records of region
// [beg, end) (0-based, end exclusive) of sequence `chrom` lie, from the
// .tbi or .csi index `path`; found false when the index holds none there.
// An error message, empty when none.
std::string regionOffsets(const char* path, const char* chrom, int64_t beg, int64_t end,
                          bool& found, uint64_t& first, uint64_t& last) noexcept;

// ---- BCF ----

// What the records of a BCF refer to in its header: the contigs and the
// dictionary of strings (FILTER, INFO and FORMAT IDs) by index, and the
// samples.
struct BcfHeader {
    std::vector<char> text;     // the header text, which the names below point into
    std::vector<Span> contigs;
    std::vector<Span> strings;  // empty where no ID takes the index
    int gtKey = -1;             // the index of GT; -1 when the header declares none
    std::vector<Span> samples;
    long columnsLine = 0;       // the line of the header text naming the columns
};

// Reads the text of a BCF header: its ##contig, ##FILTER, ##INFO and
// ##FORMAT lines and the column header line. False with what is wrong,
// after which `line` is the line of the text at fault.
bool parseBcfHeaderText(const char* text, size_t len, BcfHeader& h, long& line,
                        std::string& what);
// Reads the magic and the header of the BCF at the start of stream s and
// moves s.textAt to its first record; false with s.error set.
bool readBcfHeader(InflatedStream& s, BcfHeader& h);
// The number of bytes of the BCF record at p, the 8 of its two lengths
// included; 0 when fewer than 8 bytes are at hand.
uint64_t bcfRecordSize(const char* p, size_t avail);
// Parses the BCF records that fill [part.begin, part.end) into part's
// variants, as parseVcfLine parses VCF lines; `classOf` gives each sample's
// count class (see SEX_CLASSES), of part.groups groups. On bad bytes it
// stops with part.error set and part.lines the record at fault. Every length
// is checked against the bytes at hand, so any bytes may be passed.
void parseBcfRecords(VcfPart& part, const BcfHeader& h, const int* classOf) noexcept;

// ---- VCF and BCF files ----

// An open VCF or BCF whose header is read: the samples it names, then the
// stream of its data lines (records), which a pass reads. It outlives the
// passes over it: the caller (a front end) owns it and deletes it.
struct VcfReader : InflatedStream {
    bool bcf = false;
    long line = 0;            // lines (records of a BCF) consumed so far
    int nSamples = 0;
    std::vector<Span> sampleNames;
    std::vector<char> header; // the #CHROM line of a VCF, which sampleNames point into
    BcfHeader bcfHeader;      // the header of a BCF, which sampleNames point into
    // Of a part read in place (see startRange): where it starts, and the
    // lines of the header before it, so that its lines are numbered from
    // its start.
    std::string partStart;
    long headerLines = 0;
};

// Opens the VCF (plain, gzip or BGZF) or BCF `path` and reads its header.
// With `part` (four numbers: from block, from within, to block, to
// within, places as bgzfCuts finds them), a BGZF VCF then reads only the
// data lines between the two places. Null, with `error` set, when it
// cannot. Its `warning` may hold what the user is told of a file read still.
VcfReader* openVcfReader(const char* path, const double* part, std::string& error);
// The source of a pass over an open reader, which must outlive it.
VariantSource* openVcfSource(VcfReader& reader, const SourceRequest& request, std::string& error);

#endif
