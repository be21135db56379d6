// Memory windows: mapping, re-targeting of window and typed calls, counted misses that replace
// a block, and windows kept off translated code.

#include "mem_test.h"

namespace {

constexpr uint32_t WF_READ = 0x80;
constexpr uint32_t WF_WRITE = 0x100;
constexpr uint32_t SIZE4 = 32 << MEM_AF_WIDTH_SHIFT;
constexpr uint32_t SIZE8 = 64 << MEM_AF_WIDTH_SHIFT;

uint32_t typed(uint32_t type) { return type << 23; }

struct Windows : MemTest {
    memDomain *d = nullptr;
    vmiProcessorS cpu;
    amBlock block;
    memRegion *slot = nullptr;

    void SetUp() override {
        MemTest::SetUp();
        d = newDomain();
        ram(d, 0, 0xffff);
        touch(d, 0, 0xffff);
        slot = memEmptyRegion(d);
        cpu.inTranslatedCode = true;
        fakes.current = &cpu;
    }
    void TearDown() override {
        fakes.current = nullptr;
        MemTest::TearDown();
    }
    uint64_t map(uint64_t low, uint64_t high, uint32_t flags) {
        return memWindowMap(&cpu, &slot, low, high, flags, &block);
    }
    uint64_t host(uint64_t address) { return uint64_t(uintptr_t(memGetNativeAddress(d, address))); }
};

TEST_F(Windows, HitGivesTheHostAddressAndFillsTheSlot) {
    EXPECT_EQ(map(0x100, 0x10f, WF_READ | SIZE4), host(0x100));
    EXPECT_TRUE(regionHolds(slot, 0x100));
    EXPECT_TRUE(cpu.calls.empty());
    EXPECT_EQ(d->counters[MEM_CNT_WINDOW_HIT], 1u);
    EXPECT_EQ(d->counters[MEM_CNT_WINDOW_SET_REGION], 1u);
    EXPECT_EQ(fakes.pairSwitches, 0u);
    // A region that requires aligned reads needs another window stub...
    memProtectMemory(d, 0x2000, 0x2fff, MEM_PRIV_RWX | MEM_PRIV_ALIGN_R, MEM_PROTECT_SET, "p");
    EXPECT_EQ(map(0x2000, 0x2007, WF_READ | SIZE4), host(0x2000));
    ASSERT_EQ(cpu.calls.size(), 1u);
    EXPECT_EQ(cpu.calls[0], "window " + std::to_string(WF_READ | SIZE4) + " 4");
    EXPECT_EQ(d->counters[MEM_CNT_WINDOW_SET_FUNCTION], 1u);
    // ...and misses when misaligned.
    EXPECT_EQ(map(0x2002, 0x2007, WF_READ | SIZE4), 0u);
    EXPECT_EQ(fakes.pairSwitches, 1u);
    EXPECT_EQ(block.windowMisses, 0u); // a plain miss is not counted against the block
    // A window across a gap in privileges misses; one beyond the domain's regions too.
    memProtectMemory(d, 0x3000, 0x3fff, MEM_PRIV_W, MEM_PROTECT_SET, "p");
    EXPECT_EQ(map(0x2ff8, 0x3007, WF_READ | SIZE4), 0u);
    EXPECT_EQ(map(0x3000, 0x3007, WF_WRITE | SIZE4), host(0x3000));
    EXPECT_EQ(map(0xfff8, 0x10007, WF_READ | SIZE4), 0u);
    EXPECT_EQ(d->counters[MEM_CNT_WINDOW_MISS], 3u);
    EXPECT_CONSISTENT(d);
}

void nothing(vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t) {}

TEST_F(Windows, FourthCountedMissReplacesTheBlock) {
    ASSERT_TRUE(memAddReadCallback(d, 0x4000, 0x4fff, 0, nothing, nullptr, nullptr, "cb"));
    for (int i = 1; i <= 3; i++) {
        EXPECT_EQ(map(0x4000, 0x4007, WF_READ | SIZE4), 0u);
        EXPECT_EQ(block.windowMisses, uint32_t(i));
    }
    EXPECT_EQ(block.replaced, 0u);
    // A hit starts the count again.
    EXPECT_NE(map(0x100, 0x107, WF_READ | SIZE4), 0u);
    EXPECT_EQ(block.windowMisses, 0u);
    for (int i = 0; i < 3; i++) {
        map(0x4000, 0x4007, WF_READ | SIZE4);
    }
    EXPECT_EQ(block.replaced, 0u);
    // The fourth frees the block's record: the switch to the translation without windows works
    // on its replacement.
    amBlock copy;
    block.replacement = &copy;
    memWindowMiss(&cpu, &slot, &block);
    EXPECT_EQ(block.replaced, 1u);
    EXPECT_EQ(block.windowMisses, 0u);
    EXPECT_EQ(fakes.pairSwitches, 7u);
    EXPECT_EQ(fakes.switchedBlock, &copy);
    // So does a fourth miss that a window's mapping counts.
    amBlock other;
    for (int i = 0; i < 3; i++) {
        map(0x4000, 0x4007, WF_READ | SIZE4);
    }
    block.replacement = &other;
    EXPECT_EQ(map(0x4000, 0x4007, WF_READ | SIZE4), 0u);
    EXPECT_EQ(block.replaced, 2u);
    EXPECT_EQ(fakes.switchedBlock, &other);
    block.replacement = nullptr;
    // Parallel threads leave the block's count alone.
    asyncStateCurrent = 2;
    memWindowMiss(&cpu, &slot, &block);
    asyncStateCurrent = 0;
    EXPECT_EQ(block.windowMisses, 0u);
    // A write window over the callbacks' range is fine: they are read callbacks.
    EXPECT_EQ(map(0x4000, 0x4007, WF_WRITE | SIZE4), host(0x4000));
}

// Neighbours whose memory lies apart on the host serve each access but never a window over both:
// such misses recur and count against the block; a neighbour that cannot serve the access (a
// page still to fault in, a right missing) makes a plain miss.
TEST_F(Windows, WindowOverNeighboursApartOnTheHostIsACountedMiss) {
    alignas(8) static uint8_t first[0x1000], second[0x1000];
    ASSERT_TRUE(memMapNativeMemory(d, 0x20000, 0x20fff, MEM_PRIV_RW, first, "first"));
    ASSERT_TRUE(memMapNativeMemory(d, 0x21000, 0x21fff, MEM_PRIV_RW, second, "second"));
    ASSERT_TRUE(memMapNativeMemory(d, 0x22000, 0x22fff, MEM_PRIV_R, second, "readonly"));
    struct Case {
        uint64_t low, high;
        uint32_t flags;
        bool counted;
    } cases[] = {
        {0x20ff8, 0x21007, WF_READ | SIZE8, true},
        {0x20ffc, 0x21003, WF_READ | WF_WRITE | SIZE4, true},
        {0x21ff8, 0x22007, WF_WRITE | SIZE8, false}, // the second page is not writable
        {0x22ff8, 0x23007, WF_READ | SIZE8, false},  // nothing after it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.low);
        block.windowMisses = 0;
        EXPECT_EQ(map(c.low, c.high, c.flags), 0u);
        EXPECT_EQ(block.windowMisses, c.counted ? 1u : 0u);
    }
    // Each half alone is served, from its own host memory.
    EXPECT_EQ(map(0x20ff8, 0x20fff, WF_READ | SIZE8), uint64_t(uintptr_t(first + 0xff8)));
    EXPECT_EQ(map(0x21000, 0x21007, WF_READ | SIZE8), uint64_t(uintptr_t(second)));
    EXPECT_EQ(block.windowMisses, 0u);
    // The fourth such miss in a row replaces the block.
    amBlock copy;
    block.replacement = &copy;
    for (int i = 0; i < 4; i++) {
        map(0x20ff8, 0x21007, WF_READ | SIZE8);
    }
    EXPECT_EQ(block.replaced, 1u);
    EXPECT_EQ(fakes.switchedBlock, &copy);
    block.replacement = nullptr;
}

TEST_F(Windows, TypedAccessesRetargetTheirLoadOrStore) {
    memProtectMemory(d, 0x2000, 0x2fff, MEM_PRIV_RWX | MEM_PRIV_ALIGN_R, MEM_PROTECT_SET, "p");
    uint32_t word = WF_READ | SIZE4 | typed(1) | (1u << 26) | (1u << 28) | 0x1;
    EXPECT_EQ(map(0x2000, 0x2003, word), host(0x2000));
    uint32_t derived = SIZE4 | MEM_AF_WINDOW | MEM_AF_BIG_ENDIAN | MEM_AF_EXTEND_64 | 0x1;
    ASSERT_EQ(cpu.calls.size(), 1u);
    EXPECT_EQ(cpu.calls[0], "read " + std::to_string(derived) + " 4");
    EXPECT_EQ(d->counters[MEM_CNT_WINDOW_SET_FUNCTION], 1u);
    // Stores and probes compare the write class bits, which this region leaves alone.
    slot = memEmptyRegion(d);
    EXPECT_NE(map(0x2000, 0x2003, WF_WRITE | SIZE4 | typed(2)), 0u);
    slot = memEmptyRegion(d);
    EXPECT_NE(map(0x2000, 0x2003, WF_WRITE | SIZE4 | typed(4)), 0u);
    EXPECT_EQ(cpu.calls.size(), 1u);
    slot = memEmptyRegion(d);
    EXPECT_MEM_ABORT(map(0x2000, 0x2003, WF_READ | SIZE4 | typed(5)),
                     "Abort reached. unimplemented load/store type 5");
}

TEST_F(Windows, WriteWindowIsKeptOffTranslatedCode) {
    amDict *dict = fakeDictCreate(d);
    fakeDictAddBlock(dict, 0x1800, 0x180f);
    // A block write below the block leaves [0, 0xfff] without code.
    uint8_t buffer[0x100] = {};
    EXPECT_EQ(memWriteNByteDomain(d, 0xf00, buffer, sizeof buffer, nullptr, 0xf00, MEM_AA_ARTEFACT),
              2u);
    ASSERT_FALSE(hasCode(memFindInRegion(d, 0xf00)));
    ASSERT_TRUE(hasCode(memFindInRegion(d, 0x1000)));
    // The window spans the code-free region and the start of the code region, where no block
    // lies: that part is split off and the window maps.
    EXPECT_EQ(map(0xff8, 0x1007, WF_WRITE | SIZE8), host(0xff8));
    memRegion *r = memFindInRegion(d, 0xff8);
    EXPECT_GE(r->high, 0x1007u);
    EXPECT_FALSE(hasCode(r));
    EXPECT_TRUE(hasCode(memFindInRegion(d, 0x1800)));
    EXPECT_EQ(dict->blocks.size(), 1u);
    // Over the block itself the window misses.
    EXPECT_EQ(map(0x17f8, 0x1807, WF_WRITE | SIZE8), 0u);
    EXPECT_EQ(dict->blocks.size(), 1u);
    EXPECT_CONSISTENT(d);
    fakeDictDelete(dict);
}

} // namespace
