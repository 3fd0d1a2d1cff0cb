// A file of rows that hw_snps(out =) wrote, read back (rows_file.h)
// through the stream of the genotype readers (BGZF blocks inflated on
// several threads), its lines cut into runs that threads parse straight
// into the caller's numeric columns, their text kept for the caller to
// make into its strings. Every line is checked to hold the header's
// fields, the stream to end cleanly, and the last line to state the rows
// read: a file cut anywhere is refused, not read short.
#include "rows_file.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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
