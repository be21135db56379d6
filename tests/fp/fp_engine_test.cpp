// The floating-point services as a model reaches them on the whole engine: its configuration
// through configureFPU, descriptors and lane runners through its binding table, and exceptions
// through the processor core.
#include <gtest/gtest.h>

#include "common/pool.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_except.h"
#include "core/pc_proc_core.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "fp/fp_types.h"
#include "nmi/nmi_ext.h"
#include "vmi/doc.h"
#include "vmi/harness.h"
#include "vmi/vmi_mt.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/tiny_engine.h"
#include "vmi/vmi_stubs.h"

namespace {

struct FlatState {
    uint32_t r[4];
};

// Translates any instruction to a bare exit. The tests call the floating-point services directly
// and never run the processor, so the model needs no real instructions.
void flatMorph(vmiProcessorP, Addr, Uns8, Bool, Bool, void *, void *) { vmimtExit(); }
const pcIASAttrs flatAttrs = tiny::modelAttrs(sizeof(FlatState), flatMorph);

// Counts calls of the exception callback. It lives at namespace scope because the callback is a
// plain function pointer and cannot capture a local.
int declined;

} // namespace

// The engine is brought up once for the suite, while each test gets its own scheduler root and
// processor, so a configuration or a pending exception cannot leak into the next test.
class FPEngine : public testing::Test {
  protected:
    static void SetUpTestSuite() { tiny::engineUp("fp engine", false); }
    void SetUp() override {
        root = pcSchedRootNew(nullptr, nullptr, nullptr);
        pcSchedRootSetAttrs(root, "flat", 0, 0, false, 16, false, false, false, false, false, 0);
        pcCreateAttrs attrs = {};
        attrs.modelAttrs = &flatAttrs;
        attrs.extraHeaderSize = pcGetPhysicalInfoSize();
        attrs.addressBits = 32;
        cpu = pcCreate("flat", pcSchedRootGetGroup(root), &attrs, true);
    }
    void TearDown() override {
        // The processor was created in a group of this root, so it is deleted before the root is
        // freed.
        pcDelete(cpu);
        pcSchedRootFree(root);
    }
    pcSchedRoot *root = nullptr;
    vmiProcessorP cpu = nullptr;
};

TEST_F(FPEngine, AModelRunsEmulatedOperationsThroughItsBindingTable) {
    vmiFPConfig config{};
    config.perLaneFlags = 1;
    config.stickyFlags = 1;
    // Suppresses the denormal flag; the translator's mask checked at the end is the complement
    // within six bits, 0x3F & ~0x02 = 0x3D.
    config.suppressFlags = 0x02;
    vmiStubs.configureFPU(cpu, &config);
    // Masks all six exceptions, so the overflow below only sets flags.
    vmiStubs.setFPCW(cpu, 0x3F);

    vmiFPOpDescCP add = vmiStubs.getFBinopDesc(cpu, vmi_FT_64_IEEE_754, 2, vmi_FADD, nullptr,
                                               vmi_FPR_CURRENT, false);
    ASSERT_NE(add, nullptr);
    // Repeating the request through the table must give the same pointer, so interning holds on
    // this path as well.
    EXPECT_EQ(add, vmiStubs.getFBinopDesc(cpu, vmi_FT_64_IEEE_754, 2, vmi_FADD, nullptr,
                                          vmi_FPR_CURRENT, false));
    // Lane 0 is exact. Lane 1 sums to 2e308, beyond the largest double of about 1.8e308, and
    // becomes infinity with overflow and inexact: 0x08 | 0x20 = 0x28.
    double a[2] = {1.0, 1e308}, b[2] = {2.0, 1e308}, r[2];
    // The old invalid flag in byte 0 must survive: 0x01 | 0x28 = 0x29.
    Uns8 flags[3] = {0x01, 0, 0};
    EXPECT_EQ(vmiStubs.fBinopSimdRRR(cpu, add, r, a, b, flags), 0);
    EXPECT_EQ(r[0], 3.0);
    EXPECT_EQ(r[1], __builtin_inf());
    EXPECT_EQ(flags[0], 0x29); // sticky: the old invalid stays
    EXPECT_EQ(flags[1], 0x00);
    EXPECT_EQ(flags[2], 0x28);

    vmiFPOpDescCP cvt = vmiStubs.getFConvertDesc(cpu, 1, vmi_FT_32_INT, vmi_FT_64_IEEE_754, nullptr,
                                                 vmi_FPR_ZERO, false);
    // Rounding toward zero gives -7, where rounding to nearest would give -8, so the value shows
    // that the descriptor's mode is used.
    double v = -7.9;
    int32_t i = 0;
    vmiStubs.fConvertSimdRR(cpu, cvt, &i, &v, nullptr);
    EXPECT_EQ(i, -7);
    vmiFPOpDescCP sqrt = vmiStubs.getFUnopDesc(cpu, vmi_FT_32_IEEE_754, 1, vmi_FSQRT, nullptr,
                                               vmi_FPR_CURRENT, false);
    float s = 2.25f, sr = 0;
    vmiStubs.fUnopSimdRR(cpu, sqrt, &sr, &s, nullptr);
    EXPECT_EQ(sr, 1.5f);
    vmiFPOpDescCP fma = vmiStubs.getFTernopDesc(cpu, vmi_FT_32_IEEE_754, 1, vmi_FMADD, nullptr,
                                                vmi_FPR_CURRENT, false, false);
    float x = 2, y = 3, z = 1, fr = 0;
    vmiStubs.fTernopSimdRRRR(cpu, fma, &fr, &x, &y, &z, nullptr);
    EXPECT_EQ(fr, 7.0f);
    // The results for unordered, equal, less and greater are 1, 2, 4 and 8; 2 < 3 therefore stores
    // 4.
    vmiFPOpDescCP cmp = vmiStubs.getFCompareDesc(cpu, 8, vmi_FT_32_IEEE_754, 1, true, 1, 2, 4, 8,
                                                 nullptr, false);
    Uns8 rel = 0;
    vmiStubs.fCompareSimdRR(cpu, cmp, &rel, &x, &y, nullptr);
    EXPECT_EQ(rel, 4);

    // The translator's view of the configuration.
    const pcFPUConfig *own = pcGetFPUConfig(cpu);
    EXPECT_TRUE(nmiExtFPUPerElementFlags(own));
    EXPECT_TRUE(nmiExtFPUStickyFlags(own));
    EXPECT_EQ(nmiExtFPUFlagMask(own), 0x3Du);
    // No exceptionCB was configured, so there is no handler to report. The next test checks the
    // opposite case.
    EXPECT_EQ(nmiExtFPUCompoundHandler(own), nullptr);
}

TEST_F(FPEngine, AnEnabledExceptionTheModelDeclinesRaisesTheArithmeticExceptionAndStoresNothing) {
    vmiFPConfig config{};
    // Returning 0 declines the exception, which leaves the engine to raise its own arithmetic
    // exception.
    config.exceptionCB = [](vmiProcessorP, Uns8 *) -> Uns32 {
        declined++;
        return 0;
    };
    vmiStubs.configureFPU(cpu, &config);
    EXPECT_EQ(nmiExtFPUCompoundHandler(pcGetFPUConfig(cpu)),
              reinterpret_cast<const void *>(config.exceptionCB));
    // 0x3B is 0x3F without bit 2 (0x04), the mask bit of divide by zero, which 1/0 below raises.
    vmiStubs.setFPCW(cpu, 0x3B); // divide by zero unmasked
    vmiFPOpDescCP div = vmiStubs.getFBinopDesc(cpu, vmi_FT_32_IEEE_754, 1, vmi_FDIV, nullptr,
                                               vmi_FPR_CURRENT, false);
    // r and the flags byte start with values the division cannot produce, so any store would be
    // noticed.
    float a = 1, b = 0, r = 5;
    Uns8 flags[1] = {0x40};
    declined = 0;
    // The nonzero return reports that the PC was set. The declined exception has already been
    // raised by then, so the caller must not go on as if r held a quotient.
    EXPECT_NE(vmiStubs.fBinopSimdRRR(cpu, div, &r, &a, &b, flags), 0);
    EXPECT_EQ(declined, 1);
    EXPECT_EQ(r, 5.0f);
    EXPECT_EQ(flags[0], 0x40);
    EXPECT_TRUE(pcIsPCSet(cpu)); // the arithmetic exception is pending at the next boundary
}
