// System events of peripheral programs: start of simulation, end of simulation and end of
// pre-simulation, triggered once per run.
#include "common/message.h"
#include "pse/pse.h"
#include "pse/pse_ext.h"

// Peripheral programs get their system events once the engine runs them; a platform without
// peripherals only records the trigger.
void pseSystemEventTrigger(pcSchedRoot *root, uint32_t index) {
    if (!pseExtTriggerSystemEvent(root, index)) {
        return;
    }
    if (pseExtNextPeripheral(root, nullptr)) {
        ZLK_ABORT("peripheral programs are not available in this build (system event %u)", index);
    }
}
