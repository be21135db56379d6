// What the native floating-point forms share: type and register helpers, the SSE/AVX encoders,
// the host FP environment and the plan of a node's native form (emit_fp_native.cpp), used by the
// register form of scalar operations (emit_fp_scalar.cpp) too.
#pragma once

#include "i86/encoder.h"
#include "i86/reg_alloc.h"

#include "core/pc_proc_core.h"
#include "nmi/nmi_node.h"

#include <cstdint>
#include <initializer_list>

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

// Nodes of several lanes: at most 16, whose results fit the lane area of the frame.
constexpr unsigned MAX_LANES = 16;
bool lanesFit(const nmiOpsFP &f, std::initializer_list<nmiReg> regs);
// Byte offset into a register, and into the lane area at the bottom of the frame (lane k's
// result at w k), which commitLanes copies to the destination.
inline i86Mem at(nmiReg r, unsigned byteOffset) {
    i86Mem m = raHomeAddress(r);
    m.disp += byteOffset;
    return m;
}
inline i86Mem laneArea(unsigned byteOffset) { return newMemRef(byteOffset, I86_RSP); }
void commitLanes(nmiReg rd, unsigned bytes);

// Lane flag bytes: with per-lane flags the model keeps one byte of flags a lane right after its
// flags register.
bool laneFlagBytes(const nmiOpsFP &f);
// Forms that run their lanes one at a time when the node keeps lane flag bytes.
bool laneByLane(const nmiNode *node);

// One native form being emitted: its rounding, the slow path (the emulation) and the join.
struct Native {
    nmiNode *node;
    uint32_t rc;
    nmiLocalLabel *slow, *done;
    bool fixUp; // the result goes through the model's result callback
};
// The start of every native form (registers to memory, the FP environment, the checks before
// the operation runs) and its end (the fast path's jump, the slow path and the join).
Native begin(nmiNode *node, const Plan &plan);
void finish(const Native &n, void (*slow)(nmiNode *));
// The host flags (MXCSR) into AL, the check against the processor's check mask, and the flags
// the model keeps to their registers.
void checkAndSaveFlags(const Native &n);
// AL the host flags: an enabled exception of a model with an exception handler takes the slow
// path.
void checkEnabled(const Native &n);
// AL the host flags of a run that passed the checks: to the flags register and lane flag bytes.
void saveFlags(const nmiOpsFP &f);

// x87: [REX] op /sub with a memory operand; FLD/FILD (or FSTP/FISTP) of a value of a type.
void x87Mem(unsigned op, unsigned sub, i86Mem mem);
void x87Move(uint32_t t, i86Mem m, bool store);

// The x87 unit prepared for a native form: the control word for its rounding (extended
// precision, every exception masked, so that the status word reports them), the flags cleared.
void x87Prepare(const Native &n);
// Where an x87 form leaves its result before the check (16 bytes of the frame).
i86Mem x87Result();
// An x87 form's result of the given width from the frame to its register (RCX scratch): an
// extended one fills 16 bytes, the last six zero.
void x87ResultTo(i86Mem result, nmiReg rd, unsigned bits);

// Arithmetic of the x87 types in the x87 unit (emit_fp_x87.cpp).
Plan planX87Binop(const nmiNode *node);
void emitX87Binop(const Native &n);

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
