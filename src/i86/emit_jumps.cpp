// Emitters of the nodes that leave the block or prepare a delayed jump: J, JR, B, BR and their
// delay-slot forms, PREPARE_DS, SKIP_J, SKIP_B and MOVE_RPC.
#include "i86/block_exits.h"
#include "i86/code_area.h"
#include "i86/cold_area.h"
#include "i86/emit_driver.h"
#include "i86/emitters.h"
#include "i86/i86_ext.h"
#include "i86/i86_init.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/jump_link.h"
#include "i86/mem_windows.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "core/pc_proc_core.h"
#include "nmi/nmi_node.h"

namespace {

enum : unsigned { SLOT_SPIN_LOOP = 73, PRIM_TRACE_CALL = 20 };

inline i86Mem core(int32_t offset) { return newMemRef(offset, I86_RBP); }

// Core fields used as registers of the intermediate code.
inline nmiReg dsTargetReg() { return nmiRegMake(PC_CORE_OFF(dsTarget)); }
inline nmiReg dsFlagReg() { return nmiRegMake(PC_CORE_OFF(dsFlag)); }

inline bool isLast(const nmiNode *node) { return i86IsLastNode(node); }
inline int64_t mappingDelta(const nmiNode *node) {
    return node->linkInfo ? node->linkInfo->delta : 0;
}
inline bool relocatable(const nmiNode *node) {
    return node->linkInfo && (node->linkInfo->flags & 1);
}
inline uint64_t masked(uint64_t address, const nmiLinkRecord *link) {
    return link && link->addressMask ? address & link->addressMask : address;
}
bool direct(nmiNode *node, uint64_t target) {
    return !i86ExtNoDirectJumps(node, target, mappingDelta(node));
}

void clearDelayByte() { I86_mov_literal_mem(0, core(PC_CORE_OFF(delayByte)), 8); }

// Stores a simulated address into a register: relative to the physical mapping in relocatable
// blocks, shifted by the mapping offset in blocks at fixed physical addresses.
void storeRelativeValue(nmiNode *node, nmiReg reg, unsigned bits, uint64_t value,
                        bool writeThrough) {
    if (relocatable(node)) {
        unsigned d = raDst(reg, bits);
        i86Reg r = raSlotReg(d, bits);
        I86_mov_literal_gpr((int64_t)value, r);
        I86_binop_mem_gpr(I86_OP_SUB, core(PC_PHYS_OFF(offset)), r);
        if (writeThrough) {
            raWriteBackSlot(d);
            raForgetSlot(d);
        }
        return;
    }
    value += (uint64_t)mappingDelta(node);
    raSetRegConst(reg, bits, value, writeThrough, false);
}

unsigned linkBits() {
    uint32_t bus = i86ExtGetIBusBitsVA();
    return bus <= 16 ? 16 : bus <= 32 ? 32 : 64;
}

void setLinkReg(nmiNode *node, const nmiLinkRecord &link, bool writeThrough) {
    if (regHasHome(link.linkReg))
        storeRelativeValue(node, link.linkReg, linkBits(), link.returnAddr, writeThrough);
}

void touchLinkBase(const nmiLinkRecord &link) {
    if (regHasHome(link.linkReg))
        raTouchBase(link.linkReg);
}

void checkNoLinkReg(const nmiLinkRecord &link) {
    if (regHasHome(link.linkReg))
        I86_ABORT("unexpected link register");
}

void emitTraceCall(nmiNode *node) {
    if (i86Statics.callReturnDebug)
        I86_call_absolute_morph(node, node->platformData, i86GetPrimLibFn(PRIM_TRACE_CALL), 0,
                                true);
}

// For a call: R13 gets the return address's block; a direct exit pushes it onto the hint ring
// (an indirect one leaves that to its stub).
void emitReturnHint(nmiNode *node, const nmiLinkRecord &link, bool noDirect) {
    if (!(link.hint & NMI_HINT_CALL))
        return;
    emitBlockJump(link.returnAddr, link.addressMask, I86_JK_HANDLE);
    if (noDirect)
        return;
    emitSetReturnHintFrag();
    emitTraceCall(node);
}

void emitSpinLoop(nmiNode *node, uint32_t count) {
    if (!count)
        return;
    raKillTempsInvalidateAll();
    I86_mov_literal_gpr(count, I86_EDI);
    I86_call_absolute_morph(node, node->platformData, i86GetCallback(SLOT_SPIN_LOOP), 0, false);
}

// The simulated target of an indirect jump into EBX (zero-extended) or RBX, claimed until the
// jump; the register it came from no longer lives there.
void emitGetIndirectTarget(nmiReg target) {
    uint32_t bus = i86ExtGetIBusBitsVA();
    unsigned bits = bus <= 16 ? 16 : bus <= 32 ? 32 : 64;
    unsigned s;
    if (regHasHome(target)) {
        s = raSrcRequire(target, bits, I86_RBX);
        if (bits == 16)
            I86_movzx_gpr_gpr(I86_EBX, i86Gpr16(I86_RBX_N));
        else if (bits == 32 && !raCurrent.slots[s].topZero)
            I86_mov_reg_reg(I86_EBX, I86_EBX);
        raMakeScratch(s);
    } else {
        s = raClaim(I86_RBX);
        I86_zero_gpr_opt(I86_EBX);
    }
    if (i86ExtGetIBusBitsPA() > 64) {
        raClaim(I86_RAX);
        I86_zero_gpr_opt(I86_EAX);
    }
}

// The target in RBX becomes the delay-slot target field, masked.
void emitSaveIndirectTarget(const nmiLinkRecord &link) {
    unsigned s = raDstRequire(dsTargetReg(), 64, I86_RBX, (int)raHostSlot(I86_RBX));
    uint64_t mask = link.addressMask;
    if (i86ExtGetIBusBitsVA() <= 32)
        mask &= 0xFFFFFFFFull;
    if (mask && mask != ~0ull && mask != 0xFFFFFFFFull)
        I86_binop_literal_gpr(I86_OP_AND, (int64_t)mask, raSlotReg(s, 64));
}

void emitRestoreIndirectTarget() { emitGetIndirectTarget(dsTargetReg()); }

// The skip condition of a delayed branch: the decision saved in the delay-slot flag byte,
// consumed here.
unsigned emitDSFlagTest(unsigned select) {
    nmiReg flag = dsFlagReg();
    int s = raMatchReg(flag.offset, flag.info, 1);
    if (s >= 0) {
        i86Reg r = raSlotReg((unsigned)s, 8);
        I86_test_gpr_gpr(r, r);
        if (raCurrent.slots[s].status == RA_DIRTY)
            raCurrent.slots[s].status = RA_CLEAN;
    } else {
        I86_binop_literal_mem(I86_OP_CMP, 0, core(PC_CORE_OFF(dsFlag)), 8);
    }
    return select ? I86_CC_E : I86_CC_NE;
}

void saveBranchDecision(nmiReg flag) {
    unsigned s = raSrc(flag, 8);
    raDst(dsFlagReg(), 8, (int)s);
}

// Stores the link register only when the branch is taken.
void doBranchLink(nmiNode *node, const nmiLinkRecord &link, unsigned skip) {
    if (!regHasHome(link.linkReg))
        return;
    raWriteBackAll();
    nmiLocalLabel *l = newLocalLabel(node);
    I86_jmp_cond_label(skip, l);
    setLinkReg(node, link, true);
    insertLocalLabel(l);
}

void emitDSJump(nmiNode *node, uint64_t continuation);

// The part of a conditional exit before the taken path, at the block's end or with a delay slot
// (doBranchDirectCommon makes exits from the block's middle): returns the label at which the
// not-taken path continues in the block, or none when the not-taken exit was emitted here.
nmiLocalLabel *doAnyCondBranchCommon(nmiNode *node, const nmiLinkRecord *link, unsigned skip,
                                     bool ds, uint64_t fallThrough, bool targetInRBX) {
    nmiLocalLabel *l = nullptr;
    if (ds || !isLast(node)) {
        l = newLocalLabel(node);
        if (ds)
            clearDelayByte();
        raWriteBackAll();
        I86_jmp_cond_label(skip, l);
    } else {
        raWriteBackAll();
        uint64_t to = masked(fallThrough, link);
        if (!direct(node, to)) {
            nmiLocalLabel *over = newLocalLabel(node);
            I86_jmp_cond_label(skip ^ 1, over);
            emitBlockJumpCheckNoDirect(node, to, nullptr, I86_JK_UNCOND);
            insertLocalLabel(over);
        } else {
            emitBlockJump(to, 0, I86_JK_COND + skip, true);
        }
        if (targetInRBX)
            raClaim(I86_RBX);
    }
    if (link) {
        setLinkReg(node, *link, true);
        emitReturnHint(node, *link, false);
        emitSpinLoop(node, link->spinICount);
    }
    return l;
}

// The way out of an exit from the middle of the block: the registers written back, the link
// register, and the block jump to taken, with the register allocator as it is at the branch.
void emitSideExit(nmiNode *node, const nmiLinkRecord *link, uint64_t taken) {
    raWriteBackAll();
    if (link) {
        setLinkReg(node, *link, true);
        emitReturnHint(node, *link, false);
        emitSpinLoop(node, link->spinICount);
    }
    emitBlockJumpCheckNoDirect(node, taken, link, I86_JK_UNCOND);
}

void doBranchDirectCommon(nmiNode *node, const nmiLinkRecord *link, unsigned skip, bool ds,
                          uint64_t taken, uint64_t fallThrough) {
    bool sideExit = !ds && !isLast(node);
    if (sideExit && i86Statics.coldExits && i86ColdAvailable()) {
        // The exit goes after the block's last instruction: the path that stays in the block
        // falls through, and nothing is written back on it.
        nmiLocalLabel *out = newLocalLabel(node);
        I86_jmp_cond_label_32(skip ^ 1, out);
        nmiLinkRecord record = link ? *link : nmiLinkRecord{};
        bool linked = link != nullptr;
        i86ColdDefer(node->nativeOffset, out,
                     [=] { emitSideExit(node, linked ? &record : nullptr, taken); });
        return;
    }
    if (sideExit) {
        // In line: only the way out writes the registers back; the block goes on with them as
        // they are.
        i86RACxt staying = raCurrent;
        nmiLocalLabel *stay = newLocalLabel(node);
        I86_jmp_cond_label(skip, stay);
        emitSideExit(node, link, taken);
        raCurrent = staying;
        insertLocalLabel(stay);
        return;
    }
    nmiLocalLabel *l = doAnyCondBranchCommon(node, link, skip, ds, fallThrough, false);
    emitBlockJumpCheckNoDirect(node, taken, link, I86_JK_UNCOND);
    if (l)
        insertLocalLabel(l);
    if (ds && isLast(node))
        emitDSJump(node, fallThrough);
}

void doBranchCommon(nmiNode *node, const nmiLinkRecord &link, unsigned skip, bool ds,
                    uint64_t taken, uint64_t fallThrough) {
    uint64_t to = masked(taken, &link);
    bool plain = !ds && isLast(node) && !link.spinICount && !link.addICount &&
                 !regHasHome(link.linkReg) && !(link.hint & NMI_HINT_CALL);
    if (plain && direct(node, to) && direct(node, fallThrough)) {
        // Two 6-byte block jumps: taken, then fall-through.
        emitBlockJump(to, 0, I86_JK_COND + (skip ^ 1));
        emitBlockJump(fallThrough, 0, I86_JK_UNCOND);
        return;
    }
    doBranchDirectCommon(node, &link, skip, ds, taken, fallThrough);
}

void doBranchIndirectCommon(nmiNode *node, const nmiLinkRecord &link, unsigned skip, bool ds,
                            uint64_t fallThrough, bool maskTarget) {
    nmiLocalLabel *l = doAnyCondBranchCommon(node, &link, skip, ds, fallThrough, true);
    emitCallOrJumpOrReturnIndirect(node, &link, maskTarget);
    if (l)
        insertLocalLabel(l);
    if (ds && isLast(node))
        emitDSJump(node, fallThrough);
}

// After the delay slot: the saved target (through the post-slot callback when one is set) when
// the branch was taken, else the continuation.
void emitDSJump(nmiNode *node, uint64_t continuation) {
    nmiLocalLabel *notTaken = newLocalLabel(node);
    nmiLocalLabel *noCallback = newLocalLabel(node);
    unsigned skip = emitDSFlagTest(1);
    raWriteBackAll();
    I86_jmp_cond_label(skip, notTaken);
    emitRestoreIndirectTarget();
    raKillTempsInvalidateAll();
    raClaim(I86_RBX);
    I86_mov_mem_gpr(core(PC_CORE_OFF(postSlotCB)), I86_RAX);
    I86_test_gpr_gpr(I86_RAX, I86_RAX);
    I86_jmp_cond_label(I86_CC_E, noCallback);
    I86_mov_reg_reg(I86_RDI, I86_RBP);
    I86_call_indirect_model(node, I86_RAX);
    insertLocalLabel(noCallback);
    nmiLinkRecord relative{};
    relative.hint = NMI_HINT_RELATIVE;
    emitCallOrJumpOrReturnIndirect(node, &relative, false);
    insertLocalLabel(notTaken);
    emitBlockJumpCheckNoDirect(node, continuation, nullptr, I86_JK_UNCOND);
}

// The exit of J and J_POST_DS.
void jumpExit(nmiNode *node) {
    const nmiLinkRecord &link = node->u.jump.link;
    uint64_t target = node->u.jump.target;
    bool noDirect = !direct(node, masked(target, &link));
    emitReturnHint(node, link, noDirect);
    emitSpinLoop(node, link.spinICount);
    emitBlockJumpCheckNoDirect(node, target, &link, I86_JK_UNCOND);
}

} // namespace

void emit_MOVE_RPC(nmiNode *node) {
    checkNodeType(node, NMI_MOVE_RPC);
    const nmiOpsMove &m = node->u.move;
    raTouchBase(m.rd);
    if (regHasHome(m.rd))
        storeRelativeValue(node, m.rd, m.bits, node->thisPC, false);
}

void emit_PREPARE_DS(nmiNode *node) {
    checkNodeType(node, NMI_PREPARE_DS);
    const nmiOpsPrepareDS &p = node->u.prepareDS;
    I86_mov_literal_mem(p.dsState, core(PC_CORE_OFF(delayByte)), 8);
    raWriteBackInvalidateOverlapRange(dsTargetReg(), 8);
    for (unsigned half = 0; half < 2; half++) {
        uint32_t m = (uint32_t)(p.addressMask >> (32 * half));
        if (m && m != 0xFFFFFFFFu)
            I86_binop_literal_mem(I86_OP_AND, (int32_t)m,
                                  core(PC_CORE_OFF(dsTarget) + 4 * (int32_t)half), 32);
    }
}

void emit_J(nmiNode *node) {
    checkNodeType(node, NMI_J);
    const nmiLinkRecord &link = node->u.jump.link;
    touchLinkBase(link);
    if (node->u.jump.exitDS)
        clearDelayByte();
    setLinkReg(node, link, false);
    jumpExit(node);
}

void emit_J_ENTER_DSC(nmiNode *node) {
    checkNodeType(node, NMI_J_ENTER_DSC);
    emitBlockJumpCheckNoDirect(node, node->u.jump.next, nullptr, I86_JK_DELAY_SLOT);
}

void emit_J_ENTER_DSR(nmiNode *node) {
    checkNodeType(node, NMI_J_ENTER_DSR);
    const nmiLinkRecord &link = node->u.jump.link;
    emitGetIndirectTarget(node->u.jump.targetReg);
    emitMaskIndirectAddress(node, link.addressMask);
    emitPageCheck(node);
    emitCallOrJumpIndirect(node, &link, I86_IJ_CALL | I86_IJ_DS,
                           I86_IJ_CALL | I86_IJ_DS | I86_IJ_64, I86_IJ_DS, I86_IJ_DS | I86_IJ_64);
    I86_jmp_gpr(I86_RAX);
}

void emit_J_EXIT_DS(nmiNode *node) {
    checkNodeType(node, NMI_J_EXIT_DS);
    clearDelayByte();
    emitDSJump(node, node->u.jump.next);
}

void emit_J_PRE_DS(nmiNode *node) {
    checkNodeType(node, NMI_J_PRE_DS);
    const nmiLinkRecord &link = node->u.jump.link;
    touchLinkBase(link);
    setLinkReg(node, link, false);
}

void emit_J_POST_DS(nmiNode *node) {
    checkNodeType(node, NMI_J_POST_DS);
    if (node->u.jump.exitDS)
        clearDelayByte();
    checkNoLinkReg(node->u.jump.link);
    jumpExit(node);
}

void emit_JR(nmiNode *node) {
    checkNodeType(node, NMI_JR);
    const nmiLinkRecord &link = node->u.jump.link;
    touchLinkBase(link);
    if (node->u.jump.exitDS)
        clearDelayByte();
    emitGetIndirectTarget(node->u.jump.targetReg);
    setLinkReg(node, link, false);
    emitCallOrJumpOrReturnIndirect(node, &link, true);
}

void emit_JR_PRE_DS(nmiNode *node) {
    checkNodeType(node, NMI_JR_PRE_DS);
    const nmiLinkRecord &link = node->u.jump.link;
    touchLinkBase(link);
    emitGetIndirectTarget(node->u.jump.targetReg);
    emitSaveIndirectTarget(link);
    setLinkReg(node, link, false);
}

void emit_JR_POST_DS(nmiNode *node) {
    checkNodeType(node, NMI_JR_POST_DS);
    const nmiLinkRecord &link = node->u.jump.link;
    checkNoLinkReg(link);
    if (node->u.jump.exitDS)
        clearDelayByte();
    emitRestoreIndirectTarget();
    emitCallOrJumpOrReturnIndirect(node, &link, false);
}

void emit_B(nmiNode *node) {
    checkNodeType(node, NMI_B);
    const nmiOpsJump &j = node->u.jump;
    unsigned skip = emitLabelTest(node, j.flag, j.select);
    doBranchCommon(node, j.link, skip, false, j.target, j.next);
}

void emit_B_PRE_DS(nmiNode *node) {
    checkNodeType(node, NMI_B_PRE_DS);
    const nmiOpsJump &j = node->u.jump;
    saveBranchDecision(j.flag);
    if (regHasHome(j.link.linkReg))
        doBranchLink(node, j.link, emitLabelTest(node, j.flag, j.select));
}

void emit_B_POST_DS(nmiNode *node) {
    checkNodeType(node, NMI_B_POST_DS);
    const nmiOpsJump &j = node->u.jump;
    checkNoLinkReg(j.link);
    unsigned skip = emitDSFlagTest(j.select);
    doBranchCommon(node, j.link, skip, true, j.target, j.next);
}

void emit_BR(nmiNode *node) {
    checkNodeType(node, NMI_BR);
    const nmiOpsJump &j = node->u.jump;
    emitGetIndirectTarget(j.targetReg);
    unsigned skip = emitLabelTest(node, j.flag, j.select);
    doBranchIndirectCommon(node, j.link, skip, false, j.next, true);
}

void emit_BR_PRE_DS(nmiNode *node) {
    checkNodeType(node, NMI_BR_PRE_DS);
    const nmiOpsJump &j = node->u.jump;
    emitGetIndirectTarget(j.targetReg);
    emitSaveIndirectTarget(j.link);
    saveBranchDecision(j.flag);
    if (regHasHome(j.link.linkReg))
        doBranchLink(node, j.link, emitLabelTest(node, j.flag, j.select));
}

void emit_BR_POST_DS(nmiNode *node) {
    checkNodeType(node, NMI_BR_POST_DS);
    const nmiOpsJump &j = node->u.jump;
    checkNoLinkReg(j.link);
    emitRestoreIndirectTarget();
    unsigned skip = emitDSFlagTest(j.select);
    doBranchIndirectCommon(node, j.link, skip, true, j.next, false);
}

void emit_SKIP_J(nmiNode *node) {
    checkNodeType(node, NMI_SKIP_J);
    if (node->u.skip.exitDS)
        clearDelayByte();
    emitBlockJumpCheckNoDirect(node, node->u.skip.target, nullptr, I86_JK_UNCOND);
}

void emit_SKIP_B(nmiNode *node) {
    checkNodeType(node, NMI_SKIP_B);
    const nmiOpsSkip &s = node->u.skip;
    unsigned skip = emitLabelTest(node, s.flag, s.select);
    doBranchDirectCommon(node, nullptr, skip, false, s.target, s.target);
}

void emit_DS_TARGET(nmiNode *node) {
    checkNodeType(node, NMI_DS_TARGET);
    I86_ABORT("should have been replaced");
}

void emit_SKIP_ANNUL(nmiNode *node) {
    checkNodeType(node, NMI_SKIP_ANNUL);
    I86_ABORT("%s: should have been replaced with B_LABEL or removed", "emit_SKIP_ANNUL");
}
