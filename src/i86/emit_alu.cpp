// Binary operations, double-width multiplies, divisions, compares and tests.
#include "i86/code_area.h"
#include "i86/cold_area.h"
#include "i86/divisor_sites.h"
#include "i86/emitters.h"
#include "i86/emit_crypto.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/statics.h"

namespace {

enum : uint8_t { A_ZF = 1, A_ROT = 2, A_SHIFT = 4, A_REM = 8, A_DIV = 16 };
enum : uint8_t {
    C_NONE = 0,
    C_CMP = 1,
    C_SIMPLE = 2,
    C_INV2 = 3,
    C_MULDIV = 4,
    C_SHIFT = 5,
    C_SPECIAL = 6,
    C_MINMAX = 8,
    C_MIXED = 9,
    C_PMUL = 10,
    C_AES = 11,
};
enum : uint8_t {
    ACT_NONE = 0,
    ACT_INVERT = 2,
    ACT_SSAT = 3,
    ACT_USAT0 = 4,
    ACT_USAT1 = 5,
    ACT_SHALF = 6,
    ACT_UHALF = 7,
    ACT_SHALFR = 8,
    ACT_UHALFR = 9,
};

struct BinopRow {
    uint8_t host;
    uint8_t cls;
    uint8_t action;
    uint8_t keep; // condition under which min/max keep the destination
    uint8_t attrs;
};

constexpr BinopRow R0 = {0, C_NONE, 0, 0, 0};

// One row per binop, in the morph-time interface's order.
const BinopRow binopMap[NMI_BINOP_COUNT] = {
    {I86_OP_ADD, C_SIMPLE, 0, 0, A_ZF},                 // ADD
    {I86_OP_ADC, C_SIMPLE, 0, 0, A_ZF},                 // ADC
    {I86_OP_SUB, C_SIMPLE, 0, 0, A_ZF},                 // SUB
    {I86_OP_SBB, C_SIMPLE, 0, 0, A_ZF},                 // SBB
    R0,                                                 // RSBB
    R0,                                                 // RSUB
    {I86_OP_MULOP_IMUL, C_MULDIV, 0, 0, 0},             // IMUL
    {I86_OP_MULOP_MUL, C_MULDIV, 0, 0, 0},              // MUL
    {I86_OP_MULOP_IDIV, C_MULDIV, 0, 0, A_DIV},         // IDIV
    {I86_OP_MULOP_DIV, C_MULDIV, 0, 0, A_DIV},          // DIV
    {I86_OP_MULOP_IDIV, C_MULDIV, 0, 0, A_DIV | A_REM}, // IREM
    {I86_OP_MULOP_DIV, C_MULDIV, 0, 0, A_DIV | A_REM},  // REM
    {I86_OP_CMP, C_CMP, 0, 0, 0},                       // CMP
    {I86_OP_ADD, C_SIMPLE, ACT_SSAT, 0, 0},             // ADDSQ
    {I86_OP_ADC, C_SIMPLE, ACT_SSAT, 0, 0},             // ADCSQ
    {I86_OP_SUB, C_SIMPLE, ACT_SSAT, 0, 0},             // SUBSQ
    {I86_OP_SBB, C_SIMPLE, ACT_SSAT, 0, 0},             // SBBSQ
    R0,                                                 // RSUBSQ
    R0,                                                 // RSBBSQ
    {I86_OP_ADD, C_SIMPLE, ACT_USAT1, 0, 0},            // ADDUQ
    {I86_OP_ADC, C_SIMPLE, ACT_USAT1, 0, 0},            // ADCUQ
    {I86_OP_SUB, C_SIMPLE, ACT_USAT0, 0, 0},            // SUBUQ
    {I86_OP_SBB, C_SIMPLE, ACT_USAT0, 0, 0},            // SBBUQ
    R0,                                                 // RSUBUQ
    R0,                                                 // RSBBUQ
    {I86_OP_ADD, C_SIMPLE, ACT_SHALF, 0, 0},            // ADDSH
    {I86_OP_SUB, C_SIMPLE, ACT_SHALF, 0, 0},            // SUBSH
    R0,                                                 // RSUBSH
    {I86_OP_ADD, C_SIMPLE, ACT_UHALF, 0, 0},            // ADDUH
    {I86_OP_SUB, C_SIMPLE, ACT_UHALF, 0, 0},            // SUBUH
    R0,                                                 // RSUBUH
    {I86_OP_ADD, C_SIMPLE, ACT_SHALFR, 0, 0},           // ADDSHR
    {I86_OP_SUB, C_SIMPLE, ACT_SHALFR, 0, 0},           // SUBSHR
    R0,                                                 // RSUBSHR
    {I86_OP_ADD, C_SIMPLE, ACT_UHALFR, 0, 0},           // ADDUHR
    {I86_OP_SUB, C_SIMPLE, ACT_UHALFR, 0, 0},           // SUBUHR
    R0,                                                 // RSUBUHR
    {I86_OP_OR, C_SIMPLE, 0, 0, A_ZF},                  // OR
    {I86_OP_AND, C_SIMPLE, 0, 0, A_ZF},                 // AND
    {I86_OP_XOR, C_SIMPLE, 0, 0, A_ZF},                 // XOR
    {I86_OP_OR, C_INV2, 0, 0, A_ZF},                    // ORN
    {I86_OP_AND, C_INV2, 0, 0, A_ZF},                   // ANDN
    {I86_OP_XOR, C_INV2, 0, 0, A_ZF},                   // XORN
    {I86_OP_OR, C_SIMPLE, ACT_INVERT, 0, A_ZF},         // NOR
    {I86_OP_AND, C_SIMPLE, ACT_INVERT, 0, A_ZF},        // NAND
    {I86_OP_XOR, C_SIMPLE, ACT_INVERT, 0, A_ZF},        // XNOR
    {I86_OP_ROL, C_SHIFT, 0, 0, A_ROT},                 // ROL
    {I86_OP_ROR, C_SHIFT, 0, 0, A_ROT},                 // ROR
    {I86_OP_RCL, C_SHIFT, 0, 0, A_ROT},                 // RCL
    {I86_OP_RCR, C_SHIFT, 0, 0, A_ROT},                 // RCR
    {I86_OP_SHL, C_SHIFT, 0, 0, A_SHIFT},               // SHL
    {I86_OP_SHR, C_SHIFT, 0, 0, A_SHIFT},               // SHR
    {I86_OP_SAR, C_SHIFT, 0, 0, A_SHIFT},               // SAR
    {I86_OP_SHL, C_SPECIAL, ACT_SSAT, 0, 0},            // SHLSQ
    {I86_OP_SHL, C_SPECIAL, ACT_USAT1, 0, 0},           // SHLUQ
    {I86_OP_SHR, C_SPECIAL, 0, 0, 0},                   // SHRR
    {I86_OP_SAR, C_SPECIAL, 0, 0, 0},                   // SARR
    {I86_OP_CMP, C_MINMAX, 0, I86_CC_L, 0},             // IMIN
    {I86_OP_CMP, C_MINMAX, 0, I86_CC_B, 0},             // MIN
    {I86_OP_CMP, C_MINMAX, 0, I86_CC_GE, 0},            // IMAX
    {I86_OP_CMP, C_MINMAX, 0, I86_CC_AE, 0},            // MAX
    {I86_OP_MULOP_MUL, C_MIXED, 0, 0, 0},               // IMULSU
    {I86_OP_MULOP_MUL, C_MIXED, 0, 0, 0},               // IMULUS
    {I86_OP_MULOP_MUL, C_PMUL, 0, 0, 0},                // PMUL
    {0, C_AES, 0, 0, 0},
    {0, C_AES, 0, 0, 0},
    {0, C_AES, 0, 0, 0},
    {0, C_AES, 0, 0, 0}, // AESENC1..
    {0, C_AES, 0, 0, 0},
    {0, C_AES, 0, 0, 0},
    {0, C_AES, 0, 0, 0},
    {0, C_AES, 0, 0, 0}, // ..AESDEC2L
};

// The two sources of a binop, each a register or a constant.
struct Sources {
    bool aReg, bReg;
    nmiReg a, b;
    int64_t ca, cb;
};

Sources sourcesOf(const nmiNode *node) {
    const nmiOpsBinop &bn = node->u.binop;
    Sources s{};
    bool firstReg = node->type == NMI_BINOP_RRR || node->type == NMI_BINOP_RRC;
    bool secondReg = node->type == NMI_BINOP_RRR || node->type == NMI_BINOP_RCR;
    s.aReg = firstReg && regHasHome(bn.rs1);
    s.bReg = secondReg && regHasHome(bn.rs2);
    s.a = bn.rs1;
    s.b = bn.rs2;
    s.ca = firstReg ? 0 : bn.c1;
    s.cb = secondReg ? 0 : bn.c2;
    return s;
}

inline bool fitsWidth(unsigned bits) { return bits == 8 || bits == 16 || bits == 32 || bits == 64; }

inline int64_t signedMax(unsigned w) { return (int64_t)(~0ull >> (65 - w)); }
inline int64_t signedMin(unsigned w) { return -signedMax(w) - 1; }

// The operand form of a register or constant source.
i86Opnd opndOf(bool isReg, nmiReg r, int64_t c, unsigned bits) {
    if (!isReg)
        return opndImm(truncTo(c, bits));
    return srcOpnd(r, bits, regKey(r.info) == 0);
}

void movConst(i86Reg reg, int64_t value, bool keepFlags) {
    value = truncTo(value, i86RegBits(reg));
    if (keepFlags)
        I86_mov_literal_gpr(value, reg);
    else
        I86_mov_literal_gpr_opt(value, reg);
}

// The host register the result is formed in: the destination's when it can be, else scratch that
// becomes the destination at the end (finish).
struct Work {
    unsigned slot;
    bool reassign;
    bool discard; // no destination: the operation only sets flags
    i86Reg reg(unsigned bits) const { return raSlotReg(slot, bits); }
};

// A working register holding the first source; `avoid` is a register source that the result must
// not overwrite before it is read.
Work workFor(nmiReg rd, unsigned bits, bool aReg, nmiReg a, int64_t ca, const i86Opnd *other,
             nmiReg otherReg, bool keepFlags) {
    Work w{0, false, !regHasHome(rd)};
    bool aliasOther = !w.discard && other && other->kind == i86Opnd::REG &&
                      sameRegister(rd, otherReg) && !(aReg && sameRegister(a, otherReg));
    int sa = aReg ? (int)raSrc(a, bits) : -1;
    if (w.discard || aliasOther) {
        w.slot = raTmp(bits, sa);
        w.reassign = aliasOther;
    } else {
        w.slot = raDst(rd, bits, sa);
    }
    if (!aReg)
        movConst(w.reg(bits), ca, keepFlags);
    return w;
}

void finish(const Work &w, nmiReg rd, unsigned bits) {
    if (w.reassign)
        raReassignDst(rd, bits, w.slot);
}

// ZF, PF and SF from the result when the last instruction did not set them as required; CF and OF
// are stored first.
void recomputeFlags(nmiNode *node, i86Reg result) {
    if (!requireZFPFSF(node))
        return;
    emitSelectedFlagStoreNodes(node, I86_SEL_CFOF);
    I86_test_gpr_gpr(result, result);
}

void applyResultAction(nmiNode *node, unsigned action, i86Reg d, unsigned bits, bool hasDst) {
    switch (action) {
    case ACT_NONE:
        break;
    case ACT_INVERT:
        I86_binop_literal_gpr(I86_OP_XOR, -1, d);
        break;
    case ACT_SSAT: {
        nmiLocalLabel *l = newLocalLabel(node);
        I86_jmp_cond_label(I86_CC_NO, l);
        I86_mov_literal_gpr(truncTo(signedMax(bits), bits), d);
        I86_jmp_cond_label(I86_CC_S, l);
        I86_mov_literal_gpr(truncTo(signedMin(bits), bits), d);
        insertLocalLabel(l);
        break;
    }
    case ACT_USAT0:
    case ACT_USAT1: {
        nmiLocalLabel *l = newLocalLabel(node);
        I86_jmp_cond_label(I86_CC_AE, l);
        I86_mov_literal_gpr(action == ACT_USAT0 ? 0 : truncTo(-1, bits), d);
        insertLocalLabel(l);
        break;
    }
    case ACT_SHALF:
    case ACT_SHALFR: {
        // CF becomes the true sign of the wider result: SF xor OF.
        nmiLocalLabel *l1 = newLocalLabel(node), *l2 = newLocalLabel(node);
        I86_stc();
        I86_jmp_cond_label(I86_CC_S, l1);
        I86_clc();
        insertLocalLabel(l1);
        I86_jmp_cond_label(I86_CC_NO, l2);
        I86_cmc();
        insertLocalLabel(l2);
    }
        [[fallthrough]];
    case ACT_UHALF:
    case ACT_UHALFR:
        I86_shiftop_literal_gpr(I86_OP_RCR, 1, d);
        if (action == ACT_SHALFR || action == ACT_UHALFR) {
            emitSelectedFlagStoreNodes(node, I86_SEL_CFOF);
            I86_binop_literal_gpr(I86_OP_ADC, 0, d);
        } else {
            recomputeFlags(node, d);
        }
        break;
    default:
        I86_ABORT("%s", "unhandled case");
    }
}

// Class 1: compare
// ---------------------------------------------------------------------------------------------

void emitCompare(bool aReg, nmiReg a, int64_t ca, bool bReg, nmiReg b, int64_t cb, unsigned bits,
                 unsigned code) {
    i86Opnd bo = opndOf(bReg, b, cb, bits);
    if (!aReg) {
        unsigned t = raTmp(bits);
        movConst(raSlotReg(t, bits), ca, true);
        if (code == I86_OP_TEST)
            emitTestOpnd(raSlotReg(t, bits), bo);
        else
            emitBinopOpnd(code, raSlotReg(t, bits), bo);
        return;
    }
    // A register compared with a constant is compared in its home when it is not cached.
    if (bo.kind == i86Opnd::IMM && raMatchReg(a.offset, a.info, bits / 8) < 0) {
        raTouch(a, bits);
        i86Mem mem = raHomeMem(a, bits);
        if (code == I86_OP_TEST)
            I86_test_literal_mem(bo.imm, mem, bits);
        else
            I86_binop_literal_mem(code, bo.imm, mem, bits);
        return;
    }
    // Compared with a register already in a host register, it is compared in its home too: a
    // load only to compare would cost an instruction more.
    if (i86Statics.peepholes && code == I86_OP_CMP && bo.kind == i86Opnd::REG &&
        raMatchReg(a.offset, a.info, bits / 8) < 0) {
        raTouch(a, bits);
        I86_binop_gpr_mem(I86_OP_CMP, bo.reg, raHomeMem(a, bits));
        return;
    }
    i86Reg ar = raSlotReg(raSrc(a, bits), bits);
    // A compare with zero sets the flags as the shorter test of the register with itself does.
    if (i86Statics.peepholes && code == I86_OP_CMP && bo.kind == i86Opnd::IMM && bo.imm == 0)
        I86_test_gpr_gpr(ar, ar);
    else if (code == I86_OP_TEST)
        emitTestOpnd(ar, bo);
    else
        emitBinopOpnd(code, ar, bo);
}

// Class 2: simple
// ---------------------------------------------------------------------------------------------

// Whether the node after this one extends the register this one writes.
bool nextExtends(const nmiNode *node, nmiReg rd) {
    const nmiNode *n = node->next;
    return n && n->type == NMI_MOVE_EXTEND_RR && sameRegister(n->u.moveExtend.rs, rd);
}

// A sum of a register and a constant or a cached register into a third register,
// when nothing reads its flags, is one LEA instead of a copy and an ADD.
bool emitSumAsLea(nmiNode *node, const BinopRow &row, const Sources &s, const i86Opnd &bo,
                  bool keepFlags) {
    const nmiOpsBinop &bn = node->u.binop;
    unsigned bits = bn.bits, bytes = bits / 8;
    if (row.host != I86_OP_ADD || row.action != ACT_NONE || keepFlags || bn.windowBase ||
        (bits != 32 && bits != 64) || !s.aReg || !regHasHome(bn.rd) || regKey(bn.rd.info) ||
        regBaseKey(bn.rd.info) || (node->next && node->next->type == NMI_SET_FLAG))
        return false;
    if (bo.kind == i86Opnd::IMM) {
        if (bits == 64 && !i86FitsS32(bo.imm))
            return false;
    } else if (bo.kind != i86Opnd::REG || bo.slot < 0 || regsOverlap(bn.rd, bytes, s.b, bytes)) {
        return false;
    }
    if (regsOverlap(bn.rd, bytes, s.a, bytes))
        return false;
    if (regKey(s.a.info) || regBaseKey(s.a.info))
        return false;
    int sa = (int)raSrc(s.a, bits);
    unsigned d = raDst(bn.rd, bits);
    if ((int)d == sa || (bo.kind == i86Opnd::REG && (int)d == bo.slot))
        I86_ABORT("%s", "sum destination shares a source register");
    i86Reg base = raSlotReg((unsigned)sa, 64);
    i86Mem m = bo.kind == i86Opnd::IMM
                   ? newMemRef(bits == 32 ? (int64_t)(int32_t)bo.imm : bo.imm, base)
                   : newMemRefSIB(0, 1, base, raSlotReg((unsigned)bo.slot, 64));
    I86_lea_mem_gpr(m, raSlotReg(d, bits));
    return true;
}

// Whether the destination of node n is memory reached through the base pointer of a memory
// window opened earlier in the block (not a register bank of the processor record that a key
// also reaches).
bool windowStore(const nmiNode *n) {
    nmiReg r = n->u.move.rd;
    if (!regHasHome(r) || !regKey(r.info))
        return false;
    int64_t base = getBaseReg(regKey(r.info)).offset;
    for (const nmiNode *p = n->prev; p; p = p->prev)
        if (p->type == NMI_OPT_MEM_WINDOW && p->u.window.base.offset == base)
            return true;
    return false;
}

// Whether a node between a word operation and its extension leaves the word's register alone and
// cannot stop the block or look at memory: a plain integer operation or move on other registers.
bool quietBetween(const nmiNode *n, nmiReg rd) {
    // Only registers of the processor record with plain homes, none of them the word's.
    auto apart = [&](nmiReg r, bool used) {
        if (!used || !regHasHome(r))
            return true;
        return !regKey(r.info) && !regBaseKey(r.info) && !regsOverlap(r, 8, rd, 8);
    };
    // A copy between two other registers (a register move of the instruction in between).
    if (n->type == NMI_MOVE_RR || n->type == NMI_MOVE_RC) {
        // A store through a memory window: its bytes were checked at the window's entry, so it
        // cannot stop the block, and it writes guest memory, never the processor record.
        if (i86Statics.wordRegisterResults && windowStore(n))
            return apart(n->u.move.rs, n->type == NMI_MOVE_RR);
        return i86Statics.wordMoveLookahead && regHasHome(n->u.move.rd) &&
               apart(n->u.move.rd, true) && apart(n->u.move.rs, n->type == NMI_MOVE_RR);
    }
    if (n->type != NMI_BINOP_RRR && n->type != NMI_BINOP_RRC && n->type != NMI_BINOP_RCR)
        return false;
    const nmiOpsBinop &b = n->u.binop;
    switch (b.op) {
    case NMI_ADD: case NMI_SUB: case NMI_OR: case NMI_AND: case NMI_XOR:
    case NMI_SHL: case NMI_SHR: case NMI_SAR:
        break;
    default:
        return false;
    }
    return apart(b.rd, true) && apart(b.rs1, n->type != NMI_BINOP_RCR) &&
           apart(b.rs2, n->type == NMI_BINOP_RRR || n->type == NMI_BINOP_RCR);
}

// Whether n is a further plain word operation on the word's register that reads only its low
// word (a multiply-add of two instructions on one register): the extension still follows it.
bool wordStep(const nmiNode *n, nmiReg rd) {
    if (!i86Statics.wordChainLookahead || (n->type != NMI_BINOP_RRR && n->type != NMI_BINOP_RRC))
        return false;
    const nmiOpsBinop &b = n->u.binop;
    switch (b.op) {
    case NMI_ADD: case NMI_SUB: case NMI_OR: case NMI_AND: case NMI_XOR:
    case NMI_SHL: case NMI_SHR: case NMI_SAR:
        break;
    default:
        return false;
    }
    bool other = n->type == NMI_BINOP_RRC || !regHasHome(b.rs2) ||
                 (!regKey(b.rs2.info) && !regBaseKey(b.rs2.info) && !regsOverlap(b.rs2, 8, rd, 8));
    return b.bits == 32 && sameRegister(b.rd, rd) && sameRegister(b.rs1, rd) && other;
}

// The node a few nodes after a word operation that extends its result over the whole register,
// or null.
const nmiNode *wholeExtension(const nmiNode *node, nmiReg rd) {
    const nmiNode *n = node->next;
    // The word operation of one instruction may stand before another instruction's operations
    // (a hoisted increment): up to a few quiet nodes may separate it from its extension.
    for (unsigned skipped = 0; n && i86Statics.wordExtendLookahead && skipped < 3 &&
                               n->type != NMI_MOVE_EXTEND_RR &&
                               (quietBetween(n, rd) || wordStep(n, rd));
         skipped++)
        n = n->next;
    if (!n || n->type != NMI_MOVE_EXTEND_RR)
        return nullptr;
    const nmiOpsMoveExtend &e = n->u.moveExtend;
    bool whole =
        sameRegister(e.rs, rd) && sameRegister(e.rd, rd) && e.srcBits == 32 && e.dstBits == 64;
    return whole ? n : nullptr;
}

bool extendedWhole(const nmiNode *node, nmiReg rd) { return wholeExtension(node, rd) != nullptr; }

// Whether a word operation on its register's home is better made in a host register: its
// extension comes next, or comes a few nodes later and leaves the register in a host register
// for its next use (the home would be read back for it). An extension that stores the register
// at once keeps the operation on the home: one instruction fewer there.
bool wordInRegister(const nmiNode *node, nmiReg rd) {
    if (nextExtends(node, rd))
        return true;
    if (!i86Statics.wordRegisterResults)
        return false;
    const nmiNode *e = wholeExtension(node, rd);
    return e && regClass(e->u.moveExtend.rd.info) == 0;
}

void emitSimple(nmiNode *node, const BinopRow &row, const Sources &s) {
    const nmiOpsBinop &bn = node->u.binop;
    unsigned bits = bn.bits, code = row.host;
    bool hasDst = regHasHome(bn.rd);
    bool keepFlags = code == I86_OP_ADC || code == I86_OP_SBB || carryIncoming(node);
    i86Opnd bo = opndOf(s.bReg, s.b, s.cb, bits);

    // The operation works on the destination's home when it is the first source, is not cached and
    // nothing follows the operation. Not when a node soon after extends the result (a 32-bit
    // operation of a 64-bit machine): it would read it back from memory straight after the store,
    // a store-to-load dependence on every loop-carried register.
    if (hasDst && s.aReg && sameRegister(bn.rd, s.a) && row.action == ACT_NONE &&
        raMatchReg(bn.rd.offset, bn.rd.info, bits / 8) < 0 &&
        !wordInRegister(node, bn.rd) &&
        !(s.bReg && regsOverlap(s.b, bits / 8, bn.rd, bits / 8))) {
        if (bo.kind == i86Opnd::MEM)
            bo = opndReg(raSrc(s.b, bits), bits);
        raTouch(bn.rd, bits);
        raWriteBackInvalidateOverlapRange(bn.rd, bits / 8);
        i86Mem mem = raHomeAddress(bn.rd);
        if (bo.kind == i86Opnd::IMM)
            I86_binop_literal_mem(code, bo.imm, mem, bits);
        else
            I86_binop_gpr_mem(code, bo.reg, mem);
        return;
    }
    // AND with no destination is a test.
    if (!hasDst && code == I86_OP_AND && row.action == ACT_NONE) {
        emitCompare(s.aReg, s.a, s.ca, s.bReg, s.b, s.cb, bits, I86_OP_TEST);
        return;
    }
    if (emitSumAsLea(node, row, s, bo, keepFlags))
        return;
    Work w = workFor(bn.rd, bits, s.aReg, s.a, s.ca, &bo, s.b, keepFlags);
    i86Reg d = w.reg(bits);
    emitBinopOpnd(code, d, bo);
    applyResultAction(node, row.action, d, bits, hasDst);
    finish(w, bn.rd, bits);
}

// Class 3: second operand inverted
void emitInverted(nmiNode *node, const BinopRow &row, const Sources &s) {
    const nmiOpsBinop &bn = node->u.binop;
    unsigned bits = bn.bits;
    if (!s.bReg) {
        Sources t = s;
        t.cb = ~s.cb;
        BinopRow simple = row;
        simple.cls = C_SIMPLE;
        emitSimple(node, simple, t);
        return;
    }
    i86Opnd ao = opndOf(s.aReg, s.a, s.ca, bits);
    // The second source is inverted in place: a first source in the same register is copied.
    if (s.aReg && sameRegister(s.a, s.b))
        ao = opndReg(raTmp(bits, (int)raSrc(s.a, bits)), bits);
    Work w = workFor(bn.rd, bits, true, s.b, 0, &ao, s.a, false);
    i86Reg d = w.reg(bits);
    I86_unop_gpr(I86_OP_NOT, d);
    emitBinopOpnd(row.host, d, ao);
    finish(w, bn.rd, bits);
}

// Class 8: minimum and maximum
void emitMinMax(nmiNode *node, const BinopRow &row, const Sources &s) {
    const nmiOpsBinop &bn = node->u.binop;
    unsigned bits = bn.bits;
    // The source that already is the destination stays in place.
    bool swap = s.bReg && sameRegister(bn.rd, s.b) && !(s.aReg && sameRegister(bn.rd, s.a));
    bool keepReg = swap ? s.bReg : s.aReg;
    nmiReg keep = swap ? s.b : s.a;
    int64_t keepC = swap ? s.cb : s.ca;
    i86Opnd other = swap ? opndOf(s.aReg, s.a, s.ca, bits) : opndOf(s.bReg, s.b, s.cb, bits);
    Work w = workFor(bn.rd, bits, keepReg, keep, keepC, &other, swap ? s.a : s.b, false);
    i86Reg d = w.reg(bits);
    emitBinopOpnd(I86_OP_CMP, d, other);
    nmiLocalLabel *l = newLocalLabel(node);
    I86_jmp_cond_label(row.keep, l);
    emitMovOpnd(d, other);
    insertLocalLabel(l);
    recomputeFlags(node, d);
    finish(w, bn.rd, bits);
}

// Class 4: multiply and divide
// ---------------------------------------------------------------------------------------------

// A division that gives fixed results for the divisors the host traps on (zero, and -1 when
// signed) tests its divisor just before the host division, dividend in RAX; the fixed results
// are set in the result's register (RAX quotient, RDX remainder) on paths after the block's last
// instruction, or jumped over here, which rejoin after the division.
struct DivisionGuard {
    nmiLocalLabel *zero = nullptr, *minusOne = nullptr, *done = nullptr;
    bool cold = false;

    void test(nmiNode *node, bool isSigned, const i86Opnd &divisor, unsigned bits) {
        cold = i86ColdAvailable();
        zero = newLocalLabel(node);
        done = newLocalLabel(node);
        auto compare = [&](int64_t c) {
            if (divisor.kind == i86Opnd::MEM)
                I86_binop_literal_mem(I86_OP_CMP, c, divisor.mem, bits);
            else if (c == 0)
                I86_test_gpr_gpr(divisor.reg, divisor.reg);
            else
                I86_binop_literal_gpr(I86_OP_CMP, c, divisor.reg);
        };
        auto jumpIfEqual = [&](nmiLocalLabel *l) {
            if (cold)
                I86_jmp_cond_label_32(I86_CC_E, l);
            else
                I86_jmp_cond_label(I86_CC_E, l);
        };
        compare(0);
        jumpIfEqual(zero);
        if (isSigned) {
            // Every dividend over -1 gives its negation and a zero remainder: the overflowing
            // one too, whose negation is itself.
            minusOne = newLocalLabel(node);
            compare(-1);
            jumpIfEqual(minusOne);
        }
    }

    // After the host division.
    void finish(nmiNode *node, bool isRem, unsigned bits) {
        i86Reg ax = raSlotReg(RA_SLOT_RAX, bits), dx = raSlotReg(RA_SLOT_RDX, bits);
        nmiLocalLabel *rejoin = done;
        auto byZero = [=] {
            if (isRem)
                I86_mov_reg_reg(dx, ax);
            else
                I86_mov_literal_gpr(bits == 64 ? -1 : (int64_t)UINT32_MAX, ax);
            I86_jmp_label(rejoin);
        };
        auto byMinusOne = [=] {
            if (isRem)
                I86_zero_gpr_opt(dx);
            else
                I86_unop_gpr(I86_OP_NEG, ax);
            I86_jmp_label(rejoin);
        };
        if (cold) {
            i86ColdDefer(node->nativeOffset, zero, byZero);
            if (minusOne)
                i86ColdDefer(node->nativeOffset, minusOne, byMinusOne);
        } else {
            I86_jmp_label(done);
            insertLocalLabel(zero);
            byZero();
            if (minusOne) {
                insertLocalLabel(minusOne);
                byMinusOne();
            }
        }
        insertLocalLabel(done);
    }
};

// A dividend already in a host register other than RAX and RDX stays there, and the division
// works on a copy in the accumulator: a register a host loop keeps, or one read again later, is
// then neither stored before the division nor read back after it.
bool dividendCopied(const nmiNode *node, const Sources &s, unsigned bits) {
    const nmiOpsBinop &bn = node->u.binop;
    if (!i86Statics.keptDividend || bits < 32 ||
        (regHasHome(bn.rd) && regsOverlap(bn.rd, bits / 8, s.a, bits / 8)))
        return false;
    int held = raMatchReg(s.a.offset, s.a.info, bits / 8);
    if (held < 0 || held == RA_SLOT_RAX || held == RA_SLOT_RDX)
        return false;
    raTouch(s.a, bits);
    raRestrictSlots((uint16_t)(1u << held));
    raClaim(I86_RAX);
    I86_mov_reg_reg(raSlotReg(RA_SLOT_RAX, bits), raSlotReg((unsigned)held, bits));
    return true;
}

// An unsigned word division by a register multiplies by the reciprocal its site keeps for the
// divisor it saw last (divisor_sites.h). The divisor, zero-extended into RDX, is compared with
// the entry's; the same one multiplies the dividend (RAX, upper half clear). A new one fills the
// entry on a rarely taken path and comes back to the multiplies; a divisor below 2, or any once
// the entry's fills are spent, takes the host division there, with the fixed results of a zero
// divisor. The quotient or remainder ends in RDX.
bool reciprocalDivision(nmiNode *node, bool isRem, const i86Opnd &divisor, bool dividendClear) {
    i86DivisorEntry *e = i86NewDivisorEntry();
    if (!e)
        return false;
    uint32_t at = (uint32_t)(uintptr_t)e;
    i86Mem key = newMemRefAbs(at + offsetof(i86DivisorEntry, divisor));
    i86Mem magic = newMemRefAbs(at + offsetof(i86DivisorEntry, magic));
    i86Mem scratch = newMemRefAbs(at + offsetof(i86DivisorEntry, scratch));
    i86Mem fills = newMemRefAbs(at + offsetof(i86DivisorEntry, fills));
    bool cold = i86ColdAvailable();
    nmiLocalLabel *miss = newLocalLabel(node), *fast = newLocalLabel(node);
    nmiLocalLabel *done = newLocalLabel(node);

    if (!dividendClear)
        I86_mov_reg_reg(I86_EAX, I86_EAX);
    if (divisor.kind == i86Opnd::MEM)
        I86_mov_mem_gpr(divisor.mem, I86_EDX);
    else
        I86_mov_reg_reg(I86_EDX, i86RegWidth(divisor.reg, 32));
    I86_binop_mem_gpr(I86_OP_CMP, key, I86_RDX);
    if (cold)
        I86_jmp_cond_label_32(I86_CC_NE, miss);
    else
        I86_jmp_cond_label(I86_CC_NE, miss);
    insertLocalLabel(fast);
    if (isRem) {
        I86_imul_mem_gpr(magic, I86_RAX);
        // mul %rdx: the divisor is read before the product replaces it.
        emitOp1SubopGPR(0xF6, 0xF7, I86_OP_MULOP_MUL - 32, I86_RDX);
    } else {
        I86_unop_mem(I86_OP_MULOP_MUL - 24, magic, 64);
    }

    auto slow = [=] {
        nmiLocalLabel *plain = newLocalLabel(node), *zero = newLocalLabel(node);
        I86_binop_literal_gpr(I86_OP_CMP, 1, I86_EDX);
        I86_jmp_cond_label(I86_CC_BE, plain);
        I86_binop_literal_mem(I86_OP_CMP, 0, fills, 8);
        I86_jmp_cond_label(I86_CC_E, plain);
        I86_binop_literal_mem(I86_OP_SUB, 1, fills, 8);
        // magic = (2^64 - 1) / divisor + 1, the dividend kept in the entry meanwhile.
        I86_mov_gpr_mem(I86_RAX, scratch);
        I86_mov_gpr_mem(I86_RDX, key);
        I86_mov_literal_gpr(-1, I86_RAX);
        I86_zero_gpr_opt(I86_EDX);
        I86_unop_mem(I86_OP_MULOP_DIV - 24, key, 64);
        I86_binop_literal_gpr(I86_OP_ADD, 1, I86_RAX);
        I86_mov_gpr_mem(I86_RAX, magic);
        I86_mov_mem_gpr(scratch, I86_RAX);
        I86_mov_mem_gpr(key, I86_RDX);
        I86_jmp_label(fast);

        insertLocalLabel(plain);
        I86_test_gpr_gpr(I86_EDX, I86_EDX);
        I86_jmp_cond_label(I86_CC_E, zero);
        I86_zero_gpr_opt(I86_EDX);
        if (divisor.kind == i86Opnd::MEM)
            I86_unop_mem(I86_OP_MULOP_DIV - 24, divisor.mem, 32);
        else
            I86_mulop_gpr_gpr(I86_OP_MULOP_DIV, i86RegWidth(divisor.reg, 32));
        if (!isRem)
            I86_mov_reg_reg(I86_EDX, I86_EAX);
        I86_jmp_label(done);

        insertLocalLabel(zero);
        if (isRem)
            I86_mov_reg_reg(I86_EDX, I86_EAX);
        else
            I86_mov_literal_gpr((int64_t)UINT32_MAX, I86_EDX);
        I86_jmp_label(done);
    };
    if (cold) {
        i86ColdDefer(node->nativeOffset, miss, slow);
    } else {
        I86_jmp_label(done);
        insertLocalLabel(miss);
        slow();
    }
    insertLocalLabel(done);
    return true;
}

void emitMulDivBinop(nmiNode *node, const BinopRow &row, const Sources &s) {
    const nmiOpsBinop &bn = node->u.binop;
    unsigned bits = bn.bits, code = row.host;
    bool hasDst = regHasHome(bn.rd);
    bool isDiv = row.attrs & A_DIV;
    bool cfof = requireCFOF(node);

    // The two-operand IMUL gives the low half and the signed overflow.
    if (!isDiv && bits > 8 && (code == I86_OP_MULOP_IMUL || !cfof)) {
        i86Opnd bo = opndOf(s.bReg, s.b, s.cb, bits);
        if (bo.kind == i86Opnd::IMM && i86FitsS32(bo.imm) && s.aReg) {
            unsigned sa = raSrc(s.a, bits);
            Work w{0, false, !hasDst};
            w.slot = hasDst ? raDst(bn.rd, bits) : raTmp(bits);
            I86_imul_literal_gpr_gpr(w.reg(bits), raSlotReg(sa, bits), bo.imm);
            recomputeFlags(node, w.reg(bits));
            return;
        }
        if (bo.kind == i86Opnd::IMM) {
            unsigned t = raTmp(bits);
            movConst(raSlotReg(t, bits), bo.imm, false);
            bo = opndReg(t, bits);
        }
        Work w = workFor(bn.rd, bits, s.aReg, s.a, s.ca, &bo, s.b, false);
        if (bo.kind == i86Opnd::MEM)
            I86_imul_mem_gpr(bo.mem, w.reg(bits));
        else
            I86_imul_gpr_gpr(w.reg(bits), i86RegWidth(bo.reg, bits));
        recomputeFlags(node, w.reg(bits));
        finish(w, bn.rd, bits);
        return;
    }

    // The first source in the accumulator, the high half in RDX (AH for 8 bits).
    bool dividendClear = !s.aReg;
    if (s.aReg) {
        if (isDiv && dividendCopied(node, s, bits))
            dividendClear = true;
        else
            dividendClear = raCurrent.slots[raSrcRequire(s.a, bits, I86_RAX)].topZero;
    } else {
        raClaim(I86_RAX);
        movConst(raSlotReg(RA_SLOT_RAX, bits), s.ca, false);
    }
    if (bits > 8)
        raClaim(I86_RDX);
    i86Opnd bo;
    if (s.bReg && s.aReg && sameRegister(s.a, s.b)) {
        bo = opndReg(raTmp(bits, RA_SLOT_RAX), bits);
    } else if (!s.bReg) {
        unsigned t = raTmp(bits);
        movConst(raSlotReg(t, bits), s.cb, false);
        bo = opndReg(t, bits);
    } else {
        bo = opndOf(true, s.b, 0, bits);
    }
    raMakeScratch(RA_SLOT_RAX);
    // A site's divisor entry is filled by the code that reads it, in several stores: processors
    // run on parallel threads would see each other's half-filled entries, and divide instead.
    if (isDiv && code == I86_OP_MULOP_DIV && bits == 32 && bn.definedResults && s.bReg &&
        i86Statics.reciprocalDivisions && !(node->platformData && node->platformData->parallel) &&
        reciprocalDivision(node, row.attrs & A_REM, bo, dividendClear)) {
        recomputeFlags(node, raSlotReg(RA_SLOT_RDX, bits));
        if (hasDst)
            raReassignDst(bn.rd, bits, RA_SLOT_RDX);
        return;
    }
    DivisionGuard guard;
    bool guarded = isDiv && bn.definedResults && bits >= 32;
    if (guarded)
        guard.test(node, code == I86_OP_MULOP_IDIV, bo, bits);
    if (isDiv)
        I86_prepare_mulop_high(code, bits == 8 ? I86_AH : i86RegMake(I86_RDX_N, bits));
    if (bo.kind == i86Opnd::MEM)
        I86_unop_mem(code - 24, bo.mem, bits);
    else
        I86_mulop_gpr_gpr(code, i86RegWidth(bo.reg, bits));
    if (guarded)
        guard.finish(node, row.attrs & A_REM, bits);
    unsigned result = RA_SLOT_RAX;
    if (row.attrs & A_REM) {
        if (bits == 8)
            I86_xchg_al_ah();
        else
            result = RA_SLOT_RDX;
    }
    if (isDiv) {
        recomputeFlags(node, raSlotReg(result, bits));
    } else {
        // The one-operand multiply sets CF and OF; ZF, PF and SF come from the low half.
        recomputeFlags(node, raSlotReg(result, bits));
    }
    if (hasDst)
        raReassignDst(bn.rd, bits, result);
}

// Classes 5 and 6: shifts and rotates
// ---------------------------------------------------------------------------------------------

void shiftBy(unsigned code, unsigned count, i86Reg r) { I86_shiftop_literal_gpr(code, count, r); }

// The count of a register-count shift in CL, RCX free to change when `scratch`.
void countInCL(const Sources &s, unsigned bits, bool scratch) {
    if (s.bReg) {
        raSrcRequire(s.b, bits, I86_RCX);
        if (scratch)
            raMakeScratch(RA_SLOT_RCX);
    } else {
        raClaim(I86_RCX);
        I86_mov_literal_gpr(s.cb & 0xff, I86_ECX);
    }
}

// A working register for a shift whose count is in RCX.
Work shiftWork(nmiNode *node, const Sources &s, bool keepFlags) {
    const nmiOpsBinop &bn = node->u.binop;
    unsigned bits = bn.bits;
    bool hasDst = regHasHome(bn.rd);
    bool countIsFirst = s.aReg && s.bReg && sameRegister(s.a, s.b);
    bool dstIsCount = hasDst && s.bReg && sameRegister(bn.rd, s.b) && !countIsFirst;
    Work w{0, false, !hasDst};
    if (countIsFirst) {
        w.slot = raTmp(bits, RA_SLOT_RCX);
        w.reassign = hasDst;
        return w;
    }
    if (!hasDst || dstIsCount) {
        w.slot = raTmp(bits, s.aReg ? (int)raSrc(s.a, bits) : -1);
        w.reassign = dstIsCount;
    } else {
        w.slot = raDst(bn.rd, bits, s.aReg ? (int)raSrc(s.a, bits) : -1);
    }
    if (!s.aReg)
        movConst(w.reg(bits), s.ca, keepFlags);
    return w;
}

void emitShiftConst(nmiNode *node, const BinopRow &row, const Sources &s) {
    const nmiOpsBinop &bn = node->u.binop;
    unsigned bits = bn.bits, code = row.host;
    uint64_t c = (uint64_t)s.cb;
    bool keepFlags = carryIncoming(node);
    i86Opnd none;
    Work w = workFor(bn.rd, bits, s.aReg, s.a, s.ca, &none, NMI_NOREG, keepFlags);
    i86Reg d = w.reg(bits);
    if (c >= bits) {
        shiftBy(code, bits - 1, d);
        shiftBy(code, (unsigned)(c - bits + 1), d);
    } else {
        shiftBy(code, (unsigned)c, d);
    }
    // A non-zero count of a plain shift sets every flag; rotates leave ZF, PF and SF alone.
    if (c == 0 || (row.attrs & A_ROT))
        recomputeFlags(node, d);
    finish(w, bn.rd, bits);
}

void emitShiftReg(nmiNode *node, const BinopRow &row, const Sources &s) {
    const nmiOpsBinop &bn = node->u.binop;
    unsigned bits = bn.bits, code = row.host;
    unsigned M = bn.shiftMask, H = bits == 64 ? 63 : 31, hostBits = bits == 64 ? 64 : 32;
    bool rcx = code == I86_OP_RCL || code == I86_OP_RCR;
    bool rot = row.attrs & A_ROT;
    bool carryOut = requireFlags(node, I86_SEL_CF);
    bool carryIn = carryIncoming(node);
    // A rotate through carry counts modulo width + 1, so its count is always masked.
    bool andNeeded =
        M != H && (carryOut || (M != 255 && !(rot && !rcx && hostBits % (M + 1) == 0)));
    bool saveCarry = (andNeeded || M > H) && (carryOut || carryIn);
    if (rcx && M > H && !saveCarry)
        I86_ABORT("%s", "unimplemented operation");

    countInCL(s, bits, andNeeded || M > H);
    Work w = shiftWork(node, s, carryIn);
    i86Reg d = w.reg(bits);
    int t8 = -1;
    if (saveCarry) {
        t8 = (int)raTmp(8);
        I86_binop_gpr_gpr(I86_OP_SBB, raSlotReg((unsigned)t8, 8), raSlotReg((unsigned)t8, 8));
    }
    auto restoreCarry = [&] {
        if (t8 >= 0)
            I86_unop_gpr(I86_OP_NEG, raSlotReg((unsigned)t8, 8));
    };
    if (andNeeded)
        I86_binop_literal_gpr(I86_OP_AND, M, I86_CL);

    if (M <= H) {
        restoreCarry();
        if (code == I86_OP_SHR && bits < 32 && carryOut && M >= bits) {
            // Counts up to the mask: the zero-extended copy gives the right carry.
            unsigned t = raTmp(32);
            I86_movzx_gpr_gpr(raSlotReg(t, 32), d);
            I86_shiftop_cl_gpr(code, raSlotReg(t, 32));
            I86_mov_reg_reg(d, raSlotReg(t, bits));
        } else {
            I86_shiftop_cl_gpr(code, d);
        }
        recomputeFlags(node, d);
        finish(w, bn.rd, bits);
        return;
    }

    // Counts up to M must be honoured although the host masks them to H.
    unsigned B = bits > 32 ? bits : 32;
    nmiLocalLabel *done = newLocalLabel(node);
    switch (code) {
    case I86_OP_SHL:
    case I86_OP_SHR:
        if (carryOut) {
            nmiLocalLabel *zero = newLocalLabel(node), *eq = newLocalLabel(node),
                          *gt = newLocalLabel(node);
            I86_test_gpr_gpr(I86_CL, I86_CL);
            I86_jmp_cond_label(I86_CC_E, zero);
            I86_binop_literal_gpr(I86_OP_CMP, B, I86_CL);
            I86_jmp_cond_label(I86_CC_E, eq);
            I86_jmp_cond_label(I86_CC_A, gt);
            I86_shiftop_cl_gpr(code, d);
            I86_jmp_label(done);
            insertLocalLabel(eq);
            shiftBy(code, B - 1, d);
            shiftBy(code, 1, d);
            I86_jmp_label(done);
            insertLocalLabel(gt);
            shiftBy(code, 1, d);
            shiftBy(code, B - 1, d);
            shiftBy(code, 1, d);
            I86_jmp_label(done);
            insertLocalLabel(zero);
            restoreCarry();
        } else {
            nmiLocalLabel *big = newLocalLabel(node);
            I86_binop_literal_gpr(I86_OP_CMP, B, I86_CL);
            I86_jmp_cond_label(I86_CC_AE, big);
            I86_shiftop_cl_gpr(code, d);
            I86_jmp_label(done);
            insertLocalLabel(big);
            I86_mov_literal_gpr(0, bits == 64 ? d : i86RegWidth(d, bits < 32 ? bits : 32));
        }
        break;
    case I86_OP_SAR: {
        nmiLocalLabel *big = newLocalLabel(node);
        if (carryOut) {
            nmiLocalLabel *zero = newLocalLabel(node);
            I86_test_gpr_gpr(I86_CL, I86_CL);
            I86_jmp_cond_label(I86_CC_E, zero);
            I86_binop_literal_gpr(I86_OP_CMP, B, I86_CL);
            I86_jmp_cond_label(I86_CC_AE, big);
            I86_shiftop_cl_gpr(code, d);
            I86_jmp_label(done);
            insertLocalLabel(big);
            shiftBy(code, B - 1, d);
            shiftBy(code, 1, d);
            I86_jmp_label(done);
            insertLocalLabel(zero);
            restoreCarry();
        } else {
            I86_binop_literal_gpr(I86_OP_CMP, B, I86_CL);
            I86_jmp_cond_label(I86_CC_AE, big);
            I86_shiftop_cl_gpr(code, d);
            I86_jmp_label(done);
            insertLocalLabel(big);
            shiftBy(code, B - 1, d);
        }
        break;
    }
    case I86_OP_ROL:
    case I86_OP_ROR: {
        nmiLocalLabel *zero = newLocalLabel(node);
        I86_test_gpr_gpr(I86_CL, I86_CL);
        I86_jmp_cond_label(I86_CC_E, zero);
        I86_binop_literal_gpr(I86_OP_SUB, 1, I86_CL);
        I86_shiftop_cl_gpr(code, d);
        shiftBy(code, 1, d);
        I86_jmp_label(done);
        insertLocalLabel(zero);
        restoreCarry();
        break;
    }
    case I86_OP_RCL:
    case I86_OP_RCR: {
        // count = q * W + r rotates by r one way and by q the other (W = -1 modulo W + 1).
        unsigned log2 = bits == 8 ? 3 : bits == 16 ? 4 : bits == 32 ? 5 : 6;
        emit1(0x88); // mov ch,cl
        emit1(0xCD);
        emit1(0xC0); // shr ch,log2
        emit1(0xED);
        emit1((uint8_t)log2);
        if (bits < 32)
            I86_binop_literal_gpr(I86_OP_AND, bits - 1, I86_CL);
        restoreCarry();
        I86_shiftop_cl_gpr(code, d);
        emit1(0x86); // xchg cl,ch
        emit1(0xCD);
        I86_shiftop_cl_gpr(code == I86_OP_RCL ? I86_OP_RCR : I86_OP_RCL, d);
        break;
    }
    default:
        I86_ABORT("%s", "unimplemented operation");
    }
    insertLocalLabel(done);
    recomputeFlags(node, d);
    finish(w, bn.rd, bits);
}

void emitSaturatingShift(nmiNode *node, const BinopRow &row, const Sources &s) {
    const nmiOpsBinop &bn = node->u.binop;
    unsigned bits = bn.bits;
    bool hasDst = regHasHome(bn.rd);
    Sources t = s;
    if (!s.bReg) {
        // Past width + 1 single shifts every non-zero value has saturated.
        uint64_t c = (uint64_t)s.cb;
        t.cb = (int64_t)(c > bits + 1 ? bits + 1 : c);
    }
    countInCL(t, bits, true);
    Work w = shiftWork(node, t, false);
    i86Reg d = w.reg(bits);
    nmiLocalLabel *end = newLocalLabel(node), *last = newLocalLabel(node),
                  *loop = newLocalLabel(node);
    unsigned mask = s.bReg ? bn.shiftMask : 0xff;
    I86_binop_literal_gpr(I86_OP_AND, mask, I86_CL);
    I86_jmp_cond_label(I86_CC_E, end);
    insertLocalLabel(loop);
    I86_binop_literal_gpr(I86_OP_SUB, 1, I86_CL);
    I86_jmp_cond_label(I86_CC_E, last);
    shiftBy(I86_OP_SHL, 1, d);
    I86_jmp_cond_label(row.action == ACT_SSAT ? I86_CC_O : I86_CC_B, end);
    I86_jmp_label(loop);
    insertLocalLabel(last);
    shiftBy(I86_OP_SHL, 1, d);
    insertLocalLabel(end);
    applyResultAction(node, row.action, d, bits, hasDst);
    recomputeFlags(node, d);
    finish(w, bn.rd, bits);
}

void emitRoundingShift(nmiNode *node, const BinopRow &row, const Sources &s) {
    const nmiOpsBinop &bn = node->u.binop;
    unsigned bits = bn.bits, code = row.host;
    // A narrow arithmetic shift works on the sign-extended 32-bit copy.
    bool wide = code == I86_OP_SAR && bits < 32;
    unsigned B = wide ? 32 : bits;
    Sources t = s;
    if (!s.bReg)
        t.cb &= 0xff;
    countInCL(t, bits, true);
    Work w = shiftWork(node, t, false);
    i86Reg d = w.reg(bits);
    i86Reg x = d;
    int wideSlot = -1;
    if (wide) {
        wideSlot = (int)raTmp(32);
        x = raSlotReg((unsigned)wideSlot, 32);
        I86_movsx_gpr_gpr(x, d);
    }
    nmiLocalLabel *zero = newLocalLabel(node), *round = newLocalLabel(node),
                  *eq = newLocalLabel(node), *gt = newLocalLabel(node);
    I86_binop_literal_gpr(I86_OP_AND, s.bReg ? bn.shiftMask : 0xff, I86_CL);
    I86_jmp_cond_label(I86_CC_E, zero);
    I86_binop_literal_gpr(I86_OP_CMP, B, I86_CL);
    I86_jmp_cond_label(I86_CC_E, eq);
    I86_jmp_cond_label(I86_CC_A, gt);
    I86_shiftop_cl_gpr(code, x);
    I86_jmp_label(round);
    insertLocalLabel(gt);
    shiftBy(code, 1, x);
    insertLocalLabel(eq);
    shiftBy(code, B - 1, x);
    shiftBy(code, 1, x);
    insertLocalLabel(round);
    // Rounding adds the last bit shifted out and leaves it in CF.
    I86_binop_gpr_gpr(I86_OP_SBB, I86_CL, I86_CL);
    I86_binop_literal_gpr(I86_OP_ADC, 0, x);
    I86_unop_gpr(I86_OP_NEG, I86_CL);
    insertLocalLabel(zero);
    if (wide)
        I86_mov_reg_reg(d, raSlotReg((unsigned)wideSlot, bits));
    recomputeFlags(node, d);
    finish(w, bn.rd, bits);
}

const char *binopName(const nmiNode *node) {
    return node->type == NMI_BINOP_RRR || node->type == NMI_BINOP_RCR ? "emit_BINOP_RXR_8_16_32"
                                                                      : "emit_BINOP_RXC_8_16_32";
}

void emitBinop(nmiNode *node) {
    checkNodeTypes(node, NMI_BINOP_RRR, NMI_BINOP_RCC);
    const nmiOpsBinop &bn = node->u.binop;
    I86_ASSERT(bn.op < NMI_BINOP_COUNT, "illegal operation");
    const BinopRow &row = binopMap[bn.op];
    I86_ASSERT(fitsWidth(bn.bits) || (row.cls == C_AES && bn.bits == 128), "illegal %s bits",
               "binop");
    Sources s = sourcesOf(node);
    // A 32-bit result that the next node extends to 64 bits in place (the word operations of a
    // 64-bit machine): the register's old value is dead, so no copy of it is stored on the way.
    bool wordThenExtend = bn.bits == 32 && regHasHome(bn.rd) && extendedWhole(node, bn.rd) &&
                          (row.cls == C_SIMPLE || row.cls == C_SHIFT ||
                           (row.cls == C_MULDIV && (bn.op == NMI_IMUL || bn.op == NMI_MUL)));
    struct WholeWrite {
        explicit WholeWrite(bool on) { raWholeWriteFollows = on; }
        ~WholeWrite() { raWholeWriteFollows = false; }
    } wholeWrite(wordThenExtend);
    switch (row.cls) {
    case C_CMP:
        emitCompare(s.aReg, s.a, s.ca, s.bReg, s.b, s.cb, bn.bits, I86_OP_CMP);
        break;
    case C_SIMPLE:
        emitSimple(node, row, s);
        break;
    case C_INV2:
        emitInverted(node, row, s);
        break;
    case C_MULDIV:
        emitMulDivBinop(node, row, s);
        break;
    case C_SHIFT:
        if (s.bReg)
            emitShiftReg(node, row, s);
        else
            emitShiftConst(node, row, s);
        break;
    case C_SPECIAL:
        if (row.action)
            emitSaturatingShift(node, row, s);
        else
            emitRoundingShift(node, row, s);
        break;
    case C_MINMAX:
        emitMinMax(node, row, s);
        break;
    case C_PMUL:
        i86EmitPMul(node, bn.bits, bn.rd, NMI_NOREG, {s.aReg, s.a, (uint64_t)s.ca},
                    {s.bReg, s.b, (uint64_t)s.cb});
        break;
    case C_AES: {
        const i86CryptoOperand ops[2] = {{s.aReg, s.a, (uint64_t)s.ca}, {s.bReg, s.b, (uint64_t)s.cb}};
        i86EmitAES(node, bn.op - NMI_AESENC1 + 2, bn.rd, ops, 2);
        break;
    }
    default:
        I86_ABORT("%s: unsupported binop %u", binopName(node), bn.op);
    }
}

} // namespace

void emit_BINOP_RRR(nmiNode *node) { emitBinop(node); }
void emit_BINOP_RRC(nmiNode *node) { emitBinop(node); }
void emit_BINOP_RCR(nmiNode *node) { emitBinop(node); }
void emit_BINOP_RCC(nmiNode *node) { emitBinop(node); }

// Double-width multiply
// ---------------------------------------------------------------------------------------------

void emit_MULOP_RRR(nmiNode *node) {
    checkNodeType(node, NMI_MULOP_RRR);
    const nmiOpsMulop &m = node->u.mulop;
    unsigned bits = m.bits;
    I86_ASSERT(fitsWidth(bits), "illegal %s bits", "mulop");
    bool mixed = m.op == NMI_IMULSU || m.op == NMI_IMULUS;
    if (m.op == NMI_PMUL) {
        // The first destination takes the high half.
        i86EmitPMul(node, bits, m.rdL, m.rdH, {true, m.rs1, 0}, {true, m.rs2, 0});
        return;
    }
    I86_ASSERT(m.op == NMI_IMUL || m.op == NMI_MUL || mixed, "illegal operation");
    // The signed source of a mixed multiply goes into the accumulator.
    bool swap = m.op == NMI_IMULUS;
    nmiReg first = swap ? m.rs2 : m.rs1, second = swap ? m.rs1 : m.rs2;
    if (regHasHome(first)) {
        raSrcRequire(first, bits, I86_RAX);
    } else {
        raClaim(I86_RAX);
        I86_mov_literal_gpr(0, I86_EAX);
    }
    if (bits > 8)
        raClaim(I86_RDX);
    i86Opnd bo;
    if (regHasHome(second) && regHasHome(first) && sameRegister(first, second)) {
        bo = opndReg(raTmp(bits, RA_SLOT_RAX), bits);
    } else if (!regHasHome(second)) {
        unsigned t = raTmp(bits);
        I86_mov_literal_gpr(0, raSlotReg(t, 32));
        bo = opndReg(t, bits);
    } else {
        bo = srcOpnd(second, bits, regKey(second.info) == 0);
    }
    raMakeScratch(RA_SLOT_RAX);
    unsigned code = m.op == NMI_IMUL ? I86_OP_MULOP_IMUL : I86_OP_MULOP_MUL;
    auto multiply = [&] {
        if (bo.kind == i86Opnd::MEM)
            I86_unop_mem(code - 24, bo.mem, bits);
        else
            I86_mulop_gpr_gpr(code, i86RegWidth(bo.reg, bits));
    };
    if (mixed) {
        nmiLocalLabel *plain = newLocalLabel(node), *done = newLocalLabel(node);
        i86Reg acc = i86RegMake(I86_RAX_N, bits);
        I86_test_gpr_gpr(acc, acc);
        I86_jmp_cond_label(I86_CC_NS, plain);
        I86_unop_gpr(I86_OP_NEG, acc);
        multiply();
        if (bits == 8) {
            I86_unop_gpr(I86_OP_NEG, I86_AX);
        } else {
            i86Reg high = i86RegMake(I86_RDX_N, bits);
            I86_unop_gpr(I86_OP_NOT, acc);
            I86_unop_gpr(I86_OP_NOT, high);
            I86_binop_literal_gpr(I86_OP_ADD, 1, acc);
            I86_binop_literal_gpr(I86_OP_ADC, 0, high);
        }
        I86_jmp_label(done);
        insertLocalLabel(plain);
        multiply();
        insertLocalLabel(done);
    } else {
        multiply();
    }

    // The high half of an 8-bit product is AH; it moves to a register of its own.
    unsigned highSlot = RA_SLOT_RDX;
    bool cfof = requireCFOF(node);
    bool zfpfsf = requireZFPFSF(node);
    if (mixed && cfof) {
        i86Reg high;
        if (bits == 8) {
            highSlot = raTmp(32);
            I86_movzx_gpr_gpr(raSlotReg(highSlot, 32), I86_AX);
            I86_shiftop_literal_gpr(I86_OP_SHR, 8, raSlotReg(highSlot, 32));
            high = raSlotReg(highSlot, 8);
        } else {
            high = raSlotReg(RA_SLOT_RDX, bits);
        }
        I86_binop_gpr_gpr(I86_OP_OR, high, high);
        emitSetFlagNodesUsingCondition(node, I86_SEL_CFOF);
    } else if (cfof && (zfpfsf || bits == 8)) {
        emitSelectedFlagStoreNodes(node, I86_SEL_CFOF);
    }
    if (bits == 8 && highSlot == RA_SLOT_RDX) {
        highSlot = raTmp(32);
        I86_movzx_gpr_gpr(raSlotReg(highSlot, 32), I86_AX);
        I86_shiftop_literal_gpr(I86_OP_SHR, 8, raSlotReg(highSlot, 32));
    }
    if (zfpfsf) {
        if (bits == 64) {
            // Sign and parity of the high half; zero when both halves are.
            i86Reg high = I86_RDX;
            I86_binop_gpr_gpr(I86_OP_AND, high, high);
            nmiNode *zf = getFlagStoreNodeAfter(node, I86_KEY_ZF);
            for (nmiNode *n = node->next; n && n->type == NMI_SET_FLAG; n = n->next)
                if (n != zf && !setFlagEmitted(n) && !n->u.setFlag.constFlag &&
                    i86CondMap[n->u.setFlag.cond & 15].key == I86_KEY_SF)
                    emitSetFlagNode(n, true);
            // ZF and PF come from the low half when the high half is zero.
            if ((zf && !setFlagEmitted(zf)) || requireFlags(node, I86_SEL_PF)) {
                nmiLocalLabel *l = newLocalLabel(node);
                I86_jmp_cond_label(I86_CC_NE, l);
                I86_binop_gpr_gpr(I86_OP_AND, I86_RAX, I86_RAX);
                insertLocalLabel(l);
                if (zf && !setFlagEmitted(zf))
                    emitSetFlagNode(zf, true);
            }
        } else {
            // The 2W-bit product in one register.
            unsigned t = raTmp(64);
            i86Reg tr = raSlotReg(t, 64);
            if (bits == 8) {
                I86_movzx_gpr_gpr(raSlotReg(t, 32), I86_AX);
                I86_test_gpr_gpr(raSlotReg(t, 16), raSlotReg(t, 16));
            } else {
                I86_movzx_gpr_gpr(raSlotReg(t, 32), raSlotReg(RA_SLOT_RDX, bits));
                I86_shiftop_literal_gpr(I86_OP_SHL, bits, tr);
                unsigned lo = raTmp(64);
                I86_movzx_gpr_gpr(raSlotReg(lo, 32), i86RegMake(I86_RAX_N, bits));
                I86_binop_gpr_gpr(I86_OP_OR, tr, raSlotReg(lo, 64));
                I86_test_gpr_gpr(raSlotReg(t, 2 * bits), raSlotReg(t, 2 * bits));
            }
        }
    }
    if (regHasHome(m.rdL))
        raReassignDst(m.rdL, bits, RA_SLOT_RAX);
    if (regHasHome(m.rdH))
        raReassignDst(m.rdH, bits, highSlot);
}

// Division
// ---------------------------------------------------------------------------------------------

void emit_DIVOP_RRR(nmiNode *node) {
    checkNodeType(node, NMI_DIVOP_RRR);
    const nmiOpsDivop &dv = node->u.divop;
    unsigned bits = dv.bits;
    I86_ASSERT(fitsWidth(bits), "illegal %s bits", "divop");
    I86_ASSERT(dv.op == NMI_IDIV || dv.op == NMI_DIV, "illegal operation");
    bool hasHigh = regHasHome(dv.rsH), hasRem = regHasHome(dv.rdR);
    I86_ASSERT(hasHigh || hasRem, "%s: use BINOP_RRR", "emit_DIVOP_RRR");
    unsigned code = dv.op == NMI_IDIV ? I86_OP_MULOP_IDIV : I86_OP_MULOP_DIV;

    if (regHasHome(dv.rsL)) {
        raSrcRequire(dv.rsL, bits, I86_RAX);
    } else {
        raClaim(I86_RAX);
        I86_mov_literal_gpr(0, I86_EAX);
    }
    if (bits > 8) {
        if (hasHigh)
            raSrcRequire(dv.rsH, bits, I86_RDX);
        else
            raClaim(I86_RDX);
    }
    // The divisor may be one of the dividend's halves: it is copied before they change.
    i86Opnd bo;
    bool divisorIsLow = sameRegister(dv.rsD, dv.rsL);
    bool divisorIsHigh = hasHigh && sameRegister(dv.rsD, dv.rsH);
    if (!regHasHome(dv.rsD)) {
        unsigned t = raTmp(bits);
        I86_mov_literal_gpr(0, raSlotReg(t, 32));
        bo = opndReg(t, bits);
    } else if (divisorIsLow) {
        bo = opndReg(raTmp(bits, RA_SLOT_RAX), bits);
    } else if (divisorIsHigh) {
        bo = opndReg(raTmp(bits, (int)raSrc(dv.rsH, bits)), bits);
    }
    if (bits > 8) {
        raMakeScratch(RA_SLOT_RDX);
    } else if (hasHigh) {
        // AX = high:low.
        unsigned h = raSrc(dv.rsH, 8);
        unsigned t = raTmp(32);
        I86_movzx_gpr_gpr(raSlotReg(t, 32), raSlotReg(h, 8));
        I86_shiftop_literal_gpr(I86_OP_SHL, 8, raSlotReg(t, 32));
        I86_movzx_gpr_gpr(I86_EAX, I86_AL);
        I86_binop_gpr_gpr(I86_OP_OR, I86_EAX, raSlotReg(t, 32));
    }
    if (bo.kind == i86Opnd::NONE)
        bo = srcOpnd(dv.rsD, bits, regKey(dv.rsD.info) == 0);
    raMakeScratch(RA_SLOT_RAX);
    if (!hasHigh)
        I86_prepare_mulop_high(code, bits == 8 ? I86_AH : i86RegMake(I86_RDX_N, bits));
    if (bo.kind == i86Opnd::MEM)
        I86_unop_mem(code - 24, bo.mem, bits);
    else
        I86_mulop_gpr_gpr(code, i86RegWidth(bo.reg, bits));
    unsigned remSlot = RA_SLOT_RDX;
    if (bits == 8 && hasRem) {
        remSlot = raTmp(32);
        I86_movzx_gpr_gpr(raSlotReg(remSlot, 32), I86_AX);
        I86_shiftop_literal_gpr(I86_OP_SHR, 8, raSlotReg(remSlot, 32));
    }
    recomputeFlags(node, i86RegMake(I86_RAX_N, bits));
    if (regHasHome(dv.rdQ))
        raReassignDst(dv.rdQ, bits, RA_SLOT_RAX);
    if (hasRem)
        raReassignDst(dv.rdR, bits, remSlot);
}

// Compare and test
// ---------------------------------------------------------------------------------------------

void emit_COMPARE_RR(nmiNode *node) {
    checkNodeType(node, NMI_COMPARE_RR);
    const nmiOpsCompare &c = node->u.compare;
    emitCompare(regHasHome(c.rs1), c.rs1, 0, regHasHome(c.rs2), c.rs2, 0, c.bits, I86_OP_CMP);
}

void emit_COMPARE_RC(nmiNode *node) {
    checkNodeType(node, NMI_COMPARE_RC);
    const nmiOpsCompare &c = node->u.compare;
    emitCompare(regHasHome(c.rs1), c.rs1, 0, false, NMI_NOREG, c.c2, c.bits, I86_OP_CMP);
}

void emit_COMPARE_CR(nmiNode *node) {
    checkNodeType(node, NMI_COMPARE_CR);
    const nmiOpsCompare &c = node->u.compare;
    emitCompare(false, NMI_NOREG, c.c1, regHasHome(c.rs2), c.rs2, 0, c.bits, I86_OP_CMP);
}

void emit_TEST_RR(nmiNode *node) {
    checkNodeType(node, NMI_TEST_RR);
    const nmiOpsCompare &c = node->u.compare;
    emitCompare(regHasHome(c.rs1), c.rs1, 0, regHasHome(c.rs2), c.rs2, 0, c.bits, I86_OP_TEST);
}

void emit_TEST_RC(nmiNode *node) {
    checkNodeType(node, NMI_TEST_RC);
    const nmiOpsCompare &c = node->u.compare;
    emitCompare(regHasHome(c.rs1), c.rs1, 0, false, NMI_NOREG, c.c2, c.bits, I86_OP_TEST);
}

bool i86BinopNamesNoRegister(const nmiNode *node) {
    const nmiOpsBinop &bn = node->u.binop;
    if (bn.op >= NMI_BINOP_COUNT)
        return false;
    switch (binopMap[bn.op].cls) {
    case C_CMP:
    case C_SIMPLE:
    case C_INV2:
    case C_MINMAX:
        return true;
    case C_SHIFT:
        return node->type == NMI_BINOP_RRC || node->type == NMI_BINOP_RCC;
    default:
        return false;
    }
}

// Used by the compare-and-branch label nodes.
void i86EmitCompare(bool aReg, nmiReg a, int64_t ca, bool bReg, nmiReg b, int64_t cb, unsigned bits,
                    bool test) {
    emitCompare(aReg, a, ca, bReg, b, cb, bits, test ? I86_OP_TEST : I86_OP_CMP);
}
