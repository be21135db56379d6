// What the session, the simulation driver and the standard flags ask of other subsystems. The
// product links the real forwarders (session_ext.cpp, library zlk_session_ext); the session's
// tests link fakes.
#pragma once

#include <cstdint>

#include "common/pool.h"
#include "common/strings.h"
#include "platform/nl_object.h"
#include "vmi/vfs_image.h"
#include "vmi/vmi_types.h"

struct pcSchedRoot;
typedef struct dvObjectS *dvObjectP;
typedef struct dvEventS *dvEventP;

// ---------------------------------------------------------------------------------------------
// Model search, for the standard flags.

// Adds a model-library root, searched before the earlier ones.
void cfExtAddLibraryRoot(const char *path);
// Prints the library listing of one model kind (mdlModelType numbers).
void cfExtShowLibrary(uint32_t kind);
// Prints the number of models of every vendor.
void cfExtShowVendors(void);
// Forgets the library roots and what the search found.
void cfExtResetLibrarySearch(void);
// The path of the one model of the kind that matches, reporting a failed search; NULL when none.
const char *cfExtVLNVString(const char *vendor, const char *library, const char *name,
                            const char *version, uint32_t kind);

// ---------------------------------------------------------------------------------------------
// Model interface: built-in images, the engine's binding table, the harness.

void sessExtVfsAdd(const vfsImage *images);
void sessExtVfsFinish(void);
void sessExtConfigureEngineStubs(void);
void sessExtHarnessInit(memoryPoolP pool);
void sessExtModelReaderInit(memoryAccountP account);
void sessExtDocInit(memoryAccountP account);

// ---------------------------------------------------------------------------------------------
// Debugger and visualisation interfaces.

void sessExtViewInit(memoryPoolP pool);
void sessExtViewClose(void);
void sessExtMITreeInit(memoryAccountP account);
void sessExtMITreeShutDown(void);
void sessExtFreeMPDebugPlatform(void);
// The multiprocessor-debug layer (see debug/mp_debug.h): the record of a processor on the current
// platform, made on first use.
typedef struct qdxProcessorS *qdxProcessorP;
qdxProcessorP sessExtMPDebugProcessor(vmiProcessorP processor);
// The record when the platform already exists, else null.
qdxProcessorP sessExtMPDebugProcessorIfMade(vmiProcessorP processor);
void sessExtMPDebugMarkDirty(qdxProcessorP record);
const char *sessExtMPDebugEvaluateExpression(qdxProcessorP record, const char *expression,
                                             bool quiet);
uint32_t sessExtMPDebugCodeLocations(qdxProcessorP record, const char *location,
                                     uint64_t *addresses, uint32_t maximum, stringVar fileName,
                                     stringVar fullName, stringVar function, uint32_t *line);
bool sessExtMPDebugAddSymbolFile(qdxProcessorP record, const char *path, const char *offset,
                                 const char *sections);
void sessExtWaitForDebuggerChildren(void);
void sessExtKillDebuggerChildren(void);
// The RSP server (see debug/rsp_server.h).
struct gdbtListenerParams;
typedef struct gdbtGroupS *gdbtGroupP;
typedef struct gdbtTargetS *gdbtTargetP;
gdbtGroupP sessExtRspStartListener(const gdbtListenerParams *params);
void sessExtRspStopListener(gdbtGroupP group);
void sessExtRspDeleteGroup(gdbtGroupP group);
void sessExtRspService(gdbtGroupP group, const char *reason);
void sessExtRspPoll(gdbtGroupP group, bool onlyWhenRunning);
void sessExtRspStopGroup(gdbtGroupP group, uint32_t reason);
gdbtTargetP sessExtRspTargetFromProcessor(gdbtGroupP group, vmiProcessorP processor);
void sessExtRspSetCurrentProcessor(gdbtTargetP target, vmiProcessorP processor);
bool sessExtRspTargetIsRunning(gdbtTargetP target);
void sessExtRspStopTarget(gdbtTargetP target, uint32_t reason);
bool sessExtRspContinueSimulation(gdbtGroupP group);
void sessExtRspReleaseSimulator(gdbtGroupP group);
void sessExtRspInitMonitor(void);
bool sessExtRspLineStep(gdbtTargetP target);
void sessExtRspLineStepEnd(gdbtTargetP target);
void sessExtRspRefreshCommands(gdbtGroupP group);
void sessExtRspLoadSymbolFile(gdbtGroupP group, vmiProcessorP processor, const char *file,
                              uint64_t loadAddress, const char *sections, bool flag);
// The processor stopped at its instruction-count breakpoint.
bool sessExtStoppedAtICount(vmiProcessorP processor);
struct ofdObjDescS *sessExtReadSymbols(vmiProcessorP processor, const char *path, const char *reader,
                               uint64_t offset, uint32_t flags);
// Stop again after one more instruction.
void sessExtStepOneInstruction(vmiProcessorP processor);
// Debugger launchers (see debug/debugger_launch.h).
struct dbcGdbLaunch;
struct dbcQdxLaunch;
void sessExtPopupGdb(const dbcGdbLaunch *launch);
void sessExtGdbTavlin(const dbcGdbLaunch *launch, const char *options, const char *commands);
void sessExtPopupQdx(const dbcQdxLaunch *launch);
void sessExtQdxTavlin(const dbcQdxLaunch *launch, const char *options, const char *commands);
void sessExtRemoveGdbInitFile(const char *processorName);
bool sessExtLastLaunchedAlive(void);
// What the processor model tells of its debugger.
const char *sessExtProcessorGdbPath(vmiProcessorP processor);
const char *sessExtProcessorGdbFlags(vmiProcessorP processor);
const char *sessExtProcessorGdbInitCommands(vmiProcessorP processor);
// Whether a processor's stop hands control to a debugger.
bool sessExtYieldToDebug(vmiProcessorP processor);
vmiProcessorP sessExtNextLeafProcessor(vmiProcessorP processor, vmiProcessorP previous);
// View objects of processors.
typedef int32_t (*sessViewValueFn)(dvObjectP object, void *user, void *buffer, uint32_t *size);
typedef void (*sessViewEventUpdateFn)(void *user, dvEventP event, bool on);
dvObjectP sessExtViewAddRootObject(const char *name, const char *description);
dvObjectP sessExtViewAddObject(dvObjectP parent, const char *name, const char *description);
void sessExtViewSetClientData(dvObjectP object, void *data);
void sessExtViewSetName(dvObjectP object, const char *name);
void sessExtViewSetConstValue(dvObjectP object, int32_t type, const void *value);
void sessExtViewSetValueCallback(dvObjectP object, sessViewValueFn callback, void *user);
dvEventP sessExtViewAddEvent(dvObjectP object, const char *name, const char *description,
                             sessViewEventUpdateFn update, void *user);
// The view-event trigger handed to the scheduler.
void sessExtViewTriggerEvent(void *event);

// ---------------------------------------------------------------------------------------------
// Peripheral engine and memory model.

void sessExtSystemEventTrigger(pcSchedRoot *sched, uint32_t event);
void sessExtInvalidateCode(void *domain, uint64_t low, uint64_t high);
// Save and restore: the scheduler's platform section, one processor, one memory domain; the
// stream is a srSaveCxt or srRestoreCxt.
typedef void (*sessSaveWalkFn)(void *stream, void *userData);
bool sessExtSchedRootSave(void *stream, pcSchedRoot *sched, sessSaveWalkFn walk, void *userData);
bool sessExtSchedRootRestore(void *stream, pcSchedRoot *sched, sessSaveWalkFn walk,
                             void *userData);
bool sessExtProcessorSave(void *stream, vmiProcessorP processor);
bool sessExtProcessorRestore(void *stream, vmiProcessorP processor);
bool sessExtMemorySave(void *stream, void *domain);
bool sessExtMemoryRestore(void *stream, void *domain);
// A memory-model component's own state.
bool sessExtMMCSave(void *stream, void *component);
bool sessExtMMCRestore(void *stream, void *component);
// Stops the run when the processor has executed `instructions` more instructions.
void sessExtSetICountBreakpoint(vmiProcessorP processor, uint64_t instructions);
// The processor's nominal rate in instructions per simulated second.
double sessExtProcessorIPS(vmiProcessorP processor);
// The processor the last run stopped for, which then runs on again; NULL when none.
vmiProcessorP sessExtSchedTakeDebugProcessor(pcSchedRoot *sched);

// ---------------------------------------------------------------------------------------------
// Platform builder.

// A bare module with its own name space (the holder of all root modules).
nlModuleP sessExtEmptyModuleNew(void);
void sessExtDestructAll(void);
void sessExtModuleExtLibs(nlModuleP root);
void sessExtModuleChecks(nlModuleP root);
void sessExtModuleBuild(nlModuleP root);
bool sessExtMemStats(void);
// Loads a program on a processor; its object file, NULL when it could not be loaded.
void *sessExtProcessorApplicationLoad(nlProcessorP processor, const char *path, uint32_t controls,
                                      uint64_t offset);
void sessExtUpdateObjectScope(void *objfile, const char *scope);
// A loaded program's entry address, and whether it gave bytes to any memory.
uint64_t sessExtProgramEntry(void *objfile);
bool sessExtProgramHasContents(void *objfile);
// Whether the processor's program counter takes the address (written, then put back).
bool sessExtProcessorTakesPC(vmiProcessorP processor, uint64_t address);
// The ELF machine code and class (1 32-bit, 2 64-bit, 0 unknown) of a program file; false when
// no reader recognises the file.
bool sessExtProgramHeader(const char *path, uint16_t *machine, uint32_t *elfClass);
// The programs a processor runs: its ELF machine code (0 when it names none), further accepted
// codes (ending with 0, or NULL), the width of its program counter (0 unknown), its variant.
struct sessProgramArch {
    uint32_t elfCode;
    const uint32_t *otherCodes;
    uint32_t pcBits;
    const char *variant;
};
bool sessExtProcessorProgramArch(vmiProcessorP processor, sessProgramArch *arch);
// Attaches an extension library (a path) to a processor or a peripheral.
void sessExtProcessorExtensionNew(nlProcessorP processor, const char *path, const char *name);
void sessExtPeripheralExtensionNew(nlPeripheralP peripheral, const char *path, const char *name);
// Listings: the formals at a level (1 system, 2 model, 3 all), one module, the instances.
void sessExtModuleFormalsShow(nlModuleP root, uint32_t level);
void sessExtModuleShow(nlModuleP module);
void sessExtShowInstances(nlModuleP root);
// Connectivity reports of a root's buses and memory domains, of a net, packet network or FIFO
// (or all those of a module).
void sessExtModuleBusShow(nlModuleP root);
void sessExtModuleDomainDebug(nlModuleP root);
// kind: NL_OBJ_NET, NL_OBJ_PACKETNET or NL_OBJ_FIFO; for a module all of that kind below it.
void sessExtObjectConnectionsShow(nlObjectP object, uint32_t kind);
// A region of a memory domain for the bus report; iterate from a zeroed record.
struct sessRegionDesc {
    uint64_t start, end;
    void *read, *write, *host;
    uint32_t priv;
    bool started;
};
bool sessExtNextRegion(void *domain, sessRegionDesc *iterator, uint64_t low, uint64_t high);

// ---------------------------------------------------------------------------------------------
// Run-time nets and FIFOs.

void sessExtNetEnableMonitor(nlNetP net);
// Runs a peripheral program's net input inside its peripheral.
void sessExtPeripheralNetInput(vmiProcessorP pseProcessor, void *callback, void *userData,
                               uint64_t value, const char *portConnName);
// Hands a frame from a packetnet to a peripheral program's Ethernet receive callback.
void sessExtPeripheralEthernetInput(vmiProcessorP pseProcessor, void *callback, void *userData,
                                    const void *frame, uint32_t bytes);
// Runs a peripheral program's packetnet callback, whose buffer already holds the packet; its
// result.
uint32_t sessExtPeripheralPacketnetInput(vmiProcessorP pseProcessor, void *callback,
                                         void *userData, uint64_t bufferAddress, uint32_t bytes,
                                         const char *portConnName);
// Copies between host memory and a peripheral program's memory (false, with a warning, when
// the range is not accessible).
bool sessExtPSERead(vmiProcessorP pseProcessor, uint64_t address, void *buffer, uint32_t bytes);
bool sessExtPSEWrite(vmiProcessorP pseProcessor, uint64_t address, const void *buffer,
                     uint32_t bytes);
// Maps host memory into a peripheral program's data domain, readable and writable.
bool sessExtPSEMapNative(vmiProcessorP pseProcessor, uint64_t low, uint64_t high, void *buffer,
                         const char *name);
// Whether a processor that blocked after count instructions is still waiting so.
bool sessExtDoUnblock(vmiProcessorP processor, uint64_t count);
void sessExtRestartNow(vmiProcessorP processor);

// ---------------------------------------------------------------------------------------------
// Processor core and scheduler.

void sessExtInstallSignalHandlers(void);
void sessExtUninstallSignalHandlers(void);

void sessExtInterceptPostConstructors(pcSchedRoot *sched);
void sessExtSetNotifiers(pcSchedRoot *sched, nlModuleP root);
void sessExtInitializeVMAndIntercepts(pcSchedRoot *sched);
vmiProcessorP sessExtSchedSimulate(pcSchedRoot *sched);
void sessExtSchedAdvanceTime(pcSchedRoot *sched, long double time);
bool sessExtSchedFinished(pcSchedRoot *sched);
void sessExtSchedPostSimulation(pcSchedRoot *sched);
void sessExtSchedFinishAll(pcSchedRoot *sched);
uint32_t sessExtSchedStopReason(pcSchedRoot *sched);
void sessExtSchedSetStatus(pcSchedRoot *sched, int32_t status);
int32_t sessExtSchedGetStatus(pcSchedRoot *sched);
void *sessExtSchedAllocEvent(pcSchedRoot *sched, void (*callback)(void *, void *, long double),
                             void *user, long double time);
void sessExtSchedDeleteEvent(pcSchedRoot *sched, void *event);
long double sessExtSchedCurrentTime(pcSchedRoot *sched);
long double sessExtSchedNextEventTime(pcSchedRoot *sched);
bool sessExtSchedSetTimePrecision(pcSchedRoot *sched, long double precision);
bool sessExtSchedSetTimeSlice(pcSchedRoot *sched, long double slice);
bool sessExtSchedGetTimeSlice(pcSchedRoot *sched, long double *slice);
bool sessExtSchedSetSimStopTime(pcSchedRoot *sched, long double time);
bool sessExtSchedSetDbgStopTime(pcSchedRoot *sched, bool relative, long double time);
void sessExtSchedSetWallClockFactor(pcSchedRoot *sched, double factor);
void sessExtSchedSetRandomSeed(pcSchedRoot *sched, uint32_t seed);
vmiProcessorP sessExtSchedProcessorForCPUId(pcSchedRoot *sched, uint32_t id);
bool sessExtSchedParallelPeripherals(pcSchedRoot *sched);
// End-of-run reports (the statistics record receives user, system, user+system, sleep and
// elapsed seconds).
void sessExtShowStatistics(pcSchedRoot *sched, bool showStats, bool showDictionaries,
                           double times[5]);
void sessExtShowSimulatorSpeed(pcSchedRoot *sched);

// One processor.
void sessExtPostSimulation(vmiProcessorP processor);
uint32_t sessExtStopReason(vmiProcessorP processor);
void *sessExtUserObject(vmiProcessorP processor);
vmiProcessorP sessExtCurrentProcessor(void);
const char *sessExtProcessorName(vmiProcessorP processor);
void sessExtSetProcessorName(vmiProcessorP processor, const char *name);
vmiProcessorP sessExtProcessorParent(vmiProcessorP processor);
uint32_t sessExtProcessorCPUId(vmiProcessorP processor);
const char *sessExtProcessorVLNVName(vmiProcessorP processor);
bool sessExtProcessorIsPSE(vmiProcessorP processor);
dvObjectP sessExtGetViewObject(vmiProcessorP processor);
void sessExtSetViewObject(vmiProcessorP processor, dvObjectP object);
void sessExtUpdateModeSwitchEvent(vmiProcessorP processor, dvEventP event, bool on);
void sessExtUpdateExceptionEvent(vmiProcessorP processor, dvEventP event, bool on);
uint32_t sessExtSimulateProcessor(vmiProcessorP processor, uint64_t instructions);
void sessExtExitNext(vmiProcessorP processor);
void sessExtHaltNext(vmiProcessorP processor);
void sessExtYieldControl(vmiProcessorP processor);
void sessExtFinishNext(vmiProcessorP processor, int32_t status);
void sessExtInterrupt(uint32_t source);
bool sessExtInFetchContext(vmiProcessorP processor);
typedef void (*sessStopAdapterFn)(vmiProcessorP processor, uint32_t reason, void *handler,
                                  void *user);
void sessExtAddStopHandler(vmiProcessorP processor, sessStopAdapterFn adapter, void *handler,
                           void *user);
void sessExtRemoveStopHandler(vmiProcessorP processor, sessStopAdapterFn adapter, void *handler,
                              void *user);
uint64_t sessExtExecutedICount(vmiProcessorP processor);
uint64_t sessExtExactICount(vmiProcessorP processor);
uint64_t sessExtProcessorClocks(vmiProcessorP processor);
long double sessExtProcessorTime(vmiProcessorP processor);
long double sessExtLocalTime(vmiProcessorP processor);
void *sessExtExternalDataDomain(vmiProcessorP processor);
// A register by name (NULL when the processor has none) with its size in bytes, and writing it.
void *sessExtRegisterByName(vmiProcessorP processor, const char *name, uint32_t *bytes);
bool sessExtWriteRegister(vmiProcessorP processor, void *reg, const void *buffer);
// Tracing.
void sessExtSetTraceOn(vmiProcessorP processor, uint64_t count, uint32_t mode);
// Writes a port handle (u32) into a peripheral program's memory.
void sessExtPSEWriteHandle(vmiProcessorP processor, uint64_t address, uint32_t handle);
// A peripheral program's event triggered by a FIFO, and the threads it woke run.
bool sessExtPSEEventTrigger(vmiProcessorP processor, const char *functionName, uint32_t event);
// A peripheral register by the engine's handle of it: viewed, read or written.
bool sessExtPSERegisterView(void *reg, void *buffer);
bool sessExtPSERegisterRead(void *reg, void *buffer);
bool sessExtPSERegisterWrite(void *reg, const void *data);
void sessExtPSERunScheduledThreads(vmiProcessorP processor);
vmiProcessorP sessExtPSENextThread(vmiProcessorP processor, vmiProcessorP previous);
void sessExtSetTraceOnICount(vmiProcessorP processor, uint64_t count);
void sessExtSetTraceOffICount(vmiProcessorP processor, uint64_t count);
void sessExtSetTraceLowPC(vmiProcessorP processor, uint64_t address);
void sessExtSetTraceHighPC(vmiProcessorP processor, uint64_t address);
void sessExtSetTraceOnPC(vmiProcessorP processor, uint64_t address);
void sessExtSetTraceOffPC(vmiProcessorP processor, uint64_t address);
void sessExtTraceBuffer(vmiProcessorP processor, bool enable);
void sessExtDumpTraceBuffer(pcSchedRoot *sched);
// A module's HTTP channel (NULL when HTTP visualisation is off for it): the get and post
// callbacks take (channel, text, userData).
struct recStateS;
vmiHTTPChannelP sessExtHTTPHostOpen(nlModuleP module, uint32_t port, const char *directory,
                                    struct recStateS *recState, bool recording, bool replaying,
                                    void (*get)(vmiHTTPChannelP, const char *, void *),
                                    void (*post)(vmiHTTPChannelP, const char *, void *),
                                    void *userData);
