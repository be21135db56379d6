// Shared helpers of the floating-point emulation tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "fp_fake.h"

// Provides a fixture that owns one fake processor, builders that fetch descriptors for it, and
// runners that push one lane through a dispatcher. A runner clears its result and flags, makes the
// call and hands back flag byte 0 beside the result. The bitsOf overloads expose bit patterns, so
// tests can tell -0 from +0 and compare NaNs.
inline uint32_t bitsOf(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
// The argument's type picks the width: 1.0 gives 64 bits, 1.0f gives 32.
inline uint64_t bitsOf(double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}

class FPTest : public testing::Test {
  protected:
    FakeFPProcessor proc;
    vmiProcessorP h() { return proc.handle(); }

    const pcFPOpDesc *binop(uint32_t type, uint32_t op, uint8_t lanes = 1,
                            const pcFPUConfig *cfg = nullptr, uint8_t round = FPR_CURRENT,
                            bool compound = false) {
        return pcGetFBinopDesc(h(), type, lanes, op, cfg, round, compound);
    }
    const pcFPOpDesc *convert(uint32_t dst, uint32_t src, uint8_t round = FPR_CURRENT,
                              uint8_t lanes = 1) {
        return pcGetFConvertDesc(h(), lanes, dst, src, nullptr, round, false);
    }
    // One lane of a 32-bit binary operation; flags byte 0 returned through flags.
    uint32_t run32(uint32_t op, uint32_t a, uint32_t b, uint8_t *flags, uint32_t type = FT_F32) {
        uint32_t r = 0;
        uint8_t f[2] = {};
        // The default control word masks all exceptions, so 0 is expected even when flags are set.
        EXPECT_EQ(pcFBinopSimdRRR(h(), binop(type, op), &r, &a, &b, f), 0);
        *flags = f[0];
        return r;
    }
    uint64_t run64(uint32_t op, uint64_t a, uint64_t b, uint8_t *flags) {
        uint64_t r = 0;
        uint8_t f[2] = {};
        EXPECT_EQ(pcFBinopSimdRRR(h(), binop(FT_F64, op), &r, &a, &b, f), 0);
        *flags = f[0];
        return r;
    }
    template <typename D, typename S>
    D cvt(uint32_t dst, uint32_t src, S value, uint8_t *flags, uint8_t round = FPR_CURRENT) {
        D r{};
        uint8_t f[2] = {};
        const pcFPOpDesc *d = convert(dst, src, round);
        EXPECT_NE(d, nullptr);
        // EXPECT_NE does not end the test, so a null descriptor is skipped here and the result
        // stays zero.
        if (d) {
            pcFConvertSimdRR(h(), d, &r, &value, f);
        }
        *flags = f[0];
        return r;
    }
};

// Codes for pcGetFBinopDesc, whose numbering they must match. Unary and ternary operations number
// theirs separately: 6 is the square root there, not a scaling.
enum : uint32_t {
    OP_FADD = 0, OP_FSUB = 1, OP_FMUL = 2, OP_FDIV = 3, OP_FMIN = 4, OP_FMAX = 5, OP_FSCALEF = 6,
    OP_FSCALEI = 7, OP_FQCMPLT = 10, OP_FQCMPNLT = 11, OP_FSCMPLT = 22, OP_FBINUD = 32,
};
