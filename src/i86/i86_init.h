// Set-up of the code generator: settings, host features, run-time callbacks, primitive library.
#pragma once

#include <cstdint>

typedef struct memoryPoolS *memoryPoolP;

// Routines of other subsystems that generated code calls, in slot order; a null one keeps its
// slot's placeholder, which ends the run naming itself when generated code calls it.
struct i86Callbacks {
#define I86_CALLBACK(argument, slots, placeholder) void *argument;
#include "i86/i86_callbacks.def"
};

// The assembly entry points of the core and the memory model.
struct i86PrimLibFunctions {
#define I86_PRIM(index, routine) void *routine;
#include "i86/i86_primlib.def"
};

// Once per process, before any platform data exists; returns what building the host decoder
// returns.
int i86Init(memoryPoolP pool, const i86Callbacks *callbacks);
void i86InitPrimLib(const i86PrimLibFunctions *functions);

void *i86GetCallback(unsigned slot);
void *i86GetPrimLibFn(unsigned index);
void *i86GetNullNatPC();
void *i86GetRemorphNatPC();
void *i86GetFixJumpIndirect32();
void *i86GetFixJumpIndirect64();

// Host CPUID leaf 1: EDX in bits 32-63, ECX in bits 0-31.
uint64_t i86FeatureSupport();
// Whether the operating system saves the YMM state (OSXSAVE and XCR0 bits 1-2).
bool i86HostSavesYMM();
// Whether the host has BMI2 (CPUID leaf 7, EBX bit 8): RORX.
bool i86HostHasBMI2();
// The feature word the generator may use: AVX, FMA and F16C need the YMM state saved by the OS;
// CORVANE_DBG_NO_SSE4_1 and CORVANE_DBG_NO_AVX mask further.
uint64_t i86MaskFeatures(uint64_t raw, bool osSavesYMM, bool noSSE4_1, bool noAVX);
// The "NATIVE FEATURE SUPPORT" report of a feature word.
void i86PrintFeatureSupport(uint64_t features);
