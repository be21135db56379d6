// Saving and restoring the contents of memory domains on the save/restore stream. A domain is
// written as "START_DOMAIN", its non-zero 64-byte chunks as memory-buffer records under "+" in
// address order, and "END_DOMAIN"; a restore puts the saved bytes back and zeroes every other
// byte that holds memory, so a restored domain equals the saved one whatever it held before.
#include <cstring>

#include "common/message.h"
#include "common/save_restore.h"
#include "memory/mem_ext.h"
#include "memory/mem_internal.h"
#include "memory/memory.h"

namespace {

constexpr uint64_t CHUNK = 64;

bool disabled(const memDomain *domain) {
    return domain->root && *memExtSchedRootDisableMemSaveRestore(domain->root);
}

memDomain *nativeOf(const memDomain *domain) {
    if (!domain->root) {
        return nullptr;
    }
    memDomain **native = memExtGetNativeDomainHandle(domain->root);
    return native ? *native : nullptr;
}

// Memory of the domain itself: masters with host memory, and aliases of host buffers. Aliases
// of other simulated memory are saved with their master.
bool savedUnit(const memRegion *region, const memDomain *native) {
    return isMapped(region) && isMappedNonSlave(region, native);
}

bool allZero(const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (bytes[i]) {
            return false;
        }
    }
    return true;
}

// Copies restored bytes into every saved unit over [low, low + n - 1], mapping memory that is
// mapped on demand first.
void putBytes(memDomain *domain, const memDomain *native, uint64_t low, const uint8_t *data,
              uint32_t n) {
    uint64_t high = low + n - 1;
    memRegion *cached = &domain->emptyRegion;
    memGetRegionsForSimAddressesMap(low, high, domain, &cached, 0);
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high;
         r = r->next) {
        if (savedUnit(r, native)) {
            uint64_t from = low > r->low ? low : r->low;
            uint64_t to = high < r->high ? high : r->high;
            memcpy(hostAddress(r, from), data + (from - low), size_t(to - from) + 1);
        }
        if (r->high >= high) {
            break;
        }
    }
}

} // namespace

bool memSave(srSaveCxt *cxt, memDomain *domain) {
    if (disabled(domain)) {
        return cxt->ok;
    }
    memDomain *native = nativeOf(domain);
    srWriteString(cxt, "START_DOMAIN");
    for (memRegion *r = domain->firstRegion; r && cxt->ok; r = r->next) {
        if (!savedUnit(r, native)) {
            continue;
        }
        for (uint64_t a = r->low; cxt->ok;) {
            uint64_t end = r->high - a >= CHUNK - 1 ? a + CHUNK - 1 : r->high;
            uint32_t n = uint32_t(end - a + 1);
            uint8_t *host = hostAddress(r, a);
            if (!allZero(host, n)) {
                srMemoryBuffer buffer = {host, a, n};
                srSaveMemoryBuffer(cxt, "+", "END_DOMAIN", &buffer);
            }
            if (end == r->high) {
                break;
            }
            a = end + 1;
        }
        if (r == domain->lastRegion) {
            break;
        }
    }
    srSaveMemoryBuffer(cxt, "+", "END_DOMAIN", nullptr);
    return cxt->ok;
}

bool memRestore(srRestoreCxt *cxt, memDomain *domain) {
    if (disabled(domain)) {
        return cxt->ok;
    }
    memDomain *native = nativeOf(domain);
    const char *name = svString(domain->name);
    srReadString(cxt, "START_DOMAIN");
    uint64_t restored = 0; // every address below has been restored
    bool atTop = false;    // the last record ended at the top of the address space
    uint8_t data[256];
    srMemoryBuffer buffer = {data, 0, 0};
    while (cxt->ok) {
        buffer.length = 0;
        if (srRestoreMemoryBuffer(cxt, "+", "END_DOMAIN", &buffer) != 1) {
            break;
        }
        uint64_t low = buffer.address, n = buffer.length;
        // Records come in increasing address order and lie inside the domain: anything else
        // was not written by a save of this domain.
        bool inside = n && low <= domain->addressMask && n - 1 <= domain->addressMask - low;
        if (!inside || low < restored || atTop) {
            iMessage("E", "MEM_SRREC",
                     "Domain '%s': saved memory record at 0x%llx (%llu bytes) is out of order or "
                     "outside the domain - terminating restore",
                     name, (unsigned long long)low, (unsigned long long)n);
            cxt->ok = false;
            break;
        }
        if (low > restored) {
            resetAddressRange(domain, native, restored, low - 1);
        }
        putBytes(domain, native, low, data, uint32_t(n));
        restored = (low + n) & domain->addressMask;
        atTop = restored == 0;
    }
    if (!cxt->ok) {
        return false;
    }
    if (!atTop) {
        resetAddressRange(domain, native, restored, domain->addressMask);
    }
    // Translated code read the old contents.
    memInvalidateCodeForDomain(domain, 0, domain->addressMask, false);
    return cxt->ok;
}

bool memSaveAll(srSaveCxt *cxt, pcSchedRoot *root) {
    bool ok = true;
    for (memDomain *d = *memExtGetDomainList(root); d && ok; d = d->next) {
        if (!isNativeDomain(d)) {
            srWriteString(cxt, svString(d->name));
            ok = memSave(cxt, d);
        }
    }
    return ok && cxt->ok;
}

bool memRestoreAll(srRestoreCxt *cxt, pcSchedRoot *root) {
    bool ok = true;
    for (memDomain *d = *memExtGetDomainList(root); d && ok; d = d->next) {
        if (!isNativeDomain(d)) {
            srReadString(cxt, svString(d->name));
            ok = memRestore(cxt, d);
        }
    }
    return ok && cxt->ok;
}
