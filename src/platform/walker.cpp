// Text reports of a platform: the object tree dump, the formals listing (style 0 is the form of
// command-line overrides) and the explanation of instance qualifiers in the command-line help.
#include <cinttypes>
#include <cstdarg>
#include <string>
#include <vector>

#include "build_ext.h"
#include "common/message.h"
#include "common/model_command.h"
#include "common/strings.h"
#include "common/symtab.h"
#include "platform/nl_formal.h"
#include "platform/nl_lookup.h"
#include "platform/nl_module.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "platform/nl_report.h"
#include "platform/platform_ext.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Object tree dump.

void line(uint32_t indent, const char *format, ...) ZLK_PRINTF(2, 3);
// The text is formatted first and then printed behind the indent: "%*s" with an empty string pads
// to the given width, so an indent of 4 gives four spaces. The newline is added here, so formats
// passed in carry none. The result goes through "%s", which keeps percent signs in names or
// descriptions from being read as conversions.
void line(uint32_t indent, const char *format, ...) {
    stringVar sv = svTemp();
    va_list ap;
    va_start(ap, format);
    svVPrintf(sv, format, ap);
    va_end(ap);
    iPrintf("%*s%s\n", int(indent), "", svString(sv));
}

// Printing presence instead of the address keeps dumps of the same platform comparable, because
// addresses can differ from run to run.
const char *nonNull(const void *pointer) { return pointer ? "non-null" : "null"; }
// Guards the "%s" conversions, for which a null pointer is undefined. A missing string and an
// empty one therefore look the same in the dump.
const char *text(const char *s) { return s ? s : ""; }

void hier(uint32_t n, nlObjectP object) { line(n, "hier : \"%s\"", nlObjectHierName(object)); }
void name(uint32_t n, const char *s) { line(n, "name : \"%s\"", text(s)); }
void path(uint32_t n, const char *s) { line(n, "path : \"%s\"", text(s)); }
void description(uint32_t n, const char *s) { line(n, "description : \"%s\"", text(s)); }

void parentAndRoot(uint32_t n, nlObjectP object) {
    line(n, "Parent : %s", nonNull(object->parent));
    line(n, "Root   : %s", object->rootModule ? nlObjectHierName(object->rootModule) : "null");
}

// Siblings are handled by the loop and children by recursion, 4 columns further in. A node type
// other than title, text or fields is printed as a single field with its width and offset. A null
// node prints nothing, which ends the recursion at the leaves.
void docNodes(uint32_t n, void *node) {
    for (; node; node = nlExtDocNext(node)) {
        line(n, "DocNode:");
        const char *t = text(nlExtDocText(node));
        switch (nlExtDocType(node)) {
        case NL_DOC_NODE_TITLE:
            line(n, "Title  : %s", t);
            break;
        case NL_DOC_NODE_TEXT:
            line(n, "Text   : %s", t);
            break;
        case NL_DOC_NODE_FIELDS:
            line(n, "Fields : %s w:%u", t, nlExtDocFieldWidth(node));
            break;
        default:
            line(n, "Field  : %s w:%u o:%u", t, nlExtDocFieldWidth(node),
                 nlExtDocFieldOffset(node));
            break;
        }
        docNodes(n + 4, nlExtDocChild(node));
    }
}

// nlObjectDocNode returns nodes for modules, peripherals and processors and null for other types,
// so for a bus or a memory this prints nothing. The query is not passive: the first dump of a
// peripheral reads its documentation and sets its flag.
void documentation(uint32_t n, nlObjectP object) { docNodes(n, nlObjectDocNode(object)); }

// Walks a chain of siblings through next; a null head is an empty list. The cast to T is
// unchecked, so the caller must name the type the list really holds. next is read after fn
// returns, so fn must not free the object or unlink it.
template <class T, class F> void each(nlObjectP head, F fn) {
    for (nlObjectP o = head; o; o = o->next) {
        fn(static_cast<T *>(o));
    }
}

void params(uint32_t n, nlObjectP head) {
    each<nlParamS>(head, [n](nlParamP p) {
        // A parameter without a type has no value to show and is left out altogether. For the
        // others the line is put together in one string, where each svPrintf appends to what is
        // already there, and printed in one go at the end.
        if (p->type == NL_PARAM_NONE) {
            return;
        }
        stringVar sv = svTemp();
        svPrintf(sv, "Param  : %-20s", text(p->name));
        const nlParamValue &v = p->value;
        switch (p->type) {
        case NL_PARAM_BOOL:
            svPrintf(sv, "(Bool)   = %s", v.b ? "t" : "f");
            break;
        case NL_PARAM_INT32:
            svPrintf(sv, "(Int32)  = %d", v.i32);
            break;
        case NL_PARAM_INT64:
            svPrintf(sv, "(Int64)  = %" PRId64, v.i64);
            break;
        case NL_PARAM_UNS32:
            svPrintf(sv, "(Uns32)  = %u", v.u32);
            break;
        case NL_PARAM_UNS64:
            // 64-bit unsigned values are printed in upper-case hexadecimal without a prefix: 255
            // appears as FF here, but as 255 in the 32-bit case above.
            svPrintf(sv, "(Uns64)  = %" PRIX64, v.u64);
            break;
        case NL_PARAM_DOUBLE:
            svPrintf(sv, "(double) = %f", v.d);
            break;
        case NL_PARAM_STRING:
            // Null is spelled out, without quotes, so that it can be told from an empty string,
            // which is printed as \"\".
            if (v.s) {
                svPrintf(sv, "(string) = \"%s\"", v.s);
            } else {
                svAppendS(sv, "(string) = (null)");
            }
            break;
        case NL_PARAM_ENUM:
            // Shows both the name that was given and the number it was resolved to.
            svPrintf(sv, "(enum)   = %s:%u", text(v.s), v.enumResolved);
            break;
        case NL_PARAM_ENDIAN:
            svPrintf(sv, "(endian) = %u", v.endian);
            break;
        case NL_PARAM_PTR:
            svPrintf(sv, "(ptr)    = %s", v.ptr ? "(non-null)" : "(null)");
            break;
        default:
            // An unlisted type still gets its line, with the name and no value.
            break;
        }
        line(n, "%s", svString(sv));
    });
}

// Reads the enum part of the formal's value, so it may be called only for a formal of type
// NL_PARAM_ENUM. Both callers, the tree dump and the formals listing in style 1, check that first.
void formalEnums(uint32_t n, nlFormalP formal) {
    each<nlFormalEnumS>(formal->value.enm.values, [n](nlFormalEnumP e) {
        line(n, "FormalEnum:");
        hier(n + 4, e);
        name(n + 4, e->name);
        description(n + 4, e->description);
        line(n + 4, "value : %u", e->value);
        parentAndRoot(n + 4, e);
    });
}

void formals(uint32_t n, nlObjectP head) {
    each<nlFormalS>(head, [n](nlFormalP f) {
        const char *value = nlParamFormalValue(f);
        // The current value and the default are copied into strings before the line is built, so
        // they stay valid even if a later call reuses the buffer they came from. A null value is
        // shown as "(null)", while a null default is shown as empty.
        std::string shown = value ? value : "(null)";
        std::string dflt = text(nlFormalDefaultStringValue(f));
        line(n, "Formal : [%s] %s=%s (%s) (default=%s) %s", f->system ? "SYS" : "MDL", f->name,
             shown.c_str(), nlParamTypeAsUserString(f->type), dflt.c_str(), text(f->desc));
        if (f->type == NL_PARAM_ENUM) {
            formalEnums(n + 4, f);
        }
    });
}

void formalGroups(uint32_t n, nlObjectP head) {
    each<nlFormalGroupS>(head, [n](nlFormalGroupP g) {
        line(n, "FormalGroup:");
        hier(n + 4, g);
        name(n + 4, g->name);
        description(n + 4, g->description);
        line(n + 4, "names : %s", nonNull(g->names));
        documentation(n + 4, g);
        parentAndRoot(n + 4, g);
    });
}

void applications(uint32_t n, nlObjectP head) {
    each<nlApplicationS>(head, [n](nlApplicationP a) {
        line(n, "Application:");
        line(n + 4, "path : \"%s\"", text(a->path));
        line(n + 4, "controls : %u", a->controls);
        line(n + 4, "objfile : %s", nonNull(a->objfile));
        line(n + 4, "offset : 0x%" PRIx64, a->offset);
        parentAndRoot(n + 4, a);
    });
}

void busPorts(uint32_t n, nlObjectP head) {
    each<nlBusPortS>(head, [n](nlBusPortP p) {
        // Three levels are nested here: port, register, field. With n = 8 the port heading stands
        // at 8, its properties and register headings at 12, the register properties and field
        // headings at 16, and the field properties at 20. The lambdas capture the indents by
        // value.
        uint32_t f = n + 4;
        line(n, "BusPort:");
        hier(f, p);
        name(f, p->name);
        description(f, p->description);
        line(f, "type : %u", p->type);
        line(f, "domainType : %u", p->domainType);
        line(f, "addrHi : 0x%" PRIx64, p->addrHi);
        line(f, "addrBitsDefault : %u", p->addrBitsDefault);
        line(f, "addrBitsMin : %u", p->addrBitsMin);
        line(f, "addrBitsMax : %u", p->addrBitsMax);
        line(f, "mustConnect : %u", p->mustConnect);
        line(f, "isDynamic : %u", p->isDynamic);
        line(f, "modelHandle : %s", nonNull(p->modelHandle));
        each<nlMMRegisterS>(p->mmRegisters, [f](nlMMRegisterP r) {
            line(f, "MMRegister:");
            uint32_t g = f + 4;
            hier(g, r);
            name(g, r->name);
            description(g, r->description);
            line(g, "offset : 0x%" PRIx64, r->offset);
            line(g, "bits : %u", r->bits);
            line(g, "isVolatile : %u", r->isVolatile);
            line(g, "readable : %u", r->readable);
            line(g, "writable : %u", r->writable);
            line(g, "index : %u", r->index);
            line(g, "handle : %s", nonNull(r->handle));
            each<nlMMRegisterFieldS>(r->fields, [g](nlMMRegisterFieldP x) {
                line(g, "MMRegisterField:");
                hier(g + 4, x);
                name(g + 4, x->name);
                description(g + 4, x->description);
                line(g + 4, "offset : %u", x->offset);
                line(g + 4, "bits : %u", x->bits);
                line(g + 4, "readable : %u", x->readable);
                line(g + 4, "writable : %u", x->writable);
                line(g + 4, "reset : 0x%" PRIx64 " ", x->reset);
            });
        });
        parentAndRoot(f, p);
    });
}

// Lists the connections from the side of the object that owns the ports, following next. The same
// kind of record also carries a nextPortConnOnBus link, which showBus follows to list the
// connections from the side of the bus.
void busPortConns(uint32_t n, nlObjectP head) {
    each<nlBusPortConnS>(head, [n](nlBusPortConnP c) {
        line(n, "BusPortConn:");
        hier(n + 4, c);
        name(n + 4, c->name);
        line(n + 4, "type : %u", c->type);
        line(n + 4, "busPort : %s", nonNull(c->busPort));
        line(n + 4, "addrHi : 0x%" PRIx64, c->addrHi);
        line(n + 4, "addrLo : 0x%" PRIx64, c->addrLo);
        line(n + 4, "isDynamic : %u", c->isDynamic);
        line(n + 4, "Bus: %s", c->bus ? nlObjectHierName(c->bus) : "null");
        parentAndRoot(n + 4, c);
    });
}

void fifoPorts(uint32_t n, nlObjectP head) {
    each<nlFIFOPortS>(head, [n](nlFIFOPortP p) {
        line(n, "FIFOPort:");
        hier(n + 4, p);
        name(n + 4, p->name);
        description(n + 4, p->description);
        line(n + 4, "width : %u", p->width);
        line(n + 4, "type : %u", p->type);
        line(n + 4, "mustConnect : %u", p->mustConnect);
        parentAndRoot(n + 4, p);
    });
}

void fifoPortConns(uint32_t n, nlObjectP head) {
    each<nlFIFOPortConnS>(head, [n](nlFIFOPortConnP c) {
        line(n, "FIFOPortConn:");
        hier(n + 4, c);
        name(n + 4, c->name);
        line(n + 4, "downFIFO : %s", nonNull(c->downFIFO));
        line(n + 4, "FIFO: %s", c->fifo ? nlObjectHierName(c->fifo) : "null");
        parentAndRoot(n + 4, c);
    });
}

void netPorts(uint32_t n, nlObjectP head) {
    each<nlNetPortS>(head, [n](nlNetPortP p) {
        line(n, "NetPort:");
        hier(n + 4, p);
        name(n + 4, p->name);
        description(n + 4, p->description);
        line(n + 4, "type : %u", p->type);
        line(n + 4, "mustConnect : %u", p->mustConnect);
        parentAndRoot(n + 4, p);
    });
}

void netPortConns(uint32_t n, nlObjectP head) {
    each<nlNetPortConnS>(head, [n](nlNetPortConnP c) {
        line(n, "NetPortConn:");
        hier(n + 4, c);
        name(n + 4, c->name);
        line(n + 4, "type : %u", c->type);
        line(n + 4, "nextPortConnOnNet : %s", nonNull(c->nextPortConnOnNet));
        line(n + 4, "Net: %s", c->net ? nlObjectHierName(c->net) : "null");
        parentAndRoot(n + 4, c);
    });
}

void packetnetPorts(uint32_t n, nlObjectP head) {
    each<nlPacketnetPortS>(head, [n](nlPacketnetPortP p) {
        line(n, "PacketnetPort:");
        hier(n + 4, p);
        name(n + 4, p->name);
        description(n + 4, p->description);
        line(n + 4, "mustConnect : %u", p->mustConnect);
        parentAndRoot(n + 4, p);
    });
}

void packetnetPortConns(uint32_t n, nlObjectP head) {
    each<nlPacketnetPortConnS>(head, [n](nlPacketnetPortConnP c) {
        line(n, "PacketnetPortConn:");
        hier(n + 4, c);
        line(n + 4, "nextPortConnOnNet : %s", nonNull(c->nextPortConnOnNet));
        name(n + 4, c->name);
        line(n + 4, "downNet : %s", nonNull(c->downNet));
        line(n + 4, "Packetnet: %s", c->packetnet ? nlObjectHierName(c->packetnet) : "null");
        parentAndRoot(n + 4, c);
    });
}

void extensions(uint32_t n, nlObjectP head) {
    each<nlExtensionS>(head, [n](nlExtensionP e) {
        line(n, "Extension:");
        hier(n + 4, e);
        name(n + 4, e->name);
        path(n + 4, e->path);
        parentAndRoot(n + 4, e);
    });
}

void extElabs(uint32_t n, nlObjectP head) {
    each<nlExtElabS>(head, [n](nlExtElabP e) {
        line(n, "ExtElab:");
        hier(n + 4, e);
        name(n + 4, e->name);
        line(n + 4, "extension : %s", nonNull(e->extension));
        parentAndRoot(n + 4, e);
    });
}

// The parameter list is dictated by cmdCallOnArgs, which is why the values that are not printed
// are left unnamed. The user pointer must point to a uint32_t holding the indent.
void commandArgument(const char *argName, uint32_t type, uint32_t, const char *help, uint32_t,
                     const char *, bool, void *user) {
    uint32_t n = *static_cast<uint32_t *>(user);
    line(n, "Command Argument:");
    name(n + 4, argName);
    line(n + 4, "type : \"%s\"", nlParamTypeAsUserString(type));
    description(n + 4, help);
}

void commands(uint32_t n, nlObjectP head) {
    each<nlCommandS>(head, [n](nlCommandP c) {
        line(n, "Command:");
        hier(n + 4, c);
        name(n + 4, c->name);
        line(n + 4, "spec : %s", nonNull(c->spec));
        parentAndRoot(n + 4, c);
        if (c->spec) {
            // The callback takes a pointer, so the indent needs a variable with an address. It is
            // a local one, which relies on the callbacks running before cmdCallOnArgs returns.
            uint32_t indent = n + 4;
            cmdCallOnArgs(static_cast<cmdSpecP>(c->spec), commandArgument, &indent);
        }
    });
}

// Connections on a bus, FIFO or net are chained through a link of their own, separate from next,
// so each cannot be used; the caller passes a function that reads the right link. The entries give
// just the hierarchical name, because the full record is printed under the object that owns the
// connection.
void connectionList(uint32_t n, const char *heading, const char *kind, nlObjectP first,
                    nlObjectP (*next)(nlObjectP)) {
    line(n, "%s :", heading);
    for (nlObjectP c = first; c; c = next(c)) {
        line(n + 4, "%s : %s", kind, nlObjectHierName(c));
    }
}

void showModule(uint32_t n, nlModuleP module);

void showBridge(uint32_t n, nlBridgeP b) {
    // The show functions share this layout: f is the indent of the object's own properties, 4
    // columns in, and c that of the objects it contains, 8 columns in.
    uint32_t f = n + 4, c = n + 8;
    line(n, "Bridge:");
    hier(f, b);
    name(f, b->name);
    documentation(f, b);
    busPortConns(c, b->busPortConns);
    params(c, b->params);
    formals(c, b->formals);
    parentAndRoot(f, b);
}

void showBus(uint32_t n, nlBusP b) {
    uint32_t f = n + 4, c = n + 8;
    line(n, "Bus:");
    hier(f, b);
    name(f, b->name);
    line(f, "addrBits : %u", b->addrBits);
    // The lambda captures nothing, so it converts to the function pointer connectionList expects.
    // Its return type is written out because the link has a derived pointer type and would
    // otherwise give a function of another type.
    connectionList(f, "busPortConns", "BusPortConn", b->busPortConns, [](nlObjectP o) -> nlObjectP {
        return static_cast<nlBusPortConnP>(o)->nextPortConnOnBus;
    });
    line(f, "domain : %s", nonNull(b->domain));
    line(f, "derived : %s", nonNull(b->derived));
    documentation(f, b);
    // Slaves are reached through next as children of the bus. nextSlaveOnBus is a different link,
    // of which only the presence is shown.
    each<nlBusSlaveS>(b->busSlaves, [c](nlBusSlaveP s) {
        uint32_t g = c + 4;
        line(c, "BusSlave:");
        hier(g, s);
        name(g, s->name);
        line(g, "proc : %s", nonNull(s->proc));
        line(g, "priv : %u", s->priv);
        line(g, "addrLo : 0x%" PRIx64, s->addrLo);
        line(g, "addrHi : 0x%" PRIx64, s->addrHi);
        line(g, "rcb : %s", nonNull(s->rcb));
        line(g, "wcb : %s", nonNull(s->wcb));
        line(g, "nativeMemory : %s", nonNull(s->nativeMemory));
        line(g, "userData : %s", nonNull(s->userData));
        line(g, "nextSlaveOnBus : %s", nonNull(s->nextSlaveOnBus));
        documentation(g, s);
        parentAndRoot(g, s);
    });
    params(c, b->params);
    formals(c, b->formals);
    formalGroups(c, b->formalGroups);
    applications(c, b->applications);
    parentAndRoot(f, b);
}

void showFIFO(uint32_t n, nlFIFOP x) {
    uint32_t f = n + 4, c = n + 8;
    line(n, "FIFO:");
    hier(f, x);
    name(f, x->name);
    line(f, "depth : %u", x->depth);
    connectionList(f, "FIFOPortConns", "FIFOPortConn", x->fifoPortConns,
                   [](nlObjectP o) -> nlObjectP {
                       return static_cast<nlFIFOPortConnP>(o)->nextPortConnOnFIFO;
                   });
    line(f, "derived : %s", nonNull(x->derived));
    documentation(f, x);
    params(c, x->params);
    formals(c, x->formals);
    parentAndRoot(f, x);
}

void showMemory(uint32_t n, nlMemoryP m) {
    uint32_t f = n + 4, c = n + 8;
    line(n, "Memory:");
    hier(f, m);
    name(f, m->name);
    line(f, "priv : %u", m->priv);
    line(f, "maxAddress : 0x%" PRIx64, m->maxAddress);
    line(f, "native : %s", nonNull(m->native));
    line(f, "domain : %s", nonNull(m->domain));
    documentation(f, m);
    busPorts(c, m->busPorts);
    busPortConns(c, m->busPortConns);
    params(c, m->params);
    formals(c, m->formals);
    applications(c, m->applications);
    parentAndRoot(f, m);
}

void showMMC(uint32_t n, nlMMCP m) {
    uint32_t f = n + 4, c = n + 8;
    line(n, "MMC:");
    hier(f, m);
    name(f, m->name);
    path(f, m->path);
    line(f, "attrs : %s", nonNull(m->attrs));
    line(f, "transparent : %u", m->transparent);
    documentation(f, m);
    formalGroups(c, m->formalGroups);
    commands(c, m->commands);
    busPorts(c, m->busPorts);
    busPortConns(c, m->busPortConns);
    params(c, m->params);
    formals(c, m->formals);
    parentAndRoot(f, m);
}

void showNet(uint32_t n, nlNetP x) {
    uint32_t f = n + 4, c = n + 8;
    line(n, "Net:");
    hier(f, x);
    name(f, x->name);
    // Net connections are followed through nextPortConnOnNet; following next instead would walk
    // the connections of whichever object owns the first one.
    connectionList(f, "netPortConns", "NetPortConn", x->netPortConns, [](nlObjectP o) -> nlObjectP {
        return static_cast<nlNetPortConnP>(o)->nextPortConnOnNet;
    });
    line(f, "derived : %s", nonNull(x->derived));
    documentation(f, x);
    each<nlNetMonitorS>(x->netMonitors, [c](nlNetMonitorP m) {
        line(c, "NetMonitor:");
        parentAndRoot(c + 4, m);
    });
    params(c, x->params);
    formals(c, x->formals);
    parentAndRoot(f, x);
}

void showPacketnet(uint32_t n, nlPacketnetP x) {
    uint32_t f = n + 4, c = n + 8;
    line(n, "Packetnet:");
    hier(f, x);
    name(f, x->name);
    connectionList(f, "packetnetPortConns", "PacketnetPortConn", x->packetnetPortConns,
                   [](nlObjectP o) -> nlObjectP {
                       return static_cast<nlPacketnetPortConnP>(o)->nextPortConnOnNet;
                   });
    line(f, "maxBytes : %u", x->maxBytes);
    line(f, "derived : %s", nonNull(x->derived));
    documentation(f, x);
    formalGroups(c, x->formalGroups);
    each<nlPacketnetMonitorS>(x->packetnetMonitors, [c](nlPacketnetMonitorP m) {
        line(c, "PacketnetMonitor:");
        line(c + 4, "cb : %s", nonNull(m->cb));
        line(c + 4, "userData : %s", nonNull(m->userData));
        parentAndRoot(c + 4, m);
    });
    params(c, x->params);
    formals(c, x->formals);
    parentAndRoot(f, x);
}

void showPeripheral(uint32_t n, nlPeripheralP p) {
    uint32_t f = n + 4, c = n + 8;
    line(n, "Peripheral:");
    hier(f, p);
    path(f, p->path);
    name(f, p->name);
    documentation(f, p);
    formalGroups(c, p->formalGroups);
    busPorts(c, p->busPorts);
    busPortConns(c, p->busPortConns);
    extElabs(c, p->extElabs);
    extensions(c, p->extensions);
    fifoPorts(c, p->fifoPorts);
    fifoPortConns(c, p->fifoPortConns);
    netPorts(c, p->netPorts);
    netPortConns(c, p->netPortConns);
    packetnetPorts(c, p->packetnetPorts);
    packetnetPortConns(c, p->packetnetPortConns);
    params(c, p->params);
    formals(c, p->formals);
    parentAndRoot(f, p);
}

void showProcRoot(uint32_t n, nlProcRootP p) {
    uint32_t f = n + 4, c = n + 8;
    line(n, "ProcRoot:");
    hier(f, p);
    name(f, p->name);
    path(f, p->path);
    documentation(f, p);
    formalGroups(c, p->formalGroups);
    busPorts(c, p->busPorts);
    busPortConns(c, p->busPortConns);
    fifoPorts(c, p->fifoPorts);
    fifoPortConns(c, p->fifoPortConns);
    netPorts(c, p->netPorts);
    netPortConns(c, p->netPortConns);
    params(c, p->params);
    formals(c, p->formals);
    applications(c, p->applications);
    // Processors are printed inside their root, so they need two indents of their own: g for their
    // properties and h for what they contain. Ports, connections and parameters are listed for the
    // root, while commands, extensions and elaborations belong to the individual processor.
    each<nlProcessorS>(p->processors, [c](nlProcessorP x) {
        uint32_t g = c + 4, h = c + 8;
        line(c, "Processor:");
        hier(g, x);
        // The name comes from the query function and not from the name field, unlike for the other
        // objects in the dump.
        name(g, opiProcessorName(x));
        documentation(g, x);
        formalGroups(h, x->formalGroups);
        commands(h, x->commands);
        formals(h, x->formals);
        extensions(h, x->extensions);
        extElabs(h, x->extElabs);
        parentAndRoot(g, x);
    });
    parentAndRoot(f, p);
}

// T is deduced from the show function, so the list type and the printer cannot disagree at the
// call. Whether the list really holds objects of type T is still up to the caller, as in each.
template <class T> void showAll(uint32_t n, nlObjectP head, void (*show)(uint32_t, T *)) {
    each<T>(head, [n, show](T *o) { show(n, o); });
}

// Recurses through the modules list, and each level moves 8 columns to the right: a module shown
// at 0 has its submodules at 8 and theirs at 16. The order of the calls is the order of the
// sections in the dump, so moving one changes the report.
void showModule(uint32_t n, nlModuleP m) {
    uint32_t f = n + 4, c = n + 8;
    line(n, "Module:");
    hier(f, m);
    name(f, m->name);
    path(f, m->path);
    line(f, "docNode :");
    // The nodes are read straight from the module, which gives the same chain as nlObjectDocNode
    // does for a module. The heading above is printed even when there are none.
    docNodes(f, m->docNode);
    formalGroups(c, m->formalGroups);
    showAll(c, m->bridges, showBridge);
    showAll(c, m->buses, showBus);
    busPorts(c, m->busPorts);
    busPortConns(c, m->busPortConns);
    extensions(c, m->extensions);
    showAll(c, m->fifos, showFIFO);
    fifoPorts(c, m->fifoPorts);
    fifoPortConns(c, m->fifoPortConns);
    formals(c, m->formals);
    showAll(c, m->memories, showMemory);
    showAll(c, m->mmcs, showMMC);
    showAll(c, m->modules, showModule);
    showAll(c, m->nets, showNet);
    netPorts(c, m->netPorts);
    netPortConns(c, m->netPortConns);
    showAll(c, m->packetnets, showPacketnet);
    packetnetPorts(c, m->packetnetPorts);
    packetnetPortConns(c, m->packetnetPortConns);
    params(c, m->params);
    showAll(c, m->peripherals, showPeripheral);
    showAll(c, m->procRoots, showProcRoot);
    parentAndRoot(f, m);
}

// ---------------------------------------------------------------------------------------------
// Formals listing.

bool selected(nlFormalP formal, uint32_t which) {
    switch (which) {
    case NL_PARAM_ALL:
        return true;
    case NL_PARAM_SYSTEM:
        return formal->system;
    case NL_PARAM_MODEL:
        return !formal->system;
    default:
        return false;
    }
}

// "min:<min> max:<max> default:<default>", or "(no limits)" in place of the range when the two
// limits are the same.
template <class Range>
void limits(stringVar sv, const char *type, const char *format, const Range &range) {
    svAppendS(sv, type);
    // Written with the two comparisons instead of an equality test, so for doubles a limit that is
    // not a number also counts as no limits. For min 0, max 10 and default 5 with "%d" the result
    // is "min:0 max:10 default:5"; with min and max both 0 it is "(no limits) default:5".
    if (!(range.min < range.max || range.min > range.max)) {
        svAppendS(sv, "(no limits)");
    } else {
        // The format is pieced together at run time, so the compiler cannot check it: format must
        // be one conversion that fits the type of min, max and dflt alike.
        std::string both = std::string("min:") + format + " max:" + format;
        svPrintf(sv, both.c_str(), range.min, range.max);
    }
    svPrintf(sv, (std::string(" default:") + format).c_str(), range.dflt);
}

// Travels unchanged through the recursion. which is the filter applied by selected. style is the
// layout: 0 prints full override lines under group headings, 1 prints types with limits, and any
// other value prints bare override names.
struct Listing {
    uint32_t which;
    uint32_t style;
};

void listFormal(nlFormalP formal, uint32_t style, bool grouped) {
    const char *hierName = nlObjectHierName(formal);
    switch (style) {
    case 0: {
        // The name, value and default are copied because several calls that return text follow
        // before the line is printed, and a buffer shared between them would be overwritten.
        std::string name = hierName;
        const char *value = nlParamFormalValue(formal);
        std::string shown = value ? value : "(null)";
        std::string dflt = text(nlFormalDefaultStringValue(formal));
        // Formals in a named group are indented by 4 below the group's heading, while those
        // without a group start at the margin.
        iPrintf("%s--override %s=%s (%s) (default=%s) (%s) %s\n", grouped ? "    " : "",
                name.c_str(), shown.c_str(), nlParamTypeAsUserString(formal->type), dflt.c_str(),
                opiFormalValueOriginString(formal), text(formal->desc));
        break;
    }
    case 1: {
        stringVar sv = svTemp();
        svPrintf(sv, "    %s ", hierName);
        const nlFormalValue &v = formal->value;
        switch (formal->type) {
        case NL_PARAM_BOOL:
            svPrintf(sv, "(Bool) dflt:%d", v.boolDefault ? 1 : 0);
            break;
        case NL_PARAM_INT32:
            limits(sv, "(Int32)  = ", "%d", v.i32);
            break;
        case NL_PARAM_INT64:
            limits(sv, "(Int64)  = ", "%" PRId64, v.i64);
            break;
        case NL_PARAM_UNS32:
            limits(sv, "(Uns32)  = ", "%u", v.u32);
            break;
        case NL_PARAM_UNS64:
            limits(sv, "(Uns64) ", "%" PRIX64, v.u64);
            break;
        case NL_PARAM_DOUBLE:
            limits(sv, "(double) = ", "%f", v.dbl);
            break;
        case NL_PARAM_STRING:
            svAppendS(sv, "(String)");
            break;
        case NL_PARAM_PTR:
            svAppendS(sv, "(Pointer)");
            break;
        // An enum ends up here and adds nothing to the line; its values follow below, once the
        // line with the name has been printed.
        default:
            break;
        }
        iPrintf("%s\n", svString(sv));
        if (formal->type == NL_PARAM_ENUM) {
            formalEnums(4, formal);
        }
        break;
    }
    default:
        iPrintf("--override %s\n", hierName);
        break;
    }
}

// One group of an object (group NULL: its formals that belong to none), headed in style 0 before
// its first listed formal.
void listGroup(nlObjectP object, nlFormalGroupP group, const std::vector<nlFormalP> &members,
               const Listing &listing) {
    bool headed = false;
    for (nlFormalP formal : members) {
        if (!selected(formal, listing.which)) {
            continue;
        }
        // The heading waits for the first formal that passes the filter, so a group with nothing
        // to list leaves no empty heading. Styles other than 0 print no headings.
        if (listing.style == 0 && !headed) {
            std::string objectName = nlObjectHierName(object);
            const char *groupName = group ? text(group->name) : "";
            // The slash is put in only between two non-empty parts: object "top/u1" with group
            // "cfg" gives "# top/u1/cfg", without a group "# top/u1", and an object with an empty
            // name gives "# cfg".
            const char *separator = !objectName.empty() && *groupName ? "/" : "";
            iPrintf("\n# %s%s%s\n", objectName.c_str(), separator, groupName);
            headed = true;
        }
        listFormal(formal, listing.style, group != nullptr);
    }
}

// Callback for symbolFindAllSorted; user must point to the vector being filled. The table stores
// untyped values, so the cast relies on a group's names table holding formals and nothing else.
int collectFormal(symbolEntryP entry, void *user) {
    static_cast<std::vector<nlFormalP> *>(user)->push_back(
        static_cast<nlFormalP>(symbolValue(entry)));
    return 0;
}

void listObject(nlObjectP object, const Listing &listing) {
    nlObjectP *groups = nlObjectFormalGroupList(object);
    // Two different nulls are covered: the list pointer is null when the object has no place for
    // groups, and the list itself is null when it has a place but no groups.
    for (nlObjectP g = groups ? *groups : nullptr; g; g = g->next) {
        auto group = static_cast<nlFormalGroupP>(g);
        std::vector<nlFormalP> members;
        if (group->names) {
            // Members are gathered through the sorted walk of the table, so a group is listed in
            // the order of the table's sorting. The formals without a group, collected below, keep
            // the order of the object's own chain.
            symbolFindAllSorted(static_cast<symbolTableP>(group->names), collectFormal, &members);
        }
        listGroup(object, group, members, listing);
    }
    std::vector<nlFormalP> ungrouped;
    for (nlFormalP f = nlObjectFormalN(object); f; f = nlFormalGetNext(f)) {
        // Formals that belong to a group are skipped here, since they were listed with their group
        // above and would otherwise appear twice.
        if (!f->group) {
            ungrouped.push_back(f);
        }
    }
    listGroup(object, nullptr, ungrouped, listing);
}

void listElaborations(nlObjectP head, const Listing &listing) {
    each<nlExtElabS>(head, [&listing](nlExtElabP e) { listObject(e, listing); });
}

// Visits the module first, then its contents in a fixed order, and recurses into submodules before
// the buses and packetnets. Processors are listed under their root, each followed by its extension
// elaborations, and peripherals likewise. A further kind of object with formals has to be added
// here to appear in the listing.
void listModule(nlModuleP module, const Listing &listing) {
    listObject(module, listing);
    each<nlProcRootS>(module->procRoots, [&listing](nlProcRootP p) {
        listObject(p, listing);
        each<nlProcessorS>(p->processors, [&listing](nlProcessorP x) {
            listObject(x, listing);
            listElaborations(x->extElabs, listing);
        });
    });
    each<nlPeripheralS>(module->peripherals, [&listing](nlPeripheralP p) {
        listObject(p, listing);
        listElaborations(p->extElabs, listing);
    });
    each<nlMMCS>(module->mmcs, [&listing](nlMMCP m) { listObject(m, listing); });
    each<nlModuleS>(module->modules, [&listing](nlModuleP m) { listModule(m, listing); });
    each<nlBusS>(module->buses, [&listing](nlBusP b) { listObject(b, listing); });
    each<nlPacketnetS>(module->packetnets, [&listing](nlPacketnetP p) { listObject(p, listing); });
}

// ---------------------------------------------------------------------------------------------
// Instance qualifiers.

void addName(nlObjectP object, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(nlObjectHierName(object));
}

// The answer depends on how many instances there are: with none the qualifier has no use, with one
// it can be omitted, and from two on the names to choose from are listed. The names must already
// be gathered over the whole platform, or the count would be misleading.
void qualifier(const char *kind, const std::vector<std::string> &names) {
    if (names.empty()) {
        iPrintf("[%s] : not applicable\n", kind);
    } else if (names.size() == 1) {
        iPrintf("[%s] : not required (there is only one %s)\n", kind, kind);
    } else {
        iPrintf("[%s] should be replaced with:\n", kind);
        for (const std::string &name : names) {
            iPrintf("    %s\n", name.c_str());
        }
    }
    iPrintf("\n");
}

} // namespace

extern "C" {

void opiModuleShow(nlModuleP module) {
    // A given module is dumped at the left margin. Null stands for the whole platform: the root
    // modules hang as children below the object nlExtRoot returns, and they are dumped one after
    // the other with an indent of 4.
    if (module) {
        showModule(0, module);
        return;
    }
    for (nlModuleP root = nlModuleGetModuleN(nlExtRoot()); root; root = nlModuleGetNext(root)) {
        showModule(4, root);
    }
}

void opiModuleFormalsShow(nlModuleP module, uint32_t which) {
    if (module) {
        // The style follows from the arguments: one module is listed as full override lines, or as
        // bare override names when it is in OLM mode. Without a module, all roots are listed in
        // style 1, with types and limits.
        listModule(module, {which, nlObjectModeIsOLM(module) ? 2u : 0u});
    } else {
        for (nlModuleP root = nlModuleGetModuleN(nlExtRoot()); root; root = nlModuleGetNext(root)) {
            listModule(root, {which, 1});
        }
    }
    iPrintf("\n");
}

void nlShowInstances(void) {
    nlModuleP holder = nlExtRoot();
    iPrintf("In command line documentation (--help), commands with [processor], [peripheral] or "
            "[module] in the argument column can be qualified as follows:\n\n");
    // The vectors are filled across all root modules before anything is printed, because the
    // wording for each kind depends on the total: one processor in each of two roots makes two, so
    // the qualifier is then needed.
    std::vector<std::string> processors;
    std::vector<std::string> peripherals;
    for (nlModuleP root = nlModuleGetModuleN(holder); root; root = nlModuleGetNext(root)) {
        nlModuleProcessorIterAll(root, reinterpret_cast<nlProcessorIterFn>(addName), &processors);
        nlModulePeripheralIterAll(root, reinterpret_cast<nlPeripheralIterFn>(addName),
                                  &peripherals);
    }
    qualifier("processor", processors);
    qualifier("peripheral", peripherals);
    if (nlRootModuleCount(holder) == 1) {
        iPrintf("[module] : not required (there is only one root module)\n");
    } else {
        iPrintf("[module] should be replaced with:\n");
        for (nlModuleP root = nlModuleGetModuleN(holder); root; root = nlModuleGetNext(root)) {
            for (nlModuleP m = nlModuleGetModuleN(root); m; m = nlModuleGetNext(m)) {
                iPrintf("  %s\n", nlObjectHierName(m));
            }
        }
    }
    iPrintf("\n");
}
}
