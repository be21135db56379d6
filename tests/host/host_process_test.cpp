// Child processes, terminal windows and the process record.
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/message.h"
#include "common/test_support.h"
#include "host/tos_process.h"

namespace {

// Starts real child processes and judges the host layer by what they leave behind: log and marker
// files, wait statuses and captured standard output. Argument lists come from a helper that
// borrows the strings and ends the vector with a null pointer, as exec expects, so the strings
// must outlive the call. The launch tests pass true as the last argument to have the child waited
// for, or false and reap it themselves. A child blocked on a pipe serves the tests that need a
// process which stays alive until told to end.
std::vector<char *> argv(std::initializer_list<const char *> args) {
    std::vector<char *> v;
    for (const char *a : args) {
        v.push_back(const_cast<char *>(a));
    }
    v.push_back(nullptr);
    return v;
}

TEST(ForkExec, LogFileTakesBothStreamsAndTheChildLeadsItsGroup) {
    TempDir dir;
    std::string log = dir.file("child.log");
    // The shell prints its own pid and field 5 of its stat file, the process group. Both match the
    // returned pid only if the shell replaced the forked child directly and leads a group of its
    // own.
    auto args = argv({"sh", "-c", "echo out; echo err >&2; echo $$ $(cut -d' ' -f5 /proc/$$/stat)"});
    tosProcess pid = tosForkExec(args.data(), log.c_str(), true);
    ASSERT_GT(pid, 0);
    std::string text = readFile(log);
    std::string ids = std::to_string(pid) + " " + std::to_string(pid) + "\n";
    EXPECT_EQ(text, "out\nerr\n" + ids);
}

TEST(ForkExec, WaitsForItsOwnChildOnly) {
    TempDir dir;
    pid_t other = fork();
    if (other == 0) {
        _exit(0);
    }
    ASSERT_GT(other, 0);
    // Let the other child end first, unreaped: a wait for any child would take it instead.
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, other, &info, WEXITED | WNOWAIT), 0);

    std::string marker = dir.file("done");
    // The marker appears only 0.2 seconds after the start, so a call that came back early would
    // find no file.
    std::string script = "sleep 0.2; echo > " + marker;
    auto args = argv({"sh", "-c", script.c_str()});
    tosForkExec(args.data(), nullptr, true);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0) << "returned before its child ended";
    int status;
    // A reaped child would make this call return -1; getting the pid back proves that the exit
    // status was still waiting to be collected.
    EXPECT_EQ(waitpid(other, &status, WNOHANG), other) << "the other child was reaped";
}

TEST(ForkExec, FailedExecEndsOnlyTheChild) {
    TempDir dir;
    std::string log = dir.file("exec.log");
    std::string marker = dir.file("fatal-callbacks-ran");
    // The block runs in a process of its own, so the fatal callback is not registered in the test
    // program. It ends with 0 only if the launched child exited with 1 and wrote no marker, and
    // with 3 otherwise.
    EXPECT_EXIT(
        {
            static std::string mark = marker;
            iAtFatalExit([] { writeFile(mark, "ran"); });
            auto args = argv({"/nonexistent/zlk-program"});
            tosProcess pid = tosForkExec(args.data(), log.c_str(), false);
            int status = 0;
            waitpid(pid, &status, 0);
            bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
                      access(mark.c_str(), F_OK) != 0;
            _exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // The message is in the log file, so the output was redirected before the exec was tried.
    EXPECT_EQ(readFile(log),
              "Fatal (TOS_FEL) Failed to exec '/nonexistent/zlk-program' (No such file or "
              "directory)\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(ForkExec, UnopenableLogFileIsReportedByTheChild) {
    auto args = argv({"true"});
    // With no log file to write to, the child reports on the standard output it inherited. It is
    // waited for inside the capture so that its message is complete before the text is taken.
    std::string out = captureStdout([&] {
        tosProcess pid = tosForkExec(args.data(), "/nonexistent/dir/log", false);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    });
    EXPECT_EQ(out,
              "Fatal (TOS_FOL) Failed to open log file '/nonexistent/dir/log' (No such file or "
              "directory)\n");
}

TEST(ForkExec, TestModeRecordsStartedProcesses) {
    TempDir dir;
    ScopedEnv testMode("PLIMM_PID", "1");
    ScopedEnv outdir("OUTDIR", dir.path().c_str());
    auto args = argv({"true"});
    tosProcess a = tosForkExec(args.data(), nullptr, true);
    tosProcess b = tosForkExec(args.data(), nullptr, true);
    // The second launch must append to the record: both lines are expected, in starting order.
    EXPECT_EQ(readFile(dir.file("glenvar.fork")),
              std::to_string(a) + " true\n" + std::to_string(b) + " true\n");
}

TEST(ForkExec, RecordFileThatCannotBeOpenedWarns) {
    ScopedEnv testMode("PLIMM_PID", "1");
    ScopedEnv outdir("OUTDIR", "/nonexistent/outdir");
    std::string out = captureStdout([] { trcProcessTracker(1234, "prog"); });
    EXPECT_EQ(out, "Warning (PROC_TRC) File /nonexistent/outdir/glenvar.fork cannot be opened\n");
}

// A child that waits for its stdin pipe to close.
struct Blocked {
    Blocked() {
        EXPECT_EQ(pipe(fds), 0);
        pid = fork();
        if (pid == 0) {
            // Without this close the child would hold a write end itself, and its read would never
            // see the end of the pipe.
            close(fds[1]);
            char c;
            while (read(fds[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(fds[0]);
    }
    void release() {
        // The -1 makes a second call do nothing, so the destructor can call this after a test
        // already has.
        if (fds[1] >= 0) {
            close(fds[1]);
            fds[1] = -1;
        }
    }
    ~Blocked() {
        // The pipe must close before the wait, or a child still reading would block it forever. If
        // the test has already reaped the child, the wait fails at once and does no harm.
        release();
        waitpid(pid, nullptr, 0);
    }
    int fds[2];
    pid_t pid;
};

TEST(Processes, AliveWhileRunningOrStoppedAndWaitedOnceEnded) {
    Blocked child;
    EXPECT_TRUE(tosProcessAlive(child.pid));
    kill(child.pid, SIGSTOP);
    siginfo_t info;
    // Waits until the stop has really happened, and leaves its status pending so that the next
    // query meets it.
    ASSERT_EQ(waitid(P_PID, child.pid, &info, WSTOPPED | WNOWAIT), 0);
    EXPECT_TRUE(tosProcessAlive(child.pid));  // stopping is not an end
    kill(child.pid, SIGCONT);
    EXPECT_TRUE(tosProcessAlive(child.pid));
    EXPECT_FALSE(tosProcessDoesNotExist(child.pid));
    child.release();
    EXPECT_TRUE(tosWaitForProcess(child.pid));
    EXPECT_FALSE(tosProcessAlive(child.pid));
    EXPECT_TRUE(tosProcessDoesNotExist(child.pid));
    EXPECT_TRUE(tosWaitForProcess(child.pid));  // no child of ours any more
}

TEST(Processes, InterruptSendsUser1) {
    pid_t pid = fork();
    if (pid == 0) {
        // A signal that arrives before the pause ends the child just the same, since the default
        // action of SIGUSR1 is to terminate.
        pause();
        _exit(0);
    }
    EXPECT_TRUE(tosInterruptProcess(pid));
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1);
}

TEST(Processes, KillOnlyWhatIsAlive) {
    uint32_t mask = iSetDebugMask(1);
    Blocked child;
    std::string out = captureStdout([&] { EXPECT_TRUE(tosKillProcess(child.pid)); });
    EXPECT_EQ(out, "Debug (PROCESS_KILL) attempting to kill process (pid " +
                       std::to_string(child.pid) + ")\n");
    int status;
    // Reaping the child here is what makes the second kill find no process.
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    out = captureStdout([&] { EXPECT_FALSE(tosKillProcess(child.pid)); });
    EXPECT_NE(out.find("Debug (NOT_ALIVE) process is not alive\n"), std::string::npos);
    // To the kill system call, pid 0 means the whole process group of the caller, so it has to be
    // refused.
    captureStdout([] { EXPECT_FALSE(tosKillProcess(0)); });
    iSetDebugMask(mask);
}

TEST(Windows, FakeTerminalGetsXtermOptions) {
    TempDir dir;
    std::string script = dir.file("term");
    std::string seen = dir.file("args");
    // The script writes its arguments, each followed by a bar, to a temporary file and renames it,
    // so the final name never shows half a list.
    writeFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > " + seen + ".tmp; mv " + seen + ".tmp " +
                          seen + "\n");
    chmod(script.c_str(), 0755);
    ScopedEnv xterm("CORVANE_XTERM_PATH", script.c_str());
    auto args = argv({"telnet", "localhost", "1234"});
    // A width and height of 0 select the default size, seen below as 80x24.
    tosProcess pid = tosCreateWindow("UART 0", 0, 0, args.data());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(tosWaitForProcess(pid));
    EXPECT_EQ(readFile(seen), "-T|UART 0|-geometry|80x24|-e|telnet|localhost|1234|");

    pid = tosCreateWindow("gdb", 132, 50, argv({"gdb"}).data());
    ASSERT_TRUE(tosWaitForProcess(pid));
    EXPECT_EQ(readFile(seen), "-T|gdb|-geometry|132x50|-e|gdb|");
}

TEST(WindowsDeathTest, MissingTerminalProgramIsFatal) {
    // Death tests match their pattern against standard error only, so standard output is sent
    // there first.
    EXPECT_EXIT(
        {
            unsetenv("CORVANE_LOOP_ON_FAULT");
            setenv("CORVANE_XTERM_PATH", "/nonexistent/xterm", 1);
            stdoutToStderr();
            tosCreateWindow("t", 0, 0, argv({"x"}).data());
        },
        ::testing::ExitedWithCode(1),
        "Fatal \\(TOS_XTE\\) Unable to locate xterm at '/nonexistent/xterm'. Please set the "
        "environment variable CORVANE_XTERM_PATH to the full path to your xterm program");
}

}  // namespace
