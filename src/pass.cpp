// The one pass: the source hands out a batch of parts, each part is read,
// counted and tested by the thread that read it (reading and testing are
// two loops where a part's place among the rows is known only once it is
// read), the sites of many alleles of the batch are tested on the pass's
// thread, and the sink takes the batch in the order of the variants. Memory
// follows the batch, not the file, for a sink that writes its rows out.
#include "pass_sink.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// The caches of the tests' results, one lent to each part being tested.
class CachePool {
public:
    explicit CachePool(bool used) : used(used) {}
    std::unique_ptr<ResultCache> take() {
        if (!used) return nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!idle.empty()) {
                std::unique_ptr<ResultCache> c = std::move(idle.back());
                idle.pop_back();
                return c;
            }
        }
        return std::make_unique<ResultCache>();
    }
    void give(std::unique_ptr<ResultCache> c) {
        if (!c) return;
        std::lock_guard<std::mutex> hold(lock);
        idle.push_back(std::move(c));
    }

private:
    bool used;
    std::mutex lock;
    std::vector<std::unique_ptr<ResultCache>> idle;
};

// Tests the rows of part p into the sink's place for them.
void testPart(const PassSettings& settings, const SnpKernel& kernel, CachePool& caches,
              RowSink& sink, const PartSites& ps, PartRows& pr) {
    const size_t g = settings.groupNames.empty() ? 1 : settings.groupNames.size();
    RowTarget to = sink.target(pr);
    std::unique_ptr<ResultCache> cache = caches.take();
    bool many = false;
    const size_t ahead = 4;  // rows between a prefetch and its lookup
    for (size_t r = 0; r < pr.rows; ++r) {
        if (cache && r + ahead < pr.rows) {
            const Site& next = ps.sites[(r + ahead) / g];
            if (next.kind == KIND_AUTOSOME || next.kind == KIND_XY) {
                const int* c = ps.counts.data() + (r + ahead) * N_COUNT_ROWS;
                int key[ResultCache::KEY];
                snpKey(c[CALL_AA], c[CALL_AB], c[CALL_BB], key);
                cache->prefetch(key);
            }
        }
        testRow(ps.sites[r / g], ps.counts.data() + r * N_COUNT_ROWS, kernel, cache.get(),
                settings.countsOnly, to, r, pr.dropped, r);
        many = many || to.note[r] == NOTE_MANY;
        if (to.note[r] == NOTE_UNTESTED && r % g == 0) pr.listed[ps.sites[r / g].untested] += 1;
    }
    caches.give(std::move(cache));
    pr.many = many;
    if (!many) {
        sink.finishPart(ps, pr);
        pr.finished = true;
    }
}

// The rows of the batch that wait for the test of many alleles; a site
// whose reader kept no table (more alleles than the test takes) gets its
// note instead.
std::vector<std::pair<int, size_t>> manyRows(std::vector<PartSites>& parts,
                                             std::vector<PartRows>& partRows, RowSink& sink) {
    std::vector<std::pair<int, size_t>> rows;
    for (size_t p = 0; p < partRows.size(); ++p) {
        PartRows& pr = partRows[p];
        if (!pr.many) continue;
        unsigned char* notes = sink.target(pr).note;
        const PartSites& ps = parts[p];
        for (size_t r = 0; r < pr.rows; ++r) {
            if (notes[r] != NOTE_MANY) continue;
            if (ps.tableAt.empty() || ps.tableAt[r] == SIZE_MAX)
                notes[r] = NOTE_TOO_MANY;
            else
                rows.emplace_back(static_cast<int>(p), r);
        }
    }
    return rows;
}

// The test of the sites of many alleles by the engine: each site's sample
// from its genotype table, tested as "auto" plans it, its Monte Carlo
// draws from a seed of the run's seed, its name and its group.
class SiteTester {
public:
    explicit SiteTester(const PassSettings& settings) : settings(settings) {}
    bool test(const std::vector<PartSites>& parts, std::vector<PartRows>& partRows,
              const std::vector<std::pair<int, size_t>>& rows, RowSink& sink, std::string& error,
              bool& interrupted) {
        const size_t g = settings.groupNames.empty() ? 1 : settings.groupNames.size();
        std::string alleles, name;
        std::vector<std::string> names;
        for (const auto& at : rows) {
            const PartSites& ps = parts[static_cast<size_t>(at.first)];
            PartRows& pr = partRows[static_cast<size_t>(at.first)];
            const size_t r = at.second;
            const Site& s = ps.sites[r / g];
            const int* table = ps.tables.data() + ps.tableAt[r];
            const size_t lead = tableLead(s);
            alleles.assign(ps.text + s.ref.at, s.ref.len);
            alleles += ',';
            alleles.append(ps.text + s.alt.at, s.alt.len);
            name.clear();
            appendSiteName(name, ps.text, s);
            if (!tableAlleleNames(alleles, table, lead, names)) {
                error = "variant \"" + name + "\": its calls name an allele the site does not list";
                return false;
            }
            const int group = static_cast<int>(r % g);
            const ManyRow row = testManySite(table + lead, names, name, settings.many.site,
                                             siteSeed(settings.many.runSeed, name.data(), name.size(), group));
            if (row.interrupted) {
                interrupted = true;
                return false;
            }
            if (!row.error.empty()) {
                error = row.error;
                return false;
            }
            RowTarget to = sink.target(pr);
            to.col[COL_N][r] = row.n;
            to.col[COL_HET_OBS][r] = row.hetObs;
            to.col[COL_HET_EXP][r] = row.hetExp;
            to.col[COL_F][r] = row.hetExp > 0 ? 1 - row.hetObs / row.hetExp : naReal();
            for (int j = 0; j < 4; ++j) to.col[COL_P + j][r] = row.p[j];
            pr.manyNotes.push_back({r, row.note, row.upperProb});
        }
        return true;
    }

private:
    const PassSettings& settings;
};

}  // namespace

bool runPass(VariantSource& src, const PassSettings& settings, RowSink& sink, PassTotals& totals, std::string& error, bool& interrupted) noexcept {
    interrupted = false;
    try {
        const size_t g = settings.groupNames.empty() ? 1 : settings.groupNames.size();
        const SnpKernel kernel(2 * settings.samples);
        CachePool caches(settings.cacheResults && !settings.countsOnly);
        SiteTester siteTester(settings);
        std::vector<PartSites> parts;
        std::vector<PartRows> partRows;
        const bool fused = sink.placesKnown();
        auto stopped = [&]() {
            error = "interrupted";
            interrupted = true;
            return false;
        };
        const int64_t began = clockMillis();
        int64_t nextReport = began + 2000;
        bool reported = false;
        size_t rows = 0;
        for (;;) {
            int n;
            if (!src.nextBatch(settings.threads, n)) {
                error = src.error;
                return false;
            }
            if (n == 0) break;
            parts.resize(static_cast<size_t>(n));  // a part keeps its buffers from batch to batch
            partRows.assign(static_cast<size_t>(n), PartRows());
            auto test = [&](int p) {
                testPart(settings, kernel, caches, sink, parts[static_cast<size_t>(p)],
                         partRows[static_cast<size_t>(p)]);
            };
            if (!parallelFor(n, settings.threads, [&](int p) {
                    PartSites& ps = parts[static_cast<size_t>(p)];
                    src.readPart(p, ps);
                    if (!fused || !ps.error.empty()) return;
                    PartRows& pr = partRows[static_cast<size_t>(p)];
                    pr.rows = ps.sites.size() * g;
                    pr.firstRow = static_cast<size_t>(ps.firstVariant - src.firstVariant) * g;
                    test(p);
                }))
                return stopped();
            src.afterParts(parts);
            for (int p = 0; p < n; ++p) {
                const PartSites& ps = parts[static_cast<size_t>(p)];
                if (!ps.error.empty()) {
                    error = ps.error;
                    return false;
                }
                PartRows& pr = partRows[static_cast<size_t>(p)];
                pr.rows = ps.sites.size() * g;
                if (!fused) pr.firstRow = rows;
                rows += pr.rows;
            }
            if (!fused) {
                sink.grow(rows);
                if (!parallelFor(n, settings.threads, test)) return stopped();
            }
            for (const PartRows& pr : partRows)
                for (int u = 0; u < N_UNTESTED; ++u) totals.listed[u] += pr.listed[u];
            if (!settings.countsOnly) {
                const auto waiting = manyRows(parts, partRows, sink);
                if (!waiting.empty()) {
                    if (!siteTester.test(parts, partRows, waiting, sink, error, interrupted)) {
                        if (interrupted) return stopped();
                        return false;
                    }
                    if (!src.unchanged()) {
                        error = src.error;
                        return false;
                    }
                }
            }
            bool waiting = false;
            for (const PartRows& pr : partRows) waiting = waiting || !pr.finished;
            if (waiting && !parallelFor(n, settings.threads, [&](int p) {
                    PartRows& pr = partRows[static_cast<size_t>(p)];
                    if (!pr.finished) sink.finishPart(parts[static_cast<size_t>(p)], pr);
                }))
                return stopped();
            for (PartRows& pr : partRows) {
                if (!pr.error.empty()) {
                    error = pr.error;
                    return false;
                }
                totals.tested += pr.tested;
                totals.below6 += pr.below6;
                totals.below10 += pr.below10;
            }
            if (!sink.takeBatch(parts, partRows, error)) return false;
            totals.rows = static_cast<double>(rows);
            if (!src.unchanged()) {
                error = src.error;
                return false;
            }
            const int64_t now = clockMillis();
            if (settings.progress && now >= nextReport) {
                showProgress(settings.progressName.c_str(), "variants", static_cast<double>(rows) / static_cast<double>(g),
                             std::max<double>(src.variants, 0),
                             static_cast<double>(now - began) / 1000, false);
                reported = true;
                nextReport = now + 1000;
            }
        }
        if (reported) showProgress(settings.progressName.c_str(), "variants", 0, 0, 0, true);
        return true;
    } catch (const std::exception& e) {
        error = std::string("out of memory (") + e.what() + ")";
        return false;
    }
}
