// Enumeration names, simulator phases, the model-interface conversions and the message forwards.
#include <gtest/gtest.h>

#include "common/arg_parser.h"
#include "platform/nl_enums.h"
#include "platform/nl_messages.h"
#include "platform/nl_phase.h"
#include "platform_fixture.h"

namespace {

TEST(Enums, Names) {
    struct Case {
        const char *(*name)(uint32_t);
        uint32_t value;
        const char *expected;
    } cases[] = {
        {nlSimulatorPhaseAsString, 0x1f, "NL_PHS_QUERY"},
        {nlSimulatorPhaseAsString, 3, "???"},
        {nlSimulatorPhaseAsString, 0x20, "NL_PH_DESTRUCT"},
        {nlArgClassAsString, 0x18, "NL_AC_ALL"},
        {nlArgClassAsString, 0x10, "NL_AC_LIB"},
        {nlLoaderControlsAsString, 0, "NL_LDR_DEFAULT"},
        {nlLoaderControlsAsString, 3, "???"},
        {nlLoaderControlsAsString, 0x800, "NL_LDR_SET_PROTECTION"},
        {nlParamClassAsString, 0, "???"},
        {nlParamClassAsString, 3, "NL_PARAM_ALL"},
        {nlFIFOPortTypeAsString, 2, "???"},
        {nlDisassAttrsAsString, 0x80000000u, "NL_DSA_MODEL"},
        {nlSessionStatusAsString, 4, "???"},
        {nlSessionStatusAsString, 5, "NL_SESSION_CONTROL_FILE"},
        {nlStopReasonAsString, 19, "NL_SR_INVALID"},
        {nlStopReasonAsString, 20, "???"},
        {nlPrivAsString, 8, "NL_PRIV_ALIGN"},
        {nlParamTypeAsString, 10, "NL_PARAM_PTR"},
        {nlBusPortTypeAsString, 3, "NL_MASTERSLAVE"},
        {nlReleaseStatusAsString, 4, "NL_ZLK"},
        {nlVLNVErrorAsString, 2, "NL_VLNV_FATAL"},
        {nlFlagTypeAsString, 23, "NL_FT_FC_ATPAIR"},
        {nlAdvanceTimeInfoAsString, 4, "NL_TA_END"},
        {nlRegWatchpointModeAsString, 2, "NL_RWP_WRITTEN"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.name(c.value), c.expected) << c.expected << " " << c.value;
    }
}

TEST(Phases, MoveForwardOnly) {
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP bus = p.bus(top, "b");
    // The phase is kept for the whole platform: it is set on the root module and read here through
    // a bus.
    EXPECT_EQ(opiObjectSimulatorPhase(bus), (uint32_t)NL_PH_UNKNOWN);
    EXPECT_STREQ(opiObjectSimulatorPhaseString(bus), "unknown");
    // Setting the same phase twice is allowed, hence the repeated entry. The value 3 is accepted
    // although it has no name, because the setter compares numbers only; it must lie between its
    // neighbours in this list, or the step would end the process.
    const struct {
        uint32_t phase;
        const char *name;
    } order[] = {{NL_PH_CONSTRUCT, "construction"},    {NL_PH_PRE_SIMULATE, "pre-simulation"},
                 {NL_PH_PRE_SIMULATE, "pre-simulation"}, {3, "???"},
                 {NL_PH_SIMULATE, "simulation"},        {NL_PH_POST_SIMULATE, "post-simulation"},
                 {NL_PH_REPORT, "report"},              {NL_PH_DESTRUCT, "destruction"}};
    for (const auto &step : order) {
        nlRootModulePhaseSet(top, step.phase);
        EXPECT_EQ(opiObjectSimulatorPhase(bus), step.phase);
        EXPECT_STREQ(opiObjectSimulatorPhaseString(bus), step.name);
    }
}

TEST(PhasesDeath, Faults) {
    Platform p;
    nlModuleP top = p.root("top");
    nlModuleP sub = p.module(top, "sub");
    // Each case below runs in a child process, so the phase set here is still in force at the
    // start of every one.
    nlRootModulePhaseSet(top, NL_PH_PRE_SIMULATE);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlRootModulePhaseSet(top, NL_PH_CONSTRUCT);
        },
        testing::ExitedWithCode(1), "Setting root module to an earlier phase");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlRootModulePhaseSet(sub, NL_PH_SIMULATE);
        },
        testing::ExitedWithCode(1), "Setting phase of non-root module");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            top->rootData->phase = NL_PHS_QUERY;
            opiObjectSimulatorPhaseString(sub);
        },
        testing::ExitedWithCode(1), "Abort reached. Illegal Phase");
}

TEST(Conversions, FromModelInterface) {
    // Port types move up by one, 0 to 1 here and 2 to 3 below, and so do parameter types, where 9
    // becomes NL_PARAM_PTR, which is 10. The domain, argument, FIFO port and byte order values
    // below keep their number.
    EXPECT_EQ(nlBusPortTypeFromVMI(0), 1u);
    EXPECT_EQ(nlNetPortTypeFromVMI(2), 3u);
    EXPECT_EQ(nlParamTypeFromVMI(9), (uint32_t)NL_PARAM_PTR);
    EXPECT_EQ(nlBusPortDomainTypeFromVMI(2), 2u);
    EXPECT_EQ(nlArgTypeFromVMI(7), 7u);
    EXPECT_EQ(nlFIFOPortTypeFromVMI(1), 1u);
    EXPECT_EQ(nlEndianFromOrd(2), 2u);
    EXPECT_EQ(opiPrivMap(NL_PRIV_RWX), (uint32_t)NL_PRIV_RWX);
}

TEST(Messages, ForwardToTheMessageSystem) {
    // The error count is shared by the whole process and other tests may have raised it, so the
    // checks are relative to this start value.
    uint32_t before = opiErrors();
    std::string out = captureStdout([] { opiMessage2("E", "OP_TST", "value %d", 42); });
    EXPECT_NE(out.find("OP_TST"), std::string::npos) << out;
    EXPECT_NE(out.find("value 42"), std::string::npos) << out;
    EXPECT_EQ(opiErrors(), before + 1);
    EXPECT_NE(std::string(opiLastMessage()).find("value 42"), std::string::npos);
    // Messages are silenced by their identifier, whatever the severity: the one below is a
    // warning, the one above was an error.
    opiMessageDisable("OP_TST");
    out = captureStdout([] { opiMessage2("W", "OP_TST", "hidden"); });
    EXPECT_EQ(out, "");
    // The setting lasts beyond the test, so it is undone here.
    opiMessageEnable("OP_TST");
    // Plain output has no severity or identifier in front, so the whole text can be compared.
    out = captureStdout([] { opiPrintf2("plain %s\n", "text"); });
    EXPECT_EQ(out, "plain text\n");
    argSetVerbose();
    EXPECT_TRUE(opiMessageVerbose());
    // The argument is the count to go back to, so errors from before this test are kept.
    opiResetErrors(before);
    EXPECT_EQ(opiErrors(), before);
    hdrCheck();
}

} // namespace
