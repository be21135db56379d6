// The debug interface's watchpoints: each operation makes or asks a watchpoint object of the
// memory model or the processor core; a watchpoint answers through its method table, and a
// question its table cannot answer gives none.
#include "session/debug_watch.h"

#include "common/message.h"
#include "platform/op_context.h"
#include "session/debug_watch_ext.h"
#include "session/runtime_control.h"
#include "session/session_ext.h"
#include "session/session_internal.h"

namespace {

// Buses and memories are both reduced to a memory domain, which lets one helper, memWatch, serve
// the two of them.
memDomain *busDomain(nlBusP bus) { return static_cast<memDomain *>(nlBusGetDomain(bus)); }
memDomain *memoryDomain(nlMemoryP memory) {
    return static_cast<memDomain *>(nlMemoryGetDomain(memory));
}

// Common path of the bus, memory and processor constructors. It asks for the processor to be
// mapped to its platform object before the callback sees it, and it passes neither a filter nor an
// excluded processor, so the watchpoint does not depend on who makes the access.
nlWatchpointP memWatch(uint32_t kind, memDomain *domain, uint64_t low, uint64_t high,
                       void *userData, nlMemWatchpointFn callback) {
    return sessExtMemWatchpointNew(kind, domain, low, high, callback, true, nullptr, nullptr,
                                   userData);
}

// The processor serves only to find the domain; it is not passed on as a filter. Another processor
// whose accesses go through the same domain can therefore trigger the watchpoint too, and
// opiWatchpointTriggeredBy is the way to learn which one did.
nlWatchpointP processorWatch(uint32_t kind, nlProcessorP processor, bool physical, uint64_t low,
                             uint64_t high, void *userData, nlMemWatchpointFn callback) {
    memDomain *domain = sessExtProcessorDataDomain(opiProcessorData(processor), physical);
    return memWatch(kind, domain, low, high, userData, callback);
}

// The triggered and global lists hang off the scheduler of a root module, so the list functions
// below come through here. The module is checked before its scheduler is asked for; keep that
// order.
pcSchedRoot *rootSched(nlModuleP root) {
    // nlDriverOf refuses a module that is not a root module.
    nlDriverOf(root);
    return nlRootSched(root);
}

} // namespace

// These definitions stand outside an extern "C" block but keep the C linkage of their earlier
// declarations in the header, so a function added here must be declared there as well.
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
// The physical flag picks the address space that low and high are read in: the external data
// domain when true, the processor's own data domain when false.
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

// Differs from memWatch in three ways: there is no callback, no mapping to a platform object, and
// the caller may confine the watchpoint to one processor or exclude one. With no callback to
// report a hit, the debugger can find it through the triggered list.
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
        // The code relies on the abort not returning, since kind has no value on this path.
        ZLK_ABORT("AddWatchpoint given illegal mode :%c", mode);
    }
    // The two words carry processor handles as plain integers, so 0 becomes a null pointer, which
    // means no filter and no exclusion.
    return sessExtMemWatchpointNew(kind, sessExtProcessorDataDomain(processor, physical), low,
                                   high, nullptr, false, reinterpret_cast<vmiProcessorP>(word1),
                                   reinterpret_cast<vmiProcessorP>(word2), nullptr);
}

// The register and mode go to the core unchanged. A null register is not refused here: with
// NL_RWP_CHANGE it makes exactly the call that opiProcessorModeWatchpointNew makes.
nlWatchpointP opiProcessorRegWatchpointNew(nlProcessorP processor, vmiRegInfoCP reg,
                                           uint32_t mode, void *userData,
                                           nlProcessorWatchpointFn callback) {
    return sessExtRegWatchpointNew(opiProcessorData(processor), reg, mode, callback, userData);
}
nlWatchpointP opiProcessorModeWatchpointNew(nlProcessorP processor, void *userData,
                                            nlProcessorWatchpointFn callback) {
    // The null register is what marks this as a watch on the processor's mode instead of on a
    // register.
    return sessExtRegWatchpointNew(opiProcessorData(processor), nullptr, NL_RWP_CHANGE, callback,
                                   userData);
}
nlWatchpointP opiProcessorExceptionWatchpointNew(nlProcessorP processor, void *userData,
                                                 nlProcessorWatchpointFn callback) {
    return sessExtExceptionWatchpointNew(opiProcessorData(processor), callback, userData);
}

// The flag telling whether the watchpoint has an address is dropped, so 0 can mean address zero or
// no address at all. Ask opiWatchpointType first where the difference matters.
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
// Null when the watchpoint's method table has no entry for a new value; check before reading
// through the pointer.
void *opiWatchpointRegCurrentValue(nlWatchpointP watchpoint) {
    return sessExtWatchpointNew(watchpoint);
}
void *opiWatchpointRegPreviousValue(nlWatchpointP watchpoint) {
    return sessExtWatchpointOld(watchpoint);
}
uint32_t opiWatchpointType(nlWatchpointP watchpoint) {
    uint32_t type = sessExtWatchpointType(watchpoint);
    // Types up to NL_WP_EXCEPTION pass unchanged; a larger one, such as NL_WP_EXCEPTION + 1, is
    // reported as NL_WP_MEM_READ, so callers never see a number outside the interface's range.
    return type <= NL_WP_EXCEPTION ? type : NL_WP_MEM_READ;
}
void *opiWatchpointUserData(nlWatchpointP watchpoint) {
    return sessExtWatchpointUserData(watchpoint);
}
nlProcessorP opiWatchpointTriggeredBy(nlWatchpointP watchpoint) {
    vmiProcessorP processor = sessExtWatchpointProcessor(watchpoint);
    // A watchpoint with no processor recorded has nobody to name.
    if (!processor) {
        return nullptr;
    }
    auto object = static_cast<nlObjectP>(sessExtUserObject(processor));
    // The user object is held untyped, so its type is checked before the cast; an object that is
    // not a processor gives null instead of a wrongly typed pointer.
    return opiObjectType(object) == NL_OBJ_PROCESSOR ? reinterpret_cast<nlProcessorP>(object)
                                                      : nullptr;
}
void opiWatchpointReset(nlWatchpointP watchpoint) { sessExtWatchpointReset(watchpoint); }
void opiWatchpointDelete(nlWatchpointP watchpoint) { sessExtWatchpointFree(watchpoint); }

// Keeps no position between calls: it returns the first entry of the triggered list each time, so
// the same watchpoint comes back for as long as it stays at the front.
nlWatchpointP opiRootModuleWatchpointNext(nlModuleP root) {
    return sessExtTriggeredNext(sessExtTriggeredList(rootSched(root)), nullptr);
}

nlWatchpointP nlTriggeredWatchpointFirst(vmiProcessorP processor, nlModuleP root) {
    wpListNode *list = sessExtTriggeredList(rootSched(root));
    for (nlWatchpointP wp = sessExtTriggeredNext(list, nullptr); wp;
         wp = sessExtTriggeredNext(list, wp)) {
        // A null processor accepts the first triggered watchpoint; otherwise entries of other
        // processors are passed over until one matches or the list ends.
        if (!processor || sessExtWatchpointProcessor(wp) == processor) {
            return wp;
        }
    }
    return nullptr;
}

// Takes no processor, so the step goes to the next entry in the list whichever processor it
// belongs to. A null previous starts from the first entry.
nlWatchpointP nlTriggeredWatchpointNext(nlModuleP root, nlWatchpointP previous) {
    return sessExtTriggeredNext(sessExtTriggeredList(rootSched(root)), previous);
}

wpListNode *opiWatchpointTriggeredList(nlModuleP root) {
    return sessExtTriggeredList(rootSched(root));
}
wpListNode *opiWatchpointGlobalList(nlModuleP root) { return sessExtGlobalList(rootSched(root)); }

// ---------------------------------------------------------------------------------------------
// The op layer.

#define OP_ENTRY(result, name, parameters, arguments)                                              \
    result op##name parameters {                                                                   \
        opEntryContext context("op" #name);                                                        \
        return opi##name arguments;                                                                \
    }
#include "platform/op_watchpoint_entries.def"
#undef OP_ENTRY
