// Condition flags: compares and tests under every condition, flags left pending for a reader of
// the host condition, the carry moved into the host, constant and composite flags, and
// conditional moves.
#include "block_runner.h"
#include "i86_test_util.h"
#include "int_reference.h"

#include "i86/host_regs.h"
#include "i86/statics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Checks condition flags by building small blocks of nodes, generating host code for them at
// several optimisation levels and running it on a fake processor. Inputs are placed in the
// processor's register memory, the block writes its flags and results back there, and the tests
// compare them with a reference or with values worked out in C++. Some tests also disassemble the
// code, because a flag can have the right value and still have been stored or reloaded needlessly.
// Register fills and marker bytes are chosen so that a missing or stray write shows.
constexpr unsigned WIDTHS[] = {8, 16, 32, 64};
constexpr unsigned LEVELS[] = {0, 1, 2};

class Flags : public ::testing::Test {
  protected:
    void SetUp() override { ensureI86Init(); }

    // Counts lines that contain the text, not occurrences. A short text covers a family of
    // instructions: "set" matches every setcc.
    static unsigned count(const std::vector<std::string> &lines, const std::string &what) {
        return (unsigned)std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find(what) != std::string::npos;
        });
    }
};

// Picks operands at the edges where carry, sign, zero and overflow change. For 8 bits they are 0,
// 1, 2, 0x7f, 0x80, 0x81, 0xff, 0xfe and 0x5a. The width must be from 1 to 64 for the shift to be
// defined.
std::vector<uint64_t> values(unsigned bits) {
    uint64_t m = maskBits(bits), minS = 1ull << (bits - 1);
    return {0, 1, 2, minS - 1, minS, minS + 1, m, m - 1, 0x5a & m};
}

// A compare or test sets every condition as the reference says.
TEST_F(Flags, CompareAndTestUnderEveryCondition) {
    // The order matters: the loop runs from the first form to the last, and the reference below
    // treats everything from TEST_RR on as a test.
    enum Form { CMP_RR, CMP_RC, CMP_CR, TEST_RR, TEST_RC };
    for (unsigned bits : WIDTHS)
        for (int form = CMP_RR; form <= TEST_RC; form++)
            for (unsigned level : LEVELS)
                // Neither operand in a host register, both, or only the second (the first is
                // then compared in its home).
                for (int cached : {0, 1, 2})
                    for (uint64_t a : values(bits))
                        for (uint64_t b : values(bits)) {
                            TestBlock blk;
                            FakeProcessor p;
                            // The fill is neither 0 nor 1, so a condition byte that the block
                            // fails to write cannot pass for a flag.
                            p.fill(0x77);
                            p.u64(R_A) = a;
                            p.u64(R_B) = b;
                            if (cached == 1) {
                                blk.moveRR(reg(R_A), reg(R_SRC + R_A), bits);
                                p.u64(R_SRC + R_A) = a;
                                // The home starts with the complement of the operand. A compare
                                // that used this old content instead of the moved value would see
                                // the wrong number.
                                p.u64(R_A) = ~a;
                            }
                            if (cached) {
                                // Both cached settings load the second operand, but only setting 1
                                // loads the first, which leaves it in its home for setting 2.
                                blk.moveRR(reg(R_B), reg(R_SRC + R_B), bits);
                                p.u64(R_SRC + R_B) = b;
                                p.u64(R_B) = ~b;
                            }
                            nmiType type = form == CMP_RR    ? NMI_COMPARE_RR
                                           : form == CMP_RC  ? NMI_COMPARE_RC
                                           : form == CMP_CR  ? NMI_COMPARE_CR
                                           : form == TEST_RR ? NMI_TEST_RR
                                                             : NMI_TEST_RC;
                            nmiNode *n = blk.add(type);
                            nmiOpsCompare &c = n->u.compare;
                            c.bits = bits;
                            c.rs1 = form == CMP_CR ? NMI_NOREG : reg(R_A);
                            c.rs2 = (form == CMP_RR || form == CMP_CR || form == TEST_RR)
                                        ? reg(R_B)
                                        : NMI_NOREG;
                            // Both constants are filled in for each form, and the node type
                            // decides which one counts. They are sign-extended from the operand
                            // width, so 0xff at 8 bits becomes -1.
                            c.c1 = (int64_t)signExt(a, bits);
                            c.c2 = (int64_t)signExt(b, bits);
                            // One compare feeds all sixteen conditions, stored in consecutive
                            // bytes. Storing one of them must therefore leave the host flags
                            // intact for the next.
                            for (unsigned cond = 0; cond < 16; cond++)
                                blk.setFlag(reg(R_WIDE + cond), cond);
                            blk.nextInstruction();
                            blk.fence(2);
                            blk.emit(level).run(p);
                            RefResult r;
                            if (form >= TEST_RR) {
                                // A test is an AND that keeps only the flags. The x86 TEST clears
                                // carry and overflow, so these two entries are zeroed before the
                                // conditions are derived.
                                r = refBinop(NMI_AND, bits, a, b, 0);
                                r.f.v[0] = r.f.v[4] = 0;
                            } else {
                                r = refBinop(NMI_CMP, bits, a, b, 0);
                            }
                            for (unsigned cond = 0; cond < 16; cond++)
                                ASSERT_EQ(p.u8(R_WIDE + cond), refCond(cond, r.f))
                                    << "form " << form << " w" << bits << " O" << level
                                    << " cached " << cached
                                    << " a=" << std::hex << a << " b=" << b << " cond " << std::dec
                                    << cond;
                        }
}

// A register not in a host register compared with one that is: the compare reads the first in
// its home instead of loading it; a compare with zero is a test of the register. Without the
// peepholes both take the longer forms and give the same flags.
TEST_F(Flags, ComparesUseTheHomeOfAnUncachedRegisterAndTestForZero) {
    for (uint8_t peepholes : {1, 0}) {
        // The setting is global and is restored at the end of each pass. The checks in between use
        // EXPECT because a failing ASSERT would return early and leave the changed setting to
        // later tests.
        uint8_t saved = i86Statics.peepholes;
        i86Statics.peepholes = peepholes;
        // The second operand is 0x80000000, so these values fall below it, equal it and exceed it.
        // The last one separates signed from unsigned: ~0 is above it as an unsigned number but is
        // -1 when signed, so B is 0 and L is 1.
        for (uint64_t a : {0ull, 1ull, 0x80000000ull, ~0ull}) {
            TestBlock blk;
            // The move brings R_B into a host register while R_A stays in its home, which is the
            // situation the memory form of the compare is for.
            blk.moveRR(reg(R_B), reg(R_SRC + R_B), 64);
            nmiNode *cmp = blk.add(NMI_COMPARE_RR);
            cmp->u.compare = {reg(R_A), reg(R_B), 0, 0, 64};
            blk.setFlag(reg(R_WIDE), I86_CC_B);
            blk.setFlag(reg(R_WIDE + 1), I86_CC_L);
            blk.setFlag(reg(R_WIDE + 2), I86_CC_E);
            nmiNode *zero = blk.add(NMI_COMPARE_RC);
            zero->u.compare = {reg(R_B), NMI_NOREG, 0, 0, 64};
            blk.setFlag(reg(R_WIDE + 3), I86_CC_S);
            blk.setFlag(reg(R_WIDE + 4), I86_CC_E);
            blk.setFlag(reg(R_WIDE + 5), I86_CC_B);
            blk.nextInstruction();
            blk.fence(2);
            BlockCode code = blk.emit(2);
            std::vector<std::string> text = objdump(code.bytes());
            // Homes are addressed from rbp, so a cmp with that base is one that reads a register's
            // home directly. The compare with zero works on the loaded R_B and does not add to
            // this count.
            unsigned inHome = (unsigned)std::count_if(text.begin(), text.end(), [](auto &l) {
                return l.rfind("cmp", 0) == 0 && l.find("(%rbp)") != std::string::npos;
            });
            EXPECT_EQ(inHome, peepholes ? 1u : 0u) << "cmp reg,mem";
            // With peepholes the compare with zero appears as a test instruction; without them it
            // stays a cmp with the immediate $0x0.
            EXPECT_EQ(count(text, "test"), peepholes ? 1u : 0u);
            EXPECT_EQ(count(text, "$0x0"), peepholes ? 0u : 1u);
            FakeProcessor p;
            p.fill(0);
            p.u64(R_A) = a;
            // Only the source is given the value. R_B's own home is still zero, so the results
            // depend on the move being honoured.
            p.u64(R_SRC + R_B) = 0x80000000;
            code.run(p);
            EXPECT_EQ(p.u8(R_WIDE), a < 0x80000000 ? 1 : 0) << a;
            EXPECT_EQ(p.u8(R_WIDE + 1), (int64_t)a < 0x80000000 ? 1 : 0) << a;
            EXPECT_EQ(p.u8(R_WIDE + 2), a == 0x80000000 ? 1 : 0) << a;
            EXPECT_EQ(p.u8(R_WIDE + 3), 0);
            EXPECT_EQ(p.u8(R_WIDE + 4), 0);
            EXPECT_EQ(p.u8(R_WIDE + 5), 0) << "no borrow from zero";
        }
        i86Statics.peepholes = saved;
    }
}

// A flag read only by the branch that follows is not stored: the branch uses the host condition.
TEST_F(Flags, PendingFlagFeedsTheBranch) {
    for (unsigned level : LEVELS)
        for (uint64_t a : {3ull, 5ull, 9ull}) {
            TestBlock blk;
            nmiLabel *skip = blk.newLabel();
            nmiNode *cmp = blk.add(NMI_COMPARE_RC);
            cmp->u.compare = {reg(R_A), NMI_NOREG, 0, 5, 32};
            blk.setFlag(reg(R_C), I86_CC_L);
            // A move between the compare and the branch leaves the host flags alone.
            blk.moveRR(reg(R_E), reg(R_B), 32);
            // This read carries class 2, whereas the tests that read a flag from its stored byte
            // name the plain register.
            blk.branchLabel(skip, regClass(R_C, 2), 1);
            blk.moveRC(reg(R_D), 111, 32);
            blk.placeLabel(skip);
            blk.nextInstruction();
            blk.fence(2);
            BlockCode code = blk.emit(level);
            std::vector<std::string> text = objdump(code.bytes());
            // No setcc means the flag was not turned into a byte, and no test means the branch did
            // not reload one.
            EXPECT_EQ(count(text, "set"), 0u) << level;
            EXPECT_EQ(count(text, "test"), 0u) << level;
            FakeProcessor p;
            p.fill(0);
            p.u64(R_A) = a;
            // A marker that no flag store could produce; finding it unchanged after the run proves
            // the home was not written.
            p.u8(R_C) = 0xEE;
            code.run(p);
            EXPECT_EQ(p.u64(R_D), a < 5 ? 0u : 111u) << a;
            EXPECT_EQ(p.u8(R_C), 0xEE); // never stored
        }
}

// Two flags of one ADD: the branch on the first still reads the ADD's flags after the second is
// stored and a move has run.
TEST_F(Flags, SecondFlagAndMoveLeaveTheFirstLive) {
    for (unsigned level : LEVELS)
        for (auto [a, b] : {std::pair<uint64_t, uint64_t>{1, 0xFFFFFFFF}, {1, 2}, {0, 0}}) {
            TestBlock blk;
            nmiLabel *zero = blk.newLabel();
            blk.binopRRR(NMI_ADD, reg(R_D), reg(R_A), reg(R_B), 32);
            // The branch reads the zero flag, the older of the two, so storing the carry after it
            // must not cost the host its zero condition.
            blk.setFlag(reg(R_FLAGS + 2), I86_CC_E);
            blk.setFlag(reg(R_FLAGS + 0), I86_CC_B);
            blk.moveRR(reg(R_E), reg(R_C), 64);
            // A zero sum takes the branch and skips the move, so R_H stays 0; otherwise it becomes
            // 7.
            blk.branchLabel(zero, regClass(R_FLAGS + 2, 2), 1);
            blk.moveRC(reg(R_H), 7, 8);
            blk.placeLabel(zero);
            blk.nextInstruction();
            blk.fence(2);
            BlockCode code = blk.emit(level);
            EXPECT_EQ(count(objdump(code.bytes()), "test"), 0u);
            FakeProcessor p;
            p.fill(0);
            p.u64(R_A) = a;
            p.u64(R_B) = b;
            code.run(p);
            // The zero check needs the sum cut to 32 bits, while the carry check below uses the
            // full 64-bit sum to see the bit that was lost.
            uint32_t sum = (uint32_t)(a + b);
            EXPECT_EQ(p.u8(R_H), sum == 0 ? 0 : 7) << a << "+" << b;
            EXPECT_EQ(p.u8(R_FLAGS + 0), (uint64_t)a + b > 0xFFFFFFFF);
        }
}

// GET_CARRY right after an ADD whose carry flag is still pending reuses the host CF.
TEST_F(Flags, CarryStraightFromThePendingFlag) {
    for (unsigned invert : {0u, 1u})
        for (unsigned level : LEVELS)
            for (uint64_t a : {0xFFFFFFFFull, 5ull}) {
                TestBlock blk;
                blk.binopRRR(NMI_ADD, reg(R_D), reg(R_A), reg(R_B), 32);
                blk.setFlag(reg(R_C), I86_CC_B);
                nmiNode *gc = blk.getCarry(regClass(R_C, 2), invert);
                // R_H is zero, so this add-with-carry computes 0 + 0 + CF and makes the host carry
                // visible in R_E.
                blk.binopRRR(NMI_ADC, reg(R_E), reg(R_H), reg(R_H), 32);
                blk.nextInstruction();
                blk.fence(2);
                BlockCode code = blk.emit(level);
                std::vector<std::string> text = objdump(code.bytes());
                // No cmp means the carry was not rebuilt from a stored byte, and no setb means it
                // was not stored either. Inverting should cost exactly one cmc, and none is
                // expected without it.
                EXPECT_EQ(count(text, "cmp"), 0u);
                EXPECT_EQ(count(text, "cmc"), invert);
                EXPECT_EQ(count(text, "setb"), 0u);
                FakeProcessor p;
                p.fill(0);
                p.u64(R_A) = a;
                p.u64(R_B) = 1;
                code.run(p);
                // For 0xFFFFFFFF + 1 the carry is 1, so R_E is 1, or 0 when inverted. For 5 + 1 it
                // is the other way round.
                bool carry = a + 1 > 0xFFFFFFFF;
                EXPECT_EQ(p.u64(R_E), (uint64_t)(carry ^ invert));
                (void)gc;
            }
}

// GET_CARRY from a stored flag: CF is the flag, or its inverse.
TEST_F(Flags, CarryFromAFlagRegister) {
    for (unsigned flag : {0u, 1u})
        for (unsigned invert : {0u, 1u})
            for (unsigned level : LEVELS)
                for (bool cached : {false, true}) {
                    TestBlock blk;
                    // In the cached case the flag arrives from R_SRC and the home of R_C holds 0,
                    // so with flag 1 a read of the old home would give the wrong carry.
                    if (cached)
                        blk.moveRR(reg(R_C), reg(R_SRC), 8);
                    blk.getCarry(reg(R_C), invert);
                    blk.binopRRR(NMI_ADC, reg(R_E), reg(R_H), reg(R_H), 64);
                    blk.nextInstruction();
                    blk.fence(2);
                    FakeProcessor p;
                    p.fill(0);
                    p.u8(cached ? R_SRC : R_C) = (uint8_t)flag;
                    blk.emit(level).run(p);
                    EXPECT_EQ(p.u64(R_E), flag ^ invert) << flag << invert << level << cached;
                }
    for (unsigned level : LEVELS) {
        TestBlock blk;
        blk.moveRC(reg(R_E), 41, 64);
        // 41 + 1 gives 42 only if the carry is really clear; a carry left set would make it 43.
        blk.clearCarry();
        blk.binopRRC(NMI_ADC, reg(R_E), reg(R_E), 1, 64);
        blk.nextInstruction();
        blk.fence(2);
        FakeProcessor p;
        p.fill(0);
        blk.emit(level).run(p);
        EXPECT_EQ(p.u64(R_E), 42u);
    }
}

// Constant flags and flags combined from two others.
TEST_F(Flags, ConstantAndCompositeFlags) {
    for (unsigned level : LEVELS)
        for (auto [a, b] : {std::pair<uint64_t, uint64_t>{1, 0xFF}, {1, 2}, {0, 0}, {3, 7}}) {
            TestBlock blk;
            blk.binopRRR(NMI_ADD, reg(R_D), reg(R_A), reg(R_B), 8);
            nmiNode *cf = blk.setFlag(reg(R_FLAGS + 0), I86_CC_B);
            nmiNode *zf = blk.setFlag(reg(R_FLAGS + 2), I86_CC_E);
            // BE means carry or zero. The node carries both that condition and links to the two
            // flags with the OR that joins them, and either route has to give the same byte.
            nmiNode *ored = blk.setFlag(reg(R_WIDE + 0), I86_CC_BE);
            ored->u.setFlag.link1 = cf;
            ored->u.setFlag.link2 = zf;
            ored->u.setFlag.replacedOp = NMI_OR;
            // Only one link is set here: the other operand is the constant 1, so the XOR turns the
            // zero flag into its inverse.
            nmiNode *notZ = blk.setFlag(reg(R_WIDE + 1), I86_CC_NE);
            notZ->u.setFlag.link1 = zf;
            notZ->u.setFlag.value = 1;
            notZ->u.setFlag.replacedOp = NMI_XOR;
            nmiNode *one = blk.setFlag(reg(R_WIDE + 2), I86_CC_B);
            one->u.setFlag.constFlag = 1;
            one->u.setFlag.value = 1;
            // The constant belongs to the positive condition of the pair. AE is the negation of B,
            // so a constant 1 is stored as 0 here, while the B flag above is stored as 1.
            nmiNode *inverted = blk.setFlag(reg(R_WIDE + 3), I86_CC_AE);
            inverted->u.setFlag.constFlag = 1;
            inverted->u.setFlag.value = 1;
            blk.nextInstruction();
            blk.fence(2);
            FakeProcessor p;
            p.fill(0x33);
            p.u64(R_A) = a;
            p.u64(R_B) = b;
            blk.emit(level).run(p);
            unsigned sum = (unsigned)(a + b);
            bool c = sum > 0xFF, z = (sum & 0xFF) == 0;
            EXPECT_EQ(p.u8(R_WIDE + 0), c || z);
            EXPECT_EQ(p.u8(R_WIDE + 1), !z);
            EXPECT_EQ(p.u8(R_WIDE + 2), 1);
            EXPECT_EQ(p.u8(R_WIDE + 3), 0);
        }
}

// Conditional moves of registers and constants, taking the flag from memory, from a register or
// from the live host flags.
TEST_F(Flags, ConditionalMoves) {
    for (unsigned bits : WIDTHS)
        for (unsigned level : LEVELS)
            for (nmiType type : {NMI_MOVE_COND_RRR, NMI_MOVE_COND_RRC, NMI_MOVE_COND_RCC})
                for (unsigned source : {0u, 1u, 2u}) // flag in memory, cached, from a compare
                    for (unsigned select : {0u, 1u})
                        for (int64_t rd : {(int64_t)R_D, (int64_t)R_A, (int64_t)R_B}) {
                            TestBlock blk;
                            if (source == 1)
                                blk.moveRR(reg(R_C), reg(R_SRC), 8);
                            if (source == 2) {
                                nmiNode *c = blk.add(NMI_COMPARE_RC);
                                // R_E is compared with zero, so the E condition is 1 exactly when
                                // R_E is 0. The run below sets R_E to 0 for flag 1 and to 1 for
                                // flag 0.
                                c->u.compare = {reg(R_E), NMI_NOREG, 0, 0, 64};
                                blk.setFlag(reg(R_C), I86_CC_E);
                            }
                            nmiNode *m = blk.add(type);
                            nmiOpsMoveCond &mc = m->u.moveCond;
                            mc.rd = reg(rd);
                            mc.flag = source == 2 ? regClass(R_C, 2) : reg(R_C);
                            mc.rsEq = reg(R_A);
                            mc.rsNe = reg(R_B);
                            // The type decides which operands count: RRR uses both registers, RRC
                            // takes the constant only for the unequal case, and RCC takes both
                            // constants. The negative one also shows whether sign extension
                            // reaches the full 64 bits.
                            mc.cEq = -5;
                            mc.cNe = 0x1234;
                            mc.bits = bits;
                            mc.select = (uint8_t)select;
                            blk.nextInstruction();
                            blk.fence(2);
                            BlockCode code = blk.emit(level);
                            // The same generated code runs with both flag values, so the choice
                            // must be made at run time.
                            for (unsigned flag : {0u, 1u}) {
                                FakeProcessor p;
                                p.fill(0x99);
                                p.u64(R_A) = 0x1111111111111111ull;
                                p.u64(R_B) = 0x2222222222222222ull;
                                p.u8(source == 1 ? R_SRC : R_C) = (uint8_t)flag;
                                p.u64(R_E) = flag ? 0 : 1;
                                code.run(p);
                                // The first source is taken when the flag equals select, so flag 0
                                // with select 0 also picks rsEq.
                                bool eq = flag == select;
                                uint64_t want = type == NMI_MOVE_COND_RCC
                                                    ? (uint64_t)(eq ? -5 : 0x1234)
                                                : eq                        ? 0x1111111111111111ull
                                                : type == NMI_MOVE_COND_RRR ? 0x2222222222222222ull
                                                                            : 0x1234;
                                uint64_t m64 = maskBits(bits);
                                uint64_t before = rd == R_D   ? 0x9999999999999999ull
                                                  : rd == R_A ? 0x1111111111111111ull
                                                              : 0x2222222222222222ull;
                                // Bits above the width must keep their old value. An 8-bit move of
                                // R_A into R_D leaves 0x9999999999999911. The 32-bit case matters
                                // as well, because an x86 write to a 32-bit register clears the
                                // upper half.
                                EXPECT_EQ(p.u64(rd), (before & ~m64) | (want & m64))
                                    << type << " w" << bits << " O" << level << " source " << source
                                    << " select " << select << " flag " << flag << " rd " << rd;
                            }
                        }
}

// Wide conditional moves go through memory in 64-bit pieces.
TEST_F(Flags, WideConditionalMove) {
    for (unsigned level : LEVELS)
        for (unsigned flag : {0u, 1u}) {
            TestBlock blk;
            nmiNode *m = blk.add(NMI_MOVE_COND_RRR);
            nmiOpsMoveCond &mc = m->u.moveCond;
            // The three operands are 0x40 bytes apart, so the 32 bytes of each do not overlap.
            mc.rd = reg(R_WIDE);
            mc.flag = reg(R_C);
            mc.rsEq = reg(R_WIDE + 0x40);
            mc.rsNe = reg(R_WIDE + 0x80);
            mc.bits = 256;
            mc.select = 1;
            blk.nextInstruction();
            blk.fence(2);
            FakeProcessor p;
            p.fill(0);
            for (unsigned i = 0; i < 4; i++) {
                // Each 64-bit piece has its own number, so a piece that is skipped, repeated or
                // swapped is noticed. With flag 1, piece 2 of the result must be 0xE2; with flag 0
                // it must be 0xF2.
                p.u64(R_WIDE + 0x40 + 8 * i) = 0xE0 + i;
                p.u64(R_WIDE + 0x80 + 8 * i) = 0xF0 + i;
            }
            p.u8(R_C) = (uint8_t)flag;
            blk.emit(level).run(p);
            for (unsigned i = 0; i < 4; i++)
                EXPECT_EQ(p.u64(R_WIDE + 8 * i), (flag ? 0xE0u : 0xF0u) + i);
        }
}

} // namespace
