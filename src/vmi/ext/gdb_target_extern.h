// Forwarders of the RSP server: processors, registers, memory, breakpoints, watchpoints, source
// lines, commands and view objects, as a debugger sees them.
// Each calls the one function that serves the request; one whose service is not built yet ends
// the run with "Abort reached" naming it.
#pragma once

#include "common/message.h"
#include "common/strings.h"
#include "debug/view_object.h"
#include "vmi/ext/extern_handles.h"
#include "vmi/vmi_types.h"

// Processors and peripheral programs.
const char *gdbtExtGetProcessorName(vmiProcessorP processor);
// Text getters in this header come back as const char *, with no buffer or length to pass; where
// the text is built for the caller, as in gdbtExtGetPSEDisplayName, a stringVar parameter receives
// it instead.
const char *gdbtExtGetThreadName(vmiProcessorP processor);
bool gdbtExtGetProcessorIsPSE(vmiProcessorP processor);
uint32_t gdbtExtGetGdbSnapAddress(vmiProcessorP processor);
uint32_t gdbtExtGetPSEDisplayName(vmiProcessorP instance, stringVar name);
vmiEndian gdbtExtGetProcessorEndian(vmiProcessorP processor);
const char *gdbtExtGetProcessorType(vmiProcessorP processor);
const char *gdbtExtGetPSEType(vmiProcessorP peripheral);
const char *gdbtExtGetProcessorVariant(vmiProcessorP processor);
// Gives two results: the path as the return value and the load offset through the pointer.
const char *gdbtExtGetProcessorExe(vmiProcessorP processor, uint64_t *loadOffset);
const char *gdbtExtGetProcessorGdbPath(vmiProcessorP processor);
const char *gdbtExtGetProcessorGdbFlags(vmiProcessorP processor);
const char *gdbtExtGetProcessorGdbInitCommands(vmiProcessorP processor);
bool gdbtExtGetProcessorGdbBasic(vmiProcessorP processor);
// The caller holds the position of the walk: each step passes the processor that the last step
// returned, and the same root throughout. The other GetNext functions in this header have the same
// shape.
vmiProcessorP gdbtExtGetNextProcessor(vmiSchedRootP root, vmiProcessorP previous);
vmiProcessorP gdbtExtGetNextPSE(vmiSchedRootP root, vmiProcessorP previous);
vmiProcessorP gdbtExtGetPSEBase(vmiProcessorP instance);
bool gdbtExtIsPSEBase(vmiProcessorP instance);
// Walks within one processor rather than from a scheduler root, so the first argument stays fixed
// while previous moves on.
vmiProcessorP gdbtExtNextThread(vmiProcessorP processor, vmiProcessorP previous);
void gdbtExtSetPSEDiagLevel(vmiProcessorP instance, uint32_t level);
bool gdbtExtRunPSEConstructors(void);
bool gdbtExtIsSchedulable(vmiProcessorP processor);
bool gdbtExtIsLeaf(vmiProcessorP processor);
bool gdbtExtIsDebugVisible(vmiProcessorP processor);
// Goes from number to processor, and gdbtExtGetProcessorId goes back. The lookup needs a root as
// well, so a stored id has to be kept together with the root it is looked up in.
vmiProcessorP gdbtExtGetProcessorById(vmiSchedRootP root, uint32_t id);
uint32_t gdbtExtGetProcessorId(vmiProcessorP processor);
vmiProcessorP gdbtExtGetProcessorGroupReference(vmiProcessorP processor);
// The returned pointer carries no length. Take the number of entries from gdbtExtCandidateProcs
// and stay below it when indexing.
vmiProcessorP *gdbtExtCandidateProcList(void);
uint32_t gdbtExtCandidateProcs(void);
const char *gdbtExtGetProcVlnvName(vmiProcessorP processor);
bool gdbtExtGetProcessorHasDebugHelper(vmiProcessorP processor);
uint32_t gdbtExtGetProcessorAddrBits(vmiProcessorP processor);
const char *gdbtExtGetPlatformName(void);

// Registers of peripheral programs.
pseRegisterP gdbtExtGetNextPseReg(vmiProcessorP peripheral, pseRegisterP previous);
// Direct access by position, where gdbtExtGetNextPseReg steps from one register to the next.
pseRegisterP gdbtExtGetNthPseReg(vmiProcessorP peripheral, uint32_t n);
const char *gdbtExtGetPseRegName(pseRegisterP reg);
uint32_t gdbtExtGetPseRegBytes(pseRegisterP reg);
// No size is passed, so the buffer must have room for the whole register. Ask
// gdbtExtGetPseRegBytes first. The register handle is enough here, while the processor calls below
// also need the processor.
bool gdbtExtReadPseReg(pseRegisterP reg, void *buffer);
// The data must hold as many bytes as gdbtExtGetPseRegBytes gives for this register, because no
// length is passed to check against.
bool gdbtExtWritePseReg(pseRegisterP reg, const void *data);

// Registers of processors.
vmiRegInfoCP gdbtExtGetIndexedReg(vmiProcessorP processor, uint32_t index, uint32_t kind);
vmiRegGroupCP gdbtExtGetRegGroup(vmiRegInfoCP reg);
// The buffer has no size argument. Its minimum comes from gdbtExtGetRegInfoBits, which counts
// bits, so round up to bytes: a 12-bit register needs (12 + 7) / 8 = 2 bytes.
bool gdbtExtReadReg(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer);
bool gdbtExtWriteReg(vmiProcessorP processor, vmiRegInfoCP reg, const void *buffer);
// Takes neither a register nor a buffer size, so the caller must provide enough room before the
// call; nothing in the arguments limits how much is written.
uint32_t gdbtExtReadRegs(vmiProcessorP processor, void *buffer);
bool gdbtExtIsRegReadOnly(vmiProcessorP processor, vmiRegInfoCP reg);
vmiRegGroupCP gdbtExtGetNextRegGroup(vmiProcessorP processor, vmiRegGroupCP previous);
vmiRegGroupCP gdbtExtGetRegGroupByName(vmiProcessorP processor, const char *name);
const char *gdbtExtGetRegGroupName(vmiRegGroupCP group);
// The kind belongs to the walk as much as previous does: pass the same value at each step, or the
// steps no longer follow one sequence.
vmiRegInfoCP gdbtExtGetNextReg(vmiProcessorP processor, vmiRegInfoCP previous, uint32_t kind);
// Narrows the walk to one group, which comes from gdbtExtGetNextRegGroup or
// gdbtExtGetRegGroupByName. Processor, group and kind stay the same while previous advances.
vmiRegInfoCP gdbtExtGetNextRegInGroup(vmiProcessorP processor, vmiRegGroupCP group,
                                      vmiRegInfoCP previous, uint32_t kind);
vmiRegInfoCP gdbtExtGetRegInfoByName(vmiProcessorP processor, const char *name);
const char *gdbtExtGetRegInfoName(vmiRegInfoCP reg);
uint32_t gdbtExtGetRegInfoBits(vmiRegInfoCP reg);
vmiPRegUsage gdbtExtRegUsage(vmiProcessorP processor, vmiRegInfoCP reg);
// The index is set for a pair of processor and register, and gdbtExtGetRegIndex needs the same
// pair to read it back.
void gdbtExtSetRegIndex(vmiProcessorP processor, vmiRegInfoCP reg, uint32_t index);
uint32_t gdbtExtGetRegIndex(vmiProcessorP processor, vmiRegInfoCP reg);
// Returns the same handle type as gdbtExtAddWatchpoint, so register and memory watchpoints share
// the delete, reset and query functions further down.
vmiWatchHandleP gdbtExtAddRegWatchpoint(vmiProcessorP processor, vmiRegInfoCP reg);

// Program counter, execution, breakpoints and tracing.
uint64_t gdbtExtGetPC(vmiProcessorP processor);
bool gdbtExtIsProcessorInDelaySlot(vmiProcessorP processor);
// Works from the address it is given, not from the current program counter, so a caller can step
// through code ahead of execution by feeding each result back in.
uint64_t gdbtExtNextInstruction(vmiProcessorP processor, uint64_t address);
uint32_t gdbtExtGetSimAttrs(vmiProcessorP processor);
uint64_t gdbtExtGetExactICount(vmiProcessorP processor, uint32_t counterType);
double gdbtExtGetIPS(vmiProcessorP processor);
uint64_t gdbtExtGetEndSlice(vmiProcessorP processor);
uint32_t gdbtExtRunSingleProcessor(vmiProcessorP processor);
void gdbtExtStopCurrentProcessor(void);
void gdbtExtInterruptSimulator(vmiProcessorP processor);
void gdbtExtFreezeProcessor(vmiProcessorP processor);
void gdbtExtUnfreezeProcessor(vmiProcessorP processor);
bool gdbtExtProcessorIsFrozen(vmiProcessorP processor);
bool gdbtExtSetProcessorAddressBreakpoint(vmiProcessorP processor, uint64_t address);
// Setting an address breakpoint returns no handle. The processor and address identify it, so
// clearing must repeat the values given to gdbtExtSetProcessorAddressBreakpoint.
bool gdbtExtClearProcessorAddressBreakpoint(vmiProcessorP processor, uint64_t address);
void gdbtExtSetProcessorICountBreakpoint(vmiProcessorP processor, uint64_t count, uint32_t mode);
// Unlike the address form, this takes no count, so a caller cannot choose between several
// instruction-count breakpoints on one processor.
void gdbtExtClearProcessorICountBreakpoint(vmiProcessorP processor);
bool gdbtExtIsAddressIntercepted(vmiProcessorP processor, uint64_t address);
void gdbtExtTraceOn(vmiProcessorP processor, uint64_t after, uint32_t flags);
void gdbtExtTraceOff(vmiProcessorP processor, uint64_t after);
void gdbtExtSetAPITrace(vmiProcessorP processor, bool on);
// The setter takes a bool but this returns a 32-bit number, so test it against zero rather than
// comparing it with true.
uint32_t gdbtExtGetAPITrace(vmiProcessorP processor);
void gdbtExtTraceBufferDump(vmiSchedRootP root);
const char *gdbtExtDisassemble(vmiProcessorP processor, uint64_t address, uint32_t mode,
                               bool physical);
const char *gdbtExtDisassemblePC(vmiProcessorP processor);
bool gdbtExtLoadProgram(vmiProcessorP processor, const char *path, uint8_t flag1, uint8_t flag2);
bool gdbtExtBreakOnAssert(bool on);

// Stop reasons and the scheduler.
uint32_t gdbtExtGetSimStopReason(vmiProcessorP processor);
const char *gdbtExtGetSimStopReasonString(vmiProcessorP processor);
uint32_t gdbtExtGetTerminationType(vmiProcessorP processor);
bool gdbtExtGetSimulationFinished(vmiSchedRootP root);
double gdbtExtGetCurrentTime(vmiSchedRootP root);
uint32_t gdbtExtPlatformStopReason(vmiSchedRootP root);
bool gdbtExtSetTimeSlice(vmiSchedRootP root, double size);
// The bool is the outcome and the size goes through the pointer. Check the result before using
// *size.
bool gdbtExtGetTimeSlice(vmiSchedRootP root, double *size);
void gdbtExtSetSimulationStopTime(vmiSchedRootP root, bool flag, double time);
bool gdbtExtSigIntPending(void);
void gdbtExtSimulationFinish(vmiSchedRootP root);
// The status the simulated program ended with.
int32_t gdbtExtGetExitStatus(vmiSchedRootP root);

// Memory.
uint32_t gdbtExtReadProcessorMemory(vmiProcessorP processor, uint64_t address, void *buffer,
                                    uint32_t bytes, bool external, bool dataFirst);
// The parameters match gdbtExtReadProcessorMemory one for one. Both return a 32-bit number where
// the register calls return a bool, so don't treat the two groups alike when testing for success.
uint32_t gdbtExtWriteProcessorMemory(vmiProcessorP processor, uint64_t address, const void *buffer,
                                     uint32_t bytes, bool external, bool dataFirst);
// The outcome is kept apart from the address, so address 0 needs no special meaning as "not
// found".
bool gdbtExtGetProgramVirtualAddress(vmiProcessorP processor, const char *name, uint64_t *address);
// Takes neither processor nor root, so the walk cannot be limited to one processor's domains.
memDomainP gdbtExtDomainNext(memDomainP previous);
const char *gdbtExtDomainName(memDomainP domain);
void gdbtExtDomainDebug(memDomainP domain);
void gdbtExtMemNotifier(vmiProcessorP processor, uint64_t address, uint32_t bytes);

// Watchpoints.
vmiWatchHandleP gdbtExtAddWatchpoint(vmiProcessorP processor, uint8_t mode, uint64_t low,
                                     uint64_t high, uint64_t word1, uint64_t word2, bool physical);
// The handle alone names the watchpoint. Drop stored copies after this call, since the reset and
// query functions take the same handle.
void gdbtExtDeleteWatchpoint(vmiWatchHandleP watchpoint);
void gdbtExtResetWatchpoint(vmiWatchHandleP watchpoint);
vmiWatchHandleP gdbtExtGetFirstTriggeredWatchpoint(vmiProcessorP processor);
// Continues from the handle that gdbtExtGetFirstTriggeredWatchpoint or the last step returned.
// When deleting during the walk, fetch the next handle first, because this step needs the previous
// one to still exist.
vmiWatchHandleP gdbtExtGetNextTriggeredWatchpoint(vmiWatchHandleP previous);
// Gives the low bound. The high bound has no getter here, so a caller that needs it later must
// keep the value it passed to gdbtExtAddWatchpoint.
uint64_t gdbtExtGetWatchpointLoAddr(vmiWatchHandleP watchpoint);
uint32_t gdbtExtGetWatchpointType(vmiWatchHandleP watchpoint);

// Symbols, source lines and the debug helpers of intercept libraries.
const char *gdbtExtSymbolLookup(vmiProcessorP processor, uint64_t address, uint64_t *offset);
bool gdbtExtGetAddressByName(vmiProcessorP processor, const char *name, uint64_t *address);
uint32_t gdbtExtGetLineRef(vmiProcessorP processor, uint64_t address, const char **file,
                           uint32_t *line);
// Mind the argument order: the address comes last here but second in gdbtExtGetLineRef, though
// both fill in file and line.
uint32_t gdbtExtObjfileLineByAddr(vmiProcessorP processor, const char **file, uint32_t *line,
                                  uint64_t address);
// Up to maximum addresses of file:line; the line that has code goes to *actualLine.
uint32_t gdbtExtFindFileLine(vmiProcessorP processor, const char *file, uint32_t line,
                             uint64_t *addresses, uint32_t *actualLine, uint32_t maximum);
// Hands over the files through a callback instead of a next-style walk; user is the caller's own
// context for that callback.
void gdbtExtGetExecFiles(vmiProcessorP processor, gdbtExtFileFn callback, void *user);
// Opens a line step that gdbtExtLineStepIterate carries on. Both take the same kind, file and
// line, so the caller has to keep these for the later calls.
uint32_t gdbtExtStartLineStep(vmiProcessorP processor, uint32_t kind, const char *file,
                              uint32_t line);
uint32_t gdbtExtLineStepIterate(vmiProcessorP processor, uint32_t kind, const char *file,
                                uint32_t line);
// The maximum counts array entries, not bytes: for uint64_t frames[32] pass 32, not the 256 of
// sizeof.
uint32_t gdbtExtGetStack(vmiProcessorP processor, uint64_t *frames, uint32_t maximum);
bool gdbtExtEvaluateExpression(vmiProcessorP processor, const char *expression, stringVar result);
bool gdbtExtSetDebugScope(vmiProcessorP processor, const char *scope);
const char *gdbtExtGetCurrentScope(vmiProcessorP processor);
const char *gdbtExtGetDebugScope(vmiProcessorP processor);

// Modes and exceptions.
vmiModeInfoCP gdbtExtGetNextModeInfo(vmiProcessorP processor, vmiModeInfoCP previous);
vmiModeInfoCP gdbtExtGetMode(vmiProcessorP processor);
const char *gdbtExtModeName(vmiModeInfoCP mode);
vmiExceptionInfoCP gdbtExtGetNextExceptInfo(vmiProcessorP processor, vmiExceptionInfoCP previous);
vmiExceptionInfoCP gdbtExtGetExcept(vmiProcessorP processor);
const char *gdbtExtExceptName(vmiExceptionInfoCP exception);

// Nets.
bool gdbtExtSetNet(vmiProcessorP processor, const char *netName, uint64_t value);
bool gdbtExtGetNet(vmiProcessorP processor, const char *netName, uint64_t *value);
uint32_t gdbtExtGetNetPortHandle(vmiProcessorP processor, const char *portName);
// Takes a number, not a port name. Resolve the name through gdbtExtGetNetPortHandle first and keep
// the handle for repeated toggles.
void gdbtExtTogglePin(vmiProcessorP processor, uint32_t handle);
void gdbtExtShowNets(void);

// Model commands, checkpoints and text output.
void gdbtExtGetModelCommands(gdbtExtCommandFn commandCallback, cmdArgsFn argumentCallback,
                             void *user, bool onlyNew);
// Uses the same pair of callbacks as gdbtExtGetModelCommands but has no onlyNew choice.
void gdbtExtGetModelCompressedCommands(gdbtExtCommandFn commandCallback, cmdArgsFn argumentCallback,
                                       void *user);
const char *gdbtExtCallCommand(const char *objectName, const char *subName, const char *commandName,
                               int argc, const char **argv);
void gdbtExtInvalidateCache(void);
bool gdbtExtSaveCheckpoint(const char *path);
bool gdbtExtRestoreCheckpoint(const char *path);
messageRedirectP gdbtExtSetTextOutputFn(iRedirectLineFn callback, void *user);
// Needs the handle that gdbtExtSetTextOutputFn returned, so whoever redirects the output must keep
// it to be able to undo the redirection.
void gdbtExtUnsetTextOutputFn(messageRedirectP handle);

// View objects.
void gdbtExtAddEventCallback(dvEventP event, dvListenerFn callback, void *user);
// Registration returns no handle, so a listener is named by event, callback and user together.
// Pass the same three values that were given to gdbtExtAddEventCallback.
void gdbtExtRemoveEventCallback(dvEventP event, dvListenerFn callback, void *user);
// Takes no arguments, so it cannot spare a particular listener; use gdbtExtRemoveEventCallback to
// drop a single one.
void gdbtExtRemoveEventCallbacks(void);
dvObjectP gdbtExtFindViewobject(const char *pattern);
dvActionP gdbtExtFindAction(const char *pattern);
dvEventP gdbtExtFindEventsIn(const char *pattern);
dvEventP gdbtExtFindEvent(const char *pattern);
const char *gdbtExtGetObjectPath(dvObjectP object);
const char *gdbtExtGetObjectDescription(dvObjectP object);
stringVar gdbtExtGetObjectValue(dvObjectP object);
const char *gdbtExtGetActionName(dvActionP action);
const char *gdbtExtGetActionPath(dvActionP action);
const char *gdbtExtGetActionDescription(dvActionP action);
const char *gdbtExtGetEventName(dvEventP event);
const char *gdbtExtGetEventPath(dvEventP event);
const char *gdbtExtGetEventDescription(dvEventP event);
dvEventP gdbtExtGetNextEvent(dvObjectP object, dvEventP previous);
dvActionP gdbtExtGetNextAction(dvObjectP object, dvActionP previous);
// Actions, objects and events each have their own lookup by number. Give an id back to the lookup
// of its own kind, as the plain integer does not show which kind it came from.
dvActionP gdbtExtActionById(uint32_t id);
dvObjectP gdbtExtViewObjectById(uint32_t id);
dvEventP gdbtExtViewEventById(uint32_t id);
uint32_t gdbtExtViewEventId(dvEventP event);
uint32_t gdbtExtViewObjectId(dvObjectP object);
uint32_t gdbtExtActionId(dvActionP action);
int32_t gdbtExtInvokeViewAction(dvActionP action);
void gdbtExtViewPrintTree(dvObjectP object);
