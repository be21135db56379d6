// Constant evaluators: they compute what the emitted code computes, for every operation and
// width, and they are generated once.
#include "block_runner.h"
#include "i86_test_util.h"
#include "int_reference.h"

#include "i86/const_eval.h"
#include "i86/host_regs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks constant folding against an independent reference and against emitted code. Corner-value
// operands go to i86EvaluateBinop or i86EvaluateUnop for every width; binary operations are also
// built into a TestBlock, run on a fake processor and read back by emitted(). Flags use one
// five-slot order throughout, and the reference's bit mask says which of them may be compared.
constexpr unsigned WIDTHS[] = {8, 16, 32, 64};
// Slots 0 to 4 are carry, parity, zero, sign and overflow. The same index selects the bit in
// ref.defined, so this order cannot be changed alone.
constexpr uint8_t FLAG_CONDS[5] = {I86_CC_B, I86_CC_P, I86_CC_E, I86_CC_S, I86_CC_O};

// Picks the edges of the signed and unsigned ranges; for 8 bits these are 0 to 3, 0x7F, 0x80,
// 0x81, 0xFF, 0xFE and the mixed pattern 0x5A.
std::vector<uint64_t> values(unsigned bits) {
    uint64_t m = maskBits(bits), minS = 1ull << (bits - 1);
    return {0, 1, 2, 3, minS - 1, minS, minS + 1, m, m - 1, 0x5A5A5A5A5A5A5A5Aull & m};
}

bool isShift(uint32_t op) { return (op >= NMI_ROL && op <= NMI_SARR); }

class ConstEval : public ::testing::Test {
  protected:
    void SetUp() override { ensureI86Init(); }

    // The result and flags of a BINOP_RCC node with every flag requested, run.
    static void emitted(uint32_t op, unsigned bits, uint64_t a, uint64_t b, uint64_t &result,
                        uint8_t flags[5]) {
        TestBlock blk;
        // A compare has no destination, so R_D keeps the zero from p.fill and the caller must
        // compare flags only.
        blk.binopRCC(op, op == NMI_CMP ? NMI_NOREG : reg(R_D), (int64_t)signExt(a, bits),
                     (int64_t)signExt(b, bits), bits);
        for (unsigned k = 0; k < 5; k++)
            blk.setFlag(flagReg(k), FLAG_CONDS[k]);
        blk.nextInstruction();
        blk.fence(2);
        FakeProcessor p;
        p.fill(0);
        blk.emit(2).run(p);
        result = p.u64(R_D) & maskBits(bits);
        for (unsigned k = 0; k < 5; k++)
            flags[k] = p.u8(R_FLAGS + k);
    }
};

TEST_F(ConstEval, BinopsAgreeWithTheReferenceAndTheEmittedCode) {
    for (uint32_t op = 0; op < NMI_BINOP_COUNT; op++) {
        if (!refBinopKnown(op))
            continue;
        for (unsigned bits : WIDTHS) {
            std::vector<uint64_t> seconds = values(bits);
            // Shift counts stop at half the width, for example 0, 1, 2, 7 and 8 for 16 bits, so no
            // count reaches the operand width.
            if (isShift(op))
                seconds = {0, 1, 2, bits / 2 - 1, bits / 2};
            for (uint64_t a : values(bits))
                for (uint64_t b : seconds) {
                    uint64_t r = 0;
                    // The 9s are neither 0 nor 1, so a flag the evaluator leaves unwritten fails
                    // the range check below.
                    uint8_t f[5] = {9, 9, 9, 9, 9};
                    bool ok = i86EvaluateBinop(op, bits, a, b, &r, f);
                    bool isDiv = op >= NMI_IDIV && op <= NMI_REM;
                    // A division that would fault at run time must be refused, not folded; there
                    // is then no result to compare.
                    if (isDiv && refDivFaults(op, bits, false, 0, a, b)) {
                        EXPECT_FALSE(ok) << op;
                        continue;
                    }
                    ASSERT_TRUE(ok) << op << " " << bits;
                    RefResult ref = refBinop(op, bits, a, b, 0);
                    uint64_t er;
                    uint8_t ef[5];
                    emitted(op, bits, a, b, er, ef);
                    std::string what = "op " + std::to_string(op) + " w" + std::to_string(bits) +
                                       " a=" + std::to_string(a) + " b=" + std::to_string(b);
                    if (op != NMI_CMP) {
                        EXPECT_EQ(r, ref.r) << what;
                        EXPECT_EQ(r, er) << what;
                    }
                    for (unsigned k = 0; k < 5; k++) {
                        EXPECT_LE(f[k], 1) << what;
                        // Flags the reference leaves undefined may differ from the emitted code,
                        // but they must still be 0 or 1.
                        if (ref.defined & (1u << k)) {
                            EXPECT_EQ(f[k], ref.f.v[k]) << what << " flag " << k;
                            EXPECT_EQ(f[k], ef[k]) << what << " flag " << k;
                        }
                    }
                }
        }
    }
}

TEST_F(ConstEval, UnopsAgreeWithTheReference) {
    for (uint32_t op = 0; op < NMI_AESMC; op++)
        for (unsigned bits : WIDTHS)
            for (uint64_t a : values(bits)) {
                uint64_t r = 0;
                uint8_t f[5];
                ASSERT_TRUE(i86EvaluateUnop(op, bits, a, &r, f));
                RefResult ref = refUnop(op, bits, a);
                EXPECT_EQ(r, ref.r) << op << " w" << bits << " a=" << a;
                for (unsigned k = 0; k < 5; k++)
                    if (ref.defined & (1u << k)) {
                        EXPECT_EQ(f[k], ref.f.v[k]) << op << " w" << bits << " a=" << a << " " << k;
                    }
            }
}

TEST_F(ConstEval, WhatIsNotFolded) {
    uint64_t r;
    uint8_t f[5];
    EXPECT_FALSE(i86EvaluateBinop(NMI_ADD, 24, 1, 2, &r, f));
    EXPECT_FALSE(i86EvaluateBinop(NMI_ADD, 128, 1, 2, &r, f));
    EXPECT_FALSE(i86EvaluateUnop(NMI_NOT, 7, 1, &r, f));
    EXPECT_FALSE(i86EvaluateBinop(NMI_DIV, 32, 5, 0, &r, f));
    // As signed bytes this is -128 / -1. The quotient 128 does not fit in 8 bits, so the division
    // faults even though only the remainder is wanted.
    EXPECT_FALSE(i86EvaluateBinop(NMI_IREM, 8, 0x80, 0xFF, &r, f));
    EXPECT_FALSE(i86EvaluateBinop(NMI_RSUB, 32, 5, 1, &r, f));
    EXPECT_FALSE(i86EvaluateBinop(NMI_AESENC1, 64, 5, 1, &r, f));
    EXPECT_FALSE(i86EvaluateUnop(NMI_AESMC, 64, 5, &r, f));
}

TEST_F(ConstEval, EachEvaluatorIsGeneratedOnce) {
    uint64_t r;
    uint8_t f[5];
    ASSERT_TRUE(i86EvaluateBinop(NMI_XOR, 16, 0xF0F0, 0x0FF0, &r, f));
    EXPECT_EQ(r, 0xFF00u);
    // Taken after the first XOR call, so the later comparison shows that new operands reuse the
    // function: they are not part of its key, while the width is part of its name.
    size_t made = fakeMorphlib.functions.size();
    auto has = [](const char *name) {
        return std::count(fakeMorphlib.functions.begin(), fakeMorphlib.functions.end(), name);
    };
    EXPECT_EQ(has("B_39_16"), 1);
    ASSERT_TRUE(i86EvaluateBinop(NMI_XOR, 16, 1, 1, &r, f));
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(f[2], 1);
    EXPECT_EQ(fakeMorphlib.functions.size(), made);
    ASSERT_TRUE(i86EvaluateUnop(NMI_CLZ, 64, 1, &r, f));
    EXPECT_EQ(r, 63u);
    EXPECT_EQ(has("U_11_64"), 1);
}

} // namespace
