// The machine the FP and vector engine tests share: a tiny model whose program loops over a table
// of rows in guest memory, loading each row into the registers, running one operation on them and
// storing them back. Each test brings the operation (the OP instruction's morph), the row's
// layout and the FP configuration; this file brings the processor and the run, and, for the tests
// that use its instruction set, the instructions around the operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/pc_core.h"
#include "core/pc_except.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "dict/dict.h"
#include "memory/memory.h"
#include "vmi/vmi_mt.h"
#include "vmi/vmi_stubs.h"

namespace tableRig {

// Instructions: op << 24 | rd << 20 | rs << 16 | imm16.
enum : uint32_t { LI = 1, ADDI, BNE, LDQ, STQ, OP, EXIT };

constexpr uint32_t word(uint32_t op, uint32_t rd = 0, uint32_t rs = 0, uint32_t imm = 0) {
    return op << 24 | rd << 20 | rs << 16 | (imm & 0xffff);
}

// What every state starts with: the loop's integer registers and the compare result. The row's
// registers follow at ROW_BASE.
struct Head {
    Uns32 r[4];
    Uns8 cmp;
    Uns8 pad[11];
};
constexpr uint32_t ROW_BASE = sizeof(Head);

constexpr uint64_t PROGRAM = 0x100;
constexpr uint64_t TABLE = 0x8000;

inline vmiReg R(uint32_t i) {
    return vmiRegMake(Int64(offsetof(Head, r) + 4 * i), VMI_REG_KIND_REG);
}
// The row's register at `offset` bytes into the row.
inline vmiReg at(uint32_t offset) { return vmiRegMake(Int64(ROW_BASE + offset), VMI_REG_KIND_REG); }

// Morphs every instruction but OP; returns false on OP, with its operation's index in `index`.
inline bool morphFrame(vmiProcessorP processor, Addr pc, uint32_t *index) {
    Uns32 w = vmiStubs.fetch4Byte(processor, pc);
    uint32_t rd = (w >> 20) & 15, rs = (w >> 16) & 15, imm = w & 0xffff;
    int32_t simm = int16_t(imm);
    switch (w >> 24) {
    case LI: vmimtMoveRC(32, R(rd), imm); return true;
    case ADDI: vmimtBinopRC(32, vmi_ADD, R(rd), Uns32(simm), nullptr); return true;
    case BNE: {
        vmiReg cmp = vmiRegMake(Int64(offsetof(Head, cmp)), VMI_REG_KIND_REG);
        vmimtCompareRR(32, vmi_COND_NZ, R(rd), R(rs), cmp);
        vmimtCondJump(cmp, true, pc + 4 * Addr(Int64(simm)), 0, VMI_NOREG, vmi_JH_NONE);
        return true;
    }
    case LDQ:
        vmimtLoadRRO(64, 64, imm, at(imm), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        return true;
    case STQ:
        vmimtStoreRRO(64, imm, R(rs), at(imm), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        return true;
    case OP: *index = imm; return false;
    default: vmimtExit(); return true;
    }
}

// A processor of the model, made afresh for each run (translation sees the host features and the
// engine's settings as they are then).
struct Rig {
    pcSchedRoot *root = nullptr;
    vmiProcessorP cpu = nullptr;

    // `config` may be null: the processor then keeps the engine's FP configuration.
    void make(const char *name, const pcIASAttrs *attrs, const pcFPUConfig *config, Uns32 fpcsr) {
        drop();
        root = pcSchedRootNew(nullptr, nullptr, nullptr);
        pcSchedRootSetAttrs(root, name, 0, 0, false, 16, false, false, false, false, false, 0);
        pcCreateAttrs a = {};
        a.modelAttrs = attrs;
        a.extraHeaderSize = pcGetPhysicalInfoSize();
        a.addressBits = 32;
        cpu = pcCreate(name, pcSchedRootGetGroup(root), &a, true);
        if (config) {
            pcConfigureFPU(cpu, config);
        }
        pcSetFPCSR(cpu, fpcsr);
    }
    void drop() {
        if (cpu) {
            pcDelete(cpu);
            amDictionaryDeleteAll(root);
            memDomainDeleteAll(root);
            pcSchedRootFree(root);
            cpu = nullptr;
        }
    }

    // Runs `program` from `at` until it exits, with `bytes` of `data` at TABLE before and read
    // back after.
    void runProgram(const std::vector<uint32_t> &program, uint64_t at, void *data, size_t bytes) {
        ASSERT_EQ(memWriteNByteDomain(pcGetDataDomain(cpu), TABLE, data, bytes, nullptr,
                                      TABLE, MEM_AA_ARTEFACT),
                  MEM_NBYTE_ALL);
        ASSERT_EQ(memWriteNByteDomain(pcGetCodeDomain(cpu), at, program.data(),
                                      4 * program.size(), nullptr, at, MEM_AA_ARTEFACT),
                  MEM_NBYTE_ALL);
        pcSetPC(cpu, at);
        pcSetStopReason(cpu, PC_SR_RUN);
        ASSERT_EQ(pcSchedRootSimulate(root), cpu);
        ASSERT_EQ(int(pcGetStopReason(cpu)), int(PC_SR_EXIT));
        memReadNByteDomain(pcGetDataDomain(cpu), TABLE, data, bytes, nullptr, TABLE,
                           MEM_AA_ARTEFACT);
    }

    // Runs operation `index` on every row of `table` (rows of `rowBytes`, a multiple of 8), in
    // place.
    void run(std::vector<uint8_t> &table, uint32_t rowBytes, uint32_t index) {
        uint32_t rows = uint32_t(table.size() / rowBytes);
        std::vector<uint32_t> program = {word(LI, 1, 0, rows), word(LI, 2, 0, uint32_t(TABLE))};
        size_t loop = program.size();
        for (uint32_t off = 0; off < rowBytes; off += 8)
            program.push_back(word(LDQ, 0, 2, off));
        program.push_back(word(OP, 0, 0, index));
        for (uint32_t off = 0; off < rowBytes; off += 8)
            program.push_back(word(STQ, 0, 2, off));
        program.push_back(word(ADDI, 2, 0, rowBytes));
        program.push_back(word(ADDI, 1, 0, 0xffff));
        program.push_back(word(BNE, 1, 0, uint32_t(int32_t(loop) - int32_t(program.size()))));
        program.push_back(word(EXIT));
        runProgram(program, PROGRAM, table.data(), table.size());
    }
};

} // namespace tableRig
