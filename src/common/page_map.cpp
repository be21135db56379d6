// Anonymous host page mappings, counted in whole host pages.

#include "common/page_map.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::atomic<size_t> mappedBytes{0};
std::atomic<size_t> maxMappedBytes{0};

// Raises the total, then the peak. A failed exchange reloads max, so the loop ends once this
// thread has stored its total or another has stored one at least as high.
void countMapped(size_t bytes) {
    size_t now = mappedBytes += bytes;
    size_t max = maxMappedBytes;
    while (now > max && !maxMappedBytes.compare_exchange_weak(max, now)) {
    }
}

[[noreturn]] void mapFailed(size_t asked, size_t rounded) {
    fprintf(stderr, "Fatal (Corvane Simulator) Failed to allocate %lu(%lu) bytes of memory.\n",
            (unsigned long)asked, (unsigned long)rounded);
    exit(1);
}

} // namespace

size_t mmpGetPageSize(void) {
    static size_t pageSize = (size_t)sysconf(_SC_PAGESIZE);
    return pageSize;
}

// With 4096-byte pages, 5000 becomes 9095 / 4096 * 4096 = 8192; 0 stays 0.
size_t mmpRoundUpToPage(size_t bytes) {
    size_t page = mmpGetPageSize();
    return (bytes + page - 1) / page * page;
}

void *mmpAlloc(void *hint, size_t bytes, int protection, int flags) {
    size_t rounded = mmpRoundUpToPage(bytes);
    // MAP_FIXED without a hint counts as an ordinary request, and the flag is stripped below.
    bool fixed = hint && (flags & MAP_FIXED);
    int hostFlags = (flags & ~(MAP_FIXED | MAP_FIXED_NOREPLACE | MAP_SHARED)) | MAP_PRIVATE |
                    MAP_ANONYMOUS;
    if (fixed) {
        // Never replace a mapping that is already there.
        hostFlags |= MAP_FIXED_NOREPLACE;
    }
    void *p = mmap(hint, rounded, protection, hostFlags, -1, 0);
    if (fixed && p != MAP_FAILED && p != hint) {
        // a kernel without MAP_FIXED_NOREPLACE treats the address as a hint
        munmap(p, rounded);
        p = MAP_FAILED;
    }
    // A fixed request must not fall through to the retry below, which would place it elsewhere.
    if (p == MAP_FAILED && fixed) {
        mapFailed(bytes, rounded);
    }
    // A plain hint is only a preference, so the kernel may now choose the address.
    if (p == MAP_FAILED && hint) {
        p = mmap(nullptr, rounded, protection, hostFlags, -1, 0);
    }
    if (p == MAP_FAILED) {
        mapFailed(bytes, rounded);
    }
    countMapped(rounded);
    return p;
}

void mmpDeclarePointerPages(const void *address, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_register_root_region(address, bytes);
#else
    (void)address;
    (void)bytes;
#endif
}

void mmpWithdrawPointerPages(const void *address, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(address, bytes);
#else
    (void)address;
    (void)bytes;
#endif
}

// Takes the size given to mmpAlloc; rounding it again yields the mapped length, so the counter
// falls by what was added.
void mmpFree(void *address, size_t bytes) {
    size_t rounded = mmpRoundUpToPage(bytes);
    if (munmap(address, rounded) != 0) {
        fprintf(stderr, "Failed to free %lu bytes of memory.\n", (unsigned long)bytes);
        exit(1);
    }
    mappedBytes -= rounded;
}

// Grows a mapping, which may move, so pointers into the old one must be renewed from the result.
// Protection and flags matter only when the address is null and this becomes a plain allocation.
void *mmpRealloc(void *address, size_t oldBytes, size_t newBytes, int protection, int flags) {
    if (!address) {
        return mmpAlloc(nullptr, newBytes, protection, flags);
    }
    size_t oldRounded = mmpRoundUpToPage(oldBytes);
    size_t newRounded = mmpRoundUpToPage(newBytes);
    // Growing from 5000 to 8000 bytes stays within 8192 with 4096-byte pages, so nothing is
    // remapped.
    if (newRounded == oldRounded) {
        return address;
    }
    if (newRounded < oldRounded) {
        fprintf(stderr, "%s: reducing size not supported\n", "mmpRealloc");
        exit(1);
    }
    void *p = mremap(address, oldRounded, newRounded, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) {
        fprintf(stderr, "Failed to allocate %lu bytes of memory\n", (unsigned long)newBytes);
        exit(1);
    }
    // The old pages are already counted, so only the growth is added.
    countMapped(newRounded - oldRounded);
    return p;
}

size_t mmpGetBytes(void) { return mappedBytes; }
size_t mmpGetMaxBytes(void) { return maxMappedBytes; }
