// The pass of hw_snps() over a genotype file as R calls it: the request
// read from R's list, the pass into the sink of R's columns (numeric
// columns made once when the number of rows is known, grown batch by batch
// otherwise; r_columns.h), and the result built as R objects: names packed
// until R reads them, chromosomes and populations as factors.
#include "r_columns.h"

#include <cstring>
#include <memory>
#include <unordered_map>

#include <unistd.h>

namespace {

// One call of the pass from R, owned by an external pointer so that an R
// error releases it.
struct PassCall {
    std::unique_ptr<VariantSource> source;
    SourceRequest request;
    PassSettings settings;
    ColumnsSink columns;
    std::string outPath;
    int outFd = -1;        // with outPath, written to this descriptor
    bool compress = false;
    FILE* out = nullptr;
    // The rows written to `out`: its layout and the one output.
    std::unique_ptr<TextLayout> layout;
    std::vector<TextOutput> outputs;
    std::string error;
    // Text being put together for R, and the chromosome names seen.
    std::string scratch, previous;
    std::vector<std::string> chromLevels;
    std::unordered_map<std::string, int> chromLevelOf;  // each name's level, from 1
    std::vector<int> siteLevels;  // each site's chromosome, for populations' rows

    ~PassCall() {
        if (out) std::fclose(out);
    }
};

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

// Fills the call from R's request; raises an R error on a malformed one
// (the call is on the heap, behind its external pointer).
void readRequest(SEXP req, PassCall& call) {
    SEXP group = field(req, "group"), sex = field(req, "sex");
    if (TYPEOF(group) != INTSXP || TYPEOF(sex) != INTSXP || Rf_length(group) != Rf_length(sex))
        Rf_error("snpPass: `group` and `sex` must be integer vectors of one value a sample");
    PassSettings& settings = call.settings;
    SampleGroups& sg = call.request.samples;
    sg.group.assign(INTEGER(group), INTEGER(group) + Rf_length(group));
    sg.sex.assign(INTEGER(sex), INTEGER(sex) + Rf_length(sex));
    SEXP names = field(req, "groups");
    const int groups = Rf_isNull(names) ? 1 : Rf_length(names);
    if (groups < 1) Rf_error("snpPass: no group of samples");
    for (int i = 0; !Rf_isNull(names) && i < Rf_length(names); ++i)
        settings.groupNames.emplace_back(Rf_translateCharUTF8(STRING_ELT(names, i)));
    sg.groups = groups;
    for (int v : sg.group)
        if (v < 0 || v > groups) Rf_error("snpPass: a group code is out of range");
    call.request.first = Rf_asReal(field(req, "first"));
    call.request.last = Rf_asReal(field(req, "last"));
    SEXP start = field(req, "start");
    if (!Rf_isNull(start)) {
        if (!Rf_isReal(start) || Rf_length(start) != 3)
            Rf_error("snpPass: `start` must be the byte offset, variant and line of a line");
        call.request.startOffset = REAL(start)[0];
        call.request.startVariant = REAL(start)[1];
        call.request.startLine = REAL(start)[2];
    }
    SEXP region = field(req, "region");
    if (!Rf_isNull(region)) {
        call.request.region.given = true;
        call.request.region.chrom = stringField(region, "chrom");
        call.request.region.start = Rf_asReal(field(region, "start"));
        call.request.region.end = Rf_asReal(field(region, "end"));
    }
    settings.threads = threadsArg(field(req, "threads"));
    call.outPath = stringField(req, "out");
    call.outFd = Rf_asInteger(field(req, "out_fd"));
    call.compress = Rf_asLogical(field(req, "gzip")) == TRUE;
    settings.countsOnly = Rf_asLogical(field(req, "counts_only")) == TRUE;
    settings.progress = Rf_asLogical(field(req, "progress")) == TRUE;
    settings.sexes = Rf_asLogical(field(req, "sexed")) == TRUE ? SEXES_KNOWN : SEXES_UNKNOWN;
    settings.cacheResults = Rf_asLogical(Rf_GetOption1(Rf_install("Zygotab.result_cache"))) != FALSE;
    for (int v : sg.group) settings.samples += v > 0;
    readManySettings(field(req, "many"), settings);
    call.columns.countsOnly = settings.countsOnly;
    call.columns.groups = groups;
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
bool eachSite(PassCall& call, Visit visit) {
    if (call.columns.keptSites.empty() && call.source->variants > 0)
        return call.source->revisitSites(
            [](void* f, const char* text, const Site& s) { (*static_cast<Visit*>(f))(text, s); },
            &visit);
    for (const PartSites& ps : call.columns.keptSites)
        for (const Site& site : ps.sites) visit(ps.ownText.data(), site);
    return true;
}

// The variants that the reader listed untested, for each reason of
// untestedNotes from the first.
SEXP listedUntested(const PassTotals& totals) {
    SEXP listed = Rf_allocVector(REALSXP, N_UNTESTED - 1);
    for (int u = UNTESTED_NONE + 1; u < N_UNTESTED; ++u) REAL(listed)[u - 1] = totals.listed[u];
    return listed;
}

}  // namespace

extern "C" {

// .Call: the pass of hw_snps() over a genotype file, as `request` (a named
// list made by R/library.R's snp_pass) describes it. Returns the result's
// columns, or with `out` a summary of the rows written there.
attribute_visible SEXP snpPass(SEXP req) {
    PassCall* pass;
    SEXP holder = PROTECT(ownedObject(pass));
    readRequest(req, *pass);
    const char* format = stringField(req, "format");
    std::string& error = pass->error;
    ColumnsSink& sink = pass->columns;
    PassTotals totals;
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
    const int g = pass->columns.groups;
    bool interrupted = false;
    if (pass->out) {
        // Held by the call, which an R error releases, not by this frame.
        pass->outputs.push_back({pass->out, pass->outPath, pass->compress});
        pass->layout = resultLayout(pass->settings);
        if (!runTextPass(*src, pass->settings, *pass->layout, pass->outputs, totals, error,
                         interrupted))
            passFailed<PassCall>(holder, error, interrupted);
        bool closed = std::fclose(pass->out) == 0;
        pass->out = nullptr;
        if (!closed) Rf_errorcall(R_NilValue, "cannot write %s", pass->outPath.c_str());
        const char* names[] = {"rows", "tested", "below_1e6", "below_1e10", "listed_untested"};
        SEXP out = PROTECT(namedList(names, 5));
        SET_VECTOR_ELT(out, 0, Rf_ScalarReal(totals.rows));
        SET_VECTOR_ELT(out, 1, Rf_ScalarReal(totals.tested));
        SET_VECTOR_ELT(out, 2, Rf_ScalarReal(totals.below6));
        SET_VECTOR_ELT(out, 3, Rf_ScalarReal(totals.below10));
        SET_VECTOR_ELT(out, 4, listedUntested(totals));
        releaseOwned<PassCall>(holder);
        UNPROTECT(2);
        return out;
    }
    // Columns of a known number of rows are made once, here.
    SEXP columns = PROTECT(Rf_allocVector(VECSXP, N_COLUMNS));
    const bool known = src->variants >= 0;
    const double total = known ? src->variants * g : 0;
    if (known) {
        // The numeric columns, and the result's other vectors of a value a
        // row: notes, chromosome codes, and what R adds (populations, bounds).
        reserveHeap(sizeof(double) * total * (N_COLUMNS + 5));
        for (int c = 0; c < N_COLUMNS; ++c) {
            SET_VECTOR_ELT(columns, c, Rf_allocVector(REALSXP, static_cast<R_xlen_t>(total)));
            sink.fixed[c] = REAL(VECTOR_ELT(columns, c));
        }
        sink.notes.resize(static_cast<size_t>(total));
    }
    if (!runPass(*src, pass->settings, sink, totals, error, interrupted))
        passFailed<PassCall>(holder, error, interrupted);
    const R_xlen_t rows = static_cast<R_xlen_t>(totals.rows);
    if (!known)
        for (int c = 0; c < N_COLUMNS; ++c) {
            SEXP col = Rf_allocVector(REALSXP, rows);
            SET_VECTOR_ELT(columns, c, col);
            if (rows > 0)
                std::memcpy(REAL(col), sink.grown[c].data(), sizeof(double) * static_cast<size_t>(rows));
            std::vector<double>().swap(sink.grown[c]);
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
    const R_xlen_t kinds = pass->settings.countsOnly ? nSites : 0;
    SEXP kind = Rf_allocVector(INTSXP, kinds);
    SET_VECTOR_ELT(sites, 4, kind);
    SEXP alleles = Rf_allocVector(INTSXP, kinds);
    SET_VECTOR_ELT(sites, 5, alleles);
    SEXP levels = PROTECT(Rf_allocVector(VECSXP, 1));
    std::vector<std::string>& chromLevels = pass->chromLevels;
    // The notes, composed where a row has one, in the same visit of the
    // sites: a source that reads them again reads them once.
    SEXP note = PROTECT(Rf_allocVector(STRSXP, rows));
    bool sitesRead = true, refused = false, aColumnRefused = false;
    {
        StringColumn aColumn(alleleA), bColumn(alleleB);
        R_xlen_t i = 0;
        int lastLevel = 0;
        RowNotes notes(sink);
        R_xlen_t row = 0;
        SEXP last = R_BlankString;
        std::string& previous = pass->previous;
        sitesRead = eachSite(*pass, [&](const char* base, const Site& s) {
            pass->scratch.clear();
            appendSiteName(pass->scratch, base, s);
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
                INTEGER(kind)[i] = s.kind + 1;  // R numbers chromosome_kinds() from 1
                INTEGER(alleles)[i] = s.alleles;
            }
            if (g > 1)
                pass->siteLevels[static_cast<size_t>(i)] = level;
            else
                INTEGER(chrom)[row] = level;
            ++i;
            for (int j = 0; j < g; ++j, ++row) {
                // A row without a note keeps the "" that a new vector holds.
                if (!notes.compose(static_cast<size_t>(row), base, s, j, pass->settings.sexes,
                                   pass->scratch))
                    continue;
                if (pass->scratch != previous) {
                    last = spanOrNull(pass->scratch.data(), pass->scratch.size());
                    if (!last) {
                        refused = true;
                        return;
                    }
                    previous = pass->scratch;
                }
                SET_STRING_ELT(note, row, last);
            }
        });
        aColumnRefused = aColumn.refused || bColumn.refused;
    }
    SEXP chromNames = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(chromLevels.size()));
    SET_VECTOR_ELT(levels, 0, chromNames);
    for (size_t l = 0; l < chromLevels.size(); ++l)
        SET_STRING_ELT(chromNames, static_cast<R_xlen_t>(l),
                       mkSpan(chromLevels[l].data(), chromLevels[l].size()));
    if (!sitesRead) Rf_errorcall(R_NilValue, "%s", src->error.c_str());
    if (refused || aColumnRefused)
        Rf_errorcall(R_NilValue, "R cannot make a string of an allele or a note of %s", src->path.c_str());
    // The rows' chromosomes and populations, and the bounds of Monte Carlo
    // P values that R adds to the few rows that have one.
    SEXP upper = PROTECT(Rf_allocVector(REALSXP, rows));
    SEXP pop = g > 1 ? Rf_allocVector(INTSXP, rows) : R_NilValue;
    SET_VECTOR_ELT(sites, 6, pop);
    int* chromAt = INTEGER(chrom);
    int* popAt = g > 1 ? INTEGER(pop) : nullptr;
    double* upperAt = REAL(upper);
    const int* levelAt = pass->siteLevels.data();
    if (!fillRows(rows, pass->settings.threads, [=](R_xlen_t begin, R_xlen_t end) {
            for (R_xlen_t r = begin; r < end; ++r) {
                upperAt[r] = NA_REAL;
                if (popAt) {
                    chromAt[r] = levelAt[r / g];
                    popAt[r] = static_cast<int>(r % g) + 1;
                }
            }
        })) {
        releaseOwned<PassCall>(holder);
        takeInterrupt();
        raiseInterrupt();
    }
    for (const ManyNote& m : sink.manyNotes) upperAt[m.row] = m.upperProb;
    makeFactor(chrom, chromNames);
    if (g > 1) makeFactor(pop, field(req, "groups"));
    SET_VECTOR_ELT(sites, 0, packedFinish(variant));
    if (g > 1 && nSites > 0) {
        SET_VECTOR_ELT(sites, 0, packedEach(VECTOR_ELT(sites, 0), g));
        for (int a = 2; a <= 3; ++a) SET_VECTOR_ELT(sites, a, repeatEach(VECTOR_ELT(sites, a), g));
    }
    SEXP dropped = R_NilValue, tables = R_NilValue;
    if (pass->settings.countsOnly) {
        // The calls left out, and the genotype tables of sites of many alleles.
        dropped = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(sink.dropped.size()), 4));
        double* d = REAL(dropped);
        size_t m = sink.dropped.size();
        for (size_t i = 0; i < m; ++i) {
            d[i] = static_cast<double>(sink.dropped[i].row) + 1;
            d[m + i] = sink.dropped[i].haploid;
            d[2 * m + i] = sink.dropped[i].maleHet;
            d[3 * m + i] = sink.dropped[i].unknownSex;
        }
        tables = PROTECT(Rf_allocVector(VECSXP, nSites));
        for (const CountTable& site : sink.countTables) {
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
                           "upper_Prob"};
    SEXP out = PROTECT(namedList(names, 7));
    SET_VECTOR_ELT(out, 6, upper);
    SET_VECTOR_ELT(out, 5, listedUntested(totals));
    SET_VECTOR_ELT(out, 0, sites);
    SEXP cols = PROTECT(namedList(columnNames, N_COLUMNS));
    for (int c = 0; c < N_COLUMNS; ++c) SET_VECTOR_ELT(cols, c, VECTOR_ELT(columns, c));
    SET_VECTOR_ELT(out, 1, cols);
    SET_VECTOR_ELT(out, 2, note);
    SET_VECTOR_ELT(out, 3, dropped);
    SET_VECTOR_ELT(out, 4, tables);
    releaseOwned<PassCall>(holder);
    UNPROTECT(11);
    return out;
}

}  // extern "C"
