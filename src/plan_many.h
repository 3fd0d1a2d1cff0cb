// The test of one site of more than two alleles, as hw_snps() gives its
// row by every route (the pass over a file, calls in memory): the sample
// made from the site's genotype table, the test that "auto" plans for it
// (plan_run.h), run by the kernels on the calling thread, and the row's
// numbers and note. Its Monte Carlo draws come from a seed of the site's
// own, made of the run's seed, the site's name and its group, so that the
// row is the same whatever cut a file into parts, batches or shards, and
// whatever order the sites were tested in. Nothing here includes a header
// of R.
#ifndef ZYGOTAB_PLAN_MANY_H
#define ZYGOTAB_PLAN_MANY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The settings of the test of a site (the method is "auto").
struct SiteTestSettings {
    double trials;     // Monte Carlo tables to draw
    double maxTables;  // the exact test's ceiling, infinite for none
    double budget;     // seconds of "auto"
    double timeLimit;  // seconds, as given (infinite for none)
    int threads;       // that one test may use
};

// The row of a site: individuals, observed and expected heterozygosity,
// the P values of LLR, Prob, U and X2 (NA where there are none), the tables
// a Monte Carlo test drew (0 for other tests) and the upper bound of its P
// value of Prob (NA for other tests), and the note. With `error` not empty
// the site could not be tested and the call is to stop with that text;
// `interrupted` says that Ctrl-C stopped it. Neither leaves a row.
struct ManyRow {
    double n, hetObs, hetExp;
    double p[4];
    double drawn;
    double upperProb;
    std::string note;
    std::string error;
    bool interrupted;
};

// The seed of the Monte Carlo draws of the site named `name` (`length`
// bytes of UTF-8: its ID, or CHROM:POS where it has none) in group `group`
// (from 0) of a run whose seed is `runSeed`.
uint64_t siteSeed(int64_t runSeed, const char* name, size_t length, int group);

// The names of the alleles of a site's table, into `names`, from its
// alleles as the file lists them, "REF,ALT1,ALT2" (joined by commas), and
// the indices (0 REF, 1 the first ALT, ...) of the `lead` alleles the table
// spans where it spans those alone (lead 0: all of them); false when an
// index names no allele listed.
bool tableAlleleNames(const std::string& alleles, const int* indices, size_t lead,
                      std::vector<std::string>& names);

// Tests the site named `variant` from its genotype table over the alleles
// `names` (the lower triangle row by row, 11, 21, 22, 31, ...: m (m + 1) / 2
// counts for m names), drawing from `seed` (siteSeed's). On the host's main
// thread; a Ctrl-C the host reports stops it first.
ManyRow testManySite(const int* table, const std::vector<std::string>& names,
                     const std::string& variant, const SiteTestSettings& s, uint64_t seed);

// The one-sided 95% Clopper-Pearson upper bound of a Monte Carlo P value p,
// the share of `tables` drawn tables that were as extreme as the sample: NA
// where p is NA or no table was drawn.
double monteCarloUpperBound(double p, double tables);
// The confidence level of that bound.
constexpr double MC_BOUND_LEVEL = 0.95;

#endif
