// The binding table: its initial contents, the fill, the default stubs, and the engine's own
// morph-time and message entry points that call through it.
#include <gtest/gtest.h>

#include <cstring>

#include "../common/test_support.h"
#include "common/async_state.h"
#include "common/message.h"
#include "vmi/harness.h"
#include "vmi/vmi_bindings.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_mt.h"
#include "vmi/vmi_ports.h"
#include "vmi_test_support.h"

namespace {

// The engine's table as the program started, before any fill.
const vmiStubsT initialEngineTable = vmiStubs;

// Reads a slot by position, treating the start of the table as an array of pointer-sized words:
// with 8-byte pointers, slot 357 lies at byte 2856. Copying the bytes avoids reading a function
// pointer through an unrelated type.
void *slotValue(const vmiStubsT &table, unsigned index) {
    void *value;
    memcpy(&value, reinterpret_cast<const char *>(&table) + index * sizeof(void *), sizeof value);
    return value;
}

// These slots are null at program start, but the fill must bind them like the others.
const unsigned noStubSlots[] = {113, 187, 210, 244, 314, 316, 330};
// The fill leaves these slots alone, so they must still hold their initial stub afterwards.
const unsigned reservedSlots[] = {30, 31, 357, 358};

bool contains(const unsigned *begin, const unsigned *end, unsigned value) {
    return std::find(begin, end, value) != end;
}

TEST(BindingTable, InitialCopyHasDefaultStubsAZeroAsyncWordAndSevenNullSlots) {
    unsigned stubs = 0;
    for (unsigned i = 0; i < VMI_SLOT_COUNT; i++) {
        void *value = slotValue(initialEngineTable, i);
        if (contains(std::begin(noStubSlots), std::end(noStubSlots), i)) {
            EXPECT_EQ(value, nullptr) << "slot " << i;
        } else if (i != VMI_SLOT_async) {
            EXPECT_NE(value, nullptr) << "slot " << i;
            stubs++;
        }
    }
    // Every slot falls into one of three groups: 473 stubs, 7 nulls and the async pointer, which
    // makes 481 in all. A slot added to the table changes this number.
    EXPECT_EQ(stubs, 473u);
    ASSERT_NE(initialEngineTable.async, nullptr);
    // Before the fill, async points to a zero word other than the engine's own state, so code may
    // read through it before the engine is bound.
    EXPECT_NE(initialEngineTable.async, &asyncStateCurrent);
    EXPECT_EQ(*initialEngineTable.async, 0u);
    EXPECT_EQ(initialEngineTable.runTime, nullptr);
    EXPECT_EQ(initialEngineTable.mxcsr, 0u);
}

TEST(BindingTable, FillBindsEverySlotButTheReservedOnesAndIsRepeatable) {
    resetEngineBindings();
    // The fill works on a copy, which leaves the initial table intact for the comparison of the
    // reserved slots below.
    vmiStubsT table = initialEngineTable;
    const vmiRunTimeFn *runTime = harConfigureVmiStubs(&table);
    EXPECT_EQ(runTime, harRunTimeTable);
    EXPECT_EQ(table.runTime, harRunTimeTable);
    // The run-time table has a null entry after its last function, so it can be walked without
    // knowing the count.
    EXPECT_EQ(runTime[VMI_RUNTIME_COUNT], nullptr);
    for (unsigned i = 0; i < VMI_RUNTIME_COUNT; i++) {
        EXPECT_NE(runTime[i], nullptr) << "run-time entry " << i;
    }
    EXPECT_EQ(table.async, &asyncStateCurrent);
    for (unsigned i = 0; i < VMI_SLOT_COUNT; i++) {
        // async holds a data pointer with a target of its own, already checked above.
        if (i == VMI_SLOT_async) {
            continue;
        }
        void *value = slotValue(table, i);
        EXPECT_NE(value, nullptr) << "slot " << i;
        if (contains(std::begin(reservedSlots), std::end(reservedSlots), i)) {
            EXPECT_EQ(value, slotValue(initialEngineTable, i)) << "reserved slot " << i;
        } else {
            EXPECT_EQ(value, slotValue(vmiEngineBindings, i)) << "slot " << i;
        }
    }
    // Filling an already filled table must give the same bytes and the same run-time table, so a
    // repeated call does no harm.
    vmiStubsT again = table;
    EXPECT_EQ(harConfigureVmiStubs(&again), runTime);
    EXPECT_EQ(memcmp(&again, &table, sizeof table), 0);
}

TEST(BindingTable, InitWithNoFunctionsKeepsSlotsAndCapturesControlWords) {
    vmiStubsT table = initialEngineTable;
    uint32_t savedMxcsr;
    uint16_t savedControlWord;
    // The test changes the rounding modes of the running thread, so both control words are saved
    // first.
    __asm__ volatile("stmxcsr %0" : "=m"(savedMxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(savedControlWord));
    // Bits 13 and 14 of MXCSR select the rounding mode. The usual 0x1f80 becomes 0x7f80.
    uint32_t mxcsr = (savedMxcsr & ~0x6000u) | 0x6000u; // round toward zero
    // Bits 10 and 11 of the x87 control word do the same, and the value 01 rounds down: 0x037f
    // becomes 0x077f. Neither mode is the default, so a captured word cannot match by chance.
    uint16_t controlWord = static_cast<uint16_t>((savedControlWord & ~0xc00u) | 0x400u);
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    __asm__ volatile("fldcw %0" : : "m"(controlWord));
    // Including the slot list with both macros defined as a null argument yields one null for each
    // slot, so the call keeps in step with the list when slots are added.
    vmiInit(&table, "any",
#define VMI_SLOT(index, name, kind, sync, stub, result, params, args, binding, wrapper) nullptr,
#define VMI_DATA(index, name, binding) nullptr,
#include "vmi/vmi_slots.def"
#undef VMI_SLOT
#undef VMI_DATA
            nullptr);
    // The saved words go back before the checks, so that the rest of the process does not run with
    // altered rounding.
    __asm__ volatile("ldmxcsr %0" : : "m"(savedMxcsr));
    __asm__ volatile("fldcw %0" : : "m"(savedControlWord));
    // 3848 bytes are the 481 slots at 8 bytes each. The comparison stops there because the control
    // words, which are zero or unset in the initial table, are expected to change.
    EXPECT_EQ(memcmp(&table, &initialEngineTable, 3848), 0);
    EXPECT_EQ(table.mxcsr, mxcsr);
    EXPECT_EQ(table.x87ControlWord, controlWord);
    EXPECT_EQ(table.zero, 0);
}

TEST(BindingTableDeath, DefaultStubNamesItselfAndEndsTheRunWithStatusOne) {
    // The pattern is anchored at both ends, so the stub's name and the message must be the whole
    // output.
    EXPECT_DIES_SAYING(vmiStubs.reserved357(), "^reserved357Default\n: callback undefined\n\n$");
    // Called through the copy taken at program start, where this slot holds its stub even if the
    // engine's table has been filled by then.
    EXPECT_DIES_SAYING(initialEngineTable.getMemAccount(),
                       "^getMemAccountDefault\n: callback undefined\n");
}

// The engine's entry points call through the engine's own table; the fakes below record what
// reaches a slot.
struct Recorded {
    std::string caller;
    std::vector<uint64_t> values;
    const void *domain = nullptr;
};
// Must be a global: the recording lambdas are stored as plain function pointers and so cannot
// capture anything.
Recorded recorded;

// Saves the whole table by value and puts it back afterwards, so a slot replaced in one test does
// not leak into the next. The record is emptied as well, so that old values cannot satisfy a
// check.
class EntryPoints : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = vmiStubs;
        recorded = Recorded();
    }
    void TearDown() override { vmiStubs = saved_; }
    vmiStubsT saved_;
};

TEST_F(EntryPoints, PlainFloatingPointComparesPassWidthEightAndTheFourRelationValues) {
    vmiStubs.morphFCompareRR = [](const char *caller, Uns32 resultBits, vmiFType, vmiReg, vmiReg,
                                  vmiReg, vmiReg, Bool, Uns32 un, Uns32 eq, Uns32 lt, Uns32 gt,
                                  vmiFPConfigCP) {
        recorded.caller = caller;
        recorded.values = {resultBits, un, eq, lt, gt};
    };
    // The plain form takes neither a width nor relation values; it supplies 8 bits and one
    // separate bit each for unordered, equal, less and greater.
    vmimtFCompareRR(vmi_FT_64_IEEE_754, VMI_NOREG, VMI_NOREG, VMI_NOREG, VMI_NOREG, false, nullptr);
    EXPECT_EQ(recorded.caller, "vmimtFCompareRR");
    EXPECT_EQ(recorded.values, (std::vector<uint64_t>{8, 1, 2, 4, 8}));
    // The C form hands on the caller's own width and values, here 32 and 10 to 40, in the same
    // order.
    vmimtFCompareRRC(32, vmi_FT_64_IEEE_754, VMI_NOREG, VMI_NOREG, VMI_NOREG, VMI_NOREG, false, 10,
                     20, 30, 40, nullptr);
    EXPECT_EQ(recorded.caller, "vmimtFCompareRRC");
    EXPECT_EQ(recorded.values, (std::vector<uint64_t>{32, 10, 20, 30, 40}));

    vmiStubs.morphFCompareSimdRR = [](const char *caller, Uns32 resultBits, vmiFType, Uns32 num,
                                      vmiReg, vmiReg, vmiReg, vmiReg, Bool, Uns32 un, Uns32 eq,
                                      Uns32 lt, Uns32 gt, vmiFPConfigCP) {
        recorded.caller = caller;
        recorded.values = {resultBits, num, un, eq, lt, gt};
    };
    // The vector form adds the element count, 4, after the width and supplies the same four bits.
    vmimtFCompareSimdRR(vmi_FT_32_IEEE_754, 4, VMI_NOREG, VMI_NOREG, VMI_NOREG, VMI_NOREG, true,
                        nullptr);
    EXPECT_EQ(recorded.caller, "vmimtFCompareSimdRR");
    EXPECT_EQ(recorded.values, (std::vector<uint64_t>{8, 4, 1, 2, 4, 8}));
}

TEST_F(EntryPoints, TestCRExchangesItsOperandsIntoTheTestRCSlot) {
    vmiStubs.morphTestRC = [](const char *caller, Uns32 bits, vmiCondition cond, vmiReg rs, Uns64 c,
                              vmiReg) {
        recorded.caller = caller;
        recorded.values = {bits, static_cast<uint64_t>(cond), static_cast<uint64_t>(rs.offset), c};
    };
    // The constant precedes the register here, but the slot takes the register first: 0x55 and
    // offset 40 arrive as 40, 0x55, and the condition arrives as it was given.
    vmimtTestCR(16, vmi_COND_Z, 0x55, vmiRegMake(40, VMI_REG_KIND_REG), VMI_NOREG);
    EXPECT_EQ(recorded.caller, "vmimtTestCR");
    EXPECT_EQ(recorded.values, (std::vector<uint64_t>{16, vmi_COND_Z, 40, 0x55}));
}

TEST_F(EntryPoints, DomainFormsPassTheirDomainAndPlainFormsNull) {
    vmiStubs.morphStoreRRO = [](const char *caller, Uns32 bits, Offset offset, vmiReg, vmiReg,
                                memDomainP domain, vmiEndian, vmiConstraint) {
        recorded.caller = caller;
        recorded.domain = domain;
        recorded.values = {bits, static_cast<uint64_t>(offset)};
    };
    vmimtStoreRRO(32, -4, VMI_NOREG, VMI_NOREG, VMI_ENDIAN_LITTLE, 0);
    EXPECT_EQ(recorded.caller, "vmimtStoreRRO");
    EXPECT_EQ(recorded.domain, nullptr);
    // A null domain is passed on as it is, so the two forms differ in this case just by the caller
    // name.
    vmimtStoreRRODomain(nullptr, 32, -4, VMI_NOREG, VMI_NOREG, VMI_ENDIAN_LITTLE, 0);
    EXPECT_EQ(recorded.caller, "vmimtStoreRRODomain");
    EXPECT_EQ(recorded.domain, nullptr);
    // The negative offset is sign-extended when widened to 64 bits, so -4 is compared as
    // 0xfffffffffffffffc.
    EXPECT_EQ(recorded.values, (std::vector<uint64_t>{32, static_cast<uint64_t>(-4)}));
    // An invented address will do because the recorder stores the pointer without following it.
    auto *domain = reinterpret_cast<memDomainP>(0x1000);
    vmimtStoreRRODomain(domain, 32, 0, VMI_NOREG, VMI_NOREG, VMI_ENDIAN_LITTLE, 0);
    EXPECT_EQ(recorded.domain, domain);
}

TEST_F(EntryPoints, RegDeltaPassesNoNameAndExtRegistersAreOffsetsFromTheProcessor) {
    // This slot has no caller parameter, so the test looks at the register it returns: 8 plus 4
    // gives 12.
    vmiStubs.morphRegDelta = [](vmiReg r, Int32 delta) {
        return vmiRegMake(r.offset + delta, r.info);
    };
    vmiReg moved = vmimtRegDelta(vmiRegMake(8, VMI_REG_KIND_REG), 4);
    EXPECT_EQ(moved.offset, 12);

    char state[64];
    auto *processor = reinterpret_cast<vmiProcessorP>(state);
    // The offset is the distance from the processor to the given address, here 24. The buffer just
    // supplies addresses, so it needs no contents.
    vmiReg reg = vmimtGetExtReg(processor, state + 24);
    EXPECT_EQ(reg.offset, 24);
    EXPECT_EQ(reg.info, 0x100u);
    vmiReg temp = vmimtGetExtTemp(processor, state + 24);
    EXPECT_EQ(temp.offset, 24);
    // A temporary differs from a plain register in the info word, 0x1100 against 0x100, and not in
    // its offset.
    EXPECT_EQ(temp.info, 0x1100u);
}

TEST_F(EntryPoints, MessagesKeepKnownSeveritiesAndReportTheRestAsErrors) {
    for (const char *kept : {"A", "E", "F", "I", "P", "T", "W", "a", "Info", "Warning"}) {
        EXPECT_STREQ(vmiMessageSeverity(kept), kept);
    }
    // Matching is case-sensitive and covers the whole string: "a" is kept above while "e" is
    // replaced.
    for (const char *replaced : {"D", "x", "e", "S", "", "1"}) {
        EXPECT_STREQ(vmiMessageSeverity(replaced), "E") << replaced;
    }
    EXPECT_STREQ(vmiMessageSeverity(nullptr), "E");

    vmiStubs.vMessage = [](const char *severity, const char *id, const char *format, va_list ap) {
        recorded.caller = std::string(severity) + " " + id + " " + format;
        // Taking the argument from the list here shows that it reaches the slot unread; had the
        // entry point consumed it, 7 would be lost.
        recorded.values = {static_cast<uint64_t>(va_arg(ap, int))};
    };
    vmiMessage("D", "T_ID", "n=%d", 7);
    EXPECT_EQ(recorded.caller, "E T_ID n=%d");
    EXPECT_EQ(recorded.values, (std::vector<uint64_t>{7}));
}

TEST_F(EntryPoints, NullArgumentsAreReportedBeforeTheSlotIsCalled) {
    // Puts the engine's own abort function in the slot, so that a reported null ends the run with
    // the message the patterns look for.
    vmiStubs.vAbort = iVUserAbort;
    char state[8];
    auto *processor = reinterpret_cast<vmiProcessorP>(state);
    // Both the processor and the result pointer are null; the processor is checked first and is
    // the one reported.
    EXPECT_DIES_SAYING(vmimtGetR(nullptr, 32, VMI_NOREG, nullptr),
                       "VMIMTASRT.*vmi_mt.cpp:[0-9]+:vmimtGetR : NULL processor");
    EXPECT_DIES_SAYING(vmimtGetR(processor, 32, VMI_NOREG, nullptr), "vmimtGetR : NULL ra");
    EXPECT_DIES_SAYING(vmimtSetR(processor, 32, nullptr, VMI_NOREG), "vmimtSetR : NULL rd");
    EXPECT_DIES_SAYING(vmimtCondJumpLabel(VMI_NOREG, true, nullptr),
                       "vmimtCondJumpLabel : NULL toLabel");
    EXPECT_DIES_SAYING(vmimtInsertLabel(nullptr), "vmimtInsertLabel : NULL label");
    EXPECT_DIES_SAYING(vmimtRegReadImpl(nullptr), "vmimtRegReadImpl : NULL name");
    EXPECT_DIES_SAYING(vmimtGetExtTemp(processor, nullptr), "vmimtGetExtTemp : NULL pointer");
}

TEST(PortDescriptors, MissingAddressWidthsReadAsTheMinimum) {
    vmiBusPortS port = {};
    port.name = "INSTRUCTION";
    port.minAddrBits = 32;
    // A width left at zero counts as not given and falls back to the minimum, 32. Once set to 64
    // and 40, the fields are returned as they stand.
    EXPECT_EQ(vmipGetBusPortMaxAddrBits(&port), 32);
    EXPECT_EQ(vmipGetBusPortDefaultAddrBits(&port), 32);
    port.maxAddrBits = 64;
    port.defaultAddrBits = 40;
    EXPECT_EQ(vmipGetBusPortMaxAddrBits(&port), 64);
    EXPECT_EQ(vmipGetBusPortDefaultAddrBits(&port), 40);
    EXPECT_STREQ(vmipGetBusPortName(&port), "INSTRUCTION");

    Uns32 handle = 0;
    vmiNetPortS net = {};
    net.handle = &handle;
    // The result is the handle pointer stored in the port and not the value it points to, hence
    // the comparison of addresses.
    EXPECT_EQ(vmipGetNetPortOffset(&net), &handle);
}

} // namespace
