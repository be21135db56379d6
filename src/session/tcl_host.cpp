// The system's side of the command interpreter layer.
#include "session/tcl_host.h"

#include <unordered_set>

#include "host/tos_signal.h"
#include "platform/nl_names.h"
#include "platform/nl_query.h"
#include "session/commands.h"
#include "session/runtime_control.h"
#include "session/tcl_interp.h"

namespace {

// NULL until tclHostSetRoot is called, and tclHostCacheCommands does nothing while it is.
nlModuleP root;
// Commands already offered: the walk of every evaluation adds only the new ones.
std::unordered_set<nlCommandP> offered;

uint32_t offer(nlCommandP command, void *) {
    // A command without a spec is still recorded here, so later walks drop it at this first test.
    if (!offered.insert(command).second || !command->spec) {
        return 0;
    }
    nlObjectP owner = command->parent;
    nlObjectP extension = nullptr;
    // A command of an extension takes the processor above it as namespace and the extension as
    // instance. For other commands one owner supplies both: its hierarchical name is the namespace
    // and its own name the instance.
    if (opiObjectType(owner) == NL_OBJ_EXTELAB) {
        extension = owner;
        owner = owner->parent;
    }
    tclAddModelCommand(nlObjectHierName(owner), nlObjectName(extension ? extension : owner),
                       command->name, cmdCall, static_cast<cmdSpecP>(command->spec));
    return 0;
}

bool interruptSimulation(tosSignal, tosSigContextP) {
    opiInterrupt();
    return true;
}

} // namespace

extern "C" {

void tclHostSetRoot(nlModuleP module) { root = module; }

nlModuleP tclHostRoot(void) { return root; }

void tclHostCacheCommands(void) {
    if (root && tclInitialised()) {
        opiCommandIterAll(root, offer, nullptr, false);
    }
}

const char *tclHostCurrentProcName(void) {
    nlProcessorP processor = opiProcessorCurrent();
    return processor ? nlObjectHierName(processor) : nullptr;
}

void tclHostSigHandlerInstall(void) {
    tosSigInit();
    // Installing is the way to learn of an earlier handler. If there was one it goes straight
    // back, so interruptSimulation only fills an empty place.
    tosSigHandlerFn previous = tosSigHandlerInstall(TOS_SIGINT, interruptSimulation);
    if (previous) {
        tosSigHandlerInstall(TOS_SIGINT, previous);
    }
}
}
