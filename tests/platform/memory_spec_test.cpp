// Memory specification strings.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/nl_memory_spec.h"
#include "platform_fixture.h"

namespace {

// Feeds memory specification strings to opiMemorySpecParse and checks the records it writes, the
// count it returns and the text it prints. Accepted strings are compared field by field with a
// table of expected records, and rejected ones by the character position in the error message. The
// last two tests cover the limits: more entries than the array holds, and names too long for their
// field.
struct Expected {
    const char *name;
    uint64_t lo, hi;
    uint32_t priv;
};

struct Case {
    const char *text;
    std::vector<Expected> records;
};

// The expected priv values add up r as 1, w as 2 and x as 4, so "rx" gives 5 and "--w" gives 2.
// Leaving the field out gives 7, while an empty one, as in "0:0xff:", gives 0. A leading 0 makes a
// number octal: "010" is 8.
TEST(MemorySpec, Entries) {
    const Case cases[] = {
        {"0:0xffff", {{"mem0", 0, 0xffff, 7}}},
        {"rom:0:0xfff:rx,ram:0x1000:0x1fff:rw", {{"rom", 0, 0xfff, 5}, {"ram", 0x1000, 0x1fff, 3}}},
        {"0:0xff:", {{"mem0", 0, 0xff, 0}}},
        {"ram:0x0:0xff:rw:shared,io:0x100:0x1ff", {{"ram", 0, 0xff, 3}, {"io", 0x100, 0x1ff, 7}}},
        {"0:010,8:9:R-X", {{"mem0", 0, 8, 7}, {"mem1", 8, 9, 5}}},
        {"a_1:0:0xFFFFFFFFFFFFFFFF:--w", {{"a_1", 0, ~0ull, 2}}},
        {"x:1:2::shared", {{"x", 1, 2, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        opMemorySpec specs[4];
        // The non-zero fill exposes fields the parser leaves unwritten, such as zero or the empty
        // name of the end record.
        memset(specs, 0x55, sizeof specs);
        uint32_t n = 0;
        EXPECT_EQ(captureStdout([&] { n = opiMemorySpecParse(c.text, specs, 4); }), "");
        ASSERT_EQ(n, c.records.size());
        for (uint32_t i = 0; i < n; i++) {
            EXPECT_STREQ(specs[i].name, c.records[i].name);
            EXPECT_EQ(specs[i].addrLo, c.records[i].lo);
            EXPECT_EQ(specs[i].addrHi, c.records[i].hi);
            EXPECT_EQ(specs[i].priv, c.records[i].priv);
            EXPECT_EQ(specs[i].zero, 0);
        }
        EXPECT_STREQ(specs[n].name, "") << "the record after the last marks the end";
    }
}

// Positions count from 1. A bad number is reported at its start ("0:0x" gives 3), and text that
// ends too soon one past its last character ("0" gives 2). In "0:08" the octal number stops before
// the 8, at position 4.
TEST(MemorySpec, SyntaxErrors) {
    const struct {
        const char *text;
        uint32_t position;
    } cases[] = {
        {"0:0x10,,0x20:0x30", 8},
        {"0:0x", 3},
        {"0", 2},
        {"ram:", 5},
        {"0:1,", 5},
        {"0:1:rwz", 7},
        {"0:1:r:private", 7},
        {"0:08", 4},
        {"0x10000000000000000:1", 1},
        {"ram0x10", 8},
        {"0:0xff:shared", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        opMemorySpec specs[2];
        // Starting at 99 shows that the 0 comes from the parser.
        uint32_t n = 99;
        std::string out = captureStdout([&] { n = opiMemorySpecParse(c.text, specs, 2); });
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(out, std::string("Error (OP_MSE) Error in memory specification '") + c.text +
                           "' near character " + std::to_string(c.position) + "\n");
    }
}

TEST(MemorySpec, TooManyEntries) {
    opMemorySpec specs[2];
    uint32_t n = 0;
    std::string out = captureStdout([&] { n = opiMemorySpecParse("0:1,2:3,4:5,6:7", specs, 2); });
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out, "Warning (OP_MOV) Too many memory specifications for the given array\n");
    EXPECT_STREQ(specs[1].name, "mem1");
    // The bad third entry has no slot in the array, so only a parser that reads on past a full
    // array can find it.
    out = captureStdout([&] { n = opiMemorySpecParse("0:1,2:3,4:x", specs, 2); });
    EXPECT_EQ(n, 0u) << "an error beyond the array still fails the whole text";
}

TEST(MemorySpec, NamesMustFitTheirField) {
    opMemorySpec specs[2];
    // 31 characters is the longest name accepted; the 32-character one below is the first to fail.
    std::string fits(31, 'm');
    EXPECT_EQ(opiMemorySpecParse((fits + ":0:1").c_str(), specs, 2), 1u);
    EXPECT_EQ(specs[0].name, fits);
    std::string tooLong(32, 'm');
    uint32_t n = 99;
    std::string out = captureStdout(
        [&] { n = opiMemorySpecParse(("a:0:1," + tooLong + ":2:3").c_str(), specs, 2); });
    EXPECT_EQ(n, 0u);
    EXPECT_NE(out.find("Error (OP_MSNL) Memory name '" + tooLong + "'"), std::string::npos) << out;
    EXPECT_NE(out.find("is longer than 31 characters"), std::string::npos);
    EXPECT_STREQ(specs[0].name, "a") << "records already written stay";
}

} // namespace
