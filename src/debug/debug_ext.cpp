// Forwarders of the debug subsystem to the others.
#include "common/message.h"
#include "debug/debug_ext.h"

void dvExtThreadSuspend(void) {
    ZLK_ABORT("processor thread suspension is not available in this build");
}
