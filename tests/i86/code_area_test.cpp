// The code area: sizes and placement, literal pool, the ring allocator with eviction, the block
// map, object-map operands and placement of code that then runs.
#include "i86/code_area.h"
#include "i86/encoder.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "i86_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Drives the code area through allocation, eviction, lookup and release, and runs code placed in
// it. One platform-data object serves the whole suite, so SetUp clears its map and counters before
// each test. Blocks enter the ring through place(), which takes 8-byte units at the cursor, while
// a parallel map records the owner of units as the block's address with bit 0 set. The code tests
// emit into a code buffer, place a block and let i86GenerateCode fill the units and put object-map
// constants into the same map.
class CodeArea : public ::testing::Test {
  protected:
    static i86PlatformData *pd;

    static void SetUpTestSuite() {
        ensureI86Init();
        pd = i86AllocPlatformData(8, 0);
    }
    static void TearDownTestSuite() { i86FreePlatformData(pd); }

    // The area and its map outlive a test, but the blocks that the tags point to do not, so the
    // map is zeroed before the next allocation can meet a stale owner. dictSizeMB is not reset
    // here; a test that changes it has to put it back.
    void SetUp() override {
        fakeExt.freed.clear();
        fakeMorphlib.inMorphlib = false;
        i86Statics.forceIndirectTarget = 0;
        memset(pd->base + i86CodeAreaBytes(pd), 0, i86CodeAreaBytes(pd)); // empty block map
        pd->cursor = 0;
        pd->unitsInUse = 0;
        pd->dictWasFull = 0;
    }

    // The map stores amBlock addresses, so the blocks are held by pointer and do not move when the
    // vector grows.
    std::vector<std::unique_ptr<amBlock>> blocks;

    amBlock *newBlock(bool active = false) {
        blocks.push_back(std::make_unique<amBlock>());
        amBlock *b = blocks.back().get();
        b->pd = pd;
        b->active = active;
        return b;
    }
    amBlock *place(uint32_t bytes, bool active = false) {
        amBlock *b = newBlock(active);
        b->natMem = i86AllocNatMem(b, bytes);
        b->natSize = bytes;
        return b;
    }
    uint32_t unit(const amBlock *b) const {
        return (uint32_t)((static_cast<uint8_t *>(b->natMem) - pd->base) / 8);
    }
    uint64_t mapWord(uint32_t u) const { return *i86MapWord(pd, pd->base + 8ull * u); }
};

i86PlatformData *CodeArea::pd;

TEST_F(CodeArea, SizesAndLiteralPool) {
    EXPECT_EQ(pd->dictSizeMB, 32u);
    EXPECT_EQ(pd->capacity, 4193536u);
    // Code area and map take 4193536 * 8 = 33548288 bytes each, one map word per unit, and the
    // library adds 1 MiB: 67096576 + 1048576 = 68145152.
    EXPECT_EQ(pd->mapSize, 68145152u);
    EXPECT_EQ(pd->libBase, pd->base + 2 * 33548288ull);
    EXPECT_EQ(pd->libLast, pd->libBase + 0xFFEDF);

    uint32_t cw[4], mx[4];
    memcpy(cw, pd->libBase + 0xFFEE0, 16);
    memcpy(mx, pd->libBase + 0xFFEF0, 16);
    // The words of a group differ in their rounding field: bits 10-11 of the x87 control word
    // (0x032F nearest, 0x0F2F toward zero) and bits 13-14 of MXCSR (0x3F80 down, 0x5F80 up).
    EXPECT_EQ(cw[0], 0x032Fu);
    EXPECT_EQ(cw[3], 0x0F2Fu);
    EXPECT_EQ(mx[1], 0x3F80u);
    EXPECT_EQ(mx[2], 0x5F80u);
    uint64_t d[4];
    memcpy(d, pd->libBase + 0xFFF60, 32);
    for (uint64_t v : d)
        EXPECT_EQ(v, 0x0010000000000000ull);
    uint32_t f[8];
    memcpy(f, pd->libBase + 0xFFFC0, 32);
    for (uint32_t v : f)
        EXPECT_EQ(v, 0x7FFFFFFFu);
    EXPECT_EQ(pd->literals[I86_LIT_F_MIN], pd->libBase + 0xFFFE0);
    EXPECT_EQ(i86GetInitialMXCSR(pd), 0x1F80u);
    EXPECT_EQ(i86GetInitialFPCW(pd), 0x032Fu);

    // Requests are clamped at both ends: 8 became 32 above, and 1000 becomes 512.
    i86PlatformData *big = i86AllocPlatformData(1000, 3);
    EXPECT_EQ(big->dictSizeMB, 512u);
    EXPECT_EQ(big->mapSize, 1074778112u);
    EXPECT_EQ(big->parallel, 3);
    i86FreePlatformData(big);
}

int calledFromGeneratedCode() { return 4321; }

TEST_F(CodeArea, PlacedWithinReachOfTheProgram) {
    EXPECT_TRUE(targetInRange(pd, reinterpret_cast<void *>(&calledFromGeneratedCode)));
    EXPECT_TRUE(targetInRange(pd, reinterpret_cast<void *>(&i86AllocNatMem)));
    EXPECT_TRUE(targetInRange(pd, pd->libBase));
    EXPECT_TRUE(targetInRange(pd, nullptr));
    EXPECT_FALSE(targetInRange(nullptr, pd->base));
    i86Statics.forceIndirectTarget = 1;
    EXPECT_FALSE(targetInRange(pd, reinterpret_cast<void *>(&calledFromGeneratedCode)));
    EXPECT_TRUE(targetInRange(pd, pd->base + 64)); // inside the area always
}

TEST_F(CodeArea, HoleSearch) {
    const size_t page = 4096, size = 0x10000000; // 256 MiB
    // Text at 0x555500000000; a mapping just below it and one far above.
    const char *maps = "555400000000-555500000000 r--p 0 0 0\n"
                       "555500000000-555500100000 r-xp 0 0 0\n"
                       "555500100000-555500200000 rw-p 0 0 0\n"
                       "7f0000000000-7f0000100000 r-xp 0 0 0\n";
    uintptr_t hole = i86FindNearHole(maps, 0x555500000000, 0x555500100000, size, page);
    // The hole below is too far (the whole 4 GiB below is mapped); the nearest above is right after
    // rw-p.
    EXPECT_EQ(hole, 0x555500200000u);

    const char *gapBelow = "555000000000-555480000000 r--p 0 0 0\n"
                           "555500000000-555500100000 r-xp 0 0 0\n"
                           "555500100000-5555ffffffff rw-p 0 0 0\n";
    hole = i86FindNearHole(gapBelow, 0x555500000000, 0x555500100000, size, page);
    // The gap spans 0x555480000000 to 0x555500000000 and is larger than needed, so the area goes
    // to its upper end, 0x5554F0000000, as near to the text as it fits.
    EXPECT_EQ(hole, 0x555500000000u - size); // the top of the hole below the text

    const char *full = "555000000000-555700000000 r--p 0 0 0\n";
    EXPECT_EQ(i86FindNearHole(full, 0x555500000000, 0x555500100000, size, page), 0u);
}

TEST_F(CodeArea, ZeroBytesTakeNoUnit) {
    void *p = i86AllocNatMem(newBlock(), 0);
    EXPECT_EQ(p, pd->base);
    EXPECT_EQ(pd->unitsInUse, 0u);
    pd->cursor = pd->capacity;
    EXPECT_EQ(i86AllocNatMem(newBlock(), 0), pd->base);
    EXPECT_EQ(pd->cursor, 0u);
}

TEST_F(CodeArea, WrapsWhenExactlyNUnitsRemain) {
    // A block goes at the cursor only if more units remain than it needs. With 4 left and 4 needed
    // it wraps to unit 0; with 5 left it fits and the cursor stops at capacity - 1, still a valid
    // unit.
    pd->cursor = pd->capacity - 4;
    amBlock *b = place(32);
    EXPECT_EQ(unit(b), 0u);
    EXPECT_EQ(pd->cursor, 4u);

    pd->cursor = pd->capacity - 5;
    amBlock *c = place(32);
    EXPECT_EQ(unit(c), pd->capacity - 5);
    EXPECT_EQ(pd->cursor, pd->capacity - 1);
}

TEST_F(CodeArea, FreeingRightAfterAllocationGivesTheSpaceBack) {
    amBlock *a = place(20); // 3 units
    amBlock *b = place(8);
    EXPECT_EQ(pd->cursor, 4u);
    EXPECT_EQ(pd->unitsInUse, 4u);
    // The blocks are released in reverse order, so each one ends at the cursor when its turn
    // comes: b moves it from 4 to 3, then a moves it from 3 to 0.
    i86DeregisterCodeBlock(b, nullptr, b->natMem, b->natSize);
    EXPECT_EQ(pd->cursor, 3u);
    i86DeregisterCodeBlock(a, nullptr, a->natMem, a->natSize);
    EXPECT_EQ(pd->cursor, 0u);
    EXPECT_EQ(pd->unitsInUse, 0u);
    EXPECT_EQ(mapWord(0), 0u);
}

TEST_F(CodeArea, EvictsInactiveBlocksAndStepsOverActiveOnes) {
    amBlock *a = place(16);       // units 0-1
    amBlock *b = place(16, true); // units 2-3, being executed
    amBlock *c = place(16);       // units 4-5
    pd->cursor = 0;
    // Evicting a frees units 0-1, but b holds 2-3, so the run is too short and the search starts
    // again at 4. There c is evicted and d takes units 4-8; a stays evicted although its units
    // were not used.
    amBlock *d = place(40); // needs 5 units: a is evicted, then b is in the way
    EXPECT_EQ(unit(d), 4u);
    ASSERT_EQ(fakeExt.freed.size(), 2u);
    EXPECT_EQ(fakeExt.freed[0], a);
    EXPECT_EQ(fakeExt.freed[1], c);
    EXPECT_EQ(a->freedReason, 23);
    EXPECT_EQ(b->freedReason, -1);
    EXPECT_TRUE(pd->dictWasFull);
    // Block addresses are aligned, which leaves bit 0 free to mark a map word as an owner tag.
    EXPECT_EQ(mapWord(2), reinterpret_cast<uint64_t>(b) | 1);
    EXPECT_EQ(mapWord(4), reinterpret_cast<uint64_t>(d) | 1);
    EXPECT_EQ(mapWord(8), reinterpret_cast<uint64_t>(d) | 1);
    EXPECT_EQ(mapWord(0), 0u);
    EXPECT_EQ(pd->unitsInUse, 2u + 5u);
}

TEST_F(CodeArea, FindsTheBlockOfAnAddress) {
    amBlock *a = place(24);
    amBlock *b = place(8);
    uint8_t *code = static_cast<uint8_t *>(a->natMem);
    EXPECT_EQ(i86GetCodeBlockNatPC(pd, code), a);
    EXPECT_EQ(i86GetCodeBlockNatPC(pd, code + 23), a);
    EXPECT_EQ(i86GetCodeBlockNatPC(pd, b->natMem), b);
    // Byte 100 lies in unit 12, whose map word is zero. The lookup goes down to the nearest tag,
    // b's in unit 3, so a result does not prove that the address is inside the block.
    EXPECT_EQ(i86GetCodeBlockNatPC(pd, code + 100), b); // free units after b
    EXPECT_EQ(i86GetCodeBlockNatPC(pd, pd->base - 8), nullptr);
    EXPECT_EQ(i86GetCodeBlockNatPC(pd, pd->base + i86CodeAreaBytes(pd)), nullptr);
    // Object-map values in the block's units do not hide it.
    *i86MapWord(pd, code + 8) = 0x1000;
    EXPECT_EQ(i86GetCodeBlockNatPC(pd, code + 16), a);
    // Handing the units to a partial block keeps the object map.
    amBlock *partial = newBlock();
    // With a successor given, ownership passes to it and the untagged constant in unit 1 stays, so
    // code that reads the constant keeps working.
    i86DeregisterCodeBlock(a, partial, a->natMem, a->natSize);
    EXPECT_EQ(i86GetCodeBlockNatPC(pd, code + 16), partial);
    EXPECT_EQ(*i86MapWord(pd, code + 8), 0x1000u);
}

// The dup2 calls run in the death test's child and send stdout to stderr, the stream gtest
// matches. The first request, capacity - 1 units, would fit an idle ring but not one with active
// blocks in units 0-3; the second is a unit larger than the whole area.
TEST_F(CodeArea, ABlockThatCannotBePlacedIsReported) {
    place(16, true);
    place(16, true);
    pd->cursor = 0;
    // Every unit of the ring is free except the two active blocks, but a block as large as the area
    // cannot be placed anywhere.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            place(i86CodeAreaBytes(pd) - 8);
        },
        ::testing::ExitedWithCode(1), "I86_DFNS.*cannot place a block of");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            place(i86CodeAreaBytes(pd) + 8);
        },
        ::testing::ExitedWithCode(1), "I86_DFNS");
}

// Code entries placed into a block: an object-map constant read RIP-relative, a literal-pool value
// read through a library reference, and a direct call into the program; the code then runs.
TEST_F(CodeArea, PlacedCodeRuns) {
    i86CodeBuffer cb{};
    i86SetCodeBuffer(&cb);
    i86CurrentPD = pd;
    raEmptyContext(&raCurrent);
    // R15 is callee-saved in the System V ABI and can be taken to hold a call target. The push
    // also gives the later call its 16-byte stack alignment, as entry leaves the stack 8 bytes
    // off.
    I86_push_gpr(I86_R15); // the function is called from C
    I86_mov_handle_gpr(0x123456789A0, I86_RAX);
    uint32_t start = i86NativeOffset();
    // The displacement 0 is a placeholder; the library reference made right after supplies the
    // real target. The 32-bit load clears the upper half of RCX, which the 64-bit add below relies
    // on.
    I86_mov_mem_gpr(newMemRefRIP(0), I86_ECX);
    i86MakeLibraryReference(i86LiteralOffset(I86_LIT_MXCSR) + 8); // MXCSR toward +inf
    (void)start;
    I86_binop_gpr_gpr(I86_OP_ADD, I86_RAX, I86_RCX);
    // The sum is stored before the call, since RAX and RDI need not survive it. The callee's 4321
    // stays in EAX and becomes the result of the generated function.
    I86_mov_gpr_mem(I86_RAX, newMemRef(0, I86_RDI));
    I86_call_absolute_common(pd, reinterpret_cast<void *>(&calledFromGeneratedCode), 0, false,
                             false);
    I86_pop_gpr(I86_R15);
    I86_ret();
    amBlock *b = place(cb.nativeSize + 8); // one unit more than the code for the object-map slot
    i86GenerateCode(b, b->natMem);
    i86SetCodeBuffer(nullptr);

    uint64_t out = 0;
    auto fn = reinterpret_cast<int (*)(uint64_t *)>(b->natMem);
    EXPECT_EQ(fn(&out), 4321);
    EXPECT_EQ(out, 0x123456789A0ull + 0x5F80);
    // The map word of the block's first unit still holds its tag; slot 1 the constant.
    uint64_t *map0 = i86MapWord(pd, b->natMem);
    EXPECT_EQ(map0[0], reinterpret_cast<uint64_t>(b) | 1);
    EXPECT_EQ(map0[1], 0x123456789A0ull);
}

TEST_F(CodeArea, CallsOutOfReachGoThroughR15) {
    i86Statics.forceIndirectTarget = 1;
    std::vector<uint8_t> bytes = assemble(
        [] {
            I86_call_absolute_common(
                CodeArea::pd, reinterpret_cast<void *>(&calledFromGeneratedCode), 8, true, false);
        },
        pd);
    std::vector<std::string> text = objdump(bytes);
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(text[0], "sub $0x8,%rsp");
    EXPECT_EQ(text[1].substr(0, 6), "movabs");
    EXPECT_EQ(text[2], "call *%r15");
    EXPECT_EQ(text[3], "mov %al,%al");
    EXPECT_EQ(text[4], "add $0x8,%rsp");
}

TEST_F(CodeArea, ObjectMapOverflow) {
    i86CodeBuffer cb{};
    i86SetCodeBuffer(&cb);
    i86CurrentPD = pd;
    raEmptyContext(&raCurrent);
    for (int i = 0; i < 2; i++)
        I86_lea_handle_gpr(0x1000 + 8 * i, I86_RAX);
    I86_ret();
    // 2 slots need 3 units; give the block only as many units as its 15 bytes of code.
    amBlock *b = place(cb.nativeSize);
    // Two 7-byte leas and a 1-byte ret make 15 bytes, hence (15 + 7) / 8 = 2 units. The first map
    // word must remain the owner tag, which leaves room for one constant, not two.
    ASSERT_EQ((cb.nativeSize + 7) / 8, 2u);
    I86_EXPECT_DEATH(i86GenerateCode(b, b->natMem), "Assertion failure : object map overflow");
    // The assertion fires in the death test's child process, so the parent still owns both lists
    // and frees them before cb goes out of scope.
    i86FreeThingList(cb.thingFirst, cb.thingLast);
    i86FreeCodeEntryList(cb.first, cb.last);
    i86SetCodeBuffer(nullptr);
}

TEST_F(CodeArea, MisalignedObjectMapValue) {
    i86CodeBuffer cb{};
    i86SetCodeBuffer(&cb);
    i86CurrentPD = pd;
    I86_lea_handle_gpr(0x1001, I86_RAX);
    // Eight units are more than enough, so the alignment check fires and not the overflow check.
    // An odd value such as 0x1001 would read as an owner tag in the map.
    amBlock *b = place(64);
    I86_EXPECT_DEATH(i86GenerateCode(b, b->natMem), "Assertion failure : illegal misaligned thing");
    i86FreeThingList(cb.thingFirst, cb.thingLast);
    i86FreeCodeEntryList(cb.first, cb.last);
    i86SetCodeBuffer(nullptr);
}

TEST_F(CodeArea, DictionaryFullNotice) {
    std::string quiet = captureStdout([] { i86WarnDictFull(CodeArea::pd, true); });
    EXPECT_EQ(quiet, "");
    pd->dictWasFull = 1;
    std::string out = captureStdout([] { i86WarnDictFull(CodeArea::pd, false); });
    EXPECT_NE(out.find("Warning (I86_DF) ***************************************************"),
              std::string::npos);
    EXPECT_NE(
        out.find(
            "Warning (I86_DF) JIT code dictionary was full during this simulation - consider "
            "increasing "
            "the code dictionary size from its current value (32Mb) for better performance (up to "
            "a "
            "maximum value of 512Mb), for example by using '--override dictsize=<sizeMB>' on the "
            "simulator command line"),
        std::string::npos);
    pd->dictSizeMB = 512;
    // At the maximum size there is nothing to increase, so the warning gives way to an information
    // line that is printed only when the flag is true.
    EXPECT_EQ(captureStdout([] { i86WarnDictFull(CodeArea::pd, false); }), "");
    out = captureStdout([] { i86WarnDictFull(CodeArea::pd, true); });
    EXPECT_NE(out.find("Info (I86_DF) JIT code dictionary was full during this simulation and is "
                       "already at maximum "
                       "size (512Mb)"),
              std::string::npos);
    // SizesAndLiteralPool expects 32 in this shared object, whatever order the tests run in.
    pd->dictSizeMB = 32;
}

TEST_F(CodeArea, DictUsage) {
    place(8 * 4193536 / 4);
    EXPECT_DOUBLE_EQ(i86GetDictUsage(pd), 25.0);
}

} // namespace
