// The configuration a RISC-V model gives the emulation: canonical NaNs through the NaN-result
// callbacks, saturating conversions through the indeterminate callbacks, no denormal flag,
// sticky flags and tininess after rounding. The expected values are what RISC-V hardware and
// qemu-riscv64 give for the same instructions.
#include <cmath>

#include "fp_test_support.h"

namespace {

// Sets up the emulation through the callbacks and options of pcFPUConfig and compares its answers
// with tables of RISC-V results. SetUp installs riscvConfig in the fake before each test, and
// descriptors requested without a configuration follow it; the last test hands its own to the
// descriptor. The two operand helpers let the saturation callbacks pick the end of the range.
// Results are masked to the destination width, and flags are put into RISC-V order by fflags
// before they are compared.
bool operandIsNaN(const vmiFPOperand &op) {
    return op.type == FT_F64 ? fpIsNaN<64>(op.value[0]) : fpIsNaN<32>((uint32_t)op.value[0]);
}
// Any type but FT_F64 is read as a 32-bit single. The sign bit alone decides, so a NaN with its
// sign set counts as negative; callers rule out NaNs first.
bool operandIsNegative(const vmiFPOperand &op) {
    return op.type == FT_F64 ? (op.value[0] >> 63) : ((op.value[0] >> 31) & 1);
}

pcFPUConfig riscvConfig() {
    pcFPUConfig c{};
    // Operands are ignored, so sign and payload are dropped: 0xFFC12345 + 1.0 gives 0x7FC00000.
    c.nanResultCB32 = [](vmiProcessorP, Uns32, Uns32, vmiFPOperandP, Uns32, vmiFPOperandP) -> Uns32 {
        return 0x7FC00000;
    };
    c.nanResultCB64 = [](vmiProcessorP, Uns64, Uns32, vmiFPOperandP, Uns32, vmiFPOperandP) -> Uns64 {
        return 0x7FF8000000000000ull;
    };
    // A NaN saturates upward like a positive overflow, whatever its sign bit. A negative number
    // goes to the low end, which is 0x80000000 for signed and 0 for unsigned.
    c.indeterminateCB32 = [](vmiProcessorP, Bool isSigned, vmiFPOperand op) -> Uns32 {
        bool low = !operandIsNaN(op) && operandIsNegative(op);
        return isSigned ? (low ? 0x80000000u : 0x7FFFFFFFu) : (low ? 0u : 0xFFFFFFFFu);
    };
    // The 64-bit counterpart; ~0ull >> 1 is the largest signed value.
    c.indeterminateCB64 = [](vmiProcessorP, Bool isSigned, vmiFPOperand op) -> Uns64 {
        bool low = !operandIsNaN(op) && operandIsNegative(op);
        return isSigned ? (low ? 1ull << 63 : ~0ull >> 1) : (low ? 0ull : ~0ull);
    };
    // 0x02 is the denormal-operand flag, which has no place in fflags.
    c.suppressFlags = 0x02;
    // Flags already in the caller's byte stay, and new ones are added to them.
    c.stickyFlags = 1;
    return c;
}

// fflags bits: NV 0x10, DZ 0x08, OF 0x04, UF 0x02, NX 0x01.
uint8_t fflags(uint8_t f) {
    // Moves each flag to its RISC-V position: overflow with inexact, 0x28, becomes 0x05. Bit 0x02
    // has no counterpart and is dropped.
    return (uint8_t)((f & 0x01 ? 0x10 : 0) | (f & 0x04 ? 0x08 : 0) | (f & 0x08 ? 0x04 : 0) |
                     (f & 0x10 ? 0x02 : 0) | (f & 0x20 ? 0x01 : 0));
}

// value and want are raw bits, in the low half for 32-bit types. rm goes unchanged to the
// descriptor; the tables use 0 for nearest-even, 1 for down, 3 for toward zero and 4 for ties
// away. wantFlags is in fflags order.
struct CvtCase {
    const char *insn;
    uint32_t dst, src;
    uint64_t value;
    uint8_t rm;
    uint64_t want;
    uint8_t wantFlags;
};

// The two-operand form of CvtCase, with an OP_ code and both operands as raw bits of the same
// type.
struct OpCase {
    const char *insn;
    uint32_t type, op;
    uint64_t a, b;
    uint8_t rm;
    uint64_t want;
    uint8_t wantFlags;
};

} // namespace

class RiscV : public FPTest {
  protected:
    void SetUp() override { proc.config = riscvConfig(); }
};

TEST_F(RiscV, ConversionsSaturateAsRiscVSpecifies) {
    const uint64_t F_NAN = 0x7FC00000, F_INF = 0x7F800000, F_NINF = 0xFF800000;
    const uint64_t D_NAN = 0x7FF8000000000000ull, D_NINF = 0xFFF0000000000000ull;
    // The range is judged after rounding: -0.5 to unsigned becomes 0 and is just inexact, while -1
    // is invalid and saturates to 0. Overflow in a narrowing follows the rounding mode: 1e300
    // gives infinity to nearest, but the largest finite single 0x7F7FFFFF toward zero, with the
    // same flags.
    const CvtCase cases[] = {
        {"fcvt.w.s nan", FT_I32, FT_F32, F_NAN, 0, 0x7FFFFFFF, 0x10},
        {"fcvt.w.s snan", FT_I32, FT_F32, 0xFF800001, 0, 0x7FFFFFFF, 0x10},
        {"fcvt.w.s +inf", FT_I32, FT_F32, F_INF, 0, 0x7FFFFFFF, 0x10},
        {"fcvt.w.s -inf", FT_I32, FT_F32, F_NINF, 0, 0x80000000, 0x10},
        {"fcvt.w.s 3e9", FT_I32, FT_F32, bitsOf(3e9f), 0, 0x7FFFFFFF, 0x10},
        {"fcvt.w.s -3e9", FT_I32, FT_F32, bitsOf(-3e9f), 0, 0x80000000, 0x10},
        {"fcvt.w.s -2^31", FT_I32, FT_F32, bitsOf(-2147483648.0f), 0, 0x80000000, 0x00},
        {"fcvt.w.s -0.5 rne", FT_I32, FT_F32, bitsOf(-0.5f), 0, 0, 0x01},
        {"fcvt.w.s 2.5 rmm", FT_I32, FT_F32, bitsOf(2.5f), 4, 3, 0x01},
        {"fcvt.w.s -1.5 rdn", FT_I32, FT_F32, bitsOf(-1.5f), 1, 0xFFFFFFFE, 0x01},
        {"fcvt.wu.s nan", FT_U32, FT_F32, F_NAN, 0, 0xFFFFFFFF, 0x10},
        {"fcvt.wu.s -1", FT_U32, FT_F32, bitsOf(-1.0f), 0, 0, 0x10},
        {"fcvt.wu.s -inf", FT_U32, FT_F32, F_NINF, 0, 0, 0x10},
        {"fcvt.wu.s 5e9", FT_U32, FT_F32, bitsOf(5e9f), 0, 0xFFFFFFFF, 0x10},
        {"fcvt.wu.s -0.5 rne", FT_U32, FT_F32, bitsOf(-0.5f), 0, 0, 0x01},
        {"fcvt.wu.s 4294967040", FT_U32, FT_F32, bitsOf(4294967040.0f), 0, 4294967040u, 0x00},
        {"fcvt.l.d nan", FT_I64, FT_F64, D_NAN, 0, 0x7FFFFFFFFFFFFFFFull, 0x10},
        {"fcvt.l.d -inf", FT_I64, FT_F64, D_NINF, 0, 0x8000000000000000ull, 0x10},
        {"fcvt.l.d 2^63", FT_I64, FT_F64, bitsOf(9223372036854775808.0), 0, 0x7FFFFFFFFFFFFFFFull, 0x10},
        {"fcvt.lu.d -inf", FT_U64, FT_F64, D_NINF, 0, 0, 0x10},
        {"fcvt.lu.d nan", FT_U64, FT_F64, D_NAN, 0, ~0ull, 0x10},
        {"fcvt.w.d nan", FT_I32, FT_F64, D_NAN, 0, 0x7FFFFFFF, 0x10},
        {"fcvt.wu.d 1e10", FT_U32, FT_F64, bitsOf(1e10), 0, 0xFFFFFFFF, 0x10},
        {"fcvt.s.d nan payload", FT_F32, FT_F64, 0x7FF8000000012345ull, 0, 0x7FC00000, 0x00},
        {"fcvt.s.d snan", FT_F32, FT_F64, 0x7FF0000000000001ull, 0, 0x7FC00000, 0x10},
        {"fcvt.d.s nan payload", FT_F64, FT_F32, 0xFFC12345, 0, 0x7FF8000000000000ull, 0x00},
        {"fcvt.s.d 1e300", FT_F32, FT_F64, bitsOf(1e300), 0, 0x7F800000, 0x05},
        {"fcvt.s.d 1e300 rtz", FT_F32, FT_F64, bitsOf(1e300), 3, 0x7F7FFFFF, 0x05},
        {"fcvt.s.w 16777217", FT_F32, FT_I32, 16777217, 0, 0x4B800000, 0x01},
        {"fcvt.s.wu 0xffffffff", FT_F32, FT_U32, 0xFFFFFFFF, 0, 0x4F800000, 0x01},
    };
    for (const CvtCase &c : cases) {
        uint64_t r = 0;
        uint8_t flags[1] = {0};
        const pcFPOpDesc *d = pcGetFConvertDesc(h(), 1, c.dst, c.src, nullptr, c.rm, 0);
        // Stops the test here, since the descriptor is used on the next line.
        ASSERT_NE(d, nullptr) << c.insn;
        pcFConvertSimdRR(h(), d, &r, &c.value, flags);
        // r is 64 bits wide for all cases; for a 32-bit destination the low half alone is the
        // result.
        uint64_t mask = (c.dst == FT_I64 || c.dst == FT_U64 || c.dst == FT_F64) ? ~0ull : 0xFFFFFFFFull;
        EXPECT_EQ(r & mask, c.want) << c.insn;
        EXPECT_EQ(fflags(flags[0]), c.wantFlags) << c.insn;
    }
}

TEST_F(RiscV, ArithmeticGivesCanonicalNaNsAndRiscVFlags) {
    // In the tiny-after-rounding row the exact product lies just under the smallest normal and
    // rounds up to it, so it raises inexact without underflow. The underflow row halves
    // 0x00800001: the tie at 0x00400000.8 goes to even and stays subnormal, so both flags appear.
    // The subnormal row is exact, 3 * 2 = 6 units, and shows the denormal flag suppressed.
    const OpCase cases[] = {
        {"fadd.s snan", FT_F32, OP_FADD, 0x7F800001, 0x3F800000, 0, 0x7FC00000, 0x10},
        {"fadd.s payload", FT_F32, OP_FADD, 0xFFC12345, 0x3F800000, 0, 0x7FC00000, 0x00},
        {"fsub.s inf-inf", FT_F32, OP_FSUB, 0x7F800000, 0x7F800000, 0, 0x7FC00000, 0x10},
        {"fdiv.s 1/0", FT_F32, OP_FDIV, 0x3F800000, 0, 0, 0x7F800000, 0x08},
        {"fdiv.s 0/0", FT_F32, OP_FDIV, 0, 0, 0, 0x7FC00000, 0x10},
        {"fmul.s subnormal", FT_F32, OP_FMUL, 0x00000003, 0x40000000, 0, 0x00000006, 0x00},
        {"fmul.s tiny after rounding", FT_F32, OP_FMUL, 0x3F800001, 0x007FFFFF, 0, 0x00800000, 0x01},
        {"fmul.s underflow", FT_F32, OP_FMUL, 0x00800001, 0x3F000000, 0, 0x00400000, 0x03},
        {"fmul.s overflow", FT_F32, OP_FMUL, 0x7F7FFFFF, 0x40000000, 0, 0x7F800000, 0x05},
        {"fmul.s overflow rtz", FT_F32, OP_FMUL, 0x7F7FFFFF, 0x40000000, 3, 0x7F7FFFFF, 0x05},
        {"fadd.s rmm", FT_F32, OP_FADD, 0x4B000000, 0x3F000000, 4, 0x4B000001, 0x01},
        {"fadd.s rne", FT_F32, OP_FADD, 0x4B000000, 0x3F000000, 0, 0x4B000000, 0x01},
        {"fadd.d inf-inf", FT_F64, OP_FADD, 0x7FF0000000000000ull, 0xFFF0000000000000ull, 0,
         0x7FF8000000000000ull, 0x10},
        {"fdiv.d payload", FT_F64, OP_FDIV, 0x7FF8000000000123ull, bitsOf(2.0), 0,
         0x7FF8000000000000ull, 0x00},
    };
    for (const OpCase &c : cases) {
        uint64_t r = 0;
        uint8_t flags[1] = {0};
        pcFBinopSimdRRR(h(), pcGetFBinopDesc(h(), c.type, 1, c.op, nullptr, c.rm, 0), &r, &c.a, &c.b,
                        flags);
        uint64_t mask = c.type == FT_F64 ? ~0ull : 0xFFFFFFFFull;
        EXPECT_EQ(r & mask, c.want) << c.insn;
        EXPECT_EQ(fflags(flags[0]), c.wantFlags) << c.insn;
    }
    // fsqrt.s(-1) and the flags accumulate as fflags does.
    uint32_t v = 0xBF800000, r = 0;
    // Starts with overflow already set. The square root adds invalid, and fflags turns the pair
    // into 0x04 | 0x10 = 0x14.
    uint8_t flags[1] = {0x08};
    pcFUnopSimdRR(h(), pcGetFUnopDesc(h(), FT_F32, 1, 6, nullptr, 0, 0), &r, &v, flags);
    EXPECT_EQ(r, 0x7FC00000u);
    EXPECT_EQ(fflags(flags[0]), 0x14);
}

TEST_F(RiscV, TininessBeforeRoundingIsAConfigurationChoice) {
    pcFPUConfig before = riscvConfig();
    before.tininessBeforeRounding = 1;
    // The operands of the tiny-after-rounding row. Their exact product is 2^-126 - 2^-172, below
    // the smallest normal, so detection before rounding adds underflow while the result stays
    // 0x00800000.
    uint32_t a = 0x3F800001, b = 0x007FFFFF, r = 0;
    uint8_t flags[1] = {0};
    pcFBinopSimdRRR(h(), pcGetFBinopDesc(h(), FT_F32, 1, OP_FMUL, &before, 0, 0), &r, &a, &b, flags);
    EXPECT_EQ(r, 0x00800000u);
    EXPECT_EQ(fflags(flags[0]), 0x03);
}
