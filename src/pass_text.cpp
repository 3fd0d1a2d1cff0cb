// The text sink: each part's rows formatted by the thread that tested it
// (and compressed there into BGZF members), written by the pass's thread
// in the order of the variants; and the layout of hw_snps(file, out =).
#include "pass_sink.h"
#include "rows_text.h"

#include <algorithm>

namespace {

// The offsets in t count from base, so base must be the text of the part that the site belongs to.
void appendField(std::string& s, const char* base, const TextAt& t) {
    appendEscaped(s, base + t.at, t.len);
}

// The result's columns under their names in R, 17 digits, text escaped.
class ResultColumns : public TextLayout {
public:
    explicit ResultColumns(const PassSettings& settings) : settings(settings) {}
    std::string header(int) const override {
        std::string h = "variant\tchrom\tpos\tallele_A\tallele_B";
        if (!settings.groupNames.empty()) h += "\tpop";
        // Starts at COL_N because pos is already written, ahead of the alleles. row() runs over
        // the same range, which keeps each number under its name.
        for (int c = COL_N; c < N_COLUMNS; ++c) {
            h += '\t';
            h += columnNames[c];
        }
        h += "\tupper_Prob\tnote\n";
        return h;
    }
    // Runs on several threads at once for one layout object, so it changes nothing but the
    // caller's texts and the thread's own scratch string. This layout has the default single
    // output, hence texts[0] alone.
    void row(std::string* texts, const RowView& row) const override {
        std::string& text = texts[0];
        const Site& site = *row.site;
        // A name and a note are put together first, then written escaped.
        field.clear();
        appendSiteName(field, row.text, site);
        appendEscaped(text, field.data(), field.size());
        text += '\t';
        appendField(text, row.text, site.chrom);
        text += '\t';
        appendNumber(text, row.at(COL_POS));
        text += '\t';
        appendField(text, row.text, site.ref);
        text += '\t';
        appendField(text, row.text, site.alt);
        if (!settings.groupNames.empty()) {
            const std::string& pop = settings.groupNames[static_cast<size_t>(row.group)];
            text += '\t';
            appendEscaped(text, pop.data(), pop.size());
        }
        for (int c = COL_N; c < N_COLUMNS; ++c) {
            text += '\t';
            appendNumber(text, row.at(c));
        }
        text += '\t';
        appendNumber(text, row.many ? row.many->upperProb : naReal());
        text += '\t';
        field.clear();
        appendRowNote(field, row, settings.sexes);
        appendEscaped(text, field.data(), field.size());
        // formatRows() counts these line ends to learn how many rows an output got, so a row must
        // write exactly one.
        text += '\n';
    }
    // The last line states the rows, so that a file cut short at a line is
    // told from a whole one.
    std::string trailer(int, double rows) const override { return trailerLine(rows); }

private:
    const PassSettings& settings;
    static thread_local std::string field;
};

thread_local std::string ResultColumns::field;

// Writes `text` to an output, compressed when it is; false with `error` set.
bool writeText(TextOutput& out, const std::string& text, bool last, std::string& error) {
    std::string packed;
    if (out.gzip) {
        // Empty text makes no member at all. With `last` set the end block still follows, so an
        // empty trailer still closes the gzip output.
        if (!text.empty() && !appendBgzf(text.data(), text.size(), packed)) {
            error = "cannot compress the rows for " + out.path;
            return false;
        }
        if (last) packed.append(reinterpret_cast<const char*>(bgzfEnd), sizeof bgzfEnd);
    }
    const std::string& w = out.gzip ? packed : text;
    if (std::fwrite(w.data(), 1, w.size(), out.file) != w.size()) {
        error = "cannot write " + out.path + " (is the disk full?)";
        return false;
    }
    return true;
}

// Each part's rows live in that part's own buffers, so the threads can test and format parts side
// by side without a lock. The streams and `written` are touched on the pass's thread alone.
class TextSink : public RowSink {
public:
    TextSink(const PassSettings& settings, const TextLayout& layout, std::vector<TextOutput>& outputs)
        : settings(settings), layout(layout), outputs(outputs), written(outputs.size(), 0) {}
    bool placesKnown() const override { return true; }
    // Called again for the same part when sites of many alleles are tested. pr.rows must be set
    // before the first call and stay the same: then the resizes keep the values already written.
    // Columns lie one after another, so with 3 rows, row 1 of column 2 is numbers[2 * 3 + 1].
    RowTarget target(PartRows& pr) override {
        pr.numbers.resize(pr.rows * N_COLUMNS);
        pr.notes.resize(pr.rows);
        RowTarget to;
        for (int c = 0; c < N_COLUMNS; ++c) to.col[c] = pr.numbers.data() + static_cast<size_t>(c) * pr.rows;
        to.note = pr.notes.data();
        return to;
    }
    void finishPart(const PartSites& sites, PartRows& rows) override {
        formatRows(settings, layout, outputs, sites, rows);
    }
    bool takeBatch(std::vector<PartSites>&, std::vector<PartRows>& rows, std::string& error) override {
        for (PartRows& pr : rows)
            for (size_t o = 0; o < outputs.size(); ++o) {
                const std::string& t = pr.texts[o];
                if (std::fwrite(t.data(), 1, t.size(), outputs[o].file) != t.size()) {
                    error = "cannot write " + outputs[o].path + " (is the disk full?)";
                    return false;
                }
                written[o] += pr.lines[o];
            }
        return true;
    }
    double rowsWritten(size_t output) const { return written[output]; }

private:
    const PassSettings& settings;
    const TextLayout& layout;
    std::vector<TextOutput>& outputs;
    std::vector<double> written;
};

}  // namespace

std::unique_ptr<TextLayout> resultLayout(const PassSettings& settings) {
    return std::make_unique<ResultColumns>(settings);
}

// Must run once for each part, after its last test, because it adds to the part's totals and reads
// the final notes and P values.
void formatRows(const PassSettings& settings, const TextLayout& layout,
                const std::vector<TextOutput>& outputs, const PartSites& sites, PartRows& rows) {
    const size_t n = rows.rows, outs = outputs.size();
    std::vector<std::string> text(outs);
    // A starting size only: 1000 rows over 2 outputs reserve 80000 bytes each, and a longer text
    // still grows.
    for (std::string& t : text) t.reserve(n * 160 / outs);
    const size_t g = settings.groupNames.empty() ? 1 : settings.groupNames.size();
    size_t nextDropped = 0, nextMany = 0;
    for (size_t r = 0; r < n; ++r) {
        // A site's groups are neighbouring rows: with 3 groups, row 7 is group 1 of site 2, both
        // from 0. The numbers start at row r of the first column and step by n to reach the next
        // column.
        RowView view{sites.text, &sites.sites[r / g], static_cast<int>(r % g),
                     rows.numbers.data() + r, n, rows.notes[r], nullptr, nullptr};
        // Both lists are walked once beside the rows, so their entries must ascend by row. One out
        // of order would never match, and the cursor would stay on it and hide those after it.
        if (nextDropped < rows.dropped.size() && rows.dropped[nextDropped].row == r)
            view.dropped = &rows.dropped[nextDropped++];
        if (nextMany < rows.manyNotes.size() && rows.manyNotes[nextMany].row == r)
            view.many = &rows.manyNotes[nextMany++];
        layout.row(text.data(), view);
        const double p = view.at(P_PROB);
        // NaN marks a row without a P value. A tested row counts here even if the layout left it
        // out of the text; p = 1e-8 adds to below6 but not to below10.
        if (!std::isnan(p)) {
            rows.tested += 1;
            rows.below6 += p < 1e-6;
            rows.below10 += p < 1e-10;
        }
    }
    rows.texts.assign(outs, std::string());
    rows.lines.assign(outs, 0);
    for (size_t o = 0; o < outs; ++o) {
        // Counted before the text is swapped away or compressed, and from the text itself, since a
        // layout may skip a row or send it elsewhere.
        rows.lines[o] = static_cast<double>(std::count(text[o].begin(), text[o].end(), '\n'));
        if (!outputs[o].gzip) {
            rows.texts[o].swap(text[o]);
        } else if (!text[o].empty() && !appendBgzf(text[o].data(), text[o].size(), rows.texts[o])) {
            // Kept in the part because other threads may be formatting too; runPass() looks at it
            // once they are done, before takeBatch() writes anything.
            rows.error = "cannot compress the rows for " + outputs[o].path;
            return;
        }
    }
}

bool runTextPass(VariantSource& source, const PassSettings& settings, const TextLayout& layout,
                 std::vector<TextOutput>& outputs, PassTotals& totals, std::string& error,
                 bool& interrupted) noexcept {
    interrupted = false;
    try {
        for (size_t o = 0; o < outputs.size(); ++o)
            if (!writeText(outputs[o], layout.header(static_cast<int>(o)), false, error)) return false;
        TextSink sink(settings, layout, outputs);
        // A failed or interrupted pass returns before the trailer, so its output lacks the closing
        // line. The row counts are complete only after this call.
        if (!runPass(source, settings, sink, totals, error, interrupted)) return false;
        for (size_t o = 0; o < outputs.size(); ++o) {
            if (!writeText(outputs[o], layout.trailer(static_cast<int>(o), sink.rowsWritten(o)), true,
                           error))
                return false;
            // Writes may still sit in the stream's buffer, so a full disk may show only here.
            if (std::fflush(outputs[o].file) != 0) {
                error = "cannot write " + outputs[o].path + " (is the disk full?)";
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        error = std::string("out of memory (") + e.what() + ")";
        return false;
    }
}

