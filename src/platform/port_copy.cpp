// Port copies from models. The processor and MMC builders own these; until they exist a request
// for a model's ports cannot be served.
#include "common/message.h"
#include "platform/nl_names.h"
#include "platform/port_copy.h"

void nlProcRootCopyBusPorts(nlProcRootP procRoot) {
    ZLK_ABORT("bus ports of '%s' cannot be read from its model in this build",
              nlObjectHierName(procRoot));
}

void nlProcRootCopyNetPorts(nlProcRootP procRoot) {
    ZLK_ABORT("net ports of '%s' cannot be read from its model in this build",
              nlObjectHierName(procRoot));
}

void nlProcRootCopyFIFOPorts(nlProcRootP procRoot) {
    ZLK_ABORT("FIFO ports of '%s' cannot be read from its model in this build",
              nlObjectHierName(procRoot));
}

void nlMMCCopyBusPorts(nlMMCP mmc) {
    ZLK_ABORT("bus ports of '%s' cannot be read from its model in this build",
              nlObjectHierName(mmc));
}
