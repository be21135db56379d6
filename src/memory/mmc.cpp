// Memory-model components of a scheduler: their instances, ports, the bridges, devices and
// callbacks that put them in the path of their clients' accesses, refresh, save and restore.
#include "memory/mmc.h"

#include <cstdlib>
#include <cstring>

#include "common/message.h"
#include "common/save_restore.h"
#include "memory/mem_ext.h"
#include "memory/memory.h"

namespace {

// Each record sits on up to two lists at once. The component owns it through next and frees it in
// mmcFreeComponent, while nextMaster only threads it onto a list whose head the domain holds.
struct mmcPortRecord {
    mmcPortRecord *next;       // the component's ports
    mmcPortRecord *nextMaster; // the master ports of the same domain
    // Also the user data of the port's callbacks and device, and the only way from a port back to
    // its component.
    vmimmcPort *nameRecord;    // what the model sees of the port
    memDomain *domain;
    bool master;
};

// The header in front of every component's instance data; the model's handle is the data.
struct alignas(16) mmcHeader {
    mmcHeader *next;
    void *object;
    // Kept by pointer, not copied, so the attributes must outlive the component.
    const mmcAttrs *attrs;
    // Newest first, since findOrAddPort pushes at the front.
    mmcPortRecord *ports;
    bool transparent;
    // Set once by mmcInitialize, so a later call handles only the components added since.
    bool initialised;
};

// Valid only for handles made by mmcAllocComponent, which places the header directly in front of
// the data. With 8-byte pointers the fields take 34 bytes and the 16-byte alignment rounds the
// header up to 48, so the data starts 48 bytes into the allocation and the header is found 48
// bytes before the handle.
mmcHeader *headerOf(vmimmcComponentP component) {
    return reinterpret_cast<mmcHeader *>(component) - 1;
}
vmimmcComponentP componentOf(mmcHeader *header) {
    return reinterpret_cast<vmimmcComponentP>(header + 1);
}
// Returns a reference to the scheduler's own head slot, so a caller can link the first component
// through it as well as read it.
mmcHeader *&listOf(pcSchedRoot *root) {
    return *reinterpret_cast<mmcHeader **>(mmcExtGetList(root));
}
const char *nameOf(mmcHeader *header) { return mmcExtGetComponentName(componentOf(header)); }

mmcPortRecord *slavePortOf(memDomain *domain) {
    return static_cast<mmcPortRecord *>(mmcExtGetDomainMMCSlavePort(domain));
}
mmcPortRecord *masterPortsOf(memDomain *domain) {
    return static_cast<mmcPortRecord *>(mmcExtGetDomainMMCMasterPorts(domain));
}
mmcHeader *ownerOf(const mmcPortRecord *port) { return headerOf(port->nameRecord->component); }

// Checks a port name against the component's bus ports; errors are reported and the caller
// carries on.
void validatePortOfType(mmcHeader *header, const char *portName, bool master,
                        const char *typeName) {
    vmimmcComponentP component = componentOf(header);
    for (vmiBusPortP p = mmcGetNextBusPort(component, nullptr); p;
         p = mmcGetNextBusPort(component, p)) {
        if (!p->name || strcmp(p->name, portName) != 0) {
            continue;
        }
        // Every port type other than vmi_BP_MASTER counts as a slave. A name found with the other
        // direction is reported but does not end the search, as a later port of that name may
        // still match.
        if ((p->type == vmi_BP_MASTER) == master) {
            return;
        }
        iMessage("E", "MMC_NPT", "Port '%s' of '%s' is not a %s port", portName, nameOf(header),
                 typeName);
    }
    iMessage("E", "MMC_NP", "'%s' does not have a port called '%s'", nameOf(header), portName);
}

// Looks up by name alone; master only marks a record that is newly made. The calloc leaves a new
// record's domain null until mmcConnectPort fills it in, which is why the walks over ports test
// domain first.
mmcPortRecord *findOrAddPort(mmcHeader *header, const char *portName, bool master) {
    for (mmcPortRecord *p = header->ports; p; p = p->next) {
        if (strcmp(p->nameRecord->name, portName) == 0) {
            return p;
        }
    }
    auto *name = static_cast<vmimmcPort *>(calloc(1, sizeof(vmimmcPort)));
    // The record keeps its own copy of the name, so the caller's string may go away;
    // mmcFreeComponent frees the copy.
    name->name = strdup(portName);
    name->component = componentOf(header);
    auto *port = static_cast<mmcPortRecord *>(calloc(1, sizeof(mmcPortRecord)));
    port->nameRecord = name;
    port->master = master;
    port->next = header->ports;
    header->ports = port;
    return port;
}

// The caller's memory reaches the component's memory unchanged.
void bridge(mmcHeader *header, memDomain *master, memDomain *slave) {
    mmcExtCreateBridge(nameOf(header), master, slave);
}

void installTransparentCallbacks(mmcHeader *header) {
    const mmcAttrs *attrs = header->attrs;
    for (mmcPortRecord *port = header->ports; port; port = port->next) {
        if (port->master || !port->domain) {
            continue;
        }
        // Accesses that pass on into further transparent components are seen there already.
        bool transparentBelow = false, opaqueBelow = false;
        // Looks at the components whose master ports lead onto this slave port's bus. If
        // transparent A feeds the bus of transparent B and nothing else does, B gets no callbacks
        // here. If a non-transparent component feeds the bus too, or no component does, B gets
        // them.
        for (mmcPortRecord *m = masterPortsOf(port->domain); m; m = m->nextMaster) {
            (ownerOf(m)->transparent ? transparentBelow : opaqueBelow) = true;
        }
        if (transparentBelow && !opaqueBelow) {
            continue;
        }
        // Any processor, not inherited by the aliases below.
        constexpr uint64_t anyProcessor = ~uint64_t(0);
        auto *read = reinterpret_cast<void *>(attrs->transparentReadCB);
        auto *write = reinterpret_cast<void *>(attrs->transparentWriteCB);
        // The read callback also serves instruction fetches; a model with no read callback sees
        // neither.
        if (read) {
            mmcExtAddReadCallback(port->domain, anyProcessor, read, port->nameRecord);
            mmcExtAddFetchCallback(port->domain, anyProcessor, read, port->nameRecord);
        }
        if (write) {
            mmcExtAddWriteCallback(port->domain, anyProcessor, write, port->nameRecord);
        }
    }
}

// A component without a refresh callback hands the previous result on, so it does not break a
// chain of refreshes.
uint64_t refresh(mmcHeader *header, uint64_t argument, uint64_t previous) {
    if (vmimmcRefreshFn cb = header->attrs->refreshCB) {
        return cb(componentOf(header), argument, previous);
    }
    return previous;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Instances.

vmimmcComponentP mmcAllocComponent(pcSchedRoot *root, const char *name, void *object,
                                   const mmcAttrs *attrs, const mmcPlatformCallbacks *platform,
                                   void *platformData, bool transparent) {
    auto *header =
        static_cast<mmcHeader *>(calloc(1, sizeof(mmcHeader) + (attrs->instanceSize ?: 1)));
    header->object = object;
    header->attrs = attrs;
    header->transparent = transparent;
    // Appending at the tail keeps the list in creation order, the order in which mmcInitialize
    // visits it. The component is already on the list when its constructor runs.
    mmcHeader **tail = &listOf(root);
    while (*tail) {
        tail = &(*tail)->next;
    }
    *tail = header;
    vmimmcComponentP component = componentOf(header);

    // The block has at least 8 bytes even for a model without parameters: a size of 0 or 4 gives
    // 8, a size of 20 gives 20.
    uint32_t valuesSize = attrs->paramValueSizeCB ? attrs->paramValueSizeCB(component) : 0;
    void *values = calloc(1, valuesSize > 8 ? valuesSize : 8);
    // The order matters: the platform fills the values, the constructor reads them, and the
    // platform is called again on the built component. The block is freed right after, so a model
    // must copy whatever it wants to keep.
    if (platform && platform->first) {
        platform->first(attrs, component, name, values, platformData);
    }
    if (attrs->constructorCB) {
        attrs->constructorCB(component, transparent, values);
    }
    if (platform && platform->second) {
        platform->second(attrs, component, name, values, platformData);
    }
    free(values);

    // Counted after the constructor, so a model may set up its port list there. A wrong count is
    // only reported; the component is still returned.
    uint32_t masters = 0, slaves = 0;
    for (vmiBusPortP p = mmcGetNextBusPort(component, nullptr); p;
         p = mmcGetNextBusPort(component, p)) {
        (p->type == vmi_BP_MASTER ? masters : slaves)++;
    }
    if (transparent && masters != 1) {
        iMessage("E", "MMC_BMPN",
                 "Transparent MMC component '%s' must have exactly one master port, but %u were "
                 "found",
                 nameOf(header), masters);
    }
    if (!slaves) {
        iMessage("E", "MMC_BSPN", "MMC component '%s' must have at least one slave port",
                 nameOf(header));
    }
    return component;
}

// Components go with their platform, after its scheduler and domains: neither is touched here.
void mmcFreeComponent(vmimmcComponentP component) {
    // The destructor runs first, while the instance data, the ports and their names still exist.
    mmcHeader *header = headerOf(component);
    if (vmimmcComponentFn cb = header->attrs->destructorCB) {
        cb(component);
    }
    // Each record is unlinked before it is freed. Port handles given out earlier, which are these
    // name records, end here.
    while (mmcPortRecord *port = header->ports) {
        header->ports = port->next;
        free(const_cast<char *>(port->nameRecord->name));
        free(port->nameRecord);
        free(port);
    }
    free(header);
}

// ---------------------------------------------------------------------------------------------
// Ports.

void mmcConnectPort(const char *, vmimmcComponentP component, const char *portName,
                    memDomain *domain, bool isMaster) {
    // Ports may be connected in either order: each call pairs the new port with those of the other
    // direction that already have a domain. With slaves s1 and s2 connected first, connecting
    // master m makes both bridges; with m first, each slave makes its own.
    mmcHeader *header = headerOf(component);
    if (isMaster) {
        validatePortOfType(header, portName, true, "master");
        mmcPortRecord *port = findOrAddPort(header, portName, true);
        port->domain = domain;
        // The old head must be saved in the record before the domain's head is replaced, or the
        // other components' master ports on this bus would be lost.
        port->nextMaster = masterPortsOf(domain);
        mmcExtSetDomainMMCMasterPorts(domain, port);
        if (header->transparent) {
            for (mmcPortRecord *s = header->ports; s; s = s->next) {
                if (!s->master && s->domain) {
                    bridge(header, domain, s->domain);
                }
            }
        }
        return;
    }
    validatePortOfType(header, portName, false, "slave");
    mmcPortRecord *port = findOrAddPort(header, portName, false);
    port->domain = domain;
    // A domain holds one slave port. The first one stays registered, and it is the one that
    // refresh and the next-port queries reach.
    if (slavePortOf(domain)) {
        iMessage("E", "MMC_SPAC",
                 "Attempting to connect MMC slave port '%s' to bus '%s', which is already "
                 "connected to an MMC slave port",
                 portName, mmcExtGetDomainName(domain));
    } else {
        mmcExtSetDomainMMCSlavePort(domain, port);
    }
    if (header->transparent) {
        for (mmcPortRecord *m = header->ports; m; m = m->next) {
            if (m->master && m->domain) {
                bridge(header, m->domain, domain);
            }
        }
    } else {
        // Nothing lies directly behind a non-transparent component: its callbacks answer the whole
        // bus as a device, with the name record telling them which port was reached.
        const mmcAttrs *attrs = header->attrs;
        mmcExtCreateDevice(nameOf(header), domain, reinterpret_cast<memDeviceReadFn>(attrs->readCB),
                           reinterpret_cast<memDeviceWriteFn>(attrs->writeCB), port->nameRecord);
    }
}

// Call this once the ports are connected, because the callbacks are chosen from the domains and
// master ports known by now; a port connected to an initialised component gets none. The first
// pass covers all new transparent components before any post-constructor runs, so each
// post-constructor finds them in place.
void mmcInitialize(pcSchedRoot *root) {
    for (mmcHeader *h = listOf(root); h; h = h->next) {
        if (h->transparent && !h->initialised) {
            installTransparentCallbacks(h);
        }
    }
    for (mmcHeader *h = listOf(root); h; h = h->next) {
        if (!h->initialised) {
            // Set before the callback, so a nested mmcInitialize would not run it a second time.
            h->initialised = true;
            if (vmimmcComponentFn cb = h->attrs->postConstructorCB) {
                cb(componentOf(h));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Save and restore.

bool mmcSave(srSaveCxt *stream, vmimmcComponentP component) {
    mmcHeader *header = headerOf(component);
    const mmcAttrs *attrs = header->attrs;
    // A model without a save callback writes nothing at all, not even the markers. Restore mirrors
    // this with restoreCB, so a model needs both callbacks or neither for the stream to stay in
    // step.
    if (attrs->saveCB) {
        srWriteString(stream, "START_MMC");
        srWriteString(stream, nameOf(header));
        uint32_t version = attrs->modelVersion;
        srSaveValue(stream, "MODEL_VERSION", &version, sizeof version);
        attrs->saveCB(component, reinterpret_cast<vmiSaveContextP>(stream), version);
        srWriteString(stream, "END_MMC");
    }
    return stream->ok;
}

bool mmcRestore(srRestoreCxt *stream, vmimmcComponentP component) {
    mmcHeader *header = headerOf(component);
    const mmcAttrs *attrs = header->attrs;
    if (attrs->restoreCB) {
        srReadString(stream, "START_MMC");
        srReadString(stream, nameOf(header));
        uint32_t version = 0;
        srRestoreValue(stream, "MODEL_VERSION", &version, sizeof version);
        // The model is given the version that was saved, not its current one, so it can tell older
        // state apart. It is not called once the stream has failed.
        if (stream->ok) {
            attrs->restoreCB(component, reinterpret_cast<vmiRestoreContextP>(stream), version);
        }
        srReadString(stream, "END_MMC");
    }
    return stream->ok;
}

// ---------------------------------------------------------------------------------------------
// Refresh.

uint64_t mmcRefreshFull(memDomain *domain, uint64_t argument, uint64_t previous) {
    mmcPortRecord *port = domain ? slavePortOf(domain) : nullptr;
    return port ? refresh(ownerOf(port), argument, previous) : previous;
}

uint64_t mmcRefreshOverlay(vmimmcPortP port, uint64_t argument, uint64_t previous) {
    return port ? refresh(headerOf(port->component), argument, previous) : previous;
}

uint64_t mmcRefreshPair(memDomain *domain, memDomain *other, uint64_t argument) {
    // Starts from 0, and the second domain is skipped when it is the same one, so a shared bus is
    // refreshed once.
    uint64_t result = mmcRefreshFull(domain, argument, 0);
    if (other != domain) {
        result = mmcRefreshFull(other, argument, result);
    }
    return result;
}

// Goes one bus further only: from each connected master port to the slave port on that bus and its
// owner. Deeper components are reached only if a refresh callback asks in turn. Results are
// dropped.
void mmcRefreshNext(vmimmcComponentP component, bool transparentOnly) {
    for (mmcPortRecord *p = headerOf(component)->ports; p; p = p->next) {
        mmcPortRecord *next = p->master && p->domain ? slavePortOf(p->domain) : nullptr;
        if (next && (!transparentOnly || ownerOf(next)->transparent)) {
            refresh(ownerOf(next), 0, 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Queries.

vmiBusPortP mmcGetNextBusPort(vmimmcComponentP component, vmiBusPortP previous) {
    // A null previous starts the walk and a null result ends it; a model without the callback
    // appears to have no ports.
    vmimmcBusPortFn cb = headerOf(component)->attrs->busPortsCB;
    return cb ? cb(component, previous) : nullptr;
}

const vmiParamSpec *mmcGetNextParameter(vmimmcComponentP component, const vmiParamSpec *previous) {
    vmimmcParamSpecFn cb = headerOf(component)->attrs->paramSpecsCB;
    return cb ? cb(component, previous) : nullptr;
}

const vmiVLNV *mmcGetVLNV(vmimmcComponentP component) { return &headerOf(component)->attrs->vlnv; }
uint32_t mmcGetReleaseStatus(vmimmcComponentP component) {
    return headerOf(component)->attrs->releaseStatus;
}
uint32_t mmcGetVisibility(vmimmcComponentP component) {
    return headerOf(component)->attrs->visibility;
}
const mmcAttrs *mmcGetAttrs(vmimmcComponentP component) { return headerOf(component)->attrs; }
// The attributes belong to the model and are shared by every instance made from them. The const is
// dropped only to fit the return type, so treat them as read-only.
void *mmcGetPortAttrsImpl(vmimmcPortP port) {
    return const_cast<mmcAttrs *>(headerOf(port->component)->attrs);
}
const char *mmcGetComponentNameImpl(vmimmcComponentP component) {
    return mmcExtGetComponentName(component);
}
void *mmcGetComponentObject(vmimmcComponentP component) { return headerOf(component)->object; }

vmimmcPortP mmcGetNextPortImpl(vmimmcComponentP component, const char *portName) {
    mmcHeader *header = headerOf(component);
    validatePortOfType(header, portName, true, "master");
    for (mmcPortRecord *p = header->ports; p; p = p->next) {
        if (p->master && strcmp(p->nameRecord->name, portName) == 0 && p->domain) {
            mmcPortRecord *next = slavePortOf(p->domain);
            // Only a transparent neighbour is given out as a port. For a non-transparent one, or a
            // bus without a slave port, the result is null.
            return next && ownerOf(next)->transparent ? next->nameRecord : nullptr;
        }
    }
    return nullptr;
}

memDomain *mmcGetNextDomainImpl(vmimmcComponentP component, const char *portName) {
    mmcHeader *header = headerOf(component);
    // A transparent component gets no domain here. For others the lookup goes by name alone, so it
    // finds slave ports as well as master ports, and an unknown name gives null without a report.
    if (header->transparent) {
        return nullptr;
    }
    for (mmcPortRecord *p = header->ports; p; p = p->next) {
        if (strcmp(p->nameRecord->name, portName) == 0) {
            return p->domain;
        }
    }
    return nullptr;
}

vmimmcPortP mmcGetDomainSlavePort(memDomain *domain) {
    mmcPortRecord *port = slavePortOf(domain);
    return port ? port->nameRecord : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Commands.

vmiCommandP mmcAddCommand(vmimmcComponentP component, const char *name, const char *help,
                          vmimmcCommandFn callback, uint32_t flags) {
    // The callback goes in the plain slot and the parse slot stays null; mmcAddCommandParse fills
    // them the other way round.
    return mmcExtInstallCommand(component, name, help, mmcGetComponentNameImpl(component),
                                reinterpret_cast<vmiCommandFn>(callback), nullptr, flags);
}

vmiCommandP mmcAddCommandParse(vmimmcComponentP component, const char *name, const char *help,
                               vmimmcCommandParseFn callback, uint32_t flags) {
    return mmcExtInstallCommand(component, name, help, mmcGetComponentNameImpl(component),
                                nullptr, reinterpret_cast<void *>(callback), flags);
}
