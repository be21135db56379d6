// Forwarders whose callee is not on the build yet end the run with an internal abort naming
// what is missing.
#include "objfile/objfile_ext.h"

#include "common/message.h"
#include "memory/memory.h"
#include "vmi/vfs.h"

// Carries the requests of program loading over to the memory model and the virtual files and hands
// the answers back, keeping no state between calls. What is added on the way is fixed here: the
// address width is cut to eight bits, writes go out as artefact accesses for the domain's own
// processor, and protection is requested with the set action.
uint64_t ofdExtGetDomainAddressMask(memDomain *domain) { return memGetDomainAddressMask(domain); }
// Only the low eight bits of the memory model's answer go through: 64 stays 64, while 0x140 would
// come back as 0x40.
uint32_t ofdExtGetDomainAddressBits(memDomain *domain) {
    return memGetDomainAddressBits(domain) & 0xff;
}
void **ofdExtGetDomainObjFileChain(memDomain *domain) { return memGetDomainObjFileChain(domain); }
uint32_t ofdExtWriteNByteDomain(memDomain *domain, uint64_t address, const void *bytes,
                                uint32_t count) {
    return memWriteNByteDomainInContext(domain, address, bytes, count, nullptr, MEM_AA_ARTEFACT,
                                        memGetDomainProcessor(domain));
}
bool ofdExtRangeReadsZero(memDomain *domain, uint64_t low, uint64_t high) {
    return memRangeReadsZeroUntouched(domain, low, high);
}
bool ofdExtSetProtection(memDomain *domain, uint64_t low, uint64_t high, uint32_t privileges,
                         const char *owner) {
    return memProtectMemory(domain, low, high, privileges, MEM_PROTECT_SET, owner);
}
bool ofdExtGetUnmappedRegion(memDomain *domain, uint64_t low, uint64_t high, uint64_t *first,
                             uint64_t *last) {
    return memGetUnmappedRegion(domain, low, high, first, last);
}
bool ofdExtMapToDomain(memDomain *target, memDomain *source, uint64_t *address) {
    return memMapToDomain(target, source, address);
}

bool ofdExtIsVirtual(const char *path) { return vfsIsVirtual(path); }
const char *ofdExtOpenVirtual(const char *path) { return vfsOpenFile(path); }
void ofdExtCloseVirtual(const char *path) { vfsCloseFile(path); }
