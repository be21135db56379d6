// Completing a host division that faulted in translated code (divide by zero or quotient
// overflow): the processor core decodes it, lets the model decide the results, and writes them
// back into the interrupted registers.
#pragma once

#include "host/tos_signal.h"

#include <cstdint>

struct i86DivideInfo {
    uint32_t bits; // operand width: 8, 16, 32 or 64
    uint8_t isSigned;
    uint64_t dividendLow;
    uint64_t dividendHigh;
    uint64_t divisor; // sign- or zero-extended to 64 bits
};

// hostIntrinsic must be false.
void i86FillDivideInfo(tosSigContextP context, i86DivideInfo *info, bool hostIntrinsic);
void i86SetDivRemResults(tosSigContextP context, uint32_t bits, uint64_t quotient,
                         uint64_t remainder, bool hostIntrinsic);

// Check routine for generated code: the 64-bit value pushed before the call must have a zero upper
// half; every register and the host flags are kept.
extern "C" void i86ValidateTopZeroASM();
