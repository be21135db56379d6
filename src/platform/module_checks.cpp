// The connection checks that run before simulation and the build step after the programs are
// loaded.
#include <cstring>

#include "build_ext.h"
#include "build_internal.h"
#include "common/message.h"
#include "platform/nl_build.h"
#include "platform/nl_lookup.h"
#include "platform/nl_module.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"

namespace {

// The test relies on moduleNew giving rootData to root modules and to no others.
void mustBeRoot(nlModuleP module) {
    if (!module->rootData) {
        ZLK_ABORT("Must construct '%s' from the root", nlObjectHierName(module));
    }
}

// The next link is read after fn returns, so fn may add objects to other lists but must not unlink
// or free the one it is given.
template <class T, class F> void each(nlObjectP head, F fn) {
    for (nlObjectP o = head; o; o = o->next) {
        fn(static_cast<T *>(o));
    }
}

// A memory's connections are slave ports of the memory itself.
void memoryPorts(nlMemoryP memory, void *) {
    // The new port takes the connection's name, so the pair can be recognised by name, and it is
    // filled in before it is added and claimed. Each run makes a new port for each connection, so
    // this pass is meant to run once per platform.
    each<nlBusPortConnS>(memory->busPortConns, [memory](nlBusPortConnP conn) {
        nlBusPortP port = nlBusPortNewObject();
        nlBusPortSetName(port, conn->name);
        port->type = NL_SLAVE;
        port->parent = memory;
        port->rootModule = memory->rootModule;
        nlMemoryAddBusPort(memory, port);
        nlBusPortConnClaim(conn, port);
    });
}

void busPortsConnected(nlBusPortP first, bool allDomains) {
    for (nlBusPortP port = first; port; port = nlBusPortGetNext(port)) {
        // When allDomains is false, code and data domain ports may stay unconnected even if marked
        // mustConnect. The ProcRoot check passes false; the MMC and peripheral checks pass true.
        bool exempt = !allDomains &&
                      (port->domainType == NL_CODE_DOMAIN || port->domainType == NL_DATA_DOMAIN);
        if (port->mustConnect && !port->connected && !exempt) {
            iMessage("F", "OP_BPNC", "Bus port '%s' was not connected", port->name);
        }
    }
}

void mmcPorts(nlMMCP mmc, void *) { busPortsConnected(nlMMCGetBusPortList(mmc), true); }

void peripheralBusPorts(nlPeripheralP peripheral, void *) {
    busPortsConnected(nlPeripheralGetBusPortN(peripheral), true);
}

void procRootBusPorts(nlProcRootP procRoot, void *) {
    busPortsConnected(nlProcRootGetBusPortList(procRoot), false);
}

// Each net port's connection takes the port's type; a port that must connect needs one.
template <class Owner>
void netPortsConnected(Owner *owner, nlNetPortP first,
                       nlNetPortConnP (*find)(Owner *, const char *)) {
    // Ports and connections are paired by name. The type is copied for optional ports as well, so
    // a connection ends up with its port's type whenever the two meet.
    for (nlNetPortP port = first; port; port = nlNetPortGetNext(port)) {
        nlNetPortConnP conn = find(owner, port->name);
        if (conn) {
            conn->type = port->type;
        } else if (port->mustConnect) {
            iMessage("E", "OP_NPNC", "Net port '%s' was not connected", port->name);
        }
    }
}

void peripheralNetPorts(nlPeripheralP peripheral, void *) {
    netPortsConnected(peripheral, nlPeripheralGetNetPortN(peripheral),
                      nlPeripheralFindNetPortConnBySymbol);
}

void procRootNetPorts(nlProcRootP procRoot, void *) {
    netPortsConnected(procRoot, nlProcRootGetNetPortList(procRoot),
                      nlProcRootFindNetPortConnBySymbol);
}

void peripheralPacketnetPorts(nlPeripheralP peripheral, void *) {
    each<nlPacketnetPortS>(peripheral->packetnetPorts, [](nlPacketnetPortP port) {
        if (port->mustConnect && !port->connected) {
            iMessage("F", "OP_PNPNC", "Packetnet port '%s' is not connected", port->name);
        }
    });
}

void preSimulate(nlModuleP module, void *) {
    // The record is null for a module built without a model, and such a module has no callback to
    // run.
    auto attrs = static_cast<const nlModuleAttrs *>(module->attrs);
    if (attrs && attrs->preSimulateCB) {
        nlModuleAnnounce(module, "OP_MCPRE", "preSimulateCB");
        attrs->preSimulateCB(module, module->object);
    }
}

void finishCount(nlProcessorP processor, void *) {
    bool given = false;
    uint64_t count = opiObjectParamUns64Value(processor, "maxinstructions", &given);
    // The given flag separates a value that was supplied from a default. Without it, the default
    // count would be imposed on every processor.
    if (given) {
        nlExtSetProcessorFinishClocks(static_cast<vmiProcessorP>(processor->vmiProc), count);
    }
}

// Looks only at the processor's own formals and steps over those without a name.
bool ownFormal(nlProcessorP processor, const char *name) {
    for (nlFormalP f = nlProcessorGetFormalN(processor); f; f = nlFormalGetNext(f)) {
        if (f->name && !strcmp(f->name, name)) {
            return true;
        }
    }
    return false;
}

// Only leaf processors have the start address.
void startAddress(nlProcessorP processor, void *) {
    // Asked first so that the parameter is read only from a processor that declares it; the others
    // are left as they are.
    if (!ownFormal(processor, "startaddress")) {
        return;
    }
    bool given = false;
    uint64_t address = opiObjectParamUns64Value(processor, "startaddress", &given);
    if (given) {
        nlExtSetPCHier(static_cast<vmiProcessorP>(processor->vmiProc), address);
    }
}

} // namespace

extern "C" {

// Each pass covers the whole tree before the next begins. The root is required because the
// iterators only go downwards, so starting lower would leave part of the platform unchecked.
void nlModuleChecks(nlModuleP root) {
    mustBeRoot(root);
    nlModuleMemoryIterAll(root, memoryPorts, nullptr);
    nlModuleMMCIterAll(root, mmcPorts, nullptr);
    nlModulePeripheralIterAll(root, peripheralBusPorts, nullptr);
    nlModuleProcRootIterAll(root, procRootBusPorts, nullptr);
    nlModulePeripheralIterAll(root, peripheralNetPorts, nullptr);
    nlModuleProcRootIterAll(root, procRootNetPorts, nullptr);
    nlModulePeripheralIterAll(root, peripheralPacketnetPorts, nullptr);
}

// The order matters: the preSimulate callbacks of all modules have returned before
// nlExtApplyPostBuild runs, and the instruction limits and start addresses are read and applied
// after that. Registering the root comes last, when these settings are in place.
void nlModuleBuild(nlModuleP root) {
    mustBeRoot(root);
    nlModuleIterAll(root, preSimulate, nullptr);
    nlExtApplyPostBuild(root);
    nlModuleProcessorIterAll(root, finishCount, nullptr);
    nlModuleProcessorIterAll(root, startAddress, nullptr);
    nlExtRegisterSet(root);
}
}
