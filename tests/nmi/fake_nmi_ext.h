// Test stand-ins for the services behind the intermediate code's forwarders, with the state the
// tests set and inspect.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nmi/block_request.h"
#include "nmi/nmi_ext.h"

// A code block as the translator leaves it: the completed request and what was filled in.
struct FakeBlock {
    amBlockRequest request{};
    // The bytes from the start; a block continued through a jump back has some below it.
    uint8_t below[1024] = {};
    uint8_t fetched[1040] = {};
    std::vector<uint64_t> addresses;      // the address map
    std::vector<uint32_t> nativeOffsets;  // filled per instruction while sizing
    std::vector<std::string> nodes;       // the node list when its code was generated
    std::vector<nmiType> types;
    uint32_t nativeSize = 0;
    int32_t exitOffset = 0;
    bool completed = false;
    std::vector<uint8_t> native;
};

// A register of the processor's register map (for the instruction-attributes tests); its
// address is the register description the forwarders hand out.
struct FakeReg {
    const char *name;
    int64_t offset;
    uint32_t bits;
    uint64_t value;
    void *interceptContext = nullptr;
};

struct FakeNmi {
    // The register map; empty unless a test sets it (then descriptions inside it answer for
    // themselves, others as below). pcReg is the program counter's description.
    std::vector<FakeReg> regMap;
    const FakeReg *pcReg = nullptr;
    // Memory read by evaluated address expressions: address -> bytes.
    std::map<uint64_t, uint64_t> memory;
    uint32_t ibusBits = 32;
    uint32_t dbusBits = 32;
    uint32_t domainBits = 32;
    uint32_t instrBytes = 4; // the next instruction is this far on
    uint32_t paramIndex = 0;
    std::vector<uint32_t> paramBytes;
    uint32_t racxtFrees = 0;
    const char *procName = "cpu0";
    vmiProcessorP ancestors[4] = {};
    const pcFPUConfig *fpu = nullptr;
    bool perElementFlags = false;
    bool stickyFlags = false;
    void *asyncCB = (void *)0xa5a5;
    std::vector<std::pair<void *, uint64_t>> postMorphs;
    nmiSkipInfo skip = {};
    const char *disassembly = "";
    // The register description every lookup answers with.
    nmiRegDescCP regInfo = nullptr;
    uint32_t regBits = 32;
    const char *regName = "r1";
    nmiReg regDirect = {0, 0};
    const void *regReadCB = nullptr, *regWriteCB = nullptr;
    void *regReadRaw = nullptr, *regWriteRaw = nullptr;

    // Translation of whole blocks.
    nmiContext *context = nullptr;                 // the processor's context
    std::map<uint64_t, uint32_t> sizes;            // instruction sizes other than instrBytes
    std::function<bool(uint64_t pc, uint32_t dsDelta, bool first)> morph; // the model
    std::vector<uint64_t> morphed;                 // addresses given to the model, in order
    uint64_t nextBlock = 0;                        // start of the next translated block
    uint64_t executeLimit = 0;                     // lowers the block limit when not 0
    std::set<uint64_t> breakpoints;
    std::set<uint64_t> delaySlotBreakpoints;
    uint32_t simAttrs = 0;
    uint32_t addedSimAttrs = 0;
    uint32_t fetchType = 0;
    bool checkNative = false;
    uint32_t nodeBytes = 4;          // native size of every node
    nmiType longLabelsFor = NMI_LAST; // a node of this type asks for long labels once
    uint32_t restores = 0;
    uint64_t exactICount = 0;
    std::vector<std::unique_ptr<FakeBlock>> blocks;
    std::vector<const void *> mruSets; // the MRU sets of every instruction's range
    void *traceCallback = (void *)0x7ace;
    void *watchCallback = (void *)0x3a7c;
    void *validateVMMode = (void *)0x7a11;
    bool rootMemFence = false; // the scheduler root's own memory fence
};
extern FakeNmi fakeNmi;

FakeBlock *fakeBlock(amBlock *block);
i86RACxt *fakeAllocRACxt();
int64_t fakeCoreRegOffset(nmiCoreReg which);

// Delay-slot morphing: the test's callback morphs each delay-slot instruction.
struct FakeDriver {
    uint32_t slotsToMorph = 0;               // instructions the fake morphs
    void (*morphOne)(uint64_t pc) = nullptr; // emits the nodes of one instruction
    uint32_t calls = 0;
    uint8_t lastState = 0;
};
extern FakeDriver fakeDriver;
