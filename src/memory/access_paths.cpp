// The slow paths behind the generated memory stubs of translated code. A stub calls one when
// the region cached in its call site's slot cannot serve an access; the path performs the
// access in full, stores the region that served it in the slot and re-targets the call when
// that region needs another kind of stub, so a call site pays once per change of region. Also
// the region lookup and the stack refresh that stubs reach through the assembly routines.

#include "memory/mem_internal.h"

namespace {

// The running call site: its processor, slot (null when the call did not come from translated
// code) and cached region, whose domain is the domain of the access.
struct callSite {
    vmiProcessorP processor;
    memRegion *cached;
    memDomain *domain;
};

// The suspension comes first. Other threads can change regions while this one waits, so the
// processor, the slot and the cached region are read only afterwards.
callSite enterSlowPath(uint32_t suspendReason) {
    if (asyncStateCurrent) {
        memExtThreadSuspend(suspendReason);
    }
    callSite site;
    site.processor = memExtGetCurrentProcessor();
    ZLK_ASSERT(site.processor, "memory access from translated code without a current processor");
    memRegion **slot = memExtGetRegionCache(site.processor);
    // Without a slot the empty region of the data domain stands in, so the paths can read
    // site.cached->domain without a null test.
    site.cached = slot ? *slot : memEmptyRegion(memExtGetDataDomain(site.processor));
    site.domain = site.cached->domain;
    return site;
}

void refreshRead(const callSite &site, memRegion *found, uint32_t flags,
                 void (*setCall)(memRegion *, memRegion *, uint32_t, vmiProcessorP)) {
    // A null found leaves the slot alone; slowRead and slowWrite pass it for an access that a
    // region check refused. The old region comes from site, saved before setCachedRegionR could
    // change the slot, because setCall is given both the region it leaves and the one it moves to.
    if (found && found != site.cached && setCachedRegionR(found, site.processor)) {
        setCall(site.cached, found, flags, site.processor);
    }
}

void refreshWrite(const callSite &site, memRegion *found, uint32_t flags,
                  void (*setCall)(memRegion *, memRegion *, uint32_t, vmiProcessorP)) {
    if (found && found != site.cached && setCachedRegionW(found, site.processor)) {
        setCall(site.cached, found, flags, site.processor);
    }
}

// An access beyond the domain: the processor's privilege exception with the full address, as
// for an address with no memory; a read gives the no-access pattern.
uint64_t faultBeyond(memDomain *domain, uint64_t address, uint32_t bytes, bool write) {
    // The address on this path has not been through adjustAccessAddress, so whatever adjustment an
    // earlier access left in the domain is cleared before the exception is raised.
    domain->addressAdjust = 0;
    uint64_t value = 0;
    if (write) {
        memExtWrPrivException(domain, address, bytes, &value, accessMode(domain));
    } else {
        // Filled before the call, so the pattern is the result of the read unless the handler puts
        // something else into value.
        fillPattern(&value, bytes, memStaticsInst.noAccessPattern);
        memExtRdPrivException(domain, address, bytes, &value, accessMode(domain));
    }
    return value;
}

// The order of the steps is fixed: alignment, domain limit, address adjustment, then the region.
// The alignment check may change the address, so the later steps must work on its result. Each
// return rotates the value by what that check reported, which stays 0 when AL is false.
template <uint32_t N, bool AL> uint64_t slowRead(uint64_t address, uint32_t flags) {
    callSite site = enterSlowPath(MEM_SUSPEND_MEMORY_RD);
    memDomain *domain = site.domain;
    uint32_t rotation = 0;
    uint64_t value = 0;
    if constexpr (AL) {
        // False ends the read here: the result is what the check left in value, and neither the
        // counter nor the slot changes.
        if (!checkReadAlignPS(domain, &address, &rotation, &value, N)) {
            return rotateLeft(value, rotation, 8 * N);
        }
    }
    // The limit is tested before adjustAccessAddress, so the exception reports the unadjusted
    // address.
    if (beyondDomain(domain, address)) {
        return rotateLeft(faultBeyond(domain, address, N, false), rotation, 8 * N);
    }
    address = adjustAccessAddress(domain, address);
    domain->counters[MEM_CNT_UNCACHED_READ]++;
    memRegion *region = site.cached;
    // The slot was read after a possible suspension, so the region tested here need not be the one
    // the stub turned down. If it serves, the search of the domain is saved.
    if (regionServes(region, address, N, MR_MEM_PRIV_R_BIT)) {
        // A single byte cannot be misaligned, so N == 1 skips the alignment check. The user check
        // runs only for an access whose alignment was accepted.
        if ((N == 1 || regionReadAlignMS(region, address, &value, N, flags)) &&
            regionReadUser(region, address, &value, N, flags)) {
            region = readRegionSized<N>(region, address, &value);
        } else {
            // Null makes refreshRead keep the slot: a refused access must not re-target the call.
            // The value returned is then what the checks left in it.
            region = nullptr;
        }
    } else {
        // Here region goes in as the cached region, and whatever readSizedDomain leaves in it is
        // what refreshRead offers to the slot.
        value = readSizedDomain<N>(domain, &region, address, flags);
    }
    refreshRead(site, region, flags, setCallRead);
    return rotateLeft(value, rotation, 8 * N);
}

template <uint32_t N, bool AL> void slowWrite(uint64_t address, uint32_t flags, uint64_t value) {
    callSite site = enterSlowPath(MEM_SUSPEND_MEMORY_WR);
    memDomain *domain = site.domain;
    // The value arrives as 64 bits whatever the width. Bits above N bytes are dropped before any
    // check or region sees them, so with N = 2 the value 0x12345678 goes on as 0x5678.
    value &= sizeMask(N);
    if constexpr (AL) {
        // The check gets pointers to both address and value and may alter either. False ends the
        // write with nothing stored, counted or refreshed.
        if (!checkWriteAlignPS(domain, &address, &value, N)) {
            return;
        }
    }
    if (beyondDomain(domain, address)) {
        faultBeyond(domain, address, N, true);
        return;
    }
    address = adjustAccessAddress(domain, address);
    domain->counters[MEM_CNT_UNCACHED_WRITE]++;
    memRegion *region = site.cached;
    if (regionServes(region, address, N, MR_MEM_PRIV_W_BIT)) {
        if ((N == 1 || regionWriteAlignMS(region, address, value, N, flags)) &&
            regionWriteUser(region, address, value, N, flags)) {
            // The region that writeRegionSized returns, not the one tested above, is the one
            // offered to the slot.
            region = writeRegionSized<N>(region, address, value);
        } else {
            region = nullptr;
        }
    } else {
        writeSizedDomain<N>(domain, &region, address, value, flags);
    }
    refreshWrite(site, region, flags, setCallWrite);
}

// Probes run every check of the access and move no data.
template <uint32_t N, bool AL, bool WRITE> void slowTry(uint64_t address, uint32_t flags) {
    callSite site = enterSlowPath(WRITE ? MEM_SUSPEND_MEMORY_WR : MEM_SUSPEND_MEMORY_RD);
    memDomain *domain = site.domain;
    if constexpr (AL) {
        // checkReadAlignPS needs a place to report a rotation; a probe returns no data, so the
        // result is dropped.
        uint32_t rotation;
        if (WRITE ? !checkWriteAlignPS(domain, &address, nullptr, N)
                  : !checkReadAlignPS(domain, &address, &rotation, nullptr, N)) {
            return;
        }
    }
    if (beyondDomain(domain, address)) {
        // faultBeyond holds its data in one 64-bit value, too small for probes of up to 128 bytes,
        // so the exception is raised here with a buffer of N bytes.
        uint8_t scratch[N];
        domain->addressAdjust = 0;
        if (WRITE) {
            memExtWrPrivException(domain, address, N, scratch, accessMode(domain));
        } else {
            fillPattern(scratch, N, memStaticsInst.noAccessPattern);
            memExtRdPrivException(domain, address, N, scratch, accessMode(domain));
        }
        return;
    }
    address = adjustAccessAddress(domain, address);
    memRegion *region = site.cached;
    if (regionServes(region, address, N, WRITE ? MR_MEM_PRIV_W_BIT : MR_MEM_PRIV_R_BIT)) {
        uint8_t scratch[N];
        // Only the effects of the checks matter, so their result is dropped. Whatever they return,
        // region is still the cached one and the refresh below finds nothing to change.
        if (WRITE) {
            (void)(regionWriteAlignMS(region, address, 0, N, flags) &&
                   regionWriteUser(region, address, 0, N, flags));
        } else {
            (void)(regionReadAlignMS(region, address, scratch, N, flags) &&
                   regionReadUser(region, address, scratch, N, flags));
        }
    } else {
        mapRangeMS(address, domain, &region, WRITE ? MEM_DIR_WRITE : MEM_DIR_READ, nullptr, N,
                   flags);
    }
    // Probes have setters of their own: a probing call site must move to another probing stub, not
    // to one that transfers data.
    if (WRITE) {
        refreshWrite(site, region, flags, setCallTryWrite);
    } else {
        refreshRead(site, region, flags, setCallTryRead);
    }
}

// A region from a stub that matched it: after a suspension the region may no longer fit, and
// the full path takes over.
template <uint32_t N> uint64_t regionRead(memRegion *region, uint64_t address) {
    memDomain *domain = region->domain;
    domain->addressAdjust = 0;
    uint64_t value;
    // Without a suspension the stub's own match still holds, so the region is tested again only
    // after one.
    if (asyncStateCurrent) {
        memExtThreadSuspend(MEM_SUSPEND_MEMORY_RD);
        if (!regionServes(region, address, N, MR_MEM_PRIV_R_BIT)) {
            // Only the local parameter region is updated here. The call site's slot is out of
            // reach, so it keeps its region until a path that knows the slot refreshes it.
            return readSizedDomain<N>(domain, &region, address, MEM_AF_NO_REGION_ALIGN);
        }
    }
    readRegionSized<N>(region, address, &value);
    return value;
}

template <uint32_t N> void regionWrite(memRegion *region, uint64_t address, uint64_t value) {
    memDomain *domain = region->domain;
    domain->addressAdjust = 0;
    if (asyncStateCurrent) {
        memExtThreadSuspend(MEM_SUSPEND_MEMORY_WR);
        if (!regionServes(region, address, N, MR_MEM_PRIV_W_BIT)) {
            writeSizedDomain<N>(domain, &region, address, value, MEM_AF_NO_REGION_ALIGN);
            return;
        }
    }
    writeRegionSized<N>(region, address, value);
}

} // namespace

// B gives the width in bytes and AL1 marks the variants that run the processor's alignment check.
// B1 has no AL1 form because one byte is aligned at any address.
uint64_t memRead_B1_AL0(uint64_t a, uint32_t f) { return slowRead<1, false>(a, f); }
uint64_t memRead_B2_AL0(uint64_t a, uint32_t f) { return slowRead<2, false>(a, f); }
uint64_t memRead_B2_AL1(uint64_t a, uint32_t f) { return slowRead<2, true>(a, f); }
uint64_t memRead_B4_AL0(uint64_t a, uint32_t f) { return slowRead<4, false>(a, f); }
uint64_t memRead_B4_AL1(uint64_t a, uint32_t f) { return slowRead<4, true>(a, f); }
uint64_t memRead_B8_AL0(uint64_t a, uint32_t f) { return slowRead<8, false>(a, f); }
uint64_t memRead_B8_AL1(uint64_t a, uint32_t f) { return slowRead<8, true>(a, f); }
void memWrite_B1_AL0(uint64_t a, uint32_t f, uint64_t v) { slowWrite<1, false>(a, f, v); }
void memWrite_B2_AL0(uint64_t a, uint32_t f, uint64_t v) { slowWrite<2, false>(a, f, v); }
void memWrite_B2_AL1(uint64_t a, uint32_t f, uint64_t v) { slowWrite<2, true>(a, f, v); }
void memWrite_B4_AL0(uint64_t a, uint32_t f, uint64_t v) { slowWrite<4, false>(a, f, v); }
void memWrite_B4_AL1(uint64_t a, uint32_t f, uint64_t v) { slowWrite<4, true>(a, f, v); }
void memWrite_B8_AL0(uint64_t a, uint32_t f, uint64_t v) { slowWrite<8, false>(a, f, v); }
void memWrite_B8_AL1(uint64_t a, uint32_t f, uint64_t v) { slowWrite<8, true>(a, f, v); }

void memTryRead_B1_AL0(uint64_t a, uint32_t f) { slowTry<1, false, false>(a, f); }
void memTryWrite_B1_AL0(uint64_t a, uint32_t f) { slowTry<1, false, true>(a, f); }

// Widths above 8 exist for probes only: the reading and writing entries carry their data in a
// uint64_t, while a probe carries none.
#define MEM_TRY_DEF(N)                                                                             \
    void memTryRead_B##N##_AL0(uint64_t a, uint32_t f) { slowTry<N, false, false>(a, f); }        \
    void memTryRead_B##N##_AL1(uint64_t a, uint32_t f) { slowTry<N, true, false>(a, f); }         \
    void memTryWrite_B##N##_AL0(uint64_t a, uint32_t f) { slowTry<N, false, true>(a, f); }        \
    void memTryWrite_B##N##_AL1(uint64_t a, uint32_t f) { slowTry<N, true, true>(a, f); }
MEM_TRY_DEF(2)
MEM_TRY_DEF(4)
MEM_TRY_DEF(8)
MEM_TRY_DEF(16)
MEM_TRY_DEF(32)
MEM_TRY_DEF(64)
MEM_TRY_DEF(128)
#undef MEM_TRY_DEF

uint64_t memReadRegion_B1(memRegion *r, uint64_t a) { return regionRead<1>(r, a); }
uint64_t memReadRegion_B2(memRegion *r, uint64_t a) { return regionRead<2>(r, a); }
uint64_t memReadRegion_B4(memRegion *r, uint64_t a) { return regionRead<4>(r, a); }
uint64_t memReadRegion_B8(memRegion *r, uint64_t a) { return regionRead<8>(r, a); }
void memWriteRegion_B1(memRegion *r, uint64_t a, uint64_t v) { regionWrite<1>(r, a, v); }
void memWriteRegion_B2(memRegion *r, uint64_t a, uint64_t v) { regionWrite<2>(r, a, v); }
void memWriteRegion_B4(memRegion *r, uint64_t a, uint64_t v) { regionWrite<4>(r, a, v); }
void memWriteRegion_B8(memRegion *r, uint64_t a, uint64_t v) { regionWrite<8>(r, a, v); }

// ---------------------------------------------------------------------------------------------
// Lookup, stack refresh and the helpers of the assembly routines.

memRegion *memLookupRegion(uint64_t address, memRegion **slot) {
    // The slot must exist and hold a region, the empty one at least, because its domain decides
    // where to search. If no suitable region turns up, the slot is unchanged and its old region is
    // returned, so a caller cannot take the result as proof that the address is covered.
    memRegion *cached = *slot;
    memDomain *domain = cached->domain;
    address = adjustAccessAddress(domain, address);
    if (regionHolds(cached, address)) {
        return cached;
    }
    memRegion *found = memFindInRegion(domain, address);
    // Only a region the call site's stub was made for may enter the slot; activating a page
    // changes regions, which parallel threads leave to the slow path.
    if (found && isMapped(found) && regionClass(found) == regionClass(cached) &&
        (isActive(found) || (asyncStateCurrent != 2 && memActivateASID(found)))) {
        *slot = found;
        if (!isEmptyRegion(cached)) {
            cached->hint = found;
        }
        domain->counters[MEM_CNT_FAST_LOOKUP]++;
    }
    return *slot;
}

memRegion *memRefreshStack(memDomain *domain, uint64_t address) {
    memRegion *region = &domain->emptyRegion;
    uint64_t top = domain->addressMask;
    // The mapping must run from address to the top of the domain, and a result other than 2 is
    // fatal. With a mask of 0xffffffff and address 0xfffff000, the region found afterwards must
    // hold 0xfffff000 and end at exactly 0xffffffff; two adjoining regions would not do.
    if (address > top ||
        memGetRegionsForSimAddressesMap(address, top, domain, &region, MEM_PRIV_RW) != 2) {
        ZLK_ABORT("stack mapping failed");
    }
    region = memFindInRegion(domain, address);
    if (!region || region->high != top) {
        ZLK_ABORT("stack not mapped to a single region");
    }
    return region;
}

void memRefreshASIDInt(memRegion *region, vmiProcessorP processor) {
    memSetASID(region->domain, memExtGetASID(processor));
}

// Storing the stack region in the slot lets the next access from this site start from it.
memRegion *memRefreshStackInt(memRegion *region, uint64_t address, memRegion **slot) {
    memRegion *stack = memRefreshStack(region->domain, address);
    *slot = stack;
    return stack;
}

uint64_t memMapVAToPAInt(vmiProcessorP processor, memRegion **slot, uint64_t address) {
    amDict *current = memExtGetCurrentDict(processor);
    amDict *pair = current ? memExtGetVMPairDict(current) : nullptr;
    if (pair) {
        // The physical dictionary of the pair serves mapped pages, the virtual one the rest.
        amDict *physical = memExtGetDictVMMode(current) ? current : pair;
        amDict *other = physical == current ? pair : current;
        memDomain *codeDomain = memExtGetCodeDomain(processor);
        memRegion *region = *slot;
        // The slot can hold a region of another domain or one for other addresses; either way the
        // code domain is searched and a hit replaces the slot, even if the tests below then reject
        // it.
        if (region->domain != codeDomain || !regionHolds(region, address)) {
            region = memFindInRegion(codeDomain, address);
            if (region) {
                *slot = region;
            }
        }
        constexpr uint32_t needed = MR_ISVMX_OPT_BIT | MR_MEM_PRIV_X_BIT;
        if (region && (region->attrs & needed) == needed &&
            (isActive(region) || memActivateASID(region))) {
            // The offset is unsigned and may wrap. A page at 0x9000 whose parent lies at 0x1000
            // has the offset 0xffffffffffff8000, and 0x9010 plus that gives 0x1010. The window
            // gets the same offset for the whole region.
            uint64_t offset = getVMWords(region)->slave.parentOffset;
            memExtSetCurrentDict(processor, physical);
            memExtSetVAToPAWindow(processor, region->low, region->high, offset);
            return address + offset;
        }
        // No usable mapping, or an activation that failed: the virtual dictionary becomes current
        // and the address is returned unchanged.
        memExtSetCurrentDict(processor, other);
    }
    // With both bounds at the highest address and offset 0, the window of an earlier mapping no
    // longer applies to ordinary addresses.
    memExtSetVAToPAWindow(processor, MEM_ALL_ONES, MEM_ALL_ONES, 0);
    return address;
}
