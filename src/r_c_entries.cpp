// The .C entries that R's callers find by name: the exact test xtest, the
// Monte Carlo test mtest, the count xcount, and the exported steps of the
// count. Each checks its arguments, runs the engine's kernel on them and
// hands a stop by Ctrl-C or by the C stack back to R as an R condition.
// The kernels allocate through hostCalloc, which the R host serves with
// R_chk_calloc, and write the module-level variables (zygotab.h) at the end
// of a run.
#include "r_entries.h"

#include <cmath>

#define R_NO_REMAP
#include <Rinternals.h>

// On R's thread, U on the side of its observed sign, the thresholds moved
// by TIE_FACTOR. A run that a limit stopped comes back with P values of -1
// and a negative table count. Ctrl-C stops it; it then releases everything
// and hands the interrupt back to R.
void xtest(int* alleleCounts, int* numAlleles, double* observedStats,
           double* pValues, int* histStatID, int* histBinCount,
           double* histBounds, double* histData, int* timeLimitSecs,
           double* tableCountOut) {
    RunRequest q;
    char message[CHECK_MESSAGE_SIZE];
    if (const char* e = readEntryRequest("xtest", RUN_EXACT, alleleCounts, numAlleles,
                                         histStatID, histBinCount, histBounds, timeLimitSecs,
                                         q, message, sizeof message))
        Rf_error("%s", e);
    double tables = 0;
    const int why = runExactTest(q, observedStats, pValues, histData, tableCountOut, &tables);
    if (why != RUNNING)
        for (int s = 0; s < 4; s++) pValues[s] = -1;
    raiseStop(why, "xtest", q.k);
}

// R's stream, U on the side of its observed sign, the thresholds moved by
// TIE_FACTOR. numTrials comes back as the number of tables drawn whenever
// that differs from the request (up to 7 more, or fewer after a time-out);
// with none drawn the P values are NaN. Ctrl-C stops it; it then releases
// everything and hands the interrupt back to R.
void mtest(int* alleleCounts, int* numAlleles, double* observedStats,
           double* pValues, int* histStatID, int* histBinCount,
           double* histBounds, double* histData, int* timeLimitSecs,
           double* numTrials) {
    RunRequest q;
    char message[CHECK_MESSAGE_SIZE];
    if (const char* e = readEntryRequest("mtest", RUN_MONTECARLO, alleleCounts, numAlleles,
                                         histStatID, histBinCount, histBounds, timeLimitSecs,
                                         q, message, sizeof message))
        Rf_error("%s", e);
    const double requested = *numTrials;
    if (std::isnan(requested) || requested < 0 || requested > MAX_TRIALS)
        Rf_error("mtest: the number of trials must be a number from 0 to 2^53, got %g",
                 requested);
    q.trials = requested;
    double drawn = 0;
    const int why = monteCarloOnRStream(q, observedStats, pValues, histData, nullptr, &drawn);
    if (drawn != requested) *numTrials = drawn;
    if (why == STOP_INTERRUPT) raiseInterrupt();
}

// Reads the ceiling (below 1: none) from argument 3 and writes the number
// of tables there, negative when a limit stopped the count. The time limit
// counts from the end of the set-up. Ctrl-C stops it; it then releases
// everything and hands the interrupt back to R.
void xcount(int* alleleCounts, int* numAlleles, double* tableCountInOut,
            int* timeLimitSecs) {
    const int k = *numAlleles;
    int copies = 0;
    char message[CHECK_MESSAGE_SIZE];
    if (const char* e = checkSample(alleleCounts, k, sampleRules("xcount", RUN_COUNT, k), copies,
                                    message, sizeof message))
        Rf_error("%s", e);
    const int why = countTables(alleleCounts, k, *tableCountInOut, *timeLimitSecs,
                                tableCountInOut);
    raiseCountStop(why, k);
}

// Step H for a caller that has set the module-level state of a count.
void homozygote(uint32_t i, uint16_t* Rvec) {
    raiseCountStop(homozygoteStep(i, Rvec), static_cast<int>(nAlleles));
}

// Step T for (i, j); pairs outside 2 <= j < i <= k do nothing.
void heterozygote(uint32_t i, uint32_t j, uint16_t* Rvec) {
    raiseCountStop(heterozygoteStep(i, j, Rvec), static_cast<int>(nAlleles));
}
