// Register effects: the overlap rule and the answers of the opcodes.
#include "common/test_support.h"
#include "nmi/nmi_fixture.h"
#include "nmi/nmi_kill.h"

namespace {

using NmiKillTest = NmiTest;

// Combines an index key with the register bit; the offset then counts from the base pointer that
// the key selects.
nmiReg keyed(int64_t offset, uint32_t key) { return {offset, NMI_INFO_REG | key}; }

// Asks the opcode's own callback whether the node may change the given bytes, starting at r.
bool kills(nmiNode *node, nmiReg r, uint32_t bytes) {
    return nmiAttrs(node).kill(node, r.offset, r.info, bytes);
}

// Ranges are half open: bytes 8 to 11 and 11 to 12 share byte 11, while 8 to 11 and 12 to 13 share
// nothing.
TEST_F(NmiKillTest, OverlapRule) {
    uint32_t key = nmiGetIndexKey(200); // the base pointer of key 2 lives at offset 200
    struct Case {
        nmiReg a;
        uint32_t aBytes;
        nmiReg b;
        uint32_t bBytes;
        bool overlap;
    };
    // A keyed range also depends on its 8-byte base pointer at 200 to 207, so a plain range that
    // touches byte 204 overlaps it and one that starts at 208 does not. The two special registers
    // overlap nothing, even at offset 0.
    const Case cases[] = {
        {R(8), 4, R(11), 2, true},
        {R(8), 4, R(12), 2, false},
        {R(12), 2, R(8), 4, false},
        {R(-8), 8, R(-1), 1, true},
        {keyed(0, key), 4, R(200), 8, true},   // writing the base pointer
        {R(204), 1, keyed(512, key), 4, true}, // any byte of it
        {R(208), 4, keyed(512, key), 4, false},
        {keyed(0, key), 4, keyed(0, 1), 4, false}, // different keys never
        {keyed(0, key), 4, keyed(2, key), 4, true},
        {NMI_NOREG, 8, R(0), 8, false},
        {NMI_FUNCRESULT, 8, R(0), 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(nmiRegText(c.a, c.aBytes * 8) + " / " + nmiRegText(c.b, c.bBytes * 8));
        EXPECT_EQ(overlapReg(c.a.offset, c.a.info, c.aBytes, c.b.offset, c.b.info, c.bBytes),
                  c.overlap);
    }
}

// The ranges probe the edges of what each node writes. A 32-bit move to 16 ends at byte 19, while
// the extension to 64 bits reaches byte 23. DIV, FEND and a call without the pure flag answer yes
// even for registers far from their operands.
TEST_F(NmiKillTest, AnswersByOpcode) {
    struct Case {
        nmiNode *node;
        nmiReg range;
        uint32_t bytes;
        bool kills;
    };
    nmiNode *move = nmiAlloc_MOVE_RR(0x1000, nullptr, R(16), R(8), 32);
    nmiNode *extend = nmiAlloc_MOVE_EXTEND_RR(0x1000, nullptr, R(16), R(8), 1, 64, 8);
    nmiNode *div = nmiAlloc_BINOP_RRR(0x1000, nullptr, NMI_DIV, R(16), 32, R(16), R(8));
    nmiNode *add = nmiAlloc_BINOP_RRC(0x1000, nullptr, NMI_ADD, R(16), 1, R(16), 32);
    // Both result halves, at 32 and 16, count as written; the source at 8 does not.
    nmiNode *mul = nmiAlloc_MULOP_RRR(0x1000, nullptr, NMI_MUL, R(32), 32, R(16), R(8), R(12));
    nmiNode *load = nmiAlloc_LOAD_RRC(0x1000, nullptr, 0, R(16), nullptr, R(8), 0, 0, 0, 64, 8);
    nmiNode *flag = nmiAlloc_SET_FLAG(0x1000, nullptr, R(3), NMI_COND_Z, 0, 0, nullptr, nullptr, 0);
    // BT only reads its 128-bit vector, whereas BTS may write any byte of it, up to byte 79.
    nmiNode *bt = nmiAlloc_BITOP_VR(0x1000, nullptr, NMI_BT, R(64), 128, R(8), 32);
    nmiNode *bts = nmiAlloc_BITOP_VR(0x1000, nullptr, NMI_BTS, R(64), 128, R(8), 32);
    nmiNode *pure = nmiCall(0x1000, nullptr, nullptr, R(16), 32, NMI_CALL_PURE, 0);
    nmiNode *call = nmiCall(0x1000, nullptr, nullptr, R(16), 32, 0, 0);
    nmiNode *zero = nmiAlloc_ZERO_RV(0x1000, nullptr, R(64), R(8), 0, 4, 0, 128, 32);
    nmiNode *window = nmiAlloc_OPT_MEM_WINDOW(0x1000, nullptr, R(8), 32, 0, 16, nullptr, 2);
    nmiNode *fp = nmiAlloc_FEND(0x1000, nullptr, 1, R(3), nullptr);
    const Case cases[] = {
        {move, R(19), 1, true},        {move, R(20), 4, false},  {extend, R(23), 1, true},
        {div, R(4000), 4, true},       {add, R(4000), 4, false}, {add, R(19), 1, true},
        {mul, R(32), 4, true},         {mul, R(16), 4, true},    {mul, R(8), 4, false},
        {load, R(20), 4, true},        {flag, R(3), 1, true},    {flag, R(4), 1, false},
        {bt, R(64), 16, false},        {bts, R(79), 1, true},    {pure, R(16), 4, true},
        {pure, R(100), 4, false},      {call, R(100), 4, true},  {zero, R(64), 16, false},
        {window, R(-8 + 63), 1, true}, {fp, R(1000), 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(nmiNodeText(c.node) + " against " + nmiRegText(c.range, c.bytes * 8));
        EXPECT_EQ(kills(c.node, c.range, c.bytes), c.kills);
    }
}

TEST_F(NmiKillTest, JumpsAnswerByTheirLinkRegisterOnlyWhenUnconditional) {
    nmiNode *j = nmiAlloc_J(0x1000, nullptr, 0x2000, 0, 0x1004, NMI_HINT_CALL, R(4), 0);
    EXPECT_TRUE(kills(j, R(4), 4));
    EXPECT_TRUE(kills(j, R(7), 1));
    EXPECT_FALSE(kills(j, R(8), 4));
    // The node is not rebuilt: the link width is looked up when the question is asked, so the same
    // jump now covers bytes 4 to 11 instead of 4 to 7.
    fakeNmi.ibusBits = 64;
    EXPECT_TRUE(kills(j, R(8), 4)); // a 64-bit bus makes an 8-byte link register
    nmiNode *plain = nmiAlloc_JR(0x1000, nullptr, R(8), 0, 0, NMI_NOREG, 0, 0);
    EXPECT_FALSE(kills(plain, R(8), 4));
    cxt->endBlock = 0;
    // This branch has the same link register but is conditional, so it does not count as a certain
    // write.
    nmiNode *b = nmiAlloc_B(0x1000, nullptr, R(1), 1, 0x1004, 0x2000, 0, 0, R(4), 1, 0);
    EXPECT_FALSE(kills(b, R(4), 4));
}

// The write-back covers offsets 16 to 19 and is compared by offset alone, so the key's base
// pointer at 200 plays no part.
TEST_F(NmiKillTest, WriteBackReachesKeyedRangesAtTheSameOffset) {
    uint32_t key = nmiGetIndexKey(200);
    nmiNode *wbi = nmiAlloc_WBI_R(0x1000, nullptr, R(16), 32);
    EXPECT_TRUE(kills(wbi, keyed(16, key), 4));
    EXPECT_FALSE(kills(wbi, keyed(20, key), 4));
}

TEST_F(NmiKillTest, NodeUpdatesRegIgnoresNonRegisters) {
    nmiNode *move = nmiAlloc_MOVE_RC(0x1000, nullptr, R(16), 1, 32);
    EXPECT_TRUE(nmiNodeUpdatesReg(move, 16, NMI_INFO_REG, 4));
    // The offset and size are the same as above; without the register bit in the info word the
    // answer is no.
    EXPECT_FALSE(nmiNodeUpdatesReg(move, 16, 0, 4));
}

// Passes a NOP to the callback of MOVE_RR, which must stop on the type mismatch. Output goes to
// stderr because a death test matches its text only there.
TEST_F(NmiKillTest, CallbackChecksItsOpcode) {
    nmiNode *nop = nmiAlloc_NOP(0x1000, nullptr);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiOpAttrsTable[NMI_MOVE_RR].kill(nop, 0, NMI_INFO_REG, 4);
        },
        testing::ExitedWithCode(1), "Assertion failure : wrong node type");
}

} // namespace
