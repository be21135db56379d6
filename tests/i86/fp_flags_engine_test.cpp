// How translated floating point keeps its flags, through the whole engine: a small model whose
// operations morph through the model interface (vmimtF*, vmimtFStart/vmimtFEnd), the translator
// and the code generator. Each case runs on the native host forms and again with every node
// forced through the emulation; the two must agree bit for bit on the registers, the flags
// register, the lane flag bytes after it, and the calls of the model's exception handler (how
// many, and the flags each was offered). Cases: single operations and compound groups of two,
// with and without lane flag bytes, without a handler and with one for each exception enabled in
// turn, lane counts 1 to 16, and the x87 types with their special values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/pool.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_except.h"
#include "core/pc_proc_core.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "dict/dict.h"
#include "fp/fp_emulate.h"
#include "i86/statics.h"
#include "memory/memory.h"
#include "nmi/nmi_node.h"
#include "vmi/doc.h"
#include "vmi/harness.h"
#include "vmi/tiny_engine.h"
#include "vmi/vmi_mt.h"
#include "vmi/vmi_stubs.h"

#include "table_rig.h"

namespace {

using namespace tableRig;

// Three vector registers of 64 bytes, the flags register and the lane flag bytes after it. A row
// of the case table in guest memory has the same layout. The state ends in a large unused area:
// a compound group's scratch copy of a state this size once lay out of the generated code's reach
// of the processor.
struct Regs {
    Uns8 v[3][64];
    Uns8 flags[24];
};
struct State {
    Head head;
    Regs regs;
    Uns8 more[4096];
};
constexpr uint32_t ROW = sizeof(Regs), BASE = offsetof(State, regs);
static_assert(BASE == ROW_BASE);

vmiReg V(uint32_t i) { return vmiRegMake(Int64(BASE + 64 * i), VMI_REG_KIND_REG); }
vmiReg flagsReg() { return vmiRegMake(Int64(BASE + offsetof(Regs, flags)), VMI_REG_KIND_REG); }

constexpr uint32_t T32 = 0x1020, T64 = 0x1040, X32 = 0x2020, X64 = 0x2040, X80 = 0x2050;

// SINGLE: v0 = v1 op v2. GROUP: FSTART; v0 = v1 op v2; v1 = v0 op v1; FEND. COMPARE: v0 =
// the lanes of v1 and v2 compared (op: the result bits).
enum Shape { SINGLE, GROUP, COMPARE };

struct Op {
    Shape shape;
    uint32_t type, op, lanes;
};

std::string describe(const Op &o) {
    char text[100];
    snprintf(text, sizeof text, "shape %d type 0x%x op %u lanes %u", o.shape, o.type, o.op,
             o.lanes);
    return text;
}

std::vector<Op> &ops() {
    static std::vector<Op> v;
    return v;
}

void morph(vmiProcessorP processor, Addr pc, Uns8, Bool, Bool, void *, void *) {
    uint32_t imm = 0;
    if (morphFrame(processor, pc, &imm)) {
        return;
    }
    const Op &o = ops().at(imm);
    vmiFType t = vmiFType(o.type);
    vmiFBinop b = vmiFBinop(o.op);
    if (o.shape == COMPARE) {
        vmimtFCompareSimdRRC(o.op, t, o.lanes, V(0), V(1), V(2), flagsReg(), false, 0x11, 0x22,
                             0x33, 0x44, nullptr);
        return;
    }
    if (o.shape == GROUP)
        vmimtFStart();
    vmimtFBinopSimdRRR(t, o.lanes, b, V(0), V(1), V(2), flagsReg(), nullptr);
    if (o.shape == GROUP) {
        vmimtFBinopSimdRRR(t, o.lanes, b, V(1), V(0), V(1), flagsReg(), nullptr);
        vmimtFEnd(o.lanes, flagsReg(), nullptr);
    }
}

vmiDocNodeP doc(vmiProcessorP processor) {
    return vmiStubs.vmidocumentProcessor(processor, "FlagsTiny");
}
const pcIASAttrs attrs = tiny::modelAttrs(sizeof(State), morph, doc);

constexpr unsigned SLOT_EMULATE_FP = 61;

// The emulation entry, counted.
unsigned emulations;
void *realEmulate;
uint32_t countingEmulate(vmiProcessorP processor, const void *record) {
    emulations++;
    typedef uint32_t (*Fn)(vmiProcessorP, const void *);
    return reinterpret_cast<Fn>(realEmulate)(processor, record);
}

// The model's exception handler: notes the flags of each call and deals with them.
std::vector<uint8_t> offered;
Uns32 handler(vmiProcessorP, Uns8 *flags) {
    offered.push_back(*flags);
    return 1;
}

unsigned laneBytes(uint32_t type) { return type == X80 ? 16 : (type & 0xff8) / 8; }

// Operand values: ordinary ones, and edges (zeros, infinities, NaNs, subnormals, extremes and,
// for extended values, pseudo-denormals and unnormals).
struct Values {
    std::mt19937_64 rng{4242};

    void ordinary(uint32_t type, Uns8 *p) {
        std::uniform_real_distribution<double> d(-1000.0, 1000.0);
        double x = d(rng);
        if (type == T32 || type == X32) {
            float f = float(x);
            memcpy(p, &f, 4);
        } else if (type == T64 || type == X64) {
            memcpy(p, &x, 8);
        } else {
            // A full 64-bit significand, so that results round.
            uint64_t m = rng() | 0x8000000000000000ull;
            uint16_t se = uint16_t(16383 - 10 + rng() % 20) | uint16_t(rng() & 0x8000);
            memcpy(p, &m, 8);
            memcpy(p + 8, &se, 2);
        }
    }

    void edge(uint32_t type, Uns8 *p) {
        static const uint32_t e32[] = {0, 0x80000000u, 0x7f800000u, 0xff800000u, 0x7fc00000u,
                                       0x7fa00001u, 1, 0x00800000u, 0x7f7fffffu, 0x00800001u,
                                       0x3f800001u};
        static const uint64_t e64[] = {0, 0x8000000000000000ull, 0x7ff0000000000000ull,
                                       0x7ff8000000000000ull, 0x7ff4000000000001ull, 1,
                                       0x0010000000000000ull, 0x7fefffffffffffffull,
                                       0x0010000000000001ull, 0x3ff0000000000001ull};
        static const struct {
            uint64_t m;
            uint16_t se;
        } e80[] = {{0, 0},
                   {0, 0x8000},
                   {0x8000000000000000ull, 0x7fff},          // infinity
                   {0xc000000000000000ull, 0x7fff},          // quiet NaN
                   {0xa000000000000000ull, 0xffff},          // signalling NaN
                   {1, 0},                                   // denormal
                   {0x8000000000000001ull, 0},               // pseudo-denormal
                   {0x4000000000000000ull, 0x3fff},          // unnormal
                   {0x8000000000000000ull, 1},               // smallest normal
                   {0xffffffffffffffffull, 0x7ffe},          // largest
                   {0x8000000000000001ull, 0x3fff}};
        if (type == T32 || type == X32) {
            memcpy(p, &e32[rng() % std::size(e32)], 4);
        } else if (type == T64 || type == X64) {
            memcpy(p, &e64[rng() % std::size(e64)], 8);
        } else {
            const auto &e = e80[rng() % std::size(e80)];
            memcpy(p, &e.m, 8);
            memcpy(p + 8, &e.se, 2);
        }
    }
};

class FPFlags : public testing::TestWithParam<int> {
  protected:
    static void SetUpTestSuite() { tiny::engineUp("fp flags", true); }
    void SetUp() override {
        savedOpt = nmiState.optLevel;
        savedEmulate = i86Statics.forceFPEmulate;
        realEmulate = i86Statics.callbacks[SLOT_EMULATE_FP];
        nmiState.optLevel = uint8_t(GetParam());
    }
    void TearDown() override {
        rig.drop();
        nmiState.optLevel = savedOpt;
        i86Statics.forceFPEmulate = savedEmulate;
        i86Statics.callbacks[SLOT_EMULATE_FP] = realEmulate;
    }

    void fresh() {
        pcFPUConfig c{};
        c.quietNaN32 = 0x7fc00000;
        c.quietNaN64 = 0x7ff8000000000000ull;
        c.indeterminate32 = 0x80000000u;
        c.indeterminate64 = 0x8000000000000000ull;
        c.stickyFlags = sticky;
        c.suppressFlags = suppress;
        c.perLaneFlags = perLane;
        c.exceptionCB = withHandler ? handler : nullptr;
        rig.make("flagstiny", &attrs, &c, fpcsr);
    }

    // Runs the operation on every row, in a loop over the table, on a processor made for this
    // run; the handler's calls in `offered`.
    void runAll(std::vector<Regs> &rows) {
        fresh();
        offered.clear();
        std::vector<uint8_t> table(rows.size() * ROW);
        for (size_t i = 0; i < rows.size(); i++)
            memcpy(&table[i * ROW], &rows[i], ROW);
        rig.run(table, ROW, opIndex);
        for (size_t i = 0; i < rows.size(); i++)
            memcpy(&rows[i], &table[i * ROW], ROW);
    }

    std::vector<Regs> rowsFor(const Op &o, bool mixed, unsigned n) {
        std::vector<Regs> rows(n);
        unsigned b = laneBytes(o.type);
        for (Regs &r : rows) {
            memset(&r, 0, sizeof r);
            memset(r.v[0], 0xa5, sizeof r.v[0]); // lanes beyond the node stay
            memset(r.flags, 0x40, sizeof r.flags); // so do flag bytes beyond its lanes
            for (unsigned reg = 1; reg <= 2; reg++) {
                for (unsigned k = 0; k < o.lanes; k++) {
                    if (mixed && values.rng() % 3 == 0)
                        values.edge(o.type, r.v[reg] + k * b);
                    else
                        values.ordinary(o.type, r.v[reg] + k * b);
                }
            }
        }
        return rows;
    }

    // Native and emulated runs agree on every row; with ordinary operands (inexact masked) the
    // native run calls the emulation `expectedCalls` times per row.
    void check(const Op &o, unsigned expectedCalls = 0) {
        ops().push_back(o);
        opIndex = uint32_t(ops().size() - 1);
        for (bool mixed : {false, true}) {
            std::vector<Regs> native = rowsFor(o, mixed, mixed ? 40 : 8);
            std::vector<Regs> emulated = native;
            i86Statics.forceFPEmulate = 1;
            runAll(emulated);
            std::vector<uint8_t> emulatedOffers = offered;
            i86Statics.forceFPEmulate = 0;
            emulations = 0;
            i86Statics.callbacks[SLOT_EMULATE_FP] = reinterpret_cast<void *>(&countingEmulate);
            runAll(native);
            i86Statics.callbacks[SLOT_EMULATE_FP] = realEmulate;
            std::string what = describe(o) + " fpcsr 0x" + std::to_string(fpcsr) + " perLane " +
                               std::to_string(perLane) + " handler " +
                               std::to_string(withHandler) + " mixed " + std::to_string(mixed);
            if (!mixed && (fpcsr & 0x20)) {
                EXPECT_EQ(emulations, expectedCalls * native.size())
                    << what << ": ordinary operands emulated";
            }
            EXPECT_EQ(offered, emulatedOffers) << what << ": handler calls";
            for (size_t i = 0; i < native.size(); i++) {
                ASSERT_EQ(0, memcmp(native[i].flags, emulated[i].flags, sizeof native[i].flags))
                    << what << " row " << i << " flags " << int(native[i].flags[0]) << " vs "
                    << int(emulated[i].flags[0]) << " lane 0 " << int(native[i].flags[1])
                    << " vs " << int(emulated[i].flags[1]);
                for (unsigned reg = 0; reg < 3; reg++) {
                    for (unsigned k = 0; k < 64; k++) {
                        ASSERT_EQ(int(native[i].v[reg][k]), int(emulated[i].v[reg][k]))
                            << what << " row " << i << " register " << reg << " byte " << k;
                    }
                }
            }
        }
    }

    Values values;
    uint8_t savedOpt = 0, savedEmulate = 0;
    bool sticky = false, withHandler = false;
    uint8_t suppress = 0, perLane = 0;
    uint32_t fpcsr = 0x3f;
    uint32_t opIndex = 0;
    Rig rig;
};

// Every flag enabled in turn (its exception offered to the handler), and none.
const uint32_t enables[] = {0x3f, 0x3e, 0x3d, 0x3b, 0x37, 0x2f, 0x1f};

TEST_P(FPFlags, HandlerSeesTheSameExceptionsNativeOrEmulated) {
    withHandler = true;
    for (uint32_t enabled : enables) {
        for (uint32_t mode : {0u, 2u}) {
            fpcsr = enabled | mode << 8;
            check({SINGLE, T64, vmi_FDIV, 1});
            check({SINGLE, T32, vmi_FMUL, 1});
            check({SINGLE, T32, vmi_FADD, 4});
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_P(FPFlags, CompoundGroupsMatchTheEmulation) {
    for (bool h : {false, true}) {
        withHandler = h;
        for (uint8_t lanes : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
            perLane = lanes;
            for (uint32_t enabled : enables) {
                fpcsr = enabled;
                for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 8u, 16u}) {
                    // With lane flag bytes, groups and their single-lane forms stay native.
                    check({GROUP, T32, vmi_FADD, n});
                    check({GROUP, T64, n % 2 ? vmi_FDIV : vmi_FMUL, n < 8 ? n : 8});
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

TEST_P(FPFlags, LaneFlagBytesMatchTheEmulation) {
    for (bool s : {false, true}) {
        sticky = s;
        suppress = s ? 0x02 : 0;
        for (uint8_t lanes : {uint8_t(1), uint8_t(2)}) {
            perLane = lanes;
            // Single lanes, packed groups and their remainders.
            for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 11u, 16u}) {
                fpcsr = 0x3f | (n % 4) << 8;
                check({SINGLE, T32, vmi_FADD + n % 4, n});
                check({SINGLE, T64, vmi_FSUB, n < 8 ? n : 8});
                // Packed compare results: 8-bit ones up to eight lanes, 16-bit up to four.
                check({COMPARE, T32, 8, n < 8 ? n : 8});
                check({COMPARE, T64, 16, n < 4 ? n : 4});
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST_P(FPFlags, ExtendedTypesInTheX87UnitMatchTheEmulation) {
    for (bool h : {false, true}) {
        withHandler = h;
        for (uint32_t type : {X80, X64, X32}) {
            for (uint32_t op = vmi_FADD; op <= vmi_FDIV; op++) {
                for (uint32_t mode = 0; mode < 4; mode++) {
                    fpcsr = (h ? 0x37 : 0x3f) | mode << 8;
                    check({SINGLE, type, op, 1});
                    if (HasFatalFailure())
                        return;
                }
            }
            // Several lanes: one extended lane, up to four narrower ones at a time.
            check({SINGLE, type, vmi_FMUL, 2}, type == X80);
            check({SINGLE, type, vmi_FDIV, 4}, type == X80);
            check({SINGLE, type, vmi_FSUB, 5}, 1);
            // Minimum and maximum of the narrower types are single and double ones.
            check({SINGLE, type, vmi_FMIN, 1}, type == X80);
            check({SINGLE, type, vmi_FMAX, 3}, type == X80);
            check({GROUP, type, vmi_FADD, 1});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OptLevels, FPFlags, testing::Values(0, 2));

} // namespace
