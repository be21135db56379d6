// The slave side of the alias graph and bridges between domains.
//
// A bridge makes a slave range of one domain an alias of a master range of another: one slave
// region per master-side region, linked at the head of its master's slave list and resolved at
// once, so every slave built here is resolved and the same size as its master. Undefining an
// alias that carries callbacks leaves a TRAP master holding them. Bridges onto a slave range
// that still holds memory and undefining aliases that others alias are not built yet and end
// the run when reached. VM pages are built in vm_pages.cpp.

#include "memory/mem_internal.h"

namespace {

uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }
uint64_t max64(uint64_t a, uint64_t b) { return a > b ? a : b; }

[[noreturn]] void notAvailable(const char *what) { ZLK_ABORT("%s not available", what); }

memRegion *regionOrAbort(memDomain *domain, uint64_t address) {
    memRegion *region = tableFindRegion(domain, address);
    ZLK_ASSERT(region, "no region at 0x%lx", address);
    return region;
}

// Makes a master the head of alias lists; a master keeps its record's other properties.
memRegion *makeAliasedMaster(memRegion *master) {
    if (isAliasedMaster(master)) {
        return master;
    }
    uint32_t bits = (MR_KIND_ALIASED_MASTER << MR_KIND_SHIFT) | (master->attrs & MR_HAS_CB_WORDS);
    master = correctRegionList(master, bits);
    master->alias = {nullptr, 0};
    return master;
}

bool isBridgeFrom(memRegion *region, memDomain *masterDomain, uint64_t offset) {
    if (!isSlave(region) || isVMPage(region)) {
        return false;
    }
    memSlaveWords *words = getSlaveWords(region);
    return words->parent && words->parent->domain == masterDomain && words->parentOffset == offset;
}

} // namespace

// Gaps of [low, high] become TRAP masters, so that every address of a master range has a
// master region an alias can follow.
void defineUnfilled(uint64_t low, uint64_t high, memDomain *domain) {
    memRegion *region = getFirstRegionInRange(low, high, domain);
    for (uint64_t address = low;;) {
        if (!region || region->low > address) {
            uint64_t gapHigh = region ? min64(region->low - 1, high) : high;
            createMasterRegion(MEM_TRAP, address, gapHigh, domain, nullptr);
            if (gapHigh >= high) {
                return;
            }
            address = gapHigh + 1;
        } else {
            if (region->high >= high) {
                return;
            }
            address = region->high + 1;
            region = region->next;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Links.

void linkSlave(memRegion *parent, memRegion *child, uint64_t offset) {
    ZLK_ASSERT(isSlave(child), "expected slave region");
    memSlaveWords *words = getSlaveWords(child);
    ZLK_ASSERT(!child->alias.region && !words->parent, "child already linked");
    uint64_t address = child->low + offset;
    memRegion *holder = regionHolds(parent, address) ? parent : tableFindRegion(parent->domain, address);
    ZLK_ASSERT(holder, "expected master region");
    memRegion *master = getMasterRegionByAddressMap(holder, &address);
    ZLK_ASSERT(master && isAliasedMaster(master), "expected master region");
    ZLK_ASSERT(child->high - child->low >= master->high - master->low,
               "child/master size mismatch");
    // Every slave built by a bridge is resolved at once and covers its master exactly.
    ZLK_ASSERT(address == master->low && child->high - child->low == master->high - master->low,
               "child/master size mismatch");
    setRegionMaster(child, master);
    child->alias = {master->alias.region, master->alias.offset + (address - child->low)};
    master->alias = {child, child->low - address};
    words->parent = holder;
    words->parentOffset = offset;
}

void setRegionMaster(memRegion *slave, memRegion *master) {
    memSlaveWords *words = getSlaveWords(slave);
    if (master) {
        ZLK_ASSERT(slave->high - slave->low == master->high - master->low,
                   "unexpected master/slave size mismatch");
        setRegionTypeField(slave, regionType(master));
    } else {
        slave->attrs &= ~(MR_MAPPED | MR_DEMAND | MR_ISCODE);
        slave->code &= ~(MR_CODE_BLOCKNUM_MASK | MR_CODE_MARKS);
        slave->device = nullptr;
        slave->delta = 0;
        setRegionTypeField(slave, MEM_RAM);
        setRegionOptBounds(slave);
    }
    words->master = master;
}

memRegion *createSlaveRegion(memRegion *parent, uint64_t low, uint64_t high, uint64_t offset,
                             memDomain *domain, uint32_t kind) {
    uint32_t bits = (parent->attrs & MR_HAS_CB_WORDS) | (kind << MR_KIND_SHIFT);
    memRegion *slave = regionAlloc(low, high, domain, bits);
    cloneRegionProperties(slave, parent);
    slave->alias = {nullptr, 0};
    slave->delta = 0;
    slave->attrs &= ~(MR_MAPPED | MR_DEMAND | MR_ISCODE | MR_MEM_INACTIVE_BIT);
    *getSlaveWords(slave) = {nullptr, 0, nullptr};
    if (hasCBWords(slave)) {
        *getCBWords(slave) = {};
    }
    linkSlave(parent, slave, offset);
    insertRegion(slave);
    setRegionOptBounds(slave);
    return correctRegion(slave);
}

memRegion *updateRegionPropertiesBridge(const memBridgeRequest *request, memRegion *master,
                                        memRegion *slave, bool updateChildren) {
    ZLK_ASSERT(!blockNum(slave), "expected zero blockNum (actually %u)", blockNum(slave));
    memDomain *domain = slave->domain;
    uint64_t low = slave->low;
    constexpr uint32_t followed = MR_FLAG_MASK & ~MR_ISVMX_OPT_BIT;
    uint32_t own = request ? 0 : regionFlags(slave) & MR_ISVMX_OPT_BIT;
    memRegion *resolved = getSlaveWords(slave)->master;
    if (resolved) {
        slave->device = resolved->device;
        setRegionTypeField(slave, regionType(resolved));
    } else {
        slave->device = nullptr;
    }
    uint32_t flags = (regionFlags(master) & followed) | own;
    if (!resolved) {
        flags &= ~(MR_MAPPED | MR_DEMAND | MR_ISCODE);
    }
    uint32_t raw = rawPriv(slave);
    if (request) {
        slave->mruSet = request->mruSet;
        raw = request->priv;
    }
    slave = setRegionFlagsInt(slave, flags);
    setSlaveRegionPrivRaw(slave, raw);
    slave = regionOrAbort(domain, low);
    if (updateChildren) {
        slave = setRegionPrivRaw(slave, rawPriv(slave));
    }
    return correctRegion(slave);
}

// Every slave built here is resolved when it is linked, so there is nothing to resolve later.
void resolveSlaveRegionsDomainRange(uint64_t low, uint64_t high, memDomain *domain, bool) {
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high; r = r->next) {
        if (isSlave(r) && !getSlaveWords(r)->master) {
            notAvailable("lazy alias resolution");
        }
        if (r->high >= high) {
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Removing slaves.

void undefineSlaveRegions(memDomain *domain, uint64_t low, uint64_t high) {
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high;) {
        memRegion *next = r->next;
        uint64_t regionHigh = r->high;
        if (isSlave(r)) {
            if (isParentOfAny(r) && !isVMPage(r)) {
                notAvailable("undefining an alias that others alias");
            }
            if (hasCode(r) && (effPriv(r) & MEM_PRIV_X)) {
                for (memDictLink *link = domain->dictList; link; link = link->next) {
                    memExtDisableExecute(link->dict, r->low, r->high);
                }
            }
            if (hasCallbacks(r)) {
                trapWithCallbacks(r);
            } else {
                deleteRegionInt(r, nullptr);
            }
        }
        if (regionHigh >= high) {
            break;
        }
        r = next;
    }
}

void deleteAliasesOfDomain(memDomain *domain) {
    for (memRegion *master = domain->firstRegion; master; master = master->next) {
        while (isAliasedMaster(master) && master->alias.region) {
            uint64_t address;
            memRegion *slave = memGetFirstSlaveRegion(master, &address);
            if (!slave) {
                break;
            }
            ZLK_ASSERT(!blockNum(slave), "region has code blocks");
            deleteRegionInt(slave, nullptr);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bridges.

bool memDefineBridge(memDomain *masterDomain, memDomain *slaveDomain, uint64_t masterLow,
                     uint64_t masterHigh, uint64_t slaveLow, memMRUSet *mruSet, bool isVM,
                     uint32_t priv, uint64_t asidMask, uint64_t asid, const char *name) {
    if (mruSet && !mruSet->table) {
        mruSet = nullptr;
    }
    if (!checkLowHigh(name, masterLow, &masterHigh, masterDomain->addressMask)) {
        return false;
    }
    uint64_t slaveHigh = slaveLow + (masterHigh - masterLow);
    if ((slaveHigh & slaveDomain->addressMask) < slaveLow) {
        iMessage("E", "MEM_OFV",
                 "%s : attempt to create alias with address range 0x%lx:0x%lx in address space "
                 "'%s' overflows the address space valid bounds 0x%lx:0x%lx (mapping is to "
                 "address range 0x%lx:0x%lx in address space '%s')",
                 name, slaveLow, slaveHigh, memGetDomainName(slaveDomain), uint64_t(0),
                 slaveDomain->addressMask, masterLow, masterHigh, memGetDomainName(masterDomain));
        return false;
    }
    if (isVM) {
        return memDefineBridgeVM(masterDomain, slaveDomain, masterLow, masterHigh, slaveLow,
                                 mruSet, priv, asidMask, asid, name);
    }
    memBridgeRequest request = {mruSet, priv & MEM_PRIV_ALL, false, asidMask, asid};
    uint64_t offset = masterLow - slaveLow;
    bool report = memStaticsInst.regionDebug & MEM_DBG_REPORT_BRIDGES;

    // The same alias again keeps its regions and takes the new privileges and MRU set.
    memRegion *first = tableFindRegion(slaveDomain, slaveLow);
    bool exists = first != nullptr;
    for (memRegion *r = first; exists; r = r->next) {
        if (!r || !isBridgeFrom(r, masterDomain, offset) || (r->mruSet != nullptr) != (mruSet != nullptr) ||
            (r != first && r->low != r->prev->high + 1)) {
            exists = false;
        } else if (r->high >= slaveHigh) {
            break;
        }
    }
    if (exists) {
        if (report) {
            iMessage("I", "MEM_RBR", "reinstate: master:%s 0x%lx:0x%lx, slave:%s 0x%lx:0x%lx\n",
                     memGetDomainName(masterDomain), masterLow, masterHigh,
                     memGetDomainName(slaveDomain), slaveLow, slaveHigh);
        }
        for (memRegion *r = first; r && r->low <= slaveHigh;) {
            uint64_t regionHigh = r->high;
            if (rawPriv(r) != request.priv || r->mruSet != mruSet) {
                r = regionDeriveInt(r, max64(r->low, slaveLow), min64(regionHigh, slaveHigh),
                                    MR_FLAG_MASK, 0);
                r->mruSet = mruSet;
                setRegionPrivRaw(r, request.priv);
            }
            if (regionHigh >= slaveHigh) {
                break;
            }
            r = tableFindRegionOrNext(slaveDomain, regionHigh + 1);
        }
        return true;
    }

    if (report) {
        iMessage("I", "MEM_DBR", "define   : master:%s 0x%lx:0x%lx, slave:%s 0x%lx:0x%lx\n",
                 memGetDomainName(masterDomain), masterLow, masterHigh,
                 memGetDomainName(slaveDomain), slaveLow, slaveHigh);
    }
    undefineBridgeInt(slaveDomain, slaveLow, slaveHigh);
    if (getFirstRegionInRange(slaveLow, slaveHigh, slaveDomain)) {
        notAvailable("an alias over memory already defined in the slave range");
    }
    defineUnfilled(masterLow, masterHigh, masterDomain);
    splitRegion(masterDomain, masterLow, masterHigh);

    for (uint64_t address = masterLow;;) {
        memRegion *piece = regionOrAbort(masterDomain, address);
        uint64_t pieceHigh = piece->high;
        if (isMaster(piece)) {
            piece = makeAliasedMaster(piece);
        } else if (!getSlaveWords(piece)->master) {
            notAvailable("an alias of an unresolved alias");
        }
        memRegion *slave = createSlaveRegion(piece, piece->low - offset, pieceHigh - offset, offset,
                                             slaveDomain, MR_KIND_SLAVE);
        piece = regionOrAbort(masterDomain, address);
        updateRegionPropertiesBridge(&request, piece, slave, false);
        if (pieceHigh >= masterHigh) {
            break;
        }
        address = pieceHigh + 1;
    }
    mergeCompatibleRegions(slaveDomain, slaveLow, slaveHigh);
    return true;
}

bool memUndefineBridge(memDomain *domain, uint64_t low, uint64_t high, bool isVM,
                       uint64_t asidMask, uint64_t asid, const char *name) {
    if (!checkLowHigh(name, low, &high, domain->addressMask)) {
        return false;
    }
    if (isVM) {
        return memUndefineBridgeVM(domain, low, high, asidMask, asid);
    }
    undefineBridgeInt(domain, low, high);
    return true;
}
