// An extension library that adds a symbol file while the program runs: when the PC reaches main,
// the program's own file again at load address 0x1000, once quietly and once telling the
// debugger, so that a debugger of the extended protocol sees exactly one message for it.
#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

void atMain(void *user, vmiProcessorP processor, Addr address) {
    vmirtRemovePCCallback(processor, address, atMain, user);
    vmiSymbolFileCP program = vmirtNextSymbolFile(processor, nullptr);
    const char *path = program ? vmirtGetSymbolFileName(program) : nullptr;
    if (!path) {
        vmiMessage("E", "SYMF_NP", "no program file");
        return;
    }
    bool quiet = vmirtAddSymbolFile(processor, path, 0x1000, ".text", 1) != nullptr;
    bool told = vmirtAddSymbolFile(processor, path, 0x1000, ".text", 0) != nullptr;
    vmiMessage("I", "SYMF_ADD", "added quietly %u, told %u", quiet, told);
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
            .defaultName = "symbolfile",
            .objectSize = 8,
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .vlnv = {"test.zlk.org", "intercept", "symbolfile", "1.0"},
        },
    .intercepts = {{}},
};
