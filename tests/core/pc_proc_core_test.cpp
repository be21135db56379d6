// The run state below the processor handle: the generated offsets for assembly agree with the C++
// declaration, and the handle reaches every field and the physical-info header.
#include "core/core_offsets.h"
#include "core/pc_proc_core.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcCoreLayout, GeneratedOffsetsMatchTheDeclaration) {
    EXPECT_EQ(PC_ASM_CORE_SIZE, (int)sizeof(pcProcCore));
    EXPECT_EQ(PC_ASM_CF_FP_ENV_CHANGED, PC_CF_FP_ENV_CHANGED);
    EXPECT_EQ(PC_OFF_RUN_ENTRY, -PC_CORE_SIZE);
    EXPECT_EQ(PC_OFF_COUNTDOWN, PC_CORE_OFF(countdown));
    EXPECT_EQ(PC_OFF_DEFERRED_COUNTDOWN, PC_CORE_OFF(deferredCountdown));
    EXPECT_EQ(PC_OFF_TARGET_COUNT, PC_CORE_OFF(targetCount));
    EXPECT_EQ(PC_OFF_SCRATCH, PC_CORE_OFF(scratch));
    EXPECT_EQ(PC_OFF_PC, PC_CORE_OFF(pc));
    EXPECT_EQ(PC_OFF_DICT, PC_CORE_OFF(dict));
    EXPECT_EQ(PC_OFF_TRACE_CACHE, PC_CORE_OFF(traceCache));
    EXPECT_EQ(PC_OFF_LIVE_RESUME, PC_CORE_OFF(liveResume));
    EXPECT_EQ(PC_OFF_POLY_KEY, PC_CORE_OFF(polyKey));
    EXPECT_EQ(PC_OFF_DELAY_BYTE, PC_CORE_OFF(delayByte));
    EXPECT_EQ(PC_OFF_FLAGS, PC_CORE_OFF(flags));
    EXPECT_EQ(PC_OFF_STOP_REASON, PC_CORE_OFF(stopReason));
    EXPECT_EQ(PC_OFF_WINDOW_BASE, -8);
    EXPECT_EQ(PC_OFF_PHYS_OFFSET, -PC_CORE_SIZE - 8);
    EXPECT_EQ(pcGetPhysicalInfoSize(), 24u);
}

TEST(ProcCoreLayout, FieldsBelowTheHandle) {
    alignas(16) uint8_t block[24 + sizeof(pcProcCore) + 64] = {};
    uint8_t *handle = block + 24 + sizeof(pcProcCore);
    vmiProcessorP h = reinterpret_cast<vmiProcessorP>(handle);
    pcProcCore *core = pcGetProcCore(h);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(core), block + 24);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(pcGetPhysicalInfo(h)), block);
    core->countdown = 0x12345678;
    core->stopReason = 17;
    core->windowBase = 0xABCD;
    core->polyKey = 0xBEEF;
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(handle + PC_OFF_COUNTDOWN), 0x12345678u);
    EXPECT_EQ(handle[PC_OFF_STOP_REASON], 17);
    EXPECT_EQ(*reinterpret_cast<uint64_t *>(handle - 8), 0xABCDu);
    EXPECT_EQ(*reinterpret_cast<uint16_t *>(handle + PC_OFF_POLY_KEY), 0xBEEFu);
    // A scratch value wider than 64 bits runs into the PC field.
    EXPECT_EQ(PC_OFF_PC, PC_OFF_SCRATCH + 8);
    // The countdown is within an 8-bit displacement of the handle.
    EXPECT_GE(PC_OFF_COUNTDOWN, -128);
    EXPECT_GE(PC_OFF_DEFERRED_COUNTDOWN, -128);
}

} // namespace
