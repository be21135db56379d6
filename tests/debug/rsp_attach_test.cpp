// gdb-multiarch attaching to a simulation that is already running: with --nowait the product runs
// its program (which loops until told to end) without a debugger, a gdb attaches, looks and
// leaves, and another comes and ends the program; and after a debugger that the product waited
// for has detached, the next one attaches to the running program. Also the gdb the product
// launches (--gdbconsole, through a stand-in terminal): its flags and its command file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "rsp_client.h"

namespace {

class RspAttach : public testing::Test {
  protected:
    void SetUp() override {
        if (!*ZLK_GDB) {
            GTEST_SKIP() << "gdb-multiarch is not installed";
        }
    }
    static std::vector<std::string> productArgs(std::vector<std::string> extra = {}) {
        std::vector<std::string> all = {"--variant", "RV64GC", "--program",
                                        ZLK_FOREVER, "--port", "0"};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
};

std::string context(const gdbRun &g, productProcess &p) {
    return "gdb:\n" + g.output + "\nproduct:\n" + p.output();
}

TEST_F(RspAttach, AGdbAttachesToARunningSimulationLeavesAndAnotherComesBack) {
    productProcess product(productArgs({"--nowait"}));
    uint32_t port = product.port();
    ASSERT_NE(port, 0u) << product.output();
    // The program runs on its own meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(product.running()) << product.output();

    gdbRun first = runGdb(ZLK_GDB, ZLK_FOREVER, port, {"bt", "print spins > 0", "detach"}, 60);
    std::string why = context(first, product);
    EXPECT_FALSE(first.timedOut) << why;
    EXPECT_EQ(first.status, 0) << why;
    EXPECT_NE(first.output.find("main () at "), std::string::npos) << why;
    EXPECT_NE(first.output.find("$1 = 1"), std::string::npos) << why;
    EXPECT_NE(first.output.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(product.running()) << "detached, the program runs on\n" << why;

    gdbRun second = runGdb(ZLK_GDB, ZLK_FOREVER, port, {"bt", "set var leave = 1", "detach"}, 60);
    why = context(second, product);
    EXPECT_FALSE(second.timedOut) << why;
    EXPECT_NE(second.output.find("main () at "), std::string::npos) << why;
    EXPECT_EQ(product.wait(60), 0) << "the program ends as the second gdb told it\n" << why;
}

TEST_F(RspAttach, AfterTheAwaitedGdbDetachesTheNextOneAttachesToTheRunningProgram) {
    productProcess product(productArgs());
    uint32_t port = product.port();
    ASSERT_NE(port, 0u) << product.output();
    gdbRun first =
        runGdb(ZLK_GDB, ZLK_FOREVER, port, {"break work", "continue", "delete", "detach"}, 60);
    std::string why = context(first, product);
    EXPECT_FALSE(first.timedOut) << why;
    EXPECT_NE(first.output.find("Breakpoint 1, work () at "), std::string::npos) << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(product.running()) << why;

    gdbRun second = runGdb(ZLK_GDB, ZLK_FOREVER, port,
                           {"print spins > 1000", "set var leave = 2", "detach"}, 60);
    why = context(second, product);
    EXPECT_FALSE(second.timedOut) << why;
    EXPECT_NE(second.output.find("$1 = 1"), std::string::npos) << why;
    EXPECT_EQ(product.wait(60), 1) << "status 5 of the program is a failed run\n" << why;
    EXPECT_NE(product.output().find("status 5"), std::string::npos) << why;
}

std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool anyCommandFile(const std::string &directory) {
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind("s_riscvZLKsim_cpu_", 0) == 0) {
            return true;
        }
    }
    return false;
}

// --gdbflags with several words reaches gdb as several arguments, split as a shell splits them
// (the command line has taken one level of quotes already: a backslash keeps a blank in a word).
TEST_F(RspAttach, TheLaunchedGdbGetsItsFlagsAsSeparateWords) {
    const char *terminal = "#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" > terminal.args\n"
                           "while [ \"$1\" != -e ]; do shift; done\n"
                           "shift\n"
                           "exec \"$@\" -batch -ex 'break work' -ex continue"
                           " -ex 'set var leave = 1' -ex delete -ex continue > window.log 2>&1\n";
    productProcess product({"--variant", "RV64GC", "--program", ZLK_FOREVER, "--gdbconsole",
                            "--gdbpath", ZLK_GDB, "--gdbflags",
                            "cpu=--nx -q --eval-command=print\\ 6*7"},
                           {"CORVANE_XTERM_PATH={dir}/terminal"}, {{"terminal", terminal}});
    int status = product.wait(60);
    std::string args = readText(product.directory().file("terminal.args"));
    std::string log = readText(product.directory().file("window.log"));
    std::string why = "terminal:\n" + args + "\ngdb:\n" + log + "\nproduct:\n" + product.output();
    EXPECT_NE(args.find("\n-e\n" ZLK_GDB "\n--nx\n-q\n--eval-command=print 6*7\n-n\n"),
              std::string::npos)
        << why;
    EXPECT_NE(log.find("$1 = 42"), std::string::npos) << why;
    EXPECT_EQ(status, 0) << why;
    EXPECT_FALSE(anyCommandFile(product.directory().path())) << why;
}

// A launched gdb that never connects ends the run, and its command file goes with it.
TEST_F(RspAttach, TheCommandFileOfAGdbThatNeverConnectsIsRemoved) {
    productProcess product({"--variant", "RV64GC", "--program", ZLK_FOREVER, "--gdbconsole"},
                           {"CORVANE_XTERM_PATH={dir}/terminal"},
                           {{"terminal", "#!/bin/sh\nexit 0\n"}});
    int status = product.wait(60);
    EXPECT_EQ(status, 1) << product.output();
    EXPECT_NE(product.output().find("(GDBT_DBGF) The debugger did not start or failed to connect."),
              std::string::npos)
        << product.output();
    EXPECT_FALSE(anyCommandFile(product.directory().path())) << product.output();
}

} // namespace
