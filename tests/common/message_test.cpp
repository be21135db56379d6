/*
 * Calls the message functions and compares the captured standard output, the stored last line and
 * the error and warning counters with what each call should leave behind. Switches, counters,
 * redirects, the notify hook and filters are shared by the whole process, so the fixture resets
 * the basic switches before each test, and tests that register something in this process remove it
 * again. Calls that end the program run in a child process through EXPECT_EXIT. That check reads
 * standard error, so those tests first send standard output there when they match printed lines.
 */
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/message.h"
#include "test_support.h"

namespace {

// Every test starts from the default switches, no debugger wait loop and no backtrace.
class MessageTest : public testing::Test {
  protected:
    // The environment is cleared before iInit(), so settings in the developer's shell cannot reach
    // the code under test. The counters are reset last, after the calls that set the switches.
    void SetUp() override {
        unsetenv("CORVANE_LOOP_ON_FAULT");
        unsetenv("CORVANE_BACKTRACE");
        unsetenv("PLIMM_PID");
        iInit();
        iMessageSetQuiet(false);
        iMessageSetNoWarn(false);
        iMessageSetWarnError(false);
        iSetDebugMask(0);
        iEnable(true);
        iResetErrors(0);
    }
    // Counted errors turn a later iExit(0) into a failure, as one of the exit tests shows, so they
    // are not carried out of a test.
    void TearDown() override { iResetErrors(0); }
};

// One call to iMessage() and its full effect. The counters are given as differences because they
// keep adding up from row to row.
struct LineCase {
    const char *severity;
    const char *id;
    const char *text;
    // Value of errno at the time of the call. Its text is appended for the two-letter severities
    // ES and WN, and not when it is 0, for a plain E, or for the three-letter ESX.
    int hostErrno;
    const char *expected;
    int errorDelta;
    int warningDelta;
};

TEST_F(MessageTest, LineTable) {
    // The rows also fix the newline rule: one is added if the text has none, and those already
    // there are kept, so "two\n\n" stays as it is. Without an id the brackets are left out. "S"
    // has no word at all, so its line starts with the blank.
    const LineCase cases[] = {
        {"E", "CM_FNR", "Flag '-foo' not recognised.", 0,
         "Error (CM_FNR) Flag '-foo' not recognised.\n", 1, 0},
        {"W", "X_Y", "text\n", 0, "Warning (X_Y) text\n", 0, 1},
        {"I", nullptr, "hello", 0, "Info hello\n", 0, 0},
        {"I", "ID", "two\n\n", 0, "Info (ID) two\n\n", 0, 0},
        {"S", nullptr, "plain", 0, " plain\n", 0, 0},
        {"T", "TR_X", "trace", 0, "TRC (TR_X) trace\n", 0, 0},
        {"P", "PX", "fault", 0, "Processor Exception (PX) fault\n", 1, 0},
        {"a", "ASRT", "check", 0, "Assertion Failed (ASRT) check\n", 0, 0},
        {"Q", "ID", "odd", 0, "Unknown Severity (ID) odd\n", 0, 0},
        {"ES", "ID", "open failed", ENOENT, "Error (ID) open failed (No such file or directory)\n",
         1, 0},
        {"WN", "ID", "warned", EACCES, "Warning (ID) warned (Permission denied)\n", 0, 1},
        {"ES", "ID", "open failed", 0, "Error (ID) open failed\n", 1, 0},
        {"E", "ID", "no errno text", ENOENT, "Error (ID) no errno text\n", 1, 0},
        {"ESX", "ID", "three letters", ENOENT, "Error (ID) three letters\n", 1, 0},
    };
    for (const LineCase &c : cases) {
        uint32_t errors = iErrors(), warnings = iWarnings();
        int errnoAfter = -1;
        std::string out = captureStdout([&] {
            // Set right before the call and read right after it, inside the capture, because
            // captureStdout() may itself change errno.
            errno = c.hostErrno;
            iMessage(c.severity, c.id, "%s", c.text);
            errnoAfter = errno;
        });
        EXPECT_EQ(out, c.expected) << c.severity << " " << c.text;
        // Comparing with a std::string compares the text; two char pointers would be compared by
        // address.
        EXPECT_EQ(iGetLastMessage(), std::string(c.expected));
        EXPECT_EQ(errnoAfter, c.hostErrno) << "the caller's errno is kept";
        EXPECT_EQ(iErrors() - errors, (uint32_t)c.errorDelta) << c.severity;
        EXPECT_EQ(iWarnings() - warnings, (uint32_t)c.warningDelta) << c.severity;
    }
}

TEST_F(MessageTest, BuildOnlySeveritiesPrintNothing) {
    uint32_t errors = iErrors();
    // With a lower-case severity the line is built but not printed, so the stored last message is
    // the one place to see it.
    EXPECT_EQ(captureStdout([] { iMessage("e", "X_E", "quiet error"); }), "");
    EXPECT_STREQ(iGetLastMessage(), "Error (X_E) quiet error\n");
    EXPECT_EQ(captureStdout([] { iMessage("w", "X_W", "quiet warning"); }), "");
    EXPECT_STREQ(iGetLastMessage(), "Warning (X_W) quiet warning\n");
    EXPECT_EQ(iErrors(), errors);
}

TEST_F(MessageTest, ReturnsTheLine) {
    std::string line;
    // Copied into a std::string at once, so the later check does not depend on how long the
    // returned text stays valid.
    captureStdout([&] { line = iMessage("I", "R_T", "returned %d", 7); });
    EXPECT_EQ(line, "Info (R_T) returned 7\n");
}

TEST_F(MessageTest, QuietDropsInfoWithoutBuildingIt) {
    // Gives the last message a known value. If it is unchanged after the hidden call, the line was
    // dropped before it was formatted.
    captureStdout([] { iMessage("I", "A_B", "before"); });
    iMessageSetQuiet(true);
    EXPECT_EQ(captureStdout([] { iMessage("I", "A_B", "hidden"); }), "");
    EXPECT_STREQ(iGetLastMessage(), "Info (A_B) before\n");
    EXPECT_NE(captureStdout([] { iMessage("E", "A_B", "errors still show"); }), "");
}

TEST_F(MessageTest, WarningSwitches) {
    uint32_t warnings = iWarnings(), errors = iErrors();
    iMessageSetNoWarn(true);
    EXPECT_EQ(captureStdout([] { iMessage("W", "X_Y", "text"); }), "");
    EXPECT_EQ(iWarnings(), warnings);
    EXPECT_EQ(iErrors(), errors);
    // warnings-as-errors wins over no-warnings, keeps the word and counts an error
    iMessageSetWarnError(true);
    // The no-warnings switch is still on here. The line is printed as a warning but raises the
    // error counter, and the warning counter stays where it was.
    EXPECT_EQ(captureStdout([] { iMessage("W", "X_Y", "text"); }), "Warning (X_Y) text\n");
    EXPECT_EQ(iWarnings(), warnings);
    EXPECT_EQ(iErrors(), errors + 1);
}

TEST_F(MessageTest, DebugMask) {
    // A message is printed if its mask shares a bit with the one set: 6 & 4 is 4, so D4 prints,
    // while 1 & 2 is 0, so D2 does not. The digits are hexadecimal, since D100 matches 0x100. A
    // plain D behaves like bit 1 in these rows.
    struct {
        uint32_t mask;
        const char *severity;
        bool printed;
    } cases[] = {
        {0, "D", false}, {1, "D", true},  {2, "D2", true},   {1, "D2", false},
        {6, "D4", true}, {0, "D1", false}, {0x100, "D100", true},
    };
    for (auto &c : cases) {
        iSetDebugMask(c.mask);
        std::string out = captureStdout([&] { iMessage(c.severity, nullptr, "dbg"); });
        EXPECT_EQ(out, c.printed ? "Debug dbg\n" : "") << c.severity << " mask " << c.mask;
    }
    // The call returns the previous mask, here 0x100 from the last row, while setting the new one.
    EXPECT_EQ(iSetDebugMask(0), 0x100u);
}

TEST_F(MessageTest, IgnoredPrefixIsCountedButNotShown) {
    iMessageIgnore("MEM");
    iMessageIgnore("MEM"); // once only
    uint32_t errors = iErrors();
    EXPECT_EQ(captureStdout([] { iMessage("E", "MEM_NRT", "no region"); }), "");
    EXPECT_EQ(iErrors(), errors + 1);
    // The id has to start with the whole prefix. ME_X differs from MEM at its third character, so
    // it is shown.
    EXPECT_NE(captureStdout([] { iMessage("E", "ME_X", "shorter id"); }), "");
    // One call is enough to undo both calls above, because the second one added nothing.
    iMessageUnignore("MEM");
    EXPECT_NE(captureStdout([] { iMessage("E", "MEM_NRT", "shown again"); }), "");
}

TEST_F(MessageTest, DisabledOutputDropsAndDoesNotCount) {
    uint32_t errors = iErrors();
    iEnable(false);
    EXPECT_FALSE(iEnabled());
    // Both ways of printing are tried, as iPrintf() does not go through a severity.
    EXPECT_EQ(captureStdout([] {
                  iMessage("E", "X_Y", "dropped");
                  iPrintf("dropped too");
              }),
              "");
    EXPECT_EQ(iErrors(), errors);
    iEnable(true);
}

// The callbacks are plain functions without captures, so they collect into this variable. Tests
// that use it clear it first.
std::vector<std::string> redirected;

// The user pointer is a string naming the redirect, so the collected lines show which one was
// called and in what order.
void collectLine(const char *text, void *user) {
    redirected.push_back(std::string((const char *)user) + ":" + text);
}

// Prints from inside a redirect callback. If the redirect were called again for that line, this
// would never end.
void reenteringLine(const char *text, void *) {
    redirected.push_back(text);
    iMessage("I", "IN_NER", "from callback");
}

TEST_F(MessageTest, RedirectKeepRule) {
    redirected.clear();
    // The last argument says whether the line is still printed. With false the redirect swallows
    // it, so the capture is empty.
    messageRedirectP a = iMessageRedirect(collectLine, nullptr, (void *)"a", false);
    EXPECT_EQ(captureStdout([] { iMessage("I", "R_1", "one"); }), "");
    ASSERT_EQ(redirected.size(), 1u);
    EXPECT_EQ(redirected[0], "a:Info (R_1) one\n");

    messageRedirectP b = iMessageRedirect(collectLine, nullptr, (void *)"b", true);
    // The line is printed although a was registered with false, because the newer b was registered
    // with true. Both callbacks still receive it.
    EXPECT_EQ(captureStdout([] { iPrintf("two\n"); }), "two\n");
    ASSERT_EQ(redirected.size(), 3u);
    EXPECT_EQ(redirected[1], "b:two\n") << "newest first";
    EXPECT_EQ(redirected[2], "a:two\n");

    iMessageCancelRedirect(b);
    iMessageCancelRedirect(a);
    EXPECT_EQ(captureStdout([] { iPrintf("three\n"); }), "three\n");
    EXPECT_EQ(redirected.size(), 3u);
    // Without a callback nothing is registered, and the handle is null.
    EXPECT_EQ(iMessageRedirect(nullptr, nullptr, nullptr, false), nullptr);
}

TEST_F(MessageTest, RedirectCallbackThatPrintsIsNotReentered) {
    redirected.clear();
    messageRedirectP r = iMessageRedirect(reenteringLine, nullptr, nullptr, false);
    std::string out = captureStdout([] { iMessage("I", "OUT_ER", "outer"); });
    iMessageCancelRedirect(r);
    ASSERT_EQ(redirected.size(), 1u);
    EXPECT_EQ(redirected[0], "Info (OUT_ER) outer\n");
    // The outer line is swallowed by the redirect, while the line printed by the callback goes to
    // standard output, so that one is all the capture holds.
    EXPECT_EQ(out, "Info (IN_NER) from callback\n");
}

std::vector<std::string> notified;
// This callback gets the user pointer first and the text second, the other way round from a
// redirect callback.
void notifyLine(void *, const char *text) { notified.push_back(text); }

TEST_F(MessageTest, NotifySeesEveryLineUnlessSuppressed) {
    notified.clear();
    iMessageSetNotify(notifyLine, nullptr);
    captureStdout([] {
        iMessage("W", "N_1", "seen");
        iPrintf("text\n");
    });
    ASSERT_EQ(notified.size(), 2u);
    EXPECT_EQ(notified[0], "Warning (N_1) seen\n");
    // The thread is joined before the count is compared, so a late notification could not slip
    // past the check.
    std::thread([] {
        iSuppressLog();
        captureStdout([] { iMessage("I", "N_2", "not notified"); });
    }).join();
    EXPECT_EQ(notified.size(), 2u);
    iMessageSetNotify(nullptr, nullptr);
}

uint32_t triggerCount = 0;
// Decides whether a matching filter triggers. While the ignore count is above zero it is lowered
// and the match is passed over: with a count of 1 the first match returns false and the second
// returns true.
bool countTrigger(void *, uint32_t *ignore) {
    triggerCount++;
    if (*ignore) {
        (*ignore)--;
        return false;
    }
    return true;
}

TEST_F(MessageTest, Filters) {
    iMessageSetFilterTrigger(countTrigger, nullptr);
    // The three patterns apply to the severity word, the id and the text, and a null one places no
    // condition.
    uint32_t byWord = iMessageAddFilter("Warn*", nullptr, nullptr);
    uint32_t byId = iMessageAddFilter(nullptr, "MEM_*", "region");
    EXPECT_EQ(byId, byWord + 1);
    iMessageIgnoreFilter(byId, 1);
    captureStdout([] {
        iMessage("E", "MEM_NRT", "no region here"); // byId, ignored once
        iMessage("E", "MEM_NRT", "no region again"); // byId triggers
        // The id matches MEM_*, but "unrelated" does not contain "region". A filter needs all of
        // its patterns to match, so this one stays silent.
        iMessage("I", "MEM_X", "unrelated");
        iPrintf("free text never matches a severity glob\n");
    });
    // Passing true takes the triggered filter off, while false merely looks. That is why byWord is
    // seen twice below, first with false and then with true.
    EXPECT_EQ(iMessageNextTriggeredFilter(true), byId);
    EXPECT_EQ(iMessageNextTriggeredFilter(false), 0u);
    captureStdout([] { iMessage("W", "ANY", "warned"); });
    EXPECT_EQ(iMessageNextTriggeredFilter(false), byWord);
    EXPECT_EQ(iMessageNextTriggeredFilter(true), byWord);
    iMessageDisableFilter(byWord);
    captureStdout([] { iMessage("W", "ANY", "warned"); });
    EXPECT_EQ(iMessageNextTriggeredFilter(true), 0u);
    iMessageDisableFilter(0); // all filtering off
    // This message matches byId, which was never disabled itself, so the global switch alone keeps
    // it from triggering.
    captureStdout([] { iMessage("E", "MEM_NRT", "region"); });
    EXPECT_EQ(iMessageNextTriggeredFilter(true), 0u);
    iMessageDeleteFilter(byWord);
    iMessageDeleteFilter(byId);
    iMessageSetFilterTrigger(nullptr, nullptr);
}

TEST_F(MessageTest, UnknownFilterIdAborts) {
    // The id was never handed out. The output is redirected inside the child because the abort
    // line goes to standard output.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            iMessageEnableFilter(999);
        },
        testing::ExitedWithCode(1), "Abort reached. Unknown filter id 999");
}

TEST_F(MessageTest, ConcurrentMessagesKeepLinesAndCounts) {
    constexpr int threads = 8, perThread = 200;
    uint32_t errors = iErrors();
    std::string out = captureStdout([] {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++) {
            pool.emplace_back([t] {
                for (int i = 0; i < perThread; i++) {
                    iMessage("E", "THR_D", "thread %d message %d of a longer line of text", t, i);
                }
            });
        }
        // Joined inside the capture, so output from the last thread cannot arrive after it has
        // ended.
        for (auto &th : pool) {
            th.join();
        }
    });
    // Exactly 8 * 200 = 1600 more errors: a lost update between threads would leave the counter
    // short.
    EXPECT_EQ(iErrors(), errors + threads * perThread);
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    // Has to match the whole line, so text from two threads mixed in one line fails. The count
    // below catches lines that are missing or split.
    std::regex shape(R"(Error \(THR_D\) thread \d+ message \d+ of a longer line of text)");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        count++;
    }
    EXPECT_EQ(count, threads * perThread);
}

// --- exit paths, each in a child process ---

void markA() { fprintf(stderr, "[atexit A]"); }
// The markers go to standard error, the stream the exit tests match, so the pattern shows which
// callbacks ran and in what order.
void markB() { fprintf(stderr, "[atexit B]"); }
void markFatal() { fprintf(stderr, "[fatal exit]"); }
// Calls iExit() again from within an exit callback, with a status that differs from the first one.
void exitThree() { iExit(3); }
void redirectExit(int status, void *) { fprintf(stderr, "[redirect exit %d]", status); }
void ignoreLine(const char *, void *) {}

// Callbacks run in the order they were installed, unlike those of the C library's atexit(). The
// anchors at both ends also show that the fatal callback did not run.
TEST_F(MessageTest, ExitWithoutErrorsRunsAtExitCallbacksInOrder) {
    EXPECT_EXIT(
        {
            iAtExit(markA);
            iAtExit(markB);
            iAtFatalExit(markFatal);
            iExit(0);
        },
        testing::ExitedWithCode(0), "^\\[atexit A\\]\\[atexit B\\]$");
}

// The process ends with 1 because errors were counted, yet the redirect's exit callback receives
// the 0 that was passed in. The pattern ends at its marker, so no other callback prints after it.
TEST_F(MessageTest, ExitWithErrorsBecomesFailureAndSkipsAtExitCallbacks) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            iAtExit(markA);
            iMessageRedirect(ignoreLine, redirectExit, nullptr, true);
            iMessage("E", "X_1", "first");
            iMessage("E", "X_2", "second");
            iExit(0);
        },
        testing::ExitedWithCode(1), "\\[redirect exit 0\\]$");
}

// Status 1 selects the other callback list: the fatal marker is the whole output, so markA did not
// run.
TEST_F(MessageTest, ExitWithStatusOneRunsFatalCallbacks) {
    EXPECT_EXIT(
        {
            iAtExit(markA);
            iAtFatalExit(markFatal);
            iExit(1);
        },
        testing::ExitedWithCode(1), "^\\[fatal exit\\]$");
}

// exitThree is installed first. The nested call ends the process with 3 before markA gets its
// turn, hence the empty output.
TEST_F(MessageTest, ExitFromAnExitCallbackEndsAtOnce) {
    EXPECT_EXIT(
        {
            iAtExit(exitThree);
            iAtExit(markA);
            iExit(0);
        },
        testing::ExitedWithCode(3), "^$");
}

TEST_F(MessageTest, NinthAtExitIsFatal) {
    // Each lambda is a function of its own, so the check for installing the same function twice
    // does not fire before the limit of eight is reached.
    static iExitFn fns[] = {
        [] {}, [] {}, [] {}, [] {}, [] {}, [] {}, [] {}, [] {}, [] {},
    };
    EXPECT_EXIT(
        {
            stdoutToStderr();
            for (iExitFn f : fns) {
                iAtExit(f);
            }
        },
        testing::ExitedWithCode(1), "Fatal \\(MS_ATEX\\) Too many calls to iAtExit\\(\\)");
}

TEST_F(MessageTest, SameAtExitTwiceAborts) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            iAtExit(markA);
            iAtExit(markA);
        },
        testing::ExitedWithCode(1), "Assertion failure : Same function installed more than once");
}

// Output is switched off beforehand, which shows that a fatal message is printed regardless and
// that the closing Info line follows it.
TEST_F(MessageTest, FatalMessageExitsAfterPrinting) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            iEnable(false);
            iMessage("F", "X_F", "cannot go on");
        },
        testing::ExitedWithCode(1), "Fatal \\(X_F\\) cannot go on\nInfo Exiting\n");
}

// The prefix X_ does match the id, so an ordinary error with it would be hidden; a fatal one is
// not.
TEST_F(MessageTest, FatalIgnoresTheIgnoreList) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            iMessageIgnore("X_");
            iMessage("F", "X_F", "still shown");
        },
        testing::ExitedWithCode(1), "Fatal \\(X_F\\) still shown");
}

// The line number is matched as digits, so edits above do not break the test. The path has no
// extension and may start with ../ depending on how the file was named to the compiler.
TEST_F(MessageTest, AssertionPrintsPathLineAdviceAndExits) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            ZLK_ASSERT(1 + 1 == 3, "arithmetic is %s", "broken");
        },
        testing::ExitedWithCode(1),
        "Internal Abort \\(ASRT\\) (\\.\\./)?tests/common/message_test:[0-9]+ : Assertion failure : "
        "arithmetic is broken\n"
        "This could be due to an error in your native code.*riscvZLKsim.*\nInfo Exiting\n");
}

TEST_F(MessageTest, AbortReached) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            ZLK_ABORT("no way %d", 5);
        },
        testing::ExitedWithCode(1),
        "Internal Abort \\(ABRT\\) (\\.\\./)?tests/common/message_test:[0-9]+ : Abort reached. no way 5");
}

// The part that fits is printed first and the explanation follows, so the pattern looks for the
// tail of the x run before it.
TEST_F(MessageTest, OverlongMessageEndsTheRun) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            std::string huge(70000, 'x');
            iMessage("I", "BIG", "%s", huge.c_str());
        },
        testing::ExitedWithCode(1),
        "xxxx\n\nFailed while trying to print an unreasonably long message \\(> 32000 "
        "characters\\).\n\n$");
}

TEST_F(MessageTest, LineOfExactlyTheLimitOverflowsOnItsNewline) {
    // "S" gives a one-character prefix (the blank).
    EXPECT_EXIT(
        {
            stdoutToStderr();
            std::string text(MESSAGE_LINE_MAX - 1, 'y');
            iMessage("S", nullptr, "%s", text.c_str());
        },
        testing::ExitedWithCode(1), "unreasonably long message");
    // One letter fewer leaves room for the newline: 1 + (MESSAGE_LINE_MAX - 2) + 1 is exactly the
    // limit, and the line is printed whole.
    std::string text(MESSAGE_LINE_MAX - 2, 'y');
    EXPECT_EQ(captureStdout([&] { iMessage("S", nullptr, "%s", text.c_str()); }).size(),
              (size_t)MESSAGE_LINE_MAX);
}

// The path is cut at the last src directory, as the second case shows, and the extension is
// dropped. Without a src directory just the file name remains. This is plain text work, so the
// fixture is not needed.
TEST(MessageSourcePath, CutsToTheSourceTree) {
    EXPECT_STREQ(iSourcePath("/work/x/src/common/pool.cpp"), "src/common/pool");
    EXPECT_STREQ(iSourcePath("/a/src/b/src/memory/region.cpp"), "src/memory/region");
    EXPECT_STREQ(iSourcePath("/elsewhere/file.cc"), "file");
    EXPECT_STREQ(iSourcePath("plain"), "plain");
}

} // namespace
