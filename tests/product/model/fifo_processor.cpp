// The translated FIFO processor of fifo_processor.h: each instruction becomes intermediate code
// through the morph-time interface, FIFO accesses included, so that they run as translated code.
#include "model/fifo_processor.h"

#include <cstddef>

#include "vmi/vmi_mt.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

// The state the tests read first, then the model's port descriptions.
struct modelState {
    // This member has to stay first: R, F and connection compute offsets within fifoCpuState, yet
    // the engine applies them from the start of the whole state.
    fifoCpuState cpu;
    vmiBusPort bus[2];
    vmiFifoPort fifo[2];
};

modelState *stateOf(vmiProcessorP processor) { return reinterpret_cast<modelState *>(processor); }

// Registers are 4 bytes each, so r[3] lies 12 bytes past the start of r; i must be below 8.
vmiReg R(Uns32 i) { return vmiRegMake(Int64(offsetof(fifoCpuState, r) + 4 * i), VMI_REG_KIND_REG); }
// The flags are single bytes, so the index is the byte offset, without scaling.
vmiReg F(Uns32 i) { return vmiRegMake(Int64(offsetof(fifoCpuState, f) + i), VMI_REG_KIND_REG); }
vmiReg connection(bool output) {
    return vmiRegMake(Int64(output ? offsetof(fifoCpuState, out) : offsetof(fifoCpuState, in)),
                      VMI_REG_KIND_REG);
}

void constructor(vmiProcessorP processor, Uns32, vmiSMPInfoP, void *) {
    modelState *s = stateOf(processor);
    *s = {};
    static const char *const busNames[2] = {"INSTRUCTION", "DATA"};
    for (Uns32 i = 0; i < 2; i++) {
        s->bus[i].name = busNames[i];
        s->bus[i].type = vmi_BP_MASTER;
        s->bus[i].domainType = i ? vmi_DOM_DATA : vmi_DOM_CODE;
        s->bus[i].minAddrBits = 32;
        s->bus[i].maxAddrBits = 32;
        s->bus[i].defaultAddrBits = 32;
    }
    // Each port carries the address of its connection field in cpu, the same field that
    // connection() names for translated code.
    s->fifo[0] = {"in", vmi_FIFO_INPUT, 32, &s->cpu.in, nullptr, "values taken"};
    s->fifo[1] = {"out", vmi_FIFO_OUTPUT, 32, &s->cpu.out, nullptr, "values given"};
}

vmiBusPortP busPorts(vmiProcessorP processor, vmiBusPortP previous) {
    vmiBusPort *bus = stateOf(processor)->bus;
    // A null previous starts the walk at the first port; passing the second one gives null, which
    // ends it.
    vmiBusPort *n = previous ? previous + 1 : bus;
    return n < bus + 2 ? n : nullptr;
}

vmiFifoPortP fifoPorts(vmiProcessorP processor, vmiFifoPortP previous) {
    vmiFifoPort *fifo = stateOf(processor)->fifo;
    vmiFifoPort *n = previous ? previous + 1 : fifo;
    return n < fifo + 2 ? n : nullptr;
}

void morph(vmiProcessorP processor, Addr pc, Uns8, Bool, Bool, void *, void *) {
    Uns32 w = vmirtFetch4Byte(processor, pc);
    // The masks keep both indexes within the eight registers, so a field of 9 selects register 1.
    // For example, 0x05320000 is PUTNB with a = 3 and b = 2.
    Uns32 a = (w >> 20) & 7, b = (w >> 16) & 7;
    switch (w >> 24) {
    case FC_LI:
        // The immediate is zero-extended: 0xffff loads 65535, not -1.
        vmimtMoveRC(32, R(a), w & 0xffff);
        break;
    case FC_PUT:
        vmimtConnPutRB(32, connection(true), R(a), nullptr);
        break;
    case FC_GET:
    case FC_PEEK:
        // GET and PEEK differ only in this flag, which is true for PEEK and leaves the head in the
        // FIFO.
        vmimtConnGetRB(32, R(a), connection(false), (w >> 24) == FC_PEEK, nullptr);
        break;
    case FC_PUTNB:
        vmimtConnPutRNB(32, connection(true), R(a), F(b));
        break;
    case FC_GETNB:
    case FC_PEEKNB:
        vmimtConnGetRNB(32, R(a), connection(false), (w >> 24) == FC_PEEKNB, F(b));
        break;
    // FC_HALT has no case of its own and stops here, as does any unknown opcode, including an
    // all-zero word.
    default:
        vmimtHalt();
        break;
    }
}

Addr nextPC(vmiProcessorP, Addr address) { return address + 4; }
vmiEndian endian(vmiProcessorP, Bool) { return VMI_ENDIAN_LITTLE; }

const char *const dictNames[] = {"NORMAL", nullptr};

} // namespace

extern "C" VMI_EXPORT const pcIASAttrs modelAttrs = {
    .versionString = VMI_VERSION,
    .modelType = 0,
    .dictNames = dictNames,
    .stateSize = sizeof(modelState),
    .constructorCB = constructor,
    .morphCB = morph,
    .endianCB = endian,
    .nextPCCB = nextPC,
    .busPortCB = busPorts,
    .fifoPortCB = fifoPorts,
};
