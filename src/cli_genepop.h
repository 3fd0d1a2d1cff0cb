// `zygotab genepop`: the test of each locus in each population of a
// genepop file, as the R package's hw_test(read_genepop(file)) gives it.
#ifndef ZYGOTAB_CLI_GENEPOP_H
#define ZYGOTAB_CLI_GENEPOP_H

#include "cli_args.h"

// Runs the subcommand; its exit status (a Status of cli_host.h). Errors
// and notes go to standard error through `say`.
int runGenepop(const GenepopOptions& o, void (*say)(const std::string&));

#endif
