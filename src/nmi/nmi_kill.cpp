// Register effects: whether a node writes, or may write, any byte of a register range. Answers
// are conservative: "yes" wherever the node's effect on registers is not known.
#include "nmi/nmi_kill.h"

#include "common/message.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_table.h"

// Answers whether a node changes a register range given as offset, info and byte count.
// nmiNodeUpdatesReg is the entry point: it turns down ranges that name no register and then calls
// the kill function in the node's attribute table entry. Those functions either give a fixed
// answer or compare the range with the node's destinations through overlapReg, which settles how
// keyed and unkeyed registers relate. Nothing is stored between calls, so they can be made in any
// order.
static bool overlapUnkeyed(int64_t a, uint32_t aBytes, int64_t b, uint32_t bBytes) {
    // Both ends are inclusive. Four bytes at offset 8 end at 11, so they overlap a range that
    // starts at 11 but not one that starts at 12.
    return a <= b + (int64_t)bBytes - 1 && b <= a + (int64_t)aBytes - 1;
}

// Compares an unkeyed range with a keyed register. Their offsets are not compared with each other;
// what counts is whether the range touches the 8 bytes at the offset nmiGetKeyIndex gives for the
// key. If that is 64, a 4-byte range at 68 overlaps and one at 72 does not.
bool overlapBase(int64_t offset, uint64_t info, uint32_t bytes, uint64_t otherInfo) {
    nmiReg r = {offset, info};
    uint32_t key = (uint32_t)(otherInfo & NMI_REG_KEY_MASK);
    return nmiRegKey(r) == 0 && key != 0 && overlapUnkeyed(offset, bytes, nmiGetKeyIndex(key), 8);
}

bool overlapReg(int64_t oa, uint64_t ia, uint32_t ba, int64_t ob, uint64_t ib, uint32_t bb) {
    nmiReg a = {oa, ia}, b = {ob, ib};
    // An operand slot that holds no register never overlaps, so callers can pass optional
    // destinations without testing them first.
    if (!nmiRegIsReg(a) || !nmiRegIsReg(b)) {
        return false;
    }
    uint32_t ka = nmiRegKey(a), kb = nmiRegKey(b);
    // With just one side keyed, equal offsets do not mean the same place, so the test goes to the
    // key's index bytes, whichever side is the keyed one.
    if (ka == 0 && kb != 0) {
        return overlapBase(oa, ia, ba, ib);
    }
    if (kb == 0 && ka != 0) {
        return overlapBase(ob, ib, bb, ia);
    }
    // Offsets are comparable only under the same key; registers under two different keys are
    // reported as separate.
    return ka == kb && overlapUnkeyed(oa, ba, ob, bb);
}

bool overlapLink(int64_t offset, uint64_t info, uint32_t bytes, const nmiLinkRecord &link) {
    if (!nmiRegIsReg(link.linkReg)) {
        return false;
    }
    // The link register is sized by the address width rounded up to whole 32-bit words: 32 bits
    // give 4 bytes, 40 and 64 bits both give 8.
    uint32_t linkBytes = (nmiGetIBusBitsVA() + 31) / 32 * 4;
    return overlapReg(offset, info, bytes, link.linkReg.offset, link.linkReg.info, linkBytes);
}

// Rounds up, so a 1-bit operand still covers 1 byte and an 80-bit one covers 10.
static uint32_t bytesOf(uint32_t bits) { return (bits + 7) / 8; }

#define KILL_CHECK(name) ZLK_ASSERT(node->type == NMI_##name, "wrong node type")

// The answer does not depend on the operands, so an opcode that gains a register destination has
// to move from this group to one that checks it.
#define KILL_NEVER(name)                                                                           \
    bool nmiKill_##name(nmiNode *node, int64_t, uint64_t, uint32_t) {                              \
        KILL_CHECK(name);                                                                          \
        return false;                                                                              \
    }
// Says yes even for ranges apart from the node's named destinations. DIVOP_RRR and the
// floating-point operations are treated this way although their operands are known.
#define KILL_ALWAYS(name)                                                                          \
    bool nmiKill_##name(nmiNode *node, int64_t, uint64_t, uint32_t) {                              \
        KILL_CHECK(name);                                                                          \
        return true;                                                                               \
    }
// Overlap with one register operand and a width in bits.
#define KILL_REG(name, reg, bits)                                                                  \
    bool nmiKill_##name(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {            \
        KILL_CHECK(name);                                                                          \
        nmiReg r = node->u.reg;                                                                    \
        return overlapReg(offset, info, bytes, r.offset, r.info, bytesOf(node->u.bits));           \
    }

KILL_NEVER(NOP)
KILL_NEVER(TOUCH_R)
KILL_NEVER(ZERO_RV)
KILL_NEVER(MOVE_RRV)
KILL_NEVER(COMPARE_RR)
KILL_NEVER(COMPARE_RC)
KILL_NEVER(COMPARE_CR)
KILL_NEVER(TEST_RR)
KILL_NEVER(TEST_RC)
KILL_NEVER(FSTART)
KILL_NEVER(STORE_RRC)
KILL_NEVER(STORE_CRC)
KILL_NEVER(TRYSTORE_RC)
KILL_NEVER(TRYLOAD_RC)
KILL_NEVER(PRELOAD_RC)
KILL_NEVER(NOFLUSH_RC)
KILL_NEVER(OPT_MEM_KILL)
KILL_NEVER(PREPARE_DS)
KILL_NEVER(J_ENTER_DSC)
KILL_NEVER(J_ENTER_DSR)
KILL_NEVER(J_EXIT_DS)
KILL_NEVER(B)
KILL_NEVER(B_PRE_DS)
KILL_NEVER(B_POST_DS)
KILL_NEVER(BR)
KILL_NEVER(BR_PRE_DS)
KILL_NEVER(BR_POST_DS)
KILL_NEVER(DS_TARGET)
KILL_NEVER(SKIP_J)
KILL_NEVER(SKIP_B)
KILL_NEVER(SKIP_ANNUL)
KILL_NEVER(LABEL)
KILL_NEVER(J_LABEL)
KILL_NEVER(B_LABEL)
KILL_NEVER(B_LABEL_FR)
KILL_NEVER(TEST_RR_B_LABEL)
KILL_NEVER(TEST_RC_B_LABEL)
KILL_NEVER(COMPARE_RR_B_LABEL)
KILL_NEVER(COMPARE_RC_B_LABEL)
KILL_NEVER(TESTBIT_B_LABEL)
KILL_NEVER(DJNZ_B_LABEL)
KILL_NEVER(CLEAR_CARRY)
KILL_NEVER(GET_CARRY)
KILL_NEVER(ARG_P)
KILL_NEVER(ARG_DOMAIN)
KILL_NEVER(ARG_C32)
KILL_NEVER(ARG_C64)
KILL_NEVER(ARG_F64)
KILL_NEVER(ARG_REG)
KILL_NEVER(ARG_REG_PTR)
KILL_NEVER(ARG_ADDR)
KILL_NEVER(ARG_PC)
KILL_NEVER(ARG_PTR)
KILL_NEVER(BLOCKMASK)
KILL_NEVER(PARENTMASK)
KILL_NEVER(OPTFENCE)
KILL_NEVER(NOMERGE)
KILL_NEVER(CONN_GET_RB)
KILL_NEVER(CONN_GET_RNB)
KILL_NEVER(CONN_PUT_RB)
KILL_NEVER(CONN_PUT_RNB)
KILL_NEVER(MRU_SET)

KILL_ALWAYS(DIVOP_RRR)
KILL_ALWAYS(MOVE_FP_RR)
KILL_ALWAYS(FUNOP_RR)
KILL_ALWAYS(FBINOP_RRR)
KILL_ALWAYS(FTERNOP_RRRR)
KILL_ALWAYS(FCOMPARE_RR)
KILL_ALWAYS(FEND)
KILL_ALWAYS(IDLE)
KILL_ALWAYS(ATOMIC)
KILL_ALWAYS(RETURN_I)
KILL_ALWAYS(RETURN_D)
KILL_ALWAYS(COUNTDOWN)
KILL_ALWAYS(COUNTUP1)

KILL_REG(KILL_R, reg.r, reg.bits)
KILL_REG(WRAP_R, wrap.base, wrap.bits)
KILL_REG(MOVE_RR, move.rd, move.bits)
KILL_REG(MOVE_RC, move.rd, move.bits)
KILL_REG(MOVE_RPC, move.rd, move.bits)
KILL_REG(MOVE_RPROC, move.rd, move.bits)
KILL_REG(MOVE_COND_RRR, moveCond.rd, moveCond.bits)
KILL_REG(MOVE_COND_RRC, moveCond.rd, moveCond.bits)
KILL_REG(MOVE_COND_RCC, moveCond.rd, moveCond.bits)
KILL_REG(UNOP_RR, unop.rd, unop.bits)
KILL_REG(UNOP_RC, unop.rd, unop.bits)
KILL_REG(LEA_RRRC, lea.rd, lea.bits)
KILL_REG(BASE_OFFSET, baseOffset.rd, baseOffset.bits)
KILL_REG(ICOUNT, icount.rd, icount.bits)
KILL_REG(MOVE_EXTEND_RR, moveExtend.rd, moveExtend.dstBits)
KILL_REG(LOAD_RRC, mem.r, mem.lsi.dstBits)

bool nmiKill_SET_FLAG(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {
    KILL_CHECK(SET_FLAG);
    nmiReg r = node->u.setFlag.flag;
    // The flag is taken as a single byte, whatever else the node holds.
    return overlapReg(offset, info, bytes, r.offset, r.info, 1);
}

// Divisions and remainders may fault, which leaves the registers in an unknown state.
static bool binopKill(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {
    const nmiOpsBinop &b = node->u.binop;
    // Relies on the division and remainder operations being contiguous in the enumeration, from
    // NMI_IDIV to NMI_REM; an operation added between them would be treated as one that may fault.
    if (b.op >= NMI_IDIV && b.op <= NMI_REM) {
        return true;
    }
    return overlapReg(offset, info, bytes, b.rd.offset, b.rd.info, bytesOf(b.bits));
}

// The four forms differ only in which sources are constants; rd and bits are in the same fields,
// so one check serves them all.
#define KILL_BINOP(name)                                                                           \
    bool nmiKill_##name(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {            \
        KILL_CHECK(name);                                                                          \
        return binopKill(node, offset, info, bytes);                                               \
    }
KILL_BINOP(BINOP_RRR)
KILL_BINOP(BINOP_RRC)
KILL_BINOP(BINOP_RCR)
KILL_BINOP(BINOP_RCC)

bool nmiKill_MULOP_RRR(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {
    KILL_CHECK(MULOP_RRR);
    const nmiOpsMulop &m = node->u.mulop;
    uint32_t n = bytesOf(m.bits);
    // The two halves are separate registers that need not be adjacent, each of the full operand
    // width: a 64-bit multiplication is checked against two 8-byte ranges.
    return overlapReg(offset, info, bytes, m.rdL.offset, m.rdL.info, n) ||
           overlapReg(offset, info, bytes, m.rdH.offset, m.rdH.info, n);
}

bool nmiKill_BITOP_VR(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {
    KILL_CHECK(BITOP_VR);
    const nmiOpsBitop &b = node->u.bitop;
    // NMI_BT is taken as a test that leaves rv unchanged; the other operations write it back at
    // the width of the value, not of the index.
    return b.op != NMI_BT &&
           overlapReg(offset, info, bytes, b.rv.offset, b.rv.info, bytesOf(b.vbits));
}

// A write-back-and-invalidate reaches a keyed range also through the unkeyed register at the
// same offset.
bool nmiKill_WBI_R(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {
    KILL_CHECK(WBI_R);
    const nmiOpsReg &w = node->u.reg;
    uint32_t n = bytesOf(w.bits);
    if (overlapReg(offset, info, bytes, w.r.offset, w.r.info, n)) {
        return true;
    }
    // overlapReg compares a keyed range with an unkeyed register only through the key's index
    // bytes. Clearing the key and asking again compares the offsets themselves, so a keyed range
    // at 32 is also hit by an unkeyed write-back at 32.
    if (info & NMI_REG_KEY_MASK) {
        return overlapReg(offset, info & ~NMI_REG_KEY_MASK, bytes, w.r.offset, w.r.info, n);
    }
    return false;
}

bool nmiKill_OPT_MEM_WINDOW(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {
    KILL_CHECK(OPT_MEM_WINDOW);
    nmiReg base = node->u.window.base;
    return overlapReg(offset, info, bytes, base.offset, base.info, 64);
}

// For these jumps the link register is the only destination considered; a jump whose link record
// holds no register gives no.
#define KILL_LINK(name)                                                                            \
    bool nmiKill_##name(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {            \
        KILL_CHECK(name);                                                                          \
        return overlapLink(offset, info, bytes, node->u.jump.link);                                \
    }
KILL_LINK(J)
KILL_LINK(J_PRE_DS)
KILL_LINK(J_POST_DS)
KILL_LINK(JR)
KILL_LINK(JR_PRE_DS)
KILL_LINK(JR_POST_DS)

bool nmiKill_CALL(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {
    KILL_CHECK(CALL);
    const nmiOpsCall &c = node->u.call;
    // Without the PURE flag the callee may change any register, so the answer is yes whatever the
    // range. With it, only the result register counts.
    if (!(c.callFlags & NMI_CALL_PURE)) {
        return true;
    }
    return overlapReg(offset, info, bytes, c.result.offset, c.result.info, bytesOf(c.resultBits));
}

bool nmiNodeUpdatesReg(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes) {
    // This test comes before the dispatch, so a range that names no register gets no even from
    // nodes whose own answer is always yes.
    if (!nmiRegIsReg(nmiReg{offset, info})) {
        return false;
    }
    return nmiAttrs(node).kill(node, offset, info, bytes);
}
