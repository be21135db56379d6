// The debug interface's watchpoints: each operation makes or asks a watchpoint object of the
// memory model or the processor core; a watchpoint answers through its method table, and a
// question its table cannot answer gives none.
#include "session/debug_watch.h"

#include "common/message.h"
#include "session/debug_watch_ext.h"
#include "session/runtime_control.h"
#include "session/session_ext.h"
#include "session/session_internal.h"

namespace {

memDomain *busDomain(nlBusP bus) { return static_cast<memDomain *>(nlBusGetDomain(bus)); }
memDomain *memoryDomain(nlMemoryP memory) {
    return static_cast<memDomain *>(nlMemoryGetDomain(memory));
}

nlWatchpointP memWatch(uint32_t kind, memDomain *domain, uint64_t low, uint64_t high,
                       void *userData, nlMemWatchpointFn callback) {
    return sessExtMemWatchpointNew(kind, domain, low, high, callback, true, nullptr, nullptr,
                                   userData);
}

nlWatchpointP processorWatch(uint32_t kind, nlProcessorP processor, bool physical, uint64_t low,
                             uint64_t high, void *userData, nlMemWatchpointFn callback) {
    memDomain *domain = sessExtProcessorDataDomain(opiProcessorData(processor), physical);
    return memWatch(kind, domain, low, high, userData, callback);
}

pcSchedRoot *rootSched(nlModuleP root) {
    // nlDriverOf refuses a module that is not a root module.
    nlDriverOf(root);
    return nlRootSched(root);
}

} // namespace

nlWatchpointP opiBusReadWatchpointNew(nlBusP bus, uint64_t low, uint64_t high, void *userData,
                                      nlMemWatchpointFn callback) {
    return memWatch(NL_WP_MEM_READ, busDomain(bus), low, high, userData, callback);
}
nlWatchpointP opiBusWriteWatchpointNew(nlBusP bus, uint64_t low, uint64_t high, void *userData,
                                       nlMemWatchpointFn callback) {
    return memWatch(NL_WP_MEM_WRITE, busDomain(bus), low, high, userData, callback);
}
nlWatchpointP opiBusAccessWatchpointNew(nlBusP bus, uint64_t low, uint64_t high, void *userData,
                                        nlMemWatchpointFn callback) {
    return memWatch(NL_WP_MEM_ACCESS, busDomain(bus), low, high, userData, callback);
}
nlWatchpointP opiMemoryReadWatchpointNew(nlMemoryP memory, uint64_t low, uint64_t high,
                                         void *userData, nlMemWatchpointFn callback) {
    return memWatch(NL_WP_MEM_READ, memoryDomain(memory), low, high, userData, callback);
}
nlWatchpointP opiMemoryWriteWatchpointNew(nlMemoryP memory, uint64_t low, uint64_t high,
                                          void *userData, nlMemWatchpointFn callback) {
    return memWatch(NL_WP_MEM_WRITE, memoryDomain(memory), low, high, userData, callback);
}
nlWatchpointP opiMemoryAccessWatchpointNew(nlMemoryP memory, uint64_t low, uint64_t high,
                                           void *userData, nlMemWatchpointFn callback) {
    return memWatch(NL_WP_MEM_ACCESS, memoryDomain(memory), low, high, userData, callback);
}
nlWatchpointP opiProcessorReadWatchpointNew(nlProcessorP processor, bool physical, uint64_t low,
                                            uint64_t high, void *userData,
                                            nlMemWatchpointFn callback) {
    return processorWatch(NL_WP_MEM_READ, processor, physical, low, high, userData, callback);
}
nlWatchpointP opiProcessorWriteWatchpointNew(nlProcessorP processor, bool physical, uint64_t low,
                                             uint64_t high, void *userData,
                                             nlMemWatchpointFn callback) {
    return processorWatch(NL_WP_MEM_WRITE, processor, physical, low, high, userData, callback);
}
nlWatchpointP opiProcessorAccessWatchpointNew(nlProcessorP processor, bool physical,
                                              uint64_t low, uint64_t high, void *userData,
                                              nlMemWatchpointFn callback) {
    return processorWatch(NL_WP_MEM_ACCESS, processor, physical, low, high, userData, callback);
}

nlWatchpointP nlWatchpointAdd(vmiProcessorP processor, uint8_t mode, uint64_t low,
                              uint64_t high, uint64_t word1, uint64_t word2, bool physical) {
    uint32_t kind;
    switch (mode) {
    case 'a':
        kind = NL_WP_MEM_ACCESS;
        break;
    case 'r':
        kind = NL_WP_MEM_READ;
        break;
    case 'w':
        kind = NL_WP_MEM_WRITE;
        break;
    default:
        ZLK_ABORT("AddWatchpoint given illegal mode :%c", mode);
    }
    return sessExtMemWatchpointNew(kind, sessExtProcessorDataDomain(processor, physical), low,
                                   high, nullptr, false, reinterpret_cast<vmiProcessorP>(word1),
                                   reinterpret_cast<vmiProcessorP>(word2), nullptr);
}

nlWatchpointP opiProcessorRegWatchpointNew(nlProcessorP processor, vmiRegInfoCP reg,
                                           uint32_t mode, void *userData,
                                           nlProcessorWatchpointFn callback) {
    return sessExtRegWatchpointNew(opiProcessorData(processor), reg, mode, callback, userData);
}
nlWatchpointP opiProcessorModeWatchpointNew(nlProcessorP processor, void *userData,
                                            nlProcessorWatchpointFn callback) {
    return sessExtRegWatchpointNew(opiProcessorData(processor), nullptr, NL_RWP_CHANGE, callback,
                                   userData);
}
nlWatchpointP opiProcessorExceptionWatchpointNew(nlProcessorP processor, void *userData,
                                                 nlProcessorWatchpointFn callback) {
    return sessExtExceptionWatchpointNew(opiProcessorData(processor), callback, userData);
}

uint64_t opiWatchpointAddressLo(nlWatchpointP watchpoint) {
    bool has;
    return sessExtWatchpointLow(watchpoint, &has);
}
uint64_t opiWatchpointAddressHi(nlWatchpointP watchpoint) {
    bool has;
    return sessExtWatchpointHigh(watchpoint, &has);
}
vmiRegInfoCP opiWatchpointReg(nlWatchpointP watchpoint) {
    return static_cast<vmiRegInfoCP>(sessExtWatchpointReg(watchpoint));
}
void *opiWatchpointRegCurrentValue(nlWatchpointP watchpoint) {
    return sessExtWatchpointNew(watchpoint);
}
void *opiWatchpointRegPreviousValue(nlWatchpointP watchpoint) {
    return sessExtWatchpointOld(watchpoint);
}
uint32_t opiWatchpointType(nlWatchpointP watchpoint) {
    uint32_t type = sessExtWatchpointType(watchpoint);
    return type <= NL_WP_EXCEPTION ? type : NL_WP_MEM_READ;
}
void *opiWatchpointUserData(nlWatchpointP watchpoint) {
    return sessExtWatchpointUserData(watchpoint);
}
nlProcessorP opiWatchpointTriggeredBy(nlWatchpointP watchpoint) {
    vmiProcessorP processor = sessExtWatchpointProcessor(watchpoint);
    if (!processor) {
        return nullptr;
    }
    auto object = static_cast<nlObjectP>(sessExtUserObject(processor));
    return opiObjectType(object) == NL_OBJ_PROCESSOR ? reinterpret_cast<nlProcessorP>(object)
                                                      : nullptr;
}
void opiWatchpointReset(nlWatchpointP watchpoint) { sessExtWatchpointReset(watchpoint); }
void opiWatchpointDelete(nlWatchpointP watchpoint) { sessExtWatchpointFree(watchpoint); }

nlWatchpointP opiRootModuleWatchpointNext(nlModuleP root) {
    return sessExtTriggeredNext(sessExtTriggeredList(rootSched(root)), nullptr);
}

nlWatchpointP nlTriggeredWatchpointFirst(vmiProcessorP processor, nlModuleP root) {
    wpListNode *list = sessExtTriggeredList(rootSched(root));
    for (nlWatchpointP wp = sessExtTriggeredNext(list, nullptr); wp;
         wp = sessExtTriggeredNext(list, wp)) {
        if (!processor || sessExtWatchpointProcessor(wp) == processor) {
            return wp;
        }
    }
    return nullptr;
}

nlWatchpointP nlTriggeredWatchpointNext(nlModuleP root, nlWatchpointP previous) {
    return sessExtTriggeredNext(sessExtTriggeredList(rootSched(root)), previous);
}

wpListNode *opiWatchpointTriggeredList(nlModuleP root) {
    return sessExtTriggeredList(rootSched(root));
}
wpListNode *opiWatchpointGlobalList(nlModuleP root) { return sessExtGlobalList(rootSched(root)); }

// ---------------------------------------------------------------------------------------------
// The op layer.

nlWatchpointP opBusReadWatchpointNew(nlBusP b, uint64_t l, uint64_t h, void *u,
                                     nlMemWatchpointFn c) {
    return opiBusReadWatchpointNew(b, l, h, u, c);
}
nlWatchpointP opBusWriteWatchpointNew(nlBusP b, uint64_t l, uint64_t h, void *u,
                                      nlMemWatchpointFn c) {
    return opiBusWriteWatchpointNew(b, l, h, u, c);
}
nlWatchpointP opBusAccessWatchpointNew(nlBusP b, uint64_t l, uint64_t h, void *u,
                                       nlMemWatchpointFn c) {
    return opiBusAccessWatchpointNew(b, l, h, u, c);
}
nlWatchpointP opMemoryReadWatchpointNew(nlMemoryP m, uint64_t l, uint64_t h, void *u,
                                        nlMemWatchpointFn c) {
    return opiMemoryReadWatchpointNew(m, l, h, u, c);
}
nlWatchpointP opMemoryWriteWatchpointNew(nlMemoryP m, uint64_t l, uint64_t h, void *u,
                                         nlMemWatchpointFn c) {
    return opiMemoryWriteWatchpointNew(m, l, h, u, c);
}
nlWatchpointP opMemoryAccessWatchpointNew(nlMemoryP m, uint64_t l, uint64_t h, void *u,
                                          nlMemWatchpointFn c) {
    return opiMemoryAccessWatchpointNew(m, l, h, u, c);
}
nlWatchpointP opProcessorReadWatchpointNew(nlProcessorP p, bool ph, uint64_t l, uint64_t h,
                                           void *u, nlMemWatchpointFn c) {
    return opiProcessorReadWatchpointNew(p, ph, l, h, u, c);
}
nlWatchpointP opProcessorWriteWatchpointNew(nlProcessorP p, bool ph, uint64_t l, uint64_t h,
                                            void *u, nlMemWatchpointFn c) {
    return opiProcessorWriteWatchpointNew(p, ph, l, h, u, c);
}
nlWatchpointP opProcessorAccessWatchpointNew(nlProcessorP p, bool ph, uint64_t l, uint64_t h,
                                             void *u, nlMemWatchpointFn c) {
    return opiProcessorAccessWatchpointNew(p, ph, l, h, u, c);
}
nlWatchpointP opProcessorRegWatchpointNew(nlProcessorP p, vmiRegInfoCP r, uint32_t m, void *u,
                                          nlProcessorWatchpointFn c) {
    return opiProcessorRegWatchpointNew(p, r, m, u, c);
}
nlWatchpointP opProcessorModeWatchpointNew(nlProcessorP p, void *u, nlProcessorWatchpointFn c) {
    return opiProcessorModeWatchpointNew(p, u, c);
}
nlWatchpointP opProcessorExceptionWatchpointNew(nlProcessorP p, void *u,
                                                nlProcessorWatchpointFn c) {
    return opiProcessorExceptionWatchpointNew(p, u, c);
}
uint64_t opWatchpointAddressLo(nlWatchpointP w) { return opiWatchpointAddressLo(w); }
uint64_t opWatchpointAddressHi(nlWatchpointP w) { return opiWatchpointAddressHi(w); }
vmiRegInfoCP opWatchpointReg(nlWatchpointP w) { return opiWatchpointReg(w); }
void *opWatchpointRegCurrentValue(nlWatchpointP w) { return opiWatchpointRegCurrentValue(w); }
void *opWatchpointRegPreviousValue(nlWatchpointP w) { return opiWatchpointRegPreviousValue(w); }
uint32_t opWatchpointType(nlWatchpointP w) { return opiWatchpointType(w); }
void *opWatchpointUserData(nlWatchpointP w) { return opiWatchpointUserData(w); }
nlProcessorP opWatchpointTriggeredBy(nlWatchpointP w) { return opiWatchpointTriggeredBy(w); }
void opWatchpointReset(nlWatchpointP w) { opiWatchpointReset(w); }
void opWatchpointDelete(nlWatchpointP w) { opiWatchpointDelete(w); }
nlWatchpointP opRootModuleWatchpointNext(nlModuleP r) { return opiRootModuleWatchpointNext(r); }
