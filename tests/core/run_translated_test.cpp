// The run loop with translated code: entry and return stubs, counting exits and alternative
// translations, direct-jump resolution, the indirect-jump lookup, fetch faults, and the guest
// floating-point state kept away from engine code.
#include <gtest/gtest.h>

#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_stop.h"
#include "common/test_support.h"
#include "core_harness.h"
#include "harness_internal.h"
#include "dict/dict_layout.h"
#include "nmi/block_request.h"

using namespace coretest;

namespace {

constexpr uint64_t BASE = 0x1000;

// r0 counts down from n; r1 adds 3 per iteration; then exit. 4 + 4n instructions in all.
std::vector<uint32_t> countingLoop(uint32_t n) {
    return {
        insn(OP_LI, 0, n),            // 0x1000
        insn(OP_LI, 1, 0),            // 0x1004
        insn(OP_NOP),                 // 0x1008
        insn(OP_ADDI, 1, 3),          // 0x100c loop
        insn(OP_ADDI, 0, uint16_t(-1)), // 0x1010
        insn(OP_NOP),                 // 0x1014
        insn(OP_BNEZ, 0, 0x100c),     // 0x1018
        insn(OP_EXIT),                // 0x101c
    };
}

class TranslatedRun : public ::testing::Test {
  protected:
    Platform p{translatedModel()};
    void SetUp() override { pcSetPC(p.cpu, BASE); }
    uint64_t count() const { return pcGetExactICount(p.cpu); }
    pcStopReason reason() const { return pcGetStopReason(p.cpu); }
    // Runs slices of the given budget until the processor stops for another reason than the
    // end of its slice; returns the number of slices.
    uint32_t runInSlices(uint64_t budget, uint32_t limit = 100000) {
        uint32_t slices = 0;
        for (; slices < limit; slices++) {
            pcRunProcessor(p.cpu, budget);
            if (reason() != PC_SR_SCHED) {
                break;
            }
        }
        return slices + 1;
    }
};

TEST_F(TranslatedRun, ProgramRunsToItsExitThroughTranslatedCode) {
    guest().load(BASE, countingLoop(10));
    uint64_t left = pcRunProcessor(p.cpu, 1000);
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(p.state().r[0], 0u);
    EXPECT_EQ(p.state().r[1], 30u);
    EXPECT_EQ(count(), 4u + 4 * 10);
    EXPECT_EQ(left, 1000u - count());
    EXPECT_EQ(pcGetFullPC(p.cpu), BASE + 0x1c);
    EXPECT_FALSE(pcInsideTranslatedCode(p.cpu));
}

TEST_F(TranslatedRun, DirectJumpsAreResolvedOnceAndThenTakenDirectly) {
    guest().load(BASE, countingLoop(50));
    pcRunProcessor(p.cpu, 10000);
    ASSERT_EQ(reason(), PC_SR_EXIT);
    // Blocks: the entry, the loop body, and the exit; the loop edge and the two exits of the
    // first pass are resolved once each, the later iterations jump straight.
    EXPECT_EQ(stats().translations, 3u);
    EXPECT_EQ(stats().resolutions, 4u) << "both exits of the entry block and of the loop block";
    EXPECT_EQ(p.state().r[1], 150u);
    EXPECT_EQ(count(), 4u + 4 * 50);
}

// The count is exact whatever the slice budget: slices end inside blocks (the rest of a block
// runs in its single-instruction alternative), and every resume continues where the last
// slice stopped.
TEST_F(TranslatedRun, InstructionCountsAreExactAcrossStopsAndResumes) {
    for (uint64_t budget : {1u, 2u, 3u, 5u, 7u, 13u}) {
        SCOPED_TRACE(budget);
        resetTranslationCache();
        guest().load(BASE, countingLoop(20));
        pcSetStopReason(p.cpu, PC_SR_RUN);
        pcSetPC(p.cpu, BASE);
        uint64_t start = count();
        uint32_t slices = runInSlices(budget);
        ASSERT_EQ(reason(), PC_SR_EXIT);
        EXPECT_EQ(count() - start, 4u + 4 * 20);
        EXPECT_EQ(p.state().r[1], 60u);
        EXPECT_EQ(slices, (4 + 4 * 20 + budget - 1) / budget);
    }
    EXPECT_GT(stats().alternatives, 0u);
}

TEST_F(TranslatedRun, StopInsideABlockReportsThePCOfTheNextInstruction) {
    guest().load(BASE, countingLoop(3));
    pcRunProcessor(p.cpu, 5);
    EXPECT_EQ(reason(), PC_SR_SCHED);
    EXPECT_EQ(count(), 5u);
    // Instructions 0x1000..0x1010 ran: the loop body's two ADDIs ran once.
    EXPECT_EQ(pcGetFullPC(p.cpu), BASE + 0x14);
    EXPECT_EQ(p.state().r[1], 3u);
    pcRunProcessor(p.cpu, 1000);
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(count(), 16u);
}

TEST_F(TranslatedRun, IndirectJumpHitsTheSiteCacheAndTheIndexAndMissesIntoTranslation) {
    // r2 holds the target; the loop jumps through JR three times.
    guest().load(BASE, {
                           insn(OP_LI, 2, 0x1100), // 0x1000
                           insn(OP_LI, 0, 3),      // 0x1004
                           insn(OP_JR, 2),         // 0x1008
                       });
    guest().load(0x1100, {
                             insn(OP_ADDI, 0, uint16_t(-1)), // 0x1100
                             insn(OP_BNEZ, 0, 0x1008),       // 0x1104
                             insn(OP_EXIT),
                         });
    pcRunProcessor(p.cpu, 1000);
    ASSERT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(count(), 2u + 3 * 3 + 1);
    std::vector<amBlock *> entry = blocksAt(BASE);
    std::vector<amBlock *> loop = blocksAt(0x1008);
    std::vector<amBlock *> targets = blocksAt(0x1100);
    ASSERT_EQ(entry.size(), 1u);
    ASSERT_EQ(loop.size(), 1u);
    ASSERT_EQ(targets.size(), 1u);
    // The entry's jump missed and translated the target, which leaves its cell empty; the loop's
    // jump found the target in the index once and in its cell afterwards.
    EXPECT_EQ(indirectCacheCell(entry[0]), emptyBlock());
    EXPECT_EQ(indirectCacheCell(loop[0]), targets[0]);
    EXPECT_EQ(stats().translations, 4u) << "entry, target, loop and exit blocks";
    EXPECT_EQ(pcGetCurrentDict(p.cpu)->mispredicted, 2u);
}

TEST_F(TranslatedRun, IndirectLookupWalksTheIndexForABlockTheSiteHasNotSeen) {
    guest().load(BASE, {
                           insn(OP_LI, 2, 0x1200),
                           insn(OP_J, 0, 0x1010),
                           insn(OP_NOP),
                           insn(OP_NOP),
                           insn(OP_JR, 2), // 0x1010
                       });
    guest().load(0x1200, {insn(OP_EXIT)});
    // The target is translated before the indirect site ever runs.
    pcSetPC(p.cpu, 0x1200);
    pcRunProcessor(p.cpu, 10);
    ASSERT_EQ(reason(), PC_SR_EXIT);
    uint32_t translations = stats().translations;
    pcSetStopReason(p.cpu, PC_SR_RUN);
    pcSetPC(p.cpu, BASE);
    pcRunProcessor(p.cpu, 10);
    ASSERT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(stats().translations, translations + 2) << "the target was found, not translated";
    EXPECT_EQ(pcGetCurrentDict(p.cpu)->mispredicted, 1u);
    EXPECT_EQ(indirectCacheCell(blocksAt(0x1010).at(0)), blocksAt(0x1200).at(0));
}

// The lookup keeps the block its index search found in the jump cache, and the cache forgets
// the block when it leaves the index; switched off, the cache stays empty and the run is the same.
TEST_F(TranslatedRun, IndirectLookupFillsTheJumpCacheAndForgetsRemovedBlocks) {
    amBlock *&entry = pcJumpCache[(0x1200 >> 1) & (PC_JUMP_CACHE_ENTRIES - 1)];
    for (bool off : {false, true}) {
        SCOPED_TRACE(off ? "cache off" : "cache on");
        resetTranslationCache();
        pcJumpCacheOff = off;
        guest().load(BASE, {
                               insn(OP_LI, 2, 0x1200),
                               insn(OP_LI, 0, 3),
                               insn(OP_JR, 2), // 0x1008
                           });
        guest().load(0x1200, {
                                 insn(OP_ADDI, 0, uint16_t(-1)),
                                 insn(OP_BNEZ, 0, 0x1008),
                                 insn(OP_EXIT),
                             });
        pcSetStopReason(p.cpu, PC_SR_RUN);
        pcSetPC(p.cpu, BASE);
        uint64_t start = count();
        pcRunProcessor(p.cpu, 1000);
        ASSERT_EQ(reason(), PC_SR_EXIT);
        EXPECT_EQ(count() - start, 2u + 3 * 3 + 1);
        amBlock *target = blocksAt(0x1200).at(0);
        EXPECT_EQ(entry, off ? nullptr : target);
        resetTranslationCache();
        EXPECT_EQ(entry, nullptr);
    }
    pcJumpCacheOff = 0;
}

TEST_F(TranslatedRun, UnmappedFetchStopsWithTheFetchFault) {
    guest().load(BASE, {insn(OP_LI, 0, 7), insn(OP_J, 0, 0x8000)});
    pcRunProcessor(p.cpu, 100);
    EXPECT_EQ(reason(), PC_SR_FE_UNMAPPED);
    EXPECT_EQ(pcGetFullPC(p.cpu), 0x8000u);
    EXPECT_EQ(stats().segvCalls, 1u);
    EXPECT_EQ(p.state().r[0], 7u);
    uint64_t address = 0;
    EXPECT_FALSE(pcGetFaultAddress(p.cpu, &address)) << "fetch faults record no access size";
}

TEST_F(TranslatedRun, HaltedProcessorSpendsItsBudgetAndResumesAfterRestart) {
    guest().load(BASE, {insn(OP_LI, 0, 1), insn(OP_HALT), insn(OP_LI, 0, 2), insn(OP_EXIT)});
    EXPECT_EQ(pcRunProcessor(p.cpu, 100), 0u);
    EXPECT_EQ(reason(), PC_SR_HALT);
    EXPECT_EQ(p.state().r[0], 1u);
    EXPECT_EQ(count(), 100u) << "halted time is counted";
    pcRestartNow(p.cpu);
    pcRunProcessor(p.cpu, 100);
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(p.state().r[0], 2u);
}

void setPCHelper(vmiProcessorP processor) {
    reinterpret_cast<TestState *>(processor)->helperCalls++;
    pcSetPC(processor, 0x1300);
}

TEST_F(TranslatedRun, PCSetFromAHelperReturnsTheUnstartedInstructionsOfTheBlock) {
    setHelper(1, setPCHelper);
    guest().load(BASE, {insn(OP_LI, 0, 1), insn(OP_CALLH, 0, 1), insn(OP_LI, 0, 2),
                        insn(OP_LI, 0, 3), insn(OP_EXIT)});
    guest().load(0x1300, {insn(OP_ADDI, 0, 10), insn(OP_EXIT)});
    pcRunProcessor(p.cpu, 100);
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(p.state().r[0], 11u);
    EXPECT_EQ(p.state().helperCalls, 1u);
    EXPECT_EQ(count(), 2u + 2) << "LI, CALLH, then ADDI, EXIT at 0x1300";
}

void runNestedHelper(vmiProcessorP processor) { pcRunProcessor(processor, 10); }

TEST_F(TranslatedRun, RunningAProcessorThatIsAlreadyInsideTranslatedCodeIsAnError) {
    setHelper(2, runNestedHelper);
    guest().load(BASE, {insn(OP_CALLH, 0, 2), insn(OP_EXIT)});
    EXPECT_DEATH(
        {
            stdoutToStderr();
            pcRunProcessor(p.cpu, 100);
        },
                 "Assertion failure : Illegal attempt to execute processor cpu which is already "
                 "executing \\(probably in another host thread\\)");
}

// A 64-bit processor: the indirect lookup walks seven index levels for a target above 4 GiB.
TEST(TranslatedRunWide, SixtyFourBitTargetsWalkSevenIndexLevels) {
    Platform p{translatedModel(), 64};
    constexpr uint64_t high = 0x100001000ull;
    guest().load(high, {insn(OP_JR, 2)});
    guest().load(high + 0x1000, {insn(OP_LI, 0, 5), insn(OP_EXIT)});
    guest().load(high + 0x2000, {insn(OP_JR, 3)});
    p.state().r[2] = high + 0x1000;
    p.state().r[3] = high + 0x1000;
    pcSetPC(p.cpu, high + 0x2000);
    pcRunProcessor(p.cpu, 100);
    ASSERT_EQ(pcGetStopReason(p.cpu), PC_SR_EXIT);
    // The target, translated for the first site, is found through the index by the second.
    pcSetStopReason(p.cpu, PC_SR_RUN);
    pcSetPC(p.cpu, high);
    pcRunProcessor(p.cpu, 100);
    ASSERT_EQ(pcGetStopReason(p.cpu), PC_SR_EXIT);
    EXPECT_EQ(p.state().r[0], 5u);
    EXPECT_EQ(pcGetCurrentDict(p.cpu)->mispredicted, 2u);
    EXPECT_EQ(indirectCacheCell(blocksAt(high).at(0)), blocksAt(high + 0x1000).at(0));
    EXPECT_EQ(stats().translations, 3u);
}

// The 64-bit lookup entry in a dictionary of 32-bit addresses walks three levels.
TEST_F(TranslatedRun, WideEntryInANarrowDictionaryWalksThreeLevels) {
    setWideIndirectStubs(true);
    guest().load(BASE, {insn(OP_LI, 2, 0x1100), insn(OP_JR, 2)});
    guest().load(0x1100, {insn(OP_LI, 0, 9), insn(OP_EXIT)});
    pcSetPC(p.cpu, 0x1100);
    pcRunProcessor(p.cpu, 100);
    pcSetStopReason(p.cpu, PC_SR_RUN);
    pcSetPC(p.cpu, BASE);
    pcRunProcessor(p.cpu, 100);
    ASSERT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(p.state().r[0], 9u);
    EXPECT_EQ(pcGetCurrentDict(p.cpu)->mispredicted, 1u);
    EXPECT_EQ(stats().translations, 2u);
}

// ---------------------------------------------------------------------------------------------
// Guest floating-point state: translated code may leave the host's MXCSR and x87 control word in
// the guest's state (here every exception unmasked and rounding toward zero). No engine code may
// run under it: every exit restores the simulator's environment, and so does every call from
// translated code into the engine.

void fpHelper(vmiProcessorP) { recordFP(); }

class GuestFPState : public TranslatedRun {
  protected:
    void SetUp() override {
        TranslatedRun::SetUp();
        setHelper(3, fpHelper);
    }
    void expectEngineState() {
        uint32_t mxcsr;
        uint16_t cw;
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
        __asm__ volatile("fnstcw %0" : "=m"(cw));
        EXPECT_EQ(mxcsr & ~0x3fu, engineMXCSR() & ~0x3fu);
        EXPECT_EQ(cw, engineX87CW());
        EXPECT_EQ(fpSeen().violations, 0u);
        EXPECT_FALSE(pcGetFlag(p.cpu, PC_CF_FP_ENV_CHANGED));
    }
};

TEST_F(GuestFPState, HelperCallsRunUnderTheEngineEnvironment) {
    guest().load(BASE, {insn(OP_FPSET), insn(OP_CALLH, 0, 3), insn(OP_FPSET),
                        insn(OP_CALLH, 0, 3), insn(OP_EXIT)});
    pcRunProcessor(p.cpu, 100);
    ASSERT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(fpSeen().calls, 2u);
    EXPECT_EQ(fpSeen().mxcsr & ~0x3fu, engineMXCSR() & ~0x3fu);
    EXPECT_EQ(fpSeen().x87cw, engineX87CW());
    expectEngineState();
}

TEST_F(GuestFPState, EveryWayOutOfTranslatedCodeRestoresTheEngineEnvironment) {
    struct Case {
        const char *name;
        std::vector<uint32_t> program;
        uint64_t budget;
    };
    const Case cases[] = {
        {"exit", {insn(OP_FPSET), insn(OP_EXIT)}, 100},
        {"halt", {insn(OP_FPSET), insn(OP_HALT), insn(OP_EXIT)}, 100},
        {"end of slice in a block", {insn(OP_FPSET), insn(OP_NOP), insn(OP_NOP), insn(OP_EXIT)}, 2},
        {"fetch fault", {insn(OP_FPSET), insn(OP_J, 0, 0x9000)}, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetTranslationCache();
        setHelper(3, fpHelper);
        guest().load(BASE, c.program);
        pcSetStopReason(p.cpu, PC_SR_RUN);
        pcSetPC(p.cpu, BASE);
        pcRunProcessor(p.cpu, c.budget);
        expectEngineState();
    }
}

TEST_F(GuestFPState, DispatchesIntoTheCoreRunUnderTheEngineEnvironment) {
    // A direct jump resolved by the core, an indirect jump missing into the core, the countdown
    // running out inside a block (alternative translation), each with the guest state loaded.
    guest().load(BASE, {insn(OP_FPSET), insn(OP_LI, 2, 0x1400), insn(OP_J, 0, 0x1010), insn(OP_NOP),
                        insn(OP_FPSET), insn(OP_JR, 2)});
    guest().load(0x1400, {insn(OP_FPSET), insn(OP_NOP), insn(OP_NOP), insn(OP_NOP),
                          insn(OP_FPSET), insn(OP_EXIT)});
    uint32_t slices = runInSlices(7);
    ASSERT_EQ(reason(), PC_SR_EXIT);
    EXPECT_GE(slices, 2u);
    expectEngineState();
    EXPECT_GT(stats().resolutions, 0u);
    EXPECT_GT(stats().alternatives, 0u);
}

TEST(FPSafeThunks, ThunkRestoresTheEngineEnvironmentAndKeepsArguments) {
    // A routine with seven arguments, one on the stack, called through its thunk with the guest
    // environment loaded and RBP holding a processor whose flag says so.
    Platform p{translatedModel()};
    static uint64_t sum;
    static uint32_t mxcsrSeen;
    auto routine = +[](uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f,
                       uint64_t g) -> uint64_t {
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsrSeen));
        sum = a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g;
        return sum;
    };
    void *target = reinterpret_cast<void *>(routine);
    void *thunk;
    pcFPSafeWrap(&target, &thunk, 1);
    pcSetFlag(p.cpu, PC_CF_FP_ENV_CHANGED);
    static uint32_t guestMXCSR = GUEST_MXCSR;
    uint64_t result = reinterpret_cast<uint64_t>(thunk);
    __asm__ volatile("mov %%rsp, %%r12\n\t"
                     "sub $128, %%rsp\n\t"
                     "and $-16, %%rsp\n\t"
                     "push %%rbp\n\t"
                     "mov %%rbx, %%rbp\n\t"
                     "ldmxcsr %[guest]\n\t"
                     "mov $1, %%edi\n\t"
                     "mov $2, %%esi\n\t"
                     "mov $3, %%edx\n\t"
                     "mov $4, %%ecx\n\t"
                     "mov $5, %%r8d\n\t"
                     "mov $6, %%r9d\n\t"
                     "pushq $7\n\t"
                     "call *%%rax\n\t"
                     "add $8, %%rsp\n\t"
                     "pop %%rbp\n\t"
                     "mov %%r12, %%rsp\n\t"
                     : "+a"(result)
                     : "b"(p.cpu), [guest] "m"(guestMXCSR)
                     : "rdi", "rsi", "rdx", "rcx", "r8", "r9", "r10", "r11", "r12", "xmm0", "xmm1",
                       "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                       "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
    EXPECT_EQ(result, 1u + 4 + 9 + 16 + 25 + 36 + 49);
    EXPECT_EQ(mxcsrSeen & ~0x3fu, engineMXCSR() & ~0x3fu);
    EXPECT_FALSE(pcGetFlag(p.cpu, PC_CF_FP_ENV_CHANGED));
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Translating single instructions, and alternative translations.

class Translation : public TranslatedRun {
  protected:
    amBlock *translateAt(uint64_t address, bool alternative) {
        amBlockRequest request = {};
        request.dict = pcGetCurrentDict(p.cpu);
        request.start = address;
        request.tag = alternative;
        request.pair = alternative;
        vmiProcessorP previous = pcSetCurrentProcessor(p.cpu);
        amBlock *block = translate(p.cpu, &request, nullptr);
        pcSetCurrentProcessor(previous);
        return block;
    }
};

TEST_F(Translation, UnmappedInstructionGetsAFaultCallUnlessTranslatedAsAnAlternative) {
    pcGetCodeDomain(p.cpu);
    translateAt(0x8000, false);
    EXPECT_EQ(stats().segvCalls, 1u);
    translateAt(0x8000, true);
    EXPECT_EQ(stats().segvCalls, 1u) << "the alternative is translated whatever the permission";
}

TEST_F(Translation, UninitialisedInstructionIsTranslatedWithAWarningWhenExceptionsGoToTheModel) {
    pcGetCodeDomain(p.cpu);
    guest().load(0x2000, {insn(OP_NOP), insn(OP_EXIT)});
    guest().noExecute[0x2000] = 3;
    translateAt(0x2000, false);
    EXPECT_EQ(stats().segvCalls, 1u);
    EXPECT_EQ(stats().processorCalls, 0u);
    pcAddSimAttrs(p.cpu, PC_SA_MODEL_EXCEPTIONS);
    translateAt(0x2000, false);
    EXPECT_EQ(stats().segvCalls, 1u);
    EXPECT_EQ(stats().processorCalls, 1u) << "a warning call in front of the instruction";
}

TEST_F(Translation, InstructionInsideASyncRangeIsMadeSynchronous) {
    pcGetCodeDomain(p.cpu);
    guest().load(0x2000, {insn(OP_NOP), insn(OP_NOP), insn(OP_EXIT)});
    pcAtomicRange range = {nullptr, 0x2004, 0x2004};
    pcInfo(p.cpu)->sched.atomicRanges = &range;
    EXPECT_FALSE(pcInSyncRange(p.cpu, 0x2000));
    EXPECT_TRUE(pcInSyncRange(p.cpu, 0x2004));
    translateAt(0x2000, false);
    pcInfo(p.cpu)->sched.atomicRanges = nullptr;
    EXPECT_EQ(stats().atomics, 1u);
}

TEST_F(Translation, DisabledFeatureInALongerBlockRetranslatesTheInstructionInstead) {
    pcGetCodeDomain(p.cpu);
    guest().load(0x2000, {insn(OP_NOP), insn(OP_EXIT)});
    guest().load(0x3000, {insn(OP_EXIT)});
    amBlock *two = translateAt(0x2000, false);
    amBlock *one = translateAt(0x3000, false);
    vmiProcessorP previous = pcSetCurrentProcessor(p.cpu);
    pcSetPC(p.cpu, 0x2000);
    EXPECT_EQ(pcSwitchPairBlockFeature(two), pcGetNullNativeAddress());
    EXPECT_EQ(stats().blocksTagged, 1u);
    EXPECT_EQ(stats().alternatives, 0u);
    pcSetPC(p.cpu, 0x3000);
    EXPECT_NE(pcSwitchPairBlockFeature(one), nullptr);
    EXPECT_EQ(stats().alternatives, 1u) << "a one-instruction block gets its alternative";
    pcSetCurrentProcessor(previous);
}

TEST_F(Translation, PolymorphicSelectionWithoutAKeyIsFatal) {
    pcGetCodeDomain(p.cpu);
    guest().load(0x2000, {insn(OP_EXIT)});
    amBlock *block = translateAt(0x2000, false);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            pcSetCurrentProcessor(p.cpu);
            pcMorphPolymorphicBlock(block);
        },
        ::testing::ExitedWithCode(1),
        "Processor 'cpu' 0x1000: polymorphic block key must be non-zero");
}

void inPrivilegeCallback(vmiProcessorP processor) {
    pcInfo(processor)->modeFlags |= PC_MODE_IN_PRIV_CB;
    pcSetMode(processor, 1);
    pcInfo(processor)->modeFlags &= uint8_t(~PC_MODE_IN_PRIV_CB);
}

TEST_F(TranslatedRun, ModeChangeInsideAPrivilegeCallbackDefersTheBlockInvalidation) {
    setHelper(6, inPrivilegeCallback);
    guest().load(BASE, {insn(OP_CALLH, 0, 6), insn(OP_EXIT)});
    pcRunProcessor(p.cpu, 10);
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(pcGetMode(p.cpu), 1u);
    EXPECT_EQ(stats().blocksFreed, 0u);
    EXPECT_EQ(pcInfo(p.cpu)->sched.deferredRWAction, PC_RW_SET_MODE_BLOCK);
}

void changeMode(vmiProcessorP processor) { pcSetMode(processor, 1); }

TEST_F(TranslatedRun, ModeChangeFromTranslatedCodeDiscardsTheRunningBlock) {
    setHelper(7, changeMode);
    guest().load(BASE, {insn(OP_CALLH, 0, 7), insn(OP_EXIT)});
    pcRunProcessor(p.cpu, 10);
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(pcGetMode(p.cpu), 1u);
    EXPECT_EQ(stats().blocksFreed, 1u);
}

TEST(NoWriteBackDeathTest, TerminatedInstructionIsFatal) {
    Platform p{translatedModel()};
    pcSetPC(p.cpu, 0x4444);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            pcSetCurrentProcessor(p.cpu);
            pcNoWriteBack();
        },
        ::testing::ExitedWithCode(1),
        "Processor 'cpu' 0x4444: instruction in block unexpectedly terminated - check that an "
        "embedded function call");
}

} // namespace
