// Loops whose store steps up through the top of the address space and wraps to address 0, then
// down through address 0 to the top, on a platform built in this process with the whole engine
// and the built-in RISC-V model, running programs/toploop.S over RAM that fills the whole bus. The
// bound up to which a store's base is served by its range entry never lets a base that wrapped
// through: a write watchpoint just past the wrap stops each run just after the store into it.
#include <gtest/gtest.h>

#include <string>

#include "common/test_support.h"
#include "memory/watchpoint.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/runtime_control.h"

#include "loop_platform.h"

namespace {

using loopPlatform::recordStore;
using loopPlatform::reg;
using loopPlatform::stored;

enum : unsigned { T1 = 6, A0 = 10, A1, A2 };

struct TopLoopState : loopPlatform::LoopSuite<TopLoopState> {
    static loopPlatform::Options options() { return {"toploop"}; }
};

TEST_F(TopLoopState, StoresAfterTheWrapMeetTheirWatchpoints) {
    stored.clear();
    nlWatchpointP write = opiProcessorWriteWatchpointNew(cpu, false, 4, 7, nullptr, recordStore);
    ASSERT_TRUE(write);
    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    // Six stores done (0xfffffff0 to 0xfffffffc, 0 and 4), the base not yet stepped past 4.
    EXPECT_EQ(opProcessorPC(cpu), 0x1010u);
    EXPECT_EQ(opiProcessorICount(cpu), 3u + 5 * 4 + 1);
    EXPECT_EQ(reg(cpu, A1), 4u);
    EXPECT_EQ(reg(cpu, A2), 3u);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.back(), 0x55u);
    opiWatchpointDelete(write);

    // The loop stepping down wraps the other way: a watchpoint on the word at 0xfffffff4 stops
    // the run just after its seventh store.
    stored.clear();
    write =
        opiProcessorWriteWatchpointNew(cpu, false, 0xfffffff4, 0xfffffff7, nullptr, recordStore);
    ASSERT_TRUE(write);
    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    EXPECT_EQ(opProcessorPC(cpu), 0x102cu);
    EXPECT_EQ(opiProcessorICount(cpu), 3u + 8 * 4 + 3 + 6 * 4 + 1);
    EXPECT_EQ(reg(cpu, A1), 0xfffffff4u);
    EXPECT_EQ(reg(cpu, A2), 2u);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.back(), 0x66u);
    opiWatchpointDelete(write);

    opRootModuleSimulate(root);
    EXPECT_EQ(reg(cpu, A1), 0xffffffecu);
    EXPECT_EQ(reg(cpu, A2), 0u);
    for (uint32_t a : {0xfffffff0u, 0xfffffff8u, 0xfffffffcu, 0u, 12u}) {
        uint32_t v = 0;
        EXPECT_TRUE(opProcessorRead(cpu, a, &v, 4, 1, false, NL_HOSTENDIAN_TARGET));
        EXPECT_EQ(v, 0x66u) << "at 0x" << std::hex << a;
    }
}

} // namespace
