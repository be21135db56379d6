// Per-region routines shared by the slow access paths and the callback machinery: device calls,
// the two kinds of alignment check, device exceptions, MRU steps, interned callback lists and
// small predicates on regions.

#include <cstring>

#include "common/hash_table.h"
#include "common/pool.h"
#include "memory/mem_internal.h"

namespace {

// An alias may not be resolved yet, and its offset to the master is known after resolving. The
// region is looked up again because resolving can replace it.
uint64_t masterAddressOf(memRegion *region, uint64_t address, uint32_t size) {
    if (isMaster(region)) {
        return address;
    }
    if (!getSlaveWords(region)->master) {
        resolveSlaveRegionsDomainRange(address, address + size - 1, region->domain, true);
        region = tableFindRegion(region->domain, address);
    }
    return address + offsetToResolvedMaster(region);
}

// Calls a device callback in the processor's context: inside its protected region when the
// device asks for the context handle, with the host FP environment restored either way.
template <typename Call> void callDevice(memDevice *device, memDomain *domain, Call call) {
    vmiProcessorP processor = memExtGetCurrentProcessor();
    // Without the context flag the device still receives the current processor, but the protected
    // region is not entered.
    if (!device->context) {
        if (processor) {
            memExtRestoreFPEnvCurrent(processor);
        }
        call(processor);
        return;
    }
    if (!processor) {
        call(nullptr);
        return;
    }
    memExtPushContext();
    memExtRestoreFPEnvCurrent(processor);
    // The handle is passed just for accesses made by a processor; for others the device gets null
    // even though a processor is current.
    call((accessMode(domain) & MEM_AA_PROCESSOR) ? memExtGetDeviceContext(processor) : nullptr);
    memExtPopContext();
    vmiProcessorP now = memExtGetCurrentProcessor();
    // The device call may have left another processor current, in which case scheduling is put
    // back in order before returning.
    if (now != processor) {
        memExtResumeScheduleProcessor(processor, now);
    }
}

uint32_t rotl32(uint32_t value, uint32_t by) {
    by &= 31;
    // A rotation of 0 is split off because shifting a 32-bit value by 32 is undefined.
    return by ? (value << by) | (value >> (32 - by)) : value;
}

// Hash keys have 32 bits, so different lists can share one; they are chained through next. The
// list must stay the last field, because its entries are allocated directly behind the node.
struct memCBNode {
    memCBNode *next; // lists sharing one key
    memCB list;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Devices.

memRegion *doDeviceRead(memRegion *region, uint64_t address, uint32_t size, void *buffer) {
    memDomain *domain = region->domain;
    memDevice *device = region->device;
    uint64_t master = masterAddressOf(region, address, size);
    // Host-backed devices skip the callback: the master address plus hostOffset is the host
    // address to copy from.
    if (device->read == MEM_DEVICE_HOST_READ) {
        memcpy(buffer, reinterpret_cast<void *>(uintptr_t(master + device->hostOffset)), size);
        return region;
    }
    // The device gets two addresses: the one in the master region, and the one used by the access
    // with the domain's adjustment added.
    uint64_t full = address + domain->deviceAddressAdjust;
    uint32_t mode = accessMode(domain);
    callDevice(device, domain, [&](vmiProcessorP context) {
        device->read(context, master, size, buffer, device->userData, full,
                     (mode & MEM_AA_FETCH) != 0, mode);
    });
    // The callback may have changed the memory map, so the region is looked up again instead of
    // returning the old pointer.
    return tableFindRegion(domain, address);
}

memRegion *doDeviceWrite(memRegion *region, uint64_t address, uint32_t size, const void *buffer) {
    memDomain *domain = region->domain;
    memDevice *device = region->device;
    uint64_t master = masterAddressOf(region, address, size);
    if (device->write == MEM_DEVICE_HOST_WRITE) {
        memcpy(reinterpret_cast<void *>(uintptr_t(master + device->hostOffset)), buffer, size);
        return region;
    }
    uint64_t full = address + domain->deviceAddressAdjust;
    uint32_t mode = accessMode(domain);
    callDevice(device, domain, [&](vmiProcessorP context) {
        device->write(context, master, size, buffer, device->userData, full, mode);
    });
    return tableFindRegion(domain, address);
}

// Instruction fetches through a device see a zeroed buffer and the fetch flag whatever the
// access mode, and mark the processor as inside a callback while the device runs.
memRegion *memDoDeviceFetch(memRegion *region, uint64_t address, uint32_t bytes, void *buffer) {
    memDomain *domain = region->domain;
    memDevice *device = region->device;
    uint64_t master = masterAddressOf(region, address, bytes);
    memset(buffer, 0, bytes);
    if (device->read == MEM_DEVICE_HOST_READ) {
        memcpy(buffer, reinterpret_cast<void *>(uintptr_t(master + device->hostOffset)), bytes);
        return region;
    }
    uint64_t full = address + domain->deviceAddressAdjust;
    uint32_t mode = accessMode(domain);
    vmiProcessorP processor = memExtGetCurrentProcessor();
    // The previous state is remembered so that a fetch made from within a callback does not clear
    // the mark when it ends; the outermost one clears it.
    bool wasInCallback = processor && memExtSetInCallback(processor, true);
    callDevice(device, domain, [&](vmiProcessorP context) {
        device->read(context, master, bytes, buffer, device->userData, full, true, mode);
    });
    if (processor && !wasInCallback) {
        memExtSetInCallback(processor, false);
    }
    return tableFindRegion(domain, address);
}

// ---------------------------------------------------------------------------------------------
// Alignment and device exceptions.

uint64_t rotateLeft(uint64_t value, uint32_t by, uint32_t bits) {
    // The bit count must be a power of two, because the rotation is reduced with bits - 1. For 16
    // bits, 0x1234 rotated by 8 gives 0x3412. The mask for 64 bits is special, as a shift by 64 is
    // undefined.
    uint64_t mask = bits >= 64 ? MEM_ALL_ONES : (uint64_t(1) << bits) - 1;
    value &= mask;
    by &= bits - 1;
    return by ? ((value << by) | (value >> (bits - by))) & mask : value;
}

bool checkReadAlignPS(memDomain *domain, uint64_t *address, uint32_t *rotation, void *buffer,
                      uint32_t size) {
    *rotation = 0;
    // The size must be a power of two for this mask to test alignment. A one-byte access passes at
    // any address.
    if (!(*address & (size - 1))) {
        return true;
    }
    // The buffer is filled before the handler runs, so it holds the no-access pattern unless the
    // handler writes its own data.
    if (buffer) {
        fillPattern(buffer, size, memStaticsInst.noAccessPattern);
    }
    vmiProcessorP processor = memExtGetCurrentProcessor();
    bool pcSet = processor && memExtIsPCSet(processor);
    uint32_t snap = memExtRdAlignException(domain, *address, size, buffer, accessMode(domain));
    // A result of 0 refuses the access. Otherwise the low byte is the alignment to snap to and the
    // higher bits are the rotation: 0x804 turns address 0x1003 into 0x1000 and gives a rotation of
    // 8, which the caller must apply to the data read.
    if (!snap) {
        return false;
    }
    uint64_t align = snap & 0xff;
    if (align) {
        *address &= ~(align - 1);
    }
    *rotation = snap >> 8;
    // If the handler changed whether the PC is set, the processor is going elsewhere and the
    // access must not be completed.
    return !processor || memExtIsPCSet(processor) == pcSet;
}

// Works like checkReadAlignPS, except that the rotation is applied to the value here, before it is
// written, instead of being handed back.
bool checkWriteAlignPS(memDomain *domain, uint64_t *address, uint64_t *value, uint32_t size) {
    if (!(*address & (size - 1))) {
        return true;
    }
    vmiProcessorP processor = memExtGetCurrentProcessor();
    bool pcSet = processor && memExtIsPCSet(processor);
    uint32_t snap = memExtWrAlignException(domain, *address, size, value, accessMode(domain));
    if (!snap) {
        return false;
    }
    uint64_t align = snap & 0xff;
    if (align) {
        *address &= ~(align - 1);
    }
    uint32_t rotation = snap >> 8;
    if (rotation && value) {
        // The rotation is in bits of the access width, and just the sizes that fit the 64-bit
        // value are handled. Size 1 cannot get here, as it is always aligned.
        if (size != 2 && size != 4 && size != 8) {
            ZLK_ABORT("unimplemented rotate size %u", size);
        }
        *value = rotateLeft(*value, rotation, 8 * size);
    }
    return !processor || memExtIsPCSet(processor) == pcSet;
}

namespace {

// An access can begin before the region it is checked against, for example when it spans two
// regions. The region's low address is then reported, so the address given to the handler lies in
// the region concerned.
uint64_t exceptionAddress(memRegion *region, uint64_t address) {
    return (regionHolds(region, address) ? address : region->low) + region->domain->addressAdjust;
}

} // namespace

bool regionReadAlignMS(memRegion *region, uint64_t address, void *buffer, uint32_t size,
                       uint32_t accessFlags) {
    // The check applies when the region has the alignment privilege, the address is misaligned and
    // the caller has not switched the check off. It uses effective privileges, so an alias also
    // obeys bits taken from its parents.
    if (!(effPriv(region) & MEM_PRIV_ALIGN_R) || !(address & (size - 1)) ||
        (accessFlags & MEM_AF_NO_REGION_ALIGN)) {
        return true;
    }
    memDomain *domain = region->domain;
    if (buffer) {
        fillPattern(buffer, size, memStaticsInst.noAccessPattern);
    }
    vmiProcessorP processor = memExtGetCurrentProcessor();
    bool pcSet = processor && memExtIsPCSet(processor);
    uint32_t result = memExtRdAlignException(domain, exceptionAddress(region, address), size,
                                             buffer, accessMode(domain));
    return !result && (!processor || memExtIsPCSet(processor) == pcSet);
}

bool regionWriteAlignMS(memRegion *region, uint64_t address, uint64_t value, uint32_t size,
                        uint32_t accessFlags) {
    if (!(effPriv(region) & MEM_PRIV_ALIGN_W) || !(address & (size - 1)) ||
        (accessFlags & MEM_AF_NO_REGION_ALIGN)) {
        return true;
    }
    memDomain *domain = region->domain;
    vmiProcessorP processor = memExtGetCurrentProcessor();
    bool pcSet = processor && memExtIsPCSet(processor);
    // The handler receives a pointer to this function's own copy of the value, so a change it
    // makes there does not reach the caller.
    uint32_t result = memExtWrAlignException(domain, exceptionAddress(region, address), size,
                                             &value, accessMode(domain));
    return !result && (!processor || memExtIsPCSet(processor) == pcSet);
}

bool regionReadUser(memRegion *region, uint64_t address, void *buffer, uint32_t size,
                    uint32_t accessFlags) {
    // The shift brings the privilege bits down to line up with bits 2 and 3 of the access flags.
    // Flags of 0x8 give 2, which matches privilege bit 6; without a common bit the access goes
    // ahead with no handler call.
    uint32_t mask = (effPriv(region) & MEM_PRIV_DEVX) >> 5;
    if (!(((accessFlags >> 2) & 3) & mask)) {
        return true;
    }
    memDomain *domain = region->domain;
    if (buffer) {
        fillPattern(buffer, size, memStaticsInst.noAccessPattern);
    }
    vmiProcessorP processor = memExtGetCurrentProcessor();
    bool pcSet = processor && memExtIsPCSet(processor);
    bool go = memExtRdDeviceException(domain, exceptionAddress(region, address), size, buffer,
                                      accessMode(domain));
    // Permission from the handler is not enough: if it also changed whether the PC is set, the
    // access is dropped.
    return go && (!processor || memExtIsPCSet(processor) == pcSet);
}

bool regionWriteUser(memRegion *region, uint64_t address, uint64_t value, uint32_t size,
                     uint32_t accessFlags) {
    uint32_t mask = (effPriv(region) & MEM_PRIV_DEVX) >> 5;
    if (!(((accessFlags >> 2) & 3) & mask)) {
        return true;
    }
    memDomain *domain = region->domain;
    vmiProcessorP processor = memExtGetCurrentProcessor();
    bool pcSet = processor && memExtIsPCSet(processor);
    bool go = memExtWrDeviceException(domain, exceptionAddress(region, address), size, &value,
                                      accessMode(domain));
    return go && (!processor || memExtIsPCSet(processor) == pcSet);
}

// ---------------------------------------------------------------------------------------------
// MRU sets and callback lists.

void updateMRU(memRegion *region) {
    // The set is a small state machine: the current state indexes the table, and the entry found
    // there becomes the next state. The region must have a set, since the pointer is not tested.
    memMRUSet *set = region->mruSet;
    *set->state = set->table[*set->state];
}

void updateKeyUns64(uint32_t *hash, uint32_t *rotation, uint64_t value) {
    // The rotation runs from 1 to 31 and back to 1, so equal words at different positions usually
    // change the hash differently. One value takes two steps, for its low and high halves.
    auto advance = [rotation] { *rotation = *rotation >= 31 ? 1 : *rotation + 1; };
    *hash ^= rotl32(uint32_t(value), *rotation);
    advance();
    *hash ^= rotl32(uint32_t(value >> 32), *rotation);
    advance();
}

// Equal lists are stored once per table, so callers holding equal lists get the same pointer. The
// result is shared and must not be modified. Order counts: the same entries in another order make
// another list.
memCB *getUserCBList(memoryAccountP account, hash64TableP table, const memCBEntry *entries,
                     uint32_t count) {
    uint32_t hash = 0, rotation = 1;
    for (uint32_t i = 0; i < count; i++) {
        updateKeyUns64(&hash, &rotation, entries[i].filter);
        updateKeyUns64(&hash, &rotation, reinterpret_cast<uintptr_t>(entries[i].callback));
        updateKeyUns64(&hash, &rotation, reinterpret_cast<uintptr_t>(entries[i].processorMap));
        updateKeyUns64(&hash, &rotation, reinterpret_cast<uintptr_t>(entries[i].userData));
    }
    hash64EntryP slot = hash64FindAdd(table, hash);
    memCBNode *head = static_cast<memCBNode *>(hash64GetValue(slot));
    size_t bytes = count * sizeof(memCBEntry);
    for (memCBNode *node = head; node; node = node->next) {
        // Lists are compared byte by byte, since an equal hash does not prove equal contents. An
        // empty list has hash 0 and is stored like the others.
        if (node->list.count == count && !memcmp(node->list.entries, entries, bytes)) {
            return &node->list;
        }
    }
    memCBNode *node =
        static_cast<memCBNode *>(memoryCalloc(account, sizeof(memCBNode) + bytes, 8));
    node->list.count = count;
    if (bytes) {
        memcpy(node->list.entries, entries, bytes);
    }
    node->next = head;
    hash64SetValue(slot, node);
    return &node->list;
}

bool findUserCB(const memCB *list, const memCBEntry *entry) {
    if (!list) {
        return false;
    }
    for (uint32_t i = 0; i < list->count; i++) {
        if (!memcmp(&list->entries[i], entry, sizeof(*entry))) {
            return true;
        }
    }
    return false;
}

// True when one region covers the range and carries the entry. It is not the opposite of
// regionCBAbsent: for a range spread over two regions both return false, and the caller has to
// look at the regions one by one.
bool regionCBPresent(memDomain *domain, uint32_t index, uint64_t low, uint64_t high,
                     const memCBEntry *entry) {
    memRegion *region = memFindInRegion(domain, low);
    return region && region->high >= high && hasCBWords(region) &&
           findUserCB(getCBWords(region)->lists[index], entry);
}

bool regionCBAbsent(memDomain *domain, uint32_t index, uint64_t low, uint64_t high,
                    const memCBEntry *entry) {
    memRegion *region = memFindInRegion(domain, low);
    if (!region || region->high < high) {
        return false;
    }
    // A region without callback words has no lists, so the entry is certainly absent.
    return !hasCBWords(region) || !findUserCB(getCBWords(region)->lists[index], entry);
}

bool hasCallbacks(const memRegion *region) {
    if (!hasCBWords(region)) {
        return false;
    }
    memCBWords *words = getCBWords(region);
    return words->lists[0] || words->lists[1] || words->lists[2];
}

bool regionAnyCBNonNull(const memRegion *region, uint32_t index) {
    if (!hasCBWords(region)) {
        return false;
    }
    memOptCB *opt = getCBWords(region)->opt[index];
    // A missing opt entry counts as yes, so callers treat the region as having callbacks until an
    // entry with a count of 0 says otherwise.
    return !opt || opt->count;
}

// ---------------------------------------------------------------------------------------------
// Predicates.

bool breakpointInRegionPage(memRegion *region) {
    memDomain *domain = region->domain;
    // Widens the region to whole pages: with a page mask of 0xfff, 0x1234 to 0x1280 becomes 0x1000
    // to 0x1fff. A breakpoint elsewhere on the same page therefore counts too.
    uint64_t page = domain->vmPageSizeM1;
    uint64_t low = region->low & ~page;
    uint64_t high = region->high | page;
    for (memDictLink *link = domain->dictList; link; link = link->next) {
        if (memExtBreakpointInRange(link->dict, low, high)) {
            return true;
        }
    }
    return false;
}

// Takes the lowest address over the dictionaries, as each one knows just its own blocks. When none
// is found the result is false and the caller's address is left unchanged.
bool firstCodeAddressDomain(memDictLink *dicts, uint64_t *address, uint64_t low, uint64_t high) {
    bool found = false;
    for (memDictLink *link = dicts; link; link = link->next) {
        uint64_t first;
        if (memExtGetFirstBlockAddressInRange(link->dict, &first, low, high) &&
            (!found || first < *address)) {
            *address = first;
            found = true;
        }
    }
    return found;
}

bool canStitchRegionsFast(const memRegion *a, const memRegion *b) {
    // The all-ones test comes first, because high + 1 would otherwise wrap to 0. The code flag is
    // left out of the comparison, so a region with code can join one without.
    return a->high != MEM_ALL_ONES && b->low == a->high + 1 && !atHostUnitBoundary(b->low) &&
           regionType(a) == regionType(b) && isWithdrawn(a) == isWithdrawn(b) &&
           (regionFlags(a) & ~MR_ISCODE) == (regionFlags(b) & ~MR_ISCODE) &&
           a->device == b->device;
}

// A master qualifies directly. An alias does so when its immediate parent belongs to the given
// domain; with a null domain no alias qualifies.
bool isMappedNonSlave(const memRegion *region, const memDomain *domain) {
    if (isMaster(region)) {
        return true;
    }
    memRegion *parent = getSlaveWords(region)->parent;
    return domain && parent && parent->domain == domain;
}

void resetAddressRange(memDomain *domain, memDomain *parentDomain, uint64_t low, uint64_t high) {
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high; r = r->next) {
        if (isMapped(r) && isMappedNonSlave(r, parentDomain)) {
            uint64_t from = low > r->low ? low : r->low;
            uint64_t to = high < r->high ? high : r->high;
            // Only chunks that are not zero already are written: memory never written since
            // it was mapped is not made to take host pages.
            for (uint64_t a = from;;) {
                // Chunks end on 64-byte boundaries or at the end of the range: starting at 0x1010
                // the first one ends at 0x103f and has 0x30 bytes.
                uint64_t chunkEnd = (a | 63) < to ? (a | 63) : to;
                uint8_t *chunk = hostAddress(r, a);
                size_t bytes = size_t(chunkEnd - a) + 1;
                // Comparing the chunk with itself shifted by one byte shows whether its bytes are
                // equal; with a first byte of 0 that means the chunk is zero. A one-byte chunk
                // compares nothing and rests on the first test.
                if (chunk[0] || memcmp(chunk, chunk + 1, bytes - 1)) {
                    memset(chunk, 0, bytes);
                }
                // Leaving before the step keeps chunkEnd + 1 from wrapping when the range ends at
                // the top of the address space.
                if (chunkEnd >= to) {
                    break;
                }
                a = chunkEnd + 1;
            }
        }
        if (r->high >= high) {
            break;
        }
    }
}
