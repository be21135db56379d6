// Forwarders of the platform object model to the other subsystems. The processor core and the
// processor and MMC builders that serve them are not part of this build yet.
#include "common/message.h"
#include "platform/platform_ext.h"

const char *nlExtProcessorCoreName(void *vmiProc) {
    ZLK_ABORT("processor core names are not available in this build");
}

void nlExtProcRootCopyBusPorts(nlProcRootP procRoot) {
    ZLK_ABORT("bus ports of processor models are not available in this build");
}

void nlExtProcRootCopyNetPorts(nlProcRootP procRoot) {
    ZLK_ABORT("net ports of processor models are not available in this build");
}

void nlExtProcRootCopyFIFOPorts(nlProcRootP procRoot) {
    ZLK_ABORT("FIFO ports of processor models are not available in this build");
}

void nlExtMMCCopyBusPorts(nlMMCP mmc) {
    ZLK_ABORT("bus ports of memory-model components are not available in this build");
}
