// The memory model's interface: domains, regions, defining and mapping memory, privileges and
// address-space identifiers, MRU permutation tables.
#pragma once

#include <cstdint>

#include "memory/mem_records.h"

// ---------------------------------------------------------------------------------------------
// Settings.

// Reads the memory-model settings from the environment and builds the 4-way MRU table.
void memInit(void);
void memSetTraceVA(bool flag);
void memSetTraceAddr(uint64_t address);
void memSetTraceSize(uint64_t size);
uint32_t memGetNoAccessPattern(void);
uint32_t memGetUninitializedPattern(void);

// ---------------------------------------------------------------------------------------------
// MRU permutation tables for 2 to 8 ways (null or 0 outside that range).

// Way-at-position table: entry [position * states + state].
const uint8_t *memGetMRUTable(unsigned ways);
// Next-state row of a way: entry [state].
const uint32_t *memGetMRUStateTable(unsigned ways, unsigned way);
unsigned memGetNthStateIndex(unsigned ways, uint32_t state, unsigned position);
uint32_t memGetMRUStateCount(unsigned ways);

// ---------------------------------------------------------------------------------------------
// Domains.

memDomain *memDomainCreate(pcSchedRoot *root, const char *name, uint32_t addressBits, bool quiet);
void memDomainDelete(memDomain *domain);
void memDomainDeleteAll(pcSchedRoot *root);

const char *memGetDomainName(const memDomain *domain);
vmiProcessorP memGetDomainProcessor(const memDomain *domain);
uint32_t memGetDomainAddressBits(const memDomain *domain);
uint64_t memGetDomainAddressMask(const memDomain *domain);
uint32_t memGetDomainVMPageSizeM1(const memDomain *domain);
memDomain *memGetPhysicalDomain(const memDomain *domain);
memDomain *memGetNextDomain(const memDomain *domain);
void memSetDomainMMCSlavePort(memDomain *domain, void *port);
void *memGetDomainMMCSlavePort(const memDomain *domain);
void memSetDomainMMCMasterPorts(memDomain *domain, void *ports);
void *memGetDomainMMCMasterPorts(const memDomain *domain);
void memAddDictToDomain(memDomain *domain, amDict *dict);
void memRemoveDictFromDomain(memDomain *domain, amDict *dict);

// The domain's inline region that matches no address; new cache slots hold it.
memRegion *memEmptyRegion(memDomain *domain);

// ---------------------------------------------------------------------------------------------
// Regions.

memRegion *memFindInRegion(memDomain *domain, uint64_t address);
memRegion *memGetNextRegion(memDomain *domain, memRegion *region);
memRegion *memGetPrevRegion(memDomain *domain, memRegion *region);

// ---------------------------------------------------------------------------------------------
// Defining memory.

bool memDefineMemory(memType type, uint64_t low, uint64_t high, uint32_t priv, memDomain *domain,
                     const char *name);
bool memCreateDevice(uint64_t low, uint64_t high, uint32_t priv, memDomain *domain,
                     memDeviceReadFn read, memDeviceWriteFn write, void *userData, bool context,
                     bool everyWrite, const char *name);
bool memCreateDeviceNative(uint64_t low, uint64_t high, uint32_t priv, memDomain *domain,
                           memDeviceReadFn read, memDeviceWriteFn write, void *userData,
                           void *hostBuffer, bool context, bool everyWrite, const char *name);
bool memMapNativeMemory(memDomain *domain, uint64_t low, uint64_t high, uint32_t priv,
                        void *hostBuffer, const char *name);
void memDeleteDomainRegions(memDomain *domain);

// Makes [slaveLow, slaveLow + masterHigh - masterLow] of the slave domain an alias of
// [masterLow, masterHigh] of the master (storage) domain.
bool memDefineBridge(memDomain *masterDomain, memDomain *slaveDomain, uint64_t masterLow,
                     uint64_t masterHigh, uint64_t slaveLow, memMRUSet *mruSet, bool isVM,
                     uint32_t priv, uint64_t asidMask, uint64_t asid, const char *name);
bool memUndefineBridge(memDomain *domain, uint64_t low, uint64_t high, bool isVM,
                       uint64_t asidMask, uint64_t asid, const char *name);

// ---------------------------------------------------------------------------------------------
// Translated code in regions.

// Adds or removes one translated block over [address, address + bytes - 1]; false when unmapped.
bool memMarkHasCode(memDomain *domain, uint64_t address, uint32_t bytes, bool add);
// Invalidates translated code of a range; true when some region of it held code.
bool memInvalidateCodeForDomain(memDomain *domain, uint64_t low, uint64_t high, bool partial);

// ---------------------------------------------------------------------------------------------
// Mapping and range queries.

// 0 nothing there, 2 contiguous regions cover [low, high], 1 partly covered.
uint32_t memGetRegionsForSimAddresses(uint64_t low, uint64_t high, memDomain *domain,
                                      memRegion **region);
// The lookup behind every slow access; maps on demand. 2 mapped and allowed, 1 mapped but some
// region refuses, 0 not mapped or all refuse.
uint32_t memGetRegionsForSimAddressesMap(uint64_t low, uint64_t high, memDomain *domain,
                                         memRegion **cachedRegion, uint32_t priv);
// Host address of the byte at address when it is host memory, else 0.
void *memGetNativeAddress(memDomain *domain, uint64_t address);
bool memGetNextMappedRange(memDomain *domain, uint64_t *low, uint64_t *high, const char *name);
bool memGetUnmappedRegion(memDomain *domain, uint64_t low, uint64_t high, uint64_t *outLow,
                          uint64_t *outHigh);

struct memRegionDesc {
    uint64_t start;
    uint64_t end;
    memDeviceReadFn read;
    memDeviceWriteFn write;
    void *host;
    uint32_t priv;
    bool started;
};
bool memGetNextRegionDesc(memDomain *domain, memRegionDesc *iterator, uint64_t low,
                          uint64_t high);

typedef void (*memMRUSetFn)(memMRUSet *set, void *data);
void memIterateMRUSets(memDomain *domain, uint64_t low, uint64_t high, memMRUSetFn fn,
                       void *data);
bool memMapToDomain(memDomain *target, memDomain *source, uint64_t *address);
bool memValidateDomainPhysicalPair(memDomain *domain1, memDomain *domain2, const char *name);
bool memGetMappedPageBounds(memDomain *domain, uint64_t address, uint64_t *low, uint64_t *high);
void memPagesDebug(memDomain *domain);

// ---------------------------------------------------------------------------------------------
// Privileges and address-space identifiers.

constexpr uint32_t MEM_PROTECT_SET = 0;
constexpr uint32_t MEM_PROTECT_ADD = 1;
constexpr uint32_t MEM_PROTECT_REMOVE = 2;

bool memProtectMemory(memDomain *domain, uint64_t low, uint64_t high, uint32_t priv,
                      uint32_t mode, const char *name);
void memSetASID(memDomain *domain, const uint64_t *asid);
uint32_t memGetDomainPrivileges(memDomain *domain, uint64_t address);
uint32_t memGetDomainPrivilegesRangeTBI(memDomain *domain, uint64_t address, uint64_t size,
                                        const uint64_t *asid);
// 0 host memory or a device with a read callback, 1 unmapped, 2 not executable, 3 otherwise.
uint32_t memCheckExecutePermission(memDomain *domain, uint64_t address);
bool memIsAlias(memDomain *domain, uint64_t address);
uint32_t memGetDomainMappedASID(memDomain *domain, uint64_t low, uint64_t high, uint64_t asid,
                                const char *name);
uint32_t memGetDomainMapped(memDomain *domain, uint64_t low, uint64_t high, const char *name);

// ---------------------------------------------------------------------------------------------
// Watchpoint lists.

void wpInitializeList(wpListNode *head);
