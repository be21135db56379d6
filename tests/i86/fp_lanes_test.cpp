// Floating-point nodes of several lanes, and half precision and bfloat16, through the whole
// engine: a small model whose vector instructions morph through the model interface
// (vmimtF*Simd*), the translator and the code generator. Each operation runs on the native host
// forms and again with every node forced through the emulation, and the two must agree bit for
// bit on every lane and on the flags; with the host features taken away one at a time (as the
// host-feature overrides do), and with ordinary operands the native forms must not call the
// emulation at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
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

// Four vector registers of 128 bytes: v0 the result, v1-v3 the operands; the flags. A row of
// the case table in guest memory has the same layout.
struct Vectors {
    Uns8 v[4][128];
    Uns8 flags;
    Uns8 pad[7];
};
struct VState {
    Head head;
    Vectors vec;
};
constexpr uint32_t ROW = sizeof(Vectors), VBASE = offsetof(VState, vec);
static_assert(VBASE == ROW_BASE);

vmiReg V(uint32_t i) { return vmiRegMake(Int64(VBASE + 128 * i), VMI_REG_KIND_REG); }
vmiReg flagsReg() {
    return vmiRegMake(Int64(VBASE + offsetof(Vectors, flags)), VMI_REG_KIND_REG);
}

constexpr uint32_t T16 = 0x1010, BF16 = 0x1011, T32 = 0x1020, T64 = 0x1040, I8 = 0x3008,
                   I16 = 0x3010, I32 = 0x3020, I64 = 0x3040, U8 = 0x4008, U32 = 0x4020,
                   U64 = 0x4040;
constexpr uint32_t NO_RC = 99;

enum Kind { CONV, UNOP, BINOP, TERNOP, CMP };

struct LaneOp {
    Kind kind;
    uint32_t type;    // CONV: destination
    uint32_t srcType; // CONV
    uint32_t op;      // CMP: result bits
    uint32_t lanes;
    uint32_t rc = NO_RC; // pending rounding mode, or the current one
    bool unfused = false; // TERNOP: product rounded, then the sum
};

std::string describe(const LaneOp &o) {
    char text[120];
    snprintf(text, sizeof text, "kind %d type 0x%x src 0x%x op %u lanes %u rc %u%s", o.kind,
             o.type, o.srcType, o.op, o.lanes, o.rc, o.unfused ? " unfused" : "");
    return text;
}

std::vector<LaneOp> &ops() {
    static std::vector<LaneOp> v;
    return v;
}

void morph(vmiProcessorP processor, Addr pc, Uns8, Bool, Bool, void *, void *) {
    uint32_t imm = 0;
    if (morphFrame(processor, pc, &imm)) {
        return;
    }
    const LaneOp &o = ops().at(imm);
    if (o.rc != NO_RC && o.kind != CONV) {
        vmimtFSetRounding(vmiFPRC(o.rc));
    }
    vmiFType t = vmiFType(o.type);
    switch (o.kind) {
    case CONV:
        vmimtFConvertSimdRR(o.lanes, t, V(0), vmiFType(o.srcType), V(1),
                            o.rc == NO_RC ? vmi_FPR_CURRENT : vmiFPRC(o.rc), flagsReg(), nullptr);
        break;
    case UNOP:
        vmimtFUnopSimdRR(t, o.lanes, vmiFUnop(o.op), V(0), V(1), flagsReg(), nullptr);
        break;
    case BINOP:
        vmimtFBinopSimdRRR(t, o.lanes, vmiFBinop(o.op), V(0), V(1), V(2), flagsReg(), nullptr);
        break;
    case TERNOP:
        vmimtFTernopSimdRRRR(t, o.lanes, vmiFTernop(o.op), V(0), V(1), V(2), V(3), flagsReg(),
                             o.unfused, nullptr);
        break;
    case CMP:
        vmimtFCompareSimdRRC(o.op, t, o.lanes, V(0), V(1), V(2), flagsReg(), false, 0x11, 0x22,
                             0x33, 0x44, nullptr);
        break;
    }
}

vmiDocNodeP doc(vmiProcessorP processor) {
    return vmiStubs.vmidocumentProcessor(processor, "LaneTiny");
}
const pcIASAttrs attrs = tiny::modelAttrs(sizeof(VState), morph, doc);

constexpr unsigned SLOT_EMULATE_FP = 61;

// The emulation entry, counted: how many operations left the native fast path.
unsigned emulations;
void *realEmulate;
uint32_t countingEmulate(vmiProcessorP processor, const void *record) {
    emulations++;
    typedef uint32_t (*Fn)(vmiProcessorP, const void *);
    return reinterpret_cast<Fn>(realEmulate)(processor, record);
}

// Operand values, as raw bits of the operand type: ordinary values, or a mix with the values
// the native forms must leave to the emulation.
struct Values {
    std::mt19937_64 rng{12345};

    uint64_t ordinary(uint32_t type) {
        std::uniform_real_distribution<double> d(-1000.0, 1000.0);
        double x = d(rng);
        if (rng() % 4 == 0) {
            x = std::ldexp(x, int(rng() % 40) - 20);
        }
        switch (type) {
        case T64: {
            uint64_t u;
            memcpy(&u, &x, 8);
            return u;
        }
        case T32: {
            float f = float(x);
            uint32_t u;
            memcpy(&u, &f, 4);
            return u;
        }
        case BF16: {
            float f = float(x);
            uint32_t u;
            memcpy(&u, &f, 4);
            return u >> 16;
        }
        case T16: {
            // A normal half between 1/2 and 64: sums, products and quotients stay normal.
            uint32_t e = 14 + uint32_t(rng() % 7), m = uint32_t(rng() & 0x3ff);
            return (rng() & 1) << 15 | e << 10 | m;
        }
        case I8:
        case U8: return rng() & 0xff;
        case I16: return rng() & 0xffff;
        case I32:
        case U32: return rng() % 3 ? (rng() & 0xfffff) - 0x80000 : rng() & 0xffffffff;
        default: return rng() % 3 ? (rng() & 0xffffffffff) : rng();
        }
    }

    uint64_t edge(uint32_t type) {
        static const uint64_t e64[] = {0, 0x8000000000000000ull, 0x7ff0000000000000ull,
                                       0x7ff8000000000000ull, 0x7ff4000000000001ull, 1,
                                       0x0010000000000000ull, 0x7fefffffffffffffull,
                                       0x3ff0000000000001ull, 0x4330000000000001ull};
        static const uint64_t e32[] = {0, 0x80000000u, 0x7f800000u, 0xff800000u, 0x7fc00000u,
                                       0x7fa00001u, 1, 0x00800000u, 0x7f7fffffu, 0x3f800001u,
                                       0x4f800000u, 0x5f000000u, 0x477fe000u, 0x477ff000u,
                                       0x38800000u, 0x387fffffu, 0x3f801000u, 0x3f803000u};
        static const uint64_t e16[] = {0, 0x8000, 0x7c00, 0xfc00, 0x7e00, 0x7d01, 1, 0x03ff,
                                       0x0400, 0x7bff, 0x3c00, 0x3c01, 0xfbff};
        static const uint64_t eb16[] = {0, 0x8000, 0x7f80, 0xff80, 0x7fc0, 0x7f81, 1, 0x007f,
                                        0x0080, 0x7f7f, 0x3f80, 0x3f81, 0xff7f};
        static const uint64_t eInt[] = {0, 1, 0xffffffffffffffffull, 0x7fffffffffffffffull,
                                        0x8000000000000000ull, 0x8000000000000001ull,
                                        0xffffffffu, 0x7fffffffu, 0x80000000u, 0x1000001u};
        auto pick = [&](const uint64_t *v, size_t n) { return v[rng() % n]; };
        switch (type) {
        case T64: return pick(e64, std::size(e64));
        case T32: return pick(e32, std::size(e32));
        case T16: return pick(e16, std::size(e16));
        case BF16: return pick(eb16, std::size(eb16));
        default: return pick(eInt, std::size(eInt));
        }
    }
};

unsigned bytesOf(uint32_t type) { return (type & 0xff8) / 8; }

void put(Uns8 *reg, unsigned lane, unsigned bytes, uint64_t value) {
    memcpy(reg + lane * bytes, &value, bytes);
}

// One run's registers: the operands as given, the result and flags as left.
struct Case {
    Vectors state;
};

class FPLanes : public testing::TestWithParam<int> {
  protected:
    static void SetUpTestSuite() { tiny::engineUp("fp lanes", true); }
    void SetUp() override {
        savedOpt = nmiState.optLevel;
        savedFeatures = i86Statics.features;
        savedEmulate = i86Statics.forceFPEmulate;
        savedYmm = i86Statics.ymmAllowed;
        realEmulate = i86Statics.callbacks[SLOT_EMULATE_FP];
        nmiState.optLevel = uint8_t(GetParam());
    }
    void TearDown() override {
        rig.drop();
        nmiState.optLevel = savedOpt;
        i86Statics.features = savedFeatures;
        i86Statics.forceFPEmulate = savedEmulate;
        i86Statics.ymmAllowed = savedYmm;
        i86Statics.callbacks[SLOT_EMULATE_FP] = realEmulate;
    }

    void fresh() {
        pcFPUConfig c{};
        c.quietNaN16 = 0x7e00;
        c.quietNaN32 = 0x7fc00000;
        c.quietNaN64 = 0x7ff8000000000000ull;
        c.indeterminate32 = 0x80000000u;
        c.indeterminate64 = 0x8000000000000000ull;
        c.stickyFlags = sticky;
        c.suppressFlags = suppress;
        rig.make("lanetiny", &attrs, &c, fpcsr);
    }

    // Runs the operation on every case, in a loop over the case table, on a processor made for
    // this run (translation sees the host features and the emulation override as they are now).
    void runAll(std::vector<Case> &cases) {
        fresh();
        std::vector<uint8_t> table(cases.size() * ROW);
        for (size_t i = 0; i < cases.size(); i++) {
            memcpy(&table[i * ROW], &cases[i].state, ROW);
        }
        rig.run(table, ROW, opIndex);
        for (size_t i = 0; i < cases.size(); i++) {
            memcpy(&cases[i].state, &table[i * ROW], ROW);
        }
    }

    // An ordinary operand of the operation: a single on its way to a half is one that rounds to
    // an ordinary half, and a square root's operand is positive.
    uint64_t ordinary(const LaneOp &o, uint32_t src) {
        if (o.kind == CONV && (o.type == T16 || o.type == BF16) && (src == T32 || src == T64)) {
            uint64_t h = values.ordinary(o.type);
            float f = o.type == BF16 ? 0 : std::ldexp(float(1024 + (h & 0x3ff)), int((h >> 10) & 0x1f) - 25);
            uint32_t u;
            memcpy(&u, &f, 4);
            if (o.type == BF16)
                u = uint32_t(h & 0x7fff) << 16;
            u |= uint32_t(h & 0x8000) << 16;
            u |= uint32_t(values.rng() & (o.type == BF16 ? 0xffff : 0x1fff));
            if (src == T32)
                return u;
            // As a double, with bits below the single's precision too (sometimes none).
            float f32;
            memcpy(&f32, &u, 4);
            double d = f32;
            uint64_t b;
            memcpy(&b, &d, 8);
            return values.rng() % 4 ? b | (values.rng() & 0x1fffffff) : b;
        }
        uint64_t v = values.ordinary(src);
        if (o.kind == UNOP && (o.op == vmi_FSQRT || o.op == vmi_FRSQRT || o.op == vmi_FLOG2))
            v &= ~(1ull << (8 * bytesOf(src) - 1));
        return v;
    }

    // Cases for an operation: ordinary lanes only, or lanes mixed with edge values.
    std::vector<Case> casesFor(const LaneOp &o, bool mixed, unsigned n) {
        std::vector<Case> cases(n);
        uint32_t src = o.kind == CONV ? o.srcType : o.type;
        unsigned b = bytesOf(src);
        for (Case &c : cases) {
            memset(&c.state, 0, sizeof c.state);
            memset(c.state.v[0], 0xa5, sizeof c.state.v[0]); // lanes beyond the node stay
            for (unsigned r = 1; r <= 3; r++) {
                for (unsigned k = 0; k < o.lanes; k++) {
                    bool edge = mixed && values.rng() % 3 == 0;
                    put(c.state.v[r], k, b, edge ? values.edge(src) : ordinary(o, src));
                }
            }
            // Sometimes a lane equal in both operands (compares, and exact results).
            if (o.lanes > 1)
                memcpy(c.state.v[2] + b, c.state.v[1] + b, b);
        }
        return cases;
    }

    // Native and emulated runs agree on every case; with ordinary lanes, the native run calls
    // the emulation only where expected (none at all unless `someSlow`).
    void check(const LaneOp &base, bool expectNative = true) {
        ops().push_back(base);
        opIndex = uint32_t(ops().size() - 1);
        for (bool mixed : {false, true}) {
            std::vector<Case> native = casesFor(base, mixed, mixed ? 24 : 8);
            std::vector<Case> emulated = native;
            i86Statics.forceFPEmulate = 1;
            runAll(emulated);
            i86Statics.forceFPEmulate = 0;
            emulations = 0;
            i86Statics.callbacks[SLOT_EMULATE_FP] = reinterpret_cast<void *>(&countingEmulate);
            runAll(native);
            i86Statics.callbacks[SLOT_EMULATE_FP] = realEmulate;
            if (!mixed && expectNative) {
                EXPECT_EQ(emulations, 0u) << describe(base) << ": ordinary operands emulated";
            }
            for (size_t i = 0; i < native.size(); i++) {
                const Vectors &a = native[i].state, &b = emulated[i].state;
                for (unsigned k = 0; k < 128; k++) {
                    ASSERT_EQ(int(a.v[0][k]), int(b.v[0][k]))
                        << describe(base) << " case " << i << " byte " << k << " mixed "
                        << mixed << " features 0x" << std::hex << i86Statics.features;
                }
                ASSERT_EQ(int(a.flags), int(b.flags))
                    << describe(base) << " case " << i << " mixed " << mixed;
                ASSERT_EQ(0, memcmp(a.v[1], b.v[1], 3 * 128)) << describe(base);
            }
        }
    }

    // The operation in every rounding mode: pending (0-3) and the current one of each mode.
    void checkModes(LaneOp o, bool expectNative = true) {
        for (uint32_t mode = 0; mode < 4; mode++) {
            o.rc = mode;
            fpcsr = 0x3f | ((mode + 1) % 4) << 8;
            check(o, expectNative);
            o.rc = NO_RC;
            fpcsr = 0x3f | mode << 8;
            check(o, expectNative);
        }
        fpcsr = 0x3f;
    }

    // Host feature sets: everything, then each feature the native forms use taken away, then
    // all of them (SSE2 only); `only` names the sets that matter to the operations at hand.
    void forEachHost(const std::function<void(const char *)> &body,
                     std::initializer_list<std::string> only = {}) {
        const uint64_t all = savedFeatures;
        const struct {
            const char *name;
            uint64_t cut;
            bool ymm;
        } hosts[] = {
            {"all", 0, true},
            {"no YMM", 0, false},
            {"no AVX", I86_FEAT_AVX, true},
            {"no F16C", I86_FEAT_F16C, true},
            {"no FMA", I86_FEAT_FMA, true},
            {"no SSE4.1", I86_FEAT_PCLMULQDQ | I86_FEAT_FMA | I86_FEAT_SSE4_1 | I86_FEAT_SSE4_2 |
                              I86_FEAT_AES | I86_FEAT_AVX,
             true},
            {"SSE2 only",
             I86_FEAT_AVX | I86_FEAT_F16C | I86_FEAT_FMA | I86_FEAT_SSE4_1 | I86_FEAT_SSE4_2 |
                 I86_FEAT_PCLMULQDQ | I86_FEAT_AES,
             false},
        };
        for (const auto &h : hosts) {
            if (only.size() && std::find(only.begin(), only.end(), h.name) == only.end())
                continue;
            SCOPED_TRACE(h.name);
            i86Statics.features = all & ~h.cut;
            i86Statics.ymmAllowed = h.ymm && savedYmm;
            body(h.name);
            if (HasFatalFailure())
                return;
        }
        i86Statics.features = all;
        i86Statics.ymmAllowed = savedYmm;
    }

    // The predicate compares (a mask of ones or zeros per lane), the unary operations other
    // than the square root and the unfused multiply-adds (`family` 0, 1, 2): every operation,
    // scalar and in lane groups of every shape, agrees with the emulation bit for bit, results
    // and flags; with ordinary operands none leaves the host (rounding to integral values needs
    // SSE4.1; the reciprocal square root, sine, cosine and logarithm run in the x87 unit).
    void lessCommon(unsigned family) {
        forEachHost([&](const char *host) {
            bool sse41 = (i86Statics.features & I86_FEAT_SSE4_1) != 0;
            // Group shapes and host forms; every rounding on the widest and the narrowest host.
            bool modes = !strcmp(host, "all") || !strcmp(host, "SSE2 only");
            for (uint32_t type : {T32, T64, T16, BF16}) {
                bool half = type == T16 || type == BF16;
                if (half && family != 0)
                    continue;
                for (uint32_t lanes : {1u, 3u, 8u, 13u}) {
                    // Compares: a scalar and every group shape in one node (halves lane by lane).
                    if ((family == 0 && lanes != (half ? 3 : 1) && lanes != 13) || (half && lanes > 3))
                        continue;
                    if (family == 0) {
                        for (uint32_t op = vmi_FQCMPEQ; op <= vmi_FSCMPNOR; op++)
                            check({BINOP, type, 0, op, lanes});
                    } else if (family == 1) {
                        for (uint32_t op = vmi_FABS; op <= vmi_FLOG2; op++) {
                            // The x87 forms go lane by lane: a few lane counts show them.
                            bool x87 = op == vmi_FRSQRT || op >= vmi_FSIN;
                            if (op == vmi_FQABS || op == vmi_FQNEG || op == vmi_FSQRT ||
                                (x87 && lanes > 3))
                                continue;
                            check({UNOP, type, 0, op, lanes},
                                  !(op >= vmi_FCEIL && op <= vmi_FAWAY) || sse41);
                        }
                    } else {
                        for (uint32_t op = vmi_FMADD; op <= vmi_FMSUBRH; op++)
                            check({TERNOP, type, 0, op, lanes, NO_RC, true});
                    }
                    if (HasFatalFailure())
                        return;
                }
                if (!modes || half)
                    continue;
                if (family == 1) {
                    // The pending modes make the fixed-mode roundings to integral values.
                    checkModes({UNOP, type, 0, vmi_FROUNDC, 5}, sse41);
                    checkModes({UNOP, type, 0, vmi_FRECIP, 3});
                    checkModes({UNOP, type, 0, vmi_FRSQRT, 3});
                    checkModes({UNOP, type, 0, vmi_FSIN, 2});
                    checkModes({UNOP, type, 0, vmi_FLOG2, 1});
                } else if (family == 2) {
                    checkModes({TERNOP, type, 0, vmi_FNMSUB, 6, NO_RC, true});
                    checkModes({TERNOP, type, 0, vmi_FMSUBRH, 1, NO_RC, true});
                }
            }
        }, {"all", "no YMM", "no AVX", "SSE2 only"});
    }

    Values values;
    uint8_t savedOpt = 0, savedEmulate = 0, savedYmm = 1;
    uint64_t savedFeatures = 0;
    bool sticky = false;
    uint8_t suppress = 0;
    uint32_t fpcsr = 0x3f;
    uint32_t opIndex = 0;
    Rig rig;
};

bool hostHas(uint64_t bit) { return (i86Statics.features & bit) != 0; }

// Lane counts that exercise every group shape: YMM and XMM groups, their remainders, and single
// lanes.
const uint32_t laneCounts[] = {2, 3, 4, 5, 7, 8, 11, 12, 16};

TEST_P(FPLanes, ArithmeticLanesMatchTheEmulation) {
    forEachHost([&](const char *) {
        for (uint32_t type : {T32, T64}) {
            for (uint32_t lanes : laneCounts) {
                for (uint32_t op = vmi_FADD; op <= vmi_FDIV; op++) {
                    check({BINOP, type, 0, op, lanes});
                }
                check({UNOP, type, 0, vmi_FSQRT, lanes});
                if (HasFatalFailure())
                    return;
            }
            checkModes({BINOP, type, 0, vmi_FADD, 7});
            checkModes({BINOP, type, 0, vmi_FDIV, 3});
            checkModes({UNOP, type, 0, vmi_FSQRT, 5});
        }
    }, {"all", "no YMM", "no AVX", "SSE2 only"});
}

TEST_P(FPLanes, FusedMultiplyAddLanesMatchTheEmulation) {
    forEachHost([&](const char *) {
        // Fused lanes are native where the host has FMA (and AVX).
        bool fma = hostHas(I86_FEAT_FMA) && hostHas(I86_FEAT_AVX);
        for (uint32_t type : {T32, T64}) {
            for (uint32_t lanes : {2u, 5u, 8u, 13u}) {
                for (uint32_t op = vmi_FMADD; op <= vmi_FNMSUB; op++) {
                    check({TERNOP, type, 0, op, lanes}, fma);
                }
                if (HasFatalFailure())
                    return;
            }
            checkModes({TERNOP, type, 0, vmi_FMADD, 6}, fma);
        }
    }, {"all", "no YMM", "no FMA", "no AVX"});
}

// The less common operations, a test per family (see lessCommon).
TEST_P(FPLanes, PredicateComparesMatchTheEmulation) { lessCommon(0); }
TEST_P(FPLanes, UnaryOperationsMatchTheEmulation) { lessCommon(1); }
TEST_P(FPLanes, UnfusedMultiplyAddsMatchTheEmulation) { lessCommon(2); }

// Rounding to integral values at and near ties, at the edges of the integral range and of the
// normal range, in every mode (each value a node of its own, so that one value that leaves the
// host takes no other with it), and all of them as the lanes of one node.
TEST_P(FPLanes, RoundingToIntegralValuesAtTiesMatchesTheEmulation) {
    const double values[] = {0.5,  1.5,  2.5,  -0.5, -1.5, -2.5, 0.49999997, -0.49999997, 0.0,
                             -0.0, 1.0,  -3.0, 8388607.5, -8388607.5, 4503599627370495.5,
                             -4503599627370495.5, 1e30, -1e30, 0x1p-126, -0x1p-1022, 0.75,
                             -0.25, 2.0000001, INFINITY};
    for (uint32_t type : {T32, T64}) {
        unsigned b = bytesOf(type);
        auto bitsOf = [&](double v) {
            uint64_t u = 0;
            if (type == T32) {
                float f = float(v);
                memcpy(&u, &f, 4);
            } else {
                memcpy(&u, &v, 8);
            }
            return u;
        };
        for (uint32_t op : {vmi_FROUNDC, vmi_FAWAY, vmi_FRECIP}) {
            for (uint32_t mode : {0u, 1u, 2u, 3u, NO_RC}) {
                if (op == vmi_FAWAY && mode != NO_RC)
                    continue; // a fixed mode of its own
                for (uint32_t lanes : {1u, 16u}) {
                    LaneOp o{UNOP, type, 0, op, lanes, mode};
                    ops().push_back(o);
                    opIndex = uint32_t(ops().size() - 1);
                    std::vector<Case> cases(lanes == 1 ? std::size(values) : 1);
                    for (size_t i = 0; i < cases.size(); i++) {
                        memset(&cases[i].state, 0, sizeof(Vectors));
                        for (unsigned k = 0; k < lanes; k++)
                            put(cases[i].state.v[1], k, b, bitsOf(values[lanes == 1 ? i : k]));
                    }
                    forEachHost([&](const char *) {
                        std::vector<Case> native = cases, emulated = cases;
                        i86Statics.forceFPEmulate = 1;
                        runAll(emulated);
                        i86Statics.forceFPEmulate = 0;
                        runAll(native);
                        for (size_t i = 0; i < cases.size(); i++) {
                            EXPECT_EQ(0, memcmp(native[i].state.v[0], emulated[i].state.v[0], 128))
                                << describe(o) << " value " << i;
                            EXPECT_EQ(int(native[i].state.flags), int(emulated[i].state.flags))
                                << describe(o) << " value " << i;
                        }
                    }, {"all", "no AVX", "SSE2 only"});
                }
            }
        }
    }
}

TEST_P(FPLanes, CompareLanesPackTheirResultsLikeTheEmulation) {
    forEachHost([&](const char *) {
        for (uint32_t type : {T32, T64, T16, BF16}) {
            for (uint32_t bits : {8u, 16u, 32u}) {
                for (uint32_t lanes : {1u, 2u, 3u, 6u, 16u}) {
                    check({CMP, type, 0, bits, lanes});
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }, {"all", "no F16C", "no AVX", "SSE2 only"});
}

TEST_P(FPLanes, ConversionLanesMatchTheEmulation) {
    struct Pair {
        uint32_t dst, src;
    };
    // Widening, narrowing, to and from integers of every kind the native forms take.
    const Pair pairs[] = {{T64, T32}, {T32, T64}, {T32, I32}, {T64, I64}, {T32, U64},
                          {T64, U32}, {T64, I16}, {T32, U8},  {I32, T64}, {I64, T32},
                          {U32, T64}, {U64, T32}, {I8, T64},  {U8, T32},  {I16, T32}};
    forEachHost([&](const char *) {
        for (const Pair &p : pairs) {
            for (uint32_t lanes : {1u, 3u, 4u, 16u}) {
                // Ordinary values are out of range for small and unsigned integers.
                bool range = (p.dst & 0xf000) >= 0x3000 &&
                             ((p.dst & 0xff8) < 32 || (p.dst & 0xf000) == 0x4000);
                check({CONV, p.dst, p.src, 0, lanes}, !range);
                if (HasFatalFailure())
                    return;
            }
        }
        checkModes({CONV, T32, T64, 0, 5});
        checkModes({CONV, I32, T32, 0, 3});
    }, {"all", "no AVX", "no SSE4.1", "SSE2 only"});
}

TEST_P(FPLanes, HalfPrecisionAndBfloat16MatchTheEmulation) {
    forEachHost([&](const char *) {
        for (uint32_t type : {T16, BF16}) {
            for (uint32_t lanes : {1u, 3u, 16u}) {
                for (uint32_t op = vmi_FADD; op <= vmi_FDIV; op++) {
                    check({BINOP, type, 0, op, lanes});
                }
                check({UNOP, type, 0, vmi_FSQRT, lanes});
                check({CONV, T32, type, 0, lanes});
                check({CONV, T64, type, 0, lanes});
                check({CONV, type, T32, 0, lanes});
                check({CONV, type, T64, 0, lanes});
                if (HasFatalFailure())
                    return;
            }
            // Every rounding mode, through each narrowing (the current mode read at run time).
            checkModes({BINOP, type, 0, vmi_FMUL, 3});
            checkModes({BINOP, type, 0, vmi_FADD, 1});
            checkModes({CONV, type, T32, 0, 4});
            checkModes({CONV, type, T64, 0, 3});
        }
    }, {"all", "no F16C", "SSE2 only"});
}

// The narrowing's own edge cases: ties, the largest value, the smallest normal, and values that
// round out of range or below it, each in a node of its own (a lane that leaves the host takes
// its whole node with it), and the ties together in one node.
TEST_P(FPLanes, HalfNarrowingEdgesMatchTheEmulation) {
    const uint32_t singles[] = {
        0x3f801000, // 1 + 2^-11: a tie to half, stays 1.0
        0x3f803000, // 1 + 3 * 2^-11: a tie, rounds to the even 1 + 2^-9
        0xbf801000, 0xbf803000,
        0x3f800800, // below a half unit
        0x477fe000, // 65504, the largest half
        0x477fefff, 0x477ff000, 0x38800000, 0x387fffff, 0xb8c00000, // ±2^-14 region
        0x3f808000, // 1 + 2^-8: a bfloat16 tie
        0x3f818000, // 1 + 3 * 2^-8
        0xbf808000, 0xbf818000, 0x3f80c000,
        0x7f7f0000, 0x7f7f8000, 0x7f7fffff, 0x00800000, 0x807fffff, 0x80000000, 0x00000000};
    for (uint32_t type : {T16, BF16}) {
        for (uint32_t mode = 0; mode < 4; mode++) {
            for (uint32_t lanes : {1u, 4u}) {
                LaneOp o{CONV, type, T32, 0, lanes, mode};
                ops().push_back(o);
                opIndex = uint32_t(ops().size() - 1);
                std::vector<Case> cases;
                size_t n = lanes == 1 ? std::size(singles) : 1;
                for (size_t i = 0; i < n; i++) {
                    Case c;
                    memset(&c.state, 0, sizeof(Vectors));
                    for (unsigned k = 0; k < lanes; k++) {
                        // The four ties of the type when several lanes.
                        uint32_t v = lanes == 1 ? singles[i] : singles[(type == BF16 ? 11 : 0) + k];
                        put(c.state.v[1], k, 4, v);
                    }
                    cases.push_back(c);
                }
                forEachHost([&](const char *) {
                    std::vector<Case> native = cases, emulated = cases;
                    i86Statics.forceFPEmulate = 1;
                    runAll(emulated);
                    i86Statics.forceFPEmulate = 0;
                    runAll(native);
                    for (size_t i = 0; i < cases.size(); i++) {
                        EXPECT_EQ(0, memcmp(native[i].state.v[0], emulated[i].state.v[0], 32))
                            << describe(o) << " value " << i;
                        EXPECT_EQ(int(native[i].state.flags), int(emulated[i].state.flags))
                            << describe(o) << " value " << i;
                    }
                });
            }
        }
    }
}

// Doubles narrowed straight to halves: a tie only when nothing lies below it, the low word
// included (its bits reach the rounding as a sticky bit).
TEST_P(FPLanes, DoubleToHalfNarrowingKeepsTheLowWordSticky) {
    const uint64_t doubles[] = {
        0x3ff0020000000000, // 1 + 2^-11: a tie to half
        0x3ff0020000000001, // just above it, in the low word only
        0xbff0060000000000, 0xbff0060000000001, 0x3ff0100000000000, // bfloat16: a tie
        0x3ff0100000000001, 0xbff0300000000000, 0x3ff0300000000001,
        0x40effc0000000000, // 65504
        0x40effc0000000001, 0x3f10000000000000, 0x3f0fffffffffffff, 0x47efe00000000000,
        0x47efe00000000001, 0x3810000000000000, 0x380fffffffffffff, 0x8000000000000000};
    for (uint32_t type : {T16, BF16}) {
        for (uint32_t mode = 0; mode < 4; mode++) {
            LaneOp o{CONV, type, T64, 0, 1, mode};
            ops().push_back(o);
            opIndex = uint32_t(ops().size() - 1);
            std::vector<Case> cases(std::size(doubles));
            for (size_t i = 0; i < cases.size(); i++) {
                memset(&cases[i].state, 0, sizeof(Vectors));
                put(cases[i].state.v[1], 0, 8, doubles[i]);
            }
            std::vector<Case> native = cases, emulated = cases;
            i86Statics.forceFPEmulate = 1;
            runAll(emulated);
            i86Statics.forceFPEmulate = 0;
            runAll(native);
            for (size_t i = 0; i < cases.size(); i++) {
                EXPECT_EQ(0, memcmp(native[i].state.v[0], emulated[i].state.v[0], 8))
                    << describe(o) << " value " << i;
                EXPECT_EQ(int(native[i].state.flags), int(emulated[i].state.flags))
                    << describe(o) << " value " << i;
            }
        }
    }
}

TEST_P(FPLanes, StickyFlagsWithoutDenormalAccumulateOverLanes) {
    sticky = true;
    suppress = 0x02; // the denormal flag, as RISC-V has none
    forEachHost([&](const char *) {
        check({BINOP, T32, 0, vmi_FMUL, 11});
        check({BINOP, T64, 0, vmi_FSUB, 3});
        check({BINOP, BF16, 0, vmi_FADD, 4});
        check({CMP, T32, 0, 8, 5});
        check({CONV, T16, T32, 0, 4});
        // Single operations of such models may take the register form, which has none of these.
        check({TERNOP, T64, 0, vmi_FMADD, 1, NO_RC, true});
        check({TERNOP, T32, 0, vmi_FNMADD, 3, NO_RC, true});
        check({BINOP, T64, 0, vmi_FSCMPLT, 1});
        check({UNOP, T32, 0, vmi_FNEG, 1});
    });
}

INSTANTIATE_TEST_SUITE_P(OptLevels, FPLanes, testing::Values(0, 2));

} // namespace
