// The pass pipeline on real blocks: a small model describes its instructions through the model
// interface, the translator runs the whole normal pipeline over each block and the code
// generator emits it, and the scheduler runs it. Every program runs at optimisation levels 0
// and 2 (and with memory windows off), which must agree to the bit.
// Instructions are 32-bit little-endian words op << 24 | rd << 20 | rs << 16 | imm16.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "common/pool.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_proc_core.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "dict/dict.h"
#include "i86/const_eval.h"
#include "i86/statics.h"
#include "memory/mem_records.h"
#include "memory/memory.h"
#include "nmi/nmi_node.h"
#include "vmi/doc.h"
#include "vmi/harness.h"
#include "vmi/vmi_mt.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/tiny_engine.h"
#include "vmi/vmi_stubs.h"

namespace {

enum : uint32_t {
    LI = 1,  // rd := imm (zero-extended)
    ADD,     // rd += rs
    ADDI,    // rd += simm (64 bits)
    LD,      // rd := [rs + simm] (32 bits, zero-extended)
    ST,      // [rs + simm] := rd (32 bits)
    BNE,     // rd != rs: to pc + 4 * simm
    EXIT,    //
    MULLOOP, // rd += rs, imm times, as a loop of compare and branch inside the instruction
    DJNZLOOP, // rd += rs, imm times, as a DJNZ loop inside the instruction
    UNOPC,   // rd := unop imm>>8 of the constant table entry imm & 63 (width by bits 6-7)
    UNOPR,   // rd := unop imm>>8 of rs (width by bits 6-7), through the register form
    SHLI,    // rd := rd << imm (64 bits)
    SHRI,    // rd := rd >> imm (64 bits, logical)
    SEXTW,   // rd := sign-extended low 32 bits of rs, as an add of 0 then an in-place extension
    ADDW,    // rd := sign-extended 32-bit sum rd + rs
    MV,      // rd := rs
    LC,      // rd := the constant table entry imm
    SAVE,    // [0x4000 + 16 * imm] := r1; [0x4008 + 16 * imm] := the flag bytes (64 bits)
    CLRF,    // the flag bytes := 0
    SEL,     // rd := rs != 0 ? rs : imm, as a constant and a conditional move of rd in place
    SLEU,    // rd := rd <= rs (unsigned), as an OR of the zero and carry flags of a subtraction
    ADD2,    // rd += imm; x1 := x2; rd += imm
    PAIR,    // rd := rs as two 32-bit moves of the halves
    BYTES,   // the low two bytes of rd := imm, one byte at a time
    JC,      // jump to 0x100 + 4 * imm through a register loaded with the address
    BDS,     // rd != rs: to pc + 4 * simm after the next instruction (its delay slot)
    TEQ,     // rd := rd == rs, through the byte temporary that BDS tests
    NORF,    // rd := !(rd <= rs) (unsigned), as a NOR of the zero and carry flags masked to 1 bit
    XNORF,   // rd := !(rd < rs) (signed), as an XNOR of the sign and overflow flags masked to 1 bit
    IFLD,    // rd := rd == 0 ? [rs] : [rs + 4]; then rd += [rs + 8], through labels in the instruction
    SUMLOOP, // imm times: rd += [rs] + [rs + 4], as a loop inside the instruction
    LDBE,    // rd := [rs + simm] (32 bits, big-endian, zero-extended)
    STBE,    // [rs + simm] := rd (16 bits, big-endian)
    LDSB,    // rd := [rs + simm] (8 bits, sign-extended)
    STC,     // [rs + simm] := 0x5a (8 bits, a constant)
    LDST,    // rd := [rs + simm]; [rs + simm + 4] := rd + 1 (32 bits) in one instruction
    SRLWI,   // rd := sign-extended (low 32 bits of rd) >> imm, logical
    ANDWI,   // rd := sign-extended (low 32 bits of rd) & the constant table entry imm
    ADDIWS,  // rd := sign-extended 32-bit sum rd + simm, in place
    ADDIW,   // low 32 bits of rd += simm (the upper half stays)
    SHLIW,   // low 32 bits of rd <<= imm
    ADDWR,   // low 32 bits of rd += rs
    KEEP,    // x[imm] := rd
    CMPC,    // x[imm >> 8] := condition imm & 15 of r1 against r2 (or 0 when imm & 64) at the
             // width of bits 4-5, compared as a flag
    GDIV,    // rd := rd op rs, op imm & 3 (signed quotient, quotient, signed remainder,
             // remainder) at 32 bits (imm & 4) or 64, with jumps to the defined results of a zero
             // divisor and of the signed overflow; imm & 8: a zero divisor gives 0 instead
};

constexpr uint32_t word(uint32_t op, uint32_t rd = 0, uint32_t rs = 0, uint32_t imm = 0) {
    return op << 24 | rd << 20 | rs << 16 | (imm & 0xffff);
}

struct OptState {
    Uns64 r[8];
    Uns64 t[2];  // temporaries of one instruction
    Uns8 f[5];   // CF PF ZF SF OF of the last UNOP
    Uns8 cond;
    Uns8 condTemp; // a core temporary: dead at the end of every instruction
    Uns64 x[16]; // registers that only the loops use, enough to displace every host register
};

vmiReg R(uint32_t i) { return vmiRegMake(Int64(offsetof(OptState, r) + 8 * i), VMI_REG_KIND_REG); }
vmiReg T(uint32_t i) { return vmiRegMake(Int64(offsetof(OptState, t) + 8 * i), VMI_REG_KIND_REG); }
vmiReg F(uint32_t i) { return vmiRegMake(Int64(offsetof(OptState, f) + i), VMI_REG_KIND_REG); }
vmiReg X(uint32_t i) { return vmiRegMake(Int64(offsetof(OptState, x) + 8 * i), VMI_REG_KIND_REG); }
vmiReg condReg() { return vmiRegMake(Int64(offsetof(OptState, cond)), VMI_REG_KIND_REG); }
vmiReg condTemp() {
    return vmiRegMake(Int64(offsetof(OptState, condTemp)), VMI_REG_KIND_REG | VMI_REG_TEMP);
}

OptState &state(vmiProcessorP processor) { return *reinterpret_cast<OptState *>(processor); }

const uint64_t constants[] = {0, 1, 0x80, 0xff, 0x8000, 0x7fffffff, 0x80000000, 0xffffffff,
                              0x123456789abcdef0ull, 0x8000000000000000ull, ~0ull, 0xf0f0,
                              0x00ff00ff00ff00ffull, 6};
constexpr uint32_t WIDTHS[] = {8, 16, 32, 64};

vmiFlags unopFlags() {
    vmiFlags f{};
    f.carryOut = F(0);
    f.parityOut = F(1);
    f.zeroOut = F(2);
    f.signOut = F(3);
    f.overflowOut = F(4);
    return f;
}

void optMorph(vmiProcessorP processor, Addr pc, Uns8, Bool, Bool, void *, void *) {
    Uns32 w = vmiStubs.fetch4Byte(processor, pc);
    uint32_t rd = (w >> 20) & 7, rs = (w >> 16) & 7, imm = w & 0xffff;
    int32_t simm = int16_t(imm);
    switch (w >> 24) {
    case LI:
        vmimtMoveRC(64, R(rd), imm);
        break;
    case ADD:
        vmimtBinopRR(64, vmi_ADD, R(rd), R(rs), nullptr);
        break;
    case ADDI:
        vmimtBinopRC(64, vmi_ADD, R(rd), Uns64(Int64(simm)), nullptr);
        break;
    case LD:
        vmimtLoadRRO(64, 32, simm, R(rd), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        break;
    case ST:
        vmimtStoreRRO(32, simm, R(rs), R(rd), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        break;
    case BNE:
        vmimtCompareRR(64, vmi_COND_NZ, R(rd), R(rs), condReg());
        vmimtCondJump(condReg(), true, pc + 4 * Addr(Int64(simm)), 0, VMI_NOREG, vmi_JH_NONE);
        break;
    case MULLOOP: {
        // The code before the label leaves rd and rs in host registers; the loop body displaces
        // them, so the state on the backward edge differs from the state falling into the label.
        vmiLabelP loop = vmimtNewLabel();
        vmimtMoveRC(64, T(0), imm);
        vmimtBinopRRR(64, vmi_ADD, T(1), R(rd), R(rs), nullptr);
        vmimtInsertLabel(loop);
        vmimtBinopRR(64, vmi_ADD, R(rd), R(rs), nullptr);
        for (uint32_t i = 0; i + 1 < 16; i++) {
            vmimtBinopRR(64, vmi_ADD, X(i), X(i + 1), nullptr);
        }
        vmimtBinopRC(64, vmi_SUB, T(0), 1, nullptr);
        vmimtCompareRC(64, vmi_COND_NZ, T(0), 0, condReg());
        vmimtCondJumpLabel(condReg(), true, loop);
        break;
    }
    case DJNZLOOP: {
        vmiLabelP loop = vmimtNewLabel();
        vmimtMoveRC(32, T(0), imm);
        vmimtBinopRRR(64, vmi_ADD, T(1), R(rd), R(rs), nullptr);
        vmimtInsertLabel(loop);
        vmimtBinopRR(64, vmi_ADD, R(rd), R(rs), nullptr);
        for (uint32_t i = 0; i + 1 < 16; i++) {
            vmimtBinopRR(64, vmi_ADD, X(i), X(i + 1), nullptr);
        }
        vmimtDJNZLabel(32, T(0), loop);
        break;
    }
    case UNOPC: {
        vmiFlags f = unopFlags();
        vmimtUnopRC(WIDTHS[(imm >> 6) & 3], vmiUnop(imm >> 8), R(rd), constants[imm & 63], &f);
        break;
    }
    case UNOPR: {
        vmiFlags f = unopFlags();
        vmimtUnopRR(WIDTHS[(imm >> 6) & 3], vmiUnop(imm >> 8), R(rd), R(rs), &f);
        break;
    }
    case SHLI:
        vmimtBinopRC(64, vmi_SHL, R(rd), imm, nullptr);
        break;
    case SHRI:
        vmimtBinopRC(64, vmi_SHR, R(rd), imm, nullptr);
        break;
    case SEXTW:
        vmimtBinopRRC(32, vmi_ADD, R(rd), R(rs), 0, nullptr);
        vmimtMoveExtendRR(64, R(rd), 32, R(rd), true);
        break;
    case ADDW:
        vmimtBinopRRR(32, vmi_ADD, T(0), R(rd), R(rs), nullptr);
        vmimtMoveExtendRR(64, R(rd), 32, T(0), true);
        break;
    case MV:
        vmimtMoveRR(64, R(rd), R(rs));
        break;
    case LC:
        vmimtMoveRC(64, R(rd), constants[imm & 63]);
        break;
    case SAVE:
        vmimtStoreRRO(64, 0x4000 + 16 * imm, VMI_NOREG, R(1), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        vmimtStoreRRO(64, 0x4008 + 16 * imm, VMI_NOREG, F(0), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        break;
    case CLRF:
        vmimtMoveRC(64, F(0), 0);
        break;
    case SEL:
        vmimtCompareRC(64, vmi_COND_NZ, R(rs), 0, condReg());
        vmimtMoveRC(64, R(rd), imm);
        vmimtCondMoveRRR(64, condReg(), true, R(rd), R(rs), R(rd));
        break;
    case SLEU: {
        vmiFlags f{};
        f.carryOut = F(0);
        f.zeroOut = F(2);
        vmimtBinopRRR(64, vmi_SUB, T(0), R(rd), R(rs), &f);
        vmimtBinopRRR(8, vmi_OR, condReg(), F(2), F(0), nullptr);
        vmimtMoveExtendRR(64, R(rd), 8, condReg(), false);
        break;
    }
    case ADD2:
        vmimtBinopRC(64, vmi_ADD, R(rd), imm, nullptr);
        vmimtMoveRR(64, X(1), X(2));
        vmimtBinopRC(64, vmi_ADD, R(rd), imm, nullptr);
        break;
    case PAIR:
        vmimtMoveRR(32, R(rd), R(rs));
        vmimtMoveRR(32, vmimtRegDelta(R(rd), 4), vmimtRegDelta(R(rs), 4));
        break;
    case BYTES:
        vmimtMoveRC(8, R(rd), imm & 0xff);
        vmimtMoveRC(8, vmimtRegDelta(R(rd), 1), imm >> 8);
        break;
    case JC:
        vmimtMoveRC(64, T(0), 0x100 + 4 * imm);
        vmimtUncondJumpReg(0, T(0), VMI_NOREG, vmi_JH_NONE);
        break;
    case BDS:
        vmimtCompareRR(64, vmi_COND_NZ, R(rd), R(rs), condTemp());
        vmimtCondJumpDelaySlot(1, condTemp(), true, pc + 4 * Addr(Int64(simm)), 0, VMI_NOREG,
                               vmi_JH_NONE, 0);
        break;
    case TEQ:
        vmimtCompareRR(64, vmi_COND_Z, R(rd), R(rs), condTemp());
        vmimtMoveExtendRR(64, R(rd), 8, condTemp(), false);
        break;
    case NORF:
    case XNORF: {
        bool nor = w >> 24 == NORF;
        vmiFlags f{};
        (nor ? f.carryOut : f.signOut) = F(0);
        (nor ? f.zeroOut : f.overflowOut) = F(2);
        vmimtBinopRRR(64, vmi_SUB, T(0), R(rd), R(rs), &f);
        vmimtBinopRRR(8, nor ? vmi_NOR : vmi_XNOR, condReg(), F(0), F(2), nullptr);
        vmimtBinopRC(8, vmi_AND, condReg(), 1, nullptr);
        vmimtMoveExtendRR(64, R(rd), 8, condReg(), false);
        break;
    }
    case IFLD: {
        vmiLabelP other = vmimtNewLabel(), join = vmimtNewLabel();
        vmimtCompareRC(64, vmi_COND_Z, R(rd), 0, condReg());
        vmimtCondJumpLabel(condReg(), false, other);
        vmimtLoadRRO(64, 32, 0, R(rd), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        vmimtUncondJumpLabel(join);
        vmimtInsertLabel(other);
        vmimtLoadRRO(64, 32, 4, R(rd), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        vmimtInsertLabel(join);
        vmimtLoadRRO(64, 32, 8, T(1), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        vmimtBinopRR(64, vmi_ADD, R(rd), T(1), nullptr);
        break;
    }
    case SUMLOOP: {
        vmiLabelP loop = vmimtNewLabel();
        vmimtMoveRC(64, T(0), imm);
        vmimtInsertLabel(loop);
        vmimtLoadRRO(64, 32, 0, T(1), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        vmimtBinopRR(64, vmi_ADD, R(rd), T(1), nullptr);
        vmimtLoadRRO(64, 32, 4, T(1), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        vmimtBinopRR(64, vmi_ADD, R(rd), T(1), nullptr);
        vmimtBinopRC(64, vmi_SUB, T(0), 1, nullptr);
        vmimtCompareRC(64, vmi_COND_NZ, T(0), 0, condReg());
        vmimtCondJumpLabel(condReg(), true, loop);
        break;
    }
    case LDBE:
        vmimtLoadRRO(64, 32, simm, R(rd), R(rs), VMI_ENDIAN_BIG, false, VMI_CONSTRAINT_NONE);
        break;
    case STBE:
        vmimtStoreRRO(16, simm, R(rs), R(rd), VMI_ENDIAN_BIG, VMI_CONSTRAINT_NONE);
        break;
    case LDSB:
        vmimtLoadRRO(64, 8, simm, R(rd), R(rs), VMI_ENDIAN_LITTLE, true, VMI_CONSTRAINT_NONE);
        break;
    case STC:
        vmimtStoreRCO(8, simm, R(rs), 0x5a, VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        break;
    case LDST:
        vmimtLoadRRO(64, 32, simm, R(rd), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        vmimtBinopRRC(64, vmi_ADD, T(0), R(rd), 1, nullptr);
        vmimtStoreRRO(32, simm + 4, R(rs), T(0), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        break;
    case SRLWI:
        vmimtBinopRC(32, vmi_SHR, R(rd), imm, nullptr);
        vmimtMoveExtendRR(64, R(rd), 32, R(rd), true);
        break;
    case ANDWI:
        vmimtBinopRC(32, vmi_AND, R(rd), constants[imm & 63], nullptr);
        vmimtMoveExtendRR(64, R(rd), 32, R(rd), true);
        break;
    case ADDIWS:
        vmimtBinopRC(32, vmi_ADD, R(rd), Uns64(Int64(simm)), nullptr);
        vmimtMoveExtendRR(64, R(rd), 32, R(rd), true);
        break;
    case ADDIW:
        vmimtBinopRC(32, vmi_ADD, R(rd), Uns64(Int64(simm)), nullptr);
        break;
    case SHLIW:
        vmimtBinopRC(32, vmi_SHL, R(rd), imm, nullptr);
        break;
    case ADDWR:
        vmimtBinopRR(32, vmi_ADD, R(rd), R(rs), nullptr);
        break;
    case KEEP:
        vmimtMoveRR(64, X(imm & 15), R(rd));
        break;
    case CMPC: {
        Uns32 bits = WIDTHS[(imm >> 4) & 3];
        vmiCondition cond = vmiCondition(imm & 15);
        if (imm & 64)
            vmimtCompareRC(bits, cond, R(1), 0, condReg());
        else
            vmimtCompareRR(bits, cond, R(1), R(2), condReg());
        vmimtMoveExtendRR(64, X((imm >> 8) & 15), 8, condReg(), false);
        break;
    }
    case GDIV: {
        static const vmiBinop ops[] = {vmi_IDIV, vmi_DIV, vmi_IREM, vmi_REM};
        vmiBinop op = ops[imm & 3];
        Uns32 bits = (imm & 4) ? 32 : 64;
        bool isSigned = op == vmi_IDIV || op == vmi_IREM, isRem = op == vmi_IREM || op == vmi_REM;
        Uns64 ones = bits == 64 ? ~0ull : 0xffffffffull, min = 1ull << (bits - 1);
        vmiLabelP done = vmimtNewLabel(), byZero = vmimtNewLabel(), overflow = nullptr;
        vmimtCompareRCJumpLabel(bits, vmi_COND_Z, R(rs), 0, byZero);
        if (isSigned) {
            vmiLabelP ordinary = vmimtNewLabel();
            overflow = vmimtNewLabel();
            vmimtCompareRCJumpLabel(bits, vmi_COND_NZ, R(rs), ones, ordinary);
            vmimtCompareRCJumpLabel(bits, vmi_COND_Z, R(rd), min, overflow);
            vmimtInsertLabel(ordinary);
        }
        vmimtBinopRRR(bits, op, T(0), R(rd), R(rs), nullptr);
        vmimtUncondJumpLabel(done);
        vmimtInsertLabel(byZero);
        if (imm & 8)
            vmimtMoveRC(bits, T(0), 0);
        else if (isRem)
            vmimtMoveRR(bits, T(0), R(rd));
        else
            vmimtMoveRC(bits, T(0), ones);
        if (isSigned) {
            vmimtUncondJumpLabel(done);
            vmimtInsertLabel(overflow);
            vmimtMoveRC(bits, T(0), isRem ? 0 : min);
        }
        vmimtInsertLabel(done);
        vmimtMoveExtendRR(64, R(rd), bits, T(0), false);
        break;
    }
    default:
        vmimtExit();
        break;
    }
}

const pcIASAttrs optAttrs = tiny::modelAttrs(sizeof(OptState), optMorph);

constexpr uint32_t SA_OPTIMIZE = 0x400000;

struct Setting {
    uint8_t optLevel;
    uint32_t windows;
    bool noPeepholes = false;
};
const Setting SETTINGS[] = {{0, 2}, {2, 2}, {2, 0}, {2, 1}, {2, 2, true}};
// Optimised with and without the integer peepholes, and not optimised.
const Setting PEEPHOLE_SETTINGS[] = {{0, 2}, {2, 2}, {2, 2, true}};

class PipelineRun : public testing::Test {
  protected:
    static void SetUpTestSuite() { tiny::engineUp("opt engine", false); }
    void TearDown() override {
        nmiState.optLevel = 2;
        nmiState.memWindowLevel = 2;
        nmiState.noPeepholes = false;
        nmiState.noFusedDivisions = false;
        i86Statics.coldPaths = 1;
        i86Statics.peepholes = 1;
    }
    // Runs the program on a fresh processor with the setting; returns its final state.
    OptState run(const Setting &s, const std::vector<uint32_t> &program,
                 const std::vector<uint64_t> &regs = {}, uint64_t *icount = nullptr) {
        nmiState.optLevel = s.optLevel;
        nmiState.memWindowLevel = s.windows;
        nmiState.noPeepholes = s.noPeepholes;
        i86Statics.peepholes = !s.noPeepholes;
        pcSchedRoot *root = pcSchedRootNew(nullptr, nullptr, nullptr);
        pcSchedRootSetAttrs(root, "opt", 0, 0, false, 16, false, false, false, false, false, 0);
        pcCreateAttrs attrs = {};
        attrs.modelAttrs = &optAttrs;
        attrs.extraHeaderSize = pcGetPhysicalInfoSize();
        attrs.addressBits = 32;
        vmiProcessorP cpu = pcCreate("opt", pcSchedRootGetGroup(root), &attrs, true);
        EXPECT_EQ(memWriteNByteDomain(pcGetCodeDomain(cpu), 0x100, program.data(),
                                      4 * program.size(), nullptr, 0x100, MEM_AA_ARTEFACT),
                  MEM_NBYTE_ALL);
        // The data the programs use is in memory before they start, so that windows over it can
        // be mapped the first time.
        std::vector<uint8_t> zeros(0x200, 0);
        EXPECT_EQ(memWriteNByteDomain(pcGetDataDomain(cpu), 0x4000, zeros.data(), zeros.size(),
                                      nullptr, 0x4000, MEM_AA_ARTEFACT),
                  MEM_NBYTE_ALL);
        pcSetPC(cpu, 0x100);
        // Blocks may be optimised across instructions (the platform sets this for every
        // processor unless told not to); the level then decides.
        pcAddSimAttrs(cpu, SA_OPTIMIZE);
        for (size_t i = 0; i < regs.size(); i++) {
            state(cpu).r[i] = regs[i];
        }
        EXPECT_EQ(pcSchedRootSimulate(root), cpu);
        EXPECT_EQ(pcGetStopReason(cpu), PC_SR_EXIT);
        OptState out = state(cpu);
        saved.assign(64, 0);
        memReadNByteDomain(pcGetDataDomain(cpu), 0x4000, saved.data(), 8 * saved.size(), nullptr,
                           0x4000, MEM_AA_ARTEFACT);
        if (icount) {
            *icount = pcGetExactICount(cpu);
        }
        const memDomain *data = pcGetDataDomain(cpu);
        windowMisses = data->counters[MEM_CNT_WINDOW_MISS];
        // In the order the end of a run takes.
        pcDelete(cpu);
        amDictionaryDeleteAll(root);
        memDomainDeleteAll(root);
        pcSchedRootFree(root);
        return out;
    }
    std::vector<uint64_t> saved; // the 64-bit words from 0x4000 after the last run
    uint64_t windowMisses = 0; // windows of the last run that could not be mapped
};

// A loop inside one instruction jumps back to a label that the code falling into it reaches
// with other registers cached: the label must be marked as the target of a backward jump.
TEST_F(PipelineRun, LoopInsideAnInstructionGivesTheSameResultAtEveryLevel) {
    for (const Setting &s : SETTINGS) {
        OptState out = run(s, {word(LI, 1, 0, 5), word(LI, 2, 0, 0), word(MULLOOP, 2, 1, 10),
                               word(EXIT)});
        EXPECT_EQ(out.r[2], 50u) << int(s.optLevel);
        OptState dj = run(s, {word(LI, 1, 0, 5), word(LI, 2, 0, 0), word(DJNZLOOP, 2, 1, 7),
                              word(EXIT)});
        EXPECT_EQ(dj.r[2], 35u) << int(s.optLevel);
    }
}

// A store rewrites an instruction further on in its own block while values are still held in
// host registers: the block ends after the store (its write-back point keeps those values), and
// the rewritten instruction runs in its new form.
TEST_F(PipelineRun, StoreIntoTheRestOfItsOwnBlockRunsTheNewInstruction) {
    for (const Setting &s : SETTINGS) {
        OptState out = run(s, {
                                  word(LI, 1, 0, 7),           // 0x100
                                  word(LI, 2, 0, LI << 8 | 3 << 4), // 0x104
                                  word(SHLI, 2, 0, 16),        // 0x108
                                  word(ADDI, 2, 0, 2),         // 0x10c: r2 = LI r3, 2
                                  word(ADDI, 1, 0, 1),         // 0x110
                                  word(ST, 2, 0, 0x120),       // 0x114
                                  word(ADDI, 1, 0, 1),         // 0x118
                                  word(ADDI, 4, 1, 0),         // 0x11c
                                  word(LI, 3, 0, 1),           // 0x120, becomes LI r3, 2
                                  word(EXIT),                  // 0x124
                              });
        EXPECT_EQ(out.r[3], 2u) << int(s.optLevel);
        EXPECT_EQ(out.r[1], 9u);
    }
}

// The RV64 idioms the translator simplifies: sign extension of a word (an add of 0, then an
// in-place extension), a 32-bit add, and shifts in place.
TEST_F(PipelineRun, ExtensionsAndShiftsAgreeAtEveryLevel) {
    std::vector<uint32_t> program = {
        word(LC, 1, 0, 8),  word(SEXTW, 2, 1), word(LC, 3, 0, 6),  word(SEXTW, 4, 3),
        word(MV, 5, 1),     word(ADDW, 5, 3),  word(SHLI, 6, 0, 3), word(SHLI, 6, 0, 5),
        word(SHRI, 6, 0, 8), word(EXIT)};
    std::vector<OptState> out;
    for (const Setting &s : SETTINGS) {
        out.push_back(run(s, program, {0, 0, 0, 0, 0, 0, 0xabcdef}));
    }
    EXPECT_EQ(out[0].r[2], 0xffffffff9abcdef0ull);
    EXPECT_EQ(out[0].r[4], 0xffffffff80000000ull);
    EXPECT_EQ(out[0].r[5], 0x000000001abcdef0ull);
    EXPECT_EQ(out[0].r[6], 0xabcdefull);
    for (const OptState &o : out) {
        EXPECT_EQ(memcmp(o.r, out[0].r, sizeof o.r), 0);
    }
}

// Accesses through one address register at nearby offsets share a memory window, including
// after an in-place addition to that register; a window that cannot be mapped (here one that
// crosses into another host mapping) sends the block to its translation without windows.
// Every setting gives the same registers, memory and instruction count.
TEST_F(PipelineRun, AccessesThroughOneRegisterAgreeWithAndWithoutWindows) {
    std::vector<uint32_t> program = {
        word(ST, 1, 6, 0),   word(ST, 2, 6, 4),   word(ADDI, 6, 0, 8), word(ST, 3, 6, 0),
        word(LD, 4, 6, 0xfff8), word(LD, 5, 6, 0xfffc), word(LD, 7, 6, 0), word(EXIT)};
    for (uint64_t base : {0x3000ull, 0x3fffcull, 0x7fff8ull}) {
        std::vector<OptState> out;
        std::vector<uint64_t> counts;
        for (const Setting &s : SETTINGS) {
            uint64_t n = 0;
            out.push_back(run(s, program, {0, 0x11111111, 0x22222222, 0x33333333, 0, 0, base}, &n));
            counts.push_back(n);
        }
        for (size_t i = 0; i < out.size(); i++) {
            SCOPED_TRACE(testing::Message() << std::hex << base << " setting " << i);
            EXPECT_EQ(out[i].r[4], 0x11111111u);
            EXPECT_EQ(out[i].r[5], 0x22222222u);
            EXPECT_EQ(out[i].r[7], 0x33333333u);
            EXPECT_EQ(out[i].r[6], base + 8);
            EXPECT_EQ(counts[i], 8u);
        }
    }
}

// A unary operation on a constant is folded by the translator with the code generator's
// evaluator (the code generator has no emitter for it); value and flags are those of the same
// operation on a register.
TEST_F(PipelineRun, UnaryOperationOnAConstantGivesTheEvaluatorsResult) {
    const uint32_t nConst = std::size(constants);
    for (uint32_t op = vmi_MOV; op < vmi_AESMC; op++) {
        for (uint32_t w = 0; w < 4; w++) {
            std::vector<uint32_t> program;
            for (uint32_t k = 0; k < nConst; k++) {
                uint32_t imm = op << 8 | w << 6 | k;
                program.insert(program.end(), {word(LI, 1, 0, 0), word(CLRF), word(UNOPC, 1, 0, imm),
                                               word(SAVE, 0, 0, 2 * k), word(LC, 3, 0, k),
                                               word(LI, 1, 0, 0), word(CLRF),
                                               word(UNOPR, 1, 3, imm), word(SAVE, 0, 0, 2 * k + 1)});
            }
            program.push_back(word(EXIT));
            std::vector<std::vector<uint64_t>> results;
            for (const Setting &s : SETTINGS) {
                run(s, program);
                results.push_back(saved);
            }
            for (uint32_t k = 0; k < nConst; k++) {
                SCOPED_TRACE(testing::Message() << "op " << op << " width " << WIDTHS[w] << " constant "
                                                << constants[k]);
                uint64_t value = 0;
                uint8_t flags[5] = {};
                ASSERT_TRUE(i86EvaluateUnop(op, WIDTHS[w], constants[k], &value, flags));
                const std::vector<uint64_t> &r = results[0];
                EXPECT_EQ(r[4 * k], value);
                EXPECT_EQ(r[4 * k], r[4 * k + 2]) << "the register form agrees";
                EXPECT_EQ(r[4 * k + 1] & 0xffffffffffull, r[4 * k + 3] & 0xffffffffffull)
                    << "and so do the flags";
                for (const std::vector<uint64_t> &other : results) {
                    EXPECT_EQ(other, r);
                }
            }
        }
    }
}

// The rules that need values for both outcomes of a condition, flags derived from flags, updates
// hoisted and merged, adjacent moves and bytes merged, and a jump through a constant register.
TEST_F(PipelineRun, CombinedMovesFlagsAndJumpsAgreeAtEveryLevel) {
    const std::vector<uint32_t> program = {
        word(LI, 1, 0, 5),    word(LI, 2, 0, 0),     word(SEL, 3, 1, 9),  word(SEL, 4, 2, 9),
        word(LI, 5, 0, 7),    word(SLEU, 5, 1),      word(LI, 6, 0, 3),   word(SLEU, 6, 1),
        word(LI, 7, 0, 5),    word(SLEU, 7, 1),      word(ADD2, 1, 0, 3), word(PAIR, 2, 1),
        word(BYTES, 3, 0, 0x3412), word(JC, 0, 0, 15), word(LI, 4, 0, 0xdead), word(EXIT),
    };
    const uint64_t expect[8] = {0, 11, 11, 0x3412, 9, 0, 1, 1};
    uint64_t first = 0;
    for (const Setting &s : SETTINGS) {
        uint64_t count = 0;
        OptState out = run(s, program, {}, &count);
        for (int i = 1; i < 8; i++) {
            EXPECT_EQ(out.r[i], expect[i]) << "r" << i << " level " << int(s.optLevel)
                                           << " windows " << s.windows;
        }
        first = first ? first : count;
        EXPECT_EQ(count, first) << "the jump skips one instruction at every level";
    }
}

// A conditional jump with a delay slot closing a loop: the branch moves behind its delay slot
// where the two are independent, and where the slot reuses the branch's condition temporary the
// condition goes through the engine's delay-slot flag instead. The slot runs on every pass.
TEST_F(PipelineRun, DelayedBranchLoopsAgreeAtEveryLevel) {
    struct Case {
        uint32_t slot;
        uint64_t r5;
    } cases[] = {
        {word(ADDI, 5, 0, 1), 3}, // independent of the branch: the slot ran three times
        {word(TEQ, 5, 6), 1},     // reuses the condition temporary: 0, 1, 0, 1
        {word(MV, 5, 5), 0},      // no nodes: the delayed jump becomes a plain one
    };
    for (const Case &c : cases) {
        const std::vector<uint32_t> program = {
            word(LI, 1, 0, 5),       word(LI, 2, 0, 0),     word(LI, 4, 0, 3),
            word(ADD, 2, 1),         word(ADDI, 4, 0, 0xffff), word(BDS, 4, 0, 0xfffe),
            c.slot,                  word(ADDI, 3, 0, 1),   word(EXIT),
        };
        uint64_t first = 0;
        for (const Setting &s : SETTINGS) {
            uint64_t count = 0;
            OptState out = run(s, program, {}, &count);
            SCOPED_TRACE(testing::Message() << "slot " << std::hex << c.slot << " level "
                                            << int(s.optLevel) << " windows " << s.windows);
            EXPECT_EQ(out.r[2], 15u);
            EXPECT_EQ(out.r[4], 0u);
            EXPECT_EQ(out.r[3], 1u);
            EXPECT_EQ(out.r[5], c.r5);
            first = first ? first : count;
            EXPECT_EQ(count, first);
            EXPECT_EQ(count, 3u + 4 * 3 + 2);
        }
    }
}

// Conditions a model computes from flags with NOR or XNOR and an AND with 1.
TEST_F(PipelineRun, InvertedFlagCombinationsAgreeAtEveryLevel) {
    const uint64_t big = 0x8000000000000000ull;
    struct Case {
        uint64_t a, b;
    } cases[] = {{5, 7}, {7, 5}, {5, 5}, {big, 1}, {1, big}, {big, big}};
    for (const Case &c : cases) {
        const std::vector<uint32_t> program = {word(MV, 3, 1), word(NORF, 3, 2), word(MV, 4, 1),
                                               word(XNORF, 4, 2), word(EXIT)};
        for (const Setting &s : SETTINGS) {
            OptState out = run(s, program, {0, c.a, c.b});
            SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b << " level "
                                            << int(s.optLevel));
            EXPECT_EQ(out.r[3], uint64_t(!(c.a <= c.b)));
            EXPECT_EQ(out.r[4], uint64_t(!(int64_t(c.a) < int64_t(c.b))));
        }
    }
}

// A window in the middle of a block over memory it cannot map (bytes of the page holding the
// code): the processor goes on in the translation without windows at the start of the
// instruction that opened the window, and every setting gives the same result and count.
TEST_F(PipelineRun, WindowThatCannotBeMappedRunsItsInstructionAgain) {
    const std::vector<uint32_t> program = {
        word(LI, 2, 0, 0x300), word(LI, 1, 0, 0x55),  word(ST, 1, 3, 0x4000),
        word(ST, 1, 2, 0),     word(ADDI, 1, 0, 1),   word(ST, 1, 2, 4),
        word(LD, 5, 2, 0),     word(LD, 6, 2, 4),     word(EXIT),
    };
    uint64_t first = 0;
    for (const Setting &s : SETTINGS) {
        uint64_t count = 0;
        OptState out = run(s, program, {}, &count);
        EXPECT_EQ(out.r[5], 0x55u) << int(s.optLevel) << " " << s.windows;
        EXPECT_EQ(out.r[6], 0x56u);
        EXPECT_EQ(saved[0] & 0xffffffff, 0x55u);
        first = first ? first : count;
        EXPECT_EQ(count, first);
    }
}


// Two stores through one register share a window over the page holding the code, one of them
// rewriting an instruction further on in the block while values are still held in host
// registers; or the code store waits, at level 2, inside a window over data. The window (or
// the waiting store) cannot map code: the instruction runs again in the translation without
// windows, whose store ends the block, and the rewritten instruction runs in its new form.
TEST_F(PipelineRun, WindowStoreIntoTheRestOfItsOwnBlockRunsTheNewInstruction) {
    const uint32_t newWord = word(LI, 3, 0, 2);
    for (bool pending : {false, true}) {
        std::vector<uint32_t> program = {
            word(LI, 1, 0, 7),                // 0x100
            word(LI, 2, 0, newWord >> 16),    // 0x104
            word(SHLI, 2, 0, 16),             // 0x108
            word(ADDI, 2, 0, newWord & 0xffff), // 0x10c
            word(ADDI, 1, 0, 1),              // 0x110
            pending ? word(ST, 1, 5, 0) : word(ADDI, 1, 0, 0), // 0x114
            word(ST, 2, 0, 0x124),            // 0x118: rewrites 0x124
            pending ? word(ST, 1, 5, 4) : word(ST, 1, 0, 0x12c), // 0x11c
            word(ADDI, 1, 0, 1),              // 0x120
            word(LI, 3, 0, 1),                // 0x124, becomes LI r3, 2
            word(EXIT),                       // 0x128
        };
        uint64_t first = 0;
        for (const Setting &s : SETTINGS) {
            SCOPED_TRACE(testing::Message() << "pending " << pending << " level " << int(s.optLevel)
                                            << " windows " << s.windows);
            uint64_t count = 0;
            OptState out = run(s, program, {0, 0, 0, 0, 0, 0x4000}, &count);
            EXPECT_EQ(out.r[3], 2u);
            EXPECT_EQ(out.r[1], 9u);
            if (pending) {
                EXPECT_EQ(saved[0], 0x0000000800000008u);
            }
            first = first ? first : count;
            EXPECT_EQ(count, first);
        }
    }
}

// Accesses through a second register that may point at the same bytes as an open window: a
// load waiting inside the window sees the window's store even when the window overwrites those
// bytes after it, and a window load after a waiting store sees that store.
TEST_F(PipelineRun, AccessesWaitingInsideAWindowSeeItsBytes) {
    const std::vector<uint32_t> program = {
        word(LI, 1, 0, 0x22), word(LD, 2, 5, 4), word(ST, 1, 6, 4),  word(LD, 3, 5, 4),
        word(ST, 1, 5, 0),    word(LD, 4, 6, 0), word(ADDI, 1, 0, 1), word(ST, 1, 5, 0),
        word(ST, 1, 5, 8),    word(LD, 7, 6, 8), word(EXIT)};
    for (const Setting &s : SETTINGS) {
        SCOPED_TRACE(testing::Message() << "level " << int(s.optLevel) << " windows " << s.windows);
        OptState out = run(s, program, {0, 0, 0, 0, 0, 0x4000, 0x4000});
        EXPECT_EQ(out.r[2], 0u);
        EXPECT_EQ(out.r[3], 0x22u);
        EXPECT_EQ(out.r[4], 0x22u);
        EXPECT_EQ(out.r[7], 0x23u);
        EXPECT_EQ(windowMisses, 0u) << "the window maps the data";
        EXPECT_EQ(saved[0], 0x0000002200000023u);
        EXPECT_EQ(saved[1] & 0xffffffff, 0x23u);
    }
}

// Loads on both sides of a branch inside one instruction and a loop inside one instruction, all
// through one register; big-endian, sign-extending and constant accesses, and a load and a
// store in one instruction.
TEST_F(PipelineRun, WindowsAcrossLabelsAndEveryAccessFormAgree) {
    const std::vector<uint32_t> program = {
        word(LI, 1, 0, 5),       word(ST, 1, 5, 0),   word(LI, 1, 0, 7),    word(ST, 1, 5, 4),
        word(LI, 1, 0, 100),     word(ST, 1, 5, 8),   word(LI, 2, 0, 0),    word(IFLD, 2, 5),
        word(LI, 3, 0, 1),       word(IFLD, 3, 5),    word(LI, 4, 0, 0),    word(SUMLOOP, 4, 5, 3),
        word(LI, 1, 0, 0x1234),  word(ST, 1, 5, 16),  word(LDBE, 6, 5, 16), word(STBE, 1, 5, 20),
        word(LD, 7, 5, 20),      word(STC, 0, 5, 24), word(LI, 1, 0, 0x80), word(ST, 1, 5, 28),
        word(LDSB, 1, 5, 28),    word(LDST, 0, 5, 16), word(EXIT)};
    uint64_t first = 0;
    for (const Setting &s : SETTINGS) {
        SCOPED_TRACE(testing::Message() << "level " << int(s.optLevel) << " windows " << s.windows);
        uint64_t count = 0;
        OptState out = run(s, program, {0, 0, 0, 0, 0, 0x4000}, &count);
        EXPECT_EQ(out.r[2], 105u);
        EXPECT_EQ(out.r[3], 107u);
        EXPECT_EQ(out.r[4], 36u);
        EXPECT_EQ(out.r[6], 0x34120000u);
        EXPECT_EQ(out.r[7], 0x3412u);
        EXPECT_EQ(out.r[1], 0xffffffffffffff80u);
        EXPECT_EQ(out.r[0], 0x1234u);
        EXPECT_EQ(saved[2], 0x0000123500001234u);
        EXPECT_EQ(saved[3], 0x000000800000005au);
        EXPECT_EQ(windowMisses, 0u);
        first = first ? first : count;
        EXPECT_EQ(count, first);
    }
}

// Words shifted right or masked, then sign-extended in place: where the top bit of the word is
// known clear the extension is a zero extension. Every setting gives the evaluator's word,
// sign-extended, for the edge values and counts of zero, one, the width and beyond.
TEST_F(PipelineRun, WordShiftsAndMasksExtendAsTheEvaluatorSays) {
    const uint32_t values[] = {0, 1, 5, 6, 7, 9, 10, 11, 13};    // indices into the constants
    const uint32_t counts[] = {0, 1, 8, 31, 32, 40, 63};
    const uint32_t masks[] = {5, 6, 7, 3, 11};
    auto sext32 = [](uint64_t v) { return uint64_t(int64_t(int32_t(uint32_t(v)))); };
    for (uint32_t v : values) {
        std::vector<uint32_t> program;
        std::vector<uint64_t> expect;
        for (uint32_t c : counts) {
            program.insert(program.end(), {word(LC, 1, 0, v), word(SRLWI, 1, 0, c),
                                           word(KEEP, 1, 0, uint32_t(expect.size()))});
            uint64_t r = 0;
            uint8_t f[5];
            ASSERT_TRUE(i86EvaluateBinop(NMI_SHR, 32, constants[v], c, &r, f));
            expect.push_back(sext32(r));
        }
        for (uint32_t m : masks) {
            program.insert(program.end(), {word(LC, 1, 0, v), word(ANDWI, 1, 0, m),
                                           word(KEEP, 1, 0, uint32_t(expect.size()))});
            expect.push_back(sext32(constants[v] & constants[m]));
        }
        program.push_back(word(EXIT));
        for (const Setting &s : PEEPHOLE_SETTINGS) {
            OptState out = run(s, program);
            for (size_t i = 0; i < expect.size(); i++)
                EXPECT_EQ(out.x[i], expect[i]) << "value " << std::hex << constants[v] << " case "
                                               << std::dec << i << " level " << int(s.optLevel)
                                               << (s.noPeepholes ? " without peepholes" : "");
        }
    }
}

// Additions and shifts by 1-3 that the translator turns into one LEA, at 64 and 32 bits (where
// the upper half of the register stays), with displacements that wrap; a shifted register added
// to itself stays two operations.
TEST_F(PipelineRun, ShiftsAndAdditionsAsOneLeaGiveTheirValues) {
    const uint32_t values[] = {0, 5, 6, 7, 8, 9, 10};
    const int16_t disps[] = {-1, 0x7fff, -0x8000};
    for (uint32_t k = 1; k <= 4; k++)
        for (int16_t d : disps) {
            std::vector<uint32_t> program;
            std::vector<uint64_t> expect;
            auto keep = [&](uint64_t value) {
                program.push_back(word(KEEP, 1, 0, uint32_t(expect.size())));
                expect.push_back(value);
            };
            for (size_t i = 0; i + 1 < std::size(values); i += 2) {
                uint64_t a = constants[values[i]], b = constants[values[i + 1]];
                uint64_t s = uint64_t(int64_t(d));
                program.insert(program.end(), {word(LC, 1, 0, values[i]), word(LC, 3, 0, values[i + 1]),
                                               word(ADDI, 1, 0, uint16_t(d)), word(SHLI, 1, 0, k),
                                               word(ADD, 1, 3)});
                keep(((a + s) << k) + b);
                program.insert(program.end(), {word(LC, 1, 0, values[i]), word(SHLI, 1, 0, k),
                                               word(ADDI, 1, 0, uint16_t(d))});
                keep((a << k) + s);
                uint32_t w = uint32_t(((uint32_t(a) + uint32_t(s)) << k) + uint32_t(b));
                program.insert(program.end(), {word(LC, 1, 0, values[i]), word(LC, 3, 0, values[i + 1]),
                                               word(ADDIW, 1, 0, uint16_t(d)), word(SHLIW, 1, 0, k),
                                               word(ADDWR, 1, 3)});
                keep((a & ~0xffffffffull) | w);
                program.insert(program.end(), {word(LC, 1, 0, values[i]), word(SHLI, 1, 0, k),
                                               word(ADD, 1, 1)});
                keep((a << k) * 2);
            }
            program.push_back(word(EXIT));
            for (const Setting &s : PEEPHOLE_SETTINGS) {
                OptState out = run(s, program);
                for (size_t i = 0; i < expect.size(); i++)
                    EXPECT_EQ(out.x[i], expect[i]) << "shift " << k << " displacement " << d
                                                   << " case " << i << " level " << int(s.optLevel)
                                                   << (s.noPeepholes ? " without peepholes" : "");
            }
        }
}

// A copy of a word sign-extended, with an update of its source hoisted between the copy and the
// extension: the copy extends the value from before the update.
TEST_F(PipelineRun, WordCopyExtendsTheValueBeforeTheUpdateOfItsSource) {
    const uint32_t values[] = {0, 5, 6, 7, 9, 10, 8};
    auto sext32 = [](uint64_t v) { return uint64_t(int64_t(int32_t(uint32_t(v)))); };
    std::vector<uint32_t> program;
    std::vector<uint64_t> expect;
    for (uint32_t v : values) {
        program.insert(program.end(), {word(LC, 1, 0, v), word(SEXTW, 2, 1), word(ADDIWS, 1, 0, 1),
                                       word(KEEP, 2, 0, uint32_t(expect.size())),
                                       word(KEEP, 1, 0, uint32_t(expect.size() + 1))});
        expect.push_back(sext32(constants[v]));
        expect.push_back(sext32(constants[v] + 1));
    }
    program.push_back(word(EXIT));
    for (const Setting &s : PEEPHOLE_SETTINGS) {
        OptState out = run(s, program);
        for (size_t i = 0; i < expect.size(); i++)
            EXPECT_EQ(out.x[i], expect[i]) << "case " << i << " level " << int(s.optLevel)
                                           << (s.noPeepholes ? " without peepholes" : "");
    }
}

// Compares of a register that is not in a host register with one that is (which the code
// generator makes in the first one's home), and compares with zero (made as a test), under every
// condition and width, agree with the evaluator's flags.
TEST_F(PipelineRun, ComparesInMemoryAndWithZeroSetEveryCondition) {
    const uint64_t values[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x8000000000000000ull,
                               ~0ull};
    auto holds = [](uint32_t cond, const uint8_t f[5]) {
        bool cf = f[0], pf = f[1], zf = f[2], sf = f[3], of = f[4], v = false;
        switch (cond >> 1) {
        case 0: v = of; break;
        case 1: v = cf; break;
        case 2: v = zf; break;
        case 3: v = cf || zf; break;
        case 4: v = sf; break;
        case 5: v = pf; break;
        case 6: v = sf != of; break;
        default: v = zf || sf != of; break;
        }
        return (cond & 1) ? !v : v;
    };
    for (uint32_t w = 0; w < 4; w++)
        for (bool zero : {false, true}) {
            std::vector<uint32_t> program = {word(ADD, 7, 2)}; // r2 into a host register
            for (uint32_t cond = 0; cond < 16; cond++)
                program.push_back(word(CMPC, 0, 0, cond << 8 | (zero ? 64 : 0) | w << 4 | cond));
            program.push_back(word(EXIT));
            for (uint64_t a : values)
                for (uint64_t b : values) {
                    uint64_t r = 0;
                    uint8_t f[5];
                    ASSERT_TRUE(i86EvaluateBinop(NMI_CMP, WIDTHS[w], a, zero ? 0 : b, &r, f));
                    for (const Setting &s : PEEPHOLE_SETTINGS) {
                        OptState out = run(s, program, {0, a, b});
                        for (uint32_t cond = 0; cond < 16; cond++)
                            ASSERT_EQ(out.x[cond], holds(cond, f) ? 1u : 0u)
                                << "width " << WIDTHS[w] << " a " << std::hex << a << " b "
                                << (zero ? 0 : b) << std::dec << " condition " << cond
                                << " level " << int(s.optLevel)
                                << (s.noPeepholes ? " without peepholes" : "");
                    }
                    if (zero)
                        break;
                }
        }
}

// Divisions guarded by jumps to the results of a zero divisor and of the signed overflow, in
// every form, with the divisors the host traps on and ordinary ones, the operands first in
// memory and then in host registers: every level, with the guards fused and kept apart and with
// the rare paths in line, gives the defined results. A guard that gives another result for a zero
// divisor is not the shape the fusion knows and keeps that result.
TEST_F(PipelineRun, GuardedDivisionsGiveTheirDefinedResultsAtEveryLevel) {
    auto expected = [](uint32_t imm, uint64_t a, uint64_t b) -> uint64_t {
        unsigned bits = (imm & 4) ? 32 : 64;
        uint64_t mask = bits == 64 ? ~0ull : 0xffffffffull, min = 1ull << (bits - 1);
        bool isSigned = !(imm & 1), isRem = imm & 2;
        a &= mask;
        b &= mask;
        if (!b)
            return (imm & 8) ? 0 : isRem ? a : mask;
        if (isSigned && a == min && b == mask)
            return isRem ? 0 : min;
        auto sx = [&](uint64_t v) { return bits == 64 ? (int64_t)v : (int64_t)(int32_t)v; };
        if (isSigned)
            return (uint64_t)(isRem ? sx(a) % sx(b) : sx(a) / sx(b)) & mask;
        return isRem ? a % b : a / b;
    };
    // Zero, -1 and the most negative value at each width, also as the low half under an upper
    // half that is not.
    const uint64_t values[] = {0, 7, ~0ull, 0x8000000000000000ull, 0x80000000,
                               0x12345678ffffffffull};
    const Setting optimised = {2, 2};
    for (uint32_t imm = 0; imm < 16; imm++) {
        // r3 keeps the dividend; the second division finds both operands in host registers.
        std::vector<uint32_t> program = {word(MV, 3, 1), word(GDIV, 1, 2, imm), word(ADD, 3, 2),
                                         word(ADD, 2, 0), word(GDIV, 3, 2, imm), word(EXIT)};
        for (uint64_t a : values)
            for (uint64_t b : values) {
                uint64_t first = expected(imm, a, b), second = expected(imm, a + b, b);
                // Unoptimised, optimised, optimised without the fusion and without the cold
                // paths. The other zero result needs one run: fused, it would give the defined one.
                std::vector<std::pair<Setting, int>> runs = {{SETTINGS[0], 0}, {optimised, 0}};
                runs.push_back({optimised, 1});
                runs.push_back({optimised, 2});
                if (imm & 8)
                    runs.assign(1, {optimised, 0});
                for (const auto &[s, variant] : runs) {
                    nmiState.noFusedDivisions = variant == 1;
                    i86Statics.coldPaths = variant != 2;
                    OptState out = run(s, program, {0, a, b});
                    ASSERT_EQ(out.r[1], first)
                        << "form " << imm << std::hex << " a " << a << " b " << b << std::dec
                        << " level " << int(s.optLevel) << " variant " << variant;
                    ASSERT_EQ(out.r[3], second)
                        << "form " << imm << std::hex << " a " << a + b << " b " << b << std::dec
                        << " level " << int(s.optLevel) << " variant " << variant;
                }
            }
    }
}

} // namespace
