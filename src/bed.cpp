// PLINK 1 binary genotypes: the variants of a .bim and the genotype counts
// of blocks of variants of a variant-major .bed, read on several threads.
#include "readers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The text of a .bim and the number of its lines, each checked to hold six
// fields; the fields themselves are found again as they are handed to R.
struct BimTable {
    std::vector<char> text;
    long lines = 0;
    std::string error;
};

// Checks that every line of a .bim has its six columns (chromosome, ID,
// centimorgans, position, allele 1, allele 2), and notes where each line
// starts when `lineAt` is given.
bool checkBimLines(const char* path, BimTable& bim, std::vector<size_t>* lineAt) noexcept {
    try {
        Field f[7];
        for (size_t at = 0; at < bim.text.size();) {
            if (lineAt) lineAt->push_back(at);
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

// Reads a .bim and checks its lines.
bool parseBim(const char* path, BimTable& bim) noexcept {
    return readWhole(path, bim.text, bim.error) && checkBimLines(path, bim, nullptr);
}

// The base-pair position of a .bim's text, NA where it is not a number.
double bimPosition(const char* p, size_t n) {
    char num[32];
    size_t len = std::min<size_t>(n, sizeof num - 1);
    std::memcpy(num, p, len);
    num[len] = '\0';
    char* endp;
    double v = std::strtod(num, &endp);
    return endp == num + len && len == n ? v : NA_REAL;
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

// A .bed and its .bim, open for one pass: the .bim's text held whole, the
// .bed read through one descriptor, each part at its own offset.
struct BedSource : VariantSource {
    std::string bimPath;
    int bedFd = -1, bimFd = -1;
    FileIdentity bedId, bimId;
    BimTable bim;
    std::vector<size_t> lineAt;  // where each .bim line starts
    int nSamples = 0;
    size_t bytes = 0;
    int groups = 1;
    std::vector<unsigned char> masks;  // per group: all, males, unknown sex
    double next = 0, stop = 0;         // variants next .. stop - 1 are still to read
    int perPart = 1;
    int batchParts = 0;
    double batchFirst = 0;

    ~BedSource() override {
        if (bedFd >= 0) close(bedFd);
        if (bimFd >= 0) close(bimFd);
    }

    bool nextBatch(int threads, int& parts) override {
        const double left = stop - next;
        batchFirst = next;
        const double most = static_cast<double>(perPart) * std::max(8, 4 * threads);
        const double take = std::min(left, most);
        parts = static_cast<int>(std::ceil(take / perPart));
        batchParts = parts;
        next += take;
        return true;
    }

    bool siteAt(double index, Site& s, const char*& text) override {
        size_t line = lineAt[static_cast<size_t>(index)];
        Field f[7];
        splitLine(bim.text, line, f);
        text = bim.text.data();
        s.chrom = {f[0].at, f[0].len};
        s.id = {f[1].at, f[1].len};
        s.pos = {f[3].at, f[3].len};
        s.ref = {f[5].at, f[5].len};  // allele 2, counted by AA
        s.alt = {f[4].at, f[4].len};
        s.position = bimPosition(text + f[3].at, f[3].len);
        s.kind = chromosomeKind(text + f[0].at, f[0].len);
        s.alleles = 2;
        return true;
    }

    void readPart(int p, PartSites& out) override {
        const double lo = batchFirst + static_cast<double>(p) * perPart;
        const double hi = std::min(lo + perPart, next);
        const int count = static_cast<int>(hi - lo);
        out.text = bim.text.data();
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
        for (int v = 0; v < count; ++v) {
            Site& s = out.sites[static_cast<size_t>(v)];
            const char* text;
            siteAt(lo + v, s, text);
            const unsigned char* row = rows.data() + bytes * static_cast<size_t>(v);
            for (int g = 0; g < groups; ++g) {
                int* o = out.counts.data() + (static_cast<size_t>(v) * groups + g) * N_COUNT_ROWS;
                const unsigned char* m = masks.data() + 3 * bytes * static_cast<size_t>(g);
                countBedRow(row, m, bytes, o);
                if (s.kind == KIND_X) {
                    countBedRow(row, m + bytes, bytes, o + ROW_MALE);
                    countBedRow(row, m + 2 * bytes, bytes, o + ROW_UNKNOWN);
                }
            }
        }
    }

    bool unchanged() override {
        return sameFile(path.c_str(), bedFd, bedId, error) &&
               sameFile(bimPath.c_str(), bimFd, bimId, error);
    }
};

// The variants of `region` among the .bim's lines, which must be sorted
// there: the region's chromosome in one run of lines, its positions not
// decreasing. Sets [first, last) to them; false with a message.
bool regionLines(const BedSource& b, const Region& region, double& first, double& last,
                 std::string& error) {
    const char* t = b.bim.text.data();
    long runStart = -1, runEnd = -1;
    double before = -HUGE_VAL;
    first = last = -1;
    for (size_t i = 0; i < b.lineAt.size(); ++i) {
        size_t at = b.lineAt[i];
        Field f[7];
        splitLine(b.bim.text, at, f);
        if (!sameText(t + f[0].at, f[0].len, region.chrom.c_str())) continue;
        if (runEnd >= 0 && static_cast<long>(i) != runEnd) {
            error = b.bimPath + " is not sorted: chromosome " + region.chrom +
                    " comes back at line " + std::to_string(i + 1) + " after other chromosomes; "
                    "a region is read from files sorted by chromosome and position (sort it "
                    "with plink2 --sort-vars, or pass `variants =` instead)";
            return false;
        }
        if (runStart < 0) runStart = static_cast<long>(i);
        runEnd = static_cast<long>(i) + 1;
        double pos = bimPosition(t + f[3].at, f[3].len);
        if (!(pos >= before)) {
            error = b.bimPath + " is not sorted: line " + std::to_string(i + 1) + " has position " +
                    std::string(t + f[3].at, f[3].len) + " after " + std::to_string(static_cast<long long>(before)) +
                    " on chromosome " + region.chrom + "; a region is read from files sorted by "
                    "chromosome and position (sort it with plink2 --sort-vars, or pass "
                    "`variants =` instead)";
            return false;
        }
        before = pos;
        if (pos >= region.start && pos <= region.end) {
            if (first < 0) first = static_cast<double>(i);
            last = static_cast<double>(i) + 1;
        }
    }
    if (first < 0) first = last = 0;  // an empty region: no rows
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
        b->bimFd = open(bimPath, O_RDONLY);
        if (b->bimFd < 0 || !identityOf(b->bimFd, b->bimId)) {
            error = std::string("cannot open ") + bimPath + ": " + std::strerror(errno);
            return nullptr;
        }
        if (!readWhole(bimPath, b->bim.text, error) || !checkBimLines(bimPath, b->bim, &b->lineAt)) {
            if (error.empty()) error = b->bim.error;
            return nullptr;
        }
        b->bedFd = open(bed, O_RDONLY);
        if (b->bedFd < 0 || !identityOf(b->bedFd, b->bedId)) {
            error = std::string("cannot open ") + bed + ": " + std::strerror(errno);
            return nullptr;
        }
        const double nVariants = static_cast<double>(b->lineAt.size());
        if (!bedFits(bed, b->bedFd, b->bedId.size, nSamples, nVariants, error)) return nullptr;
        b->bytes = (static_cast<size_t>(nSamples) + 3) / 4;
        b->perPart = bedPartVariants(b->bytes);
        const SampleGroups& sg = request.samples;
        b->groups = sg.groups;
        b->masks.assign(3 * b->bytes * static_cast<size_t>(sg.groups), 0);
        for (int i = 0; i < nSamples; ++i) {
            int g = sg.group[static_cast<size_t>(i)];
            if (g < 1) continue;
            unsigned char* m = b->masks.data() + 3 * b->bytes * static_cast<size_t>(g - 1);
            unsigned char bit = static_cast<unsigned char>(1 << (i % 4));
            m[i / 4] |= bit;
            if (sg.sex[static_cast<size_t>(i)] == SEX_MALE) m[b->bytes + i / 4] |= bit;
            if (sg.sex[static_cast<size_t>(i)] == SEX_UNKNOWN) m[2 * b->bytes + i / 4] |= bit;
        }
        double first = request.first, last = request.last < 0 ? nVariants : request.last;
        if (request.region.given) {
            if (!regionLines(*b, request.region, first, last, error)) return nullptr;
        } else if (first < 0 || last > nVariants || first > last) {
            char buf[512];
            std::snprintf(buf, sizeof buf,
                          "`variants` asks for variants %.0f to %.0f of %s, which holds %.0f "
                          "(as its .bim lists them): give indices from 1 to %.0f",
                          first + 1, last, bed, nVariants, nVariants);
            error = buf;
            return nullptr;
        }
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

extern "C" {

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
        REAL(pos)[i] = bimPosition(t + p.at, p.len);
        aColumn.set(i, t + f[5].at, f[5].len);
        bColumn.set(i, t + f[4].at, f[4].len);
        INTEGER(kind)[i] = chromosomeKind(t + c.at, c.len);
    }
    releaseOwned<BimTable>(holder);  // the text of a large .bim: not left to the collector
    UNPROTECT(2);
    return out;
}

}  // extern "C"
