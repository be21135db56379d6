// The processor core's test harness: a fake translation cache and memory behind the core's
// forwarders (fake_pc_ext.cpp), a small hand assembler that translates a tiny test instruction
// set into real x86-64 code laid out as the code generator lays out blocks (counting exits,
// unresolved and resolved direct jumps, indirect jumps through a per-site cache cell, immediate
// returns, helper calls), and test models built on it: one that translates and one that
// simulates itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/pc_core.h"

struct amBlock;
struct amBlockRequest;
struct amDict;

namespace coretest {

// ---------------------------------------------------------------------------------------------
// The test instruction set: 4 bytes per instruction, byte 0 the opcode, byte 1 a register
// (0-7), bytes 2-3 a 16-bit immediate (signed for ADDI and LI, an address otherwise).

enum Op : uint8_t {
    OP_ADDI = 0x01,  // r += imm
    OP_LI = 0x02,    // r = imm
    OP_J = 0x03,     // pc = imm (direct jump)
    OP_JR = 0x04,    // pc = r (indirect jump)
    OP_EXIT = 0x05,  // stop with EXIT
    OP_HALT = 0x06,  // stop with HALT; resumes with the next instruction
    OP_CALLH = 0x07, // call test helper imm with the processor
    OP_FPSET = 0x08, // load an odd guest FP state (unmasked exceptions, odd rounding)
    OP_NOP = 0x09,
    OP_BNEZ = 0x0a,  // if r != 0 pc = imm
};

uint32_t insn(Op op, uint32_t reg = 0, uint32_t imm = 0);

// The model state above the handle: eight 64-bit registers.
struct TestState {
    uint64_t r[8];
    uint64_t helperCalls;
};

// Helpers that OP_CALLH calls (index = immediate).
using Helper = void (*)(vmiProcessorP processor);
void setHelper(uint32_t index, Helper helper);

// The guest FP state OP_FPSET loads.
constexpr uint32_t GUEST_MXCSR = 0x6000;  // every exception unmasked, round toward zero
constexpr uint16_t GUEST_X87CW = 0x0c2f;  // underflow unmasked, single precision, toward zero

// ---------------------------------------------------------------------------------------------
// Guest memory: executable words at addresses; fetches outside them are unmapped, addresses
// marked uninitialised report permission 3.

struct Guest {
    std::map<uint64_t, uint32_t> words;
    std::map<uint64_t, uint32_t> noExecute; // address -> permission code 2 or 3
    void load(uint64_t address, const std::vector<uint32_t> &program);
};
Guest &guest();

// ---------------------------------------------------------------------------------------------
// The fake translation cache.

struct Stats {
    uint32_t translations = 0;    // blocks translated (alternatives included)
    uint32_t alternatives = 0;
    uint32_t schedBlocks = 0;
    uint32_t resolutions = 0;     // direct jump sites patched
    uint32_t blocksFreed = 0;
    uint32_t blocksTagged = 0;
    uint32_t segvCalls = 0;       // fetch-fault calls planted
    uint32_t processorCalls = 0;  // other calls of core routines planted
    uint32_t atomics = 0;         // instructions made synchronous
};
Stats &stats();
// Forgets every block and statistic (between tests).
void resetTranslationCache();
// Blocks of the cache whose start is the address (master translations first).
std::vector<amBlock *> blocksAt(uint64_t address);
// The per-site cache cell of the first indirect jump translated in a block, and its content.
amBlock *indirectCacheCell(amBlock *block);
// The fake translator's instruction-attribute query; without one it ends the run.
using InstructionAttrsFn = void *(*)(vmiProcessorP processor, amBlockRequest *request,
                                     uint32_t kind, uint32_t flags);
InstructionAttrsFn &instructionAttrsHook();
// Instructions per block before a fall-through exit.
void setMaxBlockInstructions(uint32_t count);
// Indirect jumps through the stubs for 64-bit targets even in a 32-bit dictionary.
void setWideIndirectStubs(bool wide);

// ---------------------------------------------------------------------------------------------
// Models and processors.

const pcIASAttrs *translatedModel();
const pcIASAttrs *simulatedModel();

// The simulated model: every instruction just counts; `haltAt` makes it stop with HALT when
// its count reaches that value.
struct SimulatedState {
    uint64_t executed;
    uint64_t haltAt;
};

// A scheduler root with one processor of the model, and the core's set-up done once.
struct Platform {
    explicit Platform(const pcIASAttrs *model, uint32_t addressBits = 32);
    ~Platform();
    pcSchedRoot *root;
    vmiProcessorP cpu;
    TestState &state() const { return *reinterpret_cast<TestState *>(cpu); }
};

// The simulator's FP environment at the time the harness started (what C must run under).
uint32_t engineMXCSR();
uint16_t engineX87CW();
// What a helper last saw of the host FP environment.
struct FPSeen {
    uint32_t mxcsr;
    uint16_t x87cw;
    uint32_t calls;
    uint32_t violations; // C code of the harness that ran under a guest FP environment
};
FPSeen &fpSeen();
void recordFP();

} // namespace coretest
