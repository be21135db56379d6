// Queries whose answers come from the models behind platform objects or from the root module:
// documentation nodes, release status, visibility and save/restore support of models, the purpose
// of modules, and the settings every object asks its root module for.
#include "build_ext.h"
#include "common/message.h"
#include "common/model_command.h"
#include "platform/nl_build.h"
#include "platform/nl_builtin.h"
#include "platform/nl_formal.h"
#include "platform/nl_construct.h"
#include "platform/nl_module.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"

namespace {

constexpr uint32_t SYSTEM_DIAGNOSTICS = 15;

// The attributes may be absent, so callers test the result before reading it. A module without
// them reports purpose, release status and visibility as 0, yet counts as supporting save and
// restore.
const nlModuleAttrs *attrsOf(nlModuleP module) {
    return static_cast<const nlModuleAttrs *>(module->attrs);
}

nlModuleP rootOf(nlObjectP object) {
    nlModuleP module = opiObjectModule(object);
    return module ? module->rootModule : nullptr;
}

// The flag is a bit number, not a mask: flag 3 tests the value 8. The shift starts from a 64-bit
// one, so numbers 0 to 63 are valid and bits above 31 are not lost. An object outside a module, or
// a root with no rootData, reads as having the flag clear.
bool rootFlag(nlObjectP object, uint32_t flag) {
    nlModuleP root = rootOf(object);
    return root && root->rootData && (root->rootData->flags & (1ull << flag));
}

// The Extension object of the library handle an intercept library receives.
nlExtensionP extensionOf(void *library) {
    return nlCastExtension(static_cast<nlObjectP>(nlExtInterceptUserData(library)));
}

// Release status or visibility: the word of the model record behind the object.
template <class Module, class Extension, class Mmc, class Peripheral, class Proc>
uint32_t modelWord(nlObjectP object, const char *what, Module module, Extension extension, Mmc mmc,
                   Peripheral peripheral, Proc procRoot) {
    // The accessors come in as callables, so one switch serves both release status and visibility.
    // A missing model record gives 0, which a caller cannot tell from a record that holds 0. The
    // peripheral accessor takes the object itself, because its word is stored there and not in a
    // separate record.
    switch (opiObjectType(object)) {
    case NL_OBJ_EXTENSION: {
        auto e = static_cast<nlExtensionP>(object);
        return e->attrs ? extension(e->attrs) : 0;
    }
    case NL_OBJ_MMC: {
        auto m = static_cast<nlMMCP>(object);
        return m->vmimmc ? mmc(m->vmimmc) : 0;
    }
    case NL_OBJ_MODULE: {
        const nlModuleAttrs *attrs = attrsOf(static_cast<nlModuleP>(object));
        return attrs ? module(attrs) : 0;
    }
    case NL_OBJ_PERIPHERAL:
        return peripheral(static_cast<nlPeripheralP>(object));
    case NL_OBJ_PROCESSOR:
        // The word belongs to the processor root, so the parent is taken to be an nlProcRootS and
        // read by the next case. Processors under one root therefore report the same word, and
        // NL_OBJ_PROCROOT has to stay directly below this case.
        object = object->parent;
        [[fallthrough]];
    case NL_OBJ_PROCROOT: {
        auto p = static_cast<nlProcRootP>(object);
        return p->attrs ? procRoot(p->attrs) : 0;
    }
    default:
        ZLK_ABORT("'%s' Does not have %s", nlObjectHierName(object), what);
    }
}

} // namespace

extern "C" {

void *nlObjectDocNode(nlObjectP object) {
    switch (opiObjectType(object)) {
    case NL_OBJ_MODULE:
        return static_cast<nlModuleP>(object)->docNode;
    case NL_OBJ_PERIPHERAL: {
        auto peripheral = static_cast<nlPeripheralP>(object);
        bool first = !peripheral->hasDocNodes;
        // Peripheral documentation is read on the first request and the flag is set after the
        // read, so later calls go straight to the nodes. hasDocNodes records that the read was
        // done, not that it produced a node.
        if (first) {
            nlExtPeripheralDocsRead(peripheral);
            peripheral->hasDocNodes = 1;
        }
        return nlExtProcessorDocNodes(static_cast<vmiProcessorP>(peripheral->vmiProc), false);
    }
    case NL_OBJ_PROCESSOR: {
        auto processor = static_cast<nlProcessorP>(object);
        // The old value of docsBuilt is kept before the flag is set, so the call below receives
        // true on the first query of this processor and false on later ones.
        bool first = !processor->docsBuilt;
        processor->docsBuilt = 1;
        return nlExtProcessorDocNodes(static_cast<vmiProcessorP>(processor->vmiProc), first);
    }
    default:
        return nullptr;
    }
}

// Iterates over the top-level nodes: a null previous starts at the first node, and the returned
// node is passed back in to get the next one. Starting again is cheap, because the flags in
// nlObjectDocNode prevent a second read.
void *opiObjectDocNodeNext(nlObjectP object, void *previous) {
    return previous ? nlExtDocNext(previous) : nlObjectDocNode(object);
}

uint32_t opiModulePurpose(nlModuleP module) {
    const nlModuleAttrs *attrs = attrsOf(module);
    return attrs ? attrs->purpose : 0;
}

uint32_t opiPacketnetMaxBytes(nlPacketnetP packetnet) {
    return packetnet->flat ? nlExtFlatPacketnetBytes(packetnet->flat) : 0;
}

uint32_t opiObjectReleaseStatus(nlObjectP object) {
    return modelWord(
        object, "release status", [](const nlModuleAttrs *a) { return a->releaseStatus; },
        nlExtInterceptReleaseStatus, nlExtMMCReleaseStatus,
        [](nlPeripheralP p) { return p->releaseStatus; }, nlExtProcessorModelReleaseStatus);
}

uint32_t opiObjectVisibility(nlObjectP object) {
    return modelWord(
        object, "visibility", [](const nlModuleAttrs *a) { return a->visibility; },
        nlExtInterceptVisibility, nlExtMMCVisibility, [](nlPeripheralP p) { return p->visibility; },
        nlExtProcessorModelVisibility);
}

const char *opiObjectReleaseStatusString(nlObjectP object) {
    switch (opiObjectReleaseStatus(object)) {
    case NL_INTERNAL:
        return "internal";
    case NL_RESTRICTED:
        return "restricted";
    case NL_CORVANE:
        return "corvane";
    case NL_ZLK:
        return "zlk";
    default:
        return "unset";
    }
}

// An object without a model record has the word 0 and so counts as visible. Any other value than 0
// means invisible.
const char *opiObjectVisibilityString(nlObjectP object) {
    return opiObjectVisibility(object) ? "invisible" : "visible";
}

// A module without attributes has no state of its own to declare and passes; one with attributes
// needs the flag and both callbacks, so a flag with only saveCB set gives false. A processor root
// answers with its first processor, and is unsupported when it has none.
bool opiObjectSaveRestoreSupported(nlObjectP object) {
    switch (opiObjectType(object)) {
    case NL_OBJ_MODULE: {
        const nlModuleAttrs *attrs = attrsOf(static_cast<nlModuleP>(object));
        return !attrs || (attrs->saveRestore && attrs->saveCB && attrs->restoreCB);
    }
    case NL_OBJ_PERIPHERAL:
        return static_cast<nlPeripheralP>(object)->saveRestore;
    case NL_OBJ_PROCESSOR: {
        auto vmiProc = static_cast<vmiProcessorP>(static_cast<nlProcessorP>(object)->vmiProc);
        return vmiProc && nlExtProcessorSaveRestoreSupported(vmiProc);
    }
    case NL_OBJ_PROCROOT: {
        nlProcessorP first = nlProcRootGetProcessorN(static_cast<nlProcRootP>(object));
        return first && opiObjectSaveRestoreSupported(first);
    }
    default:
        return false;
    }
}

bool nlObjectModeIsSystemC(nlObjectP object) { return rootFlag(object, NL_RF_SYSTEMC); }

uint32_t nlObjectModeSystemCVersion(nlObjectP object) {
    nlModuleP root = rootOf(object);
    return root ? opiObjectParamUns32Value(root, "systemcversion", nullptr) : 0;
}

// Both conditions are read from the root module. With the SystemC flag set, version 2 allows
// unconnected ports and so does 0, while version 3 does not; without the flag the version is not
// looked up.
bool nlAllowUnconnectedPorts(nlObjectP object) {
    return nlObjectModeIsSystemC(object) && nlObjectModeSystemCVersion(object) != 3;
}

// Returns null until the root has its rootData, so a caller that may run early in construction
// must test the result.
vmiSchedRootP nlModuleSchedRoot(nlModuleP module) {
    nlModuleP root = module->rootModule;
    return root && root->rootData ? static_cast<vmiSchedRootP>(root->rootData->schedRoot) : nullptr;
}

bool nlModuleHTTPEnabled(nlModuleP module) { return rootFlag(module, NL_RF_HTTP_VIS); }

void *nlModuleHTTPObject(nlModuleP module) {
    nlModuleP root = module->rootModule;
    return root && root->rootData ? root->rootData->httpObject : nullptr;
}

// Most models define no "httpvisdir": without the formal there is no directory to search, and
// asking for the parameter would report an error at every page a browser fetches.
static const char *httpDirParam(nlObjectP object) {
    return object && opiObjectFormalByName(object, "httpvisdir")
               ? opiObjectParamStringValue(object, "httpvisdir")
               : nullptr;
}

const char *nlModuleHTTPDirParam(nlModuleP module) { return httpDirParam(module); }

const char *nlPeriphHTTPDirParam(vmiProcessorP vmiProc) {
    nlObjectP object =
        vmiProc ? static_cast<nlObjectP>(nlExtProcessorGetUserObject(vmiProc)) : nullptr;
    // A null vmiProc gives a null object, which passes the check and ends as a null directory. A
    // user object that is not a peripheral is a caller error and stops here.
    ZLK_ASSERT(!object || nlCastPeripheral(object), "Not a PSE");
    return httpDirParam(object);
}

const char *nlInterceptHTPPath(void *library) {
    nlExtensionP extension = extensionOf(library);
    return extension ? extension->path : nullptr;
}

const char *nlInterceptHTTPName(void *library) {
    nlExtensionP extension = extensionOf(library);
    return extension ? nlObjectHierName(extension) : nullptr;
}

bool nlInterceptHTTPEnabled(void *library) {
    nlExtensionP extension = extensionOf(library);
    return extension && rootFlag(extension, NL_RF_HTTP_VIS);
}

void *nlInterceptHTTPObject(void *library) {
    nlExtensionP extension = extensionOf(library);
    nlModuleP root = extension ? extension->rootModule : nullptr;
    return root && root->rootData ? root->rootData->httpObject : nullptr;
}

// The directory is looked up on the object the extension is attached to, its parent, and not on
// the extension itself.
const char *nlInterceptHTTPDirParam(void *library) {
    nlExtensionP extension = extensionOf(library);
    return extension ? httpDirParam(extension->parent) : nullptr;
}

// The limit is exclusive: a diags value of 15 gives false and 16 gives true.
bool nlModuleSystemDiags(nlModuleP module) { return module->diags > SYSTEM_DIAGNOSTICS; }

// ---------------------------------------------------------------------------------------------
// Model commands.

const char *opiCommandHelp(nlCommandP command) {
    return command->spec ? cmdSpecHelp(static_cast<cmdSpecP>(command->spec)) : nullptr;
}

void opiCommandArgIterAll(nlCommandP command, nlCommandArgFn callback, void *user) {
    if (!command->spec) {
        return;
    }
    // The callback and its user pointer are packed together because cmdCallOnArgs carries a single
    // data pointer. The lambda below captures nothing, so that it converts to a plain function
    // pointer, and gets both back through data.
    struct Walk {
        nlCommandArgFn callback;
        void *user;
    } walk = {callback, user};
    cmdCallOnArgs(
        static_cast<cmdSpecP>(command->spec),
        [](const char *name, uint32_t type, uint32_t, const char *help, uint32_t, const char *,
           bool, void *data) {
            auto *w = static_cast<Walk *>(data);
            // The argument record lives on the stack for one callback, so a callback that wants to
            // keep it must copy the fields, not the pointer.
            nlCommandArg arg = {name, type, help};
            w->callback(&arg, w->user);
        },
        &walk);
}

const char *opiCommandArgName(nlCommandArgP arg) { return arg->name; }
const char *opiCommandArgDescription(nlCommandArgP arg) { return arg->description; }
uint32_t opiCommandArgType(nlCommandArgP arg) { return arg->type; }
const char *opiCommandArgTypeString(nlCommandArgP arg) {
    return nlParamTypeAsUserString(arg->type);
}

// ---------------------------------------------------------------------------------------------
// Documentation sections of modules.

void *opiModuleDocSectionAdd(nlModuleP module, const char *title) {
    // The section is created without a parent and then joined to the module's chain. docNode takes
    // the value nlExtDocAppend returns, so an empty chain gets its first node here. The new
    // section itself is returned, ready to be the parent in opiDocSectionAdd and opiDocTextAdd.
    void *node = nlExtDocAddSection(nullptr, title);
    module->docNode = nlExtDocAppend(module->docNode, node);
    return node;
}

void *opiDocSectionAdd(void *node, const char *title) { return nlExtDocAddSection(node, title); }
void *opiDocTextAdd(void *node, const char *text) { return nlExtDocAddText(node, text); }
}
