// Registers of a test model and of an intercept library: iteration, lookups, reads and writes,
// the debugger-index table and the register map.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "common/test_support.h"
#include "core/intercept_internal.h"
#include "core/pc_core.h"
#include "common/range_table.h"
#include "core/pc_registers.h"
#include "core/proc_internal.h"
#include "core_harness.h"
#include "fake_intercept_ext.h"

using namespace coretest;

namespace {

// Byte offset of r[n] from the start of TestState, the form in which a raw register names its
// storage. The elements are 8 bytes wide, so R(2) lies 16 bytes past r[0].
constexpr int64_t R(unsigned n) { return int64_t(offsetof(TestState, r) + 8 * n); }
vmiReg raw(unsigned n) { return vmiRegMake(R(n), VMI_REG_KIND_REG); }

// Shared by both callbacks and not reset between tests, so a test has to write through the
// register before it reads a value back.
uint64_t callbackValue;
Bool readCallback(vmiProcessorP, vmiRegInfoCP, void *buffer) {
    *static_cast<uint64_t *>(buffer) = callbackValue;
    return true;
}
// Stores one more than it was given, so a value read back shows that the callbacks ran: writing
// 0x1234 gives 0x1235, which a plain raw copy would not.
Bool writeCallback(vmiProcessorP, vmiRegInfoCP, void *buffer) {
    callbackValue = *static_cast<uint64_t *>(buffer) + 1;
    return true;
}

// The tests compare groups by address, so each one exists once. The group with the null name is
// there to provoke the warning in the group search.
const vmiRegGroup cpuGroup = {"cpu"};
const vmiRegGroup otherGroup = {"other"};
const vmiRegGroup unnamedGroup = {nullptr};

// Fields without a parameter start as zero, so an entry has no callbacks and no flags2 until
// prepareRegs() sets them.
vmiRegInfo reg(const char *name, uint32_t index, uint8_t flags, vmiReg storage,
               const vmiRegGroup *group = &cpuGroup) {
    vmiRegInfo r = {};
    r.name = name;
    r.group = group;
    r.gdbIndex = index;
    r.flags = flags;
    r.bits = 64;
    r.raw = storage;
    return r;
}

// Tests and prepareRegs() address the entries by position, so a new one belongs at the end. "dup"
// repeats the index of "x1" and "gw" that of "ro"; the nameless entry and "nobits" are the two
// that iteration must reject.
vmiRegInfo modelRegs[] = {
    reg("pc", 32, vmi_REG_PC | VMI_REG_ACCESS_RW, raw(0)),
    reg("x1", 1, VMI_REG_ACCESS_RW, raw(1)),
    reg("ro", 2, VMI_REG_ACCESS_R, raw(2), &otherGroup),
    reg("cb", 3, VMI_REG_ACCESS_RW, VMI_NOREG),
    reg("dup", 1, VMI_REG_ACCESS_RW, raw(3)),
    reg("gw", 2, VMI_REG_ACCESS_RW, raw(4)),
    reg(nullptr, 9, VMI_REG_ACCESS_RW, raw(5)),
    reg("nobits", 10, VMI_REG_ACCESS_RW, raw(5)),
    reg("second", 11, VMI_REG_ACCESS_RW, vmiRegMake(0, 0)),
};
constexpr size_t MODEL_REGS = sizeof(modelRegs) / sizeof(modelRegs[0]);

// Patches by position what reg() cannot express: 3 is "cb", 5 "gw", 7 "nobits" and 8 "second". It
// assigns constants only, so running it before each test is harmless.
void prepareRegs() {
    modelRegs[3].readCB = readCallback;
    modelRegs[3].writeCB = writeCallback;
    modelRegs[5].flags2 = VMI_REG_GIVE_WAY;
    modelRegs[7].bits = 0;
    // Raw through the second offset.
    modelRegs[8].readCB = VMI_REG_RAW_CB;
    modelRegs[8].writeCB = VMI_REG_RAW_CB;
    // Places "second" in r[6], while its first raw field stays at offset 0 with kind 0; a write
    // that used the wrong field would not reach r[6].
    modelRegs[8].raw2 = R(6);
}

// Iterator protocol: null asks for the first entry, and null comes back after the last. The index
// comes from pointer subtraction, so previous must point into modelRegs. Invalid entries are
// returned too, since rejecting them is the core's job.
vmiRegInfoCP nextModelReg(vmiProcessorP, vmiRegInfoCP previous, Uns32) {
    if (!previous) {
        return &modelRegs[0];
    }
    size_t i = size_t(previous - modelRegs) + 1;
    return i < MODEL_REGS ? &modelRegs[i] : nullptr;
}

// The unnamed group sits in the middle, so a search for the last group has to get past it.
const vmiRegGroup *modelGroups[] = {&cpuGroup, &unnamedGroup, &otherGroup};
vmiRegGroupCP nextModelGroup(vmiProcessorP, vmiRegGroupCP previous) {
    size_t i = 0;
    if (previous) {
        // The search ends only on a match, so previous must be one of the three groups.
        while (modelGroups[i] != previous) {
            i++;
        }
        i++;
    }
    return i < 3 ? modelGroups[i] : nullptr;
}

// Null means that the name has no alias; only "ra" is redirected, to "x1".
const char *mapName(vmiProcessorP, const char *name) {
    return std::string(name) == "ra" ? "x1" : nullptr;
}

// Copies the attributes of the translated model and replaces just the three register callbacks.
// The copy is static, so the returned pointer stays valid for each Platform built from it.
const pcIASAttrs *registerModel() {
    static pcIASAttrs attrs = [] {
        pcIASAttrs a = *translatedModel();
        a.regInfoCB = nextModelReg;
        a.regGroupCB = nextModelGroup;
        a.regNameMapCB = mapName;
        return a;
    }();
    return &attrs;
}

// A library that adds one group and one register.
const vmiRegGroup libGroup = {"lib"};
// Index 40 and r[7] are used by no model register, so the library's entry collides with nothing.
vmiRegInfo libReg = reg("libreg", 40, VMI_REG_ACCESS_RW, raw(7), &libGroup);
vmiRegInfoCP nextLibReg(vmiProcessorP, vmiosObjectP, vmiRegInfoCP previous, Uns32) {
    return previous ? nullptr : &libReg;
}
vmiRegGroupCP nextLibGroup(vmiProcessorP, vmiosObjectP, vmiRegGroupCP previous) {
    return previous ? nullptr : &libGroup;
}

// The platform is a member and is built before SetUp() runs, so the table is patched after the
// processor exists but before the test body uses it.
struct Registers : ::testing::Test {
    Platform p{registerModel()};
    void SetUp() override {
        itctest::resetWorld();
        prepareRegs();
    }
    std::string names() {
        std::string out;
        // Iteration prints warnings for the invalid entries; capturing them keeps them out of the
        // test output, and the text is dropped.
        std::string warnings = captureStdout([&] {
            for (vmiRegInfoCP r = pcGetNextRegInfo(p.cpu, nullptr, nullptr, 0); r;
                 r = pcGetNextRegInfo(p.cpu, nullptr, r, 0)) {
                out += std::string(r->name) + " ";
            }
        });
        return out;
    }
};

TEST_F(Registers, InvalidDescriptionsAreSkippedWithWarnings) {
    // Starting after "gw" makes a single step cross both invalid entries, 6 and 7, before it
    // reaches "second", so one call yields both warnings.
    std::string out = captureStdout([&] { pcGetNextRegInfo(p.cpu, nullptr, &modelRegs[5], 0); });
    EXPECT_NE(out.find("PC_IRD1"), std::string::npos) << out;
    EXPECT_NE(out.find("Register definition with no name ignored for processor 'cpu'"),
              std::string::npos);
    EXPECT_NE(out.find("Register 'nobits' with illegal bits 0 ignored for processor 'cpu'"),
              std::string::npos);
    EXPECT_EQ(names(), "pc x1 ro cb dup gw second ");
}

TEST_F(Registers, LookupsIgnoreCaseAndApplyTheModelsNameMapping) {
    EXPECT_EQ(pcGetRegDescByName(p.cpu, "PC", 0), &modelRegs[0]);
    EXPECT_EQ(pcGetRegDescByName(p.cpu, "ra", 0), &modelRegs[1]);
    EXPECT_FALSE(pcGetRegDescByName(p.cpu, "zz", 0));
    EXPECT_EQ(pcGetRegDescByUsage(p.cpu, vmi_REG_PC, 0), &modelRegs[0]);
    EXPECT_EQ(pcGetNthRegInfo(p.cpu, 2), &modelRegs[2]);
    EXPECT_FALSE(pcGetNthRegInfo(p.cpu, 50));
    EXPECT_EQ(pcGetRegisterBytes(&modelRegs[0]), 8u);
    EXPECT_TRUE(pcIsRegReadOnly(p.cpu, &modelRegs[2]));
    EXPECT_EQ(pcGetRegGroupByName(p.cpu, "OTHER"), &otherGroup);
    // No group matches, so the search has to go through the whole list and meets the unnamed one.
    std::string out = captureStdout([&] { pcGetRegGroupByName(p.cpu, "none"); });
    EXPECT_NE(out.find("Register group with no name ignored for processor 'cpu'"),
              std::string::npos)
        << out;
    EXPECT_EQ(pcGetNextRegInfo(p.cpu, &otherGroup, nullptr, 0), &modelRegs[2])
        << "restricted to the group";
    // "ro" is the only member of its group; without the restriction the next register would be
    // "cb".
    EXPECT_FALSE(pcGetNextRegInfo(p.cpu, &otherGroup, &modelRegs[2], 0));
}

TEST_F(Registers, DuplicateDebuggerIndexesKeepTheFirstUnlessOneGivesWay) {
    vmiRegInfoCP one = nullptr;
    std::string out = captureStdout([&] { one = pcGetIndexedRegInfo(p.cpu, 1, 0); });
    EXPECT_EQ(one, &modelRegs[1]);
    EXPECT_NE(out.find("PC_DRIX"), std::string::npos) << out;
    EXPECT_NE(out.find("Processor 'cpu' register 'dup' has the same index (1) as register 'x1', "
                       "so will not be accessible from the debugger"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("'gw'"), std::string::npos) << "a register that gives way is dropped quietly";
    EXPECT_EQ(pcGetIndexedRegInfo(p.cpu, 2, 0), &modelRegs[2]);
    EXPECT_EQ(pcGetIndexedRegInfo(p.cpu, 32, 0), &modelRegs[0]);
    EXPECT_FALSE(pcGetIndexedRegInfo(p.cpu, 77, 0));
}

TEST_F(Registers, ReadsAndWritesGoRawOrThroughCallbacks) {
    uint64_t v = 0x1234;
    EXPECT_TRUE(pcWriteReg(p.cpu, &modelRegs[1], &v));
    EXPECT_EQ(p.state().r[1], 0x1234u);
    // Set directly in the state because pcWriteReg refuses this register; the value must survive
    // the refused write below.
    p.state().r[2] = 99;
    uint64_t out = 0;
    EXPECT_TRUE(pcReadReg(p.cpu, &modelRegs[2], &out));
    EXPECT_EQ(out, 99u);
    EXPECT_FALSE(pcWriteReg(p.cpu, &modelRegs[2], &v)) << "not writable";
    EXPECT_EQ(p.state().r[2], 99u);

    EXPECT_TRUE(pcWriteReg(p.cpu, &modelRegs[3], &v));
    EXPECT_TRUE(pcReadReg(p.cpu, &modelRegs[3], &out));
    EXPECT_EQ(out, 0x1235u) << "through the register's callbacks";
    EXPECT_FALSE(pcGetRegReadRawPtr(p.cpu, &modelRegs[3]));
    EXPECT_EQ(pcGetRegReadCB(p.cpu, &modelRegs[3]), readCallback);

    EXPECT_TRUE(pcWriteReg(p.cpu, &modelRegs[8], &v));
    EXPECT_EQ(p.state().r[6], 0x1234u) << "the second raw offset";
    EXPECT_FALSE(pcGetRegReadCB(p.cpu, &modelRegs[8]));
    EXPECT_EQ(pcGetRegWriteRawPtr(p.cpu, &modelRegs[2]), nullptr);
    EXPECT_EQ(pcGetRegReadRawPtr(p.cpu, &modelRegs[2]), &p.state().r[2]);

    EXPECT_TRUE(pcWritePCRegister(p.cpu, 0x4444));
    EXPECT_EQ(p.state().r[0], 0x4444u) << "the PC goes through the usage-1 register";
}

TEST(RegistersWithoutModelIterator, WarnOnceAndWriteThePCDirectly) {
    Platform p{translatedModel()};
    std::string out = captureStdout([&] {
        EXPECT_FALSE(pcGetNextRegInfo(p.cpu, nullptr, nullptr, 0));
        EXPECT_FALSE(pcGetNextRegInfo(p.cpu, nullptr, nullptr, 0));
    });
    // The first and last positions agree if the tag occurs once, but also if it is missing; the
    // check of the message text below rules out the second case.
    EXPECT_EQ(out.find("PC_NRI"), out.rfind("PC_NRI")) << out;
    EXPECT_NE(out.find("No register information callback given for processor 'cpu'"),
              std::string::npos)
        << out;
    // This model describes no PC register, so the value is checked through pcGetPC and not in
    // r[0].
    EXPECT_TRUE(pcWritePCRegister(p.cpu, 0x2000));
    EXPECT_EQ(pcGetPC(p.cpu, nullptr), 0x2000u);
}

TEST_F(Registers, LibraryRegistersAndGroupsFollowTheModelsAndKnowTheirOrigin) {
    using Library = VMIOS_ATTRS_WITH_INTERCEPTS(0);
    // Static, so the attributes outlive the test body; the fixture's platform is destroyed only
    // after the body returns.
    static Library l = {};
    l.attrs.defaultName = "regs";
    l.attrs.objectSize = 8;
    l.attrs.regInfoCB = nextLibReg;
    l.attrs.regGroupCB = nextLibGroup;
    pcInterceptLibrary *library =
        pcCreateInterceptLibrary(p.cpu, &l.attrs, nullptr, nullptr, false);
    EXPECT_EQ(names(), "pc x1 ro cb dup gw second libreg ");
    EXPECT_EQ(pcGetRegDescByName(p.cpu, "LIBREG", 0), &libReg);
    EXPECT_EQ(pcGetRegisterOrigin(p.cpu, &libReg), getInterceptObject(p.cpu, library));
    EXPECT_FALSE(pcGetRegisterOrigin(p.cpu, &modelRegs[0]));
    EXPECT_EQ(pcGetRegGroupByName(p.cpu, "lib"), &libGroup);
    uint64_t v = 5;
    EXPECT_TRUE(pcWriteReg(p.cpu, &libReg, &v));
    EXPECT_EQ(p.state().r[7], 5u);
}

TEST_F(Registers, TheMapCoversRawRegistersAndTheCoreRecord) {
    // Both bounds are inclusive, so adding 7 covers exactly the 8 bytes of r[1]. Passing the entry
    // back in asks for the next one in the same range, and there is none.
    rangeEntryP e = pcGetNextRegMapEntry(p.cpu, nullptr, uint64_t(R(1)), uint64_t(R(1)) + 7);
    ASSERT_TRUE(e);
    EXPECT_EQ(rangeGetUserData(e), &modelRegs[1]);
    EXPECT_FALSE(pcGetNextRegMapEntry(p.cpu, e, uint64_t(R(1)), uint64_t(R(1)) + 7));
    // Offsets are relative to the processor handle, and -1 wraps to the highest unsigned value.
    // The core's entry carries null user data, which tells it from a register's, so the entry
    // itself has to be checked first.
    e = pcGetNextRegMapEntry(p.cpu, nullptr, uint64_t(-1), uint64_t(-1));
    ASSERT_TRUE(e) << "the byte before the handle is the core's";
    EXPECT_EQ(rangeGetUserData(e), nullptr);
}

} // namespace
