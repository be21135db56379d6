// A library that asks the engine for the attributes of instructions, as an analysis tool would:
// when the program reaches attr_probe, it walks the instructions from attr_begin to attr_end,
// gets each one's attributes through its binding table and prints one line per instruction
// (registers read and written, next PCs and memory accesses, evaluated against the registers
// of that moment), then the engine's own print of the instruction at attr_print.
#include "vmi/vmi_ocl.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_rt.h"

#include <cinttypes>
#include <string>

namespace {

constexpr Uns32 REQUEST = 0x2 | 0x4 | 0x40 | 0x80;

const char *const types[] = {"load", "store", "preload-load", "preload-store", "preload-fetch"};

std::string regs(octiaRegListP list) {
    std::string text;
    for (; list; list = ocliaGetRegListNext(list)) {
        text += text.empty() ? "" : ",";
        text += ocliaGetRegListReg(list)->name;
    }
    return text;
}

std::string hex(Uns64 value) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "0x%" PRIx64, value);
    return buffer;
}

void describe(vmiProcessorP processor, Addr address) {
    auto attrs = reinterpret_cast<octiaAttrP>(vmiiaGetAttrs(processor, address, REQUEST, 0));
    if (!attrs) {
        vmiPrintf("ATTR %s none\n", hex(address).c_str());
        return;
    }
    std::string line = "ATTR " + std::string(vmirtDisassemble(processor, address, 0x1));
    line += " -- R " + regs(ocliaGetFirstReadReg(attrs));
    line += " -- W " + regs(ocliaGetFirstWrittenReg(attrs));
    line += " -- N";
    for (octiaNextPCP n = ocliaGetFirstNextPC(attrs); n; n = ocliaGetNextNextPC(n)) {
        line += " " + hex(ocliaEvaluate(ocliaGetNextPCAddrExp(n), processor)) + "/h" +
                std::to_string(ocliaGetNextPCHint(n));
    }
    line += " -- M";
    for (octiaMemAccessP m = ocliaGetFirstMemAccess(attrs); m; m = ocliaGetNextMemAccess(m)) {
        line += " " + std::string(types[ocliaGetMemAccessType(m) % 5]) + "/" +
                std::to_string(ocliaGetMemAccessMemBits(m)) + "@" +
                hex(ocliaEvaluate(ocliaGetMemAccessAddrExp(m), processor)) + " dep " +
                regs(ocliaGetMemAccessFirstDepend(m));
    }
    vmiPrintf("%s\n", line.c_str());
    ocliaFreeAttrs(attrs);
}

void probe(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, const char *name,
           void *userData, Bool atOpaqueIntercept) {
    Addr begin = 0, end = 0, print = 0;
    if (!vmirtAddressLookup(processor, "attr_begin", &begin) ||
        !vmirtAddressLookup(processor, "attr_end", &end)) {
        vmiMessage("E", "PROBE_SYM", "attr_begin/attr_end missing");
        return;
    }
    for (Addr a = begin; a < end; a += vmirtInstructionBytes(processor, a))
        describe(processor, a);
    if (vmirtAddressLookup(processor, "attr_print", &print)) {
        auto attrs = reinterpret_cast<octiaAttrP>(vmiiaGetAttrs(processor, print, 0xff, 0));
        vmiPrintf("PRINT begin\n");
        ocliaPrintAttrs(attrs);
        vmiPrintf("PRINT end\n");
        ocliaFreeAttrs(attrs);
    }
}

vmiosInterceptFn morph(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, Uns8 slotOffset,
                       Bool firstInBlock, Bool trace, Bool *replace, const char **name,
                       void **userData) {
    Addr at = 0;
    if (!vmirtAddressLookup(processor, "attr_probe", &at) || at != thisPC)
        return nullptr;
    *name = "attrProbe";
    return probe;
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "probe",
            .objectSize = 16,
            .modelVersion = "1.0",
            .morphCB = morph,
            .vlnv = {"zlk.test", "intercept", "attrProbe", "1.0"},
        },
    .intercepts = {{}},
};
