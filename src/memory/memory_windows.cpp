// Memory windows: a block that touches a small address range through one base maps the range
// once per execution and then reaches it through one host pointer. A window that cannot be
// mapped sends the block to its pair translation, which has no windows; a block that keeps
// missing is replaced.

#include "memory/mem_internal.h"

namespace {

// Window flags (and the map words of register-preserving accesses).
constexpr uint32_t WF_READ = 0x080;
constexpr uint32_t WF_WRITE = 0x100;
constexpr uint32_t WF_TYPE_SHIFT = 23;
constexpr uint32_t WF_TYPE_MASK = 7;
constexpr uint32_t WF_BIG_ENDIAN = 1u << 26;
constexpr uint32_t WF_SIGN_EXTEND = 1u << 27;
constexpr uint32_t WF_EXTEND_64 = 1u << 28;

enum class walkResult { hit, miss, countedMiss, code };

struct windowWalk {
    memRegion *first;
    uint32_t regions;
    memRegion *codeRegion;
};

// Checks every region under [low, high] from region on.
walkResult walkWindow(memRegion *region, uint64_t low, uint64_t high, uint32_t flags,
                      windowWalk *walk) {
    uint32_t size = ((flags & MEM_AF_WIDTH_MASK) >> MEM_AF_WIDTH_SHIFT) / 8;
    bool misaligned = size > 1 && (low & (size - 1));
    uint32_t devx = (flags >> MEM_AF_DEVX_SHIFT) & 3;
    bool read = flags & WF_READ;
    bool write = flags & WF_WRITE;
    *walk = {region, 0, nullptr};
    // Regions served alike whose memory lies apart on the host (pages onto physical pages that
    // are not contiguous) serve each access but never the window: that miss recurs, and is
    // counted against the block, where a region that cannot serve an access (a page to fault
    // in) is not.
    bool split = false;
    for (memRegion *r = region;; r = r->next) {
        walk->regions++;
        uint32_t eff = effPriv(r);
        bool active = isActive(r) || (asyncStateCurrent != 2 && memActivateASID(r));
        if (!isMapped(r) || !active || (devx & ((eff & MEM_PRIV_DEVX) >> 5))) {
            return walkResult::miss;
        }
        if (read && (!(eff & MEM_PRIV_R) || ((eff & MEM_PRIV_ALIGN_R) && misaligned))) {
            return walkResult::miss;
        }
        if (write && (!(eff & MEM_PRIV_W) || ((eff & MEM_PRIV_ALIGN_W) && misaligned))) {
            return walkResult::miss;
        }
        uint32_t cls = regionClass(r);
        if ((read && (cls & MC_SLOW_READ)) || (write && (cls & MC_SLOW_WRITE)) || r->mruSet) {
            return walkResult::countedMiss;
        }
        if (write && hasCode(r)) {
            walk->codeRegion = r;
        }
        if (r->high >= high) {
            if (split) {
                return walkResult::countedMiss;
            }
            return walk->codeRegion ? walkResult::code : walkResult::hit;
        }
        memRegion *next = r->next;
        if (!next || next->low != r->high + 1) {
            return walkResult::miss;
        }
        split = split || next->delta != r->delta;
    }
}

// A block's consecutive window misses, counted modulo 4: the fourth replaces the block's record
// with a one-shot copy that holds the same code. Returns the record to go on with: the running
// code is still the block's, and the old record is free.
amBlock *countBlockMiss(amBlock *block) {
    if (asyncStateCurrent == 2) {
        return block;
    }
    uint32_t count = (memExtGetWindowMissCount(block) + 1) & 3;
    memExtSetWindowMissCount(block, count);
    if (!count) {
        return memExtNotifyWindowMiss(block);
    }
    return block;
}

// Access flags of the load or store a register-preserving access map word describes.
uint32_t typedAccessFlags(uint32_t flags) {
    uint32_t derived = flags & ~(WF_READ | WF_WRITE | (0x3fu << WF_TYPE_SHIFT));
    derived |= MEM_AF_WINDOW;
    derived |= (flags & WF_BIG_ENDIAN) ? MEM_AF_BIG_ENDIAN : 0;
    derived |= (flags & WF_SIGN_EXTEND) ? MEM_AF_SIGN_EXTEND : 0;
    derived |= (flags & WF_EXTEND_64) ? MEM_AF_EXTEND_64 : 0;
    return derived;
}

void retargetWindow(vmiProcessorP processor, memRegion *old, memRegion *region, uint32_t flags) {
    uint32_t type = (flags >> WF_TYPE_SHIFT) & WF_TYPE_MASK;
    switch (type) {
    case 0:
        if ((old->attrs ^ region->attrs) & 0x6c) {
            uint32_t cls = regionClass(region) & 0x6c;
            uint32_t attrs = getMemRegionAttrs(false, cls & MC_ALIGN_READ, cls);
            memExtSetCall(processor, memExtGetWindowCB(processor, flags, attrs));
            region->domain->counters[MEM_CNT_WINDOW_SET_FUNCTION]++;
        }
        break;
    case 1:
        setCallRead(old, region, typedAccessFlags(flags), processor);
        break;
    case 2:
        setCallWrite(old, region, typedAccessFlags(flags), processor);
        break;
    case 3:
        setCallTryRead(old, region, typedAccessFlags(flags), processor);
        break;
    case 4:
        setCallTryWrite(old, region, typedAccessFlags(flags), processor);
        break;
    default:
        ZLK_ABORT("unimplemented load/store type %u", type);
    }
}

uint64_t windowMiss(vmiProcessorP processor, memDomain *domain, amBlock *block) {
    domain->counters[MEM_CNT_WINDOW_MISS]++;
    memExtSwitchPairBlockWindow(processor, block);
    return 0;
}

} // namespace

uint64_t memWindowMap(vmiProcessorP processor, memRegion **slot, uint64_t address,
                      uint64_t highAddress, uint32_t windowFlags, amBlock *block) {
    memRegion *cached = *slot;
    memDomain *domain = cached->domain;
    uint64_t mask = domain->addressMask;
    if (beyondDomain(domain, address)) {
        // No window past the domain: the block without windows faults the access.
        return windowMiss(processor, domain, block);
    }
    uint64_t low = address & mask;
    if (domain->tbiBit) {
        low = applyTBI(domain, low);
    }
    uint64_t high = (low + uint32_t(highAddress - address)) & mask;
    if (high < low) {
        return windowMiss(processor, domain, block);
    }
    memRegion *region = regionHolds(cached, low) ? cached : memFindInRegion(domain, low);
    if (!region) {
        return windowMiss(processor, domain, block);
    }
    windowWalk walk;
    walkResult result = walkWindow(region, low, high, windowFlags, &walk);
    if (result == walkResult::code && walk.regions <= 2 && asyncStateCurrent != 2) {
        // Keep the window off the code: split the window's part of the code region off when
        // no block lies there.
        memRegion *code = walk.codeRegion;
        uint64_t splitLow = low > code->low ? low : code->low;
        uint64_t splitHigh = high < code->high ? high : code->high;
        if (memSplitCodeRegionNoCode(code, splitLow, splitHigh)) {
            region = memFindInRegion(domain, low);
            result = region ? walkWindow(region, low, high, windowFlags, &walk) : walkResult::miss;
        }
    }
    if (result == walkResult::countedMiss) {
        block = countBlockMiss(block);
    }
    if (result != walkResult::hit) {
        return windowMiss(processor, domain, block);
    }
    region = walk.first;
    if (region != cached) {
        *slot = region;
        domain->counters[MEM_CNT_WINDOW_SET_REGION]++;
        retargetWindow(processor, cached, region, windowFlags);
    }
    domain->counters[MEM_CNT_WINDOW_HIT]++;
    if (memExtGetWindowMissCount(block)) {
        memExtSetWindowMissCount(block, 0);
    }
    return uint64_t(uintptr_t(hostAddress(region, low)));
}

void memWindowMiss(vmiProcessorP processor, memRegion **slot, amBlock *block) {
    memDomain *domain = (*slot)->domain;
    domain->counters[MEM_CNT_WINDOW_MISS]++;
    memExtSwitchPairBlockWindow(processor, countBlockMiss(block));
}
