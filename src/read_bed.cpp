// PLINK 1 binary genotypes: the source of the one pass that reads a
// variant-major .bed a part at a time on several threads, with the .bim
// lines of each part.
#include "readers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether the base-pair position `pos` (column 4 of line `line` of the
// .bim at `path`) is a whole number; false with a message in `error` when
// not. The message alone is built as text: this runs on every line.
bool wholePosition(const char* pos, size_t len, const char* path, long long line,
                   std::string& error) {
    size_t digits = len > 0 && pos[0] == '-' ? 1 : 0;
    bool whole = len > digits && len <= digits + 15;
    for (size_t i = digits; whole && i < len; ++i) whole = pos[i] >= '0' && pos[i] <= '9';
    if (!whole)
        error = std::string(path) + ": line " + std::to_string(line) +
                ": the base-pair position (column 4) is \"" + shownText(pos, len, 30) +
                "\"; a position is a whole number";
    return whole;
}

// The base-pair position of a .bim's text, NA where it is not a number.
// The lines of a pass hold whole numbers of at most 15 digits
// (wholePosition), which a sum of digits gives exactly, as strtod would.
double bimPosition(const char* p, size_t n) {
    const size_t sign = n > 0 && p[0] == '-' ? 1 : 0;
    double whole = 0;
    size_t i = sign;
    for (; i < n && i < sign + 15 && p[i] >= '0' && p[i] <= '9'; ++i)
        whole = whole * 10 + (p[i] - '0');
    if (i == n && n > sign) return sign ? -whole : whole;
    char num[32];
    size_t len = std::min<size_t>(n, sizeof num - 1);
    std::memcpy(num, p, len);
    num[len] = '\0';
    char* endp;
    double v = std::strtod(num, &endp);
    return endp == num + len && len == n ? v : naReal();
}

// The first three bytes of a variant-major .bed.
const unsigned char bedMagic[3] = {0x6c, 0x1b, 0x01};

// Writes to `error` why the .bed open on fd cannot hold the genotypes of
// nVariants variants of nSamples samples; false when it cannot.
bool bedFits(const char* path, int fd, long long bytesInFile, int nSamples, double nVariants,
             std::string& error) {
    unsigned char head[3] = {0, 0, 0};
    ssize_t got = pread(fd, head, 3, 0);
    char buf[1024];
    if (got < 3 || head[0] != bedMagic[0] || head[1] != bedMagic[1] || head[2] != bedMagic[2]) {
        if (got == 3 && head[0] == bedMagic[0] && head[1] == bedMagic[1] && head[2] == 0)
            std::snprintf(buf, sizeof buf,
                          "%s is a sample-major .bed (it starts with 6c 1b 00); only "
                          "variant-major files (6c 1b 01) are read: rewrite it with "
                          "plink --bfile <prefix> --make-bed",
                          path);
        else
            std::snprintf(buf, sizeof buf,
                          "%s is not a PLINK 1 .bed: its first bytes are %02x %02x %02x "
                          "(%d of 3 read), where a .bed starts with 6c 1b 01",
                          path, head[0], head[1], head[2], static_cast<int>(std::max<ssize_t>(got, 0)));
        error = buf;
        return false;
    }
    double bytes = (nSamples + 3) / 4;
    double expected = 3 + bytes * nVariants;
    if (static_cast<double>(bytesInFile) != expected) {
        std::snprintf(buf, sizeof buf,
                      "%s has %.0f bytes; its .bim (%.0f variants) and .fam (%d samples) "
                      "call for 3 + %.0f x %.0f = %.0f bytes",
                      path, static_cast<double>(bytesInFile), nVariants, nSamples, nVariants,
                      bytes, expected);
        error = buf;
        return false;
    }
    return true;
}

// Variants a part holds at most: about a megabyte of genotypes.
int bedPartVariants(size_t bytes) {
    return static_cast<int>(std::max<size_t>(1, std::min<size_t>(4096, (size_t{1} << 20) / bytes)));
}

// Splits the .bim line [p, end) into whitespace-separated fields, their
// places counted from `base` (the first seven kept); returns how many.
int bimFields(const char* base, const char* p, const char* end, TextAt* f) {
    if (end > p && end[-1] == '\r') --end;
    int nf = 0;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p == end) break;
        const char* q = p;
        while (q < end && *q != ' ' && *q != '\t') ++q;
        if (nf < 7) f[nf] = {static_cast<size_t>(p - base), static_cast<size_t>(q - p)};
        ++nf;
        p = q;
    }
    return nf;
}

// The site of a .bim line already split into its six fields.
void bimSite(const char* base, const TextAt* f, Site& s) {
    s.chrom = f[0];
    s.id = f[1];
    s.pos = f[3];
    s.ref = f[5];  // allele 2, counted by AA
    s.alt = f[4];
    s.position = bimPosition(base + f[3].at, f[3].len);
    s.kind = chromosomeKind(base + f[0].at, f[0].len);
    s.alleles = 2;
}

// A .bed and its .bim, open for one pass through one descriptor each: of
// the .bim only where every perPart-th line starts is kept, and each batch
// reads the text of its lines.
struct BedSource : VariantSource {
    std::string bimPath;
    int bedFd = -1, bimFd = -1;
    FileIdentity bedId, bimId;
    // Where lines baseLine, then the following multiples of perPart start:
    // a range read from the offset of its first line notes no block before.
    std::vector<off_t> blockAt;
    double baseLine = 0;
    double lines = 0;
    int nSamples = 0;
    size_t bytes = 0;
    int groups = 1;
    std::vector<unsigned char> masks;  // per group: all, males, unknown sex
    std::unique_ptr<GroupCounts> counter;
    double next = 0, stop = 0;         // variants next .. stop - 1 are still to read
    int perPart = 1;
    double batchFirst = 0;
    double firstBlock = 0;
    std::vector<char> batchText;       // the .bim lines of the batch's parts

    ~BedSource() override {
        if (bedFd >= 0) close(bedFd);
        if (bimFd >= 0) close(bimFd);
    }

    off_t blockStart(double block) const {
        const double k = block - std::floor(baseLine / perPart);
        return k < static_cast<double>(blockAt.size()) ? blockAt[static_cast<size_t>(k)]
                                                       : static_cast<off_t>(bimId.size);
    }

    // The first line of `block` that blockAt notes the start of.
    double blockLine(double block) const { return std::max(block * perPart, baseLine); }

    bool nextBatch(int threads, int& parts) override {
        parts = 0;
        if (next >= stop) return true;
        batchFirst = next;
        const double most = static_cast<double>(perPart) * std::max(8, 4 * threads);
        next = std::min(stop, (std::floor(batchFirst / perPart) * perPart) + most);
        firstBlock = std::floor(batchFirst / perPart);
        const double lastBlock = std::ceil(next / perPart);
        parts = static_cast<int>(lastBlock - firstBlock);
        const off_t from = blockStart(firstBlock), to = blockStart(lastBlock);
        batchText.resize(static_cast<size_t>(to - from));
        size_t done = 0;
        while (done < batchText.size()) {
            ssize_t got = pread(bimFd, batchText.data() + done, batchText.size() - done,
                                from + static_cast<off_t>(done));
            if (got <= 0) {
                error = "cannot read " + bimPath;
                return false;
            }
            done += static_cast<size_t>(got);
        }
        return true;
    }

    void readPart(int p, PartSites& out) override {
        const double block = firstBlock + p;
        const double lo = std::max(batchFirst, block * perPart);
        const double hi = std::min(next, (block + 1) * perPart);
        const int count = static_cast<int>(hi - lo);
        const char* base = batchText.data();
        out.text = base;
        out.firstVariant = lo;
        out.sites.resize(static_cast<size_t>(count));
        out.counts.assign(static_cast<size_t>(count) * groups * N_COUNT_ROWS, 0);
        out.tableAt.clear();
        std::vector<unsigned char> rows(bytes * static_cast<size_t>(count));
        size_t want = rows.size(), done = 0;
        const off_t at = static_cast<off_t>(3 + lo * static_cast<double>(bytes));
        while (done < want) {
            ssize_t got = pread(bedFd, rows.data() + done, want - done, at + static_cast<off_t>(done));
            if (got <= 0) {
                out.error = std::string("cannot read the genotypes of ") + path;
                return;
            }
            done += static_cast<size_t>(got);
        }
        const char* q = base + (blockStart(block) - blockStart(firstBlock));
        const char* end = base + batchText.size();
        for (double skip = lo - blockLine(block); skip > 0; --skip) {
            const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
            q = nl ? nl + 1 : end;
        }
        for (int v = 0; v < count; ++v) {
            const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
            const char* stopAt = nl ? nl : end;
            Site& s = out.sites[static_cast<size_t>(v)];
            TextAt f[7];
            if (bimFields(base, q, stopAt, f) != 6) {
                out.error = bimPath + " changed while it was read: a line has no longer its "
                                      "six fields";
                return;
            }
            bimSite(base, f, s);
            q = nl ? nl + 1 : end;
            counter->add(rows.data() + bytes * static_cast<size_t>(v), s.kind == KIND_X,
                         out.counts.data() + static_cast<size_t>(v) * groups * N_COUNT_ROWS);
        }
    }

    bool revisitSites(void (*visit)(void*, const char*, const Site&), void* data) override {
        double line = blockLine(std::floor(firstVariant / perPart));
        const double last = stop;
        bool whole = true;
        bool ok = eachLine(bimFd, blockStart(std::floor(firstVariant / perPart)),
                           [&](const char* p, const char* end, off_t) {
                               if (line >= last) return false;
                               if (line++ < firstVariant) return true;
                               TextAt f[7];
                               if (bimFields(p, p, end, f) != 6) {
                                   whole = false;
                                   return false;
                               }
                               Site s;
                               bimSite(p, f, s);
                               visit(data, p, s);
                               return true;
                           });
        if (!ok || !whole || line < last) {
            error = "cannot read " + bimPath + " again";
            return false;
        }
        return true;
    }

    bool unchanged() override {
        return sameFile(path.c_str(), bedFd, bedId, error) &&
               sameFile(bimPath.c_str(), bimFd, bimId, error);
    }
};

// Splits .bim line number `line` (from 1), [p, end), into its fields f
// and checks it: six fields, a whole base-pair position. False with the
// reason in `error`.
bool checkedBimLine(const char* p, const char* end, const char* path, long long line, TextAt* f,
                    std::string& error) {
    int nf = bimFields(p, p, end, f);
    if (nf != 6) {
        error = std::string(path) + ": line " + std::to_string(line) + " has " +
                std::to_string(nf) +
                " fields; a .bim line has 6 (chromosome, ID, position in "
                "centimorgans, base-pair position, allele 1, allele 2)";
        return false;
    }
    return wholePosition(p + f[3].at, f[3].len, path, line, error);
}

// Reads the .bim once: checks its lines, notes where every perPart-th
// starts, and finds the variants of `region` (when given), which must be
// sorted there; [first, last) are set to them.
bool scanBim(BedSource& b, const Region& region, double& first, double& last,
             std::string& error) {
    double i = 0;
    const char* path = b.bimPath.c_str();
    RegionScan scan;
    scan.region = region;
    scan.path = b.bimPath;
    scan.sortHint = "(sort it with plink2 --sort-vars, or pass `variants =` instead)";
    bool ok = eachLine(b.bimFd, 0, [&](const char* p, const char* end, off_t offset) {
        if (std::fmod(i, b.perPart) == 0) b.blockAt.push_back(offset);
        TextAt f[7];
        ++i;
        if (!checkedBimLine(p, end, path, static_cast<long long>(i), f, error)) return false;
        return !region.given || scan.take(i - 1, static_cast<long>(i), p + f[0].at, f[0].len,
                                          bimPosition(p + f[3].at, f[3].len), error);
    });
    if (!ok) error = std::string("cannot read ") + path;
    if (!error.empty()) return false;
    b.lines = i;
    if (region.given) {
        if (!scan.found(error)) return false;
        first = scan.first < 0 ? 0 : scan.first;
        last = scan.first < 0 ? 0 : scan.last;
    }
    return true;
}

// Reads the .bim for variants [first, last) alone, of a .bed that holds
// bedVariants: the lines before `first` are only counted (where every
// perPart-th starts is noted), those of the range checked as scanBim checks
// them, and the reading stops at the start of the first block past the
// range, so that a shard of a genome reads the lines it tests and not the
// others. Given where the line of a variant up to `first` starts
// (request.startOffset), the reading starts there, and the lines before are
// neither read nor counted. A range that reaches the .bed's last variant
// reads on to the end of the .bim, whose lines are then all counted in
// b.lines, so that the shards of a file check together that the .bim lists
// every variant of the .bed and no more; elsewhere b.lines is the .bed's
// count, which the lines read do not contradict.
bool scanBimRange(BedSource& b, const SourceRequest& request, double first, double last,
                  double bedVariants, std::string& error) {
    const long long from = static_cast<long long>(first), to = static_cast<long long>(last);
    const long long per = b.perPart;
    const bool toEnd = last >= bedVariants;
    const long long stopAt = (to + per - 1) / per * per;
    const char* path = b.bimPath.c_str();
    const bool placed = request.startOffset >= 0;
    if (placed) {
        error = lineStartFault(b.bimFd, path, request.startOffset,
                               static_cast<double>(b.bimId.size), 0, request.startVariant);
        if (!error.empty()) return false;
        if (request.startVariant > first) {
            error = b.bimPath + ": the line of variant " +
                    std::to_string(static_cast<long long>(request.startVariant) + 1) +
                    " is given as where the reading of variants from " +
                    std::to_string(from + 1) + " starts, which is after it";
            return false;
        }
        b.baseLine = request.startVariant;
    }
    long long i = placed ? static_cast<long long>(request.startVariant) : 0;
    const off_t start = placed ? static_cast<off_t>(request.startOffset) : 0;
    bool ok = eachLine(b.bimFd, start, [&](const char* p, const char* end, off_t offset) {
        if (!toEnd && i >= stopAt) return false;
        if (i % per == 0 || offset == start) b.blockAt.push_back(offset);
        ++i;
        TextAt f[7];
        return i <= from || i > to || checkedBimLine(p, end, path, i, f, error);
    });
    if (!ok) error = std::string("cannot read ") + path;
    if (!error.empty()) return false;
    // Stopped before the end only where the .bim reaches past the range.
    b.lines = toEnd || i < stopAt ? static_cast<double>(i) : bedVariants;
    return true;
}

}  // namespace

VariantSource* openBedSource(const char* bed, const char* bimPath, int nSamples,
                             const SourceRequest& request, std::string& error) {
    try {
        std::unique_ptr<BedSource> b(new BedSource);
        b->path = bed;
        b->bimPath = bimPath;
        b->nSamples = nSamples;
        b->bytes = (static_cast<size_t>(nSamples) + 3) / 4;
        b->perPart = bedPartVariants(b->bytes);
        b->bimFd = openRegularFd(bimPath, error);
        if (b->bimFd < 0) return nullptr;
        if (!identityOf(b->bimFd, b->bimId)) {
            error = std::string("cannot open ") + bimPath + ": " + std::strerror(errno);
            return nullptr;
        }
        b->bedFd = openRegularFd(bed, error);
        if (b->bedFd < 0) return nullptr;
        if (!identityOf(b->bedFd, b->bedId)) {
            error = std::string("cannot open ") + bed + ": " + std::strerror(errno);
            return nullptr;
        }
        double first = request.first, last = request.last;
        // A range of a .bed of whole rows reads only its part of the .bim;
        // a .bed of another size is read as a whole run reads it, whose
        // checks say what does not fit.
        const long long rowBytes = static_cast<long long>(b->bytes);
        const bool wholeRows =
            rowBytes > 0 && b->bedId.size >= 3 && (b->bedId.size - 3) % rowBytes == 0;
        const double bedVariants =
            wholeRows ? static_cast<double>((b->bedId.size - 3) / rowBytes) : 0;
        if (!request.region.given && (first > 0 || last >= 0) && wholeRows) {
            if (!scanBimRange(*b, request, first, last < 0 ? bedVariants : last, bedVariants,
                              error))
                return nullptr;
        } else if (!scanBim(*b, request.region, first, last, error)) {
            return nullptr;
        }
        const double nVariants = b->lines;
        if (last < 0) last = nVariants;
        if (!bedFits(bed, b->bedFd, b->bedId.size, nSamples, nVariants, error)) return nullptr;
        const SampleGroups& sg = request.samples;
        b->groups = sg.groups;
        groupMasks(sg, nSamples, b->bytes, b->masks);
        b->counter.reset(new GroupCounts(b->masks, b->groups, b->bytes, false));
        if (!request.region.given && !rangeFits(bed, ".bim", first, last, nVariants, error))
            return nullptr;
        b->next = first;
        b->firstVariant = first;
        b->stop = last;
        b->variants = last - first;
        return b.release();
    } catch (const std::exception& e) {
        error = std::string("reading ") + bed + ": " + e.what();
        return nullptr;
    }
}
