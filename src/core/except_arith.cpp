// Arithmetic exceptions: host divide faults raised by translated code, FP exceptions reported by
// the FP emulation, the model's FP control word and configuration, and the host FP environment
// that translated code and the engine's own C code each run under.
#include <cstring>

#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_ext.h"
#include "core/pc_stop.h"
#include "core/pc_ext.h"
#include "vmi/vmi_arith_except.h"

pcFPEnvironment pcFPEnv;

namespace {

const char *const arithTypeNames[PC_AT_COUNT] = {
    "floating point denormal operand",
    "floating point divide by zero",
    "floating point invalid operation",
    "unknown",
    "floating point inexact",
    "floating point overflow",
    "floating point underflow",
    "integer divide by zero",
    "integer overflow",
    "multiple floating point exceptions",
    "unknown",
};

void raiseArith(vmiProcessorP h, uint32_t type, pcStopReason reason) {
    pcInfo(h)->sched.arithDescription = pcArithTypeName(type);
    processorException(h, reason);
}

uint64_t &reg(tosSigContextP context, uint32_t n) {
    return *static_cast<uint64_t *>(tosGetSigRegRef(context, n));
}

// Where the faulting host code lies.
enum FaultKind : uint32_t {
    FK_BLOCK = 1,    // inside a translated block
    FK_ROUTINE = 2,  // inside a routine called from translated code
    FK_INTRINSIC = 3 // inside a floating-point emulation routine or a morphed intrinsic
};

bool isFloatingPoint(uint32_t type) { return type >= 1 && type <= 6; }

// The offset of the exception callback in the twenty-word FP configuration record.
constexpr size_t FPU_CONFIG_EXCEPTION_CB = 136;
typedef Uns32 (*fpExceptionFn)(vmiProcessorP processor, Uns8 *flags);

fpExceptionFn exceptionCallback(const pcFPUConfig *config) {
    fpExceptionFn cb = nullptr;
    if (config) {
        memcpy(&cb, reinterpret_cast<const char *>(config) + FPU_CONFIG_EXCEPTION_CB, sizeof cb);
    }
    return cb;
}

} // namespace

const char *pcArithTypeName(uint32_t type) {
    return arithTypeNames[type < PC_AT_COUNT ? type : PC_AT_UNKNOWN];
}

// ---------------------------------------------------------------------------------------------
// Host arithmetic faults.

bool numericHandler(tosSignal, tosSigContextP context) {
    vmiProcessorP h = pcGetCurrentProcessor();
    if (!h || !pcInsideTranslatedCode(h)) {
        return false;
    }
    pcProcCore *core = pcGetProcCore(h);
    i86PlatformData *pd = pcGetPlatformData(h);
    auto *rip = reinterpret_cast<const uint8_t *>(reg(context, TOS_REG_RIP));
    void **slot = pcResumeSlot(core);
    const uint8_t *f = rip;
    FaultKind kind;
    amBlock *block = pcExtGetCodeBlockNatPC(pd, rip);
    if (block) {
        kind = FK_BLOCK;
    } else if (pcExtInFloatEmulationIntrinsic(rip)) {
        kind = FK_INTRINSIC;
    } else {
        f = static_cast<const uint8_t *>(*slot) - 1;
        block = pcExtGetCodeBlockNatPC(pd, f);
        if (!block) {
            ZLK_ABORT("%s can't determine processor simulated address for %p", pcGetName(h),
                      (const void *)f);
        }
        kind = pcExtIsMorphedIntrinsic(h) ? FK_INTRINSIC : FK_ROUTINE;
    }
    uint32_t type = tosGetNumericException(context);
    if (isFloatingPoint(type)) {
        if (kind == FK_ROUTINE) {
            return false;
        }
        // Translated x87 code runs with underflow unmasked; anything else is unexpected there.
        pcExtHandleX87Underflow(h, context);
        return true;
    }
    if (type != PC_AT_INT_DIV_ZERO && type != PC_AT_INT_OVERFLOW) {
        return false;
    }
    vmiArithExceptInfo info{};
    pcExtFillDivideInfo(context, &info, f, core->liveResume, kind);
    // The host reports a quotient overflow as a division by zero.
    info.type = info.divisor ? PC_AT_INT_OVERFLOW : type;
    if (kind == FK_BLOCK) {
        *slot = const_cast<uint8_t *>(f + 1); // the PC maps to the faulting instruction
    }

    const pcIASAttrs *a = pcAttrs(h);
    bool results = false, arith = false;
    Uns32 answer = 0;
    Uns64 quotient = 0, remainder = 0;
    if (kind != FK_ROUTINE && a->arithExceptCB) {
        results = a->arithExceptCB(h, &info, &quotient, &remainder);
    }
    if (!results) {
        if (a->arithResultCB) {
            answer = a->arithResultCB(h, info.type == PC_AT_INT_DIV_ZERO ? 0 : 1, FK_ROUTINE, &info);
        }
        if (!answer) {
            raiseArith(h, info.type, PC_SR_ARITH);
            arith = true;
        }
    }

    const void *resume;
    if (arith || pcIsSpecialNative(*slot)) {
        resume = *slot; // the PC was changed, or the processor stops
    } else if (results) {
        pcExtSetDivRemResults(context, &info, quotient, remainder);
        resume = kind == FK_INTRINSIC ? f + 1 : pcExtNextNativeInstruction(f);
    } else if (answer == 2) {
        resume = kind == FK_BLOCK     ? pcExtNextNativeTarget(f)
                 : kind == FK_ROUTINE ? f + 1
                                      : pcExtNextNativeTarget(f + 1);
    } else if (pcExtIsLastCodeBlockInstruction(block, f)) {
        // Skip the simulated instruction: the block's exit follows it.
        resume = pcExtGetCodeBlockJumpNatMem(block);
        if (!resume) {
            raiseArith(h, info.type, PC_SR_ARITH_SKIP);
            resume = *slot;
        }
    } else {
        uint8_t delayOffset = 0;
        uint64_t pc = pcExtMapNativeToSimulatedBlock(block, f, &delayOffset);
        ZLK_ASSERT(!delayOffset, "%s: unexpected delay slot instruction", "emulateInteger");
        pcSetPC(h, pcNextInstruction(h, pc));
        resume = pcGetNullNativeAddress();
    }
    reg(context, TOS_REG_RBP) = reinterpret_cast<uint64_t>(h);
    reg(context, TOS_REG_RSP) = reinterpret_cast<uint64_t>(core->liveResume) + 8;
    reg(context, TOS_REG_RIP) = reinterpret_cast<uint64_t>(resume);
    return true;
}

// ---------------------------------------------------------------------------------------------
// FP exceptions of emulated operations.

uint32_t pcHandleFPExceptionConfig(vmiProcessorP processor, const pcFPUConfig *config,
                                   uint32_t flags, uint32_t enabled) {
    if (fpExceptionFn cb = exceptionCallback(config)) {
        Uns8 raised = (Uns8)flags;
        if (cb(processor, &raised)) {
            return flags; // the model dealt with it
        }
    }
    uint32_t masked = flags & enabled & 0x3f;
    ZLK_ASSERT(masked, "expected enabled exceptions");
    uint32_t type;
    switch (masked) {
    case 0x01: type = PC_AT_FP_INVALID; break;
    case 0x02: type = PC_AT_FP_DENORMAL; break;
    case 0x04: type = PC_AT_FP_DIV_ZERO; break;
    case 0x08: type = PC_AT_FP_OVERFLOW; break;
    case 0x10: type = PC_AT_FP_UNDERFLOW; break;
    case 0x20: type = PC_AT_FP_INEXACT; break;
    default: type = PC_AT_FP_MULTIPLE; break;
    }
    raiseArith(processor, type, PC_SR_ARITH);
    return masked;
}

uint32_t pcHandleFPException(vmiProcessorP processor, const pcFPUConfig *config, uint32_t flags) {
    return pcHandleFPExceptionConfig(processor, config, flags,
                                     pcGetProcCore(processor)->fpEnabled);
}

// ---------------------------------------------------------------------------------------------
// The model's FP control word and configuration.

namespace {

// Flags that translated code left to accrue in MXCSR, into their register. Only while translated
// code's environment is the host's (a pending mask implies it).
void takePendingFPFlags(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    if (core->fpPendingMask) {
        uint32_t mxcsr;
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
        reinterpret_cast<uint8_t *>(processor)[core->fpPendingOffset] |=
            (uint8_t)(mxcsr & core->fpPendingMask);
        core->fpPendingMask = 0;
    }
}

} // namespace

void pcSetFPCSR(vmiProcessorP processor, uint32_t value) {
    pcProcCore *core = pcGetProcCore(processor);
    // The flags accrued under the old control word are the old run's; no block goes on with it.
    takePendingFPFlags(processor);
    uint32_t mode = (value >> 8) & 7;
    if (mode > 5) {
        mode = 0;
        value &= ~0x700u;
    }
    if (mode >= 4 && !pcInfo(processor)->sched.extendedRounding) {
        pcInfo(processor)->sched.extendedRounding = true;
        pcAddSimAttrs(processor, PC_SA_EXTENDED_ROUNDING);
    }
    uint32_t host = mode <= 3 ? mode : 0; // the extended modes are always emulated
    core->x87cw = (uint16_t)(0x32f | host << 10);
    core->mxcsr = 0x1f80 | host << 13;
    core->fpCheckMask = (value & 0x20) ? 0x1f : 0x3f;
    core->fpEnabled = (uint8_t)~value;
    core->fpcsr = value;
    // Translated code prepares MXCSR again for the new control word.
    core->flags &= (uint8_t)~PC_CF_FP_READY;
}

uint32_t pcGetFPCSR(vmiProcessorP processor) { return pcGetProcCore(processor)->fpcsr; }

void pcConfigureFPU(vmiProcessorP processor, const pcFPUConfig *config) {
    pcCoreInfo *ci = pcInfo(processor);
    static_assert(sizeof ci->fpConfig == 20 * 8);
    memcpy(ci->fpConfig, config, sizeof ci->fpConfig);
    pcFlushAllDicts(processor); // translated FP code depends on the configuration
}

const pcFPUConfig *pcGetFPUConfig(vmiProcessorP processor) {
    return reinterpret_cast<const pcFPUConfig *>(pcInfo(processor)->fpConfig);
}

// ---------------------------------------------------------------------------------------------
// The host FP environment.

void pcSaveFPEnv(void) {
    __asm__ volatile("stmxcsr %0" : "=m"(pcFPEnv.mxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(pcFPEnv.x87cw));
}

void pcRestoreFPEnv(void) {
    __asm__ volatile("ldmxcsr %0" : : "m"(pcFPEnv.mxcsr));
    __asm__ volatile("fldcw %0" : : "m"(pcFPEnv.x87cw));
}

void pcRestoreFPEnvCurrent(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    if (core->flags & PC_CF_FP_ENV_CHANGED) {
        // Flags that translated code left in MXCSR reach their register first.
        takePendingFPFlags(processor);
        core->flags &= (uint8_t) ~(PC_CF_FP_ENV_CHANGED | PC_CF_FP_READY);
        pcRestoreFPEnv();
    }
}

void pcTrashFPEnv(vmiProcessorP processor) {
    pcRestoreFPEnvCurrent(processor);
    pcGetProcCore(processor)->flags |= PC_CF_FP_ENV_CHANGED;
    // Invalid and denormal masked, rounding toward +inf; x87 all unmasked, single precision,
    // rounding toward +inf.
    uint32_t mxcsr = 0x4180;
    uint16_t cw = 0x0800;
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    __asm__ volatile("fnclex");
    __asm__ volatile("fldcw %0" : : "m"(cw));
}
