// Lane dispatch: one emulated operation over all its vector lanes, with the flag rules of the
// processor's configuration (suppressed, per-lane, sticky and compound flags) and the delivery
// of enabled exceptions.
#include "fp/fp_emulate.h"
#include "fp/fp_ext.h"
#include "fp/fp_internal.h"

namespace {

// Last resort of configureEmulatedFPOp. It ensures that a context has a configuration, which the
// lane code dereferences without a test.
const pcFPUConfig defaultConfig{};

// How a dispatcher finishes a lane.
enum Kind {
    K_VALUE,    // result handler of the result format
    K_INT,      // indeterminate value after an invalid conversion to an integer
    K_ANY,      // model result callback of the width only
    K_CMP,      // relation index mapped to the descriptor's four values
    K_QUIET,    // no flags at all
    K_USR,      // model-defined operation: the result callback gives the value
    K_USR_BF16, // model-defined bfloat16 operation, rounded to bfloat16 when needed
};

// Result element formats.
enum Res { R8, R16, R32, R64, R80, RBF16 };

// An 80-bit element takes 16 bytes in memory, although only 10 carry the value.
constexpr size_t elementSize(Res r) {
    return r == R8 ? 1 : r == R16 || r == RBF16 ? 2 : r == R32 ? 4 : r == R64 ? 8 : 16;
}

// Reads a two-bit option: 0 follows the given control bit, 2 forces the mode on, and 1 or 3 forces
// it off. With halfOptions 0x8, shift 2 yields 2 and is on whatever the control register says,
// while shift 0 yields 0 and follows the register.
uint8_t halfMode(const pcFPUConfig *cfg, unsigned shift, uint32_t fpcsr, uint32_t bit) {
    uint32_t mode = (cfg->halfOptions >> shift) & 3;
    return mode == 0 ? (fpcsr & bit) != 0 : mode == 2;
}

// Chooses the replacement for an invalid integer conversion: first the model's callback, then the
// configured constant, then the pattern with only the top bit set. A configured constant of 0
// means "not configured", so a model that wants 0 as the result has to use the callback.
template <Res R> uint64_t indeterminate(pcFPOpContext *c) {
    const pcFPUConfig *cfg = c->config;
    bool isSigned = c->entry->signedResult;
    const pcFPOperand &src = c->operands[0];
    if constexpr (R == R8) {
        if (cfg->indeterminateCB8) return cfg->indeterminateCB8(c->processor, isSigned, src);
        return cfg->indeterminate8 ? cfg->indeterminate8 : 0x80;
    } else if constexpr (R == R16) {
        if (cfg->indeterminateCB16) return cfg->indeterminateCB16(c->processor, isSigned, src);
        return cfg->indeterminate16 ? cfg->indeterminate16 : 0x8000;
    } else if constexpr (R == R32) {
        if (cfg->indeterminateCB32) return cfg->indeterminateCB32(c->processor, isSigned, src);
        return cfg->indeterminate32 ? cfg->indeterminate32 : 0x80000000u;
    } else {
        if (cfg->indeterminateCB64) return cfg->indeterminateCB64(c->processor, isSigned, src);
        return cfg->indeterminate64 ? cfg->indeterminate64 : 0x8000000000000000ull;
    }
}

// Lets the model replace the result by width alone. The callback also receives the lane flags, so
// it has to run before runLanes collects them. Without a callback the value passes through
// unchanged.
template <Res R> uint64_t modelResult(pcFPOpContext *c, uint64_t r) {
    const pcFPUConfig *cfg = c->config;
    uint32_t n = c->entry->argCount;
    if constexpr (R == R8) {
        return cfg->resultCB8 ? cfg->resultCB8(c->processor, (Uns8)r, n, c->operands, &c->laneFlags) : r;
    } else if constexpr (R == R16) {
        return cfg->resultCB16 ? cfg->resultCB16(c->processor, (Uns16)r, n, c->operands, &c->laneFlags) : r;
    } else if constexpr (R == R32) {
        return cfg->resultCB32 ? cfg->resultCB32(c->processor, (Uns32)r, n, c->operands, &c->laneFlags) : r;
    } else {
        return cfg->resultCB64 ? cfg->resultCB64(c->processor, r, n, c->operands, &c->laneFlags) : r;
    }
}

// Writes one lane into the staging buffer. Copying the first bytes of v.lo takes its low part,
// which relies on a little-endian host.
template <Res R> void putElement(uint8_t *stage, uint32_t lane, const pcFPValue &v) {
    uint8_t *p = stage + (size_t)lane * elementSize(R);
    if constexpr (R == R80) {
        // The low 16 bits of hi hold sign and exponent. The six bytes behind them are cleared
        // because the staging buffer is not initialised and is copied out whole.
        uint16_t se = (uint16_t)v.hi;
        memcpy(p, &v.lo, 8);
        memcpy(p + 8, &se, 2);
        memset(p + 10, 0, 6);
    } else {
        memcpy(p, &v.lo, elementSize(R));
    }
}

// Runs all lanes into a staging buffer and publishes the results only after exceptions have been
// delivered. It returns 1 if the exception handler set the PC, in which case the results stay
// unwritten, and otherwise 0. The constant parameters remove the steps a kind does not need.
template <Kind K, Res R, bool AHP>
uint32_t runLanes(vmiProcessorP processor, const pcFPOpDesc *desc, const pcFPArgs *args) {
    pcFPOpContext c;
    configureEmulatedFPOp(&c, processor, desc);
    const pcFPOpEntry *e = c.entry;
    const pcFPUConfig *cfg = c.config;

    // Comparisons, quiet operations and model-defined ones leave the library's rounding settings
    // alone. K_USR_BF16 is not excluded, because it may round its result to bfloat16.
    constexpr bool modes = K != K_CMP && K != K_QUIET && K != K_USR;
    if constexpr (modes) {
        // Half-precision results have their own flush option, which overrides the general bit.
        // Only the context's copy of the control register changes, not the processor's. Operations
        // that are not arithmetic never flush.
        if (R == R16 && K == K_VALUE) {
            bool ftz = e->arithmetic && halfMode(cfg, 2, c.fpcsr, FPCSR_FTZ16);
            c.fpcsr = ftz ? (c.fpcsr | FPCSR_FTZ) : (c.fpcsr & ~FPCSR_FTZ);
        } else if (!e->arithmetic) {
            c.fpcsr &= ~FPCSR_FTZ;
        }
        // True for arithmetic if underflow is unmasked or flushing is on. It reads the flush bit
        // as adjusted just above, so this order must be kept.
        c.tinyUnderflow = e->arithmetic &&
                          !((c.fpcsr & FPCSR_UNDERFLOW_MASK) && !(c.fpcsr & FPCSR_FTZ));
        // The library keeps these settings in globals, so they are set on each run instead of
        // trusting what the previous operation left behind.
        softfloat_detectTininess = desc->tininess;
        softfloat_roundingMode = currentRounding(&c);
    }
    if constexpr (AHP) {
        // The library switch is set here and cleared after the loop, since the dispatchers built
        // without AHP do not touch it and would otherwise inherit it.
        c.ahp = halfMode(cfg, 0, c.fpcsr, FPCSR_AHP);
        softfloat_ahp = c.ahp;
    }

    // Sized for the largest 8-bit lane count. Staging also allows the results to overlay the
    // operands: written directly, lane 0 could destroy an operand that a later lane still has to
    // read.
    alignas(16) uint8_t stage[256 * elementSize(R)];
    if constexpr (K == K_USR) {
        c.libFlags = 0;
    }
    for (uint32_t i = 0; i < c.lanes; i++) {
        // Cleared before the argument handler, so that anything the handler records for this lane
        // is kept.
        c.laneFlags = 0;
        e->argHandler(&c, args, i);
        pcFPValue r{0, 0};
        if constexpr (K == K_USR) {
            if constexpr (R == R16) {
                r.lo = handleUsr16Result(&c, 0);
            } else if constexpr (R == R32) {
                r.lo = handleUsr32Result(&c, 0);
            } else {
                r.lo = handleUsr64Result(&c, 0);
            }
        } else if constexpr (K == K_USR_BF16) {
            softfloat_exceptionFlags = 0;
            c.libFlags = 0;
            uint32_t v = handleUsr32Result(&c, 0);
            // The handler returns a 32-bit value whose upper half is the bfloat16. 0x3F800000 has
            // an empty lower half and becomes 0x3F80 as it is, whereas 0x3F800001 must be rounded
            // by the library first.
            if (v & 0xFFFF) {
                // Cleared again so that just the flags of the rounding step count.
                softfloat_exceptionFlags = 0;
                c.libFlags = 0;
                float32_t f;
                f.v = v;
                v = f32_to_bf16(f).v;
                c.libFlags = (uint8_t)softfloat_exceptionFlags;
            }
            r.lo = v >> 16;
        } else {
            // The library only ever adds to its flags, so without this reset a lane would report
            // those of the lane before.
            softfloat_exceptionFlags = 0;
            c.libFlags = 0;
            e->wrapper(&c, &r);
            // Merged rather than assigned, to keep flags the wrapper has put into the context
            // itself.
            c.libFlags |= (uint8_t)softfloat_exceptionFlags;
            if constexpr (K == K_VALUE) {
                if constexpr (R == R16) {
                    r.lo = handleFlt16Result(&c, (uint16_t)r.lo);
                } else if constexpr (R == R32) {
                    r.lo = handleFlt32Result(&c, (uint32_t)r.lo);
                } else if constexpr (R == R64) {
                    r.lo = handleFlt64Result(&c, r.lo);
                } else if constexpr (R == R80) {
                    r = handleFlt80Result(&c, r);
                } else {
                    // A bfloat16 result goes through the 32-bit handler in the upper half of a
                    // single and is cut down afterwards: 0x40490000 is stored as 0x4049.
                    r.lo = handleFlt32Result(&c, (uint32_t)r.lo) >> 16;
                }
            } else if constexpr (K == K_INT) {
                // The raw library flag is tested, so the replacement happens even when the
                // configuration suppresses the invalid flag.
                if (c.libFlags & FPF_INVALID) {
                    r.lo = indeterminate<R>(&c);
                }
            } else if constexpr (K == K_ANY) {
                r.lo = modelResult<R>(&c, r.lo);
            } else if constexpr (K == K_CMP) {
                // The wrapper delivers a relation index: 2, for instance, selects valueLT. The
                // mask keeps the index inside the array.
                uint32_t values[4] = {desc->valueUN, desc->valueEQ, desc->valueLT, desc->valueGT};
                r.lo = values[r.lo & 3];
            }
        }
        putElement<R>(stage, i, r);
        if constexpr (K != K_QUIET) {
            // Suppression applies to library flags only, and lane flags pass unfiltered. Library
            // flags 0x21 with 0x20 suppressed leave 0x01.
            uint8_t lane = (uint8_t)((c.libFlags & ~cfg->suppressFlags) | c.laneFlags);
            if (args->flags && cfg->perLaneFlags) {
                // Slot 0 is the summary and lane i uses slot 1 + i, so with per-lane flags the
                // caller must supply one byte more than there are lanes.
                if (desc->compound) {
                    args->flags[1 + i] |= lane;
                } else {
                    args->flags[1 + i] = lane;
                }
            }
            c.allFlags |= lane;
        }
    }
    if constexpr (AHP) {
        softfloat_ahp = 0;
    }

    // A set bit in the control register masks its exception, so the inverted low six bits are the
    // enabled ones: 0x2F there leaves 0x10 enabled.
    uint8_t enabled = (uint8_t)~c.fpcsr & 0x3F;
    // A compound operation does not deliver exceptions here. It only accumulates its flags for the
    // caller.
    if ((c.allFlags & enabled) && !desc->compound && cfg->exceptionCB) {
        fpExtHandleFPException(processor, cfg, c.allFlags, enabled);
        if (fpExtIsPCSet(processor)) {
            return 1;
        }
    }
    if (args->flags) {
        // Compound operations add to the summary unless the lane slots already hold the flags.
        // Others add only if the configuration is sticky: an old 0x20 and a new 0x01 give 0x21
        // when sticky and 0x01 when not.
        if (desc->compound) {
            if (!cfg->perLaneFlags) {
                args->flags[0] |= c.allFlags;
            }
        } else {
            args->flags[0] = cfg->stickyFlags ? (uint8_t)(args->flags[0] | c.allFlags) : c.allFlags;
        }
    }
    // A null result pointer is allowed: the operation then has only its flags and exceptions as
    // effects.
    if (args->results) {
        memcpy(args->results, stage, (size_t)c.lanes * elementSize(R));
    }
    return 0;
}

// Shared by the model-facing runners below, which pass null for operands they do not have. The
// descriptor must therefore come from the getter with the matching operand count.
uint8_t runDesc(vmiProcessorP processor, const pcFPOpDesc *desc, pcFPArgs args) {
    return desc->dispatch(processor, desc, &args) ? 1 : 0;
}

} // namespace

void configureEmulatedFPOp(pcFPOpContext *c, vmiProcessorP processor, const pcFPOpDesc *desc) {
    // Everything starts at zero, including the flag accumulators that runLanes and fixUp add to.
    memset(static_cast<void *>(c), 0, sizeof *c);
    c->processor = processor;
    c->desc = desc;
    c->entry = desc->entry;
    // A descriptor without a configuration is resolved on each run, so it follows the processor it
    // runs on.
    c->config = desc->config ? desc->config : fpExtGetFPUConfig(processor);
    if (!c->config) {
        c->config = &defaultConfig;
    }
    c->fpcsr = fpExtGetFPCSR(processor);
    c->lanes = desc->lanes;
    c->tinyUnderflow = desc->entry->arithmetic;
}

// A fixed mode in the descriptor wins. Otherwise bits 8 to 10 of the control register decide, so
// 0x200 gives mode 2.
uint32_t currentRounding(const pcFPOpContext *c) {
    uint32_t r = c->desc->rounding;
    return r == FPR_CURRENT ? (c->fpcsr >> 8) & 7 : r;
}

#define FP_DISPATCH_DEF(name, kind, res, ahp)                                                      \
    uint32_t name(vmiProcessorP processor, const pcFPOpDesc *desc, const pcFPArgs *args) {       \
        return runLanes<kind, res, ahp>(processor, desc, args);                                    \
    }
// Each line makes an ordinary function with the common signature that descriptors call through.
// The last argument is true exactly for conversions between Flt16 and another floating-point
// format.
FP_DISPATCH_DEF(dispatch_Flt16, K_VALUE, R16, false)
FP_DISPATCH_DEF(dispatch_Flt32, K_VALUE, R32, false)
FP_DISPATCH_DEF(dispatch_Flt64, K_VALUE, R64, false)
FP_DISPATCH_DEF(dispatch_Flt80, K_VALUE, R80, false)
FP_DISPATCH_DEF(dispatch_BFlt16, K_VALUE, RBF16, false)
FP_DISPATCH_DEF(dispatch_Convert_Flt16_Flt32, K_VALUE, R16, true)
FP_DISPATCH_DEF(dispatch_Convert_Flt16_Flt64, K_VALUE, R16, true)
FP_DISPATCH_DEF(dispatch_Convert_Flt16_Flt80, K_VALUE, R16, true)
FP_DISPATCH_DEF(dispatch_Convert_Flt32_Flt16, K_VALUE, R32, true)
FP_DISPATCH_DEF(dispatch_Convert_Flt32_Flt64, K_VALUE, R32, false)
FP_DISPATCH_DEF(dispatch_Convert_Flt32_Flt80, K_VALUE, R32, false)
FP_DISPATCH_DEF(dispatch_Convert_Flt64_Flt16, K_VALUE, R64, true)
FP_DISPATCH_DEF(dispatch_Convert_Flt64_Flt32, K_VALUE, R64, false)
FP_DISPATCH_DEF(dispatch_Convert_Flt64_Flt80, K_VALUE, R64, false)
FP_DISPATCH_DEF(dispatch_Convert_Flt80_Flt16, K_VALUE, R80, true)
FP_DISPATCH_DEF(dispatch_Convert_Flt80_Flt32, K_VALUE, R80, false)
FP_DISPATCH_DEF(dispatch_Convert_Flt80_Flt64, K_VALUE, R80, false)
FP_DISPATCH_DEF(dispatch_Convert_BFlt16_Flt16, K_VALUE, RBF16, true)
FP_DISPATCH_DEF(dispatch_Convert_BFlt16_Flt32, K_VALUE, RBF16, false)
FP_DISPATCH_DEF(dispatch_Convert_BFlt16_Flt64, K_VALUE, RBF16, false)
FP_DISPATCH_DEF(dispatch_Convert_BFlt16_Flt80, K_VALUE, RBF16, false)
FP_DISPATCH_DEF(dispatch_Convert_Int8, K_INT, R8, false)
FP_DISPATCH_DEF(dispatch_Convert_Int16, K_INT, R16, false)
FP_DISPATCH_DEF(dispatch_Convert_Int32, K_INT, R32, false)
FP_DISPATCH_DEF(dispatch_Convert_Int64, K_INT, R64, false)
FP_DISPATCH_DEF(dispatch_Convert_Any8, K_ANY, R8, false)
FP_DISPATCH_DEF(dispatch_Convert_Any16, K_ANY, R16, false)
FP_DISPATCH_DEF(dispatch_Convert_Any32, K_ANY, R32, false)
FP_DISPATCH_DEF(dispatch_Convert_Any64, K_ANY, R64, false)
FP_DISPATCH_DEF(dispatch_Any16x2, K_ANY, R16, false)
FP_DISPATCH_DEF(dispatch_Any32x2, K_ANY, R32, false)
FP_DISPATCH_DEF(dispatch_Any64x2, K_ANY, R64, false)
FP_DISPATCH_DEF(dispatch_Cmp8x2, K_CMP, R8, false)
FP_DISPATCH_DEF(dispatch_Cmp16x2, K_CMP, R16, false)
FP_DISPATCH_DEF(dispatch_Cmp32x2, K_CMP, R32, false)
FP_DISPATCH_DEF(dispatch_Cmp64x2, K_CMP, R64, false)
FP_DISPATCH_DEF(dispatch_Flt16x1Q, K_QUIET, R16, false)
FP_DISPATCH_DEF(dispatch_Flt32x1Q, K_QUIET, R32, false)
FP_DISPATCH_DEF(dispatch_Flt64x1Q, K_QUIET, R64, false)
FP_DISPATCH_DEF(dispatch_Flt80x1Q, K_QUIET, R80, false)
FP_DISPATCH_DEF(dispatch_Usr16_Flt16, K_USR, R16, false)
FP_DISPATCH_DEF(dispatch_Usr32_Flt32, K_USR, R32, false)
FP_DISPATCH_DEF(dispatch_Usr64_Flt64, K_USR, R64, false)
FP_DISPATCH_DEF(dispatch_Usr16_BFlt16, K_USR_BF16, RBF16, false)
#undef FP_DISPATCH_DEF

uint8_t pcFConvertSimdRR(vmiProcessorP processor, const pcFPOpDesc *desc, void *results,
                         const void *operand0, uint8_t *flags) {
    return runDesc(processor, desc, pcFPArgs{results, flags, operand0, nullptr, nullptr});
}
uint8_t pcFUnopSimdRR(vmiProcessorP processor, const pcFPOpDesc *desc, void *results,
                      const void *operand0, uint8_t *flags) {
    return runDesc(processor, desc, pcFPArgs{results, flags, operand0, nullptr, nullptr});
}
uint8_t pcFBinopSimdRRR(vmiProcessorP processor, const pcFPOpDesc *desc, void *results,
                        const void *operand0, const void *operand1, uint8_t *flags) {
    return runDesc(processor, desc, pcFPArgs{results, flags, operand0, operand1, nullptr});
}
uint8_t pcFTernopSimdRRRR(vmiProcessorP processor, const pcFPOpDesc *desc, void *results,
                          const void *operand0, const void *operand1, const void *operand2,
                          uint8_t *flags) {
    return runDesc(processor, desc, pcFPArgs{results, flags, operand0, operand1, operand2});
}
uint8_t pcFCompareSimdRRC(vmiProcessorP processor, const pcFPOpDesc *desc, void *results,
                          const void *operand0, const void *operand1, uint8_t *flags) {
    return runDesc(processor, desc, pcFPArgs{results, flags, operand0, operand1, nullptr});
}
