// Memory pools and accounts. A pool hands out memory from large mapped pages by moving a cursor
// and recycles small freed blocks through free lists by 8-byte size class; it never returns
// single blocks to the host. The allocator cannot use the message system (which allocates), so
// its checks write to standard error.

#include "common/pool.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/async_state.h"
#include "common/message.h"
#include "common/symtab.h"

namespace {

// The header at the start of every mapped page.
struct memPage {
    memPage *next;
    // Length of the whole mapping, header included; memoryPoolEmpty needs it to withdraw and unmap
    // the page.
    size_t size;
    // Bytes left between nextFree and the end of the page.
    size_t free;
    uint8_t *nextFree;
};
static_assert(sizeof(memPage) == 32);

constexpr size_t PAGE_HEADER = sizeof(memPage);
constexpr uint32_t MAX_ALIGNMENT = 256;

} // namespace

struct memoryPoolS {
    memoryPoolS *next;
    // Address of the pointer that points to this pool, either mem.firstPool or the previous pool's
    // next, so that deletion needs no walk.
    memoryPoolS **backLink;
    char *name;
    symbolTableP accountNames;
    memoryAccountS *firstAccount;
    // Address of the null pointer that ends the account list; it is firstAccount itself while the
    // list is empty.
    memoryAccountS **accountTail;
    // Newest page first. Blocks are cut only from this one; older pages stay listed until the pool
    // is emptied.
    memPage *page;
    size_t pageSize;
    // One free list per 8-byte size class, linked through the first word of each free block. Null
    // means that the pool takes no blocks back.
    void **buckets;
    // Largest size served from the lists, a multiple of 8. In a pool with buckets, larger blocks
    // come from the host heap.
    size_t bucketLimit;
    size_t freeListBytes;
    memoryPageActionFn action;
    bool fromHeap;
};

struct memoryAccountS {
    memoryAccountS *next;
    symbolEntryP nameEntry;
    uint64_t objects;
    // Sum of the sizes asked for, not of the rounded class sizes.
    uint64_t bytes;
    uint64_t maxBytes;
    uint64_t allocs;
    uint64_t frees;
    memoryPoolS *pool;
};

namespace {

// The tail starts out pointing at firstPool, so the first append fills the list head without a
// special case.
struct memStatics {
    memoryPoolS *firstPool;
    memoryPoolS **poolTail;
    memoryPoolS *housekeeping;
    memoryAccountS *housekeepingAccount;
    uint32_t pools;
    uint64_t unaccountedBytes;
    uint64_t unaccountedBlocks;
    int signalDepth;
} mem = {nullptr, &mem.firstPool, nullptr, nullptr, 0, 0, 0, 0};

void checkMainThread(void) {
    if (asyncStateCurrent == 2) {
        ZLK_ASSERT_STDERR("not in main thread");
    }
}

[[noreturn]] void heapFailed(size_t size) {
    fprintf(stderr, "Failed to allocate %lu bytes of unaccounted memory\n", (unsigned long)size);
    exit(1);
}

void *heapAlloc(size_t size, uint32_t alignment) {
    void *p = nullptr;
    if (alignment <= alignof(max_align_t)) {
        p = malloc(size);
    } else {
        // posix_memalign takes only powers of two, so 100 becomes 128. Its blocks are released
        // with free(), like those of malloc, and memoryFree need not tell them apart.
        size_t a = std::bit_ceil((size_t)alignment);
        if (posix_memalign(&p, a, size) != 0) {
            p = nullptr;
        }
    }
    if (!p) {
        heapFailed(size);
    }
    return p;
}

void appendPool(memoryPoolS *pool) {
    pool->next = nullptr;
    // Must be read before the tail moves on, since the old tail is the pointer that will hold this
    // pool.
    pool->backLink = mem.poolTail;
    *mem.poolTail = pool;
    mem.poolTail = &pool->next;
    mem.pools++;
}

// Relies on account->next being null already, which holds because account records come from calloc
// or memoryCalloc.
void appendAccount(memoryPoolS *pool, memoryAccountS *account) {
    account->pool = pool;
    *pool->accountTail = account;
    pool->accountTail = &account->next;
}

// The housekeeping pool holds the records of every other pool; its own come from the heap.
void ensureHousekeeping(void) {
    if (mem.housekeeping) {
        return;
    }
    auto *pool = (memoryPoolS *)calloc(1, sizeof(memoryPoolS));
    auto *account = (memoryAccountS *)calloc(1, sizeof(memoryAccountS));
    if (!pool || !account) {
        heapFailed(sizeof(memoryPoolS) + sizeof(memoryAccountS));
    }
    pool->fromHeap = true;
    pool->name = strdup("housekeeping");
    pool->pageSize = mmpRoundUpToPage(4096);
    pool->accountTail = &pool->firstAccount;
    pool->bucketLimit = 1024;
    pool->buckets = (void **)calloc(1024 / 8, sizeof(void *));
    if (!pool->name || !pool->buckets) {
        heapFailed(1024);
    }
    // The account needs its pool, and the pool its buckets, before symbolTableCreate is handed the
    // account below: memoryAlloc follows account->pool.
    appendAccount(pool, account);
    mem.housekeeping = pool;
    mem.housekeepingAccount = account;
    appendPool(pool);
    pool->accountNames = symbolTableCreate(account);
    account->nameEntry = symbolAdd(pool->accountNames, "housekeeping", account);
}

// Maps a page and makes it the pool's current one. Space left on the previous page is not used
// again and shows up as wasted in the report.
memPage *mapPage(memoryPoolS *pool, size_t bytes) {
    bytes = mmpRoundUpToPage(bytes);
    auto *page = (memPage *)mmpAlloc(nullptr, bytes, PROT_READ | PROT_WRITE, 0);
    // The rounded size is declared here and kept in page->size, because withdrawal must repeat
    // exactly the same range.
    mmpDeclarePointerPages(page, bytes);
    page->size = bytes;
    page->free = bytes - PAGE_HEADER;
    page->nextFree = (uint8_t *)page + PAGE_HEADER;
    page->next = pool->page;
    pool->page = page;
    if (pool->action) {
        pool->action(pool, page->nextFree, page->free, 0);
    }
    return page;
}

// Bytes to skip so that the next block is aligned. A cursor at 0x1028 with alignment 16 gives (16
// - 8) % 16 = 8; at 0x1020 the outer remainder turns 16 into 0. Alignment must not be 0.
size_t padFor(const memPage *page, uint32_t alignment) {
    return (alignment - (uintptr_t)page->nextFree % alignment) % alignment;
}

void *takeFromPages(memoryPoolS *pool, size_t size, uint32_t alignment) {
    if (size == 0) {
        ZLK_ASSERT_STDERR("non +ve allocation");
        return nullptr;
    }
    // Counts the worst padding, alignment - 1. With 4096-byte pages 4064 bytes are usable: 4000
    // bytes at alignment 64 need at most 4063 and fit, while 4002 need up to 4065 and get a
    // mapping of 4097 bytes, rounded to 8192.
    if (size + alignment - 1 > pool->pageSize - PAGE_HEADER) {
        // A page of its own, with room for the alignment padding.
        mapPage(pool, size + alignment - 1 + PAGE_HEADER);
    } else if (!pool->page) {
        mapPage(pool, pool->pageSize);
    }
    memPage *page = pool->page;
    size_t pad = padFor(page, alignment);
    // Never true right after a page was mapped above, since the worst padding was allowed for.
    // Otherwise a fresh page of the usual size is enough, by the same test.
    if (page->free < size + pad) {
        page = mapPage(pool, pool->pageSize);
        pad = padFor(page, alignment);
    }
    void *block = page->nextFree + pad;
    page->nextFree += size + pad;
    page->free -= size + pad;
    return block;
}

bool checkAlignment(uint32_t alignment) {
    // Zero has to be stopped here, because padFor and the free-list check in memoryAlloc divide by
    // the alignment.
    if (alignment == 0) {
        ZLK_ASSERT_STDERR("zero alignment");
        return false;
    }
    if (alignment > MAX_ALIGNMENT) {
        ZLK_ASSERT_STDERR("alignment %u too large", alignment);
    }
    return true;
}

// Fits a name into the 12-character report column: 9 characters and three dots, while
// "housekeeping" has exactly 12 and stays whole. The buffer needs 16 bytes and must outlive the
// use of the result.
const char *shortName(const char *name, char *buffer) {
    if (strlen(name) <= 12) {
        return name;
    }
    snprintf(buffer, 16, "%.9s...", name);
    return buffer;
}

void poolReport(memoryPoolS *pool) {
    uint64_t allocd = 0, wasted = 0, pages = 0, used = 0;
    for (memPage *p = pool->page; p; p = p->next) {
        allocd += p->size;
        pages++;
        // The current page can still serve requests, so its remainder is printed as free instead
        // of wasted.
        if (p != pool->page) {
            wasted += p->free;
        }
    }
    // Includes blocks that went to the host heap for being over the bucket limit, so used may
    // exceed allocd.
    for (memoryAccountS *a = pool->firstAccount; a; a = a->next) {
        used += a->bytes;
    }
    char nameBuf[16];
    puts("=======================================================================");
    puts("Pool-name      allocd     used   wasted     free    pages");
    printf("%-12s %8lu %8lu %8lu %8lu %8lu\n", shortName(pool->name, nameBuf),
           (unsigned long)allocd, (unsigned long)used, (unsigned long)wasted,
           (unsigned long)(pool->page ? pool->page->free : 0), (unsigned long)pages);
    puts("-----------------------------------------------------------------------");
    puts("Account-name  objects    bytes maxbytes      avg   allocs    frees");
    for (memoryAccountS *a = pool->firstAccount; a; a = a->next) {
        printf("%-12s %8lu %8lu %8lu %8lu %8lu %8lu\n",
               shortName(symbolName(a->nameEntry), nameBuf), (unsigned long)a->objects,
               (unsigned long)a->bytes, (unsigned long)a->maxBytes,
               (unsigned long)(a->objects ? a->bytes / a->objects : 0), (unsigned long)a->allocs,
               (unsigned long)a->frees);
    }
    if (!pool->buckets) {
        return;
    }
    puts("-----------------------------------------------------------------------");
    size_t count = pool->bucketLimit / 8;
    unsigned long items = 0;
    int shown = 0;
    // Prints the index and length of each list that is not empty. Index i stands for blocks of (i
    // + 1) * 8 bytes, so " (2)" lists those of 24.
    for (size_t i = 0; i < count; i++) {
        int n = 0;
        for (void *b = pool->buckets[i]; b; b = *(void **)b) {
            n++;
        }
        if (n) {
            printf(" (%2d)=%d", (int)i, n);
            items += (unsigned long)n;
            if (++shown % 8 == 0) {
                printf("\n");
            }
        }
    }
    printf("\n");
    printf("%4lu buckets %8lu bytes %8lu items\n", (unsigned long)count,
           (unsigned long)pool->freeListBytes, items);
}

} // namespace

// Creates the pool's records in the housekeeping pool. No page is mapped until the first
// allocation needs one, and a page size of 0 becomes one host page.
memoryPoolP memoryPoolCreate(const char *name, size_t pageSize) {
    ensureHousekeeping();
    auto *pool = (memoryPoolS *)memoryCalloc(mem.housekeepingAccount, sizeof(memoryPoolS), 8);
    pool->name = memoryStralloc(mem.housekeepingAccount, name);
    pool->pageSize = mmpRoundUpToPage(pageSize ? pageSize : 1);
    // The record is zeroed, so the tail must be set before the first account is appended.
    pool->accountTail = &pool->firstAccount;
    pool->accountNames = symbolTableCreate(mem.housekeepingAccount);
    appendPool(pool);
    return pool;
}

// Call this before the pool hands out blocks: memoryFree compares with the current limit to choose
// between free() and the lists, so a block must be freed under the limit it was allocated with. A
// limit of 0 leaves the pool without lists.
void memoryPoolSetBucket(memoryPoolP pool, size_t limit) {
    if (!pool) {
        ZLK_ASSERT_STDERR("null pool");
        return;
    }
    // A limit of 20 becomes 24, which makes three lists.
    limit = (limit + 7) / 8 * 8;
    // Must run before bucketLimit changes, as the old limit gives the size of the array being
    // freed.
    if (pool->buckets) {
        // blocks on the old lists are forgotten; their pages stay with the pool
        memoryFree(mem.housekeepingAccount, pool->buckets, pool->bucketLimit / 8 * sizeof(void *));
        pool->buckets = nullptr;
        pool->freeListBytes = 0;
    }
    pool->bucketLimit = limit;
    if (limit) {
        pool->buckets =
            (void **)memoryCalloc(mem.housekeepingAccount, limit / 8 * sizeof(void *), 8);
    }
}

memoryAccountP memoryAccountCreate(memoryPoolP pool, const char *name) {
    if (!pool) {
        ZLK_ASSERT_STDERR("null pool");
        return nullptr;
    }
    // The record belongs to the housekeeping pool, so emptying the account's own pool leaves it
    // valid.
    auto *account =
        (memoryAccountS *)memoryCalloc(mem.housekeepingAccount, sizeof(memoryAccountS), 8);
    account->nameEntry = symbolAdd(pool->accountNames, name, account);
    if (!account->nameEntry) {
        ZLK_ASSERT_STDERR("Memory account name %s not unique in pool %s\n", name, pool->name);
        // Still usable: listed under the name with a number that makes it unique.
        char unique[256];
        // A second "heap" becomes "heap#2", a third "heap#3": the number rises until symbolAdd
        // accepts the name.
        for (int n = 2; !account->nameEntry; n++) {
            snprintf(unique, sizeof(unique), "%s#%d", name, n);
            account->nameEntry = symbolAdd(pool->accountNames, unique, account);
        }
    }
    appendAccount(pool, account);
    return account;
}

// Three sources serve a request: the host heap for a null account or a size over the bucket limit,
// a free list, or the pool's pages. memoryFree repeats these choices from the account and size
// alone, so the two must change together.
void *memoryAlloc(memoryAccountP account, size_t size, uint32_t alignment) {
    checkMainThread();
    if (!checkAlignment(alignment)) {
        return nullptr;
    }
    if (size == 0) {
        return nullptr;
    }
    if (!account) {
        mem.unaccountedBytes += size;
        mem.unaccountedBlocks++;
        return heapAlloc(size, alignment);
    }
    account->objects++;
    account->allocs++;
    account->bytes += size;
    account->maxBytes = std::max(account->maxBytes, account->bytes);
    memoryPoolS *pool = account->pool;
    // Without lists nothing is recycled, so the exact size is cut, with no rounding to a class.
    if (!pool->buckets) {
        return takeFromPages(pool, size, alignment);
    }
    if (size > pool->bucketLimit) {
        return heapAlloc(size, alignment);
    }
    // Sizes 1 to 8 give index 0, 9 to 16 index 1, and so on; memoryFree must use the same formula.
    size_t i = (size - 1) / 8;
    // Only the head is tried. If its address does not suit the alignment, it stays on the list and
    // a new block is cut.
    void *head = pool->buckets[i];
    // A recycled block must meet the alignment asked for now, not only the one it was made for.
    if (head && (uintptr_t)head % alignment == 0) {
        pool->buckets[i] = *(void **)head;
        pool->freeListBytes -= (i + 1) * 8;
        return head;
    }
    // The whole class size is cut, 24 bytes for a request of 20, so that the block can later serve
    // any size of its class. Alignment of at least 8 lets it hold the list link.
    return takeFromPages(pool, (i + 1) * 8, std::max(alignment, 8u));
}

void *memoryCalloc(memoryAccountP account, size_t size, uint32_t alignment) {
    void *p = memoryAlloc(account, size, alignment);
    // A recycled block still holds old data and its list link, so clearing cannot be skipped.
    if (p) {
        memset(p, 0, size);
    }
    return p;
}

char *memoryStralloc(memoryAccountP account, const char *text) {
    if (!text) {
        return nullptr;
    }
    // The terminator is counted, as memoryStrFree works the size out again from the text.
    size_t n = strlen(text) + 1;
    auto *copy = (char *)memoryAlloc(account, n, 1);
    memcpy(copy, text, n);
    return copy;
}

// The account and size must be those of the allocation. No size is stored with the block, so a
// wrong one would put it on the wrong list or send it to the wrong allocator.
void memoryFree(memoryAccountP account, void *block, size_t size) {
    checkMainThread();
    if (!block) {
        if (size) {
            ZLK_ASSERT_STDERR("expect zero bytes for zero mem");
        }
        return;
    }
    if (size == 0) {
        // The size class cannot be known: the block is left where it is.
        ZLK_ASSERT_STDERR("expect non-zero bytes for non-zero mem");
        return;
    }
    if (!account) {
        free(block);
        mem.unaccountedBytes -= size;
        mem.unaccountedBlocks--;
        return;
    }
    memoryPoolS *pool = account->pool;
    account->frees++;
    if (account->objects == 0) {
        fprintf(stderr, "more frees than allocs from %s.%s\n", pool->name,
                symbolName(account->nameEntry));
        exit(1);
    }
    account->objects--;
    account->bytes -= size;
    if (!pool->buckets) {
        fprintf(stderr, "Returning memory pool %s which won't allow it\n", pool->name);
        exit(1);
    }
    // Mirrors memoryAlloc: blocks over the limit came from the host heap and never enter a list.
    if (size > pool->bucketLimit) {
        free(block);
        return;
    }
    // The link overwrites the first 8 bytes of the block, so its contents are lost at once. The
    // last block freed is the first reused.
    size_t i = (size - 1) / 8;
    *(void **)block = pool->buckets[i];
    pool->buckets[i] = block;
    // Counts the class size, so freeing 20 bytes adds 24 here while the account falls by 20.
    pool->freeListBytes += (i + 1) * 8;
}

// The text must be as long as when it was allocated; shortening it in place would change the size
// and perhaps the list.
void memoryStrFree(memoryAccountP account, const char *text) {
    if (text) {
        memoryFree(account, (void *)text, strlen(text) + 1);
    }
}

// Unmaps every page, so all blocks cut from them become invalid together. The pool, its accounts
// and its bucket array stay usable, and the next allocation maps a new page.
void memoryPoolEmpty(memoryPoolP pool) {
    if (!pool) {
        ZLK_ASSERT_STDERR("null pool ptr");
        return;
    }
    while (memPage *page = pool->page) {
        // The header lies on the page itself, so the link has to be read before unmapping.
        pool->page = page->next;
        if (pool->action) {
            pool->action(pool, (uint8_t *)page + PAGE_HEADER, page->size - PAGE_HEADER, 1);
        }
        mmpWithdrawPointerPages(page, page->size);
        mmpFree(page, page->size);
    }
    // The lists point into the pages just unmapped; a head left behind would be handed out by
    // memoryAlloc.
    if (pool->buckets) {
        memset(pool->buckets, 0, pool->bucketLimit / 8 * sizeof(void *));
    }
    pool->freeListBytes = 0;
    // maxBytes is kept, so the peak spans the emptying.
    for (memoryAccountS *a = pool->firstAccount; a; a = a->next) {
        a->objects = a->bytes = a->allocs = a->frees = 0;
    }
}

void memoryPoolDelete(memoryPoolP pool) {
    if (!pool) {
        ZLK_ASSERT_STDERR("null pool ptr");
        return;
    }
    // The housekeeping pool holds the records of the others and is never deleted.
    if (pool == mem.housekeeping) {
        return;
    }
    memoryPoolEmpty(pool);
    memoryAccountS *hk = mem.housekeepingAccount;
    for (memoryAccountS *a = pool->firstAccount, *next; a; a = next) {
        // Read first, because memoryFree writes its list link over the start of the record, where
        // next is stored.
        next = a->next;
        memoryFree(hk, a, sizeof(memoryAccountS));
    }
    *pool->backLink = pool->next;
    // Either the next pool takes over the back link or, when the last pool goes, the tail moves
    // back to it.
    if (pool->next) {
        pool->next->backLink = pool->backLink;
    } else {
        mem.poolTail = pool->backLink;
    }
    mem.pools--;
    memoryStrFree(hk, pool->name);
    symbolTableDestroy(pool->accountNames);
    if (pool->buckets) {
        memoryFree(hk, pool->buckets, pool->bucketLimit / 8 * sizeof(void *));
    }
    // The pool record goes last, since the steps above still read its fields.
    memoryFree(hk, pool, sizeof(memoryPoolS));
}

// Replaces any earlier callback. Pages already mapped get no action 0 call, but action 1 still
// reports them when they are released.
void memoryPoolActionInstall(memoryPoolP pool, memoryPageActionFn callback) {
    if (!pool) {
        ZLK_ASSERT_STDERR("null pool ptr");
        return;
    }
    pool->action = callback;
}

void memoryPoolActionUninstall(memoryPoolP pool) {
    if (!pool) {
        ZLK_ASSERT_STDERR("null pool ptr");
        return;
    }
    if (!pool->action) {
        ZLK_ASSERT_STDERR("no callback to uninstall");
    }
    pool->action = nullptr;
}

void memoryEnterSignalHandler(void) { mem.signalDepth++; }
void memoryExitSignalHandler(void) { mem.signalDepth--; }

// The housekeeping pool is the first ever appended, so it leads the full report.
void memoryUsage(memoryPoolP pool) {
    if (pool) {
        poolReport(pool);
        return;
    }
    puts("Memory Usage");
    for (memoryPoolS *p = mem.firstPool; p; p = p->next) {
        poolReport(p);
    }
    puts("\nMapped pages");
    puts("---------------------------------");
    puts("           bytes         maxbytes");
    // These totals cover everything mapped through mmpAlloc and mmpRealloc, not only pool pages.
    printf("%lu %lu\n", (unsigned long)mmpGetBytes(), (unsigned long)mmpGetMaxBytes());
    puts("---------------------------------");
}

// The queries from here on read straight through the handle, so a null pool or account is not
// allowed.
const char *memoryPoolName(memoryPoolP pool) { return pool->name; }
const char *memoryAccountName(memoryAccountP account) { return symbolName(account->nameEntry); }
uint64_t memoryAccountObjects(memoryAccountP account) { return account->objects; }
uint64_t memoryAccountBytes(memoryAccountP account) { return account->bytes; }
uint64_t memoryAccountMaxBytes(memoryAccountP account) { return account->maxBytes; }
uint64_t memoryAccountAllocs(memoryAccountP account) { return account->allocs; }
uint64_t memoryAccountFrees(memoryAccountP account) { return account->frees; }
uint64_t memoryUnaccountedBytes(void) { return mem.unaccountedBytes; }
