// Test stand-in for the processor core behind the foundation's forwarders.
#include "common/common_ext.h"

namespace {
thread_local vmiProcessorP current = nullptr;
}

vmiProcessorP cmdExtSetCurrentProcessor(vmiProcessorP processor) {
    vmiProcessorP previous = current;
    current = processor;
    return previous;
}
