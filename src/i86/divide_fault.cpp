/*
 * Decodes the DIV or IDIV at the interrupted RIP and rebuilds its operands from the saved
 * registers and memory. i86SetDivRemResults then stores a quotient and remainder where the host
 * instruction would have put them, and needs the same width that i86FillDivideInfo reported.
 * Neither function changes RIP, so moving past the instruction is left to the caller.
 */
#include "i86/divide_fault.h"

#include "i86/host_decoder.h"
#include "i86/i86_support.h"

#include <cstring>

namespace {

// The reference points into the saved context, so assigning through it changes the interrupted
// register.
inline uint64_t &regRef(tosSigContextP context, unsigned n) {
    return *static_cast<uint64_t *>(tosGetSigRegRef(context, n));
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case for full width.
inline uint64_t maskTo(uint64_t v, unsigned bits) {
    return bits >= 64 ? v : v & ((1ull << bits) - 1);
}

// 0xFF at 8 bits becomes all ones when signed and stays 0xFF when unsigned.
inline uint64_t extend(uint64_t v, unsigned bits, bool isSigned) {
    v = maskTo(v, bits);
    if (isSigned && bits < 64 && (v >> (bits - 1)) & 1)
        v |= ~0ull << bits;
    return v;
}

// The divisor operand's value.
uint64_t divisorValue(tosSigContextP context, const i86DecodedInstr &d, const char *text) {
    const i86DecodedOperand &o = d.op[0];
    unsigned bits = o.width;
    if (o.kind == I86OPK_REG) {
        // Without REX the 8-bit numbers 4-7 are AH, CH, DH and BH.
        if (bits == 8 && !d.rex && o.reg >= 4 && o.reg < 8)
            return (regRef(context, o.reg - 4u) >> 8) & 0xff;
        return maskTo(regRef(context, o.reg), bits);
    }
    uint64_t address;
    if (o.kind == I86OPK_BASE) {
        address = regRef(context, o.reg) + (int64_t)d.disp;
    } else if (o.kind == I86OPK_SIB) {
        // In x86 encoding, mod 0 with low base bits 5 means a displacement without a base
        // register.
        bool noBase = d.mod == 0 && (o.reg & 7) == 5;
        address = (noBase ? 0 : regRef(context, o.reg)) + (int64_t)d.disp;
        // Index number 4 in a SIB byte means no index.
        if (d.index != 4)
            address += regRef(context, d.index) * d.scale;
    } else {
        I86_ABORT("unexpected idiv addressing mode %u (instruction %s)", (unsigned)o.kind, text);
    }
    // Starting from zero leaves a narrow divisor zero-extended; extend applies the sign later.
    uint64_t value = 0;
    memcpy(&value, reinterpret_cast<const void *>(address), bits / 8);
    return value;
}

} // namespace

void i86FillDivideInfo(tosSigContextP context, i86DivideInfo *info, bool hostIntrinsic) {
    I86_ASSERT(!hostIntrinsic, "unexpected 64-bit host intrinsic");
    const uint8_t *code = reinterpret_cast<const uint8_t *>(regRef(context, TOS_REG_RIP));
    i86DecodedInstr d{};
    i86Decode(code, true, &d);
    const uint8_t *at = code;
    const char *text = i86Disassemble(&at);
    I86_ASSERT(d.type == I86IT_DIV || d.type == I86IT_IDIV, "expected div/idiv instruction");
    unsigned bits = d.op[0].width;
    I86_ASSERT(bits == 8 || bits == 16 || bits == 32 || bits == 64, "unexpected idiv operand size");
    bool isSigned = d.type == I86IT_IDIV;
    info->bits = bits;
    info->isSigned = isSigned;
    info->divisor = extend(divisorValue(context, d, text), bits, isSigned);
    uint64_t rax = regRef(context, 0), rdx = regRef(context, 2);
    // The 128-bit dividend is already split into two registers and needs no extension.
    if (bits == 64) {
        info->dividendLow = rax;
        info->dividendHigh = rdx;
        return;
    }
    // AX, DX:AX or EDX:EAX as one value, extended by the division's signedness.
    uint64_t combined = bits == 8 ? maskTo(rax, 16) : maskTo(rdx, bits) << bits | maskTo(rax, bits);
    // For an 8-bit IDIV with AX = 0xFFF9, low becomes -7 and the high half all ones, so both
    // halves together read as one 128-bit value.
    uint64_t low = extend(combined, 2 * bits, isSigned);
    info->dividendLow = low;
    info->dividendHigh = isSigned && (int64_t)low < 0 ? ~0ull : 0;
}

void i86SetDivRemResults(tosSigContextP context, uint32_t bits, uint64_t quotient,
                         uint64_t remainder, bool hostIntrinsic) {
    I86_ASSERT(!hostIntrinsic, "unexpected 64-bit host intrinsic");
    uint64_t &rax = regRef(context, 0), &rdx = regRef(context, 2);
    switch (bits) {
    case 8:
        // The remainder goes to AH and the quotient to AL: quotient 5 and remainder 3 give AX =
        // 0x0305. The 8- and 16-bit cases keep the upper register bits.
        rax = (rax & ~0xffffull) | (remainder & 0xff) << 8 | (quotient & 0xff);
        break;
    case 16:
        rax = (rax & ~0xffffull) | (quotient & 0xffff);
        rdx = (rdx & ~0xffffull) | (remainder & 0xffff);
        break;
    case 32:
        // A 32-bit register write clears the upper half on x86-64, so whole registers are replaced
        // here.
        rax = quotient & 0xffffffffu;
        rdx = remainder & 0xffffffffu;
        break;
    case 64:
        rax = quotient;
        rdx = remainder;
        break;
    default:
        I86_ABORT("%s", "unexpected idiv operand size");
    }
}

extern "C" [[noreturn]] void i86TopZeroFailed(uint64_t value) {
    I86_ABORT("Register value 0x%lx when top-zero expected", (unsigned long)value);
}
