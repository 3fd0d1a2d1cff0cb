// BCF genotypes: the binary header (magic, then the VCF header text with
// its contigs, dictionary of strings and samples) and the records, whose
// GT vectors are counted into the same variants as the VCF reader's lines.
// A record is length-prefixed, so the stream's bytes are cut into runs of
// whole records that threads parse apart, as the lines of a VCF.
#include "readers.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

namespace {

// ---- Little-endian values ----

inline uint32_t load32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The signed integer of `width` bytes (1, 2 or 4) at p.
inline int32_t loadInt(const unsigned char* p, int width) {
    if (width == 1) return static_cast<int8_t>(p[0]);
    if (width == 2) return static_cast<int16_t>(p[0] | p[1] << 8);
    return static_cast<int32_t>(load32(p));
}

// ---- Typed values ----

enum BcfType : int { TYPE_MISSING = 0, TYPE_INT8 = 1, TYPE_INT16 = 2, TYPE_INT32 = 3,
                     TYPE_FLOAT = 5, TYPE_CHAR = 7 };

// Bytes of one value of a type code; 0 for the codes that are no type.
int typeWidth(int type) {
    switch (type) {
    case TYPE_INT8: case TYPE_CHAR: return 1;
    case TYPE_INT16: return 2;
    case TYPE_INT32: case TYPE_FLOAT: return 4;
    default: return 0;
    }
}

bool isInteger(int type) { return type >= TYPE_INT8 && type <= TYPE_INT32; }

// The smallest value of an integer type, which marks a missing value; the
// next one marks the end of a sample's vector.
inline int32_t missingOf(int width) {
    return width == 1 ? INT8_MIN : width == 2 ? INT16_MIN : INT32_MIN;
}

// What a typed value's descriptor says: its type and number of values.
struct Typed {
    int type;
    uint64_t count;
};

// Reads the descriptor of the typed value `field` at `at` (and the typed
// length that follows a count of 15), moving `at` past it, and checks that
// `values` values of that type (count x `perValue` of them) lie before
// `end`. False with what is wrong.
bool readTyped(const unsigned char*& at, const unsigned char* end, uint64_t perValue,
               const char* field, Typed& t, std::string& what) {
    if (at >= end) {
        what = std::string("the bytes of the record end where ") + field + " should begin";
        return false;
    }
    t.type = *at & 15;
    t.count = *at >> 4;
    ++at;
    if (t.type != TYPE_MISSING && typeWidth(t.type) == 0) {
        what = std::string(field) + " has type code " + std::to_string(t.type) +
               ", which is no BCF type (1, 2, 3: integers of 8, 16, 32 bits; 5: float; "
               "7: characters)";
        return false;
    }
    if (t.type == TYPE_MISSING && t.count != 0) {
        what = std::string(field) + " has type code 0 (missing) with " +
               std::to_string(t.count) + " values";
        return false;
    }
    if (t.count == 15) {
        if (at >= end || !isInteger(*at & 15) || *at >> 4 != 1) {
            what = std::string(field) + " has 15 or more values, but no length (a typed "
                   "integer) follows its type byte";
            return false;
        }
        int width = typeWidth(*at & 15);
        if (end - at < 1 + width) {
            what = std::string("the bytes of the record end within the length of ") + field;
            return false;
        }
        int32_t n = loadInt(at + 1, width);
        if (n < 0) {
            what = std::string(field) + " has a length of " + std::to_string(n);
            return false;
        }
        t.count = static_cast<uint64_t>(n);
        at += 1 + width;
    }
    uint64_t bytes = perValue * t.count * static_cast<uint64_t>(typeWidth(t.type));
    if (bytes > static_cast<uint64_t>(end - at)) {
        what = std::string(field) + " states " + std::to_string(bytes) + " bytes of values; " +
               std::to_string(end - at) + " are left in the record";
        return false;
    }
    return true;
}

// Reads the typed integer `field` that stands alone at `at`.
bool readTypedInt(const unsigned char*& at, const unsigned char* end, const char* field,
                  int32_t& value, std::string& what) {
    Typed t;
    if (!readTyped(at, end, 1, field, t, what)) return false;
    if (!isInteger(t.type) || t.count != 1) {
        what = std::string(field) + " is not one integer (its type byte is type " +
               std::to_string(t.type) + ", " + std::to_string(t.count) + " values)";
        return false;
    }
    int width = typeWidth(t.type);
    value = loadInt(at, width);
    at += width;
    return true;
}

// Reads the typed string `field` at `at` into s (a missing value is an
// empty string).
bool readTypedString(const unsigned char*& at, const unsigned char* end, const char* field,
                     Span& s, std::string& what) {
    Typed t;
    if (!readTyped(at, end, 1, field, t, what)) return false;
    if (t.type != TYPE_CHAR && t.count != 0) {
        what = std::string(field) + " is not a string (type code " + std::to_string(t.type) +
               ")";
        return false;
    }
    s = {reinterpret_cast<const char*>(at), static_cast<size_t>(t.count)};
    at += t.count;
    return true;
}

// ---- Genotypes ----

// A kind of call past N_CALLS: the values need reading one by one.
constexpr unsigned char CALL_UNREAD = 255;

// The call of one sample from the `ploidy` GT values (`width` bytes each)
// at g: its ploidy n (values before the end-of-vector mark; above 2, the
// call is polyploid) and its first two alleles (-1 for missing). False
// with what is wrong, checked as the VCF reader checks a GT field: a value
// that codes no allele, a value after the end of the vector, an allele
// beyond the k of the site.
bool readCall(const unsigned char* g, int width, uint64_t ploidy, int k, int s, int& n,
              int& a1, int& a2, std::string& what) {
    const int32_t missing = missingOf(width), end = missing + 1;
    n = 0;
    a1 = a2 = -1;
    bool ended = false;
    for (uint64_t j = 0; j < ploidy; ++j) {
        int32_t value = loadInt(g + j * static_cast<uint64_t>(width), width);
        if (value == end) {
            ended = true;
            continue;
        }
        if (ended) {
            what = "sample " + std::to_string(s + 1) + " has a GT value after the end of its "
                   "vector";
            return false;
        }
        if (value < 0 && value != missing) {
            what = "sample " + std::to_string(s + 1) + " has the GT value " +
                   std::to_string(value) + ", which codes no allele";
            return false;
        }
        int allele = value == missing ? -1 : (value >> 1) - 1;
        if (n == 0) a1 = allele;
        if (n == 1) a2 = allele;
        ++n;
    }
    if (a1 >= k || a2 >= k) {
        what = "sample " + std::to_string(s + 1) + " calls allele " +
               std::to_string(std::max(a1, a2)) + " at a site with " + std::to_string(k) +
               (k == 1 ? " allele" : " alleles");
        return false;
    }
    return true;
}

// The kind of a call of ploidy n and alleles a1, a2 at a biallelic site,
// as the VCF reader counts it.
int callKind(int n, int a1, int a2) {
    if (n == 1) return a1 < 0 ? CALL_MISSING : a1 == 0 ? CALL_A : CALL_B;
    if (n == 2 && a1 >= 0 && a2 >= 0) return a1 + a2;  // CALL_AA, CALL_AB, CALL_BB
    return CALL_MISSING;
}

// The kind of call of every pair of 8-bit GT values of a diploid vector at a
// biallelic site, CALL_UNREAD for the pairs that are no valid call.
struct PairCalls {
    unsigned char kind[65536];
    PairCalls() {
        std::string what;
        for (int pair = 0; pair < 65536; ++pair) {
            unsigned char g[2] = {static_cast<unsigned char>(pair & 255),
                                  static_cast<unsigned char>(pair >> 8)};
            int n, a1, a2;
            kind[pair] = readCall(g, 1, 2, 2, 0, n, a1, a2, what)
                             ? static_cast<unsigned char>(callKind(n, a1, a2))
                             : CALL_UNREAD;
        }
    }
};
const PairCalls pairCalls;

// The samples of each count class present (see SEX_CLASSES) as 16-bit
// lanes of 64-bit words, four samples a word: lane j of word w is 1 when
// sample 4w + j is of the class. The diploid calls of four samples are then
// counted at once, for every class in the same visit of the bytes; the
// sums of the lanes and the tally of the calls read one by one are kept
// here between records.
struct ClassLanes {
    std::vector<int> classes;      // the classes present among the first 4 x words samples
    std::vector<uint64_t> of;      // words x classes, the class varying fastest
    std::vector<uint64_t> sums;    // het, hom, called, all for each class present
    std::vector<int> tally;        // (class + 1) x N_CALLS, class -1 the samples left out
    ClassLanes(const int* classOf, size_t nSamples, int groups) {
        const size_t words = nSamples / 4;
        std::vector<int> slot(static_cast<size_t>(SEX_CLASSES * groups), -1);
        for (size_t s = 0; s < 4 * words; ++s) {
            int c = classOf[s];
            if (c < 0 || slot[static_cast<size_t>(c)] >= 0) continue;
            slot[static_cast<size_t>(c)] = static_cast<int>(classes.size());
            classes.push_back(c);
        }
        of.assign(words * classes.size(), 0);
        for (size_t s = 0; s < 4 * words; ++s) {
            int c = classOf[s];
            if (c < 0) continue;
            of[s / 4 * classes.size() + static_cast<size_t>(slot[static_cast<size_t>(c)])] |=
                uint64_t{1} << (16 * (s % 4));
        }
        sums.assign(4 * classes.size(), 0);
        tally.assign(static_cast<size_t>(SEX_CLASSES * groups + 1) * N_CALLS, 0);
    }
};

constexpr uint64_t EVERY_BYTE = 0x0101010101010101u;
constexpr uint64_t HIGH_BITS = 0x8080808080808080u;
constexpr uint64_t LOW_BYTES = 0x00FF00FF00FF00FFu;  // the first byte of each 16-bit lane

inline uint64_t load64(const unsigned char* p) {
    uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = x << 8 | p[i];
    return x;
}

// The sum of the four 16-bit lanes of x.
inline int laneSum(uint64_t x) {
    return static_cast<int>((x & 0xFFFF) + (x >> 16 & 0xFFFF) + (x >> 32 & 0xFFFF) + (x >> 48));
}

// Counts the GT values of every sample (`ploidy` values of `width` bytes
// each, from g) into `counts` (N_CALLS for each class), and at a site of
// k > 2 alleles (`many` given) its diploid and haploid calls into
// many->calls, for the tables of the alleles that they name. Diploid 8-bit
// calls at a biallelic site, the bulk of most files, are counted four
// samples at a time where their eight bytes are all 0 to 5 (alleles 0 and 1
// or missing, phased or not); other samples are read one by one.
bool countCalls(const unsigned char* g, int width, uint64_t ploidy, int nSamples, int k,
                const int* classOf, ClassLanes& lanes, int* counts, VcfVariant& v,
                VcfPart* many, std::string& what) {
    int* tally = lanes.tally.data();
    std::fill(lanes.tally.begin(), lanes.tally.end(), 0);
    const uint64_t step = ploidy * static_cast<uint64_t>(width);
    const bool pairs = width == 1 && ploidy == 2 && !many;
    auto countOne = [&](int s) {
        const unsigned char* call = g + static_cast<uint64_t>(s) * step;
        int kind = pairs ? pairCalls.kind[call[0] | call[1] << 8] : CALL_UNREAD;
        if (kind == CALL_UNREAD) {
            int n, a1, a2;
            if (!readCall(call, width, ploidy, k, s, n, a1, a2, what)) return false;
            if (n > 2) {
                // As in a VCF: a polyploid call of a sample tested leaves
                // the variant untested; the other calls are still checked.
                if (classOf[s] >= 0) v.untested = UNTESTED_POLYPLOID;
                kind = CALL_MISSING;
            } else if (!many) {
                kind = callKind(n, a1, a2);
            } else if (classOf[s] < 0) {
                return true;
            } else if ((n == 2 && a1 >= 0 && a2 >= 0) || (n == 1 && a1 >= 0)) {
                // Gathered for the table over the alleles called (a haploid
                // call, never tested here, counted apart with them).
                many->calls.insert(many->calls.end(), {classOf[s], a1, n == 2 ? a2 : -1});
                return true;
            } else {
                kind = CALL_MISSING;
            }
        }
        ++tally[(classOf[s] + 1) * N_CALLS + kind];
        return true;
    };
    int s = 0;
    if (pairs) {
        const size_t words = static_cast<size_t>(nSamples) / 4;
        const size_t nc = lanes.classes.size();
        uint64_t* sums = lanes.sums.data();
        auto flush = [&] {
            for (size_t j = 0; j < nc; ++j) {
                uint64_t* x = sums + 4 * j;
                int ab = laneSum(x[0]), bb = laneSum(x[1]), both = laneSum(x[2]);
                int* out = counts + N_CALLS * lanes.classes[j];
                out[CALL_AA] += both - ab - bb;
                out[CALL_AB] += ab;
                out[CALL_BB] += bb;
                out[CALL_MISSING] += laneSum(x[3]) - both;
                x[0] = x[1] = x[2] = x[3] = 0;
            }
        };
        const uint64_t* m = lanes.of.data();
        for (size_t w = 0; w < words; ++w, m += nc) {
            uint64_t x = load64(g + 8 * w);
            // Every byte at most 5: no bit above the third, and no carry
            // into the high bit when 122 is added.
            if ((x & ~(7 * EVERY_BYTE)) != 0 || ((x + 122 * EVERY_BYTE) & HIGH_BITS) != 0) {
                for (int j = 0; j < 4; ++j)
                    if (!countOne(static_cast<int>(4 * w) + j)) return false;
                continue;
            }
            uint64_t known = ((x + 126 * EVERY_BYTE) & HIGH_BITS) >> 7;  // 1 in bytes 2 to 5
            uint64_t allele = x >> 2 & EVERY_BYTE;                      // 1 in bytes 4 and 5
            uint64_t both = known & known >> 8 & LOW_BYTES;
            uint64_t first = allele & LOW_BYTES, second = allele >> 8 & LOW_BYTES;
            uint64_t ab = (first ^ second) & both, bb = first & second & both;
            for (size_t j = 0; j < nc; ++j) {
                uint64_t* sum = sums + 4 * j;
                sum[0] += ab & m[j];
                sum[1] += bb & m[j];
                sum[2] += both & m[j];
                sum[3] += m[j];
            }
            if (w % 65535 == 65534) flush();  // before a lane can overflow
        }
        flush();
        s = static_cast<int>(4 * words);
    }
    for (; s < nSamples; ++s)
        if (!countOne(s)) return false;
    const size_t classCalls = lanes.tally.size() - N_CALLS;
    for (size_t c = 0; c < classCalls; ++c) counts[c] += tally[N_CALLS + c];
    return true;
}

// ---- Records ----

// Parses the record at p, whose lengths are known to fit in the bytes at
// hand, into part. ALT lists of more than one allele are joined in part.alts;
// `joined` notes (variant, offset) of each, to point at once part.alts
// stops growing.
bool parseRecord(const unsigned char* p, const BcfHeader& h,
                 const int* classOf, ClassLanes& lanes, VcfPart& part,
                 std::vector<std::pair<size_t, size_t>>& joined, std::string& what) {
    const uint32_t lShared = load32(p), lIndiv = load32(p + 4);
    if (lShared < 24) {
        what = "l_shared is " + std::to_string(lShared) + ", fewer than the 24 bytes of CHROM, "
               "POS, rlen, QUAL and the counts of INFO fields, alleles, samples and FORMAT fields";
        return false;
    }
    const unsigned char* shared = p + 8;
    const unsigned char* sharedEnd = shared + lShared;
    int32_t chrom = static_cast<int32_t>(load32(shared));
    int32_t pos = static_cast<int32_t>(load32(shared + 4));
    int nAllele = shared[18] | shared[19] << 8;
    int nSample = shared[20] | shared[21] << 8 | shared[22] << 16;
    int nFmt = shared[23];
    if (chrom < 0 || static_cast<size_t>(chrom) >= h.contigs.size() ||
        h.contigs[static_cast<size_t>(chrom)].len == 0) {
        what = "CHROM is contig " + std::to_string(chrom) + " (from 0); the header declares " +
               std::to_string(h.contigs.size()) + " contigs";
        return false;
    }
    if (pos < -1 || pos == INT32_MAX) {
        what = "POS is " + std::to_string(pos) + " (from 0); a position is 0 or more and below "
               "2^31 - 1";
        return false;
    }
    if (static_cast<size_t>(nSample) != h.samples.size()) {
        what = "the record holds " + std::to_string(nSample) + " samples; the header names " +
               std::to_string(h.samples.size());
        return false;
    }
    if (nAllele == 0) {
        what = "the record has no alleles (n_allele is 0); REF is required";
        return false;
    }
    VcfVariant v;
    int* counts = part.newCounts(v);
    v.chrom = h.contigs[static_cast<size_t>(chrom)];
    v.kind = chromosomeKind(v.chrom.p, v.chrom.len);
    v.pos = pos + 1;
    v.alleles = std::max(nAllele, 2);
    const unsigned char* at = shared + 24;
    if (!readTypedString(at, sharedEnd, "ID", v.id, what)) return false;
    if (v.id.len == 0) v.id = {".", 1};
    if (!readTypedString(at, sharedEnd, "REF", v.ref, what)) return false;
    v.alt = {".", 1};
    for (int a = 1; a < nAllele; ++a) {
        Span allele;
        std::string field = "ALT allele " + std::to_string(a);
        if (!readTypedString(at, sharedEnd, field.c_str(), allele, what)) return false;
        if (nAllele == 2) {
            v.alt = allele;
        } else {
            if (a == 1) joined.emplace_back(part.variants.size(), part.alts.size());
            else part.alts.push_back(',');
            part.alts.insert(part.alts.end(), allele.p, allele.p + allele.len);
            v.alt.len = part.alts.size() - joined.back().second;
        }
    }
    // FILTER and INFO are not read: the individual part starts after them.
    at = sharedEnd;
    const unsigned char* indivEnd = sharedEnd + lIndiv;
    const unsigned char* gt = nullptr;
    Typed gtType{0, 0};
    for (int f = 0; f < nFmt; ++f) {
        int32_t key;
        std::string field = "FORMAT field " + std::to_string(f + 1);
        if (!readTypedInt(at, indivEnd, (field + "'s key").c_str(), key, what)) return false;
        if (key < 0 || static_cast<size_t>(key) >= h.strings.size() ||
            h.strings[static_cast<size_t>(key)].len == 0) {
            what = field + " has the key " + std::to_string(key) +
                   ", which is not in the header's dictionary of " +
                   std::to_string(h.strings.size()) + " strings (its FILTER, INFO and FORMAT IDs)";
            return false;
        }
        Typed t;
        if (!readTyped(at, indivEnd, static_cast<uint64_t>(nSample), field.c_str(), t, what))
            return false;
        if (key == h.gtKey && !gt) {
            gt = at;
            gtType = t;
        }
        at += static_cast<uint64_t>(nSample) * t.count * static_cast<uint64_t>(typeWidth(t.type));
    }
    if (at != indivEnd) {
        what = "the " + std::to_string(nFmt) + " FORMAT fields take " +
               std::to_string(at - sharedEnd) + " bytes; l_indiv states " +
               std::to_string(lIndiv);
        return false;
    }
    if (!gt) {
        // A record without genotypes is valid, as in a VCF: listed untested.
        v.untested = UNTESTED_NO_GT;
        part.variants.push_back(v);
        return true;
    }
    if (!isInteger(gtType.type) && gtType.count != 0) {
        what = "GT holds values of type code " + std::to_string(gtType.type) +
               "; GT holds integers of 8, 16 or 32 bits";
        return false;
    }
    // The table of a site of many alleles spans the alleles called, never
    // the ALT list, which may be far longer.
    VcfPart* many = v.alleles > 2 ? &part : nullptr;
    if (many) part.calls.clear();
    int width = gtType.count ? typeWidth(gtType.type) : 1;
    if (!countCalls(gt, width, gtType.count, nSample, nAllele, classOf, lanes, counts, v, many,
                    what))
        return false;
    if (v.untested)
        std::fill(counts, counts + SEX_CLASSES * part.groups * N_CALLS, 0);
    else if (many && !countCalledAlleles(v, part, what))
        return false;
    part.variants.push_back(v);
    return true;
}

// ---- Header ----

// Finds the values of ID and IDX among the key=value pairs of the <...> of
// a structured header line, from p (after its "<") to end; values in double
// quotes may hold commas and escaped quotes. False when the line is not
// key=value pairs closed by ">".
bool structuredLine(const char* p, const char* end, Span& id, long& idx) {
    id = {nullptr, 0};
    idx = -1;
    while (p < end) {
        const char* key = p;
        while (p < end && *p != '=' && *p != ',' && *p != '>') ++p;
        if (p == end || *p != '=') return false;
        size_t keyLen = static_cast<size_t>(p - key);
        const char* value = ++p;
        if (p < end && *p == '"') {
            for (++p; p < end && *p != '"'; ++p)
                if (*p == '\\' && p + 1 < end) ++p;
            if (p == end) return false;
            ++p;
        } else {
            while (p < end && *p != ',' && *p != '>') ++p;
        }
        size_t valueLen = static_cast<size_t>(p - value);
        if (sameText(key, keyLen, "ID")) id = {value, valueLen};
        if (sameText(key, keyLen, "IDX")) {
            if (valueLen == 0 || valueLen > 9) return false;
            idx = 0;
            for (size_t i = 0; i < valueLen; ++i) {
                if (value[i] < '0' || value[i] > '9') return false;
                idx = idx * 10 + (value[i] - '0');
            }
        }
        if (p == end) return false;
        if (*p++ == '>') return id.len > 0;
    }
    return false;
}

// Puts `name` at index idx of a dictionary, or, without IDX, after the
// entries so far unless `unique` and it is there already. False when IDX
// gives an index that another name holds.
bool placeName(std::vector<Span>& names, Span name, long idx, bool unique) {
    if (idx < 0) {
        if (unique)
            for (const Span& s : names)
                if (s.len == name.len && std::memcmp(s.p, name.p, s.len) == 0) return true;
        names.push_back(name);
        return true;
    }
    size_t i = static_cast<size_t>(idx);
    if (names.size() <= i) names.resize(i + 1, Span{nullptr, 0});
    Span& at = names[i];
    if (at.len && !(at.len == name.len && std::memcmp(at.p, name.p, at.len) == 0)) return false;
    at = name;
    return true;
}

// Indices that IDX may give: dictionaries this large are refused rather
// than allocated.
constexpr long MAX_IDX = 1L << 20;

}  // namespace

bool parseBcfHeaderText(const char* text, size_t len, BcfHeader& h, long& line,
                        std::string& what) {
    h.contigs.clear();
    h.strings.assign(1, Span{"PASS", 4});
    h.samples.clear();
    h.gtKey = -1;
    line = 0;
    bool columns = false;
    for (size_t at = 0; at < len;) {
        const char* p = text + at;
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', len - at));
        const char* end = nl ? nl : text + len;
        at = static_cast<size_t>(end - text) + 1;
        ++line;
        if (end > p && end[-1] == '\r') --end;
        size_t n = static_cast<size_t>(end - p);
        if (n == 0) continue;
        if (columns) {
            what = "the header text goes on after the column header line";
            return false;
        }
        if (n >= 6 && std::memcmp(p, "#CHROM", 6) == 0) {
            if (!readColumnHeader(p, n, h.samples, what)) return false;
            h.columnsLine = line;
            columns = true;
            continue;
        }
        if (n < 2 || p[0] != '#' || p[1] != '#') {
            what = "a header line is neither a ## line nor the column header line: found \"" +
                   std::string(p, std::min<size_t>(n, 40)) + "\"";
            return false;
        }
        const char* kinds[] = {"##contig=<", "##FILTER=<", "##INFO=<", "##FORMAT=<"};
        for (int k = 0; k < 4; ++k) {
            size_t kl = std::strlen(kinds[k]);
            if (n < kl || std::memcmp(p, kinds[k], kl) != 0) continue;
            Span id;
            long idx;
            if (!structuredLine(p + kl, end, id, idx) || idx > MAX_IDX) {
                what = std::string("the ") + std::string(kinds[k], kl - 2) +
                       " line is not key=value pairs with an ID between < and > (and an IDX "
                       "below 2^20 where given): \"" + std::string(p, std::min<size_t>(n, 60)) +
                       "\"";
                return false;
            }
            if (!placeName(k == 0 ? h.contigs : h.strings, id, idx, k != 0)) {
                what = "IDX=" + std::to_string(idx) + " is given to " +
                       std::string(id.p, std::min<size_t>(id.len, 40)) +
                       " and to another ID before it";
                return false;
            }
            break;
        }
    }
    if (!columns) {
        what = "the header text has no column header line (#CHROM POS ID ...)";
        return false;
    }
    for (size_t i = 0; i < h.strings.size(); ++i)
        if (sameText(h.strings[i].p, h.strings[i].len, "GT")) {
            h.gtKey = static_cast<int>(i);
            break;
        }
    return true;
}

bool readBcfHeader(InflatedStream& s, BcfHeader& h) {
    // Reads until `need` bytes from s.textAt are at hand; false at the end of
    // the file (or on an error, with s.error set).
    auto have = [&s](uint64_t need) {
        while (s.text.size() - s.textAt < need && !s.atEnd)
            if (!readMore(s, 1) && !s.error.empty()) return false;
        return s.text.size() - s.textAt >= need;
    };
    if (!have(9)) {
        if (s.error.empty())
            s.error = s.path + " ends within the 9 bytes that open a BCF (magic, version and "
                               "header length)";
        return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.text.data() + s.textAt);
    if (std::memcmp(p, "BCF", 3) != 0) {
        s.error = s.path + " is not a BCF: it does not start with the letters BCF";
        return false;
    }
    if (p[3] != 2 || p[4] != 2) {
        s.error = s.path + " is BCF version " + std::to_string(p[3]) + "." +
                  std::to_string(p[4]) + "; BCF 2.2 is read (bcftools view -Ob rewrites a file "
                                         "as BCF 2.2)";
        return false;
    }
    uint64_t lText = load32(p + 5);
    if (!have(9 + lText)) {
        if (s.error.empty())
            s.error = s.path + ": the BCF header states " + std::to_string(lText) +
                      " bytes of text; the file ends " +
                      std::to_string(s.text.size() - s.textAt - 9) + " bytes into it";
        return false;
    }
    const char* text = s.text.data() + s.textAt + 9;
    size_t len = static_cast<size_t>(lText);
    while (len > 0 && text[len - 1] == '\0') --len;
    h.text.assign(text, text + len);
    s.textAt += 9 + static_cast<size_t>(lText);
    long line;
    std::string what;
    if (!parseBcfHeaderText(h.text.data(), h.text.size(), h, line, what)) {
        s.error = s.path + ": line " + std::to_string(line) + " of the BCF header: " + what;
        return false;
    }
    return true;
}

uint64_t bcfRecordSize(const char* p, size_t avail) {
    if (avail < 8) return 0;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return 8 + static_cast<uint64_t>(load32(u)) + load32(u + 4);
}

void parseBcfRecords(VcfPart& part, const BcfHeader& h, const int* classOf) noexcept {
    try {
        part.variants.clear();
        part.counts.clear();
        part.tables.clear();
        part.alts.clear();
        part.lines = 0;
        part.error.clear();
        std::vector<std::pair<size_t, size_t>> joined;
        ClassLanes lanes(classOf, h.samples.size(), part.groups);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(part.begin);
        const unsigned char* end = reinterpret_cast<const unsigned char*>(part.end);
        while (p < end) {
            ++part.lines;
            size_t avail = static_cast<size_t>(end - p);
            uint64_t size = bcfRecordSize(reinterpret_cast<const char*>(p), avail);
            if (size == 0 || size > avail) {
                part.error = size == 0 ? "the bytes end within the record's lengths"
                                       : "the record states " + std::to_string(size) +
                                             " bytes (8 + l_shared + l_indiv); " +
                                             std::to_string(avail) + " are left";
                return;
            }
            if (!parseRecord(p, h, classOf, lanes, part, joined, part.error)) return;
            p += size;
        }
        for (const auto& j : joined) part.variants[j.first].alt.p = part.alts.data() + j.second;
    } catch (const std::exception& e) {
        part.error = std::string("out of memory (") + e.what() + ")";
    }
}
