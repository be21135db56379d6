// The peripheral engine's start-up settings.
#include "pse/pse.h"

#include "common/env.h"

namespace {

// Startup decodes one environment value into two shared flags, bit 0 for thread tracing and bit 1
// for library intercepts (3 sets both); the getters return false before pseInit runs.
struct pseStatics {
    bool traceThreads;
    bool interceptsFromLibrary;
};

pseStatics statics;

} // namespace

bool pseInit(void) {
    uint32_t debug = iGetEnvUns32(CORVANE_DBG_PSE);
    statics.traceThreads = (debug & 0x1) != 0;
    statics.interceptsFromLibrary = (debug & 0x2) != 0;
    return true;
}

bool pseTraceThreads(void) { return statics.traceThreads; }

bool pseInterceptsFromLibrary(void) { return statics.interceptsFromLibrary; }

uint32_t pseHeaderSize(void) { return PSE_HEADER_SIZE; }
