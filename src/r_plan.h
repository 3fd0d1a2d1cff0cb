// The R front end of the run plan and of the test of a site of many
// alleles (.Call entries, r_plan.cpp).
#ifndef ZYGOTAB_R_PLAN_H
#define ZYGOTAB_R_PLAN_H

#include <R_ext/Visibility.h>

typedef struct SEXPREC* SEXP;

extern "C" {
// The plan's constants: the cost model, the thresholds of threads and
// streams, the steps of the count of "auto" and its default budget.
attribute_visible SEXP planLimits();
// Why the exact and the Monte Carlo test cannot take allele counts.
attribute_visible SEXP planObstacles(SEXP counts, SEXP firstName, SEXP what);
// The plan of the test of allele counts for the method asked.
attribute_visible SEXP runPlan(SEXP counts, SEXP method, SEXP settings, SEXP obstacles);
// The upper bounds of Monte Carlo P values from the tables drawn.
attribute_visible SEXP monteCarloBounds(SEXP p, SEXP tables);
}

#endif
