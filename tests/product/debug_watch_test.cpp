// Watchpoints of the debug interface on a platform built in this process with the whole engine
// and the built-in RISC-V model and proxy kernel, running programs/trace.S: memory watchpoints
// stop the run after the access they watch, register watchpoints after the instruction that
// changed or wrote the register, and the triggered list, the queries and reset tell the
// harness what happened.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "builtin_images.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_registers.h"
#include "memory/watchpoint.h"
#include "platform/op.h"
#include "session/debug_watch.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "vmi/model_attrs.h"

namespace {

const std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/trace.elf";
constexpr uint64_t VALUE = 0x2024; // the word trace.S stores and loads

struct access {
    nlProcessorP processor;
    nlWatchpointP watchpoint;
    uint64_t address, va;
    uint32_t bytes, value;
};
std::vector<access> seen;
bool ignoreAccesses = false;

bool recordAccess(nlProcessorP processor, nlWatchpointP watchpoint, uint64_t address,
                  uint64_t va, uint32_t bytes, void *, void *value) {
    access a = {processor, watchpoint, address, va, bytes, 0};
    memcpy(&a.value, value, bytes < 4 ? bytes : 4);
    seen.push_back(a);
    return ignoreAccesses;
}

struct DebugWatch : ::testing::Test {
    static nlModuleP root;
    static nlProcessorP cpu;

    static void SetUpTestSuite() {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
        const opBusConnection cpuBuses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
        nlParamP params = opParamEnumSet(nullptr, "variant", "RV32I");
        params = opParamBoolSet(params, "defaultsemihost", true);
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        ASSERT_TRUE(model);
        cpu = opProcessorNew(root, model, "cpu", &cpuConnections, params);
        ASSERT_TRUE(cpu);
        const opBusConnection ramBuses[] = {{bus, "sp1", 0, 0xffffffff, 1, 0}, {}};
        const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
        opMemoryNew(root, "ram", 7, 0xffffffff, &ramConnections, nullptr);
        ASSERT_TRUE(opProcessorApplicationLoad(cpu, program.c_str(),
                                               NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
        opRootModulePreSimulate(root);
    }
    static void TearDownTestSuite() { opSessionTerminate(); }

};
nlModuleP DebugWatch::root;
nlProcessorP DebugWatch::cpu;

// One simulation taken from stop to stop: a write watchpoint stops after the store, a register
// change after the load (which an access watchpoint lets pass), a written register after an
// instruction that writes it with the value it had.
void writeWatchpointStopsAfterTheStore(nlModuleP root, nlProcessorP cpu);
void registerChangeStopsAfterTheLoad(nlModuleP root, nlProcessorP cpu);
void writtenRegisterStopsWhenItsValueStaysTheSame(nlModuleP root, nlProcessorP cpu);

TEST_F(DebugWatch, EachWatchpointStopsTheRunAfterWhatItWatches) {
    {
        SCOPED_TRACE("write watchpoint");
        writeWatchpointStopsAfterTheStore(root, cpu);
    }
    {
        SCOPED_TRACE("register change");
        registerChangeStopsAfterTheLoad(root, cpu);
    }
    {
        SCOPED_TRACE("written register");
        writtenRegisterStopsWhenItsValueStaysTheSame(root, cpu);
    }
}

uint64_t pcOf(nlProcessorP cpu) { return pcGetPC(opiProcessorData(cpu), nullptr); }
vmiRegInfoCP regOf(nlProcessorP cpu, const char *name) {
    return pcGetRegDescByName(opiProcessorData(cpu), name, 0);
}

void writeWatchpointStopsAfterTheStore(nlModuleP root, nlProcessorP cpu) {
    nlWatchpointP read = opiProcessorReadWatchpointNew(cpu, false, VALUE, VALUE + 3, nullptr,
                                                       recordAccess);
    nlWatchpointP write = opiProcessorWriteWatchpointNew(cpu, false, VALUE, VALUE + 1,
                                                         &seen, recordAccess);
    ASSERT_TRUE(read && write);
    EXPECT_EQ(opiWatchpointType(write), uint32_t(NL_WP_MEM_WRITE));
    EXPECT_EQ(opiWatchpointAddressLo(write), VALUE);
    EXPECT_EQ(opiWatchpointAddressHi(write), VALUE + 1);
    EXPECT_EQ(opiWatchpointUserData(write), &seen);
    EXPECT_EQ(opiWatchpointRegCurrentValue(write), nullptr);
    EXPECT_EQ(opiWatchpointReg(write), nullptr);
    EXPECT_EQ(opiRootModuleWatchpointNext(root), nullptr);

    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    // sw t1,0(t2) at 0x1010 wrote 8 to the word; the callback is told of the part in its
    // range. The read watchpoint saw nothing yet.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].processor, cpu);
    EXPECT_EQ(seen[0].watchpoint, write);
    EXPECT_EQ(seen[0].address, VALUE);
    EXPECT_EQ(seen[0].bytes, 2u);
    EXPECT_EQ(seen[0].value, 8u);
    EXPECT_EQ(pcOf(cpu), 0x1014u);
    EXPECT_EQ(opiRootModuleWatchpointNext(root), write);
    EXPECT_EQ(nlTriggeredWatchpointFirst(opiProcessorData(cpu), root), write);
    EXPECT_EQ(nlTriggeredWatchpointNext(root, write), nullptr);
    EXPECT_EQ(opiWatchpointTriggeredBy(write), cpu);
    EXPECT_EQ(opiWatchpointTriggeredBy(read), nullptr);

    opiWatchpointReset(write);
    EXPECT_EQ(opiRootModuleWatchpointNext(root), nullptr);
    EXPECT_EQ(opiWatchpointTriggeredBy(write), nullptr);
    opiWatchpointDelete(write);
    opiWatchpointDelete(read);
    seen.clear();
}

void registerChangeStopsAfterTheLoad(nlModuleP root, nlProcessorP cpu) {
    // The load is seen by the access watchpoint, whose callback lets it pass.
    ignoreAccesses = true;
    nlWatchpointP access = opiProcessorAccessWatchpointNew(cpu, false, VALUE, VALUE + 3, nullptr,
                                                           recordAccess);
    nlWatchpointP t3 = opiProcessorRegWatchpointNew(cpu, regOf(cpu, "t3"), NL_RWP_CHANGE, nullptr, nullptr);
    ASSERT_TRUE(access && t3);
    EXPECT_EQ(opiWatchpointType(t3), uint32_t(NL_WP_REG));
    EXPECT_EQ(opiWatchpointReg(t3), regOf(cpu, "t3"));

    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].watchpoint, access);
    EXPECT_EQ(seen[0].value, 8u);
    EXPECT_EQ(pcOf(cpu), 0x1018u);
    EXPECT_EQ(opiRootModuleWatchpointNext(root), t3);
    EXPECT_EQ(opiWatchpointTriggeredBy(t3), cpu);
    uint32_t now, before;
    memcpy(&now, opiWatchpointRegCurrentValue(t3), 4);
    memcpy(&before, opiWatchpointRegPreviousValue(t3), 4);
    EXPECT_EQ(now, 8u);
    EXPECT_EQ(before, 0u);
    // Reset takes the new value as the old one.
    opiWatchpointReset(t3);
    memcpy(&before, opiWatchpointRegPreviousValue(t3), 4);
    EXPECT_EQ(before, 8u);
    opiWatchpointDelete(t3);
    opiWatchpointDelete(access);
    ignoreAccesses = false;
    seen.clear();
}

void writtenRegisterStopsWhenItsValueStaysTheSame(nlModuleP root, nlProcessorP cpu) {
    // li a0,0 at 0x1018 writes 0 over 0: a change watchpoint on a0 stays quiet, a written one
    // fires. Accepted changes never stop.
    int accepted = 0;
    nlWatchpointP change = opiProcessorRegWatchpointNew(cpu, regOf(cpu, "a0"), NL_RWP_CHANGE, nullptr, nullptr);
    nlWatchpointP written = opiProcessorRegWatchpointNew(cpu, regOf(cpu, "a0"), NL_RWP_WRITTEN, nullptr, nullptr);
    nlWatchpointP a7 = opiProcessorRegWatchpointNew(
        cpu, regOf(cpu, "a7"), NL_RWP_CHANGE, &accepted,
        [](nlWatchpointP, nlProcessorP processor, void *user) {
            EXPECT_EQ(processor, DebugWatch::cpu);
            ++*static_cast<int *>(user);
            return true;
        });
    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    EXPECT_EQ(pcOf(cpu), 0x101cu);
    EXPECT_EQ(opiRootModuleWatchpointNext(root), written);
    EXPECT_EQ(nlTriggeredWatchpointNext(root, written), nullptr);
    EXPECT_EQ(accepted, 0);
    opiWatchpointReset(written);
    opiWatchpointDelete(change);
    opiWatchpointDelete(written);

    // To the end: li a7,93 is accepted by its callback, and the program exits.
    opRootModuleSimulate(root);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(opiRootModuleWatchpointNext(root), nullptr);
    opiWatchpointDelete(a7);
}

TEST_F(DebugWatch, TheDebuggersWatchpointIsOnTheRootsGlobalList) {
    EXPECT_EQ(opiWatchpointTriggeredList(root)->next, opiWatchpointTriggeredList(root));
    nlWatchpointP debuggers = nlWatchpointAdd(opiProcessorData(cpu), 'w', 0x10, 0x13, 0, 0, false);
    ASSERT_TRUE(debuggers);
    EXPECT_EQ(opiWatchpointType(debuggers), uint32_t(NL_WP_MEM_WRITE));
    // The watchpoint is on the root's global list.
    bool listed = false;
    wpListNode *global = opiWatchpointGlobalList(root);
    for (wpListNode *n = global->next; n != global; n = n->next) {
        listed |= n->owner == debuggers;
    }
    EXPECT_TRUE(listed);
    opiWatchpointDelete(debuggers);
}

} // namespace
