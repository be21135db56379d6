// The debug interface's control of processors against stand-ins of the processor core: which
// core operation each one chooses. The same operations on the real engine are tested with the
// product's platforms (tests/product/debug_control_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "session/debug_control.h"
#include "session/debug_watch_ext.h"
#include "session_platform.h"

namespace {

// The core as these tests see it.
struct fakeCore {
    // Apart from a test's own starting value, this changes only by the masks passed to the flag
    // functions below, so it shows exactly which bits were touched.
    uint8_t flags = 0;
    bool hasPCRegister = false;
    // Given out only while hasPCRegister is set.
    vmiRegInfo pcRegister = {};
    std::map<std::string, vmiRegInfo> registers;
    // Keyed by the address of the description, not by the register's name. The addresses stay
    // valid during a test because adding registers to the map does not move those already in it.
    std::map<const vmiRegInfo *, uint64_t> values;
    uint64_t corePC = 0;
    // All ones until a disassembly stores the form it was given.
    uint32_t disassembledForm = ~0u;
} core;

} // namespace

void sessExtSetAddressBreakpoint(vmiProcessorP, uint64_t) {}
bool sessExtClearAddressBreakpoint(vmiProcessorP, uint64_t) { return false; }
void sessExtSetRelativeICountBreakpoint(vmiProcessorP, uint64_t) {}
void sessExtClearICountBreakpoint(vmiProcessorP) {}
void sessExtSetProcessorFlag(vmiProcessorP, uint8_t bits) { core.flags |= bits; }
// The complement is widened to int, so it is cut back to 8 bits: clearing 0x01 from 0x21 masks
// with 0xfe and leaves 0x20.
void sessExtClearProcessorFlag(vmiProcessorP, uint8_t bits) { core.flags &= uint8_t(~bits); }
bool sessExtGetProcessorFlag(vmiProcessorP, uint8_t bits) { return core.flags & bits; }
uint64_t sessExtFullPC(vmiProcessorP) { return core.corePC; }
bool sessExtInDelaySlot(vmiProcessorP) { return false; }
uint64_t sessExtNextInstruction(vmiProcessorP, uint64_t address) { return address + 4; }
bool sessExtFaultAddress(vmiProcessorP, uint64_t *) { return false; }
void sessExtSetPC(vmiProcessorP, uint64_t pc) { core.corePC = pc; }
vmiRegInfoCP sessExtRegByUsage(vmiProcessorP, uint32_t usage) {
    // Null makes opiProcessorPCSet fall back to sessExtSetPC.
    return usage == vmi_REG_PC && core.hasPCRegister ? &core.pcRegister : nullptr;
}
vmiRegInfoCP sessExtRegByName(vmiProcessorP, const char *name) {
    auto found = core.registers.find(name);
    return found == core.registers.end() ? nullptr : &found->second;
}
bool sessExtReadReg(vmiProcessorP, vmiRegInfoCP reg, void *buffer) {
    // The width is rounded up to whole bytes, so 32 bits copy 4; a register may have at most 64
    // bits, the size of a stored value. Reading a register that was never written adds a zero
    // entry for it.
    memcpy(buffer, &core.values[reg], (reg->bits + 7) / 8);
    return true;
}
bool sessExtWriteReg(vmiProcessorP, vmiRegInfoCP reg, const void *buffer) {
    // Starts at zero so that the bytes above the register's width are defined and the value can be
    // compared as a 64-bit number.
    uint64_t value = 0;
    memcpy(&value, buffer, (reg->bits + 7) / 8);
    core.values[reg] = value;
    return true;
}
void sessExtDumpRegisters(vmiProcessorP) {}
const char *sessExtDisassemble(vmiProcessorP, uint64_t, uint32_t form) {
    core.disassembledForm = form;
    return "nop";
}

namespace {

struct DebugControl : ::testing::Test {
    TestPlatform platform;
    nlProcessorP cpu = nullptr;
    void SetUp() override {
        // Drops everything the previous test left in the shared core, so it must come before the
        // registers are described.
        core = fakeCore();
        core.pcRegister.name = "pc";
        core.pcRegister.bits = 32;
        core.registers["a0"].name = "a0";
        core.registers["a0"].bits = 32;
        cpu = platform.processor(platform.root("top"), "cpu");
    }
};

// One flag bit of the core's, shared with the scheduler's own freeze bit.
TEST_F(DebugControl, FreezingIsTheUsersFlagBitOnly) {
    // The other bit is set first to show that it survives. Two freezes give 0x21 and one unfreeze
    // gives 0x20 again, so freezing sets a bit and does not count.
    core.flags = 0x20;
    opiProcessorFreeze(cpu);
    opiProcessorFreeze(cpu);
    EXPECT_EQ(core.flags, 0x21);
    EXPECT_TRUE(opiProcessorFrozen(cpu));
    opiProcessorUnfreeze(cpu);
    EXPECT_FALSE(opiProcessorFrozen(cpu));
    EXPECT_EQ(core.flags, 0x20);
}

TEST_F(DebugControl, TheProgramCounterIsSetThroughTheModelsRegisterWhenThereIsOne) {
    opiProcessorPCSet(cpu, 0x80001000);
    EXPECT_EQ(core.corePC, 0x80001000u);
    // No register was written, so the value went straight to the core.
    EXPECT_TRUE(core.values.empty());

    core.hasPCRegister = true;
    // Cleared so that the zero checked below proves the direct route was not taken as well.
    core.corePC = 0;
    opiProcessorPCSet(cpu, 0x80002000);
    EXPECT_EQ(core.values[&core.pcRegister], 0x80002000u);
    EXPECT_EQ(core.corePC, 0u);
}

TEST_F(DebugControl, UnknownDisassemblyFormsAreTheNormalOne) {
    const struct {
        uint32_t asked, passed;
    } forms[] = {{NL_DSA_NORMAL, NL_DSA_NORMAL}, {NL_DSA_UNCOOKED, NL_DSA_UNCOOKED},
                 {NL_DSA_BASE, NL_DSA_BASE},     {NL_DSA_MODEL, NL_DSA_MODEL},
                 {3, NL_DSA_NORMAL},             {7, NL_DSA_NORMAL},
                 {0x80000001, NL_DSA_NORMAL}};
    for (const auto &f : forms) {
        EXPECT_STREQ(opiProcessorDisassemble(cpu, 0x1000, f.asked), "nop");
        EXPECT_EQ(core.disassembledForm, f.passed) << f.asked;
    }
}

TEST_F(DebugControl, RegistersByNameAreFoundOrRefused) {
    uint32_t value = 0x12345678;
    EXPECT_TRUE(opiProcessorRegWriteByName(cpu, "a0", &value));
    uint32_t read = 0;
    EXPECT_TRUE(opiProcessorRegReadByName(cpu, "a0", &read));
    EXPECT_EQ(read, value);
    EXPECT_FALSE(opiProcessorRegReadByName(cpu, "nosuch", &read));
    EXPECT_FALSE(opiProcessorRegWriteByName(cpu, "nosuch", &value));
    // Only a0 has an entry: the refused names stopped at the lookup, since reaching the read or
    // write function would have added another.
    EXPECT_EQ(core.values.size(), 1u);
}

} // namespace
