// Virtual-memory pages: bridges whose slaves are pages of a virtual domain, each tagged with an
// address-space identifier and its own privileges, as a processor model's MMU maps them.
//
// A virtual domain maps onto exactly one physical domain, fixed by its first page; its page
// size is the smallest page bridged so far. Unmapping a page withdraws it (it keeps its link and
// its translated code, so that mapping the same translation again reinstates it at no cost)
// unless CORVANE_NO_OPT_VM bit 0 asks for deletion. A page whose translation changes loses its
// translated code at once: code is only ever kept for the translation it was fetched through.
// A page without an MRU set or breakpoints is marked so that its code may be translated at its
// physical addresses and shared by every page mapping the same memory. Callbacks a model put on
// a range of the virtual domain stay with the range: the pages mapped there carry them.

#include "memory/mem_internal.h"

namespace {

uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }
uint64_t max64(uint64_t a, uint64_t b) { return a > b ? a : b; }
uint64_t lowestBit(uint64_t v) { return v & (~v + 1); }

constexpr uint64_t MAX_PAGE = 0x100000000ull;

bool reportBridges() { return memStaticsInst.regionDebug & MEM_DBG_REPORT_BRIDGES; }

// The page size of a bridge of [masterLow, masterHigh] at slaveLow: the largest power of two
// dividing the length and both (non-zero) lows. Zero for a full 64-bit range.
uint64_t bridgePageSize(uint64_t masterLow, uint64_t masterHigh, uint64_t slaveLow) {
    uint64_t size = lowestBit(masterHigh - masterLow + 1);
    if (masterLow && lowestBit(masterLow) < size) {
        size = lowestBit(masterLow);
    }
    if (slaveLow && lowestBit(slaveLow) < size) {
        size = lowestBit(slaveLow);
    }
    return size;
}

// Whether the page maps onto masterDomain with the given VA-to-PA offset.
bool isPageOf(memRegion *region, memDomain *masterDomain, uint64_t offset) {
    if (!isVMPage(region)) {
        return false;
    }
    memSlaveWords *words = getSlaveWords(region);
    return words->parent && words->parent->domain == masterDomain && words->parentOffset == offset;
}

uint64_t pageASIDMask(memRegion *region) {
    memASIDRecord *record = getVMWords(region)->asidRecord;
    return record ? record->mask : 0;
}

// Frees the translated code fetched through a page, in every domain that aliases its physical
// memory: the code was translated for a mapping that is going away.
memRegion *flushPageCode(memRegion *page) {
    memDomain *domain = page->domain;
    uint64_t low = page->low;
    memRegion *master = getSlaveWords(page)->master;
    if (hasCode(page) && master) {
        uint64_t offset = offsetToResolvedMaster(page);
        uint64_t l = max64(page->low + offset, master->low);
        uint64_t h = min64(page->high + offset, master->high);
        invalidateCodeForMasterRegionRange(master, l, h, MEM_EJECT_MMU_REMAP);
    }
    return tableFindRegion(domain, low);
}

// Gives a page the requested ASID, leaving the active list first and joining it again when the
// page matches the domain's current ASID.
memRegion *setPageASID(memRegion *page, uint64_t asidMask, uint64_t asid) {
    if (isActive(page) && getVMWords(page)->asidRecord) {
        page = disableRegionASID(page);
    }
    updateRegionASID(page, asid, asidMask);
    memActivateASID(page);
    return page;
}

bool checkPageSize(memDomain *masterDomain, memDomain *slaveDomain, uint64_t pageSize,
                   const char *name) {
    if (pageSize == 1) {
        iMessage("E", "MEM_PSTS", "%s : page size %lu too small", name, pageSize);
        return false;
    }
    if (pageSize - 1 > 0xffffffffull) {
        iMessage("E", "MEM_PSTB", "%s : page size %lu (0x%lx) must not exceed %lu (0x%lx)", name,
                 pageSize, pageSize, MAX_PAGE, MAX_PAGE);
        return false;
    }
    if (masterDomain->physicalDomain) {
        iMessage("E", "MEM_VVM",
                 "%s : attempting to map virtual page to a domain that itself has "
                 "virtually-mapped pages",
                 name);
        return false;
    }
    if (slaveDomain->physicalDomain && slaveDomain->physicalDomain != masterDomain) {
        iMessage("E", "MEM_MPD",
                 "%s : attempting to map virtual pages in one domain to two different physical "
                 "domains",
                 name);
        return false;
    }
    return true;
}

// The same translation again: every region of the slave range is a page of the master range
// with the same offset and the same presence of an MRU set.
bool samePages(memDomain *masterDomain, memDomain *slaveDomain, uint64_t offset, uint64_t slaveLow,
               uint64_t slaveHigh, memMRUSet *mruSet) {
    memRegion *first = tableFindRegion(slaveDomain, slaveLow);
    for (memRegion *r = first; r; r = r->next) {
        if (!isPageOf(r, masterDomain, offset) || (r->mruSet != nullptr) != (mruSet != nullptr) ||
            (r != first && r->low != r->prev->high + 1)) {
            return false;
        }
        if (r->high >= slaveHigh) {
            return true;
        }
    }
    return false;
}

void reinstatePages(const memBridgeRequest &request, memDomain *slaveDomain, uint64_t slaveLow,
                    uint64_t slaveHigh) {
    for (memRegion *r = tableFindRegion(slaveDomain, slaveLow); r && r->low <= slaveHigh;) {
        uint64_t regionHigh = r->high;
        memVMWords *words = getVMWords(r);
        bool asidDiffers = pageASIDMask(r) != request.asidMask || words->asid != request.asid;
        if (rawPriv(r) != request.priv || r->mruSet != request.mruSet || asidDiffers ||
            isWithdrawn(r)) {
            r = regionDeriveInt(r, max64(r->low, slaveLow), min64(regionHigh, slaveHigh),
                                MR_FLAG_MASK, 0);
            r->mruSet = request.mruSet;
            if (isWithdrawn(r) || asidDiffers) {
                r->code &= ~MR_CODE_WITHDRAWN;
                r = setPageASID(r, request.asidMask, request.asid);
            }
            setRegionPrivRaw(r, request.priv);
        }
        if (regionHigh >= slaveHigh) {
            break;
        }
        r = tableFindRegionOrNext(slaveDomain, regionHigh + 1);
    }
}

// Frees the code of every page of the range before the range is cleared for a new translation.
void flushRangeCode(memDomain *domain, uint64_t low, uint64_t high) {
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high;) {
        uint64_t regionHigh = r->high;
        if (isVMPage(r) && hasCode(r)) {
            flushPageCode(r);
        }
        if (regionHigh >= high) {
            break;
        }
        r = tableFindRegionOrNext(domain, regionHigh + 1);
    }
}

memRegion *createPage(const memBridgeRequest &request, memRegion *piece, uint64_t offset,
                      memDomain *slaveDomain) {
    memRegion *page = createSlaveRegion(piece, piece->low - offset, piece->high - offset, offset,
                                        slaveDomain, MR_KIND_VM_SLAVE);
    memVMWords *words = getVMWords(page);
    words->asidRecord = nullptr;
    words->prevActive = words->nextActive = nullptr;
    words->asid = 0;
    uint64_t low = page->low;
    updateRegionASID(page, request.asid, request.asidMask);
    memRegion *master = tableFindRegion(piece->domain, piece->low);
    updateRegionPropertiesBridge(&request, master, page, false);
    page = tableFindRegion(slaveDomain, low);
    memActivateASID(page);
    return tableFindRegion(slaveDomain, low);
}

// Whether the region's ASID, masked, is the one asked for; a region that is not a VM page
// counts as ASID 0.
bool matchesASID(memRegion *region, uint64_t asidMask, uint64_t asid) {
    uint64_t own = isVMPage(region) ? getVMWords(region)->asid : 0;
    return (own & asidMask) == asid;
}

// Withdraws the matching pages: no privileges, inactive, kept for reinstatement.
void withdrawPages(memDomain *domain, uint64_t low, uint64_t high, uint64_t asidMask,
                   uint64_t asid) {
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high;) {
        uint64_t regionHigh = r->high;
        if (rawPriv(r) && matchesASID(r, asidMask, asid)) {
            r = regionDeriveInt(r, max64(r->low, low), min64(regionHigh, high), MR_FLAG_MASK, 0);
            if (isVMPage(r) && isActive(r) && getVMWords(r)->asidRecord) {
                r = disableRegionASID(r);
            }
            r = setRegionPrivRaw(r, 0);
            if (isVMPage(r)) {
                r->code |= MR_CODE_WITHDRAWN;
            }
        }
        if (regionHigh >= high) {
            break;
        }
        r = tableFindRegionOrNext(domain, regionHigh + 1);
    }
}

// Deletes the matching pages (a page carrying callbacks stays as a TRAP master holding them).
void deletePages(memDomain *domain, uint64_t low, uint64_t high, uint64_t asidMask,
                 uint64_t asid) {
    if (reportBridges()) {
        iMessage("I", "MEM_UBR", "undefine VM: %s 0x%lx:0x%lx ASIDMask:0x%08lx ASID:0x%08lx\n",
                 memGetDomainName(domain), low, high, asidMask, asid);
    }
    if (!splitRegion(domain, low, high)) {
        return;
    }
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high;) {
        uint64_t regionHigh = r->high;
        if (isVMPage(r) && matchesASID(r, asidMask, asid)) {
            r = flushPageCode(r);
            undefineSlaveRegions(domain, r->low, r->high);
        }
        if (regionHigh >= high) {
            break;
        }
        r = tableFindRegionOrNext(domain, regionHigh + 1);
    }
}

} // namespace

bool memDefineBridgeVM(memDomain *masterDomain, memDomain *slaveDomain, uint64_t masterLow,
                       uint64_t masterHigh, uint64_t slaveLow, memMRUSet *mruSet, uint32_t priv,
                       uint64_t asidMask, uint64_t asid, const char *name) {
    uint64_t slaveHigh = slaveLow + (masterHigh - masterLow);
    uint64_t pageSize = bridgePageSize(masterLow, masterHigh, slaveLow);
    if (!checkPageSize(masterDomain, slaveDomain, pageSize, name)) {
        return false;
    }
    if (!slaveDomain->physicalDomain || pageSize - 1 < slaveDomain->vmPageSizeM1) {
        slaveDomain->vmPageSizeM1 = uint32_t(pageSize - 1);
    }
    slaveDomain->physicalDomain = masterDomain;

    memBridgeRequest request = {mruSet, priv & MEM_PRIV_ALL, true, asidMask, asid & asidMask};
    uint64_t offset = masterLow - slaveLow;
    if (samePages(masterDomain, slaveDomain, offset, slaveLow, slaveHigh, mruSet)) {
        if (reportBridges()) {
            iMessage("I", "MEM_RBR", "reinstate: master:%s 0x%lx:0x%lx, slave:%s 0x%lx:0x%lx\n",
                     memGetDomainName(masterDomain), masterLow, masterHigh,
                     memGetDomainName(slaveDomain), slaveLow, slaveHigh);
        }
        reinstatePages(request, slaveDomain, slaveLow, slaveHigh);
        memDebugAfterChange(slaveDomain);
        return true;
    }
    if (reportBridges()) {
        iMessage("I", "MEM_DBR", "define   : master:%s 0x%lx:0x%lx, slave:%s 0x%lx:0x%lx\n",
                 memGetDomainName(masterDomain), masterLow, masterHigh,
                 memGetDomainName(slaveDomain), slaveLow, slaveHigh);
    }
    flushRangeCode(slaveDomain, slaveLow, slaveHigh);
    undefineBridgeInt(slaveDomain, slaveLow, slaveHigh);
    // What the range still holds (TRAP regions that kept a model's callbacks where no page was
    // mapped) becomes the new pages, which keep those callbacks.
    bridgePieces(request, masterDomain, slaveDomain, masterLow, masterHigh, offset, createPage);
    memDebugAfterChange(slaveDomain);
    return true;
}

bool memUndefineBridgeVM(memDomain *domain, uint64_t low, uint64_t high, uint64_t asidMask,
                         uint64_t asid) {
    asid &= asidMask;
    if (memStaticsInst.vmOpt & 1) {
        deletePages(domain, low, high, asidMask, asid);
    } else {
        withdrawPages(domain, low, high, asidMask, asid);
    }
    memDebugAfterChange(domain);
    return true;
}
