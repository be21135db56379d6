// Forwarders of the memory-model components.
#include "common/message.h"
#include "vmi/ext/abort_forwarder.h"
#include "vmi/ext/harness_extern.h"

// Both need the platform object of a component, which only the component layer of the memory
// model can give.
ZLK_EXT_ABORTS(const char *, mmcExtGetComponentName, (vmimmcComponentP),
               "opiObjectHierName of the object mmcGetComponentNameImpl's layer keeps");
ZLK_EXT_ABORTS(vmiCommandP, mmcExtInstallCommand,
               (vmimmcComponentP, const char *, const char *, const char *, vmiCommandFn, void *,
                uint32_t),
               "nlMMCCommandAdd with the object mmcAddCommand's layer keeps");
