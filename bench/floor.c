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
