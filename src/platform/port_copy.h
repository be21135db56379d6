// Filling the port lists of processor instances and memory-model components from their models.
// Each runs once per object, on the first request of that list.
#pragma once

#include "platform/nl_object.h"

void nlProcRootCopyBusPorts(nlProcRootP procRoot);
void nlProcRootCopyNetPorts(nlProcRootP procRoot);
void nlProcRootCopyFIFOPorts(nlProcRootP procRoot);
void nlMMCCopyBusPorts(nlMMCP mmc);
