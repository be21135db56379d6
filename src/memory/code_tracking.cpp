// Questions the translator and the core ask about code: how far a block may extend, which
// regions one block may span (stitching), which pages map straight to physical memory; and the
// splitting of code-free ranges off regions with code so that writes there stay fast.

#include <vector>

#include "memory/mem_internal.h"

namespace {

uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }
uint64_t max64(uint64_t a, uint64_t b) { return a > b ? a : b; }

// Has a side effect: an inactive region with execute permission is activated here if that is
// possible. Without the permission activation is not tried.
bool executable(memRegion *region) {
    return (effPriv(region) & MEM_PRIV_X) && (isActive(region) || memActivateASID(region));
}

// Gives null for an unresolved slave, so callers need resolved regions.
memRegion *masterOf(memRegion *region) {
    return isSlave(region) ? getSlaveWords(region)->master : region;
}

// The resolved slave of next's master that continues a resolved slave of region's master.
memRegion *continuation(memRegion *slave, memRegion *nextMaster) {
    // When two masters are joined, their aliases join pairwise. The next region qualifies if it
    // starts right behind this slave and is an alias of the second master.
    memRegion *after = slave->next;
    return after && after->low == slave->high + 1 && isSlave(after) &&
                   getSlaveWords(after)->master == nextMaster
               ? after
               : nullptr;
}

// Moves the block counts of next's alias family into region's before next goes.
void moveBlockCounts(memRegion *master, memRegion *nextMaster) {
    // Counts are added up instead of recounted from the dictionaries. A master with 3 blocks and a
    // next one with 2 end as 5 and 0; zeroing the second keeps its blocks from being counted
    // twice.
    for (memRegion *slave : resolvedSlaves(master)) {
        if (memRegion *after = continuation(slave, nextMaster)) {
            setBlockNum(slave, blockNum(slave) + blockNum(after));
            setBlockNum(after, 0);
        }
    }
    setBlockNum(master, blockNum(master) + blockNum(nextMaster));
    setBlockNum(nextMaster, 0);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Splitting, invalidation of the native domain, execute limits and stitching.

bool memSplitCodeRegionNoCode(memRegion *region, uint64_t low, uint64_t high) {
    // Splits a range without blocks off a region with code. The range may reach beyond the region
    // and is clamped after the shift to master addresses. False means that a block lies in the
    // range and no region was changed.
    memCheckMainThread();
    ZLK_ASSERT(hasCode(region), "region has no code");
    if (isSlave(region)) {
        memRegion *master = getSlaveWords(region)->master;
        ZLK_ASSERT(master, "expected resolved slave region");
        uint64_t offset = master->low - region->low;
        low += offset;
        high += offset;
        region = master;
    }
    low = max64(low, region->low);
    high = min64(high, region->high);
    // The whole alias family is asked, because a block translated through another alias covers the
    // same bytes and keeps the code flag justified.
    if (blocksInMasterRegion(region, low, high)) {
        return false;
    }
    memDomain *domain = region->domain;
    // The flags passed are unchanged. The code flag drops off the new piece because it holds no
    // blocks, which the assertion confirms; the merge then joins it to code-free neighbours that
    // match.
    memRegion *free = regionDeriveInt(region, low, high, MR_FLAG_MASK, 0);
    ZLK_ASSERT(!hasCode(free), "region has code");
    mergeCompatibleRegions(domain, low, high);
    return true;
}

void memInvalidateCodeForNativeDomain(pcSchedRoot *root, uint64_t address, uint64_t bytes) {
    uint64_t high = address + bytes - 1;
    // Refuses an empty range and one that wraps: 0x20 bytes at 0xfffffffffffffff0 would end at
    // 0xf.
    if (!bytes || high < address) {
        return;
    }
    // The handle is just read. As long as no native domain has been created there is no code in it
    // to flush, and none is created for this.
    if (memDomain *native = *memExtGetNativeDomainHandle(root)) {
        memInvalidateCodeForDomain(native, address, high, false);
    }
}

// Returns the first address a block starting at address may not reach. 0 means no limit short of
// the domain's end, and address itself means that nothing can be executed there. Internally end is
// inclusive while result is exclusive.
uint64_t memGetExecuteLimitAddr(memDomain *domain, uint64_t address, uint64_t limit) {
    uint64_t mask = domain->addressMask;
    uint64_t end = mask;
    uint64_t result = 0;
    // With an address mask of 0xffff, a limit of 0x10000 is kept, as its last byte is 0xffff. A
    // limit of 0x20000 lies outside the domain and counts as none.
    if (limit && limit - 1 <= mask) {
        end = limit - 1;
        result = limit;
    }
    uint64_t page = domain->vmPageSizeM1;
    // A block stays within its page: from 0x1234 with 4 KB pages, end becomes 0x1fff and the
    // result 0x2000.
    if (page && (address & ~page) != (end & ~page)) {
        end = address | page;
        result = end + 1;
    }
    memRegion *first = memFindInRegion(domain, address);
    if (!first || !executable(first)) {
        return address;
    }
    for (memRegion *r = first;; r = r->next) {
        if (r->high >= end) {
            return result;
        }
        memRegion *next = r->next;
        // A block may run on into the next region if that follows without a gap, has the same MRU
        // set, page kind and page, and can be executed. The equal delta means that the host bytes
        // continue as well. executable stands last because it may activate a region.
        if (!next || next->low != r->high + 1 || next->mruSet != r->mruSet ||
            isVMPage(next) != isVMPage(first) || (page && (next->low & ~page) != (address & ~page)) ||
            next->delta != r->delta || !executable(next)) {
            return r->high + 1;
        }
    }
}

// Joins two neighbouring regions if nothing but their code state differs, and returns the region
// now found at the first one's low address. A null first region gives next, and a pair that does
// not fit gives region unchanged, so calls can be chained without checks.
memRegion *stitchJITPair(memRegion *region, memRegion *next) {
    if (!region) {
        return next;
    }
    // The test for the top address matters because high + 1 wraps to 0 there. The exclusive-or
    // leaves flags that differ; a difference in the code flag alone is allowed.
    if (!next || next->low != region->high + 1 || region->high == MEM_ALL_ONES ||
        atHostUnitBoundary(next->low) || regionType(region) != regionType(next) ||
        ((regionFlags(region) ^ regionFlags(next)) & ~MR_ISCODE) ||
        region->device != next->device || !matchRegions(region, next)) {
        return region;
    }
    memDomain *domain = region->domain;
    uint64_t low = region->low;
    memRegion *master = masterOf(region);
    memRegion *nextMaster = masterOf(next);
    bool code = hasCode(region);
    bool nextCode = hasCode(next);
    // Saved before the join, since mark 27 of either side has to hold for the result. Mark 28 is
    // dropped, because the joined region need no longer start with a block.
    uint32_t marks = (master->code | nextMaster->code) & MR_CODE_MARK27;
    // The region with code is the one that survives. If both have code, the counts move into the
    // lower one before it grows over the upper; if just the upper has code, it is extended
    // downwards and keeps its counts; otherwise the lower one grows.
    if (code && nextCode) {
        moveBlockCounts(master, nextMaster);
        uint64_t masterLow = master->low;
        setMasterRegionHigh(master, nextMaster->high);
        master = tableFindRegion(master->domain, masterLow);
    } else if (nextCode) {
        uint64_t nextLow = nextMaster->low;
        memDomain *masterDomain = nextMaster->domain;
        setMasterRegionLow(nextMaster, master->low);
        master = tableFindRegion(masterDomain, nextLow);
    } else {
        setMasterRegionHigh(master, nextMaster->high);
    }
    if (master && hasCode(master)) {
        master->code = (master->code & ~MR_CODE_MARKS) | marks;
    }
    return tableFindRegion(domain, low);
}

// Tries to remove region borders in the way of a block at this range. The result is the region at
// address, whether or not something was joined, or null if the range is unmapped.
memRegion *memStitchJITMemory(memDomain *domain, uint64_t address, uint32_t bytes) {
    uint64_t high = address + bytes - 1;
    memRegion *first;
    uint32_t coverage = memGetRegionsForSimAddresses(address, high, domain, &first);
    if (!coverage) {
        return nullptr;
    }
    ZLK_ASSERT(coverage == 2, "unexpected partially-mapped region");
    memRegion *region = tableFindRegion(domain, address);
    uint64_t page = domain->vmPageSizeM1;
    // Nothing is gained if the range ends before the region does, and regions are not joined for a
    // range that crosses a page.
    if (high < region->high || (page && (address & ~uint64_t(page)) != (high & ~uint64_t(page)))) {
        return region;
    }
    memRegion *next = region->next;
    // The range covers this region from its start. Without code it is joined to the next region
    // and the result to the previous one; a missing previous region is handled by stitchJITPair.
    if (address == region->low) {
        if (hasCode(region)) {
            return region;
        }
        memRegion *stitched = stitchJITPair(region, next);
        stitchJITPair(stitched->prev, stitched);
    } else if (high <= region->high) {
        return region;
    } else if (high >= next->high) {
        // The range covers next completely. A next region with code is left alone, otherwise it is
        // joined upwards first and then downwards with the region in front of it.
        if (hasCode(next)) {
            return region;
        }
        memRegion *stitched = stitchJITPair(next, next->next);
        stitchJITPair(stitched->prev, stitched);
    } else if (hasCode(next)) {
        memRegion *nextMaster = masterOf(next);
        // The range ends inside a region with code. Joining is allowed if the part of next that
        // the range covers holds no block in the alias family; the offset shifts that part to
        // master addresses.
        uint64_t offset = nextMaster->low - next->low;
        if (canStitchRegionsFast(region, next) &&
            !blocksInMasterRegion(nextMaster, next->low + offset, high + offset)) {
            stitchJITPair(region, next);
        }
    } else {
        stitchJITPair(region, next);
    }
    return tableFindRegion(domain, address);
}

// ---------------------------------------------------------------------------------------------
// Virtual-to-physical translations.

uint64_t memMapVAToPA(memDomain *domain, uint64_t address, memDomain **physical,
                      memRegion **hint) {
    // The hint saves the search as long as it is in the same domain and holds the address; it may
    // be null. physical and hint are written on success alone, so on failure the caller keeps its
    // old values and gets the address back unchanged.
    memRegion *region = *hint;
    if (!region || region->domain != domain || !regionHolds(region, address)) {
        region = memFindInRegion(domain, address);
    }
    if (!region || isTrap(region) || isWithdrawn(region)) {
        return address;
    }
    uint64_t translated = address;
    memRegion *master = getMasterRegionByAddressMap(region, &translated);
    if (!master) {
        return address;
    }
    *physical = master->domain;
    *hint = region;
    return translated;
}

namespace {

// A page that translated code may map from virtual to physical addresses directly.
memRegion *physicalPage(memDomain *domain, uint64_t address, bool allowWithdrawn) {
    // Requires a virtual-memory page that carries the optimisation bit and can be executed. The
    // executable test may activate the page, so asking can change its state.
    memRegion *region = memFindInRegion(domain, address);
    if (!region || !(region->attrs & MR_ISVMX_OPT_BIT) || !executable(region) ||
        (!allowWithdrawn && isWithdrawn(region))) {
        return nullptr;
    }
    return isVMPage(region) ? region : nullptr;
}

} // namespace

// Adds the page's parent offset to the address in place. On false the address is untouched.
bool memMapVAToPAPhysical(memDomain *domain, uint64_t *address) {
    memRegion *region = physicalPage(domain, *address, false);
    if (!region) {
        return false;
    }
    *address += getVMWords(region)->slave.parentOffset;
    return true;
}

// Unlike memMapVAToPAPhysical this accepts withdrawn pages, and the caller must already know that
// the page is mapped physically. With an offset of 0x10000, virtual 0x4123 belongs to physical
// 0x14123.
uint64_t memMapVAToPAForcePhysicalInfo(memDomain *domain, uint64_t address, memPhysicalInfo *info) {
    memRegion *region = physicalPage(domain, address, true);
    ZLK_ASSERT(region, "expected physically-mapped page");
    info->low = region->low;
    info->high = region->high;
    info->offset = getVMWords(region)->slave.parentOffset;
    return info->offset;
}

// The mapping query reads through its cached region, so a real region has to be found first. The
// cache is a local variable and what the query stores in it is dropped.
uint32_t memGetAddressRangeMapped(memDomain *domain, uint64_t low, uint64_t high, uint32_t priv) {
    memRegion *region = memFindInRegion(domain, low);
    if (!region) {
        return 0;
    }
    return memGetRegionsForSimAddressesMap(low, high, domain, &region, priv);
}

// Turns the optimisation bit of the pages around an address off for reason 5 and, for other
// reasons, on again if that is possible. Domains without pages have nothing to switch.
void memModifyBreakpoint(memDomain *domain, uint64_t address, uint32_t reason) {
    uint64_t page = domain->vmPageSizeM1;
    if (!page) {
        return;
    }
    uint64_t low = address & ~page;
    uint64_t high = low + page;
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high;) {
        uint64_t regionHigh = r->high;
        if (isVMPage(r)) {
            bool optimised = r->attrs & MR_ISVMX_OPT_BIT;
            ZLK_ASSERT(!r->mruSet || !optimised, "expected unoptimized region");
            if (reason == 5) {
                if (optimised) {
                    setRegionFlagsInt(r, regionFlags(r) & ~MR_ISVMX_OPT_BIT);
                }
            } else if (!r->mruSet && !optimised && !breakpointInRegionPage(r)) {
                setRegionFlagsInt(r, regionFlags(r) | MR_ISVMX_OPT_BIT);
            }
        }
        if (regionHigh >= high) {
            break;
        }
        r = tableFindRegionOrNext(domain, regionHigh + 1);
    }
}

// Answers 1 if the range lies in one page that can be accessed directly, else 0. Without an offset
// pointer the answer ends there; with it, the check range is tested as well. A 0 from that last
// test still leaves the offset written.
uint32_t memGetVMMode(memDomain *domain, uint64_t low, uint64_t high, uint64_t checkLow,
                      uint64_t checkHigh, uint64_t *offset) {
    uint64_t page = domain->vmPageSizeM1;
    if (!page || (low & ~page) != (high & ~page)) {
        return 0;
    }
    memRegion *region = getFirstRegionInRange(low, high, domain);
    if (!region || !isVMPage(region) || !(region->attrs & MR_ISVMX_OPT_BIT) ||
        !executable(region)) {
        return 0;
    }
    if (!offset) {
        return 1;
    }
    memSlaveWords *words = &getVMWords(region)->slave;
    *offset = words->parentOffset;
    // A check range whose end lies below its start is empty and needs no test.
    if (checkHigh < checkLow) {
        return 1;
    }
    // Both shifted ends have to fit the parent's address space: with a mask of 0xffff and an
    // offset of 0xf000, 0x0fff passes as 0xffff while 0x1000 fails. A page without a parent has no
    // such limit.
    uint64_t physicalMask = words->parent ? words->parent->domain->addressMask : MEM_ALL_ONES;
    return checkLow + *offset <= physicalMask && checkHigh + *offset <= physicalMask;
}
