/* The floor that no exact test can beat: the logarithms its lookup tables
   need and one exponential per table, with nothing else around them. The
   arguments vary per call so that the compiler cannot fold the work away. */
#include <math.h>

void floorLoop(int *nLog, double *nExp, double *sink) {
    double acc = 0;
    for (int j = 1; j <= *nLog; j++) acc += log((double) j);
    const double step = -1.0 / (*nExp + 1.0);
    double x = 0;
    for (double t = 0; t < *nExp; t++) {
        acc += exp(x);
        x += step;
    }
    *sink = acc;
}

/* The memory that the exact test's lookup tables of counts (m1, m2) occupy,
   allocated zero-filled and written once, as each call must: on machines
   where first touches of fresh pages are dear, this alone can outweigh the
   arithmetic of the plain floor. */
#include <stdlib.h>

void floorTables(int *m1, int *m2, double *sink) {
    const size_t sizes[7] = {*m1 + 1, *m1 + 1, *m1 / 2 + 1, *m2 / 2 + 1,
                             *m1 / 2 + 1, *m2 / 2 + 1, *m2 + 1};
    double acc = 0;
    for (int t = 0; t < 7; t++) {
        double *table = calloc(sizes[t], sizeof(double));
        for (size_t j = 0; j < sizes[t]; j++) table[j] = (double) j;
        acc += table[sizes[t] / 2];
        free(table);
    }
    *sink = acc;
}
