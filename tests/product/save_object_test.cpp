// Saving one processor or one memory and restoring it into another, on a platform built in this
// process with the whole engine and the built-in RISC-V model and proxy kernel: two processors,
// each with its own bus and memory, run programs/trace.S. The first runs to a breakpoint and is
// saved with its memory; both are restored into the second pair, which must then hold the same
// state (a save of it is the same stream) and finish the program as the first would have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "common/test_support.h"
#include "platform/op.h"
#include "session/debug_control.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "session/save_restore.h"
#include "vmi/model_attrs.h"

namespace {

const std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/trace.elf";

// The callback form of the stream kept in memory: texts one character at a time (with their
// terminating zero), values as their bytes.
struct byteStream {
    std::string bytes;
    size_t at = 0;
    int failAfter = -1; // the writer fails on this call
};

bool writeBytes(const void *data, uint32_t count, void *handle) {
    auto *s = static_cast<byteStream *>(handle);
    if (s->failAfter == 0) {
        return false;
    }
    s->failAfter--;
    s->bytes.append(static_cast<const char *>(data), count ? count : 1);
    return true;
}

bool readBytes(void *buffer, uint32_t count, void *handle) {
    auto *s = static_cast<byteStream *>(handle);
    uint32_t n = count ? count : 1;
    if (s->at + n > s->bytes.size()) {
        return false;
    }
    s->bytes.copy(static_cast<char *>(buffer), n, s->at);
    s->at += n;
    return true;
}

// The non-zero bytes of a saved memory domain by address, whichever chunks they were saved in.
std::map<uint64_t, uint8_t> contentsOf(const std::string &saved) {
    std::map<uint64_t, uint8_t> bytes;
    std::istringstream in(saved);
    std::string line, length, address, data;
    while (std::getline(in, line)) {
        if (line != "+" || !std::getline(in, length) || !std::getline(in, address) ||
            !std::getline(in, data)) {
            continue;
        }
        uint64_t low = strtoull(address.c_str(), nullptr, 16);
        size_t n = data.size() / 2;
        for (size_t i = 0; i < n; i++) {
            // The last byte comes first.
            auto byte = uint8_t(strtoul(data.substr(2 * (n - 1 - i), 2).c_str(), nullptr, 16));
            if (byte) {
                bytes[low + i] = byte;
            }
        }
    }
    return bytes;
}

struct SaveObject : ::testing::Test {
    static nlModuleP root;
    static nlProcessorP cpu[2];
    static nlMemoryP ram[2];

    static void SetUpTestSuite() {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        ASSERT_TRUE(model);
        for (int i = 0; i < 2; i++) {
            std::string n = std::to_string(i);
            nlBusP bus = opBusNew(root, ("bus" + n).c_str(), 32, nullptr, nullptr);
            const opBusConnection cpuBuses[] = {
                {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
            const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
            nlParamP params = opParamEnumSet(nullptr, "variant", "RV32I");
            params = opParamBoolSet(params, "defaultsemihost", true);
            cpu[i] = opProcessorNew(root, model, ("cpu" + n).c_str(), &cpuConnections, params);
            ASSERT_TRUE(cpu[i]);
            const opBusConnection ramBuses[] = {{bus, "sp1", 0, 0xffffffff, 1, 0}, {}};
            const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
            ram[i] = opMemoryNew(root, ("ram" + n).c_str(), 7, 0xffffffff, &ramConnections,
                                 nullptr);
            ASSERT_TRUE(ram[i]);
            ASSERT_TRUE(opProcessorApplicationLoad(cpu[i], program.c_str(),
                                                   NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
        }
        opRootModulePreSimulate(root);
    }
    static void TearDownTestSuite() { opSessionTerminate(); }
};
nlModuleP SaveObject::root;
nlProcessorP SaveObject::cpu[2];
nlMemoryP SaveObject::ram[2];

// The first processor run to just after the store and the load (where it stays once there); the
// second waits.
void firstAtTheLoad(nlModuleP root, nlProcessorP cpu[2]) {
    opProcessorFreeze(cpu[1]);
    if (opProcessorPC(cpu[0]) != 0x1018) {
        opProcessorBreakpointAddrSet(cpu[0], 0x1018);
        EXPECT_EQ(opRootModuleSimulate(root), cpu[0]);
        opProcessorBreakpointAddrClear(cpu[0], 0x1018);
    }
}

uint32_t reg32(nlProcessorP cpu, const char *name) {
    uint64_t value = 0;
    EXPECT_TRUE(opProcessorRegReadByName(cpu, name, &value)) << name;
    return uint32_t(value);
}

TEST_F(SaveObject, AProcessorAndItsMemoryRestoredIntoAnotherCarryOnAsTheFirst) {
    TempDir dir;
    firstAtTheLoad(root, cpu);
    ASSERT_EQ(opProcessorPC(cpu[0]), 0x1018u);
    ASSERT_EQ(reg32(cpu[0], "t3"), 8u);

    // Both forms of the stream: a file, and the caller's callbacks.
    ASSERT_EQ(opProcessorStateSaveFile(cpu[0], dir.file("cpu.state").c_str()), NL_SAVE_OK);
    ASSERT_EQ(opMemoryStateSaveFile(ram[0], dir.file("ram.state").c_str()), NL_SAVE_OK);
    byteStream saved;
    ASSERT_EQ(opProcessorStateSave(cpu[0], writeBytes, &saved), NL_SAVE_OK);
    ASSERT_FALSE(saved.bytes.empty());

    // The second processor is still at the program's start.
    EXPECT_EQ(opProcessorPC(cpu[1]), 0x1000u);
    EXPECT_EQ(opProcessorStateRestoreFile(cpu[1], dir.file("cpu.state").c_str()), NL_SAVE_OK);
    EXPECT_EQ(opMemoryStateRestoreFile(ram[1], dir.file("ram.state").c_str()), NL_SAVE_OK);
    EXPECT_EQ(opProcessorPC(cpu[1]), 0x1018u);
    EXPECT_EQ(opiProcessorICount(cpu[1]), opiProcessorICount(cpu[0]));
    for (const char *r : {"t0", "t1", "t2", "t3", "sp", "gp"}) {
        EXPECT_EQ(reg32(cpu[1], r), reg32(cpu[0], r)) << r;
    }
    // The whole state: the restored processor saves exactly what the first saved, the memory
    // the same bytes.
    EXPECT_EQ(opProcessorStateSaveFile(cpu[1], dir.file("cpu1.state").c_str()), NL_SAVE_OK);
    EXPECT_EQ(readFile(dir.file("cpu1.state")), readFile(dir.file("cpu.state")));
    EXPECT_EQ(opMemoryStateSaveFile(ram[1], dir.file("ram1.state").c_str()), NL_SAVE_OK);
    std::map<uint64_t, uint8_t> restored = contentsOf(readFile(dir.file("ram1.state")));
    EXPECT_EQ(restored, contentsOf(readFile(dir.file("ram.state"))));
    EXPECT_EQ(restored[0x2024], 8u); // the word the program stored

    // The callback form restores the same state.
    uint32_t scratch = 0x1234;
    opProcessorRegWriteByName(cpu[1], "t1", &scratch);
    opProcessorPCSet(cpu[1], 0x1000);
    EXPECT_EQ(opProcessorStateRestore(cpu[1], readBytes, &saved), NL_SAVE_OK);
    EXPECT_EQ(saved.at, saved.bytes.size());
    EXPECT_EQ(opProcessorPC(cpu[1]), 0x1018u);
    EXPECT_EQ(reg32(cpu[1], "t1"), 8u);

    // The second processor finishes the program in place of the first.
    opProcessorFreeze(cpu[0]);
    opProcessorUnfreeze(cpu[1]);
    opRootModuleSimulate(root);
    EXPECT_EQ(opProcessorPC(cpu[1]), 0x1024u);
    EXPECT_EQ(opiProcessorICount(cpu[1]), 9u);
    EXPECT_EQ(opProcessorPC(cpu[0]), 0x1018u);
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A named value line and the line of its bytes, taken out of a saved stream.
std::string withoutValue(std::string text, const std::string &name) {
    for (size_t at; (at = text.find("\n" + name + "\n")) != std::string::npos;) {
        size_t end = text.find('\n', at + name.size() + 2);
        text.erase(at + 1, end - at);
    }
    return text;
}

// A stream of the first format (no model versions, no derating or count records) restores; a
// register whose value differs from its check entry fails the restore and is named.
TEST_F(SaveObject, OlderStreamsRestoreAndRegisterChecksFail) {
    TempDir dir;
    firstAtTheLoad(root, cpu);
    ASSERT_EQ(opProcessorPC(cpu[0]), 0x1018u);
    ASSERT_EQ(opProcessorStateSaveFile(cpu[0], dir.file("cpu.state").c_str()), NL_SAVE_OK);
    std::string saved = readFile(dir.file("cpu.state"));

    std::string first = replaced(saved, "VERSION\n3\n", "VERSION\n1\n");
    for (const char *name : {"MODEL_VERSION", "CORE2", "CORE3"}) {
        first = withoutValue(first, name);
    }
    ASSERT_EQ(first.find("CORE3"), std::string::npos);
    writeFile(dir.file("first.state"), first);
    EXPECT_EQ(opProcessorStateRestoreFile(cpu[1], dir.file("first.state").c_str()), NL_SAVE_OK);
    EXPECT_EQ(opProcessorPC(cpu[1]), 0x1018u);
    EXPECT_EQ(reg32(cpu[1], "t3"), 8u);

    // t1 holds 8; its check entry says 9.
    size_t check = saved.find("START_CHECK");
    ASSERT_NE(check, std::string::npos);
    std::string wrong = saved.substr(0, check) +
                        replaced(saved.substr(check), "\nt1\n00000008\n", "\nt1\n00000009\n");
    writeFile(dir.file("wrong.state"), wrong);
    nlSaveRestoreStatus status = NL_SAVE_OK;
    std::string output = captureStdout([&] {
        status = opProcessorStateRestoreFile(cpu[1], dir.file("wrong.state").c_str());
    });
    EXPECT_EQ(status, NL_SAVE_ERROR);
    EXPECT_NE(output.find("(PC_RESTORE_CHK) Register 't1' value mismatch after restore - "
                          "expected:0x00000009 actual:0x00000008"),
              std::string::npos)
        << output;
    // The rest of the restore went on.
    EXPECT_EQ(opProcessorPC(cpu[1]), 0x1018u);
}

TEST_F(SaveObject, AFailedStreamIsAnError) {
    TempDir dir;
    // A writer that refuses part way, and a file that cannot be made.
    byteStream refusing;
    refusing.failAfter = 10;
    EXPECT_EQ(opProcessorStateSave(cpu[0], writeBytes, &refusing), NL_SAVE_ERROR);
    byteStream memoryRefusing;
    memoryRefusing.failAfter = 3;
    EXPECT_EQ(opMemoryStateSave(ram[0], writeBytes, &memoryRefusing), NL_SAVE_ERROR);
    std::string missing = dir.file("no/such/dir/cpu.state");
    EXPECT_EQ(opProcessorStateSaveFile(cpu[0], missing.c_str()), NL_SAVE_ERROR);
    EXPECT_EQ(opMemoryStateRestoreFile(ram[0], missing.c_str()), NL_SAVE_ERROR);
    // A stream that ends early.
    byteStream whole;
    ASSERT_EQ(opMemoryStateSave(ram[0], writeBytes, &whole), NL_SAVE_OK);
    whole.bytes.resize(whole.bytes.size() / 2);
    EXPECT_EQ(opMemoryStateRestore(ram[1], readBytes, &whole), NL_SAVE_ERROR);
}

} // namespace
