/*
 * Checks the string helpers family by family: growable buffers, globs, paths, words, hierarchical
 * names, delimited lists, linked option lists, numeric comparison and variable expansion. The
 * tests build their own input and compare results directly, with tables of cases where one
 * function has many edge cases. Buffers made by svNew or svDup are released with svOld by the test
 * that made them, while those from svTemp come from a shared ring and are not released here. Tests
 * that need environment variables set them through ScopedEnv, which restores the old values on
 * leaving the scope.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/strings.h"
#include "test_support.h"

namespace {

TEST(StringVar, GrowthKeepsTwoSpareBytes) {
    stringVar sv = svNew(0);
    EXPECT_EQ(sv->capacity, 15u) << "a 16-byte buffer";
    // Fifteen characters would fill the capacity of 15 exactly, yet the buffer doubles, because an
    // append must leave spare room behind the text.
    svAppendS(sv, "123456789012345");
    EXPECT_EQ(sv->capacity, 31u);
    EXPECT_STREQ(svString(sv), "123456789012345");
    EXPECT_EQ(svLen(sv), 15u);
    // A null text appends nothing, whereas a null buffer ends the process, as NullIsFatal checks.
    svAppendS(sv, nullptr);
    EXPECT_EQ(svLen(sv), 15u);
    svOld(sv);

    stringVar c = svNew(0);
    // The last of these appends starts at length 13, where two more bytes still fit in 15, so
    // nothing grows yet.
    for (int i = 0; i < 14; i++) {
        svAppendC(c, 'x');
    }
    EXPECT_EQ(c->capacity, 15u);
    svAppendC(c, 'y'); // at length 14 there is no longer room for two more
    EXPECT_EQ(c->capacity, 31u);
    svAppendC(c, (char)0xe9);
    EXPECT_EQ(svLast(c), (char)0xe9);
    svOld(c);
}

TEST(StringVar, EditingOperations) {
    stringVar sv = svDup("hello");
    // Only the first 6 of the 8 characters are taken, which gives 11 in all and 10 after the pop.
    svAppendSN(sv, " world!!", 6);
    EXPECT_STREQ(svString(sv), "hello world");
    EXPECT_EQ(svPop(sv), 'd');
    // A length beyond the current one leaves the text as it is, so truncation never extends.
    svTruncate(sv, 20);
    EXPECT_EQ(svLen(sv), 10u);
    svTruncate(sv, 5);
    EXPECT_STREQ(svString(sv), "hello");
    svReplaceS(sv, "x");
    EXPECT_STREQ(svString(sv), "x");
    svTruncate(sv, 0);
    // At length 0 the text reads as null through svStringOrNull, and svPop and svLast give 0.
    EXPECT_EQ(svStringOrNull(sv), nullptr);
    EXPECT_EQ(svPop(sv), 0);
    EXPECT_EQ(svLast(sv), 0);
    svOld(sv);
}

TEST(StringVar, PrintfGrowsOnceAndAppendsEverything) {
    stringVar sv = svNew(16);
    svAppendS(sv, "ab");
    std::string longText(1000, 'z');
    // The result counts only the characters added: 1 + 1000 + 1 + 2 = 1004. With "ab" the text is
    // 1006 long, which needs a 1024-byte buffer and so a capacity of 1023.
    EXPECT_EQ(svPrintf(sv, "<%s>%d", longText.c_str(), 42), 1004);
    EXPECT_EQ(std::string(svString(sv)), "ab<" + longText + ">42");
    EXPECT_EQ(sv->capacity, 1023u);
    svOld(sv);
}

TEST(StringVar, TemporaryRingOf64) {
    stringVar first = svTemp();
    svAppendS(first, "kept");
    // These 63 calls use up the rest of the ring, so the next call is the 65th and comes back to
    // the first buffer. Text in a temporary therefore lasts until 64 further calls have been made,
    // and the reused buffer is handed out empty.
    for (int i = 1; i < 64; i++) {
        EXPECT_NE(svTemp(), first);
    }
    EXPECT_STREQ(svString(first), "kept");
    stringVar again = svTemp();
    EXPECT_EQ(again, first);
    EXPECT_EQ(svLen(again), 0u);
}

TEST(StringVar, NullIsFatal) {
    // EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not end the test
    // run.
    EXPECT_EXIT(svAppendS(nullptr, "x"), testing::ExitedWithCode(1),
                "ASRT.*Assertion failure : null sv");
}

TEST(Strings, GlobTable) {
    // A pattern must cover the whole text, so "ab" does not match "abc", and each question mark
    // takes exactly one character. A null pattern matches, but a null text fails even against a
    // star, unlike an empty text.
    struct {
        const char *text, *pattern;
        bool match;
    } cases[] = {
        {"abc", "a*c", true},   {"abc", "a?c", true},  {"abc", "*", true},
        {"abc", "abc", true},   {"abc", "a*b", false}, {"abc", "ab", false},
        {"", "*", true},        {"", "*a", false},     {"abc", nullptr, true},
        {nullptr, "*", false},  {"aXbXc", "a*b*c", true}, {"abcabc", "*bc", true},
        {"ab", "a**b", true},   {"ABC", "abc", false}, {"a", "??", false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(strGlob(c.text, c.pattern), c.match)
            << (c.text ? c.text : "(null)") << " ~ " << (c.pattern ? c.pattern : "(null)");
    }
    EXPECT_TRUE(strIsGlob("a*"));
    EXPECT_TRUE(strIsGlob("a?"));
    EXPECT_FALSE(strIsGlob("abc"));
}

TEST(Strings, SubGlobAndContainsGlob) {
    const char *text = "C:/src/abc/lib/x.c";
    EXPECT_STREQ(strSubGlob(text, "C:/src/*/lib"), "/x.c");
    // A pattern that uses up the text returns a pointer to its end, an empty string; null is kept
    // for no match.
    EXPECT_STREQ(strSubGlob("abcd", "a*"), "");
    EXPECT_STREQ(strSubGlob("abcabc", "a*c"), "abc") << "shortest matching start";
    EXPECT_EQ(strSubGlob("abc", "x"), nullptr);
    EXPECT_TRUE(strContainsGlob("no region here", "region"));
    EXPECT_TRUE(strContainsGlob("no region here", "re?ion"));
    EXPECT_FALSE(strContainsGlob("no region here", "zone"));
    EXPECT_FALSE(strContainsGlob("", "x"));
    EXPECT_TRUE(strContainsGlob("abc", "*c"));
}

TEST(Strings, PathHelpers) {
    char buf[64];
    strFileWithoutPath("/a/b/file.c", buf, sizeof(buf));
    EXPECT_STREQ(buf, "file.c");
    strFileWithoutPath("dir\\leaf", buf, sizeof(buf));
    EXPECT_STREQ(buf, "leaf");
    strFileWithoutPath("/top", buf, sizeof(buf));
    EXPECT_STREQ(buf, "/top") << "a separator in the first position does not count";
    uint32_t count = 0;
    // The count is the full leaf length, 3, when a separator stands before it, but one less, 2,
    // when the whole string is the leaf. Callers cannot take it as the length in both cases.
    strFindFileWithoutPath("a/bcd", &count);
    EXPECT_EQ(count, 3u);
    strFindFileWithoutPath("bcd", &count);
    EXPECT_EQ(count, 2u);

    // Only the last extension goes, together with a run of dots before it, so "prog..tar" gives
    // "prog". A dot in a directory name or at the start of the leaf does not begin an extension.
    struct {
        const char *path, *withoutExt, *stem;
    } cases[] = {
        {"/a/b/prog.elf", "/a/b/prog", "prog"},
        {"prog..tar", "prog", "prog"},
        {"a.c", "a", "a"},
        {"dir.x/noext", "dir.x/noext", "noext"},
        {".profile", ".profile", ".profile"},
        {"x/y.z.w", "x/y.z", "y.z"},
    };
    for (auto &c : cases) {
        strFileWithoutExtension(c.path, buf, sizeof(buf));
        EXPECT_STREQ(buf, c.withoutExt) << c.path;
        strFileStem(c.path, buf, sizeof(buf));
        EXPECT_STREQ(buf, c.stem) << c.path;
    }
    // A size of 5 leaves room for four characters and the terminator, so the stem is cut short.
    strFileStem("longname.c", buf, 5);
    EXPECT_STREQ(buf, "long");

    strLegalFileName("a/b\\c", buf, sizeof(buf));
    EXPECT_STREQ(buf, "a_b_c");
    EXPECT_EQ(strNumFileDelimiters("a/b\\c/"), 3u);
    EXPECT_TRUE(strIsAbsolutePath("/x"));
    EXPECT_FALSE(strIsAbsolutePath("x"));
    EXPECT_TRUE(strEndsWith(".elf", "a.elf"));
    // The first argument is the suffix, and one longer than the text cannot match.
    EXPECT_FALSE(strEndsWith("long.elf", "elf"));
    EXPECT_TRUE(strIsSubStringOf("ab", "abc"));
    EXPECT_TRUE(strFileMatch("b/c.c", "/a/b/c.c"));
    EXPECT_FALSE(strFileMatch("x.c", "/a/b/c.c"));
}

TEST(Strings, FileMatchSeesNewContentsOfAReusedBuffer) {
    char name[16] = "c.c";
    const char *actual = "/a/c.c";
    EXPECT_TRUE(strFileMatch(name, actual));
    // The buffer keeps its address while its contents change, so a result remembered by pointer
    // alone would wrongly still say true.
    strcpy(name, "d.c");
    EXPECT_FALSE(strFileMatch(name, actual));
}

TEST(Strings, WordsAndCase) {
    bool valid = false;
    EXPECT_TRUE(strBoolean("Enable", &valid));
    EXPECT_TRUE(valid);
    EXPECT_FALSE(strBoolean("OFF", &valid));
    EXPECT_TRUE(valid);
    // The returned false is the same for "OFF" and for a word that is not understood; only the
    // valid flag tells them apart. The flag pointer may be null.
    EXPECT_FALSE(strBoolean("2", &valid));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(strBoolean(nullptr, &valid));
    EXPECT_FALSE(valid);
    EXPECT_TRUE(strBoolean("y", nullptr));
    EXPECT_STREQ(strAAn("error"), " an");
    EXPECT_STREQ(strAAn("Info"), " an");
    EXPECT_STREQ(strAAn("warning"), " a");
    char buf[16] = "MiXed-1";
    EXPECT_STREQ(strToUpper(buf), "MIXED-1");
    char lower[16];
    EXPECT_STREQ(strCpyToLower(lower, "MiXed-1"), "mixed-1");
    // The first occurrence would give "bcabc", so the expected "bc" shows that the last one is
    // returned.
    EXPECT_STREQ(strStrRev("abcabc", "bc"), "bc");
    const char *text = "xxab";
    EXPECT_EQ(strStrRev(text, "ab"), text + 2) << "an occurrence at the very end is found";
    EXPECT_EQ(strStrRev(text, "zz"), nullptr);
}

TEST(Strings, HierarchicalNames) {
    char buf[64];
    const char *name = "a\\/b/c";
    // The backslash makes the first slash part of the name and is not counted, so the head a/b has
    // length 3 although it takes four characters in the source.
    EXPECT_EQ(strHeadLength(name, '/'), 3u);
    EXPECT_STREQ(strCpyHead(buf, name, '/'), "c");
    EXPECT_STREQ(buf, "a/b");
    EXPECT_EQ(strCpyHead(buf, "top", '/'), nullptr);
    EXPECT_STREQ(buf, "top");
    // An empty rest after the divider also gives null, the same as no divider at all.
    EXPECT_EQ(strCpyHead(buf, "top/", '/'), nullptr);
    EXPECT_TRUE(strNameIsLeaf("a\\/b", '/'));
    EXPECT_FALSE(strNameIsLeaf("a/b", '/'));
    EXPECT_FALSE(strNameIsLeaf("/b", '/'));
    // The result is the offset of the last part, just past the last divider: "a/b/" is 4
    // characters. Without a divider it is 0.
    EXPECT_EQ(strTailLength("a/b/c", '/'), 4u);
    EXPECT_EQ(strTailLength("abc", '/'), 0u);
    EXPECT_EQ(strTailLength("ab/", '/'), 3u);
    EXPECT_EQ(strTailLength("", '/'), 0u);
    EXPECT_STREQ(strCpyTail(buf, "a/b/c", '/'), "c");
    EXPECT_STREQ(buf, "a/b");
    EXPECT_STREQ(strCpyTail(buf, "leaf", '/'), "leaf");
    EXPECT_STREQ(buf, "leaf");
}

TEST(Strings, DelimitedLists) {
    char text[] = "a,,b;c";
    char *cursor = text, *token = nullptr;
    // The result is the delimiter after a token with text, -2 for an empty token, 0 for the last
    // token, and -1 once nothing is left.
    EXPECT_EQ(strBreakAtDelimiter(",;", &cursor, &token), ',');
    EXPECT_STREQ(token, "a");
    EXPECT_EQ(strBreakAtDelimiter(",;", &cursor, &token), -2);
    EXPECT_STREQ(token, "");
    EXPECT_EQ(strBreakAtDelimiter(",;", &cursor, &token), ';');
    EXPECT_STREQ(token, "b");
    EXPECT_EQ(strBreakAtDelimiter(",;", &cursor, &token), 0);
    EXPECT_STREQ(token, "c");
    EXPECT_EQ(strBreakAtDelimiter(",;", &cursor, &token), -1);

    auto copy = [](const char *field) -> void * { return strdup(field); };
    void *values[8];
    // Empty fields count, also the one after a trailing delimiter, and are stored as null. The
    // copies belong to the caller, which frees them below.
    ASSERT_EQ(strDelimiterArray(copy, "/", "a//b/", values), 4u);
    EXPECT_STREQ((char *)values[0], "a");
    EXPECT_EQ(values[1], nullptr);
    EXPECT_STREQ((char *)values[2], "b");
    EXPECT_EQ(values[3], nullptr);
    free(values[0]);
    free(values[2]);
    // A leading delimiter does not open an empty field, so this is 2 and not 3, and a null array
    // still gives the count.
    EXPECT_EQ(strDelimiterArray(copy, "/", "/x/y", nullptr), 2u);
    EXPECT_EQ(strDelimiterArray(copy, "/", "", values), 1u);
    EXPECT_EQ(values[0], nullptr);

    EXPECT_STREQ(strNthDelimiter(0, "a/b/c"), "a/b/c");
    EXPECT_STREQ(strNthDelimiter(2, "a/b/c"), "c");
    EXPECT_EQ(strNthDelimiter(3, "a/b/c"), nullptr);
    EXPECT_EQ(strNthDelimiter(1, "a/"), nullptr);
    const char *same[] = {"top/cpu/a", "top/cpu/b", nullptr};
    // The lists end with null. The result counts the delimiters within the leading part all names
    // share: "top/cpu/" has 2, "top/" has 1.
    EXPECT_EQ(strNumDelimitersUnique(same), 2u);
    const char *differ[] = {"top/cpu0/a", "top/cpu1/b", nullptr};
    EXPECT_EQ(strNumDelimitersUnique(differ), 1u);
    const char *flat[] = {"a", "b", nullptr};
    EXPECT_EQ(strNumDelimitersUnique(flat), 0u);
}

void collectValue(const char *value, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(value);
}

TEST(Strings, RepeatedStringLists) {
    // The head is only an anchor on the stack. Entries hang from head.next, where iterating and
    // freeing must start.
    argRepString head = {};
    argRepeatedStringAdd(&head, "flag", "one");
    argRepeatedStringAddPair(&head, "n", "two");
    ScopedEnv env("ZLK_TEST_DIR", "/data");
    // The variable is replaced by its value in the stored text while the star stays, so the
    // environment must be set before the add.
    argRepStringP g = argRepeatedGlobAdd(&head, nullptr, "$ZLK_TEST_DIR/*.elf");
    EXPECT_STREQ(argRepeatedString(g), "/data/*.elf");
    EXPECT_EQ(argRepeatedStringName(g), nullptr);
    std::vector<std::string> values;
    argRepeatedStringIterate(head.next, collectValue, &values);
    EXPECT_EQ(values, (std::vector<std::string>{"one", "two", "/data/*.elf"}));
    EXPECT_TRUE(argRepeatedStringRemove(&head, "two"));
    EXPECT_FALSE(argRepeatedStringRemove(&head, "two"));
    EXPECT_STREQ(argRepeatedStringName(head.next), "flag");
    argRepeatedStringFree(head.next);
}

TEST(Strings, NumericCompareTable) {
    // Runs of digits compare as numbers, so 1.10 is above 1.9 and v01 equals v1. When one string
    // is the start of the other, the longer is greater. A byte of 0x80 sorts below '1', as a
    // negative character.
    struct {
        const char *a, *b;
        int result;
    } cases[] = {
        {"10", "9", 1},       {"1.0", "1.0", 0},      {"1.10", "1.9", 1},  {"2.0", "1.99", 1},
        {"1.2", "1", 1},      {"1", "1.2", -1},       {"", "", 0},         {"a", "b", -1},
        {"v01", "v1", 0},     {"7.48.0", "7.48", 1},  {"x\x80", "x1", -1}, {"20211019.0", "20211019.0", 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(cnCompareNumericStrings(c.a, c.b), c.result) << c.a << " vs " << c.b;
    }
}

TEST(Strings, ThousandsSeparators) {
    EXPECT_STREQ(tcfUns64String(1234567), "1,234,567");
    EXPECT_STREQ(tcfUns32String(999), "999");
    EXPECT_STREQ(tcfUns32String(1000), "1,000");
    EXPECT_STREQ(tcfUns32String(0), "0");
    // The largest value has 20 digits and 6 commas, the longest text the function can be asked
    // for.
    EXPECT_STREQ(tcfUns64String(UINT64_MAX), "18,446,744,073,709,551,615");
}

TEST(Strings, VarExpandTable) {
    ScopedEnv home("HOME", "/h");
    ScopedEnv a("A", "va");
    ScopedEnv unset("ZLK_UNSET_VAR", nullptr);
    // A dollar that starts no name is dropped, and a name cannot begin with a digit. An unclosed
    // brace loses the variable but keeps what follows the name, so "a${A-B}" gives "a-B}".
    // Underscores belong to names, so "$A_B" asks for A_B and not for A.
    struct {
        const char *text, *expected;
    } cases[] = {
        {"$HOME/x", "/h/x"},
        {"a$", "a"},
        {"a${A-B}", "a-B}"},
        {"${A}x$(A)", "vaxva"},
        {"$$A", "va"},
        {"$1A", "1A"},
        {"<$ZLK_UNSET_VAR>", "<>"},
        {"${A", ""},
        {"plain", "plain"},
        {"$A_B", ""},
    };
    for (auto &c : cases) {
        stringVar sv = svNew(8);
        svAppendS(sv, "");
        varExpand(c.text, sv);
        EXPECT_STREQ(svString(sv), c.expected) << c.text;
        svOld(sv);
    }
    EXPECT_TRUE(varNeedsExpanding("a$b"));
    EXPECT_FALSE(varNeedsExpanding("ab"));
}

} // namespace
