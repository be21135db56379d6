// The program counter and resume state. While translated code runs the PC is implied by the
// native address at which it resumes; between blocks it is the core's PC field; for models that
// simulate themselves it is what the model reports.
#include "common/message.h"
#include "core/pc_ext.h"
#include "core/pc_intercept.h"
#include "core/pc_trace.h"
#include "core/proc_internal.h"
#include "dict/dict.h"

namespace {

// The host address to map for the resume address: inside translated code it is a return
// address just past a call, so one byte back lands inside that call.
const uint8_t *resumeNative(pcProcCore *core, void *resume) {
    // The slot pointer leads to ownResume until translated code redirects it, so a differing
    // pointer means the value is a return address and needs the step back. A value in ownResume is
    // used as it stands.
    bool inside = core->liveResume != &core->ownResume;
    return static_cast<const uint8_t *>(resume) - (inside ? 1 : 0);
}

// Tries three sources in order: a real native address in the resume slot, mapped back through its
// block, then the model's own report, then core->pc. The result is the PC of the instruction or,
// in a delay slot, of the jump, with the distance to the slot in offset. Callers add the two for
// the address being executed.
uint64_t getPC(vmiProcessorP processor, uint8_t *offset) {
    pcProcCore *core = pcGetProcCore(processor);
    void *resume = *pcResumeSlot(core);
    // A null or special address belongs to no block, so looking one up would trip the assertion
    // below.
    if (resume && !pcIsSpecialNative(resume)) {
        const uint8_t *native = resumeNative(core, resume);
        amBlock *block = pcExtGetCodeBlockNatPC(pcInfo(processor)->platformData, native);
        ZLK_ASSERT(block, "no translated block at resume address %p", resume);
        uint64_t pc = pcExtMapNativeToSimulatedBlock(block, native, offset);
        return pcPhysicalToPC(processor, pc);
    }
    const pcIASAttrs *model = pcAttrs(processor);
    // Both callbacks must be present. A model that simulates itself but cannot report a PC falls
    // through to the core fields.
    if (model->simulateCB && model->simulatePCCB) {
        *offset = 0;
        return model->simulatePCCB(processor, offset);
    }
    *offset = core->delayByte & 0xf;
    // After pcSetPCDS with 0x2000 the core holds 0x1fff and delay byte 0x11, so this returns
    // 0x1fff with offset 1, and the sum is 0x2000 again.
    return core->pc;
}

// Takes a snapshot that pcApplyPCInfo or remorphInstruction can write back. It starts from the
// core fields and corrects them when the resume address shows a delay slot the core does not
// record.
void fillPCInfo(vmiProcessorP processor, pcPCInfo *info) {
    pcProcCore *core = pcGetProcCore(processor);
    uint8_t offset = 0;
    info->pc = getPC(processor, &offset);
    info->delayByte = core->delayByte;
    info->dsTarget = core->dsTarget;
    info->postSlotCB = core->postSlotCB;
    info->dsFlag = core->dsFlag ? 1 : 0;
    // With a zero delay byte the core path of getPC gives offset 0, so a nonzero offset came from
    // the block map or the model. The jump's details must then be recovered from the block.
    if (!core->delayByte && offset) {
        amDSJumpRecord record = {};
        record.flags = uint8_t(offset & 0xf);
        record.taken = info->dsFlag;
        bool hasTarget = pcExtGetDSJumpAttrs(pcResumeBlockOwner(processor), &record);
        // The flags and the taken state are read back with or without a target. The return value
        // decides the target alone, and without one the core's dsTarget stays in the snapshot.
        info->delayByte = record.flags;
        info->dsFlag = record.taken ? 1 : 0;
        if (hasTarget) {
            info->dsTarget = pcPhysicalToPC(processor, record.target);
        }
    }
}

// The common part of every way of setting the PC from outside translated code.
void setPCCommon(vmiProcessorP processor, bool returnCounted) {
    pcProcCore *core = pcGetProcCore(processor);
    // This must precede the write to the resume slot, because countedNotStarted finds the block
    // through the address still held there.
    if (returnCounted) {
        pcAddToCountdown(core, countedNotStarted(processor));
    }
    pcInfo(processor)->stateFlags |= PC_STATE_PC_CHANGED;
    *pcResumeSlot(core) = pcCoreStats.nullNative;
}

} // namespace

// The remaining count sits in one of two fields, and the addition must go to the one in use. With
// countdown 0 and deferredCountdown 500, adding 3 gives a deferred 503; with countdown 40 it gives
// 43. When both are zero, countdown takes it.
void pcAddToCountdown(pcProcCore *core, uint32_t n) {
    if (!core->countdown && core->deferredCountdown) {
        core->deferredCountdown += n;
    } else {
        core->countdown += n;
    }
}

bool pcInsideTranslatedCode(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    return core->liveResume != &core->ownResume;
}

// Stricter than a usable slot value: the processor must also be inside translated code, so the
// value is certain to be a return address past a call.
bool pcAtRealResumeAddress(vmiProcessorP processor) {
    void *resume = *pcResumeSlot(pcGetProcCore(processor));
    return pcInsideTranslatedCode(processor) && resume && !pcIsSpecialNative(resume);
}

// Also works between blocks, when ownResume holds a block address, since resumeNative adjusts for
// either case. Returns null for a null or special address.
amBlock *pcResumeBlockOwner(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    void *resume = *pcResumeSlot(core);
    if (!resume || pcIsSpecialNative(resume)) {
        return nullptr;
    }
    return pcExtGetCodeBlockNatPC(pcInfo(processor)->platformData, resumeNative(core, resume));
}

// Gives the instructions already counted for the resumed block that lie after the resume point.
// setPCCommon returns them to the countdown, since changing the PC means they will not run from
// here.
uint32_t countedNotStarted(vmiProcessorP processor) {
    if (!pcAtRealResumeAddress(processor)) {
        return 0;
    }
    auto *resume = static_cast<const uint8_t *>(*pcResumeSlot(pcGetProcCore(processor)));
    amBlock *block = pcResumeBlockOwner(processor);
    // Subtracting one without a test is right here, because the check above has established that
    // the processor is inside translated code.
    return block ? pcExtGetCountedUnexecutedAfter(block, resume - 1) : 0;
}

// Moves the state implied by the native address into the core fields and drops that address, so
// that the instruction is looked up again. Unlike pcSetPC it keeps delay slot state and returns no
// counted instructions.
void remorphInstruction(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    pcPCInfo info;
    // The snapshot has to come before the resume slot is overwritten, as the slot is what getPC
    // reads first.
    fillPCInfo(processor, &info);
    pcInfo(processor)->stateFlags |= PC_STATE_PC_CHANGED;
    core->dsTarget = info.dsTarget;
    core->postSlotCB = info.postSlotCB;
    core->dsFlag = info.dsFlag;
    core->pc = info.pc;
    core->delayByte = info.delayByte;
    *pcResumeSlot(core) = pcCoreStats.nullNative;
}

void freeResumeBlock(vmiProcessorP processor, uint32_t reason) {
    if (pcAtRealResumeAddress(processor)) {
        if (amBlock *block = pcResumeBlockOwner(processor)) {
            pcExtFreeCodeBlock(block, reason);
        }
    }
}

uint64_t pcGetPC(vmiProcessorP processor, uint8_t *delayOffset) {
    uint8_t offset = 0;
    uint64_t pc = getPC(processor, &offset);
    if (delayOffset) {
        *delayOffset = offset;
    }
    return pc;
}

// In a delay slot this is the address of the slot instruction, not of the jump that owns it.
uint64_t pcGetFullPC(vmiProcessorP processor) {
    uint8_t offset = 0;
    uint64_t pc = getPC(processor, &offset);
    return pc + offset;
}

// Expresses the PC in units of the model's instruction grain, with a grain of 0 taken as 1. With
// grain 4 a full PC of 0x1006 gives 0x401 and remainder 2.
uint64_t pcGetGrainPC(vmiProcessorP processor, uint32_t *remainder) {
    uint32_t grain = pcAttrs(processor)->instructionGrain;
    grain = grain ? grain : 1;
    uint64_t full = pcGetFullPC(processor);
    if (remainder) {
        *remainder = uint32_t(full % grain);
    }
    return full / grain;
}

void pcGetPCInfo(vmiProcessorP processor, pcPCInfo *info) { fillPCInfo(processor, info); }

// The reverse of fillPCInfo. It returns no counted instructions and leaves pcChangeReason alone,
// so a caller that needs either must do it separately.
void pcApplyPCInfo(vmiProcessorP processor, const pcPCInfo *info) {
    pcProcCore *core = pcGetProcCore(processor);
    setPCCommon(processor, false);
    core->dsTarget = info->dsTarget;
    core->postSlotCB = info->postSlotCB;
    core->dsFlag = info->dsFlag;
    core->delayByte = info->delayByte;
    core->pc = info->pc;
}

void pcSetPC(vmiProcessorP processor, uint64_t pc) {
    pcProcCore *core = pcGetProcCore(processor);
    setPCCommon(processor, true);
    // Any delay slot state belongs to the old PC, and a leftover delay byte would make getPC
    // report an offset for the new one.
    core->dsFlag = 0;
    core->delayByte = 0;
    core->dsTarget = 0;
    core->postSlotCB = 0;
    core->pc = pc;
    pcInfo(processor)->pcChangeReason = PC_PCCR_SET;
}

// Places the processor in a delay slot at pc whose jump goes to target. The flag marks the jump as
// taken, and postSlot is kept as an integer in the core.
void pcSetPCDS(vmiProcessorP processor, uint64_t pc, uint64_t target, vmiPostSlotFn postSlot) {
    pcProcCore *core = pcGetProcCore(processor);
    setPCCommon(processor, true);
    core->dsFlag = 1;
    core->dsTarget = target;
    core->postSlotCB = reinterpret_cast<uint64_t>(postSlot);
    // The jump's true address is not known here, so it is taken as one byte before the slot. The
    // low nibble of 0x11 supplies that 1, and bit 0x10 is what pcInDelaySlot tests.
    core->pc = pc - 1;
    core->delayByte = 0x11;
}

// The PC is set first, so the resume slot no longer holds an address in a block when the flush
// starts.
void pcSetPCFlushTarget(vmiProcessorP processor, uint64_t pc) {
    pcSetPC(processor, pc);
    pcFlushTarget(processor, pc);
}

void pcSetPCFlushDict(vmiProcessorP processor, uint64_t pc) {
    pcSetPC(processor, pc);
    pcFlushDict(processor);
}

void pcSetPCException(vmiProcessorP processor, uint64_t pc) {
    pcCoreInfo *info = pcInfo(processor);
    // The pointer is cleared after the free so that a later exception does not free the same
    // attributes again.
    if (info->instructionAttrs) {
        pcExtFreeInstructionAttrs(info->instructionAttrs);
        info->instructionAttrs = nullptr;
    }
    // The event is triggered while the old PC is still in place, and the watchpoints are checked
    // after the new one is set.
    if (info->exceptionEvent) {
        pcTriggerViewEvent(info->exceptionEvent);
    }
    pcSetPC(processor, pc);
    pcCheckExceptionWatchpoints(processor);
}

bool pcIsPCSet(vmiProcessorP processor) {
    return *pcResumeSlot(pcGetProcCore(processor)) == pcCoreStats.nullNative;
}

void pcSetPCHier(vmiProcessorP processor, uint64_t pc) {
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        pcWritePCRegister(leaf, pc);
    }
}

// The first initial PC given to a leaf wins: the mode flag makes later calls skip it, leaf by
// leaf.
void pcSetPCInitial(vmiProcessorP processor, uint64_t pc) {
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        pcCoreInfo *info = pcInfo(leaf);
        if (!(info->modeFlags & PC_MODE_INITIAL_PC)) {
            pcWritePCRegister(leaf, pc);
            info->modeFlags |= PC_MODE_INITIAL_PC;
        }
    }
}

// Asks the intercept libraries, then the model, and otherwise assumes one byte. Callers step
// through code with the result, so an answer equal to the address is replaced by address + 1.
uint64_t pcNextInstruction(vmiProcessorP processor, uint64_t address) {
    const pcIASAttrs *model = pcAttrs(processor);
    uint64_t next;
    bool fromLibrary = pcInterceptNextPC(processor, address, &next);
    if (fromLibrary) {
        // An intercept library knows the instruction's length.
    } else if (model->nextPCCB) {
        next = model->nextPCCB(processor, address);
    } else {
        next = address + 1;
        iMessage("W", "PC_NNICB",
                 "No next instruction callback given for processor '%s' address 0x%lx - assume "
                 "next address is 0x%lx",
                 pcGetName(processor), address, next);
    }
    if (next == address) {
        next = address + 1;
        iMessage("W", "PC_NICBE",
                 "Next instruction callback for processor '%s' address 0x%lx returns the same "
                 "address - assume next address is 0x%lx",
                 pcGetName(processor), address, next);
    }
    // Code at the top of the bus continues at its bottom; an address beyond the bus (a fetch
    // that faults) has no place on it to wrap to.
    if (memDomain *code = pcGetProcCore(processor)->codeDomain) {
        // With mask 0xffff, address 0xfffe and a four-byte instruction, 0x10002 becomes 0x0002.
        // For address 0x12000, already off the bus, the result is left unmasked.
        uint64_t mask = pcExtGetDomainAddressMask(code);
        if (!(address & ~mask)) {
            next &= mask;
        }
    }
    return next;
}

uint8_t pcInstructionBytes(vmiProcessorP processor, uint64_t address) {
    // The narrowing to eight bits also absorbs a wrap at the top of the bus: 0x0002 - 0xfffe
    // leaves 4.
    return uint8_t(pcNextInstruction(processor, address) - address);
}

// A block is translated either for a delay slot or for ordinary code. Running one in the other
// context would misplace the PC, so a disagreement with the core's delay byte aborts.
void pcValidateDS(vmiProcessorP processor, bool delaySlotBlock) {
    uint8_t delayByte = pcGetProcCore(processor)->delayByte;
    if (delaySlotBlock && !delayByte) {
        ZLK_ABORT("delay slot block executed in non-delay-slot context");
    }
    if (!delaySlotBlock && delayByte) {
        ZLK_ABORT("non-delay-slot block executed in delay slot context");
    }
}

bool pcInDelaySlot(vmiProcessorP processor) {
    return (pcGetProcCore(processor)->delayByte & 0x10) != 0;
}
