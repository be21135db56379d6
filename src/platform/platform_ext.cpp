// Forwarders of the platform object model to the other subsystems.
#include "common/message.h"
#include "platform/platform_ext.h"

const char *nlExtProcessorCoreName(void *vmiProc) {
    ZLK_ABORT("processor core names are not available in this build");
}
