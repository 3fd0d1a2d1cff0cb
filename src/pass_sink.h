// The pass and its sinks, inside the engine and the front ends that make
// sinks of their own: the rows of a part as the pass hands them over, and
// what a sink does with them.
#ifndef ZYGOTAB_PASS_SINK_H
#define ZYGOTAB_PASS_SINK_H

#include "pass.h"
#include "rows_rules.h"

#include <string>
#include <utility>
#include <vector>

// The rows of one part: in its own buffers (a sink that formats them) or
// as numbers of rows in the sink's columns, and what the rows add up to.
struct PartRows {
    size_t rows = 0;
    size_t firstRow = 0;            // in the whole result
    std::vector<double> numbers;    // column-major, rows x N_COLUMNS, when the part has its own
    std::vector<unsigned char> notes;
    std::vector<Dropped> dropped;   // rows from 0 in the part
    std::vector<std::pair<size_t, std::string>> manyNotes;  // notes of the test of many alleles
    std::vector<std::string> texts; // formatted rows, an entry an output
    std::vector<double> lines;      // ... and the rows among them
    bool many = false;              // whether a row waits for the test of many alleles
    bool finished = false;          // whether the sink has taken the part's rows
    double tested = 0, below6 = 0, below10 = 0;
    double listed[N_UNTESTED] = {};  // variants the reader listed untested, by why
    std::string error;
};

// Where a pass puts its rows.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Whether the rows of a part have their place before it is read (then
    // each part is read and tested by one thread in one go); a sink of
    // columns that grow as a file of unknown length is read says no.
    virtual bool placesKnown() const = 0;
    // Makes room for `rows` rows in all, once a batch's rows are known
    // (sinks whose places are not known before).
    virtual void grow(size_t rows) { (void)rows; }
    // Where the rows of part `pr` go, on the part's thread.
    virtual RowTarget target(PartRows& pr) = 0;
    // Takes the finished rows of a part, on the part's thread (a text sink
    // formats them here).
    virtual void finishPart(const PartSites& sites, PartRows& rows) {
        (void)sites;
        (void)rows;
    }
    // Takes a batch, its parts in order, on the pass's thread; false with
    // `error` set on a fault.
    virtual bool takeBatch(std::vector<PartSites>& parts, std::vector<PartRows>& rows,
                           std::string& error) = 0;
};

// Tests the sites of more than two alleles of a batch: the rows `rows`
// ((part, row in part)) of a batch whose parts are `parts`, their results
// written as the other rows' are (into sink.target()). Runs on the pass's
// thread; false with `error` set on a fault, or with `interrupted`.
struct ManyTester {
    virtual ~ManyTester() = default;
    virtual bool test(const std::vector<PartSites>& parts, std::vector<PartRows>& partRows,
                      const std::vector<std::pair<int, size_t>>& rows, RowSink& sink,
                      std::string& error, bool& interrupted) = 0;
};

// Runs the pass over `source` into `sink`. False with `error` set on a
// fault; `interrupted` when Ctrl-C stopped it.
bool runPass(VariantSource& source, const PassSettings& settings, RowSink& sink,
             ManyTester* many, PassTotals& totals, std::string& error, bool& interrupted) noexcept;

// The text of one part's rows by `layout`, into rows.texts (compressed into
// BGZF members for the outputs that are): a text sink's finishPart.
void formatRows(const PassSettings& settings, const TextLayout& layout,
                const std::vector<TextOutput>& outputs, const PartSites& sites, PartRows& rows);

// runTextPass with the test of many alleles `many`.
bool runTextPassWith(VariantSource& source, const PassSettings& settings, const TextLayout& layout,
                     std::vector<TextOutput>& outputs, ManyTester* many, PassTotals& totals,
                     std::string& error, bool& interrupted) noexcept;

#endif
