// The engine's own bindings: what harConfigureVmiStubs puts into a table in the product.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "../common/test_support.h"
#include "fixtures/fixture_attrs.h"
#include "core/pc_core.h"
#include "i86/i86_init.h"
#include "vmi/har_ext.h"
#include "vmi/harness.h"
#include "vmi/model_loader.h"
#include "vmi/vmi_bindings.h"
#include "vmi/vmi_ocl.h"
#include "vmi_test_support.h"

namespace {

TEST(EngineBindings, EverySlotHasItsOwnFunctionButTheTwoComponentNames) {
    // Works on a copy, so the shared vmiStubs table stays as it was for other tests.
    vmiStubsT table = vmiStubs;
    harConfigureVmiStubs(&table);
    // Maps a function's address to the first slot that holds it.
    std::map<void *, unsigned> seen;
    for (unsigned i = 0; i < VMI_SLOT_COUNT; i++) {
        if (i == VMI_SLOT_async || !strncmp(vmiSlotName[i], "reserved", 8)) {
            continue;
        }
        void *value;
        // Reads the table as a row of pointer-sized slots, with slot i at byte i * sizeof(void *).
        // Copying the bytes avoids a cast between function types that differ from slot to slot.
        memcpy(&value, reinterpret_cast<char *>(&table) + i * sizeof(void *), sizeof value);
        ASSERT_NE(value, nullptr) << vmiSlotName[i];
        auto [where, fresh] = seen.emplace(value, i);
        if (!fresh) {
            // An address met before is accepted for one pair: mmcGetHierName repeating the
            // function of mmcGetName, which must have the lower slot number.
            EXPECT_EQ(where->second, unsigned(VMI_SLOT_mmcGetName)) << vmiSlotName[i];
            EXPECT_EQ(i, unsigned(VMI_SLOT_mmcGetHierName));
        }
    }
    // The shared function counts once, so 475 addresses stand for 476 examined slots.
    EXPECT_EQ(seen.size(), 475u);
    EXPECT_EQ(table.mmcGetName, table.mmcGetHierName);
    EXPECT_EQ(table.findSharedData, vmiEngineBindings.findSharedData);
}

// No slot of the engine's table is left to the stand-in that ends the run.
TEST(EngineBindings, EverySlotButTheReservedOnesIsBound) {
    for (unsigned i = 0; i < VMI_SLOT_COUNT; i++) {
        // Slots whose binding name is "none" are not expected to be bound.
        if (strcmp(vmiSlotBindingName[i], "none") != 0) {
            EXPECT_TRUE(vmiSlotBound[i]) << vmiSlotName[i] << " waits for " << vmiSlotBindingName[i];
        }
    }
    // The peripheral slots refuse a handle that is not a peripheral program's.
    EXPECT_DIES_SAYING(vmiEngineBindings.vmipseWriteNet(nullptr, 1, 0),
                       "nlPeripheralNetPropagate : vmipseWriteNet wrong object type");
}

// The floating-point morph slots reach the translator, which refuses them outside morphing.
TEST(EngineBindings, FloatingPointMorphSlotsReachTheTranslator) {
    // The name given as first argument must come back in the refusal, which shows that the call
    // got through the slot.
    EXPECT_DIES_SAYING(vmiEngineBindings.morphFConvertSimdRR(
                           "vmimtFConvertSimdRR", 1, vmi_FT_32_IEEE_754, VMI_NOREG,
                           vmi_FT_64_IEEE_754, VMI_NOREG, vmi_FPR_CURRENT, VMI_NOREG, nullptr),
                       "NMI_NMC.*vmimtFConvertSimdRR");
    EXPECT_DIES_SAYING(vmiEngineBindings.morphFStart("vmimtFStart"), "NMI_NMC.*vmimtFStart");
}

TEST(EngineBindings, ModelsBuildAndUseDecodeTablesThroughTheirSlots) {
    memoryPoolP pool = memoryPoolCreate("decode-slots-test", 0);
    memoryPoolSetBucket(pool, 1024);
    harExtDecConfigure(pool);
    // The table decodes 16-bit values and answers 99 when no entry matches.
    vmidDecodeTableP table = vmiEngineBindings.vmidNewDecodeTable("t", 16, 99, false, false);
    ASSERT_NE(table, nullptr);
    // The pattern fixes the upper eight bits at zero and leaves the rest open, so 0x0042 decodes
    // to 1.
    EXPECT_TRUE(vmiEngineBindings.vmidNewEntryFmtBin("t", table, "low", 1, "0000 0000 xxxx xxxx", 0));
    // Here the match is a mask and a value: 0x1234 & 0xff00 is 0x1200, which gives 2, while 0x3400
    // fits neither entry and gives 99.
    EXPECT_TRUE(vmiEngineBindings.vmidNewEntry("t", table, "high", 2, 0xff00, 0x1200, 0));
    // Four pattern bits do not fill the table's 16, so the entry is refused.
    EXPECT_FALSE(vmiEngineBindings.vmidNewEntryFmtBin("t", table, "short", 3, "0101", 0));
    EXPECT_EQ(vmiEngineBindings.vmidDecode("t", table, 0x0042), 1u);
    EXPECT_EQ(vmiEngineBindings.vmidDecode("t", table, 0x1234), 2u);
    EXPECT_EQ(vmiEngineBindings.vmidDecode("t", table, 0x3400), 99u);
}

// The whole engine comes up in order: the code generator gets the memory model's and the core's
// routines, and the core the generator's null and re-translate addresses.
TEST(EngineBindings, TheHarnessBringsUpTheTranslatingEngine) {
    // The engine is brought up in a child, so its global state does not reach the other tests. The
    // addresses are compared only after harInit has succeeded.
    EXPECT_EXIT(
        {
            memoryPoolP pool = memoryPoolCreate("harness-init-test", 0);
            memoryPoolSetBucket(pool, 1024);
            bool ok = harInit(pool) && pcGetNullNativeAddress() == i86GetNullNatPC() &&
                      pcGetRemorphNativeAddress() == i86GetRemorphNatPC() &&
                      i86GetPrimLibFn(0) == reinterpret_cast<void *>(pcProcessorReturnImmD0ASM);
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

class LoadedModel : public testing::Test {
  protected:
    // Runs once for the suite, so the tests below share one mdlInit.
    static void SetUpTestSuite() {
        memoryPoolP pool = memoryPoolCreate("engine-bindings-test", 0);
        memoryPoolSetBucket(pool, 1024);
        mdlInit(memoryAccountCreate(pool, "structs"));
    }
    const fixtureAttrs *load() {
        return static_cast<const fixtureAttrs *>(harLoadModel(
            fixturePath("fixture_ext").c_str(), MDL_EXTENSION, MDL_VMI_VERSION, false));
    }
};

TEST_F(LoadedModel, UsesTheRunTimeLibraryByPosition) {
    const fixtureAttrs *model = load();
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->libraryString("abc"), "abc+42");
}

TEST_F(LoadedModel, MessagesArePrintedAndAMorphTimeCallReachesTheTranslatorUnderItsName) {
    const fixtureAttrs *model = load();
    ASSERT_NE(model, nullptr);
    // The parts must appear in this order. [^$]* lets any text without a dollar sign, newlines
    // included, stand between them.
    EXPECT_DIES_SAYING(
        model->callEngine(),
        "hello from ext[^$]*FIX_DEBUG[^$]*debug line[^$]*NMI_NMC.*'vmimtMoveRR' may not be called "
        "outside morphing context");
}

} // namespace
