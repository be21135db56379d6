// The GDB process driver: gdb-multiarch debugging a RISC-V program built with -g, reached through
// qemu-riscv64's gdbstub in place of the simulator's private RSP connection; scripted GDBs for
// the MI level-1 dialect and for GDBs that exit early, complain or answer garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../common/test_support.h"
#include "common/message.h"
#include "common/strings.h"
#include "debug/gdb_wrapper.h"
#include "debug/mi_tree.h"
#include "fake_gdb_wrapper_ext.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that qemu inherits
// the environment of the test.
extern char **environ;

namespace {

std::string debuggee() { return std::string(ZLK_DEBUGGEES) + "/debuggee.rv64.elf"; }

// Looks for a part of a line rather than a whole one, so checks do not depend on the text GDB puts
// around a message.
bool contains(const std::vector<std::string> &lines, const std::string &part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(part) != std::string::npos; });
}

// Puts recorded lines into one text for failure messages.
std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) {
        out += l + "\n";
    }
    return out;
}

// Fixture for the driver tests. The driver under test is real, while its surroundings are played
// by the global fakeGdbw, which supplies the port and the running flag and records console text,
// errors, stop reasons and closes.
class GdbDriver : public testing::Test {
  protected:
    // The MI tree is set up before a driver can parse answers, and a fresh state drops what the
    // previous test recorded.
    void SetUp() override {
        miTreeInit(nullptr);
        fakeGdbw = fakeGdbwState();
    }
    void TearDown() override { miTreeShutDown(); }

    // A GDB played by a shell script.
    std::string script(const std::string &name, const std::string &body) {
        std::string path = dir.file(name);
        // The temporary stream is closed at the end of this statement, so the whole script is on
        // disk before it is made executable and run. Writing the same name again replaces the old
        // script.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }

    // Returns what the script from mi1Gdb has logged, one command per line in the order received,
    // or an empty list when nothing was logged.
    std::vector<std::string> commandsSent() {
        std::ifstream in(dir.file("commands"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // A GDB that knows no -interpreter-exec (MI level 1) and answers everything else with done;
    // it records every command.
    std::string mi1Gdb() {
        // The first prompt is printed before any input is read, and each answer ends with a new
        // prompt, except after -gdb-exit. Reading with an empty IFS and -r keeps blanks and
        // backslashes, so the log shows the driver's quoting exactly as sent.
        return script("mi1-gdb",
                      "echo '=thread-group-added,id=\"i1\"'\n"
                      "echo '(gdb) '\n"
                      "while IFS= read -r line; do\n"
                      "  printf '%s\\n' \"$line\" >> '" + dir.file("commands") + "'\n"
                      "  case \"$line\" in\n"
                      "    -interpreter-exec*) echo '^error,msg=\"Undefined MI command: interpreter-exec\"' ;;\n"
                      "    -data-evaluate-expression*) echo '^done,value=\"5\"' ;;\n"
                      "    'frame 0') echo '^done,frame={level=\"0\",addr=\"0x10\",func=\"main\",'"
                      "'file=\"m.c\",line=\"5\"},line=\"5\",file=\"m.c\"' ;;\n"
                      "    -gdb-exit) echo '^exit'; exit 0 ;;\n"
                      "    *) echo '^done' ;;\n"
                      "  esac\n"
                      "  echo '(gdb) '\n"
                      "done\n");
    }

    // New for each test, so the command log, to which the script appends, starts out empty.
    TempDir dir;
};

TEST_F(GdbDriver, AMissingGdbIsAWarning) {
    uint32_t warnings = iWarnings();
    EXPECT_EQ(gdbwCreateProcess(dir.file("no-gdb").c_str(), nullptr, nullptr, nullptr, "cpu", 0),
              nullptr);
    // A directory normally carries execute permission too, so a check of that permission alone
    // would let it through.
    EXPECT_EQ(gdbwCreateProcess(dir.path().c_str(), nullptr, nullptr, nullptr, "cpu", 0), nullptr)
        << "a directory is no GDB";
    // One warning for each refused path.
    EXPECT_EQ(iWarnings(), warnings + 2);
}

TEST_F(GdbDriver, AGdbWithoutInterpreterExecIsDrivenAtLevelOne) {
    ScopedEnv unlimited("CORVANE_GDB_MAX_COMMANDS", nullptr);
    fakeGdbw.peerPort = 1;
    // The script ignores its arguments, so the flags leave no trace in the log. The two init
    // commands must arrive as separate lines, and the quotes in the program name must be escaped.
    gdbwProcessP gdb = gdbwCreateProcess(mi1Gdb().c_str(), "-nw  -q", "set foo 1\nset bar 2",
                                         "prog \"x\".elf", "top/cpu0", 0);
    ASSERT_NE(gdb, nullptr);
    EXPECT_EQ(gdbwGetMILevel(gdb), 1u);
    EXPECT_GT(gdbwGetPID(gdb), 0);
    ASSERT_TRUE(gdbwAttachTarget(gdb, nullptr, nullptr));
    EXPECT_TRUE(gdbwContinue(gdb, nullptr));
    EXPECT_TRUE(gdbwStep(gdb, "2"));
    // The argument is dropped: the log shows a bare -exec-finish, whereas the step before it keeps
    // its count of 2.
    EXPECT_TRUE(gdbwFinish(gdb, "ignored"));
    stringVar value = svNew(16);
    EXPECT_TRUE(gdbwEvaluateExpression(gdb, "a + \"b\"", value, false));
    EXPECT_STREQ(svString(value), "5");
    svOld(value);
    gdbwAddSourcePath(gdb, "/src");
    gdbwClearSourcePath(gdb);
    // After a stop, an MI-1 GDB's frame is shown as GDB's console would show it.
    fakeGdbw.running = true;
    fakeGdbw.console.clear();
    // The 5 is passed through as the stop reason. The stop also sends -break-delete and then frame
    // 0, whose answer provides the console text checked below.
    EXPECT_EQ(gdbwStopTarget(gdb, 5, false), uint32_t(GDBW_MI_IDLE));
    EXPECT_EQ(fakeGdbw.stopReasons, std::vector<unsigned>{5});
    EXPECT_EQ(fakeGdbw.console, (std::vector<std::string>{"0x10 in main at m.c:5", "5      in m.c"}));
    EXPECT_FALSE(gdbwExpired(gdb));
    fakeGdbw.running = true;
    // A command sent while the target runs ends the process, so this happens in a child. The child
    // shares the log file, and the absence of -exec-next from the list below shows that the
    // command was refused before it was sent.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            gdbwNext(gdb, nullptr);
        },
        testing::ExitedWithCode(1), "Attempting MI command but target is running");
    // Cleared before the exit, which itself sends kill and -gdb-exit.
    fakeGdbw.running = false;
    gdbwExit(gdb);
    EXPECT_EQ(fakeGdbw.closes, 1u);

    // The complete dialogue in order. The -interpreter-exec probe comes first and its error
    // selects level 1. The driver's own settings follow, then the caller's init commands, which
    // can therefore override them, and only then the program is loaded.
    std::vector<std::string> expected = {
        "-interpreter-exec console \"show version\"",
        "set width 0",
        "set height 0",
        "set confirm 0",
        "set unwindonsignal on",
        "set remotetimeout 100",
        "set annotate 1",
        "set foo 1",
        "set bar 2",
        "-file-exec-and-symbols \"prog \\\"x\\\".elf\"",
        "printf \"\\n\"",
        "-target-select remote 127.0.0.1:1",
        "-exec-continue",
        "-exec-step 2",
        "-exec-finish",
        "-data-evaluate-expression \"a + \\\"b\\\"\"",
        "directory /src",
        "directory",
        "-break-delete",
        "frame 0",
        "kill",
        "-gdb-exit",
    };
    EXPECT_EQ(commandsSent(), expected);
}

TEST_F(GdbDriver, TheCommandLimitExpiresAGdb) {
    fakeGdbw.peerPort = 1;
    // Expiry starts above the limit, not at it: seven start-up commands plus one make 8, which is
    // still allowed, and the next makes 9.
    ScopedEnv limit("CORVANE_GDB_MAX_COMMANDS", "8");
    // Seven commands start an MI-1 GDB without a program.
    gdbwProcessP gdb = gdbwCreateProcess(mi1Gdb().c_str(), nullptr, nullptr, nullptr, "cpu", 0);
    ASSERT_NE(gdb, nullptr);
    EXPECT_FALSE(gdbwExpired(gdb));
    gdbwExecuteCommand(gdb, "info registers", false, false, false, nullptr);
    EXPECT_FALSE(gdbwExpired(gdb)) << "the eighth command";
    // Passing the limit only marks the GDB. This command is still carried out, and the GDB can be
    // ended in the normal way.
    gdbwExecuteCommand(gdb, "info registers", false, false, false, nullptr);
    EXPECT_TRUE(gdbwExpired(gdb)) << "the ninth command";
    gdbwExit(gdb);
}

TEST_F(GdbDriver, AGdbThatAnswersGarbageIsRefused) {
    // The first line is not MI and ends up on the console. The answer to the first command then
    // has an unknown result class, so the level cannot be determined. The final sleep keeps the
    // process alive, so the refusal comes from the answer and not from a closed channel.
    std::string gdbPath = script("garbage-gdb", "echo 'this is not MI'\n"
                                                "echo '(gdb) '\n"
                                                "read line\n"
                                                "echo '^weird,x=\"1\"'\n"
                                                "echo '(gdb) '\n"
                                                "sleep 2\n");
    uint32_t warnings = iWarnings();
    EXPECT_EQ(gdbwCreateProcess(gdbPath.c_str(), nullptr, nullptr, nullptr, "cpu", 0), nullptr);
    EXPECT_EQ(iWarnings(), warnings + 1) << "Unsupported GDB/MI version";
    EXPECT_TRUE(contains(fakeGdbw.console, "this is not MI"));
}

TEST_F(GdbDriver, AGdbThatDiesOrComplainsEndsTheRunWithItsReason) {
    // The second script sleeps so that its error text is seen while the channel is still open. The
    // third leaves with status 3, yet the run ends with 1 like the others, because that status is
    // the driver's own.
    const struct {
        const char *what;
        const char *body;
        const char *message;
    } cases[] = {
        {"exits at once", "exit 0\n", "GDB MI channel closed unexpectedly"},
        {"writes to its error stream", "echo 'cannot start' >&2\nsleep 2\n",
         "GDB error: cannot start"},
        {"dies after its prompt", "echo '(gdb) '\nread line\nexit 3\n",
         "GDB MI channel closed unexpectedly"},
    };
    for (const auto &c : cases) {
        std::string gdbPath = script("bad-gdb", c.body);
        // The driver ends the whole process in these cases, so each runs in a child whose exit
        // status and message are checked.
        EXPECT_EXIT(
            {
                stdoutToStderr();
                gdbwCreateProcess(gdbPath.c_str(), nullptr, nullptr, nullptr, "cpu", 0);
            },
            testing::ExitedWithCode(1), c.message)
            << c.what;
    }
}

TEST_F(GdbDriver, ABrokenValueIsAFatalProtocolError) {
    fakeGdbw.peerPort = 1;
    // An MI value has to start with a quote, a brace or a bracket, so the bare word broken cannot
    // be parsed. Every other command is answered with done, which lets creation and attaching
    // succeed first.
    std::string gdbPath = script("broken-value-gdb",
                                 "echo '(gdb) '\n"
                                 "while IFS= read -r line; do\n"
                                 "  case \"$line\" in\n"
                                 "    -data-evaluate-expression*) echo '^done,value=broken' ;;\n"
                                 "    *) echo '^done' ;;\n"
                                 "  esac\n"
                                 "  echo '(gdb) '\n"
                                 "done\n");
    gdbwProcessP gdb = gdbwCreateProcess(gdbPath.c_str(), nullptr, nullptr, nullptr, "cpu", 0);
    ASSERT_NE(gdb, nullptr);
    ASSERT_TRUE(gdbwAttachTarget(gdb, nullptr, nullptr));
    stringVar value = svNew(16);
    // Unlike an expression that GDB rejects, which just returns false, an unreadable answer ends
    // the run. It does so in the child, so the string and the GDB here still have to be released
    // below.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            gdbwEvaluateExpression(gdb, "x", value, false);
        },
        testing::ExitedWithCode(1), "Invalid token at start of GDB/MI response value");
    svOld(value);
    gdbwExit(gdb);
}

// gdb-multiarch against qemu-riscv64's gdbstub -------------------------------------------------

class RealGdb : public GdbDriver {
  protected:
    // Starts qemu with the debuggee and returns once its gdbstub listens. The base set-up runs
    // before the possible skip because TearDown is called for skipped tests as well and shuts the
    // MI tree down.
    void SetUp() override {
        GdbDriver::SetUp();
        if (!*ZLK_GDB || !*ZLK_QEMU) {
            GTEST_SKIP() << "gdb-multiarch or qemu-riscv64 is not installed";
        }
        port = freePort();
        // The port text and the program path need to be named variables: argv stores pointers into
        // them, which must stay valid until the spawn.
        std::string portText = std::to_string(port);
        std::string program = debuggee();
        // With -g, qemu holds the program at its start until a debugger connects on that port.
        std::vector<char *> argv = {const_cast<char *>(ZLK_QEMU), const_cast<char *>("-g"),
                                    portText.data(), program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the debuggee's standard output to /dev/null, which keeps it out of the test
        // output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns the error number itself instead of setting errno, so 0 is the
        // success value.
        ASSERT_EQ(posix_spawn(&qemu, ZLK_QEMU, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_TRUE(waitForListener(port)) << "qemu's gdbstub did not listen";
        fakeGdbw.peerPort = port;
    }
    void TearDown() override {
        // Without this check a test that never started qemu would pass -1 to kill, which signals
        // every process the user may signal.
        if (qemu > 0) {
            kill(qemu, SIGKILL);
            // Reaps the killed child so that no zombie is left behind.
            waitpid(qemu, nullptr, 0);
        }
        GdbDriver::TearDown();
    }

    // Binding with port 0 lets the kernel choose an unused port, which getsockname then reads back
    // in network byte order. Closing the socket releases the port for qemu.
    static unsigned freePort() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
        close(s);
        return ntohs(address.sin_port);
    }

    // Watching the kernel's socket table, so that no connection uses up qemu's only one.
    static bool waitForListener(unsigned port) {
        char wanted[16];
        // The kernel's table shows ports as four upper-case hexadecimal digits after a colon; port
        // 34567, for example, appears as :8707.
        snprintf(wanted, sizeof wanted, ":%04X", port);
        // 200 rounds with pauses of 50 ms give qemu about ten seconds.
        for (int i = 0; i < 200; i++) {
            // A listener on an IPv6 socket appears only in the second table, even if it accepts
            // IPv4 connections too.
            for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
                std::ifstream in(table);
                for (std::string line; std::getline(in, line);) {
                    std::istringstream fields(line);
                    std::string slot, local, remote, state;
                    fields >> slot >> local >> remote >> state;
                    // The size check comes first because the subtraction would wrap around for a
                    // shorter field. State 0A means listening, so a connected socket on the same
                    // port does not count.
                    if (local.size() > 5 && local.substr(local.size() - 5) == wanted &&
                        state == "0A") {
                        return true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    unsigned port = 0;
    // Stays -1 until a spawn succeeds, which is how TearDown knows whether there is a process to
    // end.
    pid_t qemu = -1;
};

TEST_F(RealGdb, SourceLevelQueriesOfAProgramBuiltWithDebugInformation) {
    // qemu's gdbstub knows no no-ack mode, which the driver asks of the simulator's server.
    gdbwProcessP gdb = gdbwCreateProcess(ZLK_GDB, nullptr, "set remote noack-packet off",
                                         debuggee().c_str(), "top/cpu0", 0);
    ASSERT_NE(gdb, nullptr);
    // A current GDB accepts the -interpreter-exec probe and is driven at level 2, in contrast to
    // the scripted one.
    EXPECT_EQ(gdbwGetMILevel(gdb), 2u);
    ASSERT_TRUE(gdbwAttachTarget(gdb, nullptr, nullptr)) << joined(fakeGdbw.errors);

    // Code locations, resolved without running.
    uint64_t addresses[4] = {};
    stringVar file = svNew(64), full = svNew(64), function = svNew(64);
    uint32_t line = 0;
    // The result is the number of locations found, and 4 is the room in the address array.
    EXPECT_EQ(gdbwEvaluateCodeLocation(gdb, "add", 0, addresses, 4, file, full, function, &line,
                                       true),
              1u);
    EXPECT_TRUE(strEndsWith("/debuggee.c", svString(file))) << svString(file);
    EXPECT_TRUE(strEndsWith("tests/debug/programs/debuggee.c", svString(full))) << svString(full);
    EXPECT_STREQ(svString(function), "add");
    EXPECT_EQ(line, 9u);
    // Kept aside because the next lookups write to the same array.
    uint64_t addAddress = addresses[0];
    EXPECT_GE(addAddress, 0x80000000u);
    EXPECT_EQ(gdbwEvaluateCodeLocation(gdb, "debuggee.c:16", 0, addresses, 4, file, full,
                                       function, &line, true),
              1u);
    EXPECT_EQ(line, 16u);
    EXPECT_STREQ(svString(function), "main");
    EXPECT_EQ(gdbwEvaluateCodeLocation(gdb, "no_such_function", 0, addresses, 4, file, full,
                                       function, &line, false),
              0u);
    EXPECT_TRUE(contains(fakeGdbw.errors, "Function \"no_such_function\" not defined."))
        << joined(fakeGdbw.errors);

    // Run to add and look at the stopped program.
    EXPECT_TRUE(gdbwExecuteCommand(gdb, "break add", false, false, false, nullptr));
    EXPECT_TRUE(gdbwContinue(gdb, nullptr));
    // Checked for null first, as building a std::string from a null pointer is undefined.
    ASSERT_NE(gdbwGetStopRecord(gdb), nullptr);
    EXPECT_NE(std::string(gdbwGetStopRecord(gdb)).find("breakpoint-hit"), std::string::npos);

    gdbwFrameInfoS frame{};
    ASSERT_TRUE(gdbwFrameInfo(gdb, &frame));
    EXPECT_EQ(frame.level, 0u);
    EXPECT_STREQ(frame.function, "add");
    EXPECT_TRUE(strEndsWith("/debuggee.c", frame.file)) << frame.file;
    EXPECT_EQ(frame.line, 9u);
    // Compares with the address minus one, so a stop exactly at the resolved address passes as
    // well.
    EXPECT_GT(frame.address, addAddress - 1);

    stringVar value = svNew(16);
    // The values follow from the call add(2, 3): 2 + 3 is 5 and 2 * 10 - 3 is 17. A long has 8
    // bytes on 64-bit RISC-V, and counter is still 0 at this point.
    const struct {
        const char *expression;
        const char *value;
    } values[] = {{"a + b", "5"}, {"a * 10 - b", "17"}, {"sizeof(long)", "8"}, {"counter", "0"}};
    for (const auto &v : values) {
        EXPECT_TRUE(gdbwEvaluateExpression(gdb, v.expression, value, false)) << v.expression;
        EXPECT_STREQ(svString(value), v.value) << v.expression;
    }
    // Emptied first because the failed lookup of no_such_function left its message here, which
    // would spoil the check for silence.
    fakeGdbw.errors.clear();
    EXPECT_FALSE(gdbwEvaluateExpression(gdb, "no_such_symbol", value, true));
    EXPECT_TRUE(fakeGdbw.errors.empty()) << "quiet errors";
    EXPECT_FALSE(gdbwEvaluateExpression(gdb, "no_such_symbol", value, false));
    EXPECT_TRUE(contains(fakeGdbw.errors, "No symbol \"no_such_symbol\" in current context."));

    fakeGdbw.console.clear();
    gdbwBacktrace(gdb, false);
    ASSERT_GE(fakeGdbw.console.size(), 2u) << joined(fakeGdbw.console);
    // Only the first 18 characters are compared, up to the closing parenthesis, because the path
    // that follows depends on where the program was built.
    EXPECT_EQ(fakeGdbw.console[0].substr(0, 18), "#0  add (a=2, b=3)");
    EXPECT_NE(fakeGdbw.console[0].find("debuggee.c:9"), std::string::npos);
    EXPECT_EQ(fakeGdbw.console[1].substr(0, 13), "#1  main () a");
    EXPECT_NE(fakeGdbw.console[1].find("debuggee.c:14"), std::string::npos);

    uint64_t low = 0, high = 0;
    // The bounds come from the disassembly of add: the low one may equal its resolved address, and
    // the range must not be empty.
    EXPECT_TRUE(gdbwGetDisassemblyAddressRange(gdb, "disassemble add", &low, &high));
    EXPECT_LE(low, addAddress);
    EXPECT_GT(high, low);
    fakeGdbw.console.clear();
    // The format asks for one word in decimal, which GDB prints after the symbol name and a tab.
    gdbwShowMemory(gdb, "/1dw &counter");
    EXPECT_TRUE(contains(fakeGdbw.console, "<counter>:\t0")) << joined(fakeGdbw.console);

    // Back in the caller.
    EXPECT_TRUE(gdbwFinish(gdb, nullptr));
    ASSERT_TRUE(gdbwFrameInfo(gdb, &frame));
    EXPECT_STREQ(frame.function, "main");
    EXPECT_EQ(frame.line, 14u);
    EXPECT_TRUE(gdbwNext(gdb, nullptr));
    EXPECT_TRUE(gdbwEvaluateExpression(gdb, "total", value, false));
    EXPECT_STREQ(svString(value), "5");
    svOld(value);
    svOld(file);
    svOld(full);
    svOld(function);

    gdbwDetachTarget(gdb);
    // Checked before gdbwExit, which shows that detaching alone closes the connection.
    EXPECT_EQ(fakeGdbw.closes, 1u);
    gdbwExit(gdb);
}

} // namespace
