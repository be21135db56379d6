// Instruction fetches: for translation (no privilege checks, the fetch monitor told), for
// translated code of memory that may change behind the translator's back (volatile fetches and
// their checks), and the fetch type of a range.

#include <cstring>

#include "memory/mem_internal.h"

namespace {

// The bytes of [address, address + N - 1] from one region, else from the two halves; a byte
// where nothing is mapped reads 0, memory never written the uninitialised pattern.
template <uint32_t N> uint64_t fetchInt(memDomain *domain, uint64_t address) {
    uint64_t high = address + N - 1;
    memRegion *region;
    // A range that runs past the top of the 64-bit space gives high below address and skips this
    // path. Anything that one region does not hold whole is split in two below.
    if (high >= address && memGetRegionsForSimAddresses(address, high, domain, &region) == 2 &&
        regionHoldsRange(region, address, high)) {
        uint64_t value = 0;
        if (region->device && region->device->read) {
            // The caller's access mode is put back after the device read, so a fetch made in the
            // middle of another access does not change that access's mode.
            uint32_t previous = accessMode(domain);
            setAccessMode(domain, MEM_AA_FETCH);
            memDoDeviceFetch(region, address, N, &value);
            setAccessMode(domain, previous);
        } else if (isMapped(region)) {
            memcpy(&value, hostAddress(region, address), N);
        } else {
            uint64_t pattern = memStaticsInst.uninitPattern;
            // A 32-bit pattern 0x11223344 fills eight bytes as 0x1122334411223344; shorter fetches
            // keep its low bytes.
            value = N == 8 ? pattern | (pattern << 32) : pattern & sizeMask(N);
        }
        return value;
    }
    if constexpr (N == 1) {
        // Halving ends here: a single byte that no region supplied reads 0.
        return 0;
    } else {
        constexpr uint32_t H = N / 2;
        uint64_t lower = fetchInt<H>(domain, address);
        // The mask wraps the upper half to the bottom of the domain. With a mask of 0xffffffff,
        // the halves of a 4-byte fetch at 0xfffffffe come from 0xfffffffe and 0.
        uint64_t upper = fetchInt<H>(domain, (address + H) & domain->addressMask);
        // The lower address gives the low bits: halves 0x1122 and 0x3344 make 0x33441122.
        return lower | (upper << (8 * H));
    }
}

// The monitor is told once per whole fetch, even when fetchInt assembled the value from several
// regions.
template <uint32_t N> uint64_t fetchMonitored(memDomain *domain, uint64_t address) {
    uint64_t value = fetchInt<N>(domain, address);
    memExtFetchMonitor(domain, address, N, &value);
    return value;
}

// The bytes of a range region by region, starting from the domain's most recently used region;
// with trigger set, fetch callbacks see each piece.
void fetchNByteDomain(memDomain *domain, uint64_t address, uint8_t *buffer, uint32_t bytes,
                      bool trigger) {
    // The cached region is only a first guess; the loop tests it against the address before using
    // it.
    uint32_t way = memStaticsInst.wayTable[domain->mruState];
    memRegion *region = domain->regionCache[way];
    for (uint32_t done = 0; done < bytes;) {
        uint64_t a = address + done;
        if (!regionHolds(region, a)) {
            region = memFindInRegion(domain, a);
            if (!region) {
                memset(buffer + done, 0, bytes - done);
                return;
            }
        }
        uint64_t available = region->high - a;
        // Comparing distances before adding 1 avoids overflow when a region spans all 64 bits. For
        // 8 bytes at 0x1000 in a region ending at 0x1003, available is 3, so n is 4 and the next
        // pass starts at 0x1004.
        uint32_t n = available >= uint64_t(bytes - done - 1) ? bytes - done : uint32_t(available + 1);
        memRegion *after = region;
        if (region->device && region->device->read) {
            after = memDoDeviceFetch(region, a, n, buffer + done);
        } else if (isMapped(region)) {
            memcpy(buffer + done, hostAddress(region, a), n);
        } else {
            memset(buffer + done, 0, n);
        }
        // Callbacks run once the piece is in the buffer, and on the region the device read handed
        // back, which may be null.
        if (trigger && after && (after->attrs & MR_FETCH_CB)) {
            after = memTriggerUserCBs(after, a, n, buffer + done, MEM_CB_FETCH);
        }
        // Continue from the region the calls returned, not the earlier pointer; the empty region
        // stands in for null so that the next regionHolds call has something to test.
        region = after ? after : &domain->emptyRegion;
        done += n;
    }
}

template <uint32_t N> uint64_t fetchVolatile(memDomain *domain, uint64_t address) {
    uint64_t value = 0;
    fetchNByteDomain(domain, address, reinterpret_cast<uint8_t *>(&value), N, true);
    return value;
}

template <uint32_t N> void checkVolatile(memDomain *domain, uint64_t address, uint64_t expected) {
    // Bytes above N must stay 0, because the comparison below covers all 64 bits of the widened
    // expected value.
    uint64_t value = 0;
    uint32_t previous = accessMode(domain);
    setAccessMode(domain, MEM_AA_FETCH);
    // Trigger is off, so the check does not run the user's fetch callbacks.
    fetchNByteDomain(domain, address, reinterpret_cast<uint8_t *>(&value), N, false);
    setAccessMode(domain, previous);
    if (value != expected) {
        memExtRemorphVolatile();
    }
}

bool fetchCallbacksPresent(memRegion *region) {
    if (!(region->attrs & MR_FETCH_CB) || !hasCBWords(region)) {
        return false;
    }
    memOptCB *opt = getCBWords(region)->opt[MEM_CB_FETCH];
    // The callback list is built on first use; a region whose list is empty counts as having no
    // callbacks.
    if (!opt) {
        opt = createOptCBs(region, MEM_CB_FETCH);
    }
    return opt && opt->count;
}

// An alias is judged by its master's domain; one without a master is not native.
bool nativeBacked(const memRegion *region) {
    const memRegion *master = isSlave(region) ? getSlaveWords(region)->master : region;
    return master && isNativeDomain(master->domain);
}

} // namespace

uint8_t memFetch1Byte(memDomain *d, uint64_t a) { return uint8_t(fetchMonitored<1>(d, a)); }
uint16_t memFetch2Byte(memDomain *d, uint64_t a) { return uint16_t(fetchMonitored<2>(d, a)); }
uint32_t memFetch4Byte(memDomain *d, uint64_t a) { return uint32_t(fetchMonitored<4>(d, a)); }
uint64_t memFetch8Byte(memDomain *d, uint64_t a) { return fetchMonitored<8>(d, a); }

uint8_t memFetchVolatile1(memDomain *d, uint64_t a) { return uint8_t(fetchVolatile<1>(d, a)); }
uint16_t memFetchVolatile2(memDomain *d, uint64_t a) { return uint16_t(fetchVolatile<2>(d, a)); }
uint32_t memFetchVolatile4(memDomain *d, uint64_t a) { return uint32_t(fetchVolatile<4>(d, a)); }
uint64_t memFetchVolatile8(memDomain *d, uint64_t a) { return fetchVolatile<8>(d, a); }

void memCheckVolatileFetch1(memDomain *d, uint64_t a, uint8_t e) { checkVolatile<1>(d, a, e); }
void memCheckVolatileFetch2(memDomain *d, uint64_t a, uint16_t e) { checkVolatile<2>(d, a, e); }
void memCheckVolatileFetch4(memDomain *d, uint64_t a, uint32_t e) { checkVolatile<4>(d, a, e); }
void memCheckVolatileFetch8(memDomain *d, uint64_t a, uint64_t e) { checkVolatile<8>(d, a, e); }

// Returns a bit set, 0 if no region overlaps the range: 1 for fetch callbacks, 2 for device reads,
// 4 for native memory, 8 for native memory with one delta throughout. Aliases are resolved first,
// since the walk reads their masters and deltas.
uint32_t memGetFetchType(memDomain *domain, uint64_t low, uint64_t high) {
    resolveSlaveRegionsDomainRange(low, high, domain, true);
    memRegion *region = getFirstRegionInRange(low, high, domain);
    if (!region || region->low > high) {
        return 0;
    }
    uint32_t type = 0;
    bool oneDelta = true;
    int64_t delta = region->delta;
    for (memRegion *r = region; r && r->low <= high;) {
        uint64_t regionHigh = r->high;
        if (fetchCallbacksPresent(r)) {
            type |= 1;
        }
        if (r->device && r->device->read) {
            type |= 2;
        } else if (nativeBacked(r)) {
            type |= 4;
        }
        oneDelta &= r->delta == delta;
        if (regionHigh >= high) {
            break;
        }
        r = r->next;
    }
    // Every region in the range must share the delta, not just the native ones. Two plain native
    // regions with equal deltas give 12, with different deltas 4.
    if ((type & 4) && oneDelta) {
        type |= 8;
    }
    return type;
}

void memMemFetchMonitor(uint64_t address, uint32_t bytes, const void *data) {
    memExtFetchMonitor(nullptr, address, bytes, data);
}
