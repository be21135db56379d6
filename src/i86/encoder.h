// Host instruction encoder: primitives that append x86-64 instructions to the current code buffer.
#pragma once

#include "i86/code_buffer.h"
#include "i86/host_regs.h"

#include <cstdint>

struct i86PlatformData;
struct nmiLocalLabel;
struct nmiNode;

// Memory operand: displacement plus descriptor. Descriptor bits 0-7 scale (0 = no index), bits 8-31
// base (number in 8-12, bit 18 set), bits 32-63 index (number in 32-36, bit 42 set). Neither base
// nor index means RIP-relative: the displacement counts from the end of the instruction.
struct i86Mem {
    int64_t disp;
    uint64_t desc;
};

constexpr uint64_t I86_MEM_BASE_VALID = 1ull << 18;
constexpr uint64_t I86_MEM_INDEX_VALID = 1ull << 42;
// An absolute address in the first 2 GB (SIB form without base or index).
constexpr uint64_t I86_MEM_ABSOLUTE = 1ull << 19;

inline bool memHasBase(const i86Mem &m) { return m.desc & I86_MEM_BASE_VALID; }
inline bool memHasIndex(const i86Mem &m) { return m.desc & I86_MEM_INDEX_VALID; }
inline unsigned memBase(const i86Mem &m) { return (m.desc >> 8) & 0x1f; }
inline unsigned memIndex(const i86Mem &m) { return (m.desc >> 32) & 0x1f; }
inline unsigned memScale(const i86Mem &m) { return m.desc & 0xff; }
inline bool memIsRIP(const i86Mem &m) {
    return !(m.desc & (I86_MEM_BASE_VALID | I86_MEM_INDEX_VALID | I86_MEM_ABSOLUTE));
}

// base and index are 64-bit general register codes or 0 for none.
i86Mem newMemRefSIB(int64_t disp, unsigned scale, i86Reg base, i86Reg index);
inline i86Mem newMemRef(int64_t disp, i86Reg base) { return newMemRefSIB(disp, 0, base, 0); }
inline i86Mem newMemRefRIP(int64_t disp) { return i86Mem{disp, 0}; }
inline i86Mem newMemRefAbs(uint32_t address) { return i86Mem{(int64_t)address, I86_MEM_ABSOLUTE}; }

// REX bits for the prefix primitives; REX_FORCE emits 40 even with no bit set.
constexpr unsigned REX_B = 1, REX_X = 2, REX_R = 4, REX_W = 8, REX_FORCE = 0x100;

// Register codes of AH-BH from AL-BL.
i86Reg gprLtoH(i86Reg r);

// Generic forms
// -----------------------------------------------------------------------------------------
void emitPrefix(unsigned width, unsigned rex);
void emitPrefixAndOp1(unsigned width, unsigned op8, unsigned op, unsigned rex);
void emitPrefixAndOp2(unsigned width, unsigned op, unsigned rex);
void emitOp3(unsigned a, unsigned b);
// VEX word: bits 0-7 first VEX byte, 8-15 second (three-byte form), bit 16 three-byte form.
void emitPrefixAndOpVEX(unsigned op, uint32_t vex);
// prefix: 0, 0x66, 0xF3, 0xF2; escape2: 0, 0x38, 0x3A; reg is the ModRM reg-field register, vvvv
// the extra source (or 0 for none), rm the r/m register (or for a memory operand its base), index
// its index.
uint32_t seedVEX(unsigned prefix, unsigned escape2, unsigned w, i86Reg reg, i86Reg vvvv, i86Reg rm,
                 i86Reg index);
unsigned getSizePrefix(i86Reg vreg);

void emitOp1GPR(unsigned op8, unsigned op, i86Reg reg);
void emitOp1GPR0(unsigned op8, unsigned op, i86Reg reg);
void emitOp1GPRGPR(unsigned op8, unsigned op, i86Reg regA, i86Reg regB);
void emitOp1SubopGPR(unsigned op8, unsigned op, unsigned subop, i86Reg reg);
void emitOp1SubopGPR8(unsigned op, unsigned subop, i86Reg reg);
void emitOp2GPRGPR(unsigned op, i86Reg regA, i86Reg regB, bool sameWidth);
void emitOp1GPRMem(unsigned op8, unsigned op, i86Reg reg, i86Mem mem);
void emitOp2GPRMem(unsigned extraPrefix, unsigned op, i86Reg reg, i86Mem mem);
void emitOp1SubopMem(unsigned op8, unsigned op, unsigned subop, i86Mem mem, unsigned width);
void emitEscapeSubopReg(unsigned op, unsigned subop, unsigned reg);
void emitEscapeSubopMem(unsigned op, unsigned subop, i86Mem mem);
void emitOp2SubopMem(unsigned subop, i86Mem mem);
void emitOp3GPRMemREX(i86Reg reg, i86Mem mem);
void emitModRMMem(int64_t disp, uint64_t desc, unsigned regField);
void emitLiteral_8_16_32(int64_t value, unsigned width);
void emitLiteral_8_16_32_64(int64_t value, unsigned width);

// Instructions
// ------------------------------------------------------------------------------------------
void I86_push_gpr(i86Reg reg);
void I86_pop_gpr(i86Reg reg);
void I86_binop_gpr_gpr(unsigned code, i86Reg dst, i86Reg src);
void I86_binop_gpr_mem(unsigned code, i86Reg src, i86Mem mem);
void I86_binop_mem_gpr(unsigned code, i86Mem mem, i86Reg dst);
void I86_binop_literal_gpr(unsigned code, int64_t literal, i86Reg reg);
void I86_binop_literal_mem(unsigned code, int64_t literal, i86Mem mem, unsigned width);
void I86_test_gpr_gpr(i86Reg a, i86Reg b);
void I86_test_literal_gpr(int64_t literal, i86Reg reg);
void I86_test_literal_mem(int64_t literal, i86Mem mem, unsigned width);
void I86_zero_gpr_opt(i86Reg reg);
void I86_mov_literal_gpr(int64_t literal, i86Reg reg);
void I86_mov_literal_gpr_opt(int64_t literal, i86Reg reg);
void I86_mov_literal_mem(int64_t literal, i86Mem mem, unsigned width);
void I86_mov_reg_reg(i86Reg dst, i86Reg src);
void I86_mov_r8_r8(i86Reg dst, i86Reg src);
void I86_mov_gpr_mem(i86Reg src, i86Mem mem);
void I86_mov_mem_gpr(i86Mem mem, i86Reg dst);
void I86_movzx_gpr_gpr(i86Reg dst, i86Reg src);
void I86_movzx_mem_gpr(i86Mem mem, unsigned srcWidth, i86Reg dst);
void I86_movsx_gpr_gpr(i86Reg dst, i86Reg src);
void I86_movsx_mem_gpr(i86Mem mem, unsigned srcWidth, i86Reg dst);
void I86_lea_mem_gpr(i86Mem mem, i86Reg dst);
void I86_xchg_gpr_gpr(i86Reg a, i86Reg b);
void I86_setcc_gpr(unsigned cond, i86Reg reg8);
void I86_setcc_mem(unsigned cond, i86Mem mem);
void I86_unop_gpr(unsigned code, i86Reg reg);
void I86_unop_mem(unsigned code, i86Mem mem, unsigned width);
void I86_mulop_gpr_gpr(unsigned code, i86Reg src);
void I86_prepare_mulop_high(unsigned code, i86Reg high);
void I86_shiftop_cl_gpr(unsigned code, i86Reg reg);
void I86_shiftop_literal_gpr(unsigned code, unsigned count, i86Reg reg);
// RORX (BMI2): dst = src rotated right by count, 64 bits, flags unchanged.
void I86_rorx_literal_gpr_gpr(unsigned count, i86Reg src, i86Reg dst);
void I86_bswap_gpr(i86Reg reg);
void I86_call_gpr(i86Reg reg);
void I86_jmp_gpr(i86Reg reg);
void I86_jmp_mem(i86Mem mem);
void I86_ret();
void I86_nop();
// Backward jumps to a known native offset of the current buffer.
void I86_jmp_offset(uint32_t target);
void I86_jmp_cond_offset(unsigned cond, uint32_t target);
void I86_jmp_cond_relative_to_next(unsigned cond, int64_t delta);

// Local labels.
void I86_jmp_label(nmiLocalLabel *label);
// mov $d,%r15d where d is the distance from its end to the label: a marker that a patch can turn
// into a jump there (E9 d+1, then a one-byte no-op).
void I86_mov_label_distance_r15d(nmiLocalLabel *label);
void I86_jmp_cond_label(unsigned cond, nmiLocalLabel *label);
void I86_jmp_cond_label_32(unsigned cond, nmiLocalLabel *label);
void insertLocalLabel(nmiLocalLabel *label);
void emitDoneOrRet(nmiLocalLabel *label);
// A short jump that does not reach its local label asks for the instruction to be emitted again;
// the jumps of that second emission use 32-bit displacements. The checkpoint of each instruction
// and the rollback to it tell the encoder where an emission starts.
void i86LocalLabelsCheckpoint(uint32_t nativeSize);
void i86LocalLabelsRollback(uint32_t nativeSize);
// Helper functions are generated with short local-label jumps; returns the previous setting.
bool i86SetLongLocalLabels(bool on);

// Object-map operands: the displacement from the current native offset to the first of the new
// slots.
int64_t i86ReserveObjectMap(const uint64_t *values, unsigned count);
// Makes the last 4-byte literal, a displacement counted from instructionStart, count from the end.
void i86FixRIPDisplacement(uint32_t instructionStart);
// Turns the last 4-byte literal into a reference to an offset in the run-time intrinsics library.
void i86MakeLibraryReference(uint32_t libraryOffset);
// LEA/MOV of an object-map slot holding value.
void I86_lea_handle_gpr(uint64_t value, i86Reg reg);
// LEA of count consecutive object-map slots, each holding value.
void I86_lea_handles_gpr(uint64_t value, unsigned count, i86Reg reg);
void I86_mov_handle_gpr(uint64_t value, i86Reg reg);
// A new object-map entry holding value, named by its index for later references.
uint32_t i86NewObjectMapSlot(uint64_t value);
// LEA (opcode 0x8D) or MOV (0x8B) of a register with an object-map entry, RIP-relative.
void I86_slot_gpr(unsigned opcode, uint32_t slot, i86Reg reg);

// Absolute targets.
bool targetInRange(const i86PlatformData *pd, const void *target);
void I86_call_absolute_common(const i86PlatformData *pd, const void *target, int32_t stackAdjust,
                              bool marker1, bool marker2);
// While translating a block: the call markers come from the node unless suppressed.
void I86_call_absolute_morph(const nmiNode *node, const i86PlatformData *pd, const void *target,
                             int32_t stackAdjust, bool suppressMarkers);
void I86_call_indirect_model(const nmiNode *node, i86Reg reg);
// While generating a helper function: no markers.
void I86_call_absolute_morphlib(const i86PlatformData *pd, const void *target);
void I86_jmp_absolute(const i86PlatformData *pd, const void *target);
void I86_jmp_cond_absolute(const i86PlatformData *pd, unsigned cond, const void *target);
