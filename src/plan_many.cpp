// The test of one site of many alleles (see plan_many.h): the sample as the
// package reads a table of genotype counts (the alleles that occur, the
// commonest first, ties in the order of their names), its observed
// statistics, the plan of "auto", and the kernels: the walk of the batch
// test for two alleles, the enumeration, or the Monte Carlo test drawing
// from the site's seed.
#include "plan_many.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stat_mwc.h"
#include "plan_run.h"
#include "run_host.h"
#include "zygotab.h"

namespace {

// The notes of a site of one allele and of none, and what every note of a
// sample with a single possible table says.
constexpr const char* ONE_TABLE = "one possible table, no information";

// A site's genotypes as a sample: allele counts largest first, the
// alleles' names in that order, the k by k table of genotype counts in that
// order (cell i, j, i >= j, at i k + j) and the individuals.
struct Sample {
    std::vector<int> counts;
    std::vector<std::string> names;
    std::vector<double> table;
    double individuals = 0;
    int64_t copies = 0;
};

Sample sampleOf(const int* cells, const std::vector<std::string>& names) {
    const size_t m = names.size();
    std::vector<int64_t> copies(m, 0);
    Sample s;
    for (size_t r = 0; r < m; r++)
        for (size_t c = 0; c <= r; c++) {
            const int x = cells[r * (r + 1) / 2 + c];
            copies[r] += x;
            copies[c] += x;
            s.individuals += x;
        }
    std::vector<size_t> order;
    for (size_t a = 0; a < m; a++)
        if (copies[a] > 0) order.push_back(a);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return copies[a] != copies[b] ? copies[a] > copies[b] : names[a] < names[b];
    });
    const size_t k = order.size();
    std::vector<size_t> rank(m, 0);
    for (size_t i = 0; i < k; i++) {
        rank[order[i]] = i;
        s.names.push_back(names[order[i]]);
        s.copies += copies[order[i]];
    }
    s.table.assign(k * k, 0);
    for (size_t r = 0; r < m; r++)
        for (size_t c = 0; c <= r; c++) {
            const int x = cells[r * (r + 1) / 2 + c];
            if (x == 0) continue;
            const size_t i = std::max(rank[r], rank[c]), j = std::min(rank[r], rank[c]);
            s.table[i * k + j] += x;
        }
    // Counts that pass an int are refused before any test (see testManySite).
    for (size_t i = 0; i < k; i++)
        s.counts.push_back(static_cast<int>(std::min<int64_t>(copies[order[i]], INT32_MAX)));
    return s;
}

// LLR, Prob, U and X2 of the sample's table, by the definitions the kernels
// evaluate for each of their tables, summed as the package's front end
// sums them (in long double), the cells column by column.
void observedStatistics(const Sample& s, double* obs) {
    const size_t k = s.counts.size();
    const double S = static_cast<double>(s.copies);
    const double n = S / 2;
    long double llr = 0, lnFactCells = 0, lnFactCounts = 0, homozygotes = 0, uSum = 0, x2 = 0;
    for (size_t i = 0; i < k; i++) lnFactCounts += std::lgamma(s.counts[i] + 1.0);
    for (size_t c = 0; c < k; c++)
        for (size_t r = c; r < k; r++) {
            const double a = s.table[r * k + c];
            const double mr = s.counts[r], mc = s.counts[c];
            const double e = r == c ? mr * mr / (S + S) : mr * mc / S;
            if (a > 0) llr += a * std::log(e / a);
            lnFactCells += std::lgamma(a + 1);
            x2 += (a - e) * (a - e) / e;
            if (r == c) {
                homozygotes += a;
                uSum += a / mr;
            }
        }
    const double h = static_cast<double>(homozygotes);
    const double lnProb = std::lgamma(n + 1) + static_cast<double>(lnFactCounts) +
                          (n - h) * std::log(2.0) - std::lgamma(S + 1) -
                          static_cast<double>(lnFactCells);
    obs[STAT_LLR] = static_cast<double>(llr);
    obs[STAT_PROB] = std::exp(lnProb);
    obs[STAT_U] = 2 * n * static_cast<double>(uSum) - n;
    obs[STAT_X2] = static_cast<double>(x2);
}

// The uniform draws of a site's Monte Carlo test: splitmix64 from the
// site's seed, 53 bits a draw.
struct SplitMix {
    uint64_t state;
};
uint64_t splitMixNext(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
double splitMixUniform(void* data) {
    return static_cast<double>(splitMixNext(static_cast<SplitMix*>(data)->state) >> 11) *
           0x1p-53;
}

// The request of a kernel run of the sample with observed values obs, as
// the package's front end makes it: U by its observed sign, ties within
// rounding, no histogram, no progress.
RunRequest requestOf(const Sample& s, const double* obs, const SiteTestSettings& settings,
                     int timeLimit) {
    RunRequest q;
    std::memset(static_cast<void*>(&q), 0, sizeof q);
    q.counts = s.counts.data();
    q.k = static_cast<int>(s.counts.size());
    q.S = static_cast<int>(s.copies);
    std::copy(obs, obs + 4, q.observed);
    q.side = U_BY_SIGN;
    q.band = TIE_BAND_ROUNDING;
    q.threads = std::max(1, std::min(settings.threads, MAX_THREADS));
    q.streams = 1;
    q.timeLimit = timeLimit;
    return q;
}

// A time limit in seconds as the kernels take it: whole seconds, no limit
// being the largest.
int limitSeconds(double timeLimit) {
    const double up = std::ceil(timeLimit);
    return up >= INT32_MAX ? INT32_MAX : static_cast<int>(up);
}

// What a test run gave.
struct Outcome {
    bool complete;
    double p[4];
    double tables;  // enumerated or drawn
};

// The exact test of two alleles by the batch kernel's walk from the most
// probable table outwards.
Outcome walkTest(const Sample& s) {
    const int homA = static_cast<int>(s.table[0]), het = static_cast<int>(s.table[2]),
              homB = static_cast<int>(s.table[3]);
    const int largest = std::max(2 * homA + het, 2 * homB + het);
    const int entries = snpLogEntries(largest);
    std::vector<double> xlnx(static_cast<size_t>(entries));
    snpLogTable(entries, xlnx.data());
    double row[7];
    snpTestVariant(homA, het, homB, xlnx.data(), entries, row, 1);
    Outcome o = {true, {row[0], row[1], row[2], row[3]}, 0};
    o.tables = std::floor(std::min(s.counts[0], s.counts[1]) / 2.0) + 1;
    return o;
}

}  // namespace

uint64_t siteSeed(int64_t runSeed, const char* name, size_t length, int group) {
    // FNV-1a over the run's seed, the name and its group, each delimited,
    // then splitmix64's finaliser to spread the bits.
    uint64_t h = 0xCBF29CE484222325ull;
    auto add = [&h](unsigned char byte) {
        h ^= byte;
        h *= 0x100000001B3ull;
    };
    const uint64_t run = static_cast<uint64_t>(runSeed);
    for (int b = 0; b < 8; b++) add(static_cast<unsigned char>(run >> (8 * b)));
    for (size_t i = 0; i < length; i++) add(static_cast<unsigned char>(name[i]));
    add(0);
    const uint32_t g = static_cast<uint32_t>(group);
    for (int b = 0; b < 4; b++) add(static_cast<unsigned char>(g >> (8 * b)));
    return splitMixNext(h);
}

bool tableAlleleNames(const std::string& alleles, const int* indices, size_t lead,
                      std::vector<std::string>& names) {
    std::vector<std::string> listed;
    size_t from = 0;
    for (;;) {
        const size_t comma = alleles.find(',', from);
        listed.push_back(alleles.substr(from, comma == std::string::npos ? std::string::npos
                                                                         : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (lead == 0) {
        names = listed;
        return true;
    }
    names.clear();
    for (size_t i = 0; i < lead; i++) {
        const int a = indices[i];
        if (a < 0 || static_cast<size_t>(a) >= listed.size()) return false;
        names.push_back(listed[static_cast<size_t>(a)]);
    }
    return true;
}

ManyRow testManySite(const int* table, const std::vector<std::string>& names,
                     const std::string& variant, const SiteTestSettings& settings,
                     uint64_t seed) {
    ManyRow row;
    row.drawn = 0;
    row.upperProb = naReal();
    // Ctrl-C is asked once a site: most sites are tested far quicker than
    // the kernels ask by themselves, and a pass of many of them must stop.
    row.interrupted = hostInterruptRequested();
    if (row.interrupted) return row;
    const Sample s = sampleOf(table, names);
    const int k = static_cast<int>(s.counts.size());
    const double S = static_cast<double>(s.copies);
    long double diagonal = 0, squares = 0;
    for (int i = 0; i < k; i++) {
        diagonal += s.table[static_cast<size_t>(i) * k + i];
        const double freq = s.counts[static_cast<size_t>(i)] / S;
        squares += freq * freq;
    }
    row.n = s.individuals;
    row.hetObs = 1 - static_cast<double>(diagonal) / s.individuals;
    row.hetExp = 1 - static_cast<double>(squares);
    if (k < 2) {
        std::fill(row.p, row.p + 4, k ? 1.0 : naReal());
        row.note = k ? std::string("monomorphic: only one allele occurs; ") + ONE_TABLE
                     : "no genotypes";
        return row;
    }
    std::fill(row.p, row.p + 4, naReal());
    const std::string where = "variant \"" + variant + "\": ";
    if (s.copies > INT32_MAX) {
        row.error = where + "the sample has " + numberText(S) + " allele copies; at most " +
                    std::to_string(INT32_MAX) + " are supported";
        return row;
    }
    const PlanObstacles obstacles = planObstacles(s.counts.data(), k, s.names[0]);
    if (!obstacles.exact.empty() && !obstacles.montecarlo.empty()) {
        row.error = where + obstacles.exact + " and " + obstacles.montecarlo;
        return row;
    }
    if (k == 2 && s.counts[1] == 1) {
        std::fill(row.p, row.p + 4, 1.0);
        const size_t single = s.counts[0] == 1 ? 0 : 1;
        row.note = "allele \"" + s.names[single] + "\" has a single copy: " + ONE_TABLE;
        return row;
    }
    double obs[4];
    observedStatistics(s, obs);
    const PlanSettings ps = {settings.trials, settings.maxTables, settings.budget};
    RunPlan plan = planRun(s.counts.data(), k, ps, obstacles, ASKED_AUTO);
    if (plan.interrupted) {
        row.interrupted = true;
        return row;
    }
    const int limit = limitSeconds(settings.timeLimit);
    const std::string limitText = numberText(settings.timeLimit);
    std::vector<std::string> notes;
    if (plan.method != PLAN_MONTECARLO) {
        Outcome o = {false, {0, 0, 0, 0}, 0};
        if (k == 2) {
            o = walkTest(s);
        } else if (limit > 0) {
            RunRequest q = requestOf(s, obs, settings, limit);
            q.pieces = plan.pieces;
            q.expected = std::isnan(plan.tables) ? 0 : plan.tables;
            double used[4], signedTables = 0, histogram[1] = {0};
            std::copy(obs, obs + 4, used);
            const int why = runExactTest(q, used, o.p, histogram, &signedTables, &o.tables);
            if (why == STOP_INTERRUPT) {
                row.interrupted = true;
                return row;
            }
            if (why == STOP_STACK) {
                row.error = textf("exactRun: %d alleles take more C stack than this R session "
                                  "allows; raise the stack limit (ulimit -s) or use the Monte "
                                  "Carlo test",
                                  k);
                return row;
            }
            if (why == STOP_NO_THREAD) {
                row.error = "exactRun: no thread could be started";
                return row;
            }
            o.complete = why == RUNNING;
        }
        if (o.complete) {
            std::copy(o.p, o.p + 4, row.p);
            row.note = textf("%d alleles: exact test of all genotypes", k);
            return row;
        }
        // A stopped enumeration has summed only part of the tables: never a result.
        if (!obstacles.montecarlo.empty()) {
            row.error = where + "the exact test reached the time limit of " + limitText +
                        " s before it had enumerated every table; raise `time_limit`";
            return row;
        }
        notes.push_back(textf("the exact test reached the time limit of %s s after %.0f "
                              "tables; the Monte Carlo test was used instead",
                              limitText.c_str(), o.tables));
        plan = planRun(s.counts.data(), k, ps, obstacles, ASKED_MONTECARLO);
    }
    if (!obstacles.montecarlo.empty()) {
        row.error = where + obstacles.montecarlo +
                    ", and the exact test would visit more than `max_tables` tables; raise "
                    "`max_tables` to run it";
        return row;
    }
    double drawn = 0;
    double p[4] = {0, 0, 0, 0};
    int why = RUNNING;
    if (limit > 0) {
        RunRequest q = requestOf(s, obs, settings, limit);
        q.streams = plan.streams;
        q.trials = settings.trials;
        SplitMix draws = {seed};
        q.uniform = {splitMixUniform, nullptr, nullptr, &draws};
        double used[4];
        std::copy(obs, obs + 4, used);
        why = runMonteCarloTest(q, used, p, nullptr, nullptr, &drawn);
        if (why == STOP_INTERRUPT) {
            row.interrupted = true;
            return row;
        }
        if (why == STOP_NO_THREAD) {
            row.error = "monteCarloRun: no thread could be started";
            return row;
        }
    } else {
        why = STOP_TIME;
    }
    if (drawn == 0) {
        row.error = where + "the Monte Carlo test reached the time limit of " + limitText +
                    " s before it drew a table; raise `time_limit`";
        return row;
    }
    std::copy(p, p + 4, row.p);
    if (why != RUNNING)
        notes.push_back(textf("the time limit stopped the Monte Carlo test after %.0f of %.0f "
                              "tables",
                              drawn, std::ceil(settings.trials / LANES) * LANES));
    if (obs[STAT_PROB] == 0) {
        // The kernel compares log(Prob); an observed probability that
        // underflows to 0 leaves no drawn table as improbable, whatever the truth.
        row.p[STAT_PROB] = naReal();
        notes.push_back("the probability of the sample is below the smallest double; its P "
                        "value is not available");
    }
    row.drawn = drawn;
    row.upperProb = monteCarloUpperBound(row.p[STAT_PROB], drawn);
    row.note = textf("%d alleles: Monte Carlo test of all genotypes (%.0f tables)", k, drawn);
    for (const std::string& note : notes) row.note += "; " + note;
    return row;
}

namespace {

// I_x(a, b), the regularised incomplete beta function, for x below its
// mean-ish point (a + 1) / (a + b + 2), by its continued fraction (modified
// Lentz), the prefactor x^a (1 - x)^b / (a B(a, b)) in logarithms; in long
// double, where ln B(a, b) of large a and b keeps its last digits.
long double incompleteBetaBelow(long double x, long double a, long double b) {
    const long double tiny = 1e-300L;
    const long double lnFront = a * std::log(x) + b * std::log1p(-x) -
                                (std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b)) -
                                std::log(a);
    long double c = 1, d = 1 - (a + b) * x / (a + 1);
    if (std::fabs(d) < tiny) d = tiny;
    d = 1 / d;
    long double f = d;
    for (int m = 1; m <= 100000; m++) {
        const long double dm = m;
        long double term = dm * (b - dm) * x / ((a + 2 * dm - 1) * (a + 2 * dm));
        d = 1 + term * d;
        if (std::fabs(d) < tiny) d = tiny;
        c = 1 + term / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        f *= d * c;
        term = -(a + dm) * (a + b + dm) * x / ((a + 2 * dm) * (a + 2 * dm + 1));
        d = 1 + term * d;
        if (std::fabs(d) < tiny) d = tiny;
        c = 1 + term / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        const long double delta = d * c;
        f *= delta;
        if (std::fabs(delta - 1) < 1e-19L) break;
    }
    return std::exp(lnFront) * f;
}

long double incompleteBeta(double x, double a, double b) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    if (x < (a + 1) / (a + b + 2)) return incompleteBetaBelow(x, a, b);
    return 1 - incompleteBetaBelow(1 - static_cast<long double>(x), b, a);
}

// The `level` quantile of the beta distribution of a and b, by bisection
// down to adjacent doubles.
double betaQuantile(double level, double a, double b) {
    if (a == 1) return -std::expm1(std::log1p(-level) / b);  // 1 - (1 - level)^(1/b)
    double lo = 0, hi = 1;
    for (int i = 0; i < 2200; i++) {
        const double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi) break;
        if (incompleteBeta(mid, a, b) < level)
            lo = mid;
        else
            hi = mid;
    }
    return lo + (hi - lo) / 2;
}

}  // namespace

double monteCarloUpperBound(double p, double tables) {
    if (!(p >= 0 && p <= 1) || !(tables >= 1)) return naReal();
    const double hits = std::nearbyint(p * tables);
    if (!(hits < tables)) return 1;
    return betaQuantile(MC_BOUND_LEVEL, hits + 1, tables - hits);
}
