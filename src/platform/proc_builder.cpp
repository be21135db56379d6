// The processor builder: loads a processor model, creates its processors in the core with their
// formals and parameter blocks, attaches the model's libraries, and turns the model's ports into
// port objects of the processor instance.
#include <cstring>
#include <unordered_set>

#include "build_ext.h"
#include "build_internal.h"
#include "common/env.h"
#include "common/message.h"
#include "common/strings.h"
#include "platform/nl_build.h"
#include "platform/nl_builtin.h"
#include "platform/nl_construct.h"
#include "platform/nl_formal.h"
#include "platform/nl_messages.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"
#include "platform/platform_ext.h"
#include "vmi/model_attrs.h"
#include "vmi/vmi_stubs.h"

namespace {

// Builds a processor instance from its model and later turns the model's ports into platform
// objects. nlProcRootBuild finds the model attributes, gathers the formals into a creation record
// and has the core create the processor; callbacks in that record make the platform processor
// objects, resolve their parameters and choose the simulation attributes. Libraries are attached
// after that. The copy functions walk the processor hierarchy to make port objects, and the
// connect functions use these to pass bus domains and net handles back to the model.
constexpr uint64_t bit(uint32_t n) { return 1ull << n; }

// Simulation-attribute bits the builder sets beside those of the built-in formals.
constexpr uint32_t SA_TRACE = 0x8;
// The three memory trace bits are adjacent and in ascending order, so a number from 0 to 7 times
// the lowest one selects a combination of them. traceMemAttrs relies on this.
constexpr uint32_t SA_TRACE_MEM_A = 0x1000;
constexpr uint32_t SA_TRACE_MEM_X = 0x2000;
constexpr uint32_t SA_TRACE_MEM_S = 0x4000;
constexpr uint32_t SA_OPTIMIZE = 0x400000;
constexpr uint32_t SA_PARALLEL = 0x1000000;

nlModuleP rootOf(nlObjectP object) { return object->rootModule; }

// Takes either one digit from 0 to 7 or a text of the letters A, X and S in any order; a missing
// or empty value sets no bits.
uint32_t traceMemAttrs(nlProcessorP processor) {
    const char *text = opiObjectParamStringValue(processor, "tracemem");
    if (!text || !*text) {
        return 0;
    }
    if (text[0] >= '0' && text[0] <= '7' && !text[1]) {
        // The digit 5 gives 5 * 0x1000 = 0x5000, which is SA_TRACE_MEM_A with SA_TRACE_MEM_S, the
        // same result as the text AS.
        return uint32_t(text[0] - '0') * SA_TRACE_MEM_A;
    }
    uint32_t attrs = 0;
    for (const char *c = text; *c; c++) {
        switch (*c) {
        case 'S':
            attrs |= SA_TRACE_MEM_S;
            break;
        case 'X':
            attrs |= SA_TRACE_MEM_X;
            break;
        case 'A':
            attrs |= SA_TRACE_MEM_A;
            break;
        default:
            // A bad character is reported and skipped while the scan goes on, so a text with two
            // of them gives two messages and still sets the bits of its good letters. Lower-case
            // letters count as bad, and so do digits in a text longer than one character.
            iMessage("E", "OP_MSE", "tracememory strinbg '%s' must have values A,S & X", text);
            break;
        }
    }
    return attrs;
}

// Merges the attributes of the instance with those of this one processor and then adds what the
// root module decides: parallel running when parallelThreads is not zero, and optimization unless
// the root's flags forbid it.
uint32_t simulationAttrs(nlProcRootP procRoot, nlProcessorP processor) {
    uint32_t attrs = nlProcRootSimAttrsGet(procRoot) | nlProcessorSimAttrsGet(processor);
    nlRootData *root = rootOf(procRoot)->rootData;
    if (root->parallelThreads) {
        attrs |= SA_PARALLEL;
    }
    if (!(root->flags & bit(NL_RF_NO_OPTIMIZE))) {
        attrs |= SA_OPTIMIZE;
    }
    bool traceStart = false;
    opiObjectParamUns64Value(processor, "tracestart", &traceStart);
    // The value of tracestart is dropped here and just the flag passed by address counts. When it
    // is true, SA_TRACE is cleared even if the instance or the processor had it set; the memory
    // trace bits are added afterwards and are not affected.
    if (traceStart) {
        attrs &= ~SA_TRACE;
    }
    return attrs | traceMemAttrs(processor);
}

uint32_t preconstructCB(vmiProcessorP vmiProc, void *parameterBlock, void *user) {
    nlProcRootP procRoot = *static_cast<nlProcRootP *>(user);
    nlProcessorP processor = nlProcessorNewObject();
    processor->vmiProc = vmiProc;
    // This ties the core's handle to the platform object. nlProcessorFromVmiProc reads it back, so
    // callbacks and command registration for this processor find their object just from here on.
    nlExtProcessorSetUserObject(vmiProc, processor);
    processor->parent = procRoot;
    processor->rootModule = procRoot->rootModule;
    nlProcRootAddProcessor(procRoot, processor);

    nlPELBuiltinFormals(processor);
    uint32_t errors = iErrors();
    // Parameters are resolved in two rounds, because the first list can decide what the second
    // contains. The first round copies the preliminary formals, fills the block and shows the
    // values to the model through nlProcessorSetTable. Its model formals are then removed, and the
    // full list is copied and filled in the same block. Moving the table step after the second
    // copy would make the model list its parameters without knowing the preliminary values.
    nlProcessorCopyFormals(processor, vmiProc, parameterBlock, true);
    nlObjectFillParameterValueTable(processor, parameterBlock);
    nlProcessorSetTable(processor, vmiProc, parameterBlock);
    nlObjectDestroyModelFormals(processor);
    nlProcessorCopyFormals(processor, vmiProc, parameterBlock, false);
    nlObjectFillParameterValueTable(processor, parameterBlock);
    // The count was taken after the built-in formals were added, so the comparison covers just the
    // errors raised by the two parameter rounds.
    if (iErrors() > errors) {
        opiSessionExit(1);
    }
    return simulationAttrs(procRoot, processor);
}

// Leaf formals are added here rather than in preconstructCB because this callback is the one that
// is told whether the processor is a leaf. nlExtCreateDVobjects runs in either case, also for a
// handle without a platform object.
void postconstructCB(vmiProcessorP vmiProc, void *, void *, bool isLeaf) {
    nlProcessorP processor = nlProcessorFromVmiProc(vmiProc);
    if (processor && isLeaf && !nlExtProcessorIsPSE(vmiProc)) {
        nlLeafBuiltinFormals(processor);
    }
    nlExtCreateDVobjects(vmiProc);
}

// A library reference counts as present when its name is neither null nor empty; the vendor,
// library and version fields are not looked at.
bool named(const vmiVLNV &vlnv) { return vlnv.name && *vlnv.name; }

// Attaches a library named by VLNV to the instance's first processor.
bool loadExtension(nlProcRootP procRoot, const vmiVLNV &library, bool mandatory) {
    const char *path =
        nlExtVLNVString(nullptr, library.vendor, library.library, library.name, library.version,
                        MDL_EXTENSION, opiMessageVerbose(), false, false);
    // An unresolved library gives the F message just when it is mandatory. For the others the
    // result is false, which attachModelLibraries ignores, so the remaining libraries are still
    // tried.
    if (!path) {
        if (mandatory) {
            iMessage("F", "OP_FLME", "Processor '%s' failed to load mandatory extension '%s'",
                     nlObjectHierName(procRoot), library.name);
        }
        return false;
    }
    // The processor objects are added to the instance by preconstructCB, so a library can be
    // attached just after the core has created the processor.
    nlProcessorP first = nlProcRootGetProcessorN(procRoot);
    return nlProcessorExtensionNew(first, path, library.name, nullptr, false, mandatory, false) !=
           nullptr;
}

void attachModelLibraries(nlProcRootP procRoot, const vmiProcInfo *info, bool defaultSemihost,
                          bool enableTools, const char *variant) {
    nlProcessorP first = nlProcRootGetProcessorN(procRoot);
    // A semihost library given by path replaces the model's own. The model's default is tried just
    // when no path is set, the defaultsemihost formal is true and the model names one.
    if (procRoot->semihost) {
        nlProcessorExtensionNew(first, procRoot->semihost, "_intercept", nullptr, false, false,
                                false);
    } else if (defaultSemihost && info && named(info->defaultSemihost)) {
        loadExtension(procRoot, info->defaultSemihost, false);
    }
    if (info && info->mandatoryExtensions) {
        // The array has no count; an entry with a null name ends it.
        for (const vmiVLNV *e = info->mandatoryExtensions; e->name; e++) {
            loadExtension(procRoot, *e, true);
        }
    }
    bool debugBasic = opiObjectParamBoolValue(procRoot, "debugbasic", nullptr) ||
                      iGetEnvIsSet(CORVANE_DEBUG_BASIC);
    uint64_t flags = rootOf(procRoot)->rootData->flags;
    // The debug helper needs at least one of the two root flags, and a request for basic
    // debugging, by formal or by environment variable, keeps it out.
    if (!debugBasic && (flags & (bit(NL_RF_QDX_TAVLIN) | bit(NL_RF_MI_MODE))) && info &&
        named(info->debugHelper)) {
        loadExtension(procRoot, info->debugHelper, false);
    }
    if (enableTools && info) {
        if (named(info->helper)) {
            loadExtension(procRoot, info->helper, false);
        }
        vmiVLNV library = {};
        // Null starts the search and each returned entry is passed back to find the next. The one
        // library record is overwritten by each step, so it has to be used before the search moves
        // on.
        for (void *entry = nlExtToolsNextMatching(nullptr, &info->vlnv, variant, &library); entry;
             entry = nlExtToolsNextMatching(entry, &info->vlnv, variant, &library)) {
            loadExtension(procRoot, library, false);
        }
    }
    vmiProcessorP vmiProc = static_cast<vmiProcessorP>(procRoot->vmiProc);
    // Basic debugging comes first: it passes no path, and alternategdbpath is then not read at
    // all. Otherwise an empty path leaves the debugger setting untouched.
    if (debugBasic) {
        nlExtSetGdbPath(vmiProc, nullptr, nullptr, true);
    } else if (const char *gdb = opiObjectParamStringValue(procRoot, "alternategdbpath")) {
        if (*gdb) {
            nlExtSetGdbPath(vmiProc, gdb, opiObjectParamStringValue(procRoot, "alternategdbflags"),
                            false);
        }
    }
}

// The name of a processor of the hierarchy below the root processor's name: "" for the root.
const char *partialName(const char *rootName, const char *name) {
    if (!name || !rootName || !strcmp(name, rootName)) {
        return "";
    }
    // With the root name cpu, the name cpu_core0 gives core0 and cpu/a/b gives a/b, since just one
    // separator is dropped. A name that does not begin with the root's name is returned whole. The
    // result points into name and is no copy, so it lives just as long as that text.
    size_t length = strlen(rootName);
    if (!strncmp(name, rootName, length)) {
        name += length;
        if (*name == '_' || *name == '.' || *name == '/') {
            name++;
        }
    }
    return name;
}

// Port bus of partial name core0 with the separator / becomes core0/bus, while ports of the root
// processor keep their plain name. The joined text is held in a temporary string, so callers hand
// it on at once.
const char *portName(const char *partial, const char *separator, const char *name) {
    if (!*partial) {
        return name;
    }
    stringVar sv = svTemp();
    svPrintf(sv, "%s%s%s", partial, separator, name);
    return svString(sv);
}

// Calls fn for each processor that the core's hierarchy walk yields, with its name relative to the
// root processor. Before the instance is built vmiProc is null, and the call then does nothing.
template <class Fn> void eachHierProcessor(nlProcRootP procRoot, Fn fn) {
    auto root = static_cast<vmiProcessorP>(procRoot->vmiProc);
    if (!root) {
        return;
    }
    const char *rootName = nlExtProcessorCoreName(root);
    for (vmiProcessorP p = nlExtNextHierProcessor(root, nullptr); p;
         p = nlExtNextHierProcessor(root, p)) {
        fn(p, partialName(rootName, nlExtProcessorCoreName(p)));
    }
}

// An intercept library attached to a processor of the hierarchy lists its ports to that
// processor and to each one below it: each of its ports is copied once, where it is first met.
// A model may give every processor the same port records; each processor's are copied.
struct seenPorts {
    std::unordered_set<const void *> ports;
    // A port of the model itself passes without being recorded. For a library port the insertion
    // tells whether the same record was met before in this walk; each copy function has its own
    // set, so the port kinds do not affect each other.
    bool firstTime(vmiProcessorP processor, const void *port) {
        return !nlExtIsLibraryPort(processor, port) || ports.insert(port).second;
    }
};

} // namespace

extern "C" {

// Returns false, with nothing created, when there are neither given nor loadable model attributes.
// Errors counted from here to the end of the build lead to opiSessionExit, not to a false result.
bool nlProcRootBuild(nlProcRootP procRoot) {
    uint32_t errors = iErrors();
    const void *attrs = procRoot->attrs;
    // Attributes handed in by the caller win over the path; opiProcessorNewFromAttrs depends on
    // this, as it passes no path.
    if (!attrs && procRoot->path) {
        attrs = nlExtLoadModel(procRoot->path, MDL_PROCESSOR, VMI_VERSION);
    }
    if (!attrs) {
        return false;
    }

    bool addrBitsGiven = false;
    uint32_t addrBits = opiObjectParamUns32Value(procRoot, "addrbits", &addrBitsGiven);
    uint32_t debugFlags = opiObjectParamUns32Value(procRoot, "debugflags", nullptr);
    uint32_t cpuId = opiObjectParamUns32Value(procRoot, "cpuid", nullptr);
    bool defaultSemihost = opiObjectParamBoolValue(procRoot, "defaultsemihost", nullptr);
    bool enableTools = opiObjectParamBoolValue(procRoot, "enabletools", nullptr);
    double mips = opiObjectParamDoubleValue(procRoot, "mips", nullptr);
    const char *variant = opiObjectParamStringValue(procRoot, "variant");
    uint32_t exitMode = opiObjectParamEnumValue(procRoot, "exitmode", nullptr);

    nlProcRootP self = procRoot;
    nlProcessorCreateRecord record = {};
    record.modelAttrs = attrs;
    record.variant = variant;
    record.preConstruct = preconstructCB;
    record.postConstruct = postconstructCB;
    // preconstructCB gets the address of a local variable, so the core must not call it after this
    // function has returned.
    record.userData = &self;
    record.mips = mips;
    record.cpuId = cpuId;
    record.extraHeaderSize = nlExtPhysicalInfoSize();
    record.debugFlags = debugFlags;
    // Zero is passed when addrbits was not given, so that a default value of the formal is not
    // taken for a requested width.
    record.addressBits = addrBitsGiven ? addrBits : 0;
    record.symbolicTrace = true;
    record.exitAll = exitMode == NL_EM_ALL;
    nlShowLoad("OP_LPR", "Processor", nlObjectHierName(procRoot), procRoot->path);

    nlModuleP root = rootOf(procRoot);
    auto sched = static_cast<vmiSchedRootP>(root->rootData->schedRoot);
    vmiProcessorP vmiProc = nlExtProcessorCreate(nlObjectHierName(procRoot),
                                                 nlExtSchedRootProcessorGroup(sched), &record);
    // The formal may be set on the root module, for the whole platform, or on this instance;
    // either is enough.
    if (opiObjectParamBoolValue(root, "enablecorvaneintercepts", nullptr) ||
        opiObjectParamBoolValue(procRoot, "enablecorvaneintercepts", nullptr)) {
        nlExtSetPackageIntercepts(vmiProc, nlCorvaneIntercepts());
    }
    if (opiObjectParamBoolValue(root, "memorystats", nullptr)) {
        nlMemStatsSet(true);
    }
    procRoot->attrs = const_cast<void *>(attrs);
    // Stored before the libraries are attached, because attachModelLibraries takes the handle from
    // the instance when it sets the debugger path. The port copies need it too.
    procRoot->vmiProc = vmiProc;
    attachModelLibraries(procRoot, nlExtProcInfo(vmiProc), defaultSemihost, enableTools, variant);
    if (iErrors() > errors) {
        opiSessionExit(1);
    }
    return true;
}

// Gives the model the values of the first parameter round, on which its full parameter list may
// depend.
void nlProcessorSetTable(nlProcessorP, vmiProcessorP vmiProc, void *parameterBlock) {
    nlExtProcessorPreParamValues(vmiProc, parameterBlock);
}

nlProcessorP nlProcessorFromVmiProc(vmiProcessorP vmiProc) {
    return vmiProc ? nlCastProcessor(static_cast<nlObjectP>(nlExtProcessorGetUserObject(vmiProc)))
                   : nullptr;
}

void nlProcRootCopyBusPorts(nlProcRootP procRoot) {
    seenPorts seen;
    // Both counters sit outside the walk, so the limit of one code and one data port holds for the
    // whole hierarchy: a data port on the root processor and another on a child already make two.
    uint32_t codePorts = 0;
    uint32_t dataPorts = 0;
    eachHierProcessor(procRoot, [&](vmiProcessorP p, const char *partial) {
        for (vmiBusPortP m = nlExtNextBusPort(p, nullptr); m; m = nlExtNextBusPort(p, m)) {
            if (!seen.firstTime(p, m)) {
                continue;
            }
            if (!m->name) {
                iMessage("F", "OP_BPNN", "Processor '%s' returned bus port with no name",
                         nlObjectHierName(procRoot));
            }
            uint32_t domainType = m->domainType;
            if (domainType == NL_DATA_DOMAIN && ++dataPorts > 1) {
                iMessage("F", "OP_DPE", "Processor '%s' has more than one data bus port",
                         nlObjectHierName(procRoot));
            }
            if (domainType == NL_CODE_DOMAIN && ++codePorts > 1) {
                iMessage("F", "OP_CPE", "Processor '%s' has more than one code bus port",
                         nlObjectHierName(procRoot));
            }
            nlBusPortP port = nlBusPortNewObject();
            nlBusPortSetName(port, portName(partial, "/", m->name));
            nlBusPortSetDescription(port, m->description);
            port->addrHi = reinterpret_cast<uintptr_t>(m->address);
            port->addrBitsMin = m->minAddrBits;
            // A model may leave the maximum and default widths at zero, and both then fall back to
            // the minimum. A port with minimum 32 and zeros for the others ends up with 32 in all
            // three before nlCorrectBusPort sees it.
            port->addrBitsMax = m->maxAddrBits ? m->maxAddrBits : m->minAddrBits;
            port->addrBitsDefault = m->defaultAddrBits ? m->defaultAddrBits : m->minAddrBits;
            nlCorrectBusPort(port);
            port->mustConnect = m->mustBeConnected != 0;
            port->type = m->type + 1;
            port->domainType = domainType;
            // The first of the model's own words of the descriptor receives the domain.
            port->domainP = &m->modelData[0];
            // This handle and domainP both point into the model's own descriptor, which therefore
            // has to outlive the port object.
            port->modelHandle = m;
            port->parent = procRoot;
            port->rootModule = procRoot->rootModule;
            nlProcRootAddBusPort(procRoot, port);
        }
    });
}

void nlProcRootCopyNetPorts(nlProcRootP procRoot) {
    seenPorts seen;
    // Handles run from 1 over the whole hierarchy, which leaves 0 to mean that there is none;
    // nlProcRootNetPortConnect asserts on that. Repeated library ports are skipped before the
    // count and use up no number.
    uint32_t handle = 0;
    eachHierProcessor(procRoot, [&](vmiProcessorP p, const char *partial) {
        for (vmiNetPortP m = nlExtNextNetPort(p, nullptr); m; m = nlExtNextNetPort(p, m)) {
            if (!seen.firstTime(p, m)) {
                continue;
            }
            if (!m->name) {
                iMessage("F", "OP_NPNN", "Processor '%s' returned net port with no name",
                         nlObjectHierName(procRoot));
            }
            // Net port names are joined with an underscore, so irq of core0 becomes core0_irq,
            // where bus and FIFO ports take a slash. Connections must use this joined name.
            nlNetPortP port = nlNetPortNew(procRoot, m->type + 1, portName(partial, "_", m->name),
                                           m->description, false);
            port->processorPort = m;
            port->handle = ++handle;
        }
    });
}

void nlProcRootCopyFIFOPorts(nlProcRootP procRoot) {
    seenPorts seen;
    eachHierProcessor(procRoot, [&](vmiProcessorP p, const char *partial) {
        for (vmiFifoPortP m = nlExtNextFifoPort(p, nullptr); m; m = nlExtNextFifoPort(p, m)) {
            if (!seen.firstTime(p, m)) {
                continue;
            }
            if (!m->name) {
                iMessage("F", "OP_FPNN", "Processor '%s' returned fifo port with no name",
                         nlObjectHierName(procRoot));
            }
            nlFIFOPortP port = nlFIFOPortNewObject();
            nlFIFOPortSetName(port, portName(partial, "/", m->name));
            nlFIFOPortSetDescription(port, m->description);
            // The FIFO type is taken over unchanged, without the step of one that bus and net port
            // types need.
            port->type = m->type;
            port->width = m->bits;
            port->processorPort = m;
            port->parent = procRoot;
            port->rootModule = procRoot->rootModule;
            nlProcRootAddFIFOPort(procRoot, port);
        }
    });
}

void nlProcRootBusPortConnect(nlProcRootP procRoot, nlBusPortConnP conn) {
    // Asking for the list makes the model's ports available on the first connection, so no
    // separate copy step has to come before this.
    nlBusPortP port = nlBusPortConnClaim(conn, nlProcRootGetBusPortList(procRoot));
    nlBusPortWidthCheck(conn, port, true);
    conn->isDynamic = 0;
    conn->connected = 1;
    nlBusP bus = conn->bus;
    ZLK_ASSERT(bus->domain, "Bus %s has no domain", nlObjectHierName(bus));
    auto domain = static_cast<memDomainP>(bus->domain);
    // The domain reaches the model in up to two ways: through the slot in its port descriptor, and
    // for code and data ports also through the core. Ports of other domain types rely on the slot
    // alone.
    if (port->domainP) {
        *static_cast<memDomainP *>(port->domainP) = domain;
    }
    auto vmiProc = static_cast<vmiProcessorP>(procRoot->vmiProc);
    if (port->domainType == NL_CODE_DOMAIN) {
        nlExtSetCodeDomain(vmiProc, domain, nlObjectHierName(conn));
    } else if (port->domainType == NL_DATA_DOMAIN) {
        nlExtSetDataDomain(vmiProc, domain, nlObjectHierName(conn));
    }
}

void nlProcRootNetPortConnect(nlProcRootP procRoot, nlNetPortConnP conn) {
    // The result is not used; the request fills the list on its first call, and without it the
    // search by name could miss a port that the model has.
    nlProcRootGetNetPortList(procRoot);
    nlNetPortP port = nlProcRootFindNetPortBySymbol(procRoot, conn->name);
    if (!port) {
        nlModuleP root = rootOf(procRoot);
        bool systemC = opiObjectParamBoolValue(root, "systemc", nullptr);
        // With systemc true and systemcversion 2 a missing port is passed over in silence. With
        // version 3, or without systemc, it is reported, as F for an instance in OLM mode and as E
        // otherwise.
        bool allowUnconnected =
            systemC && opiObjectParamUns32Value(root, "systemcversion", nullptr) != 3;
        if (!allowUnconnected) {
            iMessage(nlObjectModeIsOLM(procRoot) ? "F" : "E", "OP_NPNF",
                     "Failed to find net port '%s'", conn->name);
        }
        return;
    }
    ZLK_ASSERT(port->handle, "Net port %s has no handle", port->name);
    conn->handle = port->handle;
    conn->type = port->type;
    auto model = static_cast<vmiNetPortP>(port->processorPort);
    // Every port with a handle slot learns its handle: a model tells connected inputs from
    // unconnected ones by it as well as addressing its outputs.
    if (model && model->handle) {
        *model->handle = port->handle;
    }
    // The model's callback is installed for each port type except a pure output, so that the model
    // is told of values arriving on the net.
    if (port->type != NL_OUTPUT && model) {
        nlExtNetCallbackInstall(procRoot, conn, reinterpret_cast<void *>(model->netCB),
                                model->userData);
    }
    port->connected = 1;
}

cmdSpecP nlProcessorCommandAdd(vmiProcessorP vmiProc, const char *name, const char *help,
                               cmdRawFn raw, cmdParsedFn parsed, void *user, uint32_t flags) {
    nlProcessorP processor = nlProcessorFromVmiProc(vmiProc);
    // The command becomes a child of the platform object, so it cannot be added before
    // preconstructCB has linked that object to the handle.
    ZLK_ASSERT(processor, "Command '%s' of a processor without platform object", name);
    cmdSpecP spec = cmdSpecNew(vmiProc, name, help, flags, raw, parsed, user);
    nlCommandP command = nlCommandNewObject();
    nlCommandSetName(command, name);
    command->spec = spec;
    command->isNew = 1;
    command->parent = processor;
    command->rootModule = processor->rootModule;
    nlProcessorAddCommand(processor, command);
    return spec;
}

void *nlGetInstructionAttrs(vmiProcessorP vmiProc, uint64_t address, uint32_t select,
                            uint32_t flags) {
    return nlExtInstructionAttrs(vmiProc, address, select, flags);
}

const char *nlProcessorGetApplication(vmiProcessorP vmiProc, uint64_t *offset) {
    nlProcessorP processor = nlProcessorFromVmiProc(vmiProc);
    if (!processor) {
        return nullptr;
    }
    nlProcRootP procRoot = static_cast<nlProcRootP>(processor->parent);
    // An application object of the instance wins and brings its own offset. Otherwise the core's
    // application is returned with offset 0. For a handle without a platform object the result is
    // null and the offset is not written.
    if (nlApplicationP application = nlProcRootGetApplicationN(procRoot)) {
        if (offset) {
            *offset = application->offset;
        }
        return application->path;
    }
    if (offset) {
        *offset = 0;
    }
    return nlExtProcessorApplication(processor);
}
}
