/*
 * The project's soft-float library: IEEE 754 binary16/32/64, the x87 80-bit extended format and
 * bfloat16, with the SoftFloat 3 interface (8086-SSE conventions) that the floating-point
 * emulation calls.
 *
 * Encodings are the system's own, shared with the emulation and the processor's FP control word:
 *   rounding   0 nearest-even, 1 down, 2 up, 3 toward zero, 4 nearest ties-away, 5 odd
 *   flags      0x01 invalid, 0x04 divide by zero, 0x08 overflow, 0x10 underflow, 0x20 inexact
 *              (0x02, denormal operand, is never raised here)
 *   tininess   1 before rounding, 0 after rounding (initial)
 * All state is per host thread.
 *
 * bfloat16 values are passed in their 32-bit form: the bfloat16 pattern in bits 16-31, bits 0-15
 * zero, so that the word read as a single-precision number has the bfloat16 value.
 */
#ifndef ZLK_FP_SOFTFLOAT_H
#define ZLK_FP_SOFTFLOAT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#define SOFTFLOAT_THREAD_LOCAL thread_local
extern "C" {
#else
#define SOFTFLOAT_THREAD_LOCAL _Thread_local
#endif

/* ---- Types (SoftFloat 3 layout) ---------------------------------------------------------- */

typedef struct { uint16_t v; } float16_t;
typedef struct { uint32_t v; } float32_t;
typedef struct { uint64_t v; } float64_t;
/* Little-endian memory image of the 80-bit format: significand, then sign and exponent. */
struct extFloat80M { uint64_t signif; uint16_t signExp; };
typedef struct extFloat80M extFloat80_t;
/* bfloat16 in its 32-bit form (upper half the pattern, lower half zero). */
typedef float32_t bfloat16_t;

/* ---- Per-thread state ---------------------------------------------------------------------- */

enum {
    softfloat_tininess_afterRounding  = 0,
    softfloat_tininess_beforeRounding = 1
};
enum {
    softfloat_round_near_even   = 0,
    softfloat_round_min         = 1,
    softfloat_round_max         = 2,
    softfloat_round_minMag      = 3,
    softfloat_round_near_maxMag = 4,
    softfloat_round_odd         = 5
};
enum {
    softfloat_flag_invalid   = 0x01,
    softfloat_flag_infinite  = 0x04,
    softfloat_flag_overflow  = 0x08,
    softfloat_flag_underflow = 0x10,
    softfloat_flag_inexact   = 0x20
};
/* Operation codes of the multiply-add routines; they combine. */
enum {
    softfloat_mulAdd_subC    = 0x1, /* negate the addend */
    softfloat_mulAdd_subProd = 0x2, /* negate the product */
    softfloat_mulAdd_half    = 0x4  /* halve the result before its single rounding */
};

extern SOFTFLOAT_THREAD_LOCAL uint_fast8_t softfloat_detectTininess;  /* initial 0 (after) */
extern SOFTFLOAT_THREAD_LOCAL uint_fast8_t softfloat_roundingMode;    /* initial 0 */
extern SOFTFLOAT_THREAD_LOCAL uint_fast8_t softfloat_exceptionFlags;  /* sticky; initial 0 */
/* Significand precision of 80-bit results: 80 (full 64 bits, the initial value), 64 (53 bits)
   or 32 (24 bits); the exponent range stays the extended one, as on the x87. */
extern SOFTFLOAT_THREAD_LOCAL uint_fast8_t extF80_roundingPrecision;
/* Alternative half precision: while non-zero, the 16-bit conversions treat the 16-bit format as
   having no infinities or NaNs (exponent 31 is an ordinary exponent). Initial 0. */
extern SOFTFLOAT_THREAD_LOCAL uint_fast8_t softfloat_ahp;

void softfloat_raiseFlags(uint_fast8_t flags);

/* ---- 8086-SSE specialisation: default NaNs -------------------------------------------------- */

#define defaultNaNF16UI 0xFE00
#define defaultNaNF32UI 0xFFC00000
#define defaultNaNF64UI UINT64_C(0xFFF8000000000000)
#define defaultNaNExtF80UI64 0xFFFF
#define defaultNaNExtF80UI0 UINT64_C(0xC000000000000000)
#define defaultNaNBF16UI 0xFFC00000

/* ---- Classification ------------------------------------------------------------------------ */

bool f16_isSignalingNaN(float16_t a);
bool f32_isSignalingNaN(float32_t a);
bool f64_isSignalingNaN(float64_t a);
bool extF80_isSignalingNaN(extFloat80_t a);
bool extF80M_isSignalingNaN(const extFloat80_t *aPtr);

/* ---- Integer to floating point -------------------------------------------------------------- */

float16_t ui32_to_f16(uint32_t a);
float32_t ui32_to_f32(uint32_t a);
float64_t ui32_to_f64(uint32_t a);
extFloat80_t ui32_to_extF80(uint32_t a);
float16_t ui64_to_f16(uint64_t a);
float32_t ui64_to_f32(uint64_t a);
float64_t ui64_to_f64(uint64_t a);
extFloat80_t ui64_to_extF80(uint64_t a);
float16_t i32_to_f16(int32_t a);
float32_t i32_to_f32(int32_t a);
float64_t i32_to_f64(int32_t a);
extFloat80_t i32_to_extF80(int32_t a);
float16_t i64_to_f16(int64_t a);
float32_t i64_to_f32(int64_t a);
float64_t i64_to_f64(int64_t a);
extFloat80_t i64_to_extF80(int64_t a);

/* ---- Floating point to integer ---------------------------------------------------------------
 * Rounded in roundingMode (0-5); inexact is raised only when exact is true. An invalid
 * conversion (NaN or out of range) raises invalid alone and returns the 8086 value: 0x80000000
 * (i32), 0xFFFFFFFF (ui32), 0x8000000000000000 (i64), 0xFFFFFFFFFFFFFFFF (ui64). */

uint_fast32_t f16_to_ui32(float16_t a, uint_fast8_t roundingMode, bool exact);
uint_fast64_t f16_to_ui64(float16_t a, uint_fast8_t roundingMode, bool exact);
int_fast32_t f16_to_i32(float16_t a, uint_fast8_t roundingMode, bool exact);
int_fast64_t f16_to_i64(float16_t a, uint_fast8_t roundingMode, bool exact);
uint_fast32_t f32_to_ui32(float32_t a, uint_fast8_t roundingMode, bool exact);
uint_fast64_t f32_to_ui64(float32_t a, uint_fast8_t roundingMode, bool exact);
int_fast32_t f32_to_i32(float32_t a, uint_fast8_t roundingMode, bool exact);
int_fast64_t f32_to_i64(float32_t a, uint_fast8_t roundingMode, bool exact);
uint_fast32_t f64_to_ui32(float64_t a, uint_fast8_t roundingMode, bool exact);
uint_fast64_t f64_to_ui64(float64_t a, uint_fast8_t roundingMode, bool exact);
int_fast32_t f64_to_i32(float64_t a, uint_fast8_t roundingMode, bool exact);
int_fast64_t f64_to_i64(float64_t a, uint_fast8_t roundingMode, bool exact);
uint_fast32_t extF80_to_ui32(extFloat80_t a, uint_fast8_t roundingMode, bool exact);
uint_fast64_t extF80_to_ui64(extFloat80_t a, uint_fast8_t roundingMode, bool exact);
int_fast32_t extF80_to_i32(extFloat80_t a, uint_fast8_t roundingMode, bool exact);
int_fast64_t extF80_to_i64(extFloat80_t a, uint_fast8_t roundingMode, bool exact);

/* ---- Floating point to floating point ----------------------------------------------------- */

float32_t f16_to_f32(float16_t a);
float64_t f16_to_f64(float16_t a);
extFloat80_t f16_to_extF80(float16_t a);
float16_t f32_to_f16(float32_t a);
float64_t f32_to_f64(float32_t a);
extFloat80_t f32_to_extF80(float32_t a);
float16_t f64_to_f16(float64_t a);
float32_t f64_to_f32(float64_t a);
extFloat80_t f64_to_extF80(float64_t a);
float16_t extF80_to_f16(extFloat80_t a);
float32_t extF80_to_f32(extFloat80_t a);
float64_t extF80_to_f64(extFloat80_t a);
float16_t extF80M_to_f16(const extFloat80_t *aPtr);
float32_t extF80M_to_f32(const extFloat80_t *aPtr);
float64_t extF80M_to_f64(const extFloat80_t *aPtr);

/* ---- Arithmetic ------------------------------------------------------------------------------
 * roundToInt rounds in the given mode and raises inexact only when exact is true.
 * mulAdd computes a*b+c with one rounding, modified by the operation code (softfloat_mulAdd_*). */

float16_t f16_roundToInt(float16_t a, uint_fast8_t roundingMode, bool exact);
float16_t f16_add(float16_t a, float16_t b);
float16_t f16_sub(float16_t a, float16_t b);
float16_t f16_mul(float16_t a, float16_t b);
float16_t f16_mulAdd(float16_t a, float16_t b, float16_t c, uint_fast8_t op);
float16_t f16_div(float16_t a, float16_t b);
float16_t f16_sqrt(float16_t a);
bool f16_eq(float16_t a, float16_t b);
bool f16_le(float16_t a, float16_t b);
bool f16_lt(float16_t a, float16_t b);
bool f16_eq_signaling(float16_t a, float16_t b);
bool f16_le_quiet(float16_t a, float16_t b);
bool f16_lt_quiet(float16_t a, float16_t b);

float32_t f32_roundToInt(float32_t a, uint_fast8_t roundingMode, bool exact);
float32_t f32_add(float32_t a, float32_t b);
float32_t f32_sub(float32_t a, float32_t b);
float32_t f32_mul(float32_t a, float32_t b);
float32_t f32_mulAdd(float32_t a, float32_t b, float32_t c, uint_fast8_t op);
float32_t f32_div(float32_t a, float32_t b);
float32_t f32_sqrt(float32_t a);
bool f32_eq(float32_t a, float32_t b);
bool f32_le(float32_t a, float32_t b);
bool f32_lt(float32_t a, float32_t b);
bool f32_eq_signaling(float32_t a, float32_t b);
bool f32_le_quiet(float32_t a, float32_t b);
bool f32_lt_quiet(float32_t a, float32_t b);

float64_t f64_roundToInt(float64_t a, uint_fast8_t roundingMode, bool exact);
float64_t f64_add(float64_t a, float64_t b);
float64_t f64_sub(float64_t a, float64_t b);
float64_t f64_mul(float64_t a, float64_t b);
float64_t f64_mulAdd(float64_t a, float64_t b, float64_t c, uint_fast8_t op);
float64_t f64_div(float64_t a, float64_t b);
float64_t f64_sqrt(float64_t a);
bool f64_eq(float64_t a, float64_t b);
bool f64_le(float64_t a, float64_t b);
bool f64_lt(float64_t a, float64_t b);
bool f64_eq_signaling(float64_t a, float64_t b);
bool f64_le_quiet(float64_t a, float64_t b);
bool f64_lt_quiet(float64_t a, float64_t b);

extFloat80_t extF80_roundToInt(extFloat80_t a, uint_fast8_t roundingMode, bool exact);
extFloat80_t extF80_add(extFloat80_t a, extFloat80_t b);
extFloat80_t extF80_sub(extFloat80_t a, extFloat80_t b);
extFloat80_t extF80_mul(extFloat80_t a, extFloat80_t b);
extFloat80_t extF80_div(extFloat80_t a, extFloat80_t b);
extFloat80_t extF80_sqrt(extFloat80_t a);
bool extF80_eq(extFloat80_t a, extFloat80_t b);
bool extF80_le(extFloat80_t a, extFloat80_t b);
bool extF80_lt(extFloat80_t a, extFloat80_t b);
bool extF80_eq_signaling(extFloat80_t a, extFloat80_t b);
bool extF80_le_quiet(extFloat80_t a, extFloat80_t b);
bool extF80_lt_quiet(extFloat80_t a, extFloat80_t b);

/* ---- bfloat16 (32-bit forms in and out) ----------------------------------------------------- */

bfloat16_t bf16_add(bfloat16_t a, bfloat16_t b);
bfloat16_t bf16_sub(bfloat16_t a, bfloat16_t b);
bfloat16_t bf16_mul(bfloat16_t a, bfloat16_t b);
bfloat16_t bf16_div(bfloat16_t a, bfloat16_t b);
bfloat16_t bf16_sqrt(bfloat16_t a);
bfloat16_t bf16_mulAdd(bfloat16_t a, bfloat16_t b, bfloat16_t c, uint_fast8_t op);
bfloat16_t f16_to_bf16(float16_t a);
bfloat16_t f32_to_bf16(float32_t a);
bfloat16_t f64_to_bf16(float64_t a);
bfloat16_t extF80_to_bf16(extFloat80_t a);
bfloat16_t extF80M_to_bf16(const extFloat80_t *aPtr);
bfloat16_t i32_to_bf16(int32_t a);
bfloat16_t i64_to_bf16(int64_t a);
bfloat16_t ui32_to_bf16(uint32_t a);
bfloat16_t ui64_to_bf16(uint64_t a);

/* bfloat16 internals (raw 32-bit forms). Rounding form: sign, e one less than the biased exponent
   field of the result, significand with its leading bit at bit 30 for a normal result (bits 23-30
   the eight significant bits, bits 0-22 round bits, the lowest sticky). */
uint_fast32_t softfloat_addMagsBF16(uint_fast32_t uiA, uint_fast32_t uiB);
uint_fast32_t softfloat_subMagsBF16(uint_fast32_t uiA, uint_fast32_t uiB);
uint_fast32_t softfloat_mulAddBF16(uint_fast32_t uiA, uint_fast32_t uiB, uint_fast32_t uiC,
                                   uint_fast8_t op);
uint_fast32_t softfloat_roundPackToBF16(bool sign, int_fast16_t exp, uint_fast32_t sig);
uint_fast32_t softfloat_normRoundPackToBF16(bool sign, int_fast16_t exp, uint_fast32_t sig);

#ifdef __cplusplus
}
#endif

#endif
