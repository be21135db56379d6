// Entry points of the core that serve tracing. Until it exists a processor has no trace to
// install; switching tracing on needs the tracing itself and ends the run.
#include "common/message.h"
#include "core/sched_proc.h"

void pcInstallTrace(vmiProcessorP) {}

void pcSetTraceOn(vmiProcessorP, uint64_t, uint32_t) {
    ZLK_ABORT("%s", "pcSetTraceOn: instruction tracing is not available");
}

void pcSetTraceOff(vmiProcessorP, uint64_t) {
    ZLK_ABORT("%s", "pcSetTraceOff: instruction tracing is not available");
}
