// Session start and end, and the session's small shared state.
#include "session/session.h"

#include <cstring>

#include "common/env.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/model_command.h"
#include "common/strings.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "session/control_file.h"
#include "session/session_ext.h"
#include "session/session_internal.h"
#include "session/tools_db.h"

namespace {

constexpr const char *DEFAULT_PRODUCT = "riscvZLKsim";
constexpr uint32_t STD_PARSER_CLASSES = 31; // basic, ext1, ext2, sim and lib usage classes

// Ending a session clears started, holder and current one by one but keeps docNodes and
// noReminder, so a later session reuses the same account. nlRootReset alone empties the whole
// record.
struct nlSessionStatics {
    bool started;
    nlModuleP holder;
    nlModuleP current;
    memoryAccountP docNodes;
    bool noReminder; // an information-only request ends the process
};

nlSessionStatics session;

// A nonzero code is returned only on request; otherwise the process ends here. A session that
// failed to start is not started: ending it does nothing and a later start tries again.
uint32_t failure(uint32_t code) {
    if (!iGetEnvBool(CORVANE_SESSION_ERROR_RETURN)) {
        iExit(1);
    }
    session.started = false;
    return code;
}

// Exit handler registered as the last step of a successful start. It stays silent once the session
// was terminated, and also after an error or fatal message, so a run that already failed gets no
// further warning.
void exitReminder(void) {
    if (session.started && !session.noReminder && !iErrors() && !iFatal()) {
        iMessage(
            "W", "OP_TNC",
            "Platform has finished without calling opSessionTerminate.\n"
            "    opSessionTerminate runs the destructors of models and plug-ins and prints the "
            "simulation statistics.");
    }
}

nlModuleP newHolder(void) {
    nlModuleP holder = sessExtEmptyModuleNew();
    holder->params = nlParamNewObject();
    nlParamParentSet(static_cast<nlParamP>(holder->params), holder, nullptr);
    return holder;
}

} // namespace

extern "C" {

// The images are added before the started test in opiSessionInit, so a call made while a session
// is open still registers them.
uint32_t opiSessionInit2(const char *version, const vfsImage *images) {
    sessExtVfsAdd(images);
    return opiSessionInit(version);
}

uint32_t opiSessionInit(const char *version) {
    // A repeated call returns before the version comparison, so only the call that really starts
    // the session has its version checked.
    if (session.started) {
        return NL_SESSION_OK;
    }
    iResetErrors(0);
    session.started = true;
    sessExtInstallSignalHandlers();
    iInit();
    if (!verCompare(version, NL_OP_VERSION)) {
        iMessage("E", "OP_CHK",
                 "%s: platform compiled with OP interface version %s, Product OP interface version "
                 "is %s - please recompile Platform",
                 opiGetContext(), version, NL_OP_VERSION);
        return failure(NL_SESSION_VERSION);
    }
    iSetProductName(DEFAULT_PRODUCT);
    iSetShortBanner(nullptr);
    iSetupRcFileHandler("plimm.rc");
    // Either variable turns the run into a listing that ends with status 0. The exit reminder is
    // registered only at the end of this function, so it cannot appear here.
    if (iGetEnvIsSet(CORVANE_ENV) || iGetEnvIsSet(CORVANE_PRINTENV)) {
        iPrintEnv(false);
        iExit(0);
    }
    session.holder = newHolder();
    sessExtViewInit(nlPool());
    sessExtConfigureEngineStubs();
    sessExtHarnessInit(nlPool());
    if (!cfControlFileReadStdParser(STD_PARSER_CLASSES)) {
        return failure(NL_SESSION_CONTROL_FILE);
    }
    sessExtModelReaderInit(nlAcctStructs());
    tiInit(nlAcctStructs());
    cmdInit(getAcctCommands());
    sessExtMITreeInit(nlAcctSymbols());
    // The account outlives opiSessionTerminate, and a second start in the same process finds it
    // and does not create another.
    if (!session.docNodes) {
        session.docNodes = memoryAccountCreate(nlPool(), "docNodes");
    }
    sessExtDocInit(session.docNodes);
    onExitCall(exitReminder);
    return NL_SESSION_OK;
}

void opiSessionTerminate(void) {
    if (!session.started) {
        return;
    }
    // One root that never started simulating is enough to skip cfCheckCallsUsed: with two roots of
    // which one ran, the flag ends false. With no roots at all it stays true and the check runs.
    bool allStarted = true;
    for (auto root = static_cast<nlModuleP>(session.holder->modules); root;
         root = nlModuleGetNext(root)) {
        opiRootModulePostSimulate(root);
        allStarted = allStarted && nlRootSimulationStarted(root);
    }
    // The unused-entry checks are skipped after errors. The test follows the post-simulation loop,
    // so errors reported there count too.
    if (!iErrors()) {
        nlModuleParameterCheckUsed(session.holder);
        cfCheckUsed();
    }
    if (allStarted) {
        cfCheckCallsUsed();
    }
    if (sessExtMemStats()) {
        memoryUsage(nullptr);
    }
    tiFree(nlAcctStructs());
    sessExtMITreeShutDown();
    sessExtFreeMPDebugPlatform();
    // Objects are destroyed while the control-file data, the view tree and the model images are
    // still in place; those are closed in the calls that follow.
    sessExtDestructAll();
    cfDestruct();
    sessExtViewClose();
    sessExtVfsFinish();
    sessExtWaitForDebuggerChildren();
    plfTidy();
    sessExtUninstallSignalHandlers();
    ipcTraceClose();
    // Cleared only after the teardown, so code running during destruction still sees
    // nlSessionStarted return true and can still reach the holder through opiRoot.
    session.started = false;
    session.holder = nullptr;
    session.current = nullptr;
}

bool nlSessionStarted(void) { return session.started; }

void nlSessionExitInformationOnly(void) {
    session.noReminder = true;
    iExit(0);
}

nlModuleP opiRoot(void) {
    if (!session.holder) {
        iMessage("F", "OP_NINI", "%s called before opSessionInit()", opiGetContext());
    }
    return session.holder;
}

uint32_t nlCountRoots(void) {
    uint32_t count = 0;
    // Before session start there is no holder, and the count is 0 where opiRoot would be fatal.
    for (nlObjectP m = session.holder ? session.holder->modules : nullptr; m; m = m->next) {
        count++;
    }
    return count;
}

nlModuleP opiCurrentModule(void) {
    ZLK_ASSERT(session.current, "No OP current module");
    return session.current;
}

void opiCurrentModuleSet(nlModuleP module) { session.current = module; }

void nlRootReset(void) { session = {}; }

void opiProductSet(const char *name) { iSetProductName(name); }
const char *opiSessionProductName(void) { return iProductName(); }
const char *opiSessionProductVersion(void) { return iGetVersion(); }
const char *opiSessionBuildDate(bool english) {
    return english ? iBuildDateEnglish() : iBuildDate();
}

void *opiSessionControlFileRead(const char *path) { return cfAdd(path); }

// The text is formatted into a temporary string variable, not a local buffer, so the pointer stays
// usable after return and the variadic wrappers can call va_end before handing it on.
const char *opiVSprintf(const char *format, va_list ap) {
    stringVar text = svTemp();
    svVPrintf(text, format, ap);
    return svString(text);
}

const char *opiSprintf(const char *format, va_list ap) { return opiVSprintf(format, ap); }

const char *opiSprintf2(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const char *text = opiVSprintf(format, ap);
    va_end(ap);
    return text;
}

const char *opiMSprintf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const char *text = opiVSprintf(format, ap);
    va_end(ap);
    return text;
}

void nlFatalNotSupported(void) {
    iMessage("F", "OP_NIP", "%s: not supported in this simulation product (%s)", opiGetContext(),
             iProductName());
    ZLK_ABORT("unexpected return");
}

void olxLoadModelHook(void) {}

void exitWithoutError(void) { iExit(0); }
}
