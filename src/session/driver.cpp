// The simulation driver: the stages of a root module, the debugger hook table, stop reasons,
// triggers and banners.
#include "session/driver.h"

#include <cstring>
#include <ctime>
#include <initializer_list>

#include "common/arg_parser.h"
#include "common/log.h"
#include "platform/nl_builtin.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_phase.h"
#include "platform/nl_pool.h"
#include "session/commands.h"
#include "session/control_file.h"
#include "session/debug_attach.h"
#include "session/flags_apply.h"
#include "session/session.h"
#include "session/session_ext.h"
#include "session/session_internal.h"

namespace {

// A hook table given before any root module existed.
nlDebuggerNotifiers pendingHooks;
// Set by nlDebuggerNotifiersAdd and never cleared, so one root at most is debugged in the life of
// the process.
nlModuleP debuggedRoot;

// The module callbacks of a module model, by their place in its attribute record.
typedef void (*nlModuleCallbackFn)(nlModuleP module, void *object);
// This is laid over the record that module->attrs points to, so the order and size of the fields
// must match that record exactly. The reserved fields hold the places of the fields after them.
struct moduleCallbacks {
    const char *versionString;
    uint32_t type;
    uint32_t reserved;
    const char *name;
    uint32_t objectSize, visibility, releaseStatus, purpose;
    uint8_t saveRestore, reserved2[7];
    const char *vlnv[4];
    nlModuleCallbackFn construct, postConstruct, preSimulate, simulate, postSimulate;
};
// With 8-byte pointers: 8 + 4 + 4 + 8 for the fields up to name, 16 for the four integers, 8 for
// the flag bytes, 32 for vlnv and 8 for construct make 88.
static_assert(offsetof(moduleCallbacks, postConstruct) == 88, "module attributes");

// A module's diagnostic level above this announces every callback into it.
constexpr uint32_t SYSTEM_DIAGNOSTICS = 15;

// Calls one callback, chosen by the member pointer slot, on each module that nlModuleIterAll
// visits. Modules without attributes or with an empty slot are passed over before 'before' runs,
// so that hook sees just the modules whose callback is about to be called.
template <class F>
void eachModuleCallback(nlModuleP root, nlModuleCallbackFn moduleCallbacks::*slot, const char *id,
                        const char *format, F &&before) {
    nlEach<nlModuleS>(root, nlModuleIterAll, [&](nlModuleP module) {
        auto attrs = static_cast<const moduleCallbacks *>(module->attrs);
        if (!attrs || !(attrs->*slot)) {
            return;
        }
        before(module);
        if (module->diags > SYSTEM_DIAGNOSTICS) {
            iMessage("I", id, format, nlObjectHierName(module));
        }
        (attrs->*slot)(module, module->object);
    });
}

void callModules(nlModuleP root, nlModuleCallbackFn moduleCallbacks::*slot, const char *id,
                 const char *format) {
    eachModuleCallback(root, slot, id, format, [](nlModuleP) {});
}

// The values are bit positions, as nlRootFlag takes them, not masks, so they cannot be combined
// with |.
bool anyRootFlag(nlModuleP root, std::initializer_list<uint32_t> bits) {
    for (uint32_t bit : bits) {
        if (nlRootFlag(root, bit)) {
            return true;
        }
    }
    return false;
}

// A listing request matters twice: it keeps early build errors from ending the run in preSimulate,
// and it makes quitBeforeSimulation true.
bool showRequested(nlModuleP root) {
    return anyRootFlag(root, {NL_RF_SHOW_FORMALS, NL_RF_SHOW_MODEL_FORMALS, NL_RF_SHOW_COMMANDS,
                              NL_RF_SHOW_SYSTEM_FORMALS});
}

// The simulation is skipped after listings and with nosimulation.
bool quitBeforeSimulation(nlModuleP root) {
    return showRequested(root) || nlRootFlag(root, NL_RF_NO_SIMULATION) || cfWillShowHierarchy();
}

// The debugger children are dealt with first, because iExit does not return. A root without a name
// gets the shorter message.
[[noreturn]] void buildFailed(nlModuleP root) {
    sessExtKillDebuggerChildren();
    const char *name = nlObjectHierName(root);
    if (name && *name) {
        iMessage("E", "OP_FIP", "Failed to build platform '%s'", name);
    } else {
        iMessage("E", "OP_FIP", "Failed to build platform");
    }
    iExit(1);
}

// Turns the one-based tracestart and the length tracecount into on and off instruction counts.
// With tracestart 101 and tracecount 50, tracing goes on at 100 and off at 150. With tracecount
// alone, on stays 0 and the off count equals tracecount. A processor without a vmiProc is skipped.
void applyProcessorTrace(nlProcessorP processor) {
    auto vmiProc = static_cast<vmiProcessorP>(processor->vmiProc);
    if (!vmiProc) {
        return;
    }
    bool startSet = false, countSet = false;
    uint64_t start = opiObjectParamUns64Value(processor, "tracestart", &startSet);
    uint64_t count = opiObjectParamUns64Value(processor, "tracecount", &countSet);
    constexpr uint64_t NEVER = ~uint64_t(0);
    uint64_t on = 0;
    if (startSet) {
        // Both 0 and 1 mean the first instruction; without the test, 0 - 1 would wrap to the
        // largest 64-bit value.
        on = start ? start - 1 : 0;
        sessExtSetTraceOnICount(vmiProc, on);
    }
    // All ones in tracecount means no end, and adding it to a nonzero on would wrap round.
    if (countSet && count != NEVER) {
        sessExtSetTraceOffICount(vmiProc, on + count);
    }
    // Unlike the counts above, both address limits are passed on whether or not the user set them.
    sessExtSetTraceLowPC(vmiProc, opiObjectParamUns64Value(processor, "tracelowpc", nullptr));
    sessExtSetTraceHighPC(vmiProc, opiObjectParamUns64Value(processor, "tracehighpc", nullptr));
}

void applyTraces(nlModuleP root, nlDriverRoot *driver) {
    // The flag lives in the driver record, so a second call for the same root leaves the trace
    // settings as they are.
    if (driver->tracesApplied) {
        return;
    }
    driver->tracesApplied = true;
    NL_EACH(Processor, root, applyProcessorTrace);
    NL_EACH(Peripheral, root, [](nlPeripheralP peripheral) {
        if (opiObjectParamBoolValue(peripheral, "trace", nullptr)) {
            sessExtSetTraceOn(static_cast<vmiProcessorP>(peripheral->vmiProc), 0, 8);
        }
    });
}

// A packet-network or FIFO port's handle, written where the peripheral program asked for it, or
// a warning when the program's port definition gave no place for it.
template <typename Port>
void writeChannelHandle(vmiProcessorP vmiProc, Port *port, const char *id, const char *kind) {
    // Without a place to write to there is nothing to publish, so the model's port definition is
    // reported and the port skipped. An unconnected port does get a write, of handle 0, which lets
    // the program tell that nothing is attached.
    if (!port->periphHandlePtr) {
        iMessage("W", id, "%s port '%s' definition 'handlePtr' is not set in the peripheral model",
                 kind, port->name);
        return;
    }
    sessExtPSEWriteHandle(vmiProc, uint64_t(uintptr_t(port->periphHandlePtr)),
                          port->connected ? port->handle : 0);
}

// Peripheral programs learn the handles of their connections from the engine that runs them.
void publishPortHandles(nlModuleP root) {
    NL_EACH(Peripheral, root, [](nlPeripheralP peripheral) {
        auto vmiProc = static_cast<vmiProcessorP>(peripheral->vmiProc);
        for (nlObjectP o = peripheral->netPorts; o; o = o->next) {
            auto port = static_cast<nlNetPortP>(o);
            // Net ports are treated more quietly than the two kinds below: an unconnected port or
            // a missing place is skipped with neither a write nor a warning.
            if (port->connected && port->periphHandlePtr) {
                sessExtPSEWriteHandle(vmiProc, uint64_t(uintptr_t(port->periphHandlePtr)),
                                      port->handle);
            }
        }
        for (nlObjectP o = peripheral->packetnetPorts; o; o = o->next) {
            writeChannelHandle(vmiProc, static_cast<nlPacketnetPortP>(o), "OP_PPNP", "Packetnet");
        }
        for (nlObjectP o = peripheral->fifoPorts; o; o = o->next) {
            writeChannelHandle(vmiProc, static_cast<nlFIFOPortP>(o), "OP_FPNP", "FIFO");
        }
    });
}

void *processorObject(vmiProcessorP processor) { return nlProcessorObjectOf(processor); }

void showReports(nlModuleP root) {
    if (nlRootFlag(root, NL_RF_SHOW_COMMANDS)) {
        opiModuleCommandsShow(root);
    }
    // NL_RF_SHOW_FORMALS replaces the two narrower listings with a single one. Without it the
    // model and system listings are independent, and both appear when both flags are set.
    if (nlRootFlag(root, NL_RF_SHOW_FORMALS)) {
        sessExtModuleFormalsShow(root, 3);
    } else {
        if (nlRootFlag(root, NL_RF_SHOW_MODEL_FORMALS)) {
            sessExtModuleFormalsShow(root, 2);
        }
        if (nlRootFlag(root, NL_RF_SHOW_SYSTEM_FORMALS)) {
            sessExtModuleFormalsShow(root, 1);
        }
    }
    cfShowHierarchy(root);
}

// Runs after postElaborate, normally through earlierStages. The steps depend on their order:
// traces and debug selections are applied before the first error check, the listings come out
// before the second, and the parameter checks come last, after the endPlatformCons hook.
void preSimulate(nlModuleP root, nlDriverRoot *driver) {
    // Set before any work, so that a hook or callback that calls a stage entry point again does
    // not start this stage a second time.
    driver->preSimulated = true;
    nlRootModulePhaseSet(root, NL_PH_PRE_SIMULATE);
    applyTraces(root, driver);
    cfApplyDebugProcessors(root);
    cfApplyDebugProcessorGroups(root);
    sessExtModuleChecks(root);
    // When a listing was asked for, errors up to here are tolerated so that showReports can still
    // print it.
    if (iErrors() && !showRequested(root)) {
        buildFailed(root);
    }
    if (!nlRootFlag(root, NL_RF_NO_SIMULATION) && !driver->debuggerStarted) {
        driver->debuggerStarted = true;
        nlStartDebug(root);
    }
    pcSchedRoot *sched = nlRootSched(root);
    sessExtSetNotifiers(sched, root);
    // With NL_RF_DEBUG_PSE_CONSTRUCTORS the debugger's simStart hook runs here, ahead of
    // nlPeripheralsStart, instead of in nlModuleStartSimulation. Clearing simStartPending before
    // the call keeps the later stage from calling it again.
    if (!quitBeforeSimulation(root) && nlRootFlag(root, NL_RF_DEBUG_PSE_CONSTRUCTORS) &&
        driver->hooks.simStart && driver->simStartPending) {
        driver->simStartPending = false;
        driver->hooks.simStart(root, driver->hooks.userData);
    }
    publishPortHandles(root);
    sessExtSystemEventTrigger(sched, 2);
    nlPeripheralsStart(root);
    cfApplicationLoad(root);
    sessExtModuleBuild(root);
    sessExtInitializeVMAndIntercepts(sched);
    showReports(root);
    if (nlRootFlag(root, NL_RF_NO_SIMULATION)) {
        iMessage("I", "OP_NOS", "Simulator finishing because 'nosimulation' was specified");
    }
    // This check has no exception for listings: they have been printed by now, so errors tolerated
    // earlier end the run here.
    if (iErrors()) {
        buildFailed(root);
    }
    if (driver->hooks.endPlatformCons) {
        driver->hooks.endPlatformCons(root, driver->hooks.userData);
    }
    if (opiObjectParamBoolValue(root, "showbuses", nullptr)) {
        sessExtModuleBusShow(root);
    }
    if (opiObjectParamBoolValue(root, "showdomains", nullptr)) {
        sessExtModuleDomainDebug(root);
    }
    // Only errors added by the three calls below are fatal here. If the count is 0 before and 2
    // after, the run ends; errors raised by the hook or the displays above are already in the
    // starting count and do not trigger it.
    uint32_t errors = iErrors();
    nlModuleParameterCheckFormals(root);
    nlModuleParameterCheckUsed(root);
    cfNetMonitor(root);
    if (iErrors() != errors) {
        sessExtKillDebuggerChildren();
        iMessage("F", "OP_PF", "Cannot continue with parameter errors");
    }
}

// The flag is set before the callbacks, so a postConstruct callback that enters a stage again
// finds this one done. The phase moves on only after the callbacks and the interception step have
// run.
void postElaborate(nlModuleP root, nlDriverRoot *driver) {
    driver->postElaborated = true;
    callModules(root, &moduleCallbacks::postConstruct, "OP_MCPE", "Calling postConstructCB: %s");
    sessExtModuleExtLibs(root);
    sessExtInterceptPostConstructors(nlRootSched(root));
    nlRootModulePhaseSet(root, NL_PH_PRE_SIMULATE);
}

// Brings a root up to the start of simulation from wherever it stands. The order is fixed, and
// each stage sets its own flag, so calling this repeatedly does nothing more.
void earlierStages(nlModuleP root, nlDriverRoot *driver) {
    if (!driver->postElaborated) {
        postElaborate(root, driver);
    }
    if (!driver->preSimulated) {
        preSimulate(root, driver);
    }
}

// All ones stands for the maximum and 0 for no parallel threads. Each nonempty word carries its
// own trailing space, since the banner formats put none after it.
const char *parallelWord(nlModuleP root) {
    uint32_t threads = root->rootData->parallelThreads;
    return threads == ~0u ? "ParallelMAX " : threads ? "Parallel " : "";
}

// ctime returns a static buffer that the next call overwrites, so use the text at once. It ends in
// a newline of its own, which adds to those in the banner formats.
const char *dateText(void) {
    time_t now = time(nullptr);
    return ctime(&now);
}

constexpr const char *BANNER_VERSION = "v20211019.0";
// The leading space separates it from BANNER_VERSION, as the banners print the two with "%s%s".
constexpr const char *PRODUCT_LINE = " Open Source RISC-V instruction-set simulator";

void closingBanner(nlModuleP root) {
    pcSchedRoot *sched = nlRootSched(root);
    iPrintf("\n%s %s%sfinished: %s\n\n%s (%d-Bit) %s%s%s\n", iProductName(), parallelWord(root),
            sessExtSchedParallelPeripherals(sched) ? "ParallelPeripheral " : "", dateText(),
            iProductName(), 64, BANNER_VERSION, PRODUCT_LINE,
            "\nFor the options of this product run it with --help.");
}

// Relies on the phase values rising in order of time. The range is half open: once the phase is
// NL_PH_REPORT, opiRootModulePostSimulate returns at once.
bool inPostSimulationPhases(nlModuleP root) {
    uint32_t phase = root->rootData->phase;
    return phase >= NL_PH_PRE_SIMULATE && phase < NL_PH_REPORT;
}

// Declared here because opiModuleTriggerAdd passes it to the scheduler before its definition,
// which needs the complete nlTriggerS.
void trampolineEvent(void *user, void *, long double);

} // namespace

// ---------------------------------------------------------------------------------------------
// The driver's record of a root module.

nlDriverRoot *nlDriverFind(nlModuleP module) {
    // Creates the record on first use and so can allocate even for a mere query. It accepts a null
    // module or one without root data by returning null; nlDriverOf is the strict form.
    if (!module || !module->rootData) {
        return nullptr;
    }
    nlRootData *data = module->rootData;
    // Despite its name, this field holds the whole driver record; the hook table is one member of
    // it.
    if (!data->debuggerNotifiers) {
        auto driver = static_cast<nlDriverRoot *>(
            memoryCalloc(nlAcctStructs(), sizeof(nlDriverRoot), alignof(nlDriverRoot)));
        // The zeroed memory already gives cleared flags and empty hooks, but the tail of an empty
        // list must point at its head.
        driver->debugTail = &driver->debugList;
        data->debuggerNotifiers = driver;
    }
    return static_cast<nlDriverRoot *>(data->debuggerNotifiers);
}

nlDriverRoot *nlDriverOf(nlModuleP root) {
    // A module inside the hierarchy is rejected even though it has root data, because stages apply
    // to whole platforms.
    nlDriverRoot *driver = root && root == root->rootModule ? nlDriverFind(root) : nullptr;
    if (!driver) {
        iMessage("F", "OP_MMR", "%s: %s is not a root module", opiGetContext(),
                 root ? nlObjectHierName(root) : "(null)");
        // Reached only if the fatal message came back; callers use the result without a null test.
        ZLK_ABORT("unexpected return");
    }
    return driver;
}

pcSchedRoot *nlRootSched(nlModuleP root) {
    return static_cast<pcSchedRoot *>(root->rootData->schedRoot);
}

uint64_t nlRootFlags(nlModuleP root) { return root->rootData->flags; }

// bit is a position: the shift binds tighter than &, so flags 0x20 with bit 5 gives 1.
bool nlRootFlag(nlModuleP root, uint32_t bit) { return nlRootFlags(root) >> bit & 1; }

extern "C" {

// ---------------------------------------------------------------------------------------------
// Stop reasons.

const uint32_t stopReasonMap[NL_CORE_STOP_REASONS] = {
    NL_SR_SCHED,     NL_SR_SCHED,      NL_SR_SCHED,      NL_SR_INTERRUPT, NL_SR_INTERRUPT,
    NL_SR_YIELD,     NL_SR_WATCHPOINT, NL_SR_WATCHPOINT, NL_SR_INVALID,   NL_SR_INVALID,
    NL_SR_BP_ICOUNT, NL_SR_BP_ADDRESS, NL_SR_FREEZE,     NL_SR_INTERRUPT, NL_SR_HALT,
    NL_SR_HALT,      NL_SR_HALT,       NL_SR_EXIT,       NL_SR_FINISH,    NL_SR_RD_PRIV,
    NL_SR_WR_PRIV,   NL_SR_RD_ALIGN,   NL_SR_WR_ALIGN,   NL_SR_RD_ALIGN,  NL_SR_WR_ALIGN,
    NL_SR_FE_PRIV,   NL_SR_FE_PRIV,    NL_SR_FE_PRIV,    NL_SR_ARITH,     NL_SR_ARITH,
    NL_SR_RD_ABORT,  NL_SR_WR_ABORT,   NL_SR_RD_ABORT,   NL_SR_WR_ABORT,  NL_SR_FE_ABORT,
    NL_SR_INVALID,
};

uint32_t nlMapStopReason(uint32_t coreReason) {
    // Valid indexes are 0 to 35; anything from 36 up becomes NL_SR_INVALID instead of reading past
    // the table.
    return coreReason < NL_CORE_STOP_REASONS ? stopReasonMap[coreReason] : NL_SR_INVALID;
}

const char *opiStopReasonString(uint32_t reason) {
    static const char *const texts[] = {
        "Scheduler has expired",
        "Yield was encountered",
        "CPU is halted",
        "CPU has exited",
        "Simulation has finished",
        "Read privilege exception",
        "Write privilege exception",
        "Read align exception",
        "Write align exception",
        "Fetch privilege exception",
        "Arithmetic exception",
        "Interrupt simulation",
        "Processor is frozen",
        "Watchpoint is pending",
        "Instruction count breakpoint is pending",
        "Address breakpoint is pending",
        "Read abort exception",
        "Write abort exception",
        "Read abort exception",
        "Invalid stop reason",
    };
    // The text's place in the table is the platform reason's value, so the table must follow the
    // order of the NL_SR_ values. It has 20 entries; 20 and above get the fallback text.
    return reason < sizeof texts / sizeof *texts ? texts[reason] : "Unknown stop reason";
}

uint32_t opiRootModuleStopReason(nlModuleP module) {
    // Any module of the platform will do, since the reason is taken from the scheduler of its
    // root.
    nlModuleP root = module->rootModule;
    return nlMapStopReason(sessExtSchedStopReason(nlRootSched(root)));
}

uint32_t opiProcessorStopReason(nlProcessorP processor) {
    // No processor gives 0 directly, without going through the map.
    return processor
               ? nlMapStopReason(sessExtStopReason(static_cast<vmiProcessorP>(processor->vmiProc)))
               : 0;
}

uint32_t opiPeripheralStopReason(nlPeripheralP peripheral) {
    return peripheral
               ? nlMapStopReason(sessExtStopReason(static_cast<vmiProcessorP>(peripheral->vmiProc)))
               : 0;
}

// ---------------------------------------------------------------------------------------------
// Stages.

void opiRootModulePostElaborate(nlModuleP root) {
    nlDriverRoot *driver = nlDriverOf(root);
    opiCurrentModuleSet(root);
    if (!driver->postElaborated) {
        postElaborate(root, driver);
    }
}

void opiRootModulePreSimulate(nlModuleP root) {
    nlDriverRoot *driver = nlDriverOf(root);
    opiCurrentModuleSet(root);
    earlierStages(root, driver);
}

uint32_t nlModuleStartSimulation(nlModuleP root) {
    nlDriverRoot *driver = nlDriverOf(root);
    // simulationEntered guards against repeats and re-entry from callbacks, while
    // simulationStarted is set further down, after the simulate callbacks and commands. In
    // between, nlRootSimulationStarted still answers false.
    if (driver->simulationEntered) {
        return 0;
    }
    driver->simulationEntered = true;
    earlierStages(root, driver);
    pcSchedRoot *sched = nlRootSched(root);
    sessExtSystemEventTrigger(sched, 0);
    cfCheckUsed();
    if (iErrors()) {
        buildFailed(root);
    }
    // The phase changes only after the error check, and before the callbacks, which therefore
    // already run in NL_PH_SIMULATE. From here on nlPreSimulationCheck is fatal.
    nlRootModulePhaseSet(root, NL_PH_SIMULATE);
    callModules(root, &moduleCallbacks::simulate, "OP_MCS", "Calling simulateCB : %s");
    cfCallCommands(root);
    driver->simulationStarted = true;
    if (nlCountRoots() == 1) {
        cfCheckCallsUsed();
    }
    // Checked again because the simulate callbacks and the commands may have added errors since
    // the first check.
    if (iErrors()) {
        buildFailed(root);
    }
    if (driver->hooks.endPeripheralCons) {
        driver->hooks.endPeripheralCons(root, driver->hooks.userData);
    }
    // False when preSimulate already made this call for debugging peripheral constructors.
    if (driver->hooks.simStart && driver->simStartPending) {
        driver->simStartPending = false;
        driver->hooks.simStart(root, driver->hooks.userData);
    }
    return 1;
}

nlProcessorP opiRootModuleSimulate(nlModuleP root) {
    nlDriverRoot *driver = nlDriverOf(root);
    opiCurrentModuleSet(root);
    earlierStages(root, driver);
    // The listings were printed in preSimulate, so there is nothing to run. The simulation stage
    // is not entered, and the caller gets the same null as for a stop without a processor.
    if (quitBeforeSimulation(root)) {
        return nullptr;
    }
    nlModuleStartSimulation(root);
    vmiProcessorP stopped = sessExtSchedSimulate(nlRootSched(root));
    // A stop in something other than a Processor object, such as a peripheral program, also comes
    // back as null.
    return stopped ? static_cast<nlProcessorP>(processorObject(stopped)) : nullptr;
}

bool opiRootModuleTimeAdvance(nlModuleP root, long double time) {
    // Called for its fatal check alone; the earlier stages are run by nlModuleStartSimulation.
    nlDriverOf(root);
    nlModuleStartSimulation(root);
    pcSchedRoot *sched = nlRootSched(root);
    sessExtSchedAdvanceTime(sched, time);
    return !sessExtSchedFinished(sched);
}

void opiRootModulePostSimulate(nlModuleP root) {
    nlDriverRoot *driver = nlDriverOf(root);
    opiCurrentModuleSet(root);
    // A root that never reached pre-simulation has nothing to wind up, and one already reported is
    // finished.
    if (!inPostSimulationPhases(root)) {
        return;
    }
    pcSchedRoot *sched = nlRootSched(root);
    if (!driver->postSimulated) {
        driver->postSimulated = true;
        nlRootModulePhaseSet(root, NL_PH_POST_SIMULATE);
        // When the simulation was skipped, its winding up is skipped as well, but the phase change
        // above and the report below still take place.
        if (!quitBeforeSimulation(root)) {
            sessExtSchedPostSimulation(sched);
            callModules(root, &moduleCallbacks::postSimulate, "OP_MCPOS",
                        "Calling  postSimulateCB: %s");
            NL_EACH(Processor, root, [](nlProcessorP processor) {
                sessExtPostSimulation(static_cast<vmiProcessorP>(processor->vmiProc));
            });
            nlStopDebug();
        }
    }
    // Has a flag separate from postSimulated, so a nested call made during the steps above can
    // print the report, and the outer call then does not print it twice.
    if (!driver->reported) {
        driver->reported = true;
        nlRootModulePhaseSet(root, NL_PH_REPORT);
        sessExtShowStatistics(sched, argVerboseOption("stats"),
                              nlRootFlag(root, NL_RF_VERBOSE_DICTIONARY), driver->times);
        sessExtShowSimulatorSpeed(sched);
        if (!nlSuppressBanner(root)) {
            closingBanner(root);
        }
    }
}

bool nlRootSimulationStarted(nlModuleP root) {
    // Uses the lenient lookup, so asking about a null module gives false instead of a fatal
    // message.
    nlDriverRoot *driver = nlDriverFind(root);
    return driver && driver->simulationStarted;
}

// ---------------------------------------------------------------------------------------------
// Debugger hooks.

void nlDebuggerNotifiersAdd(nlModuleP root, const nlDebuggerNotifiers *table) {
    // The table is copied, so the caller need not keep it. A second table given before any root
    // exists replaces the first.
    if (!root) {
        pendingHooks = *table;
        return;
    }
    // Both checks rely on an F message not returning; otherwise the code below would overwrite
    // debuggedRoot and the installed hooks.
    if (debuggedRoot && debuggedRoot != root) {
        iMessage("F", "OP_DMM",
                 "Attempting to debug more than one platform. '%s' is already being debugged",
                 nlObjectHierName(debuggedRoot));
    }
    if (debuggedRoot == root) {
        iMessage("F", "OP_DMT", "The debug interface has been enabled more than once on '%s'",
                 nlObjectHierName(root));
    }
    debuggedRoot = root;
    nlDriverRoot *driver = nlDriverOf(root);
    driver->hooks = *table;
    driver->debugInstalled = true;
    driver->simStartPending = true;
}

void opiSessionDebuggerNotifiersAdd(nlModuleP root, const nlDebuggerNotifiers *table) {
    nlDebuggerNotifiersAdd(root, table);
}

void nlRootModuleGetNotifiers(nlModuleP root) {
    const nlDebuggerNotifiers &p = pendingHooks;
    // An empty pending table is recognised by its eight callbacks, whatever userData holds.
    // Returning early leaves hooks already in the driver record untouched.
    if (!p.simStart && !p.endPeripheralCons && !p.endPlatformCons && !p.endCons && !p.postProc &&
        !p.postPeriph && !p.advance && !p.finish) {
        return;
    }
    nlDriverOf(root)->hooks = pendingHooks;
    // Cleared so that the next root module made does not receive the same table.
    pendingHooks = {};
}

nlModuleP nlDebugRootModule(void) { return debuggedRoot; }

// ---------------------------------------------------------------------------------------------
// Small services.

void nlPreSimulationCheck(nlProcessorP processor, const char *name) {
    nlModuleP root = processor->rootModule;
    // NL_PH_PRE_SIMULATE itself is still allowed. A processor without a root or root data passes,
    // as it has no phase to compare.
    if (root && root->rootData && root->rootData->phase > NL_PH_PRE_SIMULATE) {
        iMessage("F", "OP_SR", "%s: illegal after simulation has started", name);
    }
}

bool nlSuppressBanner(nlModuleP root) {
    return tmTestMode() || iMessageNoBanner() || nlRootFlag(root, NL_RF_SUPPRESS_BANNER);
}

uint32_t nlPeripheralsStart(nlModuleP root) {
    nlDriverRoot *driver = nlDriverOf(root);
    if (driver->peripheralsStarted) {
        return 0;
    }
    // Set before the hook, so a call made from inside endCons returns 0 and does not run it again.
    driver->peripheralsStarted = true;
    if (driver->hooks.endCons) {
        driver->hooks.endCons(root, driver->hooks.userData);
    }
    return 1;
}

void nlProcessorsFinish(pcSchedRoot *sched) { sessExtSchedFinishAll(sched); }

void nlOpeningBanner(nlModuleP root) {
    if (nlSuppressBanner(root)) {
        return;
    }
    iPrintf("\n\n%s (%d-Bit) %s%s\n"
            "riscvZLKsim is free software for simulating RISC-V programs on this host.\n"
            "It comes with no warranty; see its documentation for the terms of use.\n"
            "Simulation of RISC-V processors with just-in-time translation to host code.\n"
            "%s %sstarted: %s\n",
            iProductName(), 64, BANNER_VERSION, PRODUCT_LINE, iProductName(), parallelWord(root),
            dateText());
}

// ---------------------------------------------------------------------------------------------
// Triggers and finishing.

struct nlTriggerS {
    // Kept so that opiModuleTriggerDelete can cancel the event before it fires.
    void *event;
    nlTriggerFn callback;
    void *user;
    nlModuleP module;
};

nlTriggerP opiModuleTriggerAdd(nlModuleP module, nlTriggerFn callback, void *user,
                               long double delay) {
    pcSchedRoot *sched = nlRootSched(module->rootModule);
    auto trigger = static_cast<nlTriggerP>(
        memoryCalloc(nlAcctStructs(), sizeof(nlTriggerS), alignof(nlTriggerS)));
    trigger->callback = callback;
    trigger->user = user;
    trigger->module = module;
    // The scheduler takes an absolute time: at time 2.0 a delay of 0.5 fires at 2.5. The trigger
    // is filled in first because the event carries it as its user pointer.
    trigger->event = sessExtSchedAllocEvent(sched, trampolineEvent, trigger,
                                            sessExtSchedCurrentTime(sched) + delay);
    return trigger;
}

void opiModuleTriggerDelete(nlModuleP module, nlTriggerP trigger) {
    // Allowed only while the trigger is waiting. Once it fires, trampolineEvent frees the handle
    // after the callback, so deleting it from its own callback or later would free it twice.
    sessExtSchedDeleteEvent(nlRootSched(module->rootModule), trigger->event);
    memoryFree(nlAcctStructs(), trigger, sizeof(nlTriggerS));
}

void opiModuleFinish(nlModuleP module, int32_t status) {
    pcSchedRoot *sched = nlRootSched(module->rootModule);
    // The status is stored before finishing, so it is already in place when the scheduler ends its
    // processors.
    sessExtSchedSetStatus(sched, status);
    sessExtSchedFinishAll(sched);
}

int32_t opiModuleFinishStatus(nlModuleP module) {
    return sessExtSchedGetStatus(nlRootSched(module->rootModule));
}
}

namespace {

// The event has fired and is gone: call the user and free the handle.
void trampolineEvent(void *user, void *, long double) {
    auto trigger = static_cast<nlTriggerP>(user);
    // The handle is released only after the callback returns, so it remains allocated while user
    // code runs.
    trigger->callback(trigger->module, trigger->user);
    memoryFree(nlAcctStructs(), trigger, sizeof(nlTriggerS));
}

} // namespace

extern "C" {

void *nlProcessorObjectOf(vmiProcessorP processor) {
    auto object = static_cast<nlObjectP>(sessExtUserObject(processor));
    // The type is tested because the user object may belong to a peripheral; without an object
    // there is no type to ask for.
    return object && opiObjectType(object) == NL_OBJ_PROCESSOR ? object : nullptr;
}

void *nlPeripheralDebugOf(vmiProcessorP program, uint32_t, uint64_t) {
    auto object = static_cast<nlObjectP>(sessExtUserObject(program));
    if (!object || opiObjectType(object) != NL_OBJ_PERIPHERAL) {
        return nullptr;
    }
    auto peripheral = reinterpret_cast<nlPeripheralP>(object);
    // Each call overwrites this, so it names the program most recently looked up for the
    // peripheral.
    peripheral->vmiProcDebug = program;
    return peripheral;
}

// Points into the driver record and not at a copy, so a table installed later shows through the
// same pointer.
const nlDebuggerNotifiers *nlRootHooks(nlModuleP root) { return &nlDriverOf(root)->hooks; }
}
