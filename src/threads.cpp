// Threads of one run: the work of a large exact or Monte Carlo test is
// shared among threads of the library's own while R's thread watches the
// time limit and Ctrl-C for all of them, and reports the progress of the
// run. The threads call nothing of R; R's thread calls R_ToplevelExec
// (through interruptRequested), which returns whatever R does, and the
// run's report, which writes to R's console.
#include "zygotab.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <R_ext/Print.h>

namespace {

// How often R's thread looks at the clock and for Ctrl-C while it waits.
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

void progressLine(const char* what, double done, double total, bool last) {
    if (last) {
        REprintf("\r%60s\r", "");
    } else if (total > 0) {
        REprintf("\r%s: %5.1f%% of %.3g tables", what, 100 * std::min(done / total, 1.0),
                 total);
    } else {
        REprintf("\r%s: %.3g tables", what, done);
    }
}
