/*
 * Checks how environment variables are described, read and listed, with the registry table as the
 * common ground. Typed getters take a row index, so the first test ties each row's position to its
 * index before the others depend on it. Each test sets variables through ScopedEnv objects, then
 * reads them back through a getter or captures what a listing prints. The last test covers the
 * separate tables that turn numeric codes into names.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "common/env.h"
#include "common/nl_names.h"
#include "test_support.h"

namespace {

// The constants double as array subscripts, so a row inserted out of step would make a getter read
// another variable's row. The walk stops at the row with a null name, which is therefore not
// included in ENV_ROW_COUNT.
TEST(Env, RegistryRowsMatchTheirIndexes) {
    int rows = 0;
    std::set<std::string> names;
    for (const envDescriptor *r = envRegistry; r->name; r++, rows++) {
        EXPECT_EQ(r->index, rows) << r->name;
        // insert returns false in second when the name is already in the set, which is how a
        // repeated name is caught.
        EXPECT_TRUE(names.insert(r->name).second) << "duplicate " << r->name;
        EXPECT_NE(r->description, nullptr);
        EXPECT_EQ(r->spare, 0u);
    }
    EXPECT_EQ(rows, ENV_ROW_COUNT);
    EXPECT_STREQ(iGetEnvName(CORVANE_ARCH), "CORVANE_ARCH");
    EXPECT_STREQ(iGetEnvName(CORVANE_THREAD_SELECT), "CORVANE_THREAD_SELECT");
    EXPECT_EQ(envRegistry[CORVANE_DBG_TRACE_AFTER].type, ENV_UNS64);
    EXPECT_EQ(envRegistry[CORVANE_DBG_TRACE_COUNT].type, ENV_UNS64);
    EXPECT_EQ(envRegistry[CORVANE_GELFREAD_DEBUG].type, ENV_UNS32);
}

// False comes from an unset variable or one of the listed words in the cases shown; an empty
// string and unknown text both read as true.
TEST(Env, BooleanTable) {
    struct {
        const char *value;
        bool expected;
    } cases[] = {
        {"1", true},      {"yes", true},  {"ON", true},    {"anything", true}, {"", true},
        {"0", false},     {"No", false},  {"off", false},  {"DISABLE", false}, {"f", false},
        {"FALSE", false}, {"n", false},   {nullptr, false},
    };
    for (auto &c : cases) {
        ScopedEnv env("CORVANE_BACKTRACE", c.value);
        EXPECT_EQ(iGetEnvBool(CORVANE_BACKTRACE), c.expected) << (c.value ? c.value : "(unset)");
        // A value of "0" reads as false yet counts as set, so this getter is what tells it apart
        // from an unset variable.
        EXPECT_EQ(iGetEnvIsSet(CORVANE_BACKTRACE), c.value != nullptr);
    }
}

// The prefix picks the base, so 010 is octal 8. Parsing stops at the first bad character (12abc
// gives 12), and 4294967297, which is 2^32 + 1, keeps its low 32 bits and gives 1.
TEST(Env, NumbersInBaseZero) {
    struct {
        const char *value;
        uint32_t expected;
    } cases[] = {
        {"0x10", 16}, {"010", 8}, {"abc", 0}, {"12abc", 12}, {"4294967297", 1}, {nullptr, 0},
    };
    for (auto &c : cases) {
        ScopedEnv env("CORVANE_DBG_MASK", c.value);
        EXPECT_EQ(iGetEnvUns32(CORVANE_DBG_MASK), c.expected) << (c.value ? c.value : "(unset)");
    }
    // This value needs 41 bits; cut to 32 it would read as 0x456789ab.
    ScopedEnv after("CORVANE_DBG_TRACE_AFTER", "0x123456789ab");
    EXPECT_EQ(iGetEnvUns64(CORVANE_DBG_TRACE_AFTER), 0x123456789abull);
    ScopedEnv profile("CORVANE_PROFILE", "-5");
    EXPECT_EQ(iGetEnvInt32(CORVANE_PROFILE), -5);
    ScopedEnv stop("CORVANE_STOP_TIME", "2.5");
    EXPECT_DOUBLE_EQ(iGetEnvFlt64(CORVANE_STOP_TIME), 2.5);
    ScopedEnv home("CORVANE_HOME", "/opt/zlk");
    EXPECT_STREQ(iGetEnvString(CORVANE_HOME), "/opt/zlk");
    ScopedEnv none("CORVANE_VLNV", nullptr);
    EXPECT_EQ(iGetEnvString(CORVANE_VLNV), nullptr);
    EXPECT_STREQ(iGetEnvRaw("CORVANE_HOME"), "/opt/zlk");
}

// A type mismatch is reported but does not block the read: the bool row still yields 7 through the
// unsigned getter.
TEST(Env, WrongTypeWarnsAndStillReads) {
    ScopedEnv env("CORVANE_BACKTRACE", "7");
    uint32_t value = 0;
    std::string out = captureStdout([&] { value = iGetEnvUns32(CORVANE_BACKTRACE); });
    EXPECT_EQ(out, "Called iGetEnvUns32(CORVANE_BACKTRACE) but type is bool\n");
    EXPECT_EQ(value, 7u);
    EXPECT_STREQ(iEnvTypeName(42), "Unknown");
}

TEST(Env, TextListingShowsVisibleRowsOnly) {
    ScopedEnv set("CORVANE_VLNV", "/lib/a");
    ScopedEnv hidden("CORVANE_DBG_MASK", "3");
    std::string out = captureStdout([] { iPrintEnv(false); });
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "starts with".
    EXPECT_EQ(out.rfind("Corvane Environment variables.\n"
                        "Note that some variables may not be accepted by this product.\n\n",
                        0),
              0u);
    // The mask is set above, so its absence shows that a hidden row stays out even when it has a
    // value.
    EXPECT_EQ(out.find("CORVANE_DBG_MASK"), std::string::npos);
    EXPECT_EQ(out.find("PLIMM_PID"), std::string::npos);
    EXPECT_NE(out.find("[/lib/a]"), std::string::npos);
    EXPECT_NE(out.find("LD_LIBRARY_PATH"), std::string::npos);
    EXPECT_NE(out.find("CORVANE_HOME"), std::string::npos);
}

TEST(Env, TextListingWithNothingSetHasAnEmptyValueColumn) {
    // Unset every visible CORVANE row for the duration of the test.
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    // Holding the objects in the vector keeps the variables unset until the test ends. The loop
    // takes in hidden rows and other prefixes too.
    for (const envDescriptor *r = envRegistry; r->name; r++) {
        cleared.push_back(std::make_unique<ScopedEnv>(r->name, nullptr));
    }
    // The name column is as wide as the longest visible CORVANE name. CORVANE_ARCH has 12
    // characters, so a width of 20 would put 8 blanks after it.
    size_t width = 0;
    for (const envDescriptor *r = envRegistry; r->name; r++) {
        if (!r->hidden && strncmp(r->name, "CORVANE", 7) == 0) {
            width = std::max(width, strlen(r->name));
        }
    }
    std::string out = captureStdout([] { iPrintEnv(false); });
    std::string arch = "\nCORVANE_ARCH" + std::string(width - 12, ' ') + " string    Host arch";
    EXPECT_NE(out.find(arch), std::string::npos) << out.substr(0, 400);
}

TEST(Env, HtmlListing) {
    std::string out = captureStdout([] { iPrintEnv(true); });
    EXPECT_EQ(out.rfind("\n<head><style>", 0), 0u);
    EXPECT_NE(out.find("\n<tr><th>Name</th>  <th nowrap>Type</th>  <th>Description</th> </tr>"),
              std::string::npos);
    EXPECT_NE(out.find("<tr><td>CORVANE_HOME</td> <td nowrap>string</td> <td>Absolute path"),
              std::string::npos);
    EXPECT_EQ(out.find("CORVANE_DBG_MASK"), std::string::npos);
    // The closing tag and the newline before it make 9 characters.
    EXPECT_EQ(out.substr(out.size() - 9), "\n</table>");
}

TEST(Env, RecordShowsEverySetRowHiddenIncluded) {
    ScopedEnv a("CORVANE_DBG_MASK", "3");
    ScopedEnv b("CORVANE_HOME", "/opt");
    ScopedEnv outside("ZLK_NOT_A_ROW", "x");
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    iEnvRecord(f);
    // The memory stream's pointer and size are dependable after a flush or close, so the close
    // comes before the read; the buffer then belongs to the caller, who frees it.
    fclose(f);
    std::string record(text, size);
    free(text);
    EXPECT_EQ(record.rfind("Info ------------- ENVIRONMENT -------------\n", 0), 0u);
    EXPECT_NE(record.find("Info CORVANE_DBG_MASK                         = 3\n"), std::string::npos);
    EXPECT_NE(record.find("Info CORVANE_HOME                             = /opt\n"),
              std::string::npos);
    EXPECT_EQ(record.find("ZLK_NOT_A_ROW"), std::string::npos);
    EXPECT_EQ(record.substr(record.size() - 44), "Info --------------------------------------\n");
}

TEST(NameTables, FlagTypesClassesAndPrivileges) {
    EXPECT_STREQ(nlFlagTypeAsString(NL_FT_NONE), "NL_FT_NONE");
    EXPECT_STREQ(nlFlagTypeAsString(NL_FT_FC_STRING), "NL_FT_FC_STRING");
    EXPECT_STREQ(nlFlagTypeAsString(NL_FT_FC_ATPAIR), "NL_FT_FC_ATPAIR");
    EXPECT_STREQ(nlFlagTypeAsString(24), "???");
    const struct {
        uint32_t value;
        const char *name;
    } classes[] = {{0, "NL_AC_NONE"}, {1, "NL_AC_BASIC"}, {2, "NL_AC_EXT1"}, {4, "NL_AC_EXT2"},
                   {8, "NL_AC_SIM"},  {16, "NL_AC_LIB"},  {24, "NL_AC_ALL"}, {32, "NL_AC_ENG"},
                   {3, "???"},        {64, "???"}};
    for (auto &c : classes) {
        EXPECT_STREQ(nlArgClassAsString(c.value), c.name);
    }
    EXPECT_EQ(NL_PRIV_RW, NL_PRIV_R | NL_PRIV_W);
    EXPECT_EQ(NL_PRIV_RWX, NL_PRIV_RW | NL_PRIV_X);
    EXPECT_STREQ(nlPrivAsString(NL_PRIV_ALIGN), "NL_PRIV_ALIGN");
    EXPECT_STREQ(nlPrivAsString(9), "???");
}

} // namespace
