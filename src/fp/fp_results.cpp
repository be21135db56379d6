// The result side of an emulated lane: the underflow rule for tiny results, the model's result
// callback, the configured quiet NaN and NaN-result callback, flush to zero, and the steps of
// unfused multiply-adds.
#include "fp/fp_internal.h"

namespace {

// Picks the quiet NaN configured for this width. A zero field counts as not configured, because
// handleNaN tests the returned value as a condition.
template <int W> typename FPBits<W>::U configuredNaN(const pcFPUConfig *cfg) {
    return (typename FPBits<W>::U)(W == 16 ? cfg->quietNaN16
                                   : W == 32 ? cfg->quietNaN32
                                             : cfg->quietNaN64);
}

// The callback receives the address of laneFlags as well as the operands, so it can change the
// lane's flags directly, apart from the value it returns. With no callback for this width, r
// passes through unchanged.
template <int W>
typename FPBits<W>::U callResultCB(pcFPOpContext *c, typename FPBits<W>::U r) {
    const pcFPUConfig *cfg = c->config;
    uint32_t n = c->entry->argCount;
    if constexpr (W == 16) {
        return cfg->resultCB16 ? cfg->resultCB16(c->processor, r, n, c->operands, &c->laneFlags)
                               : r;
    } else if constexpr (W == 32) {
        return cfg->resultCB32 ? cfg->resultCB32(c->processor, r, n, c->operands, &c->laneFlags)
                               : r;
    } else {
        return cfg->resultCB64 ? cfg->resultCB64(c->processor, r, n, c->operands, &c->laneFlags)
                               : r;
    }
}

// Works in two stages: the configured NaN adjusts r first, then the NaN-result callback for this
// width sees the adjusted value and has the last word.
template <int W> typename FPBits<W>::U handleNaN(pcFPOpContext *c, typename FPBits<W>::U r) {
    using B = FPBits<W>;
    const pcFPUConfig *cfg = c->config;
    if (auto q = configuredNaN<W>(cfg)) {
        // Only the exact default NaN is replaced here. A NaN with another pattern keeps its
        // payload if the configured NaN has its quiet bit set.
        if (r == B::DEFAULT_NAN) {
            r = q;
        } else if (!(q & B::QUIET)) {
            // The model marks quiet NaNs with a clear quiet bit.
            if (r & (B::QUIET - 1)) {
                // Payload bits remain below the quiet bit, so clearing that bit still leaves a
                // NaN: in single precision 0x7FC00001 becomes 0x7F800001.
                r &= (typename B::U)~B::QUIET;
            } else {
                // With no lower fraction bits, clearing the quiet bit would turn 0x7FC00000 into
                // 0x7F800000, which is infinity, so the configured NaN is used whole.
                r = q;
            }
        }
    }
    bool called = false;
    pcFPOperand nans[3];
    uint32_t count = 0;
    if constexpr (W == 16) {
        if (cfg->nanResultCB16) {
            count = fillSrcNaNs(c, nans);
            r = cfg->nanResultCB16(c->processor, r, count, nans, c->entry->argCount, c->operands);
            called = true;
        }
    } else if constexpr (W == 32) {
        if (cfg->nanResultCB32) {
            count = fillSrcNaNs(c, nans);
            r = cfg->nanResultCB32(c->processor, r, count, nans, c->entry->argCount, c->operands);
            called = true;
        }
    } else {
        if (cfg->nanResultCB64) {
            count = fillSrcNaNs(c, nans);
            r = cfg->nanResultCB64(c->processor, r, count, nans, c->entry->argCount, c->operands);
            called = true;
        }
    }
    // A callback that returns a number has resolved the invalid case. The flag is cleared in both
    // places because laneFlags and libFlags are kept separately, and either one alone would still
    // report it.
    if (called && !fpIsNaN<W>(r)) {
        c->laneFlags &= (uint8_t)~FPF_INVALID;
        c->libFlags &= (uint8_t)~FPF_INVALID;
    }
    return r;
}

// The flush callback takes an 80-bit value whatever the lane format, so narrower results are
// widened first; w selects how many low bits of r count.
vmiFP80 widenTiny(uint64_t r, int w) {
    return w == 16 ? tiny16ToFP80((uint16_t)r) : w == 32 ? tiny32ToFP80((uint32_t)r) : tiny64ToFP80(r);
}

// Settles the inexact flag after a flush. Suppression is tested first and leaves everything as it
// was; otherwise the configuration decides between clearing the flag and raising it.
void flushInexact(pcFPOpContext *c) {
    if (c->config->suppressFlags & FPF_INEXACT) {
        return;
    }
    if (c->config->flushClearsInexact) {
        c->libFlags &= (uint8_t)~FPF_INEXACT;
        // The held-back copy must go too, or unfusedStep would still merge it into laneFlags.
        c->pendingInexact = 0;
    } else {
        c->libFlags |= FPF_INEXACT;
    }
}

// Replaces a tiny result with the callback's value or, without a callback, with a zero of the same
// sign: single 0x80000001 becomes 0x80000000. A nonzero intermediate tells the callback that this
// is a step inside an unfused operation, not the final result.
template <int W>
typename FPBits<W>::U handleFZ(pcFPOpContext *c, typename FPBits<W>::U r, uint32_t intermediate) {
    if (auto cb = c->config->flushToZeroCB) {
        vmiFP80 v = cb(c->processor, widenTiny(r, W), W, intermediate != 0, &c->laneFlags);
        extFloat80_t e;
        e.signif = v.significand;
        e.signExp = v.signExp;
        // Narrowing the callback's value can raise library exceptions that are not part of the
        // emulated operation, so the saver is in scope before the conversion starts.
        LibFlagsSaver keep;
        if constexpr (W == 16) {
            r = extF80_to_f16(e).v;
        } else if constexpr (W == 32) {
            r = extF80_to_f32(e).v;
        } else {
            r = extF80_to_f64(e).v;
        }
    } else {
        r &= FPBits<W>::SIGN;
    }
    flushInexact(c);
    return r;
}

// The order matters: underflow is judged on the computed value before the result callback can
// change it, and flushing comes last, driven by the underflow flag and not by a second look at r.
template <int W> typename FPBits<W>::U handleFlt(pcFPOpContext *c, typename FPBits<W>::U r) {
    // An exact subnormal result raises underflow only when tinyUnderflow is set; an inexact one
    // raises it either way.
    if (fpIsSubnormal<W>(r) && (c->tinyUnderflow || (c->libFlags & FPF_INEXACT))) {
        c->libFlags |= FPF_UNDERFLOW;
    }
    r = callResultCB<W>(c, r);
    // In alternative half precision the top exponent encodes ordinary numbers, so no 16-bit
    // pattern may be treated as a NaN there.
    if (fpIsNaN<W>(r) && !(W == 16 && c->ahp)) {
        r = handleNaN<W>(c, r);
    }
    if ((c->fpcsr & FPCSR_FTZ) && (c->libFlags & FPF_UNDERFLOW)) {
        r = handleFZ<W>(c, r, 0);
    }
    return r;
}

// Unlike handleFlt, this applies neither the underflow rule nor flush to zero; r only passes
// through the callbacks and the NaN adjustment.
template <int W> typename FPBits<W>::U handleUsr(pcFPOpContext *c, typename FPBits<W>::U r) {
    r = callResultCB<W>(c, r);
    if (fpIsNaN<W>(r) && !(W == 16 && c->ahp)) {
        r = handleNaN<W>(c, r);
    }
    return r;
}

// Closes one step of an unfused multiply-add: settles the step's flags, flushes if needed, and
// leaves the flag state empty for the next step. A nonzero more means v will be an input of a
// further step.
template <int W>
typename FPBits<W>::U unfusedStep(pcFPOpContext *c, typename FPBits<W>::U v, uint32_t more) {
    // The library's flags are merged into libFlags first, because handleFZ and flushInexact work
    // on libFlags alone.
    uint8_t f = (uint8_t)(softfloat_exceptionFlags | c->libFlags);
    c->libFlags = f;
    if (fpIsSubnormal<W>(v) && (c->tinyUnderflow || (f & FPF_INEXACT))) {
        f |= FPF_UNDERFLOW;
        c->libFlags = f;
    }
    if ((c->fpcsr & FPCSR_FTZ) && (f & FPF_UNDERFLOW)) {
        v = handleFZ<W>(c, v, 1);
        // flushInexact may have set or cleared inexact in libFlags, so the local copy must be
        // reloaded.
        f = c->libFlags;
    }
    f &= (uint8_t)~c->config->suppressFlags;
    // Without this reset, an underflow of the product would still be set when the sum is judged
    // and could flush a normal sum.
    c->libFlags = 0;
    softfloat_exceptionFlags = 0;
    c->laneFlags |= (uint8_t)(f & ~FPF_INEXACT);
    // Inexact is held apart from the other flags until the subnormal-input handling below is done.
    c->pendingInexact |= (uint8_t)(f & FPF_INEXACT);
    // A value going into another step gets the same treatment as a subnormal source operand; a
    // final value skips it.
    if (more && fpIsSubnormal<W>(v)) {
        if constexpr (W == 16) {
            v = handleSubNormalArg16(c, v);
        } else if constexpr (W == 32) {
            v = handleSubNormalArg32(c, v);
        } else {
            v = handleSubNormalArg64(c, v);
        }
    }
    c->laneFlags |= c->pendingInexact;
    c->pendingInexact = 0;
    return v;
}

} // namespace

uint16_t handleFlt16Result(pcFPOpContext *c, uint16_t r) { return handleFlt<16>(c, r); }
uint32_t handleFlt32Result(pcFPOpContext *c, uint32_t r) { return handleFlt<32>(c, r); }
uint64_t handleFlt64Result(pcFPOpContext *c, uint64_t r) { return handleFlt<64>(c, r); }

// The 80-bit path has only the underflow rule and the flush, with no result callback or NaN
// adjustment here.
pcFPValue handleFlt80Result(pcFPOpContext *c, pcFPValue r) {
    if (ext80IsSubnormal(r.lo, (uint16_t)r.hi) &&
        (c->tinyUnderflow || (c->libFlags & FPF_INEXACT))) {
        c->libFlags |= FPF_UNDERFLOW;
    }
    if ((c->fpcsr & FPCSR_FTZ) && (c->libFlags & FPF_UNDERFLOW)) {
        r = handleFZRes80(c, r);
    }
    return r;
}

uint16_t handleNaNRes16(pcFPOpContext *c, uint16_t r) { return handleNaN<16>(c, r); }
uint32_t handleNaNRes32(pcFPOpContext *c, uint32_t r) { return handleNaN<32>(c, r); }
uint64_t handleNaNRes64(pcFPOpContext *c, uint64_t r) { return handleNaN<64>(c, r); }

uint16_t handleFZRes16(pcFPOpContext *c, uint16_t r, uint32_t m) { return handleFZ<16>(c, r, m); }
uint32_t handleFZRes32(pcFPOpContext *c, uint32_t r, uint32_t m) { return handleFZ<32>(c, r, m); }
uint64_t handleFZRes64(pcFPOpContext *c, uint64_t r, uint32_t m) { return handleFZ<64>(c, r, m); }

pcFPValue handleFZRes80(pcFPOpContext *c, pcFPValue r) {
    if (auto cb = c->config->flushToZeroCB) {
        vmiFP80 v = cb(c->processor, vmiFP80{r.lo, (uint16_t)r.hi}, 80, false, &c->laneFlags);
        r = pcFPValue{v.significand, v.signExp};
    } else {
        // Only bit 15 of hi, the sign, survives, so a tiny negative value becomes negative zero.
        r = pcFPValue{0, r.hi & 0x8000};
    }
    flushInexact(c);
    return r;
}

uint16_t handleUsr16Result(pcFPOpContext *c, uint16_t r) { return handleUsr<16>(c, r); }
uint32_t handleUsr32Result(pcFPOpContext *c, uint32_t r) { return handleUsr<32>(c, r); }
uint64_t handleUsr64Result(pcFPOpContext *c, uint64_t r) { return handleUsr<64>(c, r); }

uint16_t handleUnfusedIntermediate16(pcFPOpContext *c, uint16_t v, uint32_t more) {
    return unfusedStep<16>(c, v, more);
}
uint32_t handleUnfusedIntermediate32(pcFPOpContext *c, uint32_t v, uint32_t more) {
    return unfusedStep<32>(c, v, more);
}
uint64_t handleUnfusedIntermediate64(pcFPOpContext *c, uint64_t v, uint32_t more) {
    return unfusedStep<64>(c, v, more);
}
