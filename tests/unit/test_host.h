// What the unit tests' host (host.cpp) tells them.
#ifndef ZYGOTAB_TEST_HOST_H
#define ZYGOTAB_TEST_HOST_H

// Blocks that hostCalloc gave and hostFree has not released.
long hostBlocksHeld();

#endif
