// Accesses by address and domain: sized reads and writes for models, N-byte block transfers for
// loaders, peripherals and the engine with their in-context and debug forms, strings in
// simulated memory, the top-byte-ignore setting and loaded object files by address.

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/strings.h"
#include "memory/mem_internal.h"

namespace {

// Sets the access mode for an access and returns the previous one, which the caller restores.
uint32_t prepareDomainAccess(memDomain *domain, uint32_t attrs) {
    // Clears what an earlier access left behind, so an abort seen from here on belongs to this
    // access.
    domain->statusFlags &= ~MEM_STATUS_ABORTED;
    vmiProcessorP processor = memExtGetCurrentProcessor();
    // Without a current processor the access can't count as one made by a processor, so that
    // attribute is dropped whatever the caller passed.
    if (!processor) {
        attrs &= ~MEM_AA_PROCESSOR;
    } else if (domain->asidList) {
        // Brings the domain's ASID in line with the current processor before any region is looked
        // up. Domains without ASID records skip the call.
        memSetASID(domain, memExtGetASID(processor));
    }
    uint32_t previous = accessMode(domain);
    setAccessMode(domain, attrs);
    return previous;
}

// ---------------------------------------------------------------------------------------------
// Sized accesses.

template <uint32_t N> uint64_t readDomain(memDomain *domain, uint64_t address, uint32_t attrs) {
    // Starts from the region that served the last access; the sized helper gets its address and
    // may replace it.
    memRegion *region = domain->accessRegion;
    address = adjustAccessAddress(domain, address);
    uint32_t previous = prepareDomainAccess(domain, attrs);
    uint64_t value = (attrs & MEM_AA_FETCH)
                         ? fetchSizedDomain<N>(domain, &region, address)
                         : readSizedDomain<N>(domain, &region, address, MEM_AF_NO_REGION_ALIGN);
    // A null region is not stored, so accessRegion keeps its old value and stays usable as the
    // next starting point.
    if (region) {
        domain->accessRegion = region;
    }
    setAccessMode(domain, previous);
    return value;
}

// Same sequence as readDomain: adjust the address, set the mode, access, remember the region,
// restore the mode. The mode must be restored last, as the access itself depends on it.
template <uint32_t N>
void writeDomain(memDomain *domain, uint64_t address, uint64_t value, uint32_t attrs) {
    memRegion *region = domain->accessRegion;
    address = adjustAccessAddress(domain, address);
    uint32_t previous = prepareDomainAccess(domain, attrs);
    writeSizedDomain<N>(domain, &region, address, value, MEM_AF_NO_REGION_ALIGN);
    if (region) {
        domain->accessRegion = region;
    }
    setAccessMode(domain, previous);
}

// ---------------------------------------------------------------------------------------------
// N-byte accesses.

constexpr uint32_t NB_NOT_ACCESSIBLE = 1;
constexpr uint32_t NB_MAPPED = 2;

// Tells whether the whole range can be copied straight to or from host memory in this region.
// Directions other than write and fetch are tested as reads.
bool fastTest(memRegion *region, uint64_t address, uint64_t bytes, uint32_t direction) {
    return direction == MEM_DIR_WRITE   ? mayDoOptWrite(region, address, bytes)
           : direction == MEM_DIR_FETCH ? mayDoOptFetch(region, address, bytes)
                                        : mayDoOptRead(region, address, bytes);
}

// Call it only after fastTest passed for the same range, as it checks nothing itself. Null data
// makes the access a pure probe: it succeeds without moving bytes.
void fastCopy(memRegion *region, uint64_t address, uint8_t *data, uint64_t bytes,
              uint32_t direction) {
    if (!data) {
        return;
    }
    if (direction == MEM_DIR_WRITE) {
        memcpy(hostAddress(region, address), data, size_t(bytes));
    } else {
        memcpy(data, hostAddress(region, address), size_t(bytes));
    }
}

// One N-byte access after the fast test failed: the block algorithm over the regions of the
// range, accumulating the status of what was accessible.
class nbyteAccess {
  public:
    nbyteAccess(memDomain *domain, uint32_t direction, memRegion *start)
        : domain_(domain), direction_(direction), region_(start) {}

    void run(uint64_t address, uint64_t bytes, uint8_t *data);
    // The status bits add up over both halves of a wrapped range, so one mapped and one unmapped
    // half give MEM_NBYTE_PARTIAL. No bits at all, as for zero bytes, gives MEM_NBYTE_NONE.
    uint32_t result() const {
        return status_ == NB_MAPPED ? MEM_NBYTE_ALL
               : status_ == (NB_MAPPED | NB_NOT_ACCESSIBLE) ? MEM_NBYTE_PARTIAL
                                                            : MEM_NBYTE_NONE;
    }
    memRegion *region() const { return region_; }

  private:
    bool reading() const { return direction_ != MEM_DIR_WRITE; }
    bool map(uint64_t low, uint64_t high, memRegion **region, uint8_t *data);
    void walk(memRegion *found, uint64_t low, uint64_t high, uint8_t *data);
    void step(memRegion *region);
    void slowPiece(memRegion *region, uint64_t low, uint64_t bytes, uint8_t *data);
    void fill(uint64_t low, uint64_t high);
    void warnNoTarget(uint64_t address, uint64_t bytes);

    memDomain *domain_;
    uint32_t direction_;
    // The starting region at first, then the last region that served part of the access;
    // nbyteEntry stores it for the next access.
    memRegion *region_;
    uint32_t status_ = 0;
    // The walk in progress: the bytes of [base_, walkHigh_] live at data_; cursor_ is the next
    // byte not yet handled (done_ once the walk reached walkHigh_).
    uint8_t *data_ = nullptr;
    uint64_t base_ = 0;
    uint64_t walkHigh_ = 0;
    uint64_t cursor_ = 0;
    // Needed besides cursor_, because a walk that ends at the highest 64-bit address makes cursor_
    // wrap to 0.
    bool done_ = false;
};

// Checks or establishes the mapping of low to high, records the status and returns whether the
// walk may go ahead. On return *region is the region to try first.
bool nbyteAccess::map(uint64_t low, uint64_t high, memRegion **region, uint8_t *data) {
    memRegion *cached = *region;
    uint32_t mode = accessMode(domain_);
    uint32_t priv = (mode & MEM_AA_PROCESSOR) ? privOfDirection(direction_) : 0;
    uint32_t result;
    // When the cached region already covers the range with the needed privilege, the costlier
    // mapRangePriv call is skipped. Accesses not made by a processor are validated with privilege
    // 0.
    if (cached->domain == domain_ && isMapped(cached) && regionHoldsRange(cached, low, high) &&
        validatePrivRWX(cached, priv)) {
        result = 2;
    } else {
        result = mapRangePriv(low, high, domain_, region, privOfDirection(direction_), data, false);
    }
    // A result of 2 means the whole range is accessible, 1 a part of it and 0 nothing.
    status_ |= result == 2 ? NB_MAPPED : result == 1 ? NB_MAPPED | NB_NOT_ACCESSIBLE : NB_NOT_ACCESSIBLE;
    // Invalidation is tried only when at least part of the range is mapped. The lookup that
    // follows falls back to emptyRegion, so *region doesn't become null.
    if (direction_ == MEM_DIR_WRITE && result &&
        memInvalidateCodeForDomain(domain_, low, high, true)) {
        // Writes never store into translated code; the invalidation may have changed regions.
        memRegion *again = memFindInRegion(domain_, low);
        *region = again ? again : &domain_->emptyRegion;
    }
    // A processor access goes ahead only if the whole range is accessible; other accesses carry on
    // and handle whatever part they can reach.
    return result == 2 || !(mode & MEM_AA_PROCESSOR);
}

// Splits the request into at most two ranges that don't wrap, and maps and walks each. Zero bytes
// or a pending abort leave the status at 0.
void nbyteAccess::run(uint64_t address, uint64_t bytes, uint8_t *data) {
    if (!bytes || (domain_->statusFlags & MEM_STATUS_ABORTED)) {
        return;
    }
    uint64_t mask = domain_->addressMask;
    // An address above the domain's top is refused as a whole, not wrapped: a read fills the
    // buffer with the pattern, then the privilege exception hook is called.
    if (address > mask) {
        // The hooks take a 32-bit size, so longer requests are reported as UINT32_MAX bytes.
        uint32_t size = bytes <= UINT32_MAX ? uint32_t(bytes) : UINT32_MAX;
        uint32_t mode = accessMode(domain_);
        // Undoes the adjustment made in nbyteEntry, so the exception reports the address as the
        // caller gave it.
        uint64_t full = address + domain_->addressAdjust;
        if (reading()) {
            if (data) {
                fillPatternAt(data, 0, size, memStaticsInst.noAccessPattern);
            }
            memExtRdPrivException(domain_, full, size, data, mode);
        } else {
            memExtWrPrivException(domain_, full, size, data, mode);
        }
        status_ |= NB_NOT_ACCESSIBLE;
        return;
    }
    uint64_t end = address + bytes - 1;
    // The first test catches overflow of 64 bits, the second the end of a narrower domain.
    if (end < address || end > mask) {
        // The range wraps: the part at the top of the domain first, then the part from 0.
        uint64_t upper = mask - address + 1;
        // With mask 0xffff, address 0xfffe and 6 bytes, upper is 2 and rest is 4: the first two
        // bytes go to 0xfffe and 0xffff, the other four to 0 through 3, from data + 2.
        uint64_t rest = bytes - upper;
        uint64_t lowerHigh = rest - 1 > mask ? mask : rest - 1;
        uint8_t *lowerData = data ? data + upper : nullptr;
        memRegion *upperRegion = region_, *lowerRegion = region_;
        // Both parts are mapped before either is walked, so a processor access that fails on the
        // lower part hasn't yet moved bytes in the upper one.
        if (map(address, mask, &upperRegion, data) && map(0, lowerHigh, &lowerRegion, lowerData)) {
            walk(upperRegion, address, mask, data);
            walk(lowerRegion, 0, lowerHigh, lowerData);
            // Only a request that runs past the top a second time gets here. With mask 15, address
            // 8 and 30 bytes, the parts take 8 and 16 bytes, and the last 6, from offset 24, get
            // the pattern.
            if (data && reading() && rest - 1 > lowerHigh) {
                uint64_t beyond = rest - 1 - lowerHigh;
                fillPatternAt(data, uint32_t(upper + lowerHigh + 1), uint32_t(beyond),
                              memStaticsInst.noAccessPattern);
            }
        }
        return;
    }
    memRegion *found = region_;
    if (map(address, end, &found, data)) {
        walk(found, address, end, data);
    }
}

// Silent under MEM_STATUS_NO_WARN, which debugAccess sets for its probing accesses; fetches don't
// warn in either case.
void nbyteAccess::warnNoTarget(uint64_t address, uint64_t bytes) {
    if (domain_->statusFlags & MEM_STATUS_NO_WARN) {
        return;
    }
    if (direction_ == MEM_DIR_READ) {
        iMessage("W", "MEM_NRT",
                 "%lu-byte read from address 0x%lx in domain '%s' failed (no target at this "
                 "address)",
                 bytes, address, memGetDomainName(domain_));
    } else if (direction_ == MEM_DIR_WRITE) {
        iMessage("W", "MEM_NWT",
                 "%lu-byte write to address 0x%lx in domain '%s' failed (no target at this "
                 "address)",
                 bytes, address, memGetDomainName(domain_));
    }
}

// Gives the bytes of a read that have no memory behind them the no-access pattern. Writes and
// probes without a buffer are left alone.
void nbyteAccess::fill(uint64_t low, uint64_t high) {
    if (data_ && reading()) {
        uint64_t offset = low - base_;
        uint64_t bytes = high - low + 1;
        // Pieces of one walk never exceed the buffer; offsets are byte positions in it.
        uint8_t *p = data_ + offset;
        for (uint64_t i = 0; i < bytes; i++) {
            // The pattern's byte is chosen by the position in the buffer, not in the piece, so
            // neighbouring fills join without a seam. Offset 5 gives 5 & 3 = 1, hence bits 8 to 15
            // of the pattern.
            p[i] = uint8_t(memStaticsInst.noAccessPattern >> (8 * ((offset + i) & 3)));
        }
    }
}

// Handles one range that doesn't wrap: a single copy if one region serves it all, else step for
// each region in address order. map must have run first.
void nbyteAccess::walk(memRegion *found, uint64_t low, uint64_t high, uint8_t *data) {
    // Tried again because map may have found or built one region for the whole range, although the
    // access region failed the test in nbyteEntry.
    if (found && found->domain == domain_ && fastTest(found, low, high - low + 1, direction_)) {
        fastCopy(found, low, data, high - low + 1, direction_);
        region_ = found;
        return;
    }
    memRegion *first = getFirstRegionInRange(low, high, domain_);
    data_ = data;
    base_ = low;
    walkHigh_ = high;
    if (!first) {
        fill(low, high);
        warnNoTarget(low, high - low + 1);
        return;
    }
    cursor_ = low;
    done_ = false;
    // The iterator takes a plain function, so the lambda captures nothing and gets the object
    // through the user pointer.
    memIterRegionsMod(
        first, high, [](memRegion *r, void *self) { static_cast<nbyteAccess *>(self)->step(r); },
        this);
    // The last region ended below high, so the rest of the range is a hole; a read fills it with
    // the pattern.
    if (!done_) {
        fill(cursor_, high);
    }
}

// Handles the part of one region inside the walk. It relies on regions arriving in ascending
// order, since cursor_ only moves forward.
void nbyteAccess::step(memRegion *region) {
    if (done_) {
        return;
    }
    // The hole between the previous region and this one. With cursor_ at 0x1000 and a region
    // starting at 0x1800, bytes 0x1000 to 0x17ff are filled.
    if (region->low > cursor_) {
        fill(cursor_, region->low - 1);
    }
    uint64_t low = std::max(cursor_, region->low);
    uint64_t high = std::min(walkHigh_, region->high);
    // Progress is recorded before any return below, so walk doesn't later take a skipped piece for
    // a hole and fill it.
    done_ = high == walkHigh_;
    cursor_ = high + 1;
    // After an abort the remaining regions only advance the cursor; no more of their bytes are
    // moved and no device is called.
    if (domain_->statusFlags & MEM_STATUS_ABORTED) {
        return;
    }
    uint64_t bytes = high - low + 1;
    uint8_t *data = data_ ? data_ + (low - base_) : nullptr;
    if (fastTest(region, low, bytes, direction_)) {
        fastCopy(region, low, data, bytes, direction_);
        region_ = region;
        return;
    }
    // A region that can't be accessed counts as having no target: reads get the pattern, and the
    // warning covers just this piece, not the whole request.
    if (isTrap(region) || !validatePrivRWX(region, 0)) {
        fill(low, high);
        warnNoTarget(low, bytes);
        return;
    }
    region_ = region;
    // A probe stops here, with the region remembered but no device or callback run.
    if (!data) {
        return;
    }
    // Devices and callbacks take at most 2^31 bytes at a time.
    constexpr uint64_t chunk = uint64_t(1) << 31;
    for (uint64_t done = 0; done < bytes && region;) {
        uint64_t size = std::min(bytes - done, chunk);
        slowPiece(region, low + done, size, data + done);
        done += size;
        if (done < bytes) {
            // Looked up by address again, because a device or callback may have changed the
            // regions during the previous piece. If nothing is found the loop ends early.
            region = memFindInRegion(domain_, low + done);
        }
    }
}

// Does what fastCopy can't: a byte copy with change detection, MRU update, device call and user
// callbacks, in that order. Bytes must fit 32 bits, which the chunk size in step ensures.
void nbyteAccess::slowPiece(memRegion *region, uint64_t low, uint64_t bytes, uint8_t *data) {
    uint32_t size = uint32_t(bytes);
    bool processor = accessMode(domain_) & MEM_AA_PROCESSOR;
    memDevice *device = region->device;
    if (direction_ == MEM_DIR_WRITE) {
        // map has already invalidated translated code in the range, so finding some here means
        // that a rule was broken on the way.
        ZLK_ASSERT(!hasCode(region), "region contains code");
        bool changed = false;
        // Stores and compares byte by byte, since the device call below depends on whether any
        // byte differs from the old contents.
        if (isMapped(region)) {
            uint8_t *host = hostAddress(region, low);
            for (uint32_t i = 0; i < size; i++) {
                changed |= host[i] != data[i];
                host[i] = data[i];
            }
        }
        if (region->mruSet && processor) {
            updateMRU(region);
        }
        // A device is told of a write only if it changed memory or the device asks for every
        // write. A region without host memory leaves changed false, so only everyWrite counts
        // there.
        if (device && device->write && (changed || device->everyWrite)) {
            region = doDeviceWrite(region, low, size, data);
            // With no region returned there is nothing left to check for callbacks, so the piece
            // ends.
            if (!region) {
                return;
            }
        }
        if (region->attrs & MR_WRITE_CB) {
            memTriggerUserCBs(region, low, size, data, MEM_CB_WRITE);
        }
        return;
    }
    bool fetch = direction_ == MEM_DIR_FETCH;
    // A fetch copies host bytes only if the region has some privilege left; otherwise the buffer
    // gets the pattern, as for unmapped memory.
    if (isMapped(region) && (!fetch || (effPriv(region) & MEM_PRIV_RWX))) {
        memcpy(data, hostAddress(region, low), size);
    } else {
        fill(low, low + bytes - 1);
    }
    if (region->mruSet && processor) {
        updateMRU(region);
    }
    // Runs after the copy or fill, so the device finds the buffer already filled and user
    // callbacks see the data as the device left it.
    if (device && device->read) {
        region = doDeviceRead(region, low, size, data);
        if (!region) {
            return;
        }
    }
    uint32_t cbFlag = fetch ? MR_FETCH_CB : MR_READ_CB;
    if (region->attrs & cbFlag) {
        memTriggerUserCBs(region, low, size, data, fetch ? MEM_CB_FETCH : MEM_CB_READ);
    }
}

// An N-byte access: the fast host copy when the domain's access region serves it, else the
// block algorithm with the access mode of attrs (and, in context, the given processor current).
uint32_t nbyteEntry(memDomain *domain, uint64_t address, uint8_t *data, uint64_t bytes,
                    memRegion **hint, uint64_t va, uint32_t attrs, uint32_t direction,
                    bool inContext, vmiProcessorP processor) {
    uint64_t adjusted = address;
    // With top-byte-ignore on, the address is masked to the domain first, so excess high bits
    // vanish. Without it the address stays as given, and run rejects one above the mask.
    if (domain->tbiBit) {
        adjusted = applyTBI(domain, address & domain->addressMask);
    }
    // Kept so that code further down can recover the caller's address: adjusted + addressAdjust is
    // address again, modulo 2^64.
    domain->addressAdjust = address - adjusted;
    memRegion *access = domain->accessRegion;
    // The usual quick way out. It comes before any change of mode, processor or context, so
    // nothing has to be restored.
    if (fastTest(access, adjusted, bytes, direction)) {
        fastCopy(access, adjusted, data, bytes, direction);
        return MEM_NBYTE_ALL;
    }
    vmiProcessorP previousProcessor = nullptr;
    // An access in context makes the given processor current before prepareDomainAccess runs, as
    // that function reads the current processor and its ASID.
    if (inContext) {
        previousProcessor = memExtSetCurrentProcessor(processor);
        memExtPushContext();
    } else {
        // Lets devices see the virtual address: va 0x80001000 for adjusted address 0x1000 stores
        // 0x80000000. It is reset to 0 after the access.
        domain->deviceAddressAdjust = va - adjusted;
    }
    uint32_t previous = prepareDomainAccess(domain, attrs);
    // The caller's hint is used only if it belongs to this domain; a stale one from another domain
    // gives way to the access region.
    memRegion *start = hint && *hint && (*hint)->domain == domain ? *hint : access;
    nbyteAccess acc(domain, direction, start);
    acc.run(adjusted, bytes, data);
    // The region goes either to the hint or to the domain, so a caller with its own hint doesn't
    // disturb the domain's access region.
    if (memRegion *used = acc.region(); used && used->domain == domain) {
        if (hint) {
            *hint = used;
        } else {
            domain->accessRegion = used;
        }
    }
    setAccessMode(domain, previous);
    // Undone in reverse order: the context pushed under the given processor is popped before the
    // former processor becomes current again.
    if (inContext) {
        memExtPopContext();
        memExtSetCurrentProcessor(previousProcessor);
    } else {
        domain->deviceAddressAdjust = 0;
    }
    return acc.result();
}

uint32_t readDirection(uint32_t attrs) {
    return (attrs & MEM_AA_FETCH) ? MEM_DIR_FETCH : MEM_DIR_READ;
}

// The N-byte access of a debugger on one domain, without warnings for unmapped addresses.
uint32_t debugAccess(vmiProcessorP processor, memDomain *domain, uint64_t address, uint8_t *data,
                     uint64_t bytes, uint32_t attrs, uint32_t direction, bool warn) {
    // Remembers whether warnings were already off, so the restore at the end doesn't switch them
    // back on for a caller that had disabled them.
    uint8_t saved = domain->statusFlags & MEM_STATUS_NO_WARN;
    if (!warn) {
        domain->statusFlags |= MEM_STATUS_NO_WARN;
    }
    uint32_t result;
    memRegion *access = domain->accessRegion;
    // A debug fetch is tested as a read, so bytes that are readable but not executable can still
    // be copied directly.
    uint32_t fast = direction == MEM_DIR_WRITE ? MEM_DIR_WRITE : MEM_DIR_READ;
    if (fastTest(access, address, bytes, fast)) {
        fastCopy(access, address, data, bytes, fast);
        result = MEM_NBYTE_ALL;
    } else {
        // The null hint means that the region found becomes the domain's access region. The access
        // runs in the given processor's context.
        result = nbyteEntry(domain, address, data, bytes, nullptr, address, attrs, direction, true,
                            processor);
    }
    domain->statusFlags = uint8_t((domain->statusFlags & ~MEM_STATUS_NO_WARN) | saved);
    return result;
}

} // namespace

uint8_t memRead1ByteDomain(memDomain *domain, uint64_t address, uint32_t attrs) {
    return uint8_t(readDomain<1>(domain, address, attrs));
}

// Endian 1 reverses the bytes of the value as read, so 0x1234 becomes 0x3412; any other value
// leaves them alone. The wider reads and the writes follow the same rule.
uint16_t memRead2ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint32_t attrs) {
    uint16_t value = uint16_t(readDomain<2>(domain, address, attrs));
    return endian == 1 ? __builtin_bswap16(value) : value;
}

uint32_t memRead4ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint32_t attrs) {
    uint32_t value = uint32_t(readDomain<4>(domain, address, attrs));
    return endian == 1 ? __builtin_bswap32(value) : value;
}

uint64_t memRead8ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint32_t attrs) {
    uint64_t value = readDomain<8>(domain, address, attrs);
    return endian == 1 ? __builtin_bswap64(value) : value;
}

void memWrite1ByteDomain(memDomain *domain, uint64_t address, uint8_t value, uint32_t attrs) {
    writeDomain<1>(domain, address, value, attrs);
}

void memWrite2ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint16_t value,
                         uint32_t attrs) {
    writeDomain<2>(domain, address, endian == 1 ? __builtin_bswap16(value) : value, attrs);
}

void memWrite4ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint32_t value,
                         uint32_t attrs) {
    writeDomain<4>(domain, address, endian == 1 ? __builtin_bswap32(value) : value, attrs);
}

void memWrite8ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint64_t value,
                         uint32_t attrs) {
    writeDomain<8>(domain, address, endian == 1 ? __builtin_bswap64(value) : value, attrs);
}

// Returns whether all, part or none of the range was accessible. A null buffer only probes, and
// hint may be null.
uint32_t memReadNByteDomain(memDomain *domain, uint64_t address, void *buffer, uint64_t bytes,
                            memRegion **hint, uint64_t va, uint32_t attrs) {
    return nbyteEntry(domain, address, static_cast<uint8_t *>(buffer), bytes, hint, va, attrs,
                      readDirection(attrs), false, nullptr);
}

uint32_t memWriteNByteDomain(memDomain *domain, uint64_t address, const void *buffer,
                             uint64_t bytes, memRegion **hint, uint64_t va, uint32_t attrs) {
    return nbyteEntry(domain, address, static_cast<uint8_t *>(const_cast<void *>(buffer)), bytes,
                      hint, va, attrs, MEM_DIR_WRITE, false, nullptr);
}

// Passes address as va, but the in-context path doesn't use it and leaves deviceAddressAdjust
// untouched.
uint32_t memReadNByteDomainInContext(memDomain *domain, uint64_t address, void *buffer,
                                     uint64_t bytes, memRegion **hint, uint32_t attrs,
                                     vmiProcessorP processor) {
    return nbyteEntry(domain, address, static_cast<uint8_t *>(buffer), bytes, hint, address,
                      attrs, readDirection(attrs), true, processor);
}

uint32_t memWriteNByteDomainInContext(memDomain *domain, uint64_t address, const void *buffer,
                                      uint64_t bytes, memRegion **hint, uint32_t attrs,
                                      vmiProcessorP processor) {
    return nbyteEntry(domain, address, static_cast<uint8_t *>(const_cast<void *>(buffer)), bytes,
                      hint, address, attrs, MEM_DIR_WRITE, true, processor);
}

// Tries the first domain as an artefact read, then the fallback as a fetch, both without warnings
// for missing targets.
uint32_t memReadNByteDomainDebug(vmiProcessorP processor, memDomain *fallback, memDomain *first,
                                 uint64_t address, void *buffer, uint64_t bytes) {
    uint8_t *data = static_cast<uint8_t *>(buffer);
    uint32_t result = debugAccess(processor, first, address, data, bytes, MEM_AA_ARTEFACT,
                                  MEM_DIR_READ, false);
    // A partial result counts as success and is returned as it is; the fallback is used only when
    // nothing at all was accessible.
    if (result != MEM_NBYTE_NONE || !fallback) {
        return result;
    }
    return debugAccess(processor, fallback, address, data, bytes, MEM_AA_FETCH, MEM_DIR_FETCH,
                       false);
}

uint32_t memWriteNByteDomainDebug(vmiProcessorP processor, memDomain *fallback, memDomain *first,
                                  uint64_t address, const void *buffer, uint64_t bytes) {
    uint8_t *data = static_cast<uint8_t *>(const_cast<void *>(buffer));
    // With just one domain to try, a failure is final and may warn. With two, both attempts are
    // silent, and the caller learns of a failure from the result alone.
    if (!fallback || fallback == first) {
        return debugAccess(processor, first, address, data, bytes, MEM_AA_ARTEFACT, MEM_DIR_WRITE,
                           true);
    }
    uint32_t result = debugAccess(processor, first, address, data, bytes, MEM_AA_ARTEFACT,
                                  MEM_DIR_WRITE, false);
    if (result != MEM_NBYTE_NONE) {
        return result;
    }
    return debugAccess(processor, fallback, address, data, bytes, MEM_AA_ARTEFACT, MEM_DIR_WRITE,
                       false);
}

// Returns the host address for direct reading, or null if the range can't bypass devices,
// callbacks or checks; the caller then has to use the N-byte functions.
void *memGetReadNByteSrc(memRegion *region, uint64_t address, uint64_t bytes) {
    return mayDoOptRead(region, address, bytes) ? hostAddress(region, address) : nullptr;
}

void *memGetWriteNByteDst(memRegion *region, uint64_t address, uint64_t bytes) {
    return mayDoOptWrite(region, address, bytes) ? hostAddress(region, address) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Strings, settings and object files.

const char *memGetString(memDomain *domain, uint64_t address) {
    // Address 0 stands for a null string pointer and isn't read, even if memory is mapped there.
    if (!address) {
        return nullptr;
    }
    memStatics &s = memStaticsInst;
    stringVar &text = s.strings[s.stringIndex];
    // The buffers are reused in turn, so a returned string lasts only until MEM_STRING_BUFFERS
    // further calls have been made. Callers that need it longer must copy it.
    s.stringIndex = (s.stringIndex + 1) % MEM_STRING_BUFFERS;
    if (!text) {
        text = svNew(32);
    } else {
        svTruncate(text, 0);
    }
    uint32_t previous = accessMode(domain);
    // Marks these reads as not made by a processor; the former mode is restored after the loop,
    // whichever way it ends.
    setAccessMode(domain, MEM_AA_ARTEFACT);
    uint64_t mask = domain->addressMask;
    memRegion *region = &domain->emptyRegion;
    uint32_t length = 0;
    // The string ends at a NUL, at unmapped memory, at the top of the domain (it never wraps
    // to address 0) or after MEM_STRING_MAX bytes.
    for (bool more = true; more && length < MEM_STRING_MAX;) {
        uint64_t a = address & mask;
        if (domain->tbiBit) {
            a = applyTBI(domain, a);
        }
        // Only 2, the whole one-byte range mapped, lets the string go on. Otherwise the text
        // collected so far is returned.
        if (memGetRegionsForSimAddressesMap(a, a, domain, &region, 0) != 2) {
            break;
        }
        if (mayDoOptRead(region, a, 1)) {
            uint64_t available = std::min<uint64_t>(region->high - a + 1, MEM_STRING_MAX - length);
            const char *host = reinterpret_cast<const char *>(hostAddress(region, a));
            size_t n = strnlen(host, size_t(available));
            svAppendSN(text, host, uint32_t(n));
            length += uint32_t(n);
            // Goes on only if no NUL was found and the region ends below the top of the domain.
            // With 16 bytes left up to 0xfff and no NUL, the next round starts at 0x1000.
            more = n == available && region->high < mask;
            address = a + n;
        } else {
            // Where direct reading isn't allowed, each byte goes through the normal access path,
            // so devices and callbacks take part. A failed read or a NUL ends the string.
            for (; length < MEM_STRING_MAX; length++, a++) {
                char c;
                if (memReadNByteDomain(domain, a, &c, 1, nullptr, a, MEM_AA_ARTEFACT) !=
                        MEM_NBYTE_ALL ||
                    !c) {
                    break;
                }
                svAppendC(text, c);
                if (a == mask) {
                    break;
                }
            }
            // The byte loop runs to the end of the string by itself, across region borders, so the
            // outer loop has nothing left to do.
            more = false;
        }
    }
    setAccessMode(domain, previous);
    return svString(text);
}

void memSetLoadStoreMask(memDomain *domain, uint32_t bit, uint32_t modeClear, uint32_t modeSet) {
    // Takes effect only below the top address bit and with at least one mode set. In a 64-bit
    // domain bit 55 passes, as 55 < 63, but bit 63 doesn't.
    bool on = bit < uint32_t(domain->addressBits) - 1 && (modeClear || modeSet);
    // A value of 0 means off, so bit 0 can't be selected.
    domain->tbiBit = uint8_t(on ? bit : 0);
    // The low four bits are cleared first so that old settings don't mix with the new ones; the
    // quiet flag and access mode in the upper bits must survive.
    domain->modeFlags = uint8_t((domain->modeFlags & ~0x0f) | ((modeClear & 3) << MEM_MODE_TBI_CLEAR_SHIFT) |
                                ((modeSet & 3) << MEM_MODE_TBI_SET_SHIFT));
}

// step looks at this flag before each region, so setting it from a device or callback stops the
// transfer at the next one. The next access that passes prepareDomainAccess clears it.
void memSetAccessAborted(memDomain *domain, bool flag) {
    if (flag) {
        domain->statusFlags |= MEM_STATUS_ABORTED;
    } else {
        domain->statusFlags &= ~MEM_STATUS_ABORTED;
    }
}

void **memGetDomainObjFileChain(memDomain *domain) { return &domain->objFileChain; }

void *memGetFirstObjDesc(memDomain *domain) { return domain->objFileChain; }

// Finds the object file loaded at an address even if it was loaded through an alias: first in the
// master region's domain, then in the domains of its slaves. *offset is written only on success.
void *memGetObjDescByAddr(memDomain *domain, uint64_t address, uint64_t *offset, uint32_t flag) {
    memRegion *region = memFindInRegion(domain, address);
    if (!region || isTrap(region)) {
        return nullptr;
    }
    uint64_t masterAddress = address;
    memRegion *master = getMasterRegionByAddressMap(region, &masterAddress);
    if (!master) {
        return nullptr;
    }
    // The lookup may change the address it is given, so it works on a copy and masterAddress stays
    // intact for the search through the slaves.
    uint64_t a = masterAddress;
    if (void *desc = memExtObjDescByAddr(master->domain, master->domain->objFileChain, &a, flag)) {
        *offset = address - a;
        return desc;
    }
    // Each slave is searched at its own address for the same byte; slaveAddress moves along with
    // the iteration.
    uint64_t slaveAddress = masterAddress;
    for (memRegion *slave = getFirstSlaveRegionByAddress(master, &slaveAddress); slave;
         slave = memGetNextSlaveRegion(slave, &slaveAddress)) {
        if (isTrap(slave)) {
            continue;
        }
        a = slaveAddress;
        if (void *desc = memExtObjDescByAddr(slave->domain, slave->domain->objFileChain, &a, flag)) {
            *offset = address - a;
            return desc;
        }
    }
    return nullptr;
}
