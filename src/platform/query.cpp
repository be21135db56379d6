// Which children each kind of object holds, the iterators over them and the field readers.
#include "common/message.h"
#include "platform/nl_query.h"
#include "platform/platform_ext.h"

namespace {

// Takes the parent as the proc root without checking its kind, so pass only a processor that hangs
// under a proc root. Ports, port connections, applications, params and the path are read from that
// root, while formals, formal groups, extensions, extElabs and commands are read from the
// processor itself.
nlProcRootP procRootOf(nlObjectP processor) { return static_cast<nlProcRootP>(processor->parent); }

// Owners keep most chain heads as plain object pointers, and this gives the head its real type.
// The cast is unchecked, so T must match the kind the list holds; a null head stays null and means
// an empty list.
template <class T> T *first(nlObjectP head) { return static_cast<T *>(head); }

// The next answer of an object-level iterator: the header's next field, or the chain's own link
// when the owner holds the chain.
template <class T> T *nextOf(T *previous) { return static_cast<T *>(previous->next); }

const char *busPortTypeWord(uint32_t type) {
    switch (type) {
    case NL_MASTER: return "Bus master";
    case NL_SLAVE: return "Bus slave";
    case NL_MASTERSLAVE: return "Bus master and slave";
    default: return "???";
    }
}

const char *netPortTypeWord(uint32_t type) {
    // The type value is used directly as the index, so the order of the words must follow the
    // numeric values of the net port types.
    static const char *const words[] = {"nodir", "input", "output", "inout"};
    return type < 4 ? words[type] : "???";
}

} // namespace

extern "C" {

// The port chain is filled on first request: the copy runs once per proc root, and later calls
// only return the head. Reading busPorts directly before this call could miss ports that have not
// been copied yet.
nlBusPortP nlProcRootGetBusPortList(nlProcRootP procRoot) {
    if (!procRoot->busPortsBuilt) {
        // The flag is set before the copy, so a call that comes back here during the copy returns
        // the chain as it stands instead of starting a second copy. It also means that a copy
        // which adds no ports is not repeated.
        procRoot->busPortsBuilt = 1;
        nlExtProcRootCopyBusPorts(procRoot);
    }
    return first<nlBusPortS>(procRoot->busPorts);
}

// Same build-once scheme as the bus ports, with its own flag, so asking for net ports does not
// trigger the copy of the other port families.
nlNetPortP nlProcRootGetNetPortList(nlProcRootP procRoot) {
    if (!procRoot->netPortsBuilt) {
        procRoot->netPortsBuilt = 1;
        nlExtProcRootCopyNetPorts(procRoot);
    }
    return first<nlNetPortS>(procRoot->netPorts);
}

nlFIFOPortP nlProcRootGetFIFOPortList(nlProcRootP procRoot) {
    if (!procRoot->fifoPortsBuilt) {
        // Marked before copying for the same reason as in the bus port getter: a nested request
        // must not copy again.
        procRoot->fifoPortsBuilt = 1;
        nlExtProcRootCopyFIFOPorts(procRoot);
    }
    return first<nlFIFOPortS>(procRoot->fifoPorts);
}

// An MMC fills its bus ports on demand like a proc root, but keeps the flag and the chain in
// itself.
nlBusPortP nlMMCGetBusPortList(nlMMCP mmc) {
    if (!mmc->portsBuilt) {
        mmc->portsBuilt = 1;
        nlExtMMCCopyBusPorts(mmc);
    }
    return first<nlBusPortS>(mmc->busPorts);
}

// Peripheral ports have no build flag here; the chain is returned exactly as it stands.
nlFIFOPortP nlPeripheralGetFIFOPortList(nlPeripheralP peripheral) {
    return first<nlFIFOPortS>(peripheral->fifoPorts);
}

// Gives the head of the object's bus port chain, or null both for an empty chain and for a kind
// that has no bus ports. MMCs, processors and proc roots must go through their getters, because
// reading the field would skip the build on first use.
nlBusPortP nlObjectBusPortN(nlObjectP object) {
    switch (opiObjectType(object)) {
    case NL_OBJ_MEMORY: return first<nlBusPortS>(static_cast<nlMemoryP>(object)->busPorts);
    case NL_OBJ_MMC: return nlMMCGetBusPortList(static_cast<nlMMCP>(object));
    case NL_OBJ_PERIPHERAL: return first<nlBusPortS>(static_cast<nlPeripheralP>(object)->busPorts);
    // A processor and its proc root answer with the same chain, since the ports belong to the
    // root.
    case NL_OBJ_PROCESSOR: return nlProcRootGetBusPortList(procRootOf(object));
    case NL_OBJ_PROCROOT: return nlProcRootGetBusPortList(static_cast<nlProcRootP>(object));
    default: return nullptr;
    }
}

// Gives the first connection only. How to go on depends on the object: a bus chains its
// connections through nextPortConnOnBus, the other kinds through the general next link.
// opiObjectBusPortConnNext makes that choice.
nlBusPortConnP nlObjectBusPortConnN(nlObjectP object) {
    using T = nlBusPortConnS;
    switch (opiObjectType(object)) {
    case NL_OBJ_BRIDGE: return first<T>(static_cast<nlBridgeP>(object)->busPortConns);
    // This head already has the connection type, so it needs no cast, unlike the heads kept as
    // plain object pointers.
    case NL_OBJ_BUS: return static_cast<nlBusP>(object)->busPortConns;
    case NL_OBJ_MEMORY: return first<T>(static_cast<nlMemoryP>(object)->busPortConns);
    case NL_OBJ_MMC: return first<T>(static_cast<nlMMCP>(object)->busPortConns);
    case NL_OBJ_MODULE: return first<T>(static_cast<nlModuleP>(object)->busPortConns);
    case NL_OBJ_PERIPHERAL: return first<T>(static_cast<nlPeripheralP>(object)->busPortConns);
    case NL_OBJ_PROCESSOR: return first<T>(procRootOf(object)->busPortConns);
    default: return nullptr;
    }
}

// Modules and peripherals hold their net ports directly; a processor or proc root may run the copy
// of its net ports here on the first call.
nlNetPortP nlObjectNetPortN(nlObjectP object) {
    using T = nlNetPortS;
    switch (opiObjectType(object)) {
    case NL_OBJ_MODULE: return first<T>(static_cast<nlModuleP>(object)->netPorts);
    case NL_OBJ_PERIPHERAL: return first<T>(static_cast<nlPeripheralP>(object)->netPorts);
    case NL_OBJ_PROCESSOR: return nlProcRootGetNetPortList(procRootOf(object));
    case NL_OBJ_PROCROOT: return nlProcRootGetNetPortList(static_cast<nlProcRootP>(object));
    default: return nullptr;
    }
}

nlNetPortConnP nlObjectNetPortConnN(nlObjectP object) {
    using T = nlNetPortConnS;
    switch (opiObjectType(object)) {
    case NL_OBJ_MODULE: return first<T>(static_cast<nlModuleP>(object)->netPortConns);
    // The rest of this chain is linked by nextPortConnOnNet, not by next.
    case NL_OBJ_NET: return static_cast<nlNetP>(object)->netPortConns;
    case NL_OBJ_PERIPHERAL: return first<T>(static_cast<nlPeripheralP>(object)->netPortConns);
    case NL_OBJ_PROCESSOR: return first<T>(procRootOf(object)->netPortConns);
    case NL_OBJ_PROCROOT: return first<T>(static_cast<nlProcRootP>(object)->netPortConns);
    default: return nullptr;
    }
}

// For a processor or proc root the first call may build the chain, so this query can change the
// object.
nlFIFOPortP nlObjectFIFOPortN(nlObjectP object) {
    switch (opiObjectType(object)) {
    case NL_OBJ_PERIPHERAL: return nlPeripheralGetFIFOPortList(static_cast<nlPeripheralP>(object));
    case NL_OBJ_PROCESSOR: return nlProcRootGetFIFOPortList(procRootOf(object));
    case NL_OBJ_PROCROOT: return nlProcRootGetFIFOPortList(static_cast<nlProcRootP>(object));
    default: return nullptr;
    }
}

nlFIFOPortConnP nlObjectFIFOPortConnN(nlObjectP object) {
    using T = nlFIFOPortConnS;
    switch (opiObjectType(object)) {
    // The rest of this chain is linked by nextPortConnOnFIFO, not by next.
    case NL_OBJ_FIFO: return static_cast<nlFIFOP>(object)->fifoPortConns;
    case NL_OBJ_MODULE: return first<T>(static_cast<nlModuleP>(object)->fifoPortConns);
    case NL_OBJ_PERIPHERAL: return first<T>(static_cast<nlPeripheralP>(object)->fifoPortConns);
    case NL_OBJ_PROCESSOR: return first<T>(procRootOf(object)->fifoPortConns);
    default: return nullptr;
    }
}

nlPacketnetPortP nlObjectPacketnetPortN(nlObjectP object) {
    using T = nlPacketnetPortS;
    switch (opiObjectType(object)) {
    case NL_OBJ_MODULE: return first<T>(static_cast<nlModuleP>(object)->packetnetPorts);
    case NL_OBJ_PERIPHERAL: return first<T>(static_cast<nlPeripheralP>(object)->packetnetPorts);
    default: return nullptr;
    }
}

nlPacketnetPortConnP nlObjectPacketnetPortConnN(nlObjectP object) {
    using T = nlPacketnetPortConnS;
    switch (opiObjectType(object)) {
    case NL_OBJ_MODULE: return first<T>(static_cast<nlModuleP>(object)->packetnetPortConns);
    // The rest of this chain is linked by the connection's nextPortConnOnNet, not by next.
    case NL_OBJ_PACKETNET: return static_cast<nlPacketnetP>(object)->packetnetPortConns;
    case NL_OBJ_PERIPHERAL:
        return first<T>(static_cast<nlPeripheralP>(object)->packetnetPortConns);
    default: return nullptr;
    }
}

// Returns the address of the head rather than the head, so a caller can also change the list. The
// address points into the object and is valid only as long as the object is. Null means that the
// kind has no formals, which differs from an address holding a null head, an empty list.
nlObjectP *nlObjectFormalList(nlObjectP object) {
    switch (opiObjectType(object)) {
    case NL_OBJ_BRIDGE: return &static_cast<nlBridgeP>(object)->formals;
    case NL_OBJ_BUS: return &static_cast<nlBusP>(object)->formals;
    case NL_OBJ_EXTELAB: return &static_cast<nlExtElabP>(object)->formals;
    case NL_OBJ_FIFO: return &static_cast<nlFIFOP>(object)->formals;
    case NL_OBJ_MEMORY: return &static_cast<nlMemoryP>(object)->formals;
    case NL_OBJ_MMC: return &static_cast<nlMMCP>(object)->formals;
    case NL_OBJ_MODULE: return &static_cast<nlModuleP>(object)->formals;
    case NL_OBJ_NET: return &static_cast<nlNetP>(object)->formals;
    case NL_OBJ_PACKETNET: return &static_cast<nlPacketnetP>(object)->formals;
    case NL_OBJ_PERIPHERAL: return &static_cast<nlPeripheralP>(object)->formals;
    // Processor and proc root each have a formal list of their own, unlike the params, where the
    // processor uses the root's list.
    case NL_OBJ_PROCESSOR: return &static_cast<nlProcessorP>(object)->formals;
    case NL_OBJ_PROCROOT: return &static_cast<nlProcRootP>(object)->formals;
    default: return nullptr;
    }
}

// Folds both cases into null: a kind without formals and a kind whose list is empty.
nlFormalP nlObjectFormalN(nlObjectP object) {
    nlObjectP *list = nlObjectFormalList(object);
    return list ? first<nlFormalS>(*list) : nullptr;
}

// Follows the same contract as nlObjectFormalList but accepts fewer kinds, so an object can have a
// formal list and still give null here.
nlObjectP *nlObjectFormalGroupList(nlObjectP object) {
    switch (opiObjectType(object)) {
    case NL_OBJ_BUS: return &static_cast<nlBusP>(object)->formalGroups;
    case NL_OBJ_MMC: return &static_cast<nlMMCP>(object)->formalGroups;
    case NL_OBJ_MODULE: return &static_cast<nlModuleP>(object)->formalGroups;
    case NL_OBJ_PACKETNET: return &static_cast<nlPacketnetP>(object)->formalGroups;
    case NL_OBJ_PERIPHERAL: return &static_cast<nlPeripheralP>(object)->formalGroups;
    case NL_OBJ_PROCESSOR: return &static_cast<nlProcessorP>(object)->formalGroups;
    case NL_OBJ_PROCROOT: return &static_cast<nlProcRootP>(object)->formalGroups;
    default: return nullptr;
    }
}

// The list address must be tested before it is read, because kinds without formal groups give a
// null address.
nlFormalGroupP nlObjectFormalGroupN(nlObjectP object) {
    nlObjectP *list = nlObjectFormalGroupList(object);
    return list ? first<nlFormalGroupS>(*list) : nullptr;
}

nlExtensionP nlObjectExtensionN(nlObjectP object) {
    using T = nlExtensionS;
    switch (opiObjectType(object)) {
    case NL_OBJ_MODULE: return first<T>(static_cast<nlModuleP>(object)->extensions);
    case NL_OBJ_PERIPHERAL: return first<T>(static_cast<nlPeripheralP>(object)->extensions);
    // Read from the processor itself, not from its proc root, unlike the ports and connections.
    case NL_OBJ_PROCESSOR: return first<T>(static_cast<nlProcessorP>(object)->extensions);
    default: return nullptr;
    }
}

nlExtElabP nlObjectExtElabN(nlObjectP object) {
    using T = nlExtElabS;
    switch (opiObjectType(object)) {
    case NL_OBJ_PERIPHERAL: return first<T>(static_cast<nlPeripheralP>(object)->extElabs);
    case NL_OBJ_PROCESSOR: return first<T>(static_cast<nlProcessorP>(object)->extElabs);
    default: return nullptr;
    }
}

nlCommandP nlObjectCommandN(nlObjectP object) {
    using T = nlCommandS;
    switch (opiObjectType(object)) {
    case NL_OBJ_EXTELAB: return first<T>(static_cast<nlExtElabP>(object)->commands);
    case NL_OBJ_MMC: return first<T>(static_cast<nlMMCP>(object)->commands);
    case NL_OBJ_PROCESSOR: return first<T>(static_cast<nlProcessorP>(object)->commands);
    default: return nullptr;
    }
}

// Applications of a processor are kept on its proc root, so asking with either object gives the
// same chain.
nlApplicationP nlObjectApplicationN(nlObjectP object) {
    using T = nlApplicationS;
    switch (opiObjectType(object)) {
    case NL_OBJ_BUS: return first<T>(static_cast<nlBusP>(object)->applications);
    case NL_OBJ_MEMORY: return first<T>(static_cast<nlMemoryP>(object)->applications);
    case NL_OBJ_PROCESSOR: return first<T>(procRootOf(object)->applications);
    case NL_OBJ_PROCROOT: return first<T>(static_cast<nlProcRootP>(object)->applications);
    default: return nullptr;
    }
}

// Gives the address of the param list head. Unlike the formal lists, a kind without params is
// treated as a caller error and aborts, so callers do not test the result for null.
nlObjectP *nlObjectParamList(nlObjectP object) {
    uint32_t tag = opiObjectType(object);
    switch (tag) {
    case NL_OBJ_BRIDGE: return &static_cast<nlBridgeP>(object)->params;
    case NL_OBJ_BUS: return &static_cast<nlBusP>(object)->params;
    case NL_OBJ_EXTENSION: return &static_cast<nlExtensionP>(object)->params;
    case NL_OBJ_EXTELAB: return &static_cast<nlExtElabP>(object)->params;
    case NL_OBJ_FIFO: return &static_cast<nlFIFOP>(object)->params;
    case NL_OBJ_MEMORY: return &static_cast<nlMemoryP>(object)->params;
    case NL_OBJ_MMC: return &static_cast<nlMMCP>(object)->params;
    case NL_OBJ_MODULE: return &static_cast<nlModuleP>(object)->params;
    case NL_OBJ_NET: return &static_cast<nlNetP>(object)->params;
    case NL_OBJ_PACKETNET: return &static_cast<nlPacketnetP>(object)->params;
    case NL_OBJ_PERIPHERAL: return &static_cast<nlPeripheralP>(object)->params;
    // The processor shares its root's list: a change made through this address is seen from both
    // objects.
    case NL_OBJ_PROCESSOR: return &procRootOf(object)->params;
    case NL_OBJ_PROCROOT: return &static_cast<nlProcRootP>(object)->params;
    // Nothing is returned after this, so the function relies on the abort not coming back.
    default: ZLK_ABORT("Object type %d has no parameter list", tag);
    }
}

nlParamP nlObjectParamN(nlObjectP object) {
    // The address is read without a test because nlObjectParamList either returns a valid one or
    // aborts. The result may still be null when the list is empty.
    return first<nlParamS>(*nlObjectParamList(object));
}

// Module-level and chain iterators.
#define NL_CHILD_NEXT(FN, OWNER, CHILD, MEMBER)                                                   \
    nl##CHILD##P FN(nl##OWNER##P owner, nl##CHILD##P previous) {                                   \
        return previous ? nextOf(previous) : first<nl##CHILD##S>(owner->MEMBER);                   \
    }
// In these iterators a null previous starts at the owner's head, and otherwise the owner is not
// read at all. The end is reported as null, so passing that null back in starts the walk again.
// The previous item must still exist when the next one is asked for, as its link is read then.
NL_CHILD_NEXT(opiModuleNext, Module, Module, modules)
NL_CHILD_NEXT(opiBridgeNext, Module, Bridge, bridges)
NL_CHILD_NEXT(opiBusNext, Module, Bus, buses)
NL_CHILD_NEXT(opiFIFONext, Module, FIFO, fifos)
NL_CHILD_NEXT(opiMemoryNext, Module, Memory, memories)
NL_CHILD_NEXT(opiMMCNext, Module, MMC, mmcs)
NL_CHILD_NEXT(opiNetNext, Module, Net, nets)
NL_CHILD_NEXT(opiPacketnetNext, Module, Packetnet, packetnets)
NL_CHILD_NEXT(opiPeripheralNext, Module, Peripheral, peripherals)
NL_CHILD_NEXT(opiModuleFIFOPortConnNext, Module, FIFOPortConn, fifoPortConns)
NL_CHILD_NEXT(opiBusSlaveNext, Bus, BusSlave, busSlaves)
NL_CHILD_NEXT(opiNetMonitorNext, Net, NetMonitor, netMonitors)
NL_CHILD_NEXT(opiPacketnetMonitorNext, Packetnet, PacketnetMonitor, packetnetMonitors)
NL_CHILD_NEXT(opiBusPortMMRegisterNext, BusPort, MMRegister, mmRegisters)
NL_CHILD_NEXT(opiMMRegisterFieldNext, MMRegister, MMRegisterField, fields)
#undef NL_CHILD_NEXT

nlProcessorP opiProcessorNext(nlModuleP module, nlProcessorP previous) {
    // Processors are not chained to each other here; the walk runs over the module's proc roots,
    // so the previous processor is first turned back into its root.
    nlProcRootP procRoot = previous ? nlProcRootGetNext(procRootOf(previous))
                                    : nlModuleGetProcRootN(module);
    // Roots without a processor are skipped. With roots A, B and C where only B has no processor,
    // the call after A's processor passes over B and returns C's.
    for (; procRoot; procRoot = nlProcRootGetNext(procRoot)) {
        if (nlProcessorP processor = nlProcRootGetProcessorN(procRoot)) {
            return processor;
        }
    }
    return nullptr;
}

// A connection can lie in two chains: next links it with the others of its owner,
// nextPortConnOnBus with the others on the same bus. A walk over a bus must stay on the second
// link.
nlBusPortConnP opiBusPortConnNext(nlBusP bus, nlBusPortConnP previous) {
    return previous ? previous->nextPortConnOnBus : bus->busPortConns;
}

nlNetPortConnP opiNetPortConnNext(nlNetP net, nlNetPortConnP previous) {
    return previous ? previous->nextPortConnOnNet : net->netPortConns;
}

nlFIFOPortConnP opiFIFOPortConnNext(nlFIFOP fifo, nlFIFOPortConnP previous) {
    return previous ? previous->nextPortConnOnFIFO : fifo->fifoPortConns;
}

nlPacketnetPortConnP opiPacketnetPortConnNext(nlPacketnetP packetnet,
                                              nlPacketnetPortConnP previous) {
    // The packetnet chain uses a link named nextPortConnOnNet, the same name as in net connections
    // but a field of a different type.
    return previous ? previous->nextPortConnOnNet : packetnet->packetnetPortConns;
}

// Object-level iterators.
#define NL_OBJECT_NEXT(FAMILY)                                                                     \
    nl##FAMILY##P opiObject##FAMILY##Next(nlObjectP object, nl##FAMILY##P previous) {              \
        return previous ? nextOf(previous) : nlObject##FAMILY##N(object);                          \
    }
// The object matters only for the first call of a walk, when its kind selects the chain; later
// steps just follow next. For a processor, proc root or MMC, that first call may also build the
// ports. A kind without such children ends the walk at once.
NL_OBJECT_NEXT(BusPort)
NL_OBJECT_NEXT(NetPort)
NL_OBJECT_NEXT(FIFOPort)
NL_OBJECT_NEXT(PacketnetPort)
NL_OBJECT_NEXT(Extension)
NL_OBJECT_NEXT(ExtElab)
NL_OBJECT_NEXT(Command)
NL_OBJECT_NEXT(Application)
#undef NL_OBJECT_NEXT

nlBusPortConnP opiObjectBusPortConnNext(nlObjectP object, nlBusPortConnP previous) {
    // The bus test comes before the general step because connections reached from a bus must be
    // followed by the bus link. Using next there would move along the owner's connections and
    // leave the bus.
    if (nlBusP bus = nlCastBus(object)) {
        return opiBusPortConnNext(bus, previous);
    }
    return previous ? nextOf(previous) : nlObjectBusPortConnN(object);
}

nlNetPortConnP opiObjectNetPortConnNext(nlObjectP object, nlNetPortConnP previous) {
    // Nets need their own link for the same reason as buses; for other kinds the connections
    // follow next.
    if (nlNetP net = nlCastNet(object)) {
        return opiNetPortConnNext(net, previous);
    }
    return previous ? nextOf(previous) : nlObjectNetPortConnN(object);
}

nlFIFOPortConnP opiObjectFIFOPortConnNext(nlObjectP object, nlFIFOPortConnP previous) {
    // FIFOs likewise walk by the FIFO link on each step, not just the first.
    if (nlFIFOP fifo = nlCastFIFO(object)) {
        return opiFIFOPortConnNext(fifo, previous);
    }
    return previous ? nextOf(previous) : nlObjectFIFOPortConnN(object);
}

nlPacketnetPortConnP opiObjectPacketnetPortConnNext(nlObjectP object,
                                                    nlPacketnetPortConnP previous) {
    // Tested on each call, so the same object must be passed for the whole walk; changing it
    // midway could switch to the other link.
    if (nlPacketnetP packetnet = nlCastPacketnet(object)) {
        return opiPacketnetPortConnNext(packetnet, previous);
    }
    return previous ? nextOf(previous) : nlObjectPacketnetPortConnN(object);
}

// Walks the params of an object; a kind without a param list aborts on the first call instead of
// giving an empty walk.
nlParamP opiObjectParamNext(nlObjectP object, nlParamP previous) {
    if (previous) {
        return nextOf(previous);
    }
    nlParamP param = nlObjectParamN(object);
    // An NL_PARAM_NONE entry at the head is passed over, and if it is the only entry the result is
    // null. Only the head is tested: an entry of this type further down would be returned.
    return param && param->type == NL_PARAM_NONE ? nextOf(param) : param;
}

// Walks the formals filtered by class: NL_PARAM_SYSTEM keeps those with the system flag,
// NL_PARAM_MODEL those without it, and another value keeps them all. Pass the same class on each
// call, as no state is kept between calls.
nlFormalP opiObjectFormalNext(nlObjectP object, nlFormalP previous, uint32_t paramClass) {
    nlFormalP formal = previous ? nextOf(previous) : nlObjectFormalN(object);
    // For formals a (system), b (not system) and c (system), NL_PARAM_MODEL gives b on the first
    // call, and then null because c is skipped.
    for (; formal; formal = nextOf(formal)) {
        if ((paramClass == NL_PARAM_SYSTEM && !formal->system) ||
            (paramClass == NL_PARAM_MODEL && formal->system)) {
            continue;
        }
        return formal;
    }
    return nullptr;
}

// Field readers.
uint32_t opiBusAddrBits(nlBusP bus) { return bus->addrBits; }
uint64_t opiBusMaxAddress(nlBusP bus) {
    // Shifting a 64-bit value by 64 or more is undefined in C++, so those widths take the all-ones
    // value directly. With 32 address bits the result is 0xFFFFFFFF, and with 0 bits it is 0.
    return bus->addrBits >= 64 ? ~0ull : (1ull << bus->addrBits) - 1;
}
uint64_t opiBusSlaveAddrLo(nlBusSlaveP slave) { return slave->addrLo; }
uint64_t opiBusSlaveAddrHi(nlBusSlaveP slave) { return slave->addrHi; }
uint32_t opiBusSlavePriv(nlBusSlaveP slave) { return slave->priv; }
// Returns the raw value; opiBusPortTypeString gives the word for it.
uint32_t opiBusPortType(nlBusPortP port) { return port->type; }
bool opiBusPortIsDynamic(nlBusPortP port) { return port->isDynamic; }
uint32_t opiBusPortDomainType(nlBusPortP port) { return port->domainType; }
// The description is handed out without a copy, so it belongs to the port and must not be freed by
// the caller. The other text readers below work the same way.
const char *opiBusPortDescription(nlBusPortP port) { return port->description; }
uint32_t opiBusPortAddrBitsDefault(nlBusPortP port) { return port->addrBitsDefault; }
uint32_t opiBusPortAddrBitsMin(nlBusPortP port) { return port->addrBitsMin; }
uint32_t opiBusPortAddrBitsMax(nlBusPortP port) { return port->addrBitsMax; }
bool opiBusPortMustConnect(nlBusPortP port) { return port->mustConnect; }
uint64_t opiBusPortAddrHi(nlBusPortP port) { return port->addrHi; }
uint64_t opiBusPortConnAddrHi(nlBusPortConnP conn) { return conn->addrHi; }
uint64_t opiBusPortConnAddrLo(nlBusPortConnP conn) { return conn->addrLo; }
nlBusP opiBusPortConnBus(nlBusPortConnP conn) { return conn->bus; }
bool opiBusPortConnIsDynamic(nlBusPortConnP conn) { return conn->isDynamic; }
uint32_t opiBusPortConnType(nlBusPortConnP conn) { return conn->type; }
const char *opiFormalEnumDescription(nlFormalEnumP value) { return value->description; }
uint32_t opiFormalEnumValue(nlFormalEnumP value) { return value->value; }
nlExtensionP opiExtElabExtension(nlExtElabP extElab) { return extElab->extension; }
const char *opiExtensionPath(nlExtensionP extension) { return extension->path; }
uint32_t opiFIFODepth(nlFIFOP fifo) { return fifo->depth; }
// The connected state is stored on the port itself, so no connection chain is searched.
bool opiObjectFIFOPortConnected(nlFIFOPortP port) { return port->connected; }
nlFIFOP opiFIFOPortConnFIFO(nlFIFOPortConnP conn) { return conn->fifo; }
uint64_t opiMemoryMaxAddress(nlMemoryP memory) { return memory->maxAddress; }
uint32_t opiMemoryPriv(nlMemoryP memory) { return memory->priv; }
const char *opiMMCPath(nlMMCP mmc) { return mmc->path; }
bool opiMMCTransparent(nlMMCP mmc) { return mmc->transparent; }
void *opiModuleObject(nlModuleP module) { return module->object; }
const char *opiModulePath(nlModuleP module) { return module->path; }
uint32_t opiNetPortType(nlNetPortP port) { return port->type; }
const char *opiNetPortDescription(nlNetPortP port) { return port->description; }
bool opiNetPortMustConnect(nlNetPortP port) { return port->mustConnect; }
uint32_t opiNetPortConnType(nlNetPortConnP conn) { return conn->type; }
nlNetP opiNetPortConnNet(nlNetPortConnP conn) { return conn->net; }
nlPacketnetP opiPacketnetPortConnPacketnet(nlPacketnetPortConnP conn) { return conn->packetnet; }
const char *opiPacketnetPortDescription(nlPacketnetPortP port) { return port->description; }
bool opiPacketnetPortMustConnect(nlPacketnetPortP port) { return port->mustConnect; }
const char *opiPeripheralPath(nlPeripheralP peripheral) { return peripheral->path; }
const char *opiMMRegisterName(nlMMRegisterP reg) { return reg->name; }
const char *opiMMRegisterDescription(nlMMRegisterP reg) { return reg->description; }
uint32_t opiMMRegisterBits(nlMMRegisterP reg) { return reg->bits; }
bool opiMMRegisterIsVolatile(nlMMRegisterP reg) { return reg->isVolatile; }
bool opiMMRegisterReadable(nlMMRegisterP reg) { return reg->readable; }
bool opiMMRegisterWritable(nlMMRegisterP reg) { return reg->writable; }
uint32_t opiMMRegisterIndex(nlMMRegisterP reg) { return reg->index; }
uint64_t opiMMRegisterOffset(nlMMRegisterP reg) { return reg->offset; }
uint32_t opiMMRegisterFieldBits(nlMMRegisterFieldP field) { return field->bits; }
const char *opiMMRegisterFieldDescription(nlMMRegisterFieldP field) { return field->description; }
uint32_t opiMMRegisterFieldOffset(nlMMRegisterFieldP field) { return field->offset; }
bool opiMMRegisterFieldReadable(nlMMRegisterFieldP field) { return field->readable; }
bool opiMMRegisterFieldWritable(nlMMRegisterFieldP field) { return field->writable; }
uint64_t opiMMRegisterFieldReset(nlMMRegisterFieldP field) { return field->reset; }
// The path is kept on the proc root, so this reader needs a valid parent, unlike the path readers
// of the other kinds.
const char *opiProcessorPath(nlProcessorP processor) { return procRootOf(processor)->path; }

const char *opiBusPortTypeString(nlBusPortP port) { return busPortTypeWord(port->type); }

const char *opiBusPortConnTypeString(nlBusPortConnP conn) {
    return conn->type == NL_UNKNOWN_TYPE ? "Unknown" : busPortTypeWord(conn->type);
}

const char *opiBusPortDomainTypeString(nlBusPortP port) {
    switch (port->domainType) {
    case NL_CODE_DOMAIN: return "Code domain";
    case NL_DATA_DOMAIN: return "Data domain";
    case NL_OTHER_DOMAIN: return "Other domain";
    default: return "???";
    }
}

const char *opiNetPortTypeString(nlNetPortP port) { return netPortTypeWord(port->type); }

// Ports and connections share one word table, so their type values must use the same numbering.
const char *opiNetPortConnTypeString(nlNetPortConnP conn) { return netPortTypeWord(conn->type); }

// Hides the proc root level from callers: when the direct parent is a proc root, the root's
// processor is returned in its place, or null if the root has none. Other parents are returned as
// stored.
nlObjectP opiObjectParent(nlObjectP object) {
    nlObjectP parent = object->parent;
    if (nlProcRootP procRoot = nlCastProcRoot(parent)) {
        return nlProcRootGetProcessorN(procRoot);
    }
    return parent;
}

// Gives the stored parent without that replacement, so a proc root can be returned here.
nlObjectP opiVoidParent(nlObjectP object) { return object->parent; }

// Finds the nearest enclosing module, counting the object itself, so a module passed in is
// returned unchanged.
nlModuleP opiObjectModule(nlObjectP object) {
    ZLK_ASSERT(object, "Passed a null object");
    // Climbs by the stored parent link on purpose: opiObjectParent swaps a proc root for its
    // processor, so a climb through it could keep coming back to that processor and not reach the
    // module above.
    for (; object; object = object->parent) {
        if (nlModuleP module = nlCastModule(object)) {
            return module;
        }
    }
    // Reached when the parent chain ends without meeting a module, so callers must be ready for
    // null.
    return nullptr;
}
}
