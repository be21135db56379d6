// The peripheral engine's records: the header in front of every instance (the base, its threads
// and its callback instances), the record of each peripheral, events and callback frames.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pse/pse.h"
#include "vmi/vmi_pse_attrs.h"

struct pcSchedRoot;
struct pcSchedEvent;
struct memDomain;
typedef struct ofdObjDescS *ofdObjDescP;

struct pseBaseInfo;
struct pseEvent;

// Kinds of waiting (pseHeader::flags bits 0-1).
constexpr uint8_t PSE_WAIT_EVENT = 0;   // a delay or an event
constexpr uint8_t PSE_WAIT_QUANTUM = 1; // a quantum wait the program asked for
constexpr uint8_t PSE_WAIT_RETRY = 2;   // a quantum wait set by the engine
constexpr uint8_t PSE_WAIT_MASK = 3;
constexpr uint8_t PSE_NO_RECURSIVE = 4;

// Run codes handed to the model when an instance resumes.
constexpr uint8_t PSE_RUN_NORMAL = 0;
constexpr uint8_t PSE_RUN_DELETED = 1;
constexpr uint8_t PSE_RUN_NEW = 3;

struct pseHeader {
    vmiProcessorP next, prev; // in the active list, the quantum list or an event's queue
    pseBaseInfo *base;
    vmiProcessorP baseInstance; // none in the base itself
    vmiProcessorP firstThread;  // base only: newest first
    vmiProcessorP nextSibling, prevSibling;
    pcSchedEvent *restartEvent;
    pseEvent *waitEvent;
    void *async;
    vmiProcessorP initiator; // the processor blocked for a call moved to this thread
    uint64_t initiatorCount;
    uint64_t accessAddress;
    uint32_t handle;
    const void *infoFuns;
    uint8_t runCode;
    uint8_t flags;
};
static_assert(sizeof(pseHeader) <= PSE_HEADER_SIZE);

enum pseTable : uint32_t {
    PSE_TABLE_THREAD,
    PSE_TABLE_EVENT,
    PSE_TABLE_BUS,
    PSE_TABLE_ADDRESS_SPACE,
    PSE_TABLE_VIEW_OBJECT,
    PSE_TABLE_VIEW_EVENT,
    PSE_TABLE_DOC_NODE,
    PSE_TABLE_REGISTER,
    PSE_TABLE_COUNT
};

struct pseBaseInfo {
    vmiProcessorP base;
    void *peripheral;
    ofdObjDescP program;
    const vmiPSEAttrs *attrs;
    pseEvent *systemEvents[3];
    std::map<uint32_t, void *> tables[PSE_TABLE_COUNT];
    uint32_t counters[PSE_TABLE_COUNT];
    uint32_t funcExit;
    uint32_t diagCB;
    uint32_t diagLevel;
    struct pseChannel *channels; // serial channels, in id order
    struct recStateS *recState;  // record and replay, none until either starts
    struct pseBusState *bus; // bus windows, callbacks and registers
    // The checkpoint stream while the model's save or restore callback runs, else none.
    struct srSaveCxt *saveCxt;
    struct srRestoreCxt *restoreCxt;
};

struct pseEvent {
    uint32_t handle;
    pcSchedRoot *root;
    vmiProcessorP first, last;
    pcSchedEvent *delayed;
    void *viewEvent;
    uint8_t system;
    uint8_t triggered;
};

// Callback actions.
enum pseAction : uint32_t {
    PSE_READ,
    PSE_WRITE,
    PSE_INTERRUPT,
    PSE_VIEW,
    PSE_SAVE,
    PSE_RESTORE,
};

struct pseCallbackFrame {
    pseCallbackFrame *next;
    vmiProcessorP base;
    vmiProcessorP instance;
    uint32_t callback;
    uint64_t accessAddress;
    uint32_t action;
    uint64_t address;
    uint32_t bytes;
    uint64_t value;
    memDomain *accessDomain; // the domain of an address-space access in progress
    uint64_t abortAddress;
};

// The scheduler's record of the callbacks in progress, shared by its peripherals.
struct pseCallbackRecord {
    uint32_t depth;
    pseCallbackFrame *frames;
};

// An argument of a native-to-program call.
struct pseArg {
    enum Kind : uint8_t { U32, U64, ADDR, BUFFER } kind;
    uint64_t value;          // the value, or the buffer's size
    const void *input;       // BUFFER: bytes written into it before the call (may be null)
};

pseHeader *pseGetHeader(vmiProcessorP instance);
pseHeader *pseGetBaseHeader(vmiProcessorP instance);
pseBaseInfo *pseGetBaseInfo(vmiProcessorP instance);
const vmiPSEAttrs *pseAttrs(vmiProcessorP instance);
pseCallbackRecord *pseCallbacks(pcSchedRoot *root);
bool pseTraceThreads(void);
const char *pseName(vmiProcessorP instance);
const char *pseThreadName(vmiProcessorP instance);

// Handles.
uint32_t pseCreateHandleFor(vmiProcessorP instance, pseTable table, void *object);

// Instances.
vmiProcessorP pseStartThread(vmiProcessorP base, const char *name, uint64_t start);
void pseEndInstance(vmiProcessorP instance, bool callback);
uint32_t pseNewStackSlice(vmiProcessorP base);

// Waiting.
void pseAppendActive(vmiProcessorP first, vmiProcessorP last);
void pseQuantumWait(vmiProcessorP instance, uint8_t kind);
bool pseRestart(vmiProcessorP instance);
void pseRestartTerminate(vmiProcessorP instance);
void pseCreateSystemEvents(vmiProcessorP base);
// Puts a thread at the end of the event's queue of waiting threads.
void pseEventAppendWaiter(pseEvent *event, vmiProcessorP waiter);
bool pseSystemEventTriggered(vmiProcessorP instance, uint32_t index);
void pseFreeBaseEvents(vmiProcessorP base);
// The scheduler-event callbacks of a delay's restart and of a delayed trigger.
typedef void (*pseSchedEventFn)(void *userData, void *object, long double time);
pseSchedEventFn pseRestartCallback(void);
pseSchedEventFn pseDelayedTriggerCallback(void);

// Runs a callback of the program on a new callback instance; the result is the callee's u32
// result, or (when resultBuffer is given) the bytes of the one reserved buffer argument.
uint64_t pseCallback(vmiProcessorP processor, pseAction action, uint32_t callback,
                     const pseArg *args, uint32_t count, bool artifact, uint64_t address,
                     uint32_t bytes, uint64_t value, void *resultBuffer, bool addressResult,
                     bool alwaysRunThreads, uint64_t virtualAddress = ~0ull);

// Frees the peripheral's bus windows, address spaces, callback records and registers.
void pseDeleteRegisters(vmiProcessorP base);

// The program's intercepts.
const struct itcCallDesc *pseGetPeripheralIntercepts(void);
