/*
 * Passes the call straight on, so callers here need no core header.
 */
#include "common/common_ext.h"

#include "core/pc_core.h"

vmiProcessorP cmdExtSetCurrentProcessor(vmiProcessorP processor) {
    return pcSetCurrentProcessor(processor);
}
