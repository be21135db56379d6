/*
 * Supplies the engine with RISC-V floating-point rules and converts between the two sides'
 * encodings. A constant configuration record carries the canonical NaNs and callbacks for NaN
 * results and out-of-range conversions; the conversion callbacks share one saturation routine.
 * Separate helpers translate engine flags to fflags and rounding modes to the engine's, and the
 * control word is rebuilt from the hart's frm. Classification works on raw bits, with one template
 * serving both widths.
 */
#include "riscv_fp.h"

#include "vmi/vmi_rt.h"

namespace {

// Any NaN result of an operation is the canonical NaN; RISC-V does not propagate payloads.
Uns32 nanResult32(vmiProcessorP, Uns32, Uns32, vmiFPOperandP, Uns32, vmiFPOperandP) {
    return RISCV_QNAN32;
}
Uns64 nanResult64(vmiProcessorP, Uns64, Uns32, vmiFPOperandP, Uns32, vmiFPOperandP) {
    return RISCV_QNAN64;
}

// Whether an operand is a NaN, and its sign.
Bool isNaN(const vmiFPOperand &v) {
    if (v.type == vmi_FT_32_IEEE_754) {
        Uns32 x = (Uns32)v.value[0];
        return (x & 0x7f800000u) == 0x7f800000u && (x & 0x007fffffu);
    }
    Uns64 x = v.value[0];
    return (x & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (x & 0x000fffffffffffffull);
}
Bool isNegative(const vmiFPOperand &v) {
    // A single occupies only the low half of value[0], so its sign is bit 31.
    return v.type == vmi_FT_32_IEEE_754 ? ((v.value[0] >> 31) & 1) : ((v.value[0] >> 63) & 1);
}

// Out-of-range conversions saturate: NaN and too large give the largest value, too small the
// smallest (0 for unsigned results).
Uns64 saturate(Bool isSigned, const vmiFPOperand &v, Uns32 bits) {
    // Shifting a 64-bit value by 64 is undefined, so the full width has its own case.
    Uns64 all = bits == 64 ? ~0ull : (1ull << bits) - 1;
    Uns64 max = isSigned ? all >> 1 : all;
    // For signed 32-bit results max is 0x7fffffff, and adding one gives 0x80000000, the smallest
    // value.
    Uns64 min = isSigned ? (max + 1) & all : 0;
    // The NaN test comes first so that a NaN with its sign bit set still gives max. Converting
    // -5.0 to unsigned gives 0.
    return (isNaN(v) || !isNegative(v)) ? max : min;
}
Uns32 indeterminate32(vmiProcessorP, Bool isSigned, vmiFPOperand v) {
    return (Uns32)saturate(isSigned, v, 32);
}
Uns64 indeterminate64(vmiProcessorP, Bool isSigned, vmiFPOperand v) {
    return saturate(isSigned, v, 64);
}

vmiFPConfig makeConfig() {
    vmiFPConfig c{};
    c.quietNaN32 = RISCV_QNAN32;
    c.quietNaN64 = RISCV_QNAN64;
    c.indeterminate32 = 0x7fffffffu;
    c.indeterminate64 = 0x7fffffffffffffffull;
    c.nanResultCB32 = nanResult32;
    c.nanResultCB64 = nanResult64;
    c.indeterminateCB32 = indeterminate32;
    c.indeterminateCB64 = indeterminate64;
    c.suppressFlags = VMI_FPF_DENORMAL; // RISC-V has no denormal-operand flag
    c.stickyFlags = 1;                  // the flags accumulate as fflags does
    c.tininessBeforeRounding = 0;
    return c;
}

template <typename U> struct Bits;
template <> struct Bits<Uns32> {
    static constexpr Uns32 SIGN = 0x80000000u, EXP = 0x7f800000u, MANT = 0x007fffffu,
                           QUIET = 0x00400000u, QNAN = RISCV_QNAN32;
};
template <> struct Bits<Uns64> {
    static constexpr Uns64 SIGN = 1ull << 63, EXP = 0x7ffull << 52, MANT = (1ull << 52) - 1,
                           QUIET = 1ull << 51, QNAN = RISCV_QNAN64;
};

// Returns a mask with exactly one of bits 0 to 9 set. For example, 0x80000000 has a zero exponent
// and mantissa with the sign set, so negative zero gives 1 << 3.
template <typename U> Uns64 fclass(U v) {
    Bool neg = (v & Bits<U>::SIGN) != 0;
    U exp = v & Bits<U>::EXP, mant = v & Bits<U>::MANT;
    if (exp == Bits<U>::EXP) {
        if (!mant)
            return neg ? 1u << 0 : 1u << 7;
        return (v & Bits<U>::QUIET) ? 1u << 9 : 1u << 8;
    }
    if (!exp)
        return !mant ? (neg ? 1u << 3 : 1u << 4) : (neg ? 1u << 2 : 1u << 5);
    return neg ? 1u << 1 : 1u << 6;
}

} // namespace

const vmiFPConfig riscvFPConfig = makeConfig();

Uns32 riscvFflagsOf(Uns8 f) {
    return ((f & VMI_FPF_INVALID) ? FF_NV : 0) | ((f & VMI_FPF_DIVZERO) ? FF_DZ : 0) |
           ((f & VMI_FPF_OVERFLOW) ? FF_OF : 0) | ((f & VMI_FPF_UNDERFLOW) ? FF_UF : 0) |
           ((f & VMI_FPF_INEXACT) ? FF_NX : 0);
}

vmiFPRC riscvRounding(Uns32 rm) {
    static const vmiFPRC modes[] = {vmi_FPR_NEAREST, vmi_FPR_ZERO, vmi_FPR_NEG_INF,
                                    vmi_FPR_POS_INF, vmi_FPR_AWAY};
    // Values of 5 and above would index past the table, so they fall back to nearest.
    return rm < 5 ? modes[rm] : vmi_FPR_NEAREST;
}

void riscvUpdateFPControl(riscvP cpu) {
    if (!(cpu->extensions & EXT_F))
        return;
    // All exceptions masked: RISC-V only records flags.
    vmirtSetFPControlWord(processorOf(cpu), 0x3fu | (Uns32)riscvRounding(cpu->frm) << 8);
}

Uns64 riscvFClassRT(Uns32 width, Uns64 value) {
    // The cast drops the upper half of value; any width other than 32 is classified as a double.
    return width == 32 ? fclass<Uns32>((Uns32)value) : fclass<Uns64>(value);
}
