// Processor queries over a translating test model: the listing of a translated block, the
// debugger snap address of the model's information record, peripheral-program accounting,
// profiles, and instruction attributes computed in a scratch block state.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/test_support.h"
#include "core/pc_core_info.h"
#include "core/pc_ext.h"
#include "core/pc_query.h"
#include "core/pc_registers.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "core/proc_internal.h"
#include "core/sched_internal.h"
#include "core_harness.h"
#include "host/tos_time.h"
#include "nmi/block_request.h"

using namespace coretest;

namespace {

// The listing fixture loads eight four-byte instructions from here, so its loop starts at BASE +
// 0xc and its exit instruction is at BASE + 0x1c.
constexpr uint64_t BASE = 0x1000;

// What the model saw while it disassembled: the block the processor's resume state is in.
amBlock *ownerSeen;

// Formats the low byte of the guest word as two hex digits, so a word ending in 0x0a lists as
// "op0a". The text lives in one static buffer that the next call overwrites, so a caller has to
// use it before asking for another instruction.
const char *disassemble(vmiProcessorP processor, Addr address, Uns32) {
    static char text[16];
    ownerSeen = pcResumeBlockOwner(processor);
    snprintf(text, sizeof text, "op%02x", guest().words[address] & 0xff);
    return text;
}

// Moves back one instruction, for example from 0x100c to 0x1008, so the next address is below the
// one just listed.
Addr goesBack(vmiProcessorP, Addr address) { return address - 4; }

// Returns one static copy by reference, so a test can change a callback while a platform built on
// it is in use. A change lasts into later tests unless it is undone.
pcIASAttrs &listingModel() {
    static pcIASAttrs attrs = [] {
        pcIASAttrs a = *translatedModel();
        a.disassCB = disassemble;
        return a;
    }();
    return attrs;
}

// The platform is a member, so it exists before SetUp loads and runs the guest program. Each test
// then starts with the loop block translated and the processor stopped at the exit instruction.
struct BlockListing : ::testing::Test {
    Platform p{&listingModel()};
    amBlock *loop = nullptr;
    // The program has to run before the lookup, because the loop block exists only after
    // translation. The ASSERT checks leave SetUp early, so the list is not indexed when it is
    // empty.
    void SetUp() override {
        // An entry block, a loop block of four instructions at 0x100c and an exit block.
        guest().load(BASE, {
                               insn(OP_LI, 0, 2),
                               insn(OP_LI, 1, 0),
                               insn(OP_NOP),
                               insn(OP_ADDI, 1, 3),
                               insn(OP_ADDI, 0, uint16_t(-1)),
                               insn(OP_NOP),
                               insn(OP_BNEZ, 0, 0x100c),
                               insn(OP_EXIT),
                           });
        pcSetPC(p.cpu, BASE);
        pcRunProcessor(p.cpu, 1000);
        ASSERT_EQ(pcGetStopReason(p.cpu), PC_SR_EXIT);
        ASSERT_EQ(blocksAt(0x100c).size(), 1u);
        loop = blocksAt(0x100c)[0];
    }
    // Undoes the change made by the test that installs goesBack, because the model is static and
    // outlives the fixture.
    void TearDown() override { listingModel().nextPCCB = translatedModel()->nextPCCB; }
};

// The loop block covers 16 bytes from 0x100c. With offset 4 the listing starts at 0x1008 and ends
// before 0x1018, so it gains the instruction ahead of the loop and loses the branch.
TEST_F(BlockListing, ListsEachInstructionThenTheHostCode) {
    struct Case {
        uint64_t offset;
        const char *listing;
    } cases[] = {
        {0, "    0x100c op01\n    0x1010 op01\n    0x1014 op09\n    0x1018 op0a\n"},
        // The offset moves the start back; the listing still spans the block's size.
        {4, "    0x1008 op09\n    0x100c op01\n    0x1010 op01\n    0x1014 op09\n"},
    };
    for (const Case &c : cases) {
        // The host-code line names 0x100c in both cases: the offset moves the guest listing but
        // not the block whose host code follows.
        std::string out = captureStdout([&] { pcDisassembleBlock(p.cpu, loop, c.offset); });
        EXPECT_EQ(out, std::string(c.listing) + "host code of 0x100c\n") << c.offset;
    }
}

// After 0x100c the callback gives 0x1008. A listing that tested only for reaching the end address
// would keep walking downwards, so the one expected line shows that a step back also ends it.
TEST_F(BlockListing, StopsWhenTheAddressNoLongerIncreases) {
    // Installed after SetUp, so the guest program was translated with the normal callback and only
    // the listing sees this one.
    listingModel().nextPCCB = goesBack;
    std::string out = captureStdout([&] { pcDisassembleBlock(p.cpu, loop, 0); });
    EXPECT_EQ(out, "    0x100c op01\nhost code of 0x100c\n");
}

// Listing redirects the resume slot for a while, which is how pcResumeBlockOwner inside the
// disassembly callback can answer with the listed block although the processor stopped elsewhere.
TEST_F(BlockListing, TheModelSeesTheListedBlockAsCurrentUntilTheListingEnds) {
    pcProcCore *core = pcGetProcCore(p.cpu);
    void *before = *pcResumeSlot(core);
    amBlock *ownerBefore = pcResumeBlockOwner(p.cpu);
    // The processor stopped in the exit block. If it already belonged to the loop, the owner check
    // below would pass without any redirection.
    ASSERT_NE(ownerBefore, loop);
    // This is a global that earlier tests also write, so a stale value must not satisfy the check.
    ownerSeen = nullptr;
    captureStdout([&] { pcDisassembleBlock(p.cpu, loop, 0); });
    EXPECT_EQ(ownerSeen, loop);
    EXPECT_EQ(*pcResumeSlot(core), before) << "the resume slot is put back";
    EXPECT_EQ(pcResumeBlockOwner(p.cpu), ownerBefore);
    // Gives 0x101c, the address of the exit instruction, so the guest PC also survives the
    // listing.
    EXPECT_EQ(pcGetFullPC(p.cpu), BASE + 0x1c);
}

// ---------------------------------------------------------------------------------------------
// The information record, accounting and profiles.

vmiProcInfo snapInfo = [] {
    // Zeroed first, so the fields other than the name and the snap address hold no stray values.
    vmiProcInfo info = {};
    info.vlnv.name = "snapper";
    info.gdbSnapAddress = 0x80000000;
    return info;
}();
vmiProcInfoCP snapInfoCB(vmiProcessorP) { return reinterpret_cast<vmiProcInfoCP>(&snapInfo); }

// The local model is declared before the platform that points to it, so it is destroyed after that
// platform.
TEST(ProcessorQueries, SnapAddressComesFromTheInformationRecordElseZero) {
    pcIASAttrs model = *translatedModel();
    model.procInfoCB = snapInfoCB;
    Platform with{&model};
    EXPECT_EQ(pcGetGdbSnapAddress(with.cpu), 0x80000000u);
    EXPECT_STREQ(pcGetVLNVName(with.cpu), "snapper");
    Platform without{translatedModel()};
    EXPECT_EQ(pcGetGdbSnapAddress(without.cpu), 0u);
}

// Chains p to t1 to t2 with 2, 1 and 0.5 seconds of host time. From p the sum is 3.5, and from t1
// it is 1.5 because the walk follows deadThread forwards and does not look back.
TEST(ProcessorQueries, ElapsedTimeSumsAProgramAndItsTerminatedThreads) {
    Platform p{translatedModel()};
    EXPECT_EQ(pcGetElapsedTime(p.cpu), 0.0) << "an ordinary processor has run no host time";
    EXPECT_EQ(pcGetCallbackCount(p.cpu), 0u);

    // Two more processors stand in for terminated threads chained from the first.
    Platform t1{translatedModel()}, t2{translatedModel()};
    // Ticks are seconds times this rate. Converting to an integer drops less than one tick, which
    // the tolerance of 1e-6 absorbs.
    double perSecond = rdtscTicksPerSecond();
    pcInfo(p.cpu)->hostTicks = uint64_t(perSecond * 2);
    pcInfo(p.cpu)->deadThread = t1.cpu;
    pcInfo(t1.cpu)->hostTicks = uint64_t(perSecond);
    pcInfo(t1.cpu)->deadThread = t2.cpu;
    pcInfo(t2.cpu)->hostTicks = uint64_t(perSecond / 2);
    pcInfo(p.cpu)->threadCount = 1;
    pcInfo(p.cpu)->callbackCount = 1;
    EXPECT_NEAR(pcGetElapsedTime(p.cpu), 3.5, 1e-6);
    EXPECT_NEAR(pcGetElapsedTime(t1.cpu), 1.5, 1e-6) << "only threads chained after it";
    EXPECT_EQ(pcGetCallbackCount(p.cpu), 1u);
    EXPECT_EQ(pcGetThreadCount(p.cpu), 1u);
}

// Goes through three states: no platform data, platform data without a profile, and platform data
// with one. Only the last yields a profile.
TEST(ProcessorQueries, ProfileAndTranslationNodeAreNoneUnlessProfiled) {
    Platform p{translatedModel()};
    EXPECT_EQ(pcGetProcessorProfile(p.cpu), nullptr);
    EXPECT_EQ(pcGetProcessorJITNode(p.cpu), nullptr);
    ASSERT_EQ(pcGetPlatformData(p.cpu), nullptr) << "the root was never configured";
    i86PlatformData *platformData = pcExtAllocPlatformData(0, 0);
    pcInfo(p.cpu)->platformData = platformData;
    EXPECT_EQ(pcGetProcessorProfile(p.cpu), nullptr);
    int profile = 0;
    pcExtSetPlatformProfile(platformData, &profile);
    EXPECT_EQ(pcGetProcessorProfile(p.cpu), &profile);
    // Detached before it is freed, so the processor does not keep a dangling pointer into its own
    // teardown.
    pcInfo(p.cpu)->platformData = nullptr;
    pcExtFreePlatformData(platformData);

    // The root's nodes are "(unallocated)", "(JIT translation)" and "(sleeping)".
    int nodes[3];
    pcSchedRoot *root = pcGetSchedRoot(p.cpu);
    for (int i = 0; i < 3; i++) {
        root->profileNodes[i] = &nodes[i];
    }
    EXPECT_EQ(pcGetProcessorJITNode(p.cpu), &nodes[1]);
    // Iterates by reference so that the root's entries themselves are cleared. The nodes array is
    // destroyed before the platform, and the root must not still point into it.
    for (void *&node : root->profileNodes) {
        node = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Instruction attributes.

struct AttrsSeen {
    // Filled in by the callbacks below and examined after the query returns. It is global, so each
    // test resets it before its query.
    uint32_t starts, ends, queries;
    uint64_t address;
    uint8_t slotOffset;
    bool alias;
    void *stateAtStart, *stateAtQuery, *stateAtEnd;
    bool zeroed;
    amBlockRequest request;
    uint32_t kind, flags;
    vmiProcessorP processor;
} seen;
// Only its address matters: a test that gets this pointer back knows the result came from
// fakeAttrs.
int attrsObject;

// Checks for zeroes before writing the 0x5a marker, since the write would spoil the check. It
// touches bytes 0 and 15, so the model using it needs a block state of at least 16 bytes.
void blockStart(vmiProcessorP processor, Addr pc, Uns8 slotOffset, Bool alias, void *state) {
    seen.starts++;
    seen.address = pc;
    seen.slotOffset = slotOffset;
    seen.alias = alias;
    seen.stateAtStart = state;
    auto *bytes = static_cast<uint8_t *>(state);
    seen.zeroed = bytes[0] == 0 && bytes[15] == 0;
    EXPECT_EQ(pcInfo(processor)->blockState, state);
    bytes[0] = 0x5a; // the model uses its block state
}
// Finding the marker again shows that the state written at the start was neither replaced nor
// cleared before the end callback.
void blockEnd(vmiProcessorP processor, Addr, Uns8, Bool, void *state) {
    seen.ends++;
    seen.stateAtEnd = state;
    EXPECT_EQ(pcInfo(processor)->blockState, state);
    EXPECT_EQ(static_cast<uint8_t *>(state)[0], 0x5a);
}
// Does nothing, because its presence in the model is what makes attributes supported.
void regImpl(vmiProcessorP) {}

// Copies the request by value so the test can examine it after the call, and notes the block state
// installed at that moment.
void *fakeAttrs(vmiProcessorP processor, amBlockRequest *request, uint32_t kind, uint32_t flags) {
    seen.queries++;
    seen.processor = processor;
    seen.request = *request;
    seen.kind = kind;
    seen.flags = flags;
    seen.stateAtQuery = pcInfo(processor)->blockState;
    return &attrsObject;
}

// Returned by value, so the caller must keep the copy alive for as long as a platform uses it.
pcIASAttrs attrsModel(bool withRegImpl) {
    pcIASAttrs a = *translatedModel();
    a.startBlockCB = blockStart;
    a.endBlockCB = blockEnd;
    a.regImplCB = withRegImpl ? regImpl : nullptr;
    return a;
}

TEST(InstructionAttributes, AModelWithoutRegisterImplementationIsNotSupported) {
    pcIASAttrs model = attrsModel(false);
    Platform p{&model};
    seen = {};
    instructionAttrsHook() = fakeAttrs;
    // Starts as a non-null value, so the null seen afterwards must have come from the call.
    void *attrs = reinterpret_cast<void *>(1);
    std::string out =
        captureStdout([&] { attrs = pcGetInstructionAttrs(p.cpu, BASE, 0, 0, 0xff, 0); });
    EXPECT_EQ(attrs, nullptr);
    EXPECT_NE(out.find("PC_IANS"), std::string::npos) << out;
    EXPECT_NE(out.find("Processor 'cpu' does not support instruction attributes"),
              std::string::npos)
        << out;
    EXPECT_EQ(seen.starts + seen.queries + seen.ends, 0u) << "nothing is translated";
}

// The order under test is start callback, query, end callback, with one zeroed buffer throughout
// and the caller's own state reinstated at the end.
TEST(InstructionAttributes, TranslateInAScratchBlockStateThatIsPutBackAfter) {
    pcIASAttrs model = attrsModel(true);
    Platform p{&model};
    seen = {};
    instructionAttrsHook() = fakeAttrs;
    // An int is smaller than the 16 bytes blockStart reads, so the query has to supply a buffer of
    // its own and must not reuse this one.
    int outerState = 0;
    pcInfo(p.cpu)->blockState = &outerState; // as if asked while a block is translated

    void *attrs = nullptr;
    std::string out =
        captureStdout([&] { attrs = pcGetInstructionAttrs(p.cpu, 0x2004, 0x13, 0x6, 0x84, 1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(attrs, &attrsObject);
    EXPECT_EQ(pcInfo(p.cpu)->blockState, &outerState) << "the previous block state is back";

    EXPECT_EQ(seen.starts, 1u);
    EXPECT_EQ(seen.queries, 1u);
    EXPECT_EQ(seen.ends, 1u);
    ASSERT_NE(seen.stateAtStart, nullptr);
    EXPECT_NE(seen.stateAtStart, &outerState);
    EXPECT_TRUE(seen.zeroed);
    EXPECT_EQ(seen.stateAtQuery, seen.stateAtStart);
    EXPECT_EQ(seen.stateAtEnd, seen.stateAtStart);
    EXPECT_EQ(seen.address, 0x2004u);
    EXPECT_EQ(seen.slotOffset, 0x13) << "the model gets the offset as given";
    EXPECT_TRUE(seen.alias);

    EXPECT_EQ(seen.processor, p.cpu);
    EXPECT_EQ(seen.kind, 0x84u);
    EXPECT_EQ(seen.flags, 1u);
    EXPECT_EQ(seen.request.start, 0x2004u);
    // Works out as (6 & 3) << 4 = 0x20, combined with 0x13 & 0xf = 3, giving 0x23. The request
    // keeps four bits of the offset, while the callback above received all of 0x13.
    EXPECT_EQ(seen.request.slotDelta, (0x6 & 3) << 4 | (0x13 & 0xf));
    EXPECT_EQ(seen.request.dict, pcGetProcCore(p.cpu)->dict);
    EXPECT_NE(seen.request.dict, nullptr) << "the processor's memory is set up first";
    EXPECT_EQ(seen.request.ring, nullptr);
    EXPECT_EQ(seen.request.attrs, 0u);
    EXPECT_EQ(seen.request.key, 0u);
    // outerState goes out of scope before the platform is destroyed, so the pointer is cleared
    // first.
    pcInfo(p.cpu)->blockState = nullptr;
}

// With a size of 0 there is no buffer to install, so the query sees a null state. The start and
// end callbacks are removed because they dereference the state they are given.
TEST(InstructionAttributes, AModelWithoutBlockStateGetsNone) {
    pcIASAttrs model = attrsModel(true);
    model.blockStateSize = 0;
    model.startBlockCB = nullptr;
    model.endBlockCB = nullptr;
    Platform p{&model};
    seen = {};
    instructionAttrsHook() = fakeAttrs;
    EXPECT_EQ(pcGetInstructionAttrs(p.cpu, BASE, 0, 0, 4, 0), &attrsObject);
    EXPECT_EQ(seen.queries, 1u);
    EXPECT_EQ(seen.stateAtQuery, nullptr);
}

} // namespace
