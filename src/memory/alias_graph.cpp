// The alias graph: master regions own simulated storage, slave regions in other domains alias
// them. Alias links are offset chains whose region pointers are hints, so splitting a region
// only copies links; every operation here keeps a master and its resolved slaves aligned.

#include <vector>

#include "memory/mem_internal.h"

// ---------------------------------------------------------------------------------------------
// Links and traversal.

memRegion *getAliasRegion(memAliasLink *link, uint64_t address) {
    // The hint's bounds may be out of date after a split or a move, but its domain must be right,
    // since the search by address runs there. A null hint ends a chain. A hit corrects the link
    // for the next caller; a miss leaves the old hint, so that a later search still knows its
    // domain.
    memRegion *hint = link->region;
    if (!hint) {
        return nullptr;
    }
    uint64_t target = address + link->offset;
    if (regionHolds(hint, target)) {
        return hint;
    }
    memRegion *found = tableFindRegion(hint->domain, target);
    if (found) {
        link->region = found;
    }
    return found;
}

// On entry address lies in the master, on return in the slave: with a link offset of 0x7000,
// 0x1000 becomes 0x8000. The region is looked up before the addition because getAliasRegion adds
// the offset itself. A master without aliases leaves address untouched.
memRegion *getFirstSlaveRegionByAddress(memRegion *master, uint64_t *address) {
    if (!isAliasedMaster(master)) {
        return nullptr;
    }
    memRegion *slave = getAliasRegion(&master->alias, *address);
    *address += master->alias.offset;
    return slave;
}

memRegion *memGetFirstSlaveRegion(memRegion *master, uint64_t *address) {
    *address = master->low;
    return getFirstSlaveRegionByAddress(master, address);
}

// The address must be the one the previous step produced, not slave->low: the link offsets count
// from the master's addresses, and an unresolved slave may start elsewhere.
memRegion *memGetNextSlaveRegion(memRegion *slave, uint64_t *address) {
    memRegion *next = getAliasRegion(&slave->alias, *address);
    *address += slave->alias.offset;
    return next;
}

// The resolved slaves of a master record, gathered before the master or they change.
std::vector<memRegion *> resolvedSlaves(memRegion *master) {
    std::vector<memRegion *> slaves;
    uint64_t address;
    for (memRegion *slave = memGetFirstSlaveRegion(master, &address); slave;
         slave = memGetNextSlaveRegion(slave, &address)) {
        // Unresolved slaves sit on the same chain but have no master pointer, so this test leaves
        // them out. They need not share the master's bounds and must not be cut or moved with it.
        if (getSlaveWords(slave)->master == master) {
            slaves.push_back(slave);
        }
    }
    return slaves;
}

namespace {

memRegion *parentRegion(memRegion *slave, uint64_t *address) {
    memSlaveWords *words = getSlaveWords(slave);
    ZLK_ASSERT(words->parent, "no parent for unresolved child");
    // The parent fields are put into a temporary link so that getAliasRegion can search with them;
    // the next step writes the corrected hint back.
    memAliasLink link = {words->parent, words->parentOffset};
    memRegion *parent = getAliasRegion(&link, *address);
    words->parent = link.region;
    *address += words->parentOffset;
    return parent;
}

} // namespace

// Climbs from alias to storage and translates the address on the way. A master comes back at once
// with its address unchanged. If a parent is not found the result is null, and address is then
// translated only part of the way.
memRegion *getMasterRegionByAddressMap(memRegion *region, uint64_t *address) {
    while (region && isSlave(region)) {
        // A resolved slave jumps straight to its master by the difference of their starts. With
        // the slave at 0x8000 and the master at 0x1000, 0x8010 becomes 0x1010; the subtraction
        // wraps, and the addition wraps back.
        if (memRegion *master = getSlaveWords(region)->master) {
            *address += master->low - region->low;
            return master;
        }
        region = parentRegion(region, address);
    }
    return region;
}

uint64_t offsetToResolvedMaster(const memRegion *region) {
    memRegion *master = getSlaveWords(region)->master;
    if (!master) {
        ZLK_ABORT("expected resolved slave region");
    }
    return master->low - region->low;
}

// Calls fn for each master piece behind the range, in the master's own addresses. The range must
// overlap region, or the clipping below would give reversed bounds. Unresolved slaves are followed
// parent by parent, and parts without a parent are skipped.
void iterMasterRegionsRangeMod(memRegion *region, uint64_t low, uint64_t high, memMasterIterFn fn,
                               void *data) {
    if (isMaster(region)) {
        fn(region, low > region->low ? low : region->low, high < region->high ? high : region->high,
           data);
        return;
    }
    memSlaveWords *words = getSlaveWords(region);
    if (words->master) {
        uint64_t offset = words->master->low - region->low;
        uint64_t sLow = low > region->low ? low : region->low;
        uint64_t sHigh = high < region->high ? high : region->high;
        fn(words->master, sLow + offset, sHigh + offset, data);
        return;
    }
    ZLK_ASSERT(words->parent, "no parent for unresolved child");
    // The parent's domain and the translated bounds are copied out before the loop, because fn may
    // split or replace records, including this one.
    memDomain *parentDomain = words->parent->domain;
    uint64_t offset = words->parentOffset;
    uint64_t pLow = (low > region->low ? low : region->low) + offset;
    uint64_t pHigh = (high < region->high ? high : region->high) + offset;
    // The parent is searched anew by address on each round, since fn may have replaced the last
    // one. For region 0x8000-0x9fff, range 0x8800-0x97ff, an offset of minus 0x8000 and parents
    // meeting at 0x1000, the pieces are 0x800-0xfff and 0x1000-0x17ff.
    for (uint64_t address = pLow;;) {
        memRegion *parent = getFirstRegionInRange(address, pHigh, parentDomain);
        if (!parent) {
            break;
        }
        if (parent->low > address) {
            address = parent->low;
        }
        uint64_t pieceHigh = parent->high < pHigh ? parent->high : pHigh;
        iterMasterRegionsRangeMod(parent, address, pieceHigh, fn, data);
        // Leaving before the increment keeps address from wrapping to 0 when the range ends at the
        // highest address.
        if (pieceHigh >= pHigh) {
            break;
        }
        address = pieceHigh + 1;
    }
}

bool isParentOfAny(memRegion *region) {
    if (isMaster(region)) {
        return isAliasedMaster(region);
    }
    memRegion *master = getSlaveWords(region)->master;
    if (!master) {
        return false;
    }
    uint64_t address;
    for (memRegion *slave = memGetFirstSlaveRegion(master, &address); slave;
         slave = memGetNextSlaveRegion(slave, &address)) {
        if (slave != region && getSlaveWords(slave)->parent &&
            getSlaveWords(slave)->parent->domain == region->domain) {
            // The walk's address lies in the slave's domain; the parent offset carries it into the
            // domain of region, where it can be tested against the bounds.
            uint64_t parentAddress = address + getSlaveWords(slave)->parentOffset;
            if (regionHolds(region, parentAddress)) {
                return true;
            }
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Creating, cloning and re-classing records.

memRegion *createMasterRegion(memType type, uint64_t low, uint64_t high, memDomain *domain,
                              memDevice *device) {
    // The class bits follow from the device's callbacks, and without a device the class is 0. They
    // are needed at allocation, before the device is stored in the record.
    uint32_t cls = (device && device->read ? MC_SLOW_READ : 0) |
                   (device && device->write ? MC_SLOW_WRITE : 0);
    memRegion *region = regionAlloc(low, high, domain, cls);
    setRegionTypeField(region, type);
    region->device = device;
    region->attrs |= (MEM_PRIV_RWX << MR_RAW_PRIV_SHIFT) |
                     (effectiveFromRaw(type, MEM_PRIV_RWX) << MR_EFF_PRIV_SHIFT);
    insertRegion(region);
    setRegionOptBounds(region);
    return region;
}

void cloneRegionProperties(memRegion *to, const memRegion *from) {
    // The allocation bits are not in this mask: they describe which extra words the record has, so
    // the target must keep its own. Block counts and marks are left out too, and the callers
    // transfer those.
    constexpr uint32_t copied = MR_FLAG_MASK | MR_RAW_PRIV_MASK | MR_EFF_PRIV_MASK | MR_MEM_INACTIVE_BIT;
    to->delta = from->delta;
    regionsChanged();
    setRegionTypeField(to, regionType(from));
    to->code = (to->code & ~MR_CODE_WITHDRAWN) | (from->code & MR_CODE_WITHDRAWN);
    to->attrs = (to->attrs & ~copied) | (from->attrs & copied);
    to->device = from->device;
    to->mruSet = from->mruSet;
    if (isVMPage(to) && isVMPage(from)) {
        memVMWords *t = getVMWords(to);
        const memVMWords *f = getVMWords(from);
        t->asidRecord = f->asidRecord;
        t->asid = f->asid;
        // The copy is not on the page list of its address space yet, so it must count as inactive
        // until addToASIDList is called for it, even if the source is active.
        if (t->asidRecord) {
            to->attrs |= MR_MEM_INACTIVE_BIT;
        }
    }
    if (isSlave(to) && isSlave(from)) {
        *getSlaveWords(to) = *getSlaveWords(from);
    }
    if (hasCBWords(to) && hasCBWords(from)) {
        *getCBWords(to) = *getCBWords(from);
    }
    // The link can be copied as it stands because its offset holds for each address of the range,
    // so both halves of a split reach the same aliases. A plain master has no link to take over.
    if ((isSlave(to) && isSlave(from)) || (isAliasedMaster(to) && isAliasedMaster(from))) {
        to->alias = from->alias;
    }
}

// The clone gets the source's allocation bits, so the extra words match and are copied in full. It
// is not yet in the domain: the caller must insert it, after trimming the source so that the two
// do not overlap.
memRegion *regionCloneInt(memRegion *region, uint64_t low, uint64_t high, memDomain *domain) {
    ZLK_ASSERT(!isDead(region), "cloning region in free list");
    memRegion *clone = regionAlloc(low, high, domain, region->attrs & MR_ALLOC_BITS);
    cloneRegionProperties(clone, region);
    uint32_t count = blockNum(region);
    // The whole count is copied although the clone may cover only part of the range;
    // splitMasterRegion recounts the pieces afterwards.
    setBlockNum(clone, count);
    if (count) {
        clone->code |= region->code & MR_CODE_MARKS;
    }
    return clone;
}

// A record whose class or extra words no longer fit is replaced by a new one and freed. Callers
// must go on with the returned pointer, since the old one may be dead.
memRegion *correctRegionList(memRegion *region, uint32_t kindBits) {
    ZLK_ASSERT(!isDead(region), "replacing region in free list");
    uint32_t bits = computeRegionClass(region) | (kindBits & (MR_KIND_MASK | MR_HAS_CB_WORDS));
    if (bits == (region->attrs & MR_ALLOC_BITS)) {
        return region;
    }
    memRegion *moved = regionAlloc(region->low, region->high, region->domain, bits);
    cloneRegionProperties(moved, region);
    constexpr uint32_t counts = MR_CODE_BLOCKNUM_MASK | MR_CODE_MARKS;
    moved->code = (moved->code & ~counts) | (region->code & counts);
    // The counts move rather than being copied, so the old record holds none when it is replaced
    // and freed.
    region->code &= ~counts;
    bool wasActivePage = isVMPage(region) && getVMWords(region)->asidRecord && isActive(region);
    // The page leaves its list before the old record is freed, and the new record joins it only
    // after the replacement; otherwise the list would name a dead record.
    if (wasActivePage) {
        removeFromASIDList(region);
    }
    replaceRegion(region, moved);
    if (isAliasedMaster(moved)) {
        uint64_t address;
        for (memRegion *slave = memGetFirstSlaveRegion(moved, &address); slave;
             slave = memGetNextSlaveRegion(slave, &address)) {
            memSlaveWords *words = getSlaveWords(slave);
            // A slave's master pointer is used directly, without the search that corrects link
            // hints, so each one that names the old record must be redirected here.
            if (words->master == region) {
                words->master = moved;
            }
        }
    }
    if (isSlave(region) && getSlaveWords(region)->master) {
        // The master's chain may name the old record as its first slave.
        memRegion *master = getSlaveWords(region)->master;
        if (master->alias.region == region) {
            master->alias.region = moved;
        }
    }
    regionFree(region);
    if (wasActivePage) {
        addToASIDList(moved);
    }
    setRegionOptBounds(moved);
    return moved;
}

memRegion *correctRegion(memRegion *region) {
    return correctRegionList(region, region->attrs & (MR_KIND_MASK | MR_HAS_CB_WORDS));
}

memRegion *setRegionFlagsInt(memRegion *region, uint32_t flags) {
    uint32_t old = regionFlags(region);
    flags &= MR_FLAG_MASK;
    region->attrs = (region->attrs & ~MR_FLAG_MASK) | flags;
    if ((flags & MR_MAPPED) && !(old & MR_MAPPED)) {
        memMapRegionData(region);
    } else if (!(flags & MR_MAPPED) && (old & MR_MAPPED)) {
        // Only a master owns host pages, so only a master gives them back. A slave just forgets
        // its delta.
        if (isMaster(region)) {
            memUnmapMasterPageData(region);
        }
        region->delta = 0;
    }
    if (!(flags & MR_ISCODE)) {
        region->code &= ~(MR_CODE_BLOCKNUM_MASK | MR_CODE_MARKS);
    }
    setRegionOptBounds(region);
    // The new flags may call for another class, so the record can be replaced here; the caller
    // must take the result.
    return correctRegion(region);
}

memRegion *setMasterRegionFlags(memRegion *master, uint32_t flags) {
    ZLK_ASSERT(isMaster(master), "master region required");
    // Gathered first, because setting the master's flags may replace its record, and the test in
    // resolvedSlaves compares against the old pointer.
    std::vector<memRegion *> slaves = resolvedSlaves(master);
    master = setRegionFlagsInt(master, flags);
    // This bit belongs to each slave by itself: the slave keeps its own value while the other
    // flags follow the master.
    constexpr uint32_t followed = MR_FLAG_MASK & ~MR_ISVMX_OPT_BIT;
    for (memRegion *slave : slaves) {
        uint32_t slaveFlags = (regionFlags(master) & followed) | (regionFlags(slave) & MR_ISVMX_OPT_BIT);
        slave = setRegionFlagsInt(slave, slaveFlags);
        getSlaveWords(slave)->master = master;
    }
    return master;
}

// ---------------------------------------------------------------------------------------------
// Splitting and moving bounds.

namespace {

struct splitPieces {
    memRegion *lower;
    memRegion *middle;
    memRegion *upper;
};

} // namespace

// Cuts [low, high] out of a record. When parts remain on both sides the record keeps the
// smaller remainder (the lower one when equal); with one side remaining it keeps that side.
static splitPieces splitRecord(memRegion *region, uint64_t low, uint64_t high) {
    splitPieces pieces = {nullptr, nullptr, nullptr};
    memDomain *domain = region->domain;
    // These two tests also guard the arithmetic: low - 1 is formed only when something lies below,
    // and high + 1 only when something lies above, so neither can wrap.
    bool below = low > region->low;
    bool above = high < region->high;
    memRegion *created[2] = {nullptr, nullptr};
    if (below && above) {
        // For 0x1000-0x4fff cut at 0x2000-0x2fff, 0x1000 bytes remain below and 0x2000 above. The
        // record keeps 0x1000-0x1fff, and clones are made for 0x3000-0x4fff and 0x2000-0x2fff,
        // before the record's bounds change.
        if (low - region->low <= region->high - high) {
            pieces.upper = created[0] = regionCloneInt(region, high + 1, region->high, domain);
            pieces.middle = created[1] = regionCloneInt(region, low, high, domain);
            setRegionHigh(region, low - 1);
            pieces.lower = region;
        } else {
            pieces.lower = created[0] = regionCloneInt(region, region->low, low - 1, domain);
            pieces.middle = created[1] = regionCloneInt(region, low, high, domain);
            setRegionLow(region, high + 1);
            pieces.upper = region;
        }
    } else if (below) {
        pieces.middle = created[0] = regionCloneInt(region, low, region->high, domain);
        setRegionHigh(region, low - 1);
        pieces.lower = region;
    } else if (above) {
        pieces.middle = created[0] = regionCloneInt(region, region->low, high, domain);
        setRegionLow(region, high + 1);
        pieces.upper = region;
    } else {
        pieces.middle = region;
    }
    // Insertion waits until the record is trimmed, so the domain does not hold overlapping
    // regions. Clones of an active page start inactive; they join the list here, and their bounds
    // are set again for the new state.
    for (memRegion *piece : created) {
        if (piece) {
            insertRegion(piece);
            setRegionOptBounds(piece);
            if (isVMPage(piece) && isActive(region) && getVMWords(piece)->asidRecord) {
                addToASIDList(piece);
                setRegionOptBounds(piece);
            }
        }
    }
    return pieces;
}

memRegion *splitUnresolvedSlave(memRegion *slave, uint64_t low, uint64_t high) {
    ZLK_ASSERT(isSlave(slave) && !getSlaveWords(slave)->master, "expected unresolved slave region");
    // A slave without a master has no partner whose size it must match, so it can be cut alone.
    return splitRecord(slave, low, high).middle;
}

namespace {

void recountPieces(const splitPieces &pieces) {
    for (memRegion *piece : {pieces.lower, pieces.middle, pieces.upper}) {
        // The pieces carry the count of the whole former record, so each live piece with a nonzero
        // count is counted again over its own range.
        if (piece && !isDead(piece) && blockNum(piece)) {
            updateBlockCount(piece);
        }
    }
}

memRegion *holdingRegion(memDomain *domain, uint64_t address) {
    memRegion *region = tableFindRegion(domain, address);
    ZLK_ASSERT(region, "no region at 0x%lx", address);
    return region;
}

void deleteRegionRecord(memRegion *region, memRegion *replacement, bool releasePage,
                        bool absorbed = false);

// Deletes or trims the regions of region's domain that [region->high + 1, high] now covers. The
// host pages of deleted regions stay when region is mapped: it takes over their data. A master
// covered this way is absorbed by region: the unresolved aliases still on its list alias region
// now, their lists being chains of address offsets.
void clearNextRegions(memRegion *region, uint64_t high) {
    memRegion *next = region->next;
    while (next && next->low <= high) {
        // Read before the deletion, which frees next.
        memRegion *after = next->next;
        // If region ends at 0x1fff and high is 0x3fff, a neighbour at 0x2000-0x2fff is deleted and
        // one at 0x3000-0x4fff is trimmed to start at 0x4000. The caller raises region's own bound
        // only after this, so nothing overlaps in between.
        if (next->high <= high) {
            deleteRegionRecord(next, nullptr, !isMapped(region), true);
        } else {
            setRegionLow(next, high + 1);
        }
        next = after;
    }
}

void clearPrevRegions(memRegion *region, uint64_t low) {
    memRegion *prev = region->prev;
    while (prev && prev->high >= low) {
        memRegion *before = prev->prev;
        if (prev->low >= low) {
            deleteRegionRecord(prev, nullptr, !isMapped(region), true);
        } else {
            setRegionHigh(prev, low - 1);
        }
        prev = before;
    }
}

} // namespace

memRegion *splitMasterRegion(uint64_t low, uint64_t high, memRegion *master, uint32_t flags) {
    ZLK_ASSERT(isMaster(master), "master region required");
    ZLK_ASSERT(low >= master->low && high <= master->high && low <= high, "bad region bounds");
    memDomain *domain = master->domain;
    bool hadCode = blockNum(master) != 0;
    std::vector<memRegion *> slaves = resolvedSlaves(master);
    // Distances are saved before the cut, because splitRecord may move the start of the master and
    // of the slaves. With the master at 0x1000 and a slave at 0x8000, the cut 0x2000-0x2fff falls
    // at 0x9000-0x9fff in the slave.
    std::vector<uint64_t> offsets;
    for (memRegion *slave : slaves) {
        offsets.push_back(slave->low - master->low);
    }
    splitPieces pieces = splitRecord(master, low, high);
    for (size_t i = 0; i < slaves.size(); i++) {
        // Every resolved slave is the master's size: the same cut applies at its addresses.
        splitPieces s = splitRecord(slaves[i], low + offsets[i], high + offsets[i]);
        // Equal sizes give equal cuts, so a lower or upper piece of the slave exists exactly when
        // the master has one, and each pairs with its counterpart.
        if (s.lower) {
            getSlaveWords(s.lower)->master = pieces.lower;
        }
        getSlaveWords(s.middle)->master = pieces.middle;
        if (s.upper) {
            getSlaveWords(s.upper)->master = pieces.upper;
        }
    }
    if ((regionFlags(pieces.middle) ^ flags) & MR_FLAG_MASK) {
        pieces.middle = setMasterRegionFlags(pieces.middle, flags);
    }
    if (hadCode) {
        recountPieces(pieces);
    }
    // Setting flags and recounting may replace records, so the result is looked up by address
    // instead of taken from pieces.
    return holdingRegion(domain, low);
}

void setMasterRegionHigh(memRegion *master, uint64_t high) {
    ZLK_ASSERT(isMaster(master), "master region required");
    std::vector<memRegion *> slaves = resolvedSlaves(master);
    // Slaves grow before the master. Covered neighbours of the slaves are thereby unlinked from
    // the neighbouring master while it still exists; the master's own neighbours go afterwards.
    for (memRegion *slave : slaves) {
        uint64_t slaveHigh = high - master->low + slave->low;
        if (slaveHigh > slave->high) {
            clearNextRegions(slave, slaveHigh);
        }
        setRegionHigh(slave, slaveHigh);
    }
    if (high > master->high) {
        clearNextRegions(master, high);
    }
    setRegionHigh(master, high);
    if (isMapped(master)) {
        memMapRegionData(master);
    }
}

void setMasterRegionLow(memRegion *master, uint64_t low) {
    ZLK_ASSERT(isMaster(master), "master region required");
    std::vector<memRegion *> slaves = resolvedSlaves(master);
    for (memRegion *slave : slaves) {
        // The formula reads the master's old start, so the master must move last. If it goes from
        // 0x2000 to 0x1000, a slave at 0x9000 moves to 0x8000. Link offsets are differences of
        // addresses and stay valid.
        uint64_t slaveLow = low - master->low + slave->low;
        if (slaveLow < slave->low) {
            clearPrevRegions(slave, slaveLow);
        }
        setRegionLow(slave, slaveLow);
    }
    if (low < master->low) {
        clearPrevRegions(master, low);
    }
    setRegionLow(master, low);
    if (isMapped(master)) {
        memMapRegionData(master);
        // A slave's delta is relative to its own low, which moved with the master's.
        for (memRegion *slave : slaves) {
            if (isMapped(slave)) {
                memMapRegionData(slave);
            }
        }
    }
}

namespace {

struct deriveData {
    uint32_t andMask;
    uint32_t orMask;
};

void deriveCB(memRegion *master, uint64_t low, uint64_t high, void *data) {
    deriveData *d = static_cast<deriveData *>(data);
    // The AND mask removes flags before the OR mask adds some, so a bit cleared in the first and
    // set in the second ends up set.
    uint32_t flags = (regionFlags(master) & d->andMask) | d->orMask;
    if (low == master->low && high == master->high && flags == regionFlags(master)) {
        return;
    }
    splitMasterRegion(low, high, master, flags);
}

} // namespace

memRegion *regionDeriveInt(memRegion *region, uint64_t low, uint64_t high, uint32_t andMask,
                           uint32_t orMask) {
    memDomain *domain = region->domain;
    deriveData data = {andMask & MR_FLAG_MASK, orMask & MR_FLAG_MASK};
    // The change is made on the masters behind the range, so their other resolved aliases are cut
    // and flagged alike.
    iterMasterRegionsRangeMod(region, low, high, deriveCB, &data);
    // The record passed in may have been split or replaced, so the result is searched by address.
    // It holds low but may end before high if the range spans several masters.
    memRegion *derived = tableFindRegion(domain, low);
    if (derived && isSlave(derived) && !getSlaveWords(derived)->master &&
        (derived->low < low || derived->high > high)) {
        // An unresolved slave follows no master's bounds: it is cut to the range itself.
        uint64_t h = derived->high < high ? derived->high : high;
        derived = splitUnresolvedSlave(derived, low, h);
    }
    return derived;
}

memRegion *splitRegion(memDomain *domain, uint64_t low, uint64_t high) {
    memRegion *region = tableFindRegion(domain, low);
    if (region && region->low < low) {
        // A full AND mask with an empty OR mask keeps the flags, so only the cut remains.
        // Splitting 0x1000-0x4fff at 0x2000-0x2fff makes both cuts here; the search for high then
        // finds a region that already ends at 0x2fff.
        regionDeriveInt(region, low, region->high < high ? region->high : high, MR_FLAG_MASK, 0);
    }
    region = tableFindRegion(domain, high);
    if (region && region->high > high) {
        regionDeriveInt(region, region->low > low ? region->low : low, high, MR_FLAG_MASK, 0);
    }
    return getFirstRegionInRange(low, high, domain);
}

// ---------------------------------------------------------------------------------------------
// Merging.

namespace {

bool sameCallbackLists(const memRegion *a, const memRegion *b) {
    // A record without callback words counts as one whose lists are all null, so the two can still
    // match.
    static const memCBWords none = {};
    const memCBWords *ca = hasCBWords(a) ? getCBWords(a) : &none;
    const memCBWords *cb = hasCBWords(b) ? getCBWords(b) : &none;
    for (unsigned i = 0; i < 3; i++) {
        if (ca->lists[i] != cb->lists[i]) {
            return false;
        }
    }
    return true;
}

bool matchAliasRegion(memRegion *a, memRegion *b) {
    if (b->low != a->high + 1 || regionType(a) != regionType(b) || rawPriv(a) != rawPriv(b) ||
        a->mruSet != b->mruSet || isActive(a) != isActive(b)) {
        return false;
    }
    if (isSlave(a) != isSlave(b) || isVMPage(a) != isVMPage(b)) {
        return false;
    }
    if (isSlave(a)) {
        memSlaveWords *wa = getSlaveWords(a);
        memSlaveWords *wb = getSlaveWords(b);
        // Parents are compared by domain and offset, not by record, because two adjoining slaves
        // may well lie over two different parent records.
        if (!wa->parent || !wb->parent || wa->parent->domain != wb->parent->domain ||
            wa->parentOffset != wb->parentOffset) {
            return false;
        }
    }
    if (isVMPage(a)) {
        memVMWords *va = getVMWords(a);
        memVMWords *vb = getVMWords(b);
        if (va->asid != vb->asid || va->asidRecord != vb->asidRecord) {
            return false;
        }
    }
    return sameCallbackLists(a, b);
}

bool sameVMPage(const memRegion *a, const memRegion *b) {
    // With page mask 0xfff, a region ending at 0x87ff and one starting at 0x8800 share page
    // 0x8000, while 0x8fff and 0x9000 do not. A mask of 0 sets no limit.
    uint64_t page = a->domain->vmPageSizeM1;
    return !isVMPage(a) || !page || (a->high & ~page) == (b->low & ~page);
}

bool isUnresolvedSlave(const memRegion *r) { return isSlave(r) && !getSlaveWords(r)->master; }

// Every slave of a's master that reaches a's end must continue directly into a matching slave
// of b, and the two masters must have the same number of slaves.
bool matchSlaveFamilies(memRegion *a, memRegion *b) {
    uint64_t addrA, addrB;
    uint32_t countA = 0, countB = 0;
    for (memRegion *sa = memGetFirstSlaveRegion(a, &addrA); sa;
         sa = memGetNextSlaveRegion(sa, &addrA)) {
        countA++;
        // The address where this slave ends if it reaches the end of a. One that stops elsewhere,
        // as an unresolved slave may, needs no continuation and is only counted.
        uint64_t end = a->high - a->low + addrA;
        if (sa->high != end) {
            continue;
        }
        memRegion *sb = sa->next;
        if (!sb || sb->low != sa->high + 1 || isUnresolvedSlave(sa) != isUnresolvedSlave(sb) ||
            !matchAliasRegion(sa, sb) || !sameVMPage(sa, sb)) {
            return false;
        }
        // A slave covering just part of its master has an end inside the chain, so both sides must
        // also lead on by the same offset and into the same domain.
        bool partial = (sa->high - sa->low) != (a->high - a->low) ||
                       (sb->high - sb->low) != (b->high - b->low);
        if (partial && (sa->alias.offset != sb->alias.offset ||
                        (sa->alias.region && sb->alias.region &&
                         sa->alias.region->domain != sb->alias.region->domain))) {
            return false;
        }
    }
    for (memRegion *sb = memGetFirstSlaveRegion(b, &addrB); sb;
         sb = memGetNextSlaveRegion(sb, &addrB)) {
        countB++;
    }
    // Catches a slave of b that continues none of a's: the loop over a would not meet it.
    return countA == countB;
}

memRegion *masterOf(memRegion *region) {
    return isSlave(region) ? getSlaveWords(region)->master : region;
}

} // namespace

bool matchRegions(memRegion *a, memRegion *b) {
    if (isAliasedMaster(a) != isAliasedMaster(b) || isSlave(a) != isSlave(b)) {
        return false;
    }
    if (isSlave(a)) {
        bool ua = isUnresolvedSlave(a), ub = isUnresolvedSlave(b);
        if (ua != ub) {
            return false;
        }
        if (ua) {
            // The two records must continue their masters' lists alike.
            memSlaveWords *wa = getSlaveWords(a), *wb = getSlaveWords(b);
            bool sameLink = a->alias.offset == b->alias.offset &&
                            (a->alias.region == nullptr) == (b->alias.region == nullptr) &&
                            (!a->alias.region || a->alias.region->domain == b->alias.region->domain);
            return sameLink && wa->parent && wb->parent && wa->parent->domain == wb->parent->domain &&
                   wa->parentOffset == wb->parentOffset && matchAliasRegion(a, b);
        }
        memRegion *ma = masterOf(a), *mb = masterOf(b);
        // Resolved slaves merge only together with their masters, so those must adjoin and match
        // as well. The recursion stops there, since a master takes the path below.
        return matchAliasRegion(a, b) && ma->high + 1 == mb->low && matchRegions(ma, mb);
    }
    if (!matchAliasRegion(a, b)) {
        return false;
    }
    return !isAliasedMaster(a) || matchSlaveFamilies(a, b);
}

bool canMergeRegions(memRegion *a, memRegion *b) {
    // A region ending at the highest address has no successor; without this test a->high + 1 would
    // wrap to 0 and could match a region starting there.
    if (!a || !b || a->domain != b->domain || a->high == MEM_ALL_ONES || b->low != a->high + 1) {
        return false;
    }
    // Host data is not joined across this boundary. An unresolved slave is exempt.
    if (atHostUnitBoundary(b->low) && !isUnresolvedSlave(b)) {
        return false;
    }
    if (regionType(a) != regionType(b) || regionFlags(a) != regionFlags(b) ||
        isWithdrawn(a) != isWithdrawn(b) || a->device != b->device) {
        return false;
    }
    if (hasCode(a) || hasCode(b) || blockNum(a) || blockNum(b)) {
        return false;
    }
    return matchRegions(a, b);
}

// Requires that canMergeRegions accepted the pair. Either record may be freed, so callers must go
// on with the returned one.
memRegion *mergeRegions(memRegion *a, memRegion *b) {
    memDomain *domain = a->domain;
    uint64_t low = a->low;
    if (isUnresolvedSlave(b)) {
        uint64_t newLow = a->low;
        // The lower record goes before the upper one stretches down over its range. Its start was
        // saved first, as the deletion frees it.
        deleteRegionInt(a, nullptr);
        setRegionLow(b, newLow);
        return b;
    }
    memRegion *ma = masterOf(a);
    memRegion *mb = masterOf(b);
    // Growing the first master over the second also deletes the second's record and resolved
    // slaves while stretching the first's, so the whole family merges in one step.
    setMasterRegionHigh(ma, mb->high);
    return holdingRegion(domain, low);
}

void mergeCompatibleRegions(memDomain *domain, uint64_t low, uint64_t high) {
    // Starting from the region at low - 1 lets the one before the range join its first region; low
    // = 0 has no such neighbour. After a merge the result is tried against its new successor, and
    // a region ending exactly at high is still tried against the one beyond.
    memRegion *region = low ? tableFindRegionOrNext(domain, low - 1) : domain->firstRegion;
    while (region && region->high <= high) {
        memRegion *next = region->next;
        if (canMergeRegions(region, next)) {
            region = mergeRegions(region, next);
        } else {
            region = next;
        }
    }
}

void mergeCompatibleRegionsInside(memDomain *domain, uint64_t low, uint64_t high) {
    memRegion *region = tableFindRegionOrNext(domain, low);
    while (region && region->high <= high) {
        memRegion *next = region->next;
        // Unlike mergeCompatibleRegions, this stops before a successor that reaches past high, so
        // nothing above the range is drawn in.
        if (next && next->high > high) {
            break;
        }
        if (canMergeRegions(region, next)) {
            region = mergeRegions(region, next);
        } else {
            region = next;
        }
    }
}

memRegion *mergeAdjacentRegions(memRegion *region) {
    if (canMergeRegions(region->prev, region)) {
        // The result replaces region before the second test, because the merge may have freed the
        // record passed in. At the ends of the list a null neighbour simply fails the test.
        region = mergeRegions(region->prev, region);
    }
    if (canMergeRegions(region, region->next)) {
        region = mergeRegions(region, region->next);
    }
    return region;
}

// ---------------------------------------------------------------------------------------------
// Deleting.

void unlinkSlaveFromMaster(memRegion *slave) {
    memRegion *master = getSlaveWords(slave)->master;
    if (!master) {
        return;
    }
    // The slave's predecessor in the master's chain takes over its link.
    uint64_t address = master->low;
    memAliasLink *link = &master->alias;
    memRegion *current = getAliasRegion(link, address);
    address += link->offset;
    while (current && current != slave) {
        link = &current->alias;
        current = getAliasRegion(link, address);
        address += link->offset;
    }
    if (current == slave) {
        link->region = slave->alias.region;
        // The offsets add up so that the predecessor reaches the next slave directly: links of
        // 0x7000 and 0x10000 become one of 0x17000. The walk above starts at master->low so that
        // each hop has the right address.
        link->offset += slave->alias.offset;
    }
    slave->alias = {nullptr, 0};
}

void deleteRegionInt(memRegion *region, memRegion *replacement) {
    deleteRegionRecord(region, replacement, true);
}

namespace {

void deleteRegionRecord(memRegion *region, memRegion *replacement, bool releasePage,
                        bool absorbed) {
    // An aliased master with a chain may go only if a replacement or an absorbing region takes
    // over its range; otherwise its slaves would alias nothing.
    ZLK_ASSERT(!isAliasedMaster(region) || !region->alias.region || replacement || absorbed,
               "deleting a master that has slaves");
    if (isSlave(region)) {
        if (replacement) {
            // The replacement continues the chain from the old record's place, so no unlinking is
            // needed.
            replacement->alias = region->alias;
        } else {
            unlinkSlaveFromMaster(region);
        }
        // Cleared only after unlinkSlaveFromMaster, which needs this pointer to find the chain.
        getSlaveWords(region)->master = nullptr;
        if (isVMPage(region) && getVMWords(region)->asidRecord && isActive(region)) {
            removeFromASIDList(region);
        }
    } else if (isMapped(region) && !replacement && releasePage) {
        // Host pages are released only when nothing inherits them: a replacement takes them over,
        // and an absorbing mapped region asks for them to stay through releasePage.
        memUnmapMasterPageData(region);
    }
    if (replacement) {
        replaceRegion(region, replacement);
    } else {
        removeRegion(region);
    }
    regionFree(region);
}

} // namespace
