// read_hw_snps(): a file of rows that hw_snps(out =) wrote, read back
// through the stream of the genotype readers (BGZF blocks inflated on
// several threads), its lines cut into runs that threads parse straight
// into the result's numeric columns, and its text made into R strings on
// R's thread, each column once. Every line is checked to hold the header's
// fields, the stream to end cleanly, and the last line to state the rows
// read: a file cut anywhere is refused, not read short.
#include "readers.h"
#include "rows_text.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace {

// A run of whole lines of the text at hand, parsed by one thread.
struct LineRun {
    size_t begin = 0, end = 0;   // in the stream's text
    size_t lines = 0;
    size_t hashLine = SIZE_MAX;  // the first of its lines that begins with '#'
    size_t hashAt = 0;           // ... and where it begins
    double firstRow = 0;
    size_t rows = 0;
    std::vector<TextCells> text;
    std::string error;
};

// The reading of one file: the stream, the layout of its columns, the rows
// that its last line states (found before the rows are read, so that the
// columns are made once) and the chunk of lines last read.
struct ResultReader {
    InflatedStream s;
    ResultLayout layout;
    int threads = 1;
    double expected = 0;
    double rows = 0;
    double stated = -1;          // the rows stated by the last line, once read
    double statedLine = 0;
    std::vector<LineRun> runs;
    double chunkFirst = 0;
    size_t chunkRows = 0;
    std::string error;
};

std::string count(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
}

// The message of a file whose last line states no rows.
std::string noTrailer(const InflatedStream& s) {
    return s.path + " does not end in the line that states its number of rows (\"#rows\", a tab " +
           "and the number): it is incomplete (cut short, or still being written), or was " +
           "written by an older version of Zygotab, which wrote no such line" +
           (s.warning.empty() ? "" : " (" + s.warning + ")") +
           "; write it again with hw_snps(..., out =)";
}

// The rows stated by a stream read to its end, its last line alone kept:
// for a file whose last line cannot be found from its end (gzip that is
// not BGZF, or a file cut short), read once before the rows are. A last
// line of other fields than the header's `fields` is where the file was
// cut, and is named.
bool statedByReading(const char* path, int threads, size_t fields, double& rows, std::string& error) {
    InflatedStream s;
    if (!openStream(path, s)) {
        error = s.error;
        return false;
    }
    s.packedStep = TEXT_CHUNK / 4;
    double lines = 0;
    std::string last;
    // Counts the lines ending in the text at hand, keeps the last of them,
    // and leaves the text after it.
    auto take = [&]() {
        const char* b = s.text.data();
        size_t end = s.text.size();
        while (end > s.textAt && b[end - 1] != '\n') --end;
        if (end == s.textAt) return;
        size_t start = end - 1;
        while (start > s.textAt && b[start - 1] != '\n') --start;
        for (const char* p = b + s.textAt; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(b + end - p))));
             ++p)
            lines += 1;
        last.assign(b + start, end - 1 - start);
        s.textAt = end;
    };
    while (!s.atEnd) {
        if (!readMore(s, threads) && !s.error.empty()) {
            error = s.error;
            return false;
        }
        take();
    }
    if (!endLastLine(s)) {
        error = s.error;
        return false;
    }
    take();
    rows = trailerRows(last.data(), last.size());
    if (rows >= 0) return true;
    const size_t seen = static_cast<size_t>(std::count(last.begin(), last.end(), '\t')) + 1;
    error = seen != fields && lines > 1
                ? s.path + ": line " + count(lines) + " has " + std::to_string(seen) +
                      " fields; the header names " + std::to_string(fields) +
                      " (the file ends inside a line: it was cut short)"
                : noTrailer(s);
    return false;
}

// Opens the file, checks its header line against the layout's names and
// finds the rows that its last line states.
bool openResults(const char* path, ResultReader& r) {
    InflatedStream& s = r.s;
    if (!openStream(path, s)) {
        r.error = s.error;
        return false;
    }
    size_t begin, end;
    if (!nextLine(s, begin, end, 1)) {
        r.error = s.error.empty() ? s.path + " is empty" : s.error;
        return false;
    }
    std::vector<std::string> header;
    for (size_t at = begin;;) {
        const char* tab = static_cast<const char*>(std::memchr(s.text.data() + at, '\t', end - at));
        const size_t stop = tab ? static_cast<size_t>(tab - s.text.data()) : end;
        header.emplace_back(s.text.data() + at, stop - at);
        if (!tab) break;
        at = stop + 1;
    }
    if (header != r.layout.names) {
        r.error = s.path + ": its header line names other columns than read before (" +
                  std::to_string(header.size()) + ", not " + std::to_string(r.layout.names.size()) +
                  "): was it written while read?";
        return false;
    }
    s.textAt = end + 1;
    s.packedStep = TEXT_CHUNK / 4;
    uint64_t at;
    std::string why;
    const bool plain = s.gz && gzdirect(s.gz);
    if (!((s.raw || plain) && findTrailer(path, !plain, at, r.expected, why)) &&
        !statedByReading(path, r.threads, r.layout.names.size(), r.expected, r.error))
        return false;
    // A row takes a byte a field at least, and deflate inflates a byte to
    // at most 1032: more rows stated than that is damage, refused before
    // any room is made for them.
    struct stat st;
    const double bytes = stat(path, &st) == 0 ? static_cast<double>(st.st_size) : 0;
    const double most = bytes * (plain ? 1 : 1032) / static_cast<double>(r.layout.names.size());
    if (r.expected > most) {
        r.error = s.path + " states " + count(r.expected) + " rows in its last line, more than its " +
                  count(bytes) + " bytes can hold: it is damaged";
        return false;
    }
    return true;
}

// Cuts the text [from, to) (whole lines) into runs of about equal size.
void cutRuns(ResultReader& r, size_t from, size_t to) {
    const size_t bytes = to - from;
    const size_t wanted = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(r.threads) * 4,
                                                               bytes / (size_t{1} << 16)));
    r.runs.resize(wanted);
    const char* base = r.s.text.data();
    size_t at = from;
    for (size_t i = 0; i < wanted; ++i) {
        LineRun& run = r.runs[i];
        run.begin = at;
        size_t stop = i + 1 == wanted ? to : std::max(at, from + bytes * (i + 1) / wanted);
        if (stop < to) {
            const void* nl = std::memchr(base + stop, '\n', to - stop);
            stop = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) + 1 : to;
        }
        run.end = stop;
        at = stop;
    }
}

// Reads the next chunk of rows: their numbers into `columns` (one pointer
// a numeric column, each of r.expected rows), their text into the runs.
// False at the end of the file or on an error (r.error set).
bool nextResults(ResultReader& r, double* const* columns) {
    InflatedStream& s = r.s;
    size_t last = SIZE_MAX;  // the last line break at hand
    for (;;) {
        const char* base = s.text.data();
        for (size_t at = s.text.size(); at > s.textAt; --at)
            if (base[at - 1] == '\n') {
                last = at - 1;
                break;
            }
        if (s.atEnd || (last != SIZE_MAX && s.text.size() - s.textAt >= TEXT_CHUNK)) break;
        last = SIZE_MAX;
        if (!readMore(s, r.threads) && !s.error.empty()) {
            r.error = s.error;
            return false;
        }
    }
    if (s.atEnd && s.text.size() > s.textAt && s.text.back() != '\n') {
        if (!endLastLine(s)) {
            r.error = s.error;
            return false;
        }
        last = s.text.size() - 1;
    }
    if (last == SIZE_MAX || last < s.textAt) return false;
    const size_t from = s.textAt, to = last + 1;
    cutRuns(r, from, to);
    const char* base = s.text.data();
    if (!parallelFor(static_cast<int>(r.runs.size()), r.threads, [&](int i) {
            LineRun& run = r.runs[static_cast<size_t>(i)];
            run.lines = 0;
            run.hashLine = SIZE_MAX;
            for (size_t at = run.begin; at < run.end; ++run.lines) {
                if (base[at] == '#' && run.hashLine == SIZE_MAX) {
                    run.hashLine = run.lines;
                    run.hashAt = at;
                }
                at = static_cast<size_t>(static_cast<const char*>(std::memchr(base + at, '\n', run.end - at)) - base) + 1;
            }
        })) {
        r.error = s.path + ": interrupted";
        return false;
    }
    r.chunkFirst = r.rows;
    r.chunkRows = 0;
    double line = r.rows + 2;  // of the chunk's first line: the header is line 1
    for (LineRun& run : r.runs) {
        if (r.stated >= 0 && run.lines) {
            r.error = s.path + ": line " + count(line) + " follows the last line, line " +
                      count(r.statedLine) + ", which states the number of rows";
            return false;
        }
        run.firstRow = r.chunkFirst + static_cast<double>(r.chunkRows);
        run.rows = std::min(run.lines, run.hashLine);
        r.chunkRows += run.rows;
        line += static_cast<double>(run.rows);
        if (run.hashLine == SIZE_MAX) continue;
        const char* at = base + run.hashAt;
        const size_t len = static_cast<size_t>(
            static_cast<const char*>(std::memchr(at, '\n', run.end - run.hashAt)) - at);
        r.stated = trailerRows(at, len);
        r.statedLine = line;
        if (r.stated < 0) {
            r.error = s.path + ": line " + count(line) + " begins with '#', which only the last " +
                      "line does, stating the number of rows (\"#rows\", a tab and the number)";
            return false;
        }
        if (run.hashLine + 1 < run.lines) {
            r.error = s.path + ": line " + count(line + 1) + " follows the last line, line " +
                      count(line) + ", which states the number of rows";
            return false;
        }
        line += 1;
    }
    if (r.rows + static_cast<double>(r.chunkRows) > r.expected) {
        r.error = s.path + " holds more rows than the " + count(r.expected) +
                  " that its last line states";
        return false;
    }
    const ResultLayout& layout = r.layout;
    if (!parallelFor(static_cast<int>(r.runs.size()), r.threads, [&](int i) {
            LineRun& run = r.runs[static_cast<size_t>(i)];
            run.text.resize(static_cast<size_t>(layout.texts));
            for (TextCells& t : run.text) t.clear();
            run.error.clear();
            std::vector<double*> at(static_cast<size_t>(layout.numbers));
            for (size_t c = 0; c < at.size(); ++c) at[c] = columns[c] + static_cast<size_t>(run.firstRow);
            const char* stop = run.hashLine == SIZE_MAX ? base + run.end : base + run.hashAt;
            try {
                parseResultRows(layout, base + run.begin, stop, run.firstRow + 2, at.data(), run.text,
                                run.error);
            } catch (const std::exception&) {
                run.error = "out of memory";
            }
        })) {
        r.error = s.path + ": interrupted";
        return false;
    }
    for (const LineRun& run : r.runs)
        if (!run.error.empty()) {
            r.error = s.path + ": " + run.error;
            return false;
        }
    s.textAt = to;
    r.rows += static_cast<double>(r.chunkRows);
    return true;
}

// Whether the rows read are those that the last line states.
bool endResults(ResultReader& r) {
    if (r.stated < 0) {
        r.error = noTrailer(r.s);
        return false;
    }
    if (r.stated != r.rows || r.expected != r.rows) {
        r.error = r.s.path + " holds " + count(r.rows) + " rows, and its last line states " +
                  count(r.stated) + ": rows are missing (the file was cut at a line) or were added";
        return false;
    }
    return true;
}

// The rows of read_hw_snps() in R: the reader, and what R's thread builds
// of the text columns (the levels of factors, by a hash).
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

char message[2048];

}  // namespace

namespace {

// findTrailer, its error kept in `message` for R.
bool trailerOf(const char* path, bool gzip, uint64_t& at, double& rows) {
    std::string error;
    const bool found = findTrailer(path, gzip, at, rows, error);
    std::snprintf(message, sizeof message, "%s", error.c_str());
    return found;
}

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
        std::snprintf(message, sizeof message, "%s", r.error.c_str());
        releaseOwned<ResultRead>(holder);
        Rf_errorcall(R_NilValue, "%s", message);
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
        }
    }
    if (!r.error.empty() || !endResults(r)) {
        std::snprintf(message, sizeof message, "%s", r.error.c_str());
        releaseOwned<ResultRead>(holder);
        if (takeInterrupt()) raiseInterrupt();
        Rf_errorcall(R_NilValue, "%s", message);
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
    if (!trailerOf(file, Rf_asLogical(gzip) == TRUE, at, rows)) Rf_errorcall(R_NilValue, "%s", message);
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

}  // extern "C"
