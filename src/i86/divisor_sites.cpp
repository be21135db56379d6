/*
 * Hands out entries in order from a table mapped on first use; none is taken back, so an entry's
 * address stays its site's own.
 */
#include "i86/divisor_sites.h"

#include "i86/mem_tags.h"

namespace {

constexpr unsigned CAPACITY = 1u << 16;

i86DivisorEntry *table;
bool tried;
unsigned used;

i86DivisorEntry *get() {
    if (tried)
        return table;
    // Set before mapping, so a failure is not retried and later calls also get null.
    tried = true;
    table = static_cast<i86DivisorEntry *>(i86MapBelow2G(sizeof(i86DivisorEntry) * CAPACITY));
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
