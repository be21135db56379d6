/*
 * Support routines of the soft-float library, shared by its formats (and by the bfloat16
 * routines, which reuse the single-precision ones). Raw bit patterns in, raw bit patterns out.
 */
#ifndef ZLK_FP_SOFTFLOAT_INTERNALS_H
#define ZLK_FP_SOFTFLOAT_INTERNALS_H

#include "fp/softfloat/softfloat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A NaN in a format-independent form: sign and payload left-aligned in 128 bits (v64 the high
   word). Conversions through it keep sign and payload. */
struct commonNaN { bool sign; uint64_t v0, v64; };

struct exp8_sig16 { int_fast8_t exp; uint_fast16_t sig; };
struct exp16_sig32 { int_fast16_t exp; uint_fast32_t sig; };
struct exp16_sig64 { int_fast16_t exp; uint_fast64_t sig; };
struct exp32_sig64 { int_fast32_t exp; uint64_t sig; };

/* ---- Bit-level primitives -------------------------------------------------------------------- */

uint_fast8_t softfloat_countLeadingZeros16(uint16_t a);
uint_fast8_t softfloat_countLeadingZeros32(uint32_t a);
uint_fast8_t softfloat_countLeadingZeros64(uint64_t a);
/* Shift right; any nonzero bit shifted out is ORed into bit 0 ("jamming"). Any distance. */
uint32_t softfloat_shiftRightJam32(uint32_t a, uint_fast16_t dist);
uint64_t softfloat_shiftRightJam64(uint64_t a, uint_fast32_t dist);
/* 1/x with 32 fraction bits, x = a with 1 integer bit (a in [2^31, 2^32)): 2^63 / a, never above
   it, within 2 units (saturated to 0xFFFFFFFF). */
uint32_t softfloat_approxRecip32_1(uint32_t a);
/* 1/sqrt(x) with 32 fraction bits (never above it, within 2 units), where x is a
   with 1 integer bit (oddExpA = 1, x in [1, 2)) or 2 integer bits (oddExpA = 0, x in [2, 4)). */
uint32_t softfloat_approxRecipSqrt32_1(unsigned int oddExpA, uint32_t a);

struct exp8_sig16 softfloat_normSubnormalF16Sig(uint_fast16_t sig);
struct exp16_sig32 softfloat_normSubnormalF32Sig(uint_fast32_t sig);
struct exp16_sig64 softfloat_normSubnormalF64Sig(uint_fast64_t sig);
struct exp32_sig64 softfloat_normSubnormalExtF80Sig(uint64_t sig);

/* ---- NaN specialisation (8086-SSE) ----------------------------------------------------------- */

bool softfloat_isSigNaNF16UI(uint_fast16_t ui);
bool softfloat_isSigNaNF32UI(uint_fast32_t ui);
bool softfloat_isSigNaNF64UI(uint_fast64_t ui);
bool softfloat_isSigNaNExtF80UI(uint_fast16_t ui64, uint_fast64_t ui0);

/* A signalling source raises invalid. */
void softfloat_f16UIToCommonNaN(uint_fast16_t uiA, struct commonNaN *zPtr);
void softfloat_f32UIToCommonNaN(uint_fast32_t uiA, struct commonNaN *zPtr);
void softfloat_f64UIToCommonNaN(uint_fast64_t uiA, struct commonNaN *zPtr);
void softfloat_extF80UIToCommonNaN(uint_fast16_t uiA64, uint_fast64_t uiA0,
                                   struct commonNaN *zPtr);
/* Quiet NaNs carrying the common form's sign and leading payload bits. */
uint_fast16_t softfloat_commonNaNToF16UI(const struct commonNaN *aPtr);
uint_fast32_t softfloat_commonNaNToF32UI(const struct commonNaN *aPtr);
uint_fast64_t softfloat_commonNaNToF64UI(const struct commonNaN *aPtr);
extFloat80_t softfloat_commonNaNToExtF80(const struct commonNaN *aPtr);

/* At least one operand is a NaN: the first NaN operand, quieted (a signalling NaN raises
   invalid). The 80-bit form follows the x87: a quiet NaN beats a signalling one, and between
   two of the same kind the larger significand wins. */
uint_fast16_t softfloat_propagateNaNF16UI(uint_fast16_t uiA, uint_fast16_t uiB);
uint_fast32_t softfloat_propagateNaNF32UI(uint_fast32_t uiA, uint_fast32_t uiB);
uint_fast64_t softfloat_propagateNaNF64UI(uint_fast64_t uiA, uint_fast64_t uiB);
extFloat80_t softfloat_propagateNaNExtF80UI(uint_fast16_t uiA64, uint_fast64_t uiA0,
                                            uint_fast16_t uiB64, uint_fast64_t uiB0);

#ifdef __cplusplus
}
#endif

#endif
