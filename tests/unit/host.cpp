// A host for the engine's kernels without R: no Ctrl-C, no progress, no
// thread limit, lgamma from the C++ library, and memory from calloc with a
// count of the blocks not yet released, which the tests read.
#include <cmath>
#include <cstdlib>

#include "run_host.h"
#include "test_host.h"

namespace {
long blocksHeld = 0;
}

long hostBlocksHeld() { return blocksHeld; }

bool hostInterruptRequested() { return false; }

void hostProgressText(const char*) {}

int hostThreadLimit() { return 0; }

void* hostCalloc(size_t count, size_t size) {
    void* p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (p == nullptr) std::abort();
    blocksHeld++;
    return p;
}

void hostFree(void* p) {
    if (p != nullptr) blocksHeld--;
    std::free(p);
}

double hostLogGamma(double x) { return std::lgamma(x); }
