// Translated blocks that run: counting and its expiry, native calls and their arguments, linked
// blocks that unlink when a block goes, conditional exits, indirect jumps with their inline caches
// and the return-hint ring, immediate returns and calls of the core.
#include "exec_fixture.h"
#include "fake_morphlib.h"

#include "i86/cold_area.h"
#include "i86/emit_call.h"
#include "i86/i86_init.h"
#include "i86/jump_link.h"
#include "i86/statics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unistd.h>

namespace {

// Registers of the test processor.
constexpr int64_t R_FLAG = 0x20, R_LINK = 0x28, R_TARGET = 0x30, R_RESULT = 0x40, R_VALUE = 0x48,
                  R_COUNT = 0x50, R_MASK = 0x58;

enum : uint32_t { STOP_A = 5, STOP_B = 6, STOP_BP_ADDRESS = 11, STOP_HALT = 16, STOP_EXIT = 17 };

// What the C functions called from translated code saw.
struct Seen {
    int calls = 0;
    void *processor = nullptr;
    int64_t ints[10] = {};
    double doubles[10] = {};
    uint32_t c32 = 0;
    uint64_t pc = 0;
    uint32_t reason = 0;
    int connResult = 1;
} seen;

nmiNode *arg(NodeList &l, uint64_t pc, nmiType type, uint32_t bytes, bool fp) {
    nmiNode *n = l.add(type, pc);
    n->u.arg.slotClass = fp;
    i86GetParamDesc(n, bytes, fp);
    return n;
}

nmiNode *call(NodeList &l, uint64_t pc, const void *function, int64_t result, uint32_t bits,
              uint32_t flags = 0) {
    nmiNode *n = l.add(NMI_CALL, pc);
    n->u.call.function = function;
    n->u.call.result = result ? reg(result) : NMI_NOREG;
    n->u.call.resultBits = bits;
    n->u.call.callFlags = flags;
    return n;
}

class Exec : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        initExecCodeGenerator(nullptr);
        initExecPrimitives();
    }
    void SetUp() override { seen = Seen(); }
    void TearDown() override {
        EXPECT_EQ(testMisalignedCalls, 0u); // at every C call of translated code and its stubs
        testMisalignedCalls = 0;
    }

    ExecFixture f;
    uint8_t stopReason() { return f.core().stopReason; }
};

// The count check with its expiry call in the block's cold area (the default) and in line.
struct CountForm {
    bool cold;
    const char *name;
};
const CountForm countForms[] = {{true, "cold"}, {false, "in line"}};

// Sets the form of the count check for one scope.
struct CountFormScope {
    uint8_t saved = i86Statics.coldCount;
    explicit CountFormScope(bool cold) { i86Statics.coldCount = cold; }
    ~CountFormScope() { i86Statics.coldCount = saved; }
};

TEST_F(Exec, CountdownExpiryResumesAtTheCountingNode) {
    amBlock *done = f.stopper(0x2000, STOP_A);
    struct Case {
        uint32_t count, countdown;
        uint32_t exit;
        const char *stub, *coldStub;
    } cases[] = {
        {1, 0, EXIT_RETURN_1, "countExpiry0_1_ASM", "coldCountExpiry1_ASM"},
        {3, 2, EXIT_RETURN_N, "countExpiry0_1B_ASM", "coldCountExpiryN_ASM"},
        {200, 150, EXIT_RETURN_N, "countExpiry0_4B_ASM", "coldCountExpiryN_ASM"},
        // A countdown equal to the count does not expire (the next block counts one more).
        {3, 4, EXIT_IMM_D0, nullptr, nullptr},
    };
    uint64_t base = 0x1000;
    for (const CountForm &form : countForms) {
        SCOPED_TRACE(form.name);
        CountFormScope scope(form.cold);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.count);
            NodeList l;
            countdown(l, 0x1000, c.count);
            jump(l, 0x1004, 0x2000);
            amBlock *b = f.translate(base + c.count * 0x100, l);
            f.core().countdown = c.countdown;
            ASSERT_EQ(f.run(b), c.exit);
            if (c.exit == EXIT_IMM_D0) {
                EXPECT_EQ(f.core().countdown, 0u);
                EXPECT_EQ(stopReason(), STOP_A);
                continue;
            }
            // The core resumes at the node's first byte: RAX is the distance back from the
            // return address, which lies inside the block's code.
            EXPECT_EQ(testExit.returnAddress - testExit.rax, b->nativeCode);
            EXPECT_LT(testExit.returnAddress, b->nativeCode + (b->sizeWord & 0xFFFFF));
            if (c.exit == EXIT_RETURN_N) {
                EXPECT_EQ(f.core().countdown, c.countdown); // the count is given back
                EXPECT_EQ(testExit.rdx, (uint64_t)f.pd->capacity * 8);
            }
            const char *stub = form.cold ? c.coldStub : c.stub;
            EXPECT_NE(std::find(fakeMorphlib.functions.begin(), fakeMorphlib.functions.end(),
                                stub),
                      fakeMorphlib.functions.end())
                << stub;
        }
        base += 0x10000;
    }
    (void)done;
}

TEST_F(Exec, CountdownAfterLongChecksCarriesTheDistanceInEAX) {
    f.stopper(0x2000, STOP_A);
    f.at<uint32_t>(R_MASK) = 0x12345278;
    f.at<uint32_t>(R_MASK + 4) = 0x0034a2ff;
    amBlock *b = nullptr;
    uint64_t pc = 0x1000;
    for (const CountForm &form : countForms) {
        SCOPED_TRACE(form.name);
        CountFormScope scope(form.cold);
        NodeList l;
        countdown(l, pc, 5);
        for (int64_t off : {R_MASK, R_MASK + 4}) {
            nmiNode *m = l.add(NMI_BLOCKMASK, pc);
            m->u.blockMask.bits = 32;
            m->u.blockMask.reg = reg(off);
            m->u.blockMask.mask = 0x00F00F00;
            m->u.blockMask.value = 0x00300200;
        }
        jump(l, pc + 4, 0x2000);
        b = f.translate(pc, l);
        pc += 0x10000;
        f.core().countdown = 4;
        ASSERT_EQ(f.run(b), EXIT_RETURN_N);
        EXPECT_EQ(testExit.returnAddress - testExit.rax, b->nativeCode);
        EXPECT_EQ(f.core().countdown, 4u);
        const char *stub = form.cold ? "coldCountExpiryN_ASM" : "countExpiry16_1B_ASM";
        EXPECT_NE(std::find(fakeMorphlib.functions.begin(), fakeMorphlib.functions.end(), stub),
                  fakeMorphlib.functions.end())
            << stub;
    }

    // With the countdown large enough the block masks decide: both pass, then one fails.
    f.core().countdown = 100;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    i86Statics.callbacks[75] = reinterpret_cast<void *>(&fakeExitCallASM);
    f.at<uint32_t>(R_MASK + 4) = 0x0044a2ff;
    NodeList again;
    countdown(again, 0x3000, 5);
    nmiNode *m = again.add(NMI_BLOCKMASK, 0x3000);
    m->u.blockMask.bits = 32;
    m->u.blockMask.reg = reg(R_MASK + 4);
    m->u.blockMask.mask = 0x00F00F00;
    m->u.blockMask.value = 0x00300200;
    jump(again, 0x3004, 0x2000);
    amBlock *c = f.translate(0x3000, again);
    EXPECT_EQ(f.run(c), EXIT_CALL);
}

extern "C" int64_t manyArguments(void *p, int64_t a1, double d1, int64_t a2, int64_t a3, int64_t a4,
                                 int64_t a5, int64_t r, int64_t a6, double d2, double d3, double d4,
                                 double d5, double d6, double d7, double d8, double d9, uint32_t c,
                                 uint64_t pc) {
    noteCallAlignment();
    seen.calls++;
    seen.processor = p;
    int64_t ints[] = {a1, a2, a3, a4, a5, r, a6};
    std::copy(std::begin(ints), std::end(ints), seen.ints);
    double doubles[] = {d1, d2, d3, d4, d5, d6, d7, d8, d9};
    std::copy(std::begin(doubles), std::end(doubles), seen.doubles);
    seen.c32 = c;
    seen.pc = pc;
    return a1 + a6;
}

extern "C" double halve(double x) {
    noteCallAlignment();
    return x / 2;
}

TEST_F(Exec, CallsWithStackAndFloatingPointArguments) {
    f.stopper(0x2000, STOP_A);
    NodeList l;
    const uint64_t pc = 0x1010;
    countdown(l, 0x1000, 1);
    arg(l, pc, NMI_ARG_P, 8, false);
    std::vector<nmiNode *> ints;
    nmiNode *a1 = arg(l, pc, NMI_ARG_C64, 8, false);
    nmiNode *d1 = arg(l, pc, NMI_ARG_F64, 8, true);
    ints.push_back(a1);
    for (int i = 0; i < 3; i++)
        ints.push_back(arg(l, pc, NMI_ARG_C64, 8, false));
    ints.push_back(arg(l, pc, NMI_ARG_ADDR, 8, false));
    nmiNode *r = arg(l, pc, NMI_ARG_REG, 8, false);
    r->u.arg.bits = r->u.arg.argBits = 64;
    r->u.arg.r = reg(R_VALUE);
    nmiNode *a6 = arg(l, pc, NMI_ARG_C64, 8, false);
    std::vector<nmiNode *> doubles{d1};
    for (int i = 0; i < 8; i++)
        doubles.push_back(arg(l, pc, NMI_ARG_F64, 8, true));
    nmiNode *c = arg(l, pc, NMI_ARG_C32, 4, false);
    nmiNode *p = arg(l, pc, NMI_ARG_PC, 8, false);
    p->u.arg.bits = 64;
    p->u.arg.pcOffset = 4;
    call(l, pc, reinterpret_cast<void *>(&manyArguments), R_RESULT, 64);
    jump(l, pc, 0x2000);

    // Placement: the seventh integer goes to the frame at 0 while FP registers are still free;
    // the ninth double follows the stack arguments assigned before it, in node order.
    EXPECT_TRUE(ints.back()->u.arg.argFlags & 2);
    EXPECT_EQ(ints.back()->u.arg.argIndex, 5u); // R9
    EXPECT_FALSE(r->u.arg.argFlags & 2);
    EXPECT_EQ(r->u.arg.argIndex, 0u);
    EXPECT_EQ(a6->u.arg.argIndex, 8u);
    EXPECT_TRUE(doubles[7]->u.arg.argFlags & 2);
    EXPECT_EQ(doubles[7]->u.arg.argIndex, 7u); // XMM7
    EXPECT_FALSE(doubles[8]->u.arg.argFlags & 2);
    EXPECT_EQ(doubles[8]->u.arg.argIndex, 16u);
    EXPECT_EQ(c->u.arg.argIndex, 24u);
    EXPECT_EQ(p->u.arg.argIndex, 32u);

    int64_t values[] = {11, -22, 0x123456789abLL, -0x7fffffffffffLL, 55};
    for (size_t i = 0; i < ints.size(); i++)
        ints[i]->u.arg.u64 = (uint64_t)values[i];
    a6->u.arg.u64 = 0xfedcba9876543210ull;
    for (size_t i = 0; i < doubles.size(); i++)
        doubles[i]->u.arg.f64 = 1.5 + (double)i;
    c->u.arg.u64 = 0xdeadbeef;
    f.at<int64_t>(R_VALUE) = -77;
    amBlock *b = f.translate(0x1000, l);
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.processor, f.processor);
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(seen.ints[i], values[i]) << i;
    EXPECT_EQ(seen.ints[5], -77);
    EXPECT_EQ(seen.ints[6], (int64_t)0xfedcba9876543210ull);
    for (size_t i = 0; i < 9; i++)
        EXPECT_EQ(seen.doubles[i], 1.5 + (double)i) << i;
    EXPECT_EQ(seen.c32, 0xdeadbeefu);
    EXPECT_EQ(seen.pc, pc + 4);
    EXPECT_EQ(f.at<int64_t>(R_RESULT), 11 + (int64_t)0xfedcba9876543210ull);
}

TEST_F(Exec, FloatResultAndStackAlignmentAtCalls) {
    f.stopper(0x2000, STOP_A);
    NodeList l;
    countdown(l, 0x1000, 1);
    nmiNode *x = arg(l, 0x1000, NMI_ARG_F64, 8, true);
    x->u.arg.f64 = 5.0;
    call(l, 0x1000, reinterpret_cast<void *>(&halve), R_RESULT, 64, 0x20);
    call(l, 0x1004, reinterpret_cast<void *>(&fakeRecordRspASM), 0, 0);
    jump(l, 0x1004, 0x2000);
    amBlock *b = f.translate(0x1000, l);
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(f.at<double>(R_RESULT), 2.5);
    EXPECT_EQ(testRspMod, 8);
}

// A call that ends its block's instructions (only fences after it) is followed by a NOP, and the
// count check's expiry call that ends the cold area after them by an INT3, so that their return
// addresses lie inside the block's code, not on code placed after it.
TEST_F(Exec, FinalCallIsFollowedByANop) {
    uint64_t pc = 0x1000;
    for (const CountForm &form : countForms) {
        SCOPED_TRACE(form.name);
        CountFormScope scope(form.cold);
        for (uint32_t fences : {0u, 1u}) {
            NodeList l;
            countdown(l, pc, 1);
            call(l, pc, reinterpret_cast<void *>(&halve), 0, 0);
            for (uint32_t i = 0; i < fences; i++)
                l.add(NMI_OPTFENCE, pc)->u.fence.kind = 1;
            amBlock *b = f.translate(pc, l);
            pc += 0x100;
            uint32_t size = b->sizeWord & 0xFFFFF;
            uint32_t end = i86ColdStart(b->nativeCode, size);
            EXPECT_EQ(end < size, form.cold) << fences;
            ASSERT_GE(end, 6u);
            EXPECT_EQ(b->nativeCode[end - 6], 0xE8) << fences;
            EXPECT_EQ(b->nativeCode[end - 1], 0x90) << fences;
            if (form.cold) {
                EXPECT_EQ(b->nativeCode[size - 6], 0xE8) << fences;
                EXPECT_EQ(b->nativeCode[size - 1], 0xCC) << fences;
            }
        }
    }
}

extern "C" int64_t firstResult() { return 0x1122334455667788; }
extern "C" int64_t clobberResult() { return -1; }

// An instruction's temporary (here the first call's result) lives across a later call of the
// same instruction.
TEST_F(Exec, TemporariesSurviveCalls) {
    f.stopper(0x2000, STOP_A);
    const int64_t T = 0x60;
    const nmiReg temp = nmiRegMake(T, NMI_INFO_REG | NMI_REG_TEMP);
    NodeList l;
    countdown(l, 0x1000, 1);
    nmiNode *first = call(l, 0x1000, reinterpret_cast<void *>(&firstResult), 0, 64);
    first->u.call.result = temp;
    call(l, 0x1000, reinterpret_cast<void *>(&clobberResult), 0, 0);
    nmiNode *m = l.add(NMI_MOVE_RR, 0x1000);
    m->u.move = {reg(R_RESULT), temp, 0, 64};
    jump(l, 0x1000, 0x2000);
    amBlock *b = f.translate(0x1000, l);
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(f.at<int64_t>(R_RESULT), 0x1122334455667788);
}

TEST_F(Exec, ArgumentFrameLimit) {
    NodeList l;
    nmiNode *first = nullptr;
    for (int i = 0; i < 6; i++)
        first = arg(l, 0x1000, NMI_ARG_C64, 8, false);
    (void)first;
    // 256 bytes of frame are accepted, one byte more is refused.
    nmiNode *big = arg(l, 0x1000, NMI_ARG_REG, 248, false);
    EXPECT_EQ(big->u.arg.argIndex, 0u);
    arg(l, 0x1000, NMI_ARG_C64, 8, false);
    EXPECT_DEATH(
        {
            dup2(2, 1);
            arg(l, 0x1000, NMI_ARG_C32, 4, false);
        },
        "stack frame exceeds maximum supported size \\(256 bytes\\)");
}

TEST_F(Exec, LinkedLoopUnlinksWhenABlockGoes) {
    NodeList a, b;
    countdown(a, 0x1000, 1);
    jump(a, 0x1000, 0x2000);
    countdown(b, 0x2000, 1);
    jump(b, 0x2000, 0x1000);
    amBlock *blockA = f.translate(0x1000, a);
    amBlock *blockB = f.translate(0x2000, b); // links A's jump, its own jump links at once
    f.core().countdown = 10;
    ASSERT_EQ(f.run(blockA), EXIT_RETURN_1);
    // Ten instructions ran; the eleventh, in A, found the countdown used up.
    EXPECT_EQ(testExit.returnAddress - testExit.rax, blockA->nativeCode);
    EXPECT_EQ(f.resolutions, 0u);

    f.remove(blockB);
    ExecFixture::XRef x = f.xrefsFrom(blockA).front();
    EXPECT_EQ(blockA->nativeCode[x.offset], 0xE8);
    f.core().countdown = 10;
    EXPECT_EQ(f.run(blockA), EXIT_MISS);
    EXPECT_EQ(f.core().countdown, 9u);

    // A new B: the waiting jump is resolved through the core's resolver when it runs.
    NodeList b2;
    countdown(b2, 0x2000, 1);
    returnI(b2, 0x2000, STOP_B);
    amBlock *newB = f.translate(0x2000, b2);
    EXPECT_EQ(blockA->nativeCode[x.offset], 0xE9);
    EXPECT_EQ(f.run(blockA), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_B);
    (void)newB;
}

TEST_F(Exec, ResolverLinksOnFirstExecution) {
    NodeList a;
    countdown(a, 0x1000, 1);
    jump(a, 0x1000, 0x2000);
    amBlock *blockA = f.translate(0x1000, a);
    f.core().countdown = 10;
    EXPECT_EQ(f.run(blockA), EXIT_MISS); // no block at 0x2000 yet
    // The target appears without the jump being linked: the resolver does it.
    NodeList b;
    countdown(b, 0x2000, 1);
    returnI(b, 0x2000, STOP_B);
    f.linkOnCreate = false;
    f.translate(0x2000, b);
    EXPECT_EQ(f.run(blockA), EXIT_IMM_D0);
    EXPECT_EQ(f.resolutions, 1u);
    EXPECT_EQ(blockA->nativeCode[f.xrefs.front().offset], 0xE9);
    EXPECT_EQ(f.run(blockA), EXIT_IMM_D0);
    EXPECT_EQ(f.resolutions, 1u);
}

// The translator places fences after jumps: a branch followed only by fences still ends its block.
TEST_F(Exec, ConditionalBranchTakesBothWays) {
    f.stopper(0x2000, STOP_A);
    f.stopper(0x3000, STOP_B);
    for (uint32_t fences : {0u, 1u, 2u}) {
        SCOPED_TRACE(fences);
        uint64_t pc = 0x1000 + 0x100 * fences;
        NodeList l;
        countdown(l, pc, 1);
        branch(l, pc, reg(R_FLAG), 1, 0x2000, 0x3000);
        for (uint32_t i = 0; i < fences; i++)
            l.add(NMI_OPTFENCE, pc)->u.fence.kind = i ? 3 : 1;
        amBlock *b = f.translate(pc, l);
        // Two direct 6-byte exits: the conditional one to the taken target, then the fall-through.
        std::vector<ExecFixture::XRef> xs = f.xrefsFrom(b);
        ASSERT_EQ(xs.size(), 2u);
        EXPECT_EQ(xs[1].offset, xs[0].offset + 6);
        EXPECT_EQ(b->nativeCode[xs[0].offset], 0x0F);
        f.at<uint8_t>(R_FLAG) = 1;
        EXPECT_EQ(f.run(b), EXIT_IMM_D0);
        EXPECT_EQ(stopReason(), STOP_A);
        f.at<uint8_t>(R_FLAG) = 0;
        EXPECT_EQ(f.run(b), EXIT_IMM_D0);
        EXPECT_EQ(stopReason(), STOP_B);
    }
}

TEST_F(Exec, BranchWithCallHintStoresLinkAndPushesTheHint) {
    f.stopper(0x2000, STOP_A);
    amBlock *ret = f.stopper(0x3000, STOP_B);
    NodeList l;
    countdown(l, 0x1000, 1);
    nmiNode *br = branch(l, 0x1000, reg(R_FLAG), 1, 0x2000, 0x3000);
    br->u.jump.link.hint = NMI_HINT_CALL;
    br->u.jump.link.returnAddr = 0x3000;
    br->u.jump.link.linkReg = reg(R_LINK);
    amBlock *b = f.translate(0x1000, l);
    f.at<uint8_t>(R_FLAG) = 1;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_A);
    EXPECT_EQ(f.at<uint32_t>(R_LINK), 0x3000u);
    EXPECT_EQ(f.core().traceCache, f.ring + 8);
    EXPECT_EQ(*reinterpret_cast<amBlock **>(f.ring), ret);
    f.at<uint8_t>(R_FLAG) = 0;
    f.at<uint32_t>(R_LINK) = 0;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_B);
    EXPECT_EQ(f.at<uint32_t>(R_LINK), 0u); // the link is set only when the branch is taken
}

TEST_F(Exec, IndirectJumpHitsItsCache) {
    f.stopper(0x2000, STOP_A);
    amBlock *other = f.stopper(0x3000, STOP_B);
    NodeList l;
    countdown(l, 0x1000, 1);
    nmiNode *jr = l.add(NMI_JR, 0x1000);
    jr->u.jump.targetReg = reg(R_TARGET);
    amBlock *b = f.translate(0x1000, l);
    f.at<uint32_t>(R_TARGET) = 0x2000;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_A);
    EXPECT_EQ(f.indirectLookups, 1u);
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(f.indirectLookups, 1u); // hit
    f.at<uint32_t>(R_TARGET) = 0x3000;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_B);
    EXPECT_EQ(f.indirectLookups, 2u);
    // A removed block is never entered from a cache cell.
    f.remove(other);
    EXPECT_EQ(f.run(b), EXIT_MISS);
    EXPECT_EQ(f.indirectLookups, 3u);
}

// A site-cache miss probes the run-time jump cache in the stub: an entry that the lookup would
// accept is entered without the lookup's call, counted as the lookup counts, and refills the
// site's cell; every entry the lookup would refuse goes on to the lookup.
TEST_F(Exec, IndirectJumpStubProbesTheJumpCache) {
    auto slot = [&](uint64_t target) -> amBlock *& {
        return f.jumpCache[(target >> 1) & (PC_JUMP_CACHE_ENTRIES - 1)];
    };
    uint64_t pc = 0x1000;
    auto jumper = [&] {
        NodeList l;
        countdown(l, pc, 1);
        nmiNode *jr = l.add(NMI_JR, pc);
        jr->u.jump.targetReg = reg(R_TARGET);
        amBlock *b = f.translate(pc, l);
        pc += 0x10;
        return b;
    };
    amBlock *a = f.stopper(0x2000, STOP_A);
    slot(0x2000) = a;
    amBlock *j = jumper();
    f.at<uint32_t>(R_TARGET) = 0x2000;
    EXPECT_EQ(f.run(j), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_A);
    EXPECT_EQ(f.indirectLookups, 0u);
    EXPECT_EQ(f.dict.mispredicted, 1u);
    EXPECT_EQ(f.run(j), EXIT_IMM_D0); // now from the site's cell, not counted
    EXPECT_EQ(f.indirectLookups, 0u);
    EXPECT_EQ(f.dict.mispredicted, 1u);

    amDict other{};
    struct Case {
        const char *what;
        std::function<void()> spoil, mend;
    } cases[] = {
        {"empty entry", [&] { slot(0x2000) = nullptr; }, [&] { slot(0x2000) = a; }},
        {"another start on the same entry",
         [&] { slot(0x2000) = f.stopper(0x2000 + 2 * PC_JUMP_CACHE_ENTRIES, STOP_B); },
         [&] { slot(0x2000) = a; }},
        {"another dictionary", [&] { a->dict = reinterpret_cast<uintptr_t>(&other); },
         [&] { a->dict = reinterpret_cast<uintptr_t>(&f.dict); }},
        {"one-shot", [&] { a->attrs |= AM_BA_ONESHOT; }, [&] { a->attrs &= ~AM_BA_ONESHOT; }},
        {"another slot delta", [&] { a->slotDelta = 2; }, [&] { a->slotDelta = 0; }},
    };
    for (const Case &c : cases) {
        c.spoil();
        unsigned lookups = f.indirectLookups;
        amBlock *fresh = jumper();
        EXPECT_EQ(f.run(fresh), EXIT_IMM_D0) << c.what;
        EXPECT_EQ(stopReason(), STOP_A) << c.what;
        EXPECT_EQ(f.indirectLookups, lookups + 1) << c.what;
        EXPECT_EQ(f.dict.mispredicted, 1u) << c.what; // left to the lookup to count
        c.mend();
    }
    amBlock *fresh = jumper();
    EXPECT_EQ(f.run(fresh), EXIT_IMM_D0);
    EXPECT_EQ(f.indirectLookups, 5u);
    EXPECT_EQ(f.dict.mispredicted, 2u);
}

// With 64-bit addresses the probe compares the whole target; with probing off (set before the
// first stub is generated) the stubs never read the cache.
void probeSixtyFourBit(ExecFixture &f, bool probing) {
    const uint64_t hi = 0x100000000ull;
    f.stubsProbeJumpCache = probing;
    f.iBusBits = 64;
    f.dict.iBusBits = 64;
    amBlock *a = f.stopper(hi + 0x2000, STOP_A);
    f.stopper(2 * hi + 0x2000, STOP_B);
    f.jumpCache[((hi + 0x2000) >> 1) & (PC_JUMP_CACHE_ENTRIES - 1)] = a;
    NodeList l;
    countdown(l, hi + 0x1000, 1);
    nmiNode *jr = l.add(NMI_JR, hi + 0x1000);
    jr->u.jump.targetReg = reg(R_TARGET);
    amBlock *b = f.translate(hi + 0x1000, l);
    f.at<uint64_t>(R_TARGET) = 2 * hi + 0x2000; // the same entry, another block
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(f.core().stopReason, STOP_B);
    EXPECT_EQ(f.indirectLookups, 1u);
    f.at<uint64_t>(R_TARGET) = hi + 0x2000;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(f.core().stopReason, STOP_A);
    EXPECT_EQ(f.indirectLookups, probing ? 1u : 2u);
}

TEST_F(Exec, JumpCacheProbeComparesTheWholeTarget) { probeSixtyFourBit(f, true); }
TEST_F(Exec, JumpCacheProbeSwitchedOff) { probeSixtyFourBit(f, false); }

TEST_F(Exec, IndirectCallAndReturnUseTheHintRing) {
    // R: the block after the call; T: the callee, which returns through the ring.
    amBlock *r = f.stopper(0x1008, STOP_B);
    NodeList t;
    countdown(t, 0x2000, 1);
    nmiNode *ret = t.add(NMI_JR, 0x2000);
    ret->u.jump.targetReg = reg(R_LINK);
    ret->u.jump.link.hint = NMI_HINT_RETURN;
    f.translate(0x2000, t);
    NodeList c;
    countdown(c, 0x1000, 1);
    nmiNode *jr = c.add(NMI_JR, 0x1004);
    jr->u.jump.targetReg = reg(R_TARGET);
    jr->u.jump.link.hint = NMI_HINT_CALL;
    jr->u.jump.link.returnAddr = 0x1008;
    jr->u.jump.link.linkReg = reg(R_LINK);
    amBlock *caller = f.translate(0x1000, c);
    f.at<uint32_t>(R_TARGET) = 0x2000;
    EXPECT_EQ(f.run(caller), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_B);
    EXPECT_EQ(f.at<uint32_t>(R_LINK), 0x1008u);
    // One lookup for the call; the return found its block in the ring.
    EXPECT_EQ(f.indirectLookups, 1u);
    EXPECT_EQ(*reinterpret_cast<amBlock **>(f.ring), r);
    EXPECT_EQ(f.core().traceCache, f.ring); // pushed and popped
    EXPECT_EQ(f.run(caller), EXIT_IMM_D0);
    EXPECT_EQ(f.indirectLookups, 1u);

    // The ring wraps inside its 256 bytes.
    f.core().traceCache = f.ring + 248;
    EXPECT_EQ(f.run(caller), EXIT_IMM_D0);
    EXPECT_EQ(f.core().traceCache, f.ring + 248);
    EXPECT_EQ(*reinterpret_cast<amBlock **>(f.ring + 248), r);
    // A stale hint misses and is resolved by the lookup.
    *reinterpret_cast<amBlock **>(f.ring + 248) = caller;
    f.core().traceCache = f.ring;
    jr->u.jump.link.hint = 0;
    NodeList plain;
    countdown(plain, 0x4000, 1);
    nmiNode *back = plain.add(NMI_JR, 0x4000);
    back->u.jump.targetReg = reg(R_LINK);
    back->u.jump.link.hint = NMI_HINT_RETURN;
    amBlock *returner = f.translate(0x4000, plain);
    f.core().traceCache = f.ring; // the pop takes the entry at ring + 248
    EXPECT_EQ(f.run(returner), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_B);
    EXPECT_EQ(f.indirectLookups, 2u);
}

TEST_F(Exec, ReturnWithEmptyHintLooksTheTargetUp) {
    // No call has filled the ring (a jump through the link register before any call, or more
    // returns than calls): the empty cell sends the return to the lookup.
    f.stopper(0x1008, STOP_B);
    NodeList plain;
    countdown(plain, 0x4000, 1);
    nmiNode *back = plain.add(NMI_JR, 0x4000);
    back->u.jump.targetReg = reg(R_LINK);
    back->u.jump.link.hint = NMI_HINT_RETURN;
    amBlock *returner = f.translate(0x4000, plain);
    f.at<uint32_t>(R_LINK) = 0x1008;
    EXPECT_EQ(f.run(returner), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_B);
    EXPECT_EQ(f.indirectLookups, 1u);
    EXPECT_EQ(f.core().traceCache, f.ring + 248);
}

// With 64-bit instruction addresses the stubs compare all of RBX: two targets that differ only
// above bit 31 are different blocks, and the link register and the hints carry whole addresses.
TEST_F(Exec, SixtyFourBitIndirectJumpsCallsAndReturns) {
    f.iBusBits = 64;
    f.dict.iBusBits = 64;
    const uint64_t hi = 0x100000000ull;
    f.stopper(hi + 0x2000, STOP_A);
    f.stopper(2 * hi + 0x2000, STOP_B);
    NodeList l;
    countdown(l, hi + 0x1000, 1);
    nmiNode *jr = l.add(NMI_JR, hi + 0x1000);
    jr->u.jump.targetReg = reg(R_TARGET);
    amBlock *b = f.translate(hi + 0x1000, l);
    struct Step {
        uint64_t target;
        uint8_t stop;
        unsigned lookups;
    } steps[] = {{hi + 0x2000, STOP_A, 1},
                 {hi + 0x2000, STOP_A, 1},
                 {2 * hi + 0x2000, STOP_B, 2},
                 {hi + 0x2000, STOP_A, 3}};
    for (const Step &s : steps) {
        f.at<uint64_t>(R_TARGET) = s.target;
        ASSERT_EQ(f.run(b), EXIT_IMM_D0);
        EXPECT_EQ(stopReason(), s.stop) << std::hex << s.target;
        EXPECT_EQ(f.indirectLookups, s.lookups) << std::hex << s.target;
    }

    // A call from high memory and the return through the ring.
    f.indirectLookups = 0;
    amBlock *r = f.stopper(3 * hi + 0x1008, STOP_B);
    NodeList t;
    countdown(t, 3 * hi + 0x4000, 1);
    nmiNode *ret = t.add(NMI_JR, 3 * hi + 0x4000);
    ret->u.jump.targetReg = reg(R_LINK);
    ret->u.jump.link.hint = NMI_HINT_RETURN;
    f.translate(3 * hi + 0x4000, t);
    NodeList c;
    countdown(c, 3 * hi + 0x1000, 1);
    nmiNode *call = c.add(NMI_JR, 3 * hi + 0x1004);
    call->u.jump.targetReg = reg(R_TARGET);
    call->u.jump.link.hint = NMI_HINT_CALL;
    call->u.jump.link.returnAddr = 3 * hi + 0x1008;
    call->u.jump.link.linkReg = reg(R_LINK);
    amBlock *caller = f.translate(3 * hi + 0x1000, c);
    f.at<uint64_t>(R_TARGET) = 3 * hi + 0x4000;
    f.at<uint64_t>(R_LINK) = 0;
    for (int run = 0; run < 2; run++) {
        ASSERT_EQ(f.run(caller), EXIT_IMM_D0);
        EXPECT_EQ(stopReason(), STOP_B);
        EXPECT_EQ(f.at<uint64_t>(R_LINK), 3 * hi + 0x1008);
        EXPECT_EQ(f.indirectLookups, 1u); // the return hit its hint; the second call its cache
    }
    EXPECT_EQ(*reinterpret_cast<amBlock **>(f.ring), r);
}

// A conditional branch whose taken target, fall-through or both may not be reached directly
// leaves through the indirect-jump stub on those paths and still goes both ways.
TEST_F(Exec, BranchWithIndirectExits) {
    f.stopper(0x2000, STOP_A);
    f.stopper(0x3000, STOP_B);
    const std::set<uint64_t> cases[] = {{0x2000}, {0x3000}, {0x2000, 0x3000}};
    uint64_t pc = 0x1000;
    for (const std::set<uint64_t> &indirect : cases) {
        f.indirectTargets = indirect;
        NodeList l;
        countdown(l, pc, 1);
        branch(l, pc, reg(R_FLAG), 1, 0x2000, 0x3000);
        l.add(NMI_OPTFENCE, pc)->u.fence.kind = 1;
        amBlock *b = f.translate(pc, l);
        for (uint8_t taken : {1, 0, 1}) {
            unsigned lookups = f.indirectLookups;
            f.at<uint8_t>(R_FLAG) = taken;
            ASSERT_EQ(f.run(b), EXIT_IMM_D0);
            uint64_t target = taken ? 0x2000 : 0x3000;
            EXPECT_EQ(stopReason(), taken ? STOP_A : STOP_B) << std::hex << pc;
            // The first indirect exit on a path looks its target up; later ones hit the cache.
            EXPECT_LE(f.indirectLookups - lookups, indirect.count(target)) << std::hex << pc;
        }
        pc += 0x100;
    }
}

TEST_F(Exec, IndirectExitWhenTheTargetMayNotBeReachedDirectly) {
    f.stopper(0x2000, STOP_A);
    f.indirectTargets.insert(0x2000);
    NodeList l;
    countdown(l, 0x1000, 1);
    jump(l, 0x1000, 0x2000);
    amBlock *b = f.translate(0x1000, l);
    EXPECT_TRUE(f.xrefsFrom(b).empty());
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_A);
    EXPECT_EQ(f.indirectLookups, 1u);
}

TEST_F(Exec, ImmediateReturns) {
    // A breakpoint return resumes at the block's first byte; at offset 0 it resumes after it.
    NodeList l;
    countdown(l, 0x1000, 1);
    returnI(l, 0x1004, STOP_BP_ADDRESS);
    amBlock *b = f.translate(0x1000, l);
    ASSERT_EQ(f.run(b), EXIT_IMM_DN);
    EXPECT_EQ(testExit.returnAddress - testExit.rax, b->nativeCode);
    EXPECT_EQ(stopReason(), STOP_BP_ADDRESS);

    NodeList first;
    returnI(first, 0x3000, STOP_BP_ADDRESS);
    amBlock *c = f.translate(0x3000, first);
    ASSERT_EQ(f.run(c), EXIT_IMM_D0);
    EXPECT_EQ(*testExit.returnAddress, 0x90);

    // An EXIT with the ring flag makes this block the newest hint; the pointer stays.
    NodeList e;
    countdown(e, 0x4000, 1);
    nmiNode *exit = returnI(e, 0x4000, STOP_EXIT);
    exit->flags |= 2;
    amBlock *d = f.translate(0x4000, e);
    f.core().traceCache = f.ring; // the newest entry is the last of the ring
    ASSERT_EQ(f.run(d), EXIT_IMM_D0);
    EXPECT_EQ(*reinterpret_cast<amBlock **>(f.ring + 248), d);
    EXPECT_EQ(f.core().traceCache, f.ring);
}

extern "C" void idleCallback(void *processor) {
    noteCallAlignment();
    seen.calls++;
    seen.processor = processor;
}

extern "C" void stepCallback(void *processor, uint32_t reason) {
    noteCallAlignment();
    seen.calls++;
    seen.processor = processor;
    seen.reason = reason;
}

extern "C" int connCallback(int64_t conn, void *data, void *wait, void *processor) {
    noteCallAlignment();
    seen.calls++;
    seen.ints[0] = conn;
    seen.ints[1] = *static_cast<int64_t *>(data);
    seen.ints[2] = reinterpret_cast<int64_t>(wait);
    seen.processor = processor;
    return seen.connResult;
}

TEST_F(Exec, CoreCallsAndBlockingConnections) {
    i86Statics.callbacks[70] = reinterpret_cast<void *>(&stepCallback);
    i86Statics.callbacks[71] = reinterpret_cast<void *>(&idleCallback);
    i86Statics.callbacks[85] = reinterpret_cast<void *>(&connCallback);
    f.stopper(0x2000, STOP_A);

    NodeList l;
    countdown(l, 0x1000, 1);
    l.add(NMI_IDLE, 0x1000);
    nmiNode *d = l.add(NMI_RETURN_D, 0x1004);
    d->u.ret.code = 9;
    jump(l, 0x1004, 0x2000);
    amBlock *b = f.translate(0x1000, l);
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.processor, f.processor);
    EXPECT_EQ(seen.reason, 9u);

    seen = Seen();
    NodeList c;
    countdown(c, 0x3000, 2);
    nmiNode *first = c.add(NMI_NOMERGE, 0x3004);
    (void)first;
    nmiNode *put = c.add(NMI_CONN_PUT_RB, 0x3004);
    put->u.conn.bits = 64;
    put->u.conn.conn = reg(R_COUNT);
    put->u.conn.r = reg(R_VALUE);
    put->u.conn.ptr = &seen;
    jump(c, 0x3004, 0x2000);
    amBlock *cb = f.translate(0x3000, c);
    f.at<int64_t>(R_COUNT) = 1234;
    f.at<int64_t>(R_VALUE) = 99;
    seen.connResult = 0;
    // Blocked: the processor halts and will start the instruction again.
    ASSERT_EQ(f.run(cb), EXIT_IMM_DN);
    EXPECT_EQ(stopReason(), STOP_HALT);
    EXPECT_EQ(testExit.returnAddress - testExit.rax, cb->nativeCode + first->nativeOffset);
    EXPECT_EQ(seen.ints[0], 1234);
    EXPECT_EQ(seen.ints[1], 99);
    EXPECT_EQ(seen.ints[2], reinterpret_cast<int64_t>(&seen));
    EXPECT_EQ(seen.processor, f.processor);
    seen.connResult = 1;
    f.core().stopReason = 0;
    ASSERT_EQ(f.run(cb), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_A);
}

TEST_F(Exec, InstructionCountAndCountUp) {
    f.stopper(0x2000, STOP_A);
    NodeList l;
    countdown(l, 0x1000, 3);
    nmiNode *up = l.add(NMI_COUNTUP1, 0x1000);
    up->u.countup.flag = reg(R_FLAG);
    up->u.countup.select = 1;
    nmiNode *ic = l.add(NMI_ICOUNT, 0x1004);
    ic->u.icount.bits = 64;
    ic->u.icount.rd = reg(R_RESULT);
    ic->u.icount.sub = 1;
    jump(l, 0x1008, 0x2000);
    amBlock *b = f.translate(0x1000, l);
    f.core().targetCount = 1000;
    f.core().countdown = 100;
    f.at<uint8_t>(R_FLAG) = 0;
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    // The block counted 3: 1000 - 97 - 1 not yet started.
    EXPECT_EQ(f.at<uint64_t>(R_RESULT), 902u);
    // The flag says the instruction did not run: its count comes back.
    f.core().countdown = 100;
    f.at<uint8_t>(R_FLAG) = 1;
    ASSERT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(f.at<uint64_t>(R_RESULT), 901u);
}

} // namespace
