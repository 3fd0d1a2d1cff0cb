// Table counting (being built).
#include "zygotab.h"

#include <R_ext/Error.h>

void xcount(int*, int*, double*, int*) {
    Rf_error("xcount: the table count is not available yet");
}
