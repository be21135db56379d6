// Run-time control of a simulation the driver has set up: time settings of a root module,
// running, stopping and finishing processors, interrupts, counts and times, invalidation of
// translated code, tracing and stop handlers; and the run-time queries of processors that models
// reach through their binding table.
#pragma once

#include <cstdint>

#include "platform/nl_object.h"
#include "platform/nl_session.h"
#include "vmi/vmi_types.h"

extern "C" {

// Time settings; on a module that is not a root each warns OP_MSR and does nothing.
void opiRootModuleSetSimulationTimePrecision(nlModuleP root, long double precision);
void opiRootModuleSetSimulationTimeSlice(nlModuleP root, long double slice);
long double opiRootModuleGetSimulationTimeSlice(nlModuleP root);
void opiRootModuleSetSimulationStopTime(nlModuleP root, long double time);
void opiRootModuleSetDebugStopTime(nlModuleP root, long double time);
void opiRootModuleSetWallClockFactor(nlModuleP root, double factor);
void opiRootModuleSetSimulationRandomSeed(nlModuleP root, uint32_t seed);

void nlSchedSetDebugStopTime(struct pcSchedRoot *sched, bool relative, long double time);
long double opiModuleCurrentTime(nlModuleP module);
long double nlProcessorCurrentTime(nlModuleP module);
long double opiEventTimeNext(nlModuleP root);
struct pcSchedRoot *nlSchedRootDebugCurrent(void);
// The core processor with that CPU id in the current root module's scheduler.
vmiProcessorP opiProcessorForCPUId(uint32_t id);

// Running and stopping.
uint32_t opiProcessorSimulate(nlProcessorP processor, uint64_t instructions);
void opiProcessorExit(nlProcessorP processor);
void opiProcessorHalt(nlProcessorP processor);
void opiProcessorYield(nlProcessorP processor);
// With NULL the process ends at once with the error-count rule and no exit reminder.
void opiProcessorFinish(nlProcessorP processor, int32_t status);
void opiInterrupt(void);
void opiInterruptRSP(void);
bool opiInFetchContext(nlProcessorP processor);
void opiProcessorStopHandlerAdd(nlProcessorP processor, nlStopHandlerFn handler, void *user);
void opiProcessorStopHandlerDelete(nlProcessorP processor, nlStopHandlerFn handler, void *user);

// Counts, times and translated code.
uint64_t opiProcessorICount(nlProcessorP processor);
uint64_t opiProcessorCycleCount(nlProcessorP processor);
uint64_t opiProcessorClocks(nlProcessorP processor);
long double opiProcessorTime(nlProcessorP processor);
void opiProcessorFlush(nlProcessorP processor, uint64_t low, uint64_t high);
void opiMemoryFlush(nlMemoryP memory, uint64_t low, uint64_t high);

// Tracing.
void opiProcessorTraceOnAfter(nlProcessorP processor, uint64_t count);
void opiProcessorTraceOffAfter(nlProcessorP processor, uint64_t count);
void opiProcessorTraceLowPCSet(nlProcessorP processor, uint64_t address);
void opiProcessorTraceHighPCSet(nlProcessorP processor, uint64_t address);
void opiProcessorTraceOnPCSet(nlProcessorP processor, uint64_t address);
void opiProcessorTraceOffPCSet(nlProcessorP processor, uint64_t address);
void opiProcessorTraceBufferEnable(nlProcessorP processor);
void opiProcessorTraceBufferDisable(nlProcessorP processor);
void opiProcessorTraceBufferDump(nlProcessorP processor);

// Processors at run time.
nlProcessorP opiProcessorCurrent(void);
vmiProcessorP opiProcessorData(nlProcessorP processor);
void nlProcessorChangeName(vmiProcessorP processor, const char *name);
// Parameters of models: caller's name, model handle (a Processor's or a Peripheral's), name and
// an optional was-set flag; the value the platform resolves.
uint64_t nlProcessorParamUns64(const char *caller, vmiProcessorP processor, const char *name,
                               bool *wasSet);
uint32_t nlProcessorParamUns32(const char *caller, vmiProcessorP processor, const char *name,
                               bool *wasSet);
bool nlProcessorParamBool(const char *caller, vmiProcessorP processor, const char *name,
                          bool *wasSet);
double nlProcessorParamDouble(const char *caller, vmiProcessorP processor, const char *name,
                              bool *wasSet);
const char *nlProcessorParamString(const char *caller, vmiProcessorP processor, const char *name);
// The same for a memory-model component's parameters (the leading word is not used); the
// string's flag tells whether there is a value.
const char *nlMMCStringAttribute(void *unused, nlMMCP mmc, const char *name, bool *wasSet);
bool nlMMCBoolAttribute(void *unused, nlMMCP mmc, const char *name, bool *wasSet);
uint32_t nlMMCUns32Attribute(void *unused, nlMMCP mmc, const char *name, bool *wasSet);
uint64_t nlMMCUns64Attribute(void *unused, nlMMCP mmc, const char *name, bool *wasSet);
double nlMMCDoubleAttribute(void *unused, nlMMCP mmc, const char *name, bool *wasSet);
// The hierarchical name of the root module of the handle's object, "(unnamed)" when empty.
const char *nlPlatformName(vmiProcessorP processor);

// The binding-table forms of the parameter readers: true when the model's object has the formal,
// with its value stored.
Bool nlProcessorAttrString(vmiProcessorP processor, const char *name, const char **value);
Bool nlProcessorAttrBool(vmiProcessorP processor, const char *name, Bool *value);
Bool nlProcessorAttrUns32(vmiProcessorP processor, const char *name, Uns32 *value);
Bool nlProcessorAttrUns64(vmiProcessorP processor, const char *name, Uns64 *value);
Bool nlProcessorAttrFlt64(vmiProcessorP processor, const char *name, Flt64 *value);
vmiProcessorP nlProcessorForId(vmiProcessorP processor, Uns32 id);
}
