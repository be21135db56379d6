// Forwarders of the peripheral engine to the scheduler.
#include "pse/pse_ext.h"

#include "core/pc_sched.h"

bool pseExtTriggerSystemEvent(pcSchedRoot *root, uint32_t index) {
    return pcSchedRootTriggerSystemEvent(root, index);
}
vmiProcessorP pseExtNextPeripheral(pcSchedRoot *root, vmiProcessorP previous) {
    return pcGetNextPSEInOrder(root, previous);
}
