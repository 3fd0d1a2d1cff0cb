// Registers the .C entry points with R, with their argument types, and the
// .Call routines: the runs on request, the library's limits and rule, the
// count's memo and the readers;
// keeps lookup by name working for callers that name the symbol directly.
#include "r_entries.h"
#include "r_plan.h"
#include "r_memory.h"

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

namespace {

// R keeps every routine as one generic pointer type; the detour through
// void(*)() is the conversion the compiler accepts without complaint.
template <typename F>
DL_FUNC routine(F* f) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

R_NativePrimitiveArgType testArgs[] = {INTSXP, INTSXP,  REALSXP, REALSXP,
                                       INTSXP, INTSXP,  REALSXP, REALSXP,
                                       INTSXP, REALSXP};
R_NativePrimitiveArgType countArgs[] = {INTSXP, INTSXP, REALSXP, INTSXP};

const R_CMethodDef cMethods[] = {
    {"xtest", routine(&xtest), 10, testArgs},
    {"mtest", routine(&mtest), 10, testArgs},
    {"xcount", routine(&xcount), 4, countArgs},
    {nullptr, nullptr, 0, nullptr}};

const R_CallMethodDef callMethods[] = {
    {"libraryLimits", routine(&libraryLimits), 0},
    {"exactRun", routine(&exactRun), 1},
    {"monteCarloRun", routine(&monteCarloRun), 1},
    {"countRun", routine(&countRun), 1},
    {"scoresRun", routine(&scoresRun), 1},
    {"extremeRuleOf", routine(&extremeRuleOf), 1},
    {"resumeInterrupt", routine(&resumeInterrupt), 0},
    {"countProbe", routine(&countProbe), 4},
    {"chromosomeKinds", routine(&chromosomeKinds), 0},
    {"readSampleFile", routine(&readSampleFile), 2},
    {"readGenepopFile", routine(&readGenepopFile), 1},
    {"vcfOpen", routine(&vcfOpen), 2},
    {"vcfClose", routine(&vcfClose), 1},
    {"snpPass", routine(&snpPass), 1},
    {"memoryPass", routine(&memoryPass), 1},
    {"pgenOpen", routine(&pgenOpen), 3},
    {"pgenClose", routine(&pgenClose), 1},
    {"pgenCounts", routine(&pgenCounts), 7},
    {"dosagecount", routine(&dosagecount), 1},
    {"snptest", routine(&snptest), 4},
    {"xChromosomeTest", routine(&xChromosomeTest), 5},
    {"bgzfCuts", routine(&bgzfCuts), 2},
    {"variantLines", routine(&variantLines), 3},
    {"pgenVariants", routine(&pgenVariants), 2},
    {"fewHetPasses", routine(&fewHetPasses), 9},
    {"foundersOnly", routine(&foundersOnly), 4},
    {"fileIdentity", routine(&fileIdentity), 1},
    {"indexRegion", routine(&indexRegion), 4},
    {"joinParts", routine(&joinParts), 4},
    {"makeTemporary", routine(&makeTemporary), 1},
    {"publishTemporary", routine(&publishTemporary), 2},
    {"dropTemporary", routine(&dropTemporary), 1},
    {"dropRows", routine(&dropRows), 3},
    {"progressLineText", routine(&progressLineText), 5},
    {"endResultRows", routine(&endResultRows), 4},
    {"fileChecksum", routine(&fileChecksum), 1},
    {"readResults", routine(&readResults), 4},
    {"resultTrailer", routine(&resultTrailer), 2},
    {"unescapeFields", routine(&unescapeFields), 1},
    {"planLimits", routine(&planLimits), 0},
    {"planObstacles", routine(&planObstacles), 3},
    {"runPlan", routine(&runPlan), 4},
    {"monteCarloBounds", routine(&monteCarloBounds), 2},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" attribute_visible void R_init_Zygotab(DllInfo* dll) {
    R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
    R_useDynamicSymbols(dll, TRUE);
    registerPackedStrings(dll);
    registerRepeatedStrings(dll);
    registerKeptRows(dll);
}
