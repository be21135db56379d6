// Memory, fetch and arithmetic exceptions, and the host floating-point environment.
//
// When a simulated access or fetch fails, when translated code divides by zero, or when emulated
// FP operations raise enabled flags, the model's exception callbacks get the chance to handle the
// event; otherwise the processor stops with a terminal stop reason and the fault is recorded for
// the abnormal-termination report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pc_sched.h"
#include "host/tos_signal.h"

struct pcFPUConfig;

// Arithmetic exception types; 1-8 equal the host layer's numeric-exception classification.
enum pcArithType : uint32_t {
    PC_AT_FP_DENORMAL = 0,
    PC_AT_FP_DIV_ZERO = 1,
    PC_AT_FP_INVALID = 2,
    PC_AT_FP_UNKNOWN = 3,
    PC_AT_FP_INEXACT = 4,
    PC_AT_FP_OVERFLOW = 5,
    PC_AT_FP_UNDERFLOW = 6,
    PC_AT_INT_DIV_ZERO = 7,
    PC_AT_INT_OVERFLOW = 8,
    PC_AT_FP_MULTIPLE = 9,
    PC_AT_UNKNOWN = 10,
    PC_AT_COUNT = 11,
};
const char *pcArithTypeName(uint32_t type);

// Attributes of an access, from the memory model.
constexpr uint32_t PC_ACCESS_RAISES = 0x1; // a real simulated access that may raise an exception
constexpr uint32_t PC_ACCESS_ABORT_ARG = 0x2;
// Replaces PC_ACCESS_RAISES in what a model's privilege callback sees when its exceptions are
// not simulated, so that it still tells the processor's accesses from a debugger's.
constexpr uint32_t PC_ACCESS_UNSIMULATED = 0x4;

// Simulation attributes: the model's exception callbacks may take exceptions; an extended FP
// rounding mode has been set.
constexpr uint32_t PC_SA_EXCEPTION_CB = 0x80000;
constexpr uint32_t PC_SA_EXTENDED_ROUNDING = 0x80000000;

// ---------------------------------------------------------------------------------------------
// Memory exceptions, called by the memory model for the current processor.

bool pcReadPrivException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                         uint32_t attrs);
bool pcWritePrivException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                          uint32_t attrs);
uint32_t pcReadAlignException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                              uint32_t attrs);
uint32_t pcWriteAlignException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                               uint32_t attrs);
uint32_t pcReadDeviceException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                               uint32_t attrs);
uint32_t pcWriteDeviceException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                                uint32_t attrs);
uint32_t pcReadAbortException(vmiProcessorP processor, uint64_t address, bool isFetch);
uint32_t pcReadOrFetchAbortException(vmiProcessorP processor, uint64_t address);
uint32_t pcWriteAbortException(vmiProcessorP processor, uint64_t address);
bool pcGetFaultAddress(vmiProcessorP processor, uint64_t *address);
const char *pcGetArithDescription(vmiProcessorP processor);

// Offers an exception stop to the stop handlers and otherwise stops before the next
// instruction with the reason.
void processorException(vmiProcessorP processor, pcStopReason reason);

// ---------------------------------------------------------------------------------------------
// Fetch.

void fetchUnmapped(vmiProcessorP processor);
void fetchNoPermission(vmiProcessorP processor);
void fetchUninitialized(vmiProcessorP processor);
void warnFetchUninitialized(vmiProcessorP processor);
bool testIFetchException(vmiProcessorP processor, uint64_t address, bool complete, bool annul);
void doIFetchExceptionActions(vmiProcessorP processor, uint64_t pc, uint8_t delayOffset);
bool pcIsExecutable(vmiProcessorP processor, uint64_t address);
uint8_t pcFetch1Byte(vmiProcessorP processor, uint64_t address);
uint16_t pcFetch2Byte(vmiProcessorP processor, uint64_t address);
uint32_t pcFetch4Byte(vmiProcessorP processor, uint64_t address);
uint64_t pcFetch8Byte(vmiProcessorP processor, uint64_t address);
bool pcFetch(vmiProcessorP processor, uint64_t address, void *buffer, uint32_t bytes);
vmiEndian pcGetProcessorCodeEndian(vmiProcessorP processor);
vmiEndian pcGetProcessorDataEndian(vmiProcessorP processor);

// ---------------------------------------------------------------------------------------------
// Arithmetic faults and FP exceptions.

bool numericHandler(tosSignal signal, tosSigContextP context);
uint32_t pcHandleFPException(vmiProcessorP processor, const pcFPUConfig *config, uint32_t flags);
uint32_t pcHandleFPExceptionConfig(vmiProcessorP processor, const pcFPUConfig *config,
                                   uint32_t flags, uint32_t enabled);

// ---------------------------------------------------------------------------------------------
// The model's FP control word and configuration, and the host FP environment.

void pcSetFPCSR(vmiProcessorP processor, uint32_t value);
uint32_t pcGetFPCSR(vmiProcessorP processor);
void pcConfigureFPU(vmiProcessorP processor, const pcFPUConfig *config);
const pcFPUConfig *pcGetFPUConfig(vmiProcessorP processor);

// The simulator's own MXCSR and x87 control word, saved once at start-up.
struct pcFPEnvironment {
    uint32_t mxcsr;
    uint16_t x87cw;
};
// The run entry stub reads it: MXCSR at +0, x87 control word at +4.
static_assert(offsetof(pcFPEnvironment, mxcsr) == 0 && offsetof(pcFPEnvironment, x87cw) == 4);
extern pcFPEnvironment pcFPEnv;
void pcSaveFPEnv(void);
void pcRestoreFPEnv(void);
void pcTrashFPEnv(vmiProcessorP processor);
void pcRestoreFPEnvCurrent(vmiProcessorP processor);
