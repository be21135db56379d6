// Test stand-ins behind the session's forwarders: they record the calls and answer from
// fakeSession; the view objects are the real tree.
#include "fake_session_ext.h"

#include <algorithm>
#include <cstdio>

#include "common/message.h"
#include "debug/view_object.h"
#include "platform/platform_ext.h"
#include "session/session_ext.h"

// Answers the session's forwarder calls so that session code can be tested without a running
// scheduler or processor core. A test sets fields of the global fakeSession, runs the code, then
// looks at the text lines that record appended, usually through called or callCount. Library
// search requests go to a list of their own, and loads, extensions and register writes to separate
// vectors. The view functions pass on to the dv calls, so the objects a test inspects are real.
// Because the state is global, fakeSessionReset has to run before each test, or lines from an
// earlier one are counted too.
std::vector<std::string> fakeLibraryCalls;
FakeSession fakeSession;

// The span points into the vector in fakeSession, so it must not be kept across a reset or a
// change of unbuilt.
std::span<const cfUnbuiltFlag> sessExtUnbuiltFlags(void) { return fakeSession.unbuilt; }

// Assigning a fresh object restores the defaults, among them the library path, the empty onBuild
// hook and the null processor pointers, so nothing still refers to processors of an earlier test.
void fakeSessionReset() {
    fakeSession = FakeSession{};
    // The library list lives outside the struct and would survive the assignment above.
    fakeLibraryCalls.clear();
}

bool called(const std::string &call) { return callCount(call) > 0; }

// A recorded line counts when it equals the text or continues it after a blank.
// callCount("SetTraceOn") therefore counts "SetTraceOn cpu0 5 1" but not "SetTraceOnPC cpu0 4096".
// Arguments may be part of the text, as in "FinishNext cpu0 1".
size_t callCount(const std::string &call) {
    return std::count_if(fakeSession.calls.begin(), fakeSession.calls.end(), [&](const std::string &c) {
        // With start position 0, rfind can only match at the front, which makes it a prefix test.
        return c == call || c.rfind(call + " ", 0) == 0;
    });
}

namespace {

// Lines are kept in call order, so a test can check sequences as well as counts.
void record(const std::string &call) { fakeSession.calls.push_back(call); }

// Lets forwarders that may get no processor still record a line: a null p gives, for example,
// "PostSimulation (none)".
std::string nameOf(vmiProcessorP p) { return p ? p->name : "(none)"; }

} // namespace

// Written to fakeLibraryCalls and not through record, so callCount does not see it. The path is
// appended as a C string and must not be null.
void cfExtAddLibraryRoot(const char *path) { fakeLibraryCalls.push_back(std::string("root ") + path); }
void cfExtShowLibrary(uint32_t kind) { fakeLibraryCalls.push_back("show " + std::to_string(kind)); }
void cfExtShowVendors(void) { fakeLibraryCalls.push_back("vendors"); }
void cfExtResetLibrarySearch(void) { fakeLibraryCalls.push_back("reset"); }
// Only the name is recorded, not the other parts. A null name leaves "VLNVString " with its
// trailing blank, which callCount("VLNVString") still finds.
const char *cfExtVLNVString(const char *, const char *, const char *name, const char *, uint32_t) {
    record(std::string("VLNVString ") + (name ? name : ""));
    // The result points into fakeSession.library and holds only until that string changes or the
    // session is reset.
    return fakeSession.library.empty() ? nullptr : fakeSession.library.c_str();
}

void sessExtVfsAdd(const vfsImage *) { record("VfsAdd"); }
void sessExtVfsFinish(void) { record("VfsFinish"); }
void sessExtConfigureEngineStubs(void) { record("ConfigureEngineStubs"); }
void sessExtHarnessInit(memoryPoolP) { record("HarnessInit"); }
void sessExtModelReaderInit(memoryAccountP) { record("ModelReaderInit"); }
void sessExtDocInit(memoryAccountP) { record("DocInit"); }

// Recorded and also carried out, as is the closing call: the view functions below work on the real
// tree.
void sessExtViewInit(memoryPoolP pool) {
    record("ViewInit");
    dvInit(pool);
}
void sessExtViewClose(void) {
    record("ViewClose");
    dvClose();
}
void sessExtMITreeInit(memoryAccountP) { record("MITreeInit"); }
void sessExtMITreeShutDown(void) { record("MITreeShutDown"); }
void sessExtFreeMPDebugPlatform(void) { record("FreeMPDebugPlatform"); }
void sessExtWaitForDebuggerChildren(void) { record("WaitForDebuggerChildren"); }
void sessExtKillDebuggerChildren(void) { record("KillDebuggerChildren"); }
// The view functions from here to sessExtViewAddEvent leave no line in calls; a test checks them
// by looking at the objects themselves.
dvObjectP sessExtViewAddRootObject(const char *name, const char *description) { return dvAddRootObject(name, description, 0); }
dvObjectP sessExtViewAddObject(dvObjectP parent, const char *name, const char *description) { return dvAddObject(parent, name, description, 0); }
void sessExtViewSetClientData(dvObjectP object, void *data) { dvSetObjectClientData(object, data); }
void sessExtViewSetName(dvObjectP object, const char *name) { dvSetObjectName(object, name); }
void sessExtViewSetConstValue(dvObjectP object, int32_t type, const void *value) { dvSetObjectConstValue(object, type, value); }
void sessExtViewSetValueCallback(dvObjectP object, sessViewValueFn callback, void *user) { dvSetObjectValueCallback(object, callback, user); }
dvEventP sessExtViewAddEvent(dvObjectP object, const char *name, const char *description, sessViewEventUpdateFn update, void *user) {
    return dvAddEventWithUpdateCB(object, name, description, 0, update, user);
}
// Only recorded, and not passed on to the view tree, so no event callback runs from here.
void sessExtViewTriggerEvent(void *) { record("ViewTriggerEvent"); }

void sessExtSystemEventTrigger(pcSchedRoot *, uint32_t event) { record("SystemEventTrigger " + std::to_string(event)); }
void sessExtInvalidateCode(void *, uint64_t low, uint64_t high) {
    // The longest text is 52 characters: 17 up to the first number, 16 digits, 3 for the separator
    // and 16 digits more. With the terminator it needs 53 bytes.
    char text[64];
    // The casts give the arguments the type that %lx expects. A range from 0x1000 to 0x1fff is
    // recorded as "InvalidateCode 0x1000 0x1fff".
    snprintf(text, sizeof text, "InvalidateCode 0x%lx 0x%lx", (unsigned long)low, (unsigned long)high);
    record(text);
}

// Makes a real module object, since the session goes on to use the result as part of the platform.
nlModuleP sessExtEmptyModuleNew(void) { return nlModuleNewObject(); }
void sessExtDestructAll(void) { record("DestructAll"); }
void sessExtModuleExtLibs(nlModuleP) { record("ModuleExtLibs"); }
void sessExtModuleChecks(nlModuleP) { record("ModuleChecks"); }
void sessExtModuleBuild(nlModuleP root) {
    // Recorded before the hook runs, so a hook that looks at the calls already finds ModuleBuild
    // there.
    record("ModuleBuild");
    if (fakeSession.onBuild) {
        fakeSession.onBuild(root);
    }
}
bool sessExtMemStats(void) { return fakeSession.memStats; }
// The load is stored before the outcome is chosen, so a failing load shows up in loads as well.
// The path is copied into a std::string and must not be null.
void *sessExtProcessorApplicationLoad(nlProcessorP processor, const char *path, uint32_t controls, uint64_t offset) {
    fakeSession.loads.push_back({nameOf(static_cast<vmiProcessorP>(processor->vmiProc)), path, controls, offset});
    // The address of the vector is merely a non-null token for success. The program functions
    // below ignore the pointer they get, and nothing may read it as a program.
    return fakeSession.loadFails ? nullptr : &fakeSession.loads;
}
// The scope is appended as a C string, so null is not allowed.
void sessExtUpdateObjectScope(void *, const char *scope) { record(std::string("UpdateObjectScope ") + scope); }
// The same entry address for any program; a test that expects an entry point expects 0x1000.
uint64_t sessExtProgramEntry(void *) { return 0x1000; }
bool sessExtProgramHasContents(void *) { return true; }
bool sessExtProcessorTakesPC(vmiProcessorP, uint64_t) { return true; }
// Both outputs are written even when the answer is false, and the path plays no part: in one test
// all files have the same machine and class until the fields are changed.
bool sessExtProgramHeader(const char *, uint16_t *machine, uint32_t *elfClass) {
    *machine = fakeSession.programMachine;
    *elfClass = fakeSession.programClass;
    return fakeSession.programMachine != 0;
}
// Describes all processors alike. FAKEV is the variant name that appears in the messages about
// programs that do not fit, so changing it breaks the texts those tests compare.
bool sessExtProcessorProgramArch(vmiProcessorP, sessProgramArch *arch) {
    *arch = {fakeSession.processorMachine, nullptr, fakeSession.processorBits, "FAKEV"};
    return fakeSession.processorMachine != 0;
}
// Kept in extensions and not in calls, so callCount does not find it. A processor without a
// vmiProc is listed as "(none)".
void sessExtProcessorExtensionNew(nlProcessorP processor, const char *path, const char *name) {
    fakeSession.extensions.push_back(nameOf(static_cast<vmiProcessorP>(processor->vmiProc)) + " " + path + " " + name);
}
// The fixed word takes the place of a processor name, so two peripherals with the same path and
// name give equal lines.
void sessExtPeripheralExtensionNew(nlPeripheralP, const char *path, const char *name) {
    fakeSession.extensions.push_back(std::string("peripheral ") + path + " " + name);
}
void sessExtModuleFormalsShow(nlModuleP, uint32_t level) {
    record("ModuleFormalsShow " + std::to_string(level));
    // Printed as well as recorded, so that a test capturing the output can see the listing among
    // the other text.
    printf("formals listed at level %u\n", level);
}
void sessExtModuleShow(nlModuleP) { record("ModuleShow"); }
void sessExtShowInstances(nlModuleP) { record("ShowInstances"); }
void sessExtModuleBusShow(nlModuleP) { record("ModuleBusShow"); }
void sessExtModuleDomainDebug(nlModuleP) { record("ModuleDomainDebug"); }
// The second argument is dropped; tests can tell how often connections were shown, but not with
// what value.
void sessExtObjectConnectionsShow(nlObjectP, uint32_t) { record("ObjectConnectionsShow"); }
// Reports no region and leaves the descriptor unset, so a caller must not read it after this
// answer.
bool sessExtNextRegion(void *, sessRegionDesc *, uint64_t, uint64_t) { return false; }
void sessExtPeripheralNetInput(vmiProcessorP, void *, void *, uint64_t, const char *) {}
void sessExtPeripheralEthernetInput(vmiProcessorP, void *, void *, const void *, uint32_t) {}
uint32_t sessExtPeripheralPacketnetInput(vmiProcessorP, void *, void *, uint64_t, uint32_t, const char *) { return 0; }
// False comes back without the buffer being filled. The write and the mapping below refuse in the
// same way.
bool sessExtPSERead(vmiProcessorP, uint64_t, void *, uint32_t) { return false; }
bool sessExtPSEWrite(vmiProcessorP, uint64_t, const void *, uint32_t) { return false; }
bool sessExtPSEMapNative(vmiProcessorP, uint64_t, uint64_t, void *, const char *) { return false; }
bool sessExtDoUnblock(vmiProcessorP, uint64_t) { return true; }
void sessExtRestartNow(vmiProcessorP) {}
void sessExtNetEnableMonitor(nlNetP) { record("NetEnableMonitor"); }

void sessExtInstallSignalHandlers(void) { record("InstallSignalHandlers"); }
void sessExtUninstallSignalHandlers(void) { record("UninstallSignalHandlers"); }
void sessExtInterceptPostConstructors(pcSchedRoot *) { record("InterceptPostConstructors"); }
void sessExtSetNotifiers(pcSchedRoot *, nlModuleP) { record("SetNotifiers"); }
void sessExtInitializeVMAndIntercepts(pcSchedRoot *) { record("InitializeVMAndIntercepts"); }
// Returns at once without running anything. The test chooses the outcome beforehand through
// stoppedAt, which is null by default, and schedStopReason.
vmiProcessorP sessExtSchedSimulate(pcSchedRoot *) {
    record("SchedSimulate");
    return fakeSession.stoppedAt;
}
void sessExtSchedAdvanceTime(pcSchedRoot *, long double) { record("SchedAdvanceTime"); }
// Stays false however often the scheduler was run, so a loop in the session has to end on
// something else, such as the stop reason.
bool sessExtSchedFinished(pcSchedRoot *) { return false; }
void sessExtSchedPostSimulation(pcSchedRoot *) { record("SchedPostSimulation"); }
void sessExtSchedFinishAll(pcSchedRoot *) { record("SchedFinishAll"); }
// Separate from the stopReason of a processor; a test that needs the two to agree has to set both.
uint32_t sessExtSchedStopReason(pcSchedRoot *) { return fakeSession.schedStopReason; }
void sessExtSchedSetStatus(pcSchedRoot *, int32_t status) { record("SchedSetStatus " + std::to_string(status)); }
// Does not give back what sessExtSchedSetStatus was given. The status set is visible only in its
// recorded line.
int32_t sessExtSchedGetStatus(pcSchedRoot *) { return 0; }
// The callback is not kept and never runs, and the event handle is null.
void *sessExtSchedAllocEvent(pcSchedRoot *, void (*)(void *, void *, long double), void *, long double) { record("SchedAllocEvent"); return nullptr; }
void sessExtSchedDeleteEvent(pcSchedRoot *, void *) { record("SchedDeleteEvent"); }
// Time stands still at zero here, even after sessExtSchedAdvanceTime.
long double sessExtSchedCurrentTime(pcSchedRoot *) { return 0; }
long double sessExtSchedNextEventTime(pcSchedRoot *) { return 0; }
bool sessExtSchedSetTimePrecision(pcSchedRoot *, long double) { record("SchedSetTimePrecision"); return true; }
bool sessExtSchedSetTimeSlice(pcSchedRoot *, long double) { record("SchedSetTimeSlice"); return true; }
// A fixed slice: setting another one succeeds and is recorded, but does not change this answer.
bool sessExtSchedGetTimeSlice(pcSchedRoot *, long double *slice) { *slice = 0.001L; return true; }
bool sessExtSchedSetSimStopTime(pcSchedRoot *, long double) { record("SchedSetSimStopTime"); return true; }
bool sessExtSchedSetDbgStopTime(pcSchedRoot *, bool, long double) { record("SchedSetDbgStopTime"); return true; }
void sessExtSchedSetWallClockFactor(pcSchedRoot *, double) { record("SchedSetWallClockFactor"); }
void sessExtSchedSetRandomSeed(pcSchedRoot *, uint32_t) { record("SchedSetRandomSeed"); }
vmiProcessorP sessExtSchedProcessorForCPUId(pcSchedRoot *, uint32_t) { return nullptr; }
bool sessExtSchedParallelPeripherals(pcSchedRoot *) { return false; }
// callCount("ShowStatistics") counts both forms, since the longer one continues after a blank.
// Asking for "ShowStatistics stats" counts only calls with statistics switched on. The double
// pointer is left unwritten.
void sessExtShowStatistics(pcSchedRoot *, bool showStats, bool, double *) { record(showStats ? "ShowStatistics stats" : "ShowStatistics"); }
void sessExtShowSimulatorSpeed(pcSchedRoot *) { record("ShowSimulatorSpeed"); }

void sessExtPostSimulation(vmiProcessorP p) { record("PostSimulation " + nameOf(p)); }
// Reads the processor directly, so p must not be null; sessExtUserObject below accepts null. The
// same holds for the name, parent, id, type and view functions that follow.
uint32_t sessExtStopReason(vmiProcessorP p) { return p->stopReason; }
void *sessExtUserObject(vmiProcessorP p) { return p ? p->object : nullptr; }
vmiProcessorP sessExtCurrentProcessor(void) { return fakeSession.current; }
// Points into the processor's own string and becomes stale once sessExtSetProcessorName assigns a
// new name.
const char *sessExtProcessorName(vmiProcessorP p) { return p->name.c_str(); }
void sessExtSetProcessorName(vmiProcessorP p, const char *name) { p->name = name; }
vmiProcessorP sessExtProcessorParent(vmiProcessorP p) { return p->parent; }
uint32_t sessExtProcessorCPUId(vmiProcessorP p) { return p->cpuId; }
const char *sessExtProcessorVLNVName(vmiProcessorP p) { return p->type; }
bool sessExtProcessorIsPSE(vmiProcessorP p) { return p->pse; }
// The processor holds the view as void *, so the cast is right only while a dvObjectP was stored
// there, as sessExtSetViewObject does.
dvObjectP sessExtGetViewObject(vmiProcessorP p) { return static_cast<dvObjectP>(p->view); }
void sessExtSetViewObject(vmiProcessorP p, dvObjectP object) { p->view = object; }
void sessExtUpdateModeSwitchEvent(vmiProcessorP p, dvEventP, bool on) { record("UpdateModeSwitchEvent " + nameOf(p) + (on ? " on" : " off")); }
void sessExtUpdateExceptionEvent(vmiProcessorP p, dvEventP, bool on) { record("UpdateExceptionEvent " + nameOf(p) + (on ? " on" : " off")); }
// Nothing is executed: the answer is whatever stop reason the test put into the processor.
// Although nameOf takes null, p must be a processor because of the return value.
uint32_t sessExtSimulateProcessor(vmiProcessorP p, uint64_t) { record("SimulateProcessor " + nameOf(p)); return p->stopReason; }
// The requests to exit, halt, yield or finish are only noted. They change neither stopReason nor
// stoppedAt.
void sessExtExitNext(vmiProcessorP p) { record("ExitNext " + nameOf(p)); }
void sessExtHaltNext(vmiProcessorP p) { record("HaltNext " + nameOf(p)); }
void sessExtYieldControl(vmiProcessorP p) { record("YieldControl " + nameOf(p)); }
void sessExtFinishNext(vmiProcessorP p, int32_t status) { record("FinishNext " + nameOf(p) + " " + std::to_string(status)); }
void sessExtInterrupt(uint32_t source) { record("Interrupt " + std::to_string(source)); }
bool sessExtInFetchContext(vmiProcessorP) { return false; }
// The adapter is called during registration, with the stop reason the processor has at that
// moment, so a test must set stopReason first. Nothing is stored, and no later stop calls the
// handler again.
void sessExtAddStopHandler(vmiProcessorP p, sessStopAdapterFn adapter, void *handler, void *user) {
    record("AddStopHandler " + nameOf(p));
    adapter(p, p->stopReason, handler, user);
}
void sessExtRemoveStopHandler(vmiProcessorP p, sessStopAdapterFn, void *, void *) { record("RemoveStopHandler " + nameOf(p)); }
// Instruction counts, clocks and times are zero throughout, so results computed from them do not
// depend on the machine running the tests.
uint64_t sessExtExecutedICount(vmiProcessorP) { return 0; }
uint64_t sessExtExactICount(vmiProcessorP) { return 0; }
uint64_t sessExtProcessorClocks(vmiProcessorP) { return 0; }
long double sessExtProcessorTime(vmiProcessorP) { return 0; }
long double sessExtLocalTime(vmiProcessorP) { return 0; }
// The processor serves as its own data domain, which gives a different pointer for each processor.
void *sessExtExternalDataDomain(vmiProcessorP p) { return p; }
// Finds a register among those the test entered. For an unknown name the result is null and bytes
// stays unwritten.
void *sessExtRegisterByName(vmiProcessorP p, const char *name, uint32_t *bytes) {
    auto r = p->registers.find(name);
    if (r == p->registers.end()) {
        return nullptr;
    }
    *bytes = r->second;
    // The handle is the address of the map's key. Map nodes do not move, so it stays good when
    // other registers are added, until this entry is erased or the processor goes away. The cast
    // only fits the void * result; the key must not be changed through it.
    return const_cast<std::string *>(&r->first);
}
// Expects a handle from sessExtRegisterByName of the same processor, and a buffer at least as long
// as the register's size in the map.
bool sessExtWriteRegister(vmiProcessorP p, void *reg, const void *buffer) {
    auto name = static_cast<const std::string *>(reg);
    std::string hex;
    // Two hex digits and the terminator for one byte.
    char digits[3];
    // Bytes appear in memory order, not as a number: a 4-byte register given 34 12 00 00 is listed
    // as "34120000".
    for (uint32_t i = 0; i < p->registers[*name]; i++) {
        snprintf(digits, sizeof digits, "%02x", static_cast<const uint8_t *>(buffer)[i]);
        hex += digits;
    }
    fakeSession.registerWrites.push_back(p->name + " " + *name + " " + hex);
    return true;
}
// All numbers are written in decimal, so count 5 and mode 1 for cpu0 give "SetTraceOn cpu0 5 1".
void sessExtSetTraceOn(vmiProcessorP p, uint64_t count, uint32_t mode) { record("SetTraceOn " + nameOf(p) + " " + std::to_string(count) + " " + std::to_string(mode)); }
void sessExtPSEWriteHandle(vmiProcessorP p, uint64_t address, uint32_t handle) { record("PSEWriteHandle " + nameOf(p) + " " + std::to_string(address) + " " + std::to_string(handle)); }
bool sessExtPSEEventTrigger(vmiProcessorP, const char *, uint32_t) { return false; }
bool sessExtPSERegisterView(void *, void *) { return false; }
bool sessExtPSERegisterRead(void *, void *) { return false; }
bool sessExtPSERegisterWrite(void *, const void *) { return false; }
void sessExtPSERunScheduledThreads(vmiProcessorP) {}
// Reports no further thread, so a walk over threads ends at its first step.
vmiProcessorP sessExtPSENextThread(vmiProcessorP, vmiProcessorP) { return nullptr; }
void sessExtSetTraceOnICount(vmiProcessorP p, uint64_t count) { record("SetTraceOnICount " + nameOf(p) + " " + std::to_string(count)); }
void sessExtSetTraceOffICount(vmiProcessorP p, uint64_t count) { record("SetTraceOffICount " + nameOf(p) + " " + std::to_string(count)); }
// Addresses are decimal in this group as well: 0x1000 is recorded as "SetTraceLowPC cpu0 4096".
void sessExtSetTraceLowPC(vmiProcessorP p, uint64_t address) { record("SetTraceLowPC " + nameOf(p) + " " + std::to_string(address)); }
void sessExtSetTraceHighPC(vmiProcessorP p, uint64_t address) { record("SetTraceHighPC " + nameOf(p) + " " + std::to_string(address)); }
void sessExtSetTraceOnPC(vmiProcessorP p, uint64_t address) { record("SetTraceOnPC " + nameOf(p) + " " + std::to_string(address)); }
void sessExtSetTraceOffPC(vmiProcessorP p, uint64_t address) { record("SetTraceOffPC " + nameOf(p) + " " + std::to_string(address)); }
void sessExtTraceBuffer(vmiProcessorP p, bool enable) { record("TraceBuffer " + nameOf(p) + (enable ? " on" : " off")); }
void sessExtDumpTraceBuffer(pcSchedRoot *) { record("DumpTraceBuffer"); }

// The RSP server is not part of the session's tests.
gdbtGroupP sessExtRspStartListener(const gdbtListenerParams *) { ZLK_ABORT("%s", "RSP server"); }
// Starting a listener aborts, so no group comes from this file. The remaining functions do
// nothing, or give a fixed answer, whatever they are passed.
void sessExtRspStopListener(gdbtGroupP) {}
void sessExtRspDeleteGroup(gdbtGroupP) {}
void sessExtRspService(gdbtGroupP, const char *) {}
void sessExtRspPoll(gdbtGroupP, bool) {}
void sessExtRspStopGroup(gdbtGroupP, uint32_t) {}
gdbtTargetP sessExtRspTargetFromProcessor(gdbtGroupP, vmiProcessorP) { return nullptr; }
void sessExtRspSetCurrentProcessor(gdbtTargetP, vmiProcessorP) {}
bool sessExtRspTargetIsRunning(gdbtTargetP) { return false; }
void sessExtRspStopTarget(gdbtTargetP, uint32_t) {}
bool sessExtRspContinueSimulation(gdbtGroupP) { return true; }
void sessExtRspReleaseSimulator(gdbtGroupP) {}
void sessExtRspInitMonitor(void) {}
bool sessExtRspLineStep(gdbtTargetP) { return false; }
void sessExtRspLineStepEnd(gdbtTargetP) {}
void sessExtRspRefreshCommands(gdbtGroupP) {}
void sessExtRspLoadSymbolFile(gdbtGroupP, vmiProcessorP, const char *, uint64_t, const char *,
                              bool) {}
bool sessExtStoppedAtICount(vmiProcessorP) { return false; }
void sessExtStepOneInstruction(vmiProcessorP) {}
// No symbols are read: the result is null for any file.
struct ofdObjDescS *sessExtReadSymbols(vmiProcessorP, const char *, const char *, uint64_t,
                                       uint32_t) {
    return nullptr;
}
bool sessExtYieldToDebug(vmiProcessorP) { return false; }
vmiProcessorP sessExtNextLeafProcessor(vmiProcessorP, vmiProcessorP) { return nullptr; }
// Aborting makes a test that reaches a launcher fail visibly, where a silent return would let it
// go on as if a debugger had been started.
void sessExtPopupGdb(const dbcGdbLaunch *) { ZLK_ABORT("%s", "debugger launchers"); }
void sessExtGdbTavlin(const dbcGdbLaunch *, const char *, const char *) { ZLK_ABORT("%s", "debugger launchers"); }
void sessExtPopupQdx(const dbcQdxLaunch *) { ZLK_ABORT("%s", "debugger launchers"); }
void sessExtQdxTavlin(const dbcQdxLaunch *, const char *, const char *) { ZLK_ABORT("%s", "debugger launchers"); }
void sessExtRemoveGdbInitFile(const char *) {}
// True even though nothing was launched here.
bool sessExtLastLaunchedAlive(void) { return true; }
// Null for path, flags and init commands means that the processor brings no debugger settings of
// its own.
const char *sessExtProcessorGdbPath(vmiProcessorP) { return nullptr; }
const char *sessExtProcessorGdbFlags(vmiProcessorP) { return nullptr; }
const char *sessExtProcessorGdbInitCommands(vmiProcessorP) { return nullptr; }

// Saving and restoring runs on the real core only (the product's and the engine's tests).
bool sessExtSchedRootSave(void *, pcSchedRoot *, sessSaveWalkFn, void *) {
    ZLK_ABORT("%s", "save and restore");
}
bool sessExtSchedRootRestore(void *, pcSchedRoot *, sessSaveWalkFn, void *) {
    ZLK_ABORT("%s", "save and restore");
}
// The functions down to sessExtSchedTakeDebugProcessor abort with one common text, so the message
// alone does not tell which of them was reached.
bool sessExtProcessorSave(void *, vmiProcessorP) { ZLK_ABORT("%s", "save and restore"); }
bool sessExtProcessorRestore(void *, vmiProcessorP) { ZLK_ABORT("%s", "save and restore"); }
bool sessExtMemorySave(void *, void *) { ZLK_ABORT("%s", "save and restore"); }
bool sessExtMemoryRestore(void *, void *) { ZLK_ABORT("%s", "save and restore"); }
bool sessExtMMCSave(void *, void *) { ZLK_ABORT("%s", "save and restore"); }
bool sessExtMMCRestore(void *, void *) { ZLK_ABORT("%s", "save and restore"); }
void sessExtSetICountBreakpoint(vmiProcessorP, uint64_t) { ZLK_ABORT("%s", "save and restore"); }
double sessExtProcessorIPS(vmiProcessorP) { ZLK_ABORT("%s", "save and restore"); }
vmiProcessorP sessExtSchedTakeDebugProcessor(pcSchedRoot *) { ZLK_ABORT("%s", "save and restore"); }
// The multiprocessor-debug layer is not part of these tests.
qdxProcessorP sessExtMPDebugProcessor(vmiProcessorP) { return nullptr; }
// Both lookups give null, so no debug processor is made, whether the caller asks for one to be
// created or not.
qdxProcessorP sessExtMPDebugProcessorIfMade(vmiProcessorP) { return nullptr; }
void sessExtMPDebugMarkDirty(qdxProcessorP) {}
const char *sessExtMPDebugEvaluateExpression(qdxProcessorP, const char *, bool) { return nullptr; }
uint32_t sessExtMPDebugCodeLocations(qdxProcessorP, const char *, uint64_t *, uint32_t, stringVar,
                                     stringVar, stringVar, uint32_t *) {
    // No locations found; the address array and the other outputs are left untouched.
    return 0;
}
bool sessExtMPDebugAddSymbolFile(qdxProcessorP, const char *, const char *, const char *) {
    return false;
}
// No channel is opened, and neither of the two callbacks is ever called.
vmiHTTPChannelP sessExtHTTPHostOpen(nlModuleP, uint32_t, const char *, recStateS *, bool, bool,
                                    void (*)(vmiHTTPChannelP, const char *, void *),
                                    void (*)(vmiHTTPChannelP, const char *, void *), void *) {
    return nullptr;
}
