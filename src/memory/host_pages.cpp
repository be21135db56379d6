// Host memory pages: the host storage behind mapped master regions. Neighbouring regions share
// one page (and so one delta), pages grow as regions next to them gain memory, and pages never
// merge across a host unit boundary. A native domain's pages are the host addresses themselves.

#include <cstring>
#include <sys/mman.h>

#include "common/pool.h"
#include "memory/mem_internal.h"

namespace {

constexpr uint32_t PKEY_LOW = offsetof(memPage, low);
constexpr uint32_t PKEY_HIGH = offsetof(memPage, high);
constexpr int HOST_RW = PROT_READ | PROT_WRITE;

// Answers from the page last found and its list neighbours where they settle the question (the
// page holding an address, else the first one after it), as growth by demand windows asks about
// the page it grows and the addresses just outside it. Returns false to leave it to the table.
bool pageFromHint(memDomain *domain, uint64_t address, memPage **holding, memPage **next) {
    memPage *hint = domain->pageHint;
    if (!hint) {
        return false;
    }
    if (address < hint->low) {
        if (hint->prev && address <= hint->prev->high) {
            return false;
        }
        *holding = nullptr;
        *next = hint;
    } else if (address > hint->high) {
        if (hint->next && address >= hint->next->low) {
            return false;
        }
        *holding = nullptr;
        *next = hint->next;
    } else {
        *holding = hint;
        *next = hint;
    }
    return true;
}

memPage *findPage(memDomain *domain, uint64_t address) {
    memPage *holding, *next;
    if (pageFromHint(domain, address, &holding, &next)) {
        return holding;
    }
    holding = static_cast<memPage *>(lut64kAddrFindPair(&domain->pageTable, address, PKEY_LOW,
                                                        PKEY_HIGH, domain->addressBits));
    if (holding) {
        domain->pageHint = holding;
    }
    return holding;
}

memPage *getPage(memDomain *domain, uint64_t address) {
    memPage *page = findPage(domain, address);
    ZLK_ASSERT(!page || page->mapped, "%s found an unmapped page", "getPage");
    return page;
}

// The first page holding or following an address.
memPage *findPageOrNext(memDomain *domain, uint64_t address) {
    memPage *holding, *next;
    if (pageFromHint(domain, address, &holding, &next)) {
        return next;
    }
    return static_cast<memPage *>(
        lut64kAddrFindNextPair(&domain->pageTable, address, domain->addressBits));
}

uint64_t pageDown(uint64_t address) { return address & ~uint64_t(memStaticsInst.hostPageSize - 1); }

size_t blockBytes(const memPage *page) {
    return mmpRoundUpToPage(page->hostOffset + (page->high - page->low) + 1);
}

// Simulated units that may sit at the host addresses equal to their own: above the first 2 GB
// of the host, which stay free for the executable and for the tables that translated code reaches
// with 32-bit absolute addresses, and below the top of a 47-bit address space, where the host
// places its own mappings and stacks.
constexpr uint64_t HOST_ADDRESS_LOW = uint64_t(1) << 31;
constexpr uint64_t HOST_ADDRESS_HIGH = uint64_t(1) << 46;

// Host address space for a unit: at the host address equal to the unit's simulated one where
// that space is free (an access then needs no host offset), else wherever the host puts it.
void *mapUnit(uint64_t unitLow, size_t unitBytes) {
    if (!unitBytes) {
        return MAP_FAILED;
    }
    constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (!memStaticsInst.noHostAddresses && unitLow >= HOST_ADDRESS_LOW &&
        unitLow < HOST_ADDRESS_HIGH && unitBytes <= HOST_ADDRESS_HIGH - unitLow) {
        void *want = reinterpret_cast<void *>(uintptr_t(unitLow));
        void *p = mmap(want, unitBytes, HOST_RW, flags | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == want) {
            return p;
        }
        // A host that does not know the flag takes the address as a hint only.
        if (p != MAP_FAILED) {
            munmap(p, unitBytes);
        }
    }
    return mmap(nullptr, unitBytes, HOST_RW, flags, -1, 0);
}

// Sets host address space aside for simulated low..high (host-page aligned low): the whole
// units they lie in when the host allows, else only the 256 KB granules they touch.
memReserve *newReserve(memDomain *domain, uint64_t low, uint64_t high) {
    memReserve *reserve =
        static_cast<memReserve *>(memoryCalloc(domain->accounts->pages, sizeof(memReserve), 8));
    uint64_t unitLow = low & ~MEM_HOST_UNIT_M1;
    uint64_t unitHigh = (high | MEM_HOST_UNIT_M1) > domain->addressMask ? domain->addressMask
                                                                        : high | MEM_HOST_UNIT_M1;
    size_t unitBytes = size_t(pageDown(unitHigh) + memStaticsInst.hostPageSize - unitLow);
    void *p = mapUnit(unitLow, unitBytes);
    if (p != MAP_FAILED) {
        // Memory a program reaches is mostly reached again nearby: where the host offers huge
        // pages, one fault commits 2 MB of it instead of 4 KB (and the program runs with fewer
        // TLB misses). A host without them ignores the advice.
        if (!memStaticsInst.noHugePages) {
            madvise(p, unitBytes, MADV_HUGEPAGE);
        }
        reserve->base = static_cast<uint8_t *>(p);
        reserve->low = unitLow;
        reserve->bytes = unitBytes;
    } else {
        uint64_t grainLow = low & ~MEM_256K_M1;
        uint64_t grainHigh = (high | MEM_256K_M1) > domain->addressMask ? domain->addressMask
                                                                        : high | MEM_256K_M1;
        reserve->low = grainLow;
        reserve->bytes = size_t(pageDown(grainHigh) + memStaticsInst.hostPageSize - grainLow);
        reserve->base =
            static_cast<uint8_t *>(mmpAlloc(nullptr, reserve->bytes, HOST_RW, MAP_NORESERVE));
        reserve->counted = true;
    }
    reserve->next = domain->reserves;
    domain->reserves = reserve;
    return reserve;
}

void freeReserve(memDomain *domain, memReserve *reserve) {
    memReserve **link = &domain->reserves;
    while (*link != reserve) {
        link = &(*link)->next;
    }
    *link = reserve->next;
    if (reserve->counted) {
        mmpFree(reserve->base, reserve->bytes);
    } else {
        munmap(reserve->base, reserve->bytes);
    }
    memoryFree(domain->accounts->pages, reserve, sizeof(memReserve));
}

bool reserveHolds(const memReserve *reserve, uint64_t lowDown, size_t bytes) {
    return lowDown >= reserve->low && lowDown - reserve->low <= reserve->bytes &&
           bytes <= reserve->bytes - (lowDown - reserve->low);
}

// Returns a page's simulated bytes to the state of never used host memory, reading zero: the
// reservation stays for the other pages in it, and a page made there later must find it fresh.
void discardRange(memPage *page) {
    uint8_t *from = page->block + page->hostOffset;
    uint8_t *to = from + (page->high - page->low) + 1;
    uintptr_t pageSize = memStaticsInst.hostPageSize;
    uintptr_t innerLow = (uintptr_t(from) + pageSize - 1) & ~(pageSize - 1);
    uintptr_t innerHigh = uintptr_t(to) & ~(pageSize - 1);
    if (innerLow >= innerHigh) {
        memset(from, 0, size_t(to - from));
        return;
    }
    memset(from, 0, innerLow - uintptr_t(from));
    madvise(reinterpret_cast<void *>(innerLow), innerHigh - innerLow, MADV_DONTNEED);
    memset(reinterpret_cast<void *>(innerHigh), 0, uintptr_t(to) - innerHigh);
}

// Detaches a page from its host block. Its data is discarded unless it stays in use where it
// is (kept), as part of a page that took the range over in the same reservation.
void releaseBlock(memDomain *domain, memPage *page, bool kept = false) {
    if (!isNativeDomain(domain) && page->block) {
        memExtSchedRootAllocMemory(domain->root, -int64_t(blockBytes(page)));
        memReserve *reserve = page->reserve;
        if (--reserve->pages == 0) {
            freeReserve(domain, reserve);
        } else if (!kept) {
            discardRange(page);
        }
    }
    page->block = nullptr;
    page->reserve = nullptr;
}

// Writes the uninitialised pattern over simulated addresses from..to of a block that starts at
// the host page of lowDown, in phase with whole 32-bit words of the block.
void fillSimRange(uint8_t *block, uint64_t lowDown, uint64_t from, uint64_t to) {
    uint32_t pattern = memStaticsInst.uninitPattern;
    uint8_t bytes[4];
    memcpy(bytes, &pattern, 4);
    uint64_t a = from;
    for (; a <= to && (a & 3); a++) {
        block[a - lowDown] = bytes[a & 3];
    }
    if (a <= to && to - a >= 3) {
        uint64_t words = (to - a + 1) & ~uint64_t(3);
        for (uint64_t done = 0; done < words;) {
            uint32_t chunk = uint32_t(words - done > 0x40000000 ? 0x40000000 : words - done);
            fillPattern(block + (a + done - lowDown), chunk, pattern);
            done += chunk;
        }
        a += words;
    }
    for (; a <= to && a >= from; a++) {
        block[a - lowDown] = bytes[a & 3];
    }
}

void unlinkPage(memDomain *domain, memPage *page) {
    if (domain->pageHint == page) {
        domain->pageHint = nullptr;
    }
    lut64kAddrRemovePair(&domain->pageTable, page, PKEY_LOW, PKEY_HIGH, domain->addressBits);
    if (page->prev) {
        page->prev->next = page->next;
    } else {
        domain->firstPage = page->next;
    }
    if (page->next) {
        page->next->prev = page->prev;
    }
    memoryFree(domain->accounts->pages, page, sizeof(memPage));
}

void linkNewPage(memDomain *domain, memPage *page) {
    lut64kAddrInsertPair(&domain->pageTable, page, PKEY_LOW, PKEY_HIGH, domain->addressBits);
    memPage *prev = page->low ? static_cast<memPage *>(lut64kAddrIterPrevPair(
                                    &domain->pageTable, page, PKEY_LOW, PKEY_HIGH, domain->addressBits))
                              : nullptr;
    memPage *next = prev ? prev->next : domain->firstPage;
    page->prev = prev;
    page->next = next;
    if (prev) {
        prev->next = page;
    } else {
        domain->firstPage = page;
    }
    if (next) {
        next->prev = page;
    }
}

void rekeyPage(memDomain *domain, memPage *page, uint64_t low, uint64_t high) {
    // Widen the high side first so the record never spans an inverted range.
    if (high != page->high) {
        lut64kAddrSetPairKey2(&domain->pageTable, page, high, PKEY_LOW, PKEY_HIGH,
                              domain->addressBits);
    }
    if (low != page->low) {
        lut64kAddrSetPairKey1(&domain->pageTable, page, low, PKEY_LOW, PKEY_HIGH,
                              domain->addressBits);
    }
}

void checkNeighbours(memPage *page) {
    if (memPage *prev = page->prev) {
        ZLK_ASSERT(prev->high < page->low, "pages out of order");
        ZLK_ASSERT(prev->high + 1 != page->low || prev->mapped != page->mapped ||
                       atHostUnitBoundary(page->low),
                   "adjacent master pages not merged");
    }
    if (memPage *next = page->next) {
        ZLK_ASSERT(page->high < next->low, "pages out of order");
        ZLK_ASSERT(page->high + 1 != next->low || page->mapped != next->mapped ||
                       atHostUnitBoundary(next->low),
                   "adjacent master pages not merged");
    }
}

uint8_t *pageBase(const memPage *page) {
    return page->mapped ? page->block + page->hostOffset : nullptr;
}

void setAliasRegionData(memRegion *slave) {
    memRegion *master = getSlaveWords(slave)->master;
    ZLK_ASSERT(master, "expected resolved slave region");
    memPage *page = getPage(master->domain, master->low);
    ZLK_ASSERT(page && page->high >= master->high,
               "region data 0x%lx:0x%lx not on backing page", master->low, master->high);
    slave->delta = int64_t(uintptr_t(pageBase(page)) + master->low - page->low - slave->low);
    regionsChanged();
}

void setMasterRegionData(memRegion *region, memPage *page) {
    ZLK_ASSERT(page->low <= region->low && region->high <= page->high,
               "region data 0x%lx:0x%lx not on backing page 0x%lx:0x%lx", region->low,
               region->high, page->low, page->high);
    int64_t delta = int64_t(uintptr_t(pageBase(page)) - page->low);
    if (delta == region->delta) {
        return;
    }
    region->delta = delta;
    regionsChanged();
    if (isAliasedMaster(region)) {
        uint64_t address;
        for (memRegion *slave = memGetFirstSlaveRegion(region, &address); slave;
             slave = memGetNextSlaveRegion(slave, &address)) {
            if (isMapped(slave) && getSlaveWords(slave)->master == region) {
                setAliasRegionData(slave);
            }
        }
    }
}

} // namespace

void fillPattern(void *buffer, uint32_t bytes, uint32_t pattern) {
    uint8_t *p = static_cast<uint8_t *>(buffer);
    for (; bytes >= 4; bytes -= 4, p += 4) {
        memcpy(p, &pattern, 4);
    }
    memcpy(p, &pattern, bytes);
}

void memPageAllocTable(memDomain *domain) {
    lut64kAddrAlloc(&domain->pageTable, domain->addressBits);
    domain->firstPage = nullptr;
    domain->pageHint = nullptr;
    domain->reserves = nullptr;
}

void memPageFreeTable(memDomain *domain) {
    lut64kAddrFree(&domain->pageTable, PKEY_LOW, domain->addressBits);
}

void memMapRegionData(memRegion *region) {
    memDomain *domain = region->domain;
    if (isSlave(region)) {
        setAliasRegionData(region);
        return;
    }
    memPage *lowPage = getPage(domain, region->low);
    if (lowPage && lowPage->high >= region->high) {
        setMasterRegionData(region, lowPage);
        return;
    }

    // The new page range, widened to the pages the region touches and to mapped neighbours.
    uint64_t low = region->low;
    uint64_t high = region->high;
    if (memStaticsInst.regionDebug & MEM_DBG_REPORT_BRIDGES) {
        iMessage("I", "MPG_MAP", "map      : %s 0x%lx:0x%lx", memGetDomainName(domain), low, high);
    }
    memPage *highPage = getPage(domain, high);
    if (lowPage) {
        low = lowPage->low;
    }
    if (highPage) {
        high = highPage->high;
    }
    if (low && !atHostUnitBoundary(low)) {
        memPage *prev = getPage(domain, low - 1);
        if (prev && prev->mapped) {
            low = prev->low;
        }
    }
    if (high < domain->addressMask && !atHostUnitBoundary(high + 1)) {
        memPage *next = getPage(domain, high + 1);
        if (next && next->mapped) {
            high = next->high;
        }
    }
    ZLK_ASSERT(low <= high, "page low address (0x%lx) exceeds high address (0x%lx)", low, high);
    ZLK_ASSERT(high <= domain->addressMask,
               "page high address (0x%lx) exceeds domain high address (0x%lx)", high,
               domain->addressMask);

    uint64_t lowDown = pageDown(low);
    size_t bytes = size_t(pageDown(high) + memStaticsInst.hostPageSize - lowDown);
    bool native = isNativeDomain(domain);
    memPage *inPlace = nullptr; // the page whose data already sits in the block
    memReserve *reserve = nullptr;
    uint8_t *block;

    if (native) {
        block = reinterpret_cast<uint8_t *>(uintptr_t(lowDown));
        inPlace = findPage(domain, low);
    } else {
        // Every page of a unit lies in the host address space set aside for the unit, at its own
        // simulated offset: growth by a demand window, and joining a neighbour, move nothing and
        // cost no system call; the host commits each page of memory when it is first written.
        // Only a range that outgrows the space (the fallback granules) moves to a new one.
        for (memPage *page = findPageOrNext(domain, low); page && page->low <= high;
             page = page->next) {
            if (page->reserve && reserveHolds(page->reserve, lowDown, bytes)) {
                inPlace = page;
                reserve = page->reserve;
                break;
            }
        }
        for (memReserve *r = domain->reserves; !reserve && r; r = r->next) {
            if (reserveHolds(r, lowDown, bytes)) {
                reserve = r;
            }
        }
        if (!reserve) {
            reserve = newReserve(domain, lowDown, pageDown(high));
        }
        block = reserve->base + (lowDown - reserve->low);
        // Fresh host memory reads zero: only the parts of the range no page held yet take the
        // pattern for uninitialised memory.
        if (fillsUninitPattern(domain)) {
            uint64_t from = low;
            bool more = true;
            for (memPage *page = findPageOrNext(domain, low); page && page->low <= high;
                 page = page->next) {
                if (page->low > from) {
                    fillSimRange(block, lowDown, from, page->low - 1);
                }
                more = page->high < high;
                from = page->high + 1;
            }
            if (more && from <= high) {
                fillSimRange(block, lowDown, from, high);
            }
        }
        memExtSchedRootAllocMemory(domain->root, int64_t(bytes));
    }

    // Move every other page of the range into the block; keep one record for the range.
    memPage *keep = inPlace;
    uint64_t keptLow = 1, keptHigh = 0;
    if (inPlace &&
        (native || inPlace->block + inPlace->hostOffset == block + (inPlace->low - lowDown))) {
        keptLow = inPlace->low;
        keptHigh = inPlace->high;
    }
    if (inPlace && !native) {
        memExtSchedRootAllocMemory(domain->root, -int64_t(blockBytes(inPlace)));
    } else if (!native) {
        // The kept record's hold on the space, taken first so that releasing the pages moved
        // into it never gives it back.
        reserve->pages++;
    }
    for (memPage *page = findPageOrNext(domain, low), *next; page && page->low <= high;
         page = next) {
        next = page->next;
        if (page == inPlace) {
            continue;
        }
        if (!native) {
            ZLK_ASSERT(page->block, "unexpected null source data in moveMappedPage");
            uint8_t *to = block + (page->low - lowDown);
            uint8_t *from = page->block + page->hostOffset;
            if (to != from) {
                memmove(to, from, size_t(page->high - page->low) + 1);
            }
            releaseBlock(domain, page, to == from);
        }
        if (!keep) {
            keep = page;
        } else {
            unlinkPage(domain, page);
        }
    }
    if (keep) {
        rekeyPage(domain, keep, low, high);
    } else {
        keep = static_cast<memPage *>(memoryCalloc(domain->accounts->pages, sizeof(memPage), 8));
        keep->low = low;
        keep->high = high;
        linkNewPage(domain, keep);
    }
    if (!native) {
        keep->reserve = reserve;
    }
    keep->block = block;
    keep->mapped = 1;
    keep->hostOffset = uint32_t(low - lowDown);
    checkNeighbours(keep);

    // Regions already on a page that kept its block keep their delta: only the rest of the range
    // needs its data set (a page of a whole unit may hold many regions).
    auto setRange = [domain, keep](uint64_t from, uint64_t to) {
        for (memRegion *r = tableFindRegionOrNext(domain, from); r && r->low <= to; r = r->next) {
            if (isMaster(r) && isMapped(r)) {
                setMasterRegionData(r, keep);
            }
        }
    };
    if (keptLow <= keptHigh) {
        if (low < keptLow) {
            setRange(low, keptLow - 1);
        }
        if (keptHigh < high) {
            setRange(keptHigh + 1, high);
        }
    } else {
        setRange(low, high);
    }
}

void memUnmapMasterPageData(memRegion *region) {
    memDomain *domain = region->domain;
    memPage *page = findPage(domain, region->low);
    if (!page) {
        return;
    }
    for (memRegion *r = region->prev; r && r->high >= page->low; r = r->prev) {
        if (isMaster(r) && isMapped(r)) {
            return;
        }
    }
    for (memRegion *r = region->next; r && r->low <= page->high; r = r->next) {
        if (isMaster(r) && isMapped(r)) {
            return;
        }
    }
    releaseBlock(domain, page);
    unlinkPage(domain, page);
}

void memDeleteDomainPages(memDomain *domain) {
    while (memPage *page = domain->firstPage) {
        if (!isNativeDomain(domain) && page->block) {
            memExtSchedRootAllocMemory(domain->root, -int64_t(blockBytes(page)));
        }
        unlinkPage(domain, page);
    }
    while (domain->reserves) {
        freeReserve(domain, domain->reserves);
    }
}

bool memGetMappedPageBounds(memDomain *domain, uint64_t address, uint64_t *low, uint64_t *high) {
    memPage *page = getPage(domain, address);
    ZLK_ASSERT(page, "expected page to be mapped");
    *low = page->low;
    *high = page->high;
    return true;
}

uint64_t memRegionsGeneration = 1;

bool memDomainAtHostAddresses(memDomain *domain) {
    uint64_t generation = __atomic_load_n(&memRegionsGeneration, __ATOMIC_RELAXED);
    uint64_t kept = __atomic_load_n(&domain->hostAddressAnswer, __ATOMIC_RELAXED);
    if (kept >> 1 == generation) {
        return kept & 1;
    }
    // A domain of very many regions is not looked through at each translation.
    constexpr unsigned MAX_REGIONS = 4096;
    unsigned seen = 0, withMemory = 0;
    bool all = true;
    for (memRegion *r = domain->firstRegion; r && all; r = r->next) {
        if (++seen > MAX_REGIONS) {
            all = false;
        } else if (isMapped(r)) {
            withMemory++;
            all = r->delta == 0;
        }
    }
    bool answer = all && withMemory;
    // Before any memory is mapped the answer is not kept: mapping it may leave the generation
    // as it is.
    if (withMemory || !all) {
        __atomic_store_n(&domain->hostAddressAnswer, generation << 1 | (answer ? 1 : 0),
                         __ATOMIC_RELAXED);
    }
    return answer;
}

void memValidatePage(memRegion *region) {
    memPage *page = findPageOrNext(region->domain, region->low);
    ZLK_ASSERT(page && page->low <= region->low && region->high <= page->high,
               "region data 0x%lx:0x%lx not on backing page 0x%lx:0x%lx", region->low,
               region->high, page ? page->low : 0, page ? page->high : 0);
}

void memPagesDebug(memDomain *domain) {
    iPrintf("DOMAIN %s PAGES:\n", memGetDomainName(domain));
    for (memPage *page = domain->firstPage; page; page = page->next) {
        iPrintf("  0x%016lx:0x%016lx host %p%s\n", page->low, page->high,
                static_cast<void *>(pageBase(page)), page->mapped ? "" : " (unmapped)");
    }
}
