// Divisions are emitted without checks: a zero divisor or an overflowing quotient raises the
// host's divide fault. The handler decodes the faulting division, lets the model decide (here the
// RISC-V rules) and writes the results back, and the block goes on.
#include "block_runner.h"
#include "i86_test_util.h"
#include "int_reference.h"

#include "i86/divide_fault.h"
#include "i86/encoder.h"
#include "i86/host_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>

namespace {

// The handler and the tests communicate through these two globals: completeDivision stores the
// decoded fault and bumps the count, and the tests read both once the emitted block has returned.
// SetUp resets only the count, so lastInfo is meaningful only after a fault in the current case.
i86DivideInfo lastInfo;
unsigned faults;

// The RISC-V results: x / 0 = all ones, x % 0 = x; MIN / -1 = MIN, MIN % -1 = 0.
bool completeDivision(tosSignal, tosSigContextP context) {
    i86DivideInfo info{};
    i86FillDivideInfo(context, &info, false);
    lastInfo = info;
    faults++;
    // For signed divisions the decoded operands arrive sign-extended to 64 bits, so they are cut
    // to the operand width before being tested or written back.
    uint64_t m = maskBits(info.bits);
    uint64_t q, r;
    if ((info.divisor & m) == 0) {
        q = m;
        r = info.dividendLow & m;
    } else {
        // A nonzero divisor that still faults means the quotient did not fit. The low dividend
        // bits serve as the quotient: for 8-bit MIN / -1 that gives 0x80, remainder 0.
        q = info.dividendLow & m;
        r = 0;
    }
    i86SetDivRemResults(context, info.bits, q, r, false);
    // This is a reference into the saved context, so adding to it moves the resume point. The
    // division is decoded only for its length; without the skip it would run again on return.
    uint64_t &rip = *static_cast<uint64_t *>(tosGetSigRegRef(context, TOS_REG_RIP));
    i86DecodedInstr d{};
    i86Decode(reinterpret_cast<const uint8_t *>(rip), true, &d);
    rip += d.length;
    return true;
}

class DivideFault : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureI86Init();
        ensureHostDecoder();
        tosSigInit();
        tosSigHandlerInstall(TOS_SIGFPE, completeDivision);
        faults = 0;
    }
    void TearDown() override { tosSigHandlerInstall(TOS_SIGFPE, nullptr); }
};

TEST_F(DivideFault, ZeroDivisorAndOverflowThroughTheFaultPath) {
    for (unsigned bits : {8u, 16u, 32u, 64u})
        for (uint32_t op : {NMI_IDIV, NMI_DIV, NMI_IREM, NMI_REM})
            for (bool cached : {false, true})
                for (bool zero : {true, false}) {
                    bool isSigned = op == NMI_IDIV || op == NMI_IREM;
                    if (!zero && !isSigned)
                        continue; // unsigned division overflows only with a high half
                    uint64_t m = maskBits(bits), minS = 1ull << (bits - 1);
                    // The constant's sign depends on the width: 0xEF, 0xCDEF and 0x90ABCDEF are
                    // negative, the full 64-bit value is positive. The dividendHigh check
                    // therefore sees both all ones and zero for signed operations.
                    uint64_t a = zero ? 0x1234567890ABCDEFull & m : minS;
                    // The all-ones mask is -1 at this width, which with MIN makes the signed
                    // quotient overflow.
                    uint64_t b = zero ? 0 : m;
                    TestBlock blk;
                    // Here the block itself writes R_B from R_SRC before dividing, so the divisor
                    // has to be seeded in R_SRC below.
                    if (cached)
                        blk.moveRR(reg(R_B), reg(R_SRC), bits);
                    blk.binopRRR(op, reg(R_D), reg(R_A), reg(R_B), bits);
                    blk.nextInstruction();
                    blk.fence(2);
                    FakeProcessor p;
                    p.fill(0);
                    p.u64(R_A) = a;
                    p.u64(cached ? R_SRC : R_B) = b;
                    unsigned before = faults;
                    blk.emit(2).run(p);
                    // Exactly one more fault shows that execution resumed after the division
                    // instead of repeating it.
                    ASSERT_EQ(faults, before + 1);
                    EXPECT_EQ(lastInfo.bits, bits);
                    EXPECT_EQ(lastInfo.isSigned, isSigned);
                    EXPECT_EQ(lastInfo.divisor, isSigned ? signExt(b, bits) : b);
                    EXPECT_EQ(lastInfo.dividendLow, isSigned ? signExt(a, bits) : a);
                    EXPECT_EQ(lastInfo.dividendHigh,
                              isSigned && (int64_t)signExt(a, bits) < 0 ? ~0ull : 0ull);
                    bool quotient = op == NMI_IDIV || op == NMI_DIV;
                    // At 8 bits, division by zero wants quotient 0xFF and remainder 0xEF; overflow
                    // wants 0x80 and 0.
                    uint64_t want = zero ? (quotient ? m : a) : (quotient ? minS : 0);
                    EXPECT_EQ(p.u64(R_D) & m, want)
                        << op << " w" << bits << (cached ? " cached" : "") << (zero ? " /0" : "");
                }
}

TEST_F(DivideFault, DoubleWidthDividend) {
    for (unsigned bits : {8u, 16u, 32u})
        for (uint32_t op : {NMI_IDIV, NMI_DIV}) {
            TestBlock blk;
            nmiNode *n = blk.add(NMI_DIVOP_RRR);
            n->u.divop = {op, reg(R_D), reg(R_H), reg(R_C), reg(R_A), reg(R_B), bits};
            blk.nextInstruction();
            blk.fence(2);
            FakeProcessor p;
            p.fill(0);
            p.u64(R_C) = 1; // high half: the quotient cannot fit
            p.u64(R_A) = 2;
            p.u64(R_B) = 1;
            blk.emit(1).run(p);
            EXPECT_EQ(lastInfo.bits, bits);
            // Both halves are reported joined in dividendLow, 0x102 at 8 bits, leaving
            // dividendHigh zero. The handler then keeps the low bits, hence quotient 2.
            uint64_t dividend = (1ull << bits) | 2;
            EXPECT_EQ(lastInfo.dividendLow, dividend);
            EXPECT_EQ(lastInfo.dividendHigh, 0u);
            EXPECT_EQ(p.u64(R_D) & maskBits(bits), 2u);
            EXPECT_EQ(p.u64(R_H) & maskBits(bits), 0u);
        }
}

TEST_F(DivideFault, OnlyDivisionsAreDecoded) {
    std::vector<uint8_t> code = assemble([] { I86_mov_reg_reg(I86_RAX, I86_RBX); });
    // No signal is raised here: a hand-built context whose RIP points at a mov goes straight to
    // the decoder.
    ucontext_t uc{};
    uc.uc_mcontext.gregs[REG_RIP] = (greg_t)(uintptr_t)code.data();
    tosSigContext cxt{TOS_SIGFPE, nullptr, &uc};
    i86DivideInfo info;
    I86_EXPECT_DEATH(i86FillDivideInfo(&cxt, &info, false), "expected div/idiv instruction");
    I86_EXPECT_DEATH(i86FillDivideInfo(&cxt, &info, true), "unexpected 64-bit host intrinsic");
}

} // namespace

namespace {

// Calls the top-zero check on a value with CF set and answers whether CF survived.
bool checkTopZero(uint64_t value) {
    static uint8_t *code = nullptr;
    if (!code) {
        std::vector<uint8_t> bytes = assemble([] {
            // The push keeps the argument across the call and brings RSP to the 16-byte alignment
            // the ABI expects there.
            I86_push_gpr(I86_RDI);
            I86_mov_literal_gpr((int64_t)(uintptr_t)&i86ValidateTopZeroASM, I86_R11);
            emit1(0xF9); // stc
            I86_call_gpr(I86_R11);
            // CF must be captured before anything can change it. setcc writes only AL, so the
            // later movzx clears the rest of the return value.
            I86_setcc_gpr(I86_CC_B, I86_AL);
            I86_pop_gpr(I86_RDI);
            I86_movzx_gpr_gpr(I86_EAX, I86_AL);
            I86_ret();
        });
        // The assembled bytes sit in ordinary heap memory, so they are copied to an executable
        // page, which the static pointer keeps for later calls.
        code = static_cast<uint8_t *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        memcpy(code, bytes.data(), bytes.size());
    }
    return reinterpret_cast<uint64_t (*)(uint64_t)>(code)(value) != 0;
}

TEST(TopZero, CheckKeepsTheFlagsAndStopsOnAnUpperHalf) {
    ensureI86Init();
    EXPECT_TRUE(checkTopZero(0xFFFFFFFFu));
    EXPECT_TRUE(checkTopZero(0));
    // This is the smallest value with a bit above the low 32, just past the largest accepted one.
    I86_EXPECT_DEATH(checkTopZero(0x100000000ull),
                     "Abort reached. Register value 0x100000000 when top-zero expected");
}

} // namespace
