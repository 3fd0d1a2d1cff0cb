// The .fam and .psam sample lists, parsed as the rest of the readers parse
// text: over the file's bytes, the fields kept as places in them. A .fam has
// six fields a line (family ID, individual ID, father, mother, sex,
// phenotype); a .psam starts with lines that start with "#", the last
// naming its columns (#FID or #IID first), and a .psam without them is a
// .fam.
#include "read_samples.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// The lines of a text, each ended by \n, \r\n or \r (the last may have no
// break): line(begin, end, number from 1) for each, until it returns false.
template <typename Line>
void eachTextLine(const std::vector<char>& text, Line line) {
    const char* p = text.data();
    const char* const stop = p + text.size();
    for (long number = 1; p < stop; ++number) {
        const char* end = p;
        while (end < stop && *end != '\n' && *end != '\r') ++end;
        if (!line(p, end, number)) return;
        p = end < stop && *end == '\r' && end + 1 < stop && end[1] == '\n' ? end + 2 : end + 1;
    }
}

// The fields of a line, separated by runs of spaces and tabs: the first
// `keep` go to f, the number of all of them is returned.
size_t splitFields(const char* base, const char* p, const char* end, SampleField* f, size_t keep) {
    size_t n = 0;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p == end) break;
        const char* q = p;
        while (q < end && *q != ' ' && *q != '\t') ++q;
        if (n < keep) f[n] = {static_cast<size_t>(p - base), static_cast<size_t>(q - p)};
        ++n;
        p = q;
    }
    return n;
}

bool sameWord(const char* p, size_t n, const char* word) {
    return std::strlen(word) == n && std::memcmp(p, word, n) == 0;
}

// Whether a parent field names no parent: "0" alone does (as plink2 reads
// it: "-9", "NA" or "." name a parent, if none in the file).
bool noParent(const char* base, const SampleField& f) {
    return sameWord(base + f.at, f.len, "0");
}

// The sex code of a field (1 male, 2 female, 3 unknown) from plink's codes
// or words, whatever their case; 0 for anything else.
int sexCode(const char* p, size_t n) {
    if (n == 1 && (*p == '1' || *p == '2')) return *p - '0';  // nearly every sample
    char low[8];
    if (n >= sizeof low) return 0;
    for (size_t i = 0; i < n; ++i)
        low[i] = static_cast<char>(p[i] >= 'A' && p[i] <= 'Z' ? p[i] - 'A' + 'a' : p[i]);
    low[n] = '\0';
    for (const char* w : {"1", "m", "male"})
        if (std::strcmp(low, w) == 0) return 1;
    for (const char* w : {"2", "f", "female"})
        if (std::strcmp(low, w) == 0) return 2;
    for (const char* w : {"0", "-9", "na", "", "u", "unknown", "nan"})
        if (std::strcmp(low, w) == 0) return 3;
    return 0;
}

// The message of a sex that is not one, in lower case as it is compared.
std::string sexRefused(const char* path, const char* column, const char* p, size_t n) {
    std::string seen(p, std::min<size_t>(n, 60));
    for (char& c : seen)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::string(path) + " (" + column + ") holds \"" + seen + "\"; sexes are coded 1 or " +
           "\"male\", 2 or \"female\", and 0, NA or \"unknown\"";
}

// A line holding a NUL byte: R strings cannot hold one, and nothing read
// from there would be what the file says.
bool nulFree(const char* path, const char* kind, const char* p, const char* end, long number,
             std::string& error) {
    if (!std::memchr(p, '\0', static_cast<size_t>(end - p))) return true;
    error = std::string(path) + ": line " + std::to_string(number) + " holds a NUL byte: a " +
            kind + " is text";
    return false;
}

// Room for a sample a line.
void reserveLines(SampleFile& s, bool fam) {
    size_t lines = 1;
    for (const char* p = s.text.data(), *end = p + s.text.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); ++p)
        ++lines;
    s.ids.reserve(lines);
    s.sexes.reserve(lines);
    s.founders.reserve(lines);
    if (!fam) return;
    s.fids.reserve(lines);
    s.phenotypes.reserve(lines);
}

bool parseFam(const char* path, SampleFile& s) {
    const char* base = s.text.data();
    s.fam = true;
    reserveLines(s, true);
    std::string sexError;
    eachTextLine(s.text, [&](const char* p, const char* end, long number) {
        if (!nulFree(path, ".fam", p, end, number, s.error)) return false;
        SampleField f[6];
        const size_t n = splitFields(base, p, end, f, 6);
        if (n != 6) {
            s.error = std::string(path) + ": line " + std::to_string(number) + " has " +
                      std::to_string(n) + " fields; a .fam line has 6 (family ID, individual ID, " +
                      "father, mother, sex, phenotype)";
            return false;
        }
        s.fids.push_back(f[0]);
        s.ids.push_back(f[1]);
        s.phenotypes.push_back(f[5]);
        s.founders.push_back(noParent(base, f[2]) && noParent(base, f[3]));
        const int sex = sexCode(base + f[4].at, f[4].len);
        if (!sex && sexError.empty())
            sexError = sexRefused(path, "column 5, sex", base + f[4].at, f[4].len);
        s.sexes.push_back(sex);
        return true;
    });
    if (s.error.empty()) s.error = sexError;
    return s.error.empty();
}

bool parsePsam(const char* path, SampleFile& s) {
    const char* base = s.text.data();
    // The header: the lines that start with "#", the last naming the columns.
    const char* header = nullptr;
    const char* headerEnd = nullptr;
    long headerLines = 0;
    eachTextLine(s.text, [&](const char* p, const char* end, long number) {
        if (p == end || *p != '#') return false;
        if (!nulFree(path, ".psam", p, end, number, s.error)) return false;
        header = p + 1;
        headerEnd = end;
        headerLines = number;
        return true;
    });
    if (!s.error.empty()) return false;
    if (!headerLines) return parseFam(path, s);
    std::vector<SampleField> cols(splitFields(base, header, headerEnd, nullptr, 0));
    splitFields(base, header, headerEnd, cols.data(), cols.size());
    auto column = [&](const char* name) {
        for (size_t i = 0; i < cols.size(); ++i)
            if (sameWord(base + cols[i].at, cols[i].len, name)) return static_cast<long>(i);
        return -1L;
    };
    if (cols.empty() || !(sameWord(base + cols[0].at, cols[0].len, "FID") ||
                          sameWord(base + cols[0].at, cols[0].len, "IID"))) {
        s.error = std::string(path) + ": line " + std::to_string(headerLines) + ", the last " +
                  "header line, must name the columns starting with #FID or #IID";
        return false;
    }
    const long iid = column("IID"), sexAt = column("SEX");
    const long parents[] = {column("PAT"), column("MAT")};
    if (iid < 0) {
        s.error = std::string(path) + ": the header names no IID column";
        return false;
    }
    std::string sexError;
    reserveLines(s, false);
    std::vector<SampleField> f(cols.size());
    eachTextLine(s.text, [&](const char* p, const char* end, long number) {
        if (number <= headerLines) return true;
        if (!nulFree(path, ".psam", p, end, number, s.error)) return false;
        const size_t n = splitFields(base, p, end, f.data(), f.size());
        if (n == 0) return true;  // a blank line
        if (n < cols.size()) {
            s.error = std::string(path) + ": line " + std::to_string(number) + " has " +
                      std::to_string(n) + " fields; its header names " + std::to_string(cols.size());
            return false;
        }
        s.ids.push_back(f[static_cast<size_t>(iid)]);
        int sex = 3;
        if (sexAt >= 0) {
            const SampleField& x = f[static_cast<size_t>(sexAt)];
            sex = sexCode(base + x.at, x.len);
            if (!sex && sexError.empty()) sexError = sexRefused(path, "column SEX", base + x.at, x.len);
        }
        s.sexes.push_back(sex);
        bool founder = true;
        for (long at : parents)
            if (at >= 0 && !noParent(base, f[static_cast<size_t>(at)])) founder = false;
        s.founders.push_back(founder);
        return true;
    });
    if (!s.error.empty()) return false;
    if (s.ids.empty()) {
        s.error = std::string(path) + " lists no samples: after its header, a .psam has a line a " +
                  "sample";
        return false;
    }
    s.error = sexError;
    return s.error.empty();
}

}  // namespace

bool parseSampleFile(const char* path, bool psam, SampleFile& s) noexcept {
    try {
        if (s.text.empty()) {
            s.error = std::string(path) + " is empty: a " + (psam ? ".psam" : ".fam") +
                      " lists the samples, one line a sample";
            return false;
        }
        return psam ? parsePsam(path, s) : parseFam(path, s);
    } catch (const std::exception& e) {
        s.error = std::string("reading ") + path + ": " + e.what();
        return false;
    }
}

void countFoundersOnly(std::vector<int>& group, std::vector<int>& sex,
                       const std::vector<int>& founder, bool foundersOnly, size_t& included,
                       size_t& nonfounders) {
    included = nonfounders = 0;
    for (size_t i = 0; i < group.size(); ++i) {
        if (group[i] <= 0) continue;
        ++included;
        if (!foundersOnly || founder.empty() || founder[i]) continue;
        ++nonfounders;
        group[i] = 0;
        sex[i] = 0;
    }
}
