// Forwarders of the RSP server. A line ZLK_EXT_ABORTS(...) ends the run naming the forwarder until
// the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/gdb_target_extern.h"
#include "pse/pse.h"
#include "core/pc_query.h"
#include "core/pc_trace.h"
#include "memory/memory.h"
#include "vmi/ext/abort_forwarder.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_intercept.h"
#include "core/pc_registers.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "memory/mem_records.h"
#include "memory/watchpoint.h"
#include "platform/nl_periph.h"
#include "session/commands.h"
#include "session/debug_attach.h"
#include "session/debug_watch.h"
#include "session/driver.h"
#include "session/nets.h"
#include "common/model_command.h"
#include "objfile/objfile.h"
#include "session/runtime_control.h"
#include "session/flags_apply.h"
#include "session/session.h"

// Platform functions without a header of their own.
extern "C" {
// C linkage leaves parameter types out of the symbol name, so a declaration here that differs from
// its definition still links. Change both together.
const char *nlProcessorGetApplication(vmiProcessorP processor, uint64_t *offset);
const char *nlHighestName(nlModuleP module);
void *nlProcessorLoadProgram(vmiProcessorP processor, const char *path, void *, bool physical,
                             bool loadAll);
}

// Processors and peripheral programs.
const char *gdbtExtGetProcessorName(vmiProcessorP processor) { return pcGetName(processor); }
const char *gdbtExtGetThreadName(vmiProcessorP processor) { return pcGetThreadName(processor); }
bool gdbtExtGetProcessorIsPSE(vmiProcessorP processor) { return pcIsPSE(processor); }
uint32_t gdbtExtGetGdbSnapAddress(vmiProcessorP processor) { return pcGetGdbSnapAddress(processor); }
uint32_t gdbtExtGetPSEDisplayName(vmiProcessorP instance, stringVar name) { return pseDisplayName(instance, name); }
vmiEndian gdbtExtGetProcessorEndian(vmiProcessorP processor) {
    return pcGetProcessorDataEndian(processor);
}
const char *gdbtExtGetProcessorType(vmiProcessorP processor) { return pcGetVLNVName(processor); }
const char *gdbtExtGetPSEType(vmiProcessorP peripheral) { return nlPeripheralType(peripheral); }
const char *gdbtExtGetProcessorVariant(vmiProcessorP processor) { return pcGetVariant(processor); }
const char *gdbtExtGetProcessorExe(vmiProcessorP processor, uint64_t *loadOffset) {
    return nlProcessorGetApplication(processor, loadOffset);
}
const char *gdbtExtGetProcessorGdbPath(vmiProcessorP processor) { return pcGetGdbPath(processor); }
const char *gdbtExtGetProcessorGdbFlags(vmiProcessorP processor) { return pcGetGdbFlags(processor); }
const char *gdbtExtGetProcessorGdbInitCommands(vmiProcessorP processor) {
    return pcGetGdbInitCommands(processor);
}
bool gdbtExtGetProcessorGdbBasic(vmiProcessorP processor) { return pcGetGdbBasic(processor); }
vmiProcessorP gdbtExtGetNextProcessor(vmiSchedRootP root, vmiProcessorP previous) {
    return pcGetNextProcessorInOrder(root, previous);
}
// The scheduler root is one object under two types: vmiSchedRootP at this interface and
// pcSchedRoot in the engine. Where an engine function takes the second, the forwarder casts.
vmiProcessorP gdbtExtGetNextPSE(vmiSchedRootP root, vmiProcessorP previous) {
    return pcGetNextPSEInOrder(reinterpret_cast<pcSchedRoot *>(root), previous);
}
vmiProcessorP gdbtExtGetPSEBase(vmiProcessorP instance) { return pseGetPeripheralBase(instance); }
bool gdbtExtIsPSEBase(vmiProcessorP instance) { return pseIsBase(instance); }
vmiProcessorP gdbtExtNextThread(vmiProcessorP processor, vmiProcessorP previous) {
    return nlNextThread(processor, previous);
}
void gdbtExtSetPSEDiagLevel(vmiProcessorP instance, uint32_t level) { pseSetDiagnostics(instance, level); }
bool gdbtExtRunPSEConstructors(void) { return nlStopAfterPSEConstruction(); }
bool gdbtExtIsSchedulable(vmiProcessorP processor) { return pcIsSchedulable(processor); }
bool gdbtExtIsLeaf(vmiProcessorP processor) { return pcIsLeaf(processor); }
bool gdbtExtIsDebugVisible(vmiProcessorP processor) { return nlIsDebugVisible(processor); }
vmiProcessorP gdbtExtGetProcessorById(vmiSchedRootP root, uint32_t id) {
    return pcProcessorById(root, id);
}
uint32_t gdbtExtGetProcessorId(vmiProcessorP processor) { return pcGetThreadId(processor); }
vmiProcessorP gdbtExtGetProcessorGroupReference(vmiProcessorP processor) {
    return cfGetVmiProcessorGroupReference(processor);
}
vmiProcessorP *gdbtExtCandidateProcList(void) { return nlCandidateProcList(); }
uint32_t gdbtExtCandidateProcs(void) { return nlCandidateProcs(); }
const char *gdbtExtGetProcVlnvName(vmiProcessorP processor) {
    const vmiProcInfo *info = pcGetProcInfo(processor);
    return info ? info->vlnv.name : nullptr;
}
bool gdbtExtGetProcessorHasDebugHelper(vmiProcessorP processor) {
    const vmiProcInfo *info = pcGetProcInfo(processor);
    // True needs all three: a process information record, a helper name pointer and at least one
    // character in the name. A null name and an empty name both count as no helper, and the order
    // of the tests keeps a null pointer from being read.
    return info && info->debugHelper.name && info->debugHelper.name[0];
}
uint32_t gdbtExtGetProcessorAddrBits(vmiProcessorP processor) {
    // A processor without a data domain reports 0 bits, so 0 means that there is no domain rather
    // than a width.
    memDomain *domain = pcGetDataDomain(processor);
    return domain ? memGetDomainAddressBits(domain) : 0;
}
const char *gdbtExtGetPlatformName(void) { return nlHighestName(nlDebugPlatform()); }

// Registers of peripheral programs.
static pseRegister *pseReg(pseRegisterP reg) { return reinterpret_cast<pseRegister *>(reg); }
// Reverse of pseReg. Both casts keep null as null, so a null previous reaches pseGetNextRegister
// as null and a null result reaches the caller as null.
static pseRegisterP extReg(pseRegister *reg) { return reinterpret_cast<pseRegisterP>(reg); }
pseRegisterP gdbtExtGetNextPseReg(vmiProcessorP peripheral, pseRegisterP previous) { return extReg(pseGetNextRegister(peripheral, pseReg(previous))); }
pseRegisterP gdbtExtGetNthPseReg(vmiProcessorP peripheral, uint32_t n) { return extReg(pseGetNthRegister(peripheral, n)); }
const char *gdbtExtGetPseRegName(pseRegisterP reg) { return pseGetRegisterName(pseReg(reg)); }
uint32_t gdbtExtGetPseRegBytes(pseRegisterP reg) { return pseGetRegisterBytes(pseReg(reg)); }
// No length is passed for reading or writing, so the buffer must fit the register;
// gdbtExtGetPseRegBytes gives its size.
bool gdbtExtReadPseReg(pseRegisterP reg, void *buffer) { return pseViewRegisterValue(pseReg(reg), buffer); }
bool gdbtExtWritePseReg(pseRegisterP reg, const void *data) { return pseSetRegisterValue(pseReg(reg), data); }

// Registers of processors.
vmiRegInfoCP gdbtExtGetIndexedReg(vmiProcessorP processor, uint32_t index, uint32_t kind) {
    return pcGetIndexedRegInfo(processor, index, kind);
}
vmiRegGroupCP gdbtExtGetRegGroup(vmiRegInfoCP reg) { return pcGetRegGroup(reg); }
bool gdbtExtReadReg(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer) {
    // The engine gets no buffer length. Size the buffer from gdbtExtGetRegInfoBits, rounded up to
    // whole bytes: 32 bits need 4 bytes, 80 bits need 10.
    return pcReadReg(processor, reg, buffer);
}
bool gdbtExtWriteReg(vmiProcessorP processor, vmiRegInfoCP reg, const void *buffer) {
    return pcWriteReg(processor, reg, buffer);
}
uint32_t gdbtExtReadRegs(vmiProcessorP, void *) { return 0; }
bool gdbtExtIsRegReadOnly(vmiProcessorP processor, vmiRegInfoCP reg) {
    return pcIsRegReadOnly(processor, reg);
}
vmiRegGroupCP gdbtExtGetNextRegGroup(vmiProcessorP processor, vmiRegGroupCP previous) {
    return pcGetNextRegGroup(processor, previous);
}
vmiRegGroupCP gdbtExtGetRegGroupByName(vmiProcessorP processor, const char *name) {
    return pcGetRegGroupByName(processor, name);
}
// group must not be null here, unlike the mode and exception passed to gdbtExtModeName and
// gdbtExtExceptName, so test for the end of a group walk before asking for the name.
const char *gdbtExtGetRegGroupName(vmiRegGroupCP group) { return group->name; }
vmiRegInfoCP gdbtExtGetNextReg(vmiProcessorP processor, vmiRegInfoCP previous, uint32_t kind) {
    // The null group asks for a walk not tied to one group. gdbtExtGetNextRegInGroup makes the
    // same engine call with its own group, so passing null there gives the same walk as here.
    return pcGetNextRegInfo(processor, nullptr, previous, kind);
}
vmiRegInfoCP gdbtExtGetNextRegInGroup(vmiProcessorP processor, vmiRegGroupCP group,
                                      vmiRegInfoCP previous, uint32_t kind) {
    return pcGetNextRegInfo(processor, group, previous, kind);
}
vmiRegInfoCP gdbtExtGetRegInfoByName(vmiProcessorP processor, const char *name) {
    return pcGetRegDescByName(processor, name, 0);
}
const char *gdbtExtGetRegInfoName(vmiRegInfoCP reg) { return reg->name; }
uint32_t gdbtExtGetRegInfoBits(vmiRegInfoCP reg) { return reg->bits; }
vmiPRegUsage gdbtExtRegUsage(vmiProcessorP, vmiRegInfoCP reg) { return vmiPRegUsage(pcRegUsage(reg)); }
// The processor argument is not used: the index is stored through the register description alone.
// Processors that shared a description would therefore share its index too.
void gdbtExtSetRegIndex(vmiProcessorP, vmiRegInfoCP reg, uint32_t index) { pcSetRegIndex(reg, index); }
uint32_t gdbtExtGetRegIndex(vmiProcessorP, vmiRegInfoCP reg) { return pcGetRegIndex(reg); }
vmiWatchHandleP gdbtExtAddRegWatchpoint(vmiProcessorP processor, vmiRegInfoCP reg) {
    return reinterpret_cast<vmiWatchHandleP>(
        pcAddRegisterWatchpoint(processor, reg, nullptr, nullptr, 1, nullptr));
}

// Program counter, execution, breakpoints and tracing.
uint64_t gdbtExtGetPC(vmiProcessorP processor) { return pcGetFullPC(processor); }
bool gdbtExtIsProcessorInDelaySlot(vmiProcessorP processor) {
    // Starts at 0 so that the answer is false if pcGetPC leaves it alone.
    uint8_t delay = 0;
    pcGetPC(processor, &delay);
    return delay != 0;
}
uint64_t gdbtExtNextInstruction(vmiProcessorP processor, uint64_t address) {
    return pcNextInstruction(processor, address);
}
uint32_t gdbtExtGetSimAttrs(vmiProcessorP processor) { return pcGetSimAttrs(processor); }
uint64_t gdbtExtGetExactICount(vmiProcessorP processor, uint32_t counterType) {
    // Type 1 selects the clock count, 2 the executed instruction count, and every other value, 0
    // included, falls through to the exact instruction count. An unknown type therefore gives no
    // error.
    return counterType == 1   ? pcGetProcessorClocks(processor)
           : counterType == 2 ? pcGetExecutedICount(processor)
                              : pcGetExactICount(processor);
}
double gdbtExtGetIPS(vmiProcessorP processor) { return pcGetProcessorIPS(processor); }
uint64_t gdbtExtGetEndSlice(vmiProcessorP processor) { return pcGetEndSlice(processor); }
uint32_t gdbtExtRunSingleProcessor(vmiProcessorP processor) {
    // The run has to come before the stop reason is read; read earlier, the reason would not be
    // that of this run.
    pcDbgRunSingleProcessor(processor);
    return pcGetStopReason(processor);
}
void gdbtExtStopCurrentProcessor(void) { pcTriggerEventPoint(); }
void gdbtExtInterruptSimulator(vmiProcessorP processor) {
    pcInterruptExecution(PC_IS_DEBUGGER, processor);
}
// Freeze, unfreeze and the query share flag number 1 of the processor; change it in all three or
// the query stops matching the other two.
void gdbtExtFreezeProcessor(vmiProcessorP processor) { pcSetFlag(processor, 1); }
void gdbtExtUnfreezeProcessor(vmiProcessorP processor) { pcClearFlag(processor, 1); }
bool gdbtExtProcessorIsFrozen(vmiProcessorP processor) { return pcGetFlag(processor, 1); }
bool gdbtExtSetProcessorAddressBreakpoint(vmiProcessorP processor, uint64_t address) {
    pcSetProcessorBreakpoint(processor, address);
    // The result is true for every address, while clearing passes on the engine's own answer, so
    // only the latter tells the caller something.
    return true;
}
bool gdbtExtClearProcessorAddressBreakpoint(vmiProcessorP processor, uint64_t address) {
    return pcClearProcessorBreakpoint(processor, address);
}
void gdbtExtSetProcessorICountBreakpoint(vmiProcessorP processor, uint64_t count, uint32_t mode) {
    pcSetInstructionCountBreakpoint(processor, count, mode);
}
void gdbtExtClearProcessorICountBreakpoint(vmiProcessorP processor) {
    pcClearInstructionCountBreakpoint(processor);
}
bool gdbtExtIsAddressIntercepted(vmiProcessorP processor, uint64_t address) {
    return pcIsAddressIntercepted(processor, address);
}
void gdbtExtTraceOn(vmiProcessorP processor, uint64_t after, uint32_t flags) { pcSetTraceOn(processor, after, flags); }
void gdbtExtTraceOff(vmiProcessorP processor, uint64_t after) { pcSetTraceOff(processor, after); }
void gdbtExtSetAPITrace(vmiProcessorP processor, bool on) {
    pcSetTraceIntercept(processor, 0x8000, on);
}
uint32_t gdbtExtGetAPITrace(vmiProcessorP processor) {
    // Not the raw setting: any non-zero trace intercept value gives 64 and zero gives 1, so the
    // result is never 0. Testing it as a plain truth value would always succeed.
    return pcGetTraceIntercept(processor) ? 64 : 1;
}
void gdbtExtTraceBufferDump(vmiSchedRootP root) {
    pcSchedRootDumpTraceBuffer(reinterpret_cast<pcSchedRoot *>(root));
}
const char *gdbtExtDisassemble(vmiProcessorP processor, uint64_t address, uint32_t mode,
                               bool physical) {
    if (!physical) {
        return pcDisassemble(processor, address, mode);
    }
    // Physical mode is a setting of the processor, not an argument of pcDisassemble, so it is
    // switched on just around this one call. The non-physical path above returns early and leaves
    // the setting untouched.
    pcSetPhysicalMode(processor, true);
    const char *text = pcDisassemble(processor, address, mode);
    // Without this the processor would stay in physical mode after the call; hence the text is
    // held in a variable instead of being returned directly.
    pcSetPhysicalMode(processor, false);
    return text;
}
const char *gdbtExtDisassemblePC(vmiProcessorP processor) { return pcDisassembleThisPC(processor); }
bool gdbtExtLoadProgram(vmiProcessorP processor, const char *path, uint8_t flag1, uint8_t flag2) {
    return nlProcessorLoadProgram(processor, path, reinterpret_cast<void *>(uintptr_t(flag1)),
                                  flag2 != 0, flag1 != 0) != nullptr;
}

// Stop reasons and the scheduler.
uint32_t gdbtExtGetSimStopReason(vmiProcessorP processor) { return pcGetStopReason(processor); }
const char *gdbtExtGetSimStopReasonString(vmiProcessorP processor) {
    return pcGetStopReasonString(processor);
}
uint32_t gdbtExtGetTerminationType(vmiProcessorP processor) { return pcGetTerminationType(processor); }
bool gdbtExtGetSimulationFinished(vmiSchedRootP root) {
    return pcSchedRootSimulationFinished(root);
}
double gdbtExtGetCurrentTime(vmiSchedRootP root) { return double(pcSchedRootGetCurrentTime(root)); }
uint32_t gdbtExtPlatformStopReason(vmiSchedRootP root) {
    return uint32_t(pcSchedRootGetStopReasonOrFreeze(reinterpret_cast<pcSchedRoot *>(root)));
}
bool gdbtExtSetTimeSlice(vmiSchedRootP root, double size) {
    return pcSchedRootSetTimeSlice(reinterpret_cast<pcSchedRoot *>(root), size);
}
bool gdbtExtGetTimeSlice(vmiSchedRootP root, double *size) {
    // The engine stores a long double. Starting from zero gives size a defined value of 0 even if
    // the call fails without storing anything. The conversion to double can lose the lowest
    // digits.
    long double value = 0;
    bool ok = pcSchedRootGetTimeSlice(reinterpret_cast<pcSchedRoot *>(root), &value);
    *size = double(value);
    // size has been written by now whatever ok says, so callers must look at the result and not at
    // size alone.
    return ok;
}
void gdbtExtSetSimulationStopTime(vmiSchedRootP root, bool flag, double time) {
    nlSchedSetDebugStopTime(reinterpret_cast<pcSchedRoot *>(root), flag, time);
}
bool gdbtExtSigIntPending(void) { return pcSigIntPending(); }
void gdbtExtSimulationFinish(vmiSchedRootP root) { nlProcessorsFinish(root); }

// Memory.
uint32_t gdbtExtReadProcessorMemory(vmiProcessorP processor, uint64_t address, void *buffer,
                                    uint32_t bytes, bool external, bool) {
    // external chooses the data domain only; the code domain passed below is the same in both
    // cases. The unnamed last argument has no effect.
    memDomain *domain = external ? pcGetExternalDataDomain(processor) : pcGetDataDomain(processor);
    // All or nothing: for a request of 16 bytes the result is 16 or 0, never a number between,
    // since anything but MEM_NBYTE_ALL counts as 0. A request for 0 bytes gives 0 either way, so
    // its result cannot show success.
    return memReadNByteDomainDebug(processor, pcGetCodeDomain(processor), domain, address, buffer,
                                   bytes) == MEM_NBYTE_ALL
               ? bytes
               : 0;
}
uint32_t gdbtExtWriteProcessorMemory(vmiProcessorP processor, uint64_t address, const void *buffer,
                                     uint32_t bytes, bool external, bool) {
    memDomain *domain = external ? pcGetExternalDataDomain(processor) : pcGetDataDomain(processor);
    // Reports like the read: the full count or 0. A 0 does not prove that memory is unchanged,
    // only that the engine did not report the whole write.
    return memWriteNByteDomainDebug(processor, pcGetCodeDomain(processor), domain, address, buffer,
                                    bytes) == MEM_NBYTE_ALL
               ? bytes
               : 0;
}
bool gdbtExtGetProgramVirtualAddress(vmiProcessorP processor, const char *name,
                                     uint64_t *address) {
    return pcGetProgramAddressVirtual(processor, name, address);
}
memDomainP gdbtExtDomainNext(memDomainP previous) {
    // With a previous domain the walk goes on from that domain alone; the scheduler root is needed
    // just to find the start.
    if (previous) {
        return reinterpret_cast<memDomainP>(memGetNextDomain(reinterpret_cast<memDomain *>(previous)));
    }
    pcSchedRoot *root = nlSchedRootDebugCurrent();
    // The list is a pointer to the head pointer, hence the extra dereference below. Without a
    // scheduler root or a list the walk ends at once with null, as it does for a list whose head
    // is null.
    memDomain **list = root ? pcSchedGetDomainList(root) : nullptr;
    return reinterpret_cast<memDomainP>(list ? *list : nullptr);
}
const char *gdbtExtDomainName(memDomainP domain) { return memGetDomainName(domain); }
void gdbtExtDomainDebug(memDomainP domain) { memDebugDomain(domain, 0); }
void gdbtExtMemNotifier(vmiProcessorP, uint64_t, uint32_t) {}

// Watchpoints.
vmiWatchHandleP gdbtExtAddWatchpoint(vmiProcessorP processor, uint8_t mode, uint64_t low,
                                     uint64_t high, uint64_t word1, uint64_t word2, bool physical) {
    // The handle is the engine's watchpoint pointer under another type; the other watchpoint
    // functions cast it back, so no table maps one to the other.
    return reinterpret_cast<vmiWatchHandleP>(
        nlWatchpointAdd(processor, mode, low, high, word1, word2, physical));
}
// The handle is dead after this. When deleting during a walk of the triggered list, fetch the next
// handle first, because gdbtExtGetNextTriggeredWatchpoint reads the links inside the previous one.
void gdbtExtDeleteWatchpoint(vmiWatchHandleP wp) { wpFree(reinterpret_cast<wpWatchpoint *>(wp)); }
void gdbtExtResetWatchpoint(vmiWatchHandleP wp) {
    wpResetTriggeredWatchpoint(reinterpret_cast<wpWatchpoint *>(wp));
}
namespace {
// The list head is a bare node with no watchpoint around it, so reaching it marks the end;
// stepping back from it would give a pointer to no watchpoint. A null node also ends the walk.
vmiWatchHandleP triggeredAt(wpListNode *head, wpListNode *node) {
    if (!node || node == head) {
        return nullptr;
    }
    // Steps back from the node embedded in the watchpoint to the start of the watchpoint. If
    // triggeredNode lay 64 bytes in, a node at 0x1040 would give the watchpoint at 0x1000.
    return reinterpret_cast<vmiWatchHandleP>(reinterpret_cast<uint8_t *>(node) -
                                             offsetof(wpWatchpoint, triggeredNode));
}
} // namespace
vmiWatchHandleP gdbtExtGetFirstTriggeredWatchpoint(vmiProcessorP processor) {
    auto head = static_cast<wpListNode *>(pcGetTriggeredList(pcGetSchedRoot(processor)));
    // The list is taken from the scheduler root, not from the processor, so the result may be a
    // watchpoint of another processor under the same root. If head->next is head itself, the list
    // is empty and the result is null.
    return triggeredAt(head, head->next);
}
vmiWatchHandleP gdbtExtGetNextTriggeredWatchpoint(vmiWatchHandleP previous) {
    auto wp = reinterpret_cast<wpWatchpoint *>(previous);
    // Each watchpoint holds both its node and a pointer to the list head, so the walk needs no
    // processor. previous must not be null and must still be on the list.
    return triggeredAt(wp->triggeredList, wp->triggeredNode.next);
}
uint64_t gdbtExtGetWatchpointLoAddr(vmiWatchHandleP watchpoint) {
    auto wp = reinterpret_cast<wpWatchpoint *>(watchpoint);
    // A watchpoint without a method table, or whose table has no getLowAddress, reports 0. The
    // result alone cannot tell that from a real low address of 0.
    return wp->methods && wp->methods->getLowAddress ? wp->methods->getLowAddress(wp) : 0;
}
uint32_t gdbtExtGetWatchpointType(vmiWatchHandleP watchpoint) {
    uint32_t type = reinterpret_cast<wpWatchpoint *>(watchpoint)->type;
    // Maps the engine's types to the numbers of this interface: a memory write gives 1, a memory
    // read 2, and every other type 3.
    return type == WP_MEM_READ ? 2 : type == WP_MEM_WRITE ? 1 : 3;
}

// Symbols, source lines and the debug helpers of intercept libraries.
const char *gdbtExtSymbolLookup(vmiProcessorP processor, uint64_t address, uint64_t *offset) {
    return pcSymbolLookup(processor, address, offset);
}
bool gdbtExtGetAddressByName(vmiProcessorP processor, const char *name, uint64_t *address) {
    // On an unknown name address is left as it was, so callers must test the result before using
    // it.
    labSimLabelP label = pcGetProgramSymbolByName(processor, name);
    if (!label) {
        return false;
    }
    *address = ofdGetLabelAddr(label);
    return true;
}
uint32_t gdbtExtGetLineRef(vmiProcessorP processor, uint64_t address, const char **file,
                           uint32_t *line) {
    labSimLineP found = pcGetFLByAddr(processor, address);
    *file = found ? ofdGetLineFileName(found) : nullptr;
    *line = found ? ofdGetLineNumber(found) : 0;
    // The line number doubles as the result, so 0 means that no line was found for this address.
    return *line;
}
uint32_t gdbtExtObjfileLineByAddr(vmiProcessorP processor, const char **file, uint32_t *line,
                                  uint64_t address) {
    return gdbtExtGetLineRef(processor, address, file, line);
}
uint32_t gdbtExtFindFileLine(vmiProcessorP processor, const char *file, uint32_t line,
                             uint64_t *addresses, uint32_t *actualLine, uint32_t maximum) {
    return pcFindFileLine(processor, file, line, addresses, actualLine, maximum);
}
void gdbtExtGetExecFiles(vmiProcessorP processor, gdbtExtFileFn callback, void *user) {
    pcAllFileLineFiles(processor, callback, user);
}
uint32_t gdbtExtStartLineStep(vmiProcessorP processor, uint32_t kind, const char *file,
                              uint32_t line) {
    return pcLineStepBegin(processor, kind, file, line);
}
uint32_t gdbtExtLineStepIterate(vmiProcessorP processor, uint32_t kind, const char *file,
                                uint32_t line) {
    return pcLineStepIterate(processor, kind, file, line);
}
uint32_t gdbtExtGetStack(vmiProcessorP processor, uint64_t *frames, uint32_t maximum) {
    // The engine learns the size of frames only through maximum, which must not exceed the entries
    // the caller has allotted.
    return pcGetStack(processor, frames, maximum);
}
bool gdbtExtEvaluateExpression(vmiProcessorP processor, const char *expression, stringVar result) {
    return pcEvaluateExpression(processor, expression, result);
}
bool gdbtExtSetDebugScope(vmiProcessorP processor, const char *scope) { return pcSetDebugScope(processor, scope); }
const char *gdbtExtGetCurrentScope(vmiProcessorP processor) { return pcGetCurrentScope(processor); }
const char *gdbtExtGetDebugScope(vmiProcessorP processor) { return pcGetDebugScope(processor); }

// Modes and exceptions.
vmiModeInfoCP gdbtExtGetNextModeInfo(vmiProcessorP processor, vmiModeInfoCP previous) {
    return pcGetNextModeInfo(processor, previous);
}
vmiModeInfoCP gdbtExtGetMode(vmiProcessorP processor) { return pcGetModeInfo(processor); }
// Accepts null, so the result of gdbtExtGetMode or of a finished walk can be passed straight in;
// the caller then gets null for the name.
const char *gdbtExtModeName(vmiModeInfoCP mode) { return mode ? mode->name : nullptr; }
vmiExceptionInfoCP gdbtExtGetNextExceptInfo(vmiProcessorP processor,
                                            vmiExceptionInfoCP previous) {
    return pcGetNextExceptionInfo(processor, previous);
}
vmiExceptionInfoCP gdbtExtGetExcept(vmiProcessorP processor) { return pcGetExceptionInfo(processor); }
const char *gdbtExtExceptName(vmiExceptionInfoCP exception) {
    return exception ? exception->name : nullptr;
}

// Nets.
bool gdbtExtSetNet(vmiProcessorP processor, const char *netName, uint64_t value) {
    return nlSetNet(processor, netName, value);
}
bool gdbtExtGetNet(vmiProcessorP processor, const char *netName, uint64_t *value) {
    return nlGetNet(processor, netName, value);
}
uint32_t gdbtExtGetNetPortHandle(vmiProcessorP processor, const char *portName) {
    return nlObjectNetPortHandle("gdbtarget", processor, portName);
}
// A pin toggle is a pulse: the port sees 1, then 0.
void gdbtExtTogglePin(vmiProcessorP processor, uint32_t handle) {
    nlProcessorNetPortWrite(processor, handle, 1);
    // Must come second: with the two writes swapped the port would be left at 1.
    nlProcessorNetPortWrite(processor, handle, 0);
}
void gdbtExtShowNets(void) { nlModuleNetShow(opiCurrentModule()); }

// Model commands, checkpoints and text output.
void gdbtExtGetModelCommands(gdbtExtCommandFn commandCallback, cmdArgsFn argumentCallback,
                             void *user, bool onlyNew) {
    nlAllCommands(commandCallback, argumentCallback, user, onlyNew);
}
void gdbtExtGetModelCompressedCommands(gdbtExtCommandFn commandCallback, cmdArgsFn argumentCallback,
                                       void *user) {
    nlAllCommandsCompressed(commandCallback, argumentCallback, user);
}
const char *gdbtExtCallCommand(const char *objectName, const char *subName, const char *commandName,
                               int argc, const char **argv) {
    // Object names are looked up from the platform being debugged, the one gdbtExtGetPlatformName
    // reports on, while gdbtExtShowNets and gdbtExtInvalidateCache work on the current module.
    return nlCommandCallByName(nlDebugPlatform(), objectName, subName, commandName, argc, argv);
}
void gdbtExtInvalidateCache(void) {
    cmdChanged();
    nlCommandMakeNew(opiCurrentModule());
}
messageRedirectP gdbtExtSetTextOutputFn(iRedirectLineFn callback, void *user) {
    // Keep the returned handle: gdbtExtUnsetTextOutputFn needs it to end the redirect, and until
    // then callback and user must stay valid.
    return iMessageRedirect(callback, nullptr, user, false);
}
void gdbtExtUnsetTextOutputFn(messageRedirectP handle) { iMessageCancelRedirect(handle); }

// View objects.
void gdbtExtAddEventCallback(dvEventP event, dvListenerFn callback, void *user) {
    // No handle comes back, so removal identifies the listener by event, callback and user; pass
    // the same three values to gdbtExtRemoveEventCallback.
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
// Numbers are read and looked up per kind: pair this with gdbtExtViewObjectId, gdbtExtActionById
// with gdbtExtActionId, and gdbtExtViewEventById with gdbtExtViewEventId.
dvObjectP gdbtExtViewObjectById(uint32_t id) { return dvViewObjectById(id); }
dvEventP gdbtExtViewEventById(uint32_t id) { return dvViewEventById(id); }
uint32_t gdbtExtViewEventId(dvEventP event) { return dvViewEventId(event); }
uint32_t gdbtExtViewObjectId(dvObjectP object) { return dvViewObjectId(object); }
uint32_t gdbtExtActionId(dvActionP action) { return dvActionId(action); }
int32_t gdbtExtInvokeViewAction(dvActionP action) { return dvInvokeAction(action); }
void gdbtExtViewPrintTree(dvObjectP object) { dvPrintTree(object); }

// The status belongs to the whole scheduler root, whereas gdbtExtGetTerminationType and
// gdbtExtGetSimStopReason ask about one processor.
int32_t gdbtExtGetExitStatus(vmiSchedRootP root) { return pcSchedRootGetStatus(root); }

bool gdbtExtBreakOnAssert(bool on) { return pcSetBreakOnAssertion(on); }
