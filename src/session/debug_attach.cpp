// Debugger attach: the decision to serve a debugger and the debug selection of processors.
#include "session/debug_attach.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "common/env.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/message.h"
#include "debug/debugger_launch.h"
#include "debug/rsp_server.h"
#include "platform/nl_builtin.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "session/driver.h"
#include "session/flags_apply.h"
#include "session/session.h"
#include "session/session_ext.h"
#include "session/session_internal.h"

namespace {

// The mode decides what announcePort does once the port is known: with NL_DEBUG_PORT_ONLY it only
// writes the port out, in the two GDB modes it starts one gdb after another, and in the two QDX
// modes it makes a single launch.
enum nlDebugMode : uint32_t {
    NL_DEBUG_PORT_ONLY = 0,
    NL_DEBUG_GDB = 1,
    NL_DEBUG_GDB_TAVLIN = 2,
    NL_DEBUG_QDX = 3,
    NL_DEBUG_QDX_TAVLIN = 4,
};

// State of the one debug session a process can have. A non-null root means the session is taken;
// nlStartDebug fills the fields before it starts the listener, and nlStopDebug resets them all.
struct nlDebugSession {
    nlModuleP root;
    nlDebugMode mode;
    bool batchRun;
    // Set only for NL_DEBUG_GDB in test mode. The listener then holds the simulator, and
    // processorBound releases it after the last candidate's gdb has connected.
    bool releaseWhenLaunched;
    gdbtGroupP group;
    // First the port asked for, then the one the listener announced; the launchers read the
    // second.
    uint32_t port;
    // True only for a given port other than 0. With port 0 the listener may announce whatever port
    // it got.
    bool portRequested;
    std::vector<vmiProcessorP> candidates;
    // Kept apart from the vector's size, so that an empty result is not collected again.
    bool candidatesFilled;
    uint32_t launched; // gdbs started so far
    bool miMode;
    FILE *log;
};

nlDebugSession debugSession;

// A batch file does not count here, although startRequested accepts it as a reason to serve a
// debugger.
bool launchRequested(nlModuleP root) {
    return nlRootFlag(root, NL_RF_GDB_CONSOLE) || nlRootFlag(root, NL_RF_GDB_TAVLIN) ||
           nlRootFlag(root, NL_RF_QDX_CONSOLE) || nlRootFlag(root, NL_RF_QDX_TAVLIN);
}

// What counts is that a port was given, not its value: an explicit remotedebugport of 0 starts the
// session too.
bool startRequested(nlModuleP root) {
    if (iGetEnvIsSet(CORVANE_MDI_PORT) || iGetEnvIsSet(CORVANE_RSP_PORT)) {
        return true;
    }
    bool portSet = false;
    opiObjectParamUns32Value(root, "remotedebugport", &portSet);
    const char *batch = opiObjectParamStringValue(root, "batch");
    return launchRequested(root) || portSet || (batch && *batch);
}

// Appends to the root's list of selected processors. The order of the calls becomes the order of
// the candidates, and so the order in which the gdbs start.
void appendDebug(nlModuleP root, vmiProcessorP processor) {
    nlDriverRoot *driver = nlDriverOf(root);
    auto entry = static_cast<nlDebugProcessor *>(
        memoryCalloc(nlAcctStructs(), sizeof(nlDebugProcessor), alignof(nlDebugProcessor)));
    entry->processor = processor;
    *driver->debugTail = entry;
    // The tail is the address of the last entry's next field, so appending needs no walk and no
    // special case for later entries.
    driver->debugTail = &entry->next;
    // From here on the list replaces the default of all processors, both in fillCandidates and in
    // nlIsDebugVisible.
    driver->debugListGiven = true;
}

// Collects the candidates on first use. Without a session it does nothing and leaves the flag
// clear, so a later call can still fill the list; processors selected after the fill are not seen.
void fillCandidates(void) {
    if (debugSession.candidatesFilled || !debugSession.root) {
        return;
    }
    debugSession.candidatesFilled = true;
    nlDriverRoot *driver = nlDriverOf(debugSession.root);
    if (driver->debugListGiven) {
        for (nlDebugProcessor *d = driver->debugList; d; d = d->next) {
            debugSession.candidates.push_back(d->processor);
        }
    } else {
        // Without a selection every processor object that has a vmiProc is a candidate.
        // Peripherals are not walked, so they become candidates only through opiPeripheralDebug.
        NL_EACH(ProcRoot, debugSession.root, [](nlProcRootP procRoot) {
            for (nlObjectP p = procRoot->processors; p; p = p->next) {
                auto processor = reinterpret_cast<nlProcessorP>(p);
                if (processor->vmiProc) {
                    debugSession.candidates.push_back(
                        static_cast<vmiProcessorP>(processor->vmiProc));
                }
            }
        });
    }
    // gdb under the graphical debugger debugs one processor.
    constexpr uint32_t TAVLIN_MAX = 1;
    // The limit holds for this mode alone. With two candidates the message reads "2 when the
    // maximum allowed is 1", and the listing that follows ends the process.
    if (debugSession.mode == NL_DEBUG_GDB_TAVLIN && debugSession.candidates.size() > TAVLIN_MAX) {
        iMessage("E", "OP_TMD",
                 "There are too many processors (%d when the maximum allowed is %d) to debug.\n"
                 "Suggest using -debugprocessor no more than the maximum.",
                 int(debugSession.candidates.size()), int(TAVLIN_MAX));
        nlShowDebugCandidates(debugSession.root, false);
    }
}

// The RSP log: the named file, or the first of name.1 ... name.999 that does not exist yet.
FILE *openRspLog(void) {
    const char *name = iGetEnvString(CORVANE_RSP_LOG_FILE);
    if (!name || !*name) {
        return nullptr;
    }
    std::string path = name;
    // If "rsp.log" and "rsp.log.1" exist, the first pass builds "rsp.log.1", the second
    // "rsp.log.2", and the loop ends there. The name with .999 is still tried; if that exists too,
    // there is no log.
    for (uint32_t i = 1; access(path.c_str(), F_OK) == 0; i++) {
        if (i > 999) {
            return nullptr;
        }
        path = std::string(name) + "." + std::to_string(i);
    }
    // A file that cannot be opened gives NULL, the same as no log being asked for, and the session
    // starts all the same.
    return fopen(path.c_str(), "w");
}

// Turns an empty parameter into NULL, so the launch calls see one form of "not given".
const char *tavlinText(nlModuleP root, const char *formal) {
    const char *text = opiObjectParamStringValue(root, formal);
    return text && *text ? text : nullptr;
}

// Starts the gdb of the next candidate processor (one at a time: the next when this one has
// connected).
void launchNextGdb(void) {
    // Also needed here because announcePort starts the first gdb without having touched the
    // candidates.
    fillCandidates();
    // The count is also the index of the next candidate. It goes up before the checks below, so a
    // processor without a debugger path has used its turn.
    uint32_t index = debugSession.launched++;
    if (index >= debugSession.candidates.size()) {
        ZLK_ABORT("%s", "No processors left to debug");
    }
    vmiProcessorP processor = debugSession.candidates[index];
    auto object = static_cast<nlProcessorP>(nlProcessorObjectOf(processor));
    if (!processor || !object) {
        ZLK_ABORT("%s", "Problem in list of debug candidate processors");
    }
    const char *name = sessExtProcessorName(processor);
    dbcGdbLaunch launch{};
    launch.gdbPath = sessExtProcessorGdbPath(processor);
    launch.gdbFlags = sessExtProcessorGdbFlags(processor);
    launch.initCommands = sessExtProcessorGdbInitCommands(processor);
    launch.processorName = name;
    launch.port = debugSession.port;
    launch.width = opiObjectParamUns32Value(debugSession.root, "debugxchars", nullptr);
    launch.height = opiObjectParamUns32Value(debugSession.root, "debugychars", nullptr);
    // The gdbinit parameter is read from the object's parent, not from the processor itself; a
    // processor without parent gets none.
    const char *init = object->parent ? opiObjectParamStringValue(object->parent, "gdbinit")
                                      : nullptr;
    launch.gdbInit = init && *init ? init : nullptr;
    launch.log = debugSession.log;
    launch.batchRun = debugSession.batchRun;
    launch.miMode = debugSession.miMode;
    launch.application = cfProcessorApplication(object);
    // Without an executable nothing can be started, so this is an error and ends the launch. A
    // missing application, below, is only a warning, and gdb starts without one.
    if (!launch.gdbPath || !*launch.gdbPath) {
        iMessage("E", "OP_ULD",
                 "Unable to start a debugger for processor '%s' because the model has no path to "
                 "the debugger executable",
                 name);
        return;
    }
    if (!launch.application) {
        iMessage("W", "OP_NDE", "Unable to determine the program to be debugged on processor '%s'",
                 name);
    }
    if (debugSession.mode == NL_DEBUG_GDB_TAVLIN) {
        sessExtGdbTavlin(&launch, tavlinText(debugSession.root, "tavlinoptions"),
                         tavlinText(debugSession.root, "tavlincommands"));
    } else {
        sessExtPopupGdb(&launch);
    }
}

// The multiprocessor debugger, alone or inside the graphical debugger.
void launchQdx(void) {
    nlModuleP root = debugSession.root;
    dbcQdxLaunch launch{};
    launch.port = debugSession.port;
    bool consoleSet = false;
    uint32_t consolePort = opiObjectParamUns32Value(root, "consoleport", &consoleSet);
    // -1 stands for "not given", which keeps an explicit console port of 0 distinct from it.
    launch.consolePort = consoleSet ? int32_t(consolePort) : -1;
    launch.width = opiObjectParamUns32Value(root, "debugxchars", nullptr);
    launch.height = opiObjectParamUns32Value(root, "debugychars", nullptr);
    launch.log = debugSession.log;
    launch.miMode = debugSession.miMode;
    const char *batch = opiObjectParamStringValue(root, "batch");
    launch.batchFilesGiven = batch && *batch;
    launch.quiet = iMessageQuiet();
    launch.noBanner = iMessageNoBanner();
    launch.batchRun = debugSession.batchRun;
    const char *logFile = opiObjectParamStringValue(root, "qdxconsolelogfile");
    launch.consoleLogFile = logFile && *logFile ? logFile : nullptr;
    if (debugSession.mode == NL_DEBUG_QDX_TAVLIN) {
        sessExtQdxTavlin(&launch, tavlinText(root, "tavlinoptions"),
                         tavlinText(root, "tavlincommands"));
    } else {
        sessExtPopupQdx(&launch);
    }
}

// A gdb connection was bound to a processor: its files are no longer needed, and the next gdb
// may start.
void processorBound(vmiProcessorP processor) {
    // In the other modes no gdb is started per processor, so there is no init file to remove and
    // no next one to start.
    if (debugSession.mode != NL_DEBUG_GDB && debugSession.mode != NL_DEBUG_GDB_TAVLIN) {
        return;
    }
    if (debugSession.launched) {
        sessExtRemoveGdbInitFile(sessExtProcessorName(processor));
    }
    fillCandidates();
    // Each connection starts the next gdb. With three candidates, announcePort starts the first
    // (launched is 1), the first two connections start the second and third, and at the third
    // connection 3 < 3 fails and the simulator may be released.
    if (debugSession.launched < debugSession.candidates.size()) {
        launchNextGdb();
    } else if (debugSession.releaseWhenLaunched) {
        sessExtRspReleaseSimulator(debugSession.group);
    }
}

// Called by the listener with the port it really has. The debuggers are started from here and not
// from nlStartDebug, since they need that number.
void announcePort(void *, const char *host, uint32_t port) {
    if (!port) {
        ZLK_ABORT("%s", "Expected a non-zero port number");
    }
    // A port that was asked for must be the one obtained; a requested 0 skips this check.
    if (debugSession.portRequested && debugSession.port && debugSession.port != port) {
        ZLK_ABORT("%s", "Wrong debug port?");
    }
    // Stored before any launch, because launchNextGdb and launchQdx take the port from the
    // session.
    debugSession.port = port;
    char name[256];
    // The machine's own name is shown if it can be read, otherwise the host text the listener
    // passed.
    const char *shown = gethostname(name, sizeof name) == 0 ? name : host;
    iMessage("I", "GDBT_PORT", "Host: %s, Port: %u", shown, port);
    if (debugSession.mode == NL_DEBUG_PORT_ONLY) {
        static const envIndex files[] = {CORVANE_MDI_PORT_FILE, CORVANE_PORT_FILE, envIndex(0)};
        plfWrite(port, files, nullptr);
    } else if (debugSession.mode == NL_DEBUG_GDB || debugSession.mode == NL_DEBUG_GDB_TAVLIN) {
        debugSession.launched = 0;
        launchNextGdb();
    } else {
        launchQdx();
    }
}

// Accepts NULL, which the stop and finish hooks may pass on as "no processor".
vmiProcessorP processorOf(void *processorObject) {
    auto processor = static_cast<nlProcessorP>(processorObject);
    return processor ? static_cast<vmiProcessorP>(processor->vmiProc) : nullptr;
}

// With stopAfterPSE set, the first stop belongs to peripheralConstructorStop, so this hook leaves
// it out.
void preSimulationService(nlModuleP, void *) {
    nlDriverRoot *driver = nlDriverOf(debugSession.root);
    if (!driver->stopAfterPSE && debugSession.group) {
        sessExtRspService(debugSession.group, "pre simulation");
    }
}

void peripheralConstructorStop(nlModuleP, void *) {
    nlDriverRoot *driver = nlDriverOf(debugSession.root);
    if (!debugSession.group) {
        return;
    }
    // The counterpart of preSimulationService: the same flag that silences that hook makes this
    // one stop the group and serve the debugger.
    if (driver->stopAfterPSE) {
        sessExtRspStopGroup(debugSession.group, 0);
        sessExtRspService(debugSession.group, "end PSE construction");
    } else {
        // The peripherals' commands exist now: the multiprocessor debugger learns them.
        sessExtRspRefreshCommands(debugSession.group);
    }
}

// A processor's run ended (or a peripheral program stopped for the debugger). owner is the
// processor a debugger attaches to: the processor itself, or the peripheral program of a thread
// or callback instance.
bool processRSP(vmiProcessorP processor, vmiProcessorP owner) {
    // Without a group there is nobody to ask, and true lets the simulation go on. Otherwise the
    // result is the group's own answer on whether to continue.
    gdbtGroupP group = debugSession.group;
    if (!group) {
        return true;
    }
    // The target is looked up by owner, but its current processor becomes the one that ran, so a
    // stop in a thread is shown under the program the debugger attached to.
    gdbtTargetP target = owner ? sessExtRspTargetFromProcessor(group, owner) : nullptr;
    if (target) {
        sessExtRspSetCurrentProcessor(target, processor);
    }
    if (processor && sessExtYieldToDebug(processor)) {
        // A source-line step goes on one instruction at a time until the line is left.
        if (target && sessExtStoppedAtICount(processor) && sessExtRspLineStep(target)) {
            // Returns without serving the debugger, so the single instructions inside a
            // source-line step are not reported as stops.
            sessExtStepOneInstruction(processor);
            return sessExtRspContinueSimulation(group);
        }
        // Only a running target is given a stop reason; one that has already stopped keeps its
        // state.
        if (target && sessExtRspTargetIsRunning(target)) {
            sessExtRspStopTarget(target, sessExtStopReason(processor));
        }
        if (target) {
            // Reached when the processor stopped for another reason or the line has been left, so
            // the line step must end before the debugger is served.
            sessExtRspLineStepEnd(target);
        }
        sessExtRspService(group, "yield to debugger");
    } else {
        // The run ended without a yield to the debugger, so this only polls the group and stops
        // nothing.
        sessExtRspPoll(group, true);
    }
    return sessExtRspContinueSimulation(group);
}

// A processor is its own owner, so both arguments are the same.
bool processorStop(void *processorObject, void *) {
    vmiProcessorP processor = processorOf(processorObject);
    return processRSP(processor, processor);
}

// The peripheral's debug processor is the program that stopped: its base, one of its threads or
// a callback instance, found by the target that attached to the peripheral.
bool peripheralStop(void *peripheralObject, void *) {
    auto peripheral = static_cast<nlPeripheralP>(peripheralObject);
    if (!peripheral) {
        return processRSP(nullptr, nullptr);
    }
    // vmiProcDebug is the program that stopped and vmiProc the one used to find the target; the
    // two may differ.
    return processRSP(static_cast<vmiProcessorP>(peripheral->vmiProcDebug),
                      static_cast<vmiProcessorP>(peripheral->vmiProc));
}

bool timeService(uint32_t flags, void *) {
    gdbtGroupP group = debugSession.group;
    if (!group) {
        return true;
    }
    // Bit 2 asks for a full stop when time advances: flags of 3 stop the group and serve it, flags
    // of 1 only poll.
    if (flags & 2) {
        sessExtRspStopGroup(group, 0);
        sessExtRspService(group, "time advance");
    } else {
        sessExtRspPoll(group, true);
    }
    return sessExtRspContinueSimulation(group);
}

void finishService(void *processorObject, void *) {
    gdbtGroupP group = debugSession.group;
    if (!group) {
        return;
    }
    // The processor may be missing at the end. The group is stopped and served in any case; a
    // known processor is first made its target's current one.
    vmiProcessorP processor = processorOf(processorObject);
    if (processor) {
        if (gdbtTargetP target = sessExtRspTargetFromProcessor(group, processor)) {
            sessExtRspSetCurrentProcessor(target, processor);
        }
    }
    sessExtRspStopGroup(group, 18);
    sessExtRspService(group, "finished");
}

} // namespace

extern "C" {

// Settles whether to serve a debugger, on which port and in which mode, then fills the session,
// adds the simulation hooks and starts the listener last. Does nothing if neither a port, a
// debugger nor a batch file was given.
void nlStartDebug(nlModuleP root) {
    bool portSet = false;
    uint32_t port = opiObjectParamUns32Value(root, "remotedebugport", &portSet);
    bool noWait = nlRootFlag(root, NL_RF_RSP_NO_WAIT) || iGetEnvBool(CORVANE_NO_WAIT) ||
                  iGetEnvBool(CORVANE_MDI_NO_WAIT);
    // A started debugger needs the simulator to wait for its connection, so the two requests
    // contradict each other and the message is fatal.
    if (noWait && launchRequested(root)) {
        iMessage("F", "OP_LNW", "The nowait option cannot be used if a debugger is to be started");
    }
    if (!startRequested(root)) {
        return;
    }
    // The environment wins over the parameter, and CORVANE_MDI_PORT over CORVANE_RSP_PORT: with
    // remotedebugport 1000 and CORVANE_RSP_PORT set to 2000, the port is 2000.
    if (iGetEnvIsSet(CORVANE_MDI_PORT)) {
        port = iGetEnvUns32(CORVANE_MDI_PORT);
        portSet = true;
    } else if (iGetEnvIsSet(CORVANE_RSP_PORT)) {
        port = iGetEnvUns32(CORVANE_RSP_PORT);
        portSet = true;
    }
    // A second root module gets only this warning and runs without a debugger; the first session
    // stays as it is.
    if (debugSession.root) {
        iMessage("W", "OP_DUSE",
                 "The remote debug interface is already in use, so cannot connect to '%s'",
                 nlObjectHierName(root));
        return;
    }
    nlDebugMode mode = NL_DEBUG_PORT_ONLY;
    bool batchRun = false;
    // When one of these listings is asked for, no debugger is launched, whatever the other flags
    // say; the mode stays at port only.
    if (!nlRootFlag(root, NL_RF_SHOW_FORMALS) && !nlRootFlag(root, NL_RF_SHOW_MODEL_FORMALS) &&
        !nlRootFlag(root, NL_RF_SHOW_COMMANDS) && !nlRootFlag(root, NL_RF_SHOW_SYSTEM_FORMALS)) {
        const char *batch = opiObjectParamStringValue(root, "batch");
        // The first match wins, so the multiprocessor debugger goes before gdb, and within each
        // the graphical form before the console. A batch file picks a debugger only if no flag
        // did.
        if (nlRootFlag(root, NL_RF_QDX_TAVLIN)) {
            mode = NL_DEBUG_QDX_TAVLIN;
        } else if (nlRootFlag(root, NL_RF_QDX_CONSOLE)) {
            mode = NL_DEBUG_QDX;
        } else if (nlRootFlag(root, NL_RF_GDB_TAVLIN)) {
            mode = NL_DEBUG_GDB_TAVLIN;
        } else if (nlRootFlag(root, NL_RF_GDB_CONSOLE)) {
            mode = NL_DEBUG_GDB;
        } else if (batch && *batch) {
            mode = NL_DEBUG_QDX;
            batchRun = true;
        }
    }
    // The session must be complete before the listener starts, since announcePort and
    // processorBound read their mode, port and candidates from it.
    debugSession.root = root;
    debugSession.mode = mode;
    debugSession.port = port;
    debugSession.portRequested = portSet && port;
    debugSession.batchRun = batchRun || tmTestMode();
    debugSession.releaseWhenLaunched = mode == NL_DEBUG_GDB && tmTestMode();
    debugSession.miMode = nlRootFlag(root, NL_RF_MI_MODE);
    debugSession.log = openRspLog();

    nlDebuggerNotifiers hooks{};
    hooks.simStart = preSimulationService;
    hooks.endPeripheralCons = peripheralConstructorStop;
    hooks.postProc = processorStop;
    hooks.postPeriph = peripheralStop;
    hooks.advance = timeService;
    hooks.finish = finishService;
    // The hooks are in place before the group exists. Those that serve the group test it for NULL
    // first.
    nlDebuggerNotifiersAdd(root, &hooks);
    sessExtRspInitMonitor();

    gdbtListenerParams params{};
    params.port = port;
    params.announce = announcePort;
    params.processorBound = processorBound;
    params.debuggerAlive = sessExtLastLaunchedAlive;
    params.waitForConnection = !noWait;
    // Paired with the release in processorBound: only a session that will release the simulator
    // asks for it to be held.
    params.holdSimulator = debugSession.releaseWhenLaunched;
    params.debuggerLaunched = mode != NL_DEBUG_PORT_ONLY;
    params.slots = 8;
    params.platform = reinterpret_cast<vmiSchedRootP>(nlRootSched(root));
    params.log = debugSession.log;
    params.announceUser = root;
    debugSession.group = sessExtRspStartListener(&params);
}

// Works without a session too. The listener is stopped before its group is deleted.
void nlStopDebug(void) {
    if (debugSession.group) {
        sessExtRspStopListener(debugSession.group);
        sessExtRspDeleteGroup(debugSession.group);
    }
    // Clears root and the candidates as well, so nlStartDebug can open a new session afterwards.
    debugSession = {};
}

nlModuleP nlDebugPlatform(void) { return debugSession.root; }

// False means there was no debugger to serve. True comes only after the group was stopped and
// served.
bool nlDebugAllFrozen(void *) {
    if (!debugSession.group) {
        return false;
    }
    sessExtRspStopGroup(debugSession.group, 12);
    sessExtRspService(debugSession.group, "all frozen");
    return true;
}

// The array belongs to the session and has no end mark: take its length from nlCandidateProcs, and
// do not keep the pointer past nlStopDebug.
vmiProcessorP *nlCandidateProcList(void) {
    fillCandidates();
    return debugSession.candidates.data();
}

uint32_t nlCandidateProcs(void) {
    fillCandidates();
    return uint32_t(debugSession.candidates.size());
}

vmiProcessorP nlNextThread(vmiProcessorP processor, vmiProcessorP previous) {
    return processor ? sessExtNextLeafProcessor(processor, previous) : nullptr;
}

// Must be called before the candidates are first used and after the processor has its vmiProc,
// since the pointer is copied into the list here.
void opiProcessorDebug(nlProcessorP processor) {
    appendDebug(processor->rootModule, static_cast<vmiProcessorP>(processor->vmiProc));
}

void opiPeripheralDebug(nlPeripheralP peripheral) {
    appendDebug(peripheral->rootModule, static_cast<vmiProcessorP>(peripheral->vmiProc));
}

// Everything is visible as long as there is no session or no selection. With a selection, only the
// very processors entered in it match.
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

// Ends the process with status 1 after the listing; fillCandidates relies on that. It names every
// processor object, including those without a vmiProc that fillCandidates leaves out.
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

// Moves the first stop from the start of simulation to the end of peripheral construction. This
// must be asked for before the peripherals start; later the answer is false and nothing changes.
// Without a session the current module is used.
bool nlStopAfterPSEConstruction(void) {
    nlModuleP root = debugSession.root ? debugSession.root : opiCurrentModule();
    nlDriverRoot *driver = nlDriverOf(root);
    if (driver->peripheralsStarted) {
        return false;
    }
    driver->stopAfterPSE = true;
    return true;
}

// Hands the symbol file to the connected debuggers and then reads it for the simulator itself. A
// quiet call skips the debuggers, and the result is that of the simulator's own reading.
struct ofdObjDescS *nlGdbAddSymbolFile(vmiProcessorP processor, const char *path, uint64_t loadAddress,
                               const char *sections, bool quiet) {
    if (!quiet && debugSession.group) {
        sessExtRspLoadSymbolFile(debugSession.group, processor, path, loadAddress, sections, false);
    }
    // The multiprocessor layer's GDBs load the file too, once that layer is at work: telling it
    // earlier would start a GDB that nobody asked for.
    if (!quiet) {
        if (qdxProcessorP record = sessExtMPDebugProcessorIfMade(processor)) {
            char offset[32];
            // The multiprocessor layer takes the address as text: 4096 becomes "0x1000".
            snprintf(offset, sizeof offset, "0x%lx", (unsigned long)loadAddress);
            sessExtMPDebugAddSymbolFile(record, path, offset, sections);
        }
    }
    return sessExtReadSymbols(processor, path, "vmirtAddSymbolFile", loadAddress,
                              quiet ? 1024 : 0);
}

const char *nlEvaluateGDBExpression(vmiProcessorP processor, const char *expression, bool quiet) {
    ZLK_ASSERT(processor, "%s: Missing processor argument", __func__);
    ZLK_ASSERT(expression, "%s: Missing expression argument", __func__);
    qdxProcessorP record = sessExtMPDebugProcessor(processor);
    if (!record) {
        return nullptr;
    }
    // A GDB expression can assign to registers or memory as well as read them, so the record is
    // marked before the evaluation.
    sessExtMPDebugMarkDirty(record);
    return sessExtMPDebugEvaluateExpression(record, expression, quiet);
}

bool nlEvaluateCodeLocation(vmiProcessorP processor, const char *location, uint64_t *address,
                            const char **file, const char **function, uint32_t *line) {
    // Made once and reused: the texts returned stay valid only until the next call, so a caller
    // that keeps them must copy them.
    static stringVar fileName, fullName, functionName;
    if (!fileName) {
        fileName = svNew(64);
        fullName = svNew(64);
        functionName = svNew(64);
    }
    qdxProcessorP record = sessExtMPDebugProcessor(processor);
    uint32_t lineFound = 0;
    // address is passed straight on, so unlike the three results below it is not tested for NULL
    // here. On failure those three are left untouched.
    if (!record || sessExtMPDebugCodeLocations(record, location, address, 1, fileName, fullName,
                                               functionName, &lineFound) == 0) {
        return false;
    }
    if (file) {
        *file = svString(fileName);
    }
    if (function) {
        *function = svString(functionName);
    }
    if (line) {
        *line = lineFound;
    }
    return true;
}
}
