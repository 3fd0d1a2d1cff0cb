// A file of rows that hw_snps(out =) wrote, read back in chunks of lines
// that threads parse: numbers straight into the caller's columns, text
// unescaped into runs that the caller makes its strings of, in row order.
#ifndef ZYGOTAB_ROWS_FILE_H
#define ZYGOTAB_ROWS_FILE_H

#include "readers.h"
#include "rows_text.h"

#include <cstdint>
#include <string>
#include <vector>

// A run of whole lines of the text at hand, parsed by one thread.
struct LineRun {
    size_t begin = 0, end = 0;   // in the stream's text
    size_t lines = 0;
    size_t hashLine = SIZE_MAX;  // the first of its lines that begins with '#'
    size_t hashAt = 0;           // ... and where it begins
    double firstRow = 0;         // the row of its first line, from 0
    size_t rows = 0;
    std::vector<TextCells> text; // a text column each, of its rows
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

// Opens the file `path`, checks its header line against r.layout's names
// (which the caller has set and indexed) and finds the rows that its last
// line states, r.expected. False with r.error set.
bool openResults(const char* path, ResultReader& r);
// Reads the next chunk of rows: their numbers into `columns` (one pointer
// a numeric column, each of r.expected rows), their text into r.runs.
// False at the end of the file or on an error (r.error set).
bool nextResults(ResultReader& r, double* const* columns);
// Whether the rows read are those that the last line states; false with
// r.error set.
bool endResults(ResultReader& r);

#endif
