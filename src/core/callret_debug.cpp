// The return-address predictor's debug lines (CORVANE_DBG_CALL_RETURN): translated code reports
// each call with the block it expects to return to, and each return with the block the predictor
// offered and the address actually returned to. The bars show the call depth, at most 32.
#include <string>
#include <unordered_map>

#include "common/log.h"
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_ext.h"

namespace {

constexpr uint32_t MAX_DEPTH = 32;
constexpr uint64_t EMPTY_BLOCK_LOW = ~uint64_t(0);

std::unordered_map<vmiProcessorP, uint32_t> &depths() {
    static std::unordered_map<vmiProcessorP, uint32_t> d;
    return d;
}

uint64_t blockLow(void *block) {
    return block ? pcExtGetCodeBlockSimLow(static_cast<amBlock *>(block)) : EMPTY_BLOCK_LOW;
}

} // namespace

void pcStubTraceCall(vmiProcessorP processor, void *block) {
    if (!iEnabled()) {
        return;
    }
    uint32_t &depth = depths()[processor];
    if (depth < MAX_DEPTH) {
        depth++;
    }
    std::string bars(depth, '|');
    uint64_t pc = pcGetPC(processor, nullptr);
    uint64_t hint = blockLow(block);
    if (hint == EMPTY_BLOCK_LOW) {
        ipcTrace("%s 0x%lx: CALL (uninitialized)\n", bars.c_str(), (unsigned long)pc);
    } else {
        ipcTrace("%s 0x%lx: CALL hint=0x%lx\n", bars.c_str(), (unsigned long)pc,
                 (unsigned long)hint);
    }
}

void pcStubTraceReturn(vmiProcessorP processor, uint64_t block, uint64_t target) {
    if (!iEnabled()) {
        return;
    }
    uint32_t &depth = depths()[processor];
    std::string bars(depth, '|');
    uint64_t pc = pcGetPC(processor, nullptr);
    uint64_t hint = blockLow(reinterpret_cast<void *>(block));
    if (hint == target) {
        ipcTrace("%s 0x%lx: RETURN 0x%lx\n", bars.c_str(), (unsigned long)pc,
                 (unsigned long)target);
    } else if (hint == EMPTY_BLOCK_LOW) {
        ipcTrace("%s 0x%lx: RETURN 0x%lx (uninitialized)\n", bars.c_str(), (unsigned long)pc,
                 (unsigned long)target);
    } else {
        ipcTrace("%s 0x%lx: RETURN 0x%lx (*** mismatch block=0x%lx ***)\n", bars.c_str(),
                 (unsigned long)pc, (unsigned long)target, (unsigned long)hint);
    }
    if (depth) {
        depth--;
    }
}
