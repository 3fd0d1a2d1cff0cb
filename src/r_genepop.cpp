// The .Call entry of read_genepop(): the engine's reader of genepop files
// (read_genepop.h), its result as R objects.
#include "r_objects.h"
#include "read_genepop.h"

namespace {

// No object with a destructor lives in these frames, which R errors (of
// memory) may leave: the strings are those of the file, owned by its holder.
SEXP stringsOf(const std::vector<std::string>& v) {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(v.size())));
    for (size_t i = 0; i < v.size(); ++i)
        SET_STRING_ELT(out, static_cast<R_xlen_t>(i), mkSpan(v[i].data(), v[i].size()));
    UNPROTECT(1);
    return out;
}

}  // namespace

extern "C" {

// The genepop file at `path`: list(title, loci (the diploid loci's names),
// genotypes (of each diploid locus, "a/b" a individual, NA where missing),
// haploid (the names of the loci left out), individuals, population (of
// each individual, from 1), populations (their names), note (what the
// reader is told of the loci left out, "" for none)). A file that is no
// genepop file is an R error naming the line.
attribute_visible SEXP readGenepopFile(SEXP path) {
    const char* file = pathArg(path);
    GenepopFile* f;
    SEXP holder = PROTECT(ownedObject(f));
    if (!engineDone([&](std::string& error) { readGenepop(file, *f, error); }))
        Rf_errorcall(R_NilValue, "%s", engineMessage);
    const char* names[] = {"title",      "loci",        "genotypes",  "haploid",
                           "individuals", "population", "populations", "note"};
    SEXP out = PROTECT(namedList(names, 8));
    SET_VECTOR_ELT(out, 0, Rf_ScalarString(mkSpan(f->title.data(), f->title.size())));
    const R_xlen_t nLoci = static_cast<R_xlen_t>(f->loci.size());
    SEXP loci = Rf_allocVector(STRSXP, nLoci);
    SET_VECTOR_ELT(out, 1, loci);
    SEXP genotypes = Rf_allocVector(VECSXP, nLoci);
    SET_VECTOR_ELT(out, 2, genotypes);
    char text[8];  // "a/b" of codes of at most 3 digits
    for (R_xlen_t j = 0; j < nLoci; ++j) {
        const GenepopLocus& locus = f->loci[static_cast<size_t>(j)];
        SET_STRING_ELT(loci, j, mkSpan(locus.name.data(), locus.name.size()));
        SEXP g = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(locus.genotypes.size()));
        SET_VECTOR_ELT(genotypes, j, g);
        for (size_t r = 0; r < locus.genotypes.size(); ++r) {
            const std::string& t = locus.genotypes[r];
            if (t.empty()) {
                SET_STRING_ELT(g, static_cast<R_xlen_t>(r), NA_STRING);
                continue;
            }
            const size_t d = static_cast<size_t>(locus.digits);
            std::memcpy(text, t.data(), d);
            text[d] = '/';
            std::memcpy(text + d + 1, t.data() + d, d);
            SET_STRING_ELT(g, static_cast<R_xlen_t>(r), mkSpan(text, 2 * d + 1));
        }
    }
    SET_VECTOR_ELT(out, 3, stringsOf(f->haploid));
    SET_VECTOR_ELT(out, 4, stringsOf(f->individuals));
    SEXP population = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(f->population.size()));
    SET_VECTOR_ELT(out, 5, population);
    for (size_t i = 0; i < f->population.size(); ++i) INTEGER(population)[i] = f->population[i] + 1;
    SET_VECTOR_ELT(out, 6, stringsOf(f->populations));
    SET_VECTOR_ELT(out, 7, Rf_ScalarString(mkSpan(f->note.data(), f->note.size())));
    releaseOwned<GenepopFile>(holder);
    UNPROTECT(2);
    return out;
}

}  // extern "C"
