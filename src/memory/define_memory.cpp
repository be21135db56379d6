// Defining memory (RAM, ROM, TRAP, devices, native host buffers), mapping host storage on
// demand in windows that join compatible neighbours, and the range queries every slow access
// path starts with.

#include <cstring>

#include "common/strings.h"
#include "memory/mem_internal.h"

namespace {

// Both sizes have to be powers of two, as mapMasterRegion rounds with page - 1 as a mask. The wide
// window holds 64 of the small ones.
constexpr uint64_t DEMAND_WINDOW = 0x1000;
constexpr uint64_t WIDE_DEMAND_WINDOW = 0x40000;

uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }
uint64_t max64(uint64_t a, uint64_t b) { return a > b ? a : b; }

// The domain is made on first use and stored in the root's handle, so later calls share it. Its
// addresses are host addresses, which is why it spans the full 64-bit range.
memDomain *getNativeDomain(pcSchedRoot *root) {
    memDomain **handle = memExtGetNativeDomainHandle(root);
    if (!*handle) {
        const char *rootName = memExtGetRootName(root);
        stringVar name = svDup(rootName ? rootName : "");
        svAppendS(name, rootName ? "/native" : "native");
        memDomain *native = memDomainCreate(root, svString(name), 64, true);
        svOld(name);
        native->modeFlags |= MEM_MODE_NATIVE;
        // Only registered host buffers are reachable; everything else traps.
        createMasterRegion(MEM_TRAP, 0, MEM_ALL_ONES, native, nullptr);
        *handle = native;
    }
    return *handle;
}

// An unresolved slave is returned itself instead of null. setRegionTypeDevice relies on this and
// treats a slave result as the unresolved case.
memRegion *masterOfRegion(memRegion *region) {
    if (isSlave(region) && getSlaveWords(region)->master) {
        return getSlaveWords(region)->master;
    }
    return region;
}

} // namespace

// The all-ones value stands for the top of the domain and is replaced in place before the tests:
// with a maximum of 0xffff, a high address of all ones becomes 0xffff. Callers therefore have to
// go on with the updated high.
bool checkLowHigh(const char *name, uint64_t low, uint64_t *high, uint64_t maximum) {
    if (*high == MEM_ALL_ONES) {
        *high = maximum;
    }
    if (low > *high) {
        iMessage("E", "MEM_LGH", "%s : low address 0x%lx exceeds high address 0x%lx", name, low,
                 *high);
        return false;
    }
    // Low needs no test of its own: it is at most high by now, and high is compared here.
    if (*high > maximum) {
        iMessage("E", "MEM_HGM", "%s : address range 0x%lx:0x%lx outside allowed range 0x0:0x%lx",
                 name, low, *high, maximum);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Defining.

memRegion *setRegionTypeDevice(memRegion *region, memType type, memDevice *device) {
    // Type and device are set on the master and copied to its resolved slaves, so that an access
    // through either sees the same kind of memory.
    memRegion *master = masterOfRegion(region);
    memDomain *domain = master->domain;
    uint64_t low = master->low;
    if (isSlave(master)) {
        // An unresolved slave keeps no device.
        setRegionTypeField(master, type);
        master = correctRegion(master);
        master = mergeAdjacentRegions(master);
        return setRegionPrivRaw(master, rawPriv(master));
    }
    setRegionTypeField(master, type);
    master->device = device;
    master = correctRegion(master);
    for (memRegion *slave : resolvedSlaves(master)) {
        setRegionTypeField(slave, type);
        slave->device = device;
        correctRegion(slave);
    }
    setRegionPrivRaw(master, rawPriv(master));
    // The corrections may have replaced the region, so it is found again by the low address saved
    // at the start.
    return tableFindRegion(domain, low);
}

// Works in two passes: the first creates regions in the holes, so that the second can walk a range
// without gaps and convert regions that were there before. The caller has checked the bounds.
memRegion *defineRange(memType type, uint64_t low, uint64_t high, memDomain *domain,
                       memDevice *device) {
    // Fill the gaps.
    memRegion *region = getFirstRegionInRange(low, high, domain);
    // For the range 0x0 to 0x2fff with a region at 0x1000 to 0x1fff, this creates 0x0 to 0xfff,
    // steps over the existing region and then creates 0x2000 to 0x2fff. Both exits come before an
    // address is advanced by one, which keeps the top address from wrapping.
    for (uint64_t address = low;;) {
        if (!region || region->low > address) {
            uint64_t gapHigh = region ? min64(region->low - 1, high) : high;
            createMasterRegion(type, address, gapHigh, domain, device);
            if (gapHigh >= high) {
                break;
            }
            address = gapHigh + 1;
        } else {
            if (region->high >= high) {
                break;
            }
            address = region->high + 1;
            region = region->next;
        }
    }
    // Give every region of the range the type and device (through its master for an alias).
    resolveSlaveRegionsDomainRange(low, high, domain, true);
    for (region = tableFindRegion(domain, low); region && region->low <= high;) {
        uint64_t regionHigh = region->high;
        memRegion *master = masterOfRegion(region);
        // The device is compared for masters alone, because an unresolved slave stores none and
        // would look different each time.
        if (regionType(master) != type || (isMaster(master) && master->device != device)) {
            // The part inside the range is split off first, so that a region sticking out at
            // either end keeps its old type there.
            region = regionDeriveInt(region, max64(low, region->low), min64(high, regionHigh),
                                     MR_FLAG_MASK, 0);
            setRegionTypeDevice(region, type, device);
        }
        if (regionHigh >= high) {
            break;
        }
        region = tableFindRegionOrNext(domain, regionHigh + 1);
    }
    return tableFindRegion(domain, low);
}

// The all-ones high address is accepted as the top of the domain. Full permissions need no
// protection step after the definition; other values are applied over the whole range.
bool memDefineMemory(memType type, uint64_t low, uint64_t high, uint32_t priv, memDomain *domain,
                     const char *name) {
    if (!checkLowHigh(name, low, &high, domain->addressMask)) {
        return false;
    }
    defineRange(type, low, high, domain, nullptr);
    if (priv != MEM_PRIV_RWX) {
        memProtectMemory(domain, low, high, priv, MEM_PROTECT_SET, name);
    }
    return true;
}

bool createDeviceInt(memDomain *domain, uint64_t low, uint64_t high, uint32_t priv,
                     memDeviceReadFn read, memDeviceWriteFn write, void *userData,
                     void *hostBuffer, bool context, bool everyWrite, const char *name) {
    if (!checkLowHigh(name, low, &high, domain->addressMask)) {
        return false;
    }
    // Blocks and aliases in the range belong to the memory being replaced, so both go before the
    // device is attached. The flush comes first, while the aliases it has to follow still exist.
    memInvalidateCodeForDomain(domain, low, high, false);
    undefineBridgeInt(domain, low, high);
    memDevice fields = {};
    fields.read = read;
    fields.write = write;
    fields.userData = userData;
    // Stored as a difference, so a device address plus this value is the host address: a buffer at
    // 0x7000 for low 0x1000 gives 0x6000, and 0x1010 leads to 0x7010. Zero means that there is no
    // buffer.
    fields.hostOffset = hostBuffer ? uint64_t(uintptr_t(hostBuffer)) - low : 0;
    fields.context = context;
    fields.everyWrite = everyWrite;
    memDevice *device = createDeviceInfo(domain, &fields, true);
    memExtEnableMemFence(domain->root);
    defineRange(MEM_RAM, low, high, domain, device);
    if (priv != MEM_PRIV_RWX) {
        memProtectMemory(domain, low, high, priv, MEM_PROTECT_SET, name);
    }
    return true;
}

// One callback is enough to make a device. With neither the range becomes ordinary RAM.
bool memCreateDevice(uint64_t low, uint64_t high, uint32_t priv, memDomain *domain,
                     memDeviceReadFn read, memDeviceWriteFn write, void *userData, bool context,
                     bool everyWrite, const char *name) {
    if (read || write) {
        return createDeviceInt(domain, low, high, priv, read, write, userData, nullptr, context,
                               everyWrite, name);
    }
    return memDefineMemory(MEM_RAM, low, high, priv, domain, name);
}

bool memCreateDeviceNative(uint64_t low, uint64_t high, uint32_t priv, memDomain *domain,
                           memDeviceReadFn read, memDeviceWriteFn write, void *userData,
                           void *hostBuffer, bool context, bool everyWrite, const char *name) {
    // Without callbacks the buffer can be accessed directly, so it is mapped as memory and no
    // device is created.
    if (!read && !write) {
        return memMapNativeMemory(domain, low, high, priv, hostBuffer, name);
    }
    // A device with a buffer and one callback gets the host handler for the other direction.
    // Without a buffer the missing callback stays null.
    if (hostBuffer) {
        read = read ? read : MEM_DEVICE_HOST_READ;
        write = write ? write : MEM_DEVICE_HOST_WRITE;
    }
    return createDeviceInt(domain, low, high, priv, read, write, userData, hostBuffer, context,
                           everyWrite, name);
}

// The buffer is entered in the native domain at its own host address and then bridged to low, so
// the domain's range becomes an alias of host memory.
bool memMapNativeMemory(memDomain *domain, uint64_t low, uint64_t high, uint32_t priv,
                        void *hostBuffer, const char *name) {
    if (!checkLowHigh(name, low, &high, domain->addressMask)) {
        return false;
    }
    uint64_t nativeLow = uint64_t(uintptr_t(hostBuffer));
    uint64_t nativeHigh = nativeLow + (high - low);
    // Refuses a null buffer and a range whose end would wrap past the top of the host address
    // space.
    if (!hostBuffer || nativeHigh < nativeLow) {
        iMessage("E", "MEM_HGM", "%s : address range 0x%lx:0x%lx outside allowed range 0x0:0x%lx",
                 name, nativeLow, nativeHigh, MEM_ALL_ONES);
        return false;
    }
    memDomain *native = getNativeDomain(domain->root);
    memInvalidateCodeForDomain(domain, low, high, false);
    defineRange(MEM_RAM, nativeLow, nativeHigh, native, nullptr);
    for (memRegion *region = tableFindRegion(native, nativeLow); region && region->low <= nativeHigh;) {
        uint64_t regionHigh = region->high;
        // The storage already exists, so new native regions are marked as mapped at once and do
        // not wait for a first access. Parts mapped by an earlier call are left as they are.
        if (!isMapped(region)) {
            regionDeriveInt(region, max64(region->low, nativeLow), min64(regionHigh, nativeHigh),
                            MR_FLAG_MASK, MR_MAPPED);
        }
        if (regionHigh >= nativeHigh) {
            break;
        }
        region = tableFindRegionOrNext(native, regionHigh + 1);
    }
    return memDefineBridge(native, domain, nativeLow, nativeHigh, low, nullptr, false, priv, 0, 0,
                           name);
}

void memDeleteDomainRegions(memDomain *domain) {
    // An unresolved alias may be on the lists of several masters: resolved, it is on one.
    resolveSlaveRegionsDomainRange(0, domain->addressMask, domain, true);
    // The last region is read anew in each round because deleting changes the list. Code has to be
    // flushed beforehand; a region that still has the flag or a count stops the deletion.
    while (memRegion *region = domain->lastRegion) {
        ZLK_ASSERT(!hasCode(region), "region contains code");
        ZLK_ASSERT(!blockNum(region), "region has code blocks");
        deleteRegionInt(region, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Removing aliases from a range (the master-side subset; slave ranges are undone by bridges).

void undefineBridgeInt(memDomain *domain, uint64_t low, uint64_t high) {
    // Splitting at the bounds first makes the regions inside end exactly at low and high, so the
    // removal below does not touch bytes outside. A null result means there is nothing in the
    // range.
    memRegion *first = splitRegion(domain, low, high);
    if (!first) {
        return;
    }
    if (memStaticsInst.regionDebug & MEM_DBG_REPORT_BRIDGES) {
        iMessage("I", "MEM_UBR", "undefine : %s 0x%lx:0x%lx\n", memGetDomainName(domain), low,
                 high);
    }
    memDebugValidate(domain);
    resolveSlaveRegionsDomainRange(low, high, domain, true);
    // Both questions are settled in one walk before a change is made, so that the flush and the
    // removal run when they are needed.
    bool anySlave = false;
    bool anyCode = false;
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high; r = r->next) {
        anySlave |= isSlave(r);
        anyCode |= hasCode(r);
    }
    // Flushing has to come before the aliases are undone: invalidateCodeCB reaches a slave's
    // blocks through its master, and that link is gone afterwards.
    if (anyCode) {
        for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high;) {
            uint64_t regionHigh = r->high;
            if (hasCode(r)) {
                invalidateCodeCB(r);
            }
            if (regionHigh >= high) {
                break;
            }
            r = tableFindRegionOrNext(domain, regionHigh + 1);
        }
    }
    if (anySlave) {
        undefineSlaveRegions(domain, low, high);
    }
    memDebugAfterChange(domain);
}

// ---------------------------------------------------------------------------------------------
// Range queries and mapping on demand.

uint32_t memGetRegionsForSimAddresses(uint64_t low, uint64_t high, memDomain *domain,
                                      memRegion **regionOut) {
    // Returns 0 if nothing is mapped, 1 if there are gaps and 2 if the range is covered. With
    // regions at 0x0 to 0xfff and 0x2000 to 0x2fff, the range 0x800 to 0x27ff gives 1, 0x800 to
    // 0xfff gives 2 and 0x1000 to 0x1fff gives 0.
    resolveSlaveRegionsDomainRange(low, high, domain, false);
    memRegion *region = getFirstRegionInRange(low, high, domain);
    *regionOut = region;
    if (!region) {
        return 0;
    }
    // A region that starts above low leaves a gap at the front. It is still handed out as the
    // first region, so callers cannot take for granted that it holds low.
    if (region->low > low) {
        return 1;
    }
    while (region->high < high) {
        memRegion *next = region->next;
        if (!next || next->low != region->high + 1) {
            return 1;
        }
        region = next;
    }
    return 2;
}

bool memRangeReadsZeroUntouched(memDomain *domain, uint64_t low, uint64_t high) {
    // Host storage for a master region is made when it is first touched, zero unless a pattern
    // for uninitialised memory is asked for; until then there is nothing that zeros could change.
    if (isNativeDomain(domain) || memStaticsInst.uninitPattern || low > high) {
        return false;
    }
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r; r = r->next) {
        // low moves along as the address expected next, so the first term detects gaps. Aliases,
        // inactive regions and regions with callbacks are refused as well, since their reads need
        // not show fresh storage.
        bool untouched = r->low <= low && isMaster(r) && !isMapped(r) && isActive(r) &&
                         (regionType(r) == MEM_RAM || regionType(r) == MEM_ROM) &&
                         !(r->attrs & MR_CB_FLAGS) && !hasCBWords(r);
        if (!untouched) {
            return false;
        }
        if (r->high >= high) {
            return true;
        }
        low = r->high + 1;
    }
    return false;
}

uint32_t getRegionsForSimAddressesResolve(uint64_t low, uint64_t high, memDomain *domain,
                                          memRegion **regionOut) {
    resolveSlaveRegionsDomainRange(low, high, domain, true);
    return memGetRegionsForSimAddresses(low, high, domain, regionOut);
}

// Returns the region at the address if the unmapped master can be joined to it: it must be a
// master mapped on demand with the same type, device, MRU set and callback and code flags.
// Otherwise null.
memRegion *getCompatibleDemandRegion(uint64_t address, memRegion *region) {
    memRegion *other = tableFindRegion(region->domain, address);
    constexpr uint32_t compared = MR_READ_CB | MR_WRITE_CB | MR_FETCH_CB | MR_ISCODE;
    if (!other || !isMaster(other) || (other->attrs & (MR_MAPPED | MR_DEMAND)) != (MR_MAPPED | MR_DEMAND) ||
        regionType(other) != regionType(region) ||
        (other->attrs & compared) != (region->attrs & compared) || other->mruSet != region->mruSet ||
        other->device != region->device) {
        return nullptr;
    }
    // matchRegions takes the lower region first, so the order depends on the side on which the
    // neighbour lies.
    bool below = other->high < region->low;
    if (below ? !matchRegions(other, region) : !matchRegions(region, other)) {
        return nullptr;
    }
    return other;
}

// Makes host storage for a window around the access and joins it to neighbours mapped earlier,
// which keeps the number of regions small. The master has to be unmapped and page a power of two;
// the region returned is the one at the start of the window.
memRegion *mapMasterRegion(uint64_t low, uint64_t high, memRegion *master, uint64_t page) {
    ZLK_ASSERT(isMaster(master), "master region required");
    ZLK_ASSERT(!isMapped(master), "region unexpectedly mapped");
    memDomain *domain = master->domain;
    // An access at 0x12345 with a page of 0x1000 maps 0x12000 to 0x12fff. If the master starts at
    // 0x12800, the window starts there as well.
    uint64_t windowLow = max64(low & ~(page - 1), master->low);
    uint64_t windowHigh = min64(high | (page - 1), master->high);
    // A neighbour can be joined if the window touches that end of the master and no host unit
    // boundary lies between the two.
    bool atLow = windowLow == master->low && !atHostUnitBoundary(master->low);
    bool atHigh = windowHigh == master->high && !atHostUnitBoundary(master->high + 1);
    memRegion *prev = atLow ? getCompatibleDemandRegion(master->low - 1, master) : nullptr;
    memRegion *next = atHigh ? getCompatibleDemandRegion(master->high + 1, master) : nullptr;

    // The window fills the whole hole between two mapped neighbours, so the three become one: prev
    // grows up to the end of next. Code in both swallowed regions is flushed first, and nextHigh
    // is saved because next does not survive.
    if (prev && next) {
        ZLK_ASSERT(prev->high + 1 == master->low && master->high + 1 == next->low, "region error");
        uint64_t nextHigh = next->high;
        next = invalidateCodeForMasterRegionRange(next, next->low, nextHigh, MEM_EJECT_RANGE_FLUSH);
        master = invalidateCodeForMasterRegionRange(master, windowLow, windowHigh, MEM_EJECT_RANGE_FLUSH);
        // Looked up again by address, since the flushes before may have replaced the region found
        // earlier.
        prev = tableFindRegion(domain, windowLow - 1);
        setMasterRegionHigh(prev, nextHigh);
    } else if (prev) {
        ZLK_ASSERT(prev->high + 1 == master->low, "region error");
        invalidateCodeForMasterRegionRange(master, windowLow, windowHigh, MEM_EJECT_RANGE_FLUSH);
        prev = tableFindRegion(domain, windowLow - 1);
        // prev takes over the window; a part of the master above it stays unmapped until it is
        // accessed.
        setMasterRegionHigh(prev, windowHigh);
    } else if (next) {
        ZLK_ASSERT(master->high + 1 == next->low, "region error");
        invalidateCodeForMasterRegionRange(master, windowLow, windowHigh, MEM_EJECT_RANGE_FLUSH);
        next = tableFindRegion(domain, windowHigh + 1);
        // The mirrored case: next is extended downwards to the start of the window.
        setMasterRegionLow(next, windowLow);
    } else {
        master = invalidateCodeForMasterRegionRange(master, windowLow, windowHigh,
                                                    MEM_EJECT_RANGE_FLUSH);
        master = tableFindRegion(domain, windowLow);
        // With no neighbour to join, the window is split out of the master. The demand flag is set
        // along with the mapped one because getCompatibleDemandRegion looks for both when a later
        // window comes to lie beside this one.
        splitMasterRegion(windowLow, windowHigh, master, regionFlags(master) | MR_MAPPED | MR_DEMAND);
    }
    return tableFindRegion(domain, windowLow);
}

namespace {

// The window a first access maps in a master region of the domain. Fresh host memory reads zero
// and the host commits each page of it only when it is first written, so a wide window costs no
// host memory and spares a mapping, a region join and a refreshed window in translated code for
// every 4 KB a program reaches. Memory that must show the pattern for uninitialised memory is
// written as it is mapped, so it keeps host-page windows.
uint64_t demandWindow(const memDomain *domain) {
    return memStaticsInst.smallDemandWindows || fillsUninitPattern(domain) ? DEMAND_WINDOW
                                                                          : WIDE_DEMAND_WINDOW;
}

// Carries the request through the region walk and collects the outcome. allowed and refused may
// both end up true, which means that a part of the range has the permission.
struct mapData {
    uint64_t low;
    uint64_t high;
    uint32_t priv;
    bool allowed;
    bool refused;
};

// 0 for an alias that is not a page of a virtual memory: the master's own demand window.
uint64_t slaveWindow(const memRegion *slave) {
    if (!isVMPage(slave)) {
        return 0;
    }
    uint64_t page = uint64_t(slave->domain->vmPageSizeM1) + 1;
    if (page < 0x2000) {
        return DEMAND_WINDOW;
    }
    // Rounds down to a power of two and caps at 1 MB: a page of 0x6000 gives 0x4000, and a page of
    // 0x400000 gives 0x100000.
    uint64_t window = uint64_t(1) << (63 - __builtin_clzll(page));
    return window > 0x100000 ? 0x100000 : window;
}

struct slaveMapData {
    uint64_t page;
};

void mapMasterForSlaveCB(memRegion *master, uint64_t low, uint64_t high, void *data) {
    // Another alias may have had this master mapped already, and mapMasterRegion asserts that it
    // is not. Trap regions get no storage.
    if (!isMapped(master) && !isTrap(master)) {
        uint64_t page = static_cast<slaveMapData *>(data)->page;
        mapMasterRegion(low, high, master, page ? page : demandWindow(master->domain));
    }
}

// Adds to the flags without clearing them, so the results of several regions accumulate over one
// request.
void testPrivileges(memDomain *domain, uint64_t low, uint64_t high, mapData *d) {
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high; r = r->next) {
        if (validatePrivRWX(r, d->priv)) {
            d->allowed = true;
        } else {
            d->refused = true;
        }
        if (r->high >= high) {
            break;
        }
    }
}

// Makes sure that one region's part of the request has storage, then checks permissions. Domain
// and clipped bounds are taken first, because after mapping the region may have been split or
// joined and is no longer used.
void mapRegionCB(memRegion *region, void *data) {
    mapData *d = static_cast<mapData *>(data);
    memDomain *domain = region->domain;
    uint64_t low = max64(d->low, region->low);
    uint64_t high = min64(d->high, region->high);
    if (isTrap(region) || isMapped(region)) {
        testPrivileges(domain, low, high, d);
        return;
    }
    if (isMaster(region)) {
        mapMasterRegion(low, high, region, demandWindow(domain));
    } else {
        // An alias has no storage of its own: the masters behind it are mapped, and the alias is
        // then resolved again so that it takes over their new state. The assertions confirm that
        // it did.
        slaveMapData sd = {slaveWindow(region)};
        iterMasterRegionsRangeMod(region, low, high, mapMasterForSlaveCB, &sd);
        resolveSlaveRegionsDomainRange(low, high, domain, true);
        memRegion *check;
        ZLK_ASSERT(memGetRegionsForSimAddresses(low, high, domain, &check) == 2, "mapping failed");
        memRegion *slave = tableFindRegion(domain, low);
        ZLK_ASSERT(slave && (isMapped(slave) || isTrap(slave)), "slave region isn't mapped");
    }
    testPrivileges(domain, low, high, d);
}

} // namespace

// The slow path's entry query: finds the range, maps what is missing and checks permission. It
// returns 0 for no access, 1 for partial and 2 for full. cachedRegion has to point to a region and
// is updated, so that repeated accesses avoid the search.
uint32_t memGetRegionsForSimAddressesMap(uint64_t low, uint64_t high, memDomain *domain,
                                         memRegion **cachedRegion, uint32_t priv) {
    uint32_t *counters = memStaticsInst.lookupCounters;
    memRegion *cached = *cachedRegion;
    memRegion *found = nullptr;
    bool beyond = true;
    // Three cheap guesses come before the search: the cached region, its hint, and the region
    // behind it. A guess has to hold the whole range in the right domain.
    if (cached->domain == domain && regionHoldsRange(cached, low, high)) {
        found = cached;
        beyond = false;
        counters[MEM_LOOKUP_HIT1]++;
    } else if (cached->hint->domain == domain && regionHoldsRange(cached->hint, low, high)) {
        found = cached->hint;
        beyond = false;
        counters[MEM_LOOKUP_HIT2]++;
    } else if (cached->domain == domain && cached->next && !isDead(cached) &&
               regionHoldsRange(cached->next, low, high)) {
        found = cached->next;
        counters[MEM_LOOKUP_HIT3]++;
    } else {
        found = memFindInRegion(domain, low);
        if (found && found->high >= high) {
            counters[MEM_LOOKUP_MISS1]++;
        } else {
            // The range is unmapped at low or spans several regions. Clearing found sends it to
            // the full path below, which handles each region separately.
            counters[MEM_LOOKUP_MISS2]++;
            found = nullptr;
        }
    }

    uint32_t result;
    // One region that needs no mapping settles the request here, so a missing permission gives 0
    // and not 1.
    if (found && (isTrap(found) || isMapped(found))) {
        result = validatePrivRWX(found, priv) ? 2 : 0;
    } else {
        memRegion *first;
        uint32_t coverage = memGetRegionsForSimAddresses(low, high, domain, &first);
        if (!coverage) {
            result = 0;
            found = nullptr;
        } else {
            mapData d = {low, high, priv, false, false};
            memIterRegionsMod(first, high, mapRegionCB, &d);
            // No permitted region gives 0. If one is permitted and another refused, the result is
            // 1, as for a write across RAM and ROM. With full permission the coverage decides: 1
            // with gaps, 2 without.
            result = !d.allowed ? 0 : d.refused ? 1 : coverage;
            // Mapping may have joined or split regions, so the pointer to be cached is fetched
            // after it.
            found = memFindInRegion(domain, low);
        }
        beyond = true;
    }
    if (found) {
        // The old cached region remembers where the access went. A program alternating between
        // regions A and B then finds B through A's hint and A through B's. Hits on the cached
        // region or its hint need no update unless mapping took place, and both regions must share
        // domain and class.
        if (beyond && cached != found && !isEmptyRegion(cached) && !isDead(cached) &&
            cached->domain == domain && regionClass(cached) == regionClass(found)) {
            cached->hint = found;
        }
        *cachedRegion = found;
    }
    return result;
}

bool mapRangePSPrivOnly(uint64_t low, uint64_t high, memDomain *domain, memRegion **cached,
                        uint32_t priv, void *buffer) {
    uint64_t mask = domain->addressMask;
    ZLK_ASSERT(low <= mask, "low address 0x%lx exceeds domain maximum 0x%lx", low, mask);
    ZLK_ASSERT(high <= mask, "high address 0x%lx exceeds domain maximum 0x%lx", high, mask);
    if (high < low) {
        // The range wraps: [low, mask] then [0, high], the buffer of the second part following.
        uint8_t *lower = buffer ? static_cast<uint8_t *>(buffer) + (mask - low + 1) : nullptr;
        return mapRangePriv(0, high, domain, cached, priv, lower, false) == 2 &&
               mapRangePriv(low, mask, domain, cached, priv, buffer, false) == 2;
    }
    return mapRangePriv(low, high, domain, cached, priv, buffer, false) == 2;
}

// Does not map anything: memory that has not been touched yet gives null, just like an unmapped
// address.
void *memGetNativeAddress(memDomain *domain, uint64_t address) {
    memRegion *region;
    memGetRegionsForSimAddresses(address, address, domain, &region);
    if (!region || !regionHolds(region, address) || !isMapped(region)) {
        return nullptr;
    }
    return hostAddress(region, address);
}

// Returns the bounds of a whole region, which may start below the given low or end above the given
// high. To continue, a caller starts behind the returned high. On false with valid bounds, no
// mapped region is left in the range.
bool memGetNextMappedRange(memDomain *domain, uint64_t *low, uint64_t *high, const char *name) {
    if (*low > domain->addressMask || !checkLowHigh(name, *low, high, domain->addressMask)) {
        return false;
    }
    resolveSlaveRegionsDomainRange(*low, *high, domain, true);
    for (memRegion *r = getFirstRegionInRange(*low, *high, domain); r && r->low <= *high;
         r = r->next) {
        if (isMapped(r)) {
            *low = r->low;
            *high = r->high;
            return true;
        }
    }
    return false;
}

// Finds the first stretch without usable memory, which means a hole or a trap region. RAM that has
// no host storage yet does not count. With regions at 0x0 to 0xfff and 0x2000 to 0x2fff, asking
// for 0x0 to 0x2fff gives 0x1000 to 0x1fff.
bool memGetUnmappedRegion(memDomain *domain, uint64_t low, uint64_t high, uint64_t *outLow,
                          uint64_t *outHigh) {
    resolveSlaveRegionsDomainRange(low, high, domain, true);
    memRegion *region = getFirstRegionInRange(low, high, domain);
    for (uint64_t address = low;;) {
        if (!region || region->low > address) {
            *outLow = address;
            *outHigh = region ? min64(region->low - 1, high) : high;
            return true;
        }
        if (isTrap(region)) {
            *outLow = region->low;
            *outHigh = min64(region->high, high);
            return true;
        }
        if (region->high >= high) {
            return false;
        }
        address = region->high + 1;
        region = region->next;
    }
}

namespace {

// Devices and aliases of host buffers get an entry of their own in memGetNextRegionDesc; other
// regions are lumped together with the gaps.
bool isNotable(memRegion *region) {
    if (region->device) {
        return true;
    }
    if (isSlave(region)) {
        memRegion *master = getSlaveWords(region)->master;
        return master && isNativeDomain(master->domain);
    }
    return false;
}

} // namespace

// An iterator: started has to be false for the first call, and low and high stay the same
// throughout. In 0x0 to 0xffff with a device at 0x2000 to 0x2fff it yields 0x0 to 0x1fff, the
// device, and 0x3000 to 0xffff.
bool memGetNextRegionDesc(memDomain *domain, memRegionDesc *it, uint64_t low, uint64_t high) {
    uint64_t start;
    if (!it->started) {
        start = low;
        it->started = true;
    } else {
        // Tested before end + 1 is formed, which would wrap if the last stretch ended at the top
        // address.
        if (it->end >= high) {
            return false;
        }
        start = it->end + 1;
    }
    it->start = start;
    it->read = nullptr;
    it->write = nullptr;
    it->host = nullptr;
    it->priv = 0;
    resolveSlaveRegionsDomainRange(start, high, domain, true);
    memRegion *region = getFirstRegionInRange(start, high, domain);
    if (region && region->low <= start && isNotable(region)) {
        it->end = min64(region->high, high);
        it->priv = effPriv(region);
        if (memDevice *device = region->device) {
            it->read = device->read;
            it->write = device->write;
            if (device->hostOffset) {
                it->host = reinterpret_cast<void *>(uintptr_t(region->low + device->hostOffset));
            }
        } else {
            it->host = reinterpret_cast<void *>(uintptr_t(region->low + uint64_t(region->delta)));
        }
        return true;
    }
    // An ordinary stretch runs up to the byte before the next device or native alias, or to high
    // if none follows. Its callbacks and host pointer stay null and its permissions 0.
    for (; region && region->low <= high; region = region->next) {
        if (region->low > start && isNotable(region)) {
            it->end = region->low - 1;
            return true;
        }
        if (region->high >= high) {
            break;
        }
    }
    it->end = high;
    return true;
}

// Calls fn once per region with a set, so a set attached to two regions is passed twice.
void memIterateMRUSets(memDomain *domain, uint64_t low, uint64_t high, memMRUSetFn fn, void *data) {
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high; r = r->next) {
        if (r->mruSet) {
            fn(r->mruSet, data);
        }
        if (r->high >= high) {
            break;
        }
    }
}

// Translates an address from source to target by way of the master behind it. The address is
// changed on success alone; false means that it is unmapped or that target has no alias of the
// same memory.
bool memMapToDomain(memDomain *target, memDomain *source, uint64_t *address) {
    if (target == source) {
        return true;
    }
    memRegion *region = memFindInRegion(source, *address);
    if (!region) {
        return false;
    }
    uint64_t masterAddress = *address;
    memRegion *master = getMasterRegionByAddressMap(region, &masterAddress);
    if (!master) {
        return false;
    }
    if (isSlave(region) && master->domain == target) {
        *address = masterAddress;
        return true;
    }
    bool found = false;
    uint64_t best = 0, bestDistance = 0;
    uint64_t slaveAddress = masterAddress;
    for (memRegion *slave = getFirstSlaveRegionByAddress(master, &slaveAddress); slave;
         slave = memGetNextSlaveRegion(slave, &slaveAddress)) {
        if (slave->domain != target) {
            continue;
        }
        // The master may appear several times in target, and the alias closest to the original
        // address is taken: for 0x5000, a candidate at 0x6000 wins over 0x1000. The larger value
        // is the minuend because the addresses are unsigned, and on a tie the first one found
        // stays.
        uint64_t distance = slaveAddress > *address ? slaveAddress - *address : *address - slaveAddress;
        if (!found || distance < bestDistance) {
            found = true;
            best = slaveAddress;
            bestDistance = distance;
        }
    }
    if (found) {
        *address = best;
    }
    return found;
}

bool memValidateDomainPhysicalPair(memDomain *domain1, memDomain *domain2, const char *name) {
    // A missing domain or one without a physical domain cannot conflict and passes. An error needs
    // two different physical domains.
    if (!domain1 || !domain2 || !domain1->physicalDomain || !domain2->physicalDomain ||
        domain1->physicalDomain == domain2->physicalDomain) {
        return true;
    }
    iMessage("E", "MEM_PDM",
             "%s : virtual domains '%s' and '%s' map to different physical domains ('%s' and '%s')",
             name, memGetDomainName(domain1), memGetDomainName(domain2),
             memGetDomainName(domain1->physicalDomain), memGetDomainName(domain2->physicalDomain));
    return false;
}
