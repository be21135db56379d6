// Moves, extensions, constants, register-vector fills and copies, address arithmetic, bit-vector
// operations and the register bookkeeping nodes, run on a processor record.
#include "block_runner.h"
#include "i86_test_util.h"
#include "int_reference.h"

#include "i86/host_regs.h"
#include "i86/statics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr unsigned LEVELS[] = {0, 1, 2};

class Moves : public ::testing::Test {
  protected:
    void SetUp() override { ensureI86Init(); }

    // The processor filled with a byte pattern that tells every byte apart.
    static void pattern(FakeProcessor &p) {
        for (unsigned i = 0; i < sizeof p.block; i++)
            p.block[i] = (uint8_t)(i * 7 + 3);
    }
};

TEST_F(Moves, CopiesOfEveryWidth) {
    for (unsigned bits : {8u, 16u, 24u, 32u, 64u, 96u, 128u, 256u, 1024u})
        for (unsigned level : LEVELS)
            for (bool cached : {false, true}) {
                unsigned bytes = bits / 8;
                TestBlock blk;
                if (cached && bits <= 64)
                    blk.moveRR(reg(R_WIDE), reg(R_SRC), bits);
                blk.moveRR(reg(R_WIDE + 0x100), reg(R_WIDE), bits);
                blk.nextInstruction();
                blk.fence(2);
                FakeProcessor p, before;
                pattern(p);
                if (cached && bits <= 64)
                    memcpy(&p.u8(R_WIDE), &p.u8(R_SRC), bytes);
                before = p;
                blk.emit(level).run(p);
                for (int64_t i = -8; i < (int64_t)bytes + 8; i++) {
                    uint8_t want = i >= 0 && i < (int64_t)bytes ? before.u8(R_WIDE + i)
                                                                : before.u8(R_WIDE + 0x100 + i);
                    ASSERT_EQ(p.u8(R_WIDE + 0x100 + i), want)
                        << bits << " bits, O" << level << ", byte " << i;
                }
            }
}

// A copy whose destination nothing in the block reads again, from a source still wanted in its
// host register: the copy goes straight to the destination's home. 128 bits go in two pieces;
// a destination overlapping its source takes the ordinary path.
TEST_F(Moves, CopyToARegisterNotReadAgainStoresDirectly) {
    for (unsigned bits : {32u, 64u, 128u})
        for (unsigned level : LEVELS)
            for (int64_t dst : {(int64_t)R_WIDE + 0x100, (int64_t)R_WIDE + 4}) {
                unsigned bytes = bits / 8;
                if (bits > 64 && dst == R_WIDE + 4)
                    continue; // piecewise copies are not made for overlaps wider than a piece
                TestBlock blk;
                blk.moveRR(reg(R_WIDE), reg(R_SRC), bits);
                blk.moveRR(regClass(dst, 1), reg(R_WIDE), bits);
                blk.moveRR(reg(R_WIDE + 0x200), reg(R_WIDE), bits); // the source, used again
                blk.nextInstruction();
                blk.fence(2);
                FakeProcessor p, before;
                pattern(p);
                before = p;
                BlockCode code = blk.emit(level);
                code.run(p);
                bool overlap = dst < R_WIDE + (int64_t)bytes;
                for (unsigned i = 0; i < bytes; i++) {
                    ASSERT_EQ(p.u8(dst + i), before.u8(R_SRC + i)) << bits << " O" << level;
                    // An overlapping copy changes the source that the last move reads.
                    if (!overlap) {
                        ASSERT_EQ(p.u8(R_WIDE + 0x200 + i), before.u8(R_SRC + i)) << bits;
                    }
                }
                ASSERT_EQ(p.u8(dst + bytes), before.u8(dst + bytes)) << "nothing past it";
                if (dst == R_WIDE + 0x100 && bits <= 64) {
                    // One load of the source, two stores of it (and no copy between registers).
                    std::vector<std::string> text = objdump(code.bytes());
                    unsigned regMoves = (unsigned)std::count_if(text.begin(), text.end(), [](auto &l) {
                        return l.find("mov    %") != std::string::npos &&
                               l.find("(%rbp)") == std::string::npos;
                    });
                    EXPECT_EQ(regMoves, 0u) << bits << " O" << level;
                }
            }
}

TEST_F(Moves, ConstantsOfEveryWidth) {
    for (unsigned bits : {8u, 16u, 24u, 32u, 40u, 64u, 128u, 192u, 200u, 256u})
        for (unsigned level : LEVELS)
            for (int64_t c : {(int64_t)0, (int64_t)-1, (int64_t)0x1234, (int64_t)0x7FFF00001234,
                              (int64_t)0x8877665544332211ull}) {
                TestBlock blk;
                blk.moveRC(reg(R_WIDE), c, bits);
                blk.nextInstruction();
                blk.fence(2);
                FakeProcessor p, before;
                pattern(p);
                before = p;
                blk.emit(level).run(p);
                unsigned bytes = bits / 8;
                // Every 64-bit word receives the constant; a last part takes its low bytes.
                for (int64_t i = -8; i < (int64_t)bytes + 8; i++) {
                    uint8_t want = i >= 0 && i < (int64_t)bytes
                                       ? (uint8_t)((uint64_t)c >> (8 * (i % 8)))
                                       : before.u8(R_WIDE + i);
                    ASSERT_EQ(p.u8(R_WIDE + i), want)
                        << bits << " bits, O" << level << ", byte " << i;
                }
            }
}

TEST_F(Moves, ConstantOf24BitsIsTwoPieces) {
    TestBlock blk;
    blk.moveRC(reg(R_WIDE), 0x123456, 24);
    blk.nextInstruction();
    blk.fence(0);
    std::vector<std::string> text = objdump(blk.emit(2).bytes());
    ASSERT_GE(text.size(), 2u);
    // A 16-bit and an 8-bit constant, at ascending offsets.
    EXPECT_NE(text[0].find("$0x3456"), std::string::npos) << text[0];
    EXPECT_NE(text[1].find("$0x12"), std::string::npos) << text[1];
}

TEST_F(Moves, UnsupportedWidthsAreFatal) {
    {
        TestBlock blk;
        blk.moveRC(reg(R_WIDE), 1, 12);
        I86_EXPECT_DEATH(blk.emit(2), "I86_UBW.*'emit_MOVE_RC' unimplemented for bits=12");
    }
    {
        TestBlock blk;
        nmiNode *n = blk.add(NMI_MOVE_EXTEND_RR);
        n->u.moveExtend = {reg(R_WIDE), reg(R_A), 1, 256, 32, 0};
        I86_EXPECT_DEATH(blk.emit(2), "'emit_MOVE_EXTEND_RR' unimplemented for bits=256");
    }
}

TEST_F(Moves, Extensions) {
    for (unsigned src : {8u, 16u, 32u, 64u})
        for (unsigned dst : {16u, 32u, 64u, 128u})
            for (bool sext : {false, true})
                for (unsigned level : LEVELS)
                    for (bool cached : {false, true})
                        for (uint64_t v :
                             {0x7Full, 0x80ull, 0x8000ull, 0x80000001ull, 0xFEDCBA9876543210ull}) {
                            if (src >= dst)
                                continue;
                            TestBlock blk;
                            if (cached)
                                blk.moveRR(reg(R_A), reg(R_SRC), src);
                            nmiNode *n = blk.add(NMI_MOVE_EXTEND_RR);
                            n->u.moveExtend = {reg(R_WIDE), reg(R_A), (uint8_t)sext, dst, src, 0};
                            blk.nextInstruction();
                            blk.fence(2);
                            FakeProcessor p;
                            p.fill(0xCD);
                            p.u64(cached ? R_SRC : R_A) = v;
                            blk.emit(level).run(p);
                            uint64_t low = v & maskBits(src);
                            uint64_t ext = sext ? signExt(low, src) : low;
                            uint64_t want = dst >= 64 ? ext : ext & maskBits(dst);
                            uint64_t got =
                                dst >= 64 ? p.u64(R_WIDE) : p.u64(R_WIDE) & maskBits(dst);
                            EXPECT_EQ(got, want) << src << "->" << dst << (sext ? " signed" : "")
                                                 << " O" << level << " v=" << std::hex << v;
                            if (dst < 64) {
                                EXPECT_EQ(p.u64(R_WIDE) >> dst, 0xCDCDCDCDCDCDCDCDull >> dst);
                            }
                            if (dst == 128) {
                                EXPECT_EQ(p.u64(R_WIDE + 8),
                                          sext && (int64_t)ext < 0 ? ~0ull : 0ull);
                            }
                        }
}

TEST_F(Moves, ZeroExtensionOfAKnownTopZeroValueRenames) {
    // A 32-bit result is known to clear the upper half: widening it to 64 bits costs no code when
    // the source dies here.
    TestBlock blk;
    blk.binopRRR(NMI_ADD, reg(R_E), reg(R_A), reg(R_B), 32);
    nmiNode *n = blk.add(NMI_MOVE_EXTEND_RR);
    n->u.moveExtend = {reg(R_D), regClass(R_E, 2), 0, 64, 32, 0};
    blk.nextInstruction();
    blk.fence(2);
    FakeProcessor p;
    p.fill(0xEE);
    p.u64(R_A) = 0xFFFFFFFF;
    p.u64(R_B) = 2;
    blk.emit(2).run(p);
    EXPECT_EQ(p.u64(R_D), 1u);
    EXPECT_TRUE(n->u.moveExtend.optimizedAway);
}

TEST_F(Moves, ReadingSixtyFourBitsAfterWritingThirtyTwo) {
    for (unsigned level : LEVELS) {
        TestBlock blk;
        blk.moveRC(reg(R_A), 0x11223344, 32);
        blk.moveRR(reg(R_D), reg(R_A), 64);
        blk.nextInstruction();
        blk.fence(2);
        FakeProcessor p;
        p.fill(0);
        p.u64(R_A) = 0xAABBCCDD00000000ull;
        blk.emit(level).run(p);
        EXPECT_EQ(p.u64(R_D), 0xAABBCCDD11223344ull);
        EXPECT_EQ(p.u64(R_A), 0xAABBCCDD11223344ull);
    }
}

TEST_F(Moves, ProcessorAddressAndAddressArithmetic) {
    for (unsigned level : LEVELS) {
        TestBlock blk;
        nmiNode *rproc = blk.add(NMI_MOVE_RPROC);
        rproc->u.move.rd = reg(R_A);
        rproc->u.move.bits = 64;
        nmiNode *lea = blk.add(NMI_LEA_RRRC);
        lea->u.lea = {reg(R_A), reg(R_A), reg(R_B), 0x10, 4, 64};
        nmiNode *rproc2 = blk.add(NMI_MOVE_RPROC);
        rproc2->u.move.rd = reg(R_C);
        rproc2->u.move.bits = 64;
        nmiNode *base = blk.add(NMI_BASE_OFFSET);
        base->u.baseOffset = {reg(R_D), reg(R_A), 32};
        nmiNode *base128 = blk.add(NMI_BASE_OFFSET);
        base128->u.baseOffset = {reg(R_WIDE), reg(R_C), 128};
        nmiNode *lea16 = blk.add(NMI_LEA_RRRC);
        lea16->u.lea = {reg(R_E), reg(R_B), reg(R_B), (uint32_t)-3, 8, 16};
        blk.nextInstruction();
        blk.fence(2);
        FakeProcessor p;
        p.fill(0);
        p.u64(R_B) = 5;
        p.u64(R_E) = 0xFFFF0000FFFF0000ull;
        blk.emit(level).run(p);
        uint64_t h = reinterpret_cast<uint64_t>(p.handle());
        EXPECT_EQ(p.u64(R_A), h + 5 * 4 + 0x10);
        EXPECT_EQ(p.u64(R_C), h);
        EXPECT_EQ(p.u64(R_D), 5u * 4 + 0x10);
        EXPECT_EQ(p.u64(R_WIDE), 0u);
        EXPECT_EQ(p.u64(R_WIDE + 8), 0u);
        EXPECT_EQ(p.u64(R_E), 0xFFFF0000FFFF0000ull | (5 + 5 * 8 - 3));
    }
}

TEST_F(Moves, RegisterVectorPointerWraps) {
    for (unsigned level : LEVELS)
        for (int64_t start : {-8ll, 0ll, 0x40ll, 0x3F8ll, 0x400ll}) {
            TestBlock blk;
            nmiNode *w = blk.add(NMI_WRAP_R);
            w->u.wrap = {reg(R_A), 64, 0x400, 1, 1, 0};
            blk.nextInstruction();
            blk.fence(2);
            FakeProcessor p;
            p.fill(0);
            uint64_t h = reinterpret_cast<uint64_t>(p.handle());
            p.u64(R_A) = h + start;
            blk.emit(level).run(p);
            int64_t want = start < 0 ? start + 0x400 : start >= 0x400 ? start - 0x400 : start;
            EXPECT_EQ(p.u64(R_A), h + want) << start;
        }
}

TEST_F(Moves, BitOperationsOnAVector) {
    for (uint32_t op : {NMI_BT, NMI_BTR, NMI_BTS, NMI_BTC})
        for (unsigned level : LEVELS)
            for (unsigned bit : {0u, 5u, 63u, 64u, 100u})
                for (bool cached : {false, true}) {
                    TestBlock blk;
                    if (cached) // the vector's first word cached and dirty
                        blk.moveRR(reg(R_WIDE), reg(R_SRC), 64);
                    nmiNode *n = blk.add(NMI_BITOP_VR);
                    n->u.bitop = {op, reg(R_WIDE), 128, reg(R_B), 8};
                    blk.setFlag(reg(R_C), I86_CC_B);
                    blk.moveRR(reg(R_D), reg(R_WIDE), 64);
                    blk.nextInstruction();
                    blk.fence(2);
                    FakeProcessor p;
                    p.fill(0);
                    uint64_t words[2] = {0xF0F0F0F0F0F0F0F0ull, 0x0123456789ABCDEFull};
                    p.u64(cached ? R_SRC : R_WIDE) = words[0];
                    p.u64(R_WIDE + 8) = words[1];
                    p.u64(R_B) = bit | 0xFF00; // only the index's 8 bits count
                    blk.emit(level).run(p);
                    uint64_t mask = 1ull << (bit % 64);
                    bool was = words[bit / 64] & mask;
                    if (op == NMI_BTR)
                        words[bit / 64] &= ~mask;
                    if (op == NMI_BTS)
                        words[bit / 64] |= mask;
                    if (op == NMI_BTC)
                        words[bit / 64] ^= mask;
                    EXPECT_EQ(p.u8(R_C), was) << op << " " << bit;
                    EXPECT_EQ(p.u64(R_WIDE), words[0]) << op << " " << bit;
                    EXPECT_EQ(p.u64(R_WIDE + 8), words[1]) << op << " " << bit;
                    EXPECT_EQ(p.u64(R_D), words[0]) << op << " " << bit;
                }
}

TEST_F(Moves, VectorFillsAndCopies) {
    struct Case {
        nmiType type;
        uint32_t scale;
        int32_t offset;
        uint32_t check;
        uint64_t index;
    } cases[] = {
        {NMI_ZERO_RV, 1, 0, 0, 5},   {NMI_ZERO_RV, 4, 1, 0, 2},   {NMI_ZERO_RV, 8, 0, 1, 0},
        {NMI_ZERO_RV, 3, 0, 1, 3},   {NMI_ZERO_RV, 2, -2, 2, 1},  {NMI_MOVE_RRV, 1, 0, 0, 7},
        {NMI_MOVE_RRV, 16, 0, 0, 2}, {NMI_MOVE_RRV, 4, -1, 2, 0}, {NMI_MOVE_RRV, 6, 0, 1, 2},
    };
    for (const Case &c : cases)
        for (unsigned level : LEVELS) {
            TestBlock blk;
            blk.moveRR(reg(R_WIDE + 0x40), reg(R_SRC), 64); // cached and dirty
            nmiNode *n = blk.add(c.type);
            n->u.vector = {reg(R_WIDE + 0x40),
                           reg(R_WIDE + 0x80),
                           reg(R_B),
                           c.offset,
                           c.scale,
                           c.check,
                           512,
                           32};
            blk.nextInstruction();
            blk.fence(2);
            FakeProcessor p, before;
            pattern(p);
            p.u64(R_B) = c.index;
            before = p;
            blk.emit(level).run(p);
            int64_t count = ((int64_t)c.index + c.offset) * (int64_t)c.scale;
            if (count < 0)
                count = 0;
            for (int64_t i = 0; i < 0x40; i++) {
                uint8_t want = i == 0 ? before.u8(R_SRC) : before.u8(R_WIDE + 0x40 + i);
                if (i < 8)
                    want = before.u8(R_SRC + i);
                if (i < count)
                    want = c.type == NMI_ZERO_RV ? 0 : before.u8(R_WIDE + 0x80 + i);
                ASSERT_EQ(p.u8(R_WIDE + 0x40 + i), want)
                    << c.type << " scale " << c.scale << " O" << level << " byte " << i;
            }
        }
}

TEST_F(Moves, KillWriteBackAndTouch) {
    for (unsigned level : {1u, 2u}) {
        TestBlock blk;
        blk.moveRC(reg(R_A), 7, 64);
        blk.moveRC(reg(R_B), 8, 64);
        nmiNode *kill = blk.add(NMI_KILL_R);
        kill->u.reg = {reg(R_A), 64};
        nmiNode *wbi = blk.add(NMI_WBI_R);
        wbi->u.reg = {reg(R_B), 64};
        nmiNode *touch = blk.add(NMI_TOUCH_R);
        touch->u.reg = {reg(R_C), 64};
        blk.nextInstruction();
        blk.fence(2);
        FakeProcessor p;
        p.fill(0);
        blk.emit(level).run(p);
        // A killed register's value is dropped: level 1 wrote it back before the kill.
        EXPECT_EQ(p.u64(R_A), level == 1 ? 7u : 0u);
        EXPECT_EQ(p.u64(R_B), 8u);
    }
}

} // namespace

namespace {

// A word operation on a register cached dirty at 64 bits, other operations, then its extension:
// an operation between the two that reads or writes the register sees the old upper half (the
// word operation keeps it), one on other registers lets the old value go unstored.
TEST_F(Moves, WordOperationsExtendedAfterOtherOperations) {
    struct Case {
        const char *name;
        int64_t between;  // destination of the operation between
        int64_t source;   // its register source
        uint64_t wantB;   // R_B after the block
    };
    // R_A: 0x1111111280000010 (64 bits, cached), then its word + 1, extended.
    const uint64_t wantA = 0xFFFFFFFF80000011ull;
    const Case cases[] = {
        {"other registers", R_B, R_C, 5 + 7},
        {"reads the word's register", R_B, R_A, 0x1111111280000011ull + 7},
        {"writes the word's register", R_A, R_C, 0},
    };
    for (const Case &c : cases)
        for (unsigned level : LEVELS) {
            TestBlock blk;
            blk.moveRC(reg(R_A), 0x1111111280000010ll, 64);
            blk.nextInstruction();
            blk.binopRRC(NMI_ADD, reg(R_A), reg(R_A), 1, 32);
            blk.binopRRC(NMI_ADD, reg(c.between), reg(c.source), 7, 64);
            nmiNode *n = blk.add(NMI_MOVE_EXTEND_RR);
            n->u.moveExtend = {reg(R_A), reg(R_A), 1, 64, 32, 0};
            blk.nextInstruction();
            blk.fence(2);
            FakeProcessor p;
            p.fill(0);
            p.u64(R_A) = 0x1111111180000000ull;
            p.u64(R_B) = 0;
            p.u64(R_C) = 5;
            blk.emit(level).run(p);
            if (c.between == R_A) {
                // Written whole between: its extension takes the new word.
                EXPECT_EQ(p.u64(R_A), 12u) << c.name << " level " << level;
                continue;
            }
            EXPECT_EQ(p.u64(R_A), wantA) << c.name << " level " << level;
            EXPECT_EQ(p.u64(R_B), c.wantB) << c.name << " level " << level;
        }
}

} // namespace

namespace {

// A word operation on a register that is its own first source and is in memory (not cached), its
// extension a few nodes later: where the extension keeps the register for its next use, the
// operation is made in a host register, whose upper half holds nothing of the register until the
// extension. Each case must still give the register's exact
// 64-bit value, with the look-ahead on and off, whatever stands between the two.
TEST_F(Moves, WordOperationsOnARegisterInMemoryExtendedLater) {
    struct Case {
        const char *name;
        uint32_t op;
        int64_t c;
        unsigned quiet; // plain operations on other registers between the word and its extension
        uint64_t wantA;
    };
    // R_A starts at 0x111111117FFFFFFF: each result has a low word whose sign differs from the
    // old upper half, so a lost or stale upper half shows.
    const Case cases[] = {
        {"add, extension next", NMI_ADD, 1, 0, 0xFFFFFFFF80000000ull},
        {"add, two between", NMI_ADD, 1, 2, 0xFFFFFFFF80000000ull},
        {"sub, one between", NMI_SUB, -1, 1, 0xFFFFFFFF80000000ull},
        {"xor, three between", NMI_XOR, (int64_t)0xFFFFFFFF, 3, 0xFFFFFFFF80000000ull},
        {"and, two between", NMI_AND, 0x12345678, 2, 0x12345678ull},
        {"or, four between (past the look-ahead)", NMI_OR, (int64_t)0x80000000, 4,
         0xFFFFFFFFFFFFFFFFull},
    };
    const bool saved = i86Statics.wordRegisterResults;
    // The extension keeps the register for its next use (near) or stores it at once (live).
    for (const Case &c : cases)
        for (unsigned extClass : {0u, 1u})
        for (bool on : {true, false})
            for (unsigned level : LEVELS) {
                i86Statics.wordRegisterResults = on;
                TestBlock blk;
                blk.binopRRC(c.op, reg(R_A), reg(R_A), c.c, 32);
                for (unsigned i = 0; i < c.quiet; i++)
                    blk.binopRRC(NMI_ADD, reg(R_B), reg(R_C), 7 + i, 64);
                nmiNode *n = blk.add(NMI_MOVE_EXTEND_RR);
                n->u.moveExtend = {regClass(R_A, extClass), reg(R_A), 1, 64, 32, 0};
                blk.binopRRC(NMI_SHL, reg(R_D), reg(R_A), 2, 64);
                blk.nextInstruction();
                blk.fence(2);
                FakeProcessor p;
                p.fill(0);
                p.u64(R_A) = 0x111111117FFFFFFFull;
                p.u64(R_C) = 5;
                blk.emit(level).run(p);
                std::string what = std::string(c.name) + (on ? ", on" : ", off") +
                                   (extClass ? ", stored at once" : ", kept") + ", level " +
                                   std::to_string(level);
                EXPECT_EQ(p.u64(R_A), c.wantA) << what;
                EXPECT_EQ(p.u64(R_D), c.wantA << 2) << what;
                EXPECT_EQ(p.u64(R_B), c.quiet ? 5u + 7 + c.quiet - 1 : 0u) << what;
            }
    i86Statics.wordRegisterResults = saved;
}

} // namespace
