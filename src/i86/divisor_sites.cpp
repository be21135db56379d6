#include "i86/divisor_sites.h"

#include <sys/mman.h>

namespace {

constexpr unsigned CAPACITY = 1u << 16;

i86DivisorEntry *table;
bool tried;
unsigned used;

i86DivisorEntry *get() {
    if (tried)
        return table;
    tried = true;
    size_t size = sizeof(i86DivisorEntry) * CAPACITY;
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // Displacements are sign-extended: the whole table must lie below 2 GB.
    if ((uintptr_t)p + size > 0x80000000u) {
        munmap(p, size);
        return nullptr;
    }
    table = static_cast<i86DivisorEntry *>(p);
    return table;
}

} // namespace

i86DivisorEntry *i86NewDivisorEntry() {
    i86DivisorEntry *t = get();
    if (!t || used == CAPACITY)
        return nullptr;
    i86DivisorEntry *e = &t[used++];
    *e = i86DivisorEntry{~0ull, 0, 0, I86_DIVISOR_FILLS, {}};
    return e;
}

unsigned i86DivisorEntriesInUse() { return used; }

i86DivisorEntry *i86DivisorEntryAt(unsigned index) { return index < used ? &table[index] : nullptr; }
