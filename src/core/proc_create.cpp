// Processors: the memory block behind a handle, creation from a model's attribute record
// (including the children of SMP models), deletion, and the small accessors of the core state
// and the core information record.
#include <alloca.h>
#include <cstring>
#include <initializer_list>

#include "common/env.h"
#include "common/message.h"
#include "common/pool.h"
#include "core/pc_core_info.h"
#include "core/pc_except.h"
#include "core/pc_ext.h"
#include "core/pc_intercept.h"
#include "core/pc_registers.h"
#include "core/pc_commands.h"
#include "core/pc_stop.h"
#include "core/proc_internal.h"
#include "core/pc_trace.h"
#include "vmi/vmi_pse_attrs.h"

// A processor handle points into the middle of one zeroed block: header and core state lie below
// it, the model's state and an FP scratch copy above it. pcInit must run before pcCreate, which
// takes initial resume addresses and trace limits from pcCoreStats. pcCreate first makes a
// scheduling leaf and runs the model's constructor on it; if the constructor reports a container,
// a group replaces the leaf and pcCreate calls itself for the children. PSE threads take a shorter
// path: pcCreatePSEThread copies an existing processor or reuses one that pcTerminatePSEThread put
// on the dead list, and pcDeleteDeadPSEThreads empties that list. Model callbacks run with
// currentProcessor, kept per host thread, set to their processor and restored afterwards.
pcCoreStatics pcCoreStats;

namespace {

thread_local vmiProcessorP currentProcessor;

constexpr uint32_t TRACE_CACHE_BYTES = 256;

// Follows parent links until there is none. The parent field must already be set: a new child
// whose link is still null would be taken for its own root.
vmiProcessorP rootProcessor(vmiProcessorP processor) {
    while (vmiProcessorP parent = pcGetProcCore(processor)->parent) {
        processor = parent;
    }
    return processor;
}

// The block, core information, counting state, watchpoint lists and code-generation context of
// a new processor.
vmiProcessorP allocProcessor(uint32_t headerSize, uint32_t stateSize, bool sliceEnd,
                             memoryAccountP account, memoryAccountP other) {
    // Size and alignment are both 256, so the low eight bits of the table's address are zero; the
    // assertion holds the allocator to that.
    auto *traceCache = static_cast<uint8_t *>(memoryCalloc(account, TRACE_CACHE_BYTES, 256));
    ZLK_ASSERT(((uintptr_t)traceCache & (TRACE_CACHE_BYTES - 1)) == 0, "trace cache not aligned");
    // The block also carries the scratch copy of the state that compound FP groups work on:
    // translated code addresses it from the processor with 32-bit displacements, which an area
    // allocated apart (a large block comes from the heap, a small one from pool pages) may be out
    // of reach of.
    uint32_t scratchAt = (stateSize + 15) & ~15u;
    // scratchAt is the state size rounded up to 16, so the scratch copy starts at a multiple of 16
    // from the handle. With a state of 100 bytes it starts at offset 112, and the block takes
    // headerSize + 112 + 100 bytes.
    auto *block =
        static_cast<uint8_t *>(memoryCalloc(account, headerSize + scratchAt + stateSize, 16));
    // The handle is the address of the model's state, not of the block. Code that needs the
    // block's start must subtract headerSize, which is why the size is kept in the core
    // information.
    auto processor = reinterpret_cast<vmiProcessorP>(block + headerSize);
    pcProcCore *core = pcGetProcCore(processor);
    auto *info = static_cast<pcCoreInfo *>(memoryCalloc(account, sizeof(pcCoreInfo), 16));
    core->coreInfo = info;
    // Blocks and core information records are never freed one by one; what comes and goes
    // with a processor is accounted where frees are allowed.
    info->account = other;
    info->headerSize = headerSize;
    pcWatchpointListsInit(info, other);
    pcCoreSchedInfoInit(processor, sliceEnd, other);
    pcExtAllocNMIContext(&info->nmiCxt);
    core->traceCache = traceCache;
    // A processor starts as its own program; pcCreatePSEThread later points this field at the
    // program for a thread.
    info->self = processor;
    // A model without state gets no scratch area, so the pointer is null exactly when the recorded
    // size is 0.
    info->fpScratch = stateSize ? block + headerSize + scratchAt : nullptr;
    info->fpScratchSize = stateSize;
    return processor;
}

// Step 9 of creation: simulation attributes the platform asks for before construction.
void applyPreConstruct(vmiProcessorP processor, const pcCreateAttrs *attrs, void *values) {
    if (!attrs->preConstruct) {
        return;
    }
    uint32_t bits = attrs->preConstruct(processor, values, attrs->userData);
    const pcIASAttrs *model = attrs->modelAttrs;
    // Register tracing was asked for, and the model has no dump routine of its own but does
    // describe its registers. In that case change tracing is switched on as well.
    if ((bits & (PC_SA_TRACE_REGS_BEFORE | PC_SA_TRACE_REGS_AFTER)) && !model->regDumpCB &&
        model->regInfoCB) {
        bits |= PC_SA_TRACE_CHANGE;
    }
    pcAddSimAttrs(processor, bits);
}

} // namespace

void pcSetCurrentProcessorRaw(vmiProcessorP processor) { currentProcessor = processor; }
vmiProcessorP pcGetCurrentProcessor(void) { return currentProcessor; }

// Unlike the raw setter, this also prepares the memory root of the processor that becomes current;
// null only clears the setting. The previous processor is returned so that the caller can put it
// back.
vmiProcessorP pcSetCurrentProcessor(vmiProcessorP processor) {
    vmiProcessorP previous = currentProcessor;
    currentProcessor = processor;
    if (processor) {
        pcInitMemoryRoot(processor);
    }
    return previous;
}

void pcInit(void *nullNativeAddress, void *remorphNativeAddress) {
    pcCoreStatics &s = pcCoreStats;
    s.archaicNames = iGetEnvBool(CORVANE_DBG_ARCHAIC_NAMES);
    s.hotBlocks = iGetEnvUns32(CORVANE_DBG_HOT);
    s.threadDebug = iGetEnvUns32(CORVANE_DBG_THREAD);
    s.traceNull = iGetEnvBool(CORVANE_DBG_TRACE_NULL);
    s.traceOnSet = iGetEnvIsSet(CORVANE_DBG_TRACE_AFTER);
    s.traceOnCount = iGetEnvUns64(CORVANE_DBG_TRACE_AFTER);
    s.traceOffSet = iGetEnvIsSet(CORVANE_DBG_TRACE_COUNT);
    // The end of tracing is an absolute instruction count, while the variable gives a length. A
    // start of 1000 and a length of 50 stop tracing at 1050.
    s.traceOffCount = s.traceOnCount + iGetEnvUns64(CORVANE_DBG_TRACE_COUNT);
    s.morphDebug = (iGetEnvUns32(CORVANE_DBG_MORPH) & 0x200) != 0;
    s.saveRestoreMode = iGetEnvUns32(CORVANE_DBG_SAVE_RESTORE_MODE);
    s.saveRestoreTime = iGetEnvIsSet(CORVANE_DBG_SAVE_RESTORE_TIME)
                            ? iGetEnvFlt64(CORVANE_DBG_SAVE_RESTORE_TIME)
                            : 60.0;
    s.nullNative = nullNativeAddress;
    s.remorphNative = remorphNativeAddress;
    pcSaveFPEnv();
}

// Children are created by recursion with the same attribute record, so the model's constructor
// runs again for each of them and may report a further container. The steps depend on their order:
// the parent link precedes the uid, the leaf precedes the constructor, and the thread ID is drawn
// before a container's leaf is freed.
vmiProcessorP pcCreate(const char *name, pcSchedObject *group, const pcCreateAttrs *attrs,
                       bool runPostConstructor) {
    pcSchedAccounts *accounts = pcSchedGroupGetAccounts(group);
    i86PlatformData *platformData = pcSchedGroupGetPlatformData(group);
    vmiProcessorP parent = pcSchedGroupGetProcessor(group);
    const pcIASAttrs *model = attrs->modelAttrs;
    uint32_t headerSize = attrs->extraHeaderSize + sizeof(pcProcCore);
    bool isPSE = attrs->isPSE != 0;

    // The physical-info header lies below the core state of every processor that is not a PSE.
    ZLK_ASSERT(isPSE || attrs->extraHeaderSize >= pcGetPhysicalInfoSize(),
               "processor '%s' created without room for its physical-info header", name);
    if (!model->dictNames || !model->dictNames[0]) {
        iMessage("F", "PC_NDS", "Processor '%s' must have at least one code dictionary", name);
    }

    vmiProcessorP processor = allocProcessor(headerSize, model->stateSize, !isPSE,
                                             accounts->procRT, accounts->procOther);
    pcProcCore *core = pcGetProcCore(processor);
    pcCoreInfo *info = core->coreInfo;
    info->bpDict = pcExtBPDictCreate(processor, accounts->procOther);
    core->parent = parent;

    pcCoreInfo *rootInfo = pcInfo(rootProcessor(processor));
    // Uids are handed out from one counter in the root processor of the hierarchy. The root takes
    // 0 from its own zeroed record, its first child 1, and so on in creation order, so uids are
    // unique within a hierarchy but not across separate roots.
    info->uid = rootInfo->processorsCreated++;

    info->platformData = platformData;
    info->name = name ? svDup(name) : nullptr;
    info->variant = attrs->variant ? svDup(attrs->variant) : nullptr;
    // A non-null thread name is what pcIsPSE tests, so this assignment also marks the processor as
    // a PSE.
    info->threadName = isPSE ? "main" : nullptr;
    info->cpuId = attrs->cpuId;
    info->modelAttrs = model;
    info->modelFlags = attrs->modelFlags;
    info->addressBits = attrs->addressBits;
    info->userObject = attrs->userObject;
    if (attrs->symbolicTrace) {
        info->stateFlags |= PC_STATE_SYMBOLIC;
    }
    if (attrs->exitAll) {
        info->stateFlags |= PC_STATE_EXIT_ALL;
    }
    info->traceLowPC = 0;
    info->traceHighPC = ~0ull;

    // Resume goes through a pointer, which starts at the processor's own slot; the slot holds the
    // null native address until there is something to resume.
    core->liveResume = &core->ownResume;
    core->ownResume = pcCoreStats.nullNative;
    core->fpCheckMask = PC_INIT_FP_CHECK_MASK;
    core->fpEnabled = 0;
    core->x87cw = PC_INIT_X87CW;
    core->mxcsr = PC_INIT_MXCSR;
    core->fpcsr = PC_INIT_FPCSR;
    // The model's morph callback decides how the processor is run: with one it enters through the
    // translated-code runner, without one through simulateEncapsulated.
    core->runEntry = model->morphCB ? pcProcessorRunIASASM : simulateEncapsulated;
    if (!isPSE) {
        pcPhysicalInfoClear(processor);
    }

    pcSchedObject *leaf = pcSchedLeafNew(group, processor, attrs->mips);

    // The parameter block is 16 bytes unless the model states a size, which is then rounded up to
    // 8 with a minimum of 8: 0 gives 8, 13 gives 16.
    uint32_t paramBytes = 16;
    if (model->paramTableSizeCB) {
        uint32_t size = model->paramTableSizeCB(processor, attrs->variant);
        paramBytes = size < 8 ? 8 : (size + 7) & ~7u;
    }
    // The zeroed block lives on this call's stack. The callbacks below may fill and read it, but a
    // pointer to it must not be kept after pcCreate returns.
    void *values = alloca(paramBytes);
    memset(values, 0, paramBytes);

    applyPreConstruct(processor, attrs, values);

    // Read before the constructor runs and before the leaf can be freed, because both outcomes
    // need it: a leaf has it set again, a container passes it on to its group.
    uint32_t smpIndex = pcGetProcessorSMPIndex(processor);
    pcSMPInfo smp = {};
    if (model->constructorCB) {
        // The constructor may ask for the current processor, so the new one is installed for the
        // call. The plain assignment skips the memory-root step of pcSetCurrentProcessor.
        vmiProcessorP previous = currentProcessor;
        currentProcessor = processor;
        model->constructorCB(processor, 1, &smp, values);
        currentProcessor = previous;
    }
    if (attrs->postConstruct) {
        attrs->postConstruct(processor, values, attrs->userData, smp.numChildren == 0);
    }
    // The root is reached through the leaf, so the ID has to be drawn before the container branch
    // frees that leaf.
    info->threadId = pcSchedRootNextID(pcSchedObjectGetRoot(leaf), false);

    if (!smp.isContainer) {
        pcSetProcessorSMPIndex(processor, smpIndex);
        if (!isPSE) {
            // Only leaves that are not PSEs get the trace limits from the environment; a container
            // receives none itself, but its children pass through here in their own pcCreate
            // calls.
            if (pcCoreStats.traceOnSet) {
                pcSetTraceOnICount(processor, pcCoreStats.traceOnCount);
            }
            if (pcCoreStats.traceOffSet) {
                pcSetTraceOffICount(processor, pcCoreStats.traceOffCount);
            }
            pcAddBuiltinCommands(processor);
        }
    } else {
        info->stateFlags |= PC_STATE_SMP_CONTAINER;
        // A container does not run as a leaf. Its scheduling object is dropped and replaced by a
        // group, below which each child gets a further group of its own.
        pcSchedObjectFree(leaf);
        pcSchedObject *smpGroup =
            pcSchedGroupNew(group, processor, smp.groupAsOne, smpIndex, attrs->mips);
        for (uint32_t i = 0; i < smp.numChildren; i++) {
            pcSchedObject *childGroup = pcSchedObjectGetGroup(smpGroup);
            char childName[1024];
            const char *childNameP = nullptr;
            // The callback must fit the name and its terminator into 1024 bytes. If it writes
            // nothing, the child gets an empty name; without a callback the name stays null and
            // pcGetHierName derives one from the parent.
            if (model->smpNameCB) {
                childName[0] = 0;
                model->smpNameCB(childName, processor, i);
                childNameP = childName;
            }
            // Passing false holds back the post-constructor callback for children. It runs once,
            // for the processor the outer caller asked for, when the whole subtree exists.
            pcCreate(childNameP, childGroup, attrs, false);
        }
        if (!isPSE) {
            pcAddBuiltinCommands(processor);
        }
    }

    if (runPostConstructor && model->postConstructorCB) {
        model->postConstructorCB(processor);
    }
    return processor;
}

void pcDelete(vmiProcessorP processor) {
    // Asks for a child afresh after each deletion, so the loop ends only if deleting a child also
    // removes it from what pcGetProcessorChild finds.
    while (vmiProcessorP child = pcGetProcessorChild(processor)) {
        pcDelete(child);
    }
    pcCoreInfo *info = pcInfo(processor);
    memoryAccountP account = info->account;
    pcExtBPDictDelete(info->bpDict);
    info->bpDict = nullptr;
    if (info->dicts) {
        // The array has one entry more than modeCount, hence the inclusive bound; the size passed
        // when it is freed below follows the same rule. The processor must leave the dictionaries
        // while the array still exists.
        for (uint32_t i = 0; i <= info->modeCount; i++) {
            pcExtRemoveProcessorFromDict(info->dicts[i], processor);
        }
    }
    pcExtFreeNMIContext(&info->nmiCxt);
    pcFreeAtomicRanges(processor);
    pcInterceptsDelete(processor);
    pcRegistersFree(processor);
    pcWatchpointListsFree(info);
    pcTraceFree(processor);
    for (stringVar *s : {&info->name, &info->variant, &info->gdbPath, &info->gdbFlags}) {
        if (*s) {
            svOld(*s);
            *s = nullptr;
        }
    }
    while (pcPendingMemCallback *pending = info->pendingMemCallbacks) {
        // The next link is taken before the entry is freed, so the list head stays valid on every
        // turn.
        info->pendingMemCallbacks = pending->next;
        memoryFree(account, pending, sizeof(*pending));
    }
    if (info->dicts) {
        memoryFree(account, info->dicts, (info->modeCount + 1) * sizeof(amDict *));
        info->dicts = nullptr;
    }
    pcCoreSchedInfoFree(processor);
    if (info->schedObject) {
        pcSchedObjectFree(info->schedObject);
        info->schedObject = nullptr;
    }
    // currentProcessor is per host thread, so this clears the setting of the calling thread only.
    // Another thread that had made this processor current would keep the old handle.
    if (currentProcessor == processor) {
        currentProcessor = nullptr;
    }
}

// Runs the model's callback first and the intercepts' destructors after it. Nothing is freed here;
// pcDelete does that and does not call this function, so a caller that wants the callbacks must
// run them while the processor is still whole.
void pcDestructor(vmiProcessorP processor) {
    const pcIASAttrs *model = pcAttrs(processor);
    if (model->destructorCB) {
        vmiProcessorP previous = currentProcessor;
        currentProcessor = processor;
        model->destructorCB(processor);
        currentProcessor = previous;
    }
    pcInterceptsDestruct(processor);
}

void pcPostSimulation(vmiProcessorP processor) {
    const pcIASAttrs *model = pcAttrs(processor);
    if (model->postSimulateCB) {
        vmiProcessorP previous = currentProcessor;
        currentProcessor = processor;
        model->postSimulateCB(processor);
        currentProcessor = previous;
    }
    pcInterceptsPostSimulate(processor);
}

// ---------------------------------------------------------------------------------------------
// Accessors.

const pcIASAttrs *pcGetIASAttrs(vmiProcessorP processor) { return pcAttrs(processor); }
pcSchedObject *pcGetSchedObject(vmiProcessorP processor) { return pcInfo(processor)->schedObject; }
void pcSetSchedObject(vmiProcessorP processor, pcSchedObject *object) {
    pcInfo(processor)->schedObject = object;
}
pcSchedRoot *pcGetSchedRoot(vmiProcessorP processor) {
    return pcSchedObjectGetRoot(pcInfo(processor)->schedObject);
}
i86PlatformData *pcGetPlatformData(vmiProcessorP processor) {
    return pcInfo(processor)->platformData;
}
nmiContext *pcGetNMIContext(vmiProcessorP processor) { return pcInfo(processor)->nmiCxt; }

// Accepts a null processor and answers false; the setter and the clearer below dereference theirs.
// With several bits the answer is true if at least one is set.
bool pcGetFlag(vmiProcessorP processor, uint8_t bits) {
    return processor && (pcGetProcCore(processor)->flags & bits) != 0;
}
void pcSetFlag(vmiProcessorP processor, uint8_t bits) { pcGetProcCore(processor)->flags |= bits; }
void pcClearFlag(vmiProcessorP processor, uint8_t bits) {
    pcGetProcCore(processor)->flags &= uint8_t(~bits);
}

bool pcIsLeaf(vmiProcessorP processor) {
    return !(pcInfo(processor)->stateFlags & PC_STATE_SMP_CONTAINER);
}
// An MT group is scheduled as one unit, so the group qualifies and its members do not. Outside
// such groups only leaves qualify; a plain SMP container does not.
bool pcIsSchedulable(vmiProcessorP processor) {
    return pcIsMTGroup(processor) || (pcIsLeaf(processor) && !pcIsMTGroupMember(processor));
}
bool pcIsPSE(vmiProcessorP processor) { return pcInfo(processor)->threadName != nullptr; }
bool pcGetExitAll(vmiProcessorP processor) {
    return (pcInfo(processor)->stateFlags & PC_STATE_EXIT_ALL) != 0;
}
vmiProcessorP pcGetProcessorParentRaw(vmiProcessorP processor) {
    return pcGetProcCore(processor)->parent;
}

const char *pcGetName(vmiProcessorP processor) {
    stringVar name = pcInfo(processor)->name;
    return name ? svString(name) : pcGetHierName(processor);
}

// Has no effect when archaic names are selected, so names given at creation, or derived from the
// hierarchy, then remain.
void pcSetName(vmiProcessorP processor, const char *name) {
    if (pcCoreStats.archaicNames) {
        return;
    }
    pcCoreInfo *info = pcInfo(processor);
    if (info->name) {
        svReplaceS(info->name, name);
    } else {
        info->name = svDup(name);
    }
}

const char *pcGetVariant(vmiProcessorP processor) {
    stringVar variant = pcInfo(processor)->variant;
    return variant ? svString(variant) : nullptr;
}
uint32_t pcGetThreadId(vmiProcessorP processor) { return uint32_t(pcInfo(processor)->threadId); }
uint32_t pcGetUID(vmiProcessorP processor) { return pcInfo(processor)->uid; }
uint32_t pcGetCPUId(vmiProcessorP processor) { return pcInfo(processor)->cpuId; }
uint32_t pcGetModelFlags(vmiProcessorP processor) { return pcInfo(processor)->modelFlags; }
void *pcGetUserObject(vmiProcessorP processor) { return pcInfo(processor)->userObject; }
void pcSetUserObject(vmiProcessorP processor, void *object) {
    pcInfo(processor)->userObject = object;
}

// Zero, the value of a fresh record, means that no limit was set and is reported as the largest
// 32-bit number.
uint32_t pcGetSIMDMaxUnroll(vmiProcessorP processor) {
    uint32_t unroll = pcInfo(processor)->simdMaxUnroll;
    return unroll ? unroll : 0xffffffff;
}

void pcSetSIMDMaxUnroll(vmiProcessorP processor, uint32_t unroll) {
    for (vmiProcessorP p = pcGetNextHierProcessor(processor, nullptr); p;
         p = pcGetNextHierProcessor(processor, p)) {
        pcInfo(p)->simdMaxUnroll = unroll;
    }
}

void *pcGetFPScratch(vmiProcessorP processor, uint32_t *size) {
    pcCoreInfo *info = pcInfo(processor);
    if (size) {
        *size = info->fpScratchSize;
    }
    return info->fpScratch;
}

uint64_t pcGetPostSlotCB(vmiProcessorP processor) { return pcGetProcCore(processor)->postSlotCB; }
void pcSetPostSlotCB(vmiProcessorP processor, uint64_t callback) {
    pcGetProcCore(processor)->postSlotCB = callback;
}

// The abort state is stored in the PC_STATE_PC_CHANGED bit, so code that uses that bit under its
// own name shares it with these two functions.
void pcSetRWAbort(vmiProcessorP processor, bool on) {
    pcCoreInfo *info = pcInfo(processor);
    info->stateFlags = on ? uint8_t(info->stateFlags | PC_STATE_PC_CHANGED)
                          : uint8_t(info->stateFlags & ~PC_STATE_PC_CHANGED);
}
bool pcGetRWAbort(vmiProcessorP processor) {
    return (pcInfo(processor)->stateFlags & PC_STATE_PC_CHANGED) != 0;
}

uint32_t pcGetSimAttrs(vmiProcessorP processor) {
    amDict *dict = pcGetProcCore(processor)->dict;
    return dict ? pcExtGetDictSimAttrs(dict) : pcInfo(processor)->simAttrs;
}

// Once the processor has a current dictionary the bits go there, and they then count for whichever
// processors use that dictionary. Before that they collect in the processor's own record. Neither
// this function nor the removal below touches the other place.
void pcAddSimAttrs(vmiProcessorP processor, uint32_t bits) {
    amDict *dict = pcGetProcCore(processor)->dict;
    if (dict) {
        pcExtAddDictSimAttrs(dict, bits);
    } else {
        pcInfo(processor)->simAttrs |= bits;
    }
}

void pcRemoveSimAttrs(vmiProcessorP processor, uint32_t bits) {
    amDict *dict = pcGetProcCore(processor)->dict;
    if (dict) {
        pcExtRemoveDictSimAttrs(dict, bits);
    } else {
        pcInfo(processor)->simAttrs &= ~bits;
    }
}

// Recursion climbs to the nearest ancestor with a name and appends one index per level. Below a
// processor named cpu, child 1 becomes cpu_1 and its child 0 becomes cpu_1_0; archaic names give
// cpu/1/0. A processor with neither name nor parent is just its index.
const char *pcGetHierName(vmiProcessorP processor) {
    pcCoreInfo *info = pcInfo(processor);
    if (info->name) {
        return svString(info->name);
    }
    vmiProcessorP parent = pcGetProcCore(processor)->parent;
    stringVar name = svTemp();
    if (parent) {
        svPrintf(name, "%s%c%u", pcGetHierName(parent), pcCoreStats.archaicNames ? '/' : '_',
                 pcGetProcessorSMPIndex(processor));
    } else {
        svPrintf(name, "%u", pcGetProcessorSMPIndex(processor));
    }
    return svString(name);
}

void pcWatchpointListsInit(pcCoreInfo *info, memoryAccountP) {
    pcExtWPInitializeList(&info->regWatchpoints);
    pcExtWPInitializeList(&info->modeWatchpoints);
    pcExtWPInitializeList(&info->exceptWatchpoints);
}

void pcWatchpointListsFree(pcCoreInfo *info) {
    for (wpListNode *list : {&info->regWatchpoints, &info->modeWatchpoints, &info->exceptWatchpoints}) {
        // The lists are circular, and a head that points to itself marks an empty one, so there is
        // nothing to free.
        if (list->next != list) {
            pcExtWPFreeList(list);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Threads of peripheral programs: copies of the program's processor that share its memory,
// intercepts and dictionaries. Terminated threads wait on their program's dead list for reuse.

vmiProcessorP pcCreatePSEThread(vmiProcessorP pse, vmiProcessorP source, const char *name,
                                uint64_t startPC, bool idFlag) {
    // The deadThread field has two uses: in the program's record it is the head of the dead list,
    // in a thread's record the link to the next one. When a dead thread is taken, source is not
    // consulted, so the thread keeps its old model state apart from what is reset below;
    // pcClonePSEState copies the state where that is wanted.
    pcCoreInfo *pseInfo = pcInfo(pse);
    vmiProcessorP thread = pseInfo->deadThread;
    if (thread) {
        pseInfo->deadThread = pcInfo(thread)->deadThread;
        pcInfo(thread)->deadThread = nullptr;
    } else {
        pcSchedAccounts *accounts = pcSchedObjectGetAccounts(pcGetSchedObject(pse));
        pcCoreInfo *sourceInfo = pcInfo(source);
        uint32_t headerSize = sourceInfo->headerSize;
        uint32_t stateSize = sourceInfo->modelAttrs->stateSize;
        thread = allocProcessor(headerSize, stateSize, false, accounts->procRT,
                                accounts->procOther);
        pcProcCore *core = pcGetProcCore(thread);
        // The copy that follows overwrites the whole core state, including the pointers to the
        // thread's own record and trace cache. Both are saved first and put back afterwards.
        pcCoreInfo *own = core->coreInfo;
        uint8_t *traceCache = core->traceCache;
        memcpy(reinterpret_cast<uint8_t *>(thread) - headerSize,
               reinterpret_cast<uint8_t *>(source) - headerSize, headerSize + stateSize);
        core->coreInfo = own;
        core->traceCache = traceCache;
        // The copy keeps its own counting state, watchpoint lists, code-generation context and
        // account; everything else is the source's.
        pcCoreInfo kept = *own;
        *own = *sourceInfo;
        own->sched = kept.sched;
        own->nmiCxt = kept.nmiCxt;
        own->account = kept.account;
        // The source's pointer would lead into the source's block, and two processors would then
        // share one scratch area.
        own->fpScratch = kept.fpScratch;
        // List heads contain links to themselves. Restoring the thread's heads at their old
        // address keeps those links correct, whereas the source's heads would lead into the
        // source's record.
        own->regWatchpoints = kept.regWatchpoints;
        own->modeWatchpoints = kept.modeWatchpoints;
        own->exceptWatchpoints = kept.exceptWatchpoints;
        own->deadThread = nullptr;
        own->threadCount = 0;
        own->callbackCount = 0;
        own->hostTicks = 0;
        core->targetCount = 0;
        core->countdown = 0;
        core->deferredCountdown = 0;
        core->resumeNesting = 0;
        core->flags &= uint8_t(~PC_CF_TRACE_EMITTED);
        // Threads refer to the program, even when source is itself a thread; pcGetPSEMain relies
        // on this.
        own->self = pse;
        pcSchedPSENew(pse, thread);
        if (own->dicts) {
            for (uint32_t i = 0; i <= own->modeCount; i++) {
                pcExtAddProcessorToDict(own->dicts[i], thread);
            }
        }
        // The copied pointer still holds the source's value, so it is redirected to the slot in
        // the thread's own core state.
        core->liveResume = &core->ownResume;
    }
    pcProcCore *core = pcGetProcCore(thread);
    pcCoreInfo *info = core->coreInfo;
    // The pointer is stored without copying the text, so the name must outlive its use by the
    // thread. It must also be non-null, or pcIsPSE would no longer recognise the thread.
    info->threadName = name;
    pcSetPC(thread, startPC);
    core->delayByte = 0;
    core->ownResume = pcCoreStats.nullNative;
    // From here on new and reused threads are treated alike. A reused one still carries the stop
    // reason of its previous life and has to be made runnable before it is activated.
    core->stopReason = PC_SR_RUN;
    pcSchedPSEActivate(pse, thread);
    info->threadId = pcSchedRootNextID(pcGetSchedRoot(pse), idFlag);
    return thread;
}

// Copies only the model's state above the handle. Core state, counts, PC bookkeeping in the record
// and scratch area stay as they are, and the destination must have at least the source's state
// size.
void pcClonePSEState(vmiProcessorP destination, vmiProcessorP source) {
    memcpy(destination, source, pcAttrs(source)->stateSize);
}

// The thread is taken out of scheduling but keeps its memory and goes to the front of the dead
// list, so the thread that ended last is reused first. The counters record how many threads and
// callbacks have ended, not how many are alive.
void pcTerminatePSEThread(vmiProcessorP thread, vmiProcessorP pse, bool isCallback) {
    pcCoreInfo *pseInfo = pcInfo(pse);
    if (isCallback) {
        pseInfo->callbackCount++;
    } else {
        pseInfo->threadCount++;
    }
    pcSchedPSEDeactivate(thread);
    pcInfo(thread)->deadThread = pseInfo->deadThread;
    pseInfo->deadThread = thread;
}

// Handles only threads on the dead list; those still active are left alone. The program must still
// exist, since the list hangs from its record.
void pcDeleteDeadPSEThreads(vmiProcessorP pse) {
    pcCoreInfo *pseInfo = pcInfo(pse);
    while (vmiProcessorP thread = pseInfo->deadThread) {
        pcCoreInfo *info = pcInfo(thread);
        pseInfo->deadThread = info->deadThread;
        if (info->dicts) {
            for (uint32_t i = 0; i <= info->modeCount; i++) {
                pcExtRemoveProcessorFromDict(info->dicts[i], thread);
            }
        }
        if (currentProcessor == thread) {
            currentProcessor = nullptr;
        }
        // What the thread got of its own at creation; the rest it shares with its program.
        pcExtFreeNMIContext(&info->nmiCxt);
        pcCoreSchedInfoFree(thread);
        pcSchedObjectFree(info->schedObject);
        info->schedObject = nullptr;
    }
}

vmiProcessorP pcGetRunProcessor(vmiProcessorP pse) { return pcInfo(pse)->runProcessor; }
vmiProcessorP pcGetPSEMain(vmiProcessorP processor) {
    vmiProcessorP self = pcInfo(processor)->self;
    return self ? self : processor;
}
// Gives the first byte of the allocated block, where the extra header requested at creation
// begins, with the core state after it.
void *pcGetPSEHeader(vmiProcessorP processor) {
    return reinterpret_cast<uint8_t *>(processor) - pcInfo(processor)->headerSize;
}
void pcSetThreadName(vmiProcessorP processor, const char *name) {
    pcInfo(processor)->threadName = name;
}

const struct vmiPSEAttrsS *pcGetPSEAttrs(vmiProcessorP processor) {
    const vmiPSEAttrs *attrs = pcAttrs(processor)->pseAttrs;
    if (!attrs) {
        iMessage("F", "PC_NPSE", "Processor '%s' not configured for use as a PSE",
                 pcGetName(processor));
    }
    return attrs;
}
