// The command interpreter layer on the real Tcl library, with the host's services faked: flag
// arguments of registered commands (values by type and every error with its exact text), model
// commands under full and short names, the replaced puts and exit, evaluation of texts and
// files, and help.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/pool.h"
#include "common/test_support.h"
#include "session/tcl_interp.h"

namespace {

struct Message {
    std::string severity, id, text;
};

// What the faked host services received. SetUp clears the messages and the printed text, so each
// test sees just its own.
std::vector<Message> messages;
std::string printed;
// Not cleared by SetUp, so it keeps growing across tests. An evaluation can therefore be judged by
// whether the count rose, not by whether it is zero.
uint32_t errorCount;
// Path of the current processor, such as "top/cpu1", or null when there is none.
const char *currentProc;
uint32_t cacheCalls;

} // namespace

void tclExtMessage(const char *severity, const char *id, const char *text) {
    messages.push_back({severity, id, text});
    // Warnings are recorded but not counted, so they do not make an evaluation fail.
    if (strcmp(severity, "E") == 0) {
        errorCount++;
    }
}
void tclExtPrintf(const char *text) { printed += text; }
void tclExtAbort(const char *text) {
    fprintf(stderr, "%s\n", text);
    // Leaves at once with status 9, without running exit handlers. The death tests look for that
    // status together with the text printed above.
    _exit(9);
}
uint32_t tclExtErrors(void) { return errorCount; }
void *tclExtAllCommands(void) { return nullptr; }
const char *tclExtCurrentProcName(void) { return currentProc; }
void tclExtSigHandlerInstall(void) {}
void tclExtCacheCommands(void) { cacheCalls++; }

namespace {

// The block a test command fills: one field per type family.
struct Block {
    // Arguments are stored by offset, and each one of probe has a field of its own, so a value
    // written to the wrong place or with the wrong width shows up in a test.
    uint8_t flag;
    uint8_t flag2;
    const char *boolExpr;
    const char *text;
    const char *name;
    int32_t i32;
    const char *intExpr;
    uint64_t u64;
    double real;
    long double time;
};

// Bit set of the arguments given in the last handler call, by the bit number each was registered
// with. Zero after an evaluation means the handler did not run with any argument.
uint64_t lastGiven;
Block lastBlock;
bool handlerResult = true;

// Copies the block while the call lasts. The text fields are copied as pointers only, so a test
// reads them right after the evaluation.
bool record(uint64_t given, void *block, void *, void *) {
    lastGiven = given;
    lastBlock = *static_cast<Block *>(block);
    return handlerResult;
}

// Registers the commands once for the whole process, since the interpreter is shared and a
// duplicate name is an assertion. Tests differ only in the recorded state that SetUp resets.
struct TclLayer : ::testing::Test {
    static void SetUpTestSuite() {
        // Suites built on this fixture run this function again, and TclModelCommands calls it
        // directly; the guard makes the later runs do nothing.
        static bool done;
        if (done) {
            return;
        }
        done = true;
        tclInit("tcl_interp_test", false);
        // Given before any command is registered, and large enough for every offset used below.
        tclSetUnionSize(sizeof(Block));
        tclCommandP c = tclAddCommand("", "probe", "a command with one argument of each kind",
                                      nullptr, nullptr, record, nullptr);
        // The two booleans mean mandatory and exclusive; the last number is the argument's bit in
        // the given set, which must be unique within the command.
        tclAddArgument(c, "flag", TCL_AT_BOOL, "a switch", false, false, offsetof(Block, flag), 1);
        // Registered in mixed case on purpose: the tests pass it as -FLAG2.
        tclAddArgument(c, "Flag2", TCL_AT_BOOL2, "another", false, false, offsetof(Block, flag2), 2);
        tclAddArgument(c, "cond", TCL_AT_BOOLEXPR, "a condition", false, false,
                       offsetof(Block, boolExpr), 3);
        tclAddArgument(c, "text", TCL_AT_STRING, "a text", false, false, offsetof(Block, text), 4);
        tclAddArgument(c, "name", TCL_AT_NAME, "a name", false, false, offsetof(Block, name), 5);
        tclAddArgument(c, "count", TCL_AT_INT32, "a count", false, false, offsetof(Block, i32), 6);
        tclAddArgument(c, "expr", TCL_AT_INTEXPR, "an expression", false, false,
                       offsetof(Block, intExpr), 7);
        tclAddArgument(c, "address", TCL_AT_ADDRESS, "an address", false, false,
                       offsetof(Block, u64), 8);
        tclAddArgument(c, "real", TCL_AT_DOUBLE, "a real", false, false, offsetof(Block, real), 9);
        tclAddArgument(c, "time", TCL_AT_TIME, "a time", false, false, offsetof(Block, time), 10);

        tclCommandP m = tclAddCommand("", "pick", "mandatory and exclusive arguments", nullptr,
                                      nullptr, record, nullptr);
        // The one mandatory argument. The two after it are marked exclusive, so giving both is an
        // error.
        tclAddArgument(m, "must", TCL_AT_STRING, "needed", true, false, offsetof(Block, text), 1);
        tclAddArgument(m, "left", TCL_AT_BOOL2, "one side", false, true, offsetof(Block, flag), 2);
        tclAddArgument(m, "right", TCL_AT_BOOL2, "other side", false, true, offsetof(Block, flag2),
                       3);
    }
    void SetUp() override {
        messages.clear();
        printed.clear();
        lastGiven = 0;
        lastBlock = {};
        // Set again for every test, because one test makes the handler fail.
        handlerResult = true;
        currentProc = nullptr;
    }
    static std::string texts() {
        std::string all;
        for (const Message &m : messages) {
            all += m.severity + " " + m.id + " " + m.text + "\n";
        }
        return all;
    }
};

TEST_F(TclLayer, FlagValuesAreReadByType) {
    // Braces keep Tcl from substituting $x, so the condition arrives as text. The values also
    // cover a hexadecimal count, an address with an LL suffix and an expression that is passed on
    // without being computed.
    ASSERT_NE(tclEvaluate("probe -flag -FLAG2 n -cond {$x > 1} -text hello -name abc -count 0x10 "
                          "-expr 1+2 -address 0xffffffff00000000LL -real 2.5 -time 1.25"),
              nullptr)
        << texts();
    EXPECT_EQ(lastBlock.flag, 1);
    EXPECT_EQ(lastBlock.flag2, 0);
    EXPECT_STREQ(lastBlock.boolExpr, "$x > 1");
    EXPECT_STREQ(lastBlock.text, "hello");
    EXPECT_STREQ(lastBlock.name, "abc");
    EXPECT_EQ(lastBlock.i32, 16);
    EXPECT_STREQ(lastBlock.intExpr, "1+2");
    EXPECT_EQ(lastBlock.u64, 0xffffffff00000000ull);
    EXPECT_DOUBLE_EQ(lastBlock.real, 2.5);
    EXPECT_EQ(lastBlock.time, 1.25L);
    // All ten arguments were given, with bits 1 to 10: 2 to the power 11 minus 2 is 0x7fe. Bit 0
    // is not used.
    EXPECT_EQ(lastGiven, 0x7feull);
    EXPECT_TRUE(messages.empty()) << texts();
}

TEST_F(TclLayer, SwitchesWithoutValueAndNegativeNumbers) {
    // The word after -cond is a known flag, so -cond counts as a switch and gets the text "1". The
    // word after -count also begins with '-', but it is a number and is taken as the value.
    ASSERT_NE(tclEvaluate("probe -cond -flag -count -5"), nullptr) << texts();
    EXPECT_STREQ(lastBlock.boolExpr, "1");
    EXPECT_EQ(lastBlock.flag, 1);
    EXPECT_EQ(lastBlock.i32, -5);
    EXPECT_TRUE(messages.empty()) << texts();
}

// Each bad use is an error with its identifier and exact text, and the handler is not called.
TEST_F(TclLayer, ArgumentErrorsHaveTheirMessages) {
    struct Case {
        const char *script, *id, *text;
    } cases[] = {
        {"probe text", "TCL_ANR",
         "Tcl command 'probe' argument 'text' must be a flag (which begins with '-')"},
        {"probe -", "TCL_ANR", "Tcl command 'probe' argument '-' must be a flag (which begins with '-')"},
        {"probe -nosuch", "TCL_FNR", "Flag -nosuch is not recognised"},
        {"probe -text a -text b", "TCL_RA", "Flag -text was repeated"},
        {"probe -text", "TCL_MA", "Flag -text requires an argument"},
        {"probe -count 12x", "TCL_AE", "Error in format of argument to -count. Expected a integer."},
        {"probe -address zz", "TCL_AE",
         "Error in format of argument to -address. Expected a long integer."},
        {"probe -real 1.5q", "TCL_AE", "Error in format of argument to -real. Expected a float."},
        {"probe -time soon", "TCL_AE", "Error in format of argument to -time. Expected a time."},
        {"probe -flag maybe", "TCL_IBV", " '-flag' expects a boolean (0,1,N,Y,T,F) but found 'maybe'"},
        {"probe -name {a b}", "TCL_NIC", "Name 'a b' contains illegal character ' '"},
        {"pick -must x -left -right", "TCL_XF",
         "Command pick; Please specify only one flag from:\n    -left\n    -right\n"},
        {"pick -left", "TCL_MA", "Command pick expects these arguments:\n    -must <string>\n"},
    };
    for (const Case &c : cases) {
        // Cleared for each case rather than once, so that a message from an earlier script cannot
        // satisfy a later one.
        messages.clear();
        lastGiven = 0;
        EXPECT_EQ(tclEvaluate(c.script), nullptr) << c.script;
        // Exactly one message is expected: a bad argument must not set off further errors.
        ASSERT_EQ(messages.size(), 1u) << c.script << "\n" << texts();
        EXPECT_EQ(messages[0].severity, "E") << c.script;
        EXPECT_EQ(messages[0].id, c.id) << c.script;
        EXPECT_EQ(messages[0].text, c.text) << c.script;
        EXPECT_EQ(lastGiven, 0u) << c.script << ": the handler ran";
    }
}

TEST_F(TclLayer, AValueThatLooksLikeAFlagIsTakenWithAWarning) {
    // Unlike -cond, a text needs a value, so the next word is used even though it begins with '-'.
    // The warning does not fail the evaluation.
    ASSERT_NE(tclEvaluate("probe -text -other"), nullptr) << texts();
    EXPECT_STREQ(lastBlock.text, "-other");
    ASSERT_EQ(messages.size(), 1u) << texts();
    EXPECT_EQ(messages[0].severity, "W");
    EXPECT_EQ(messages[0].id, "TCL_LF");
    EXPECT_EQ(messages[0].text, "Argument to flag -text looks like a flag");
}

TEST_F(TclLayer, HelpFlagPrintsHelpWithoutCallingTheHandler) {
    // Succeeds although -must is missing, so help has to be handled before the check for mandatory
    // arguments.
    ASSERT_NE(tclEvaluate("pick -help"), nullptr) << texts();
    EXPECT_EQ(lastGiven, 0u);
    EXPECT_NE(printed.find("mandatory and exclusive arguments"), std::string::npos) << printed;
    EXPECT_NE(printed.find("    -must <string>\n"), std::string::npos) << printed;
    // The usage line lists arguments by name, left before must, although must was registered
    // first.
    EXPECT_NE(printed.find("pick -left boolvalue -must stringvalue -right boolvalue"),
              std::string::npos)
        << printed;
}

TEST_F(TclLayer, AHandlerThatFailsIsAnError) {
    // The arguments are valid here, so the failure can come only from the handler's result.
    handlerResult = false;
    EXPECT_EQ(tclEvaluate("pick -must x"), nullptr);
    EXPECT_FALSE(tclEvaluateResult("pick -must x", true));
}

// ---------------------------------------------------------------------------------------------
// Model commands.

struct Called {
    // One call of a model command: the specification tells which instance was called, and the
    // words are copies that outlive the call.
    cmdSpecP spec;
    std::vector<std::string> words;
};
std::vector<Called> calls;
const char *modelResult = "done";
// Makes the command report an error and still return its result, to separate the two ways of
// failing.
bool modelReportsError;

// One callback serves all the instances; only the specification passed in tells them apart.
const char *modelCommand(cmdSpecP spec, int argc, const char **argv) {
    calls.push_back({spec, std::vector<std::string>(argv, argv + argc)});
    if (modelReportsError) {
        tclExtMessage("E", "MDL_X", "model failed");
    }
    return modelResult;
}

// The specifications of the instances; the layer calls through the callback it is given.
cmdSpecP spec(int n) {
    // Created on first use and kept, so spec(1) in a test is the same pointer that was registered.
    // The index must be 0 to 4.
    static cmdSpecP specs[5];
    if (!specs[n]) {
        static memoryAccountP account;
        // The account is made and cmdInit called once, before the first specification, and both
        // serve the later ones.
        if (!account) {
            account = memoryAccountCreate(memoryPoolCreate("tclTest", 0x4000), "tclTest");
            cmdInit(account);
        }
        // Only specification 0 has a description; the others pass null.
        specs[n] = cmdSpecNew(nullptr, "command", n == 0 ? "dump the TLB" : nullptr, 0, nullptr,
                              nullptr, nullptr);
    }
    return specs[n];
}

struct TclModelCommands : TclLayer {
    static void SetUpTestSuite() {
        TclLayer::SetUpTestSuite();
        // The arguments are the object's path, the tool and the command. A '/' in the path becomes
        // "::", so this one is called as ::top::cpu0::cpu0::dumpTLB, or as dumpTLB for short.
        ASSERT_TRUE(tclAddModelCommand("top/cpu0", "cpu0", "dumpTLB", modelCommand, spec(0)));
        ASSERT_TRUE(tclAddModelCommand("top/cpu1", "cpu1", "dumpTLB", modelCommand, spec(1)));
        // The only command with this name, so its short form is never ambiguous.
        ASSERT_TRUE(tclAddModelCommand("top/cpu1", "tracer", "only", modelCommand, spec(2)));
        // The blank in the path tests how the full name is formed, since a blank would split the
        // word in Tcl.
        ASSERT_TRUE(tclAddModelCommand("top cpu", "ex", "clash", modelCommand, spec(3)));
    }
    void SetUp() override {
        TclLayer::SetUp();
        calls.clear();
        modelResult = "done";
        modelReportsError = false;
    }
};

TEST_F(TclModelCommands, FullNameCallsThatInstanceWithTheWords) {
    EXPECT_STREQ(tclEvaluate("::top::cpu1::cpu1::dumpTLB -all 1"), "done");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].spec, spec(1));
    // The first word is the short name, even when the command was called by its full name.
    EXPECT_EQ(calls[0].words, (std::vector<std::string>{"dumpTLB", "-all", "1"}));
    EXPECT_STREQ(tclEvaluate("::top_cpu::ex::clash"), "done") << "blanks become '_'";
}

TEST_F(TclModelCommands, ShortNameOfOneInstanceCallsIt) {
    EXPECT_STREQ(tclEvaluate("only x"), "done");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].spec, spec(2));
    EXPECT_EQ(calls[0].words, (std::vector<std::string>{"only", "x"}));
}

TEST_F(TclModelCommands, ShortNameOfSeveralInstancesNeedsTheCurrentProcessorOrAPattern) {
    // Two instances share this name and nothing chooses between them, so it fails without calling
    // either.
    EXPECT_EQ(tclEvaluate("dumpTLB"), nullptr);
    ASSERT_EQ(messages.size(), 1u) << texts();
    EXPECT_EQ(messages[0].id, "TCL_AMB");
    EXPECT_EQ(messages[0].text,
              "Ambiguous command. Suggest using -processor <pattern> and/or -tool <pattern>");
    EXPECT_TRUE(calls.empty());

    // A current processor settles the choice without any option: of the two instances only the one
    // at top/cpu1 matches.
    currentProc = "top/cpu1";
    EXPECT_NE(tclEvaluate("dumpTLB"), nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].spec, spec(1));

    calls.clear();
    currentProc = nullptr;
    // The pattern is matched against cpu0 and cpu1, so both instances run. The option and its
    // pattern are removed, and only -v is passed on.
    EXPECT_NE(tclEvaluate("dumpTLB -processor cpu* -v"), nullptr) << "the part after the first '/'";
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].words, (std::vector<std::string>{"dumpTLB", "-v"}));

    calls.clear();
    // A shortened option name works, and so does the complete path in place of the part after the
    // '/'.
    EXPECT_NE(tclEvaluate("dumpTLB -proc top/cpu0"), nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].spec, spec(0));

    calls.clear();
    // Selects by the second name given at registration, not by the path.
    EXPECT_NE(tclEvaluate("dumpTLB -tool cpu1"), nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].spec, spec(1));
}

TEST_F(TclModelCommands, ACommandThatReportsAnErrorFailsTheEvaluation) {
    // The command still returns "done", so it is the rise in the error count that fails the
    // evaluation.
    modelReportsError = true;
    EXPECT_EQ(tclEvaluate("only"), nullptr);
    modelReportsError = false;
    // Now no message is reported; a null result is enough to fail.
    modelResult = nullptr;
    EXPECT_EQ(tclEvaluate("only"), nullptr) << "no result clears the success of the evaluation";
    // The failure of the first command stands, even with a good command after it.
    EXPECT_TRUE(tclEvaluateResult("only; set x 1", false) == false);
}

TEST_F(TclModelCommands, AShortNameThatIsATclCommandIsOnlyAFullName) {
    messages.clear();
    // Registration succeeds in spite of the clash: the full name is added and the short one is
    // left to Tcl.
    ASSERT_TRUE(tclAddModelCommand("top/cpu0", "cpu0", "list", modelCommand, spec(4)));
    ASSERT_EQ(messages.size(), 1u) << texts();
    EXPECT_EQ(messages[0].id, "TCL_NSF");
    EXPECT_EQ(messages[0].text,
              "No short form of command 'list' is available because it clashes with a TCL command");
    // The built-in list still answers. If the short form had been installed, the result would be
    // "done".
    EXPECT_STREQ(tclEvaluate("list a b"), "a b");
    EXPECT_STREQ(tclEvaluate("::top::cpu0::cpu0::list"), "done");
}

TEST_F(TclModelCommands, IhelpListsCommandsAndInstances) {
    ASSERT_NE(tclEvaluate("ihelp"), nullptr) << texts();
    EXPECT_NE(printed.find("ihelp                    : help on commands and argument format\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Use 'ihelp -command <command>'   or   '<command> -help'  for more "
                           "details.\n"),
              std::string::npos);
    // Emptied before each request, so a text printed by an earlier help call cannot satisfy the
    // next check.
    printed.clear();
    ASSERT_NE(tclEvaluate("ihelp -command dumpTLB"), nullptr);
    // The two instances are those registered for cpu0 and cpu1 in the suite's setup.
    EXPECT_NE(printed.find("dumpTLB can be applied to 2 instances"), std::string::npos) << printed;
    printed.clear();
    ASSERT_NE(tclEvaluate("ihelp -all"), nullptr);
    EXPECT_NE(printed.find("\n------------------ Installed commands ------------------\n\n"),
              std::string::npos);
    EXPECT_NE(printed.find("::top::cpu1::tracer::only\n"), std::string::npos) << printed;
    // Asking for help on an unknown name is an error, not an empty listing.
    EXPECT_EQ(tclEvaluate("ihelp -command nothing"), nullptr);
    EXPECT_EQ(messages.back().id, "TCL_CNR");
    EXPECT_EQ(messages.back().text, "'nothing' not recognised. Try ihelp for a full list of commands.");
}

// ---------------------------------------------------------------------------------------------
// Evaluation, puts and exit.

TEST_F(TclLayer, PutsPrintsThroughTheHostAndChannelsGoToTcl) {
    ASSERT_NE(tclEvaluate("puts hello; puts -nonewline {a b}"), nullptr) << texts();
    // The first puts adds a newline and the second does not, so the two outputs join as "hello", a
    // newline and "a b".
    EXPECT_EQ(printed, "hello\na b");
    // With a channel named, the text goes through Tcl's own buffered output and bypasses the fake.
    // The flush makes it arrive while the capture is still active.
    std::string out = captureStdout([] { tclEvaluate("puts stdout direct; flush stdout"); });
    EXPECT_EQ(out, "direct\n");
}

TEST_F(TclLayer, ExitEndsTheScriptAndANonZeroStatusIsAnError) {
    TempDir dir;
    std::string path = dir.file("exit.tcl");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is evaluated.
    std::ofstream(path) << "puts one\nexit\nputs two\n";
    // exit stops the script before the second puts but leaves the test process running, and the
    // file counts as evaluated.
    EXPECT_TRUE(tclEvaluateFile(path.c_str())) << texts();
    EXPECT_EQ(printed, "one\n");
    EXPECT_TRUE(messages.empty()) << texts();

    std::ofstream(path) << "exit 3\nputs two\n";
    // Status 3 is reported as an error message, yet the file evaluation still returns true. A
    // caller that looks at the return value alone would miss it.
    EXPECT_TRUE(tclEvaluateFile(path.c_str()));
    ASSERT_EQ(messages.size(), 1u) << texts();
    EXPECT_EQ(messages[0].id, "TCL_EXE");
    EXPECT_EQ(messages[0].text, "tcl exit called with 3");
    // Unchanged from the first script, so the line after exit 3 did not run.
    EXPECT_EQ(printed, "one\n");

    messages.clear();
    // With two arguments exit is a usage error, and here the evaluation does fail.
    EXPECT_EQ(tclEvaluate("exit 1 2"), nullptr);
    ASSERT_EQ(messages.size(), 1u) << texts();
    EXPECT_EQ(messages[0].id, "TCL_ENA");
    EXPECT_EQ(messages[0].text, "tcl exit expected zero or one argument");
}

TEST_F(TclLayer, ScriptErrorsNameTheFileAndLine) {
    TempDir dir;
    std::string path = dir.file("bad.tcl");
    std::ofstream(path) << "set a 1\n\nnosuchcommand 2\n";
    EXPECT_FALSE(tclEvaluateFile(path.c_str()));
    ASSERT_EQ(messages.size(), 1u) << texts();
    EXPECT_EQ(messages[0].id, "TCL_EVFLE");
    EXPECT_EQ(messages[0].text, path + ":3: invalid command name \"nosuchcommand\"");

    messages.clear();
    // This name was never written, so the failure has its own identifier, apart from errors inside
    // a script.
    std::string missing = dir.file("missing.tcl");
    EXPECT_FALSE(tclEvaluateFile(missing.c_str()));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, "TCL_FNF");
    EXPECT_EQ(messages[0].text, "File '" + missing + "' not found");
}

TEST_F(TclLayer, FileArgumentsAndVariables) {
    TempDir dir;
    std::string path = dir.file("args.tcl");
    // Prints the count, both arguments, the script's path and a variable set by the host.
    std::ofstream(path) << "puts \"$argc $argv(0) $argv(1) $argv0 $greeting\"\n";
    tclSetVariable("greeting", "hi");
    const char *args[] = {"first", "second"};
    // argv(0) is the first real argument, not the script; the path is in argv0.
    EXPECT_TRUE(tclEvaluateFileWithArgs(path.c_str(), 2, args)) << texts();
    EXPECT_EQ(printed, "2 first second " + path + " hi\n");
    tclSetArrayElement("table", "k", "v");
    // Reading the element back through a script shows that it reached the interpreter as a Tcl
    // array.
    EXPECT_STREQ(tclEvaluate("set table(k)"), "v");
}

TEST_F(TclLayer, EvaluationErrorsAndBooleans) {
    EXPECT_EQ(tclEvaluate("error boom"), nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, "TCL_EVE");
    EXPECT_EQ(messages[0].text, "boom");
    // The error information stays available after the failed evaluation has returned.
    EXPECT_NE(std::string(tclGetErrorInfo()).find("boom"), std::string::npos);

    bool value = false;
    // The return value says whether the expression could be evaluated; its truth is stored through
    // the pointer. Here both are true.
    EXPECT_TRUE(tclEvaluateBool("2 > 1", &value));
    EXPECT_TRUE(value);
    messages.clear();
    // The comparison has no right side, so the call fails with a message of its own kind.
    EXPECT_FALSE(tclEvaluateBool("2 >", &value));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, "TCL_EBE");

    EXPECT_STREQ(tclEvaluate("expr 6*7"), "42");
    // An empty result is a success and comes back as an empty text; null is kept for failure.
    EXPECT_STREQ(tclEvaluate("set empty {}"), "");
    EXPECT_TRUE(tclIsCompleteCommand("puts {a}"));
    // The open brace means more input is needed, so a caller can read another line before
    // evaluating.
    EXPECT_FALSE(tclIsCompleteCommand("puts {a"));
    uint32_t before = cacheCalls;
    tclEvaluate("set x 1");
    EXPECT_GT(cacheCalls, before) << "every evaluation refreshes the host's commands";
}

TEST_F(TclLayer, MessageAndPrintfCommands) {
    // These names lead from scripts to the host services faked at the top: the message arrives as
    // three separate parts.
    ASSERT_NE(tclEvaluate("::corvane::tclExtMessage W ABC {a text}; ::corvane::tclExtPrintf x"),
              nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].severity, "W");
    EXPECT_EQ(messages[0].id, "ABC");
    EXPECT_EQ(messages[0].text, "a text");
    EXPECT_EQ(printed, "x");
    messages.clear();
    // Without its argument the command prints nothing, reports its usage and fails.
    EXPECT_EQ(tclEvaluate("::corvane::tclExtPrintf"), nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, "TCL_MSG");
    EXPECT_EQ(messages[0].text, "Usage: ::corvane::tclExtPrintf message");
}

TEST_F(TclLayer, ShowCommandMatchesByPattern) {
    tclShowCommand("pro*", "Title", false);
    EXPECT_NE(printed.find("probe"), std::string::npos);
    // The pattern covers probe but not pick, so pick must not be listed.
    EXPECT_EQ(printed.find("pick\n"), std::string::npos);
    // A pattern that matches nothing gives a message instead of an empty list.
    tclShowCommand("zzz", "Title", false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, "TCL_CNF");
    EXPECT_EQ(messages[0].text, "'zzz' did not match any commands.");
}

using TclLayerDeath = TclLayer;

TEST_F(TclLayerDeath, RegistrationMistakesAreAssertions) {
    // Each of these runs in a child process, so the assertion ends only the child and the
    // registrations here are unaffected. The name probe is already taken by the suite's setup.
    EXPECT_EXIT(tclAddCommand("", "probe", "again", nullptr, nullptr, record, nullptr),
                ::testing::ExitedWithCode(9), "Duplicate command name probe");
    EXPECT_EXIT(tclAddCommand("", "nodesc", nullptr, nullptr, nullptr, record, nullptr),
                ::testing::ExitedWithCode(9), "Must supply at least one description");
    // Made in the test process itself, so each child started below inherits this command.
    tclCommandP c = tclAddHiddenCommand("", "hidden", record, nullptr);
    // A boolean of this type is not allowed to be mandatory. The question mark is escaped because
    // the expected text is a pattern.
    EXPECT_EXIT(tclAddArgument(c, "b", TCL_AT_BOOL, "", true, false, 0, 1),
                ::testing::ExitedWithCode(9), "b : mandatory boolean\\?");
    // A valid argument, registered for real, that the next two calls collide with.
    tclAddArgument(c, "a", TCL_AT_STRING, "", false, false, 0, 1);
    // Names are compared without regard to case: A repeats a, even though its offset and bit are
    // new.
    EXPECT_EXIT(tclAddArgument(c, "A", TCL_AT_STRING, "", false, false, 8, 2),
                ::testing::ExitedWithCode(9), "Command hidden has duplicate argument name A");
    // Here the name and offset are new, but bit 1 belongs to a; sharing it would make the two
    // arguments look alike in the given set.
    EXPECT_EXIT(tclAddArgument(c, "c", TCL_AT_STRING, "", false, false, 8, 1),
                ::testing::ExitedWithCode(9), "Cmd hidden Re-using arg bit #1");
    EXPECT_EXIT(tclAddArgument(nullptr, "c", TCL_AT_STRING, "", false, false, 8, 1),
                ::testing::ExitedWithCode(9), "NULL command");
}

} // namespace
