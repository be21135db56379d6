// Decode tables with the interpreted decoders: pictures, priorities, conflicts, input errors and
// the coverage file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

#include "common/env.h"
#include "common/message.h"
#include "common/pool.h"
#include "common/test_support.h"
#include "nmi/dec_table.h"

namespace {

// Builds small decode tables through the public calls and checks the table fields, the decoded
// values and the text of the messages. A table takes entries first, is then elaborated, either
// explicitly or by its first decode, and from then on refuses new entries. Settings come from the
// environment and are read by decConfigure(), so a test that changes a variable has to call
// configure() again. Messages go to standard output, where captureStdout() collects them for
// comparison.
const char *const T = "test";

class DecTest : public testing::Test {
  protected:
    void SetUp() override { configure(); }
    // Reads the settings again (with a pool of its own for the account).
    static void configure() {
        memoryPoolP pool = memoryPoolCreate("dec-test", 0);
        memoryPoolSetBucket(pool, 256);
        decConfigure(pool);
    }
    // No entry in these tests has the value 99, so a result of 99 means that nothing matched.
    static decDecodeTable *table(uint32_t bits, uint32_t defaultValue = 99) {
        return decNewDecodeTable(T, bits, defaultValue, 0, 0);
    }
};

TEST_F(DecTest, WidthsAreWholeBytesUpTo64) {
    // The three widths are zero, one that is no whole number of bytes, and one above 64.
    for (uint32_t bits : {0u, 12u, 72u}) {
        decDecodeTable *t = nullptr;
        std::string out = captureStdout([&] { t = table(bits); });
        EXPECT_EQ(t, nullptr);
        EXPECT_NE(out.find("(DEC_UBW) test: unsupported instruction bit width " +
                           std::to_string(bits)),
                  std::string::npos)
            << out;
    }
    // 24 shows that the byte count need not be a power of two.
    for (uint32_t bits : {8u, 16u, 24u, 64u}) {
        decDecodeTable *t = table(bits);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->bytes, bits / 8);
    }
}

TEST_F(DecTest, PictureGivesMaskAndPattern) {
    decDecodeTable *t = table(16);
    // The leftmost character is the highest bit, spaces don't count, and letters are free bits.
    // Here the top six and the low four bits are fixed, so the mask is 0xFC00 | 0x000F.
    ASSERT_TRUE(decNewEntryFmtBin(T, t, "e", 1, "0000 00ab cdef 1111", 0));
    EXPECT_EQ(t->entries->mask, 0xFC0Fu);
    EXPECT_EQ(t->entries->pattern, 0x000Fu);
    // Bars, commas, slashes and tabs separate like spaces. The fixed bits read 10101, which gives
    // 0xA800 under 0xF800. The new entry goes to the head of the list, so t->entries now shows
    // this one.
    ASSERT_TRUE(decNewEntryFmtBin(T, t, "f", 2, "1|0,1/0\t1xxx xxxx xxxx", 0));
    EXPECT_EQ(t->entries->mask, 0xF800u);
    EXPECT_EQ(t->entries->pattern, 0xA800u);
    EXPECT_EQ(decDecode(T, t, 0x03CF), 1u);
    EXPECT_EQ(decDecode(T, t, 0xAFFF), 2u);
    // Bit 10 is set, which breaks the first picture, and the top five bits are 00000 instead of
    // the 10101 of the second.
    EXPECT_EQ(decDecode(T, t, 0x0400), 99u);
}

TEST_F(DecTest, PictureOfTheWrongLengthIsRefused) {
    decDecodeTable *t = table(16);
    // Starting from 1 makes the returned 0 visible.
    int ok = 1;
    std::string out = captureStdout([&] { ok = decNewEntryFmtBin(T, t, "short", 1, "0101 01", 0); });
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("(DEC_IPL) test: entry short format '0101 01' has incorrect length (found 6 "
                       "bits, require 16 bits)"),
              std::string::npos)
        << out;
    EXPECT_EQ(t->entryCount, 0u);
}

TEST_F(DecTest, AutomaticPriorityAddsTheFixedBits) {
    decDecodeTable *t = table(64);
    // A priority around 0x80000000 is relative: the distance from that base is added to the number
    // of mask bits. 0x7F has seven bits, so the base itself gives 7 and base + 3 gives 10.
    ASSERT_TRUE(decNewEntry(T, t, "a", 1, 0x7F, 0x01, 0x80000000));
    EXPECT_EQ(t->entries->priority, 7);
    ASSERT_TRUE(decNewEntry(T, t, "b", 1, 0x7F, 0x02, 0x80000003));
    EXPECT_EQ(t->entries->priority, 10);
    ASSERT_TRUE(decNewEntry(T, t, "c", 1, 0x7F, 0x03, 5));
    EXPECT_EQ(t->entries->priority, 5) << "an explicit priority is kept";
    // Below the automatic base the priority stays below it: no overflow into large numbers.
    ASSERT_TRUE(decNewEntry(T, t, "d", 1, ~0ULL, 0x04, 0x7fffffff));
    // One below the base gives 64 - 1.
    EXPECT_EQ(t->entries->priority, 63);
    ASSERT_TRUE(decNewEntry(T, t, "e", 1, ~0ULL, 0x05, 0x7fffffe0));
    // 0x7fffffe0 lies 32 below the base, so the result is 64 - 32.
    EXPECT_EQ(t->entries->priority, 32);
    ASSERT_TRUE(decNewEntry(T, t, "f", 1, ~0ULL, 0x06, 0x80000020));
    // 32 above the base gives 64 + 32.
    EXPECT_EQ(t->entries->priority, 96);
}

TEST_F(DecTest, InputErrorsLeaveTheTableUnchanged) {
    decDecodeTable *t = table(16);
    std::string out = captureStdout([&] {
        // 0x80000000 is negative when taken as a signed 32-bit number, which is how the message
        // prints it.
        EXPECT_EQ(decNewEntry(T, t, "neg", 0x80000000, 0xF, 0x1, 0), 0);
        EXPECT_EQ(decNewEntry(T, t, "stray", 1, 0xF, 0x10, 0), 0);
    });
    EXPECT_NE(out.find("(DEC_MNG) test: entry neg matchValue -2147483648 must be positive"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(DEC_VNZP) test: entry stray pattern value (0x10) contains non-zero bits "
                       "not present in mask (0xf)"),
              std::string::npos)
        << out;
    EXPECT_EQ(t->entryCount, 0u);
    // All ones is the mask of a table without entries; a refused entry must not have narrowed it.
    EXPECT_EQ(t->commonMask, ~0ULL);
}

TEST_F(DecTest, EntryAfterUseIsRefusedAlsoForByteTables) {
    for (uint32_t bits : {8u, 16u}) {
        decDecodeTable *t = table(bits);
        ASSERT_TRUE(decNewEntry(T, t, "first", 1, 0xF, 0x1, 0));
        // There is no explicit elaboration here: the first decode puts the table in use.
        EXPECT_EQ(decDecode(T, t, 0x1), 1u);
        int ok = 1;
        std::string out = captureStdout([&] { ok = decNewEntry(T, t, "late", 2, 0xF, 0x2, 0); });
        EXPECT_EQ(ok, 0) << bits;
        EXPECT_NE(out.find("(DEC_TIU) test: entry late cannot be added to a decode table that is "
                           "already in use"),
                  std::string::npos)
            << out;
        // The refused entry has left no trace, so its own pattern still decodes to the default.
        EXPECT_EQ(decDecode(T, t, 0x2), 99u);
    }
}

TEST_F(DecTest, ConflictIsReportedOnceAndAPriorityResolvesIt) {
    decDecodeTable *t = table(16);
    // Neither mask contains the other, yet a word such as 0x1230 matches both entries, so equal
    // priorities leave the choice open.
    decNewEntry(T, t, "add", 1, 0xFF00, 0x1200, 0);
    decNewEntry(T, t, "addi", 2, 0xF0F0, 0x1030, 0);
    std::string out = captureStdout([&] { decElaborateDecodeTable(T, t); });
    // The closing parenthesis in the search text keeps the detail lines DEC_DTEC1 and DEC_DTEC2
    // from being counted as further reports.
    size_t first = out.find("DEC_DTEC)");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("DEC_DTEC)", first + 1), std::string::npos) << "reported once: " << out;
    EXPECT_NE(out.find("test: decode table entry conflict (specify different priorities if both "
                       "entries are required)"),
              std::string::npos);
    EXPECT_NE(out.find("(DEC_DTEC1)     add        mask : 0x0000ff00 pattern : 0x00001200) "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(DEC_DTEC2)     addi       mask : 0x0000f0f0 pattern : 0x00001030) "),
              std::string::npos)
        << out;

    decDecodeTable *u = table(16);
    decNewEntry(T, u, "add", 1, 0xFF00, 0x1200, 0);
    decNewEntry(T, u, "addi", 2, 0xF0F0, 0x1030, 1);
    out = captureStdout([&] { decElaborateDecodeTable(T, u); });
    EXPECT_EQ(out, "");
    // 0x1234 matches both: 0x1200 under 0xFF00 and 0x1030 under 0xF0F0. 0x1204 gives 0x1000 under
    // 0xF0F0, so only the first entry is left.
    EXPECT_EQ(decDecode(T, u, 0x1234), 2u) << "the higher priority wins";
    EXPECT_EQ(decDecode(T, u, 0x1204), 1u);
}

TEST_F(DecTest, EqualPriorityTriesTheWiderMaskFirst) {
    decDecodeTable *t = table(32);
    decNewEntry(T, t, "general", 1, 0x0000007F, 0x13, 0);
    decNewEntry(T, t, "special", 2, 0x0000707F, 0x1013, 0);
    std::string out = captureStdout([&] { decElaborateDecodeTable(T, t); });
    // The overlap is still reported although one mask contains the other; the order of trying only
    // decides which entry wins.
    EXPECT_NE(out.find("DEC_DTEC"), std::string::npos);
    EXPECT_EQ(decDecode(T, t, 0x1013), 2u);
    EXPECT_EQ(decDecode(T, t, 0x2013), 1u);
}

TEST_F(DecTest, ByteTableDecodesEveryByteAndMasksTheWord) {
    decDecodeTable *t = table(8, 0);
    decNewEntry(T, t, "low", 1, 0x80, 0x00, 0);
    // 0x90 has bit 7 set, so it doesn't overlap the entry for 0x00 to 0x7F. The remaining bytes
    // from 0x80 up give the default 0.
    decNewEntry(T, t, "nop", 2, 0xFF, 0x90, 1);
    decElaborateDecodeTable(T, t);
    EXPECT_EQ(t->decoders, nullptr);
    for (uint32_t b = 0; b < 256; b++) {
        uint32_t expected = b == 0x90 ? 2 : b < 0x80 ? 1 : 0;
        EXPECT_EQ(decDecode(T, t, b), expected) << b;
        EXPECT_EQ(decDecode(T, t, b | 0xFFFFFF00ULL), expected) << "only the byte counts";
    }
}

TEST_F(DecTest, PrimaryIndexUsesTheBitsEveryEntryTests) {
    decDecodeTable *t = table(32);
    decNewEntry(T, t, "a", 10, 0x0000007F, 0x03, 0);
    decNewEntry(T, t, "b", 11, 0x0000707F, 0x2013, 0);
    decNewEntry(T, t, "c", 12, 0x0000707F, 0x0013, 0);
    decElaborateDecodeTable(T, t);
    EXPECT_EQ(t->primaryShift, 0u);
    // 0x7F is what the three masks have in common, which makes 128 slots. Words ending in 0x13
    // share a slot, where bits 12 to 14 tell b from c.
    EXPECT_EQ(t->primaryMask, 0x7Fu);
    EXPECT_EQ(t->values[0x03], 10u) << "a slot with one entry of the primary mask holds its value";
    EXPECT_EQ(decDecode(T, t, 0x12345603), 10u);
    EXPECT_EQ(decDecode(T, t, 0x2013), 11u);
    EXPECT_EQ(decDecode(T, t, 0x0013), 12u);
    // 0x1013 reaches the shared slot but has 1 in bits 12 to 14, where the entries want 2 or 0.
    EXPECT_EQ(decDecode(T, t, 0x1013), 99u);
    EXPECT_EQ(decDecode(T, t, 0x0000), 99u);
}

TEST_F(DecTest, DebugSettingPrintsThePrimaryTable) {
    ScopedEnv debug("CORVANE_DBG_DECODE", "1");
    // SetUp() has already read the settings without the variable, so they must be read again.
    configure();
    decDecodeTable *t = table(16);
    decNewEntry(T, t, "x", 1, 0x0003, 0x0001, 0);
    std::string out = captureStdout([&] { decElaborateDecodeTable(T, t); });
    // The two mask bits give four slots, of which only slot 1 holds an entry.
    EXPECT_NE(out.find("Primary table entries: 1\nPrimary table size:    4\nPrimary table shift:   "
                       "0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Primary index 1 (entries: 1)\n  x         : mask=0x00000003 "
                       "pattern=0x00000001 priority=0\n"),
              std::string::npos)
        << out;
}

TEST_F(DecTest, CoverageLinesGoToTheOutputDirectoryOnly) {
    TempDir dir;
    {
        ScopedEnv print("CORVANE_DBG_PRINT_DECODE", "1");
        ScopedEnv out("OUTDIR", dir.path().c_str());
        configure();
        decDecodeTable *t = table(8);
        // The picture has five fixed bits and the automatic base priority, hence the 5 in the
        // expected line; free bits are printed as dots.
        decNewEntryFmtBin(T, t, "inc", 1, "0100 0xxx", 0x80000000);
        // The last argument of 1 keeps this table's entries out of the file; the exact comparison
        // below would show them.
        decDecodeTable *quiet = decNewDecodeTable(T, 8, 0, 0, 1);
        decNewEntryFmtBin(T, quiet, "hidden", 1, "1111 1111", 0);
    }
    configure();
    std::ifstream in(dir.file("cover.dat"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "DECODE: 01000... inc 5\n");
}

TEST_F(DecTest, CoverageWithoutADirectoryWritesNothing) {
    TempDir dir;
    std::string out;
    {
        ScopedEnv print("CORVANE_DBG_PRINT_DECODE", "1");
        ScopedEnv none("OUTDIR", nullptr);
        configure();
        char *cwd = getcwd(nullptr, 0);
        // With the temporary directory as the current one, a file written there for want of OUTDIR
        // would be found by the check below.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        out = captureStdout([] {
            decDecodeTable *t = table(8);
            decNewEntryFmtBin(T, t, "one", 1, "0000 0001", 0);
            // A second entry gives a repeated warning the chance to show.
            decNewEntryFmtBin(T, t, "two", 2, "0000 0010", 0);
        });
        ASSERT_EQ(chdir(cwd), 0);
        // getcwd() with a null buffer allocates the string, so it must be freed here.
        free(cwd);
    }
    configure();
    EXPECT_FALSE(std::ifstream(dir.file("cover.dat")).good());
    EXPECT_NE(out.find("(DEC_CNW)"), std::string::npos) << out;
    EXPECT_EQ(out.find("DEC_CNW", out.find("DEC_CNW") + 1), std::string::npos) << "warned once";
}

} // namespace
