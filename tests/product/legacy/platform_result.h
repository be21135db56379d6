// What the test's platforms report of one run of a program, whichever interface built them.
#pragma once

#include <cstdint>

constexpr uint32_t PLATFORM_MAX_REGS = 128;
constexpr uint32_t PLATFORM_BYTES = 64;

struct platformRegister {
    char name[32];
    uint64_t value;
};

struct platformResult {
    int32_t status;      // the platform's finish status
    uint32_t stopReason; // why the processor stopped
    uint64_t pc;
    uint64_t icount;
    uint64_t entry; // the program's entry address
    uint32_t regCount;
    platformRegister regs[PLATFORM_MAX_REGS];
    uint8_t viaProcessor[PLATFORM_BYTES]; // the bytes at the entry, read three ways
    uint8_t viaBus[PLATFORM_BYTES];
    uint8_t viaMemory[PLATFORM_BYTES];
    uint32_t processorWrites; // writes a processor memory callback saw
    uint32_t starts;          // simulation-start notifications (legacy platform only)
    uint32_t afterProcessor;  // after-processor notifications (legacy platform only)
};

// The legacy platform's entry point, exported by its shared object.
typedef bool (*legacyPlatformRunFn)(const char *program, const char *variant,
                                    platformResult *result);
