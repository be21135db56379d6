// Translated floating point on the whole engine: a small model whose FP instructions go through
// the model interface (vmimtF*), the translator and the code generator, run in a loop over a
// table of operands in guest memory, and are checked value by value against the emulation's own
// lane runners (the path models call directly) and, for the IEEE operations the host has, against
// the host itself, in every rounding mode and at optimisation levels 0 and 2, with the native
// SSE forms and with every node forced through the emulation.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstring>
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
#include "vmi/vmi_mt.h"
#include "vmi/tiny_engine.h"
#include "table_rig.h"
#include "vmi/vmi_stubs.h"

namespace {

// Instructions: op << 24 | rd << 20 | rs << 16 | imm16.
enum : uint32_t { LI = 1, ADDI, BNE, EXIT, LDF, STF, STFL, FOP, LDFH, STFH };

constexpr uint32_t word(uint32_t op, uint32_t rd = 0, uint32_t rs = 0, uint32_t imm = 0) {
    return op << 24 | rd << 20 | rs << 16 | (imm & 0xffff);
}

struct FState {
    Uns32 r[8];
    Uns64 f[16]; // 16 bytes a register: room for 80-bit values
    Uns8 flags;
    Uns8 cmp;
};

vmiReg R(uint32_t i) { return vmiRegMake(Int64(offsetof(FState, r) + 4 * i), VMI_REG_KIND_REG); }
vmiReg F(uint32_t i) { return vmiRegMake(Int64(offsetof(FState, f) + 16 * i), VMI_REG_KIND_REG); }
// The upper half of a register.
vmiReg FH(uint32_t i) {
    return vmiRegMake(Int64(offsetof(FState, f) + 16 * i + 8), VMI_REG_KIND_REG);
}
vmiReg flagsReg() { return vmiRegMake(Int64(offsetof(FState, flags)), VMI_REG_KIND_REG); }

enum Kind { CONV, UNOP, BINOP, TERNOP, CMP };
constexpr uint32_t NO_RC = 99;

// One FP operation: f0 := op(f1, f2, f3), flags into the flags register.
struct FpOp {
    Kind kind;
    uint32_t type;    // operation type (CONV: destination)
    uint32_t srcType; // CONV
    uint32_t op;
    uint32_t rc;      // pending rounding mode set before the operation, or NO_RC
    uint32_t convRC;  // CONV rounding argument
    uint8_t option;   // TERNOP roundInt, CMP allowQNaN
    // Clears the flags, then runs the operation twice, the second time on its own result:
    // f0 := op(f1, f2, f3); f0 := op(f0, f2, f3).
    bool chain = false;
    // Clears the flags first (sticky flags would otherwise collect those of earlier rows).
    bool clear = false;
};

std::vector<FpOp> &ops() {
    static std::vector<FpOp> v;
    return v;
}

void fpMorph(vmiProcessorP processor, Addr pc, Uns8, Bool, Bool, void *, void *) {
    Uns32 w = vmiStubs.fetch4Byte(processor, pc);
    uint32_t rd = (w >> 20) & 7, rs = (w >> 16) & 7, imm = w & 0xffff;
    int32_t simm = int16_t(imm);
    switch (w >> 24) {
    case LI:
        vmimtMoveRC(32, R(rd), imm);
        break;
    case ADDI:
        vmimtBinopRC(32, vmi_ADD, R(rd), Uns32(simm), nullptr);
        break;
    case BNE:
        vmimtCompareRR(32, vmi_COND_NZ, R(rd), R(rs), vmiRegMake(Int64(offsetof(FState, cmp)),
                                                                 VMI_REG_KIND_REG));
        vmimtCondJump(vmiRegMake(Int64(offsetof(FState, cmp)), VMI_REG_KIND_REG), true,
                      pc + 4 * Addr(Int64(simm)), 0, VMI_NOREG, vmi_JH_NONE);
        break;
    case LDF:
        vmimtLoadRRO(64, 64, simm, F(rd), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        break;
    case STF:
        vmimtStoreRRO(64, simm, R(rs), F(rd), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        break;
    case LDFH:
        vmimtLoadRRO(64, 64, simm, FH(rd), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        break;
    case STFH:
        vmimtStoreRRO(64, simm, R(rs), FH(rd), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        break;
    case STFL:
        vmimtStoreRRO(8, simm, R(rs), flagsReg(), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        break;
    case FOP: {
        const FpOp &o = ops().at(imm);
        vmimtMoveRC(64, F(0), 0);
        vmimtMoveRC(64, FH(0), 0);
        if (o.chain) {
            vmimtMoveRC(8, flagsReg(), 0);
            for (vmiReg first : {F(1), F(0)}) {
                // A pending rounding mode applies to the next operation only.
                if (o.rc != NO_RC) {
                    vmimtFSetRounding(vmiFPRC(o.rc));
                }
                switch (o.kind) {
                case UNOP:
                    vmimtFUnopRR(vmiFType(o.type), vmiFUnop(o.op), F(0), first, flagsReg(),
                                 nullptr);
                    break;
                case TERNOP:
                    vmimtFTernopRRRR(vmiFType(o.type), vmiFTernop(o.op), F(0), first, F(2), F(3),
                                     flagsReg(), o.option, nullptr);
                    break;
                default:
                    vmimtFBinopRRR(vmiFType(o.type), vmiFBinop(o.op), F(0), first, F(2),
                                   flagsReg(), nullptr);
                    break;
                }
            }
            break;
        }
        if (o.clear) {
            vmimtMoveRC(8, flagsReg(), 0);
        }
        if (o.rc != NO_RC) {
            vmimtFSetRounding(vmiFPRC(o.rc));
        }
        switch (o.kind) {
        case CONV:
            vmimtFConvertRR(vmiFType(o.type), F(0), vmiFType(o.srcType), F(1), vmiFPRC(o.convRC),
                            flagsReg(), nullptr);
            break;
        case UNOP:
            vmimtFUnopRR(vmiFType(o.type), vmiFUnop(o.op), F(0), F(1), flagsReg(), nullptr);
            break;
        case BINOP:
            vmimtFBinopRRR(vmiFType(o.type), vmiFBinop(o.op), F(0), F(1), F(2), flagsReg(),
                           nullptr);
            break;
        case TERNOP:
            vmimtFTernopRRRR(vmiFType(o.type), vmiFTernop(o.op), F(0), F(1), F(2), F(3),
                             flagsReg(), o.option, nullptr);
            break;
        case CMP:
            vmimtFCompareRR(vmiFType(o.type), F(0), F(1), F(2), flagsReg(), o.option, nullptr);
            break;
        }
        break;
    }
    default:
        vmimtExit();
        break;
    }
}

vmiDocNodeP fpDoc(vmiProcessorP processor) {
    return vmiStubs.vmidocumentProcessor(processor, "FPTiny");
}
const pcIASAttrs fpAttrs = tiny::modelAttrs(sizeof(FState), fpMorph, fpDoc);

constexpr uint32_t T16 = 0x1010, T32 = 0x1020, T64 = 0x1040, I32 = 0x3020, I64 = 0x3040,
                   U32 = 0x4020, U64 = 0x4040, I8 = 0x3008, U8 = 0x4008, I16 = 0x3010,
                   U16 = 0x4010;

// Every exception masked, as IEEE default handling has them.
constexpr uint32_t MASKED = 0x3f;

// Operand rows in guest memory: three operands, the result and the flags.
constexpr uint64_t TABLE = 0x8000;
// Rows: a, b, c, result, flags, the result's upper half (an 80-bit result's sign and exponent;
// an 80-bit operand is a with the low 16 bits of b).
constexpr uint32_t ROW = 48;
constexpr uint64_t PROGRAM = 0x100;

struct Row {
    uint64_t a, b, c;
};

struct Outcome {
    uint64_t result;
    uint8_t flags;
    uint64_t high = 0;
};

uint64_t bitsOf(double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}
uint32_t bitsOf(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// Edge values of each type as raw bits.
std::vector<uint64_t> edges64() {
    std::vector<uint64_t> v = {0, 0x8000000000000000ull, 0x7ff0000000000000ull,
                               0xfff0000000000000ull, 0x7ff8000000000000ull,
                               0x7ff4000000000001ull, 0x0000000000000001ull,
                               0x000fffffffffffffull, 0x0010000000000000ull,
                               0x7fefffffffffffffull, 0x8010000000000000ull};
    for (double d : {1.0, -1.0, 1.5, 2.5, -2.5, 0.1, 3.0, 1e300, -1e-300, 2147483647.5,
                     -2147483648.5, 4294967295.5, 9.2233720368547758e18, -9.2233720368547758e18,
                     1.8446744073709552e19, 0x1.0000000000001p0, 0.5, -0.5, 3.5}) {
        v.push_back(bitsOf(d));
    }
    return v;
}
std::vector<uint64_t> edges32() {
    std::vector<uint64_t> v = {0, 0x80000000u, 0x7f800000u, 0xff800000u, 0x7fc00000u,
                               0x7fa00001u, 1, 0x007fffffu, 0x00800000u, 0x7f7fffffu, 0x80800000u};
    for (float f : {1.0f, -1.0f, 1.5f, 2.5f, -2.5f, 0.1f, 3.0f, 1e38f, -1e-38f, 2147483520.0f,
                    -2147483648.0f, 4294967040.0f, 0x1.000002p0f, 0.5f, -0.5f, 3.5f, 16777217.0f}) {
        v.push_back(bitsOf(f));
    }
    return v;
}
std::vector<uint64_t> edgesInt() {
    return {0, 1, 0xffffffffu, 0x7fffffffu, 0x80000000u, 0xffffffffffffffffull,
            0x7fffffffffffffffull, 0x8000000000000000ull, 12345, 0x20000001u, 0x1fffffffffffff1ull,
            0xfffffffffffffff3ull};
}

std::vector<uint64_t> edgesOf(uint32_t type) {
    if (type == T64) {
        return edges64();
    } else if (type == T32 || type == T16) {
        std::vector<uint64_t> v = edges32();
        if (type == T16) {
            v = {0, 0x8000, 0x7c00, 0xfc00, 0x7e00, 0x7d01, 1, 0x03ff, 0x0400, 0x7bff, 0x3c00,
                 0x3e00, 0xc100, 0x3555};
        }
        return v;
    }
    return edgesInt();
}

// The RISC-V-like configuration: canonical NaNs, flags not sticky unless asked.
pcFPUConfig configOf(bool sticky, bool riscv = false) {
    pcFPUConfig c{};
    if (riscv) {
        // RISC-V's own choices: flags accumulate, no denormal flag.
        c.suppressFlags = FPF_DENORMAL;
    }
    c.quietNaN16 = 0x7e00;
    c.quietNaN32 = 0x7fc00000;
    c.quietNaN64 = 0x7ff8000000000000ull;
    c.indeterminate32 = 0x80000000u;
    c.indeterminate64 = 0x8000000000000000ull;
    c.stickyFlags = sticky;
    return c;
}

// A model result callback whose work shows: it sets the lowest bit of every result and raises
// the denormal flag with it (so that it must run exactly once per result).
unsigned resultCalls;
Uns32 markResult32(vmiProcessorP, Uns32 r, Uns32, vmiFPOperandP, Uns8 *flags) {
    resultCalls++;
    *flags |= FPF_DENORMAL;
    return r | 1;
}
Uns64 markResult64(vmiProcessorP, Uns64 r, Uns32, vmiFPOperandP, Uns8 *flags) {
    resultCalls++;
    *flags |= FPF_DENORMAL;
    return r | 1;
}

class FPEngine : public testing::TestWithParam<std::tuple<int, bool>>, protected tableRig::Rig {
  protected:
    static void SetUpTestSuite() { tiny::engineUp("fp engine", true); }
    void SetUp() override {
        savedOpt = nmiState.optLevel;
        savedEmulate = i86Statics.forceFPEmulate;
        nmiState.optLevel = uint8_t(std::get<0>(GetParam()));
        i86Statics.forceFPEmulate = std::get<1>(GetParam());
        fresh();
    }
    void TearDown() override {
        drop();
        nmiState.optLevel = savedOpt;
        i86Statics.forceFPEmulate = savedEmulate;
        i86Statics.features = savedFeatures;
    }
    // A run ends the simulation: each run gets a new processor, configured as the test asks.
    void fresh() {
        pcFPUConfig c = configOf(sticky, riscvFlags);
        if (resultCB) {
            c.resultCB32 = markResult32;
            c.resultCB64 = markResult64;
        }
        make("fptiny", &fpAttrs, &c, fpcsr);
    }
    void configure(bool s, bool riscv = false) {
        sticky = s;
        riscvFlags = riscv;
        fresh();
    }
    void setFPCSR(uint32_t value) {
        fpcsr = value;
        pcSetFPCSR(cpu, value);
    }

    // Runs operation `index` over the rows; returns what translated code stored for each.
    std::vector<Outcome> runTranslated(uint32_t index, const std::vector<Row> &rows,
                                       uint64_t at) {
        std::vector<uint8_t> table(rows.size() * ROW);
        for (size_t i = 0; i < rows.size(); i++) {
            memcpy(&table[i * ROW], &rows[i], 24);
        }
        fresh();
        std::vector<uint32_t> program = {
            word(LI, 1, 0, uint32_t(rows.size())), // count
            word(LI, 2, 0, uint32_t(TABLE)),       // row pointer
            word(LDF, 1, 2, 0),                    // loop
            word(LDF, 2, 2, 8),
            word(LDF, 3, 2, 16),
            word(LDFH, 1, 2, 8),
            word(FOP, 0, 0, index),
            word(STF, 0, 2, 24),
            word(STFL, 0, 2, 32),
            word(STFH, 0, 2, 40),
            word(ADDI, 2, 0, ROW),
            word(ADDI, 1, 0, 0xffff),
            word(BNE, 1, 0, uint32_t(-10)),
            word(EXIT),
        };
        runProgram(program, at, table.data(), table.size());
        std::vector<Outcome> out(rows.size());
        for (size_t i = 0; i < rows.size(); i++) {
            memcpy(&out[i].result, &table[i * ROW + 24], 8);
            out[i].flags = table[i * ROW + 32];
            memcpy(&out[i].high, &table[i * ROW + 40], 8);
        }
        return out;
    }

    // The same operation through the emulation's lane runners.
    Outcome emulated(const FpOp &o, const Row &row) {
        const pcFPUConfig *cfg = pcGetFPUConfig(cpu);
        uint8_t rc = uint8_t(o.rc == NO_RC ? FPR_CURRENT : o.rc);
        Outcome r{0, 0};
        uint64_t ops[3] = {row.a, row.b, row.c};
        switch (o.kind) {
        case CONV: {
            uint8_t crc = uint8_t(o.convRC);
            uint32_t db = o.type & 0xff8, sb = o.srcType & 0xff8;
            bool fl = (o.type >> 12) <= 2 && (o.srcType >> 12) <= 2;
            if (fl && (sb < db || o.type == o.srcType || sb == db)) {
                crc = FPR_CURRENT;
            }
            uint64_t result[2] = {0, 0};
            pcFConvertSimdRR(cpu, pcGetFConvertDesc(cpu, 1, o.type, o.srcType, cfg, crc, 0),
                             result, &ops[0], &r.flags);
            r.result = result[0];
            r.high = o.type == 0x2050 ? result[1] & 0xffff : 0;
            break;
        }
        case UNOP: {
            // Rounding to an integer in a pending mode is the fixed-mode operation of that mode.
            static const uint32_t fixed[] = {vmi_FNEAREST, vmi_FFLOOR, vmi_FCEIL, vmi_FTRUNC,
                                             vmi_FAWAY};
            uint32_t op = o.op == vmi_FROUNDC && rc < 5 ? fixed[rc] : o.op;
            pcFUnopSimdRR(cpu, pcGetFUnopDesc(cpu, o.type, 1, op, cfg, rc, 0), &r.result,
                          &ops[0], &r.flags);
            break;
        }
            break;
        case BINOP:
            pcFBinopSimdRRR(cpu, pcGetFBinopDesc(cpu, o.type, 1, o.op, cfg, rc, 0), &r.result,
                            &ops[0], &ops[1], &r.flags);
            break;
        case TERNOP:
            pcFTernopSimdRRRR(cpu, pcGetFTernopDesc(cpu, o.type, 1, o.op, cfg, rc, o.option, 0),
                              &r.result, &ops[0], &ops[1], &ops[2], &r.flags);
            break;
        case CMP:
            pcFCompareSimdRRC(cpu,
                              pcGetFCompareDesc(cpu, 8, o.type, 1, o.option, VMI_FCMP_UNORDERED,
                                                VMI_FCMP_EQUAL, VMI_FCMP_LESS, VMI_FCMP_GREATER,
                                                cfg, 0),
                              &r.result, &ops[0], &ops[1], &r.flags);
            break;
        }
        return r;
    }

    // Every operation of the list, with each way of giving the rounding mode, over the rows.
    void checkAgainstEmulation(const std::vector<FpOp> &list, const std::vector<Row> &rows) {
        uint64_t at = PROGRAM;
        for (const FpOp &base : list) {
            for (uint32_t mode = 0; mode <= 4; mode++) {
                for (bool pending : {true, false}) {
                    FpOp o = base;
                    if (o.kind == CONV) {
                        o.convRC = pending ? mode : FPR_CURRENT;
                    } else {
                        o.rc = pending ? mode : NO_RC;
                    }
                    // The dynamic mode is the control word's; a pending one must override it.
                    setFPCSR((MASKED & ~clearFPCSR) | extraFPCSR |
                             (pending ? (mode + 1) % 5 : mode) << 8);
                    ops().push_back(o);
                    uint32_t index = uint32_t(ops().size() - 1);
                    std::vector<Outcome> got = runTranslated(index, rows, at);
                    at += 0x40;
                    for (size_t i = 0; i < rows.size(); i++) {
                        Outcome want = emulated(o, rows[i]);
                        ASSERT_EQ(got[i].high, want.high)
                            << "upper half: type 0x" << std::hex << o.type << " src 0x"
                            << o.srcType << " mode " << mode << " operands 0x" << rows[i].a
                            << " 0x" << rows[i].b;
                        if (o.chain) {
                            Outcome second = emulated(o, {want.result, rows[i].b, rows[i].c});
                            want = {second.result, uint8_t(want.flags | second.flags)};
                        }
                        ASSERT_EQ(got[i].result, want.result)
                            << "kind " << o.kind << " op " << o.op << " type 0x" << std::hex
                            << o.type << " src 0x" << o.srcType << " mode " << mode
                            << (pending ? " pending" : " dynamic") << " operands 0x" << rows[i].a
                            << " 0x" << rows[i].b << " 0x" << rows[i].c;
                        ASSERT_EQ(int(got[i].flags), int(want.flags))
                            << "flags: kind " << o.kind << " op " << o.op << " mode " << mode
                            << std::hex << " operands 0x" << rows[i].a << " 0x" << rows[i].b;
                    }
                }
            }
        }
    }

    uint8_t savedOpt = 0;
    uint8_t savedEmulate = 0;
    uint64_t savedFeatures = i86Statics.features;
    bool resultCB = false;
    bool sticky = false;
    bool riscvFlags = false;
    uint32_t fpcsr = MASKED;
    // Control word bits every operation of a check runs with, and without.
    uint32_t extraFPCSR = 0, clearFPCSR = 0;
};

std::vector<Row> pairs(uint32_t type) {
    std::vector<Row> rows;
    std::vector<uint64_t> v = edgesOf(type);
    for (uint64_t a : v) {
        for (uint64_t b : v) {
            rows.push_back({a, b, 0});
        }
    }
    return rows;
}

std::vector<Row> singles(uint32_t type) {
    std::vector<Row> rows;
    for (uint64_t a : edgesOf(type)) {
        rows.push_back({a, 0, 0});
    }
    return rows;
}

TEST_P(FPEngine, BinaryOperationsMatchTheEmulation) {
    for (uint32_t type : {T32, T64}) {
        std::vector<FpOp> list;
        for (uint32_t op : {vmi_FADD, vmi_FSUB, vmi_FMUL, vmi_FDIV, vmi_FMIN, vmi_FMAX}) {
            list.push_back({BINOP, type, 0, op, NO_RC, 0, 0});
        }
        checkAgainstEmulation(list, pairs(type));
    }
}

TEST_P(FPEngine, UnaryOperationsMatchTheEmulation) {
    for (uint32_t type : {T32, T64}) {
        std::vector<FpOp> list;
        for (uint32_t op : {vmi_FSQRT, vmi_FABS, vmi_FNEG, vmi_FROUNDC, vmi_FTRUNC}) {
            list.push_back({UNOP, type, 0, op, NO_RC, 0, 0});
        }
        checkAgainstEmulation(list, singles(type));
    }
}

TEST_P(FPEngine, FusedMultiplyAddVariantsMatchTheEmulation) {
    for (uint32_t type : {T32, T64}) {
        std::vector<uint64_t> v = edgesOf(type);
        v.resize(12);
        std::vector<uint64_t> extra = edgesOf(type);
        v.insert(v.end(), extra.end() - 6, extra.end());
        std::vector<Row> rows;
        for (uint64_t a : v)
            for (uint64_t b : v)
                for (uint64_t c : {v[0], v[2], v[4], v[6], v[12], v[14]})
                    rows.push_back({a, b, c});
        std::vector<FpOp> list;
        for (uint32_t op : {vmi_FMADD, vmi_FMSUB, vmi_FNMADD, vmi_FNMSUB}) {
            list.push_back({TERNOP, type, 0, op, NO_RC, 0, 0});
        }
        checkAgainstEmulation(list, rows);
    }
}

TEST_P(FPEngine, ComparisonsMatchTheEmulation) {
    for (uint32_t type : {T32, T64}) {
        checkAgainstEmulation({{CMP, type, 0, 0, NO_RC, 0, 0}, {CMP, type, 0, 0, NO_RC, 0, 1}},
                              pairs(type));
    }
}

TEST_P(FPEngine, ConversionsMatchTheEmulationInEveryRoundingMode) {
    std::vector<FpOp> list;
    for (uint32_t f : {T32, T64}) {
        for (uint32_t i : {I32, U32, I64, U64}) {
            list.push_back({CONV, i, f, 0, NO_RC, 0, 0});
            list.push_back({CONV, f, i, 0, NO_RC, 0, 0});
        }
    }
    list.push_back({CONV, T32, T64, 0, NO_RC, 0, 0});
    list.push_back({CONV, T64, T32, 0, NO_RC, 0, 0});
    for (const FpOp &o : list) {
        std::vector<Row> rows = singles(o.srcType);
        checkAgainstEmulation({o}, rows);
    }
}

// The emulation entry, counted: how many operations left the host's fast path.
constexpr unsigned SLOT_EMULATE_FP = 61;
typedef uint32_t (*EmulateFn)(vmiProcessorP, const void *);
EmulateFn realEmulate;
unsigned emulateCalls;
uint32_t countingEmulate(vmiProcessorP processor, const void *record) {
    emulateCalls++;
    return realEmulate(processor, record);
}

// Values at the edges of the small integer ranges, rounding ties among them.
std::vector<uint64_t> smallIntEdges(uint32_t type) {
    std::vector<uint64_t> v = edgesOf(type);
    for (double d : {127.0, 127.5, 128.0, -128.0, -128.5, -129.0, 255.0, 255.5, 256.0, 254.5,
                     32767.0, 32767.5, 32768.0, -32768.0, -32768.5, -32769.0, 65535.0, 65535.5,
                     65536.0, -0.25, -0.75, 0.75, -1.5, 4294967296.0, 1.8446744073709552e19,
                     9.223372036854775e18, 1.3835058055282164e19}) {
        v.push_back(type == T64 ? bitsOf(d) : bitsOf(float(d)));
    }
    return v;
}

// Host features the conversions may use, each taken away in turn (as the CORVANE_DBG_NO_*
// settings and an older host would).
const uint64_t featureCuts[] = {0, I86_FEAT_SSE4_1, I86_FEAT_F16C | I86_FEAT_AVX};

// Every integer width and signedness to and from single and double: the range helpers, the
// narrow sources and the fallbacks where a feature is missing all give the emulation's results
// and flags.
TEST_P(FPEngine, SmallAndUnsignedIntegerConversionsMatchTheEmulationWithoutEachFeature) {
    const uint64_t all = i86Statics.features;
    for (uint64_t cut : featureCuts) {
        i86Statics.features = all & ~cut;
        for (uint32_t f : {T32, T64}) {
            for (uint32_t i : {I8, U8, I16, U16, I32, U32, I64, U64}) {
                std::vector<Row> rows;
                for (uint64_t a : smallIntEdges(f)) {
                    rows.push_back({a, 0, 0});
                }
                checkAgainstEmulation({{CONV, i, f, 0, NO_RC, 0, 0}}, rows);
            }
            for (uint32_t i : {I8, U8, I16, U16}) {
                checkAgainstEmulation({{CONV, f, i, 0, NO_RC, 0, 0}},
                                      {{0x80, 0, 0}, {0x7f, 0, 0}, {0xff, 0, 0}, {0x8000, 0, 0},
                                       {0x7fff, 0, 0}, {0xffff, 0, 0}, {0x12345, 0, 0}, {0, 0, 0}});
            }
        }
    }
}

constexpr uint32_t X32 = 0x2020, X64 = 0x2040, X80 = 0x2050;

// 80-bit extended operands (significand in a, sign and exponent in b): specials, values at the
// edges of the narrower formats and of the integers, and the rounding ties.
std::vector<Row> extendedRows() {
    std::vector<Row> rows = {
        {0, 0, 0},
        {0, 0x8000, 0},
        {0x8000000000000000ull, 0x7fff, 0},         // +inf
        {0x8000000000000000ull, 0xffff, 0},         // -inf
        {0xc000000000000000ull, 0x7fff, 0},         // quiet NaN
        {0xa000000000000000ull, 0x7fff, 0},         // signalling NaN
        {1, 0, 0},                                  // denormal
        {0x8000000000000000ull, 0, 0},              // pseudo-denormal
        {0x4000000000000000ull, 0x3fff, 0},         // unnormal
        {0xffffffffffffffffull, 0x407e, 0},         // above the single range
        {0xffffff8000000000ull, 0x407e, 0},         // rounds to the largest single, or overflows
        {0x8000000000000000ull, 0x3f81, 0},         // the smallest normal single
        {0xffffff8000000000ull, 0x3f80, 0},         // just below it: rounds up to it
        {0x8000000000000000ull, 0x3f6a, 0},         // a subnormal single, exactly
        {0x8000000000000000ull, 0x3bcd, 0},         // the smallest subnormal double
        {0x8000000000000000ull, 0x3c01, 0},         // the smallest normal double
        {0xfffffffffffff800ull, 0x43fe, 0},         // the largest double
        {0xfffffffffffffc00ull, 0x43fe, 0},         // its tie with infinity
        {0x8000000000000001ull, 0x3fff, 0},         // 1 + 2^-63: inexact in single and double
        {0x8000000000000400ull, 0x3fff, 0},         // 1 + 2^-53: a double tie
        {0x8000000000000000ull, 0x403e, 0},         // 2^63
        {0xffffffffffffffffull, 0x403d, 0},         // 2^63 - 1
        {0x8000000000000000ull, 0xc03e, 0},         // -2^63
        {0x8000000000000001ull, 0xc03e, 0},         // below it
        {0xfffffffffffffffeull, 0x403e, 0},         // even larger than the integers
        {0xffffffff00000000ull, 0x401d, 0},         // 2^31 - 0.5
        {0x8000000100000000ull, 0xc01e, 0},         // -2^31 - 0.5
        {0xfffe000000000000ull, 0x400d, 0},         // 32767.5 (the int16 limit)
        {0x8001000000000000ull, 0xc00e, 0},         // -32768.5
    };
    for (double d : {1.0, -1.0, 0.5, -0.5, 1.5, 2.5, -2.5, 3.5, 0.1, -0.7, 1e300, 1e-300}) {
        uint64_t b = bitsOf(d);
        uint64_t exponent = (b >> 52) & 0x7ff, fraction = b & 0xfffffffffffffull;
        rows.push_back({1ull << 63 | fraction << 11, (b >> 63) << 15 | (exponent - 1023 + 16383),
                        0});
    }
    return rows;
}

// Conversions to and from 80-bit extended run in the x87 unit; the x87 formats of single and
// double convert on SSE. Each against the emulation in every rounding mode, with its flags.
TEST_P(FPEngine, ExtendedPrecisionConversionsMatchTheEmulation) {
    const std::vector<Row> extended = extendedRows();
    for (uint32_t t : {T32, T64, X32, X64, I16, I32, I64}) {
        checkAgainstEmulation({{CONV, t, X80, 0, NO_RC, 0, 0}}, extended);
        uint32_t edges = t == X32 ? T32 : t == X64 ? T64 : t;
        std::vector<Row> rows = singles(edges);
        if (t == I16) {
            rows.push_back({0x8000, 0, 0});
            rows.push_back({0xffff7fff, 0, 0});
        }
        checkAgainstEmulation({{CONV, X80, t, 0, NO_RC, 0, 0}}, rows);
    }
    for (auto [d, s] : {std::pair{X32, T64}, {T64, X32}, {X64, T32}, {T32, X64}, {X32, X64},
                        {X64, I32}, {X32, U64}, {I32, X64}, {U16, X32}}) {
        checkAgainstEmulation({{CONV, d, s, 0, NO_RC, 0, 0}}, singles(s == X32   ? T32
                                                                       : s == X64 ? T64
                                                                                  : s));
    }
}

// With a result callback for single and double results, native results pass through it (by the
// result fix-up) exactly as emulated ones do: once per result, with the flags it adds, and the
// emulation runs only for operands the host cannot take.
TEST_P(FPEngine, ResultCallbackSeesNativeResultsThroughTheFixUp) {
    bool emulatedRun = std::get<1>(GetParam());
    for (bool s : {false, true}) {
        sticky = s;
        resultCB = true;
        fresh();
        const uint64_t qnan = 0x7ff8000000000000ull;
        struct Case {
            FpOp op;
            std::vector<Row> ordinary, unusual;
        };
        const std::vector<Case> cases = {
            {{BINOP, T64, 0, vmi_FADD, NO_RC, 0, 0},
             {{bitsOf(1.0), bitsOf(3.0), 0}, {bitsOf(0.1), bitsOf(0.2), 0}},
             {{qnan, bitsOf(1.0), 0}, {1, 0, 0}}},
            {{BINOP, T32, 0, vmi_FMUL, FPR_POS_INF, 0, 0},
             {{bitsOf(1.1f), bitsOf(3.0f), 0}},
             {{bitsOf(1e38f), bitsOf(1e38f), 0}}},
            {{UNOP, T64, 0, vmi_FSQRT, NO_RC, 0, 0},
             {{bitsOf(2.0), 0, 0}},
             {{bitsOf(-1.0), 0, 0}}},
            {{CONV, T32, T64, 0, NO_RC, FPR_CURRENT, 0},
             {{bitsOf(0.1), 0, 0}},
             {{bitsOf(1e300), 0, 0}}},
            {{CONV, T64, I64, 0, NO_RC, FPR_CURRENT, 0}, {{0x7fffffffffffffffull, 0, 0}}, {}},
            {{CONV, T32, I16, 0, NO_RC, FPR_CURRENT, 0}, {{0x8000, 0, 0}}, {}},
        };
        realEmulate = reinterpret_cast<EmulateFn>(i86Statics.callbacks[SLOT_EMULATE_FP]);
        i86Statics.callbacks[SLOT_EMULATE_FP] = reinterpret_cast<void *>(&countingEmulate);
        uint64_t at = PROGRAM;
        for (const Case &c : cases) {
            std::vector<Row> rows = c.ordinary;
            rows.insert(rows.end(), c.unusual.begin(), c.unusual.end());
            ops().push_back(c.op);
            emulateCalls = 0;
            resultCalls = 0;
            std::vector<Outcome> got = runTranslated(uint32_t(ops().size() - 1), rows, at);
            at += 0x40;
            unsigned calls = resultCalls;
            EXPECT_EQ(calls, rows.size()) << "kind " << c.op.kind << " op " << c.op.op;
            if (!emulatedRun) {
                EXPECT_EQ(emulateCalls, 0u) << "kind " << c.op.kind << " op " << c.op.op;
            }
            uint8_t flags = 0; // sticky flags collect over the rows
            for (size_t i = 0; i < rows.size(); i++) {
                Outcome e = emulated(c.op, rows[i]);
                flags = uint8_t(s ? flags | e.flags : e.flags);
                EXPECT_EQ(got[i].result, e.result) << "kind " << c.op.kind << " row " << i;
                EXPECT_EQ(int(got[i].flags), int(flags)) << "kind " << c.op.kind << " row " << i;
                EXPECT_TRUE(got[i].flags & FPF_DENORMAL) << "kind " << c.op.kind << " row " << i;
            }
        }
        i86Statics.callbacks[SLOT_EMULATE_FP] = reinterpret_cast<void *>(realEmulate);
    }
}

// The host's SSE arithmetic is an independent reference for the four IEEE directed modes.
TEST_P(FPEngine, BasicArithmeticMatchesTheHostBitForBitWithItsFlags) {
    const int hostModes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    uint64_t at = PROGRAM;
    for (uint32_t op : {vmi_FADD, vmi_FSUB, vmi_FMUL, vmi_FDIV}) {
        for (uint32_t mode = 0; mode < 4; mode++) {
            std::vector<Row> rows = pairs(T64);
            ops().push_back({BINOP, T64, 0, op, mode, 0, 0});
            std::vector<Outcome> got = runTranslated(uint32_t(ops().size() - 1), rows, at);
            at += 0x40;
            for (size_t i = 0; i < rows.size(); i++) {
                double a, b;
                memcpy(&a, &rows[i].a, 8);
                memcpy(&b, &rows[i].b, 8);
                std::fesetround(hostModes[mode]);
                std::feclearexcept(FE_ALL_EXCEPT);
                volatile double x = a, y = b, r = 0;
                switch (op) {
                case vmi_FADD: r = x + y; break;
                case vmi_FSUB: r = x - y; break;
                case vmi_FMUL: r = x * y; break;
                default: r = x / y; break;
                }
                int e = std::fetestexcept(FE_ALL_EXCEPT);
                std::fesetround(FE_TONEAREST);
                double rr = r;
                uint8_t want = uint8_t((e & FE_INVALID ? FPF_INVALID : 0) |
                                       (e & FE_DIVBYZERO ? FPF_DIVZERO : 0) |
                                       (e & FE_OVERFLOW ? FPF_OVERFLOW : 0) |
                                       (e & FE_UNDERFLOW ? FPF_UNDERFLOW : 0) |
                                       (e & FE_INEXACT ? FPF_INEXACT : 0));
                if (std::isnan(rr)) {
                    // Which NaN is the configuration's choice; that it is one is not.
                    EXPECT_TRUE((got[i].result & 0x7ff0000000000000ull) == 0x7ff0000000000000ull &&
                                (got[i].result & 0xfffffffffffffull))
                        << std::hex << got[i].result;
                } else {
                    EXPECT_EQ(got[i].result, bitsOf(rr))
                        << "op " << op << " mode " << mode << " " << a << " " << b;
                }
                EXPECT_EQ(int(got[i].flags & 0x3d), int(want))
                    << "op " << op << " mode " << mode << " " << a << " " << b;
            }
        }
    }
}

// Ties away from zero has no host instruction: it must round halves outwards, like round().
TEST_P(FPEngine, TiesAwayConversionRoundsHalvesOutwards) {
    std::vector<Row> rows;
    const double values[] = {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 2.4999, -3.5, 1e15 + 0.5, 7.0};
    for (double d : values) {
        rows.push_back({bitsOf(d), 0, 0});
    }
    ops().push_back({CONV, I64, T64, 0, NO_RC, FPR_AWAY, 0});
    std::vector<Outcome> got = runTranslated(uint32_t(ops().size() - 1), rows, PROGRAM);
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(int64_t(got[i].result), int64_t(std::round(values[i]))) << values[i];
        EXPECT_EQ(int(got[i].flags), values[i] == 7.0 ? 0 : int(FPF_INEXACT)) << values[i];
    }
}

// Sticky flags accumulate in the flags register over the whole loop.
TEST_P(FPEngine, StickyFlagsAccumulate) {
    configure(true);
    std::vector<Row> rows = {{bitsOf(1.0), bitsOf(3.0), 0}, {bitsOf(1.0), bitsOf(0.0), 0},
                             {bitsOf(2.0), bitsOf(2.0), 0}};
    ops().push_back({BINOP, T64, 0, vmi_FDIV, NO_RC, 0, 0});
    std::vector<Outcome> got = runTranslated(uint32_t(ops().size() - 1), rows, PROGRAM);
    EXPECT_EQ(int(got[0].flags), int(FPF_INEXACT));
    EXPECT_EQ(int(got[1].flags), int(FPF_INEXACT | FPF_DIVZERO));
    EXPECT_EQ(int(got[2].flags), int(FPF_INEXACT | FPF_DIVZERO));
    EXPECT_EQ(got[1].result, 0x7ff0000000000000ull);
}

// Flags kept as RISC-V keeps them (sticky, no denormal flag): consecutive native operations
// collect inexact in the host and hand it over once; every other flag, and every operation whose
// result is not plainly normal, is the emulation's. Two dependent operations in a row, in every
// rounding mode, on edge values.
TEST_P(FPEngine, ChainedOperationsWithStickyFlagsMatchTheEmulation) {
    configure(true, true);
    for (uint32_t type : {T32, T64}) {
        std::vector<FpOp> list;
        for (uint32_t op : {vmi_FADD, vmi_FSUB, vmi_FMUL, vmi_FDIV}) {
            FpOp o{BINOP, type, 0, op, NO_RC, 0, 0};
            o.chain = true;
            list.push_back(o);
        }
        FpOp root{UNOP, type, 0, vmi_FSQRT, NO_RC, 0, 0};
        root.chain = true;
        list.push_back(root);
        checkAgainstEmulation(list, pairs(type));
        std::vector<Row> rows;
        std::vector<uint64_t> v = edgesOf(type);
        for (uint64_t a : v)
            for (uint64_t b : v)
                rows.push_back({a, b, v[(a + b) % v.size()]});
        FpOp fma{TERNOP, type, 0, vmi_FMADD, NO_RC, 0, 0};
        fma.chain = true;
        checkAgainstEmulation({fma}, rows);
    }
}

// Flags kept as RISC-V keeps them: the register form of scalar operations (operands and results in
// XMM registers, flags accruing in MXCSR over a run) gives the emulation's results and flags for
// every operation it takes, in every rounding mode, on edge values.
TEST_P(FPEngine, RegisterFormMatchesTheEmulation) {
    configure(true, true);
    for (uint32_t type : {T32, T64}) {
        std::vector<FpOp> list;
        for (uint32_t op : {vmi_FADD, vmi_FSUB, vmi_FMUL, vmi_FDIV, vmi_FMIN, vmi_FMAX}) {
            list.push_back({BINOP, type, 0, op, NO_RC, 0, 0});
        }
        list.push_back({CMP, type, 0, 0, NO_RC, 0, 0});
        list.push_back({CMP, type, 0, 0, NO_RC, 0, 1});
        list.push_back({UNOP, type, 0, vmi_FSQRT, NO_RC, 0, 0});
        for (FpOp &o : list) {
            o.clear = true;
        }
        checkAgainstEmulation(list, pairs(type));
    }
    std::vector<FpOp> conversions = {{CONV, T32, T64, 0, NO_RC, 0, 0},
                                     {CONV, T64, T32, 0, NO_RC, 0, 0}};
    for (uint32_t f : {T32, T64}) {
        for (uint32_t i : {I8, U8, I16, U16, I32, U32, I64}) {
            conversions.push_back({CONV, f, i, 0, NO_RC, 0, 0});
        }
        for (uint32_t i : {I32, U32, I64}) {
            conversions.push_back({CONV, i, f, 0, NO_RC, 0, 0});
        }
    }
    for (FpOp &o : conversions) {
        o.clear = true;
        std::vector<Row> rows = singles(o.srcType);
        if (o.srcType == T32 || o.srcType == T64) {
            rows.clear();
            for (uint64_t a : smallIntEdges(o.srcType)) {
                rows.push_back({a, 0, 0});
            }
        }
        checkAgainstEmulation({o}, rows);
    }
}

// A control word that the host cannot follow (flushing, inexact to be checked, ties away from
// zero as the current mode) sends every operation of the register form to the emulation, whatever
// MXCSR an earlier run left ready.
TEST_P(FPEngine, RegisterFormFollowsTheControlWord) {
    configure(true, true);
    std::vector<Row> rows;
    for (double a : {1.0, 0.1, -3.5, 1e-310, 2.5}) {
        for (double b : {3.0, -0.7, 1e-310, 1e300}) {
            rows.push_back({bitsOf(a), bitsOf(b), 0});
        }
    }
    // Flushing of results and of operands; inexact unmasked (bit 5 clear).
    for (auto [set, clear] : {std::pair{uint32_t(FPCSR_FTZ), 0u}, {uint32_t(FPCSR_DAZ), 0u},
                              {0u, 0x20u}}) {
        extraFPCSR = set;
        clearFPCSR = clear;
        std::vector<FpOp> list;
        for (uint32_t op : {vmi_FADD, vmi_FMUL, vmi_FDIV}) {
            FpOp o{BINOP, T64, 0, op, NO_RC, 0, 0};
            o.chain = true;
            list.push_back(o);
        }
        checkAgainstEmulation(list, rows);
    }
    extraFPCSR = clearFPCSR = 0;
}

// Natively, ordinary operands stay on the host; NaNs, subnormals, overflow, division by zero and
// invalid operations take the slow path, one emulation call each. Forced emulation calls it for
// every operation. Results are checked against the emulation's own runners either way.
TEST_P(FPEngine, OnlyUnusualOperandsReachTheEmulation) {
    bool emulatedRun = std::get<1>(GetParam());
    bool hostFMA = i86HasFeature(I86_FEAT_FMA) && i86HasFeature(I86_FEAT_AVX) &&
                   i86Statics.fmaAllowed;
    bool hostSSE41 = i86HasFeature(I86_FEAT_SSE4_1);
    bool hostHalf = i86HasFeature(I86_FEAT_F16C) && i86HasFeature(I86_FEAT_AVX);
    realEmulate = reinterpret_cast<EmulateFn>(i86Statics.callbacks[SLOT_EMULATE_FP]);
    i86Statics.callbacks[SLOT_EMULATE_FP] = reinterpret_cast<void *>(&countingEmulate);
    struct Case {
        FpOp op;
        std::vector<Row> ordinary, unusual;
        bool native;
    };
    const uint64_t qnan = 0x7ff8000000000000ull, sub = 1, big = bitsOf(1e300);
    const std::vector<Case> cases = {
        {{BINOP, T64, 0, vmi_FADD, NO_RC, 0, 0},
         {{bitsOf(1.0), bitsOf(3.0), 0}, {bitsOf(0.1), bitsOf(0.2), 0}, {0, bitsOf(-2.5), 0}},
         {{qnan, bitsOf(1.0), 0}, {sub, 0, 0}, {0x7ff0000000000000ull, 0xfff0000000000000ull, 0}},
         true},
        {{BINOP, T64, 0, vmi_FDIV, FPR_ZERO, 0, 0},
         {{bitsOf(1.0), bitsOf(3.0), 0}, {bitsOf(-7.0), bitsOf(2.0), 0}},
         {{bitsOf(1.0), 0, 0}, {big, bitsOf(1e-300), 0}, {bitsOf(1e-300), big, 0}},
         true},
        {{UNOP, T64, 0, vmi_FSQRT, NO_RC, 0, 0},
         {{bitsOf(2.0), 0, 0}, {bitsOf(4.0), 0, 0}, {0, 0, 0}},
         {{bitsOf(-1.0), 0, 0}, {qnan, 0, 0}, {sub, 0, 0}},
         true},
        {{TERNOP, T64, 0, vmi_FMADD, NO_RC, 0, 0},
         {{bitsOf(1.5), bitsOf(3.0), bitsOf(0.1)}},
         {{0x7ff0000000000000ull, 0, bitsOf(1.0)}, {big, big, 0}},
         hostFMA},
        {{CMP, T64, 0, 0, NO_RC, 0, 1},
         {{bitsOf(1.0), bitsOf(3.0), 0}, {bitsOf(3.0), bitsOf(3.0), 0}, {bitsOf(4.0), 0, 0}},
         {{qnan, bitsOf(1.0), 0}},
         true},
        {{CONV, I32, T64, 0, NO_RC, FPR_CURRENT, 0},
         {{bitsOf(2.5), 0, 0}, {bitsOf(-7.75), 0, 0}},
         {{bitsOf(3e9), 0, 0}, {qnan, 0, 0}},
         true},
        {{CONV, T32, T64, 0, NO_RC, FPR_CURRENT, 0},
         {{bitsOf(0.1), 0, 0}},
         {{big, 0, 0}},
         true},
        {{CONV, T64, U32, 0, NO_RC, FPR_CURRENT, 0},
         {{0xffffffffu, 0, 0}, {7, 0, 0}},
         {},
         true},
        {{CONV, T32, U64, 0, NO_RC, FPR_CURRENT, 0},
         {{0xffffffffffffffffull, 0, 0}, {0x8000000000000001ull, 0, 0}, {3, 0, 0}},
         {},
         true},
        {{CONV, U32, T64, 0, NO_RC, FPR_CURRENT, 0},
         {{bitsOf(2.5), 0, 0}, {bitsOf(4294967295.0), 0, 0}, {bitsOf(-0.25), 0, 0}},
         {{bitsOf(-2.0), 0, 0}, {bitsOf(5e9), 0, 0}},
         true},
        // From 2^63 up only where the range helpers take it (SSE4.1).
        {{CONV, U64, T64, 0, NO_RC, FPR_CURRENT, 0},
         hostSSE41 ? std::vector<Row>{{bitsOf(1e18), 0, 0}, {bitsOf(1e19), 0, 0}}
                   : std::vector<Row>{{bitsOf(1e18), 0, 0}},
         hostSSE41 ? std::vector<Row>{{bitsOf(2e19), 0, 0}, {bitsOf(-1.0), 0, 0}}
                   : std::vector<Row>{{bitsOf(1e19), 0, 0}, {bitsOf(-1.0), 0, 0}},
         true},
        // Ties away from zero: rounded on the host where it has SSE4.1.
        {{CONV, I64, T64, 0, NO_RC, FPR_AWAY, 0},
         {{bitsOf(2.5), 0, 0},
          {bitsOf(-2.5), 0, 0},
          {bitsOf(0.49999999999999994), 0, 0},
          {bitsOf(-7.0), 0, 0},
          {bitsOf(4503599627370495.5), 0, 0}},
         {{bitsOf(1e19), 0, 0}, {qnan, 0, 0}, {sub, 0, 0}},
         hostSSE41},
        // Small integers through the range helpers: what lies outside the range (after
        // rounding) and NaN are the emulation's.
        {{CONV, I8, T64, 0, NO_RC, FPR_ZERO, 0},
         {{bitsOf(3.7), 0, 0}, {bitsOf(-128.9), 0, 0}, {bitsOf(127.0), 0, 0}, {bitsOf(-0.5), 0, 0}},
         {{bitsOf(300.0), 0, 0}, {bitsOf(-129.0), 0, 0}, {qnan, 0, 0}},
         hostSSE41},
        {{CONV, U16, T32, 0, NO_RC, FPR_CURRENT, 0},
         {{bitsOf(65535.4f), 0, 0}, {bitsOf(0.3f), 0, 0}, {bitsOf(-0.3f), 0, 0}},
         {{bitsOf(-1.0f), 0, 0}, {bitsOf(65535.6f), 0, 0}, {bitsOf(1e-40f), 0, 0}},
         hostSSE41},
        {{CONV, T64, I16, 0, NO_RC, FPR_CURRENT, 0}, {{0x8000, 0, 0}, {0x7fff, 0, 0}}, {}, true},
        {{CONV, T32, U8, 0, NO_RC, FPR_CURRENT, 0}, {{0xff, 0, 0}}, {}, true},
        // 80-bit extended in the x87 unit: NaNs, denormals and what does not fit are the
        // emulation's.
        {{CONV, 0x1040, 0x2050, 0, NO_RC, FPR_CURRENT, 0},
         {{0xc000000000000000ull, 0x3fff, 0}, {0xcccccccccccccccdull, 0x3ffb, 0}, {0, 0x8000, 0}},
         {{0xc000000000000000ull, 0x7fff, 0}, {1, 0, 0}, {0x8000000000000000ull, 0x3c00, 0},
          {0x8000000000000000ull, 0x7ffe, 0}},
         true},
        {{CONV, 0x2050, 0x1040, 0, NO_RC, FPR_CURRENT, 0},
         {{bitsOf(1.0), 0, 0}, {bitsOf(-2.5), 0, 0}, {0, 0, 0}},
         {{qnan, 0, 0}, {sub, 0, 0}},
         true},
        {{CONV, I32, 0x2050, 0, NO_RC, FPR_ZERO, 0},
         {{0xc000000000000000ull, 0x4000, 0}, {0x8000000000000000ull, 0xc01e, 0}},
         {{0x8000000000000000ull, 0x403e, 0}},
         true},
        // Halves to and from single where the host converts halves.
        {{CONV, T32, T16, 0, NO_RC, FPR_CURRENT, 0},
         {{0x3c00, 0, 0}, {0xc248, 0, 0}, {0, 0, 0}},
         {{1, 0, 0}, {0x7e00, 0, 0}, {0x7c00, 0, 0}},
         hostHalf},
        {{CONV, T16, T32, 0, NO_RC, FPR_CURRENT, 0},
         {{bitsOf(1.5f), 0, 0}, {bitsOf(-0.1f), 0, 0}},
         {{bitsOf(1e6f), 0, 0}, {bitsOf(1e-6f), 0, 0}, {0x7fc00000, 0, 0}},
         hostHalf},
        {{CONV, U32, T64, 0, NO_RC, FPR_AWAY, 0},
         {{bitsOf(0.5), 0, 0}, {bitsOf(-0.25), 0, 0}, {bitsOf(4294967294.5), 0, 0}},
         {{bitsOf(-0.5), 0, 0}, {bitsOf(4294967295.5), 0, 0}},
         hostSSE41},
    };
    uint64_t at = PROGRAM;
    for (const Case &c : cases) {
        std::vector<Row> rows = c.ordinary;
        rows.insert(rows.end(), c.unusual.begin(), c.unusual.end());
        ops().push_back(c.op);
        emulateCalls = 0;
        std::vector<Outcome> got = runTranslated(uint32_t(ops().size() - 1), rows, at);
        at += 0x40;
        unsigned want = emulatedRun || !c.native ? rows.size() : c.unusual.size();
        EXPECT_EQ(emulateCalls, want) << "kind " << c.op.kind << " op " << c.op.op;
        for (size_t i = 0; i < rows.size(); i++) {
            Outcome e = emulated(c.op, rows[i]);
            EXPECT_EQ(got[i].result, e.result) << "kind " << c.op.kind << " row " << i;
            EXPECT_EQ(int(got[i].flags), int(e.flags)) << "kind " << c.op.kind << " row " << i;
        }
    }
    i86Statics.callbacks[SLOT_EMULATE_FP] = reinterpret_cast<void *>(realEmulate);
}

// The register form leaves the host only where the model's NaN rules decide: a NaN result, a NaN
// operand of a minimum or maximum, an unordered compare, a conversion out of range. Subnormal
// operands and results, infinities, overflow and division by zero stay native, with the
// emulation's results and flags.
TEST_P(FPEngine, RegisterFormLeavesTheHostOnlyForNaNs) {
    bool emulatedRun = std::get<1>(GetParam());
    configure(true, true);
    realEmulate = reinterpret_cast<EmulateFn>(i86Statics.callbacks[SLOT_EMULATE_FP]);
    i86Statics.callbacks[SLOT_EMULATE_FP] = reinterpret_cast<void *>(&countingEmulate);
    const uint64_t qnan = 0x7ff8000000000000ull, snan = 0x7ff4000000000000ull, sub = 1,
                   inf = 0x7ff0000000000000ull, big = bitsOf(1e300);
    struct Case {
        FpOp op;
        std::vector<Row> ordinary, unusual;
    };
    const std::vector<Case> cases = {
        {{BINOP, T64, 0, vmi_FADD, NO_RC, 0, 0},
         {{bitsOf(1.0), bitsOf(3.0), 0}, {sub, sub, 0}, {inf, bitsOf(1.0), 0}, {big, big, 0}},
         {{qnan, bitsOf(1.0), 0}, {inf, inf | 1ull << 63, 0}}},
        {{BINOP, T64, 0, vmi_FDIV, NO_RC, 0, 0},
         {{bitsOf(1.0), 0, 0}, {bitsOf(1e-300), big, 0}, {sub, bitsOf(3.0), 0}},
         {{0, 0, 0}, {snan, bitsOf(2.0), 0}}},
        {{BINOP, T64, 0, vmi_FMIN, NO_RC, 0, 0},
         {{bitsOf(1.0), bitsOf(-3.0), 0}, {0, 1ull << 63, 0}, {sub, inf, 0}},
         {{qnan, bitsOf(1.0), 0}, {bitsOf(1.0), snan, 0}}},
        {{UNOP, T64, 0, vmi_FSQRT, NO_RC, 0, 0},
         {{bitsOf(2.0), 0, 0}, {sub, 0, 0}, {inf, 0, 0}, {1ull << 63, 0, 0}},
         {{bitsOf(-1.0), 0, 0}, {qnan, 0, 0}}},
        {{CMP, T64, 0, 0, NO_RC, 0, 1},
         {{bitsOf(1.0), bitsOf(3.0), 0}, {sub, 0, 0}, {inf, inf, 0}},
         {{qnan, bitsOf(1.0), 0}}},
        {{CONV, I32, T64, 0, NO_RC, FPR_ZERO, 0},
         {{bitsOf(2.5), 0, 0}, {bitsOf(-7.75), 0, 0}, {sub, 0, 0}},
         {{bitsOf(3e9), 0, 0}, {qnan, 0, 0}}},
        {{CONV, T32, T64, 0, NO_RC, FPR_CURRENT, 0},
         {{bitsOf(0.1), 0, 0}, {big, 0, 0}, {bitsOf(1e-40), 0, 0}},
         {{qnan, 0, 0}}},
    };
    uint64_t at = PROGRAM;
    for (const Case &c : cases) {
        std::vector<Row> rows = c.ordinary;
        rows.insert(rows.end(), c.unusual.begin(), c.unusual.end());
        FpOp o = c.op;
        o.clear = true;
        ops().push_back(o);
        emulateCalls = 0;
        std::vector<Outcome> got = runTranslated(uint32_t(ops().size() - 1), rows, at);
        at += 0x40;
        unsigned want = emulatedRun ? rows.size() : c.unusual.size();
        EXPECT_EQ(emulateCalls, want) << "kind " << c.op.kind << " op " << c.op.op;
        for (size_t i = 0; i < rows.size(); i++) {
            Outcome e = emulated(c.op, rows[i]);
            EXPECT_EQ(got[i].result, e.result) << "kind " << c.op.kind << " row " << i;
            EXPECT_EQ(int(got[i].flags), int(e.flags)) << "kind " << c.op.kind << " row " << i;
        }
    }
    i86Statics.callbacks[SLOT_EMULATE_FP] = reinterpret_cast<void *>(realEmulate);
}

INSTANTIATE_TEST_SUITE_P(OptLevels, FPEngine, testing::Combine(testing::Values(0, 2), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>> &i) {
                             return "O" + std::to_string(std::get<0>(i.param)) +
                                    (std::get<1>(i.param) ? "Emulated" : "Native");
                         });

} // namespace
