// Emission of carry-less multiply and the AES steps, for the integer emitters.
#pragma once

#include "nmi/nmi_node.h"

#include <cstdint>

// A source: a simulated register or a constant.
struct i86CryptoOperand {
    bool isReg;
    nmiReg reg;
    uint64_t value;
};

// low:high = the carry-less product of a and b at this width (8-64); a destination that is not a
// register receives nothing.
void i86EmitPMul(nmiNode *node, unsigned bits, nmiReg low, nmiReg high, const i86CryptoOperand &a,
                 const i86CryptoOperand &b);

// The AES step of row `row` of i86AESInfo on one (unops) or two (state, key) 128-bit operands.
void i86EmitAES(nmiNode *node, unsigned row, nmiReg rd, const i86CryptoOperand *ops,
                unsigned count);
