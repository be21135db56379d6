// Constructors of processor instances, peripherals and extension libraries, and their
// connections to buses, nets, packet networks and FIFOs.
#include <cstring>

#include "build_ext.h"
#include "build_internal.h"
#include "common/message.h"
#include "platform/nl_build.h"
#include "platform/nl_builtin.h"
#include "platform/nl_construct.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "platform/nl_query.h"

namespace {

// Constructs processor instances, peripherals and extension libraries and ties their ports to
// buses, nets, packet networks and FIFOs. A processor or peripheral is named, hung under its
// module and given its formals and parameters before it is built from its model; connections come
// last because they look up the model's ports. Net, packet network and FIFO connections are linked
// twice, on the list of their owner and in the chain of the object they connect to. The same
// connect functions serve the connection tables and direct callers.
template <class T> T *findNamed(nlObjectP first, const char *name) {
    for (nlObjectP o = first; o; o = o->next) {
        auto *object = static_cast<T *>(o);
        if (object->name && name && !strcmp(object->name, name)) {
            return object;
        }
    }
    return nullptr;
}

// Moves along the addresses of the next pointers, so an empty list needs no case of its own and
// the order of addition is kept.
template <class T> void appendTo(nlObjectP *list, T *object) {
    while (*list) {
        list = &(*list)->next;
    }
    *list = object;
}

// The cast holds because preconstructCB makes the processor instance the parent of each processor
// it creates.
nlProcRootP procRootOf(nlProcessorP processor) {
    return static_cast<nlProcRootP>(processor->parent);
}

// Common body of the three public constructors, which differ in whether the model comes from a
// path or from attributes and in whether a semihost library is given. The result is the processor
// and not the instance that holds it, or null when the build finds no model.
nlProcessorP processorNew(nlModuleP module, const char *path, const char *name,
                          const opConnections *connections, nlParamP params, const char *semihost,
                          const void *attrs) {
    nlProcRootP procRoot = nlProcRootNewObject();
    if (name) {
        nlNameRegister(module, name);
    }
    nlProcRootSetName(procRoot, name);
    nlProcRootSetPath(procRoot, path);
    nlProcRootSetSemihost(procRoot, semihost);
    // The path, semihost library and attributes must be in place before the build, which chooses
    // the model and the semihost library from them.
    procRoot->attrs = const_cast<void *>(attrs);
    procRoot->parent = module;
    procRoot->rootModule = module->rootModule;
    procRoot->params = nlParamListCursor(params);
    nlModuleAddProcRoot(module, procRoot);
    // nlProcRootBuild reads formals such as variant, mips and addrbits from the instance, so they
    // have to exist, with the caller's parameters attached, before it runs.
    nlProcessorBuiltinFormals(module->rootModule, procRoot);
    nlParamParentSet(static_cast<nlParamP>(procRoot->params), procRoot, procRoot->rootModule);

    if (!nlProcRootBuild(procRoot)) {
        return nullptr;
    }
    nlExtProcRootApplyExtLibs(procRoot);

    // The processors were added by the creation callback during the build. The connect functions
    // take a processor and go back to the instance through its parent, so nothing can be connected
    // without one.
    nlProcessorP processor = nlProcRootGetProcessorN(procRoot);
    if (!connections || !processor) {
        return processor;
    }
    // A table may be absent, which the test of c treats as an empty one; otherwise the entry with
    // a null port name ends it.
    for (const opBusConnection *c = connections->busConnections; c && c->portName; c++) {
        nlConnectionNullCheck(c->bus, "bus", procRoot, c->portName);
        // Just slave entries pass their address range on. A range given for a processor's master
        // port is not used.
        if (c->slave) {
            opiProcessorBusConnectSlave(processor, c->bus, c->portName, c->addrLo, c->addrHi);
        } else {
            opiProcessorBusConnectMaster(processor, c->bus, c->portName);
        }
    }
    for (const opNetConnection *c = connections->netConnections; c && c->portName; c++) {
        nlConnectionNullCheck(c->net, "net", procRoot, c->portName);
        opiProcessorNetConnect(processor, c->net, c->portName);
    }
    for (const opFIFOConnection *c = connections->FIFOConnections; c && c->portName; c++) {
        nlConnectionNullCheck(c->fifo, "FIFO", procRoot, c->portName);
        opiProcessorFIFOConnect(processor, c->fifo, c->portName);
    }
    return processor;
}

// The FIFO port connection of that name on owner's list, made when there is none, attached in
// front of the FIFO's chain.
nlFIFOPortConnP fifoConnection(nlObjectP owner, nlObjectP *list, nlFIFOP fifo,
                               const char *portName) {
    // A connection of that name already on the owner's list is used again instead of adding a
    // second one.
    nlFIFOPortConnP conn = findNamed<nlFIFOPortConnS>(*list, portName);
    if (!conn) {
        conn = nlFIFOPortConnNewObject();
        nlFIFOPortConnSetName(conn, portName);
        conn->parent = owner;
        conn->rootModule = owner->rootModule;
        appendTo(list, conn);
    }
    conn->fifo = fifo;
    // The old head has to be saved in the new connection before the FIFO's pointer is overwritten,
    // or the rest of the chain would be lost. Connecting a and then b leaves the chain as b, a.
    conn->nextPortConnOnFIFO = fifo->fifoPortConns;
    fifo->fifoPortConns = conn;
    return conn;
}

// The net port connection of that name on owner, made when there is none, attached in front of
// the net's chain.
template <class Owner>
nlNetPortConnP netConnection(Owner *owner, nlNetP net, const char *portName,
                             nlNetPortConnP (*find)(Owner *, const char *),
                             void (*add)(Owner *, nlNetPortConnP)) {
    // The lookup and the adding function are passed in because processor instances and peripherals
    // each have their own typed pair; the rest is the same for both.
    nlNetPortConnP conn = find(owner, portName);
    if (!conn) {
        conn = nlNetPortConnNewObject();
        nlNetPortConnSetName(conn, portName);
        conn->parent = owner;
        conn->rootModule = owner->rootModule;
        add(owner, conn);
    }
    conn->net = net;
    conn->nextPortConnOnNet = net->netPortConns;
    net->netPortConns = conn;
    return conn;
}

// Makes the object and sets its owner but does not put it on a list; each caller does that with
// the function for its kind of owner.
nlExtensionP extensionNew(nlObjectP owner, const char *path, const char *name, nlParamP params) {
    nlExtensionP extension = nlExtensionNewObject();
    nlExtensionSetName(extension, name);
    nlExtensionSetPath(extension, path);
    extension->parent = owner;
    extension->rootModule = owner->rootModule;
    extension->params = nlParamListCursor(params);
    nlParamParentSet(static_cast<nlParamP>(extension->params), extension, extension->rootModule);
    return extension;
}

} // namespace

extern "C" {

nlProcessorP opiProcessorNew(nlModuleP module, const char *path, const char *name,
                             const opConnections *connections, nlParamP params) {
    return processorNew(module, path, name, connections, params, nullptr, nullptr);
}

nlProcessorP opiProcessorNewWithSemihost(nlModuleP module, const char *path, const char *name,
                                         const opConnections *connections, nlParamP params,
                                         const char *semihost) {
    return processorNew(module, path, name, connections, params, semihost, nullptr);
}

nlProcessorP opiProcessorNewFromAttrs(nlModuleP module, const void *attrs, void *bindingTable,
                                      const char *name, const opConnections *connections,
                                      nlParamP params) {
    // The binding table is installed before construction starts, so that it is in place when the
    // model's attributes are first put to use. Without a table the current bindings stay as they
    // are.
    if (bindingTable) {
        nlExtConfigureVmiStubs(bindingTable);
    }
    return processorNew(module, nullptr, name, connections, params, nullptr, attrs);
}

nlBusPortConnP opiProcessorBusConnectMaster(nlProcessorP processor, nlBusP bus,
                                            const char *portName) {
    nlProcRootP procRoot = procRootOf(processor);
    // A processor's master port has no address window, so 0 and 0 are passed as the range. The two
    // flags at the end mark a slave and a dynamic connection.
    nlBusPortConnP conn =
        nlBusPortConnAdd(procRoot, &procRoot->busPortConns, bus, portName, 0, 0, false, false);
    nlProcRootBusPortConnect(procRoot, conn);
    return conn;
}

nlBusPortConnP opiProcessorBusConnect(nlProcessorP processor, nlBusP bus, const char *portName) {
    return opiProcessorBusConnectMaster(processor, bus, portName);
}

nlBusPortConnP opiProcessorBusConnectSlave(nlProcessorP processor, nlBusP bus, const char *portName,
                                           uint64_t low, uint64_t high) {
    nlProcRootP procRoot = procRootOf(processor);
    nlBusPortConnP conn =
        nlBusPortConnAdd(procRoot, &procRoot->busPortConns, bus, portName, low, high, true, false);
    // The range is checked against the others before the port is connected, so an overlap comes to
    // light before the model is given the bus domain.
    nlBusPortConnOverlapCheck(conn);
    nlProcRootBusPortConnect(procRoot, conn);
    return conn;
}

nlNetPortConnP opiProcessorNetConnect(nlProcessorP processor, nlNetP net, const char *portName) {
    nlProcRootP procRoot = procRootOf(processor);
    nlNetPortConnP conn = netConnection(procRoot, net, portName, nlProcRootFindNetPortConnBySymbol,
                                        nlProcRootAddNetPortConn);
    // The connection is returned even when the model has no such port; its handle and type are
    // then left untouched.
    nlProcRootNetPortConnect(procRoot, conn);
    return conn;
}

nlFIFOPortConnP opiProcessorFIFOConnect(nlProcessorP processor, nlFIFOP fifo,
                                        const char *portName) {
    nlProcRootP procRoot = procRootOf(processor);
    nlFIFOPortConnP conn = fifoConnection(procRoot, &procRoot->fifoPortConns, fifo, portName);
    // The connection exists before the port is looked up, so an unknown name still returns it,
    // after an E message, but without joining it to the FIFO. Type and width come from the model's
    // port, not from the caller.
    if (nlFIFOPortP port = fifoPortByName(procRoot, portName)) {
        conn->type = port->type;
        nlExtFlatFIFOConnect(fifo->flat, conn, port->width, port->type);
    } else {
        iMessage("E", "OP_FPNF", "Failed to find FIFO port '%s' on processor '%s'", portName,
                 nlObjectHierName(procRoot));
    }
    return conn;
}

// ---------------------------------------------------------------------------------------------
// Peripherals.

nlPeripheralP opiPeripheralNew(nlModuleP module, const char *path, const char *name,
                               const opConnections *connections, nlParamP params) {
    nlPeripheralP peripheral = nlPeripheralNewObject();
    if (name) {
        nlNameRegister(module, name);
    }
    nlPeripheralSetName(peripheral, name);
    nlPeripheralSetPath(peripheral, path);
    peripheral->parent = module;
    peripheral->rootModule = module->rootModule;
    peripheral->params = nlParamListCursor(params);
    nlModuleAddPeripheral(module, peripheral);
    // Formals and the caller's parameters are attached before the build, in the same order as for
    // a processor instance.
    nlPeripheralBuiltinFormals(peripheral);
    nlParamParentSet(static_cast<nlParamP>(peripheral->params), peripheral, peripheral->rootModule);
    nlPeripheralBuild(peripheral);
    if (!connections) {
        return peripheral;
    }
    for (const opBusConnection *c = connections->busConnections; c && c->portName; c++) {
        nlConnectionNullCheck(c->bus, "bus", peripheral, c->portName);
        // The dynamic flag is looked at just for slaves: a master entry with it set is still
        // connected as a master with its range. A dynamic slave passes no range, and one in its
        // entry is ignored.
        if (!c->slave) {
            opiPeripheralBusConnectMaster(peripheral, c->bus, c->portName, c->addrLo, c->addrHi);
        } else if (c->dynamic) {
            opiPeripheralBusConnectSlaveDynamic(peripheral, c->bus, c->portName);
        } else {
            opiPeripheralBusConnectSlave(peripheral, c->bus, c->portName, c->addrLo, c->addrHi);
        }
    }
    for (const opNetConnection *c = connections->netConnections; c && c->portName; c++) {
        nlConnectionNullCheck(c->net, "net", peripheral, c->portName);
        opiPeripheralNetConnect(peripheral, c->net, c->portName);
    }
    for (const opFIFOConnection *c = connections->FIFOConnections; c && c->portName; c++) {
        nlConnectionNullCheck(c->fifo, "FIFO", peripheral, c->portName);
        opiPeripheralFIFOConnect(peripheral, c->fifo, c->portName);
    }
    for (const opPacketnetConnection *c = connections->packetnetConnections; c && c->portName;
         c++) {
        nlConnectionNullCheck(c->packetnet, "packetnet", peripheral, c->portName);
        opiPeripheralPacketnetConnect(peripheral, c->packetnet, c->portName);
    }
    return peripheral;
}

nlBusPortConnP opiPeripheralBusConnectMaster(nlPeripheralP peripheral, nlBusP bus,
                                             const char *portName, uint64_t low, uint64_t high) {
    // A range of 0 to 0 means that none was given and is widened to the whole bus: if the highest
    // bus address is 0xffff, the port gets 0 to 0xffff. A low of 0 with a high other than 0 is
    // kept as it is.
    if (!low && !high) {
        high = opiBusMaxAddress(bus);
    }
    nlBusPortConnP conn = nlBusPortConnAdd(peripheral, &peripheral->busPortConns, bus, portName,
                                           low, high, false, false);
    nlPeripheralBusPortConnect(peripheral, conn);
    return conn;
}

nlBusPortConnP opiPeripheralBusConnectSlave(nlPeripheralP peripheral, nlBusP bus,
                                            const char *portName, uint64_t low, uint64_t high) {
    nlBusPortConnP conn = nlBusPortConnAdd(peripheral, &peripheral->busPortConns, bus, portName,
                                           low, high, true, false);
    // As for processors, the overlap check comes before the model's port is connected.
    nlBusPortConnOverlapCheck(conn);
    nlPeripheralBusPortConnect(peripheral, conn);
    return conn;
}

nlBusPortConnP opiPeripheralBusConnectSlaveDynamic(nlPeripheralP peripheral, nlBusP bus,
                                                   const char *portName) {
    // The range is passed as 0 to 0 with the dynamic flag set. There is no fixed window yet, so no
    // overlap check is made here.
    nlBusPortConnP conn =
        nlBusPortConnAdd(peripheral, &peripheral->busPortConns, bus, portName, 0, 0, true, true);
    nlPeripheralBusPortConnect(peripheral, conn);
    return conn;
}

nlNetPortConnP opiPeripheralNetConnect(nlPeripheralP peripheral, nlNetP net, const char *portName) {
    nlNetPortConnP conn = netConnection(
        peripheral, net, portName, nlPeripheralFindNetPortConnBySymbol, nlPeripheralAddNetPortConn);
    nlPeripheralNetPortConnect(peripheral, conn);
    return conn;
}

nlPacketnetPortConnP opiPeripheralPacketnetConnect(nlPeripheralP peripheral, nlPacketnetP packetnet,
                                                   const char *portName) {
    // Unlike net and FIFO connections, a packet network connection is not reused: a second one of
    // the same name on this peripheral gives an F message.
    auto *conn = findNamed<nlPacketnetPortConnS>(peripheral->packetnetPortConns, portName);
    if (conn) {
        iMessage("F", "OP_PTEX", "%s: %s port connection '%s' already exists", opiGetContext(),
                 "Packetnet", portName);
    }
    conn = nlPacketnetPortConnNewObject();
    nlPacketnetPortConnSetName(conn, portName);
    conn->parent = peripheral;
    conn->rootModule = peripheral->rootModule;
    nlPeripheralAddPacketnetPortConn(peripheral, conn);
    conn->packetnet = packetnet;
    // Inserted at the head of the network's chain, so the old head is saved before it is replaced.
    conn->nextPortConnOnNet = packetnet->packetnetPortConns;
    packetnet->packetnetPortConns = conn;
    // Called last, when the connection already knows its owner and its network.
    nlPeripheralPacketnetPortConnect(peripheral, conn);
    return conn;
}

nlFIFOPortConnP opiPeripheralFIFOConnect(nlPeripheralP peripheral, nlFIFOP fifo,
                                         const char *portName) {
    nlFIFOPortConnP conn = fifoConnection(peripheral, &peripheral->fifoPortConns, fifo, portName);
    if (nlFIFOPortP port = fifoPortByName(peripheral, portName)) {
        conn->type = port->type;
        // A peripheral's connection also keeps the port and its handle, which the processor
        // version does not record, and the port is marked as connected once the FIFO has been
        // joined.
        conn->handle = port->handle;
        conn->port = port;
        nlExtFlatFIFOConnect(fifo->flat, conn, port->width, port->type);
        port->connected = 1;
    } else {
        iMessage("E", "OP_FPNF", "Failed to find FIFO port '%s' on peripheral '%s'", portName,
                 nlObjectHierName(peripheral));
    }
    return conn;
}

// ---------------------------------------------------------------------------------------------
// Extension libraries.

nlExtensionP opiExtensionNew(nlModuleP module, void *, const char *name, nlParamP params) {
    if (name) {
        nlNameRegister(module, name);
    }
    // The second argument is ignored and the path stays null. The extension is just recorded with
    // the module; no creation step follows, as it does for processors and peripherals.
    nlExtensionP extension = extensionNew(module, nullptr, name, params);
    nlModuleAddExtension(module, extension);
    return extension;
}

nlExtensionP nlProcessorExtensionNew(nlProcessorP processor, const char *path, const char *name,
                                     nlParamP params, bool portsOnly, bool mandatory,
                                     bool coreFlag) {
    // Names are unique per processor. If the name is taken, an E message is given and the existing
    // object is kept, with the path and parameters of this call unused; the creation step then
    // runs on that object.
    nlExtensionP extension = findNamed<nlExtensionS>(processor->extensions, name);
    if (extension) {
        iMessage("E", "CF_EXTLE", "An extension library '%s' already exists", name);
    } else {
        extension = extensionNew(processor, path, name, params);
        nlProcessorAddExtension(processor, extension);
    }
    if (!nlProcessorExtensionCreate(processor, extension, portsOnly, coreFlag)) {
        // Failing to create a mandatory library gives the F message, except when just its ports
        // were asked for. In the other cases the null result alone tells the caller.
        if (mandatory && !portsOnly) {
            iMessage("F", "OP_FLME", "Processor '%s' failed to load mandatory extension '%s'",
                     nlObjectHierName(processor->parent), name);
        }
        return nullptr;
    }
    return extension;
}

nlExtensionP opiProcessorExtensionNew(nlProcessorP processor, const char *path, const char *name,
                                      nlParamP params) {
    // Extensions added through this call are neither mandatory nor limited to their ports, so a
    // failed creation returns null without the F message.
    return nlProcessorExtensionNew(processor, path, name, params, false, false, false);
}

nlExtensionP opiPeripheralExtensionNew(nlPeripheralP peripheral, const char *path, const char *name,
                                       nlParamP params) {
    nlExtensionP extension = extensionNew(peripheral, path, name, params);
    // The extension is on the peripheral's list before its creation step runs, and no check for an
    // equal name is made here.
    nlPeripheralAddExtension(peripheral, extension);
    return nlPeripheralExtensionCreate(peripheral, extension) ? extension : nullptr;
}
}
