// Forwarders of the session and the standard flags. Model search, the harness, the view-object
// tree, the debugger lists, the peripheral engine's system events, the memory model and the
// platform builder serve theirs now; the processor core, the scheduler and the connectivity
// reports end the run naming the service until they are part of the build.
#include "session/session_ext.h"

#include "common/message.h"
#include "debug/debugger_children.h"
#include "debug/mi_tree.h"
#include "debug/view_object.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "platform/nl_build.h"
#include "platform/nl_construct.h"
#include "platform/nl_module.h"
#include "platform/nl_report.h"
#include "pse/pse.h"
#include "vmi/doc.h"
#include "vmi/harness.h"
#include "vmi/model_loader.h"
#include "vmi/vfs.h"
#include "vmi/vlnv.h"

#define SESS_EXT_ABSENT(service) ZLK_ABORT("%s", service " not available")

// Model search.
void cfExtAddLibraryRoot(const char *path) { vlnvAddRoot(path); }
void cfExtShowLibrary(uint32_t kind) { vlnvShowLibrary(kind); }
void cfExtShowVendors(void) { vlnvShowVendors(); }
void cfExtResetLibrarySearch(void) { vlnvReset(); }
const char *cfExtVLNVString(const char *vendor, const char *library, const char *name, const char *version, uint32_t kind) {
    return vlnvStringType(nullptr, vendor, library, name, version, kind, false, true, false);
}

// Model interface.
void sessExtVfsAdd(const vfsImage *images) { vfsAdd(images); }
void sessExtVfsFinish(void) { vfsFinish(); }
void sessExtConfigureEngineStubs(void) { harConfigureVmiStubs(&vmiStubs); }
void sessExtHarnessInit(memoryPoolP pool) { harInit(pool); }
void sessExtModelReaderInit(memoryAccountP account) { mdlInit(account); }
void sessExtDocInit(memoryAccountP account) { docInit(account); }

// Debugger and visualisation interfaces.
void sessExtViewInit(memoryPoolP pool) { dvInit(pool); }
void sessExtViewClose(void) { dvClose(); }
void sessExtMITreeInit(memoryAccountP account) { miTreeInit(account); }
void sessExtMITreeShutDown(void) { miTreeShutDown(); }
void sessExtFreeMPDebugPlatform(void) { qdxFreePlatform(); }
void sessExtWaitForDebuggerChildren(void) { dbcWaitForChildren(); }
void sessExtKillDebuggerChildren(void) { dbcKillChildren(); }
dvObjectP sessExtViewAddRootObject(const char *name, const char *description) { return dvAddRootObject(name, description, 0); }
dvObjectP sessExtViewAddObject(dvObjectP parent, const char *name, const char *description) { return dvAddObject(parent, name, description, 0); }
void sessExtViewSetClientData(dvObjectP object, void *data) { dvSetObjectClientData(object, data); }
void sessExtViewSetName(dvObjectP object, const char *name) { dvSetObjectName(object, name); }
void sessExtViewSetConstValue(dvObjectP object, int32_t type, const void *value) { dvSetObjectConstValue(object, type, value); }
void sessExtViewSetValueCallback(dvObjectP object, sessViewValueFn callback, void *user) { dvSetObjectValueCallback(object, callback, user); }
dvEventP sessExtViewAddEvent(dvObjectP object, const char *name, const char *description, sessViewEventUpdateFn update, void *user) {
    return dvAddEventWithUpdateCB(object, name, description, 0, update, user);
}
void sessExtViewTriggerEvent(void *event) { dvTriggerEvent(static_cast<dvEventP>(event)); }

// Peripheral engine and memory model.
void sessExtSystemEventTrigger(pcSchedRoot *sched, uint32_t event) { pseSystemEventTrigger(sched, event); }
void sessExtInvalidateCode(void *domain, uint64_t low, uint64_t high) { memInvalidateCodeForDomain(static_cast<memDomain *>(domain), low, high, false); }

// Platform builder.
nlModuleP sessExtEmptyModuleNew(void) { return nlEmptyModuleNew(); }
void sessExtDestructAll(void) { nlDestructAll(); }
void sessExtModuleExtLibs(nlModuleP root) { nlModuleExtLibs(root); }
void sessExtModuleChecks(nlModuleP root) { nlModuleChecks(root); }
void sessExtModuleBuild(nlModuleP root) { nlModuleBuild(root); }
bool sessExtMemStats(void) { return nlMemStats(); }
void *sessExtProcessorApplicationLoad(nlProcessorP processor, const char *path, uint32_t controls, uint64_t offset) {
    return nlProcessorApplicationLoad(processor, path, controls, offset);
}
void sessExtUpdateObjectScope(void *, const char *scope) { ofdUpdateScope(scope); }
void sessExtProcessorExtensionNew(nlProcessorP processor, const char *path, const char *name) { opiProcessorExtensionNew(processor, path, name, nullptr); }
void sessExtPeripheralExtensionNew(nlPeripheralP peripheral, const char *path, const char *name) { opiPeripheralExtensionNew(peripheral, path, name, nullptr); }
void sessExtModuleFormalsShow(nlModuleP root, uint32_t level) { opiModuleFormalsShow(root, level); }
void sessExtModuleShow(nlModuleP module) { opiModuleShow(module); }
void sessExtShowInstances(nlModuleP) { nlShowInstances(); }
void sessExtModuleBusShow(nlModuleP) { SESS_EXT_ABSENT("opiModuleBusShow"); }
void sessExtModuleDomainDebug(nlModuleP) { SESS_EXT_ABSENT("opiModuleDomainDebug"); }
void sessExtObjectConnectionsShow(nlObjectP) { SESS_EXT_ABSENT("opiNetShow"); }

// Run-time nets.
void sessExtNetEnableMonitor(nlNetP) { SESS_EXT_ABSENT("nlNetEnableMonitor"); }

// Processor core and scheduler.
void sessExtInstallSignalHandlers(void) { SESS_EXT_ABSENT("pcInstallSignalHandlersSession"); }
void sessExtUninstallSignalHandlers(void) { SESS_EXT_ABSENT("pcUninstallSignalHandlersSession"); }
void sessExtInterceptPostConstructors(pcSchedRoot *) { SESS_EXT_ABSENT("pcInterceptPostConstructors"); }
void sessExtSetNotifiers(pcSchedRoot *, nlModuleP) { SESS_EXT_ABSENT("pcSchedRootSetNotifiers"); }
void sessExtInitializeVMAndIntercepts(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedRootInitializeVMAndIntercepts"); }
vmiProcessorP sessExtSchedSimulate(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedRootSimulate"); }
void sessExtSchedAdvanceTime(pcSchedRoot *, long double) { SESS_EXT_ABSENT("pcSchedRootAdvanceTime"); }
bool sessExtSchedFinished(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedRootSimulationFinished"); }
void sessExtSchedPostSimulation(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedRootPostSimulation"); }
void sessExtSchedFinishAll(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedRootSimulationFinishAll"); }
uint32_t sessExtSchedStopReason(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedRootGetStopReason"); }
void sessExtSchedSetStatus(pcSchedRoot *, int32_t) { SESS_EXT_ABSENT("pcSchedRootSetStatus"); }
int32_t sessExtSchedGetStatus(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedRootGetStatus"); }
void *sessExtSchedAllocEvent(pcSchedRoot *, void (*)(void *, void *, long double), void *, long double) { SESS_EXT_ABSENT("pcSchedAllocEvent"); }
void sessExtSchedDeleteEvent(pcSchedRoot *, void *) { SESS_EXT_ABSENT("pcSchedDeleteEvent"); }
long double sessExtSchedCurrentTime(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedRootGetCurrentTime"); }
long double sessExtSchedNextEventTime(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedRootGetNextEventTime"); }
bool sessExtSchedSetTimePrecision(pcSchedRoot *, long double) { SESS_EXT_ABSENT("pcSchedRootSetTimePrecision"); }
bool sessExtSchedSetTimeSlice(pcSchedRoot *, long double) { SESS_EXT_ABSENT("pcSchedRootSetTimeSlice"); }
bool sessExtSchedGetTimeSlice(pcSchedRoot *, long double *) { SESS_EXT_ABSENT("pcSchedRootGetTimeSlice"); }
bool sessExtSchedSetSimStopTime(pcSchedRoot *, long double) { SESS_EXT_ABSENT("pcSchedRootSetSimStopTime"); }
bool sessExtSchedSetDbgStopTime(pcSchedRoot *, bool, long double) { SESS_EXT_ABSENT("pcSchedRootSetDbgStopTime"); }
void sessExtSchedSetWallClockFactor(pcSchedRoot *, double) { SESS_EXT_ABSENT("pcSchedRootSetWallClockFactor"); }
void sessExtSchedSetRandomSeed(pcSchedRoot *, uint32_t) { SESS_EXT_ABSENT("pcSchedRootSetRandomOrderSeed"); }
vmiProcessorP sessExtSchedProcessorForCPUId(pcSchedRoot *, uint32_t) { SESS_EXT_ABSENT("pcGetProcessorForCPUId"); }
bool sessExtSchedParallelPeripherals(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedGetParallelPSE"); }
void sessExtShowStatistics(pcSchedRoot *, bool, bool, double *) { SESS_EXT_ABSENT("the scheduler's run statistics"); }
void sessExtShowSimulatorSpeed(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedShowSimulatorSpeed"); }

void sessExtPostSimulation(vmiProcessorP) { SESS_EXT_ABSENT("pcPostSimulation"); }
uint32_t sessExtStopReason(vmiProcessorP) { SESS_EXT_ABSENT("pcGetStopReason"); }
void *sessExtUserObject(vmiProcessorP) { SESS_EXT_ABSENT("pcGetUserObject"); }
vmiProcessorP sessExtCurrentProcessor(void) { SESS_EXT_ABSENT("pcGetCurrentProcessor"); }
const char *sessExtProcessorName(vmiProcessorP) { SESS_EXT_ABSENT("pcGetName"); }
void sessExtSetProcessorName(vmiProcessorP, const char *) { SESS_EXT_ABSENT("pcSetName"); }
vmiProcessorP sessExtProcessorParent(vmiProcessorP) { SESS_EXT_ABSENT("pcGetProcessorParentRaw"); }
uint32_t sessExtProcessorCPUId(vmiProcessorP) { SESS_EXT_ABSENT("pcGetCPUId"); }
const char *sessExtProcessorVLNVName(vmiProcessorP) { SESS_EXT_ABSENT("pcGetVLNVName"); }
bool sessExtProcessorIsPSE(vmiProcessorP) { SESS_EXT_ABSENT("pcIsPSE"); }
dvObjectP sessExtGetViewObject(vmiProcessorP) { SESS_EXT_ABSENT("pcGetViewObject"); }
void sessExtSetViewObject(vmiProcessorP, dvObjectP) { SESS_EXT_ABSENT("pcSetViewObject"); }
void sessExtUpdateModeSwitchEvent(vmiProcessorP, dvEventP, bool) { SESS_EXT_ABSENT("pcUpdateModeSwitchEvent"); }
void sessExtUpdateExceptionEvent(vmiProcessorP, dvEventP, bool) { SESS_EXT_ABSENT("pcUpdateExceptionEvent"); }
uint32_t sessExtSimulateProcessor(vmiProcessorP, uint64_t) { SESS_EXT_ABSENT("pcSchedObjectSimulate"); }
void sessExtExitNext(vmiProcessorP) { SESS_EXT_ABSENT("pcExitNext"); }
void sessExtHaltNext(vmiProcessorP) { SESS_EXT_ABSENT("pcHaltNext"); }
void sessExtYieldControl(vmiProcessorP) { SESS_EXT_ABSENT("pcYieldControl"); }
void sessExtFinishNext(vmiProcessorP, int32_t) { SESS_EXT_ABSENT("pcFinishNext"); }
void sessExtInterrupt(uint32_t) { SESS_EXT_ABSENT("pcInterruptExecution"); }
bool sessExtInFetchContext(vmiProcessorP) { SESS_EXT_ABSENT("pcGetFlag"); }
void sessExtAddStopHandler(vmiProcessorP, sessStopAdapterFn, void *, void *) { SESS_EXT_ABSENT("pcAddStopHandler"); }
void sessExtRemoveStopHandler(vmiProcessorP, sessStopAdapterFn, void *, void *) { SESS_EXT_ABSENT("pcRemoveStopHandler"); }
uint64_t sessExtExecutedICount(vmiProcessorP) { SESS_EXT_ABSENT("pcGetExecutedICount"); }
uint64_t sessExtExactICount(vmiProcessorP) { SESS_EXT_ABSENT("pcGetExactICount"); }
uint64_t sessExtProcessorClocks(vmiProcessorP) { SESS_EXT_ABSENT("pcGetProcessorClocks"); }
long double sessExtProcessorTime(vmiProcessorP) { SESS_EXT_ABSENT("pcGetProcessorTime"); }
long double sessExtLocalTime(vmiProcessorP) { SESS_EXT_ABSENT("pcGetLocalTime"); }
void *sessExtExternalDataDomain(vmiProcessorP) { SESS_EXT_ABSENT("pcGetExternalDataDomain"); }
void *sessExtRegisterByName(vmiProcessorP, const char *, uint32_t *) { SESS_EXT_ABSENT("pcGetRegDescByName"); }
bool sessExtWriteRegister(vmiProcessorP, void *, const void *) { SESS_EXT_ABSENT("pcWriteReg"); }
void sessExtSetTraceOn(vmiProcessorP, uint64_t, uint32_t) { SESS_EXT_ABSENT("pcSetTraceOn"); }
void sessExtSetTraceOnICount(vmiProcessorP, uint64_t) { SESS_EXT_ABSENT("pcSetTraceOnICount"); }
void sessExtSetTraceOffICount(vmiProcessorP, uint64_t) { SESS_EXT_ABSENT("pcSetTraceOffICount"); }
void sessExtSetTraceLowPC(vmiProcessorP, uint64_t) { SESS_EXT_ABSENT("pcSetTraceLowPC"); }
void sessExtSetTraceHighPC(vmiProcessorP, uint64_t) { SESS_EXT_ABSENT("pcSetTraceHighPC"); }
void sessExtSetTraceOnPC(vmiProcessorP, uint64_t) { SESS_EXT_ABSENT("pcSetTraceOnPC"); }
void sessExtSetTraceOffPC(vmiProcessorP, uint64_t) { SESS_EXT_ABSENT("pcSetTraceOffPC"); }
void sessExtTraceBuffer(vmiProcessorP, bool) { SESS_EXT_ABSENT("pcEnableTraceBuffer"); }
void sessExtDumpTraceBuffer(pcSchedRoot *) { SESS_EXT_ABSENT("pcSchedRootDumpTraceBuffer"); }
