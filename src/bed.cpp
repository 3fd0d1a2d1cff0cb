// PLINK 1 binary genotypes: the variants of a .bim and the genotype counts
// of blocks of variants of a variant-major .bed, read on several threads.
#include "readers.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>

namespace {

// The text of a .bim and the number of its lines, each checked to hold six
// fields; the fields themselves are found again as they are handed to R.
struct BimTable {
    std::vector<char> text;
    long lines = 0;
    std::string error;
};

// Reads a .bim and checks that every line has its six columns
// (chromosome, ID, centimorgans, position, allele 1, allele 2).
bool parseBim(const char* path, BimTable& bim) noexcept {
    try {
        if (!readWhole(path, bim.text, bim.error)) return false;
        const char* t = bim.text.data();
        // A NUL cannot be part of a name handed to R: found once over the
        // whole text, then placed by its line.
        const char* nul = firstNul(bim.text);
        size_t nulAt = nul ? static_cast<size_t>(nul - t) : bim.text.size();
        Field f[7];
        for (size_t at = 0; at < bim.text.size();) {
            size_t begin = at;
            int nf = splitLine(bim.text, at, f);
            ++bim.lines;
            std::string where = std::string(path) + ": line " + std::to_string(bim.lines);
            if (nulAt >= begin && nulAt < at) {
                bim.error = where + " holds a NUL byte (\"" +
                            shownText(t + begin, at - begin - 1, 60) +
                            "\"): this is not a .bim text file";
                return false;
            }
            if (nf != 6) {
                bim.error = where + " has " + std::to_string(nf) +
                            " fields; a .bim line has 6 (chromosome, ID, position in "
                            "centimorgans, base-pair position, allele 1, allele 2)";
                return false;
            }
            const char* pos = t + f[3].at;
            size_t digits = f[3].len > 0 && pos[0] == '-' ? 1 : 0;
            bool whole = f[3].len > digits && f[3].len <= digits + 15;
            for (size_t i = digits; whole && i < f[3].len; ++i) whole = pos[i] >= '0' && pos[i] <= '9';
            if (!whole) {
                bim.error = where + ": the base-pair position (column 4) is \"" +
                            shownText(pos, f[3].len, 30) + "\"; a position is a whole number";
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        bim.error = std::string("reading ") + path + ": " + e.what();
        return false;
    }
}
// The first three bytes of a variant-major .bed.
const unsigned char bedMagic[3] = {0x6c, 0x1b, 0x01};

// Counts variants [first, first + count) of a .bed: every sample included,
// and on X also males and samples of unknown sex apart. `kind` holds the
// chromosome kind of each variant of the block, `out` N_COUNT_ROWS zeroed
// integers a variant.
bool countBedBlock(const char* path, int nSamples, double first, int count, const int* sex,
                   const int* kind, int threads, int* out, std::string& error) noexcept {
    try {
        size_t bytes = (static_cast<size_t>(nSamples) + 3) / 4;
        std::vector<unsigned char> masks(3 * bytes, 0);
        unsigned char* all = masks.data();
        unsigned char* male = all + bytes;
        unsigned char* unknown = male + bytes;
        bedMasks(sex, nSamples, [](int s) { return s != SEX_OUT; }, all);
        bedMasks(sex, nSamples, [](int s) { return s == SEX_MALE; }, male);
        bedMasks(sex, nSamples, [](int s) { return s == SEX_UNKNOWN; }, unknown);
        // Each part reads its own variants through its own handle, so that
        // the copying from the file runs on the threads too; the buffer
        // needs no zeroing, every byte is read into.
        std::unique_ptr<unsigned char[]> data(new unsigned char[bytes * static_cast<size_t>(count)]);
        int parts = std::min(count, 4 * std::max(1, threads));
        std::atomic<bool> failed{false};
        runParts(parts, threads, [&](int p) {
            int lo = static_cast<int>(static_cast<long long>(count) * p / parts);
            int hi = static_cast<int>(static_cast<long long>(count) * (p + 1) / parts);
            unsigned char* rows = data.get() + bytes * static_cast<size_t>(lo);
            size_t size = bytes * static_cast<size_t>(hi - lo);
            FILE* f = std::fopen(path, "rb");
            bool ok = f && fseeko(f, static_cast<off_t>(3 + (first + lo) * static_cast<double>(bytes)),
                                  SEEK_SET) == 0 &&
                      std::fread(rows, 1, size, f) == size;
            if (f) std::fclose(f);
            if (!ok) {
                failed = true;
                return;
            }
            for (int v = lo; v < hi; ++v) {
                const unsigned char* row = data.get() + bytes * static_cast<size_t>(v);
                int* o = out + static_cast<size_t>(N_COUNT_ROWS) * v;
                countBedRow(row, all, bytes, o);
                if (kind[v] == KIND_X) {
                    countBedRow(row, male, bytes, o + ROW_MALE);
                    countBedRow(row, unknown, bytes, o + ROW_UNKNOWN);
                }
            }
        });
        if (failed) {
            error = std::string("cannot read the genotypes of ") + path;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = std::string("reading ") + path + ": " + e.what();
        return false;
    }
}

// Writes to buf why a .bed cannot hold the genotypes of nVariants variants
// of nSamples samples, or an empty string when it can.
void bedObstacle(const char* path, int nSamples, double nVariants, char* buf, size_t size) {
    buf[0] = '\0';
    std::string error;
    FILE* f = openRegular(path, error);
    if (!f) {
        std::snprintf(buf, size, "%s", error.c_str());
        return;
    }
    unsigned char head[3] = {0, 0, 0};
    size_t got = std::fread(head, 1, 3, f);
    fseeko(f, 0, SEEK_END);
    double bytesInFile = static_cast<double>(ftello(f));
    std::fclose(f);
    if (got < 3 || head[0] != bedMagic[0] || head[1] != bedMagic[1] || head[2] != bedMagic[2]) {
        if (got == 3 && head[0] == bedMagic[0] && head[1] == bedMagic[1] && head[2] == 0)
            std::snprintf(buf, size,
                          "%s is a sample-major .bed (it starts with 6c 1b 00); only "
                          "variant-major files (6c 1b 01) are read: rewrite it with "
                          "plink --bfile <prefix> --make-bed",
                          path);
        else
            std::snprintf(buf, size,
                          "%s is not a PLINK 1 .bed: its first bytes are %02x %02x %02x "
                          "(%d of 3 read), where a .bed starts with 6c 1b 01",
                          path, head[0], head[1], head[2], static_cast<int>(got));
        return;
    }
    double bytes = (nSamples + 3) / 4;
    double expected = 3 + bytes * nVariants;
    if (bytesInFile != expected)
        std::snprintf(buf, size,
                      "%s has %.0f bytes; its .bim (%.0f variants) and .fam (%d samples) "
                      "call for 3 + %.0f x %.0f = %.0f bytes",
                      path, bytesInFile, nVariants, nSamples, nVariants, bytes, expected);
}
}  // namespace

extern "C" {

// The variants of a .bim: chrom, variant (ID or CHROM:POS), pos,
// allele_A (the sixth column, counted by AA), allele_B and the chromosome
// kind code.
attribute_visible SEXP readBim(SEXP path) {
    SEXP holder;
    BimTable* bim = readObject<BimTable>(path, holder, parseBim);
    int n = static_cast<int>(bim->lines);
    const char* names[] = {"chrom", "variant", "pos", "allele_A", "allele_B", "kind"};
    const SEXPTYPE types[] = {STRSXP, STRSXP, REALSXP, STRSXP, STRSXP, INTSXP};
    SEXP out = PROTECT(columnList(names, types, 6, n));
    SEXP chrom = VECTOR_ELT(out, 0), id = VECTOR_ELT(out, 1), pos = VECTOR_ELT(out, 2);
    SEXP a = VECTOR_ELT(out, 3), b = VECTOR_ELT(out, 4), kind = VECTOR_ELT(out, 5);
    const char* t = bim->text.data();
    StringColumn chromColumn(chrom), aColumn(a), bColumn(b);
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        Field f[7];
        splitLine(bim->text, at, f);
        const Field& c = f[0];
        const Field& d = f[1];
        const Field& p = f[3];
        chromColumn.set(i, t + c.at, c.len);
        SET_STRING_ELT(id, i, variantName(t + d.at, d.len, t + c.at, c.len, t + p.at, p.len));
        char num[32];
        size_t len = std::min<size_t>(p.len, sizeof num - 1);
        std::memcpy(num, t + p.at, len);
        num[len] = '\0';
        char* endp;
        double v = std::strtod(num, &endp);
        REAL(pos)[i] = endp == num + len ? v : NA_REAL;
        aColumn.set(i, t + f[5].at, f[5].len);
        bColumn.set(i, t + f[4].at, f[4].len);
        INTEGER(kind)[i] = chromosomeKind(t + c.at, c.len);
    }
    releaseOwned<BimTable>(holder);  // the text of a large .bim: not left to the collector
    UNPROTECT(2);
    return out;
}

// Refuses a .bed that does not start with the variant-major magic or whose
// size does not fit n_variants x n_samples.
attribute_visible SEXP checkBed(SEXP path, SEXP nSamples, SEXP nVariants) {
    const char* file = pathArg(path);
    char message[2048];
    bedObstacle(file, Rf_asInteger(nSamples), Rf_asReal(nVariants), message, sizeof message);
    if (message[0]) Rf_error("%s", message);
    return R_NilValue;
}

// Counts of variants first+1 .. first+count of a .bed: an integer matrix of
// N_COUNT_ROWS rows (AA, AB, BB, A, B, missing for every sample, males, and
// samples of unknown sex) and one column a variant. `sex` codes each sample
// (0 left out, 1 male, 2 female, 3 unknown), `kind` each variant's chromosome.
attribute_visible SEXP bedCounts(SEXP path, SEXP nSamples, SEXP first, SEXP count, SEXP sex,
                                  SEXP kind, SEXP cores) {
    const char* file = pathArg(path);
    int n = Rf_asInteger(count);
    int samples = Rf_asInteger(nSamples);
    if (TYPEOF(sex) != INTSXP || Rf_length(sex) != samples || TYPEOF(kind) != INTSXP ||
        Rf_length(kind) != n)
        Rf_error("bedCounts: `sex` must be an integer vector a sample, `kind` one a variant");
    SEXP out = PROTECT(Rf_allocMatrix(INTSXP, N_COUNT_ROWS, n));
    std::memset(INTEGER(out), 0, sizeof(int) * static_cast<size_t>(N_COUNT_ROWS) * static_cast<size_t>(n));
    char message[1024] = "";
    {
        std::string error;
        if (!countBedBlock(file, samples, Rf_asReal(first), n, INTEGER(sex), INTEGER(kind),
                           threadsArg(cores), INTEGER(out), error))
            std::snprintf(message, sizeof message, "%s", error.c_str());
    }
    if (message[0]) Rf_error("%s", message);
    UNPROTECT(1);
    return out;
}

}  // extern "C"
