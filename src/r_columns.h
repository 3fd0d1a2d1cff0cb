// The sink of R's columns for the passes that R calls (over a file, and
// over variants in memory), how they test sites of many alleles, and the
// note of each row, composed from what the sink kept.
#ifndef ZYGOTAB_R_COLUMNS_H
#define ZYGOTAB_R_COLUMNS_H

#include "pass_sink.h"
#include "r_objects.h"

#include <string>
#include <utility>
#include <vector>

// A genotype table kept for R: its site's row, and its ints (the indices
// of the alleles it spans, `lead` of them, then its cells).
struct CountTable {
    size_t site;
    size_t lead;
    std::vector<int> ints;
};

// The rows in R's columns: made once (`fixed`, when the source knows its
// variants) or grown as batches come; notes, the calls left out and the
// sites the text columns are made of.
class ColumnsSink : public RowSink {
public:
    double* fixed[N_COLUMNS] = {};
    std::vector<double> grown[N_COLUMNS];
    std::vector<unsigned char> notes;
    std::vector<Dropped> dropped;
    std::vector<ManyNote> manyNotes;
    std::vector<PartSites> keptSites;
    std::vector<CountTable> countTables;
    bool countsOnly = false;
    int groups = 1;

    bool placesKnown() const override { return fixed[0] != nullptr; }
    void grow(size_t rows) override {
        for (auto& c : grown) c.resize(rows);
        notes.resize(rows);
    }
    RowTarget target(PartRows& pr) override {
        RowTarget to;
        for (int c = 0; c < N_COLUMNS; ++c) to.col[c] = (fixed[c] ? fixed[c] : grown[c].data()) + pr.firstRow;
        to.note = notes.data() + pr.firstRow;
        return to;
    }
    bool takeBatch(std::vector<PartSites>& parts, std::vector<PartRows>& rows, std::string&) override {
        const size_t g = static_cast<size_t>(groups);
        for (size_t p = 0; p < rows.size(); ++p) {
            PartRows& pr = rows[p];
            PartSites& ps = parts[p];
            if (countsOnly)
                for (size_t i = 0; i < ps.sites.size(); ++i) {
                    const size_t at = ps.tableAt.empty() ? SIZE_MAX : ps.tableAt[i * g];
                    if (ps.sites[i].alleles <= 2 || at == SIZE_MAX) continue;
                    const size_t m = static_cast<size_t>(tableSide(ps.sites[i]));
                    const size_t lead = tableLead(ps.sites[i]);
                    countTables.push_back(
                        {pr.firstRow / g + i, lead,
                         std::vector<int>(ps.tables.begin() + static_cast<long>(at),
                                          ps.tables.begin() + static_cast<long>(at + lead + m * (m + 1) / 2))});
                }
            for (Dropped d : pr.dropped) {
                d.row += pr.firstRow;
                dropped.push_back(d);
            }
            for (ManyNote& m : pr.manyNotes) {
                m.row += pr.firstRow;
                manyNotes.push_back(std::move(m));
            }
            if (!fixed[0]) {
                // The sites stay for the text columns: their counts need not.
                std::vector<int>().swap(ps.counts);
                std::vector<int>().swap(ps.tables);
                std::vector<size_t>().swap(ps.tableAt);
                keptSites.push_back(std::move(ps));
            }
        }
        return true;
    }
};

// Gives table t the attribute "alleles" (the alleles it spans, 1 REF) from
// the `lead` indices (0 REF) at `which`, when there are any.
void setTableAlleles(SEXP t, const int* which, size_t lead);

// Reads `many` (R's list of many_settings()) into the settings of a pass;
// raises an R error naming the field at fault.
void readManySettings(SEXP many, PassSettings& settings);

// The notes of the rows of a sink, row after row: what the sink kept of
// the calls each row left out and of the notes of the test of many
// alleles, found in the order of the rows.
class RowNotes {
public:
    explicit RowNotes(const ColumnsSink& sink) : sink(sink) {}
    // Composes into `s` the note of row r, of group `group` of site `site`
    // (its texts in `text`), rows being asked for in order; false, with `s`
    // untouched, for a row without a note.
    bool compose(size_t r, const char* text, const Site& site, int group, int sexes,
                 std::string& s);

private:
    const ColumnsSink& sink;
    size_t nextDropped = 0, nextMany = 0;
};

// Raises the error (or the interrupt) of a pass that failed, once the call
// (a Call owned by `holder`) is released.
template <typename Call>
[[noreturn]] void passFailed(SEXP holder, const std::string& error, bool interrupted) {
    char message[2048];
    std::snprintf(message, sizeof message, "%s", error.c_str());
    releaseOwned<Call>(holder);
    if (takeInterrupt() || interrupted) raiseInterrupt();
    Rf_errorcall(R_NilValue, "%s", message);
}

#endif
