// Packet capture files: the classic libpcap layout that network analysers read, record lengths
// capped at the snapshot length, simulated and wall-clock time stamps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "../common/test_support.h"
#include "pcap_reader.h"
#include "pse/pse_pcap.h"

namespace {

std::string tempPath(const char *name) {
    return "/tmp/zlk_pcap_" + std::to_string(getpid()) + "_" + name + ".pcap";
}

TEST(PacketCapture, AFileWithoutFramesIsTheGlobalHeader) {
    std::string path = tempPath("empty");
    wsFileP writer = wsOpen(path.c_str());
    ASSERT_TRUE(writer);
    EXPECT_EQ(std::string(wsfileName(writer)), path);
    wsWrite(writer, 0, "");
    wsWriteWithTime(writer, 0, "", 1.0);
    wsClose(writer);
    std::string contents = readFile(path);
    ASSERT_EQ(contents.size(), 24u) << "frames of 0 bytes write nothing";
    PcapFile f = readPcap(contents);
    EXPECT_EQ(f.magic, 0xa1b2c3d4u);
    EXPECT_EQ(f.major, 2);
    EXPECT_EQ(f.minor, 4);
    EXPECT_EQ(f.zone, 0);
    EXPECT_EQ(f.accuracy, 0u);
    EXPECT_EQ(f.snapshot, 65535u);
    EXPECT_EQ(f.link, 1u) << "Ethernet";
    unlink(path.c_str());
}

// Simulated stamps split into seconds and truncated microseconds; a frame longer than the
// snapshot length keeps its real length as the original length.
TEST(PacketCapture, RecordsCarryStampsAndCappedLengths) {
    std::string path = tempPath("records");
    wsFileP writer = wsOpen(path.c_str());
    std::string small = "\x01\x02\x03";
    std::string huge(70000, '\0');
    for (size_t i = 0; i < huge.size(); i++) {
        huge[i] = char(i * 7);
    }
    wsWriteWithTime(writer, uint32_t(small.size()), small.data(), 1.25);
    wsWriteWithTime(writer, uint32_t(huge.size()), huge.data(), 3.0000019);
    // Flushed after every frame: readable before the writer closes.
    PcapFile f = readPcap(readFile(path));
    wsClose(writer);
    ASSERT_TRUE(f.complete);
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[0].seconds, 1u);
    EXPECT_EQ(f.records[0].microseconds, 250000u);
    EXPECT_EQ(f.records[0].captured, 3u);
    EXPECT_EQ(f.records[0].original, 3u);
    EXPECT_EQ(f.records[0].bytes, small);
    EXPECT_EQ(f.records[1].seconds, 3u);
    EXPECT_EQ(f.records[1].microseconds, 1u) << "truncated, not rounded";
    EXPECT_EQ(f.records[1].captured, 65535u);
    EXPECT_EQ(f.records[1].original, 70000u);
    EXPECT_EQ(f.records[1].bytes, huge.substr(0, 65535));
    unlink(path.c_str());
}

// Wall-clock stamps count from the first frame written.
TEST(PacketCapture, WallClockStampsStartAtTheFirstFrame) {
    std::string path = tempPath("wall");
    wsFileP writer = wsOpen(path.c_str());
    wsWrite(writer, 4, "abcd");
    usleep(300000);
    wsWrite(writer, 2, "ef");
    wsClose(writer);
    PcapFile f = readPcap(readFile(path));
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[0].seconds, 0u);
    EXPECT_EQ(f.records[0].microseconds, 0u);
    double second = f.records[1].seconds + f.records[1].microseconds / 1e6;
    EXPECT_GE(second, 0.3);
    EXPECT_LT(second, 1.5);
    EXPECT_LT(f.records[1].microseconds, 1000000u);
    unlink(path.c_str());
}

TEST(PacketCapture, AFileThatCannotBeCreatedIsFatal) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            wsOpen("/nonexistent-dir/capture.pcap");
        },
        testing::ExitedWithCode(1),
        "Fatal \\(WS_FO\\) Failed to open wireshark file '/nonexistent-dir/capture.pcap' for "
        "writing");
}

} // namespace
