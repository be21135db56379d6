// Fakes of the memory model's forwarders; the same signatures as src/memory/mem_ext.cpp.

#include "mem_fakes.h"

#include <algorithm>
#include <deque>

#include "memory/mem_ext.h"

memFakes fakes;

namespace {

memoryPoolP pool;

bool overlaps(const std::pair<uint64_t, uint64_t> &block, uint64_t low, uint64_t high) {
    return block.first <= high && block.second >= low;
}

} // namespace

void fakesTearDown(void) {
    memDomainDeleteAll(&fakes.root);
}

void fakesReset(void) {
    if (pool) {
        fakesTearDown();
        memoryPoolDelete(pool);
    }
    fakes = memFakes();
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

void fakeDictAddBlock(amDict *dict, uint64_t low, uint64_t high) {
    dict->blocks.push_back({low, high});
    memMarkHasCode(dict->domain, low, uint32_t(high - low + 1), true);
}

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
memDomain **memExtGetDomainList(pcSchedRoot *root) { return &root->domains; }
uint64_t ***memExtGetFreeAttrs(pcSchedRoot *root) { return &root->freeAttrs; }
memAccounts *memExtGetAccounts(pcSchedRoot *root) { return &root->accounts; }
memDomain **memExtGetNativeDomainHandle(pcSchedRoot *root) { return &root->native; }
const char *memExtGetRootName(pcSchedRoot *root) { return root->name; }
void memExtSchedRootAllocMemory(pcSchedRoot *root, int64_t bytes) { root->allocated += bytes; }
const char *memExtGetProcessorName(vmiProcessorP processor) { return processor->name.c_str(); }
vmiProcessorP memExtGetCurrentProcessor(void) { return fakes.current; }
void memExtThreadSuspend(uint32_t reason) { fakes.log.push_back("suspend " + std::to_string(reason)); }
const uint64_t *memExtGetASID(vmiProcessorP processor) { return &processor->asid; }
void memExtPushContext(void) { fakes.pushes++; }
void memExtPopContext(void) { fakes.pops++; }
vmiProcessorP memExtGetDeviceContext(vmiProcessorP processor) { return processor->deviceContext; }
void memExtResumeScheduleProcessor(vmiProcessorP, vmiProcessorP) { fakes.log.push_back("resume"); }
void memExtRestoreFPEnvCurrent(vmiProcessorP) {}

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

pcSchedRoot *memExtSchedRootCurrent(void) { return &fakes.root; }

// ---------------------------------------------------------------------------------------------
// Code generator.

memRegion **memExtGetRegionCache(vmiProcessorP processor) {
    return processor->inTranslatedCode ? &processor->slot : nullptr;
}
void memExtSetCall(vmiProcessorP processor, void *stub) {
    processor->calls.push_back(static_cast<const char *>(stub));
}

namespace {

std::deque<std::string> stubs;

void *stubName(const char *kind, uint32_t flags, uint32_t attrs) {
    stubs.push_back(std::string(kind) + " " + std::to_string(flags) + " " + std::to_string(attrs));
    return const_cast<char *>(stubs.back().c_str());
}

} // namespace

void *memExtGetReadCB(vmiProcessorP, uint32_t f, uint32_t a) { return stubName("read", f, a); }
void *memExtGetWriteCB(vmiProcessorP, uint32_t f, uint32_t a) { return stubName("write", f, a); }
void *memExtGetTryReadCB(vmiProcessorP, uint32_t f, uint32_t a) { return stubName("tryRead", f, a); }
void *memExtGetTryWriteCB(vmiProcessorP, uint32_t f, uint32_t a) { return stubName("tryWrite", f, a); }

// ---------------------------------------------------------------------------------------------
// Dictionaries.

void memExtEnableMemFence(pcSchedRoot *root) { root->memFences++; }

uint32_t memExtCountRange(amDict *dict, uint64_t low, uint64_t high) {
    return uint32_t(std::count_if(dict->blocks.begin(), dict->blocks.end(),
                                  [&](auto &b) { return overlaps(b, low, high); }));
}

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

bool memExtBreakpointInRange(amDict *dict, uint64_t low, uint64_t high) {
    for (auto &b : dict->breakpoints) {
        if (overlaps(b, low, high)) {
            return true;
        }
    }
    return false;
}
