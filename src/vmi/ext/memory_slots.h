// Slots served by the memory model.
#pragma once

#include <memory>
#include <vector>

#include "common/message.h"
#include "memory/memory.h"
#include "vmi/ext/slot_binding.h"

static_assert(VMI_MAP_NONE == MEM_NBYTE_NONE && VMI_MAP_PART == MEM_NBYTE_PARTIAL &&
              VMI_MAP_FULL == MEM_NBYTE_ALL);
static_assert(VMI_AA_ARTEFACT == MEM_AA_ARTEFACT && VMI_AA_PROCESSOR == MEM_AA_PROCESSOR);
static_assert(VMI_ENDIAN_BIG == 1);

namespace memorySlots {

inline Uns32 addressBits(memDomainP domain) { return memGetDomainAddressBits(domain); }
inline Uns32 mappedASID(memDomainP domain, Addr low, Addr high, Uns64 asid) {
    return memGetDomainMappedASID(domain, low, high, asid, "vmirtGetDomainMappedASID");
}
inline Uns32 mapped(memDomainP domain, Addr low, Addr high) {
    return memGetDomainMapped(domain, low, high, "vmirtGetDomainMapped");
}
inline Bool nextMappedRange(memDomainP domain, Addr *low, Addr *high) {
    return memGetNextMappedRange(domain, low, high, "vmirtGetNextMappedRange");
}
inline Bool protect(memDomainP domain, Addr low, Addr high, vmiPriv priv, vmiPrivAction action) {
    return memProtectMemory(domain, low, high, priv, action, "vmirtProtectMemory");
}
inline Bool define(memDomainP domain, Addr low, Addr high, vmiPriv priv, const char *name) {
    return memDefineMemory(MEM_RAM, low, high, priv, domain, name);
}
// Without a callback the buffer is mapped as memory; a missing callback of a device region
// accesses the buffer directly.
inline Bool device(memDomainP domain, Addr low, Addr high, vmiPriv priv, vmiMemReadFn readCB,
                   vmiMemWriteFn writeCB, void *userData, void *buffer, const char *name) {
    return memCreateDeviceNative(low, high, priv, domain, readCB, writeCB, userData, buffer, true,
                                 true, name);
}
inline const Uns32 *stateTable(Uns32 ways, Uns32 way) { return memGetMRUStateTable(ways, way); }
inline Uns32 stateIndex(Uns32 ways, Uns32 state, Uns32 position) {
    return memGetNthStateIndex(ways, state, position);
}


// Domains models make belong to the current scheduler root.
inline memDomainP newDomain(const char *name, Uns32 addressBits) {
    return memDomainCreate(nullptr, name, addressBits, false);
}

// Models pass the endianness as vmiEndian (1 big-endian) and their access attributes as the
// memory model's access modes.
inline Uns16 read2(memDomainP d, Addr a, vmiEndian e, vmiAccessAttrs attrs) {
    return memRead2ByteDomain(d, a, e, attrs);
}
inline Uns32 read4(memDomainP d, Addr a, vmiEndian e, vmiAccessAttrs attrs) {
    return memRead4ByteDomain(d, a, e, attrs);
}
inline Uns64 read8(memDomainP d, Addr a, vmiEndian e, vmiAccessAttrs attrs) {
    return memRead8ByteDomain(d, a, e, attrs);
}
inline void write2(memDomainP d, Addr a, vmiEndian e, Uns16 v, vmiAccessAttrs attrs) {
    memWrite2ByteDomain(d, a, e, v, attrs);
}
inline void write4(memDomainP d, Addr a, vmiEndian e, Uns32 v, vmiAccessAttrs attrs) {
    memWrite4ByteDomain(d, a, e, v, attrs);
}
inline void write8(memDomainP d, Addr a, vmiEndian e, Uns64 v, vmiAccessAttrs attrs) {
    memWrite8ByteDomain(d, a, e, v, attrs);
}
// Callbacks of a model's N-byte accesses see the address itself as the virtual address.
inline vmiMapped readN(memDomainP d, Addr a, void *buffer, Addr bytes, memRegionPP cache,
                       vmiAccessAttrs attrs) {
    return vmiMapped(memReadNByteDomain(d, a, buffer, bytes, cache, a, attrs));
}
inline vmiMapped writeN(memDomainP d, Addr a, const void *buffer, Addr bytes, memRegionPP cache,
                        vmiAccessAttrs attrs) {
    return vmiMapped(memWriteNByteDomain(d, a, buffer, bytes, cache, a, attrs));
}

// Direct host access to a range one region serves whole, else null (the model then takes the
// domain access path).
inline const void *readNByteSrc(memDomainP d, Addr a, Uns32 bytes, vmiAccessAttrs) {
    memRegion *region = memFindInRegion(d, a);
    return region ? memGetReadNByteSrc(region, a, bytes) : nullptr;
}
inline void *writeNByteDst(memDomainP d, Addr a, Uns32 bytes, vmiAccessAttrs) {
    memRegion *region = memFindInRegion(d, a);
    return region ? memGetWriteNByteDst(region, a, bytes) : nullptr;
}

// A model's read, write and fetch callbacks take the domain they were installed on: each
// (domain, callback, user data) gets one record, so that removal finds its registration.
struct watchRecord {
    vmiMemWatchFn callback;
    void *userData;
    memDomainP domain;
};
inline watchRecord *watchRecordFor(memDomainP domain, vmiMemWatchFn callback, void *userData) {
    static std::vector<std::unique_ptr<watchRecord>> records;
    for (auto &record : records) {
        if (record->domain == domain && record->callback == callback &&
            record->userData == userData) {
            return record.get();
        }
    }
    records.push_back(std::make_unique<watchRecord>(watchRecord{callback, userData, domain}));
    return records.back().get();
}
inline void watchCall(vmiProcessorP processor, uint64_t address, uint32_t bytes, void *value,
                      void *userData, uint64_t va) {
    auto *record = static_cast<watchRecord *>(userData);
    record->callback(processor, record->domain, address, bytes, value, record->userData, va);
}
using memCallbackChange = bool (*)(memDomain *, uint64_t, uint64_t, uint64_t, memUserCBFn,
                                   memProcessorMapFn, void *, const char *);
template <memCallbackChange change>
void watchChange(memDomainP domain, vmiProcessorP scope, Addr low, Addr high,
                 vmiMemWatchFn callback, void *userData) {
    change(domain, low, high, uint64_t(uintptr_t(scope)), watchCall, nullptr,
           watchRecordFor(domain, callback, userData), "vmirtMemoryCallback");
}

// Loads and stores see only the low address bits the mask keeps: a run of low bits becomes the
// domain's top-byte-ignore rule with both modes masking; all ones (or more than the domain has)
// switches it off.
inline void setLoadStoreMask(memDomainP domain, Addr mask) {
    uint64_t domainMask = memGetDomainAddressMask(domain);
    if ((mask & domainMask) == domainMask) {
        memSetLoadStoreMask(domain, 0, 0, 0);
    } else if (mask && !(mask & (mask + 1))) {
        uint32_t bit = 63 - uint32_t(__builtin_clzll(mask));
        memSetLoadStoreMask(domain, bit, 1, 1);
    } else {
        iMessage("E", "MEM_LSM", "%s : load/store mask 0x%lx is not a run of low address bits",
                 "vmirtSetLoadStoreMask", mask);
    }
}

inline void debugDomain(memDomainP domain) { memDebugDomain(domain, 0); }

// The physical domain and address a virtual address of a domain translates to; false when no
// translation exists there.
inline Bool mapVAToPA(memDomainP domain, Addr address, memDomainP *physicalDomain,
                      Addr *physicalAddress) {
    memDomainP physical = nullptr;
    memRegionP hint = nullptr;
    Addr translated = memMapVAToPA(domain, address, &physical, &hint);
    if (!physical) {
        return false;
    }
    *physicalDomain = physical;
    *physicalAddress = translated;
    return true;
}

} // namespace memorySlots

VMI_BIND(newDomain, memorySlots::newDomain)
VMI_BIND(saveDomain, memSave)
VMI_BIND(restoreDomain, memRestore)
VMI_BIND(read1ByteDomain, memRead1ByteDomain)
VMI_BIND(read2ByteDomain, memorySlots::read2)
VMI_BIND(read4ByteDomain, memorySlots::read4)
VMI_BIND(read8ByteDomain, memorySlots::read8)
VMI_BIND(write1ByteDomain, memWrite1ByteDomain)
VMI_BIND(write2ByteDomain, memorySlots::write2)
VMI_BIND(write4ByteDomain, memorySlots::write4)
VMI_BIND(write8ByteDomain, memorySlots::write8)
VMI_BIND(readNByteDomain, memorySlots::readN)
VMI_BIND(writeNByteDomain, memorySlots::writeN)
VMI_BIND(getString, memGetString)
VMI_BIND(getDomainAddressBits, memorySlots::addressBits)
VMI_BIND(getDomainPrivileges, memGetDomainPrivileges)
VMI_BIND(getDomainMappedASID, memorySlots::mappedASID)
VMI_BIND(getDomainMapped, memorySlots::mapped)
VMI_BIND(getNextMappedRange, memorySlots::nextMappedRange)
VMI_BIND(isAlias, memIsAlias)
VMI_BIND(mapToDomain, memMapToDomain)
VMI_BIND(protectMemory, memorySlots::protect)
VMI_BIND(mapNativeMemory, memMapNativeMemory)
VMI_BIND(defineMemory, memorySlots::define)
VMI_BIND(createDevice, memorySlots::device)
VMI_BIND(getMRUStateTable, memorySlots::stateTable)
VMI_BIND(getNthStateIndex, memorySlots::stateIndex)
VMI_BIND(getReadNByteSrc, memorySlots::readNByteSrc)
VMI_BIND(getWriteNByteDst, memorySlots::writeNByteDst)
VMI_BIND(addReadCallback, memorySlots::watchChange<memAddReadCallback>)
VMI_BIND(removeReadCallback, memorySlots::watchChange<memRemoveReadCallback>)
VMI_BIND(addWriteCallback, memorySlots::watchChange<memAddWriteCallback>)
VMI_BIND(removeWriteCallback, memorySlots::watchChange<memRemoveWriteCallback>)
VMI_BIND(addFetchCallback, memorySlots::watchChange<memAddFetchCallback>)
VMI_BIND(removeFetchCallback, memorySlots::watchChange<memRemoveFetchCallback>)
VMI_BIND(setLoadStoreMask, memorySlots::setLoadStoreMask)
VMI_BIND(debugDomain, memorySlots::debugDomain)
VMI_BIND(mapVAToPA, memorySlots::mapVAToPA)
