// The command interpreter on the real product with the built-in RISC-V model: a script given with
// --script calls model commands of the processor and of an extension library, reads registers
// and runs the processor for a number of instructions; the interactive console of --console
// driven through a pseudo-terminal (line editing, history, a model command, an unknown command,
// exit, end of input).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "product_runner.h"

namespace {

const std::string hello = ZLK_HELLO;
const std::string library = ZLK_COMMAND_LIBRARY;

std::vector<std::string> baseArguments() {
    return {"--variant", "RV64GC", "--program", hello, "--nobanner",
            "--extlib",  "cpu=" + library};
}

std::string writeScript(const scratchDir &dir, const std::string &text) {
    std::string path = dir.file("run.tcl");
    std::ofstream(path) << text;
    return path;
}

TEST(ProductScript, ModelCommandsRegistersAndInstructionCounts) {
    scratchDir dir;
    std::string script = writeScript(dir, R"(
puts "start [icount] [readregister -register pc]"
puts "show: [show -x y]"
puts "set: [::riscvZLKsim::cpu::_intercept_0::set -times 3 -label hi]"
puts "show again: [show -processor cpu a]"
puts "isync: <[isync -addresslo 0x80000000 -addresshi 0x80000100]>"
puts "reason: [simulate -instructions 25]"
set pc [readregister -register pc]
puts "after [icount] [expr {$pc != 0x80000000}]"
puts "reason: [simulate -instructions 25]"
puts "after [icount]"
puts "end: [simulate]"
)");
    std::vector<std::string> args = baseArguments();
    args.insert(args.end(), {"--script", script});
    productRun run = runProductFor(args, dir.path(), 60);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.output;
    const char *expected[] = {
        "start 0 0x0000000080000000\n",
        "show: show riscvZLKsim/cpu times=0 label=- show -x y\n",
        "set: set riscvZLKsim/cpu times=3 label=hi\n",
        "show again: show riscvZLKsim/cpu times=3 label=hi show a\n",
        "isync: <>\n",
        "reason: Scheduler has expired\n",
        "after 25 1\n",
        "after 50\n",
        "Hello from RISC-V (64-bit)\n",
        "end: Simulation has finished\n",
    };
    size_t at = 0;
    for (const char *line : expected) {
        size_t found = run.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n"
                                            << run.output;
        at = found + strlen(line);
    }
    // The library's short name "set" is Tcl's own command: only its full name reaches it.
    EXPECT_NE(run.output.find("Warning (TCL_NSF) No short form of command 'set' is available "
                              "because it clashes with a TCL command"),
              std::string::npos)
        << run.output;
}

// simulate runs instructions as icount and the statistics count them: executed ones. The
// program's instruction page faults take an instruction's time each without executing one.
TEST(ProductScript, SimulateRunsTheInstructionsThatIcountCounts) {
    scratchDir dir;
    std::string script = writeScript(dir, R"(
simulate -instructions 100
puts "after [icount]"
simulate -instructions 150
puts "after [icount]"
)");
    std::string program = hello.substr(0, hello.rfind('/')) + "/sv_tvec.rv64.elf";
    productRun run = runProductFor({"--variant", "RV64GC", "--program", program, "--nobanner",
                                    "--override", "riscvZLKsim/cpu/simulateexceptions=T",
                                    "--script", script},
                                   dir.path(), 60);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("after 100\nafter 250\n"), std::string::npos) << run.output;
}

TEST(ProductScript, ErrorsNameTheLineAndEndTheRunWithStatusOne) {
    scratchDir dir;
    std::string script = writeScript(dir, "puts one\nsimulate -instructions lots\nputs two\n");
    std::vector<std::string> args = baseArguments();
    args.insert(args.end(), {"--script", script});
    productRun run = runProductFor(args, dir.path(), 60);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("one\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Error (TCL_AE) Error in format of argument to -instructions. "
                              "Expected a long integer."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("two\n"), std::string::npos) << run.output;

    script = writeScript(dir, "puts [readregister -register nosuch]\n");
    args = baseArguments();
    args.insert(args.end(), {"--script", script});
    run = runProductFor(args, dir.path(), 60);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Error (FP_RNF) Register 'nosuch' not found"), std::string::npos)
        << run.output;

    args = baseArguments();
    args.insert(args.end(), {"--script", dir.file("missing.tcl")});
    run = runProductFor(args, dir.path(), 60);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Error (TCL_FNF) File '" + dir.file("missing.tcl") + "' not found"),
              std::string::npos)
        << run.output;
}

TEST(ProductScript, ExitWithAStatusEndsTheScript) {
    scratchDir dir;
    std::string script = writeScript(dir, "puts one\nexit 2\nputs two\n");
    std::vector<std::string> args = baseArguments();
    args.insert(args.end(), {"--script", script});
    productRun run = runProductFor(args, dir.path(), 60);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Error (TCL_EXE) tcl exit called with 2"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("two\n"), std::string::npos) << run.output;
}

// ---------------------------------------------------------------------------------------------
// The console on a pseudo-terminal.

struct ConsoleRun {
    pid_t pid = -1;
    int master = -1;
    std::string seen; // everything the product wrote

    explicit ConsoleRun(const std::string &directory,
                        std::vector<std::string> args = baseArguments()) {
        args.push_back("--console");
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            if (chdir(directory.c_str()) != 0) {
                _exit(127);
            }
            setenv("TERM", "xterm", 1);
            setenv("CORVANE_VLNV", ZLK_PRODUCT_LIBRARY, 1);
            std::vector<char *> argv{const_cast<char *>(ZLK_PRODUCT)};
            for (std::string &a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(ZLK_PRODUCT, argv.data());
            _exit(127);
        }
    }
    ~ConsoleRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
    }
    void type(const std::string &text) {
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads until the text has appeared after position from, or the time is up.
    bool expect(const std::string &text, size_t from = 0, int seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (seen.find(text, from) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
                return false;
            }
        }
        return true;
    }
    bool readSome(int milliseconds) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, milliseconds) <= 0) {
            return false;
        }
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        seen.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // The exit status once the product ended within the time, else -1.
    int finish(int seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            readSome(100);
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                while (readSome(100)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }
};

const char *const PROMPT = "riscvZLKsim > ";

TEST(ProductConsole, EditingHistoryModelCommandUnknownCommandAndExit) {
    scratchDir dir;
    ConsoleRun console(dir.path());
    ASSERT_TRUE(console.expect(PROMPT)) << console.seen;

    // A typing mistake mended with the cursor keys: "puts helo", left, "l".
    size_t mark = console.seen.size();
    console.type("puts helo\x1b[Dl\r");
    ASSERT_TRUE(console.expect("hello\r\n", mark)) << console.seen;
    ASSERT_TRUE(console.expect(PROMPT, mark + 1)) << console.seen;

    // The previous line again from the history.
    mark = console.seen.size();
    console.type("\x1b[A\r");
    ASSERT_TRUE(console.expect("hello\r\n", mark)) << console.seen;

    // A model command of the library, and a command that spans two lines.
    mark = console.seen.size();
    console.type("show -x\r");
    ASSERT_TRUE(console.expect("show riscvZLKsim/cpu times=0 label=- show -x\r\n", mark))
        << console.seen;
    mark = console.seen.size();
    console.type("puts [simulate -instructions 10]; puts {a\r");
    ASSERT_TRUE(console.expect("> ", mark)) << console.seen;
    console.type("b}; puts [icount]\r");
    ASSERT_TRUE(console.expect("Scheduler has expired\r\na\r\nb\r\n10\r\n", mark)) << console.seen;

    // An unknown command is an error and the console goes on.
    mark = console.seen.size();
    console.type("nosuchcommand 1\r");
    ASSERT_TRUE(console.expect("Error (TCL_EVE) invalid command name \"nosuchcommand\"", mark))
        << console.seen;
    ASSERT_TRUE(console.expect(PROMPT, mark)) << console.seen;
    console.type("exit\r");
    EXPECT_EQ(console.finish(), 1) << "the error was counted\n" << console.seen;
}

TEST(ProductConsole, EndOfInputAsksAndEndsCleanly) {
    scratchDir dir;
    ConsoleRun console(dir.path());
    ASSERT_TRUE(console.expect(PROMPT)) << console.seen;
    console.type("puts ok\r");
    ASSERT_TRUE(console.expect("ok\r\n")) << console.seen;
    ASSERT_TRUE(console.expect(PROMPT, console.seen.find("ok\r\n"))) << console.seen;
    console.type("\x04");
    ASSERT_TRUE(console.expect("Exit? (y or n) ")) << console.seen;
    console.type("y\r");
    EXPECT_EQ(console.finish(), 0) << console.seen;
}

// A keyboard interrupt stops a run that would never end, and the console goes on.
TEST(ProductConsole, KeyboardInterruptStopsTheSimulation) {
    scratchDir dir;
    ConsoleRun console(dir.path(), {"--variant", "RV32I", "--program",
                                    std::string(ZLK_PRODUCT_PROGRAMS) + "/spin.elf", "--nobanner"});
    ASSERT_TRUE(console.expect(PROMPT)) << console.seen;
    size_t mark = console.seen.size();
    console.type("puts [simulate]\r");
    ASSERT_TRUE(console.expect("puts [simulate]", mark)) << console.seen;
    // Still running a moment later: the program never ends by itself.
    EXPECT_FALSE(console.expect(PROMPT, mark, 1)) << console.seen;
    console.type("\x03");
    ASSERT_TRUE(console.expect("Error (TCL_EVE) keyboard interrupt", mark)) << console.seen;
    mark = console.seen.size();
    console.type("puts \"pc=[readregister -register pc]\"\r");
    ASSERT_TRUE(console.expect("pc=0x00001000\r\n", mark)) << console.seen;
    console.type("exit\r");
    EXPECT_EQ(console.finish(), 1) << console.seen;
}

} // namespace
