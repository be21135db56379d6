// Slots served by the peripheral engine, for the native libraries of peripheral programs.
#pragma once

#include "platform/nl_periph.h"
#include "pse/pse.h"
#include "vmi/ext/slot_binding.h"

namespace pseSlots {

inline void triggerEvent(vmiProcessorP processor, Uns32 event) {
    pseEventTrigger(processor, "vmipseTriggerEvent", event);
}

// The bus port connections of a peripheral, for its intercept libraries.
inline memDomainP portAttrs(vmiProcessorP processor, const char *portName, Addr *low, Addr *high,
                            Bool *isMaster, Bool *isDynamic) {
    return nlExtensionPortAttrs(processor, portName, low, high, isMaster, isDynamic);
}

} // namespace pseSlots

VMI_BIND(vmipseTriggerEvent, pseSlots::triggerEvent)
VMI_BIND(getProcessorPortAttrs, pseSlots::portAttrs)
