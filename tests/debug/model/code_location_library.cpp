// An extension library that asks the simulator source-level questions about its processor when
// the PC reaches main: where "add", "*0x80000000" and "nothing_here" are, and the values of
// "counter + 41" and "add(4, 5)". It prints each answer as a message.
#include <cstdio>
#include <initializer_list>

#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

void atMain(void *user, vmiProcessorP processor, Addr address) {
    vmirtRemovePCCallback(processor, address, atMain, user);
    for (const char *location : {"add", "*0x80000000", "nothing_here"}) {
        Addr found = 0;
        Bool ok = vmirtEvaluateCodeLocation(processor, location, &found);
        vmiMessage("I", "CLOC_LOC", "location %s: %u 0x%llx", location, ok,
                   (unsigned long long)found);
    }
    for (const char *expression : {"counter + 41", "add(4, 5)"}) {
        char value[64] = "";
        Bool ok = vmirtEvaluateGDBExpression(processor, expression, value, sizeof value);
        vmiMessage("I", "CLOC_EXP", "expression %s: %u '%s'", expression, ok, value);
    }
}

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP, void *) {
    Addr main = 0;
    if (vmirtAddressLookup(processor, "main", &main)) {
        vmirtAddPCCallback(processor, main, atMain, object);
    }
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "codelocation",
            .objectSize = 8,
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .vlnv = {"test.zlk.org", "intercept", "codelocation", "1.0"},
        },
    .intercepts = {{}},
};
