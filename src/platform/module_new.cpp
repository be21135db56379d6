// Module instantiation: root modules, modules made from module models or attribute records, and
// the routines every constructor shares (name spaces, parameter-list cursors, null checks).
#include <cstring>
#include <initializer_list>

#include "build_ext.h"
#include "build_internal.h"
#include "common/message.h"
#include "common/symtab.h"
#include "platform/nl_build.h"
#include "platform/nl_builtin.h"
#include "platform/nl_construct.h"
#include "platform/nl_formal.h"
#include "platform/nl_messages.h"
#include "platform/nl_module.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_phase.h"
#include "platform/nl_pool.h"
#include "platform/nl_root.h"
#include "platform/platform_ext.h"
#include "vmi/model_attrs.h"

namespace {

// Modules announce their callbacks from this diagnostic level on.
constexpr uint32_t SYSTEM_DIAGNOSTICS = 15;

// Copies rootModule from the module, so that field must be set first. moduleNew does this before
// it reads specs or makes connections.
template <class T> T *childOf(T *object, nlModuleP module) {
    object->parent = module;
    object->rootModule = module->rootModule;
    return object;
}

void formalFromSpec(nlModuleP module, const opParamSpec *spec) {
    const char *name = spec->name;
    const char *desc = spec->description;
    // The type tells which member of the union is valid, so each case must read only the member
    // that belongs to it.
    switch (spec->type) {
    case NL_PARAM_BOOL:
        nlObjectFormalBoolNew(module, name, desc, nullptr, spec->u.boolSpec.dflt != 0, false);
        break;
    case NL_PARAM_INT32: {
        auto &s = spec->u.int32Spec;
        nlObjectFormalInt32New(module, name, desc, nullptr, s.dflt, s.min, s.max, false);
        break;
    }
    case NL_PARAM_UNS32: {
        auto &s = spec->u.uns32Spec;
        nlObjectFormalUns32New(module, name, desc, nullptr, s.dflt, s.min, s.max, false);
        break;
    }
    case NL_PARAM_INT64: {
        auto &s = spec->u.int64Spec;
        nlObjectFormalInt64New(module, name, desc, nullptr, s.dflt, s.min, s.max, false);
        break;
    }
    case NL_PARAM_UNS64: {
        auto &s = spec->u.uns64Spec;
        nlObjectFormalUns64New(module, name, desc, nullptr, s.dflt, s.min, s.max, false);
        break;
    }
    case NL_PARAM_DOUBLE: {
        auto &s = spec->u.doubleSpec;
        // The argument order differs from the integer cases: here the flag comes before the
        // default and limits, not after them.
        nlObjectFormalDoubleNew(module, name, desc, nullptr, false, s.dflt, s.min, s.max);
        break;
    }
    case NL_PARAM_STRING:
        nlObjectFormalStringNew(module, name, desc, nullptr, spec->u.stringSpec.dflt,
                                spec->u.stringSpec.maxLength, false);
        break;
    case NL_PARAM_ENUM: {
        nlFormalP formal = nlObjectFormalEnumNew(module, name, desc, nullptr, false);
        uint32_t value = 0;
        bool first = true;
        for (const opEnumSpec *e = spec->u.enumSpec.values; e && e->name; e++) {
            // A zero after the first entry means one more than the previous value, as for a C
            // enumerator without a value. Entries given as 0, 0, 5, 0 become 0, 1, 5, 6, so an
            // explicit zero is possible only for the first entry.
            value = (!first && e->value == 0) ? value + 1 : e->value;
            first = false;
            nlFormalEnumP entry = nlFormalEnumValueNew(formal, e->name, value, e->description);
            // The default is recognised by address, so dflt must point into this same values
            // array; an equal entry stored elsewhere would not be found.
            if (e == spec->u.enumSpec.dflt) {
                nlObjectFormalEnumSetDefault(formal, entry);
            }
        }
        break;
    }
    case NL_PARAM_ENDIAN:
        nlObjectFormalEndianNew(module, name, desc, nullptr, false);
        break;
    case NL_PARAM_PTR:
        nlObjectFormalPtrNew(module, name, desc, nullptr, false);
        break;
    default:
        break;
    }
}

// The formals and ports a module model declares.
void readSpecs(nlModuleP module, const nlModuleAttrs *attrs) {
    void *object = module->object;
    // The spec callbacks share one protocol: a null previous spec asks for the first, each result
    // is passed back to get the next, and null ends the series. The previous spec must therefore
    // stay valid until the following call. This callback, unlike the port callbacks, does not
    // receive the instance object.
    if (attrs->paramSpecsCB) {
        nlModuleAnnounce(module, "OP_MCPAS", "paramSpecsCB");
        for (const opParamSpec *s = attrs->paramSpecsCB(module, nullptr); s;
             s = attrs->paramSpecsCB(module, s)) {
            // A spec without a name or type is reported and passed over, and the loop goes on, so
            // one bad entry does not hide the ones behind it.
            if (!s->name) {
                iMessage("E", "OP_FPNN",
                         "Module '%s' is specifying a formal parameter with no name",
                         nlObjectHierName(module));
            } else if (s->type == NL_PARAM_NONE) {
                iMessage("E", "OP_FPNT",
                         "Module '%s' is specifying a formal parameter '%s' with no type",
                         nlObjectHierName(module), s->name);
            } else if (s->type <= NL_PARAM_PTR) {
                formalFromSpec(module, s);
            }
        }
    }
    if (attrs->busPortSpecsCB) {
        nlModuleAnnounce(module, "OP_MCBPS", "busPortSpecsCB");
        for (const opBusPortSpec *s = attrs->busPortSpecsCB(module, object, nullptr); s;
             s = attrs->busPortSpecsCB(module, object, s)) {
            // childOf sets the parent and root before the port is added to the module's list. The
            // packetnet and FIFO ports below follow the same steps, while nlNetPortNew takes the
            // module and all the values at once.
            nlBusPortP port = childOf(nlBusPortNewObject(), module);
            nlBusPortSetName(port, s->name);
            nlBusPortSetDescription(port, s->description);
            port->mustConnect = s->mustConnect != 0;
            nlModuleAddBusPort(module, port);
        }
    }
    if (attrs->netPortSpecsCB) {
        nlModuleAnnounce(module, "OP_MCNPS", "netPortSpecsCB");
        for (const opNetPortSpec *s = attrs->netPortSpecsCB(module, object, nullptr); s;
             s = attrs->netPortSpecsCB(module, object, s)) {
            nlNetPortNew(module, s->type, s->name, s->description, s->mustConnect != 0);
        }
    }
    if (attrs->packetnetPortSpecCB) {
        nlModuleAnnounce(module, "OP_MCPNPS", "packetnetPortSpecCB");
        for (const opPacketnetPortSpec *s = attrs->packetnetPortSpecCB(module, object, nullptr); s;
             s = attrs->packetnetPortSpecCB(module, object, s)) {
            nlPacketnetPortP port = childOf(nlPacketnetPortNewObject(), module);
            nlPacketnetPortSetName(port, s->name);
            nlPacketnetPortSetDescription(port, s->description);
            port->mustConnect = s->mustConnect != 0;
            nlModuleAddPacketnetPort(module, port);
        }
    }
    if (attrs->FIFOPortSpecCB) {
        nlModuleAnnounce(module, "OP_MCFPS", "FIFOPortSpecCB");
        for (const opFIFOPortSpec *s = attrs->FIFOPortSpecCB(module, object, nullptr); s;
             s = attrs->FIFOPortSpecCB(module, object, s)) {
            nlFIFOPortP port = childOf(nlFIFOPortNewObject(), module);
            nlFIFOPortSetName(port, s->name);
            nlFIFOPortSetDescription(port, s->description);
            port->mustConnect = s->mustConnect != 0;
            nlModuleAddFIFOPort(module, port);
        }
    }
}

void connectNets(nlModuleP module, const opNetConnection *entries) {
    // The array ends at the first entry without a port name, and a null array counts as empty. The
    // FIFO, packetnet and bus lists use the same ending.
    for (const opNetConnection *c = entries; c && c->portName; c++) {
        nlModuleNetConnect(module, c->net, c->portName);
    }
}

void connectFIFOs(nlModuleP module, const opFIFOConnection *entries) {
    for (const opFIFOConnection *c = entries; c && c->portName; c++) {
        // Must come before the FIFO is used, because the lines below follow the pointer to reach
        // its connection list.
        nlConnectionNullCheck(c->fifo, "FIFO", module, c->portName);
        nlFIFOPortConnP conn = childOf(nlFIFOPortConnNewObject(), module);
        nlFIFOPortConnSetName(conn, c->portName);
        conn->fifo = c->fifo;
        // On the FIFO's own list too, as net connections are, so that the FIFO's connections
        // (and the report that follows them into the module) include it.
        conn->nextPortConnOnFIFO = c->fifo->fifoPortConns;
        // Inserting at the head means the FIFO sees its newest connection first. The connection is
        // on two lists at once, so it needs nextPortConnOnFIFO besides the link used by the
        // module's list.
        c->fifo->fifoPortConns = conn;
        nlModuleAddFIFOPortConn(module, conn);
    }
}

void connectPacketnets(nlModuleP module, const opPacketnetConnection *entries) {
    for (const opPacketnetConnection *c = entries; c && c->portName; c++) {
        nlConnectionNullCheck(c->packetnet, "packetnet", module, c->portName);
        nlPacketnetPortConnP conn = childOf(nlPacketnetPortConnNewObject(), module);
        nlPacketnetPortConnSetName(conn, c->portName);
        conn->packetnet = c->packetnet;
        // Joined to the network's list at the head, through a link separate from the one the
        // module's list uses.
        conn->nextPortConnOnNet = c->packetnet->packetnetPortConns;
        c->packetnet->packetnetPortConns = conn;
        nlModuleAddPacketnetPortConn(module, conn);
    }
}

void connectModule(nlModuleP module, const opConnections *connections) {
    // A null record means an instance without connections, as for the root modules created below.
    if (!connections) {
        return;
    }
    for (const opBusConnection *c = connections->busConnections; c && c->portName; c++) {
        nlConnectionNullCheck(c->bus, "bus", module, c->portName);
        // The bus connection also carries its address range and its slave and dynamic flags. It
        // receives the address of the list head so that it can link the new connection in.
        nlBusPortConnAdd(module, &module->busPortConns, c->bus, c->portName, c->addrLo, c->addrHi,
                         c->slave != 0, c->dynamic != 0);
    }
    connectNets(module, connections->netConnections);
    connectFIFOs(module, connections->FIFOConnections);
    connectPacketnets(module, connections->packetnetConnections);
}

// Connections given to the instance that nothing inside the module claimed.
void reportUnclaimed(nlModuleP module) {
    // Net connections are not checked here, because nlModuleNetConnect looks for the port at once
    // and marks the connection as connected when it is made.
    for (nlBusPortConnP c = nlModuleGetBusPortConnN(module); c; c = nlBusPortConnGetNext(c)) {
        if (!c->connected) {
            iMessage("E", "OP_CBNC", "Bus port connection '%s' found no port", c->name);
        }
    }
    for (nlFIFOPortConnP c = nlModuleGetFIFOPortConnN(module); c; c = nlFIFOPortConnGetNext(c)) {
        if (!c->connected) {
            iMessage("E", "OP_CFNC", "FIFO port connection '%s' found no port", c->name);
        }
    }
    for (nlPacketnetPortConnP c = nlModuleGetPacketnetPortConnN(module); c;
         c = nlPacketnetPortConnGetNext(c)) {
        if (!c->connected) {
            iMessage("E", "OP_CPNC", "Packetnet port connection '%s' found no port", c->name);
        }
    }
}

// Common to the four public constructors. The model comes from path or from attrs; with neither,
// the result is a plain container that gets a name, connections and built-in formals but no
// callbacks. The parent must not be null, as its name space and, for a child, its rootModule are
// used.
nlModuleP moduleNew(nlModuleP parent, const nlModuleAttrs *attrs, const char *path,
                    const char *name, const opConnections *connections, nlParamP params,
                    bool isRoot) {
    nlModuleP module = nlEmptyModuleNew();
    // Makes sure there is a list head even when the caller passed null, so the code below has one
    // to attach to the module.
    params = nlParamListCursor(params);
    nlModuleSetPath(module, path);
    module->parent = parent;
    nlModuleAddModule(parent, module);

    // A path takes precedence: the loaded model's record replaces whatever attrs held.
    if (path) {
        attrs = static_cast<const nlModuleAttrs *>(nlExtLoadModel(path, MDL_MODULE, NL_OP_VERSION));
    }
    module->attrs = const_cast<nlModuleAttrs *>(attrs);

    if (isRoot) {
        // Having rootData is what marks a module as a root for mustBeRoot and
        // opiSessionFeaturesSet.
        auto *root = static_cast<nlRootData *>(
            memoryCalloc(nlAcctStructs(), sizeof(nlRootData), alignof(nlRootData)));
        module->rootData = root;
        // A root is its own rootModule. This must be set before readSpecs and connectModule, which
        // copy it into the objects they create.
        module->rootModule = module;
        root->schedRoot = nlExtSchedRootNew(
            module, static_cast<const nlInterceptConfig *>(nlGetProcessorInterceptConfig()),
            static_cast<const nlInterceptConfig *>(nlGetPeriphInterceptConfig()));
        // The new scheduler root is made current before the construct phase is entered and before
        // any callback of the model runs.
        nlSchedRootCurrentSet(static_cast<vmiSchedRootP>(root->schedRoot));
        nlRootModulePhaseSet(module, NL_PH_CONSTRUCT);
        nlExtRootModuleGetNotifiers(module);
    } else {
        // Taken from the parent, so a parent has to be fully set up before children are built
        // under it.
        module->rootModule = parent->rootModule;
    }
    module->params = params;

    if (attrs) {
        // The caller's name wins, and the model's own name is the fallback.
        const char *instance = name ? name : attrs->name;
        if (attrs->objectSize) {
            // The model's private storage, needed before readSpecs because the port callbacks
            // receive it. A model with objectSize zero leaves object unset here.
            module->object = memoryCalloc(nlAcctStructs(), attrs->objectSize, 16);
        }
        if (instance) {
            // Names are unique among the children of one parent, so the name goes into the
            // parent's table, not the module's own.
            nlNameRegister(parent, instance);
            nlModuleSetName(module, instance);
        } else if (!isRoot) {
            // A root may stay without a name; any other module that has a model must get one from
            // the caller or the model.
            iMessage("F", "OP_MNN",
                     "Module has no instance name (and the loaded module has no name, either)");
        }
        // Ports have to be declared before connectModule runs: nlModuleNetConnect looks up the
        // port by name and rejects a connection to one that does not exist yet.
        readSpecs(module, attrs);
    } else if (name) {
        // Without a model a missing name raises no message, and the module simply stays unnamed.
        nlNameRegister(parent, name);
        nlModuleSetName(module, name);
    }

    connectModule(module, connections);

    if (isRoot) {
        nlRootModuleBuiltinFormals(module);
    } else {
        nlModuleBuiltinFormals(module);
    }
    // The parameters learn their owner here, once rootModule is known and before the first of them
    // is read below.
    nlParamParentSet(params, module, module->rootModule);
    if (isRoot) {
        nlRootModuleBuild(module);
        // Read only after the built-in formals exist and the parameters have their parent, since
        // the value is looked up through the module.
        nlSetShowLoad(opiObjectParamBoolValue(module, "showload", nullptr));
    }
    // A module without a model has no diagnostic level to set and nothing to construct, so it is
    // complete at this point.
    if (!attrs) {
        return module;
    }
    nlShowLoad("OP_LMD", "Module", nlObjectHierName(module), path);

    // Asked only of a model that takes a level: a root module has no such formal.
    bool levelGiven = false;
    uint32_t level = attrs->diagnosticLevelCB
                         ? opiObjectParamUns32Value(module, "diagnosticlevel", &levelGiven)
                         : 0;
    // The level is stored before constructCB is announced, so it already applies to that
    // announcement. The spec callbacks were announced earlier and are not affected by it.
    if (levelGiven) {
        module->diags = level;
        attrs->diagnosticLevelCB(module, module->object, level);
    }
    if (attrs->constructCB) {
        nlModuleAnnounce(module, "OP_MCELA", "constructCB");
        // The callback builds the contents of the module and may claim the connections given to
        // it, so the check for unclaimed ones has to wait until it returns. A model without
        // constructCB gets no such check.
        attrs->constructCB(module, module->object);
        reportUnclaimed(module);
    }
    return module;
}

} // namespace

// Also usable after construction. It returns null, with nothing linked, if the module has no port
// of that name or the port already has a connection.
nlNetPortConnP nlModuleNetConnect(nlModuleP module, nlNetP net, const char *portName) {
    nlConnectionNullCheck(net, "net", module, portName);
    if (!nlModuleFindNetPortBySymbol(module, portName)) {
        iMessage("E", "OP_CNNC", "Net port connection '%s/%s' found no port",
                 nlObjectHierName(module), portName);
        return nullptr;
    }
    // One net port takes at most one connection, so a second one is refused before anything is
    // allocated.
    if (nlModuleFindNetPortConnBySymbol(module, portName)) {
        iMessage("E", "OP_NPDP", "%s net port '%s' already found", nlObjectHierName(module),
                 portName);
        return nullptr;
    }
    nlNetPortConnP conn = childOf(nlNetPortConnNewObject(), module);
    nlNetPortConnSetName(conn, portName);
    conn->net = net;
    // The connection joins the net's own list at the head and, further down, the module's list, so
    // it can be reached from both sides.
    conn->nextPortConnOnNet = net->netPortConns;
    net->netPortConns = conn;
    conn->connected = 1;
    nlModuleAddNetPortConn(module, conn);
    return conn;
}

// A parameter list starts with a dummy element of type NL_PARAM_NONE, which lets an empty list be
// a real object. Null gives a new empty list; a list that starts with a real parameter aborts.
nlParamP nlParamListCursor(nlParamP list) {
    if (!list) {
        return nlParamNewObject();
    }
    if (list->type != NL_PARAM_NONE) {
        ZLK_ABORT("Head of param list is not a cursor");
    }
    return list;
}

// The module passed in is the one whose name space receives the name, so callers pass the parent
// of the object being named. symbolAdd reports a name that is already there by returning false.
void nlNameRegister(nlModuleP module, const char *name) {
    auto table = static_cast<symbolTableP>(module->nameSpace);
    if (!symbolAdd(table, name, module)) {
        iMessage("F", "OP_NEX", "%s(%s,\"%s\") :  The name '%s' already exists in this context",
                 opiGetContext(), nlObjectHierName(module), name, name);
    }
}

// To be called before the pointer is followed. The kind and port name only serve to make the
// message precise.
void nlConnectionNullCheck(const void *object, const char *kind, nlObjectP owner,
                           const char *portName) {
    if (!object) {
        iMessage("F", "OP_PCN", "%s port connection '%s/%s' cannot be null", kind,
                 nlObjectHierName(owner), portName);
    }
}

void nlModuleAnnounce(nlModuleP module, const char *id, const char *what) {
    // The comparison is strict: at level 15 nothing is printed, at 16 the calls are announced.
    if (module->diags > SYSTEM_DIAGNOSTICS) {
        iMessage("I", id, "Calling %s : %s", what, nlObjectHierName(module));
    }
}

extern "C" {

// The name space is created together with the module because children register their names in it.
// A module made in any other way would lack the table that nlNameRegister needs.
nlModuleP nlEmptyModuleNew(void) {
    nlModuleP module = nlModuleNewObject();
    module->nameSpace = symbolTableCreate(nlAcctSymbols());
    return module;
}

// The parent is the object from nlExtRoot, so root modules share one name space and their names
// must differ.
nlModuleP opiRootModuleNew(const nlModuleAttrs *attrs, const char *name, nlParamP params) {
    return moduleNew(nlExtRoot(), attrs, nullptr, name, nullptr, params, true);
}

// The model is loaded from path. A null path gives an empty module, which the caller can then
// fill.
nlModuleP opiModuleNew(nlModuleP parent, const char *path, const char *name,
                       const opConnections *connections, nlParamP params) {
    return moduleNew(parent, nullptr, path, name, connections, params, false);
}

nlModuleP opiModuleNewFromAttrs(nlModuleP parent, const nlModuleAttrs *attrs, const char *name,
                                const opConnections *connections, nlParamP params) {
    return moduleNew(parent, attrs, nullptr, name, connections, params, false);
}

nlModuleP opiFixedModuleNew(const char *path, void *, nlParamP params) {
    // Checked here because moduleNew accepts a null path and would build a root without a model.
    // The second argument is ignored, and the instance name comes from the loaded model.
    if (!path) {
        iMessage("F", "OP_NFP",
                 "This simulator requires that a model path is supplied to opFixedModuleNew");
    }
    return moduleNew(nlExtRoot(), nullptr, path, nullptr, nullptr, params, true);
}

void opiModuleNameChange(nlModuleP module, const char *name) { nlModuleSetName(module, name); }

// The record owns its four strings, which are allocated from the same account as the record, so it
// must be released with opiVLNVOld and not by a plain free.
vlnvRecordP opiVLNVNew(const char *vendor, const char *library, const char *name,
                       const char *version) {
    auto *vlnv = static_cast<vlnvRecordP>(
        memoryCalloc(nlAcctStructs(), sizeof(vlnvRecord), alignof(vlnvRecord)));
    vlnv->vendor = memoryStralloc(nlAcctStructs(), vendor);
    vlnv->library = memoryStralloc(nlAcctStructs(), library);
    vlnv->name = memoryStralloc(nlAcctStructs(), name);
    vlnv->version = memoryStralloc(nlAcctStructs(), version);
    return vlnv;
}

void opiVLNVOld(vlnvRecordP vlnv) {
    // The strings go first, while the record that holds their pointers still exists. Fields that
    // are null are skipped.
    for (const char *text : {vlnv->vendor, vlnv->library, vlnv->name, vlnv->version}) {
        if (text) {
            memoryStrFree(nlAcctStructs(), const_cast<char *>(text));
        }
    }
    memoryFree(nlAcctStructs(), vlnv, sizeof(vlnvRecord));
}

// These accessors return the record's own strings, which the caller must not free and which end
// with opiVLNVOld.
const char *opiVLNVVendor(vlnvRecordP vlnv) { return vlnv->vendor; }
const char *opiVLNVLibrary(vlnvRecordP vlnv) { return vlnv->library; }
const char *opiVLNVName(vlnvRecordP vlnv) { return vlnv->name; }
const char *opiVLNVVersion(vlnvRecordP vlnv) { return vlnv->version; }

const char *opiVLNVString(const char *root, const char *vendor, const char *library,
                          const char *name, const char *version, uint32_t kind, uint32_t,
                          uint32_t mode) {
    // The mode is split into two flags: quiet clears both, fatal sets both, and any other mode
    // sets just the first. The unnamed argument before mode has no effect.
    return nlExtVLNVString(root, vendor, library, name, version, kind, opiMessageVerbose(),
                           mode != NL_VLNV_QUIET, mode == NL_VLNV_FATAL);
}

void opiVLNVIter(const char *root, const char *vendor, const char *library, const char *name,
                 const char *version, uint32_t kind, nlVLNVIterFn callback, void *user) {
    nlExtVLNVIter(root, vendor, library, name, version, kind, callback, user);
}

void opiSessionFeaturesSet(nlObjectP object, uint64_t mask) {
    nlModuleP root = object->rootModule;
    // An object may not be tied to a root yet, in which case the request is dropped without a
    // message.
    if (root && root->rootData) {
        // Bits are added to those already set, so repeated calls accumulate and this function
        // can't clear a feature.
        root->rootData->flags |= mask;
    }
}
}
