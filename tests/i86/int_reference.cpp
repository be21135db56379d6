/*
 * Computes in plain 64-bit and 128-bit arithmetic what an integer node should yield: the result
 * cut to the operand width, the condition flags, and a mask of the flags that carry meaning.
 * refBinop() hands multiplication to refMulop() and division to refDivop() and keeps one half of
 * the pair they return. refDivop() and refDivFaults() rest on the same divide(). No state is kept
 * between calls. Flags outside the defined mask may hold leftovers, so a comparison has to apply
 * the mask first.
 */
#include "int_reference.h"

#include "nmi/nmi_reg.h"

typedef unsigned __int128 u128;
typedef __int128 i128;

namespace {

// Indexes into RefFlags::v; F_CF to F_OF are 1 shifted left by these numbers, so both orders must
// stay the same.
enum { CF = 0, PF, ZF, SF, OF };

// Parity looks at the low byte alone, whatever the width, and is 1 for an even number of set bits:
// 0x03 gives 1, 0x01 gives 0.
inline uint8_t parity(uint64_t v) { return __builtin_parityll(v & 0xff) ? 0 : 1; }
inline uint8_t msb(uint64_t v, unsigned bits) { return (v >> (bits - 1)) & 1; }

// Leaves CF and OF as they were, so callers may set those before or after this call.
void resultFlags(RefFlags &f, uint64_t r, unsigned bits) {
    r &= maskBits(bits);
    f.v[ZF] = r == 0;
    f.v[SF] = msb(r, bits);
    f.v[PF] = parity(r);
}

struct Arith {
    uint64_t r;
    uint8_t cf, of;
};

// Carry is the bit just above the width in the exact unsigned sum; overflow means that the exact
// signed sum differs from the sign-extended result. With 8 bits, 0x7f + 0x01 gives r 0x80, CF 0,
// and OF 1 because 128 is not -128.
Arith add(uint64_t a, uint64_t b, unsigned c, unsigned bits) {
    uint64_t m = maskBits(bits);
    a &= m;
    b &= m;
    u128 sum = (u128)a + b + c;
    uint64_t r = (uint64_t)sum & m;
    i128 ss = (i128)(int64_t)signExt(a, bits) + (int64_t)signExt(b, bits) + c;
    return {r, (uint8_t)((sum >> bits) & 1), (uint8_t)(ss != (i128)(int64_t)signExt(r, bits))};
}

// The borrow test widens b before adding c: at 64 bits, b = ~0 with a borrow in would otherwise
// wrap to 0 and lose the carry. With 8 bits, 0x00 - 0x01 gives 0xff, CF 1, OF 0.
Arith sub(uint64_t a, uint64_t b, unsigned c, unsigned bits) {
    uint64_t m = maskBits(bits);
    a &= m;
    b &= m;
    uint64_t r = (a - b - c) & m;
    i128 ss = (i128)(int64_t)signExt(a, bits) - (int64_t)signExt(b, bits) - c;
    return {r, (uint8_t)((u128)a < (u128)b + c), (uint8_t)(ss != (i128)(int64_t)signExt(r, bits))};
}

RefResult fromArith(const Arith &x, unsigned bits) {
    RefResult out;
    out.r = x.r;
    resultFlags(out.f, x.r, bits);
    out.f.v[CF] = x.cf;
    out.f.v[OF] = x.of;
    out.defined = F_ALL;
    return out;
}

// Undefined for zero, like lowestSet(), so callers test the value first.
unsigned highestSet(uint64_t v) { return 63 - __builtin_clzll(v); }
unsigned lowestSet(uint64_t v) { return __builtin_ctzll(v); }

uint64_t reverseBits(uint64_t v, unsigned bits) {
    uint64_t r = 0;
    for (unsigned i = 0; i < bits; i++)
        if (v & (1ull << i))
            r |= 1ull << (bits - 1 - i);
    return r;
}

uint64_t byteSwap(uint64_t v, unsigned bits) {
    uint64_t r = 0;
    for (unsigned i = 0; i < bits / 8; i++)
        r |= ((v >> (8 * i)) & 0xff) << (bits - 8 - 8 * i);
    return r;
}

} // namespace

// The listed nodes have no case in refBinop(), which returns defined = 0 for them. The default
// branch depends on the node numbering: NMI_AESENC1 and whatever follows it count as unknown.
bool refBinopKnown(uint32_t op) {
    switch (op) {
    case NMI_RSBB:
    case NMI_RSUB:
    case NMI_RSUBSQ:
    case NMI_RSBBSQ:
    case NMI_RSUBUQ:
    case NMI_RSBBUQ:
    case NMI_RSUBSH:
    case NMI_RSUBUH:
    case NMI_RSUBSHR:
    case NMI_RSUBUHR:
    case NMI_IMULSU:
    case NMI_IMULUS:
    case NMI_PMUL:
        return false;
    default:
        return op < NMI_AESENC1;
    }
}

// Reduces a constant count without changing the result or the carry. It may replace op by the
// opposite rotate, so the caller has to use both outputs.
uint64_t adjustConstCount(uint32_t &op, unsigned bits, uint64_t count) {
    switch (op) {
    case NMI_ROL:
    case NMI_ROR:
        // A nonzero multiple of the width becomes the width and not 0, because a count of 0 would
        // leave CF untouched. With 8 bits, 16 becomes 8 and 19 becomes 3.
        if (count >= bits)
            count = count % bits ? count % bits : bits;
        return count;
    case NMI_RCL:
    case NMI_RCR:
        // The carry is part of the ring, so the period is bits + 1. With 8 bits, RCL by 7 turns
        // into RCR by 2, and RCL by 9 into a count of 0.
        if (count >= bits)
            count %= bits + 1;
        if (count > bits / 2) {
            op = op == NMI_RCL ? NMI_RCR : NMI_RCL;
            count = bits + 1 - count;
        }
        return count;
    case NMI_SHL:
    case NMI_SHR:
        // A count equal to the width still moves an operand bit into CF, whereas larger counts
        // give CF 0, so bits + 1 stands for all of those.
        return count > bits + 1 ? bits + 1 : count;
    case NMI_SAR:
        return count > bits ? bits : count;
    default:
        return count;
    }
}

// b is not masked up front because for shifts and rotates it is a count. cin matters to the nodes
// that take a carry in, and to shifts and rotates by 0, which pass it on as CF.
RefResult refBinop(uint32_t op, unsigned bits, uint64_t a, uint64_t b, unsigned cin) {
    uint64_t m = maskBits(bits);
    a &= m;
    int64_t maxS = (int64_t)(m >> 1), minS = -maxS - 1;
    RefResult out;
    switch (op) {
    case NMI_ADD:
        return fromArith(add(a, b, 0, bits), bits);
    case NMI_ADC:
        return fromArith(add(a, b, cin, bits), bits);
    case NMI_SUB:
    case NMI_CMP:
        return fromArith(sub(a, b, 0, bits), bits);
    case NMI_SBB:
        return fromArith(sub(a, b, cin, bits), bits);
    case NMI_ADDSQ:
    case NMI_ADCSQ:
    case NMI_SUBSQ:
    case NMI_SBBSQ:
    case NMI_ADDUQ:
    case NMI_ADCUQ:
    case NMI_SUBUQ:
    case NMI_SBBUQ: {
        bool isAdd = op == NMI_ADDSQ || op == NMI_ADCSQ || op == NMI_ADDUQ || op == NMI_ADCUQ;
        bool carry = op == NMI_ADCSQ || op == NMI_SBBSQ || op == NMI_ADCUQ || op == NMI_SBBUQ;
        Arith x = isAdd ? add(a, b, carry ? cin : 0, bits) : sub(a, b, carry ? cin : 0, bits);
        out = fromArith(x, bits);
        // Relies on the signed saturating nodes being numbered before the unsigned ones. After an
        // overflow the wrapped sign is the wrong one, so it selects the opposite limit: with 8
        // bits, 0x7f + 0x01 wraps to 0x80 and yields 0x7f. The flags stay those of the wrapped
        // result.
        if (op <= NMI_SBBSQ) {
            if (x.of)
                out.r = (uint64_t)(msb(x.r, bits) ? maxS : minS) & m;
        } else if (x.cf) {
            out.r = isAdd ? m : 0;
        }
        return out;
    }
    case NMI_ADDSH:
    case NMI_SUBSH:
    case NMI_ADDUH:
    case NMI_SUBUH:
    case NMI_ADDSHR:
    case NMI_SUBSHR:
    case NMI_ADDUHR:
    case NMI_SUBUHR: {
        bool isAdd = op == NMI_ADDSH || op == NMI_ADDUH || op == NMI_ADDSHR || op == NMI_ADDUHR;
        bool isSigned = op == NMI_ADDSH || op == NMI_SUBSH || op == NMI_ADDSHR || op == NMI_SUBSHR;
        bool rounded = op >= NMI_ADDSHR;
        Arith x = isAdd ? add(a, b, 0, bits) : sub(a, b, 0, bits);
        // The bit above the result: the true sign of the exact value, or the carry or borrow when
        // unsigned. With 8 bits unsigned, 0xff + 0x01 leaves r 0 and carry 1, so the half is 0x80.
        uint64_t top = isSigned ? (uint64_t)(msb(x.r, bits) ^ x.of) : x.cf;
        uint64_t half = (x.r >> 1) | top << (bits - 1);
        uint64_t round = x.r & 1;
        out.r = rounded ? (half + round) & m : half;
        resultFlags(out.f, out.r, bits);
        // CF is the bit that halving drops, in the rounding forms too: 1 + 2 gives 1, or 2 when
        // rounded, both with CF 1.
        out.f.v[CF] = (uint8_t)round;
        out.defined = F_CF | F_PF | F_ZF | F_SF;
        return out;
    }
    case NMI_OR:
    case NMI_AND:
    case NMI_XOR:
    case NMI_ORN:
    case NMI_ANDN:
    case NMI_XORN:
    case NMI_NOR:
    case NMI_NAND:
    case NMI_XNOR: {
        uint64_t bb = (op == NMI_ORN || op == NMI_ANDN || op == NMI_XORN) ? ~b : b;
        uint64_t r = op == NMI_OR || op == NMI_ORN || op == NMI_NOR      ? a | bb
                     : op == NMI_AND || op == NMI_ANDN || op == NMI_NAND ? a & bb
                                                                         : a ^ bb;
        if (op == NMI_NOR || op == NMI_NAND || op == NMI_XNOR)
            r = ~r;
        out.r = r & m;
        resultFlags(out.f, out.r, bits);
        out.defined = F_PF | F_ZF | F_SF;
        return out;
    }
    case NMI_IMUL:
    case NMI_MUL: {
        RefResult w = refMulop(op, bits, a, b);
        out.r = w.r2;
        out.f = w.f;
        // CF and OF still tell whether the full product fitted; the other three flags are redone
        // for the low half that is returned.
        resultFlags(out.f, out.r, bits);
        out.defined = F_ALL;
        return out;
    }
    case NMI_IDIV:
    case NMI_DIV:
    case NMI_IREM:
    case NMI_REM: {
        bool isSigned = op == NMI_IDIV || op == NMI_IREM;
        // refDivop() takes only NMI_IDIV as signed, so the remainder nodes are mapped first. A
        // faulting division comes back as 0; refDivFaults() tells it from a real 0.
        RefResult d = refDivop(isSigned ? NMI_IDIV : NMI_DIV, bits, false, 0, a, b);
        out.r = (op == NMI_IDIV || op == NMI_DIV) ? d.r : d.r2;
        resultFlags(out.f, out.r, bits);
        out.defined = F_PF | F_ZF | F_SF;
        return out;
    }
    case NMI_ROL:
    case NMI_ROR: {
        unsigned k = (unsigned)(b % bits);
        uint64_t r = a;
        if (k)
            r = op == NMI_ROL ? ((a << k) | (a >> (bits - k))) & m
                              : ((a >> k) | (a << (bits - k))) & m;
        out.r = r;
        resultFlags(out.f, r, bits);
        // CF depends on the unreduced count: rotating 8 bits by 8 returns a unchanged but still
        // copies a bit into CF, while a count of 0 keeps cin.
        out.f.v[CF] = b == 0 ? (uint8_t)cin : op == NMI_ROL ? (uint8_t)(r & 1) : msb(r, bits);
        out.defined = F_CF | F_PF | F_ZF | F_SF;
        return out;
    }
    case NMI_RCL:
    case NMI_RCR: {
        unsigned k = (unsigned)(b % (bits + 1));
        uint64_t v = a;
        uint8_t c = (uint8_t)cin;
        for (unsigned i = 0; i < k; i++) {
            uint8_t nc;
            if (op == NMI_RCL) {
                nc = msb(v, bits);
                v = ((v << 1) | c) & m;
            } else {
                nc = v & 1;
                v = (v >> 1) | (uint64_t)c << (bits - 1);
            }
            c = nc;
        }
        out.r = v;
        resultFlags(out.f, v, bits);
        out.f.v[CF] = c;
        out.defined = F_CF | F_PF | F_ZF | F_SF;
        return out;
    }
    case NMI_SHL:
    case NMI_SHR:
    case NMI_SAR: {
        uint64_t r;
        uint8_t c;
        uint8_t sign = msb(a, bits);
        if (b == 0) {
            r = a;
            c = (uint8_t)cin;
        } else if (op == NMI_SAR) {
            if (b >= bits) {
                r = sign ? m : 0;
                c = sign;
            } else {
                r = (uint64_t)((int64_t)signExt(a, bits) >> b) & m;
                c = (a >> (b - 1)) & 1;
            }
        } else if (b > bits) {
            r = 0;
            c = 0;
        } else if (b == bits) {
            r = 0;
            c = op == NMI_SHL ? (uint8_t)(a & 1) : sign;
        } else if (op == NMI_SHL) {
            r = (a << b) & m;
            c = (a >> (bits - b)) & 1;
        } else {
            r = a >> b;
            c = (a >> (b - 1)) & 1;
        }
        out.r = r;
        resultFlags(out.f, r, bits);
        out.f.v[CF] = c;
        out.defined = F_CF | F_PF | F_ZF | F_SF;
        return out;
    }
    case NMI_SHLSQ:
    case NMI_SHLUQ: {
        // One bit at a time, stopping at the first overflow (signed) or carry (unsigned).
        uint64_t v = a;
        uint8_t cf = 0, of = 0;
        // cf and of describe the last step taken. With 8 bits, SHLSQ of 0x30 by 3 reaches 0x60,
        // then 0xc0 with of set, and stops; the set sign bit then selects 0x7f. Going on could
        // shift the evidence out.
        for (uint64_t i = 1; i <= b; i++) {
            cf = msb(v, bits);
            v = (v << 1) & m;
            of = msb(v, bits) ^ cf;
            if (i < b && (op == NMI_SHLSQ ? of : cf))
                break;
        }
        if (op == NMI_SHLSQ && of)
            v = (uint64_t)(msb(v, bits) ? maxS : minS) & m;
        if (op == NMI_SHLUQ && cf)
            v = m;
        out.r = v;
        resultFlags(out.f, v, bits);
        out.f.v[CF] = cf;
        out.f.v[OF] = of;
        out.defined = F_ALL;
        return out;
    }
    case NMI_SHRR:
    case NMI_SARR: {
        uint64_t shifted, round = 0;
        if (b == 0) {
            shifted = a;
        } else if (op == NMI_SHRR) {
            if (b > bits) {
                shifted = 0;
            } else if (b == bits) {
                shifted = 0;
                round = msb(a, bits);
            } else {
                shifted = a >> b;
                round = (a >> (b - 1)) & 1;
            }
        } else {
            int64_t x = (int64_t)signExt(a, bits);
            // Narrow operands are shifted as sign-extended values of at least 32 bits. Past that
            // width a negative value gives ~0 plus a round of 1, which is 0; 8-bit 0x80 by 8
            // already ends the same way.
            unsigned B = bits > 32 ? bits : 32;
            if (b >= B) {
                shifted = x < 0 ? ~0ull : 0;
                round = x < 0;
            } else {
                shifted = (uint64_t)(x >> b);
                round = ((uint64_t)x >> (b - 1)) & 1;
            }
        }
        out.r = (shifted + round) & m;
        resultFlags(out.f, out.r, bits);
        out.f.v[CF] = (uint8_t)round;
        out.defined = F_CF | F_PF | F_ZF | F_SF;
        return out;
    }
    case NMI_IMIN:
    case NMI_MIN:
    case NMI_IMAX:
    case NMI_MAX: {
        b &= m;
        bool less = (op == NMI_IMIN || op == NMI_IMAX)
                        ? (int64_t)signExt(a, bits) < (int64_t)signExt(b, bits)
                        : a < b;
        out.r = (op == NMI_IMIN || op == NMI_MIN) == less ? a : b;
        resultFlags(out.f, out.r, bits);
        out.defined = F_PF | F_ZF | F_SF;
        return out;
    }
    default:
        return out;
    }
}

RefResult refUnop(uint32_t op, unsigned bits, uint64_t a) {
    uint64_t m = maskBits(bits);
    a &= m;
    uint64_t minS = 1ull << (bits - 1), maxS = minS - 1;
    RefResult out;
    out.defined = F_PF | F_ZF | F_SF;
    // CF and OF of subtracting v from 0: a borrow unless v is 0, and an overflow just for the most
    // negative value.
    auto negFlags = [&](uint64_t v) {
        out.f.v[CF] = v != 0;
        out.f.v[OF] = v == minS;
        out.defined = F_ALL;
    };
    switch (op) {
    case NMI_MOV:
        out.r = a;
        break;
    case NMI_SWP:
        out.r = byteSwap(a, bits);
        break;
    case NMI_NOT:
        out.r = ~a & m;
        break;
    case NMI_RBIT:
        out.r = reverseBits(a, bits);
        break;
    case NMI_NEG:
    case NMI_NEGSQ:
        out.r = (0 - a) & m;
        negFlags(a);
        resultFlags(out.f, out.r, bits);
        // Saturation comes after the flags, which stay those of the wrapped value: 8-bit 0x80
        // returns 0x7f with SF and OF set.
        if (op == NMI_NEGSQ && a == minS)
            out.r = maxS;
        return out;
    case NMI_ABS:
    case NMI_ABSSQ:
        if (msb(a, bits)) {
            out.r = (0 - a) & m;
            negFlags(a);
        } else {
            out.r = a;
            out.defined = F_ALL;
        }
        resultFlags(out.f, out.r, bits);
        if (op == NMI_ABSSQ && a == minS)
            out.r = maxS;
        return out;
    case NMI_CNTO:
    case NMI_CNTZ: {
        unsigned n = (unsigned)__builtin_popcountll(a);
        out.r = op == NMI_CNTO ? n : bits - n;
        out.defined = F_PF | F_ZF;
        break;
    }
    case NMI_CLZ:
    case NMI_CLO: {
        uint64_t x = op == NMI_CLO ? ~a & m : a;
        // Zero has no highest set bit and yields the width; 8-bit 0x10 gives 7 - 4 = 3.
        out.r = x ? bits - 1 - highestSet(x) : bits;
        out.defined = F_PF | F_ZF;
        break;
    }
    case NMI_CLS: {
        uint64_t y = (msb(a, bits) ? ~a : a) & m;
        // Counts the copies of the sign below the top bit: 8-bit 0xf0 inverts to 0x0f with highest
        // bit 3, so 8 - 2 - 3 = 3. Both 0x00 and 0xff give 7.
        out.r = y ? bits - 2 - highestSet(y) : bits - 1;
        out.defined = F_PF | F_ZF;
        break;
    }
    case NMI_CTZ:
    case NMI_CTO:
    case NMI_BSFO:
    case NMI_BSFZ: {
        uint64_t x = (op == NMI_CTO || op == NMI_BSFZ) ? ~a & m : a;
        out.r = x ? lowestSet(x) : bits;
        out.defined = F_PF | F_ZF;
        break;
    }
    case NMI_BSRO:
    case NMI_BSRZ: {
        uint64_t x = op == NMI_BSRZ ? ~a & m : a;
        out.r = x ? highestSet(x) : bits;
        out.defined = F_PF | F_ZF;
        break;
    }
    default:
        break;
    }
    resultFlags(out.f, out.r, bits);
    return out;
}

RefResult refMulop(uint32_t op, unsigned bits, uint64_t a, uint64_t b) {
    uint64_t m = maskBits(bits);
    a &= m;
    b &= m;
    i128 sa = (int64_t)signExt(a, bits), sb = (int64_t)signExt(b, bits);
    i128 full;
    switch (op) {
    case NMI_IMUL:
        full = sa * sb;
        break;
    case NMI_IMULSU:
        full = sa * (i128)b;
        break;
    case NMI_IMULUS:
        full = (i128)a * sb;
        break;
    default:
        full = (i128)((u128)a * b);
    }
    RefResult out;
    uint64_t low = (uint64_t)full & m, high = (uint64_t)((u128)full >> bits) & m;
    out.r = high;
    out.r2 = low;
    // A signed product fits when the high half merely repeats the sign of the low one: 8-bit 0x40
    // * 0x02 = 0x0080 sets CF and OF, 0xff * 0x02 = 0xfffe does not. The other forms test for a
    // nonzero high half.
    uint8_t over = op == NMI_IMUL ? high != (msb(low, bits) ? m : 0) : high != 0;
    out.f.v[CF] = out.f.v[OF] = over;
    out.f.v[ZF] = (low | high) == 0;
    out.f.v[SF] = msb(high, bits);
    out.f.v[PF] = bits == 64 && high ? parity(high) : parity(low);
    out.defined = F_ALL;
    return out;
}

// Returns false and leaves q and r untouched for a zero divisor or a quotient that does not fit
// the width. refDivop() then keeps the zeros its result started with.
static bool divide(bool isSigned, unsigned bits, bool hasHigh, uint64_t high, uint64_t low,
                   uint64_t d, uint64_t &q, uint64_t &r) {
    uint64_t m = maskBits(bits);
    d &= m;
    if (!d)
        return false;
    if (isSigned) {
        i128 n = hasHigh ? (i128)(((u128)(high & m) << bits) | (low & m))
                         : (i128)(int64_t)signExt(low, bits);
        // Moves the sign of the double-width dividend up to bit 127 and back, so that 8-bit
        // 0xff:0xfe becomes -2 and not 65534.
        if (hasHigh && bits < 64)
            n = (i128)((n << (128 - 2 * bits)) >> (128 - 2 * bits));
        i128 dd = (int64_t)signExt(d, bits);
        i128 qq = n / dd, rr = n % dd;
        i128 lim = (i128)1 << (bits - 1);
        // With 8 bits, -128 / -1 is 128, one past the largest quotient, so it fails.
        if (qq >= lim || qq < -lim)
            return false;
        q = (uint64_t)qq & m;
        r = (uint64_t)rr & m;
    } else {
        u128 n = hasHigh ? ((u128)(high & m) << bits) | (low & m) : (u128)(low & m);
        u128 qq = n / d, rr = n % d;
        if (qq > m)
            return false;
        q = (uint64_t)qq;
        r = (uint64_t)rr;
    }
    return true;
}

RefResult refDivop(uint32_t op, unsigned bits, bool hasHigh, uint64_t high, uint64_t low,
                   uint64_t divisor) {
    RefResult out;
    divide(op == NMI_IDIV, bits, hasHigh, high, low, divisor, out.r, out.r2);
    resultFlags(out.f, out.r, bits);
    out.defined = F_PF | F_ZF | F_SF;
    return out;
}

bool refDivFaults(uint32_t op, unsigned bits, bool hasHigh, uint64_t high, uint64_t low,
                  uint64_t divisor) {
    uint64_t q, r;
    bool isSigned = op == NMI_IDIV || op == NMI_IREM;
    return !divide(isSigned, bits, hasHigh, high, low, divisor, q, r);
}

bool refCond(unsigned cond, const RefFlags &f) {
    bool v;
    // The upper bits pick the test and the low bit inverts it, as in the x86 condition encoding: 4
    // is ZF set, 5 is ZF clear. The defined mask is not looked at, so the caller has to choose
    // conditions whose flags are defined.
    switch (cond >> 1) {
    case 0:
        v = f.v[OF];
        break;
    case 1:
        v = f.v[CF];
        break;
    case 2:
        v = f.v[ZF];
        break;
    case 3:
        v = f.v[CF] || f.v[ZF];
        break;
    case 4:
        v = f.v[SF];
        break;
    case 5:
        v = f.v[PF];
        break;
    case 6:
        v = f.v[SF] != f.v[OF];
        break;
    default:
        v = f.v[ZF] || f.v[SF] != f.v[OF];
        break;
    }
    return (cond & 1) ? !v : v;
}
