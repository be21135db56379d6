// The region store of a domain: allocation and recycling of region records by access class,
// the ordered table and address list, optimised bounds, and address lookup through the
// domain's 4-way MRU region cache.

#include <cstring>

#include "common/pool.h"
#include "memory/mem_internal.h"

namespace {

// The lut64kAddr pair calls take these offsets to find a region's bounds inside the record itself.
// The bounds are thus the table's keys: while a region is in the table, change them through
// setRegionLow and setRegionHigh.
constexpr uint32_t KEY_LOW = offsetof(memRegion, low);
constexpr uint32_t KEY_HIGH = offsetof(memRegion, high);

// The size follows from the kind bits and MR_HAS_CB_WORDS alone. regionAlloc and regionFree each
// compute it afresh, so these bits must not change while a region owns a block, or the block would
// return to the list of another size.
uint32_t attrWordCount(uint32_t bits) {
    uint32_t kind = (bits & MR_KIND_MASK) >> MR_KIND_SHIFT;
    uint32_t words = kind == MR_KIND_VM_SLAVE ? MEM_VM_WORDS : kind == MR_KIND_SLAVE ? MEM_SLAVE_WORDS : 0;
    return words + ((bits & MR_HAS_CB_WORDS) ? MEM_CB_WORDS : 0);
}

// Blocks are recycled through one free list for each word count. A free block stores the link to
// the next one in its word 0, so a block needs at least one word.
uint64_t *allocAttrWords(memDomain *domain, uint32_t words) {
    uint64_t **list = &domain->attrFree[words];
    uint64_t *block = *list;
    if (block) {
        *list = reinterpret_cast<uint64_t *>(block[0]);
        // This wipes the free-list link in word 0 together with the old contents, so that a
        // recycled block starts zeroed just like a fresh one from memoryCalloc.
        memset(block, 0, words * sizeof(uint64_t));
        return block;
    }
    return static_cast<uint64_t *>(
        memoryCalloc(domain->accounts->attrs, words * sizeof(uint64_t), 8));
}

void freeAttrWords(memDomain *domain, uint64_t *block, uint32_t words) {
    block[0] = reinterpret_cast<uint64_t>(domain->attrFree[words]);
    domain->attrFree[words] = block;
}

// The whole recency order is packed in mruState; a table lookup by the way just used and the
// current state gives the next state.
inline void advanceMRU(memDomain *domain, uint32_t way) {
    domain->mruState = memStaticsInst.nextState[way][domain->mruState];
}

// wayTable is flat, with MEM_MRU_STATES4 entries for each position. The mapping depends on
// mruState, so the way must be read before advanceMRU changes the state; it is handed back so that
// the caller can refill or promote it.
inline memRegion *cacheWay(memDomain *domain, uint32_t position, uint32_t *way) {
    *way = memStaticsInst.wayTable[position * MEM_MRU_STATES4 + domain->mruState];
    return domain->regionCache[*way];
}

// Stores region in a way of the cache and makes that way the most recently used.
inline memRegion *fillWay(memDomain *domain, uint32_t way, memRegion *region) {
    domain->regionCache[way] = region;
    advanceMRU(domain, way);
    return region;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Guards and attribute words.

void memCheckMainThread(void) { ZLK_ASSERT(asyncStateCurrent != 2, "not in main thread"); }

memSlaveWords *getSlaveWords(const memRegion *r) {
    ZLK_ASSERT(isSlave(r) && r->attrWords, "expected slave region");
    return reinterpret_cast<memSlaveWords *>(r->attrWords);
}

memVMWords *getVMWords(const memRegion *r) {
    ZLK_ASSERT(isVMPage(r) && r->attrWords, "expected VM region");
    return reinterpret_cast<memVMWords *>(r->attrWords);
}

// Callback words lie behind the words of the region's kind, so the skip has to agree with
// attrWordCount. A slave region has them at index MEM_SLAVE_WORDS, a region with neither slave nor
// VM slave kind at index 0.
memCBWords *getCBWords(const memRegion *r) {
    ZLK_ASSERT(hasCBWords(r) && r->attrWords, "expected callback attributes");
    uint32_t kind = regionKind(r);
    uint32_t skip = kind == MR_KIND_VM_SLAVE ? MEM_VM_WORDS : kind == MR_KIND_SLAVE ? MEM_SLAVE_WORDS : 0;
    return reinterpret_cast<memCBWords *>(r->attrWords + skip);
}

// ---------------------------------------------------------------------------------------------
// The ordered table.

memRegion *tableFindRegion(memDomain *domain, uint64_t address) {
    return static_cast<memRegion *>(
        lut64kAddrFindPair(&domain->regionTable, address, KEY_LOW, KEY_HIGH, domain->addressBits));
}

memRegion *tableFindRegionOrPrev(memDomain *domain, uint64_t address) {
    // The nearest key at or below the address belongs to the region holding it or, in a gap, to
    // the region before the gap.
    return static_cast<memRegion *>(
        lut64kAddrFindPrevPair(&domain->regionTable, address, domain->addressBits));
}

memRegion *tableFindRegionOrNext(memDomain *domain, uint64_t address) {
    return static_cast<memRegion *>(
        lut64kAddrFindNextPair(&domain->regionTable, address, domain->addressBits));
}

// ---------------------------------------------------------------------------------------------
// Allocation and recycling.

memRegion *regionAlloc(uint64_t low, uint64_t high, memDomain *domain, uint32_t bits) {
    // The free lists of regions and attribute blocks are changed without a lock, hence the main
    // thread check here and in regionFree.
    memCheckMainThread();
    uint32_t cls = bits & MR_CLASS_MASK;
    ZLK_ASSERT(cls < MEM_CLASS_COUNT, "bad chain list %u", cls);
    ZLK_ASSERT(low <= high, "region low address (0x%lx) exceeds high address (0x%lx)", low, high);
    ZLK_ASSERT(high <= domain->addressMask,
               "region high address (0x%lx) exceeds domain high address (0x%lx)", high,
               domain->addressMask);

    memRegion *region = domain->regionFree[cls];
    if (region) {
        // regionFree leaves each record with these inverted bounds. Other values mean that
        // something wrote to the record after it was freed.
        ZLK_ASSERT(region->low == MEM_ALL_ONES, "bad low bound for region in free list");
        ZLK_ASSERT(region->high == 0, "bad high bound for region in free list");
        domain->regionFree[cls] = region->next;
    } else {
        region = static_cast<memRegion *>(
            memoryAlloc(domain->accounts->regions, sizeof(memRegion), 8));
    }
    // A recycled record still holds its old links, bounds and attributes. It has to be cleared
    // before the attribute block is attached, or the new pointer would be lost.
    memset(region, 0, sizeof(*region));
    if (uint32_t words = attrWordCount(bits)) {
        region->attrWords = allocAttrWords(domain, words);
    }
    // With the high ends zeroed above, both fast ranges are empty, so no address falls in them
    // until setRegionOptBounds opens them.
    region->readLow = region->writeLow = MEM_ALL_ONES;
    region->hint = region;
    region->domain = domain;
    region->low = low;
    region->high = high;
    // The new region is in neither the table nor the address list yet; insertRegion does that and
    // relies on the domain and bounds set here.
    region->attrs = bits & MR_ALLOC_BITS;
    return region;
}

// The region must have left the table and the address list first: its next field is reused as the
// free-list link and its bounds, which are the table keys, are overwritten.
void regionFree(memRegion *region) {
    memCheckMainThread();
    regionsChanged();
    memDomain *domain = region->domain;
    if (region->attrWords) {
        // The word count is taken from attrs, so it must be read while the kind and callback bits
        // are still those the block was allocated for.
        uint32_t words = attrWordCount(region->attrs);
        ZLK_ASSERT(words, "expected non-zero attrsWords (actually %u)", words);
        freeAttrWords(domain, region->attrWords, words);
        region->attrWords = nullptr;
    }
    ZLK_ASSERT(!blockNum(region), "expected zero blockNum (actually %u)", blockNum(region));
    uint32_t cls = regionClass(region);
    region->next = domain->regionFree[cls];
    region->prev = nullptr;
    domain->regionFree[cls] = region;
    // A cache way may still point at this record. Because low now exceeds high, findInRegionCached
    // and getFirstRegionInRange skip it instead of matching it.
    region->low = MEM_ALL_ONES;
    region->high = 0;
    region->readLow = region->writeLow = MEM_ALL_ONES;
    region->readHigh = region->writeHigh = 0;
    region->alias = {nullptr, 0};
    region->code = 0; // DEAD
    region->attrs &= MR_ALLOC_BITS;
}

// ---------------------------------------------------------------------------------------------
// List and table membership.

void insertRegion(memRegion *region) {
    memDomain *domain = region->domain;
    // The table comes first, since the predecessor is found by stepping back from the region's own
    // entry. Inserting [0x200, 0x2ff] between [0, 0xff] and [0x300, 0x3ff] finds the first as
    // prev, and its old next becomes the new region's next.
    lut64kAddrInsertPair(&domain->regionTable, region, KEY_LOW, KEY_HIGH, domain->addressBits);
    // Nothing can lie below address 0, so a region starting there becomes the head without a table
    // step.
    memRegion *prev = region->low
                          ? static_cast<memRegion *>(lut64kAddrIterPrevPair(
                                &domain->regionTable, region, KEY_LOW, KEY_HIGH, domain->addressBits))
                          : nullptr;
    memRegion *next = prev ? prev->next : domain->firstRegion;
    region->prev = prev;
    region->next = next;
    if (prev) {
        prev->next = region;
    } else {
        domain->firstRegion = region;
    }
    if (next) {
        next->prev = region;
    } else {
        domain->lastRegion = region;
    }
}

void removeRegion(memRegion *region) {
    memDomain *domain = region->domain;
    // The table finds the entry by the region's bounds, so they must still be the ones it was
    // inserted with.
    lut64kAddrRemovePair(&domain->regionTable, region, KEY_LOW, KEY_HIGH, domain->addressBits);
    if (region->prev) {
        region->prev->next = region->next;
    } else {
        domain->firstRegion = region->next;
    }
    if (region->next) {
        region->next->prev = region->prev;
    } else {
        domain->lastRegion = region->prev;
    }
    region->next = region->prev = nullptr;
}

void replaceRegion(memRegion *region, memRegion *replacement) {
    memDomain *domain = region->domain;
    // The table call below receives only the replacement and locates the slot by its bounds, so
    // they have to be copied beforehand. Taking over the same range also leaves the neighbours'
    // order unchanged.
    replacement->low = region->low;
    replacement->high = region->high;
    lut64kAddrReplacePair(&domain->regionTable, replacement, KEY_LOW, KEY_HIGH,
                          domain->addressBits);
    replacement->prev = region->prev;
    replacement->next = region->next;
    if (region->prev) {
        region->prev->next = replacement;
    } else {
        domain->firstRegion = replacement;
    }
    if (region->next) {
        region->next->prev = replacement;
    } else {
        domain->lastRegion = replacement;
    }
    // The old record loses its links but is not freed; that remains with the caller.
    region->next = region->prev = nullptr;
}

// The new low goes through the table call because it is a key there. Only the region's own high is
// checked, so the caller must keep the new low above the end of the previous region.
void setRegionLow(memRegion *region, uint64_t low) {
    ZLK_ASSERT(low <= region->high, "bad region bounds");
    memDomain *domain = region->domain;
    lut64kAddrSetPairKey1(&domain->regionTable, region, low, KEY_LOW, KEY_HIGH,
                          domain->addressBits);
    // The fast ranges are copies derived from low and high; left alone, they would still describe
    // the old extent.
    setRegionOptBounds(region);
}

void setRegionHigh(memRegion *region, uint64_t high) {
    ZLK_ASSERT(high >= region->low, "bad region bounds");
    memDomain *domain = region->domain;
    lut64kAddrSetPairKey2(&domain->regionTable, region, high, KEY_LOW, KEY_HIGH,
                          domain->addressBits);
    setRegionOptBounds(region);
}

// ---------------------------------------------------------------------------------------------
// Optimised bounds and access class.

uint64_t getOptHighBound(uint64_t low, uint64_t high, uint32_t size) {
    // The result is the last start address from which size bytes still end inside the region. For
    // [0x1000, 0x1fff] and size 4 that is 0x1ffc; for size 1 it is high itself.
    if (high - low >= uint64_t(size) - 1) {
        return high - (size - 1);
    }
    // A region too small for the access gets a bound just below low, which makes the range empty:
    // [0x1000, 0x1001] with size 4 gives 0xfff. At low 0 the subtraction would wrap to the top and
    // admit all addresses.
    ZLK_ASSERT(low, "highAddr (0x%lx) must be less than lowAddr (0x%lx) in a region with optimized "
                    "access disabled", low - 1, low);
    return low - 1;
}

// Call this after a change to a region's bounds, mapping or privileges. A direction that is not
// allowed gets the range from all ones down to 0, which no address can satisfy.
void setRegionOptBounds(memRegion *region) {
    regionsChanged();
    region->code |= MR_CODE_CHANGED;
    uint32_t attrs = region->attrs;
    bool usable = (attrs & MR_MAPPED) && !(attrs & MR_MEM_INACTIVE_BIT);
    if (usable && (attrs & MR_MEM_PRIV_R_BIT)) {
        // Size 1 makes readHigh equal to high, so the range tells where an access may start, not
        // that a wider one also ends inside.
        region->readLow = region->low;
        region->readHigh = getOptHighBound(region->low, region->high, 1);
    } else {
        region->readLow = MEM_ALL_ONES;
        region->readHigh = 0;
    }
    // Regions with MR_ISCODE stay out of the fast write range, which leaves their writes to a path
    // that can drop the translated code first, as writeRegionSized does.
    if (usable && (attrs & MR_MEM_PRIV_W_BIT) && !(attrs & MR_ISCODE)) {
        region->writeLow = region->low;
        region->writeHigh = getOptHighBound(region->low, region->high, 1);
    } else {
        region->writeLow = MEM_ALL_ONES;
        region->writeHigh = 0;
    }
}

// This only computes the class and stores nothing; the caller has to apply the result.
uint32_t computeRegionClass(const memRegion *region) {
    const memDevice *device = region->device;
    uint32_t attrs = region->attrs;
    // The callback flag alone does not make reads slow: at least one callback must really be set,
    // otherwise the region keeps its faster class.
    bool slowRead = (device && device->read) ||
                    ((attrs & MR_READ_CB) && regionAnyCBNonNull(region, 0));
    bool slowWrite = (device && device->write) ||
                     ((attrs & MR_WRITE_CB) && regionAnyCBNonNull(region, 1));
    uint32_t eff = effPriv(region);
    uint32_t cls = (slowRead ? MC_SLOW_READ : 0) | (slowWrite ? MC_SLOW_WRITE : 0);
    if (eff & MEM_PRIV_ALIGN_R) {
        cls |= MC_ALIGN_READ;
    }
    if (eff & MEM_PRIV_ALIGN_W) {
        cls |= MC_ALIGN_WRITE;
    }
    // MRU handling gets its own class bit only while one direction is still not slow. The sized
    // region paths below every slow access call updateMRU themselves.
    if (region->mruSet && !(slowRead && slowWrite)) {
        cls |= MC_MRU;
    }
    // The device-access bits are copied without a shift, so MEM_PRIV_DEVX must occupy the same
    // positions as the MC_DEVX class bits that getMemRegionAttrs tests.
    return cls | (eff & MEM_PRIV_DEVX);
}

// ---------------------------------------------------------------------------------------------
// Lookup.

memRegion *memEmptyRegion(memDomain *domain) { return &domain->emptyRegion; }

namespace {

// Each cached region also answers for its neighbours. With [0x1000, 0x1fff] cached and [0x3000,
// 0x3fff] next, 0x2800 lies in the gap and gives null at once, while 0x3004 gives the neighbour,
// which takes over the way. The table is searched only if no way settles the address.
memRegion *findInRegionCached(memDomain *domain, uint64_t address) {
    memRegion *last = domain->lastRegion;
    if (!last || address > last->high) {
        return nullptr;
    }
    for (uint32_t position = 0; position < MEM_CACHE_WAYS; position++) {
        uint32_t way;
        memRegion *region = cacheWay(domain, position, &way);
        // This skips ways that hold the domain's empty region or a record freed since it was
        // cached; their links say nothing about the address.
        if (region->low > region->high) {
            continue;
        }
        if (address >= region->low) {
            if (address <= region->high) {
                advanceMRU(domain, way);
                return region;
            }
            memRegion *next = region->next;
            // The address is above the region, so either there is nothing further or it falls in
            // the gap before next. If it lies beyond next, the following ways are tried.
            if (!next || (next->high >= address && next->low > address)) {
                return nullptr;
            }
            if (next->low <= address && address <= next->high) {
                return fillWay(domain, way, next);
            }
        } else {
            memRegion *prev = region->prev;
            // This mirrors the case above: the address is below the region, and null is certain if
            // there is no predecessor or the predecessor ends before it.
            if (!prev || (prev->low <= address && prev->high < address)) {
                return nullptr;
            }
            if (prev->low <= address && address <= prev->high) {
                return fillWay(domain, way, prev);
            }
        }
    }
    memRegion *region = tableFindRegion(domain, address);
    if (!region) {
        return nullptr;
    }
    uint32_t way;
    // The last position names the least recently used way, which gives up its place to the region
    // found in the table.
    cacheWay(domain, MEM_CACHE_WAYS - 1, &way);
    return fillWay(domain, way, region);
}

} // namespace

// Callers read the region's type, privileges and device, which an unresolved alias does not
// know yet: it is resolved at the address first (on the main thread only: resolving changes
// regions, which parallel threads leave to the slow path).
memRegion *memFindInRegion(memDomain *domain, uint64_t address) {
    memRegion *region = findInRegionCached(domain, address);
    if (region && isSlave(region) && !getSlaveWords(region)->master && asyncStateCurrent != 2) {
        resolveSlaveRegionsDomainRange(address, address, domain, true);
        // Resolving may have put another record at this address, so the earlier pointer is dropped
        // and the lookup repeated.
        region = findInRegionCached(domain, address);
    }
    return region;
}

// Finds the lowest region that overlaps [low, high]. A region that merely overlaps is not enough:
// it must be certain that no earlier one does.
memRegion *getFirstRegionInRange(uint64_t low, uint64_t high, memDomain *domain) {
    memRegion *first = domain->firstRegion;
    if ((low & ~domain->addressMask) || !first || high < first->low) {
        return nullptr;
    }
    // The test above has shown that the first region starts at or below high, so it overlaps the
    // range if it starts at or after low. From here on, the first region starts below low.
    if (first->low >= low) {
        return first;
    }
    for (uint32_t position = 0; position < MEM_CACHE_WAYS; position++) {
        uint32_t way;
        memRegion *region = cacheWay(domain, position, &way);
        if (region->low > region->high) {
            continue;
        }
        if (low > region->high) {
            memRegion *next = region->next;
            if (!next) {
                return nullptr;
            }
            // The region ends before low and next reaches low or beyond, so next is the only
            // candidate. It counts if it starts by high; otherwise the range lies wholly in the
            // gap.
            if (next->high >= low) {
                return next->low <= high ? fillWay(domain, way, next) : nullptr;
            }
        } else if (high < region->low) {
            memRegion *prev = region->prev;
            if (!prev) {
                return nullptr;
            }
            if (prev->low > high) {
                continue;
            }
            if (prev->high < low) {
                return nullptr;
            }
            // prev overlaps but starts inside the range, so a region before it may overlap too.
            // This way cannot decide the matter.
            if (prev->low > low) {
                continue;
            }
            return fillWay(domain, way, prev);
        } else if (region->low <= low) {
            advanceMRU(domain, way);
            return region;
        }
    }
    memRegion *region = tableFindRegionOrPrev(domain, low);
    if (!region) {
        // low lies below the first region, which the first test above answered.
        return nullptr;
    }
    uint32_t way;
    cacheWay(domain, MEM_CACHE_WAYS - 1, &way);
    // The region is cached even if it ends below low, because its next link lets a later lookup in
    // the same gap finish without the table.
    fillWay(domain, way, region);
    if (region->high >= low) {
        return region;
    }
    memRegion *next = region->next;
    return (next && next->low <= high) ? next : nullptr;
}

// A null region starts the walk at the head, so callers must stop when they get null back, or the
// walk begins again. memGetPrevRegion does the same from the tail.
memRegion *memGetNextRegion(memDomain *domain, memRegion *region) {
    return region ? region->next : domain->firstRegion;
}

memRegion *memGetPrevRegion(memDomain *domain, memRegion *region) {
    return region ? region->prev : domain->lastRegion;
}

// The starting region is not compared with high, so it must already lie in the range; only its
// successors are tested.
memRegion *getAccessibleRegionInRange(memRegion *region, uint64_t high) {
    for (; region; region = region->next) {
        if (!isTrap(region) && rawPriv(region)) {
            return region;
        }
        if (!region->next || region->next->low > high) {
            break;
        }
    }
    return nullptr;
}

void memIterRegionsMod(memRegion *region, uint64_t high, memRegionIterFn fn, void *data) {
    while (region && region->low <= high) {
        // fn may split, replace or free the region, so the domain and the old end are saved before
        // the call.
        memDomain *domain = region->domain;
        uint64_t oldHigh = region->high;
        fn(region, data);
        // Leaving here also keeps oldHigh + 1 below from wrapping, since oldHigh is then less than
        // high.
        if (oldHigh >= high) {
            break;
        }
        // If the region still holds its old end, its next link leads onward. If fn cut [0x1000,
        // 0x1fff] down to [0x1000, 0x17ff], or freed it, the walk resumes by address at 0x2000, so
        // pieces split off below that are not visited.
        if (regionHolds(region, oldHigh)) {
            region = region->next;
        } else {
            region = tableFindRegionOrNext(domain, oldHigh + 1);
        }
    }
}

uint64_t applyTBI(memDomain *domain, uint64_t address) {
    uint32_t bit = domain->tbiBit;
    // The address bit at tbiBit picks one of two 2-bit modes: 1 clears the bits above it, 2 sets
    // them, and other values leave the address alone.
    uint32_t shift = ((address >> bit) & 1) ? MEM_MODE_TBI_SET_SHIFT : MEM_MODE_TBI_CLEAR_SHIFT;
    uint32_t mode = (domain->modeFlags >> shift) & 3;
    // keep covers tbiBit and everything below. For bit 55 it is 0x00ffffffffffffff, so mode 1
    // turns 0x1200000000001000 into 0x1000. From bit 63 up there is nothing above to change.
    uint64_t keep = bit >= 63 ? MEM_ALL_ONES : (uint64_t(2) << bit) - 1;
    if (mode == 1) {
        return address & keep;
    }
    if (mode == 2) {
        return address | ~keep;
    }
    return address;
}

memDevice *createDeviceInfo(memDomain *domain, const memDevice *fields, bool share) {
    // Sharing gives regions with equal fields the same record. That matters because sameForMerge
    // compares device pointers, not their contents.
    if (share) {
        for (memDevice *device = domain->devices; device; device = device->next) {
            if (device->read == fields->read && device->write == fields->write &&
                device->userData == fields->userData && device->hostOffset == fields->hostOffset &&
                device->context == fields->context && device->everyWrite == fields->everyWrite) {
                return device;
            }
        }
    }
    memDevice *device =
        static_cast<memDevice *>(memoryCalloc(domain->accounts->devices, sizeof(memDevice), 8));
    *device = *fields;
    // The copy above also brought in the next pointer of fields, so the link has to be set after
    // it.
    device->next = domain->devices;
    domain->devices = device;
    return device;
}

// ---------------------------------------------------------------------------------------------
// Re-targeting of translated code's call sites.

namespace {

typedef void *(*getStubFn)(vmiProcessorP, uint32_t, uint32_t);

void setCallCommon(memRegion *oldRegion, memRegion *newRegion, uint32_t accessFlags,
                   vmiProcessorP processor, uint32_t classMask, uint32_t slowBit, uint32_t alignBit,
                   getStubFn getStub, memDomainCounter counter) {
    // If the two regions differ in no class bit under the mask, the stub already called suits the
    // new region and the call site is left as it is.
    if (!((oldRegion->attrs ^ newRegion->attrs) & classMask)) {
        return;
    }
    uint32_t cls = regionClass(newRegion);
    uint32_t stubAttrs = getMemRegionAttrs(cls & slowBit, cls & alignBit, cls);
    memExtSetCall(processor, getStub(processor, accessFlags, stubAttrs));
    memDomain *domain = newRegion->domain;
    domain->counters[(accessFlags & MEM_AF_WINDOW) ? MEM_CNT_WINDOW_SET_FUNCTION : counter]++;
}

bool setCachedRegion(memRegion *region, vmiProcessorP processor, memDomainCounter counter) {
    // Not every call site has a region slot. Without one nothing is stored or counted, and false
    // tells the caller so.
    memRegion **slot = memExtGetRegionCache(processor);
    if (!slot) {
        return false;
    }
    *slot = region;
    region->domain->counters[counter]++;
    return true;
}

} // namespace

uint32_t getMemRegionAttrs(bool slow, bool align, uint32_t classBits) {
    // Slow takes precedence over MRU in the low two bits, and the other properties add to them. A
    // slow, aligned access with MC_DEVX_0 gives 2 + 4 + 8 = 14.
    uint32_t attrs = slow ? 2 : (classBits & MC_MRU) ? 1 : 0;
    if (align) {
        attrs |= 4;
    }
    if (classBits & MC_DEVX_0) {
        attrs |= 8;
    }
    if (classBits & MC_DEVX_1) {
        attrs |= 16;
    }
    return attrs;
}

void setCallRead(memRegion *oldRegion, memRegion *newRegion, uint32_t accessFlags,
                 vmiProcessorP processor) {
    setCallCommon(oldRegion, newRegion, accessFlags, processor, 0x75, MC_SLOW_READ, MC_ALIGN_READ,
                  memExtGetReadCB, MEM_CNT_READ_SET_FUNCTION);
}

void setCallWrite(memRegion *oldRegion, memRegion *newRegion, uint32_t accessFlags,
                  vmiProcessorP processor) {
    setCallCommon(oldRegion, newRegion, accessFlags, processor, 0x7a, MC_SLOW_WRITE,
                  MC_ALIGN_WRITE, memExtGetWriteCB, MEM_CNT_WRITE_SET_FUNCTION);
}

void setCallTryRead(memRegion *oldRegion, memRegion *newRegion, uint32_t accessFlags,
                    vmiProcessorP processor) {
    setCallCommon(oldRegion, newRegion, accessFlags, processor, 0x75, MC_SLOW_READ, MC_ALIGN_READ,
                  memExtGetTryReadCB, MEM_CNT_READ_SET_FUNCTION);
}

void setCallTryWrite(memRegion *oldRegion, memRegion *newRegion, uint32_t accessFlags,
                     vmiProcessorP processor) {
    // This mask lacks the 0x60 bits that setCallWrite includes, so a difference in those alone
    // does not re-target a try-write call.
    setCallCommon(oldRegion, newRegion, accessFlags, processor, 0x1a, MC_SLOW_WRITE,
                  MC_ALIGN_WRITE, memExtGetTryWriteCB, MEM_CNT_WRITE_SET_FUNCTION);
}

bool setCachedRegionR(memRegion *region, vmiProcessorP processor) {
    return setCachedRegion(region, processor, MEM_CNT_READ_SET_REGION);
}

bool setCachedRegionW(memRegion *region, vmiProcessorP processor) {
    return setCachedRegion(region, processor, MEM_CNT_WRITE_SET_REGION);
}

// ---------------------------------------------------------------------------------------------
// Domain store set-up.

void memRegionAllocTable(memDomain *domain) {
    // This has to run before memStaticsInst is read for the first MRU state below.
    memEnsureInit();
    memRegion *empty = &domain->emptyRegion;
    memset(empty, 0, sizeof(*empty));
    // With high left at 0, the empty region matches no address. Filling all ways with it means
    // lookups need no null test on a way.
    empty->low = MEM_ALL_ONES;
    empty->readLow = empty->writeLow = MEM_ALL_ONES;
    empty->hint = empty;
    empty->domain = domain;
    domain->accessRegion = empty;
    for (memRegion *&way : domain->regionCache) {
        way = empty;
    }
    domain->mruState = memStaticsInst.nextState[0][0];
    lut64kAddrAlloc(&domain->regionTable, domain->addressBits);
}

void memRegionFreeTable(memDomain *domain) {
    lut64kAddrFree(&domain->regionTable, KEY_LOW, domain->addressBits);
}
