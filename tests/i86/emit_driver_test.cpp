// The per-node emission loop: the emitter table, the write-back policy at each optimisation level,
// instruction checkpoints with rollback, and write-back fragments.
#include "i86/emit_driver.h"
#include "i86/encoder.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "nmi/nmi_node.h"

#include "i86_test_util.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

constexpr uint64_t REG = 0x100; // kind 1: a register with a memory home

class EmitDriver : public ::testing::Test {
  protected:
    i86CodeBuffer cb{};
    std::deque<nmiNode> nodes;

    void SetUp() override {
        i86SetCodeBuffer(&cb);
        raEmptyContext(&raCurrent);
        i86Statics.optLevel = 2;
        i86Statics.optAfter = 0;
        fakeExt.exactICount = 0;
    }
    void TearDown() override {
        i86FreeCodeEntryList(cb.first, cb.last);
        i86FreeThingList(cb.thingFirst, cb.thingLast);
        i86SetCodeBuffer(nullptr);
    }

    nmiNode *node(nmiType type, uint64_t pc) {
        nodes.emplace_back();
        nmiNode *n = &nodes.back();
        n->type = type;
        n->thisPC = pc;
        if (nodes.size() > 1) {
            nmiNode *p = &nodes[nodes.size() - 2];
            p->next = n;
            n->prev = p;
        }
        return n;
    }

    static void dirty(unsigned slot, int64_t offset, unsigned bytes, uint64_t info = REG) {
        i86RASlot &s = raCurrent.slots[slot];
        s.offset = offset;
        s.info = info;
        s.status = RA_DIRTY;
        s.size = (uint8_t)bytes;
        s.age = 1;
    }

    // Objdump text of everything emitted so far (the entries are consumed).
    std::vector<std::string> code() {
        std::vector<uint8_t> bytes(cb.nativeSize);
        emitCode(&cb, bytes.data(), nullptr);
        cb.nativeSize = 0;
        return objdump(bytes);
    }
};

TEST_F(EmitDriver, TableFollowsTheOpcodeList) {
    unsigned i = 0;
#define NMI_OP(op, ...) EXPECT_STREQ(i86CBArray[i++].name, #op);
#include "nmi/nmi_ops.def"
    EXPECT_EQ(i, 107u);
    struct Actions {
        nmiType type;
        int32_t writeBack, fp;
    } rows[] = {{NMI_CALL, 0, 2},        {NMI_IDLE, 2, 2},         {NMI_ATOMIC, 2, 2},
                {NMI_RETURN_I, 2, 2},    {NMI_RETURN_D, 2, 2},     {NMI_COUNTDOWN, 2, 2},
                {NMI_CONN_GET_RB, 1, 2}, {NMI_CONN_PUT_RNB, 1, 2}, {NMI_BINOP_RRR, 0, 0},
                {NMI_NOP, 0, 0},         {NMI_MRU_SET, 0, 0}};
    for (const Actions &a : rows) {
        EXPECT_EQ(i86CBArray[a.type].writeBack, a.writeBack) << i86CBArray[a.type].name;
        EXPECT_EQ(i86CBArray[a.type].fpState, a.fp) << i86CBArray[a.type].name;
    }
    // Every row has its emitter; the compound ones check what they are given.
    nmiNode *nop = node(NMI_NOP, 0x1000);
    I86_EXPECT_DEATH(i86CBArray[NMI_FSTART].emit(nop), "wrong node type");
    I86_EXPECT_DEATH(i86CBArray[NMI_FEND].emit(nop), "wrong node type");
}

TEST_F(EmitDriver, FirstNodeStartsFromNothing) {
    nmiNode *a = node(NMI_NOP, 0x1000);
    node(NMI_NOP, 0x1000);
    dirty(0, 0x10, 4);
    raCurrent.r15Literal = 0x1234;
    raCurrent.rmOffset = 8;
    i86EmitNode(a);
    EXPECT_EQ(raCurrent.slots[0].status, RA_FREE);
    EXPECT_EQ(raCurrent.r15Literal, 0u);
    EXPECT_EQ(raCurrent.rmOffset, 0);
    EXPECT_EQ(code(), std::vector<std::string>{"mov %eax,0x10(%rbp)"});
}

TEST_F(EmitDriver, WriteBackPolicyByLevelAndNextNode) {
    struct Case {
        unsigned level;
        nmiType next;
        bool stored, kept; // a dirty register is written back; it stays cached
    } cases[] = {
        {2, NMI_NOP, false, true},  {2, NMI_IDLE, true, false}, {2, NMI_CONN_GET_RB, true, true},
        {2, NMI_CALL, false, true}, {1, NMI_NOP, true, true},   {0, NMI_NOP, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + i86CBArray[c.next].name);
        nodes.clear();
        i86Statics.optLevel = (uint8_t)c.level;
        nmiNode *first = node(NMI_NOP, 0x1000);
        nmiNode *second = node(NMI_NOP, 0x1000);
        node(c.next, 0x1000);
        i86EmitNode(first);
        code();
        dirty(3, 0x20, 8); // written by the second node
        raCurrent.rmOffset = 0x40;
        i86EmitNode(second);
        std::vector<std::string> text = code();
        EXPECT_EQ(text.size(), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(text[0], "mov %rbx,0x20(%rbp)");
        }
        EXPECT_EQ(raCurrent.slots[3].status, c.kept ? (c.stored ? RA_CLEAN : RA_DIRTY) : RA_FREE);
        // The rounding-mode register is forgotten for CALL and the other FP-state rows and at level
        // 0.
        bool forgetsRounding = c.level == 0 || i86CBArray[c.next].fpState == 2;
        EXPECT_EQ(raCurrent.rmOffset, forgetsRounding ? 0 : 0x40);
        raEmptyContext(&raCurrent);
    }
}

TEST_F(EmitDriver, OptimisationStartsAfterTheGivenCount) {
    i86Statics.optAfter = 1000;
    for (uint64_t count : {999ull, 1000ull}) {
        nodes.clear();
        fakeExt.exactICount = count;
        nmiNode *first = node(NMI_NOP, 0x1000);
        node(NMI_NOP, 0x1000);
        raEmptyContext(&raCurrent);
        i86EmitNode(first);
        code();
        dirty(1, 0x8, 2);
        nmiNode *second = &nodes[1];
        node(NMI_NOP, 0x1000);
        i86EmitNode(second);
        EXPECT_EQ(code().size(), count < 1000 ? 1u : 0u) << count;
    }
}

TEST_F(EmitDriver, RegisterClassesAfterEachNode) {
    nmiNode *first = node(NMI_NOP, 0x1000);
    nmiNode *second = node(NMI_NOP, 0x1000);
    node(NMI_NOP, 0x1000);
    i86EmitNode(first);
    code();
    dirty(0, 0x10, 8, REG | 1u << 10); // class 1: written back and forgotten
    dirty(1, 0x18, 8, REG | 2u << 10); // class 2 (dead): forgotten only
    dirty(2, 0x20, 8, REG | 1u << 15); // write-through: written back, stays cached
    dirty(4, 0x28, 8, REG);            // ordinary: stays dirty
    i86EmitNode(second);
    EXPECT_EQ(code(), (std::vector<std::string>{"mov %rax,0x10(%rbp)", "mov %rcx,0x20(%rbp)"}));
    EXPECT_EQ(raCurrent.slots[0].status, RA_FREE);
    EXPECT_EQ(raCurrent.slots[1].status, RA_FREE);
    EXPECT_EQ(raCurrent.slots[2].status, RA_CLEAN);
    EXPECT_EQ(raCurrent.slots[4].status, RA_DIRTY);
}

TEST_F(EmitDriver, InstructionBoundary) {
    nmiNode *first = node(NMI_NOP, 0x1000);
    nmiNode *second = node(NMI_NOP, 0x1004);
    nmiNode *third = node(NMI_NOP, 0x1008);
    node(NMI_NOP, 0x1008);
    emit1(0x90);
    emit1(0x90);
    i86EmitNode(first);
    EXPECT_EQ(first->nativeOffset, 2u);
    // The boundary after the first node closed its entry: later bytes start a new one.
    EXPECT_EQ(cb.first->kind, ICET_U8 + 1 + ICET_CLOSED);
    I86_nop();
    EXPECT_NE(cb.last, cb.first);
    // A register whose offset needs more than 32 bits reaches memory at each instruction boundary.
    dirty(5, (int64_t)1 << 33, 4);
    dirty(6, 0x30, 4);
    i86EmitNode(second);
    EXPECT_EQ(second->nativeOffset, 3u);
    std::vector<std::string> text = code();
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(text[3], "movabs $0x200000000,%r15");
    EXPECT_EQ(text[4], "mov %edi,0x0(%rbp,%r15,1)");
    EXPECT_EQ(raCurrent.slots[5].status, RA_CLEAN);
    EXPECT_EQ(raCurrent.slots[6].status, RA_DIRTY);
    // Within an instruction nothing is forced out.
    dirty(5, (int64_t)1 << 33, 4);
    i86EmitNode(third);
    EXPECT_EQ(raCurrent.slots[5].status, RA_DIRTY);
}

TEST_F(EmitDriver, BlockEndsCleanAndUnlocked) {
    nmiNode *a = node(NMI_NOP, 0x1000);
    i86EmitNode(a);
    nodes.clear();
    nmiNode *only = node(NMI_NOP, 0x1000);
    I86_EXPECT_DEATH(
        {
            i86EmitNode(only);
            dirty(0, 8, 8);
            only->prev = only; // not the first node: keep the dirty slot
            i86EmitNode(only);
        },
        "Assertion failure : dirty register not flushed");
    I86_EXPECT_DEATH(
        {
            i86EmitNode(only);
            raCurrent.slots[7].status = RA_LOCKED;
            only->prev = only;
            i86EmitNode(only);
        },
        "Assertion failure : register unexpectedly locked");
}

TEST_F(EmitDriver, OptFenceKinds) {
    nmiNode *fence = node(NMI_OPTFENCE, 0x1000);
    nmiNode *prev = node(NMI_NOP, 0x1000); // only gives the fence a predecessor
    fence->prev = prev;
    fence->next = nullptr;
    prev->next = nullptr;
    for (uint32_t kind = 0; kind < 4; kind++) {
        raEmptyContext(&raCurrent);
        dirty(0, 0x10, 8);
        dirty(1, 0x18, 8, REG | 1u << 12); // a temporary
        fence->u.fence.kind = kind;
        i86CBArray[NMI_OPTFENCE].emit(fence);
        std::vector<std::string> text = code();
        SCOPED_TRACE(kind);
        EXPECT_EQ(text.size(), kind == 1 ? 1u : kind == 3 ? 3u : 2u);
        EXPECT_EQ(raCurrent.slots[0].status, kind >= 2 ? RA_FREE : RA_CLEAN);
        if (kind == 3) {
            EXPECT_EQ(text.back(), "nop");
        }
    }
    fence->u.fence.kind = 4;
    I86_EXPECT_DEATH(i86CBArray[NMI_OPTFENCE].emit(fence), "Abort reached. unhandled case");
}

TEST_F(EmitDriver, NomergeMustStartItsInstruction) {
    nmiNode *a = node(NMI_NOP, 0x1000);
    nmiNode *b = node(NMI_NOMERGE, 0x1000);
    i86CBArray[NMI_NOMERGE].emit(a->next == b ? a : b); // a NOP-typed first node is fine
    I86_EXPECT_DEATH(i86CBArray[NMI_NOMERGE].emit(b), "NOMERGE node not first at address");
}

TEST_F(EmitDriver, CheckpointWithoutFragment) {
    nmiNode *a = node(NMI_NOP, 0x1000);
    i86CGCheckpoint cp;
    i86SaveCGState(a, nullptr, &cp);
    EXPECT_EQ(cp.wbStart, 0);
    EXPECT_EQ(cp.wbLength, 0);
    dirty(0, 0x10, 8);
    i86SaveCGState(a, nullptr, &cp);
    EXPECT_EQ(cp.wbStart, 0xFFFF);
    EXPECT_EQ(cp.wbLength, 1);
    // A label context given for the instruction decides what is dirty; the live state is kept.
    i86RACxt *label = i86AllocRACxt();
    i86SaveCGState(a, label, &cp);
    EXPECT_EQ(cp.wbLength, 0);
    EXPECT_EQ(raCurrent.slots[0].status, RA_DIRTY);
    i86FreeRACxt(label);
}

TEST_F(EmitDriver, FragmentsShareTheirTails) {
    nmiNode *first = node(NMI_NOMERGE, 0x1000);
    nmiNode *second = node(NMI_NOMERGE, 0x1004);
    i86CGCheckpoint cp1, cp2;
    dirty(0, 0x10, 8);
    dirty(3, 0x20, 4);
    i86SaveCGState(first, nullptr, &cp1);
    EXPECT_EQ(cp1.wbStart, 0);
    const i86WBFrag &f = i86CurrentWBFrag();
    uint32_t firstLength = f.length;
    EXPECT_EQ(cp1.wbLength, firstLength);
    EXPECT_EQ(f.count, 2u);
    // The next instruction still has both dirty and one more: only the new store is added, after
    // the stores it shares.
    dirty(4, 0x28, 2);
    i86SaveCGState(second, nullptr, &cp2);
    EXPECT_EQ(cp2.wbStart, 0);
    EXPECT_EQ(f.count, 3u);
    EXPECT_EQ(cp2.wbLength, f.length);
    uint32_t length;
    const uint8_t *bytes = i86GetCGSaveFragment(nullptr, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(objdump(std::vector<uint8_t>(bytes, bytes + length)),
              (std::vector<std::string>{"mov %rax,0x10(%rbp)", "mov %ebx,0x20(%rbp)",
                                        "mov %si,0x28(%rbp)"}));
    EXPECT_EQ(i86GetCGSaveFragment(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);
    // No code reached the block's buffer.
    EXPECT_EQ(cb.nativeSize, 0u);
}

TEST_F(EmitDriver, FragmentRestartsWhenTheTailDiffers) {
    nmiNode *first = node(NMI_NOMERGE, 0x1000);
    nmiNode *second = node(NMI_NOMERGE, 0x1004);
    i86CGCheckpoint cp;
    dirty(0, 0x10, 8);
    dirty(3, 0x20, 4);
    i86SaveCGState(first, nullptr, &cp);
    uint32_t before = i86CurrentWBFrag().length;
    // RBX now holds its register in 8 bytes: the last store no longer matches, nothing is shared.
    dirty(3, 0x20, 8);
    i86SaveCGState(second, nullptr, &cp);
    EXPECT_EQ(cp.wbStart, before);
    EXPECT_EQ(i86CurrentWBFrag().count, 2u);
    uint32_t length;
    const uint8_t *bytes = i86GetCGSaveFragment(nullptr, &length);
    std::vector<std::string> text =
        objdump(std::vector<uint8_t>(bytes + cp.wbStart, bytes + length));
    EXPECT_EQ(text, (std::vector<std::string>{"mov %rax,0x10(%rbp)", "mov %rbx,0x20(%rbp)"}));
}

TEST_F(EmitDriver, RollbackToCheckpoint) {
    nmiNode *a = node(NMI_NOP, 0x1000);
    I86_nop();
    i86CloseLiteral();
    dirty(2, 0x40, 8);
    i86CGCheckpoint cp;
    i86SaveCGState(a, nullptr, &cp);
    i86CodeEntry *lastBefore = cb.last;
    // The instruction is emitted: bytes, an object-map entry, a block jump, register changes.
    I86_mov_literal_gpr(5, I86_RAX);
    static i86PlatformData fakePD{};
    fakePD.capacity = 16;
    i86CurrentPD = &fakePD;
    I86_lea_handle_gpr(0x1000, I86_RCX);
    i86CountBlockJump();
    raCurrent.slots[2].status = RA_FREE;
    EXPECT_EQ(i86RestoreCGState(nullptr, &cp), 1u);
    EXPECT_EQ(cb.nativeSize, 1u);
    EXPECT_EQ(cb.last, lastBefore);
    EXPECT_EQ(cb.last->next, nullptr);
    EXPECT_EQ(cb.thingFirst, nullptr);
    EXPECT_EQ(raCurrent.slots[2].status, RA_DIRTY);
    EXPECT_EQ(code(), std::vector<std::string>{"nop"});
}

} // namespace
