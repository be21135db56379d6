// Session start and end against fakes of the harness, the view objects, the builder and the core.
#include <gtest/gtest.h>

#include "common/message.h"
#include "common/test_support.h"
#include "platform/nl_pool.h"
#include "session/driver.h"
#include "session/session.h"
#include "session_platform.h"

namespace {

// Ending in TearDown is harmless after a test that has already ended its session, since a second
// end does nothing. Errors are reset last because ending may itself report one, which would
// otherwise carry into the next test.
struct Session : testing::Test {
    void SetUp() override { fakeSessionReset(); }
    void TearDown() override {
        opiSessionTerminate();
        iResetErrors(0);
    }
};

TEST_F(Session, StartBringsTheEngineUpInOrderAndEndTakesItDown) {
    ASSERT_EQ(opiSessionInit2("3.7.0", nullptr), uint32_t(NL_SESSION_OK));
    // Comparing whole vectors checks the order as well as the presence of each step, so adding or
    // moving a step in the start means changing this list.
    EXPECT_EQ(fakeSession.calls,
              (std::vector<std::string>{"VfsAdd", "InstallSignalHandlers", "ViewInit",
                                        "ConfigureEngineStubs", "HarnessInit", "ModelReaderInit",
                                        "MITreeInit", "DocInit"}));
    EXPECT_NE(opiRoot(), nullptr);
    // The holder exists now but does not count as a root.
    EXPECT_EQ(nlCountRoots(), 0u);
    EXPECT_STREQ(opiSessionProductName(), "riscvZLKsim");
    fakeSession.calls.clear();
    opiSessionTerminate();
    EXPECT_EQ(fakeSession.calls,
              (std::vector<std::string>{"MITreeShutDown", "FreeMPDebugPlatform", "DestructAll",
                                        "ViewClose", "VfsFinish", "WaitForDebuggerChildren",
                                        "UninstallSignalHandlers"}));
    EXPECT_FALSE(nlSessionStarted());
}

TEST_F(Session, ASecondStartDoesNothingAndAnEndedSessionCanStartAgain) {
    ASSERT_EQ(opiSessionInit("3.7.0"), 0u);
    nlModuleP holder = opiRoot();
    fakeSession.calls.clear();
    EXPECT_EQ(opiSessionInit("3.7.0"), 0u);
    EXPECT_TRUE(fakeSession.calls.empty());
    // The same holder comes back, so objects already placed under it stay reachable after a
    // repeated start.
    EXPECT_EQ(opiRoot(), holder);
    opiSessionTerminate();
    fakeSession.calls.clear();
    opiSessionTerminate();
    EXPECT_TRUE(fakeSession.calls.empty()) << "ending a session that is not started does nothing";
    EXPECT_EQ(opiSessionInit("3.7.0"), 0u);
    EXPECT_TRUE(nlSessionStarted());
}

TEST_F(Session, InterfaceVersionsAgreeInMajorAndMinor) {
    // Only the third number differs from 3.7.0, and that is accepted. Below, 3.8.0 differs in the
    // minor number and 3.7 has no third number; both are refused.
    EXPECT_EQ(opiSessionInit("3.7.4"), 0u);
    opiSessionTerminate();
    // Without this variable the mismatch would end the test process, as the next test shows.
    ScopedEnv returnCodes("CORVANE_SESSION_ERROR_RETURN", "1");
    for (const char *version : {"3.8.0", "3.7"}) {
        std::string out;
        out = output([&] { EXPECT_EQ(opiSessionInit(version), uint32_t(NL_SESSION_VERSION)); });
        EXPECT_NE(out.find(std::string("Error (OP_CHK) unknown context: platform compiled with OP "
                                       "interface version ") +
                           version +
                           ", Product OP interface version is 3.7.0 - please recompile "
                           "Platform"),
                  std::string::npos)
            << out;
        // Each round has to begin with no session and no counted errors, even though the start was
        // refused.
        opiSessionTerminate();
        iResetErrors(0);
    }
}

TEST_F(Session, AVersionMismatchEndsTheProcessUnlessCodesAreAskedFor) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiSessionInit("4.0.0");
        },
        testing::ExitedWithCode(1), "OP_CHK");
}

TEST_F(Session, PrintingTheEnvironmentEndsTheProcessWithoutObjects) {
    ScopedEnv printEnv("CORVANE_PRINTENV", "1");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiSessionInit("3.7.0");
            fprintf(stderr, "still running\n");
        },
        testing::ExitedWithCode(0), "CORVANE_PRINTENV");
}

TEST_F(Session, TheHolderIsUnavailableBeforeTheSessionStarts) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiRoot();
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_NINI\\) unknown context called before opSessionInit\\(\\)");
}

TEST_F(Session, LeavingWithoutEndingTheSessionIsReminded) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiSessionInit("3.7.0");
            exit(0);
        },
        testing::ExitedWithCode(0),
        "Warning \\(OP_TNC\\) Platform has finished without calling opSessionTerminate.");
}

TEST_F(Session, EndingChecksUnusedEntriesOnlyWithoutErrors) {
    ASSERT_EQ(opiSessionInit("3.7.0"), 0u);
    Flags flags;
    // The platform is empty, so nothing can use this entry and the check at the end has to report
    // it.
    ASSERT_TRUE(flags.parse({"--finishafter", "10"}));
    std::string out = output([] { opiSessionTerminate(); });
    EXPECT_NE(out.find("Error (CF_UE) '--finishafter 10' did not match anything in the platform"),
              std::string::npos)
        << out;
    // The CF_UE report is itself an error; left counted, it would be taken for the earlier error
    // that the second half sets up on purpose.
    iResetErrors(0);
    ASSERT_EQ(opiSessionInit("3.7.0"), 0u);
    Flags again;
    ASSERT_TRUE(again.parse({"--finishafter", "10"}));
    iMessage("E", "TEST_E", "an earlier error");
    out = output([] { opiSessionTerminate(); });
    EXPECT_EQ(out.find("CF_UE"), std::string::npos) << out;
}

TEST_F(Session, EndingRunsThePostSimulationOfEveryRoot) {
    ASSERT_EQ(opiSessionInit("3.7.0"), 0u);
    // Built after the start, so its holder is the session's root and ending the session can find
    // the module below it.
    TestPlatform p;
    nlModuleP root = p.root("top");
    TestPlatform::updateFlags(root);
    output([&] { opiRootModulePreSimulate(root); });
    // Drops the calls made by the pre-simulation, so that what is found below comes from the
    // ending.
    fakeSession.calls.clear();
    output([] { opiSessionTerminate(); });
    EXPECT_TRUE(called("SchedPostSimulation"));
    EXPECT_TRUE(called("ShowStatistics"));
}

TEST(SessionContext, TheContextIsUnknownUntilAddressed) {
    EXPECT_STREQ(opiGetContext(), "unknown context");
    const char *name = "opTest";
    // The address of the pointer is registered, not the text, so later changes to name show up
    // without another call.
    opiSetContextStringAddress(&name);
    EXPECT_STREQ(opiGetContext(), "opTest");
    name = nullptr;
    EXPECT_STREQ(opiGetContext(), "unknown context");
    // The registered address belongs to a local variable and must be withdrawn before that goes
    // out of scope.
    opiSetContextStringAddress(nullptr);
}

TEST(SessionText, TemporaryTexts) {
    EXPECT_STREQ(opiSprintf2("%s-%d", "a", 7), "a-7");
    EXPECT_STREQ(opiMSprintf("%03u", 5u), "005");
}

} // namespace
