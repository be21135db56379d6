// The processor core's run state, kept immediately below every processor handle. Translated code,
// the assembly stubs and the core address its fields at fixed negative displacements from the
// handle (held in RBP while translated code runs), so this declaration is the single contract
// among the three: C++ uses the record, the code generator the PC_CORE_OFF_* displacements, and
// assembly the generated header core/core_offsets.h. Fields are in address order.
#pragma once

#include <cstddef>
#include <cstdint>

// Entries of the run-time indirect-jump cache (pcJumpCache, pc_core.h); a power of two.
constexpr unsigned PC_JUMP_CACHE_ENTRIES = 4096;

struct memDomain;
struct amDict;
struct pcCoreInfo;
typedef struct vmiProcessorS *vmiProcessorP;

// Runs a processor for one countdown.
typedef void (*pcRunEntryFn)(vmiProcessorP processor);

// The physically mapped page of the current block, directly below the core state of processors
// that are not peripheral programs.
struct pcPhysicalInfo {
    uint64_t low;  // all ones when none
    uint64_t high; // all ones when none
    int64_t offset;
};
static_assert(sizeof(pcPhysicalInfo) == 24);

struct pcProcCore {
    pcRunEntryFn runEntry;
    pcCoreInfo *coreInfo;
    uint64_t targetCount;
    uint64_t asid;
    // Work space of translated code only; a value wider than 64 bits continues into pc.
    uint64_t scratch;
    uint64_t pc;
    uint64_t dsTarget;
    uint64_t dsLink; // link value carried across a delay slot
    uint32_t deferredCountdown;
    uint32_t countdown;
    vmiProcessorP parent;
    memDomain *codeDomain;
    memDomain *dataDomain;
    amDict *dict;
    uint8_t *traceCache; // next entry of the 256-byte return-hint ring
    uint64_t postSlotCB;
    void **liveResume;
    void *ownResume;
    // Flags that translated code leaves to accrue in MXCSR: the flags it may hold (0: none), the
    // rounding control MXCSR was loaded with, and the offset from the handle of the byte register
    // they belong to (one word, which a block compares at once to go on with the run of the block
    // before it). Whatever gives C code its own FP environment back ORs them in first; whatever
    // takes them clears the mask, and only a load of MXCSR, which clears its flags, sets it again.
    uint8_t fpPendingMask;
    uint8_t fpPendingRound;
    uint16_t fpPendingOffset;
    union {
        uint16_t polyKey;
        uint32_t fpStatus; // translated FP code keeps the host status here
    };
    uint32_t blockMask;
    uint32_t fpcsr;
    uint32_t mxcsr;
    uint16_t x87cw;
    uint8_t deferredStopReason;
    uint8_t fpCheckMask;
    uint8_t fpEnabled;
    uint8_t resumeNesting;
    uint8_t delayByte; // bits 0-3 delay-slot offset, bit 4 inside a delay slot, 6-7 hints
    uint8_t flags;     // PC_CF_*
    uint8_t dsFlag;    // branch decision carried across a delay slot
    uint8_t stopReason;
    uint8_t fpElemFlags;
    uint8_t pad1;
    uint64_t interceptResult; // the return value of a traced intercepted call
    uint64_t temp;       // a 64-bit temporary register of the intermediate code
    uint64_t windowBase; // memory-window base slot: the word right below the handle
};

// Core flags.
constexpr uint8_t PC_CF_FROZEN_USER = 0x01;
constexpr uint8_t PC_CF_SYNC_INTERRUPT = 0x02;
constexpr uint8_t PC_CF_TRACE_EMITTED = 0x04;
constexpr uint8_t PC_CF_FETCH = 0x08;
constexpr uint8_t PC_CF_FROZEN_SCHED = 0x20;
constexpr uint8_t PC_CF_FP_ENV_CHANGED = 0x40;
// MXCSR holds what translated code loaded for its native FP operations, and the FP control word
// allowed them when it did (cleared with PC_CF_FP_ENV_CHANGED and by a change of the control word).
constexpr uint8_t PC_CF_FP_READY = 0x80;
constexpr uint8_t PC_CF_FROZEN = PC_CF_FROZEN_USER | PC_CF_FROZEN_SCHED;

// Initial values of the FP images.
constexpr uint32_t PC_INIT_FPCSR = 0xff;
constexpr uint32_t PC_INIT_MXCSR = 0x1f80;
constexpr uint16_t PC_INIT_X87CW = 0x32f;
constexpr uint8_t PC_INIT_FP_CHECK_MASK = 0x1f;

constexpr int32_t PC_CORE_SIZE = (int32_t)sizeof(pcProcCore);

// Displacement of a field from the processor handle.
#define PC_CORE_OFF(field) ((int32_t)offsetof(pcProcCore, field) - PC_CORE_SIZE)
// Displacement of a physical-info field from the processor handle.
#define PC_PHYS_OFF(field) ((int32_t)offsetof(pcPhysicalInfo, field) - 24 - PC_CORE_SIZE)

inline pcProcCore *pcGetProcCore(vmiProcessorP processor) {
    return reinterpret_cast<pcProcCore *>(reinterpret_cast<uint8_t *>(processor) - PC_CORE_SIZE);
}
inline pcPhysicalInfo *pcGetPhysicalInfo(vmiProcessorP processor) {
    return reinterpret_cast<pcPhysicalInfo *>(reinterpret_cast<uint8_t *>(processor) -
                                              PC_CORE_SIZE - (int32_t)sizeof(pcPhysicalInfo));
}
// Bytes of the extra header that processors other than peripheral programs carry.
uint32_t pcGetPhysicalInfoSize();

// The layout promises. Fields follow in the order above with their widths; the model state that
// follows the record stays 16-byte aligned.
static_assert(sizeof(pcProcCore) % 16 == 0);
static_assert(offsetof(pcProcCore, coreInfo) == offsetof(pcProcCore, runEntry) + 8);
static_assert(offsetof(pcProcCore, targetCount) == offsetof(pcProcCore, coreInfo) + 8);
static_assert(offsetof(pcProcCore, asid) == offsetof(pcProcCore, targetCount) + 8);
static_assert(offsetof(pcProcCore, scratch) == offsetof(pcProcCore, asid) + 8);
// A scratch value wider than 64 bits runs on into the PC field.
static_assert(offsetof(pcProcCore, pc) == offsetof(pcProcCore, scratch) + 8);
static_assert(offsetof(pcProcCore, dsTarget) == offsetof(pcProcCore, pc) + 8);
static_assert(offsetof(pcProcCore, deferredCountdown) > offsetof(pcProcCore, dsTarget));
static_assert(offsetof(pcProcCore, countdown) == offsetof(pcProcCore, deferredCountdown) + 4);
static_assert(offsetof(pcProcCore, parent) > offsetof(pcProcCore, countdown));
static_assert(offsetof(pcProcCore, codeDomain) == offsetof(pcProcCore, parent) + 8);
static_assert(offsetof(pcProcCore, dataDomain) == offsetof(pcProcCore, codeDomain) + 8);
static_assert(offsetof(pcProcCore, dict) == offsetof(pcProcCore, dataDomain) + 8);
static_assert(offsetof(pcProcCore, traceCache) == offsetof(pcProcCore, dict) + 8);
static_assert(offsetof(pcProcCore, postSlotCB) == offsetof(pcProcCore, traceCache) + 8);
static_assert(offsetof(pcProcCore, liveResume) == offsetof(pcProcCore, postSlotCB) + 8);
static_assert(offsetof(pcProcCore, ownResume) == offsetof(pcProcCore, liveResume) + 8);
static_assert(offsetof(pcProcCore, fpPendingMask) == offsetof(pcProcCore, ownResume) + 8);
// The pending word: mask, rounding, offset.
static_assert(offsetof(pcProcCore, fpPendingRound) == offsetof(pcProcCore, fpPendingMask) + 1);
static_assert(offsetof(pcProcCore, fpPendingOffset) == offsetof(pcProcCore, fpPendingMask) + 2);
// The polymorphic key doubles as a 32-bit FP status word.
static_assert(offsetof(pcProcCore, polyKey) > offsetof(pcProcCore, fpPendingOffset));
static_assert(offsetof(pcProcCore, polyKey) % 4 == 0);
static_assert(offsetof(pcProcCore, blockMask) == offsetof(pcProcCore, polyKey) + 4);
static_assert(offsetof(pcProcCore, fpcsr) == offsetof(pcProcCore, blockMask) + 4);
static_assert(offsetof(pcProcCore, mxcsr) == offsetof(pcProcCore, fpcsr) + 4);
static_assert(offsetof(pcProcCore, x87cw) == offsetof(pcProcCore, mxcsr) + 4);
static_assert(offsetof(pcProcCore, deferredStopReason) == offsetof(pcProcCore, x87cw) + 2);
static_assert(offsetof(pcProcCore, fpCheckMask) == offsetof(pcProcCore, deferredStopReason) + 1);
static_assert(offsetof(pcProcCore, fpEnabled) == offsetof(pcProcCore, fpCheckMask) + 1);
static_assert(offsetof(pcProcCore, resumeNesting) == offsetof(pcProcCore, fpEnabled) + 1);
static_assert(offsetof(pcProcCore, delayByte) == offsetof(pcProcCore, resumeNesting) + 1);
static_assert(offsetof(pcProcCore, flags) == offsetof(pcProcCore, delayByte) + 1);
static_assert(offsetof(pcProcCore, dsFlag) == offsetof(pcProcCore, flags) + 1);
static_assert(offsetof(pcProcCore, stopReason) == offsetof(pcProcCore, dsFlag) + 1);
static_assert(offsetof(pcProcCore, interceptResult) == offsetof(pcProcCore, stopReason) + 3);
static_assert(offsetof(pcProcCore, temp) == offsetof(pcProcCore, interceptResult) + 8);
// Translated code counts down with an 8-bit displacement from RBP: the count-expiry stubs read
// the SUB back at fixed byte offsets.
static_assert(PC_CORE_OFF(countdown) >= -128 && PC_CORE_OFF(deferredCountdown) >= -128);
// Base key 1 of every code-generation context addresses the memory-window base slot at -8.
static_assert(PC_CORE_OFF(windowBase) == -8);
static_assert(PC_PHYS_OFF(offset) == -PC_CORE_SIZE - 8);
