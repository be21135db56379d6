// Symbol tables: unbalanced binary trees ordered by a 31-bit name hash, then by strcmp, so that
// most comparisons are integer comparisons.

#include "common/symtab.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/message.h"
#include "common/strings.h"

// Node of the tree. The entry owns its copy of the name, while value is the caller's pointer and
// is not freed with the entry. Links and hash stay fixed to the name, so a name must not be
// changed in place.
struct symbolEntryS {
    char *name;
    int32_t hash;
    symbolEntryS *left;
    symbolEntryS *right;
    void *value;
};

// The entries, their names and the table itself are all charged to account. The count is kept by
// newEntry and freeEntry alone.
struct symbolTableS {
    symbolEntryS *root;
    memoryAccountP account;
    uint32_t count;
};

namespace {

// Search statistics of the self-test; not protected.
uint64_t searchSteps = 0;
// Counts each comparison that had to fall back to strcmp, including the one that finds the
// matching name.
uint64_t hashCollisions = 0;

// Ends the process on a null table, so callers ignore the result and carry on.
bool nullTable(symbolTableP table) {
    if (!table) {
        ZLK_ASSERT_STDERR("Null ST");
        exit(1);
    }
    return false;
}

// <0 when the entry orders before (hash, name), >0 after, 0 equal.
int compare(const symbolEntryS *e, int32_t hash, const char *name) {
    if (e->hash != hash) {
        return e->hash < hash ? -1 : 1;
    }
    hashCollisions++;
    return strcmp(e->name, name);
}

// The slot that holds, or would hold, the entry of that name.
symbolEntryS **findSlot(symbolTableP table, const char *name, int32_t hash) {
    // Working on the address of the link lets insertion and removal treat the root and a child
    // link alike. An empty slot means the name is absent and is exactly where it belongs.
    symbolEntryS **slot = &table->root;
    while (*slot) {
        searchSteps++;
        int c = compare(*slot, hash, name);
        if (c == 0) {
            break;
        }
        slot = c > 0 ? &(*slot)->left : &(*slot)->right;
    }
    return slot;
}

// The slot must be the empty one findSlot has just returned for this name and hash. The child
// links are not set here and rely on the zeroed allocation.
symbolEntryS *newEntry(symbolTableP table, symbolEntryS **slot, const char *name, int32_t hash,
                       void *value) {
    auto *e = (symbolEntryS *)memoryCalloc(table->account, sizeof(symbolEntryS), 8);
    e->name = memoryStralloc(table->account, name);
    e->hash = hash;
    e->value = value;
    *slot = e;
    table->count++;
    return e;
}

// Does not unlink the entry: the caller has already relinked the tree or is discarding all of it.
void freeEntry(symbolTableP table, symbolEntryS *e) {
    memoryStrFree(table->account, e->name);
    memoryFree(table->account, e, sizeof(symbolEntryS));
    table->count--;
}

// The name of the components joined with "/".
stringVar joinComponents(const char **components) {
    // {"a", "b", NULL} gives "a/b", the same key as the single component "a/b". The result is a
    // reusable temporary, which is enough because newEntry stores its own copy.
    stringVar sv = svTemp();
    for (const char **c = components; *c; c++) {
        if (c != components) {
            svAppendC(sv, '/');
        }
        svAppendS(sv, *c);
    }
    return sv;
}

// The entry is not touched after its callback, which is what allows the callback to free it.
// Recursion goes as deep as the tree, which can approach the entry count when insertion order is
// unlucky.
void postOrder(symbolEntryS *e, symbolCallbackFn callback, void *user) {
    if (!e) {
        return;
    }
    postOrder(e->left, callback, user);
    postOrder(e->right, callback, user);
    callback(e, user);
}

void collect(symbolEntryS *e, std::vector<symbolEntryS *> &out) {
    if (e) {
        out.push_back(e);
        collect(e->left, out);
        collect(e->right, out);
    }
}

int freeOne(symbolEntryP entry, void *user) {
    freeEntry((symbolTableP)user, entry);
    return 0;
}

int dumpOne(symbolEntryP entry, void *) {
    printf("%s %p\n", entry->name, entry->value);
    return 0;
}

} // namespace

// The int8_t cast gives the same hash whether char is signed or not, and unsigned arithmetic
// wraps. For "a", 97 times the multiplier wraps to 3302353111; clearing the top bit leaves
// 1154869463.
int32_t symbolHash(const char *name) {
    uint32_t h = 0;
    for (const char *p = name; *p; p++) {
        h = (h + (uint32_t)(int32_t)(int8_t)*p) * 0x98765437u;
    }
    return (int32_t)(h & 0x7fffffffu);
}

symbolTableP symbolTableCreate(memoryAccountP account) {
    auto *t = (symbolTableS *)memoryCalloc(account, sizeof(symbolTableS), 8);
    t->account = account;
    return t;
}

symbolEntryP symbolFind(symbolTableP table, const char *name) {
    nullTable(table);
    return *findSlot(table, name, symbolHash(name));
}

// Returns NULL when the name already exists, leaving the old value in place.
symbolEntryP symbolAdd(symbolTableP table, const char *name, void *value) {
    nullTable(table);
    int32_t hash = symbolHash(name);
    symbolEntryS **slot = findSlot(table, name, hash);
    return *slot ? nullptr : newEntry(table, slot, name, hash, value);
}

// The value is used only for a new entry; an existing one keeps its own.
symbolEntryP symbolFindAdd(symbolTableP table, const char *name, void *value) {
    nullTable(table);
    int32_t hash = symbolHash(name);
    symbolEntryS **slot = findSlot(table, name, hash);
    return *slot ? *slot : newEntry(table, slot, name, hash, value);
}

symbolEntryP symbolFindN(symbolTableP table, const char **components) {
    return symbolFind(table, svString(joinComponents(components)));
}

symbolEntryP symbolAddN(symbolTableP table, const char **components, void *value) {
    return symbolAdd(table, svString(joinComponents(components)), value);
}

symbolEntryP symbolFindAddN(symbolTableP table, const char **components, void *value) {
    return symbolFindAdd(table, svString(joinComponents(components)), value);
}

bool symbolRemove(symbolTableP table, const char *name) {
    if (!table || !table->root) {
        return false;
    }
    symbolEntryS **slot = findSlot(table, name, symbolHash(name));
    symbolEntryS *e = *slot;
    if (!e) {
        return false;
    }
    *slot = e->left;
    // Everything on the right orders after everything on the left, so the walk ends at the
    // rightmost empty link. With no left subtree the slot itself is empty and takes the right one
    // directly.
    if (symbolEntryS *right = e->right) {
        // Hang the right subtree where a search for its root ends in the left subtree.
        symbolEntryS **hang = slot;
        while (*hang) {
            int c = compare(*hang, right->hash, right->name);
            if (c == 0) {
                ZLK_ASSERT_STDERR("hangOn found the symbol again!");
                break;
            }
            hang = c > 0 ? &(*hang)->left : &(*hang)->right;
        }
        if (!*hang) {
            *hang = right;
        }
    }
    freeEntry(table, e);
    return true;
}

const char *symbolName(symbolEntryP entry) { return entry->name; }
void *symbolValue(symbolEntryP entry) { return entry->value; }
void symbolSet(symbolEntryP entry, void *value) { entry->value = value; }
uint32_t symbolCount(symbolTableP table) { return table->count; }

// Visits in tree order, not by name, and ignores callback results. A callback that frees entries
// leaves dangling links, so the root must be dropped afterwards, as symbolDeleteAll does.
void symbolFindAll(symbolTableP table, symbolCallbackFn callback, void *user) {
    nullTable(table);
    postOrder(table->root, callback, user);
}

int symbolFindAllSortedGlob(symbolTableP table, const char *pattern, symbolCallbackFn callback,
                            void *user) {
    nullTable(table);
    // Iterating over a snapshot lets the callback remove the entry it is given, since removal
    // relinks the other entries without moving them. Removing one still to be visited would leave
    // a dangling pointer here.
    std::vector<symbolEntryS *> entries;
    entries.reserve(table->count);
    collect(table->root, entries);
    std::sort(entries.begin(), entries.end(),
              [](const symbolEntryS *a, const symbolEntryS *b) {
                  return strcmp(a->name, b->name) < 0;
              });
    int result = 0;
    for (symbolEntryS *e : entries) {
        if (pattern && !strGlob(e->name, pattern)) {
            result = 0;
            continue;
        }
        result = callback(e, user);
    }
    return result;
}

int symbolFindAllSorted(symbolTableP table, symbolCallbackFn callback, void *user) {
    return symbolFindAllSortedGlob(table, nullptr, callback, user);
}

void symbolDumpSorted(symbolTableP table) { symbolFindAllSorted(table, dumpOne, nullptr); }

// Leaves an empty table that can be filled again; freeOne brings the count down entry by entry.
void symbolDeleteAll(symbolTableP table) {
    nullTable(table);
    postOrder(table->root, freeOne, table);
    table->root = nullptr;
}

void symbolTableDestroy(symbolTableP table) {
    if (!table) {
        return;
    }
    // The entries go first, because freeing them needs the table's account.
    symbolDeleteAll(table);
    memoryFree(table->account, table, sizeof(symbolTableS));
}
