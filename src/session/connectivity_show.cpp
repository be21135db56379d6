// Connectivity reports: how nets, packet networks and FIFOs are joined through ports from the
// outermost object down into sub-modules, and what sits on each bus with its address range.
#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "common/message.h"
#include "platform/nl_enums.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "session/nets.h"
#include "session/session_ext.h"
#include "session/session_internal.h"

namespace {

// Prints how nets, packet networks and FIFOs are connected, and the layout of buses. For the first
// three, the entry points clear the visited marks from the root module down, climb to the
// outermost object through its derived links and then report recursively down through the port
// connections, indenting one step per level. The visited marks are shared by a whole report, so
// clearing must come first; an object left marked by an earlier report would be missing. Buses
// need no marks: one of two layouts is chosen by nlObjectModeIsOLM, and the compatibility layout
// also fills the gaps between slave ports from the bus domain.
const char *ownerWord(nlObjectP owner) {
    switch (opiObjectType(owner)) {
    case NL_OBJ_MODULE:
        return "module";
    case NL_OBJ_PERIPHERAL:
        return "peripheral";
    case NL_OBJ_PROCESSOR:
    case NL_OBJ_PROCROOT:
        return "processor";
    default:
        return "";
    }
}

const char *netDirection(uint32_t type) {
    return type == 1 ? "input" : type == 2 ? "output" : "inout";
}

// Numbered differently from the net directions: 0 is input and 1 is output here, while
// netDirection has 1 and 2.
const char *fifoDirection(uint32_t type) { return type == 0 ? "input" : type == 1 ? "output" : ""; }

// Pads an empty string to four columns per level. The cast is needed because the * width is read
// as an int.
void indent(uint32_t depth) { iPrintf("%*s", int(4 * depth), ""); }

void startReport(uint32_t depth) {
    // A top-level report is set off by a blank line; a nested one is indented under its
    // connection.
    if (depth == 0) {
        iPrintf("\n");
    } else {
        indent(depth);
    }
}

// ---------------------------------------------------------------------------------------------
// Nets.

void netReport(nlNetP net, uint32_t depth) {
    // Prints a net once per report and ends the recursion if connections lead back to it. A second
    // path to the same net still shows its "which connects to" line, with nothing below it.
    if (net->visited) {
        return;
    }
    net->visited = 1;
    startReport(depth);
    // The value is read just for a net with flat set; otherwise 0 is printed.
    iPrintf("Net: %s   (value:%lu) connected to:\n", nlObjectHierName(net),
            net->flat ? opiNetValue(net) : 0);
    bool any = false;
    for (nlNetPortConnP conn = net->netPortConns; conn; conn = conn->nextPortConnOnNet) {
        any = true;
        indent(depth + 1);
        iPrintf("%s (%s %s)\n", nlObjectHierName(conn), ownerWord(conn->parent),
                netDirection(conn->type));
        if (conn->downNet) {
            indent(depth + 1);
            iPrintf("which connects to :\n");
            netReport(conn->downNet, depth + 1);
        }
    }
    if (net->flat) {
        // The trace callback cannot capture, so the depth and the any flag travel through the user
        // pointer.
        struct visit {
            uint32_t depth;
            bool *any;
        } v = {depth, &any};
        nlNetTrace(
            net, net,
            [](const char *kind, nlObjectP owner, void *user) {
                auto *v = static_cast<visit *>(user);
                *v->any = true;
                indent(v->depth + 1);
                iPrintf("Callback in %s %s\n", kind, owner ? nlObjectHierName(owner) : "");
            },
            &v);
    }
    // Tested after the trace, because a net without port connections can still have callbacks.
    if (!any) {
        indent(depth + 1);
        iPrintf("(no connections)\n");
    }
}

template <class T, class Walk> void clearVisited(nlModuleP module, Walk walk) {
    // Must cover the whole tree from the root, since a chain of port connections can leave the
    // module where the report starts.
    nlEach<T>(module, walk, [](T *object) { object->visited = 0; });
}

// ---------------------------------------------------------------------------------------------
// Packet networks and FIFOs share one layout; FIFO connections add their direction.

void packetnetReport(nlPacketnetP packetnet, uint32_t depth) {
    if (packetnet->visited) {
        return;
    }
    packetnet->visited = 1;
    startReport(depth);
    iPrintf("Packetnet: %s connected to:\n", nlObjectHierName(packetnet));
    // The mark is already set at this point, so an unconnected network is also listed once per
    // report.
    if (!packetnet->packetnetPortConns) {
        indent(depth + 1);
        iPrintf("(no connections)\n");
        return;
    }
    for (nlPacketnetPortConnP conn = packetnet->packetnetPortConns; conn;
         conn = conn->nextPortConnOnNet) {
        indent(depth + 1);
        iPrintf("%s (%s)\n", nlObjectHierName(conn), ownerWord(conn->parent));
        if (conn->downNet) {
            indent(depth + 1);
            iPrintf("which connects to :\n");
            packetnetReport(conn->downNet, depth + 1);
        }
    }
}

void fifoReport(nlFIFOP fifo, uint32_t depth) {
    if (fifo->visited) {
        return;
    }
    fifo->visited = 1;
    startReport(depth);
    iPrintf("FIFO: %s connected to:\n", nlObjectHierName(fifo));
    if (!fifo->fifoPortConns) {
        indent(depth + 1);
        iPrintf("(no connections)\n");
        return;
    }
    for (nlFIFOPortConnP conn = fifo->fifoPortConns; conn; conn = conn->nextPortConnOnFIFO) {
        indent(depth + 1);
        iPrintf("%s (%s %s)\n", nlObjectHierName(conn), ownerWord(conn->parent),
                fifoDirection(conn->type));
        // Follows the FIFO on the inner side of the port, one level deeper, with the same visited
        // test to stop repeats.
        if (conn->downFIFO) {
            indent(depth + 1);
            iPrintf("which connects to :\n");
            fifoReport(conn->downFIFO, depth + 1);
        }
    }
}

// The outermost object of a chain bound through ports.
template <class T> T *outermost(T *object) {
    // Ends at the object whose derived link is NULL, so starting from an inner net or from its
    // outer one gives the same report.
    while (object->derived) {
        object = object->derived;
    }
    return object;
}

nlModuleP rootOfParent(nlObjectP object) {
    // Takes the root from the parent when there is one; an object without parent supplies its own.
    return object->parent ? object->parent->rootModule : object->rootModule;
}

// ---------------------------------------------------------------------------------------------
// Buses.

void privilege(uint32_t priv) {
    // Bit 0 is read, bit 1 write and bit 2 execute, so 5 prints as "r-x".
    iPrintf("%c%c%c", priv & 1 ? 'r' : '-', priv & 2 ? 'w' : '-', priv & 4 ? 'x' : '-');
}

const char *slaveKind(nlBusSlaveP slave) {
    bool r = slave->rcb, w = slave->wcb, m = slave->nativeMemory;
    // Order matters: with both callbacks set, native memory is not mentioned. With one callback,
    // memory is named for the other direction if it is present.
    if (r && w) {
        return "r/w callbacks";
    }
    if (r) {
        return m ? "rd=cb, wr=memory" : "rd=cb";
    }
    if (w) {
        return m ? "wr=cb, rd=memory" : "wr=cb";
    }
    return m ? "native memory" : "empty";
}

void standardBus(nlBusP bus) {
    iPrintf("BUS CONNECTIONS: %s   (0:0x%lx)\n", nlObjectHierName(bus), opiBusMaxAddress(bus));
    for (nlBusPortConnP conn = bus->busPortConns; conn; conn = conn->nextPortConnOnBus) {
        nlObjectP owner = conn->parent;
        // A connection whose parent is a memory is printed as the memory itself, with its access
        // rights in place of the port name and direction.
        if (opiObjectType(owner) == NL_OBJ_MEMORY) {
            iPrintf("    %-16s %-20s  (", "memory", nlObjectHierName(owner));
            privilege(static_cast<nlMemoryP>(owner)->priv);
            iPrintf(") (0x%lx:0x%lx)\n", conn->addrLo, conn->addrHi);
            continue;
        }
        bool master = conn->type == NL_MASTER;
        iPrintf("    %-16s %-6s on %-20s", conn->name, master ? "master" : "slave",
                nlObjectHierName(owner));
        // A dynamic port has no fixed range to show. A master's range is left out when both ends
        // are 0, whereas a slave's is printed even then.
        if (conn->isDynamic) {
            iPrintf("   (dynamic)\n");
        } else if (!master || conn->addrLo || conn->addrHi) {
            iPrintf(" (0x%lx:0x%lx)\n", conn->addrLo, conn->addrHi);
        } else {
            iPrintf("\n");
        }
    }
    // Slaves placed on the bus itself, not reached through a port, are kept in a separate list.
    for (nlObjectP s = bus->busSlaves; s; s = s->next) {
        auto slave = static_cast<nlBusSlaveP>(s);
        iPrintf("    %-16s (%-17s)   (", slave->name, slaveKind(slave));
        privilege(slave->priv);
        iPrintf(") (0x%lx:0x%lx)\n", slave->addrLo, slave->addrHi);
    }
    iPrintf("\n");
}

// Addresses of the compatibility layout: sixteen hexadecimal digits less those above the width.
std::string compatAddress(nlBusP bus, uint64_t address) {
    char text[17];
    snprintf(text, sizeof text, "%016lx", address);
    // Capped at 64 because the subtraction below is unsigned and would wrap for a larger width.
    uint32_t bits = bus->addrBits < 64 ? bus->addrBits : 64;
    // Drops one digit per four unused bits, rounding the kept digits up: 32 bits skip 8 and leave
    // 8 digits, 30 bits also skip 8, and 36 bits skip 7 and leave 9.
    return text + (64 - bits) / 4;
}

void gapRegions(nlBusP bus, uint64_t low, uint64_t high) {
    // The same record is handed back on each call so that the search continues from the last
    // region; it must start zeroed. A bus without domain prints nothing.
    sessRegionDesc region = {};
    while (bus->domain && sessExtNextRegion(bus->domain, &region, low, high)) {
        std::string a = compatAddress(bus, region.start), b = compatAddress(bus, region.end);
        if (!region.read && !region.write && !region.host) {
            iPrintf("   0x%s:0x%s: xxxxxxxx unmapped xxxxxxxx\n", a.c_str(), b.c_str());
            continue;
        }
        iPrintf("   0x%s:0x%s: MAPPED ", a.c_str(), b.c_str());
        privilege(region.priv);
        if (region.read) {
            iPrintf(" RCB:%p", region.read);
        }
        if (region.write) {
            iPrintf(" WCB:%p", region.write);
        }
        // Host memory matters where a direction has no callback, so it is omitted when both
        // callbacks are present.
        if (region.host && (!region.read || !region.write)) {
            iPrintf(" native:%p", region.host);
        }
        iPrintf("\n");
    }
}

void compatBus(nlBusP bus) {
    uint32_t masters = 0;
    for (nlBusPortConnP c = bus->busPortConns; c; c = c->nextPortConnOnBus) {
        // Adds 1 for a master and 0 otherwise; the count is printed ahead of the list, hence the
        // separate pass.
        masters += c->type == NL_MASTER;
    }
    iPrintf("BUS MASTERS: %u\n", masters);
    for (nlBusPortConnP c = bus->busPortConns; c; c = c->nextPortConnOnBus) {
        if (c->type == NL_MASTER) {
            iPrintf("   PORT '%s' of '%s'\n", c->name, nlObjectHierName(c->parent));
        }
    }
    struct slave {
        uint64_t low, high;
        std::string port, owner;
        bool dynamic;
    };
    std::vector<slave> slaves;
    for (nlBusPortConnP c = bus->busPortConns; c; c = c->nextPortConnOnBus) {
        if (c->type == NL_SLAVE) {
            slaves.push_back({c->addrLo, c->addrHi, c->name, nlObjectHierName(c->parent),
                              bool(c->isDynamic)});
        }
    }
    std::sort(slaves.begin(), slaves.end(), [](const slave &a, const slave &b) {
        // Port and owner names break ties between equal start addresses, so the listing does not
        // depend on connection order.
        return std::tie(a.low, a.port, a.owner) < std::tie(b.low, b.port, b.owner);
    });
    iPrintf("BUS SLAVES: %u\n", uint32_t(slaves.size()));
    // The end of the last range printed, one below address 0 at the start.
    uint64_t end = ~uint64_t(0);
    bool started = false;
    // Before the first range the next free address is 0, given explicitly and not by letting end
    // wrap round.
    auto nextAfterEnd = [&] { return started ? end + 1 : 0; };
    for (const slave &s : slaves) {
        // Dynamic ports are counted and listed but do not move end, so the gaps are worked out
        // from the fixed ranges alone.
        if (s.dynamic) {
            iPrintf("   DYNAMIC PORT '%s' of '%s'\n", s.port.c_str(), s.owner.c_str());
            continue;
        }
        // A range that ended at the top address leaves no room after it, and end + 1 would wrap to
        // 0. With slaves at 0x1000:0x1fff and 0x3000:0x3fff, the gaps asked for are 0x0:0xfff and
        // 0x2000:0x2fff.
        if ((!started || end != ~uint64_t(0)) && s.low > nextAfterEnd()) {
            gapRegions(bus, nextAfterEnd(), s.low - 1);
        }
        iPrintf("   0x%s:0x%s: PORT '%s' of '%s'\n", compatAddress(bus, s.low).c_str(),
                compatAddress(bus, s.high).c_str(), s.port.c_str(), s.owner.c_str());
        end = s.high;
        started = true;
    }
    uint64_t max = opiBusMaxAddress(bus);
    // Covers the rest up to the highest bus address, or the whole bus when no fixed slave was
    // printed.
    if (!started || end < max) {
        gapRegions(bus, nextAfterEnd(), max);
    }
}

} // namespace

extern "C" {

void opiNetShow(nlNetP net) {
    // The marks are cleared before climbing to the outermost net, which may lie in a module above
    // this one.
    clearVisited<nlNetS>(rootOfParent(net), nlModuleNetIterAll);
    netReport(outermost(net), 0);
}

void nlModuleNetShow(nlModuleP module) {
    // Cleared once for the whole module, not per net: nets that share an outermost net then
    // produce one report between them.
    clearVisited<nlNetS>(module->rootModule, nlModuleNetIterAll);
    NL_EACH(Net, module, [](nlNetP net) { netReport(outermost(net), 0); });
}

void opiPacketnetShow(nlPacketnetP packetnet) {
    // Starts at the parent's root module, so networks outside the local module lose their old
    // marks too.
    clearVisited<nlPacketnetS>(rootOfParent(packetnet), nlModulePacketnetIterAll);
    packetnetReport(outermost(packetnet), 0);
}

void nlModulePacketnetShow(nlModuleP module) {
    clearVisited<nlPacketnetS>(module->rootModule, nlModulePacketnetIterAll);
    NL_EACH(Packetnet, module,
            [](nlPacketnetP packetnet) { packetnetReport(outermost(packetnet), 0); });
}

void opiFIFOShow(nlFIFOP fifo) {
    clearVisited<nlFIFOS>(rootOfParent(fifo), nlModuleFIFOIterAll);
    fifoReport(outermost(fifo), 0);
}

void nlModuleFIFOShow(nlModuleP module) {
    // Clears from the root even for a report on one sub-module, because outermost can climb out of
    // it.
    clearVisited<nlFIFOS>(module->rootModule, nlModuleFIFOIterAll);
    NL_EACH(FIFO, module, [](nlFIFOP fifo) { fifoReport(outermost(fifo), 0); });
}

void opiBusShow(nlBusP bus) {
    if (nlObjectModeIsOLM(bus)) {
        compatBus(bus);
    } else {
        standardBus(bus);
    }
}

void opiModuleBusShow(nlModuleP module) {
    NL_EACH(Bus, module, [](nlBusP bus) {
        if (nlObjectModeIsOLM(bus)) {
            // compatBus does not print the bus name, so the heading supplies it here; standardBus
            // prints its own name and closing blank line.
            iPrintf("******************** BUS %s ********************\n\n", bus->name);
            compatBus(bus);
            iPrintf("\n");
        } else {
            standardBus(bus);
        }
    });
}

} // extern "C"
