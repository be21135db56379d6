#include "i86/emit_driver.h"

#include "i86/code_area.h"
#include "i86/cold_area.h"
#include "i86/emit_fp_native.h"
#include "i86/encoder.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"
#include "i86/mem_windows.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "nmi/nmi_node.h"

#include <cstring>

#include <cstddef>

// Every code-generation context starts with the code buffer.
static_assert(sizeof(i86CodeBuffer) == sizeof(nmiCodeBufferSpace));
static_assert(offsetof(i86CodeBuffer, thingFirst) == offsetof(nmiCodeBufferSpace, cb));
static_assert(offsetof(nmiContext, codeBuffer) == 0);

namespace {

i86WBFrag raCurrentWBFrag;
uint32_t blockJumps;

void checkBlockEnd() {
    for (int s = RA_NUM_SLOTS - 1; s >= 0; s--) {
        uint8_t status = raCurrent.slots[s].status;
        I86_ASSERT(status != RA_DIRTY, "dirty register not flushed");
        I86_ASSERT(status != RA_LOCKED, "register unexpectedly locked");
    }
}

// Class 1 and 3 registers are written back and forgotten after every node, class 2 (dead) registers
// forgotten without write-back; write-through registers are written back and stay cached.
void applyRegisterClasses() {
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        i86RASlot &sl = raCurrent.slots[s];
        if (sl.status == RA_FREE)
            continue;
        unsigned cls = regClass(sl.info);
        if (cls) {
            if (sl.status == RA_DIRTY && cls != 2)
                raWriteBackSlot(s);
            if (sl.status != RA_LOCKED)
                raForgetSlot(s);
        } else if (regWriteThrough(sl.info) && sl.status == RA_DIRTY) {
            raWriteBackSlot(s);
        }
    }
}

// An address-map entry records only 32-bit offsets, so a register far from the processor record
// must be in memory at every instruction boundary.
void writeBackFarRegisters() {
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = raCurrent.slots[s];
        if (sl.status == RA_DIRTY && regClass(sl.info) != 2 && !i86FitsS32(sl.offset))
            raWriteBackSlot(s);
    }
}

void flushAndForgetRounding() {
    raFlushAll();
    raForgetRoundingRegister();
}

// The store of a dirty slot to its simulated register, without changing the allocator's state: the
// fragment runs when a processor leaves a block early, at the instruction's start.
void emitFragmentStore(unsigned s) {
    const i86RASlot &sl = raCurrent.slots[s];
    i86Reg reg = raSlotReg(s, sl.size * 8u);
    unsigned key = regKey(sl.info);
    if (!key) {
        I86_mov_gpr_mem(reg, newMemRef(sl.offset, I86_RBP));
        return;
    }
    int64_t baseOffset = i86ExtGetKeyIndex(key);
    for (unsigned b = 0; b < RA_NUM_SLOTS; b++) {
        const i86RASlot &bs = raCurrent.slots[b];
        if (bs.status != RA_FREE && regKind(bs.info) == 1 && regKey(bs.info) == 0 &&
            regBaseKey(bs.info) == key && bs.offset == baseOffset && bs.size == 8) {
            I86_mov_gpr_mem(reg, raBaseMem(b, sl.offset));
            return;
        }
    }
    I86_mov_mem_gpr(newMemRef(baseOffset, I86_RBP), I86_R15);
    I86_mov_gpr_mem(reg, newMemRef(sl.offset, I86_R15));
}

// A register reached through a base pointer is stored again: the base may have moved to another
// host register, or be indexed in one fragment and whole in the other.
bool entryMatches(const decltype(i86WBFrag::entries[0]) &e, unsigned s) {
    const i86RASlot &sl = raCurrent.slots[s];
    return !e.key && sl.status == RA_DIRTY && raSlotToHost[s] == i86RegNum(e.reg) &&
           sl.size * 8u == i86RegBits(e.reg) && regKey(sl.info) == e.key && sl.offset == e.offset;
}

// Builds the fragment of an instruction that starts with dirty registers, reusing the tail of the
// previous fragment where the same registers are still dirty in the same places.
void buildFragment(uint16_t &start, uint8_t &length) {
    i86WBFrag &f = raCurrentWBFrag;
    i86CodeBuffer fragmentBuffer{};
    i86CodeBuffer *blockBuffer = i86GetCodeBuffer();
    i86SetCodeBuffer(&fragmentBuffer);

    bool covered[RA_NUM_SLOTS] = {};
    uint32_t first = f.length;
    unsigned matched = 0;
    for (int i = (int)f.count - 1; i >= 0; i--) {
        int slot = -1;
        for (unsigned s = 0; s < RA_NUM_SLOTS && slot < 0; s++)
            if (!covered[s] && entryMatches(f.entries[i], s))
                slot = (int)s;
        if (slot < 0)
            break;
        covered[slot] = true;
        first = f.entries[i].position;
        matched++;
    }
    if (matched && matched < f.count)
        memmove(f.entries, f.entries + f.count - matched, matched * sizeof f.entries[0]);
    f.count = matched;

    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = raCurrent.slots[s];
        if (sl.status != RA_DIRTY || regIsTemp(sl.info) || covered[s] || regBaseKey(sl.info))
            continue;
        I86_ASSERT(i86FitsS32(sl.offset), "register offset out of range in writeback fragment");
        I86_ASSERT(f.count < I86_WBFRAG_ENTRIES, "fragment too long");
        auto &e = f.entries[f.count++];
        e.reg = raSlotReg(s, sl.size * 8u);
        e.position = (uint16_t)(f.length + fragmentBuffer.nativeSize);
        e.key = (uint16_t)regKey(sl.info);
        e.offset = (int32_t)sl.offset;
        emitFragmentStore(s);
    }

    uint32_t end = f.length + fragmentBuffer.nativeSize;
    I86_ASSERT(end - first <= 255 && end <= I86_WBFRAG_BYTES, "fragment too long");
    emitCode(&fragmentBuffer, f.code + f.length, nullptr);
    f.length = end;
    i86SetCodeBuffer(blockBuffer);
    start = (uint16_t)first;
    length = (uint8_t)(end - first);
}

template <typename T> void cutList(T *&first, T *&last, T *keepLast, void (*release)(T *, T *)) {
    if (keepLast) {
        if (keepLast->next)
            release(keepLast->next, last);
        keepLast->next = nullptr;
        last = keepLast;
    } else {
        if (first)
            release(first, last);
        first = last = nullptr;
    }
}

void emitProfileNode(nmiNode *node) {
    void *profile = node->platformData->profile;
    // Helpers of morph libraries belong to no instruction (and no processor).
    if (!i86ExtPrfGetPeriodNS(profile) || (node->modeFlags & (NMI_NM_ATTR0 | NMI_NM_MORPHLIB)) ||
        (node->prev && node->prev->thisPC == node->thisPC))
        return;
    unsigned tmpSlot = raTmp(64);
    i86Reg tmp = raSlotReg(tmpSlot, 64);
    I86_mov_literal_gpr((int64_t)(uintptr_t)i86ExtGetPrfNode(profile, node), tmp);
    i86Mem slot = newMemRef(i86ExtGetOffsetFromProcessor(i86ExtPrfGetCurrentNodeHandle(profile)),
                            I86_RBP);
    if (!i86FitsS32(slot.disp))
        raLargeDisplacement(slot);
    I86_mov_gpr_mem(tmp, slot);
    raForgetSlot(tmpSlot); // the node's own emitter gets every register
}

} // namespace

bool i86IsLastNode(const nmiNode *node) {
    for (const nmiNode *n = node->next; n; n = n->next)
        if (n->type != NMI_OPTFENCE)
            return false;
    return true;
}

void i86EmitNode(nmiNode *node) {
    i86CodeBuffer *cb = i86GetCodeBuffer();
    i86CurrentPD = node->platformData;
    if (!node->prev) {
        flushAndForgetRounding();
        raResetTmpGPRLiteral();
        i86FPBlockEntry(node);
    }
    raNewNode();
    // Before the node's own code: a label's jumps arrive with the base whole.
    if (raIndexActive() && !i86WindowIndexKeeps(node))
        raReleaseIndex(true);
    node->nativeOffset = cb->nativeSize;
    i86LoopBodyStart(node);

    // While the self-profiler samples, the first node of each simulated instruction names the
    // instruction's profile node in the current-node slot. Nothing is emitted otherwise.
    if (node->platformData && node->platformData->profile)
        emitProfileNode(node);

    if (!i86XmmCopiesSurvive(node))
        raXmmForgetAll();
    if ((node->type != NMI_J && node->type != NMI_B) || !i86EmitLoopBackEdge(node))
        i86CBArray[node->type].emit(node);

    nmiNode *next = node->next;
    if (!next) {
        raReleaseIndex(true);
        i86ColdEmit();
        checkBlockEnd();
        return;
    }

    const i86CBRow &row = i86CBArray[next->type];
    const i86StaticsInst &s = i86Statics;
    if (s.optAfter && i86ExtGetExactICount() < s.optAfter) {
        flushAndForgetRounding();
    } else if (s.optLevel == 0 || row.writeBack == 2) {
        raFlushAll();
        if (row.fpState == 2 || s.optLevel == 0)
            raForgetRoundingRegister();
    } else {
        if (s.optLevel == 1 || row.writeBack == 1)
            raWriteBackAll();
        if (row.fpState == 2)
            raForgetRoundingRegister();
    }

    applyRegisterClasses();

    if (next->thisPC == node->thisPC)
        return;
    writeBackFarRegisters();
    i86CloseLiteral();
}

void i86ResetNode(nmiNode *node) {
    if (node->type == NMI_SET_FLAG)
        node->flags &= (uint8_t)~NMI_NF_CG;
}

void i86SaveCGState(nmiNode *first, i86RACxt *labelContext, i86CGCheckpoint *checkpoint) {
    raSaved = raCurrent;
    if (labelContext) {
        raCurrent = *labelContext;
        // Code entered at the label from outside finds no XMM copy and no prepared MXCSR.
        raXmmForgetAll();
        raForgetRoundingRegister();
        raCurrent.fpState = 0;
    }
    if (!first->prev) {
        raCurrentWBFrag.length = 0;
        raCurrentWBFrag.count = 0;
        i86ColdOpen();
    }
    uint16_t start = 0;
    uint8_t length = 0;
    if (raAnyDirty()) {
        if (first->type == NMI_NOMERGE) {
            buildFragment(start, length);
        } else {
            start = 0xFFFF;
            length = 1;
        }
    }
    raCurrent = raSaved;

    i86CodeBuffer *cb = i86GetCodeBuffer();
    i86LocalLabelsCheckpoint(cb->nativeSize);
    checkpoint->nativeSize = cb->nativeSize;
    checkpoint->wbStart = start;
    checkpoint->wbLength = length;
    checkpoint->blockJumps = blockJumps;
    checkpoint->thingFirst = cb->thingFirst;
    checkpoint->thingLast = cb->thingLast;
    checkpoint->first = cb->first;
    checkpoint->last = cb->last;
}

uint32_t i86RestoreCGState(amBlock *, i86CGCheckpoint *checkpoint) {
    i86CodeBuffer *cb = i86GetCodeBuffer();
    raCurrent = raSaved;
    cb->nativeSize = checkpoint->nativeSize;
    i86LocalLabelsRollback(checkpoint->nativeSize);
    i86ColdRollback(checkpoint->nativeSize);
    cutList(cb->thingFirst, cb->thingLast, checkpoint->thingLast, i86FreeThingList);
    cutList(cb->first, cb->last, checkpoint->last, i86FreeCodeEntryList);
    uint32_t dropped = blockJumps - checkpoint->blockJumps;
    blockJumps = checkpoint->blockJumps;
    return dropped;
}

const uint8_t *i86GetCGSaveFragment(void *, uint32_t *length) {
    i86WBFrag &f = raCurrentWBFrag;
    *length = f.length;
    f.length = 0;
    f.count = 0;
    return *length ? f.code : nullptr;
}

void i86CountBlockJump() { blockJumps++; }

const i86WBFrag &i86CurrentWBFrag() { return raCurrentWBFrag; }
