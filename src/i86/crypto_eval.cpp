// Carry-less multiplication and the AES round transformations in plain C, for hosts without
// PCLMULQDQ or AES-NI and for the steps no host instruction performs. The AES tables are derived
// once from the field arithmetic rather than written out.
#include "i86/crypto_eval.h"

#include <array>
#include <cstring>

namespace {

// Carry-less multiply
// ---------------------------------------------------------------------------------------------

template <typename T> void pmul(void *block) {
    // Width of one element in bits; the block is two elements long, so 2 bytes for the 8-bit form
    // and 16 for the 64-bit one.
    constexpr unsigned N = sizeof(T) * 8;
    T e[2];
    memcpy(e, block, sizeof e);
    uint64_t a = e[0], b = e[1];
    uint64_t lo = 0, hi = 0;
    // Long multiplication with XOR in place of addition, so no carries arise: 3 times 3 is 3 ^ 6 =
    // 5. The loop stops once b has no set bits left.
    for (unsigned i = 0; b; i++, b >>= 1) {
        if (!(b & 1))
            continue;
        // a shifted left by i as a 2N-bit value, split at N bits.
        if (N == 64) {
            lo ^= a << i;
            // The case i = 0 is split off because a shift by 64 is undefined; nothing spills into
            // the high half then.
            hi ^= i ? a >> (64 - i) : 0;
        } else {
            uint64_t p = a << i;
            lo ^= p;
        }
    }
    if (N < 64) {
        // For narrower elements the whole product fits in lo. At 8 bits, 0x80 times 0x80 gives
        // 0x4000, so element 0 becomes 0x00 and element 1 becomes 0x40.
        hi = lo >> N;
    }
    e[0] = (T)lo;
    e[1] = (T)hi;
    memcpy(block, e, sizeof e);
}

// AES
// ---------------------------------------------------------------------------------------------

constexpr uint8_t xtime(uint8_t a) { return (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

// Multiplies in the AES field by shift and add, with xtime reducing after each doubling. For
// gmul(0x80, 2), a becomes 0x1b on the first round and is added to r on the second, giving 0x1b.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// Lookup tables for the byte substitution in both directions and for the column-mixing factors,
// all filled by the constructor.
struct AESTables {
    uint8_t sbox[256], inv_sbox[256];
    uint8_t multiply_by_2[256], multiply_by_3[256], multiply_by_9[256], multiply_by_11[256],
        multiply_by_13[256], multiply_by_14[256];

    AESTables() {
        for (unsigned x = 0; x < 256; x++) {
            // The multiplicative inverse (0 for 0), then the affine transformation.
            uint8_t inv = 0;
            // Tries each y until the product is 1. x = 0 has no inverse, so the loop is skipped
            // and inv stays 0.
            for (unsigned y = 1; x && y < 256; y++) {
                if (gmul((uint8_t)x, (uint8_t)y) == 1) {
                    inv = (uint8_t)y;
                    break;
                }
            }
            uint8_t s = inv;
            for (unsigned k = 1; k < 5; k++) {
                // Each term is inv rotated left by k bits. For x = 1, inv is 1, the five terms XOR
                // to 0x1F, and adding 0x63 gives 0x7C.
                s ^= (uint8_t)((inv << k) | (inv >> (8 - k)));
            }
            s ^= 0x63;
            sbox[x] = s;
            // No two x share an s, so the 256 rounds fill the inverse table completely:
            // inv_sbox[0x7C] is 1.
            inv_sbox[s] = (uint8_t)x;
            multiply_by_2[x] = gmul((uint8_t)x, 2);
            multiply_by_3[x] = gmul((uint8_t)x, 3);
            multiply_by_9[x] = gmul((uint8_t)x, 9);
            multiply_by_11[x] = gmul((uint8_t)x, 11);
            multiply_by_13[x] = gmul((uint8_t)x, 13);
            multiply_by_14[x] = gmul((uint8_t)x, 14);
        }
    }
};

const AESTables &tables() {
    // Built on the first call; C++ guarantees a single initialization even if threads race to it.
    static const AESTables t;
    return t;
}

// As a parameter this decays to a pointer, so the step functions change the caller's block in
// place.
typedef uint8_t State[16];

// s'[r][c] = s[r][(c + r) mod 4], with byte 4c + r holding row r of column c.
void AESShiftRows(State s) {
    // A separate copy is needed because bytes move in cycles. Row 1 takes t[1] from s[5] and t[13]
    // from s[1].
    State t;
    for (unsigned c = 0; c < 4; c++)
        for (unsigned r = 0; r < 4; r++)
            t[4 * c + r] = s[4 * ((c + r) % 4) + r];
    memcpy(s, t, 16);
}

// Uses the index pair of AESShiftRows with the sides swapped, so s[1] goes back to t[5].
void AESInvShiftRows(State s) {
    State t;
    for (unsigned c = 0; c < 4; c++)
        for (unsigned r = 0; r < 4; r++)
            t[4 * ((c + r) % 4) + r] = s[4 * c + r];
    memcpy(s, t, 16);
}

void subBytes(State s, const uint8_t *box) {
    for (unsigned i = 0; i < 16; i++)
        s[i] = box[s[i]];
}

// Replaces each column by its product with the fixed AES matrix; the column 1, 0, 0, 0 becomes 2,
// 1, 1, 3.
void AESMixColumns(State s) {
    const AESTables &t = tables();
    for (unsigned c = 0; c < 4; c++) {
        uint8_t *a = s + 4 * c;
        // All four inputs are saved first, since each output depends on all of them.
        uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a[0] = t.multiply_by_2[a0] ^ t.multiply_by_3[a1] ^ a2 ^ a3;
        a[1] = a0 ^ t.multiply_by_2[a1] ^ t.multiply_by_3[a2] ^ a3;
        a[2] = a0 ^ a1 ^ t.multiply_by_2[a2] ^ t.multiply_by_3[a3];
        a[3] = t.multiply_by_3[a0] ^ a1 ^ a2 ^ t.multiply_by_2[a3];
    }
}

// Undoes AESMixColumns: for the column 2, 1, 1, 3 the first output is 28 ^ 11 ^ 13 ^ 27 = 1.
void AESInvMixColumns(State s) {
    const AESTables &t = tables();
    for (unsigned c = 0; c < 4; c++) {
        uint8_t *a = s + 4 * c;
        uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a[0] = t.multiply_by_14[a0] ^ t.multiply_by_11[a1] ^ t.multiply_by_13[a2] ^
               t.multiply_by_9[a3];
        a[1] = t.multiply_by_9[a0] ^ t.multiply_by_14[a1] ^ t.multiply_by_11[a2] ^
               t.multiply_by_13[a3];
        a[2] = t.multiply_by_13[a0] ^ t.multiply_by_9[a1] ^ t.multiply_by_14[a2] ^
               t.multiply_by_11[a3];
        a[3] = t.multiply_by_11[a0] ^ t.multiply_by_13[a1] ^ t.multiply_by_9[a2] ^
               t.multiply_by_14[a3];
    }
}

// Needs the full 32-byte block; the key half is only read.
void xorKey(uint8_t *block) {
    for (unsigned i = 0; i < 16; i++)
        block[i] ^= block[16 + i];
}

enum Step : uint8_t { END = 0, SR, ISR, SB, ISB, MC, IMC, XK };

// Applies the steps from left to right. Shifting rows before substituting bytes gives the same
// state as the other order, because the substitution treats each byte alone.
void run(void *b, std::initializer_list<Step> steps) {
    auto *block = static_cast<uint8_t *>(b);
    for (Step s : steps) {
        switch (s) {
        case SR: AESShiftRows(block); break;
        case ISR: AESInvShiftRows(block); break;
        case SB: subBytes(block, tables().sbox); break;
        case ISB: subBytes(block, tables().inv_sbox); break;
        case MC: AESMixColumns(block); break;
        case IMC: AESInvMixColumns(block); break;
        case XK: xorKey(block); break;
        default: break;
        }
    }
}

} // namespace

extern "C" {

void evalPMul_8(void *block) { pmul<uint8_t>(block); }
void evalPMul_16(void *block) { pmul<uint16_t>(block); }
void evalPMul_32(void *block) { pmul<uint32_t>(block); }
void evalPMul_64(void *block) { pmul<uint64_t>(block); }

void evalAESMC(void *block) { run(block, {MC}); }
void evalAESIMC(void *block) { run(block, {IMC}); }
// The 1 forms add the key last, as the AES-NI round instructions do; the L forms leave out the
// column mixing, as the final AES round requires.
void evalAESENC1(void *block) { run(block, {SR, SB, MC, XK}); }
void evalAESENC1L(void *block) { run(block, {SR, SB, XK}); }
void evalAESDEC1(void *block) { run(block, {ISR, ISB, IMC, XK}); }
void evalAESDEC1L(void *block) { run(block, {ISR, ISB, XK}); }
// The 2 forms add the key before the other steps, an order no single AES-NI instruction offers, so
// their table rows carry opcode 0x00.
void evalAESENC2(void *block) { run(block, {XK, SR, SB, MC}); }
void evalAESENC2L(void *block) { run(block, {XK, SR, SB}); }
void evalAESDEC2(void *block) { run(block, {XK, ISR, ISB, IMC}); }
void evalAESDEC2L(void *block) { run(block, {XK, ISR, ISB}); }
}

const i86AESRow i86AESInfo[10] = {
    {0x00, evalAESMC, "AESMC"},       {0xDB, evalAESIMC, "AESIMC"},
    {0xDC, evalAESENC1, "AESENC1"},   {0xDD, evalAESENC1L, "AESENC1L"},
    {0xDE, evalAESDEC1, "AESDEC1"},   {0xDF, evalAESDEC1L, "AESDEC1L"},
    {0x00, evalAESENC2, "AESENC2"},   {0x00, evalAESENC2L, "AESENC2L"},
    {0x00, evalAESDEC2, "AESDEC2"},   {0x00, evalAESDEC2L, "AESDEC2L"},
};

// Widths other than 8, 16 and 32 get the 64-bit evaluator, which reads and writes 16 bytes.
i86CryptoEvalFn i86PMulEvaluator(unsigned bits) {
    switch (bits) {
    case 8: return evalPMul_8;
    case 16: return evalPMul_16;
    case 32: return evalPMul_32;
    default: return evalPMul_64;
    }
}
