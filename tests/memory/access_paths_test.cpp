// The slow paths of translated code against a fake call site: slot refresh and re-targeting,
// region lookup, alignment snaps, wrapping and split accesses, writes into translated code,
// device and probe paths, and the stack refresh.

#include <cstring>

#include "mem_test.h"

namespace {

constexpr uint32_t B4 = 32 << MEM_AF_WIDTH_SHIFT;
constexpr uint32_t B2 = 16 << MEM_AF_WIDTH_SHIFT;

struct AccessPaths : MemTest {
    memDomain *d = nullptr;
    vmiProcessorS cpu;

    void SetUp() override {
        MemTest::SetUp();
        d = newDomain();
        cpu.inTranslatedCode = true;
        cpu.dataDomain = d;
        cpu.slot = memEmptyRegion(d);
        fakes.current = &cpu;
    }
    void TearDown() override {
        fakes.current = nullptr;
        MemTest::TearDown();
    }
    void poke(uint64_t address, uint32_t value) {
        memWrite4ByteDomain(d, address, 0, value, MEM_AA_ARTEFACT);
    }
    uint32_t peek(uint64_t address) { return memRead4ByteDomain(d, address, 0, MEM_AA_ARTEFACT); }
};

TEST_F(AccessPaths, SlotFollowsRegionsAndCallFollowsClass) {
    ram(d, 0, 0xffff);
    poke(0x100, 0x11223344);
    EXPECT_EQ(memRead_B4_AL0(0x100, B4), 0x11223344u);
    memRegion *first = cpu.slot;
    EXPECT_TRUE(regionHolds(first, 0x100));
    EXPECT_TRUE(cpu.calls.empty()); // the empty region and RAM share a class
    EXPECT_EQ(d->counters[MEM_CNT_READ_SET_REGION], 1u);

    // Another region of the same class: the slot changes, the call does not.
    memProtectMemory(d, 0x8000, 0x8fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    memRead_B4_AL0(0x8000, B4);
    EXPECT_TRUE(regionHolds(cpu.slot, 0x8000));
    EXPECT_TRUE(cpu.calls.empty());

    // A region that requires aligned reads needs another stub.
    memProtectMemory(d, 0x9000, 0x9fff, MEM_PRIV_RWX | MEM_PRIV_ALIGN_R, MEM_PROTECT_SET, "p");
    memRead_B4_AL0(0x9000, B4);
    ASSERT_EQ(cpu.calls.size(), 1u);
    EXPECT_EQ(cpu.calls[0], "read " + std::to_string(B4) + " 4");
    EXPECT_EQ(d->counters[MEM_CNT_READ_SET_FUNCTION], 1u);

    // Writes compare the write bits only: a read-alignment region keeps the write stub.
    memWrite_B4_AL0(0x9004, B4, 7);
    EXPECT_EQ(cpu.calls.size(), 1u);
    EXPECT_EQ(peek(0x9004), 7u);

    // Without a call site nothing is refreshed.
    cpu.inTranslatedCode = false;
    memRegion *slot = cpu.slot;
    EXPECT_EQ(memRead_B4_AL0(0x100, B4), 0x11223344u);
    EXPECT_EQ(cpu.slot, slot);
    EXPECT_CONSISTENT(d);
}

TEST_F(AccessPaths, LookupKeepsTheClassOfTheSlot) {
    ram(d, 0, 0xffff);
    touch(d, 0, 0xffff);
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    memProtectMemory(d, 0x2000, 0x2fff, MEM_PRIV_RWX | MEM_PRIV_ALIGN_W, MEM_PROTECT_SET, "p");
    memRegion *low = memFindInRegion(d, 0);
    cpu.slot = low;
    memRegion *found = memLookupRegion(0x1004, &cpu.slot);
    EXPECT_TRUE(regionHolds(found, 0x1004));
    EXPECT_EQ(cpu.slot, found);
    EXPECT_EQ(low->hint, found);
    EXPECT_EQ(d->counters[MEM_CNT_FAST_LOOKUP], 1u);
    // Another class never enters the slot.
    EXPECT_EQ(memLookupRegion(0x2004, &cpu.slot), found);
    EXPECT_EQ(cpu.slot, found);
    // Nothing there: the slot stays.
    EXPECT_EQ(memLookupRegion(0x20000, &cpu.slot), found);
    // A new slot holds the empty region, whose hint is never redirected.
    cpu.slot = memEmptyRegion(d);
    EXPECT_TRUE(regionHolds(memLookupRegion(0x10, &cpu.slot), 0x10));
    EXPECT_EQ(memEmptyRegion(d)->hint, memEmptyRegion(d));
}

TEST_F(AccessPaths, AlignmentSnapAndRefusal) {
    ram(d, 0, 0xffff);
    poke(0x1000, 0x11223344);
    poke(0x1004, 0x55667788);
    uint64_t seenAddress = 0;
    fakes.rdAlign = [&](memDomain *, uint64_t a, uint32_t, void *, uint32_t) {
        seenAddress = a;
        return uint32_t(4 | (8 << 8));
    };
    // Snapped to 0x1000 and rotated left by 8 bits.
    EXPECT_EQ(memRead_B4_AL1(0x1002, B4 | MEM_AF_ALIGN), 0x22334411u);
    EXPECT_EQ(seenAddress, 0x1002u);
    // Aligned accesses never ask.
    seenAddress = 0;
    EXPECT_EQ(memRead_B4_AL1(0x1004, B4 | MEM_AF_ALIGN), 0x55667788u);
    EXPECT_EQ(seenAddress, 0u);

    struct {
        const char *what;
        std::function<uint32_t(memDomain *, uint64_t, uint32_t, void *, uint32_t)> handler;
        uint32_t expected;
    } cases[] = {
        {"refused", [](memDomain *, uint64_t, uint32_t, void *, uint32_t) { return 0u; },
         0xbadc0de4u},
        {"handler wrote the value",
         [](memDomain *, uint64_t, uint32_t, void *b, uint32_t) {
             *static_cast<uint32_t *>(b) = 0xcafef00d;
             return 0u;
         },
         0xcafef00du},
        {"snap that moved the PC",
         [this](memDomain *, uint64_t, uint32_t, void *, uint32_t) {
             cpu.pcSet = true;
             return uint32_t(4);
         },
         0xbadc0de4u},
    };
    for (auto &c : cases) {
        cpu.pcSet = false;
        fakes.rdAlign = c.handler;
        EXPECT_EQ(memRead_B4_AL1(0x1001, B4 | MEM_AF_ALIGN), c.expected) << c.what;
    }
    cpu.pcSet = false;

    // A write snap rotates the value before the aligned store; a refused one stores nothing.
    fakes.wrAlign = [](memDomain *, uint64_t, uint32_t, void *, uint32_t) {
        return uint32_t(4 | (8 << 8));
    };
    memWrite_B4_AL1(0x2003, B4 | MEM_AF_ALIGN, 0xaabbccdd);
    EXPECT_EQ(peek(0x2000), 0xbbccddaau);
    fakes.wrAlign = [](memDomain *, uint64_t, uint32_t, void *, uint32_t) { return 0u; };
    memWrite_B4_AL1(0x2005, B4 | MEM_AF_ALIGN, 0x12345678);
    EXPECT_EQ(peek(0x2004), 0u);
    EXPECT_EQ(peek(0x2005), 0u);
}

TEST_F(AccessPaths, WrappingAccessesSplitByTheMask) {
    memDomain *wide = newDomain("wide", 64);
    cpu.dataDomain = wide;
    cpu.slot = memEmptyRegion(wide);
    EXPECT_TRUE(memDefineMemory(MEM_RAM, 0, 0xfff, MEM_PRIV_RWX, wide, "low"));
    EXPECT_TRUE(memDefineMemory(MEM_RAM, ~0ull - 0xfff, ~0ull, MEM_PRIV_RWX, wide, "top"));
    memWrite4ByteDomain(wide, ~0ull - 3, 0, 0x44332211, MEM_AA_ARTEFACT);
    memWrite4ByteDomain(wide, 0, 0, 0x88776655, MEM_AA_ARTEFACT);
    // Even with the top region cached the access is split: its last bytes lie at address 0.
    cpu.slot = memFindInRegion(wide, ~0ull);
    EXPECT_EQ(memRead_B4_AL0(~0ull - 1, B4 | MEM_AF_ADDR64), 0x66554433u);
    memWrite_B4_AL0(~0ull, B4 | MEM_AF_ADDR64, 0xa1b2c3d4);
    EXPECT_EQ(memRead1ByteDomain(wide, ~0ull, MEM_AA_ARTEFACT), 0xd4);
    EXPECT_EQ(memRead4ByteDomain(wide, 0, 0, MEM_AA_ARTEFACT), 0x88a1b2c3u);

    // In a 32-bit domain the wrap happens at 2^32.
    ram(d, 0, 0xffffffff);
    cpu.dataDomain = d;
    cpu.slot = memEmptyRegion(d);
    poke(0, 0x04030201);
    memWrite1ByteDomain(d, 0xffffffff, 0xff, MEM_AA_ARTEFACT);
    EXPECT_EQ(memRead_B2_AL0(0xffffffff, B2), 0x01ffu);
    EXPECT_CONSISTENT(d);
    EXPECT_CONSISTENT(wide);
}

void abortingRead(vmiProcessorP processor, uint64_t, uint32_t, void *, void *user, uint64_t) {
    (*static_cast<int *>(user))++;
    memExtSetRWAbort(processor, true);
}

TEST_F(AccessPaths, SplitAccessStopsAfterAnAbortedFirstHalf) {
    ram(d, 0, 0x1fff);
    poke(0xffc, 0x44332211);
    poke(0x1000, 0x88776655);
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    // Different privileges: two 2-byte accesses.
    EXPECT_EQ(memRead_B4_AL0(0xffe, B4), 0x66554433u);
    int calls = 0;
    ASSERT_TRUE(memAddReadCallback(d, 0xf00, 0xfff, 0, abortingRead, nullptr, &calls, "cb"));
    EXPECT_EQ(memRead_B4_AL0(0xffe, B4), 0x4433u);
    EXPECT_EQ(calls, 1);
    // Contiguous regions that behave as one serve one access: the abort flag is left alone.
    memDomain *other = newDomain("other");
    cpu.dataDomain = other;
    cpu.slot = memEmptyRegion(other);
    ram(other, 0, 0xfffff);
    touch(other, MEM_256K - 0x10, MEM_256K + 0x10);
    // Regions never merge at a 256 KB boundary: the two halves keep equal attributes and delta.
    memProtectMemory(other, MEM_256K, MEM_256K + 0xfff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    memProtectMemory(other, MEM_256K, MEM_256K + 0xfff, MEM_PRIV_RWX, MEM_PROTECT_SET, "p");
    ASSERT_NE(memFindInRegion(other, MEM_256K - 1), memFindInRegion(other, MEM_256K));
    cpu.rwAbort = true;
    memRead_B4_AL0(MEM_256K - 2, B4);
    EXPECT_TRUE(cpu.rwAbort);
    cpu.rwAbort = false;
    EXPECT_CONSISTENT(d);
}

struct AccessPathsCode : AccessPaths {
    amDict *dict = nullptr;
    void SetUp() override {
        AccessPaths::SetUp();
        ram(d, 0, 0xffff);
        touch(d, 0, 0xffff);
        dict = fakeDictCreate(d);
    }
    void TearDown() override {
        fakeDictDelete(dict);
        AccessPaths::TearDown();
    }
};

TEST_F(AccessPathsCode, WriteIntoCodeInvalidatesBlocksFirst) {
    poke(0x104, 0x11111111);
    fakeDictAddBlock(dict, 0x100, 0x10f);
    fakeDictAddBlock(dict, 0x200, 0x20f);
    memWrite_B4_AL0(0x104, B4, 0x22222222);
    ASSERT_EQ(dict->blocks.size(), 1u);
    EXPECT_EQ(dict->blocks[0].first, 0x200u);
    EXPECT_EQ(dict->log.back(), "invalidate 3");
    EXPECT_EQ(peek(0x104), 0x22222222u);
    memRegion *r = memFindInRegion(d, 0x104);
    EXPECT_TRUE(hasCode(r));
    EXPECT_TRUE(r->code & MR_CODE_MARK27);
    EXPECT_CONSISTENT(d);
}

TEST_F(AccessPathsCode, WriteBesideCodeSplitsOffACodeFreeRegion) {
    fakeDictAddBlock(dict, 0x200, 0x20f);
    fakeDictAddBlock(dict, 0x400, 0x40f);
    memWrite_B4_AL0(0x300, B4, 0x5a5a5a5a);
    memRegion *r = memFindInRegion(d, 0x300);
    EXPECT_FALSE(hasCode(r));
    EXPECT_EQ(r->low, 0x300u);
    EXPECT_EQ(r->high, 0x303u);
    EXPECT_EQ(cpu.slot, r); // further writes here take the stub's direct path
    EXPECT_EQ(r->writeLow, 0x300u);
    EXPECT_EQ(dict->blocks.size(), 2u);
    // The next write joins the code-free piece, which then reaches the next block.
    memWrite_B4_AL0(0x304, B4, 0x6b6b6b6b);
    r = memFindInRegion(d, 0x304);
    EXPECT_FALSE(hasCode(r));
    EXPECT_EQ(r->low, 0x300u);
    EXPECT_EQ(r->high, 0x3ffu);
    EXPECT_TRUE(memFindInRegion(d, 0x400)->code & MR_CODE_MARK28);
    EXPECT_EQ(peek(0x300), 0x5a5a5a5au);
    EXPECT_EQ(peek(0x304), 0x6b6b6b6bu);
    EXPECT_TRUE(hasCode(memFindInRegion(d, 0x200)));
    EXPECT_CONSISTENT(d);
}

struct deviceCounts {
    int reads = 0;
    int writes = 0;
};

void countRead(vmiProcessorP, uint64_t, uint32_t bytes, void *value, void *user, uint64_t, bool,
               uint32_t) {
    static_cast<deviceCounts *>(user)->reads++;
    memset(value, 0x42, bytes);
}

void countWrite(vmiProcessorP, uint64_t, uint32_t, const void *, void *user, uint64_t, uint32_t) {
    static_cast<deviceCounts *>(user)->writes++;
}

TEST_F(AccessPaths, DeviceWritesSeeChangesOrEveryWrite) {
    deviceCounts quiet, every;
    memCreateDevice(0x1000, 0x1fff, MEM_PRIV_RWX, d, countRead, countWrite, &quiet, false, false, "q");
    memCreateDevice(0x2000, 0x2fff, MEM_PRIV_RWX, d, countRead, countWrite, &every, false, true, "e");
    // The first access maps the device range and leaves its region in the slot with the stub
    // that calls the region paths.
    memWrite_B4_AL0(0x1000, B4, 0);
    EXPECT_EQ(quiet.writes, 0); // nothing changed
    ASSERT_EQ(cpu.calls.size(), 1u);
    EXPECT_EQ(cpu.calls[0], "write " + std::to_string(B4) + " 2");
    memRegion *q = cpu.slot;
    memWriteRegion_B4(q, 0x1000, 5);
    memWriteRegion_B4(q, 0x1000, 5);
    EXPECT_EQ(quiet.writes, 1);
    memWrite_B4_AL0(0x2000, B4, 0);
    memWriteRegion_B4(cpu.slot, 0x2000, 0);
    EXPECT_EQ(every.writes, 2);
    EXPECT_EQ(memReadRegion_B4(q, 0x1000), 0x42424242u);
    EXPECT_EQ(memReadRegion_B2(q, 0x1000), 0x4242u);
    EXPECT_EQ(quiet.reads, 2);
    // A parallel thread suspends first and then finds the region gone: the full path serves.
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    asyncStateCurrent = 2;
    memWriteRegion_B4(q, 0x1000, 9);
    EXPECT_EQ(fakes.log.back(), "suspend 3");
    EXPECT_EQ(quiet.writes, 1);
}

TEST_F(AccessPaths, ProbesCheckWithoutMovingData) {
    ram(d, 0, 0xffff);
    poke(0x100, 0x12345678);
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    std::vector<std::pair<uint64_t, uint32_t>> refused;
    fakes.wrPriv = [&](memDomain *, uint64_t a, uint32_t s, void *, uint32_t) {
        refused.push_back({a, s});
        return false;
    };
    memTryWrite_B16_AL0(0x1008, 128 << MEM_AF_WIDTH_SHIFT);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], std::make_pair(uint64_t(0x1008), 16u));
    memTryRead_B16_AL0(0x1008, 128 << MEM_AF_WIDTH_SHIFT);
    EXPECT_TRUE(regionHolds(cpu.slot, 0x1008));
    memTryWrite_B4_AL0(0x100, B4);
    EXPECT_EQ(refused.size(), 1u);
    EXPECT_EQ(peek(0x100), 0x12345678u);
    // An aligned probe of a misaligned address asks the processor and stops when refused.
    int asked = 0;
    fakes.rdAlign = [&](memDomain *, uint64_t, uint32_t, void *b, uint32_t) {
        asked++;
        EXPECT_EQ(b, nullptr);
        return 0u;
    };
    memTryRead_B8_AL1(0x104, (64 << MEM_AF_WIDTH_SHIFT) | MEM_AF_ALIGN);
    EXPECT_EQ(asked, 1);
}

// A processor whose addresses are wider than the domain (RV64 on a 32-bit bus): an address with
// bits above the domain reaches no memory. Every slow path raises the privilege exception with
// the full address, a read gives the no-access pattern, and the low copy of the address is
// never touched; the privilege query of such an address finds none.
TEST_F(AccessPaths, AddressesBeyondTheDomainFaultWithTheirFullAddress) {
    ram(d, 0, 0xffffffff);
    poke(0x100, 0x12345678);
    std::vector<std::pair<char, uint64_t>> raised;
    fakes.rdPriv = [&](memDomain *, uint64_t a, uint32_t, void *, uint32_t) {
        raised.push_back({'r', a});
        return true;
    };
    fakes.wrPriv = [&](memDomain *, uint64_t a, uint32_t, void *, uint32_t) {
        raised.push_back({'w', a});
        return true;
    };
    const uint64_t beyond = 0x100000100ull;
    constexpr uint32_t B8 = 64 << MEM_AF_WIDTH_SHIFT;
    EXPECT_EQ(memRead_B4_AL0(beyond, B4 | MEM_AF_ADDR64), 0xbadc0de4u);
    EXPECT_EQ(memRead_B8_AL1(beyond, B8 | MEM_AF_ADDR64 | MEM_AF_ALIGN), 0xbadc0de4badc0de4ull);
    memWrite_B4_AL0(beyond, B4 | MEM_AF_ADDR64, 0x55);
    memTryWrite_B4_AL0(0xffffffff00000100ull, B4 | MEM_AF_ADDR64);
    memTryRead_B4_AL0(beyond, B4 | MEM_AF_ADDR64);
    const std::vector<std::pair<char, uint64_t>> expected = {
        {'r', beyond}, {'r', beyond}, {'w', beyond}, {'w', 0xffffffff00000100ull}, {'r', beyond}};
    EXPECT_EQ(raised, expected);
    EXPECT_EQ(peek(0x100), 0x12345678u);
    uint64_t asid = 0;
    EXPECT_EQ(memGetDomainPrivilegesRangeTBI(d, beyond, 4, &asid), 0u);
    EXPECT_EQ(memGetDomainPrivilegesRangeTBI(d, 0x100, 4, &asid), uint32_t(MEM_PRIV_RWX));
    // The top of the domain is memory; an access there that runs past it wraps as before.
    raised.clear();
    memWrite1ByteDomain(d, 0xffffffff, 0xab, MEM_AA_ARTEFACT);
    EXPECT_EQ(memRead_B1_AL0(0xffffffff, 8 << MEM_AF_WIDTH_SHIFT), 0xabu);
    EXPECT_TRUE(raised.empty());
    EXPECT_CONSISTENT(d);
}

TEST_F(AccessPaths, StackRefreshMapsToTheTop) {
    ram(d, 0, 0xffffffff);
    memRegion *stack = memRefreshStack(d, 0xfff00000);
    EXPECT_EQ(stack->low, 0xfff00000u);
    EXPECT_EQ(stack->high, 0xffffffffu);
    EXPECT_TRUE(isMapped(stack));
    EXPECT_EQ(stack->writeLow, 0xfff00000u);
    memDomain *trap = newDomain("trap");
    EXPECT_MEM_ABORT(memRefreshStack(trap, 0x1000), "Abort reached. stack mapping failed");
    memProtectMemory(d, 0xfffff000, 0xffffffff, MEM_PRIV_R | MEM_PRIV_W | MEM_PRIV_ALIGN_R,
                     MEM_PROTECT_SET, "p");
    EXPECT_MEM_ABORT(memRefreshStack(d, 0xffe00000),
                     "Abort reached. stack not mapped to a single region");
}

} // namespace
