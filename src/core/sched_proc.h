// The services of the processor core that the scheduler uses. The scheduler's own tests provide
// fakes of exactly these, so that slices, events and budgets can be tested with processors that
// only count.
#pragma once

#include <cstdint>

#include "core/pc_sched.h"
#include "core/pc_stop.h"

uint64_t pcRunProcessor(vmiProcessorP processor, uint64_t budget);
pcSchedObject *pcGetSchedObject(vmiProcessorP processor);
void pcSetSchedObject(vmiProcessorP processor, pcSchedObject *object);
void pcSetProcessorParentRaw(vmiProcessorP processor, vmiProcessorP parent);
const char *pcGetName(vmiProcessorP processor);
bool pcIsLeaf(vmiProcessorP processor);
bool pcIsPSE(vmiProcessorP processor);
bool pcGetExitAll(vmiProcessorP processor);
uint32_t pcGetUID(vmiProcessorP processor);
uint32_t pcGetCPUId(vmiProcessorP processor);
bool pcGetFlag(vmiProcessorP processor, uint8_t bits);
void pcSetFlag(vmiProcessorP processor, uint8_t bits);
void pcClearFlag(vmiProcessorP processor, uint8_t bits);
void pcRefreshMMC(vmiProcessorP processor);
void pcInitMemoryRoot(vmiProcessorP processor);
void pcInitIntercepts(vmiProcessorP processor);
void pcInstallTrace(vmiProcessorP processor);
// Prints and clears the root's trace buffer after the simulation.
void pcTraceBufferPostSimulation(pcSchedRoot *root);
vmiProcessorP pcGetCurrentProcessor(void);

// Counting and stop reasons (pc_count.h, pc_stop.h).
pcStopReason pcGetStopReason(vmiProcessorP processor);
void pcSetStopReason(vmiProcessorP processor, pcStopReason reason);
bool pcContinueDebug(vmiProcessorP processor, bool flag);
bool pcMigrateMT(vmiProcessorP processor);
bool pcSigIntPending(void);
uint64_t pcGetExactICount(vmiProcessorP processor);
uint64_t pcGetExecutedICount(vmiProcessorP processor);
long double pcGetLocalTime(vmiProcessorP processor);
bool pcGetNextTimeout(vmiProcessorP processor, uint64_t *distance);
void pcAddSkipCount(vmiProcessorP processor, uint64_t n, bool defer);
uint64_t pcGetSkipCount(vmiProcessorP processor, uint32_t which);
void pcAdvanceMTProcessor(vmiProcessorP processor, uint64_t n, bool asHalted);
void pcInstallSignalHandlersRoot(pcSchedRoot *root);
void pcUninstallSignalHandlersRoot(pcSchedRoot *root);

// Host threads of parallel simulation.
bool pcIsKZQualified(vmiProcessorP processor);
bool pcRunInThread(vmiProcessorP processor);
uint64_t pcGetFullPC(vmiProcessorP processor);
void pcSetCurrentProcessorRaw(vmiProcessorP processor);
void pcScheduleProcessor(vmiProcessorP processor);
void pcRestoreFPEnvCurrent(vmiProcessorP processor);
void pcYieldNext(vmiProcessorP processor);
