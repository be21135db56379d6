// Instruction attributes with a fake processor model: registers read and written, next PCs,
// memory accesses and their address expressions (built, evaluated and printed), the requested
// bits, and the errors of address expressions that cannot be described.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/mr_mask.h"
#include "common/pool.h"
#include "common/test_support.h"
#include "nmi/fake_nmi_ext.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_attrs.h"
#include "nmi/nmi_driver.h"
#include "nmi/nmimt.h"

namespace {

// Each test passes a lambda that emits nmimt operations to get, which installs it as the fake
// processor's morph callback and requests the attributes of the instruction at START. The test
// then walks the lists of registers, next PCs and memory accesses, and evaluates address
// expressions against the register values and memory held in fakeNmi. Each get frees the previous
// result, so list pointers from an earlier request must not be used after it. SetUp rebuilds the
// fake state for every test, while the library is initialised only once.
constexpr uint64_t START = 0x1000;
const char *const NAME = "vmimtTest";
constexpr uint32_t ALL = 0xff;
// Bit 1 asks for the registers read and bit 2 for those written; bits 6 and 7 add the next PCs and
// memory accesses. Bit 0, which keeps the nodes, and bits 3 and 4, which keep the ranges, are left
// out.
constexpr uint32_t LISTS = 0x2 | 0x4 | 0x40 | 0x80;

inline nmiReg R(int64_t offset) { return nmiRegMake(offset); }
inline nmiReg T(int64_t offset) { return nmiTempMake(offset); }

// r0..r3 at offsets 0, 8, 16, 24 (64 bits), pc at 32.
const nmiReg R0 = R(0), R1 = R(8), R2 = R(16), R3 = R(24);

class AttrTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The flag outlives the suite, so running the suite again in the same process does not
        // initialise the library twice.
        static bool initialised;
        if (!initialised) {
            memoryPoolP pool = memoryPoolCreate("nmi-attr-test", 0);
            memoryPoolSetBucket(pool, 256);
            nmiInit(pool, (void *)0xb0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
            initialised = true;
        }
    }
    void SetUp() override {
        fakeNmi = FakeNmi();
        fakeNmi.regMap = {{"r0", 0, 64, 0x100},
                          {"r1", 8, 64, 0x2000},
                          {"r2", 16, 64, 7},
                          {"r3", 24, 64, 0},
                          {"pc", 32, 64, START}};
        // This points at an element of the table, so it is set only after the table has been
        // filled.
        fakeNmi.pcReg = &fakeNmi.regMap[4];
        fakeNmi.ibusBits = 32;
        // The processor starts 1024 bytes into the buffer, which leaves memory on both sides of it
        // for negative and positive offsets.
        proc = (vmiProcessorP)(procMemory + 1024);
        cxt = nmiAllocNMIContext(nullptr);
        fakeNmi.context = cxt;
        request.dict = (amDict *)0xd1c7;
        request.start = START;
    }
    void TearDown() override {
        // The attributes are freed before the context they were requested with.
        nmiFreeInstructionAttrs(attrs);
        nmiFreeNMIContext(&cxt);
    }

    // Runs morph as the instruction's translation and returns its attributes, which the fixture
    // owns. current is static because the callback captures nothing, and the lambdas passed in
    // must likewise use only globals and statics or captures that are still alive.
    nmiInstructionAttrs *get(uint32_t bits, std::function<void()> morph) {
        static std::function<void()> current;
        current = std::move(morph);
        fakeNmi.morph = [](uint64_t, uint32_t, bool) {
            current();
            return false;
        };
        // On the first call in a test attrs is still null here.
        nmiFreeInstructionAttrs(attrs);
        attrs = nmiGetInstructionAttrs(proc, &request, bits, false);
        EXPECT_EQ(nmiState.current, nullptr) << "the previous context is current again";
        EXPECT_EQ(request.attrs, 0x80u);
        return attrs;
    }

    // The names come out in list order, so the comparisons in the tests also check order and
    // duplicates.
    static std::vector<std::string> names(nmiRegList *list) {
        std::vector<std::string> out;
        for (; list; list = nmiGetRegListNext(list)) {
            out.push_back(nmiExtGetRegDescName(nmiGetRegListReg(list)));
        }
        return out;
    }
    // For expressions that must have a value: a failed evaluation fails the test. Where failure is
    // expected, the tests call nmiEvaluateAddrExp themselves.
    uint64_t value(nmiAddrExp *e) {
        uint64_t v = 0;
        EXPECT_TRUE(nmiEvaluateAddrExp(attrs, e, &v));
        return v;
    }
    std::string printed() {
        return captureStdout([&] { nmiPrintInstructionAttrs(attrs); });
    }

    alignas(16) unsigned char procMemory[4096] = {};
    vmiProcessorP proc = nullptr;
    amBlockRequest request = {};
    nmiContext *cxt = nullptr;
    nmiInstructionAttrs *attrs = nullptr;
};

using Names = std::vector<std::string>;

// Only its address is used, as the target of a call whose result cannot be described as an address
// expression.
uint64_t opaque() { return 0; }

TEST_F(AttrTest, AnAddReadsTwoRegistersAndWritesOne) {
    get(LISTS, [] { nmimtBinopRRR(NAME, 64, NMI_ADD, R2, R0, R1, nullptr); });
    EXPECT_EQ(names(nmiGetFirstReadReg(attrs)), (Names{"r0", "r1"}));
    EXPECT_EQ(names(nmiGetFirstWrittenReg(attrs)), (Names{"r2"}));
    EXPECT_EQ(nmiGetFirstNextPC(attrs), nullptr);
    EXPECT_EQ(nmiGetFirstMemAccess(attrs), nullptr);
    // Without bits 3 and 4 no ranges are kept; named registers never stay in them anyway.
    EXPECT_EQ(nmiGetFirstReadRange(attrs), nullptr);
    EXPECT_EQ(nmiGetFirstWrittenRange(attrs), nullptr);
    // A register written before it is read is not read by the instruction.
    get(LISTS, [] {
        nmimtMoveRC(NAME, 64, R0, 5);
        nmimtBinopRRR(NAME, 64, NMI_ADD, R2, R0, R1, nullptr);
    });
    EXPECT_EQ(names(nmiGetFirstReadReg(attrs)), (Names{"r1"}));
    EXPECT_EQ(names(nmiGetFirstWrittenReg(attrs)), (Names{"r0", "r2"}));
}

TEST_F(AttrTest, RequestedBitsDecideWhatIsKept) {
    get(0, [] { nmimtBinopRRR(NAME, 64, NMI_ADD, R2, R0, R1, nullptr); });
    EXPECT_EQ(nmiGetFirstReadReg(attrs), nullptr);
    EXPECT_EQ(nmiGetFirstWrittenReg(attrs), nullptr);
    EXPECT_EQ(nmiGetFirstFetchRecord(attrs), nullptr);
    EXPECT_EQ(attrs->firstNode, nullptr);
    // Bytes that belong to no register stay in the ranges when those are asked for.
    get(ALL, [] { nmimtBinopRRR(NAME, 64, NMI_ADD, R(40), R0, R(48), nullptr); });
    // Offsets 40 and 48 lie past pc, which ends at byte 39, so they match no register. The 64 bits
    // read at 48 are bytes 48 to 55, with the high end inclusive. r0 is read too but has left the
    // ranges for the register list.
    EXPECT_EQ(names(nmiGetFirstReadReg(attrs)), (Names{"r0"}));
    mrRange *read = nmiGetFirstReadRange(attrs);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(mrGetLow(read), 48);
    EXPECT_EQ(mrGetHigh(read), 55);
    mrRange *written = nmiGetFirstWrittenRange(attrs);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(mrGetLow(written), 40);
    EXPECT_NE(attrs->firstNode, nullptr) << "bit 0 keeps the nodes";
    // Null objects answer null.
    EXPECT_EQ(nmiGetFirstReadReg(nullptr), nullptr);
    EXPECT_EQ(nmiGetFirstNextPC(nullptr), nullptr);
    EXPECT_EQ(nmiGetFirstMemAccess(nullptr), nullptr);
    EXPECT_EQ(nmiGetFirstReadRange(nullptr), nullptr);
}

TEST_F(AttrTest, RegistersTheModelReadsInItsOwnCodeOnlyWhenAsked) {
    // Static so that the lambdas can use it without a capture. It is assigned separately because
    // an initialiser would run only once, while SetUp fills the table again for each test.
    static nmiRegDescCP r3;
    r3 = reinterpret_cast<nmiRegDescCP>(&fakeNmi.regMap[3]);
    get(0x2, [] { nmiRegReadImpl(r3); nmiRegWriteImpl(r3); });
    // The lambda reports a read and a write, but only the read bit was requested, so the write
    // leaves no trace.
    EXPECT_EQ(names(nmiGetFirstReadReg(attrs)), (Names{"r3"}));
    EXPECT_EQ(nmiGetFirstWrittenReg(attrs), nullptr);
    get(0x4, [] { nmiRegReadImpl(r3); nmiRegWriteImpl(r3); nmiRegWriteImpl(r3); });
    EXPECT_EQ(nmiGetFirstReadReg(attrs), nullptr);
    EXPECT_EQ(names(nmiGetFirstWrittenReg(attrs)), (Names{"r3"})) << "no duplicates";
    // Outside an attributes request nothing happens.
    nmiRegReadImpl(r3);
}

TEST_F(AttrTest, ALoadFromBasePlus8) {
    get(LISTS, [] { nmimtLoadRRO(NAME, 64, 32, 8, R2, R1, nullptr, 0, 1, 0); });
    EXPECT_EQ(names(nmiGetFirstReadReg(attrs)), (Names{"r1"}));
    EXPECT_EQ(names(nmiGetFirstWrittenReg(attrs)), (Names{"r2"}));
    nmiMemAccess *m = nmiGetFirstMemAccess(attrs);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(nmiGetNextMemAccess(m), nullptr);
    EXPECT_EQ(nmiGetMemAccessLoad(m), NMI_MA_LOAD);
    EXPECT_EQ(nmiGetMemAccessMemBits(m), 32u);
    // The address is kept as a tree, here an ADD of the register r1 and the constant 8. With r1 at
    // 0x2000 it evaluates to 0x2008.
    nmiAddrExp *e = nmiGetMemAccessAddrExp(m);
    ASSERT_EQ(e->kind, NMI_AE_BINOP);
    EXPECT_EQ(e->op, NMI_ADD);
    EXPECT_EQ(e->child1->kind, NMI_AE_REG);
    EXPECT_EQ(e->child2->kind, NMI_AE_CONST);
    EXPECT_EQ(e->child2->value, 8u);
    EXPECT_EQ(names(nmiGetMemAccessFirstDepend(m)), (Names{"r1"}));
    EXPECT_EQ(value(e), 0x2008u);
    std::string out = printed();
    // The text is compared with its spacing and line breaks, so a change to the print format has
    // to be made here too.
    EXPECT_NE(out.find("  read  r1\n  write r2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  32-bit load address (bits 32): (ADD r1 {current value:0x00002000}, 8) "
                       "{current value:0x00002008}\n    depend r1\n"),
              std::string::npos)
        << out;
}

TEST_F(AttrTest, ANarrowAddressIsMaskedAndARegisterValueIsDerived) {
    // base = r0 + r1 in a temporary, then a 24-bit address from it.
    fakeNmi.regMap[0].value = 0x7f000100;
    fakeNmi.dbusBits = fakeNmi.domainBits = 24;
    get(LISTS, [] {
        nmimtBinopRRR(NAME, 32, NMI_ADD, T(-8), R0, R1, nullptr);
        nmimtStoreRRO(NAME, 16, 4, T(-8), R2, nullptr, 0, 0);
    });
    nmiMemAccess *m = nmiGetFirstMemAccess(attrs);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->exp, nullptr);
    EXPECT_EQ(nmiGetMemAccessLoad(m), NMI_MA_STORE);
    // The dependencies are the registers behind the temporary, not the temporary itself.
    EXPECT_EQ(names(nmiGetMemAccessFirstDepend(m)), (Names{"r0", "r1"}));
    // The mask is the outermost node, applied after the base and offset have been added.
    EXPECT_EQ(m->exp->kind, NMI_AE_BINOP);
    EXPECT_EQ(m->exp->op, NMI_AND);
    EXPECT_EQ(value(m->exp), 0x2104u);
}

TEST_F(AttrTest, TwoStoresToOneAddressGiveOneRecord) {
    get(LISTS, [] {
        // The first two stores differ only in the register stored, which is not part of the
        // record, so they merge. The third has the same address but 16 bits, which leaves two
        // records in all.
        nmimtStoreRRO(NAME, 32, 4, R1, R2, nullptr, 0, 0);
        nmimtStoreRRO(NAME, 32, 4, R1, R0, nullptr, 0, 0);
        nmimtStoreRRO(NAME, 16, 4, R1, R0, nullptr, 0, 0);
    });
    nmiMemAccess *m = nmiGetFirstMemAccess(attrs);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(nmiGetNextMemAccess(m), nullptr) << "a narrower store is another access";
    EXPECT_EQ(nmiGetNextMemAccess(nmiGetNextMemAccess(m)), nullptr);
}

TEST_F(AttrTest, AConditionalBranchHasItsTargetAndTheFallThrough) {
    get(LISTS, [] {
        // The comparison leaves its result in a temporary, and the jump tests that temporary.
        nmimtCompareRC(NAME, 64, NMI_COND_Z, R0, 0, T(-16));
        nmimtCondJump(NAME, T(-16), 1, START + 0x40, 0, NMI_NOREG, NMI_HINT_RELATIVE);
    });
    nmiNextPC *n = nmiGetFirstNextPC(attrs);
    ASSERT_NE(n, nullptr);
    // The branch target comes first in the list and the fall-through second. The offset is the
    // distance from the instruction: 0x1040 - 0x1000 = 0x40.
    EXPECT_EQ(value(nmiGetNextPCAddrExp(n)), START + 0x40);
    EXPECT_EQ(nmiGetNextPCHint(n), NMI_HINT_RELATIVE);
    EXPECT_EQ(nmiGetNextPCOffset(n), 0x40);
    EXPECT_EQ(nmiGetNextPCDS(n), 0);
    nmiNextPC *f = nmiGetNextNextPC(n);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(value(nmiGetNextPCAddrExp(f)), START + 4);
    EXPECT_EQ(nmiGetNextPCHint(f), 8u);
    EXPECT_EQ(nmiGetNextNextPC(f), nullptr);
    EXPECT_EQ(nmiGetNextPCAddrExp(n)->bits, 32u) << "the instruction bus width";
}

TEST_F(AttrTest, AJumpThroughARegisterAndAJumpWithADelaySlot) {
    get(LISTS, [] {
        // The target is computed in a temporary from r1, 0x2000 + 4 = 0x2004. The jump is
        // unconditional, so there is no fall-through entry.
        nmimtBinopRRC(NAME, 64, NMI_ADD, T(-8), R1, 4, nullptr);
        nmimtUncondJumpReg(NAME, START + 4, T(-8), R3, NMI_HINT_CALL);
    });
    nmiNextPC *n = nmiGetFirstNextPC(attrs);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(value(nmiGetNextPCAddrExp(n)), 0x2004u);
    EXPECT_EQ(nmiGetNextPCHint(n), NMI_HINT_CALL);
    EXPECT_EQ(nmiGetNextNextPC(n), nullptr);
    EXPECT_EQ(names(nmiGetFirstWrittenReg(attrs)), (Names{"r3"})) << "the link register";

    get(LISTS, [] { nmimtUncondJumpDelaySlot(NAME, 1, 0, START + 0x80, NMI_NOREG, 0, 0); });
    // The second request freed the first list, so n has to be fetched again.
    n = nmiGetFirstNextPC(attrs);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(value(nmiGetNextPCAddrExp(n)), START + 0x80);
    EXPECT_EQ(nmiGetNextPCDS(n), 1);
}

TEST_F(AttrTest, AnAddressFromAMemoryLoadAndFromTheProgramCounter) {
    fakeNmi.memory[0x2010] = 0x3000;
    get(LISTS, [] {
        // The first load reads address 0x2000 + 0x10 = 0x2010, where the fake memory holds 0x3000.
        // That value is the base of the second load, so its address expression is itself a load
        // and evaluating it reads memory.
        nmimtLoadRRO(NAME, 64, 64, 0x10, T(-8), R1, nullptr, 0, 0, 0);
        nmimtLoadRRO(NAME, 64, 64, 0, R2, T(-8), nullptr, 0, 0, 0);
        nmimtMoveRSimPC(NAME, 64, T(-24));
        nmimtStoreRRO(NAME, 64, 0, T(-24), R2, nullptr, 0, 0);
    });
    nmiMemAccess *first = nmiGetFirstMemAccess(attrs);
    ASSERT_NE(first, nullptr);
    nmiMemAccess *second = nmiGetNextMemAccess(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->exp->kind, NMI_AE_LOAD);
    EXPECT_EQ(value(second->exp), 0x3000u);
    nmiMemAccess *third = nmiGetNextMemAccess(second);
    ASSERT_NE(third, nullptr);
    // The address taken from the simulated PC is START and is reported as depending on the pc
    // register.
    EXPECT_EQ(value(third->exp), START);
    EXPECT_EQ(names(nmiGetMemAccessFirstDepend(third)), (Names{"pc"}));
    // Memory that cannot be read makes the value unknown.
    fakeNmi.memory.clear();
    uint64_t v = 0;
    // Expressions are evaluated when asked, not when the attributes are built, so the expression
    // that gave 0x3000 above now fails.
    EXPECT_FALSE(nmiEvaluateAddrExp(attrs, second->exp, &v));
    EXPECT_NE(printed().find("{current value UNKNOWN}"), std::string::npos);
}

TEST_F(AttrTest, AnAddressTheWalkCannotDescribeIsAnErrorAndUnknown) {
    std::string out = captureStdout([&] {
        get(LISTS, [] {
            // The call puts its result in the temporary that the load then uses as its base.
            nmimtCall(NAME, (const void *)&opaque, 64, T(-8), 0);
            nmimtLoadRRO(NAME, 64, 64, 0, R2, T(-8), nullptr, 0, 0, 0);
        });
    });
    EXPECT_NE(out.find("Error (NMI_AEU) Returning zero for unhandled address expression node"),
              std::string::npos)
        << out;
    nmiMemAccess *m = nmiGetFirstMemAccess(attrs);
    ASSERT_NE(m, nullptr);
    // The access is still recorded with its own node kind. Although the message speaks of
    // returning zero, evaluation reports failure and not a value of 0.
    EXPECT_EQ(m->exp->kind, NMI_AE_UNHANDLED);
    uint64_t v = 0;
    EXPECT_FALSE(nmiEvaluateAddrExp(attrs, m->exp, &v));
    // A part of the base written narrower than the address: the check reports, the walk goes on.
    fakeNmi.dbusBits = fakeNmi.domainBits = 64;
    out = captureStdout([&] {
        get(LISTS, [] {
            // Only 32 bits of r1 are written before all 64 are used as the address, which is the
            // mismatch the message describes.
            nmimtMoveRC(NAME, 32, R1, 0x40);
            nmimtLoadRRO(NAME, 64, 64, 0, R2, R1, nullptr, 0, 0, 0);
        });
    });
    EXPECT_NE(out.find("Error (NMI_AESE) Address expression has size 32 bits, but 64 bits "
                       "required in node"),
              std::string::npos)
        << out;
    m = nmiGetFirstMemAccess(attrs);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->exp->kind, NMI_AE_CONST) << "the constant written is still the base";
    // The value is the constant 0x40 written by the instruction, not the 0x2000 that r1 holds in
    // the register table.
    EXPECT_EQ(value(m->exp), 0x40u);
}

} // namespace
