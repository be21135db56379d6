// Forwarders of the intercept libraries.
#include "common/message.h"
#include "vmi/ext/harness_extern.h"

// ossGetPlatformObject, nlExtElabCommandAdd, tclAddModelCommand: the processor core and the
// platform layer.
vmiCommandP ossExtInstallCommand(vmiProcessorP, vmiosObjectP, const char *, const char *,
                                 const char *, vmiCommandFn, void *, uint32_t) {
    ZLK_ABORT("%s", __func__);
}
