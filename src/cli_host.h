// What the command's main asks of its host functions (cli_host.cpp).
#ifndef ZYGOTAB_CLI_HOST_H
#define ZYGOTAB_CLI_HOST_H

// The exit status of every subcommand.
enum Status { DONE = 0, BAD_ARGUMENTS = 1, BAD_INPUT = 2, INTERRUPTED = 130 };

// SIGINT and SIGTERM from now on set the flag that hostInterruptRequested()
// reads, so that the pass stops where it can and the temporaries go.
void installStopHandlers();
// The signal that asked the run to stop, or 0.
int stopSignalSeen();

#endif
