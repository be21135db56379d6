// The scheduler's entry into tracing: it installs the traces of each processor once before the
// simulation (the scheduler's tests replace this file's function with a fake).
#include "core/sched_proc.h"
#include "core/pc_core_info.h"
#include "core/trace_internal.h"

void pcInstallTrace(vmiProcessorP processor) { pcTraceInstall(processor); }

// Unless it is printed at a fatal exit, the trace buffer is printed when the simulation ends.
void pcTraceBufferPostSimulation(pcSchedRoot *root) {
    if (!pcCoreStats.morphDebug) {
        pcSchedRootDumpTraceBuffer(root);
        pcSchedRootClearTraceBuffer(root);
    }
}
