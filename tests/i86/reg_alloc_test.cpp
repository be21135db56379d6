// The register allocator: slot choice, fixed host registers, the R15 literal, base pointers of
// keyed registers, use classes, and its listing.
#include "block_runner.h"
#include "i86_test_util.h"

#include "i86/emit_driver.h"
#include "i86/encoder.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class RegAlloc : public ::testing::Test {
  protected:
    i86CodeBuffer cb{};

    void SetUp() override {
        ensureI86Init();
        prepareEmission(2);
        i86SetCodeBuffer(&cb);
    }
    void TearDown() override {
        i86FreeCodeEntryList(cb.first, cb.last);
        i86SetCodeBuffer(nullptr);
    }
    std::vector<std::string> code() {
        std::vector<uint8_t> bytes(cb.nativeSize);
        emitCode(&cb, bytes.data(), nullptr);
        cb.nativeSize = 0;
        return objdump(bytes);
    }
    static i86RASlot &slot(unsigned s) { return raCurrent.slots[s]; }
};

TEST_F(RegAlloc, SourcesAreCachedAcrossNodes) {
    unsigned s = raSrc(reg(0x40), 64);
    EXPECT_EQ(s, (unsigned)RA_SLOT_RAX);
    EXPECT_EQ(code(), std::vector<std::string>{"mov 0x40(%rbp),%rax"});
    raNewNode();
    EXPECT_EQ(raSrc(reg(0x40), 32), s); // a narrower read of the same register
    EXPECT_TRUE(code().empty());
    EXPECT_EQ(slot(s).status, RA_CLEAN);
    EXPECT_EQ(slot(s).age, 0);
}

TEST_F(RegAlloc, LoadModesAndTopZero) {
    unsigned a = raSrcMode(reg(0x40), 8, RA_LOAD_ZX);
    unsigned b = raSrcMode(reg(0x48), 16, RA_LOAD_SX64);
    unsigned c = raSrcMode(reg(0x50), 32, RA_LOAD_PLAIN);
    EXPECT_EQ(code(), (std::vector<std::string>{"movzbl 0x40(%rbp),%eax", "movswq 0x48(%rbp),%rdx",
                                                "mov 0x50(%rbp),%ecx"}));
    EXPECT_EQ(slot(a).topZero, 1);
    EXPECT_EQ(slot(b).topZero, 0);
    EXPECT_EQ(slot(c).topZero, 1);
}

TEST_F(RegAlloc, PreferencesAndBasePointersChooseTheirSlots) {
    nmiReg preferB = {0x40, NMI_INFO_REG | NMI_REG_PREFER_B};
    nmiReg preferA = {0x48, NMI_INFO_REG | NMI_REG_PREFER_A};
    raSrc(reg(0x10), 64); // RAX taken
    EXPECT_EQ(raSrc(preferB, 64), (unsigned)RA_SLOT_RBX);
    EXPECT_EQ(raSrc(preferA, 64), (unsigned)RA_SLOT_RDX); // RAX is not free any more
    nmiReg base = {0x58, NMI_INFO_REG | 2u << 4};
    EXPECT_EQ(raSrc(base, 64), (unsigned)RA_SLOT_RSI); // base pointers go to RSI-R14 first
}

TEST_F(RegAlloc, DirtyRegistersAreWrittenBackOnEviction) {
    // Fill every slot with a register this node does not use, the oldest dirty.
    for (unsigned i = 0; i < RA_NUM_SLOTS; i++) {
        raDst(reg(0x100 + 8 * i), 64);
        raNewNode();
    }
    code();
    EXPECT_EQ(slot(0).status, RA_DIRTY);
    unsigned s = raSrc(reg(0x40), 64);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(code(), (std::vector<std::string>{"mov %rax,0x100(%rbp)", "mov 0x40(%rbp),%rax"}));
}

TEST_F(RegAlloc, NoMoreRegistersWhenEveryOneIsInUse) {
    for (unsigned i = 0; i < RA_NUM_SLOTS; i++)
        raSrc(reg(0x100 + 8 * i), 64);
    I86_EXPECT_DEATH(raSrc(reg(0x40), 64), "Abort reached. no more registers to allocate");
    I86_EXPECT_DEATH(raSrc(reg(0x40), 24), "Abort reached. no more registers to allocate");
}

TEST_F(RegAlloc, RequiringAHostRegister) {
    // RDX holds a register this node uses: it moves out of the way.
    raSrc(reg(0x10), 64);                 // RAX
    unsigned held = raSrc(reg(0x18), 64); // RDX
    ASSERT_EQ(held, (unsigned)RA_SLOT_RDX);
    code();
    raSrcRequire(reg(0x40), 64, I86_RDX);
    std::vector<std::string> text = code();
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[0], "mov %rdx,%rcx");
    EXPECT_EQ(text[1], "mov 0x40(%rbp),%rdx");
    EXPECT_EQ(raMatchReg(0x18, NMI_INFO_REG, 8), (int)RA_SLOT_RCX);
    // In a later node it is simply replaced (and written back first when dirty).
    raNewNode();
    raDst(reg(0x20), 64);
    raNewNode();
    raNewNode();
    int before = raMatchReg(0x20, NMI_INFO_REG, 8);
    ASSERT_GE(before, 0);
    code();
    raSrcRequire(reg(0x48), 64, i86RegMake(raSlotToHost[before], 64));
    text = code();
    ASSERT_EQ(text.size(), 2u);
    EXPECT_NE(text[0].find(",0x20(%rbp)"), std::string::npos) << text[0];
    // A register cached elsewhere is exchanged into place.
    raNewNode();
    unsigned r = raSrc(reg(0x50), 32);
    code();
    raSrcRequire(reg(0x50), 32, I86_RAX);
    text = code();
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].substr(0, 4), "xchg");
    EXPECT_EQ(raMatchReg(0x50, NMI_INFO_REG, 4), (int)RA_SLOT_RAX);
    (void)r;
}

TEST_F(RegAlloc, DestinationsAndPartialWrites) {
    // A 4-byte write of a dirty 8-byte register writes it back and shrinks the slot; a 1-byte
    // write keeps the size (the rest of the host register stays valid).
    unsigned s = raDst(reg(0x40), 64);
    code();
    raNewNode();
    EXPECT_EQ(raDst(reg(0x40), 8), s);
    EXPECT_EQ(slot(s).size, 8);
    EXPECT_TRUE(code().empty());
    raNewNode();
    EXPECT_EQ(raDst(reg(0x40), 32), s);
    EXPECT_EQ(code(), std::vector<std::string>{"mov %rax,0x40(%rbp)"});
    EXPECT_EQ(slot(s).size, 4);
    EXPECT_EQ(slot(s).topZero, 1);
    // Overlapping slots are forgotten: one inside without write-back, one partly inside after it.
    raNewNode();
    unsigned inner = raDst(reg(0x4A), 8);
    unsigned wide = raDst(reg(0x50), 64);
    raNewNode();
    code();
    raDst(reg(0x48), 64);
    std::vector<std::string> text = code();
    EXPECT_EQ(slot(inner).status, RA_FREE);
    EXPECT_EQ(slot(wide).status, RA_DIRTY);
    EXPECT_TRUE(text.empty());
    raNewNode();
    raDst(reg(0x4C), 64); // partly covers 0x48 and 0x50
    text = code();
    std::sort(text.begin(), text.end());
    EXPECT_EQ(text, (std::vector<std::string>{"mov %rbx,0x48(%rbp)", "mov %rcx,0x50(%rbp)"}));
}

TEST_F(RegAlloc, DeadSourceBecomesTheDestination) {
    unsigned s = raSrc(regClass(0x40, 2), 64);
    code();
    EXPECT_EQ(raDst(reg(0x48), 64, (int)s), s);
    EXPECT_TRUE(code().empty());
    EXPECT_EQ(slot(s).offset, 0x48);
}

TEST_F(RegAlloc, ConstantsInRegistersOrMemory) {
    raSetRegConst(reg(0x40), 64, 0, false, false);
    raSetRegConst(reg(0x48), 64, 0, false, true);
    raSetRegConst(regClass(0x50, 1), 16, 0x1234, false, false);
    raSetRegConst(reg(0x58), 64, 0x123456789ull, true, false);
    std::vector<std::string> text = code();
    ASSERT_EQ(text.size(), 6u);
    EXPECT_EQ(text[0], "sub %eax,%eax");
    EXPECT_EQ(text[1], "mov $0x0,%edx");         // keeps the host flags
    EXPECT_EQ(text[2], "movb $0x34,0x50(%rbp)"); // a 16-bit register as two bytes
    EXPECT_EQ(text[3], "movb $0x12,0x51(%rbp)");
    // One 8-byte store that a later 8-byte read can take its data from, not two halves.
    EXPECT_EQ(text[4], "movabs $0x123456789,%r15");
    EXPECT_EQ(text[5], "mov %r15,0x58(%rbp)");
    i86Statics.wholeConstants = 0;
    raResetTmpGPRLiteral();
    raSetRegConst(reg(0x58), 64, 0x123456789ull, true, false);
    i86Statics.wholeConstants = 1;
    text = code();
    EXPECT_EQ(text, (std::vector<std::string>{"movl $0x23456789,0x58(%rbp)", "movl $0x1,0x5c(%rbp)"}));
}

TEST_F(RegAlloc, LiteralInR15) {
    EXPECT_EQ(raTmpGPRLiteral(0x7FFF00000000ull), I86_R15);
    raTmpGPRLiteral(0x7FFF00001000ull);
    raTmpGPRLiteral(0x7FFF00001000ull);
    raTmpGPRLiteral(0x12345);
    raTmpGPRLiteral(0x7FFF00002000ull);
    EXPECT_EQ(code(),
              (std::vector<std::string>{"movabs $0x7fff00000000,%r15", "lea 0x1000(%r15),%r15",
                                        "mov $0x12345,%r15d", "movabs $0x7fff00002000,%r15"}));
    // A displacement beyond 32 bits addresses through R15.
    i86Mem m = newMemRef(0x7FFF00002010ll, I86_RBP);
    raLargeDisplacement(m);
    I86_mov_mem_gpr(m, I86_RAX);
    EXPECT_EQ(code(), std::vector<std::string>{"mov 0x10(%rbp,%r15,1),%rax"});
}

TEST_F(RegAlloc, KeyedRegistersFollowTheirBasePointer) {
    // Two areas: the base pointer first points at one, then moves on to the next.
    alignas(16) static uint64_t area[4];
    fakeExt.keyOffsets[2] = 0x300;
    for (unsigned level : {0u, 1u, 2u}) {
        area[0] = area[1] = area[2] = area[3] = 0;
        nmiReg base = {0x300, NMI_INFO_REG | 2u << 4};
        TestBlock blk;
        blk.moveRC(keyed(8, 2), 5, 64);
        blk.binopRRC(NMI_ADD, base, base, 16, 64);
        blk.moveRC(keyed(8, 2), 7, 64);
        blk.binopRRR(NMI_ADD, reg(R_D), keyed(8, 2), keyed(0, 2), 64);
        blk.nextInstruction();
        blk.fence(2);
        FakeProcessor p;
        p.fill(0);
        p.u64(0x300) = reinterpret_cast<uint64_t>(area);
        area[2] = 100;
        blk.emit(level).run(p);
        EXPECT_EQ(area[1], 5u) << level;
        EXPECT_EQ(area[3], 7u) << level;
        EXPECT_EQ(p.u64(R_D), 107u) << level;
        EXPECT_EQ(p.u64(0x300), reinterpret_cast<uint64_t>(area + 2));
    }
}

TEST_F(RegAlloc, UseClassesAfterTheNode) {
    for (unsigned level : {1u, 2u}) {
        TestBlock blk;
        // A dead temporary is never stored; a register used once more is stored and dropped.
        blk.moveRC(reg(R_A), 3, 64);
        blk.binopRRC(NMI_ADD, reg(R_B), regClass(R_A, 2), 1, 64);
        blk.moveRC(regClass(R_C, 1), 9, 64);
        blk.nextInstruction();
        blk.fence(2);
        FakeProcessor p;
        p.fill(0);
        blk.emit(level).run(p);
        EXPECT_EQ(p.u64(R_A), level == 1 ? 3u : 0u);
        EXPECT_EQ(p.u64(R_B), 4u);
        EXPECT_EQ(p.u64(R_C), 9u);
    }
}

TEST_F(RegAlloc, DebugListing) {
    raDst(reg(0x40), 32);
    raSrc(nmiTempMake(-0x10), 8);
    fakeExt.keyOffsets[3] = 0x400;
    raSrc(keyed(0x18, 3), 64);
    code();
    std::string text = captureStdout([] { raDebug(); });
    EXPECT_NE(text.find(" 0: eax    AGE:0   DIRTY  TZ:1: R32:64\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 1: dl     AGE:0   CLEAN  TZ:1: T8:-16\n"), std::string::npos) << text;
    EXPECT_NE(text.find("R64:24(B:1024,S:0)"), std::string::npos) << text;
}

TEST_F(RegAlloc, LabelContextsComeFromAFreeList) {
    i86RACxt *a = i86AllocRACxt();
    a->r15Literal = 5;
    i86FreeRACxt(a);
    i86RACxt *b = i86AllocRACxt();
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->r15Literal, 0u);
    EXPECT_EQ(b->slots[3].age, 255);
    i86FreeRACxt(b);
}

} // namespace
