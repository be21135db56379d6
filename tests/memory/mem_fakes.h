// Fakes of the services the memory model reaches through its memExt* forwarders: a scheduler
// root, processors, dictionaries holding translated blocks, and the exception services.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/pool.h"
#include "memory/memory.h"

struct pcSchedRoot {
    wpListNode triggered = {};
    wpListNode global = {};
    memDomain *domains = nullptr;
    memDomain *native = nullptr;
    uint64_t **freeAttrs = nullptr;
    memAccounts accounts = {};
    const char *name = nullptr;
    int64_t allocated = 0;
    uint32_t memFences = 0;
    void *mmcList = nullptr;
    bool memSaveDisabled = false;
};

struct vmiProcessorS {
    std::string name;
    memRegion *slot = nullptr; // the region-cache slot of the running call site
    bool inTranslatedCode = false;
    bool pcSet = false;
    uint64_t asid = 0;
    vmiProcessorS *deviceContext = nullptr;
    std::vector<std::string> calls; // patched stubs, newest last
    memDomain *dataDomain = nullptr;
    memDomain *codeDomain = nullptr;
    bool rwAbort = false;
    bool inCallback = false;
    std::vector<uint32_t> stops;
    amDict *currentDict = nullptr;
    uint64_t vaLow = 0, vaHigh = 0, vaOffset = 0; // the virtual-to-physical page window
};

// A translated block as the memory windows see it.
struct amBlock {
    uint32_t windowMisses = 0;
    uint32_t replaced = 0;
    // The record that replaces this one after repeated misses (the dictionary frees the old one).
    amBlock *replacement = nullptr;
};

// A dictionary of translated blocks, each block [low, high] of its domain. Adding and ejecting
// blocks marks and unmarks their ranges as the real dictionaries do.
struct amDict {
    memDomain *domain = nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> blocks;
    std::vector<std::string> log;
    std::vector<std::pair<uint64_t, uint64_t>> breakpoints;
    amDict *pair = nullptr;
    uint32_t vmMode = 0;
};

struct memFakes {
    pcSchedRoot root;
    vmiProcessorS *current = nullptr;
    vmiProcessorS *createContext = nullptr;
    std::function<bool(memDomain *, uint64_t, uint32_t, void *, uint32_t)> rdPriv, wrPriv;
    std::function<uint32_t(memDomain *, uint64_t, uint32_t, void *, uint32_t)> rdAlign, wrAlign;
    std::function<bool(memDomain *, uint64_t, uint32_t, void *, uint32_t)> rdDevice, wrDevice;
    std::function<void *(memDomain *, void *, uint64_t *, uint32_t)> objDesc;
    // The peripheral engine's dispatch for device callbacks, and whether it reuses its record.
    memDeviceReadFn periphRead = nullptr;
    memDeviceWriteFn periphWrite = nullptr;
    bool periphReuse = false;
    std::vector<std::string> log;
    uint32_t pushes = 0;
    uint32_t pops = 0;
    uint32_t remorphs = 0;
    uint32_t pairSwitches = 0;
    amBlock *switchedBlock = nullptr; // the block of the last switch to a translation without windows
    // Notices that region bounds, rights or host deltas changed.
    uint32_t regionChanges = 0;
    // Forwarders that the assembly routines reach change every caller-saved register when set.
    bool clobber = false;
};

extern memFakes fakes;

// Fresh fake state with accounts in a new pool; deletes the domains of the previous state.
void fakesReset(void);
// Deletes every domain of the fake root.
void fakesTearDown(void);

amDict *fakeDictCreate(memDomain *domain);
void fakeDictAddBlock(amDict *dict, uint64_t low, uint64_t high);
void fakeDictDelete(amDict *dict);
