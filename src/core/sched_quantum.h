// What the scheduler starts and ends around a simulation for diagnosis: the self-profiler's
// context, hot-block counting and the quantum trace (a VCD file written, or compared, at every
// slice).
#pragma once

#include <cstdint>

#include "core/pc_sched.h"

// At the start of the simulation, in this order: the profile context (with a profile setting),
// the hot-block notifiers (with CORVANE_DBG_HOT), the quantum trace (with a file name), then
// sampling.
void pcSchedProfileCreate(pcSchedRoot *root);
void pcSchedHotBlocksStart(pcSchedRoot *root);
void pcSchedQuantumTraceStart(pcSchedRoot *root);
void pcSchedProfileStartSampling(pcSchedRoot *root);
// Around a wall-clock sleep: charges the time to "(sleeping)", then to the default node.
void pcSchedProfileSleep(pcSchedRoot *root, bool sleeping);
// At the end of the simulation: stops sampling, prints the report and frees the context.
void pcSchedProfileEnd(pcSchedRoot *root);

// Compare the run with the quantum trace file (which is then read) from this time on: refused
// (PC_BQDT) without parallel simulation or a file.
void pcSchedRootSetSimulationDiffTime(pcSchedRoot *root, long double time);

// The profile nodes the core enters: the default node while a processor runs (null when the
// simulation is not profiled), nodes by handle, and the counted "(fetch exception)" node of the
// processor's root.
void *pcSchedRootGetRunNode(pcSchedRoot *root);
void pcEnterProfileNode(void *node, uint32_t count);
void pcEnterFetchExceptionNode(vmiProcessorP processor);
