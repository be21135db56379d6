// Record and replay files on their own: the text and binary formats byte for byte, replay of what
// was recorded at the recorded times, and files that are damaged or out of step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/save_restore.h"
#include "pse/pse_record.h"

// The scheduler's time as the record and replay files see it.
static long double now = 0;
long double pseExtGetCurrentTime(pcSchedRoot *) { return now; }

namespace {

pcSchedRoot *const root = reinterpret_cast<pcSchedRoot *>(0x1);

struct RecordReplay : ::testing::Test {
    TempDir dir;
    recStateP state = nullptr;
    std::string path = dir.file("uart0.log");

    void SetUp() override { now = 0; }
    void TearDown() override {
        recRecordFinish(&state);
        recReplayFinish(&state);
    }

    void at(double micros) { now = micros / 1000000.0L; }
    void record(double micros, uint32_t type, const std::vector<uint8_t> &bytes) {
        at(micros);
        recRecordEvent(state, type, uint32_t(bytes.size()), bytes.empty() ? nullptr : bytes.data());
    }
    void startRecord(const char *model = "top/uart0") {
        ASSERT_TRUE(recRecordStart(&state, root, model, "test", path.c_str(), "KEY"));
    }
    void startReplay(const char *model = "top/uart0") {
        ASSERT_TRUE(recReplayStart(&state, root, model, "test", path.c_str(), "KEY"));
    }
    // The next event, replayed at its own time.
    bool next(recEvent &event, std::vector<uint8_t> &bytes, double micros,
              uint32_t bufferSize = 64) {
        at(micros);
        bytes.assign(bufferSize, 0xee);
        bool got = recReplayEvent(state, &event, bytes.data(), bufferSize);
        if (got) {
            bytes.resize(event.bytes);
        }
        return got;
    }
};

// The text format: runs of three or more equal bytes are compressed, shorter ones are not, and
// equally spaced null events of one type become one line and a repeat line.
TEST_F(RecordReplay, TextFormatWritesRunsAndRepeats) {
    startRecord();
    record(1000, 78, {0x41, 0, 0, 0, 0x42});
    record(1500, 78, {0, 0});
    record(1600, 78, {0, 0, 0});
    for (int i = 1; i <= 8; i++) {
        record(2000 + i * 1000, 78, {});
    }
    record(20000, 78, {});
    record(20000, 79, {});
    record(20001, 7, {0xff, 0x0a, 0x0a, 0x0a, 0x0a});
    recRecordFinish(&state);
    EXPECT_EQ(state, nullptr) << "the state goes with the last direction";
    EXPECT_EQ(readFile(path), "ZLK2\n"
                              "top/uart0\n"
                              "1000.0 78 5 41{0*3}42\n"
                              "1500.0 78 2 0000\n"
                              "1600.0 78 3 {0*3}\n"
                              "3000.0 78 0\n"
                              "* 8 1000.0\n"
                              "20000.0 78 0\n"
                              "20000.0 79 0\n"
                              "20001.0 7 5 ff{a*4}\n");
}

// What was recorded comes back at the same times: the eight null events of a repeat line, the
// bytes of every event, and the end of the file once.
TEST_F(RecordReplay, ReplayGivesBackWhatWasRecorded) {
    startRecord();
    record(1000, 78, {0x41, 0, 0, 0, 0x42});
    for (int i = 1; i <= 8; i++) {
        record(2000 + i * 1000, 78, {});
    }
    record(11000, 79, {'G', 'E', 'T'});
    recRecordFinish(&state);

    startReplay();
    recEvent e;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(next(e, bytes, 1000));
    EXPECT_EQ(e.type, 78u);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x41, 0, 0, 0, 0x42}));
    for (int i = 1; i <= 8; i++) {
        ASSERT_TRUE(next(e, bytes, 2000 + i * 1000)) << i;
        EXPECT_EQ(e.time, 2000.0 + i * 1000) << i;
        EXPECT_EQ(e.bytes, 0u);
    }
    ASSERT_TRUE(next(e, bytes, 11000));
    EXPECT_EQ(e.type, 79u);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'G', 'E', 'T'}));
    EXPECT_FALSE(recReplayEnded(state));
    std::string out = captureStdout([&] {
        EXPECT_FALSE(next(e, bytes, 12000));
        EXPECT_FALSE(next(e, bytes, 13000));
    });
    EXPECT_EQ(out, "Warning (RR_SEEOF) top/uart0 : End of replay file at 1.200000e-02 : No more "
                   "events to send\n");
    EXPECT_TRUE(recReplayEnded(state));
    EXPECT_TRUE(recReplayActive(state)) << "an exhausted replay stays active";
}

// A replay that is also recorded copies every replayed event into the new file.
TEST_F(RecordReplay, AReplayThatIsRecordedCopiesItsEvents) {
    writeFile(path, "ZLK2\nuart0\n1000.0 78 2 6869\n2000.0 78 0\n* 3 1000.0\n");
    startReplay();
    std::string copy = dir.file("copy.log");
    ASSERT_TRUE(recRecordStart(&state, root, "top/uart0", "test", copy.c_str(), "KEY"));
    recEvent e;
    std::vector<uint8_t> bytes;
    for (double t : {1000, 2000, 3000, 4000}) {
        ASSERT_TRUE(next(e, bytes, t)) << t;
    }
    recRecordFinish(&state);
    EXPECT_TRUE(recReplayActive(state)) << "replay goes on alone";
    EXPECT_EQ(readFile(copy), "ZLK2\ntop/uart0\n1000.0 78 2 6869\n2000.0 78 0\n* 3 1000.0\n");
}

// The binary format on request: its header, 16-byte records, and a warning when replayed.
TEST_F(RecordReplay, BinaryFormatOnRequest) {
    {
        ScopedEnv version("CORVANE_PSE_RECORD_VERSION", "1");
        startRecord();
        record(1000, 78, {1, 2, 3});
        record(2000, 78, {});
        record(3000, 78, {});
        recRecordFinish(&state);
    }
    std::string file = readFile(path);
    ASSERT_EQ(file.size(), 4 + 10 + 3 * 16 + 3u);
    EXPECT_EQ(file.substr(0, 14), std::string("ZLK1top/uart0\0", 14));
    recEvent first;
    memcpy(&first, file.data() + 14, sizeof first);
    EXPECT_EQ(first.time, 1000.0);
    EXPECT_EQ(first.type, 78u);
    EXPECT_EQ(first.bytes, 3u);

    std::string out = captureStdout([&] { startReplay(); });
    EXPECT_EQ(out, "Warning (RR_LFF) top/uart0 : Replay file is legacy format (ZLK1) - it is "
                   "recommended to migrate to current format (ZLK2)\n");
    recEvent e;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(next(e, bytes, 1000));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(next(e, bytes, 1234)) << "the binary format keeps no step";
    EXPECT_EQ(e.time, 2000.0);
    ASSERT_TRUE(next(e, bytes, 3000));
    captureStdout([&] { EXPECT_FALSE(next(e, bytes, 4000)); });
}

// The model name in a file's header matches the model or the last part of its name.
TEST_F(RecordReplay, HeaderNamesAreCheckedAgainstTheModel) {
    writeFile(path, "ZLK2\nuart0\n");
    struct Case {
        const char *model;
        bool warns;
    } cases[] = {{"uart0", false}, {"a/b/uart0", false}, {"uart1", true}};
    for (const Case &c : cases) {
        std::string out = captureStdout([&] { startReplay(c.model); });
        recReplayFinish(&state);
        if (c.warns) {
            EXPECT_EQ(out, "Warning (RR_RWHD) Replay file '" + path +
                               "' header 'uart0' does not match this model. Should be 'uart1'\n");
        } else {
            EXPECT_EQ(out, "") << c.model;
        }
    }
}

// The file position of both formats is saved under the state's key and a replay restored there
// gives the same events again.
TEST_F(RecordReplay, SaveAndRestoreTheFilePosition) {
    startRecord();
    record(1000, 78, {'a'});
    record(2000, 78, {});
    record(3000, 78, {});
    srSaveCxt save;
    ASSERT_TRUE(srStartSaveString(&save, 0));
    recRecordSave(&save, state);
    stringVar saved = srEndSaveString(&save);
    ASSERT_TRUE(saved);
    std::string text = svString(saved);
    const std::string recorded = "ZLK2\ntop/uart0\n1000.0 78 1 61\n2000.0 78 0\n* 2 1000.0\n";
    EXPECT_EQ(readFile(path), recorded) << "the pending run is written first";
    char hex[16];
    snprintf(hex, sizeof hex, "%08zx", recorded.size());
    EXPECT_EQ(text, std::string("KEY\n") + hex + "\n");
    svOld(saved);
    recRecordFinish(&state);

    startReplay();
    recEvent e;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(next(e, bytes, 1000));
    ASSERT_TRUE(srStartSaveString(&save, 0));
    // Just after the first event line.
    uint32_t position = uint32_t(std::string("ZLK2\ntop/uart0\n1000.0 78 1 61\n").size());
    srSaveValue(&save, "KEY", &position, sizeof position);
    stringVar stream = srEndSaveString(&save);
    ASSERT_TRUE(next(e, bytes, 2000));
    ASSERT_TRUE(next(e, bytes, 3000));
    srRestoreCxt restore;
    ASSERT_TRUE(srStartRestoreString(&restore, stream, 0));
    recReplayRestore(&restore, state);
    srEndRestoreString(&restore);
    svOld(stream);
    ASSERT_TRUE(next(e, bytes, 2000)) << "from the restored position";
    ASSERT_TRUE(next(e, bytes, 3000));
}

// Damaged files and a replay asked at other times than recorded end the run with a message.
TEST_F(RecordReplay, BadFilesAndStepsAreFatal) {
    struct Case {
        const char *name;
        std::string file;
        double at;
        uint32_t bufferSize;
        const char *message;
    } cases[] = {
        {"wrong magic", "ZLK3\nuart0\n", 0, 64, "Fatal \\(RR_RBHD\\) Replay file '.*' has invalid header"},
        {"empty file", "", 0, 64, "Fatal \\(RR_RBHD\\) Replay file '.*' has invalid header"},
        {"truncated bytes", "ZLK2\nuart0\n1000.0 78 4 4142", 1000, 64,
         "Fatal \\(RR_RFC\\) 'top/uart0' replay file corrupted"},
        {"short line", "ZLK2\nuart0\n1000.0 78 4 4142\n2000.0 78 0\n", 1000, 64,
         "Fatal \\(RR_RFC\\) 'top/uart0' replay file corrupted"},
        {"broken line", "ZLK2\nuart0\n1000.0 x\n", 1000, 64,
         "Fatal \\(RR_RFC\\) 'top/uart0' replay file corrupted"},
        {"repeat without interval", "ZLK2\nuart0\n1000.0 78 0\n* 3 \n", 1000, 64,
         "Fatal \\(RR_RFC\\) 'top/uart0' replay file corrupted"},
        {"run too long", "ZLK2\nuart0\n1000.0 78 2 {0*3}\n", 1000, 64,
         "Fatal \\(RR_RFC\\) 'top/uart0' replay file corrupted"},
        {"buffer too small", "ZLK2\nuart0\n1000.0 78 4 41424344\n", 1000, 2,
         "Fatal \\(RR_RBSM\\) 'top/uart0' replay file buffer size mismatch \\(require 4 bytes, "
         "only 2 available\\)"},
        {"out of step", "ZLK2\nuart0\n1000.0 78 1 41\n", 1001, 64,
         "Fatal \\(RR_SEOS\\) top/uart0 : Replay is out of step with original : now 0.001001 "
         "then 0.001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.file);
        EXPECT_EXIT(
            {
                stdoutToStderr();
                recReplayStart(&state, root, "top/uart0", "test", path.c_str(), "KEY");
                recEvent e;
                std::vector<uint8_t> bytes(c.bufferSize);
                at(c.at);
                recReplayEvent(state, &e, bytes.data(), c.bufferSize);
                recReplayEvent(state, &e, bytes.data(), c.bufferSize);
                exit(0);
            },
            testing::ExitedWithCode(1), c.message);
    }
    EXPECT_EXIT(
        {
            stdoutToStderr();
            recReplayStart(&state, root, "top/uart0", "test", dir.file("none").c_str(), "KEY");
        },
        testing::ExitedWithCode(1), "Fatal \\(RR_FORP\\) Failed to open '.*none' for replay");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            recRecordStart(&state, root, "top/uart0", "test", dir.file("no/such/dir").c_str(),
                           "KEY");
        },
        testing::ExitedWithCode(1), "Fatal \\(RR_FORC\\) Failed to open '.*' for recording");
}

// A second recorder of a file being recorded is refused with an error, leaving the first one's
// events whole; once the first has finished, the file can be recorded again.
TEST_F(RecordReplay, AFileIsRecordedByOneRecorderAtATime) {
    startRecord();
    record(1000, 78, {0x41});
    recStateP second = nullptr;
    std::string out = captureStdout([&] {
        EXPECT_FALSE(recRecordStart(&second, root, "top/uart1", "test", path.c_str(), "KEY"));
    });
    EXPECT_NE(out.find("Error (RR_FINU)"), std::string::npos) << out;
    EXPECT_EQ(second, nullptr);
    record(2000, 78, {0x42});
    recRecordFinish(&state);

    startReplay();
    recEvent event;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(next(event, bytes, 1000));
    EXPECT_EQ(bytes, std::vector<uint8_t>{0x41});
    ASSERT_TRUE(next(event, bytes, 2000));
    EXPECT_EQ(bytes, std::vector<uint8_t>{0x42});
    recReplayFinish(&state);

    EXPECT_TRUE(recRecordStart(&second, root, "top/uart1", "test", path.c_str(), "KEY"));
    recRecordFinish(&second);
}

} // namespace
