// Test stand-ins for the services behind the intermediate code's forwarders, with the state the
// tests set and inspect.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "nmi/nmi_ext.h"

struct FakeNmi {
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
};
extern FakeNmi fakeNmi;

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
