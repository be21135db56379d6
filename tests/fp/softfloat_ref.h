// Reference model of the soft-float library for its differential tests: values of every format
// are decoded into MPFR numbers, operations are computed exactly (or rounded to odd at a far
// higher precision, which keeps every later rounding correct) and rounded to the target format by
// the definition of each rounding mode, with the flags IEEE 754 gives (underflow only when tiny
// and inexact; tininess before or after rounding as asked).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <mpfr.h>

#include "fp/softfloat/softfloat.h"

namespace sfref {

enum class Kind { F16, BF16, F32, F64, X80 };

struct Fmt {
    Kind kind;
    const char *name;
    int bits;  // storage bits of the pattern (bfloat16: its 32-bit form)
    int prec;
    int emin, emax, bias;
    int expBits;
};
const Fmt &fmt(Kind k);

// A pattern of any format: lo holds the IEEE word or the 80-bit significand, hi the 80-bit
// sign and exponent.
struct Val {
    uint64_t lo = 0;
    uint16_t hi = 0;
    bool operator==(const Val &o) const { return lo == o.lo && hi == o.hi; }
};
std::string show(const Fmt &f, const Val &v);

struct Result {
    Val v;
    uint8_t flags = 0;
};

enum Cls { kZero, kFinite, kInf, kNaN };
Cls classify(const Fmt &f, const Val &v);
bool isSNaN(const Fmt &f, const Val &v);
bool signOf(const Fmt &f, const Val &v);

// Reference state for one computation.
struct Env {
    int mode = 0;       // 0-5 as the library encodes them
    int tininess = 0;   // 1 before rounding
    bool ahp = false;
};

// Operations. a, b, c are patterns of format f (conversions: of src).
Result add(const Fmt &f, const Env &e, Val a, Val b, bool sub);
Result mul(const Fmt &f, const Env &e, Val a, Val b);
Result div(const Fmt &f, const Env &e, Val a, Val b);
Result sqrt(const Fmt &f, const Env &e, Val a);
Result mulAdd(const Fmt &f, const Env &e, Val a, Val b, Val c, int op);
Result roundToInt(const Fmt &f, int mode, bool exact, Val a);
Result convert(const Fmt &src, const Fmt &dst, const Env &e, Val a);
// Float to a 32- or 64-bit integer (result in lo, sign-extended for signed 32-bit results
// stored as their 64-bit value).
Result toInt(const Fmt &f, Val a, bool isSigned, int bits, int mode, bool exact);
Result fromInt(const Fmt &dst, const Env &e, uint64_t v, bool isSigned, int bits);
// Comparisons: which = 0 eq, 1 le, 2 lt; signalling selects invalid for any NaN.
Result compare(const Fmt &f, Val a, Val b, int which, bool signalling);

// The library under test, called the same way; the library's state is set from e.
Result libAdd(const Fmt &f, const Env &e, Val a, Val b, bool sub);
Result libMul(const Fmt &f, const Env &e, Val a, Val b);
Result libDiv(const Fmt &f, const Env &e, Val a, Val b);
Result libSqrt(const Fmt &f, const Env &e, Val a);
Result libMulAdd(const Fmt &f, const Env &e, Val a, Val b, Val c, int op);
Result libRoundToInt(const Fmt &f, int mode, bool exact, Val a);
Result libConvert(const Fmt &src, const Fmt &dst, const Env &e, Val a, bool viaMemory = false);
Result libToInt(const Fmt &f, Val a, bool isSigned, int bits, int mode, bool exact);
Result libFromInt(const Fmt &dst, const Env &e, uint64_t v, bool isSigned, int bits);
Result libCompare(const Fmt &f, Val a, Val b, int which, bool signalling);

// Operand streams: patterns that reach the interesting places of a format (subnormals, the
// overflow and underflow thresholds, ties, cancellation) besides uniformly random ones.
class Gen {
public:
    Gen(const Fmt &f, uint64_t seed) : f_(f), rng_(seed) {}
    Val any();
    Val near(const Val &a);        // close to a in magnitude (cancellation, equal exponents)
    // An operand whose product with a (or quotient of a by it) lands near 2^targetExp.
    Val scaledFor(const Val &a, int targetExp, bool quotient = false);
    uint64_t u64() { return rng_(); }
    unsigned below(unsigned n) { return unsigned(rng_() % n); }
    Val make(bool sign, int bexp, uint64_t frac);
    uint64_t sig();
    const Fmt &fmt() const { return f_; }

private:
    const Fmt &f_;
    std::mt19937_64 rng_;
};

// Edge values of a format: zeros, smallest and largest subnormals and normals, one, values at
// rounding boundaries, infinities, quiet and signalling NaNs with payloads, both signs.
std::vector<Val> edgeValues(const Fmt &f);

}  // namespace sfref
