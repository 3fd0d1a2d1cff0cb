// The one pass of hw_snps() over a genotype file: a source reads a batch of
// parts (blocks of variants), each part is counted and tested by the thread
// that read it, and the rows go either straight into the result's columns
// or, formatted (and compressed) by the same threads, to the output file in
// the order of the variants. R's thread hands out the batches, tests the
// few sites of more than two alleles through R (the test of many alleles
// lives there), writes, and watches for Ctrl-C; memory follows the batch,
// not the file, when the rows go to a file.
#include "r_objects.h"
#include "rows_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <unistd.h>

namespace {

// Numeric columns of a result, in their order in the data frame.
enum Column : int {
    COL_POS = 0, COL_N, COL_A, COL_B, COL_AA, COL_AB, COL_BB, COL_MISSING,
    COL_HET_OBS, COL_HET_EXP, COL_F, COL_P,
    N_COLUMNS = COL_P + 7
};
const char* const columnNames[N_COLUMNS] = {
    "pos", "n", "A", "B", "AA", "AB", "BB", "missing", "het_obs", "het_exp", "F",
    "p_LLR", "p_Prob", "p_U", "p_X2", "p_midp", "p_het_excess", "p_het_deficit"};
constexpr int P_PROB = COL_P + 1, P_MIDP = COL_P + 4;

// What a row's note says. The texts of the first N_GIVEN_NOTES come from R,
// which uses them for data in memory too.
enum NoteKind : unsigned char {
    NOTE_NONE = 0, NOTE_NO_GENOTYPES, NOTE_MONOMORPHIC, NOTE_SINGLE_COPY,
    NOTE_X_TEST, NOTE_X_EMPTY, NOTE_X_ONE, N_GIVEN_NOTES,
    NOTE_HAPLOID = N_GIVEN_NOTES,  // Y and the mitochondria
    NOTE_X_MANY,                   // more than two alleles on X
    NOTE_MANY,                     // the test of many alleles, noted by R
    NOTE_TOO_MANY,                 // more alleles than that test takes
    NOTE_UNTESTED                  // left untested by the reader (Site::untested)
};

// Calls a row leaves out, for rows that leave out any.
struct Dropped {
    size_t row;
    int haploid, maleHet, unknownSex;
};

// Where the rows of a part go: column pointers and the first row.
struct RowTarget {
    double* col[N_COLUMNS];
    unsigned char* note;
};

// The rows of one part, in its own buffers (for the output file) or as
// numbers of rows in the result's columns.
struct PartRows {
    size_t rows = 0;
    size_t firstRow = 0;            // in the result
    std::vector<double> numbers;    // column-major, rows x N_COLUMNS (output file)
    std::vector<unsigned char> notes;
    std::vector<Dropped> dropped;   // rows from 0 in the part
    std::vector<std::pair<size_t, std::string>> manyNotes;
    std::string text;               // formatted rows, gzip members when compressed
    bool many = false;              // whether a row waits for the test of many alleles
    bool formatted = false;
    double tested = 0, below6 = 0, below10 = 0;
    double listed[N_UNTESTED] = {};  // variants the reader listed untested, by why
    std::string error;
};

// The log table of the batch test, for every allele count a sample of the
// file can have.
struct Kernel {
    std::vector<double> xlnx;
};

// The results of the tests of one thread, by the counts they were computed
// from: a test is a function of its counts alone, and on real panels, and
// per population, most variants share their counts with others, so a
// result found here is the one the test would give again, bit for bit. A
// bounded table: a slot taken on every probe is overwritten.
class ResultCache {
public:
    static constexpr int KEY = 6, VALUE = 7;
    // The stored values of `key`, or null.
    const double* find(const int (&key)[KEY]) const {
        size_t at = home(key);
        for (size_t i = 0; i < PROBES; ++i, at = (at + 1) & (SLOTS - 1)) {
            const Slot& s = slots[at];
            if (s.key[0] < 0) return nullptr;
            if (std::memcmp(s.key, key, sizeof key) == 0) return s.value;
        }
        return nullptr;
    }
    // Starts to bring the slot of `key` into the processor's cache: the
    // table is larger than it, and a row's lookup would otherwise wait.
    void prefetch(const int (&key)[KEY]) const { __builtin_prefetch(&slots[home(key)]); }
    void store(const int (&key)[KEY], const double* value, int values) {
        size_t at = home(key), chosen = at;
        for (size_t i = 0; i < PROBES; ++i, at = (at + 1) & (SLOTS - 1))
            if (slots[at].key[0] < 0) {
                chosen = at;
                break;
            }
        Slot& s = slots[chosen];
        std::memcpy(s.key, key, sizeof key);
        std::memcpy(s.value, value, sizeof(double) * static_cast<size_t>(values));
    }

private:
    static constexpr size_t SLOTS = size_t(1) << 16, PROBES = 4;
    struct Slot {
        int key[KEY] = {-1};
        double value[VALUE];
    };
    std::vector<Slot> slots = std::vector<Slot>(SLOTS);
    static size_t home(const int (&key)[KEY]) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (int k : key) h = (h ^ static_cast<uint32_t>(k)) * 0xFF51AFD7ED558CCDull;
        return static_cast<size_t>(h >> 40) & (SLOTS - 1);
    }
};

// The autosomal test of genotype counts AA, AB, BB through the cache (none:
// computed every time). The key is the one the test itself sees: alleles
// ordered by their counts, so a variant and its mirror share a slot.
void snpKey(int AA, int AB, int BB, int (&key)[ResultCache::KEY]) {
    const bool aFirst = 2 * AA + AB >= 2 * BB + AB;
    const int k[ResultCache::KEY] = {0, aFirst ? AA : BB, AB, aFirst ? BB : AA, 0, 0};
    std::memcpy(key, k, sizeof k);
}

void testSnp(int AA, int AB, int BB, const Kernel& k, ResultCache* cache, double* p) {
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
    const int key[ResultCache::KEY] = {1, A, B, AA, AB, BB};
    if (cache)
        if (const double* found = cache->find(key)) {
            p = found[0];
            midp = found[1];
            outcomes = found[2];
            return true;
        }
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
        t.haploid -= m[CALL_A] + m[CALL_B] + u[CALL_A] + u[CALL_B];
        t.maleHet = m[CALL_AB];
        t.unknownSex = u[CALL_AA] + u[CALL_AB] + u[CALL_BB] + u[CALL_A] + u[CALL_B];
    }
    return t;
}

// Heterozygosity observed and expected, and F = 1 - observed / expected
// (plink's --het F from the same counts), of genotype counts AA, AB, BB,
// computed as R computes them for counts in memory.
void heterozygosity(double AA, double AB, double BB, double& obs, double& exp, double& F) {
    const double n = AA + AB + BB;
    if (n == 0) {
        obs = exp = F = NA_REAL;
        return;
    }
    const double copiesA = 2 * AA + AB;
    obs = AB / n;
    exp = 2 * copiesA * (2 * n - copiesA) / ((2 * n) * (2 * n));
    F = exp > 0 ? 1 - obs / exp : NA_REAL;
}

// Tests one group of one site and writes its row.
void testRow(const Site& s, const int* counts, const Kernel& k, ResultCache* cache,
             bool countsOnly, const RowTarget& to, size_t row, std::vector<Dropped>& dropped, size_t partRow) {
    double* v[N_COLUMNS];
    for (int c = 0; c < N_COLUMNS; ++c) v[c] = to.col[c] + row;
    const bool onX = s.kind == KIND_X;
    const bool many = s.alleles > 2;
    const Tested t = testedCounts(counts, onX);
    *v[COL_POS] = s.position;
    *v[COL_A] = onX ? t.A : NA_REAL;
    *v[COL_B] = onX ? t.B : NA_REAL;
    *v[COL_MISSING] = static_cast<double>(t.noCall) + t.haploid + t.maleHet + t.unknownSex;
    if (t.haploid || t.maleHet || t.unknownSex)
        dropped.push_back({partRow, t.haploid, t.maleHet, t.unknownSex});
    for (int c = COL_P; c < N_COLUMNS; ++c) *v[c] = NA_REAL;
    unsigned char note = NOTE_NONE;
    if (s.untested != UNTESTED_NONE) {  // the reader counted none of its calls
        *v[COL_AA] = *v[COL_AB] = *v[COL_BB] = many ? NA_REAL : 0;
        *v[COL_N] = 0;
        *v[COL_HET_OBS] = *v[COL_HET_EXP] = *v[COL_F] = NA_REAL;
        to.note[row] = NOTE_UNTESTED;
        return;
    }
    if (many) {
        *v[COL_AA] = *v[COL_AB] = *v[COL_BB] = NA_REAL;
        *v[COL_N] = 0;
        *v[COL_HET_OBS] = *v[COL_HET_EXP] = *v[COL_F] = NA_REAL;
        note = onX ? NOTE_X_MANY : NOTE_MANY;
        to.note[row] = note;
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

// A genotype table kept for R: its site's row, and its ints (the indices
// of the alleles it spans, `lead` of them, then its cells).
struct CountTable {
    size_t site;
    size_t lead;
    std::vector<int> ints;
};

// The request of a pass, as R gave it.
struct Pass {
    std::unique_ptr<VariantSource> source;
    SourceRequest request;
    std::vector<std::string> groupNames;  // empty without populations
    std::vector<std::string> notes;       // texts of the notes R gives
    std::string outPath;
    int outFd = -1;                       // with outPath, written to this descriptor
    bool compress = false;
    bool countsOnly = false;
    bool progress = false;
    int threads = 1;
    SEXP many = R_NilValue;               // R's test of many alleles
    Kernel kernel;
    int groups = 1;
    // The caches of the tests' results, one lent to each part being tested
    // (none when R's option Zygotab.result_cache is FALSE).
    bool cacheResults = true;
    std::vector<std::unique_ptr<ResultCache>> idleCaches;
    std::mutex cacheLock;

    // The result in memory: columns, notes, the calls left out, and the
    // sites the result's text columns are made of.
    double* fixed[N_COLUMNS] = {};        // preallocated columns (count known)
    std::vector<double> grown[N_COLUMNS]; // ... or columns grown batch by batch
    std::vector<unsigned char> notes_;
    std::vector<Dropped> dropped;
    std::vector<std::pair<size_t, std::string>> manyNotes;
    std::vector<PartSites> keptSites;
    size_t rows = 0;
    // With the counts alone: the genotype tables of sites of many alleles,
    // by site.
    std::vector<CountTable> countTables;

    // The output file.
    FILE* out = nullptr;
    double tested = 0, below6 = 0, below10 = 0;
    double listed[N_UNTESTED] = {};

    std::vector<PartSites> parts;
    std::vector<PartRows> partRows;
    std::string error;
    bool interrupted = false;
    // Text being put together for R, and the chromosome names seen.
    std::string scratch, previous;
    std::vector<std::string> chromLevels;
    std::unordered_map<std::string, int> chromLevelOf;  // each name's level, from 1
    std::vector<int> siteLevels;  // each site's chromosome, for populations' rows

    ~Pass() {
        if (out) std::fclose(out);
    }
};

// ---- Text of the rows ----

void appendNumber(std::string& s, double x) {
    if (ISNAN(x)) {
        s += R_IsNA(x) ? "NA" : "NaN";
        return;
    }
    char buf[32];
    // 17 significant digits: what R reads back as the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17);
    s.append(buf, static_cast<size_t>(r.ptr - buf));
}

void appendText(std::string& s, const char* base, const TextAt& t) { s.append(base + t.at, t.len); }

// The variant's name: its ID, or CHROM:POS where the ID is ".".
void appendName(std::string& s, const char* base, const Site& site) {
    if (site.id.len == 0 || (site.id.len == 1 && base[site.id.at] == '.')) {
        appendText(s, base, site.chrom);
        s += ':';
        appendText(s, base, site.pos);
    } else {
        appendText(s, base, site.id);
    }
}

// The note of a row: its kind, then the calls it left out.
void appendNote(std::string& s, const Pass& pass, unsigned char kind, const char* base,
                const Site& site, const std::string* manyNote, const Dropped* d) {
    size_t from = s.size();
    if (kind < N_GIVEN_NOTES) {
        s += pass.notes[kind];
    } else if (kind == NOTE_HAPLOID) {
        s += "chromosome ";
        appendText(s, base, site.chrom);
        s += ": haploid, not tested";
    } else if (kind == NOTE_X_MANY) {
        s += "X chromosome, " + std::to_string(site.alleles) + " alleles: not tested";
    } else if (kind == NOTE_TOO_MANY) {
        s += std::to_string(site.alleles) + " alleles: more than the " +
             std::to_string(MAX_ALLELES) + " that are tested";
    } else if (kind == NOTE_UNTESTED) {
        s += untestedNotes[site.untested];
    } else if (manyNote) {
        s += *manyNote;
    }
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

// The header line of the output file: the result's columns under their
// names in R.
std::string headerLine(const Pass& pass) {
    std::string h = "variant\tchrom\tpos\tallele_A\tallele_B";
    if (!pass.groupNames.empty()) h += "\tpop";
    for (int c = COL_N; c < N_COLUMNS; ++c) {
        h += '\t';
        h += columnNames[c];
    }
    h += "\tnote\n";
    return h;
}

// A text of a site as a field of the output file.
void appendField(std::string& s, const char* base, const TextAt& t) { appendEscaped(s, base + t.at, t.len); }

// Formats the rows of part p for the output file.
void formatPart(const Pass& pass, const PartSites& sites, PartRows& rows) {
    std::string text;
    text.reserve(rows.rows * 160);
    const char* base = sites.text;
    const size_t n = rows.rows;
    size_t nextDropped = 0, nextMany = 0;
    const int g = pass.groups;
    // A name and a note are put together here, then written escaped.
    std::string field;
    for (size_t r = 0; r < n; ++r) {
        const Site& site = sites.sites[r / static_cast<size_t>(g)];
        field.clear();
        appendName(field, base, site);
        appendEscaped(text, field.data(), field.size());
        text += '\t';
        appendField(text, base, site.chrom);
        text += '\t';
        appendNumber(text, rows.numbers[COL_POS * n + r]);
        text += '\t';
        appendField(text, base, site.ref);
        text += '\t';
        appendField(text, base, site.alt);
        if (!pass.groupNames.empty()) {
            const std::string& pop = pass.groupNames[r % static_cast<size_t>(g)];
            text += '\t';
            appendEscaped(text, pop.data(), pop.size());
        }
        for (int c = COL_N; c < N_COLUMNS; ++c) {
            text += '\t';
            appendNumber(text, rows.numbers[static_cast<size_t>(c) * n + r]);
        }
        text += '\t';
        const Dropped* d = nextDropped < rows.dropped.size() && rows.dropped[nextDropped].row == r
                               ? &rows.dropped[nextDropped++] : nullptr;
        const std::string* many = nextMany < rows.manyNotes.size() && rows.manyNotes[nextMany].first == r
                                      ? &rows.manyNotes[nextMany++].second : nullptr;
        field.clear();
        appendNote(field, pass, rows.notes[r], base, site, many, d);
        appendEscaped(text, field.data(), field.size());
        text += '\n';
        const double p = rows.numbers[static_cast<size_t>(P_PROB) * n + r];
        if (!ISNAN(p)) {
            rows.tested += 1;
            rows.below6 += p < 1e-6;
            rows.below10 += p < 1e-10;
        }
    }
    if (pass.compress) {
        rows.text.clear();
        if (!appendBgzf(text.data(), text.size(), rows.text))
            rows.error = "cannot compress the rows for " + pass.outPath;
    } else {
        rows.text.swap(text);
    }
}

// ---- Sites of more than two alleles, tested through R ----

// Gives table t the attribute "alleles" (the alleles it spans, 1 REF) from
// the `lead` indices (0 REF) at `which`, when there are any.
void setTableAlleles(SEXP t, const int* which, size_t lead) {
    if (lead == 0) return;
    PROTECT(t);
    SEXP a = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(lead)));
    for (size_t j = 0; j < lead; ++j) INTEGER(a)[j] = which[j] + 1;
    Rf_setAttrib(t, Rf_install("alleles"), a);
    UNPROTECT(2);
}

struct ManyCall {
    Pass* pass;
    std::vector<std::pair<int, size_t>> rows;  // (part, row in part)
    bool ok = false;
};

// Calls R's test of many alleles on the rows of a batch that need it and
// writes their results. Runs inside R_ToplevelExec: an R error ends here.
void callMany(void* data) {
    ManyCall& m = *static_cast<ManyCall*>(data);
    Pass& pass = *m.pass;
    const int g = pass.groups;
    R_xlen_t k = static_cast<R_xlen_t>(m.rows.size());
    SEXP tables = PROTECT(Rf_allocVector(VECSXP, k));
    SEXP alleles = PROTECT(Rf_allocVector(STRSXP, k));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, k));
    // The group of each row (from 0): with the site's name, what seeds its
    // Monte Carlo draws, the same whatever part, batch or shard the site was
    // read in.
    SEXP groups = PROTECT(Rf_allocVector(INTSXP, k));
    for (R_xlen_t i = 0; i < k; ++i) {
        const PartSites& ps = pass.parts[static_cast<size_t>(m.rows[static_cast<size_t>(i)].first)];
        size_t r = m.rows[static_cast<size_t>(i)].second;
        const Site& s = ps.sites[r / static_cast<size_t>(g)];
        size_t at = ps.tableAt[r];
        const int m = tableSide(s);
        const size_t lead = tableLead(s);
        int cells = m * (m + 1) / 2;
        SEXP t = Rf_allocVector(INTSXP, cells);
        SET_VECTOR_ELT(tables, i, t);
        std::memcpy(INTEGER(t), ps.tables.data() + at + lead, sizeof(int) * static_cast<size_t>(cells));
        setTableAlleles(t, ps.tables.data() + at, lead);
        pass.scratch.clear();
        appendText(pass.scratch, ps.text, s.ref);
        pass.scratch += ',';
        appendText(pass.scratch, ps.text, s.alt);
        SET_STRING_ELT(alleles, i, mkSpan(pass.scratch.data(), pass.scratch.size()));
        pass.scratch.clear();
        appendName(pass.scratch, ps.text, s);
        SET_STRING_ELT(names, i, mkSpan(pass.scratch.data(), pass.scratch.size()));
        INTEGER(groups)[i] = static_cast<int>(r % static_cast<size_t>(g));
    }
    SEXP call = PROTECT(Rf_lang5(pass.many, tables, alleles, names, groups));
    int failed = 0;
    SEXP res = PROTECT(R_tryEvalSilent(call, R_GlobalEnv, &failed));
    // R's function hands back its errors as their message: a failure of
    // the evaluation itself is Ctrl-C.
    if (failed) {
        pass.interrupted = true;
        UNPROTECT(6);
        return;
    }
    if (Rf_isString(res)) {
        pass.error = Rf_length(res) ? R_CHAR(STRING_ELT(res, 0)) : "the test of many alleles failed";
        UNPROTECT(6);
        return;
    }
    // list(n, het_obs, het_exp, p (k x 4: LLR, Prob, U, X2), note)
    const double* n = REAL(VECTOR_ELT(res, 0));
    const double* obs = REAL(VECTOR_ELT(res, 1));
    const double* exp = REAL(VECTOR_ELT(res, 2));
    const double* p = REAL(VECTOR_ELT(res, 3));
    SEXP note = VECTOR_ELT(res, 4);
    for (R_xlen_t i = 0; i < k; ++i) {
        PartRows& pr = pass.partRows[static_cast<size_t>(m.rows[static_cast<size_t>(i)].first)];
        size_t r = m.rows[static_cast<size_t>(i)].second;
        double* col[N_COLUMNS];
        size_t row;
        if (pass.outPath.empty()) {
            for (int c = 0; c < N_COLUMNS; ++c)
                col[c] = pass.fixed[c] ? pass.fixed[c] : pass.grown[c].data();
            row = pr.firstRow + r;
        } else {
            for (int c = 0; c < N_COLUMNS; ++c) col[c] = pr.numbers.data() + static_cast<size_t>(c) * pr.rows;
            row = r;
        }
        col[COL_N][row] = n[i];
        col[COL_HET_OBS][row] = obs[i];
        col[COL_HET_EXP][row] = exp[i];
        col[COL_F][row] = exp[i] > 0 ? 1 - obs[i] / exp[i] : NA_REAL;
        for (int j = 0; j < 4; ++j) col[COL_P + j][row] = p[i + j * k];
        pr.manyNotes.emplace_back(r, R_CHAR(STRING_ELT(note, i)));
    }
    UNPROTECT(6);
    m.ok = true;
}

// ---- The pass ----

// Runs the pass; false with pass.error set on a fault or a stop.
bool runPass(Pass& pass) noexcept {
    try {
        VariantSource& src = *pass.source;
        const int g = pass.groups;
        const bool toFile = !pass.outPath.empty();
        if (toFile) {
            std::string h = headerLine(pass), packed;
            if (pass.compress && !appendBgzf(h.data(), h.size(), packed)) {
                pass.error = "cannot compress the rows for " + pass.outPath;
                return false;
            }
            const std::string& w = pass.compress ? packed : h;
            if (std::fwrite(w.data(), 1, w.size(), pass.out) != w.size()) {
                pass.error = "cannot write " + pass.outPath;
                return false;
            }
        }
        const int64_t began = clockMillis();
        int64_t nextReport = began + 2000;
        bool reported = false;
        for (;;) {
            int n;
            if (!src.nextBatch(pass.threads, n)) {
                pass.error = src.error;
                return false;
            }
            if (n == 0) break;
            pass.parts.resize(static_cast<size_t>(n));
            pass.partRows.assign(static_cast<size_t>(n), PartRows());
            // Where a part's rows go is known before it is read, except for
            // a VCF kept in memory, whose columns grow by what each part held:
            // then the reading and the tests are two loops, else one.
            const bool fused = toFile || pass.fixed[0];
            if (!toFile) pass.notes_.resize(pass.fixed[0] ? static_cast<size_t>(src.variants) * g : pass.rows);
            auto testPart = [&](int p) {
                const PartSites& ps = pass.parts[static_cast<size_t>(p)];
                PartRows& pr = pass.partRows[static_cast<size_t>(p)];
                RowTarget to;
                size_t at;
                if (toFile) {
                    pr.numbers.resize(pr.rows * N_COLUMNS);
                    pr.notes.resize(pr.rows);
                    for (int c = 0; c < N_COLUMNS; ++c)
                        to.col[c] = pr.numbers.data() + static_cast<size_t>(c) * pr.rows;
                    to.note = pr.notes.data();
                    at = 0;
                } else {
                    for (int c = 0; c < N_COLUMNS; ++c)
                        to.col[c] = pass.fixed[c] ? pass.fixed[c] : pass.grown[c].data();
                    to.note = pass.notes_.data();
                    at = pr.firstRow;
                }
                std::unique_ptr<ResultCache> cache;
                if (pass.cacheResults && !pass.countsOnly) {
                    std::lock_guard<std::mutex> hold(pass.cacheLock);
                    if (!pass.idleCaches.empty()) {
                        cache = std::move(pass.idleCaches.back());
                        pass.idleCaches.pop_back();
                    }
                }
                if (pass.cacheResults && !pass.countsOnly && !cache) cache = std::make_unique<ResultCache>();
                bool many = false;
                const size_t ahead = 4;  // rows between a prefetch and its lookup
                for (size_t r = 0; r < pr.rows; ++r) {
                    if (cache && r + ahead < pr.rows) {
                        const Site& next = ps.sites[(r + ahead) / static_cast<size_t>(g)];
                        if (next.kind == KIND_AUTOSOME || next.kind == KIND_XY) {
                            const int* c = ps.counts.data() + (r + ahead) * N_COUNT_ROWS;
                            int key[ResultCache::KEY];
                            snpKey(c[CALL_AA], c[CALL_AB], c[CALL_BB], key);
                            cache->prefetch(key);
                        }
                    }
                    testRow(ps.sites[r / static_cast<size_t>(g)], ps.counts.data() + r * N_COUNT_ROWS,
                            pass.kernel, cache.get(), pass.countsOnly, to, at + r, pr.dropped, r);
                    many = many || to.note[at + r] == NOTE_MANY;
                    if (to.note[at + r] == NOTE_UNTESTED && r % static_cast<size_t>(g) == 0)
                        pr.listed[ps.sites[r / static_cast<size_t>(g)].untested] += 1;
                }
                if (cache) {
                    std::lock_guard<std::mutex> hold(pass.cacheLock);
                    pass.idleCaches.push_back(std::move(cache));
                }
                pr.many = many;
                // Rows that need nothing of R are formatted at once.
                if (toFile && !many) {
                    formatPart(pass, ps, pr);
                    pr.formatted = true;
                }
            };
            if (!parallelFor(n, pass.threads, [&](int p) {
                    PartSites& ps = pass.parts[static_cast<size_t>(p)];
                    src.readPart(p, ps);
                    if (!fused || !ps.error.empty()) return;
                    PartRows& pr = pass.partRows[static_cast<size_t>(p)];
                    pr.rows = ps.sites.size() * static_cast<size_t>(g);
                    if (!toFile) pr.firstRow = static_cast<size_t>(ps.firstVariant - src.firstVariant) * g;
                    testPart(p);
                })) {
                pass.error = "interrupted";
                pass.interrupted = true;
                return false;
            }
            src.afterParts(pass.parts);
            size_t rows = pass.rows;
            for (int p = 0; p < n; ++p) {
                const PartSites& ps = pass.parts[static_cast<size_t>(p)];
                if (!ps.error.empty()) {
                    pass.error = ps.error;
                    return false;
                }
                PartRows& pr = pass.partRows[static_cast<size_t>(p)];
                pr.rows = ps.sites.size() * static_cast<size_t>(g);
                if (!fused) pr.firstRow = rows;
                rows += pr.rows;
            }
            if (!fused) {
                for (auto& c : pass.grown) c.resize(rows);
                pass.notes_.resize(rows);
                if (!parallelFor(n, pass.threads, testPart)) {
                    pass.error = "interrupted";
                    pass.interrupted = true;
                    return false;
                }
            }
            for (const PartRows& pr : pass.partRows)
                for (int u = 0; u < N_UNTESTED; ++u) pass.listed[u] += pr.listed[u];
            if (!pass.countsOnly) {
                ManyCall call{&pass, {}, false};
                for (int p = 0; p < n; ++p) {
                    PartRows& pr = pass.partRows[static_cast<size_t>(p)];
                    if (!pr.many) continue;
                    unsigned char* notes = toFile ? pr.notes.data() : pass.notes_.data() + pr.firstRow;
                    const PartSites& ps = pass.parts[static_cast<size_t>(p)];
                    for (size_t r = 0; r < pr.rows; ++r) {
                        if (notes[r] != NOTE_MANY) continue;
                        if (ps.tableAt.empty() || ps.tableAt[r] == SIZE_MAX)
                            notes[r] = NOTE_TOO_MANY;  // the reader kept no table
                        else
                            call.rows.emplace_back(p, r);
                    }
                }
                if (!call.rows.empty()) {
                    if (!R_ToplevelExec(callMany, &call) || !call.ok) {
                        if (pass.error.empty()) {
                            pass.error = "interrupted";
                            pass.interrupted = true;
                        }
                        return false;
                    }
                    if (!src.unchanged()) {
                        pass.error = src.error;
                        return false;
                    }
                }
            }
            if (toFile) {
                bool waiting = false;
                for (const PartRows& pr : pass.partRows) waiting = waiting || !pr.formatted;
                if (waiting && !parallelFor(n, pass.threads, [&](int p) {
                        PartRows& pr = pass.partRows[static_cast<size_t>(p)];
                        if (!pr.formatted) formatPart(pass, pass.parts[static_cast<size_t>(p)], pr);
                    })) {
                    pass.error = "interrupted";
                    return false;
                }
                for (PartRows& pr : pass.partRows) {
                    if (!pr.error.empty()) {
                        pass.error = pr.error;
                        return false;
                    }
                    if (std::fwrite(pr.text.data(), 1, pr.text.size(), pass.out) != pr.text.size()) {
                        pass.error = "cannot write " + pass.outPath + " (is the disk full?)";
                        return false;
                    }
                    pass.tested += pr.tested;
                    pass.below6 += pr.below6;
                    pass.below10 += pr.below10;
                }
            } else {
                for (int p = 0; p < n; ++p) {
                    PartRows& pr = pass.partRows[static_cast<size_t>(p)];
                    if (pass.countsOnly) {
                        const PartSites& ps = pass.parts[static_cast<size_t>(p)];
                        for (size_t i = 0; i < ps.sites.size(); ++i) {
                            const size_t at = ps.tableAt.empty() ? SIZE_MAX : ps.tableAt[i * g];
                            if (ps.sites[i].alleles <= 2 || at == SIZE_MAX) continue;
                            const size_t m = static_cast<size_t>(tableSide(ps.sites[i]));
                            const size_t lead = tableLead(ps.sites[i]);
                            pass.countTables.push_back(
                                {pr.firstRow / g + i, lead,
                                 std::vector<int>(ps.tables.begin() + static_cast<long>(at),
                                                  ps.tables.begin() + static_cast<long>(at + lead + m * (m + 1) / 2))});
                        }
                    }
                    for (Dropped d : pr.dropped) {
                        d.row += pr.firstRow;
                        pass.dropped.push_back(d);
                    }
                    for (auto& m : pr.manyNotes) pass.manyNotes.emplace_back(pr.firstRow + m.first, m.second);
                    if (!pass.fixed[0]) {
                        // The sites stay for the text columns: their counts need not.
                        PartSites& ps = pass.parts[static_cast<size_t>(p)];
                        std::vector<int>().swap(ps.counts);
                        std::vector<int>().swap(ps.tables);
                        std::vector<size_t>().swap(ps.tableAt);
                        pass.keptSites.push_back(std::move(ps));
                    }
                }
            }
            pass.rows = rows;
            if (!src.unchanged()) {
                pass.error = src.error;
                return false;
            }
            const int64_t now = clockMillis();
            if (pass.progress && now >= nextReport) {
                showProgress("hw_snps", "variants", static_cast<double>(rows) / g,
                             std::max<double>(src.variants, 0),
                             static_cast<double>(now - began) / 1000, false);
                reported = true;
                nextReport = now + 1000;
            }
        }
        if (reported) showProgress("hw_snps", "variants", 0, 0, 0, true);
        if (toFile) {
            // The last line states the rows, so that a file cut short at a
            // line is told from a whole one.
            std::string t = trailerLine(static_cast<double>(pass.rows)), packed;
            if (pass.compress) {
                if (!appendBgzf(t.data(), t.size(), packed)) {
                    pass.error = "cannot compress the rows for " + pass.outPath;
                    return false;
                }
                packed.append(reinterpret_cast<const char*>(bgzfEnd), sizeof bgzfEnd);
            }
            const std::string& w = pass.compress ? packed : t;
            if (std::fwrite(w.data(), 1, w.size(), pass.out) != w.size()) {
                pass.error = "cannot write " + pass.outPath + " (is the disk full?)";
                return false;
            }
        }
        if (toFile && std::fflush(pass.out) != 0) {
            pass.error = "cannot write " + pass.outPath + " (is the disk full?)";
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        pass.error = std::string("out of memory (") + e.what() + ")";
        return false;
    }
}

// ---- The request from R ----

SEXP field(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
        if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    Rf_error("snpPass: the request has no field `%s`", name);
}

const char* stringField(SEXP list, const char* name) {
    SEXP f = field(list, name);
    if (!Rf_isString(f) || Rf_length(f) != 1) Rf_error("snpPass: `%s` must be one string", name);
    return Rf_translateChar(STRING_ELT(f, 0));
}

// Fills the pass from R's request; raises an R error on a malformed one
// (the pass is on the heap, behind its external pointer).
void readRequest(SEXP req, Pass& pass) {
    SEXP group = field(req, "group"), sex = field(req, "sex");
    if (TYPEOF(group) != INTSXP || TYPEOF(sex) != INTSXP || Rf_length(group) != Rf_length(sex))
        Rf_error("snpPass: `group` and `sex` must be integer vectors of one value a sample");
    SampleGroups& sg = pass.request.samples;
    sg.group.assign(INTEGER(group), INTEGER(group) + Rf_length(group));
    sg.sex.assign(INTEGER(sex), INTEGER(sex) + Rf_length(sex));
    SEXP names = field(req, "groups");
    pass.groups = Rf_isNull(names) ? 1 : Rf_length(names);
    if (pass.groups < 1) Rf_error("snpPass: no group of samples");
    for (int i = 0; !Rf_isNull(names) && i < Rf_length(names); ++i)
        pass.groupNames.emplace_back(Rf_translateCharUTF8(STRING_ELT(names, i)));
    sg.groups = pass.groups;
    for (int v : sg.group)
        if (v < 0 || v > pass.groups) Rf_error("snpPass: a group code is out of range");
    pass.request.first = Rf_asReal(field(req, "first"));
    pass.request.last = Rf_asReal(field(req, "last"));
    SEXP start = field(req, "start");
    if (!Rf_isNull(start)) {
        if (!Rf_isReal(start) || Rf_length(start) != 3)
            Rf_error("snpPass: `start` must be the byte offset, variant and line of a line");
        pass.request.startOffset = REAL(start)[0];
        pass.request.startVariant = REAL(start)[1];
        pass.request.startLine = REAL(start)[2];
    }
    SEXP region = field(req, "region");
    if (!Rf_isNull(region)) {
        pass.request.region.given = true;
        pass.request.region.chrom = stringField(region, "chrom");
        pass.request.region.start = Rf_asReal(field(region, "start"));
        pass.request.region.end = Rf_asReal(field(region, "end"));
    }
    pass.threads = threadsArg(field(req, "threads"));
    pass.outPath = stringField(req, "out");
    pass.outFd = Rf_asInteger(field(req, "out_fd"));
    pass.compress = Rf_asLogical(field(req, "gzip")) == TRUE;
    pass.countsOnly = Rf_asLogical(field(req, "counts_only")) == TRUE;
    pass.progress = Rf_asLogical(field(req, "progress")) == TRUE;
    SEXP notes = field(req, "notes");
    if (!Rf_isString(notes) || Rf_length(notes) != N_GIVEN_NOTES)
        Rf_error("snpPass: `notes` must hold %d texts", static_cast<int>(N_GIVEN_NOTES));
    for (int i = 0; i < N_GIVEN_NOTES; ++i) pass.notes.emplace_back(Rf_translateCharUTF8(STRING_ELT(notes, i)));
    pass.many = field(req, "many");
    pass.cacheResults = Rf_asLogical(Rf_GetOption1(Rf_install("Zygotab.result_cache"))) != FALSE;
    int included = 0;
    for (int v : sg.group) included += v > 0;
    const int copies = 2 * included;
    Kernel& k = pass.kernel;
    k.xlnx.assign(static_cast<size_t>(snpLogEntries(copies)), 0.0);
    snpLogTable(static_cast<int>(k.xlnx.size()), k.xlnx.data());
}

// Grows R's heap for `bytes` of vectors about to be made one by one. R
// collects its garbage before it grows the heap, and grows it by a fifth
// at a time: the eighteen columns of a genome made in turn cost up to
// seven full collections. One vector of their total size grows it in one
// step; it is garbage at once, and the collection that the first column
// then starts frees it, after which the columns fit.
void reserveHeap(double bytes) {
    if (bytes > 0) Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(bytes));
}

// Runs fill(begin, end) over rows [0, rows) in blocks on `threads`
// threads; false on Ctrl-C. For vectors of a value a row just made: the
// first touch of their pages is most of what they cost, and on R's thread
// alone it would be as long as the tests of the rows.
template <typename Fill>
bool fillRows(R_xlen_t rows, int threads, Fill fill) {
    const R_xlen_t block = R_xlen_t(1) << 18;
    return parallelFor(static_cast<int>((rows + block - 1) / block), threads, [&](int b) {
        const R_xlen_t begin = b * block;
        fill(begin, std::min(rows, begin + block));
    });
}

// A factor of codes 1.. with levels `levels`.
void makeFactor(SEXP codes, SEXP levels) {
    Rf_setAttrib(codes, R_LevelsSymbol, levels);
    Rf_setAttrib(codes, R_ClassSymbol, Rf_mkString("factor"));
}

// Visits the sites of the result in order: those the source reads again,
// or those the pass kept. False when the source cannot read them again.
template <typename Visit>
bool eachSite(Pass& pass, Visit visit) {
    if (pass.keptSites.empty() && pass.source->variants > 0)
        return pass.source->revisitSites(
            [](void* f, const char* text, const Site& s) { (*static_cast<Visit*>(f))(text, s); },
            &visit);
    for (const PartSites& ps : pass.keptSites)
        for (const Site& site : ps.sites) visit(ps.ownText.data(), site);
    return true;
}

// The variants that the reader listed untested, for each reason of
// untestedNotes from the first.
SEXP listedUntested(const Pass& pass) {
    SEXP listed = Rf_allocVector(REALSXP, N_UNTESTED - 1);
    for (int u = UNTESTED_NONE + 1; u < N_UNTESTED; ++u) REAL(listed)[u - 1] = pass.listed[u];
    return listed;
}

}  // namespace

extern "C" {

// .Call: the pass of hw_snps() over a genotype file, as `request` (a named
// list made by R/library.R's snp_pass) describes it. Returns the result's
// columns, or with `out` a summary of the rows written there.
attribute_visible SEXP snpPass(SEXP req) {
    Pass* pass;
    SEXP holder = PROTECT(ownedObject(pass));
    readRequest(req, *pass);
    const char* format = stringField(req, "format");
    std::string& error = pass->error;
    VariantSource* src = nullptr;
    if (std::strcmp(format, "bed") == 0)
        src = openBedSource(stringField(req, "genotypes"), stringField(req, "sites"),
                            Rf_length(field(req, "group")), pass->request, error);
    else if (std::strcmp(format, "pgen") == 0)
        src = openPgenSource(stringField(req, "genotypes"), stringField(req, "sites"),
                             Rf_length(field(req, "group")), pass->request, error);
    else
        src = openVcfSource(*vcfReaderOf(field(req, "reader")), pass->request, error);
    if (!src) Rf_errorcall(R_NilValue, "%s", error.c_str());
    pass->source.reset(src);
    if (!pass->outPath.empty()) {
        if (pass->outFd >= 0) {
            // Standard output (or another descriptor) is written through a
            // copy of it, after what the process wrote there before (every
            // stream of the process is flushed: R's console is one of them).
            std::fflush(nullptr);
            const int fd = dup(pass->outFd);
            pass->out = fd < 0 ? nullptr : fdopen(fd, "wb");
            if (!pass->out && fd >= 0) close(fd);
        } else {
            pass->out = std::fopen(pass->outPath.c_str(), "wb");
        }
        if (!pass->out)
            Rf_errorcall(R_NilValue, "cannot write %s: %s", pass->outPath.c_str(), std::strerror(errno));
    }
    // Columns of a known number of rows are made once, here.
    SEXP columns = PROTECT(Rf_allocVector(VECSXP, N_COLUMNS));
    const bool known = pass->outPath.empty() && src->variants >= 0;
    const double total = known ? src->variants * pass->groups : 0;
    if (known) {
        // The numeric columns, and the result's other vectors of a value a
        // row: notes, chromosome codes, and what R adds (populations, bounds).
        reserveHeap(sizeof(double) * total * (N_COLUMNS + 5));
        for (int c = 0; c < N_COLUMNS; ++c) {
            SET_VECTOR_ELT(columns, c, Rf_allocVector(REALSXP, static_cast<R_xlen_t>(total)));
            pass->fixed[c] = REAL(VECTOR_ELT(columns, c));
        }
    }
    if (!runPass(*pass)) {
        char message[2048];
        std::snprintf(message, sizeof message, "%s", pass->error.c_str());
        bool interrupted = pass->interrupted;
        releaseOwned<Pass>(holder);
        if (takeInterrupt() || interrupted) raiseInterrupt();
        Rf_errorcall(R_NilValue, "%s", message);
    }
    if (pass->out) {
        bool closed = std::fclose(pass->out) == 0;
        pass->out = nullptr;
        if (!closed) Rf_errorcall(R_NilValue, "cannot write %s", pass->outPath.c_str());
        const char* names[] = {"rows", "tested", "below_1e6", "below_1e10", "listed_untested"};
        SEXP out = PROTECT(namedList(names, 5));
        SET_VECTOR_ELT(out, 0, Rf_ScalarReal(static_cast<double>(pass->rows)));
        SET_VECTOR_ELT(out, 1, Rf_ScalarReal(pass->tested));
        SET_VECTOR_ELT(out, 2, Rf_ScalarReal(pass->below6));
        SET_VECTOR_ELT(out, 3, Rf_ScalarReal(pass->below10));
        SET_VECTOR_ELT(out, 4, listedUntested(*pass));
        releaseOwned<Pass>(holder);
        UNPROTECT(3);
        return out;
    }
    const R_xlen_t rows = static_cast<R_xlen_t>(pass->rows);
    const int g = pass->groups;
    if (!known)
        for (int c = 0; c < N_COLUMNS; ++c) {
            SEXP col = Rf_allocVector(REALSXP, rows);
            SET_VECTOR_ELT(columns, c, col);
            if (rows > 0)
                std::memcpy(REAL(col), pass->grown[c].data(), sizeof(double) * static_cast<size_t>(rows));
            std::vector<double>().swap(pass->grown[c]);
        }
    else if (static_cast<double>(rows) != total)
        Rf_error("snpPass: %.0f rows read where %.0f were expected", static_cast<double>(rows), total);
    const R_xlen_t nSites = rows / g;
    const char* siteNames[] = {"variant", "chrom", "allele_A", "allele_B", "kind", "alleles", "pop"};
    SEXP sites = PROTECT(namedList(siteNames, 7));
    // The names, mostly distinct, stay packed bytes until R reads them.
    PackedStrings variant;
    packedStart(variant, nSites, static_cast<size_t>(nSites) * 12);
    // The other site columns have a value per row, a site's repeated for
    // each of its groups: the chromosome's code written so (by the threads,
    // from a code a site, when there are groups), the alleles read from a
    // vector of the sites (repeatEach, below).
    SEXP chrom = Rf_allocVector(INTSXP, rows);
    SET_VECTOR_ELT(sites, 1, chrom);
    if (g > 1) pass->siteLevels.resize(static_cast<size_t>(nSites));
    SEXP alleleA = Rf_allocVector(STRSXP, nSites);
    SET_VECTOR_ELT(sites, 2, alleleA);
    SEXP alleleB = Rf_allocVector(STRSXP, nSites);
    SET_VECTOR_ELT(sites, 3, alleleB);
    // Kinds and allele numbers for the counts alone: the tests have used them.
    const R_xlen_t kinds = pass->countsOnly ? nSites : 0;
    SEXP kind = Rf_allocVector(INTSXP, kinds);
    SET_VECTOR_ELT(sites, 4, kind);
    SEXP alleles = Rf_allocVector(INTSXP, kinds);
    SET_VECTOR_ELT(sites, 5, alleles);
    SEXP levels = PROTECT(Rf_allocVector(VECSXP, 1));
    std::vector<std::string>& chromLevels = pass->chromLevels;
    // The notes, composed where a row has one, in the same visit of the
    // sites: a source that reads them again reads them once.
    SEXP note = PROTECT(Rf_allocVector(STRSXP, rows));
    bool sitesRead = true;
    {
        StringColumn aColumn(alleleA), bColumn(alleleB);
        R_xlen_t i = 0;
        int lastLevel = 0;
        size_t nextDropped = 0, nextMany = 0;
        R_xlen_t row = 0;
        SEXP last = R_BlankString;
        std::string& previous = pass->previous;
        sitesRead = eachSite(*pass, [&](const char* base, const Site& s) {
            pass->scratch.clear();
            appendName(pass->scratch, base, s);
            packedAdd(variant, pass->scratch.data(), pass->scratch.size());
            aColumn.set(i, base + s.ref.at, s.ref.len);
            bColumn.set(i, base + s.alt.at, s.alt.len);
            const char* c = base + s.chrom.at;
            // Sites come in runs of a chromosome: the one before is looked
            // up first, the others in a hash, so that a file of many
            // chromosomes costs no more than its lines.
            int level = lastLevel;
            if (!(lastLevel && chromLevels[static_cast<size_t>(lastLevel - 1)].size() == s.chrom.len &&
                  std::memcmp(chromLevels[static_cast<size_t>(lastLevel - 1)].data(), c, s.chrom.len) == 0)) {
                auto named = pass->chromLevelOf.emplace(std::string(c, s.chrom.len),
                                                        static_cast<int>(chromLevels.size()) + 1);
                if (named.second) chromLevels.emplace_back(c, s.chrom.len);
                level = named.first->second;
            }
            lastLevel = level;
            if (kinds) {
                INTEGER(kind)[i] = s.kind;
                INTEGER(alleles)[i] = s.alleles;
            }
            if (g > 1)
                pass->siteLevels[static_cast<size_t>(i)] = level;
            else
                INTEGER(chrom)[row] = level;
            ++i;
            for (int j = 0; j < g; ++j, ++row) {
                const size_t r = static_cast<size_t>(row);
                const Dropped* d = nextDropped < pass->dropped.size() && pass->dropped[nextDropped].row == r
                                       ? &pass->dropped[nextDropped++] : nullptr;
                const std::string* many = nextMany < pass->manyNotes.size() && pass->manyNotes[nextMany].first == r
                                              ? &pass->manyNotes[nextMany++].second : nullptr;
                const unsigned char k = pass->notes_[r];
                if (!d && !many && k == NOTE_NONE) continue;  // a new vector holds "" already
                pass->scratch.clear();
                appendNote(pass->scratch, *pass, k, base, s, many, d);
                if (pass->scratch != previous) {
                    last = mkSpan(pass->scratch.data(), pass->scratch.size());
                    previous = pass->scratch;
                }
                SET_STRING_ELT(note, row, last);
            }
        });
    }
    SEXP chromNames = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(chromLevels.size()));
    SET_VECTOR_ELT(levels, 0, chromNames);
    for (size_t l = 0; l < chromLevels.size(); ++l)
        SET_STRING_ELT(chromNames, static_cast<R_xlen_t>(l),
                       mkSpan(chromLevels[l].data(), chromLevels[l].size()));
    if (!sitesRead) Rf_errorcall(R_NilValue, "%s", src->error.c_str());
    // The rows' chromosomes and populations, and the bounds of Monte Carlo
    // P values that R adds to the few rows that have one.
    SEXP upper = PROTECT(Rf_allocVector(REALSXP, rows));
    SEXP pop = g > 1 ? Rf_allocVector(INTSXP, rows) : R_NilValue;
    SET_VECTOR_ELT(sites, 6, pop);
    int* chromAt = INTEGER(chrom);
    int* popAt = g > 1 ? INTEGER(pop) : nullptr;
    double* upperAt = REAL(upper);
    const int* levelAt = pass->siteLevels.data();
    if (!fillRows(rows, pass->threads, [=](R_xlen_t begin, R_xlen_t end) {
            for (R_xlen_t r = begin; r < end; ++r) {
                upperAt[r] = NA_REAL;
                if (popAt) {
                    chromAt[r] = levelAt[r / g];
                    popAt[r] = static_cast<int>(r % g) + 1;
                }
            }
        })) {
        releaseOwned<Pass>(holder);
        takeInterrupt();
        raiseInterrupt();
    }
    makeFactor(chrom, chromNames);
    if (g > 1) makeFactor(pop, field(req, "groups"));
    SET_VECTOR_ELT(sites, 0, packedFinish(variant));
    if (g > 1 && nSites > 0) {
        SET_VECTOR_ELT(sites, 0, packedEach(VECTOR_ELT(sites, 0), g));
        for (int a = 2; a <= 3; ++a) SET_VECTOR_ELT(sites, a, repeatEach(VECTOR_ELT(sites, a), g));
    }
    SEXP dropped = R_NilValue, tables = R_NilValue;
    if (pass->countsOnly) {
        // The calls left out, and the genotype tables of sites of many alleles.
        dropped = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(pass->dropped.size()), 4));
        double* d = REAL(dropped);
        size_t m = pass->dropped.size();
        for (size_t i = 0; i < m; ++i) {
            d[i] = static_cast<double>(pass->dropped[i].row) + 1;
            d[m + i] = pass->dropped[i].haploid;
            d[2 * m + i] = pass->dropped[i].maleHet;
            d[3 * m + i] = pass->dropped[i].unknownSex;
        }
        tables = PROTECT(Rf_allocVector(VECSXP, nSites));
        for (const CountTable& site : pass->countTables) {
            SEXP t = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(site.ints.size() - site.lead));
            SET_VECTOR_ELT(tables, static_cast<R_xlen_t>(site.site), t);
            std::memcpy(INTEGER(t), site.ints.data() + site.lead,
                        sizeof(int) * (site.ints.size() - site.lead));
            setTableAlleles(t, site.ints.data(), site.lead);
        }
    } else {
        PROTECT(dropped);
        PROTECT(tables);
    }
    const char* names[] = {"sites", "columns", "note", "dropped", "tables", "listed_untested",
                           "many_rows", "upper_Prob"};
    SEXP out = PROTECT(namedList(names, 8));
    SET_VECTOR_ELT(out, 7, upper);
    SET_VECTOR_ELT(out, 5, listedUntested(*pass));
    // The rows whose notes R's test of many alleles wrote: the only ones
    // that may carry a bound of a Monte Carlo P.
    SEXP manyRows = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(pass->manyNotes.size()));
    SET_VECTOR_ELT(out, 6, manyRows);
    for (size_t i = 0; i < pass->manyNotes.size(); ++i)
        REAL(manyRows)[i] = static_cast<double>(pass->manyNotes[i].first) + 1;
    SET_VECTOR_ELT(out, 0, sites);
    SEXP cols = PROTECT(namedList(columnNames, N_COLUMNS));
    for (int c = 0; c < N_COLUMNS; ++c) SET_VECTOR_ELT(cols, c, VECTOR_ELT(columns, c));
    SET_VECTOR_ELT(out, 1, cols);
    SET_VECTOR_ELT(out, 2, note);
    SET_VECTOR_ELT(out, 3, dropped);
    SET_VECTOR_ELT(out, 4, tables);
    releaseOwned<Pass>(holder);
    UNPROTECT(11);
    return out;
}

}  // extern "C"
