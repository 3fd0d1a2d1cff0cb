// The rules of a run's request that every front end shares: what the
// counts of each kind of run must be, the request of the .C test entries
// from their arguments, and the names of how a run ended.
#include "zygotab.h"

#include <cstring>

#include "stat_mwc.h"

SampleRules sampleRules(const char* entry, RunKind kind, int k) {
    const int workCount = k == 2 ? INT32_MAX : MAX_WORK_COUNT;
    switch (kind) {
    case RUN_EXACT: return {entry, MAX_ALLELES, workCount, true, true};
    case RUN_COUNT: return {entry, MAX_ALLELES, workCount, false, false};
    default: return {entry, MAX_LANE_ALLELES, INT32_MAX, true, true};
    }
}

const char* readEntryRequest(const char* entry, RunKind kind, int* alleleCounts,
                             int* numAlleles, int* histStatID, int* histBinCount,
                             const double* histBounds, int* timeLimitSecs, RunRequest& q,
                             char* message, size_t size) {
    std::memset(static_cast<void*>(&q), 0, sizeof q);
    q.k = *numAlleles;
    q.counts = alleleCounts;
    if (const char* e = checkSample(alleleCounts, q.k, sampleRules(entry, kind, q.k), q.S,
                                    message, size))
        return e;
    if (const char* e = checkHistogram(entry, *histStatID, *histBinCount, message, size))
        return e;
    q.side = U_BY_SIGN;
    q.band = TIE_BAND_FACTOR;
    q.threads = 1;
    q.streams = 1;
    q.histStat = *histStatID;
    q.bins = *histBinCount;
    if (q.bins != 0) {
        q.bounds[0] = histBounds[0];
        q.bounds[1] = histBounds[1];
    }
    q.timeLimit = *timeLimitSecs;
    return nullptr;
}

const char* statusName(int why, bool tableLimit) {
    if (why == STOP_INTERRUPT) return "interrupted";
    if (tableLimit) return "table limit";
    return why == RUNNING ? "complete" : "time limit";
}
