// Functions a simulated program may call by name (_krv*) when Corvane intercepts are enabled:
// the core replaces the call of the program's stub by the engine function or action here.
#include "build_ext.h"
#include "platform/nl_build.h"

namespace {

// One row: result kind ('4' a 32-bit result, 0 none), symbol, argument letters ('p' the calling
// processor, 'a' an address), function or action code, flags.
struct nlPackageIntercept {
    uint64_t result;
    const char *symbol;
    const char *format;
    const void *function;
    uint64_t flags;
};
static_assert(sizeof(nlPackageIntercept) == 40, "intercept row");

constexpr uint64_t RESULT_32 = '4';
constexpr uint64_t FLAGS = 6;

enum : uintptr_t { ACTION_HALT = 1, ACTION_FINISH = 2, ACTION_MP_SYNC = 3, ACTION_MP_IDLE = 4 };

uint32_t processorId(vmiProcessorP processor) { return nlExtProcessorCPUId(processor); }

uint32_t instructionCount(vmiProcessorP processor) {
    return uint32_t(nlExtProcessorExactICount(processor));
}

uint32_t exchangeWords(vmiProcessorP processor, uint64_t first, uint64_t second) {
    return exchange(processor, first, second);
}

void report(vmiProcessorP processor) { nlExtProcessorDumpRegisters(processor); }

const void *action(uintptr_t code) { return reinterpret_cast<const void *>(code); }

const nlPackageIntercept corvaneIntercepts[] = {
    {RESULT_32, "_krvProcessorId", "p", reinterpret_cast<const void *>(processorId), FLAGS},
    {RESULT_32, "_krvProcessorInstructionCount", "p",
     reinterpret_cast<const void *>(instructionCount), FLAGS},
    {RESULT_32, "_krvExchange", "paa", reinterpret_cast<const void *>(exchangeWords), FLAGS},
    {0, "_krvReport", "p", reinterpret_cast<const void *>(report), FLAGS},
    {0, "_krvHalt", "", action(ACTION_HALT), FLAGS},
    {0, "_krvFinish", "", action(ACTION_FINISH), FLAGS},
    {0, "_krvMpSync", "", action(ACTION_MP_SYNC), FLAGS},
    {0, "_krvMpIdle", "", action(ACTION_MP_IDLE), FLAGS},
    {},
};

} // namespace

extern "C" {

const void *nlCorvaneIntercepts(void) { return corvaneIntercepts; }

bool exchange(vmiProcessorP vmiProc, uint64_t first, uint64_t second) {
    memDomainP domain = nlExtProcessorDataDomain(vmiProc);
    uint32_t a = 0;
    uint32_t b = 0;
    // A word that cannot be read is not swapped in: nothing is written then.
    if (!nlExtDomainRead(domain, first, &a, sizeof a) ||
        !nlExtDomainRead(domain, second, &b, sizeof b)) {
        return false;
    }
    nlExtDomainWrite(domain, first, &b, sizeof b);
    return nlExtDomainWrite(domain, second, &a, sizeof a);
}
}
