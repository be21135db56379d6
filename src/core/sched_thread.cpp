// Hooks of parallel simulation. Processors run on one host thread here: whoever calls these
// already runs alone, so they return at once. A parallel phase cannot start (groupSimulateT ends
// the run), so reaching one is an internal error.
#include "common/async_state.h"
#include "common/message.h"
#include "core/pc_count.h"
#include "core/sched_internal.h"
#include "core/sched_proc.h"

void pcThreadSuspendInt(uint32_t reason) {
    if (asyncStateCurrent != 0) {
        ZLK_ABORT("thread suspension (reason %u) needs parallel simulation, which is not available",
                  reason);
    }
}

void pcThreadSync(void) { pcThreadSuspendInt(PCTSR_VMI_SYNC); }

void pcThreadSyncOrSelf(vmiProcessorP) {
    if (asyncStateCurrent != 0) {
        pcThreadSuspendInt(PCTSR_VMI_SYNC_OR_SELF);
    }
}

void pcThreadSyncOrSelfTimer(vmiModelTimerP timer) {
    if (timer) {
        pcThreadSyncOrSelf(timer->processor);
    }
}

void pcThreadAtomic(void) {
    if (asyncStateCurrent != 0) {
        pcThreadSuspendInt(PCTSR_ATOMIC_ASYNC);
        return;
    }
    vmiProcessorP current = pcGetCurrentProcessor();
    pcSchedObject *o = current ? pcGetSchedObject(current) : nullptr;
    if (o && o->root->threadLimit) {
        o->root->suspendCounts[PCTSR_ATOMIC_SYNC]++;
    }
}
