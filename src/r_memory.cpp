// The pass of hw_snps() over data in memory as R calls it: genotype counts
// (of each variant, or of X-chromosomal variants by sex) or a matrix of
// genotype calls, with the sites' names and, where R has them, their
// chromosomes and alleles, become a source of the engine (read_memory.h),
// whose rows go to R's columns as those of a file do.
#include "r_memory.h"

#include "r_columns.h"
#include "read_memory.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// The fewest rows whose tests go through a cache of results.
constexpr R_xlen_t CACHED_ROWS = R_xlen_t(1) << 16;

// One call, owned by an external pointer so that an R error releases it.
struct MemoryCall {
    MemoryVariants variants;  // until the source takes them
    std::unique_ptr<MemorySource> source;
    PassSettings settings;
    ColumnsSink columns;
    std::string error, scratch, previous;
};

SEXP field(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
        if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    Rf_error("memoryPass: the request has no field `%s`", name);
}

// The strings of field `name`: NULL, or a character vector of `n`.
SEXP strings(SEXP req, const char* name, R_xlen_t n) {
    SEXP f = field(req, name);
    if (!Rf_isNull(f) && (!Rf_isString(f) || XLENGTH(f) != n))
        Rf_error("memoryPass: `%s` must be NULL or %lld strings", name, static_cast<long long>(n));
    return f;
}

// Appends element i of the strings `v` (none where v is NULL or the
// element NA) to `text`.
TextAt keep(std::string& text, SEXP v, R_xlen_t i) {
    TextAt t{text.size(), 0};
    if (Rf_isNull(v) || STRING_ELT(v, i) == NA_STRING) return t;
    const char* s = R_CHAR(STRING_ELT(v, i));
    t.len = std::strlen(s);
    text.append(s, t.len);
    return t;
}

// The number of alleles of an ALT list as R reads it: "." (or none) two,
// else one more than the alleles it names.
int altAlleles(const char* text, const TextAt& alt) {
    if (alt.len == 0) return 1;
    if (alt.len == 1 && text[alt.at] == '.') return 2;
    return 2 + static_cast<int>(std::count(text + alt.at, text + alt.at + alt.len, ','));
}

// The sites of the request, their texts in v.text: names, chromosomes
// (and kinds from them; all X with `onX`), positions and alleles, where R
// gives them.
void readSites(SEXP req, R_xlen_t n, MemoryVariants& v) {
    SEXP variant = strings(req, "variant", n), chrom = strings(req, "chrom", n);
    SEXP alleleA = strings(req, "allele_A", n), alleleB = strings(req, "allele_B", n);
    SEXP pos = field(req, "pos");
    if (!Rf_isNull(pos) && (!Rf_isReal(pos) || XLENGTH(pos) != n))
        Rf_error("memoryPass: `pos` must be NULL or a double a site");
    const bool onX = Rf_asLogical(field(req, "x")) == TRUE;
    v.sites.resize(static_cast<size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
        Site& s = v.sites[static_cast<size_t>(i)];
        s.id = keep(v.text, variant, i);
        s.chrom = keep(v.text, chrom, i);
        s.pos = TextAt{v.text.size(), 0};
        s.ref = keep(v.text, alleleA, i);
        s.alt = keep(v.text, alleleB, i);
        s.position = Rf_isNull(pos) ? naReal() : REAL(pos)[i];
        s.kind = onX ? KIND_X
                 : Rf_isNull(chrom) ? KIND_AUTOSOME
                                    : chromosomeKind(v.text.data() + s.chrom.at, s.chrom.len);
        s.alleles = Rf_isNull(alleleB) ? 2 : altAlleles(v.text.data(), s.alt);
    }
}

// Genotype counts from R: an integer matrix of N_CALLS or N_COUNT_ROWS rows,
// a column a site, and the genotype tables of the sites of many alleles (a
// list of NULL or an integer table, its attribute "alleles" the alleles it
// spans from 1).
void readCounts(SEXP counts, SEXP tables, MemoryVariants& v) {
    const R_xlen_t n = static_cast<R_xlen_t>(v.sites.size());
    if (TYPEOF(counts) != INTSXP || !Rf_isMatrix(counts) || Rf_ncols(counts) != n ||
        (Rf_nrows(counts) != N_CALLS && Rf_nrows(counts) != N_COUNT_ROWS))
        Rf_error("memoryPass: `counts` must be an integer matrix of %d or %d rows, a column a site",
                 N_CALLS, N_COUNT_ROWS);
    v.countRows = Rf_nrows(counts);
    v.counts.assign(INTEGER(counts), INTEGER(counts) + XLENGTH(counts));
    if (Rf_isNull(tables)) return;
    if (TYPEOF(tables) != VECSXP || XLENGTH(tables) != n)
        Rf_error("memoryPass: `tables` must be a list of a table a site");
    v.tableAt.assign(v.sites.size(), SIZE_MAX);
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP t = VECTOR_ELT(tables, i);
        if (Rf_isNull(t)) continue;
        Site& s = v.sites[static_cast<size_t>(i)];
        SEXP called = Rf_getAttrib(t, Rf_install("alleles"));
        const R_xlen_t m = Rf_isNull(called) ? s.alleles : XLENGTH(called);
        if (TYPEOF(t) != INTSXP || XLENGTH(t) != m * (m + 1) / 2 ||
            (!Rf_isNull(called) && TYPEOF(called) != INTSXP))
            Rf_error("memoryPass: the table of site %lld does not fit its alleles",
                     static_cast<long long>(i + 1));
        v.tableAt[static_cast<size_t>(i)] = v.tables.size();
        if (!Rf_isNull(called)) {
            s.tableAlleles = static_cast<int>(m);
            for (R_xlen_t j = 0; j < m; ++j) v.tables.push_back(INTEGER(called)[j] - 1);
        }
        v.tables.insert(v.tables.end(), INTEGER(t), INTEGER(t) + XLENGTH(t));
    }
}

// A character matrix of R, a row a site.
struct RCalls {
    SEXP matrix;
    size_t rows;
};

CallText callText(const void* calls, size_t site, size_t sample) {
    const RCalls& m = *static_cast<const RCalls*>(calls);
    SEXP c = STRING_ELT(m.matrix, static_cast<R_xlen_t>(site + sample * m.rows));
    return c == NA_STRING ? CallText{nullptr, 0} : CallText{R_CHAR(c), static_cast<size_t>(LENGTH(c))};
}

// The calls of a character matrix (a row a site) counted by the engine,
// the samples' sexes `sex` (a Sex each, 0 left out); false with `fault`
// set on a call it cannot count.
bool readCalls(SEXP calls, SEXP sex, SEXP alleleB, MemoryVariants& v, CallFault& fault) {
    const size_t n = v.sites.size();
    if (!Rf_isString(calls) || !Rf_isMatrix(calls) || static_cast<size_t>(Rf_nrows(calls)) != n)
        Rf_error("memoryPass: `calls` must be a character matrix, a row a site");
    const RCalls held{calls, n};
    CallMatrix matrix;
    matrix.sites = n;
    matrix.samples = static_cast<size_t>(Rf_ncols(calls));
    matrix.text = callText;
    matrix.data = &held;
    if (TYPEOF(sex) != INTSXP || static_cast<size_t>(XLENGTH(sex)) != matrix.samples)
        Rf_error("memoryPass: `sex` must be an integer a sample");
    const bool given = !Rf_isNull(alleleB);
    const int* sexes = INTEGER(sex);
    bool counted = false, exhausted = false;
    // No R error is raised in this block, which holds vectors.
    try {
        std::vector<int> alleles(n);
        for (size_t i = 0; i < n; ++i) alleles[i] = v.sites[i].alleles;
        counted = countCallTexts(matrix, sexes, given ? alleles.data() : nullptr, CallCodes(), v,
                                 fault);
    } catch (const std::exception&) {
        exhausted = true;
    }
    if (exhausted) Rf_error("out of memory counting the calls");
    return counted;
}

// The largest number of genotypes of a site: the test's tables of logs
// are made for it.
int mostGenotypes(const MemoryVariants& v) {
    int most = 0;
    const size_t rows = static_cast<size_t>(v.countRows);
    for (size_t i = 0; i < v.counts.size(); i += rows)
        most = std::max(most, v.counts[i + CALL_AA] + v.counts[i + CALL_AB] + v.counts[i + CALL_BB]);
    return most;
}

}  // namespace

extern "C" {

// .Call: the pass of hw_snps() over variants in memory, as `request` (a
// named list made by R/library.R's memory_pass) describes them. Returns
// list(columns, note, upper_Prob, allele_A, allele_B (NULL where R gave
// none)), or list(fault) where
// a call cannot be counted (its kind, site, sample, allele and the site's
// alleles).
attribute_visible SEXP memoryPass(SEXP req) {
    MemoryCall* call;
    SEXP holder = PROTECT(ownedObject(call));
    const R_xlen_t n = XLENGTH(field(req, "variant"));
    MemoryVariants& v = call->variants;
    readSites(req, n, v);
    SEXP calls = field(req, "calls");
    if (Rf_isNull(calls)) {
        readCounts(field(req, "counts"), field(req, "tables"), v);
    } else {
        CallFault fault;
        if (!readCalls(calls, field(req, "sex"), field(req, "allele_B"), v, fault)) {
            const char* names[] = {"fault"};
            SEXP out = PROTECT(namedList(names, 1));
            SEXP f = Rf_allocVector(REALSXP, 5);
            SET_VECTOR_ELT(out, 0, f);
            REAL(f)[0] = fault.kind;
            REAL(f)[1] = static_cast<double>(fault.site) + 1;
            REAL(f)[2] = static_cast<double>(fault.sample) + 1;
            REAL(f)[3] = fault.allele;
            REAL(f)[4] = fault.siteAlleles;
            releaseOwned<MemoryCall>(holder);
            UNPROTECT(2);
            return out;
        }
    }
    PassSettings& settings = call->settings;
    settings.threads = threadsArg(field(req, "threads"));
    settings.sexes = Rf_asLogical(field(req, "sexed")) == TRUE ? SEXES_KNOWN : SEXES_UNKNOWN;
    // A cache of results is cleared before its first use, which costs more
    // than it saves on fewer rows than it has slots.
    settings.cacheResults = n >= CACHED_ROWS &&
        Rf_asLogical(Rf_GetOption1(Rf_install("Zygotab.result_cache"))) != FALSE;
    settings.samples = mostGenotypes(v);
    if (Rf_asLogical(field(req, "x")) == TRUE) settings.sexes = SEXES_IN_COUNTS;
    readManySettings(field(req, "many"), settings);
    MemorySource* made = nullptr;
    try {
        made = new MemorySource(std::move(v));
    } catch (const std::exception&) {
        made = nullptr;
    }
    if (!made) Rf_error("out of memory");
    call->source.reset(made);
    MemorySource& src = *call->source;
    ColumnsSink& sink = call->columns;
    SEXP columns = PROTECT(namedList(columnNames, N_COLUMNS));
    for (int c = 0; c < N_COLUMNS; ++c) {
        SET_VECTOR_ELT(columns, c, Rf_allocVector(REALSXP, n));
        sink.fixed[c] = REAL(VECTOR_ELT(columns, c));
    }
    sink.notes.resize(static_cast<size_t>(n));
    PassTotals totals;
    bool interrupted = false;
    if (!runPass(src, settings, sink, totals, call->error, interrupted))
        passFailed<MemoryCall>(holder, call->error, interrupted);
    SEXP note = PROTECT(Rf_allocVector(STRSXP, n));
    // The alleles, as the pass read them, where R gave them.
    const bool named = !Rf_isNull(field(req, "allele_B"));
    SEXP alleleA = PROTECT(named ? Rf_allocVector(STRSXP, n) : R_NilValue);
    SEXP alleleB = PROTECT(named ? Rf_allocVector(STRSXP, n) : R_NilValue);
    {
        RowNotes notes(sink);
        StringColumn aColumn(alleleA), bColumn(alleleB);
        SEXP last = R_BlankString;
        const char* text = src.text();
        for (R_xlen_t i = 0; i < n; ++i) {
            const Site& s = src.sites()[static_cast<size_t>(i)];
            if (named) {
                aColumn.set(i, text + s.ref.at, s.ref.len);
                bColumn.set(i, text + s.alt.at, s.alt.len);
            }
            if (!notes.compose(static_cast<size_t>(i), text, s, 0, settings.sexes, call->scratch))
                continue;
            if (call->scratch != call->previous) {
                last = mkSpan(call->scratch.data(), call->scratch.size());
                call->previous = call->scratch;
            }
            SET_STRING_ELT(note, i, last);
        }
        if (aColumn.refused || bColumn.refused) Rf_error("R cannot make a string of an allele given");
    }
    SEXP upper = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) REAL(upper)[i] = NA_REAL;
    for (const ManyNote& m : sink.manyNotes) REAL(upper)[m.row] = m.upperProb;
    const char* names[] = {"columns", "note", "upper_Prob", "allele_A", "allele_B"};
    SEXP out = PROTECT(namedList(names, 5));
    SET_VECTOR_ELT(out, 0, columns);
    SET_VECTOR_ELT(out, 1, note);
    SET_VECTOR_ELT(out, 2, upper);
    SET_VECTOR_ELT(out, 3, alleleA);
    SET_VECTOR_ELT(out, 4, alleleB);
    releaseOwned<MemoryCall>(holder);
    UNPROTECT(7);
    return out;
}

}  // extern "C"
