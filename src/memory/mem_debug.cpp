// The memory model's reports on itself: region dumps of domains and alias families, the
// end-of-run report of CORVANE_DBG_MEM_REGIONS, the consistency check of the alias graph and the
// access trace of CORVANE_DBG_TRACE_MEM.

#include <cstring>

#include "common/message.h"
#include "memory/mem_internal.h"
#include "memory/watchpoint.h"

namespace {

// Results rotate through four buffers per thread, so one iPrintf call can hold up to four of them;
// a fifth call overwrites the first. Domains of up to 32 address bits pad to 8 hex digits, wider
// ones to 16.
const char *addressText(const memDomain *domain, uint64_t address) {
    static thread_local char buffers[4][24];
    static thread_local unsigned next;
    char *buffer = buffers[next++ & 3];
    snprintf(buffer, sizeof buffers[0], domain->addressBits <= 32 ? "0x%08lx" : "0x%016lx", address);
    return buffer;
}

// The caller supplies at least four bytes and gets the same buffer back, so two privilege texts in
// one print need two buffers.
const char *privText(uint32_t priv, char *buffer) {
    buffer[0] = (priv & MEM_PRIV_R) ? 'r' : '-';
    buffer[1] = (priv & MEM_PRIV_W) ? 'w' : '-';
    buffer[2] = (priv & MEM_PRIV_X) ? 'x' : '-';
    buffer[3] = 0;
    return buffer;
}

// The mask keeps the index inside the four names, whose order must follow the values of memType.
// Each name is four characters wide so that the dump columns line up.
const char *typeText(memType type) {
    static const char *const names[] = {"DEAD", "ROM ", "RAM ", "TRAP"};
    return names[type & 3];
}

char flagChar(bool on, char letter) { return on ? letter : '.'; }

// The region at an address of the slave's parent domain, or null.
memRegion *parentAt(memRegion *slave, uint64_t address) {
    memSlaveWords *words = getSlaveWords(slave);
    // A slave without a parent has nothing to look up, and callers print that as unresolved.
    if (!words->parent) {
        return nullptr;
    }
    // The link is a temporary built from the slave's own parent and offset, so the lookup goes one
    // level up the alias chain, not straight to the master.
    memAliasLink link = {words->parent, words->parentOffset};
    return getAliasRegion(&link, address);
}

// Callers rely on control not coming back: the checks after a call assume the tested condition
// held. ZLK_ASSERT must therefore end the run on a false condition.
[[noreturn]] void validationFailed(const char *text) { ZLK_ASSERT(false, "%s", text); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Dumps.

void memDebugRegionByAddress(memRegion *region, uint64_t address) {
    // The address matters only for a slave, where it picks the parent region to show; the rest of
    // the line comes from the region itself.
    memDomain *domain = region->domain;
    // Printing a region also consumes its changed mark, whatever filter led here. A later dump
    // with MEM_DEBUG_CHANGED skips it until the bit is set again.
    region->code &= ~MR_CODE_CHANGED;
    char priv[4], raw[4];
    uint32_t flags = region->attrs;
    uint32_t eff = effPriv(region);
    bool unresolved = isSlave(region) && !getSlaveWords(region)->master;
    // A low bound above the high one stands for an empty range, so 1:0 prints as '.', while a
    // single-byte range such as 5:5 still counts as on.
    bool readOn = region->readLow <= region->readHigh;
    bool writeOn = region->writeLow <= region->writeHigh;
    iPrintf("    %s:%s type:%s priv:%s raw:%s opt:%c%c cb:%c%c%c device:%c%c align:%c%c "
            "flags:%c%c%c%c blocks:%-4u",
            addressText(domain, region->low), addressText(domain, region->high),
            typeText(regionType(region)), privText(eff, priv), privText(rawPriv(region), raw),
            flagChar(readOn, 'r'), flagChar(writeOn, 'w'), flagChar(flags & MR_READ_CB, 'r'),
            flagChar(flags & MR_WRITE_CB, 'w'), flagChar(flags & MR_FETCH_CB, 'x'),
            flagChar(region->device && region->device->read, 'r'),
            flagChar(region->device && region->device->write, 'w'),
            flagChar(eff & MEM_PRIV_ALIGN_R, 'r'), flagChar(eff & MEM_PRIV_ALIGN_W, 'w'),
            flagChar(flags & MR_MAPPED, 'M'), flagChar(flags & MR_DEMAND, 'D'),
            flagChar(flags & MR_ISCODE, 'C'), flagChar(unresolved, 'U'), blockNum(region));
    if (isAliasedMaster(region)) {
        iPrintf(" (master)");
    } else if (isSlave(region)) {
        memSlaveWords *words = getSlaveWords(region);
        memRegion *master = words->master;
        // The parent is the next region up and the master the end of the chain. They are the same
        // region for a direct alias and differ when the alias passes through another one.
        memRegion *parent = parentAt(region, address);
        if (master) {
            iPrintf(" (master %s,%s:%s", memGetDomainName(master->domain),
                    addressText(master->domain, master->low),
                    addressText(master->domain, master->high));
        } else if (parent) {
            // With no resolved master only the parent's domain is named here; the parent's range
            // follows in the clause below, since a non-null parent then differs from the null
            // master.
            iPrintf(" (master %s", memGetDomainName(parent->domain));
        } else {
            iPrintf(" (master UNRESOLVED");
        }
        // Both branches first close the parenthesis left open by the master text and open a new
        // one, which the final ")" closes. If master and parent are both null, only the master is
        // reported as unresolved.
        if (parent != master) {
            if (parent) {
                iPrintf(") (parent %s,%s:%s", memGetDomainName(parent->domain),
                        addressText(parent->domain, parent->low),
                        addressText(parent->domain, parent->high));
            } else {
                iPrintf(") (parent UNRESOLVED");
            }
        }
        if (isVMPage(region) && getVMWords(region)->asidRecord) {
            memVMWords *vm = getVMWords(region);
            char active = isActive(region) ? 'M' : '.';
            // An all-ones mask means every ASID bit counts, so the plain number is enough;
            // otherwise the mask is printed too, in hex, to show which bits take part.
            if (vm->asidRecord->mask == MEM_ALL_ONES) {
                iPrintf(" ASID=%lu,%c", vm->asid, active);
            } else {
                iPrintf(" ASID=0x%08lx,MASK=0x%08lx,%c", vm->asid, vm->asidRecord->mask, active);
            }
        }
        iPrintf(")");
    }
    iPrintf("\n");
}

// For a slave whose range covers several parent regions, this shows only the parent found at its
// lowest address.
void memDebugRegion(memRegion *region) { memDebugRegionByAddress(region, region->low); }

void memDebugDomain(memDomain *domain, uint32_t filter) {
    iPrintf("DOMAIN %s REGIONS:\n", memGetDomainName(domain));
    uint32_t number = 0;
    for (memRegion *region = domain->firstRegion; region; region = region->next) {
        // Counted before the filter, so a region's number is its position in the domain list and
        // stays comparable between a full and a filtered dump.
        number++;
        if (isWithdrawn(region) || ((filter & MEM_DEBUG_CHANGED) && !(region->code & MR_CODE_CHANGED))) {
            continue;
        }
        iPrintf("  %5u: ", number);
        memDebugRegion(region);
    }
    if (filter & MEM_DEBUG_CACHE) {
        iPrintf("DOMAIN %s REGION CACHE:\n", memGetDomainName(domain));
        for (uint32_t way = 0; way < MEM_CACHE_WAYS; way++) {
            memRegion *region = domain->regionCache[way];
            // Ways that are null, hold the domain's own emptyRegion or hold a dead region are left
            // out. The changed filter does not apply to the cache listing.
            if (region && region != &domain->emptyRegion && !isDead(region)) {
                iPrintf("  %5u: ", way);
                memDebugRegion(region);
            }
        }
    }
}

// The domain serves only to reach its root: every non-native domain on the root's list is dumped,
// not just this one.
void memDebugAllDomains(memDomain *domain, uint32_t filter) {
    for (memDomain *d = *memExtGetDomainList(domain->root); d; d = d->next) {
        if (!isNativeDomain(d)) {
            memDebugDomain(d, filter);
        }
    }
}

void memDomainFinish(pcSchedRoot *root) {
    uint32_t bits = memStaticsInst.regionDebug;
    // The list may be empty at the end of a run, and the dump needs a domain to find the root
    // from, hence the null test below.
    memDomain *first = *memExtGetDomainList(root);
    if ((bits & MEM_DBG_PRINT_REGIONS) && first) {
        memDebugAllDomains(first, 0);
    }
    if (bits & MEM_DBG_PRINT_COUNTERS) {
        const uint32_t *c = memStaticsInst.lookupCounters;
        uint32_t hits = c[MEM_LOOKUP_HIT1] + c[MEM_LOOKUP_HIT2] + c[MEM_LOOKUP_HIT3];
        uint32_t misses = c[MEM_LOOKUP_MISS1] + c[MEM_LOOKUP_MISS2];
        iPrintf("------------------------\n");
        iPrintf("HIT 1         : %8u\n", c[MEM_LOOKUP_HIT1]);
        iPrintf("HIT 2         : %8u\n", c[MEM_LOOKUP_HIT2]);
        iPrintf("HIT 3         : %8u\n", c[MEM_LOOKUP_HIT3]);
        iPrintf("TOTAL HITS    : %8u\n", hits);
        iPrintf("------------------------\n");
        iPrintf("MISS 1        : %8u\n", c[MEM_LOOKUP_MISS1]);
        iPrintf("MISS 2        : %8u\n", c[MEM_LOOKUP_MISS2]);
        iPrintf("TOTAL MISSES  : %8u\n", misses);
        iPrintf("------------------------\n");
        iPrintf("TOTAL ACCESSES: %8u\n", hits + misses);
        iPrintf("------------------------\n");
    }
}

// Prints one alias family, the master as number 1 and its slaves from 2 on, with an arrow at the
// region the caller asked about.
void debugMasterAliases(memRegion *master, memRegion *marked) {
    const char *rule = "------------------------------------------------------------------\n";
    iPrintf("%s", rule);
    iPrintf("%2u: %sMASTER (IN DOMAIN=%p, '%s'):\n", 1u, master == marked ? "===> " : "",
            static_cast<void *>(master->domain), memGetDomainName(master->domain));
    memDebugRegion(master);
    uint32_t number = 2;
    uint64_t address;
    for (memRegion *slave = memGetFirstSlaveRegion(master, &address); slave;
         slave = memGetNextSlaveRegion(slave, &address)) {
        iPrintf("%2u: %sSLAVE (IN DOMAIN=%p, '%s'):\n", number++, slave == marked ? "===> " : "",
                static_cast<void *>(slave->domain), memGetDomainName(slave->domain));
        // The address comes from the slave iteration, not from slave->low, so the parent shown is
        // the one at the place in the slave that this master led to.
        memDebugRegionByAddress(slave, address);
    }
    iPrintf("%s", rule);
}

void memDebugAliases(memRegion *region) {
    uint64_t address = region->low;
    // Only the master behind the region's lowest address is found this way; memDebugAllAliases
    // covers the whole range. Nothing is printed when there is no master.
    memRegion *master = getMasterRegionByAddressMap(region, &address);
    if (master) {
        debugMasterAliases(master, region);
    }
}

void memDebugAllAliases(memRegion *region) {
    // A static member of a local struct converts to a plain function pointer, and the region to
    // mark travels through the user data argument.
    struct cb {
        static void fn(memRegion *master, uint64_t, uint64_t, void *marked) {
            debugMasterAliases(master, static_cast<memRegion *>(marked));
        }
    };
    iterMasterRegionsRangeMod(region, region->low, region->high, cb::fn, region);
}

// ---------------------------------------------------------------------------------------------
// Alias validation.

void validateMasterAliases(memRegion *master, memRegion *expected) {
    // The negations reduce both sides to booleans: 3 blocks with the code flag set agree, while 0
    // blocks with the flag set, or 3 without it, fail.
    ZLK_ASSERT(!hasCode(master) == !blockNum(master),
               "master blockNum (%u) inconsistent with master ISCODE (%u)", blockNum(master),
               uint32_t(hasCode(master)));
    // Without an expected slave there is nothing to look for, so the search counts as satisfied
    // from the start.
    bool found = !expected;
    // Only read, write and execute are compared: the alignment bits are ORed along a chain of
    // aliases, so a slave may ask for an alignment check its master does not.
    constexpr uint32_t compared = MEM_PRIV_RWX;
    uint64_t address;
    for (memRegion *slave = memGetFirstSlaveRegion(master, &address); slave;
         slave = memGetNextSlaveRegion(slave, &address)) {
        found |= slave == expected;
        if (isDead(slave)) {
            validationFailed("slave region in free list");
        }
        uint32_t slavePriv = effPriv(slave) & compared;
        uint32_t masterPriv = effPriv(master) & compared;
        // A slave may have fewer rights than its master but not more. Read-only on a read-write
        // master leaves no bits and passes; read-write on a read-only master leaves the write bit
        // and fails.
        ZLK_ASSERT(!(slavePriv & ~masterPriv), "master/slave privilege mismatch (%08x/%08x)",
                   slavePriv, masterPriv);
        memRegion *resolved = getSlaveWords(slave)->master;
        if (resolved) {
            if (resolved != master) {
                validationFailed("master/slave region mismatch");
            }
            // A resolved slave maps its master exactly: a master spanning 0x1000 bytes needs a
            // slave of 0x1000 bytes, though at any address.
            if (slave->high - slave->low != master->high - master->low) {
                validationFailed("master/slave region size mismatch");
            }
            // The slave's code flag is held against the master's block count, because blocks are
            // counted on the master for the whole family.
            ZLK_ASSERT(!hasCode(slave) == !blockNum(master),
                       "master blockNum (%u) inconsistent with slave ISCODE (%u)", blockNum(master),
                       uint32_t(hasCode(slave)));
        } else {
            // An unresolved slave may be larger than this master, as its range can run over
            // several of them, but never smaller. A 0x2000 byte slave over a 0x1000 byte master
            // passes.
            if (slave->high - slave->low < master->high - master->low) {
                validationFailed("master/slave region size mismatch");
            }
            ZLK_ASSERT(!blockNum(slave), "expected zero blockNum (actually %u)", blockNum(slave));
            if (hasCode(slave)) {
                validationFailed("unresolved region must not have code");
            }
            if (isMapped(slave)) {
                validationFailed("unresolved region must not be mapped");
            }
            if (slave->device) {
                validationFailed("unresolved region must not be device");
            }
        }
    }
    // Tested only after the full walk, so each slave on the list is checked even once the expected
    // one has turned up.
    if (!found) {
        validationFailed("slave missing from master alias list");
    }
}

void memValidateRegionAliases(memRegion *region) {
    if (isDead(region)) {
        validationFailed("region in free list");
    }
    if (isMaster(region)) {
        validateMasterAliases(region, nullptr);
        return;
    }
    // A slave is checked from the other end: each master reached through its range must list it,
    // which catches a link that exists in one direction only.
    struct cb {
        static void fn(memRegion *master, uint64_t, uint64_t, void *slave) {
            if (isDead(master)) {
                validationFailed("master region in free list");
            }
            validateMasterAliases(master, static_cast<memRegion *>(slave));
        }
    };
    iterMasterRegionsRangeMod(region, region->low, region->high, cb::fn, region);
}

// A master is validated for its own entry and again for every slave that reaches it, so the cost
// grows with the square of the size of an alias family.
void memValidateDomainAliases(memDomain *domain) {
    for (memRegion *region = domain->firstRegion; region; region = region->next) {
        memValidateRegionAliases(region);
    }
}

// Aliases cross domains, so a change in one can break a family seen from another; hence all
// non-native domains of the root are checked.
void memValidateAllDomainAliases(memDomain *domain) {
    for (memDomain *d = *memExtGetDomainList(domain->root); d; d = d->next) {
        if (!isNativeDomain(d)) {
            memValidateDomainAliases(d);
        }
    }
}

void memDebugAfterChange(memDomain *domain) {
    // The dump comes before the validation, so the state that fails a check has already been
    // printed. It also clears the changed marks of the regions it prints.
    if (memStaticsInst.regionDebug & MEM_DBG_PRINT_CHANGES) {
        memDebugDomain(domain, 0);
    }
    if (memStaticsInst.regionDebug & MEM_DBG_VALIDATE) {
        memValidateAllDomainAliases(domain);
    }
}

void memDebugValidate(memDomain *domain) {
    if (memStaticsInst.regionDebug & MEM_DBG_VALIDATE) {
        memValidateAllDomainAliases(domain);
    }
}

// ---------------------------------------------------------------------------------------------
// Access trace.

namespace {

void traceReadWriteCommonInt(vmiProcessorP processor, uint64_t pa, uint64_t va, uint32_t size,
                             const uint8_t *bytes, memDomain *domain, const char *kind) {
    if (processor) {
        iPrintf("Info '%s':\n", memExtGetProcessorName(processor));
    } else {
        iPrintf("Info (unknown context):\n");
    }
    iPrintf("Info %s %u byte%s at PA=0x%lx VA=0x%lx in domain '%s'", kind, size,
            size == 1 ? "" : "s", pa, va, memGetDomainName(domain));
    // With null bytes only the header line appears. Otherwise a new line starts at every 16th
    // byte, so 20 bytes print as a row of 16 and a row of 4.
    for (uint32_t i = 0; i < size && bytes; i++) {
        if (!(i & 15)) {
            iPrintf("\n   ");
        }
        iPrintf(" %02x", bytes[i]);
    }
    iPrintf("\n");
}

// Virtual addresses: a processor's access in the domain it made it in, with the physical address
// it reached. The same access seen in the physical domain (where the address is not the virtual
// one) is not traced again.
bool traceWatchVA(vmiProcessorP processor, wpWatchpoint *wp, uint64_t address, uint64_t va,
                  uint32_t bytes, void *userData, void *value) {
    memDomain *domain = memGetWatchPointDomain(wpGetClientData(wp));
    if (!processor || memExtIsPSE(processor) || address != va) {
        return true;
    }
    // Stays null unless the translation fills it in, and so serves as the test for success: an
    // access whose address does not translate is not traced.
    memDomain *physical = nullptr;
    memRegion *hint = nullptr;
    uint64_t pa = memMapVAToPA(domain, va, &physical, &hint);
    if (physical) {
        traceReadWriteCommonInt(processor, pa, va, bytes, static_cast<uint8_t *>(value), domain,
                                static_cast<const char *>(userData));
    }
    return true;
}

bool traceWatchPA(vmiProcessorP processor, wpWatchpoint *wp, uint64_t address, uint64_t va,
                  uint32_t bytes, void *userData, void *value) {
    memDomain *domain = memGetWatchPointDomain(wpGetClientData(wp));
    const char *kind = static_cast<const char *>(userData);
    memRegion *region = tableFindRegion(domain, address);
    ZLK_ASSERT(region, "no matching region");
    // An unresolved slave has no master to ask and stands in for itself.
    memRegion *master = isSlave(region) && getSlaveWords(region)->master
                            ? getSlaveWords(region)->master
                            : region;
    // Quiet mode is taken from the domain that owns the memory, not the watched one, and silences
    // only accesses made without a processor.
    if (!processor && (master->domain->modeFlags & MEM_MODE_QUIET)) {
        return true;
    }
    traceReadWriteCommonInt(processor, address, va, bytes, static_cast<uint8_t *>(value), domain,
                            kind);
    return true;
}

// The trace setting may change while watchpoints are in place.
bool traceWatch(vmiProcessorP processor, wpWatchpoint *wp, uint64_t address, uint64_t va,
                uint32_t bytes, void *userData, void *value) {
    return memStaticsInst.traceVirtual
               ? traceWatchVA(processor, wp, address, va, bytes, userData, value)
               : traceWatchPA(processor, wp, address, va, bytes, userData, value);
}

} // namespace

void memAddTracing(memDomain *domain) {
    uint64_t low = memStaticsInst.traceAddress;
    uint64_t size = memStaticsInst.traceSize;
    if (!size || low > domain->addressMask) {
        return;
    }
    // Comparing size - 1 with the room left avoids overflow in low + size. With mask 0xffffffff
    // and low 0xfffffff0, size 0x20 gives 0x1f > 0xf and clamps to 0xffffffff, while size 8 gives
    // 0xfffffff7.
    uint64_t high = size - 1 > domain->addressMask - low ? domain->addressMask : low + size - 1;
    // Static because the watchpoints keep these pointers as user data and the callbacks read them
    // long after this function returns.
    static char read[] = "read", write[] = "write";
    memAddReadWatchPoint(domain, low, high, traceWatch, nullptr, nullptr, nullptr, read);
    memAddWriteWatchPoint(domain, low, high, traceWatch, nullptr, nullptr, nullptr, write);
}
