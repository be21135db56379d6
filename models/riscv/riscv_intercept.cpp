#include "riscv_intercept.h"

#include "riscv_cpu.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_mt.h"

namespace {

constexpr Uns32 A0 = 10, ARG_REGS = 8;

vmiReg X(Uns32 n) { return vmiRegMake((Int64)(offsetof(riscvCpu, x) + 8 * n), VMI_REG_KIND_REG); }
const vmiReg TMP0 = RISCV_TEMP(tmp[0]);

// Argument words are taken in order from a0-a7 and then from the stack.
struct argumentSource {
    riscvP cpu;
    Uns32 next = 0; // argument words used so far
    Uns32 stackBytes() const { return (next - ARG_REGS) * (cpu->xlen / 8); }

    // The next XLEN-wide argument word into dest (XLEN bits).
    void word(vmiReg dest) {
        Uns32 xlen = cpu->xlen;
        if (next < ARG_REGS)
            vmimtMoveRR(xlen, dest, X(A0 + next));
        else
            vmimtLoadRRO(xlen, xlen, stackBytes(), dest, X(2), VMI_ENDIAN_LITTLE, false,
                         VMI_CONSTRAINT_NONE);
        next++;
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
            source.word(TMP0);
            vmimtArgReg(32, TMP0);
            break;
        case 'a':
        case 's':
            source.word(TMP0);
            vmimtArgRegSimAddress(xlen, TMP0);
            break;
        case '8':
        case 'd':
            if (xlen == 64) {
                source.word(TMP0);
            } else {
                // A 64-bit value takes two argument words on RV32, low word first.
                source.word(TMP0);
                source.word(vmimtRegDelta(TMP0, 4));
            }
            vmimtArgReg(64, TMP0);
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
