// Forwarders of the multiprocessor debug layer. A line ZLK_EXT_ABORTS(...) ends the run naming the
// forwarder until the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/mp_debug_extern.h"
#include "pse/pse.h"
#include "core/pc_core.h"
#include "core/pc_intercept.h"
#include "core/pc_query.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "debug/gdb_wrapper.h"
#include "session/debug_watch.h"
#include "session/runtime_control.h"
#include "session/session.h"
#include "vmi/ext/abort_forwarder.h"
#include "vmi/ext/gdb_target_extern.h"

// A platform function without a header of its own.
extern "C" const char *nlProcessorGetApplication(vmiProcessorP processor, uint64_t *offset);

// Processors and peripheral programs; the scheduler root is the debug scheduler root.
uint32_t qdxExtPmGetStopReason(vmiProcessorP processor) { return pcGetStopReason(processor); }
const char *qdxExtPmGetName(vmiProcessorP processor) { return pcGetName(processor); }
const char *qdxExtPmGetGdbPath(vmiProcessorP processor) { return pcGetGdbPath(processor); }
const char *qdxExtPmGetGdbFlags(vmiProcessorP processor) { return pcGetGdbFlags(processor); }
const char *qdxExtPmGetGdbCmds(vmiProcessorP processor) {
    return pcGetGdbInitCommands(processor);
}
bool qdxExtPmGetGdbBasic(vmiProcessorP processor) { return pcGetGdbBasic(processor); }
// Two results come from one lookup: the path as the return value and the load offset through the
// pointer. They fit the executable and loadOffset parameters of qdxExtGdbCreateProcess.
const char *qdxExtPmGetDebugExe(vmiProcessorP processor, uint64_t *loadOffset) {
    return nlProcessorGetApplication(processor, loadOffset);
}
// The text goes into the caller's name, while the number from pseDisplayName is returned
// unchanged.
uint32_t qdxExtPmGetPSEName(vmiProcessorP instance, stringVar name) { return pseDisplayName(instance, name); }
vmiProcessorP qdxExtPmGetPSERoot(vmiProcessorP instance) { return pseGetPeripheralBase(instance); }
bool qdxExtPSEIsBase(vmiProcessorP instance) { return pseIsBase(instance); }
uint64_t qdxExtPmGetPC(vmiProcessorP processor) { return pcGetFullPC(processor); }
const char *qdxExtPmGetProcessorType(vmiProcessorP processor) { return pcGetVLNVName(processor); }
// Reads the processor's flag with selector 1 on each call. Nothing is cached here, so the answer
// holds only for the moment of asking.
bool qdxExtPmIsFrozen(vmiProcessorP processor) { return pcGetFlag(processor, 1); }
bool qdxExtPmRunSingleProcessor(vmiProcessorP processor) {
    // This call yields nothing that is checked here, so the true below is unconditional. It tells
    // the caller that the request was passed on, not how the processor fared.
    pcDbgRunSingleProcessor(processor);
    return true;
}
// Compares handles and nothing more. If leaf A is current, asking about A gives true, but asking
// about the container that holds A gives false.
bool qdxExtPmIsExecuting(vmiProcessorP processor) { return pcGetCurrentProcessor() == processor; }
uint32_t qdxExtGetStopReason(void) {
    // The reason belongs to the debug scheduler root as a whole. For the reason of one processor,
    // use qdxExtPmGetStopReason.
    return pcSchedRootGetStopReasonOrFreeze(nlSchedRootDebugCurrent());
}
// Never an SMP container: only leaves are debugged as processors.
vmiProcessorP qdxExtPmGetNextProcessor(vmiProcessorP previous) {
    // The root is fetched once, before the loop, so that each step of one walk follows the order
    // of the same root.
    pcSchedRoot *root = nlSchedRootDebugCurrent();
    vmiProcessorP next = previous;
    // The step comes before the test, so previous is not returned again even when it is a leaf
    // itself. With an order of C, A, B where C is a container, previous C gives A, and A gives B.
    // If two containers follow each other, the loop passes over both in one call.
    do {
        next = pcGetNextProcessorInOrder(root, next);
    } while (next && !pcIsLeaf(next));
    // Either a leaf or null. The loop tests next for null before calling pcIsLeaf, so the end of
    // the order stops the walk and pcIsLeaf is not asked about a null handle.
    return next;
}
vmiProcessorP qdxExtPmGetNextPSE(vmiProcessorP previous) {
    // One step only, without the leaf filter of qdxExtPmGetNextProcessor: whatever instance the
    // order gives next is returned as it is.
    return pcGetNextPSEInOrder(nlSchedRootDebugCurrent(), previous);
}
vmiWatchHandleP qdxExtPmGetFirstTriggeredWatchPoint(void) {
    // The search is limited by the module that is current at the time of the call, so the caller's
    // context matters. The cast changes only the type of the handle, not its value, and null stays
    // null.
    return reinterpret_cast<vmiWatchHandleP>(nlTriggeredWatchpointFirst(nullptr, opiCurrentModule()));
}

// Symbols and source lines.
bool qdxExtPmGetProgramAddressVirtual(vmiProcessorP processor, const char *name,
                                      uint64_t *address) {
    return pcGetProgramAddressVirtual(processor, name, address);
}
bool qdxExtPmGetProgramAddressByName(vmiProcessorP processor, const char *name,
                                     uint64_t *address) {
    // Served by the GDB target layer, whereas qdxExtPmGetProgramAddressVirtual asks the core. The
    // signatures are the same but the sources are not, so one can't be swapped for the other
    // without checking the result.
    return gdbtExtGetAddressByName(processor, name, address);
}
bool qdxExtPmIsAddressIntercepted(vmiProcessorP processor, uint64_t address) {
    return pcIsAddressIntercepted(processor, address);
}
// Works in the opposite direction to the two address lookups above: the address goes in, the name
// is returned and the offset comes back through the pointer.
const char *qdxExtPmSymbolLookup(vmiProcessorP processor, uint64_t address, uint64_t *offset) {
    return pcSymbolLookup(processor, address, offset);
}
uint32_t qdxExtFindFileLine(vmiProcessorP processor, const char *file, uint32_t line,
                            uint64_t *addresses, uint32_t *actualLine, uint32_t maximum) {
    // maximum is the limit passed along with addresses, so the caller must provide room for that
    // many entries. The line asked for and actualLine are separate, so the caller can compare
    // them.
    return pcFindFileLine(processor, file, line, addresses, actualLine, maximum);
}
uint32_t qdxExtObjfileLineByAddr(vmiProcessorP processor, const char **file, uint32_t *line,
                                  uint64_t address) {
    // The order of arguments changes here: address is last in the forwarder but second in
    // gdbtExtGetLineRef, ahead of file and line.
    return gdbtExtGetLineRef(processor, address, file, line);
}
uint32_t qdxExtGetStack(vmiProcessorP processor, uint64_t *frames, uint32_t maximum) {
    return pcGetStack(processor, frames, maximum);
}

// GDB processes.
gdbwProcessP qdxExtGdbCreateProcess(const char *gdbPath, const char *gdbFlags,
                                    const char *initCommands, const char *executable,
                                    const char *processorName, uint64_t loadOffset) {
    // The first five parameters have the same type, so the compiler would accept them in a wrong
    // order. Keep both lists in step when changing either.
    return gdbwCreateProcess(gdbPath, gdbFlags, initCommands, executable, processorName, loadOffset);
}
bool qdxExtGdbAttachTarget(gdbwProcessP gdb, vmiProcessorP processor, void *consoleOwner) {
    return gdbwAttachTarget(gdb, processor, consoleOwner);
}
// Detaching and exiting are separate requests. This layer neither combines nor orders them, so the
// sequence is up to the caller.
void qdxExtGdbDetachTarget(gdbwProcessP gdb) { gdbwDetachTarget(gdb); }
void qdxExtGdbExit(gdbwProcessP gdb) { gdbwExit(gdb); }
// The question put to the wrapper is whether the target runs, which is not the same as whether the
// GDB process exists.
bool qdxExtGdbIsRunning(gdbwProcessP gdb) { return gdbwIsTargetRunning(gdb); }
void qdxExtGdbStop(gdbwProcessP gdb, uint32_t reason, bool quiet) { gdbwStopTarget(gdb, reason, quiet); }
void qdxExtGdbRefresh(gdbwProcessP gdb, bool quiet) { gdbwRefresh(gdb, quiet); }
bool qdxExtGdbContinue(gdbwProcessP gdb, const char *argument) { return gdbwContinue(gdb, argument); }
int qdxExtGetPID(gdbwProcessP gdb) { return gdbwGetPID(gdb); }
bool qdxExtExpired(gdbwProcessP gdb) { return gdbwExpired(gdb); }
bool qdxExtGdbEvaluateExpression(gdbwProcessP gdb, const char *expression, stringVar result,
                                 bool quietErrors) {
    return gdbwEvaluateExpression(gdb, expression, result, quietErrors);
}
uint32_t qdxExtGdbEvaluateCodeLocation(gdbwProcessP gdb, const char *location, uint32_t ignored,
                                       uint64_t *addresses, uint32_t maximum, stringVar fileName,
                                       stringVar fullName, stringVar function, uint32_t *line,
                                       bool quiet) {
    // ignored is still handed on, so its position has to be kept. One call can fill the addresses
    // up to maximum, three strings and the line number.
    return gdbwEvaluateCodeLocation(gdb, location, ignored, addresses, maximum, fileName, fullName,
                                    function, line, quiet);
}
bool qdxExtFrameInfo(gdbwProcessP gdb, gdbwFrameInfoP info) { return gdbwFrameInfo(gdb, info); }
bool qdxExtGdbAddSymbolFile(gdbwProcessP gdb, const char *path, const char *offset,
                            const char *sections, bool quiet) {
    // Here offset and sections are text, unlike the numeric loadOffset given when the process is
    // created.
    return gdbwAddSymbolFile(gdb, path, offset, sections, quiet);
}
bool qdxExtGdbLoadSymbolFile(gdbwProcessP gdb, const char *path, bool quiet) {
    return gdbwLoadSymbolFile(gdb, path, quiet);
}
void qdxExtGdbAddSourcePath(gdbwProcessP gdb, const char *directory) {
    gdbwAddSourcePath(gdb, directory);
}
void qdxExtGdbClearSourcePath(gdbwProcessP gdb) { gdbwClearSourcePath(gdb); }
void qdxExtInstallMemNotifier(gdbwProcessP, gdbwExtMemNotifierFn) {}
void qdxExtGdbSetMemoryAccessMode(gdbwProcessP, uint32_t) {}

// View objects and message filters.
dvObjectP qdxExtDvFindObject(const char *pattern) { return dvFindObject(pattern); }
stringVar qdxExtDvGetObjectValueString(dvObjectP object) { return dvGetObjectValueString(object); }
// The callback and user are passed on without a wrapper, so the very same pair can later be given
// to qdxExtDvRemoveEventNotificationCallback.
void qdxExtDvAddEventNotificationCallback(dvEventNotifyFn callback, void *user) {
    dvAddEventNotificationCallback(callback, user);
}
void qdxExtDvRemoveEventNotificationCallback(dvEventNotifyFn callback, void *user) {
    dvRemoveEventNotificationCallback(callback, user);
}
// The argument is fixed at true, so callers of this layer can't choose the other setting.
uint32_t qdxExtNextTriggeredFilter(void) { return iMessageNextTriggeredFilter(true); }
