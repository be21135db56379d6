// Records of the floating-point emulation: the processor's configuration, operation table rows,
// interned operation descriptors, the argument blocks translated code and models pass, and the
// per-call working context of a dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vmi/vmi_fp.h"

struct pcFPUConfig : vmiFPConfigS {};
static_assert(sizeof(pcFPUConfig) == 160);

using pcFPOperand = vmiFPOperand;

// Flag bits, in the order of the host's exception flags.
constexpr uint8_t FPF_INVALID = 0x01;
constexpr uint8_t FPF_DENORMAL = 0x02;
constexpr uint8_t FPF_DIVZERO = 0x04;
constexpr uint8_t FPF_OVERFLOW = 0x08;
constexpr uint8_t FPF_UNDERFLOW = 0x10;
constexpr uint8_t FPF_INEXACT = 0x20;

// Rounding modes; FPR_CURRENT takes the mode of the FP control word when the operation runs.
constexpr uint8_t FPR_NEAREST = 0, FPR_NEG_INF = 1, FPR_POS_INF = 2, FPR_ZERO = 3, FPR_AWAY = 4,
                  FPR_ODD = 5, FPR_CURRENT = 6;

// Bits of the FP control word the emulation reads.
constexpr uint32_t FPCSR_FTZ = 0x800;       // flush tiny results
constexpr uint32_t FPCSR_DAZ = 0x1000;      // flush subnormal inputs
constexpr uint32_t FPCSR_AHP = 0x2000;      // alternative half precision
constexpr uint32_t FPCSR_FTZ16 = 0x4000;    // flush tiny 16-bit results
constexpr uint32_t FPCSR_DAZ16 = 0x8000;    // flush subnormal 16-bit inputs
constexpr uint32_t FPCSR_UNDERFLOW_MASK = 0x10;

// A working value: scalars zero-extended in lo; an 80-bit value as significand (lo) and
// sign-and-exponent word (low 16 bits of hi).
struct alignas(16) pcFPValue {
    uint64_t lo;
    uint64_t hi;
};

struct pcFPArgs {
    void *results;
    uint8_t *flags;
    const void *operand0;
    const void *operand1;
    const void *operand2;
};

struct pcFPOpDesc;
struct pcFPOpContext;

typedef uint32_t (*pcFPDispatchFn)(vmiProcessorP processor, const pcFPOpDesc *desc,
                                   const pcFPArgs *args);
typedef void (*pcFPWrapperFn)(pcFPOpContext *context, pcFPValue *result);
typedef void (*pcFPArgHandlerFn)(pcFPOpContext *context, const pcFPArgs *args, uint32_t lane);

struct pcFPOpEntry {
    pcFPDispatchFn dispatch;
    pcFPWrapperFn wrapper;
    pcFPArgHandlerFn argHandler;
    pcFPArgHandlerFn resArgHandler;
    uint32_t argType0;
    uint32_t argType1;
    uint32_t argType2;
    uint8_t argCount;
    uint8_t arithmetic;
    uint8_t ieeeTininess;
    uint8_t signedResult;
};

struct pcFPOpDesc {
    pcFPDispatchFn dispatch; // first: translated code calls through it
    pcFPOpDesc *next;
    const pcFPOpEntry *entry;
    const pcFPUConfig *config;
    uint8_t lanes;
    uint8_t rounding;
    uint8_t quiet;
    uint8_t compound;
    uint8_t tininess;
    uint32_t valueUN;
    uint32_t valueEQ;
    uint32_t valueLT;
    uint32_t valueGT;
};
static_assert(offsetof(pcFPOpDesc, dispatch) == 0);

// Call-site records made by the code generator. A resolved record holds absolute addresses; an
// encoded one holds offsets from the processor handle or from a base register, decoded per call.
struct pcFPResolvedArgs {
    const pcFPOpDesc *desc;
    pcFPArgs args;
};

struct pcFPEncodedArgs {
    const pcFPOpDesc *desc;
    int32_t offsets[5]; // results, flags, operand 0, operand 1, operand 2
    uint32_t codes;     // 5-bit code of slot i in bits 5+5i .. 9+5i
};
static_assert(sizeof(pcFPEncodedArgs) == 32);

// Slot of an encoded record that has no register.
constexpr int32_t FP_SLOT_ABSENT_OFFSET = -2;
constexpr uint32_t FP_SLOT_ABSENT_CODE = 16;

struct pcFPOpContext {
    vmiProcessorP processor;
    const pcFPOpDesc *desc;
    const pcFPOpEntry *entry;
    const pcFPUConfig *config;
    uint32_t fpcsr;
    uint8_t laneFlags;
    uint8_t allFlags;
    pcFPOperand operands[3];
    pcFPValue work[3];
    uint8_t tinyUnderflow;
    uint8_t ahp;
    uint8_t lanes;
    uint8_t libFlags;
    uint8_t pendingInexact;
};
