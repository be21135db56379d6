// What the platform object model asks of other subsystems.
#pragma once

#include "platform/nl_object.h"

// The processor core's full name of a processor instance handle, or NULL.
const char *nlExtProcessorCoreName(void *vmiProc);

// Fill the port lists of a processor instance or memory-model component from its model.
void nlExtProcRootCopyBusPorts(nlProcRootP procRoot);
void nlExtProcRootCopyNetPorts(nlProcRootP procRoot);
void nlExtProcRootCopyFIFOPorts(nlProcRootP procRoot);
void nlExtMMCCopyBusPorts(nlMMCP mmc);
