/*
 * Exercises version comparison, source path substitution, the port number file and the file system
 * queries. Substitution rules and port files outlive a single call, so each of those two groups
 * has a fixture whose teardown clears them. The port file tests run inside a temporary directory,
 * which lets them use short relative names. The query and search tests build small trees of real
 * files and compare what is found.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/file_util.h"
#include "common/message.h"
#include "test_support.h"

namespace {

// Two versions match when their first two parts agree and both have a third part or both lack one.
// So 3.7.0 matches 3.7.5, but 3.7 does not match 3.7.0, and 7.4 is not taken as a prefix of 7.48.
TEST(VerCompare, Table) {
    struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"3.7.0", "3.7.5", true}, {"7.48", "7.48", true},   {"3.7", "3.7.0", false},
        {"3.8.0", "3.7.0", false}, {"", "", true},          {"7.48.0", "7.48.1.2", true},
        {"7.4.0", "7.48.0", false}, {"2.5", "2.5", true},    {"1", "2", false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(verCompare(c.a, c.b), c.same) << c.a << " vs " << c.b;
    }
}

TEST(VerCompare, NullAborts) {
    // The statement runs in a child process and the pattern is matched against its stderr, so the
    // child calls stdoutToStderr before the assertion prints.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            verCompare(nullptr, "1.0");
        },
        testing::ExitedWithCode(1), "Assertion failure : Null string passed to verCompare");
}

class PathSubst : public testing::Test {
  protected:
    // Rules are held outside the fixture object, so one left behind would alter the paths seen by
    // the next test.
    void TearDown() override { pstDelete(); }
};

TEST_F(PathSubst, RulesApplyInOrder) {
    EXPECT_TRUE(pstSubstAdd("C:\\src\\*\\lib", "/home/src/lib"));
    // The path becomes C:/src/abc/lib/x.c, the star takes up abc, and the matched front part is
    // replaced, leaving /x.c at the end.
    EXPECT_STREQ(pstSubstPath("C:\\src\\abc\\lib\\x.c"), "/home/src/lib/x.c");
    // No rule matches here, yet the backslashes still turn into slashes and the doubled one
    // shrinks to a single slash.
    EXPECT_STREQ(pstSubstPath("C:\\\\other\\y.c"), "C:/other/y.c") << "normalised only";
    EXPECT_TRUE(pstSubstAdd("/build/?", "/src"));
    EXPECT_STREQ(pstSubstPath("/build/a/main.c"), "/src/main.c");
    std::vector<std::string> seen;
    pstAll(
        [](const char *p, const char *r, void *user) {
            static_cast<std::vector<std::string> *>(user)->push_back(std::string(p) + ">" + r);
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"C:/src/*/lib>/home/src/lib", "/build/?>/src"}));
    EXPECT_EQ(captureStdout([] { pstShowSubstPaths(); }),
              "List of all source path substitution rules:\n"
              "C:/src/*/lib -> /home/src/lib\n"
              "/build/?     -> /src\n");
    EXPECT_TRUE(pstDeletePath("/build/?"));
    EXPECT_FALSE(pstDeletePath("/build/?"));
    EXPECT_STREQ(pstSubstPath("/build/a/main.c"), "/build/a/main.c");
}

// Adding the same pair again is refused silently, while a new target for a known pattern is
// refused with a warning. The first rule stays in force either way.
TEST_F(PathSubst, DuplicatesAndConflicts) {
    iMessageSetQuiet(false);
    EXPECT_TRUE(pstSubstAdd("/a", "/b"));
    EXPECT_EQ(captureStdout([] { EXPECT_FALSE(pstSubstAdd("/a", "/b")); }), "");
    // The pattern is normalised before the lookup, so \a collides with /a.
    EXPECT_EQ(captureStdout([] { EXPECT_FALSE(pstSubstAdd("\\a", "/c")); }),
              "Warning (SUB_CF) conflicting substitute path : '/a'\n"
              "Info (SUB_CF) first  substitute : '/b'\n"
              "Info (SUB_CF) second substitute : '/c' (ignored)\n");
    EXPECT_STREQ(pstSubstPath("/a/x"), "/b/x");
}

class PortFile : public testing::Test {
  protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
        oldCwd = buf;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        // The names given to plfWrite are relative, so tidying has to happen before the working
        // directory changes back.
        plfTidy();
        // The member dir is destroyed after TearDown, so the process has left that directory by
        // then.
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
    }
    TempDir dir;
    std::string oldCwd;
};

TEST_F(PortFile, WrittenThenRenamedAndTidied) {
    ScopedEnv env("CORVANE_PORT_FILE", "p.txt");
    ScopedEnv mdi("CORVANE_MDI_PORT_FILE", nullptr);
    // The candidates are listed in order and end with index 0. The first is unset here, so the
    // second supplies the path and the default goes unused.
    const envIndex vars[] = {CORVANE_MDI_PORT_FILE, CORVANE_PORT_FILE, envIndex(0)};
    plfWrite(5123, vars, "default.txt");
    EXPECT_EQ(readFile("p.txt"), "5123");
    EXPECT_NE(access("p.txt.tmp", F_OK), 0) << "the temporary file was renamed";
    EXPECT_NE(access("default.txt", F_OK), 0);
    plfTidy();
    EXPECT_NE(access("p.txt", F_OK), 0);
}

TEST_F(PortFile, DefaultPathTestModeAndNothing) {
    ScopedEnv env("CORVANE_PORT_FILE", nullptr);
    ScopedEnv pid("PLIMM_PID", nullptr);
    const envIndex vars[] = {CORVANE_PORT_FILE, envIndex(0)};
    plfWrite(1, vars, nullptr);
    EXPECT_NE(access("INFRA.portnumber", F_OK), 0) << "no path, no test mode: no file";
    plfWrite(2, vars, "given.port");
    EXPECT_EQ(readFile("given.port"), "2");
    // Setting PLIMM_PID supplies a fallback name, INFRA.portnumber, for a call that has neither a
    // variable nor a default path.
    ScopedEnv test("PLIMM_PID", "1");
    plfWrite(3, vars, nullptr);
    EXPECT_EQ(readFile("INFRA.portnumber"), "3");
    plfWrite(4, vars, nullptr);
    EXPECT_EQ(readFile("INFRA.portnumber"), "4") << "replaced in one step";
}

TEST_F(PortFile, UnwritableIsAWarning) {
    ScopedEnv env("CORVANE_PORT_FILE", "missing-dir/p.txt");
    const envIndex vars[] = {CORVANE_PORT_FILE, envIndex(0)};
    // The counter is shared by the whole process, so the test compares against its starting value
    // and not against zero.
    uint32_t warnings = iWarnings();
    EXPECT_EQ(captureStdout([&] { plfWrite(9, vars, nullptr); }),
              "Warning (PLF_FOPF) Failed to open file 'missing-dir/p.txt.tmp' for writing\n");
    EXPECT_EQ(iWarnings(), warnings + 1);
}

// The unusual result 5 lets a test see whether the callback's return value reaches the caller of
// the search.
int collectPath(const char *path, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(path);
    return 5;
}

TEST(FileTests, KindsAndSizes) {
    TempDir dir;
    std::string file = dir.file("f.txt");
    writeFile(file, "12345");
    EXPECT_TRUE(ftFileExists(file.c_str()));
    EXPECT_TRUE(ftRegularFileExists(file.c_str()));
    EXPECT_TRUE(ftRegularReadFileExists(file.c_str()));
    EXPECT_EQ(ftFilesize(file.c_str()), 5u);
    EXPECT_FALSE(ftDirectoryExists(file.c_str()));
    EXPECT_TRUE(ftDirectoryExists(dir.path().c_str()));
    EXPECT_FALSE(ftRegularFileExists(dir.path().c_str()));
    EXPECT_FALSE(ftFileExists(dir.file("none").c_str()));
    EXPECT_EQ(ftFilesize(dir.file("none").c_str()), 0u);
    EXPECT_FALSE(ftFileExists(nullptr));
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(ftFifoExists(fifo.c_str()));
    EXPECT_FALSE(ftFifoExists(file.c_str()));
    std::string closed = dir.file("closed");
    // Mode 0300 gives the owner write and search but no read.
    ASSERT_EQ(mkdir(closed.c_str(), 0300), 0);
    EXPECT_FALSE(ftDirectoryExists(closed.c_str())) << "no owner-read bit";
    chmod(file.c_str(), 0200);
    EXPECT_FALSE(ftRegularReadFileExists(file.c_str()));
    chmod(closed.c_str(), 0700);
}

TEST(FileTests, RecursiveSearch) {
    TempDir dir;
    writeFile(dir.file("a.elf"), "");
    writeFile(dir.file("b.txt"), "");
    writeFile(dir.file(".hidden.elf"), "");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file(".dot").c_str(), 0755), 0);
    writeFile(dir.file("sub/c.elf"), "");
    writeFile(dir.file(".dot/d.elf"), "");
    std::vector<std::string> seen;
    // The result is that of the last entry visited, so the 5 returned for a.elf is replaced by the
    // 0 from sub.
    EXPECT_EQ(ftAllFilesMatching(dir.path().c_str(), ".elf", collectPath, 1, &seen), 0)
        << "the last entry visited (sub) is a directory below the depth";
    EXPECT_EQ(seen, (std::vector<std::string>{dir.file("a.elf")}));
    seen.clear();
    // Depth 1 covers the named directory and depth 2 adds its subdirectories. Entries that start
    // with a dot are skipped at both depths, even when the suffix fits.
    ftAllFilesMatching(dir.path().c_str(), ".elf", collectPath, 2, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{dir.file("a.elf"), dir.file("sub/c.elf")}));
    seen.clear();
    ftAllFilesMatching(dir.path().c_str(), nullptr, collectPath, 0, &seen);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(ftAllFilesMatching(dir.file("b.txt").c_str(), nullptr, collectPath, 0, &seen), 5)
        << "a file is visited whatever the depth";
}

} // namespace
