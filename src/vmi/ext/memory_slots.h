// Slots served by the memory model.
#pragma once

#include "memory/memory.h"
#include "vmi/ext/slot_binding.h"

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

} // namespace memorySlots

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
