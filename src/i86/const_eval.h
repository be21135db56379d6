// Constant evaluators of the integer operations, used by the translator's constant folding.
#pragma once

#include <cstdint>

// Compute the operation as the generated code does: the result (truncated to the width) and the
// flag bytes CF, PF, ZF, SF, OF (0 or 1). False for widths other than 8, 16, 32 and 64 and for
// operations that cannot be folded (reversed forms, AES, carry-less multiply, divisions that the
// host would fault on).
bool i86EvaluateUnop(uint32_t op, uint32_t bits, uint64_t value, uint64_t *result,
                     uint8_t flags[5]);
bool i86EvaluateBinop(uint32_t op, uint32_t bits, uint64_t first, uint64_t second, uint64_t *result,
                      uint8_t flags[5]);
