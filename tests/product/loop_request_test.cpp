// Stop requests that reach a loop running in its block's host code: SIGINT delivered to the
// simulation thread while hotloop.S (built with ITER=0x7fffffff, minutes of looping) loops stops it
// long before its quantum ends, at an instruction boundary where the instruction count, the PC and
// the loop counter agree, every time.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "common/test_support.h"
#include "memory/watchpoint.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/runtime_control.h"

#include "loop_platform.h"

namespace {

const std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/hotmax.elf";
constexpr uint64_t ITER = 0x7fffffff;
constexpr uint64_t START = 2;      // li t0, ITER: lui and addi
constexpr uint32_t LOOP = 0x1008;  // the first xor
constexpr uint64_t BODY = 10;      // 8 xor, addi t0 (the ninth), bnez
constexpr unsigned T0 = 5;

// After n instructions inside the loop: the PC is n's place in the body and t0 has counted every
// iteration whose addi ran.
void expectLoopState(nlProcessorP cpu) {
    uint64_t n = opiProcessorICount(cpu);
    ASSERT_GE(n, START);
    uint64_t i = (n - START) / BODY, k = (n - START) % BODY;
    EXPECT_EQ(opProcessorPC(cpu), LOOP + 4 * k) << "icount " << n;
    EXPECT_EQ(loopPlatform::reg(cpu, T0), uint32_t(ITER - i - (k == 9))) << "icount " << n;
}

TEST(LoopRequests, SigintStopsAHostLoopAtOnceWithTheExactCount) {
    nlModuleP root = nullptr;
    nlProcessorP cpu = nullptr;
    // A quantum far longer than the program: only the request can end a run early.
    nlParamP params = opParamBoolSet(nullptr, "stoponcontrolc", true);
    params = opParamDoubleSet(params, "quantum", 100);
    loopPlatform::build(program, root, cpu, params);

    // Into the loop first: the handler is installed and the loop translated.
    opProcessorBreakpointICountSet(cpu, 1000);
    opRootModuleSimulate(root);
    ASSERT_EQ(loopPlatform::stopReason(cpu), PC_SR_BP_ICOUNT);
    expectLoopState(cpu);

    pthread_t simulation = pthread_self();
    uint64_t last = opiProcessorICount(cpu);
    const uint64_t first = last;
    for (int delay : {20, 3, 11, 1, 7, 2, 13, 5}) {
        SCOPED_TRACE(testing::Message() << "SIGINT after " << delay << " ms");
        std::thread raiser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            pthread_kill(simulation, SIGINT);
        });
        opRootModuleSimulate(root);
        raiser.join();
        EXPECT_EQ(loopPlatform::stopReason(cpu), PC_SR_INTERRUPT_CONTROL);
        expectLoopState(cpu);
        // On a loaded host the signal may come before the run has begun: a stop at once.
        EXPECT_GE(opiProcessorICount(cpu), last);
        // Billions of instructions short of the quantum's end.
        EXPECT_LT(opiProcessorICount(cpu) - last, 2000000000u);
        last = opiProcessorICount(cpu);
    }
    EXPECT_GT(last, first);

    // The loop goes on from where the requests left it: five iterations to its end.
    uint64_t at = opiProcessorICount(cpu);
    uint32_t five = 5;
    opProcessorBreakpointICountSet(cpu, BODY - (at - START) % BODY);
    opRootModuleSimulate(root);
    ASSERT_EQ(opProcessorPC(cpu), LOOP);
    ASSERT_TRUE(opiProcessorRegWriteByName(cpu, "t0", &five));
    opRootModuleSimulate(root);
    EXPECT_EQ(loopPlatform::reg(cpu, T0), 0u);
    EXPECT_EQ(opiProcessorICount(cpu), at + BODY - (at - START) % BODY + 5 * BODY + 3);
    opSessionTerminate();
}

} // namespace
