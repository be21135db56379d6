// Forwarders of the RSP server. A line ZLK_EXT_ABORTS(...) ends the run naming the forwarder until
// the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/gdb_target_extern.h"
#include "core/pc_query.h"
#include "core/pc_trace.h"
#include "memory/memory.h"
#include "vmi/ext/abort_forwarder.h"

// Processors and peripheral programs.
ZLK_EXT_ABORTS(const char *, gdbtExtGetProcessorName, (vmiProcessorP), "pcGetName");
ZLK_EXT_ABORTS(const char *, gdbtExtGetThreadName, (vmiProcessorP), "pcGetThreadName");
ZLK_EXT_ABORTS(bool, gdbtExtGetProcessorIsPSE, (vmiProcessorP), "pcIsPSE");
uint32_t gdbtExtGetGdbSnapAddress(vmiProcessorP processor) { return pcGetGdbSnapAddress(processor); }
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetPSEDisplayName, (vmiProcessorP, stringVar), "pseDisplayName");
ZLK_EXT_ABORTS(vmiEndian, gdbtExtGetProcessorEndian, (vmiProcessorP), "pcGetProcessorDataEndian");
ZLK_EXT_ABORTS(const char *, gdbtExtGetProcessorType, (vmiProcessorP), "pcGetVLNVName");
ZLK_EXT_ABORTS(const char *, gdbtExtGetPSEType, (vmiProcessorP), "nlPeripheralType");
ZLK_EXT_ABORTS(const char *, gdbtExtGetProcessorVariant, (vmiProcessorP), "pcGetVariant");
ZLK_EXT_ABORTS(const char *, gdbtExtGetProcessorExe, (vmiProcessorP, uint64_t *),
               "nlProcessorGetApplication");
ZLK_EXT_ABORTS(const char *, gdbtExtGetProcessorGdbPath, (vmiProcessorP), "pcGetGdbPath");
ZLK_EXT_ABORTS(const char *, gdbtExtGetProcessorGdbFlags, (vmiProcessorP), "pcGetGdbFlags");
ZLK_EXT_ABORTS(const char *, gdbtExtGetProcessorGdbInitCommands, (vmiProcessorP),
               "pcGetGdbInitCommands");
ZLK_EXT_ABORTS(bool, gdbtExtGetProcessorGdbBasic, (vmiProcessorP), "pcGetGdbBasic");
ZLK_EXT_ABORTS(vmiProcessorP, gdbtExtGetNextProcessor, (vmiSchedRootP, vmiProcessorP),
               "pcGetNextProcessorInOrder");
ZLK_EXT_ABORTS(vmiProcessorP, gdbtExtGetNextPSE, (vmiSchedRootP, vmiProcessorP),
               "pcGetNextPSEInOrder");
ZLK_EXT_ABORTS(vmiProcessorP, gdbtExtGetPSEBase, (vmiProcessorP), "pseGetPeripheralBase");
ZLK_EXT_ABORTS(bool, gdbtExtIsPSEBase, (vmiProcessorP), "pseIsBase");
ZLK_EXT_ABORTS(vmiProcessorP, gdbtExtNextThread, (vmiProcessorP, vmiProcessorP), "nlNextThread");
ZLK_EXT_ABORTS(void, gdbtExtSetPSEDiagLevel, (vmiProcessorP, uint32_t), "pseSetDiagnostics");
ZLK_EXT_ABORTS(bool, gdbtExtRunPSEConstructors, (void), "nlStopAfterPSEConstruction");
ZLK_EXT_ABORTS(bool, gdbtExtIsSchedulable, (vmiProcessorP), "pcIsSchedulable");
ZLK_EXT_ABORTS(bool, gdbtExtIsLeaf, (vmiProcessorP), "pcIsLeaf");
ZLK_EXT_ABORTS(bool, gdbtExtIsDebugVisible, (vmiProcessorP), "nlIsDebugVisible");
ZLK_EXT_ABORTS(vmiProcessorP, gdbtExtGetProcessorById, (vmiSchedRootP, uint32_t),
               "pcProcessorById");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetProcessorId, (vmiProcessorP), "pcGetThreadId");
ZLK_EXT_ABORTS(vmiProcessorP, gdbtExtGetProcessorGroupReference, (vmiProcessorP),
               "cfGetVmiProcessorGroupReference");
ZLK_EXT_ABORTS(vmiProcessorP *, gdbtExtCandidateProcList, (void), "nlCandidateProcList");
ZLK_EXT_ABORTS(uint32_t, gdbtExtCandidateProcs, (void), "nlCandidateProcs");
ZLK_EXT_ABORTS(const char *, gdbtExtGetProcVlnvName, (vmiProcessorP),
               "the VLNV name of pcGetProcInfo");
ZLK_EXT_ABORTS(bool, gdbtExtGetProcessorHasDebugHelper, (vmiProcessorP),
               "pcGetProcInfo names a debug support library");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetProcessorAddrBits, (vmiProcessorP),
               "pcGetDataDomain, memGetDomainAddressBits");
ZLK_EXT_ABORTS(const char *, gdbtExtGetPlatformName, (void), "nlHighestName of nlDebugPlatform");

// Registers of peripheral programs.
ZLK_EXT_ABORTS(pseRegisterP, gdbtExtGetNextPseReg, (vmiProcessorP, pseRegisterP),
               "pseGetNextRegister");
ZLK_EXT_ABORTS(pseRegisterP, gdbtExtGetNthPseReg, (vmiProcessorP, uint32_t), "pseGetNthRegister");
ZLK_EXT_ABORTS(const char *, gdbtExtGetPseRegName, (pseRegisterP), "pseGetRegisterName");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetPseRegBytes, (pseRegisterP), "pseGetRegisterBytes");
ZLK_EXT_ABORTS(bool, gdbtExtReadPseReg, (pseRegisterP, void *), "pseViewRegisterValue");
ZLK_EXT_ABORTS(bool, gdbtExtWritePseReg, (pseRegisterP, const void *), "pseSetRegisterValue");

// Registers of processors.
ZLK_EXT_ABORTS(vmiRegInfoCP, gdbtExtGetIndexedReg, (vmiProcessorP, uint32_t, uint32_t),
               "pcGetIndexedRegInfo");
ZLK_EXT_ABORTS(vmiRegGroupCP, gdbtExtGetRegGroup, (vmiRegInfoCP), "pcGetRegGroup");
ZLK_EXT_ABORTS(bool, gdbtExtReadReg, (vmiProcessorP, vmiRegInfoCP, void *), "pcReadReg");
ZLK_EXT_ABORTS(bool, gdbtExtWriteReg, (vmiProcessorP, vmiRegInfoCP, const void *), "pcWriteReg");
uint32_t gdbtExtReadRegs(vmiProcessorP, void *) { return 0; }
ZLK_EXT_ABORTS(bool, gdbtExtIsRegReadOnly, (vmiProcessorP, vmiRegInfoCP), "pcIsRegReadOnly");
ZLK_EXT_ABORTS(vmiRegGroupCP, gdbtExtGetNextRegGroup, (vmiProcessorP, vmiRegGroupCP),
               "pcGetNextRegGroup");
ZLK_EXT_ABORTS(vmiRegGroupCP, gdbtExtGetRegGroupByName, (vmiProcessorP, const char *),
               "pcGetRegGroupByName");
ZLK_EXT_ABORTS(const char *, gdbtExtGetRegGroupName, (vmiRegGroupCP), "the group's name field");
ZLK_EXT_ABORTS(vmiRegInfoCP, gdbtExtGetNextReg, (vmiProcessorP, vmiRegInfoCP, uint32_t),
               "pcGetNextRegInfo without group");
ZLK_EXT_ABORTS(vmiRegInfoCP, gdbtExtGetNextRegInGroup,
               (vmiProcessorP, vmiRegGroupCP, vmiRegInfoCP, uint32_t), "pcGetNextRegInfo");
ZLK_EXT_ABORTS(vmiRegInfoCP, gdbtExtGetRegInfoByName, (vmiProcessorP, const char *),
               "pcGetRegDescByName with flag 0");
ZLK_EXT_ABORTS(const char *, gdbtExtGetRegInfoName, (vmiRegInfoCP), "the description's name field");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetRegInfoBits, (vmiRegInfoCP), "the description's width in bits");
ZLK_EXT_ABORTS(vmiPRegUsage, gdbtExtRegUsage, (vmiProcessorP, vmiRegInfoCP), "pcRegUsage (reg)");
ZLK_EXT_ABORTS(void, gdbtExtSetRegIndex, (vmiProcessorP, vmiRegInfoCP, uint32_t),
               "pcSetRegIndex (reg, index)");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetRegIndex, (vmiProcessorP, vmiRegInfoCP), "pcGetRegIndex (reg)");
vmiWatchHandleP gdbtExtAddRegWatchpoint(vmiProcessorP processor, vmiRegInfoCP reg) {
    return reinterpret_cast<vmiWatchHandleP>(
        pcAddRegisterWatchpoint(processor, reg, nullptr, nullptr, 1, nullptr));
}

// Program counter, execution, breakpoints and tracing.
ZLK_EXT_ABORTS(uint64_t, gdbtExtGetPC, (vmiProcessorP), "pcGetFullPC");
ZLK_EXT_ABORTS(bool, gdbtExtIsProcessorInDelaySlot, (vmiProcessorP),
               "pcGetPC reports a delay-slot offset");
ZLK_EXT_ABORTS(uint64_t, gdbtExtNextInstruction, (vmiProcessorP, uint64_t), "pcNextInstruction");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetSimAttrs, (vmiProcessorP), "pcGetSimAttrs");
ZLK_EXT_ABORTS(uint64_t, gdbtExtGetExactICount, (vmiProcessorP, uint32_t),
               "pcGetProcessorClocks, pcGetExecutedICount, pcGetExactICount");
ZLK_EXT_ABORTS(double, gdbtExtGetIPS, (vmiProcessorP), "pcGetProcessorIPS");
ZLK_EXT_ABORTS(uint64_t, gdbtExtGetEndSlice, (vmiProcessorP), "pcGetEndSlice");
ZLK_EXT_ABORTS(uint32_t, gdbtExtRunSingleProcessor, (vmiProcessorP),
               "pcDbgRunSingleProcessor, pcGetStopReason");
ZLK_EXT_ABORTS(void, gdbtExtStopCurrentProcessor, (void), "pcTriggerEventPoint");
ZLK_EXT_ABORTS(void, gdbtExtInterruptSimulator, (vmiProcessorP),
               "pcInterruptExecution (1, processor)");
ZLK_EXT_ABORTS(void, gdbtExtFreezeProcessor, (vmiProcessorP), "pcSetFlag, flag 1");
ZLK_EXT_ABORTS(void, gdbtExtUnfreezeProcessor, (vmiProcessorP), "pcClearFlag, flag 1");
ZLK_EXT_ABORTS(bool, gdbtExtProcessorIsFrozen, (vmiProcessorP), "pcGetFlag, flag 1");
bool gdbtExtSetProcessorAddressBreakpoint(vmiProcessorP processor, uint64_t address) {
    pcSetProcessorBreakpoint(processor, address);
    return true;
}
bool gdbtExtClearProcessorAddressBreakpoint(vmiProcessorP processor, uint64_t address) {
    return pcClearProcessorBreakpoint(processor, address);
}
ZLK_EXT_ABORTS(void, gdbtExtSetProcessorICountBreakpoint, (vmiProcessorP, uint64_t, uint32_t),
               "pcSetInstructionCountBreakpoint");
ZLK_EXT_ABORTS(void, gdbtExtClearProcessorICountBreakpoint, (vmiProcessorP),
               "pcClearInstructionCountBreakpoint");
ZLK_EXT_ABORTS(bool, gdbtExtIsAddressIntercepted, (vmiProcessorP, uint64_t),
               "pcIsAddressIntercepted");
void gdbtExtTraceOn(vmiProcessorP processor, uint64_t after, uint32_t flags) { pcSetTraceOn(processor, after, flags); }
void gdbtExtTraceOff(vmiProcessorP processor, uint64_t after) { pcSetTraceOff(processor, after); }
ZLK_EXT_ABORTS(void, gdbtExtSetAPITrace, (vmiProcessorP, bool), "pcSetTraceIntercept, mask 0x8000");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetAPITrace, (vmiProcessorP), "64 or 1 by pcGetTraceIntercept");
void gdbtExtTraceBufferDump(vmiSchedRootP root) {
    pcSchedRootDumpTraceBuffer(reinterpret_cast<pcSchedRoot *>(root));
}
ZLK_EXT_ABORTS(const char *, gdbtExtDisassemble, (vmiProcessorP, uint64_t, uint32_t, bool),
               "pcDisassemble, pcSetPhysicalMode");
ZLK_EXT_ABORTS(const char *, gdbtExtDisassemblePC, (vmiProcessorP), "pcDisassembleThisPC");
ZLK_EXT_ABORTS(bool, gdbtExtLoadProgram, (vmiProcessorP, const char *, uint8_t, uint8_t),
               "nlProcessorLoadProgram (processor, path, flag1, flag2, flag1)");
ZLK_EXT_ABORTS(bool, gdbtExtBreakOnAssert, (bool), "pcSetBreakOnAssertion");

// Stop reasons and the scheduler.
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetSimStopReason, (vmiProcessorP), "pcGetStopReason");
ZLK_EXT_ABORTS(const char *, gdbtExtGetSimStopReasonString, (vmiProcessorP),
               "pcGetStopReasonString");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetTerminationType, (vmiProcessorP), "pcGetTerminationType");
ZLK_EXT_ABORTS(bool, gdbtExtGetSimulationFinished, (vmiSchedRootP),
               "pcSchedRootSimulationFinished");
ZLK_EXT_ABORTS(double, gdbtExtGetCurrentTime, (vmiSchedRootP), "pcSchedRootGetCurrentTime");
ZLK_EXT_ABORTS(uint32_t, gdbtExtPlatformStopReason, (vmiSchedRootP),
               "pcSchedRootGetStopReasonOrFreeze");
ZLK_EXT_ABORTS(bool, gdbtExtSetTimeSlice, (vmiSchedRootP, double), "pcSchedRootSetTimeSlice");
ZLK_EXT_ABORTS(bool, gdbtExtGetTimeSlice, (vmiSchedRootP, double *), "pcSchedRootGetTimeSlice");
ZLK_EXT_ABORTS(void, gdbtExtSetSimulationStopTime, (vmiSchedRootP, bool, double),
               "nlSchedSetDebugStopTime");
ZLK_EXT_ABORTS(bool, gdbtExtSigIntPending, (void), "pcSigIntPending");
ZLK_EXT_ABORTS(void, gdbtExtSimulationFinish, (vmiSchedRootP), "nlProcessorsFinish");

// Memory.
ZLK_EXT_ABORTS(uint32_t, gdbtExtReadProcessorMemory,
               (vmiProcessorP, uint64_t, void *, uint32_t, bool, bool), "memReadNByteDomainDebug");
ZLK_EXT_ABORTS(uint32_t, gdbtExtWriteProcessorMemory,
               (vmiProcessorP, uint64_t, const void *, uint32_t, bool, bool),
               "memWriteNByteDomainDebug");
ZLK_EXT_ABORTS(bool, gdbtExtGetProgramVirtualAddress, (vmiProcessorP, const char *, uint64_t *),
               "pcGetProgramAddressVirtual");
ZLK_EXT_ABORTS(memDomainP, gdbtExtDomainNext, (memDomainP),
               "pcSchedGetDomainList of nlSchedRootDebugCurrent, memGetNextDomain");
const char *gdbtExtDomainName(memDomainP domain) { return memGetDomainName(domain); }
void gdbtExtDomainDebug(memDomainP domain) { memDebugDomain(domain, 0); }
void gdbtExtMemNotifier(vmiProcessorP, uint64_t, uint32_t) {}

// Watchpoints.
ZLK_EXT_ABORTS(vmiWatchHandleP, gdbtExtAddWatchpoint,
               (vmiProcessorP, uint8_t, uint64_t, uint64_t, uint64_t, uint64_t, bool),
               "nlWatchpointAdd");
void gdbtExtDeleteWatchpoint(vmiWatchHandleP wp) { wpFree(reinterpret_cast<wpWatchpoint *>(wp)); }
void gdbtExtResetWatchpoint(vmiWatchHandleP wp) {
    wpResetTriggeredWatchpoint(reinterpret_cast<wpWatchpoint *>(wp));
}
ZLK_EXT_ABORTS(vmiWatchHandleP, gdbtExtGetFirstTriggeredWatchpoint, (vmiProcessorP),
               "nlTriggeredWatchpointFirst of opiCurrentModule");
ZLK_EXT_ABORTS(vmiWatchHandleP, gdbtExtGetNextTriggeredWatchpoint, (vmiWatchHandleP),
               "nlTriggeredWatchpointNext of opiCurrentModule");
ZLK_EXT_ABORTS(uint64_t, gdbtExtGetWatchpointLoAddr, (vmiWatchHandleP), "wpMethods getLowAddress");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetWatchpointType, (vmiWatchHandleP),
               "access kind 0, 1, other to 2, 1, 3");

// Symbols, source lines and the debug helpers of intercept libraries.
ZLK_EXT_ABORTS(const char *, gdbtExtSymbolLookup, (vmiProcessorP, uint64_t, uint64_t *),
               "pcSymbolLookup");
ZLK_EXT_ABORTS(bool, gdbtExtGetAddressByName, (vmiProcessorP, const char *, uint64_t *),
               "pcGetProgramSymbolByName, ofdGetLabelAddr");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetLineRef, (vmiProcessorP, uint64_t, const char **, uint32_t *),
               "pcGetFLByAddr, ofdGetLineFileName, ofdGetLineNumber");
ZLK_EXT_ABORTS(uint32_t, gdbtExtObjfileLineByAddr,
               (vmiProcessorP, const char **, uint32_t *, uint64_t), "as gdbtExtGetLineRef");
ZLK_EXT_ABORTS(bool, gdbtExtFindFileLine, (vmiProcessorP, const char *, uint32_t, uint64_t *),
               "pcFindFileLine");
ZLK_EXT_ABORTS(void, gdbtExtGetExecFiles, (vmiProcessorP, gdbtExtFileFn, void *),
               "pcAllFileLineFiles");
ZLK_EXT_ABORTS(uint32_t, gdbtExtStartLineStep, (vmiProcessorP, uint32_t, const char *, uint32_t),
               "pcLineStepBegin");
ZLK_EXT_ABORTS(uint32_t, gdbtExtLineStepIterate, (vmiProcessorP, uint32_t, const char *, uint32_t),
               "pcLineStepIterate");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetStack, (vmiProcessorP, uint64_t *, uint32_t), "pcGetStack");
ZLK_EXT_ABORTS(bool, gdbtExtEvaluateExpression, (vmiProcessorP, const char *, stringVar),
               "pcEvaluateExpression");
bool gdbtExtSetDebugScope(vmiProcessorP processor, const char *scope) { return pcSetDebugScope(processor, scope); }
const char *gdbtExtGetCurrentScope(vmiProcessorP processor) { return pcGetCurrentScope(processor); }
const char *gdbtExtGetDebugScope(vmiProcessorP processor) { return pcGetDebugScope(processor); }

// Modes and exceptions.
ZLK_EXT_ABORTS(vmiModeInfoCP, gdbtExtGetNextModeInfo, (vmiProcessorP, vmiModeInfoCP),
               "pcGetNextModeInfo");
ZLK_EXT_ABORTS(vmiModeInfoCP, gdbtExtGetMode, (vmiProcessorP), "pcGetModeInfo");
ZLK_EXT_ABORTS(const char *, gdbtExtModeName, (vmiModeInfoCP), "opiModeName");
ZLK_EXT_ABORTS(vmiExceptionInfoCP, gdbtExtGetNextExceptInfo, (vmiProcessorP, vmiExceptionInfoCP),
               "pcGetNextExceptionInfo");
ZLK_EXT_ABORTS(vmiExceptionInfoCP, gdbtExtGetExcept, (vmiProcessorP), "pcGetExceptionInfo");
ZLK_EXT_ABORTS(const char *, gdbtExtExceptName, (vmiExceptionInfoCP), "opiExceptionName");

// Nets.
ZLK_EXT_ABORTS(bool, gdbtExtSetNet, (vmiProcessorP, const char *, uint64_t), "nlSetNet");
ZLK_EXT_ABORTS(bool, gdbtExtGetNet, (vmiProcessorP, const char *, uint64_t *), "nlGetNet");
ZLK_EXT_ABORTS(uint32_t, gdbtExtGetNetPortHandle, (vmiProcessorP, const char *),
               "nlObjectNetPortHandle, caller \"gdbtarget\"");
ZLK_EXT_ABORTS(void, gdbtExtTogglePin, (vmiProcessorP, uint32_t),
               "nlProcessorNetPortWrite 1, then 0");
ZLK_EXT_ABORTS(void, gdbtExtShowNets, (void), "nlModuleNetShow of opiCurrentModule");

// Model commands, checkpoints and text output.
ZLK_EXT_ABORTS(void, gdbtExtGetModelCommands, (gdbtExtCommandFn, cmdArgsFn, void *, bool),
               "nlAllCommands");
ZLK_EXT_ABORTS(void, gdbtExtGetModelCompressedCommands, (gdbtExtCommandFn, cmdArgsFn, void *),
               "nlAllCommandsCompressed");
ZLK_EXT_ABORTS(const char *, gdbtExtCallCommand,
               (const char *, const char *, const char *, int, const char **),
               "nlCommandCallByName on nlDebugPlatform");
ZLK_EXT_ABORTS(void, gdbtExtInvalidateCache, (void),
               "cmdChanged, nlCommandMakeNew of opiCurrentModule");
ZLK_EXT_ABORTS(bool, gdbtExtSaveCheckpoint, (const char *),
               "nlRootModuleStateSaveFile of opiCurrentModule");
ZLK_EXT_ABORTS(bool, gdbtExtRestoreCheckpoint, (const char *),
               "nlRootModuleStateRestoreFile of opiCurrentModule");
messageRedirectP gdbtExtSetTextOutputFn(iRedirectLineFn callback, void *user) {
    return iMessageRedirect(callback, nullptr, user, false);
}
void gdbtExtUnsetTextOutputFn(messageRedirectP handle) { iMessageCancelRedirect(handle); }

// View objects.
void gdbtExtAddEventCallback(dvEventP event, dvListenerFn callback, void *user) {
    dvAddEventListener(event, callback, user);
}
void gdbtExtRemoveEventCallback(dvEventP event, dvListenerFn callback, void *user) {
    dvRemoveEventListener(event, callback, user);
}
void gdbtExtRemoveEventCallbacks(void) {}
dvObjectP gdbtExtFindViewobject(const char *pattern) { return dvFindObject(pattern); }
dvActionP gdbtExtFindAction(const char *pattern) { return dvFindAction(pattern); }
dvEventP gdbtExtFindEventsIn(const char *pattern) { return dvFindEventsIn(pattern); }
dvEventP gdbtExtFindEvent(const char *pattern) { return dvFindEvent(pattern); }
const char *gdbtExtGetObjectPath(dvObjectP object) { return dvGetObjectPath(object); }
const char *gdbtExtGetObjectDescription(dvObjectP object) { return dvGetObjectDescription(object); }
stringVar gdbtExtGetObjectValue(dvObjectP object) { return dvGetObjectValueString(object); }
const char *gdbtExtGetActionName(dvActionP action) { return dvGetActionName(action); }
const char *gdbtExtGetActionPath(dvActionP action) { return dvGetActionPath(action); }
const char *gdbtExtGetActionDescription(dvActionP action) { return dvGetActionDescription(action); }
const char *gdbtExtGetEventName(dvEventP event) { return dvGetEventName(event); }
const char *gdbtExtGetEventPath(dvEventP event) { return dvGetEventPath(event); }
const char *gdbtExtGetEventDescription(dvEventP event) { return dvGetEventDescription(event); }
dvEventP gdbtExtGetNextEvent(dvObjectP object, dvEventP previous) {
    return dvNextEvent(object, previous);
}
dvActionP gdbtExtGetNextAction(dvObjectP object, dvActionP previous) {
    return dvGetNextAction(object, previous);
}
dvActionP gdbtExtActionById(uint32_t id) { return dvActionById(id); }
dvObjectP gdbtExtViewObjectById(uint32_t id) { return dvViewObjectById(id); }
dvEventP gdbtExtViewEventById(uint32_t id) { return dvViewEventById(id); }
uint32_t gdbtExtViewEventId(dvEventP event) { return dvViewEventId(event); }
uint32_t gdbtExtViewObjectId(dvObjectP object) { return dvViewObjectId(object); }
uint32_t gdbtExtActionId(dvActionP action) { return dvActionId(action); }
int32_t gdbtExtInvokeViewAction(dvActionP action) { return dvInvokeAction(action); }
void gdbtExtViewPrintTree(dvObjectP object) { dvPrintTree(object); }
