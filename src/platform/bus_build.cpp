// Buses become memory domains; memories and bridges are mapped into them as their connections
// arrive; bus ports are claimed by connections and checked against the widths of their buses.
#include <cstring>

#include "build_ext.h"
#include "build_internal.h"
#include "common/message.h"
#include "platform/nl_build.h"
#include "platform/nl_enums.h"
#include "platform/nl_names.h"
#include "platform/nl_root.h"

namespace {

// Region kind of ordinary memory in the memory model.
constexpr uint32_t MEM_KIND_MEMORY = 2;
// Access rights given to the bridges built from connections in nlMemoryConnect and nlBridgeBuild;
// nlDefineBridge passes on its caller's rights instead.
constexpr uint32_t PRIV_RWX = 7;

// Reaches the scheduler through the object's root module, so both the root module and its root
// data must be in place before anything that needs a domain is built.
vmiSchedRootP schedOf(nlObjectP object) {
    return static_cast<vmiSchedRootP>(object->rootModule->rootData->schedRoot);
}

} // namespace

extern "C" {

// A derived bus shares the domain of the bus it derives from, so that other bus has to be built
// first: its domain pointer is copied here as it stands at that moment.
void nlBusBuild(nlBusP bus) {
    if (bus->derived) {
        bus->domain = bus->derived->domain;
    } else {
        bus->domain = nlExtDomainCreate(schedOf(bus), nlObjectHierName(bus), bus->addrBits);
    }
}

// The first connection places the storage in the domain of its bus and makes that the memory's
// home. Each later connection adds a bridge from the new bus to the home range. With a home of
// 0x1000-0x1fff and a second connection at 0x8000, address 0x8010 on the second bus reaches 0x1010
// in the home domain.
void nlMemoryConnect(nlMemoryP memory, nlBusPortConnP conn) {
    nlBusP bus = conn->bus;
    ZLK_ASSERT(bus && bus->domain, "Memory connection without bus in %s", nlObjectHierName(memory));
    const char *name = nlObjectHierName(memory);
    if (conn->addrHi < conn->addrLo) {
        iMessage("F", "OP_MEMAE", "Memory '%s' has illegal address range 0x%lx-0x%lx", name,
                 conn->addrLo, conn->addrHi);
    }
    // Both ends are inclusive, so this is the size minus one, the same form as maxAddress:
    // 0x1000-0x1fff gives 0xfff.
    uint64_t range = conn->addrHi - conn->addrLo;
    if (range != memory->maxAddress) {
        iMessage("F", "OP_MEMME",
                 "Memory '%s' address range does not match its size (0x%lx vs 0x%lx)", name, range,
                 memory->maxAddress);
    }
    auto domain = static_cast<memDomainP>(bus->domain);
    if (!memory->domain) {
        memory->domain = domain;
        // The home range is kept because later bridges need it as their target; the new connection
        // supplies only its low address.
        memory->addrLo = conn->addrLo;
        memory->addrHi = conn->addrHi;
        if (memory->native) {
            if (!nlExtMapNativeMemory(domain, conn->addrLo, conn->addrHi, memory->priv,
                                      memory->native, name)) {
                iMessage("F", "OP_FNMEM", "Failed to create native memory '%s'", name);
            }
        } else {
            nlExtDefineMemory(MEM_KIND_MEMORY, conn->addrLo, conn->addrHi, memory->priv, domain,
                              name);
        }
        return;
    }
    // The same storage reached from a further bus.
    nlExtDefineBridge(static_cast<memDomainP>(memory->domain), domain, memory->addrLo,
                      memory->addrHi, conn->addrLo, nullptr, false, PRIV_RWX, ~0ull, 0, name);
}

// Gives a memory that has no bus yet a 64-bit domain of its own, with the storage starting at 0.
// Since the domain is then set, a later nlMemoryConnect takes the bridge path and maps the bus
// range onto 0 up to maxAddress.
memDomainP nlMemoryGetCreateDomain(nlMemoryP memory) {
    if (!memory->domain) {
        const char *name = nlObjectHierName(memory);
        auto domain = nlExtDomainCreate(schedOf(memory), name, 64);
        nlExtDefineMemory(MEM_KIND_MEMORY, 0, memory->maxAddress, memory->priv, domain, name);
        memory->domain = domain;
        memory->addrLo = 0;
        memory->addrHi = memory->maxAddress;
    }
    return static_cast<memDomainP>(memory->domain);
}

// The master connection supplies the whole target range, the slave connection only its start. With
// master 0x0-0xffff and slave low 0x20000, address 0x20010 on the slave's bus reaches 0x10 on the
// master's bus.
void nlBridgeBuild(nlBridgeP bridge, nlBusPortConnP master, nlBusPortConnP slave) {
    const char *name = nlObjectHierName(bridge);
    // Both buses must have been through nlBusBuild by now, since the bridge joins their domains.
    if (!master->bus || !slave->bus || !master->bus->domain || !slave->bus->domain) {
        ZLK_ABORT("Incomplete bridge buses in %s", name);
    }
    nlExtDefineBridge(static_cast<memDomainP>(master->bus->domain),
                      static_cast<memDomainP>(slave->bus->domain), master->addrLo, master->addrHi,
                      slave->addrLo, nullptr, false, PRIV_RWX, ~0ull, 0, name);
}

bool nlDefineBridge(memDomainP target, memDomainP source, uint64_t targetLow, uint64_t targetHigh,
                    uint64_t sourceLow, void *user, bool isVM, uint32_t priv, uint64_t asidMask,
                    uint64_t asid, const char *name) {
    // Zero stands for a mask that was not given and becomes all ones, which leaves 1 as the way to
    // ask for a mask of zero. Other values pass unchanged, so a mask of exactly 1 cannot be
    // requested.
    uint64_t mask = asidMask == 0 ? ~0ull : asidMask == 1 ? 0 : asidMask;
    // An all-ones pointer counts as no user data, just like null.
    if (user == reinterpret_cast<void *>(~uintptr_t(0))) {
        user = nullptr;
    }
    return nlExtDefineBridge(target, source, targetLow, targetHigh, sourceLow, user, isVM, priv,
                             mask, asid, name);
}

bool nlUndefineBridge(memDomainP domain, uint64_t low, uint64_t high, bool isVM, uint64_t asidMask,
                      uint64_t asid, const char *name) {
    // Translated exactly as in nlDefineBridge, so a caller can pass the same asidMask to both
    // calls.
    uint64_t mask = asidMask == 0 ? ~0ull : asidMask == 1 ? 0 : asidMask;
    return nlExtUndefineBridge(domain, low, high, isVM, mask, asid, name);
}

// A default alone fixes the width: 32 becomes min 32 and max 32. Two bounds without a default take
// the lower one, so 32 to 40 defaults to 32. Other combinations, such as a single bound, stay as
// they are, and nlBusPortWidthCheck tests no width unless both bounds are set.
void nlCorrectBusPort(nlBusPortP port) {
    if (!port->addrBitsMin && !port->addrBitsMax && port->addrBitsDefault) {
        port->addrBitsMin = port->addrBitsMax = port->addrBitsDefault;
    } else if (port->addrBitsMin && port->addrBitsMax && !port->addrBitsDefault) {
        port->addrBitsDefault = port->addrBitsMin;
    }
}
}

nlBusPortP nlBusPortConnClaim(nlBusPortConnP conn, nlBusPortP ports) {
    nlBusPortP port = ports;
    // An unnamed port compares as an empty name. If names repeat, the first port in the list wins.
    while (port && strcmp(port->name ? port->name : "", conn->name)) {
        port = nlBusPortGetNext(port);
    }
    if (!port) {
        iMessage("F", "OP_BPNF", "Failed to find bus port '%s'", conn->name);
        return nullptr;
    }
    conn->busPort = port;
    port->connected = 1;
    // A connection of unknown type adopts the port's type. On a mismatch the connection keeps its
    // own type, and the claim made above still stands.
    if (conn->type == NL_UNKNOWN_TYPE) {
        conn->type = port->type;
    } else if (conn->type != port->type) {
        iMessage("E", "OP_BPWT", "Bus port connection '%s' should be of type %s", conn->name,
                 nlBusPortTypeAsString(port->type));
    }
    conn->isDynamic = port->isDynamic;
    return port;
}

// A master connection is judged by the address width of its bus, other types by the size of the
// range they decode. The connection must already have its bus, which is read without a test.
void nlBusPortWidthCheck(nlBusPortConnP conn, nlBusPortP port, bool strict) {
    nlBusP bus = conn->bus;
    const char *severity = strict ? "F" : "W";
    if (conn->type == NL_MASTER) {
        uint32_t bits = bus->addrBits;
        // A zero bound means that the port sets no limit. With bounds 32 and 40, a 36-bit bus
        // passes and a 48-bit one is reported.
        if (port->addrBitsMin && port->addrBitsMax &&
            (bits < port->addrBitsMin || bits > port->addrBitsMax)) {
            iMessage(severity, "OP_BPAB",
                     "Width of bus '%s' (%u) is not %s by bus port '%s' (min:%u max:%u)",
                     nlObjectHierName(bus), bits, strict ? "supported" : "fully accessable",
                     port->name, port->addrBitsMin, port->addrBitsMax);
        }
        return;
    }
    // The port's addrHi is compared as a last offset, not as a size: a connection at 0x4000-0x4fff
    // decodes 0xfff and fits a port whose addrHi is 0xfff.
    uint64_t decoded = conn->addrHi - conn->addrLo;
    if (decoded != port->addrHi) {
        iMessage(severity, "OP_BPDR",
                 "The decoded range of bus connection '%s'  0x%lx does not match the size of the "
                 "port '%s' 0x%lx",
                 nlObjectHierName(bus), decoded, port->name, port->addrHi);
    }
}
