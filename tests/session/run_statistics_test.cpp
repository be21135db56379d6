// The text of the run statistics.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "session/run_statistics.h"

namespace {

// The braces zero the fields not set here. The rate of 100e6 instructions per second is what
// prints as a nominal MIPS of 100.
nlStatsProcessor cpu(const char *name, uint64_t executed) {
    nlStatsProcessor p{};
    p.name = name;
    p.type = "riscv";
    p.variant = "RV64GC";
    p.ips = 100e6;
    p.finalPC = 0x80000104;
    p.executed = executed;
    return p;
}

// Runs the report and returns its text. The report also writes times to an array of five, so a
// local one stands in when the caller does not want them.
std::string show(const nlRunStats &stats, bool showStats = true, double *times = nullptr) {
    double local[5];
    return captureStdout(
        [&] { nlShowRunStatistics(stats, showStats, false, times ? times : local); });
}

// Compares the whole text, so spacing and line order count. The simulated MIPS divide by processor
// time, not elapsed time: 123,456,789 instructions in 1.5 + 0.5 seconds give 61.7, where the 4
// elapsed seconds would give 30.9.
TEST(RunStatistics, OneProcessorAndTheTimes) {
    nlRunStats stats{};
    stats.started = true;
    stats.user = 1.5;
    stats.system = 0.5;
    stats.elapsed = 4;
    stats.simulated = 0.25L;
    stats.processors.push_back(cpu("riscvZLKsim/cpu", 123456789));
    double times[5];
    std::string out = show(stats, true, times);
    EXPECT_EQ(out, "Info \n"
                   "Info ---------------------------------------------------\n"
                   "Info CPU 'riscvZLKsim/cpu' STATISTICS\n"
                   "Info   Type                  : riscv (RV64GC)\n"
                   "Info   Nominal MIPS          : 100\n"
                   "Info   Final program counter : 0x80000104\n"
                   "Info   Simulated instructions: 123,456,789\n"
                   "Info   Simulated MIPS        : 61.7\n"
                   "Info ---------------------------------------------------\n"
                   "Info \n"
                   "Info ---------------------------------------------------\n"
                   "Info SIMULATION TIME STATISTICS\n"
                   "Info   Simulated time        : 0.25 seconds\n"
                   "Info   User time             : 1.50 seconds\n"
                   "Info   System time           : 0.50 seconds\n"
                   "Info   Elapsed time          : 4.00 seconds\n"
                   "Info ---------------------------------------------------\n");
    // Index 2 holds user plus system time, 1.5 + 0.5, and index 4 the elapsed time.
    EXPECT_EQ(times[2], 2.0);
    EXPECT_EQ(times[4], 4.0);
}

// The total is 10 + 5 = 15. With 0.01 seconds of processor time the rate is replaced by a remark.
// The real time ratio uses elapsed time instead: 1 simulated second in 0.2 gives 5.00x.
TEST(RunStatistics, TwoProcessorsGetATotalAndShortRunsNoRate) {
    nlRunStats stats{};
    stats.started = true;
    stats.user = 0.01;
    stats.elapsed = 0.2;
    stats.simulated = 1;
    stats.processors.push_back(cpu("a", 10));
    stats.processors.push_back(cpu("b", 5));
    stats.processors.push_back(cpu("idle", 0));
    std::string out = show(stats);
    EXPECT_NE(out.find("Info TOTAL\nInfo   Simulated instructions: 15\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Simulated MIPS        : run too short for meaningful result"),
              std::string::npos);
    // The quotes are part of the search, so it looks for the name as a processor heading prints
    // it.
    EXPECT_EQ(out.find("'idle'"), std::string::npos) << "processors that ran nothing are left out";
    EXPECT_NE(out.find("Real time ratio       : 5.00x faster"), std::string::npos);
}

TEST(RunStatistics, WithoutTheStatisticsOptionOnlyWarningsArePrinted) {
    nlRunStats stats{};
    stats.processors.push_back(cpu("a", 10));
    // A processor with executed instructions is present, so the empty output comes from the option
    // and not from a lack of data.
    EXPECT_EQ(show(stats, false), "");
    // The warning depends on this field and is printed even with statistics turned off.
    stats.conservativeMode = true;
    std::string out = show(stats, false);
    EXPECT_NE(
        out.find("Warning (PC_VNMC2) 3. Set environment variable CORVANE_VOLATILENATIVEMEMCHECK=1"),
        std::string::npos);
}

// The bracketed text appears just for the peripheral with terminations, and each count picks its
// own singular or plural: "2 terminated threads, 1 terminated callback". Setting thread changes
// the label to "PSE THREAD".
TEST(RunStatistics, PeripheralTimesNameTheirTerminations) {
    nlRunStats stats{};
    nlStatsPeripheral uart{};
    uart.name = "uart";
    uart.elapsed = 1.25;
    uart.terminatedThreads = 2;
    uart.terminatedCallbacks = 1;
    // Its elapsed time stays zero from the braces, and the line is still printed, as 0.00 seconds.
    nlStatsPeripheral plain{};
    plain.name = "timer";
    plain.thread = true;
    stats.peripherals = {uart, plain};
    std::string out = show(stats);
    EXPECT_NE(
        out.find(
            "Info    1.25 seconds: PSE 'uart' (and 2 terminated threads, 1 terminated callback)\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("Info    0.00 seconds: PSE THREAD 'timer'\n"), std::string::npos);
}

} // namespace
