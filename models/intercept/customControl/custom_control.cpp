/*
 * customControl: character output by a custom instruction. An instruction of the custom-0
 * major opcode (0x0b) with funct3 0 writes the low byte of rs1 to the program's standard
 * output and does nothing else; every other custom-0 encoding is left to the processor, for
 * which it stays an illegal instruction.
 */
#include "../common/riscv_lib.h"

#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"

namespace {

constexpr Uns32 CUSTOM_0 = 0x0b;

struct customObject {
    vmiRegInfoCP x[32]; // null beyond the processor's registers (RV32E)
};

customObject *objectOf(vmiosObjectP object) { return reinterpret_cast<customObject *>(object); }

void putChar(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, const char *name,
             void *userData, Bool atOpaqueIntercept) {
    vmiRegInfoCP rs1 = static_cast<vmiRegInfoCP>(userData);
    vmiPrintf("%c", (char)(riscvlib::readRegister(processor, rs1) & 0xff));
}

vmiosInterceptFn morph(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, Uns8 slotOffset,
                       Bool firstInBlock, Bool trace, Bool *replace, const char **name,
                       void **userData) {
    Uns32 bytes;
    Uns32 insn = riscvlib::instructionAt(processor, thisPC, &bytes);
    if (bytes != 4 || (insn & 0x7f) != CUSTOM_0 || ((insn >> 12) & 7) != 0)
        return nullptr;
    // A source register the processor lacks leaves the instruction illegal.
    vmiRegInfoCP rs1 = objectOf(object)->x[(insn >> 15) & 31];
    if (!rs1)
        return nullptr;
    *replace = true;
    *name = "customControl";
    *userData = const_cast<vmiRegInfo *>(rs1);
    return putChar;
}

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP parent,
                 void *parameterValues) {
    customObject *c = objectOf(object);
    for (Uns32 n = 0; n < 32; n++)
        c->x[n] = riscvlib::integerRegister(processor, n);
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "custom",
            .objectSize = sizeof(customObject),
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .morphCB = morph,
            .vlnv = {"riscv.zlk.org", "intercept", "customControl", "1.0"},
        },
    .intercepts = {{}},
};
