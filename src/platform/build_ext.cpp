// Forwarders of the platform builder. The memory model, model search and loading, program
// loading, the view-object tree, the session's flags, appliers, run-time control, banners and
// tools database serve theirs now; services of the processor core, the scheduler, memory-model
// components and the peripheral engine end the run naming themselves, except where the platform
// holds nothing for them to do.
#include "platform/build_ext.h"

#include "common/env.h"
#include "common/message.h"
#include "core/pc_commands.h"
#include "core/pc_core.h"
#include "core/pc_intercept.h"
#include "core/pc_query.h"
#include "core/pc_registers.h"
#include "core/pc_count.h"
#include "core/pc_proc_core.h"
#include "core/pc_sched.h"
#include "core/pc_trace.h"
#include "core/sched_quantum.h"
#include "pse/pse.h"
#include "pse/pse_info.h"
#include "pse/pse_pcap.h"
#include "debug/http_server.h"
#include "debug/view_object.h"
#include "dict/dict.h"
#include "memory/memory.h"
#include "memory/mmc.h"
#include "objfile/coff_reader.h"
#include "objfile/dwarf_reader.h"
#include "objfile/elf_reader.h"
#include "platform/nl_query.h"
#include "session/control_file.h"
#include "session/driver.h"
#include "session/flags_apply.h"
#include "session/nets.h"
#include "session/periph_rt.h"
#include "session/runtime_control.h"
#include "session/tools_db.h"
#include "session/view_objects.h"
#include "vmi/doc.h"
#include "vmi/harness.h"
#include "vmi/model_loader.h"
#include "vmi/vfs.h"
#include "vmi/vlnv.h"

namespace {
// vmiSchedRootP is an opaque handle on a pcSchedRoot with the same pointer value, so the cast
// holds only for a handle that nlExtSchedRootNew or the scheduler itself gave out.
pcSchedRoot *schedRoot(vmiSchedRootP sched) { return reinterpret_cast<pcSchedRoot *>(sched); }
} // namespace


// Scheduler. The root keeps the processors' and peripherals' intercept configurations as its two
// platform objects.
vmiSchedRootP nlExtSchedRootNew(nlModuleP root, const nlInterceptConfig *processors, const nlInterceptConfig *peripherals) {
    // pcSchedRootNew takes its platform objects as pointers to non-const, hence the casts. Since
    // the root keeps the pointers, both records must live as long as it does.
    return reinterpret_cast<vmiSchedRootP>(pcSchedRootNew(root, const_cast<nlInterceptConfig *>(processors), const_cast<nlInterceptConfig *>(peripherals)));
}
void nlExtSchedRootFree(vmiSchedRootP sched) { pcSchedRootFree(schedRoot(sched)); }
// Spreads the record over positional arguments in the order pcSchedRootSetAttrs expects. A field
// added to nlSchedAttrs has no effect until it is passed on here, and two swapped arguments of the
// same type would still compile.
void nlExtSchedRootSetAttrs(vmiSchedRootP sched, const nlSchedAttrs *a) {
    pcSchedRootSetAttrs(schedRoot(sched), a->name, a->parallelThreads, a->parallelOptions, a->parallelPeripherals, a->dictSize, a->restartYield, a->legacyScheduling, a->deferHalted, a->volatileNativeMemCheck, a->stopOnControlC, a->profile);
}
void nlExtSchedRootSetRandomOrderSeed(vmiSchedRootP sched, uint32_t seed) { pcSchedRootSetRandomOrderSeed(schedRoot(sched), seed); }
void nlExtSchedRootSetQuantumTraceFile(vmiSchedRootP sched, const char *path) {
    pcSchedRoot *root = schedRoot(sched);
    // The callee sets path and mode together, so the current mode is read back and passed in again
    // to change the path alone.
    pcSchedRootSetQuantumTraceFile(root, path, pcSchedRootGetQuantumTraceMode(root));
}
void nlExtSchedRootSetSimulationDiffTime(vmiSchedRootP sched, double time) { pcSchedRootSetSimulationDiffTime(schedRoot(sched), time); }
void *nlExtSchedRootProcessorGroup(vmiSchedRootP sched) { return pcSchedRootGetGroup(schedRoot(sched)); }
bool nlExtSchedRootProcessorsSuspended(vmiSchedRootP sched) { return pcSchedRootProcessorsSuspended(schedRoot(sched)); }
void **nlExtSchedRootSystemViewEvents(vmiSchedRootP sched) { return pcSchedRootGetSystemViewEvents(schedRoot(sched)); }

// The session's run-time control and simulation driver.
void nlExtRootModuleSetWallClockFactor(nlModuleP root, double factor) { opiRootModuleSetWallClockFactor(root, factor); }
void nlExtRootModuleSetSimulationStopTime(nlModuleP root, long double time) { opiRootModuleSetSimulationStopTime(root, time); }
void nlExtRootModuleSetSimulationTimeSlice(nlModuleP root, long double time) { opiRootModuleSetSimulationTimeSlice(root, time); }
void nlExtRootModuleSetSimulationTimePrecision(nlModuleP root, long double time) { opiRootModuleSetSimulationTimePrecision(root, time); }
// No debugger hook table can be given before the simulation driver exists.
void nlExtRootModuleGetNotifiers(nlModuleP root) { nlRootModuleGetNotifiers(root); }
void nlExtOpeningBanner(nlModuleP root) { nlOpeningBanner(root); }
// The HTTP channels of a root module, served at the end of every slice.
void *nlExtHTTPNew(nlModuleP root) {
    HTTPObjectP object = HTTPObjectNew();
    // The notifier gets the object as its user pointer, and the lambda, having no captures,
    // converts to a plain function pointer. The scheduler goes on using that object at the end of
    // each slice, so it must outlive the last one.
    pcSchedSliceNotifierNew(nlModuleSchedRoot(root), [](uint32_t, void *http) { HTTPPoll(static_cast<HTTPObjectP>(http)); }, nullptr, object);
    return object;
}
void nlExtHTTPFree(void *http) { HTTPDelete(static_cast<HTTPObjectP>(http)); }
// The session's run-time nets, packet networks and FIFOs.
void *nlExtFlatNetNew(nlModuleP root, nlNetP) { return nlFlatNetNew(root); }
void *nlExtFlatPacketnetNew(nlModuleP root, nlPacketnetP packetnet) { return nlFlatPacketnetNew(root, packetnet); }
uint32_t nlExtFlatPacketnetBytes(void *flat) { return nlFlatPacketnetGetBytes(static_cast<nlFlatPacketnet *>(flat)); }
// derivedFlat crosses as void * and must really be an nlFlatFIFO; the platform's own FIFO object
// is not used.
void *nlExtFlatFIFONew(nlModuleP root, nlFIFOP, void *derivedFlat, uint32_t depth) { return nlFlatFIFONew(root, static_cast<nlFlatFIFO *>(derivedFlat), depth); }
// The flat FIFO argument is ignored: width and type are applied through the port connection alone.
void nlExtFlatFIFOConnect(void *, nlFIFOPortConnP conn, uint32_t width, uint32_t type) { nlFlatFIFOInit(conn, width, type); }
uint32_t nlExtFlatFIFOWidth(void *flat) { return nlGetFlatFIFOBits(static_cast<nlFlatFIFO *>(flat)); }
// Each kind of flat object has a release of its own, so a new kind needs its call added here.
void nlExtFlatsFree(nlModuleP root) {
    nlFlatNetOld(root);
    nlFlatPacketnetOld(root);
    nlFlatFIFOOld(root);
}
// The processor is reached through the root's vmiProc, which has to be set before. callback
// travels as void * and must have the exact nlNetInputFn signature, as calling it through another
// type is undefined.
void nlExtNetCallbackInstall(nlProcRootP procRoot, nlNetPortConnP conn, void *callback, void *userData) {
    nlProcessorNetCallbackInstall(static_cast<vmiProcessorP>(procRoot->vmiProc), conn, reinterpret_cast<nlNetInputFn>(callback), userData);
}
bool nlExtWiresharkOpen(void *flat, const char *path, bool realTime) {
    auto *f = static_cast<nlFlatPacketnet *>(flat);
    // One capture per packet network: a second request returns false before wsOpen is reached, so
    // the path of a refused request is not opened.
    if (nlFlatPacketnetGetWSC(f)) {
        return false;
    }
    return nlFlatPacketnetSetWSC(f, wsOpen(path), realTime);
}

// Processor core.
uint32_t nlExtPhysicalInfoSize(void) { return pcGetPhysicalInfoSize(); }
// Copies the platform's record into the core's attribute block. The block starts zeroed, so a
// pcCreateAttrs field not assigned below stays zero, and a new one has to be added here to reach
// the core.
vmiProcessorP nlExtProcessorCreate(const char *name, void *group, const nlProcessorCreateRecord *r) {
    pcCreateAttrs attrs = {};
    attrs.modelAttrs = static_cast<const pcIASAttrs *>(r->modelAttrs);
    attrs.variant = r->variant;
    attrs.preConstruct = r->preConstruct;
    attrs.postConstruct = r->postConstruct;
    attrs.userData = r->userData;
    attrs.userObject = r->userObject;
    attrs.mips = r->mips;
    attrs.cpuId = r->cpuId;
    attrs.extraHeaderSize = r->extraHeaderSize;
    // The names differ: the platform's debugFlags arrive in the core as modelFlags.
    attrs.modelFlags = r->debugFlags;
    attrs.addressBits = r->addressBits;
    attrs.isPSE = r->isPSE;
    attrs.symbolicTrace = r->symbolicTrace;
    attrs.exitAll = r->exitAll;
    // group must point to a pcSchedObject, which the compiler cannot check through void *.
    return pcCreate(name, static_cast<pcSchedObject *>(group), &attrs, true);
}
void nlExtProcessorDestructor(vmiProcessorP processor) { pcDestructor(processor); }
void nlExtProcessorDelete(vmiProcessorP processor) { pcDelete(processor); }
void nlExtProcessorSetUserObject(vmiProcessorP processor, void *object) { pcSetUserObject(processor, object); }
void *nlExtProcessorGetUserObject(vmiProcessorP processor) { return pcGetUserObject(processor); }
bool nlExtProcessorIsPSE(vmiProcessorP processor) { return pcIsPSE(processor); }
vmiProcessorP nlExtNextHierProcessor(vmiProcessorP root, vmiProcessorP previous) { return pcGetNextHierProcessor(root, previous); }
// The ports of the model and then of its intercept libraries.
vmiBusPortP nlExtNextBusPort(vmiProcessorP processor, vmiBusPortP previous) { return pcGetNextBusPort(processor, previous); }
vmiNetPortP nlExtNextNetPort(vmiProcessorP processor, vmiNetPortP previous) { return pcGetNextNetPort(processor, previous); }
vmiFifoPortP nlExtNextFifoPort(vmiProcessorP processor, vmiFifoPortP previous) { return pcGetNextFifoPort(processor, previous); }
// Only a port of an intercept library has an intercept context, so a null context means the
// model's own port. This tells apart the two groups that the port walks above return in one
// sequence.
bool nlExtIsLibraryPort(vmiProcessorP processor, const void *port) { return pcGetInterceptContext(processor, port) != nullptr; }
void nlExtSetCodeDomain(vmiProcessorP processor, memDomainP domain, const char *name) { pcSetCodeDomain(processor, domain, name); }
void nlExtSetDataDomain(vmiProcessorP processor, memDomainP domain, const char *name) { pcSetDataDomain(processor, domain, name); }
memDomainP nlExtProcessorDataDomain(vmiProcessorP processor) { return pcGetDataDomain(processor); }
// The callback is optional in the model's attributes, so callers must be ready for null, as
// processorFlags in application.cpp is.
const vmiProcInfo *nlExtProcInfo(vmiProcessorP processor) {
    vmiProcInfoFn info = pcGetIASAttrs(processor)->procInfoCB;
    return info ? info(processor) : nullptr;
}
// The result says whether the model has the callback, and so whether the block was offered to it,
// not whether any value was set.
bool nlExtProcessorPreParamValues(vmiProcessorP processor, void *parameterBlock) {
    vmiParameterValuesFn pre = pcGetIASAttrs(processor)->preParamValuesCB;
    if (!pre) {
        return false;
    }
    pre(processor, parameterBlock, nullptr);
    return true;
}
// Reads the model's attribute record directly, so it needs no processor made from it; modelAttrs
// must be a pcIASAttrs.
uint32_t nlExtProcessorModelReleaseStatus(const void *modelAttrs) { return static_cast<const pcIASAttrs *>(modelAttrs)->releaseStatus; }
uint32_t nlExtProcessorModelVisibility(const void *modelAttrs) { return static_cast<const pcIASAttrs *>(modelAttrs)->visibility; }
// Needs both callbacks: a model that can save but not restore counts as unsupported.
bool nlExtProcessorSaveRestoreSupported(vmiProcessorP processor) {
    const pcIASAttrs *attrs = pcGetIASAttrs(processor);
    return attrs->saveCB && attrs->restoreCB;
}
void nlExtSetPackageIntercepts(vmiProcessorP processor, const void *package) { pcSetPackageIntercepts(processor, static_cast<const itcCallDesc *>(package)); }
void nlExtSetGdbPath(vmiProcessorP processor, const char *path, const char *flags, bool basic) { pcSetGdbPath(processor, path, flags, basic); }
void nlExtSetProcessorFinishClocks(vmiProcessorP processor, uint64_t clocks) { pcSetProcessorFinishClocks(processor, clocks); }
void nlExtSetPCHier(vmiProcessorP processor, uint64_t pc) { pcSetPCHier(processor, pc); }
// The program loaders use this one for the object's entry point, and not nlExtSetPCHier.
void nlExtSetPCInitial(vmiProcessorP processor, uint64_t pc) { pcSetPCInitial(processor, pc); }
uint32_t nlExtProcessorCPUId(vmiProcessorP processor) { return pcGetCPUId(processor); }
uint64_t nlExtProcessorExactICount(vmiProcessorP processor) { return pcGetExactICount(processor); }
void nlExtProcessorDumpRegisters(vmiProcessorP processor) { pcDumpRegisters(processor); }
void *nlExtInstructionAttrs(vmiProcessorP processor, uint64_t address, uint32_t kind, uint32_t flags) { return pcGetInstructionAttrs(processor, address, 0, 0, kind, flags); }
// With build true the nodes are made first and then fetched; with false the call returns whatever
// the processor holds already.
void *nlExtProcessorDocNodes(vmiProcessorP processor, bool build) {
    if (build) {
        pcBuildDocNodes(processor, nullptr);
    }
    return pcGetProcessorDoc(processor);
}
void nlExtCreateDVobjects(vmiProcessorP processor) { opiCreateDVobjects(processor); }
// attrs identifies the library, so asking before nlExtCreateInterceptLibrary shows whether the
// same one is already attached.
bool nlExtHasInterceptLibrary(vmiProcessorP processor, const void *attrs) { return pcHasInterceptLibrary(processor, static_cast<const ossAttrs *>(attrs)) != nullptr; }
void *nlExtCreateInterceptLibrary(vmiProcessorP processor, const void *attrs, const char *name, void *parameters, bool extension) { return pcCreateInterceptLibrary(processor, static_cast<const ossAttrs *>(attrs), name, parameters, extension); }
// Asked of a loaded library's attributes before it is attached.
bool nlExtInterceptHasBusPorts(const void *attrs) { return static_cast<const ossAttrs *>(attrs)->busPortsCB != nullptr; }
bool nlExtInterceptHasNetPorts(const void *attrs) { return static_cast<const ossAttrs *>(attrs)->netPortsCB != nullptr; }
bool nlExtInterceptHasFifoPorts(const void *attrs) { return static_cast<const ossAttrs *>(attrs)->fifoPortsCB != nullptr; }
// From here the untyped pointer is an attached pcInterceptLibrary and no longer the ossAttrs taken
// by the calls above; void * lets the two be confused without a compile error.
uint32_t nlExtInterceptReleaseStatus(const void *library) { return pcGetInterceptReleaseStatus(static_cast<const pcInterceptLibrary *>(library)); }
uint32_t nlExtInterceptVisibility(const void *library) { return pcGetInterceptVisibility(static_cast<const pcInterceptLibrary *>(library)); }
void *nlExtInterceptUserData(void *library) { return pcGetInterceptUserData(static_cast<const pcInterceptLibrary *>(library)); }
// Cursor walk over the tools entries that match a model and variant. The returned entry is the
// next call's previous, and null ends the walk. library is written only on a match, so after the
// last call it still holds the earlier one.
void *nlExtToolsNextMatching(void *previous, const vmiVLNV *model, const char *variant, vmiVLNV *library) {
    // Filled by position, so this order has to follow the field order of tiQuery.
    tiQuery query = {model->vendor, model->library, model->name, model->version, variant};
    tiEntryP entry = tiNextEntryMatching(static_cast<tiEntryP>(previous), &query);
    if (entry) {
        *library = {entry->toolVendor, entry->toolLibrary, entry->toolName, entry->toolVersion};
    }
    return entry;
}

void nlExtViewNamedRoot(const char *name) { dvAddNamedRoot(name); }
void *nlExtViewRootEvent(const char *name, const char *description) { return dvAddEvent(nullptr, name, description, 0); }

// Memory model and translation cache.
memDomainP nlExtDomainCreate(vmiSchedRootP sched, const char *name, uint32_t bits) { return memDomainCreate(sched, name, bits, false); }
// type is cast, not translated, so the platform's numbers must match those of memType.
bool nlExtDefineMemory(uint32_t type, uint64_t low, uint64_t high, uint32_t priv, memDomainP domain, const char *name) { return memDefineMemory(memType(type), low, high, priv, domain, name); }
bool nlExtMapNativeMemory(memDomainP domain, uint64_t low, uint64_t high, uint32_t priv, void *buffer, const char *name) { return memMapNativeMemory(domain, low, high, priv, buffer, name); }
// The callbacks come as void * and are cast to memDeviceReadFn and memDeviceWriteFn, so their
// signatures must match exactly; nothing checks them here.
bool nlExtCreateDeviceNative(uint64_t low, uint64_t high, uint32_t priv, memDomainP domain, void *readCB, void *writeCB, void *user, void *buffer, const char *name) {
    return memCreateDeviceNative(low, high, priv, domain, reinterpret_cast<memDeviceReadFn>(readCB), reinterpret_cast<memDeviceWriteFn>(writeCB), user, buffer, true, true, name);
}
// user is untyped here but is cast to memMRUSet, so no other kind of object may be passed.
bool nlExtDefineBridge(memDomainP target, memDomainP source, uint64_t targetLow, uint64_t targetHigh, uint64_t sourceLow, void *user, bool isVM, uint32_t priv, uint64_t asidMask, uint64_t asid, const char *name) {
    return memDefineBridge(target, source, targetLow, targetHigh, sourceLow, static_cast<memMRUSet *>(user), isVM, priv, asidMask, asid, name);
}
bool nlExtUndefineBridge(memDomainP domain, uint64_t low, uint64_t high, bool isVM, uint64_t asidMask, uint64_t asid, const char *name) { return memUndefineBridge(domain, low, high, isVM, asidMask, asid, name); }
uint64_t nlExtDomainAddressMask(memDomainP domain) { return memGetDomainAddressMask(domain); }
// The operation is fixed to MEM_PROTECT_SET, so no other kind of change can be asked for through
// this call.
bool nlExtProtectMemory(memDomainP domain, uint64_t low, uint64_t high, uint32_t priv, const char *owner) { return memProtectMemory(domain, low, high, priv, MEM_PROTECT_SET, owner); }
// On behalf of the processor that is running.
constexpr uint32_t MEM_ACCESS_PROCESSOR = 1;
// True only if every byte was transferred. A partial read counts as failure, so the buffer must
// not be relied on then.
bool nlExtDomainRead(memDomainP domain, uint64_t address, void *buffer, uint32_t bytes) {
    return memReadNByteDomain(domain, address, buffer, bytes, nullptr, address, MEM_ACCESS_PROCESSOR) == MEM_NBYTE_ALL;
}
// False can also follow a partial write, so a caller must not assume that memory is unchanged.
bool nlExtDomainWrite(memDomainP domain, uint64_t address, const void *buffer, uint32_t bytes) {
    return memWriteNByteDomain(domain, address, buffer, bytes, nullptr, address, MEM_ACCESS_PROCESSOR) == MEM_NBYTE_ALL;
}
// The end-of-run domain report prints only with the region debug bits.
void nlExtDomainsFinish(vmiSchedRootP sched) { memDomainFinish(sched); }
void nlExtDomainsDeleteAll(vmiSchedRootP sched) { memDomainDeleteAll(sched); }
void nlExtDictionariesDeleteAll(vmiSchedRootP sched) { amDictionaryDeleteAll(sched); }

// Memory-model components.
void *nlExtMMCAllocComponent(vmiSchedRootP sched, const char *name, nlMMCP owner, const void *attrs, const nlInterceptConfig *config, bool transparent) { return mmcAllocComponent(schedRoot(sched), name, owner, static_cast<const mmcAttrs *>(attrs), reinterpret_cast<const mmcPlatformCallbacks *>(config), owner, transparent); }
void nlExtMMCConnectPort(const char *context, void *component, const char *port, memDomainP domain, bool isMaster) { mmcConnectPort(context, static_cast<vmimmcComponentP>(component), port, domain, isMaster); }
vmiBusPortP nlExtMMCNextBusPort(void *component, vmiBusPortP previous) { return mmcGetNextBusPort(static_cast<vmimmcComponentP>(component), previous); }
uint32_t nlExtMMCReleaseStatus(void *component) { return mmcGetReleaseStatus(static_cast<vmimmcComponentP>(component)); }
uint32_t nlExtMMCVisibility(void *component) { return mmcGetVisibility(static_cast<vmimmcComponentP>(component)); }
// Frees the component, so the pointer that the other calls of this group take is dead afterwards.
void nlExtMMCDestruct(void *component) { mmcFreeComponent(static_cast<vmimmcComponentP>(component)); }

// Model search and loading, documentation nodes.
void *nlExtLoadModel(const char *path, uint32_t kind, const char *version) { return harLoadModel(path, mdlModelType(kind), version, false); }
const char *nlExtVLNVString(const char *root, const char *vendor, const char *library, const char *name, const char *version, uint32_t kind, bool verbose, bool report, bool fatal) {
    return vlnvStringType(root, vendor, library, name, version, kind, verbose, report, fatal);
}
void nlExtVLNVIter(const char *root, const char *vendor, const char *library, const char *name, const char *version, uint32_t kind,
                   void (*callback)(const char *, const char *, const char *, const char *, const char *, void *), void *user) {
    vlnvIterType(root, vendor, library, name, version, kind, callback, user);
}
void nlExtModelLoaderFree(void) { mdlFree(); }
void nlExtConfigureVmiStubs(void *table) { harConfigureVmiStubs(static_cast<vmiStubsP>(table)); }
bool nlExtIsVirtualPath(const char *path) { return vfsIsVirtual(path); }
// Documentation nodes cross as void *, so callers need no docNodeP type. Each call casts back
// unchecked, and only pointers to real nodes may be passed in.
void *nlExtDocAddSection(void *parent, const char *title) { return docAddSection(static_cast<docNodeP>(parent), title); }
void *nlExtDocAddText(void *parent, const char *text) { return docAddText(static_cast<docNodeP>(parent), text); }
void *nlExtDocAppend(void *first, void *node) { return docAppend(static_cast<docNodeP>(first), static_cast<docNodeP>(node)); }
void nlExtDocFree(void *first) { docFree(static_cast<docNodeP>(first)); }
uint32_t nlExtDocType(void *node) { return docType(static_cast<docNodeP>(node)); }
const char *nlExtDocText(void *node) { return docText(static_cast<docNodeP>(node)); }
uint32_t nlExtDocFieldOffset(void *node) { return docFieldOffset(static_cast<docNodeP>(node)); }
uint32_t nlExtDocFieldWidth(void *node) { return docFieldWidth(static_cast<docNodeP>(node)); }
void *nlExtDocChild(void *node) { return docChild(static_cast<docNodeP>(node)); }
void *nlExtDocNext(void *node) { return docNext(static_cast<docNodeP>(node)); }

// Program loading.
ofdObjDescP nlExtReadObjectFile(memDomainP domain, vmiProcessorP processor, const char *path, const char *target, const char *role, uint32_t flags, const ofdReaderCallbacks *callbacks, uint64_t offset, void *user) {
    // Callers name one destination: the processor loads in application.cpp pass a null domain, the
    // memory and bus loads a null processor. The last two arguments are the same for every load.
    return ofdReadObjectFile(domain, processor, path, target, role, flags, callbacks, offset, user, true, false);
}
ofdObjDescP nlExtReadSymbols(vmiProcessorP processor, const char *path, const char *target, uint64_t offset, uint32_t flags) {
    // The domain is fixed to null, so symbols are read on behalf of a processor and not of a
    // memory or bus.
    return ofdReadSymbols(nullptr, processor, path, target, offset, flags, false);
}
void nlExtAddSymbol(vmiProcessorP processor, const char *name, uint64_t value, uint64_t size, uint32_t type, uint32_t binding) { ofdAddSymbol(processor, name, value, size, type, binding); }
bool nlExtReadHeader(const char *path, ofdHeaderInfo *header) { return ofdReadObjectFileHeaderInfo(path, header, false); }
// The pointer is dead after this, so an application that still has it in objfile must not be asked
// for its architecture, endianness or entry any more.
void nlExtDeleteObjectFile(ofdObjDescP descriptor) { ofdDeleteObjectFile(descriptor); }
uint16_t nlExtObjFileArch(ofdObjDescP descriptor) { return ofdGetObjDescArch(descriptor); }
uint32_t nlExtObjFileEndian(ofdObjDescP descriptor) { return ofdGetObjDescEndian(descriptor); }
uint64_t nlExtObjFileEntry(ofdObjDescP descriptor) { return ofdGetObjDescEntry(descriptor); }
// Readers installed this way pass false as the last argument, like the two COFF readers below;
// only ELF passes true.
void nlExtInstallReader(const char *name, ofdReaderFn reader, ofdDebugReaderFn debugReader) { ofdInstallReader(name, reader, debugReader, false); }
// The engine reads ELF (with DWARF), then the two COFF variants, which read no header for the
// configuration.
void nlExtInstallBuiltinReaders(void) {
    ofdInstallReader("ELF", gelfRead, dwfReadDWARF, true);
    // Neither COFF variant is given a debug reader, so among the built-in readers only ELF comes
    // with one.
    ofdInstallReader("TI-COFF", coffReadCOFF, nullptr, false);
    ofdInstallReader("COFF", coff1ReadCOFF, nullptr, false);
}

// The session's flags and control files.
void nlExtProcRootApplyExtLibs(nlProcRootP procRoot) { cfProcRootApplyExtLibs(procRoot); }
void nlExtPeripheralApplyExtLibs(nlPeripheralP peripheral) { cfExtLibOnPeripheral(peripheral); }
void nlExtApplyPostBuild(nlModuleP root) { cfApplyPostBuild(root); }
void nlExtRegisterSet(nlModuleP root) { cfRegisterSet(root); }
const char *nlExtProcessorApplication(nlProcessorP processor) { return cfProcessorApplication(processor); }
// Walks the values of one flag list. A null *cursor starts it, and the cursor becomes null again
// at the end, so another call after false would start over. value is left alone when nothing is
// found.
bool nlExtNextFlagValue(nlFlagList list, void **cursor, const char **value) {
    // Indexed directly by nlFlagList, so the rows must keep that enum's order: CFC_OBJECT_LOADER
    // is found only if NL_FLAGS_OBJECT_LOADER is 2.
    static const uint32_t types[] = {CFC_ARGV, CFC_ENVP, CFC_OBJECT_LOADER};
    auto entry = cfNextEntryOfType(static_cast<cfEntryP>(*cursor), types[list]);
    *cursor = entry;
    if (!entry) {
        return false;
    }
    *value = cfPlainValue(entry);
    return true;
}

// Peripheral engine.
uint32_t nlExtPSEHeaderSize(void) { return pseHeaderSize(); }
// Peripherals have a group apart from the one that nlExtSchedRootProcessorGroup returns.
void *nlExtSchedRootPeripheralGroup(vmiSchedRootP sched) { return pcSchedRootGetPSEGroup(reinterpret_cast<pcSchedRoot *>(sched)); }
void nlExtPSEInitialize(vmiProcessorP processor, const char *path, void *peripheral, const void *semihost) { pseInitialize(processor, path, peripheral, semihost); }
void nlExtPSESetNoRecursive(vmiProcessorP processor, bool flag) { pseSetNoRecursive(processor, flag); }
void nlExtPSESetDiagnostics(vmiProcessorP processor, uint32_t level) { pseSetDiagnostics(processor, level); }
void nlExtPeripheralFinalise(vmiProcessorP processor) { pseFinalize(processor); }
// Runs on the peripheral's own processor, so its vmiProc must have been created before.
void nlExtPeripheralDocsRead(nlPeripheralP peripheral) { pseInvokeDocConstructor(static_cast<vmiProcessorP>(peripheral->vmiProc)); }
// The view function travels as void * with the port as its companion argument, so the compiler
// will not catch a change to the signature of nlPeripheralNetPortViewValue here.
void nlExtPSEAddNetViewObject(vmiProcessorP processor, nlNetPortP port) { pseAddNetViewObject(processor, port->name, port->description, reinterpret_cast<void *>(nlPeripheralNetPortViewValue), port); }
// The callback is taken as an nlPeripheralNetFn, whereas nlExtNetCallbackInstall takes an
// nlNetInputFn. Both arrive as void *, so the compiler will not notice one handed over for the
// other.
void nlExtPeripheralNetCallbackInstall(vmiProcessorP processor, nlNetPortConnP conn, void *callback, void *userData) { nlPeripheralNetConnCallbackInstall(processor, conn, reinterpret_cast<nlPeripheralNetFn>(callback), userData); }
const char *nlExtGetString(memDomainP domain, uint64_t address) { return memGetString(domain, address); }
