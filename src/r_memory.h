// The .Call entries of the pass over variants in memory, and of the texts
// of its notes that R still needs.
#ifndef ZYGOTAB_R_MEMORY_H
#define ZYGOTAB_R_MEMORY_H

#define R_NO_REMAP
#include <R_ext/Visibility.h>
#include <Rinternals.h>

extern "C" attribute_visible SEXP memoryPass(SEXP request);
// (r_columns.cpp) The notes of rows that say nothing of their site.
extern "C" attribute_visible SEXP rowNoteTexts();

#endif
