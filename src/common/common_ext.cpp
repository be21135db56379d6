#include "common/common_ext.h"

#include "common/message.h"

vmiProcessorP cmdExtSetCurrentProcessor(vmiProcessorP processor) {
    ZLK_ABORT("cmdExtSetCurrentProcessor: the processor core is not built");
}
