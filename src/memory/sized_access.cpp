// The sized access paths under every slow path: mapping a range with its privilege, alignment
// and device-access checks; serving an access from one region or splitting it into halves; and
// the region reads, fetches and writes that touch host memory, devices and callbacks.

#include <climits>
#include <cstring>

#include "memory/mem_internal.h"

namespace {

// The alignment and device-access checks of every region of [low, high] (contiguous, mapped).
bool checkPieceMS(memRegion *region, uint64_t low, uint64_t high, uint32_t direction,
                  uint64_t address, void *buffer, uint32_t bytes, uint32_t flags) {
    // The domain is read up front because the checks may change the region, and the next piece is
    // looked up in this domain.
    memDomain *domain = region->domain;
    uint64_t value = 0;
    if (direction == MEM_DIR_WRITE && buffer) {
        // The checks take the data as one 64-bit value, so a longer write shows them only its
        // first 8 bytes.
        memcpy(&value, buffer, bytes < 8 ? bytes : 8);
    }
    for (memRegion *r = region;;) {
        // The end is saved before the checks run, and the next piece is found by address instead
        // of through r->next, so the walk does not depend on r surviving them.
        uint64_t regionHigh = r->high;
        // Alignment is tested first, and a failure there keeps the device-access check from
        // running. Both receive the start of the whole access, not of the piece, even for the part
        // that wrapped to address 0.
        bool go = direction == MEM_DIR_WRITE
                      ? regionWriteAlignMS(r, address, value, bytes, flags) &&
                            regionWriteUser(r, address, value, bytes, flags)
                      : regionReadAlignMS(r, address, buffer, bytes, flags) &&
                            regionReadUser(r, address, buffer, bytes, flags);
        if (!go) {
            return false;
        }
        if (regionHigh >= high) {
            return true;
        }
        r = tableFindRegion(domain, regionHigh + 1);
        if (!r) {
            return false;
        }
    }
}

// Regions that one access may span as if they were one.
bool sameForMerge(const memRegion *a, const memRegion *b) {
    constexpr uint32_t compared = MR_EFF_PRIV_MASK | MR_FLAG_MASK | MR_MEM_INACTIVE_BIT;
    // A merged access uses only the first region's host offset, device and callbacks. Hence the
    // regions must touch, share delta and device, and the first must have no callback flags, since
    // callbacks would otherwise run for one region on behalf of both.
    return b->low == a->high + 1 && ((a->attrs ^ b->attrs) & compared) == 0 &&
           !(a->attrs & MR_CB_FLAGS) && a->mruSet == b->mruSet && a->delta == b->delta &&
           isWithdrawn(a) == isWithdrawn(b) && a->device == b->device;
}

} // namespace

uint32_t mapRangePriv(uint64_t low, uint64_t high, memDomain *domain, memRegion **region,
                      uint32_t priv, void *buffer, bool checkPC) {
    uint32_t mode = accessMode(domain);
    // Privileges are demanded only for processor accesses; others ask for none.
    uint32_t asked = (mode & MEM_AA_PROCESSOR) ? priv : 0;
    uint32_t result = memGetRegionsForSimAddressesMap(low, high, domain, region, asked);
    if (result == 2) {
        // A result of 2 means the whole range is available with the privileges asked for;
        // mapRangeMS treats any other value as failure.
        return result;
    }
    uint64_t span = high - low + 1;
    // The span wraps to 0 when the range covers the full 64-bit space; that case and spans too
    // large for 32 bits are reported as UINT32_MAX.
    uint32_t bytes = span && span <= UINT32_MAX ? uint32_t(span) : UINT32_MAX;
    uint64_t full = low + domain->addressAdjust;
    vmiProcessorP processor = memExtGetCurrentProcessor();
    bool pcSet = processor && memExtIsPCSet(processor);
    bool go;
    if (priv == MEM_PRIV_W) {
        go = memExtWrPrivException(domain, full, bytes, buffer, mode);
    } else {
        if (buffer) {
            // The pattern goes in before the handler runs, so the handler can overwrite it. If the
            // access still fails, readOrFetchDomain returns what the buffer then holds.
            fillPattern(buffer, bytes, memStaticsInst.noAccessPattern);
        }
        go = memExtRdPrivException(domain, full, bytes, buffer, mode);
    }
    if (!go) {
        return result;
    }
    // If the handler changed whether the PC is set, the access is given up with 0 and not retried.
    if (checkPC && processor && memExtIsPCSet(processor) != pcSet) {
        return 0;
    }
    // The handler may have repaired the mapping, so it is tried once more; a second failure goes
    // straight to the caller.
    return memGetRegionsForSimAddressesMap(low, high, domain, region, asked);
}

void fillPatternAt(void *buffer, uint32_t offset, uint32_t bytes, uint32_t pattern) {
    uint8_t *p = static_cast<uint8_t *>(buffer);
    for (uint32_t i = 0; i < bytes; i++) {
        // The pattern byte depends on the position in the buffer, not on the start of the fill, so
        // separate fills join up. Pattern 0x11223344 at offset 2 for 3 bytes writes 0x22, 0x11,
        // 0x44.
        p[offset + i] = uint8_t(pattern >> (8 * ((offset + i) & 3)));
    }
}

bool mapRangeMS(uint64_t address, memDomain *domain, memRegion **region, uint32_t direction,
                void *buffer, uint32_t bytes, uint32_t flags) {
    uint64_t mask = domain->addressMask;
    uint64_t high = address + bytes - 1;
    uint32_t priv = privOfDirection(direction);
    bool ok;
    // The first test catches overflow of 64 bits, the second a domain with a narrower address
    // range.
    if (high < address || high > mask) {
        // The range wraps past the top of the domain: [address, mask] and [0, rest].
        uint32_t upper = uint32_t(mask - address + 1);
        // With mask 0xffffffff, a 4-byte access at 0xfffffffe has upper = 2: bytes 0 and 1 belong
        // to the top piece, and the other two go to [0, 1] from buffer + 2.
        uint8_t *lowerBuffer = buffer ? static_cast<uint8_t *>(buffer) + upper : nullptr;
        memRegion *lower = *region;
        uint64_t lowerHigh = bytes - upper - 1;
        // Both pieces must be mapped before either is checked, so no alignment or device check
        // runs for an access whose other piece is missing.
        ok = mapRangePriv(address, mask, domain, region, priv, buffer, true) == 2 &&
             mapRangePriv(0, lowerHigh, domain, &lower, priv, lowerBuffer, true) == 2 &&
             checkPieceMS(*region, address, mask, direction, address, buffer, bytes, flags) &&
             checkPieceMS(lower, 0, lowerHigh, direction, address, buffer, bytes, flags);
    } else {
        ok = mapRangePriv(address, high, domain, region, priv, buffer, true) == 2 &&
             checkPieceMS(*region, address, high, direction, address, buffer, bytes, flags);
    }
    // On failure the caller's region pointer becomes null and must not be used without a new
    // lookup.
    if (!ok) {
        *region = nullptr;
    }
    return ok;
}

// Tells whether the region at the address can serve all the bytes in one go. The pointer may be
// replaced on the way, and even set to null, so callers must use *regionP afterwards and not an
// older copy.
bool inMergedRegion(memRegion **regionP, uint64_t address, uint32_t bytes) {
    memRegion *region = *regionP;
    uint64_t high = address + bytes - 1;
    if (regionHoldsRange(region, address, high)) {
        return true;
    }
    memDomain *domain = region->domain;
    // An access that wraps is never merged; the caller splits it, and the halves mask their
    // addresses.
    if (high < address || high > domain->addressMask) {
        return false;
    }
    bool code = false;
    for (memRegion *r = region; r && r->low <= high; r = r->next) {
        code |= hasCode(r);
        if (r->high >= high) {
            break;
        }
    }
    if (code) {
        // Dropping the code can change the regions in the range, so the region is looked up again,
        // and it may now hold the whole access by itself.
        memInvalidateCodeForDomain(domain, address, high, true);
        region = *regionP = tableFindRegion(domain, address);
        if (!region) {
            return false;
        }
        if (regionHoldsRange(region, address, high)) {
            return true;
        }
    }
    // Each neighbouring pair up to the end of the access has to match; one gap or difference
    // forces a split.
    for (memRegion *r = region; r->high < high; r = r->next) {
        if (!r->next || !sameForMerge(r, r->next)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Region reads, fetches and writes.

namespace {

template <uint32_t N, uint32_t INDEX>
memRegion *readOrFetchRegion(memRegion *region, uint64_t address, uint64_t *value) {
    constexpr uint32_t cbFlag = INDEX == MEM_CB_FETCH ? MR_FETCH_CB : MR_READ_CB;
    memDomain *domain = region->domain;
    uint64_t v = 0;
    // Only processor accesses count as use for the MRU order, so other accessors leave it
    // undisturbed.
    if (region->mruSet && (accessMode(domain) & MEM_AA_PROCESSOR)) {
        updateMRU(region);
    }
    if (isMapped(region)) {
        // The bytes land in the low end of v, which relies on a little-endian host. Device and
        // callbacks come afterwards and receive v by address, so they see the memory value and can
        // replace it.
        memcpy(&v, hostAddress(region, address), N);
    }
    memDevice *device = region->device;
    if (device && device->read) {
        // The device call may hand back another region, whose attributes then decide about the
        // callbacks. Null ends the access with the value obtained so far.
        region = doDeviceRead(region, address, N, &v);
        if (!region) {
            *value = v;
            return nullptr;
        }
    }
    if (region->attrs & cbFlag) {
        region = memTriggerUserCBs(region, address, N, &v, INDEX);
    }
    *value = v & sizeMask(N);
    return region;
}

} // namespace

template <uint32_t N>
memRegion *readRegionSized(memRegion *region, uint64_t address, uint64_t *value) {
    return readOrFetchRegion<N, MEM_CB_READ>(region, address, value);
}

template <uint32_t N>
memRegion *fetchRegionSized(memRegion *region, uint64_t address, uint64_t *value) {
    return readOrFetchRegion<N, MEM_CB_FETCH>(region, address, value);
}

template <uint32_t N>
memRegion *writeRegionSized(memRegion *region, uint64_t address, uint64_t value) {
    // Translated code is dropped before the bytes change. This can yield a different region, or
    // null, in which case nothing is written.
    if (hasCode(region)) {
        region = invalidateCode(region, address, N);
        if (!region) {
            return nullptr;
        }
    }
    memDomain *domain = region->domain;
    value &= sizeMask(N);
    uint64_t old = 0;
    if (isMapped(region)) {
        uint8_t *host = hostAddress(region, address);
        // The old bytes are kept for the device test below: unless everyWrite is set, the device
        // is told only of writes that change the value. Both sides are limited to N bytes, so the
        // comparison is exact.
        memcpy(&old, host, N);
        memcpy(host, &value, N);
    }
    if (region->mruSet && (accessMode(domain) & MEM_AA_PROCESSOR)) {
        updateMRU(region);
    }
    memDevice *device = region->device;
    if (device && device->write && (old != value || device->everyWrite)) {
        region = doDeviceWrite(region, address, N, &value);
        if (!region) {
            return nullptr;
        }
    }
    if (region->attrs & MR_WRITE_CB) {
        region = memTriggerUserCBs(region, address, N, &value, MEM_CB_WRITE);
    }
    return region;
}

// ---------------------------------------------------------------------------------------------
// Full sized paths.

namespace {

template <uint32_t N, uint32_t DIRECTION>
uint64_t readOrFetchDomain(memDomain *domain, memRegion **region, uint64_t address,
                           uint32_t flags) {
    uint64_t value = 0;
    // On failure the result is whatever the mapping step left in value, such as the no-access
    // pattern.
    if (!mapRangeMS(address, domain, region, DIRECTION, &value, N, flags)) {
        return value & sizeMask(N);
    }
    if (N == 1 || inMergedRegion(region, address, N)) {
        *region = DIRECTION == MEM_DIR_FETCH ? fetchRegionSized<N>(*region, address, &value)
                                             : readRegionSized<N>(*region, address, &value);
        return value;
    }
    if constexpr (N > 1) {
        // Two halves; a callback that aborts the access in the first suppresses the second.
        constexpr uint32_t H = N / 2;
        vmiProcessorP processor = memExtGetCurrentProcessor();
        if (processor) {
            // The flag is cleared first so that the test after the lower half reports only an
            // abort raised there.
            memExtSetRWAbort(processor, false);
        }
        uint64_t lower = readOrFetchDomain<H, DIRECTION>(domain, region, address, flags);
        if (processor && memExtGetRWAbort(processor)) {
            return lower;
        }
        // The upper half gets its own region pointer, so the caller's pointer stays with the lower
        // half.
        memRegion *upperRegion = &domain->emptyRegion;
        uint64_t upper = readOrFetchDomain<H, DIRECTION>(
            domain, &upperRegion, (address + H) & domain->addressMask, flags);
        // The lower address supplies the low bits. An 8-byte read at 0x1ffc that cannot be merged
        // becomes two 4-byte reads at 0x1ffc and 0x2000, the second shifted up by 32. Each half is
        // mapped anew and may split again, down to single bytes.
        return lower | (upper << (8 * H));
    }
    return value;
}

} // namespace

template <uint32_t N>
uint64_t readSizedDomain(memDomain *domain, memRegion **region, uint64_t address, uint32_t flags) {
    return readOrFetchDomain<N, MEM_DIR_READ>(domain, region, address, flags);
}

template <uint32_t N>
uint64_t fetchSizedDomain(memDomain *domain, memRegion **region, uint64_t address) {
    return readOrFetchDomain<N, MEM_DIR_FETCH>(domain, region, address, MEM_AF_NO_REGION_ALIGN);
}

template <uint32_t N>
void writeSizedDomain(memDomain *domain, memRegion **region, uint64_t address, uint64_t value,
                      uint32_t flags) {
    // All N bytes are mapped and checked before any is stored, so an unmapped upper part is
    // noticed before the lower half reaches memory.
    if (!mapRangeMS(address, domain, region, MEM_DIR_WRITE, &value, N, flags)) {
        return;
    }
    if (N == 1 || inMergedRegion(region, address, N)) {
        *region = writeRegionSized<N>(*region, address, value);
        return;
    }
    if constexpr (N > 1) {
        constexpr uint32_t H = N / 2;
        vmiProcessorP processor = memExtGetCurrentProcessor();
        if (processor) {
            memExtSetRWAbort(processor, false);
        }
        writeSizedDomain<H>(domain, region, address, value & sizeMask(H), flags);
        if (processor && memExtGetRWAbort(processor)) {
            return;
        }
        memRegion *upperRegion = &domain->emptyRegion;
        // The high bits go to the higher address: a 4-byte write of 0xaabbccdd at 0x1ffe stores
        // 0xccdd there and 0xaabb at 0x2000. The mask wraps the address at the top of the domain.
        writeSizedDomain<H>(domain, &upperRegion, (address + H) & domain->addressMask,
                            value >> (8 * H), flags);
    }
}

// The template bodies are in this source file, so other sources can link only to the sizes
// instantiated here. Halving 8, 4 or 2 stays within this set.
#define MEM_SIZED_INSTANCES(N)                                                                     \
    template memRegion *readRegionSized<N>(memRegion *, uint64_t, uint64_t *);                     \
    template memRegion *fetchRegionSized<N>(memRegion *, uint64_t, uint64_t *);                    \
    template memRegion *writeRegionSized<N>(memRegion *, uint64_t, uint64_t);                      \
    template uint64_t readSizedDomain<N>(memDomain *, memRegion **, uint64_t, uint32_t);           \
    template uint64_t fetchSizedDomain<N>(memDomain *, memRegion **, uint64_t);                    \
    template void writeSizedDomain<N>(memDomain *, memRegion **, uint64_t, uint64_t, uint32_t);
MEM_SIZED_INSTANCES(1)
MEM_SIZED_INSTANCES(2)
MEM_SIZED_INSTANCES(4)
MEM_SIZED_INSTANCES(8)
#undef MEM_SIZED_INSTANCES
