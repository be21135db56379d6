// Forwarders of the GDB process driver: its RSP connection, the multiprocessor debugger and the
// control files.
// Each calls the one function that serves the request; one whose service is not built yet ends
// the run with "Abort reached" naming it.
#pragma once

#include <cstdio>

#include "common/pool.h"
#include "vmi/ext/extern_handles.h"
#include "vmi/vmi_types.h"

// The RSP connection of one GDB process.
gdbtTargetP gdbwExtAcceptGdbConnection(bool isGdb, memoryAccountP account, FILE *log,
                                       gdbwExtPortAnnounceFn announce, void *user,
                                       vmiProcessorP processor);
void gdbwExtInstallMemNotifier(gdbtTargetP target, gdbwExtMemNotifierFn notifier);
const char *gdbwExtGetTargetName(gdbtTargetP target);
int gdbwExtGetRspSocket(gdbtTargetP target);
bool gdbwExtProcessRspCommand(gdbtTargetP target, bool haveFirstByte, uint8_t firstByte,
                              bool noWriteNotify, bool readErrors);
bool gdbwExtIsTargetRunning(gdbtTargetP target);
void gdbwExtStopTarget(gdbtTargetP target, uint32_t reason);
void gdbwExtServicingMI(gdbtTargetP target, bool flag);
bool gdbwExtTargetError(gdbtTargetP target);
void gdbwExtCloseGdbConnection(gdbtTargetP target);

// This product has no way to ask whether a target steps one instruction.
bool gdbwExtIsTargetSingleSteppingInstruction(gdbtTargetP target);

// The multiprocessor debugger.
void gdbwExtRunSingleProcessor(gdbwProcessP gdb, void *owner);
void gdbwExtConsoleOutput(void *owner, const char *text, bool isError);
bool gdbwExtIsConsole(void);

// Search-path entries of the control files.
cfEntryP gdbwExtNextCFE(cfEntryP previous);
const char *gdbwExtNextCFETargetString(cfEntryP entry);
const char *gdbwExtCFEValue(cfEntryP entry);
void gdbwExtCFUse(cfEntryP entry);
