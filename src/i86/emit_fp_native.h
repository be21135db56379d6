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
