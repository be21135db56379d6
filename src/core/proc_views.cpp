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

namespace {

// A model's call that may run platform code, and through it other processors: the current
// processor's resume state is kept aside for the duration, its FP environment made the
// simulator's, and it is made current again when the call switched processors.
template <class Call> void callOut(Call call) {
    vmiProcessorP current = pcGetCurrentProcessor();
    pcProcCore *core = current ? pcGetProcCore(current) : nullptr;
    if (core) {
        if (core->resumeNesting++ == 0) {
            core->ownResume = *core->liveResume;
        }
        pcEnterProtectedRegion(current);
    }
    call();
    if (core) {
        if (--core->resumeNesting == 0) {
            *core->liveResume = core->ownResume;
        }
        vmiProcessorP now = pcGetCurrentProcessor();
        if (now != current) {
            pcResumeScheduleProcessor(current, now);
        }
        pcExitProtectedRegion(current);
    }
}

} // namespace

void pcTriggerViewEvent(vmiViewEventP event) {
    callOut([event] { pcExtTriggerViewEvent(event); });
}

void pcWriteNet(vmiProcessorP processor, uint32_t netPort, uint64_t value, void *argument) {
    // Nets carry 32-bit values from models.
    callOut([=] { pcExtWriteNet(processor, netPort, uint32_t(value), argument); });
}

void pcSetTraceLowPC(vmiProcessorP processor, uint64_t pc) { pcInfo(processor)->traceLowPC = pc; }
void pcSetTraceHighPC(vmiProcessorP processor, uint64_t pc) { pcInfo(processor)->traceHighPC = pc; }
void pcSetTraceOnPC(vmiProcessorP processor, uint64_t pc) { pcTraceSetOnOffPC(processor, pc, true); }
void pcSetTraceOffPC(vmiProcessorP processor, uint64_t pc) { pcTraceSetOnOffPC(processor, pc, false); }
