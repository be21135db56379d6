// Operands and extra host instructions shared by the integer, flag and local-branch emitters.
#include "i86/int_emit.h"

#include "i86/i86_ext.h"
#include "i86/i86_support.h"

i86Opnd srcOpnd(nmiReg r, unsigned bits, bool allowMem) {
    if (!regHasHome(r))
        return opndImm(0);
    // Rounds up to whole bytes: 1 bit gives 1, 12 bits give 2.
    unsigned bytes = (bits + 7) / 8;
    if (raMatchReg(r.offset, r.info, bytes) < 0 && allowMem) {
        raTouch(r, bits);
        return opndMem(raHomeMem(r, bits));
    }
    return opndReg(raSrc(r, bits), bits);
}

void emitBinopOpnd(unsigned code, i86Reg dst, const i86Opnd &src) {
    switch (src.kind) {
    case i86Opnd::REG:
        // The source takes the destination's width, keeping its number: RCX (0x801) against a
        // 32-bit destination becomes ECX (0x401).
        I86_binop_gpr_gpr(code, dst, i86RegWidth(src.reg, i86RegBits(dst)));
        break;
    case i86Opnd::MEM:
        I86_binop_mem_gpr(code, src.mem, dst);
        break;
    case i86Opnd::IMM:
        I86_binop_literal_gpr(code, src.imm, dst);
        break;
    default:
        I86_ABORT("%s", "missing operand");
    }
}

void emitMovOpnd(i86Reg dst, const i86Opnd &src) {
    switch (src.kind) {
    case i86Opnd::REG:
        I86_mov_reg_reg(dst, i86RegWidth(src.reg, i86RegBits(dst)));
        break;
    case i86Opnd::MEM:
        I86_mov_mem_gpr(src.mem, dst);
        break;
    case i86Opnd::IMM:
        // Sign-extends from the destination width, so 0xFF for an 8-bit register is passed as -1.
        I86_mov_literal_gpr(truncTo(src.imm, i86RegBits(dst)), dst);
        break;
    default:
        I86_ABORT("%s", "missing operand");
    }
}

void emitTestOpnd(i86Reg reg, const i86Opnd &src) {
    switch (src.kind) {
    case i86Opnd::REG:
        I86_test_gpr_gpr(reg, i86RegWidth(src.reg, i86RegBits(reg)));
        break;
    case i86Opnd::MEM:
        // TEST is symmetric and stores nothing, so one opcode pair serves either operand order:
        // 0x84 for bytes, 0x85 for wider operands.
        emitOp1GPRMem(0x84, 0x85, reg, src.mem);
        break;
    case i86Opnd::IMM:
        I86_test_literal_gpr(src.imm, reg);
        break;
    default:
        I86_ABORT("%s", "missing operand");
    }
}

// Byte ranges are half-open: 4 bytes at offset 8 overlap a range starting at 11, but not one
// starting at 12. Registers with different keys never overlap.
bool regsOverlap(nmiReg a, unsigned aBytes, nmiReg b, unsigned bBytes) {
    return regHasHome(a) && regHasHome(b) && regKey(a.info) == regKey(b.info) &&
           a.offset < b.offset + (int64_t)bBytes && b.offset < a.offset + (int64_t)aBytes;
}

nmiLocalLabel *newLocalLabel(nmiNode *node) {
    nmiLocalLabel *label = i86ExtNewLocalLabel(node);
    label->literal = 0;
    label->referenced = 0;
    label->literalMismatch = 0;
    label->position = NMI_LABEL_UNPLACED_LONG;
    return label;
}

void checkNodeType(const nmiNode *node, nmiType type) {
    I86_ASSERT(node->type == type, "wrong node type");
}

// The range is inclusive and relies on the order of the nmiType values.
void checkNodeTypes(const nmiNode *node, nmiType first, nmiType last) {
    I86_ASSERT(node->type >= first && node->type <= last, "wrong node type");
}

// Extra host instructions
// ---------------------------------------------------------------------------------------------

void I86_imul_gpr_gpr(i86Reg dst, i86Reg src) { emitOp2GPRGPR(0xAF, dst, src, true); }

void I86_imul_mem_gpr(i86Mem mem, i86Reg dst) { emitOp2GPRMem(0, 0xAF, dst, mem); }

void I86_imul_literal_gpr_gpr(i86Reg dst, i86Reg src, int64_t literal) {
    unsigned w = i86RegBits(dst);
    // Truncating first lets more constants use the one-byte form: 0xFFFF at 16 bits becomes -1. At
    // 64 bits the CPU sign-extends a 32-bit immediate, so the literal must fit that.
    literal = truncTo(literal, w);
    if (i86FitsS8(literal)) {
        emitOp1GPRGPR(0x6B, 0x6B, dst, src);
        emit1((uint8_t)literal);
    } else {
        emitOp1GPRGPR(0x69, 0x69, dst, src);
        emitLiteral_8_16_32(literal, w == 16 ? 16 : 32);
    }
}

// For a zero source, BSF and BSR set ZF and give no usable result, so callers must handle zero
// themselves.
void I86_bsf_gpr_gpr(i86Reg dst, i86Reg src) { emitOp2GPRGPR(0xBC, dst, src, true); }

void I86_bsr_gpr_gpr(i86Reg dst, i86Reg src) { emitOp2GPRGPR(0xBD, dst, src, true); }

void I86_bitop_gpr_mem(unsigned index, i86Reg bit, i86Mem mem) {
    static const uint8_t ops[4] = {0xA3, 0xB3, 0xAB, 0xBB};
    I86_ASSERT(index < 4, "illegal operation");
    // With a memory operand the index reaches past the first quadword: bit 100 is bit 36 of the
    // one at mem+8. All 64 bits of the register count, so its upper half must be valid.
    emitOp2GPRMem(0, ops[index], i86RegWidth(bit, 64), mem);
}

void I86_clc() { emit1(0xF8); }
void I86_stc() { emit1(0xF9); }
void I86_cmc() { emit1(0xF5); }
void I86_cld() { emit1(0xFC); }

namespace {

void stringOp(unsigned op8, unsigned bits) {
    emit1(0xF3);
    if (bits == 16)
        emit1(0x66);
    // REX.W must directly precede the opcode, after the other prefixes, or the CPU ignores it. A
    // 64-bit stos is F3 48 AB.
    if (bits == 64)
        emit1(0x48);
    emit1(bits == 8 ? op8 : op8 + 1);
}

} // namespace

void I86_rep_stos(unsigned bits) { stringOp(0xAA, bits); }
void I86_rep_movs(unsigned bits) { stringOp(0xA4, bits); }

void I86_xchg_al_ah() {
    emit1(0x86);
    // ModRM E0 names registers 4 and 0; without a REX prefix, 4 means AH.
    emit1(0xE0);
}

void I86_jmp_label_32(nmiLocalLabel *label) {
    // The first jump records the current R15 literal; a later jump with a different one marks the
    // label as mismatched. The test must precede setting referenced.
    if (!label->referenced)
        label->literal = raCurrent.r15Literal;
    else if (label->literal != raCurrent.r15Literal)
        label->literalMismatch = 1;
    label->referenced = 1;
    if (label->position != NMI_LABEL_UNPLACED && label->position != NMI_LABEL_UNPLACED_LONG) {
        I86_jmp_offset(label->position);
        return;
    }
    emit1(0xE9);
    // The entry keeps the address of label->position, so the label must outlive its resolution.
    emitEntry(ICET_LABEL32, reinterpret_cast<uint64_t>(&label->position), 4);
}
