// VCF genotypes, plain, gzip or BGZF, and BCF: the header's samples, then
// blocks of data lines cut at line breaks (records of a BCF) and parsed on
// several threads into the genotype counts of each variant.
#include "readers.h"

#include <strings.h>

#include <algorithm>
#include <exception>

namespace {

// Streams a VCF or a BCF: header at opening, then blocks of lines (records)
// parsed on several threads.
struct VcfReader : InflatedStream {
    bool bcf = false;
    long line = 0;            // lines (records of a BCF) consumed so far
    int nSamples = 0;
    std::vector<Span> sampleNames;
    std::vector<char> header; // the #CHROM line of a VCF, which sampleNames point into
    BcfHeader bcfHeader;      // the header of a BCF, which sampleNames point into
    std::vector<VcfPart> parts;
};

std::string lineError(const VcfReader& r, long line, const std::string& what) {
    return r.path + (r.bcf ? ": record " : ": line ") + std::to_string(line) + ": " + what;
}

// Appends to a truncated stream's message the last whole line that it held.
void nameLastLine(VcfReader& r) {
    if (!r.truncated || r.bcf) return;
    long lines = r.line + static_cast<long>(std::count(r.text.begin() + static_cast<long>(r.textAt),
                                                       r.text.end(), '\n'));
    r.error += "; the last whole line read is line " + std::to_string(lines);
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

// Gives a table over all the alleles of a site (a BCF record's) the layout
// of a VCF line's: the alleles that its genotypes name (at least two),
// listed before the table over them, so that the two formats hand R the
// same tables.
void listCalledAlleles(VcfVariant& v, VcfPart& part) {
    size_t k = static_cast<size_t>(v.alleles);
    std::vector<int>& seen = part.seen;
    seen.clear();
    for (size_t hi = 0; hi < k; ++hi)
        for (size_t lo = 0; lo <= hi; ++lo)
            if (part.tables[v.tableAt + hi * (hi + 1) / 2 + lo] > 0) {
                seen.push_back(static_cast<int>(lo));
                seen.push_back(static_cast<int>(hi));
            }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    atLeastTwo(seen);
    size_t m = seen.size(), at = part.tables.size();
    part.tables.insert(part.tables.end(), seen.begin(), seen.end());
    part.tables.resize(at + m + m * (m + 1) / 2, 0);
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j <= i; ++j) {
            size_t hi = static_cast<size_t>(seen[i]), lo = static_cast<size_t>(seen[j]);
            part.tables[at + m + i * (i + 1) / 2 + j] = part.tables[v.tableAt + hi * (hi + 1) / 2 + lo];
        }
    v.tableAt = at;
    v.tableAlleles = static_cast<int>(m);
}

// Counts the calls of a site of more than two alleles, gathered in
// part.calls (class, first allele, second allele or -1 for a haploid call),
// in a table over the alleles that they name (at least two): the space
// taken grows with the alleles seen, never with the ALT list. False, with
// `what` set, when more alleles are called than the test takes.
bool countCalledAlleles(VcfVariant& v, VcfPart& part, std::string& what) {
    std::vector<int>& seen = part.seen;
    seen.clear();
    const std::vector<int>& calls = part.calls;
    for (size_t i = 0; i < calls.size(); i += 3)
        if (calls[i + 2] >= 0) {
            seen.push_back(calls[i + 1]);
            seen.push_back(calls[i + 2]);
        }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    if (seen.size() > static_cast<size_t>(MAX_ALLELES)) {
        what = "the calls name " + std::to_string(seen.size()) + " distinct alleles; a site is "
               "tested with at most " + std::to_string(MAX_ALLELES);
        return false;
    }
    atLeastTwo(seen);
    size_t m = seen.size();
    v.tableAlleles = static_cast<int>(m);
    v.tableAt = part.tables.size();
    part.tables.insert(part.tables.end(), seen.begin(), seen.end());
    part.tables.resize(v.tableAt + m + m * (m + 1) / 2, 0);
    int* table = part.tables.data() + v.tableAt + m;
    auto rank = [&](int a) {
        return static_cast<size_t>(std::lower_bound(seen.begin(), seen.end(), a) - seen.begin());
    };
    for (size_t i = 0; i < calls.size(); i += 3) {
        if (calls[i + 2] < 0) {
            ++v.counts[N_CALLS * calls[i] + CALL_A];  // haploid calls are never tested here
            continue;
        }
        size_t a = rank(calls[i + 1]), b = rank(calls[i + 2]);
        size_t hi = std::max(a, b), lo = std::min(a, b);
        ++table[hi * (hi + 1) / 2 + lo];
    }
    return true;
}

// Parses one data line [p, end) (end at its '\n') into `out`. `classOf`
// gives each sample's count block (0 male, 1 female, 2 unknown, -1 left out).
bool parseVcfLine(const char* p, const char* end, int nSamples, const signed char* classOf,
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
    std::memset(v.counts, 0, sizeof v.counts);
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
            int* c = v.counts + N_CALLS * cls;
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
        std::memset(v.counts, 0, sizeof v.counts);
    } else if (many && !countCalledAlleles(v, part, what)) {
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

// Reads until the buffer holds a chunk of text from r.textAt (or the rest of
// the file) and sets `whole` to the end of its last whole line, r.textAt
// when the file has no more lines.
bool bufferLines(VcfReader& r, int threads, size_t& whole) {
    size_t b, e;
    if (!nextLine(r, b, e, threads)) {
        whole = r.textAt;
        return r.error.empty();
    }
    while (r.text.size() - r.textAt < TEXT_CHUNK && !r.atEnd)
        if (!readMore(r, threads) && !r.error.empty()) return false;
    if (r.atEnd && r.text.size() > r.textAt && !endLastLine(r)) return false;
    whole = r.text.size();
    while (whole > r.textAt && r.text[whole - 1] != '\n') --whole;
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

// Reads and parses the next block of lines (records of a BCF): about
// TEXT_CHUNK bytes, cut into parts at line breaks (record boundaries) for
// the threads. Sets no part when the file has no more.
bool readVcfBlock(VcfReader& r, const int* sex, int threads) noexcept {
    try {
        r.parts.clear();
        size_t whole;
        if (!(r.bcf ? bufferRecords(r, threads, whole) : bufferLines(r, threads, whole))) {
            nameLastLine(r);
            return false;
        }
        if (whole == r.textAt) return true;
        const char* base = r.text.data();
        const char* from = base + r.textAt;
        const char* last = base + whole;
        std::vector<signed char> classOf(static_cast<size_t>(r.nSamples));
        for (int s = 0; s < r.nSamples; ++s)
            classOf[static_cast<size_t>(s)] = static_cast<signed char>(sex[s] - 1);
        int nParts = std::max(1, threads);
        r.parts.resize(static_cast<size_t>(nParts));
        const char* at = from;
        for (int i = 0; i < nParts; ++i) {
            const char* cut = i + 1 == nParts ? last : from + (last - from) * (i + 1) / nParts;
            if (cut < at) cut = at;
            if (r.bcf) {
                const char* boundary = at;
                while (boundary < cut)
                    boundary += bcfRecordSize(boundary, static_cast<size_t>(last - boundary));
                cut = boundary;
            } else {
                while (cut < last && cut > from && cut[-1] != '\n') ++cut;
            }
            r.parts[static_cast<size_t>(i)].begin = at;
            r.parts[static_cast<size_t>(i)].end = cut;
            at = cut;
        }
        runParts(nParts, threads, [&](int i) {
            VcfPart& part = r.parts[static_cast<size_t>(i)];
            if (r.bcf)
                parseBcfRecords(part, r.bcfHeader, classOf.data());
            else
                parsePart(part, r.nSamples, classOf.data());
        });
        for (VcfPart& part : r.parts) {
            if (!part.error.empty()) {
                r.error = lineError(r, r.line + part.lines, part.error);
                return false;
            }
            for (VcfVariant& v : part.variants)
                if (v.alleles > 2 && v.untested == UNTESTED_NONE && v.tableAlleles == 0)
                    listCalledAlleles(v, part);
            r.line += part.lines;
        }
        r.textAt = whole;
        return true;
    } catch (const std::exception& e) {
        r.error = r.path + ": " + e.what();
        return false;
    }
}

VcfReader* vcfReaderOf(SEXP ptr) {
    VcfReader* r = ownedBy<VcfReader>(ptr);
    if (!r) Rf_error("the VCF reader is closed, or the object given is not one");
    return r;
}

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
    samples.assign(cols.begin() + 9, cols.end());
    return true;
}

extern "C" {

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
    if (!r->warning.empty()) Rf_warning("%s", r->warning.c_str());
    UNPROTECT(2);
    return out;
}

// Closes the file of a reader before the garbage collector would.
attribute_visible SEXP vcfClose(SEXP ptr) {
    releaseOwned<VcfReader>(ptr);
    return R_NilValue;
}

// The next block of variants of an open VCF, or NULL at its end:
// list(chrom, variant, pos, allele_A (REF), allele_B (ALT), kind, alleles,
// counts, tables, untested) with counts laid out as bedCounts's and, for
// each site of more than two alleles, its genotype table (lower triangle,
// row by row) over every sample included and the alleles called, whose
// positions among REF and the ALTs (1 REF) are its attribute "alleles";
// untested is the note of a variant that is not tested ("" for the others).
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
                           "kind", "alleles", "counts", "tables", "untested"};
    const SEXPTYPE types[] = {STRSXP, STRSXP, REALSXP, STRSXP, STRSXP,
                              INTSXP, INTSXP, INTSXP, VECSXP, STRSXP};
    SEXP out = PROTECT(columnList(names, types, 10, n));
    SEXP untested = VECTOR_ELT(out, 9);
    SEXP allelesSymbol = Rf_install("alleles");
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
            SET_STRING_ELT(untested, i, Rf_mkChar(untestedNotes[v.untested]));
            if (v.tableAlleles > 0) {
                size_t m = static_cast<size_t>(v.tableAlleles);
                const int* at = part.tables.data() + v.tableAt;
                SEXP t = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(m * (m + 1) / 2));
                SET_VECTOR_ELT(tables, i, t);
                std::memcpy(INTEGER(t), at + m, sizeof(int) * m * (m + 1) / 2);
                SEXP which = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(m));
                Rf_setAttrib(t, allelesSymbol, which);
                for (size_t j = 0; j < m; ++j) INTEGER(which)[j] = at[j] + 1;
            }
            ++i;
        }
    UNPROTECT(1);
    return out;
}

}  // extern "C"
