// Virtual files of built-in models and the model loader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../common/test_support.h"
#include "common/pool.h"
#include "fixtures/fixture_attrs.h"
#include "vmi/model_loader.h"
#include "vmi/vfs.h"
#include "vmi_test_support.h"

namespace {

// True for directories as well as files, which the check on the removed temporary directory relies
// on.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Creates the parent directories first: for "x/a/model.so" it makes "x/a". ASSERT_EQ needs a
// function returning void, and a failure leaves only this function, not the calling test.
void copyFile(const std::string &from, const std::string &to) {
    std::string directory = to.substr(0, to.rfind('/'));
    std::string command = "mkdir -p '" + directory + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    writeFile(to, readFile(from));
}

// Images of the test models, as a program would carry them.
const std::string &image(const std::string &fixture) {
    // The map lives until the program ends, and adding entries to a std::map does not move
    // existing ones. Image rows depend on this, since they keep raw pointers into these strings.
    static std::map<std::string, std::string> images;
    auto found = images.find(fixture);
    if (found == images.end()) {
        found = images.emplace(fixture, readFile(fixturePath(fixture))).first;
    }
    return found->second;
}

// The row does not own its bytes. The last pointer is one past the final byte, so the image size
// is the difference of the two.
vfsImage imageRow(const char *vendor, const char *library, const char *name, const char *fixture) {
    const std::string &bytes = image(fixture);
    return {vendor, library, name, "1.0", 0, bytes.data(), bytes.data() + bytes.size()};
}

const fixtureAttrs *attrsOf(void *record) { return static_cast<const fixtureAttrs *>(record); }

int fills;
// Passed to the loader as the function that fills a model's table. It fills nothing and only
// counts, so a test can tell a new binding from an answer out of the cache.
const vmiRunTimeFn *countFill(vmiStubsP) {
    fills++;
    return nullptr;
}

class Loader : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        memoryPoolP pool = memoryPoolCreate("loader-test", 0);
        memoryPoolSetBucket(pool, 1024);
        mdlInit(memoryAccountCreate(pool, "structs"));
    }
    void SetUp() override { fills = 0; }
    // vfsFinish also runs after tests that installed no virtual files, so it must accept that
    // state. After the others it is required, because installing a second table over an existing
    // one ends the run.
    void TearDown() override {
        mdlFree();
        vfsFinish();
    }
    void *load(const std::string &path, mdlModelType kind = MDL_EXTENSION, bool quiet = false) {
        return mdlLoadFile(path.c_str(), countFill, kind, MDL_VMI_VERSION, quiet);
    }
    TempDir dir_;
};

// Each form has its own directory, so no request can be met by another form's file. A directory
// leads to model.so or model.Linux64.so inside it, "c/lib.dll" leads to c/lib.so, and a bare
// "d/lib" or "e/lib" gains .so or .Linux64.so.
TEST_F(Loader, ResolvesDirectoriesDllNamesAndMissingSuffixes) {
    struct Form {
        const char *file;  // where the library lies
        const char *asked; // the path the loader is given
    } forms[] = {
        {"a/model.so", "a"},   {"b/model.Linux64.so", "b/"},  {"c/lib.so", "c/lib.dll"},
        {"d/lib.so", "d/lib"}, {"e/lib.Linux64.so", "e/lib"}, {"f/lib.so", "f/lib.so"},
    };
    for (const Form &form : forms) {
        copyFile(fixturePath("fixture_ext"), dir_.file(form.file));
        void *record = load(dir_.file(form.asked));
        ASSERT_NE(record, nullptr) << form.asked;
        EXPECT_STREQ(attrsOf(record)->tag, "ext");
    }
    // Six different files mean six bindings; a smaller count would mean that two requests shared a
    // cache entry.
    EXPECT_EQ(fills, 6);
}

TEST_F(Loader, MissingFilesAreReportedWithThePathAsGiven) {
    MessageLog log;
    EXPECT_EQ(load(dir_.file("nothing/here")), nullptr);
    EXPECT_TRUE(log.contains("MDL_IFNF")) << log.all();
    EXPECT_TRUE(log.contains("Image file '" + dir_.file("nothing/here") + "' not found"));
    EXPECT_EQ(load(""), nullptr);
    // The count covers both requests: the missing file gives one message, and the empty path
    // returns null without adding another.
    EXPECT_EQ(log.lines().size(), 1u);
}

// The cache goes by the resolved file, not the text of the request. "m", "m/model.so" and
// "m/../m/model.so" all lead to one file, so the table is filled once.
TEST_F(Loader, OnePathIsLoadedAndFilledOnce) {
    copyFile(fixturePath("fixture_ext"), dir_.file("m/model.so"));
    void *first = load(dir_.file("m"));
    void *second = load(dir_.file("m/model.so"));
    void *third = load(dir_.file("m/../m/model.so"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    EXPECT_EQ(fills, 1);
    // Emptying the caches makes the next request bind the library again.
    mdlFree();
    // The record must come back at its old address even though the cache was emptied, while the
    // fill count rises to 2.
    EXPECT_EQ(load(dir_.file("m")), first);
    EXPECT_EQ(fills, 2);
}

TEST_F(Loader, MinorVersionMustMatchAndTheRestIsFree) {
    EXPECT_NE(load(fixturePath("fixture_ext_minor")), nullptr);
    EXPECT_EQ(fills, 1);
    // A quiet request turns the version mismatch into a null result, while the same request
    // without quiet ends the run below. The unchanged count shows that a refused library never
    // gets its table filled.
    EXPECT_EQ(load(fixturePath("fixture_ext_old"), MDL_EXTENSION, true), nullptr);
    EXPECT_EQ(fills, 1);
    std::string path = fixturePath("fixture_ext_old");
    EXPECT_DIES_SAYING(
        load(path),
        "LDM_DLV.*Object " + path +
            " compiled with VMI interface version 7.47.0, Product VMI interface version "
            "is 7.48.0 - please recompile Object");
}

TEST_F(Loader, ALibraryOfAnotherKindIsRefused) {
    std::string path = fixturePath("fixture_proc");
    EXPECT_DIES_SAYING(load(path, MDL_EXTENSION),
                       "LDM_NRT.*Model in file '" + path +
                           "' is not the required type. Expecting 'extension', got 'processor'");
    EXPECT_EQ(load(path, MDL_EXTENSION, true), nullptr);
    // The earlier refusals must not stick to the path: the same file loads once the kind asked for
    // is the right one.
    EXPECT_NE(load(path, MDL_PROCESSOR), nullptr);
}

// Missing attributes are not fatal, unlike a wrong version or kind: the loader reports two
// messages and returns null. A quiet request drops both messages. The inner braces end the first
// log before the second one starts.
TEST_F(Loader, ALibraryWithoutAttributesGetsTheProgramHint) {
    std::string path = fixturePath("no_attrs");
    {
        MessageLog log;
        EXPECT_EQ(load(path), nullptr);
        EXPECT_TRUE(log.contains("LDM_ASYM")) << log.all();
        EXPECT_TRUE(log.contains("Failed to find model attributes 'modelAttrs' in file " + path));
        EXPECT_TRUE(log.contains("LDM_BSYM"));
        EXPECT_TRUE(log.contains("Perhaps '" + path + "' is an OLM platform file?"));
    }
    MessageLog quiet;
    EXPECT_EQ(load(path, MDL_EXTENSION, true), nullptr);
    EXPECT_TRUE(quiet.lines().empty()) << quiet.all();
}

TEST_F(Loader, AFileThatIsNoLibraryFailsToLoad) {
    writeFile(dir_.file("junk.so"), "not an object file");
    MessageLog log;
    // Quiet does not cover this case: the request is quiet, yet the failure to open the file is
    // still reported.
    EXPECT_EQ(load(dir_.file("junk.so"), MDL_EXTENSION, true), nullptr);
    EXPECT_TRUE(log.contains("LDM_DLF")) << log.all();
    EXPECT_TRUE(log.contains("Failed to load object file " + dir_.file("junk.so") + ": "));
}

// The file itself is a good extension, so it is the requested kind alone that ends the run.
TEST_F(Loader, KindsWithoutALoaderRowEndTheRun) {
    EXPECT_DIES_SAYING(load(fixturePath("fixture_ext"), MDL_PERIPHERAL), "Error in table");
}

TEST_F(Loader, BuiltInImageIsWrittenLoadedBoundUnlinkedAndThenServedFromTheCache) {
    ScopedEnv debug("CORVANE_DBG_VFS", "1");
    // The empty row marks the end of the table.
    vfsImage rows[] = {imageRow("v.org", "intercept", "ext", "fixture_ext"), {}};
    vfsAdd(rows);
    vfsRequest request = {"v.org", "intercept", "ext", "1.0", 0};
    std::string path = vfsFindPath(&request);
    // The log starts after vfsAdd, so the debug listing printed there is not part of it.
    MessageLog log;
    void *record = load(path);
    ASSERT_NE(record, nullptr) << log.all();
    EXPECT_STREQ(attrsOf(record)->tag, "ext");
    EXPECT_EQ(fills, 1);
    // The file is needed only while the library is being opened. The loaded library stays usable
    // after its file is removed.
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(log.contains("Created " + path));
    EXPECT_TRUE(log.contains("Unlinking " + path));
    size_t lines = log.lines().size();
    EXPECT_EQ(load(path), record);
    EXPECT_EQ(fills, 1);
    // No new debug line means that the second request neither wrote nor unlinked the file again.
    EXPECT_EQ(log.lines().size(), lines) << log.all();
    EXPECT_FALSE(exists(path));
}

TEST_F(Loader, ABuiltInAttributeRecordIsReturnedWithoutAFile) {
    static const modelAttrsHeader linked = {VMI_VERSION, MDL_EXTENSION, 0};
    // A row with a start but no end pointer holds an attribute record already in the program
    // instead of file bytes. The loader returns that record itself, so no file is written and no
    // table filled.
    vfsImage rows[] = {{"v.org", "intercept", "linked", "1.0", 0, &linked, nullptr}, {}};
    vfsAdd(rows);
    vfsRequest request = {nullptr, nullptr, "linked", nullptr, 0};
    const char *path = vfsFindPath(&request);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(vfsIsBuiltin(path), &linked);
    EXPECT_EQ(load(path), &linked);
    EXPECT_EQ(fills, 0);
    EXPECT_FALSE(exists(path));
}

class VirtualFiles : public testing::Test {
  protected:
    void TearDown() override { vfsFinish(); }
};

// Rows are numbered from 1, and the placeholder without data takes no number, so "two" gets 2 and
// the last row 3. Null request fields match anything, but the final number is always compared:
// asking for "one" with 1 passes over the first row and gets _vfs_3.so.
TEST_F(VirtualFiles, OnlyImageRowsGetIndexesAndTheFirstMatchingRowAnswers) {
    vfsImage rows[] = {
        imageRow("a.org", "lib", "one", "fixture_ext"),
        {"a.org", "lib", "placeholder", "1.0", 0, nullptr, nullptr},
        imageRow("a.org", "lib", "two", "fixture_ext"),
        {"a.org", "lib", "one", "1.0", 1, image("fixture_ext").data(), image("fixture_ext").data()},
        {},
    };
    vfsAdd(rows);
    std::string directory = vfsTempDirectory();
    vfsRequest one = {"a.org", "lib", "one", "1.0", 0};
    vfsRequest two = {nullptr, nullptr, "two", nullptr, 0};
    vfsRequest placeholder = {nullptr, nullptr, "placeholder", nullptr, 0};
    vfsRequest anyModel = {nullptr, nullptr, nullptr, nullptr, 0};
    vfsRequest peripheral = {nullptr, nullptr, "one", nullptr, 1};
    vfsRequest otherVersion = {"a.org", "lib", "one", "2.0", 0};
    EXPECT_EQ(std::string(vfsFindPath(&one)), directory + "/_vfs_1.so");
    EXPECT_EQ(std::string(vfsFindPath(&two)), directory + "/_vfs_2.so");
    EXPECT_EQ(vfsFindPath(&placeholder), nullptr);
    EXPECT_EQ(std::string(vfsFindPath(&anyModel)), directory + "/_vfs_1.so");
    EXPECT_EQ(std::string(vfsFindPath(&peripheral)), directory + "/_vfs_3.so");
    EXPECT_EQ(vfsFindPath(&otherVersion), nullptr);
}

TEST_F(VirtualFiles, APathIsVirtualOnlyInsideTheDirectory) {
    vfsImage rows[] = {imageRow("a.org", "lib", "one", "fixture_ext"), {}};
    EXPECT_FALSE(vfsIsVirtual("/tmp/x"));
    vfsAdd(rows);
    std::string directory = vfsTempDirectory();
    EXPECT_TRUE(vfsIsVirtual((directory + "/_vfs_1.so").c_str()));
    // The directory name must be followed by a separator; a longer name that merely begins with it
    // does not count.
    EXPECT_FALSE(vfsIsVirtual((directory + "x/_vfs_1.so").c_str()));
    EXPECT_FALSE(vfsIsVirtual(directory.c_str()));
    EXPECT_FALSE(vfsIsVirtual(nullptr));
    // An ordinary file beside the directory is loaded as such, not as a virtual file.
    EXPECT_EQ(vfsIsBuiltin((directory + "x/_vfs_1.so").c_str()), nullptr);
}

TEST_F(VirtualFiles, WritingAndRemovingImages) {
    vfsImage rows[] = {imageRow("a.org", "lib", "one", "fixture_ext"), {}};
    vfsAdd(rows);
    std::string path = std::string(vfsTempDirectory()) + "/_vfs_1.so";
    EXPECT_EQ(std::string(vfsOpenFile(path.c_str())), path);
    EXPECT_EQ(readFile(path), image("fixture_ext"));
    vfsCloseFile(path.c_str());
    EXPECT_FALSE(exists(path));
    MessageLog log;
    // Removing a file that is already gone is reported but does not end the run.
    vfsCloseFile(path.c_str());
    EXPECT_TRUE(log.contains("VFS_FUL")) << log.all();
    EXPECT_TRUE(log.contains("Failed to remove file '" + path + "'"));
}

// With this variable set, closing a file leaves it in place, so vfsFinish has to remove the files
// along with their directory.
TEST_F(VirtualFiles, KeptFilesAndTheDirectoryGoAtTheEnd) {
    ScopedEnv keep("CORVANE_DBG_VFS_NO_DELETE", "1");
    vfsImage rows[] = {imageRow("a.org", "lib", "one", "fixture_ext"),
                       imageRow("a.org", "lib", "two", "fixture_ext"),
                       {}};
    vfsAdd(rows);
    std::string directory = vfsTempDirectory();
    for (const char *name : {"/_vfs_1.so", "/_vfs_2.so"}) {
        vfsOpenFile((directory + name).c_str());
        vfsCloseFile((directory + name).c_str());
        EXPECT_TRUE(exists(directory + name));
    }
    vfsFinish();
    EXPECT_FALSE(exists(directory));
    EXPECT_EQ(vfsTempDirectory(), nullptr);
    // A new table can be installed, and its indexes start at 1 again.
    vfsAdd(rows);
    EXPECT_NE(std::string(vfsTempDirectory()), directory);
    vfsRequest two = {nullptr, nullptr, "two", nullptr, 0};
    EXPECT_EQ(std::string(vfsFindPath(&two)), std::string(vfsTempDirectory()) + "/_vfs_2.so");
}

TEST_F(VirtualFiles, TheDebugListingNamesEveryRow) {
    // Must be set before vfsAdd, since the listing is printed while the table is being installed.
    ScopedEnv debug("CORVANE_DBG_VFS", "1");
    vfsImage rows[] = {imageRow("a.org", "lib", "one", "fixture_ext"),
                       {"a.org", "lib", "none", "1.0", 0, nullptr, nullptr},
                       {}};
    MessageLog log;
    vfsAdd(rows);
    std::string directory = vfsTempDirectory();
    // Two rows plus the heading and the closing line make four. The assertion stops the test
    // before the indexing below could run past the end.
    ASSERT_EQ(log.lines().size(), 4u) << log.all();
    EXPECT_NE(log.lines()[0].find("List of files:"), std::string::npos);
    EXPECT_NE(log.lines()[1].find("Index:1 : a.org/lib/one/1.0 model    maps to " + directory +
                                  "/_vfs_1.so"),
              std::string::npos)
        << log.all();
    EXPECT_NE(log.lines()[2].find("a.org/lib/none/1.0   skipping"), std::string::npos);
    EXPECT_NE(log.lines()[3].find("---------------------"), std::string::npos);
}

TEST_F(VirtualFiles, IndexesOutsideTheTableAndASecondTableAreFatal) {
    vfsImage rows[] = {imageRow("a.org", "lib", "one", "fixture_ext"), {}};
    vfsAdd(rows);
    std::string directory = vfsTempDirectory();
    // With one image only index 1 is valid. The names try an index below it, one above it, none at
    // all, and a name of another shape; all lie inside the directory, so they count as virtual but
    // cannot be resolved.
    for (const char *name : {"/_vfs_0.so", "/_vfs_2.so", "/_vfs_.so", "/other.so"}) {
        std::string path = directory + name;
        EXPECT_DIES_SAYING(vfsOpenFile(path.c_str()),
                           "VFS_BVFN.*Virtual file '" + path + "' is not recognised");
    }
    EXPECT_DIES_SAYING(vfsAdd(rows), "VFS_INS.*A virtual file system is already installed");
}

TEST_F(VirtualFiles, APeripheralRowNamesItsSemihostLibrary) {
    // Extension index 1 means none, so the first row never serves as a semihost library.
    static vfsFile table[] = {
        {"a.org", "lib", "plain", "1.0", 1, "x", "y", nullptr, 0, 1, {0, 0}},
        {"a.org", "lib", "semihost", "1.0", 0, "x", "y", nullptr, 0, 0, {0, 0}},
        {"a.org", "lib", "periph", "1.0", 1, "x", "y", nullptr, 0, 2, {0, 0}},
        {},
    };
    // The table is static because TearDown calls vfsFinish after this function has returned.
    vfsSet(table);
    std::string directory = vfsTempDirectory();
    stringVar path = svNew(64);
    svReplaceS(path, (directory + "/_vfs_1.so").c_str());
    EXPECT_FALSE(vfsPseToSHL(path));
    svReplaceS(path, (directory + "/_vfs_3.so").c_str());
    // The third row carries extension index 2, so its path is rewritten in place to _vfs_2.so, the
    // semihost row. The first row carries 1 and therefore gave false.
    EXPECT_TRUE(vfsPseToSHL(path));
    EXPECT_EQ(std::string(svString(path)), directory + "/_vfs_2.so");
    svOld(path);
}

} // namespace
