// The run-time processor, memory and bus interface on the processor core, the memory model and
// the documentation tree.
#include "session/runtime_access_ext.h"
#include "pse/pse.h"

#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_intercept.h"
#include "core/pc_query.h"
#include "core/pc_registers.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "core/pc_trace.h"
#include "memory/memory.h"
#include "vmi/doc.h"

namespace {

// Adapts the core, memory and documentation functions to a flat run-time interface whose domains
// and documentation nodes are plain void pointers. Most functions forward one call, fixing
// arguments the interface does not offer or reducing the result to a bool or a number. The dom and
// doc helpers restore the real pointer types, so a handle must come from the matching kind of
// object. No state is kept here: walks take the previous item from the caller, and monitors are
// registered directly with the core or the memory model.
memDomain *dom(void *domain) { return static_cast<memDomain *>(domain); }
docNodeP doc(void *node) { return static_cast<docNodeP>(node); }

// Monitors receive the accessor's platform object; a peripheral program has none.
vmiProcessorP accessorObject(vmiProcessorP processor) {
    // The null test comes first so that pcIsPSE is not asked about a missing accessor.
    // rtExtMonitor hands this function over as the mapping from accessing processor to the object
    // a monitor sees.
    if (!processor || pcIsPSE(processor)) {
        return nullptr;
    }
    return static_cast<vmiProcessorP>(pcGetUserObject(processor));
}

} // namespace

vmiRegGroupCP rtExtNextRegGroup(vmiProcessorP processor, vmiRegGroupCP previous) { return pcGetNextRegGroup(processor, previous); }
vmiRegGroupCP rtExtRegGroupByName(vmiProcessorP processor, const char *name) { return pcGetRegGroupByName(processor, name); }
// The caller chooses the register list through kind here, whereas the lookups by index, name and
// usage fix it to VMI_REGLIST_ALL.
vmiRegInfoCP rtExtNextRegInfo(vmiProcessorP processor, vmiRegGroupCP group, vmiRegInfoCP previous, uint32_t kind) { return pcGetNextRegInfo(processor, group, previous, kind); }
vmiRegInfoCP rtExtIndexedRegInfo(vmiProcessorP processor, uint32_t index) { return pcGetIndexedRegInfo(processor, index, VMI_REGLIST_ALL); }
vmiRegInfoCP rtExtNthRegInfo(vmiProcessorP processor, uint32_t n) { return pcGetNthRegInfo(processor, n); }
vmiRegInfoCP rtExtRegByName(vmiProcessorP processor, const char *name) { return pcGetRegDescByName(processor, name, VMI_REGLIST_ALL); }
vmiRegInfoCP rtExtRegByUsage(vmiProcessorP processor, uint32_t usage) { return pcGetRegDescByUsage(processor, usage, VMI_REGLIST_ALL); }
const char *rtExtRegDescription(vmiRegInfoCP reg) { return pcGetRegDesc(reg); }
// Derived rather than stored: a register counts as coming from a library exactly when the core
// returns an intercept context for it.
bool rtExtRegFromLibrary(vmiProcessorP processor, vmiRegInfoCP reg) { return pcGetInterceptContext(processor, reg) != nullptr; }

vmiExceptionInfoCP rtExtNextException(vmiProcessorP processor, vmiExceptionInfoCP previous) { return pcGetNextExceptionInfo(processor, previous); }
vmiExceptionInfoCP rtExtCurrentException(vmiProcessorP processor) { return pcGetExceptionInfo(processor); }
vmiModeInfoCP rtExtNextMode(vmiProcessorP processor, vmiModeInfoCP previous) { return pcGetNextModeInfo(processor, previous); }
vmiModeInfoCP rtExtCurrentMode(vmiProcessorP processor) { return pcGetModeInfo(processor); }

vmiFifoPortP rtExtNextFifoPort(vmiProcessorP processor, vmiFifoPortP previous) {
    return pcGetNextFifoPort(processor, previous);
}
vmiFifoPortP rtExtFifoPortByName(vmiProcessorP processor, const char *name) {
    return pcGetFifoPortByName(processor, name);
}
vmiProcessorP rtExtParent(vmiProcessorP processor) { return pcGetProcessorParentGroup(processor); }
vmiProcessorP rtExtChild(vmiProcessorP processor) { return pcGetProcessorChild(processor); }
vmiProcessorP rtExtPrevSibling(vmiProcessorP processor) { return pcGetProcessorPrevSibling(processor); }
vmiProcessorP rtExtNextSibling(vmiProcessorP processor) { return pcGetProcessorNextSibling(processor); }
uint32_t rtExtSMPIndex(vmiProcessorP processor) { return pcGetProcessorSMPIndex(processor); }
bool rtExtIsLeaf(vmiProcessorP processor) { return pcIsLeaf(processor); }
// Selects the scope of the walk: 0 visits the children, 1 the descendants, and any other value,
// such as 2 or 7, falls to the default and covers all processors. The callback and its user
// pointer are passed through unchanged.
void rtExtIterate(vmiProcessorP processor, uint32_t which, rtExtProcessorIterFn fn, void *user) {
    switch (which) {
    case 0: pcIterAllChildrenProcessor(processor, fn, user); break;
    case 1: pcIterAllDescendantsProcessor(processor, fn, user); break;
    default: pcIterAllProcessors(processor, fn, user); break;
    }
}
void *rtExtUserObject(vmiProcessorP processor) { return pcGetUserObject(processor); }
const char *rtExtName(vmiProcessorP processor) { return pcGetName(processor); }
const char *rtExtVariant(vmiProcessorP processor) { return pcGetVariant(processor); }
const char *rtExtDescription(vmiProcessorP processor) { return pcGetDescription(processor, nullptr, nullptr, nullptr, nullptr, nullptr); }
const char *rtExtGdbPath(vmiProcessorP processor) { return pcGetGdbPath(processor); }
const char *rtExtGdbFlags(vmiProcessorP processor) { return pcGetGdbFlags(processor); }
const vmiProcInfo *rtExtProcInfo(vmiProcessorP processor) { return pcGetProcInfo(processor); }
// Folds the endian type into a number: 0 for little endian and 1 for anything else.
uint32_t rtExtDataEndian(vmiProcessorP processor) { return pcGetProcessorDataEndian(processor) == VMI_ENDIAN_LITTLE ? 0 : 1; }
void *rtExtInstructionAttrs(vmiProcessorP processor, uint64_t address, uint32_t kind, uint32_t flags) { return pcGetInstructionAttrs(processor, address, 0, 0, kind, flags); }
uint32_t rtExtInstructionBytes(vmiProcessorP processor, uint64_t address) { return pcInstructionBytes(processor, address); }

uint64_t rtExtClocksUntilTime(vmiProcessorP processor, long double time) { return pcGetProcessorClocksUntilTime(processor, time); }
void rtExtSetDerate(vmiProcessorP processor, double factor) { pcSetDerateFactor(processor, 0, factor); }
void rtExtAddDelay(vmiProcessorP processor, long double time) { pcAddProcessorDelay(processor, time); }
long double rtExtDelay(vmiProcessorP processor) { return pcGetProcessorDelay(processor); }
void rtExtAddSkipCycles(vmiProcessorP processor, uint64_t cycles, bool pending) { pcAddSkipCount(processor, cycles, pending); }
uint64_t rtExtSkipCycles(vmiProcessorP processor, uint32_t which) { return pcGetSkipCount(processor, which); }

const char *rtExtDocText(void *node) { return docText(doc(node)); }
uint32_t rtExtDocType(void *node) { return uint32_t(docType(doc(node))); }
uint32_t rtExtDocFieldOffset(void *node) { return docFieldOffset(doc(node)); }
uint32_t rtExtDocFieldWidth(void *node) { return docFieldWidth(doc(node)); }
// Together with rtExtDocNext this lets a caller walk the tree: down through the child, then along
// its siblings. Both return untyped nodes that can go straight back into the other rtExtDoc
// functions.
void *rtExtDocChild(void *node) { return docChild(doc(node)); }
void *rtExtDocNext(void *node) { return docNext(doc(node)); }

// The returned pointer is a memDomain in untyped form, which the functions taking a domain cast
// back with dom.
void *rtExtDataDomain(vmiProcessorP processor) { return pcGetDataDomain(processor); }
// Only a complete transfer counts as success. If 8 bytes are asked for and not all of them can be
// read, the result is false, and the caller does not learn how many were.
bool rtExtDomainRead(void *domain, vmiProcessorP context, uint64_t address, void *buffer, uint32_t bytes) {
    return memReadNByteDomainInContext(dom(domain), address, buffer, bytes, nullptr, MEM_AA_PROCESSOR, context) == MEM_NBYTE_ALL;
}
// Mirrors rtExtDomainRead, including the all-or-nothing result, so false is no proof that memory
// was left unchanged.
bool rtExtDomainWrite(void *domain, vmiProcessorP context, uint64_t address, const void *buffer, uint32_t bytes) {
    return memWriteNByteDomainInContext(dom(domain), address, buffer, bytes, nullptr, MEM_AA_PROCESSOR, context) == MEM_NBYTE_ALL;
}
// Takes a processor instead of a domain and looks up its data domain on every call, so it follows
// whatever domain the core reports at that moment. It uses the debug entry of the memory model
// instead of an access marked MEM_AA_PROCESSOR.
bool rtExtDomainReadDebug(vmiProcessorP processor, uint64_t address, void *buffer, uint32_t bytes) {
    memDomain *data = pcGetDataDomain(processor);
    return memReadNByteDomainDebug(processor, nullptr, data, address, buffer, bytes) == MEM_NBYTE_ALL;
}
bool rtExtDomainWriteDebug(vmiProcessorP processor, uint64_t address, const void *buffer, uint32_t bytes) {
    memDomain *data = pcGetDataDomain(processor);
    return memWriteNByteDomainDebug(processor, nullptr, data, address, buffer, bytes) == MEM_NBYTE_ALL;
}
void rtExtReadAbort(vmiProcessorP processor, uint64_t address) { pcReadOrFetchAbortException(processor, address); }
void rtExtWriteAbort(vmiProcessorP processor, uint64_t address) { pcWriteAbortException(processor, address); }

// Adds or removes a monitor on an address range. With a processor the request goes to the core for
// that processor; without one it goes to the memory domain itself. The kind indexes the tables
// below directly, so it must be 0 for read, 1 for write or 2 for fetch.
void rtExtMonitor(bool add, uint32_t kind, void *domain, vmiProcessorP processor, uint64_t low, uint64_t high, rtExtMonitorFn callback, void *userData, const char *context) {
    // Only the pointer type changes here, no adapter is put in between, so rtExtMonitorFn has to
    // stay call-compatible with memUserCBFn.
    auto cb = reinterpret_cast<memUserCBFn>(callback);
    if (processor) {
        using PcFn = void (*)(vmiProcessorP, memDomain *, uint64_t, uint64_t, memUserCBFn, memProcessorMapFn, void *, const char *);
        // The entries must keep the order read, write, fetch in all four tables, or a monitor
        // would be added for one kind of access and removed for another.
        static const PcFn adds[] = {pcAddReadCallback, pcAddWriteCallback, pcAddFetchCallback};
        static const PcFn removes[] = {pcRemoveReadCallback, pcRemoveWriteCallback, pcRemoveFetchCallback};
        (add ? adds : removes)[kind](processor, dom(domain), low, high, cb, accessorObject, userData, context);
        // Returning here keeps a processor's monitor from being registered a second time on the
        // whole domain.
        return;
    }
    using MemFn = bool (*)(memDomain *, uint64_t, uint64_t, uint64_t, memUserCBFn, memProcessorMapFn, void *, const char *);
    // A separate pair of tables is needed because the memory functions have another signature:
    // they return bool, take no processor and expect one more number, passed as 0.
    static const MemFn adds[] = {memAddReadCallback, memAddWriteCallback, memAddFetchCallback};
    static const MemFn removes[] = {memRemoveReadCallback, memRemoveWriteCallback, memRemoveFetchCallback};
    (add ? adds : removes)[kind](dom(domain), low, high, 0, cb, accessorObject, userData, context);
}

void rtExtInvalidateCode(void *domain, uint64_t low, uint64_t high) { memInvalidateCodeForDomain(dom(domain), low, high, false); }
// Works on host memory, so the range is a start address and a byte count rather than the low and
// high bounds used by rtExtInvalidateCode. The pointer is passed on as an integer.
void rtExtInvalidateNativeCode(pcSchedRoot *sched, void *host, uint64_t bytes) { memInvalidateCodeForNativeDomain(sched, reinterpret_cast<uintptr_t>(host), bytes); }
bool rtExtDefineBridge(void *master, void *slave, uint64_t masterLow, uint64_t masterHigh, uint64_t slaveLow) {
    // Accesses made on the master bus are served by the slave bus's storage.
    return memDefineBridge(dom(slave), dom(master), slaveLow, slaveLow + (masterHigh - masterLow), masterLow, nullptr, false, MEM_PRIV_RWX, ~0ull, 0, "opDynamicBridge");
}
// The bridge is identified by its range on the master side alone; the slave is not needed. The
// wide mask and the zero match the values given when the bridge was defined.
bool rtExtUndefineBridge(void *master, uint64_t low, uint64_t high) { return memUndefineBridge(dom(master), low, high, false, ~0ull, 0, "opDynamicUnbridge"); }
// The memory model takes the privileges before the host pointer, the other way round from this
// function. The domain uses the host storage directly, so the caller must keep it alive while it
// is mapped.
bool rtExtMapNative(void *domain, uint64_t low, uint64_t high, void *host, uint32_t priv) { return memMapNativeMemory(dom(domain), low, high, priv, host, "opMemoryNativeDynamic"); }
bool rtExtNextMappedRange(void *domain, uint64_t *low, uint64_t *high) { return memGetNextMappedRange(dom(domain), low, high, "opBusMappedRangeNext"); }
void rtExtPSESetDiagnostics(vmiProcessorP processor, uint32_t level) { pseSetDiagnostics(processor, level); }
