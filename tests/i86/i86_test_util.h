// Helpers shared by the code generator's tests.
#pragma once

#include "i86/code_area.h"
#include "i86/code_buffer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    bool inMorphlib = false;
    int64_t keyOffsets[16] = {};
    std::vector<amBlock *> freed;
    std::vector<std::string> morphFunctions; // names of generated helper functions
};
extern FakeExtState fakeExt;

// Emits with the given code into a fresh buffer and returns the placed bytes.
std::vector<uint8_t> assemble(const std::function<void()> &emitter, i86PlatformData *pd = nullptr);

// Disassembles with binutils objdump; one normalised line ("mnemonic operands") per instruction.
std::vector<std::string> objdump(const std::vector<uint8_t> &bytes);

std::string hexBytes(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> parseHex(const std::string &text);
