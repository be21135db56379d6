// Slots served by the peripheral engine, for the native libraries of peripheral programs.
#pragma once

#include "platform/nl_periph.h"
#include "pse/pse.h"
#include "session/nets.h"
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

inline Bool aliasMemory(vmiProcessorP processor, memDomainP programDomain, const char *portName,
                        Addr low, Addr high) {
    return nlPeripheralAliasMemory(processor, programDomain, portName, low, high);
}
inline void writeNet(vmiProcessorP processor, Uns32 handle, Uns64 value) {
    nlPeripheralNetPropagate("vmipseWriteNet", processor, handle, value);
}

} // namespace pseSlots

VMI_BIND(vmipseTriggerEvent, pseSlots::triggerEvent)
VMI_BIND(getProcessorPortAttrs, pseSlots::portAttrs)
VMI_BIND(pseAliasMemory, pseSlots::aliasMemory)
VMI_BIND(vmipseWriteNet, pseSlots::writeNet)
