// A native library attached to a peripheral by path: it remaps a bus window onto the peripheral
// program's memory and writes a net, through the binding-table slots meant for such libraries.
#include "model/alias_host.h"

#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

void constructor(vmiProcessorP processor, vmiosObjectP, vmiosObjectP, void *);

Bool alias(vmiProcessorP peripheral, const char *port, Addr low, Addr high) {
    return vmirtPSEAliasMemory(peripheral, vmirtGetProcessorDataDomain(peripheral), port, low,
                               high);
}

void writeNet(vmiProcessorP peripheral, const char *port, Uns64 value) {
    vmipseWriteNet(peripheral, vmirtGetNetPortHandle(peripheral, port), value);
}

vmiosAttrs makeAttrs() {
    vmiosAttrs a = {};
    a.header.versionString = VMI_VERSION;
    a.header.modelType = MDL_EXTENSION;
    a.defaultName = "aliasHost";
    a.objectSize = 16;
    a.constructorCB = constructor;
    a.vlnv = {"zlk.test", "pse", "aliasHost", "1.0"};
    return a;
}

} // namespace

extern "C" {
VMI_EXPORT aliasHostTable aliasHostCalls = {nullptr, alias, writeNet};
VMI_EXPORT vmiosAttrs modelAttrs = makeAttrs();
}

namespace {
void constructor(vmiProcessorP processor, vmiosObjectP, vmiosObjectP, void *) {
    aliasHostCalls.peripheral = processor;
}
} // namespace
