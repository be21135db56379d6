// What the driver reads out of GDB's result records, and the console text of MI-1 GDBs. The
// console owner is replaced here by a list of the lines it would get.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/message.h"
#include "debug/gdb_mi.h"

namespace {

// Feeds literal result records to the parsing functions and checks the fields, texts and console
// lines that come out. The two output functions defined below collect lines in these global lists
// instead of showing them. The fixture sets up the tree code before a test and shuts it down
// afterwards. The earlier tests check what the parsers return, while those named Mi1 compare the
// lines that reached the lists.
std::vector<std::string> console;
std::vector<std::string> errors;

} // namespace

void gdbwConsoleOutput(gdbwProcessP, const char *text) { console.push_back(text); }
void gdbwErrorOutput(gdbwProcessP, const char *text) { errors.push_back(text); }

namespace {

// Not a real process: it can be passed along but must not be dereferenced. The output functions
// above ignore it.
gdbwProcessP const GDB = reinterpret_cast<gdbwProcessP>(0x1);

class GdbMi : public testing::Test {
  protected:
    void SetUp() override {
        miTreeInit(nullptr);
        // The lists are global, so without this, lines from one test would show up in the next.
        console.clear();
        errors.clear();
    }
    void TearDown() override { miTreeShutDown(); }
};

TEST_F(GdbMi, BreakpointAddresses) {
    const struct {
        const char *what;
        const char *record;
        uint32_t number, count;
        std::vector<uint64_t> addresses;
        const char *file, *function;
        uint32_t line;
    } cases[] = {
        {"one location",
         "^done,bkpt={number=\"1\",type=\"breakpoint\",addr=\"0x0000000080000072\",func=\"main\","
         "file=\"debuggee.c\",fullname=\"/src/debuggee.c\",line=\"14\",times=\"0\"}",
         1, 1, {0x80000072}, "debuggee.c", "main", 14},
        {"several locations after the breakpoint",
         "^done,bkpt={number=\"2\",addr=\"<MULTIPLE>\",times=\"0\"},{number=\"2.1\",addr=\"0x10\","
         "func=\"f\",file=\"a.c\",fullname=\"/a.c\",line=\"3\"},{number=\"2.2\",addr=\"0x20\","
         "func=\"f\",file=\"b.c\",fullname=\"/b.c\",line=\"4\"}",
         2, 2, {0x10, 0x20}, "b.c", "f", 4},
        {"several locations inside the breakpoint",
         "^done,bkpt={number=\"3\",addr=\"<MULTIPLE>\",times=\"0\",locations=[{number=\"3.1\","
         "addr=\"0x10\",func=\"f\",file=\"a.c\",line=\"3\"},{number=\"3.2\",addr=\"0x20\","
         "func=\"g\",file=\"b.c\",line=\"4\"},{number=\"3.3\",addr=\"0x30\",func=\"h\","
         "file=\"c.c\",line=\"5\"}]}",
         3, 2, {0x10, 0x20}, "b.c", "g", 4},
        {"pending, no address", "^done,bkpt={number=\"4\",addr=\"<PENDING>\"}", 4, 0, {}, "", "", 0},
        {"an error", "^error,msg=\"Function \\\"x\\\" not defined.\"", 0, 0, {}, "", "", 0},
        {"not a breakpoint", "^done,value=\"1\"", 0, 0, {}, "", "", 0},
    };
    for (const auto &c : cases) {
        // Starting at 99 shows that the parser writes both numbers even when it finds no
        // breakpoint, since those cases expect 0.
        uint32_t number = 99, line = 99;
        // Room for two addresses only. The record with three locations therefore expects a count
        // of 2, and file, function and line from its second location, the last one stored.
        uint64_t addresses[2] = {};
        // New strings for each case keep names found in one record from passing as the result of
        // the next.
        stringVar file = svNew(16), full = svNew(16), function = svNew(16);
        EXPECT_EQ(gdbwParseBreakpointResult(c.record, &number, addresses, 2, file, full, function,
                                            &line, nullptr),
                  c.count)
            << c.what;
        EXPECT_EQ(number, c.number) << c.what;
        for (size_t i = 0; i < c.addresses.size(); i++) {
            EXPECT_EQ(addresses[i], c.addresses[i]) << c.what;
        }
        EXPECT_STREQ(svString(file), c.file) << c.what;
        EXPECT_STREQ(svString(function), c.function) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
        svOld(file);
        svOld(full);
        svOld(function);
    }
}

TEST_F(GdbMi, FrameInformation) {
    gdbwFrameInfoS info;
    miNodeP frame = miParseResult("^done,frame={level=\"1\",addr=\"0x0000000080000080\","
                                  "func=\"main\",file=\"d.c\",fullname=\"/src/d.c\",line=\"14\","
                                  "arch=\"riscv:rv64\"}");
    ASSERT_TRUE(gdbwParseParseFrameInfo(frame, &info));
    EXPECT_EQ(info.level, 1u);
    EXPECT_EQ(info.address, 0x80000080u);
    EXPECT_STREQ(info.function, "main");
    EXPECT_STREQ(info.file, "d.c");
    EXPECT_STREQ(info.fullName, "/src/d.c");
    EXPECT_EQ(info.line, 14u);
    miTreeDelete(frame);

    frame = miParseResult("^done,frame={level=\"0\",addr=\"0x10\",func=\"_start\"}");
    ASSERT_TRUE(gdbwParseParseFrameInfo(frame, &info));
    EXPECT_EQ(info.line, 0u) << "no line";
    EXPECT_STREQ(info.file, "");
    miTreeDelete(frame);

    std::string longName(200, 'f');
    frame = miParseResult(("^done,frame={level=\"0\",addr=\"0x10\",func=\"" + longName + "\"}").c_str());
    ASSERT_TRUE(gdbwParseParseFrameInfo(frame, &info));
    // A 200-character name fills all 128 bytes of the field and leaves no room for a terminating
    // null, so the string is built from an explicit length. Reading this field as a C string could
    // run past its end.
    EXPECT_EQ(std::string(info.function, sizeof info.function), longName.substr(0, 128));
    miTreeDelete(frame);

    // Level and function are both required, and the result must be named "frame": each record here
    // breaks one of these conditions.
    for (const char *incomplete : {"^done,frame={level=\"0\",addr=\"0x10\"}",
                                   "^done,frame={addr=\"0x10\",func=\"f\"}",
                                   "^done,stack={level=\"0\",addr=\"0x10\",func=\"f\"}"}) {
        frame = miParseResult(incomplete);
        EXPECT_FALSE(gdbwParseParseFrameInfo(frame, &info)) << incomplete;
        miTreeDelete(frame);
    }
}

TEST_F(GdbMi, ErrorValueAndSourcePathTexts) {
    const struct {
        // The three parsers share this signature, so one loop can run them all. Each row shows
        // that both the record class and the field name have to fit: a "msg" under ^done is no
        // error text, and a "value" under ^error is no value.
        char *(*parse)(const char *, memoryAccountP);
        const char *record;
        const char *text; // NULL: none
    } cases[] = {
        {gdbwParseErrorResult, "^error,msg=\"No symbol \\\"x\\\" in current context.\"",
         "No symbol \"x\" in current context."},
        {gdbwParseErrorResult, "^done,msg=\"x\"", nullptr},
        {gdbwParseErrorResult, "^error,code=\"undefined-command\"", nullptr},
        {gdbwParseValueResult, "^done,value=\"0x10 <main>\"", "0x10 <main>"},
        {gdbwParseValueResult, "^error,value=\"1\"", nullptr},
        {gdbwParseValueResult, "^done", nullptr},
        {gdbwParseSourcePathResult, "^done,source-path=\"/a:/b:$cdir:$cwd\"", "/a:/b:$cdir:$cwd"},
        {gdbwParseSourcePathResult, "^done,value=\"/a\"", nullptr},
    };
    for (const auto &c : cases) {
        char *text = c.parse(c.record, nullptr);
        if (c.text) {
            EXPECT_STREQ(text, c.text) << c.record;
        } else {
            EXPECT_EQ(text, nullptr) << c.record;
        }
        // The caller owns the returned text and frees it with the same account it passed to the
        // parser, here null. This is also reached when the parser returned no text.
        memoryStrFree(nullptr, text);
    }
}

TEST_F(GdbMi, Mi1FrameLinesAndValues) {
    // Argument "c" has no value and is left out of the printed list, while "a" and "b" appear as
    // name=value.
    gdbwGenerateMi1ResultOutput(GDB,
                                "^done,frame={level=\"0\",addr=\"0x00001000\",func=\"main\","
                                "args=[{name=\"a\",value=\"1\"},{name=\"b\",value=\"2\"},{name=\"c\"}],"
                                "file=\"m.c\",line=\"5\"}",
                                nullptr, nullptr);
    gdbwGenerateMi1ResultOutput(GDB, "^done,value=\"42\"", nullptr, nullptr);
    // An empty value is expected as a pair of quotes, so that it does not come out as a blank
    // line.
    gdbwGenerateMi1ResultOutput(GDB, "^done,value=\"\"", nullptr, nullptr);
    EXPECT_EQ(console, (std::vector<std::string>{"#0 0x00001000 in main (a=1, b=2) at m.c:5", "42",
                                                 "\"\""}));
    EXPECT_TRUE(errors.empty());

    gdbwGenerateMi1ResultOutput(GDB, "^error,msg=\"No frame selected.\"", nullptr, nullptr);
    // One error record makes two calls to the error output: an empty line first, then the message
    // with its MI quoting removed.
    EXPECT_EQ(errors, (std::vector<std::string>{"", "No frame selected."}));
    // The counter is compared with its earlier value, since it need not be 0 at this point. An
    // error without a message and a ^running record are each expected to add one.
    uint32_t before = iErrors();
    gdbwGenerateMi1ResultOutput(GDB, "^error,code=\"x\"", nullptr, nullptr);
    gdbwGenerateMi1ResultOutput(GDB, "^running", nullptr, nullptr);
    EXPECT_EQ(iErrors(), before + 2) << "GDBW_MI1E and GDBW_MI1I";
}

TEST_F(GdbMi, Mi1ShowList) {
    // The inner list carries the prefix "print ", blank included, which goes in front of its
    // option names: "print " and "pretty" give "print pretty". The outer option has no prefix.
    gdbwGenerateMi1ResultOutput(
        GDB,
        "^done,showlist={option={name=\"width\",value=\"0\"},optionlist={prefix=\"print \","
        "showlist={option={name=\"pretty\",value=\"off\"}}}}",
        nullptr, nullptr);
    EXPECT_EQ(console, (std::vector<std::string>{"width: 0", "print pretty: off"}));
}

TEST_F(GdbMi, Mi1SourceListingContinuesWhenAskedAgain) {
    TempDir dir;
    std::string file = dir.file("main.c");
    {
        // The inner block closes the stream, so the file is completely written before the listing
        // reads it.
        std::ofstream out(file);
        for (int i = 1; i <= 35; i++) {
            // The trailing blanks are there to be removed: the expected console lines end right
            // after the number.
            out << "line " << i << "   \n";
        }
    }
    std::string record = "^done,line=\"20\",file=\"" + file + "\"";
    // A listing shows at most ten lines from the requested one, here 20 to 29.
    gdbwGenerateMi1ResultOutput(GDB, record.c_str(), nullptr, nullptr);
    ASSERT_EQ(console.size(), 10u);
    EXPECT_EQ(console.front(), "20      line 20");
    EXPECT_EQ(console.back(), "29      line 29");
    console.clear();
    gdbwGenerateMi1ResultOutput(GDB, record.c_str(), nullptr, nullptr);
    ASSERT_EQ(console.size(), 6u) << "30 to 35, then the end of the file";
    EXPECT_EQ(console.front(), "30      line 30");
    console.clear();
    // A source file that cannot be opened produces no listing lines at all.
    std::string missing = "^done,line=\"1\",file=\"" + dir.file("none.c") + "\"";
    gdbwGenerateMi1ResultOutput(GDB, missing.c_str(), nullptr, nullptr);
    EXPECT_TRUE(console.empty());
}

TEST_F(GdbMi, Mi1StopOutputUsesTheAnnotationAndSkipsARepeatedFrame) {
    TempDir dir;
    std::string file = dir.file("m.c");
    {
        std::ofstream out(file);
        out << "int x;\nint main(void) {   \n  return 0;\n}\n";
    }
    // file:line:character offset:middle:address, as GDB's annotations give it.
    std::string annotation = "~\"\\032\\032" + file + ":2:7:beg:0x10\\n\"";
    // Carries the previous frame from one call to the next. Null means there is none yet, so the
    // first stop prints its frame in full.
    miNodeP last = nullptr;
    std::string frame5 = "^done,frame={addr=\"0x10\",func=\"main\",file=\"m.c\",line=\"2\"}";
    gdbwGenerateMi1StopOutput(GDB, frame5.c_str(), annotation.c_str(), &last);
    EXPECT_EQ(console, (std::vector<std::string>{"0x10 in main at m.c:2", "2    int main(void) {"}));
    console.clear();
    std::string nextLine = "^done,frame={addr=\"0x10\",func=\"main\",file=\"m.c\",line=\"3\"}";
    gdbwGenerateMi1StopOutput(GDB, nextLine.c_str(), "", &last);
    EXPECT_TRUE(console.empty()) << "same frame but for its line, no annotation";
    // Here line and file stand beside the frame instead of inside it. The frame line then ends
    // after the function name and its blank, and without an annotation the second line gives the
    // position instead of source text.
    std::string elsewhere = "^done,frame={addr=\"0x20\",func=\"f\"},line=\"9\",file=\"f.c\"";
    gdbwGenerateMi1StopOutput(GDB, elsewhere.c_str(), "", &last);
    EXPECT_EQ(console, (std::vector<std::string>{"0x20 in f ", "9      in f.c"}));
    // A stop without a usable frame resets the remembered one, leaving nothing for a later frame
    // to be compared with.
    gdbwGenerateMi1StopOutput(GDB, "^error,msg=\"No stack.\"", "", &last);
    EXPECT_EQ(last, nullptr);
}

} // namespace
