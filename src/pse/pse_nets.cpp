// Net ports and FIFO ports of peripheral programs: the program opens a net port by name and
// writes, reads and watches the net its connection reaches; it puts into and gets from the FIFOs
// its FIFO ports reach, by the handles of the ports. Both through the platform's run-time records.
#include <string>

#include "common/message.h"
#include "pse/pse_ext.h"
#include "pse/pse_info.h"
#include "pse/pse_internal.h"
#include "vmi/ext/pse_extern.h"

uint32_t pseOpenNetPort(vmiProcessorP instance, const char *, uint64_t portNameAddress) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    const char *name =
        portNameAddress ? pseExtGetString(pseExtDataDomain(base), portNameAddress) : nullptr;
    std::string port = name ? name : "";
    return pseExtFindNetPort(base, port.c_str());
}

void pseWriteNetPort(vmiProcessorP instance, uint32_t handle, uint64_t value) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    if (pseGetDiagnosticLevel(base) > 15) {
        iMessage("I", "PP_WNT", "NetPort %s/%s=%lu (0x%lx)", pseName(base),
                 pseExtNetPortNameFromHandle(base, handle), value, value);
    }
    pseExtWriteNetPort(base, handle, value);
}

uint64_t pseReadNetPort(vmiProcessorP instance, uint32_t handle) {
    return pseExtReadNetPort(pseGetPeripheralBase(instance), handle);
}

void pseInstallNetCallback(vmiProcessorP instance, uint32_t handle, uint64_t callback,
                           uint64_t userData) {
    pseExtInstallNetCallback(pseGetPeripheralBase(instance), handle, callback, userData);
}

uint32_t pseConnPut(vmiProcessorP instance, uint32_t handle, uint64_t address) {
    return pseExtConnPut(pseGetPeripheralBase(instance), handle, address);
}

uint32_t pseConnGet(vmiProcessorP instance, uint32_t handle, uint64_t address, uint32_t peek) {
    return pseExtConnGet(pseGetPeripheralBase(instance), handle, address, peek);
}

uint32_t pseRegisterConnOutputEvent(vmiProcessorP instance, uint32_t handle, uint32_t event) {
    return pseExtRegisterConnOutputEvent(pseGetPeripheralBase(instance), handle, event);
}

uint32_t pseRegisterConnInputEvent(vmiProcessorP instance, uint32_t handle, uint32_t event) {
    return pseExtRegisterConnInputEvent(pseGetPeripheralBase(instance), handle, event);
}

uint32_t pseGetConnValueSize(vmiProcessorP instance, uint32_t handle) {
    return pseExtGetConnValueSize(pseGetPeripheralBase(instance), handle);
}

void pseConnGetInfo(vmiProcessorP instance, uint32_t handle, uint64_t address) {
    pseExtConnGetInfo(pseGetPeripheralBase(instance), handle, address);
}
