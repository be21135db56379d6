// The object model of a peripheral program: the formals, ports and identity the peripheral engine
// reads from the program's model information become objects of the peripheral; its bus port
// connections answer the engine's queries when the program opens windows on them.
#include <cstring>
#include <string>

#include "build_ext.h"
#include "common/message.h"
#include "platform/nl_build.h"
#include "platform/nl_construct.h"
#include "platform/nl_formal.h"
#include "platform/nl_names.h"
#include "platform/nl_periph.h"
#include "platform/nl_pool.h"
#include "platform/nl_runtime.h"
#include "vmi/vmi_proc_info.h"

namespace {

// Program types of ports are one below the object model's.
constexpr uint32_t PORT_TYPE_BIAS = 1;

// The formal that enumeration values join: the enumerated formal the program declared last.
nlFormalP currentEnum;

// Each entry point below that takes a processor finds its peripheral here. The assertion stops a
// processor that belongs to something other than a peripheral.
nlPeripheralP peripheralOf(vmiProcessorP processor) {
    auto object = static_cast<nlObjectP>(processor ? nlExtProcessorGetUserObject(processor)
                                                   : nullptr);
    nlPeripheralP peripheral = nlCastPeripheral(object);
    ZLK_ASSERT(peripheral, "Not a PSE");
    return peripheral;
}

// A text of the program, "" for none.
std::string text(memDomainP domain, uint64_t address) {
    // Address 0 stands for no text and is not looked up. The result is a copy, so it does not
    // depend on how long the engine keeps the string it returned.
    const char *s = address ? nlExtGetString(domain, address) : nullptr;
    return s ? s : "";
}
// NULL for no text, so that a missing description stays missing.
const char *orNull(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

// Sets the links a new object needs to its peripheral and root module and returns the same object,
// so that creation and linking fit in one expression. It does not put the object on any list of
// the peripheral; the callers do that once the fields are filled.
template <class T> T *child(T *object, nlPeripheralP peripheral) {
    object->parent = peripheral;
    object->rootModule = peripheral->rootModule;
    return object;
}

// Returns the first bus port connection with this name. A null name matches nothing, nor does a
// connection without a name, so callers may pass on a name they have not checked.
nlBusPortConnP connectionOf(nlPeripheralP peripheral, const char *portName) {
    for (nlObjectP c = peripheral->busPortConns; c; c = c->next) {
        auto conn = static_cast<nlBusPortConnP>(c);
        if (conn->name && portName && !strcmp(conn->name, portName)) {
            return conn;
        }
    }
    return nullptr;
}

// The same search over the ports the program declared. A port can exist here without a connection
// in the platform, which is why nlPeripheralPortTypeSet looks in both lists.
nlBusPortP busPortOf(nlPeripheralP peripheral, const char *portName) {
    for (nlObjectP p = peripheral->busPorts; p; p = p->next) {
        auto port = static_cast<nlBusPortP>(p);
        if (port->name && portName && !strcmp(port->name, portName)) {
            return port;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

// Turns one parameter declared by the program into a formal of the peripheral. The engine passes
// defaults and limits for every type in a single call, and only those that belong to the given
// type are read.
void nlNewPeriphFormal(vmiProcessorP processor, memDomainP domain, uint32_t type, uint32_t,
                       uint64_t nameAddress, uint64_t descriptionAddress, double doubleDefault,
                       double doubleMin, double doubleMax, uint32_t, bool boolDefault,
                       int32_t int32Default, int32_t int32Min, int32_t int32Max,
                       uint32_t uns32Default, uint32_t uns32Min, uint32_t uns32Max,
                       int64_t int64Default, int64_t int64Min, int64_t int64Max,
                       uint64_t uns64Default, uint64_t uns64Min, uint64_t uns64Max,
                       uint64_t stringDefaultAddress) {
    nlPeripheralP peripheral = peripheralOf(processor);
    std::string name = text(domain, nameAddress);
    std::string description = text(domain, descriptionAddress);
    // Both pointers reach into the local strings above, so they hold only until this function
    // returns.
    const char *n = name.c_str();
    const char *d = orNull(description);
    switch (type) {
    case NL_PARAM_BOOL:
        nlObjectFormalBoolNew(peripheral, n, d, nullptr, boolDefault, false);
        break;
    case NL_PARAM_INT32:
        nlObjectFormalInt32New(peripheral, n, d, nullptr, int32Default, int32Min, int32Max, false);
        break;
    case NL_PARAM_INT64:
        nlObjectFormalInt64New(peripheral, n, d, nullptr, int64Default, int64Min, int64Max, false);
        break;
    case NL_PARAM_UNS32:
        nlObjectFormalUns32New(peripheral, n, d, nullptr, uns32Default, uns32Min, uns32Max, false);
        break;
    case NL_PARAM_UNS64:
        nlObjectFormalUns64New(peripheral, n, d, nullptr, uns64Default, uns64Min, uns64Max, false);
        break;
    case NL_PARAM_DOUBLE:
        nlObjectFormalDoubleNew(peripheral, n, d, nullptr, false, doubleDefault, doubleMin,
                                doubleMax);
        break;
    case NL_PARAM_STRING: {
        // The address decides, not the text: address 0 gives a null default, while the address of
        // an empty string gives "" as a real default.
        std::string dflt = text(domain, stringDefaultAddress);
        nlObjectFormalStringNew(peripheral, n, d, nullptr, stringDefaultAddress ? dflt.c_str()
                                                                                : nullptr,
                                0, false);
        break;
    }
    case NL_PARAM_ENUM:
        // The formal starts without values. It is remembered so that the calls to
        // nlNewPeriphFormalEnum that follow can add them, which means the values must arrive
        // before the next enumerated formal is declared.
        currentEnum = nlObjectFormalEnumNew(peripheral, n, d, nullptr, false);
        break;
    case NL_PARAM_ENDIAN:
        nlObjectFormalEndianNew(peripheral, n, d, nullptr, false);
        break;
    case NL_PARAM_PTR:
        nlObjectFormalPtrNew(peripheral, n, d, nullptr, false);
        break;
    // An unknown type gets a warning and no formal, and the build carries on.
    default:
        iMessage("W", "PSE_FTYPE", "Peripheral '%s' declares parameter '%s' of unknown type %u",
                 nlObjectHierName(peripheral), n, type);
        break;
    }
}

// Adds one value to the enumerated formal declared last. Nothing in the call names that formal, so
// the order of calls alone ties a value to it.
void nlNewPeriphFormalEnum(vmiProcessorP processor, memDomainP domain, uint64_t nameAddress,
                           uint64_t descriptionAddress, uint32_t value) {
    // Called only for its assertion; the peripheral itself is not needed.
    peripheralOf(processor);
    ZLK_ASSERT(currentEnum, "enumeration value without enumerated formal");
    std::string name = text(domain, nameAddress);
    std::string description = text(domain, descriptionAddress);
    nlFormalEnumValueNew(currentEnum, name.c_str(), value, orNull(description));
}

// Turns a bus port declared by the program into a port object of the peripheral.
// nlPeripheralBusPortConnect can claim it only after it has been added to the list at the end.
void nlNewBusPort(vmiProcessorP processor, memDomainP domain, uint64_t nameAddress,
                  uint64_t descriptionAddress, uint32_t type, bool mustConnect, bool isDynamic,
                  uint32_t defaultBits, uint32_t minBits, uint32_t maxBits, uint64_t size) {
    nlPeripheralP peripheral = peripheralOf(processor);
    nlBusPortP port = child(nlBusPortNewObject(), peripheral);
    nlBusPortSetName(port, text(domain, nameAddress).c_str());
    // The temporary string lives until the end of this statement, so the pointer from orNull is
    // good for this call only.
    nlBusPortSetDescription(port, orNull(text(domain, descriptionAddress)));
    // A program type of 0 is stored as 1, and 1 as 2.
    port->type = type + PORT_TYPE_BIAS;
    port->mustConnect = mustConnect;
    port->isDynamic = isDynamic;
    port->addrBitsDefault = defaultBits;
    port->addrBitsMin = minBits;
    port->addrBitsMax = maxBits;
    // Runs before addrHi is set, so it works without the size, and the value stored next is the
    // one the program gave.
    nlCorrectBusPort(port);
    port->addrHi = size;
    nlPeripheralAddBusPort(peripheral, port);
}

// Creates a net port together with what the engine needs to reach the program's side of it.
// nlNetPortNew is given the peripheral, so neither child nor a separate add call is used here.
void nlNewNetPort(vmiProcessorP processor, memDomainP domain, uint32_t handle, uint64_t nameAddress,
                  uint64_t descriptionAddress, uint32_t type, bool mustConnect, uint64_t callback,
                  uint64_t userData, uint64_t handleAddress) {
    nlPeripheralP peripheral = peripheralOf(processor);
    std::string name = text(domain, nameAddress);
    std::string description = text(domain, descriptionAddress);
    nlNetPortP port = nlNetPortNew(peripheral, type + PORT_TYPE_BIAS, name.c_str(),
                                   orNull(description), mustConnect);
    // These values arrive as 64-bit integers and are only stored in pointer fields. Nothing here
    // dereferences them.
    port->periphCB = reinterpret_cast<void *>(uintptr_t(callback));
    port->periphUserData = reinterpret_cast<void *>(uintptr_t(userData));
    port->periphHandlePtr = reinterpret_cast<void *>(uintptr_t(handleAddress));
    // Must not be 0: nlPeripheralNetPortConnect asserts on the handle when it joins a net to this
    // port.
    port->handle = handle;
    // Comes last so that the view object is made from a port whose fields are complete.
    nlExtPSEAddNetViewObject(processor, port);
}

// A connection port of the program is kept as a FIFO port of the peripheral, with its width and
// the handle the engine assigned.
void nlNewConnPort(vmiProcessorP processor, memDomainP domain, uint32_t handle,
                   uint64_t nameAddress, uint64_t descriptionAddress, uint32_t type,
                   uint32_t width, bool mustConnect, uint64_t handleAddress) {
    nlPeripheralP peripheral = peripheralOf(processor);
    nlFIFOPortP port = child(nlFIFOPortNewObject(), peripheral);
    nlFIFOPortSetName(port, text(domain, nameAddress).c_str());
    nlFIFOPortSetDescription(port, orNull(text(domain, descriptionAddress)));
    port->type = type;
    port->width = width;
    port->mustConnect = mustConnect;
    port->periphHandlePtr = reinterpret_cast<void *>(uintptr_t(handleAddress));
    port->handle = handle;
    nlPeripheralAddFIFOPort(peripheral, port);
}

// Creates a packetnet port, which has a shared data area and its size besides the callback.
// nlPeripheralPacketnetPortConnect later finds it by the name set here.
void nlNewPacketnetPort(vmiProcessorP processor, memDomainP domain, uint32_t handle,
                        uint64_t nameAddress, uint64_t descriptionAddress, bool mustConnect,
                        uint64_t callback, uint64_t userData, uint64_t handleAddress,
                        uint64_t sharedDataAddress, uint32_t sharedDataBytes) {
    nlPeripheralP peripheral = peripheralOf(processor);
    nlPacketnetPortP port = child(nlPacketnetPortNewObject(), peripheral);
    nlPacketnetPortSetName(port, text(domain, nameAddress).c_str());
    nlPacketnetPortSetDescription(port, orNull(text(domain, descriptionAddress)));
    port->mustConnect = mustConnect;
    port->periphCB = reinterpret_cast<void *>(uintptr_t(callback));
    port->periphUserData = reinterpret_cast<void *>(uintptr_t(userData));
    port->periphHandlePtr = reinterpret_cast<void *>(uintptr_t(handleAddress));
    port->sharedData = reinterpret_cast<void *>(uintptr_t(sharedDataAddress));
    port->sharedDataBytes = sharedDataBytes;
    port->handle = handle;
    nlPeripheralAddPacketnetPort(peripheral, port);
}

// Stores the program's identity and its flags. Without a name the identity already held stays as
// it is, but the flags are still taken over.
void nlReadPeripheralInfo(vmiProcessorP processor, memDomainP domain, uint64_t vendorAddress,
                          uint64_t libraryAddress, uint64_t nameAddress, uint64_t versionAddress,
                          uint64_t, uint64_t, uint32_t releaseStatus, uint32_t visibility,
                          bool saveRestore, bool notRecursive) {
    nlPeripheralP peripheral = peripheralOf(processor);
    if (nameAddress) {
        auto *vlnv = static_cast<vmiVLNV *>(peripheral->vlnv);
        // The structure is allocated once and used again if the information is read a second time.
        if (!vlnv) {
            vlnv = static_cast<vmiVLNV *>(memoryCalloc(nlAcctStructs(), sizeof(vmiVLNV), 8));
            peripheral->vlnv = vlnv;
        }
        // A part without text is stored as "" and not as null, so after this the four strings can
        // be read without a null test.
        auto keep = [&](uint64_t address) {
            return memoryStralloc(nlAcctStrings(), text(domain, address).c_str());
        };
        vlnv->vendor = keep(vendorAddress);
        vlnv->library = keep(libraryAddress);
        vlnv->name = keep(nameAddress);
        vlnv->version = keep(versionAddress);
    }
    peripheral->releaseStatus = releaseStatus;
    peripheral->visibility = visibility;
    peripheral->saveRestore = saveRestore;
    // nlPeripheralBuild reads this flag once it has started the engine.
    peripheral->noRecursive = notRecursive;
}

// Both sets and reads the extension: a text replaces the stored one, and null only asks for it.
// The parameter hides the helper function of the same name.
const char *nlReadExtension(vmiProcessorP processor, const char *text) {
    nlPeripheralP peripheral = peripheralOf(processor);
    if (text) {
        nlPeripheralSetExtension(peripheral, text);
    }
    return peripheral->extension;
}

void nlPeripheralDocsRead(nlPeripheralP peripheral) { nlExtPeripheralDocsRead(peripheral); }

// Gives the name from the program's identity, or "pse" if there is no identity yet or its name is
// empty.
const char *nlPeripheralType(vmiProcessorP processor) {
    auto *vlnv = static_cast<const vmiVLNV *>(peripheralOf(processor)->vlnv);
    return vlnv && vlnv->name && *vlnv->name ? vlnv->name : "pse";
}

// Describes the connection of a port and returns the domain of its bus. For a port that is not
// connected it returns null without a message and leaves the outputs untouched, so a caller must
// test the result before using them.
memDomainP nlPeripheralPortAttrs(vmiProcessorP processor, const char *portName, uint64_t *low,
                                 uint64_t *high, bool *isMaster, bool *isDynamic, void *,
                                 void **callback, void **userData) {
    nlBusPortConnP conn = connectionOf(peripheralOf(processor), portName);
    if (!conn) {
        return nullptr;
    }
    ZLK_ASSERT(conn->bus, "nlPeripheralPortAttrs: bus not connected");
    // Each output is optional; nlExtensionPortAttrs, for one, passes null for the callback and its
    // user data.
    if (low) {
        *low = conn->addrLo;
    }
    if (high) {
        *high = conn->addrHi;
    }
    if (isMaster) {
        *isMaster = conn->type == NL_MASTER;
    }
    if (isDynamic) {
        *isDynamic = conn->isDynamic;
    }
    if (callback) {
        *callback = conn->cb;
    }
    if (userData) {
        *userData = conn->userData;
    }
    return static_cast<memDomainP>(conn->bus->domain);
}

// Gives the same answer as nlPeripheralPortAttrs, but reports a missing connection as an "F"
// message, where the other leaves that to its caller.
memDomainP nlExtensionPortAttrs(vmiProcessorP processor, const char *portName, uint64_t *low,
                                uint64_t *high, bool *isMaster, bool *isDynamic) {
    nlPeripheralP peripheral = peripheralOf(processor);
    if (!connectionOf(peripheral, portName)) {
        iMessage("F", "OP_MBPC", "No bus port connection '%s' on '%s'", portName ? portName : "",
                 nlObjectHierName(peripheral));
        return nullptr;
    }
    return nlPeripheralPortAttrs(processor, portName, low, high, isMaster, isDynamic, nullptr,
                                 nullptr, nullptr);
}

// The mild form of the query: a missing connection and a connection without a bus both give null,
// with neither message nor assertion.
memDomainP nlPeripheralPortDomain(vmiProcessorP processor, const char *portName) {
    nlBusPortConnP conn = connectionOf(peripheralOf(processor), portName);
    return conn && conn->bus ? static_cast<memDomainP>(conn->bus->domain) : nullptr;
}

// Looks a bus up by its own name in the module that contains the peripheral. The peripheral need
// not be connected to that bus.
memDomainP nlPeripheralBusDomain(vmiProcessorP processor, const char *busName) {
    nlPeripheralP peripheral = peripheralOf(processor);
    auto module = static_cast<nlModuleP>(peripheral->parent);
    for (nlObjectP b = module ? module->buses : nullptr; b; b = b->next) {
        auto bus = static_cast<nlBusP>(b);
        if (bus->name && busName && !strcmp(bus->name, busName)) {
            return static_cast<memDomainP>(bus->domain);
        }
    }
    iMessage("E", "OP_BPE", "No bus called '%s' was found in the scope of peripheral '%s'",
             busName ? busName : "", nlObjectHierName(peripheral));
    return nullptr;
}

// Opens the window from low to high, both included, on the bus of a dynamic slave port. Returns
// false if the port has no bus, is not dynamic, or the bridge cannot be made.
bool nlPeripheralAliasMemory(vmiProcessorP processor, memDomainP programDomain,
                             const char *portName, uint64_t low, uint64_t high) {
    nlBusPortConnP conn = connectionOf(peripheralOf(processor), portName);
    if (!conn || !conn->bus) {
        return false;
    }
    if (!conn->isDynamic) {
        iMessage("F", "OP_NDSP", "Calling %s on '%s' which is not a remappable slave port",
                 "vmipseAliasMemory", nlObjectHierName(conn));
        return false;
    }
    // The order test comes first because high - low is unsigned and would wrap. For low 0x1000 and
    // high 0x1FFF the bridge gets the range 0 to 0xFFF and the base 0x1000.
    if (high < low ||
        !nlExtDefineBridge(programDomain, static_cast<memDomainP>(conn->bus->domain), 0,
                           high - low, low, nullptr, false, NL_PRIV_RWX, ~0ull, 0,
                           "vmipseAliasMemory")) {
        return false;
    }
    // The connection's callback hears of the window only once the bridge exists, so a failed
    // mapping is not announced.
    if (conn->cb) {
        reinterpret_cast<nlBusPortConnMapFn>(conn->cb)(conn->userData, low, high, true);
    }
    return true;
}

// Records how the program uses a connected port: its direction and the local window it covers.
// nlPeripheralAddMMRegister compares register addresses with this window, so registers can be
// placed only after this call.
void nlPeripheralPortTypeSet(vmiProcessorP processor, const char *portName, bool isMaster,
                             uint64_t offset, uint64_t size) {
    nlPeripheralP peripheral = peripheralOf(processor);
    nlBusPortP port = busPortOf(peripheral, portName);
    if (!port) {
        iMessage("E", "OP_BPDNF",
                 "Peripheral '%s' tried to connect to bus port '%s' which is undefined in the "
                 "model",
                 nlObjectHierName(peripheral), portName ? portName : "");
        return;
    }
    nlBusPortConnP conn = connectionOf(peripheral, portName);
    // A declared port that the platform left unconnected is no error here, unlike an undeclared
    // one.
    if (!conn) {
        return;
    }
    conn->type = isMaster ? NL_MASTER : NL_SLAVE;
    // Only slaves are compared. A size of 1 and a port with addrHi 0 skip the test. addrHi is
    // taken as the last offset, so 0xFFF agrees with size 0x1000, while size 0x800 draws the
    // warning.
    if (!isMaster && size != 1 && port->addrHi && size != port->addrHi + 1) {
        iMessage("W", "OP_BPAE",
                 "Size of bus port %s required by the platform (0x%lx) does not match its "
                 "definition (0x%lx)",
                 portName, size, port->addrHi);
    }
    // The upper end is inclusive: offset 0x100 with size 0x10 covers 0x100 to 0x10F.
    conn->localLo = offset;
    conn->localHi = offset + size - 1;
}
}
