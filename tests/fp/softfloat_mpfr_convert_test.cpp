// Conversions, rounding to integral values and comparisons of the soft-float library against the
// MPFR-based reference, in every rounding mode, both tininess modes and the alternative
// half-precision mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "fp/softfloat_ref.h"

using namespace sfref;

namespace {

// Cases per random stream. The variable is read with atoi, so text that holds no number gives 0;
// the random loops then run no case and just the edge values are checked.
int streamLength() {
    const char *s = std::getenv("ZLK_SOFTFLOAT_STREAM");
    return s ? std::atoi(s) : 1000000;
}

// Compares bit patterns and flags, so a right value with a wrong flag counts as a failure. The
// text comes as a callback because it is built for reported failures and not for each passing
// case.
struct Checker {
    const Fmt &out;
    int failures = 0;
    void check(const Result &ref, const Result &lib, const std::function<std::string()> &what) {
        if (ref.v == lib.v && ref.flags == lib.flags) return;
        if (++failures > 10) return;
        ADD_FAILURE() << what() << ": expected " << show(out, ref.v) << " flags 0x" << std::hex
                      << int(ref.flags) << ", got " << show(out, lib.v) << " flags 0x"
                      << int(lib.flags);
    }
};

void convertStream(Kind from, Kind to) {
    const Fmt &src = fmt(from), &dst = fmt(to);
    Checker c{dst};
    // The alternative half-precision mode changes how half patterns are read and written, so it is
    // set for pairs with F16 on one side.
    bool halfSide = from == Kind::F16 || to == Kind::F16;
    auto run = [&](const Env &e, Val a, bool viaMemory) {
        c.check(convert(src, dst, e, a), libConvert(src, dst, e, a, viaMemory), [&] {
            return std::string(src.name) + " to " + dst.name + " " + show(src, a) + " mode " +
                   std::to_string(e.mode) + " tininess " + std::to_string(e.tininess) +
                   (e.ahp ? " ahp" : "");
        });
    };
    // The 24 steps are 6 modes, 2 tininess settings and, for half pairs, ahp off and then on. For
    // example m = 20 gives mode 2, tininess (20 / 6) % 2 = 1 and ahp.
    for (int m = 0; m < 24; ++m) {
        Env e;
        e.mode = m % 6;
        e.tininess = (m / 6) % 2;
        e.ahp = halfSide && m >= 12;
        for (const Val &a : edgeValues(src)) run(e, a, m & 1);
    }
    Gen g(src, 0xC0u + unsigned(from) * 8 + unsigned(to));
    int n = streamLength();
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Env e;
        e.mode = int(i % 6);
        e.tininess = int(i / 6 % 2);
        // ahp stays on for 12 cases and off for the next 36, so each block sees every pair of mode
        // and tininess: i = 0 to 11 on, 12 to 47 off.
        e.ahp = halfSide && (i / 12 % 4 == 0);
        Val a = g.any();
        // any() reaches the all-ones exponent just among its few specials, yet with ahp that
        // exponent holds ordinary numbers, so a quarter of the half operands take raw 16-bit
        // patterns.
        if (from == Kind::F16 && g.below(4) == 0) a.lo = g.u64() & 0xFFFF;  // every half pattern
        run(e, a, i & 1);
    }
    EXPECT_EQ(c.failures, 0);
}

void toIntStream(Kind k, bool isSigned, int bits) {
    const Fmt &f = fmt(k);
    Checker c{fmt(Kind::F64)};
    auto run = [&](Val a, int mode, bool exact) {
        c.check(toInt(f, a, isSigned, bits, mode, exact), libToInt(f, a, isSigned, bits, mode, exact), [&] {
            return std::string(f.name) + (isSigned ? " to i" : " to ui") + std::to_string(bits) + " " +
                   show(f, a) + " mode " + std::to_string(mode) + (exact ? " exact" : "");
        });
    };
    Gen g(f, 0x10u + unsigned(k) * 4 + (isSigned ? 2 : 0) + (bits == 64));
    std::vector<Val> vals = edgeValues(f);
    // Integer-conversion limits and halves around them.
    if (k != Kind::F16) {
        // Exponents from bits - 2 to bits + 1 lie on both sides of the signed limit 2^(bits-1) and
        // the unsigned limit 2^bits. Fraction 0 gives the power of two itself, 1 the next value
        // up, all ones the last value before the next power. F16 is left out, since make() would
        // pull its exponents down to the largest finite one.
        for (int s = 0; s < 2; ++s)
            for (int be : {bits - 2, bits - 1, bits, bits + 1})
                for (uint64_t fr : {uint64_t(0), uint64_t(1), ~uint64_t(0), g.u64()}) vals.push_back(g.make(s, f.bias + be, fr));
    }
    for (int m = 0; m < 12; ++m)
        for (const Val &a : vals) run(a, m % 6, m >= 6);
    // The K##_to_int tests run four of these streams, one for each integer type, so together they
    // cost about one full stream.
    int n = streamLength() / 4;
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Val a = g.any();
        if (g.below(2)) {  // magnitudes around the integer range
            int be = f.bias + int(g.below(unsigned(bits) + 4)) - 2;
            // Magnitudes from 0.25 to just under 4, where the mode decides between 0, 1 and their
            // neighbours and where a negative value may still fit an unsigned type by rounding to
            // 0.
            if (g.below(4) == 0) be = f.bias - 2 + int(g.below(4));
            a = g.make(g.u64() & 1, be, g.sig());
        }
        run(a, int(i % 6), (i / 6) & 1);
    }
    EXPECT_EQ(c.failures, 0);
}

void fromIntStream(Kind k, bool isSigned, int bits) {
    const Fmt &f = fmt(k);
    Checker c{f};
    Gen g(f, 0x20u + unsigned(k) * 4 + (isSigned ? 2 : 0) + (bits == 64));
    auto run = [&](const Env &e, uint64_t v) {
        c.check(fromInt(f, e, v, isSigned, bits), libFromInt(f, e, v, isSigned, bits), [&] {
            return std::string(isSigned ? "i" : "ui") + std::to_string(bits) + " to " + f.name + " " +
                   std::to_string(v) + " mode " + std::to_string(e.mode);
        });
    };
    // 65504 is the largest finite half value; 65519 still rounds to it in the nearest modes, while
    // 65520 is the tie with 65536 and overflows. 2^24 + 1 and 2^53 + 1 are the first positive
    // integers that F32 and F64 cannot hold.
    std::vector<uint64_t> vals = {0, 1, 2, 3, 255, 256, 257, 65504, 65505, 65519, 65520, 0x7FFFFFFF, 0x80000000,
                                  0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, ~uint64_t(0),
                                  (1u << 24) + 1, (uint64_t(1) << 53) + 1};
    for (int m = 0; m < 12; ++m) {
        Env e;
        e.mode = m % 6;
        e.tininess = m / 6;
        for (uint64_t v : vals) {
            run(e, v);
            run(e, 0 - v);
        }
    }
    int n = streamLength() / 4;
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Env e;
        e.mode = int(i % 6);
        run(e, g.sig() >> g.below(64));
    }
    EXPECT_EQ(c.failures, 0);
}

void roundToIntStream(Kind k) {
    const Fmt &f = fmt(k);
    Checker c{f};
    Gen g(f, 0x30u + unsigned(k));
    auto run = [&](Val a, int mode, bool exact) {
        c.check(roundToInt(f, mode, exact, a), libRoundToInt(f, mode, exact, a), [&] {
            return std::string(f.name) + " roundToInt " + show(f, a) + " mode " + std::to_string(mode) +
                   (exact ? " exact" : "");
        });
    };
    for (int m = 0; m < 12; ++m)
        for (const Val &a : edgeValues(f)) run(a, m % 6, m >= 6);
    int n = streamLength() / 2;
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Val a = g.any();
        // Exponents from -2 to prec cover values with fraction bits and run past 2^(prec-1), from
        // which all values are integers. For F32 that is 0.25 to just under 2^25.
        if (g.below(2)) a = g.make(g.u64() & 1, f.bias - 2 + int(g.below(unsigned(f.prec) + 3)), g.sig());
        run(a, int(i % 6), (i / 6) & 1);
    }
    EXPECT_EQ(c.failures, 0);
}

void compareStream(Kind k) {
    const Fmt &f = fmt(k);
    Checker c{fmt(Kind::F64)};
    Gen g(f, 0x40u + unsigned(k));
    auto run = [&](Val a, Val b, int which, bool sig) {
        c.check(compare(f, a, b, which, sig), libCompare(f, a, b, which, sig), [&] {
            return std::string(f.name) + " compare " + std::to_string(which) + (sig ? " signalling " : " quiet ") +
                   show(f, a) + ", " + show(f, b);
        });
    };
    std::vector<Val> edges = edgeValues(f);
    // All pairs of edge values, so NaN against number, +0 against -0 and infinities of both signs
    // are covered; w % 3 picks the relation and w from 3 up the signalling form.
    for (const Val &a : edges)
        for (const Val &b : edges)
            for (int w = 0; w < 6; ++w) run(a, b, w % 3, w >= 3);
    int n = streamLength() / 4;
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Val a = g.any();
        Val b = g.below(2) ? g.any() : g.near(a);
        if (g.below(8) == 0) b = a;
        run(a, b, int(i % 3), (i / 3) & 1);
    }
    EXPECT_EQ(c.failures, 0);
}

}  // namespace

// A pair listed here needs a row in kConverts, because libConvert returns a default Result for a
// pair it does not find. BF16 appears as a destination and not as a source, as in that table.
#define SF_CONVERT_TEST(A, B) \
    TEST(SoftfloatMpfrConvert, A##_to_##B) { convertStream(Kind::A, Kind::B); }
SF_CONVERT_TEST(F16, F32)
SF_CONVERT_TEST(F16, F64)
SF_CONVERT_TEST(F16, X80)
SF_CONVERT_TEST(F32, F16)
SF_CONVERT_TEST(F32, F64)
SF_CONVERT_TEST(F32, X80)
SF_CONVERT_TEST(F64, F16)
SF_CONVERT_TEST(F64, F32)
SF_CONVERT_TEST(F64, X80)
SF_CONVERT_TEST(X80, F16)
SF_CONVERT_TEST(X80, F32)
SF_CONVERT_TEST(X80, F64)
SF_CONVERT_TEST(F16, BF16)
SF_CONVERT_TEST(F32, BF16)
SF_CONVERT_TEST(F64, BF16)
SF_CONVERT_TEST(X80, BF16)

#define SF_INT_TESTS(K)                                                                          \
    TEST(SoftfloatMpfrConvert, K##_to_int) {                                                     \
        toIntStream(Kind::K, true, 32);                                                          \
        toIntStream(Kind::K, false, 32);                                                         \
        toIntStream(Kind::K, true, 64);                                                          \
        toIntStream(Kind::K, false, 64);                                                         \
    }                                                                                            \
    TEST(SoftfloatMpfrConvert, int_to_##K) {                                                     \
        fromIntStream(Kind::K, true, 32);                                                        \
        fromIntStream(Kind::K, false, 32);                                                       \
        fromIntStream(Kind::K, true, 64);                                                        \
        fromIntStream(Kind::K, false, 64);                                                       \
    }                                                                                            \
    TEST(SoftfloatMpfrConvert, K##_roundToInt) { roundToIntStream(Kind::K); }                    \
    TEST(SoftfloatMpfrConvert, K##_compare) { compareStream(Kind::K); }

SF_INT_TESTS(F16)
SF_INT_TESTS(F32)
SF_INT_TESTS(F64)
SF_INT_TESTS(X80)

TEST(SoftfloatMpfrConvert, int_to_BF16) {
    // BF16 gets the from-integer tests alone: libToInt, libRoundToInt and libCompare pass it to
    // the f32 functions, which SF_INT_TESTS(F32) already runs.
    fromIntStream(Kind::BF16, true, 32);
    fromIntStream(Kind::BF16, false, 32);
    fromIntStream(Kind::BF16, true, 64);
    fromIntStream(Kind::BF16, false, 64);
}
