// The operation tables: one row per operation and type (and per destination and source type of
// conversions), built at compile time from the per-type members below.
#include <array>
#include <utility>

#include "fp/fp_convert.h"
#include "fp/fp_wrappers.h"

using namespace fpw;

namespace {

using E = pcFPOpEntry;

// What a type contributes to its rows.
struct TypeMembers {
    uint32_t type;
    // The usr dispatchers serve rows that have no wrapper. A null usrBinary or usrTernary makes
    // the builders leave that row zeroed.
    pcFPDispatchFn value, quiet, usrUnary, usrBinary, usrTernary, compare;
    // h and res are indexed by argument count minus one. raw replaces h[0] in the quiet rows, and
    // the two scale handlers serve the operation whose second operand is an integer.
    pcFPArgHandlerFn h[3], scaleHandler, res[3], raw, scaleRes;
    uint32_t intType;
    // Copied into the rows that run a wrapper, except the compare rows; true for the four
    // IEEE-style types and false for the x87 ones.
    bool ieeeTininess;
};

// Parameters follow the field order of pcFPOpEntry, since the initialisation is positional. h and
// res have the same type, so swapping them would still compile.
constexpr E row(pcFPDispatchFn d, pcFPWrapperFn w, pcFPArgHandlerFn h, pcFPArgHandlerFn res,
                uint32_t t0, uint32_t t1, uint32_t t2, uint8_t count, bool arithmetic,
                bool tininess, bool isSigned = false) {
    return E{d, w, h, res, t0, t1, t2, count, arithmetic, tininess, isSigned};
}

// Wrappers of a format: F for most operations, A for add to divide and the multiply-adds, SIGN
// the sign-bit position of the quiet operations.
template <Fm F, Fm A, int SIGN, typename INT> struct Wrappers {
    // The position is the operation number. A null slot gives an empty row, except slot 17, which
    // unaryRows fills without a wrapper. Slots 2 and 4 take only the sign position because they
    // work on bits, whatever the format.
    static constexpr std::array<pcFPWrapperFn, 18> unary = {
        wrapMov, wrapSign<F, false>, wrapQuietSign<SIGN, false>, wrapSign<F, true>,
        wrapQuietSign<SIGN, true>, wrapRecip<F>, wrapSqrt<F>, wrapRSqrt<F>, nullptr, nullptr,
        nullptr, nullptr, wrapRoundToInt<F>, nullptr, wrapX87<F, X87_SIN>, wrapX87<F, X87_COS>,
        wrapX87<F, X87_LOG2>, nullptr};
    // Predicates 0 to 11 come first with the flag false, then the same twelve with it true: I = 15
    // gives the true form of predicate 3.
    template <size_t... I> static constexpr std::array<pcFPWrapperFn, 24> preds(std::index_sequence<I...>) {
        return {wrapPredicate<F, (I >= 12), (int)(I % 12)>...};
    }
    // Slots 0 to 3 use the arithmetic format A and the rest use F. Slot 32 stays null, as
    // binaryRows gives that operation no wrapper.
    static constexpr std::array<pcFPWrapperFn, 33> binary() {
        std::array<pcFPWrapperFn, 33> b{};
        b[0] = wrapArith<A, OP_ADD>;
        b[1] = wrapArith<A, OP_SUB>;
        b[2] = wrapArith<A, OP_MUL>;
        b[3] = wrapArith<A, OP_DIV>;
        b[4] = wrapMinMax<F, false>;
        b[5] = wrapMinMax<F, true>;
        b[6] = wrapScaleF<F>;
        b[7] = wrapScaleI<F, INT>;
        auto p = preds(std::make_index_sequence<24>());
        for (size_t i = 0; i < 24; i++) {
            b[8 + i] = p[i];
        }
        return b;
    }
};

template <Fm F, int SIGN, typename INT> struct IeeeWrappers : Wrappers<F, F, SIGN, INT> {
    // Slots 3 and 4 share one operation here, while the unfused list gives slot 4 its own
    // T_FMSUBR. Positions must match between the lists, because ternaryRows indexes either one
    // with the same number.
    static constexpr std::array<pcFPWrapperFn, 8> fused = {
        wrapFused<F, T_FMADD>, wrapFused<F, T_FMSUB>, wrapFused<F, T_FNMADD>,
        wrapFused<F, T_FNMSUB>, wrapFused<F, T_FNMSUB>, wrapFused<F, T_FMADDH>,
        wrapFused<F, T_FMSUBH>, wrapFused<F, T_FMSUBRH>};
    static constexpr std::array<pcFPWrapperFn, 8> unfused = {
        wrapUnfused<F, T_FMADD>, wrapUnfused<F, T_FMSUB>, wrapUnfused<F, T_FNMADD>,
        wrapUnfused<F, T_FNMSUB>, wrapUnfused<F, T_FMSUBR>, wrapUnfused<F, T_FMADDH>,
        wrapUnfused<F, T_FMSUBH>, wrapUnfused<F, T_FMSUBRH>};
};

// x87 types: F the single, double or extended format, X the format of their unfused steps.
template <Fm F, Fm A, Fm X, int SIGN, typename INT> struct X87Wrappers : Wrappers<F, A, SIGN, INT> {
    static constexpr std::array<pcFPWrapperFn, 8> fused = {
        wrapX87MulAdd<F, T_FMADD>, wrapX87MulAdd<F, T_FMSUB>, wrapX87MulAdd<F, T_FNMADD>,
        wrapX87MulAdd<F, T_FNMSUB>, wrapX87MulAdd<F, T_FNMSUB>, wrapX87MulAdd<F, T_FMADDH>,
        wrapX87MulAdd<F, T_FMSUBH>, wrapX87MulAdd<F, T_FMSUBRH>};
    // These use X where the fused list uses F, so each step runs in the arithmetic format of the
    // type.
    static constexpr std::array<pcFPWrapperFn, 8> unfusedSteps = {
        wrapUnfused<X, T_FMADD>, wrapUnfused<X, T_FMSUB>, wrapUnfused<X, T_FNMADD>,
        wrapUnfused<X, T_FNMSUB>, wrapUnfused<X, T_FMSUBR>, wrapUnfused<X, T_FMADDH>,
        wrapUnfused<X, T_FMSUBH>, wrapUnfused<X, T_FMSUBRH>};
    // For the extended format the condition selects the fused list, but unfusedSteps is still
    // named here, so X must be a format wrapUnfused accepts.
    static constexpr std::array<pcFPWrapperFn, 8> unfused = F == FM_F80 ? fused : unfusedSteps;
};

using W16 = IeeeWrappers<FM_F16, 15, int16_t>;
using W32 = IeeeWrappers<FM_F32, 31, int32_t>;
using W64 = IeeeWrappers<FM_F64, 63, int64_t>;
using WBF = IeeeWrappers<FM_BF16, 15, int16_t>;
using WX32 = X87Wrappers<FM_F32, FM_X32, FM_X32, 31, int32_t>;
using WX64 = X87Wrappers<FM_F64, FM_X64, FM_X64, 63, int64_t>;
using WX80 = X87Wrappers<FM_F80, FM_F80, FM_X64, 79, int64_t>; // uses its fused forms for both

// Initialisers are positional and many neighbours have the same type, so a swapped pair would
// compile and send rows to the wrong function.
constexpr TypeMembers M16{FT_F16, dispatch_Flt16, dispatch_Flt16x1Q, dispatch_Usr16_Flt16,
    dispatch_Usr16_Flt16, dispatch_Usr16_Flt16, dispatch_Any16x2,
    {handleFlt16Argsx1, handleFlt16Argsx2, handleFlt16Argsx3}, handleFlt16Raw16Args,
    {handleRes16Argsx1, handleRes16Argsx2, handleRes16Argsx3}, handleRaw16Argsx1,
    handleRes16Argsx2, FT_I16, true};
constexpr TypeMembers M32{FT_F32, dispatch_Flt32, dispatch_Flt32x1Q, dispatch_Usr32_Flt32,
    dispatch_Usr32_Flt32, dispatch_Usr32_Flt32, dispatch_Any32x2,
    {handleFlt32Argsx1, handleFlt32Argsx2, handleFlt32Argsx3}, handleFlt32Raw32Args,
    {handleRes32Argsx1, handleRes32Argsx2, handleRes32Argsx3}, handleRaw32Argsx1,
    handleRes32Argsx2, FT_I32, true};
constexpr TypeMembers M64{FT_F64, dispatch_Flt64, dispatch_Flt64x1Q, dispatch_Usr64_Flt64,
    dispatch_Usr64_Flt64, dispatch_Usr64_Flt64, dispatch_Any64x2,
    {handleFlt64Argsx1, handleFlt64Argsx2, handleFlt64Argsx3}, handleFlt64Raw64Args,
    {handleRes64Argsx1, handleRes64Argsx2, handleRes64Argsx3}, handleRaw64Argsx1,
    handleRes64Argsx2, FT_I64, true};
// Shares the quiet, compare and raw members with M16, since those go by width, but has its own
// value dispatcher and operand handlers.
constexpr TypeMembers MBF{FT_BF16, dispatch_BFlt16, dispatch_Flt16x1Q, dispatch_Usr16_BFlt16,
    dispatch_Usr16_BFlt16, dispatch_Usr16_BFlt16, dispatch_Any16x2,
    {handleBFlt16Argsx1, handleBFlt16Argsx2, handleBFlt16Argsx3}, handleBFlt16Int16Args,
    {handleResBFlt16Argsx1, handleResBFlt16Argsx2, handleResBFlt16Argsx3}, handleRaw16Argsx1,
    handleResBFlt16Argsx2, FT_I16, true};
// Uses the same dispatchers and handlers as M32. What differs is the type code, the false tininess
// and the null unary and ternary usr members.
constexpr TypeMembers MX32{FT_X32, dispatch_Flt32, dispatch_Flt32x1Q, nullptr,
    dispatch_Usr32_Flt32, nullptr, dispatch_Any32x2,
    {handleFlt32Argsx1, handleFlt32Argsx2, handleFlt32Argsx3}, handleFlt32Raw32Args,
    {handleRes32Argsx1, handleRes32Argsx2, handleRes32Argsx3}, handleRaw32Argsx1,
    handleRes32Argsx2, FT_I32, false};
constexpr TypeMembers MX64{FT_X64, dispatch_Flt64, dispatch_Flt64x1Q, nullptr,
    dispatch_Usr64_Flt64, nullptr, dispatch_Any64x2,
    {handleFlt64Argsx1, handleFlt64Argsx2, handleFlt64Argsx3}, handleFlt64Raw64Args,
    {handleRes64Argsx1, handleRes64Argsx2, handleRes64Argsx3}, handleRaw64Argsx1,
    handleRes64Argsx2, FT_I64, false};
// All three usr members are null, so binary row 32 and ternary row 8 stay empty. One handler
// serves as both scaleHandler and scaleRes, unlike in the other types.
constexpr TypeMembers MX80{FT_X80, dispatch_Flt80, dispatch_Flt80x1Q, nullptr, nullptr, nullptr,
    dispatch_Any64x2, {handleFlt80Argsx1, handleFlt80Argsx2, handleFlt80Argsx3},
    handleFlt80Raw64Args, {handleRes80Argsx1, handleRes80Argsx2, handleRes80Argsx3},
    handleRaw80Argsx1, handleFlt80Raw64Args, FT_I64, false};

// The operation number indexes both the wrapper list and the result, so rows 8 to 11 and 13, which
// have no wrapper, remain zeroed.
template <typename WR> constexpr std::array<E, 18> unaryRows(const TypeMembers &m) {
    std::array<E, 18> rows{};
    uint32_t t = m.type;
    for (uint32_t op = 0; op < 18; op++) {
        // These three copy or change only bits, so they take the raw loader and the quiet
        // dispatcher.
        bool quiet = op == 0 || op == 2 || op == 4;
        if (quiet) {
            rows[op] = row(m.quiet, WR::unary[op], m.raw, m.res[0], t, t, t, 1, true, m.ieeeTininess);
        } else if (op == 17) {
            // Tested before the wrapper check, because this operation has no wrapper and would
            // otherwise be skipped.
            rows[op] = row(m.usrUnary, nullptr, m.h[0], m.res[0], t, t, t, 1, true, false);
        } else if (WR::unary[op]) {
            rows[op] = row(m.value, WR::unary[op], m.h[0], m.res[0], t, t, t, 1, true, m.ieeeTininess);
        }
    }
    return rows;
}

// Rows are chosen by ranges of the operation number, and the ranges have to agree with the slots
// filled by Wrappers::binary.
template <typename WR> constexpr std::array<E, 33> binaryRows(const TypeMembers &m) {
    std::array<E, 33> rows{};
    constexpr auto w = WR::binary();
    uint32_t t = m.type;
    for (uint32_t op = 0; op < 33; op++) {
        if (op < 4 || op == 6) {
            rows[op] = row(m.value, w[op], m.h[1], m.res[1], t, t, t, 2, true, m.ieeeTininess);
        } else if (op < 6) {
            // Minimum and maximum differ from the rows above only in being marked as not
            // arithmetic.
            rows[op] = row(m.value, w[op], m.h[1], m.res[1], t, t, t, 2, false, m.ieeeTininess);
        } else if (op == 7) {
            // The second operand is an integer of the type's own width, for example FT_F32 with
            // FT_I32, which is why this row needs separate handlers.
            rows[op] = row(m.value, w[op], m.scaleHandler, m.scaleRes, t, m.intType, 0, 2, true, m.ieeeTininess);
        } else if (op < 32) {
            // Operation 23 is predicate 15, the true form of predicate 3. The third type is zero
            // because there are only two operands.
            rows[op] = row(m.compare, w[op], m.h[1], m.res[1], t, t, 0, 2, false, m.ieeeTininess);
        } else if (m.usrBinary) {
            rows[op] = row(m.usrBinary, nullptr, m.h[1], m.res[1], t, t, t, 2, true, false);
        }
    }
    return rows;
}

// The unfused argument changes only the wrapper; dispatcher, handlers and types are identical in
// both forms, and so is row 8.
template <typename WR> constexpr std::array<E, 9> ternaryRows(const TypeMembers &m, bool unfused) {
    std::array<E, 9> rows{};
    uint32_t t = m.type;
    for (uint32_t op = 0; op < 8; op++) {
        rows[op] = row(m.value, unfused ? WR::unfused[op] : WR::fused[op], m.h[2], m.res[2], t, t, t, 3, true, m.ieeeTininess);
    }
    if (m.usrTernary) {
        rows[8] = row(m.usrTernary, nullptr, m.h[2], m.res[2], t, t, t, 3, true, false);
    }
    return rows;
}

// The four rows differ only in their dispatcher, from dispatch_Cmp8x2 at index 0 to
// dispatch_Cmp64x2 at index 3.
constexpr std::array<E, 4> compareRows(const TypeMembers &m, pcFPWrapperFn cmp) {
    constexpr pcFPDispatchFn byWidth[4] = {dispatch_Cmp8x2, dispatch_Cmp16x2, dispatch_Cmp32x2, dispatch_Cmp64x2};
    std::array<E, 4> rows{};
    for (int i = 0; i < 4; i++) {
        rows[i] = row(byWidth[i], cmp, m.h[1], m.res[1], m.type, m.type, 0, 2, false, false);
    }
    return rows;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Conversions.

namespace {

using namespace fpc;

// The conversion format of a type index (x87 single and double are stored as single and double).
constexpr Cv cvOf(uint32_t ti) {
    // The order must follow the TI_ indices, and typeCodeOf keeps the same order. Only 0 to 14 are
    // valid; a larger index in a constant expression stops the build.
    constexpr Cv map[15] = {CV_F16, CV_F32, CV_F64, CV_F32, CV_F64, CV_F80, CV_I8, CV_I16,
                            CV_I32, CV_I64, CV_U8, CV_U16, CV_U32, CV_U64, CV_BF16};
    return map[ti];
}
// Relies on the integer indices being contiguous, from TI_I8 up to TI_U64.
constexpr bool isIntIndex(uint32_t ti) { return ti >= TI_I8 && ti <= TI_U64; }
constexpr uint32_t formatOf(uint32_t ti) {
    return ti == TI_X32 ? TI_F32 : ti == TI_X64 ? TI_F64 : ti;
}
constexpr uint32_t typeCodeOf(uint32_t ti) {
    constexpr uint32_t codes[15] = {FT_F16, FT_F32, FT_F64, FT_X32, FT_X64, FT_X80, FT_I8, FT_I16,
                                    FT_I32, FT_I64, FT_U8, FT_U16, FT_U32, FT_U64, FT_BF16};
    return codes[ti];
}

template <size_t D, size_t... S>
constexpr std::array<pcFPWrapperFn, 16> cvtColumn(std::index_sequence<S...>) {
    // Slot 15 is padding and gets a null wrapper. The inner conditions are needed as well, because
    // the template arguments are evaluated even when the null branch is taken, and cvOf(15) would
    // not compile.
    return {(S < 15 && D < 15 ? &convert<cvOf(S < 15 ? S : 0), cvOf(D < 15 ? D : 0)> : nullptr)...};
}
template <size_t... D> constexpr std::array<std::array<pcFPWrapperFn, 16>, 16> cvtWrappers(std::index_sequence<D...>) {
    return {cvtColumn<D>(std::make_index_sequence<16>())...};
}
// Indexed by destination first, then source.
constexpr auto libraryConversions = cvtWrappers(std::make_index_sequence<16>());

// Signed and unsigned integers of one width share a raw loader, since loading does not depend on
// the sign. The default case takes TI_BF16.
constexpr pcFPArgHandlerFn sourceHandler(uint32_t s) {
    switch (s) {
    case TI_F16: return handleFlt16Argsx1;
    case TI_F32: case TI_X32: return handleFlt32Argsx1;
    case TI_F64: case TI_X64: return handleFlt64Argsx1;
    case TI_X80: return handleFlt80Argsx1;
    case TI_I8: case TI_U8: return handleRaw8Argsx1;
    case TI_I16: case TI_U16: return handleRaw16Argsx1;
    case TI_I32: case TI_U32: return handleRaw32Argsx1;
    case TI_I64: case TI_U64: return handleRaw64Argsx1;
    default: return handleBFlt16Argsx1;
    }
}

// Half-0 dispatchers by destination and source category.
constexpr pcFPDispatchFn libraryDispatch(uint32_t d, uint32_t s) {
    // All integer sources collapse to 99, a value outside the type indices, and x87 single and
    // double become plain single and double, which keeps the choices below short.
    uint32_t f = isIntIndex(s) ? 99 : formatOf(s);
    switch (d) {
    case TI_F16: return f == TI_F16 || f == 99 ? dispatch_Flt16 : f == TI_F32 || f == TI_BF16 ? dispatch_Convert_Flt16_Flt32 : f == TI_F64 ? dispatch_Convert_Flt16_Flt64 : dispatch_Convert_Flt16_Flt80;
    case TI_F32: return f == TI_F16 ? dispatch_Convert_Flt32_Flt16 : f == TI_F64 ? dispatch_Convert_Flt32_Flt64 : f == TI_X80 ? dispatch_Convert_Flt32_Flt80 : dispatch_Flt32;
    case TI_F64: return f == TI_F16 ? dispatch_Convert_Flt64_Flt16 : f == TI_F32 || f == TI_BF16 ? dispatch_Convert_Flt64_Flt32 : f == TI_X80 ? dispatch_Convert_Flt64_Flt80 : dispatch_Flt64;
    case TI_X80: return f == TI_F16 ? dispatch_Convert_Flt80_Flt16 : f == TI_F32 || f == TI_BF16 ? dispatch_Convert_Flt80_Flt32 : f == TI_F64 ? dispatch_Convert_Flt80_Flt64 : dispatch_Flt80;
    // For integer destinations only the width matters; the source type plays no part in the
    // choice.
    case TI_I8: case TI_U8: return dispatch_Convert_Int8;
    case TI_I16: case TI_U16: return dispatch_Convert_Int16;
    case TI_I32: case TI_U32: return dispatch_Convert_Int32;
    case TI_I64: case TI_U64: return dispatch_Convert_Int64;
    // The last arm covers both single and BF16 sources.
    default: return f == TI_F16 ? dispatch_Convert_BFlt16_Flt16 : f == TI_F64 ? dispatch_Convert_BFlt16_Flt64 : f == TI_X80 ? dispatch_Convert_BFlt16_Flt80 : f == 99 ? dispatch_BFlt16 : dispatch_Convert_BFlt16_Flt32;
    }
}

// The final arm stands for the 80-bit format only, so callers must exclude BF16, x87 single and
// x87 double. convertRow does this before calling.
constexpr pcFPDispatchFn valueDispatch(uint32_t d) {
    return d == TI_F16 ? dispatch_Flt16 : d == TI_F32 ? dispatch_Flt32 : d == TI_F64 ? dispatch_Flt64 : dispatch_Flt80;
}

constexpr pcFPArgHandlerFn sameFormatLoader(uint32_t d) {
    return d == TI_F16 ? handleRes16Argsx1 : d == TI_F32 ? handleRes32Argsx1 : d == TI_F64 ? handleRes64Argsx1 : handleRes80Argsx1;
}

constexpr bool isIeeeIndex(uint32_t ti) {
    return ti == TI_F16 || ti == TI_F32 || ti == TI_F64 || ti == TI_BF16;
}

// Starts from the library conversion's choices and then overrides them step by step, so later
// assignments win and the order of the blocks matters.
constexpr E convertRow(uint32_t half, uint32_t d, uint32_t s) {
    // x87 single and double are accepted as sources but not as destinations. Those rows, and the
    // padding index 15, stay zeroed.
    if (d == TI_X32 || d == TI_X64 || d >= 15 || s >= 15) {
        return E{};
    }
    bool fpDst = !isIntIndex(d), fpSrc = !isIntIndex(s);
    // Compares storage formats, so single from x87 single counts as the same format. BF16 to BF16
    // is left out and handled on its own below.
    bool sameFp = fpDst && fpSrc && formatOf(s) == d && d != TI_BF16;
    // Single from double gives true, but single from x87 single gives false because the format is
    // unchanged. A 32-bit integer from double gives true, and from the 80-bit format false.
    bool tininess = (isIeeeIndex(d) && fpSrc && formatOf(s) != d) || (!fpDst && isIeeeIndex(s));
    bool isSigned = d >= TI_I8 && d <= TI_I64;
    pcFPArgHandlerFn h = sourceHandler(s);
    pcFPArgHandlerFn res = h;
    pcFPWrapperFn w = libraryConversions[d][s];
    pcFPDispatchFn disp = libraryDispatch(d, s);
    if (sameFp) {
        res = sameFormatLoader(d);
    }
    // BF16 to BF16 uses this loader in both halves. Other floating-point destinations use it only
    // in half 0, as half 1 sets a different one below.
    if (s == TI_BF16 && (d == TI_BF16 || (fpDst && half == 0))) {
        res = handleResBFlt16Argsx1;
    }
    // Must come before the half 1 block, which replaces this wrapper with wrapUserCvt.
    if (d == TI_F32 && s == TI_BF16) {
        w = wrapF32SNaN;
    }
    if (half == 1) {
        // Same-format rows keep the library wrapper even in half 1, for example double from x87
        // double.
        if (!sameFp) {
            w = wrapUserCvt;
        }
        if (!fpDst) {
            uint32_t bits = d == TI_I8 || d == TI_U8 ? 8 : d == TI_I16 || d == TI_U16 ? 16 : d == TI_I32 || d == TI_U32 ? 32 : 64;
            // Integer results in half 1 go through dispatchers chosen by width alone, so signed
            // and unsigned destinations share one.
            disp = bits == 8 ? dispatch_Convert_Any8 : bits == 16 ? dispatch_Convert_Any16 : bits == 32 ? dispatch_Convert_Any32 : dispatch_Convert_Any64;
        } else if (s == TI_BF16 && d != TI_BF16) {
            // The dispatcher here follows the destination format, replacing the one
            // libraryDispatch chose for the pair.
            disp = valueDispatch(d);
            res = handleBFlt16Argsx1;
        } else if (d == TI_BF16 && s != TI_BF16) {
            disp = dispatch_BFlt16;
        }
    }
    return row(disp, w, h, res, typeCodeOf(s), 0, 0, 1, true, tininess, isSigned);
}

// Indexed by half, destination, then source. Sixteen slots per type index leave index 15 as zeroed
// rows.
constexpr std::array<std::array<std::array<E, 16>, 16>, 2> buildConversions() {
    std::array<std::array<std::array<E, 16>, 16>, 2> t{};
    for (uint32_t h = 0; h < 2; h++)
        for (uint32_t d = 0; d < 16; d++)
            for (uint32_t s = 0; s < 16; s++)
                t[h][d][s] = convertRow(h, d, s);
    return t;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The tables.

extern constexpr pcFPUnopTable unopEntries = {unaryRows<W16>(M16), unaryRows<W32>(M32),
                                              unaryRows<W64>(M64), unaryRows<WBF>(MBF)};
// extern matters on these tables: a constexpr variable at namespace scope otherwise has internal
// linkage unless an earlier declaration gave it external linkage.
extern constexpr pcFPX87UnopTable x87UnopEntries = {unaryRows<WX32>(MX32), unaryRows<WX64>(MX64),
                                                    unaryRows<WX80>(MX80)};
// The order of types, 16, 32 and 64 bits and then BF16, is the same in each of the non-x87 tables,
// so one type index fits them all.
extern constexpr pcFPBinopTable binopEntries = {binaryRows<W16>(M16), binaryRows<W32>(M32),
                                                binaryRows<W64>(M64), binaryRows<WBF>(MBF)};
extern constexpr pcFPX87BinopTable x87BinopEntries = {
    binaryRows<WX32>(MX32), binaryRows<WX64>(MX64), binaryRows<WX80>(MX80)};
// The outer index is 0 for the fused rows and 1 for the unfused ones.
extern constexpr pcFPTernopTable ternopEntries = {{
    {ternaryRows<W16>(M16, false), ternaryRows<W32>(M32, false), ternaryRows<W64>(M64, false), ternaryRows<WBF>(MBF, false)},
    {ternaryRows<W16>(M16, true), ternaryRows<W32>(M32, true), ternaryRows<W64>(M64, true), ternaryRows<WBF>(MBF, true)},
}};
// For the 80-bit type both halves hold equal rows, because WX80 uses its fused wrappers in either
// case.
extern constexpr pcFPX87TernopTable x87TernopEntries = {{
    {ternaryRows<WX32>(MX32, false), ternaryRows<WX64>(MX64, false), ternaryRows<WX80>(MX80, false)},
    {ternaryRows<WX32>(MX32, true), ternaryRows<WX64>(MX64, true), ternaryRows<WX80>(MX80, true)},
}};
// BF16 is compared with the single-precision wrapper. Every BF16 value is exactly representable in
// single, so the ordering is the same.
extern constexpr pcFPCompareTable compareEntries = {
    compareRows(M16, wrapCompare<FM_F16>), compareRows(M32, wrapCompare<FM_F32>),
    compareRows(M64, wrapCompare<FM_F64>), compareRows(MBF, wrapCompare<FM_F32>)};
extern constexpr pcFPX87CompareTable x87CompareEntries = {compareRows(MX32, wrapCompare<FM_F32>),
                                                          compareRows(MX64, wrapCompare<FM_F64>),
                                                          compareRows(MX80, wrapCompare<FM_F80>)};
extern constexpr pcFPConvertTable convertEntries = buildConversions();
