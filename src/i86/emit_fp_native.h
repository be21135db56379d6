// Native SSE/AVX forms of floating-point nodes (scalars, lanes, half precision and bfloat16).
// Each attempt returns false, having emitted nothing, when the node must be emulated; otherwise
// it emits the host operation, a check of the host exception flags against the processor's check
// mask, and a slow path (the emulation call, emitted by the given function) that runs whenever a
// checked flag was raised.
#pragma once

#include <cstdint>

struct nmiNode;

typedef void (*i86FPSlowPathFn)(nmiNode *node);

bool i86NativeFBinop(nmiNode *node, i86FPSlowPathFn slow);
bool i86NativeFUnop(nmiNode *node, i86FPSlowPathFn slow);
bool i86NativeFTernop(nmiNode *node, i86FPSlowPathFn slow);
bool i86NativeFCompare(nmiNode *node, i86FPSlowPathFn slow);
bool i86NativeFConvert(nmiNode *node, i86FPSlowPathFn slow);

// While a native form emits its result fix-up, the node's operation record points at this: the
// emulation emitter then calls the model's result rules on the native result (at this offset from
// RSP, of this width) instead of emulating.
struct i86FPFixUp {
    unsigned bits;
    int32_t nativeOffset;
};

// Forgets the host FP environment the register-allocator state records as prepared (after an
// emulated node).
void i86ForgetFPEnvironment();

// MXCSR loaded for a rounding control (the flags a run left there harvested first), where paths
// that prepared it meet one that did not.
void i86PrepareFPEnvironment(uint32_t rc);

// Flags a run left pending in MXCSR (possibly in a block before this one) into their register:
// before translated code calls C code that is not given the engine's FP environment (a model's
// routine may read or write the flags register). Keeps every general register.
void i86TakePendingFPFlags();
// At the start of a block: takes the pending flags first when some node of the block reads or
// writes a flags register that runs leave pending other than as an FP operation.
void i86FPBlockEntry(const nmiNode *first);

// The register form of scalar single and double operations (emit_fp_scalar.cpp): false, having
// emitted nothing, when the node does not qualify.
bool i86RegisterFormFP(nmiNode *node);
// Whether the XMM copies of FP registers may live across a node: it changes no XMM register and
// calls no C code (which may change any) on any of its paths. Other nodes start without copies.
bool i86XmmCopiesSurvive(const nmiNode *node);
// The emulation call of a node alone: argument registers and call, the register allocator left
// as it is (the caller keeps what the call changes).
void i86EmitFPEmulationCall(nmiNode *node);
