// Builders of memory-model components and extension libraries: loading, ports and bridges of
// components, attaching libraries to processors and peripherals, their elaboration objects and
// parameters (the program's argument and environment lists among them).
#include <cstring>

#include "build_ext.h"
#include "build_internal.h"
#include "common/message.h"
#include "platform/nl_build.h"
#include "platform/nl_construct.h"
#include "platform/nl_formal.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"
#include "vmi/model_attrs.h"

namespace {

// Creates memory-model components and extension library instances in the simulator and ties them
// to platform objects. A create function loads the model's attributes and makes the instance; the
// pre-constructor functions then work on one instance, copying its formals before filling its
// parameter block, because the filling walks those formals. The `tried` flag of an extension lets
// several passes over the same processors run without creating a library twice. Bus connections of
// transparent components are joined by bridges in whatever order the master and slaves arrive.
constexpr uint32_t PRIV_RWX = 7;

template <class T> void appendTo(nlObjectP *list, T *object) {
    while (*list) {
        list = &(*list)->next;
    }
    *list = object;
}

// Looks for an exact match in the extension's own list; parameters without a name are passed over,
// since strcmp must not see a null pointer.
bool hasParam(nlExtensionP extension, const char *name) {
    for (nlParamP p = nlExtensionGetParamN(extension); p; p = nlParamGetNext(p)) {
        if (p->name && !strcmp(p->name, name)) {
            return true;
        }
    }
    return false;
}

// A NULL-ended array of the values of one flag list, with first (when given) in front; NULL
// when the list is empty.
const char **flagArray(nlFlagList list, const char *first) {
    uint32_t count = 0;
    const char *value = nullptr;
    // The list is walked twice: once to size the array, once to fill it. Both walks must deliver
    // the same number of values, or the second would miss the allocated size.
    for (void *cursor = nullptr; nlExtNextFlagValue(list, &cursor, &value);) {
        count++;
    }
    // A given first entry does not count here: without any flags the result is NULL even then, and
    // addArgvEnvp adds no parameter.
    if (!count) {
        return nullptr;
    }
    // One slot per value, one for first if given, one for the end mark: two values with a program
    // name need 2 + 1 + 1 = 4 slots.
    uint32_t slots = count + (first ? 1 : 0) + 1;
    auto **array = static_cast<const char **>(
        memoryCalloc(nlAcctStructs(), slots * sizeof(char *), alignof(char *)));
    uint32_t n = 0;
    if (first) {
        array[n++] = first;
    }
    // The last slot is left unwritten, so the NULL that ends the array comes from the zeroed
    // allocation.
    for (void *cursor = nullptr; nlExtNextFlagValue(list, &cursor, &value);) {
        array[n++] = value;
    }
    return array;
}

// Gives the extension the program's arguments and environment as pointer parameters, each one just
// when the user has not set a parameter of that name. With application "app" and the flags "a" and
// "b", userargv becomes {"app", "a", "b", NULL}.
void addArgvEnvp(nlExtensionP extension) {
    if (!hasParam(extension, "userargv")) {
        // The parent need not be a processor, and a processor need not have an application; both
        // cases end in the placeholder name, so that argv[0] is filled.
        nlProcessorP processor = nlCastProcessor(extension->parent);
        const char *program = processor ? nlExtProcessorApplication(processor) : nullptr;
        if (const char **argv =
                flagArray(NL_FLAGS_ARGV, program ? program : "unknown_program_name")) {
            opiParamPtrSet(static_cast<nlParamP>(extension->params), "userargv", argv);
        }
    }
    if (!hasParam(extension, "userenvp")) {
        if (const char **envp = flagArray(NL_FLAGS_ENVP, nullptr)) {
            opiParamPtrSet(static_cast<nlParamP>(extension->params), "userenvp", envp);
        }
    }
}

// An elaboration object of a library instance on owner, with copies of the Extension's
// parameters and the library's formals, its parameter block filled.
nlExtElabP elaborate(nlObjectP owner, vmiProcessorP vmiProc, void *library,
                     const char *instanceName, void *parameterBlock, nlExtensionP extension) {
    nlExtElabP elab = nlExtElabNewObject();
    nlExtElabSetName(elab, instanceName);
    // link points at the place where the next copy belongs, first the list head and then the last
    // copy's next field. This keeps the order of the parameters without walking the list again.
    // Copies are needed because the list runs through the objects themselves, so one parameter
    // can't be in two lists.
    nlObjectP *link = &elab->params;
    for (nlParamP p = nlExtensionGetParamN(extension); p; p = nlParamGetNext(p)) {
        nlParamP copy = nlParamCopy(p);
        *link = copy;
        link = &copy->next;
    }
    elab->params = nlParamListCursor(static_cast<nlParamP>(elab->params));
    elab->extension = extension;
    elab->parent = owner;
    // The owner must already have its root module, as the elaboration and its parameters take
    // theirs from it.
    elab->rootModule = owner->rootModule;
    nlParamParentSet(static_cast<nlParamP>(elab->params), elab, elab->rootModule);
    // Formals come before the parameter block: the fill visits the elaboration's formals and looks
    // up a value for each on the same object. By now the copied parameters are in place too.
    nlExtElabCopyFormals(elab, vmiProc, library);
    nlObjectFillParameterValueTable(elab, parameterBlock);
    return elab;
}

// Joins the master's address space to one slave's. Both ports need a bus with a domain, which is
// checked before either domain is used; a missing one aborts with the name of the port or bus.
void mmcBridge(nlMMCP mmc, nlBusPortConnP master, nlBusPortConnP slave) {
    nlBusP masterBus = master->bus;
    if (!masterBus) {
        ZLK_ABORT("MMC master port %s has missing bus", master->name);
    }
    if (!masterBus->domain) {
        ZLK_ABORT("MMC master bus %s has no domain", nlObjectHierName(masterBus));
    }
    auto masterDomain = static_cast<memDomainP>(masterBus->domain);
    // The bridge starts at address 0 and takes its extent from the master domain's mask, whatever
    // the width of the slave.
    uint64_t mask = nlExtDomainAddressMask(masterDomain);
    nlBusP slaveBus = slave->bus;
    if (!slaveBus) {
        ZLK_ABORT("MMC port %s has no bus", slave->name);
    }
    if (!slaveBus->domain) {
        ZLK_ABORT("MMC slave bus %s has no domain", nlObjectHierName(slaveBus));
    }
    nlExtDefineBridge(masterDomain, static_cast<memDomainP>(slaveBus->domain), 0, mask, 0, nullptr,
                      false, PRIV_RWX, ~0ull, 0, nlObjectHierName(mmc));
    // This mark keeps nlMMCBusPortConnect from bridging the same slave again.
    slave->connected = 1;
}

// Wraps a command specification in a platform object that belongs to owner. It does not enter the
// object in the owner's command list; the callers do that with the add function of their kind.
nlCommandP commandObject(const char *name, cmdSpecP spec, nlObjectP owner) {
    nlCommandP command = nlCommandNewObject();
    nlCommandSetName(command, name);
    command->spec = spec;
    command->isNew = 1;
    command->parent = owner;
    command->rootModule = owner->rootModule;
    return command;
}

// Visitor for nlModuleExtLibs. Results are ignored, so a library that fails to load does not keep
// the next ones from being created, and those with `tried` set from an earlier pass are skipped by
// loadExtLib.
void extLibsOfProcessor(nlProcessorP processor, void *) {
    for (nlExtensionP e = nlProcessorGetExtensionN(processor); e; e = nlExtensionGetNext(e)) {
        nlProcessorExtensionCreate(processor, e, false, false);
    }
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Memory-model components.

bool nlMMCBuild(nlMMCP mmc) {
    // Read before the component is allocated, because the allocation takes the flag;
    // nlMMCBusPortConnect later uses it to decide whether to build bridges.
    mmc->transparent = opiObjectParamBoolValue(mmc, "transparent", nullptr);
    const void *attrs = nlExtLoadModel(mmc->path, MDL_MMC, VMI_VERSION);
    // On failure the object keeps its previous vmimmc and attrs, so callers must heed the result
    // before they go on to ports or connections.
    if (!attrs) {
        return false;
    }
    auto sched = static_cast<vmiSchedRootP>(mmc->rootModule->rootData->schedRoot);
    mmc->vmimmc = nlExtMMCAllocComponent(
        sched, mmc->name, mmc, attrs,
        static_cast<const nlInterceptConfig *>(nlGetMMCInterceptConfig()), mmc->transparent);
    mmc->attrs = const_cast<void *>(attrs);
    nlShowLoad("OP_LMM", "MMC", nlObjectHierName(mmc), mmc->path);
    return true;
}

// Works on the component passed in, not on mmc->vmimmc. The formals have to be copied first, since
// the fill writes one value for each formal it finds.
uint32_t mmcPreConstructor(const void *, void *component, const char *, void *parameterBlock,
                           nlMMCP mmc) {
    nlMMCCopyFormals(mmc, component);
    nlObjectFillParameterValueTable(mmc, parameterBlock);
    return 0;
}

// Makes a platform bus port for each port the model declares. It walks mmc->vmimmc, so nlMMCBuild
// must have succeeded before.
void nlMMCCopyBusPorts(nlMMCP mmc) {
    for (vmiBusPortP m = nlExtMMCNextBusPort(mmc->vmimmc, nullptr); m;
         m = nlExtMMCNextBusPort(mmc->vmimmc, m)) {
        nlBusPortP port = nlBusPortNewObject();
        nlBusPortSetName(port, m->name);
        port->addrBitsMin = m->minAddrBits;
        // A zero maximum or default falls back to the minimum: 32, 0, 0 means a fixed width of 32,
        // while 16, 32, 0 allows 16 to 32 with 16 as default.
        port->addrBitsMax = m->maxAddrBits ? m->maxAddrBits : m->minAddrBits;
        port->addrBitsDefault = m->defaultAddrBits ? m->defaultAddrBits : m->minAddrBits;
        nlBusPortSetDescription(port, m->description);
        port->mustConnect = m->mustBeConnected != 0;
        // The platform numbers port types one higher than the model does, so a model's 0 becomes
        // 1; the domain type below is taken over unchanged.
        port->type = m->type + 1;
        port->domainType = m->domainType;
        port->parent = mmc;
        port->rootModule = mmc->rootModule;
        nlMMCAddBusPort(mmc, port);
        nlCorrectBusPort(port);
    }
}

// Connects one port and, for a transparent component, bridges master and slaves in any order of
// calls. With slave A, the master and slave B in turn, A finds no master and waits; the master's
// call then bridges A, and B as well if it is already in the list. Otherwise B is bridged by its
// own call. The connection's bus and domain must exist.
void nlMMCBusPortConnect(nlMMCP mmc, nlBusPortConnP conn) {
    nlBusPortP port = nlBusPortConnClaim(conn, nlMMCGetBusPortList(mmc));
    nlBusPortWidthCheck(conn, port, true);
    bool isMaster = conn->type == NL_MASTER;
    nlExtMMCConnectPort("opcMMCBusConnect", mmc->vmimmc, conn->name,
                        static_cast<memDomainP>(conn->bus->domain), isMaster);
    // The master is remembered even if the component isn't transparent; slaves that connect later
    // find it here.
    if (isMaster) {
        mmc->master = conn;
        conn->connected = 1;
    }
    if (!mmc->transparent) {
        return;
    }
    if (isMaster) {
        // Covers every slave in the list, including those whose own connect call is still to come,
        // so their buses need domains by now.
        for (nlBusPortConnP s = nlMMCGetBusPortConnN(mmc); s; s = nlBusPortConnGetNext(s)) {
            if (s->type == NL_SLAVE && !s->connected) {
                mmcBridge(mmc, conn, s);
            }
        }
    } else if (mmc->master && !conn->connected) {
        mmcBridge(mmc, mmc->master, conn);
    }
}

// The specification is made without a processor and carries the component as its user data;
// nlExtElabCommandAdd, by contrast, passes both a processor and the caller's own data.
cmdSpecP nlMMCCommandAdd(void *component, nlMMCP mmc, const char *name, const char *help,
                         cmdRawFn raw, cmdParsedFn parsed, uint32_t flags) {
    cmdSpecP spec = cmdSpecNew(nullptr, name, help, flags, raw, parsed, component);
    nlMMCAddCommand(mmc, commandObject(name, spec, mmc));
    return spec;
}

// ---------------------------------------------------------------------------------------------
// Extension libraries.

void *loadExtLib(nlExtensionP extension) {
    // `tried` stands for a failed load as well as a processor library that was created, so a null
    // result means "nothing to do" and not always an error.
    if (extension->tried) {
        return nullptr;
    }
    void *attrs = nlExtLoadModel(extension->path, MDL_EXTENSION, VMI_VERSION);
    if (!attrs) {
        // Success is not marked here. A ports-only pass may load a library, find no ports and
        // leave it, and the later full pass must still be able to load it.
        extension->tried = 1;
    }
    return attrs;
}

// Creates the library on a processor. With portsOnly a library without bus, net or FIFO ports is
// left for a later call. False means that nothing was created: the load failed, the library was
// tried before, or it was left for later.
bool nlProcessorExtensionCreate(nlProcessorP processor, nlExtensionP extension, bool portsOnly,
                                bool coreFlag) {
    // Must come before the instance is elaborated, because elaborate copies the extension's
    // parameters and would not see later additions.
    addArgvEnvp(extension);
    void *attrs = loadExtLib(extension);
    if (!attrs) {
        return false;
    }
    bool busPorts = nlExtInterceptHasBusPorts(attrs);
    bool netPorts = nlExtInterceptHasNetPorts(attrs);
    bool fifoPorts = nlExtInterceptHasFifoPorts(attrs);
    if (portsOnly && !busPorts && !netPorts && !fifoPorts) {
        return false;
    }
    auto vmiProc = static_cast<vmiProcessorP>(processor->vmiProc);
    // A second load of the same library is reported but still carried out.
    if (nlExtHasInterceptLibrary(vmiProc, attrs)) {
        iMessage("W", "PLT_DUP", "Loading library twice %s : %s", extension->name,
                 nlObjectHierName(processor));
    }
    extension->attrs =
        nlExtCreateInterceptLibrary(vmiProc, attrs, extension->name, extension, coreFlag);
    // In a full pass the connections may have been made already, and then ports brought by this
    // library come too late for them. Each kind is checked alone, so a library with late bus and
    // FIFO ports gives two messages, and the instance stays.
    if (!portsOnly) {
        auto procRoot = static_cast<nlProcRootP>(processor->parent);
        static const char *const format =
            "Extension library '%s' was loaded after the platform connected any %s ports that "
            "were added by this library. Ensure that this kind of extension library is loaded "
            "before connections are made.";
        if (busPorts && procRoot->busPortsBuilt) {
            iMessage("E", "OP_ETL", format, extension->name, "bus");
        }
        if (netPorts && procRoot->netPortsBuilt) {
            iMessage("E", "OP_ETL", format, extension->name, "net");
        }
        if (fifoPorts && procRoot->fifoPortsBuilt) {
            iMessage("E", "OP_ETL", format, extension->name, "FIFO");
        }
    }
    // Keeps nlModuleExtLibs from creating a library again that a ports-only pass has already
    // created.
    extension->tried = 1;
    return true;
}

// The peripheral's counterpart has no ports-only mode, adds no argument or environment lists and
// does not check for late ports.
bool nlPeripheralExtensionCreate(nlPeripheralP peripheral, nlExtensionP extension) {
    void *attrs = loadExtLib(extension);
    if (!attrs) {
        return false;
    }
    auto vmiProc = static_cast<vmiProcessorP>(peripheral->vmiProc);
    extension->attrs =
        nlExtCreateInterceptLibrary(vmiProc, attrs, extension->name, extension, false);
    nlShowLoad("OP_LEX", "Extension", extension->name, extension->path);
    return true;
}

// Builds the elaboration of a library on a processor and hands it back as an untyped pointer. A
// simulator processor without a platform processor is taken as an internal error and aborts.
void *processorInterceptsAndParameters(vmiProcessorP vmiProc, void *library,
                                       const char *instanceName, void *parameterBlock,
                                       nlExtensionP extension) {
    nlProcessorP processor = nlProcessorFromVmiProc(vmiProc);
    if (!processor) {
        ZLK_ABORT("pcGetUserObject returns wrong object");
    }
    nlExtElabP elab =
        elaborate(processor, vmiProc, library, instanceName, parameterBlock, extension);
    nlProcessorAddExtElab(processor, elab);
    nlShowLoad("OP_PEX", "Extension", instanceName, extension->path);
    return elab;
}

void *periphInterceptsAndParameters(vmiProcessorP vmiProc, void *library, const char *instanceName,
                                    void *parameterBlock, nlExtensionP extension) {
    nlPeripheralP peripheral =
        nlCastPeripheral(static_cast<nlObjectP>(nlExtProcessorGetUserObject(vmiProc)));
    // Unlike the processor version, an owner of another kind is no error here; null tells the
    // caller that no elaboration was made.
    if (!peripheral) {
        return nullptr;
    }
    nlExtElabP elab =
        elaborate(peripheral, vmiProc, library, instanceName, parameterBlock, extension);
    nlPeripheralAddExtElab(peripheral, elab);
    return elab;
}

// The command belongs to the elaboration object, while its specification is tied to the processor
// given.
cmdSpecP nlExtElabCommandAdd(vmiProcessorP vmiProc, nlExtElabP extElab, const char *name,
                             const char *help, cmdRawFn raw, cmdParsedFn parsed, void *user,
                             uint32_t flags) {
    cmdSpecP spec = cmdSpecNew(vmiProc, name, help, flags, raw, parsed, user);
    nlExtElabAddCommand(extElab, commandObject(name, spec, extElab));
    return spec;
}

void nlModuleExtLibs(nlModuleP root) {
    nlModuleProcessorIterAll(root, extLibsOfProcessor, nullptr);
}

}
