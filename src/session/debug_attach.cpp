// Debugger attach: the decision to serve a debugger and the debug selection of processors.
#include "session/debug_attach.h"

#include "common/env.h"
#include "common/message.h"
#include "platform/nl_builtin.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "session/session.h"
#include "session/session_internal.h"

namespace {

struct nlDebugSession {
    nlModuleP root;
};

nlDebugSession debugSession;

bool launchRequested(nlModuleP root) {
    return nlRootFlag(root, NL_RF_GDB_CONSOLE) || nlRootFlag(root, NL_RF_GDB_TAVLIN) ||
           nlRootFlag(root, NL_RF_QDX_CONSOLE) || nlRootFlag(root, NL_RF_QDX_TAVLIN);
}

bool startRequested(nlModuleP root) {
    if (iGetEnvIsSet(CORVANE_MDI_PORT) || iGetEnvIsSet(CORVANE_RSP_PORT)) {
        return true;
    }
    bool portSet = false;
    opiObjectParamUns32Value(root, "remotedebugport", &portSet);
    const char *batch = opiObjectParamStringValue(root, "batch");
    return launchRequested(root) || portSet || (batch && *batch);
}

void appendDebug(nlModuleP root, vmiProcessorP processor) {
    nlDriverRoot *driver = nlDriverOf(root);
    auto entry = static_cast<nlDebugProcessor *>(
        memoryCalloc(nlAcctStructs(), sizeof(nlDebugProcessor), alignof(nlDebugProcessor)));
    entry->processor = processor;
    *driver->debugTail = entry;
    driver->debugTail = &entry->next;
    driver->debugListGiven = true;
}

} // namespace

extern "C" {

void nlStartDebug(nlModuleP root) {
    bool noWait = nlRootFlag(root, NL_RF_RSP_NO_WAIT) || iGetEnvBool(CORVANE_NO_WAIT) ||
                  iGetEnvBool(CORVANE_MDI_NO_WAIT);
    if (noWait && launchRequested(root)) {
        iMessage("F", "OP_LNW", "The nowait option cannot be used if a debugger is to be started");
    }
    if (!startRequested(root)) {
        return;
    }
    if (debugSession.root) {
        iMessage("W", "OP_DUSE",
                 "The remote debug interface is already in use, so cannot connect to '%s'",
                 nlObjectHierName(root));
        return;
    }
    ZLK_ABORT("%s", "serving a debugger needs the RSP server, which is not part of this build");
}

void nlStopDebug(void) { debugSession = {}; }

nlModuleP nlDebugPlatform(void) { return debugSession.root; }

bool nlDebugAllFrozen(void *) { return false; }

void opiProcessorDebug(nlProcessorP processor) {
    appendDebug(processor->rootModule, static_cast<vmiProcessorP>(processor->vmiProc));
}

void opiPeripheralDebug(nlPeripheralP peripheral) {
    appendDebug(peripheral->rootModule, static_cast<vmiProcessorP>(peripheral->vmiProc));
}

bool nlIsDebugVisible(vmiProcessorP processor) {
    nlModuleP root = debugSession.root;
    nlDriverRoot *driver = root ? nlDriverFind(root) : nullptr;
    if (!driver || !driver->debugListGiven) {
        return true;
    }
    for (nlDebugProcessor *d = driver->debugList; d; d = d->next) {
        if (d->processor == processor) {
            return true;
        }
    }
    return false;
}

void nlShowDebugCandidates(nlModuleP root, bool withPeripherals) {
    iPrintf("Candidate processors:\n");
    NL_EACH(ProcRoot, root, [](nlProcRootP procRoot) {
        for (nlObjectP p = procRoot->processors; p; p = p->next) {
            iPrintf("    %s\n", nlObjectHierName(p));
        }
    });
    if (withPeripherals) {
        NL_EACH(Peripheral, root, [](nlPeripheralP peripheral) {
            iPrintf("    %s\n", nlObjectHierName(peripheral));
        });
    }
    iExit(1);
}

bool nlStopAfterPSEConstruction(void) {
    nlModuleP root = debugSession.root ? debugSession.root : opiCurrentModule();
    nlDriverRoot *driver = nlDriverOf(root);
    if (driver->peripheralsStarted) {
        return false;
    }
    driver->stopAfterPSE = true;
    return true;
}
}
