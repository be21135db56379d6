// Host register codes: the 16-bit (plus lane field) operand codes shared by every emitter.
//   bits 0-4   register number: 0-15 RAX RCX RDX RBX RSP RBP RSI RDI R8-R15, 16-31 XMM0-XMM15
//   bits 5-13  operand width in bits (8, 16, 32, 64, 128, 256)
//   bits 14-16 vector element count minus one (0 = scalar)
#pragma once

#include <cstdint>

typedef uint32_t i86Reg;

enum : unsigned {
    I86_RAX_N = 0,
    I86_RCX_N,
    I86_RDX_N,
    I86_RBX_N,
    I86_RSP_N,
    I86_RBP_N,
    I86_RSI_N,
    I86_RDI_N,
    I86_R8_N,
    I86_R9_N,
    I86_R10_N,
    I86_R11_N,
    I86_R12_N,
    I86_R13_N,
    I86_R14_N,
    I86_R15_N,
    I86_XMM0_N = 16,
};

constexpr i86Reg i86RegMake(unsigned num, unsigned bits, unsigned lanes = 1) {
    return (num & 0x1f) | ((bits & 0x1ff) << 5) | (((lanes - 1) & 7) << 14);
}
constexpr unsigned i86RegNum(i86Reg r) { return r & 0x1f; }
constexpr unsigned i86RegBits(i86Reg r) { return (r >> 5) & 0x1ff; }
constexpr unsigned i86RegLanes(i86Reg r) { return ((r >> 14) & 7) + 1; }
constexpr bool i86RegIsXMM(i86Reg r) { return (r & 0x10) != 0; }
// Hardware number 0-15 (general or XMM).
constexpr unsigned i86RegHW(i86Reg r) { return r & 0xf; }
constexpr i86Reg i86RegWidth(i86Reg r, unsigned bits) {
    return (r & ~(0x1ffu << 5)) | ((bits & 0x1ff) << 5);
}

constexpr i86Reg i86Gpr64(unsigned n) { return i86RegMake(n, 64); }
constexpr i86Reg i86Gpr32(unsigned n) { return i86RegMake(n, 32); }
constexpr i86Reg i86Gpr16(unsigned n) { return i86RegMake(n, 16); }
constexpr i86Reg i86Gpr8(unsigned n) { return i86RegMake(n, 8); }
constexpr i86Reg i86Xmm(unsigned n, unsigned bits = 128, unsigned lanes = 1) {
    return i86RegMake(16 + n, bits, lanes);
}

constexpr i86Reg I86_RAX = 0x800, I86_RCX = 0x801, I86_RDX = 0x802, I86_RBX = 0x803,
                 I86_RSP = 0x804, I86_RBP = 0x805, I86_RSI = 0x806, I86_RDI = 0x807, I86_R8 = 0x808,
                 I86_R9 = 0x809, I86_R10 = 0x80a, I86_R11 = 0x80b, I86_R12 = 0x80c, I86_R13 = 0x80d,
                 I86_R14 = 0x80e, I86_R15 = 0x80f;
constexpr i86Reg I86_EAX = 0x400, I86_ECX = 0x401, I86_EDX = 0x402, I86_EBX = 0x403,
                 I86_ESI = 0x406, I86_EDI = 0x407;
constexpr i86Reg I86_AX = 0x200, I86_DX = 0x202;
constexpr i86Reg I86_AL = 0x100, I86_CL = 0x101, I86_DL = 0x102, I86_BL = 0x103;
// 8-bit numbers 4-7 are AH-BH only in the primitives that never emit REX.
constexpr i86Reg I86_AH = 0x104, I86_CH = 0x105, I86_DH = 0x106, I86_BH = 0x107;

// x86 condition codes; the negation of c is c ^ 1.
enum i86Cond : unsigned {
    I86_CC_O = 0,
    I86_CC_NO,
    I86_CC_B,
    I86_CC_AE,
    I86_CC_E,
    I86_CC_NE,
    I86_CC_BE,
    I86_CC_A,
    I86_CC_S,
    I86_CC_NS,
    I86_CC_P,
    I86_CC_NP,
    I86_CC_L,
    I86_CC_GE,
    I86_CC_LE,
    I86_CC_G,
};

// Integer operation codes of the primitives, grouped by eight.
enum i86IntOp : unsigned {
    I86_OP_TEST = 8,
    I86_OP_NOT = 10,
    I86_OP_NEG,
    I86_OP_MUL,
    I86_OP_IMUL,
    I86_OP_DIV,
    I86_OP_IDIV,
    I86_OP_ADD = 16,
    I86_OP_OR,
    I86_OP_ADC,
    I86_OP_SBB,
    I86_OP_AND,
    I86_OP_SUB,
    I86_OP_XOR,
    I86_OP_CMP,
    I86_OP_ROL = 24,
    I86_OP_ROR,
    I86_OP_RCL,
    I86_OP_RCR,
    I86_OP_SHL,
    I86_OP_SHR,
    I86_OP_SAL,
    I86_OP_SAR,
    I86_OP_MULOP_MUL = 36,
    I86_OP_MULOP_IMUL,
    I86_OP_MULOP_DIV,
    I86_OP_MULOP_IDIV,
};
