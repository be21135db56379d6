// Shared between the harness's fake forwarders and its translator.
#pragma once

#include <cstdint>
#include <vector>

#include "core/pc_proc_core.h"
#include "core_harness.h"
#include "dict/dict_layout.h"

struct amBlockRequest;

namespace coretest {

// What the harness knows of a block beyond the record the stubs read.
struct BlockInfo {
    amBlock *block;
    std::vector<uint64_t> address;   // per instruction
    std::vector<uint32_t> nativeEnd; // per instruction: end offset of its code
    uint8_t *cell = nullptr;         // first indirect-jump cache cell
    bool perInstruction = false;     // counts one instruction at a time (alternatives)
};

struct FakeDomain {
    uint32_t bits;
    uint64_t mask;
    uint64_t asid;
    uint32_t asidChanges;
};

BlockInfo *blockInfo(amBlock *block);
amBlock *blockAtNative(const void *native);
amBlock *findBlock(amDict *dict, uint64_t address, uint8_t delayByte);
amBlock *translate(vmiProcessorP processor, amBlockRequest *request, const void *schedRoutine);
void resolveXRefs(amBlock *block);
uint64_t xrefTarget(const uint8_t *site);
void freeBlock(amBlock *block);
void tagBlock(amBlock *block);
void enterBlock(amBlock *block);
amDict *newDict(memDomain *code, memDomain *data, int32_t mode, uint32_t simAttrs);
amBlock *emptyBlock();
// Plants a call of a routine with the processor in the block being translated.
void emitProcessorCall(const void *routine, bool ends);

} // namespace coretest
