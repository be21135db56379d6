/*
 * Turns abstract x86-64 operations into machine-code bytes and entries in the current code buffer.
 * The I86_ functions choose an opcode and operand form, then hand over to generic emitters that
 * write prefixes, opcode, ModRM byte and displacement in the order the processor reads them. A
 * memory operand is adjusted before its REX bits are computed, and immediates follow last. Local
 * jumps, object-map operands and absolute calls add entries or recorded positions for distances
 * settled later. These parts share the buffer's native offset and the literal known to be in R15,
 * which is dropped where control flow makes it uncertain.
 */
#include "i86/encoder.h"

#include "i86/code_area.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "nmi/nmi_node.h"

#include <vector>

namespace {

inline unsigned hw(i86Reg r) { return i86RegHW(r); }
inline unsigned bits(i86Reg r) { return i86RegBits(r); }

// REX bit for a register placed in the field whose extension bit is `bit`.
inline unsigned rexFor(i86Reg r, unsigned bit) { return (hw(r) & 8) ? bit : 0; }

// SPL, BPL, SIL and DIL exist only with a REX prefix.
inline unsigned force8(i86Reg r) {
    // Byte registers 4 to 7 mean AH, CH, DH and BH without a REX prefix, so even an otherwise
    // empty prefix changes which register is addressed.
    return (!i86RegIsXMM(r) && bits(r) == 8 && i86RegNum(r) >= 4 && i86RegNum(r) <= 7) ? REX_FORCE
                                                                                       : 0;
}

inline void checkGPR(i86Reg r) {
    I86_ASSERT(!i86RegIsXMM(r), "invalid register class");
    unsigned b = bits(r);
    I86_ASSERT(b == 8 || b == 16 || b == 32 || b == 64, "unexpected bits %u", b);
}

// Width that selects the operand-size and REX.W prefixes; vector registers select neither.
inline unsigned prefixWidth(i86Reg r) { return i86RegIsXMM(r) ? 32 : bits(r); }

inline unsigned memRex(const i86Mem &m) {
    unsigned rex = 0;
    if (memHasBase(m) && (memBase(m) & 8))
        rex |= REX_B;
    if (memHasIndex(m) && (memIndex(m) & 8))
        rex |= REX_X;
    return rex;
}

// A displacement beyond 32 bits is rewritten through R15 before it is encoded.
inline void prepMem(i86Mem &m) {
    // Callers run this before writing any byte or computing REX bits, because the operand's
    // registers can change here. They hold the operand by value, so the rewrite does not reach
    // their own caller.
    if (!memIsRIP(m) && !i86FitsS32(m.disp))
        raLargeDisplacement(m);
}

// Mode 3 selects a register as the second operand. Only three bits of each number fit; the fourth
// travels in the REX prefix. With g = 2 and rm = 3 the byte is 0xD3.
inline void modrmReg(unsigned g, unsigned rm) { emit1(0xC0 | (g & 7) << 3 | (rm & 7)); }

// Moves the value's top bit to bit 63 and shifts it back arithmetically, so 0xFF at width 8
// becomes -1. The left shift is unsigned to avoid signed overflow. Width must not be 0, which
// would shift by 64.
inline int64_t signExtend(int64_t v, unsigned width) {
    if (width >= 64)
        return v;
    unsigned s = 64 - width;
    return (int64_t)((uint64_t)v << s) >> s;
}

// The index serves twice: as the /digit of the immediate forms and as the opcode row, 8 * index.
// Index 5 gives 0x2A and 0x2B, the SUB forms, so the opcode constants must stay consecutive and in
// processor order.
unsigned binopIndex(unsigned code) {
    if (code < I86_OP_ADD || code > I86_OP_CMP)
        I86_ABORT("unimplemented opcode");
    return code - I86_OP_ADD;
}

unsigned shiftIndex(unsigned code) {
    if (code < I86_OP_ROL || code > I86_OP_SAR)
        I86_ABORT("unimplemented opcode");
    // SAL is SHL; the /4 form is the one the host decoder knows.
    return code == I86_OP_SAL ? I86_OP_SHL - I86_OP_ROL : code - I86_OP_ROL;
}

} // namespace

// Packs the operand into one descriptor: scale in the low byte, base number from bit 8, index
// number from bit 32, plus validity flags. A zero register means absent. With both absent the
// descriptor is 0, which emitModRMMem encodes as RIP-relative. The displacement may exceed 32 bits
// here; prepMem deals with that later.
i86Mem newMemRefSIB(int64_t disp, unsigned scale, i86Reg base, i86Reg index) {
    uint64_t desc = 0;
    if (base) {
        I86_ASSERT(i86RegNum(base) < 16, "invalid GPR index %u", i86RegNum(base));
        I86_ASSERT(bits(base) == 64, "invalid class");
        desc |= I86_MEM_BASE_VALID | (uint64_t)i86RegNum(base) << 8;
    }
    if (index) {
        I86_ASSERT(i86RegNum(index) < 16, "invalid GPR index %u", i86RegNum(index));
        I86_ASSERT(bits(index) == 64, "invalid class");
        // Index number 4 without REX.X is the encoding for no index. R12 shares the low three bits
        // but is allowed, because REX.X tells it apart.
        I86_ASSERT(i86RegNum(index) != I86_RSP_N, "ESP/RSP must not be used as an index");
        I86_ASSERT(scale == 1 || scale == 2 || scale == 4 || scale == 8, "illegal scale %u", scale);
        desc |= I86_MEM_INDEX_VALID | (uint64_t)i86RegNum(index) << 32 | scale;
    } else {
        I86_ASSERT(scale == 0, "scale only used with index register");
    }
    return i86Mem{disp, desc};
}

// Maps AL, CL, DL and BL to AH, CH, DH and BH by setting bit 2 of the number. The result has that
// meaning only in instructions without a REX prefix, such as those of I86_mov_r8_r8 and
// emitOp1SubopGPR8; the general forms would address SPL to DIL instead.
i86Reg gprLtoH(i86Reg r) {
    I86_ASSERT(!i86RegIsXMM(r) && bits(r) == 8, "invalid class");
    I86_ASSERT(i86RegNum(r) < 4, "invalid index");
    return r ^ 4;
}

// Generic forms
// ---------------------------------------------------------------------------------------------

void emitPrefix(unsigned width, unsigned rex) {
    // The operand-size prefix has to come before REX, since REX counts only when it directly
    // precedes the opcode. Widths 0, 8 and 32 add no prefix of their own.
    if (width == 16)
        emit1(0x66);
    if (width == 64)
        rex |= REX_W;
    // Bit 8 requests a prefix even when none of the four REX bits is set, so 0x100 emits a bare
    // 0x40.
    if (rex & 0x10f)
        emit1(0x40 | (rex & 0xf));
}

void emitPrefixAndOp1(unsigned width, unsigned op8, unsigned op, unsigned rex) {
    emitPrefix(width, rex);
    emit1(width == 8 ? op8 : op);
}

void emitPrefixAndOp2(unsigned width, unsigned op, unsigned rex) {
    emitPrefix(width, rex);
    emit1(0x0F);
    emit1(op);
}

void emitOp3(unsigned a, unsigned b) {
    emit1(0x0F);
    emit1(a);
    emit1(b);
}

// Returns the VEX payload packed into one integer for emitPrefixAndOpVEX. The two-byte form
// occupies the low byte; the three-byte form uses the low two bytes and sets bit 16 as its mark.
// With no prefix, no second escape, register 2 and no other operands, the result is 0xF8.
uint32_t seedVEX(unsigned prefix, unsigned escape2, unsigned w, i86Reg reg, i86Reg vvvv, i86Reg rm,
                 i86Reg index) {
    unsigned pp, mmmmm;
    switch (prefix) {
    case 0:
        pp = 0;
        break;
    case 0x66:
        pp = 1;
        break;
    case 0xF3:
        pp = 2;
        break;
    case 0xF2:
        pp = 3;
        break;
    default:
        I86_ABORT("unimplemented prefix 1 %2x", prefix);
    }
    switch (escape2) {
    case 0:
        mmmmm = 1;
        break;
    case 0x38:
        mmmmm = 2;
        break;
    case 0x3A:
        mmmmm = 3;
        break;
    default:
        I86_ABORT("unimplemented prefix 2 %2x", escape2);
    }
    unsigned l = (bits(reg) == 256 || (rm && bits(rm) == 256)) ? 1 : 0;
    // VEX stores the register extension bits inverted, so 1 means a number below 8 or an absent
    // register.
    unsigned nR = (hw(reg) & 8) ? 0 : 1;
    unsigned nX = (index && (hw(index) & 8)) ? 0 : 1;
    unsigned nB = (rm && (hw(rm) & 8)) ? 0 : 1;
    // This field is inverted too; an unused operand therefore has to read 1111, which the fallback
    // to 0 produces.
    unsigned v = (~(vvvv ? hw(vvvv) : 0)) & 0xf;
    // The short form has room only for the R extension. It is usable when W is clear, the opcode
    // map is plain 0F, and neither rm nor index needs an extension bit.
    if (!w && mmmmm == 1 && nX && nB)
        return nR << 7 | v << 3 | l << 2 | pp;
    uint32_t b1 = nR << 7 | nX << 6 | nB << 5 | mmmmm;
    uint32_t b2 = (w ? 1u : 0u) << 7 | v << 3 | l << 2 | pp;
    return b1 | b2 << 8 | 1u << 16;
}

void emitPrefixAndOpVEX(unsigned op, uint32_t vex) {
    if (vex & (1u << 16)) {
        emit1(0xC4);
        emit1(vex & 0xff);
        emit1((vex >> 8) & 0xff);
    } else {
        emit1(0xC5);
        emit1(vex & 0xff);
    }
    emit1(op);
}

// Picks the mandatory prefix that distinguishes SSE floating-point variants: F3 for scalar single,
// F2 for scalar double, none for packed single, 66 for packed double. A 128-bit register with 4
// lanes has 32-bit elements and yields 0. Lanes must not be 0, as it is a divisor.
unsigned getSizePrefix(i86Reg vreg) {
    unsigned total = bits(vreg), lanes = i86RegLanes(vreg);
    unsigned element = total / lanes;
    if (lanes == 1 && element == 32)
        return 0xF3;
    if (lanes == 1 && element == 64)
        return 0xF2;
    if (lanes > 1 && element == 32)
        return 0;
    if (lanes > 1 && element == 64)
        return 0x66;
    I86_ABORT("unimplemented combination bits=%u elements=%u", total, lanes);
}

// The register number is added to the opcode's low three bits, so these forms have no ModRM byte.
void emitOp1GPR(unsigned op8, unsigned op, i86Reg reg) {
    checkGPR(reg);
    unsigned w = bits(reg);
    emitPrefix(w, rexFor(reg, REX_B) | force8(reg));
    emit1((w == 8 ? op8 : op) + (hw(reg) & 7));
}

void emitOp1GPR0(unsigned op8, unsigned op, i86Reg reg) {
    checkGPR(reg);
    I86_ASSERT(i86RegNum(reg) == 0, "invalid register index");
    emitPrefixAndOp1(bits(reg), op8, op, 0);
}

// regA goes into the reg field and regB into rm. Which one is written depends on the opcode: with
// 0x8A and 0x8B it is regA, with 0x88 and 0x89 it would be regB.
void emitOp1GPRGPR(unsigned op8, unsigned op, i86Reg regA, i86Reg regB) {
    checkGPR(regA);
    checkGPR(regB);
    unsigned w = bits(regA);
    I86_ASSERT(w == bits(regB), "register class mismatch");
    emitPrefixAndOp1(w, op8, op,
                     rexFor(regA, REX_R) | rexFor(regB, REX_B) | force8(regA) | force8(regB));
    modrmReg(hw(regA), hw(regB));
}

void emitOp1SubopGPR(unsigned op8, unsigned op, unsigned subop, i86Reg reg) {
    checkGPR(reg);
    emitPrefixAndOp1(bits(reg), op8, op, rexFor(reg, REX_B) | force8(reg));
    modrmReg(subop, hw(reg));
}

// Leaves out REX on purpose of form: numbers 4 to 7 address AH, CH, DH and BH here, and registers
// from 8 up cannot be encoded.
void emitOp1SubopGPR8(unsigned op, unsigned subop, i86Reg reg) {
    checkGPR(reg);
    I86_ASSERT(bits(reg) == 8, "unexpected bits %u", bits(reg));
    I86_ASSERT(i86RegNum(reg) < 8, "invalid register index");
    emit1(op);
    modrmReg(subop, i86RegNum(reg));
}

void emitOp2GPRGPR(unsigned op, i86Reg regA, i86Reg regB, bool sameWidth) {
    checkGPR(regA);
    checkGPR(regB);
    // The unequal case is for widening moves, where the source must be narrower. The destination
    // then sets the operand-size prefix, and the opcode itself fixes the source width.
    if (sameWidth)
        I86_ASSERT(bits(regA) == bits(regB), "register class mismatch");
    else
        I86_ASSERT(bits(regB) < bits(regA), "register class mismatch");
    emitPrefixAndOp2(bits(regA), op,
                     rexFor(regA, REX_R) | rexFor(regB, REX_B) | force8(regA) | force8(regB));
    modrmReg(hw(regA), hw(regB));
}

void emitOp1GPRMem(unsigned op8, unsigned op, i86Reg reg, i86Mem mem) {
    prepMem(mem);
    emitPrefixAndOp1(prefixWidth(reg), op8, op, rexFor(reg, REX_R) | memRex(mem) | force8(reg));
    emitModRMMem(mem.disp, mem.desc, hw(reg));
}

void emitOp2GPRMem(unsigned extraPrefix, unsigned op, i86Reg reg, i86Mem mem) {
    prepMem(mem);
    // A mandatory prefix precedes REX; placed after it, it would make the processor ignore REX.
    if (extraPrefix)
        emit1(extraPrefix);
    emitPrefixAndOp2(prefixWidth(reg), op, rexFor(reg, REX_R) | memRex(mem) | force8(reg));
    emitModRMMem(mem.disp, mem.desc, hw(reg));
}

// Writes everything up to the displacement. Callers with an immediate must append it immediately,
// in the size the opcode and width call for.
void emitOp1SubopMem(unsigned op8, unsigned op, unsigned subop, i86Mem mem, unsigned width) {
    prepMem(mem);
    emitPrefixAndOp1(width, op8, op, memRex(mem));
    emitModRMMem(mem.disp, mem.desc, subop);
}

void emitEscapeSubopReg(unsigned op, unsigned subop, unsigned reg) {
    emit1(op);
    modrmReg(subop, reg);
}

void emitEscapeSubopMem(unsigned op, unsigned subop, i86Mem mem) {
    prepMem(mem);
    emitPrefix(0, memRex(mem));
    emit1(op);
    emitModRMMem(mem.disp, mem.desc, subop);
}

// Reaches the 0F AE group, where /2 and /3 load and store MXCSR, using the VEX form when AVX is
// available. The subop is passed as a register number only to land in the reg field, so it must
// stay below 8 for the bits in the ModRM byte to tell the whole story.
void emitOp2SubopMem(unsigned subop, i86Mem mem) {
    prepMem(mem);
    if (i86HasFeature(I86_FEAT_AVX)) {
        // These registers are built only so that seedVEX can read their extension bits; being 64
        // bits wide, they leave the vector-length bit clear.
        i86Reg base = memHasBase(mem) ? i86Gpr64(memBase(mem)) : 0;
        i86Reg index = memHasIndex(mem) ? i86Gpr64(memIndex(mem)) : 0;
        emitPrefixAndOpVEX(0xAE, seedVEX(0, 0, 0, i86Gpr32(subop), 0, base, index));
    } else {
        emitPrefix(0, memRex(mem));
        emit1(0x0F);
        emit1(0xAE);
    }
    emitModRMMem(mem.disp, mem.desc, subop);
}

// The opcode is the load form of MOVBE, which reverses the byte order on the way into the
// register. The operand-size prefix and REX have to come before the three opcode bytes.
void emitOp3GPRMemREX(i86Reg reg, i86Mem mem) {
    checkGPR(reg);
    prepMem(mem);
    emitPrefix(bits(reg), rexFor(reg, REX_R) | memRex(mem));
    emitOp3(0x38, 0xF0);
    emitModRMMem(mem.disp, mem.desc, hw(reg));
}

// Only the low three bits of g, base and index are used here. The caller must already have put
// their fourth bits into the REX or VEX prefix.
void emitModRMMem(int64_t disp, uint64_t desc, unsigned g) {
    g &= 7;
    bool hasBase = desc & I86_MEM_BASE_VALID, hasIndex = desc & I86_MEM_INDEX_VALID;
    unsigned base = (desc >> 8) & 7, index = (desc >> 32) & 7, scale = desc & 0xff;
    // In 64-bit mode the short encoding without registers is RIP-relative, so a true absolute
    // address needs a SIB byte that names neither base nor index.
    if (!hasBase && !hasIndex && (desc & I86_MEM_ABSOLUTE)) {
        emit1(0x04 | g << 3);
        emit1(0x25);
        emit4((uint32_t)disp);
        return;
    }
    // The processor adds this displacement to the address after the whole instruction, including
    // any immediate, so the value must allow for the bytes that follow.
    if (!hasBase && !hasIndex) {
        emit1(0x05 | g << 3);
        emit4((uint32_t)disp);
        return;
    }
    I86_ASSERT(i86FitsS32(disp), "displacement %ld too big", (long)disp);
    // Picks the shortest displacement: none for 0, one sign-extended byte for -128 to 127,
    // otherwise four bytes. Thus 127 takes one byte and 128 takes four.
    unsigned mod = disp == 0 ? 0 : i86FitsS8(disp) ? 1 : 2;
    // Low bits 4, meaning RSP or R12, announce a SIB byte, so those bases take the longer path
    // even without an index.
    if (!hasIndex && base != 4) {
        // RBP and R13 have no form without displacement, because that pattern means RIP-relative.
        // A zero byte is written instead.
        if (base == 5 && disp == 0)
            mod = 1;
        emit1(mod << 6 | g << 3 | base);
    } else {
        unsigned ss = scale == 2 ? 1 : scale == 4 ? 2 : scale == 8 ? 3 : 0;
        unsigned idx = hasIndex ? index : 4;
        // A SIB byte without a base requires mode 0 and base 5, and then four displacement bytes
        // always follow, even for 0.
        if (!hasBase) {
            emit1(0x04 | g << 3);
            emit1(ss << 6 | idx << 3 | 5);
            emit4((uint32_t)disp);
            return;
        }
        if (base == 5 && disp == 0)
            mod = 1;
        emit1(mod << 6 | g << 3 | 4);
        emit1(ss << 6 | idx << 3 | base);
    }
    if (mod == 1)
        emit1((uint8_t)disp);
    else if (mod == 2)
        emit4((uint32_t)disp);
}

void emitLiteral_8_16_32(int64_t value, unsigned width) {
    switch (width) {
    case 8:
        emit1((uint8_t)value);
        break;
    case 16:
        emit2((uint16_t)value);
        break;
    case 32:
        emit4((uint32_t)value);
        break;
    case 64:
        // Most 64-bit instructions take only a 32-bit immediate, which the processor sign-extends.
        // 0x80000000 is rejected, since it would be read back as a negative number.
        I86_ASSERT(i86FitsS32(value), "literal constant %ld too big", (long)value);
        emit4((uint32_t)value);
        break;
    default:
        I86_ABORT("unexpected bits %u", width);
    }
}

void emitLiteral_8_16_32_64(int64_t value, unsigned width) {
    if (width == 64)
        emit8((uint64_t)value);
    else
        emitLiteral_8_16_32(value, width);
}

// Instructions
// ----------------------------------------------------------------------------------------------

void I86_push_gpr(i86Reg reg) {
    checkGPR(reg);
    // Push and pop work on 64 bits by default, so width 32 is passed to avoid a needless REX.W.
    // The whole register is pushed whatever width the operand names.
    emitPrefix(32, rexFor(reg, REX_B));
    emit1(0x50 + (hw(reg) & 7));
}

void I86_pop_gpr(i86Reg reg) {
    checkGPR(reg);
    emitPrefix(32, rexFor(reg, REX_B));
    emit1(0x58 + (hw(reg) & 7));
}

void I86_binop_gpr_gpr(unsigned code, i86Reg dst, i86Reg src) {
    unsigned k = binopIndex(code);
    // Rows use offsets 2 and 3 for the direction that reads src from rm and writes dst in the reg
    // field.
    emitOp1GPRGPR(8 * k + 2, 8 * k + 3, dst, src);
}

// Here memory is the left operand and, except for compare, the destination. I86_binop_mem_gpr is
// the reverse, so swapping the two changes the flags of a compare and the meaning of a
// subtraction.
void I86_binop_gpr_mem(unsigned code, i86Reg src, i86Mem mem) {
    unsigned k = binopIndex(code);
    checkGPR(src);
    emitOp1GPRMem(8 * k, 8 * k + 1, src, mem);
}

void I86_binop_mem_gpr(unsigned code, i86Mem mem, i86Reg dst) {
    unsigned k = binopIndex(code);
    checkGPR(dst);
    emitOp1GPRMem(8 * k + 2, 8 * k + 3, dst, mem);
}

void I86_binop_literal_gpr(unsigned code, int64_t literal, i86Reg reg) {
    unsigned k = binopIndex(code);
    checkGPR(reg);
    unsigned w = bits(reg);
    // Normalizing first lets equal bit patterns share the short form: 0xFFFF at width 16 becomes
    // -1 and fits the sign-extended byte immediate.
    literal = signExtend(literal, w);
    if (w == 8) {
        emitOp1SubopGPR(0x80, 0x80, k, reg);
        emit1((uint8_t)literal);
    } else if (i86FitsS8(literal)) {
        emitOp1SubopGPR(0x83, 0x83, k, reg);
        emit1((uint8_t)literal);
    } else if (w == 64 && !i86FitsS32(literal)) {
        // There is no 64-bit immediate form, so the literal goes through the temporary register.
        // It is obtained as an argument, before any byte of this instruction is written.
        I86_binop_gpr_gpr(code, reg, raTmpGPRLiteral((uint64_t)literal));
    } else if (i86RegNum(reg) == 0) {
        // The accumulator has its own opcodes without a ModRM byte, one byte shorter than the
        // general form.
        emitOp1GPR0(8 * k + 4, 8 * k + 5, reg);
        emitLiteral_8_16_32(literal, w == 16 ? 16 : 32);
    } else {
        emitOp1SubopGPR(0x81, 0x81, k, reg);
        emitLiteral_8_16_32(literal, w == 16 ? 16 : 32);
    }
}

void I86_binop_literal_mem(unsigned code, int64_t literal, i86Mem mem, unsigned width) {
    unsigned k = binopIndex(code);
    literal = signExtend(literal, width);
    if (width == 8) {
        emitOp1SubopMem(0x80, 0x80, k, mem, 8);
        emit1((uint8_t)literal);
    } else if (i86FitsS8(literal)) {
        emitOp1SubopMem(0x83, 0x83, k, mem, width);
        emit1((uint8_t)literal);
    } else if (width == 64 && !i86FitsS32(literal)) {
        // The literal and an oversized displacement would both need the temporary register at
        // once, so one of them must be small.
        I86_ASSERT(memIsRIP(mem) || i86FitsS32(mem.disp), "literal and displacement both large");
        I86_binop_gpr_mem(code, raTmpGPRLiteral((uint64_t)literal), mem);
    } else {
        emitOp1SubopMem(0x81, 0x81, k, mem, width);
        emitLiteral_8_16_32(literal, width == 16 ? 16 : 32);
    }
}

void I86_test_gpr_gpr(i86Reg a, i86Reg b) { emitOp1GPRGPR(0x84, 0x85, b, a); }

void I86_test_literal_gpr(int64_t literal, i86Reg reg) {
    checkGPR(reg);
    unsigned w = bits(reg);
    literal = signExtend(literal, w);
    if (w == 64 && !i86FitsS32(literal)) {
        I86_test_gpr_gpr(reg, raTmpGPRLiteral((uint64_t)literal));
        return;
    }
    if (i86RegNum(reg) == 0)
        emitOp1GPR0(0xA8, 0xA9, reg);
    else
        emitOp1SubopGPR(0xF6, 0xF7, 0, reg);
    // TEST has no sign-extended byte immediate for wider operands, so even a small literal takes
    // the full operand size, capped at four bytes.
    emitLiteral_8_16_32(literal, w == 64 ? 32 : w);
}

void I86_test_literal_mem(int64_t literal, i86Mem mem, unsigned width) {
    literal = signExtend(literal, width);
    if (width == 64 && !i86FitsS32(literal)) {
        I86_ASSERT(memIsRIP(mem) || i86FitsS32(mem.disp), "literal and displacement both large");
        emitOp1GPRMem(0x84, 0x85, raTmpGPRLiteral((uint64_t)literal), mem);
        return;
    }
    emitOp1SubopMem(0xF6, 0xF7, 0, mem, width);
    emitLiteral_8_16_32(literal, width == 64 ? 32 : width);
}

void I86_zero_gpr_opt(i86Reg reg) {
    checkGPR(reg);
    // Writing a 32-bit register clears its upper half, so the narrower form zeroes all 64 bits. At
    // widths 8 and 16 the rest of the register is kept. The subtraction changes the flags.
    if (bits(reg) == 64)
        reg = i86RegWidth(reg, 32);
    emitOp1GPRGPR(0x2A, 0x2B, reg, reg);
}

void I86_mov_literal_gpr(int64_t literal, i86Reg reg) {
    checkGPR(reg);
    unsigned w = bits(reg);
    if (w == 64) {
        // A 32-bit move zero-extends, so it covers literals up to 0xFFFFFFFF. Negative values such
        // as -1 use the sign-extended immediate below, and only the remainder needs the full eight
        // bytes.
        if ((uint64_t)literal <= UINT32_MAX) {
            emitOp1GPR(0xB0, 0xB8, i86RegWidth(reg, 32));
            emit4((uint32_t)literal);
        } else if (i86FitsS32(literal)) {
            emitOp1SubopGPR(0xC6, 0xC7, 0, reg);
            emit4((uint32_t)literal);
        } else {
            emitOp1GPR(0xB0, 0xB8, reg);
            emit8((uint64_t)literal);
        }
        return;
    }
    emitOp1GPR(0xB0, 0xB8, reg);
    emitLiteral_8_16_32(literal, w);
}

// Zero is produced by subtraction, which overwrites the flags; I86_mov_literal_gpr leaves them
// alone and is the one to use between a compare and its jump.
void I86_mov_literal_gpr_opt(int64_t literal, i86Reg reg) {
    checkGPR(reg);
    unsigned w = bits(reg);
    // Only bits inside the operand count, so 0x100 at width 8 is treated as zero. Width 64 is
    // tested apart because shifting by 64 is undefined.
    if (w == 64 ? literal == 0 : ((uint64_t)literal & ((1ull << w) - 1)) == 0)
        I86_zero_gpr_opt(reg);
    else
        I86_mov_literal_gpr(literal, reg);
}

void I86_mov_literal_mem(int64_t literal, i86Mem mem, unsigned width) {
    // No store takes a 64-bit immediate, so the value is written as two 32-bit halves, low half at
    // the lower address. The pair is not a single store. With 0x100000002 the words are 2 and then
    // 1.
    if (width > 64 || (width == 64 && !i86FitsS32(literal))) {
        i86Mem high = mem;
        high.disp += 4;
        emitOp1SubopMem(0xC6, 0xC7, 0, mem, 32);
        emit4((uint32_t)literal);
        emitOp1SubopMem(0xC6, 0xC7, 0, high, 32);
        emit4((uint32_t)((uint64_t)literal >> 32));
        return;
    }
    emitOp1SubopMem(0xC6, 0xC7, 0, mem, width);
    emitLiteral_8_16_32(literal, width);
}

void I86_mov_reg_reg(i86Reg dst, i86Reg src) {
    if (i86RegIsXMM(dst) || i86RegIsXMM(src))
        I86_ABORT("unimplemented opcode");
    emitOp1GPRGPR(0x8A, 0x8B, dst, src);
}

void I86_mov_r8_r8(i86Reg dst, i86Reg src) {
    checkGPR(dst);
    checkGPR(src);
    I86_ASSERT(bits(dst) == 8 && bits(src) == 8, "register class mismatch");
    I86_ASSERT(i86RegNum(dst) < 8 && i86RegNum(src) < 8, "invalid register index");
    // With no REX prefix, numbers 4 to 7 name AH to BH, which I86_mov_reg_reg cannot reach.
    emit1(0x8A);
    modrmReg(i86RegNum(dst), i86RegNum(src));
}

void I86_mov_gpr_mem(i86Reg src, i86Mem mem) {
    checkGPR(src);
    emitOp1GPRMem(0x88, 0x89, src, mem);
}

void I86_mov_mem_gpr(i86Mem mem, i86Reg dst) {
    checkGPR(dst);
    emitOp1GPRMem(0x8A, 0x8B, dst, mem);
}

void I86_movzx_gpr_gpr(i86Reg dst, i86Reg src) {
    checkGPR(dst);
    checkGPR(src);
    unsigned sb = bits(src);
    // A 32-bit result clears the upper half by itself, so REX.W is unnecessary. Extending 32 to 64
    // bits thereby becomes a plain 32-bit move.
    if (bits(dst) == 64 && sb < 64)
        dst = i86RegWidth(dst, 32);
    unsigned db = bits(dst);
    I86_ASSERT(sb <= db, "register class mismatch");
    if (sb == db)
        emitOp1GPRGPR(0x8A, 0x8B, dst, src);
    else
        emitOp2GPRGPR(sb == 8 ? 0xB6 : 0xB7, dst, src, false);
}

void I86_movzx_mem_gpr(i86Mem mem, unsigned srcWidth, i86Reg dst) {
    checkGPR(dst);
    if (bits(dst) == 64 && srcWidth < 64)
        dst = i86RegWidth(dst, 32);
    unsigned db = bits(dst);
    I86_ASSERT(srcWidth <= db, "register class mismatch");
    if (srcWidth == db)
        emitOp1GPRMem(0x8A, 0x8B, dst, mem);
    else if (srcWidth == 8 || srcWidth == 16)
        emitOp2GPRMem(0, srcWidth == 8 ? 0xB6 : 0xB7, dst, mem);
    else
        I86_ABORT("unexpected bits %u", srcWidth);
}

void I86_movsx_gpr_gpr(i86Reg dst, i86Reg src) {
    checkGPR(dst);
    checkGPR(src);
    unsigned sb = bits(src), db = bits(dst);
    I86_ASSERT(sb <= db, "register class mismatch");
    if (sb == db) {
        emitOp1GPRGPR(0x8A, 0x8B, dst, src);
    } else if (sb == 32) {
        // Widening 32 to 64 bits has its own opcode, 0x63, outside the 0F map. REX.W is what makes
        // it sign-extend to 64 bits.
        emitPrefix(64, rexFor(dst, REX_R) | rexFor(src, REX_B));
        emit1(0x63);
        modrmReg(hw(dst), hw(src));
    } else {
        emitOp2GPRGPR(sb == 8 ? 0xBE : 0xBF, dst, src, false);
    }
}

// Unlike the zero-extending load, this keeps a 64-bit destination, because the copied sign has to
// reach its top bit. For a 32-bit source, that width also supplies the REX.W that opcode 0x63
// needs.
void I86_movsx_mem_gpr(i86Mem mem, unsigned srcWidth, i86Reg dst) {
    checkGPR(dst);
    unsigned db = bits(dst);
    I86_ASSERT(srcWidth <= db, "register class mismatch");
    if (srcWidth == db)
        emitOp1GPRMem(0x8A, 0x8B, dst, mem);
    else if (srcWidth == 32)
        emitOp1GPRMem(0x63, 0x63, dst, mem);
    else if (srcWidth == 8 || srcWidth == 16)
        emitOp2GPRMem(0, srcWidth == 8 ? 0xBE : 0xBF, dst, mem);
    else
        I86_ABORT("unexpected bits %u", srcWidth);
}

void I86_lea_mem_gpr(i86Mem mem, i86Reg dst) {
    checkGPR(dst);
    I86_ASSERT(bits(dst) != 8, "illegal %s bits", "lea");
    // LEA has no byte form; 0xCC only fills the byte-opcode argument, which the width check keeps
    // from being chosen.
    emitOp1GPRMem(0xCC, 0x8D, dst, mem);
}

void I86_xchg_gpr_gpr(i86Reg a, i86Reg b) { emitOp1GPRGPR(0x86, 0x87, a, b); }

// Writes 0 or 1 to the low byte only; the other bits of the register keep their old contents.
void I86_setcc_gpr(unsigned cond, i86Reg reg8) {
    checkGPR(reg8);
    I86_ASSERT(bits(reg8) == 8, "unexpected bits %u", bits(reg8));
    emitPrefix(8, rexFor(reg8, REX_B) | force8(reg8));
    emit1(0x0F);
    emit1(0x90 + (cond & 15));
    modrmReg(0, hw(reg8));
}

void I86_setcc_mem(unsigned cond, i86Mem mem) {
    prepMem(mem);
    emitPrefix(8, memRex(mem));
    emit1(0x0F);
    emit1(0x90 + (cond & 15));
    emitModRMMem(mem.disp, mem.desc, 0);
}

void I86_unop_gpr(unsigned code, i86Reg reg) {
    I86_ASSERT(code >= I86_OP_NOT && code <= I86_OP_IDIV, "expected unop");
    // Subtracting 8 leaves the /digit of this opcode group, 2 for NOT up to 7 for IDIV.
    emitOp1SubopGPR(0xF6, 0xF7, code - 8, reg);
}

void I86_unop_mem(unsigned code, i86Mem mem, unsigned width) {
    I86_ASSERT(code >= I86_OP_NOT && code <= I86_OP_IDIV, "expected unop");
    emitOp1SubopMem(0xF6, 0xF7, code - 8, mem, width);
}

void I86_mulop_gpr_gpr(unsigned code, i86Reg src) {
    if (code < I86_OP_MULOP_MUL || code > I86_OP_MULOP_IDIV)
        I86_ABORT("unimplemented opcode");
    checkGPR(src);
    // The high half of the product or dividend lives in AH for bytes and in RDX otherwise. The
    // operand may not be there, because setting up a division overwrites it.
    unsigned high = bits(src) == 8 ? 4u : (unsigned)I86_RDX_N;
    I86_ASSERT(i86RegNum(src) != high, "illegal mulop argument register");
    emitOp1SubopGPR(0xF6, 0xF7, code - 32, src);
}

// For a division, call this after the dividend's low half is in the accumulator and before
// I86_mulop_gpr_gpr. Multiplications need no setup, as they write the high half themselves.
void I86_prepare_mulop_high(unsigned code, i86Reg high) {
    checkGPR(high);
    unsigned w = bits(high);
    I86_ASSERT(i86RegNum(high) == (w == 8 ? 4u : (unsigned)I86_RDX_N),
               "illegal mulop high result register");
    switch (code & 7) {
    case 4: // MUL
    case 5: // IMUL
        break;
    case 6: // DIV: clear the high half
        if (w == 8) {
            // These two bytes subtract AH from itself. They are written directly because number 4
            // in the general byte form would mean SPL.
            emit1(0x2A);
            emit1(0xE4);
        } else {
            I86_zero_gpr_opt(I86_EDX);
        }
        break;
    case 7: // IDIV: sign-extend the accumulator
        if (w == 8) {
            // This is CBW, which extends AL into AX and so fills AH.
            emit1(0x66);
            emit1(0x98);
        } else {
            // The width prefix selects CWD, CDQ or CQO, each copying the accumulator's sign
            // through the high register.
            emitPrefix(w, 0);
            emit1(0x99);
        }
        break;
    default:
        I86_ABORT("unimplemented opcode");
    }
}

void I86_shiftop_cl_gpr(unsigned code, i86Reg reg) {
    emitOp1SubopGPR(0xD2, 0xD3, shiftIndex(code), reg);
}

void I86_shiftop_literal_gpr(unsigned code, unsigned count, i86Reg reg) {
    unsigned s = shiftIndex(code);
    // Nothing is emitted for a zero count, so neither the register nor the flags change. A count
    // of 1 has its own opcode and needs no immediate byte.
    if (count == 0)
        return;
    if (count == 1) {
        emitOp1SubopGPR(0xD0, 0xD1, s, reg);
    } else {
        emitOp1SubopGPR(0xC0, 0xC1, s, reg);
        emit1((uint8_t)count);
    }
}

void I86_rorx_literal_gpr_gpr(unsigned count, i86Reg src, i86Reg dst) {
    checkGPR(src);
    checkGPR(dst);
    unsigned d = i86RegNum(dst), s = i86RegNum(src);
    // VEX.LZ.F2.0F3A.W1 F0 /r ib
    emit1(0xC4);
    // Extension bits are inverted, and 3 selects the 0F 3A map. With source RCX and destination
    // RAX the byte is 0xE3. The next byte fixes W to 1, so the rotation is 64 bits wide whatever
    // the operands' widths. The flags are untouched.
    emit1((uint8_t)((d & 8 ? 0 : 0x80) | 0x40 | (s & 8 ? 0 : 0x20) | 3));
    emit1(0xFB);
    emit1(0xF0);
    emit1((uint8_t)(0xC0 | (d & 7) << 3 | (s & 7)));
    emit1((uint8_t)count);
}

void I86_bswap_gpr(i86Reg reg) {
    checkGPR(reg);
    switch (bits(reg)) {
    case 8:
        return;
    case 16:
        // BSWAP is undefined for 16-bit operands. The first four registers can exchange their two
        // byte halves; the others have no addressable high byte and are rotated by 8, which unlike
        // the exchange affects the flags.
        if (i86RegNum(reg) < 4) {
            emit1(0x86); // xchg low byte, high byte (AL-BL with AH-BH)
            modrmReg(i86RegNum(reg), i86RegNum(reg) | 4);
        } else {
            I86_shiftop_literal_gpr(I86_OP_ROL, 8, reg);
        }
        return;
    default:
        emitPrefix(bits(reg), rexFor(reg, REX_B));
        emit1(0x0F);
        emit1(0xC8 + (hw(reg) & 7));
    }
}

void I86_call_gpr(i86Reg reg) {
    checkGPR(reg);
    // Near indirect calls and jumps use 64-bit targets by default, so only the register's
    // extension bit can require a prefix.
    emitPrefix(32, rexFor(reg, REX_B));
    emit1(0xFF);
    modrmReg(2, hw(reg));
}

void I86_jmp_gpr(i86Reg reg) {
    checkGPR(reg);
    emitPrefix(32, rexFor(reg, REX_B));
    emit1(0xFF);
    modrmReg(4, hw(reg));
}

void I86_jmp_mem(i86Mem mem) { emitEscapeSubopMem(0xFF, 4, mem); }

void I86_ret() { emit1(0xC3); }
void I86_nop() { emit1(0x90); }

void I86_jmp_offset(uint32_t target) {
    int64_t p = i86NativeOffset();
    int64_t d = (int64_t)target - p - 2;
    // Distances count from the end of the jump, first taken as two bytes long. A backward target
    // out of short reach is measured again for the five-byte form: from offset 1000 to 800, -202
    // does not fit, so -205 is written.
    if (!i86FitsS8(d) && d < 0)
        d = (int64_t)target - p - 5;
    if (i86FitsS8(d)) {
        emit1(0xEB);
        emit1((uint8_t)d);
    } else {
        emit1(0xE9);
        emit4((uint32_t)d);
    }
}

void I86_jmp_cond_offset(unsigned cond, uint32_t target) {
    int64_t p = i86NativeOffset();
    int64_t d = (int64_t)target - p - 2;
    // The long conditional form is six bytes, so a far backward distance is measured again with
    // that length.
    if (!i86FitsS8(d) && d < 0)
        d = (int64_t)target - p - 6;
    I86_jmp_cond_relative_to_next(cond, d);
}

// The distance must already be relative to the end of the form chosen here: two bytes if it fits
// in a signed byte, six otherwise.
void I86_jmp_cond_relative_to_next(unsigned cond, int64_t delta) {
    if (i86FitsS8(delta)) {
        emit1(0x70 + (cond & 15));
        emit1((uint8_t)delta);
    } else {
        I86_ASSERT(i86FitsS32(delta), "jump offset out of range");
        emit1(0x0F);
        emit1(0x80 + (cond & 15));
        emit4((uint32_t)delta);
    }
}

// Local labels
// ----------------------------------------------------------------------------------------------

namespace {

// Short forward jumps to local labels not placed yet: the label and the offset after the jump.
struct ShortJump {
    const nmiLocalLabel *label;
    uint32_t end;
};
// Entries leave the list when their label is placed, or all together at a checkpoint or rollback.
std::vector<ShortJump> shortJumps;
bool longLocalLabels;    // this emission of the instruction uses 32-bit displacements
uint32_t longLocalStart; // native offset at which that emission starts
bool localLabelOverflow; // a short jump of this emission did not reach its label

// The R15 literal stays known at a label only when every jump to it carried the same one.
void recordLiteral(nmiLocalLabel *label) {
    // The first jump stores its literal and later ones are compared with it. A mismatch stays set,
    // and insertLocalLabel then drops the literal.
    uint64_t literal = raCurrent.r15Literal;
    if (!label->referenced)
        label->literal = literal;
    else if (label->literal != literal)
        label->literalMismatch = 1;
    label->referenced = 1;
}

inline bool placed(const nmiLocalLabel *label) {
    return label->position != NMI_LABEL_UNPLACED && label->position != NMI_LABEL_UNPLACED_LONG;
}

// Forward jumps take 32-bit displacements in an instruction emitted again after a short one
// missed, and always in helper functions, which are generated once and cannot be emitted again.
inline bool longForward() { return longLocalLabels || i86ExtInMorphlibContext(); }

} // namespace

void I86_mov_label_distance_r15d(nmiLocalLabel *label) {
    recordLiteral(label);
    emit1(0x41);
    emit1(0xBF);
    // The entry carries the address of the position field, since the label may not be placed yet.
    // The label must therefore stay where it is until the entry is resolved.
    emitEntry(ICET_LABEL32, reinterpret_cast<uint64_t>(&label->position), 4);
}

void I86_jmp_label(nmiLocalLabel *label) {
    recordLiteral(label);
    // A placed label lies behind the current position, so its distance is known and the shorter
    // fitting form can be chosen at once.
    if (placed(label)) {
        I86_jmp_offset(label->position);
        return;
    }
    if (longForward()) {
        emit1(0xE9);
        emitEntry(ICET_LABEL32, reinterpret_cast<uint64_t>(&label->position), 4);
        return;
    }
    emit1(0xEB);
    emitEntry(ICET_LABEL8, reinterpret_cast<uint64_t>(&label->position), 1);
    // The offset is taken after the displacement byte, because the processor measures the distance
    // from there.
    shortJumps.push_back({label, i86NativeOffset()});
}

void I86_jmp_cond_label(unsigned cond, nmiLocalLabel *label) {
    // Handled before recordLiteral, as the 32-bit variant records the literal itself.
    if (!placed(label) && longForward()) {
        I86_jmp_cond_label_32(cond, label);
        return;
    }
    recordLiteral(label);
    if (placed(label)) {
        I86_jmp_cond_offset(cond, label->position);
        return;
    }
    emit1(0x70 + (cond & 15));
    emitEntry(ICET_LABEL8, reinterpret_cast<uint64_t>(&label->position), 1);
    shortJumps.push_back({label, i86NativeOffset()});
}

// Forward jumps get four displacement bytes regardless of the current mode, so they never enter
// shortJumps and cannot cause an overflow. A label already placed may still be reached with the
// short form.
void I86_jmp_cond_label_32(unsigned cond, nmiLocalLabel *label) {
    recordLiteral(label);
    if (placed(label)) {
        I86_jmp_cond_offset(cond, label->position);
        return;
    }
    emit1(0x0F);
    emit1(0x80 + (cond & 15));
    emitEntry(ICET_LABEL32, reinterpret_cast<uint64_t>(&label->position), 4);
}

void insertLocalLabel(nmiLocalLabel *label) {
    // The code after the label is entered by falling through as well as by jumping. The R15
    // literal survives only if the jumps agree with each other and with the literal known here;
    // with no jump so far, the label takes the current one.
    if (!label->referenced)
        label->literal = raCurrent.r15Literal;
    else if (label->literalMismatch || label->literal != raCurrent.r15Literal)
        raResetTmpGPRLiteral();
    I86_ASSERT(label->position == NMI_LABEL_UNPLACED_LONG, "label already inserted");
    uint32_t here = i86NativeOffset();
    label->position = here;
    // Settles the short jumps waiting for this label and removes them, leaving those to other
    // labels in the list.
    std::erase_if(shortJumps, [label, here](const ShortJump &j) {
        if (j.label != label)
            return false;
        // The instruction is emitted again with long jumps.
        if (here - j.end > 127) {
            localLabelOverflow = true;
            i86ExtSetLongLabels();
        }
        return true;
    });
}

void i86LocalLabelsCheckpoint(uint32_t nativeSize) {
    shortJumps.clear();
    localLabelOverflow = false;
    // An unchanged size means the instruction that overflowed is being emitted again, so long
    // jumps stay on. Any other size means emission has moved on and short jumps may be tried
    // again.
    if (nativeSize != longLocalStart)
        longLocalLabels = false;
}

void i86LocalLabelsRollback(uint32_t nativeSize) {
    shortJumps.clear();
    // Only an overflow switches to long jumps. The start offset is remembered so that the
    // checkpoint before the next attempt keeps the mode.
    if (localLabelOverflow) {
        longLocalLabels = true;
        longLocalStart = nativeSize;
    }
    localLabelOverflow = false;
}

// Returns the former setting so that a caller can restore it afterwards.
bool i86SetLongLocalLabels(bool on) {
    bool previous = longLocalLabels;
    longLocalLabels = on;
    return previous;
}

void emitDoneOrRet(nmiLocalLabel *label) {
    if (label)
        I86_jmp_label(label);
    else
        I86_ret();
}

// Object-map operands
// ---------------------------------------------------------------------------------------

int64_t i86ReserveObjectMap(const uint64_t *values, unsigned count) {
    i86CodeBuffer *cb = i86CurrentCB;
    I86_ASSERT(i86CurrentPD, "expected platform data");
    // Slots are numbered consecutively from 1 across the whole buffer, so a call's values occupy
    // adjacent slots.
    uint32_t first = cb->thingLast ? cb->thingLast->slot + 1 : 1;
    for (unsigned i = 0; i < count; i++) {
        i86Thing *t = i86NewThing();
        t->next = nullptr;
        t->slot = first + i;
        t->value = values[i];
        if (cb->thingLast)
            cb->thingLast->next = t;
        else
            cb->thingFirst = t;
        cb->thingLast = t;
    }
    // Slots are 8 bytes each. The result is the distance from the current end of code to the first
    // new slot: slot 3 with capacity 10 and 40 bytes of code gives 13 * 8 - 40 = 64. It must be
    // taken before the instruction using it is emitted.
    return ((int64_t)first + i86CurrentPD->capacity) * 8 - cb->nativeSize;
}

// Converts a distance from the instruction's start into one from its end by subtracting its
// length: 64 becomes 57 for a 7-byte instruction. Call it right after that instruction. It edits
// the last 32-bit entry, so no 32-bit immediate may follow the displacement.
void i86FixRIPDisplacement(uint32_t instructionStart) {
    i86CodeEntry *e = i86LastU32Entry();
    int32_t d = (int32_t)(uint32_t)e->value;
    d += (int32_t)instructionStart - (int32_t)i86NativeOffset();
    e->value = (uint32_t)d;
}

void i86MakeLibraryReference(uint32_t libraryOffset) {
    // Takes over the last 32-bit entry, so this must follow the referring instruction before
    // another such entry is added.
    i86CodeEntry *e = i86LastU32Entry();
    e->kind = ICET_LIB32;
    e->value = libraryOffset;
}

void I86_lea_handle_gpr(uint64_t value, i86Reg reg) { I86_lea_handles_gpr(value, 1, reg); }

// Fills count adjacent slots with the same value and puts the address of the first into the
// register. The local array limits the count to 8.
void I86_lea_handles_gpr(uint64_t value, unsigned count, i86Reg reg) {
    checkGPR(reg);
    I86_ASSERT(bits(reg) != 8, "illegal %s bits", "lea");
    I86_ASSERT(count && count <= 8, "illegal handle count %u", count);
    uint64_t values[8];
    for (unsigned i = 0; i < count; i++)
        values[i] = value;
    uint32_t start = i86NativeOffset();
    int64_t d = i86ReserveObjectMap(values, count);
    emitOp1GPRMem(0xCC, 0x8D, reg, newMemRefRIP(d));
    i86FixRIPDisplacement(start);
}

// Loads the slot's contents, where I86_lea_handle_gpr yields the slot's address.
void I86_mov_handle_gpr(uint64_t value, i86Reg reg) {
    checkGPR(reg);
    uint32_t start = i86NativeOffset();
    int64_t d = i86ReserveObjectMap(&value, 1);
    emitOp1GPRMem(0x8A, 0x8B, reg, newMemRefRIP(d));
    i86FixRIPDisplacement(start);
}

// Reserves a slot without emitting an instruction. The returned number lets I86_slot_gpr refer to
// the same slot from several places.
uint32_t i86NewObjectMapSlot(uint64_t value) {
    i86ReserveObjectMap(&value, 1);
    return i86CurrentCB->thingLast->slot;
}

void I86_slot_gpr(unsigned opcode, uint32_t slot, i86Reg reg) {
    checkGPR(reg);
    I86_ASSERT(opcode == 0x8D || opcode == 0x8B, "bad object-map opcode 0x%x", opcode);
    uint32_t start = i86NativeOffset();
    // Same distance formula as in i86ReserveObjectMap, but for an existing slot and measured from
    // the present position, so each use gets its own displacement.
    int64_t d = ((int64_t)slot + i86CurrentPD->capacity) * 8 - i86CurrentCB->nativeSize;
    emitOp1GPRMem(opcode == 0x8D ? 0xCC : 0x8A, opcode, reg, newMemRefRIP(d));
    i86FixRIPDisplacement(start);
}

// Absolute targets
// ------------------------------------------------------------------------------------------

bool targetInRange(const i86PlatformData *pd, const void *target) {
    if (!pd)
        return false;
    // A null target counts as reachable, so it gets the direct form with 0 in its entry.
    if (!target)
        return true;
    uintptr_t t = (uintptr_t)target, lo = (uintptr_t)pd->base, hi = lo + pd->mapSize - 1;
    if (t >= lo && t <= hi)
        return true;
    // Forcing indirect targets affects only those outside the code area; targets inside it have
    // already been accepted.
    if (i86Statics.forceIndirectTarget)
        return false;
    // The target must be reachable from both ends of the area, so that a call placed anywhere in
    // it works. For an area starting at 0x100000000 with 0x10000000 bytes, targets from 0x8FFFFFFF
    // to 0x17FFFFFFF qualify.
    return (int64_t)t >= (int64_t)hi - ((int64_t)1 << 31) && (int64_t)t <= (int64_t)lo + INT32_MAX;
}

static bool insideCodeArea(const i86PlatformData *pd, const void *target) {
    uintptr_t t = (uintptr_t)target, lo = (uintptr_t)pd->base;
    return t >= lo && t < lo + pd->mapSize;
}

void I86_call_absolute_common(const i86PlatformData *pd, const void *target, int32_t stackAdjust,
                              bool marker1, bool marker2) {
    if (stackAdjust)
        I86_binop_literal_gpr(I86_OP_SUB, stackAdjust, I86_RSP);
    if (targetInRange(pd, target)) {
        emit1(0xE8);
        emitEntry(ICET_ABS32, (uint64_t)target, 4);
    } else {
        // Beyond 32-bit reach the address is put in the temporary register and called through it.
        I86_call_gpr(raTmpGPRLiteral((uint64_t)target));
    }
    // The marker bytes are register-to-itself moves with no effect. They must come right after the
    // call, before the stack is restored, so that they sit at the return address. The first marker
    // wins when both are requested.
    if (marker1) {
        emit1(0x8A);
        emit1(0xC0);
    } else if (marker2) {
        emit1(0x8A);
        emit1(0xDB);
    }
    // Restoring the stack with ADD overwrites the flags, so flags set by the callee do not survive
    // when there is an adjustment.
    if (stackAdjust)
        I86_binop_literal_gpr(I86_OP_ADD, stackAdjust, I86_RSP);
    // Code in the area may change R15, so the known literal is dropped, also when the target is
    // undecided. Other targets keep it, because R15 is callee-saved in the standard x86-64 calling
    // conventions.
    if (!pd || !target || insideCodeArea(pd, target))
        raResetTmpGPRLiteral();
}

void I86_call_absolute_morph(const nmiNode *node, const i86PlatformData *pd, const void *target,
                             int32_t stackAdjust, bool suppressMarkers) {
    if (i86ExtInMorphlibContext())
        I86_ABORT("use I86_call_absolute_morphlib in morphlib context");
    bool m1 = !suppressMarkers && (node->flags & NMI_NF_SM);
    bool m2 = !suppressMarkers && (node->flags & NMI_NF_TL);
    I86_call_absolute_common(pd, target, stackAdjust, m1, m2);
}

void I86_call_indirect_model(const nmiNode *node, i86Reg reg) {
    I86_call_gpr(reg);
    if (node->flags & NMI_NF_SM) {
        emit1(0x8A);
        emit1(0xC0);
    } else if (node->flags & NMI_NF_TL) {
        emit1(0x8A);
        emit1(0xDB);
    }
    // The target is known only at run time, so the R15 literal is always forgotten here.
    raResetTmpGPRLiteral();
}

void I86_call_absolute_morphlib(const i86PlatformData *pd, const void *target) {
    if (!i86ExtInMorphlibContext())
        I86_ABORT("use I86_call_absolute_morph in morph context");
    I86_call_absolute_common(pd, target, 0, false, false);
}

void I86_jmp_absolute(const i86PlatformData *pd, const void *target) {
    if (targetInRange(pd, target)) {
        emit1(0xE9);
        emitEntry(ICET_ABS32, (uint64_t)target, 4);
    } else {
        // An unreachable target is jumped to through the temporary register, whose previous
        // contents are lost to the code that is entered.
        I86_jmp_gpr(raTmpGPRLiteral((uint64_t)target));
    }
}

void I86_jmp_cond_absolute(const i86PlatformData *pd, unsigned cond, const void *target) {
    // Conditional jumps have no indirect form to fall back on, so callers must make sure of the
    // range beforehand.
    I86_ASSERT(targetInRange(pd, target), "conditional jump offset out of range");
    emit1(0x0F);
    emit1(0x80 + (cond & 15));
    emitEntry(ICET_ABS32, (uint64_t)target, 4);
}
