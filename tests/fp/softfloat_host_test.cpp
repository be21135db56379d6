// The soft-float library against the host FPU: SSE (and FMA, AVX-512 unsigned conversions) for
// single and double precision, F16C for half-precision conversions and the x87 unit for the 80-bit
// format, in the four rounding modes the hardware has, with the exception flags it raises
// (all exceptions masked, so tininess is detected after rounding and underflow needs inexact).
#include <gtest/gtest.h>

#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "fp/softfloat_ref.h"

using namespace sfref;

namespace {

// Reads the number of random cases from the environment, one million by default. atoi turns text
// that is not a number into 0, in which case the random loops do nothing and only the edge-value
// loops run. Conversion, unary x87 and reduced-precision streams take a quarter of this count.
int streamLength() {
    const char *s = std::getenv("ZLK_SOFTFLOAT_STREAM");
    return s ? std::atoi(s) : 1000000;
}

// Tests one CPUID feature bit at sub-leaf 0. The reg index follows the order of the output array:
// 0 is EAX, 1 EBX, 2 ECX, 3 EDX. A leaf the processor does not support counts as the feature being
// absent.
bool hostHas(unsigned leaf, int reg, unsigned bit) {
    unsigned r[4];
    if (!__get_cpuid_count(leaf, 0, &r[0], &r[1], &r[2], &r[3])) return false;
    return (r[reg] >> bit) & 1;
}
bool hasFMA() { return hostHas(1, 2, 12); }
bool hasF16C() { return hostHas(1, 2, 29); }
bool hasAVX512F() { return hostHas(7, 1, 16); }
bool hasSSE41() { return hostHas(1, 2, 19); }

// ---- SSE ----

struct Sse {
    unsigned saved;
    // Saves the caller's MXCSR, then loads one with all six exceptions masked, the sticky flags
    // clear, and flush-to-zero and denormals-are-zero off. The mode goes into bits 13 and 14: 0
    // nearest even, 1 down, 2 up, 3 toward zero. Mode 3 gives 0x1F80 | 0x6000 = 0x7F80.
    explicit Sse(int mode) {
        __asm__ volatile("stmxcsr %0" : "=m"(saved));
        unsigned m = 0x1F80u | (unsigned(mode) << 13);
        __asm__ volatile("ldmxcsr %0" ::"m"(m));
    }
    // The mask 0x3D keeps invalid (bit 0), divide by zero (2), overflow (3), underflow (4) and
    // inexact (5). Checker compares this byte directly with the library's flags, so both sides
    // have to use this bit layout. Call it while the object is alive, because the destructor
    // overwrites the register.
    uint8_t flags() {
        unsigned m;
        __asm__ volatile("stmxcsr %0" : "=m"(m));
        return uint8_t(m & 0x3D);  // without the denormal-operand flag
    }
    // Puts back the caller's rounding mode and sticky flags, so neither the library nor the test
    // framework runs under the mode being tested.
    ~Sse() { __asm__ volatile("ldmxcsr %0" ::"m"(saved)); }
};

// Copies the low bytes of v, which on little-endian x86 means a float takes bits 0 to 31. memcpy
// keeps the exact pattern, signaling NaNs included, and raises no flags.
template <class T>
T bitsTo(uint64_t v) {
    T t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}
// The inverse of bitsTo. Starting from zero leaves the upper half clear for a float, so the result
// can be compared as a full 64-bit word.
template <class T>
uint64_t toBits(T t) {
    uint64_t v = 0;
    std::memcpy(&v, &t, sizeof t);
    return v;
}

// The order matters. Fma0 to Fma3 must stay adjacent and in sequence, because sseStream tests them
// as a range and passes the distance from Fma0 to libMulAdd as the variant number. The ordinal
// also feeds the random seed and the failure text.
enum class HOp { Add, Sub, Mul, Div, Sqrt, Fma0, Fma1, Fma2, Fma3, RoundInt, RoundIntExact };

// Runs one scalar instruction on the host under the given mode and returns its bits and flags.
// Inline assembly is used so the compiler can neither fold the operation nor pick another
// instruction, and volatile keeps it in order between the MXCSR load and the flag read.
template <class F>
Result sseOp(HOp op, int mode, uint64_t ua, uint64_t ub, uint64_t uc) {
    F a = bitsTo<F>(ua), b = bitsTo<F>(ub), c = bitsTo<F>(uc);
    constexpr bool S = sizeof(F) == 4;
    Result r;
    Sse sse(mode);
    switch (op) {
    case HOp::Add:
        if (S) __asm__ volatile("addss %1, %0" : "+x"(a) : "x"(b)); else __asm__ volatile("addsd %1, %0" : "+x"(a) : "x"(b));
        break;
    case HOp::Sub:
        if (S) __asm__ volatile("subss %1, %0" : "+x"(a) : "x"(b)); else __asm__ volatile("subsd %1, %0" : "+x"(a) : "x"(b));
        break;
    case HOp::Mul:
        if (S) __asm__ volatile("mulss %1, %0" : "+x"(a) : "x"(b)); else __asm__ volatile("mulsd %1, %0" : "+x"(a) : "x"(b));
        break;
    case HOp::Div:
        if (S) __asm__ volatile("divss %1, %0" : "+x"(a) : "x"(b)); else __asm__ volatile("divsd %1, %0" : "+x"(a) : "x"(b));
        break;
    case HOp::Sqrt:
        if (S) __asm__ volatile("sqrtss %0, %0" : "+x"(a)); else __asm__ volatile("sqrtsd %0, %0" : "+x"(a));
        break;
    // a = a*b + c forms (213: dest = src2 * dest + src3)
    case HOp::Fma0:
        if (S) __asm__ volatile("vfmadd213ss %2, %1, %0" : "+x"(a) : "x"(b), "x"(c)); else __asm__ volatile("vfmadd213sd %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));
        break;
    case HOp::Fma1:
        // The remaining forms differ in signs only: this one is a*b - c, Fma2 is -(a*b) + c and
        // Fma3 is -(a*b) - c, each with a single rounding.
        if (S) __asm__ volatile("vfmsub213ss %2, %1, %0" : "+x"(a) : "x"(b), "x"(c)); else __asm__ volatile("vfmsub213sd %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));
        break;
    case HOp::Fma2:
        if (S) __asm__ volatile("vfnmadd213ss %2, %1, %0" : "+x"(a) : "x"(b), "x"(c)); else __asm__ volatile("vfnmadd213sd %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));
        break;
    case HOp::Fma3:
        if (S) __asm__ volatile("vfnmsub213ss %2, %1, %0" : "+x"(a) : "x"(b), "x"(c)); else __asm__ volatile("vfnmsub213sd %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));
        break;
    case HOp::RoundInt:  // immediate rounding, precision exception suppressed
    case HOp::RoundIntExact: {
        bool exact = op == HOp::RoundIntExact;
// The immediate must be a compile-time constant because of the "i" constraint, hence a macro and
// one case for each value. The macro supplies its own semicolon, so its uses have none.
#define SF_ROUND(I)                                                                              \
    if (S) __asm__ volatile("roundss %1, %0, %0" : "+x"(a) : "i"(I)); else __asm__ volatile("roundsd %1, %0, %0" : "+x"(a) : "i"(I));
        // Cases 0 to 3 are the exact variants and 4 to 7 the ones that suppress inexact. The
        // immediate holds the mode in bits 0 and 1 and the suppression in bit 3. Mode 2 without
        // exactness selects case 6 and immediate 10 = 8 | 2. Bit 2 stays clear, so the immediate
        // and not MXCSR decides the rounding.
        switch (mode + (exact ? 0 : 4)) {
        case 0: SF_ROUND(0) break;
        case 1: SF_ROUND(1) break;
        case 2: SF_ROUND(2) break;
        case 3: SF_ROUND(3) break;
        case 4: SF_ROUND(8) break;
        case 5: SF_ROUND(9) break;
        case 6: SF_ROUND(10) break;
        case 7: SF_ROUND(11) break;
        }
#undef SF_ROUND
        break;
    }
    }
    // The flags must be read before the function returns, since the guard's destructor then
    // restores the old MXCSR.
    r.flags = sse.flags();
    r.v.lo = toBits(a);
    return r;
}

// Compares host and library results for one stream and counts the mismatches. It holds only a
// reference to the format, which is used for printing, so that format must outlive it.
struct Checker {
    const Fmt &out;
    int failures = 0;
    // Both the value and the flags must match. The description comes in as a callable so that its
    // string is built only for a reported mismatch and not for each of perhaps a million passing
    // cases.
    void check(const Result &host, const Result &lib, const std::function<std::string()> &what) {
        if (host.v == lib.v && host.flags == lib.flags) return;
        // The first ten mismatches are printed and later ones only counted. The random loops stop
        // once the count reaches 11, while the edge loops run to their end.
        if (++failures > 10) return;
        ADD_FAILURE() << what() << ": host " << show(out, host.v) << " flags 0x" << std::hex
                      << int(host.flags) << ", library " << show(out, lib.v) << " flags 0x"
                      << int(lib.flags);
    }
};

bool anyNaN(const Fmt &f, std::initializer_list<Val> vs) {
    for (const Val &v : vs)
        if (classify(f, v) == kNaN) return true;
    return false;
}

// Checks one operation in one format: first all pairs of edge values in the four modes, then a
// seeded random stream. F must be the host type with the same width as format k. The function has
// to return void, because GTEST_SKIP returns from it.
template <class F>
void sseStream(Kind k, HOp op) {
    const Fmt &f = fmt(k);
    Checker c{f};
    bool fma = op >= HOp::Fma0 && op <= HOp::Fma3;
    if (fma && !hasFMA()) GTEST_SKIP() << "host has no FMA";
    if ((op == HOp::RoundInt || op == HOp::RoundIntExact) && !hasSSE41()) GTEST_SKIP() << "host has no SSE4.1";
    // Runs one case through both sides. The library call comes first and outside sseOp, so it
    // executes under the caller's own MXCSR. Operands an operation does not use are ignored by
    // both sides but still appear in the message.
    auto run = [&](int mode, Val a, Val b, Val cc) {
        Env e;
        e.mode = mode;
        Result lib;
        switch (op) {
        case HOp::Add: lib = libAdd(f, e, a, b, false); break;
        case HOp::Sub: lib = libAdd(f, e, a, b, true); break;
        case HOp::Mul: lib = libMul(f, e, a, b); break;
        case HOp::Div: lib = libDiv(f, e, a, b); break;
        case HOp::Sqrt: lib = libSqrt(f, e, a); break;
        case HOp::RoundInt: lib = libRoundToInt(f, mode, false, a); break;
        case HOp::RoundIntExact: lib = libRoundToInt(f, mode, true, a); break;
        default:
            // The hardware's NaN choice for the three-operand forms is its own; compare numbers.
            if (anyNaN(f, {a, b, cc})) return;
            // The variant number is the distance from Fma0, so Fma2 passes 2, the form with the
            // negated product.
            lib = libMulAdd(f, e, a, b, cc, int(op) - int(HOp::Fma0));
            break;
        }
        // Only the low words are passed, as single and double both fit in 64 bits.
        Result host = sseOp<F>(op, mode, a.lo, b.lo, cc.lo);
        c.check(host, lib, [&] {
            return std::string(f.name) + " op " + std::to_string(int(op)) + " " + show(f, a) + ", " +
                   show(f, b) + ", " + show(f, cc) + " mode " + std::to_string(mode);
        });
    };
    std::vector<Val> edges = edgeValues(f);
    // The third operand is picked from the edge list by a sum of the operand bits. It varies from
    // pair to pair and is the same on each run, without the cost of a third nested loop.
    for (int m = 0; m < 4; ++m)
        for (const Val &a : edges)
            for (const Val &b : edges) run(m, a, b, edges[(a.lo + b.lo) % edges.size()]);
    // The seed depends only on the operation and the format, so a reported failure comes back on
    // the next run with the same settings.
    Gen g(f, 0x4057u + unsigned(op) * 8 + unsigned(k));
    int n = streamLength();
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Val a = g.any(), b;
        // Four draws in ten take b independently, three take it near a, two aim scaledFor at an
        // exponent from emin down to prec + 1 below it, and one aims at emax. Independent operands
        // alone would seldom reach the ends of the exponent range.
        unsigned pick = g.below(10);
        if (pick < 4) b = g.any();
        else if (pick < 7) b = g.near(a);
        else if (pick < 9) b = g.scaledFor(a, f.emin - int(g.below(unsigned(f.prec) + 2)), op == HOp::Div);
        else b = g.scaledFor(a, f.emax, op == HOp::Div);
        // Half the time c is drawn near the rounded product of a and b. When the signs oppose, the
        // sum then cancels most leading bits, and the result depends on the product's low bits
        // having been kept.
        Val cc = g.below(2) ? g.any() : g.near(libMul(f, Env{}, a, b).v);
        // Rounding to an integer is interesting only while fraction bits exist. The exponent
        // therefore runs from bias - 2, magnitudes from a quarter up, to bias + prec, where no
        // fraction bits are left.
        if (op == HOp::RoundInt || op == HOp::RoundIntExact)
            a = g.make(g.u64() & 1, f.bias - 2 + int(g.below(unsigned(f.prec) + 3)), g.sig());
        // The loop index cycles through the four rounding modes, so each gets an equal share of
        // the stream.
        run(int(i % 4), a, b, cc);
    }
    EXPECT_EQ(c.failures, 0);
}

// Conversions on SSE: float<->float, float->int (rounding by MXCSR, or truncation), int->float.
enum class CvOp { S2D, D2S, S2I32, S2I64, D2I32, D2I64, S2I32T, D2I64T, I32S, I64S, I32D, I64D,
                  // S2U32 to U64D must stay adjacent: convertStream tests that range to decide
                  // whether AVX-512 is needed.
                  S2U32, S2U64, D2U32, D2U64, U32S, U64S, U32D, U64D, H2S, S2H };

// Runs one host conversion. The low bits of v are either the source float's pattern or the source
// integer, and the result comes back in one 64-bit word: signed 32-bit results sign-extended,
// unsigned ones and floats zero-extended.
Result sseConvert(CvOp op, int mode, uint64_t v) {
    Result r;
    Sse sse(mode);
    float f = bitsTo<float>(v);
    double d = bitsTo<double>(v);
    uint64_t out = 0;
    switch (op) {
    case CvOp::S2D: { double o; __asm__ volatile("cvtss2sd %1, %0" : "=x"(o) : "x"(f)); out = toBits(o); break; }
    case CvOp::D2S: { float o; __asm__ volatile("cvtsd2ss %1, %0" : "=x"(o) : "x"(d)); out = toBits(o); break; }
    // An out-of-range input or a NaN gives the integer 0x80000000 with the invalid flag, which
    // becomes 0xFFFFFFFF80000000 after sign extension. In this and the next cases the width of the
    // output register selects the 32-bit or 64-bit instruction.
    case CvOp::S2I32: { int32_t o; __asm__ volatile("cvtss2si %1, %0" : "=r"(o) : "x"(f)); out = uint64_t(int64_t(o)); break; }
    case CvOp::S2I64: { int64_t o; __asm__ volatile("cvtss2si %1, %0" : "=r"(o) : "x"(f)); out = uint64_t(o); break; }
    case CvOp::D2I32: { int32_t o; __asm__ volatile("cvtsd2si %1, %0" : "=r"(o) : "x"(d)); out = uint64_t(int64_t(o)); break; }
    case CvOp::D2I64: { int64_t o; __asm__ volatile("cvtsd2si %1, %0" : "=r"(o) : "x"(d)); out = uint64_t(o); break; }
    // The instructions with a double t truncate whatever MXCSR says, which is why the library side
    // is called with the fixed mode 3 for them.
    case CvOp::S2I32T: { int32_t o; __asm__ volatile("cvttss2si %1, %0" : "=r"(o) : "x"(f)); out = uint64_t(int64_t(o)); break; }
    case CvOp::D2I64T: { int64_t o; __asm__ volatile("cvttsd2si %1, %0" : "=r"(o) : "x"(d)); out = uint64_t(o); break; }
    // The instruction writes only the low lane and merges the rest from its destination, so o is
    // declared as read and written and must be initialized. The l or q suffix fixes the size of
    // the integer source.
    case CvOp::I32S: { float o = 0; int32_t i = int32_t(v); __asm__ volatile("cvtsi2ssl %1, %0" : "+x"(o) : "r"(i)); out = toBits(o); break; }
    case CvOp::I64S: { float o = 0; int64_t i = int64_t(v); __asm__ volatile("cvtsi2ssq %1, %0" : "+x"(o) : "r"(i)); out = toBits(o); break; }
    case CvOp::I32D: { double o = 0; int32_t i = int32_t(v); __asm__ volatile("cvtsi2sdl %1, %0" : "+x"(o) : "r"(i)); out = toBits(o); break; }
    case CvOp::I64D: { double o = 0; int64_t i = int64_t(v); __asm__ volatile("cvtsi2sdq %1, %0" : "+x"(o) : "r"(i)); out = toBits(o); break; }
    case CvOp::S2U32: { uint32_t o; __asm__ volatile("vcvtss2usi %1, %0" : "=r"(o) : "x"(f)); out = o; break; }
    case CvOp::S2U64: { uint64_t o; __asm__ volatile("vcvtss2usi %1, %0" : "=r"(o) : "x"(f)); out = o; break; }
    case CvOp::D2U32: { uint32_t o; __asm__ volatile("vcvtsd2usi %1, %0" : "=r"(o) : "x"(d)); out = o; break; }
    case CvOp::D2U64: { uint64_t o; __asm__ volatile("vcvtsd2usi %1, %0" : "=r"(o) : "x"(d)); out = o; break; }
    case CvOp::U32S: { float o = 0; uint32_t i = uint32_t(v); __asm__ volatile("vcvtusi2ssl %1, %0, %0" : "+x"(o) : "r"(i)); out = toBits(o); break; }
    case CvOp::U64S: { float o = 0; uint64_t i = v; __asm__ volatile("vcvtusi2ssq %1, %0, %0" : "+x"(o) : "r"(i)); out = toBits(o); break; }
    case CvOp::U32D: { double o = 0; uint32_t i = uint32_t(v); __asm__ volatile("vcvtusi2sdl %1, %0, %0" : "+x"(o) : "r"(i)); out = toBits(o); break; }
    case CvOp::U64D: { double o = 0; uint64_t i = v; __asm__ volatile("vcvtusi2sdq %1, %0, %0" : "+x"(o) : "r"(i)); out = toBits(o); break; }
    case CvOp::H2S: {
        float o;
        // The packed conversion works on four halves at once. Masking to 16 bits, together with
        // vmovd clearing the rest of the register, makes the other three lanes zero, so they add
        // no flags of their own.
        uint32_t in = uint32_t(v & 0xFFFF);
        __asm__ volatile("vmovd %1, %%xmm7\n\tvcvtph2ps %%xmm7, %0" : "=x"(o) : "r"(in) : "xmm7");
        out = toBits(o);
        break;
    }
    case CvOp::S2H: {
        uint32_t o;
        // Immediate bit 2 set: round by MXCSR.
        __asm__ volatile("vcvtps2ph $4, %1, %%xmm7\n\tvmovd %%xmm7, %0" : "=r"(o) : "x"(f) : "xmm7");
        // vmovd fetches two packed halves, of which only the lowest is the result.
        out = o & 0xFFFF;
        break;
    }
    }
    r.flags = sse.flags();
    r.v.lo = out;
    return r;
}

// Checks one conversion against the library, with edge values for floating-point sources and then
// a random stream a quarter as long as the arithmetic one. Hosts lacking the needed instruction
// set skip before any of those instructions executes.
void convertStream(CvOp op) {
    bool needAvx512 = op >= CvOp::S2U32 && op <= CvOp::U64D;
    if (needAvx512 && !hasAVX512F()) GTEST_SKIP() << "host has no AVX-512";
    if ((op == CvOp::H2S || op == CvOp::S2H) && !hasF16C()) GTEST_SKIP() << "host has no F16C";
    const Fmt &f32 = fmt(Kind::F32), &f64 = fmt(Kind::F64), &f16 = fmt(Kind::F16);
    // Single is the default source. Integer conversions keep it as well, but for them it only
    // serves the generator and the printed operand.
    const Fmt *src = &f32;
    switch (op) {
    case CvOp::D2S: case CvOp::D2I32: case CvOp::D2I64: case CvOp::D2I64T: case CvOp::D2U32: case CvOp::D2U64:
        src = &f64; break;
    case CvOp::H2S: src = &f16; break;
    default: break;
    }
    bool fromInt = op == CvOp::I32S || op == CvOp::I64S || op == CvOp::I32D || op == CvOp::I64D ||
                   op == CvOp::U32S || op == CvOp::U64S || op == CvOp::U32D || op == CvOp::U64D;
    Checker c{f64};
    auto run = [&](int mode, Val a) {
        Env e;
        e.mode = mode;
        Result lib;
        switch (op) {
        case CvOp::S2D: lib = libConvert(f32, f64, e, a); break;
        case CvOp::D2S: lib = libConvert(f64, f32, e, a); break;
        case CvOp::H2S: lib = libConvert(f16, f32, e, a); break;
        case CvOp::S2H: lib = libConvert(f32, f16, e, a); break;
        case CvOp::S2I32: lib = libToInt(f32, a, true, 32, mode, true); break;
        case CvOp::S2I64: lib = libToInt(f32, a, true, 64, mode, true); break;
        case CvOp::D2I32: lib = libToInt(f64, a, true, 32, mode, true); break;
        case CvOp::D2I64: lib = libToInt(f64, a, true, 64, mode, true); break;
        // The mode is fixed at 3, toward zero, to match the truncating instruction. The stream
        // still cycles the host's MXCSR mode, which checks that it has no influence.
        case CvOp::S2I32T: lib = libToInt(f32, a, true, 32, 3, true); break;
        case CvOp::D2I64T: lib = libToInt(f64, a, true, 64, 3, true); break;
        case CvOp::S2U32: lib = libToInt(f32, a, false, 32, mode, true); break;
        case CvOp::S2U64: lib = libToInt(f32, a, false, 64, mode, true); break;
        case CvOp::D2U32: lib = libToInt(f64, a, false, 32, mode, true); break;
        case CvOp::D2U64: lib = libToInt(f64, a, false, 64, mode, true); break;
        // a.lo can have bits set above bit 31 here. The host side casts them away, so the two
        // agree only if the library, given width 32, uses just the low 32 bits too.
        case CvOp::I32S: lib = libFromInt(f32, e, a.lo, true, 32); break;
        case CvOp::I64S: lib = libFromInt(f32, e, a.lo, true, 64); break;
        case CvOp::I32D: lib = libFromInt(f64, e, a.lo, true, 32); break;
        case CvOp::I64D: lib = libFromInt(f64, e, a.lo, true, 64); break;
        case CvOp::U32S: lib = libFromInt(f32, e, a.lo, false, 32); break;
        case CvOp::U64S: lib = libFromInt(f32, e, a.lo, false, 64); break;
        case CvOp::U32D: lib = libFromInt(f64, e, a.lo, false, 32); break;
        case CvOp::U64D: lib = libFromInt(f64, e, a.lo, false, 64); break;
        }
        Result host = sseConvert(op, mode, a.lo);
        if (op == CvOp::S2I32 || op == CvOp::S2I32T || op == CvOp::D2I32) host.v.lo = uint64_t(int64_t(int32_t(host.v.lo)));
        c.check(host, lib, [&] {
            return "conversion " + std::to_string(int(op)) + " of " + show(*src, a) + " mode " + std::to_string(mode);
        });
    };
    Gen g(*src, 0xC7u + unsigned(op));
    // Integer sources have no edge list and rely on the random loop alone.
    if (!fromInt)
        for (int m = 0; m < 4; ++m)
            for (const Val &a : edgeValues(*src)) run(m, a);
    int n = streamLength() / 4;
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Val a;
        // Shifting by 0 to 63 spreads the integers over all magnitudes; unshifted 64-bit values
        // would nearly all be huge. Half-precision sources draw from all 16-bit patterns. Half of
        // the float-to-integer cases use exponents from bias - 2 to bias + 65, which crosses the
        // limits at 2^31, 2^32, 2^63 and 2^64.
        if (fromInt) a.lo = g.sig() >> g.below(64);
        else if (op == CvOp::H2S) a.lo = g.u64() & 0xFFFF;
        else if (g.below(2) && op != CvOp::S2D && op != CvOp::D2S && op != CvOp::S2H)
            a = g.make(g.u64() & 1, src->bias - 2 + int(g.below(68)), g.sig());
        else a = g.any();
        run(int(i % 4), a);
    }
    EXPECT_EQ(c.failures, 0);
}

// ---- x87 ----

struct X87 {
    uint16_t saved;
    // Builds a control word with all exceptions masked, the precision control in bits 8 and 9 and
    // the rounding mode in bits 10 and 11. The default pc of 3 is the full 64-bit significand, so
    // mode 0 gives 0x033F; pc 2 with mode 3 gives 0x0E3F. fnclex clears old sticky flags, which
    // would otherwise show up in flags().
    explicit X87(int mode, int pc = 3) {
        __asm__ volatile("fnstcw %0" : "=m"(saved));
        uint16_t cw = uint16_t(0x003F | (pc << 8) | (mode << 10));
        __asm__ volatile("fnclex\n\tfldcw %0" ::"m"(cw));
    }
    // The status word has the same low six bits as MXCSR, so the same mask applies. It also drops
    // the stack-fault bit and the condition codes.
    uint8_t flags() {
        uint16_t sw;
        __asm__ volatile("fnstsw %0" : "=m"(sw));
        return uint8_t(sw & 0x3D);
    }
    // The flags are cleared before the old control word returns. If that word unmasks an exception
    // whose flag is still set, the next waiting x87 instruction would trap.
    ~X87() {
        __asm__ volatile("fnclex\n\tfldcw %0" ::"m"(saved));
    }
};

// The memory image of an 80-bit value: the 64-bit significand with its explicit integer bit, then
// sign and exponent in 16 bits. fldt and fstpt touch just these ten bytes; the rest is padding.
struct alignas(16) Ext {
    uint64_t sig;
    uint16_t se;
};

// The order matters. The two-operand operations come first, since x87Stream tests op <= Div, and
// the first five are the ones x87PrecisionStream selects by number.
enum class XOp { Add, Sub, Mul, Div, Sqrt, RoundInt, ToF32, ToF64, FromF32, FromF64, ToI32, ToI64, TruncI64, FromI64 };

// Runs one operation on the x87 stack and pops everything it pushed. Loading and storing in the
// 80-bit format neither rounds nor raises the flags kept here, so the result reflects the
// operation alone. b is pushed first, leaving a in st(0) and b in st(1).
Result x87Op(XOp op, int mode, Val a, Val b, int pc = 3) {
    Ext ea{a.lo, a.hi}, eb{b.lo, b.hi}, out{0, 0};
    Result r;
    X87 x(mode, pc);
    switch (op) {
    case XOp::Add: __asm__ volatile("fldt %2\n\tfldt %1\n\tfaddp\n\tfstpt %0" : "=m"(out) : "m"(ea), "m"(eb)); break;
    // In AT&T syntax this form computes st(0) - st(1) into st(1) and pops, which is a - b with the
    // load order used here. fdivp below follows the same convention and gives a / b.
    case XOp::Sub: __asm__ volatile("fldt %2\n\tfldt %1\n\tfsubp %%st, %%st(1)\n\tfstpt %0" : "=m"(out) : "m"(ea), "m"(eb)); break;
    case XOp::Mul: __asm__ volatile("fldt %2\n\tfldt %1\n\tfmulp\n\tfstpt %0" : "=m"(out) : "m"(ea), "m"(eb)); break;
    case XOp::Div: __asm__ volatile("fldt %2\n\tfldt %1\n\tfdivp %%st, %%st(1)\n\tfstpt %0" : "=m"(out) : "m"(ea), "m"(eb)); break;
    case XOp::Sqrt: __asm__ volatile("fldt %1\n\tfsqrt\n\tfstpt %0" : "=m"(out) : "m"(ea)); break;
    case XOp::RoundInt: __asm__ volatile("fldt %1\n\tfrndint\n\tfstpt %0" : "=m"(out) : "m"(ea)); break;
    // The load is exact, so rounding, overflow and underflow all happen in the store to the
    // narrower format.
    case XOp::ToF32: { uint32_t o; __asm__ volatile("fldt %1\n\tfstps %0" : "=m"(o) : "m"(ea)); r.v.lo = o; break; }
    case XOp::ToF64: { uint64_t o; __asm__ volatile("fldt %1\n\tfstpl %0" : "=m"(o) : "m"(ea)); r.v.lo = o; break; }
    case XOp::FromF32: { uint32_t i = uint32_t(a.lo); __asm__ volatile("flds %1\n\tfstpt %0" : "=m"(out) : "m"(i)); break; }
    case XOp::FromF64: { uint64_t i = a.lo; __asm__ volatile("fldl %1\n\tfstpt %0" : "=m"(out) : "m"(i)); break; }
    case XOp::ToI32: { int32_t o; __asm__ volatile("fldt %1\n\tfistpl %0" : "=m"(o) : "m"(ea)); r.v.lo = uint64_t(int64_t(o)); break; }
    case XOp::ToI64: { int64_t o; __asm__ volatile("fldt %1\n\tfistpll %0" : "=m"(o) : "m"(ea)); r.v.lo = uint64_t(o); break; }
    // fisttpll truncates regardless of the rounding mode in the control word, matching the fixed
    // mode 3 on the library side.
    case XOp::TruncI64: { int64_t o; __asm__ volatile("fldt %1\n\tfisttpll %0" : "=m"(o) : "m"(ea)); r.v.lo = uint64_t(o); break; }
    case XOp::FromI64: { int64_t i = int64_t(a.lo); __asm__ volatile("fildll %1\n\tfstpt %0" : "=m"(out) : "m"(i)); break; }
    }
    r.flags = x.flags();
    // The excluded operations have already stored their narrower result in r.v.lo, and copying the
    // unused out would overwrite it with zero.
    if (op != XOp::ToF32 && op != XOp::ToF64 && op != XOp::ToI32 && op != XOp::ToI64 && op != XOp::TruncI64) {
        r.v.lo = out.sig;
        r.v.hi = out.se;
    }
    return r;
}

// The x87 counterpart of sseStream and convertStream in one, covering 80-bit arithmetic, rounding
// and conversions. src drives the generator and the printing of operands, dst only the printing of
// results.
void x87Stream(XOp op) {
    const Fmt &fx = fmt(Kind::X80), &f32 = fmt(Kind::F32), &f64 = fmt(Kind::F64);
    const Fmt *src = op == XOp::FromF32 ? &f32 : op == XOp::FromF64 ? &f64 : &fx;
    const Fmt *dst = op == XOp::ToF32 ? &f32 : op == XOp::ToF64 ? &f64 : &fx;
    Checker c{*dst};
    auto run = [&](int mode, Val a, Val b) {
        Env e;
        e.mode = mode;
        Result lib;
        switch (op) {
        case XOp::Add: lib = libAdd(fx, e, a, b, false); break;
        case XOp::Sub: lib = libAdd(fx, e, a, b, true); break;
        case XOp::Mul: lib = libMul(fx, e, a, b); break;
        case XOp::Div: lib = libDiv(fx, e, a, b); break;
        case XOp::Sqrt: lib = libSqrt(fx, e, a); break;
        // frndint reports inexact when it changes the value, so the library is asked for the exact
        // variant.
        case XOp::RoundInt: lib = libRoundToInt(fx, mode, true, a); break;
        case XOp::ToF32: lib = libConvert(fx, f32, e, a); break;
        case XOp::ToF64: lib = libConvert(fx, f64, e, a); break;
        case XOp::FromF32: lib = libConvert(f32, fx, e, a); break;
        case XOp::FromF64: lib = libConvert(f64, fx, e, a); break;
        case XOp::ToI32: lib = libToInt(fx, a, true, 32, mode, true); break;
        case XOp::ToI64: lib = libToInt(fx, a, true, 64, mode, true); break;
        case XOp::TruncI64: lib = libToInt(fx, a, true, 64, 3, true); break;
        case XOp::FromI64: lib = libFromInt(fx, e, a.lo, true, 64); break;
        }
        Result host = x87Op(op, mode, a, b);
        c.check(host, lib, [&] {
            return "x87 op " + std::to_string(int(op)) + " " + show(*src, a) + ", " + show(*src, b) +
                   " mode " + std::to_string(mode);
        });
    };
    std::vector<Val> edges = edgeValues(*src);
    bool binary = op <= XOp::Div;
    for (int m = 0; m < 4; ++m)
        for (const Val &a : edges) {
            // One-operand operations need only one pass over the edges. a is passed twice because
            // run takes two operands; the second affects only the message.
            if (binary)
                for (const Val &b : edges) run(m, a, b);
            else
                run(m, a, a);
        }
    Gen g(*src, 0x87u + unsigned(op));
    int n = binary ? streamLength() : streamLength() / 4;
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Val a = g.any(), b;
        unsigned pick = g.below(10);
        // The same mix as in sseStream. The offset below emin reaches 65, one more than the 64
        // bits of the significand, so the target can lie below the smallest subnormal.
        if (pick < 4) b = g.any();
        else if (pick < 7) b = g.near(a);
        else if (pick < 9) b = g.scaledFor(a, fx.emin - int(g.below(66)), op == XOp::Div);
        else b = g.scaledFor(a, fx.emax, op == XOp::Div);
        // Clears the sign in seven draws out of eight, because the square root of a negative
        // nonzero number is just an invalid NaN. The eighth keeps its sign so that this path is
        // tested too.
        if (op == XOp::Sqrt && g.below(8)) a.hi &= 0x7FFF;
        if (op == XOp::RoundInt || op == XOp::ToI32 || op == XOp::ToI64 || op == XOp::TruncI64)
            if (g.below(2)) a = g.make(g.u64() & 1, fx.bias - 2 + int(g.below(68)), g.sig());
        // The integer source sits in a.lo, and again the shift varies its magnitude.
        if (op == XOp::FromI64) a.lo = g.sig() >> g.below(64);
        run(int(i % 4), a, b);
    }
    EXPECT_EQ(c.failures, 0);
}

// The 80-bit arithmetic at a reduced rounding precision (x87 precision control 0 = 24 bits,
// 2 = 53 bits) against extF80_roundingPrecision 32 and 64.
void x87PrecisionStream(int pc) {
    const Fmt &fx = fmt(Kind::X80);
    Checker c{fx};
    Gen g(fx, 0x8700u + unsigned(pc));
    int n = streamLength() / 4;
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        // The index runs through the five operations, and the mode advances after each group of
        // five, so 20 consecutive cases cover every combination. Index 7 gives operation 2, Mul,
        // in mode 7 / 5 % 4 = 1.
        XOp op = XOp(i % 5);
        int mode = int(i / 5 % 4);
        Val a = g.any(), b = g.below(2) ? g.any() : g.near(a);
        if (g.below(4) == 0) b = g.scaledFor(a, fx.emin - int(g.below(66)), op == XOp::Div);
        if (op == XOp::Sqrt) a.hi &= 0x7FFF;
        Env e;
        e.mode = mode;
        // This is global library state, so it is set just around the library call and put back to
        // 80 afterwards; a leftover value would change later 80-bit tests. Only the significand is
        // shortened on the x87, while the exponent range stays that of the 80-bit format.
        extF80_roundingPrecision = pc == 0 ? 32 : 64;
        Result lib;
        switch (op) {
        case XOp::Add: lib = libAdd(fx, e, a, b, false); break;
        case XOp::Sub: lib = libAdd(fx, e, a, b, true); break;
        case XOp::Mul: lib = libMul(fx, e, a, b); break;
        case XOp::Div: lib = libDiv(fx, e, a, b); break;
        default: lib = libSqrt(fx, e, a); break;
        }
        extF80_roundingPrecision = 80;
        Result host = x87Op(op, mode, a, b, pc);
        c.check(host, lib, [&] {
            return "x87 precision " + std::to_string(pc) + " op " + std::to_string(int(op)) + " " + show(fx, a) +
                   ", " + show(fx, b) + " mode " + std::to_string(mode);
        });
    }
    EXPECT_EQ(c.failures, 0);
}

}  // namespace

// The arguments are raw precision-control values, not bit counts.
TEST(SoftfloatHost, X80_precision24) { x87PrecisionStream(0); }
TEST(SoftfloatHost, X80_precision53) { x87PrecisionStream(2); }

// K is both the prefix of the test name and the Kind enumerator, and F must be the host type of
// the same width. Each use defines ten tests, the last of which runs both rounding variants.
#define SF_SSE_TESTS(K, F)                                                                       \
    TEST(SoftfloatHost, K##_add) { sseStream<F>(Kind::K, HOp::Add); }                            \
    TEST(SoftfloatHost, K##_sub) { sseStream<F>(Kind::K, HOp::Sub); }                            \
    TEST(SoftfloatHost, K##_mul) { sseStream<F>(Kind::K, HOp::Mul); }                            \
    TEST(SoftfloatHost, K##_div) { sseStream<F>(Kind::K, HOp::Div); }                            \
    TEST(SoftfloatHost, K##_sqrt) { sseStream<F>(Kind::K, HOp::Sqrt); }                          \
    TEST(SoftfloatHost, K##_mulAdd) { sseStream<F>(Kind::K, HOp::Fma0); }                        \
    TEST(SoftfloatHost, K##_mulAdd_subC) { sseStream<F>(Kind::K, HOp::Fma1); }                   \
    TEST(SoftfloatHost, K##_mulAdd_subProd) { sseStream<F>(Kind::K, HOp::Fma2); }                \
    TEST(SoftfloatHost, K##_mulAdd_subBoth) { sseStream<F>(Kind::K, HOp::Fma3); }                \
    TEST(SoftfloatHost, K##_roundToInt) {                                                        \
        sseStream<F>(Kind::K, HOp::RoundInt);                                                    \
        sseStream<F>(Kind::K, HOp::RoundIntExact);                                               \
    }

SF_SSE_TESTS(F32, float)
SF_SSE_TESTS(F64, double)

TEST(SoftfloatHost, sse_float_conversions) {
    for (CvOp op : {CvOp::S2D, CvOp::D2S}) convertStream(op);
}
TEST(SoftfloatHost, sse_to_int) {
    // A skip inside convertStream returns only from that call, so a loop like this one still goes
    // on to the next operation.
    for (CvOp op : {CvOp::S2I32, CvOp::S2I64, CvOp::D2I32, CvOp::D2I64, CvOp::S2I32T, CvOp::D2I64T})
        convertStream(op);
}
TEST(SoftfloatHost, sse_from_int) {
    for (CvOp op : {CvOp::I32S, CvOp::I64S, CvOp::I32D, CvOp::I64D}) convertStream(op);
}
TEST(SoftfloatHost, avx512_unsigned) {
    for (CvOp op : {CvOp::S2U32, CvOp::S2U64, CvOp::D2U32, CvOp::D2U64, CvOp::U32S, CvOp::U64S,
                    CvOp::U32D, CvOp::U64D})
        convertStream(op);
}
TEST(SoftfloatHost, f16c_conversions) {
    convertStream(CvOp::H2S);
    convertStream(CvOp::S2H);
}

TEST(SoftfloatHost, X80_add) { x87Stream(XOp::Add); }
TEST(SoftfloatHost, X80_sub) { x87Stream(XOp::Sub); }
TEST(SoftfloatHost, X80_mul) { x87Stream(XOp::Mul); }
TEST(SoftfloatHost, X80_div) { x87Stream(XOp::Div); }
TEST(SoftfloatHost, X80_sqrt) { x87Stream(XOp::Sqrt); }
TEST(SoftfloatHost, X80_roundToInt) { x87Stream(XOp::RoundInt); }
TEST(SoftfloatHost, X80_conversions) {
    // Each operation gets its own Checker and seed, so a mismatch in one does not cut short the
    // streams of the others.
    for (XOp op : {XOp::ToF32, XOp::ToF64, XOp::FromF32, XOp::FromF64}) x87Stream(op);
}
TEST(SoftfloatHost, X80_integers) {
    for (XOp op : {XOp::ToI32, XOp::ToI64, XOp::TruncI64, XOp::FromI64}) x87Stream(op);
}
