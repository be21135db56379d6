// The debug interface's watchpoints on the memory model's and the processor core's objects.
#include "session/debug_watch_ext.h"

#include "core/pc_core.h"
#include "core/pc_sched.h"
#include "core/pc_trace.h"
#include "memory/watchpoint.h"

namespace {

vmiProcessorP userObject(vmiProcessorP processor) {
    return static_cast<vmiProcessorP>(pcGetUserObject(processor));
}

} // namespace

nlWatchpointP sessExtMemWatchpointNew(uint32_t kind, memDomain *domain, uint64_t low,
                                      uint64_t high, nlMemWatchpointFn callback, bool mapObject,
                                      vmiProcessorP filter, vmiProcessorP excluded,
                                      void *userData) {
    // The callback takes the platform object where the memory model passes the processor.
    auto notifier = reinterpret_cast<memWatchNotifierFn>(callback);
    memWatchProcessorMapFn map = mapObject ? userObject : nullptr;
    switch (kind) {
    case WP_MEM_READ:
        return memAddReadWatchPoint(domain, low, high, notifier, map, filter, excluded, userData);
    case WP_MEM_WRITE:
        return memAddWriteWatchPoint(domain, low, high, notifier, map, filter, excluded, userData);
    default:
        return memAddAccessWatchPoint(domain, low, high, notifier, map, filter, excluded,
                                      userData);
    }
}

memDomain *sessExtProcessorDataDomain(vmiProcessorP processor, bool physical) {
    return physical ? pcGetExternalDataDomain(processor) : pcGetDataDomain(processor);
}

nlWatchpointP sessExtRegWatchpointNew(vmiProcessorP processor, vmiRegInfoCP reg, uint32_t kind,
                                      nlProcessorWatchpointFn callback, void *userData) {
    return pcAddRegisterWatchpoint(processor, reg, reinterpret_cast<pcWatchChangeFn>(callback),
                                   pcGetUserObject, kind, userData);
}

nlWatchpointP sessExtExceptionWatchpointNew(vmiProcessorP processor,
                                            nlProcessorWatchpointFn callback, void *userData) {
    return pcAddExceptionWatchpoint(processor, reinterpret_cast<pcWatchChangeFn>(callback),
                                    pcGetUserObject, userData);
}

uint64_t sessExtWatchpointLow(nlWatchpointP wp, bool *has) {
    *has = wp->methods->getLowAddress;
    return *has ? wp->methods->getLowAddress(wp) : 0;
}
uint64_t sessExtWatchpointHigh(nlWatchpointP wp, bool *has) {
    *has = wp->methods->getHighAddress;
    return *has ? wp->methods->getHighAddress(wp) : 0;
}
void *sessExtWatchpointReg(nlWatchpointP wp) {
    return wp->methods->getRegInfo ? wp->methods->getRegInfo(wp) : nullptr;
}
void *sessExtWatchpointNew(nlWatchpointP wp) {
    return wp->methods->getNewValue ? wp->methods->getNewValue(wp) : nullptr;
}
void *sessExtWatchpointOld(nlWatchpointP wp) {
    return wp->methods->getOldValue ? wp->methods->getOldValue(wp) : nullptr;
}
uint32_t sessExtWatchpointType(nlWatchpointP wp) { return wp->type; }
void *sessExtWatchpointUserData(nlWatchpointP wp) { return wp->userData; }
vmiProcessorP sessExtWatchpointProcessor(nlWatchpointP wp) { return wp->processor; }
void sessExtWatchpointReset(nlWatchpointP wp) { wpResetTriggeredWatchpoint(wp); }
void sessExtWatchpointFree(nlWatchpointP wp) { wpFree(wp); }

wpListNode *sessExtTriggeredList(pcSchedRoot *sched) {
    return static_cast<wpListNode *>(pcGetTriggeredList(sched));
}
wpListNode *sessExtGlobalList(pcSchedRoot *sched) {
    return static_cast<wpListNode *>(pcGetGlobalList(sched));
}

nlWatchpointP sessExtTriggeredNext(wpListNode *list, nlWatchpointP previous) {
    wpListNode *node = previous ? previous->triggeredNode.next : list->next;
    return node && node != list ? static_cast<nlWatchpointP>(node->owner) : nullptr;
}
