// The tools database: the built-in entries, the XML file and matching.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "session/tools_db.h"

namespace {

// Walks the database by handing the entry just returned back to tiNextEntryMatching, starting from
// null, until it answers null. The order of the walk is kept, so the tests can check order as well
// as content. A missing tool name shows as "-" and a missing processor name as "*".
std::vector<std::string> toolsOf(const tiQuery &query) {
    std::vector<std::string> tools;
    for (tiEntryP e = tiNextEntryMatching(nullptr, &query); e; e = tiNextEntryMatching(e, &query)) {
        tools.push_back(std::string(e->toolName ? e->toolName : "-") + "@" +
                        (e->name ? e->name : "*"));
    }
    return tools;
}

// The file is read once per process: each case runs in a child that starts afresh.
void withFile(const std::string &xml, const std::function<void()> &check) {
    TempDir dir;
    std::string path = dir.file("tools.xml");
    writeFile(path, xml);
    ScopedEnv file("CORVANE_TOOL_DATA_FILE", path.c_str());
    // The threadsafe style starts the test program again for the child, which runs this function
    // from the top. The file and the variable must therefore be set before the death test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An expectation that fails in the child does not reach the parent by itself, so it is turned
    // into exit code 2. The "checked" text shows that check() returned.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            tiInit(nullptr);
            check();
            fprintf(stderr, "checked\n");
            exit(testing::Test::HasFailure() ? 2 : 0);
        },
        testing::ExitedWithCode(0), "checked");
}

TEST(ToolsDatabase, BuiltInEntriesServeEveryProcessorModel) {
    tiInit(nullptr);
    // The query fields are vendor, library, name, version and variant, in that order.
    EXPECT_EQ(toolsOf({"any.vendor", "processor", "riscv", "1.0", nullptr}),
              (std::vector<std::string>{"qevHelper@*", "qevTools@*"}));
    EXPECT_EQ(toolsOf({nullptr, "builtin", "pse", nullptr, nullptr}),
              (std::vector<std::string>{"qevHelper@pse", "qevTools@pse"}));
    // A null field puts no limit on the match, so both pairs above come back: 2 + 2 = 4.
    EXPECT_EQ(toolsOf({}).size(), 4u) << "an empty query returns every entry";
    EXPECT_TRUE(toolsOf({nullptr, "peripheral", nullptr, nullptr, nullptr}).empty());
    tiFree(nullptr);
    EXPECT_TRUE(toolsOf({}).empty());
}

TEST(ToolsDatabase, FileEntriesFollowTheBuiltInOnes) {
    withFile(R"(<tools>
  <spec>
    <processor vendor="v" library="processor" name="cpu*" variant="A"/>
    <tool vendor="t" library="intercept" name="one" version="1.0"/>
    <tool vendor="t" library="intercept" name="two" version="1.0"/>
    <ignored/>
  </spec>
</tools>)",
             [] {
                 auto all = toolsOf({});
                 EXPECT_EQ(all, (std::vector<std::string>{"qevHelper@*", "qevTools@*",
                                                          "qevHelper@pse", "qevTools@pse",
                                                          "one@cpu*", "two@cpu*", "two@cpu*"}))
                     << "two tools make two entries; the element after them repeats the last";
                 // "cpu3" fits the pattern cpu*, while the two pse entries drop out: 2 built-in
                 // entries and 3 from the file.
                 EXPECT_EQ(toolsOf({"v", "processor", "cpu3", nullptr, "A"}),
                           (std::vector<std::string>{"qevHelper@*", "qevTools@*", "one@cpu*",
                                                     "two@cpu*", "two@cpu*"}));
                 EXPECT_EQ(toolsOf({"v", "processor", "cpu3", nullptr, "B"}).size(), 2u)
                     << "the variant pattern leaves the file's entries out";
             });
}

TEST(ToolsDatabase, BadFilesAreLeftAloneOrFatal) {
    // Text that does not parse and a root other than <tools> both leave just the four built-in
    // entries.
    for (const char *xml : {"not xml at all <", "<other><spec/></other>"}) {
        withFile(xml, [] { EXPECT_EQ(toolsOf({}).size(), 4u); });
    }
    TempDir dir;
    std::string path = dir.file("tools.xml");
    ScopedEnv file("CORVANE_TOOL_DATA_FILE", path.c_str());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    writeFile(path, "<tools><spec><processor/></spec></tools>");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            tiInit(nullptr);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(XC_IF\\) missing processor or tool in processor code database '.*tools.xml'");
    // The variable still names this path, and the next child reads the new content.
    writeFile(path, "<tools/>");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            tiInit(nullptr);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(XC_IF\\) no <spec> entries in processor code database");
}

} // namespace
