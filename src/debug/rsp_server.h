// The GDB remote-serial-protocol server: a listening socket and its group of debugger
// connections, packet framing, the standard packet handlers, stop replies, monitor commands and
// the XML target description. Processors, registers and memory are reached only through the
// gdb-target forwarders (gdbtExt...).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/pool.h"
#include "vmi/ext/extern_handles.h"
#include "vmi/vmi_types.h"

typedef struct gdbtGroupS *gdbtGroupP;

// Protocol a group speaks.
enum gdbtProtocolMode : uint32_t {
    GDBT_RSP_UNKNOWN = 0,
    GDBT_RSP_GDB = 1,
    GDBT_RSP_PLUS = 2,
    GDBT_RSP_MDI = 3,
};

// Run state of a target.
enum : uint32_t { GDBT_STOPPED = 0, GDBT_RUNNING = 1, GDBT_STEPPING = 2 };

typedef void (*gdbtPortAnnounceFn)(void *user, const char *host, uint32_t port);
typedef void (*gdbtProcessorBoundFn)(vmiProcessorP processor);
typedef bool (*gdbtDebuggerAliveFn)(void);

struct gdbtListenerParams {
    uint32_t port; // 0: any free port
    gdbtPortAnnounceFn announce;
    gdbtProcessorBoundFn processorBound;
    gdbtDebuggerAliveFn debuggerAlive;
    bool waitForConnection;
    bool holdSimulator;
    bool debuggerLaunched;
    uint32_t slots;
    vmiSchedRootP platform;
    FILE *log;
    void *announceUser;
};

// Listener and group.
gdbtGroupP gdbtStartListener(const gdbtListenerParams *params);
void gdbtStopListener(gdbtGroupP group);
void gdbtDeleteGroup(gdbtGroupP group);
void gdbtServiceConnections(gdbtGroupP group, const char *reason);
void gdbtInterruptIfRSPActivity(gdbtGroupP group, bool onlyWhenRunning);
void gdbtStopGroup(gdbtGroupP group, uint32_t reason);
void gdbtStopTarget(gdbtTargetP target, uint32_t reason);
bool gdbtContinueSimulation(gdbtGroupP group);
void gdbtReleaseSimulator(gdbtGroupP group);
bool gdbtGroupIsRunning(gdbtGroupP group);
bool gdbtGroupIsFinished(gdbtGroupP group);
gdbtTargetP gdbtTargetFromProcessor(gdbtGroupP group, vmiProcessorP processor);

// Targets.
void gdbtSetCurrentProcessor(gdbtTargetP target, vmiProcessorP processor);
vmiProcessorP gdbtGetCurrentProcessor(gdbtTargetP target);
bool gdbtIsRunning(gdbtTargetP target);
const char *gdbtGetTargetName(gdbtTargetP target);

// Private targets of the GDB process driver: a one-shot listener on 127.0.0.1 announces its port,
// accepts one connection (NULL when none comes within the timeout) and closes.
gdbtTargetP gdbtAcceptConnection(bool isGdb, memoryAccountP account, FILE *log,
                                 gdbwExtPortAnnounceFn announce, void *user);
// Receives one packet and dispatches it; firstByte is used first when haveFirstByte is set.
// noWriteNotify keeps memory writes from the memory-change notification; readErrors makes a failed
// memory read an error reply.
bool gdbtProcessRspCommand(gdbtTargetP target, bool haveFirstByte, uint8_t firstByte,
                           bool noWriteNotify, bool readErrors);
void gdbtSetDebugProcessor(gdbtTargetP target, vmiProcessorP processor);
int gdbtGetRspSocket(gdbtTargetP target);
// Marks the target as serviced by the driver (or not) and clears its error flag.
void gdbtServicingMI(gdbtTargetP target, bool flag);
bool gdbtTargetError(gdbtTargetP target);
void gdbtInstallMemNotifier(gdbtTargetP target, gdbwExtMemNotifierFn notifier);
bool gdbtIsSingleSteppingInstruction(gdbtTargetP target);

// Stop replies.
const char *gdbtStringFromStopReason(uint32_t reason);
uint32_t gdbtStopReasonFromString(const char **cursor);
struct gdbtBreakType {
    const char *name;
    uint32_t reason;
    uint32_t watchKind;
    uint32_t code;
};
const gdbtBreakType *gdbtBreakCodeFromString(const char **cursor);

// Extended protocol: the model command list and symbol files told to the connected client on
// the back channel (nothing outside the extended protocol).
void gdbtRefreshCommands(gdbtGroupP group);
void gdbtLoadSymbolFile(gdbtGroupP group, vmiProcessorP processor, const char *file,
                        uint64_t loadAddress, const char *sections, bool flag);
// Called at each instruction-count stop of a target's processor: true while its source-line step
// goes on (the simulation then steps one more instruction).
bool gdbtLineStep(gdbtTargetP target);
void gdbtLineStepEnd(gdbtTargetP target);

// Monitor commands and target descriptions.
void gdbtInitMonitor(void);
const char *gdbtTargetDescription(vmiProcessorP processor);
