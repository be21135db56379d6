// The block translation driver with a fake processor model: block limits, breakpoint blocks,
// calls that do not return, delay slots, fetched bytes and sizing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/pool.h"
#include "common/test_support.h"
#include "nmi/fake_nmi_ext.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_debug.h"
#include "nmi/nmi_driver.h"
#include "nmi/nmimt.h"

namespace {

// Translates blocks from a fake processor model and checks the finished block. The global fakeNmi
// supplies what the driver asks of its surroundings: the instruction size, the next translated
// block, breakpoints and a morph callback that emits nodes through the nmimt calls.
// nmiMorphBlock() takes the request, calls the callback for one instruction after another and
// hands over a block, which fakeBlock() opens for inspection. A test must therefore set up fakeNmi
// and request before it calls translate(). Instructions are four bytes long unless a test says
// otherwise.
constexpr uint64_t START = 0x1000;
const char *const NAME = "vmimtTest";

inline nmiReg R(int64_t offset) { return nmiRegMake(offset); }

// An instruction that changes a register and nothing else.
void plain(uint64_t pc) { nmimtBinopRC(NAME, 32, NMI_ADD, R(16), pc & 0xff, nullptr); }

// Each test gets a fresh context, fake model and request. By default each instruction is a plain
// addition and never ends the block by itself, so limits are tested without any further setup.
class DriverTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The guard keeps nmiInit() to one call per process, even when the suite is set up again
        // for a repeated run.
        static bool initialised;
        if (!initialised) {
            memoryPoolP pool = memoryPoolCreate("nmi-driver-test", 0);
            memoryPoolSetBucket(pool, 256);
            nmiInit(pool, (void *)0xb0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
            initialised = true;
        }
    }
    void SetUp() override {
        fakeNmi = FakeNmi();
        // The processor points 1024 bytes into the buffer, so offsets on both sides of it stay
        // inside the array.
        proc = (vmiProcessorP)(procMemory + 1024);
        cxt = nmiAllocNMIContext(nullptr);
        fakeNmi.context = cxt;
        fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
            plain(pc);
            return false;
        };
        request.dict = (amDict *)0xd1c7;
        request.start = START;
    }
    void TearDown() override { nmiFreeNMIContext(&cxt); }

    // Runs one translation and checks what holds for each of them: a block comes back, it was
    // completed, and the driver has put the earlier context back.
    FakeBlock &translate() {
        amBlock *block = nmiMorphBlock(proc, &request);
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(nmiState.current, nullptr) << "the previous context is current again";
        FakeBlock &b = *fakeBlock(block);
        EXPECT_TRUE(b.completed);
        return b;
    }

    // Looks for the text inside any one printed node, so it can match part of an operand as well.
    static bool contains(const FakeBlock &b, const std::string &text) {
        return std::any_of(b.nodes.begin(), b.nodes.end(),
                           [&](const std::string &n) { return n.find(text) != std::string::npos; });
    }
    static size_t count(const FakeBlock &b, nmiType type) {
        return std::count(b.types.begin(), b.types.end(), type);
    }

    alignas(16) unsigned char procMemory[4096] = {};
    vmiProcessorP proc = nullptr;
    amBlockRequest request = {};
    nmiContext *cxt = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Limits.

TEST_F(DriverTest, BlockEndsBeforeTheInstructionThatWouldCross1024Bytes) {
    fakeNmi.instrBytes = 6;
    FakeBlock &b = translate();
    // 170 instructions of 6 bytes fill 1020 bytes; the 171st would end 2 bytes past the limit.
    EXPECT_EQ(b.addresses.size(), 170u);
    EXPECT_EQ(b.request.simSize, 1020u);
    EXPECT_EQ(fakeNmi.morphed.back(), START + 1020) << "it was tried, then dropped";
    EXPECT_EQ(count(b, NMI_J), 1u);
    // The jump goes to the dropped instruction: 0x1000 + 1020 is 0x13fc.
    EXPECT_TRUE(contains(b, "jmp 0x13fc")) << testing::PrintToString(b.nodes);
}

TEST_F(DriverTest, BlockStopsAtTheNextTranslatedBlock) {
    fakeNmi.nextBlock = START + 40;
    FakeBlock &b = translate();
    // Ten instructions of four bytes fill the 40 bytes exactly.
    EXPECT_EQ(b.addresses.size(), 10u);
    EXPECT_EQ(b.addresses.back(), START + 36);
    EXPECT_EQ(b.request.simSize, 40u);

    // An instruction that would overlap the next block starts a block of its own.
    fakeNmi = FakeNmi();
    fakeNmi.context = cxt;
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        plain(pc);
        return false;
    };
    fakeNmi.nextBlock = START + 40;
    fakeNmi.instrBytes = 6;
    // The driver was given a pointer to the request, so the second translation starts from a new
    // one.
    request = {};
    request.dict = (amDict *)0xd1c7;
    request.start = START;
    FakeBlock &c = translate();
    // The seventh instruction would cover bytes 36 to 41 and so cross the next block at 40.
    EXPECT_EQ(c.addresses.size(), 6u);
    EXPECT_EQ(c.request.simSize, 36u);
    for (uint64_t a : c.addresses) {
        EXPECT_LT(a, START + 40);
    }
}

TEST_F(DriverTest, AtMost256Instructions) {
    // At two bytes each, 256 instructions take only 512 bytes, so the count is reached well before
    // the byte limit.
    fakeNmi.instrBytes = 2;
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses.size(), 256u);
    EXPECT_EQ(b.request.simSize, 512u);
    EXPECT_EQ(count(b, NMI_J), 1u) << "a block ended by the count falls through to the next";
    EXPECT_TRUE(contains(b, "jmp 0x1200"));
}

TEST_F(DriverTest, FirstInstructionMayRunPastTheLimit) {
    // The next block begins inside the first instruction. It is translated all the same, as the
    // block would otherwise be empty.
    fakeNmi.nextBlock = START + 2;
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses, std::vector<uint64_t>{START});
    EXPECT_EQ(b.request.simSize, 4u);
}

TEST_F(DriverTest, ExecuteLimitOfTheMemoryModelLowersTheLimit) {
    fakeNmi.executeLimit = START + 8;
    FakeBlock &b = translate();
    // The limit at START + 8 leaves room for two instructions of four bytes.
    EXPECT_EQ(b.addresses.size(), 2u);
}

TEST_F(DriverTest, BlockEndingInABranchGetsNoExtraJump) {
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        plain(pc);
        if (pc == START + 8) {
            nmimtUncondJump(NAME, 0, 0x4000, NMI_NOREG, 0);
        }
        return false;
    };
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses.size(), 3u);
    // The only jump is the one the instruction itself made; none is added for falling through.
    EXPECT_EQ(count(b, NMI_J), 1u);
    EXPECT_TRUE(contains(b, "jmp 0x4000"));
}

TEST_F(DriverTest, InstructionThatDoesNotMoveIsAnInternalFault) {
    fakeNmi.instrBytes = 0;
    EXPECT_DEATH(
        {
            stdoutToStderr();
            nmiMorphBlock(proc, &request);
        },
        "Assertion failure : getInstructionSize: unexpected thisPC=nextPC \\(0x1000\\)");
}

TEST_F(DriverTest, InconsistentDelaySlotStateIsAnInternalFault) {
    // The low digit is the distance in bytes from the branch, and the digit above it counts the
    // slot instructions left.
    request.slotDelta = 0x04; // a distance without remaining instructions
    EXPECT_DEATH(
        {
            stdoutToStderr();
            nmiMorphBlock(proc, &request);
        },
        "Assertion failure : startBlock: simD=4 iDelta=0");
}

// ---------------------------------------------------------------------------------------------
// Breakpoints.

TEST_F(DriverTest, BreakpointAtTheStartGivesAOneInstructionBlock) {
    fakeNmi.breakpoints = {START};
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses.size(), 1u);
    // The block stops before the instruction when the breakpoint triggers.
    EXPECT_EQ(count(b, NMI_ATOMIC), 1u);
    EXPECT_EQ(count(b, NMI_RETURN_I), 1u);
    // This is the early way out, taken before the instruction runs; the jump counted below belongs
    // to the normal way.
    EXPECT_TRUE(contains(b, "return 11 (immediate)"));
    EXPECT_EQ(count(b, NMI_J), 1u);
}

TEST_F(DriverTest, BreakpointAtTheNextAddressEndsTheBlockAfterTheCurrentInstruction) {
    // The block has to end before START + 8 so that the breakpoint address begins a block of its
    // own.
    fakeNmi.breakpoints = {START + 8};
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses.size(), 2u);
    EXPECT_EQ(count(b, NMI_RETURN_I), 0u) << "no breakpoint inside this block";
}

// ---------------------------------------------------------------------------------------------
// Calls that do not return.

TEST_F(DriverTest, NodesAfterACallThatDoesNotReturnAreDropped) {
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        plain(pc);
        if (pc == START + 4) {
            nmimtArgProcessor(NAME);
            nmimtCall(NAME, (void *)0xfa17, 0, NMI_NOREG, 2); // an exception: never returns
            nmimtMoveRC(NAME, 32, R(24), 7);
        }
        return false;
    };
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses.size(), 2u) << "the block ends with the call";
    // Both bits are set when the block ends in a call that doesn't return; in the next test, where
    // the block goes on, both are clear.
    EXPECT_EQ(b.request.attrs & 0x30, 0x30u);
    EXPECT_FALSE(contains(b, "= 7")) << "the move after the call is gone";
}

TEST_F(DriverTest, TargetedLabelAfterACallThatDoesNotReturnIsKept) {
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        plain(pc);
        if (pc == START) {
            nmiLabel *skip = nmimtNewLabel(NAME);
            // This jump leads past the call, so the code after the label can still be reached.
            // Dropping of nodes must stop at the label.
            nmimtCondJumpLabel(NAME, R(32), 1, skip);
            nmimtArgProcessor(NAME);
            nmimtCall(NAME, (void *)0xfa17, 0, NMI_NOREG, 2);
            nmimtMoveRC(NAME, 32, R(24), 5); // unreachable
            nmimtInsertLabel(NAME, skip);
            nmimtMoveRC(NAME, 32, R(24), 6); // reached by the label jump
        }
        return false;
    };
    // Limits the block to two instructions; the second shows that translation continued after the
    // call.
    fakeNmi.nextBlock = START + 8;
    FakeBlock &b = translate();
    EXPECT_FALSE(contains(b, "= 5"));
    EXPECT_TRUE(contains(b, "= 6"));
    EXPECT_EQ(b.addresses.size(), 2u) << "the block goes on: the call is not its last node";
    EXPECT_EQ(b.request.attrs & 0x30, 0u);
}

TEST_F(DriverTest, TargetedLabelNeverPlacedIsFatal) {
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        nmiLabel *nowhere = nmimtNewLabel(NAME);
        // The label is used as a target but never inserted, which is noticed when the block's
        // labels are checked.
        nmimtUncondJumpLabel(NAME, nowhere);
        return false;
    };
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiMorphBlock(proc, &request);
        },
        testing::ExitedWithCode(1),
        "NMI_UL.*'validateLabels' label\\(1\\) is targeted but unresolved in current code block");
}

// ---------------------------------------------------------------------------------------------
// Delay slots.

TEST_F(DriverTest, DelaySlotInstructionsAreMorphedWithTheirBranch) {
    fakeNmi.morph = [](uint64_t pc, uint32_t dsDelta, bool) {
        plain(pc);
        // The instruction at START + 4 is a branch with one delay slot, so START + 8 is translated
        // as its slot and the block ends there.
        if (pc == START + 4) {
            nmimtUncondJumpDelaySlot(NAME, 1, 0, 0x4000, NMI_NOREG, 0, 0);
        }
        return false;
    };
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses, (std::vector<uint64_t>{START, START + 4, START + 8}));
    // Two instructions of four bytes count; the slot's four bytes are held separately in
    // slotBytes.
    EXPECT_EQ(b.request.simSize, 8u) << "the slot is not part of the simulated size";
    EXPECT_EQ(b.request.slotBytes, 4u);
    EXPECT_EQ(b.request.attrs & 0x8000, 0x8000u) << "the final jump's target is recorded";
    EXPECT_EQ(b.request.dsTarget, 0x4000u);
    EXPECT_EQ(fakeNmi.addedSimAttrs & NMI_BA_DSMORPH, NMI_BA_DSMORPH);
}

TEST_F(DriverTest, BlockOfDelaySlotBytesOnlyHasSize1) {
    request.slotDelta = 0x14; // one slot instruction left, 4 bytes after its branch
    // The request names the branch at START - 4. Adding the distance of 4 gives START, the first
    // address that is translated and the start of the finished block.
    request.start = START - 4;
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses, std::vector<uint64_t>{START});
    EXPECT_EQ(b.request.start, START);
    // The size may not be zero here, so one byte counts as simulated and the other three as slot
    // bytes, four in all.
    EXPECT_EQ(b.request.simSize, 1u);
    EXPECT_EQ(b.request.slotBytes, 3u);
    EXPECT_EQ(b.types.back(), NMI_J_EXIT_DS) << "the slot is complete: control goes on as decided";
}

TEST_F(DriverTest, DelaySlotCutByTheLimitContinuesInTheNextBlock) {
    request.slotDelta = 0x24; // two slot instructions left
    request.start = START - 4;
    // Only one of the two slot instructions fits before the next block.
    fakeNmi.nextBlock = START + 4;
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses.size(), 1u);
    // The state handed on is 8 bytes from the branch, from START - 4 to START + 4, with one slot
    // instruction left.
    EXPECT_TRUE(contains(b, "prepare_ds bDelta:8 iDelta:1")) << testing::PrintToString(b.nodes);
    EXPECT_EQ(b.types.back(), NMI_J_ENTER_DSC);
}

TEST_F(DriverTest, AnnulFlagsOfTheStateMarkTheRequest) {
    // This is the 0x14 of the test above with 0x80 added, the bit for annulling when the branch is
    // not taken.
    request.slotDelta = 0x94; // annulled when not taken
    request.start = START - 4;
    FakeBlock &b = translate();
    EXPECT_EQ(b.request.attrs & AM_REQ_ANNUL_NT, AM_REQ_ANNUL_NT);
}

// ---------------------------------------------------------------------------------------------
// Fetched bytes.

TEST_F(DriverTest, FetchedBytesKeepTheWiderFetchAtAnAddress) {
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        uint8_t narrow[2] = {0x11, 0x22};
        uint8_t wide[4] = {0xa1, 0xa2, 0xa3, 0xa4};
        // Fetched in either order, the wider fetch wins where they overlap.
        if (pc == START) {
            nmiFetchMonitor(nullptr, pc, 4, wide);
            nmiFetchMonitor(nullptr, pc, 2, narrow);
        } else {
            nmiFetchMonitor(nullptr, pc, 2, narrow);
            nmiFetchMonitor(nullptr, pc, 4, wide);
        }
        plain(pc);
        return false;
    };
    fakeNmi.nextBlock = START + 8;
    FakeBlock &b = translate();
    // Had a narrow fetch won, 0x11 and 0x22 would stand at the start of either half.
    const uint8_t expected[8] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa1, 0xa2, 0xa3, 0xa4};
    EXPECT_EQ(memcmp(b.fetched, expected, 8), 0);
}

TEST_F(DriverTest, FetchesOfADroppedInstructionAreDropped) {
    fakeNmi.instrBytes = 6;
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        uint8_t bytes[2] = {(uint8_t)pc, 0xee};
        nmiFetchMonitor(nullptr, pc, 2, bytes);
        plain(pc);
        return false;
    };
    // The third instruction would cover bytes 12 to 17 and so cross the limit at 16, but by then
    // it has already fetched.
    fakeNmi.nextBlock = START + 16;
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses.size(), 2u);
    EXPECT_EQ(b.fetched[0], 0x00);
    EXPECT_EQ(b.fetched[6], 0x06);
    // Its first byte would have been 0x0C, so 0 shows that the fetch was not kept.
    EXPECT_EQ(b.fetched[12], 0x00) << "the third instruction belongs to the next block";
}

TEST_F(DriverTest, FetchMonitorOutsideMorphingIsIgnoredAndMoreThan8BytesIsAFault) {
    uint8_t bytes[16] = {};
    nmiFetchMonitor(nullptr, START, 4, bytes); // no context: nothing happens
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        uint8_t many[16] = {};
        // Nine is the first length above the limit; the array is larger, so the call itself reads
        // nothing out of bounds.
        nmiFetchMonitor(nullptr, pc, 9, many);
        return false;
    };
    EXPECT_DEATH(
        {
            stdoutToStderr();
            nmiMorphBlock(proc, &request);
        },
        "nmiFetchMonitor: fetch bytes 9 unsupported");
}

// ---------------------------------------------------------------------------------------------
// Sizing.

TEST_F(DriverTest, AddressMapHoldsTheNativeOffsetOfEveryInstruction) {
    fakeNmi.nextBlock = START + 12;
    FakeBlock &b = translate();
    ASSERT_EQ(b.nativeOffsets.size(), 3u);
    EXPECT_EQ(b.nativeOffsets[0], 0u);
    EXPECT_LT(b.nativeOffsets[1], b.nativeOffsets[2]);
    // The fake model gives each node the same number of bytes, so sizes and offsets can be worked
    // out from node positions.
    EXPECT_EQ(b.nativeSize, b.nodes.size() * fakeNmi.nodeBytes);
    // The exit jump of the last instruction is where the native code of its J starts (a fence
    // without code follows it).
    auto j = std::find(b.types.begin(), b.types.end(), NMI_J) - b.types.begin();
    EXPECT_EQ((uint32_t)b.exitOffset, j * fakeNmi.nodeBytes);
}

TEST_F(DriverTest, InstructionWithoutNodesKeepsItsPlaceInTheAddressMap) {
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        if (pc != START + 4) {
            plain(pc); // the second instruction does nothing at all
        }
        return false;
    };
    fakeNmi.nextBlock = START + 12;
    fakeNmi.simAttrs = 0x400000; // optimised: no fences between the instructions
    FakeBlock &b = translate();
    EXPECT_EQ(b.addresses, (std::vector<uint64_t>{START, START + 4, START + 8}));
    // The instruction without nodes still counts as executed.
    EXPECT_TRUE(contains(b, "countdown -= 3"));
    ASSERT_EQ(b.nativeOffsets.size(), 3u);
    EXPECT_EQ(b.nativeOffsets[1], b.nativeOffsets[2]) << "it starts where the next one does";
}

TEST_F(DriverTest, InstructionIsSizedAgainWhenItAsksForLongLabels) {
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        plain(pc);
        if (pc == START + 4) {
            nmiLabel *label = nmimtNewLabel(NAME);
            nmimtCondJumpLabel(NAME, R(32), 1, label);
            plain(pc);
            nmimtInsertLabel(NAME, label);
        }
        return false;
    };
    // The fake asks for long labels when it meets this kind of node, which forces a second attempt
    // at sizing the instruction.
    fakeNmi.longLabelsFor = NMI_B_LABEL;
    fakeNmi.nextBlock = START + 12;
    FakeBlock &b = translate();
    EXPECT_EQ(fakeNmi.restores, 1u);
    EXPECT_TRUE(contains(b, "label_0")) << testing::PrintToString(b.nodes);
    // If the sizes of the first attempt were not taken back, the total would exceed the nodes'
    // bytes.
    EXPECT_EQ(b.nativeSize, b.nodes.size() * fakeNmi.nodeBytes) << "sized once after the retry";
}

TEST_F(DriverTest, SchedulerBlockHoldsACallAndItsCount) {
    amBlock *block = nmiMorphSchedBlock(proc, &request, (void *)0x5c4ed);
    FakeBlock &b = *fakeBlock(block);
    EXPECT_EQ(b.request.attrs, 5u);
    EXPECT_EQ(b.request.simSize, 1u);
    EXPECT_EQ(b.types, (std::vector<nmiType>{NMI_COUNTDOWN, NMI_ARG_P, NMI_CALL}));
}

// ---------------------------------------------------------------------------------------------
// Blocks continued through direct jumps.

// while (flag) body: START-8 plain, START-4 the loop test (leaving for 0x4000, falling through to
// START), START to START+8 the body, whose last instruction jumps back to START-8.
bool whileLoop(uint64_t pc, uint32_t, bool) {
    // With START at 0x1000, this jump goes to 0xff8, from where two instructions lead back to
    // START.
    if (pc == START + 8) {
        nmimtUncondJump(NAME, 0, START - 8, NMI_NOREG, 0);
    } else if (pc == START - 4) {
        nmimtCondJump(NAME, R(20), 1, 0x4000, 0, NMI_NOREG, 0);
    } else {
        plain(pc);
    }
    return false;
}

TEST_F(DriverTest, BodyOfALoopContinuesThroughItsJumpIntoTheLoopTest) {
    fakeNmi.morph = whileLoop;
    FakeBlock &b = translate();
    // After the jump the addresses go on below START and stop at the loop test, whose fall-through
    // is the block's own start.
    EXPECT_EQ(b.addresses,
              (std::vector<uint64_t>{START, START + 4, START + 8, START - 8, START - 4}));
    EXPECT_EQ(b.request.start, START);
    // The 8 bytes below START are counted here, while simSize covers only the 12 bytes from START
    // upwards.
    EXPECT_EQ(b.request.below, 8u);
    EXPECT_EQ(b.request.simSize, 12u);
    EXPECT_EQ(count(b, NMI_J), 0u) << "the jump leaves no code: "
                                   << testing::PrintToString(b.nodes);
    EXPECT_TRUE(contains(b, "0x4000"));
    EXPECT_EQ(b.nativeOffsets.size(), 5u) << "the jump keeps its place in the address map";

    // Switched off, the block ends at the jump.
    nmiState.noSuperblocks = true;
    FakeBlock &off = translate();
    nmiState.noSuperblocks = false;
    EXPECT_EQ(off.addresses, (std::vector<uint64_t>{START, START + 4, START + 8}));
    EXPECT_EQ(off.request.below, 0u);
    EXPECT_TRUE(contains(off, "jmp 0xff8"));
}

TEST_F(DriverTest, BlockEndsAtAJumpItMayNotContinueThrough) {
    // Each case breaks one condition for continuing through the jump. The first fields describe
    // the jump, and setUp changes the fake model or the request where the jump alone is not
    // enough.
    struct Case {
        const char *what;
        uint64_t target;
        uint64_t jumpAt;
        nmiReg link;
        bool endRequested;
        std::function<void(FakeNmi &, amBlockRequest &)> setUp;
    } cases[] = {
        {"into the block", START + 4, START + 8, NMI_NOREG, false, nullptr},
        {"to itself", START + 8, START + 8, NMI_NOREG, false, nullptr},
        {"with a link register", START - 8, START + 8, R(4), false, nullptr},
        {"with the model asking to end", START - 8, START + 8, NMI_NOREG, true, nullptr},
        {"too far below for one block", START - 1100, START + 8, NMI_NOREG, false, nullptr},
        {"to a breakpoint", START - 8, START + 8, NMI_NOREG, false,
         [](FakeNmi &f, amBlockRequest &) { f.breakpoints = {START - 8}; }},
        {"into code with fetch side effects", START - 8, START + 8, NMI_NOREG, false,
         [](FakeNmi &f, amBlockRequest &) { f.fetchType = 1; }},
        {"in a keyed block", START - 8, START + 8, NMI_NOREG, false,
         [](FakeNmi &, amBlockRequest &r) { r.key = 2; }},
        {"in a tagged block", START - 8, START + 8, NMI_NOREG, false,
         [](FakeNmi &, amBlockRequest &r) { r.tag = 1; }},
    };
    // A static pointer can be used by the callback without a capture.
    static const Case *current;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fakeNmi = FakeNmi();
        fakeNmi.context = cxt;
        request = {};
        request.dict = (amDict *)0xd1c7;
        request.start = START;
        current = &c;
        fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
            if (pc == current->jumpAt) {
                if (current->endRequested) {
                    nmimtEndBlock(NAME);
                }
                nmimtUncondJump(NAME, 0, current->target, current->link, 0);
            } else {
                plain(pc);
            }
            return false;
        };
        // Runs after the resets above, which would otherwise undo it; an empty function means the
        // case needs no setup.
        if (c.setUp) {
            c.setUp(fakeNmi, request);
        }
        FakeBlock &b = translate();
        // The jump is the last instruction and stays as a real jump, so nothing was translated
        // beyond it.
        EXPECT_EQ(b.addresses.back(), c.jumpAt);
        EXPECT_EQ(b.request.below, 0u);
        EXPECT_EQ(count(b, NMI_J), 1u);
    }
}

// The continued range may not reach into the block's start: an instruction that would is dropped,
// and the block jumps to it.
TEST_F(DriverTest, ContinuedRangeStopsShortOfTheBlocksStart) {
    fakeNmi.morph = [](uint64_t pc, uint32_t, bool) {
        if (pc == START + 8) {
            // The target 0xffa leaves six bytes before START, enough for one instruction of four
            // bytes but not for two.
            nmimtUncondJump(NAME, 0, START - 6, NMI_NOREG, 0);
        } else {
            plain(pc);
        }
        return false;
    };
    FakeBlock &b = translate();
    // START-6 fits; START-2 would run into START.
    EXPECT_EQ(b.addresses, (std::vector<uint64_t>{START, START + 4, START + 8, START - 6}));
    // Counts from START - 6 up to START, including the two bytes that no instruction of this block
    // covers.
    EXPECT_EQ(b.request.below, 6u);
    EXPECT_EQ(b.request.simSize, 12u);
    // The jump goes to the dropped instruction at START - 2, which is 0xffe.
    EXPECT_TRUE(contains(b, "jmp 0xffe")) << testing::PrintToString(b.nodes);
}

TEST_F(DriverTest, TagMarksTheBlockAsOneInstruction) {
    request.tag = 3;
    FakeBlock &b = translate();
    // Only the two attribute bits are checked here, not the number of instructions.
    EXPECT_EQ(b.request.attrs & 0x88, 0x88u);
}

} // namespace
