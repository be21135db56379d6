/*
 * Tests the stream that saves named values as lines of text and restores them in the same order,
 * over strings, files and callbacks supplied by the caller. saveItems writes one sequence and
 * restoreItems reads it back with the same names and sizes, while expectedText pins the format in
 * between. Two kinds of failure are kept apart: a stream that cannot be opened, written or read
 * further makes its calls return false or 0, whereas text that contradicts what the caller asks
 * for ends the process with a message and code 1.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/save_restore.h"
#include "test_support.h"

namespace {

class SaveRestoreTest : public testing::Test {
  protected:
    // The variables are cleared before iInit so that values inherited from the shell cannot affect
    // the tests, and the error state is reset because it would otherwise carry over between them.
    void SetUp() override {
        unsetenv("CORVANE_LOOP_ON_FAULT");
        unsetenv("PLIMM_PID");
        iInit();
        iResetErrors(0);
    }
};

// The items of the stream's edge cases, saved in one order.
void saveItems(srSaveCxt *cxt) {
    uint32_t pc = 0x80000004;
    uint8_t small = 5;
    uint64_t x = 0x0102030405060708;
    EXPECT_TRUE(srSaveValue(cxt, "PC", &pc, 4));
    EXPECT_TRUE(srSaveValue(cxt, "B", &small, 1));
    EXPECT_TRUE(srSaveValue(cxt, "X", &x, 8));
    uint16_t first = 0xabcd, second = 0x0102;
    // An element call returns 1 while it is given data and 2 when null closes the list, which
    // writes the end name alone. The reader returns the same codes, so a loop can run until it
    // sees 2.
    EXPECT_EQ(srSaveElement(cxt, "E", "END_E", &first, 2), 1u);
    EXPECT_EQ(srSaveElement(cxt, "E", "END_E", &second, 2), 1u);
    EXPECT_EQ(srSaveElement(cxt, "E", "END_E", nullptr, 2), 2u);
    uint8_t data[3] = {0x11, 0x22, 0x33};
    // The block is written as its length, its address and then its bytes with the last one first:
    // 0x11, 0x22, 0x33 becomes 332211.
    srMemoryBuffer buffer{data, 0x1000, 3};
    EXPECT_EQ(srSaveMemoryBuffer(cxt, "+", "END_DOMAIN", &buffer), 1u);
    EXPECT_EQ(srSaveMemoryBuffer(cxt, "+", "END_DOMAIN", nullptr), 2u);
    uint32_t recordValue = 0xfeedface;
    srRecord record;
    srWriteNamedRecord(cxt, &record, "REC", 4, &recordValue);
    // A record of length 0 writes its name and no value line.
    srWriteNamedRecord(cxt, &record, "MARK", 0, nullptr);
    srWriteString(cxt, std::string(100, 'n').c_str());
    srWriteString(cxt, "END");
}

// Values appear in lowercase hexadecimal, most significant digit first and padded to their size,
// whatever their byte order in memory: the one-byte 5 is 05 and the 32-bit PC is 80000004.
const char *expectedText = "PC\n80000004\n"
                           "B\n05\n"
                           "X\n0102030405060708\n"
                           "E\nabcd\n"
                           "E\n0102\n"
                           "END_E\n"
                           "+\n03\n0000000000001000\n332211\n"
                           "END_DOMAIN\n"
                           "REC\nfeedface\n"
                           "MARK\n";

std::string fullText() { return expectedText + std::string(100, 'n') + "\nEND\n"; }

// Reads in exactly the order saveItems wrote. Each call names what it expects next, so changing
// one function without the other makes the restore end the process.
void restoreItems(srRestoreCxt *cxt) {
    uint32_t pc = 0;
    uint8_t small = 0;
    uint64_t x = 0;
    EXPECT_TRUE(srRestoreValue(cxt, "PC", &pc, 4));
    EXPECT_TRUE(srRestoreValue(cxt, "B", &small, 1));
    EXPECT_TRUE(srRestoreValue(cxt, "X", &x, 8));
    EXPECT_EQ(pc, 0x80000004u);
    EXPECT_EQ(small, 5u);
    EXPECT_EQ(x, 0x0102030405060708u);
    std::vector<uint16_t> elements;
    uint16_t element = 0;
    uint32_t result;
    while ((result = srRestoreElement(cxt, "E", "END_E", &element, 2)) == 1)
        elements.push_back(element);
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(elements, (std::vector<uint16_t>{0xabcd, 0x0102}));
    // The length is stored as two hexadecimal digits, so 255 bytes is the most one buffer can
    // bring in. Length and address start at 0 here to show that the call fills them in.
    uint8_t data[255] = {};
    srMemoryBuffer buffer{data, 0, 0};
    EXPECT_EQ(srRestoreMemoryBuffer(cxt, "+", "END_DOMAIN", &buffer), 1u);
    EXPECT_EQ(buffer.length, 3u);
    EXPECT_EQ(buffer.address, 0x1000u);
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[2], 0x33);
    EXPECT_EQ(srRestoreMemoryBuffer(cxt, "+", "END_DOMAIN", &buffer), 2u);
    uint32_t recordValue = 0;
    srRecord record;
    srReadNamedRecord(cxt, &record, "REC", 4, &recordValue);
    EXPECT_EQ(recordValue, 0xfeedfaceu);
    srReadNamedRecord(cxt, &record, "MARK", 0, nullptr);
    // The text is copied into a std::string at once, before the next read on the stream.
    EXPECT_EQ(std::string(srReadString(cxt, nullptr)), std::string(100, 'n'));
    EXPECT_TRUE(srReadAlternateString(cxt, "END", "OTHER"));
}

TEST_F(SaveRestoreTest, StringRoundTrip) {
    srSaveCxt save;
    EXPECT_TRUE(srStartSaveString(&save, 2));
    EXPECT_EQ(save.mode, 2u);
    saveItems(&save);
    // Ending the save hands the finished string to the caller. The restore below reads from it, so
    // it is released with svOld only after that restore has ended.
    stringVar text = srEndSaveString(&save);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(svString(text), fullText());

    srRestoreCxt restore;
    EXPECT_TRUE(srStartRestoreString(&restore, text, 2));
    EXPECT_TRUE(restore.check);
    restoreItems(&restore);
    EXPECT_TRUE(srEndRestoreString(&restore));
    svOld(text);
}

TEST_F(SaveRestoreTest, FileRoundTrip) {
    TempDir dir;
    std::string path = dir.file("state.sav");
    srSaveCxt save;
    ASSERT_TRUE(srStartSaveFile(&save, path.c_str(), 0));
    saveItems(&save);
    EXPECT_TRUE(srEndSaveFile(&save));
    // A file must hold exactly the same text as a string stream, although this one was started
    // with mode 0 and the string with mode 2.
    EXPECT_EQ(readFile(path), fullText());

    srRestoreCxt restore;
    ASSERT_TRUE(srStartRestoreFile(&restore, path.c_str(), 0));
    restoreItems(&restore);
    EXPECT_TRUE(srEndRestoreFile(&restore));
}

// A caller's storage: the writer's calls as they came, and a reader over the same calls.
struct CallbackStore {
    std::vector<std::string> calls;
    size_t next = 0;     // the call being read
    size_t nextChar = 0; // within a text call
    // Negative means no write fails; otherwise writes are refused once this many calls are
    // recorded, so 1 accepts a single call and 0 none.
    int failAfter = -1;  // a write that fails
};

// Records each call as text. A count of 0 means one character of a name, so saving the name AB
// arrives as c:A, c:B and a terminating zero, written out as \0 to keep it visible. Any other
// count is a block of value bytes, stored after v, the count and a colon. Refused calls are not
// recorded.
bool storeWriter(const void *data, uint32_t count, void *handle) {
    CallbackStore *store = static_cast<CallbackStore *>(handle);
    if (store->failAfter >= 0 && static_cast<int>(store->calls.size()) >= store->failAfter)
        return false;
    if (count == 0)
        store->calls.push_back(std::string("c:") +
                               (*static_cast<const char *>(data)
                                    ? std::string(1, *static_cast<const char *>(data))
                                    : std::string("\\0")));
    else
        store->calls.push_back("v" + std::to_string(count) + ":" +
                               std::string(static_cast<const char *>(data), count));
    return true;
}

// Replays the recorded calls one by one and returns false when they run out, which is how the
// stream learns that the storage has ended. A character sits at index 2, right after c:, and the
// bytes of a value follow its colon. The count asked for must equal the count written, so reader
// and writer have to split the data alike.
bool storeReader(void *buffer, uint32_t count, void *handle) {
    CallbackStore *store = static_cast<CallbackStore *>(handle);
    if (store->next >= store->calls.size())
        return false;
    const std::string &call = store->calls[store->next++];
    if (count == 0) {
        *static_cast<char *>(buffer) = call == "c:\\0" ? 0 : call[2];
    } else {
        size_t colon = call.find(':');
        EXPECT_EQ(call.substr(0, colon), "v" + std::to_string(count));
        memcpy(buffer, call.data() + colon + 1, count);
    }
    return true;
}

TEST_F(SaveRestoreTest, CallbackRoundTrip) {
    CallbackStore store;
    srSaveCxt save;
    srFillSaveCxt(&save, storeWriter, &store, 1);
    uint16_t v = 0x4142; // "BA" in memory order
    EXPECT_TRUE(srSaveValue(&save, "AB", &v, 2));
    EXPECT_EQ(srSaveElement(&save, "E", "Z", nullptr, 2), 2u);
    // Through these callbacks the value travels as its two raw bytes in one call, not as
    // hexadecimal text, and the closing element adds only its end name.
    EXPECT_EQ(store.calls,
              (std::vector<std::string>{"c:A", "c:B", "c:\\0", "v2:BA", "c:Z", "c:\\0"}));

    srRestoreCxt restore;
    srFillRestoreCxt(&restore, storeReader, &store, 1);
    uint16_t back = 0;
    EXPECT_TRUE(srRestoreValue(&restore, "AB", &back, 2));
    EXPECT_EQ(back, 0x4142);
    EXPECT_EQ(srRestoreElement(&restore, "E", "Z", &back, 2), 2u);
    // The storage runs dry: the stream fails quietly and stays failed.
    EXPECT_FALSE(srRestoreValue(&restore, "AB", &back, 2));
    EXPECT_FALSE(restore.ok);
    // 0 is the third result of an element call, after 1 for data and 2 for the end: the stream has
    // failed, so a loop that waits only for 2 would not stop.
    EXPECT_EQ(srRestoreElement(&restore, "E", "Z", &back, 2), 0u);
}

TEST_F(SaveRestoreTest, FailedWritesStopTheStream) {
    CallbackStore store;
    // The writer accepts the N and refuses the A, so the save fails inside the name. The later
    // element calls must then return 0 instead of their usual 1 or 2.
    store.failAfter = 1;
    srSaveCxt save;
    srFillSaveCxt(&save, storeWriter, &store, 0);
    uint32_t v = 1;
    EXPECT_FALSE(srSaveValue(&save, "NAME", &v, 4));
    EXPECT_EQ(srSaveElement(&save, "E", "Z", &v, 4), 0u);
    EXPECT_EQ(srSaveElement(&save, "E", "Z", nullptr, 4), 0u);
    EXPECT_EQ(store.calls, std::vector<std::string>{"c:N"}) << "nothing after the failure";

    // A string stream whose writer failed returns no string.
    srSaveCxt stringSave;
    srStartSaveString(&stringSave, 0);
    srWriteString(&stringSave, "kept");
    // Swaps in a writer that refuses its first call, so that a string stream fails after some text
    // was already stored. The original handle is kept and put back before srEndSaveString, which
    // must then return null and not the partial text.
    stringSave.writer = storeWriter;
    CallbackStore failing;
    failing.failAfter = 0;
    void *sv = stringSave.handle;
    stringSave.handle = &failing;
    srWriteString(&stringSave, "lost");
    stringSave.handle = sv;
    EXPECT_EQ(srEndSaveString(&stringSave), nullptr);
}

TEST_F(SaveRestoreTest, FilesThatCannotBeOpened) {
    TempDir dir;
    srSaveCxt save;
    EXPECT_FALSE(srStartSaveFile(&save, dir.file("no/such/file").c_str(), 0));
    // Any four readable bytes would do as the value. After a failed start the calls must still be
    // harmless and report false, including the one that ends the stream.
    EXPECT_FALSE(srSaveValue(&save, "X", &save.mode, 4));
    EXPECT_FALSE(srEndSaveFile(&save));
    EXPECT_FALSE(srStartSaveFile(&save, nullptr, 0));
    EXPECT_FALSE(srEndSaveFile(&save));

    srRestoreCxt restore;
    EXPECT_FALSE(srStartRestoreFile(&restore, dir.file("missing").c_str(), 0));
    uint32_t v = 7;
    EXPECT_FALSE(srRestoreValue(&restore, "X", &v, 4));
    // A failed restore must leave the caller's variable as it was.
    EXPECT_EQ(v, 7u);
    EXPECT_FALSE(srEndRestoreFile(&restore));
}

// ---- damaged streams end the process ------------------------------------------------------------

struct FatalCase {
    const char *text; // the stream
    const char *name; // the value's name
    uint32_t size;    // the value's size
    // A regular expression matched against the child's stderr, which is why parentheses are
    // escaped in the table.
    const char *message;
};

// In order: a wrong name, uppercase digits where only lowercase is accepted, an extra character
// after a complete value, and three value lines that end too soon. A 4-byte value needs 8 digits,
// so 0a stops after 2 of 8, and the end of the text counts the same as a newline there.
const FatalCase fatalCases[] = {
    {"PC\n0a\n", "SP", 1, "Fatal \\(SRE1\\) Expected 'SP' but found 'PC' - terminating restore"},
    {"X\nABCD\n", "X", 2,
     "Fatal \\(SRE4\\) Expected hexadecimal character but found 'A' - terminating restore"},
    {"X\n0a \n", "X", 1, "Fatal \\(SRE3\\) Expected newline but found ' ' - terminating restore"},
    {"X\n0a\n", "X", 4,
     "Fatal \\(SRE5\\) Value line ended after 2 of 8 hexadecimal characters - terminating "
     "restore"},
    {"X\n0a", "X", 4,
     "Fatal \\(SRE5\\) Value line ended after 2 of 8 hexadecimal characters - terminating "
     "restore"},
    {"X\n", "X", 1,
     "Fatal \\(SRE5\\) Value line ended after 0 of 2 hexadecimal characters - terminating "
     "restore"},
};

// Gets past the restore only if the damage went unnoticed. The exit code 5 then differs from the
// expected 1, so the death test fails and does not mistake survival for the fatal exit.
void restoreOne(srRestoreCxt *cxt, const FatalCase &c) {
    uint8_t data[8];
    srRestoreValue(cxt, c.name, data, c.size);
    fprintf(stderr, "survived");
    exit(5);
}

TEST_F(SaveRestoreTest, DamagedStringStreamsAreFatal) {
    for (const FatalCase &c : fatalCases) {
        // EXPECT_EXIT looks only at stderr, so the child first redirects its stdout there to let
        // the message be matched wherever it is printed.
        EXPECT_EXIT(
            {
                stdoutToStderr();
                stringVar sv = svDup(c.text);
                srRestoreCxt cxt;
                srStartRestoreString(&cxt, sv, 0);
                restoreOne(&cxt, c);
            },
            testing::ExitedWithCode(1), c.message)
            << c.text;
    }
}

TEST_F(SaveRestoreTest, DamagedFilesAreFatal) {
    TempDir dir;
    for (const FatalCase &c : fatalCases) {
        // The same path is rewritten for each case before the child opens it, so every case sees
        // only its own text.
        std::string path = dir.file("damaged");
        writeFile(path, c.text);
        EXPECT_EXIT(
            {
                stdoutToStderr();
                srRestoreCxt cxt;
                srStartRestoreFile(&cxt, path.c_str(), 0);
                restoreOne(&cxt, c);
            },
            testing::ExitedWithCode(1), c.message)
            << c.text;
    }
}

TEST_F(SaveRestoreTest, UnexpectedNamesAreFatal) {
    // An element read accepts two names, the element's and the end's. Any other name is fatal, and
    // the message has to list both.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            stringVar sv = svDup("OTHER\n");
            srRestoreCxt cxt;
            srStartRestoreString(&cxt, sv, 0);
            uint8_t data[4];
            srRestoreElement(&cxt, "E", "END_E", data, 4);
            exit(5);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(SRE2\\) Expected either 'E' or 'END_E' but found 'OTHER' - terminating restore");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            stringVar sv = svDup("+\n00\n0000000000001000\n\n");
            srRestoreCxt cxt;
            srStartRestoreString(&cxt, sv, 0);
            uint8_t data[255];
            srMemoryBuffer buffer{};
            buffer.data = data;
            srRestoreMemoryBuffer(&cxt, "+", "END", &buffer);
            exit(5);
        },
        testing::ExitedWithCode(1), "Fatal \\(SRE6\\) Memory buffer '\\+' has length 0");
}

TEST_F(SaveRestoreTest, TrailingEndOfFileIsANewline) {
    // The last value line of a file may lack its newline.
    TempDir dir;
    std::string path = dir.file("short");
    // Four digits are all a 2-byte value needs, so the end of the file may stand in for the
    // newline. The damaged case with the same ending is fatal only because digits are missing.
    writeFile(path, "X\n00ff");
    srRestoreCxt cxt;
    ASSERT_TRUE(srStartRestoreFile(&cxt, path.c_str(), 0));
    uint16_t v = 0;
    EXPECT_TRUE(srRestoreValue(&cxt, "X", &v, 2));
    EXPECT_EQ(v, 0x00ff);
    EXPECT_TRUE(srEndRestoreFile(&cxt));
}

} // namespace
