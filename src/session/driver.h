// The simulation driver: walks a root module through its phases (post-elaboration,
// pre-simulation, start of simulation, simulation or time advance, post-simulation and report).
// Each stage runs once per root module, so every entry point runs whatever earlier stages are
// still due. It also carries the debugger's hook table into the scheduler, maps the core's stop
// reasons onto the platform interface's and prints the statistics and the closing banner.
#pragma once

#include <cstdint>

#include "platform/nl_enums.h"
#include "platform/nl_object.h"
#include "platform/nl_session.h"

typedef struct vmiProcessorS *vmiProcessorP;

extern "C" {

// The platform reason of each of the core's 36 stop reasons.
constexpr uint32_t NL_CORE_STOP_REASONS = 36;
extern const uint32_t stopReasonMap[NL_CORE_STOP_REASONS];
uint32_t nlMapStopReason(uint32_t coreReason);
const char *opiStopReasonString(uint32_t reason);

// The debugger's hook table (nlDebuggerNotifiers) and triggers are in platform/nl_session.h.

// Phase entry points; each needs a root module (fatal OP_MMR).
void opiRootModulePostElaborate(nlModuleP root);
void opiRootModulePreSimulate(nlModuleP root);
// The processor at which the simulation stopped, or NULL.
nlProcessorP opiRootModuleSimulate(nlModuleP root);
// Advances simulated time to time (seconds); false when the simulation has finished.
bool opiRootModuleTimeAdvance(nlModuleP root, long double time);
void opiRootModulePostSimulate(nlModuleP root);
// The start of simulation; 1 when it ran now, 0 when it had run before.
uint32_t nlModuleStartSimulation(nlModuleP root);

uint32_t opiRootModuleStopReason(nlModuleP module);
uint32_t opiProcessorStopReason(nlProcessorP processor);
uint32_t opiPeripheralStopReason(nlPeripheralP peripheral);

void nlDebuggerNotifiersAdd(nlModuleP root, const nlDebuggerNotifiers *table);
void opiSessionDebuggerNotifiersAdd(nlModuleP root, const nlDebuggerNotifiers *table);
// Called when a root module is made: takes over a table given before any root existed.
void nlRootModuleGetNotifiers(nlModuleP root);

// Fatal OP_SR when the processor's platform is past pre-simulation.
void nlPreSimulationCheck(nlProcessorP processor, const char *name);
bool nlSuppressBanner(nlModuleP root);
// Runs the endCons hook once; 1 when it ran now.
uint32_t nlPeripheralsStart(nlModuleP root);
void nlProcessorsFinish(struct pcSchedRoot *sched);
// The opening banner of a root module, printed by its build unless banners are suppressed.
void nlOpeningBanner(nlModuleP root);
// Whether the root module's simulation started (its once-only stage ran).
bool nlRootSimulationStarted(nlModuleP root);

nlTriggerP opiModuleTriggerAdd(nlModuleP module, nlTriggerFn callback, void *user,
                               long double delay);
void opiModuleTriggerDelete(nlModuleP module, nlTriggerP trigger);
void opiModuleFinish(nlModuleP module, int32_t status);
int32_t opiModuleFinishStatus(nlModuleP module);

// The scheduler's notifiers: the Processor object of a processor (NULL for others) and the hook
// table of a root module (empty slots when no debugger gave one).
void *nlProcessorObjectOf(vmiProcessorP processor);
// The Peripheral object of a peripheral program (its base, a thread or a callback instance) that
// stopped for the debugger, with that program recorded as the peripheral's debug processor; NULL
// for others.
void *nlPeripheralDebugOf(vmiProcessorP program, uint32_t info, uint64_t value);
const nlDebuggerNotifiers *nlRootHooks(nlModuleP root);

// The root module being debugged (its hook table installed), or NULL.
nlModuleP nlDebugRootModule(void);
}
