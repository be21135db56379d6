/*
 * Builds small trees of platform objects by hand: a holder module on top, root modules under it,
 * then modules, buses, processor instances, processors, formals and enum values. A child takes its
 * root module from its owner at the moment it is linked, so a tree has to be built from the top
 * down. The last two functions redirect standard output, one into a string and one to standard
 * error.
 */
#include "platform_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/nl_query.h"

Platform::Platform() { holder = nlModuleNewObject(); }

nlModuleP Platform::root(const char *name) {
    nlModuleP m = nlModuleNewObject();
    nlModuleSetName(m, name);
    // A root is its own root module, so newChild does not fit here: it would copy the holder's
    // rootModule, which the constructor does not set.
    m->parent = holder;
    m->rootModule = m;
    m->rootData = new nlRootData{};
    nlModuleAddModule(holder, m);
    return m;
}

nlModuleP Platform::module(nlModuleP parent, const char *name) {
    return newChild(nlModuleNewObject(), nlModuleSetName, parent, name, nlModuleAddModule);
}

nlBusP Platform::bus(nlModuleP module, const char *name, uint32_t bits) {
    nlBusP b = newChild(nlBusNewObject(), nlBusSetName, module, name, nlModuleAddBus);
    b->addrBits = bits;
    return b;
}

nlProcRootP Platform::procRoot(nlModuleP module, const char *name) {
    nlProcRootP p = newChild(nlProcRootNewObject(), nlProcRootSetName, module, name,
                             nlModuleAddProcRoot);
    p->busPortsBuilt = p->netPortsBuilt = p->fifoPortsBuilt = 1;
    return p;
}

nlProcessorP Platform::processor(nlProcRootP procRoot, const char *coreName) {
    nlProcessorP p = newChild(nlProcessorNewObject(), nlProcessorSetName, procRoot, "unused",
                              nlProcRootAddProcessor);
    // vmiProc holds the string itself and not a core, so coreName must outlive the processor.
    p->vmiProc = const_cast<char *>(coreName);
    return p;
}

nlFormalP Platform::formal(nlObjectP owner, const char *name, uint32_t type) {
    nlFormalP f = nlFormalNewObject();
    nlFormalSetName(f, name);
    f->type = type;
    f->parent = owner;
    f->rootModule = owner->rootModule;
    // list is the address of the link to fill, first the owner's head and then each next field, so
    // an empty list needs no special case. With an unsupported owner it stays null: the test is
    // marked failed and the formal is returned outside any list.
    nlObjectP *list = nullptr;
    switch (owner->tag) {
    case NL_OBJ_MODULE: list = &static_cast<nlModuleP>(owner)->formals; break;
    case NL_OBJ_BUS: list = &static_cast<nlBusP>(owner)->formals; break;
    case NL_OBJ_PROCESSOR: list = &static_cast<nlProcessorP>(owner)->formals; break;
    case NL_OBJ_PROCROOT: list = &static_cast<nlProcRootP>(owner)->formals; break;
    case NL_OBJ_PACKETNET: list = &static_cast<nlPacketnetP>(owner)->formals; break;
    case NL_OBJ_MEMORY: list = &static_cast<nlMemoryP>(owner)->formals; break;
    default: ADD_FAILURE() << "no formal list in this fixture for " << nlObjectTypeString(owner);
    }
    while (list && *list) {
        list = &(*list)->next;
    }
    if (list) {
        *list = f;
    }
    return f;
}

nlFormalEnumP Platform::enumValue(nlFormalP formal, const char *name, uint32_t value) {
    nlFormalEnumP e = nlFormalEnumNewObject();
    nlFormalEnumSetName(e, name);
    e->value = value;
    e->parent = formal;
    e->rootModule = formal->rootModule;
    // Values are appended at the tail, so the list keeps the order of the calls.
    if (!formal->value.enm.values) {
        formal->value.enm.values = e;
    } else {
        nlObjectP last = formal->value.enm.values;
        while (last->next) {
            last = last->next;
        }
        last->next = e;
    }
    return e;
}

nlParamP Platform::paramList(std::initializer_list<const char *> names) {
    nlParamP cursor = nlParamNewObject();
    nlObjectP *link = &cursor->next;
    for (const char *name : names) {
        nlParamP p = nlParamNewObject();
        nlParamSetName(p, name);
        p->type = NL_PARAM_UNS32;
        *link = p;
        link = &p->next;
    }
    return cursor;
}

std::string captureStdout(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    // Text still in the stdio buffer must reach the descriptor, which is what gtest redirects,
    // before the capture ends.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

void stdoutToStderr() {
    fflush(stdout);
    // gtest matches a child's standard error, so descriptor 1 becomes a copy of descriptor 2. The
    // flush before it sends earlier text to the old output.
    dup2(2, 1);
}
