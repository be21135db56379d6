// Unary operations: moves, byte swap, negation, absolute value, inversion, bit reversal, bit counts
// and bit scans.
#include "i86/emitters.h"
#include "i86/emit_crypto.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"

namespace {

// Byte tables filled on first use: bit reversal, one-bit counts, and eight minus them.
struct ByteTables {
    uint8_t reverse[256], ones[256], zeros[256];
    ByteTables() {
        for (unsigned i = 0; i < 256; i++) {
            unsigned r = 0, n = 0;
            for (unsigned b = 0; b < 8; b++) {
                if (i & (1u << b)) {
                    // Bit b lands at bit 7 - b: for i = 6 the reversed byte is 0x60, with 2 ones
                    // and 6 zeros.
                    r |= 0x80u >> b;
                    n++;
                }
            }
            reverse[i] = (uint8_t)r;
            ones[i] = (uint8_t)n;
            zeros[i] = (uint8_t)(8 - n);
        }
    }
};

const ByteTables &tables() {
    // Emitted code holds the address of these tables as a constant, so they must stay in place for
    // the whole run.
    static const ByteTables t;
    return t;
}

// A shift by 64 is undefined in C++, so the full width is a case of its own.
inline uint64_t widthMask(unsigned bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

// A scratch copy of the source, zero-extended to 32 bits (8, 16, 32) or 64 bits.
unsigned sourceCopy(nmiReg rs, unsigned bits, bool signExtend) {
    // Callers rotate or invert the value, which must not reach the cached source register.
    unsigned t = raTmp(64);
    i86Reg t32 = raSlotReg(t, 32), tw = raSlotReg(t, bits > 32 ? 64 : 32);
    if (!regHasHome(rs)) {
        I86_mov_literal_gpr(0, t32);
        return t;
    }
    i86Reg s = raSlotReg(raSrc(rs, bits), bits);
    if (bits == 64)
        I86_mov_reg_reg(tw, s);
    else if (signExtend && bits < 32)
        I86_movsx_gpr_gpr(t32, s);
    else
        I86_movzx_gpr_gpr(t32, s);
    return t;
}

// The source copied into the destination's register (or scratch when there is no destination).
struct Dest {
    unsigned slot;
    i86Reg reg;
};

Dest destFromSource(nmiReg rd, nmiReg rs, unsigned bits) {
    int s = regHasHome(rs) ? (int)raSrc(rs, bits) : -1;
    // Without a destination the operation still runs on a scratch slot, so its flags are produced.
    unsigned d = regHasHome(rd) ? raDst(rd, bits, s) : raTmp(bits, s);
    if (s < 0)
        I86_mov_literal_gpr(0, raSlotReg(d, bits < 32 ? bits : 32));
    return {d, raSlotReg(d, bits)};
}

void saturate(nmiNode *node, i86Reg d, unsigned bits) {
    nmiLocalLabel *l = newLocalLabel(node);
    I86_jmp_cond_label(I86_CC_NO, l);
    // Relies on the flags of the preceding NEG, which the constant loads must leave alone. In 8
    // bits, negating 0x80 gives 0x80 with overflow and sign set: 0x7F is loaded and the sign jump
    // keeps it.
    I86_mov_literal_gpr(truncTo((int64_t)(~0ull >> (65 - bits)), bits), d);
    I86_jmp_cond_label(I86_CC_S, l);
    I86_mov_literal_gpr(truncTo((int64_t)(1ull << (bits - 1)), bits), d);
    insertLocalLabel(l);
}

// Result formed in scratch slot r becomes the destination.
void commit(nmiNode *node, nmiReg rd, unsigned bits, unsigned r) {
    i86Reg rr = raSlotReg(r, bits);
    // The OR leaves the value as it is and sets the flags from it.
    if (requireFlags(node, 0x1f))
        I86_binop_gpr_gpr(I86_OP_OR, rr, rr);
    if (regHasHome(rd))
        raReassignDst(rd, bits, r);
}

// One table byte per source byte, low byte first.
void byteTableLoop(const uint8_t *table, nmiReg rs, unsigned bits, bool reverse, unsigned r) {
    unsigned src = sourceCopy(rs, bits, false);
    unsigned tab = raTmp(64), idx = raTmp(64);
    I86_mov_literal_gpr((int64_t)(uintptr_t)table, raSlotReg(tab, 64));
    i86Reg srcW = raSlotReg(src, bits);
    // Counting adds to r, so it starts at zero. Reversal overwrites the low byte and shifts old
    // contents out of the width.
    if (!reverse)
        I86_mov_literal_gpr(0, raSlotReg(r, 32));
    i86Mem entry = newMemRefSIB(0, 1, raSlotReg(tab, 64), raSlotReg(idx, 64));
    unsigned n = bits / 8;
    for (unsigned i = 0; i < n; i++) {
        I86_movzx_gpr_gpr(raSlotReg(idx, 32), raSlotReg(src, 8));
        if (i + 1 < n)
            I86_shiftop_literal_gpr(I86_OP_ROR, 8, srcW);
        // Reversal puts the first source byte highest: 0x1234 gives 0x2C for 0x34, shifted to
        // 0x2C00, then 0x48 for 0x12, making 0x2C48. Counts add up in one byte, which suffices for
        // at most 64.
        if (reverse) {
            I86_mov_mem_gpr(entry, raSlotReg(r, 8));
            if (i + 1 < n)
                I86_shiftop_literal_gpr(I86_OP_SHL, 8, raSlotReg(r, bits));
        } else {
            I86_binop_mem_gpr(I86_OP_ADD, entry, raSlotReg(r, 8));
        }
    }
}

void emitUnop(nmiNode *node) {
    const nmiOpsUnop &u = node->u.unop;
    unsigned bits = u.bits;
    I86_ASSERT(bits == 8 || bits == 16 || bits == 32 || bits == 64, "illegal %s bits", "unop");
    I86_ASSERT(u.op < NMI_UNOP_COUNT, "illegal operation");
    switch (u.op) {
    case NMI_MOV: {
        Dest d = destFromSource(u.rd, u.rs, bits);
        if (requireZFPFSF(node))
            I86_binop_gpr_gpr(I86_OP_OR, d.reg, d.reg);
        return;
    }
    case NMI_SWP: {
        Dest d = destFromSource(u.rd, u.rs, bits);
        I86_bswap_gpr(d.reg);
        if (requireZFPFSF(node))
            I86_binop_gpr_gpr(I86_OP_OR, d.reg, d.reg);
        return;
    }
    case NMI_NEG:
    case NMI_NEGSQ: {
        Dest d = destFromSource(u.rd, u.rs, bits);
        I86_unop_gpr(I86_OP_NEG, d.reg);
        if (u.op == NMI_NEGSQ && regHasHome(u.rd))
            saturate(node, d.reg, bits);
        return;
    }
    case NMI_ABS:
    case NMI_ABSSQ: {
        Dest d = destFromSource(u.rd, u.rs, bits);
        nmiLocalLabel *l = newLocalLabel(node);
        // AND sets the sign flag and clears overflow, so a value that is not negated leaves
        // saturate at its first jump.
        I86_binop_gpr_gpr(I86_OP_AND, d.reg, d.reg);
        I86_jmp_cond_label(I86_CC_NS, l);
        I86_unop_gpr(I86_OP_NEG, d.reg);
        insertLocalLabel(l);
        if (u.op == NMI_ABSSQ && regHasHome(u.rd))
            saturate(node, d.reg, bits);
        return;
    }
    case NMI_NOT: {
        Dest d = destFromSource(u.rd, u.rs, bits);
        // XOR with -1 sets flags from the result, which the x86 NOT instruction does not.
        I86_binop_literal_gpr(I86_OP_XOR, -1, d.reg);
        return;
    }
    case NMI_RBIT: {
        unsigned r = raTmp(64);
        byteTableLoop(tables().reverse, u.rs, bits, true, r);
        i86Reg rr = raSlotReg(r, bits);
        I86_binop_gpr_gpr(I86_OP_OR, rr, rr);
        if (regHasHome(u.rd))
            raReassignDst(u.rd, bits, r);
        return;
    }
    case NMI_CNTO:
    case NMI_CNTZ: {
        unsigned r = raTmp(64);
        byteTableLoop(u.op == NMI_CNTO ? tables().ones : tables().zeros, u.rs, bits, false, r);
        if (regHasHome(u.rd))
            raReassignDst(u.rd, bits, r);
        return;
    }
    default:
        break;
    }

    // Bit scans: the index of the first bit found, or a value for no bit.
    bool leading = u.op == NMI_CLZ || u.op == NMI_CLO || u.op == NMI_CLS || u.op == NMI_BSRZ ||
                   u.op == NMI_BSRO;
    bool invert = u.op == NMI_CLO || u.op == NMI_CTO || u.op == NMI_BSFZ || u.op == NMI_BSRZ;
    unsigned x = sourceCopy(u.rs, bits, u.op == NMI_CLS);
    unsigned wide = bits > 32 ? 64 : 32;
    i86Reg xr = raSlotReg(x, wide);
    // A negative value is inverted so that its sign copies become zeros. For 8-bit 0xF0, extended
    // to 0xFFFFFFF0, this leaves 0x0F with its top bit at 3, and 6 - 3 = 3 bits repeat the sign.
    if (u.op == NMI_CLS) {
        nmiLocalLabel *l = newLocalLabel(node);
        I86_binop_gpr_gpr(I86_OP_OR, xr, xr);
        I86_jmp_cond_label(I86_CC_NS, l);
        I86_unop_gpr(I86_OP_NOT, xr);
        insertLocalLabel(l);
    } else if (invert) {
        // Below 32 bits only the operand's own bits are flipped; a full NOT would set bits above
        // it, and a scan from the top would find those.
        if (bits < 32)
            I86_binop_literal_gpr(I86_OP_XOR, (int64_t)widthMask(bits), xr);
        else
            I86_unop_gpr(I86_OP_NOT, xr);
    }
    unsigned r = raTmp(64);
    i86Reg rr = raSlotReg(r, wide);
    if (leading)
        I86_bsr_gpr_gpr(rr, xr);
    else
        I86_bsf_gpr_gpr(rr, xr);
    nmiLocalLabel *found = newLocalLabel(node);
    // BSR and BSF set the zero flag for a zero source and give no usable index, so a constant
    // replaces it.
    I86_jmp_cond_label(I86_CC_NE, found);
    bool counts = u.op == NMI_CLZ || u.op == NMI_CLO || u.op == NMI_CLS;
    I86_mov_literal_gpr(counts ? -1 : (int64_t)bits, rr);
    insertLocalLabel(found);
    if (counts) {
        // The index becomes a count from the top: 8-bit 0x10 has index 4, and 7 - 4 = 3 leading
        // zeros. With no bit found, -1 turns into 1 + 7 = 8, the full width.
        I86_unop_gpr(I86_OP_NEG, rr);
        I86_binop_literal_gpr(I86_OP_ADD, u.op == NMI_CLS ? bits - 2 : bits - 1, rr);
    }
    commit(node, u.rd, bits, r);
}

} // namespace

void emit_UNOP_RR(nmiNode *node) {
    checkNodeType(node, NMI_UNOP_RR);
    const nmiOpsUnop &u = node->u.unop;
    if (u.op == NMI_AESMC || u.op == NMI_AESIMC) {
        // The AES emitter takes the operation as a distance from NMI_AESMC, which itself is 0.
        i86CryptoOperand src = {true, u.rs, 0};
        i86EmitAES(node, u.op - NMI_AESMC, u.rd, &src, 1);
        return;
    }
    emitUnop(node);
}

void emit_UNOP_RC(nmiNode *node) {
    checkNodeType(node, NMI_UNOP_RC);
    uint32_t op = node->u.unop.op;
    if (op == NMI_AESMC || op == NMI_AESIMC) {
        i86CryptoOperand src = {false, NMI_NOREG, (uint64_t)node->u.unop.c};
        i86EmitAES(node, op - NMI_AESMC, node->u.unop.rd, &src, 1);
        return;
    }
    // Other operations on a constant must be replaced before this point; one that arrives here
    // ends the run.
    I86_ABORT("%s: should have been replaced", "emit_UNOP_RC");
}
