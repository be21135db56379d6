// Depth-first walks over the objects below a module, the decode walk of a bus and the counts.
#include "platform/nl_lookup.h"

namespace {

// Calls callback for each object of a plain list, reading the next one after the call.
template <class T, class F> void eachInList(nlObjectP head, F &&callback) {
    // The next pointer is loaded only once callback has returned, so an object that the callback
    // appends behind the current one is still visited. For the same reason the callback must leave
    // the current object and its next link intact.
    for (nlObjectP object = head, next; object; object = next) {
        callback(static_cast<T *>(object));
        next = object->next;
    }
}

// The module's own objects, then each child module's subtree.
template <class F> void eachModule(nlModuleP module, F &&visitOwn) {
    // Parents come before children and siblings keep list order: a root with children A and B,
    // where A has child C, is visited as root, A, C, B. The modules list is read after visitOwn
    // returns, and the same callable, with its captured state, serves the whole subtree.
    visitOwn(module);
    eachInList<nlModuleS>(module->modules, [&](nlModuleP child) { eachModule(child, visitOwn); });
}

// The list is chosen by a pointer to member, so one template can walk different lists of
// nlModuleS. T must be the real type of the objects on that list, because eachInList casts without
// a check.
template <class T, class Fn> void iterMember(nlModuleP module, nlObjectP nlModuleS::*list, Fn callback,
                                             void *user) {
    eachModule(module, [&](nlModuleP m) {
        eachInList<T>(m->*list, [&](T *object) { callback(object, user); });
    });
}

// Has the shape of an iterator callback, so the count functions below can pass it directly. The
// user pointer must be the address of a uint32_t that the caller has already set to zero.
template <class T> void countOne(T *, void *user) { (*static_cast<uint32_t *>(user))++; }

} // namespace

extern "C" {

void nlModuleIterAll(nlModuleP module, nlModuleIterFn callback, void *user) {
    eachModule(module, [&](nlModuleP m) { callback(m, user); });
}

// KIND is pasted into both the function name and the types: Bus with buses gives
// nlModuleBusIterAll, which hands nlBusP objects to an nlBusIterFn. Each use expands to a whole
// function definition and therefore takes no semicolon.
#define NL_MODULE_ITER_ALL(KIND, MEMBER)                                                          \
    void nlModule##KIND##IterAll(nlModuleP module, nl##KIND##IterFn callback, void *user) {         \
        iterMember<nl##KIND##S>(module, &nlModuleS::MEMBER, callback, user);                        \
    }
NL_MODULE_ITER_ALL(Bus, buses)
NL_MODULE_ITER_ALL(FIFO, fifos)
NL_MODULE_ITER_ALL(Memory, memories)
NL_MODULE_ITER_ALL(MMC, mmcs)
NL_MODULE_ITER_ALL(Net, nets)
NL_MODULE_ITER_ALL(Packetnet, packetnets)
NL_MODULE_ITER_ALL(Peripheral, peripherals)
NL_MODULE_ITER_ALL(ProcRoot, procRoots)
#undef NL_MODULE_ITER_ALL

void nlModuleProcessorIterAll(nlModuleP module, nlProcessorIterFn callback, void *user) {
    // Processors hang on ProcRoots and not on the module itself, so each module needs a walk of
    // two levels.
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
    // Reuses the commands walk for each object on an extElabs list, so these commands reach the
    // callback in the same way as direct ones.
    auto extElabCommands = [&](nlObjectP head) {
        eachInList<nlExtElabS>(head, [&](nlExtElabP extElab) { commands(extElab->commands); });
    };
    // Within one module the order is fixed: for each processor its own commands and then those of
    // its extElabs, next the extElabs of the peripherals, and last the commands of the MMCs.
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
    // Applications are gathered from three kinds of owner, in the order ProcRoots, buses,
    // memories, before the walk goes down to child modules.
    eachModule(module, [&](nlModuleP m) {
        eachInList<nlProcRootS>(m->procRoots, [&](nlProcRootP p) { applications(p->applications); });
        eachInList<nlBusS>(m->buses, [&](nlBusP bus) { applications(bus->applications); });
        eachInList<nlMemoryS>(m->memories, [&](nlMemoryP memory) { applications(memory->applications); });
    });
}

void nlBusDecodeIter(nlBusP bus, nlBusDecodeFn callback, void *user, nlObjectP exclude) {
    // A connection's next link belongs to the list of its owner, so the bus threads its
    // connections through nextPortConnOnBus and eachInList can't be used here.
    for (nlBusPortConnP conn = bus->busPortConns; conn; conn = conn->nextPortConnOnBus) {
        // Master and dynamic connections are left out. The exclude object is compared by address,
        // so a null exclude leaves nothing out.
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

// Counts direct children only, unlike the counts above, which cover the module and its whole
// subtree.
uint32_t nlRootModuleCount(nlModuleP module) {
    uint32_t count = 0;
    eachInList<nlModuleS>(module->modules, [&](nlModuleP) { count++; });
    return count;
}
}
