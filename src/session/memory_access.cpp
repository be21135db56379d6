// Run-time memory and bus access: reads and writes through buses, memories and processors,
// monitors of accesses, aborts raised from memory callbacks, remapping of buses and diagnostic
// levels. Accesses made here nest: one made from a callback of another keeps the outer one's
// memory-ok flag intact.
#include <cstring>

#include "common/message.h"
#include "platform/nl_enums.h"
#include "platform/nl_pool.h"
#include "platform/nl_root.h"
#include "platform/nl_runtime.h"
#include "session/runtime_access_ext.h"

namespace {

// Cleared by the abort functions while an access of this interface is in progress.
bool memoryOk = true;

// Sets the flag for one access and restores the outer value on every exit.
class accessScope {
  public:
    // Suppose an outer access has been aborted and its callback starts another: the inner one
    // begins with true, and the destructor puts back the outer false.
    accessScope() : saved_(memoryOk) { memoryOk = true; }
    ~accessScope() { memoryOk = saved_; }
    // A copy would restore the saved value a second time, at the wrong moment, so copying is ruled
    // out.
    accessScope(const accessScope &) = delete;
    accessScope &operator=(const accessScope &) = delete;

    // The access is made while the argument is evaluated, before memoryOk is read here, so an
    // abort raised during it turns a completed access into a failed one.
    bool ok(bool done) const { return done && memoryOk; }

  private:
    bool saved_;
};

constexpr uint32_t MAX_OBJECT_BYTES = 0x8000;

// Accesses without a processor are allowed and reach the runtime with a null handle.
vmiProcessorP handleOf(nlProcessorP processor) {
    return processor ? static_cast<vmiProcessorP>(processor->vmiProc) : nullptr;
}

// These two accessors share one shape so that the monitor macros below can take either as their
// domainOf argument.
void *busDomain(nlBusP bus) { return bus->domain; }
void *memoryDomain(nlMemoryP memory) { return memory->domain; }

// Whether the bytes of each object must be reversed to give the order asked for.
bool needsSwap(nlProcessorP processor, uint32_t hostEndian) {
    uint32_t wanted;
    switch (hostEndian) {
    // Host order is handled as little endian, so this code expects a little-endian host. Asking
    // for big on a little-endian processor gives a swap; asking for little on it gives none.
    case NL_HOSTENDIAN_HOST:
    case NL_HOSTENDIAN_LITTLE:
        wanted = NL_ENDIAN_LITTLE;
        break;
    case NL_HOSTENDIAN_BIG:
        wanted = NL_ENDIAN_BIG;
        break;
    // Other values ask for no conversion, and the bytes pass through in the processor's order.
    default:
        return false;
    }
    return wanted != opiProcessorEndian(processor, true);
}

// The checks shared by processor reads and writes; false (with the message) refuses the access.
bool objectSizeAllowed(bool swap, uint32_t objectBytes) {
    // The limit of 8 is the size of the temporary in processorTransfer and must change together
    // with it. Without a swap, an object of 16 bytes is accepted, up to MAX_OBJECT_BYTES.
    if (swap && objectBytes > 8) {
        iMessage("E", "OP_ESS", "%s: Cannot change the endian of an object of %u bytes",
                 opiGetContext(), objectBytes);
        return false;
    }
    if (objectBytes > MAX_OBJECT_BYTES) {
        iMessage("E", "OP_ESS", "%s: object size %u is larger than the maximum of %u",
                 opiGetContext(), objectBytes, MAX_OBJECT_BYTES);
        return false;
    }
    return true;
}

// Debug accesses are addressed by the processor handle alone, while ordinary ones go through the
// processor's data domain.
bool processorAccess(nlProcessorP processor, uint64_t address, uint8_t *buffer, bool write,
                     uint32_t bytes, bool debug) {
    vmiProcessorP handle = handleOf(processor);
    if (debug) {
        return write ? rtExtDomainWriteDebug(handle, address, buffer, bytes)
                     : rtExtDomainReadDebug(handle, address, buffer, bytes);
    }
    void *domain = rtExtDataDomain(handle);
    return write ? rtExtDomainWrite(domain, handle, address, buffer, bytes)
                 : rtExtDomainRead(domain, handle, address, buffer, bytes);
}

// Common path of opiProcessorRead and opiProcessorWrite. Data that needs no reordering moves in
// one access; otherwise each object is reversed and accessed separately, so callbacks may see
// several small accesses instead of a single large one.
bool processorTransfer(nlProcessorP processor, uint64_t address, uint8_t *buffer,
                       uint32_t objectBytes, uint32_t objects, bool debug, uint32_t hostEndian,
                       bool write) {
    accessScope scope;
    bool swap = needsSwap(processor, hostEndian);
    if (!objectSizeAllowed(swap, objectBytes)) {
        return false;
    }
    // Single bytes have no order to change, so they take the direct path too. Three objects of 4
    // bytes become one access of 12 bytes.
    if (!swap || objectBytes == 1) {
        return scope.ok(processorAccess(processor, address, buffer, write,
                                        objectBytes * objects, debug));
    }
    // A converted transfer of no objects counts as failed, since nothing was accessed.
    bool done = objects != 0;
    // The first failing object ends the loop; the objects before it have already been transferred
    // and are not undone.
    for (uint32_t i = 0; done && i < objects; i++) {
        uint8_t object[8];
        // Widening the index first keeps the offset from wrapping at 32 bits; the address below is
        // formed the same way.
        uint8_t *place = buffer + uint64_t(i) * objectBytes;
        // For a 4-byte object, 11 22 33 44 in the caller's buffer is sent as 44 33 22 11.
        if (write) {
            for (uint32_t b = 0; b < objectBytes; b++) {
                object[b] = place[objectBytes - 1 - b];
            }
        }
        done = processorAccess(processor, address + uint64_t(i) * objectBytes, object, write,
                               objectBytes, debug);
        // The caller's bytes are replaced only after this object was read successfully, so a
        // failed read leaves its place in the buffer as it was.
        if (done && !write) {
            for (uint32_t b = 0; b < objectBytes; b++) {
                place[b] = object[objectBytes - 1 - b];
            }
        }
    }
    // One scope spans the whole loop, so an abort on any object fails the transfer even if the
    // runtime reported success for each one.
    return scope.ok(done);
}

enum : uint32_t { MONITOR_READ, MONITOR_WRITE, MONITOR_FETCH };

// Adding and deleting share this path and hand over the same arguments, differing only in the
// flag. The cast switches off type checking, so nlMonitorFn and rtExtMonitorFn must keep
// compatible signatures.
void monitor(bool add, uint32_t kind, void *domain, nlProcessorP processor, uint64_t low,
             uint64_t high, nlMonitorFn callback, void *userData) {
    rtExtMonitor(add, kind, domain, handleOf(processor), low, high,
                 reinterpret_cast<rtExtMonitorFn>(callback), userData, opiGetContext());
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Reads and writes.

bool opiBusRead(nlBusP bus, nlProcessorP processor, uint64_t address, void *buffer,
                uint32_t bytes) {
    // The scope has to be opened before the access; otherwise an abort from a callback would be
    // lost or would clear the flag of an outer access.
    accessScope scope;
    return scope.ok(rtExtDomainRead(busDomain(bus), handleOf(processor), address, buffer, bytes));
}
bool opiBusWrite(nlBusP bus, nlProcessorP processor, uint64_t address, const void *buffer,
                 uint32_t bytes) {
    accessScope scope;
    return scope.ok(
        rtExtDomainWrite(busDomain(bus), handleOf(processor), address, buffer, bytes));
}
// The offset counts from the start of the memory, whereas the domain is addressed absolutely: with
// addrLo 0x1000, offset 0x20 reads at 0x1020. No processor is named as the origin of the access.
bool opiMemoryRead(nlMemoryP memory, uint64_t offset, void *buffer, uint32_t bytes) {
    accessScope scope;
    return scope.ok(rtExtDomainRead(memoryDomain(memory), nullptr, memory->addrLo + offset,
                                    buffer, bytes));
}
// Offsets are translated as in opiMemoryRead, by adding addrLo.
bool opiMemoryWrite(nlMemoryP memory, uint64_t offset, const void *buffer, uint32_t bytes) {
    accessScope scope;
    return scope.ok(rtExtDomainWrite(memoryDomain(memory), nullptr, memory->addrLo + offset,
                                     buffer, bytes));
}
bool opiProcessorRead(nlProcessorP processor, uint64_t address, void *buffer,
                      uint32_t objectBytes, uint32_t objects, bool debug, uint32_t hostEndian) {
    return processorTransfer(processor, address, static_cast<uint8_t *>(buffer), objectBytes,
                             objects, debug, hostEndian, false);
}
bool opiProcessorWrite(nlProcessorP processor, uint64_t address, const void *buffer,
                       uint32_t objectBytes, uint32_t objects, bool debug, uint32_t hostEndian) {
    // A converted write reverses into a temporary; the caller's buffer is not changed.
    return processorTransfer(processor, address,
                             static_cast<uint8_t *>(const_cast<void *>(buffer)), objectBytes,
                             objects, debug, hostEndian, true);
}

// Meant to be called from a memory callback. Clearing the flag makes the access in progress return
// false, whatever its runtime call reports. With no access in progress the cleared flag does not
// spoil later ones, as each scope sets it anew.
void opiProcessorReadAbort(nlProcessorP processor, uint64_t address) {
    memoryOk = false;
    rtExtReadAbort(handleOf(processor), address);
}
// Shares the flag with opiProcessorReadAbort, so the enclosing access fails whether it was a read
// or a write; only the runtime is told which kind was aborted.
void opiProcessorWriteAbort(nlProcessorP processor, uint64_t address) {
    memoryOk = false;
    rtExtWriteAbort(handleOf(processor), address);
}

// ---------------------------------------------------------------------------------------------
// Monitors.

#define NL_MONITOR_DEFS(Object, Kind, KIND, domainOf)                                              \
    void opi##Object##Kind##MonitorAdd(nl##Object##P object, nlProcessorP processor, uint64_t low, \
                                       uint64_t high, nlMonitorFn callback, void *userData) {      \
        monitor(true, KIND, domainOf(object), processor, low, high, callback, userData);           \
    }                                                                                              \
    void opi##Object##Kind##MonitorDelete(nl##Object##P object, nlProcessorP processor,            \
                                          uint64_t low, uint64_t high, nlMonitorFn callback,       \
                                          void *userData) {                                        \
        monitor(false, KIND, domainOf(object), processor, low, high, callback, userData);          \
    }
// Each line defines an Add and a Delete function, for example opiBusReadMonitorAdd and
// opiBusReadMonitorDelete. The names are pasted together, so a text search for them does not find
// these definitions.
NL_MONITOR_DEFS(Bus, Read, MONITOR_READ, busDomain)
NL_MONITOR_DEFS(Bus, Write, MONITOR_WRITE, busDomain)
NL_MONITOR_DEFS(Bus, Fetch, MONITOR_FETCH, busDomain)
NL_MONITOR_DEFS(Memory, Read, MONITOR_READ, memoryDomain)
NL_MONITOR_DEFS(Memory, Write, MONITOR_WRITE, memoryDomain)
NL_MONITOR_DEFS(Memory, Fetch, MONITOR_FETCH, memoryDomain)
#undef NL_MONITOR_DEFS

#define NL_PROCESSOR_MONITOR_DEFS(Kind, KIND)                                                      \
    void opiProcessor##Kind##MonitorAdd(nlProcessorP processor, uint64_t low, uint64_t high,       \
                                        nlMonitorFn callback, void *userData) {                    \
        monitor(true, KIND, rtExtDataDomain(handleOf(processor)), processor, low, high, callback,  \
                userData);                                                                         \
    }                                                                                              \
    void opiProcessor##Kind##MonitorDelete(nlProcessorP processor, uint64_t low, uint64_t high,    \
                                           nlMonitorFn callback, void *userData) {                 \
        monitor(false, KIND, rtExtDataDomain(handleOf(processor)), processor, low, high, callback, \
                userData);                                                                         \
    }
NL_PROCESSOR_MONITOR_DEFS(Read, MONITOR_READ)
NL_PROCESSOR_MONITOR_DEFS(Write, MONITOR_WRITE)
NL_PROCESSOR_MONITOR_DEFS(Fetch, MONITOR_FETCH)
#undef NL_PROCESSOR_MONITOR_DEFS

// ---------------------------------------------------------------------------------------------
// Remapping and invalidation.

void opiBusFlush(nlBusP bus, uint64_t low, uint64_t high) {
    rtExtInvalidateCode(busDomain(bus), low, high);
}
// Works on the scheduler of the whole platform, so the call first climbs to the root module; a
// module without a recorded root stands for itself. Without root data the scheduler passed on is
// null.
void opiMemoryNativeFlush(nlModuleP module, void *hostAddress, uint64_t bytes) {
    nlModuleP root = module->rootModule ? module->rootModule : module;
    auto sched = static_cast<pcSchedRoot *>(root->rootData ? root->rootData->schedRoot : nullptr);
    rtExtInvalidateNativeCode(sched, hostAddress, bytes);
}
// Only the start of the slave range is given, because its length follows from the master range.
bool opiDynamicBridge(nlBusP masterBus, nlBusP slaveBus, uint64_t masterLow, uint64_t masterHigh,
                      uint64_t slaveLow) {
    return rtExtDefineBridge(busDomain(masterBus), busDomain(slaveBus), masterLow, masterHigh,
                             slaveLow);
}
// The master bus and range are enough to name the bridge, so the slave side is not needed again.
bool opiDynamicUnbridge(nlBusP masterBus, uint64_t low, uint64_t high) {
    return rtExtUndefineBridge(busDomain(masterBus), low, high);
}
bool opiMemoryNativeDynamic(nlBusP bus, uint64_t low, uint64_t high, void *hostMemory,
                            uint32_t privileges) {
    return rtExtMapNative(busDomain(bus), low, high, hostMemory, privileges);
}
// No position is kept here between calls; the caller's two pointers go straight to the runtime.
bool opiBusMappedRangeNext(nlBusP bus, uint64_t *low, uint64_t *high) {
    return rtExtNextMappedRange(busDomain(bus), low, high);
}
// A connection holds one callback, so a second call replaces the first along with its user data.
// The function pointer is stored untyped and has to be cast back to nlBusPortConnMapFn before it
// is called.
bool opiBusPortConnMapNotify(nlBusPortConnP conn, nlBusPortConnMapFn callback, void *userData) {
    conn->cb = reinterpret_cast<void *>(callback);
    conn->userData = userData;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Diagnostic levels.

void opiPeripheralDiagnosticLevelSet(nlPeripheralP peripheral, uint32_t level) {
    // Without a runtime processor the level is dropped, not remembered, so setting it too early
    // has no later effect.
    if (peripheral->vmiProc) {
        rtExtPSESetDiagnostics(static_cast<vmiProcessorP>(peripheral->vmiProc), level);
    }
}
// The level is stored before the callback runs, so a callback that reads the module sees the new
// value. It is kept even when there are no attributes or no callback, and this function does not
// pass it on to modules below.
void opiModuleDiagnosticLevelSet(nlModuleP module, uint32_t level) {
    module->diags = level;
    auto attrs = static_cast<const nlModuleAttrs *>(module->attrs);
    if (attrs && attrs->diagnosticLevelCB) {
        attrs->diagnosticLevelCB(module, module->object, level);
    }
}
// Only records the pair for later use and calls nothing itself. There is one slot per peripheral,
// so a new registration replaces the old one.
void opiPeripheralSerialNotify(nlPeripheralP peripheral, void *callback, void *userData) {
    peripheral->serialOpen = callback;
    peripheral->serialUserData = userData;
}
}
