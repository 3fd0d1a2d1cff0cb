// The run plan of a test: which algorithm runs it (the enumeration of every
// table, the walk of two alleles from the most probable table outwards, or
// the Monte Carlo test), why, in words with the figures, how many tables lie
// ahead and how the kernels are to run it (in pieces on threads, from one
// stream or many). The plan follows from the sample and the settings alone,
// never from the machine or the threads given, so that no result depends
// on them. Nothing here includes a header of R.
#ifndef ZYGOTAB_PLAN_RUN_H
#define ZYGOTAB_PLAN_RUN_H

#include <string>

// The method asked for, and the algorithm a plan runs.
enum AskedMethod : int { ASKED_AUTO = 0, ASKED_EXACT = 1, ASKED_MONTECARLO = 2 };
enum PlanMethod : int { PLAN_EXACT = 0, PLAN_WALK = 1, PLAN_MONTECARLO = 2 };

// Exact tests of three or more alleles with at least this many tables, or
// with a number that was not counted, are enumerated in pieces on threads,
// whatever the number of threads; smaller ones in one piece, where starting
// a thread would cost more than it saves.
constexpr double THREADED_TABLES = 1e6;
// Monte Carlo runs of at least this many pairings of allele copies (tables
// drawn times individuals) draw from the kernel's many streams on threads;
// their results depend on the seed and the number of trials only.
constexpr double THREADED_PAIRINGS = 1e8;
// The cost model of "auto": seconds of one thread of the exact test per
// table, and of the Monte Carlo test per table drawn and per pairing of
// allele copies. Measured once, on the development machine
// (bench/determinism.R measures them again), and kept as constants: a
// prediction from speed measured in the session would make the choice, and
// so the P values, depend on how busy the machine was.
constexpr double EXACT_TABLE_SECONDS = 1.1e-8;
constexpr double MONTECARLO_TABLE_SECONDS = 1.5e-8;
constexpr double MONTECARLO_PAIRING_SECONDS = 8.5e-10;
// Steps of the count that decides between the exact and the Monte Carlo
// test for "auto" (steps of its recursion and memo hits): a cap on work
// rather than on time, so that the choice is the same on a quiet machine
// and a busy one. About 4 s on the machine of the cost model; a count that
// needs more means far more tables than any exact test can visit.
constexpr double COUNT_WORK = 3e8;
// Seconds that "auto" lets the exact test of one sample take when the Monte
// Carlo test would be quicker, unless the front end sets another budget: a
// tenth of a second keeps the exact P value wherever it costs at most a few
// times the Monte Carlo test of a small sample, without letting the few
// samples of millions of tables take most of a run of hundreds of samples.
constexpr double AUTO_BUDGET = 0.1;

// What the plan is made from, beside the allele counts.
struct PlanSettings {
    double trials;     // Monte Carlo tables to draw
    double maxTables;  // the exact test's ceiling, infinite for none
    double budget;     // seconds of "auto" (AUTO_BUDGET unless the user said)
};

// Why the exact and the Monte Carlo test cannot take a sample; empty where
// they can.
struct PlanObstacles {
    std::string exact;
    std::string montecarlo;
};

struct RunPlan {
    int method;       // a PlanMethod
    std::string why;  // in words, with the figures
    double tables;    // tables known to lie ahead, NA (naReal) when not counted
    bool pieces;      // exact: enumerate in pieces on threads
    int streams;      // Monte Carlo: 1, or MC_STREAMS
    bool interrupted; // Ctrl-C stopped the count behind the choice: no plan
};

// The obstacles of allele counts m (k of them, largest first), the first
// named `firstName` (empty: named by its number, 1), in texts that say
// `what` ("the exact test", "the count") cannot take them.
PlanObstacles planObstacles(const int* m, int k, const std::string& firstName,
                            const char* what = "the exact test");

// The plan of the test of allele counts m (k of them, largest first) that
// `asked` (an AskedMethod) asks for, under the settings and the obstacles
// found; "auto" counts the tables (up to COUNT_WORK steps) on the calling
// thread, which must be the host's main thread.
RunPlan planRun(const int* m, int k, const PlanSettings& s, const PlanObstacles& o,
                int asked);

// The text that printf would write of `format` and its arguments.
std::string textf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One number as the front ends' texts show a setting (and R's format()
// writes it): seven significant digits at most, fixed unless the
// scientific form is narrower ("0.5", "30", "1e+05").
std::string numberText(double x);
// Seconds as a person reads them ("0.012 s", "40 s", "12 min", "3.5 hours",
// "9 days").
std::string readableSeconds(double s);

#endif
