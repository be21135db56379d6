// Forwarders of the multiprocessor debug layer: processors, GDB processes, view objects and
// message filters.
// Each calls the one function that serves the request; one whose service is not built yet ends
// the run with "Abort reached" naming it.
#pragma once

#include "common/strings.h"
#include "debug/view_object.h"
#include "vmi/ext/extern_handles.h"
#include "vmi/vmi_types.h"

// Processors and peripheral programs; the scheduler root is the debug scheduler root.
uint32_t qdxExtPmGetStopReason(vmiProcessorP processor);
const char *qdxExtPmGetName(vmiProcessorP processor);
const char *qdxExtPmGetGdbPath(vmiProcessorP processor);
const char *qdxExtPmGetGdbFlags(vmiProcessorP processor);
const char *qdxExtPmGetGdbCmds(vmiProcessorP processor);
bool qdxExtPmGetGdbBasic(vmiProcessorP processor);
// loadOffset is an output: pass the address of a variable and read it after the call.
const char *qdxExtPmGetDebugExe(vmiProcessorP processor, uint64_t *loadOffset);
uint32_t qdxExtPmGetPSEName(vmiProcessorP instance, stringVar name);
vmiProcessorP qdxExtPmGetPSERoot(vmiProcessorP instance);
bool qdxExtPSEIsBase(vmiProcessorP instance);
uint64_t qdxExtPmGetPC(vmiProcessorP processor);
const char *qdxExtPmGetProcessorType(vmiProcessorP processor);
bool qdxExtPmIsFrozen(vmiProcessorP processor);
// The result is true whatever the processor does, so it can't be used to detect a failure.
bool qdxExtPmRunSingleProcessor(vmiProcessorP processor);
// True while the processor executes on this thread (a callback of its own is asking).
bool qdxExtPmIsExecuting(vmiProcessorP processor);
// Takes no processor because it answers for the debug scheduler root. Use the variant with a
// processor argument for a single one.
uint32_t qdxExtGetStopReason(void);
// Call it repeatedly, passing the last result as previous, until it returns null. SMP containers
// are passed over, so a loop built on it sees leaf processors only.
vmiProcessorP qdxExtPmGetNextProcessor(vmiProcessorP previous);
// Used in the same way as the processor walk, by feeding each result back in, but with no
// filtering of what the order contains.
vmiProcessorP qdxExtPmGetNextPSE(vmiProcessorP previous);
vmiWatchHandleP qdxExtPmGetFirstTriggeredWatchPoint(void);

// Symbols and source lines.
bool qdxExtPmGetProgramAddressVirtual(vmiProcessorP processor, const char *name, uint64_t *address);
// Takes the same arguments as the virtual variant above but is answered by the GDB target layer
// instead of the core.
bool qdxExtPmGetProgramAddressByName(vmiProcessorP processor, const char *name, uint64_t *address);
bool qdxExtPmIsAddressIntercepted(vmiProcessorP processor, uint64_t address);
const char *qdxExtPmSymbolLookup(vmiProcessorP processor, uint64_t address, uint64_t *offset);
// addresses must have room for maximum entries. actualLine is separate from line because the line
// found may differ from the one asked for.
uint32_t qdxExtFindFileLine(vmiProcessorP processor, const char *file, uint32_t line,
                            uint64_t *addresses, uint32_t *actualLine, uint32_t maximum);
// The outputs stand before the address here, while qdxExtPmSymbolLookup takes the address first.
// Check the order when calling both.
uint32_t qdxExtObjfileLineByAddr(vmiProcessorP processor, const char **file, uint32_t *line,
                                 uint64_t address);
// The caller supplies frames and gives its capacity as maximum.
uint32_t qdxExtGetStack(vmiProcessorP processor, uint64_t *frames, uint32_t maximum);

// GDB processes.
gdbwProcessP qdxExtGdbCreateProcess(const char *gdbPath, const char *gdbFlags,
                                    const char *initCommands, const char *executable,
                                    const char *processorName, uint64_t loadOffset);
// The gdb handle from qdxExtGdbCreateProcess ties this group together: it is the first argument of
// each GDB function from here to the end of the section. Creation takes no processor, so a process
// is linked to one only by this call.
bool qdxExtGdbAttachTarget(gdbwProcessP gdb, vmiProcessorP processor, void *consoleOwner);
void qdxExtGdbDetachTarget(gdbwProcessP gdb);
void qdxExtGdbExit(gdbwProcessP gdb);
// Tells about the target being debugged. qdxExtGetPID and qdxExtExpired are the calls that ask
// about the handle's process.
bool qdxExtGdbIsRunning(gdbwProcessP gdb);
void qdxExtGdbStop(gdbwProcessP gdb, uint32_t reason, bool quiet);
void qdxExtGdbRefresh(gdbwProcessP gdb, bool quiet);
bool qdxExtGdbContinue(gdbwProcessP gdb, const char *argument);
int qdxExtGetPID(gdbwProcessP gdb);
bool qdxExtExpired(gdbwProcessP gdb);
bool qdxExtGdbEvaluateExpression(gdbwProcessP gdb, const char *expression, stringVar result,
                                 bool quietErrors);
// Results come back through the pointers and strings, with maximum limiting addresses. The ignored
// argument still has to be supplied, as it is passed through.
uint32_t qdxExtGdbEvaluateCodeLocation(gdbwProcessP gdb, const char *location, uint32_t ignored,
                                       uint64_t *addresses, uint32_t maximum, stringVar fileName,
                                       stringVar fullName, stringVar function, uint32_t *line,
                                       bool quiet);
bool qdxExtFrameInfo(gdbwProcessP gdb, gdbwFrameInfoP info);
// Use this one when an offset or sections must be given, both as text. qdxExtGdbLoadSymbolFile
// takes only the path.
bool qdxExtGdbAddSymbolFile(gdbwProcessP gdb, const char *path, const char *offset,
                            const char *sections, bool quiet);
bool qdxExtGdbLoadSymbolFile(gdbwProcessP gdb, const char *path, bool quiet);
void qdxExtGdbAddSourcePath(gdbwProcessP gdb, const char *directory);
void qdxExtGdbClearSourcePath(gdbwProcessP gdb);
void qdxExtInstallMemNotifier(gdbwProcessP gdb, gdbwExtMemNotifierFn notifier);
void qdxExtGdbSetMemoryAccessMode(gdbwProcessP gdb, uint32_t mode);

// View objects and message filters.
dvObjectP qdxExtDvFindObject(const char *pattern);
stringVar qdxExtDvGetObjectValueString(dvObjectP object);
// Keep the callback and user values for as long as the registration lasts, since removal asks for
// both again.
void qdxExtDvAddEventNotificationCallback(dvEventNotifyFn callback, void *user);
void qdxExtDvRemoveEventNotificationCallback(dvEventNotifyFn callback, void *user);
uint32_t qdxExtNextTriggeredFilter(void);
