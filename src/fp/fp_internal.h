// Shared pieces of the floating-point emulation: value formats, the soft-float library's state,
// and the operand, result and dispatch routines the operation table rows name.
#pragma once

#include <cstdint>
#include <cstring>

#include "fp/fp_types.h"
#include "fp/softfloat/softfloat.h"

// ---------------------------------------------------------------------------------------------
// Type codes and their table index.

enum : uint32_t {
    // The top hex digit is the class and the low byte is the width: 0x1040 is class 1 with 0x40,
    // or 64, bits. bfloat16 takes 0x1011 so that it stays distinct from the other 16-bit format.
    FT_F16 = 0x1010, FT_BF16 = 0x1011, FT_F32 = 0x1020, FT_F64 = 0x1040,
    // Class 2 repeats the widths 32 and 64 of class 1, so the width alone does not identify a
    // type. The NaN choice tests the class digit and treats two NaN operands differently for the
    // two classes.
    FT_X32 = 0x2020, FT_X64 = 0x2040, FT_X80 = 0x2050,
    // Classes 3 and 4 separate signed from unsigned integers of equal width.
    FT_I8 = 0x3008, FT_I16 = 0x3010, FT_I32 = 0x3020, FT_I64 = 0x3040,
    FT_U8 = 0x4008, FT_U16 = 0x4010, FT_U32 = 0x4020, FT_U64 = 0x4040,
};

enum : uint32_t {
    // Dense numbers from 0 to 15, unlike the sparse codes above. The order matters to whatever is
    // laid out by these numbers, and TI_BF16 stands after the integers, away from the other
    // floating-point types.
    TI_F16, TI_F32, TI_F64, TI_X32, TI_X64, TI_X80, TI_I8, TI_I16, TI_I32, TI_I64,
    TI_U8, TI_U16, TI_U32, TI_U64, TI_BF16, TI_NONE
};

uint32_t getEmulatedType(uint32_t type);

// ---------------------------------------------------------------------------------------------
// Bit-level properties of the 16-, 32- and 64-bit formats (bfloat16 in its 32-bit form).

template <int W> struct FPBits;
template <> struct FPBits<16> {
    using U = uint16_t;
    // One sign, five exponent and ten fraction bits; SIGN, EXP and FRAC do not overlap and
    // together give 0xFFFF. QUIET is the top bit of the fraction, so it is part of FRAC as well.
    static constexpr U EXP = 0x7C00, FRAC = 0x03FF, QUIET = 0x0200, SIGN = 0x8000;
    // Positive, with no payload beyond the quiet bit: 0x7C00 | 0x0200 is 0x7E00.
    static constexpr U DEFAULT_NAN = 0x7E00;
};
template <> struct FPBits<32> {
    using U = uint32_t;
    // One sign, eight exponent and 23 fraction bits. A bfloat16 value fills the upper 16 bits of
    // this form, so the same masks, quiet bit included, apply to it.
    static constexpr U EXP = 0x7F800000, FRAC = 0x007FFFFF, QUIET = 0x00400000,
                       SIGN = 0x80000000;
    static constexpr U DEFAULT_NAN = 0x7FC00000;
};
template <> struct FPBits<64> {
    using U = uint64_t;
    // One sign, eleven exponent and 52 fraction bits, with the quiet bit at bit 51.
    static constexpr U EXP = 0x7FF0000000000000, FRAC = 0x000FFFFFFFFFFFFF,
                       QUIET = 0x0008000000000000, SIGN = 0x8000000000000000;
    static constexpr U DEFAULT_NAN = 0x7FF8000000000000;
};

// The fraction test separates NaNs from infinities: 0x7F800000 has an empty fraction and fails,
// 0x7F800001 passes. The sign plays no part.
template <int W> constexpr bool fpIsNaN(typename FPBits<W>::U v) {
    return (v & FPBits<W>::EXP) == FPBits<W>::EXP && (v & FPBits<W>::FRAC);
}
// Assumes the convention in which a set quiet bit means quiet. Operands of a model with the
// inverted convention must be converted first, as the floating-point loaders do.
template <int W> constexpr bool fpIsSNaN(typename FPBits<W>::U v) {
    return fpIsNaN<W>(v) && !(v & FPBits<W>::QUIET);
}
// The nonzero fraction keeps out both zeros, so a caller may treat a hit as a value that needs
// subnormal handling.
template <int W> constexpr bool fpIsSubnormal(typename FPBits<W>::U v) {
    return !(v & FPBits<W>::EXP) && (v & FPBits<W>::FRAC);
}

// 80-bit values.
inline extFloat80_t toExt(const pcFPValue &v) {
    extFloat80_t e;
    // The low word is the whole 64-bit significand, integer bit included; sign and exponent sit in
    // the high word.
    e.signif = v.lo;
    // Just the low 16 bits of the high word count; anything above them is dropped.
    e.signExp = (uint16_t)v.hi;
    return e;
}
// The inverse of toExt. The upper 48 bits of the high word come out as zero, so a round trip also
// clears stray bits there.
inline pcFPValue fromExt(extFloat80_t e) { return pcFPValue{e.signif, e.signExp}; }
inline bool ext80IsNaN(uint64_t sig, uint16_t se) {
    // Bit 63 is the integer bit and is masked out: infinity, with significand 0x8000000000000000,
    // is therefore not a NaN, while a pattern with a clear integer bit and other bits set is one.
    return (se & 0x7FFF) == 0x7FFF && (sig & 0x7FFFFFFFFFFFFFFF);
}
inline bool ext80IsSNaN(uint64_t sig, uint16_t se) {
    // Bit 62 marks a quiet NaN, one place below the integer bit.
    return ext80IsNaN(sig, se) && !(sig & 0x4000000000000000);
}
// Any nonzero significand qualifies when the exponent field is 0, even one with the integer bit
// set.
inline bool ext80IsSubnormal(uint64_t sig, uint16_t se) { return !(se & 0x7FFF) && sig; }

// The library's flag word, without the flags of a step whose flags are not reported.
struct LibFlagsSaver {
    // Taken when the object is created, so the saver must be declared before the library call
    // whose flags are to disappear.
    uint_fast8_t saved = softfloat_exceptionFlags;
    // Runs on each way out of the scope. Flags raised since the declaration are lost, and those
    // raised earlier come back unchanged.
    ~LibFlagsSaver() { softfloat_exceptionFlags = saved; }
};

// ---------------------------------------------------------------------------------------------
// Context, operands and results.

void configureEmulatedFPOp(pcFPOpContext *context, vmiProcessorP processor,
                           const pcFPOpDesc *desc);
uint32_t currentRounding(const pcFPOpContext *context);
// Sets all five pointers of args; operands beyond the operation's argument count become null.
void decodeFPArgs(vmiProcessorP processor, const pcFPEncodedArgs *record, pcFPArgs *args);

// To be called with a subnormal value. The result is that value, a zero of the same sign, or the
// model callback's answer, and the lane flags may gain the denormal flag.
uint16_t handleSubNormalArg16(pcFPOpContext *context, uint16_t value);
uint32_t handleSubNormalArg32(pcFPOpContext *context, uint32_t value);
uint64_t handleSubNormalArg64(pcFPOpContext *context, uint64_t value);
// Exact widening for values whose exponent field is 0 or 1. A larger exponent is not decoded, so
// other values must not be passed to these three.
vmiFP80 tiny16ToFP80(uint16_t value);
vmiFP80 tiny32ToFP80(uint32_t value);
vmiFP80 tiny64ToFP80(uint64_t value);
// Returns the number of NaNs found, in operand order. The array needs room for three entries.
uint32_t fillSrcNaNs(const pcFPOpContext *context, pcFPOperand *nans);
// At least one operand must be a NaN, because the chosen one gets its quiet bit set without a
// further test. Invalid is added to libFlags if either operand signals.
uint16_t propagateNaN16x2(uint32_t type, uint8_t *libFlags, uint16_t a, uint16_t b);
uint32_t propagateNaN32x2(uint32_t type, uint8_t *libFlags, uint32_t a, uint32_t b);
uint64_t propagateNaN64x2(uint32_t type, uint8_t *libFlags, uint64_t a, uint64_t b);
// The same rules on the 80-bit layout, with the quiet bit at bit 62 of the low word.
pcFPValue propagateNaN80x2(uint32_t type, uint8_t *libFlags, pcFPValue a, pcFPValue b);

uint16_t handleFlt16Result(pcFPOpContext *context, uint16_t result);
uint32_t handleFlt32Result(pcFPOpContext *context, uint32_t result);
uint64_t handleFlt64Result(pcFPOpContext *context, uint64_t result);
pcFPValue handleFlt80Result(pcFPOpContext *context, pcFPValue result);
uint16_t handleNaNRes16(pcFPOpContext *context, uint16_t result);
uint32_t handleNaNRes32(pcFPOpContext *context, uint32_t result);
uint64_t handleNaNRes64(pcFPOpContext *context, uint64_t result);
uint16_t handleFZRes16(pcFPOpContext *context, uint16_t result, uint32_t intermediate);
uint32_t handleFZRes32(pcFPOpContext *context, uint32_t result, uint32_t intermediate);
uint64_t handleFZRes64(pcFPOpContext *context, uint64_t result, uint32_t intermediate);
pcFPValue handleFZRes80(pcFPOpContext *context, pcFPValue result);
uint16_t handleUsr16Result(pcFPOpContext *context, uint16_t result);
uint32_t handleUsr32Result(pcFPOpContext *context, uint32_t result);
uint64_t handleUsr64Result(pcFPOpContext *context, uint64_t result);
uint16_t handleUnfusedIntermediate16(pcFPOpContext *context, uint16_t value, uint32_t more);
uint32_t handleUnfusedIntermediate32(pcFPOpContext *context, uint32_t value, uint32_t more);
uint64_t handleUnfusedIntermediate64(pcFPOpContext *context, uint64_t value, uint32_t more);

// Operand loaders: plain (no conversion), raw (quiet operations, integer and model-defined
// sources), and the floating-point handlers (NaN convention, subnormal inputs).
#define FP_LOADER(name) void name(pcFPOpContext *context, const pcFPArgs *args, uint32_t lane);
#define FP_LOADERS(X)                                                                              \
    X(handleRes16Argsx1) X(handleRes16Argsx2) X(handleRes16Argsx3)                                 \
    X(handleResBFlt16Argsx1) X(handleResBFlt16Argsx2) X(handleResBFlt16Argsx3)                     \
    X(handleRes32Argsx1) X(handleRes32Argsx2) X(handleRes32Argsx3)                                 \
    X(handleRes64Argsx1) X(handleRes64Argsx2) X(handleRes64Argsx3)                                 \
    X(handleRes80Argsx1) X(handleRes80Argsx2) X(handleRes80Argsx3)                                 \
    X(handleRaw8Argsx1) X(handleRaw16Argsx1) X(handleRaw32Argsx1) X(handleRaw64Argsx1)             \
    X(handleRaw80Argsx1)                                                                           \
    X(handleFlt16Argsx1) X(handleFlt16Argsx2) X(handleFlt16Argsx3)                                 \
    X(handleFlt32Argsx1) X(handleFlt32Argsx2) X(handleFlt32Argsx3)                                 \
    X(handleFlt64Argsx1) X(handleFlt64Argsx2) X(handleFlt64Argsx3)                                 \
    X(handleFlt80Argsx1) X(handleFlt80Argsx2) X(handleFlt80Argsx3)                                 \
    X(handleBFlt16Argsx1) X(handleBFlt16Argsx2) X(handleBFlt16Argsx3)                              \
    X(handleFlt16Raw16Args) X(handleFlt32Raw32Args) X(handleFlt64Raw64Args)                        \
    X(handleFlt80Raw64Args) X(handleBFlt16Int16Args)
// Expands the list into prototypes with one common signature. A name added to the list also needs
// a definition, or its first use fails at link time.
FP_LOADERS(FP_LOADER)
#undef FP_LOADER

// Dispatchers.
#define FP_DISPATCHER(name)                                                                        \
    uint32_t name(vmiProcessorP processor, const pcFPOpDesc *desc, const pcFPArgs *args);
#define FP_DISPATCHERS(X)                                                                          \
    X(dispatch_Flt16) X(dispatch_Flt32) X(dispatch_Flt64) X(dispatch_Flt80) X(dispatch_BFlt16)     \
    X(dispatch_Convert_Flt16_Flt32) X(dispatch_Convert_Flt16_Flt64)                                \
    X(dispatch_Convert_Flt16_Flt80) X(dispatch_Convert_Flt32_Flt16)                                \
    X(dispatch_Convert_Flt32_Flt64) X(dispatch_Convert_Flt32_Flt80)                                \
    X(dispatch_Convert_Flt64_Flt16) X(dispatch_Convert_Flt64_Flt32)                                \
    X(dispatch_Convert_Flt64_Flt80) X(dispatch_Convert_Flt80_Flt16)                                \
    X(dispatch_Convert_Flt80_Flt32) X(dispatch_Convert_Flt80_Flt64)                                \
    X(dispatch_Convert_BFlt16_Flt16) X(dispatch_Convert_BFlt16_Flt32)                              \
    X(dispatch_Convert_BFlt16_Flt64) X(dispatch_Convert_BFlt16_Flt80)                              \
    X(dispatch_Convert_Int8) X(dispatch_Convert_Int16) X(dispatch_Convert_Int32)                   \
    X(dispatch_Convert_Int64) X(dispatch_Convert_Any8) X(dispatch_Convert_Any16)                   \
    X(dispatch_Convert_Any32) X(dispatch_Convert_Any64) X(dispatch_Any16x2) X(dispatch_Any32x2)    \
    X(dispatch_Any64x2) X(dispatch_Cmp8x2) X(dispatch_Cmp16x2) X(dispatch_Cmp32x2)                 \
    X(dispatch_Cmp64x2) X(dispatch_Flt16x1Q) X(dispatch_Flt32x1Q) X(dispatch_Flt64x1Q)             \
    X(dispatch_Flt80x1Q) X(dispatch_Usr16_Flt16) X(dispatch_Usr32_Flt32) X(dispatch_Usr64_Flt64)   \
    X(dispatch_Usr16_BFlt16)
FP_DISPATCHERS(FP_DISPATCHER)
#undef FP_DISPATCHER

// ---------------------------------------------------------------------------------------------
// Operation tables and descriptors.

#include <array>
template <size_t N, size_t M> using pcFPTable = std::array<std::array<pcFPOpEntry, M>, N>;
using pcFPUnopTable = pcFPTable<4, 18>;
using pcFPX87UnopTable = pcFPTable<3, 18>;
using pcFPBinopTable = pcFPTable<4, 33>;
using pcFPX87BinopTable = pcFPTable<3, 33>;
using pcFPTernopTable = std::array<pcFPTable<4, 9>, 2>;
using pcFPX87TernopTable = std::array<pcFPTable<3, 9>, 2>;
using pcFPCompareTable = pcFPTable<4, 4>;
using pcFPX87CompareTable = pcFPTable<3, 4>;
using pcFPConvertTable = std::array<pcFPTable<16, 16>, 2>;
// A const object at namespace scope has internal linkage by default, so the file that defines a
// table must see this extern declaration for other files to reach it. The four rows here and the
// three of the x87 table equal the numbers of type codes in classes 1 and 2.
extern const pcFPUnopTable unopEntries;
extern const pcFPX87UnopTable x87UnopEntries;
extern const pcFPBinopTable binopEntries;
extern const pcFPX87BinopTable x87BinopEntries;
// An outer pair comes before the format rows, so a lookup takes three indexes where the unary and
// binary tables take two.
extern const pcFPTernopTable ternopEntries;
extern const pcFPX87TernopTable x87TernopEntries;
extern const pcFPCompareTable compareEntries;
extern const pcFPX87CompareTable x87CompareEntries;
// Each 16 by 16 plane has room for all TI_ values, TI_NONE included, in both directions.
extern const pcFPConvertTable convertEntries;

const pcFPOpDesc *getGenericOpDesc(vmiProcessorP processor, const pcFPOpEntry *entry,
                                   uint8_t lanes, const pcFPUConfig *config, uint8_t rounding,
                                   uint8_t compound);
const pcFPOpDesc *getEmulatedOpDesc(vmiProcessorP processor, const pcFPOpDesc *request);
