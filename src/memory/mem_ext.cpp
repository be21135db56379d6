// The memory model's forwarders. Each one reaches a service of another subsystem; where that
// service is not part of the build, the forwarder ends the run naming it.

#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_proc_core.h"
#include "core/pc_query.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "dict/dict.h"
#include "dict/dict_layout.h"
#include "i86/mem_stubs.h"
#include "i86/mem_tags.h"
#include "i86/mem_windows.h"
#include "memory/mem_ext.h"
#include "nmi/nmi_driver.h"
#include "objfile/objfile.h"
#include "platform/nl_build.h"
#include "pse/pse.h"

namespace {

// The call site of translated code that reached the memory model: where the stub returns to.
void *returnPC(vmiProcessorP processor) { return pcGetReturnPC(processor); }

// Bits 30-31 of a block's size word count its consecutive memory-window misses.
constexpr uint32_t WINDOW_MISS_SHIFT = 30;

} // namespace

// Lets the memory model call the processor core, the code dictionaries, the stub generator and
// other subsystems without including their headers itself. Control goes straight through: a call
// arrives with opaque handles, is passed to the owning subsystem with casts or fixed extra
// arguments where the signatures differ, and the result comes straight back. No state is kept
// here; what changes lives in the processor, scheduler root, dictionary or block passed in. A few
// functions do small work of their own, such as packing the window-miss count into a block or
// marking a processor as inside a callback. The call-site functions depend on the processor's
// return PC, so they are only meaningful while a stub called from translated code is running.
vmiProcessorP memExtGetCreateDomainContext(pcSchedRoot *root) { return pcGetCreateDomainContext(root); }
memDomain **memExtGetDomainList(pcSchedRoot *root) { return pcSchedGetDomainList(root); }
uint64_t ***memExtGetFreeAttrs(pcSchedRoot *root) { return pcSchedGetFreeAttrs(root); }
memAccounts *memExtGetAccounts(pcSchedRoot *root) { return pcSchedRootGetMemAccounts(root); }
memDomain **memExtGetNativeDomainHandle(pcSchedRoot *root) { return pcSchedGetNativeDomainHandle(root); }
// Hands out a pointer to the flag rather than its value, so a caller can change the root's setting
// in place.
bool *memExtSchedRootDisableMemSaveRestore(pcSchedRoot *root) { return pcSchedRootDisableMemSaveRestore(root); }
const char *memExtGetRootName(pcSchedRoot *root) { return pcSchedRootGetName(root); }
void **memExtGetMMCList(pcSchedRoot *root) { return pcSchedRootGetMMCList(root); }
// Reaches the same list head as memExtGetMMCList, so a change made through one is seen through the
// other.
void **mmcExtGetList(pcSchedRoot *root) { return pcSchedRootGetMMCList(root); }
void memExtSchedRootAllocMemory(pcSchedRoot *root, int64_t bytes) { pcSchedRootAllocMemory(root, bytes); }
const char *memExtGetProcessorName(vmiProcessorP processor) { return pcGetName(processor); }
vmiProcessorP memExtGetCurrentProcessor(void) { return pcGetCurrentProcessor(); }
bool memExtIsPSE(vmiProcessorP processor) { return pcIsPSE(processor); }
bool memExtCheckICountCeiling(vmiProcessorP processor) { return pcSchedCheckICountCeiling(processor); }
uint64_t memExtGetFullPC(vmiProcessorP processor) { return pcGetFullPC(processor); }
bool memExtInSyncRange(vmiProcessorP processor, uint64_t address) { return pcInSyncRange(processor, address); }
uint64_t memExtGetExactICount(vmiProcessorP processor) { return pcGetExactICount(processor); }
// The last argument of pcDisassemble is fixed at 0, so the memory model cannot choose another
// value for it.
const char *memExtDisassemble(vmiProcessorP processor, uint64_t address) { return pcDisassemble(processor, address, 0); }
const char *memExtGetLabel(vmiProcessorP processor, uint64_t address) {
    // The lookup needs somewhere to put the offset, but it is dropped here: callers get the symbol
    // name alone and cannot tell how far into the symbol the address lies.
    uint64_t offset = 0;
    return pcSymbolLookup(processor, address, &offset);
}
void memExtIncrementRaceCount(pcSchedRoot *root) { pcSchedIncrementRaceCount(root); }
void memExtThreadSuspend(uint32_t reason) { pcThreadSuspendInt(reason); }
// The const pointer lets the memory model read the ASID through the core's pointer but not change
// it that way.
const uint64_t *memExtGetASID(vmiProcessorP processor) { return pcGetASIDP(processor); }
// The protected region of the current processor; a foreign caller without one has nothing to
// bracket.
void memExtPushContext(void) {
    // The processor is looked up afresh here and again in memExtPopContext, with nothing
    // remembered in between. A push and its pop therefore act on the same processor only if the
    // same one is current at both calls.
    if (vmiProcessorP processor = pcGetCurrentProcessor()) {
        pcEnterProtectedRegion(processor);
    }
}
void memExtPopContext(void) {
    // Exits the region of whichever processor is current now, so a callback that switched
    // processors must have been undone (memExtResumeScheduleProcessor) before this runs.
    if (vmiProcessorP processor = pcGetCurrentProcessor()) {
        pcExitProtectedRegion(processor);
    }
}
// Context device callbacks receive the processor that made the access.
vmiProcessorP memExtGetDeviceContext(vmiProcessorP processor) { return processor; }
// A device callback that switched processors: the one that made the access becomes current
// again, the one the callback left current is descheduled.
void memExtResumeScheduleProcessor(vmiProcessorP processor, vmiProcessorP now) { pcResumeScheduleProcessor(processor, now); }
void memExtRestoreFPEnvCurrent(vmiProcessorP processor) { pcRestoreFPEnvCurrent(processor); }
// The parameters are domain, address, size, buffer and mode, in the same order for all six
// exception forwarders. The result matters: mapRangePriv looks a refused range up once more only
// when the handler allows it.
bool memExtRdPrivException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) { return pcReadPrivException(d, a, s, b, m); }
bool memExtWrPrivException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) { return pcWritePrivException(d, a, s, b, m); }
// The alignment handlers' results stay a full uint32_t, unlike the privilege and device ones, so
// the value itself reaches the caller and not just yes or no.
uint32_t memExtRdAlignException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) { return pcReadAlignException(d, a, s, b, m); }
uint32_t memExtWrAlignException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) { return pcWriteAlignException(d, a, s, b, m); }
// The core's result is reduced to a bool by the comparison with 0, so any nonzero value counts as
// true and its exact value is lost.
bool memExtRdDeviceException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) { return pcReadDeviceException(d, a, s, b, m) != 0; }
bool memExtWrDeviceException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) { return pcWriteDeviceException(d, a, s, b, m) != 0; }
bool memExtIsPCSet(vmiProcessorP processor) { return pcIsPCSet(processor); }
memDomain *memExtGetDataDomain(vmiProcessorP processor) { return pcGetDataDomain(processor); }
memDomain *memExtGetCodeDomain(vmiProcessorP processor) { return pcGetCodeDomain(processor); }
void memExtSetRWAbort(vmiProcessorP processor, bool flag) { pcSetRWAbort(processor, flag); }
bool memExtGetRWAbort(vmiProcessorP processor) { return pcGetRWAbort(processor); }
vmiProcessorP memExtSetCurrentProcessor(vmiProcessorP processor) { return pcSetCurrentProcessor(processor); }
bool memExtSetInCallback(vmiProcessorP processor, bool flag) {
    // The old state must be read before the flag changes, because it is the return value. Passing
    // that value back later restores the mark correctly when callbacks nest: setting it inside a
    // callback returns true, and restoring true leaves the outer mark in place.
    bool was = pcGetFlag(processor, PC_CF_FETCH);
    if (flag) {
        pcSetFlag(processor, PC_CF_FETCH);
    } else {
        pcClearFlag(processor, PC_CF_FETCH);
    }
    return was;
}
// The reason travels as a plain integer and is converted to pcStopReason unchecked, so callers
// must pass a value of that enumeration.
void memExtSetStopNextBreakpoint(vmiProcessorP processor, uint32_t reason) { pcSetStopNextBreakpoint(processor, pcStopReason(reason)); }
void memExtRemorphVolatile(void) { pcRemorphVolatile(); }
void memExtSwitchPairBlockWindow(vmiProcessorP processor, amBlock *block) { pcSwitchPairBlockWindow(processor, block); }
// The cast is unchecked: the core's triggered list and global list must really be made of
// wpListNode records.
wpListNode *memExtGetTriggeredList(pcSchedRoot *root) { return static_cast<wpListNode *>(pcGetTriggeredList(root)); }
wpListNode *memExtGetGlobalList(pcSchedRoot *root) { return static_cast<wpListNode *>(pcGetGlobalList(root)); }
amDict *memExtGetCurrentDict(vmiProcessorP processor) { return pcGetDict(processor); }
void memExtSetCurrentDict(vmiProcessorP processor, amDict *dict) { pcSetDict(processor, dict); }
void memExtSetVAToPAWindow(vmiProcessorP processor, uint64_t low, uint64_t high, uint64_t offset) { pcSetPhysicalWindow(processor, low, high, offset); }

// The platform layer has its own type for the root; the cast assumes that both types name the same
// object.
pcSchedRoot *memExtSchedRootCurrent(void) { return reinterpret_cast<pcSchedRoot *>(nlSchedRootCurrent()); }

// Called by regionsChanged() after it has bumped memRegionsGeneration. It takes no region, so the
// code generator is not told which one changed.
void memExtRegionsChanged() { i86InvalidateMemTags(); }
// The cache slot is found from the return PC, so it belongs to the call site in translated code
// and not to the processor as a whole.
memRegion **memExtGetRegionCache(vmiProcessorP processor) { return i86GetRegionCache(pcGetPlatformData(processor), returnPC(processor)); }
// Points the call site that led here at another stub, so later runs of that site go there
// directly. Note the argument order: i86SetCall takes the stub first.
void memExtSetCall(vmiProcessorP processor, void *stub) { i86SetCall(stub, returnPC(processor)); }
// The stub is looked up in the processor's platform data; f is the access flags and a the stub
// attributes. The window variant takes window flags as f instead.
void *memExtGetReadCB(vmiProcessorP processor, uint32_t f, uint32_t a) { return i86GetReadCB(pcGetPlatformData(processor), f, a); }
void *memExtGetWriteCB(vmiProcessorP processor, uint32_t f, uint32_t a) { return i86GetWriteCB(pcGetPlatformData(processor), f, a); }
void *memExtGetTryReadCB(vmiProcessorP processor, uint32_t f, uint32_t a) { return i86GetTryReadCB(pcGetPlatformData(processor), f, a); }
void *memExtGetTryWriteCB(vmiProcessorP processor, uint32_t f, uint32_t a) { return i86GetTryWriteCB(pcGetPlatformData(processor), f, a); }
void *memExtGetWindowCB(vmiProcessorP processor, uint32_t f, uint32_t a) { return i86GetWindowCB(pcGetPlatformData(processor), f, a); }

void memExtEnableMemFence(pcSchedRoot *root) { amEnableMemFence(root); }
uint32_t memExtCountRange(amDict *dict, uint64_t low, uint64_t high) { return amCountRange(dict, low, high); }
bool memExtGetFirstBlockAddressInRange(amDict *dict, uint64_t *address, uint64_t low, uint64_t high) { return amGetFirstBlockAddressInRange(dict, address, low, high); }
// The last argument of amInvalidateRange is not offered to the memory model and is always null.
uint32_t memExtInvalidateRange(amDict *dict, uint64_t low, uint64_t high, uint32_t reason) { return amInvalidateRange(dict, low, high, reason, nullptr); }
void memExtEnableExecute(amDict *dict, uint64_t low, uint64_t high) { amAddressEnableExecute(dict, low, high); }
void memExtDisableExecute(amDict *dict, uint64_t low, uint64_t high) { amAddressDisableExecute(dict, low, high); }
bool memExtBreakpointInRange(amDict *dict, uint64_t low, uint64_t high) { return amBreakpointInRange(dict, low, high); }
amDict *memExtGetVMPairDict(amDict *dict) { return amGetVMPairDict(dict); }
uint32_t memExtGetDictVMMode(amDict *dict) { return amGetDictVMMode(dict); }
amBlock *memExtNotifyWindowMiss(amBlock *block) { return amNotifyWindowMiss(block); }
// The shift leaves just the top two bits, so the result is 0 to 3. For example, a size word of
// 0x80000120 gives 2, while the 0x120 below is the rest of the word.
uint32_t memExtGetWindowMissCount(amBlock *block) { return block->sizeWord >> WINDOW_MISS_SHIFT; }
void memExtSetWindowMissCount(amBlock *block, uint32_t count) {
    // Clears the two count bits and puts in the new ones, leaving the lower 30 bits alone:
    // 0x80000120 with count 3 becomes 0xC0000120. The count is masked to two bits, so 4 is stored
    // as 0; a caller that counts up must act before passing 3.
    block->sizeWord = (block->sizeWord & ~(3u << WINDOW_MISS_SHIFT)) | ((count & 3) << WINDOW_MISS_SHIFT);
}

// All four arguments go through unchanged, the domain included.
void memExtFetchMonitor(memDomain *domain, uint64_t address, uint32_t bytes, const void *data) { nmiFetchMonitor(domain, address, bytes, data); }

// Without the peripheral engine no peripheral device exists whose dispatch could replace a
// device's callbacks.
bool memExtGetPeriphDeviceRWInfo(vmiProcessorP processor, memDeviceReadFn *read, memDeviceWriteFn *write, void **userData, void *description) { return pseGetDeviceRWInfo(processor, reinterpret_cast<void **>(read), reinterpret_cast<void **>(write), userData, description); }

void *memExtObjDescByAddr(memDomain *domain, void *first, uint64_t *address, uint32_t flag) {
    // The caller's chain head arrives untyped and must be an object file descriptor. The address
    // is passed by pointer, so the callee can change the caller's copy; any nonzero flag counts as
    // true.
    return ofdObjFileByAddressDomain(domain, static_cast<ofdObjDescP>(first), address, flag != 0);
}
