// Fakes of the memory model's forwarders; the same signatures as src/memory/mem_ext.cpp.

#include "mem_fakes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "common/async_state.h"
#include "memory/mem_ext.h"

// The one state behind the forwarders: a test sets hooks and fields here and reads the counters
// and logs back. fakesReset assigns over it in place, so its address and that of fakes.root stay
// the same between tests.
memFakes fakes;

namespace {

// Changes every register a C function may change, as a callee deep inside the memory model
// could; proves that the assembly routines keep what their callers hold.
void fakeClobber() {
    if (!fakes.clobber) {
        return;
    }
    // The patterns differ per integer register, so a value lost in a failing test names its
    // register, for example 0x3333 for rdx; pcmpeqd of a register with itself sets all its bits.
    // The clobber list makes the compiler keep its own values elsewhere, so only a caller in
    // assembly that relies on these registers notices.
    asm volatile("mov $0x1111, %%rax\n\tmov $0x2222, %%rcx\n\tmov $0x3333, %%rdx\n\t"
                 "mov $0x4444, %%rsi\n\tmov $0x5555, %%rdi\n\tmov $0x6666, %%r8\n\t"
                 "mov $0x7777, %%r9\n\tmov $0x8888, %%r10\n\tmov $0x9999, %%r11\n\t"
                 "pcmpeqd %%xmm0, %%xmm0\n\tpcmpeqd %%xmm1, %%xmm1\n\tpcmpeqd %%xmm2, %%xmm2\n\t"
                 "pcmpeqd %%xmm3, %%xmm3\n\tpcmpeqd %%xmm4, %%xmm4\n\tpcmpeqd %%xmm5, %%xmm5\n\t"
                 "pcmpeqd %%xmm6, %%xmm6\n\tpcmpeqd %%xmm7, %%xmm7\n\tpcmpeqd %%xmm8, %%xmm8\n\t"
                 "pcmpeqd %%xmm9, %%xmm9\n\tpcmpeqd %%xmm10, %%xmm10\n\tpcmpeqd %%xmm11, %%xmm11\n\t"
                 "pcmpeqd %%xmm12, %%xmm12\n\tpcmpeqd %%xmm13, %%xmm13\n\tpcmpeqd %%xmm14, %%xmm14\n\t"
                 "pcmpeqd %%xmm15, %%xmm15"
                 :
                 :
                 : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm0", "xmm1",
                   "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                   "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
}

memoryPoolP pool;

// Both ranges include their ends, so one shared byte is enough: 0x100:0x10f overlaps 0x10f:0x200
// but not 0x110:0x200.
bool overlaps(const std::pair<uint64_t, uint64_t> &block, uint64_t low, uint64_t high) {
    return block.first <= high && block.second >= low;
}

} // namespace

// Works through the root in fakes, so it has to run before fakes is overwritten and before the
// pool behind the root's accounts is deleted.
void fakesTearDown(void) {
    memDomainDeleteAll(&fakes.root);
}

void fakesReset(void) {
    if (pool) {
        fakesTearDown();
        memoryPoolDelete(pool);
    }
    // Drops the hooks, logs and counters of the last test. The list heads and accounts are set up
    // after it because the assignment would wipe them.
    fakes = memFakes();
    wpInitializeList(&fakes.root.triggered);
    wpInitializeList(&fakes.root.global);
    pool = memoryPoolCreate("memtest", 65536);
    memoryPoolSetBucket(pool, 2048);
    memAccounts &a = fakes.root.accounts;
    a.domains = memoryAccountCreate(pool, "domains");
    a.regions = memoryAccountCreate(pool, "regions");
    a.attrs = memoryAccountCreate(pool, "attrs");
    a.dictLinks = memoryAccountCreate(pool, "dictLinks");
    a.asids = memoryAccountCreate(pool, "asids");
    a.devices = memoryAccountCreate(pool, "devices");
    a.hashTables = memoryAccountCreate(pool, "hashTables");
    a.pages = memoryAccountCreate(pool, "pages");
    a.callbacks = memoryAccountCreate(pool, "callbacks");
}

amDict *fakeDictCreate(memDomain *domain) {
    amDict *dict = new amDict;
    dict->domain = domain;
    memAddDictToDomain(domain, dict);
    return dict;
}

// The block is listed before its range is marked, so a forwarder that looks at dict->blocks during
// the marking already sees it. The size counts both ends, 16 bytes for 0x100:0x10f, and has to fit
// 32 bits.
void fakeDictAddBlock(amDict *dict, uint64_t low, uint64_t high) {
    dict->blocks.push_back({low, high});
    memMarkHasCode(dict->domain, low, uint32_t(high - low + 1), true);
}

// Unwinds fakeDictAddBlock: each block leaves the list before its range is unmarked, and the
// dictionary leaves the domain before it is freed. The domain must therefore still exist.
void fakeDictDelete(amDict *dict) {
    while (!dict->blocks.empty()) {
        auto block = dict->blocks.back();
        dict->blocks.pop_back();
        memMarkHasCode(dict->domain, block.first, uint32_t(block.second - block.first + 1), false);
    }
    memRemoveDictFromDomain(dict->domain, dict);
    delete dict;
}

// ---------------------------------------------------------------------------------------------
// Processor core and scheduler.

vmiProcessorP memExtGetCreateDomainContext(pcSchedRoot *) {
    return fakes.createContext ? fakes.createContext : fakes.current;
}
// The getters that return a pointer to a root field hand out the field's own address, so what the
// memory model stores through it persists in fakes.root.
memDomain **memExtGetDomainList(pcSchedRoot *root) { return &root->domains; }
uint64_t ***memExtGetFreeAttrs(pcSchedRoot *root) { return &root->freeAttrs; }
memAccounts *memExtGetAccounts(pcSchedRoot *root) { return &root->accounts; }
memDomain **memExtGetNativeDomainHandle(pcSchedRoot *root) { return &root->native; }
const char *memExtGetRootName(pcSchedRoot *root) { return root->name; }
bool *memExtSchedRootDisableMemSaveRestore(pcSchedRoot *root) { return &root->memSaveDisabled; }
void **memExtGetMMCList(pcSchedRoot *root) { return &root->mmcList; }
void memExtSchedRootAllocMemory(pcSchedRoot *root, int64_t bytes) { root->allocated += bytes; }
const char *memExtGetProcessorName(vmiProcessorP processor) { return processor->name.c_str(); }
bool memExtIsPSE(vmiProcessorP) { return false; }
vmiProcessorP memExtGetCurrentProcessor(void) { return fakes.current; }
// The thread then runs alone, as after the scheduler's suspension.
void memExtThreadSuspend(uint32_t reason) {
    fakes.log.push_back("suspend " + std::to_string(reason));
    asyncStateCurrent = 0;
}
const uint64_t *memExtGetASID(vmiProcessorP processor) {
    // Runs before the return value is formed, so the caller gets a good pointer while the other
    // caller-saved registers may hold the patterns.
    fakeClobber();
    return &processor->asid;
}
void memExtPushContext(void) { fakes.pushes++; }
void memExtPopContext(void) { fakes.pops++; }
vmiProcessorP memExtGetDeviceContext(vmiProcessorP processor) { return processor->deviceContext; }
void memExtResumeScheduleProcessor(vmiProcessorP, vmiProcessorP) { fakes.log.push_back("resume"); }
void memExtRestoreFPEnvCurrent(vmiProcessorP) {}

// An empty hook would throw when called, so each of the six exception forwarders tests its hook
// first. Without one they answer false, or 0 for the alignment pair.
bool memExtRdPrivException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) {
    return fakes.rdPriv ? fakes.rdPriv(d, a, s, b, m) : false;
}
bool memExtWrPrivException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) {
    return fakes.wrPriv ? fakes.wrPriv(d, a, s, b, m) : false;
}
uint32_t memExtRdAlignException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) {
    return fakes.rdAlign ? fakes.rdAlign(d, a, s, b, m) : 0;
}
uint32_t memExtWrAlignException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) {
    return fakes.wrAlign ? fakes.wrAlign(d, a, s, b, m) : 0;
}
bool memExtRdDeviceException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) {
    return fakes.rdDevice ? fakes.rdDevice(d, a, s, b, m) : false;
}
bool memExtWrDeviceException(memDomain *d, uint64_t a, uint32_t s, void *b, uint32_t m) {
    return fakes.wrDevice ? fakes.wrDevice(d, a, s, b, m) : false;
}
bool memExtIsPCSet(vmiProcessorP processor) { return processor->pcSet; }
memDomain *memExtGetDataDomain(vmiProcessorP processor) { return processor->dataDomain; }
memDomain *memExtGetCodeDomain(vmiProcessorP processor) { return processor->codeDomain; }
void memExtSetRWAbort(vmiProcessorP processor, bool flag) { processor->rwAbort = flag; }
bool memExtGetRWAbort(vmiProcessorP processor) { return processor->rwAbort; }
vmiProcessorP memExtSetCurrentProcessor(vmiProcessorP processor) {
    vmiProcessorP previous = fakes.current;
    fakes.current = processor;
    return previous;
}
bool memExtSetInCallback(vmiProcessorP processor, bool flag) {
    bool previous = processor->inCallback;
    processor->inCallback = flag;
    return previous;
}
void memExtSetStopNextBreakpoint(vmiProcessorP processor, uint32_t reason) {
    processor->stops.push_back(reason);
}
void memExtRemorphVolatile(void) { fakes.remorphs++; }
void memExtSwitchPairBlockWindow(vmiProcessorP, amBlock *block) {
    fakes.pairSwitches++;
    fakes.switchedBlock = block;
}
wpListNode *memExtGetTriggeredList(pcSchedRoot *root) { return &root->triggered; }
wpListNode *memExtGetGlobalList(pcSchedRoot *root) { return &root->global; }
amDict *memExtGetCurrentDict(vmiProcessorP processor) {
    fakeClobber();
    return processor->currentDict;
}
void memExtSetCurrentDict(vmiProcessorP processor, amDict *dict) { processor->currentDict = dict; }
void memExtSetVAToPAWindow(vmiProcessorP processor, uint64_t low, uint64_t high, uint64_t offset) {
    processor->vaLow = low;
    processor->vaHigh = high;
    processor->vaOffset = offset;
}

pcSchedRoot *memExtSchedRootCurrent(void) { return &fakes.root; }

// ---------------------------------------------------------------------------------------------
// Code generator.

void memExtRegionsChanged() { fakes.regionChanges++; }
// Null when the processor is not in translated code; otherwise the address of the slot and not its
// content, so that the caller can replace the cached region.
memRegion **memExtGetRegionCache(vmiProcessorP processor) {
    return processor->inTranslatedCode ? &processor->slot : nullptr;
}
void memExtSetCall(vmiProcessorP processor, void *stub) {
    // Reads the stub as text, so it has to be a pointer made by stubName, or another string ended
    // by a zero byte.
    processor->calls.push_back(static_cast<const char *>(stub));
}

namespace {

// A deque does not move its elements when it grows at the end, so the text pointers given out as
// stubs stay valid as more are added.
std::deque<std::string> stubs;

// Builds text in place of code: kind read with flags 3 and attrs 7 gives "read 3 7", which a test
// can compare after memExtSetCall has stored it.
void *stubName(const char *kind, uint32_t flags, uint32_t attrs) {
    stubs.push_back(std::string(kind) + " " + std::to_string(flags) + " " + std::to_string(attrs));
    return const_cast<char *>(stubs.back().c_str());
}

} // namespace

void *memExtGetReadCB(vmiProcessorP, uint32_t f, uint32_t a) { return stubName("read", f, a); }
void *memExtGetWriteCB(vmiProcessorP, uint32_t f, uint32_t a) { return stubName("write", f, a); }
void *memExtGetTryReadCB(vmiProcessorP, uint32_t f, uint32_t a) { return stubName("tryRead", f, a); }
void *memExtGetTryWriteCB(vmiProcessorP, uint32_t f, uint32_t a) { return stubName("tryWrite", f, a); }
void *memExtGetWindowCB(vmiProcessorP, uint32_t f, uint32_t a) { return stubName("window", f, a); }

// ---------------------------------------------------------------------------------------------
// Dictionaries.

void memExtEnableMemFence(pcSchedRoot *root) { root->memFences++; }

uint32_t memExtCountRange(amDict *dict, uint64_t low, uint64_t high) {
    return uint32_t(std::count_if(dict->blocks.begin(), dict->blocks.end(),
                                  [&](auto &b) { return overlaps(b, low, high); }));
}

// Goes by where a block starts, not by overlap: 0xf0:0x110 is not found in 0x100:0x1ff, though
// memExtCountRange counts it. The blocks are unsorted, so all are scanned for the lowest start.
// The address is written only on success, and found keeps its incoming value from being read.
bool memExtGetFirstBlockAddressInRange(amDict *dict, uint64_t *address, uint64_t low, uint64_t high) {
    bool found = false;
    for (auto &b : dict->blocks) {
        if (b.first >= low && b.first <= high && (!found || b.first < *address)) {
            *address = b.first;
            found = true;
        }
    }
    return found;
}

// Ejects whole blocks, even those that lie only partly in the range, and unmarks their full
// extent. The block is copied because erase ends its element, and it leaves the list before the
// unmarking. After an erase the next block moves to index i, so i advances only when a block is
// kept.
uint32_t memExtInvalidateRange(amDict *dict, uint64_t low, uint64_t high, uint32_t reason) {
    uint32_t deleted = 0;
    for (size_t i = 0; i < dict->blocks.size();) {
        auto block = dict->blocks[i];
        if (overlaps(block, low, high)) {
            dict->blocks.erase(dict->blocks.begin() + long(i));
            memMarkHasCode(dict->domain, block.first, uint32_t(block.second - block.first + 1),
                           false);
            deleted++;
        } else {
            i++;
        }
    }
    dict->log.push_back("invalidate " + std::to_string(reason));
    return deleted;
}

void memExtEnableExecute(amDict *dict, uint64_t, uint64_t) { dict->log.push_back("enable execute"); }
void memExtDisableExecute(amDict *dict, uint64_t, uint64_t) { dict->log.push_back("disable execute"); }

amDict *memExtGetVMPairDict(amDict *dict) { return dict->pair; }
uint32_t memExtGetDictVMMode(amDict *dict) { return dict->vmMode; }
// Counts the miss on the old record and returns the one to use from then on, which is the same one
// unless a replacement is set.
amBlock *memExtNotifyWindowMiss(amBlock *block) {
    block->replaced++;
    return block->replacement ? block->replacement : block;
}
uint32_t memExtGetWindowMissCount(amBlock *block) { return block->windowMisses; }
void memExtSetWindowMissCount(amBlock *block, uint32_t count) { block->windowMisses = count; }

void memExtFetchMonitor(memDomain *, uint64_t address, uint32_t bytes, const void *data) {
    uint64_t value = 0;
    // At most 8 bytes go into the zeroed value, but the size is logged in full. On little-endian
    // x86 the bytes 34 12 at 0x1000 give "monitor 0x1000 2 0x1234".
    memcpy(&value, data, bytes < 8 ? bytes : 8);
    char text[64];
    snprintf(text, sizeof(text), "monitor 0x%lx %u 0x%lx", address, bytes, value);
    fakes.log.push_back(text);
}

bool memExtGetPeriphDeviceRWInfo(vmiProcessorP, memDeviceReadFn *read, memDeviceWriteFn *write,
                                 void **userData, void *description) {
    // An unset callback leaves the caller's pointer as it was, so the caller has to come with its
    // own value in place.
    if (fakes.periphRead) {
        *read = fakes.periphRead;
    }
    if (fakes.periphWrite) {
        *write = fakes.periphWrite;
    }
    *userData = description;
    return fakes.periphReuse;
}

void *memExtObjDescByAddr(memDomain *domain, void *first, uint64_t *address, uint32_t flag) {
    return fakes.objDesc ? fakes.objDesc(domain, first, address, flag) : nullptr;
}

bool memExtBreakpointInRange(amDict *dict, uint64_t low, uint64_t high) {
    // Breakpoints are ranges like the blocks but kept apart from them, so one can be hit where no
    // block is.
    for (auto &b : dict->breakpoints) {
        if (overlaps(b, low, high)) {
            return true;
        }
    }
    return false;
}
