/*
 * Sets up the process-wide state of the code generator and hands out the function pointers kept in
 * it. i86Init reads debug switches from the environment, asks CPUID what the host can do, narrows
 * that by what the operating system saves and the user forbids, then fills the callback table and
 * ends by creating the decoder. The primitive table is filled separately by i86InitPrimLib. Both
 * write i86Statics, which the getters at the end read without locking, so set-up has to come
 * before any lookup.
 */
#include "i86/i86_init.h"

#include "i86/host_decoder.h"
#include "i86/i86_alloc.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"
#include "i86/statics.h"

#include "common/env.h"

#include <cpuid.h>

// Static storage starts zeroed, so morphTimeLib is null on the first i86Init and table entries
// read as null until they are filled.
i86StaticsInst i86Statics;

namespace {

// Defines one aborting function per callback in the list. i86Init puts it in the slots of a
// callback the caller left null, so a call through such a slot stops with the placeholder's name
// instead of jumping to address 0.
#define I86_CALLBACK(argument, slots, placeholder)                                                 \
    void placeholder() { ZLK_ABORT("%s: callback undefined", #placeholder); }
#include "i86/i86_callbacks.def"

// What goes when SSE4.1 is switched off: the bit itself plus SSE4.2, AES, PCLMULQDQ, AVX and FMA.
// MOVBE, POPCNT and F16C are left alone.
constexpr uint64_t NO_SSE4_1_MASK = I86_FEAT_PCLMULQDQ | I86_FEAT_FMA | I86_FEAT_SSE4_1 |
                                    I86_FEAT_SSE4_2 | I86_FEAT_AES | I86_FEAT_AVX;

} // namespace

// Returns 0, meaning no features at all, when the host lacks CPUID leaf 1; later tests then all
// take their fallback.
uint64_t i86FeatureSupport() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx))
        return 0;
    // EDX is widened before the shift, since shifting a 32-bit value by 32 is undefined. SSE, bit
    // 25 of EDX, thus lands at bit 57, where I86_FEAT_SSE expects it.
    return (uint64_t)edx << 32 | ecx;
}

bool i86HostHasBMI2() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    // BMI2 is bit 8 of EBX in leaf 7, subleaf 0. It lies outside the feature word, which holds
    // only leaf 1.
    return ebx & (1u << 8);
}

bool i86HostSavesYMM() {
    // XGETBV raises an invalid-opcode fault unless the operating system has set OSXSAVE, so this
    // test must come first.
    if (!(i86FeatureSupport() & I86_FEAT_OSXSAVE))
        return false;
    uint32_t lo, hi;
    // ECX = 0 selects XCR0. The instruction also writes EDX, so hi is declared as an output though
    // its value is not used.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // Bits 1 and 2 say that XMM and YMM state are saved, and both are needed: 7 & 6 gives 6 and
    // passes, while 3 & 6 gives 2 and fails.
    return (lo & 6) == 6;
}

// Works only on its arguments and only ever clears bits, so the order of the three masks does not
// matter.
uint64_t i86MaskFeatures(uint64_t raw, bool osSavesYMM, bool noSSE4_1, bool noAVX) {
    uint64_t w = raw;
    if (!osSavesYMM)
        w &= ~(I86_FEAT_AVX | I86_FEAT_FMA | I86_FEAT_F16C);
    if (noSSE4_1)
        w &= ~NO_SSE4_1_MASK;
    if (noAVX)
        w &= ~I86_FEAT_AVX;
    return w;
}

void i86PrintFeatureSupport(uint64_t f) {
    auto yn = [f](uint64_t bit) { return (f & bit) ? 'Y' : '-'; };
    iPrintf("----------------------\n");
    iPrintf("NATIVE FEATURE SUPPORT\n");
    iPrintf("----------------------\n");
    iPrintf("SSE      : %c\n", yn(I86_FEAT_SSE));
    iPrintf("SSE2     : %c\n", yn(I86_FEAT_SSE2));
    iPrintf("SSE3     : %c\n", yn(I86_FEAT_SSE3));
    iPrintf("SSE4.1   : %c\n", yn(I86_FEAT_SSE4_1));
    iPrintf("SSE4.2   : %c\n", yn(I86_FEAT_SSE4_2));
    iPrintf("FMA      : %c\n", yn(I86_FEAT_FMA));
    iPrintf("MOVBE    : %c\n", yn(I86_FEAT_MOVBE));
    iPrintf("POPCNT   : %c\n", yn(I86_FEAT_POPCNT));
    iPrintf("AVX      : %c\n", yn(I86_FEAT_AVX));
    iPrintf("F16C     : %c\n", yn(I86_FEAT_F16C));
    iPrintf("PCLMULQDQ: %c\n", yn(I86_FEAT_PCLMULQDQ));
    iPrintf("AESNI    : %c\n", yn(I86_FEAT_AES));
}

int i86Init(memoryPoolP pool, const i86Callbacks *callbacks) {
    i86StaticsInst &s = i86Statics;
    // Level 2 applies when the variable is unset. The value is cut to 8 bits, so 256 would become
    // 0.
    s.optLevel =
        (uint8_t)(iGetEnvIsSet(CORVANE_DBG_OPT_LEVEL) ? iGetEnvUns32(CORVANE_DBG_OPT_LEVEL) : 2);
    s.fmaAllowed = iGetEnvIsSet(CORVANE_ENABLE_FMA) ? iGetEnvBool(CORVANE_ENABLE_FMA) : true;
    s.forceIndirectTarget = iGetEnvBool(CORVANE_DBG_INDIRECT_TARGET);
    s.forceFPEmulate = iGetEnvBool(CORVANE_DBG_FP_EMULATE);
    s.callReturnDebug = iGetEnvBool(CORVANE_DBG_CALL_RETURN);
    s.ymmAllowed = !iGetEnvBool(CORVANE_DBG_NO_YMM);
    s.optAfter = iGetEnvUns64(CORVANE_DBG_OPT_AFTER);
    s.inlineMemory = !iGetEnvBool(CORVANE_DBG_NO_INLINE_MEMORY);
    s.memoryTags = !iGetEnvBool(CORVANE_DBG_NO_MEMORY_TAGS);
    s.joinedTags = !iGetEnvBool(CORVANE_DBG_NO_JOINED_TAGS);
    s.inlineDomainCheck = !iGetEnvBool(CORVANE_DBG_NO_INLINE_DOMAIN_CHECK);
    s.inlineWindows = !iGetEnvBool(CORVANE_DBG_NO_INLINE_WINDOWS);
    s.inlinePending = !iGetEnvBool(CORVANE_DBG_NO_INLINE_PENDING);
    s.inlinePageCheck = !iGetEnvBool(CORVANE_DBG_NO_INLINE_PAGE_CHECK);
    s.wordExtendLookahead = !iGetEnvBool(CORVANE_DBG_NO_WORD_LOOKAHEAD);
    s.wordMoveLookahead = !iGetEnvBool(CORVANE_DBG_NO_WORD_MOVE_LOOKAHEAD);
    s.peepholes = !iGetEnvBool(CORVANE_DBG_NO_PEEPHOLES);
    s.loopCountReg = !iGetEnvBool(CORVANE_DBG_NO_LOOP_COUNT_REG);
    s.loopExtraPins = !iGetEnvBool(CORVANE_DBG_NO_LOOP_EXTRA_PINS);
    s.loopLabelCount = !iGetEnvBool(CORVANE_DBG_NO_LOOP_LABEL_COUNT);
    s.linkPastMask = !iGetEnvBool(CORVANE_DBG_NO_LINK_PAST_MASK);
    s.adoptedMask = !iGetEnvBool(CORVANE_DBG_NO_ADOPTED_MASK);
    s.loopStoreCarry = !iGetEnvBool(CORVANE_DBG_NO_LOOP_STORE_CARRY);
    s.loopLoadPin = !iGetEnvBool(CORVANE_DBG_NO_LOOP_LOAD_PIN);
    s.windowLoadPin = !iGetEnvBool(CORVANE_DBG_NO_WINDOW_LOAD_PIN);
    s.coldPaths = !iGetEnvBool(CORVANE_DBG_NO_COLD_PATHS);
    s.coldCount = !iGetEnvBool(CORVANE_DBG_NO_COLD_COUNT);
    // RORX belongs to BMI2, so the switch alone cannot turn this on.
    s.rorxChecks = !iGetEnvBool(CORVANE_DBG_NO_RORX_CHECKS) && i86HostHasBMI2();
    s.coldExits = !iGetEnvBool(CORVANE_DBG_NO_COLD_EXITS);
    s.wholeStoreConstants = !iGetEnvBool(CORVANE_DBG_NO_WHOLE_STORE_CONSTANTS);
    s.windowIndex = !iGetEnvBool(CORVANE_DBG_NO_WINDOW_INDEX);
    s.loopWindowIndex = !iGetEnvBool(CORVANE_DBG_NO_LOOP_WINDOW_INDEX);
    s.wholeHintPointer = !iGetEnvBool(CORVANE_DBG_NO_WHOLE_HINT_POINTER);
    s.inlineSiteJumps = !iGetEnvBool(CORVANE_DBG_NO_INLINE_SITE_JUMPS);
    s.siteCells = !iGetEnvBool(CORVANE_DBG_NO_SITE_CELLS);
    s.wholeConstants = !iGetEnvBool(CORVANE_DBG_NO_WHOLE_REGISTER_CONSTANTS);
    s.loopAccessLimits = !iGetEnvBool(CORVANE_DBG_NO_LOOP_ACCESS_LIMITS);
    s.keptLoopLimits = !iGetEnvBool(CORVANE_DBG_NO_KEPT_LOOP_LIMITS);
    s.downLoopLimits = !iGetEnvBool(CORVANE_DBG_NO_DOWN_LOOP_LIMITS);
    s.loopVersions = !iGetEnvBool(CORVANE_DBG_NO_LOOP_VERSIONS);
    s.loopStoreVersions = !iGetEnvBool(CORVANE_DBG_NO_LOOP_STORE_VERSIONS);
    s.loopDeferredExtends = !iGetEnvBool(CORVANE_DBG_NO_LOOP_DEFERRED_EXTENDS);
    s.invariantLoopAccesses = !iGetEnvBool(CORVANE_DBG_NO_INVARIANT_LOOP_ACCESSES);
    s.pendingStoreRegisters = !iGetEnvBool(CORVANE_DBG_NO_PENDING_STORE_REGISTERS);
    s.wordRegisterResults = !iGetEnvBool(CORVANE_DBG_NO_WORD_REGISTER_RESULTS);
    s.nearPendingStores = !iGetEnvBool(CORVANE_DBG_NO_NEAR_PENDING_STORES);
    s.keptDividend = !iGetEnvBool(CORVANE_DBG_NO_KEPT_DIVIDEND);
    s.wordChainLookahead = !iGetEnvBool(CORVANE_DBG_NO_WORD_CHAIN_LOOKAHEAD);
    s.pendingPointers = !iGetEnvBool(CORVANE_DBG_NO_PENDING_POINTERS);
    s.reciprocalDivisions = !iGetEnvBool(CORVANE_DBG_NO_RECIPROCAL_DIVISIONS);
    s.fpRegisterForm = !iGetEnvBool(CORVANE_DBG_NO_FP_REGISTER_FORM);
    // These three build on the register form and stay off without it, so fpRegisterForm must be
    // assigned first.
    s.fpPendingBlocks = s.fpRegisterForm && !iGetEnvBool(CORVANE_DBG_NO_FP_PENDING_BLOCKS);
    s.fpChainedRuns = s.fpRegisterForm && !iGetEnvBool(CORVANE_DBG_NO_FP_CHAINED_RUNS);
    s.fpRegisterMoves = s.fpRegisterForm && !iGetEnvBool(CORVANE_DBG_NO_FP_REGISTER_MOVES);

    uint64_t raw = i86FeatureSupport();
    // Prints the raw word, before masking, so a feature shown as Y may still be off in s.features.
    if (iGetEnvBool(CORVANE_DBG_FEATURE_SUPPORT))
        i86PrintFeatureSupport(raw);
    s.features = i86MaskFeatures(raw, i86HostSavesYMM(), iGetEnvBool(CORVANE_DBG_NO_SSE4_1),
                                 iGetEnvBool(CORVANE_DBG_NO_AVX));

    i86CreateAccounts(pool);
    // A second initialisation keeps the library: code generated into it stays in use.
    if (!s.morphTimeLib)
        s.morphTimeLib = i86ExtMorphLibCreate(1, 1, "morph-time intrisics", nullptr);

    // Slots 0 and 1 are not filled. Each list entry takes the given number of consecutive slots,
    // all with the same pointer, so the order of the list fixes the slot numbers.
    unsigned slot = 2;
#define I86_CALLBACK(argument, slots, placeholder)                                                 \
    for (unsigned i = 0; i < (slots); i++)                                                         \
        s.callbacks[slot++] = callbacks && callbacks->argument                                     \
                                  ? callbacks->argument                                            \
                                  : reinterpret_cast<void *>(&placeholder);
#include "i86/i86_callbacks.def"
    // Filling slots 2 to 88 leaves slot at 89; any other total means the list and
    // I86_NUM_CALLBACK_SLOTS disagree.
    I86_ASSERT(slot == I86_NUM_CALLBACK_SLOTS, "callback slots %u", slot);

    return i86CreateDecode();
}

// The table must not be null, as its members are read directly. Pointers are copied, so a later
// change to the caller's table has no effect here.
void i86InitPrimLib(const i86PrimLibFunctions *functions) {
#define I86_PRIM(index, routine) i86Statics.primLib[index] = functions->routine;
#include "i86/i86_primlib.def"
}

void *i86GetCallback(unsigned slot) {
    I86_ASSERT(slot >= 2 && slot < I86_NUM_CALLBACK_SLOTS, "callback slot %u", slot);
    return i86Statics.callbacks[slot];
}

void *i86GetPrimLibFn(unsigned index) {
    I86_ASSERT(index < I86_NUM_PRIMLIB, "primitive %u", index);
    return i86Statics.primLib[index];
}

// The fixed indexes in these four getters must match i86_primlib.def; renumbering an entry there
// means changing it here too.
void *i86GetNullNatPC() { return i86Statics.primLib[5]; }
void *i86GetRemorphNatPC() { return i86Statics.primLib[6]; }
void *i86GetFixJumpIndirect32() { return i86Statics.primLib[10]; }
void *i86GetFixJumpIndirect64() { return i86Statics.primLib[11]; }
