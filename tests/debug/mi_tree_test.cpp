// GDB/MI record trees: the name map, records as gdb-multiarch writes them, escapes, nested lists
// and tuples, malformed records, the indented serialiser, comparison, search and number queries.
#include <gtest/gtest.h>

#include <string>

#include "../common/test_support.h"
#include "common/message.h"
#include "common/strings.h"
#include "debug/mi_tree.h"

namespace {

// Runs outside the MITree fixture because it checks the map before initialisation and after
// shutdown. The opening miTreeShutDown makes the result independent of what earlier tests left
// behind.
TEST(MINameMap, NamesAndTheirRows) {
    miTreeShutDown();
    EXPECT_EQ(miNameIndex("frame"), MI_NAME_UNKNOWN) << "no lookup before initialisation";
    miTreeInit(nullptr);
    // Initialising twice must do no harm: the lookups below still work, and the one miTreeShutDown
    // at the end is enough to make them fail again.
    miTreeInit(nullptr);
    // Pins rows by number, so inserting or removing a name ahead of one of these in the table
    // breaks the check. BuildingAndQueries also relies on "frame" being 50.
    EXPECT_EQ(miNameIndex("action"), 2u);
    EXPECT_EQ(miNameIndex("frame"), 50u);
    EXPECT_EQ(miNameIndex("line"), 73u);
    EXPECT_EQ(miNameIndex("wpt"), 158u);
    EXPECT_EQ(miNameIndex("no-such-name"), MI_NAME_UNKNOWN);
    // Round trip over the table: row i must carry index i, and looking up its name must lead back
    // to i. Two rows sharing a name would fail, since one lookup can return only one of them. Rows
    // up to MI_NAME_NONE are left out of the name lookup.
    for (uint32_t i = 0; i < MI_NAME_COUNT; i++) {
        EXPECT_EQ(miNameRow(i)->index, i);
        if (i > MI_NAME_NONE) {
            EXPECT_EQ(miNameIndex(miNameRow(i)->name), i) << miNameRow(i)->name;
        }
    }
    EXPECT_EQ(miNameRow(miNameIndex("frame"))->kind, uint32_t(MI_TUPLE));
    EXPECT_EQ(miNameRow(miNameIndex("args"))->kind, uint32_t(MI_LIST));
    EXPECT_EQ(miNameRow(miNameIndex("addr"))->kind, uint32_t(MI_VALUE));
    EXPECT_EQ(miNameRow(miNameIndex("width"))->flag, 0);
    EXPECT_EQ(miNameRow(miNameIndex("addr"))->flag, 1);
    miTreeShutDown();
    EXPECT_EQ(miNameIndex("frame"), MI_NAME_UNKNOWN);
}

// Parsing resolves names through the map, which answers MI_NAME_UNKNOWN until it is initialised,
// so each test sets it up first and drops it afterwards.
class MITree : public testing::Test {
  protected:
    void SetUp() override { miTreeInit(nullptr); }
    void TearDown() override { miTreeShutDown(); }
};

// A compact rendering of a tree: name=value, {..} and [..], siblings joined by ",".
std::string shape(miNodeP node) {
    std::string out;
    // Walks the node and its following siblings, and recurses through first for the children. A
    // null node gives an empty string, which is why an empty list comes out as "[]".
    for (; node; node = node->next) {
        if (!out.empty()) {
            out += ",";
        }
        if (const char *name = miGetNodeName(node)) {
            out += name;
            out += "=";
        } else if (node->name == MI_NAME_UNKNOWN) {
            // Tells a name missing from the map, shown as "?=", from an element that has no name
            // at all, shown bare as in thread-groups=['i1'].
            out += "?=";
        }
        if (miIsConst(node)) {
            // Values stand in single quotes and are not escaped, so double quotes the parser has
            // unescaped can be read directly in the expected strings.
            out += "'" + std::string(miGetStringValue(node)) + "'";
        } else if (miIsTuple(node)) {
            out += "{" + shape(node->first) + "}";
        } else {
            out += "[" + shape(node->first) + "]";
        }
    }
    return out;
}

// Holds copies of everything the parser returned, so the tree can be freed before the checks run.
struct parsed {
    bool ok;
    char prefix;
    std::string classWord;
    std::string tree;
};

parsed parse(const char *line) {
    // The prefix and class word start with wrong values on purpose: the tests can then see that
    // the parser overwrites both, even when it rejects the line.
    char prefix = 'x';
    char classWord[MI_CLASS_BYTES] = "junk";
    miNodeP tree = nullptr;
    bool ok = miParseString(line, nullptr, &prefix, classWord, &tree);
    // The shape has to be taken before the delete below, as it reads names and values from the
    // live nodes.
    parsed p{ok, prefix, classWord, shape(tree)};
    miTreeDelete(tree);
    return p;
}

// Records written by gdb-multiarch 13 in MI mode.
TEST_F(MITree, RecordsAsGdbWritesThem) {
    // Some expectations are easy to miss. The digits in "123^error" are skipped, leaving '^' as
    // the prefix. "^,value=..." has an empty class word yet counts as MI_RC_DONE. '=' records are
    // parsed into class and tree, while '*', '~' and '&' lines succeed with the prefix alone.
    const struct {
        const char *line;
        char prefix;
        const char *classWord;
        const char *tree;
        uint32_t resultClass;
    } cases[] = {
        {"^done,bkpt={number=\"1\",type=\"breakpoint\",disp=\"keep\",enabled=\"y\","
         "addr=\"0x0000000080000072\",func=\"main\",file=\"debuggee.c\",line=\"14\","
         "thread-groups=[\"i1\"],times=\"0\",original-location=\"main\"}",
         '^', "done",
         "bkpt={number='1',type='breakpoint',disp='keep',enabled='y',addr='0x0000000080000072',"
         "func='main',file='debuggee.c',line='14',thread-groups=['i1'],times='0',"
         "original-location='main'}",
         MI_RC_DONE},
        {"^done,value=\"8\"", '^', "done", "value='8'", MI_RC_DONE},
        {"^error,msg=\"No symbol \\\"nosuch\\\" in current context.\"", '^', "error",
         "msg='No symbol \"nosuch\" in current context.'", MI_RC_ERROR},
        {"123^error,msg=\"A \\\"quoted\\\" word\"", '^', "error", "msg='A \"quoted\" word'",
         MI_RC_ERROR},
        {"^done,stack=[frame={level=\"0\",addr=\"0x8000004e\",func=\"add\",file=\"d.c\","
         "line=\"9\"},frame={level=\"1\",addr=\"0x80000080\",func=\"main\",file=\"d.c\","
         "line=\"14\"}]",
         '^', "done",
         "stack=[frame={level='0',addr='0x8000004e',func='add',file='d.c',line='9'},"
         "frame={level='1',addr='0x80000080',func='main',file='d.c',line='14'}]",
         MI_RC_DONE},
        {"^done,stack-args=[frame={level=\"0\",args=[{name=\"a\",value=\"2\"},{name=\"b\","
         "value=\"3\"}]}]",
         '^', "done", "stack-args=[frame={level='0',args=[{name='a',value='2'},{name='b',value='3'}]}]",
         MI_RC_DONE},
        {"^done,frame={level=\"0\",addr=\"0x1000\",func=\"main\",args=[]}", '^', "done",
         "frame={level='0',addr='0x1000',func='main',args=[]}", MI_RC_DONE},
        {"^running", '^', "running", "", MI_RC_RUNNING},
        {"^connected", '^', "connected", "", MI_RC_CONNECTED},
        {"^exit", '^', "exit", "", MI_RC_EXIT},
        {"^done", '^', "done", "", MI_RC_DONE},
        {"^,value=\"1\"", '^', "", "value='1'", MI_RC_DONE},
        {"=thread-created,id=\"1\",group-id=\"i1\"", '=', "thread-created",
         "id='1',group-id='i1'", MI_RC_NONE},
        {"=thread-group-added,id=\"i1\"", '=', "thread-group-added", "id='i1'", MI_RC_NONE},
        {"*stopped,reason=\"breakpoint-hit\",frame={addr=\"0x10\"}", '*', "", "", MI_RC_NONE},
        {"~\"Reading symbols from d.elf...\\n\"", '~', "", "", MI_RC_NONE},
        {"&\"warning: x\\n\"", '&', "", "", MI_RC_NONE},
    };
    for (const auto &c : cases) {
        parsed p = parse(c.line);
        EXPECT_TRUE(p.ok) << c.line;
        EXPECT_EQ(p.prefix, c.prefix) << c.line;
        EXPECT_EQ(p.classWord, c.classWord) << c.line;
        EXPECT_EQ(p.tree, c.tree) << c.line;
        // miGetResultClass works from the raw line and not from the parse above, so it has to step
        // over a leading number by itself.
        EXPECT_EQ(miGetResultClass(c.line), c.resultClass) << c.line;
    }
    // An empty line has a class of its own, whereas an unknown word after '^' gets the same
    // MI_RC_NONE as a record that is no result.
    EXPECT_EQ(miGetResultClass(""), uint32_t(MI_RC_EMPTY));
    EXPECT_EQ(miGetResultClass("^weird"), uint32_t(MI_RC_NONE));
}

TEST_F(MITree, EscapesAreUndone) {
    // After the C++ escapes the parser sees a\tb\nc\\d\"e\qf. Known escapes become their
    // character; the unknown \q just loses its backslash and leaves q.
    miNodeP tree = miParseResult("^done,value=\"a\\tb\\nc\\\\d\\\"e\\qf\"");
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(miGetStringValue(tree), "a\tb\nc\\d\"eqf");
    stringVar out = svNew(64);
    // The opposite direction: tab, newline, carriage return, quote and backslash each become a
    // two-character escape, including the single backslash that ends the input.
    miCleanString(out, "t\tn\nr\rq\"b\\");
    EXPECT_STREQ(svString(out), "t\\tn\\nr\\rq\\\"b\\\\");
    svOld(out);
    miTreeDelete(tree);
}

TEST_F(MITree, LinesThatAreNoRecords) {
    for (const char *line : {"", "(gdb) ", "plain text", "42"}) {
        parsed p = parse(line);
        EXPECT_FALSE(p.ok) << line;
        EXPECT_EQ(p.prefix, 0) << line;
        EXPECT_EQ(p.classWord, "") << line;
    }
    EXPECT_FALSE(parse("^done value=\"1\"").ok) << "results follow the class word after a comma";
    // Null has two meanings here: the line is no '^' record, although miParseString accepts it, or
    // it is a result without any values. A caller that must tell them apart needs another query.
    EXPECT_EQ(miParseResult("=thread-created,id=\"1\""), nullptr);
    EXPECT_EQ(miParseResult("^done"), nullptr);
}

TEST_F(MITree, MalformedRecordsEndTheRun) {
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"^done,value=\"open", "Missing closing '\"' at end of GDB/MI response value"},
        {"^done,=\"1\"", "Invalid name token in GDB/MI response"},
        {"^done,value:\"1\"", "Missing '=' token in GDB/MI response"},
        {"^done,value=1", "Invalid token at start of GDB/MI response value"},
        {"^done,frame={level=x}", "Invalid token at start of GDB/MI response value"},
    };
    for (const auto &c : cases) {
        // The statement runs in a child process, so its exit leaves the test running. Only stderr
        // is matched, hence stdoutToStderr first. The message is a regular expression, so special
        // characters in a new case need escaping.
        EXPECT_EXIT(
            {
                stdoutToStderr();
                miTreeDelete(miParseResult(c.line));
            },
            testing::ExitedWithCode(1), c.message)
            << c.line;
    }
}

TEST_F(MITree, AnUnknownNameWarnsOnceAndIsSerialisedWithoutName) {
    // The counter covers the whole process, so the test compares with its value beforehand. Two
    // parses of the same unknown name may raise it by one only.
    uint32_t warnings = iWarnings();
    miNodeP a = miParseResult("^done,mystery=\"1\"");
    miNodeP b = miParseResult("^done,mystery=\"2\"");
    EXPECT_EQ(iWarnings(), warnings + 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, MI_NAME_UNKNOWN);
    EXPECT_EQ(miGetNodeName(a), nullptr);
    stringVar out = svNew(64);
    miTreeSerializeIndented(out, a);
    EXPECT_EQ(std::string(svString(out)), "\"1\"\x8a\n");
    svOld(out);
    miTreeDelete(a);
    miTreeDelete(b);
}

TEST_F(MITree, IndentedSerialisation) {
    // Builds a frame tuple with three children and hangs a stack list beside it: miNodeAdd
    // attaches a child, miNodeAppend a following sibling, as the expected text shows.
    miNodeP tuple = miNodeCreateTuple(MI_N_FRAME);
    miNodeAdd(tuple, miNodeCreateValue(MI_N_LEVEL, "0"));
    miNodeAdd(tuple, miNodeCreateFmt(MI_N_FUNC, "f%d", 1));
    miNodeAdd(tuple, miNodeCreateList(MI_N_ARGS));
    miNodeP list = miNodeCreateList(MI_N_STACK);
    miNodeAdd(list, miNodeCreateValue(MI_NAME_NONE, "q\""));
    miNodeAppend(tuple, list);
    // One level of indentation is four 0xa0 bytes, and lines are broken by 0x8a; an ordinary
    // newline appears only once, at the very end.
    const std::string in(4, '\xa0');
    stringVar out = svNew(64);
    miTreeSerializeIndented(out, tuple);
    // Commas separate siblings and come before the line break. The empty list stays on one line as
    // "args=[]", and the unnamed element is written as its value alone, with its quote escaped.
    std::string expected = "frame={\x8a" + in + "level=\"0\",\x8a" + in + "func=\"f1\",\x8a" +
                           in + "args=[]\x8a}" + ",\x8a" + "stack=[\x8a" + in +
                           "\"q\\\"\"\x8a]\x8a\n";
    EXPECT_EQ(std::string(svString(out)), expected);
    svOld(out);
    out = svNew(64);
    // Writes just the children of the node: no enclosing "frame={}", no indentation, and not the
    // stack sibling. The expected literals are split after \x8a because the f of "func" and the a
    // of "args" would otherwise be read as further hex digits.
    miBranchSerializeIndented(out, tuple);
    EXPECT_EQ(std::string(svString(out)),
              "level=\"0\",\x8a" "func=\"f1\",\x8a" "args=[]\x8a\n");
    svOld(out);
    miTreeDelete(tuple);
}

TEST_F(MITree, BuildingAndQueries) {
    miNodeP frame = miParseResult("^done,frame={level=\"0\",addr=\"0x1000\",func=\"main\",args=[]}");
    ASSERT_TRUE(miIsTuple(frame));
    EXPECT_TRUE(miNodeHasName(frame, 50));
    EXPECT_EQ(miGetSibling(frame), nullptr);
    miNodeP func = miGetTupleMember(frame, MI_N_FUNC);
    EXPECT_STREQ(miGetStringValue(func), "main");
    EXPECT_EQ(miGetTupleMember(frame, MI_N_FILE), nullptr);
    // A null tuple is answered with null, so lookups can be chained without a check; a node of the
    // wrong kind ends the run instead, as tested below.
    EXPECT_EQ(miGetTupleMember(nullptr, MI_N_FILE), nullptr);
    miNodeP args = miGetTupleMember(frame, MI_N_ARGS);
    EXPECT_TRUE(miIsList(args));
    EXPECT_EQ(miGetNextListMember(args, nullptr), nullptr);
    // Iteration starts by passing null as the previous member and goes on by passing the last one
    // returned; null comes back at the end, at once for an empty list.
    EXPECT_EQ(miGetNextMember(frame, nullptr)->name, uint32_t(MI_N_LEVEL));
    EXPECT_EQ(miGetNextMember(frame, func), args);
    EXPECT_FALSE(miIsConst(nullptr));
    EXPECT_FALSE(miNodeHasName(nullptr, 1));
    // The copy belongs to the caller and is released with free.
    char *copy = miAllocStringValue(func, nullptr);
    EXPECT_STREQ(copy, "main");
    free(copy);
    miNodeReplaceValue(func, "other");
    // A null replacement leaves the value as it was, so "other" from the line before must survive.
    miNodeReplaceValue(func, nullptr);
    EXPECT_STREQ(miGetStringValue(func), "other");
    miNodeAdd(nullptr, func); // nothing

    // The empty pattern accepts any abnormal end without looking at the message, unlike the checks
    // below, which require exit code 1 and a given text.
    EXPECT_DEATH(miNodeAdd(func, miNodeCreateValue(1, "x")), "");
    EXPECT_EXIT({ stdoutToStderr(); miNodeReplaceValue(frame, "x"); }, testing::ExitedWithCode(1),
                "miNodeReplaceValue : must be a leaf");
    EXPECT_EXIT({ stdoutToStderr(); miGetTupleMember(args, 1); }, testing::ExitedWithCode(1),
                "miGetTupleMember is not a tuple");
    EXPECT_EXIT({ stdoutToStderr(); miGetNextMember(func, nullptr); }, testing::ExitedWithCode(1),
                "miGetNextMember given a constant");
    EXPECT_EXIT({ stdoutToStderr(); miGetNextListMember(frame, nullptr); },
                testing::ExitedWithCode(1), "miGetNextListMember is not a list");
    miTreeDelete(frame);
}

TEST_F(MITree, NumbersUseTheWholeText) {
    // The base follows the C prefixes: 017 is octal, 1*8+7 = 15. What counts for 32 bits is the
    // value and not the digits: 0x0000000080000072 fits, 0x100000000 is the first that does not.
    // "-1" is refused rather than wrapped to a huge number.
    const struct {
        const char *text;
        bool ok32, ok64;
        uint64_t value;
    } cases[] = {
        {"14", true, true, 14},
        {"0x80000072", true, true, 0x80000072},
        {"017", true, true, 15},
        {"0x0000000080000072", true, true, 0x80000072},
        {"0xffffffffffffffff", false, true, UINT64_MAX},
        {"0x100000000", false, true, 0x100000000},
        {"12abc", false, false, 0},
        {"", false, false, 0},
        {"<MULTIPLE>", false, false, 0},
        {"-1", false, false, 0},
    };
    for (const auto &c : cases) {
        miNodeP node = miNodeCreateValue(MI_N_ADDR, c.text);
        uint32_t v32 = 7;
        uint64_t v64 = 7;
        uint32_t errors = iErrors();
        EXPECT_EQ(miGetUns32Value(node, &v32), c.ok32) << c.text;
        EXPECT_EQ(miGetAddrValue(node, &v64), c.ok64) << c.text;
        // Each failed conversion reports exactly one error: "12abc" fails both calls and adds two,
        // 0x100000000 fails only the 32-bit one and adds one.
        EXPECT_EQ(iErrors(), errors + !c.ok32 + !c.ok64) << c.text;
        if (c.ok32) {
            EXPECT_EQ(v32, c.value) << c.text;
        }
        if (c.ok64) {
            EXPECT_EQ(v64, c.value) << c.text;
        }
        miNodeDelete(node);
    }
    uint32_t v32;
    miNodeP tuple = miNodeCreateTuple(MI_N_FRAME);
    uint32_t errors = iErrors();
    EXPECT_FALSE(miGetUns32Value(tuple, &v32));
    EXPECT_FALSE(miGetUns32Value(nullptr, &v32));
    EXPECT_EQ(iErrors(), errors) << "no message for a missing or non-value node";
    miNodeDelete(tuple);
}

TEST_F(MITree, ComparisonAndTheLineOnlyDifference) {
    // Each variant differs from base in one respect: the line number, the function, an extra
    // sibling after the frame, or a list in place of the tuple. Only the first may pass as equal
    // when lines are ignored.
    const char *base = "^done,frame={level=\"0\",addr=\"0x10\",func=\"main\",file=\"m.c\",line=\"5\"}";
    const char *otherLine = "^done,frame={level=\"0\",addr=\"0x10\",func=\"main\",file=\"m.c\",line=\"6\"}";
    const char *otherFunc = "^done,frame={level=\"0\",addr=\"0x10\",func=\"f\",file=\"m.c\",line=\"5\"}";
    const char *extra = "^done,frame={level=\"0\",addr=\"0x10\",func=\"main\",file=\"m.c\",line=\"5\"},x=\"1\"";
    const char *listNotTuple = "^done,frame=[level=\"0\",addr=\"0x10\",func=\"main\",file=\"m.c\",line=\"5\"]";
    miNodeP a = miParseResult(base);
    miNodeP b = miParseResult(otherLine);
    miNodeP c = miParseResult(otherFunc);
    miNodeP d = miParseResult(extra);
    miNodeP e = miParseResult(listNotTuple);
    EXPECT_TRUE(miDeepCompareTrees(a, a, nullptr));
    EXPECT_FALSE(miDeepCompareTrees(a, b, nullptr));
    EXPECT_TRUE(miDeepCompareIgnoreLine(a, b));
    EXPECT_FALSE(miDeepCompareIgnoreLine(a, c));
    EXPECT_FALSE(miDeepCompareIgnoreLine(a, d)) << "a following sibling counts";
    EXPECT_FALSE(miDeepCompareIgnoreLine(a, e));
    // Null equals only null, so a missing tree differs from any present one.
    EXPECT_FALSE(miDeepCompareTrees(a, nullptr, nullptr));
    EXPECT_TRUE(miDeepCompareTrees(nullptr, nullptr, nullptr));
    for (miNodeP n : {a, b, c, d, e}) {
        miTreeDelete(n);
    }
}

TEST_F(MITree, SearchHandsOverEveryNodeOfTheName) {
    miNodeP tree = miParseResult(
        "^done,stack=[frame={level=\"0\",func=\"add\"},frame={level=\"1\",func=\"main\"}]");
    std::string funcs;
    // The callback appends each match to funcs through the user pointer. "addmain" therefore shows
    // that the search descends into nested tuples and goes on after the first hit, in record
    // order.
    bool found = miFindNodes(
        tree, MI_N_FUNC,
        [](miNodeP node, void *user) {
            *static_cast<std::string *>(user) += miGetStringValue(node);
            return true;
        },
        &funcs);
    EXPECT_TRUE(found);
    EXPECT_EQ(funcs, "addmain");
    miNodeP empty = miNodeCreateList(MI_N_ARGS);
    // With nothing to match, the callback is not needed and may be null.
    EXPECT_FALSE(miFindNodes(empty, MI_N_FUNC, nullptr, nullptr));
    miNodeDelete(empty);
    miTreeDelete(tree);
}

TEST_F(MITree, RecordClassification) {
    EXPECT_TRUE(miIsResult("^done"));
    // An empty line passes as a result here, so callers that care must also ask miGetResultClass,
    // which answers MI_RC_EMPTY.
    EXPECT_TRUE(miIsResult(""));
    EXPECT_FALSE(miIsResult("~\"x\""));
    EXPECT_TRUE(miIsResultExit("^exit"));
    EXPECT_FALSE(miIsResultExit("~\"exit\""));
    EXPECT_TRUE(miGetAsyncClass("*stopped,reason=\"end-stepping-range\""));
    EXPECT_FALSE(miGetAsyncClass("*running,thread-id=\"all\""));
    EXPECT_FALSE(miGetAsyncClass("=stopped"));
    // The doubled backslashes make the marker the literal text \032\032, as it stands in the MI
    // string, not two control bytes. The skip function returns what follows it, still escaped and
    // with the closing quote.
    const char *annotation = "~\"\\032\\032/src/m.c:5:60:beg:0x10\\n\"";
    EXPECT_TRUE(miIsAnnotation(annotation));
    EXPECT_STREQ(miSkipAnnotationPrefix(annotation), "/src/m.c:5:60:beg:0x10\\n\"");
    EXPECT_FALSE(miIsAnnotation("~\"text\""));
    // Skipping the prefix of a line without one ends the run, so miIsAnnotation has to be asked
    // first.
    EXPECT_EXIT({ stdoutToStderr(); miSkipAnnotationPrefix("~\"text\""); },
                testing::ExitedWithCode(1), "Expecting MI annotation record prefix");
    for (char c : std::string("&*+=@~")) {
        EXPECT_TRUE(miIsOutOfBandPrefix(c)) << c;
        EXPECT_TRUE(miIsPrefix(c)) << c;
    }
    EXPECT_FALSE(miIsOutOfBandPrefix('^'));
    EXPECT_TRUE(miIsPrefix('^'));
    EXPECT_FALSE(miIsPrefix('('));
    // Zero is what the parser leaves as prefix for a line that is no record. It needs its own
    // check because a strchr over a prefix string would match the terminator.
    EXPECT_FALSE(miIsPrefix(0));
    // Names such as "thread-groups" contain '-', while '=' must end a name.
    EXPECT_TRUE(miIsValidVariableChar('-'));
    EXPECT_TRUE(miIsValidVariableChar('_'));
    EXPECT_FALSE(miIsValidVariableChar('='));
}

} // namespace
