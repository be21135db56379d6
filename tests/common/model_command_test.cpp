/*
 * Exercises the command API from end to end: each test builds a command with cmdSpecNew and
 * cmdArgNew, runs it through cmdCall with standard output captured, and compares the result
 * string, the printed messages and the argument slots the callback received. The callbacks record
 * what they get in the global seen, which SetUp clears and which a test must clear again before it
 * checks a second run. Other tests read the same commands through the reporting functions, which
 * remember what they have already reported, so the order of calls inside a test matters. Each
 * command is deleted by its test or by the destructor of Vars.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/model_command.h"
#include "common/pool.h"
#include "test_support.h"

namespace {

// What the parsed callback saw.
struct Seen {
    // Separates a command that ran with no arguments from one that was refused, since given is
    // empty in both cases.
    int calls = 0;
    std::vector<std::string> given; // "name=value" of the given slots, in index order
    vmiProcessorP current = nullptr;
};
Seen seen;

// Reads the union member that belongs to the slot's type, so the expected strings in the tests are
// decimal: an address given as 0x1000 comes out as 4096.
std::string slotText(const cmdArgValue &v) {
    char text[64];
    switch (v.type) {
    case CMD_AT_BOOL:
        return v.value.b ? "1" : "0";
    case CMD_AT_INT32:
        return std::to_string(v.value.i32);
    case CMD_AT_INT64:
        return std::to_string(v.value.i64);
    case CMD_AT_UNS32:
    // Enum and endian slots carry their number in u32, not the word that was typed.
    case CMD_AT_ENUM:
    case CMD_AT_ENDIAN:
        return std::to_string(v.value.u32);
    case CMD_AT_UNS64:
    case CMD_AT_POINTER:
        return std::to_string(v.value.u64);
    case CMD_AT_DOUBLE:
        snprintf(text, sizeof(text), "%g", v.value.d);
        return text;
    case CMD_AT_STRING:
        return v.value.s;
    default:
        return "?";
    }
}

// Returns its user pointer as the command's result, so the last argument of cmdSpecNew decides
// what a successful call yields. A null user pointer makes a successful call return null, just
// like a refused one.
const char *parsedCallback(void *user, uint32_t argc, cmdArgValue *values) {
    seen.calls++;
    // The setter returns the previous processor, so the current one is read by swapping in null,
    // and the next line puts it back.
    seen.current = cmdExtSetCurrentProcessor(nullptr);
    cmdExtSetCurrentProcessor(seen.current);
    // The slots include arguments that were not given, so those are skipped. A trailing "*" marks
    // a value that differs from what the variable held before.
    for (uint32_t i = 0; i < argc; i++)
        if (values[i].given)
            seen.given.push_back(std::string(values[i].name) + "=" + slotText(values[i]) +
                                 (values[i].changed ? "*" : ""));
    return static_cast<const char *>(user);
}

class CommandTest : public testing::Test {
  protected:
    // The function-local static creates the pool and the account once, on first use, and all tests
    // of this fixture share them.
    static memoryAccountP account() {
        static memoryAccountP a = [] {
            memoryPoolP pool = memoryPoolCreate("cmdtest", 8192);
            memoryPoolSetBucket(pool, 256);
            return memoryAccountCreate(pool, "commands");
        }();
        return a;
    }
    void SetUp() override {
        // Removed before iInit so that a setting inherited from the shell is gone before the test
        // runs any library code.
        unsetenv("CORVANE_LOOP_ON_FAULT");
        iInit();
        iResetErrors(0);
        iMessageSetQuiet(false);
        cmdInit(account());
        seen = Seen();
    }
    // Many tests provoke errors on purpose; the reset keeps them from being carried past the test.
    void TearDown() override { iResetErrors(0); }

    // Runs the command with "name" and the words; returns the result, "(null)" for none.
    static std::string call(cmdSpecP spec, std::vector<const char *> words,
                            std::string *out = nullptr) {
        // The words are a by-value copy, so the inserted word 0 does not alter the caller's list.
        // It is "cmd" for every command, whatever its real name; the names in help and error texts
        // come from the spec.
        words.insert(words.begin(), "cmd");
        const char *result = nullptr;
        std::string printed = captureStdout(
            [&] { result = cmdCall(spec, static_cast<int>(words.size()), words.data()); });
        if (out)
            *out = printed;
        // Null must stay distinct from an empty string, because a help request returns "" while a
        // refused command returns null.
        return result ? result : "(null)";
    }
};

// A command with one argument of every type, backed by variables.
struct Vars {
    // The spec holds the addresses of these members, so an object must stay where it was built: a
    // copy would share the spec and delete it twice.
    bool trace = false;
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    double dbl = 0;
    const char *str = nullptr;
    uint32_t mode = 0;
    uint32_t endian = 0;
    void *addr = nullptr;
    cmdSpecP spec;

    Vars() {
        // The cast only fits the text to the void pointer parameter; parsedCallback never writes
        // through it.
        spec = cmdSpecNew(nullptr, "cmd", "a test command", 0, nullptr, parsedCallback,
                          const_cast<char *>("done"));
        // The order of these calls sets the slot order the callback sees, and so the order of the
        // given strings in the tests. Help and missing-argument messages go by name instead.
        cmdArgNew(spec, "trace", "trace it", CMD_AT_BOOL, 0, false, &trace);
        cmdArgNew(spec, "i32", nullptr, CMD_AT_INT32, 0, false, &i32);
        cmdArgNew(spec, "i64", nullptr, CMD_AT_INT64, 0, false, &i64);
        cmdArgNew(spec, "u32", nullptr, CMD_AT_UNS32, 0, false, &u32);
        cmdArgNew(spec, "u64", nullptr, CMD_AT_UNS64, 0, false, &u64);
        cmdArgNew(spec, "dbl", nullptr, CMD_AT_DOUBLE, 0, false, &dbl);
        cmdArgNew(spec, "str", nullptr, CMD_AT_STRING, 0, false, &str);
        cmdArgP m = cmdArgNew(spec, "mode", nullptr, CMD_AT_ENUM, 0, false, &mode);
        // A value of 0 means one more than the previous entry, except for the first, which really
        // gets 0. Here a is 0, b is 1, c is set to 5 and d continues with 6.
        cmdArgEnumNew(m, "a", "first", 0);
        cmdArgEnumNew(m, "b", nullptr, 0);
        cmdArgEnumNew(m, "c", nullptr, 5);
        cmdArgEnumNew(m, "d", nullptr, 0);
        cmdArgNew(spec, "endian", nullptr, CMD_AT_ENDIAN, 0, false, &endian);
        cmdArgNew(spec, "addr", nullptr, CMD_AT_POINTER, 0, false, &addr);
    }
    // Runs before the members go away, which matters because cmdDelete writes null to a string
    // variable it had filled.
    ~Vars() { cmdDelete(spec); }
};

struct CallCase {
    std::vector<const char *> words;
    const char *result;
    std::vector<std::string> given; // as the callback saw them; empty when not called
    // The whole captured output, compared exactly; an empty string demands that nothing was
    // printed.
    const char *output;
};

// Number prefixes count: "0x10" gives 16 and "010" gives 8. Out-of-range values are refused, such
// as 2147483648, one above the largest int32, and so is trailing text as in "0x1000zz". Enum names
// must match in case, while endian words need not. A boolean flag followed by another flag, or by
// nothing, means true. A string that starts with "-" is accepted with a warning.
TEST_F(CommandTest, CallTable) {
    const CallCase cases[] = {
        {{}, "done", {}, ""},
        {{"-trace"}, "done", {"trace=1*"}, ""},
        {{"--trace", "0"}, "done", {"trace=0"}, ""},
        {{"-trace", "-i32", "-4"}, "done", {"trace=1*", "i32=-4*"}, ""},
        {{"-trace", "Enable"}, "done", {"trace=1*"}, ""},
        {{"-trace", "maybe"},
         "(null)",
         {},
         "Error (CMD_IBV) Command 'cmd' : 'trace' expects a boolean (0,1,N,Y,T,F) but found "
         "'maybe'\n"},
        {{"-i64", "0x10", "-u32", "010", "-u64", "18446744073709551615", "-dbl", "2.5"},
         "done",
         {"i64=16*", "u32=8*", "u64=18446744073709551615*", "dbl=2.5*"},
         ""},
        {{"-i32", "2147483648"},
         "(null)",
         {},
         "Error (CMD_AE) Error in format of argument (2147483648) to 'cmd/i32'. Expected an "
         "int32.\n"},
        {{"-u32", "-1"},
         "(null)",
         {},
         "Error (CMD_AE) Error in format of argument (-1) to 'cmd/u32'. Expected an uns32.\n"},
        {{"-dbl", "x"},
         "(null)",
         {},
         "Error (CMD_AE) Error in format of argument (x) to 'cmd/dbl'. Expected an flt64.\n"},
        {{"-addr", "0x1000zz"},
         "(null)",
         {},
         "Error (CMD_AE) Error in format of argument (0x1000zz) to 'cmd/addr'. Expected an "
         "uns64.\n"},
        {{"-addr", "0x1000"}, "done", {"addr=4096*"}, ""},
        {{"-str", "-x"},
         "done",
         {"str=-x*"},
         "Warning (CMD_LF) Argument '-x' for flag str of command cmd looks like a flag\n"},
        {{"-mode", "a"}, "done", {"mode=0"}, ""},
        {{"-mode", "b"}, "done", {"mode=1*"}, ""},
        {{"-mode", "c"}, "done", {"mode=5*"}, ""},
        {{"-mode", "d"}, "done", {"mode=6*"}, ""},
        {{"-mode", "A"},
         "(null)",
         {},
         "Error (CMD_AEE) Error in format of argument (A) to cmd/mode. Expected an enum.\n"},
        {{"-endian", "BIG"}, "done", {"endian=2*"}, ""},
        {{"-endian", "little"}, "done", {"endian=1*"}, ""},
        {{"-endian", "either"}, "done", {"endian=3*"}, ""},
        {{"-endian", "middle"},
         "(null)",
         {},
         "Error (CMD_EEV) Illegal endian value (middle) : expected big, little or either\n"},
        {{"-u32"}, "(null)", {}, "Error (CMD_MA) Flag u32 for command cmd requires an argument\n"},
        {{"-nosuch", "1"},
         "(null)",
         {},
         "Error (CMD_FNR) Command 'cmd : Flag -nosuch is not recognised\n"},
        {{"u32", "1"}, "(null)", {}, "Error (CMD_ANR) Command 'cmd' : 'u32' must begin with '-'\n"},
        {{"-", "1"}, "(null)", {}, "Error (CMD_ANR) Command 'cmd' : '-' must begin with '-'\n"},
        {{"-u32", "1", "-u32", "2"},
         "(null)",
         {},
         "Error (CMD_RA) Command 'cmd' : argument 'u32' was repeated\n"},
    };
    for (const CallCase &c : cases) {
        // New variables for each case, so "*" is always judged against the initial values. That is
        // why "--trace 0" and "-mode a" show no star: both variables already hold 0.
        Vars v;
        seen = Seen();
        std::string out;
        EXPECT_EQ(call(v.spec, c.words, &out), c.result) << (c.words.empty() ? "" : c.words[0]);
        // An empty given list is not enough to expect no call: the first case passes no words, yet
        // the callback runs and returns "done". Only an empty list together with a null result
        // means refusal.
        EXPECT_EQ(seen.calls, c.given.empty() && std::string(c.result) == "(null)" ? 0 : 1);
        EXPECT_EQ(seen.given, c.given) << (c.words.empty() ? "" : c.words[0]);
        EXPECT_EQ(out, c.output) << (c.words.empty() ? "" : c.words[0]);
        iResetErrors(0);
    }
}

// The calls share one Vars, so each step builds on the values the previous one left; the 7 stored
// first is what makes the later "-u32 7" unchanged.
TEST_F(CommandTest, VariablesTakeAcceptedValuesOnly) {
    Vars v;
    EXPECT_EQ(call(v.spec, {"-u32", "7", "-str", "abc", "-endian", "big"}), "done");
    EXPECT_EQ(v.u32, 7u);
    EXPECT_STREQ(v.str, "abc");
    EXPECT_EQ(v.endian, 2u);
    // A command that fails leaves every variable as it was, also those given before the error.
    EXPECT_EQ(call(v.spec, {"-u32", "9", "-str", "def", "-mode", "zz"}), "(null)");
    EXPECT_EQ(v.u32, 7u);
    EXPECT_STREQ(v.str, "abc");
    // The same value again is not a change.
    seen = Seen();
    EXPECT_EQ(call(v.spec, {"-u32", "7", "-str", "xyz"}), "done");
    EXPECT_EQ(seen.given, (std::vector<std::string>{"u32=7", "str=xyz*"}));
    iResetErrors(0);
}

TEST_F(CommandTest, MandatoryArguments) {
    uint32_t a = 0, b = 0;
    cmdSpecP spec = cmdSpecNew(nullptr, "cmd", nullptr, 0, nullptr, parsedCallback, nullptr);
    // Created in reverse alphabetical order to show that the messages are sorted by name, and that
    // every missing argument is reported rather than just the first.
    cmdArgNew(spec, "zeta", nullptr, CMD_AT_UNS32, 0, true, &a);
    cmdArgNew(spec, "alpha", nullptr, CMD_AT_UNS32, 0, true, &b);
    std::string out;
    EXPECT_EQ(call(spec, {}, &out), "(null)");
    EXPECT_EQ(out, "Error (CMD_MNS) Command argument : 'cmd/alpha' must be supplied\n"
                   "Error (CMD_MNS) Command argument : 'cmd/zeta' must be supplied\n");
    EXPECT_EQ(seen.calls, 0);
    // The command succeeds, but its user pointer is null, so only the call count proves that the
    // callback ran.
    EXPECT_EQ(call(spec, {"-zeta", "1", "-alpha", "2"}), "(null)") << "callback result NULL";
    EXPECT_EQ(seen.calls, 1);
    cmdDelete(spec);
}

TEST_F(CommandTest, HelpText) {
    uint32_t n = 0;
    bool all = false;
    // The owner is a made-up address that the test never reads through. The help for this owned
    // command also lists -processor and -tool, though only n and all are added here.
    cmdSpecP spec = cmdSpecNew(reinterpret_cast<vmiProcessorP>(0x10), "dumpTLB", "Dump the TLB", 0,
                               nullptr, parsedCallback, nullptr);
    cmdArgNew(spec, "n", "entries to show", CMD_AT_UNS32, 0, true, &n);
    cmdArgNew(spec, "all", nullptr, CMD_AT_BOOL, 0, false, &all);
    std::string out;
    // As the first word, -help ends the call with an empty result, and the missing mandatory n is
    // not reported.
    EXPECT_EQ(call(spec, {"-help"}, &out), "");
    EXPECT_EQ(out, "dumpTLB          : Dump the TLB\n"
                   "    -all         : boolean               \n"
                   "    -n           : uns32     (mandatory) entries to show\n"
                   "    -processor   : <pattern>\n"
                   "        Select which processor(s) to apply to\n"
                   "    -tool        : <pattern>\n"
                   "        Select which tools(s) to apply to\n"
                   "                   <pattern> can contain wildcard characters * and ?\n");
    EXPECT_EQ(seen.calls, 0);
    // "-help" later in the words still prints the help, then checks mandatory arguments.
    EXPECT_EQ(call(spec, {"-all", "-help"}, &out), "(null)");
    // Searches instead of comparing, because the help text stands in the same output ahead of the
    // error.
    EXPECT_NE(out.find("Error (CMD_MNS) Command argument : 'dumpTLB/n' must be supplied\n"),
              std::string::npos);
    cmdDelete(spec);

    spec =
        cmdSpecNew(nullptr, "plain", nullptr, 0, nullptr, parsedCallback, const_cast<char *>("r"));
    EXPECT_EQ(call(spec, {"--help"}, &out), "");
    EXPECT_EQ(out, "plain\n    (takes no arguments)\n");
    EXPECT_EQ(call(spec, {}), "r");
    // A command without arguments answers an unexpected word with an error and an empty result,
    // not with null as commands with arguments do.
    EXPECT_EQ(call(spec, {"-x"}, &out), "");
    EXPECT_EQ(out, "Error (CMD_NAR) Command 'plain' expects no arguments\n");
    cmdDelete(spec);
    iResetErrors(0);
}

// Receives the words unparsed, including word 0, and copies them into strings so they can be
// checked after the call.
const char *rawCallback(void *user, int argc, const char **argv) {
    seen.calls++;
    seen.given.assign(argv, argv + argc);
    return static_cast<const char *>(user);
}

TEST_F(CommandTest, RawCommands) {
    // The raw callback goes in the fifth parameter and the parsed one in the sixth; each test
    // command sets one and leaves the other null.
    cmdSpecP spec = cmdSpecNew(nullptr, "raw", "raw words", 0, rawCallback, nullptr,
                               const_cast<char *>("raw done"));
    EXPECT_EQ(call(spec, {"a", "-help"}), "raw done") << "no help of its own";
    EXPECT_EQ(seen.given, (std::vector<std::string>{"cmd", "a", "-help"}));
    cmdDelete(spec);

    // With CMD_HANDLES_HELP, a help word anywhere after the name is answered by the library, here
    // as the second word, and the callback is not run.
    spec = cmdSpecNew(nullptr, "raw", "raw words", CMD_HANDLES_HELP, rawCallback, nullptr,
                      const_cast<char *>("raw done"));
    std::string out;
    seen = Seen();
    EXPECT_EQ(call(spec, {"a", "--help"}, &out), "");
    EXPECT_EQ(out, "raw              : raw words\n    (takes no arguments)\n");
    EXPECT_EQ(seen.calls, 0);
    cmdDelete(spec);
}

TEST_F(CommandTest, OwnerIsCurrentDuringTheCall) {
    // Both processors are arbitrary distinct addresses, only ever compared.
    vmiProcessorP owner = reinterpret_cast<vmiProcessorP>(0x1234);
    vmiProcessorP before = reinterpret_cast<vmiProcessorP>(0x99);
    cmdExtSetCurrentProcessor(before);
    cmdSpecP spec = cmdSpecNew(owner, "cmd", nullptr, 0, nullptr, parsedCallback, nullptr);
    call(spec, {});
    EXPECT_EQ(seen.current, owner);
    // Checks that the call restored the earlier processor and, by the same swap, leaves none set
    // for the tests that follow.
    EXPECT_EQ(cmdExtSetCurrentProcessor(nullptr), before);
    cmdDelete(spec);
}

TEST_F(CommandTest, TclArguments) {
    uint32_t count = 5;
    cmdSpecP spec = cmdSpecNew(nullptr, "cmd", nullptr, 0, nullptr, parsedCallback, nullptr);
    cmdArgNew(spec, "name", nullptr, CMD_AT_UNS32, 0, false, &count);
    // The query is answered through the result string, without running the callback, and shows the
    // variable's present value, 5.
    EXPECT_EQ(call(spec, {"-get_tcl_arguments"}), "{ name uns32 1 { 5 } 0 } ");
    // With no variable behind it, the argument reports 0 and empty braces where the first one has
    // 1 and its value.
    cmdArgNew(spec, "none", nullptr, CMD_AT_STRING, 0, false, nullptr);
    EXPECT_EQ(call(spec, {"--get_tcl_arguments"}),
              "{ name uns32 1 { 5 } 0 } { none string 0 {  } 0 } ");
    EXPECT_EQ(seen.calls, 0);
    cmdDelete(spec);
}

TEST_F(CommandTest, DuplicatesAreRefused) {
    uint32_t x = 0;
    cmdSpecP spec = cmdSpecNew(nullptr, "cmd", nullptr, 0, nullptr, parsedCallback, nullptr);
    cmdArgP arg = cmdArgNew(spec, "x", nullptr, CMD_AT_ENUM, 0, false, &x);
    std::string out = captureStdout([&] {
        // The name alone makes it a duplicate, even with another type. The call returns null and
        // the first argument stays usable.
        EXPECT_EQ(cmdArgNew(spec, "x", nullptr, CMD_AT_BOOL, 0, false, nullptr), nullptr);
        cmdArgEnumNew(arg, "one", nullptr, 3);
        cmdArgEnumNew(arg, "one", nullptr, 4);
    });
    EXPECT_EQ(out, "Error (CMD_MCA) Duplicate argument name 'x' added to command 'cmd'\n"
                   "Error (CMD_MEN) Duplicate enum name 'one' added to command argument 'x'\n");
    // The null result comes from the null user pointer; the recorded 3 shows that the first "one"
    // was kept and the second, with 4, dropped.
    EXPECT_EQ(call(spec, {"-x", "one"}), "(null)");
    EXPECT_EQ(seen.given, std::vector<std::string>{"x=3*"});
    cmdDelete(spec);
    iResetErrors(0);
}

TEST_F(CommandTest, IdsStayUniqueAfterDelete) {
    cmdSpecP a = cmdSpecNew(nullptr, "a", nullptr, 0, nullptr, parsedCallback, nullptr);
    uint32_t x = 0;
    cmdArgP arg = cmdArgNew(a, "x", nullptr, CMD_AT_UNS32, 0, false, &x);
    // Both ids are read before the delete, since the handles must not be used afterwards. Commands
    // and arguments are numbered in one sequence: if a had 7 and x had 8, b would need at least 9.
    uint32_t first = cmdSpecId(a), argId = cmdArgId(arg);
    EXPECT_NE(first, argId);
    cmdDelete(a);
    cmdSpecP b = cmdSpecNew(nullptr, "b", nullptr, 0, nullptr, parsedCallback, nullptr);
    EXPECT_GT(cmdSpecId(b), argId);
    cmdDelete(b);
}

TEST_F(CommandTest, MightHaveChanged) {
    // Reading the flag also clears it, so this first call discards whatever earlier tests left
    // set.
    cmdMightHaveChanged();
    EXPECT_FALSE(cmdMightHaveChanged());
    cmdSpecP spec = cmdSpecNew(nullptr, "cmd", nullptr, 0, nullptr, parsedCallback, nullptr);
    EXPECT_TRUE(cmdMightHaveChanged()) << "a new command";
    EXPECT_FALSE(cmdMightHaveChanged());
    // Running a command sets the flag even when no argument is given.
    call(spec, {});
    EXPECT_TRUE(cmdMightHaveChanged());
    EXPECT_FALSE(cmdMightHaveChanged());
    cmdChanged();
    EXPECT_TRUE(cmdMightHaveChanged());
    cmdDelete(spec);
}

// An accessor-backed argument: its value lives in the model.
uint32_t modelLevel = 3;

// Supplies the value on request in place of a variable. The expected index 1 holds because level
// is the second argument its test creates; adding one before it would break this check.
void readLevel(vmiProcessorP, uint32_t type, uint32_t index, cmdValue *value, cmdSpecP) {
    EXPECT_EQ(type, static_cast<uint32_t>(CMD_AT_UNS32));
    EXPECT_EQ(index, 1u);
    value->u32 = modelLevel;
}

struct Reported {
    std::vector<std::string> lines;
};

// Flattens one argument into a line of name, type, flags, help and value, with "-" for null help,
// so a whole report can be compared as a list.
void onArg(const char *name, uint32_t type, uint32_t flags, const char *help, uint32_t,
           const char *value, bool changed, void *user) {
    static_cast<Reported *>(user)->lines.push_back(
        std::string(name) + " " + cmdArgTypeString(type) + " " + std::to_string(flags) + " " +
        (help ? help : "-") + " [" + value + "]" + (changed ? " changed" : ""));
}

void onValue(const char *name, const char *, uint32_t, uint32_t, bool hasValue, const char *value,
             uint32_t, void *user) {
    // The value text is used only when hasValue is set.
    static_cast<Reported *>(user)->lines.push_back(std::string(name) + "=" +
                                                   (hasValue ? value : "(none)"));
}

TEST_F(CommandTest, ChangesAreReportedOnce) {
    modelLevel = 3;
    uint64_t base = 0x1000;
    double ratio = 0.5;
    cmdSpecP spec = cmdSpecNew(nullptr, "cmd", nullptr, 0, nullptr, parsedCallback, nullptr);
    cmdArgNew(spec, "base", "base address", CMD_AT_UNS64, 0, false, &base);
    // With CMD_ARG_ACCESSOR the pointer is a function to call, not the address of a variable. The
    // flag appears as the 32 in the expected report lines.
    cmdArgNew(spec, "level", nullptr, CMD_AT_UNS32, CMD_ARG_ACCESSOR, false,
              reinterpret_cast<void *>(readLevel));
    cmdArgNew(spec, "ratio", nullptr, CMD_AT_DOUBLE, 0, false, &ratio);

    Reported r;
    // The first report marks every argument as changed, and the second, with nothing altered in
    // between, marks none. Values of type uns64 print in hexadecimal without a prefix, so 0x1000
    // reads "1000".
    cmdCallOnArgs(spec, onArg, &r);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"base uns64 0 base address [1000] changed",
                                                 "level uns32 32 - [3] changed",
                                                 "ratio double 0 - [5.000000e-01] changed"}));
    r.lines.clear();
    cmdCallOnArgs(spec, onArg, &r);
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{"base uns64 0 base address [1000]", "level uns32 32 - [3]",
                                        "ratio double 0 - [5.000000e-01]"}));
    modelLevel = 4;
    base = 0x2000;
    r.lines.clear();
    // Passing true limits the report to values that changed since the last one, even though that
    // one came from cmdCallOnArgs. The untouched ratio is therefore left out, and passing false
    // further down lists it again.
    cmdCallOnValues(spec, onValue, true, &r);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"base=2000", "level=4"}));
    r.lines.clear();
    cmdCallOnValues(spec, onValue, true, &r);
    EXPECT_TRUE(r.lines.empty()) << "the accessor's change is reported once too";
    cmdCallOnValues(spec, onValue, false, &r);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"base=2000", "level=4", "ratio=5.000000e-01"}));

    // A value given to an accessor argument is handed to the callback, never written.
    seen = Seen();
    EXPECT_EQ(call(spec, {"-level", "9"}), "(null)");
    EXPECT_EQ(seen.given, std::vector<std::string>{"level=9*"});
    EXPECT_EQ(modelLevel, 4u);
    cmdDelete(spec);
}

TEST_F(CommandTest, FindArgValue) {
    // The second slot has both its given and changed fields at 0 and must still be found: the
    // lookup goes by name alone.
    cmdArgValue values[2] = {{"a", CMD_AT_BOOL, 1, 0, {}}, {"b", CMD_AT_UNS32, 0, 0, {}}};
    EXPECT_EQ(cmdFindArgValue(2, values, "b"), &values[1]);
    EXPECT_EQ(cmdFindArgValue(2, values, "c"), nullptr);
    EXPECT_STREQ(cmdArgTypeString(CMD_AT_POINTER), "pointer");
    // A number without a type name yields an empty string, not null.
    EXPECT_STREQ(cmdArgTypeString(11), "");
}

TEST_F(CommandTest, DeleteReleasesTheStringItCopied) {
    // Starts out pointing at a literal; the call replaces it with a copy that the command owns and
    // frees on delete. The variable must outlive the command, because cmdDelete writes to it.
    const char *text = "initial";
    cmdSpecP spec = cmdSpecNew(nullptr, "cmd", nullptr, 0, nullptr, parsedCallback, nullptr);
    cmdArgNew(spec, "text", nullptr, CMD_AT_STRING, 0, false, &text);
    call(spec, {"-text", "copied"});
    EXPECT_STREQ(text, "copied");
    cmdDelete(spec);
    EXPECT_EQ(text, nullptr) << "the variable does not keep a pointer to freed memory";
}

} // namespace
