// signatureDump on a fake processor: byte-exact files at both granularities, the region by
// symbols, by addresses and by size, the moment of writing, and the configurations that must
// give an error and no file.
#include "library_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t BEGIN = 0x80001000, WRITE_TOHOST = 0x80000100;

// Gives each test its own directory and a fresh 32-bit processor. cpu is a fixture member, so it
// outlives the HostedLibrary locals in the test bodies, whose destructors still use it.
struct SignatureDump : ::testing::Test {
    FakeProcessor cpu{32};
    fs::path dir;
    std::string file;

    void SetUp() override {
        // Process id and test name together keep tests apart, whether they run in one process or
        // in several.
        dir = fs::temp_directory_path() /
              ("sigdump-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        file = (dir / "out.signature").string();
        // 32 signature bytes 0x00..0x1f, and a byte either side that must not appear.
        for (uint8_t i = 0; i < 32; i++)
            cpu.write(BEGIN + i, &i, 1);
        uint8_t guard = 0xee;
        cpu.write(BEGIN - 1, &guard, 1);
        cpu.write(BEGIN + 32, &guard, 1);
        // Writing these bytes is what makes the address mapped and executable in the fake
        // processor.
        cpu.write32(WRITE_TOHOST, 0x00000013);
        cpu.symbols = {{"begin_signature", BEGIN},
                       {"end_signature", BEGIN + 32},
                       {"write_tohost", WRITE_TOHOST}};
    }
    void TearDown() override { fs::remove_all(dir); }

    // A missing file also gives an empty string, so a test that expects no text must check for the
    // file separately.
    std::string contents() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Each line is one granule printed as a little-endian number, highest byte first: bytes 00 01 02
// 03 become 03020100.
const char *const GRANULE_4 = "03020100\n07060504\n0b0a0908\n0f0e0d0c\n"
                              "13121110\n17161514\n1b1a1918\n1f1e1d1c\n";
const char *const GRANULE_16 = "0f0e0d0c0b0a09080706050403020100\n"
                               "1f1e1d1c1b1a19181716151413121110\n";

TEST_F(SignatureDump, FilesAreByteExactAtBothGranularitiesBySymbolsAndByAddresses) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> params;
        const char *expected;
    } cases[] = {
        {"symbols, 4", {}, GRANULE_4},
        {"symbols, 16", {{"SignatureGranularity", "16"}}, GRANULE_16},
        {"addresses, 4", {{"StartAddress", "0x80001000"}, {"EndAddress", "0x80001020"}}, GRANULE_4},
        {"addresses, 16",
         {{"StartAddress", "0x80001000"},
          {"EndAddress", "0x80001020"},
          {"SignatureGranularity", "16"}},
         GRANULE_16},
        {"start symbol and size",
         {{"ByteCount", "16"}},
         "03020100\n07060504\n0b0a0908\n0f0e0d0c\n"},
        {"own symbols",
         {{"StartSymbol", "sig_lo"}, {"EndSymbol", "sig_hi"}},
         "13121110\n17161514\n"},
        {"empty region", {{"EndAddress", "0x80001000"}}, ""},
    };
    // Bytes 16 to 23 of the region, thus two 4-byte lines starting with 13121110.
    cpu.symbols["sig_lo"] = BEGIN + 16;
    cpu.symbols["sig_hi"] = BEGIN + 24;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the file of the previous case could satisfy the existence check below.
        fs::remove(file);
        auto params = c.params;
        params["SignatureFile"] = file;
        HostedLibrary sig("signatureDump");
        sig.construct(cpu, params);
        EXPECT_EQ(cpu.errors, 0) << cpu.messages;
        // No case executes write_tohost, so the file is written at the end of the simulation.
        sig.postSimulate();
        // The empty region expects a file with no text, which contents() alone cannot tell from no
        // file at all.
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(contents(), c.expected);
    }
}

TEST_F(SignatureDump, WrittenWhenTheProgramCallsWriteToHostAndNotAgainAtTheEnd) {
    HostedLibrary sig("signatureDump");
    sig.construct(cpu, {{"SignatureFile", file}});
    EXPECT_FALSE(sig.morph(BEGIN).callback) << "only write_tohost is intercepted";
    MorphResult r = sig.execute(WRITE_TOHOST);
    EXPECT_TRUE(r.callback);
    EXPECT_FALSE(r.replace) << "write_tohost itself still runs";
    EXPECT_EQ(contents(), GRANULE_4);
    // Changes memory after the dump: a second dump would begin with 03020155 instead of 03020100.
    uint8_t changed = 0x55;
    cpu.write(BEGIN, &changed, 1);
    sig.postSimulate();
    EXPECT_EQ(contents(), GRANULE_4) << "the signature of the write_tohost call stands";
}

TEST_F(SignatureDump, SignatureAtEndWaitsForTheEndOfTheSimulation) {
    HostedLibrary sig("signatureDump");
    sig.construct(cpu, {{"SignatureFile", file}, {"SignatureAtEnd", "1"}});
    EXPECT_FALSE(sig.execute(WRITE_TOHOST).callback);
    EXPECT_FALSE(fs::exists(file));
    uint8_t changed = 0x55;
    // Offset 3 is the highest byte of the first word, so a dump taken now begins with 55020100,
    // while one taken at the call would begin with 03020100.
    cpu.write(BEGIN + 3, &changed, 1);
    sig.postSimulate();
    EXPECT_EQ(contents().substr(0, 9), "55020100\n");
}

// Sizes must be whole granules: 6 bytes leave 2 over at granularity 4, and 20 leave 4 over at 16.
// The end 0x80000ff0 lies 16 bytes below the start. Giving both an end and a size is refused even
// when they agree, as here, where both describe 32 bytes.
TEST_F(SignatureDump, BadConfigurationsGiveAnErrorAndNoFile) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> params;
        const char *id;
    } cases[] = {
        {"no file", {{"SignatureFile", ""}}, "E SIG_NFILE"},
        {"missing start symbol", {{"StartSymbol", "nowhere"}}, "E SIG_NSYM"},
        {"missing end symbol", {{"EndSymbol", "nowhere"}}, "E SIG_NSYM"},
        {"granularity 8", {{"SignatureGranularity", "8"}}, "E SIG_GRAN"},
        {"granularity 0", {{"SignatureGranularity", "0"}}, "E SIG_GRAN"},
        {"partial granule", {{"ByteCount", "6"}}, "E SIG_SIZE"},
        {"partial 16-byte granule",
         {{"SignatureGranularity", "16"}, {"ByteCount", "20"}},
         "E SIG_SIZE"},
        {"end before start", {{"EndAddress", "0x80000ff0"}}, "E SIG_RANGE"},
        {"end and size", {{"EndAddress", "0x80001020"}, {"ByteCount", "32"}}, "E SIG_END"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The processor is shared by all cases, so its record is cleared for the count of exactly
        // one error to hold.
        cpu.messages.clear();
        cpu.errors = 0;
        auto params = c.params;
        // Fills in a file name only where the case has none, so the case with an empty name keeps
        // it.
        if (!params.count("SignatureFile"))
            params["SignatureFile"] = file;
        HostedLibrary sig("signatureDump");
        sig.construct(cpu, params);
        EXPECT_EQ(cpu.errors, 1) << cpu.messages;
        // With position 0, rfind can match only at the very start, so this checks that the first
        // message begins with the id.
        EXPECT_EQ(cpu.messages.rfind(c.id, 0), 0u) << cpu.messages;
        EXPECT_NE(cpu.messages.find("--signaturedumphelp"), std::string::npos);
        // Goes through both moments at which a file could be written, to show that neither writes
        // one or repeats the error.
        EXPECT_FALSE(sig.execute(WRITE_TOHOST).callback);
        sig.postSimulate();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(cpu.errors, 1) << "reported once";
    }
}

TEST_F(SignatureDump, AFileThatCannotBeWrittenIsAnError) {
    // The parent directory does not exist, so opening the file fails; the single error is counted
    // after the end of the simulation.
    file = (dir / "no-such-dir" / "out.signature").string();
    HostedLibrary sig("signatureDump");
    sig.construct(cpu, {{"SignatureFile", file}});
    sig.postSimulate();
    EXPECT_EQ(cpu.errors, 1);
    EXPECT_NE(cpu.messages.find("E SIG_OPEN Cannot open the signature file"), std::string::npos);
}

// The sizes are chosen around 64-bit arithmetic too: 0x80001000 plus 0xfffffffffffffff0 wraps to
// 0x80000ff0, an end that looks low enough for 32 bits. The error is already there after
// construct(), before any dump is attempted.
TEST_F(SignatureDump, ARegionBeyondTheMemoryIsRefusedBeforeAnythingIsRead) {
    // The fake data domain has 32 address bits.
    struct Case {
        const char *what;
        std::map<std::string, std::string> params;
    } cases[] = {
        {"a terabyte", {{"ByteCount", "0x10000000000"}}},
        {"a size that wraps", {{"ByteCount", "0xfffffffffffffff0"}}},
        {"an end past the top", {{"EndAddress", "0x100000010"}}},
        {"a start past the top",
         {{"StartAddress", "0x100000000"}, {"EndAddress", "0x100000010"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cpu.messages.clear();
        cpu.errors = 0;
        auto params = c.params;
        params["SignatureFile"] = file;
        HostedLibrary sig("signatureDump");
        sig.construct(cpu, params);
        EXPECT_EQ(cpu.errors, 1) << cpu.messages;
        EXPECT_EQ(cpu.messages.rfind("E SIG_MEM", 0), 0u) << cpu.messages;
        sig.postSimulate();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(cpu.errors, 1) << "reported once";
    }
}

TEST_F(SignatureDump, ARegionLargerThanOneChunkIsWrittenWhole) {
    // 80 KiB: more than the bytes read and written at a time, and not a multiple of them.
    constexpr uint64_t SIZE = 80 * 1024;
    for (uint64_t i = 0; i < SIZE; i += 4) {
        // The word depends on its offset: offset 4 gives 0x04040404 and offset 0x100 gives
        // 0x01010101, so misplaced data can be told from the right data.
        uint32_t word = (uint32_t)(i * 0x01010101u) ^ (uint32_t)(i >> 8);
        cpu.write32(BEGIN + i, word);
    }
    HostedLibrary sig("signatureDump");
    sig.construct(cpu, {{"SignatureFile", file}, {"ByteCount", std::to_string(SIZE)}});
    sig.postSimulate();
    EXPECT_EQ(cpu.errors, 0) << cpu.messages;
    std::string text = contents();
    // Each 4-byte word takes 9 characters, 8 digits and a newline: 20480 words make 184320
    // characters. ASSERT stops here, so the substr calls below stay within the text.
    ASSERT_EQ(text.size(), SIZE / 4 * 9);
    for (uint64_t i = 0; i < SIZE; i += 4) {
        char expected[10];
        snprintf(expected, sizeof expected, "%08x\n",
                 (uint32_t)(i * 0x01010101u) ^ (uint32_t)(i >> 8));
        ASSERT_EQ(text.substr(i / 4 * 9, 9), expected) << "line " << i / 4;
    }
    // The directory belongs to this test alone, so any other entry would be left over from
    // writing.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().string(), file) << "no temporary file is left";
}

TEST_F(SignatureDump, AFailedWriteLeavesAnEarlierFileAndNoTemporary) {
    {
        std::ofstream earlier(file);
        earlier << "earlier\n";
    }
    // The file's name is taken by a directory: the write into its place fails.
    std::string blocked = (dir / "blocked").string();
    // The inner directory keeps "blocked" from being empty, so it cannot be removed by a plain
    // delete either.
    fs::create_directories(dir / "blocked" / "inside");
    HostedLibrary sig("signatureDump");
    sig.construct(cpu, {{"SignatureFile", blocked}});
    sig.postSimulate();
    EXPECT_EQ(cpu.errors, 1) << cpu.messages;
    EXPECT_NE(cpu.messages.find("E SIG_WRITE"), std::string::npos) << cpu.messages;
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_EQ(contents(), "earlier\n");
    int entries = 0;
    // An entry with ".tmp" in its name adds 100, so a total of 2 means exactly two entries and no
    // temporary.
    for (const auto &entry : fs::directory_iterator(dir))
        entries += entry.path().filename().string().find(".tmp") == std::string::npos ? 1 : 100;
    EXPECT_EQ(entries, 2) << "only the earlier file and the directory";
}

TEST_F(SignatureDump, SymbolsOfAProgramLoadedAfterConstructionAreFoundLater) {
    // Hides the symbol file and every symbol, so construct() must accept that names cannot be
    // resolved yet without reporting an error.
    cpu.programLoaded = false;
    HostedLibrary sig("signatureDump");
    sig.construct(cpu, {{"SignatureFile", file}});
    EXPECT_EQ(cpu.errors, 0);
    cpu.programLoaded = true;
    // By now the symbols can be found, so the library must resolve both write_tohost and the
    // region's bounds after construction.
    sig.execute(WRITE_TOHOST);
    EXPECT_EQ(contents(), GRANULE_4);
}

} // namespace
