// The slave side of the alias graph and bridges between domains.
//
// A bridge makes a slave range of one domain an alias of a master range of another: one slave
// region per master-side region, linked at the head of its master's slave list. A slave is
// resolved (given its master, its type, device and host memory) at once only when its master
// is mapped, when it is a VM page or when CORVANE_NO_OPT_VM bit 1 asks for it; otherwise it
// stays unresolved, possibly spanning several masters as they split, until an access or a
// query that must see the master resolves it piece by piece. Regions already
// in the slave range become slaves too (their storage released, their own aliases re-pointed at
// the new master), except where that would close a cycle of aliases. Undefining an alias leaves
// a TRAP master where it carries callbacks or where other aliases lead through it; those aliases
// then alias the TRAP master. VM pages are built in vm_pages.cpp.

#include <vector>

#include "memory/mem_internal.h"

namespace {

uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }
uint64_t max64(uint64_t a, uint64_t b) { return a > b ? a : b; }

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

// Whether the parent chain of a slave, followed from one of its addresses, passes through
// region.
bool chainPassesThrough(memRegion *slave, uint64_t address, const memRegion *region) {
    for (memRegion *current = slave; current && isSlave(current);) {
        memSlaveWords *words = getSlaveWords(current);
        if (!words->parent) {
            return false;
        }
        memAliasLink link = {words->parent, words->parentOffset};
        current = getAliasRegion(&link, address);
        words->parent = link.region ? link.region : words->parent;
        address += words->parentOffset;
        if (current == region) {
            return true;
        }
    }
    return false;
}

// Links a slave that covers master exactly at the head of master's list, resolved at once; the
// slave keeps its own parent.
void linkResolvedSlave(memRegion *master, memRegion *slave) {
    setRegionMaster(slave, master);
    slave->alias = {master->alias.region, master->alias.offset + (master->low - slave->low)};
    master->alias = {slave, slave->low - master->low};
}

memRegion *resolvedMasterOf(memRegion *region) {
    return isSlave(region) ? getSlaveWords(region)->master : region;
}

struct regionAt {
    memDomain *domain;
    uint64_t low;
    memRegion *find() const { return regionOrAbort(domain, low); }
};

// Re-points aliases (given in their list order, each the size of master) at master, ahead of
// its present slaves, and gives them its properties.
memRegion *adoptSlaves(memRegion *master, const std::vector<regionAt> &slaves) {
    memDomain *domain = master->domain;
    uint64_t low = master->low;
    bool callbacks = false;
    for (auto it = slaves.rbegin(); it != slaves.rend(); ++it) {
        memRegion *slave = it->find();
        callbacks |= hasCallbacks(slave);
        linkResolvedSlave(regionOrAbort(domain, low), slave);
    }
    for (const regionAt &at : slaves) {
        updateRegionPropertiesBridge(nullptr, regionOrAbort(domain, low), at.find(), false);
    }
    master = regionOrAbort(domain, low);
    return callbacks || hasCallbacks(master) ? syncFamilyCallbacks(master) : master;
}

// A slave that other aliases lead through becomes a TRAP master (keeping its callbacks) whose
// slave list holds exactly those aliases; its old master keeps the others.
void trapParentAlias(memRegion *slave) {
    memDomain *domain = slave->domain;
    uint64_t low = slave->low;
    uint64_t high = slave->high;
    memRegion *master = getSlaveWords(slave)->master;
    ZLK_ASSERT(master, "expected resolved slave region");
    std::vector<regionAt> dependants;
    std::vector<memRegion *> unlinked;
    uint64_t address;
    for (memRegion *s = memGetFirstSlaveRegion(master, &address); s;
         s = memGetNextSlaveRegion(s, &address)) {
        if (s != slave && getSlaveWords(s)->master == master && chainPassesThrough(s, address, slave)) {
            dependants.push_back({s->domain, s->low});
            unlinked.push_back(s);
        }
    }
    for (memRegion *s : unlinked) {
        unlinkSlaveFromMaster(s);
    }
    memDomain *masterDomain = master->domain;
    uint64_t masterLow = master->low;
    bool callbacks = hasCallbacks(slave);
    if (callbacks) {
        trapWithCallbacks(slave);
    } else {
        deleteRegionInt(slave, nullptr);
        createMasterRegion(MEM_TRAP, low, high, domain, nullptr);
    }
    memRegion *trap = makeAliasedMaster(regionOrAbort(domain, low));
    adoptSlaves(trap, dependants);
    master = regionOrAbort(masterDomain, masterLow);
    if (hasCallbacks(master) || (master->attrs & MR_CB_FLAGS)) {
        syncFamilyCallbacks(master);
    }
}

// What a master in the slave range of a new bridge hands over when it becomes a slave: its
// aliases (to be re-pointed at the new master) and its callbacks.
struct handOver {
    std::vector<regionAt> former;
    memCB *lists[3] = {nullptr, nullptr, nullptr};
    bool callbacks = false;
};

// Removes a master from the slave range of a bridge, releasing its storage: its addresses alias
// the bridge's master from now on.
handOver takeOverMaster(memRegion *existing) {
    ZLK_ASSERT(isMaster(existing), "master region required");
    existing = resolveFamily(existing);
    ZLK_ASSERT(!blockNum(existing), "region has code blocks");
    handOver out;
    if (hasCBWords(existing)) {
        for (uint32_t index = 0; index < 3; index++) {
            out.lists[index] = getCBWords(existing)->lists[index];
            out.callbacks |= out.lists[index] != nullptr;
        }
    }
    std::vector<memRegion *> slaves = resolvedSlaves(existing);
    for (memRegion *s : slaves) {
        out.former.push_back({s->domain, s->low});
    }
    for (memRegion *s : slaves) {
        unlinkSlaveFromMaster(s);
    }
    existing->alias = {nullptr, 0};
    deleteRegionInt(existing, nullptr);
    return out;
}

// Splits both sides of a bridge so that every region boundary on one side has its counterpart
// on the other.
void fractureBridge(memDomain *masterDomain, memDomain *slaveDomain, uint64_t masterLow,
                    uint64_t masterHigh, uint64_t offset) {
    for (uint64_t address = masterLow;;) {
        memRegion *piece = regionOrAbort(masterDomain, address);
        memRegion *existing = regionOrAbort(slaveDomain, address - offset);
        uint64_t high = min64(min64(piece->high, existing->high + offset), masterHigh);
        splitRegion(masterDomain, address, high);
        splitRegion(slaveDomain, address - offset, high - offset);
        if (high >= masterHigh) {
            return;
        }
        address = high + 1;
    }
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
    // A master's list is followed from the master's low: the child must start there.
    ZLK_ASSERT(address == master->low, "child/master size mismatch");
    bool atOnce = (memStaticsInst.vmOpt & MEM_NO_OPT_VM_RESOLVE) || isVMPage(child) ||
                  (isMapped(master) && child->high - child->low == master->high - master->low);
    setRegionMaster(child, atOnce ? master : nullptr);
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
    uint32_t own = regionFlags(slave) & MR_ISVMX_OPT_BIT;
    if (request) {
        // Translated code of a page without an MRU set or breakpoints may run at its physical
        // address, shared by every page that maps that memory.
        bool physical = isVMPage(slave) && !request->mruSet && !breakpointInRegionPage(slave);
        own = physical ? MR_ISVMX_OPT_BIT : 0;
    }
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

// ---------------------------------------------------------------------------------------------
// Resolution.

namespace {

// A master piece under an unresolved slave: [low, high] of the master domain, offset being the
// master address minus the slave address.
struct masterPiece {
    memDomain *domain;
    uint64_t low;
    uint64_t high;
    uint64_t offset;
    bool wanted;
};

// The master pieces of [low, high] of region (in region's domain), following parents; offset
// is what region's addresses add to the original slave's.
void collectMasterPieces(memRegion *region, uint64_t low, uint64_t high, uint64_t offset,
                         bool force, std::vector<masterPiece> &out) {
    low = max64(low, region->low);
    high = min64(high, region->high);
    if (isMaster(region)) {
        bool wanted = force || isMapped(region) || region->device;
        out.push_back({region->domain, low, high, offset, wanted});
        return;
    }
    memSlaveWords *words = getSlaveWords(region);
    if (memRegion *master = words->master) {
        uint64_t o = master->low - region->low;
        bool wanted = force || isMapped(master) || master->device;
        out.push_back({master->domain, low + o, high + o, offset + o, wanted});
        return;
    }
    ZLK_ASSERT(words->parent, "no parent for unresolved child");
    memDomain *parentDomain = words->parent->domain;
    uint64_t o = words->parentOffset;
    uint64_t pHigh = high + o;
    for (uint64_t address = low + o;;) {
        memRegion *parent = getFirstRegionInRange(address, pHigh, parentDomain);
        if (!parent) {
            return;
        }
        address = max64(address, parent->low);
        uint64_t pieceHigh = min64(parent->high, pHigh);
        collectMasterPieces(parent, address, pieceHigh, offset + o, force, out);
        if (pieceHigh >= pHigh) {
            return;
        }
        address = pieceHigh + 1;
    }
}

// Makes [low, high] of an unresolved slave a resolved slave of the master region holding
// [low + offset, high + offset], cutting the master where the slave covers only part of it.
void resolvePiece(memDomain *domain, uint64_t low, uint64_t high, const masterPiece &piece) {
    memRegion *slave = tableFindRegion(domain, low);
    if (!slave || !isSlave(slave) || getSlaveWords(slave)->master || slave->high < high) {
        return;
    }
    memRegion *master = regionOrAbort(piece.domain, piece.low);
    ZLK_ASSERT(isAliasedMaster(master), "expected master region");
    if (master->low != piece.low || master->high != piece.high) {
        master = splitMasterRegion(piece.low, piece.high, master, regionFlags(master));
    }
    slave = splitUnresolvedSlave(regionOrAbort(domain, low), low, high);
    master = regionOrAbort(piece.domain, piece.low);
    setRegionMaster(slave, master);
    slave = updateRegionPropertiesBridge(nullptr, master, slave, false);
    if (hasCBWords(master) || hasCBWords(slave)) {
        // The slave joins the family whose callbacks its accesses trigger.
        syncFamilyCallbacks(regionOrAbort(piece.domain, piece.low));
    }
}

// Resolves the parts of one unresolved slave whose master pieces are wanted; with merge, the
// resolved pieces join compatible neighbours (which may move master bounds).
void resolveSlave(memRegion *slave, bool force, bool merge) {
    memDomain *domain = slave->domain;
    uint64_t low = slave->low, high = slave->high;
    std::vector<masterPiece> pieces;
    collectMasterPieces(slave, low, high, 0, force, pieces);
    bool any = false;
    for (const masterPiece &piece : pieces) {
        if (piece.wanted) {
            resolvePiece(domain, piece.low - piece.offset, piece.high - piece.offset, piece);
            any = true;
        }
    }
    if (any && merge) {
        mergeCompatibleRegions(domain, low, high);
    }
}

void resolveRange(uint64_t low, uint64_t high, memDomain *domain, bool force, bool merge) {
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high;) {
        uint64_t regionHigh = r->high;
        if (isSlave(r) && !getSlaveWords(r)->master) {
            resolveSlave(r, force, merge);
        }
        if (regionHigh >= high) {
            break;
        }
        // Resolving splits and merges records: continue after the range this one had.
        r = tableFindRegionOrNext(domain, regionHigh + 1);
    }
}

} // namespace

void resolveSlaveRegionsDomainRange(uint64_t low, uint64_t high, memDomain *domain, bool force) {
    resolveRange(low, high, domain, force, true);
}

// Without merging: callers keep working on the master's bounds.
memRegion *resolveFamily(memRegion *master) {
    memDomain *domain = master->domain;
    uint64_t low = master->low, size = master->high - master->low;
    std::vector<regionAt> unresolved;
    uint64_t address;
    for (memRegion *slave = memGetFirstSlaveRegion(master, &address); slave;
         slave = memGetNextSlaveRegion(slave, &address)) {
        if (!getSlaveWords(slave)->master) {
            unresolved.push_back({slave->domain, address});
        }
    }
    for (const regionAt &at : unresolved) {
        resolveRange(at.low, at.low + size, at.domain, true, false);
    }
    return regionOrAbort(domain, low);
}

// ---------------------------------------------------------------------------------------------
// Removing slaves.

void undefineSlaveRegions(memDomain *domain, uint64_t low, uint64_t high) {
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high;) {
        uint64_t regionHigh = r->high;
        if (isSlave(r) && !isVMPage(r) && getSlaveWords(r)->master) {
            // Aliases that lead through r must be resolved to be found.
            uint64_t regionLow = r->low;
            resolveFamily(getSlaveWords(r)->master);
            r = regionOrAbort(domain, regionLow);
            regionHigh = r->high;
        }
        if (isSlave(r)) {
            if (hasCode(r) && (effPriv(r) & MEM_PRIV_X)) {
                for (memDictLink *link = domain->dictList; link; link = link->next) {
                    memExtDisableExecute(link->dict, r->low, r->high);
                }
            }
            if (!isVMPage(r) && isParentOfAny(r)) {
                trapParentAlias(r);
            } else if (hasCallbacks(r)) {
                trapWithCallbacks(r);
            } else {
                deleteRegionInt(r, nullptr);
            }
        }
        if (regionHigh >= high) {
            break;
        }
        // Records after this one may have moved to other records.
        r = tableFindRegionOrNext(domain, regionHigh + 1);
    }
}

void deleteAliasesOfDomain(memDomain *domain) {
    for (memRegion *master = domain->firstRegion; master; master = master->next) {
        if (isAliasedMaster(master) && master->alias.region) {
            master = resolveFamily(master);
        }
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

// Makes the slave range of a bridge an alias of the master range, piece by piece of the master
// side, each slave made by create. Masters left in the slave range (memory, or TRAP regions
// that kept callbacks or aliases) become slaves of the master range: they hand over their
// callbacks and their own aliases; one whose alias chain leads back to the master piece would
// close a cycle and stays as it is.
void bridgePieces(const memBridgeRequest &request, memDomain *masterDomain, memDomain *slaveDomain,
                  uint64_t masterLow, uint64_t masterHigh, uint64_t offset, memCreateSlaveFn create) {
    uint64_t slaveLow = masterLow - offset;
    uint64_t slaveHigh = masterHigh - offset;
    defineUnfilled(masterLow, masterHigh, masterDomain);
    // Every piece of the master range must know its master.
    resolveRange(masterLow, masterHigh, masterDomain, true, false);
    splitRegion(masterDomain, masterLow, masterHigh);
    bool occupied = getFirstRegionInRange(slaveLow, slaveHigh, slaveDomain) != nullptr;
    if (occupied) {
        defineUnfilled(slaveLow, slaveHigh, slaveDomain);
        fractureBridge(masterDomain, slaveDomain, masterLow, masterHigh, offset);
    }

    for (uint64_t address = masterLow;;) {
        memRegion *piece = regionOrAbort(masterDomain, address);
        uint64_t pieceHigh = piece->high;
        ZLK_ASSERT(isMaster(piece) || getSlaveWords(piece)->master, "expected resolved slave region");
        memRegion *existing = occupied ? regionOrAbort(slaveDomain, address - offset) : nullptr;
        if (existing && (existing == piece || chainPassesThrough(piece, address, existing))) {
            iMessage("W", "MEM_CAI",
                     "Attempting to create a cyclic alias from 0x%lx:0x%lx in %s to 0x%lx:0x%lx in "
                     "%s - ignored",
                     address - offset, pieceHigh - offset, memGetDomainName(slaveDomain), address,
                     pieceHigh, memGetDomainName(masterDomain));
        } else {
            if (isMaster(piece)) {
                piece = makeAliasedMaster(piece);
            }
            handOver taken;
            if (existing) {
                taken = takeOverMaster(existing);
                piece = regionOrAbort(masterDomain, address);
            }
            memRegion *slave = create(request, piece, offset, slaveDomain);
            if (existing && !getSlaveWords(slave)->master) {
                // What the memory held (callbacks, aliases) goes to a resolved slave.
                uint64_t slaveLow = slave->low;
                resolveRange(slaveLow, slave->high, slaveDomain, true, false);
                slave = regionOrAbort(slaveDomain, slaveLow);
            }
            memRegion *master = resolvedMasterOf(regionOrAbort(masterDomain, address));
            memDomain *masterOfDomain = master->domain;
            uint64_t masterOfLow = master->low;
            if (taken.callbacks) {
                giveCallbackLists(slave, taken.lists);
                syncFamilyCallbacks(regionOrAbort(masterOfDomain, masterOfLow));
            }
            if (!taken.former.empty()) {
                adoptSlaves(regionOrAbort(masterOfDomain, masterOfLow), taken.former);
            }
        }
        if (pieceHigh >= masterHigh) {
            break;
        }
        address = pieceHigh + 1;
    }
}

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
        memDebugValidate(slaveDomain);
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
        memDebugAfterChange(slaveDomain);
        return true;
    }

    if (report) {
        iMessage("I", "MEM_DBR", "define   : master:%s 0x%lx:0x%lx, slave:%s 0x%lx:0x%lx\n",
                 memGetDomainName(masterDomain), masterLow, masterHigh,
                 memGetDomainName(slaveDomain), slaveLow, slaveHigh);
    }
    memDebugValidate(slaveDomain);
    undefineBridgeInt(slaveDomain, slaveLow, slaveHigh);
    bridgePieces(request, masterDomain, slaveDomain, masterLow, masterHigh, offset,
                 [](const memBridgeRequest &request, memRegion *piece, uint64_t offset,
                    memDomain *slaveDomain) {
                     memRegion *slave =
                         createSlaveRegion(piece, piece->low - offset, piece->high - offset,
                                           offset, slaveDomain, MR_KIND_SLAVE);
                     piece = regionOrAbort(piece->domain, slave->low + offset);
                     return updateRegionPropertiesBridge(&request, piece, slave, false);
                 });
    mergeCompatibleRegions(slaveDomain, slaveLow, slaveHigh);
    memDebugAfterChange(slaveDomain);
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
