/*
 * Drives the command-line parser through its public calls and checks what comes out on four sides:
 * the variables a flag fills, the callbacks it runs, the text it prints and the status it returns.
 * Most tests build an AllTypes, whose constructor registers a table of flags pointing at its own
 * fields and at the callbacks above it, then parse a short argument list and compare. The
 * callbacks append one line per call to the shared events vector, which the AllTypes constructor
 * empties, so events must be checked before the next AllTypes is built. Cases that end the process
 * run in a child through EXPECT_EXIT.
 */
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "arg_test_support.h"
#include "common/log.h"
#include "test_support.h"

namespace {

// What the flag callbacks received, in order.
std::vector<std::string> events;

// Order matters to the tests: they compare the whole vector, so an extra, missing or reordered
// callback fails the comparison.
void record(const std::string &text) { events.push_back(text); }

// Formats the two trailing arguments the callbacks share. The leading space lets the result be
// appended directly: at(7, 1) gives " u7 p1", where 7 is the number the flag was registered with
// and 1 is its place on the command line.
std::string at(uint32_t user, uint32_t position) {
    return " u" + std::to_string(user) + " p" + std::to_string(position);
}

// This flag type carries no value, so the callback receives just the two trailing arguments.
void onBool(uint32_t user, uint32_t position) { record("bool" + at(user, position)); }
void onInt32(int32_t v, uint32_t user, uint32_t position) {
    record("i32 " + std::to_string(v) + at(user, position));
}
void onInt64(int64_t v, uint32_t user, uint32_t position) {
    record("i64 " + std::to_string(v) + at(user, position));
}
void onUns32(uint32_t v, uint32_t user, uint32_t position) {
    record("u32 " + std::to_string(v) + at(user, position));
}
void onUns64(uint64_t v, uint32_t user, uint32_t position) {
    record("u64 " + std::to_string(v) + at(user, position));
}
// %g drops trailing zeros and keeps six significant digits, so "1.5e3" is recorded as "dbl 1500".
// Test values need to survive that rounding to be compared exactly.
void onDouble(double v, uint32_t user, uint32_t position) {
    char text[32];
    snprintf(text, sizeof(text), "%g", v);
    record(std::string("dbl ") + text + at(user, position));
}
void onString(const char *v, uint32_t user, uint32_t position) {
    record(std::string("str ") + v + at(user, position));
}
// The name may be null, and adding a null pointer to a std::string is undefined, so it is replaced
// by "(none)". The value is used without such a check.
void onPair(const char *name, const char *value, uint32_t user, uint32_t position) {
    record(std::string("pair ") + (name ? name : "(none)") + "=" + value + at(user, position));
}
// Serves both fcargv and fcargvlast; the recorded user number, 9 or 10, tells them apart.
void onArgv(uint32_t count, const char **values, uint32_t user, uint32_t position) {
    std::string text = "argv " + std::to_string(count);
    for (uint32_t i = 0; i < count; i++)
        text += std::string(" ") + values[i];
    // The array must end in a null pointer after the counted values, as argv does. This is checked
    // for a count of 0 too, so a callback with no values still has to receive a readable array.
    EXPECT_EQ(values[count], nullptr);
    record(text + at(user, position));
}
// The two arrays run in parallel: names[i] belongs to values[i]. A null name is shown as "(none)".
void onArgvPair(uint32_t count, const char **names, const char **values, uint32_t user,
                uint32_t position) {
    std::string text = "argvpair " + std::to_string(count);
    for (uint32_t i = 0; i < count; i++)
        text += std::string(" ") + (names[i] ? names[i] : "(none)") + "=" + values[i];
    record(text + at(user, position));
}

// A parser with one flag of every type; the variables it sets.
struct AllTypes {
    // The parser is given the addresses of this field and the ones below it, so an AllTypes must
    // stay where it was built while its parser is in use. The starting zeros, nulls and false let
    // a test see that a flag was not applied.
    bool boolVar = false;
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    double dbl = 0;
    char *str = nullptr;
    // These are list heads held by value. The collected values start at head.next, and an empty
    // list has a null next.
    argRepString list{}, pairs{}, globs{}, last{};
    argParserP parser;

    // Emptying events here gives a test case a fresh record, but it also wipes what an earlier
    // AllTypes in the same test recorded.
    AllTypes() {
        events.clear();
        parser = argParseInit("prog", 0x100);
        // The flag type must agree with the pointer in the same row: a variable of that width, a
        // list head, or a callback with the matching signature. The number after the second 0x100
        // comes back as the callback's user argument, so fcstr records "u7". The atpair row has no
        // callback, which leaves its use count as the visible effect.
        const argFlagSpec table[] = {
            {"none", nullptr, nullptr, "t", NL_FT_NONE, nullptr, "none", 0x100, 0, false},
            {"boolflag", nullptr, "b", "t", NL_FT_BOOLVAL, &boolVar, "bool", 0x100, 0, false},
            {"i32", nullptr, nullptr, "t", NL_FT_INT32VAL, &i32, "int32", 0x100, 0, false},
            {"i64", nullptr, nullptr, "t", NL_FT_INT64VAL, &i64, "int64", 0x100, 0, false},
            {"u32", nullptr, nullptr, "t", NL_FT_UNS32VAL, &u32, "uns32", 0x100, 0, false},
            {"u64", nullptr, nullptr, "t", NL_FT_UNS64VAL, &u64, "uns64", 0x100, 0, false},
            {"dbl", nullptr, nullptr, "t", NL_FT_DOUBLEVAL, &dbl, "double", 0x100, 0, false},
            {"str", "text", nullptr, "t", NL_FT_STRINGVAL, &str, "string", 0x100, 0, false},
            {"list", nullptr, nullptr, "t", NL_FT_STRINGLIST, &list, "list", 0x100, 0, false},
            {"pairs", nullptr, nullptr, "t", NL_FT_PAIRLIST, &pairs, "pairs", 0x100, 0, false},
            {"glob", nullptr, nullptr, "t", NL_FT_GLOBSTRING, &globs, "globs", 0x100, 0, false},
            {"last", nullptr, nullptr, "t", NL_FT_STRINGSLAST, &last, "rest", 0x100, 0, false},
            {"fcbool", nullptr, nullptr, "t", NL_FT_FC_BOOLEAN, onBool, "", 0x100, 1, false},
            {"fci32", nullptr, nullptr, "t", NL_FT_FC_INT32, onInt32, "", 0x100, 2, false},
            {"fci64", nullptr, nullptr, "t", NL_FT_FC_INT64, onInt64, "", 0x100, 3, false},
            {"fcu32", nullptr, nullptr, "t", NL_FT_FC_UNS32, onUns32, "", 0x100, 4, false},
            {"fcu64", nullptr, nullptr, "t", NL_FT_FC_UNS64, onUns64, "", 0x100, 5, false},
            {"fcdbl", nullptr, nullptr, "t", NL_FT_FC_DOUBLE, onDouble, "", 0x100, 6, false},
            {"fcstr", nullptr, nullptr, "t", NL_FT_FC_STRING, onString, "", 0x100, 7, false},
            {"fcpair", nullptr, nullptr, "t", NL_FT_FC_PAIR, onPair, "", 0x100, 8, false},
            {"fcargv", nullptr, nullptr, "t", NL_FT_FC_ARGV, onArgv, "", 0x100, 9, false},
            {"fcargvlast", nullptr, nullptr, "t", NL_FT_FC_ARGVLAST, onArgv, "", 0x100, 10, false},
            {"fcargvpair", nullptr, nullptr, "t", NL_FT_FC_ARGVPAIR, onArgvPair, "", 0x100, 11,
             false},
            {"atpair", nullptr, nullptr, "t", NL_FT_FC_ATPAIR, nullptr, "", 0x100, 12, false},
            {},
        };
        // No length is passed, so the empty entry that closes the table marks its end and has to
        // stay last.
        argAddFlags(parser, table);
    }
    // The heads are members of this object, so just the nodes behind them are freed, and an empty
    // list is skipped. The parser is released here as well, so a test must not release t.parser
    // itself.
    ~AllTypes() {
        for (argRepString *head : {&list, &pairs, &globs, &last})
            if (head->next)
                argRepeatedStringFree(head->next);
        argParseOld(parser);
    }
};

// ---- tokens -------------------------------------------------------------------------------------

struct TokenCase {
    // An empty vector makes the flag the last thing on the command line, which is the
    // missing-value case.
    std::vector<const char *> args; // after "-fcstr"
    const char *value;              // what the flag received, or NULL for none
    const char *output;             // messages printed
};

// Quoting is resolved by the parser on top of argv. An open quote joins the following arguments
// with one space, so the two arguments "A and B" become A B, while spaces inside one argument are
// kept as they are. Quotes may start in mid-word, but text after the closing one is dropped: ab"cd
// ef"gh yields abcd ef and a warning. A dash-digit value is accepted for a string flag, with a
// warning. An unmatched quote or a missing value gives an error and no callback.
TEST_F(ArgTest, TokenTable) {
    const TokenCase cases[] = {
        {{"plain"}, "plain", ""},
        {{"\"A", "B\""}, "A B", ""},
        {{"\"a", "b", "c\""}, "a b c", ""},
        {{"'x  y'"}, "x  y", ""},
        {{"'it\"s'"}, "it\"s", ""},
        {{"\\\"q\\'"}, "\"q'", ""},
        {{"ab\"cd ef\"gh"},
         "abcd ef",
         "Warning (CM_AD) Following -fcstr, characters after the closing '\"' were discarded\n"},
        {{"-1"},
         "-1",
         "Warning (CM_AIF) Value '-1' looks like a command line argument, expecting STRING\n"},
        {{"\"open"},
         nullptr,
         "Error (CM_UQF) Unmatched delimiter (\") found in arguments to -fcstr\n"},
        {{}, nullptr, "Error (CM_AM) Command line argument '-fcstr' expects a string\n"},
    };
    for (const TokenCase &c : cases) {
        // A new parser for each row is needed because a parser remembers earlier errors and uses,
        // which would change the result and the messages of later rows.
        AllTypes t;
        // The row's arguments are a run-time vector, which parseArgs cannot take, so argv is built
        // by hand with the program name in front.
        std::vector<const char *> argv{"prog", "-fcstr"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out =
            captureStdout([&] { argParse(t.parser, static_cast<int>(argv.size()), argv.data()); });
        // Stays empty when the row expects no value, so the comparison also proves that the
        // callback was not run. The flag is the first on the line, hence p1.
        std::vector<std::string> expected;
        if (c.value)
            expected.push_back(std::string("str ") + c.value + " u7 p1");
        EXPECT_EQ(events, expected) << c.args.size() << " " << (c.value ? c.value : "none");
        EXPECT_EQ(out, c.output) << (c.value ? c.value : "none");
        // SetUp and TearDown run once per test, not per row, so the error count and switches are
        // put back here.
        resetSwitches();
    }
}

// With no flag in front there is no name to report, so the message and its code differ from the
// unmatched quote after a flag in TokenTable. The untouched boolVar shows that -b was not applied.
TEST_F(ArgTest, UnmatchedQuoteBeforeAnyFlagStopsTheParse) {
    AllTypes t;
    std::string out = captureStdout([&] { EXPECT_FALSE(parseArgs(t.parser, {"\"abc", "-b"})); });
    EXPECT_EQ(out, "Error (CM_UQ) Unmatched delimiter (\") found on command line\n");
    EXPECT_FALSE(t.boolVar);
}

// Both -STR and --Str reach the flag registered as str, so it counts as used twice and the later
// value, y, stays. argUsed ignores case in the name it is asked about as well.
TEST_F(ArgTest, CaseRulesOfFlagNames) {
    AllTypes t;
    // Long names are matched without regard to case, one-letter names exactly.
    std::string out = captureStdout([&] {
        EXPECT_TRUE(parseArgs(t.parser, {"-STR", "x", "--Str", "y", "-b", "-w"}));
    });
    EXPECT_STREQ(t.str, "y");
    EXPECT_TRUE(t.boolVar);
    EXPECT_EQ(argUsed(t.parser, "STR"), 2u);
    EXPECT_EQ(out, "Warning (CM_MF) flag 'str' specified more than once (last value accepted).\n");
    // The setter returns the previous setting, so this one call both checks that the flag had
    // switched it on and switches it off again.
    EXPECT_EQ(iMessageSetNoWarn(false), true); // -w is -nowarnings

    // Short names keep their case: b is registered and B is not, so -B is unknown and the variable
    // stays false.
    AllTypes u;
    out = captureStdout([&] { EXPECT_FALSE(parseArgs(u.parser, {"-B"})); });
    EXPECT_EQ(out, "Error (CM_FNR) Flag '-B' not recognised.\n");
    EXPECT_FALSE(u.boolVar);
    // Clears the error left by -B before the next parser is tried.
    resetSwitches();
    AllTypes v;
    EXPECT_TRUE(parseArgs(v.parser, {"-W"}));
    // Reads the old setting and clears it in one call. -W and -w set different switches, which
    // again depends on exact case for one-letter names.
    EXPECT_EQ(iMessageSetWarnError(false), true); // -W is -werror
}

// An argument made of a dash and a digit is taken as the flag's value, not as another flag. As a
// 32-bit mask, -1 sets all the bits, giving 0xffffffff. The second parse uses the short name and
// hexadecimal: 0x10 replaces the mask with 16.
TEST_F(ArgTest, DashDigitIsAValue) {
    argParserP parser = argParseInit("prog", 0);
    EXPECT_TRUE(parseArgs(parser, {"-debug", "-1"}));
    EXPECT_EQ(iMessageDebugMask(), 0xffffffffu);
    EXPECT_TRUE(parseArgs(parser, {"-d", "0x10"}));
    EXPECT_EQ(iMessageDebugMask(), 16u);
    argParseOld(parser);
}

// ---- numbers ------------------------------------------------------------------------------------

struct NumberCase {
    // A row sets exactly one of event and error. The loop picks its branch by whether event is
    // null.
    const char *flag;
    const char *value;
    const char *event; // the callback's record when accepted
    const char *error; // the message when refused
};

// The number base follows the prefix: 010 is octal and gives 8. Signed 32-bit flags are lenient:
// -2147483649 is 0xffffffff7fffffff in 64 bits, whose low half is 2147483647. Unsigned ones are
// strict: 0x100000000 and -1 are both refused as out of range. The system's error text follows the
// quoted number for range errors; for malformed or empty input nothing follows, which leaves the
// space before the newline.
TEST_F(ArgTest, NumberTable) {
    const NumberCase cases[] = {
        {"-fci32", "-5", "i32 -5 u2 p1", nullptr},
        {"-fci32", "010", "i32 8 u2 p1", nullptr},
        {"-fci32", "0x7fffffff", "i32 2147483647 u2 p1", nullptr},
        {"-fci32", "-2147483648", "i32 -2147483648 u2 p1", nullptr},
        // A 32-bit value may be written unsigned (a mask): its 32 bits are kept.
        {"-fci32", "2147483648", "i32 -2147483648 u2 p1", nullptr},
        {"-fci32", "0xffffffff", "i32 -1 u2 p1", nullptr},
        // Converted as 64-bit numbers, of which the low 32 bits are kept.
        {"-fci32", "0x100000010", "i32 16 u2 p1", nullptr},
        {"-fci32", "-2147483649", "i32 2147483647 u2 p1", nullptr},
        {"-fci32", "0x10000000000000000", nullptr,
         "Error (CM_NAN) '-fci32' given illegal number '0x10000000000000000' Numerical result out "
         "of range\n"},
        {"-fci32", "12abc", nullptr, "Error (CM_NAN) '-fci32' given illegal number '12abc' \n"},
        {"-fci32", "", nullptr, "Error (CM_NAN) '-fci32' given illegal number '' \n"},
        {"-fci64", "-9223372036854775808", "i64 -9223372036854775808 u3 p1", nullptr},
        {"-fci64", "9223372036854775808", nullptr,
         "Error (CM_NAN) '-fci64' given illegal number '9223372036854775808' Numerical result "
         "out of range\n"},
        {"-fcu32", "0xffffffff", "u32 4294967295 u4 p1", nullptr},
        {"-fcu32", "0x100000000", nullptr,
         "Error (CM_NAN) -fcu32 given illegal number '0x100000000' Numerical result out of "
         "range\n"},
        {"-fcu32", "-1", nullptr,
         "Error (CM_NAN) -fcu32 given illegal number '-1' Numerical result out of range\n"},
        {"-fcu64", "18446744073709551615", "u64 18446744073709551615 u5 p1", nullptr},
        {"-fcu64", "0x1ffffffffffffffff", nullptr,
         "Error (CM_NAN64) -fcu64 given illegal number '0x1ffffffffffffffff' Numerical result "
         "out of range\n"},
        {"-fcu64", "-1", nullptr,
         "Error (CM_NAN64) -fcu64 given illegal number '-1' Numerical result out of range\n"},
        {"-fcdbl", "1.5e3", "dbl 1500 u6 p1", nullptr},
        {"-fcdbl", "1.5x", nullptr, "Error (CM_NAND) -fcdbl given illegal number '1.5x' \n"},
        {"-fcdbl", "1e999", nullptr,
         "Error (CM_NAND) -fcdbl given illegal number '1e999' Numerical result out of range\n"},
    };
    for (const NumberCase &c : cases) {
        AllTypes t;
        // Set inside the lambda, because captureStdout hands back the printed text and not the
        // result of the parse.
        bool ok = true;
        // A refused number ends the parse: the flag after it is not applied.
        std::string out = captureStdout([&] { ok = parseArgs(t.parser, {c.flag, c.value, "-b"}); });
        if (c.event) {
            EXPECT_TRUE(ok) << c.flag << " " << c.value;
            EXPECT_EQ(events, std::vector<std::string>{c.event});
            EXPECT_EQ(out, "");
            EXPECT_TRUE(t.boolVar);
        } else {
            EXPECT_FALSE(ok) << c.flag << " " << c.value;
            EXPECT_TRUE(events.empty()) << c.flag << " " << c.value;
            EXPECT_EQ(out, c.error);
            EXPECT_FALSE(t.boolVar) << c.flag << " " << c.value;
        }
        // A refused row leaves an error counted, so the state is put back before the next row.
        resetSwitches();
    }
}

// The values are chosen to need the full width and sign of their type: 0xfffffffe does not fit a
// signed 32-bit number and 0x8000000000000000 does not fit a signed 64-bit one. -0.25 is exact in
// binary, so comparing the double with EXPECT_EQ is sound.
TEST_F(ArgTest, NumberVariablesTakeTheirWidth) {
    AllTypes t;
    EXPECT_TRUE(parseArgs(t.parser, {"-i32", "-7", "-i64", "-5", "-u32", "0xfffffffe", "-u64",
                                     "0x8000000000000000", "-dbl", "-0.25"}));
    EXPECT_EQ(t.i32, -7);
    EXPECT_EQ(t.i64, -5);
    EXPECT_EQ(t.u32, 0xfffffffeu);
    EXPECT_EQ(t.u64, 0x8000000000000000ull);
    EXPECT_EQ(t.dbl, -0.25);
    // 4294967296 is 2 to the power 32, one more than a uint32_t can hold. The capture just keeps
    // the error message out of the test's output.
    captureStdout([&] { EXPECT_FALSE(parseArgs(t.parser, {"-u32", "4294967296"})); });
    EXPECT_EQ(t.u32, 0xfffffffeu) << "a refused value leaves the variable alone";
}

// ---- every flag type ----------------------------------------------------------------------------

TEST_F(ArgTest, EveryFlagType) {
    // All the flags go into one command line so that the test also covers where one flag's values
    // end and the next flag begins.
    AllTypes t;
    // Must be set before the parse, because the -glob value refers to it: p$ZLK_ARG_TEST_VAR*
    // becomes pxyz*, with the star left in place.
    ScopedEnv env("ZLK_ARG_TEST_VAR", "xyz");
    std::string out = captureStdout([&] {
        EXPECT_TRUE(parseArgs(t.parser, {"-none",
                                         "-b",
                                         "-str",
                                         "hello",
                                         "-list",
                                         "a",
                                         "b",
                                         "-pairs",
                                         "x=1",
                                         "y=2",
                                         "plain",
                                         "-glob",
                                         "p$ZLK_ARG_TEST_VAR*",
                                         "-fcbool",
                                         "-fci64",
                                         "-9",
                                         "-fcu32",
                                         "7",
                                         "-fcu64",
                                         "0x10",
                                         "-fcpair",
                                         "k=v",
                                         "-fcargv",
                                         "one",
                                         "two",
                                         "-fcargv",
                                         "-fcargvpair",
                                         "m=1",
                                         "n=2",
                                         "-atpair"}));
    });
    // An empty output also shows that giving -fcargv twice brings no repeat warning, unlike the
    // str flag in CaseRulesOfFlagNames.
    EXPECT_EQ(out, "");
    EXPECT_TRUE(t.boolVar);
    EXPECT_STREQ(t.str, "hello");
    EXPECT_STREQ(argValueString(t.parser, "str"), "hello");
    // A list flag has no single value to return, so the lookup gives null even though the list was
    // filled.
    EXPECT_EQ(argValueString(t.parser, "list"), nullptr);
    EXPECT_EQ(listValues(t.list, true), (std::vector<std::string>{"list=a", "list=b"}));
    // An argument without an equals sign is kept as a value with a null name, which listValues
    // prints as "(none)".
    EXPECT_EQ(listValues(t.pairs, true), (std::vector<std::string>{"x=1", "y=2", "(none)=plain"}));
    EXPECT_EQ(listValues(t.globs, true), (std::vector<std::string>{"glob=pxyz*"}));
    // The position counter counts the flags before: it starts at 1.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "bool u1 p7",
                          "i64 -9 u3 p8",
                          "u32 7 u4 p9",
                          "u64 16 u5 p10",
                          "pair k=v u8 p11",
                          "argv 2 one two u9 p12",
                          "argv 0 u9 p13",
                          "argvpair 2 m=1 n=2 u11 p14",
                      }));
    EXPECT_EQ(argUsed(t.parser, "none"), 1u);
    EXPECT_EQ(argUsed(t.parser, "atpair"), 1u);
    EXPECT_EQ(argUsed(t.parser, "fcargv"), 2u);
    // Asking about a name that was never registered gives 0, the same as for an unused flag.
    EXPECT_EQ(argUsed(t.parser, "nosuchflag"), 0u);
}

// A missing value does not end the parse, unlike a refused number: all four flags are reported in
// one call. Each one is followed directly by another flag or by the end of the line.
TEST_F(ArgTest, ListFlagsNeedAValue) {
    AllTypes t;
    std::string out = captureStdout([&] {
        EXPECT_FALSE(parseArgs(t.parser, {"-list", "-pairs", "-glob", "-i32"}));
    });
    EXPECT_EQ(out, "Error (CM_AM) Command line argument '-list' expects a strings\n"
                   "Error (CM_AM) Command line argument '-pairs' expects a name=value\n"
                   "Error (CM_AM) Command line argument '-glob' expects a strings\n"
                   "Error (CM_AM) Command line argument '-i32' expects an int32\n");
}

// After -last nothing is treated as a flag, so -quiet and --b become list values and their effects
// stay off. The warning depends on the name being registered: -zz is unknown and passes silently.
// The lone opening quote is removed from the last argument without an unmatched-quote error.
TEST_F(ArgTest, RestTakingFlagsSwallowEverythingAndWarnAboutFlags) {
    AllTypes t;
    std::string out = captureStdout([&] {
        EXPECT_TRUE(parseArgs(t.parser, {"-last", "a", "-quiet", "--b", "-zz", "\"q"}));
    });
    EXPECT_EQ(listValues(t.last), (std::vector<std::string>{"a", "-quiet", "--b", "-zz", "q"}));
    EXPECT_FALSE(t.boolVar);
    EXPECT_FALSE(iMessageQuiet());
    EXPECT_EQ(out, "Warning (CM_FA) Command line flag 'last' was followed by 'quiet' which looks "
                   "like a simulator flag. Note that 'last' must be the LAST simulator flag, "
                   "everything following it will be processed as one of its arguments.\n"
                   "Warning (CM_FA) Command line flag 'last' was followed by 'b' which looks like "
                   "a simulator flag. Note that 'last' must be the LAST simulator flag, "
                   "everything following it will be processed as one of its arguments.\n");

    // The callback form of a rest-taking flag accepts an empty rest and is still called, with a
    // count of 0.
    AllTypes u;
    EXPECT_TRUE(parseArgs(u.parser, {"-fcargvlast"}));
    EXPECT_EQ(events, std::vector<std::string>{"argv 0 u10 p1"});
}

// Both halves of a pair must be non-empty once there is an equals sign. The list flag drops just
// the bad entry and keeps a=1 and b=3, whereas one bad entry makes -fcargvpair skip its callback
// altogether, good pairs included.
TEST_F(ArgTest, MalformedPairs) {
    AllTypes t;
    std::string out = captureStdout([&] {
        EXPECT_FALSE(parseArgs(t.parser, {"-fcpair", "name=", "-pairs", "a=1", "=2", "b=3",
                                          "-fcargvpair", "m=1", "bad=", "n=2", "-b"}));
    });
    EXPECT_EQ(out, "Error (CM_EQE) -fcpair Expected <name>=<value> but found 'name='\n"
                   "Error (CM_EQE) -pairs Expected <name>=<value> but found '=2'\n"
                   "Error (CM_EQE) -fcargvpair Expected <name>=<value> but found 'bad='\n");
    EXPECT_TRUE(events.empty()) << "neither pair callback is called";
    EXPECT_EQ(listValues(t.pairs, true), (std::vector<std::string>{"a=1", "b=3"}));
    EXPECT_TRUE(t.boolVar) << "the flag after the malformed pairs is still parsed";
}

// ---- unknown arguments, errors, usage -----------------------------------------------------------

struct Offered {
    // Arguments the handler was shown, in order, each as text@position.
    std::vector<std::string> texts;
    // The handler's return value: true takes the argument over, so no error is raised; false lets
    // the usual error follow.
    bool accept;
};

// The user pointer is whatever was given to argAddErrorHandler, so that call must pass an Offered
// that outlives the parse.
bool offer(const char *text, void *user, uint32_t position) {
    Offered *o = static_cast<Offered *>(user);
    o->texts.push_back(std::string(text) + "@" + std::to_string(position));
    return o->accept;
}

TEST_F(ArgTest, UnknownArguments) {
    AllTypes t;
    std::string out = captureStdout([&] {
        // The two kinds of stray input differ: the unknown flag is reported and -b after it still
        // works, but the bare word ends the parse before -i32 is reached.
        EXPECT_FALSE(parseArgs(t.parser, {"-nosuch", "-b", "stray", "-i32", "3"}));
    });
    EXPECT_EQ(out,
              "Error (CM_FNR) Flag '-nosuch' not recognised.\n"
              "Error (CM_AI) Commandline argument 'stray' was not preceded by a valid flag.\n");
    EXPECT_TRUE(t.boolVar) << "an unknown flag does not stop the parse";
    EXPECT_EQ(t.i32, 0) << "a stray value does";

    AllTypes u;
    Offered offered{{}, true};
    argAddErrorHandler(u.parser, offer, &offered);
    out = captureStdout([&] {
        // The handler sees bare words as well as unknown flags, with their dashes as typed. They
        // take up positions too: prog.elf is 1 and --Nosuch is 2, so -fcbool reports p3. That flag
        // takes no value, so tail is offered next as 4.
        EXPECT_TRUE(parseArgs(u.parser, {"prog.elf", "--Nosuch", "-fcbool", "tail"}));
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(offered.texts, (std::vector<std::string>{"prog.elf@1", "--Nosuch@2", "tail@4"}));
    EXPECT_EQ(events, std::vector<std::string>{"bool u1 p3"});

    AllTypes v;
    Offered refused{{}, false};
    argAddErrorHandler(v.parser, offer, &refused);
    // A handler that refuses leaves the same error and result as having no handler.
    out = captureStdout([&] { EXPECT_FALSE(parseArgs(v.parser, {"--zz"})); });
    EXPECT_EQ(out, "Error (CM_FNR) Flag '--zz' not recognised.\n");
}

// In the usage text %E is replaced by the name of the running program, not by the "prog" given to
// argParseInit, and %e is printed unchanged.
TEST_F(ArgTest, FailedParseCountsOneMoreErrorAndPrintsUsage) {
    AllTypes t;
    argAddUsageMessage(t.parser, "Usage: %E [flags] -- %e");
    uint32_t before = iErrors();
    std::string out = captureStdout([&] { EXPECT_FALSE(parseArgs(t.parser, {"-nosuch"})); });
    EXPECT_EQ(out, "Error (CM_FNR) Flag '-nosuch' not recognised.\n"
                   "\nUsage: common_arg_parser_test [flags] -- %e\n");
    // One error is for the unknown flag and the second for the failed parse as a whole.
    EXPECT_EQ(iErrors(), before + 2);
    // The parser remembers its errors: a later good parse still fails.
    out = captureStdout([&] { EXPECT_FALSE(parseArgs(t.parser, {"-b"})); });
    EXPECT_TRUE(t.boolVar);
}

// The message still begins with "Warning" and the second value is still stored; what changes is
// that argParse returns false. -W comes first so that it is in force when the repeat is met.
TEST_F(ArgTest, WarningsAreErrorsUnderWerror) {
    AllTypes t;
    std::string out = captureStdout([&] {
        EXPECT_FALSE(parseArgs(t.parser, {"-W", "-i32", "1", "-i32", "2"}));
    });
    EXPECT_EQ(out, "Warning (CM_MF) flag 'i32' specified more than once (last value accepted).\n");
    EXPECT_EQ(t.i32, 2);
}

// The last two arguments of argAddFlag are "mandatory" and "replace". The flag is registered as
// File but reported as 'file', so messages use the lower-case name.
TEST_F(ArgTest, MandatoryFlags) {
    argParserP parser = argParseInit("prog", 0);
    char *file = nullptr;
    argAddFlag(parser, "File", "f", "name", "g", NL_FT_STRINGVAL, &file, "Input file", 1, 0, true,
               false);
    std::string out = captureStdout([&] { EXPECT_FALSE(parseArgs(parser, {})); });
    EXPECT_EQ(out, "Error (CM_AMM) Required command line argument 'file' was not supplied.\n");
    argParseOld(parser);

    // A second parser is used because the first one has recorded an error and would fail again.
    // The short name is enough to satisfy the requirement.
    parser = argParseInit("prog", 0);
    argAddFlag(parser, "file", "f", "name", "g", NL_FT_STRINGVAL, &file, "Input file", 1, 0, true,
               false);
    EXPECT_TRUE(parseArgs(parser, {"-f", "a.elf"}));
    EXPECT_STREQ(file, "a.elf");
    argParseOld(parser);
}

// With the final argument true, registering an existing name takes over its type, variable and
// short name. -level 5 and -L 6 therefore both write the 64-bit variable and count as one flag
// used twice, while the first variable is left at 0.
TEST_F(ArgTest, ReplaceRefillsAFlag) {
    argParserP parser = argParseInit("prog", 0);
    int32_t first = 0;
    uint64_t second = 0;
    argAddFlag(parser, "level", "l", nullptr, "g", NL_FT_INT32VAL, &first, "Level", 1, 0, false,
               false);
    argAddFlag(parser, "level", "L", nullptr, "g", NL_FT_UNS64VAL, &second, "Level", 1, 0, false,
               true);
    std::string out = captureStdout([&] {
        EXPECT_TRUE(parseArgs(parser, {"-level", "5", "-L", "6"}));
    });
    EXPECT_EQ(out, "Warning (CM_MF) flag 'level' specified more than once (last value "
                   "accepted).\n");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 6u);
    // Since -l is now unknown it cannot claim the 7, which becomes a stray word. That is why one
    // mistake gives two errors.
    out = captureStdout([&] { EXPECT_FALSE(parseArgs(parser, {"-l", "7"})); });
    EXPECT_EQ(out, "Error (CM_FNR) Flag '-l' not recognised.\n"
                   "Error (CM_AI) Commandline argument '7' was not preceded by a valid flag.\n")
        << "the old short name is gone";
    argParseOld(parser);
}

// These flags exist without being added by the test, as argParseInit supplies them. -excludem
// takes the start of a message name, so ZZ_ covers ZZ_X and ZZ_Y, and it hides an error as well as
// an information message. "run 7" is one argument, so its space needs no quotes.
TEST_F(ArgTest, SharedFlagsOfTheLibrary) {
    argParserP parser = argParseInit("prog", 0);
    std::string out = captureStdout([&] {
        EXPECT_TRUE(parseArgs(parser, {"-q", "-excludem", "ZZ_", "-plimminfo", "run 7"}));
        iMessage("E", "ZZ_X", "hidden");
        iMessage("I", "ZZ_Y", "hidden too");
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(iMessageQuiet());
    EXPECT_STREQ(iMessagePlimmInfo(), "run 7");
    // The excluded prefix is not among the switches resetSwitches puts back, so it is removed here
    // to keep it from hiding messages in later tests.
    iMessageUnignore("ZZ_");
    argParseOld(parser);
}

TEST_F(ArgTest, VerboseOptions) {
    // Run in a child process so that the added options and the verbose state do not reach other
    // tests. Naming one option turns on that option alone; -v turns on general verbosity and makes
    // the unnamed option, stats, report true as well. Status 2 marks a failed check.
    EXPECT_EXIT(
        {
            argParserP parser = argParseInit("prog", 0);
            argAddVerboseOption("debugger");
            argAddVerboseOption("stats");
            parseArgs(parser, {"-verbose", "debugger"});
            bool ok = !argVerbose() && argVerboseOption("debugger") && !argVerboseOption("stats");
            parseArgs(parser, {"-v"});
            ok = ok && argVerbose() && argVerboseOption("stats");
            exit(ok ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
    // EXPECT_EXIT matches against the child's stderr, so stdout is redirected there first. The
    // block has no exit of its own: if the parse returned, the test would fail.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            argParserP parser = argParseInit("prog", 0);
            parseArgs(parser, {"-verbose", "foo"});
        },
        testing::ExitedWithCode(1), "Fatal \\(CMD_VOP\\) -verbose foo is not recognised");
    // The verbose bit in the mask given to argParseInit is enough; nothing is parsed here.
    EXPECT_EXIT(
        {
            argParserP parser = argParseInit("prog", ARG_MASK_VERBOSE);
            exit(argVerbose() && parser ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

// ---- standard flags that end the process --------------------------------------------------------

struct ExitCase {
    std::vector<const char *> args;
    const char *output; // regular expression over what the child printed
};

// The information is printed and the process ended from inside argParse. The pairs of flags show
// that this does not happen at the first one: -version still lets -builddate print, and -html or
// -tex after the help flag still chooses the format.
TEST_F(ArgTest, InformationFlagsExitWithStatusZero) {
    const ExitCase cases[] = {
        {{"-version"}, "^20211019\\.0\n$"},
        {{"-builddate"}, "^20211020 18920\n$"},
        {{"-builddateenglish"}, "^20 Oct 2021\n$"},
        {{"-version", "-builddate"}, "^20211019\\.0\n20211020 18920\n$"},
        {{"-h"}, "Please use -helpall.*  --logfile"},
        {{"-helpall"}, "  --werror +-W"},
        {{"-helpall", "-html"}, "<th>Group</th>.*<td nowrap>werror</td>"},
        {{"-help", "-tex"}, "\\\\section\\{help\\}"},
        {{"-showenvvars"}, "CORVANE_VLNV"},
    };
    for (const ExitCase &c : cases) {
        // If argParse returned, exit(9) would give a status that cannot be mistaken for success or
        // for an ordinary error.
        EXPECT_EXIT(
            {
                stdoutToStderr();
                argParserP parser = argParseInit("prog", 1);
                std::vector<const char *> argv{"prog"};
                argv.insert(argv.end(), c.args.begin(), c.args.end());
                argParse(parser, static_cast<int>(argv.size()), argv.data());
                exit(9);
            },
            testing::ExitedWithCode(0), c.output)
            << c.args[0];
    }
}

TEST_F(ArgTest, ErrorsGiveExitStatusOne) {
    // Information flags act even after an error; the error still fails the run.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            argParserP parser = argParseInit("prog", 0);
            parseArgs(parser, {"-nosuch", "-version"});
        },
        testing::ExitedWithCode(1), "CM_FNR.*20211019\\.0");
    // This parser has no i32 flag, so the parse fails and one or more errors are counted. iExit is
    // asked for 0 but ends with 1, because counted errors override a successful status.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            argParserP parser = argParseInit("prog", 0);
            if (!parseArgs(parser, {"-i32"}))
                iExit(0);
        },
        testing::ExitedWithCode(1), "CM_FNR");
}

// The child writes the log and the parent reads it once the child has ended, so the directory
// belongs to the parent and its path is fixed before the child starts. The log opens with the
// flags as they were typed, one per line with their values, and the messages come after.
TEST_F(ArgTest, LogFileFlagsOpenTheLog) {
    TempDir dir;
    std::string log = dir.file("run.log");
    EXPECT_EXIT(
        {
            argParserP parser = argParseInit("prog", 0);
            parseArgs(parser, {"-LogFile", log.c_str(), "-v"});
            iMessage("I", "T_1", "into the log");
            iExit(0);
        },
        testing::ExitedWithCode(0), "");
    std::string text = readFile(log);
    EXPECT_NE(text.find("Info -------- FLAGS (from prog)\nInfo -LogFile  " + log + "\nInfo -v\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Info (T_1) into the log\n"), std::string::npos) << text;
}

// A name clash ends the process while the flag is being added, before any parsing. Case is ignored
// for long names, so Quiet collides with the built-in quiet. Passing true as the last argument
// would have replaced the flag instead.
TEST_F(ArgTest, DuplicateFlagEndsTheProcessAfterTheHelp) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            argParserP parser = argParseInit("prog", 0);
            argAddFlag(parser, "Quiet", nullptr, nullptr, nullptr, NL_FT_BOOLVAL, nullptr, "again",
                       1, 0, false, false);
        },
        testing::ExitedWithCode(1),
        "Error \\(CM_DF\\) This program is trying to install command line flag 'quiet' which is "
        "already in use.\nPlease study the list below then select another name.\n"
        "  flag .*--werror");
    // A free long name is not enough: the short name is checked too, and q already belongs to a
    // built-in flag.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            argParserP parser = argParseInit("prog", 0);
            argAddFlag(parser, "quit", "q", nullptr, nullptr, NL_FT_BOOLVAL, nullptr, "", 1, 0,
                       false, false);
        },
        testing::ExitedWithCode(1), "command line flag 'q' which is already in use");
}

} // namespace
