// gdb-multiarch debugging a peripheral program: a platform built from the project's libraries
// (pse_debug_host) runs a RISC-V processor beside the kit peripheral "ticker" and serves the
// debugger for the peripheral. Breakpoints in the peripheral's thread and in its bus callback
// stop it there, with its variables and stack; the run goes on after continue and ends after
// detach. With and without letting the debugger in before the peripheral's constructor runs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "rsp_client.h"

namespace {

const std::string peripheralDirectory = std::string(ZLK_PSE_DEBUG_PERIPHERALS) + "/ticker";
const std::string peripheral = peripheralDirectory + "/pse.pse";

// The line of the peripheral's source that carries the marker.
int lineOf(const std::string &marker) {
    std::ifstream in(ZLK_PSE_DEBUG_SOURCE);
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        if (line.find(marker) != std::string::npos) {
            return n;
        }
    }
    return 0;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

class PeripheralDebug : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!*ZLK_GDB) {
            GTEST_SKIP() << "gdb-multiarch is not installed";
        }
    }
};

TEST_P(PeripheralDebug, BreakpointsInAThreadAndACallbackStopThereAndTheRunGoesOn) {
    int thread = lineOf("/* thread line */");
    int callback = lineOf("/* callback line */");
    ASSERT_TRUE(thread && callback);
    std::vector<std::string> args = {ZLK_PSE_DEBUG_CPU, peripheralDirectory};
    if (GetParam()) {
        args.push_back("constructors");
    }
    productProcess host(args);
    uint32_t port = host.port();
    ASSERT_NE(port, 0u) << host.output();
    gdbRun g =
        runGdb(ZLK_GDB, peripheral, port,
               {"break ticker.c:" + std::to_string(thread), "continue", "print ticks", "bt",
                "continue", "print ticks", "delete", "break ticker.c:" + std::to_string(callback),
                "continue", "bt", "print reads", "continue", "print reads", "delete", "detach"},
               120);
    int status = host.wait(60);
    std::string why = "gdb:\n" + g.output + "\nhost:\n" + host.output();
    EXPECT_FALSE(g.timedOut) << why;
    EXPECT_EQ(g.status, 0) << why;
    EXPECT_EQ(count(g.output, "Breakpoint 1, ticker ("), 2u) << why;
    EXPECT_NE(g.output.find("$1 = 0\n"), std::string::npos) << why;
    EXPECT_NE(g.output.find("$2 = 1\n"), std::string::npos) << "the thread ran once more\n" << why;
    EXPECT_EQ(count(g.output, "Breakpoint 2, countRead ("), 2u) << why;
    EXPECT_NE(g.output.find("#0  countRead ("), std::string::npos) << why;
    // The callback counts the reads: the second stop saw one more.
    size_t first = g.output.find("$3 = "), second = g.output.find("$4 = ");
    ASSERT_NE(first, std::string::npos) << why;
    ASSERT_NE(second, std::string::npos) << why;
    EXPECT_EQ(std::stoul(g.output.substr(second + 5)), std::stoul(g.output.substr(first + 5)) + 1)
        << why;
    EXPECT_NE(g.output.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << why;
    // Detached, the platform runs to its stop time and ends well.
    EXPECT_EQ(status, 0) << why;
    EXPECT_NE(host.output().find("ticker|started|1\n"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Constructors, PeripheralDebug, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "BeforeConstructors" : "AtStart");
                         });

} // namespace
