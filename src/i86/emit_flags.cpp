// Condition flags: SET_FLAG nodes capture, record or leave pending the host flags of the operation
// before them; GET_CARRY and CLEAR_CARRY put a simulated carry into the host CF.
#include "i86/emitters.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"

#include <initializer_list>

// Stores the conditions that SET_FLAG nodes take from the preceding operation as 0 or 1 bytes, or
// leaves them pending so that a later reader can use the host flags themselves. Conditions are x86
// condition codes, whose low bit negates them; this table, indexed by code, gives the flags each
// one needs. NMI_NF_CG on a SET_FLAG node means it has been dealt with. While that bit is clear,
// emitLabelTest and emit_GET_CARRY can walk back to the node and reuse its condition, otherwise
// they test the stored byte. Code that destroys host flags must therefore first store the pending
// nodes that need them.
const i86CondInfo i86CondMap[16] = {
    {I86_KEY_OF, I86_SEL_OF},
    {I86_KEY_OF, I86_SEL_OF},
    {I86_KEY_CF, I86_SEL_CF},
    {I86_KEY_CF, I86_SEL_CF},
    {I86_KEY_ZF, I86_SEL_ZF},
    {I86_KEY_ZF, I86_SEL_ZF},
    {I86_KEY_MULTI, I86_SEL_CF | I86_SEL_ZF},
    {I86_KEY_MULTI, I86_SEL_CF | I86_SEL_ZF},
    {I86_KEY_SF, I86_SEL_SF},
    {I86_KEY_SF, I86_SEL_SF},
    {I86_KEY_PF, I86_SEL_PF},
    {I86_KEY_PF, I86_SEL_PF},
    {I86_KEY_MULTI, I86_SEL_SF | I86_SEL_OF},
    {I86_KEY_MULTI, I86_SEL_SF | I86_SEL_OF},
    {I86_KEY_MULTI, I86_SEL_ZF | I86_SEL_SF | I86_SEL_OF},
    {I86_KEY_MULTI, I86_SEL_ZF | I86_SEL_SF | I86_SEL_OF},
};

// Gives the un-negated condition of a single flag: key 0 gives B, key 4 gives O. Larger keys fail
// the assertion.
unsigned flagToCondition(unsigned key) {
    static const uint8_t conds[5] = {I86_CC_B, I86_CC_P, I86_CC_E, I86_CC_S, I86_CC_O};
    I86_ASSERT(key < 5, "unknown condition found");
    return conds[key];
}

namespace {

inline const nmiOpsSetFlag &sfOf(const nmiNode *n) { return n->u.setFlag; }
inline bool isComposite(const nmiNode *n) { return sfOf(n).link1 != nullptr; }
inline bool isConstant(const nmiNode *n) { return sfOf(n).constFlag != 0; }
inline unsigned condOf(const nmiNode *n) { return sfOf(n).cond & 15; }
inline void markEmitted(nmiNode *n) { n->flags |= NMI_NF_CG; }

// Use mode 2 becomes 1: the flag is stored after all.
void activate(nmiNode *n) {
    nmiReg &r = n->u.setFlag.flag;
    // The mode sits in bits 10 and 11, so 0x800 becomes 0x400 and the rest of info is kept.
    if (regClass(r.info) == 2)
        r.info = (r.info & ~(uint64_t)0xc00) | 1u << 10;
    // A composite reads the stored bytes of its links, so they have to be stored too.
    for (nmiNode *link : {sfOf(n).link1, sfOf(n).link2})
        if (link && link->type == NMI_SET_FLAG)
            activate(link);
}

// The use mode of the flag register at the node that next reads it as a condition, or -1.
int readerUseMode(const nmiNode *sf) {
    nmiReg flag = sfOf(sf).flag;
    const nmiNode *n = sf->next;
    while (n && n->type == NMI_SET_FLAG)
        n = n->next;
    // The search stops at the first node that may change the host flags or this register; unless
    // that node is itself a reader of the flag, the result is -1.
    while (n && flagPreservingNode(n, flag))
        n = n->next;
    if (!n)
        return -1;
    const nmiReg *reader = nullptr;
    switch (n->type) {
    case NMI_MOVE_COND_RRR:
    case NMI_MOVE_COND_RRC:
    case NMI_MOVE_COND_RCC:
        reader = &n->u.moveCond.flag;
        break;
    case NMI_B:
    case NMI_BR:
        reader = &n->u.jump.flag;
        break;
    case NMI_SKIP_B:
        reader = &n->u.skip.flag;
        break;
    case NMI_B_LABEL:
        reader = &n->u.labelJump.rs1;
        break;
    case NMI_GET_CARRY:
        // GET_CARRY can only reuse the host CF, so only a B or AE condition counts as read by it.
        if (i86CondMap[condOf(sf)].key == I86_KEY_CF)
            reader = &n->u.carry.r;
        break;
    default:
        break;
    }
    if (!reader || !sameRegister(*reader, flag))
        return -1;
    return (int)regClass(reader->info);
}

// Constants are not counted, because storing them needs no host flags.
bool moreUnmaterialisedAfter(const nmiNode *sf) {
    for (const nmiNode *n = sf->next; n && n->type == NMI_SET_FLAG; n = n->next)
        if (!setFlagEmitted(n) && !isConstant(n))
            return true;
    return false;
}

void emitComposite(nmiNode *sf) {
    const nmiOpsSetFlag &f = sfOf(sf);
    for (const nmiNode *link : {f.link1, f.link2})
        I86_ASSERT(!link || link->type == NMI_SET_FLAG, "wrong node type");
    unsigned s1 = raSrc(sfOf(f.link1).flag, 8);
    // With a single link, the second operand is the low bit of value.
    i86Opnd b = f.link2 ? srcOpnd(sfOf(f.link2).flag, 8, true) : opndImm(f.value & 1);
    bool invertSecond =
        f.replacedOp == NMI_ORN || f.replacedOp == NMI_ANDN || f.replacedOp == NMI_XORN;
    bool invertResult =
        f.replacedOp == NMI_NOR || f.replacedOp == NMI_NAND || f.replacedOp == NMI_XNOR;
    unsigned code;
    switch (f.replacedOp) {
    case NMI_OR:
    case NMI_ORN:
    case NMI_NOR:
        code = I86_OP_OR;
        break;
    case NMI_AND:
    case NMI_ANDN:
    case NMI_NAND:
        code = I86_OP_AND;
        break;
    case NMI_XOR:
    case NMI_XORN:
    case NMI_XNOR:
        code = I86_OP_XOR;
        break;
    default:
        I86_ABORT("%s: unsupported binop %u", "emitSetFlagNode", f.replacedOp);
    }
    // Flags are 0 or 1: inversion is XOR 1.
    if (invertSecond) {
        // An immediate is inverted at translation time: ORN with 1 becomes OR with 0.
        if (b.kind == i86Opnd::IMM) {
            b.imm ^= 1;
        } else {
            // The inverse is built as 1 XOR b in a temporary, so the second flag keeps its own
            // value.
            unsigned t = raTmp(8);
            I86_mov_literal_gpr(1, raSlotReg(t, 8));
            emitBinopOpnd(I86_OP_XOR, raSlotReg(t, 8), b);
            b = opndReg(t, 8);
        }
    }
    // The second flag must survive the first being copied into the destination.
    bool viaTemp = b.kind == i86Opnd::REG && f.link2 && sameRegister(f.flag, sfOf(f.link2).flag) &&
                   !sameRegister(f.flag, sfOf(f.link1).flag);
    // For flag = A OR flag, copying A into the flag's register first would lose the second
    // operand. The result is built in a temporary instead, which raReassignDst then hands to the
    // flag.
    unsigned d = viaTemp ? raTmp(8, (int)s1) : raDst(f.flag, 8, (int)s1);
    i86Reg dr = raSlotReg(d, 8);
    emitBinopOpnd(code, dr, b);
    if (invertResult)
        I86_binop_literal_gpr(I86_OP_XOR, 1, dr);
    if (viaTemp)
        raReassignDst(f.flag, 8, d);
}

} // namespace

bool setFlagEmitted(const nmiNode *sf) { return sf->flags & NMI_NF_CG; }

// Tells whether a pending flag node after op needs one of the selected host flags. BE depends on
// CF and ZF, so either bit in selection is enough.
bool requireFlags(const nmiNode *op, unsigned selection) {
    for (const nmiNode *n = op->next; n && n->type == NMI_SET_FLAG; n = n->next) {
        if (setFlagEmitted(n) || isConstant(n))
            continue;
        if (i86CondMap[condOf(n)].depends & selection)
            return true;
    }
    return false;
}

// Matches by key alone, so B and AE both answer to the CF key. The node returned may already be
// stored; check before passing it to emitSetFlagNode, which asserts that it is not.
nmiNode *getFlagStoreNodeAfter(nmiNode *op, unsigned key) {
    for (nmiNode *n = op->next; n && n->type == NMI_SET_FLAG; n = n->next)
        if (!isConstant(n) && !isComposite(n) && i86CondMap[condOf(n)].key == key)
            return n;
    return nullptr;
}

void emitSelectedFlagStoreNodes(nmiNode *op, unsigned selection) {
    for (nmiNode *n = op->next; n && n->type == NMI_SET_FLAG; n = n->next) {
        if (!isComposite(n) || setFlagEmitted(n) || !(i86CondMap[condOf(n)].depends & selection))
            continue;
        // The composite and every flag node after it in the run leave mode 2, along with their
        // links.
        for (nmiNode *m = n; m && m->type == NMI_SET_FLAG; m = m->next)
            activate(m);
    }
    // A node left for a reader of the host flags is stored as well: the flags it needs are about to
    // be destroyed.
    for (nmiNode *n = op->next; n && n->type == NMI_SET_FLAG; n = n->next) {
        if (isComposite(n) || isConstant(n) || setFlagEmitted(n))
            continue;
        // This tests the bit of the key, not the depends mask used above, so a condition of
        // several flags is stored here only if selection holds the bit of I86_KEY_MULTI.
        if ((1u << i86CondMap[condOf(n)].key) & selection) {
            activate(n);
            emitSetFlagNode(n, true);
        }
    }
}

// Stores one flag, or returns with the node unmarked when its reader will use the host flags.
// Constants and composites are handled first because they do not read the host flags; for the
// others, those flags must still be intact here.
void emitSetFlagNode(nmiNode *sf, bool direct) {
    I86_ASSERT(!setFlagEmitted(sf), "flag node already emitted");
    const nmiOpsSetFlag &f = sfOf(sf);
    // There is no register to write, but the node is marked so that later scans do not take it for
    // pending.
    if (!regHasHome(f.flag)) {
        markEmitted(sf);
        return;
    }
    if (isConstant(sf)) {
        markEmitted(sf);
        // The low bit of the condition negates the constant: value 1 gives 1 under E (4) and 0
        // under NE (5).
        raSetRegConst(f.flag, 8, (condOf(sf) & 1) ^ (f.value & 1), direct, true);
        return;
    }
    if (isComposite(sf)) {
        markEmitted(sf);
        emitComposite(sf);
        return;
    }
    int mode = readerUseMode(sf);
    if (mode == 1) {
        direct = true;
    } else if (mode == 2) {
        // Passing direct as true forces the store, as emitSelectedFlagStoreNodes does before the
        // flags are lost.
        if (!direct)
            return; // the reader takes the host condition
        direct = false;
    } else if (moreUnmaterialisedAfter(sf)) {
        direct = true;
    }
    markEmitted(sf);
    raSetCondReg8(f.flag, condOf(sf), direct);
}

// For use when ZF clear means that the selected flag is set. A B condition (2) is then stored with
// NE, and its negation AE (3) with E.
void emitSetFlagNodesUsingCondition(nmiNode *op, unsigned selection) {
    for (nmiNode *n = op->next; n && n->type == NMI_SET_FLAG; n = n->next) {
        if (isComposite(n) || isConstant(n) || setFlagEmitted(n))
            continue;
        if (!((1u << i86CondMap[condOf(n)].key) & selection))
            continue;
        markEmitted(n);
        raSetCondReg8(sfOf(n).flag, (condOf(n) & 1) ? I86_CC_E : I86_CC_NE, true);
    }
}

// True if a search for host flags may step over node: it changes neither them nor the flag
// register. Unlisted types count as destroying them, which at worst costs an extra test.
bool flagPreservingNode(const nmiNode *node, nmiReg flag) {
    auto clear = [&](nmiReg dst, unsigned bits) {
        // Widths are rounded up to whole bytes, so a 1-bit destination still covers one byte.
        return bits <= 128 && !regsOverlap(dst, (bits + 7) / 8, flag, 1);
    };
    switch (node->type) {
    case NMI_NOP:
    case NMI_TOUCH_R:
    case NMI_KILL_R:
    case NMI_WBI_R:
    case NMI_OPT_MEM_KILL:
    case NMI_OPTFENCE:
        return true;
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
        return clear(node->u.move.rd, node->u.move.bits);
    case NMI_MOVE_EXTEND_RR:
        return clear(node->u.moveExtend.rd, node->u.moveExtend.dstBits);
    case NMI_LEA_RRRC:
        return clear(node->u.lea.rd, node->u.lea.bits);
    case NMI_MOVE_COND_RRR:
    case NMI_MOVE_COND_RRC:
    case NMI_MOVE_COND_RCC:
        // emitLabelTest sets this bit on a node that used the host flags as they were, and clears
        // it where a TEST or CMP overwrote them.
        return (node->flags & NMI_NF_CG) && clear(node->u.moveCond.rd, node->u.moveCond.bits);
    case NMI_SET_FLAG:
        // Storing another flag (SETcc or a constant MOV) leaves the host flags as they are.
        return !isComposite(node) && clear(sfOf(node).flag, 8);
    default:
        return false;
    }
}

unsigned getNextFlagCond(const nmiNode *node) {
    const nmiNode *n = node->next;
    I86_ASSERT(n && n->type == NMI_SET_FLAG, "expected SET_FLAG node");
    return condOf(n);
}

// Sets ZF from the stored byte and returns the condition that holds when it is non-zero. The
// previous host flags are lost.
unsigned getNZFlag(nmiReg flag) {
    i86Opnd o = srcOpnd(flag, 8, true);
    switch (o.kind) {
    case i86Opnd::REG:
        I86_test_gpr_gpr(o.reg, o.reg);
        break;
    case i86Opnd::MEM:
        I86_binop_literal_mem(I86_OP_CMP, 0, o.mem, 8);
        break;
    default: {
        // Neither TEST nor CMP takes an immediate as its first operand, so a constant goes through
        // a temporary.
        unsigned t = raTmp(8);
        I86_mov_literal_gpr(o.imm & 0xff, raSlotReg(t, 32));
        I86_test_gpr_gpr(raSlotReg(t, 8), raSlotReg(t, 8));
        break;
    }
    }
    return I86_CC_NE;
}

namespace {

// Binops whose ZF after emission tests the result for zero.
bool zfValidBinop(uint32_t op) {
    switch (op) {
    case NMI_ADD:
    case NMI_ADC:
    case NMI_SUB:
    case NMI_SBB:
    case NMI_OR:
    case NMI_AND:
    case NMI_XOR:
    case NMI_ORN:
    case NMI_ANDN:
    case NMI_XORN:
    case NMI_NOR:
    case NMI_NAND:
    case NMI_XNOR:
        return true;
    default:
        return false;
    }
}

} // namespace

// Returns the condition that holds when flag is non-zero for sense 0, or zero for sense 1,
// emitting a test only if the host flags cannot supply it.
unsigned emitLabelTest(nmiNode *node, nmiReg flag, unsigned sense) {
    raTouch(flag, 8);
    const nmiNode *p = node->prev;
    while (p && flagPreservingNode(p, flag))
        p = p->prev;
    int cond = -1;
    // The walk stops at any node writing this register, so a pending SET_FLAG found here is the
    // flag's latest definition.
    if (p && p->type == NMI_SET_FLAG && sameRegister(sfOf(p).flag, flag) && !setFlagEmitted(p) &&
        !isConstant(p) && !isComposite(p)) {
        cond = (int)condOf(p);
    } else if (p && (p->type == NMI_BINOP_RRR || p->type == NMI_BINOP_RRC) &&
               sameRegister(p->u.binop.rd, flag) && p->u.binop.bits == 8 &&
               zfValidBinop(p->u.binop.op)) {
        // The flag is the 8-bit result of this operation, so ZF already says what a TEST of it
        // would.
        cond = I86_CC_NE;
    }
    if (cond >= 0) {
        node->flags |= NMI_NF_CG;
    } else {
        node->flags &= (uint8_t)~NMI_NF_CG;
        cond = (int)getNZFlag(flag);
    }
    return (unsigned)cond ^ (sense & 1);
}

bool compatibleZeroTest(const nmiNode *node, unsigned bits) {
    if (node->type != NMI_BLOCKMASK)
        return false;
    const nmiOpsBlockMask &m = node->u.blockMask;
    // For 8 bits the mask must be 0xff. Widths from 32 up are split off because shifting a 32-bit
    // 1 that far is undefined.
    uint64_t ones = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
    return m.value == 0 && m.mask == ones && m.bits == bits;
}

// Only the node directly before counts; a carry set further back is not recognised.
bool carryIncoming(const nmiNode *node) {
    const nmiNode *p = node->prev;
    return p && (p->type == NMI_CLEAR_CARRY || p->type == NMI_GET_CARRY);
}

// Emitters
// ---------------------------------------------------------------------------------------------

void emit_SET_FLAG(nmiNode *node) {
    checkNodeType(node, NMI_SET_FLAG);
    if (setFlagEmitted(node))
        return;
    const nmiOpsSetFlag &f = sfOf(node);
    // A composite cannot wait for a reader, since no single host condition stands for it.
    if (regClass(f.flag.info) == 2 && !isComposite(node)) {
        raTouchBase(f.flag);
        return;
    }
    emitSetFlagNode(node, false);
}

void emit_CLEAR_CARRY(nmiNode *node) {
    checkNodeType(node, NMI_CLEAR_CARRY);
    I86_clc();
}

void emit_GET_CARRY(nmiNode *node) {
    checkNodeType(node, NMI_GET_CARRY);
    nmiReg r = node->u.carry.r;
    unsigned invert = node->u.carry.invert & 1;
    const nmiNode *p = node->prev;
    while (p && p->type != NMI_SET_FLAG && flagPreservingNode(p, r))
        p = p->prev;
    for (const nmiNode *q = p; q && q->type == NMI_SET_FLAG; q = q->prev) {
        // Emitting a composite uses OR, AND or XOR, which overwrite CF, so earlier nodes are no
        // use.
        if (isComposite(q))
            break;
        if (i86CondMap[condOf(q)].key == I86_KEY_CF && sameRegister(sfOf(q).flag, r) &&
            !setFlagEmitted(q) && !isConstant(q)) {
            // B (2) without invert leaves CF as it is; AE (3) without invert needs CMC; AE with
            // invert cancels out.
            if (invert != (condOf(q) & 1))
                I86_cmc();
            return;
        }
    }
    // A flag without a register reads as 0, so CF becomes invert itself.
    if (!regHasHome(r)) {
        if (invert)
            I86_stc();
        else
            I86_clc();
        return;
    }
    i86Opnd o = srcOpnd(r, 8, true);
    if (o.kind == i86Opnd::REG)
        I86_binop_literal_gpr(I86_OP_CMP, 1, o.reg);
    else
        I86_binop_literal_mem(I86_OP_CMP, 1, o.mem, 8);
    // CMP with 1 borrows only for a flag of 0, leaving CF as the inverse of the flag: 0 gives CF
    // 1, and 1 gives CF 0. CMC is thus needed when no inversion is wanted.
    if (!invert)
        I86_cmc();
}
