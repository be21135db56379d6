// Forwarders of the memory-model components.
#include "common/message.h"
#include "vmi/ext/harness_extern.h"

// opiObjectHierName: the platform layer.
const char *mmcExtGetComponentName(vmimmcComponentP) { ZLK_ABORT("%s", __func__); }
// nlMMCCommandAdd: the platform layer.
vmiCommandP mmcExtInstallCommand(vmimmcComponentP, const char *, const char *, const char *,
                                 vmiCommandFn, void *, uint32_t) {
    ZLK_ABORT("%s", __func__);
}
