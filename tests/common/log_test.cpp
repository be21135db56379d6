/*
 * Covers the output channels and the state kept for a run: the result file written at exit, the
 * log file, semihost output, tracing, the banner and the clock. This state belongs to the process,
 * so the fixture resets part of it before each test and several tests restore what they change.
 * Cases that end the process run in a child, and the parent then checks the exit status and the
 * files left behind.
 */
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "common/log.h"
#include "common/message.h"
#include "test_support.h"

namespace {

class LogTest : public testing::Test {
  protected:
    // Settings inherited from the shell or counts left by an earlier test would change exit codes
    // and messages, so each test starts with these variables unset, output enabled and no errors.
    void SetUp() override {
        unsetenv("CORVANE_LOOP_ON_FAULT");
        unsetenv("CORVANE_BACKTRACE");
        unsetenv("PLIMM_PID");
        iEnable(true);
        iResetErrors(0);
    }
};

// Runs one process that names the rc file and ends through `end`; returns the file's text.
std::string rcAfter(const TempDir &dir, const char *initial, void (*end)(), int status) {
    std::string path = dir.file("plimm.rc");
    if (initial) {
        writeFile(path, initial);
    } else {
        // The cases share one directory, so the file from the previous case must go before a run
        // that expects none. A null text means no file, which differs from an empty one.
        unlink(path.c_str());
    }
    ScopedEnv outdir("OUTDIR", dir.path().c_str());
    // The exit happens in a child process, so the result file is complete when the parent reads
    // it. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            iSetupRcFileHandler("plimm.rc");
            end();
        },
        testing::ExitedWithCode(status), "");
    return readFile(path);
}

void passViaIExit() { iExit(0); }
void failViaIExit() { iExit(1); }
// The error count is set to 2 directly, and the table expects status 1 although iExit is given 0:
// recorded errors turn a pass into a failure.
void errorsThenIExit() {
    iMessage("e", "X", "built only, not counted");
    iResetErrors(2);
    iExit(0);
}
void plainExitOne() { exit(1); } // as the allocator does when the host is out of memory
void plainExitZero() { exit(0); }

TEST_F(LogTest, RcFileCases) {
    TempDir dir;
    // A failure adds one to the first line and a pass adds one to the second, so 12 and 34 become
    // 012 and 035 after a pass. Blanks, tabs and carriage returns around a number do no harm.
    // Malformed text shows in the result: 5 and 6x give 805 and 807, which is 800 on both lines
    // plus one for the pass.
    struct {
        const char *initial;
        void (*end)();
        int status;
        const char *expected;
    } cases[] = {
        {nullptr, passViaIExit, 0, "000\n001\n"},
        {"000\n001\n", failViaIExit, 1, "001\n001\n"},
        {"12\n34\n", passViaIExit, 0, "012\n035\n"},
        {"x1\n2\n", failViaIExit, 1, "602\n602\n"},
        {"", passViaIExit, 0, "700\n701\n"},
        {"5\n6x\n", passViaIExit, 0, "805\n807\n"},
        {"999\n999\n", passViaIExit, 0, "999\n900\n"},
        {"  7\r\n\t8\n", errorsThenIExit, 1, "008\n008\n"},
        {nullptr, plainExitOne, 1, "001\n000\n"},
        {nullptr, plainExitZero, 0, "000\n001\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(rcAfter(dir, c.initial, c.end, c.status), c.expected)
            << (c.initial ? c.initial : "(missing)");
    }
}

TEST_F(LogTest, NoRcFileWithoutOutdir) {
    TempDir dir;
    ScopedEnv outdir("OUTDIR", nullptr);
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) {
                // A status other than 0 makes the test fail if the directory change did not work.
                // The change itself affects just the child.
                exit(9);
            }
            iSetupRcFileHandler("plimm.rc");
            iExit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_FALSE(access(dir.file("plimm.rc").c_str(), F_OK) == 0);
}

TEST_F(LogTest, LogFileCopiesOutputAndStampsTheSession) {
    TempDir dir;
    std::string path = dir.file("run.log");
    ASSERT_TRUE(iOpenLogFile(path.c_str(), true));
    EXPECT_FALSE(iOpenLogFile(dir.file("other.log").c_str(), false)) << "first log stays";
    ASSERT_NE(iLogFile(), nullptr);
    captureStdout([] {
        iMessage("W", "LOG_W", "to both");
        iPrintf("free text\n");
    });
    // The three log-only calls differ in their prefix: the first adds "Info ", the second adds
    // nothing, and the third builds a full message with severity and code.
    iLogOnly("only in log %d\n", 1);
    iLogOnlyPrintf("raw %s\n", "line");
    iLogOnlyMsg("E", "LOG_E", "logged error");
    iCloseLogFile();
    EXPECT_EQ(iLogFile(), nullptr);
    EXPECT_EQ(iErrors(), 1u) << "iLogOnlyMsg counts like a message";
    iResetErrors(0);
    std::string log = readFile(path);
    std::string started = "Info Session started: ";
    ASSERT_EQ(log.rfind(started, 0), 0u) << log;
    // The time text brings its own newline and the message adds another, so the first empty line
    // marks the end of the start stamp.
    size_t firstLineEnd = log.find("\n\n");
    ASSERT_NE(firstLineEnd, std::string::npos) << "the time text ends in a newline";
    std::string rest = log.substr(firstLineEnd + 2);
    EXPECT_EQ(rest.substr(0, rest.find("Info Session ended: ")),
              "Warning (LOG_W) to both\n"
              "free text\n"
              "Info only in log 1\n"
              "raw line\n"
              "Error (LOG_E) logged error\n");
    EXPECT_NE(log.find("Info Session ended: "), std::string::npos);
    EXPECT_FALSE(access(dir.file("other.log").c_str(), F_OK) == 0);
}

TEST_F(LogTest, UnopenableLogIsAnError) {
    std::string out = captureStdout([] {
        EXPECT_FALSE(iOpenLogFile("/nonexistent-dir/x.log", false));
    });
    EXPECT_EQ(out, "Error (MS_NLF) Failed to open log file '/nonexistent-dir/x.log' for writing "
                   "(No such file or directory)\n");
    iResetErrors(0);
}

// The length decides how much is written, so the zero byte in the middle must survive. The
// expected strings are built with a length too, since they would otherwise stop at that byte.
TEST_F(LogTest, SemihostOutputIsWrittenByLength) {
    TempDir dir;
    std::string path = dir.file("semi.log");
    ASSERT_TRUE(iOpenLogFile(path.c_str(), false));
    ssize_t n = 0;
    std::string out = captureStdout([&] { n = iSemihostWrite(1, "ab\0cd", 5); });
    EXPECT_EQ(n, 5);
    EXPECT_EQ(out, std::string("ab\0cd", 5));
    std::string err = captureStderr([&] { n = iSemihostWrite(2, "err", 3); });
    EXPECT_EQ(err, "err");
    // With output disabled the text is dropped from both the console and the log, yet the full
    // length is returned, so the caller sees a complete write.
    iEnable(false);
    out = captureStdout([&] { n = iSemihostWrite(1, "gone", 4); });
    iEnable(true);
    EXPECT_EQ(out, "");
    EXPECT_EQ(n, 4);
    iCloseLogFile();
    EXPECT_EQ(readFile(path), std::string("ab\0cderr", 8));
}

TEST_F(LogTest, SemihostFileAndOtherDescriptors) {
    TempDir dir;
    std::string path = dir.file("semi.out");
    iSemihostOpen(path.c_str());
    std::string out = captureStdout([] { EXPECT_EQ(iSemihostWrite(1, "to file\n", 8), 8); });
    EXPECT_EQ(out, "");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A descriptor other than 1 or 2 is written to directly, even while a semihost file is open.
    // The pipe buffers the three bytes until the read below.
    EXPECT_EQ(iSemihostWrite(fds[1], "xyz", 3), 3);
    char buf[4] = {};
    ASSERT_EQ(read(fds[0], buf, 3), 3);
    EXPECT_STREQ(buf, "xyz");
    close(fds[0]);
    close(fds[1]);
    iCloseLogFile(); // also closes the semihost file
    EXPECT_EQ(readFile(path), "to file\n");
    out = captureStdout([] { iSemihostWrite(1, "console", 7); });
    EXPECT_EQ(out, "console");
}

TEST_F(LogTest, SemihostFileThatCannotBeOpenedIsFatal) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            iSemihostOpen("/nonexistent-dir/semi");
        },
        testing::ExitedWithCode(1), "Fatal \\(PC_TFF\\) Failed to open '/nonexistent-dir/semi'");
}

// iVPrintf takes a va_list, so this wrapper turns ordinary arguments into one.
void vprint(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    iVPrintf(fmt, ap);
    va_end(ap);
}

TEST_F(LogTest, TraceFileAndRedirection) {
    TempDir dir;
    std::string path = dir.file("trace.txt");
    // With no trace file open the text goes to the console and the result is false; once a file is
    // open, the result is true.
    std::string out = captureStdout([] { EXPECT_FALSE(ipcTrace("console %d\n", 1)); });
    EXPECT_EQ(out, "console 1\n");
    ipcTraceOpen(path.c_str());
    out = captureStdout([] {
        EXPECT_TRUE(ipcTrace("traced %d\n", 2));
        // The redirection applies to iVPrintf and leaves iPrintf on the console, which is why the
        // captured text and the trace file each hold part of the output.
        ipcRedirectVMI(true);
        vprint("model print %s\n", "redirected");
        iPrintf("engine print stays\n");
        ipcRedirectVMI(false);
        vprint("model print back\n");
    });
    ipcTraceClose();
    EXPECT_EQ(out, "engine print stays\nmodel print back\n");
    EXPECT_EQ(readFile(path), "traced 2\nmodel print redirected\n");
}

TEST_F(LogTest, BannerAndProductName) {
    iSetProductName("riscvZLKsim");
    EXPECT_STREQ(iProductName(), "riscvZLKsim");
    std::string banner = captureStdout([] { iBanner(); });
    EXPECT_EQ(banner.rfind("\nriscvZLKsim (64-Bit) 20211019.0", 0), 0u) << banner;
    EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");
    iMessageSetNoBanner(true);
    EXPECT_EQ(captureStdout([] { iBanner(); }), "");
    iMessageSetNoBanner(false);
    iSetShortBanner("short banner\n");
    EXPECT_EQ(captureStdout([] { iBanner(); }), "short banner\n");
    iSetShortBanner(nullptr);
    EXPECT_STREQ(iGetVersion(), "20211019.0");
    EXPECT_STREQ(iBuildDate(), "20211020 18920");
    EXPECT_STREQ(iBuildDateEnglish(), "20 Oct 2021");
}

TEST_F(LogTest, ProductNameNotSetAborts) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            iProductName();
        },
        testing::ExitedWithCode(1), "Assertion failure : Product name not set");
}

TEST_F(LogTest, TimesAndTestMode) {
    // This holds for the first iNow call in the process, which sets the origin for later ones.
    EXPECT_EQ(iNow(), 0u) << "the first call fixes the origin";
    EXPECT_LT(iNow(), 60000u);
    std::string text = iTimeDateString();
    EXPECT_EQ(text.back(), '\n');
    EXPECT_FALSE(tmTestMode());
    ScopedEnv pid("PLIMM_PID", "1234");
    EXPECT_TRUE(tmTestMode());
    // The value is examined and not just its presence: "off" counts as not being in test mode,
    // although the variable is set.
    ScopedEnv off("PLIMM_PID", "off");
    EXPECT_FALSE(tmTestMode());
}

TEST_F(LogTest, LogRecordsTheEnvironmentOnce) {
    TempDir dir;
    std::string path = dir.file("env.log");
    ScopedEnv home("CORVANE_HOME", "/opt/zlk");
    ASSERT_TRUE(iOpenLogFile(path.c_str(), false));
    iLogRecordEnvironment();
    iLogRecordEnvironment();
    iCloseLogFile();
    std::string log = readFile(path);
    EXPECT_EQ(log.rfind("Info ------------- ENVIRONMENT -------------\n", 0), 0u);
    // The search begins past the start of the first heading, so a hit would mean that the second
    // call had written the block again.
    EXPECT_EQ(log.find("ENVIRONMENT", 20), std::string::npos) << "written once";
    EXPECT_NE(log.find("CORVANE_HOME"), std::string::npos);
}

} // namespace
