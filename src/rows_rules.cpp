// The row of one group of one site: the tests its counts take (the batch
// test of two alleles, the X test) through a cache of results by counts,
// heterozygosity and F, the rows of samples with a single possible table,
// and the note that says what was done.
#include "rows_rules.h"

#include <algorithm>

// Turns the counts of one group at one site into a row of numbers and a note kind, and later
// spells that note out as text. testRow sorts the calls by sex, fills in counts and
// heterozygosity, and then runs at most one test, the autosomal or the X one. Both tests share the
// caller's cache, where the first int of the key (0 or 1) keeps their results apart. The note kind
// and the Dropped record that testRow leaves behind are what appendRowNote reads when the row is
// written.
const char* const columnNames[N_COLUMNS] = {
    "pos", "n", "A", "B", "AA", "AB", "BB", "missing", "het_obs", "het_exp", "F",
    "p_LLR", "p_Prob", "p_U", "p_X2", "p_midp", "p_het_excess", "p_het_deficit"};

namespace {

// Fills p with the seven P values in the order of the columns from COL_P on. With a null cache the
// test is computed each time.
void testSnp(int AA, int AB, int BB, const SnpKernel& k, ResultCache* cache, double* p) {
    int key[ResultCache::KEY];
    snpKey(AA, AB, BB, key);
    if (cache)
        if (const double* found = cache->find(key)) {
            std::memcpy(p, found, sizeof(double) * 7);
            return;
        }
    snpTestVariant(AA, AB, BB, k.xlnx.data(), static_cast<int>(k.xlnx.size()), p, 1);
    if (cache) cache->store(key, p, 7);
}

// The X test through the cache; false when the loop is stopping.
bool testX(int A, int B, int AA, int AB, int BB, ResultCache* cache, double& p, double& midp,
           double& outcomes) {
    // The leading 1 separates these keys from those of snpKey, which start with 0; a negative
    // first int would mark an empty slot. The alleles are not reordered here, so a variant and its
    // mirror take separate entries.
    const int key[ResultCache::KEY] = {1, A, B, AA, AB, BB};
    if (cache)
        if (const double* found = cache->find(key)) {
            p = found[0];
            midp = found[1];
            outcomes = found[2];
            return true;
        }
    // Returns before the store, so that an interrupted test leaves nothing in the cache.
    if (!xchromTestVariant(A, B, AA, AB, BB, p, midp, outcomes)) return false;
    const double value[3] = {p, midp, outcomes};
    if (cache) cache->store(key, value, 3);
    return true;
}

// The counts a test takes from the N_COUNT_ROWS counts of one group of a
// site: genotypes (females' alone on X), males' alleles on X, and the calls
// left out.
struct Tested {
    int AA, AB, BB, A, B, haploid, maleHet, unknownSex, noCall;
};

// The counts at c cover all samples, and the male and unknown-sex rows are subsets of them, so on
// X subtracting both leaves the females. With 10 AA calls, 3 of males and 1 of unknown sex, AA
// becomes 6 and the males add 3 to A: a male's homozygous call counts as one allele.
Tested testedCounts(const int* c, bool onX) {
    Tested t{c[CALL_AA], c[CALL_AB], c[CALL_BB], 0, 0, c[CALL_A] + c[CALL_B], 0, 0,
             c[CALL_MISSING]};
    if (onX) {
        const int* m = c + ROW_MALE;
        const int* u = c + ROW_UNKNOWN;
        t.AA -= m[CALL_AA] + u[CALL_AA];
        t.AB -= m[CALL_AB] + u[CALL_AB];
        t.BB -= m[CALL_BB] + u[CALL_BB];
        t.A = m[CALL_AA] + m[CALL_A];
        t.B = m[CALL_BB] + m[CALL_B];
        // What remains on X is the haploid calls of females, since those of males are tested and
        // those of unknown sex are counted in unknownSex.
        t.haploid -= m[CALL_A] + m[CALL_B] + u[CALL_A] + u[CALL_B];
        t.maleHet = m[CALL_AB];
        t.unknownSex = u[CALL_AA] + u[CALL_AB] + u[CALL_BB] + u[CALL_A] + u[CALL_B];
    }
    return t;
}

void appendText(std::string& s, const char* base, const TextAt& t) { s.append(base + t.at, t.len); }

}  // namespace

SnpKernel::SnpKernel(int copies) : xlnx(static_cast<size_t>(snpLogEntries(copies)), 0.0) {
    snpLogTable(static_cast<int>(xlnx.size()), xlnx.data());
}

void snpKey(int AA, int AB, int BB, int (&key)[ResultCache::KEY]) {
    // Counts 1, 4, 10 give 6 copies against 24, so the key is {0, 10, 4, 1, 0, 0}, the same as for
    // 10, 4, 1. A tie means AA equals BB, where the order makes no difference. The unused places
    // must be set too, as the lookup compares all six ints.
    const bool aFirst = 2 * AA + AB >= 2 * BB + AB;
    const int k[ResultCache::KEY] = {0, aFirst ? AA : BB, AB, aFirst ? BB : AA, 0, 0};
    std::memcpy(key, k, sizeof k);
}

// plink's --het F from the same counts, computed as R computes it for
// counts in memory.
void heterozygosity(double AA, double AB, double BB, double& obs, double& exp, double& F) {
    const double n = AA + AB + BB;
    if (n == 0) {
        obs = exp = F = naReal();
        return;
    }
    const double copiesA = 2 * AA + AB;
    obs = AB / n;
    // This is 2pq with p = copiesA / 2n. For counts 3, 2, 5: n is 10, copiesA is 8, exp is 2 * 8 *
    // 12 / 400 = 0.48, obs is 0.2 and F is about 0.583.
    exp = 2 * copiesA * (2 * n - copiesA) / ((2 * n) * (2 * n));
    // With a single allele exp is 0, and F is NA rather than the result of 0 / 0.
    F = exp > 0 ? 1 - obs / exp : naReal();
}

void testRow(const Site& s, const int* counts, const SnpKernel& k, ResultCache* cache,
             bool countsOnly, const RowTarget& to, size_t row, std::vector<Dropped>& dropped,
             size_t partRow) {
    const double NA = naReal();
    double* v[N_COLUMNS];
    for (int c = 0; c < N_COLUMNS; ++c) v[c] = to.col[c] + row;
    const bool onX = s.kind == KIND_X;
    const bool many = s.alleles > 2;
    const Tested t = testedCounts(counts, onX);
    *v[COL_POS] = s.position;
    *v[COL_A] = onX ? t.A : NA;
    *v[COL_B] = onX ? t.B : NA;
    *v[COL_MISSING] = static_cast<double>(t.noCall) + t.haploid + t.maleHet + t.unknownSex;
    // Missing calls alone make no record, though they count in COL_MISSING.
    if (t.haploid || t.maleHet || t.unknownSex)
        dropped.push_back({partRow, t.haploid, t.maleHet, t.unknownSex});
    // Set before any return below, so that a row whose test does not run keeps NA in its P
    // columns.
    for (int c = COL_P; c < N_COLUMNS; ++c) *v[c] = NA;
    unsigned char note = NOTE_NONE;
    if (s.untested != UNTESTED_NONE) {  // the reader counted none of its calls
        *v[COL_AA] = *v[COL_AB] = *v[COL_BB] = many ? NA : 0;
        *v[COL_N] = 0;
        *v[COL_HET_OBS] = *v[COL_HET_EXP] = *v[COL_F] = NA;
        to.note[row] = NOTE_UNTESTED;
        return;
    }
    if (many) {
        *v[COL_AA] = *v[COL_AB] = *v[COL_BB] = NA;
        *v[COL_N] = 0;
        *v[COL_HET_OBS] = *v[COL_HET_EXP] = *v[COL_F] = NA;
        to.note[row] = onX ? NOTE_X_MANY : NOTE_MANY;
        return;
    }
    const double AA = t.AA, AB = t.AB, BB = t.BB;
    *v[COL_AA] = AA;
    *v[COL_AB] = AB;
    *v[COL_BB] = BB;
    heterozygosity(AA, AB, BB, *v[COL_HET_OBS], *v[COL_HET_EXP], *v[COL_F]);
    const double n = AA + AB + BB;
    *v[COL_N] = n;
    if (countsOnly) {
        to.note[row] = NOTE_NONE;
        return;
    }
    if (onX) {
        const double males = static_cast<double>(t.A) + t.B;
        *v[COL_N] = males + n;
        const double copiesA = 2 * AA + AB + t.A;
        double outcomes = 0;
        if (males + n == 0) {
            note = NOTE_X_EMPTY;
        } else if (!testX(t.A, t.B, t.AA, t.AB, t.BB, cache, *v[P_PROB], *v[P_MIDP], outcomes)) {
            note = NOTE_NONE;  // the loop is stopping: nothing of this row is kept
        } else {
            // A female carries two copies and a male one: 3 AA females and 2 A males give copiesA
            // 8 = 2 * 3 + 2, so only one allele occurs. This is checked before the number of
            // outcomes so that such a row gets the more specific note. The X test fills P_PROB and
            // P_MIDP alone.
            note = copiesA == 0 || copiesA == 2 * n + males ? NOTE_MONOMORPHIC
                   : outcomes == 1                        ? NOTE_X_ONE
                                                          : NOTE_X_TEST;
        }
    } else if (s.kind == KIND_Y || s.kind == KIND_MT) {
        note = NOTE_HAPLOID;
    } else if (n == 0) {
        note = NOTE_NO_GENOTYPES;
    } else {
        const double copiesA = 2 * AA + AB;
        const double minor = std::min(copiesA, 2 * n - copiesA);
        // With at most one minor copy the counts are the only table possible: 9 AA and 1 AB have
        // 19 and 1 copies, and the single copy must sit in a heterozygote. Each P is then 1, and
        // the mid-P, which takes half of the observed table's probability, is 0.5.
        if (minor <= 1) {
            for (int c = COL_P; c < N_COLUMNS; ++c) *v[c] = 1;
            *v[P_MIDP] = 0.5;
            note = minor == 0 ? NOTE_MONOMORPHIC : NOTE_SINGLE_COPY;
        } else {
            double p[7];
            testSnp(t.AA, t.AB, t.BB, k, cache, p);
            for (int c = 0; c < 7; ++c) *v[COL_P + c] = p[c];
        }
    }
    to.note[row] = note;
}

void appendSiteName(std::string& s, const char* text, const Site& site) {
    // An empty ID is treated like ".", so the name falls back to CHROM:POS.
    if (site.id.len == 0 || (site.id.len == 1 && text[site.id.at] == '.')) {
        appendText(s, text, site.chrom);
        s += ':';
        appendText(s, text, site.pos);
    } else {
        appendText(s, text, site.id);
    }
}

namespace {

// The text of a note of kind `kind` that says nothing of the site (the
// first kinds, to NOTE_X_ONE); "" for the others.
const char* rowNoteText(int kind, int sexes) {
    switch (kind) {
    case NOTE_NO_GENOTYPES: return "no genotypes";
    case NOTE_MONOMORPHIC: return "monomorphic: only one allele occurs; one possible table, no information";
    case NOTE_SINGLE_COPY: return "the minor allele has a single copy: one possible table, no information";
    case NOTE_X_TEST: return "X-chromosome exact test";
    case NOTE_X_EMPTY:
        return sexes == SEXES_IN_COUNTS ? "no genotypes"
               : sexes == SEXES_KNOWN   ? "no genotypes of known sex"
                                        : "X chromosome, where the sexes are unknown: give `sex`";
    case NOTE_X_ONE: return "X chromosome: one possible table, no information";
    default: return "";
    }
}

}  // namespace

void appendRowNote(std::string& s, const RowView& row, int sexes) {
    // The string may already hold other text, so the separator below depends on what this note has
    // added, not on whether s is empty. A row with no note of its own starts directly with "3
    // haploid calls dropped".
    const size_t from = s.size();
    const Site& site = *row.site;
    switch (row.note) {
    case NOTE_HAPLOID:
        s += "chromosome ";
        appendText(s, row.text, site.chrom);
        s += ": haploid, not tested";
        break;
    case NOTE_X_MANY:
        s += "X chromosome, " + std::to_string(site.alleles) + " alleles: not tested";
        break;
    case NOTE_TOO_MANY:
        s += std::to_string(site.alleles) + " alleles: more than the " +
             std::to_string(MAX_ALLELES) + " that are tested";
        break;
    case NOTE_UNTESTED: s += untestedNotes[site.untested]; break;
    case NOTE_MANY:
        // Without a result of that test nothing is written here, but dropped calls are still
        // listed below.
        if (row.many) s += row.many->text;
        break;
    default: s += rowNoteText(row.note, sexes);
    }
    const Dropped* d = row.dropped;
    if (!d) return;
    auto said = [&](int count, const char* what) {
        if (count <= 0) return;
        if (s.size() > from) s += "; ";
        s += std::to_string(count);
        s += ' ';
        s += what;
        s += " dropped";
    };
    said(d->haploid, "haploid calls");
    said(d->maleHet, "heterozygous calls of males");
    said(d->unknownSex, "calls of samples of unknown sex");
}
