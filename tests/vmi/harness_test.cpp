// The harness: initialisation order, and models that call the engine through the table the
// harness filled for them.
#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/async_state.h"
#include "common/message.h"
#include "fixtures/fixture_attrs.h"
#include "pse/pse.h"
#include "vmi/harness.h"
#include "vmi/model_loader.h"
#include "vmi/shared_data.h"
#include "vmi/vmi_bindings.h"
#include "vmi_test_support.h"

namespace {

// Subsystems that record themselves are checked by call order. The peripheral engine leaves no
// entry in that list, so its start shows only in the two settings read at the end. The environment
// variable has to be set before harInit, and the scoped object keeps it set until the test
// returns.
TEST(Harness, InitialisesTheSubsystemsInTheirOrderAndEndsWithThePeripheralEngine) {
    ScopedEnv debug("CORVANE_DBG_PSE", "2");
    // The list is global, so entries left by an earlier test would spoil the comparison below.
    harExtCalls.clear();
    memoryPoolP pool = memoryPoolCreate("platform", 0);
    memoryPoolSetBucket(pool, 1024);
    EXPECT_TRUE(harInit(pool));
    // The whole list is compared, so a missing, repeated or additional call fails just as a wrong
    // order does.
    EXPECT_EQ(harExtCalls, (std::vector<std::string>{"decConfigure", "lut256Init", "lut64kInit",
                                                     "memInit", "nmiInit", "i86Init",
                                                     "i86InitPrimLib", "amInit", "pcInit"}));
    EXPECT_FALSE(pseTraceThreads());
    EXPECT_TRUE(pseInterceptsFromLibrary());
}

TEST(Harness, HostServicesForModels) {
    EXPECT_TRUE(suppressStdout());
    // A failed open gives null, and only then is there an error text for dlError to return.
    EXPECT_EQ(dlOpen("/nonexistent/library.so"), nullptr);
    EXPECT_NE(dlError(), nullptr);
    void *library = dlOpen(fixturePath("fixture_ext").c_str());
    ASSERT_NE(library, nullptr);
    EXPECT_NE(dlSymbol(library, "modelAttrs"), nullptr);
    // callEngine is a member of the attribute record, not an exported symbol. Looking it up must
    // give null and let the run go on.
    EXPECT_EQ(dlSymbol(library, "callEngine"), nullptr);
    EXPECT_EQ(dlClose(library), 0);
}

// Each test loads its own copy of a model, so that its table is filled from the bindings the
// test sets up.
class ModelCalls : public testing::Test {
  protected:
    // Runs once for the suite, whereas mdlFree runs after each test, so the loader must stay
    // usable after mdlFree without another mdlInit. The account is kept because the shared-data
    // test allocates its table from it.
    static void SetUpTestSuite() {
        memoryPoolP pool = memoryPoolCreate("harness-test", 0);
        memoryPoolSetBucket(pool, 1024);
        account_ = memoryAccountCreate(pool, "structs");
        mdlInit(account_);
    }
    void SetUp() override {
        // Tests overwrite entries of the global bindings. Resetting them here keeps one test's
        // replacements out of the next test's table.
        resetEngineBindings();
        asyncStateCurrent = 0;
    }
    void TearDown() override {
        asyncStateCurrent = 0;
        mdlFree();
    }
    // A test must change vmiEngineBindings before it calls this, because the model's table takes
    // its entries during the load.
    const fixtureAttrs *load(const char *fixture = "fixture_ext") {
        std::string path = dir_.file(std::string(fixture) + ".so");
        writeFile(path, readFile(fixturePath(fixture)));
        auto *attrs = static_cast<const fixtureAttrs *>(
            harLoadModel(path.c_str(), MDL_EXTENSION, MDL_VMI_VERSION, false));
        EXPECT_NE(attrs, nullptr);
        return attrs;
    }
    static memoryAccountP account_;
    TempDir dir_;
};
memoryAccountP ModelCalls::account_;

struct Move {
    std::string caller;
    uint32_t bits;
    int64_t rd, rs;
};
// The replacement functions below are lambdas without captures, as a plain function entry needs,
// so they hand over their results through these globals.
std::vector<Move> moves;
std::vector<std::string> messages;

TEST_F(ModelCalls, TheModelsTableIsFilledLikeTheEngines) {
    const fixtureAttrs *model = load();
    vmiStubsP table = model->table;
    EXPECT_NE(table, &vmiStubs);
    // The table holds the address of the state, not its value, so a model sees later changes
    // without being loaded again.
    EXPECT_EQ(table->async, &asyncStateCurrent);
    EXPECT_EQ(table->runTime, harRunTimeTable);
    EXPECT_EQ(table->getProcessorName, vmiEngineBindings.getProcessorName);
    EXPECT_EQ(table->morphMoveRR, vmiEngineBindings.morphMoveRR);
    EXPECT_EQ(table->morphFConvertSimdRR, vmiEngineBindings.morphFConvertSimdRR);
    EXPECT_NE(table->reserved30, vmiEngineBindings.reserved30);
}

TEST_F(ModelCalls, MessagesAndMorphTimeCallsReachTheEngine) {
    moves.clear();
    messages.clear();
    vmiEngineBindings.vMessage = [](const char *severity, const char *id, const char *format,
                                    va_list ap) {
        // The arguments arrive unexpanded, and text beyond 99 characters would be cut off.
        char text[100];
        vsnprintf(text, sizeof text, format, ap);
        messages.push_back(std::string(severity) + " " + id + " " + text);
    };
    vmiEngineBindings.morphMoveRR = [](const char *caller, Uns32 bits, vmiReg rd, vmiReg rs) {
        moves.push_back({caller, bits, rd.offset, rs.offset});
    };
    const fixtureAttrs *model = load();
    model->callEngine();
    EXPECT_EQ(messages,
              (std::vector<std::string>{"I FIX_HELLO hello from ext", "E FIX_DEBUG debug line"}));
    ASSERT_EQ(moves.size(), 1u);
    // The slot receives the name of the public function the model called, not the slot's own name.
    // Different offsets, 8 for the target and 24 for the source, would expose swapped registers.
    EXPECT_EQ(moves[0].caller, "vmimtMoveRR");
    EXPECT_EQ(moves[0].bits, 32u);
    EXPECT_EQ(moves[0].rd, 8);
    EXPECT_EQ(moves[0].rs, 24);
}

TEST_F(ModelCalls, WrappersSynchroniseOnlyOnParallelWorkerThreads) {
    const fixtureAttrs *model = load();
    char state[8];
    auto *processor = reinterpret_cast<vmiProcessorP>(state);
    model->processorName(processor);
    EXPECT_EQ(slotCalls, (std::vector<int>{VMI_SLOT_getProcessorName}));
    slotCalls.clear();
    // With state 0 the wrapper called just the name slot. With 2 it must call syncOrSelf first, on
    // the same loaded model.
    asyncStateCurrent = 2;
    model->processorName(processor);
    EXPECT_EQ(slotCalls, (std::vector<int>{VMI_SLOT_syncOrSelf, VMI_SLOT_getProcessorName}));
}

TEST_F(ModelCalls, ANullHandleEndsTheRunBeforeTheSlotIsCalled) {
    // Set before the load so that the model's own null check reports through this abort function.
    vmiEngineBindings.vAbort = iVUserAbort;
    const fixtureAttrs *model = load();
    EXPECT_DIES_SAYING(model->processorName(nullptr),
                       "VMIRT_NULL.*vmirtGetProcessorName : NULL processor");
}

TEST_F(ModelCalls, AReservedSlotOfAModelEndsTheRun) {
    const fixtureAttrs *model = load();
    EXPECT_DIES_SAYING(model->callReserved(), "^reserved30Default\n: callback undefined\n\n$");
}

TEST_F(ModelCalls, SharedDataThroughTheTable) {
    fakeSharedAccount = account_;
    fakeSharedTable = shdNewSharedTable(account_);
    vmiEngineBindings.findSharedData = shdFindSharedData;
    vmiEngineBindings.findAddSharedData = shdFindAddSharedData;
    vmiEngineBindings.registerListener = shdRegisterListener;
    vmiEngineBindings.writeListeners = shdWriteListeners;
    const fixtureAttrs *model = load();
    EXPECT_EQ(model->shareAndNotify("1.0", "lock", 5, 1), 1u);
    // The second call finds the entry the first one made and replaces its value, so the lookup
    // below reads 6 and not 5.
    EXPECT_EQ(model->shareAndNotify("1.0", "lock", 6, 2), 2u);
    const char *lock[] = {"lock", nullptr};
    vmiSharedDataHandleP handle = shdFindSharedData(nullptr, "1.0", lock);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(shdGetSharedDataValue(handle), 6u);
    EXPECT_DIES_SAYING(model->shareAndNotify("2.0", "lock", 7, 3),
                       "SHD_ISH.*Shared data versions incompatible \\(2.0 vs 1.0\\)");
    // The table pointer is global and outlives the test, so it is cleared once the table is freed.
    shdFreeSharedTable(account_, fakeSharedTable);
    fakeSharedTable = nullptr;
}

} // namespace
