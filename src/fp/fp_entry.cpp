// Entry points of translated code: whole emulated operations through a call-site record, the
// fix-up of natively computed results, and the x87 underflow trap.
#include "common/message.h"
#include "fp/fp_emulate.h"
#include "fp/fp_ext.h"
#include "fp/fp_internal.h"

// The record already holds usable operand pointers, so it is passed on without a copy.
uint32_t pcEmulateFU(vmiProcessorP processor, const pcFPResolvedArgs *record) {
    return record->desc->dispatch(processor, record->desc, &record->args);
}

// The encoded record has to be turned into pointers for this processor first. They live on the
// stack and are valid only during the call.
uint32_t pcEmulateFP(vmiProcessorP processor, const pcFPEncodedArgs *record) {
    pcFPArgs args;
    decodeFPArgs(processor, record, &args);
    return record->desc->dispatch(processor, record->desc, &args);
}

namespace {

// WBF16 shares the 16-bit element type with W16, so the type alone cannot select the right
// handler.
enum Width { W16, W32, W64, WBF16 };

// Completes lanes the host has already computed. It either discards them and emulates the whole
// operation, or passes each one through the model's result handler and then settles exceptions,
// flags and results in the same order as runLanes.
template <Width W, typename T>
uint32_t fixUp(vmiProcessorP processor, const pcFPOpDesc *desc, const pcFPArgs *args, T *native) {
    // Only the six exception bits matter. With a check mask of 0x1F, host status 0x20 continues
    // with the native values, while 0x21 leads to full emulation.
    uint8_t host = (uint8_t)(fpExtGetHostFPStatus(processor) & 0x3F);
    if (host & fpExtGetFPCheckMask(processor)) {
        // The host raised a flag the model must see exactly: emulate in full.
        return desc->dispatch(processor, desc, args);
    }
    pcFPOpContext c;
    // Must come before the host flags are stored in the context, because it clears the whole
    // context.
    configureEmulatedFPOp(&c, processor, desc);
    const pcFPUConfig *cfg = c.config;
    // What the host raised (inexact at most) counts as the emulation's would: less what the
    // model suppresses.
    c.allFlags = (uint8_t)(host & ~cfg->suppressFlags);
    for (uint32_t i = 0; i < c.lanes; i++) {
        c.laneFlags = 0;
        // Uses the row's separate argument handler for finished results. It has to run before the
        // result handler, which works on the same context.
        c.entry->resArgHandler(&c, args, i);
        if constexpr (W == W16) {
            native[i] = handleUsr16Result(&c, native[i]);
        } else if constexpr (W == W32) {
            native[i] = handleUsr32Result(&c, native[i]);
        } else if constexpr (W == W64) {
            native[i] = handleUsr64Result(&c, native[i]);
        } else {
            // The 32-bit handler expects the bfloat16 in the upper half: 0x3F80 goes in as
            // 0x3F800000 and is shifted back afterwards.
            native[i] = (uint16_t)(handleUsr32Result(&c, (uint32_t)native[i] << 16) >> 16);
        }
        if (args->flags && cfg->perLaneFlags) {
            args->flags[1 + i] |= c.laneFlags;
        }
        c.allFlags |= c.laneFlags;
    }
    uint8_t enabled = (uint8_t)~c.fpcsr & 0x3F;
    if ((c.allFlags & enabled) && !desc->compound && cfg->exceptionCB) {
        fpExtHandleFPException(processor, cfg, c.allFlags, enabled);
        // Leaving here skips the summary flags and the copy to the results, although the native
        // array has already been adjusted in place.
        if (fpExtIsPCSet(processor)) {
            return 1;
        }
    }
    if (args->flags) {
        if (desc->compound) {
            if (!cfg->perLaneFlags) {
                args->flags[0] |= c.allFlags;
            }
        } else {
            args->flags[0] = cfg->stickyFlags ? (uint8_t)(args->flags[0] | c.allFlags) : c.allFlags;
        }
    }
    // The corrected lanes are in the native array in any case. The copy is only for callers that
    // also gave a destination.
    if (args->results) {
        memcpy(args->results, native, sizeof(T) * c.lanes);
    }
    // Translated code tests the result to learn whether the PC was set.
    return 0;
}

// Decodes the operands first, even if no full emulation follows, since the result handlers need
// them as well.
template <Width W, typename T>
uint32_t fixUpEncoded(vmiProcessorP processor, const pcFPEncodedArgs *record, T *native) {
    pcFPArgs args;
    decodeFPArgs(processor, record, &args);
    return fixUp<W>(processor, record->desc, &args, native);
}

} // namespace

uint32_t resultFU16(vmiProcessorP p, const pcFPOpDesc *d, const pcFPArgs *a, uint16_t *n) {
    return fixUp<W16>(p, d, a, n);
}
uint32_t resultFU32(vmiProcessorP p, const pcFPOpDesc *d, const pcFPArgs *a, uint32_t *n) {
    return fixUp<W32>(p, d, a, n);
}
uint32_t resultFU64(vmiProcessorP p, const pcFPOpDesc *d, const pcFPArgs *a, uint64_t *n) {
    return fixUp<W64>(p, d, a, n);
}
// Takes the same pointer type as resultFU16, so the compiler will not notice if the two are mixed
// up.
uint32_t resultFUBF16(vmiProcessorP p, const pcFPOpDesc *d, const pcFPArgs *a, uint16_t *n) {
    return fixUp<WBF16>(p, d, a, n);
}

// The FU variants take operands from a resolved record, and the FP variants below decode theirs
// first. Both end in the same fixUp.
uint32_t pcResultFU16(vmiProcessorP p, const pcFPResolvedArgs *r, uint16_t *n) {
    return resultFU16(p, r->desc, &r->args, n);
}
uint32_t pcResultFU32(vmiProcessorP p, const pcFPResolvedArgs *r, uint32_t *n) {
    return resultFU32(p, r->desc, &r->args, n);
}
uint32_t pcResultFU64(vmiProcessorP p, const pcFPResolvedArgs *r, uint64_t *n) {
    return resultFU64(p, r->desc, &r->args, n);
}
uint32_t pcResultFUBF16(vmiProcessorP p, const pcFPResolvedArgs *r, uint16_t *n) {
    return resultFUBF16(p, r->desc, &r->args, n);
}
uint32_t pcResultFP16(vmiProcessorP p, const pcFPEncodedArgs *r, uint16_t *n) {
    return fixUpEncoded<W16>(p, r, n);
}
uint32_t pcResultFP32(vmiProcessorP p, const pcFPEncodedArgs *r, uint32_t *n) {
    return fixUpEncoded<W32>(p, r, n);
}
uint32_t pcResultFP64(vmiProcessorP p, const pcFPEncodedArgs *r, uint64_t *n) {
    return fixUpEncoded<W64>(p, r, n);
}
uint32_t pcResultFPBF16(vmiProcessorP p, const pcFPEncodedArgs *r, uint16_t *n) {
    return fixUpEncoded<WBF16>(p, r, n);
}

// Edits the saved register image, so the changes take effect when the signal handler returns. An
// x87 exception is reported only at a later floating-point instruction, so the saved RIP is
// already past the cause and FIP supplies its address.
void pcHandleX87Underflow(vmiProcessorP processor, tosSigContextP context) {
    auto *cw = static_cast<uint16_t *>(tosGetSigRegRef(context, TOS_REG_FCW));
    auto *sw = static_cast<uint16_t *>(tosGetSigRegRef(context, TOS_REG_FSW));
    auto *fip = static_cast<uint64_t *>(tosGetSigRegRef(context, TOS_REG_FIP));
    auto *rip = static_cast<uint64_t *>(tosGetSigRegRef(context, TOS_REG_RIP));
    // Accepts only a pending underflow that is still unmasked. If it were already masked, setting
    // the mask would change nothing and the rerun could not cure the trap. The code below
    // dereferences the pointers, so it relies on iAbort not returning.
    if (!cw || !sw || !fip || !rip || !(*sw & FPF_UNDERFLOW) || (*cw & FPCSR_UNDERFLOW_MASK)) {
        iAbort("ABRT", "%s:%d : Abort reached. *** unexpected floating point exception",
               "SimCommon/source/processorCore/processorCoreFP", __LINE__);
    }
    // Run the instruction that produced the tiny result again, with the gradual response.
    *rip = *fip;
    *cw |= FPCSR_UNDERFLOW_MASK;
}
