// The layouts of plink2's --hardy reports and of the list --hwe leaves,
// column for column and digit for digit, from the rows of the pass.
#include "rows_plink2.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const struct {
    const char* name;
    unsigned set;
} COLUMN_SETS[] = {
    {"chrom", HARDY_CHROM}, {"pos", HARDY_POS}, {"ref", HARDY_REF}, {"alt1", HARDY_ALT1},
    {"alt", HARDY_ALT}, {"ax", HARDY_AX}, {"gcounts", HARDY_GCOUNTS},
    {"gcount1col", HARDY_GCOUNT1COL}, {"hetfreq", HARDY_HETFREQ}, {"sexaf", HARDY_SEXAF},
    {"p", HARDY_P}};

// plink2 writes its numbers with 6 significant digits in the layout of
// %g, rounded from the number's first 15 significant digits, a half to the
// even digit: 0.2371875, held as a double a little below it, is written
// 0.237188, and 0.4765625 (held exactly) 0.476562.

// The 6 digits of x > 0 so rounded and its decimal exponent, from its 15
// digits that to_chars writes.
void decimalDigits(double x, int (&kept)[6], int& exponent) {
    char buf[40];
    const auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14).ptr;
    *end = '\0';  // d.dddddddddddddde[+-]x
    char digits[16];
    int k = 0;
    for (const char* c = buf; *c != 'e'; ++c)
        if (*c != '.') digits[k++] = *c;
    exponent = std::atoi(std::strchr(buf, 'e') + 1);
    for (int i = 0; i < 6; ++i) kept[i] = digits[i] - '0';
    bool pastHalf = digits[6] > '5';
    for (int i = 7; i < 15 && !pastHalf && digits[6] == '5'; ++i) pastHalf = digits[i] != '0';
    const bool half = digits[6] == '5' && !pastHalf;
    if (pastHalf || (half && kept[5] % 2 == 1)) {
        int i = 5;
        while (i >= 0 && ++kept[i] == 10) kept[i--] = 0;
        if (i < 0) {  // 9.999995 -> 10.0000
            kept[0] = 1;
            ++exponent;
        }
    }
}

// The same by scaling x to six whole digits, which costs a fraction of
// the above and gives its digits wherever x is not within 1e-7 of a half
// of its sixth digit (the scaling errs by less than 1e-9 there); false
// where it is, or where x is too large or small for the powers of ten.
bool scaledDigits(double x, int (&kept)[6], int& exponent) {
    constexpr int RANGE = 290;
    static const std::vector<double> powers = [] {
        std::vector<double> p(2 * RANGE + 1);
        for (int k = -RANGE; k <= RANGE; ++k) p[static_cast<size_t>(k + RANGE)] = std::pow(10.0, k);
        return p;
    }();
    int e = static_cast<int>(std::floor(std::log10(x)));
    if (e < 5 - RANGE + 1 || e > RANGE - 6) return false;
    double scaled = x * powers[static_cast<size_t>(5 - e + RANGE)];
    if (scaled < 100000) {  // log10 rounded up to the next power of ten
        scaled = x * powers[static_cast<size_t>(6 - e + RANGE)];
        --e;
    } else if (scaled >= 1000000) {
        scaled = x * powers[static_cast<size_t>(4 - e + RANGE)];
        ++e;
    }
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) < 1e-7 || whole < 100000 || whole >= 1000000) return false;
    long m = static_cast<long>(whole) + (fraction > 0.5 ? 1 : 0);
    if (m == 1000000) {
        m = 100000;
        ++e;
    }
    for (int i = 5; i >= 0; --i, m /= 10) kept[i] = static_cast<int>(m % 10);
    exponent = e;
    return true;
}

// x at 6 digits as plink2 writes it; a ratio of nothing to nothing is "nan".
void appendG6(std::string& s, double x) {
    if (x != x) {
        s += "nan";
        return;
    }
    if (x == 0) {
        s += '0';
        return;
    }
    if (x < 0) {
        s += '-';
        x = -x;
    }
    int kept[6], exponent;
    if (!scaledDigits(x, kept, exponent)) decimalDigits(x, kept, exponent);
    int last = 5;
    while (last > 0 && kept[last] == 0) --last;
    if (exponent < -4 || exponent >= 6) {
        s += static_cast<char>('0' + kept[0]);
        if (last > 0) {
            s += '.';
            for (int i = 1; i <= last; ++i) s += static_cast<char>('0' + kept[i]);
        }
        const int magnitude = exponent < 0 ? -exponent : exponent;
        s += exponent < 0 ? "e-" : "e+";
        if (magnitude < 10) s += '0';
        s += std::to_string(magnitude);
        return;
    }
    if (exponent < 0) {
        s += "0.";
        s.append(static_cast<size_t>(-exponent - 1), '0');
        for (int i = 0; i <= last; ++i) s += static_cast<char>('0' + kept[i]);
        return;
    }
    for (int i = 0; i <= exponent; ++i) s += static_cast<char>('0' + (i <= last ? kept[i] : 0));
    if (last > exponent) {
        s += '.';
        for (int i = exponent + 1; i <= last; ++i) s += static_cast<char>('0' + kept[i]);
    }
}

void appendCount(std::string& s, double x) {
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(x)).ptr;
    s.append(buf, static_cast<size_t>(end - buf));
}

void appendText(std::string& s, const RowView& row, const TextAt& t) {
    s.append(row.text + t.at, t.len);
}

bool allDigits(const char* p, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
    return true;
}

// The chromosome as plink2 names it in its reports: "chr" dropped, numbers
// without leading zeros, 23 to 26 and M as X, Y, XY and MT; other contig
// names as the file gives them.
void appendChromosome(std::string& s, const RowView& row) {
    const char* p = row.text + row.site->chrom.at;
    size_t n = row.site->chrom.len;
    const char* name = p;
    size_t len = n;
    if (len > 3 && (name[0] == 'c' || name[0] == 'C') && (name[1] == 'h' || name[1] == 'H') &&
        (name[2] == 'r' || name[2] == 'R')) {
        name += 3;
        len -= 3;
    }
    if (allDigits(name, len)) {
        while (len > 1 && name[0] == '0') {
            ++name;
            --len;
        }
        const int code = len == 2 ? (name[0] - '0') * 10 + (name[1] - '0') : 0;
        const char* const coded[] = {"X", "Y", "XY", "MT"};
        if (code >= 23 && code <= 26) s += coded[code - 23];
        else s.append(name, len);
        return;
    }
    if (len <= 2) {
        char upper[2] = {};
        for (size_t i = 0; i < len; ++i)
            upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
        const std::string word(upper, len);
        if (word == "X" || word == "Y" || word == "XY" || word == "MT" || word == "M") {
            s += word == "M" ? "MT" : word;
            return;
        }
    }
    s.append(p, n);
}

// Whether a row goes to plink2's reports: a biallelic variant that was
// counted, on a chromosome that is tested.
bool reported(const RowView& row) {
    const Site& s = *row.site;
    return s.alleles <= 2 && s.untested == UNTESTED_NONE && s.kind != KIND_Y && s.kind != KIND_MT;
}

// The row's P (mid-P with `midp`), as plink2 gives it: 1 (mid-P 0.5) where
// there is no genotype to test.
double reportedP(const RowView& row, bool midp) {
    const double p = row.at(midp ? P_MIDP : P_PROB);
    if (!isNaReal(p)) return p;
    return midp ? 0.5 : 1;
}

}  // namespace

unsigned hardyColumnSet(const std::string& name) {
    for (const auto& c : COLUMN_SETS)
        if (name == c.name) return c.set;
    return 0;
}

std::string HardyLayout::header(int output) const {
    const bool x = output == 1;
    std::string h;
    auto add = [&](const char* name) {
        h += h.empty() ? "#" : "\t";
        h += name;
    };
    if (columns_ & HARDY_CHROM) add("CHROM");
    if (columns_ & HARDY_POS) add("POS");
    add("ID");
    if (columns_ & HARDY_REF) add("REF");
    if (columns_ & HARDY_ALT1) add("ALT1");
    if (columns_ & HARDY_ALT) add("ALT");
    add("A1");
    if (columns_ & HARDY_AX) add("AX");
    if (columns_ & HARDY_GCOUNTS) {
        if (x) {
            for (const char* c : {"FEMALE_HOM_A1_CT", "FEMALE_HET_A1_CT", "FEMALE_TWO_AX_CT",
                                  "MALE_A1_CT", "MALE_AX_CT"})
                add(c);
        } else {
            for (const char* c : {"HOM_A1_CT", "HET_A1_CT", "TWO_AX_CT"}) add(c);
        }
    }
    if (columns_ & HARDY_GCOUNT1COL) add("GCOUNTS");
    if (columns_ & HARDY_HETFREQ) {
        add(x ? "O(FEMALE_HET_A1)" : "O(HET_A1)");
        add(x ? "E(FEMALE_HET_A1)" : "E(HET_A1)");
    }
    if (x && (columns_ & HARDY_SEXAF)) {
        add("FEMALE_A1_FREQ");
        add("MALE_A1_FREQ");
    }
    if (columns_ & HARDY_P) add(midp_ ? "MIDP" : "P");
    h += '\n';
    return h;
}

void HardyLayout::row(std::string* texts, const RowView& row) const {
    if (!reported(row)) return;
    const Site& site = *row.site;
    const bool x = site.kind == KIND_X;
    std::string& s = texts[x ? 1 : 0];
    bool first = true;
    auto tab = [&]() {
        if (!first) s += '\t';
        first = false;
    };
    if (columns_ & HARDY_CHROM) {
        tab();
        appendChromosome(s, row);
    }
    if (columns_ & HARDY_POS) {
        tab();
        appendText(s, row, site.pos);
    }
    tab();
    appendText(s, row, site.id);
    if (columns_ & HARDY_REF) {
        tab();
        appendText(s, row, site.ref);
    }
    // A biallelic variant's first ALT is its only one.
    if (columns_ & HARDY_ALT1) {
        tab();
        appendText(s, row, site.alt);
    }
    if (columns_ & HARDY_ALT) {
        tab();
        appendText(s, row, site.alt);
    }
    tab();
    appendText(s, row, site.ref);
    if (columns_ & HARDY_AX) {
        tab();
        appendText(s, row, site.alt);
    }
    const double AA = row.at(COL_AA), AB = row.at(COL_AB), BB = row.at(COL_BB);
    const double A = x ? row.at(COL_A) : 0, B = x ? row.at(COL_B) : 0;
    if (columns_ & (HARDY_GCOUNTS | HARDY_GCOUNT1COL)) {
        const char sep = (columns_ & HARDY_GCOUNTS) ? '\t' : ',';
        tab();
        appendCount(s, AA);
        for (double c : {AB, BB}) {
            s += sep;
            appendCount(s, c);
        }
        if (x)
            for (double c : {A, B}) {
                s += sep;
                appendCount(s, c);
            }
    }
    const double n = AA + AB + BB;
    const double copies = 2 * AA + AB;
    if (columns_ & HARDY_HETFREQ) {
        tab();
        appendG6(s, AB / n);
        tab();
        const double expected = row.at(COL_HET_EXP);
        appendG6(s, isNaReal(expected) ? 0 : expected);
    }
    if (x && (columns_ & HARDY_SEXAF)) {
        tab();
        appendG6(s, copies / (2 * n));
        tab();
        appendG6(s, A / (A + B));
    }
    if (columns_ & HARDY_P) {
        tab();
        appendG6(s, reportedP(row, midp_));
    }
    s += '\n';
}

bool passesHwe(const HweFilter& filter, const FewHetRule& fewHet, const RowView& row) {
    if (!reported(row)) return true;
    const double p = row.at(filter.midp ? P_MIDP : P_PROB);
    if (isNaReal(p) || p >= filter.threshold) return true;
    return filter.keepFewHet &&
           fewHet.passes(p, filter.threshold, filter.midp, row.site->kind == KIND_X,
                         row.at(COL_HET_OBS), row.at(COL_HET_EXP), static_cast<int>(row.at(COL_AA)),
                         static_cast<int>(row.at(COL_AB)), static_cast<int>(row.at(COL_BB)));
}

std::string SnpListLayout::header(int output) const {
    (void)output;
    return std::string();
}

void SnpListLayout::row(std::string* texts, const RowView& row) const {
    if (!passesHwe(filter_, fewHet_, row)) return;
    appendText(texts[0], row, row.site->id);
    texts[0] += '\n';
}

JoinedLayout::JoinedLayout(std::vector<const TextLayout*> layouts) : layouts_(std::move(layouts)) {
    for (const TextLayout* l : layouts_) {
        first_.push_back(total_);
        total_ += l->outputs();
    }
}

const TextLayout& JoinedLayout::owner(int output, int& within) const {
    size_t k = layouts_.size() - 1;
    while (first_[k] > output) --k;
    within = output - first_[k];
    return *layouts_[k];
}

std::string JoinedLayout::header(int output) const {
    int within;
    const TextLayout& l = owner(output, within);
    return l.header(within);
}

void JoinedLayout::row(std::string* texts, const RowView& row) const {
    for (size_t k = 0; k < layouts_.size(); ++k) layouts_[k]->row(texts + first_[k], row);
}

std::string JoinedLayout::trailer(int output, double rows) const {
    int within;
    const TextLayout& l = owner(output, within);
    return l.trailer(within, rows);
}
