// The text of the rows that hw_snps(out =) writes and read_hw_snps() reads
// back: tab-separated lines under a header naming the columns, text
// fields escaped, a last line stating the number of rows, and BGZF blocks
// for a compressed file. The writer (the pass), the joiner of the parts of
// shards and the reader share these rules here, with no R in them.
#ifndef ZYGOTAB_ROWS_TEXT_H
#define ZYGOTAB_ROWS_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Text fields ----

// Appends the n bytes at p as a field: a tab, line feed, carriage return,
// backslash and '#' are written \t, \n, \r, \\ and \#, so that no field
// holds a separator and no line starts with '#', which the last line alone
// does.
void appendEscaped(std::string& s, const char* p, size_t n);
// Appends number x as the files of rows write it: 17 significant digits,
// NA and NaN as R writes them.
void appendNumber(std::string& s, double x);

// ---- The last line ----

// The last line of a file of rows: "#rows", a tab and the number of rows,
// with its line break.
std::string trailerLine(double rows);
// The rows stated by the line [p, p + n) (without its line break), or -1
// when it is no such line.
double trailerRows(const char* p, size_t n);

// ---- BGZF ----

// Appends `text` compressed as BGZF blocks (gzip members of at most 64 KiB
// that state their size, so that a reader inflates them on many threads);
// false when no compressor can be made.
bool appendBgzf(const char* text, size_t n, std::string& out);
// The empty block that ends a BGZF file.
extern const unsigned char bgzfEnd[28];

// ---- Rows read back ----

// Kinds of column: numbers, written by the pass as R reads them back
// (NA, NaN, Inf), and text, escaped.
enum ResultKind : int { RESULT_NUMBER = 0, RESULT_TEXT = 1 };

// The unescaped text of one column over a run of rows: row i's bytes end
// at ends[i] (and start at the end of the row before).
struct TextCells {
    std::vector<char> bytes;
    std::vector<size_t> ends;
    void clear() {
        bytes.clear();
        ends.clear();
    }
    size_t start(size_t i) const { return i ? ends[i - 1] : 0; }
};

// The layout of the rows: the kind of every column, and for each, its
// place among the numeric or among the text columns.
struct ResultLayout {
    std::vector<std::string> names;
    std::vector<int> kinds;
    std::vector<int> slot;
    int numbers = 0, texts = 0;
    // Sets the slots from the names and kinds; false when a kind is
    // unknown or the two do not match.
    bool index();
};

// Parses the `rows` whole lines at [p, end), each ending in a line break,
// the first of them line `firstLine` of the file: numbers to
// numbers[slot][i], for the line's i from 0, text unescaped to text[slot].
// False with `error` naming the line and what is wrong in it: a field count
// other than the header's, a number that is not one, an escape that the
// writer does not write, a NUL byte.
bool parseResultRows(const ResultLayout& layout, const char* p, const char* end, double firstLine,
                     double* const* numbers, std::vector<TextCells>& text, std::string& error);

// The text that the escaped field of `n` bytes at `p` stands for, to
// `out`; false at an escape that the writer does not write.
bool unescapeText(const char* p, size_t n, std::string& out);

// The CRC-32 of the bytes of the file `path`, read once: a part of shards
// is known for the one written by it and its size. Empty, or why it cannot
// be read.
std::string fileCrc(const char* path, uint32_t& crc) noexcept;

// Where the last line of the file of rows at `path` (BGZF when `gzip`,
// else plain text) begins, as a byte offset of the file, and the rows it
// states; false with `error` when the file ends in no such line in a block
// of its own (or is no BGZF file). In read_bgzf_index.cpp, with the joiner.
bool findTrailer(const char* path, bool gzip, uint64_t& at, double& rows, std::string& error);

// ---- The parts of shards ----

// Writes the files of rows `parts` (n paths) to `outPath`: the first
// whole, the others without their header line, all without their last
// line, then the last line of the rows of all; with `append`, adds them
// all without their header line to the rows of `outPath`, which holds the
// parts before them, in place of its last line. An error message, empty
// when none.
std::string joinFiles(const char* const* parts, int n, bool gzip, bool append,
                      const char* outPath) noexcept;
// Cuts the file of rows `path` back to its first `end` bytes, its rows
// before a last line, and ends it in the last line of `rows` rows. Only a
// file of rows, ending in its last line at or after `end`, is cut. An
// error message, empty when none.
std::string endRows(const char* path, bool gzip, double end, double rows) noexcept;

#endif
