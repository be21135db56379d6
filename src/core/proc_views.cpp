// A processor's view object and view events, and the settings of its traced PC range.
#include "core/pc_core_info.h"
#include "core/trace_internal.h"
#include "vmi/ext/harness_extern.h"

void *pcGetViewObject(vmiProcessorP processor) { return pcInfo(processor)->viewObject; }
void pcSetViewObject(vmiProcessorP processor, void *object) { pcInfo(processor)->viewObject = object; }

void pcUpdateExceptionEvent(vmiProcessorP processor, vmiViewEventP event, bool on) {
    pcInfo(processor)->exceptionEvent = on ? event : nullptr;
}
void pcUpdateModeSwitchEvent(vmiProcessorP processor, vmiViewEventP event, bool on) {
    pcInfo(processor)->modeSwitchEvent = on ? event : nullptr;
}

void pcTriggerViewEvent(vmiViewEventP event) {
    vmiProcessorP current = pcGetCurrentProcessor();
    if (current) {
        pcEnterProtectedRegion(current);
    }
    pcExtTriggerViewEvent(event);
    if (current) {
        pcExitProtectedRegion(current);
    }
}

void pcSetTraceLowPC(vmiProcessorP processor, uint64_t pc) { pcInfo(processor)->traceLowPC = pc; }
void pcSetTraceHighPC(vmiProcessorP processor, uint64_t pc) { pcInfo(processor)->traceHighPC = pc; }
void pcSetTraceOnPC(vmiProcessorP processor, uint64_t pc) { pcTraceSetOnOffPC(processor, pc, true); }
void pcSetTraceOffPC(vmiProcessorP processor, uint64_t pc) { pcTraceSetOnOffPC(processor, pc, false); }
