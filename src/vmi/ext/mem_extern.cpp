// Forwarders of the memory model.
#include "common/message.h"
#include "vmi/ext/harness_extern.h"

// nlSchedRootCurrent: the platform layer.
vmiSchedRootP memExtGetSchedRoot(void) { ZLK_ABORT("%s", __func__); }
