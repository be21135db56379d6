// The flag table and the grammar of every category of standard flag.
#include <cstring>
#include <gtest/gtest.h>
#include <set>

#include "common/file_util.h"
#include "common/message.h"
#include "common/test_support.h"
#include "fake_session_ext.h"
#include "session/control_file.h"
#include "session_fixture.h"

namespace {

// Walks the table up to the row with a null name. Two sets do the checking: a flag name may appear
// once, while a kind may recur, since synonyms share it. With 129 rows and 123 kinds, six rows
// repeat a kind that another row already has. A new flag therefore changes the row count, and the
// kind count too unless it is a synonym.
TEST(FlagTable, OneRowPerFlag) {
    std::set<std::string> names;
    std::set<uint32_t> types;
    uint32_t rows = 0;
    for (const cfFlagDef *row = flagDefinitions; row->name; row++, rows++) {
        // insert() returns false in its second member when the name is already in the set, which
        // is how a duplicate flag is caught.
        EXPECT_TRUE(names.insert(row->name).second) << row->name;
        EXPECT_GE(row->type, 1u);
        EXPECT_LE(row->type, 128u);
        EXPECT_LT(row->category, uint32_t(CF_CAT_COUNT));
        EXPECT_TRUE(row->description && *row->description) << row->name;
        types.insert(row->type);
    }
    EXPECT_EQ(rows, 129u);
    // Asking for the name of a number without a flag gives null, even for 129, which lies past the
    // last kind. cfTypeToDef is stricter: the end of this test shows it stopping the process for
    // 130.
    for (uint32_t type : {31u, 33u, 51u, 69u, 129u}) {
        EXPECT_EQ(cfGetFlagName(type), nullptr) << type;
    }
    // Kinds 1 to 128 less the four without flag and the unused 79; synonyms share a kind.
    EXPECT_EQ(types.size(), 123u);
    EXPECT_STREQ(cfGetFlagName(CFC_OBJFILE_E), "objfile") << "the first row of a kind names it";
    EXPECT_STREQ(cfGetFlagName(CFC_RESET), "reset");
    EXPECT_STREQ(cfGetFlagName(CFC_TRACE_REGS), "traceregs");
    EXPECT_EQ(cfTypeToDef(CFC_PROCESSORGROUP)->name, std::string("identicalprocessors"));
    EXPECT_EQ(cfTypeToDef(CFC_MULTI_PROCESS)->usage, 0u) << "never listed";
    EXPECT_TRUE(cfTypeToDef(CFC_TAVLIN_COMMANDS)->singleValue);
    uint32_t many = 0;
    for (const cfFlagDef *row = flagDefinitions; row->name; row++) {
        // Adds the field itself, so the sum is the number of rows that allow several values as
        // long as the field holds just 0 or 1.
        many += row->allowMany;
    }
    EXPECT_EQ(many, 8u);
    // EXPECT_EXIT runs the block in a child process and matches the pattern against the child's
    // stderr. The messages go to stdout, hence the redirection before the call that is meant to
    // stop.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            cfTypeToDef(130);
        },
        testing::ExitedWithCode(1), "Assertion failure : invalid type 130");
}

TEST_F(Session, HelpNamesTheTargetOfEachArgument) {
    // The help flag ends the process with code 0, so it needs a child process too. The `(.|\n)*`
    // part lets one pattern span the lines between the finishafter entry and the closing
    // explanation.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            parse({"-helpall"});
        },
        testing::ExitedWithCode(0),
        "finishafter.*\\[processor=\\]integer(.|\n)*For an explanation of \\[processor\\], "
        "\\[peripheral and \\[module\\] arguments, use -showinstances");
}

TEST_F(Session, AliasesAndEntryNumbers) {
    // Five entries come from four flags: -O, -t and -I make one each, and --argv makes one for "a"
    // and one for "b". The -t takes no value because the next word is itself a flag.
    ASSERT_TRUE(parse({"-O", "cpu/variant=X", "-t", "-I", "1000", "--argv", "a", "b"}));
    std::vector<cfEntryP> e = entries();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(cfTypeOfEntry(e[0]), CFC_OVERRIDE);
    EXPECT_STREQ(cfFlagType(e[1]), "trace");
    EXPECT_STREQ(cfFlagType(e[2]), "finishafter");
    EXPECT_LT(cfEntryNumber(e[0]), cfEntryNumber(e[1]));
    EXPECT_LT(cfEntryNumber(e[1]), cfEntryNumber(e[2]));
    // The number counts uses of flags, not entries, so code that needs to tell two values of one
    // use apart can't rely on it.
    EXPECT_EQ(cfEntryNumber(e[3]), cfEntryNumber(e[4])) << "one use, two values";
    EXPECT_STREQ(cfPlainValue(e[4]), "b");
    // Null marks an entry that came from the command line and not from a control file.
    EXPECT_EQ(cfEntryControlFile(e[0]), nullptr);
    EXPECT_FALSE(cfAllowMany(e[0]));
}

// One use of a flag and what its entry reads back.
struct Grammar {
    // The command line for parse(), flag first. It must not be empty, because the loops read
    // args[0] for their trace text.
    std::vector<const char *> args;
    const char *target; // NULL: none
    const char *value;  // NULL: none
    // The target split at '/': "top/cpu*" gives {"top", "cpu*"}. Empty when the entry has no
    // target.
    std::vector<std::string> parts;
};

// Without '=', the argument of --quantum is the value; with it, the left side is the target, and
// "top=" leaves the value null. A switch such as --nosimulation reads as "1" when nothing is
// given. A lone name becomes its target, still with the value "1", but "off" is taken as the
// value.
TEST_F(Session, RootValuesAndSwitches) {
    const Grammar cases[] = {
        {{"--quantum", "0.01"}, nullptr, "0.01", {}},
        {{"--quantum", "top=0.01"}, "top", "0.01", {"top"}},
        {{"--quantum", "top="}, "top", nullptr, {"top"}},
        {{"--nosimulation"}, nullptr, "1", {}},
        {{"--nosimulation", "top"}, "top", "1", {"top"}},
        {{"--nosimulation", "off"}, nullptr, "off", {}},
        {{"--nosimulation", "top=0"}, "top", "0", {"top"}},
    };
    for (const Grammar &c : cases) {
        SCOPED_TRACE(c.args[0] + std::string(" ") + (c.args.size() > 1 ? c.args[1] : ""));
        // Entries pile up over successive parse() calls, so the previous case has to be cleared or
        // cfNextEntry(nullptr) would return its entry again.
        cfDestruct();
        ASSERT_TRUE(parse(c.args));
        cfEntryP e = cfNextEntry(nullptr);
        EXPECT_EQ(str(cfRootTarget(e)), str(c.target));
        // The order of these checks matters: reading the target leaves the entry unused, and
        // reading the value then marks it, even where that value is null as for "top=".
        EXPECT_FALSE(cfUsed(e));
        EXPECT_EQ(str(cfRootValue(e)), str(c.value));
        EXPECT_TRUE(cfUsed(e)) << "reading the value marks the entry used";
    }
}

// For a processor switch, a lone "0" or "1" is the value and another word is a target. So "true"
// is taken as a processor called "true" with the value "1", unlike "off" for --nosimulation above.
// Wildcards stay in the target as written and are not expanded here.
TEST_F(Session, ProcessorValuesAndSwitches) {
    const Grammar cases[] = {
        {{"--finishafter", "1000"}, nullptr, "1000", {}},
        {{"--startaddress", "top/cpu*=0x80000000"}, "top/cpu*", "0x80000000", {"top", "cpu*"}},
        {{"--trace"}, nullptr, "1", {}},
        {{"--trace", "cpu"}, "cpu", "1", {"cpu"}},
        {{"--trace", "1"}, nullptr, "1", {}},
        {{"--trace", "0"}, nullptr, "0", {}},
        {{"--trace", "cpu=0"}, "cpu", "0", {"cpu"}},
        {{"--trace", "true"}, "true", "1", {"true"}},
        {{"--tracepse", "uart0"}, "uart0", "1", {"uart0"}},
        {{"--modeldiags", "uart0=3"}, "uart0", "3", {"uart0"}},
    };
    for (const Grammar &c : cases) {
        SCOPED_TRACE(c.args[0] + std::string(" ") + (c.args.size() > 1 ? c.args[1] : ""));
        cfDestruct();
        ASSERT_TRUE(parse(c.args));
        cfEntryP e = cfNextEntry(nullptr);
        EXPECT_EQ(str(cfProcTargetString(e)), str(c.target));
        EXPECT_EQ(str(cfProcValue(e)), str(c.value));
        EXPECT_EQ(partsOf(cfProcTargetArgs, e), c.parts);
    }
}

TEST_F(Session, ProcessorValueOptions) {
    // Options follow the value, with '@' before each keyword and ':' before its text. This
    // argument splits into target "cpu", value "a.elf", offset "0x100" and scope with no text.
    ASSERT_TRUE(parse({"--program", "cpu=a.elf@offset:0x100@scope"}));
    cfEntryP e = cfNextEntry(nullptr);
    EXPECT_STREQ(cfProcValue(e), "a.elf");
    EXPECT_STREQ(cfFindOption(e, "offset"), "0x100");
    // An option given without text reads as an empty string, while one that was not given reads as
    // null. Callers can thus tell the two apart.
    EXPECT_STREQ(cfFindOption(e, "scope"), "");
    EXPECT_EQ(cfFindOption(e, "size"), nullptr);
    // Two bad options in one argument, an unknown keyword and a missing one, are both reported,
    // and parsing goes on to the valid offset after them.
    std::string out = captureStdout([&] { parse({"--symbolfile", "b.elf@size:4@:x@offset:8"}); });
    EXPECT_NE(out.find("Error (CF_IOK) In entry"), std::string::npos) << out;
    EXPECT_NE(out.find(":b.elf@size:4@:x@offset:8 the keyword size is not recognised"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Error (CF_EXPOP) In entry"), std::string::npos) << out;
    EXPECT_NE(out.find("expected a keyword after '@'"), std::string::npos) << out;
    // Searched by type because the --program entry of the first parse is still the first in the
    // list.
    cfEntryP symbols = cfNextEntryOfType(nullptr, CFC_SYMBOLS);
    ASSERT_NE(symbols, nullptr) << "option errors keep the entry";
    EXPECT_STREQ(cfFindOption(symbols, "offset"), "8");
}

TEST_F(Session, PlainAndListingFlags) {
    ASSERT_TRUE(parse({"--monitornets", "top/*", "--semihostlogfile", "out.txt", "--showlibrary"}));
    std::vector<cfEntryP> e = entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_STREQ(cfPlainValue(e[0]), "top/*");
    EXPECT_STREQ(cfPlainValue(e[1]), "out.txt");
    EXPECT_EQ(cfEntryString(e[2]), nullptr);
    // Each reader belongs to a category of flag. Calling the root reader on the plain
    // --monitornets entry stops the process instead of returning null.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            cfRootValue(e[0]);
        },
        testing::ExitedWithCode(1), "Assertion failure : cfRootValue called in wrong context");
}

TEST_F(Session, Overrides) {
    // The last '/' before '=' separates the target from the parameter: "top/cpu/mips=" has target
    // "top/cpu" and parameter "mips". Its missing value reads as an empty string, not as null as
    // it does for "--quantum top=".
    ASSERT_TRUE(parse({"-O", "cpu/variant=X", "--override", "top/cpu/mips="}));
    std::vector<cfEntryP> e = entries();
    EXPECT_STREQ(cfParamHierName(e[0]), "cpu/variant");
    EXPECT_STREQ(cfParamTargetString(e[0]), "cpu");
    EXPECT_EQ(partsOf(cfParamTarget, e[0]), (std::vector<std::string>{"cpu", "variant"}));
    EXPECT_STREQ(cfParamValue(e[0]), "X");
    EXPECT_STREQ(cfParamValue(e[1]), "");
    EXPECT_STREQ(cfParamTargetString(e[1]), "top/cpu");
}

TEST_F(Session, CommandCalls) {
    ASSERT_TRUE(parse({"--callcommand", "cpu*/dumpTLB  -all   1"}));
    cfEntryP e = cfNextEntry(nullptr);
    // The words are split at runs of spaces, so the double and triple spaces leave no empty
    // arguments. The first word keeps its path whole here; cfCallTarget splits that same path at
    // '/'.
    EXPECT_EQ(partsOf(cfCallArgs, e), (std::vector<std::string>{"cpu*/dumpTLB", "-all", "1"}));
    EXPECT_EQ(partsOf(cfCallTarget, e), (std::vector<std::string>{"cpu*", "dumpTLB"}));
}

// Runs the forms of --extlib through one parse. An entry yields a VLNV or a file path, read by
// different methods, and "cpu=" yields neither. Existing files decide some cases: a directory
// stands for the model.so inside it, and a path without suffix finds the file with ".so" added.
// That is why the files are created before parsing.
TEST_F(Session, ExtensionLibraries) {
    TempDir dir;
    writeFile(dir.file("plain.so"), "");
    writeFile(dir.file("bare.so"), "");
    std::string modelDir = dir.file("lib");
    ASSERT_EQ(system(("mkdir " + modelDir).c_str()), 0);
    writeFile(modelDir + "/model.so", "");
    std::string plain = "cpu=" + dir.file("plain.so");
    std::string bare = dir.file("bare");
    ASSERT_TRUE(
        parse({"--extlib", "cpu=mylib", "--extlib", "/top/cpu=v/l/n/1.0", "--extlib",
               "cpu=", "--extlib", "modelAttrs@/x/y.so", "--extlib", plain.c_str(), "--extlib",
               modelDir.c_str(), "--extlib", bare.c_str(), "--extlib", "a///"}));
    std::vector<cfEntryP> e = entries();
    ASSERT_EQ(e.size(), 8u);
    const cfVlnv *v = cfProcVLNV(e[0]);
    ASSERT_NE(v, nullptr);
    // A single word is taken as the name field, and the other fields stay null.
    EXPECT_EQ(v->vendor, nullptr);
    EXPECT_STREQ(v->name, "mylib");
    EXPECT_EQ(cfProcValue(e[0]), nullptr);
    EXPECT_STREQ(cfProcTargetString(e[1]), "top/cpu") << "a leading '/' is dropped";
    v = cfProcVLNV(e[1]);
    EXPECT_STREQ(v->vendor, "v");
    EXPECT_STREQ(v->library, "l");
    EXPECT_STREQ(v->version, "1.0");
    EXPECT_EQ(cfProcVLNV(e[2]), nullptr);
    EXPECT_EQ(cfProcValue(e[2]), nullptr);
    // The text after "modelAttrs@" is kept as the path, though this test creates no such file.
    EXPECT_STREQ(cfProcValue(e[3]), "/x/y.so");
    EXPECT_EQ(cfProcValue(e[4]), dir.file("plain.so"));
    EXPECT_EQ(cfProcValue(e[5]), modelDir + "/model.so");
    EXPECT_EQ(cfProcValue(e[6]), dir.file("bare.so"));
    v = cfProcVLNV(e[7]);
    EXPECT_STREQ(v->vendor, "a");
    EXPECT_EQ(v->library, nullptr) << "an empty field means any";
    cfReplaceValue(e[3], "/other.so");
    EXPECT_STREQ(cfProcValue(e[3]), "/other.so");
}

TEST_F(Session, ImmediateFlags) {
    // The banner setting is global, so it is cleared first; otherwise a value left from earlier
    // could make the check pass. It is cleared again afterwards for the tests that follow.
    iMessageSetNoBanner(false);
    ASSERT_TRUE(parse({"--nobanner", "--vlnvroot", "/models", "--vlnvroot", "/more"}));
    EXPECT_TRUE(iMessageNoBanner());
    iMessageSetNoBanner(false);
    // These flags take effect during parse(), with no entry read. Both roots reach the library, in
    // the order given.
    EXPECT_EQ(fakeLibraryCalls, (std::vector<std::string>{"root /models", "root /more"}));
    ScopedEnv base("ZLK_TEST_BASE", "/base");
    ASSERT_TRUE(
        parse({"--substitutepath", "$ZLK_TEST_BASE/src=/dst", "--substitutepath", "/gone"}));
    // The variable is expanded, so the old path is "/base/src" and "/base/src/a.c" becomes
    // "/dst/a.c". A flag without '=' has no new path and just removes the prefix: "/gone/b.c"
    // becomes "/b.c".
    EXPECT_STREQ(pstSubstPath("/base/src/a.c"), "/dst/a.c");
    EXPECT_STREQ(pstSubstPath("/gone/b.c"), "/b.c");
    // pstSubstPath takes nothing but a path, so the substitutions are shared by the whole process
    // and must not leak into other tests.
    pstDelete();
}

// Every fatal form: the arguments and the message.
struct Fatal {
    std::vector<const char *> args;
    // A regular expression, so literal parentheses and brackets are escaped. It may match a part
    // of the output, which lets some rows give just the message code.
    const char *message;
};

// Shows where the grammars differ: "cpu=" is refused for --trace though --extlib accepts it, and a
// blank command counts as a missing value. A VLNV needs one field or four, so "a/b" fails.
TEST_F(Session, FatalForms) {
    const Fatal cases[] = {
        {{"--quantum"},
         "Fatal \\(CF_PVE\\) The flag -quantum has incorrect arguments. Suggest -quantum "
         "\\[value\\] "
         "or -quantum \\[rootmodule\\]=\\[value\\]"},
        {{"--nosimulation", "=1"},
         "Fatal \\(CF_PPE\\) --nosimulation '=1' has incorrect form. Suggest platform=value."},
        {{"--trace", "cpu="}, "Fatal \\(CF_RPE\\) --trace 'cpu=' has incorrect form"},
        {{"--variant"}, "Fatal \\(CF_RVE\\) --variant requires a value"},
        {{"--semihostlogfile"}, "Fatal \\(CF_RVE\\) --semihostlogfile requires a value"},
        {{"--callcommand", " "}, "CF_RVE"},
        {{"--override", "cpu/variant"},
         "Fatal \\(CF_OVE\\) --override 'cpu/variant' has incorrect form. Suggest "
         "model/attribute=value."},
        {{"--vlnvmap", "a/b/c/d"}, "Fatal \\(CF_BVLNV\\) Expected -vlnvmap  v/l/n/v=v/l/n/v"},
        {{"--vlnvmap", "a="}, "CF_BVLNV"},
        {{"--vlnvmap", "a/b=c"}, "Fatal \\(CF_VLNV\\) Error in VLNV 'a/b'. Expected 'v/l/n/v'"},
        {{"--extlib", "cpu=x/y"}, "CF_VLNV.*'x/y'"},
        {{"--extlib", "cpu=other@/x.so"},
         "Fatal \\(CF_ELMA\\) --extlib specification 'cpu=other@/x.so' should be 'modelAttrs'"},
        {{"--substitutepath", "=/new"},
         "Fatal \\(CF_SPE\\) --substpath '=/new' has incorrect form. Suggest oldpath=newpath."},
        {{"--substitutepath", "a=b=c"}, "CF_SPE"},
        {{"--controlfile", "x.cf", "--controlfile", "x.cf"},
         "Fatal \\(CF_REC\\) Trying to load control file 'x.cf' more than once"},
    };
    for (const Fatal &c : cases) {
        SCOPED_TRACE(c.message);
        // Every case ends its own child process, so no entries reach the parent and no
        // cfDestruct() is needed between cases.
        EXPECT_EXIT(
            {
                stdoutToStderr();
                parse(c.args);
            },
            testing::ExitedWithCode(1), c.message);
    }
}

} // namespace
