// Constructors of the objects that carry traffic between models: buses, bus slaves, bridges,
// memories, memory-model components, nets, packet networks and FIFOs; bus port connections and
// the overlap check of bus decoders.
#include <cstring>

#include "build_ext.h"
#include "build_internal.h"
#include "common/message.h"
#include "platform/nl_build.h"
#include "platform/nl_builtin.h"
#include "platform/nl_construct.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_phase.h"
#include "platform/nl_pool.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"

namespace {

// Builds the interconnect objects of a module and ties them to the level above. A constructor
// creates its object, enters it in the module, sets its parameters and, when given a port name,
// looks up the connection made on that port from outside, so the outer object has to exist first.
// A derived bus takes the outer width, a derived net or packetnet shares the outer flat object,
// and a FIFO hands the outer flat FIFO to its own. Bus ports of bridges, memories and MMCs sit on
// two lists, the owner's and the bus's, and their ranges are then compared with the other
// decoders.
constexpr uint32_t DEFAULT_BUS_BITS = 32;

// A named object of kind T made in module: name entered in the module's name space, parent,
// root and parameter list set, appended with add.
template <class T>
T *makeInModule(T *object, nlModuleP module, const char *name,
                const char *(*setName)(T *, const char *), void (*add)(nlModuleP, T *)) {
    // An unnamed object skips the name space but is still added to the module below.
    if (name) {
        nlNameRegister(module, name);
    }
    setName(object, name);
    object->parent = module;
    // Set before the object is returned, because the constructors pass object->rootModule on to
    // the parameters and the flat objects.
    object->rootModule = module->rootModule;
    add(module, object);
    return object;
}

// Linear search along next in which the first match wins; an unnamed object, or a null name,
// matches nothing. The cast is unchecked, so first must head a list whose elements really are of
// type T.
template <class T> T *findNamed(nlObjectP first, const char *name) {
    for (nlObjectP o = first; o; o = o->next) {
        auto *object = static_cast<T *>(o);
        if (object->name && name && !strcmp(object->name, name)) {
            return object;
        }
    }
    return nullptr;
}

// Stores the cursor of params in the object's list and makes the object their parent. Buses, MMCs
// and packetnets do these two steps by hand instead, because the call for their builtin formals
// has to come between them.
void bindParams(nlObjectP object, nlObjectP *list, nlParamP params) {
    *list = nlParamListCursor(params);
    nlParamParentSet(static_cast<nlParamP>(*list), object, object->rootModule);
}

// Carries the range being checked through the untyped user pointer of nlBusDecodeIter to
// reportOverlap. Both bounds are inclusive.
struct OverlapCheck {
    nlBusP bus;
    nlObjectP decoder;
    uint64_t low;
    uint64_t high;
};

// Callback of nlBusDecodeIter: low and high are the range of another decoder, user is the
// OverlapCheck with the new one. It only emits messages, so the connection stays in place whatever
// is found.
void reportOverlap(nlObjectP other, uint64_t low, uint64_t high, void *user) {
    auto *check = static_cast<OverlapCheck *>(user);
    const char *busName = nlObjectHierName(check->bus);
    const char *decoder = nlObjectHierName(check->decoder);
    if (check->high < check->low) {
        iMessage("F", "OP_BOI",
                 "On bus '%s' connection '%s' Bus port error High Port 0x%lx < Low Port 0x%lx",
                 busName, decoder, check->high, check->low);
    }
    // Two inclusive ranges overlap when each starts no later than the other ends. For 0x0:0xfff
    // against 0xfff:0x1fff both tests hold, as they share 0xfff; against 0x1000:0x1fff the second
    // fails, since 0x1000 <= 0xfff is false.
    if (check->low <= high && low <= check->high) {
        const char *otherName = nlObjectHierName(other);
        iMessage("W", "OP_BOV", "On bus '%s' connection '%s' overlaps '%s'", busName, decoder,
                 otherName);
        iMessage("I", "OP_BOR", "    connection '%s' 0x%lx : 0x%lx", decoder, check->low,
                 check->high);
        iMessage("I", "OP_BOR", "    connection '%s' 0x%lx : 0x%lx", otherName, low, high);
    }
}

// Common body of opiMemoryNew and opiMemoryNativeNew, which differ only in native: the former
// passes null. The fields are filled before the ports are connected, so nlMemoryConnect is handed
// a complete memory.
nlMemoryP memoryNew(nlModuleP module, const char *name, uint32_t priv, uint64_t maxAddress,
                    void *native, const opConnections *connections, nlParamP params) {
    nlMemoryP memory =
        makeInModule(nlMemoryNewObject(), module, name, nlMemorySetName, nlModuleAddMemory);
    memory->priv = priv;
    memory->maxAddress = maxAddress;
    memory->native = native;
    bindParams(memory, &memory->params, params);
    // The connection array has no count: it ends at the first entry with a null portName. Null
    // connections or a null array means the memory starts without ports, and opiMemoryBusConnect
    // can add them later.
    for (const opBusConnection *c = connections ? connections->busConnections : nullptr;
         c && c->portName; c++) {
        nlConnectionNullCheck(c->bus, "bus", memory, c->portName);
        opiMemoryBusConnect(memory, c->bus, c->portName, c->addrLo, c->addrHi);
    }
    return memory;
}

// The module port a derived interconnect object stands for, and the connection made on it from
// outside (NULL when the module instance was not connected there).
template <class Port, class Conn>
Conn *outerConnection(Port *port, nlObjectP connections, const char *portName) {
    return port ? findNamed<Conn>(connections, portName) : nullptr;
}

// A connection record in front of previous, also entered in front of the object's chain.
template <class Conn, class Object>
Conn *chainedConnection(Conn *conn, const char *(*setName)(Conn *, const char *), Conn *previous,
                        Object *object, const char *portName, Object *Conn::*target,
                        Conn *Conn::*link, Conn **chain) {
    // The object is dereferenced here and by the callers that pass its chain, so it must not be
    // null.
    setName(conn, portName);
    conn->*target = object;
    conn->rootModule = object->rootModule;
    // The record joins two lists at once: next links the connections being collected for one
    // instance, link those made on the same object. Connecting net n to "a" and then to "b" with a
    // as previous gives b followed by a on both lists, if n had none before.
    conn->next = previous;
    conn->*link = *chain;
    *chain = conn;
    return conn;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared routines.

void nlBusPortConnAttach(nlBusPortConnP conn, nlBusP bus, uint64_t low, uint64_t high) {
    // Pushes conn on the front of the bus's chain, so the newest connection comes first. The link
    // is overwritten without leaving an earlier chain, so conn must not be on one already.
    conn->nextPortConnOnBus = bus->busPortConns;
    bus->busPortConns = conn;
    conn->bus = bus;
    conn->addrLo = low;
    conn->addrHi = high;
    conn->rootModule = bus->rootModule;
}

// Creates a connection that is on the owner's list and on the bus's chain. Port names have to be
// unique within the owner's list. The connected flag is left to the caller, and so is the overlap
// check, since the caller may still change the type.
nlBusPortConnP nlBusPortConnAdd(nlObjectP owner, nlObjectP *list, nlBusP bus, const char *portName,
                                uint64_t low, uint64_t high, bool slave, bool dynamic) {
    if (findNamed<nlBusPortConnS>(*list, portName)) {
        iMessage("F", "OP_PTEX", "%s: %s port connection '%s' already exists", opiGetContext(),
                 "Bus", portName);
    }
    nlBusPortConnP conn = nlBusPortConnNewObject();
    nlBusPortConnSetName(conn, portName);
    // Walking the address of the link rather than the node lets an empty list and the tail be
    // handled alike. Appending keeps the owner's ports in creation order, unlike the bus's chain.
    nlObjectP *link = list;
    while (*link) {
        link = &(*link)->next;
    }
    *link = conn;
    nlBusPortConnAttach(conn, bus, low, high);
    conn->parent = owner;
    conn->type = slave ? NL_SLAVE : NL_MASTER;
    // A master is never marked dynamic, whatever the caller passes; the flag exempts a slave from
    // nlBusPortConnOverlapCheck.
    conn->isDynamic = slave && dynamic;
    return conn;
}

// Checks one inclusive range against what else the bus decodes, unless the bus parameter
// nooverlapcheck is true. The decoder itself goes to the iterator along with the callback, as it
// may already be on the bus when this runs.
void nlBusDecoderOverlapCheck(nlBusP bus, nlObjectP decoder, uint64_t low, uint64_t high) {
    if (opiObjectParamBoolValue(bus, "nooverlapcheck", nullptr)) {
        return;
    }
    OverlapCheck check = {bus, decoder, low, high};
    nlBusDecodeIter(bus, reportOverlap, &check, decoder);
}

// Run this after the type, the bus and the range of conn are final. Masters and dynamic slaves are
// passed over; the test is for "not a master" rather than "slave", so a connection of type
// NL_UNKNOWN_TYPE is checked too.
void nlBusPortConnOverlapCheck(nlBusPortConnP conn) {
    if (conn->type != NL_MASTER && !conn->isDynamic) {
        nlBusDecoderOverlapCheck(conn->bus, conn, conn->addrLo, conn->addrHi);
    }
}

extern "C" {

// ---------------------------------------------------------------------------------------------
// Buses.

nlBusP opiBusNew(nlModuleP module, const char *name, uint32_t width, const char *portName,
                 nlParamP params) {
    // Zero is let through: it means that the caller states no width, and the outer bus or the
    // default decides.
    if (width > 64) {
        iMessage("F", "OP_BWI", "Bus '%s/%s' width %u is illegal: a bus has 1 to 64 address bits",
                 nlObjectHierName(module), name, unsigned(width));
    }
    nlBusP bus = makeInModule(nlBusNewObject(), module, name, nlBusSetName, nlModuleAddBus);
    bus->params = nlParamListCursor(params);
    // The default stands only if neither an outer bus nor a given width replaces it below.
    bus->addrBits = DEFAULT_BUS_BITS;
    bool derived = false;
    if (portName) {
        nlBusPortP port = findNamed<nlBusPortS>(module->busPorts, portName);
        if (!port) {
            iMessage("F", "OP_NBD",
                     "Bus '%s/%s' created with a bus port name '%s' but no port definition",
                     nlObjectHierName(module), name, portName);
        }
        auto *conn =
            outerConnection<nlBusPortS, nlBusPortConnS>(port, module->busPortConns, portName);
        // A connection may exist and yet carry no bus, as opiBusConnect accepts null. The port
        // then counts as connected, but the bus is not derived and gets its width as a
        // free-standing one.
        if (conn) {
            port->connected = 1;
            conn->connected = 1;
            if (nlBusP outer = conn->bus) {
                // Only a stated width can disagree. With an outer bus of 40 bits, width 0 quietly
                // gives 40, while width 32 is reported as a mismatch.
                if (width && width != outer->addrBits) {
                    iMessage("F", "OP_BCWS",
                             "Bus '%s' (%d bits) is connected to '%s' (%d bits). Sizes must match.",
                             nlObjectHierName(bus), int(width), nlObjectHierName(outer),
                             int(outer->addrBits));
                }
                bus->addrBits = outer->addrBits;
                bus->derived = outer;
                derived = true;
            }
        } else if (port->mustConnect) {
            iMessage("E", "OP_EBPNC", "External bus port '%s' is not connected", portName);
        }
    }
    // A bus without an outer bus takes the stated width: 36 gives 36 address bits, and 0 keeps the
    // 32 set above.
    if (!derived && width) {
        bus->addrBits = width;
    }
    // The order matters from here on: builtin formals, then the parent of the parameters, then the
    // build, so that nlBusBuild finds the width, the outer bus and the parameters in place.
    nlBusBuiltinFormals(bus);
    nlParamParentSet(static_cast<nlParamP>(bus->params), bus, bus->rootModule);
    nlBusBuild(bus);
    return bus;
}

// Maps the range low to high onto the bus's domain and, for a named slave during construction,
// also records it on the bus. A null result does not by itself mean that the mapping failed. The
// unnamed pointer argument is ignored.
nlBusSlaveP opiBusSlaveNew(nlBusP bus, const char *name, void *, uint32_t priv, uint64_t low,
                           uint64_t high, void *readCB, void *writeCB, void *nativeMemory,
                           void *userData) {
    // The device is mapped straight into the domain, so the bus has to have been given one before
    // this call.
    ZLK_ASSERT(bus->domain, "Bus %s has no domain", nlObjectHierName(bus));
    bool mapped =
        nlExtCreateDeviceNative(low, high, priv, static_cast<memDomainP>(bus->domain), readCB,
                                writeCB, userData, nativeMemory, name ? name : opiGetContext());
    // Beyond a failed mapping, three cases end without a record: the simulator has reached the
    // pre-simulate phase, the slave has no name, or it is named "DMI". In those three the mapping
    // stays, but no overlap check is made.
    if (!mapped || opiObjectSimulatorPhase(bus) >= NL_PH_PRE_SIMULATE || !name ||
        !strcmp(name, "DMI")) {
        return nullptr;
    }
    nlBusSlaveP slave = nlBusSlaveNewObject();
    nlBusSlaveSetName(slave, name);
    slave->priv = priv;
    slave->addrLo = low;
    slave->addrHi = high;
    slave->rcb = readCB;
    slave->wcb = writeCB;
    slave->nativeMemory = nativeMemory;
    slave->userData = userData;
    slave->parent = bus;
    slave->rootModule = bus->rootModule;
    nlBusAddBusSlave(bus, slave);
    // The slave is already on the bus at this point, so it is passed as the decoder to tell it
    // from the others.
    nlBusDecoderOverlapCheck(bus, slave, low, high);
    return slave;
}

// Changes the access rights in the domain alone; the priv field of a bus slave record keeps the
// value it was created with.
void opiBusPrivSet(nlBusP bus, uint64_t low, uint64_t high, uint32_t priv) {
    nlExtProtectMemory(static_cast<memDomainP>(bus->domain), low, high, priv, opiGetContext());
}

// ---------------------------------------------------------------------------------------------
// Bridges.

nlBridgeP opiBridgeNew(nlModuleP module, const char *name, const opConnections *connections) {
    nlBridgeP bridge =
        makeInModule(nlBridgeNewObject(), module, name, nlBridgeSetName, nlModuleAddBridge);
    // A bridge takes no parameters from its caller, so its list starts from a null cursor.
    bridge->params = nlParamListCursor(nullptr);
    nlParamParentSet(static_cast<nlParamP>(bridge->params), bridge, bridge->rootModule);
    for (const opBusConnection *c = connections ? connections->busConnections : nullptr;
         c && c->portName; c++) {
        nlConnectionNullCheck(c->bus, "bus", bridge, c->portName);
        uint64_t high = c->addrHi;
        // A slave port with both bounds zero stands for the whole bus, so its upper bound becomes
        // the bus's highest address. A slave range of address 0 alone can therefore not be given
        // here. A master port, or a slave with just one zero bound, keeps its values.
        if (c->slave && !c->addrLo && !c->addrHi) {
            high = opiBusMaxAddress(c->bus);
        }
        opiBridgeBusConnect(bridge, c->bus, c->portName, !c->slave, c->addrLo, high);
    }
    return bridge;
}

// Adds a port to the bridge. The first master and the first slave become the pair the bridge is
// built from; later ones are only kept on the port list.
nlBusPortConnP opiBridgeBusConnect(nlBridgeP bridge, nlBusP bus, const char *portName,
                                   bool isMaster, uint64_t low, uint64_t high) {
    nlBusPortConnP conn =
        nlBusPortConnAdd(bridge, &bridge->busPortConns, bus, portName, low, high, !isMaster, false);
    conn->connected = 1;
    // Sampled before the new port is stored, so the build below runs only in the call that
    // completes the pair. Master first: nothing is built. Then a slave: complete is still false
    // and both are set, so it builds. A third port finds complete true and does not build again.
    bool complete = bridge->master && bridge->slave;
    if (isMaster && !bridge->master) {
        bridge->master = conn;
    } else if (!isMaster && !bridge->slave) {
        bridge->slave = conn;
    }
    if (!complete && bridge->master && bridge->slave) {
        nlBridgeBuild(bridge, bridge->master, bridge->slave);
    }
    nlBusPortConnOverlapCheck(conn);
    return conn;
}

// ---------------------------------------------------------------------------------------------
// Memories and memory-model components.

nlMemoryP opiMemoryNew(nlModuleP module, const char *name, uint32_t priv, uint64_t maxAddress,
                       const opConnections *connections, nlParamP params) {
    return memoryNew(module, name, priv, maxAddress, nullptr, connections, params);
}

// The nativeMemory pointer itself is stored in the memory object; otherwise this works as
// opiMemoryNew.
nlMemoryP opiMemoryNativeNew(nlModuleP module, const char *name, uint32_t priv, uint64_t maxAddress,
                             void *nativeMemory, const opConnections *connections,
                             nlParamP params) {
    return memoryNew(module, name, priv, maxAddress, nativeMemory, connections, params);
}

// Connects a memory port to a bus for the inclusive range low to high. A connection of that name
// already on the memory is reused and attached, rather than reported as a duplicate by
// nlBusPortConnAdd.
nlBusPortConnP opiMemoryBusConnect(nlMemoryP memory, nlBusP bus, const char *portName, uint64_t low,
                                   uint64_t high) {
    nlBusPortConnP conn = findNamed<nlBusPortConnS>(memory->busPortConns, portName);
    if (conn) {
        nlBusPortConnAttach(conn, bus, low, high);
        // A connection found on the list may have been made without a type, and the overlap check
        // goes by it.
        conn->type = NL_SLAVE;
    } else {
        conn =
            nlBusPortConnAdd(memory, &memory->busPortConns, bus, portName, low, high, true, false);
    }
    conn->connected = 1;
    // Needs the bus and range that the attach step stored in conn, so it cannot move above it.
    nlMemoryConnect(memory, conn);
    nlBusPortConnOverlapCheck(conn);
    return conn;
}

// Creates a memory-model component from the model at path and connects its buses. The ports come
// after the build, because nlMMCBusPortConnect works on a built component.
nlMMCP opiMMCNew(nlModuleP module, const char *path, const char *name,
                 const opConnections *connections, nlParamP params) {
    nlMMCP mmc = makeInModule(nlMMCNewObject(), module, name, nlMMCSetName, nlModuleAddMMC);
    nlMMCSetPath(mmc, path);
    mmc->params = nlParamListCursor(params);
    nlMMCBuiltinFormals(mmc);
    nlParamParentSet(static_cast<nlParamP>(mmc->params), mmc, mmc->rootModule);
    // On failure the caller gets null, although the object has already been entered in the module
    // by makeInModule.
    if (!nlMMCBuild(mmc)) {
        return nullptr;
    }
    for (const opBusConnection *c = connections ? connections->busConnections : nullptr;
         c && c->portName; c++) {
        nlConnectionNullCheck(c->bus, "bus", mmc, c->portName);
        opiMMCBusConnect(mmc, c->bus, c->portName);
    }
    return mmc;
}

// Connects a port of the component to a bus. The range is given as 0 to 0 because the caller
// supplies none.
nlBusPortConnP opiMMCBusConnect(nlMMCP mmc, nlBusP bus, const char *portName) {
    nlBusPortConnP conn = findNamed<nlBusPortConnS>(mmc->busPortConns, portName);
    if (conn) {
        nlBusPortConnAttach(conn, bus, 0, 0);
    } else {
        conn = nlBusPortConnAdd(mmc, &mmc->busPortConns, bus, portName, 0, 0, false, false);
        // Replaces the NL_MASTER that nlBusPortConnAdd sets when slave is false: at this point it
        // is not known which way the port faces. A connection that was already on the list keeps
        // its type.
        conn->type = NL_UNKNOWN_TYPE;
    }
    nlMMCBusPortConnect(mmc, conn);
    nlBusPortConnOverlapCheck(conn);
    return conn;
}

// ---------------------------------------------------------------------------------------------
// Nets, packet networks and FIFOs.

nlNetP opiNetNew(nlModuleP module, const char *name, const char *portName, nlParamP params) {
    nlNetP net = makeInModule(nlNetNewObject(), module, name, nlNetSetName, nlModuleAddNet);
    bindParams(net, &net->params, params);
    if (portName) {
        nlNetPortP port = nlModuleFindNetPortBySymbol(module, portName);
        if (!port) {
            iMessage("F", "OP_NND",
                     "Net '%s/%s' created with a net port name '%s' but no port definition",
                     nlObjectHierName(module), name, portName);
        }
        // The module's connection record joins the levels: its net is the one outside, downNet the
        // one made here.
        if (nlNetPortConnP conn = nlModuleFindNetPortConnBySymbol(module, portName)) {
            conn->connected = 1;
            conn->downNet = net;
            net->derived = conn->net;
            // Sharing the outer flat net makes both levels one net for the simulator. If net A
            // outside has flat F, the net made here gets F too, and a net derived from this one in
            // turn gets F as well.
            if (conn->net && conn->net->flat) {
                net->flat = conn->net->flat;
            }
        } else if (port->mustConnect) {
            iMessage("E", "OP_NPNC", "Net port '%s' is not connected", portName);
        }
    }
    // Reached with no flat net when there is no port, no connection, or an outer net without one;
    // only then is a new one made.
    if (!net->flat) {
        net->flat = nlExtFlatNetNew(net->rootModule, net);
    }
    return net;
}

nlPacketnetP opiPacketnetNew(nlModuleP module, const char *name, const char *portName,
                             nlParamP params) {
    nlPacketnetP packetnet = makeInModule(nlPacketnetNewObject(), module, name, nlPacketnetSetName,
                                          nlModuleAddPacketnet);
    packetnet->params = nlParamListCursor(params);
    if (portName) {
        auto *port = findNamed<nlPacketnetPortS>(module->packetnetPorts, portName);
        if (!port) {
            iMessage("F", "OP_PNND",
                     "Net '%s/%s' created with a net port name '%s' but no port definition",
                     nlObjectHierName(module), name, portName);
        }
        auto *conn = findNamed<nlPacketnetPortConnS>(module->packetnetPortConns, portName);
        if (conn) {
            port->connected = 1;
            conn->connected = 1;
            conn->downNet = packetnet;
            packetnet->derived = conn->packetnet;
            // As with nets, the flat packetnet is taken over from outside, so all levels of one
            // connection refer to the same one.
            if (conn->packetnet && conn->packetnet->flat) {
                packetnet->flat = conn->packetnet->flat;
            }
        } else if (port->mustConnect) {
            iMessage("E", "OP_PNPNC", "Packetnet port '%s' is not connected", portName);
        }
    }
    if (!packetnet->flat) {
        packetnet->flat = nlExtFlatPacketnetNew(packetnet->rootModule, packetnet);
    }
    // Must precede the parameter queries below, which look up wiresharkfile and wiresharkrealtime
    // on this packetnet.
    nlPacketnetBuiltinFormals(packetnet);
    nlParamParentSet(static_cast<nlParamP>(packetnet->params), packetnet, packetnet->rootModule);
    if (const char *file = opiObjectParamStringValue(packetnet, "wiresharkfile")) {
        bool realTime = opiObjectParamBoolValue(packetnet, "wiresharkrealtime", nullptr);
        // The capture belongs to the flat packetnet, which several levels may share, so another
        // packetnet may have opened a file on it before. That only gives a warning, and the
        // packetnet is returned as usual.
        if (!nlExtWiresharkOpen(packetnet->flat, file, realTime)) {
            iMessage("W", "OP_DWSF", "wireshark file already specified on '%s' from another source",
                     nlObjectHierName(packetnet));
        }
    }
    return packetnet;
}

nlFIFOP opiFIFONew(nlModuleP module, const char *name, uint32_t depth, const char *portName,
                   nlParamP params) {
    nlFIFOP fifo = makeInModule(nlFIFONewObject(), module, name, nlFIFOSetName, nlModuleAddFIFO);
    fifo->depth = depth;
    bindParams(fifo, &fifo->params, params);
    if (portName) {
        auto *port = findNamed<nlFIFOPortS>(module->fifoPorts, portName);
        if (!port) {
            iMessage("F", "OP_FND",
                     "FIFO '%s/%s' created with a FIFO port name '%s' but no port definition",
                     nlObjectHierName(module), name, portName);
        }
        auto *conn = findNamed<nlFIFOPortConnS>(module->fifoPortConns, portName);
        if (conn) {
            port->connected = 1;
            conn->connected = 1;
            fifo->derived = conn->fifo;
            conn->downFIFO = fifo;
        } else if (port->mustConnect) {
            iMessage("E", "OP_FPNC", "FIFO port '%s' is not connected", portName);
        }
    }
    // Unlike nets, a FIFO always gets a flat object of its own; the outer one, or null when there
    // is none, is passed along with the depth. The outer FIFO's flat is read here, so it must have
    // been constructed before this one.
    void *derivedFlat = fifo->derived ? fifo->derived->flat : nullptr;
    fifo->flat = nlExtFlatFIFONew(fifo->rootModule, fifo, derivedFlat, depth);
    return fifo;
}

// Dispatches on the object's run-time type, which is what makes each downcast valid. Only modules,
// processors and peripherals are accepted; others give an error message and null.
nlObjectP opiObjectNetConnect(nlObjectP object, nlNetP net, const char *portName) {
    switch (opiObjectType(object)) {
    case NL_OBJ_MODULE:
        return nlModuleNetConnect(static_cast<nlModuleP>(object), net, portName);
    case NL_OBJ_PROCESSOR:
        return opiProcessorNetConnect(static_cast<nlProcessorP>(object), net, portName);
    case NL_OBJ_PERIPHERAL:
        return opiPeripheralNetConnect(static_cast<nlPeripheralP>(object), net, portName);
    default:
        iMessage("E", "OP_IONC", "Unable to connect net '%s' to '%s'", nlObjectHierName(net),
                 nlObjectHierName(object));
        return nullptr;
    }
}

// Makes a record for a connection list, with previous as its tail. Unlike the net, FIFO and
// packetnet versions it accepts a null bus and does not enter the bus's chain; nlBusPortConnAttach
// does that once the range is known.
nlBusPortConnP opiBusConnect(nlBusPortConnP previous, nlBusP bus, const char *portName) {
    nlBusPortConnP conn = nlBusPortConnNewObject();
    nlBusPortConnSetName(conn, portName);
    conn->bus = bus;
    conn->rootModule = bus ? bus->rootModule : nullptr;
    conn->next = previous;
    return conn;
}

// Call it repeatedly, passing the last result as previous, to collect the net connections of one
// instance; the first call passes null.
nlNetPortConnP opiNetConnect(nlNetPortConnP previous, nlNetP net, const char *portName) {
    return chainedConnection(nlNetPortConnNewObject(), nlNetPortConnSetName, previous, net,
                             portName, &nlNetPortConnS::net, &nlNetPortConnS::nextPortConnOnNet,
                             &net->netPortConns);
}

nlFIFOPortConnP opiFIFOConnect(nlFIFOPortConnP previous, nlFIFOP fifo, const char *portName) {
    return chainedConnection(nlFIFOPortConnNewObject(), nlFIFOPortConnSetName, previous, fifo,
                             portName, &nlFIFOPortConnS::fifo, &nlFIFOPortConnS::nextPortConnOnFIFO,
                             &fifo->fifoPortConns);
}

nlPacketnetPortConnP opiPacketnetConnect(nlPacketnetPortConnP previous, nlPacketnetP packetnet,
                                         const char *portName) {
    return chainedConnection(nlPacketnetPortConnNewObject(), nlPacketnetPortConnSetName, previous,
                             packetnet, portName, &nlPacketnetPortConnS::packetnet,
                             &nlPacketnetPortConnS::nextPortConnOnNet,
                             &packetnet->packetnetPortConns);
}

// Creates a port and adds it to its owner, which must be a module, a peripheral or a processor
// root; another type aborts. For a module port, mustConnect is what makes opiNetNew report a
// missing outside connection.
nlNetPortP nlNetPortNew(nlObjectP owner, uint32_t type, const char *name, const char *description,
                        bool mustConnect) {
    nlNetPortP port = nlNetPortNewObject();
    nlNetPortSetName(port, name);
    nlNetPortSetDescription(port, description);
    port->type = type;
    port->mustConnect = mustConnect;
    port->parent = owner;
    port->rootModule = owner->rootModule;
    switch (opiObjectType(owner)) {
    case NL_OBJ_MODULE:
        nlModuleAddNetPort(static_cast<nlModuleP>(owner), port);
        break;
    case NL_OBJ_PERIPHERAL:
        nlPeripheralAddNetPort(static_cast<nlPeripheralP>(owner), port);
        break;
    case NL_OBJ_PROCROOT:
        nlProcRootAddNetPort(static_cast<nlProcRootP>(owner), port);
        break;
    default:
        ZLK_ABORT("Net port on %s", nlObjectTypeString(owner));
    }
    return port;
}

// Gives 0 when the connection has no FIFO or the FIFO has no flat object yet, so a caller has to
// take 0 as "not known".
uint32_t opiFIFOPortConnWidth(nlFIFOPortConnP conn) {
    return conn->fifo && conn->fifo->flat ? nlExtFlatFIFOWidth(conn->fifo->flat) : 0;
}

// Finds a FIFO port on a processor root or a peripheral. Null means either that no port has this
// name or that the object is of another type; only the latter gives a message.
nlFIFOPortP fifoPortByName(nlObjectP object, const char *name) {
    nlFIFOPortP first = nullptr;
    switch (opiObjectType(object)) {
    case NL_OBJ_PROCROOT:
        first = nlProcRootGetFIFOPortList(static_cast<nlProcRootP>(object));
        break;
    case NL_OBJ_PERIPHERAL:
        first = nlPeripheralGetFIFOPortList(static_cast<nlPeripheralP>(object));
        break;
    default:
        iMessage("F", "OP_FBN", "fifoPortByName usd in wrong context");
        return nullptr;
    }
    return findNamed<nlFIFOPortS>(first, name);
}
}
