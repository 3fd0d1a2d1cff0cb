// Threads of one run: the work of a large exact or Monte Carlo test is
// shared among threads of the library's own while R's thread watches the
// time limit and Ctrl-C for all of them. The threads call nothing of R;
// R's thread calls nothing but R_ToplevelExec (through interruptRequested),
// which returns whatever R does.
#include "zygotab.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How often R's thread looks at the clock and for Ctrl-C while it waits.
constexpr int WATCH_MS = 20;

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
               std::atomic<int>& cause, time_t start, int timeLimit) {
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
    {
        std::unique_lock<std::mutex> hold(finish.lock);
        while (finish.finished < started) {
            finish.done.wait_for(hold, std::chrono::milliseconds(WATCH_MS));
            if (interrupted) continue;
            hold.unlock();
            if (static_cast<int64_t>(time(nullptr) - start) >= static_cast<int64_t>(timeLimit))
                raise(cause, STOP_TIME);
            if (interruptRequested(poll)) {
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
    return started;
}

void stopAllThreads(std::atomic<int>& cause, int why) { raise(cause, why); }
