/*
 * Tests reading command-line flags from argument files. Each test writes a file into a temporary
 * directory, parses it with argParseFile and checks the return value, the variables bound to the
 * flags and the exact text printed. Together they cover how text is split into tokens, which files
 * are refused, how parsing goes on after an error, and files that name other files. The last test
 * runs in a child process because it changes settings of the whole process.
 */
#include <string>
#include <vector>

#include "arg_test_support.h"
#include "common/log.h"
#include "test_support.h"

namespace {

// A parser with its target variables. The parser writes through the addresses of these members, so
// the object must stay in place while parsing.
struct FileFlags {
    bool one = false;
    bool two = false;
    char *value = nullptr;
    argRepString list{};
    argParserP parser;

    // The empty row ends the flag table.
    FileFlags() {
        parser = argParseInit("prog", 1);
        const argFlagSpec table[] = {
            {"one", nullptr, nullptr, "t", NL_FT_BOOLVAL, &one, "", 1, 0, false},
            {"two", nullptr, nullptr, "t", NL_FT_BOOLVAL, &two, "", 1, 0, false},
            {"value", nullptr, nullptr, "t", NL_FT_STRINGVAL, &value, "", 1, 0, false},
            {"list", nullptr, nullptr, "t", NL_FT_STRINGLIST, &list, "", 1, 0, false},
            {},
        };
        argAddFlags(parser, table);
    }
    ~FileFlags() {
        // The list head is a member of this object, so only the nodes after it are freed.
        if (list.next)
            argRepeatedStringFree(list.next);
        argParseOld(parser);
    }
};

class ArgFileTest : public ArgTest {
  protected:
    TempDir dir;

    // Returns the full path, which the tests also need for the expected messages.
    std::string write(const std::string &name, const std::string &text) {
        std::string path = dir.file(name);
        writeFile(path, text);
        return path;
    }
};

TEST_F(ArgFileTest, CommentsBlanksAndQuotes) {
    FileFlags f;
    // The first '#' hides -two up to the end of its line only, since -value on the next line is
    // still read.
    std::string path = write("args.txt", "-one # a comment -two\n"
                                         "\t-value \"a   b\"\r\n"
                                         "# -two\n"
                                         "-list x#y\v z\n");
    EXPECT_TRUE(argParseFile(f.parser, path.c_str()));
    EXPECT_TRUE(f.one);
    EXPECT_FALSE(f.two);
    // Quoted parts are separate tokens joined by one blank; '#' inside a token is ordinary and
    // control characters other than blank, tab, CR and newline belong to tokens.
    EXPECT_STREQ(f.value, "a b");
    EXPECT_EQ(listValues(f.list), (std::vector<std::string>{"x#y\v", "z"}));
}

TEST_F(ArgFileTest, NulBytesAreBlanks) {
    FileFlags f;
    // The length 9 (4 + 1 + 4) is given because a plain literal would end at the NUL and lose
    // -two.
    std::string path = write("nul.txt", std::string("-one\0-two", 9));
    EXPECT_TRUE(argParseFile(f.parser, path.c_str()));
    EXPECT_TRUE(f.one);
    EXPECT_TRUE(f.two);
}

TEST_F(ArgFileTest, FilesThatCannotBeRead) {
    FileFlags f;
    std::string empty = write("empty.txt", "");
    // 4 characters of flag and 99997 blanks make 100001 bytes, one more than the largest size
    // accepted below.
    std::string big = write("big.txt", "-one" + std::string(100001 - 4, ' '));
    std::string missing = dir.file("missing.txt");
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {empty, "Error (CM_BLF) '" + empty + "' does not look like a control file\n"},
        {big, "Error (CM_BLF) '" + big + "' does not look like a control file\n"},
        {missing, "Error (CM_NF) '" + missing + "' not found\n"},
        {dir.path(), "Error (CM_NRF) '" + dir.path() + "' is not a regular file\n"},
    };
    for (const Case &c : cases) {
        // Each refusal must print one message and raise the error count by exactly one.
        uint32_t errors = iErrors();
        std::string out =
            captureStdout([&] { EXPECT_FALSE(argParseFile(f.parser, c.path.c_str())); });
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(iErrors(), errors + 1);
    }
    // big.txt starts with a valid -one, so this shows that the size is checked before any flag is
    // applied.
    EXPECT_FALSE(f.one);

    // The largest file accepted.
    FileFlags g;
    // 4 + 99996 gives exactly 100000 bytes.
    std::string largest = write("largest.txt", "-one" + std::string(100000 - 4, '\n'));
    EXPECT_TRUE(argParseFile(g.parser, largest.c_str()));
    EXPECT_TRUE(g.one);
}

TEST_F(ArgFileTest, ErrorsInAFileFailItsParse) {
    FileFlags f;
    argAddUsageMessage(f.parser, "usage");
    std::string path = write("bad.txt", "-one -nosuch -two");
    std::string out = captureStdout([&] { EXPECT_FALSE(argParseFile(f.parser, path.c_str())); });
    EXPECT_EQ(out, "Error (CM_FNR) Flag '-nosuch' not recognised.\n\nusage\n");
    // The unknown flag fails the parse as a whole, but the flags after it are still applied.
    EXPECT_TRUE(f.two);
}

// A flag whose value names another argument file, read with the same parser.
argParserP nestingParser;
// Kept at file scope because the flag callback receives no user pointer. A test sets the parser
// and clears the results before it parses.
std::vector<std::string> nestedResults;

void readNested(const char *path, uint32_t, uint32_t) {
    nestedResults.push_back(std::string(path) +
                            (argParseFile(nestingParser, path) ? " ok" : " failed"));
}

TEST_F(ArgFileTest, NestedFiles) {
    FileFlags f;
    nestingParser = f.parser;
    nestedResults.clear();
    argAddFlag(f.parser, "file", nullptr, nullptr, "t", NL_FT_FC_STRING, readNested, "", 1, 0,
               false, false);
    // The inner values must land between out1 and out2, which shows that the inner file is read at
    // the point where -file stands and adds to the same list.
    std::string inner = write("inner.txt", "-list in1 in2\n");
    std::string outer = write("outer.txt", "-list out1 -file " + inner + " -list out2 -one\n");
    EXPECT_TRUE(argParseFile(f.parser, outer.c_str()));
    // The outer file goes on where it was after the inner one.
    EXPECT_EQ(listValues(f.list), (std::vector<std::string>{"out1", "in1", "in2", "out2"}));
    EXPECT_TRUE(f.one);
    EXPECT_EQ(nestedResults, std::vector<std::string>{inner + " ok"});

    // A file that reads itself is refused instead of recursing for ever.
    FileFlags g;
    nestingParser = g.parser;
    nestedResults.clear();
    argAddFlag(g.parser, "file", nullptr, nullptr, "t", NL_FT_FC_STRING, readNested, "", 1, 0,
               false, false);
    std::string self = dir.file("self.txt");
    writeFile(self, "-one -file " + self + " -two\n");
    // readNested returns nothing, so the false result here shows that the parser itself carries
    // the inner failure to the outer file. The flag after the refused one is still applied.
    std::string out = captureStdout([&] { EXPECT_FALSE(argParseFile(g.parser, self.c_str())); });
    EXPECT_EQ(out, "Error (CM_NEST) Argument file '" + self + "' includes itself\n");
    EXPECT_TRUE(g.one);
    EXPECT_TRUE(g.two);
    EXPECT_EQ(nestedResults, std::vector<std::string>{self + " failed"});
}

TEST_F(ArgFileTest, StandardFlagsFromAFile) {
    std::string path = write("std.txt", "-quiet # comment\n-logfile log.txt\n");
    std::string log = dir.file("log.txt");
    // The directory change, quiet mode and log file stay in the child. It exits with 3 if the
    // directory cannot be entered, 2 if a flag had no effect and 0 otherwise.
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0)
                exit(3);
            argParserP parser = argParseInit("prog", 0);
            bool ok = argParseFile(parser, path.c_str());
            iMessage("W", "T_W", "logged");
            exit(ok && iMessageQuiet() && iLogFile() ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
    // The relative log name was resolved after the child's chdir, so the file is in the temporary
    // directory. The warning must reach it even in quiet mode.
    EXPECT_EQ(readFile(log), "Warning (T_W) logged\n");
}

} // namespace
