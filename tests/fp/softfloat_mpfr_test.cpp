// The soft-float library against the MPFR-based reference: every operation of every format in
// all six rounding modes and both tininess modes, on the cross product of edge values and on a
// seeded random stream of operands per operation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "fp/softfloat_ref.h"

using namespace sfref;

namespace {

// Operands per operation of the random streams (override with ZLK_SOFTFLOAT_STREAM).
int streamLength() {
    const char *s = std::getenv("ZLK_SOFTFLOAT_STREAM");
    return s ? std::atoi(s) : 1000000;
}

// checked counts passing cases too and is printed when a stream fails. The eleventh mismatch is
// not reported but raises failures to 11, which ends the random loops.
struct Checker {
    const Fmt &out;
    int failures = 0;
    long checked = 0;
    void check(const Result &ref, const Result &lib, const std::function<std::string()> &what) {
        ++checked;
        if (ref.v == lib.v && ref.flags == lib.flags) return;
        if (++failures > 10) return;
        ADD_FAILURE() << what() << ": expected " << show(out, ref.v) << " flags 0x" << std::hex
                      << int(ref.flags) << ", got " << show(out, lib.v) << " flags 0x"
                      << int(lib.flags);
    }
};

std::string envText(const Env &e) {
    std::ostringstream o;
    o << "mode " << e.mode << " tininess " << e.tininess << (e.ahp ? " ahp" : "");
    return o.str();
}

// The mode changes fastest and the pair repeats every 12 indices: i = 8 gives mode 2 and tininess
// 1. ahp keeps the default of Env.
Env envOf(long i) {
    Env e;
    e.mode = int(i % 6);
    e.tininess = int((i / 6) % 2);
    return e;
}

enum class Op { Add, Sub, Mul, Div };

void binaryOp(Kind k, Op op) {
    const Fmt &f = fmt(k);
    Checker c{f};
    auto run = [&](const Env &e, Val a, Val b) {
        Result ref, lib;
        switch (op) {
        case Op::Add: ref = add(f, e, a, b, false); lib = libAdd(f, e, a, b, false); break;
        case Op::Sub: ref = add(f, e, a, b, true); lib = libAdd(f, e, a, b, true); break;
        case Op::Mul: ref = mul(f, e, a, b); lib = libMul(f, e, a, b); break;
        case Op::Div: ref = div(f, e, a, b); lib = libDiv(f, e, a, b); break;
        }
        c.check(ref, lib, [&] {
            return std::string(f.name) + " op " + std::to_string(int(op)) + " " + show(f, a) + ", " +
                   show(f, b) + " " + envText(e);
        });
    };
    std::vector<Val> edges = edgeValues(f);
    // The 48 edge values in all pairs and 12 environments make 27648 checks.
    for (int m = 0; m < 12; ++m)
        for (const Val &a : edges)
            for (const Val &b : edges) run(envOf(m), a, b);
    Gen g(f, 0x5EED0000u + unsigned(k) * 16 + unsigned(op));
    int n = streamLength();
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Val a = g.any(), b;
        // Four in ten pairs are independent. For Mul and Div three in ten aim the result at emin
        // or up to prec + 2 binades below it, for F32 from 2^-126 to 2^-152, to reach subnormal
        // results and underflow; for Add and Sub they use near() to get cancellation. The rest aim
        // at an exponent close to emax, for overflow.
        unsigned pick = g.below(10);
        if (pick < 4) b = g.any();
        else if (pick < 7 && (op == Op::Add || op == Op::Sub)) b = g.near(a);
        else if (pick < 7) b = g.scaledFor(a, f.emin - int(g.below(unsigned(f.prec) + 3)), op == Op::Div);
        else b = g.scaledFor(a, f.emax - 1 + int(g.below(3)), op == Op::Div);
        run(envOf(i), a, b);
    }
    EXPECT_EQ(c.failures, 0) << c.checked << " checked";
}

void sqrtOp(Kind k) {
    const Fmt &f = fmt(k);
    Checker c{f};
    auto run = [&](const Env &e, Val a) {
        c.check(sqrt(f, e, a), libSqrt(f, e, a), [&] { return std::string(f.name) + " sqrt " + show(f, a) + " " + envText(e); });
    };
    for (int m = 0; m < 12; ++m)
        for (const Val &a : edgeValues(f)) run(envOf(m), a);
    Gen g(f, 0x50A7u + unsigned(k));
    int n = streamLength();
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Val a = g.any();
        // A negative nonzero number just gives the invalid NaN, so nine in ten operands have their
        // sign cleared. The sign sits in hi for X80 and in the top bit of lo for the others.
        if (g.below(10)) {  // mostly positive operands
            if (k == Kind::X80) a.hi &= 0x7FFF;
            else a.lo &= ~(uint64_t(1) << (f.bits - 1));
        }
        run(envOf(i), a);
    }
    EXPECT_EQ(c.failures, 0) << c.checked << " checked";
}

void mulAddOp(Kind k) {
    const Fmt &f = fmt(k);
    Checker c{f};
    auto run = [&](const Env &e, Val a, Val b, Val cc, int op) {
        c.check(mulAdd(f, e, a, b, cc, op), libMulAdd(f, e, a, b, cc, op), [&] {
            return std::string(f.name) + " mulAdd " + show(f, a) + ", " + show(f, b) + ", " + show(f, cc) +
                   " op " + std::to_string(op) + " " + envText(e);
        });
    };
    std::vector<Val> edges = edgeValues(f);
    Gen g(f, 0xFAu + unsigned(k));
    // Each pair of edge values gets four random choices of addend, op and environment instead of
    // all of them: 48 * 48 * 4 = 9216 cases.
    for (const Val &a : edges)
        for (const Val &b : edges)
            for (int j = 0; j < 4; ++j) run(envOf(g.below(12)), a, b, edges[g.below(unsigned(edges.size()))], int(g.below(8)));
    int n = streamLength();
    for (long i = 0; i < n && c.failures <= 10; ++i) {
        Val a = g.any(), b = g.below(2) ? g.any() : g.scaledFor(a, g.below(2) ? f.emin : f.emax);
        Val cc;
        unsigned pick = g.below(10);
        if (pick < 3) {
            cc = g.any();
        } else {
            // Close to the product: cancellation and ties between the product and the addend.
            Env rz;
            // Mode 3 truncates, so a product beyond the range is due to come back as the largest
            // finite value instead of infinity and still gives near() a finite starting point.
            rz.mode = 3;
            Result p = libMul(f, rz, a, b);
            cc = classify(f, p.v) == kFinite ? g.near(p.v) : g.any();
            // Picks 3 to 5 draw the addend near a nonzero product pattern, infinite or NaN
            // included; near() clamps the exponent below the all-ones one, so the addend itself is
            // finite.
            if (pick < 6) cc = p.v.lo || p.v.hi ? g.near(p.v) : cc;
        }
        // op moves on after a full round of 12 environments, so the combinations repeat every 96
        // cases: i = 40 has mode 4, tininess 0 and op 3.
        run(envOf(i), a, b, cc, int(i / 12 % 8));
    }
    EXPECT_EQ(c.failures, 0) << c.checked << " checked";
}

}  // namespace

// mulAdd is kept out of this macro because libMulAdd has no call for X80; its tests are listed one
// by one below.
#define SF_ARITH_TESTS(K)                                                                        \
    TEST(SoftfloatMpfr, K##_add) { binaryOp(Kind::K, Op::Add); }                                 \
    TEST(SoftfloatMpfr, K##_sub) { binaryOp(Kind::K, Op::Sub); }                                 \
    TEST(SoftfloatMpfr, K##_mul) { binaryOp(Kind::K, Op::Mul); }                                 \
    TEST(SoftfloatMpfr, K##_div) { binaryOp(Kind::K, Op::Div); }                                 \
    TEST(SoftfloatMpfr, K##_sqrt) { sqrtOp(Kind::K); }

SF_ARITH_TESTS(F16)
SF_ARITH_TESTS(BF16)
SF_ARITH_TESTS(F32)
SF_ARITH_TESTS(F64)
SF_ARITH_TESTS(X80)

TEST(SoftfloatMpfr, F16_mulAdd) { mulAddOp(Kind::F16); }
TEST(SoftfloatMpfr, BF16_mulAdd) { mulAddOp(Kind::BF16); }
TEST(SoftfloatMpfr, F32_mulAdd) { mulAddOp(Kind::F32); }
TEST(SoftfloatMpfr, F64_mulAdd) { mulAddOp(Kind::F64); }
