// Instruction, register and memory tracing; register, mode and exception watchpoints; memory
// watch callbacks of a processor; scopes, branch notifiers and stop handlers.
#pragma once

#include <cstdint>

#include "memory/memory.h"
#include "memory/watchpoint.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_types.h"

struct pcSchedRoot;
struct amBlock;

// Trace attribute bits (pcSimAttrs).
constexpr uint32_t PC_TA_TRACE = 0x8;
constexpr uint32_t PC_TA_CPU_NAME = 0x10;
constexpr uint32_t PC_TA_ICOUNT = 0x20;
constexpr uint32_t PC_TA_REGS_BEFORE = 0x40;
constexpr uint32_t PC_TA_REGS_AFTER = 0x80;
constexpr uint32_t PC_TA_BUFFER = 0x100;
constexpr uint32_t PC_TA_MODE = 0x200;
constexpr uint32_t PC_TA_CHANGE = 0x400;
constexpr uint32_t PC_TA_WRITE = 0x800;
constexpr uint32_t PC_TA_MEM_A = 0x1000;
constexpr uint32_t PC_TA_MEM_X = 0x2000;
constexpr uint32_t PC_TA_MEM_S = 0x4000;
constexpr uint32_t PC_TA_INTERCEPT = 0x8000;
constexpr uint32_t PC_TA_FEATURES = 0xFDF8;
constexpr uint32_t PC_SA_WATCH_REGS = 0x10000;
constexpr uint32_t PC_SA_WATCH_WRITTEN = 0x20000;

// ---------------------------------------------------------------------------------------------
// Tracing.

// The routine translated code calls before an instruction (processor, PC[, intercept name]).
void *pcGetTraceCallback(bool intercept, uint32_t kind);
void pcSetTraceOn(vmiProcessorP processor, uint64_t after, uint32_t flags);
void pcSetTraceOff(vmiProcessorP processor, uint64_t after);
void pcEnableTraceBuffer(vmiProcessorP processor);
void pcDisableTraceBuffer(vmiProcessorP processor);
void pcSetTraceRegsAfter(vmiProcessorP processor, bool on);
void pcSetTraceIntercept(vmiProcessorP processor, uint32_t bits, bool on);
bool pcGetTraceIntercept(vmiProcessorP processor);
void pcEmitTraceProcessor(vmiProcessorP processor);
// The instruction line after a fetch exception.
void pcTraceFetchException(vmiProcessorP processor, uint64_t address);
const char *pcGetLabel(vmiProcessorP processor, uint64_t address);
void pcDumpRegisters(vmiProcessorP processor);
void pcTraceRegistersAfterRun(vmiProcessorP processor);
// Whether the PC lies in the traced range (and the on/off PCs switch the suppression).
bool pcTraceInRange(vmiProcessorP processor, uint64_t pc);
// The trace context: the name, or the hierarchical name.
const char *pcTraceContext(vmiProcessorP processor);
// Frees the processor's trace state, after its watchpoint lists.
void pcTraceFree(vmiProcessorP processor);

// The trace buffer of the scheduler root.
extern "C" void pcUpdateTraceBufferCurrent(void);
void pcTraceBufferFetchException(vmiProcessorP processor, uint64_t address);
void pcSchedRootDumpTraceBuffer(pcSchedRoot *root);
void pcSchedRootClearTraceBuffer(pcSchedRoot *root);
void pcSchedRootNotifyDeleteTraceBuffer(pcSchedRoot *root, amBlock *block);
// The return-address predictor's debug lines: a call with the block predicted for its return,
// and a return with the predicted block and the real target.
void pcTraceCall(vmiProcessorP processor, amBlock *block);
void pcTraceReturn(vmiProcessorP processor, amBlock *block, uint64_t target);

// ---------------------------------------------------------------------------------------------
// Register, mode and exception watchpoints.

typedef bool (*pcWatchChangeFn)(wpWatchpoint *wp, void *object, void *userData);
typedef void *(*pcWatchObjectFn)(vmiProcessorP processor);
typedef void (*pcRegWatchFn)(vmiProcessorP processor, vmiRegInfoCP reg, uint64_t pc,
                             const void *oldValue, const void *newValue, void *userData);

wpWatchpoint *pcAddRegisterWatchpoint(vmiProcessorP processor, vmiRegInfoCP reg,
                                      pcWatchChangeFn change, pcWatchObjectFn object, uint32_t kind,
                                      void *userData);
wpWatchpoint *pcAddRegisterWatchFn(vmiProcessorP processor, vmiRegInfoCP reg, pcRegWatchFn fn,
                                   void *userData);
wpWatchpoint *pcAddExceptionWatchpoint(vmiProcessorP processor, pcWatchChangeFn change,
                                       pcWatchObjectFn object, void *userData);
void *pcGetWatchRegRefreshCallback(void);
extern "C" void pcCheckRegisterWatchpointPreCountCurrent(void);
extern "C" void pcRefreshWatchRegisters(vmiProcessorP processor, uint64_t pc);
// The mode switch and the exception entry tell the watchpoints.
void pcCheckModeWatchpoints(vmiProcessorP processor);
void pcCheckExceptionWatchpoints(vmiProcessorP processor);

// Memory watch callbacks over every leaf of the processor (domain null: the leaf's own).
typedef memUserCBFn pcMemWatchFn;
void pcAddReadCallback(vmiProcessorP processor, memDomain *domain, uint64_t low, uint64_t high,
                       memUserCBFn cb, memProcessorMapFn map, void *user, const char *name);
void pcRemoveReadCallback(vmiProcessorP processor, memDomain *domain, uint64_t low,
                          uint64_t high, memUserCBFn cb, memProcessorMapFn map, void *user,
                          const char *name);
void pcAddWriteCallback(vmiProcessorP processor, memDomain *domain, uint64_t low, uint64_t high,
                        memUserCBFn cb, memProcessorMapFn map, void *user, const char *name);
void pcRemoveWriteCallback(vmiProcessorP processor, memDomain *domain, uint64_t low,
                           uint64_t high, memUserCBFn cb, memProcessorMapFn map, void *user,
                           const char *name);
void pcAddFetchCallback(vmiProcessorP processor, memDomain *domain, uint64_t low, uint64_t high,
                        memUserCBFn cb, memProcessorMapFn map, void *user, const char *name);
void pcRemoveFetchCallback(vmiProcessorP processor, memDomain *domain, uint64_t low,
                           uint64_t high, memUserCBFn cb, memProcessorMapFn map, void *user,
                           const char *name);

// ---------------------------------------------------------------------------------------------
// Scopes, branch notifiers and stop handlers.

// A scope list as callers hold it: its most recent entry (null: empty, which accepts all).
typedef struct pcScopeEntryS *pcScopeList;
bool pcUpdateScope(vmiProcessorP processor, pcScopeList *list, const char *text);
const char *pcGetScope(vmiProcessorP processor, pcScopeList *list);
void pcClearScope(vmiProcessorP processor, pcScopeList *list);
bool pcActiveScope(vmiProcessorP processor, pcScopeList *list);
bool pcSetDebugScope(vmiProcessorP processor, const char *text);
const char *pcGetDebugScope(vmiProcessorP processor);
const char *pcGetCurrentScope(vmiProcessorP processor);

typedef void (*pcBranchNotifierFn)(vmiProcessorP processor, uint64_t previous, uint64_t next,
                                   uint32_t kind, void *userData);
void pcRegisterBranchNotifier(vmiProcessorP processor, pcBranchNotifierFn fn, void *userData);
void pcUnregisterBranchNotifier(vmiProcessorP processor, pcBranchNotifierFn fn, void *userData);
extern "C" void pcActivateBranchNotifiers(vmiProcessorP processor, bool inDelaySlot);
bool pcHasBranchNotifiers(vmiProcessorP processor);

typedef bool (*pcStopHandlerFn)(vmiProcessorP processor, uint32_t reason, void *user1,
                                void *user2);
void pcAddStopHandler(vmiProcessorP processor, pcStopHandlerFn handler, void *user1, void *user2);
void pcRemoveStopHandler(vmiProcessorP processor, pcStopHandlerFn handler, void *user1,
                         void *user2);
// Runs the handlers of a memory-exception stop; true when one took it over.
bool pcRunStopHandlers(vmiProcessorP processor, uint32_t reason);

// PC callbacks, kept by the processor's breakpoint dictionary: called with (user data, processor,
// address) when the processor reaches the address inside the callback's condition (a scope).
typedef void (*pcPCCallbackFn)(void *userData, vmiProcessorP processor, uint64_t address);
void pcAddPCCallback(vmiProcessorP processor, uint64_t address, pcPCCallbackFn callback,
                     void *userData);
void pcRemovePCCallback(vmiProcessorP processor, uint64_t address, pcPCCallbackFn callback,
                        void *userData);
bool pcUpdatePCCallbackCondition(vmiProcessorP processor, uint64_t address,
                                 pcPCCallbackFn callback, void *userData, const char *scope);
const char *pcGetPCCallbackCondition(vmiProcessorP processor, uint64_t address,
                                     pcPCCallbackFn callback, void *userData);

void pcSetProcessorBreakpoint(vmiProcessorP processor, uint64_t address);
bool pcClearProcessorBreakpoint(vmiProcessorP processor, uint64_t address);
