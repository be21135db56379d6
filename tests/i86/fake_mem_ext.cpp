// Fakes of the memory model's forwarders for tests that run translated code against the real
// memory model: one scheduler root, the execution fixture's processor, and the code generator's
// call-site services reached through the processor's live resume slot, as the core provides them.
#include "fake_mem_ext.h"

#include "exec_fixture.h"

#include "i86/mem_stubs.h"
#include "i86/mem_tags.h"
#include "i86/mem_windows.h"

#include "memory/mem_ext.h"

#include "common/pool.h"

#include <cstdio>
#include <cstdlib>
#include <map>

// Ties the real memory model to the execution fixture's processor, so that translated loads and
// stores can run without the simulator core. A test builds its domains under the root made here,
// and the memory model reaches the root's lists and accounts through accessors that return their
// addresses. While a stub runs, the return address in the live resume slot identifies the call
// site whose region cache is wanted or whose target is to change. Refused accesses, call-site
// changes and pair switches are recorded in one shared state for the tests to read. Many of the
// remaining services do nothing or give a fixed answer.
FakeMemState fakeMem;

// The accessors below hand out pointers to these fields and the memory model changes them in
// place, so the root has to stay at one address while domains exist.
struct pcSchedRoot {
    memDomain *domains = nullptr;
    memDomain *native = nullptr;
    uint64_t **freeAttrs = nullptr;
    memAccounts accounts = {};
    wpListNode triggered = {}, global = {};
};

namespace {

pcSchedRoot root;
std::map<amBlock *, uint32_t> windowMisses;

[[noreturn]] void notFaked(const char *name) {
    fprintf(stderr, "fake forwarder %s called\n", name);
    abort();
}

// Looks the fixture up at each call, so a fixture must be installed before a forwarder that needs
// platform data is reached.
i86PlatformData *pd() { return execFixture->pd; }

void refused(uint64_t address) {
    // The address is recorded before the handler runs, so the handler finds it as the last element
    // of faults.
    fakeMem.faults.push_back(address);
    // The handler is optional, and calling an empty std::function would throw.
    if (fakeMem.onFault)
        fakeMem.onFault();
}

// The return address of translated code's call into the stub that is running.
void *returnPC(vmiProcessorP processor) { return *pcGetProcCore(processor)->liveResume; }

} // namespace

// Builds the pool, accounts and lists at the first call and returns the same root from then on, so
// domains made by different tests share it.
pcSchedRoot *fakeMemRoot() {
    // Without this guard a later call would replace the accounts and reinitialise the lists while
    // domains already depend on them.
    static bool initialised = false;
    if (!initialised) {
        memoryPoolP pool = memoryPoolCreate("i86 memory test", 65536);
        memoryPoolSetBucket(pool, 2048);
        memAccounts &a = root.accounts;
        a.domains = memoryAccountCreate(pool, "domains");
        a.regions = memoryAccountCreate(pool, "regions");
        a.attrs = memoryAccountCreate(pool, "attrs");
        a.dictLinks = memoryAccountCreate(pool, "dictLinks");
        a.asids = memoryAccountCreate(pool, "asids");
        a.devices = memoryAccountCreate(pool, "devices");
        a.hashTables = memoryAccountCreate(pool, "hashTables");
        a.pages = memoryAccountCreate(pool, "pages");
        a.callbacks = memoryAccountCreate(pool, "callbacks");
        wpInitializeList(&root.triggered);
        wpInitializeList(&root.global);
        initialised = true;
    }
    return &root;
}

vmiProcessorP memExtGetCreateDomainContext(pcSchedRoot *) { return nullptr; }
memDomain **memExtGetDomainList(pcSchedRoot *r) { return &r->domains; }
uint64_t ***memExtGetFreeAttrs(pcSchedRoot *r) { return &r->freeAttrs; }
memAccounts *memExtGetAccounts(pcSchedRoot *r) { return &r->accounts; }
memDomain **memExtGetNativeDomainHandle(pcSchedRoot *r) { return &r->native; }
const char *memExtGetRootName(pcSchedRoot *) { return "root"; }
void memExtSchedRootAllocMemory(pcSchedRoot *, int64_t) {}
const char *memExtGetProcessorName(vmiProcessorP) { return "cpu"; }
bool memExtIsPSE(vmiProcessorP) { return false; }
vmiProcessorP memExtGetCurrentProcessor(void) { return execFixture->processor; }
void memExtThreadSuspend(uint32_t) {}
// Returns the address of the field in the processor's core, so a later change of the ASID shows
// through the same pointer.
const uint64_t *memExtGetASID(vmiProcessorP processor) { return &pcGetProcCore(processor)->asid; }
void memExtPushContext(void) {}
void memExtPopContext(void) {}
vmiProcessorP memExtGetDeviceContext(vmiProcessorP processor) { return processor; }
void memExtResumeScheduleProcessor(vmiProcessorP, vmiProcessorP) {}
void memExtRestoreFPEnvCurrent(vmiProcessorP) {}
// The four privilege and alignment fakes record the address, run the handler and then refuse the
// access, whatever the handler has changed.
bool memExtRdPrivException(memDomain *, uint64_t address, uint32_t, void *, uint32_t) {
    refused(address);
    return false;
}
bool memExtWrPrivException(memDomain *, uint64_t address, uint32_t, void *, uint32_t) {
    refused(address);
    return false;
}
uint32_t memExtRdAlignException(memDomain *, uint64_t address, uint32_t, void *, uint32_t) {
    refused(address);
    return 0;
}
uint32_t memExtWrAlignException(memDomain *, uint64_t address, uint32_t, void *, uint32_t) {
    refused(address);
    return 0;
}
// Device exceptions are refused too, but they leave no entry in faults and do not run the handler.
bool memExtRdDeviceException(memDomain *, uint64_t, uint32_t, void *, uint32_t) { return false; }
bool memExtWrDeviceException(memDomain *, uint64_t, uint32_t, void *, uint32_t) { return false; }
bool memExtIsPCSet(vmiProcessorP) { return false; }
// Data and code lookups give the same domain, so a test sets up only fakeMem.data.
memDomain *memExtGetDataDomain(vmiProcessorP) { return fakeMem.data; }
memDomain *memExtGetCodeDomain(vmiProcessorP) { return fakeMem.data; }
void memExtSetRWAbort(vmiProcessorP, bool) {}
bool memExtGetRWAbort(vmiProcessorP) { return false; }
vmiProcessorP memExtSetCurrentProcessor(vmiProcessorP processor) { return processor; }
bool memExtSetInCallback(vmiProcessorP, bool) { return false; }
void memExtSetStopNextBreakpoint(vmiProcessorP, uint32_t) {
    notFaked("memExtSetStopNextBreakpoint");
}
void memExtRemorphVolatile(void) { notFaked("memExtRemorphVolatile"); }
// Nothing is switched here. The count covers all requests, while pairBlock keeps just the latest
// block.
void memExtSwitchPairBlockWindow(vmiProcessorP, amBlock *block) {
    fakeMem.pairSwitches++;
    fakeMem.pairBlock = block;
}
wpListNode *memExtGetTriggeredList(pcSchedRoot *r) { return &r->triggered; }
wpListNode *memExtGetGlobalList(pcSchedRoot *r) { return &r->global; }
amDict *memExtGetCurrentDict(vmiProcessorP) { return nullptr; }
void memExtSetCurrentDict(vmiProcessorP, amDict *) {}
void memExtSetVAToPAWindow(vmiProcessorP, uint64_t, uint64_t, uint64_t) {}
pcSchedRoot *memExtSchedRootCurrent(void) { return fakeMemRoot(); }

// The code generator's memory tags must not outlive the region layout they were made for, so a
// change is passed on to it.
void memExtRegionsChanged() { i86InvalidateMemTags(); }
// The cache belongs to a call site, not to the processor as a whole. The return address selects
// it, so this is meaningful only while a stub called from translated code is running.
memRegion **memExtGetRegionCache(vmiProcessorP processor) {
    return i86GetRegionCache(pd(), returnPC(processor));
}
void memExtSetCall(vmiProcessorP processor, void *stub) {
    // The return address lies just past the call instruction, which is how i86SetCall is told
    // which call to point at the new stub. Counting here lets a test check how often a site was
    // re-targeted.
    fakeMem.setCalls++;
    i86SetCall(stub, returnPC(processor));
}
// The callback lookups ignore the processor argument and use the fixture's platform data.
void *memExtGetReadCB(vmiProcessorP, uint32_t f, uint32_t a) { return i86GetReadCB(pd(), f, a); }
void *memExtGetWriteCB(vmiProcessorP, uint32_t f, uint32_t a) { return i86GetWriteCB(pd(), f, a); }
void *memExtGetTryReadCB(vmiProcessorP, uint32_t f, uint32_t a) {
    return i86GetTryReadCB(pd(), f, a);
}
void *memExtGetTryWriteCB(vmiProcessorP, uint32_t f, uint32_t a) {
    return i86GetTryWriteCB(pd(), f, a);
}
void *memExtGetWindowCB(vmiProcessorP, uint32_t f, uint32_t a) {
    return i86GetWindowCB(pd(), f, a);
}

void memExtEnableMemFence(pcSchedRoot *) {}
uint32_t memExtCountRange(amDict *, uint64_t, uint64_t) { return 0; }
bool memExtGetFirstBlockAddressInRange(amDict *, uint64_t *, uint64_t, uint64_t) { return false; }
uint32_t memExtInvalidateRange(amDict *, uint64_t, uint64_t, uint32_t) { return 0; }
void memExtEnableExecute(amDict *, uint64_t, uint64_t) {}
void memExtDisableExecute(amDict *, uint64_t, uint64_t) {}
bool memExtBreakpointInRange(amDict *, uint64_t, uint64_t) { return false; }
amDict *memExtGetVMPairDict(amDict *) { return nullptr; }
uint32_t memExtGetDictVMMode(amDict *) { return 0; }
// Handing back the same block means that no new translation takes its place; only the request is
// counted.
amBlock *memExtNotifyWindowMiss(amBlock *block) {
    fakeMem.replacedBlocks++;
    return block;
}
// The map creates a missing entry with value zero, so a block that has not been seen has no
// misses.
uint32_t memExtGetWindowMissCount(amBlock *block) { return windowMisses[block]; }
void memExtSetWindowMissCount(amBlock *block, uint32_t count) { windowMisses[block] = count; }
void memExtFetchMonitor(memDomain *, uint64_t, uint32_t, const void *) {}
bool memExtGetPeriphDeviceRWInfo(vmiProcessorP, memDeviceReadFn *, memDeviceWriteFn *, void **,
                                 void *) {
    return false;
}
void *memExtObjDescByAddr(memDomain *, void *, uint64_t *, uint32_t) { return nullptr; }
