// Slots served by the processor core: processors, their address spaces, modes and dictionaries,
// the program counter, fetches, counting and model timers, stop and control requests, the
// processor hierarchy, commands, documentation and the FP control word.
#pragma once

#include <type_traits>

#include "core/pc_commands.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_save.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "core/pc_trace.h"
#include "memory/watchpoint.h"
#include "vmi/ext/slot_binding.h"

namespace processorSlots {

// Models name no context for the domain changes they make.
inline void setCodeDomain(vmiProcessorP processor, memDomainP domain) {
    // The extra text stands in for the context a model does not give; it names the model-facing
    // call. The two functions below do the same with their own names.
    pcSetCodeDomain(processor, domain, "vmirtSetProcessorCodeDomain");
}
inline void setDataDomain(vmiProcessorP processor, memDomainP domain) {
    pcSetDataDomain(processor, domain, "vmirtSetProcessorDataDomain");
}
// Takes an array of domains rather than one. Just the code side needs this wrapper: the matching
// data slot is bound straight to pcSetDataDomains, with no context text added.
inline void setCodeDomains(vmiProcessorP processor, memDomainPP domains) {
    pcSetCodeDomains(processor, domains, "vmirtSetProcessorCodeDomains");
}
inline Uns32 instructionBytes(vmiProcessorP processor, Addr address) {
    return pcInstructionBytes(processor, address);
}
// The core holds the post-slot function as an integer address, so it is turned back into a
// function pointer here. This must mirror the cast in setPostSlotCB, or a model would not get back
// the function it had set.
inline vmiPostSlotFn getPostSlotCB(vmiProcessorP processor) {
    return reinterpret_cast<vmiPostSlotFn>(pcGetPostSlotCB(processor));
}
// Goes over as a 64-bit integer rather than a typed pointer, so the core cannot check its shape;
// the vmiPostSlotFn parameter here is the one place where the type is enforced.
inline void setPostSlotCB(vmiProcessorP processor, vmiPostSlotFn postSlot) {
    pcSetPostSlotCB(processor, reinterpret_cast<uint64_t>(postSlot));
}


inline vmiModelTimerP createModelTimer(vmiProcessorP processor, vmiICountFn callback, Uns32 scale,
                                       void *userData) {
    // The fixed false is a choice models are not offered, and the text names the model-facing
    // call. The returned handle goes to the core as it is: the slots that set, clear, query and
    // delete a model timer are bound directly to core functions.
    return pcCreateModelTimer(processor, callback, scale, userData, false,
                              "vmirtCreateModelTimer");
}

// Times are kept in extended precision; models see doubles.
inline Flt64 quantumStartTime(vmiProcessorP processor) {
    // Narrowing to double rounds. Around 1024, neighbouring doubles lie about 2.3e-13 apart, so
    // core times of 1024 and 1024 + 1e-13 both come out as 1024. A model may thus see two equal
    // times where the core holds different ones, and should not take equality as proof of the same
    // instant. The three functions below round in the same way.
    return Flt64(pcSchedGetQuantumStartTime(processor));
}
inline Flt64 quantumEndTime(vmiProcessorP processor) {
    return Flt64(pcSchedGetQuantumEndTime(processor));
}
inline Flt64 localTime(vmiProcessorP processor) { return Flt64(pcGetLocalTime(processor)); }
inline Flt64 monotonicTime(vmiProcessorP processor) {
    return Flt64(pcGetMonotonicTime(processor));
}

// A model's derate factor is factor A.
inline void setDerateFactor(vmiProcessorP processor, Flt64 factor) {
    // The 0 is the index that selects factor A. It is fixed here, so this slot cannot change any
    // other factor.
    pcSetDerateFactor(processor, 0, factor);
}

// A model's quantum timer calls back with its own user data; the handle it holds is the record
// that keeps its callback beside the scheduler's timer.
struct quantumTimer {
    // The model's function and its argument are kept together because the scheduler hands back a
    // single pointer when the timer fires.
    vmiQuantumTimerFn callback;
    void *userData;
    // Null from the record's creation until the scheduler has returned its timer;
    // deleteQuantumTimer needs it to release that timer.
    pcSchedQuantumTimer *timer;
};
// Has the scheduler's callback shape and turns it into the model's: the object is the record given
// at creation. The scheduler's own timer argument is ignored, as the record already holds it.
inline void quantumTimerFire(vmiProcessorP processor, pcSchedQuantumTimer *, void *object) {
    auto *record = static_cast<quantumTimer *>(object);
    // Nothing is read from the record once the callback has returned. Keep it so, because a
    // callback may call deleteQuantumTimer on its own handle, which frees the record.
    record->callback(processor, record->userData);
}
inline vmiQuantumTimerP createQuantumTimer(vmiProcessorP processor, vmiQuantumTimerFn callback,
                                           void *userData) {
    // The record has to exist before the scheduler's timer, since its address is the object passed
    // to quantumTimerFire. Its timer field can be filled in only afterwards, so it starts as null.
    auto *record = new quantumTimer{callback, userData, nullptr};
    record->timer = pcSchedCreateQuantumTimer(processor, quantumTimerFire, record);
    // The handle is the record's address, not the scheduler's timer. It therefore has to be
    // released through deleteQuantumTimer; passing it to a scheduler function would make that
    // function read the wrong structure.
    return reinterpret_cast<vmiQuantumTimerP>(record);
}
inline void deleteQuantumTimer(vmiProcessorP, vmiQuantumTimerP handle) {
    auto *record = reinterpret_cast<quantumTimer *>(handle);
    // A null handle is ignored. Any other handle must come from createQuantumTimer and be given
    // here once, as the record is freed and a second call would read released memory.
    if (record) {
        // The scheduler's timer goes first: it holds the record's address, and a timer that
        // outlived the record would make quantumTimerFire read freed memory. It is also reached
        // through the record, so the record must still exist at this point.
        pcSchedDeleteQuantumTimer(record->timer);
        delete record;
    }
}

// Branch notifiers and register watches have the core's own callback shapes.
inline void registerBranchNotifier(vmiProcessorP processor, vmiBranchNotifierFn notifier,
                                   void *userData) {
    // The cast silences the compiler, so the two callback types must be kept alike by hand. PC
    // callbacks differ: a static_assert further down proves that their types are the same, and no
    // cast is needed.
    pcRegisterBranchNotifier(processor, reinterpret_cast<pcBranchNotifierFn>(notifier), userData);
}
// Takes the same notifier and user data as the registration, since there is no handle to name it
// by. A model has to keep both values if it wants to unregister later.
inline void unregisterBranchNotifier(vmiProcessorP processor, vmiBranchNotifierFn notifier,
                                     void *userData) {
    pcUnregisterBranchNotifier(processor, reinterpret_cast<pcBranchNotifierFn>(notifier),
                               userData);
}
inline vmiWatchHandleP addRegisterWatch(vmiProcessorP processor, vmiRegInfoCP reg,
                                        vmiRegChangeFn callback, void *userData) {
    // The handle is the core's watchpoint under the model's type, with no record in between as
    // quantum timers have. The callback's shape is again unchecked because of the cast.
    return reinterpret_cast<vmiWatchHandleP>(pcAddRegisterWatchFn(
        processor, reg, reinterpret_cast<pcRegWatchFn>(callback), userData));
}
// Undoes the cast made in addRegisterWatch. The watchpoint alone is enough to free it, so no
// processor is asked for, and the handle must not be used afterwards.
inline void deleteRegisterWatch(vmiWatchHandleP handle) {
    wpFree(reinterpret_cast<wpWatchpoint *>(handle));
}

// The model's iteration callbacks answer a Bool the core does not use.
struct smpIteration {
    // Carries the model's function and argument through the one user pointer the core's walks
    // offer.
    vmiSMPIterFn callback;
    void *userData;
};
// Called by the core for each processor it visits. It returns nothing, so the callback's Bool is
// dropped here and a model cannot use it to end a walk early.
inline void smpVisit(vmiProcessorP processor, void *user) {
    auto *iteration = static_cast<smpIteration *>(user);
    iteration->callback(processor, iteration->userData);
}
inline void iterChildren(vmiProcessorP processor, vmiSMPIterFn callback, void *userData) {
    // The pair lives on the stack and the walk is given its address, so it is valid just until
    // this function returns. That suits a walk that finishes its visits inside the call; a core
    // function that kept the pointer for later would need a longer-lived record. The next two
    // functions are built alike and differ only in the core walk they call.
    smpIteration iteration{callback, userData};
    pcIterAllChildrenProcessor(processor, smpVisit, &iteration);
}
inline void iterDescendants(vmiProcessorP processor, vmiSMPIterFn callback, void *userData) {
    smpIteration iteration{callback, userData};
    pcIterAllDescendantsProcessor(processor, smpVisit, &iteration);
}
inline void iterAll(vmiProcessorP processor, vmiSMPIterFn callback, void *userData) {
    smpIteration iteration{callback, userData};
    pcIterAllProcessors(processor, smpVisit, &iteration);
}

inline vmiCommandArgP addCommandArg(vmiCommandP command, const char *name, const char *help,
                                    vmiCommandArgType type, Uns32 flags, Bool mandatory,
                                    void *variable) {
    // The argument type is an enumeration for models and a plain Uns32 for the core, hence the
    // conversion; the other arguments pass through unchanged.
    return pcAddCommandArg(command, name, help, Uns32(type), flags, mandatory, variable);
}

inline void configureFPU(vmiProcessorP processor, vmiFPConfigCP config) {
    // The configuration is reinterpreted, not converted field by field, so vmiFPConfig and
    // pcFPUConfig must agree in the order, size and meaning of their fields. Nothing here checks
    // that: a change to one structure has to be made in the other as well.
    pcConfigureFPU(processor, reinterpret_cast<const pcFPUConfig *>(config));
}

// A model documents its processor under a new root section.
inline vmiDocNodeP documentProcessor(vmiProcessorP processor, const char *title) {
    // The null parent is what makes this a new root section instead of a child of an existing one.
    vmiDocNodeP root = pcDocAddSection(nullptr, title);
    // The core writes its part under the root before the model gets the node, so sections a model
    // adds to the returned root come after that part has been requested.
    pcDocumentProcessor(processor, root);
    return root;
}

// PC callbacks: the model's callback type is the core's.
static_assert(std::is_same_v<vmiPCCallbackFn, pcPCCallbackFn>);

} // namespace processorSlots

// The core's message entry stops a processor on an assertion when break-on-assertion is set.
VMI_BIND(vMessage, pcMessage)
VMI_BIND(setCreateDomainContext, pcSetCreateDomainContext)
VMI_BIND(getProcessorCodeDomain, pcGetCodeDomain)
VMI_BIND(getProcessorDataDomain, pcGetDataDomain)
VMI_BIND(getProcessorExternalCodeDomain, pcGetExternalCodeDomain)
VMI_BIND(getProcessorExternalDataDomain, pcGetExternalDataDomain)
VMI_BIND(setProcessorCodeDomain, processorSlots::setCodeDomain)
VMI_BIND(setProcessorDataDomain, processorSlots::setDataDomain)
VMI_BIND(getProcessorInternalCodeDomain, pcGetInternalCodeDomain)
VMI_BIND(getProcessorInternalDataDomain, pcGetInternalDataDomain)
VMI_BIND(setProcessorInternalCodeDomain, pcSetInternalCodeDomain)
VMI_BIND(setProcessorInternalDataDomain, pcSetInternalDataDomain)
VMI_BIND(setProcessorCodeDomains, processorSlots::setCodeDomains)
VMI_BIND(setProcessorDataDomains, pcSetDataDomains)
VMI_BIND(getProcessorASID, pcGetASID)
VMI_BIND(setProcessorASID, pcSetASID)
VMI_BIND(getFullPC, pcGetFullPC)
VMI_BIND(getPC, pcGetPC)
VMI_BIND(setPC, pcSetPC)
VMI_BIND(setPCDS, pcSetPCDS)
VMI_BIND(setPCException, pcSetPCException)
VMI_BIND(setPCFlushTarget, pcSetPCFlushTarget)
VMI_BIND(setPCFlushDict, pcSetPCFlushDict)
VMI_BIND(getMode, pcGetMode)
VMI_BIND(setMode, pcSetMode)
VMI_BIND(getBlockMask, pcGetBlockMask)
VMI_BIND(setBlockMask, pcSetBlockMask)
VMI_BIND(setBlockMask32, pcSetBlockMask32)
VMI_BIND(setBlockMask64, pcSetBlockMask64)
VMI_BIND(flushTarget, pcFlushTarget)
VMI_BIND(flushTargetMode, pcFlushTargetMode)
VMI_BIND(flushTargetModeTagged, pcFlushTargetModeTagged)
VMI_BIND(flushDict, pcFlushDict)
VMI_BIND(flushAllDicts, pcFlushAllDicts)
VMI_BIND(addPCCallback, pcAddPCCallback)
VMI_BIND(removePCCallback, pcRemovePCCallback)
VMI_BIND(updatePCCallbackCond, pcUpdatePCCallbackCondition)
VMI_BIND(getPCCallbackCond, pcGetPCCallbackCondition)
VMI_BIND(getCurrentProcessor, pcGetCurrentProcessor)
VMI_BIND(getProcessorId, pcGetCPUId)
VMI_BIND(getProcessorFlags, pcGetModelFlags)
VMI_BIND(getProcessorName, pcGetName)
VMI_BIND(getProcessorVariant, pcGetVariant)
VMI_BIND(getSMPParent, pcGetProcessorParentRaw)
VMI_BIND(abortRepeat, pcAbortRepeat)
VMI_BIND(instructionBytes, processorSlots::instructionBytes)
VMI_BIND(getPostSlotCB, processorSlots::getPostSlotCB)
VMI_BIND(saveModelTimer, pcSaveModelTimer)
VMI_BIND(restoreModelTimer, pcRestoreModelTimer)
VMI_BIND(setPostSlotCB, processorSlots::setPostSlotCB)
VMI_BIND(setSIMDMaxUnroll, pcSetSIMDMaxUnroll)
VMI_BIND(sync, pcThreadSync)
VMI_BIND(syncOrSelf, pcThreadSyncOrSelf)
VMI_BIND(syncOrSelfTimer, pcThreadSyncOrSelfTimer)
VMI_BIND(fetch1Byte, pcFetch1Byte)
VMI_BIND(fetch2Byte, pcFetch2Byte)
VMI_BIND(fetch4Byte, pcFetch4Byte)
VMI_BIND(fetch8Byte, pcFetch8Byte)
VMI_BIND(fetch, pcFetch)
VMI_BIND(getProcessorCodeEndian, pcGetProcessorCodeEndian)
VMI_BIND(getProcessorDataEndian, pcGetProcessorDataEndian)
VMI_BIND(isExecutable, pcIsExecutable)
VMI_BIND(getProcessorIPS, pcGetProcessorIPS)
VMI_BIND(getICount, pcGetExactICount)
VMI_BIND(getExecutedICount, pcGetExecutedICount)
VMI_BIND(setICountInterrupt, pcSetICountInterrupt)
VMI_BIND(clearICountInterrupt, pcClearICountInterrupt)
VMI_BIND(createModelTimer, processorSlots::createModelTimer)
VMI_BIND(deleteModelTimer, pcDeleteModelTimer)
VMI_BIND(clearModelTimer, pcClearModelTimer)
VMI_BIND(setModelTimer, pcSetModelTimer)
VMI_BIND(isModelTimerEnabled, pcIsModelTimerEnabled)
VMI_BIND(getModelTimerCurrentCount, pcGetModelTimerCurrentCount)
VMI_BIND(getModelTimerExpiryCount, pcGetModelTimerExpiryCount)
VMI_BIND(isHalted, pcIsHalted)
VMI_BIND(restartNext, pcRestartNext)
VMI_BIND(restartNow, pcRestartNow)
VMI_BIND(setSMPParent, pcSetProcessorParent)
VMI_BIND(getSMPChild, pcGetProcessorChild)
VMI_BIND(getSMPPrev, pcGetProcessorPrevSibling)
VMI_BIND(getSMPNext, pcGetProcessorNextSibling)
VMI_BIND(getSMPIndex, pcGetProcessorSMPIndex)
VMI_BIND(setSMPIndex, pcSetProcessorSMPIndex)
VMI_BIND(iterSMPChildren, processorSlots::iterChildren)
VMI_BIND(iterSMPDescendants, processorSlots::iterDescendants)
VMI_BIND(iterSMP, processorSlots::iterAll)
VMI_BIND(doSynchronousInt, pcDoSynchronousInterrupt)
VMI_BIND(getQuantumStartTime, processorSlots::quantumStartTime)
VMI_BIND(getQuantumEndTime, processorSlots::quantumEndTime)
VMI_BIND(getLocalTime, processorSlots::localTime)
VMI_BIND(getMonotonicTime, processorSlots::monotonicTime)
VMI_BIND(setDerateFactor, processorSlots::setDerateFactor)
VMI_BIND(getDerateFactor, pcGetDerateFactor)
VMI_BIND(addSkipCount, pcAddSkipCount)
VMI_BIND(getSkipCount, pcGetSkipCount)
VMI_BIND(yield, pcYieldNext)
VMI_BIND(halt, pcHaltNext)
VMI_BIND(interrupt, pcInterruptNext)
VMI_BIND(yieldControl, pcYieldControl)
VMI_BIND(exit, pcExitNext)
VMI_BIND(finish, pcFinishNext)
VMI_BIND(stop, pcStopNext)
VMI_BIND(block, pcBlockNext)
VMI_BIND(addProcessorCommand, pcAddCommand)
VMI_BIND(addProcessorCommandParse, pcAddCommandParse)
VMI_BIND(addCommandArg, processorSlots::addCommandArg)
VMI_BIND(addCommandArgEnum, pcAddCommandArgEnum)
VMI_BIND(getCurrentMode, pcGetModeInfo)
VMI_BIND(getNextMode, pcGetNextModeInfo)
VMI_BIND(getCurrentException, pcGetExceptionInfo)
VMI_BIND(getNextException, pcGetNextExceptionInfo)
VMI_BIND(configureFPU, processorSlots::configureFPU)
VMI_BIND(getFPCW, pcGetFPCSR)
VMI_BIND(setFPCW, pcSetFPCSR)
VMI_BIND(restoreFPState, pcRestoreFPEnv)
VMI_BIND(triggerViewEvent, pcTriggerViewEvent)
VMI_BIND(vmidocumentProcessor, processorSlots::documentProcessor)
VMI_BIND(vmidocAddSection, pcDocAddSection)
VMI_BIND(vmidocAddText, pcDocAddText)
VMI_BIND(vmidocAddFields, pcDocAddFields)
VMI_BIND(vmidocAddField, pcDocAddField)
VMI_BIND(vmidocAddConstField, pcDocAddConstField)
VMI_BIND(getProcessorScope, pcGetCurrentScope)
VMI_BIND(traceOnAfter, pcSetTraceOnICount)
VMI_BIND(traceOffAfter, pcSetTraceOffICount)
VMI_BIND(getSMPActive, pcGetProcessorActiveSibling)
VMI_BIND(getSMPCpuType, pcGetProcessorSMPCpuType)
VMI_BIND(createQuantumTimer, processorSlots::createQuantumTimer)
VMI_BIND(deleteQuantumTimer, processorSlots::deleteQuantumTimer)
VMI_BIND(registerBranchNotifier, processorSlots::registerBranchNotifier)
VMI_BIND(unregisterBranchNotifier, processorSlots::unregisterBranchNotifier)
VMI_BIND(addRegisterWatch, processorSlots::addRegisterWatch)
VMI_BIND(deleteRegisterWatch, processorSlots::deleteRegisterWatch)
