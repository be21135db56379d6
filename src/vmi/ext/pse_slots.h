// Slots served by the peripheral engine, for the native libraries of peripheral programs.
#pragma once

#include "pse/pse.h"
#include "vmi/ext/slot_binding.h"

namespace pseSlots {

inline void triggerEvent(vmiProcessorP processor, Uns32 event) {
    pseEventTrigger(processor, "vmipseTriggerEvent", event);
}

} // namespace pseSlots

VMI_BIND(vmipseTriggerEvent, pseSlots::triggerEvent)
