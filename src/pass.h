// The one pass over a genotype file, for any front end: a source reads a
// batch of parts (blocks of variants), the threads count and test each
// part and hand its rows to a sink, and the sink puts them where they go
// (R's columns, or text) in the order of the variants. Sites of more than
// two alleles are tested by the engine too, after each batch.
#ifndef ZYGOTAB_PASS_H
#define ZYGOTAB_PASS_H

#include "plan_many.h"
#include "plan_run.h"
#include "rows_schema.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// How the sites of more than two alleles are tested: the plan of "auto"
// under these settings, each site drawing its Monte Carlo tables from a
// seed made of the run's seed and the site's name and group.
struct ManySettings {
    SiteTestSettings site{1e5, 1e8, AUTO_BUDGET, HUGE_VAL, 1};
    int64_t runSeed = 0;
};

// What a pass is asked to do besides reading.
struct PassSettings {
    int threads = 1;
    int samples = 0;            // the samples counted, of all groups
    bool countsOnly = false;    // counts alone: no test
    bool cacheResults = true;   // tests of counts met before are looked up
    bool progress = false;      // a progress line through the host
    std::string progressName = "hw_snps";  // what the line says is running
    int sexes = SEXES_KNOWN;    // where the samples' sexes come from (a SexesFrom: notes on X)
    std::vector<std::string> groupNames;  // the populations; empty for all samples as one
    ManySettings many;
};

// What a pass wrote or found, over all its rows.
struct PassTotals {
    double rows = 0;                   // rows, a site's for each group
    double tested = 0;                 // rows with a P value
    double below6 = 0, below10 = 0;    // ... below 1e-6 and 1e-10
    double listed[N_UNTESTED] = {};    // variants the reader listed untested, by why
};

// ---- Text ----

// How rows are written as text: for each of `outputs()` outputs (plink's
// layout puts X in a file of its own) a header, the text of each row, and
// a last line. row() runs on the threads, for rows of one part in order,
// and may append nothing to any output (a row that a layout leaves out).
class TextLayout {
public:
    virtual ~TextLayout() = default;
    virtual int outputs() const { return 1; }
    virtual std::string header(int output) const = 0;
    // Appends the row's text to texts[o] for the outputs o it goes to.
    virtual void row(std::string* texts, const RowView& row) const = 0;
    // The last line of output `output`, once `rows` rows went to it.
    virtual std::string trailer(int output, double rows) const {
        (void)output;
        (void)rows;
        return std::string();
    }
};

// The layout of hw_snps(file, out =): the result's columns under their
// names in R, tab-separated, 17 significant digits, escaped text, and a
// last line that states the rows.
std::unique_ptr<TextLayout> resultLayout(const PassSettings& settings);

// Where an output's text goes: an open stream (a temporary beside the
// target, a pipe, standard output), as plain text or BGZF (gzip) members.
struct TextOutput {
    FILE* file = nullptr;
    std::string path;  // for messages
    bool gzip = false;
};

// Runs the pass over `source`, writing its rows by `layout` to `outputs`
// (layout.outputs() of them), and flushes them. False with `error` set on a
// fault; `interrupted` when Ctrl-C stopped it.
bool runTextPass(VariantSource& source, const PassSettings& settings, const TextLayout& layout,
                 std::vector<TextOutput>& outputs, PassTotals& totals, std::string& error,
                 bool& interrupted) noexcept;

#endif
