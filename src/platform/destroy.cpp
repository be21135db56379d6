// Destruction: a root module goes with everything below it, in a fixed order, each notified
// kind announced to the client's notifier just before its record is freed.
#include "build_ext.h"
#include "build_internal.h"
#include "common/file_util.h"
#include "common/message.h"
#include "common/model_command.h"
#include "common/symtab.h"
#include "platform/nl_build.h"
#include "platform/nl_construct.h"
#include "platform/nl_formal.h"
#include "platform/nl_lookup.h"
#include "platform/nl_module.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "platform/nl_root.h"
#include "platform/platform_ext.h"

namespace {

// One table and one user pointer serve all roots. Entries are null until opiSessionDestFnSet fills
// them, and notify skips null entries.
nlDestNotifiers notifiers;
void *notifierUser;

// Runs while the object's own record is still valid. The lists below it have usually been freed by
// then, so a callback should read the object's own fields and not walk its children.
void notify(nlDestFn fn, nlObjectP object) {
    if (fn) {
        fn(object, notifierUser);
    }
}

// Calls free for each element of a list, reading the next link first.
template <class T, class F> void eachFree(nlObjectP head, F free) {
    // An empty list does nothing. The owner's head pointer is not cleared, so the list must not be
    // walked again afterwards.
    for (nlObjectP o = head, next; o; o = next) {
        next = o->next;
        // The cast is unchecked: each element of the list must really be of type T.
        free(static_cast<T *>(o));
    }
}

void freeTable(void *table) {
    if (table) {
        symbolTableDestroy(static_cast<symbolTableP>(table));
    }
}

void freeParams(nlObjectP head) { eachFree<nlParamS>(head, nlParamFree); }
void freeFormals(nlObjectP head) { eachFree<nlFormalS>(head, nlFormalFree); }

// The group's table refers to formals owned by another list. Clearing the back pointer keeps a
// formal from pointing at a group that is about to be freed.
int detachFormal(symbolEntryP entry, void *) {
    static_cast<nlFormalP>(symbolValue(entry))->group = nullptr;
    return 0;
}

void freeFormalGroups(nlObjectP head) {
    eachFree<nlFormalGroupS>(head, [](nlFormalGroupP group) {
        auto table = static_cast<symbolTableP>(group->names);
        if (table) {
            symbolFindAll(table, detachFormal, nullptr);
            symbolTableDestroy(table);
        }
        nlFormalGroupOld(group);
    });
}

void freeApplications(nlObjectP head) { eachFree<nlApplicationS>(head, nlApplicationOld); }

// Processor commands come with withSpecs false, because destroyProcRootRunTime is where their
// specs are deleted. With true, a spec already deleted by deleteSpec is null and is skipped.
void freeCommands(nlObjectP head, bool withSpecs) {
    eachFree<nlCommandS>(head, [withSpecs](nlCommandP command) {
        if (withSpecs && command->spec) {
            cmdDelete(static_cast<cmdSpecP>(command->spec));
        }
        nlCommandOld(command);
    });
}

// Works from the inside out: the fields of a register, the register, the table of register names,
// then the port.
void freeBusPorts(nlObjectP head) {
    eachFree<nlBusPortS>(head, [](nlBusPortP port) {
        eachFree<nlMMRegisterS>(port->mmRegisters, [](nlMMRegisterP reg) {
            eachFree<nlMMRegisterFieldS>(reg->fields, nlMMRegisterFieldOld);
            nlMMRegisterOld(reg);
        });
        freeTable(port->mmRegistersNames);
        nlBusPortOld(port);
    });
}

void freeBusPortConns(nlObjectP head) {
    eachFree<nlBusPortConnS>(head, [](nlBusPortConnP conn) {
        notify(notifiers.busPortConn, conn);
        nlBusPortConnOld(conn);
    });
}

void freeNetPorts(nlObjectP head) { eachFree<nlNetPortS>(head, nlNetPortOld); }

void freeNetPortConns(nlObjectP head) {
    eachFree<nlNetPortConnS>(head, [](nlNetPortConnP conn) {
        notify(notifiers.netPortConn, conn);
        nlNetPortConnOld(conn);
    });
}

void freeFIFOPorts(nlObjectP head) { eachFree<nlFIFOPortS>(head, nlFIFOPortOld); }

void freeFIFOPortConns(nlObjectP head) {
    eachFree<nlFIFOPortConnS>(head, [](nlFIFOPortConnP conn) {
        notify(notifiers.fifoPortConn, conn);
        nlFIFOPortConnOld(conn);
    });
}

void freePacketnetPorts(nlObjectP head) { eachFree<nlPacketnetPortS>(head, nlPacketnetPortOld); }

void freePacketnetPortConns(nlObjectP head) {
    eachFree<nlPacketnetPortConnS>(head, [](nlPacketnetPortConnP conn) {
        notify(notifiers.packetnetPortConn, conn);
        nlPacketnetPortConnOld(conn);
    });
}

void freeExtensions(nlObjectP head) {
    eachFree<nlExtensionS>(head, [](nlExtensionP extension) {
        freeParams(extension->params);
        nlExtensionOld(extension);
    });
}

// For a root module the specs of these commands are normally gone already, cleared in the run-time
// pass; freeCommands then deletes only the ones still set.
void freeExtElabs(nlObjectP head) {
    eachFree<nlExtElabS>(head, [](nlExtElabP elab) {
        freeCommands(elab->commands, true);
        freeFormals(elab->formals);
        freeParams(elab->params);
        nlExtElabOld(elab);
    });
}

// Deletes the spec but keeps the command record, which goes later with its owner. The pointer is
// cleared so that freeCommands does not delete the same spec twice.
void deleteSpec(nlCommandP command, void *) {
    if (command->spec) {
        cmdDelete(static_cast<cmdSpecP>(command->spec));
        command->spec = nullptr;
    }
}

// The run-time side of processors and peripherals: commands, core processors, programs.
// Commands go first, those of extension libraries included: deleting a command clears the
// argument variables it filled, which live in the model or library instance.
void destroyProcRootRunTime(nlProcRootP procRoot, void *) {
    for (nlProcessorP p = nlProcRootGetProcessorN(procRoot); p; p = nlProcessorGetNext(p)) {
        nlProcessorCmdIterAll(p, deleteSpec, nullptr);
    }
    procRoot->netPortConnTable = nullptr;
    if (auto vmiProc = static_cast<vmiProcessorP>(procRoot->vmiProc)) {
        // The destructor needs a live processor, so it comes before the deletion; the pointer is
        // then cleared so that nothing reaches the deleted processor through the record.
        nlExtProcessorDestructor(vmiProc);
        nlExtProcessorDelete(vmiProc);
        procRoot->vmiProc = nullptr;
    }
}

// The same sequence as for processors, with a finalise step ahead of the destructor. The commands
// here are those of the peripheral's extension libraries.
void destroyPeripheralRunTime(nlPeripheralP peripheral, void *) {
    for (nlExtElabP e = nlPeripheralGetExtElabN(peripheral); e; e = nlExtElabGetNext(e)) {
        for (nlCommandP c = nlExtElabGetCommandN(e), next; c; c = next) {
            next = nlCommandGetNext(c);
            deleteSpec(c, nullptr);
        }
    }
    peripheral->netPortConnTable = nullptr;
    if (auto vmiProc = static_cast<vmiProcessorP>(peripheral->vmiProc)) {
        nlExtPeripheralFinalise(vmiProc);
        nlExtProcessorDestructor(vmiProc);
        nlExtProcessorDelete(vmiProc);
        peripheral->vmiProc = nullptr;
    }
}

// Takes down the run-time state in order of dependence: processors and peripherals first, then the
// dictionaries, the domains they worked in, and the scheduler. The object records themselves
// remain, since the iterators walk them here and freeContents frees them later. A root without a
// scheduler still has its processors, free list and flat data handled.
void destroyRootRecord(nlModuleP module) {
    nlRootData *data = module->rootData;
    auto sched = static_cast<vmiSchedRootP>(data->schedRoot);
    if (sched) {
        nlExtDomainsFinish(sched);
    }
    nlModuleProcRootIterAll(module, destroyProcRootRunTime, nullptr);
    nlModulePeripheralIterAll(module, destroyPeripheralRunTime, nullptr);
    if (sched) {
        nlExtDictionariesDeleteAll(sched);
        nlExtDomainsDeleteAll(sched);
        nlExtSchedRootFree(sched);
        // The session must not keep a freed scheduler as its current one.
        if (nlSchedRootCurrentMatches(sched)) {
            nlSchedRootCurrentSet(nullptr);
        }
    }
    // The records freed with the platform form a list through their first word.
    for (void *record = data->freeList, *next; record; record = next) {
        // The link sits inside the record, so it is read before the record is freed. Each record
        // is released as 16 bytes, so anything put on this list must have been allocated with that
        // size.
        next = *static_cast<void **>(record);
        memoryFree(nlAcctStructs(), record, 16);
    }
    if (data->flatNets || data->flatPacketnets || data->flatFIFOs) {
        nlExtFlatsFree(module);
    }
    if (data->httpObject) {
        nlExtHTTPFree(data->httpObject);
    }
    // Goes last because the steps above read from it. With rootData null, the module no longer
    // counts as a root.
    memoryFree(nlAcctStructs(), data, sizeof(nlRootData));
    module->rootData = nullptr;
}

// Declared ahead because freeContents and destrModule call each other to descend through the
// hierarchy.
void destrModule(nlModuleP module);

void freeProcessor(nlProcessorP processor) {
    // Groups go before the formals here, since detaching a group writes into the formals it names.
    freeFormalGroups(processor->formalGroups);
    // The specs were deleted in the run-time pass, before the core processor went; only the
    // records are left to free.
    freeCommands(processor->commands, false);
    freeFormals(processor->formals);
    freeExtensions(processor->extensions);
    freeExtElabs(processor->extElabs);
    notify(notifiers.processor, processor);
    nlProcessorOld(processor);
}

// No notifier is called for this record itself; the client hears of the processors and port
// connections inside it.
void freeProcRoot(nlProcRootP procRoot) {
    freeFormalGroups(procRoot->formalGroups);
    freeBusPorts(procRoot->busPorts);
    freeBusPortConns(procRoot->busPortConns);
    freeFIFOPorts(procRoot->fifoPorts);
    freeFIFOPortConns(procRoot->fifoPortConns);
    freeNetPorts(procRoot->netPorts);
    freeTable(procRoot->netPortsNames);
    freeNetPortConns(procRoot->netPortConns);
    freeTable(procRoot->netPortConnsNames);
    freeParams(procRoot->params);
    freeFormals(procRoot->formals);
    freeApplications(procRoot->applications);
    eachFree<nlProcessorS>(procRoot->processors, freeProcessor);
    nlProcRootOld(procRoot);
}

// By now destroyPeripheralRunTime has removed the core processor of a peripheral under a root;
// what is left are the records, announced from the connections up to the peripheral itself.
void freePeripheral(nlPeripheralP peripheral) {
    freeFormalGroups(peripheral->formalGroups);
    freeBusPorts(peripheral->busPorts);
    freeBusPortConns(peripheral->busPortConns);
    freeExtElabs(peripheral->extElabs);
    freeExtensions(peripheral->extensions);
    freeFIFOPorts(peripheral->fifoPorts);
    freeFIFOPortConns(peripheral->fifoPortConns);
    freeNetPorts(peripheral->netPorts);
    freeTable(peripheral->netPortsNames);
    freeNetPortConns(peripheral->netPortConns);
    freeTable(peripheral->netPortConnsNames);
    freePacketnetPorts(peripheral->packetnetPorts);
    freePacketnetPortConns(peripheral->packetnetPortConns);
    freeParams(peripheral->params);
    freeFormals(peripheral->formals);
    notify(notifiers.peripheral, peripheral);
    nlPeripheralOld(peripheral);
}

// Frees the records below one module. Submodules are destroyed with everything in them before this
// module's nets, packetnets, peripherals and processors. The run-time state of a root must be gone
// before this starts, as its teardown walks these lists.
void freeContents(nlModuleP module) {
    freeFormalGroups(module->formalGroups);
    eachFree<nlBridgeS>(module->bridges, [](nlBridgeP bridge) {
        freeBusPortConns(bridge->busPortConns);
        freeParams(bridge->params);
        freeFormals(bridge->formals);
        notify(notifiers.bridge, bridge);
        nlBridgeOld(bridge);
    });
    eachFree<nlBusS>(module->buses, [](nlBusP bus) {
        eachFree<nlBusSlaveS>(bus->busSlaves, nlBusSlaveOld);
        freeParams(bus->params);
        freeFormals(bus->formals);
        freeFormalGroups(bus->formalGroups);
        freeApplications(bus->applications);
        notify(notifiers.bus, bus);
        nlBusOld(bus);
    });
    freeBusPorts(module->busPorts);
    freeBusPortConns(module->busPortConns);
    freeExtensions(module->extensions);
    eachFree<nlFIFOS>(module->fifos, [](nlFIFOP fifo) {
        freeParams(fifo->params);
        freeFormals(fifo->formals);
        notify(notifiers.fifo, fifo);
        nlFIFOOld(fifo);
    });
    freeFIFOPorts(module->fifoPorts);
    freeFIFOPortConns(module->fifoPortConns);
    freeFormals(module->formals);
    eachFree<nlMemoryS>(module->memories, [](nlMemoryP memory) {
        freeBusPorts(memory->busPorts);
        freeBusPortConns(memory->busPortConns);
        freeParams(memory->params);
        freeFormals(memory->formals);
        freeApplications(memory->applications);
        notify(notifiers.memory, memory);
        nlMemoryOld(memory);
    });
    eachFree<nlMMCS>(module->mmcs, [](nlMMCP mmc) {
        // Unlike a processor's, this model instance is not touched by destroyRootRecord, so it is
        // destructed here along with its record.
        if (mmc->vmimmc) {
            nlExtMMCDestruct(mmc->vmimmc);
        }
        freeFormalGroups(mmc->formalGroups);
        freeCommands(mmc->commands, true);
        freeBusPorts(mmc->busPorts);
        freeBusPortConns(mmc->busPortConns);
        freeParams(mmc->params);
        freeFormals(mmc->formals);
        notify(notifiers.mmc, mmc);
        nlMMCOld(mmc);
    });
    // Each child unlinks itself from this module while the list is being walked, which works
    // because eachFree has already read the next link.
    eachFree<nlModuleS>(module->modules, destrModule);
    eachFree<nlNetS>(module->nets, [](nlNetP net) {
        eachFree<nlNetMonitorS>(net->netMonitors, nlNetMonitorOld);
        freeParams(net->params);
        freeFormals(net->formals);
        notify(notifiers.net, net);
        nlNetOld(net);
    });
    freeTable(module->netsNames);
    freeNetPorts(module->netPorts);
    freeTable(module->netPortsNames);
    freeNetPortConns(module->netPortConns);
    freeTable(module->netPortConnsNames);
    eachFree<nlPacketnetS>(module->packetnets, [](nlPacketnetP packetnet) {
        freeFormalGroups(packetnet->formalGroups);
        eachFree<nlPacketnetMonitorS>(packetnet->packetnetMonitors, nlPacketnetMonitorOld);
        freeParams(packetnet->params);
        freeFormals(packetnet->formals);
        notify(notifiers.packetnet, packetnet);
        nlPacketnetOld(packetnet);
    });
    freePacketnetPorts(module->packetnetPorts);
    freePacketnetPortConns(module->packetnetPortConns);
    freeParams(module->params);
    eachFree<nlPeripheralS>(module->peripherals, freePeripheral);
    eachFree<nlProcRootS>(module->procRoots, freeProcRoot);
}

// Takes a module apart from the outside in: it leaves its parent, its client callback runs, then
// the run-time state, the names and the contents go. The notifier comes last, so a module is
// announced after all its children.
void destrModule(nlModuleP module) {
    nlModuleP parent = nlCastModule(module->parent);
    if (parent) {
        // After this a lookup in the parent no longer finds the name. When the parent is itself
        // being destroyed its table is already null, and the step is skipped.
        if (module->name && parent->nameSpace) {
            symbolRemove(static_cast<symbolTableP>(parent->nameSpace), module->name);
        }
        nlModuleChildRemove(parent, module);
    }
    if (auto attrs = static_cast<const nlModuleAttrs *>(module->attrs)) {
        // The callback comes before any teardown, so it still sees its object, the run-time state
        // and the whole contents of the module.
        if (attrs->destructCB) {
            nlModuleAnnounce(module, "OP_MCD", "destructCB");
            attrs->destructCB(module, module->object);
        }
        if (module->object) {
            // The size comes from the attributes, so it must match the size with which the object
            // was allocated.
            memoryFree(nlAcctStructs(), module->object, attrs->objectSize);
            module->object = nullptr;
        }
    }
    // Must precede freeContents: the run-time pass iterates over processor and peripheral records
    // that freeContents releases.
    if (module->rootData) {
        destroyRootRecord(module);
    }
    freeTable(module->nameSpace);
    // Cleared because freeContents sends each child back through this function, where the child
    // would otherwise remove its name from a freed table.
    module->nameSpace = nullptr;
    if (module->docNode) {
        nlExtDocFree(module->docNode);
        module->docNode = nullptr;
    }
    freeContents(module);
    notify(notifiers.module, module);
    nlModuleOld(module);
}

// Clears the pointer after the deletion, so the application record holds no reference to a deleted
// file.
void deleteObjectFile(nlApplicationP application, void *) {
    if (application->objfile) {
        nlExtDeleteObjectFile(static_cast<ofdObjDescP>(application->objfile));
        application->objfile = nullptr;
    }
}

} // namespace

extern "C" {

// The table is copied, so the caller need not keep it. Passing null switches all notifications
// off.
void opiSessionDestFnSet(const nlDestNotifiers *table, void *user) {
    notifiers = table ? *table : nlDestNotifiers{};
    notifierUser = user;
}

// True means that the deletion was refused. False covers both a completed deletion, after which
// root is a dangling pointer, and a module that is no root and was left untouched.
bool opiRootModuleDelete(nlModuleP root) {
    if (!root->rootData) {
        return false;
    }
    auto sched = static_cast<vmiSchedRootP>(root->rootData->schedRoot);
    // Tested before anything is changed, so a refused root stays whole and can be deleted later.
    if (sched && nlExtSchedRootProcessorsSuspended(sched)) {
        return true;
    }
    // Object files go while the application records that hold them still exist; destrModule frees
    // those records.
    nlModuleApplicationIterAll(root, deleteObjectFile, nullptr);
    destrModule(root);
    return false;
}

void nlDestructAll(void) {
    nlModuleP holder = nlExtRoot();
    // Takes the first child again on each pass, relying on destrModule to unlink what it destroys.
    while (nlModuleP root = nlModuleGetModuleN(holder)) {
        // opiRootModuleDelete does nothing for a module without root data, so such a module is
        // destroyed directly.
        if (root->rootData) {
            opiRootModuleDelete(root);
        } else {
            destrModule(root);
        }
        // The result of the deletion is not used; progress shows in the first child having
        // changed. Without this test, a root with suspended processors would keep the loop running
        // forever.
        if (nlModuleGetModuleN(holder) == root) {
            // A root that refused deletion stays; leave it for the caller.
            break;
        }
    }
    nlSchedRootCurrentSet(nullptr);
    nlSetShowLoad(false);
    nlExtModelLoaderFree();
    pstDelete();
}
}
