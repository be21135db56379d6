// Own names, naming parents and hierarchical names of platform objects.
#include <cstring>

#include "common/message.h"
#include "common/strings.h"
#include "platform/nl_names.h"
#include "platform/platform_ext.h"

namespace {

// Works out what an object is called and where it sits, as a path of names joined by slashes.
// hierName starts appendHierName, which climbs through nlGetParentForName and writes the names on
// the way back, outermost first. Each name comes from nlObjectName, which sorts out tags without
// one, then nlObjectMatchName, which casts to the record type so that the right nameField is
// picked. Processors compute their name instead of reading a field.
template <class T> const char *nameField(T *object) {
    if constexpr (requires { object->name; }) {
        return object->name;
    } else {
        return nullptr;
    }
}

const char *nameField(nlProcessorS *processor) { return opiProcessorName(processor); }

void appendHierName(stringVar sv, nlObjectP object, nlObjectP limit) {
    nlObjectP parent = nlGetParentForName(object);
    // The naming parent of a processor lies above its ProcRoot, so a climb limited by a ProcRoot
    // would never meet the limit; it stops below the processor instead.
    bool stopAtProcessor =
        opiObjectType(parent) == NL_OBJ_PROCESSOR && opiObjectType(limit) == NL_OBJ_PROCROOT;
    if (!stopAtProcessor && parent && parent != limit) {
        appendHierName(sv, parent, limit);
    }
    const char *name = nlObjectName(object);
    // A nameless object adds neither text nor slash: "b" in "a" under a nameless top gives "a/b".
    if (!name) {
        return;
    }
    if (svLen(sv) && svLast(sv) != '/') {
        svAppendC(sv, '/');
    }
    svAppendS(sv, name);
}

const char *hierName(nlObjectP object, nlObjectP limit) {
    // Null has tag 0, on which nlGetParentForName aborts.
    if (!object) {
        return "(null)";
    }
    stringVar sv = svTemp();
    appendHierName(sv, object, limit);
    return svString(sv);
}

} // namespace

const char *nlObjectMatchName(nlObjectP object) {
    switch (opiObjectType(object)) {
#define NL_EACH_KIND(K, U)                                                                         \
    case NL_OBJ_##U:                                                                               \
        return nameField(static_cast<nl##K##P>(object));
#include "platform/nl_each_kind.inc"
    default:
        return nullptr;
    }
}

extern "C" {

nlObjectP nlGetParentForName(nlObjectP object) {
    uint32_t tag = opiObjectType(object);
    switch (tag) {
    case 0:
    case NL_OBJ_NETMONITOR:
    case NL_OBJ_PACKETNETMONITOR:
        ZLK_ABORT("Object %d has no parent", tag);
    case NL_OBJ_PROCESSOR:
        return object->parent ? object->parent->parent : nullptr;
    default:
        return nlKindIndex(tag) < 0 ? nullptr : object->parent;
    }
}

const char *nlObjectName(nlObjectP object) {
    uint32_t tag = opiObjectType(object);
    switch (tag) {
    case 0:
    case NL_OBJ_APPLICATION:
    case NL_OBJ_NETMONITOR:
    case NL_OBJ_PACKETNETMONITOR:
        ZLK_ABORT("Object type %d has no name", tag);
    default:
        // An unknown tag gives an empty string, while a known kind without a name field gives
        // null.
        return nlKindIndex(tag) < 0 ? "" : nlObjectMatchName(object);
    }
}

const char *opiObjectName(nlObjectP object) { return nlObjectName(object); }

const char *nlObjectHierName(nlObjectP object) { return hierName(object, nullptr); }

const char *opiObjectHierName(nlObjectP object) { return hierName(object, nullptr); }

const char *nlObjectLimitedHierName(nlObjectP object, nlObjectP limit) {
    return hierName(object, limit);
}

const char *opiObjectHierSCName(nlObjectP object) {
    const char *name = nlObjectHierName(object);
    stringVar sv = svTemp();
    for (const char *c = name; *c; c++) {
        // "top/u1.x" becomes "top_u1_x"; "a.b" and "a/b" become the same name.
        svAppendC(sv, *c == '.' || *c == '/' ? '_' : *c);
    }
    return svString(sv);
}

const char *nlHighestName(nlModuleP module) {
    while (module) {
        if (module->name) {
            return module->name;
        }
        nlModuleP child = nlModuleGetModuleN(module);
        // Descends through nameless modules only while there is exactly one child, as otherwise no
        // single name stands for the module.
        if (!child || nlModuleGetNext(child)) {
            return nullptr;
        }
        module = child;
    }
    return nullptr;
}

const char *opiProcessorName(nlProcessorP processor) {
    const char *core = processor->vmiProc ? nlExtProcessorCoreName(processor->vmiProc) : nullptr;
    if (!core || !*core) {
        nlProcRootP procRoot = nlCastProcRoot(processor->parent);
        return procRoot ? procRoot->name : nullptr;
    }
    // Keeps the last part of the core name: "cluster/cpu0" gives "cpu0".
    const char *slash = strrchr(core, '/');
    if (!slash) {
        return core;
    }
    stringVar sv = svTemp();
    svAppendS(sv, slash + 1);
    return svString(sv);
}
}
