// Depth-first walks over the objects below a module, the decode walk of a bus and the counts.
#include "platform/nl_lookup.h"

namespace {

// Calls callback for each object of a plain list, reading the next one after the call.
template <class T, class F> void eachInList(nlObjectP head, F &&callback) {
    for (nlObjectP object = head, next; object; object = next) {
        callback(static_cast<T *>(object));
        next = object->next;
    }
}

// The module's own objects, then each child module's subtree.
template <class F> void eachModule(nlModuleP module, F &&visitOwn) {
    visitOwn(module);
    eachInList<nlModuleS>(module->modules, [&](nlModuleP child) { eachModule(child, visitOwn); });
}

template <class T, class Fn> void iterMember(nlModuleP module, nlObjectP nlModuleS::*list, Fn callback,
                                             void *user) {
    eachModule(module, [&](nlModuleP m) {
        eachInList<T>(m->*list, [&](T *object) { callback(object, user); });
    });
}

template <class T> void countOne(T *, void *user) { (*static_cast<uint32_t *>(user))++; }

} // namespace

extern "C" {

void nlModuleIterAll(nlModuleP module, nlModuleIterFn callback, void *user) {
    eachModule(module, [&](nlModuleP m) { callback(m, user); });
}

void nlModuleBusIterAll(nlModuleP module, nlBusIterFn callback, void *user) {
    iterMember<nlBusS>(module, &nlModuleS::buses, callback, user);
}

void nlModuleFIFOIterAll(nlModuleP module, nlFIFOIterFn callback, void *user) {
    iterMember<nlFIFOS>(module, &nlModuleS::fifos, callback, user);
}

void nlModuleMemoryIterAll(nlModuleP module, nlMemoryIterFn callback, void *user) {
    iterMember<nlMemoryS>(module, &nlModuleS::memories, callback, user);
}

void nlModuleMMCIterAll(nlModuleP module, nlMMCIterFn callback, void *user) {
    iterMember<nlMMCS>(module, &nlModuleS::mmcs, callback, user);
}

void nlModuleNetIterAll(nlModuleP module, nlNetIterFn callback, void *user) {
    iterMember<nlNetS>(module, &nlModuleS::nets, callback, user);
}

void nlModulePacketnetIterAll(nlModuleP module, nlPacketnetIterFn callback, void *user) {
    iterMember<nlPacketnetS>(module, &nlModuleS::packetnets, callback, user);
}

void nlModulePeripheralIterAll(nlModuleP module, nlPeripheralIterFn callback, void *user) {
    iterMember<nlPeripheralS>(module, &nlModuleS::peripherals, callback, user);
}

void nlModuleProcRootIterAll(nlModuleP module, nlProcRootIterFn callback, void *user) {
    iterMember<nlProcRootS>(module, &nlModuleS::procRoots, callback, user);
}

void nlModuleProcessorIterAll(nlModuleP module, nlProcessorIterFn callback, void *user) {
    eachModule(module, [&](nlModuleP m) {
        eachInList<nlProcRootS>(m->procRoots, [&](nlProcRootP procRoot) {
            eachInList<nlProcessorS>(procRoot->processors,
                                     [&](nlProcessorP processor) { callback(processor, user); });
        });
    });
}

void nlModuleCommandIterAll(nlModuleP module, nlCommandIterFn callback, void *user) {
    auto commands = [&](nlObjectP head) {
        eachInList<nlCommandS>(head, [&](nlCommandP command) { callback(command, user); });
    };
    auto extElabCommands = [&](nlObjectP head) {
        eachInList<nlExtElabS>(head, [&](nlExtElabP extElab) { commands(extElab->commands); });
    };
    eachModule(module, [&](nlModuleP m) {
        eachInList<nlProcRootS>(m->procRoots, [&](nlProcRootP procRoot) {
            eachInList<nlProcessorS>(procRoot->processors, [&](nlProcessorP processor) {
                commands(processor->commands);
                extElabCommands(processor->extElabs);
            });
        });
        eachInList<nlPeripheralS>(m->peripherals,
                                  [&](nlPeripheralP peripheral) { extElabCommands(peripheral->extElabs); });
        eachInList<nlMMCS>(m->mmcs, [&](nlMMCP mmc) { commands(mmc->commands); });
    });
}

void nlModuleApplicationIterAll(nlModuleP module, nlApplicationIterFn callback, void *user) {
    auto applications = [&](nlObjectP head) {
        eachInList<nlApplicationS>(head, [&](nlApplicationP application) { callback(application, user); });
    };
    eachModule(module, [&](nlModuleP m) {
        eachInList<nlProcRootS>(m->procRoots, [&](nlProcRootP p) { applications(p->applications); });
        eachInList<nlBusS>(m->buses, [&](nlBusP bus) { applications(bus->applications); });
        eachInList<nlMemoryS>(m->memories, [&](nlMemoryP memory) { applications(memory->applications); });
    });
}

void nlBusDecodeIter(nlBusP bus, nlBusDecodeFn callback, void *user, nlObjectP exclude) {
    for (nlBusPortConnP conn = bus->busPortConns; conn; conn = conn->nextPortConnOnBus) {
        if (conn != exclude && !conn->isDynamic && conn->type != NL_MASTER) {
            callback(conn, conn->addrLo, conn->addrHi, user);
        }
    }
    eachInList<nlBusSlaveS>(bus->busSlaves, [&](nlBusSlaveP slave) {
        if (slave != exclude) {
            callback(slave, slave->addrLo, slave->addrHi, user);
        }
    });
}

uint32_t nlModuleProcRootCount(nlModuleP module) {
    uint32_t count = 0;
    nlModuleProcRootIterAll(module, countOne<nlProcRootS>, &count);
    return count;
}

uint32_t nlModuleProcessorCount(nlModuleP module) {
    uint32_t count = 0;
    nlModuleProcessorIterAll(module, countOne<nlProcessorS>, &count);
    return count;
}

uint32_t nlModulePeriphCount(nlModuleP module) {
    uint32_t count = 0;
    nlModulePeripheralIterAll(module, countOne<nlPeripheralS>, &count);
    return count;
}

uint32_t nlRootModuleCount(nlModuleP module) {
    uint32_t count = 0;
    eachInList<nlModuleS>(module->modules, [&](nlModuleP) { count++; });
    return count;
}
}
