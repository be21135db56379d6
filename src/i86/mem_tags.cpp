/*
 * Hands out range entries one after another from a single fixed table, mapped on first use, and
 * never takes one back. Fill routines set the table's dirty word, which lets invalidation skip the
 * sweep when nothing was filled. A parallel bit vector remembers which loop bounds are empty at
 * all ones.
 */
#include "i86/mem_tags.h"

#include <cstddef>
#include <vector>
#include <sys/mman.h>

namespace {

constexpr unsigned CAPACITY = 1u << 18;

struct TagTable {
    uint64_t dirty;
    uint64_t pad[7];
    i86MemTag entries[CAPACITY];
};

TagTable *table;
bool tried;
unsigned used;
// The entries whose bound is a lower one, empty at all ones.
std::vector<bool> lower;

TagTable *get() {
    // A failed mapping is not retried; later calls get null again.
    if (tried)
        return table;
    tried = true;
    table = static_cast<TagTable *>(i86MapBelow2G(sizeof(TagTable)));
    return table;
}

} // namespace

void *i86MapBelow2G(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // Displacements are sign-extended: the whole area must lie below 2 GB.
    if ((uintptr_t)p + bytes > 0x80000000u) {
        munmap(p, bytes);
        return nullptr;
    }
    return p;
}

i86MemTag *i86NewMemTag() {
    TagTable *t = get();
    if (!t || used == CAPACITY)
        return nullptr;
    if (lower.size() <= used)
        lower.resize(used + 1024);
    lower[used] = false;
    i86MemTag *e = &t->entries[used++];
    *e = i86MemTag{};
    return e;
}

void i86MemTagLowerBound(i86MemTag *tag) {
    lower[(size_t)(tag - table->entries)] = true;
    tag->spare = ~0ull;
}

void i86InvalidateMemTags() {
    if (!table || !table->dirty)
        return;
    // A count of 0 fails the unsigned compare for every address, so base and delta can stay.
    for (unsigned i = 0; i < used; i++)
        table->entries[i] = i86MemTag{table->entries[i].base, 0, table->entries[i].delta,
                                      lower[i] ? ~0ull : 0};
    table->dirty = 0;
}

uint64_t *i86MemTagDirtyWord() {
    TagTable *t = get();
    return t ? &t->dirty : nullptr;
}

bool i86MemTagServes(const i86MemTag &tag, uint64_t address, unsigned bytes) {
    unsigned k = bytes >= 8 ? 3 : bytes >= 4 ? 2 : bytes >= 2 ? 1 : 0;
    // With 4 bytes, base 0x400 and count 4, address 0x1008 rotates to 0x402 and is served; 0x1009
    // sets bit 62 and fails.
    uint64_t rotated = k ? (address >> k | address << (64 - k)) : address;
    return rotated - tag.base < tag.count;
}

unsigned i86MemTagsInUse() { return used; }

i86MemTag *i86MemTagAt(unsigned index) { return index < used ? &table->entries[index] : nullptr; }
