/*
 * The instance data of the module model written in C (module.c), which its C host (host.c)
 * reads: both include only the published interface.
 */
#ifndef CMODULE_H
#define CMODULE_H

#include "platform/op.h"

/* The data words of the program (programs/opmodule.S). */
#define CMODULE_RESULT 0x1044u

typedef struct cmoduleState {
    nlBusP bus;
    nlProcessorP cpu;
    nlWatchpointP watch; /* writes of the program's result word */
    uint32_t writesSeen;
    uint64_t writtenAt;
} cmoduleState;

#endif /* CMODULE_H */
