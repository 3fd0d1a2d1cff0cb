// What the engine asks of the program it runs in. The engine includes no
// header of R and calls nothing of it: each front end (the R package, the
// command) implements these few functions in a file of its own, and links
// that file with the engine.
#ifndef ZYGOTAB_RUN_HOST_H
#define ZYGOTAB_RUN_HOST_H

#include <cstddef>

// Whether the user asked the run to stop (Ctrl-C). The main thread only;
// callers rate-limit it (see InterruptPoll), so it may be slow.
bool hostInterruptRequested();
// Writes `text` to where progress is shown (standard error), as it is.
void hostProgressText(const char* text);
// The most threads a run may use by the front end's own settings; 0 where
// it sets none.
int hostThreadLimit();
// Zero-filled memory for count objects of `size` bytes, never null: a
// front end that cannot give it ends the call there. hostFree releases it.
void* hostCalloc(size_t count, size_t size);
void hostFree(void* p);
// ln Gamma(x) for whole x >= 1, which the constant of ln Prob adds up. The
// R package takes R's own, so that its P values keep the bits they had; a
// front end without R may take std::lgamma, which can differ in the last
// bits.
double hostLogGamma(double x);

#endif
