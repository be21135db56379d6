// The model loader.
#include "vmi/model_loader.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>

#include "common/file_util.h"
#include "common/message.h"
#include "common/strings.h"
#include "host/tos_file.h"
#include "vmi/vfs.h"

namespace {

// Turns a path into the attribute record of a loaded shared object. mdlLoadFile makes the path
// canonical, searches the list in its kind's row of specs, and only on a miss calls mdlLoadModel,
// which opens the library, checks type and version and fills the binding table. Successful loads
// are cached; failures are not, so a later call tries again. mdlInit sets the account that list
// nodes are allocated from and freed to, so it belongs before the first load.
struct mdlLoadedModel {
    mdlLoadedModel *next;
    char *path;
    void *attrs;
};

struct mdlModelSpec {
    mdlModelType type;
    const char *interfaceName;
    // Null when the kind has no binding table to look up; bind is then not called.
    const char *tableSymbol;
    mdlLoadedModel *loaded;
};

// A row's position must equal the value of its kind, because mdlLoadFile indexes with the kind and
// asserts that the two agree. The last row only ends the table.
mdlModelSpec specs[] = {
    {MDL_PROCESSOR, "VMI", VMI_STUBS_SYMBOL, nullptr},
    {MDL_EXTENSION, "VMI", VMI_STUBS_SYMBOL, nullptr},
    {MDL_MMC, "VMI", VMI_STUBS_SYMBOL, nullptr},
    {MDL_MODULE, "OP", nullptr, nullptr},
    {MDL_PROCESSOR, nullptr, nullptr, nullptr},
};
// The end row is not counted: five rows give 4, so mdlLoadFile accepts positions 0 to 3.
constexpr uint32_t specRows = sizeof specs / sizeof specs[0] - 1;

memoryAccountP loaderAccount;
// Scratch text for the name being tried. resolvePath rewrites it for each attempt, so two
// resolutions must not overlap.
stringVar candidate;

bool tryCandidate(char *resolved) {
    return ftRegularFileExists(svString(candidate)) && tosRealPath(svString(candidate), resolved);
}

// The first candidate file for a path, made canonical; false when none is a regular file.
bool resolvePath(const char *path, char *resolved) {
    if (!candidate) {
        candidate = svNew(256);
    }
    if (ftDirectoryExists(path)) {
        // strEndsWith takes the suffix first. For "m/x" the names tried are m/x/model.so and
        // m/x/model.Linux64.so; for "m/x/" the slash is not doubled.
        bool slash = strEndsWith("/", path);
        svReplaceS(candidate, path);
        svAppendS(candidate, slash ? "model.so" : "/model.so");
        if (tryCandidate(resolved)) {
            return true;
        }
        svReplaceS(candidate, path);
        svAppendS(candidate, slash ? "model." : "/model.");
        svAppendS(candidate, "Linux64");
        svAppendS(candidate, ".so");
        if (tryCandidate(resolved)) {
            return true;
        }
    }
    // A directory without a model file also comes here. It is no regular file itself, but for
    // "m/x" the later attempt m/x.so can still succeed.
    svReplaceS(candidate, path);
    if (tryCandidate(resolved)) {
        return true;
    }
    if (strEndsWith(".dll", path)) {
        // The buffer still holds the plain path, so cutting four characters, the length of ".dll",
        // turns a/b.dll into a/b.so.
        svTruncate(candidate, svLen(candidate) - 4);
        svAppendS(candidate, ".so");
        if (tryCandidate(resolved)) {
            return true;
        }
    }
    svReplaceS(candidate, path);
    svAppendS(candidate, ".so");
    if (tryCandidate(resolved)) {
        return true;
    }
    svReplaceS(candidate, path);
    svAppendS(candidate, ".Linux64.so");
    return tryCandidate(resolved);
}

// Frees the nodes and their paths but does not close the libraries, so this does not unload the
// attribute records handed out earlier.
void freeList(mdlModelSpec *spec) {
    for (mdlLoadedModel *node = spec->loaded, *next; node; node = next) {
        next = node->next;
        memoryStrFree(loaderAccount, node->path);
        memoryFree(loaderAccount, node, sizeof *node);
    }
    spec->loaded = nullptr;
}

} // namespace

void mdlInit(memoryAccountP account) {
    loaderAccount = account;
    if (!candidate) {
        candidate = svNew(256);
    }
}

const char *mdlModelTypeString(uint32_t type) {
    switch (type) {
    case MDL_PROCESSOR:
        return "processor";
    case MDL_EXTENSION:
        return "extension";
    case MDL_MMC:
        return "MMC";
    case MDL_MODULE:
        return "module";
    case MDL_PERIPHERAL:
        return "peripheral";
    case MDL_PLATFORM:
        return "platform";
    case MDL_XML:
        return "xml";
    default:
        return "unknown model";
    }
}

// With quiet set, a missing attribute record, a wrong type or a wrong version shows only as a null
// result; a failed dlopen is reported regardless.
void *mdlLoadModel(const char *path, mdlBindFn bind, const char *tableSymbol,
                   const char *interfaceName, const char *requiredVersion, mdlModelType kind,
                   bool quiet) {
    bool isVirtual = vfsIsVirtual(path);
    if (isVirtual) {
        // A built-in record is returned as it is: nothing is opened, and the checks and the
        // binding below do not run for it.
        if (const void *builtin = vfsIsBuiltin(path)) {
            return const_cast<void *>(builtin);
        }
        vfsOpenFile(path);
    }
    // Models never call the engine by symbol, but their own symbols stay visible to models
    // loaded later.
    void *handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    // The file is needed only until dlopen returns. On Linux the mapping keeps the contents after
    // the name is unlinked.
    if (isVirtual) {
        vfsCloseFile(path);
    }
    if (!handle) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char *reason = dlerror();
        if (reason) {
            iMessage("E", "LDM_DLF", "Failed to load object file %s: %s", path, reason);
        } else {
            iMessage("E", "LDM_DLF", "Failed to load object file %s", path);
        }
        return nullptr;
    }
    auto *attrs = static_cast<modelAttrsHeader *>(dlsym(handle, VMI_MODEL_ATTRS_SYMBOL));
    if (!attrs) {
        if (!quiet) {
            iMessage("E", "LDM_ASYM", "Failed to find model attributes '%s' in file %s",
                     VMI_MODEL_ATTRS_SYMBOL, path);
            if (dlsym(handle, "olmInitPlatform") || dlsym(handle, "olmTerminate") ||
                dlsym(handle, "main")) {
                iMessage("I", "LDM_BSYM", "Perhaps '%s' is an OLM platform file?", path);
            }
        }
        return nullptr;
    }
    // A table symbol that is not found is no error: table stays null and the binding step is
    // skipped.
    auto *table = tableSymbol ? static_cast<vmiStubsP>(dlsym(handle, tableSymbol)) : nullptr;
    if (attrs->modelType != static_cast<uint32_t>(kind)) {
        if (!quiet) {
            iMessage("F", "LDM_NRT",
                     "Model in file '%s' is not the required type. Expecting '%s', got '%s'", path,
                     mdlModelTypeString(kind), mdlModelTypeString(attrs->modelType));
        }
        return nullptr;
    }
    // A null version string becomes an empty one, which keeps null out of verCompare and the
    // message.
    const char *version = attrs->versionString ? attrs->versionString : "";
    if (!verCompare(version, requiredVersion)) {
        if (!quiet) {
            iMessage("F", "LDM_DLV",
                     "Object %s compiled with %s interface version %s, Product %s interface "
                     "version is %s - please recompile Object",
                     path, interfaceName, version, interfaceName, requiredVersion);
        }
        return nullptr;
    }
    // Binding comes last, so a library refused above does not get its table filled.
    if (table && bind) {
        bind(table);
    }
    return attrs;
}

void *mdlLoadFile(const char *path, mdlBindFn bind, mdlModelType kind, const char *requiredVersion,
                  bool quiet) {
    if (!path || !path[0]) {
        return nullptr;
    }
    char resolved[PATH_MAX];
    // A virtual path skips the file search, because its file does not exist until vfsOpenFile
    // writes it.
    if (vfsIsVirtual(path)) {
        snprintf(resolved, sizeof resolved, "%s", path);
    } else if (!resolvePath(path, resolved)) {
        iMessage("E", "MDL_IFNF", "Image file '%s' not found", path);
        return nullptr;
    }
    uint32_t row = static_cast<uint32_t>(kind);
    ZLK_ASSERT(row < specRows && specs[row].type == kind, "Error in table");
    mdlModelSpec *spec = &specs[row];
    // Canonical names are compared, so two spellings of one file share a record and the table is
    // not bound again. A hit does not compare requiredVersion again.
    for (mdlLoadedModel *node = spec->loaded; node; node = node->next) {
        if (strcmp(node->path, resolved) == 0) {
            return node->attrs;
        }
    }
    void *attrs = mdlLoadModel(resolved, bind, spec->tableSymbol, spec->interfaceName,
                               requiredVersion, kind, quiet);
    if (attrs) {
        auto *node =
            static_cast<mdlLoadedModel *>(memoryCalloc(loaderAccount, sizeof(mdlLoadedModel), 8));
        node->path = memoryStralloc(loaderAccount, resolved);
        node->attrs = attrs;
        node->next = spec->loaded;
        spec->loaded = node;
    }
    return attrs;
}

void mdlFree(void) {
    for (uint32_t row = 0; row < specRows; row++) {
        if (specs[row].type != MDL_MODULE) {
            freeList(&specs[row]);
        }
    }
}
