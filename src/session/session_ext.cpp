// Forwarders of the session and the standard flags. Model search, the harness, the view-object
// tree, the debugger lists, the peripheral engine's system events, the memory model and the
// platform builder serve theirs now; the processor core, the scheduler and the connectivity
// reports end the run naming the service until they are part of the build.
#include "session/session_ext.h"

#include "common/message.h"
#include "common/pool.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_intercept.h"
#include "core/pc_query.h"
#include "core/pc_registers.h"
#include "core/pc_save.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "core/pc_trace.h"
#include "debug/debugger_children.h"
#include "debug/debugger_launch.h"
#include "debug/http_server.h"
#include "debug/mi_tree.h"
#include "debug/mp_debug.h"
#include "debug/rsp_server.h"
#include "debug/view_object.h"
#include "memory/memory.h"
#include "memory/mmc.h"
#include "objfile/objfile.h"
#include "platform/nl_build.h"
#include "platform/nl_construct.h"
#include "platform/nl_module.h"
#include "platform/nl_report.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform/nl_object.h"
#include "pse/pse.h"
#include "pse/pse_ethernet.h"
#include "session/driver.h"
#include "session/nets.h"
#include "session/op_session.h"
#include "vmi/doc.h"
#include "vmi/harness.h"
#include "vmi/model_loader.h"
#include "vmi/vfs.h"
#include "vmi/vlnv.h"

// Model search.
void cfExtAddLibraryRoot(const char *path) { vlnvAddRoot(path); }
void cfExtShowLibrary(uint32_t kind) { vlnvShowLibrary(kind); }
void cfExtShowVendors(void) { vlnvShowVendors(); }
void cfExtResetLibrarySearch(void) { vlnvReset(); }
// Only the four name parts and the kind come from the caller. The leading null and the three flags
// are fixed here, so every string made through this function is built with the same settings.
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
// Asks for the debug platform through qdxMakePlatform, so a lookup here may bring that platform
// into being. Callers that only want to know about an existing record use
// sessExtMPDebugProcessorIfMade.
qdxProcessorP sessExtMPDebugProcessor(vmiProcessorP processor) {
    return qdxGetProcessorByModel(qdxMakePlatform(), processor);
}
// Looks up the record in the current platform only and makes nothing. Null means either that no
// platform exists yet or that the lookup gave no record, and the caller cannot tell the two apart.
qdxProcessorP sessExtMPDebugProcessorIfMade(vmiProcessorP processor) {
    qdxPlatformP platform = qdxCurrentPlatform();
    return platform ? qdxGetProcessorByModel(platform, processor) : nullptr;
}
void sessExtMPDebugMarkDirty(qdxProcessorP record) { qdxMarkGdbDirty(record); }
const char *sessExtMPDebugEvaluateExpression(qdxProcessorP record, const char *expression,
                                             bool quiet) {
    return qdxEvaluateExpressionGDBOnly(record, expression, quiet);
}
// The addresses array belongs to the caller and maximum must not exceed its length. The null after
// the location and the closing false are fixed for all callers.
uint32_t sessExtMPDebugCodeLocations(qdxProcessorP record, const char *location,
                                     uint64_t *addresses, uint32_t maximum, stringVar fileName,
                                     stringVar fullName, stringVar function, uint32_t *line) {
    return qdxEvaluateCodeLocations(record, location, nullptr, addresses, maximum, fileName,
                                    fullName, function, line, false);
}
bool sessExtMPDebugAddSymbolFile(qdxProcessorP record, const char *path, const char *offset,
                                 const char *sections) {
    return qdxAddSymbolFile(record, path, offset, sections);
}
void sessExtWaitForDebuggerChildren(void) { dbcWaitForChildren(); }
void sessExtKillDebuggerChildren(void) { dbcKillChildren(); }
gdbtGroupP sessExtRspStartListener(const gdbtListenerParams *params) { return gdbtStartListener(params); }
void sessExtRspStopListener(gdbtGroupP group) { gdbtStopListener(group); }
void sessExtRspDeleteGroup(gdbtGroupP group) { gdbtDeleteGroup(group); }
void sessExtRspService(gdbtGroupP group, const char *reason) { gdbtServiceConnections(group, reason); }
void sessExtRspPoll(gdbtGroupP group, bool onlyWhenRunning) { gdbtInterruptIfRSPActivity(group, onlyWhenRunning); }
void sessExtRspStopGroup(gdbtGroupP group, uint32_t reason) { gdbtStopGroup(group, reason); }
gdbtTargetP sessExtRspTargetFromProcessor(gdbtGroupP group, vmiProcessorP processor) { return gdbtTargetFromProcessor(group, processor); }
void sessExtRspSetCurrentProcessor(gdbtTargetP target, vmiProcessorP processor) { gdbtSetCurrentProcessor(target, processor); }
bool sessExtRspTargetIsRunning(gdbtTargetP target) { return gdbtIsRunning(target); }
void sessExtRspStopTarget(gdbtTargetP target, uint32_t reason) { gdbtStopTarget(target, reason); }
bool sessExtRspContinueSimulation(gdbtGroupP group) { return gdbtContinueSimulation(group); }
void sessExtRspReleaseSimulator(gdbtGroupP group) { gdbtReleaseSimulator(group); }
void sessExtRspInitMonitor(void) { gdbtInitMonitor(); }
bool sessExtRspLineStep(gdbtTargetP target) { return gdbtLineStep(target); }
void sessExtRspLineStepEnd(gdbtTargetP target) { gdbtLineStepEnd(target); }
void sessExtRspRefreshCommands(gdbtGroupP group) { gdbtRefreshCommands(group); }
void sessExtRspLoadSymbolFile(gdbtGroupP group, vmiProcessorP processor, const char *file,
                              uint64_t loadAddress, const char *sections, bool flag) {
    gdbtLoadSymbolFile(group, processor, file, loadAddress, sections, flag);
}
// True for an instruction-count stop and no other reason. It is the counterpart of
// sessExtStepOneInstruction and sessExtSetICountBreakpoint, which both set up such a stop.
bool sessExtStoppedAtICount(vmiProcessorP processor) { return pcGetStopReason(processor) == PC_SR_BP_ICOUNT; }
// The step is made with an instruction-count breakpoint of 1, not by running the processor here;
// the caller still has to simulate. The last argument is 1, while sessExtSetICountBreakpoint
// passes 2, so the two calls are not interchangeable.
void sessExtStepOneInstruction(vmiProcessorP processor) { pcSetInstructionCountBreakpoint(processor, 1, 1); }
// The descriptor belongs to the given processor's symbols, and the first argument and the last
// flag are fixed. The offset and flags go through unchanged.
ofdObjDescP sessExtReadSymbols(vmiProcessorP processor, const char *path, const char *reader,
                               uint64_t offset, uint32_t flags) {
    return ofdReadSymbols(nullptr, processor, path, reader, offset, flags, false);
}
void sessExtPopupGdb(const dbcGdbLaunch *launch) { dbcPopupGdb(launch); }
void sessExtGdbTavlin(const dbcGdbLaunch *launch, const char *options, const char *commands) { dbcGdbTavlin(launch, options, commands); }
void sessExtPopupQdx(const dbcQdxLaunch *launch) { dbcPopupQdx(launch); }
void sessExtQdxTavlin(const dbcQdxLaunch *launch, const char *options, const char *commands) { dbcQdxTavlin(launch, options, commands); }
void sessExtRemoveGdbInitFile(const char *processorName) { dbcRemoveGdbInitFile(processorName); }
bool sessExtLastLaunchedAlive(void) { return dbcLastLaunchedAlive(); }
const char *sessExtProcessorGdbPath(vmiProcessorP processor) { return pcGetGdbPath(processor); }
const char *sessExtProcessorGdbFlags(vmiProcessorP processor) { return pcGetGdbFlags(processor); }
const char *sessExtProcessorGdbInitCommands(vmiProcessorP processor) { return pcGetGdbInitCommands(processor); }
bool sessExtYieldToDebug(vmiProcessorP processor) { return pcYieldToDebug(processor); }
vmiProcessorP sessExtNextLeafProcessor(vmiProcessorP processor, vmiProcessorP previous) { return pcGetNextLeafProcessor(processor, previous); }
dvObjectP sessExtViewAddRootObject(const char *name, const char *description) { return dvAddRootObject(name, description, 0); }
dvObjectP sessExtViewAddObject(dvObjectP parent, const char *name, const char *description) { return dvAddObject(parent, name, description, 0); }
void sessExtViewSetClientData(dvObjectP object, void *data) { dvSetObjectClientData(object, data); }
void sessExtViewSetName(dvObjectP object, const char *name) { dvSetObjectName(object, name); }
void sessExtViewSetConstValue(dvObjectP object, int32_t type, const void *value) { dvSetObjectConstValue(object, type, value); }
void sessExtViewSetValueCallback(dvObjectP object, sessViewValueFn callback, void *user) { dvSetObjectValueCallback(object, callback, user); }
dvEventP sessExtViewAddEvent(dvObjectP object, const char *name, const char *description, sessViewEventUpdateFn update, void *user) {
    return dvAddEventWithUpdateCB(object, name, description, 0, update, user);
}
// Takes an untyped pointer because sessExtSetNotifiers hands this very function to the scheduler
// as a callback. The pointer must be an event such as sessExtViewAddEvent returns, since the cast
// is not checked at run time.
void sessExtViewTriggerEvent(void *event) { dvTriggerEvent(static_cast<dvEventP>(event)); }

// Peripheral engine and memory model.
void sessExtSystemEventTrigger(pcSchedRoot *sched, uint32_t event) { pseSystemEventTrigger(sched, event); }
void sessExtInvalidateCode(void *domain, uint64_t low, uint64_t high) { memInvalidateCodeForDomain(static_cast<memDomain *>(domain), low, high, false); }
// The walk is called through the type pcSchedSaveFn after a reinterpret_cast, which the compiler
// does not check. The function passed in must therefore have exactly that signature, and a change
// to either type has to be made in both places.
bool sessExtSchedRootSave(void *stream, pcSchedRoot *sched, sessSaveWalkFn walk, void *userData) { return pcSchedRootSave(static_cast<srSaveCxt *>(stream), sched, reinterpret_cast<pcSchedSaveFn>(walk), userData); }
// The restore walk arrives under the same sessSaveWalkFn type as the save walk, so passing the
// wrong one of the pair still compiles. The walk must match pcSchedRestoreFn, and the stream must
// be a restore context.
bool sessExtSchedRootRestore(void *stream, pcSchedRoot *sched, sessSaveWalkFn walk, void *userData) { return pcSchedRootRestore(static_cast<srRestoreCxt *>(stream), sched, reinterpret_cast<pcSchedRestoreFn>(walk), userData); }
// This and the following save and restore forwarders take the stream as an untyped pointer. A save
// call needs a srSaveCxt and a restore call a srRestoreCxt; mixing them up compiles and then
// misreads the context.
bool sessExtProcessorSave(void *stream, vmiProcessorP processor) { return pcSave(static_cast<srSaveCxt *>(stream), processor); }
bool sessExtProcessorRestore(void *stream, vmiProcessorP processor) { return pcRestore(static_cast<srRestoreCxt *>(stream), processor); }
// The domain must be a memDomain pointer passed as void. A pointer to the platform's memory object
// is not converted here and would be read as a domain.
bool sessExtMemorySave(void *stream, void *domain) { return memSave(static_cast<srSaveCxt *>(stream), static_cast<memDomain *>(domain)); }
bool sessExtMemoryRestore(void *stream, void *domain) { return memRestore(static_cast<srRestoreCxt *>(stream), static_cast<memDomain *>(domain)); }
bool sessExtMMCSave(void *stream, void *component) { return mmcSave(static_cast<srSaveCxt *>(stream), static_cast<vmimmcComponentP>(component)); }
bool sessExtMMCRestore(void *stream, void *component) { return mmcRestore(static_cast<srRestoreCxt *>(stream), static_cast<vmimmcComponentP>(component)); }
// Shares pcSetInstructionCountBreakpoint with the single step, but with 2 as the last argument.
// Keep that argument when changing the call, as it is the only thing besides the count that sets
// the two apart.
void sessExtSetICountBreakpoint(vmiProcessorP processor, uint64_t instructions) { pcSetInstructionCountBreakpoint(processor, instructions, 2); }
double sessExtProcessorIPS(vmiProcessorP processor) { return pcGetProcessorIPS(processor); }
// Reads the processor and then clears it in the scheduler, so each debug request is handed out
// once. The order matters: clearing first would lose the processor before it could be returned.
vmiProcessorP sessExtSchedTakeDebugProcessor(pcSchedRoot *sched) {
    vmiProcessorP processor = pcSchedRootGetDebugProcessor(sched);
    pcSchedRootClearDebugProcessor(sched);
    return processor;
}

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
// The first argument is ignored, and only the scope string reaches ofdUpdateScope. Callers cannot
// use it to choose which object file is updated.
void sessExtUpdateObjectScope(void *, const char *scope) { ofdUpdateScope(scope); }
uint64_t sessExtProgramEntry(void *objfile) { return ofdGetObjDescEntry(static_cast<ofdObjDescP>(objfile)); }
bool sessExtProgramHasContents(void *objfile) { return ofdObjDescHasContents(static_cast<ofdObjDescP>(objfile)); }
// Finds out whether the processor accepts an address as its program counter by writing it and
// looking at the result, then puts the old value back. For example, with the counter at 0x1000 and
// 0x80000000 asked about, the register briefly holds 0x80000000 and is then written with 0x1000
// again.
bool sessExtProcessorTakesPC(vmiProcessorP processor, uint64_t address) {
    vmiRegInfoCP pc = pcGetRegDescByUsage(processor, vmi_REG_PC, 0);
    // Starts at zero so that a program counter narrower than 64 bits leaves no undefined bytes in
    // the saved value.
    uint64_t saved = 0;
    // With no program counter register, or one that cannot be read, nothing could be restored
    // afterwards. No write is tried then, and the address counts as accepted.
    if (!pc || !pcReadReg(processor, pc, &saved)) {
        return true;
    }
    // The answer is kept before the old value is written back, because the second write has a
    // result of its own. The write-back happens even when the first write was refused.
    bool taken = pcWriteReg(processor, pc, &address);
    pcWriteReg(processor, pc, &saved);
    return taken;
}
// Both outputs are written only on success. On false they keep what the caller had in them, so the
// result has to be tested before they are used.
bool sessExtProgramHeader(const char *path, uint16_t *machine, uint32_t *elfClass) {
    ofdHeaderInfo header = {};
    if (!ofdReadObjectFileHeaderInfo(path, &header, false)) {
        return false;
    }
    // The header's interpreter string is released here because it does not leave this function.
    // Only the two numbers are copied out, so the caller has nothing to free.
    memoryStrFree(nullptr, header.interpreter);
    *machine = header.machine;
    *elfClass = header.elfClass;
    return true;
}
// Collects what is needed to compare a program file with the processor: its ELF codes, the width
// of its program counter and a name. It returns false and leaves the record untouched when the
// processor has no information block.
bool sessExtProcessorProgramArch(vmiProcessorP processor, sessProgramArch *arch) {
    const vmiProcInfo *info = pcGetProcInfo(processor);
    if (!info) {
        return false;
    }
    // A processor without a program counter register gets width 0, and one with a 32-bit counter
    // gets 32. The record below is filled by position, so its values must keep the order of the
    // fields in sessProgramArch.
    vmiRegInfoCP pc = pcGetRegDescByUsage(processor, vmi_REG_PC, 0);
    *arch = {info->elfCode, info->otherElfCodes, pc ? pc->bits : 0, pcGetVariantOrName(processor)};
    return true;
}
// The extension is created without a parameter list of its own, the last argument being null, and
// the object created is not returned. The peripheral version below does the same.
void sessExtProcessorExtensionNew(nlProcessorP processor, const char *path, const char *name) { opiProcessorExtensionNew(processor, path, name, nullptr); }
void sessExtPeripheralExtensionNew(nlPeripheralP peripheral, const char *path, const char *name) { opiPeripheralExtensionNew(peripheral, path, name, nullptr); }
void sessExtModuleFormalsShow(nlModuleP root, uint32_t level) { opiModuleFormalsShow(root, level); }
void sessExtModuleShow(nlModuleP module) { opiModuleShow(module); }
// The module argument is not used, so the listing does not depend on which root is passed.
void sessExtShowInstances(nlModuleP) { nlShowInstances(); }
void sessExtModuleBusShow(nlModuleP module) { opiModuleBusShow(module); }
// The memory-domain report: each bus of the module tree with the regions of its domain, or the
// bus whose domain it shares.
void opiModuleDomainDebug(nlModuleP module) {
    // The lambda captures nothing, which lets it be passed as a plain callback with user data. The
    // null at the end is that user data, which the lambda ignores.
    nlModuleBusIterAll(
        module,
        [](nlBusP bus, void *) {
            iPrintf("BUS %s: ", nlObjectHierName(reinterpret_cast<nlObjectP>(bus)));
            // The shared case is tested first, so a domain is dumped under the bus that owns it
            // and not again under each bus derived from it. If bus b takes its domain from bus a,
            // the regions appear under a, and b prints only a line naming a.
            if (nlBusP source = nlBusGetDerived(bus)) {
                iPrintf("[DOMAIN from bus %s]\n\n",
                        nlObjectHierName(reinterpret_cast<nlObjectP>(source)));
            } else if (auto domain = static_cast<memDomainP>(nlBusGetDomain(bus))) {
                // Reached only for a bus that is not derived and has a domain. A bus with neither
                // a source nor a domain prints just its name and blank space.
                memDebugDomain(domain, 0);
                iPrintf("\n");
            } else {
                iPrintf("\n\n");
            }
        },
        nullptr);
}
void sessExtModuleDomainDebug(nlModuleP module) { opiModuleDomainDebug(module); }
// Serves both a whole module and a single connection. The kind selects the sort of connection and
// the object's type selects the scope, so a net kind with a module lists that module's nets, while
// the same kind with a net shows that net alone. A kind outside the three cases prints nothing.
void sessExtObjectConnectionsShow(nlObjectP object, uint32_t kind) {
    bool module = opiObjectType(object) == NL_OBJ_MODULE;
    // The cast is made before the type is known to fit, but the result is used only in the
    // branches where the object is a module.
    auto m = reinterpret_cast<nlModuleP>(object);
    switch (kind) {
    case NL_OBJ_NET:
        module ? nlModuleNetShow(m) : opiNetShow(reinterpret_cast<nlNetP>(object));
        break;
    // The object must be a module or a packetnet here. The kind is trusted for the cast, so
    // passing this kind with a net or FIFO would treat the object as the wrong type.
    case NL_OBJ_PACKETNET:
        module ? nlModulePacketnetShow(m)
               : opiPacketnetShow(reinterpret_cast<nlPacketnetP>(object));
        break;
    case NL_OBJ_FIFO:
        module ? nlModuleFIFOShow(m) : opiFIFOShow(reinterpret_cast<nlFIFOP>(object));
        break;
    }
}
// Steps through the regions of a domain between low and high. The caller's record holds the
// position, so the same record must be passed unchanged from call to call, and a new walk needs a
// fresh one.
bool sessExtNextRegion(void *domain, sessRegionDesc *iterator, uint64_t low, uint64_t high) {
    // The position is copied field by field into the memory model's own record, with the callbacks
    // turned back from untyped pointers. The order follows memRegionDesc, and the started member
    // goes along so that the memory model can tell a walk under way from a new one.
    memRegionDesc desc = {iterator->start,
                          iterator->end,
                          reinterpret_cast<memDeviceReadFn>(iterator->read),
                          reinterpret_cast<memDeviceWriteFn>(iterator->write),
                          iterator->host,
                          iterator->priv,
                          iterator->started};
    // The updated position is copied back whether or not a region was found. On false the record's
    // contents describe no new region, and only the return value says so.
    bool found = memGetNextRegionDesc(static_cast<memDomain *>(domain), &desc, low, high);
    *iterator = {desc.start, desc.end, reinterpret_cast<void *>(desc.read),
                 reinterpret_cast<void *>(desc.write), desc.host, desc.priv, desc.started};
    return found;
}

// Run-time nets and FIFOs.
void sessExtNetEnableMonitor(nlNetP net) { nlNetEnableMonitor(net); }
// The callback and user data are 32-bit values inside the peripheral's own program, carried in
// host pointers, and must never be called or followed on the host. A pointer holding 0x10400
// becomes 0x00010400, and upper bits would be dropped. The step through uintptr_t is needed
// because a pointer cannot be narrowed directly on a 64-bit host.
void sessExtPeripheralNetInput(vmiProcessorP processor, void *callback, void *userData, uint64_t value, const char *port) { pseInterrupt(processor, uint32_t(uintptr_t(callback)), uint32_t(uintptr_t(userData)), value, port); }
// Narrows the two handles as for nets. The frame is a host pointer with its length in bytes,
// unlike the packetnet call below, which passes the buffer as a 64-bit address value.
void sessExtPeripheralEthernetInput(vmiProcessorP processor, void *callback, void *userData, const void *frame, uint32_t bytes) { psePacketnetEthernetTrigger(processor, uint32_t(uintptr_t(callback)), uint32_t(uintptr_t(userData)), frame, bytes); }
uint32_t sessExtPeripheralPacketnetInput(vmiProcessorP processor, void *callback, void *userData, uint64_t bufferAddress, uint32_t bytes, const char *port) { return psePacketnetTrigger(processor, uint32_t(uintptr_t(callback)), uint32_t(uintptr_t(userData)), bufferAddress, bytes, port); }
bool sessExtPSERead(vmiProcessorP processor, uint64_t address, void *buffer, uint32_t bytes) { return pseReadNBytePSEDomain(processor, address, buffer, bytes); }
bool sessExtPSEWrite(vmiProcessorP processor, uint64_t address, const void *buffer, uint32_t bytes) { return pseWriteNBytePSEDomain(processor, address, buffer, bytes); }
// Puts a host buffer into the processor's data domain with both read and write access, whatever
// the caller intends to do with it. The buffer is not copied here, so it has to stay valid for as
// long as the mapping is in use.
bool sessExtPSEMapNative(vmiProcessorP processor, uint64_t low, uint64_t high, void *buffer, const char *name) { return memMapNativeMemory(pcGetDataDomain(processor), low, high, MEM_PRIV_RW, buffer, name); }
bool sessExtDoUnblock(vmiProcessorP processor, uint64_t count) { return pcDoUnblock(processor, count); }
void sessExtRestartNow(vmiProcessorP processor) { pcRestartNow(processor); }

// Processor core and scheduler.
void sessExtInstallSignalHandlers(void) { pcInstallSignalHandlersSession(); }
void sessExtUninstallSignalHandlers(void) { pcUninstallSignalHandlersSession(); }
void sessExtInterceptPostConstructors(pcSchedRoot *root) { pcInterceptPostConstructors(root); }
// The root must have its hooks record already, because the pointer is used without a test. The
// hooks are read once, at this call; one that is changed in the record later needs another call to
// reach the scheduler.
void sessExtSetNotifiers(pcSchedRoot *sched, nlModuleP root) {
    const nlDebuggerNotifiers *h = nlRootHooks(root);
    // The callbacks are passed by position, and the null fills a slot the platform does not use.
    // The hooks' own user data goes last, while view events are triggered through the forwarder
    // above.
    pcSchedRootSetNotifiers(sched, nlProcessorObjectOf, nlPeripheralDebugOf, h->postProc, h->postPeriph, nullptr, h->advance, h->finish, sessExtViewTriggerEvent, h->userData);
}
void sessExtInitializeVMAndIntercepts(pcSchedRoot *sched) { pcSchedRootInitializeVMAndIntercepts(sched); }
vmiProcessorP sessExtSchedSimulate(pcSchedRoot *sched) { return pcSchedRootSimulate(sched); }
void sessExtSchedAdvanceTime(pcSchedRoot *sched, long double time) { pcSchedRootAdvanceTime(sched, time); }
bool sessExtSchedFinished(pcSchedRoot *sched) { return pcSchedRootSimulationFinished(sched); }
void sessExtSchedPostSimulation(pcSchedRoot *sched) { pcSchedRootPostSimulation(sched); }
void sessExtSchedFinishAll(pcSchedRoot *sched) { pcSchedRootSimulationFinishAll(sched); }
uint32_t sessExtSchedStopReason(pcSchedRoot *sched) { return pcSchedRootGetStopReason(sched); }
void sessExtSchedSetStatus(pcSchedRoot *sched, int32_t status) { pcSchedRootSetStatus(sched, status); }
int32_t sessExtSchedGetStatus(pcSchedRoot *sched) { return pcSchedRootGetStatus(sched); }
// The argument after user is fixed to null, so one pointer is all the context a caller can supply.
// The result is an untyped event handle, to be given back to sessExtSchedDeleteEvent with the same
// scheduler.
void *sessExtSchedAllocEvent(pcSchedRoot *sched, void (*callback)(void *, void *, long double), void *user, long double time) { return pcSchedAllocEvent(sched, callback, user, nullptr, time); }
void sessExtSchedDeleteEvent(pcSchedRoot *sched, void *event) { pcSchedDeleteEvent(sched, static_cast<pcSchedEvent *>(event)); }
long double sessExtSchedCurrentTime(pcSchedRoot *sched) { return pcSchedRootGetCurrentTime(sched); }
long double sessExtSchedNextEventTime(pcSchedRoot *sched) { return pcSchedRootGetNextEventTime(sched); }
bool sessExtSchedSetTimePrecision(pcSchedRoot *sched, long double precision) { return pcSchedRootSetTimePrecision(sched, precision); }
bool sessExtSchedSetTimeSlice(pcSchedRoot *sched, long double size) { return pcSchedRootSetTimeSlice(sched, size); }
bool sessExtSchedGetTimeSlice(pcSchedRoot *sched, long double *size) { return pcSchedRootGetTimeSlice(sched, size); }
// Passes a fixed false in the place where the debug stop time takes its relative flag, so callers
// here cannot choose that setting. Use the debug version when the choice is needed.
bool sessExtSchedSetSimStopTime(pcSchedRoot *sched, long double time) { return pcSchedRootSetSimStopTime(sched, false, time); }
bool sessExtSchedSetDbgStopTime(pcSchedRoot *sched, bool relative, long double time) { return pcSchedRootSetDbgStopTime(sched, relative, time); }
void sessExtSchedSetWallClockFactor(pcSchedRoot *sched, double factor) { pcSchedRootSetWallClockFactor(sched, factor); }
void sessExtSchedSetRandomSeed(pcSchedRoot *sched, uint32_t seed) { pcSchedRootSetRandomOrderSeed(sched, seed); }
vmiProcessorP sessExtSchedProcessorForCPUId(pcSchedRoot *sched, uint32_t id) { return pcGetProcessorForCPUId(sched, id); }
bool sessExtSchedParallelPeripherals(pcSchedRoot *sched) { return pcSchedGetParallelPSE(sched); }

void sessExtPostSimulation(vmiProcessorP processor) { pcPostSimulation(processor); }
uint32_t sessExtStopReason(vmiProcessorP processor) { return pcGetStopReason(processor); }
void *sessExtUserObject(vmiProcessorP processor) { return pcGetUserObject(processor); }
vmiProcessorP sessExtCurrentProcessor(void) { return pcGetCurrentProcessor(); }
const char *sessExtProcessorName(vmiProcessorP processor) { return pcGetName(processor); }
void sessExtSetProcessorName(vmiProcessorP processor, const char *name) { pcSetName(processor, name); }
vmiProcessorP sessExtProcessorParent(vmiProcessorP processor) { return pcGetProcessorParentRaw(processor); }
uint32_t sessExtProcessorCPUId(vmiProcessorP processor) { return pcGetCPUId(processor); }
const char *sessExtProcessorVLNVName(vmiProcessorP processor) { return pcGetVLNVName(processor); }
bool sessExtProcessorIsPSE(vmiProcessorP processor) { return pcIsPSE(processor); }
dvObjectP sessExtGetViewObject(vmiProcessorP processor) { return static_cast<dvObjectP>(pcGetViewObject(processor)); }
void sessExtSetViewObject(vmiProcessorP processor, dvObjectP object) { pcSetViewObject(processor, object); }
void sessExtUpdateModeSwitchEvent(vmiProcessorP processor, dvEventP event, bool on) { pcUpdateModeSwitchEvent(processor, event, on); }
void sessExtUpdateExceptionEvent(vmiProcessorP processor, dvEventP event, bool on) { pcUpdateExceptionEvent(processor, event, on); }
// Runs through the processor's scheduling object and not the root scheduler, which
// sessExtSchedSimulate uses. The result is the number returned by pcSchedObjectSimulate.
uint32_t sessExtSimulateProcessor(vmiProcessorP processor, uint64_t instructions) { return pcSchedObjectSimulate(pcGetSchedObject(processor), instructions); }
void sessExtExitNext(vmiProcessorP processor) { pcExitNext(processor); }
void sessExtHaltNext(vmiProcessorP processor) { pcHaltNext(processor); }
void sessExtYieldControl(vmiProcessorP processor) { pcYieldControl(processor); }
// The core finishes the processor that is running.
void sessExtFinishNext(vmiProcessorP, int32_t status) { pcFinishNext(status); }
// The number is converted to pcInterruptSource without a range check, so it must be one of that
// type's values. No processor is named, the second argument being null.
void sessExtInterrupt(uint32_t source) { pcInterruptExecution(pcInterruptSource(source), nullptr); }
bool sessExtInFetchContext(vmiProcessorP processor) { return pcGetFlag(processor, 8); }
// The platform's stop handlers are told of a stop and never take it over.
namespace {
// A single adapter serves every registration, so all callers have to register the same function. A
// different one would also receive the stops of handlers added earlier.
sessStopAdapterFn stopAdapter;
// Bridges two signatures: the core expects a handler that returns a bool, while the adapter
// returns nothing. The handler and user arguments are the two pointers given at registration, and
// the adapter uses them to reach the real handler.
bool stopTrampoline(vmiProcessorP processor, uint32_t reason, void *handler, void *user) {
    stopAdapter(processor, reason, handler, user);
    return false;
}
} // namespace
// The adapter is stored before the trampoline is registered, so a stop can never reach the
// trampoline while the adapter is still null.
void sessExtAddStopHandler(vmiProcessorP processor, sessStopAdapterFn fn, void *user1, void *user2) { stopAdapter = fn; pcAddStopHandler(processor, stopTrampoline, user1, user2); }
// The function argument is ignored, because what the core knows is the trampoline. Both user
// pointers must be the ones given when adding. The adapter stays set, since other processors may
// still have handlers registered.
void sessExtRemoveStopHandler(vmiProcessorP processor, sessStopAdapterFn, void *user1, void *user2) { pcRemoveStopHandler(processor, stopTrampoline, user1, user2); }
uint64_t sessExtExecutedICount(vmiProcessorP processor) { return pcGetExecutedICount(processor); }
uint64_t sessExtExactICount(vmiProcessorP processor) { return pcGetExactICount(processor); }
uint64_t sessExtProcessorClocks(vmiProcessorP processor) { return pcGetProcessorClocks(processor); }
long double sessExtProcessorTime(vmiProcessorP processor) { return pcGetProcessorTime(processor); }
long double sessExtLocalTime(vmiProcessorP processor) { return pcGetLocalTime(processor); }
void *sessExtExternalDataDomain(vmiProcessorP processor) { return pcGetExternalDataDomain(processor); }
// Returns null for an unknown name and then leaves the size untouched. The size pointer may be
// null when the caller does not need it.
void *sessExtRegisterByName(vmiProcessorP processor, const char *name, uint32_t *bytes) {
    vmiRegInfoCP reg = pcGetRegDescByName(processor, name, VMI_REGLIST_ALL);
    if (reg && bytes) {
        *bytes = pcGetRegisterBytes(reg);
    }
    // The const is removed only to fit the untyped handle. The description must not be changed
    // through it, and sessExtWriteRegister turns it back into a const pointer.
    return const_cast<vmiRegInfo *>(reg);
}
bool sessExtWriteRegister(vmiProcessorP processor, void *reg, const void *buffer) { return pcWriteReg(processor, static_cast<vmiRegInfoCP>(reg), buffer); }
void sessExtSetTraceOn(vmiProcessorP processor, uint64_t after, uint32_t flags) { pcSetTraceOn(processor, after, flags); }
// Writes the four bytes of the handle in the host's byte order: on a little-endian host, 0x12 is
// stored as 12 00 00 00. The result of the write is dropped, so a caller that must know about
// failure should use sessExtPSEWrite.
void sessExtPSEWriteHandle(vmiProcessorP processor, uint64_t address, uint32_t handle) { pseWriteNBytePSEDomain(processor, address, &handle, 4); }
bool sessExtPSEEventTrigger(vmiProcessorP processor, const char *functionName, uint32_t event) { return pseEventTrigger(processor, functionName, event); }
// The register is passed as an untyped pointer and must be a pseRegister, here and in the read and
// write forwarders below. A processor register handle from sessExtRegisterByName is a different
// type and does not fit.
bool sessExtPSERegisterView(void *reg, void *buffer) { return pseViewRegisterValue(static_cast<pseRegister *>(reg), buffer); }
bool sessExtPSERegisterRead(void *reg, void *buffer) { return pseReadRegisterValue(static_cast<pseRegister *>(reg), buffer); }
bool sessExtPSERegisterWrite(void *reg, const void *data) { return pseSetRegisterValue(static_cast<pseRegister *>(reg), data); }
void sessExtPSERunScheduledThreads(vmiProcessorP processor) { pseRunScheduledThreadsPSE(processor); }
vmiProcessorP sessExtPSENextThread(vmiProcessorP processor, vmiProcessorP previous) { return pseNextThread(processor, previous); }
void sessExtSetTraceOnICount(vmiProcessorP processor, uint64_t count) { pcSetTraceOnICount(processor, count); }
void sessExtSetTraceOffICount(vmiProcessorP processor, uint64_t count) { pcSetTraceOffICount(processor, count); }
void sessExtSetTraceLowPC(vmiProcessorP processor, uint64_t pc) { pcSetTraceLowPC(processor, pc); }
void sessExtSetTraceHighPC(vmiProcessorP processor, uint64_t pc) { pcSetTraceHighPC(processor, pc); }
void sessExtSetTraceOnPC(vmiProcessorP processor, uint64_t pc) { pcSetTraceOnPC(processor, pc); }
void sessExtSetTraceOffPC(vmiProcessorP processor, uint64_t pc) { pcSetTraceOffPC(processor, pc); }
void sessExtTraceBuffer(vmiProcessorP processor, bool on) { on ? pcEnableTraceBuffer(processor) : pcDisableTraceBuffer(processor); }
void sessExtDumpTraceBuffer(pcSchedRoot *root) { pcSchedRootDumpTraceBuffer(root); }
vmiHTTPChannelP sessExtHTTPHostOpen(nlModuleP module, uint32_t port, const char *directory, recStateS *recState, bool recording, bool replaying, void (*get)(vmiHTTPChannelP, const char *, void *), void (*post)(vmiHTTPChannelP, const char *, void *), void *userData) { return HTTPHostOpen(module, port, directory, recState, recording, replaying, get, post, userData); }
