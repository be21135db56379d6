// The build of a root module, the current scheduler, the intercept configurations, and the
// session state the builders keep: the model-load report and memory statistics.
#include <cstring>

#include "build_ext.h"
#include "build_internal.h"
#include "common/arg_parser.h"
#include "common/env.h"
#include "common/log.h"
#include "common/message.h"
#include "common/strings.h"
#include "platform/nl_build.h"
#include "platform/nl_builtin.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_root.h"

namespace {

constexpr uint64_t bit(uint32_t n) { return 1ull << n; }

// Null means that no scheduler context is active: nlSchedRootCurrent aborts in that state, while
// nlSchedRootCurrentMatches simply answers false.
vmiSchedRootP currentSched;
bool showLoad;
bool memStats;
// Stays null until nlSetShowLoad finds both environment variables; shownPath then prints paths
// unshortened.
stringVar defaultLibraryRoot;

// Extensions, peripheral extensions and memory-model components are configured by these routines
// when the core or the memory model attaches them.
const nlInterceptConfig processorConfig = {
    reinterpret_cast<void *>(processorInterceptsAndParameters), nullptr};
// The routines are stored as untyped pointers, so the compiler does not compare their signatures
// with what the caller of the configuration expects. A change to one of their parameter lists must
// be matched by hand.
const nlInterceptConfig periphConfig = {reinterpret_cast<void *>(periphInterceptsAndParameters),
                                        nullptr};
const nlInterceptConfig mmcConfig = {reinterpret_cast<void *>(mmcPreConstructor), nullptr};

// A non-zero "parallelthreads" wins in every case; the flags only choose the default. With
// NL_RF_PARALLEL and no count the result is 4, with a count of 8 it is 8. NL_RF_PARALLEL_MAX
// without a count gives ~0u, and with neither flag nor count the result is 0. A count of 0 is
// treated as not given.
uint32_t parallelThreads(nlModuleP root, uint64_t flags) {
    uint32_t threads = 0;
    uint32_t given = opiObjectParamUns32Value(root, "parallelthreads", nullptr);
    if (flags & bit(NL_RF_PARALLEL)) {
        threads = 4;
    }
    if (flags & bit(NL_RF_PARALLEL_MAX)) {
        threads = ~0u;
        if (given) {
            threads = given;
        }
    } else if (given) {
        threads = given;
    }
    return threads;
}

void setSchedulerAttrs(nlModuleP root, uint64_t flags) {
    nlRootData *data = root->rootData;
    bool optionsGiven = false;
    uint32_t options = opiObjectParamUns32Value(root, "parallelopt", &optionsGiven);
    bool profileGiven = false;
    int32_t profile = opiObjectParamInt32Value(root, "profile", &profileGiven);
    // The parameter goes before the environment variable, and the test is on whether it was given,
    // not on its value: an explicit 0 still overrides CORVANE_PROFILE.
    if (!profileGiven) {
        profile = iGetEnvInt32(CORVANE_PROFILE);
    }
    // The record starts zeroed and is handed over in one call. parallelThreads comes from
    // rootData, so the caller must have stored the thread count before this runs. singleProcess is
    // the inverse of the multiprocess flag.
    nlSchedAttrs attrs = {};
    attrs.name = root->name;
    attrs.parallelThreads = data->parallelThreads;
    attrs.parallelOptions = optionsGiven ? options : 0;
    attrs.parallelPeripherals = (flags & bit(NL_RF_PARALLEL_PERIPHERALS)) != 0;
    attrs.dictSize = opiObjectParamUns32Value(root, "dictsize", nullptr);
    attrs.restartYield = opiObjectParamBoolValue(root, "restartyield", nullptr);
    attrs.legacyScheduling = opiObjectParamBoolValue(root, "legacyscheduling", nullptr);
    attrs.deferHalted = opiObjectParamBoolValue(root, "deferhaltedprocessors", nullptr);
    attrs.volatileNativeMemCheck = (flags & bit(NL_RF_VOLATILE_NATIVE_MEM_CHECK)) != 0;
    attrs.singleProcess = !(flags & bit(NL_RF_MULTIPROCESS));
    attrs.stopOnControlC = opiObjectParamBoolValue(root, "stoponcontrolc", nullptr);
    attrs.profile = profile;
    nlExtSchedRootSetAttrs(static_cast<vmiSchedRootP>(data->schedRoot), &attrs);
}

void setTimes(nlModuleP root, uint64_t flags) {
    nlRootData *data = root->rootData;
    auto sched = static_cast<vmiSchedRootP>(data->schedRoot);
    bool given = false;

    // An explicit factor goes before the wall-clock flag, which stands for a factor of 1.0. With
    // neither, the setter is not called and the factor is left as it was. The finish time follows
    // the same pattern, with CORVANE_STOP_TIME as its fallback.
    double factor = opiObjectParamDoubleValue(root, "wallclockfactor", &given);
    if (given) {
        nlExtRootModuleSetWallClockFactor(root, factor);
    } else if (flags & bit(NL_RF_WALLCLOCK)) {
        nlExtRootModuleSetWallClockFactor(root, 1.0);
    }

    double finish = opiObjectParamDoubleValue(root, "finishtime", &given);
    if (given) {
        nlExtRootModuleSetSimulationStopTime(root, finish);
    } else if (iGetEnvIsSet(CORVANE_STOP_TIME)) {
        nlExtRootModuleSetSimulationStopTime(root, iGetEnvFlt64(CORVANE_STOP_TIME));
    }

    double quantum = opiObjectParamDoubleValue(root, "quantum", &given);
    if (given) {
        nlExtRootModuleSetSimulationTimeSlice(root, quantum);
        // Records that the time slice was chosen by the user, since the value alone cannot show
        // whether it was given.
        data->quantumGiven = 1;
    }
    double precision = opiObjectParamDoubleValue(root, "timeprecision", &given);
    if (given) {
        nlExtRootModuleSetSimulationTimePrecision(root, precision);
    }
    uint32_t seed = opiObjectParamUns32Value(root, "quantumseed", &given);
    if (given) {
        nlExtSchedRootSetRandomOrderSeed(sched, seed);
    }
    if (const char *file = opiObjectParamStringValue(root, "quantumtracefile")) {
        nlExtSchedRootSetQuantumTraceFile(sched, file);
    }
    double diff = opiObjectParamDoubleValue(root, "quantumdifftime", &given);
    if (given) {
        nlExtSchedRootSetSimulationDiffTime(sched, diff);
    }
}

void addViewRoot(nlModuleP root) {
    auto sched = static_cast<vmiSchedRootP>(root->rootData->schedRoot);
    nlExtViewNamedRoot(root->name);
    // The array belongs to the scheduler and is filled in place: slot 0 holds the start event and
    // slot 1 the finish event, so the order matters to whoever reads it.
    void **events = nlExtSchedRootSystemViewEvents(sched);
    events[0] = nlExtViewRootEvent("begin", "Start of simulation event");
    events[1] = nlExtViewRootEvent("finish", "Finish of simulation event");
}

// The path as the model-load report shows it.
const char *shownPath(const char *path) {
    if (!path) {
        return "(not loaded)";
    }
    if (nlExtIsVirtualPath(path)) {
        return "(VFS)";
    }
    stringVar sv = svTemp();
    const char *root = defaultLibraryRoot ? svString(defaultLibraryRoot) : nullptr;
    // A path below the default library is shortened. With the root "/c/lib/A/CorvaneLib", the path
    // "/c/lib/A/CorvaneLib/x/model.so" becomes "$CORVANE_VLNV/x/model.so", and the suffix step
    // below leaves "$CORVANE_VLNV/x/model".
    if (root && *root && strIsSubStringOf(root, path)) {
        svAppendS(sv, "$CORVANE_VLNV");
        svAppendS(sv, path + strlen(root));
    } else {
        svAppendS(sv, path);
    }
    const char *text = svString(sv);
    if (strEndsWith(".so", text)) {
        svTruncate(sv, svLen(sv) - 3);
    } else if (strEndsWith(".pse", text)) {
        svTruncate(sv, svLen(sv) - 4);
    }
    return svString(sv);
}

} // namespace

extern "C" {

void nlRootModuleBuild(nlModuleP root) {
    nlRootData *data = root->rootData;
    if (data->built) {
        return;
    }
    // Set before the work starts, so a repeated or nested call returns at once and the log, the
    // view root and the HTTP object are set up a single time.
    data->built = 1;

    // Flushing is set before the log is opened, and the log is opened before the messages and the
    // banner further down, so that they come after it.
    if (opiObjectParamBoolValue(root, "logfileflush", nullptr)) {
        iLogFlushSet();
    }
    if (const char *log = opiObjectParamStringValue(root, "logfile")) {
        iOpenLogFile(log, argVerbose());
    }
    if (const char *trace = opiObjectParamStringValue(root, "tracefile")) {
        ipcTraceOpen(trace);
    }

    uint64_t flags = nlModuleBoolsUpdate(root);
    if (flags & bit(NL_RF_MEMORY_STATS)) {
        nlMemStatsSet(true);
    }
    if (flags & bit(NL_RF_VERBOSE)) {
        argSetVerbose();
    }
    // Must come before setSchedulerAttrs, which copies the stored count into the scheduler's
    // attributes.
    data->parallelThreads = parallelThreads(root, flags);
    setSchedulerAttrs(root, flags);
    setTimes(root, flags);
    addViewRoot(root);

    if (flags & (bit(NL_RF_IDEBUG) | bit(NL_RF_INTERACTIVE))) {
        iMessage("F", "OP_TINS", "-interactive and -idebug no longer supported");
    }
    nlExtOpeningBanner(root);
    if (flags & bit(NL_RF_HTTP_VIS)) {
        data->httpObject = nlExtHTTPNew(root);
    }
}

vmiSchedRootP nlSchedRootCurrent(void) {
    if (!currentSched) {
        ZLK_ABORT("nlSchedRootCurrent called out of context");
    }
    return currentSched;
}

void nlSchedRootCurrentSet(vmiSchedRootP sched) { currentSched = sched; }
}

// Unlike nlSchedRootCurrent this can be called without a context. The first test keeps a null
// argument from matching a null current scheduler.
bool nlSchedRootCurrentMatches(vmiSchedRootP sched) { return sched && sched == currentSched; }

extern "C" {

const void *nlGetProcessorInterceptConfig(void) { return &processorConfig; }
const void *nlGetMMCInterceptConfig(void) { return &mmcConfig; }
const void *nlGetPeriphInterceptConfig(void) { return &periphConfig; }

void nlSetShowLoad(bool flag) {
    showLoad = flag;
    const char *home = iGetEnvString(CORVANE_HOME);
    const char *arch = iGetEnvString(CORVANE_ARCH);
    if (home && arch) {
        if (!defaultLibraryRoot) {
            defaultLibraryRoot = svNew(0);
        }
        // Emptied first because svPrintf appends: without this, a second call would join two roots
        // into one string. When either variable is missing, a root from an earlier call is kept.
        svReplaceS(defaultLibraryRoot, "");
        svPrintf(defaultLibraryRoot, "%s/lib/%s/CorvaneLib", home, arch);
    }
}

bool nlShowLoadEnabled(void) { return showLoad; }

// The kind is padded to 10 columns and the name to 40, so that the paths line up. The text from
// shownPath sits in a temporary string, which is used at once here and should not be stored.
void nlShowLoad(const char *id, const char *kind, const char *name, const char *path) {
    if (showLoad) {
        iMessage("I", id, "%-10s %-40s %s", kind, name ? name : "", shownPath(path));
    }
}

void nlMemStatsSet(bool flag) { memStats = flag; }
bool nlMemStats(void) { return memStats; }
}
