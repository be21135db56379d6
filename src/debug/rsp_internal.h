// The records of the RSP server shared by its framing, packet handlers, stop replies and
// monitor commands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/message.h"
#include "debug/rsp_codec.h"
#include "debug/rsp_server.h"
#include "debug/view_object.h"
#include "vmi/vmi_reg_info.h"

// The largest packet body accepted; gdb is told a packet size below it.
constexpr size_t GDBT_MAX_PACKET = 16384;
constexpr uint32_t GDBT_PACKET_SIZE = 1500;
// A peer that stops sending in the middle of a packet or an acknowledgement is dropped after
// this long, so that it cannot hold the simulation.
constexpr int GDBT_RECV_TIMEOUT_SECONDS = 5;

struct gdbtBreakpoint {
    uint32_t id;
    uint64_t address;
    bool hardware;
};

struct gdbtWatch {
    uint32_t viewId;
    vmiWatchHandleP handle;
    uint64_t low, high;
};

struct gdbtListener {
    gdbtTargetP target;
    uint32_t id;
    dvEventP event;
};

struct gdbtTargetS {
    gdbtGroupP group = nullptr; // null once the target has left its group
    gdbtGroupP home = nullptr;  // the group that accepted it; frees it
    bool firstPacket = true;
    bool deleted = false;
    bool remote = true;
    bool physicalMemory = false;
    bool noAck = false;
    bool targetDescription = false;
    bool errorFlag = false;
    // Set while the GDB process driver services this (private) target; the driver's flags for
    // the packet in hand.
    bool servicingMI = false;
    bool noWriteNotify = false;
    bool readErrors = false;
    gdbwExtMemNotifierFn memNotifier = nullptr;
    bool breakpointsEverywhere = false;
    bool breakpointTrace = false;
    uint32_t runState = GDBT_STOPPED;
    int socket = -1;
    int pushedBack = -1;
    std::list<gdbtBreakpoint> breakpoints; // newest first
    std::list<gdbtWatch> watchpoints;      // newest first
    uint32_t hwLimit = 0, hwSet = 0, nextViewId = 1, breakpointIds = 0;
    uint32_t listedThreads = 0;
    FILE *log = nullptr;
    vmiProcessorP bound = nullptr, current = nullptr, threadIterator = nullptr;
    std::vector<vmiProcessorP> reserved;
    // Extended protocol state.
    rspBufP rsp = nullptr;
    messageRedirectP redirect = nullptr;
    std::vector<std::unique_ptr<gdbtListener>> listeners;
    uint32_t lineStepActive = 0, lineStepKind = 0, lineSteps = 0, lineStepHelpers = 0;
    bool lineStepAsked = false, noLineWarned = false;
    // The last register of a register walk, so that ascending numbers continue from it.
    vmiProcessorP walkProcessor = nullptr;
    uint32_t walkView = 0, walkPosition = 0;
    vmiRegInfoCP walkReg = nullptr;
    // The buffer outlives a close in the middle of a command: the handler may still hold it.
    ~gdbtTargetS() {
        if (rsp) {
            rspUtilsClose(rsp);
        }
    }
};

struct gdbtGroupS {
    gdbtProtocolMode mode = GDBT_RSP_UNKNOWN;
    bool showRunState = false;
    bool finishOnDisconnect = false;
    bool waitOnDisconnect = false;
    bool waitForConnection = true;
    bool continueSimulation = true;
    bool blockForDebugger = true;
    bool holdSimulator = false;
    bool debuggerMemoryAccess = false;
    bool finished = false;
    bool serviced = false;
    bool echoOutput = false, sendOutput = false;
    int listenSocket = -1;
    std::vector<gdbtTargetP> slots;
    int lastCandidate = -1;
    vmiSchedRootP platform = nullptr;
    FILE *log = nullptr;
    gdbtProcessorBoundFn processorBound = nullptr;
    gdbtDebuggerAliveFn debuggerAlive = nullptr;
    uint32_t connected = 0, running = 0;
    // Targets closed while a packet of theirs may still be handled; freed between packets.
    std::vector<gdbtTargetP> retired;
    bool allRunning = true; // the last reported all-connected-targets-run state
    uint64_t lastPoll = 0, pollInterval = 0, polls = 0, pollsSkipped = 0, packets = 0;
};

// Framing (rsp_server.cpp).
void gdbtWriteRspResponse(gdbtTargetP target, const std::string &text);
bool gdbtReadRspByte(gdbtTargetP target, uint8_t *byte);
void gdbtSetRunState(gdbtTargetP target, uint32_t state);
void gdbtCloseConnection(gdbtTargetP target);
void gdbtDeleteConnection(gdbtTargetP target);
void gdbtDetachGroup(gdbtGroupP group, gdbtTargetP target);
void gdbtUpdateGroupState(gdbtGroupP group);
void gdbtFreeRetired(gdbtGroupP group);
// Sends bytes as they are (the back channel frames its own messages).
bool gdbtSendRaw(gdbtTargetP target, const std::string &bytes);
// Closes a target whose connection failed, as lost.
void gdbtLostConnection(gdbtTargetP target);
void gdbtLog(gdbtTargetP target, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *gdbtProcessorName(vmiProcessorP processor);

// Packet handlers (rsp_packets.cpp).
void gdbtDispatch(gdbtTargetP target, const std::string &packet);
// The handler of a packet of a prepared (bound) target.
void gdbtDispatchPrepared(gdbtTargetP target, const std::string &packet);
bool gdbtThreadOf(gdbtTargetP target, uint32_t id, vmiProcessorP *thread);
// Register text of a register in the processor's byte order; false when no register has the
// index (the text is then 32 zeros).
bool gdbtReadIndexedProcessorRegister(gdbtTargetP target, uint32_t index, std::string &out,
                                      uint32_t kind);
bool gdbtProtectedRegisterWrite(gdbtTargetP target, vmiRegInfoCP reg, const void *value);
std::string gdbtConvertToHex(const uint8_t *bytes, uint32_t count, vmiEndian endian);

// Extended protocol (rsp_plus.cpp).
void gdbtInitCommandLookup(void);
void gdbtDeleteCommandLookup(void);
void gdbtProcessPlusCmd(gdbtTargetP target, const std::string &packet);
void gdbtAppendStatus(gdbtTargetP target, std::string &out, uint32_t reason);
void gdbtClose(gdbtTargetP target);

// Stop replies (rsp_stop.cpp).
void gdbtMakeStopResponse(gdbtTargetP target, std::string &out, uint32_t reason);

// Monitor commands (rsp_monitor.cpp).
typedef void (*gdbtMonitorOutputFn)(gdbtTargetP target, const std::string &text, bool more);
bool gdbtMonitorCommand(gdbtTargetP target, const char *line, gdbtMonitorOutputFn output);
// Trace flags of the monitor's itrace commands and the extended protocol's tr setting, turned into
// trace attributes of the current processor; 1 alone switches tracing off.
void gdbtApplyTraceFlags(gdbtTargetP target, uint32_t flags, uint64_t after);
std::string gdbtWriteXMLFeatures(gdbtTargetP target, uint64_t offset, uint64_t length);
