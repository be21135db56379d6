/*
 * Passes mapping calls to the kernel, with a copying fallback for resizing.
 */
#include "host/tos_memory.h"

#include <algorithm>
#include <cstring>

void *tosMMap(void *address, size_t length, int protection, int flags, int descriptor,
              off_t offset) {
    return mmap(address, length, protection, flags, descriptor, offset);
}

int tosMunMap(void *address, size_t length) { return munmap(address, length); }

int tosMProtect(void *address, size_t length, int protection) {
    return mprotect(address, length, protection);
}

void *tosMreMap(void *address, size_t oldSize, size_t newSize, int flags, int protection) {
    // Without MREMAP_MAYMOVE the kernel fails rather than move the mapping.
    void *resized = mremap(address, oldSize, newSize, 0);
    if (resized != MAP_FAILED) {
        return resized;
    }
    // Dropping the fixed flags lets the kernel choose a free address, so the old contents survive
    // until copied.
    int anonymous =
        (flags & ~(MAP_SHARED | MAP_FIXED | MAP_FIXED_NOREPLACE)) | MAP_PRIVATE | MAP_ANONYMOUS;
    void *moved = mmap(nullptr, newSize, protection, anonymous, -1, 0);
    if (moved == MAP_FAILED) {
        return MAP_FAILED;
    }
    // Growing 4096 to 8192 copies 4096 bytes; the rest stays zero.
    memcpy(moved, address, std::min(oldSize, newSize));
    munmap(address, oldSize);
    return moved;
}
