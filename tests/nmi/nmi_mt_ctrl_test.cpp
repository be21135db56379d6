// Morph-time interface: memory, block control, jumps and delay slots, labels, calls,
// connections and registers by description.
#include <cstring>

#include "common/test_support.h"
#include "nmi/nmi_fixture.h"
#include "nmi/nmimt.h"

namespace {

using Texts = std::vector<std::string>;

// Starts each test with the marker of one instruction at 0x1000. The marker stays in nodes(), so
// an index there is one higher than the same node's index in body().
class NmiMtCtrlTest : public NmiTest {
  protected:
    void SetUp() override {
        // The base must run first, because it creates the context that the marker is appended to.
        NmiTest::SetUp();
        nmiAlloc_NOP(cxt->curPC, nullptr); // the instruction's start marker
    }
    // The node texts after the start marker of the first instruction.
    Texts body() const {
        // Needs at least one node in the list, which is why tests that clear the list stop at its
        // first node.
        Texts all = texts();
        return Texts(all.begin() + 1, all.end());
    }
};

// Runs the statement in a child process that must exit with code 1, so the nodes and context of
// the test itself stay as they were. The text is a regular expression, hence the escaped brackets.
#define EXPECT_FATAL(statement, text)                                                              \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            stdoutToStderr();                                                                      \
            statement;                                                                             \
        },                                                                                         \
        testing::ExitedWithCode(1), text)

// Passed as the caller's name, which the fatal messages quote.
const char *N = "vmimtTest";

// ---------------------------------------------------------------------------------------------
// Memory.

TEST_F(NmiMtCtrlTest, WideLoadOverItsOwnAddressRegisterGoesThroughTheTemporary) {
    // The destination covers bytes 64 to 79 and so includes the address register at 72. The
    // address is copied to a temporary first, and the probe and both pieces use that copy, so
    // loading cannot change the address halfway.
    nmimtLoadRRO(N, 128, 128, 16, R(64), R(72), nullptr, 0, 0, 1);
    EXPECT_EQ(body(),
              (Texts{"T32:-40 = R32:72", "TRYLOAD 128 16(T32:-40)",
                     "LOAD R64:64 = 16(T32:-40) SPN/MSN", "LOAD R64:72 = 24(T32:-40) SPN/MSN"}));
    // The 16-byte access keeps its alignment check, each piece is a plain 8-byte load.
    nmiNode *probe = nodes()[2];
    EXPECT_EQ(probe->u.mem.lsi.flags & NMI_LSF_ALIGN, NMI_LSF_ALIGN);
}

TEST_F(NmiMtCtrlTest, SplitLoadLayouts) {
    // 56 bits split into 32, 16 and 8, at byte offsets 0, 4 and 6 in both memory and registers.
    // All the probes come before the first load, so no destination byte changes until every piece
    // has been probed.
    nmimtLoadRRO(N, 56, 56, 0, R(64), R(8), nullptr, 1, 1, 1);
    EXPECT_EQ(body(), (Texts{"TRYLOAD 32 (R32:8)", "TRYLOAD 16 4(R32:8)", "TRYLOAD 8 6(R32:8)",
                             "LOAD R32:64 = (R32:8) SPN/MSN", "LOAD R16:68 = 4(R32:8) SPN/MSN",
                             "LOAD R8:70 = 6(R32:8) SPN/MSN"}));
    for (nmiNode *n : nodes()) {
        // A NOP has no memory operand to inspect. The other nodes must carry none of the three
        // flags, although the call asked for all of them.
        if (nmiLoadStoreInfo *lsi = n->type == NMI_NOP ? nullptr : &n->u.mem.lsi) {
            EXPECT_EQ(lsi->flags & (NMI_LSF_ALIGN | NMI_LSF_BIGENDIAN | NMI_LSF_SIGNEXT), 0u);
        }
    }
    // A split load cannot also widen its value, and a load cannot be wider than its destination.
    EXPECT_FATAL(nmimtLoadRRO(N, 128, 56, 0, R(64), R(8), nullptr, 0, 0, 0),
                 "Fatal \\(NMI_UBP\\) 'vmimtTest' unimplemented for destBits=128 srcBits=56");
    EXPECT_FATAL(nmimtLoadRRO(N, 32, 64, 0, R(64), R(8), nullptr, 0, 0, 0), "NMI_UBP");
}

TEST_F(NmiMtCtrlTest, OneLoadExtendsToItsDestination) {
    // A single access can widen in the same node: 16 bits are sign-extended to 64 without a
    // separate extension.
    nmimtLoadRRO(N, 64, 16, -4, R(64), R(8), nullptr, 0, 1, 1);
    EXPECT_EQ(body(), Texts{"LOAD R64:64 = -4(R32:8) sext 16-bit SPN/MSN"});
    // Without an address register the offset is the whole address, 0x100 or 256.
    nmimtLoadRRO(N, 32, 32, 0x100, R(64), NMI_NOREG, nullptr, 0, 0, 0);
    EXPECT_EQ(body().back(), "LOAD R32:64 = (256) SPN/MSN");
}

TEST_F(NmiMtCtrlTest, SplitStoreLayouts) {
    // 24 bits become 16 and 8. The second piece takes its byte from register offset 66, two bytes
    // on, just as in memory, and both probes precede the first store.
    nmimtStoreRRO(N, 24, 0, R(8), R(64), nullptr, 1, 1);
    EXPECT_EQ(body(), (Texts{"TRYSTORE 16 (R32:8)", "TRYSTORE 8 2(R32:8)",
                             "STORE (R32:8) = R16:64 SPN/MSN", "STORE 2(R32:8) = R8:66 SPN/MSN"}));
    for (nmiNode *n : nodes()) {
        if (n->type != NMI_NOP) {
            EXPECT_EQ(n->u.mem.lsi.flags & (NMI_LSF_ALIGN | NMI_LSF_BIGENDIAN), 0u);
        }
    }
}

TEST_F(NmiMtCtrlTest, StoresOfConstants) {
    // A missing value register stores 0.
    nmimtStoreRRO(N, 32, 4, R(8), NMI_NOREG, nullptr, 1, 0);
    EXPECT_EQ(body().back(), "STORE 4(R32:8)c32 (0/0x0) 32-bit SPN/MSN");
    EXPECT_EQ(cxt->lastNode->u.mem.lsi.flags & NMI_LSF_BIGENDIAN, 0u); // 0 has no byte order
    // Every byte is 0xff, so swapping changes nothing and the flag is dropped. The 5 below differs
    // when its bytes are reversed and must keep it.
    nmimtStoreRCO(N, 64, 0, R(8), ~0ULL, nullptr, 1, 0);
    EXPECT_EQ(cxt->lastNode->u.mem.lsi.flags & NMI_LSF_BIGENDIAN, 0u);
    nmimtStoreRCO(N, 64, 0, R(8), 5, nullptr, 1, 0);
    EXPECT_EQ(cxt->lastNode->u.mem.lsi.flags & NMI_LSF_BIGENDIAN, NMI_LSF_BIGENDIAN);
}

TEST_F(NmiMtCtrlTest, LargeConstantAreasGoIn4KPieces) {
    // 65536 bits are 8192 bytes, which gives two pieces of 4096; the second starts at 16 + 4096 =
    // 4112.
    nmimtStoreRCO(N, 65536, 0x10, R(8), 0, nullptr, 0, 0);
    EXPECT_EQ(body(), (Texts{"STORE 16(R32:8)c32768 (0/0x0) 32768-bit SPN/MSN",
                             "STORE 4112(R32:8)c32768 (0/0x0) 32768-bit SPN/MSN"}));
    // Removes the two stores just checked, so that the next comparison sees only new nodes.
    nmiFreeNode(cxt->lastNode);
    nmiFreeNode(cxt->lastNode);
    // The remainder after one full piece is 64 bits, stored 4096 bytes further on.
    nmimtStoreRCO(N, 32768 + 64, 0, R(8), 0, nullptr, 0, 0);
    EXPECT_EQ(body(), (Texts{"STORE (R32:8)c32768 (0/0x0) 32768-bit SPN/MSN",
                             "STORE 4096(R32:8)c64 (0/0x0) 64-bit SPN/MSN"}));
    // 524296 bits are 65537 bytes, one more than 64 KiB.
    EXPECT_FATAL(nmimtStoreRCO(N, 524296, 0, R(8), 0, nullptr, 0, 0), "bits=524296");
    // An aligned area of 16 to 128 bytes is probed first.
    nmiFreeNode(cxt->lastNode);
    nmiFreeNode(cxt->lastNode);
    // 256 bits are 32 bytes, within the probed range, and the last argument asks for the alignment
    // check.
    nmimtStoreRCO(N, 256, 0, R(8), 0, nullptr, 0, 1);
    EXPECT_EQ(body(), (Texts{"TRYSTORE 256 (R32:8)", "STORE (R32:8)c256 (0/0x0) 256-bit SPN/MSN"}));
}

TEST_F(NmiMtCtrlTest, ProbesPreloadsAndAddressMasks) {
    // 48 bits are probed as 32 at offset 0 and 16 at offset 4.
    nmimtTryLoadRC(N, 48, 0, R(8), nullptr, 1);
    EXPECT_EQ(body(), (Texts{"TRYLOAD 32 (R32:8)", "TRYLOAD 16 4(R32:8)"}));
    // Still two nodes: without an attributes object the preload adds nothing.
    nmimtPreLoadRC(N, 0, R(8), nullptr, 0);
    EXPECT_EQ(body().size(), 2u); // only recorded for instruction attributes
    nmiInstructionAttrs attrs = {};
    // The object is local to the test, so the pointer is cleared again before the test ends. While
    // it is set, the same kind of call does append a node.
    cxt->attrsObject = &attrs;
    cxt->dataDomain = (memDomain *)0x20;
    nmimtPreLoadRC(N, 8, R(8), nullptr, 0);
    cxt->attrsObject = nullptr;
    EXPECT_EQ(body().back(), "PRELOAD load 8(R32:8)");
    // The mask holds for one access only: the next probe uses 16 address bits, and the one after
    // it is back at 32.
    nmimtSetAddressMask(N, 0xffff);
    nmimtTryStoreRC(N, 32, 0, R(8), nullptr, 0);
    EXPECT_EQ(cxt->lastNode->u.mem.lsi.addrBits, 16);
    nmimtTryStoreRC(N, 32, 0, R(8), nullptr, 0);
    EXPECT_EQ(cxt->lastNode->u.mem.lsi.addrBits, 32);
}

TEST_F(NmiMtCtrlTest, CompoundOperationsRefuseMemoryAndJumps) {
    // Marks a compound group as open; memory accesses and jumps must then stop with the same error
    // code.
    cxt->inCompound = 1;
    EXPECT_FATAL(nmimtStoreRRO(N, 32, 0, R(8), R(16), nullptr, 0, 0),
                 "Fatal \\(NMI_IIC\\) 'vmimtTest' may not be used within floating point compound "
                 "operation");
    EXPECT_FATAL(nmimtUncondJump(N, 0, 0x2000, NMI_NOREG, 0), "NMI_IIC");
}

// ---------------------------------------------------------------------------------------------
// Block control.

TEST_F(NmiMtCtrlTest, BlockMasks) {
    uint32_t mask = 0x00f00123;
    // The values are placed in processor memory beforehand because the expected checks are built
    // from what is there at morph time. The word at -44 gives 0x123 & 0xf0 = 0x20.
    memcpy((char *)proc - 44, &mask, 4);
    nmimtValidateBlockMask(N, 0x0f0);
    nmimtValidateBlockMask(N, 0); // nothing to validate
    uint64_t value = 0x1122334455667788;
    memcpy((char *)proc + 64, &value, 8);
    // A 64-bit mask is checked as two 32-bit words. The low word 0x55667788 gives 0x88 under 0xff,
    // and the high word 0x11223344 gives 0x11000000 under 0xff000000.
    nmimtValidateBlockMaskR(N, 64, R(64), 0xff000000000000ff);
    // A narrow mask still produces a 32-bit check: 0x88 & 0x0f = 8.
    nmimtValidateBlockMaskR(N, 8, R(64), 0x0f);
    EXPECT_EQ(body(), (Texts{"blockmask R32:-44 mask=0xf0 value=0x20",
                             "blockmask R32:64 mask=0xff value=0x88",
                             "blockmask R32:68 mask=0xff000000 value=0x11000000",
                             "blockmask R32:64 mask=0xf value=0x8"}));
    // 0x100 needs nine bits.
    EXPECT_FATAL(nmimtValidateBlockMaskR(N, 8, R(64), 0x100),
                 "argument 'modeMask' value 0x100 cannot be represented in 8 bits");
    // Validating leaves the block open, whereas setting the mask ends it.
    EXPECT_FALSE(cxt->endBlock);
    nmimtSetBlockMaskC(N, 5);
    EXPECT_TRUE(cxt->endBlock);
    nmimtGetBlockMask(N, R(8));
    EXPECT_EQ(body().back(), "R32:8 = R32:-44");
}

TEST_F(NmiMtCtrlTest, TagsPolymorphicKeysAndDirtyRegisters) {
    // Tags accumulate by OR: 4 | 1 = 5.
    nmimtTagBlock(N, 0x4);
    nmimtTagBlock(N, 0x1);
    EXPECT_EQ(request.tag, 0x5);
    nmimtPolymorphicBlock(N, 8, R(3));
    EXPECT_EQ(cxt->polyReg.offset, 3);
    EXPECT_EQ(cxt->polyBits, 8u);
    // From here on the request is for the alternative translation, so the second key is accepted
    // without being stored.
    request.pair = 1;
    nmimtPolymorphicBlock(N, 16, R(4));
    EXPECT_EQ(cxt->polyReg.offset, 3); // an alternative translation keeps its key
    EXPECT_TRUE(nmimtIsPair(N));
    EXPECT_FATAL(nmimtPolymorphicBlock(N, 32, R(4)), "bits=32");

    // The move writes bytes 16 to 19. A 64-bit query at 12 reaches byte 19 and finds them; a
    // 32-bit query ends at byte 15.
    nmimtMoveRC(N, 32, R(16), 1);
    EXPECT_TRUE(nmimtIsDirtyR(N, 64, R(12)));
    EXPECT_FALSE(nmimtIsDirtyR(N, 32, R(12)));
    EXPECT_FATAL(nmimtIsDirtyR(N, 32, NMI_NOREG), "argument 'ra' may not be VMI_NOREG");
}

// ---------------------------------------------------------------------------------------------
// Jumps.

TEST_F(NmiMtCtrlTest, JumpToTheNextInstruction) {
    // The emitters are plain function pointers, so the lambdas cannot capture; they can still use
    // N because it has static storage.
    struct Case {
        void (*emit)();
        uint32_t ibus;
        Texts nodes;
    };
    // The instruction is at 0x1000, so 0x1004 is simply the next one and the jump becomes a skip.
    // A link register must still be filled, as simPC + 4, and a 48-bit bus rounds its width up to
    // 64. The return hint is the exception that keeps a real jump.
    const Case cases[] = {
        {[] { nmimtUncondJump(N, 0, 0x1004, NMI_NOREG, 0); }, 32, {"skip 0x1004"}},
        {[] { nmimtUncondJump(N, 0x1004, 0x1004, NMI_NOREG, 0); }, 32, {"skip 0x1004"}},
        {[] {
             // Set inside the case because the jump uses the mask up: 0xffff narrows the link to
             // 16 bits and adds the AND, while the next case is free of it.
             nmimtSetAddressMask(N, 0xffff);
             nmimtUncondJump(N, 0x1004, 0x1004, R(4), 0);
         },
         32,
         {"R16:4 = simPC", "R16:4 = binop(ADD, R16:4, 4)", "R16:4 = binop(AND, R16:4, 65535)",
          "skip 0x1004"}},
        {[] { nmimtUncondJump(N, 0x1004, 0x1004, R(4), 0); },
         32,
         {"R32:4 = simPC", "R32:4 = binop(ADD, R32:4, 4)", "skip 0x1004"}},
        {[] { nmimtUncondJump(N, 0x1004, 0x1004, R(4), 0); },
         48,
         {"R64:4 = simPC", "R64:4 = binop(ADD, R64:4, 4)", "skip 0x1004"}},
        // A call to the next instruction returns there: only its link is set.
        {[] { nmimtUncondJump(N, 0, 0x1004, NMI_NOREG, NMI_HINT_CALL); }, 32, {"skip 0x1004"}},
        {[] { nmimtUncondJump(N, 0, 0x1004, NMI_NOREG, NMI_HINT_RETURN); },
         32,
         {"jmp 0x1004  hint:return"}},
    };
    for (const Case &c : cases) {
        // Must precede the emit call, since the link width is chosen while the nodes are built.
        fakeNmi.ibusBits = c.ibus;
        // Leaves the start marker in place, because body() skips one node.
        while (cxt->lastNode != cxt->firstNode) {
            nmiFreeNode(cxt->lastNode);
        }
        c.emit();
        EXPECT_EQ(body(), c.nodes);
    }
}

TEST_F(NmiMtCtrlTest, JumpsElsewhere) {
    // A given link register keeps the link value passed in, here 0. Without a register the call
    // hint supplies the return address itself, 0x1000 + 4.
    nmimtUncondJump(N, 0, 0x2000, R(4), NMI_HINT_CALL);
    EXPECT_EQ(body().back(), "jmp 0x2000 link:R32:4=0x0 hint:call");
    nmimtUncondJump(N, 0, 0x2000, NMI_NOREG, NMI_HINT_CALL);
    EXPECT_EQ(body().back(), "jmp 0x2000 link:0x1004 hint:call");
    nmimtSetAddressMask(N, 0xfffffffe);
    nmimtUncondJumpReg(N, 0, R(8), NMI_NOREG, 0);
    EXPECT_EQ(body().back(), "jmpi R32:8 ");
    EXPECT_EQ(cxt->lastNode->u.jump.link.addressMask, 0xfffffffeu);
    // The mask has moved into the jump node, leaving none for the next operation.
    EXPECT_EQ(cxt->addressMask, 0u);
    EXPECT_FATAL(nmimtUncondJump(N, 0, 0x2000, NMI_NOREG, NMI_HINT_CALL | NMI_HINT_RETURN),
                 "Fatal \\(NMI_IJH1\\) 'vmimtTest' jump hint must specify either vmi_JH_CALL or "
                 "vmi_JH_RETURN \\(not both\\)");
    nmiInstructionAttrs attrs = {};
    // While attributes are collected, the conflicting hints are accepted and the instruction is
    // classed as a branch.
    cxt->attrsObject = &attrs;
    nmimtUncondJumpReg(N, 0, R(8), NMI_NOREG, NMI_HINT_CALL | NMI_HINT_RETURN); // unchecked
    cxt->attrsObject = nullptr;
    EXPECT_EQ(attrs.iclass, NMI_CLASS_BRANCH);
}

TEST_F(NmiMtCtrlTest, ConditionalJumps) {
    // Taken or not, execution continues at 0x1004, so the block can stay open.
    nmimtCondJump(N, R(1), 1, 0x1004, 0, NMI_NOREG, 0);
    EXPECT_EQ(body().back(), "skipif R8:1==1 0x1004");
    EXPECT_FALSE(cxt->endBlock);
    nmimtCondJump(N, R(1), 0, 0x1800, 0, NMI_NOREG, 0);
    EXPECT_EQ(body().back(), "jmpif R8:1==0 0x1800 ");
    EXPECT_TRUE(cxt->endBlock);
    // A real conditional jump ends the block and records where the untaken path goes.
    EXPECT_EQ(cxt->lastNode->u.jump.next, 0x1004u);
    nmimtCondJumpReg(N, R(1), 1, 0, R(8), NMI_NOREG, NMI_HINT_CALL);
    EXPECT_EQ(body().back(), "jmpifi R8:1==1 R32:8 link:0x1004 hint:call");
}

// Each delay-slot instruction adds one move.
void delaySlotMove(uint64_t pc) { nmiAlloc_MOVE_RC(pc, nullptr, R(100), (int64_t)pc, 32); }

TEST_F(NmiMtCtrlTest, DelaySlotJumpWithItsSlotMorphed) {
    // The fake driver morphs this many slot instructions, calling morphOne for each. The move
    // stores its own PC, so 4100 in the text is 0x1004.
    fakeDriver.slotsToMorph = 1;
    fakeDriver.morphOne = delaySlotMove;
    nmimtUncondJumpDelaySlot(N, 1, 0, 0x2000, NMI_NOREG, NMI_HINT_CALL, 0);
    // Without a link register the pre/post pair becomes one jump after the slot.
    EXPECT_EQ(body(), (Texts{"nop", "R32:100 = 4100", "jmp 0x2000 link:0x1008 hint:call"}));
    EXPECT_EQ(fakeDriver.lastState, 0x10);
    // The merged jump belongs to the slot's address, and its return address 0x1008 lies after both
    // the jump and the slot.
    EXPECT_EQ(cxt->lastNode->thisPC, 0x1004u);
    EXPECT_EQ(cxt->inDelaySlot, 0u);
}

TEST_F(NmiMtCtrlTest, DelaySlotJumpWithALinkRegisterKeepsItsHalves) {
    fakeDriver.slotsToMorph = 1;
    // The link is written in the first half, before the slot runs, and the jump itself happens in
    // the second half. The final argument, 7, travels in the second half's link value.
    nmimtUncondJumpDelaySlot(N, 1, 0x1008, 0x2000, R(4), 0, 7);
    EXPECT_EQ(body(), (Texts{"jmp_pre 0x2000 link:R32:4=0x1008", "nop", "jmp_post 0x2000 "}));
    EXPECT_EQ(cxt->lastNode->u.jump.link.linkValue, 7u);
}

TEST_F(NmiMtCtrlTest, DelaySlotThatDoesNotFitContinuesInTheNextBlock) {
    fakeDriver.slotsToMorph = 1;
    // Two slots are wanted but only one is morphed. The target is stored relative to the slot at
    // 0x1004, as 0x1004 + 4092 = 0x2000. One instruction remains, and it starts at 0x1008, 8 bytes
    // after the jump.
    nmimtUncondJumpDelaySlot(N, 2, 0, 0x2000, NMI_NOREG, 0, 9);
    EXPECT_EQ(body(),
              (Texts{"jmp_pre 0x2000 ", "nop", "R32:-64 = simPC",
                     "R32:-64 = binop(ADD, R32:-64, 4092)", "R8:-48 = 1", "R64:-56 = 9",
                     "prepare_ds bDelta:8 iDelta:1 annulT:0 annulNT:0", "jmp_enter_ds 0x1008"}));
    EXPECT_EQ(cxt->lastNode->thisPC, 0x1004u);
}

TEST_F(NmiMtCtrlTest, ConditionalDelaySlotForms) {
    fakeDriver.slotsToMorph = 1;
    // The condition is tested before the slot; the second half acts on the outcome afterwards, and
    // its untaken path continues after the slot at 0x1008.
    nmimtCondJumpDelaySlot(N, 1, R(1), 1, 0x2000, 0, NMI_NOREG, 0, 0);
    EXPECT_EQ(body(), (Texts{"jmpif_pre R8:1==1 0x2000 ", "nop", "jmpif_post 1 0x2000 "}));
    EXPECT_EQ(cxt->lastNode->u.jump.next, 0x1008u);
}

TEST_F(NmiMtCtrlTest, ConditionalDelaySlotCutShortInvertsTheBranchFlagForSelectZero) {
    fakeDriver.slotsToMorph = 0;
    // A count of -1 stands for one slot with annulment. The OR with 0 sets Z when the saved flag
    // is 0, and storing Z then inverts it, so the flag reads 1 when the branch is taken. The
    // target is again relative: 0x1000 + 4096 = 0x2000.
    nmimtCondJumpDelaySlotAnnul(N, -1, R(1), 0, 0x2000, 0, NMI_NOREG, 0, 0);
    EXPECT_EQ(body(),
              (Texts{"jmpif_pre R8:1==0 0x2000 ", "VMI_NOREG = binop(OR, R8:-48, 0)", "R8:-48 = Z",
                     "R32:-64 = simPC", "R32:-64 = binop(ADD, R32:-64, 4096)", "R64:-56 = 0",
                     "prepare_ds bDelta:4 iDelta:1 annulT:1 annulNT:0", "jmp_enter_ds 0x1004"}));
    EXPECT_EQ(fakeDriver.lastState, 0x50);
}

TEST_F(NmiMtCtrlTest, SlotCounts) {
    EXPECT_FATAL(nmimtCondJumpDelaySlotAnnul(N, 4, R(1), 0, 0x2000, 0, NMI_NOREG, 0, 0),
                 "Fatal \\(NMI_ISO\\) 'vmimtTest' illegal slot instructions 4");
    // The annulling form accepts -1, but this form has no annulment and rejects it.
    EXPECT_FATAL(nmimtCondJumpDelaySlot(N, -1, R(1), 0, 0x2000, 0, NMI_NOREG, 0, 0), "NMI_ISO");
    nmiInstructionAttrs attrs = {};
    // With an attributes object the jump is also classed, here as a delay-slot branch with
    // annulment.
    cxt->attrsObject = &attrs;
    fakeDriver.slotsToMorph = 1;
    nmimtCondJumpDelaySlotAnnul(N, 1, R(1), 0, 0x2000, 0, NMI_NOREG, 0, 0);
    EXPECT_EQ(attrs.iclass, NMI_CLASS_BRANCH_DSA);
    EXPECT_EQ(fakeDriver.lastState, 0x90);
    cxt->attrsObject = nullptr;
}

TEST_F(NmiMtCtrlTest, NestedDelaySlotJumpIsDroppedWithAWarning) {
    // Pretends that the jump is itself a slot instruction. It only warns and adds no nodes, so it
    // can run in the test's own process.
    cxt->inDelaySlot = 1;
    std::string out =
        captureStdout([] { nmimtUncondJumpDelaySlot(N, 1, 0, 0x2000, NMI_NOREG, 0, 0); });
    EXPECT_NE(out.find("Warning (NMI_DSJ) Unsupported jump with delay slot encountered in a delay "
                       "slot at 0x1000 for processor 'cpu0'- ignored"),
              std::string::npos)
        << out;
    EXPECT_EQ(body(), Texts{});
    // The outer jump still owns the delay slot, so the flag must survive the dropped jump.
    EXPECT_EQ(cxt->inDelaySlot, 1u);
}

TEST_F(NmiMtCtrlTest, ExplicitDelaySlotEntries) {
    // The slot is at 0x3000 and the target at 0x4000, which is simPC + 12288 from 0x1000. The
    // branch flag is a constant 1 because the jump is unconditional, and two instructions remain.
    nmimtEnterDelaySlotC(N, 2, 0x3000, 0x4000, 5);
    EXPECT_EQ(body(),
              (Texts{"R32:-64 = simPC", "R32:-64 = binop(ADD, R32:-64, 12288)", "R8:-48 = 1",
                     "R64:-56 = 5", "prepare_ds bDelta:1 iDelta:2 annulT:0 annulNT:0",
                     "jmp_enter_ds 0x3000"}));
    while (cxt->lastNode != cxt->firstNode) {
        nmiFreeNode(cxt->lastNode);
    }
    nmimtEnterDelaySlotR(N, 1, R(8), 0x4000, 0);
    EXPECT_EQ(body().back(), "jmp_enter_ds R32:8");
    // The slot address is only known at run time here, so the jump goes through a register; the
    // node before it holds the state being checked.
    EXPECT_EQ(nodes()[nodes().size() - 2]->u.prepareDS.dsState, 0x11);
    EXPECT_FATAL(nmimtGetDelaySlotNextPC(N, R(8), 0),
                 "Fatal \\(NMI_NSC\\) 'vmimtTest' may not be called outside delay-slot context");
    // The same request is valid once the context is inside a delay slot.
    cxt->inDelaySlot = 1;
    nmimtGetDelaySlotNextPC(N, R(8), 1);
    EXPECT_EQ(body().back(), "R32:8 = nextPC");
}

// ---------------------------------------------------------------------------------------------
// Labels.

TEST_F(NmiMtCtrlTest, LabelJumps) {
    nmiLabel *skip = nmimtNewLabel(N);
    // A missing second operand is compared as 0.
    nmimtCompareRRJumpLabel(N, 32, NMI_COND_Z, R(8), NMI_NOREG, skip);
    // At 16 bits the constant 0xffff is printed as -1.
    nmimtTestRCJumpLabel(N, 16, NMI_COND_NZ, R(8), 0xffff, skip);
    nmimtTestBitVRJumpLabel(N, 128, 32, 1, R(64), R(8), skip);
    nmimtCondJumpLabelFunctionResult(N, 0, skip);
    // The label is placed after its four jumps, which accounts for the reference count of 4 and
    // for the label not being backward.
    nmimtInsertLabel(N, skip);
    EXPECT_EQ(body(), (Texts{"jmpif R32:8 - 0 => Z label_0 next:N branch:N",
                             "jmpif R16:8 & -1 => NZ label_0 next:N branch:N",
                             "jmpif R128:64[R32:8]==1 label_0 next:N branch:N",
                             "jmpif func_result==0 label_0 next:N branch:N",
                             "label_0 (refCount:4 startBasic:F backward=F)"}));
    EXPECT_FATAL(nmimtTestRCJumpLabel(N, 8, NMI_COND_Z, R(8), 0x100, skip), "NMI_CW2");
    EXPECT_FATAL(nmimtUncondJumpLabel(N, nullptr),
                 "Fatal \\(NMI_IL1\\) 'vmimtTest' label must be non-null");
}

TEST_F(NmiMtCtrlTest, DJNZRules) {
    // Stays unplaced until the end of the test, so that it can serve as a label that does not
    // precede its branch.
    nmiLabel *ahead = nmimtNewLabel(N);
    EXPECT_FATAL(nmimtDJNZLabel(N, 32, R(8), nullptr),
                 "Fatal \\(NMI_IDJNZL1\\) 'vmimtTest' label must be non-null");
    EXPECT_FATAL(nmimtDJNZLabel(N, 32, R(8), ahead),
                 "Fatal \\(NMI_IDJNZL2\\) 'vmimtTest' label must precede branch");
    nmiLabel *used = nmimtNewLabel(N);
    nmimtInsertLabel(N, used);
    // One ordinary jump is enough to make the label unusable for DJNZ.
    nmimtUncondJumpLabel(N, used);
    EXPECT_FATAL(nmimtDJNZLabel(N, 32, R(8), used),
                 "Fatal \\(NMI_IDJNZL3\\) 'vmimtTest' label already used");
    // A label that is placed and not yet used is accepted. From then on it belongs to the DJNZ
    // alone, and an ordinary jump to it is refused.
    nmiLabel *loop = nmimtNewLabel(N);
    nmimtInsertLabel(N, loop);
    nmimtDJNZLabel(N, 32, R(8), loop);
    EXPECT_EQ(loop->djnz, cxt->lastNode->prev); // the DJNZ, then the counter's TOUCH_R
    EXPECT_FATAL(nmimtUncondJumpLabel(N, loop),
                 "Fatal \\(NMI_IL2\\) 'vmimtTest' label already used by DJNZ");
    nmiLabel *wide = nmimtNewLabel(N);
    nmimtInsertLabel(N, wide);
    EXPECT_FATAL(nmimtDJNZLabel(N, 64, R(8), wide), "bits=64");
    // Places the pending label, so that TearDown finds none unresolved.
    nmimtInsertLabel(N, ahead);
}

TEST_F(NmiMtCtrlTest, BitOperations) {
    // The old value of the bit is returned in the carry flag, which a second node copies to the
    // flag register.
    nmimtBitopVR(N, 256, 8, NMI_BTS, R(64), R(8), R(1));
    EXPECT_EQ(body(), (Texts{"bts(R256:64, R8:8)", "R8:1 = B"}));
    EXPECT_FATAL(nmimtBitopVR(N, 256, 8, 4, R(64), R(8), R(1)),
                 "Fatal \\(NMI_IM\\) 'vmimtTest' invalid bit operation 4");
    EXPECT_FATAL(nmimtBitopVR(N, 256, 8, 0, NMI_FUNCRESULT, R(8), R(1)),
                 "argument 'rv' may not be VMI_FUNCRESULT");
}

// ---------------------------------------------------------------------------------------------
// Calls, returns, connections and registers by description.

TEST_F(NmiMtCtrlTest, CallsAndReturns) {
    // Arguments take their positions from the order of these calls, so they must all come before
    // the call node, in parameter order.
    nmimtArgProcessor(N);
    // The top bit of the width asks for sign extension and the rest gives 32 bits; the sext check
    // below looks at this argument.
    nmimtArgReg(N, 0x80000000 | 32, R(8));
    nmimtArgRegP(N, 3, 64, R(16));
    nmimtArgSimPC(N, 64);
    nmimtCall(N, (void *)0x1234, 32, R(24), 1);
    EXPECT_EQ(body(), (Texts{"ARG[R0] = processor", "ARG[R1]_32 = R32:8", "ARG[R2] = &R64:16 (RW)",
                             "ARG[R3]_64 = simPC_32+0", "R32:24 = CALL 0x1234"}));
    EXPECT_EQ(cxt->lastNode->u.call.callFlags, NMI_CALL_PURE | NMI_CALL_NOINVAL);
    EXPECT_EQ(nodes()[2]->u.arg.sext, 1);
    // The value 3 sets both attribute bits, which contradict each other.
    EXPECT_FATAL(nmimtCall(N, nullptr, 0, NMI_NOREG, 3),
                 "Fatal \\(NMI_NSC\\) 'vmimtTest' attributes may not specify both VMCA_PURE and "
                 "VMCA_EXCEPTION");
    EXPECT_FATAL(nmimtArgRegP(N, 4, 64, R(16)),
                 "Fatal \\(NMI_IPRU\\) 'vmimtTest' illegal usage 4 - require VPRAU_R, VPRAU_W or "
                 "VPRAU_RW");
    EXPECT_FATAL(nmimtArgSimPC(N, 16), "bits=16");
    // Halt returns at a deferred point, whereas exit returns at once.
    nmimtHalt(N);
    EXPECT_EQ(body().back(), "return 16 (deferred)");
    nmimtExit(N);
    EXPECT_EQ(body().back(), "return 17 (immediate)");
    EXPECT_TRUE(cxt->endBlock);
}

TEST_F(NmiMtCtrlTest, ConnectionsRunAloneAndBlockingOnesEndTheBlock) {
    // The block allows atomics, so the first connection access puts an atomic node ahead of
    // itself; the second does not repeat it.
    cxt->blockAttrs = NMI_BA_ATOMICS;
    nmimtConnGetRNB(N, 32, R(8), R(200), 1, R(1));
    EXPECT_FALSE(cxt->endBlock);
    // The non-blocking get reports through its flag and leaves the block open. A blocking put may
    // have to wait, so it ends the block and marks the request.
    nmimtConnPutRB(N, 16, R(200), R(8), (void *)0x10);
    EXPECT_TRUE(cxt->endBlock);
    EXPECT_EQ(request.attrs & AM_REQ_BLOCKING, AM_REQ_BLOCKING);
    EXPECT_EQ(body(), (Texts{"atomic", "R32:8 = GET_NB(rConn_200, peek=T, flag(1))",
                             "PUT_B(rConn_200, R16:8)"}));
    // Without a flag register the outcome of a non-blocking get would be lost.
    EXPECT_FATAL(nmimtConnGetRNB(N, 32, R(8), R(200), 0, NMI_NOREG),
                 "argument 'flag' may not be VMI_NOREG");
    EXPECT_FATAL(nmimtConnPutRB(N, 32, NMI_NOREG, R(8), nullptr),
                 "argument 'connReg' may not be VMI_NOREG");
}

TEST_F(NmiMtCtrlTest, RegistersByDescription) {
    // A made-up pointer, so nothing on this path may dereference it; the fake supplies the
    // answers.
    nmiRegDescCP desc = (nmiRegDescCP)0x77;
    // Storage inside the processor turns into a plain register at the same distance, 96.
    fakeNmi.regReadRaw = (char *)proc + 96;
    nmimtGetR(N, proc, 32, R(8), desc);
    EXPECT_EQ(body().back(), "R32:8 = R32:96");
    // The raw storage is still set, so this shows that the callback takes precedence.
    fakeNmi.regReadCB = (void *)0x5000;
    nmimtGetR(N, proc, 32, R(8), desc);
    EXPECT_EQ(cxt->lastNode->u.call.callFlags, 8u);
    // The callback receives the address of the destination, so the node before the call points at
    // offset 8 of the processor.
    EXPECT_EQ(nodes()[nodes().size() - 2]->u.arg.ptr, (const char *)proc + 8);
    nmimtSetR(N, proc, 32, desc, R(8)); // neither callback nor storage: nothing
    EXPECT_EQ(cxt->lastNode->type, NMI_CALL);
    fakeNmi.regReadCB = nullptr;
    fakeNmi.regReadRaw = nullptr;
    // With no way to read the register, the result is 0.
    nmimtGetR(N, proc, 32, R(8), desc);
    EXPECT_EQ(body().back(), "R32:8 = 0");
    EXPECT_FATAL(nmimtGetR(N, proc, 64, R(8), desc),
                 "Fatal \\(NMI_BMM\\) 'vmimtTest' requested bits \\(64\\) does not match register "
                 "r1 bits \\(32\\)");
}

TEST_F(NmiMtCtrlTest, RegisterEffectsForAttributes) {
    // Without an attributes object only the temporary yields a kill; the processor register and
    // the named register add nothing.
    nmimtRegNotReadR(N, 32, R(8));
    nmimtRegNotReadR(N, 32, T(-40));
    nmimtRegReadImpl(N, "pc");
    EXPECT_EQ(body(), Texts{"kill T32:-40"});
    nmiInstructionAttrs attrs = {};
    cxt->attrsObject = &attrs;
    fakeNmi.regInfo = (nmiRegDescCP)0x77;
    // The description now resolves to a direct register, so a read by name becomes a touch and a
    // write becomes a kill, both 32 bits wide.
    fakeNmi.regDirect = R(128);
    nmimtRegReadImpl(N, "pc");
    nmimtRegWriteImpl(N, "pc");
    EXPECT_EQ(body(), (Texts{"kill T32:-40", "touch R32:128", "kill R32:128"}));
    // With no description found for the name, the call must stop and quote it.
    fakeNmi.regInfo = nullptr;
    EXPECT_FATAL(nmimtRegWriteImpl(N, "xyz"),
                 "Fatal \\(NMI_IVRN\\) 'vmimtTest' register 'xyz' is not defined");
    cxt->attrsObject = nullptr;
}

} // namespace
