#include "riscv_intercept.h"

#include "riscv_cpu.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_mt.h"

namespace {

constexpr Uns32 A0 = 10, ARG_REGS = 8;

vmiReg X(Uns32 n) { return vmiRegMake((Int64)(offsetof(riscvCpu, x) + 8 * n), VMI_REG_KIND_REG); }
const vmiReg TMP0 = RISCV_TEMP(tmp[0]);
const vmiReg FTMP0 = RISCV_TEMP(ftmp[0]);
constexpr Uns32 SCRATCH = 8; // tmp[0-3], then ftmp[0-3]: no instruction is live around a call

// Argument words are taken in order from a0-a7 and then from the stack. The argument nodes name
// the register they read when the call is made, so a word that is not in its own argument
// register needs a scratch register of its own: one shared register would pass its last value
// for every argument that used it.
struct argumentSource {
    riscvP cpu;
    Uns32 next = 0;    // argument words used so far
    Uns32 scratch = 0; // scratch registers used so far
    Uns32 stackBytes() const { return (next - ARG_REGS) * (cpu->xlen / 8); }

    vmiReg newScratch() {
        if (scratch == SCRATCH) {
            vmiAbort("RISCV_IARGS", "intercept arguments need more than %u scratch registers",
                     SCRATCH);
        }
        Uns32 i = scratch++;
        return i < 4 ? vmimtRegDelta(TMP0, 8 * i) : vmimtRegDelta(FTMP0, 8 * (i - 4));
    }

    // The register holding the next XLEN-wide argument word.
    vmiReg word() {
        Uns32 xlen = cpu->xlen;
        vmiReg r;
        if (next < ARG_REGS) {
            r = X(A0 + next);
        } else {
            r = newScratch();
            vmimtLoadRRO(xlen, xlen, stackBytes(), r, X(2), VMI_ENDIAN_LITTLE, false,
                         VMI_CONSTRAINT_NONE);
        }
        next++;
        return r;
    }

    // A 64-bit value from two words on RV32, low word first; on the stack it is 8-byte aligned
    // (a value split between a7 and the stack starts at the stack's first word).
    vmiReg pair() {
        if (next > ARG_REGS && ((next - ARG_REGS) & 1))
            next++;
        vmiReg r = newScratch();
        vmimtMoveRR(32, r, word());
        vmimtMoveRR(32, vmimtRegDelta(r, 4), word());
        return r;
    }
};

} // namespace

void riscvInterceptArgs(vmiProcessorP processor, vmiInterceptCallP call, const char *format,
                        const char *resultFormat) {
    riscvP cpu = riscvOf(processor);
    argumentSource source{cpu};
    Uns32 xlen = cpu->xlen;
    for (const char *f = format; *f; f++) {
        switch (*f) {
        case '4':
        case 'b':
        case 'k':
        case 'f':
            vmimtArgReg(32, source.word());
            break;
        case 'a':
        case 's':
            vmimtArgRegSimAddress(xlen, source.word());
            break;
        case '8':
        case 'd':
            vmimtArgReg(64, xlen == 64 ? source.word() : source.pair());
            break;
        default:
            vmiAbort("RISCV_IFMT", "unexpected intercept argument format character '%c'", *f);
        }
    }
}

void riscvInterceptResult(vmiProcessorP processor, vmiInterceptCallP call, char resultFormat) {
    riscvP cpu = riscvOf(processor);
    Uns32 xlen = cpu->xlen;
    switch (resultFormat) {
    case 0:
        break;
    case '8':
    case 'd':
        vmimtMoveRR(64, TMP0, VMI_FUNCRESULT);
        if (xlen == 64) {
            vmimtMoveRR(64, X(A0), TMP0);
        } else {
            vmimtMoveRR(32, X(A0), TMP0);
            vmimtMoveRR(32, X(A0 + 1), vmimtRegDelta(TMP0, 4));
        }
        break;
    case 'a':
        vmimtMoveRR(xlen, X(A0), VMI_FUNCRESULT);
        break;
    default:
        // 32-bit results are sign-extended into RV64 registers, as the ABI keeps them.
        vmimtMoveRR(32, TMP0, VMI_FUNCRESULT);
        vmimtMoveExtendRR(xlen, X(A0), 32, TMP0, true);
        break;
    }
}

void riscvInterceptReturn(vmiProcessorP processor, Addr address) {
    vmimtUncondJumpReg(0, X(1), VMI_NOREG, vmi_JH_RETURN);
}
