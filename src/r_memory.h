// The .Call entry of the pass over variants in memory.
#ifndef ZYGOTAB_R_MEMORY_H
#define ZYGOTAB_R_MEMORY_H

#define R_NO_REMAP
#include <R_ext/Visibility.h>
#include <Rinternals.h>

extern "C" attribute_visible SEXP memoryPass(SEXP request);

#endif
