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

}  // namespace

bool runPass(VariantSource& src, const PassSettings& settings, RowSink& sink, ManyTester* many,
             PassTotals& totals, std::string& error, bool& interrupted) noexcept {
    interrupted = false;
    try {
        const size_t g = settings.groupNames.empty() ? 1 : settings.groupNames.size();
        const SnpKernel kernel(2 * settings.samples);
        CachePool caches(settings.cacheResults && !settings.countsOnly);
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
            parts.assign(static_cast<size_t>(n), PartSites());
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
                    if (!many) {
                        error = "no test of many alleles was given to the pass";
                        return false;
                    }
                    if (!many->test(parts, partRows, waiting, sink, error, interrupted)) {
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
                showProgress("hw_snps", "variants", static_cast<double>(rows) / static_cast<double>(g),
                             std::max<double>(src.variants, 0),
                             static_cast<double>(now - began) / 1000, false);
                reported = true;
                nextReport = now + 1000;
            }
        }
        if (reported) showProgress("hw_snps", "variants", 0, 0, 0, true);
        return true;
    } catch (const std::exception& e) {
        error = std::string("out of memory (") + e.what() + ")";
        return false;
    }
}
