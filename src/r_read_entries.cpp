// The .Call entries of the readers: chromosome kinds, the samples of a
// .fam or .psam, VCF and BCF readers and .pgen readers behind external
// pointers, the cuts of a BGZF file, the lines of variants in a .bim or
// .pvar, and the region of a .tbi or .csi index. Each turns its arguments
// into a call of the engine's readers and their result into R objects.
#include "r_objects.h"
#include "read_samples.h"

#include <cmath>

namespace {

PgenFile* pgenFileOf(SEXP ptr) {
    PgenFile* f = ownedBy<PgenFile>(ptr);
    if (!f) Rf_error("the .pgen reader is closed, or the object given is not one");
    return f;
}

}  // namespace

extern "C" {

// Names of the chromosome kinds, in the order of their codes.
attribute_visible SEXP chromosomeKinds() {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, N_KINDS));
    for (int i = 0; i < N_KINDS; ++i) SET_STRING_ELT(out, i, Rf_mkChar(kindNames[i]));
    UNPROTECT(1);
    return out;
}

// The samples of a .fam, or of a .psam when `psam` is TRUE: list(ids, sex,
// founder), and where the file is read as a .fam, fid and pheno. The
// strings stay packed bytes until R reads them: a run that picks no samples
// by name never makes them.
attribute_visible SEXP foundersOnly(SEXP group, SEXP sex, SEXP founder, SEXP only) {
    if (TYPEOF(group) != INTSXP || TYPEOF(sex) != INTSXP || Rf_xlength(sex) != Rf_xlength(group) ||
        (TYPEOF(founder) != LGLSXP && !Rf_isNull(founder)) ||
        (!Rf_isNull(founder) && Rf_xlength(founder) != Rf_xlength(group)))
        Rf_error("foundersOnly: `group`, `sex` (integers) and `founder` (logical or NULL) "
                 "must have one value a sample");
    const size_t n = static_cast<size_t>(Rf_xlength(group));
    const char* names[] = {"group", "sex", "included", "nonfounders"};
    SEXP out = PROTECT(namedList(names, 4));
    SEXP go = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(n));
    SET_VECTOR_ELT(out, 0, go);
    SEXP so = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(n));
    SET_VECTOR_ELT(out, 1, so);
    const bool foundersAlone = Rf_asLogical(only) == TRUE;
    size_t included = 0, nonfounders = 0;
    bool exhausted = false;
    // No R error is raised in this block, which holds vectors.
    try {
        std::vector<int> g(INTEGER(group), INTEGER(group) + n), s(INTEGER(sex), INTEGER(sex) + n), f;
        if (!Rf_isNull(founder))
            for (size_t i = 0; i < n; ++i) f.push_back(LOGICAL(founder)[i] == TRUE);
        countFoundersOnly(g, s, f, foundersAlone, included, nonfounders);
        if (n) {
            std::memcpy(INTEGER(go), g.data(), n * sizeof(int));
            std::memcpy(INTEGER(so), s.data(), n * sizeof(int));
        }
    } catch (const std::exception&) {
        exhausted = true;
    }
    if (exhausted) Rf_error("out of memory choosing the samples");
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(static_cast<double>(included)));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal(static_cast<double>(nonfounders)));
    UNPROTECT(1);
    return out;
}

attribute_visible SEXP readSampleFile(SEXP path, SEXP psam) {
    if (!Rf_isLogical(psam) || Rf_length(psam) != 1 || LOGICAL(psam)[0] == NA_LOGICAL)
        Rf_error("readSampleFile: `psam` must be TRUE or FALSE");
    const bool isPsam = LOGICAL(psam)[0] == TRUE;
    const char* file = pathArg(path);
    SampleFile* s;
    SEXP holder = PROTECT(ownedObject(s));
    // Refused as the file's own fault, not as a fault of the call.
    if (!readWhole(file, s->text, s->error) || !parseSampleFile(file, isPsam, *s))
        Rf_errorcall(R_NilValue, "%s", s->error.c_str());
    const int k = s->fam ? 5 : 3;
    const char* names[] = {"ids", "sex", "founder", "fid", "pheno"};
    SEXP out = PROTECT(namedList(names, k));
    const R_xlen_t n = static_cast<R_xlen_t>(s->ids.size());
    SEXP sex = Rf_allocVector(INTSXP, n);
    SET_VECTOR_ELT(out, 1, sex);
    if (n) std::memcpy(INTEGER(sex), s->sexes.data(), sizeof(int) * static_cast<size_t>(n));
    SEXP founder = Rf_allocVector(LGLSXP, n);
    SET_VECTOR_ELT(out, 2, founder);
    if (n) std::memcpy(LOGICAL(founder), s->founders.data(), sizeof(int) * static_cast<size_t>(n));
    const std::vector<SampleField>* columns[] = {&s->ids, nullptr, nullptr, &s->fids,
                                                 &s->phenotypes};
    for (int c = 0; c < k; ++c) {
        if (!columns[c]) continue;
        PackedStrings packed;
        size_t bytes = 0;
        for (const SampleField& f : *columns[c]) bytes += f.len;
        packedStart(packed, n, bytes);
        for (const SampleField& f : *columns[c]) packedAdd(packed, s->text.data() + f.at, f.len);
        SET_VECTOR_ELT(out, c, packedFinish(packed));
        UNPROTECT(1);
    }
    releaseOwned<SampleFile>(holder);
    UNPROTECT(2);
    return out;
}

// Opens a VCF and reads its header: list(reader, samples). `part`, when
// not NULL, is the places (from block, from within, to block, to within)
// between which the data lines of a bgzip VCF are read.
attribute_visible SEXP vcfOpen(SEXP path, SEXP part) {
    if (!Rf_isNull(part) && (!Rf_isReal(part) || Rf_length(part) != 4))
        Rf_error("a part of a VCF is four numbers: from block, from within, to block, to within");
    const char* file = pathArg(path);
    const double* places = Rf_isNull(part) ? nullptr : REAL(part);
    SEXP holder = PROTECT(emptyOwner<VcfReader>());
    VcfReader* r = nullptr;
    if (!engineDone([&](std::string& error) { r = openVcfReader(file, places, error); }))
        Rf_error("%s", engineMessage);
    R_SetExternalPtrAddr(holder, r);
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

// Opens a .pgen whose .psam lists nSamples samples and whose .pvar lists
// nVariants variants, checking its header against both: a reader.
attribute_visible SEXP pgenOpen(SEXP path, SEXP nSamples, SEXP nVariants) {
    const char* file = pathArg(path);
    int samples = Rf_asInteger(nSamples);
    double variants = Rf_asReal(nVariants);
    if (samples == NA_INTEGER || samples < 1 || !(variants >= 0 && variants <= UINT32_MAX))
        Rf_error("pgenOpen: the count of samples must be a whole number above 0, that of variants one of 0 or more");
    PgenFile* f;
    SEXP holder = PROTECT(ownedObject(f));
    if (!openPgen(file, samples, variants, *f)) Rf_error("%s", f->error.c_str());
    UNPROTECT(1);
    return holder;
}

// Closes the file of a reader before the garbage collector would.
attribute_visible SEXP pgenClose(SEXP ptr) {
    releaseOwned<PgenFile>(ptr);
    return R_NilValue;
}

// Counts of variants first+1 .. first+count of an open .pgen:
// list(counts, tables), counts laid out as bedCounts's and, for each site
// of more than two alleles (`alleles`, one a variant), its genotype table
// over the samples included (lower triangle, row by row: 11, 21, 22, 31,
// ...; NULL elsewhere). `sex` and `kind` as for bedCounts.
attribute_visible SEXP pgenCounts(SEXP ptr, SEXP first, SEXP count, SEXP sex, SEXP kind,
                                   SEXP alleles, SEXP cores) {
    PgenFile* f = pgenFileOf(ptr);
    int n = Rf_asInteger(count);
    double from = Rf_asReal(first);
    if (n == NA_INTEGER || n < 0 || !(from >= 0) || from + n > f->nVariants)
        Rf_error("pgenCounts: variants %.0f to %.0f asked of the %u of %s", from + 1, from + n,
                 f->nVariants, f->path.c_str());
    if (TYPEOF(sex) != INTSXP || static_cast<uint32_t>(Rf_length(sex)) != f->nSamples ||
        TYPEOF(kind) != INTSXP || Rf_length(kind) != n || TYPEOF(alleles) != INTSXP ||
        Rf_length(alleles) != n)
        Rf_error("pgenCounts: `sex` must be an integer vector a sample, `kind` and `alleles` "
                 "one a variant");
    const char* names[] = {"counts", "tables"};
    SEXP out = PROTECT(namedList(names, 2));
    SEXP counts = Rf_allocMatrix(INTSXP, N_COUNT_ROWS, n);
    SET_VECTOR_ELT(out, 0, counts);
    SEXP tables = Rf_allocVector(VECSXP, n);
    SET_VECTOR_ELT(out, 1, tables);
    std::memset(INTEGER(counts), 0, sizeof(int) * static_cast<size_t>(N_COUNT_ROWS) * static_cast<size_t>(n));
    if (!countPgenBlock(*f, static_cast<uint32_t>(from), n, INTEGER(sex), INTEGER(kind),
                        INTEGER(alleles), threadsArg(cores), INTEGER(counts))) {
        if (takeInterrupt()) raiseInterrupt();
        Rf_error("%s", f->error.c_str());
    }
    for (int i = 0; i < n; ++i) {
        size_t at = f->tableAt[static_cast<size_t>(i)];
        if (at == NO_TABLE) continue;
        int k = INTEGER(alleles)[i];
        int cells = k * (k + 1) / 2;
        SEXP t = Rf_allocVector(INTSXP, cells);
        SET_VECTOR_ELT(tables, i, t);
        std::memcpy(INTEGER(t), f->tables.data() + at, sizeof(int) * static_cast<size_t>(cells));
    }
    UNPROTECT(1);
    return out;
}

attribute_visible SEXP bgzfCuts(SEXP path, SEXP offsets) {
    const char* file = pathArg(path);
    int n = Rf_length(offsets);
    SEXP at = PROTECT(Rf_coerceVector(offsets, REALSXP));
    TextPlace* cuts = reinterpret_cast<TextPlace*>(R_alloc(static_cast<size_t>(std::max(n, 1)), sizeof(TextPlace)));
    TextPlace data;
    if (!engineDone([&](std::string& error) { error = findCuts(file, REAL(at), n, cuts, data); }))
        Rf_error("%s", engineMessage);
    const char* names[] = {"block", "within", "data_block", "data_within"};
    SEXP out = PROTECT(namedList(names, 4));
    SEXP block = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(out, 0, block);
    SEXP within = Rf_allocVector(INTSXP, n);
    SET_VECTOR_ELT(out, 1, within);
    for (int i = 0; i < n; ++i) {
        REAL(block)[i] = static_cast<double>(cuts[i].block);
        INTEGER(within)[i] = static_cast<int>(cuts[i].within);
    }
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(static_cast<double>(data.block)));
    SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(static_cast<int>(data.within)));
    UNPROTECT(2);
    return out;
}

attribute_visible SEXP variantLines(SEXP path, SEXP pvar, SEXP variants) {
    const char* file = pathArg(path);
    const int n = Rf_length(variants);
    SEXP at = PROTECT(Rf_coerceVector(variants, REALSXP));
    const char* names[] = {"offset", "line"};
    SEXP out = PROTECT(namedList(names, 2));
    SEXP offset = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(out, 0, offset);
    SEXP line = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(out, 1, line);
    const bool isPvar = Rf_asLogical(pvar) == TRUE;
    if (!engineDone([&](std::string& error) {
            error = variantLineStarts(file, isPvar, REAL(at), n, REAL(offset), REAL(line));
        }))
        Rf_error("%s", engineMessage);
    UNPROTECT(2);
    return out;
}

attribute_visible SEXP pgenVariants(SEXP pgen, SEXP pvar) {
    const char* pgenPath = pathArg(pgen);
    const char* pvarPath = pathArg(pvar);
    double n = -1;
    if (!engineDone([&](std::string& error) { n = pgenVariantCount(pgenPath, pvarPath, error); }))
        Rf_error("%s", engineMessage);
    const char* names[] = {"variants", "block"};
    SEXP out = PROTECT(namedList(names, 2));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(n));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(PGEN_BLOCK_VARIANTS));
    UNPROTECT(1);
    return out;
}

attribute_visible SEXP indexRegion(SEXP path, SEXP chrom, SEXP begin, SEXP end) {
    const char* file = pathArg(path);
    if (!Rf_isString(chrom) || Rf_length(chrom) != 1) Rf_error("a chromosome must be one string");
    bool found = false;
    uint64_t first = 0, last = 0;
    const char* name = Rf_translateChar(STRING_ELT(chrom, 0));
    const int64_t from = static_cast<int64_t>(Rf_asReal(begin)), to = static_cast<int64_t>(Rf_asReal(end));
    if (!engineDone([&](std::string& error) {
            error = regionOffsets(file, name, from, to, found, first, last);
        }))
        Rf_error("%s", engineMessage);
    const char* names[] = {"found", "begin_block", "begin_within", "end_block", "end_within"};
    SEXP out = PROTECT(namedList(names, 5));
    SET_VECTOR_ELT(out, 0, Rf_ScalarLogical(found));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(static_cast<double>(first >> 16)));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(static_cast<int>(first & 0xffff)));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal(static_cast<double>(last >> 16)));
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(static_cast<int>(last & 0xffff)));
    UNPROTECT(1);
    return out;
}

}  // extern "C"
