// Block counts of translated code per region and the invalidation of that code through a
// master's alias family. A master counts the blocks of its whole family, a resolved slave those
// translated through its own domain; flag C follows the master's count.

#include <vector>

#include "memory/mem_internal.h"

namespace {

// The offset is unsigned and wraps modulo 2^64, so a slave below its master works too: master low
// 0x8000 and slave low 0x1000 give 0xffffffffffff9000, and 0x8010 plus that offset is 0x1010
// again.
struct familyMember {
    memRegion *region;
    uint64_t offset; // from master addresses to this member's addresses
};

// The master and its resolved slaves with their offsets, gathered before anything changes.
std::vector<familyMember> resolvedFamily(memRegion *master, bool withCountOnly) {
    // The result is a snapshot. Callers that delete blocks or reshape regions while they walk it
    // have to find a slave again by domain and address, as invalidateFamilyRange does.
    std::vector<familyMember> family;
    uint64_t address;
    for (memRegion *slave = memGetFirstSlaveRegion(master, &address); slave;
         slave = memGetNextSlaveRegion(slave, &address)) {
        // Being on the master's list is not enough: an unresolved alias can be listed without
        // naming this master, and such an entry is skipped. withCountOnly also drops slaves whose
        // stored count is zero, which spares their dictionary searches.
        if (getSlaveWords(slave)->master == master && (!withCountOnly || blockNum(slave))) {
            family.push_back({slave, slave->low - master->low});
        }
    }
    return family;
}

// Block counts live on the master, so count updates start here. A slave has to be resolved
// beforehand; one without a master stops at the assertion with the caller's message.
memRegion *resolvedMaster(memRegion *region, const char *message) {
    if (isMaster(region)) {
        return region;
    }
    memRegion *master = getSlaveWords(region)->master;
    ZLK_ASSERT(master, "%s", message);
    return master;
}

} // namespace

// Counts what the dictionaries of the region's own domain really hold and does not look at the
// stored block number, so updateBlockCount can use it to correct that number. Both bounds are
// inclusive and have to lie inside the region.
uint32_t countBlocksRegion(memRegion *region, uint64_t low, uint64_t high) {
    ZLK_ASSERT(low >= region->low && low <= region->high, "lowAddr out of bounds");
    ZLK_ASSERT(high >= region->low && high <= region->high, "highAddr out of bounds");
    uint32_t count = 0;
    for (memDictLink *link = region->domain->dictList; link; link = link->next) {
        count += memExtCountRange(link->dict, low, high);
    }
    return count;
}

// low and high are master addresses. The master's own domain is searched first, then the same
// bytes as seen through slaves with a count, and the first hit ends the search.
bool blocksInMasterRegion(memRegion *master, uint64_t low, uint64_t high) {
    ZLK_ASSERT(isMaster(master), "master region required");
    if (countBlocksRegion(master, low, high)) {
        return true;
    }
    for (const familyMember &m : resolvedFamily(master, true)) {
        if (countBlocksRegion(m.region, low + m.offset, high + m.offset)) {
            return true;
        }
    }
    return false;
}

// Recounts the family from the dictionaries and stores the new numbers. With an old count of 5, 2
// blocks in the master's domain and slaves holding 2 and 1, total runs 2, 4, 5. The caller has to
// continue with the returned region, since clearing the code flag may hand back another one.
memRegion *updateBlockCount(memRegion *master) {
    ZLK_ASSERT(isMaster(master), "master region required");
    uint32_t old = blockNum(master);
    ZLK_ASSERT(old, "expected region containing code");
    uint32_t total = countBlocksRegion(master, master->low, master->high);
    for (const familyMember &m : resolvedFamily(master, false)) {
        // Once the blocks found equal the old count, the master's number is already right, and the
        // recount stops without writing it or visiting further slaves.
        if (total == old) {
            return master;
        }
        memRegion *slave = m.region;
        if (blockNum(slave)) {
            uint32_t n = countBlocksRegion(slave, slave->low, slave->high);
            setBlockNum(slave, n);
            // The marks describe a region that holds code, so a slave whose recount is zero loses
            // them. The master's marks go the same way below, together with its code flag.
            if (!n) {
                slave->code &= ~MR_CODE_MARKS;
            }
            total += n;
        }
    }
    setBlockNum(master, total);
    if (!total) {
        master->code &= ~MR_CODE_MARKS;
        master = setMasterRegionFlags(master, regionFlags(master) & ~MR_ISCODE);
    }
    return master;
}

// Adds or removes a single block; just the sign of delta matters, not its size. The result is true
// when the last block of the family went, which tells memMarkHasCode that the region may now match
// its neighbours and is worth merging.
bool updateUCountCB(memRegion *region, int delta, uint64_t address) {
    memRegion *master = resolvedMaster(region, "expected resolved region");
    // Domain and low address are kept because deriving new flags may replace the region. They are
    // what finds the master again afterwards.
    memDomain *masterDomain = master->domain;
    uint64_t masterLow = master->low;
    uint32_t count = blockNum(master);
    if (delta > 0) {
        // A count equal to the mask fills its field, so the check comes before the increment.
        ZLK_ASSERT(count < MR_CODE_BLOCKNUM_MASK, "codeBlock usage count overflow!");
        // The first block of the family switches the code flag on. The flag has to be set before
        // the count is stored, and the count goes into the region looked up after the change.
        if (!count) {
            master = regionDeriveInt(master, master->low, master->high, MR_FLAG_MASK, MR_ISCODE);
            master = tableFindRegion(masterDomain, masterLow);
        }
        setBlockNum(master, count + 1);
        // This mark lets memInvalidateCodeForRegion flush the whole region for a write at its
        // start. A newly added block withdraws that choice.
        master->code &= ~MR_CODE_MARK28;
    } else {
        ZLK_ASSERT(count, "codeBlock usage count underflow!");
        // The return comes before the slave part on purpose: the slave's count is zero by then,
        // and taking one more off would trip the underflow assertion.
        if (count == 1) {
            // The last block went: clearing C zeroes the counts of master and slaves.
            regionDeriveInt(master, master->low, master->high, MR_FLAG_MASK & ~MR_ISCODE, 0);
            return true;
        }
        setBlockNum(master, count - 1);
    }
    // The master's total is done; now the slave the block was translated through follows. It is
    // searched by domain and address in a freshly gathered family, because the flag change above
    // may have altered the regions. The address matters when one domain holds two aliases of the
    // same master.
    if (isSlave(region)) {
        memRegion *slave = nullptr;
        for (const familyMember &m : resolvedFamily(master, false)) {
            if (m.region->domain == region->domain && regionHolds(m.region, address)) {
                slave = m.region;
                break;
            }
        }
        if (!slave) {
            ZLK_ABORT("no matching slave region found");
        }
        uint32_t slaveCount = blockNum(slave);
        if (delta > 0) {
            ZLK_ASSERT(slaveCount < MR_CODE_BLOCKNUM_MASK, "codeBlock usage count overflow!");
            setBlockNum(slave, slaveCount + 1);
        } else {
            ZLK_ASSERT(slaveCount, "codeBlock usage count underflow!");
            setBlockNum(slave, slaveCount - 1);
        }
    }
    return false;
}

// Deletes the blocks of an inclusive range from the dictionaries of the region's domain. count is
// the number of blocks still expected and runs on over several calls: with 5 expected, deleting 2
// and then 3 leaves 0. The region is looked up again at low, as deletions may have changed it.
memRegion *invalidateCodeRegion(memRegion *region, uint64_t low, uint64_t high, uint32_t reason,
                                uint32_t *count) {
    ZLK_ASSERT(low >= region->low && low <= region->high, "lowAddr out of bounds");
    ZLK_ASSERT(high >= region->low && high <= region->high, "highAddr out of bounds");
    memDomain *domain = region->domain;
    for (memDictLink *link = domain->dictList; link; link = link->next) {
        uint32_t deleted = memExtInvalidateRange(link->dict, low, high, reason);
        // The check stands before the subtraction because the unsigned count would otherwise wrap
        // to a huge value.
        ZLK_ASSERT(deleted <= *count, "deleted %u blocks but only %u expected", deleted, *count);
        *count -= deleted;
    }
    return tableFindRegion(domain, low);
}

namespace {

// Invalidates [low, high] of a master and the corresponding ranges of its resolved slaves that
// hold code; returns the running count left.
uint32_t invalidateFamilyRange(memRegion *master, uint64_t low, uint64_t high, uint32_t reason) {
    // Count and family are both read before the first deletion. Gathered later, the filter for
    // slaves with a count would see numbers that the deletions may already have lowered.
    uint32_t count = blockNum(master);
    std::vector<familyMember> family = resolvedFamily(master, true);
    invalidateCodeRegion(master, low, high, reason, &count);
    for (const familyMember &m : family) {
        memDomain *slaveDomain = m.region->domain;
        // Flushing the master or an earlier slave may have reshaped this slave, so it is found
        // again by address. No region there means nothing is left to flush.
        memRegion *slave = tableFindRegion(slaveDomain, low + m.offset);
        if (slave) {
            uint64_t sHigh = high + m.offset;
            // The region found may end before the shifted range does, and invalidateCodeRegion
            // asserts that high lies inside it, hence the clamp.
            invalidateCodeRegion(slave, low + m.offset, sHigh < slave->high ? sHigh : slave->high,
                                 reason, &count);
        }
    }
    return count;
}

} // namespace

// Flushes part of a master and of its aliases. Blocks outside the range may stay, so the count
// left over is not checked. The returned region is the one at the master's old low address, which
// need not be the one that contains low.
memRegion *invalidateCodeForMasterRegionRange(memRegion *master, uint64_t low, uint64_t high,
                                              uint32_t reason) {
    ZLK_ASSERT(isMaster(master), "master region required");
    if (!blockNum(master)) {
        return master;
    }
    memDomain *domain = master->domain;
    uint64_t masterLow = master->low;
    invalidateFamilyRange(master, low, high, reason);
    return tableFindRegion(domain, masterLow);
}

// Flushes the whole master. Its count covers the family, so nothing may be left: a master with 1
// block of its own and 3 through a slave starts at 4 and has to end at 0.
memRegion *invalidateCodeForMasterRegion(memRegion *master, uint32_t reason) {
    ZLK_ASSERT(isMaster(master), "master region required");
    if (!blockNum(master)) {
        return master;
    }
    memDomain *domain = master->domain;
    uint64_t low = master->low, high = master->high;
    uint32_t left = invalidateFamilyRange(master, low, high, reason);
    ZLK_ASSERT(!left, "domain '%s' range 0x%lx:0x%lx - %u blocks not invalidated",
               memGetDomainName(domain), low, high, left);
    return tableFindRegion(domain, low);
}

memRegion *invalidateCodeCB(memRegion *region) {
    // For a page with an ASID record no blocks are deleted here. An active page is disabled
    // instead, and an inactive one is returned as it is.
    if (isVMPage(region) && getVMWords(region)->asidRecord) {
        return isActive(region) ? disableRegionASID(region) : region;
    }
    // Both are needed for the final lookup, since the flush may replace the region that was passed
    // in.
    memDomain *domain = region->domain;
    uint64_t low = region->low;
    if (isMaster(region)) {
        invalidateCodeForMasterRegion(region, MEM_EJECT_MMU_REMAP);
    } else {
        // Invalidating the whole master piece covers this slave and every alias below it.
        struct cb {
            static void fn(memRegion *master, uint64_t l, uint64_t h, void *) {
                invalidateCodeForMasterRegionRange(master, l, h, MEM_EJECT_MMU_REMAP);
            }
        };
        iterMasterRegionsRangeMod(region, region->low, region->high, cb::fn, nullptr);
    }
    return tableFindRegion(domain, low);
}

// ---------------------------------------------------------------------------------------------
// Marking code and invalidating it for a range of a domain.

bool memMarkHasCode(memDomain *domain, uint64_t address, uint32_t bytes, bool add) {
    // The range is inclusive: 4 bytes at 0x1000 end at 0x1003. bytes has to be at least 1.
    uint64_t high = address + bytes - 1;
    memRegion *first;
    // The resolving form of the query is needed because updateUCountCB demands a master for each
    // slave. Unmapped addresses give false, while a block that is partly mapped is an error.
    uint32_t coverage = getRegionsForSimAddressesResolve(address, high, domain, &first);
    if (!coverage) {
        return false;
    }
    ZLK_ASSERT(coverage == 2, "unexpected partially-mapped region");
    bool merge = false;
    for (memRegion *region = first; region && region->low <= high;) {
        // Read before the update, which may replace the region; the walk goes on from this address
        // and not through the old pointer.
        uint64_t regionHigh = region->high;
        // The first byte of the block inside this region. A block from 0xffe to 0x1001 across two
        // regions uses 0xffe for the first and 0x1000 for the second, and both regions count it
        // once.
        uint64_t at = address > region->low ? address : region->low;
        merge |= updateUCountCB(region, add ? 1 : -1, at);
        // Leaving here keeps regionHigh + 1 from wrapping to 0 when the region ends at the top of
        // the address space.
        if (regionHigh >= high) {
            break;
        }
        region = tableFindRegionOrNext(domain, regionHigh + 1);
    }
    // Merging waits until the walk is over, so that regions still to be visited are not joined in
    // the middle of it.
    if (merge) {
        mergeCompatibleRegions(domain, address, high);
    }
    return true;
}

// Handles a write or flush that hits a region with code. It either flushes the whole master or
// just the range, and in the second case may split off ranges without code so that later writes
// there no longer end up here. For a slave the work moves to the master, so the returned region
// lies in the master's domain.
memRegion *memInvalidateCodeForRegion(memRegion *region, uint64_t low, uint64_t high,
                                      bool partial) {
    memCheckMainThread();
    ZLK_ASSERT(hasCode(region), "region has no code");
    if (isSlave(region)) {
        memRegion *master = resolvedMaster(region, "expected resolved slave region");
        // Shifts slave addresses to master addresses: slave low 0x4000 and master low 0x10000 turn
        // 0x4100 into 0x10100.
        uint64_t offset = master->low - region->low;
        low += offset;
        high += offset;
        region = master;
    }
    low = low > region->low ? low : region->low;
    high = high < region->high ? high : region->high;
    memDomain *domain = region->domain;
    // The range is first cut out as a region of its own with unchanged flags. If that piece turns
    // out to hold no code, there is nothing to flush, and it is merged back where it fits.
    if (partial) {
        region = regionDeriveInt(region, low, high, MR_FLAG_MASK, 0);
        if (!hasCode(region)) {
            mergeCompatibleRegions(domain, low, high);
            return tableFindRegion(domain, low);
        }
    }
    // Take a region 0x1000 to 0x1fff. A write at 0x1800 flushes just its range. A write from
    // 0x1000 to 0x100f does the same, unless mark 28 is set: then the whole region is flushed. A
    // range that covers the entire region also takes the whole-region path.
    if (low > region->low || (high < region->high && !(region->code & MR_CODE_MARK28))) {
        region->code &= ~MR_CODE_MARK28;
        // Kept for comparison after the flush: an unchanged count means the write touched no
        // block.
        uint32_t before = blockNum(region);
        uint64_t regionLow = region->low;
        invalidateCodeForMasterRegionRange(region, low, high, MEM_EJECT_SELF_MODIFYING);
        region = tableFindRegion(domain, low);
        if (hasCode(region)) {
            // The write really hit code, so mark 27 is set and the region stays in one piece.
            // Later writes that miss the blocks see the mark and return without splitting.
            if (blockNum(region) != before) {
                region->code |= MR_CODE_MARK27;
                return region;
            }
            if (region->code & MR_CODE_MARK27) {
                return region;
            }
            // No block was hit and the region does not carry mark 27, so the written range becomes
            // a region without the code flag.
            memRegion *free = regionDeriveInt(region, low, high, MR_FLAG_MASK & ~MR_ISCODE, 0);
            ZLK_ASSERT(!hasCode(free), "expected region without code");
            memRegion *next = free->next;
            // The piece above the written range may begin with more code-free bytes. It is
            // examined if it touches the range and holds code, and if the range began the region
            // or has no code right below it.
            if (next && next->low == free->high + 1 && hasCode(next) &&
                (free->low == regionLow || !free->prev || !hasCode(free->prev))) {
                uint64_t firstCode;
                // With code from 0x1000, a write to 0x1000 through 0x100f and the first block at
                // 0x1400, the gap 0x1010 to 0x13ff is freed as well. Requiring firstCode above
                // next->low keeps the gap from being empty.
                if (firstCodeAddressDomain(domain->dictList, &firstCode, next->low, next->high) &&
                    firstCode > next->low) {
                    memRegion *gap = regionDeriveInt(next, next->low, firstCode - 1,
                                                     MR_FLAG_MASK & ~MR_ISCODE, 0);
                    ZLK_ASSERT(!hasCode(gap), "region has code");
                    if (memRegion *after = tableFindRegion(domain, firstCode)) {
                        // This piece now starts exactly at a block, so a write at its start will
                        // flush it whole instead of splitting again.
                        after->code |= MR_CODE_MARK28;
                    }
                }
            }
        }
    } else {
        invalidateCodeForMasterRegion(region, MEM_EJECT_RANGE_FLUSH);
    }
    mergeCompatibleRegions(domain, low, high);
    return tableFindRegion(domain, low);
}

// Visits the regions of the range and flushes those with code through their masters. The result
// says whether a region with code was met, not how many blocks went; it is also false for an
// unmapped range.
bool memInvalidateCodeForDomain(memDomain *domain, uint64_t low, uint64_t high, bool partial) {
    memRegion *first;
    if (!memGetRegionsForSimAddresses(low, high, domain, &first)) {
        return false;
    }
    bool any = false;
    for (memRegion *region = first; region && region->low <= high;) {
        uint64_t regionHigh = region->high;
        if (hasCode(region)) {
            any = true;
            struct cb {
                static void fn(memRegion *master, uint64_t l, uint64_t h, void *data) {
                    // Tested again because two aliases in the range can lead to the same master.
                    // The first visit may have removed its code, and memInvalidateCodeForRegion
                    // asserts that there is some.
                    if (hasCode(master)) {
                        memInvalidateCodeForRegion(master, l, h, *static_cast<bool *>(data));
                    }
                }
            };
            uint64_t l = low > region->low ? low : region->low;
            uint64_t h = high < regionHigh ? high : regionHigh;
            iterMasterRegionsRangeMod(region, l, h, cb::fn, &partial);
        }
        if (regionHigh >= high) {
            break;
        }
        region = tableFindRegionOrNext(domain, regionHigh + 1);
    }
    return any;
}

// The region has to hold code and bytes has to be at least 1. The lookup at the end is made in the
// caller's own domain, since memInvalidateCodeForRegion returns a region of the master's domain.
memRegion *invalidateCode(memRegion *region, uint64_t address, uint32_t bytes) {
    memDomain *domain = region->domain;
    memInvalidateCodeForRegion(region, address, address + bytes - 1, false);
    return tableFindRegion(domain, address);
}
