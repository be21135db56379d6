// State shared by the files of the session: the driver's record of each root module, and walks
// over a platform with a lambda.
#pragma once

#include <type_traits>

#include "platform/nl_lookup.h"
#include "platform/nl_root.h"
#include "session/driver.h"

struct pcSchedRoot;

// A processor or peripheral program selected for debugging.
struct nlDebugProcessor {
    nlDebugProcessor *next;
    vmiProcessorP processor;
};

// A group of identical processors (identicalprocessors): its members share one debugger view.
struct cfDebugGroup {
    cfDebugGroup *next;
    char *name;
    nlProcRootP leader;
};

// What the driver keeps per root module, reached through the root record's hook-table field.
struct nlDriverRoot {
    // Once-only stages.
    bool postElaborated;
    bool preSimulated;
    bool tracesApplied;
    bool peripheralsStarted;
    bool simulationEntered;
    bool debuggerStarted;
    bool simulationStarted;
    bool postSimulated;
    bool reported;
    bool simStartPending;
    bool debugInstalled;
    bool quantumWarned;
    bool stopAfterPSE;
    nlDebuggerNotifiers hooks;
    // Debug selection and groups of the flags.
    nlDebugProcessor *debugList;
    nlDebugProcessor **debugTail;
    bool debugListGiven;
    cfDebugGroup *groups;
    // User, system, user+system, sleep and elapsed seconds of the run.
    double times[5];
};

// The driver's record of a root module, made on first use; fatal OP_MMR for other modules.
extern "C" {
nlDriverRoot *nlDriverOf(nlModuleP root);
// The same without the check; NULL for a module without root record.
nlDriverRoot *nlDriverFind(nlModuleP module);
pcSchedRoot *nlRootSched(nlModuleP root);
uint64_t nlRootFlags(nlModuleP root);
bool nlRootFlag(nlModuleP root, uint32_t bit);
}

// Walks with a lambda over the nl*IterAll functions.
template <class T, class Walk, class F> void nlEach(nlModuleP module, Walk walk, F &&fn) {
    using Fn = std::decay_t<F>;
    Fn callable = fn;
    walk(
        module, [](T *object, void *user) { (*static_cast<Fn *>(user))(object); }, &callable);
}
#define NL_EACH(KIND, module, fn) nlEach<nl##KIND##S>(module, nlModule##KIND##IterAll, fn)
