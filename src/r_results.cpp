// The .Call entries of files of rows: read_hw_snps() reading one back into
// R's columns (numbers, strings, factors, packed strings), the place of its
// last line, its escaped fields unescaped, and the parts of shards joined,
// cut back and checksummed.
#include "r_objects.h"
#include "rows_file.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace {

// What R's thread builds of the text columns of read_hw_snps(): the levels
// of factors, by a hash.
struct Levels {
    std::deque<std::string> names;
    std::unordered_map<std::string, int> code;
    int last = 0;
    bool utf8 = false;
    // The code of the level `p`, a new one when not seen before.
    int of(const char* p, size_t n) {
        if (last && names[static_cast<size_t>(last - 1)].size() == n &&
            std::memcmp(names[static_cast<size_t>(last - 1)].data(), p, n) == 0)
            return last;
        std::string key(p, n);
        auto found = code.find(key);
        if (found != code.end()) return last = found->second;
        names.push_back(std::move(key));
        last = static_cast<int>(names.size());
        code.emplace(names.back(), last);
        return last;
    }
};

struct ResultRead {
    ResultReader reader;
    std::vector<double*> numbers;
    std::vector<Levels> levels;  // a text column each
};

// Kinds of column as R asks for them.
enum RColumn : int { R_NUMBER = 0, R_TEXT = 1, R_FACTOR = 2, R_FACTOR_UTF8 = 3, R_PACKED = 4 };

}  // namespace

extern "C" {

// .Call: the rows of the file `path` whose header line names the columns
// `names` (R has read it), each column read as `kinds` says (RColumn), on
// `threads` threads: a list of the columns.
attribute_visible SEXP readResults(SEXP path, SEXP names, SEXP kinds, SEXP threads) {
    if (!Rf_isString(names) || TYPEOF(kinds) != INTSXP || Rf_length(names) != Rf_length(kinds) ||
        Rf_length(names) < 1)
        Rf_error("readResults: `names` and `kinds` must name and type every column");
    const char* file = pathArg(path);
    ResultRead* rr;
    SEXP holder = PROTECT(ownedObject(rr));
    ResultReader& r = rr->reader;
    r.threads = threadsArg(threads);
    const int k = Rf_length(names);
    const int* kind = INTEGER(kinds);
    for (int j = 0; j < k; ++j) {
        if (kind[j] < R_NUMBER || kind[j] > R_PACKED) Rf_error("readResults: an unknown kind of column");
        r.layout.names.emplace_back(Rf_translateCharUTF8(STRING_ELT(names, j)));
        r.layout.kinds.push_back(kind[j] == R_NUMBER ? RESULT_NUMBER : RESULT_TEXT);
    }
    r.layout.index();
    if (!openResults(file, r)) {
        std::snprintf(engineMessage, sizeof engineMessage, "%s", r.error.c_str());
        releaseOwned<ResultRead>(holder);
        Rf_errorcall(R_NilValue, "%s", engineMessage);
    }
    const R_xlen_t n = static_cast<R_xlen_t>(r.expected);
    SEXP columns = PROTECT(Rf_allocVector(VECSXP, k));
    PackedStrings packed;
    int packedColumn = -1;
    rr->levels.resize(static_cast<size_t>(r.layout.texts));
    for (int j = 0; j < k; ++j) {
        SEXP col;
        switch (kind[j]) {
        case R_NUMBER:
            col = Rf_allocVector(REALSXP, n);
            rr->numbers.push_back(REAL(col));
            break;
        case R_FACTOR:
        case R_FACTOR_UTF8:
            col = Rf_allocVector(INTSXP, n);
            rr->levels[static_cast<size_t>(r.layout.slot[static_cast<size_t>(j)])].utf8 = kind[j] == R_FACTOR_UTF8;
            break;
        case R_PACKED:
            if (packedColumn >= 0) Rf_error("readResults: one column of packed strings at most");
            packedColumn = j;
            packedStart(packed, n, static_cast<size_t>(n) * 12);
            col = R_NilValue;
            break;
        default:
            col = Rf_allocVector(STRSXP, n);
        }
        SET_VECTOR_ELT(columns, j, col);
    }
    if (packedColumn < 0) PROTECT(R_NilValue);  // as packedStart leaves one
    bool refusedText = false;
    while (nextResults(r, rr->numbers.data())) {
        for (int j = 0; j < k; ++j) {
            if (kind[j] == R_NUMBER) continue;
            const size_t slot = static_cast<size_t>(r.layout.slot[static_cast<size_t>(j)]);
            SEXP col = VECTOR_ELT(columns, j);
            StringColumn strings(col);
            Levels& levels = rr->levels[slot];
            for (const LineRun& run : r.runs) {
                const TextCells& cells = run.text[slot];
                // A run of empty fields holds no bytes, and no pointer to them.
                const char* bytes = cells.bytes.empty() ? "" : cells.bytes.data();
                R_xlen_t row = static_cast<R_xlen_t>(run.firstRow);
                for (size_t i = 0; i < run.rows; ++i, ++row) {
                    const size_t from = cells.start(i), len = cells.ends[i] - from;
                    switch (kind[j]) {
                    case R_FACTOR:
                    case R_FACTOR_UTF8:
                        INTEGER(col)[row] = levels.of(bytes + from, len);
                        break;
                    case R_PACKED:
                        packedAdd(packed, bytes + from, len);
                        break;
                    default:
                        strings.set(row, bytes + from, len);
                    }
                }
            }
            refusedText = refusedText || strings.refused;
        }
    }
    if (refusedText && r.error.empty()) r.error = std::string("R cannot make a string of a text field of ") + file;
    if (!r.error.empty() || !endResults(r)) {
        std::snprintf(engineMessage, sizeof engineMessage, "%s", r.error.c_str());
        releaseOwned<ResultRead>(holder);
        if (takeInterrupt()) raiseInterrupt();
        Rf_errorcall(R_NilValue, "%s", engineMessage);
    }
    for (int j = 0; j < k; ++j) {
        if (kind[j] == R_PACKED) {
            SET_VECTOR_ELT(columns, j, packedFinish(packed));
            continue;
        }
        if (kind[j] != R_FACTOR && kind[j] != R_FACTOR_UTF8) continue;
        const Levels& levels = rr->levels[static_cast<size_t>(r.layout.slot[static_cast<size_t>(j)])];
        SEXP names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(levels.names.size())));
        for (size_t l = 0; l < levels.names.size(); ++l)
            SET_STRING_ELT(names, static_cast<R_xlen_t>(l),
                           Rf_mkCharLenCE(levels.names[l].data(), static_cast<int>(levels.names[l].size()),
                                          levels.utf8 ? CE_UTF8 : CE_NATIVE));
        SEXP col = VECTOR_ELT(columns, j);
        Rf_setAttrib(col, R_LevelsSymbol, names);
        Rf_setAttrib(col, R_ClassSymbol, Rf_mkString("factor"));
        UNPROTECT(1);
    }
    releaseOwned<ResultRead>(holder);
    UNPROTECT(3);
    return columns;
}

// .Call: where the last line of the file of rows `path` (BGZF when `gzip`)
// begins and the rows it states, c(at, rows).
attribute_visible SEXP resultTrailer(SEXP path, SEXP gzip) {
    const char* file = pathArg(path);
    uint64_t at = 0;
    double rows = 0;
    const bool compressed = Rf_asLogical(gzip) == TRUE;
    if (!engineDone([&](std::string& error) { findTrailer(file, compressed, at, rows, error); }))
        Rf_errorcall(R_NilValue, "%s", engineMessage);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = static_cast<double>(at);
    REAL(out)[1] = rows;
    UNPROTECT(1);
    return out;
}

// .Call: text fields of a file of rows (variant IDs, read a block at a time
// by hw_filter()) as the text they stand for; an escape that the writer
// does not write is an error naming the field.
attribute_visible SEXP unescapeFields(SEXP fields) {
    if (!Rf_isString(fields)) Rf_errorcall(R_NilValue, "the fields must be a character vector");
    const R_xlen_t n = XLENGTH(fields);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP f = STRING_ELT(fields, i);
        if (f == NA_STRING) {
            SET_STRING_ELT(out, i, NA_STRING);
            continue;
        }
        const char* text = CHAR(f);
        const size_t len = static_cast<size_t>(LENGTH(f));
        if (!std::memchr(text, '\\', len)) {
            SET_STRING_ELT(out, i, f);
            continue;
        }
        std::string plain;
        if (!unescapeText(text, len, plain))
            Rf_errorcall(R_NilValue,
                         "the field \"%.200s\" holds a backslash that starts none of the escapes "
                         "written (\\t \\n \\r \\\\ \\#)", text);
        SET_STRING_ELT(out, i, Rf_mkCharLenCE(plain.data(), static_cast<int>(plain.size()),
                                              Rf_getCharCE(f)));
    }
    UNPROTECT(1);
    return out;
}

attribute_visible SEXP joinParts(SEXP parts, SEXP gzip, SEXP append, SEXP outPath) {
    if (!Rf_isString(parts)) Rf_error("the parts must be file paths");
    int n = Rf_length(parts);
    const char** paths = reinterpret_cast<const char**>(R_alloc(static_cast<size_t>(std::max(n, 1)),
                                                                 sizeof(char*)));
    for (int k = 0; k < n; ++k) {
        const char* p = R_ExpandFileName(Rf_translateChar(STRING_ELT(parts, k)));
        char* copy = R_alloc(std::strlen(p) + 1, 1);
        std::strcpy(copy, p);
        paths[k] = copy;
    }
    const bool compressed = Rf_asLogical(gzip) == TRUE, appended = Rf_asLogical(append) == TRUE;
    const char* out = pathArg(outPath);
    if (!engineDone([&](std::string& error) {
            error = joinFiles(paths, n, compressed, appended, out);
        }))
        Rf_error("%s", engineMessage);
    return R_NilValue;
}

attribute_visible SEXP fileChecksum(SEXP path) {
    const char* file = pathArg(path);
    uint32_t crc = 0;
    if (!engineDone([&](std::string& error) { error = fileCrc(file, crc); }))
        Rf_error("%s", engineMessage);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return Rf_mkString(text);
}

attribute_visible SEXP endResultRows(SEXP path, SEXP gzip, SEXP end, SEXP rows) {
    const char* file = pathArg(path);
    const bool compressed = Rf_asLogical(gzip) == TRUE;
    const double at = Rf_asReal(end), stated = Rf_asReal(rows);
    if (!engineDone([&](std::string& error) { error = endRows(file, compressed, at, stated); }))
        Rf_error("%s", engineMessage);
    return R_NilValue;
}

}  // extern "C"
