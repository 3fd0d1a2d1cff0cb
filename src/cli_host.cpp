// The engine's host in the command: Ctrl-C and SIGTERM set a flag that the
// pass polls, progress goes to standard error (the pass shows it when the
// flags or a terminal ask), the threads are those the flags ask for, and
// memory that cannot be had ends the process.
#include "cli_host.h"
#include "run_host.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

#define MATHLIB_STANDALONE
#include <Rmath.h>

namespace {

volatile sig_atomic_t stopSignal = 0;

void requestStop(int sig) { stopSignal = sig; }

}  // namespace

void installStopHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction current;
        // A signal the caller ignores (a job run with nohup) stays ignored.
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

int stopSignalSeen() { return stopSignal; }

bool hostInterruptRequested() { return stopSignal != 0; }

void hostProgressText(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

int hostThreadLimit() { return 0; }

void* hostCalloc(size_t count, size_t size) {
    void* p = std::calloc(count, size);
    if (!p && count && size) {
        std::fprintf(stderr, "zygotab: out of memory (%zu blocks of %zu bytes)\n", count, size);
        std::exit(2);
    }
    return p;
}

void hostFree(void* p) { std::free(p); }

// R's own, from its standalone mathematics library (linked in whole, not
// R): the C library's differs in the last bits, and so would the P values
// of the tests of many alleles from the R package's.
double hostLogGamma(double x) { return lgammafn(x); }
