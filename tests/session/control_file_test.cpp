// Control files: queueing, reading once, nesting, the environment's files and the end of session.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "session/control_file.h"
#include "session_fixture.h"

namespace {

// Queues control files from flags, from cfAdd and from the environment, and checks which entries
// they add and in what order. The parse adds entries and queues the files they name; a separate
// read then goes through the queue, and a file being read can queue more. After that cfActions
// acts on the entries and ends the process if a listing was asked for, while cfDestruct empties
// the list and warns about files still unread. The entries and the recorded library calls are
// shared by the whole process, so the tests rely on starting with both empty.
TEST_F(Session, ControlFilesAreReadAfterTheParseInOrder) {
    TempDir dir;
    std::string first = dir.file("first.cf");
    std::string second = dir.file("second.cf");
    std::string nested = dir.file("nested.cf");
    // Comments leave no entries and one dash works like two, so this file adds exactly three:
    // trace, controlfile and finishafter.
    writeFile(first, "# comment line\n--trace cpu   # trailing comment\n-controlfile " + nested +
                         "\n--finishafter 10\n");
    writeFile(second, "--variant RV64GC\n");
    writeFile(nested, "--nosimulation\n");
    ASSERT_TRUE(parse({"--controlfile", first.c_str(), "-C", second.c_str(), "--quantum", "1"}));
    std::vector<cfEntryP> before = entries();
    ASSERT_EQ(before.size(), 3u) << "queued files are not read by the parse itself";
    ASSERT_TRUE(cfControlFileReadWithParser(parser));
    std::vector<std::string> seen;
    for (cfEntryP e : entries()) {
        const char *file = cfEntryControlFile(e);
        // Skips the temporary directory and the slash after it, so that only names such as
        // "first.cf" are compared. This holds because the files lie directly in that directory; a
        // null name means the flag came from the command line.
        seen.push_back(std::string(cfFlagType(e)) + "@" +
                       (file ? file + dir.path().size() + 1 : "command line"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "controlfile@command line", "controlfile@command line",
                        "quantum@command line", "trace@first.cf", "controlfile@first.cf",
                        "finishafter@first.cf", "variant@second.cf", "nosimulation@nested.cf"}))
        << "a file queued while reading is read after the ones queued before it";
    size_t count = entries().size();
    ASSERT_TRUE(cfControlFileReadWithParser(parser));
    EXPECT_EQ(entries().size(), count) << "each file is read once";
}

TEST_F(Session, AnUnreadableControlFileFailsTheRead) {
    TempDir dir;
    std::string good = dir.file("good.cf");
    writeFile(good, "--trace\n");
    // The missing file is queued first, so the trace entry found afterwards proves that the
    // failure did not stop the queue.
    cfAdd(dir.file("missing.cf").c_str());
    cfAdd(good.c_str());
    std::string out = captureStdout([&] { EXPECT_FALSE(cfControlFileReadWithParser(parser)); });
    EXPECT_NE(out.find("missing.cf"), std::string::npos) << out;
    EXPECT_EQ(cfNextEntryOfType(nullptr, CFC_TRACE) != nullptr, true)
        << "the other files are still read";
}

TEST_F(Session, UnreadFilesAreReportedAtTheEnd) {
    cfAdd("/never/read.cf");
    std::string out = captureStdout([] { cfDestruct(); });
    EXPECT_EQ(out, "Warning (CF_FNU) Control file '/never/read.cf' was not used. Suggest calling "
                   "opSessionControlFileRead before the command parser\n");
    EXPECT_EQ(fakeLibraryCalls, (std::vector<std::string>{"reset"}));
    EXPECT_EQ(cfNextEntry(nullptr), nullptr);
}

TEST_F(Session, ListingsEndTheProcessAfterParsing) {
    ASSERT_TRUE(parse({"--trace"}));
    cfActions();
    EXPECT_TRUE(fakeLibraryCalls.empty()) << "no listing asked for: nothing happens";
    // The flags are given in the reverse of the order in which the listings run, so that order
    // cannot come from the command line.
    ASSERT_TRUE(
        parse({"--showlibraryvendors", "--showlibraryprocessors", "--showlibraryplatforms"}));
    // The order, seen from inside the child: platforms (5), processors (0), then vendors.
    EXPECT_EXIT(
        {
            iAtExit([] {
                // The calls are recorded in the child's memory, which the parent cannot see. The
                // exit handler prints them to stderr, where EXPECT_EXIT can match them.
                for (const std::string &call : fakeLibraryCalls) {
                    fprintf(stderr, "[%s]", call.c_str());
                }
            });
            cfActions();
        },
        testing::ExitedWithCode(0), "\\[show 5\\]\\[show 0\\]\\[vendors\\]");
}

TEST_F(Session, ShowLibraryListsEveryKind) {
    // The one general flag runs all six listings, and the extra flag for a single kind does not
    // change their sequence.
    ASSERT_TRUE(parse({"--showlibrary", "--showlibrarymmcs"}));
    EXPECT_EXIT(
        {
            iAtExit([] {
                for (const std::string &call : fakeLibraryCalls) {
                    fprintf(stderr, "[%s]", call.c_str());
                }
            });
            cfActions();
        },
        testing::ExitedWithCode(0),
        "\\[show 5\\]\\[show 3\\]\\[show 0\\]\\[show 4\\]\\[show 1\\]\\[show 2\\]");
}

TEST_F(Session, TheEnvironmentNamesControlFilesOnce) {
    TempDir dir;
    writeFile(dir.file("a.cf"), "--trace cpu\n");
    writeFile(dir.file("b.cf"), "--finishafter 5\n");
    // Both the colon and the semicolon separate names, and the nothing after the last one adds no
    // file: two files with one flag each give two entries.
    ScopedEnv tools("CORVANE_TOOLS", (dir.file("a.cf") + ":" + dir.file("b.cf") + ";").c_str());
    ASSERT_TRUE(cfControlFileReadStdParser(31));
    std::vector<cfEntryP> e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(std::string(cfEntryControlFile(e[1])), dir.file("b.cf"));
    EXPECT_TRUE(cfControlFileReadStdParser(31)) << "a second call reads nothing";
    EXPECT_EQ(entries().size(), 2u);
}

} // namespace
