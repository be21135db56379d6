// Translation requests and jump resolution: the core's side of asking the translator for a
// block (a miss on entry, an unresolved direct jump, an indirect jump, an alternative
// translation), the translation of each instruction on the translator's behalf, and the upkeep of
// the resume state when blocks are invalidated, removed or must be translated again.
#include <alloca.h>
#include <cstring>

#include "common/async_state.h"
#include "common/message.h"
#include "core/pc_commands.h"
#include "core/pc_except.h"
#include "core/pc_ext.h"
#include "core/pc_intercept.h"
#include "core/pc_stop.h"
#include "core/pc_trace.h"
#include "core/proc_internal.h"
#include "core/sched_quantum.h"
#include "dict/dict.h"
#include "nmi/block_request.h"

namespace {

// Held on a block while its thread waits to run alone, and cleared from that same block
// afterwards.
constexpr uint16_t BLOCK_ATTR_BUSY = 0x400;

// The asynchronous state is 0 while blocks are translated; restored on every way out.
class AsyncStateZero {
  public:
    AsyncStateZero() : saved(asyncStateCurrent) {
        // State 2 must not be current when translation begins; any other value is saved and put
        // back by the destructor, early returns included.
        ZLK_ASSERT(saved != 2, "unexpected asynchonous state");
        asyncStateCurrent = 0;
    }
    ~AsyncStateZero() { asyncStateCurrent = saved; }

  private:
    uint32_t saved;
};

// Reads two bytes, so the address must be non-null and readable. The callers below test the resume
// address for null first.
bool markerAt(const void *address, uint8_t second) {
    auto *bytes = static_cast<const uint8_t *>(address);
    return bytes[0] == 0x8a && bytes[1] == second;
}

// Before translating or freeing blocks a thread that may share the simulation runs alone.
void runAlone(uint32_t reason) {
    // State 0 means no suspension is needed. The test reads the live state, so it has to come
    // before an AsyncStateZero is constructed, which would make it read 0 and skip the wait.
    if (asyncStateCurrent) {
        pcThreadSuspendInt(reason);
    }
}

vmiProcessorP current() {
    vmiProcessorP processor = pcGetCurrentProcessor();
    ZLK_ASSERT(processor, "no current processor");
    return processor;
}

amBlock *lookupResume(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    // The lookup key is the pair of pc and the whole delay byte, flags included, within the
    // current dictionary. The same pc with another delay byte is therefore a different request.
    return pcExtGetCodeBlockForSimLowAddress(pcExtGetVirtualDict(core->dict), core->pc,
                                             core->delayByte);
}

// The routine of a scheduler block made for a fetch exception with no countdown left.
void missedBlockSched(vmiProcessorP processor) {
    // The owner is fetched before remorphInstruction, while the resume state still identifies the
    // scheduler block. It may be null, in which case there is nothing to tag.
    amBlock *block = pcResumeBlockOwner(processor);
    // With the count raised, a later pass through getResumeBlock can find a non-zero countdown and
    // act on the fetch exception, where a zero one would only make another scheduler block.
    pcAddToCountdown(pcGetProcCore(processor), 1);
    remorphInstruction(processor);
    if (block) {
        pcExtTagCodeBlockForDelete(block, AM_EJ_SCHED_BLOCK);
    }
}

// Resolving a jump patches translated code, which no other thread may be running meanwhile. The
// block the jump is in is kept while this thread waits to run alone.
void runAloneToPatch(vmiProcessorP processor) {
    if (asyncStateCurrent) {
        amBlock *block = pcResumeBlockOwner(processor);
        pcExtSetCodeBlockAttrs(block, BLOCK_ATTR_BUSY);
        pcThreadSuspendInt(PCTSR_MORPH);
        pcExtClearCodeBlockAttrs(block, BLOCK_ATTR_BUSY);
    }
}

// Translates the same simulated code as the given block a second time and links the result to it
// through request.ring. An alternative reuses the block's own key and sets tag and pair; otherwise
// the key is the processor's current polyKey and both stay false.
amBlock *morphAliasBlock(vmiProcessorP processor, amBlock *block, bool alternative) {
    if (asyncStateCurrent) {
        pcExtSetCodeBlockAttrs(block, BLOCK_ATTR_BUSY);
        pcThreadSuspendInt(PCTSR_MORPH_ALIAS);
        pcExtClearCodeBlockAttrs(block, BLOCK_ATTR_BUSY);
        // After the wait the block is taken afresh from the resume address, so the request is
        // built from the block that owns it now and not from the argument.
        block = pcResumeBlockOwner(processor);
    }
    amBlockRequest request = {};
    request.ring = block;
    uint8_t slotDelta = pcExtGetCodeBlockSlotDelta(block);
    // The low four bits of slotDelta are the distance from the request's start to the block's
    // first address. A block starting at 0x1004 with slotDelta 4 gives a request start of 0x1000.
    request.start = pcBlockStartPC(processor, block) - (slotDelta & 0xf);
    request.slotDelta = slotDelta;
    request.key = alternative ? pcExtGetCodeBlockKey(block) : pcGetProcCore(processor)->polyKey;
    request.tag = alternative;
    request.pair = alternative;
    // Comes after the suspension above, which depends on the real asynchronous state.
    AsyncStateZero zero;
    return morphBlockCommon(processor, &request);
}

// Makes the direct jump whose site is bytes from the resume address go to its target.
void *resolveJumpCommon(vmiProcessorP processor, uint8_t *site) {
    pcProcCore *core = pcGetProcCore(processor);
    bool delaySlot = false;
    // The target comes from the reference recorded for this site in the block that owns the resume
    // address, so the resume slot must still hold its old value here. It is overwritten only
    // further down.
    uint64_t target = pcExtGetXRefSimPC(pcResumeBlockOwner(processor), site, &delaySlot);
    // Converted while the physical information is still in place, since the conversion needs its
    // offset and the clear below sets that to zero.
    target = pcPhysicalToPC(processor, target);
    // The delay byte is settled before pc is computed from it. For a target of 0x2004 with delay
    // byte 4, pc becomes 0x2000 if the reference is to a delay slot; otherwise the byte becomes 0
    // and pc is 0x2004.
    core->delayByte = delaySlot ? core->delayByte : 0;
    core->pc = target - (core->delayByte & 0xf);
    *pcResumeSlot(core) = pcCoreStats.nullNative;
    // The information can outlive physical mode. It is dropped here so that getResumeBlock does
    // not work with a stale offset.
    if (pcPhysicalInfoValid(processor) && !(pcGetSimAttrs(processor) & PC_SA_PHYSICAL)) {
        pcPhysicalInfoClear(processor);
    }
    // Passing true also has the references of the block resolved, which the indirect and plain
    // entry paths do not ask for.
    return pcRunBlock(processor, getResumeBlock(processor, true));
}

// Discards the block that owns the resume address so that the current instruction is
// translated again.
void remorphTagged(uint32_t reason) {
    // The countdown is left untouched here, unlike in remorphFreed. The owner is read before the
    // resume state is changed, and only tagged for deletion, not freed on the spot.
    vmiProcessorP processor = current();
    amBlock *block = pcResumeBlockOwner(processor);
    remorphInstruction(processor);
    if (block) {
        pcExtTagCodeBlockForDelete(block, reason);
    }
}

void remorphFreed(uint32_t reason) {
    vmiProcessorP processor = current();
    amBlock *block = pcResumeBlockOwner(processor);
    if (block) {
        auto *resume = static_cast<const uint8_t *>(*pcResumeSlot(pcGetProcCore(processor)));
        // Gives back the instructions that were counted but not executed, plus the current one,
        // which will run again. With 3 counted after the current instruction, 4 are added. This
        // needs the old resume address, so it precedes remorphInstruction.
        pcAddToCountdown(pcGetProcCore(processor),
                         pcExtGetCountedUnexecutedAfter(block, resume - 1) + 1);
    }
    remorphInstruction(processor);
    if (block) {
        pcExtTagCodeBlockForDelete(block, reason);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The physical-info header.

void pcPhysicalInfoClear(vmiProcessorP processor) {
    // All ones in low is the mark of invalid information that pcPhysicalInfoValid tests. The zero
    // offset makes a stray subtraction harmless to the address.
    pcPhysicalInfo *physical = pcGetPhysicalInfo(processor);
    physical->low = ~0ull;
    physical->high = ~0ull;
    physical->offset = 0;
}

bool pcPhysicalInfoValid(vmiProcessorP processor) {
    return !pcIsPSE(processor) && pcGetPhysicalInfo(processor)->low != ~0ull;
}

uint64_t pcPhysicalToPC(vmiProcessorP processor, uint64_t address) {
    // With an offset of 0x8000, address 0x9000 becomes 0x1000. Without valid information the
    // address is returned unchanged, so callers need not test the mode themselves.
    return pcPhysicalInfoValid(processor) ? address - pcGetPhysicalInfo(processor)->offset
                                          : address;
}

uint64_t pcBlockStartPC(vmiProcessorP processor, amBlock *block) {
    return pcPhysicalToPC(processor, pcExtGetCodeBlockSimLow(block));
}

// Makes the processor's dictionary and physical information agree with the block about to run.
// Afterwards the information is meant to be valid exactly when the physical attribute is set,
// which pcValidateVMMode asserts. Processors for which pcIsPSE holds are left alone.
void setDictVMMode(vmiProcessorP processor, amBlock *block, uint64_t address) {
    if (pcIsPSE(processor)) {
        return;
    }
    pcProcCore *core = pcGetProcCore(processor);
    core->dict = pcExtGetCodeBlockDict(block);
    if (pcGetSimAttrs(processor) & PC_SA_PHYSICAL) {
        // The processor's header is passed as a memPhysicalInfo, so the two layouts have to stay
        // compatible.
        pcExtMapVAToPAForcePhysicalInfo(core->codeDomain, address,
                                        reinterpret_cast<memPhysicalInfo *>(
                                            pcGetPhysicalInfo(processor)));
    } else if (pcPhysicalInfoValid(processor)) {
        pcPhysicalInfoClear(processor);
    }
}

// ---------------------------------------------------------------------------------------------
// Blocks.

amBlock *morphBlockCommon(vmiProcessorP processor, amBlockRequest *request) {
    pcCoreInfo *info = pcInfo(processor);
    const pcIASAttrs *model = info->modelAttrs;
    void *blockState = nullptr;
    if (model->blockStateSize) {
        // This storage is on the stack and lasts only until this function returns. It is zeroed
        // for every block, so no state carries over from one block to the next.
        blockState = alloca(model->blockStateSize);
        memset(blockState, 0, model->blockStateSize);
    }
    request->dict = pcExtGetVirtualDict(pcGetProcCore(processor)->dict);
    if (void *node = pcSchedRootGetJITNode(pcGetSchedRoot(processor)); node && !pcIsPSE(processor)) {
        pcEnterProfileNode(node, 0);
    }
    uint8_t offset = request->slotDelta & 0xf;
    bool alias = request->ring != nullptr;
    // Published before translation because pcMorph picks the block state up from here for each
    // instruction. It is reset to null at the end so that no pointer to the dead stack frame
    // remains.
    info->blockState = blockState;
    if (model->startBlockCB) {
        model->startBlockCB(processor, request->start, offset, alias, blockState);
    }
    amBlock *block = pcExtMorph(processor, request);
    if (model->endBlockCB) {
        model->endBlockCB(processor, request->start, offset, alias, blockState);
    }
    info->blockState = nullptr;
    return block;
}

// Finds or makes the block for the current pc and delay byte. A null result means that a fetch
// exception was acted on instead, and pcRunBlock accepts that null. The resolve flag also has the
// block's references resolved, except for a scheduler block.
amBlock *getResumeBlock(vmiProcessorP processor, bool resolve) {
    pcProcCore *core = pcGetProcCore(processor);
    if (vmiFetchSnapFn snap = pcAttrs(processor)->fetchSnapCB) {
        uint8_t offset = core->delayByte & 0xf;
        // The address snapped is that of the instruction to be fetched, which is pc plus the low
        // four bits of the delay byte. A changed address is accepted only outside a delay slot.
        uint64_t snapped = snap(processor, core->pc + offset);
        if (snapped != core->pc + offset) {
            ZLK_ASSERT(!offset, "snapped delay slot instruction address");
            core->pc = snapped;
            core->delayByte = 0;
            *pcResumeSlot(core) = pcCoreStats.nullNative;
        }
    }
    if (amBlock *block = lookupResume(processor)) {
        setDictVMMode(processor, block, core->pc);
        if (resolve) {
            pcExtResolveCodeBlockXRefs(block);
        }
        return block;
    }

    // Suspension comes first, because it tests the asynchronous state that the next line sets to
    // 0.
    runAlone(PCTSR_MORPH);
    AsyncStateZero zero;
    pcRestoreFPEnvCurrent(processor);

    uint8_t offset = core->delayByte & 0xf;
    // Bit 0x80 annuls the delay slot instruction when dsFlag is clear, bit 0x40 when it is set.
    // With delay byte 0x84, pc 0x1000 and dsFlag 0, the fetch is tested at 0x1004 with annul true.
    bool annul = ((core->delayByte & 0x80) && !core->dsFlag) ||
                 ((core->delayByte & 0x40) && core->dsFlag);
    if (testIFetchException(processor, core->pc + offset, false, annul)) {
        // Watched registers are checked at the start of the next instruction; here the fetch
        // exception comes first, so the last instruction's changes are checked before it.
        if (pcGetSimAttrs(processor) & PC_SA_REG_WATCHPOINTS) {
            pcCheckRegisterWatchpointPreCountCurrent();
        }
        // With instructions left in either count the exception is acted on at once. With none
        // left, a scheduler block is made whose routine, missedBlockSched, tries again later.
        if (core->countdown || core->deferredCountdown) {
            doIFetchExceptionActions(processor, core->pc, offset);
            return nullptr;
        }
        amBlockRequest request = {};
        // This path bypasses morphBlockCommon, so it has to set the dictionary itself.
        request.dict = pcExtGetVirtualDict(core->dict);
        request.start = core->pc;
        request.slotDelta = core->delayByte;
        amBlock *block =
            pcExtMorphSched(processor, &request, reinterpret_cast<const void *>(missedBlockSched));
        setDictVMMode(processor, block, core->pc);
        return block;
    }

    // Looked up again because another thread may have translated the same code while this one
    // waited to run alone. Translating without this test could make a duplicate.
    amBlock *block = lookupResume(processor);
    if (!block) {
        amBlockRequest request = {};
        request.start = core->pc;
        request.slotDelta = core->delayByte;
        block = morphBlockCommon(processor, &request);
    }
    setDictVMMode(processor, block, core->pc);
    if (resolve) {
        pcExtResolveCodeBlockXRefs(block);
    }
    return block;
}

// Prepares the processor state for entering a block and returns its native code, or null if there
// is nothing to enter.
void *pcRunBlock(vmiProcessorP processor, amBlock *block) {
    pcProcCore *core = pcGetProcCore(processor);
    void **slot = pcResumeSlot(core);
    if (!block) {
        // No block was produced. If the slot still holds the value this function stores on entry
        // to a block, the resume state is reset before returning.
        if (*slot == pcCoreStats.remorphNative) {
            remorphInstruction(processor);
        }
        return nullptr;
    }
    uint8_t slotDelta = pcExtGetCodeBlockSlotDelta(block);
    // The pc is recomputed from the block so that pc and delay byte describe the same entry point.
    // A block at 0x1004 with slotDelta 4 gives pc 0x1000 and delay byte 4.
    core->pc = pcBlockStartPC(processor, block) - (slotDelta & 0xf);
    core->delayByte = slotDelta;
    *slot = pcCoreStats.remorphNative;
    return pcExtGetCodeBlockNatMem(block);
}

// ---------------------------------------------------------------------------------------------
// Routines reached from the stubs.

void *pcGetNativeCode(void) {
    vmiProcessorP processor = current();
    return pcRunBlock(processor, getResumeBlock(processor, false));
}

void *pcMorphIndirect(uint64_t target) {
    vmiProcessorP processor = current();
    pcProcCore *core = pcGetProcCore(processor);
    target = pcPhysicalToPC(processor, target);
    // The delay byte is kept as it stands, so its offset is taken off the target. pcRunBlock later
    // derives the same form from the block found.
    core->pc = target - (core->delayByte & 0xf);
    *pcResumeSlot(core) = pcCoreStats.nullNative;
    return pcRunBlock(processor, getResumeBlock(processor, false));
}

void *pcResolveJump(int32_t bytes) {
    vmiProcessorP processor = current();
    runAloneToPatch(processor);
    // Read after the wait, so that the site is measured from the resume address current at the
    // time of patching.
    auto *resume = static_cast<uint8_t *>(*pcResumeSlot(pcGetProcCore(processor)));
    return resolveJumpCommon(processor, resume + bytes);
}

// Both offsets are relative to the resume address. When the condition is zero the targets of the
// two sites are switched first, so the code below can resolve the site at thisBytes in either
// case.
void *pcResolveJumpCond(int32_t otherBytes, int32_t thisBytes, uint8_t condition) {
    vmiProcessorP processor = current();
    runAloneToPatch(processor);
    auto *resume = static_cast<uint8_t *>(*pcResumeSlot(pcGetProcCore(processor)));
    if (!condition) {
        pcExtSwitchJumpTargets(pcResumeBlockOwner(processor), resume + thisBytes,
                               resume + otherBytes);
    }
    return resolveJumpCommon(processor, resume + thisBytes);
}

void pcNoWriteBack(void) {
    vmiProcessorP processor = current();
    iMessage("F", "PC_CGF",
             "Processor '%s' 0x%lx: instruction in block unexpectedly terminated - check that an "
             "embedded function call at this address with VMCA_NO_INVALIDATE or VMCA_NO_PURE "
             "attributes has not invalidated the current block, or an embedded call with "
             "VMCA_EXCEPTION attribute has not unexpectedly returned without changing the "
             "processor program counter",
             pcGetName(processor), pcGetFullPC(processor));
    iExit(1);
}

amBlock *pcMorphPairBlock(amBlock *block) { return morphAliasBlock(current(), block, true); }

void *pcMorphPolymorphicBlock(amBlock *block) {
    vmiProcessorP processor = current();
    // Key 0 is rejected, since the alias request takes its key from polyKey.
    if (!pcGetProcCore(processor)->polyKey) {
        iMessage("F", "PC_IPK", "Processor '%s' 0x%lx: polymorphic block key must be non-zero",
                 pcGetName(processor), pcGetFullPC(processor));
        return nullptr;
    }
    return pcRunBlock(processor, morphAliasBlock(processor, block, false));
}

void *pcSwitchPairBlockFeature(amBlock *block) {
    vmiProcessorP processor = current();
    uint64_t start = pcBlockStartPC(processor, block);
    // True when the block holds exactly one instruction: start 0x1000, next 0x1004 and size 4.
    // Only then is an alternative made at once; a longer block is tagged for deletion and
    // execution continues from the reset resume slot.
    if (pcExtGetCodeBlockSimSize(block) == pcNextInstruction(processor, start) - start) {
        return pcRunBlock(processor, morphAliasBlock(processor, block, true));
    }
    remorphInstruction(processor);
    pcExtTagCodeBlockForDelete(block, AM_EJ_BLOCKMASK);
    return *pcResumeSlot(pcGetProcCore(processor));
}

void *pcSwitchPairBlockWindow(vmiProcessorP processor, amBlock *block) {
    pcProcCore *core = pcGetProcCore(processor);
    void **slot = pcResumeSlot(core);
    auto *resume = static_cast<const uint8_t *>(*slot);
    // The resume address may already be the first byte after the current instruction's code.
    // Stepping back one byte keeps the lookup within that instruction.
    uint32_t after = pcExtGetCountedUnexecutedAfter(block, resume - 1);
    // The rest of the block and the current instruction are given back to the countdown, as they
    // will be run from the alternative translation.
    pcAddToCountdown(core, after + 1);
    amBlock *alternative = block->ringNext;
    uint8_t *native;
    // The block's alternative translations hold one instruction each: only a pair as long as the
    // block can be entered by instruction index; any other continues at the current address.
    bool pair = alternative != block && (alternative->flags & AM_BF_PAIR);
    if (pair && pcExtGetCodeBlockICount(alternative) == pcExtGetCodeBlockICount(block)) {
        uint32_t count = pcExtGetCodeBlockICount(alternative);
        // With 8 instructions and 2 after the current one, the index is 8 - 3 = 5, counting from
        // 0. If after + 1 exceeded the count, the unsigned result would wrap and fail the
        // assertion.
        uint32_t index = count - (after + 1);
        ZLK_ASSERT(index < count, "requested offset of instruction %u in a block with %u instructions",
                   index, count);
        // The bits above the low eight are the offset into the native code: 0x2a07 gives 0x2a.
        native = alternative->nativeCode + (alternative->map[index].fragNative >> 8);
    } else {
        if (!pair) {
            alternative = morphAliasBlock(processor, block, true);
        }
        uint64_t pc = pcGetPC(processor, nullptr);
        if (pcPhysicalInfoValid(processor)) {
            // The reverse of pcPhysicalToPC: the native address is looked up by the address the
            // block was translated under, so the offset goes back on.
            pc += pcGetPhysicalInfo(processor)->offset;
        }
        native = pcExtGetCodeBlockNatMemAddress(alternative, pc);
    }
    *slot = native;
    return native;
}

// ---------------------------------------------------------------------------------------------
// Translating one instruction.

namespace {

// Carries pcMorph's arguments and state across to pcPostMorph. It lives on pcMorph's stack, as
// does the state morphState points to, so it must not be used after pcMorph returns.
struct PostMorphContext {
    void *blockState;
    void *morphState;
    uint8_t offset;
    uint8_t first;
};

} // namespace

// Translates one instruction: fetch permission first, then the model's pre-translation callback,
// the intercepts, the model's own translation and finally the post-translation step. A failed
// permission check returns false before any of those callbacks run.
bool pcMorph(vmiProcessorP processor, uint64_t pc, uint8_t offset, bool first, bool alternative) {
    pcProcCore *core = pcGetProcCore(processor);
    pcCoreInfo *info = core->coreInfo;
    const pcIASAttrs *model = info->modelAttrs;

    switch (pcExtGetExecutePermission(core->codeDomain, pc)) {
    case 1:
        // An alternative translation goes ahead despite the failed permission; only a first
        // translation is replaced by the fault call. Cases 2 and 3 follow the same rule.
        if (!alternative) {
            pcExtMorphSegv(reinterpret_cast<const void *>(fetchUnmapped));
            return false;
        }
        break;
    case 2:
        if (!alternative) {
            pcExtMorphSegv(reinterpret_cast<const void *>(fetchNoPermission));
            return false;
        }
        break;
    case 3:
        // With model exceptions enabled, uninitialised code only gets a call to the warning
        // routine and is still translated.
        if (pcGetSimAttrs(processor) & PC_SA_MODEL_EXCEPTIONS) {
            pcExtMorphProcessorCall(reinterpret_cast<const void *>(warnFetchUninitialized));
        } else if (!alternative) {
            pcExtMorphSegv(reinterpret_cast<const void *>(fetchUninitialized));
            return false;
        }
        break;
    default:
        break;
    }

    bool trace = (pcGetSimAttrs(processor) & PC_SA_TRACE_INSTRUCTIONS) != 0;
    void *blockState = info->blockState;
    void *morphState = nullptr;
    if (model->morphStateSize) {
        morphState = alloca(model->morphStateSize);
        memset(morphState, 0, model->morphStateSize);
    }
    PostMorphContext postMorph = {blockState, morphState, offset, first};
    if (model->postMorphCB) {
        pcExtSetPostMorphCxt(&postMorph);
    }
    if (pcInAtomicRange(processor, pc)) {
        pcExtMorphAtomic();
    }
    if (model->preMorphCB) {
        model->preMorphCB(processor, pc, offset, first, trace, blockState, morphState);
    }

    pcExtStartIntercept();
    // Intercepts are handled before the model's translation because their result decides whether
    // that translation takes place.
    uint32_t type = pcMorphInterceptPass(processor, pc, offset, first, trace);
    uint32_t result =
        pcExtEndIntercept(type, pcSchedRootGetSaveRestoreTest(pcGetSchedRoot(processor)));
    // Both bits are needed to replace the instruction. A result of 0xa skips morphCB even when
    // there is no morphReplacedCB, while 0x2 alone still translates normally.
    if ((result & 0x2) && (result & 0x8)) {
        if (model->morphReplacedCB) {
            model->morphReplacedCB(processor, pc, offset);
        }
    } else if (model->morphCB) {
        model->morphCB(processor, pc, offset, first, trace, blockState, morphState);
    }
    if (model->postMorphCB) {
        pcExtPostMorph();
    }
    // Bit 0x4 is independent of replacement: 0xe both replaces the instruction and returns true.
    return (result & 0x4) != 0;
}

void pcPostMorph(vmiProcessorP processor, void *context, uint64_t pc) {
    // The context is the PostMorphContext registered by pcMorph. The trace flag is not part of it
    // and is read again from the current attributes.
    auto *cxt = static_cast<PostMorphContext *>(context);
    bool trace = (pcGetSimAttrs(processor) & PC_SA_TRACE_INSTRUCTIONS) != 0;
    if (vmiMorphFn cb = pcAttrs(processor)->postMorphCB) {
        cb(processor, pc, cxt->offset, cxt->first, trace, cxt->blockState, cxt->morphState);
    }
}

bool pcInSyncRange(vmiProcessorP processor, uint64_t address) {
    return pcInAtomicRange(processor, address);
}

// ---------------------------------------------------------------------------------------------
// Discarding the current block.

void pcRemorphMapPhysical(void) { remorphTagged(AM_EJ_NON_RELOCATABLE); }
void pcRemorphBlockMask(void) { remorphTagged(AM_EJ_BLOCKMASK); }
void pcRemorphParent(void) { remorphFreed(AM_EJ_PARENT); }
void pcRemorphVolatile(void) { remorphFreed(AM_EJ_REMORPH_VOLATILE); }

void pcRemorphVolatileCheckNative(void) {
    vmiProcessorP processor = current();
    pcSchedRoot *root = pcGetSchedRoot(processor);
    // The current block is dealt with first; the conservative mode and the wider invalidation
    // follow.
    pcRemorphVolatile();
    if (!pcSchedRootSetVolatileNativeMemCheck(root)) {
        iMessage("W", "PC_VNMC1",
                 "Write to native code memory for JIT-cached block by external master detected - "
                 "enabling conservative change detection mode for the rest of this simulation");
        pcExtInvalidateCodeForNativeDomain(root, 0, 0);
    }
}

void pcRemorphNext(vmiProcessorP processor) {
    // Adds back what was counted but not started. The current instruction gets no extra count and
    // the block is not tagged, which is where this differs from remorphFreed.
    pcAddToCountdown(pcGetProcCore(processor), countedNotStarted(processor));
    remorphInstruction(processor);
}

void pcAbortRepeat(vmiProcessorP processor) { pcRemorphNext(processor); }

bool pcCheckNative(vmiProcessorP processor) {
    return pcSchedRootGetVolatileNativeMemCheck(pcGetSchedRoot(processor));
}

namespace {

// Shared by the mode and mask changes. Outside translated code, resetting the resume state is
// enough; inside it, the block is freed now, or the request is recorded if a callback is in
// progress. A keepMarker2 of 0 means that there is no second marker to check.
void invalidateRunningBlock(vmiProcessorP processor, uint8_t keepMarker2, uint32_t deferred,
                            uint32_t suspendReason, uint32_t reason) {
    if (!pcInsideTranslatedCode(processor)) {
        remorphInstruction(processor);
        return;
    }
    void *resume = *pcResumeSlot(pcGetProcCore(processor));
    if (!resume || pcIsSpecialNative(resume) || markerAt(resume, 0xc0) ||
        (keepMarker2 && markerAt(resume, keepMarker2))) {
        return;
    }
    pcCoreInfo *info = pcInfo(processor);
    if (info->modeFlags & PC_MODE_IN_PRIV_CB) {
        // A pending mode change is never replaced by a mask change, but a mode change replaces a
        // pending mask change. Only one action can be held.
        if (deferred == PC_RW_SET_MODE_BLOCK || info->sched.deferredRWAction != PC_RW_SET_MODE_BLOCK) {
            info->sched.deferredRWAction = deferred;
        }
        return;
    }
    runAlone(suspendReason);
    freeResumeBlock(processor, reason);
}

} // namespace

void validateSetModeBlock(vmiProcessorP processor) {
    invalidateRunningBlock(processor, 0, PC_RW_SET_MODE_BLOCK, PCTSR_MORPH_SETMODE,
                           AM_EJ_SET_MODE);
}

void validateTagLastBlock(vmiProcessorP processor) {
    // Resume addresses with the second marker 0xdb are also left alone here, unlike for a mode
    // change.
    invalidateRunningBlock(processor, 0xdb, PC_RW_SET_MASK_BLOCK, PCTSR_MORPH_BLOCKMASK,
                           AM_EJ_SET_MASK);
}

// ---------------------------------------------------------------------------------------------
// Removal notifications from the dictionary.

void **pcRemoveCodeBlockFromProcessor(vmiProcessorP processor, uint8_t *low, uint8_t *high) {
    void **slot = pcResumeSlot(pcGetProcCore(processor));
    auto *resume = static_cast<uint8_t *>(*slot);
    // Both bounds are inclusive, so high is the last byte of the range.
    if (resume < low || resume > high) {
        return nullptr;
    }
    if (!pcInsideTranslatedCode(processor)) {
        remorphInstruction(processor);
        return nullptr;
    }
    // Returns the slot itself, not its value, so the caller can change where the processor
    // resumes. Null means that the caller has nothing to adjust.
    return slot;
}

// Returns the block being executed if its processor's full pc lies in the inclusive range and it
// uses this dictionary. Outside translated code the resume state is reset here and null is
// returned.
amBlock *pcRemoveSimRangeFromProcessor(vmiProcessorP processor, amDict *dict, uint64_t low,
                                       uint64_t high) {
    if (pcGetCurrentDict(processor) != dict) {
        return nullptr;
    }
    uint64_t pc = pcGetFullPC(processor);
    if (pc < low || pc > high) {
        return nullptr;
    }
    if (!pcInsideTranslatedCode(processor)) {
        remorphInstruction(processor);
        return nullptr;
    }
    void *resume = *pcResumeSlot(pcGetProcCore(processor));
    if (!resume || pcIsSpecialNative(resume) ||
        (markerAt(resume, 0xc0) && (pcExtGetDictSimAttrs(dict) & PC_SA_PHYSICAL))) {
        return nullptr;
    }
    return pcResumeBlockOwner(processor);
}

uint64_t pcValidateVMMode(vmiProcessorP processor) {
    if (pcIsPSE(processor)) {
        return 0;
    }
    amBlock *block = pcResumeBlockOwner(processor);
    bool physical = (pcGetSimAttrs(processor) & PC_SA_PHYSICAL) != 0;
    bool valid = pcPhysicalInfoValid(processor);
    uint64_t start = pcExtGetCodeBlockSimLow(block);
    // Checks the agreement set up by setDictVMMode before the block's start is converted, as that
    // conversion relies on it.
    ZLK_ASSERT(physical == valid, "%s 0x%lx: isPhysical=%u valid=%u", "pcValidateVMMode", start,
               physical, valid);
    return pcBlockStartPC(processor, block);
}

// ---------------------------------------------------------------------------------------------
// Floating point and tracing from the stubs.

uint32_t pcStubHandleFPException(vmiProcessorP processor, const pcFPUConfig *config,
                                 uint32_t flags) {
    return pcHandleFPException(processor, config, flags);
}

void pcStubTraceCall(vmiProcessorP processor, void *block) {
    pcTraceCall(processor, static_cast<amBlock *>(block));
}

void pcStubTraceReturn(vmiProcessorP processor, uint64_t block, uint64_t target) {
    // The block arrives as an integer and must be the address of an amBlock.
    pcTraceReturn(processor, reinterpret_cast<amBlock *>(block), target);
}
