// VCF genotypes, plain, gzip or BGZF, and BCF: the header's samples, then
// the source of the one pass, which cuts blocks of data lines at line
// breaks (records of a BCF) and parses them on several threads into the
// genotype counts of each variant.
#include "readers.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// "line n" of the file, or of the part read.
std::string lineName(const VcfReader& r, long line) {
    if (!r.partStart.empty())
        return "line " + std::to_string(line - r.headerLines) + " of the part starting at " +
               r.partStart;
    return (r.bcf ? "record " : "line ") + std::to_string(line);
}

std::string lineError(const VcfReader& r, long line, const std::string& what) {
    return r.path + ": " + lineName(r, line) + ": " + what;
}

// Appends to a truncated stream's message the last whole line that it held.
void nameLastLine(VcfReader& r) {
    if (!r.truncated || r.bcf) return;
    long lines = r.line + static_cast<long>(std::count(r.text.begin() + static_cast<long>(r.textAt),
                                                       r.text.end(), '\n'));
    r.error += "; the last whole line read is " + lineName(r, lines);
}

// Refuses sample names that would make columns no one can tell apart: an
// empty one (from a tab at the end of the header line, most often), a NUL
// byte, or a name given twice.
bool checkSampleNames(VcfReader& r) {
    for (int s = 0; s < r.nSamples; ++s) {
        const Span& n = r.sampleNames[static_cast<size_t>(s)];
        if (n.len == 0) {
            r.error = lineError(r, r.line,
                                "sample column " + std::to_string(s + 1) + " of the header line "
                                "has no name" +
                                    (s + 1 == r.nSamples ? " (the line ends with a tab): remove "
                                                           "the tab at its end"
                                                         : ": name every sample"));
            return false;
        }
        if (std::memchr(n.p, '\0', n.len)) {
            r.error = lineError(r, r.line, "the name of sample " + std::to_string(s + 1) +
                                               " holds a NUL byte (\"" +
                                               shownText(n.p, n.len, 40) + "\")");
            return false;
        }
    }
    std::vector<Span> sorted(r.sampleNames);
    auto less = [](const Span& a, const Span& b) {
        int c = std::memcmp(a.p, b.p, std::min(a.len, b.len));
        return c < 0 || (c == 0 && a.len < b.len);
    };
    std::sort(sorted.begin(), sorted.end(), less);
    for (size_t i = 1; i < sorted.size(); ++i)
        if (!less(sorted[i - 1], sorted[i])) {
            r.error = lineError(r, r.line, "the header line names sample \"" +
                                               shownText(sorted[i].p, sorted[i].len, 60) +
                                               "\" twice; sample names must be distinct");
            return false;
        }
    return true;
}

// Reads the meta-information lines and the #CHROM header line of a VCF, or
// the header of a BCF (found by its magic).
bool openVcf(const char* path, VcfReader& r) noexcept {
    try {
        if (!openStream(path, r)) return false;
        while (r.text.size() < 3 && !r.atEnd)
            if (!readMore(r, 1) && !r.error.empty()) {
                nameLastLine(r);
                return false;
            }
        r.bcf = r.text.size() >= 3 && std::memcmp(r.text.data(), "BCF", 3) == 0;
        size_t n = std::strlen(path);
        if (!r.bcf && n > 4 && strcasecmp(path + n - 4, ".bcf") == 0) {
            std::string found;
            char hex[4];
            for (size_t i = 0; i < std::min<size_t>(r.text.size(), 5); ++i) {
                std::snprintf(hex, sizeof hex, "%s%02x", i ? " " : "",
                              static_cast<unsigned char>(r.text[i]));
                found += hex;
            }
            r.error = std::string(path) + " is not a BCF: it starts with the bytes " +
                      (found.empty() ? "(none, it is empty)" : found) +
                      " where a BCF starts with 42 43 46 02 (\"BCF\", version 2); pass a BCF, " +
                      "or name a VCF .vcf or .vcf.gz";
            return false;
        }
        if (r.bcf) {
            if (!readBcfHeader(r, r.bcfHeader)) return false;
            r.sampleNames = r.bcfHeader.samples;
            r.nSamples = static_cast<int>(r.sampleNames.size());
            return true;
        }
        size_t b, e;
        for (;;) {
            if (!nextLine(r, b, e, 1)) {
                nameLastLine(r);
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
                                "after the ## lines; found \"" + shownText(s, e - b, 40) + "\"");
            return false;
        }
        std::string what;
        if (!readColumnHeader(r.header.data(), r.header.size(), r.sampleNames, what)) {
            r.error = lineError(r, r.line, what);
            return false;
        }
        r.nSamples = static_cast<int>(r.sampleNames.size());
        return checkSampleNames(r);
    } catch (const std::exception& e) {
        r.error = std::string("reading ") + path + ": " + e.what();
        return false;
    }
}

// Reads the header of the bgzip VCF `path`, then only its data lines
// between places `from` and `to`, where they lie in the file.
bool openVcfPart(const char* path, const TextPlace& from, const TextPlace& to,
                 VcfReader& r) noexcept {
    try {
        if (!openVcf(path, r)) return false;
        if (r.bcf || !r.raw) {
            r.error = std::string(path) + " is " + (r.bcf ? "a BCF" : "not BGZF-compressed (bgzip)") +
                      ": only the lines of a bgzip VCF are read from a place in the file";
            return false;
        }
        r.error = partFault(path, from, to);
        if (!r.error.empty() || !startRange(r, from, to)) return false;
        r.partStart = "byte " + std::to_string(from.within) + " of the bgzip block at byte " +
                      std::to_string(from.block);
        r.headerLines = r.line;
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
        if (v > 1L << 30) v = 1L << 30;  // past any allele count: refused as too large
        ++p;
    }
    allele = static_cast<int>(v);
    return p;
}

inline bool fieldEnd(char c) { return c == '\t' || c == ':' || c == '\n' || c == '\r'; }

// Completes the alleles of a table (ascending) to two at least, with the
// first alleles not among them, so that a site whose calls name one allele
// or none still has a table of a sample.
void atLeastTwo(std::vector<int>& seen) {
    for (int a = 0; seen.size() < 2; ++a)
        if (!std::binary_search(seen.begin(), seen.end(), a))
            seen.insert(std::lower_bound(seen.begin(), seen.end(), a), a);
}

}  // namespace

// Counts the calls of a site of more than two alleles, gathered in
// part.calls (class, first allele, second allele or -1 for a haploid call),
// in a table for each group over the alleles that the calls name (at least
// two of each group's): the space taken grows with the alleles seen, never
// with the ALT list. False, with `what` set, when a group's calls name
// more alleles than the test takes.
bool countCalledAlleles(VcfVariant& v, VcfPart& part, std::string& what) {
    std::vector<int>& seen = part.seen;
    seen.clear();
    const std::vector<int>& calls = part.calls;
    std::vector<int> own;
    for (int g = 0; g < part.groups; ++g) {
        own.clear();
        for (size_t i = 0; i < calls.size(); i += 3)
            if (calls[i + 2] >= 0 && calls[i] / SEX_CLASSES == g) {
                own.push_back(calls[i + 1]);
                own.push_back(calls[i + 2]);
            }
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        if (own.size() > static_cast<size_t>(MAX_ALLELES)) {
            what = "the calls name " + std::to_string(own.size()) + " distinct alleles; a site is "
                   "tested with at most " + std::to_string(MAX_ALLELES);
            return false;
        }
        atLeastTwo(own);
        seen.insert(seen.end(), own.begin(), own.end());
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    const size_t m = seen.size(), cells = m * (m + 1) / 2;
    v.tableAlleles = static_cast<int>(m);
    v.tableAt = part.tables.size();
    part.tables.insert(part.tables.end(), seen.begin(), seen.end());
    part.tables.resize(v.tableAt + m + static_cast<size_t>(part.groups) * cells, 0);
    int* tables = part.tables.data() + v.tableAt + m;
    int* counts = part.counts.data() + v.countsAt;
    auto rank = [&](int a) {
        return static_cast<size_t>(std::lower_bound(seen.begin(), seen.end(), a) - seen.begin());
    };
    for (size_t i = 0; i < calls.size(); i += 3) {
        if (calls[i + 2] < 0) {
            ++counts[N_CALLS * calls[i] + CALL_A];  // haploid calls are never tested here
            continue;
        }
        size_t a = rank(calls[i + 1]), b = rank(calls[i + 2]);
        size_t hi = std::max(a, b), lo = std::min(a, b);
        ++tables[static_cast<size_t>(calls[i] / SEX_CLASSES) * cells + hi * (hi + 1) / 2 + lo];
    }
    return true;
}

namespace {

// Parses one data line [p, end) (end at its '\n') into `out`. `classOf`
// gives each sample's count class (see SEX_CLASSES).
bool parseVcfLine(const char* p, const char* end, int nSamples, const int* classOf,
                  VcfPart& part, std::string& what) {
    const char* stop = end;
    if (stop > p && stop[-1] == '\r') --stop;
    auto fieldCount = [&](long found) {
        what = "the line has " + std::to_string(found) + " fields; the header names " +
               std::to_string(9 + nSamples) + " (9 + " + std::to_string(nSamples) + " samples)";
        return false;
    };
    Span f[9];
    const char* q = p;
    for (int i = 0; i < 9; ++i) {
        const char* t = static_cast<const char*>(std::memchr(q, '\t', static_cast<size_t>(stop - q)));
        if (!t) return fieldCount(i + 1);
        f[i] = {q, static_cast<size_t>(t - q)};
        q = t + 1;
    }
    // The fields that become R strings, which cannot hold a NUL.
    const char* const textFields[] = {"CHROM", nullptr, "ID", "REF", "ALT"};
    for (int i : {0, 2, 3, 4})
        if (std::memchr(f[i].p, '\0', f[i].len)) {
            what = std::string(textFields[i]) + " holds a NUL byte (\"" +
                   shownText(f[i].p, f[i].len, 40) + "\"): this is not VCF text";
            return false;
        }
    VcfVariant v;
    int* counts = part.newCounts(v);
    v.chrom = f[0];
    v.id = f[2];
    v.ref = f[3];
    v.alt = f[4];
    v.kind = chromosomeKind(f[0].p, f[0].len);
    v.untested = UNTESTED_NONE;
    v.tableAlleles = 0;
    v.tableAt = 0;
    {
        long pos = 0;
        size_t i = 0;
        for (; i < f[1].len && f[1].p[i] >= '0' && f[1].p[i] <= '9' && pos < 2147483647L; ++i)
            pos = pos * 10 + (f[1].p[i] - '0');
        if (i == 0 || i != f[1].len || pos > 2147483647L) {
            what = "POS is \"" + shownText(f[1].p, f[1].len, 20) +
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
        // A record without genotypes is valid VCF: listed untested once its
        // fields are counted.
        long fields = 10 + static_cast<long>(std::count(q, stop, '\t'));
        if (fields != 9 + nSamples) return fieldCount(fields);
        v.untested = UNTESTED_NO_GT;
        part.variants.push_back(v);
        return true;
    }
    bool many = k > 2;
    part.calls.clear();
    bool quick = gtAt == 0 && k == 2;
    for (int s = 0; s < nSamples; ++s) {
        if (q > stop) return fieldCount(9 + s);
        // The common call, one digit, a separator and one digit, alone in
        // its field.
        if (quick && (q[0] == '0' || q[0] == '1') && (q[1] == '/' || q[1] == '|') &&
            (q[2] == '0' || q[2] == '1') && q[3] == '\t') {
            if (classOf[s] >= 0) ++counts[N_CALLS * classOf[s] + (q[0] - '0') + (q[2] - '0')];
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
                           shownText(q, static_cast<size_t>(e - q), 40) +
                           "\", whose GT is not allele numbers separated by / or |";
                    return false;
                }
                if (a1 >= k || a2 >= k) {
                    what = "sample " + std::to_string(s + 1) + " calls allele " +
                           std::to_string(std::max(a1, a2)) + " at a site with " +
                           std::to_string(k) + (k == 1 ? " allele" : " alleles");
                    return false;
                }
            }
            // A polyploid call leaves the variant untested; the rest of the
            // line is still checked.
            if (ploidy > 2) v.untested = UNTESTED_POLYPLOID;
            int* c = counts + N_CALLS * cls;
            if (v.untested) {
                // nothing more is counted
            } else if (ploidy == 1 && a1 < 0) {
                ++c[CALL_MISSING];
            } else if (ploidy == 1) {
                if (many) part.calls.insert(part.calls.end(), {cls, a1, -1});
                else ++c[a1 == 0 ? CALL_A : CALL_B];
            } else if (ploidy == 2 && a1 >= 0 && a2 >= 0) {
                if (many) part.calls.insert(part.calls.end(), {cls, a1, a2});
                else ++c[a1 + a2];  // CALL_AA, CALL_AB, CALL_BB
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
    if (q <= stop) return fieldCount(9 + nSamples + 1 + static_cast<long>(std::count(q, stop, '\t')));
    if (v.untested) {
        std::fill(counts, counts + SEX_CLASSES * part.groups * N_CALLS, 0);
    } else if (many && !countCalledAlleles(v, part, what)) {
        return false;
    }
    part.variants.push_back(v);
    return true;
}

// Reads until the buffer holds a chunk of bytes from r.textAt (or the rest of
// the file) that starts with a whole BCF record, and sets `whole` to the end
// of its last whole record, r.textAt when the file has no more records.
bool bufferRecords(VcfReader& r, int threads, size_t& whole) {
    for (;;) {
        size_t avail = r.text.size() - r.textAt;
        uint64_t first = bcfRecordSize(r.text.data() + r.textAt, avail);
        if ((avail >= TEXT_CHUNK && first != 0 && first <= avail) || r.atEnd) break;
        if (!readMore(r, threads) && !r.error.empty()) return false;
    }
    const char* base = r.text.data();
    size_t end = r.text.size();
    uint64_t size = 0;
    for (whole = r.textAt; whole < end; whole += size) {
        size = bcfRecordSize(base + whole, end - whole);
        if (size == 0 || size > end - whole) break;
    }
    if (whole == r.textAt && whole < end) {
        r.error = lineError(r, r.line + 1,
                            size == 0
                                ? "the file ends within the 8 bytes that give the record's lengths"
                                : "the record states " + std::to_string(size) +
                                      " bytes (8 + l_shared + l_indiv); the file ends " +
                                      std::to_string(end - whole) + " bytes into it");
        return false;
    }
    return true;
}

// The fields CHROM and POS of the line at p (ending at end): false when
// the line has fewer than two tabs.
bool chromAndPos(const char* p, const char* end, Span& chrom, double& pos) {
    const char* t = static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
    if (!t) return false;
    chrom = {p, static_cast<size_t>(t - p)};
    const char* q = t + 1;
    pos = 0;
    bool digits = false;
    for (; q < end && *q >= '0' && *q <= '9'; ++q, digits = true) pos = pos * 10 + (*q - '0');
    return digits && q < end && *q == '\t';
}

// A VCF read for one pass, a batch of about TEXT_CHUNK of text at a time,
// cut at line breaks into parts for the threads.
struct VcfSource : VariantSource {
    VcfReader* r = nullptr;
    int groups = 1;
    std::vector<int> classOf;  // each sample's count class (see SEX_CLASSES)
    double first = 0, last = -1;  // data lines wanted, last -1 for all
    Region region;
    int regionContig = -1;        // of a BCF: the index of the region's chromosome
    RegionScan regionScan;        // the chromosomes met, for a region on none of them
    bool inRegionChrom = false, leftRegionChrom = false;
    double lastRegionPos = -HUGE_VAL;
    double dataLine = 0;          // data lines consumed
    bool finished = false;
    int fd = -1;
    FileIdentity id;
    struct Cut {
        const char* begin;
        const char* end;
    };
    std::vector<Cut> cuts;
    long batchLine = 0;     // line number in the file of the batch's first line read
    double batchData = 0;   // ... and its index among the data lines

    ~VcfSource() override {
        if (fd >= 0) close(fd);
    }

    // Moves p past lines (records of a BCF) until `done` reaches n or p
    // reaches end, counting them in `done`.
    const char* skipLines(const char* p, const char* end, double n, double& done) const {
        while (done < n && p < end) {
            if (r->bcf) {
                p += bcfRecordSize(p, static_cast<size_t>(end - p));
            } else {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                p = nl ? nl + 1 : end;
            }
            ++done;
        }
        return p;
    }

    // The chromosome and position of the line (BCF record) at p, before
    // end, and where the next starts; false when it has none to read.
    bool lineSite(const char* p, const char* end, const char*& next, Span& chrom, double& pos,
                  bool& here) const {
        if (!r->bcf) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            next = nl ? nl + 1 : end;
            if (!chromAndPos(p, next, chrom, pos)) return false;
            here = region.holds(chrom.p, chrom.len);
            return true;
        }
        const uint64_t size = bcfRecordSize(p, static_cast<size_t>(end - p));
        if (size == 0 || size > static_cast<uint64_t>(end - p)) {
            next = end;
            return false;
        }
        next = p + size;
        const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
        if (size < 16) return false;
        const int32_t contig = static_cast<int32_t>(u[8] | u[9] << 8 | u[10] << 16 |
                                                    static_cast<uint32_t>(u[11]) << 24);
        const int32_t at = static_cast<int32_t>(u[12] | u[13] << 8 | u[14] << 16 |
                                                static_cast<uint32_t>(u[15]) << 24);
        const std::vector<Span>& contigs = r->bcfHeader.contigs;
        if (contig < 0 || static_cast<size_t>(contig) >= contigs.size()) return false;
        chrom = contigs[static_cast<size_t>(contig)];
        pos = static_cast<double>(at) + 1;
        here = contig == regionContig;
        return true;
    }

    // Narrows [from, to) to the lines of the region; sets `finished` once
    // the region is behind. False on a file that is not sorted there.
    bool regionText(const char*& from, const char*& to, long fileLine) {
        const char* keepFrom = nullptr;
        const char* keepTo = nullptr;
        const std::string sortHint = std::string(": the file is not sorted, and a region is read "
                                                 "from files sorted by chromosome and position "
                                                 "(sort it with bcftools sort, or pass `variants =` "
                                                 "instead)");
        for (const char* p = from; p < to;) {
            const char* next;
            Span chrom;
            double pos;
            bool here = false;
            bool fields = lineSite(p, to, next, chrom, pos, here);
            if (fields) regionScan.met(chrom.p, chrom.len);
            if (here) {
                if (leftRegionChrom) {
                    error = lineError(*r, fileLine, "chromosome " + region.chrom +
                                                        " comes back after other chromosomes" + sortHint);
                    return false;
                }
                if (pos < lastRegionPos) {
                    error = lineError(*r, fileLine, "position " + std::to_string(static_cast<long long>(pos)) +
                                      " follows " + std::to_string(static_cast<long long>(lastRegionPos)) +
                                      " on chromosome " + region.chrom + sortHint);
                    return false;
                }
                inRegionChrom = true;
                lastRegionPos = pos;
                if (pos > region.end) {
                    finished = true;
                    break;
                }
                if (pos >= region.start) {
                    if (!keepFrom) keepFrom = p;
                    keepTo = next;
                }
            } else if (fields && inRegionChrom) {
                leftRegionChrom = true;
                finished = true;
                break;
            }
            p = next;
            ++fileLine;
        }
        from = keepFrom ? keepFrom : to;
        to = keepTo ? keepTo : from;
        return true;
    }

    bool nextBatch(int threads, int& parts) override {
        parts = 0;
        cuts.clear();
        if (finished) return true;
        size_t whole;
        bool more;
        if (r->bcf) {
            if (!bufferRecords(*r, threads, whole)) {
                nameLastLine(*r);
                error = r->error;
                return false;
            }
            more = whole > r->textAt;
        } else {
            size_t b, e;
            more = nextLine(*r, b, e, threads);
            if (!more && !r->error.empty()) {
                error = r->error;
                return false;
            }
            if (more) {
                while (r->text.size() - r->textAt < TEXT_CHUNK && !r->atEnd)
                    if (!readMore(*r, threads) && !r->error.empty()) {
                        error = r->error;
                        return false;
                    }
                if (r->atEnd && r->text.size() > r->textAt && !endLastLine(*r)) {
                    nameLastLine(*r);
                    error = r->error;
                    return false;
                }
                whole = r->text.size();
                while (whole > r->textAt && r->text[whole - 1] != '\n') --whole;
            }
        }
        if (!more) {
            finished = true;
            if (region.given && !inRegionChrom) {
                error = regionAbsent(path, region.chrom, regionScan.chroms);
                return false;
            }
            if ((first > 0 && dataLine <= first) || (last >= 0 && dataLine < last)) {
                char buf[512];
                std::snprintf(buf, sizeof buf,
                              "`variants` asks for variants %.0f to %.0f of %s, which holds %.0f "
                              "%s: give indices from 1 to %.0f",
                              first + 1, last < 0 ? dataLine : last, path.c_str(), dataLine,
                              r->bcf ? "records" : "data lines", dataLine);
                error = buf;
                return false;
            }
            return true;
        }
        const char* base = r->text.data();
        const char* from = base + r->textAt;
        const char* to = base + whole;
        const char* batchEnd = to;
        // The lines before the range or the region are passed over unread,
        // counted only for the line numbers of what follows.
        long fileLine = r->line + 1;
        double data = dataLine;
        if (first > data) {
            double before = data;
            from = skipLines(from, to, first, data);
            fileLine += static_cast<long>(data - before);
        }
        if (last >= 0) {
            double upTo = data;
            const char* stopAt = skipLines(from, to, last, upTo);
            if (upTo >= last) {
                to = stopAt;
                finished = true;
            }
        }
        if (region.given) {
            const char* wanted = from;
            if (!regionText(from, to, fileLine)) return false;
            const double before = data;
            skipLines(wanted, from, HUGE_VAL, data);
            fileLine += static_cast<long>(data - before);
        }
        batchLine = fileLine;
        batchData = data;
        int nParts = std::max(1, 2 * threads);
        const char* at = from;
        for (int i = 0; i < nParts && at < to; ++i) {
            const char* cut = i + 1 == nParts ? to : from + (to - from) * (i + 1) / nParts;
            if (cut < at) cut = at;
            if (r->bcf) {
                const char* boundary = at;
                while (boundary < cut) boundary += bcfRecordSize(boundary, static_cast<size_t>(to - boundary));
                cut = boundary;
            } else {
                while (cut < to && cut > from && cut[-1] != '\n') ++cut;
            }
            if (cut == at) continue;
            cuts.push_back({at, cut});
            at = cut;
        }
        r->textAt = static_cast<size_t>(batchEnd - base);
        parts = static_cast<int>(cuts.size());
        if (parts == 0) {
            // Nothing of this batch is read: every line of it was passed over.
            r->line = fileLine - 1;
            dataLine = data;
            if (!finished) return nextBatch(threads, parts);
        }
        return true;
    }

    // The line numbers of the parts, and of their faults, once they are read.
    void afterParts(std::vector<PartSites>& parts) override {
        long line = batchLine;
        double data = batchData;
        for (PartSites& ps : parts) {
            if (!ps.error.empty() && ps.errorLine > 0)
                ps.error = lineError(*r, line + ps.errorLine - 1, ps.error);
            ps.firstVariant = data;
            line += ps.lines;
            data += static_cast<double>(ps.lines);
        }
        r->line = line - 1;
        dataLine = data;
        if (last >= 0 && dataLine >= last) finished = true;
    }

    // Adds to `out` the site of variant i of `parsed` and the counts of
    // every group. A site of many alleles keeps, for every group, a table
    // over the alleles called in any group, their indices before it; one
    // whose calls name two alleles, neither REF, is the biallelic site of
    // those two (off X, where they are tested so).
    void addSite(PartSites& out, const VcfPart& parsed, size_t i) {
        const VcfVariant& v = parsed.variants[i];
        Site s;
        auto keep = [&](const char* text, size_t len) {
            TextAt t{out.ownText.size(), len};
            out.ownText.append(text, len);
            return t;
        };
        s.chrom = keep(v.chrom.p, v.chrom.len);
        s.id = keep(v.id.p, v.id.len);
        char num[16];
        int len = std::snprintf(num, sizeof num, "%d", v.pos);
        s.pos = keep(num, static_cast<size_t>(len));
        s.ref = keep(v.ref.p, v.ref.len);
        s.alt = keep(v.alt.p, v.alt.len);
        s.position = v.pos;
        s.kind = v.kind;
        s.alleles = v.alleles;
        s.untested = v.untested;
        const size_t gs = static_cast<size_t>(groups);
        const size_t first = out.sites.size() * gs;
        out.counts.resize((out.sites.size() + 1) * gs * N_COUNT_ROWS, 0);
        out.tableAt.resize((out.sites.size() + 1) * gs, SIZE_MAX);
        bool onX = v.kind == KIND_X;  // sexes are told apart on X alone, as in a .bed
        for (size_t g = 0; g < gs; ++g) {
            const int* c = parsed.counts.data() + v.countsAt + g * SEX_CLASSES * N_CALLS;
            int* o = out.counts.data() + (first + g) * N_COUNT_ROWS;
            for (int call = 0; call < N_CALLS; ++call) {
                o[call] = c[call] + c[N_CALLS + call] + c[2 * N_CALLS + call];
                o[ROW_MALE + call] = onX ? c[call] : 0;
                o[ROW_UNKNOWN + call] = onX ? c[2 * N_CALLS + call] : 0;
            }
        }
        if (v.alleles > 2 && v.untested == UNTESTED_NONE) {
            const int* called = parsed.tables.data() + v.tableAt;
            const size_t m = static_cast<size_t>(v.tableAlleles), cells = m * (m + 1) / 2;
            const int* tables = called + m;
            std::vector<double> copies(m, 0);
            for (size_t g = 0; g < gs; ++g)
                for (size_t hi = 0; hi < m; ++hi)
                    for (size_t lo = 0; lo <= hi; ++lo) {
                        const int n = tables[g * cells + hi * (hi + 1) / 2 + lo];
                        copies[hi] += n;
                        copies[lo] += n;
                    }
            std::vector<size_t> present;
            for (size_t j = 0; j < m; ++j)
                if (copies[j] > 0) present.push_back(j);
            if (!onX && present.size() == 2 && called[present[0]] != 0) {
                const size_t a = present[0], b = present[1];
                auto name = [&](int allele) {
                    // allele 1 is the first ALT, and so on along the ALT list
                    const char* p = v.alt.p;
                    const char* end = v.alt.p + v.alt.len;
                    for (int n = 1; n < allele; ++n) p = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p))) + 1;
                    const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
                    return keep(p, static_cast<size_t>((comma ? comma : end) - p));
                };
                s.ref = name(called[a]);
                s.alt = name(called[b]);
                s.alleles = 2;
                for (size_t g = 0; g < gs; ++g) {
                    int* o = out.counts.data() + (first + g) * N_COUNT_ROWS;
                    const int* t = tables + g * cells;
                    o[CALL_AA] += t[a * (a + 1) / 2 + a];
                    o[CALL_AB] += t[b * (b + 1) / 2 + a];
                    o[CALL_BB] += t[b * (b + 1) / 2 + b];
                }
            } else {
                s.tableAlleles = static_cast<int>(m);
                for (size_t g = 0; g < gs; ++g) {
                    out.tableAt[first + g] = out.tables.size();
                    out.tables.insert(out.tables.end(), called, called + m);
                    out.tables.insert(out.tables.end(), tables + g * cells, tables + (g + 1) * cells);
                }
            }
        }
        out.sites.push_back(s);
    }

    // Parses the lines (records) of part p once, counting every group from
    // each.
    void readPart(int p, PartSites& out) override {
        const Cut& c = cuts[static_cast<size_t>(p)];
        out.sites.clear();
        out.counts.clear();
        out.tables.clear();
        out.tableAt.clear();
        out.ownText.clear();
        out.error.clear();
        out.lines = 0;
        out.errorLine = 0;
        VcfPart part;
        part.groups = groups;
        if (r->bcf) {
            part.begin = c.begin;
            part.end = c.end;
            parseBcfRecords(part, r->bcfHeader, classOf.data());
            if (!part.error.empty()) {
                out.error = part.error;
                out.errorLine = part.lines;
                return;
            }
            for (size_t i = 0; i < part.variants.size(); ++i) addSite(out, part, i);
            out.lines = part.lines;
            out.text = out.ownText.data();
            return;
        }
        std::string what;
        long line = 1;
        for (const char* q = c.begin; q < c.end; ++line) {
            const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(c.end - q)));
            if (nl == q || (nl == q + 1 && *q == '\r')) {  // an empty line holds no variant
                q = nl + 1;
                continue;
            }
            part.variants.clear();
            part.counts.clear();
            part.tables.clear();
            if (!parseVcfLine(q, nl, r->nSamples, classOf.data(), part, what)) {
                out.error = what;
                out.errorLine = line;
                return;
            }
            addSite(out, part, 0);
            q = nl + 1;
        }
        out.lines = line - 1;
        out.text = out.ownText.data();
    }

    bool unchanged() override {
        return fd < 0 || sameFile(path.c_str(), fd, id, error);
    }
};

}  // namespace

bool readColumnHeader(const char* h, size_t n, std::vector<Span>& samples, std::string& what) {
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
            what = std::string("the header line must name the columns #CHROM POS ID REF ALT "
                               "QUAL FILTER INFO (tab-separated); column ") +
                   std::to_string(i + 1) + " is not " + fixed[i];
            return false;
        }
    if (cols.size() == 8) {
        what = "the header line names no samples (no FORMAT column): there are no genotypes "
               "to test";
        return false;
    }
    if (!sameText(cols[8].p, cols[8].len, "FORMAT")) {
        what = "column 9 of the header line must be FORMAT";
        return false;
    }
    if (cols.size() == 9) {
        what = "the header line names no samples after FORMAT: there are no genotypes to test";
        return false;
    }
    samples.assign(cols.begin() + 9, cols.end());
    return true;
}

VcfReader* openVcfReader(const char* path, const double* part, std::string& error) {
    TextPlace from, to;
    if (part) {
        for (int i = 0; i < 4; ++i)
            if (!(part[i] >= 0 && part[i] < 9e15 && part[i] == std::floor(part[i]))) {
                char buf[128];
                std::snprintf(buf, sizeof buf,
                              "the places of a part of a VCF must be whole numbers from 0, got %g",
                              part[i]);
                error = buf;
                return nullptr;
            }
        from = {static_cast<uint64_t>(part[0]), static_cast<size_t>(part[1])};
        to = {static_cast<uint64_t>(part[2]), static_cast<size_t>(part[3])};
    }
    std::unique_ptr<VcfReader> r(new (std::nothrow) VcfReader);
    if (!r) {
        error = "out of memory";
        return nullptr;
    }
    if (!(part ? openVcfPart(path, from, to, *r) : openVcf(path, *r))) {
        error = r->error.empty() ? std::string("cannot read ") + path : r->error;
        return nullptr;
    }
    return r.release();
}

VariantSource* openVcfSource(VcfReader& reader, const SourceRequest& request, std::string& error) {
    VcfReader* r = &reader;
    try {
        std::unique_ptr<VcfSource> v(new VcfSource);
        v->r = r;
        // The header is read: the pass inflates large steps on its threads.
        r->packedStep = TEXT_CHUNK / 4;
        v->path = r->path;
        v->fd = openRegularFd(r->path.c_str(), error);
        if (v->fd < 0) return nullptr;
        if (!identityOf(v->fd, v->id)) {
            error = "cannot open " + r->path + ": " + std::strerror(errno);
            return nullptr;
        }
        const SampleGroups& sg = request.samples;
        v->groups = sg.groups;
        v->classOf.assign(static_cast<size_t>(r->nSamples), -1);
        for (int s = 0; s < r->nSamples; ++s) {
            int g = sg.group[static_cast<size_t>(s)];
            if (g >= 1)
                v->classOf[static_cast<size_t>(s)] =
                    SEX_CLASSES * (g - 1) + sg.sex[static_cast<size_t>(s)] - 1;
        }
        v->first = request.first;
        v->last = request.last;
        v->region = request.region;
        if (r->bcf && request.region.given) {
            // Records name their chromosome by its index in the header.
            const std::vector<Span>& contigs = r->bcfHeader.contigs;
            // The contig of the region's name, else the first of its code.
            std::vector<std::string> names;
            int named = -1, coded = -1;
            for (size_t i = 0; i < contigs.size(); ++i) {
                if (!contigs[i].len) continue;
                names.emplace_back(contigs[i].p, contigs[i].len);
                if (sameText(contigs[i].p, contigs[i].len, request.region.chrom.c_str()))
                    named = static_cast<int>(i);
                else if (coded < 0 && request.region.holds(contigs[i].p, contigs[i].len))
                    coded = static_cast<int>(i);
            }
            v->regionContig = named >= 0 ? named : coded;
            if (v->regionContig < 0) {
                error = regionAbsent(r->path, request.region.chrom, names, true);
                return nullptr;
            }
        }
        return v.release();
    } catch (const std::exception& e) {
        error = "reading " + r->path + ": " + e.what();
        return nullptr;
    }
}
