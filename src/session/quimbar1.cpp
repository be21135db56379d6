// The legacy platform interface on the current one. A legacy platform builds one implicit
// platform through global functions: the adapter keeps its root module, checks that building
// operations run while that platform is under construction, converts the legacy attribute bits,
// enumerations, privileges and loader flags, and wraps legacy callbacks, notifiers and triggers.
// Every operation is generated from olx_entries.def except the few written out below.
#include "session/olx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "common/message.h"
#include "common/strings.h"
#include "platform/op_context.h"
#include "vmi/model_attrs.h"

namespace {

// Requirements of a generated operation, as single bits so that they can be combined. OLX_ROOT
// asks for an existing root module, OLX_PHASE asks for one that is still under construction, and
// OLX_SESSION starts the session first. For example, 5 means session and root.
enum : uint32_t { OLX_ROOT = 1, OLX_PHASE = 2, OLX_SESSION = 4 };

// A trigger's record, recycled through the free list kept in the root module's instance data.
struct triggerRecord {
    // Links the record into the free list; it is null while the record belongs to a pending
    // trigger.
    triggerRecord *next;
    olxTriggerFn callback;
    void *userData;
};

// The root module's instance data.
struct rootInstance {
    // Head of a last-in, first-out list: triggerFired pushes records and olxTriggerAfter pops
    // them. Nothing in the adapter sets it before the first pop, so it relies on the instance data
    // starting out zeroed.
    triggerRecord *freeTriggers;
    // Nonzero when the platform was initialised with the intercept attribute; processorParams then
    // turns intercepts on for each processor it prepares.
    uint8_t intercepts;
};
// With eight-byte pointers this is 8 bytes for the list head, 1 for the flag and 7 of padding. A
// new field that grows the record has to update the number too.
static_assert(sizeof(rootInstance) == 16, "instance data of the implicit root module");

// One legacy memory callback; lives as long as the process.
struct callbackWrapper {
    nlProcessorP processor;
    void *userData;
    nlMonitorFn callback;
};

// State of the single legacy platform, shared by all operations. A non-null root marks a platform
// as existing: olxInitPlatform sets it and olxTerminate clears it. The callbacks are held here
// rather than in the root module, so they can be set before a root exists.
struct adapterState {
    nlModuleP root;
    olxNotifiers notifiers;
    // Set when callbacks arrive before there is a root to attach the table to; olxInitPlatform
    // then clears it and completes the registration.
    bool notifiersPending;
    nlModuleP notifiedRoot; // the root module carrying the adapter's notifier table
    // Numbers the objects named by implicitName. It is not reset by olxTerminate, so a second
    // platform in the same process carries on from the last number.
    uint32_t implicitObjects;
};
adapterState adapter;

// The implicit root module: a module of the current interface with no name and no callbacks.
nlModuleAttrs adapterAttrsNew() {
    nlModuleAttrs attrs = {};
    attrs.versionString = NL_OP_VERSION;
    attrs.type = MDL_MODULE;
    // Asks the platform for instance data large enough for a rootInstance. instanceOf casts that
    // memory without a check, so the two have to agree.
    attrs.objectSize = sizeof(rootInstance);
    return attrs;
}
const nlModuleAttrs adapterAttrs = adapterAttrsNew();

// One row of a table that turns attribute bits into boolean parameters. The loops stop at the null
// name, so each table must keep its last row. With the initialisation table, attributes 0x6 sets
// "stoponcontrolc" (0x2) and "verbose" (0x4).
struct bitParam {
    uint32_t mask;
    const char *name;
};

// The initialisation attribute bits and the root parameters they set.
const bitParam olmAttrsMapTable[] = {
    {0x1, "enablecorvaneintercepts"},
    {0x2, "stoponcontrolc"},
    {0x4, "verbose"},
    {0x8, "wallclock"},
    {0x10, "verbosedictionary"},
    {0x40, "showformals"},
    {0x80, "traceshareddata"},
    {0x100, "qdxtavlin"},
    {0x200, "showcommands"},
    {0x400, "suppressbanner"},
    {0x1000, "rspnowait"},
    {0x2000, "gdbconsole"},
    {0x4000, "gdbtavlin"},
    {0x10000, "qdxconsole"},
    {0x40000, "nooptimize"},
    {0x80000, "showbuses"},
    {0x100000, "debugpseconstructors"},
    {0x200000, "parallel"},
    {0x400000, "parallelmax"},
    {0x800, "parallelperipherals"},
    {0x800000, "memorystats"},
    {0x1000000, "restartyield"},
    {0x2000000, "legacyscheduling"},
    {0x4000000, "deferhaltedprocessors"},
    {0, nullptr},
};

// The processor attribute bits and the processor parameters they set.
const bitParam processorAttrsMapTable[] = {
    {0x1, "trace"},
    {0x10, "tracemode"},
    {0x2, "traceshowicount"},
    {0x4, "traceregsbefore"},
    {0x200, "traceregsafter"},
    {0x8, "tracebuffer"},
    {0x1000, "tracechange"},
    {0x800, "tracenoannul"},
    {0x10000, "enablecorvaneintercepts"},
    {0x20, "simulateexceptions"},
    {0x80000000, "systemc"},
    {0x100, "fetchvalidate"},
    {0x400, "loadphysical"},
    {0x8000, "defaultsemihost"},
    {0, nullptr},
};

// Valid just for the root built from adapterAttrs, since other modules have different instance
// data or none. The pointer must not be null.
rootInstance *instanceOf(nlModuleP root) {
    return static_cast<rootInstance *>(opiModuleObject(root));
}

// A legacy platform has no call that names the built-in model images: the session registers
// them itself when the program carries them.
extern "C" const vfsImage zlkBuiltinImages[] __attribute__((weak));

// Can be called repeatedly: once a session exists, the plain initialiser is used and the images
// are not registered again. zlkBuiltinImages is a weak symbol, so its address is null when the
// program does not define it, and that also selects the plain call. A nonzero status ends the
// process with exit code 1.
void startSession() {
    uint32_t status = nlSessionStarted() || !zlkBuiltinImages
                          ? opiSessionInit(NL_OP_VERSION)
                          : opiSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    if (status != 0) {
        exit(1);
    }
}

// Gives the root to operations that cannot work without one; the operation's name is used just for
// the message.
nlModuleP requireRoot(const char *operation) {
    if (!adapter.root) {
        iMessage("F", "OLM_ABRT", "called %s before calling olmInitPlatform()", operation);
    }
    return adapter.root;
}

// The checks every generated operation makes before it forwards.
nlModuleP enter(const char *operation, uint32_t flags) {
    // The session has to be up before the checks below, because they may issue messages and query
    // the root's phase.
    if (flags & OLX_SESSION) {
        startSession();
    }
    // With neither bit set, the root is passed on as it is and may be null, so an expression
    // generated with such flags must not depend on it.
    if (!(flags & (OLX_ROOT | OLX_PHASE))) {
        return adapter.root;
    }
    nlModuleP root = requireRoot(operation);
    // The phase is asked of the root module, so the root is required first; OLX_PHASE therefore
    // implies OLX_ROOT.
    if ((flags & OLX_PHASE) && !(opiObjectSimulatorPhase(root) & NL_PH_CONSTRUCT)) {
        iMessage("F", "OLM_CMIL", "Function %s cannot be called in phase %s in compatibility mode",
                 operation, opiObjectSimulatorPhaseString(root));
    }
    return root;
}

// Selects between the two ways of olxMapNativeMemory and olxBridgeBuses: named objects during
// construction, dynamic mappings afterwards.
bool inConstruction(nlModuleP root) { return opiObjectSimulatorPhase(root) & NL_PH_CONSTRUCT; }

// Keeps the low four bits and drops the rest, so 0x17 becomes 0x7.
uint32_t olxPriv(uint32_t privileges) { return privileges & 0xf; }

// Attaches the caller's handle to an object and returns that same object, so it can be wrapped
// around a creating call. A null object is passed through, and a null handle leaves the object as
// it was created.
template <class T> T olxWithHandle(T object, void *handle) {
    if (object && handle) {
        opiObjectClassSet(object, handle);
    }
    return object;
}

// ---------------------------------------------------------------------------------------------
// Conversions.

uint32_t olxStopReason(uint32_t reason) {
    // The numbering is taken over unchanged; the test just limits the range, and NL_SR_INVALID
    // itself is accepted. The return after the message keeps the result in range should the
    // message call come back.
    if (reason > NL_SR_INVALID) {
        iMessage("F", "OLM_ABRT", "Unexpected nlStopReason %d", int(reason));
        return NL_SR_INVALID;
    }
    return reason;
}

uint32_t olxEndian(uint32_t endian) {
    // Values up to NL_ENDIAN_EITHER pass unchanged. Anything above is reported and replaced by
    // NL_ENDIAN_NONE.
    if (endian > NL_ENDIAN_EITHER) {
        iMessage("F", "OLM_ABRT", "Unexpected  nlEndian %d", int(endian));
        return NL_ENDIAN_NONE;
    }
    return endian;
}

uint32_t olxWatchpointType(uint32_t type) {
    // NL_WP_EXCEPTION is both the highest value accepted and the replacement for larger ones.
    if (type > NL_WP_EXCEPTION) {
        iMessage("F", "OLM_ABRT", "Unexpected  nlWatchpointType %d", int(type));
        return NL_WP_EXCEPTION;
    }
    return type;
}

// Legacy numbering is one lower than the current one, so 5 becomes 4. NL_PARAM_NONE is handled
// first because it has no legacy counterpart to subtract to; it gives 0, as does a value above
// NL_PARAM_PTR.
uint32_t olxParamType(uint32_t type) {
    if (type == NL_PARAM_NONE) {
        return 0;
    }
    if (type > NL_PARAM_PTR) {
        iMessage("F", "OLM_ABRT", "Unexpected  nlParamType %d", int(type));
        return 0;
    }
    return type - 1;
}

// The two interfaces number the first two domain types the other way round: 0 becomes 1, 1 becomes
// 0, and 2 stays 2. The mapping is its own inverse for these three values.
uint32_t olxDomainType(uint32_t type) {
    switch (type) {
    case 0:
        return 1;
    case 1:
        return 0;
    case 2:
        return 2;
    default:
        iMessage("F", "OLM_ABRT", "Unexpected  nlDomainType %d", int(type));
        return 2;
    }
}

// The low six bits mean the same in both interfaces and are copied. Sign extension sits at a
// different position and is translated by name, while verbose and start-address setting arrive as
// separate arguments. Other bits of flags are dropped: with both bools false, 0x25 stays 0x25.
uint32_t olxLoaderFlags(uint32_t flags, bool verbose, bool setStart) {
    uint32_t controls = flags & 0x3f;
    if (flags & OLX_LDR_SIGN_EXTEND) {
        controls |= NL_LDR_SIGN_EXTEND_ADDR;
    }
    if (verbose) {
        controls |= NL_LDR_VERBOSE;
    }
    if (setStart) {
        controls |= NL_LDR_SET_START;
    }
    return controls;
}

// The first text may be null and then matches nothing. The second goes straight to strcmp, so it
// must not be null.
bool is(const char *text, const char *word) { return text && !strcmp(text, word); }

// The model type of a legacy type text and library text.
uint32_t olxModelType(const char *type, const char *library) {
    if (is(type, "pse")) {
        return NL_PERIPHERAL;
    }
    if (is(type, "intercept")) {
        return NL_EXTENSION;
    }
    // For "model" the library text decides. A null or empty library counts as an extension,
    // "processor" and "mmc" have their own types, and any other library is not valid. So "model"
    // with "semihosting" gives NL_EXTENSION, and "model" with "other" gives NL_NOT_VALID.
    if (is(type, "model")) {
        if (!library || !*library || is(library, "semihosting") || is(library, "modelSupport") ||
            is(library, "testSupport") || is(library, "peripheral") || is(library, "intercept")) {
            return NL_EXTENSION;
        }
        if (is(library, "processor")) {
            return NL_PROCESSOR;
        }
        return is(library, "mmc") ? NL_MMC : NL_NOT_VALID;
    }
    // Matches ".xml" anywhere in the type text, so "board.xml" is an XML platform. The test comes
    // after the fixed words, and the null check is needed because strstr does not accept null.
    if (type && strstr(type, ".xml")) {
        return NL_XML_PLATFORM;
    }
    return is(type, "platform") ? NL_PLATFORM : NL_NOT_VALID;
}

// Translates the type before asking the platform, and returns null when no model type fits. The
// message for that case is optional, so callers that merely probe can pass false for
// reportInvalid.
const char *olxVlnvString(const char *vlnvRoot, const char *vendor, const char *library,
                          const char *name, const char *version, const char *type, uint32_t mode,
                          bool reportInvalid) {
    uint32_t kind = olxModelType(type, library);
    if (kind == NL_NOT_VALID) {
        if (reportInvalid) {
            // Parts that were not given are shown as "*", which also keeps null pointers away from
            // the %s conversions.
            auto star = [](const char *text) { return text ? text : "*"; };
            iMessage("E", "VLNV_MV", "VLNV reference (%s/%s/%s/%s/%s) found 0 matches.",
                     star(vendor), star(library), star(name), star(version), star(type));
        }
        return nullptr;
    }
    return opiVLNVString(vlnvRoot, vendor, library, name, version, kind, 0, mode);
}

// An invalid type is passed over silently here: the callback is simply not called, as with a
// search that matches nothing.
void olxVlnvIter(const char *vlnvRoot, const char *vendor, const char *library, const char *name,
                 const char *version, const char *type, nlVLNVIterFn callback, void *userData) {
    uint32_t kind = olxModelType(type, library);
    if (kind != NL_NOT_VALID) {
        opiVLNVIter(vlnvRoot, vendor, library, name, version, kind, callback, userData);
    }
}

// ---------------------------------------------------------------------------------------------
// Construction.

nlParamP processorParams(nlModuleP root, nlParamP params, uint32_t attributes, uint32_t debugFlags,
                         uint32_t cpuId, uint32_t addressBits, bool withAddressBits) {
    // Intercepts chosen for the whole platform apply to each processor, whatever its own attribute
    // bits say. Each setter returns the list to go on with, so its result must be assigned back to
    // params or the new entry could be lost.
    if (instanceOf(root)->intercepts) {
        params = opiParamBoolSet(params, "enablecorvaneintercepts", true);
    }
    for (const bitParam *row = processorAttrsMapTable; row->name; row++) {
        if (attributes & row->mask) {
            params = opiParamBoolSet(params, row->name, true);
        }
    }
    // Zero means "not given" for the debug flags, the cpu id and the address bits. No parameter is
    // set in that case and the model's own default stays in force, so a zero cannot be forced
    // through these arguments.
    if (debugFlags) {
        params = opiParamUns32Set(params, "debugflags", debugFlags);
    }
    if (cpuId) {
        params = opiParamUns32Set(params, "cpuid", cpuId);
    }
    if (withAddressBits && addressBits) {
        params = opiParamUns32Set(params, "addrbits", addressBits);
    }
    return params;
}

nlProcessorP olxProcessorFromModel(nlModuleP root, const char *name, const char *modelPath,
                                   uint32_t cpuId, uint32_t attributes, uint32_t debugFlags,
                                   uint32_t addressBits, const char *semihostLibrary,
                                   nlParamP params) {
    // Adds the address width to the parameters, which olxProcessorFromAttrs leaves out. A semihost
    // library then chooses between the two creating calls; the rest of the arguments are the same.
    params = processorParams(root, params, attributes, debugFlags, cpuId, addressBits, true);
    if (semihostLibrary) {
        return opiProcessorNewWithSemihost(root, modelPath, name, nullptr, params, semihostLibrary);
    }
    return opiProcessorNew(root, modelPath, name, nullptr, params);
}

nlProcessorP olxProcessorFromAttrs(nlModuleP root, const char *name, const void *modelAttrs,
                                   void *bindingTable, uint32_t cpuId, uint32_t attributes,
                                   uint32_t debugFlags, nlParamP params) {
    params = processorParams(root, params, attributes, debugFlags, cpuId, 0, false);
    return opiProcessorNewFromAttrs(root, modelAttrs, bindingTable, name, nullptr, params);
}

nlBusPortConnP existingConnection(nlProcessorP processor, const char *portName) {
    return reinterpret_cast<nlBusPortConnP>(
        opiObjectByName(processor, portName, NL_OBJ_BUSPORTCONN));
}

// Makes connecting repeatable: a port that already has a connection keeps it, and the bus argument
// is then not looked at. Connecting the same port twice therefore returns the first connection.
nlBusPortConnP connectProcessorPort(nlProcessorP processor, nlBusP bus, const char *portName) {
    nlBusPortConnP existing = existingConnection(processor, portName);
    return existing ? existing : opiProcessorBusConnect(processor, bus, portName);
}

// Connects the fixed ports "INSTRUCTION" and "DATA"; the returned connection is the one of the
// data port.
nlBusPortConnP connectProcessorBusses(nlProcessorP processor, nlBusP instructionBus,
                                      nlBusP dataBus) {
    connectProcessorPort(processor, instructionBus, "INSTRUCTION");
    return connectProcessorPort(processor, dataBus, "DATA");
}

nlBridgeP olxBridgeNew(nlModuleP root, const char *name, nlBusP slaveBus, const char *slavePort,
                       uint64_t slaveLow, uint64_t slaveHigh, nlBusP masterBus,
                       const char *masterPort, uint64_t masterLow, uint64_t masterHigh) {
    // The fifth value is 1 for the slave side and 0 for the master side. The empty entry ends the
    // list and must stay last. These arrays are locals, so they are valid just for the duration of
    // the opiBridgeNew call.
    const opBusConnection buses[] = {{slaveBus, slavePort, slaveLow, slaveHigh, 1, 0},
                                     {masterBus, masterPort, masterLow, masterHigh, 0, 0},
                                     {}};
    const opConnections connections = {buses, nullptr, nullptr, nullptr};
    return opiBridgeNew(root, name, &connections);
}

nlMemoryP olxMemoryOnBus(nlModuleP root, const char *name, nlBusP bus, uint32_t privileges,
                         uint64_t low, uint64_t high) {
    const opBusConnection buses[] = {{bus, "sp1", low, high, 1, 0}, {}};
    const opConnections connections = {buses, nullptr, nullptr, nullptr};
    // The size argument is high - low, so a window from 0x1000 to 0x1fff passes 0xfff. The memory
    // is attached through its port "sp1" over the same window.
    return opiMemoryNew(root, name, privileges, high - low, &connections, nullptr);
}

// "_bridge0", "_native1", ...: one counter for both kinds.
std::string implicitName(const char *prefix) {
    char name[64];
    snprintf(name, sizeof name, "%s%d", prefix, int(adapter.implicitObjects++));
    return name;
}

// ---------------------------------------------------------------------------------------------
// Queries.

bool olxParamDouble(nlProcessorP processor, const char *name, double *value) {
    // Starts as false so that the function has a defined answer. *value is written just when the
    // parameter is set, and value may be null for callers that merely test for it.
    bool set = false;
    double found = opiObjectParamDoubleValue(processor, name, &set);
    if (set && value) {
        *value = found;
    }
    return set;
}

nlBusP olxPortBus(nlProcessorP processor, const char *portName) {
    // Walks the processor's connections and returns the bus of the first one with the port's name,
    // or null when the port is not connected.
    for (nlBusPortConnP conn = opiObjectBusPortConnNext(processor, nullptr); conn;
         conn = opiObjectBusPortConnNext(processor, conn)) {
        if (is(opiObjectName(conn), portName)) {
            return opiBusPortConnBus(conn);
        }
    }
    return nullptr;
}

// A port does not lead to its net directly. The search goes through the parent's connections and
// picks the one that carries the port's name; an unconnected port gives null.
nlPacketnetP olxPacketnetOfPort(nlPacketnetPortP port) {
    nlObjectP parent = opiObjectParent(port);
    const char *name = opiObjectName(port);
    for (nlPacketnetPortConnP conn = opiObjectPacketnetPortConnNext(parent, nullptr); conn;
         conn = opiObjectPacketnetPortConnNext(parent, conn)) {
        if (is(opiObjectName(conn), name)) {
            return opiPacketnetPortConnPacketnet(conn);
        }
    }
    return nullptr;
}

void olxShowNets(nlModuleP root) {
    for (nlNetP net = opiNetNext(root, nullptr); net; net = opiNetNext(root, net)) {
        opiNetShow(net);
    }
}

// On failure the outputs are left untouched, so callers must check the result first. Each output
// pointer may be null when that field is not wanted.
bool olxHeaderRead(const char *path, uint32_t *elfClass, uint32_t *machine, uint64_t *entry) {
    ofdHeaderInfo header = {};
    if (!opiApplicationHeaderRead(path, &header)) {
        return false;
    }
    if (elfClass) {
        *elfClass = header.elfClass;
    }
    if (machine) {
        *machine = header.machine;
    }
    if (entry) {
        *entry = header.entry;
    }
    return true;
}

// A null path or flags text leaves that setting alone, so either can be overridden without the
// other. An empty text is not null and is passed on as an override.
void olxGdbPathSet(nlProcessorP processor, const char *path, const char *flags) {
    if (path) {
        opiParamStringOverride(processor, "alternategdbpath", path);
    }
    if (flags) {
        opiParamStringOverride(processor, "alternategdbflags", flags);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands.

struct commandWalk {
    olxCommandFn callback;
    void *userData;
};

// An unnamed module is reported as null rather than as an empty text, so legacy callbacks have one
// case to test for.
const char *enclosingModuleName(nlObjectP object) {
    nlModuleP module = opiObjectModule(object);
    const char *name = module ? opiObjectHierName(module) : nullptr;
    return name && *name ? name : nullptr;
}

// Turns a command into the legacy arguments: module, processor, extension, command, help, user
// data. A command owned directly by a processor has a null extension name. For one owned by an
// extension, the processor's place is filled by the extension's parent, one level further up.
uint32_t visitCommand(nlCommandP command, void *user) {
    const commandWalk *walk = static_cast<const commandWalk *>(user);
    nlObjectP owner = opiObjectParent(command);
    uint32_t kind = opiObjectType(owner);
    if (kind == NL_OBJ_PROCESSOR) {
        walk->callback(enclosingModuleName(owner), opiObjectName(owner), nullptr,
                       opiObjectName(command), opiCommandHelp(command), walk->userData);
    } else if (kind == NL_OBJ_EXTELAB) {
        nlObjectP holder = opiObjectParent(owner);
        walk->callback(enclosingModuleName(holder), opiObjectName(holder), opiObjectName(owner),
                       opiObjectName(command), opiCommandHelp(command), walk->userData);
    } else {
        iMessage("F", "OLM_ABRT", "Unexpected type (%d) in command callback", int(kind));
    }
    return 0;
}

// Whether a command answers to the path a call by name looks for.
struct commandSearch {
    const char *path;
    bool found;
};

// The flag stays true once a command has matched, and later commands skip the comparison.
// olxCallCommand reads it after the iteration.
uint32_t matchCommand(nlCommandP command, void *user) {
    commandSearch *search = static_cast<commandSearch *>(user);
    search->found = search->found || strGlob(opiObjectHierName(command), search->path);
    return 0;
}

uint32_t olxPlatformCommands(nlModuleP root, olxCommandFn callback, void *userData) {
    // The walk lives on the stack, which is enough because it is used just while the iteration
    // runs.
    commandWalk walk = {callback, userData};
    return opiCommandIterAll(root, visitCommand, &walk, false);
}

uint32_t olxProcessorCommands(nlProcessorP processor, olxCommandFn callback, void *userData) {
    commandWalk walk = {callback, userData};
    return opiProcessorCommandIterAll(processor, visitCommand, &walk);
}

// ---------------------------------------------------------------------------------------------
// Callbacks, notifiers and triggers.

void olxMonitor(nlProcessorP processor, uint64_t address, uint32_t bytes, const void *value,
                void *user, uint64_t va) {
    const callbackWrapper *wrapper = static_cast<const callbackWrapper *>(user);
    wrapper->callback(processor, address, bytes, value, wrapper->userData, va);
}

void *olxWrap(nlProcessorP processor, nlMonitorFn callback, void *userData) {
    // Kept in one list (stable addresses) for the life of the process.
    static std::deque<callbackWrapper> wrappers;
    // Adding at the end of a deque does not move existing elements, so pointers handed out earlier
    // stay valid. A vector could move them and leave registered callbacks with dangling user
    // pointers.
    wrappers.push_back({processor, userData, callback});
    return &wrappers.back();
}

// Like the other notifiers here, this reads the adapter's record when the event happens, so
// replaced callbacks take effect without installing the table again. The four that receive the
// root pass the user data first; the others pass it last.
void notifySimulationStart(nlModuleP root, void *) {
    if (adapter.notifiers.simulationStart) {
        adapter.notifiers.simulationStart(adapter.notifiers.userData, root);
    }
}
void notifyEndPeripheralConstruction(nlModuleP root, void *) {
    if (adapter.notifiers.endPeripheralConstruction) {
        adapter.notifiers.endPeripheralConstruction(adapter.notifiers.userData, root);
    }
}
void notifyEndPlatformConstruction(nlModuleP root, void *) {
    if (adapter.notifiers.endPlatformConstruction) {
        adapter.notifiers.endPlatformConstruction(adapter.notifiers.userData, root);
    }
}
void notifyEndConstruction(nlModuleP root, void *) {
    if (adapter.notifiers.endConstruction) {
        adapter.notifiers.endConstruction(adapter.notifiers.userData, root);
    }
}
// Without a legacy callback the answer is true, and otherwise the callback's own answer is passed
// back. The peripheral and time-advance notifiers follow the same rule.
bool notifyAfterProcessor(void *processor, void *) {
    return !adapter.notifiers.afterProcessor ||
           adapter.notifiers.afterProcessor(processor, adapter.notifiers.userData);
}
bool notifyAfterPeripheral(void *peripheral, void *) {
    return !adapter.notifiers.afterPeripheral ||
           adapter.notifiers.afterPeripheral(peripheral, adapter.notifiers.userData);
}
bool notifyTimeAdvance(uint32_t stopTimeCode, void *) {
    return !adapter.notifiers.timeAdvance ||
           adapter.notifiers.timeAdvance(stopTimeCode, adapter.notifiers.userData);
}
void notifyFinish(void *object, void *) {
    if (adapter.notifiers.finish) {
        adapter.notifiers.finish(object, adapter.notifiers.userData);
    }
}

// Filled by position, so the order has to match the members of nlDebuggerNotifiers.
const nlDebuggerNotifiers adapterNotifiers = {
    notifySimulationStart,
    notifyEndPeripheralConstruction,
    notifyEndPlatformConstruction,
    notifyEndConstruction,
    notifyAfterProcessor,
    notifyAfterPeripheral,
    notifyTimeAdvance,
    notifyFinish,
    nullptr,
};

// The table calls through the adapter's record, so it is installed once per root module; later
// calls only change the record.
void registerNotifiers() {
    // Without a root the request is just remembered, and olxInitPlatform calls this again once it
    // has stored the new root. With a root, the comparison keeps the same table from being added
    // twice, which could deliver events twice.
    if (!adapter.root) {
        adapter.notifiersPending = true;
    } else if (adapter.notifiedRoot != adapter.root) {
        opiSessionDebuggerNotifiersAdd(adapter.root, &adapterNotifiers);
        adapter.notifiedRoot = adapter.root;
    }
}

void triggerFired(nlModuleP module, void *user) {
    triggerRecord *record = static_cast<triggerRecord *>(user);
    // The callback runs before the record goes back on the free list. If it adds a new trigger
    // itself, olxTriggerAfter cannot hand out this record while its contents are still in use.
    record->callback(record->userData, opiModuleCurrentTime(module));
    rootInstance *instance = instanceOf(module);
    record->next = instance->freeTriggers;
    instance->freeTriggers = record;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The operations.

extern "C" {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// The order inside the body matters: the entry context is opened first, then enter makes the
// checks, and the expression runs last. The expression can use the parameters and root. It may
// also be void, since C++ allows returning a void expression from a void function.
#define OLX_ENTRY(result, name, parameters, flags, expression)                                     \
    result olx##name parameters {                                                                  \
        opEntryContext context("olx" #name);                                                       \
        [[maybe_unused]] nlModuleP root = enter("olx" #name, flags);                               \
        return expression;                                                                         \
    }
// Expands to nothing, because these operations have their bodies written out below.
#define OLX_OWN(result, name, parameters)
// For operations that are still accepted but have no effect; they open no context and make no
// checks.
#define OLX_NOTHING(name, parameters)                                                              \
    void olx##name parameters {}
// Calling one of these prints the operation's name and ends the process with exit code 1.
#define OLX_NOT_IMPLEMENTED(name, parameters)                                                      \
    void olx##name parameters {                                                                    \
        printf("Function %s is not implemented yet\n", "olx" #name);                               \
        fflush(stdout);                                                                            \
        exit(1);                                                                                   \
    }
#include "session/olx_entries.def"
#undef OLX_NOT_IMPLEMENTED
#undef OLX_NOTHING
#undef OLX_OWN
#undef OLX_ENTRY

#pragma GCC diagnostic pop

// Builds the implicit platform: version check, session start, root parameters, root module, then
// any callbacks that were waiting. Other operations that need a root depend on this having run,
// and olxTerminate must come before the next call.
nlModuleP olxInitPlatform(const char *version, uint32_t attributes, const bool *debugPortGiven,
                          uint32_t debugPort, const char *name) {
    opEntryContext context("olxInitPlatform");
    // Major and minor must match; anything may follow the second '.'.
    if (!version || strncmp(version, "2.5.", 4) != 0) {
        iMessage("F", "OLM_CHK",
                 "olmInitPlatform: Product OLM interface version is %s, platform compiled with OLM "
                 "interface version %s, - please recompile Platform",
                 OLX_VERSION, version ? version : "(null)");
    }
    if (adapter.root) {
        iMessage("F", "OLM_MCI", "Re-calling olmInitPlatform() without olmTerminate()");
    }
    startSession();
    // The list starts from null and gets "olmmode" first, so that entry is present even when no
    // attribute bit is set.
    nlParamP params = opiParamBoolSet(nullptr, "olmmode", true);
    for (const bitParam *row = olmAttrsMapTable; row->name; row++) {
        if (attributes & row->mask) {
            params = opiParamBoolSet(params, row->name, true);
        }
    }
    // The pointer itself is the sign that a port was given; the bool behind it is not read. A port
    // of 0 can therefore still be passed on.
    if (debugPortGiven) {
        params = opiParamUns32Set(params, "remotedebugport", debugPort);
    }
    nlModuleP root = opiRootModuleNew(&adapterAttrs, name, params);
    // Has to be stored before registerNotifiers runs below, since that function looks at
    // adapter.root and would otherwise mark the request as pending again.
    adapter.root = root;
    // The field is eight bits wide, so the mask has to lie within the low eight bits to survive
    // the store.
    instanceOf(root)->intercepts = attributes & OLX_ATTR_ENABLE_INTERCEPTS;
    opiMessageDisable("OP_AWT");
    if (adapter.notifiersPending) {
        adapter.notifiersPending = false;
        registerNotifiers();
    }
    return root;
}

nlModuleP olxInitInternal(const char *version, uint32_t attributes, const bool *debugPortGiven,
                          uint32_t debugPort) {
    opEntryContext context("olxInitInternal");
    // Starts the session ahead of the warning below. olxInitPlatform starts it again, which
    // startSession allows for.
    startSession();
    iMessage("W", "OLM_DEPR", "olmInit() has been deprecated, please use olmInitPlatform()");
    return olxInitPlatform(version, attributes, debugPortGiven, debugPort, nullptr);
}

// The root's post-simulation step runs while the session still exists, and the session ends after
// it. Without a root the session is still terminated.
void olxTerminate(void) {
    opEntryContext context("olxTerminate");
    if (adapter.root) {
        opiRootModulePostSimulate(adapter.root);
    }
    opiSessionTerminate();
    adapter.root = nullptr;
    // Must be cleared with the root. A later root could be placed at the same address, and
    // registerNotifiers would then take its table as already installed.
    adapter.notifiedRoot = nullptr;
}

bool olxMapNativeMemory(nlBusP bus, uint32_t privileges, uint64_t low, uint64_t high,
                        void *hostMemory) {
    opEntryContext context("olxMapNativeMemory");
    nlModuleP root = requireRoot("olxMapNativeMemory");
    // Once construction is over no named memory object is created; the host memory is mapped
    // dynamically onto the bus and that call's result is returned. Both ways reduce the privileges
    // with olxPriv.
    if (!inConstruction(root)) {
        return opiMemoryNativeDynamic(bus, low, high, hostMemory, olxPriv(privileges));
    }
    std::string name = implicitName("_native");
    const opBusConnection buses[] = {{bus, "sp1", low, high, 1, 0}, {}};
    const opConnections connections = {buses, nullptr, nullptr, nullptr};
    nlMemoryP memory = opiMemoryNativeNew(root, name.c_str(), olxPriv(privileges), high - low,
                                          hostMemory, &connections, nullptr);
    if (!memory) {
        iMessage("F", "OLM_ASSRT", "olmMapNativeMemory failed on bus '%s'",
                 bus ? opiObjectName(bus) : "");
    }
    return memory != nullptr;
}

bool olxBridgeBuses(nlBusP bus1, nlBusP bus2, uint64_t low, uint64_t high, uint64_t low2) {
    opEntryContext context("olxBridgeBuses");
    nlModuleP root = requireRoot("olxBridgeBuses");
    if (!inConstruction(root)) {
        return opiDynamicBridge(bus1, bus2, low, high, low2);
    }
    std::string name = implicitName("_bridge");
    // The second window has the same length as the first. With low 0x1000, high 0x1fff and low2
    // 0x8000, the master side covers 0x8000 to 0x8fff.
    return olxBridgeNew(root, name.c_str(), bus1, "sp1", low, high, bus2, "mp1", low2,
                        low2 + (high - low)) != nullptr;
}

uint32_t olxSimulate(nlProcessorP processor, uint64_t instructions) {
    opEntryContext context("olxSimulate");
    // Simulation by this call is limited to processor objects; another kind is reported and gives
    // 0. The stop reason goes through olxStopReason so that the caller gets a value in the known
    // range.
    uint32_t kind = opiObjectType(processor);
    if (kind != NL_OBJ_PROCESSOR) {
        iMessage("F", "OLM_ABRT", "Unexpected object type %d", int(kind));
        return 0;
    }
    return olxStopReason(opiProcessorSimulate(processor, instructions));
}

nlTriggerP olxTriggerAfter(olxTriggerFn callback, void *userData, long double delay) {
    opEntryContext context("olxTriggerAfter");
    nlModuleP root = requireRoot("olxTriggerAfter");
    rootInstance *instance = instanceOf(root);
    // Takes a record from the free list when there is one and allocates otherwise, so the number
    // of records follows the largest number of triggers pending at once. Records are not deleted;
    // triggerFired puts them back.
    triggerRecord *record = instance->freeTriggers;
    if (record) {
        instance->freeTriggers = record->next;
    } else {
        record = new triggerRecord;
    }
    *record = {nullptr, callback, userData};
    // The platform gets the record as user data, not the caller's pointer; triggerFired takes the
    // callback and the pointer out of it.
    return opiModuleTriggerAdd(root, triggerFired, record, delay);
}

void olxPrintf(const char *format, ...) {
    opEntryContext context("olxPrintf");
    // Lets a platform print before olxInitPlatform has been called; olxMessage does the same.
    startSession();
    va_list ap;
    va_start(ap, format);
    opiVPrintf(format, ap);
    va_end(ap);
}

const char *olxMessage(const char *severity, const char *id, const char *format, ...) {
    opEntryContext context("olxMessage");
    startSession();
    va_list ap;
    va_start(ap, format);
    const char *text = opiVMessage(severity, id, format, ap);
    va_end(ap);
    return text;
}

const char *olxCallCommand(const char *objectName, const char *extensionName,
                           const char *commandName, int argc, const char *const *argv) {
    opEntryContext context("olxCallCommand");
    nlModuleP root = requireRoot("olxCallCommand");
    // Builds the path that matchCommand looks for: "cpu1", "ext" and "run" give "cpu1/ext/run",
    // and without an extension "cpu1/run". A null object name leaves a leading "/".
    std::string path = std::string(objectName ? objectName : "") + "/";
    if (extensionName) {
        path += std::string(extensionName) + "/";
    }
    path += commandName ? commandName : "";
    // Points into the text of path, so path must not be changed or destroyed until the iteration
    // is over.
    commandSearch search = {path.c_str(), false};
    opiCommandIterAll(root, matchCommand, &search, false);
    // The search comes first so that an unknown command gets a message with its full name and a
    // null result. The call itself is made by the separate names, not by the path.
    if (!search.found) {
        if (extensionName) {
            iMessage("E", "CMD_NF",
                     "Unable to call command '%s/%s/%s', suggest '--showcommands' for a list of "
                     "valid commands",
                     objectName, extensionName, commandName);
        } else {
            iMessage("E", "CMD_NF",
                     "Unable to call command '%s/%s', suggest '--showcommands' for a list of valid "
                     "commands",
                     objectName, commandName);
        }
        return nullptr;
    }
    return opiCommandCallByName(root, objectName, extensionName, commandName, argc, argv);
}

bool olxAddPortMapCB(nlObjectP object, const char *portName, nlBusPortConnMapFn callback,
                     void *userData) {
    opEntryContext context("olxAddPortMapCB");
    // A null object or port name skips the lookup and takes the same way as a port that is not
    // found: an error message and false.
    nlObjectP conn =
        object && portName ? opiObjectByName(object, portName, NL_OBJ_BUSPORTCONN) : nullptr;
    if (!conn) {
        iMessage("E", "OP_BPCNF", "Unable to find port '%s' on '%s", portName ? portName : "",
                 object ? opiObjectHierName(object) : "");
        return false;
    }
    return opiBusPortConnMapNotify(reinterpret_cast<nlBusPortConnP>(conn), callback, userData);
}

const char *olxGetVlnvString(const char *vlnvRoot, const char *vendor, const char *library,
                             const char *name, const char *version, const char *type) {
    opEntryContext context("olxGetVlnvString");
    // Uses the print mode and asks for the message on an invalid type, which is also when the
    // result is null.
    return olxVlnvString(vlnvRoot, vendor, library, name, version, type, NL_VLNV_PRINT, true);
}

void olxSetSchedFn(olxRootNotifierFn startCallback, olxProcessorNotifierFn afterProcessorCallback,
                   void *userData) {
    opEntryContext context("olxSetSchedFn");
    // Clears the whole record first, so callbacks set earlier by olxSetDebugNotifiers are dropped
    // and just these two remain.
    adapter.notifiers = {};
    adapter.notifiers.simulationStart = startCallback;
    adapter.notifiers.afterProcessor = afterProcessorCallback;
    adapter.notifiers.userData = userData;
    registerNotifiers();
}

void olxSetDebugNotifiers(const olxNotifiers *notifiers) {
    opEntryContext context("olxSetDebugNotifiers");
    // The record is copied, so the caller's structure need not outlive the call. Null removes the
    // callbacks while an installed table stays in place; its functions then do nothing or answer
    // true.
    adapter.notifiers = notifiers ? *notifiers : olxNotifiers{};
    registerNotifiers();
}
}
