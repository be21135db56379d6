// Model search by vendor, library, name and version.
#include <gtest/gtest.h>

#include <unistd.h>

#include "../common/test_support.h"
#include "vmi/vfs.h"
#include "vmi/vlnv.h"
#include "vmi_test_support.h"

namespace {

// Each test builds a library in its own temporary directory. The search keeps answers and added
// roots between calls, so that state is reset on both sides of a test, and built-in images are
// dropped at the end. `root_` is computed from `dir_`, so `dir_` must stay declared before it.
// Both CORVANE variables are unset so that the settings of the person running the tests have no
// effect.
class Search : public testing::Test {
  protected:
    void SetUp() override { vlnvReset(); }
    void TearDown() override {
        vlnvReset();
        vfsFinish();
    }

    // Places a copy of a test model at root/vendor/library/name/version/file.
    std::string install(const std::string &root, const std::string &vln, const std::string &version,
                        const char *fixture = "fixture_ext", const char *file = "model.so") {
        // The version is the innermost directory, and the full path of the model is returned so
        // that tests can compare it with what the search finds.
        std::string directory = root + "/" + vln + "/" + version;
        std::string command = "mkdir -p '" + directory + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        std::string path = directory + "/" + file;
        // Writes a real model library under the new name; the name model.so says nothing about the
        // kind, which depends on the fixture copied.
        writeFile(path, readFile(fixturePath(fixture)));
        return path;
    }

    // Passes false as the last flag, so a failed search returns null; with true there, a failed
    // search ends the run. The result may be null, so tests check it before making a string of it.
    const char *find(const char *vendor, const char *library, const char *name, const char *version,
                     uint32_t kind = MDL_EXTENSION) {
        return vlnvStringType(nullptr, vendor, library, name, version, kind, false, true, false);
    }

    TempDir dir_;
    std::string root_ = dir_.file("lib");
    ScopedEnv home_{"CORVANE_HOME", nullptr};
    ScopedEnv strict_{"CORVANE_STRICT_VLNV", nullptr};
};

TEST_F(Search, TheHighestVersionWinsByNumericComparison) {
    ScopedEnv env("CORVANE_VLNV", root_.c_str());
    install(root_, "v.org/intercept/tool", "1.2");
    // Versions compare number by number, so 1.10 beats 1.9 because 10 is greater than 9; a text
    // comparison would choose 1.9.
    std::string wanted = install(root_, "v.org/intercept/tool", "1.10");
    install(root_, "v.org/intercept/tool", "1.9");
    // A version directory without the model does not count.
    ASSERT_EQ(system(("mkdir -p '" + root_ + "/v.org/intercept/tool/2.0'").c_str()), 0);
    const char *found = find("v.org", "intercept", "tool", nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), wanted);
    // A pattern also picks the highest version among its matches, while a full version selects
    // exactly that one.
    EXPECT_EQ(std::string(find("v.org", "intercept", "tool", "1.*")), wanted);
    EXPECT_EQ(std::string(find("v.org", "intercept", "tool", "1.9")),
              root_ + "/v.org/intercept/tool/1.9/model.so");
}

TEST_F(Search, AModelInTwoRootsIsAmbiguous) {
    std::string second = dir_.file("second");
    std::string roots = root_ + ":" + second;
    ScopedEnv env("CORVANE_VLNV", roots.c_str());
    std::string a = install(root_, "v.org/intercept/tool", "1.0");
    std::string b = install(second, "v.org/intercept/tool", "1.0");
    MessageLog log;
    // The message goes to the log but the list of matching files goes to standard output, so both
    // are captured. The null library is shown as '*' in the message.
    std::string out =
        captureStdout([&] { EXPECT_EQ(find("v.org", nullptr, "tool", "1.0"), nullptr); });
    EXPECT_TRUE(log.contains("VLNV_MV")) << log.all();
    EXPECT_TRUE(log.contains("VLNV reference (v.org/*/tool/1.0/model.so) found 2 matches."));
    EXPECT_NE(out.find("    " + a + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    " + b + "\n"), std::string::npos) << out;
    // With the last flag true, the same ambiguity ends the run, although two models were found.
    EXPECT_DIES_SAYING(vlnvStringType(nullptr, "v.org", nullptr, "tool", nullptr, MDL_EXTENSION,
                                      false, true, true),
                       "VLNV_MVF.*Unable to continue with a missing model");
}

TEST_F(Search, ARootNamedTwiceIsWalkedOnceAndAMissingRootOnlyWarns) {
    // Three entries, mixing ';' and ':' as separators, name two different roots. If the repeated
    // root were walked twice, its one model would count as two matches and the search would fail
    // as ambiguous.
    std::string roots = dir_.file("absent") + ";" + root_ + ":" + root_;
    ScopedEnv env("CORVANE_VLNV", roots.c_str());
    std::string path = install(root_, "v.org/intercept/tool", "1.0");
    MessageLog log;
    const char *found = find("v.org", "intercept", "tool", "1.0");
    ASSERT_NE(found, nullptr) << log.all();
    EXPECT_EQ(std::string(found), path);
    EXPECT_TRUE(log.contains("VLNV_RNF")) << log.all();
    // The missing root is reported by its full path, yet the search goes on and finds the model in
    // the next one.
    EXPECT_TRUE(log.contains("The directory '" + dir_.file("absent") + "' was not found."));
    EXPECT_TRUE(log.contains("VLNV_SEP"));
}

TEST_F(Search, HiddenAndCVSDirectoriesAreNeverEntered) {
    ScopedEnv env("CORVANE_VLNV", root_.c_str());
    std::string path = install(root_, "v.org/intercept/tool", "1.0");
    install(root_, ".hidden/intercept/tool", "1.0");
    install(root_, "CVS/intercept/tool", "1.0");
    install(root_, "v.org/intercept/tool", ".9.0");
    // The vendor '*' would match ".hidden" and "CVS" as well, and without a version ".9.0" would
    // also be a candidate, so entering any of them could make the search ambiguous or change its
    // answer.
    EXPECT_EQ(std::string(find("*", "intercept", "tool", nullptr)), path);
}

TEST_F(Search, ABuiltInImageBeatsTheLibraryAndAPlaceholderDoesNot) {
    ScopedEnv env("CORVANE_VLNV", root_.c_str());
    std::string disk = install(root_, "v.org/intercept/tool", "1.0");
    install(root_, "v.org/intercept/other", "1.0");
    static const char bytes[] = "image";
    // A row gives the first byte of an image and the address after its last one, here 5 bytes
    // without the closing zero of the string. A row with null addresses is a placeholder without
    // contents, and the empty row ends the table.
    vfsImage rows[] = {{"v.org", "intercept", "tool", "1.0", 0, bytes, bytes + 5},
                       {"v.org", "intercept", "other", "1.0", 0, nullptr, nullptr},
                       {}};
    vfsAdd(rows);
    const char *tool = find("v.org", "intercept", "tool", "1.0");
    ASSERT_NE(tool, nullptr);
    // The same model is on disk too, yet this is not reported as ambiguous: the built-in image is
    // taken first.
    EXPECT_TRUE(vfsIsVirtual(tool)) << tool;
    // The placeholder has no image to offer, so the search carries on to the library on disk.
    EXPECT_EQ(std::string(find("v.org", "intercept", "other", "1.0")),
              root_ + "/v.org/intercept/other/1.0/model.so");
    // A peripheral program is not a model library of the same name.
    EXPECT_EQ(vlnvStringType(nullptr, "v.org", "intercept", "tool", "1.0", MDL_PERIPHERAL, false,
                             false, false),
              nullptr);
}

TEST_F(Search, AFoundModelIsAnsweredFromTheCache) {
    ScopedEnv env("CORVANE_VLNV", root_.c_str());
    std::string path = install(root_, "v.org/intercept/tool", "1.0");
    const char *first = find("v.org", "intercept", "tool", nullptr);
    ASSERT_NE(first, nullptr);
    // Another spelling of the request finds the same file, kept once.
    EXPECT_EQ(find("v.org", "*", "tool", "1.0"), first);
    ASSERT_EQ(unlink(path.c_str()), 0);
    // The file no longer exists, so this answer can come just from the cache. After the reset
    // below, the directories are searched again and nothing is found.
    EXPECT_EQ(find("v.org", "intercept", "tool", nullptr), first);
    vlnvReset();
    MessageLog log;
    EXPECT_EQ(find("v.org", "intercept", "tool", nullptr), nullptr);
    EXPECT_TRUE(log.contains("found 0 matches"));
}

TEST_F(Search, ComponentsThatCouldLeaveTheLibraryAreRefused) {
    ScopedEnv env("CORVANE_VLNV", root_.c_str());
    // Puts a real model beside the library root, where "../outside" would lead. The null result
    // below therefore comes from the refusal and not from a missing file.
    install(dir_.path(), "outside/intercept/tool", "1.0");
    install(root_, "v.org/intercept/tool", "1.0");
    MessageLog log;
    EXPECT_EQ(find("../outside", "intercept", "tool", "1.0"), nullptr);
    // This path would lead back to the installed model, so it is refused for its form and not for
    // where it ends.
    EXPECT_EQ(find("v.org", "intercept", "tool/../tool", "1.0"), nullptr);
    EXPECT_EQ(find("v.org", "intercept", "..", "1.0"), nullptr);
    EXPECT_TRUE(log.contains("VLNV_BC")) << log.all();
    EXPECT_TRUE(log.contains("'../outside' may not contain '/' or '..'")) << log.all();
}

TEST_F(Search, StrictModeReportsEveryMissingFieldBeforeEndingTheRun) {
    ScopedEnv env("CORVANE_VLNV", root_.c_str());
    // Takes the place of the fixture's unset value until the end of this test.
    ScopedEnv strict("CORVANE_STRICT_VLNV", "1");
    EXPECT_DIES_SAYING(
        find(nullptr, "", "tool", "1.0"),
        "VLNV_MVV.*VLNV string has missing vendor[^$]*VLNV_MVL.*VLNV string has missing "
        "library[^$]*VLNV_ERR.*Cannot continue with incomplete VLNV");
}

TEST_F(Search, WithoutALibraryVariableTheInstallationMustBeKnown) {
    ScopedEnv env("CORVANE_VLNV", nullptr);
    EXPECT_DIES_SAYING(find("v.org", "intercept", "tool", "1.0"),
                       "VLNV_IHN.*Environment variable CORVANE_HOME is not set");
    // With the installation directory known, the search falls back to lib/Linux64/CorvaneLib below
    // it.
    ScopedEnv home("CORVANE_HOME", dir_.path().c_str());
    std::string path = install(dir_.file("lib/Linux64/CorvaneLib"), "v.org/intercept/tool", "1.0");
    EXPECT_EQ(std::string(find("v.org", "intercept", "tool", "1.0")), path);
}

TEST_F(Search, AddedRootsAreSearchedNewestFirstAfterTheLibraryVariable) {
    std::string second = dir_.file("second");
    std::string third = dir_.file("third");
    ScopedEnv env("CORVANE_VLNV", root_.c_str());
    install(root_, "v.org/intercept/tool", "1.0");
    install(second, "v.org/intercept/tool", "2.0");
    install(third, "v.org/intercept/tool", "3.0");
    vlnvAddRoot(second.c_str());
    vlnvAddRoot(third.c_str());
    // Adding a root again neither lists it twice nor moves it to the front; if it did move, 2.0
    // would come before 3.0.
    vlnvAddRoot(second.c_str());
    std::vector<std::string> versions;
    vlnvIterType(
        nullptr, "v.org", nullptr, "tool", nullptr, MDL_EXTENSION,
        [](const char *, const char *, const char *, const char *, const char *version,
           void *user) { static_cast<std::vector<std::string> *>(user)->push_back(version); },
        &versions);
    // Iteration follows the order of the roots and not of the versions: the variable's root gives
    // 1.0, then the root added last gives 3.0, then the one before it 2.0.
    EXPECT_EQ(versions, (std::vector<std::string>{"1.0", "3.0", "2.0"}));
}

TEST_F(Search, IterationListsEveryVersionOfTheRequestedKind) {
    ScopedEnv env("CORVANE_VLNV", root_.c_str());
    install(root_, "v.org/processor/core", "1.0", "fixture_proc");
    install(root_, "v.org/processor/core", "2.0", "fixture_proc");
    install(root_, "v.org/intercept/tool", "1.0");
    // Overwrites the installed copy with plain text, so a file with the right name and place has
    // no readable kind.
    writeFile(install(root_, "v.org/intercept/broken", "1.0"), "not a library");
    std::vector<std::string> found;
    // Captures nothing, so it converts to the plain callback type; the results travel through the
    // user pointer instead.
    auto collect = [](const char *, const char *vendor, const char *library, const char *name,
                      const char *version, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(
            std::string(vendor) + "/" + library + "/" + name + "/" + version);
    };
    // A null field matches everything, as '*' does in the second call. The models all share one
    // file name, so the kind must come from the file itself.
    vlnvIterType(nullptr, nullptr, nullptr, nullptr, nullptr, MDL_PROCESSOR, collect, &found);
    EXPECT_EQ(found,
              (std::vector<std::string>{"v.org/processor/core/1.0", "v.org/processor/core/2.0"}));
    found.clear();
    vlnvIterType(nullptr, "v.org", "*", "*", "*", MDL_EXTENSION, collect, &found);
    // The broken model matches every field but is left out, since its kind reads as unknown.
    EXPECT_EQ(found, (std::vector<std::string>{"v.org/intercept/tool/1.0"}));
    EXPECT_EQ(vlnvModelType((root_ + "/v.org/intercept/broken/1.0/model.so").c_str()), MDL_UNKNOWN);
    EXPECT_STREQ(vlnvModelTypeString((root_ + "/v.org/processor/core/1.0/model.so").c_str()),
                 "processor");
}

TEST_F(Search, TheLibraryListingShowsEveryModelWithItsKind) {
    ScopedEnv env("CORVANE_VLNV", root_.c_str());
    install(root_, "v.org/processor/core", "1.0", "fixture_proc");
    install(root_, "v.org/intercept/tool", "1.0");
    uint32_t rows = 0;
    std::string out = captureStdout([&] { rows = vlnvShowLibrary(MDL_EXTENSION); });
    // The argument does not restrict the listing to extensions: the processor is counted and shown
    // as well.
    EXPECT_EQ(rows, 2u);
    char header[200], row[200];
    // Each width is passed as an argument in front of its text, giving left-aligned columns of 24,
    // 12, 44 and 7 characters and a last one without padding.
    snprintf(header, sizeof header, "%-*s %-*s %-*s %-*s %s\n", 24, "VENDOR", 12, "LIBRARY", 44,
             "NAME", 7, "VERSION", "FILE");
    snprintf(row, sizeof row, "%-*s %-*s %-*s %-*s %s\n", 24, "v.org", 12, "processor", 44, "core",
             7, "1.0", "processor");
    // Searching backwards from position 0 can match just at the start, so this checks that the
    // output begins with an empty line, the header and a rule of 100 stars.
    EXPECT_EQ(out.rfind("\n" + std::string(header) + std::string(100, '*') + "\n", 0), 0u) << out;
    EXPECT_NE(out.find(row), std::string::npos) << out;
    std::string vendors = captureStdout([] { vlnvShowVendors(); });
    char line[100];
    snprintf(line, sizeof line, "%-40s : %3u entries\n", "v.org", 2u);
    // The vendor is padded to 40 characters and its two models are counted together; this line
    // must be the whole output.
    EXPECT_EQ(vendors, line);
}

TEST(SearchPaths, APeripheralsSemihostLibraryLiesBesideIt) {
    EXPECT_STREQ(vlnvPseSemihostPath("/lib/v/peripheral/uart/1.0/pse.pse", "semihost.so"),
                 "/lib/v/peripheral/uart/1.0/semihost.so");
    // The part after the last separator is replaced, and a backslash counts as one too. A path
    // without a directory yields the bare file name.
    EXPECT_STREQ(vlnvPseSemihostPath("C:\\lib\\pse.pse", "semihost.so"), "C:\\lib\\semihost.so");
    EXPECT_STREQ(vlnvPseSemihostPath("pse.pse", "semihost.so"), "semihost.so");
    EXPECT_STREQ(vlnvFileName(MDL_PERIPHERAL), "pse.pse");
    EXPECT_STREQ(vlnvFileName(MDL_MODULE), "model.so");
    EXPECT_STREQ(vlnvFileName(MDL_XML), "*.xml");
    // A kind without a file name of its own gives a pattern that matches any file.
    EXPECT_STREQ(vlnvFileName(9), "*");
}

} // namespace
