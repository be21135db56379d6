// The operand side of an emulated operation: decoding of encoded call-site records, operand
// loaders, subnormal inputs, exact widening of tiny values for model callbacks, and the NaN
// choice of the operations the soft-float library does not perform.
#include "fp/fp_ext.h"
#include "fp/fp_internal.h"

// ---------------------------------------------------------------------------------------------
// Encoded call-site records.

void decodeFPArgs(vmiProcessorP processor, const pcFPEncodedArgs *record, pcFPArgs *args) {
    // Starts as null, so slots the operation does not use reach the caller as null pointers.
    void *slots[5] = {};
    // Results and flags take the first two slots ahead of the operands, so an operation with two
    // operands decodes four.
    uint32_t count = record->desc->entry->argCount + 2;
    for (uint32_t i = 0; i < count && i < 5; i++) {
        int64_t offset = record->offsets[i];
        // Each slot owns five bits, beginning at bit 5: slot 0 has bits 5 to 9 and slot 4 has bits
        // 25 to 29. The lowest five bits of the word are not used here.
        uint32_t code = (record->codes >> (5 + 5 * i)) & 0x1F;
        // The top bit of the code supplies bit 0 of the offset: a stored 0x40 then means 0x41, and
        // a stored -2 means -1. It has to be merged before the test for -1 below.
        if (code & 0x10) {
            offset |= 1;
        }
        uint32_t key = code & 0xF;
        auto *base = reinterpret_cast<uint8_t *>(processor);
        // With a key, the slot is relative to a register: its 64-bit content is read out of the
        // processor structure, and the offset is added to that content, not to the structure's
        // address.
        if (key) {
            int64_t reg = fpExtGetKeyIndex(processor, key);
            uint64_t value;
            memcpy(&value, base + reg, sizeof value);
            slots[i] = reinterpret_cast<void *>(value + offset);
        } else if (offset == -1) {
            // Without a key, -1 stands for an absent pointer. The element readers below turn an
            // absent operand into zeros.
            slots[i] = nullptr;
        } else {
            // Key 0 addresses the processor structure itself, so the offset is that of a register
            // or field inside it.
            slots[i] = base + offset;
        }
    }
    // The slot order is part of the record format and must agree with whatever builds the records.
    args->results = slots[0];
    args->flags = static_cast<uint8_t *>(slots[1]);
    args->operand0 = slots[2];
    args->operand1 = slots[3];
    args->operand2 = slots[4];
}

// ---------------------------------------------------------------------------------------------
// Reading lane elements.

namespace {

const void *operandAddress(const pcFPArgs *args, uint32_t k) {
    // Any index above 1 gives the third operand, so callers have to keep k below 3.
    return k == 0 ? args->operand0 : k == 1 ? args->operand1 : args->operand2;
}

uint32_t argType(const pcFPOpContext *c, uint32_t k) {
    return k == 0 ? c->entry->argType0 : k == 1 ? c->entry->argType1 : c->entry->argType2;
}

// T has to be unsigned, as a signed type would be sign-extended on the way to 64 bits.
template <typename T> uint64_t element(const void *base, uint32_t lane) {
    // An absent operand reads as zero in each lane.
    if (!base) {
        return 0;
    }
    T v;
    // The copy permits unaligned operands. Widening the lane to size_t first keeps the product
    // from being cut to 32 bits; lane 3 of 16-bit elements is read at byte 6.
    memcpy(&v, static_cast<const uint8_t *>(base) + (size_t)lane * sizeof(T), sizeof v);
    return v;
}

pcFPValue element80(const void *base, uint32_t lane) {
    pcFPValue v{0, 0};
    if (base) {
        // 80-bit lanes are 16 bytes apart although 10 bytes hold the value: lane 2 is read from
        // bytes 32 to 41, and the six bytes after them are ignored.
        const uint8_t *p = static_cast<const uint8_t *>(base) + (size_t)lane * 16;
        uint16_t se;
        memcpy(&v.lo, p, 8);
        memcpy(&se, p + 8, 2);
        v.hi = se;
    }
    return v;
}

// A bfloat16 element in its single-precision form, sign-extended as the operand records hold it.
uint64_t bf16Record(uint64_t raw16) { return (uint64_t)(int64_t)(int32_t)(uint32_t)(raw16 << 16); }

// Keeps the operand as supplied, before NaN conversion and subnormal treatment; fillSrcNaNs reads
// these records later. The type comes from the operation's entry.
void setOperand(pcFPOpContext *c, uint32_t k, uint64_t lo, uint64_t hi = 0) {
    c->operands[k].type = argType(c, k);
    c->operands[k].value[0] = lo;
    c->operands[k].value[1] = hi;
}

// Fills the operand records and leaves work untouched, so code that computes from work cannot rely
// on this loader.
template <typename T, uint32_t N> void loadPlain(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane) {
    for (uint32_t k = 0; k < N; k++) {
        setOperand(c, k, element<T>(operandAddress(a, k), lane));
    }
}

template <uint32_t N> void loadPlainBF16(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane) {
    for (uint32_t k = 0; k < N; k++) {
        // The record holds the widened form: 0xBF80 becomes 0xBF800000 and, sign-extended,
        // 0xFFFFFFFFBF800000.
        setOperand(c, k, bf16Record(element<uint16_t>(operandAddress(a, k), lane)));
    }
}

template <uint32_t N> void loadPlain80(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane) {
    for (uint32_t k = 0; k < N; k++) {
        pcFPValue v = element80(operandAddress(a, k), lane);
        setOperand(c, k, v.lo, v.hi);
    }
}

// Puts identical bits into record and work, without looking for NaNs or subnormals, so it raises
// no flags. Operand 0 is the one it reads.
template <typename T> void loadRaw(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane) {
    uint64_t v = element<T>(a->operand0, lane);
    setOperand(c, 0, v);
    c->work[0] = pcFPValue{v, 0};
}

// The quiet NaN a model configured for a width, when it uses the inverted convention.
template <int W> typename FPBits<W>::U invertedQuietNaN(const pcFPUConfig *cfg) {
    // bfloat16 comes here with W as 32, so it follows the configured 32-bit NaN.
    uint64_t q = W == 16 ? cfg->quietNaN16 : W == 32 ? cfg->quietNaN32 : cfg->quietNaN64;
    // A configured quiet NaN whose quiet bit is clear reveals the inverted convention: 0x7FBFFFFF
    // qualifies, 0x7FC00000 does not. Zero tells the caller to convert nothing, which also covers
    // a field left at zero.
    return (q && !(q & FPBits<W>::QUIET)) ? (typename FPBits<W>::U)q : 0;
}

// The choice is made at compile time. Going through the three handlers matters because the 16-bit
// one has its own flush rule.
template <int W> typename FPBits<W>::U subnormalArg(pcFPOpContext *c, typename FPBits<W>::U v) {
    if constexpr (W == 16) {
        return handleSubNormalArg16(c, v);
    } else if constexpr (W == 32) {
        return handleSubNormalArg32(c, v);
    } else {
        return handleSubNormalArg64(c, v);
    }
}

// A 16-, 32- or 64-bit operand (bfloat16 in its 32-bit form) brought into the IEEE NaN
// convention with its subnormal treatment applied.
template <int W> uint64_t prepareFlt(pcFPOpContext *c, typename FPBits<W>::U v) {
    using B = FPBits<W>;
    // With ahp set, a 16-bit value with an all-ones exponent is not treated as a NaN and passes
    // through unchanged.
    bool nan = fpIsNaN<W>(v) && !(W == 16 && c->ahp);
    if (nan) {
        if (auto q = invertedQuietNaN<W>(c->config)) {
            // Flipping the quiet bit when it is the sole fraction bit would leave an infinity:
            // 0x7FC00000 ^ 0x00400000 is 0x7F800000. The configured NaN, with the operand's sign,
            // takes its place; its quiet bit is clear, so the result signals as the operand did.
            if ((v & B::FRAC) == B::QUIET) {
                v = (typename B::U)((q & ~B::SIGN) | (v & B::SIGN));
            } else {
                // Flipping the bit translates the convention and keeps the rest of the payload:
                // the model's quiet 0x7F800001 becomes 0x7FC00001.
                v ^= B::QUIET;
            }
        }
    } else if (fpIsSubnormal<W>(v)) {
        // Zeros and normal numbers skip this call, so they cannot raise the denormal flag or reach
        // the model's callback.
        v = subnormalArg<W>(c, v);
    }
    return v;
}

template <int W> void loadFlt(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane, uint32_t k) {
    using U = typename FPBits<W>::U;
    uint64_t raw = element<U>(operandAddress(a, k), lane);
    // The record takes the raw bits while work takes the prepared value, so a NaN can still be
    // reported in the model's own encoding.
    setOperand(c, k, raw);
    c->work[k] = pcFPValue{prepareFlt<W>(c, (U)raw), 0};
}

void loadBF16(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane, uint32_t k) {
    uint64_t raw = element<uint16_t>(operandAddress(a, k), lane);
    setOperand(c, k, bf16Record(raw));
    // The 16 stored bits are the upper half of a single: 0x3F80 << 16 is 0x3F800000. Subnormals
    // therefore follow the 32-bit flush control and not the one for half precision.
    c->work[k] = pcFPValue{prepareFlt<32>(c, (uint32_t)(raw << 16)), 0};
}

// Makes no NaN conversion, unlike prepareFlt; subnormals are the one case changed here.
void loadFlt80(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane, uint32_t k) {
    pcFPValue v = element80(operandAddress(a, k), lane);
    setOperand(c, k, v.lo, v.hi);
    // A nonzero significand under a zero exponent field; true zeros pass by without a flag.
    if (v.lo && !(v.hi & 0x7FFF)) {
        if (c->fpcsr & FPCSR_DAZ) {
            if (c->config->subnormalInputCB) {
                vmiFP80 in{v.lo, (uint16_t)v.hi};
                // The callback receives the value without widening, since it is extended already,
                // and it may add to the lane flags itself.
                vmiFP80 out = c->config->subnormalInputCB(c->processor, in, &c->laneFlags);
                v = pcFPValue{out.significand, out.signExp};
            } else {
                // Without a callback the significand is cleared and the sign kept, so a negative
                // tiny value turns into -0.
                v = pcFPValue{0, v.hi & 0x8000};
            }
        } else if (!(c->config->suppressFlags & FPF_DENORMAL)) {
            // The value is used as it stands, so its use is reported, unless the configuration
            // suppresses this flag.
            c->laneFlags |= FPF_DENORMAL;
        }
    }
    c->work[k] = v;
}

// Operands load in ascending order, which also fixes the order in which the model's subnormal
// callback runs.
template <int W, uint32_t N> void loadFltN(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane) {
    for (uint32_t k = 0; k < N; k++) {
        loadFlt<W>(c, a, lane, k);
    }
}
template <uint32_t N> void loadBF16N(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane) {
    for (uint32_t k = 0; k < N; k++) {
        loadBF16(c, a, lane, k);
    }
}
template <uint32_t N> void loadFlt80N(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane) {
    for (uint32_t k = 0; k < N; k++) {
        loadFlt80(c, a, lane, k);
    }
}

// Operand 1 of a scale by an integer, unchanged.
template <typename T> void loadScale(pcFPOpContext *c, const pcFPArgs *a, uint32_t lane) {
    // The count is zero-extended, so a 16-bit -1 arrives as 0xFFFF; whoever reads it must apply
    // the sign for its width.
    uint64_t n = element<T>(a->operand1, lane);
    setOperand(c, 1, n);
    c->work[1] = pcFPValue{n, 0};
}

// Widening of a tiny value: the stored fraction is placed so that the hidden-bit position lands
// on bit 63, then normalised one place at a time.
vmiFP80 tinyToFP80(uint64_t fraction, bool sign, bool smallestNormal, unsigned shift,
                   uint16_t exponent) {
    // Zero has to leave here, because the loop below would shift it forever without finding a bit
    // for position 63.
    if (!fraction && !smallestNormal) {
        return vmiFP80{0, (uint16_t)(sign ? 0x8000 : 0)};
    }
    uint64_t sig = fraction << shift;
    if (smallestNormal) {
        // An exponent field of 1 has an implied leading one, which this format stores explicitly.
        // The value is then normalised and the exponent stays as given.
        sig |= 0x8000000000000000ull;
    } else {
        // A subnormal lacks the leading one, so at least one shift is due. Half 0x0200 starts with
        // bit 62 set, takes one shift and drops the exponent from 16369 to 16368, which is 2^-15.
        do {
            sig <<= 1;
            exponent--;
        } while (!(sig & 0x8000000000000000ull));
    }
    // The exponent cannot run out: the smallest double, fraction 1, takes 52 shifts from 15361 to
    // 15309, still a normal extended value.
    return vmiFP80{sig, (uint16_t)((sign ? 0x8000 : 0) | exponent)};
}

// Rounds in the library's current mode and may raise library flags, which the caller has to deal
// with.
template <int W> typename FPBits<W>::U fromFP80(vmiFP80 v) {
    extFloat80_t e;
    e.signif = v.significand;
    e.signExp = v.signExp;
    if constexpr (W == 16) {
        return extF80_to_f16(e).v;
    } else if constexpr (W == 32) {
        return extF80_to_f32(e).v;
    } else {
        return extF80_to_f64(e).v;
    }
}

template <int W> typename FPBits<W>::U subnormalInput(pcFPOpContext *c, typename FPBits<W>::U v,
                                                      bool flush) {
    using B = FPBits<W>;
    if (!flush) {
        // An unflushed subnormal keeps its value and is reported in the lane flags, unless the
        // configuration suppresses that.
        if (!(c->config->suppressFlags & FPF_DENORMAL)) {
            c->laneFlags |= FPF_DENORMAL;
        }
        return v;
    }
    if (!c->config->subnormalInputCB) {
        // Flushes to a zero of the same sign: 0x80000001 becomes 0x80000000. No flag is added on
        // this way.
        return v & B::SIGN;
    }
    // The callback works in extended precision, so the value is widened first. Each width has its
    // own masks and exponent, and the casts let the branches not taken for a width compile.
    vmiFP80 wide = W == 16 ? tiny16ToFP80((uint16_t)v)
                   : W == 32 ? tiny32ToFP80((uint32_t)v)
                             : tiny64ToFP80((uint64_t)v);
    vmiFP80 r = c->config->subnormalInputCB(c->processor, wide, &c->laneFlags);
    // Has to stand before the conversion, whose rounding could raise inexact or underflow. The
    // flags the callback put into the lane flags are not affected.
    LibFlagsSaver keep;
    return fromFP80<W>(r);
}

} // namespace

// A body with a comma between template arguments must be wrapped in parentheses, or the
// preprocessor would split it into two macro arguments. Braces give no such shelter, so in the
// braced bodies each comma has to stay inside parentheses.
#define FP_LOADER_DEF(name, body)                                                                  \
    void name(pcFPOpContext *context, const pcFPArgs *args, uint32_t lane) { body; }
// The Res loaders fill the operand records alone; the Raw and Flt loaders fill work as well. The
// number after x is the operand count.
FP_LOADER_DEF(handleRes16Argsx1, (loadPlain<uint16_t, 1>(context, args, lane)))
FP_LOADER_DEF(handleRes16Argsx2, (loadPlain<uint16_t, 2>(context, args, lane)))
FP_LOADER_DEF(handleRes16Argsx3, (loadPlain<uint16_t, 3>(context, args, lane)))
FP_LOADER_DEF(handleResBFlt16Argsx1, loadPlainBF16<1>(context, args, lane))
FP_LOADER_DEF(handleResBFlt16Argsx2, loadPlainBF16<2>(context, args, lane))
FP_LOADER_DEF(handleResBFlt16Argsx3, loadPlainBF16<3>(context, args, lane))
FP_LOADER_DEF(handleRes32Argsx1, (loadPlain<uint32_t, 1>(context, args, lane)))
FP_LOADER_DEF(handleRes32Argsx2, (loadPlain<uint32_t, 2>(context, args, lane)))
FP_LOADER_DEF(handleRes32Argsx3, (loadPlain<uint32_t, 3>(context, args, lane)))
FP_LOADER_DEF(handleRes64Argsx1, (loadPlain<uint64_t, 1>(context, args, lane)))
FP_LOADER_DEF(handleRes64Argsx2, (loadPlain<uint64_t, 2>(context, args, lane)))
FP_LOADER_DEF(handleRes64Argsx3, (loadPlain<uint64_t, 3>(context, args, lane)))
FP_LOADER_DEF(handleRes80Argsx1, loadPlain80<1>(context, args, lane))
FP_LOADER_DEF(handleRes80Argsx2, loadPlain80<2>(context, args, lane))
FP_LOADER_DEF(handleRes80Argsx3, loadPlain80<3>(context, args, lane))
FP_LOADER_DEF(handleRaw8Argsx1, loadRaw<uint8_t>(context, args, lane))
FP_LOADER_DEF(handleRaw16Argsx1, loadRaw<uint16_t>(context, args, lane))
FP_LOADER_DEF(handleRaw32Argsx1, loadRaw<uint32_t>(context, args, lane))
FP_LOADER_DEF(handleRaw64Argsx1, loadRaw<uint64_t>(context, args, lane))
FP_LOADER_DEF(handleRaw80Argsx1, {
    pcFPValue v = element80(args->operand0, lane);
    setOperand(context, 0, v.lo, v.hi);
    context->work[0] = v;
})
FP_LOADER_DEF(handleFlt16Argsx1, (loadFltN<16, 1>(context, args, lane)))
FP_LOADER_DEF(handleFlt16Argsx2, (loadFltN<16, 2>(context, args, lane)))
FP_LOADER_DEF(handleFlt16Argsx3, (loadFltN<16, 3>(context, args, lane)))
FP_LOADER_DEF(handleFlt32Argsx1, (loadFltN<32, 1>(context, args, lane)))
FP_LOADER_DEF(handleFlt32Argsx2, (loadFltN<32, 2>(context, args, lane)))
FP_LOADER_DEF(handleFlt32Argsx3, (loadFltN<32, 3>(context, args, lane)))
FP_LOADER_DEF(handleFlt64Argsx1, (loadFltN<64, 1>(context, args, lane)))
FP_LOADER_DEF(handleFlt64Argsx2, (loadFltN<64, 2>(context, args, lane)))
FP_LOADER_DEF(handleFlt64Argsx3, (loadFltN<64, 3>(context, args, lane)))
FP_LOADER_DEF(handleFlt80Argsx1, loadFlt80N<1>(context, args, lane))
FP_LOADER_DEF(handleFlt80Argsx2, loadFlt80N<2>(context, args, lane))
FP_LOADER_DEF(handleFlt80Argsx3, loadFlt80N<3>(context, args, lane))
FP_LOADER_DEF(handleBFlt16Argsx1, loadBF16N<1>(context, args, lane))
FP_LOADER_DEF(handleBFlt16Argsx2, loadBF16N<2>(context, args, lane))
FP_LOADER_DEF(handleBFlt16Argsx3, loadBF16N<3>(context, args, lane))
FP_LOADER_DEF(handleFlt16Raw16Args, {
    loadFlt<16>(context, args, lane, 0);
    loadScale<uint16_t>(context, args, lane);
})
FP_LOADER_DEF(handleFlt32Raw32Args, {
    loadFlt<32>(context, args, lane, 0);
    loadScale<uint32_t>(context, args, lane);
})
FP_LOADER_DEF(handleFlt64Raw64Args, {
    loadFlt<64>(context, args, lane, 0);
    loadScale<uint64_t>(context, args, lane);
})
FP_LOADER_DEF(handleFlt80Raw64Args, {
    loadFlt80(context, args, lane, 0);
    loadScale<uint64_t>(context, args, lane);
})
FP_LOADER_DEF(handleBFlt16Int16Args, {
    loadBF16(context, args, lane, 0);
    loadScale<uint16_t>(context, args, lane);
    context->work[1].lo = (uint64_t)(int64_t)(int16_t)context->work[1].lo;
})
#undef FP_LOADER_DEF

// ---------------------------------------------------------------------------------------------
// Subnormal inputs.

uint16_t handleSubNormalArg16(pcFPOpContext *context, uint16_t value) {
    // Bits 4 and 5 select the rule for half precision: 0 follows the DAZ16 control bit, 2 flushes
    // regardless of it, and 1 and 3 keep the value. A halfOptions of 0x20 gives mode 2.
    uint32_t mode = (context->config->halfOptions >> 4) & 3;
    bool flush = mode == 0 ? (context->fpcsr & FPCSR_DAZ16) != 0 : mode == 2;
    return subnormalInput<16>(context, value, flush);
}

uint32_t handleSubNormalArg32(pcFPOpContext *context, uint32_t value) {
    // bfloat16 operands come through here too, since they are loaded in 32-bit form.
    return subnormalInput<32>(context, value, context->fpcsr & FPCSR_DAZ);
}

uint64_t handleSubNormalArg64(pcFPOpContext *context, uint64_t value) {
    return subnormalInput<64>(context, value, context->fpcsr & FPCSR_DAZ);
}

vmiFP80 tiny16ToFP80(uint16_t v) {
    // Shift 53 moves the hidden-bit position from 10 to 63, and 16369 is 16383 - 14, the extended
    // exponent of 2^-14, the smallest normal half.
    return tinyToFP80(v & 0x3FF, v & 0x8000, v & 0x400, 53, 16369);
}
vmiFP80 tiny32ToFP80(uint32_t v) {
    // The hidden bit moves from 23 to 63, a shift of 40; the exponent is 16383 - 126.
    return tinyToFP80(v & 0x7FFFFF, v & 0x80000000, v & 0x800000, 40, 16257);
}
vmiFP80 tiny64ToFP80(uint64_t v) {
    // The hidden bit moves from 52 to 63, a shift of 11; the exponent is 16383 - 1022.
    return tinyToFP80(v & 0xFFFFFFFFFFFFFull, v >> 63, v & 0x10000000000000ull, 11, 15361);
}

// ---------------------------------------------------------------------------------------------
// NaN operands.

uint32_t fillSrcNaNs(const pcFPOpContext *context, pcFPOperand *nans) {
    uint32_t n = 0;
    // Reads the operand records and not work, so the NaNs come out with the bits the operation was
    // given. The second bound matches the three operand records.
    for (uint32_t k = 0; k < context->entry->argCount && k < 3; k++) {
        const pcFPOperand &op = context->operands[k];
        uint64_t v = op.value[0];
        bool nan = false;
        switch (op.type) {
        // With ahp set, 16-bit operands are not reported as NaNs, in line with prepareFlt.
        case FT_F16: nan = !context->ahp && fpIsNaN<16>((uint16_t)v); break;
        case FT_BF16:
        case FT_F32:
        // The three types share the single-precision layout; the cast also removes the sign
        // extension of a bfloat16 record.
        case FT_X32: nan = fpIsNaN<32>((uint32_t)v); break;
        case FT_F64:
        case FT_X64: nan = fpIsNaN<64>(v); break;
        case FT_X80: nan = ext80IsNaN(v, (uint16_t)op.value[1]); break;
        // Integer operands, such as the count of a scale, have no NaNs.
        default: break;
        }
        if (nan) {
            // NaNs are packed from the front: if operands 0 and 2 are NaNs, they land in entries 0
            // and 1.
            nans[n++] = op;
        }
    }
    return n;
}

namespace {

template <int W>
typename FPBits<W>::U propagateNaN(uint32_t type, uint8_t *libFlags, typename FPBits<W>::U a,
                                   typename FPBits<W>::U b) {
    using B = FPBits<W>;
    // Tested before the choice, so a signalling operand raises invalid even when the other one is
    // returned.
    if (fpIsSNaN<W>(a) || fpIsSNaN<W>(b)) {
        *libFlags |= FPF_INVALID;
    }
    bool aNaN = fpIsNaN<W>(a), bNaN = fpIsNaN<W>(b);
    typename B::U pick;
    if (aNaN && !bNaN) {
        pick = a;
    } else if (!aNaN) {
        // Reached when a is not a NaN, so b must be one. With two numbers, b would come back with
        // its quiet bit forced on.
        pick = b;
    } else if ((type & 0xF000) == 0x1000) {
        // For class 1 types the first operand wins when both are NaNs, even if b is the one that
        // signals.
        pick = a;
    } else {
        // For the other classes a quiet NaN is preferred to a signalling one, and otherwise b
        // wins. Quiet a with signalling b gives a; two quiet or two signalling NaNs give b.
        pick = (!fpIsSNaN<W>(a) && fpIsSNaN<W>(b)) ? a : b;
    }
    // The result is quiet whichever operand was picked, and sign and payload survive: 0x7F800001
    // becomes 0x7FC00001.
    return pick | B::QUIET;
}

} // namespace

uint16_t propagateNaN16x2(uint32_t type, uint8_t *libFlags, uint16_t a, uint16_t b) {
    return propagateNaN<16>(type, libFlags, a, b);
}
uint32_t propagateNaN32x2(uint32_t type, uint8_t *libFlags, uint32_t a, uint32_t b) {
    return propagateNaN<32>(type, libFlags, a, b);
}
uint64_t propagateNaN64x2(uint32_t type, uint8_t *libFlags, uint64_t a, uint64_t b) {
    return propagateNaN<64>(type, libFlags, a, b);
}

pcFPValue propagateNaN80x2(uint32_t type, uint8_t *libFlags, pcFPValue a, pcFPValue b) {
    // Sign and exponent are the low 16 bits of the high word; the tests below need them apart from
    // the significand.
    uint16_t sa = (uint16_t)a.hi, sb = (uint16_t)b.hi;
    bool aSNaN = ext80IsSNaN(a.lo, sa), bSNaN = ext80IsSNaN(b.lo, sb);
    if (aSNaN || bSNaN) {
        *libFlags |= FPF_INVALID;
    }
    bool aNaN = ext80IsNaN(a.lo, sa), bNaN = ext80IsNaN(b.lo, sb);
    pcFPValue pick;
    if (aNaN && !bNaN) {
        pick = a;
    } else if (!aNaN) {
        // As in the narrower widths, this relies on b being a NaN when a is not.
        pick = b;
    } else if ((type & 0xF000) == 0x1000) {
        pick = a;
    } else {
        // Quiet a with signalling b gives a, and the other pairs give b.
        pick = (!aSNaN && bSNaN) ? a : b;
    }
    // Bit 62 is the quiet bit; the integer bit above it and the high word stay as the chosen
    // operand had them.
    pick.lo |= 0x4000000000000000ull;
    return pick;
}
