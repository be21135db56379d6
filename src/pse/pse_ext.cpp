// Forwarders of the peripheral engine to the processor core, the scheduler, the memory model and
// the program loader.
#include "pse/pse_ext.h"

#include "core/pc_core.h"
#include "core/pc_except.h"
#include "core/pc_count.h"
#include "core/pc_intercept.h"
#include "core/pc_query.h"
#include "core/pc_save.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "debug/http_server.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "session/runtime_control.h"

// Passes each request of the peripheral engine to the processor core, the scheduler, the memory
// model, the object file reader or the HTTP server, so the engine needs none of their headers. No
// state is kept here: a scheduler root, processor, memory domain, program descriptor or channel id
// comes in with the call and goes straight on. Most functions forward their arguments unchanged;
// the others fix options the engine has no say in, or reduce a richer result to a bool or an id.
// Program loading yields a descriptor that the entry and symbol lookups then take, and opening an
// HTTP channel yields the id that the later channel calls need.
bool pseExtTriggerSystemEvent(pcSchedRoot *root, uint32_t index) { return pcSchedRootTriggerSystemEvent(root, index); }
// The position of the walk is the previous processor itself, so it must still exist when the next
// one is asked for.
vmiProcessorP pseExtNextPeripheral(pcSchedRoot *root, vmiProcessorP previous) { return pcGetNextPSEInOrder(root, previous); }
pcSchedRoot *pseExtSchedRoot(vmiProcessorP processor) { return pcGetSchedRoot(processor); }
long double pseExtGetCurrentTime(pcSchedRoot *root) { return pcSchedRootGetCurrentTime(root); }
long double pseExtGetLocalTime(vmiProcessorP processor) { return pcGetProcessorTime(processor); }
// The returned event is the handle that pseExtDeleteEvent takes, together with the same root. The
// callback has to match pseSchedEventFn exactly, because it is passed on without a cast.
pcSchedEvent *pseExtAllocEvent(pcSchedRoot *root, pseSchedEventFn callback, void *userData, void *object, long double time) { return pcSchedAllocEvent(root, callback, userData, object, time); }
void pseExtDeleteEvent(pcSchedRoot *root, pcSchedEvent *event) { pcSchedDeleteEvent(root, event); }
void **pseExtActiveThreadList(pcSchedRoot *root) { return pcSchedRootGetActiveThreadList(root); }
void **pseExtQuantumThreadList(pcSchedRoot *root) { return pcSchedRootGetQuantumThreadList(root); }
void *pseExtCallbackRecord(pcSchedRoot *root) { return pcGetSchedRootRecInfo(root); }
void pseExtSimulationFinish(pcSchedRoot *root) { pcSchedRootSimulationFinish(root, true); }
void pseExtSchedSetParallelPSE(pcSchedRoot *root) { pcSchedSetParallelPSE(root, true); }
void *pseExtEventMutex(pcSchedRoot *root) { return pcSchedRootGetEventMutex(root); }
void *pseExtEventCond(pcSchedRoot *root) { return pcSchedRootGetEventCond(root); }

vmiProcessorP pseExtCurrentProcessor(void) { return pcGetCurrentProcessor(); }
bool pseExtIsPSE(vmiProcessorP processor) { return pcIsPSE(processor); }
void *pseExtHeader(vmiProcessorP processor) { return pcGetPSEHeader(processor); }
const void *pseExtPSEAttrs(vmiProcessorP processor) { return pcGetPSEAttrs(processor); }
const char *pseExtName(vmiProcessorP processor) { return pcGetName(processor); }
const char *pseExtThreadName(vmiProcessorP processor) { return pcGetThreadName(processor); }
void pseExtSetThreadName(vmiProcessorP processor, const char *name) { pcSetThreadName(processor, name); }
void pseExtRunPSE(vmiProcessorP processor, uint32_t mode, bool detached) { pcRunPSE(processor, mode, detached); }
// The last argument is fixed at false, so callers cannot choose it. Here base comes before source,
// whereas pseExtTerminateThread takes the thread first and its base second; both are
// vmiProcessorP, so the compiler does not catch a swap.
vmiProcessorP pseExtCreateThread(vmiProcessorP base, vmiProcessorP source, const char *name, uint64_t startPC) { return pcCreatePSEThread(base, source, name, startPC, false); }
void pseExtClonePSEState(vmiProcessorP destination, vmiProcessorP source) { pcClonePSEState(destination, source); }
void pseExtTerminateThread(vmiProcessorP thread, vmiProcessorP base, bool isCallback) { pcTerminatePSEThread(thread, base, isCallback); }
void pseExtDeleteDeadThreads(vmiProcessorP base) { pcDeleteDeadPSEThreads(base); }
vmiProcessorP pseExtGetRunProcessor(vmiProcessorP processor) { return pcGetRunProcessor(processor); }
// True for PC_SR_EXIT alone; a processor stopped for another reason counts as not exited.
bool pseExtHasExited(vmiProcessorP processor) { return pcGetStopReason(processor) == PC_SR_EXIT; }
uint64_t pseExtGetPC(vmiProcessorP processor) { return pcGetPC(processor, nullptr); }
void pseExtSetPC(vmiProcessorP processor, uint64_t pc) { pcSetPC(processor, pc); }
void pseExtSetPCInitial(vmiProcessorP processor, uint64_t pc) { pcSetPCInitial(processor, pc); }
void pseExtYieldNext(vmiProcessorP processor) { pcYieldNext(processor); }
void pseExtBlockNext(vmiProcessorP processor) { pcBlockNext(processor); }
bool pseExtDoUnblock(vmiProcessorP processor, uint64_t count) { return pcDoUnblock(processor, count); }
void pseExtRestartNow(vmiProcessorP processor) { pcRestartNow(processor); }
void pseExtRemorphNext(vmiProcessorP processor) { pcRemorphNext(processor); }
// Neither this call nor pseExtFinishNext names a processor, so a caller cannot direct them at a
// particular one.
void pseExtStopNext(void) { pcStopNext(); }
void pseExtFinishNext(int32_t status) { pcFinishNext(status); }
uint64_t pseExtExecutedICount(vmiProcessorP processor) { return pcGetExecutedICount(processor); }
memDomain *pseExtDataDomain(vmiProcessorP processor) { return pcGetDataDomain(processor); }
void pseExtSetPackageIntercepts(vmiProcessorP processor, const itcCallDesc *table) { pcSetPackageIntercepts(processor, table); }
// The interface takes attrs as an untyped pointer and the cast here is unchecked, so it must
// really point to an ossAttrs.
void pseExtCreateInterceptLibrary(vmiProcessorP processor, const void *attrs, const char *name) { pcCreateInterceptLibrary(processor, static_cast<const ossAttrs *>(attrs), name, nullptr, true); }
void pseExtInitIntercepts(vmiProcessorP processor) { pcInitIntercepts(processor); }
void pseExtSetObjDesc(vmiProcessorP processor, ofdObjDescP program) { pcSetPSEObjDesc(processor, program); }
bool pseExtProcessorSave(srSaveCxt *cxt, vmiProcessorP processor) { return pcSave(cxt, processor); }
bool pseExtProcessorRestore(srRestoreCxt *cxt, vmiProcessorP processor) { return pcRestore(cxt, processor); }
vmiProcessorP pseExtGetProcessorByName(pcSchedRoot *root, const char *name) { return pcGetProcessorByName(root, name); }

const char *pseExtGetString(memDomain *domain, uint64_t address) { return memGetString(domain, address); }
// The address is given twice, as the place to access and again after the null processor argument.
// A transfer that falls short gives false just like one that fails outright: if 4 of 8 bytes are
// moved, the result is false, so the buffer should not be relied on then.
bool pseExtReadNByteDomain(memDomain *domain, uint64_t address, void *buffer, uint64_t bytes) { return memReadNByteDomain(domain, address, buffer, bytes, nullptr, address, MEM_AA_ARTEFACT) == MEM_NBYTE_ALL; }
bool pseExtWriteNByteDomain(memDomain *domain, uint64_t address, const void *buffer, uint64_t bytes) { return memWriteNByteDomain(domain, address, buffer, bytes, nullptr, address, MEM_AA_ARTEFACT) == MEM_NBYTE_ALL; }
// MEM_PROTECT_SET makes privilege the new setting of the range, where pseExtRemovePrivilege only
// takes the given bits away. On a range that is readable and writable, passing the write bit here
// leaves it write-only; passing it there leaves it read-only.
bool pseExtProtectMemory(memDomain *domain, uint64_t low, uint64_t high, uint32_t privilege, const char *name) { return memProtectMemory(domain, low, high, privilege, MEM_PROTECT_SET, name); }

ofdObjDescP pseExtReadProgram(memDomain *domain, vmiProcessorP processor, const char *path) { return ofdReadObjectFile(domain, processor, path, nullptr, "peripheral model", 0, nullptr, 0, nullptr, true, false); }
uint64_t pseExtProgramEntry(ofdObjDescP program) { return ofdGetObjDescEntry(program); }
// Looks the name up in the program's symbols and writes the address only when it is found. On
// false, *address keeps its old value, so callers must test the result before using it.
bool pseExtSymbolAddress(ofdObjDescP program, const char *name, uint64_t *address) {
    labSimLabelP label = ofdGetSymbolByName(program, name);
    // The label is tested, not its address, so a symbol located at address 0 still counts as
    // found.
    if (label) {
        *address = ofdGetLabelAddr(label);
    }
    return label != nullptr;
}

memDomain *pseExtExternalDataDomain(vmiProcessorP processor) { return pcGetExternalDataDomain(processor); }
// With targetLow 0x1000 and sourceLow 0x8000, an access to source address 0x8010 reaches target
// address 0x1010. The size of the window comes from the target bounds, which is why no upper
// source address is passed. The bridge itself is given MEM_PRIV_RWX.
bool pseExtDefineBridge(memDomain *target, memDomain *source, uint64_t targetLow, uint64_t targetHigh, uint64_t sourceLow, const char *name) { return memDefineBridge(target, source, targetLow, targetHigh, sourceLow, nullptr, false, MEM_PRIV_RWX, ~0ull, 0, name); }
// Passes the same ~0ull and 0 pair as pseExtDefineBridge; change the two together.
bool pseExtUndefineBridge(memDomain *domain, uint64_t low, uint64_t high, const char *name) { return memUndefineBridge(domain, low, high, false, ~0ull, 0, name); }
// The kind is fixed to MEM_RAM, and domain moves from first place to after privilege.
bool pseExtDefineMemory(memDomain *domain, uint64_t low, uint64_t high, uint32_t privilege, const char *name) { return memDefineMemory(MEM_RAM, low, high, privilege, domain, name); }
bool pseExtRemovePrivilege(memDomain *domain, uint64_t low, uint64_t high, uint32_t privilege, const char *name) { return memProtectMemory(domain, low, high, privilege, MEM_PROTECT_REMOVE, name); }
uint32_t pseExtGetAddressRangeMapped(memDomain *domain, uint64_t low, uint64_t high, uint32_t access) { return memGetAddressRangeMapped(domain, low, high, access); }
void pseExtSetAccessAborted(memDomain *domain, bool flag) { memSetAccessAborted(domain, flag); }
uint64_t pseExtGetDomainAddressMask(memDomain *domain) { return memGetDomainAddressMask(domain); }
bool pseExtDefinePeripheralCB(vmiProcessorP processor, memDomain *domain, void *callbacks, uint64_t low, uint64_t high, uint32_t deviceFlag, const char *name) { return memDefinePeripheralCB(processor, domain, callbacks, low, high, deviceFlag, name); }
// Differs from pseExtReadNByteDomain only in MEM_AA_PROCESSOR, which marks the access as a
// processor's own instead of an artefact of the simulator. Choose between them by who is making
// the access.
bool pseExtReadBus(memDomain *domain, uint64_t address, void *buffer, uint64_t bytes) { return memReadNByteDomain(domain, address, buffer, bytes, nullptr, address, MEM_AA_PROCESSOR) == MEM_NBYTE_ALL; }
bool pseExtWriteBus(memDomain *domain, uint64_t address, const void *buffer, uint64_t bytes) { return memWriteNByteDomain(domain, address, buffer, bytes, nullptr, address, MEM_AA_PROCESSOR) == MEM_NBYTE_ALL; }
// Failed reads and failed fetches share one core call; writes have their own.
void pseExtReadAbortException(vmiProcessorP processor, uint64_t address) { pcReadOrFetchAbortException(processor, address); }
void pseExtWriteAbortException(vmiProcessorP processor, uint64_t address) { pcWriteAbortException(processor, address); }

// HTTP visualisation.
uint32_t pseExtHTTPPortParam(vmiProcessorP peripheral) { return nlProcessorParamUns32("BHM HTTP", peripheral, "httpvisportnum", nullptr); }
uint32_t pseExtHTTPOpen(vmiProcessorP peripheral, uint32_t port, const char *directory, recStateP recState, bool recording, bool replaying, uint64_t get, uint64_t post, uint64_t bufferAddress, uint32_t bufferSize, uint64_t userData) {
    // The channel pointer stays on this side; the engine gets a 32-bit id made from it.
    return HTTPPSEChannelHandle(HTTPPSEOpen(peripheral, port, directory, recState, recording, replaying, get, post, bufferAddress, bufferSize, userData));
}
// The id is turned back into a channel on each call. The lookup also takes the peripheral, so an
// id has to be used with the peripheral that opened it.
void pseExtHTTPAppendBuffer(vmiProcessorP peripheral, uint32_t channel, const char *text) { HTTPAppendBuffer(HTTPPSEChannelByHandle(peripheral, channel), text); }
void pseExtHTTPTruncateBuffer(vmiProcessorP peripheral, uint32_t channel, uint32_t count) { HTTPTruncateBuffer(HTTPPSEChannelByHandle(peripheral, channel), count); }
void pseExtHTTPSend(vmiProcessorP peripheral, uint32_t channel) { HTTPSend(HTTPPSEChannelByHandle(peripheral, channel)); }
void pseExtHTTPClose(vmiProcessorP peripheral, uint32_t channel) { HTTPClose(HTTPPSEChannelByHandle(peripheral, channel)); }
