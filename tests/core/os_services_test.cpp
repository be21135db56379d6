// Host services of intercept libraries on real host files, with simulated memory and the
// semihost output faked (fake_intercept_ext.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/test_support.h"
#include "core/pc_os.h"
#include "fake_intercept_ext.h"

using itctest::world;

namespace {

// The period of 23 does not divide the 8192-byte chunk size: 8192 % 23 is 4, so the second chunk
// starts with 'e' rather than 'a'. A chunk that is dropped, repeated or swapped therefore changes
// the text and fails the comparison.
std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) {
        s[i] = char('a' + i % 23);
    }
    return s;
}

// Only the bytes given here are put in simulated memory; the failing write below relies on an
// address that was not loaded.
void loadMemory(uint64_t address, const std::string &bytes) {
    for (size_t i = 0; i < bytes.size(); i++) {
        world().memory[address + i] = uint8_t(bytes[i]);
    }
}

std::string memoryAt(uint64_t address, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += char(world().memory[address + i]);
    }
    return s;
}

struct OsServices : ::testing::Test {
    TempDir dir;
    // The simulated world is shared by all tests, so the chunk lists, output and settings of one
    // would otherwise leak into the next.
    void SetUp() override { itctest::resetWorld(); }
};

TEST_F(OsServices, ReadsGoInEightKibibyteChunksToConsecutiveAddresses) {
    std::string data = pattern(20000);
    writeFile(dir.file("in"), data);
    int32_t fd = osOpen(nullptr, dir.file("in").c_str(), VMIOS_O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(osRead(nullptr, fd, nullptr, 0x1000, 20000), 20000);
    // 20000 = 8192 + 8192 + 3616, and each chunk starts 0x2000 after the one before.
    EXPECT_EQ(world().memoryWrites, (std::vector<uint32_t>{8192, 8192, 3616}));
    EXPECT_EQ(world().writeAddresses, (std::vector<uint64_t>{0x1000, 0x3000, 0x5000}));
    EXPECT_EQ(memoryAt(0x1000, 20000), data);

    // At the end of the file a read stops with what there was.
    EXPECT_EQ(osLSeek(nullptr, fd, 19990, SEEK_SET), 19990);
    EXPECT_EQ(osRead(nullptr, fd, nullptr, 0x9000, 100), 10);
    // The previous read used up the file: end of file gives 0, without an error, while the closed
    // descriptor below gives -1.
    EXPECT_EQ(osRead(nullptr, fd, nullptr, 0x9000, 100), 0);
    EXPECT_EQ(osClose(nullptr, fd), 0);
    EXPECT_EQ(osRead(nullptr, fd, nullptr, 0x9000, 100), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(OsServices, WritesGoInChunksThroughTheSemihostOutput) {
    std::string data = pattern(20000);
    loadMemory(0x2000, data);
    EXPECT_EQ(osWrite(nullptr, 1, nullptr, 0x2000, 20000), 20000);
    EXPECT_EQ(world().semihostChunks, (std::vector<uint32_t>{8192, 8192, 3616}));
    EXPECT_EQ(world().semihost, data);
}

TEST_F(OsServices, PartialHostWritesContinueAndAZeroByteWriteEndsTheWrite) {
    loadMemory(0x2000, pattern(100));
    // With at most 30 bytes taken per call, 100 bytes go out as 30, 30, 30 and 10.
    world().semihostAccepts = 30;
    EXPECT_EQ(osWrite(nullptr, 1, nullptr, 0x2000, 100), 100);
    EXPECT_EQ(world().semihost, pattern(100)) << "each write resumes after what was accepted";

    // The first half left its text and chunk list behind, and the count of one chunk below holds
    // only from an empty list.
    itctest::resetWorld();
    loadMemory(0x2000, pattern(100));
    world().semihostAccepts = 0;
    EXPECT_EQ(osWrite(nullptr, 1, nullptr, 0x2000, 100), 0) << "a host that takes nothing";
    // A single attempt shows that the loop gives up when nothing is accepted; retrying would never
    // end.
    EXPECT_EQ(world().semihostChunks.size(), 1u);
}

TEST_F(OsServices, UnreadableSimulatedMemoryFailsTheWrite) {
    // Nothing was loaded at 0x2000, so the fetch from simulated memory fails before any byte
    // reaches the output.
    EXPECT_EQ(osWrite(nullptr, 1, nullptr, 0x2000, 10), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_TRUE(world().semihost.empty());
}

TEST_F(OsServices, OpenTranslatesTheLibraryFlags) {
    std::string path = dir.file("out");
    int32_t fd = osOpen(nullptr, path.c_str(), VMIOS_O_WRONLY | VMIOS_O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The result of osOpen is a host descriptor, so the host's own write() shows which access mode
    // was really opened.
    ASSERT_EQ(write(fd, "abc", 3), 3);
    osClose(nullptr, fd);
    // Without the append flag this write would start at offset 0 and leave "dec".
    fd = osOpen(nullptr, path.c_str(), VMIOS_O_WRONLY | VMIOS_O_APPEND, 0);
    ASSERT_EQ(write(fd, "de", 2), 2);
    osClose(nullptr, fd);
    EXPECT_EQ(readFile(path), "abcde");
    fd = osOpen(nullptr, path.c_str(), VMIOS_O_RDWR | VMIOS_O_TRUNC, 0);
    osClose(nullptr, fd);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(osOpen(nullptr, dir.file("absent").c_str(), VMIOS_O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(OsServices, ADirectoryIsNotOpened) {
    int32_t fd = 0;
    std::string out =
        captureStdout([&] { fd = osOpen(nullptr, dir.path().c_str(), VMIOS_O_RDONLY, 0); });
    EXPECT_EQ(fd, -1);
    // errno is read after the capture has ended, so captureStdout must not disturb it.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(out.find("OS_IFT"), std::string::npos) << out;
    EXPECT_NE(out.find("Attempting to open '" + dir.path() + "' which is not a regular file"),
              std::string::npos)
        << out;
}

// /proc calls its files regular, and a link can lead anywhere: what is refused is where the path
// leads, and what was opened is checked again.
TEST_F(OsServices, TheHostsViewsOfProcessesAndDevicesAreNotOpened) {
    std::string file = dir.file("plain");
    writeFile(file, "x");
    ASSERT_EQ(symlink("/proc/self/mem", dir.file("mem").c_str()), 0);
    // This link is a directory in the middle of a path: in "self/mem" the last component is no
    // link, so a check of that component alone would miss it.
    ASSERT_EQ(symlink("/proc/self", dir.file("self").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), dir.file("good").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        int32_t flags;
        int error;
        const char *message;
    } cases[] = {
        {"/proc/self/mem", VMIOS_O_RDWR, EACCES, "OS_HVR"},
        {"/proc/self/environ", VMIOS_O_RDONLY, EACCES, "OS_HVR"},
        {dir.file("mem"), VMIOS_O_RDWR | VMIOS_O_TRUNC, EACCES, "OS_HVR"},
        {dir.file("self") + "/mem", VMIOS_O_RDWR, EACCES, "OS_HVR"},
        {"/proc/zlk_new_file", VMIOS_O_WRONLY | VMIOS_O_CREAT, EACCES, "OS_HVR"},
        {"/dev/null", VMIOS_O_RDWR, EINVAL, "OS_IFT"},
        {dir.file("fifo"), VMIOS_O_RDONLY, EINVAL, "OS_IFT"}, // and no wait for a writer
    };
    for (const auto &c : cases) {
        int32_t fd = 0;
        std::string out = captureStdout([&] { fd = osOpen(nullptr, c.path.c_str(), c.flags, 0600); });
        EXPECT_EQ(fd, -1) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.path << "\n" << out;
    }
    int32_t fd = osOpen(nullptr, dir.file("good").c_str(), VMIOS_O_RDONLY, 0);
    EXPECT_GE(fd, 0) << "a link to a regular file is followed";
    // Opening a fifo for reading waits for a writer unless O_NONBLOCK is given; that flag must not
    // stay on a descriptor handed to the caller.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks as usual";
    osClose(nullptr, fd);
}

// Lengths and results are 64-bit: a transfer of 2 GiB + 1 bytes, or of more than 4 GiB, counts
// every byte (with 32 bits it came out negative, or as its low bits).
TEST_F(OsServices, TransfersBeyondThirtyTwoBitsCountEveryByte) {
    world().bulk = true;
    // Cut to 32 bits, the first length would be 5 and the second, taken as signed, -2147483647.
    const uint64_t overFour = 0x100000005ull, overTwo = 0x80000001ull;
    EXPECT_EQ(osWrite(nullptr, 1, nullptr, 0x1000, overFour), int64_t(overFour));
    EXPECT_EQ(world().bulkBytes, overFour);
    // The host's open is used because osOpen refuses devices; /dev/zero supplies any number of
    // bytes without a huge file.
    int zero = open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    world().bulkBytes = 0;
    EXPECT_EQ(osRead(nullptr, zero, nullptr, 0x1000, overTwo), int64_t(overTwo));
    EXPECT_EQ(world().bulkBytes, overTwo);
    close(zero);
}

TEST_F(OsServices, StatusRecordsCarryKindAndPermissionBits) {
    std::string path = dir.file("f");
    writeFile(path, "12345");
    // Setting the mode explicitly keeps the expected bits independent of the umask.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    vmiosStatBuf s = {};
    ASSERT_EQ(osStat(nullptr, path.c_str(), &s), 0);
    // 0x1000 marks a regular file and 0x1a4 is octal 0644; a directory has 0x4000 in the kind
    // bits.
    EXPECT_EQ(s.mode, 0x11a4u);
    EXPECT_EQ(s.size, 5u);
    ASSERT_EQ(osStat(nullptr, dir.path().c_str(), &s), 0);
    EXPECT_EQ(s.mode & 0xf000, 0x4000u);

    std::string link = dir.file("l");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    // osLStat describes the link itself; following it would report the regular file's 0x1000.
    ASSERT_EQ(osLStat(nullptr, link.c_str(), &s), 0);
    EXPECT_EQ(s.mode & 0xf000, 0u) << "neither directory nor regular file";

    int32_t fd = osOpen(nullptr, path.c_str(), VMIOS_O_RDONLY, 0);
    ASSERT_EQ(osFStat(nullptr, fd, &s), 0);
    EXPECT_EQ(s.size, 5u);
    osClose(nullptr, fd);
    EXPECT_EQ(osStat(nullptr, dir.file("none").c_str(), &s), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(osUnlink(nullptr, path.c_str()), 0);
    EXPECT_EQ(osStat(nullptr, path.c_str(), &s), -1);
}

TEST_F(OsServices, TheStandardStreamsAreNeverClosed) {
    EXPECT_EQ(pcGetStdin(), 0);
    EXPECT_EQ(pcGetStdout(), 1);
    EXPECT_EQ(pcGetStderr(), 2);
    // Closing a standard stream reports success but leaves it open, so the host's own output
    // survives a program that closes descriptor 1.
    EXPECT_EQ(osClose(nullptr, 1), 0);
    EXPECT_NE(fcntl(1, F_GETFD), -1) << "standard output is still open";
}

TEST_F(OsServices, TimeOfDayIsTheHosts) {
    vmiosTimeBuf t = {};
    EXPECT_EQ(osGetTimeOfDay(nullptr, &t), 0);
    // The lower bound lies in September 2020, so a host clock set earlier fails here.
    EXPECT_GT(t.sec, 1600000000u);
    EXPECT_LT(t.usec, 1000000u);
}

} // namespace
