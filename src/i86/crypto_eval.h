// C evaluators of carry-less multiplication and the AES round steps, called by translated code
// when the host lacks PCLMULQDQ or AES-NI (and for the steps AES-NI has no instruction for). Each
// works in place on a block in the caller's stack frame.
#pragma once

#include <cstdint>

extern "C" {
// Two elements of the width at the start of the block: afterwards element 0 holds the low and
// element 1 the high half of their carry-less product.
void evalPMul_8(void *block);
void evalPMul_16(void *block);
void evalPMul_32(void *block);
void evalPMul_64(void *block);

// A 32-byte block: the state in bytes 0-15 (byte 4c + r is row r of column c), the key in bytes
// 16-31; the result state replaces bytes 0-15.
void evalAESMC(void *block);
void evalAESIMC(void *block);
void evalAESENC1(void *block);
void evalAESENC1L(void *block);
void evalAESDEC1(void *block);
void evalAESDEC1L(void *block);
void evalAESENC2(void *block);
void evalAESENC2L(void *block);
void evalAESDEC2(void *block);
void evalAESDEC2L(void *block);
}

typedef void (*i86CryptoEvalFn)(void *block);

// One row per AES step: AESMC, AESIMC, then the binops AESENC1 .. AESDEC2L.
struct i86AESRow {
    uint8_t opcode; // third opcode byte of the AES-NI instruction (66 0F 38 xx), 0 for none
    i86CryptoEvalFn eval;
    const char *name;
};
extern const i86AESRow i86AESInfo[10];

// The evaluator of a carry-less multiply of this width (8, 16, 32 or 64).
i86CryptoEvalFn i86PMulEvaluator(unsigned bits);
