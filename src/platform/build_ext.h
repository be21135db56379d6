// What the platform builder asks of other subsystems: the scheduler and processor core, the memory
// model, model search and loading, program loading, the session's flags and run-time control,
// the debug view objects and documentation. build_ext.cpp serves them in the product; the
// builder's tests link fakes.
#pragma once

#include <cstdint>

#include "objfile/objfile.h"
#include "platform/nl_object.h"
#include "vmi/vmi_ports.h"
#include "vmi/vmi_proc_info.h"
#include "vmi/vmi_types.h"

// The routine the core calls when a model library is attached to a processor, peripheral or
// memory-model component, handed to the scheduler root; the second word stays NULL.
typedef struct nlInterceptConfigS {
    void *routine;
    void *unused;
} nlInterceptConfig;

// ---------------------------------------------------------------------------------------------
// Scheduler.

struct nlSchedAttrs {
    const char *name;
    uint32_t parallelThreads;
    uint32_t parallelOptions;
    bool parallelPeripherals;
    uint32_t dictSize;
    bool restartYield;
    bool legacyScheduling;
    bool deferHalted;
    bool volatileNativeMemCheck;
    bool singleProcess;
    bool stopOnControlC;
    int32_t profile;
};

vmiSchedRootP nlExtSchedRootNew(nlModuleP root, const nlInterceptConfig *processors,
                                const nlInterceptConfig *peripherals);
void nlExtSchedRootFree(vmiSchedRootP sched);
void nlExtSchedRootSetAttrs(vmiSchedRootP sched, const nlSchedAttrs *attrs);
void nlExtSchedRootSetRandomOrderSeed(vmiSchedRootP sched, uint32_t seed);
void nlExtSchedRootSetQuantumTraceFile(vmiSchedRootP sched, const char *path);
void nlExtSchedRootSetSimulationDiffTime(vmiSchedRootP sched, double time);
// The group new processors are made in.
void *nlExtSchedRootProcessorGroup(vmiSchedRootP sched);
bool nlExtSchedRootProcessorsSuspended(vmiSchedRootP sched);
// The scheduler's two system view-event slots ("begin", "finish").
void **nlExtSchedRootSystemViewEvents(vmiSchedRootP sched);

// ---------------------------------------------------------------------------------------------
// The session's run-time control and simulation driver.

void nlExtRootModuleSetWallClockFactor(nlModuleP root, double factor);
void nlExtRootModuleSetSimulationStopTime(nlModuleP root, long double time);
void nlExtRootModuleSetSimulationTimeSlice(nlModuleP root, long double time);
void nlExtRootModuleSetSimulationTimePrecision(nlModuleP root, long double time);
// Moves a debugger hook table given before any root module existed into the new root.
void nlExtRootModuleGetNotifiers(nlModuleP root);
// The opening banner, unless banners are suppressed.
void nlExtOpeningBanner(nlModuleP root);
// The HTTP visualisation object of a root module, polled at the end of every slice.
void *nlExtHTTPNew(nlModuleP root);
void nlExtHTTPFree(void *http);
// The run-time records of nets, packet networks and FIFOs.
void *nlExtFlatNetNew(nlModuleP root, nlNetP net);
void *nlExtFlatPacketnetNew(nlModuleP root, nlPacketnetP packetnet);
uint32_t nlExtFlatPacketnetBytes(void *flat);
void *nlExtFlatFIFONew(nlModuleP root, nlFIFOP fifo, void *derivedFlat, uint32_t depth);
void nlExtFlatFIFOConnect(void *flat, nlFIFOPortConnP conn, uint32_t width, uint32_t type);
uint32_t nlExtFlatFIFOWidth(void *flat);
void nlExtFlatsFree(nlModuleP root);
void nlExtNetCallbackInstall(nlProcRootP procRoot, nlNetPortConnP conn, void *callback, void *userData);
bool nlExtWiresharkOpen(void *flat, const char *path, bool realTime);

// ---------------------------------------------------------------------------------------------
// Processor core.

typedef uint32_t (*nlPreConstructFn)(vmiProcessorP processor, void *parameterBlock, void *user);
typedef void (*nlPostConstructFn)(vmiProcessorP processor, void *parameterBlock, void *user,
                                  bool isLeaf);

// What the core needs to make a processor (and the children of a multicore model).
struct nlProcessorCreateRecord {
    const void *modelAttrs;
    const char *variant;
    nlPreConstructFn preConstruct; // returns the processor's simulation attributes
    nlPostConstructFn postConstruct;
    void *userData;
    void *userObject;
    double mips;
    uint32_t cpuId;
    uint32_t extraHeaderSize;
    uint32_t debugFlags;
    uint32_t addressBits; // 0: not given
    bool isPSE;
    bool symbolicTrace;
    bool exitAll;
};

uint32_t nlExtPhysicalInfoSize(void);
vmiProcessorP nlExtProcessorCreate(const char *name, void *group,
                                   const nlProcessorCreateRecord *record);
void nlExtProcessorDestructor(vmiProcessorP processor);
void nlExtProcessorDelete(vmiProcessorP processor);
void nlExtProcessorSetUserObject(vmiProcessorP processor, void *object);
void *nlExtProcessorGetUserObject(vmiProcessorP processor);
bool nlExtProcessorIsPSE(vmiProcessorP processor);
// The processors of a hierarchy, its root first.
vmiProcessorP nlExtNextHierProcessor(vmiProcessorP root, vmiProcessorP previous);
vmiBusPortP nlExtNextBusPort(vmiProcessorP processor, vmiBusPortP previous);
vmiNetPortP nlExtNextNetPort(vmiProcessorP processor, vmiNetPortP previous);
vmiFifoPortP nlExtNextFifoPort(vmiProcessorP processor, vmiFifoPortP previous);
// True for a port an intercept library gave (listed to each processor below the one it is on).
bool nlExtIsLibraryPort(vmiProcessorP processor, const void *port);
void nlExtSetCodeDomain(vmiProcessorP processor, memDomainP domain, const char *name);
void nlExtSetDataDomain(vmiProcessorP processor, memDomainP domain, const char *name);
memDomainP nlExtProcessorDataDomain(vmiProcessorP processor);
const vmiProcInfo *nlExtProcInfo(vmiProcessorP processor);
// Calls the model's pre-parameter-values callback; false when the model has none.
bool nlExtProcessorPreParamValues(vmiProcessorP processor, void *parameterBlock);
uint32_t nlExtProcessorModelReleaseStatus(const void *modelAttrs);
uint32_t nlExtProcessorModelVisibility(const void *modelAttrs);
bool nlExtProcessorSaveRestoreSupported(vmiProcessorP processor);
void nlExtSetPackageIntercepts(vmiProcessorP processor, const void *table);
void nlExtSetGdbPath(vmiProcessorP processor, const char *path, const char *flags, bool basic);
void nlExtSetProcessorFinishClocks(vmiProcessorP processor, uint64_t count);
void nlExtSetPCHier(vmiProcessorP processor, uint64_t pc);
void nlExtSetPCInitial(vmiProcessorP processor, uint64_t pc);
uint32_t nlExtProcessorCPUId(vmiProcessorP processor);
uint64_t nlExtProcessorExactICount(vmiProcessorP processor);
void nlExtProcessorDumpRegisters(vmiProcessorP processor);
void *nlExtInstructionAttrs(vmiProcessorP processor, uint64_t address, uint32_t select,
                            uint32_t flags);
// The root of the debug view-object tree, named after the first root module, and an event of it.
void nlExtViewNamedRoot(const char *name);
void *nlExtViewRootEvent(const char *name, const char *description);
// The processor's documentation nodes, built first when build is set.
void *nlExtProcessorDocNodes(vmiProcessorP processor, bool build);
// The view objects of a new processor.
void nlExtCreateDVobjects(vmiProcessorP processor);

// Intercept libraries: their attribute records, attached instances, tools.
bool nlExtHasInterceptLibrary(vmiProcessorP processor, const void *libraryAttrs);
// Attaches an instance (the core calls the processor intercept configuration routine); its
// attribute record.
void *nlExtCreateInterceptLibrary(vmiProcessorP processor, const void *libraryAttrs,
                                  const char *name, void *owner, bool coreFlag);
bool nlExtInterceptHasBusPorts(const void *libraryAttrs);
bool nlExtInterceptHasNetPorts(const void *libraryAttrs);
bool nlExtInterceptHasFifoPorts(const void *libraryAttrs);
uint32_t nlExtInterceptReleaseStatus(const void *libraryAttrs);
uint32_t nlExtInterceptVisibility(const void *libraryAttrs);
// The platform object given when the library was attached (its Extension).
void *nlExtInterceptUserData(void *library);
// The next tools-database entry matching a model (NULL previous: the first); its library.
void *nlExtToolsNextMatching(void *previous, const vmiVLNV *model, const char *variant,
                             vmiVLNV *library);

// ---------------------------------------------------------------------------------------------
// Memory model and translation cache.

memDomainP nlExtDomainCreate(vmiSchedRootP sched, const char *name, uint32_t bits);
bool nlExtDefineMemory(uint32_t type, uint64_t low, uint64_t high, uint32_t priv, memDomainP domain,
                       const char *name);
bool nlExtMapNativeMemory(memDomainP domain, uint64_t low, uint64_t high, uint32_t priv,
                          void *buffer, const char *name);
bool nlExtCreateDeviceNative(uint64_t low, uint64_t high, uint32_t priv, memDomainP domain,
                             void *readCB, void *writeCB, void *user, void *buffer,
                             const char *name);
bool nlExtDefineBridge(memDomainP target, memDomainP source, uint64_t targetLow,
                       uint64_t targetHigh, uint64_t sourceLow, void *user, bool isVM,
                       uint32_t priv, uint64_t asidMask, uint64_t asid, const char *name);
bool nlExtUndefineBridge(memDomainP domain, uint64_t low, uint64_t high, bool isVM,
                         uint64_t asidMask, uint64_t asid, const char *name);
uint64_t nlExtDomainAddressMask(memDomainP domain);
// Sets the privileges of every mapped region within the range.
bool nlExtProtectMemory(memDomainP domain, uint64_t low, uint64_t high, uint32_t priv,
                        const char *owner);
bool nlExtDomainRead(memDomainP domain, uint64_t address, void *buffer, uint32_t bytes);
bool nlExtDomainWrite(memDomainP domain, uint64_t address, const void *buffer, uint32_t bytes);
void nlExtDomainsFinish(vmiSchedRootP sched);
void nlExtDomainsDeleteAll(vmiSchedRootP sched);
void nlExtDictionariesDeleteAll(vmiSchedRootP sched);

// Memory-model components.
void *nlExtMMCAllocComponent(vmiSchedRootP sched, const char *name, nlMMCP owner, const void *attrs,
                             const nlInterceptConfig *config, bool transparent);
void nlExtMMCConnectPort(const char *context, void *component, const char *port, memDomainP domain,
                         bool isMaster);
vmiBusPortP nlExtMMCNextBusPort(void *component, vmiBusPortP previous);
uint32_t nlExtMMCReleaseStatus(void *component);
uint32_t nlExtMMCVisibility(void *component);
void nlExtMMCDestruct(void *component);

// ---------------------------------------------------------------------------------------------
// Model search and loading, documentation nodes.

void *nlExtLoadModel(const char *path, uint32_t kind, const char *version);
const char *nlExtVLNVString(const char *root, const char *vendor, const char *library,
                            const char *name, const char *version, uint32_t kind, bool verbose,
                            bool report, bool fatal);
void nlExtVLNVIter(const char *root, const char *vendor, const char *library, const char *name,
                   const char *version, uint32_t kind,
                   void (*callback)(const char *, const char *, const char *, const char *,
                                    const char *, void *),
                   void *user);
void nlExtModelLoaderFree(void);
void nlExtConfigureVmiStubs(void *table);
bool nlExtIsVirtualPath(const char *path);

void *nlExtDocAddSection(void *parent, const char *title);
void *nlExtDocAddText(void *parent, const char *text);
void *nlExtDocAppend(void *first, void *node);
void nlExtDocFree(void *first);
uint32_t nlExtDocType(void *node);
const char *nlExtDocText(void *node);
uint32_t nlExtDocFieldOffset(void *node);
uint32_t nlExtDocFieldWidth(void *node);
void *nlExtDocChild(void *node);
void *nlExtDocNext(void *node);

// ---------------------------------------------------------------------------------------------
// Program loading.

ofdObjDescP nlExtReadObjectFile(memDomainP domain, vmiProcessorP processor, const char *path,
                                const char *target, const char *role, uint32_t flags,
                                const ofdReaderCallbacks *callbacks, uint64_t offset, void *user);
ofdObjDescP nlExtReadSymbols(vmiProcessorP processor, const char *path, const char *target,
                             uint64_t offset, uint32_t flags);
void nlExtAddSymbol(vmiProcessorP processor, const char *name, uint64_t value, uint64_t size,
                    uint32_t type, uint32_t binding);
bool nlExtReadHeader(const char *path, ofdHeaderInfo *header);
void nlExtDeleteObjectFile(ofdObjDescP descriptor);
uint16_t nlExtObjFileArch(ofdObjDescP descriptor);
uint32_t nlExtObjFileEndian(ofdObjDescP descriptor);
uint64_t nlExtObjFileEntry(ofdObjDescP descriptor);
void nlExtInstallReader(const char *name, ofdReaderFn reader, ofdDebugReaderFn debugReader);
// The readers built into the engine, in their order.
void nlExtInstallBuiltinReaders(void);

// ---------------------------------------------------------------------------------------------
// The session's flags and control files.

void nlExtProcRootApplyExtLibs(nlProcRootP procRoot);
void nlExtPeripheralApplyExtLibs(nlPeripheralP peripheral);
void nlExtApplyPostBuild(nlModuleP root);
void nlExtRegisterSet(nlModuleP root);
// The program the flags give for a processor, or NULL.
const char *nlExtProcessorApplication(nlProcessorP processor);
// Values of the flags argv, envp and objectloader, in order: *cursor starts NULL; false after
// the last.
enum nlFlagList : uint32_t { NL_FLAGS_ARGV, NL_FLAGS_ENVP, NL_FLAGS_OBJECT_LOADER };
bool nlExtNextFlagValue(nlFlagList list, void **cursor, const char **value);

// ---------------------------------------------------------------------------------------------
// Peripheral engine.

uint32_t nlExtPSEHeaderSize(void);
void *nlExtSchedRootPeripheralGroup(vmiSchedRootP sched);
// Starts the peripheral engine on the peripheral's processor (semihost: the native library's
// attribute record, or null).
void nlExtPSEInitialize(vmiProcessorP processor, const char *path, void *peripheral,
                        const void *semihost);
void nlExtPSESetNoRecursive(vmiProcessorP processor, bool flag);
void nlExtPSESetDiagnostics(vmiProcessorP processor, uint32_t level);
void nlExtPeripheralFinalise(vmiProcessorP processor);
void nlExtPeripheralDocsRead(nlPeripheralP peripheral);
// A view object of a program's net port under the peripheral's view object.
void nlExtPSEAddNetViewObject(vmiProcessorP processor, nlNetPortP port);
// Installs the program's callback of a net port on the net its connection reaches.
void nlExtPeripheralNetCallbackInstall(vmiProcessorP processor, nlNetPortConnP conn,
                                       void *callback, void *userData);
// The NUL-terminated text at an address of a domain, or NULL.
const char *nlExtGetString(memDomainP domain, uint64_t address);
