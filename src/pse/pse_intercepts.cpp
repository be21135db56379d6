// The peripheral interface as the program sees it: every bhm... and ppm... function of the
// program is intercepted by name and served here, and the handlers of start, end and messages.
#include <dlfcn.h>

#include <cstring>

#include "common/message.h"
#include "core/pc_intercept.h"
#include "core/pc_stop.h"
#include "pse/pse_ext.h"
#include "pse/pse_internal.h"
#include "pse/pse_record.h"
#include "pse/pse_serial.h"

// Handlers of other files of the engine.
vmiProcessorP pseValidateThread(vmiProcessorP instance, const char *functionName);
uint32_t pseCreateThread(vmiProcessorP instance, const char *functionName, uint64_t startAddress,
                         uint64_t userData, uint64_t nameAddress, uint64_t stack);
uint32_t pseThisThread(vmiProcessorP instance);
bool pseKillThread(vmiProcessorP instance, uint32_t handle);
uint32_t pseEventCreate(vmiProcessorP instance);
uint32_t pseNamedEventCreate(vmiProcessorP instance, uint64_t name, uint64_t description);
bool pseEventDelete(vmiProcessorP instance, const char *functionName, uint32_t handle);
uint32_t pseEventWait(vmiProcessorP instance, const char *functionName, uint32_t handle);
bool pseEventTriggerAfter(vmiProcessorP instance, const char *functionName, uint32_t handle,
                          double delay);
bool pseTriggerCancel(vmiProcessorP instance, uint32_t handle);
uint32_t pseGetSystemEvent(vmiProcessorP instance, uint32_t index);
bool pseDelay(vmiProcessorP instance, const char *functionName, double delay);
double pseGetCurrentTime(vmiProcessorP instance);
double pseGetLocalTime(vmiProcessorP instance);
void pseInstallDiagCB(vmiProcessorP instance, uint64_t address);
uint32_t pseHTTPOpen(vmiProcessorP instance, uint64_t recordAddress, uint64_t directoryAddress);
void pseHTTPAppendBuffer(vmiProcessorP instance, uint32_t channel, uint64_t textAddress);
void pseHTTPTruncateBuffer(vmiProcessorP instance, uint32_t channel, uint32_t count);
void pseHTTPSend(vmiProcessorP instance, uint32_t channel);
void pseHTTPClose(vmiProcessorP instance, uint32_t channel);

namespace {

std::string programString(vmiProcessorP instance, uint64_t address) {
    const char *s = address ? pseExtGetString(pseExtDataDomain(instance), address) : nullptr;
    return s ? s : "";
}

void pseStopAtMain(vmiProcessorP instance) {
    if (pseSystemEventTriggered(instance, 2)) {
        return;
    }
    pseExtSetPC(instance, pseExtGetPC(instance));
    pseEventWait(instance, "main", pseGetSystemEvent(instance, 2));
}

void psePrintfBuffer(vmiProcessorP instance, uint64_t text) {
    iPrintf("%s", programString(instance, text).c_str());
}

void pseMessageBuffer(vmiProcessorP instance, uint64_t severityAddress, uint64_t idAddress,
                      uint64_t textAddress) {
    std::string severity = programString(instance, severityAddress);
    std::string id = programString(instance, idAddress);
    std::string text = programString(instance, textAddress);
    if (severity.empty() || !strchr("DIWEFa", severity[0])) {
        iMessage("W", "PP_BSEV",
                 "PSE %s: message has unrecognised severity (%s). Should be D, I, W, E, F or a",
                 pseName(instance), severity.c_str());
        severity.assign(1, 'E'); // (assigning a literal trips a false -Wrestrict in GCC 12)
    }
    pcTriggerBreakOnAssertion(instance, severity.c_str());
    iMessage(severity.c_str(), id.c_str(), "%s: %s", pseName(instance), text.c_str());
}

uint32_t diagnosticLevel(vmiProcessorP instance, const char *) {
    return pseGetDiagnosticLevel(instance);
}
double currentTime(vmiProcessorP instance, const char *) { return pseGetCurrentTime(instance); }
double localTime(vmiProcessorP instance, const char *) { return pseGetLocalTime(instance); }
void stop(void) { pseExtStopNext(); }

// A double argument reaches its handler as the 64 bits the model extracted from the program's
// registers, in an integer argument slot.
double asDouble(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}
bool waitDelay(vmiProcessorP instance, const char *name, uint64_t delay) {
    return pseDelay(instance, name, asDouble(delay));
}
bool triggerAfter(vmiProcessorP instance, const char *name, uint32_t handle, uint64_t delay) {
    return pseEventTriggerAfter(instance, name, handle, asDouble(delay));
}

// A function of the interface whose service this engine does not provide ends the run.
void absent(vmiProcessorP, const char *name) { ZLK_ABORT("%s", name); }

template <typename F> const void *fn(F f) { return reinterpret_cast<const void *>(f); }

constexpr uint32_t REPLACE = ITC_TYPE_INTERCEPT | ITC_TYPE_OPAQUE;
constexpr uint32_t BEFORE = ITC_TYPE_INTERCEPT | 0x1;
const void *const EXIT = reinterpret_cast<const void *>(ITC_CALL_EXIT);
const void *const FINISH = reinterpret_cast<const void *>(ITC_CALL_FINISH);

#define ABSENT(name) {0, name, "pc", fn(absent), REPLACE}

const itcCallDesc intercepts[] = {
    {0, "bhmFuncExit", nullptr, EXIT, REPLACE},
    {0, "main", "p", fn(pseStopAtMain), BEFORE},
    ABSENT("ppmInstallReadCallback"),
    ABSENT("ppmInstallWriteCallback"),
    ABSENT("ppmInstallChangeCallback"),
    ABSENT("ppmInstallNByteCallbacks"),
    {'4', "bhmCreateThread", "pcaasa", fn(pseCreateThread), REPLACE},
    {'4', "bhmThisThread", "p", fn(pseThisThread), REPLACE},
    {'b', "bhmDeleteThread", "p4", fn(pseKillThread), REPLACE},
    {'b', "bhmCancelTrigger", "p4", fn(pseTriggerCancel), REPLACE},
    {'4', "bhmCreateEvent", "p", fn(pseEventCreate), REPLACE},
    {'4', "bhmCreateNamedEvent", "pss", fn(pseNamedEventCreate), REPLACE},
    {'b', "bhmDeleteEvent", "pc4", fn(pseEventDelete), REPLACE},
    {'4', "bhmWaitEvent", "pc4", fn(pseEventWait), REPLACE},
    {'b', "bhmTriggerEvent", "pc4", fn(pseEventTrigger), REPLACE},
    {'b', "bhmTriggerAfter", "pc4d", fn(triggerAfter), REPLACE},
    {'4', "bhmGetSystemEvent", "p4", fn(pseGetSystemEvent), REPLACE},
    {'b', "bhmWaitDelay", "pcd", fn(waitDelay), REPLACE},
    {'d', "bhmGetCurrentTime", "pc", fn(currentTime), REPLACE},
    {'d', "bhmGetLocalTime", "pc", fn(localTime), REPLACE},
    {0, "bhmPrintfBuffer", "ps", fn(psePrintfBuffer), REPLACE},
    {0, "bhmMessageBuffer", "psss", fn(pseMessageBuffer), REPLACE},
    {'4', "bhmGetDiagnosticLevel", "pc", fn(diagnosticLevel), REPLACE},
    {0, "bhmInstallDiagCB", "pa", fn(pseInstallDiagCB), REPLACE},
    {0, "bhmFinish", nullptr, FINISH, REPLACE},
    {0, "bhmStop", "", fn(stop), REPLACE},
    ABSENT("ppmAccessExternalBus"),
    ABSENT("ppmOpenMasterBusPort"),
    ABSENT("ppmExposeLocalBus"),
    ABSENT("ppmOpenSlaveBusPort"),
    ABSENT("ppmCreateLocalMemory"),
    ABSENT("ppmChangeRemoteLoAddress"),
    ABSENT("ppmChangeLocalLoAddress"),
    ABSENT("ppmDeleteExternalBusHandle"),
    ABSENT("ppmDeleteLocalBusHandle"),
    ABSENT("ppmCreateDynamicBridge"),
    ABSENT("ppmDeleteDynamicBridge"),
    ABSENT("ppmCreateDynamicSlavePort"),
    ABSENT("ppmDeleteDynamicSlavePort"),
    ABSENT("ppmOpenAddressSpace"),
    ABSENT("ppmReadAddressSpace"),
    ABSENT("ppmWriteAddressSpace"),
    ABSENT("ppmTryReadAddressSpace"),
    ABSENT("ppmTryWriteAddressSpace"),
    ABSENT("ppmCloseAddressSpace"),
    ABSENT("ppmGetAbortAddress"),
    ABSENT("ppmReadAbort"),
    ABSENT("ppmWriteAbort"),
    ABSENT("ppmOpenNetPort"),
    ABSENT("ppmWriteNet"),
    ABSENT("ppmReadNet"),
    ABSENT("ppmInstallNetCallback"),
    ABSENT("ppmConnPut"),
    ABSENT("ppmConnGet"),
    ABSENT("ppmRegisterConnOutputEvent"),
    ABSENT("ppmRegisterConnInputEvent"),
    ABSENT("ppmGetConnOutputValueSize"),
    ABSENT("ppmGetConnInputValueSize"),
    ABSENT("ppmConnGetInputInfo"),
    ABSENT("ppmConnGetOutputInfo"),
    ABSENT("ppmCreateRegister"),
    ABSENT("ppmCreateInternalRegister"),
    ABSENT("ppmCreateNByteRegister"),
    ABSENT("ppmCreateNByteInternalRegister"),
    ABSENT("ppmCreateRegisterField"),
    ABSENT("ppmAddViewObject"),
    ABSENT("ppmSetViewObjectConstValue"),
    ABSENT("ppmSetViewObjectValueCallbackInt"),
    ABSENT("ppmAddViewAction"),
    ABSENT("ppmAddViewEvent"),
    ABSENT("ppmNextViewEvent"),
    ABSENT("ppmTriggerViewEvent"),
    ABSENT("ppmDeleteViewObject"),
    ABSENT("bhmBoolAttribute"),
    ABSENT("bhmDoubleAttribute"),
    ABSENT("bhmInt32Attribute"),
    ABSENT("bhmInt64Attribute"),
    ABSENT("bhmUns32Attribute"),
    ABSENT("bhmUns64Attribute"),
    ABSENT("bhmStringAttribute"),
    ABSENT("bhmBoolParamValue"),
    ABSENT("bhmDoubleParamValue"),
    ABSENT("bhmEndianParamValue"),
    ABSENT("bhmEnumParamValue"),
    ABSENT("bhmPtrParamValue"),
    ABSENT("bhmInt32ParamValue"),
    ABSENT("bhmInt64ParamValue"),
    ABSENT("bhmUns32ParamValue"),
    ABSENT("bhmUns64ParamValue"),
    ABSENT("bhmStringParamValue"),
    {'b', "bhmRecordStart", "pc", fn(pseRecordStart), REPLACE},
    {'b', "bhmReplayStart", "pc", fn(pseReplayStart), REPLACE},
    {0, "bhmRecordEvent", "p44a", fn(pseRecordEvent), REPLACE},
    {'4', "bhmReplayEvent", "paa4a", fn(pseReplayEvent), REPLACE},
    {0, "bhmRecordFinish", "p", fn(pseRecordFinish), REPLACE},
    {0, "bhmReplayFinish", "p", fn(pseReplayFinish), REPLACE},
    ABSENT("bhmSave"),
    ABSENT("bhmRestore"),
    ABSENT("bhmSaveElement"),
    ABSENT("bhmRestoreElement"),
    {'4', "bhmSerOpenAuto", "pc", fn(pseSerOpenAuto), REPLACE},
    {'4', "bhmSerOpen", "pcassssbbbbb44", fn(pseSerOpen), REPLACE},
    {'4', "bhmSerReadN", "pc4a4", fn(pseSerReadN), REPLACE},
    {'4', "bhmSerWriteN", "pc4a4", fn(pseSerWriteN), REPLACE},
    {'4', "bhmSerReadB", "pc4a4", fn(pseSerReadB), REPLACE},
    {'4', "bhmSerWriteB", "pc4a4", fn(pseSerWriteB), REPLACE},
    {0, "bhmSerClose", "p4", fn(pseSerClose), REPLACE},
    {'4', "bhmSerLastError", "p4", fn(pseSerlastError), REPLACE},
    ABSENT("bhmEthernetOpenAuto"),
    ABSENT("bhmEthernetOpen"),
    ABSENT("bhmEthernetInstallCB"),
    ABSENT("bhmEthernetReadFrameN"),
    ABSENT("bhmEthernetReadFrameB"),
    ABSENT("bhmEthernetWriteFrameN"),
    ABSENT("bhmEthernetWriteFrameB"),
    ABSENT("bhmEthernetGetStatus"),
    ABSENT("bhmEthernetClose"),
    ABSENT("ppmPacketnetWrite"),
    {'k', "bhmHTTPOpen", "pas", fn(pseHTTPOpen), REPLACE},
    {0, "bhmHTTPAppendBuffer", "pka", fn(pseHTTPAppendBuffer), REPLACE},
    {0, "bhmHTTPTruncateBuffer", "pk4", fn(pseHTTPTruncateBuffer), REPLACE},
    {0, "bhmHTTPSend", "pk", fn(pseHTTPSend), REPLACE},
    {0, "bhmHTTPClose", "pk", fn(pseHTTPClose), REPLACE},
    ABSENT("ppmDocAddSection"),
    ABSENT("ppmDocAddText"),
    ABSENT("ppmDocAddFields"),
    ABSENT("ppmDocAddField"),
    ABSENT("ppmDocAddConstField"),
    {},
};

#undef ABSENT

} // namespace

const itcCallDesc *pseGetPeripheralIntercepts(void) {
    if (!pseInterceptsFromLibrary()) {
        return intercepts;
    }
    void *library = dlopen("intercepts.so", RTLD_NOW | RTLD_GLOBAL);
    ZLK_ASSERT(library, "unable to open %s", "intercepts.so");
    void *table = dlsym(library, "intercepts");
    ZLK_ASSERT(table, "%s", "unable to locate symbol intercepts");
    return static_cast<const itcCallDesc *>(table);
}
