// `zygotab genepop` (cli_genepop.h): the file read by the engine's reader,
// each population's genotype table of each locus over the alleles seen in
// it, tested by the engine's test of a site of many alleles (which takes
// two alleles by the walk of the batch kernel, as hw_test() does), and the
// rows written population by population, each locus in the file's order.
#include "cli_genepop.h"
#include "cli_host.h"
#include "cli_outputs.h"
#include "plan_many.h"
#include "plan_run.h"
#include "read_genepop.h"
#include "rows_text.h"
#include "zygotab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

const char* const HEADER = "locus\tpop\tn\talleles\thet_obs\thet_exp\tp_Prob\tmethod\tnote\n";

// The genotype table of `locus` over the individuals of population `pop`:
// the alleles seen (in the order of their codes) and the lower triangle
// row by row, as testManySite takes it.
void tableOf(const GenepopFile& f, const GenepopLocus& locus, int pop,
             std::vector<std::string>& names, std::vector<int>& cells) {
    names.clear();
    for (size_t r = 0; r < locus.genotypes.size(); ++r) {
        const std::string& g = locus.genotypes[r];
        if (f.population[r] != pop || g.empty()) continue;
        names.push_back(firstAllele(g, locus.digits));
        names.push_back(secondAllele(g, locus.digits));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    cells.assign(names.size() * (names.size() + 1) / 2, 0);
    auto index = [&](const std::string& a) {
        return static_cast<size_t>(std::lower_bound(names.begin(), names.end(), a) - names.begin());
    };
    for (size_t r = 0; r < locus.genotypes.size(); ++r) {
        const std::string& g = locus.genotypes[r];
        if (f.population[r] != pop || g.empty()) continue;
        const size_t a = index(firstAllele(g, locus.digits)), b = index(secondAllele(g, locus.digits));
        const size_t hi = std::max(a, b), lo = std::min(a, b);
        ++cells[hi * (hi + 1) / 2 + lo];
    }
}

void appendText(std::string& s, const std::string& t) {
    s += '\t';
    appendEscaped(s, t.data(), t.size());
}

void appendValue(std::string& s, double x) {
    s += '\t';
    appendNumber(s, x);
}

}  // namespace

int runGenepop(const GenepopOptions& o, void (*say)(const std::string&)) {
    GenepopFile f;
    std::string error;
    if (!readGenepop(o.file.c_str(), f, error)) {
        say(error);
        return BAD_INPUT;
    }
    if (!f.note.empty()) say(f.note);
    TextOutput out;
    if (o.out == "-") {
        out.file = stdout;
        out.path = "standard output";
    } else if (!openOutput(o.out + ".loci", {o.file}, out, error)) {
        say(error);
        return BAD_ARGUMENTS;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    const SiteTestSettings settings = {1e5, 1e8, AUTO_BUDGET, HUGE_VAL,
                                       o.threads > 0 ? o.threads : cores ? static_cast<int>(cores) : 1};
    std::vector<std::string> names;
    std::vector<int> cells;
    std::string text = HEADER;
    for (int pop = 0; pop < static_cast<int>(f.populations.size()); ++pop)
        for (const GenepopLocus& locus : f.loci) {
            tableOf(f, locus, pop, names, cells);
            appendEscaped(text, locus.name.data(), locus.name.size());
            appendText(text, f.populations[static_cast<size_t>(pop)]);
            if (names.empty()) {
                text += "\t0\t0\tNA\tNA\tNA\tnone\tno genotypes\n";
                continue;
            }
            const uint64_t seed = siteSeed(static_cast<int64_t>(o.seed), locus.name.data(),
                                           locus.name.size(), pop);
            const ManyRow row = testManySite(cells.data(), names, locus.name, settings, seed);
            if (row.interrupted || stopSignalSeen()) {
                dropOutputs();
                say("stopped: no output was written");
                return INTERRUPTED;
            }
            if (!row.error.empty()) {
                dropOutputs();
                say(o.file + ": population \"" + f.populations[static_cast<size_t>(pop)] + "\", " +
                    row.error);
                return BAD_INPUT;
            }
            appendValue(text, row.n);
            appendValue(text, static_cast<double>(names.size()));
            // The share of heterozygotes as hw_test() works it out, (n - homozygotes)
            // / n, which may differ in the last digit from the pass's 1 - homozygotes / n.
            double homozygotes = 0;
            for (size_t a = 0; a < names.size(); ++a) homozygotes += cells[a * (a + 3) / 2];
            appendValue(text, (row.n - homozygotes) / row.n);
            appendValue(text, row.hetExp);
            appendValue(text, row.p[STAT_PROB]);
            // One possible table (one allele, or two with one copy of one) is
            // tested by no method.
            const bool single = names.size() < 2 ||
                                (names.size() == 2 && std::min(2 * cells[0] + cells[1],
                                                               cells[1] + 2 * cells[2]) == 1);
            appendText(text, single ? "none" : row.drawn > 0 ? "montecarlo" : "exact");
            appendText(text, row.note);
            text += '\n';
        }
    if (std::fwrite(text.data(), 1, text.size(), out.file) != text.size() ||
        std::fflush(out.file) != 0) {
        dropOutputs();
        say("cannot write " + out.path);
        return BAD_INPUT;
    }
    if (o.out == "-") return DONE;
    std::vector<TextOutput> outputs = {out};
    if (!publishOutputs(outputs, error)) {
        say(error);
        return BAD_INPUT;
    }
    return DONE;
}
