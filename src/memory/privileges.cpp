// Privileges and address-space identifiers: raw privileges as set by the user, effective ones
// that accesses are tested against, execute rights of translated code, and the lazy activation
// of VM pages by ASID.

#include "common/pool.h"
#include "memory/mem_internal.h"

namespace {

// The two fields sit side by side in attrs, so they are cleared and rewritten in one step while
// the other attribute bits stay as they were. Cutting to MEM_PRIV_ALL before the shift drops stray
// high bits.
void setPrivFields(memRegion *region, uint32_t raw, uint32_t eff) {
    region->attrs = (region->attrs & ~(MR_RAW_PRIV_MASK | MR_EFF_PRIV_MASK)) |
                    ((raw & MEM_PRIV_ALL) << MR_RAW_PRIV_SHIFT) |
                    ((eff & MEM_PRIV_ALL) << MR_EFF_PRIV_SHIFT);
}

// Masks off what a region type cannot honour. For ROM, 0x7d clears bit 1, so 0x07 becomes 0x05;
// for a trap, 0x78 clears the three lowest bits, so 0x07 becomes 0 while 0x18 is kept.
uint32_t dropForType(memType type, uint32_t priv) {
    if (type == MEM_ROM) {
        return priv & 0x7d;
    }
    if (type == MEM_TRAP) {
        return priv & 0x78;
    }
    return priv;
}

// Calls fn on every dictionary holding code fetched from the region's domain, then returns the
// region now holding the region's old low (a dictionary may have changed regions).
memRegion *forEachDict(memRegion *region, void (*fn)(amDict *, uint64_t, uint64_t)) {
    // Domain and bounds are copied first, because fn may change regions and the region pointer
    // must not be read after that.
    memDomain *domain = region->domain;
    uint64_t low = region->low, high = region->high;
    for (memDictLink *link = domain->dictList; link; link = link->next) {
        fn(link->dict, low, high);
    }
    return tableFindRegion(domain, low);
}

memRegion *enableExecutePermissions(memRegion *region) {
    return forEachDict(region, memExtEnableExecute);
}

memRegion *disableExecutePermissions(memRegion *region) {
    return forEachDict(region, memExtDisableExecute);
}

// A page without an ASID record matches whatever ASID is current. Otherwise the current ASID is
// cut to the record's mask: with mask 0xff and stored ASID 0x12, a current ASID of 0x312 matches.
bool pageMatchesASID(const memRegion *region) {
    memVMWords *words = getVMWords(region);
    return !words->asidRecord ||
           (words->asidRecord->mask & region->domain->currentASID) == words->asid;
}

// Every alias whose parent chain passes through region takes its privileges anew.
void updateChildRegionPrivRaw(memRegion *region) {
    memRegion *master = getSlaveWords(region)->master;
    if (!master) {
        return;
    }
    for (memRegion *slave : resolvedSlaves(master)) {
        if (slave == region) {
            continue;
        }
        // Climbs from the alias through its parents, moving the address by the parent offset at
        // each level so that the right parent region is found. With an offset of 0x8000, address
        // 0x1000 continues as 0x9000 one level up.
        uint64_t a = slave->low;
        for (memRegion *p = slave; p && isSlave(p);) {
            memSlaveWords *w = getSlaveWords(p);
            if (!w->parent) {
                break;
            }
            memAliasLink link = {w->parent, w->parentOffset};
            memRegion *parent = getAliasRegion(&link, a);
            a += w->parentOffset;
            if (parent == region) {
                // Passing the alias its own raw value keeps what the user set and has the
                // effective privileges worked out again from the parents.
                setSlaveRegionPrivRaw(slave, rawPriv(slave));
                break;
            }
            p = parent;
        }
    }
}

} // namespace

// Read, write and execute rights are intersected along the parent chain, so read-write under a
// read-execute parent leaves read; the other privilege bits are collected from the parents by OR.
// The old effective value is saved first because the last step compares it with the new one to
// switch execute rights.
void setSlaveRegionPrivRaw(memRegion *slave, uint32_t raw) {
    ZLK_ASSERT(isSlave(slave), "expected slave region");
    uint32_t oldEff = effPriv(slave);
    uint32_t eff = dropForType(regionType(slave), raw & MEM_PRIV_ALL);
    memSlaveWords *words = getSlaveWords(slave);
    // An unresolved alias has no chain to follow yet and keeps the value from its own raw bits.
    // One left with no privileges also skips the chain, so it picks up no extra bits from parents.
    if (eff && words->master) {
        uint32_t rwx = eff & MEM_PRIV_RWX;
        uint32_t extra = eff & ~MEM_PRIV_RWX;
        uint64_t address = slave->low;
        for (memRegion *r = slave; r && isSlave(r);) {
            memSlaveWords *w = getSlaveWords(r);
            memAliasLink link = {w->parent, w->parentOffset};
            memRegion *parent = w->parent ? getAliasRegion(&link, address) : nullptr;
            address += w->parentOffset;
            if (!parent) {
                break;
            }
            rwx &= rawPriv(parent);
            extra |= rawPriv(parent) & ~MEM_PRIV_RWX;
            r = parent;
        }
        eff = rwx | extra;
    }
    setPrivFields(slave, raw, eff);
    setRegionOptBounds(slave);
    slave = correctRegion(slave);
    setRegionExecutablePriv(slave, oldEff);
}

uint32_t effectiveFromRaw(memType type, uint32_t raw) { return dropForType(type, raw); }

// Acts on the change of the execute bit, so the new privileges must be stored before the call.
// Inactive pages are left alone here; enableRegionASID grants their execute rights when they
// become active.
memRegion *setRegionExecutablePriv(memRegion *region, uint32_t oldEffective) {
    if (!hasCode(region) || !isActive(region)) {
        return region;
    }
    bool was = oldEffective & MEM_PRIV_X;
    bool now = effPriv(region) & MEM_PRIV_X;
    if (was && !now) {
        return disableExecutePermissions(region);
    }
    if (!was && now) {
        return enableExecutePermissions(region);
    }
    return region;
}

// The master's new raw value must be stored before its resolved aliases are recomputed, or they
// would be intersected with the old one.
memRegion *setMasterRegionPrivRaw(memRegion *master, uint32_t raw) {
    ZLK_ASSERT(isMaster(master), "master region required");
    uint32_t oldEff = effPriv(master);
    setPrivFields(master, raw, dropForType(regionType(master), raw & MEM_PRIV_ALL));
    setRegionOptBounds(master);
    master = correctRegion(master);
    for (memRegion *slave : resolvedSlaves(master)) {
        setSlaveRegionPrivRaw(slave, rawPriv(slave));
    }
    uint64_t low = master->low;
    setRegionExecutablePriv(master, oldEff);
    return tableFindRegion(master->domain, low);
}

// An alias is updated first, then the aliases built on it, a step left out for VM pages. The
// region is looked up again by its low address because these updates can replace it.
memRegion *setRegionPrivRaw(memRegion *region, uint32_t raw) {
    if (isMaster(region)) {
        return setMasterRegionPrivRaw(region, raw);
    }
    memDomain *domain = region->domain;
    uint64_t low = region->low;
    setSlaveRegionPrivRaw(region, raw);
    region = tableFindRegion(domain, low);
    if (region && !isVMPage(region)) {
        updateChildRegionPrivRaw(region);
    }
    return tableFindRegion(domain, low);
}

// Regions are cut at the ends of the range so that the parts outside keep their privileges:
// clearing 0x1000 to 0x1fff in a region 0x0 to 0x3fff changes just that piece. Regions with no raw
// privileges are passed over without a split.
void removeAllPermissions(memDomain *domain, uint64_t low, uint64_t high) {
    for (memRegion *region = getFirstRegionInRange(low, high, domain);
         region && region->low <= high;) {
        uint64_t regionHigh = region->high;
        if (rawPriv(region)) {
            uint64_t l = region->low > low ? region->low : low;
            uint64_t h = regionHigh < high ? regionHigh : high;
            region = regionDeriveInt(region, l, h, MR_FLAG_MASK, 0);
            region = setRegionPrivRaw(region, 0);
        }
        // Stopping here also keeps regionHigh + 1 from wrapping to 0 when a region ends at the top
        // of the address space.
        if (regionHigh >= high) {
            break;
        }
        region = tableFindRegionOrNext(domain, regionHigh + 1);
    }
}

bool memProtectMemory(memDomain *domain, uint64_t low, uint64_t high, uint32_t priv, uint32_t mode,
                      const char *name) {
    if (!checkLowHigh(name, low, &high, domain->addressMask)) {
        return false;
    }
    priv &= MEM_PRIV_ALL;
    if (!priv && mode == MEM_PROTECT_SET) {
        removeAllPermissions(domain, low, high);
        memDebugAfterChange(domain);
        return true;
    }
    for (memRegion *region = getFirstRegionInRange(low, high, domain);
         region && region->low <= high;) {
        uint64_t regionHigh = region->high;
        uint32_t old = rawPriv(region);
        uint32_t now = mode == MEM_PROTECT_ADD      ? old | priv
                       : mode == MEM_PROTECT_REMOVE ? old & ~priv
                                                    : priv;
        // A region that already has the wanted privileges is not derived, which avoids a needless
        // split and recomputing its aliases.
        if (now != old) {
            uint64_t l = region->low > low ? region->low : low;
            uint64_t h = regionHigh < high ? regionHigh : high;
            region = regionDeriveInt(region, l, h, MR_FLAG_MASK, 0);
            setRegionPrivRaw(region, now);
        }
        if (regionHigh >= high) {
            break;
        }
        region = tableFindRegionOrNext(domain, regionHigh + 1);
    }
    memDebugAfterChange(domain);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Queries.

bool validatePrivRWX(memRegion *region, uint32_t priv) {
    ZLK_ASSERT(priv <= MEM_PRIV_RWX, "unexpected non-access privilege 0x%x", priv);
    uint32_t eff = effPriv(region) & MEM_PRIV_RWX;
    // Asking can change state: an inactive page that belongs to the current ASID is activated
    // here, on first use. A page that stays inactive counts as having no access rights.
    bool active = isActive(region) || memActivateASID(region);
    if (!active) {
        eff = 0;
    }
    if (priv) {
        return (eff & priv) == priv;
    }
    // Even an access that asks for no privilege (a debugger's) finds nothing at a virtual page
    // the current address space does not map: one of another ASID, or one unmapped since.
    if (isVMPage(region) && (!active || isWithdrawn(region))) {
        return false;
    }
    return !isTrap(region);
}

namespace {

// Refuses the access if a callback, an MRU set or a device function would have to see it. The
// activation test comes last because it can change state, so it runs once the other conditions
// hold.
bool mayDoOpt(memRegion *region, uint64_t address, uint64_t size, uint32_t effBit,
              uint32_t cbFlag, bool deviceRead, bool noCode) {
    uint64_t last = address + size - 1;
    // An access that wraps past the top of the address space has last below address and is
    // refused.
    if (!isMapped(region) || last < address || address < region->low || last > region->high) {
        return false;
    }
    if (!(region->attrs & effBit) || region->mruSet || (region->attrs & cbFlag)) {
        return false;
    }
    if (noCode && hasCode(region)) {
        return false;
    }
    if (region->device && (deviceRead ? region->device->read != nullptr
                                      : region->device->write != nullptr)) {
        return false;
    }
    return isActive(region) || memActivateASID(region);
}

} // namespace

bool mayDoOptRead(memRegion *region, uint64_t address, uint64_t size) {
    return mayDoOpt(region, address, size, MR_MEM_PRIV_R_BIT, MR_READ_CB, true, false);
}

bool mayDoOptWrite(memRegion *region, uint64_t address, uint64_t size) {
    return mayDoOpt(region, address, size, MR_MEM_PRIV_W_BIT, MR_WRITE_CB, false, true);
}

bool mayDoOptFetch(memRegion *region, uint64_t address, uint64_t size) {
    return mayDoOpt(region, address, size, MR_MEM_PRIV_X_BIT, MR_FETCH_CB, true, false);
}

uint32_t memGetDomainPrivileges(memDomain *domain, uint64_t address) {
    // Callers walk ranges page by page (a program's heap, say): the domain's recent regions
    // answer without a table search, unless the region there is an alias still to be resolved.
    memRegion *region = memFindInRegion(domain, address);
    if (region && (isMaster(region) || getSlaveWords(region)->master)) {
        return isVMPage(region) && !pageMatchesASID(region) ? 0 : effPriv(region);
    }
    if (!getRegionsForSimAddressesResolve(address, address, domain, &region) ||
        !regionHolds(region, address)) {
        return 0;
    }
    if (isVMPage(region) && !pageMatchesASID(region)) {
        return 0;
    }
    return effPriv(region);
}

// Intersects the rights of the regions in the range and stops once none are left. A size of 0 is
// tested as one byte. The domain stays switched to the given ASID afterwards.
uint32_t memGetDomainPrivilegesRangeTBI(memDomain *domain, uint64_t address, uint64_t size,
                                        const uint64_t *asid) {
    if (*asid != domain->currentASID) {
        memSetASID(domain, asid);
    }
    uint32_t priv = MEM_PRIV_RWX;
    uint64_t remaining = size ? size : 1;
    if (beyondDomain(domain, address)) {
        return 0;
    }
    while (priv && remaining) {
        uint64_t masked = address & domain->addressMask;
        if (domain->tbiBit) {
            masked = applyTBI(domain, masked);
        }
        memRegion *region = memFindInRegion(domain, masked);
        if (!region || (isVMPage(region) && !pageMatchesASID(region))) {
            return 0;
        }
        priv &= effPriv(region);
        // Counts the bytes up to the region's end: 0x1800 in a region ending at 0x1fff gives
        // 0x800, so a range of 0x1000 goes on with 0x800 left. A span of 0 means the region fills
        // the 64-bit space and the sum wrapped.
        uint64_t span = region->high - masked + 1;
        if (!span || span >= remaining) {
            break;
        }
        remaining -= span;
        address += span;
    }
    return priv & MEM_PRIV_RWX;
}

// Returns 0 if code can be fetched, 1 if there is no region, 2 if execute privilege is missing or
// the page cannot be activated, and 3 if there is neither mapped memory nor a device read
// function.
uint32_t memCheckExecutePermission(memDomain *domain, uint64_t address) {
    memRegion *region = memFindInRegion(domain, address);
    if (!region) {
        return 1;
    }
    if (!(effPriv(region) & MEM_PRIV_X) || (!isActive(region) && !memActivateASID(region))) {
        return 2;
    }
    if (isMapped(region) || (region->device && region->device->read)) {
        return 0;
    }
    return 3;
}

bool memIsAlias(memDomain *domain, uint64_t address) {
    memRegion *region = memFindInRegion(domain, address);
    return region && isSlave(region) && (!isVMPage(region) || pageMatchesASID(region));
}

// Gives 0 unless the first region is a VM page stored under this ASID, cut to its mask. Then 2
// means an active page was met, and 1 that none was active but some region is not withdrawn.
uint32_t memGetDomainMappedASID(memDomain *domain, uint64_t low, uint64_t high, uint64_t asid,
                                const char *) {
    memRegion *region = getFirstRegionInRange(low, high, domain);
    if (!region || !isVMPage(region)) {
        return 0;
    }
    memVMWords *words = getVMWords(region);
    if (!words->asidRecord || words->asid != (asid & words->asidRecord->mask)) {
        return 0;
    }
    bool anyLive = false;
    for (; region && region->low <= high; region = region->next) {
        if (isVMPage(region) && isActive(region)) {
            return 2;
        }
        anyLive |= !isWithdrawn(region);
        if (region->high >= high) {
            break;
        }
    }
    return anyLive ? 1 : 0;
}

// Returns 2 if usable regions cover the range without a gap, 1 if they cover part of it, and 0 if
// none is usable. Aliases are resolved before the walk.
uint32_t memGetDomainMapped(memDomain *domain, uint64_t low, uint64_t high, const char *) {
    resolveSlaveRegionsDomainRange(low, high, domain, true);
    memRegion *region = getFirstRegionInRange(low, high, domain);
    bool any = false;
    bool all = region && region->low <= low;
    uint64_t expected = low;
    for (; region && region->low <= high; region = region->next) {
        bool usable = !isTrap(region) && rawPriv(region);
        any |= usable;
        // After a region ending at 0x1fff the next one must start at 0x2000 or below; a higher
        // start is a gap and rules out the full-cover result.
        all &= usable && region->low <= expected;
        if (region->high >= high) {
            return any ? (all ? 2 : 1) : 0;
        }
        expected = region->high + 1;
    }
    return any ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// ASIDs.

void addToASIDList(memRegion *region) {
    ZLK_ASSERT(!isActive(region), "region already active");
    memVMWords *words = getVMWords(region);
    memASIDRecord *record = words->asidRecord;
    ZLK_ASSERT(record && (record->mask & region->domain->currentASID) == words->asid,
               "ASID mismatch");
    // The inactive bit and membership of the record's list must change together, because
    // memSetASID finds the pages to deactivate through that list.
    region->attrs &= ~MR_MEM_INACTIVE_BIT;
    words->prevActive = nullptr;
    words->nextActive = record->firstActive;
    if (record->firstActive) {
        getVMWords(record->firstActive)->prevActive = region;
    }
    record->firstActive = region;
}

void removeFromASIDList(memRegion *region) {
    memVMWords *words = getVMWords(region);
    memASIDRecord *record = words->asidRecord;
    ZLK_ASSERT(record, "region not ASID-managed");
    ZLK_ASSERT(isActive(region), "region not active");
    region->attrs |= MR_MEM_INACTIVE_BIT;
    if (words->prevActive) {
        getVMWords(words->prevActive)->nextActive = words->nextActive;
    } else {
        record->firstActive = words->nextActive;
    }
    if (words->nextActive) {
        getVMWords(words->nextActive)->prevActive = words->prevActive;
    }
    words->prevActive = words->nextActive = nullptr;
}

// Pages with equal masks share one record, made on first use. The ASID must have no bits outside
// the mask, or pageMatchesASID could not succeed. A mask of 0 means no record and a page active
// under any ASID; otherwise the page waits for memActivateASID. The active list is not touched, so
// the page must be off it before the call.
void updateRegionASID(memRegion *region, uint64_t asid, uint64_t mask) {
    memVMWords *words = getVMWords(region);
    memASIDRecord *record = words->asidRecord;
    if (!record || record->mask != mask) {
        record = nullptr;
        if (mask) {
            memDomain *domain = region->domain;
            for (record = domain->asidList; record && record->mask != mask; record = record->next) {
            }
            if (!record) {
                record = static_cast<memASIDRecord *>(
                    memoryCalloc(domain->accounts->asids, sizeof(memASIDRecord), 8));
                record->mask = mask;
                record->next = domain->asidList;
                domain->asidList = record;
            }
        }
    }
    words->asidRecord = record;
    words->asid = asid;
    if (record) {
        region->attrs |= MR_MEM_INACTIVE_BIT;
    } else {
        region->attrs &= ~MR_MEM_INACTIVE_BIT;
    }
}

// setRegionExecutablePriv ignores privilege changes on an inactive page, so the execute rights of
// its code are brought up to date here.
memRegion *enableRegionASID(memRegion *region) {
    addToASIDList(region);
    setRegionOptBounds(region);
    if (hasCode(region) && (effPriv(region) & MEM_PRIV_X)) {
        region = enableExecutePermissions(region);
    }
    return region;
}

memRegion *disableRegionASID(memRegion *region) {
    bool executable = hasCode(region) && (effPriv(region) & MEM_PRIV_X);
    removeFromASIDList(region);
    setRegionOptBounds(region);
    if (executable) {
        region = disableExecutePermissions(region);
    }
    return region;
}

// Returns true when the page goes from inactive to active. A region already active gives false, so
// callers test isActive first.
bool memActivateASID(memRegion *region) {
    if (!isVMPage(region) || isActive(region)) {
        return false;
    }
    memVMWords *words = getVMWords(region);
    if (!words->asidRecord || !pageMatchesASID(region)) {
        return false;
    }
    enableRegionASID(region);
    return true;
}

void memSetASID(memDomain *domain, const uint64_t *asid) {
    if (*asid == domain->currentASID) {
        return;
    }
    if (asyncStateCurrent == 2) {
        memExtThreadSuspend(MEM_SUSPEND_ASID);
        if (*asid == domain->currentASID) {
            return;
        }
    }
    uint64_t changed = domain->currentASID ^ *asid;
    domain->currentASID = *asid;
    for (memASIDRecord *record = domain->asidList; record; record = record->next) {
        // Records whose mask has none of the changed bits keep their pages active. Going from 0x12
        // to 0x15 changes 0x07, so a record with mask 0xf0 is skipped and one with 0xff is
        // emptied. Pages of the new ASID are activated later, on access.
        if (record->mask & changed) {
            while (record->firstActive) {
                disableRegionASID(record->firstActive);
            }
        }
    }
}
