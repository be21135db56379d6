// Read, write and fetch callbacks. Entries attach to address ranges of a domain and are seen
// through the alias family of the regions they sit on: a region's descriptor list gathers the
// entries of the region and its parents, of its master and of the aliases below the master, is
// built on the first trigger after any change, and is shared between regions with equal lists.
// Every region of a family carries callback words while any of them has entries, and the family
// shares the region flags that say which directions have callbacks.

#include <cstring>
#include <vector>

#include "common/hash_table.h"
#include "common/pool.h"
#include "memory/mem_internal.h"

namespace {

// Attaches user callbacks to address ranges and runs them when memory is accessed. Adding and
// removing share changeCallback, which cuts the range into whole regions and replaces the callback
// list of each; the affected families then lose their descriptor lists. memTriggerUserCBs has
// createOptCBs build a missing descriptor list, then calls its entries in order. Many steps here
// can replace a region, so code saves its domain and low address and looks it up again instead of
// keeping the pointer. The rest binds peripheral devices to ranges and carries callback lists over
// when regions are remade.
constexpr uint64_t FILTER_FIRST_ONLY = 1; // collected only while nothing was collected before
constexpr uint64_t FILTER_OWN_ONLY = 2;   // collected only from the master's own list
// The flags occupy the two lowest bits of a filter whose remaining bits are compared with a
// processor's address.
constexpr uint64_t FILTER_FLAGS = FILTER_FIRST_ONLY | FILTER_OWN_ONLY;

uint32_t directionFlag(uint32_t index) { return MR_READ_CB << index; }

// Null stands both for a region without callback words and for a direction without entries, so
// callers need not tell them apart.
memCB *listOf(const memRegion *region, uint32_t index) {
    return hasCBWords(region) ? getCBWords(region)->lists[index] : nullptr;
}

uint32_t listCount(const memRegion *region, uint32_t index) {
    memCB *list = listOf(region, index);
    return list ? list->count : 0;
}

memRegion *masterOf(memRegion *region) {
    if (isMaster(region)) {
        return region;
    }
    memRegion *master = getSlaveWords(region)->master;
    ZLK_ASSERT(master, "expected resolved region");
    return master;
}

// ---------------------------------------------------------------------------------------------
// Descriptor lists.

struct optNode {
    optNode *next; // lists sharing one key
    memOptCB list;
};

// Returns the one stored copy of a descriptor sequence, adding it if it is new. Regions share the
// result, so it must not be modified. A count of zero also yields a real node: that is how an
// empty list that has been built differs from a null one still to be built.
memOptCB *allocOptUserCBDescs(memRegion *region, const memOptCBDesc *descs, uint32_t count) {
    memDomain *domain = region->domain;
    uint32_t hash = 0, rotation = 1;
    for (uint32_t i = 0; i < count; i++) {
        const memOptCBDesc &d = descs[i];
        updateKeyUns64(&hash, &rotation, reinterpret_cast<uintptr_t>(d.domain));
        updateKeyUns64(&hash, &rotation, d.offset);
        updateKeyUns64(&hash, &rotation, d.filter);
        updateKeyUns64(&hash, &rotation, reinterpret_cast<uintptr_t>(d.callback));
        updateKeyUns64(&hash, &rotation, reinterpret_cast<uintptr_t>(d.processorMap));
        updateKeyUns64(&hash, &rotation, reinterpret_cast<uintptr_t>(d.userData));
    }
    // The key is only a 32-bit hash, so different sequences can land on the same slot. The chain
    // below settles this by comparing contents.
    hash64EntryP slot = hash64FindAdd(domain->cbDescTable, hash);
    optNode *head = static_cast<optNode *>(hash64GetValue(slot));
    size_t bytes = count * sizeof(memOptCBDesc);
    for (optNode *node = head; node; node = node->next) {
        // The count is tested first so that memcmp never reads past the end of a shorter stored
        // list.
        if (node->list.count == count && !memcmp(node->list.descs, descs, bytes)) {
            return &node->list;
        }
    }
    // Node and descriptors share one block: three descriptors take sizeof(optNode) plus three
    // times sizeof(memOptCBDesc).
    optNode *node = static_cast<optNode *>(
        memoryCalloc(domain->accounts->callbacks, sizeof(optNode) + bytes, 8));
    node->list.count = count;
    if (bytes) {
        memcpy(node->list.descs, descs, bytes);
    }
    node->next = head;
    hash64SetValue(slot, node);
    return &node->list;
}

// Gathers descriptors in the order in which they will be called, so the order of the collect calls
// decides both the calling order and what a first-only entry sees as already collected.
class descCollector {
  public:
    explicit descCollector(uint32_t capacity) : capacity_(capacity) {}

    // Adds the entries of a list, except own-only ones when not from the master and, below the
    // master, entries for any processor; first-only entries only while nothing was collected.
    void collect(const memCB *list, memDomain *domain, uint64_t offset, bool master, bool below) {
        if (!list) {
            return;
        }
        for (uint32_t i = 0; i < list->count; i++) {
            const memCBEntry &e = list->entries[i];
            // An all-ones filter also has both flag bits set, so it has to be recognised before
            // they are tested; otherwise it would be taken for own-only and first-only.
            bool any = e.filter == MEM_ALL_ONES;
            if (!any && (e.filter & FILTER_OWN_ONLY) && !master) {
                continue;
            }
            if (any && below) {
                continue;
            }
            // Entries taken earlier from this same list count as well, not just those from
            // previous lists.
            if (!any && (e.filter & FILTER_FIRST_ONLY) && !descs_.empty()) {
                continue;
            }
            // The flags are removed and "any processor" becomes 0, which memTriggerUserCBs takes
            // as no restriction. For example, 0x7001 is stored as 0x7000, while all ones, or a
            // filter holding nothing but flags, gives 0.
            memOptCBDesc d = {any ? 0 : e.filter & ~FILTER_FLAGS, e.callback, e.processorMap,
                              e.userData, domain, offset};
            // Domain and offset are part of the comparison, so a callback reached twice at the
            // same place runs once, but one reached at two different offsets runs for both.
            bool seen = false;
            for (const memOptCBDesc &other : descs_) {
                seen |= !memcmp(&other, &d, sizeof(d));
            }
            if (!seen) {
                descs_.push_back(d);
            }
        }
    }

    memOptCB *intern(memRegion *region) {
        ZLK_ASSERT(descs_.size() <= capacity_, "expected %u callback lists but found %u",
                   capacity_, uint32_t(descs_.size()));
        return allocOptUserCBDescs(region, descs_.data(), uint32_t(descs_.size()));
    }

  private:
    uint32_t capacity_;
    std::vector<memOptCBDesc> descs_;
};

// ---------------------------------------------------------------------------------------------
// Callback variants of regions.

memRegion *withCBWords(memRegion *region, bool on) {
    // The region may be replaced when its layout changes, so callers must continue with the
    // returned pointer.
    if (hasCBWords(region) == on) {
        return region;
    }
    uint32_t kind = region->attrs & MR_KIND_MASK;
    return correctRegionList(region, on ? kind | MR_HAS_CB_WORDS : kind);
}

// The master and its resolved slaves, each given callback words (or, with on clear, relieved of
// them) with descriptor lists reset and classes recomputed.
void setFamilyCBWords(memRegion *master, bool on) {
    // The family is gathered before anything changes, because converting a member may replace it.
    // Pointers the caller holds to the master or its aliases may be stale afterwards.
    std::vector<memRegion *> family = resolvedSlaves(master);
    family.insert(family.begin(), master);
    for (memRegion *region : family) {
        region = withCBWords(region, on);
        if (on) {
            memCBWords *words = getCBWords(region);
            words->opt[0] = words->opt[1] = words->opt[2] = nullptr;
            // The class depends on the descriptor lists: memTriggerUserCBs reclassifies a region
            // whose list turned out empty. Once the lists are reset, that decision has to be made
            // afresh.
            correctRegion(region);
        }
    }
}

// Derives the directions from the lists actually held, not from the region flags, so the result
// can be used to correct those flags.
uint32_t familyDirections(memRegion *master) {
    std::vector<memRegion *> family = resolvedSlaves(master);
    family.push_back(master);
    uint32_t flags = 0;
    for (memRegion *region : family) {
        for (uint32_t index = 0; index < 3; index++) {
            if (listOf(region, index)) {
                flags |= directionFlag(index);
            }
        }
    }
    return flags;
}

// After entries left a family: descriptor lists rebuilt, the flags of directions no member
// has any more cleared, and the callback words dropped when no entry is left.
void refreshFamilyCallbacks(memRegion *master) {
    memDomain *domain = master->domain;
    uint64_t low = master->low;
    setFamilyCBWords(master, true);
    master = tableFindRegion(domain, low);
    uint32_t present = familyDirections(master);
    // If the master is flagged for directions 0 and 1 but only a list for direction 0 remains,
    // absent is the flag of direction 1 and the derivation below clears just that one.
    uint32_t absent = (master->attrs & MR_CB_FLAGS) & ~present;
    if (absent) {
        regionDeriveInt(master, master->low, master->high, MR_FLAG_MASK & ~absent, 0);
        master = tableFindRegion(domain, low);
    }
    // The words go last, since familyDirections reads the lists through them.
    if (!present) {
        setFamilyCBWords(master, false);
    }
}

struct cbRequest {
    uint32_t index;
    memCBEntry entry;
};

// Runs once for each region of the range. A region that already holds an identical entry is left
// alone, so adding over a partly covered range fills only the gaps.
void addUserCB(memRegion *region, void *data) {
    cbRequest *request = static_cast<cbRequest *>(data);
    memDomain *domain = region->domain;
    uint64_t low = region->low;
    if (findUserCB(listOf(region, request->index), &request->entry)) {
        return;
    }
    iterMasterRegionsRangeMod(
        region, region->low, region->high,
        [](memRegion *master, uint64_t, uint64_t, void *) { setFamilyCBWords(master, true); },
        nullptr);
    // The family pass may have replaced this region, hence the new lookup by its saved address.
    region = withCBWords(tableFindRegion(domain, low), true);
    memCBWords *words = getCBWords(region);
    std::vector<memCBEntry> entries;
    // Lists come from a shared table, so the old one is copied and extended rather than changed in
    // place. The new entry goes last and is therefore called after the older ones.
    if (const memCB *old = words->lists[request->index]) {
        entries.assign(old->entries, old->entries + old->count);
    }
    entries.push_back(request->entry);
    words->lists[request->index] = getUserCBList(domain->accounts->callbacks, domain->cbListTable,
                                                 entries.data(), uint32_t(entries.size()));
    uint32_t flag = directionFlag(request->index);
    if (!(region->attrs & flag)) {
        region = regionDeriveInt(region, region->low, region->high, MR_FLAG_MASK, flag);
    }
    ZLK_ASSERT(hasCBWords(region), "%s - expected callback structure", "addUserCB");
}

void removeUserCB(memRegion *region, void *data) {
    cbRequest *request = static_cast<cbRequest *>(data);
    if (!hasCBWords(region)) {
        return;
    }
    memDomain *domain = region->domain;
    memCBWords *words = getCBWords(region);
    const memCB *old = words->lists[request->index];
    if (!findUserCB(old, &request->entry)) {
        return;
    }
    std::vector<memCBEntry> entries;
    for (uint32_t i = 0; i < old->count; i++) {
        // Entries match byte for byte, so filter flags, processor map and user data must equal
        // those given when the callback was added.
        if (memcmp(&old->entries[i], &request->entry, sizeof(memCBEntry))) {
            entries.push_back(old->entries[i]);
        }
    }
    // An emptied list is stored as null because familyDirections counts a non-null list as a
    // direction in use.
    words->lists[request->index] =
        entries.empty() ? nullptr
                        : getUserCBList(domain->accounts->callbacks, domain->cbListTable,
                                        entries.data(), uint32_t(entries.size()));
    // This has to follow the list change: the refresh works out the remaining directions from the
    // lists as they now stand.
    iterMasterRegionsRangeMod(
        region, region->low, region->high,
        [](memRegion *master, uint64_t, uint64_t, void *) { refreshFamilyCallbacks(master); },
        nullptr);
}

bool changeCallback(memDomain *domain, uint64_t low, uint64_t high, uint64_t filter, void *callback,
                    void *map, void *userData, const char *name, uint32_t index, bool add) {
    if (!checkLowHigh(name, low, &high, domain->addressMask)) {
        return false;
    }
    memCheckMainThread();
    cbRequest request = {index, {filter, callback, map, userData}};
    if (add) {
        if (regionCBPresent(domain, index, low, high, &request.entry)) {
            return true;
        }
        defineUnfilled(low, high, domain);
    } else {
        // Removing a callback that is nowhere in the range succeeds without splitting regions or
        // invalidating code.
        bool any = false;
        for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high && !any;
             r = r->next) {
            any = findUserCB(listOf(r, index), &request.entry);
        }
        if (!any) {
            return true;
        }
    }
    if (index == MEM_CB_FETCH) {
        // Fetch callbacks change how code is translated.
        memInvalidateCodeForDomain(domain, low, high, false);
    } else if (add) {
        // Read and write callbacks need translated code to expose a consistent processor state
        // at every access.
        memExtEnableMemFence(domain->root);
    }
    resolveSlaveRegionsDomainRange(low, high, domain, true);
    // Entries belong to whole regions, so the range must begin and end on region boundaries. A
    // callback on 0x100 to 0x1ff within a region 0x0 to 0xfff needs cuts at both ends.
    splitRegion(domain, low, high);
    // Every alias of the range must be resolved to share its master's callbacks.
    for (memRegion *r = tableFindRegionOrNext(domain, low); r && r->low <= high;) {
        uint64_t regionHigh = r->high;
        if (isAliasedMaster(r)) {
            resolveFamily(r);
        }
        // Leaving here keeps regionHigh + 1 from wrapping to 0 when the range reaches the top of
        // the address space.
        if (regionHigh >= high) {
            break;
        }
        r = tableFindRegionOrNext(domain, regionHigh + 1);
    }
    // Cutting again ensures that the iteration below sees region boundaries at low and high,
    // whatever resolving the families did to the regions.
    splitRegion(domain, low, high);
    memIterRegionsMod(tableFindRegionOrNext(domain, low), high, add ? addUserCB : removeUserCB,
                      &request);
    mergeCompatibleRegions(domain, low, high);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Building and triggering.

memOptCB *createOptCBs(memRegion *region, uint32_t index) {
    // Collects from the region and its parents, then the master, then the aliases below it.
    // Duplicates from overlapping walks are dropped, so the capacity summed here is an upper bound
    // and not the expected size.
    memRegion *master = masterOf(region);
    uint32_t capacity = listCount(master, index);
    uint64_t address;
    for (memRegion *slave = memGetFirstSlaveRegion(master, &address); slave;
         slave = memGetNextSlaveRegion(slave, &address)) {
        capacity += listCount(slave, index);
    }
    descCollector collector(capacity);
    if (isSlave(region)) {
        // The region and each parent upward while it is an alias; offsets lead from master
        // addresses to the region's.
        uint64_t offset = region->low - master->low;
        // With the master at 0x1000 and the region at 0x5000, offset starts as 0x4000. A parent at
        // 0x3000 has parentOffset -0x2000, so offset becomes 0x2000, and 0x1000 + 0x2000 is the
        // parent's address. Unsigned wrapping makes negative steps work. The lookup uses the
        // child's address, so it comes before the addition.
        for (memRegion *r = region; r && isSlave(r);) {
            collector.collect(listOf(r, index), r->domain, offset, false, false);
            memSlaveWords *words = getSlaveWords(r);
            if (!words->parent) {
                break;
            }
            memAliasLink link = {words->parent, words->parentOffset};
            r = getAliasRegion(&link, master->low + offset);
            offset += words->parentOffset;
        }
    }
    collector.collect(listOf(master, index), master->domain, 0, true, false);
    for (memRegion *slave = memGetFirstSlaveRegion(master, &address); slave;
         slave = memGetNextSlaveRegion(slave, &address)) {
        collector.collect(listOf(slave, index), slave->domain, address - master->low, false,
                          true);
    }
    memOptCB *list = collector.intern(region);
    ZLK_ASSERT(hasCBWords(region), "%s - expected callback structure", "createOptCBs");
    getCBWords(region)->opt[index] = list;
    return list;
}

// Calls the callbacks for one access and returns the region now at the address. Callers must
// continue with that result, since a callback may have changed the memory map.
memRegion *memTriggerUserCBs(memRegion *region, uint64_t address, uint32_t bytes, void *value,
                             uint32_t index) {
    if (!hasCBWords(region)) {
        return region;
    }
    memDomain *domain = region->domain;
    uint64_t va = address + domain->deviceAddressAdjust;
    vmiProcessorP current = memExtGetCurrentProcessor();
    vmiProcessorP argument = (accessMode(domain) & MEM_AA_PROCESSOR) ? current : nullptr;
    uint64_t masterAddress = isSlave(region) ? address + offsetToResolvedMaster(region) : address;
    memOptCB *list = getCBWords(region)->opt[index];
    if (!list) {
        list = createOptCBs(region, index);
    }
    if (!list->count) {
        // Nothing to call in this direction: a new class keeps the stubs from coming here.
        return index == MEM_CB_FETCH ? region : correctRegion(region);
    }
    if (current) {
        memExtPushContext();
        memExtRestoreFPEnvCurrent(current);
    }
    // Without a current processor this is 0, so entries restricted to a processor are skipped and
    // only unrestricted ones run.
    uint64_t self = reinterpret_cast<uintptr_t>(current);
    for (uint32_t i = 0; i < list->count; i++) {
        const memOptCBDesc &d = list->descs[i];
        if (d.filter && d.filter != self) {
            continue;
        }
        // Set before the call so that a callback can ask memGetUserCBVADomain which domain the
        // access was made through. The value stays in place after the callback returns.
        d.domain->cbVADomain = domain;
        // Reset for each entry, so that one entry's processor map does not affect the next.
        vmiProcessorP processor = argument;
        if (d.processorMap) {
            processor = reinterpret_cast<memProcessorMapFn>(d.processorMap)(processor);
        }
        // Each callback gets the address as seen in the domain where it was registered. For an
        // access at 0x5040 through an alias at 0x5000 of a master at 0x1000, masterAddress is
        // 0x1040: the alias's own entry has offset 0x4000 and gets 0x5040, the master's gets
        // 0x1040.
        reinterpret_cast<memUserCBFn>(d.callback)(processor, masterAddress + d.offset, bytes,
                                                  value, d.userData, va);
    }
    if (current) {
        memExtPopContext();
        vmiProcessorP now = memExtGetCurrentProcessor();
        if (now != current) {
            memExtResumeScheduleProcessor(current, now);
        }
    }
    return tableFindRegion(domain, address);
}

memDomain *memGetUserCBVADomain(memDomain *domain) { return domain->cbVADomain; }

// ---------------------------------------------------------------------------------------------
// Adding and removing.

#define MEM_CB_CHANGE(name, index, add)                                                            \
    bool name(memDomain *domain, uint64_t low, uint64_t high, uint64_t filter,                    \
              memUserCBFn callback, memProcessorMapFn map, void *userData, const char *text) {    \
        return changeCallback(domain, low, high, filter, reinterpret_cast<void *>(callback),       \
                              reinterpret_cast<void *>(map), userData, text, index, add);          \
    }
MEM_CB_CHANGE(memAddReadCallback, MEM_CB_READ, true)
MEM_CB_CHANGE(memAddWriteCallback, MEM_CB_WRITE, true)
MEM_CB_CHANGE(memAddFetchCallback, MEM_CB_FETCH, true)
MEM_CB_CHANGE(memRemoveReadCallback, MEM_CB_READ, false)
MEM_CB_CHANGE(memRemoveWriteCallback, MEM_CB_WRITE, false)
MEM_CB_CHANGE(memRemoveFetchCallback, MEM_CB_FETCH, false)
#undef MEM_CB_CHANGE

memRegion *trapWithCallbacks(memRegion *slave) {
    // Replaces an alias by a TRAP master over the same addresses that keeps its callback lists.
    // The words are copied by value first, because they belong to the region about to be deleted.
    memDomain *domain = slave->domain;
    uint64_t low = slave->low;
    uint64_t high = slave->high;
    memCBWords saved = *getCBWords(slave);
    memRegion *master = masterOf(slave);
    memDomain *masterDomain = master->domain;
    uint64_t masterLow = master->low;
    deleteRegionInt(slave, nullptr);
    // Only after the deletion does the old family stop counting the alias's lists, so its flags
    // are refreshed here and not earlier.
    refreshFamilyCallbacks(tableFindRegion(masterDomain, masterLow));
    memRegion *trap = withCBWords(createMasterRegion(MEM_TRAP, low, high, domain, nullptr), true);
    memCBWords *words = getCBWords(trap);
    uint32_t flags = 0;
    for (uint32_t index = 0; index < 3; index++) {
        // Descriptor lists are not carried over: their offsets were worked out for the family just
        // left.
        words->lists[index] = saved.lists[index];
        flags |= saved.lists[index] ? directionFlag(index) : 0;
    }
    return regionDeriveInt(trap, low, high, MR_FLAG_MASK, flags);
}

// ---------------------------------------------------------------------------------------------
// Peripheral callbacks.

bool memDefinePeripheralCB(vmiProcessorP processor, memDomain *domain, void *description,
                           uint64_t low, uint64_t high, uint32_t writeMode, const char *name) {
    if (!checkLowHigh(name, low, &high, domain->addressMask)) {
        return false;
    }
    memCheckMainThread();
    memExtEnableMemFence(domain->root);
    defineUnfilled(low, high, domain);
    memRegion *first = tableFindRegion(domain, low);
    // The device of the first region supplies the defaults for the whole range, even where later
    // regions have other devices.
    memDevice *old = masterOf(first)->device;
    memDevice fields = {};
    if (old) {
        fields.read = old->read;
        fields.write = old->write;
        fields.userData = old->userData;
    }
    // Mode 2 keeps the earlier setting, or off if there was no device; 0 turns it off and other
    // values turn it on.
    fields.everyWrite = writeMode == 2 ? (old && old->everyWrite) : writeMode != 0;
    bool reused = memExtGetPeriphDeviceRWInfo(processor, &fields.read, &fields.write,
                                              &fields.userData, description);
    memDevice *device = createDeviceInfo(domain, &fields, reused);
    splitRegion(domain, low, high);
    for (memRegion *r = tableFindRegion(domain, low); r && r->low <= high;) {
        uint64_t regionHigh = r->high;
        memRegion *master = masterOf(r);
        // A range nothing was defined in before becomes memory behind the device.
        memType type = isTrap(master) ? MEM_RAM : regionType(master);
        setRegionTypeDevice(r, type, device);
        if (regionHigh >= high) {
            break;
        }
        r = tableFindRegionOrNext(domain, regionHigh + 1);
    }
    mergeCompatibleRegions(domain, low, high);
    return true;
}

// Unlike refreshFamilyCallbacks, this can also set flags, making them match the lists exactly, and
// it returns the master as found after the changes.
memRegion *syncFamilyCallbacks(memRegion *master) {
    memDomain *domain = master->domain;
    uint64_t low = master->low;
    setFamilyCBWords(master, true);
    master = tableFindRegion(domain, low);
    uint32_t present = familyDirections(master);
    if ((master->attrs & MR_CB_FLAGS) != present) {
        regionDeriveInt(master, master->low, master->high, MR_FLAG_MASK & ~MR_CB_FLAGS, present);
        master = tableFindRegion(domain, low);
    }
    if (!present) {
        setFamilyCBWords(master, false);
        master = tableFindRegion(domain, low);
    }
    return master;
}

// Replaces all three lists of one region. Direction flags and other family members are left as
// they are; syncFamilyCallbacks brings them into line with the lists.
memRegion *giveCallbackLists(memRegion *region, memCB *const lists[3]) {
    region = withCBWords(region, true);
    memCBWords *words = getCBWords(region);
    for (uint32_t index = 0; index < 3; index++) {
        words->lists[index] = lists[index];
        words->opt[index] = nullptr;
    }
    return correctRegion(region);
}
