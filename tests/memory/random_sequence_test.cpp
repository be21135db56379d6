// A random sequence of define, protect, map, write and code operations, checked after every
// step against a flat reference memory of types, raw privileges, data and translated blocks.
// The aliased variant bridges the whole space into a second domain first and also works
// through that alias.

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "mem_test.h"

namespace {

constexpr uint64_t SPACE = 0x100000; // four 256 KB granules
// The alias view straddles a host unit boundary, where its regions must stay cut.
constexpr uint64_t ALIAS_BASE = MEM_HOST_UNIT - SPACE / 2;
// Marks an address that no region covers; define stores types 1 to 3, so it cannot be mistaken for
// one of them.
constexpr uint8_t NONE = 0xff;

// Holds one byte per address, indexed by the offset in the space and not by the alias address.
// Types and data are shared by both views, while each view has raw privileges of its own. written
// marks the bytes whose data is known, as the others are not compared.
struct Reference {
    std::vector<uint8_t> type = std::vector<uint8_t>(SPACE, NONE);
    std::vector<uint8_t> raw = std::vector<uint8_t>(SPACE, 0);
    std::vector<uint8_t> aliasRaw = std::vector<uint8_t>(SPACE, MEM_PRIV_RWX);
    std::vector<uint8_t> data = std::vector<uint8_t>(SPACE, 0);
    std::vector<uint8_t> written = std::vector<uint8_t>(SPACE, 0);
};

// Combines the rights of an alias with those of the memory behind it. Read, write and execute need
// both sides, so an alias with R and W over memory with R and X leaves R; the remaining bits are
// set if either side has them. An alias with no effective rights gets none from the master either.
uint32_t aliasEffective(uint8_t type, uint8_t aliasRaw, uint8_t masterRaw) {
    uint32_t eff = effectiveFromRaw(memType(type), aliasRaw);
    if (!eff) {
        return 0;
    }
    return (eff & masterRaw & MEM_PRIV_RWX) | ((eff | masterRaw) & ~MEM_PRIV_RWX & MEM_PRIV_ALL);
}

// Parameters: seed, through an alias, wide demand windows.
class RandomSequence : public MemTest,
                       public ::testing::WithParamInterface<std::tuple<unsigned, bool, bool>> {
  protected:
    // Seeded from the test parameter, so a failing step can be reproduced. Every draw shifts the
    // later ones, so adding or removing one changes the rest of the sequence.
    std::mt19937_64 rng;
    Reference ref;
    memDomain *d = nullptr;
    memDomain *alias = nullptr; // the whole space of d, at ALIAS_BASE
    // The block lists of the fake dictionaries serve as the reference for translated code; their
    // addresses are those of the dictionary's own domain.
    amDict *dict = nullptr;
    amDict *aliasDict = nullptr;

    uint64_t pick(uint64_t n) { return rng() % n; }
    // Takes the alias in about one case of three. Without an alias no random number is drawn.
    bool viaAlias() { return alias && pick(3) == 0; }

    // Picks a range inside the space, two times in three near an address where regions are likely
    // to meet or split. Both ends are inclusive and low never exceeds high.
    void range(uint64_t *low, uint64_t *high) {
        static const uint64_t anchors[] = {0x0, 0x1000, 0x3f000, 0x40000, 0x7ffff, 0x80000,
                                           0xbf800, 0xc0000, 0xfe000};
        uint64_t base = pick(3) ? anchors[pick(std::size(anchors))] + pick(0x4000) - 0x2000
                                : pick(SPACE);
        // Three sizes in four are at most 0x3000 bytes; the others reach 0x60000, enough to cross
        // a 256 KB granule.
        uint64_t size = pick(4) ? 1 + pick(0x3000) : 1 + pick(0x60000);
        // Half of the ranges are widened to whole pages, for example a size of 0x1001 to 0x2000;
        // the rest keep their odd ends.
        if (pick(2)) {
            base &= ~uint64_t(0xfff);
            size = (size + 0xfff) & ~uint64_t(0xfff);
        }
        // An anchor of 0 can put the base below zero. Unsigned arithmetic makes the remainder come
        // out right: 0 + 0x1000 - 0x2000 becomes 0xff000, near the end of the space. The top end
        // is then cut at the last address.
        base %= SPACE;
        *low = base;
        *high = std::min(SPACE - 1, base + size - 1);
    }

    bool defined(uint64_t low, uint64_t high) {
        for (uint64_t a = low; a <= high; a++) {
            if (ref.type[a] == NONE) {
                return false;
            }
        }
        return true;
    }

    uint32_t effective(uint64_t a, bool throughAlias) {
        uint32_t eff = effectiveFromRaw(memType(ref.type[a]), ref.raw[a]);
        return throughAlias ? aliasEffective(ref.type[a], ref.aliasRaw[a], ref.raw[a]) : eff;
    }

    void define() {
        uint64_t low, high;
        range(&low, &high);
        memType type = memType(1 + pick(3)); // ROM, RAM, TRAP
        // Half the time RAM replaces the type drawn, so RAM comes up in two thirds of the
        // definitions.
        if (pick(2)) {
            type = MEM_RAM;
        }
        uint32_t priv = pick(2) ? MEM_PRIV_RWX : uint32_t(pick(0x80));
        bool through = viaAlias();
        memDomain *target = through ? alias : d;
        uint64_t base = through ? ALIAS_BASE : 0;
        ASSERT_TRUE(memDefineMemory(type, base + low, base + high, priv, target, "define"));
        // A definition through the alias lands in the memory behind it, so the type changes for
        // both views, while the privileges go to the view that was used.
        for (uint64_t a = low; a <= high; a++) {
            // Memory defined for the first time starts with full raw privileges, even when the
            // definition came through the alias with fewer.
            if (ref.type[a] == NONE) {
                ref.raw[a] = MEM_PRIV_RWX;
            }
            ref.type[a] = uint8_t(type);
            // Full privileges leave the raw ones alone, so a redefinition does not lift an earlier
            // restriction.
            if (priv != MEM_PRIV_RWX) {
                (through ? ref.aliasRaw : ref.raw)[a] = uint8_t(priv);
            }
        }
    }

    void protect() {
        uint64_t low, high;
        range(&low, &high);
        uint32_t mode = uint32_t(pick(3));
        uint32_t priv = pick(4) ? uint32_t(pick(8)) : uint32_t(pick(0x80));
        bool through = viaAlias();
        uint64_t base = through ? ALIAS_BASE : 0;
        ASSERT_TRUE(memProtectMemory(through ? alias : d, base + low, base + high, priv, mode, "p"));
        for (uint64_t a = low; a <= high; a++) {
            // Protection has no effect where nothing is defined, and a later definition there
            // starts afresh.
            if (ref.type[a] == NONE) {
                continue;
            }
            uint8_t &raw = (through ? ref.aliasRaw : ref.raw)[a];
            // Mode 1 adds the privileges, mode 2 takes them away and mode 0 replaces what was
            // there.
            raw = mode == 1 ? raw | priv : mode == 2 ? raw & ~priv : priv;
        }
    }

    // Works out the mapping result from single addresses: 0 when none could be granted, 2 when all
    // were, 1 for a mixture. A range half in readable RAM and half undefined gives 1 for a read.
    uint32_t expectedMapResult(uint64_t low, uint64_t high, uint32_t priv, bool through) {
        bool any = false, allowedAny = false, refusedAny = false, all = true;
        for (uint64_t a = low; a <= high; a++) {
            if (ref.type[a] == NONE) {
                all = false;
                continue;
            }
            any = true;
            uint32_t eff = effective(a, through) & MEM_PRIV_RWX;
            // Without requested privileges anything but a trap counts as granted; otherwise every
            // requested bit must be present.
            bool ok = priv ? (eff & priv) == priv : ref.type[a] != MEM_TRAP;
            (ok ? allowedAny : refusedAny) = true;
        }
        if (!any || !allowedAny) {
            return 0;
        }
        return (refusedAny || !all) ? 1 : 2;
    }

    void map() {
        uint64_t low, high;
        range(&low, &high);
        uint32_t priv = uint32_t(pick(8));
        bool through = viaAlias();
        memDomain *target = through ? alias : d;
        uint64_t base = through ? ALIAS_BASE : 0;
        ASSERT_EQ(touch(target, base + low, base + high, priv),
                  expectedMapResult(low, high, priv, through))
            << std::hex << low << ":" << high << (through ? " through the alias" : "");
        // Regions refused for lack of privileges must be mapped as well, so the check does not
        // depend on the result above.
        for (memRegion *r = getFirstRegionInRange(base + low, base + high, target);
             r && r->low <= base + high; r = r->next) {
            ASSERT_TRUE(isMapped(r) || isTrap(r)) << std::hex << r->low;
        }
    }

    void write() {
        uint64_t low, high;
        range(&low, &high);
        bool through = viaAlias();
        memDomain *target = through ? alias : d;
        uint64_t base = through ? ALIAS_BASE : 0;
        // Asks for no privileges, so ROM and protected memory get mapped too; the bytes are then
        // stored through the host pointer, where privileges do not apply.
        touch(target, base + low, base + high, 0);
        for (memRegion *r = getFirstRegionInRange(base + low, base + high, target);
             r && r->low <= base + high; r = r->next) {
            if (!isMapped(r)) {
                continue;
            }
            // Regions can reach beyond the range at either end, so the loop keeps to the part they
            // share.
            for (uint64_t a = std::max(base + low, r->low); a <= std::min(base + high, r->high); a++) {
                uint8_t *p = hostAddress(r, a);
                *p = uint8_t(rng());
                ref.data[a - base] = *p;
                ref.written[a - base] = 1;
            }
        }
    }

    void code() {
        uint64_t low, high;
        range(&low, &high);
        // Blocks and invalidated ranges are at most 128 bytes long.
        high = std::min(high, low + 0x7f);
        bool through = viaAlias();
        amDict *target = through ? aliasDict : dict;
        uint64_t base = through ? ALIAS_BASE : 0;
        switch (pick(3)) {
        case 0:
            // A block is added only where every byte is defined, in the view it is added through.
            if (defined(low, high)) {
                fakeDictAddBlock(target, base + low, base + high);
            }
            break;
        case 1:
            if (!target->blocks.empty()) {
                size_t i = pick(target->blocks.size());
                // A copy, because the bounds are needed after the entry is erased. The unmarking
                // must cover the very range that was marked, or the region's block count would no
                // longer match the list.
                auto block = target->blocks[i];
                target->blocks.erase(target->blocks.begin() + long(i));
                memMarkHasCode(target->domain, block.first,
                               uint32_t(block.second - block.first + 1), false);
            }
            break;
        default:
            memInvalidateCodeForDomain(target->domain, base + low, base + high, pick(2));
            // Invalidating through one view must remove the blocks of both, since they were
            // translated from the same memory. Each list is compared in its own addresses, hence
            // the separate base.
            for (amDict *dd : {dict, aliasDict}) {
                uint64_t b = dd == aliasDict ? ALIAS_BASE : 0;
                for (auto &block : dd ? dd->blocks : std::vector<std::pair<uint64_t, uint64_t>>()) {
                    ASSERT_FALSE(block.first <= b + high && block.second >= b + low)
                        << "block left in range";
                }
            }
        }
    }

    static uint32_t overlapping(amDict *dd, uint64_t low, uint64_t high) {
        uint32_t n = 0;
        for (auto &b : dd ? dd->blocks : std::vector<std::pair<uint64_t, uint64_t>>()) {
            n += b.first <= high && b.second >= low;
        }
        return n;
    }

    static bool uniform(const std::vector<uint8_t> &v, uint64_t first, uint64_t count, uint8_t value) {
        const uint8_t *p = v.data() + first;
        return std::all_of(p, p + count, [value](uint8_t x) { return x == value; });
    }

    // Plain comparisons, reported only on failure: this runs over the whole space every step.
    void checkDomain(memDomain *target, uint64_t base) {
        ASSERT_EQ(memCheckDomain(target), "");
        bool through = target == alias;
        // The next address not yet accounted for. Everything between it and the start of the next
        // region must be undefined in the reference.
        uint64_t expected = base;
        for (memRegion *r = target->firstRegion; r; r = r->next) {
            ASSERT_GE(r->low, base);
            ASSERT_LT(r->high, base + SPACE);
            for (uint64_t a = expected; a < r->low; a++) {
                if (ref.type[a - base] != NONE) {
                    FAIL() << "no region at 0x" << std::hex << a;
                }
            }
            uint64_t first = r->low - base, count = r->high - r->low + 1;
            const std::vector<uint8_t> &raws = through ? ref.aliasRaw : ref.raw;
            if (isSlave(r) && !getSlaveWords(r)->master) {
                // Not resolved yet: only its own rights are known, and nothing is mapped.
                if (!uniform(raws, first, count, uint8_t(rawPriv(r))) || isMapped(r)) {
                    FAIL() << "unresolved alias differs in 0x" << std::hex << r->low << ":"
                           << r->high;
                }
                ASSERT_EQ(overlapping(aliasDict, r->low, r->high), 0u);
                expected = r->high + 1;
                continue;
            }
            // A region must be uniform in type and in the raw privileges of both views, so a
            // protection set through the alias also cuts the regions of the memory behind it.
            // Given that, comparing the effective privileges at the first address covers the whole
            // region.
            if (!uniform(ref.type, first, count, uint8_t(regionType(r))) ||
                !uniform(raws, first, count, uint8_t(rawPriv(r))) ||
                (!through && !uniform(ref.aliasRaw, first, count, ref.aliasRaw[first])) ||
                (through && !uniform(ref.raw, first, count, ref.raw[first])) ||
                effective(first, through) != effPriv(r)) {
                FAIL() << "type or privileges differ in 0x" << std::hex << r->low << ":" << r->high;
            }
            const uint8_t *host = isMapped(r) ? hostAddress(r, r->low) : nullptr;
            for (uint64_t i = 0; i < count; i++) {
                // A byte once written must still be mapped and hold its value, whatever splits,
                // merges or redefinitions came since.
                if (ref.written[first + i] && (!host || host[i] != ref.data[first + i])) {
                    FAIL() << "data differs at 0x" << std::hex << r->low + i;
                }
            }
            uint32_t blocks = overlapping(through ? aliasDict : dict, r->low, r->high);
            // A region of the underlying domain counts the blocks of both views, while an alias
            // region counts those of its own dictionary alone.
            if (!through) {
                blocks += overlapping(aliasDict, r->low + ALIAS_BASE, r->high + ALIAS_BASE);
            }
            ASSERT_EQ(blockNum(r), blocks) << std::hex << r->low << ":" << r->high;
            expected = r->high + 1;
        }
        for (uint64_t a = expected; a < base + SPACE; a++) {
            if (ref.type[a - base] != NONE) {
                FAIL() << "no region at 0x" << std::hex << a;
            }
        }
    }

    void check() {
        // A fatal assertion leaves just the function it is in, so each level has to test for it to
        // stop at the first difference.
        ASSERT_NO_FATAL_FAILURE(checkDomain(d, 0));
        if (alias) {
            ASSERT_NO_FATAL_FAILURE(checkDomain(alias, ALIAS_BASE));
        }
        // Samples the public address lookup as well, because checkDomain reads through the region
        // list.
        for (int i = 0; i < 16; i++) {
            uint64_t a = pick(SPACE);
            if (ref.written[a]) {
                ASSERT_EQ(*static_cast<uint8_t *>(memGetNativeAddress(d, a)), ref.data[a]);
            }
        }
    }
};

TEST_P(RandomSequence, MatchesFlatReference) {
    rng.seed(std::get<0>(GetParam()));
    memStaticsInst.smallDemandWindows = !std::get<2>(GetParam());
    d = newDomain("random", 24);
    dict = fakeDictCreate(d);
    if (std::get<1>(GetParam())) {
        alias = newDomain("alias", 32);
        aliasDict = fakeDictCreate(alias);
        ASSERT_TRUE(memDefineBridge(d, alias, 0, SPACE - 1, ALIAS_BASE, nullptr, false,
                                    MEM_PRIV_RWX, 0, 0, "alias"));
        // The bridge leaves trap memory with full privileges behind the whole range, so in this
        // variant no address is undefined from here on.
        std::fill(ref.type.begin(), ref.type.end(), uint8_t(MEM_TRAP));
        std::fill(ref.raw.begin(), ref.raw.end(), uint8_t(MEM_PRIV_RWX));
    }
    for (int step = 0; step < 400; step++) {
        switch (pick(6)) {
        case 0:
            ASSERT_NO_FATAL_FAILURE(define());
            break;
        case 1:
            ASSERT_NO_FATAL_FAILURE(protect());
            break;
        case 2:
            ASSERT_NO_FATAL_FAILURE(map());
            break;
        case 3:
            ASSERT_NO_FATAL_FAILURE(write());
            break;
        // Covers two of the six draws, so code operations come up twice as often as each of the
        // others.
        default:
            ASSERT_NO_FATAL_FAILURE(code());
        }
        ASSERT_NO_FATAL_FAILURE(check()) << "after step " << step;
    }
    if (aliasDict) {
        fakeDictDelete(aliasDict);
        // Set to null so that overlapping finds no blocks. The last check thereby demands that
        // deleting the dictionaries brought every region's block count back to zero.
        aliasDict = nullptr;
    }
    fakeDictDelete(dict);
    dict = nullptr;
    check();
}

// Six seeds, with and without the alias and with both window sizes, make 24 sequences of 400
// steps.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomSequence,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u, 5u, 6u),
                                            ::testing::Bool(), ::testing::Bool()));

} // namespace
