// Shared pieces of the integer, move, flag and local-branch emitters: operands, condition-flag
// helpers and the operation maps.
#pragma once

#include "i86/encoder.h"
#include "i86/reg_alloc.h"

#include "nmi/nmi_node.h"

#include <cstdint>

// Flag keys in host flag-bit order, and selections of them.
enum : unsigned { I86_KEY_CF = 0, I86_KEY_PF, I86_KEY_ZF, I86_KEY_SF, I86_KEY_OF, I86_KEY_MULTI };
enum : unsigned {
    I86_SEL_CF = 1u << I86_KEY_CF,
    I86_SEL_PF = 1u << I86_KEY_PF,
    I86_SEL_ZF = 1u << I86_KEY_ZF,
    I86_SEL_SF = 1u << I86_KEY_SF,
    I86_SEL_OF = 1u << I86_KEY_OF,
    I86_SEL_CFOF = I86_SEL_CF | I86_SEL_OF,
    I86_SEL_ZFPFSF = I86_SEL_ZF | I86_SEL_PF | I86_SEL_SF,
};

// Host condition codes: the key of the single flag a condition reads (I86_KEY_MULTI for the
// composite ones) and the flags it depends on.
struct i86CondInfo {
    uint8_t key;
    uint8_t depends;
};
extern const i86CondInfo i86CondMap[16];
unsigned flagToCondition(unsigned key);

// Flag nodes after an operation
// ---------------------------------------------------------------------------------------------

bool setFlagEmitted(const nmiNode *sf);
// Whether a SET_FLAG node of one of the selected keys that still needs the host flags follows the
// operation.
bool requireFlags(const nmiNode *op, unsigned selection);
inline bool requireCFOF(const nmiNode *op) { return requireFlags(op, I86_SEL_CFOF); }
inline bool requireZFPFSF(const nmiNode *op) { return requireFlags(op, I86_SEL_ZFPFSF); }
nmiNode *getFlagStoreNodeAfter(nmiNode *op, unsigned key);
// Materialises the flag nodes of the selected keys before an emitter destroys the host flags.
void emitSelectedFlagStoreNodes(nmiNode *op, unsigned selection);
void emitSetFlagNode(nmiNode *sf, bool direct);
// Stores each flag node of the selection as NE (B/P/E/S/O) or E (their negations) of the current
// host flags.
void emitSetFlagNodesUsingCondition(nmiNode *op, unsigned selection);
bool flagPreservingNode(const nmiNode *node, nmiReg flag);
unsigned getNextFlagCond(const nmiNode *node);
// Host ZF from a byte flag register; the reader uses NE.
unsigned getNZFlag(nmiReg flag);
// The condition under which a node keyed on a flag register (taken when flag == 1 ^ sense, i.e.
// the returned condition holds) proceeds, reusing live host flags where they still hold the flag.
unsigned emitLabelTest(nmiNode *node, nmiReg flag, unsigned sense);
bool compatibleZeroTest(const nmiNode *node, unsigned bits);
// Whether the node before a carry-consuming node delivers the carry in the host CF.
bool carryIncoming(const nmiNode *node);

// Operands
// ---------------------------------------------------------------------------------------------

struct i86Opnd {
    enum Kind : uint8_t { NONE, REG, MEM, IMM } kind = NONE;
    int slot = -1;
    i86Reg reg = 0;
    i86Mem mem{};
    int64_t imm = 0;
};

inline i86Opnd opndReg(unsigned slot, unsigned bits) {
    i86Opnd o;
    o.kind = i86Opnd::REG;
    o.slot = (int)slot;
    o.reg = raSlotReg(slot, bits);
    return o;
}
inline i86Opnd opndImm(int64_t value) {
    i86Opnd o;
    o.kind = i86Opnd::IMM;
    o.imm = value;
    return o;
}
inline i86Opnd opndMem(i86Mem mem) {
    i86Opnd o;
    o.kind = i86Opnd::MEM;
    o.mem = mem;
    return o;
}

// A source register: its host register when cached, else (allowMem) its memory home or a freshly
// loaded slot. A register without a home reads as 0.
i86Opnd srcOpnd(nmiReg r, unsigned bits, bool allowMem);
// Binary operation code (I86_OP_ADD ... I86_OP_CMP) with a register destination.
void emitBinopOpnd(unsigned code, i86Reg dst, const i86Opnd &src);
// MOV that leaves the host flags alone.
void emitMovOpnd(i86Reg dst, const i86Opnd &src);
void emitTestOpnd(i86Reg reg, const i86Opnd &src);

inline bool sameRegister(nmiReg a, nmiReg b) {
    return regHasHome(a) && regHasHome(b) && nmiRegSame(a, b);
}
bool regsOverlap(nmiReg a, unsigned aBytes, nmiReg b, unsigned bBytes);
inline int64_t truncTo(int64_t v, unsigned bits) {
    if (bits >= 64)
        return v;
    unsigned s = 64 - bits;
    return (int64_t)((uint64_t)v << s) >> s;
}

// A local label of the node, unplaced and with no literal recorded.
nmiLocalLabel *newLocalLabel(nmiNode *node);

// Internal abort for an emitter given the wrong node type.
void checkNodeType(const nmiNode *node, nmiType type);
void checkNodeTypes(const nmiNode *node, nmiType first, nmiType last);

// Extra host instructions of the integer emitters.
void I86_imul_gpr_gpr(i86Reg dst, i86Reg src);
void I86_imul_mem_gpr(i86Mem mem, i86Reg dst);
void I86_imul_literal_gpr_gpr(i86Reg dst, i86Reg src, int64_t literal);
void I86_bsf_gpr_gpr(i86Reg dst, i86Reg src);
void I86_bsr_gpr_gpr(i86Reg dst, i86Reg src);
// bt/btr/bts/btc (index 0-3) of [mem] by a 64-bit index register.
void I86_bitop_gpr_mem(unsigned index, i86Reg bit, i86Mem mem);
void I86_clc();
void I86_stc();
void I86_cmc();
void I86_cld();
// rep stos / rep movs with an element width of 8, 16, 32 or 64 bits.
void I86_rep_stos(unsigned bits);
void I86_rep_movs(unsigned bits);
// xchg al,ah.
void I86_xchg_al_ah();
// jmp to a local label with a 32-bit displacement.
void I86_jmp_label_32(nmiLocalLabel *label);
// Compare or test of a register or constant with a register or constant (the first operand of a
// compare, when constant, goes through a scratch register).
void i86EmitCompare(bool aReg, nmiReg a, int64_t ca, bool bReg, nmiReg b, int64_t cb, unsigned bits,
                    bool test);
// Whether a binop's code leaves every host register to the allocator (none asked for by name:
// compares, plain operations, minimum and maximum, shifts by a constant).
bool i86BinopNamesNoRegister(const nmiNode *node);
// The bit index of a bit-vector operation, zero-extended to 64 bits in a host register.
i86Reg i86BitIndex(nmiReg ri, unsigned bits);
