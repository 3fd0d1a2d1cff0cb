// Monte Carlo test (being built).
#include "zygotab.h"

#include <R_ext/Error.h>

void mtest(int*, int*, double*, double*, int*, int*, double*, double*, int*,
           double*) {
    Rf_error("mtest: the Monte Carlo test is not available yet");
}
