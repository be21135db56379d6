// A random sequence of define, protect, map, write and code operations, checked after every
// step against a flat reference memory of types, raw privileges, data and translated blocks.

#include <random>
#include <vector>

#include "mem_test.h"

namespace {

constexpr uint64_t SPACE = 0x100000; // four 256 KB granules
constexpr uint8_t NONE = 0xff;

struct Reference {
    std::vector<uint8_t> type = std::vector<uint8_t>(SPACE, NONE);
    std::vector<uint8_t> raw = std::vector<uint8_t>(SPACE, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(SPACE, 0);
    std::vector<bool> written = std::vector<bool>(SPACE, false);
};

class RandomSequence : public MemTest, public ::testing::WithParamInterface<unsigned> {
  protected:
    std::mt19937_64 rng;
    Reference ref;
    memDomain *d = nullptr;
    amDict *dict = nullptr;

    uint64_t pick(uint64_t n) { return rng() % n; }

    void range(uint64_t *low, uint64_t *high) {
        static const uint64_t anchors[] = {0x0, 0x1000, 0x3f000, 0x40000, 0x7ffff, 0x80000,
                                           0xbf800, 0xc0000, 0xfe000};
        uint64_t base = pick(3) ? anchors[pick(std::size(anchors))] + pick(0x4000) - 0x2000
                                : pick(SPACE);
        uint64_t size = pick(4) ? 1 + pick(0x3000) : 1 + pick(0x60000);
        if (pick(2)) {
            base &= ~uint64_t(0xfff);
            size = (size + 0xfff) & ~uint64_t(0xfff);
        }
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

    void define() {
        uint64_t low, high;
        range(&low, &high);
        memType type = memType(1 + pick(3)); // ROM, RAM, TRAP
        if (pick(2)) {
            type = MEM_RAM;
        }
        uint32_t priv = pick(2) ? MEM_PRIV_RWX : uint32_t(pick(0x80));
        ASSERT_TRUE(memDefineMemory(type, low, high, priv, d, "define"));
        for (uint64_t a = low; a <= high; a++) {
            if (ref.type[a] == NONE) {
                ref.raw[a] = MEM_PRIV_RWX;
            }
            ref.type[a] = uint8_t(type);
            if (priv != MEM_PRIV_RWX) {
                ref.raw[a] = uint8_t(priv);
            }
        }
    }

    void protect() {
        uint64_t low, high;
        range(&low, &high);
        uint32_t mode = uint32_t(pick(3));
        uint32_t priv = pick(4) ? uint32_t(pick(8)) : uint32_t(pick(0x80));
        ASSERT_TRUE(memProtectMemory(d, low, high, priv, mode, "protect"));
        for (uint64_t a = low; a <= high; a++) {
            if (ref.type[a] == NONE) {
                continue;
            }
            uint8_t &raw = ref.raw[a];
            raw = mode == 1 ? raw | priv : mode == 2 ? raw & ~priv : priv;
        }
    }

    uint32_t expectedMapResult(uint64_t low, uint64_t high, uint32_t priv) {
        bool any = false, allowedAny = false, refusedAny = false, all = true;
        for (uint64_t a = low; a <= high; a++) {
            if (ref.type[a] == NONE) {
                all = false;
                continue;
            }
            any = true;
            uint32_t eff = effectiveFromRaw(memType(ref.type[a]), ref.raw[a]) & MEM_PRIV_RWX;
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
        uint32_t expected = expectedMapResult(low, high, priv);
        ASSERT_EQ(touch(d, low, high, priv), expected) << std::hex << low << ":" << high;
        for (memRegion *r = getFirstRegionInRange(low, high, d); r && r->low <= high; r = r->next) {
            ASSERT_TRUE(isMapped(r) || isTrap(r)) << std::hex << r->low;
        }
    }

    void write() {
        uint64_t low, high;
        range(&low, &high);
        touch(d, low, high, 0);
        for (memRegion *r = getFirstRegionInRange(low, high, d); r && r->low <= high; r = r->next) {
            if (!isMapped(r)) {
                continue;
            }
            for (uint64_t a = std::max(low, r->low); a <= std::min(high, r->high); a++) {
                uint8_t *p = hostAddress(r, a);
                *p = uint8_t(rng());
                ref.data[a] = *p;
                ref.written[a] = true;
            }
        }
    }

    void code() {
        uint64_t low, high;
        range(&low, &high);
        high = std::min(high, low + 0x7f);
        switch (pick(3)) {
        case 0:
            if (defined(low, high)) {
                fakeDictAddBlock(dict, low, high);
            }
            break;
        case 1:
            if (!dict->blocks.empty()) {
                size_t i = pick(dict->blocks.size());
                auto block = dict->blocks[i];
                dict->blocks.erase(dict->blocks.begin() + long(i));
                memMarkHasCode(d, block.first, uint32_t(block.second - block.first + 1), false);
            }
            break;
        default:
            memInvalidateCodeForDomain(d, low, high, pick(2));
            for (auto &b : dict->blocks) {
                ASSERT_FALSE(b.first <= high && b.second >= low) << "block left in range";
            }
        }
    }

    // Plain comparisons, reported only on failure: this runs over the whole space every step.
    void check() {
        ASSERT_EQ(memCheckDomain(d), "");
        uint64_t expected = 0;
        for (memRegion *r = d->firstRegion; r; r = r->next) {
            ASSERT_LT(r->high, SPACE);
            for (uint64_t a = expected; a < r->low; a++) {
                if (ref.type[a] != NONE) {
                    FAIL() << "no region at 0x" << std::hex << a;
                }
            }
            uint8_t type = uint8_t(regionType(r)), raw = uint8_t(rawPriv(r));
            const uint8_t *host = isMapped(r) ? hostAddress(r, 0) : nullptr;
            for (uint64_t a = r->low; a <= r->high; a++) {
                if (ref.type[a] != type || ref.raw[a] != raw) {
                    FAIL() << "type or privileges differ at 0x" << std::hex << a;
                }
                if (ref.written[a] && (!host || host[a] != ref.data[a])) {
                    FAIL() << "data differs at 0x" << std::hex << a;
                }
            }
            uint32_t blocks = 0;
            for (auto &b : dict->blocks) {
                blocks += b.first <= r->high && b.second >= r->low;
            }
            ASSERT_EQ(blockNum(r), blocks) << std::hex << r->low << ":" << r->high;
            expected = r->high + 1;
        }
        for (uint64_t a = expected; a < SPACE; a++) {
            if (ref.type[a] != NONE) {
                FAIL() << "no region at 0x" << std::hex << a;
            }
        }
        for (int i = 0; i < 16; i++) {
            uint64_t a = pick(SPACE);
            if (ref.written[a]) {
                ASSERT_EQ(*static_cast<uint8_t *>(memGetNativeAddress(d, a)), ref.data[a]);
            }
        }
    }
};

TEST_P(RandomSequence, MatchesFlatReference) {
    rng.seed(GetParam());
    d = newDomain("random", 24);
    dict = fakeDictCreate(d);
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
        default:
            ASSERT_NO_FATAL_FAILURE(code());
        }
        ASSERT_NO_FATAL_FAILURE(check()) << "after step " << step;
    }
    fakeDictDelete(dict);
    check();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSequence, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

} // namespace
