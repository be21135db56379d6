// Portable signals with real faults handled through the context accessors, the fall-back
// policy for unhandled signals, and the interval timer.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <x86intrin.h>
#include <xmmintrin.h>

#include "common/test_support.h"
#include "host/tos_signal.h"
#include "host/tos_time.h"
#include "host/tos_timer.h"

// Each faulting instruction is 3 bytes long, so that a handler can step over it.
extern "C" int64_t zlkTestDivide(int64_t a, int64_t b);
// The loaded value is returned in RAX, so a handler that writes RAX and skips the load decides
// what the caller gets.
extern "C" int64_t zlkTestLoad(const int64_t *p);
// The operands arrive in XMM0 and XMM1 and are divided there, so both can be read from the signal
// context at the fault.
extern "C" double zlkTestFloatDivide(double a, double b);
// Written in assembly so that the faulting instruction, its length and its registers are known
// exactly. In the integer divide, cqo spreads the sign of RAX into RDX, because idiv divides the
// pair RDX:RAX.
asm(R"(
    .text
    .globl zlkTestDivide
    .type zlkTestDivide, @function
zlkTestDivide:
    mov %rdi, %rax
    cqo
    idiv %rsi
    ret
    .globl zlkTestLoad
    .type zlkTestLoad, @function
zlkTestLoad:
    mov (%rdi), %rax
    ret
    .globl zlkTestFloatDivide
    .type zlkTestFloatDivide, @function
zlkTestFloatDivide:
    divsd %xmm1, %xmm0
    ret
)");

namespace {

// Copies of what a handler found. The context is only valid while the handler runs, so the tests
// compare these values after it has returned.
struct Seen {
    tosNumericException code;
    void *faultAddress;
    uint64_t rip;
    double xmm0, xmm1;
    uint32_t mxcsr;
    uint16_t fcw;
    int calls;
};
// Handlers are plain functions without a user argument, so they pass their findings through this
// global, which the fixture clears before each test.
Seen seen;

// Treats the register as 64 bits wide. The x87 control word and MXCSR are narrower and are read
// through casts of their own.
uint64_t &reg(tosSigContextP c, uint32_t n) { return *static_cast<uint64_t *>(tosGetSigRegRef(c, n)); }

// Supplies a result for the failed division and steps over the 3 bytes of idiv, so execution
// resumes at the ret and the caller receives -1. Without the step the same division would fault
// again.
bool divideHandler(tosSignal signal, tosSigContextP c) {
    seen.calls++;
    seen.code = tosGetNumericException(c);
    seen.faultAddress = tosGetSigFaultAddress(c);
    seen.rip = reg(c, TOS_REG_RIP);
    seen.fcw = *static_cast<uint16_t *>(tosGetSigRegRef(c, TOS_REG_FCW));
    reg(c, 0) = uint64_t(-1);  // RAX: the quotient the caller sees
    reg(c, TOS_REG_RIP) += 3;
    return true;
}

bool loadHandler(tosSignal signal, tosSigContextP c) {
    seen.calls++;
    seen.code = tosGetNumericException(c);
    seen.faultAddress = tosGetSigFaultAddress(c);
    // Becomes the value the skipped load seems to have read.
    reg(c, 0) = 42;
    reg(c, TOS_REG_RIP) += 3;
    return true;
}

bool floatHandler(tosSignal signal, tosSigContextP c) {
    seen.calls++;
    seen.code = tosGetNumericException(c);
    memcpy(&seen.xmm0, tosGetSigRegRef(c, TOS_REG_XMM0), sizeof(double));
    memcpy(&seen.xmm1, tosGetSigRegRef(c, TOS_REG_XMM0 + 1), sizeof(double));
    auto *mxcsr = static_cast<uint32_t *>(tosGetSigRegRef(c, TOS_REG_MXCSR));
    // Saved before the change below, so the test sees the mask bits as they were at the fault. RIP
    // is left alone: the divide runs again with its exceptions masked and yields infinity.
    seen.mxcsr = *mxcsr;
    *mxcsr = (*mxcsr | 0x1f80) & ~0x3fu;  // mask every exception, clear the flags: retry
    return true;
}

class SignalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Installing a handler asserts that this has been called.
        tosSigInit();
        seen = Seen{};
    }
};

TEST_F(SignalTest, IntegerDivideByZeroResumesPastTheInstruction) {
    EXPECT_EQ(tosSigHandlerInstall(TOS_SIGFPE, divideHandler), nullptr);
    volatile int64_t zero = 0;
    EXPECT_EQ(zlkTestDivide(10, zero), -1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.code, TOS_NE_INT_DIV_ZERO);
    EXPECT_EQ(seen.faultAddress, nullptr);  // only for segmentation faults
    // RIP points at the faulting instruction, not past it, so the bytes there must be those of
    // idiv.
    const auto *code = reinterpret_cast<const uint8_t *>(seen.rip);
    EXPECT_EQ(code[0], 0x48);  // idiv %rsi
    EXPECT_EQ(code[1], 0xf7);
    EXPECT_EQ(code[2], 0xfe);
    EXPECT_EQ(seen.fcw & 0x3f, 0x3f);  // x87 exceptions masked as the host starts them
    // An ordinary division afterwards shows that the program goes on normally: 10 / 3 is 3, not
    // the handler's -1.
    EXPECT_EQ(zlkTestDivide(10, 3), 3);
    EXPECT_EQ(tosSigHandlerInstall(TOS_SIGFPE, nullptr), divideHandler);
}

TEST_F(SignalTest, FloatDivideByZeroSeenThroughSseState) {
    tosSigHandlerInstall(TOS_SIGFPE, floatHandler);
    // The handler leaves every exception masked in the restored context, so the old control value
    // is put back after the call.
    unsigned saved = _mm_getcsr();
    _mm_setcsr(saved & ~0x200u);  // unmask divide by zero
    volatile double zero = 0.0;
    double r = zlkTestFloatDivide(6.0, zero);
    _mm_setcsr(saved);
    EXPECT_TRUE(std::isinf(r));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.code, TOS_NE_FLT_DIV_ZERO);
    EXPECT_EQ(seen.xmm0, 6.0);
    EXPECT_EQ(seen.xmm1, 0.0);
    // Bit 0x200 is the divide-by-zero mask. Clear here means that the context holds the state at
    // the fault.
    EXPECT_EQ(seen.mxcsr & 0x200, 0u);
    tosSigHandlerInstall(TOS_SIGFPE, nullptr);
}

TEST_F(SignalTest, SegmentationFaultGivesTheDataAddress) {
    long page = sysconf(_SC_PAGESIZE);
    // A page without access rights makes the load fault reliably. The target lies 24 bytes into
    // it, so reporting only the start of the page would fail the test.
    void *none = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(none, MAP_FAILED);
    tosSigHandlerInstall(TOS_SIGSEGV, loadHandler);
    auto *target = static_cast<int64_t *>(none) + 3;
    EXPECT_EQ(zlkTestLoad(target), 42);
    EXPECT_EQ(seen.faultAddress, target);
    EXPECT_EQ(seen.code, TOS_NE_NOT_ARITHMETIC);
    tosSigHandlerInstall(TOS_SIGSEGV, nullptr);
    munmap(none, page);
}

TEST_F(SignalTest, RegisterReferencesCoverTheTable) {
    // Static because the handler must be a lambda without captures to become a function pointer.
    // It shows that the expectations inside really ran.
    static bool checked;
    checked = false;
    auto handler = [](tosSignal, tosSigContextP c) {
        ucontext_t *u = c->context;
        EXPECT_EQ(tosGetSigRegRef(c, 0), &u->uc_mcontext.gregs[REG_RAX]);
        EXPECT_EQ(tosGetSigRegRef(c, 3), &u->uc_mcontext.gregs[REG_RBX]);
        EXPECT_EQ(tosGetSigRegRef(c, 15), &u->uc_mcontext.gregs[REG_R15]);
        EXPECT_EQ(tosGetSigRegRef(c, 17), &u->uc_mcontext.gregs[REG_EFL]);
        EXPECT_EQ(tosGetSigRegRef(c, 19), &u->uc_mcontext.fpregs->swd);
        EXPECT_EQ(tosGetSigRegRef(c, 20), &u->uc_mcontext.fpregs->ftw);
        EXPECT_EQ(tosGetSigRegRef(c, 21), &u->uc_mcontext.fpregs->rip);
        EXPECT_EQ(tosGetSigRegRef(c, 22), &u->uc_mcontext.fpregs->_st[0]);
        EXPECT_EQ(tosGetSigRegRef(c, 29), &u->uc_mcontext.fpregs->_st[7]);
        EXPECT_EQ(tosGetSigRegRef(c, 46), &u->uc_mcontext.fpregs->_xmm[15]);
        // Number 46 is XMM15, so 47 is the first number past the table and must give null.
        EXPECT_EQ(tosGetSigRegRef(c, 47), nullptr);
        EXPECT_EQ(tosGetNumericException(c), TOS_NE_NOT_ARITHMETIC);
        // This signal concerns neither a child nor a file, so both accessors must answer 0.
        EXPECT_EQ(tosGetSigChildPid(c), 0);
        EXPECT_EQ(tosGetSigFile(c), 0);
        checked = true;
        return true;
    };
    tosSigHandlerInstall(TOS_SIGUSR2, handler);
    EXPECT_EQ(tosSigRaise(TOS_SIGUSR2), 0);
    EXPECT_TRUE(checked);
    tosSigHandlerInstall(TOS_SIGUSR2, nullptr);
}

TEST_F(SignalTest, NativeNumbers) {
    const int expect[] = {SIGSEGV, SIGFPE, SIGINT, SIGIO, SIGUSR1, SIGUSR2, SIGPROF, SIGCHLD};
    // The portable numbers run from 0 to 7 in the order of the list, so inserting one in the
    // middle would change what callers get.
    for (tosSignal s = 0; s < 8; s++) {
        EXPECT_EQ(tosSigGetNative(s), expect[s]);
    }
}

int previousCalls;
// Installed with sigaction before any portable handler, it counts the signals that are passed on.
void previousHandler(int) { previousCalls++; }

TEST_F(SignalTest, UnhandledSignalsGoToTheDispositionFoundFirst) {
    struct sigaction mine{}, now{};
    mine.sa_handler = previousHandler;
    // Must precede the first install, which remembers the native disposition it finds.
    sigaction(SIGUSR1, &mine, nullptr);
    previousCalls = 0;

    auto declines = [](tosSignal, tosSigContextP) { return false; };
    auto accepts = [](tosSignal, tosSigContextP) { return true; };
    EXPECT_EQ(tosSigHandlerInstall(TOS_SIGUSR1, declines), nullptr);
    tosSigRaise(TOS_SIGUSR1);
    EXPECT_EQ(previousCalls, 1);

    // A second handler keeps the disposition saved with the first.
    EXPECT_EQ(tosSigHandlerInstall(TOS_SIGUSR1, accepts), +declines);
    tosSigRaise(TOS_SIGUSR1);
    EXPECT_EQ(previousCalls, 1);

    // Removing the handler returns the last portable one and puts the remembered native
    // disposition back, which the sigaction query confirms.
    EXPECT_EQ(tosSigHandlerInstall(TOS_SIGUSR1, nullptr), +accepts);
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, previousHandler);

    // An ignored signal stays ignored when the handler declines it.
    signal(SIGUSR1, SIG_IGN);
    tosSigHandlerInstall(TOS_SIGUSR1, declines);
    // Coming back from the raise is the check itself: the default action of SIGUSR1 would have
    // ended the process.
    tosSigRaise(TOS_SIGUSR1);
    tosSigHandlerInstall(TOS_SIGUSR1, nullptr);
    signal(SIGUSR1, SIG_DFL);
}

TEST_F(SignalTest, UnhandledChildStatusIsIgnored) {
    // The default action for SIGCHLD is to discard it, unlike the other default actions, so
    // declining it must not count as an uncaught signal.
    signal(SIGCHLD, SIG_DFL);
    tosSigHandlerInstall(TOS_SIGCHLD, [](tosSignal, tosSigContextP) { return false; });
    EXPECT_EQ(tosSigRaise(TOS_SIGCHLD), 0);  // would abort if it were treated as uncaught
    tosSigHandlerInstall(TOS_SIGCHLD, nullptr);
}

TEST_F(SignalTest, ChildStatusThroughTheContext) {
    // Shared between the handler and the polling loop, hence atomic, and static because the lambda
    // cannot capture.
    static std::atomic<int> pid, status;
    pid = 0;
    status = -1;
    tosSigHandlerInstall(TOS_SIGCHLD, [](tosSignal, tosSigContextP c) {
        // The status is stored before the pid: the loop ends on the pid, so by then the status is
        // there too.
        status = tosGetSigChildStatus(c);
        pid = tosGetSigChildPid(c);
        return true;
    });
    pid_t child = fork();
    if (child == 0) {
        _exit(7);
    }
    // The loop is bounded, so a lost signal fails the test instead of hanging it.
    for (int i = 0; i < 100000 && pid == 0; i++) {
        tosUSleep(100);
    }
    EXPECT_EQ(pid.load(), child);
    EXPECT_EQ(status.load(), 7);
    // The handler only read the signal's data, so the child still has to be reaped.
    waitpid(child, nullptr, 0);
    tosSigHandlerInstall(TOS_SIGCHLD, nullptr);
}

using SignalDeathTest = SignalTest;

// Expects status 130, that is 128 + 2, the shell convention for a program ended by SIGINT.
TEST_F(SignalDeathTest, UnhandledInterruptEndsTheRunAsAFailure) {
    EXPECT_EXIT(
        {
            signal(SIGINT, SIG_DFL);
            tosSigHandlerInstall(TOS_SIGINT, [](tosSignal, tosSigContextP) { return false; });
            tosSigRaise(TOS_SIGINT);
        },
        ::testing::ExitedWithCode(128 + SIGINT), "");
}

TEST_F(SignalDeathTest, UnhandledSignalWithDefaultActionAborts) {
    EXPECT_EXIT(
        {
            unsetenv("CORVANE_LOOP_ON_FAULT");
            stdoutToStderr();
            signal(SIGUSR2, SIG_DFL);
            tosSigHandlerInstall(TOS_SIGUSR2, [](tosSignal, tosSigContextP) { return false; });
            tosSigRaise(TOS_SIGUSR2);
        },
        ::testing::ExitedWithCode(1), "Abort reached. \nUncaught Exception \\(SIGUSR2\\) at 0x");
}

// 8 is the first number after the eight portable signals.
TEST_F(SignalDeathTest, PortableNumberOutOfRangeAborts) {
    EXPECT_EXIT(
        {
            unsetenv("CORVANE_LOOP_ON_FAULT");
            stdoutToStderr();
            tosSigRaise(8);
        },
        ::testing::ExitedWithCode(1), "Abort reached. mapSigNum: unimplemented signal 8");
}

// Does not use the fixture, whose set-up would initialise the signal layer before the test begins.
TEST(SignalInitDeathTest, InstallingBeforeInitialisationIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, never initialised
    EXPECT_EXIT(
        {
            unsetenv("CORVANE_LOOP_ON_FAULT");
            stdoutToStderr();
            tosSigHandlerInstall(TOS_SIGUSR1, [](tosSignal, tosSigContextP) { return true; });
        },
        ::testing::ExitedWithCode(1), "Assertion failure : tosSigHandlerInstall: not initialized");
}

TEST(SignalMask, DisableBlocksAndEnableDelivers) {
    tosSigInit();
    static int delivered;
    delivered = 0;
    tosSigHandlerInstall(TOS_SIGUSR2, [](tosSignal, tosSigContextP) {
        delivered++;
        return true;
    });
    tosDisableSignals();
    // The signal stays pending while blocked, so nothing is counted until signals are enabled
    // again.
    tosSigRaise(TOS_SIGUSR2);
    EXPECT_EQ(delivered, 0);
    tosEnableSignals();
    EXPECT_EQ(delivered, 1);
    tosSigHandlerInstall(TOS_SIGUSR2, nullptr);
}

TEST(SignalDispositions, IgnoreSigPipeAndNoCldWait) {
    struct sigaction saved{}, now{};
    // The old SIGCHLD action is put back at the end, because with SA_NOCLDWAIT ended children
    // leave no status and later tests could not wait for theirs.
    sigaction(SIGCHLD, nullptr, &saved);
    tosIgnoreSigPipe();
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    tosNoCldWait();
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT);
    sigaction(SIGCHLD, &saved, nullptr);
}

// Atomic because the callback runs while the test is in the middle of other code.
std::atomic<int> ticks;
std::atomic<void *> tickUser;
void onTick(void *user) {
    // Stored before the count, so a test that has seen a tick also sees the pointer that came with
    // it.
    tickUser = user;
    ticks++;
}

TEST(Timer, FiresUntilStopped) {
    tosSigInit();
    tosTimer timer;
    tosTimerCreate(&timer);
    ticks = 0;
    int marker;
    tosTimerStart(&timer, onTick, &marker, 1000000);  // 1 ms
    // Polls with a limit, so a timer that never fires gives a failed expectation rather than an
    // endless wait.
    for (int i = 0; i < 20000 && ticks < 3; i++) {
        tosUSleep(1000);
    }
    EXPECT_GE(ticks.load(), 3);
    EXPECT_EQ(tickUser.load(), &marker);
    tosTimerStop(&timer);
    struct itimerspec left;
    // A remaining time of zero is how the system reports a timer that is not armed.
    timer_gettime(timer.id, &left);
    EXPECT_EQ(left.it_value.tv_sec, 0);
    EXPECT_EQ(left.it_value.tv_nsec, 0);
    tosTimerDelete(&timer);
    tosSigHandlerInstall(TOS_SIGPROF, nullptr);
}

// A blocking read that the timer interrupts many times resumes and returns the data.
TEST(Timer, InterruptedReadsResume) {
    tosSigInit();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    tosTimer timer;
    tosTimerCreate(&timer);
    ticks = 0;
    tosTimerStart(&timer, onTick, nullptr, 1000000); // 1 ms
    // POSIX timers are not inherited by a forked child, so its 50 ms sleep is not cut short by
    // ticks.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        usleep(50000);
        (void)!write(fds[1], "x", 1);
        _exit(0);
    }
    char c = 0;
    ssize_t n = read(fds[0], &c, 1);
    // Saved at once, as stopping the timer or waiting for the child may change errno.
    int error = errno;
    tosTimerStop(&timer);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(n, 1) << strerror(error);
    EXPECT_EQ(c, 'x');
    // About 50 ticks fit into the 50 ms that the read waits; asking for 5 leaves room for a busy
    // machine.
    EXPECT_GE(ticks.load(), 5) << "the read was interrupted by samples";
    tosTimerDelete(&timer);
    tosSigHandlerInstall(TOS_SIGPROF, nullptr);
    close(fds[0]);
    close(fds[1]);
}

TEST(Timer, StartingAnotherStopsTheCurrentOne) {
    tosSigInit();
    tosTimer first, second;
    tosTimerCreate(&first);
    tosTimerCreate(&second);
    tosTimerStart(&first, onTick, nullptr, 500000000);  // long enough not to fire here
    struct itimerspec left;
    timer_gettime(first.id, &left);
    // Shows that the first timer was armed, so the zeros read after the second start mean that it
    // was stopped.
    EXPECT_TRUE(left.it_value.tv_sec || left.it_value.tv_nsec);
    tosTimerStart(&second, onTick, nullptr, 500000000);
    timer_gettime(first.id, &left);
    EXPECT_EQ(left.it_value.tv_sec, 0);
    EXPECT_EQ(left.it_value.tv_nsec, 0);
    tosTimerStop(&second);
    tosTimerDelete(&first);
    tosTimerDelete(&second);
    tosSigHandlerInstall(TOS_SIGPROF, nullptr);
}

TEST(Rdtsc, RateMeasuredOnceAndElapsedRestarts) {
    double rate = rdtscTicksPerSecond();
    EXPECT_GT(rate, 0.0);
    // Exact equality of two doubles holds because the rate is kept; a second measurement would
    // differ in its last digits.
    EXPECT_EQ(rdtscTicksPerSecond(), rate);
    uint64_t last = 0;
    // Starting from 0 the interval of 1 has long passed, so the call answers true and stores the
    // current counter. The largest possible interval then cannot have passed.
    EXPECT_TRUE(rdtscElapsed(&last, 1));
    EXPECT_NE(last, 0u);
    EXPECT_FALSE(rdtscElapsed(&last, UINT64_MAX));
}

}  // namespace
