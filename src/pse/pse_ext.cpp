// Forwarders of the peripheral engine to the scheduler, which is not part of this build yet.
#include "pse/pse_ext.h"

#include "common/message.h"

bool pseExtTriggerSystemEvent(pcSchedRoot *, uint32_t) {
    ZLK_ABORT("%s", "pcSchedRootTriggerSystemEvent not available");
}
vmiProcessorP pseExtNextPeripheral(pcSchedRoot *, vmiProcessorP) {
    ZLK_ABORT("%s", "pcGetNextPSEInOrder not available");
}
