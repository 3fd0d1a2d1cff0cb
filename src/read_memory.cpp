// Variants in memory as a source of the pass, and the count of genotype
// calls written as text (a front end's matrix of calls).
#include "read_memory.h"

#include <algorithm>

bool twoCalledAlleles(Site& s, const char* text, const int* tables, const size_t* tableAt,
                      int groups, std::vector<int>& counts) {
    if (s.alleles <= 2 || s.kind == KIND_X || s.untested != UNTESTED_NONE) return false;
    for (int g = 0; g < groups; ++g)
        if (tableAt[g] == SIZE_MAX) return false;
    const size_t m = static_cast<size_t>(tableSide(s)), lead = tableLead(s);
    std::vector<double> copies(m, 0);
    for (int g = 0; g < groups; ++g) {
        const int* t = tables + tableAt[g] + lead;
        for (size_t hi = 0; hi < m; ++hi)
            for (size_t lo = 0; lo <= hi; ++lo) {
                copies[hi] += t[hi * (hi + 1) / 2 + lo];
                copies[lo] += t[hi * (hi + 1) / 2 + lo];
            }
    }
    std::vector<size_t> present;
    for (size_t j = 0; j < m; ++j)
        if (copies[j] > 0) present.push_back(j);
    auto allele = [&](size_t j) {
        return lead ? tables[tableAt[0] + j] : static_cast<int>(j);
    };
    if (present.size() != 2 || allele(present[0]) == 0) return false;
    const size_t a = present[0], b = present[1];
    // Allele 1 is the first ALT, and so on along the ALT list.
    auto name = [&](int which) {
        size_t at = s.alt.at, end = s.alt.at + s.alt.len;
        for (int n = 1; n < which && at < end; ++n) {
            while (at < end && text[at] != ',') ++at;
            ++at;
        }
        size_t stop = at;
        while (stop < end && text[stop] != ',') ++stop;
        return TextAt{at, stop - at};
    };
    const TextAt ref = name(allele(a)), alt = name(allele(b));
    s.ref = ref;
    s.alt = alt;
    s.alleles = 2;
    s.tableAlleles = 0;
    for (int g = 0; g < groups; ++g) {
        const int* t = tables + tableAt[g] + lead;
        counts.insert(counts.end(), {t[a * (a + 1) / 2 + a], t[b * (b + 1) / 2 + a],
                                   t[b * (b + 1) / 2 + b]});
    }
    return true;
}


MemorySource::MemorySource(MemoryVariants&& held) : v(std::move(held)) {
    variants = static_cast<double>(v.sites.size());
    path = "the variants in memory";
    const size_t g = static_cast<size_t>(v.groups);
    if (v.tableAt.empty()) return;
    std::vector<int> tableCounts;
    for (size_t i = 0; i < v.sites.size(); ++i) {
        tableCounts.clear();
        if (!twoCalledAlleles(v.sites[i], v.text.data(), v.tables.data(), v.tableAt.data() + i * g,
                              v.groups, tableCounts))
            continue;
        const size_t rows = static_cast<size_t>(v.countRows);
        for (size_t j = 0; j < g; ++j) {
            int* c = v.counts.data() + (i * g + j) * rows;
            c[CALL_AA] = tableCounts[3 * j];
            c[CALL_AB] = tableCounts[3 * j + 1];
            c[CALL_BB] = tableCounts[3 * j + 2];
            v.tableAt[i * g + j] = SIZE_MAX;
        }
    }
}

bool MemorySource::nextBatch(int threads, int& parts) {
    (void)threads;
    parts = read ? 0 : static_cast<int>((v.sites.size() + PART_SITES - 1) / PART_SITES);
    read = true;
    return true;
}

void MemorySource::readPart(int p, PartSites& out) {
    const size_t g = static_cast<size_t>(v.groups), rows = static_cast<size_t>(v.countRows);
    const size_t first = static_cast<size_t>(p) * PART_SITES;
    const size_t last = std::min(v.sites.size(), first + PART_SITES);
    out.text = v.text.data();
    out.firstVariant = static_cast<double>(first);
    out.lines = static_cast<long>(last - first);
    out.sites.assign(v.sites.begin() + static_cast<long>(first), v.sites.begin() + static_cast<long>(last));
    out.counts.assign((last - first) * g * N_COUNT_ROWS, 0);
    for (size_t r = 0; r < (last - first) * g; ++r)
        std::copy_n(v.counts.data() + (first * g + r) * rows, rows, out.counts.data() + r * N_COUNT_ROWS);
    out.tables.clear();
    out.tableAt.clear();
    if (v.tableAt.empty()) return;
    out.tableAt.assign((last - first) * g, SIZE_MAX);
    for (size_t i = first; i < last; ++i) {
        const Site& s = v.sites[i];
        const size_t m = static_cast<size_t>(tableSide(s));
        const size_t size = tableLead(s) + m * (m + 1) / 2;
        for (size_t j = 0; j < g; ++j) {
            const size_t at = v.tableAt[i * g + j];
            if (at == SIZE_MAX) continue;
            out.tableAt[(i - first) * g + j] = out.tables.size();
            out.tables.insert(out.tables.end(), v.tables.begin() + static_cast<long>(at),
                              v.tables.begin() + static_cast<long>(at + size));
        }
    }
}

// ---- Genotype calls written as text ----

namespace {

// Kinds of a call read from text: the first N_CALLS as CallKind counts
// them, then a diploid call naming an allele past B (in the table of a
// site of many alleles alone).
constexpr int CALL_PAST_B = N_CALLS;

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// [p, end) without the whitespace around it.
void trim(const char*& p, const char*& end) {
    while (p < end && space(*p)) ++p;
    while (end > p && space(end[-1])) --end;
}

bool isCode(const char* p, const char* end, const std::vector<std::string>& codes, bool empty) {
    const size_t n = static_cast<size_t>(end - p);
    for (const std::string& c : codes)
        if ((empty || !c.empty()) && c.size() == n && std::equal(p, end, c.data())) return true;
    return false;
}

// An allele number of one to nine digits, or -1.
int alleleNumber(const char* p, const char* end) {
    if (p == end || end - p > 9) return -1;
    int v = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
    }
    return v;
}

// One call read from text: its kind (-1 when it is no call), its alleles
// (the second -1 for a haploid call).
struct ReadCall {
    int kind, first, second;
};

ReadCall readCall(const CallText& t, const CallCodes& codes) {
    const ReadCall missing{CALL_MISSING, -1, -1}, none{-1, -1, -1};
    if (!t.p) return missing;
    const char* p = t.p;
    const char* end = t.p + t.len;
    trim(p, end);
    if (isCode(p, end, codes.missing, true)) return missing;
    const char* at = std::find_first_of(p, end, codes.separators.begin(), codes.separators.end());
    if (at == end) {
        const int a = alleleNumber(p, end);
        if (a < 0) return none;
        return {a == 1 ? CALL_B : CALL_A, a, -1};
    }
    const char *p1 = p, *e1 = at, *p2 = at + 1, *e2 = end;
    trim(p1, e1);
    trim(p2, e2);
    if (isCode(p1, e1, codes.missing, false) || isCode(p2, e2, codes.missing, false)) return missing;
    if (std::find_first_of(p2, e2, codes.separators.begin(), codes.separators.end()) != e2) return none;
    const int a = alleleNumber(p1, e1), b = alleleNumber(p2, e2);
    if (a < 0 || b < 0) return none;
    const int hi = std::max(a, b), lo = std::min(a, b);
    return {hi >= 2 ? CALL_PAST_B : hi == 0 ? CALL_AA : lo == 0 ? CALL_AB : CALL_BB, a, b};
}

}  // namespace

bool countCallTexts(const CallMatrix& calls, const int* sex, const int* alleles,
                    const CallCodes& codes, MemoryVariants& out, CallFault& fault) {
    fault = CallFault();
    const size_t nSites = calls.sites, nSamples = calls.samples;
    // The texts of a matrix repeat ("0/0", "0/1", ...), and a front end
    // often holds one copy of each: the call last read from a text, by its
    // address, is read again without parsing.
    constexpr size_t MEMO = 64;
    struct Memo {
        const char* p = nullptr;
        size_t len = 0;
        ReadCall call{};
    } memo[MEMO];
    auto read = [&](size_t i, size_t j) {
        const CallText t = calls.text(calls.data, i, j);
        Memo& m = memo[(reinterpret_cast<uintptr_t>(t.p) >> 4) % MEMO];
        if (!t.p || m.p != t.p || m.len != t.len) {
            m.p = t.p;
            m.len = t.len;
            m.call = readCall(t, codes);
        }
        return m.call;
    };
    // Every call read in the order of the matrix: the first that is none is
    // the fault, wherever a sample is left out; then the first that names
    // an allele past those tested, where the sites have no alleles; and the
    // highest allele the samples kept call at each site, and the first of
    // them that calls it.
    CallFault tooMany;
    std::vector<int> highest(nSites, 1);
    std::vector<size_t> highestAt(nSites, 0);
    for (size_t j = 0; j < nSamples; ++j)
        for (size_t i = 0; i < nSites; ++i) {
            const ReadCall c = read(i, j);
            if (c.kind < 0) {
                fault = {CALL_FAULT_NOT_A_CALL, i, j, 0, 0};
                return false;
            }
            const int top = std::max(c.first, c.second);
            if (!alleles && tooMany.kind == CALL_FAULT_NONE && top >= MAX_ALLELES)
                tooMany = {CALL_FAULT_TOO_MANY, i, j, top, 0};
            if (sex[j] != SEX_OUT && top > highest[i]) {
                highest[i] = top;
                highestAt[i] = j;
            }
        }
    if (tooMany.kind != CALL_FAULT_NONE) {
        fault = tooMany;
        return false;
    }
    for (size_t i = 0; i < nSites; ++i) {
        Site& s = out.sites[i];
        if (alleles) {
            s.alleles = alleles[i];
            if (highest[i] >= s.alleles) {
                fault = {CALL_FAULT_PAST_ALLELES, i, highestAt[i], highest[i], s.alleles};
                return false;
            }
            continue;
        }
        s.alleles = highest[i] + 1;
        s.ref = {out.text.size(), 1};
        out.text += '0';
        const size_t from = out.text.size();
        for (int a = 1; a < s.alleles; ++a) {
            if (a > 1) out.text += ',';
            out.text += std::to_string(a);
        }
        s.alt = {from, out.text.size() - from};
    }
    // The counts, and the diploid calls of each site of many alleles.
    out.groups = 1;
    out.countRows = N_COUNT_ROWS;
    out.counts.assign(nSites * N_COUNT_ROWS, 0);
    std::vector<std::vector<int>> diploid(nSites);
    for (size_t j = 0; j < nSamples; ++j) {
        if (sex[j] == SEX_OUT) continue;
        for (size_t i = 0; i < nSites; ++i) {
            const ReadCall c = read(i, j);
            const Site& s = out.sites[i];
            if (c.kind != CALL_PAST_B) {
                int* counts = out.counts.data() + i * N_COUNT_ROWS;
                ++counts[c.kind];
                if (s.kind == KIND_X && sex[j] == SEX_MALE) ++counts[ROW_MALE + c.kind];
                if (s.kind == KIND_X && sex[j] == SEX_UNKNOWN) ++counts[ROW_UNKNOWN + c.kind];
            }
            if (s.alleles > 2 && c.second >= 0) diploid[i].insert(diploid[i].end(), {0, c.first, c.second});
        }
    }
    // Their tables, as the VCF reader counts them.
    out.tables.clear();
    out.tableAt.assign(nSites, SIZE_MAX);
    VcfPart part;
    part.groups = 1;
    for (size_t i = 0; i < nSites; ++i) {
        Site& s = out.sites[i];
        if (s.alleles <= 2) continue;
        VcfVariant v;
        v.alleles = s.alleles;
        part.counts.clear();
        part.tables.clear();
        part.newCounts(v);
        part.calls.swap(diploid[i]);
        std::string what;
        if (!countCalledAlleles(v, part, what)) {
            fault = {CALL_FAULT_TOO_MANY, i, highestAt[i], highest[i], 0};
            return false;
        }
        s.tableAlleles = v.tableAlleles;
        out.tableAt[i] = out.tables.size();
        const size_t m = static_cast<size_t>(v.tableAlleles);
        out.tables.insert(out.tables.end(), part.tables.begin() + static_cast<long>(v.tableAt),
                          part.tables.begin() + static_cast<long>(v.tableAt + m + m * (m + 1) / 2));
    }
    return true;
}
