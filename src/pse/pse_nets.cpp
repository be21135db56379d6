// Net ports of peripheral programs: the program opens a port by name and writes, reads and
// watches the net its connection reaches, through the run-time nets of the platform.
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
