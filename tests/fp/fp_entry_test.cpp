// Entry points of translated code: resolved and encoded call-site records and the fix-up of
// natively computed results.
#include "common/test_support.h"
#include "fp_test_support.h"

namespace {

// Slot code of an encoded record: base key in bits 0-3, the offset's lowest bit in bit 4.
uint32_t code(uint32_t slot, uint32_t key, int32_t offset) {
    return ((key | ((offset & 1) ? 0x10u : 0u)) << (5 + 5 * slot));
}

} // namespace

class Entry : public FPTest {
  protected:
    // Offsets in the fake processor's state area, relative to the handle.
    int32_t at(const void *p) {
        return (int32_t)(static_cast<const uint8_t *>(p) - reinterpret_cast<const uint8_t *>(&proc));
    }
};

TEST_F(Entry, ResolvedAndEncodedRecordsGiveTheSameResultsAndFlags) {
    proc.config.perLaneFlags = 1;
    float *ops = reinterpret_cast<float *>(proc.state);
    ops[0] = 1.0f; ops[1] = 1.0f;    // operand 0
    ops[2] = 3.0f; ops[3] = 0.0f;    // operand 1
    const pcFPOpDesc *d = binop(FT_F32, OP_FDIV, 2);

    alignas(16) uint32_t resolvedOut[2] = {};
    uint8_t resolvedFlags[3] = {};
    pcFPResolvedArgs resolved{d, {resolvedOut, resolvedFlags, &ops[0], &ops[2], nullptr}};
    EXPECT_EQ(pcEmulateFU(h(), &resolved), 0u);

    // Encoded: results through a base register, the rest relative to the handle; the flags
    // offset is odd and the absent operand 2 is stored without a register.
    uint8_t *base = proc.state + 64;
    memcpy(proc.state + 200, &base, 8);
    proc.keys[5] = at(proc.state + 200);
    uint8_t *flagsAt = proc.state + 41;
    pcFPEncodedArgs encoded{d, {0, at(flagsAt) & ~1, at(&ops[0]), at(&ops[2]), FP_SLOT_ABSENT_OFFSET},
                            code(0, 5, 0) | code(1, 0, at(flagsAt)) | code(2, 0, 0) | code(3, 0, 0) |
                                (FP_SLOT_ABSENT_CODE << 25)};
    EXPECT_EQ(pcEmulateFP(h(), &encoded), 0u);
    EXPECT_EQ(memcmp(base, resolvedOut, 8), 0);
    EXPECT_EQ(memcmp(flagsAt, resolvedFlags, 3), 0);
    EXPECT_EQ(resolvedFlags[0], 0x24);

    pcFPArgs decoded;
    decodeFPArgs(h(), &encoded, &decoded);
    EXPECT_EQ(decoded.results, base);
    EXPECT_EQ(decoded.flags, flagsAt);
    EXPECT_EQ(decoded.operand2, nullptr);
}

TEST_F(Entry, AFixUpKeepsNativeResultsUnlessAFlagOfTheCheckMaskWasRaised) {
    const pcFPOpDesc *d = binop(FT_F32, OP_FADD, 1);
    float a = 1.0f, b = 3.0f;
    uint32_t out = 0;
    uint8_t flags[2] = {0x04, 0};
    pcFPResolvedArgs rec{d, {&out, flags, &a, &b, nullptr}};

    proc.hostStatus = 0x20; // inexact only
    proc.checkMask = 0x1F;
    uint32_t native = 0x12345678; // a "native" result the fix-up keeps
    EXPECT_EQ(pcResultFU32(h(), &rec, &native), 0u);
    EXPECT_EQ(out, 0x12345678u);
    EXPECT_EQ(flags[0], 0x20);
    proc.config.stickyFlags = 1;
    flags[0] = 0x04;
    pcResultFU32(h(), &rec, &native);
    EXPECT_EQ(flags[0], 0x24);

    // With inexact in the check mask the operation is emulated in full.
    proc.checkMask = 0x3F;
    proc.config.stickyFlags = 0;
    EXPECT_EQ(pcResultFU32(h(), &rec, &native), 0u);
    EXPECT_EQ(out, bitsOf(4.0f));
    EXPECT_EQ(flags[0], 0x00);
}

TEST_F(Entry, AFixUpAppliesTheModelsNaNsAndPerLaneFlags) {
    proc.config.quietNaN32 = 0x7FBFFFFF;
    proc.config.perLaneFlags = 1;
    proc.config.resultCB32 = [](vmiProcessorP, Uns32 r, Uns32, vmiFPOperandP, Uns8 *f) -> Uns32 {
        *f |= 0x08;
        return r;
    };
    const pcFPOpDesc *d = binop(FT_F32, OP_FADD, 2);
    float a[2] = {1, 2}, b[2] = {1, 2};
    uint32_t out[2];
    uint8_t flags[3] = {0, 0x01, 0x01};
    uint32_t native[2] = {0x7FC00000, 0x40800000};
    pcFPResolvedArgs rec{d, {out, flags, a, b, nullptr}};
    EXPECT_EQ(pcResultFU32(h(), &rec, native), 0u);
    EXPECT_EQ(out[0], 0x7FBFFFFFu);
    EXPECT_EQ(out[1], 0x40800000u);
    EXPECT_EQ(flags[0], 0x08);
    EXPECT_EQ(flags[1], 0x09); // ORed even outside a compound operation
    EXPECT_EQ(flags[2], 0x09);

    // bfloat16 lanes pass through the 32-bit handling in their 32-bit form.
    proc.config.resultCB32 = nullptr;
    const pcFPOpDesc *bd = binop(FT_BF16, OP_FADD, 1);
    uint16_t ba = 0x3F80, bb = 0x3F80, bout = 0, bnative = 0x7FC0;
    pcFPResolvedArgs brec{bd, {&bout, nullptr, &ba, &bb, nullptr}};
    pcResultFUBF16(h(), &brec, &bnative);
    EXPECT_EQ(bout, 0x7FBF);
}

TEST_F(Entry, AFixUpThatSetsThePCStoresNothingAndSaysSo) {
    proc.fpcsr = 0x1F; // inexact unmasked
    proc.config.exceptionCB = [](vmiProcessorP, Uns8 *) -> Uns32 { return 0; };
    proc.pcSetOnException = true;
    proc.hostStatus = 0x20;
    proc.checkMask = 0x3F & ~0x20;
    const pcFPOpDesc *d = binop(FT_F32, OP_FADD, 1);
    float a = 1, b = 3;
    uint32_t out = 5, native = 6;
    uint8_t flags[1] = {0x40};
    pcFPResolvedArgs rec{d, {&out, flags, &a, &b, nullptr}};
    EXPECT_NE(pcResultFU32(h(), &rec, &native), 0u);
    EXPECT_EQ(out, 5u);
    EXPECT_EQ(flags[0], 0x40);
}

// An x87 underflow trap of translated code resumes at the trapping instruction with underflow
// masked; a trap that is not one ends the run.
TEST_F(Entry, AnX87UnderflowTrapRunsTheInstructionAgainMasked) {
    ucontext_t uc{};
    _libc_fpstate fp{};
    uc.uc_mcontext.fpregs = &fp;
    tosSigContext context{TOS_SIGFPE, nullptr, &uc};
    fp.cwd = 0x036F; // underflow unmasked
    fp.swd = 0x0030; // underflow and precision raised
    fp.rip = 0x1234;
    uc.uc_mcontext.gregs[REG_RIP] = 0x5678;
    pcHandleX87Underflow(h(), &context);
    EXPECT_EQ(uc.uc_mcontext.gregs[REG_RIP], 0x1234);
    EXPECT_EQ(fp.cwd, 0x037F);
    EXPECT_EQ(fp.swd, 0x0030);
    // The same trap with the mask already set is not an underflow of translated code.
    EXPECT_DEATH(
        {
            stdoutToStderr();
            pcHandleX87Underflow(h(), &context);
        },
        "Abort reached. \\*\\*\\* unexpected floating point exception");
    fp.cwd = 0x036F;
    fp.swd = 0x0001;
    EXPECT_DEATH(
        {
            stdoutToStderr();
            pcHandleX87Underflow(h(), &context);
        },
        "unexpected floating point exception");
}
