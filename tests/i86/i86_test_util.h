// Helpers shared by the code generator's tests.
#pragma once

#include "i86/code_area.h"
#include "i86/code_buffer.h"

#include "fake_decode.h"
#include "fake_morphlib.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

// Fake translation-cache block.
struct amBlock {
    void *natMem = nullptr;
    uint32_t natSize = 0;
    bool active = false; // a processor runs inside it
    i86PlatformData *pd = nullptr;
    int freedReason = -1;
};

// State the fake forwarders read.
struct FakeExtState {
    int64_t keyOffsets[16] = {};
    std::vector<amBlock *> freed;
    uint64_t exactICount = 0;
    bool longLabels = false; // a label asked for long jumps
};
extern FakeExtState fakeExt;

// Emits with the given code into a fresh buffer and returns the placed bytes.
std::vector<uint8_t> assemble(const std::function<void()> &emitter, i86PlatformData *pd = nullptr);

// Disassembles with binutils objdump; one normalised line ("mnemonic operands") per instruction.
std::vector<std::string> objdump(const std::vector<uint8_t> &bytes,
                                 std::vector<unsigned> *offsets = nullptr);

// Builds the host decoder once, on the fake decode tables.
void ensureHostDecoder();

// A death test that also sees what the dying child printed through the message output (stdout).
#define I86_EXPECT_DEATH(statement, regex)                                                         \
    EXPECT_DEATH(                                                                                  \
        {                                                                                          \
            dup2(2, 1);                                                                            \
            statement;                                                                             \
        },                                                                                         \
        regex)

// Sets (or with nullptr unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    bool had_;
    std::string old_;
};

// Runs fn with standard output captured and returns what it printed.
std::string captureStdout(const std::function<void()> &fn);

// Runs i86Init once with null callbacks on the fake forwarders (morph library, decode tables).
void ensureI86Init();

std::string hexBytes(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> parseHex(const std::string &text);
