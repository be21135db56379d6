// Builds blocks of intermediate nodes, emits them as the translator would (a checkpoint per
// simulated instruction, rolled back and emitted again when a label asks for long jumps), and runs
// the code on a fake processor record of the core's layout through a small trampoline.
#pragma once

#include "core/pc_proc_core.h"
#include "nmi/nmi_node.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

// Registers of the fake processor (offsets from the handle).
enum : int64_t {
    R_A = 0x40,
    R_B = 0x48,
    R_C = 0x50,
    R_D = 0x58,
    R_E = 0x60,
    R_H = 0x68,     // a second destination
    R_FLAGS = 0x80, // CF, PF, ZF, SF, OF bytes
    R_CIN = 0x88,   // carry in
    R_SRC = 0x100,  // copies from which the prelude loads registers
    R_WIDE = 0x200, // room for wide registers
};

inline nmiReg reg(int64_t offset) { return nmiReg{offset, NMI_INFO_REG}; }
inline nmiReg regClass(int64_t offset, unsigned useClass) {
    return nmiReg{offset, NMI_INFO_REG | (uint64_t)useClass << 10};
}
inline nmiReg keyed(int64_t offset, unsigned key) { return nmiReg{offset, NMI_INFO_REG | key}; }
inline nmiReg flagReg(unsigned key) { return reg(R_FLAGS + key); }

// A processor record: physical-info header, the core's run state, then 4 KB of model state.
struct FakeProcessor {
    alignas(64) uint8_t block[256 + 4096];
    uint8_t *handle() { return block + 256; }
    pcProcCore *core() { return pcGetProcCore(reinterpret_cast<vmiProcessorP>(handle())); }
    template <typename T> T &at(int64_t offset) {
        return *reinterpret_cast<T *>(handle() + offset);
    }
    uint64_t &u64(int64_t offset) { return at<uint64_t>(offset); }
    uint8_t &u8(int64_t offset) { return at<uint8_t>(offset); }
    void fill(uint8_t byte) { memset(block, byte, sizeof block); }
};

// Placed code of one block; valid until the next block is emitted.
struct BlockCode {
    uint8_t *code = nullptr;
    uint32_t size = 0;
    void run(FakeProcessor &p) const;
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(code, code + size); }
};

class TestBlock {
  public:
    TestBlock() = default;
    ~TestBlock();
    TestBlock(const TestBlock &) = delete;
    TestBlock &operator=(const TestBlock &) = delete;

    nmiNode *add(nmiType type);
    // Later nodes belong to the next simulated instruction.
    void nextInstruction() { pc_ += 4; }
    std::deque<nmiNode> &nodes() { return nodes_; }

    nmiNode *moveRR(nmiReg rd, nmiReg rs, unsigned bits);
    nmiNode *moveRC(nmiReg rd, int64_t c, unsigned bits);
    nmiNode *binopRRR(uint32_t op, nmiReg rd, nmiReg rs1, nmiReg rs2, unsigned bits,
                      unsigned shiftMask = 0);
    nmiNode *binopRRC(uint32_t op, nmiReg rd, nmiReg rs1, int64_t c, unsigned bits);
    nmiNode *binopRCR(uint32_t op, nmiReg rd, int64_t c, nmiReg rs2, unsigned bits,
                      unsigned shiftMask = 0);
    nmiNode *binopRCC(uint32_t op, nmiReg rd, int64_t c1, int64_t c2, unsigned bits);
    nmiNode *unopRR(uint32_t op, nmiReg rd, nmiReg rs, unsigned bits);
    nmiNode *setFlag(nmiReg flag, unsigned cond);
    nmiNode *getCarry(nmiReg r, unsigned invert);
    nmiNode *clearCarry() { return add(NMI_CLEAR_CARRY); }
    nmiNode *fence(unsigned kind = 2);
    // A LABEL node placed here; `flags` are nmiLabel flags.
    nmiLabel *newLabel(uint8_t flags = 0);
    nmiNode *placeLabel(nmiLabel *label);
    nmiNode *jumpLabel(nmiLabel *label);
    nmiNode *branchLabel(nmiLabel *label, nmiReg flag, unsigned select);

    // Emits every node at the optimisation level and places the code after a final RET.
    BlockCode emit(unsigned optLevel);
    // How many times an instruction was emitted again with long labels.
    unsigned rollbacks() const { return rollbacks_; }

  private:
    void link(nmiNode *n);
    std::deque<nmiNode> nodes_;
    nmiNode *first_ = nullptr, *last_ = nullptr;
    uint64_t pc_ = 0x1000;
    unsigned rollbacks_ = 0;
};

// Makes the code-generator state ready for emission (called by TestBlock::emit as well).
void prepareEmission(unsigned optLevel);
