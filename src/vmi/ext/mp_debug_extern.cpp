// Forwarders of the multiprocessor debug layer. A line ZLK_EXT_ABORTS(...) ends the run naming the
// forwarder until the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/mp_debug_extern.h"
#include "vmi/ext/abort_forwarder.h"

// Processors and peripheral programs; the scheduler root is the debug scheduler root.
ZLK_EXT_ABORTS(uint32_t, qdxExtPmGetStopReason, (vmiProcessorP), "pcGetStopReason");
ZLK_EXT_ABORTS(const char *, qdxExtPmGetName, (vmiProcessorP), "pcGetName");
ZLK_EXT_ABORTS(const char *, qdxExtPmGetGdbPath, (vmiProcessorP), "pcGetGdbPath");
ZLK_EXT_ABORTS(const char *, qdxExtPmGetGdbFlags, (vmiProcessorP), "pcGetGdbFlags");
ZLK_EXT_ABORTS(const char *, qdxExtPmGetGdbCmds, (vmiProcessorP), "pcGetGdbInitCommands");
ZLK_EXT_ABORTS(bool, qdxExtPmGetGdbBasic, (vmiProcessorP), "pcGetGdbBasic");
ZLK_EXT_ABORTS(const char *, qdxExtPmGetDebugExe, (vmiProcessorP, uint64_t *),
               "nlProcessorGetApplication");
ZLK_EXT_ABORTS(uint32_t, qdxExtPmGetPSEName, (vmiProcessorP, stringVar), "pseDisplayName");
ZLK_EXT_ABORTS(vmiProcessorP, qdxExtPmGetPSERoot, (vmiProcessorP), "pseGetPeripheralBase");
ZLK_EXT_ABORTS(bool, qdxExtPSEIsBase, (vmiProcessorP), "pseIsBase");
ZLK_EXT_ABORTS(uint64_t, qdxExtPmGetPC, (vmiProcessorP), "pcGetFullPC");
ZLK_EXT_ABORTS(const char *, qdxExtPmGetProcessorType, (vmiProcessorP), "pcGetVLNVName");
ZLK_EXT_ABORTS(bool, qdxExtPmIsFrozen, (vmiProcessorP), "pcGetFlag, flag 1");
ZLK_EXT_ABORTS(bool, qdxExtPmRunSingleProcessor, (vmiProcessorP),
               "pcDbgRunSingleProcessor, then true");
ZLK_EXT_ABORTS(uint32_t, qdxExtGetStopReason, (void),
               "pcSchedRootGetStopReasonOrFreeze of nlSchedRootDebugCurrent");
ZLK_EXT_ABORTS(vmiProcessorP, qdxExtPmGetNextProcessor, (vmiProcessorP),
               "pcGetNextProcessorInOrder skipping non-leaves (pcIsLeaf)");
ZLK_EXT_ABORTS(vmiProcessorP, qdxExtPmGetNextPSE, (vmiProcessorP), "pcGetNextPSEInOrder");
ZLK_EXT_ABORTS(vmiWatchHandleP, qdxExtPmGetFirstTriggeredWatchPoint, (void),
               "nlTriggeredWatchpointFirst of opiCurrentModule");

// Symbols and source lines.
ZLK_EXT_ABORTS(bool, qdxExtPmGetProgramAddressVirtual, (vmiProcessorP, const char *, uint64_t *),
               "pcGetProgramAddressVirtual");
ZLK_EXT_ABORTS(bool, qdxExtPmGetProgramAddressByName, (vmiProcessorP, const char *, uint64_t *),
               "as gdbtExtGetAddressByName");
ZLK_EXT_ABORTS(bool, qdxExtPmIsAddressIntercepted, (vmiProcessorP, uint64_t),
               "pcIsAddressIntercepted");
ZLK_EXT_ABORTS(const char *, qdxExtPmSymbolLookup, (vmiProcessorP, uint64_t, uint64_t *),
               "pcSymbolLookup");
ZLK_EXT_ABORTS(bool, qdxExtFindFileLine, (vmiProcessorP, const char *, uint32_t, uint64_t *),
               "pcFindFileLine");
ZLK_EXT_ABORTS(uint32_t, qdxExtObjfileLineByAddr,
               (vmiProcessorP, const char **, uint32_t *, uint64_t), "as gdbtExtObjfileLineByAddr");
ZLK_EXT_ABORTS(uint32_t, qdxExtGetStack, (vmiProcessorP, uint64_t *, uint32_t), "pcGetStack");

// GDB processes.
ZLK_EXT_ABORTS(gdbwProcessP, qdxExtGdbCreateProcess,
               (const char *, const char *, const char *, const char *, const char *, uint64_t),
               "gdbwCreateProcess");
ZLK_EXT_ABORTS(bool, qdxExtGdbAttachTarget, (gdbwProcessP, vmiProcessorP, void *),
               "gdbwAttachTarget");
ZLK_EXT_ABORTS(void, qdxExtGdbDetachTarget, (gdbwProcessP), "gdbwDetachTarget");
ZLK_EXT_ABORTS(void, qdxExtGdbExit, (gdbwProcessP), "gdbwExit");
ZLK_EXT_ABORTS(bool, qdxExtGdbIsRunning, (gdbwProcessP), "gdbwIsTargetRunning");
ZLK_EXT_ABORTS(void, qdxExtGdbStop, (gdbwProcessP, uint32_t, bool), "gdbwStopTarget");
ZLK_EXT_ABORTS(void, qdxExtGdbRefresh, (gdbwProcessP, bool), "gdbwRefresh");
ZLK_EXT_ABORTS(bool, qdxExtGdbContinue, (gdbwProcessP, const char *), "gdbwContinue");
ZLK_EXT_ABORTS(int, qdxExtGetPID, (gdbwProcessP), "gdbwGetPID");
ZLK_EXT_ABORTS(bool, qdxExtExpired, (gdbwProcessP), "gdbwExpired");
ZLK_EXT_ABORTS(bool, qdxExtGdbEvaluateExpression, (gdbwProcessP, const char *, stringVar, bool),
               "gdbwEvaluateExpression");
ZLK_EXT_ABORTS(uint32_t, qdxExtGdbEvaluateCodeLocation,
               (gdbwProcessP, const char *, uint32_t, uint64_t *, uint32_t, stringVar, stringVar,
                stringVar, uint32_t *, bool),
               "gdbwEvaluateCodeLocation");
ZLK_EXT_ABORTS(bool, qdxExtFrameInfo, (gdbwProcessP, gdbwFrameInfoP), "gdbwFrameInfo");
ZLK_EXT_ABORTS(bool, qdxExtGdbAddSymbolFile,
               (gdbwProcessP, const char *, const char *, const char *, bool), "gdbwAddSymbolFile");
ZLK_EXT_ABORTS(bool, qdxExtGdbLoadSymbolFile, (gdbwProcessP, const char *, bool),
               "gdbwLoadSymbolFile");
ZLK_EXT_ABORTS(void, qdxExtGdbAddSourcePath, (gdbwProcessP, const char *), "gdbwAddSourcePath");
ZLK_EXT_ABORTS(void, qdxExtGdbClearSourcePath, (gdbwProcessP), "gdbwClearSourcePath");
void qdxExtInstallMemNotifier(gdbwProcessP, gdbwExtMemNotifierFn) {}
void qdxExtGdbSetMemoryAccessMode(gdbwProcessP, uint32_t) {}

// View objects and message filters.
dvObjectP qdxExtDvFindObject(const char *pattern) { return dvFindObject(pattern); }
stringVar qdxExtDvGetObjectValueString(dvObjectP object) { return dvGetObjectValueString(object); }
void qdxExtDvAddEventNotificationCallback(dvEventNotifyFn callback, void *user) {
    dvAddEventNotificationCallback(callback, user);
}
void qdxExtDvRemoveEventNotificationCallback(dvEventNotifyFn callback, void *user) {
    dvRemoveEventNotificationCallback(callback, user);
}
uint32_t qdxExtNextTriggeredFilter(void) { return iMessageNextTriggeredFilter(true); }
