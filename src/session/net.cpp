// Run-time nets. Every net object owns or shares a flat net: the value, the previous value and the
// parties told of each write. Nets joined through module ports share one flat net, so a write
// through any of them is seen through all.
#include "common/message.h"
#include "common/pool.h"
#include "platform/nl_build.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform/nl_pool.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"
#include "session/nets.h"
#include "session/runtime_control.h"
#include "session/session_ext.h"
#include "vmi/vmi_ports.h"

// Delivers net writes to the callbacks registered on the net. A write goes from a net object to
// its flat net, which stores the value and then walks its receiver list, handing the value to
// modules, peripherals and processor models according to each receiver's kind. Model entry points
// reach the same write by turning a processor handle into its object and a port handle into a
// connection. Flat nets hang off the root module's data and own their receivers, so both live
// until nlFlatNetOld. A net needs its flat net before receivers are added or values written.
struct nlNetReceiverS {
    nlNetReceiverS *next;
    nlNetP net; // the net object it was installed through
    uint32_t kind;
    // Set only if the flat net was monitored when the receiver was installed; owned here and freed
    // by freeReceivers.
    char *traceName;
    void *owner; // module (kind 0) or the processor handle of the model or peripheral
    void *callback;
    void *userData;
    // Null for module monitors, which are attached to a net and not through a port.
    nlNetPortConnP portConn;
};

struct nlFlatNetS {
    nlFlatNetS *next;
    nlNetReceiverS *receivers; // newest first
    // Root module whose clock stamps the trace lines; null means tracing is off.
    nlModuleP monitor;
    uint64_t value;
    uint64_t previous;
    uint32_t nesting; // writes of this net in progress
    // Never cleared, so the nesting warning appears once in the life of a flat net.
    bool nestingReported;
};

namespace {

// Null while the net is unconnected; callers that cannot accept that use checkedFlat.
nlFlatNet *flatOf(nlNetP net) { return static_cast<nlFlatNet *>(net->flat); }

nlFlatNet *checkedFlat(nlNetP net) {
    nlFlatNet *flat = flatOf(net);
    ZLK_ASSERT(flat, "Writing to unconnected net '%s'. Phase error?", nlObjectHierName(net));
    return flat;
}

// Prepends the receiver, so a callback that adds one during a write does not affect the walk in
// progress: the new entry sits before the current position and first hears the next write. The
// record belongs to the flat net, and returned pointers stay valid until nlFlatNetOld.
nlNetReceiverS *addReceiver(nlNetP net, uint32_t kind, void *owner, void *callback,
                            void *userData, nlNetPortConnP conn) {
    nlFlatNet *flat = flatOf(net);
    ZLK_ASSERT(flat, "Net without flatnet");
    auto *rx = static_cast<nlNetReceiverS *>(
        memoryCalloc(nlAcctStructs(), sizeof(nlNetReceiverS), 8));
    rx->net = net;
    rx->kind = kind;
    rx->owner = owner;
    rx->callback = callback;
    rx->userData = userData;
    rx->portConn = conn;
    // The name is captured only at installation, so monitoring must be enabled before receivers
    // are added for their "->" lines to appear. Enabling it later still traces the write itself.
    if (flat->monitor && kind != NL_NETRX_MODULE && conn) {
        rx->traceName = memoryStralloc(nlAcctStructs(), nlObjectHierName(conn));
    }
    rx->next = flat->receivers;
    flat->receivers = rx;
    return rx;
}

// The object of a processor handle given to a model entry point: its Processor or Peripheral.
nlObjectP objectOfHandle(vmiProcessorP processor) {
    return static_cast<nlObjectP>(sessExtUserObject(processor));
}

// The cast is unchecked: the caller must already know that the object is a Processor.
nlProcRootP procRootOfProcessor(nlObjectP object) {
    return static_cast<nlProcRootP>(static_cast<nlProcessorP>(object)->parent);
}

// The first net port connection of a processor root or peripheral with this handle.
nlNetPortConnP connOfHandle(nlObjectP object, uint32_t handle) {
    // Zero is the "no such port" result of nlObjectNetPortHandle, so it must not match a
    // connection whose handle is still zero.
    if (!handle) {
        return nullptr;
    }
    nlObjectP first = nullptr;
    if (opiObjectType(object) == NL_OBJ_PROCESSOR) {
        first = procRootOfProcessor(object)->netPortConns;
    } else if (opiObjectType(object) == NL_OBJ_PERIPHERAL) {
        first = static_cast<nlPeripheralP>(object)->netPortConns;
    }
    for (nlObjectP c = first; c; c = c->next) {
        auto conn = static_cast<nlNetPortConnP>(c);
        if (conn->handle == handle) {
            return conn;
        }
    }
    return nullptr;
}

// A processor model's receiver on the net of one of its port connections; none without a net.
nlNetReceiverS *addProcessorReceiver(vmiProcessorP processor, nlNetPortConnP conn,
                                     nlNetInputFn callback, void *userData) {
    // addReceiver dereferences the net, so an unconnected port has to be turned away here; the
    // model sees a null result instead of an assertion.
    if (!conn || !conn->net) {
        return nullptr;
    }
    return addReceiver(conn->net, NL_NETRX_PROCESSOR, processor,
                       reinterpret_cast<void *>(callback), userData, conn);
}

// Both names go into the abort message: entry is the function here, caller the interface function
// the model used. Code after this call may treat any object that is not a Processor as a
// Peripheral.
nlObjectP modelObject(const char *entry, const char *caller, vmiProcessorP processor) {
    nlObjectP object = objectOfHandle(processor);
    uint32_t type = opiObjectType(object);
    if (type != NL_OBJ_PROCESSOR && type != NL_OBJ_PERIPHERAL) {
        ZLK_ABORT("%s : %s : wrong object type: %u", entry, caller, type);
    }
    return object;
}

// Leaves flat->receivers pointing at freed records, so the flat net must be freed right
// afterwards, as nlFlatNetOld does.
void freeReceivers(nlFlatNet *flat) {
    for (nlNetReceiverS *rx = flat->receivers, *next; rx; rx = next) {
        next = rx->next;
        if (rx->traceName) {
            memoryStrFree(nlAcctStructs(), rx->traceName);
        }
        memoryFree(nlAcctStructs(), rx, sizeof(nlNetReceiverS));
    }
}

} // namespace

extern "C" {

// Zeroed memory gives the starting state: value and previous value 0, no receivers, no monitor.
// The root's list is what nlFlatNetOld later walks to free it.
nlFlatNet *nlFlatNetNew(nlModuleP rootModule) {
    auto *flat = static_cast<nlFlatNet *>(memoryCalloc(nlAcctStructs(), sizeof(nlFlatNet), 8));
    nlRootData *data = rootModule->rootData;
    flat->next = static_cast<nlFlatNet *>(data->flatNets);
    data->flatNets = flat;
    return flat;
}

void nlFlatNetOld(nlModuleP rootModule) {
    nlRootData *data = rootModule->rootData;
    for (auto *flat = static_cast<nlFlatNet *>(data->flatNets), *next = flat; flat; flat = next) {
        next = flat->next;
        freeReceivers(flat);
        memoryFree(nlAcctStructs(), flat, sizeof(nlFlatNet));
    }
    // With the list emptied, a repeated call finds nothing to free.
    data->flatNets = nullptr;
}

// Handle lookups scan the connection lists, so there is no table to free.
void nlNetPortConnTableOld(void *) {}

// The monitor is set on the flat net, so it traces writes made through any net joined to this one.
nlModuleP nlNetEnableMonitor(nlNetP net) {
    nlFlatNet *flat = flatOf(net);
    ZLK_ASSERT(flat, "Unconnected net '%s'. Phase error?", nlObjectHierName(net));
    ZLK_ASSERT(net->rootModule, "Net without root");
    flat->monitor = net->rootModule;
    return flat->monitor;
}

// Receivers keep their trace names, so enabling the monitor again brings their lines back.
void nlNetDisableMonitor(nlNetP net) {
    if (nlFlatNet *flat = flatOf(net)) {
        flat->monitor = nullptr;
    }
}

// Returns whether at least one receiver was on the list, even one with a null callback. Writes are
// not filtered for change: from 0, writing 1 twice leaves previous at 0 and then at 1, and
// receivers are told both times.
bool opiNetWrite(nlNetP net, uint64_t value) {
    nlFlatNet *flat = checkedFlat(net);
    flat->previous = flat->value;
    flat->value = value;
    // Traced before the nesting check, so a write that is stored but not delivered still shows up.
    if (nlModuleP root = flat->monitor) {
        iMessage("I", "OP_NWR", "GlobalTime:%f LocalTime:%f Net:%s %lu => %lu\n",
                 double(opiModuleCurrentTime(root)), double(nlProcessorCurrentTime(root)),
                 nlObjectHierName(net), flat->previous, value);
    }
    // Nesting counts the deliveries already under way on this flat net. With a limit of 16, the
    // outermost write sees 0 and the sixteenth nested level sees 15, so both deliver; the next
    // sees 16, keeps its stored value and returns false.
    if (flat->nesting >= NL_NET_MAX_NESTING) {
        if (!flat->nestingReported) {
            flat->nestingReported = true;
            iMessage("W", "OP_NRE",
                     "Net '%s' written by its own receivers more than %u deep: the value is "
                     "stored but no receiver is told",
                     nlObjectHierName(net), NL_NET_MAX_NESTING);
        }
        return false;
    }
    // Raised around the whole walk because callbacks may write this net again; leaving the loop
    // early without the matching decrement would use up the limit for good.
    flat->nesting++;
    bool any = false;
    for (nlNetReceiverS *rx = flat->receivers; rx; rx = rx->next) {
        switch (rx->kind) {
        // The callback is not called directly as the other kinds are: it goes to the peripheral
        // engine along with the peripheral's handle and the port name.
        case NL_NETRX_PERIPHERAL:
            sessExtPeripheralNetInput(static_cast<vmiProcessorP>(rx->owner), rx->callback,
                                      rx->userData, value, rx->portConn ? rx->portConn->name : "");
            break;
        case NL_NETRX_MODULE:
            if (rx->callback) {
                reinterpret_cast<nlNetWriteFn>(rx->callback)(rx->userData, value);
            }
            break;
        case NL_NETRX_PROCESSOR:
            if (rx->callback) {
                reinterpret_cast<nlNetInputFn>(rx->callback)(rx->userData, value);
            }
            break;
        }
        any = true;
        // Printed after the callback returns, so traces of writes made inside it come first. The
        // monitor is read again because a callback may have switched it off.
        if (flat->monitor && rx->traceName) {
            iMessage("I", "OP_PWR", "    -> %s\n", rx->traceName);
        }
    }
    flat->nesting--;
    return any;
}

uint64_t opiNetValue(nlNetP net) { return checkedFlat(net)->value; }
uint64_t opiNetValuePrevious(nlNetP net) { return checkedFlat(net)->previous; }

// The net's parent is recorded as owner, which nlNetTrace later reports. Without a port connection
// the receiver never gets a trace line of its own.
void opiNetWriteMonitorAdd(nlNetP net, nlNetWriteFn callback, void *userData) {
    addReceiver(net, NL_NETRX_MODULE, net->parent, reinterpret_cast<void *>(callback), userData,
                nullptr);
}

// Unlike addProcessorReceiver this does not test the connection: it must exist and already have a
// net with a flat net.
void nlProcessorNetCallbackInstall(vmiProcessorP processor, nlNetPortConnP conn,
                                   nlNetInputFn callback, void *userData) {
    addReceiver(conn->net, NL_NETRX_PROCESSOR, processor, reinterpret_cast<void *>(callback),
                userData, conn);
}

void nlPeripheralNetConnCallbackInstall(vmiProcessorP pseProcessor, nlNetPortConnP conn,
                                        nlPeripheralNetFn callback, void *userData) {
    addReceiver(conn->net, NL_NETRX_PERIPHERAL, pseProcessor, reinterpret_cast<void *>(callback),
                userData, conn);
}

uint32_t nlObjectNetPortHandle(const char *caller, vmiProcessorP processor, const char *portName) {
    nlObjectP object = modelObject("nlObjectNetPortHandle", caller, processor);
    nlNetPortP port = nullptr;
    if (opiObjectType(object) == NL_OBJ_PROCESSOR) {
        nlProcRootP procRoot = procRootOfProcessor(object);
        // The returned list is dropped; the call is made only for its effect on procRoot before
        // the lookup.
        nlProcRootGetNetPortList(procRoot);
        port = nlProcRootFindNetPortBySymbol(procRoot, portName);
    } else {
        port = nlPeripheralFindNetPortBySymbol(static_cast<nlPeripheralP>(object), portName);
    }
    return port ? port->handle : 0;
}

// Gives 1 when a receiver was on the net, and 0 for a zero or unknown handle, an unconnected port
// or an undelivered write. The value is stored even when nobody listens, so 0 does not mean the
// net is unchanged.
uint32_t nlProcessorNetPropagate(const char *caller, vmiProcessorP processor, uint32_t handle,
                                 uint64_t value) {
    if (!handle) {
        return 0;
    }
    nlObjectP object = modelObject("nlProcessorNetPropagate", caller, processor);
    nlNetPortConnP conn = connOfHandle(object, handle);
    return conn && conn->net ? opiNetWrite(conn->net, value) : 0;
}

uint32_t nlPeripheralNetPropagate(const char *caller, vmiProcessorP pseProcessor, uint32_t handle,
                                  uint64_t value) {
    nlObjectP object = pseProcessor ? objectOfHandle(pseProcessor) : nullptr;
    ZLK_ASSERT(opiObjectType(object) == NL_OBJ_PERIPHERAL,
               "nlPeripheralNetPropagate : %s wrong object type", caller);
    return nlProcessorNetPropagate(caller, pseProcessor, handle, value);
}

uint64_t nlProcessorNetPortRead(const char *caller, vmiProcessorP processor, uint32_t handle) {
    if (!handle) {
        return 0;
    }
    nlObjectP object = modelObject("nlProcessorNetPortRead", caller, processor);
    nlNetPortConnP conn = connOfHandle(object, handle);
    // The flat net is tested here because opiNetValue asserts on a net without one; a model
    // reading such a port gets 0.
    return conn && conn->net && conn->net->flat ? opiNetValue(conn->net) : 0;
}

void *nlProcessorNetPortCallbackAdd(const char *caller, vmiProcessorP processor,
                                    const char *portConnName, nlNetInputFn callback,
                                    void *userData) {
    nlObjectP object = modelObject("nlProcessorNetPortCallbackAdd", caller, processor);
    // Peripherals pass modelObject but have no processor root to search, so they get null.
    if (opiObjectType(object) != NL_OBJ_PROCESSOR) {
        return nullptr;
    }
    return addProcessorReceiver(
        processor, nlProcRootFindNetPortConnBySymbol(procRootOfProcessor(object), portConnName),
        callback, userData);
}

// Accepts peripherals too, since connOfHandle searches both kinds. The receiver is still of the
// processor kind, so its callback is called directly.
void *nlProcessorNetHandleCallbackAdd(const char *caller, vmiProcessorP processor, uint32_t handle,
                                      nlNetInputFn callback, void *userData) {
    nlObjectP object = modelObject("nlProcessorNetPortCallbackAdd", caller, processor);
    return addProcessorReceiver(processor, connOfHandle(object, handle), callback, userData);
}

// True means the net was found, whether or not any receiver heard the write.
bool nlSetNet(vmiProcessorP processor, const char *netName, uint64_t value) {
    nlObjectP object = objectOfHandle(processor);
    auto net = reinterpret_cast<nlNetP>(
        opiObjectByName(object ? object->rootModule : nullptr, netName, NL_OBJ_NET));
    if (!net) {
        return false;
    }
    opiNetWrite(net, value);
    return true;
}

// When the name is not found, *value is left untouched.
bool nlGetNet(vmiProcessorP processor, const char *netName, uint64_t *value) {
    nlObjectP object = objectOfHandle(processor);
    auto net = reinterpret_cast<nlNetP>(
        opiObjectByName(object ? object->rootModule : nullptr, netName, NL_OBJ_NET));
    if (!net) {
        return false;
    }
    *value = opiNetValue(net);
    return true;
}

// Calls the model's own port callback directly and bypasses the net: the stored value does not
// change and no other receiver is told.
void nlProcessorNetPortWrite(vmiProcessorP processor, uint32_t handle, uint64_t value) {
    if (!handle) {
        return;
    }
    nlObjectP object = objectOfHandle(processor);
    ZLK_ASSERT(opiObjectType(object) == NL_OBJ_PROCESSOR, "Toggling pin on wrong kind of object");
    nlProcRootP procRoot = procRootOfProcessor(object);
    for (nlObjectP p = nlProcRootGetNetPortList(procRoot); p; p = p->next) {
        auto port = static_cast<nlNetPortP>(p);
        if (port->handle != handle) {
            continue;
        }
        auto model = static_cast<vmiNetPortP>(port->processorPort);
        if (model && model->netCB) {
            model->netCB(model->userData, value);
        }
        // Stops at the port with this handle even when it has no callback, in which case the write
        // has no effect.
        return;
    }
}

void nlNetTrace(nlNetP net, nlNetP filterNet, nlNetTraceFn visit, void *userData) {
    nlFlatNet *flat = flatOf(net);
    ZLK_ASSERT(flat, "Net without flatnet");
    for (nlNetReceiverS *rx = flat->receivers; rx; rx = rx->next) {
        // The list is shared by all joined nets, so receivers installed through another net are
        // skipped.
        if (!filterNet || rx->net != filterNet) {
            continue;
        }
        switch (rx->kind) {
        case NL_NETRX_MODULE:
            visit("module", static_cast<nlObjectP>(rx->owner), userData);
            break;
        case NL_NETRX_PERIPHERAL:
            // Peripheral and processor receivers store a processor handle, not an object, so the
            // owner is looked up before it is reported.
            visit("peripheral", objectOfHandle(static_cast<vmiProcessorP>(rx->owner)), userData);
            break;
        case NL_NETRX_PROCESSOR:
            visit("processor", objectOfHandle(static_cast<vmiProcessorP>(rx->owner)), userData);
            break;
        }
    }
}

} // extern "C"

// Hands out pointers into the flat net, valid until nlFlatNetOld. Restoring through them changes
// both values without telling receivers, and joined nets share the same two words.
nlFlatNetState nlFlatNetStateOf(nlNetP net) {
    nlFlatNet *flat = checkedFlat(net);
    return {&flat->value, &flat->previous};
}
