// Threads of one run: the work of a large exact or Monte Carlo test, of a
// block of a genotype file or of a batch of variants is shared among
// threads of the library's own while the caller's thread watches the time
// limit and Ctrl-C for all of them, and reports the progress of the run.
// Nothing here calls R: Ctrl-C is asked of the host (through
// interruptRequested), progress goes to hostProgressText and the host's
// limit of threads comes from hostThreadLimit (run_host.h).
#include "run_host.h"
#include "zygotab.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How often the watching thread looks at the clock and for Ctrl-C while it
// waits.
constexpr int WATCH_MS = 20;
// A run that reports its progress does so first after FIRST_REPORT_MS,
// then every REPORT_MS.
constexpr int FIRST_REPORT_MS = 2000;
constexpr int REPORT_MS = 1000;

struct Finish {
    std::mutex lock;
    std::condition_variable done;
    int finished = 0;
};

// When the run that the calling thread watches began (clockMillis), for
// the rate and the time left of its progress lines.
int64_t runBegan = 0;
// The length of the progress line last written, which the next one
// covers: a shorter line would leave the end of a longer one showing.
size_t shownLength = 0;

// Appends to out (of `size` bytes, `used` of them taken) the whole number x
// with a comma between thousands; from 1e15, where doubles stop counting
// one by one, in three significant digits.
void appendCount(char* out, size_t size, size_t& used, double x) {
    char digits[40];
    if (!(x < 1e15)) {
        std::snprintf(digits, sizeof digits, "%.3g", x);
    } else {
        char plain[24];
        const int n = std::snprintf(plain, sizeof plain, "%.0f", std::max(0.0, x));
        int d = 0;
        for (int i = 0; i < n; ++i) {
            if (i > 0 && (n - i) % 3 == 0) digits[d++] = ',';
            digits[d++] = plain[i];
        }
        digits[d] = '\0';
    }
    used += static_cast<size_t>(std::snprintf(out + used, size - std::min(used, size), "%s", digits));
    used = std::min(used, size - 1);
}

// Appends the duration of `seconds` as "42 s", "3 min 07 s" or "2 h 05 min".
void appendDuration(char* out, size_t size, size_t& used, double seconds) {
    const double s = std::ceil(std::max(0.0, seconds));
    int n;
    if (s < 60)
        n = std::snprintf(out + used, size - used, "%.0f s", s);
    else if (s < 3600)
        n = std::snprintf(out + used, size - used, "%.0f min %02.0f s", std::floor(s / 60),
                          std::fmod(s, 60));
    else
        n = std::snprintf(out + used, size - used, "%.0f h %02.0f min", std::floor(s / 3600),
                          std::floor(std::fmod(s, 3600) / 60));
    used = std::min(used + static_cast<size_t>(std::max(n, 0)), size - 1);
}

void raise(std::atomic<int>& cause, int to) {
    int running = RUNNING;
    cause.compare_exchange_strong(running, to);
}

}  // namespace

int runThreads(int threads, void (*work)(void*, int), void* data,
               std::atomic<int>& cause, time_t start, int timeLimit,
               void (*report)(void*, bool)) {
    // A limit that has passed already stops the run before it starts.
    if (static_cast<int64_t>(time(nullptr) - start) >= static_cast<int64_t>(timeLimit))
        raise(cause, STOP_TIME);
    Finish finish;
    std::vector<std::thread> pool;
    try {
        pool.reserve(static_cast<size_t>(threads));
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&finish, work, data, t] {
                work(data, t);
                std::lock_guard<std::mutex> hold(finish.lock);
                finish.finished++;
                finish.done.notify_one();
            });
    } catch (...) {
        // Fewer threads than asked for: those that started share the work.
    }
    const int started = static_cast<int>(pool.size());
    InterruptPoll poll;
    startInterruptPoll(poll);
    bool interrupted = false;
    const int64_t began = clockMillis();
    runBegan = began;
    int64_t nextReport = began + FIRST_REPORT_MS;
    bool reported = false;
    {
        std::unique_lock<std::mutex> hold(finish.lock);
        while (finish.finished < started) {
            finish.done.wait_for(hold, std::chrono::milliseconds(WATCH_MS));
            if (interrupted) continue;
            hold.unlock();
            if (static_cast<int64_t>(time(nullptr) - start) >= static_cast<int64_t>(timeLimit))
                raise(cause, STOP_TIME);
            const int64_t now = clockMillis();
            if (report && now >= nextReport) {
                report(data, false);
                reported = true;
                nextReport = now + REPORT_MS;
            }
            if (interruptRequested(poll, now)) {
                interrupted = true;
                // Ctrl-C is the user's word: it outranks a time limit.
                int seen = cause.load();
                while (seen != STOP_STACK && seen != STOP_INTERRUPT &&
                       !cause.compare_exchange_weak(seen, STOP_INTERRUPT)) {
                }
            }
            hold.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    if (reported) report(data, true);
    return started;
}

void stopAllThreads(std::atomic<int>& cause, int why) { raise(cause, why); }

namespace {

// The parts of one parallel loop, handed out in order to whichever thread
// asks next.
struct PartLoop {
    int parts;
    void (*job)(void*, int);
    void* data;
    void (*report)(void*, bool);
    void* reportData;
    std::atomic<int> next{0};
    std::atomic<int>* cause;
};

void takeParts(void* loopData, int) {
    PartLoop& loop = *static_cast<PartLoop*>(loopData);
    while (loop.cause->load(std::memory_order_relaxed) == RUNNING) {
        const int part = loop.next.fetch_add(1);
        if (part >= loop.parts) return;
        loop.job(loop.data, part);
    }
}

void reportLoop(void* loopData, bool last) {
    PartLoop& loop = *static_cast<PartLoop*>(loopData);
    loop.report(loop.reportData, last);
}

// Set by a loop that Ctrl-C stopped, until the entry takes it.
std::atomic<bool> interruptSeen{false};
// The stop cause of the loop running, if any.
std::atomic<std::atomic<int>*> runningCause{nullptr};

}  // namespace

bool parallelFor(int parts, int threads, void (*job)(void*, int), void* data,
                 void (*report)(void*, bool), void* reportData) {
    if (parts <= 0) return true;
    if (interruptSeen.load()) return false;
    std::atomic<int> cause{RUNNING};
    PartLoop loop{parts, job, data, report, reportData, {0}, &cause};
    const int asked = std::max(1, std::min({threads, parts, MAX_THREADS}));
    // No time limit: a loop ends when its parts are done or on Ctrl-C.
    runningCause.store(&cause);
    const int ran = runThreads(asked, takeParts, &loop, cause, time(nullptr), INT_MAX,
                               report ? reportLoop : nullptr);
    if (ran == 0) takeParts(&loop, 0);  // no thread could start: this one does it all
    runningCause.store(nullptr);
    if (cause.load() == STOP_INTERRUPT) {
        interruptSeen.store(true);
        return false;
    }
    return true;
}

bool takeInterrupt() { return interruptSeen.exchange(false); }

bool parallelStopping() {
    const std::atomic<int>* cause = runningCause.load();
    return cause && cause->load(std::memory_order_relaxed) != RUNNING;
}

int threadsAllowed(int asked) {
    int t = std::max(1, std::min(asked, MAX_THREADS));
    if (const char* limit = std::getenv("OMP_THREAD_LIMIT")) {
        char* end;
        const long most = std::strtol(limit, &end, 10);
        if (end != limit && *end == '\0' && most >= 1) t = static_cast<int>(std::min<long>(t, most));
    }
    const int most = hostThreadLimit();
    if (most >= 1 && most < t) t = most;
    return t;
}

size_t progressText(char* out, size_t size, const char* what, const char* unit, double done,
                    double total, double seconds) {
    size_t used = 0;
    auto text = [&](const char* t) {
        const int n = std::snprintf(out + used, size - used, "%s", t);
        used = std::min(used + static_cast<size_t>(std::max(n, 0)), size - 1);
    };
    text(what);
    text(": ");
    appendCount(out, size, used, done);
    if (total > 0) {
        text(" / ");
        appendCount(out, size, used, total);
    }
    text(" ");
    text(unit);
    if (total > 0) {
        char percent[24];
        std::snprintf(percent, sizeof percent, " (%.1f%%)", 100 * std::min(done / total, 1.0));
        text(percent);
    }
    if (seconds > 0) {
        const double rate = done / seconds;
        text(", ");
        // A slow rate keeps its digits: "0.25 tables/s", not "0".
        if (rate < 100) {
            char slow[24];
            std::snprintf(slow, sizeof slow, "%.3g", rate);
            text(slow);
        } else {
            appendCount(out, size, used, std::round(rate));
        }
        text(" ");
        text(unit);
        text("/s");
        if (total > 0 && rate > 0) {
            text(", ");
            appendDuration(out, size, used, std::max(0.0, total - done) / rate);
            text(" left");
        }
    }
    return used;
}

void showProgress(const char* what, const char* unit, double done, double total, double seconds,
                  bool last) {
    // The line and the blanks that cover what is left of a longer one.
    char shown[2 * 256 + 4];
    if (last) {
        std::snprintf(shown, sizeof shown, "\r%*s\r", static_cast<int>(shownLength), "");
        hostProgressText(shown);
        shownLength = 0;
        return;
    }
    char line[256];
    const size_t n = progressText(line, sizeof line, what, unit, done, total, seconds);
    std::snprintf(shown, sizeof shown, "\r%s%*s", line,
                  static_cast<int>(shownLength > n ? shownLength - n : 0), "");
    hostProgressText(shown);
    shownLength = n;
}

void progressLine(const char* what, double done, double total, bool last) {
    showProgress(what, "tables", done, total, static_cast<double>(clockMillis() - runBegan) / 1000,
                 last);
}
