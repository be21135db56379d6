// Forwarders of the memory-model components to the memory model itself: the domain fields,
// bridges, devices and callbacks a component is built from.
#include "memory/mem_ext.h"
#include "memory/memory.h"

const char *mmcExtGetDomainName(memDomain *domain) { return memGetDomainName(domain); }
void mmcExtSetDomainMMCSlavePort(memDomain *domain, void *port) { memSetDomainMMCSlavePort(domain, port); }
void *mmcExtGetDomainMMCSlavePort(memDomain *domain) { return memGetDomainMMCSlavePort(domain); }
void mmcExtSetDomainMMCMasterPorts(memDomain *domain, void *ports) { memSetDomainMMCMasterPorts(domain, ports); }
void *mmcExtGetDomainMMCMasterPorts(memDomain *domain) { return memGetDomainMMCMasterPorts(domain); }
// The whole slave bus reaches the master bus unchanged, as far as the smaller of the two goes.
bool mmcExtCreateBridge(const char *name, memDomain *master, memDomain *slave) {
    uint64_t masterMask = memGetDomainAddressMask(master), slaveMask = memGetDomainAddressMask(slave);
    return memDefineBridge(master, slave, 0, masterMask < slaveMask ? masterMask : slaveMask, 0, nullptr, false, MEM_PRIV_RWX, ~uint64_t(0), 0, name);
}
bool mmcExtCreateDevice(const char *name, memDomain *domain, memDeviceReadFn read, memDeviceWriteFn write, void *userData) {
    return memCreateDevice(0, memGetDomainAddressMask(domain), MEM_PRIV_RWX, domain, read, write, userData, true, false, name);
}
bool mmcExtAddReadCallback(memDomain *domain, uint64_t filter, void *callback, void *userData) {
    return memAddReadCallback(domain, 0, memGetDomainAddressMask(domain), filter, reinterpret_cast<memUserCBFn>(callback), nullptr, userData, nullptr);
}
bool mmcExtAddWriteCallback(memDomain *domain, uint64_t filter, void *callback, void *userData) {
    return memAddWriteCallback(domain, 0, memGetDomainAddressMask(domain), filter, reinterpret_cast<memUserCBFn>(callback), nullptr, userData, nullptr);
}
bool mmcExtAddFetchCallback(memDomain *domain, uint64_t filter, void *callback, void *userData) {
    return memAddFetchCallback(domain, 0, memGetDomainAddressMask(domain), filter, reinterpret_cast<memUserCBFn>(callback), nullptr, userData, nullptr);
}
