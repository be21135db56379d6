// What the native floating-point forms share: type and register helpers, the SSE/AVX encoders,
// the host FP environment and the plan of a node's native form (emit_fp_native.cpp), used by the
// register form of scalar operations (emit_fp_scalar.cpp) too.
#pragma once

#include "i86/encoder.h"
#include "i86/reg_alloc.h"

#include "core/pc_proc_core.h"
#include "nmi/nmi_node.h"

#include <cstdint>

namespace i86fp {

constexpr uint32_t CLASS_IEEE = 0x1000, CLASS_INT = 0x3000, CLASS_UNS = 0x4000;
constexpr uint32_t T16 = 0x1010, BF16 = 0x1011, T32 = 0x1020, T64 = 0x1040;
constexpr uint32_t X32 = 0x2020, X64 = 0x2040, X80 = 0x2050;

// Scratch word for STMXCSR: the top of the native call frame, free while a node runs; below it
// the bits of a result on their way to a check or to the result fix-up.
constexpr int32_t STATUS_SCRATCH = 248;

inline i86Mem core(int32_t offset) { return newMemRef(offset, I86_RBP); }
inline i86Mem statusScratch() { return newMemRef(STATUS_SCRATCH, I86_RSP); }

inline unsigned typeClass(uint32_t t) { return t & 0xf000; }
inline unsigned typeBits(uint32_t t) { return t & 0xff8; }
inline bool isScalarIEEE(uint32_t t) { return t == T32 || t == T64; }
inline bool isHalf(uint32_t t) { return t == T16 || t == BF16; }
inline bool isIntType(uint32_t t) { return typeClass(t) == CLASS_INT || typeClass(t) == CLASS_UNS; }

// Legacy SSE prefix of a scalar (packed) operation on elements of this width.
inline unsigned scalarPrefix(unsigned bits) { return bits == 64 ? 0xF2 : 0xF3; }
inline unsigned packedPrefix(unsigned bits) { return bits == 64 ? 0x66 : 0; }

// Rounding controls the host can apply: the four IEEE modes and the current mode.
inline bool hostRounding(uint32_t rc) { return rc <= NMI_FPR_ZERO || rc == NMI_FPR_CURRENT; }

// prefix [REX] 0F op /r with register number reg (XMM or general) and a memory operand.
void sseMem(unsigned prefix, unsigned op, unsigned reg, i86Mem mem, bool w = false);
// prefix [REX] 0F op /r with two registers (reg field, r/m field).
void sseReg(unsigned prefix, unsigned op, unsigned reg, unsigned rm, bool w = false);
// Three-byte VEX prefix; map 1 = 0F, 2 = 0F38, 3 = 0F3A.
void vexPrefix(unsigned map, unsigned prefix, bool l, bool w, unsigned reg, unsigned vvvv,
               unsigned rexXB);
// prefix 0F op between xmm(reg) and xmm(rm): the VEX form when the host has AVX (vvvv the first
// source of a three-operand form, 0 where the form has none; l for 256 bits), else the legacy
// form, where reg is also the first source.
void xop(unsigned prefix, unsigned op, unsigned reg, unsigned vvvv, unsigned rm, bool l = false);
void xopMem(unsigned prefix, unsigned op, unsigned reg, unsigned vvvv, i86Mem m, bool l = false);
// ROUNDSS/ROUNDSD xmm(reg), xmm(rm), imm.
void roundScalar(unsigned bits, unsigned reg, unsigned rm, unsigned imm);
bool useVex();

// A register operand the native forms can address directly: in memory, from the processor.
bool directReg(nmiReg r);
// Whether the model has a result callback for the width of this node's result.
bool resultCallback(const nmiNode *node);
// What every native form needs of the node and its configuration; lanes: forms that take several
// lanes at a time.
bool nativeAllowed(const nmiNode *node, bool lanes = false);
// The cached host FP environment: the flags register whose MXCSR was last prepared (its kind
// word under ENV_INFO_MASK: use classes and marks do not count), and the rounding control (plus
// one) it was prepared with.
constexpr uint64_t ENV_INFO_MASK = 0x30F;
bool envFlagsRegister(const nmiOpsFP &f);
bool envCached(const nmiOpsFP &f, uint32_t rc);
void envRecord(const nmiOpsFP &f, uint32_t rc);
// MXCSR for a rounding control (marking the host environment changed).
void loadMXCSR(uint32_t rc);
// The flags a run left pending in MXCSR into their register, when there are any (a call of a
// shared helper that keeps every register but the host flags).
void harvestPending();

// What the native form of a node needs: whether there is one, the rounding MXCSR must hold for it,
// and whether the operation rounds (so that a Current one must check for the extended modes).
struct Plan {
    bool ok;
    uint32_t rc;
    bool sensitive;
    bool x87 = false; // runs in the x87 unit
};
Plan planOf(const nmiNode *node);

// CONV_FI_RANGE: to small or unsigned integers, or with ties away from zero, through the range
// checking helpers (SSE4.1 rounds the value first).
enum ConvKind {
    CONV_NONE,
    CONV_FF,
    CONV_IF,
    CONV_FI,
    CONV_FI_RANGE,
    CONV_FROM_HALF,
    CONV_TO_HALF,
    CONV_X87 // to or from 80-bit extended, in the x87 unit
};
ConvKind convKind(const nmiOpsFP &f);

} // namespace i86fp
