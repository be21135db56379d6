// Model search by VLNV.
#include "vmi/vlnv.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/file_util.h"
#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"
#include "common/symtab.h"
#include "host/tos_file.h"
#include "vmi/model_loader.h"
#include "vmi/vfs.h"
#include "vmi/vlnv_ext.h"

namespace {

// Node and text are separate allocations from the same account, so freeList has to release both.
struct textNode {
    textNode *next;
    char *text;
};

// Search state shared by all calls until vlnvReset. The cache's values point into the texts of
// found, so neither may be dropped without the other.
struct vlnvState {
    memoryPoolP pool;
    memoryAccountP account;
    symbolTableP cache;
    textNode *found;
    textNode *roots; // most recently added first
    textNode *visited;
    bool strict;
};

vlnvState state;

constexpr int levels = 5; // vendor, library, name, version, file
constexpr int versionLevel = 3;
constexpr int fileLevel = 4;

// Inputs and results of one walk. pattern holds what each level must match, found the names on the
// path being visited. With listing set every matching version is visited, otherwise only the
// highest one that holds a file.
struct walkContext {
    uint32_t matches = 0;
    stringVar lastPath = nullptr;
    bool listing = false;
    uint32_t filter = MDL_UNKNOWN;
    vlnvIterFn callback = nullptr;
    void *user = nullptr;
    bool probing = false;
    bool probeFound = false;
    const char *pattern[levels] = {};
    const char *found[levels] = {};
};

// The pool is created on first use, so push also works before initialise has run, as vlnvAddRoot
// needs.
memoryAccountP account(void) {
    if (!state.pool) {
        state.pool = memoryPoolCreate("vlnv-pool", 0);
        memoryPoolSetBucket(state.pool, 1024);
        state.account = memoryAccountCreate(state.pool, "vlnv");
    }
    return state.account;
}

// Copies the text and puts the node in front, which is what makes the latest added root the first
// of the added ones to be searched.
void push(textNode **list, const char *text) {
    auto *node = static_cast<textNode *>(memoryCalloc(account(), sizeof(textNode), 8));
    node->text = memoryStralloc(account(), text);
    node->next = *list;
    *list = node;
}

bool listed(const textNode *list, const char *text) {
    for (; list; list = list->next) {
        if (strcmp(list->text, text) == 0) {
            return true;
        }
    }
    return false;
}

// The one copy of a found path.
const char *stored(const char *path) {
    for (textNode *node = state.found; node; node = node->next) {
        if (strcmp(node->text, path) == 0) {
            return node->text;
        }
    }
    // push leaves the new copy at the head of the list, so the head's text is the one to return.
    // It stays valid until vlnvReset.
    push(&state.found, path);
    return state.found->text;
}

// next is read before its node is freed. An empty list never uses the account, which is still null
// if vlnvReset runs before anything was stored.
void freeList(textNode **list) {
    for (textNode *node = *list, *next; node; node = next) {
        next = node->next;
        memoryStrFree(state.account, node->text);
        memoryFree(state.account, node, sizeof *node);
    }
    *list = nullptr;
}

// A null cache marks the state as not set up, so the strict setting is read once and again only
// after vlnvReset.
void initialise(void) {
    if (!state.cache) {
        state.cache = symbolTableCreate(account());
        state.strict = iGetEnvBool(CORVANE_STRICT_VLNV);
    }
}

// Null and "" both mean an open field.
bool empty(const char *field) { return !field || !field[0]; }

const char *orStar(const char *field) { return empty(field) ? "*" : field; }

// A component that could leave its library tree is refused.
bool safeComponent(const char *field) {
    // visit joins the fields into a path, where a slash would add a level and ".." could climb
    // out. The test is for a substring, so "1..2" is refused too.
    return empty(field) || (!strchr(field, '/') && !strstr(field, ".."));
}

// The leading dot covers "." and "..", which would otherwise lead an open pattern back into the
// same directory or its parent.
bool skippedEntry(const char *name) { return name[0] == '.' || strcmp(name, "CVS") == 0; }

bool entryMatches(const char *pattern, const char *name) {
    return empty(pattern) || strGlob(name, pattern);
}

void acceptFile(walkContext *ctx, const char *path) {
    // A filter up to MDL_MODULE requires the file's attribute record to name that type, which
    // means loading it. A filter above MDL_UNKNOWN accepts nothing, and the rest go by file name
    // alone.
    if (ctx->filter <= MDL_MODULE) {
        if (vlnvModelType(path) != ctx->filter) {
            return;
        }
    } else if (ctx->filter > MDL_UNKNOWN) {
        return;
    }
    // The filter has already been applied, so a version holds a file only if the type fits too. A
    // probe leaves the count, the path and the callback untouched.
    if (ctx->probing) {
        ctx->probeFound = true;
        return;
    }
    ctx->matches++;
    // Only the last match is kept, which is enough because vlnvStringType reads it only when the
    // count is 1.
    svReplaceS(ctx->lastPath, path);
    if (ctx->callback) {
        ctx->callback(path, ctx->found[0], ctx->found[1], ctx->found[2], ctx->found[3], ctx->user);
    }
}

void descend(walkContext *ctx, const char *directory, int level);

// One element below directory: a directory of the next level, or a file at the last.
void visit(walkContext *ctx, const char *directory, int level, const char *element) {
    std::string path = std::string(directory) + "/" + element;
    // The name is borrowed from the caller's directory entry or version list, so a callback must
    // copy what it wants to keep.
    ctx->found[level] = element;
    if (level == fileLevel) {
        if (tosRegularFile(path.c_str())) {
            acceptFile(ctx, path.c_str());
        }
    } else if (tosIsDirectory(path.c_str())) {
        descend(ctx, path.c_str(), level + 1);
    }
}

// The highest version below directory that holds a matching file, searched alone. Candidates
// come in directory order; a later one replaces the best only when it is strictly greater.
void descendHighestVersion(walkContext *ctx, const char *directory,
                           const std::vector<std::string> *candidates) {
    std::string best;
    bool haveBest = false;
    for (const std::string &version : *candidates) {
        // The probe flags are saved and restored so that the final visit below runs as a normal
        // one and reports its match.
        bool outerProbing = ctx->probing, outerFound = ctx->probeFound;
        ctx->probing = true;
        ctx->probeFound = false;
        // With candidates 1.0 and 2.0 where 2.0 lacks the file, the probe of 2.0 leaves holds
        // false and 1.0 wins.
        visit(ctx, directory, versionLevel, version.c_str());
        bool holds = ctx->probeFound;
        ctx->probing = outerProbing;
        ctx->probeFound = outerFound;
        if (holds && (!haveBest || cnCompareNumericStrings(version.c_str(), best.c_str()) > 0)) {
            best = version;
            haveBest = true;
        }
    }
    if (haveBest) {
        // Matches are counted only here, for one version per name directory. An open version alone
        // therefore does not make a reference ambiguous, but two matching names do.
        visit(ctx, directory, versionLevel, best.c_str());
    }
}

void descend(walkContext *ctx, const char *directory, int level) {
    const char *pattern = ctx->pattern[level];
    // An exact name needs no directory scan; visit checks that it exists and has the right kind.
    if (!empty(pattern) && !strIsGlob(pattern)) {
        visit(ctx, directory, level, pattern);
        return;
    }
    struct dirent **entries = nullptr;
    int count = tosScanDir(directory, &entries);
    std::vector<std::string> versions;
    for (int i = 0; i < count; i++) {
        const char *name = entries[i]->d_name;
        if (!skippedEntry(name) && entryMatches(pattern, name)) {
            // Versions are collected as copies, because the entries are freed in this loop before
            // the candidates are compared.
            if (level == versionLevel && !ctx->listing) {
                versions.push_back(name);
            } else {
                visit(ctx, directory, level, name);
            }
        }
        free(entries[i]);
    }
    free(entries);
    if (level == versionLevel && !ctx->listing) {
        descendHighestVersion(ctx, directory, &versions);
    }
}

// The roots of one search, in order: the root given, or the environment's (else the default
// root under the installation), then every added root, most recent first.
void searchPath(const char *root, std::string *first) {
    if (root) {
        *first = root;
    } else if (iGetEnvIsSet(CORVANE_VLNV)) {
        *first = iGetEnvString(CORVANE_VLNV);
    } else {
        // CORVANE_HOME is needed only when neither a root nor CORVANE_VLNV is given, so its
        // absence is fatal on this path alone.
        const char *home = iGetEnvString(CORVANE_HOME);
        if (!home) {
            iMessage("F", "VLNV_IHN", "Environment variable %s is not set\n",
                     iGetEnvName(CORVANE_HOME));
        }
        *first = std::string(home) + "/lib/Linux64/CorvaneLib";
    }
}

void walkRootText(walkContext *ctx, const std::string &text) {
    size_t start = 0;
    // Splits at ':' and ';'. For "a:b" the elements start at 0 and 2, then start becomes 4, past
    // the size of 3, and the loop ends. Empty elements, as in "a::b", are skipped.
    while (start <= text.size()) {
        size_t end = text.find_first_of(":;", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string element = text.substr(start, end - start);
        start = end + 1;
        if (element.empty()) {
            continue;
        }
        // A missing directory only warns, so the remaining roots are still searched.
        if (!ftDirectoryExists(element.c_str())) {
            iMessage("W", "VLNV_RNF",
                     "The directory '%s' was not found. Please check the environment variable "
                     "CORVANE_VLNV or vlnvroot argument",
                     element.c_str());
            iMessage("I", "VLNV_SEP",
                     "(If more than one folder is specified, the ';' or ':' character can be "
                     "used as the path separator)");
            continue;
        }
        char canonical[PATH_MAX];
        // Roots are compared by resolved path, so a root listed twice or reached through a link is
        // walked once. Otherwise its files would count twice and a unique model would look
        // ambiguous.
        const char *key = tosRealPath(element.c_str(), canonical) ? canonical : element.c_str();
        if (listed(state.visited, key)) {
            continue;
        }
        push(&state.visited, key);
        // The walk uses the root as it was written, so reported paths keep that spelling.
        descend(ctx, element.c_str(), 0);
    }
}

void walk(walkContext *ctx, const char *root) {
    std::string first;
    searchPath(root, &first);
    // The visited list is shared state but describes a single walk, so it is emptied before and
    // after.
    freeList(&state.visited);
    if (!ctx->lastPath) {
        ctx->lastPath = svTemp();
    }
    walkRootText(ctx, first);
    // A root given by the caller replaces the added roots as well as the environment's.
    if (!root) {
        for (textNode *added = state.roots; added; added = added->next) {
            walkRootText(ctx, added->text);
        }
    }
    freeList(&state.visited);
}

void setPatterns(walkContext *ctx, const char *vendor, const char *library, const char *name,
                 const char *version, const char *file) {
    ctx->pattern[0] = vendor;
    ctx->pattern[1] = library;
    ctx->pattern[2] = name;
    ctx->pattern[3] = version;
    ctx->pattern[4] = file;
}

void printMatch(const char *path, const char *, const char *, const char *, const char *, void *) {
    iPrintf("    %s\n", path);
}

} // namespace

// Four kinds share model.so, so the name cannot tell them apart; vlnvIterType also filters by the
// attribute record.
const char *vlnvFileName(uint32_t kind) {
    switch (kind) {
    case MDL_PROCESSOR:
    case MDL_EXTENSION:
    case MDL_MMC:
    case MDL_MODULE:
        return "model.so";
    case MDL_PERIPHERAL:
        return "pse.pse";
    case MDL_PLATFORM:
        return "platform.Linux64.exe";
    case MDL_XML:
        return "*.xml";
    default:
        return "*";
    }
}

// Loads the library to read its record, so a file that cannot be loaded with all its symbols
// resolved gives MDL_UNKNOWN.
uint32_t vlnvModelType(const char *path) {
    void *handle = dlopen(path, RTLD_NOW);
    if (!handle) {
        return MDL_UNKNOWN;
    }
    uint32_t type = MDL_UNKNOWN;
    if (auto *attrs =
            static_cast<const modelAttrsHeader *>(dlsym(handle, VMI_MODEL_ATTRS_SYMBOL))) {
        // The record lives in the library's memory, so the type is copied before dlclose.
        type = attrs->modelType;
    }
    dlclose(handle);
    return type;
}

const char *vlnvModelTypeString(const char *path) {
    return mdlModelTypeString(vlnvModelType(path));
}

// Tries the built-in images, then the cache, then a walk of the roots, and succeeds only on
// exactly one match. fatal takes effect only together with report; without report a failure just
// returns null.
const char *vlnvStringType(const char *root, const char *vendor, const char *library,
                           const char *name, const char *version, uint32_t kind, bool verbose,
                           bool report, bool fatal) {
    initialise();
    // Checked on the caller's own fields, before any remapping could fill them. Each missing field
    // is reported before the run ends.
    if (state.strict) {
        bool missing = false;
        if (empty(vendor)) {
            iMessage("E", "VLNV_MVV", "VLNV string has missing vendor");
            missing = true;
        }
        if (empty(library)) {
            iMessage("E", "VLNV_MVL", "VLNV string has missing library");
            missing = true;
        }
        if (empty(version)) {
            iMessage("E", "VLNV_MVN", "VLNV string has missing version");
            missing = true;
        }
        if (missing) {
            iMessage("F", "VLNV_ERR", "Cannot continue with incomplete VLNV");
        }
    }
    // Remapping comes before the component check, so names from a mapping are checked as well.
    vlnvExtRemap(&vendor, &library, &name, &version, verbose);
    const char *file = vlnvFileName(kind);
    for (const char *field : {vendor, library, name, version}) {
        if (!safeComponent(field)) {
            if (report) {
                iMessage("E", "VLNV_BC",
                         "VLNV reference (%s/%s/%s/%s/%s): '%s' may not contain '/' or '..'",
                         orStar(vendor), orStar(library), orStar(name), orStar(version), file,
                         field);
                if (fatal) {
                    iMessage("F", "VLNV_MVF", "Unable to continue with a missing model");
                }
            }
            return nullptr;
        }
    }
    // The built-in table takes null as its wildcard, so "" is turned into null.
    vfsRequest request = {empty(vendor) ? nullptr : vendor, empty(library) ? nullptr : library,
                          empty(name) ? nullptr : name, empty(version) ? nullptr : version,
                          static_cast<uint8_t>(kind == MDL_PERIPHERAL)};
    if (const char *builtin = vfsFindPath(&request)) {
        return builtin;
    }
    stringVar key = svTemp();
    // The key holds the file name instead of the kind, so kinds stored under the same name share
    // an entry. The root is included because it changes what is searched.
    svPrintf(key, "%s/%s/%s/%s/%s/%s", root ? root : "", vendor ? vendor : "",
             library ? library : "", name ? name : "", version ? version : "", file);
    if (symbolEntryP cached = symbolFind(state.cache, svString(key))) {
        return static_cast<const char *>(symbolValue(cached));
    }
    walkContext ctx;
    setPatterns(&ctx, vendor, library, name, version, file);
    walk(&ctx, root);
    // Only a unique match is cached; a failed search walks the tree again the next time.
    if (ctx.matches == 1) {
        const char *path = stored(svString(ctx.lastPath));
        symbolAdd(state.cache, svString(key), const_cast<char *>(path));
        return path;
    }
    if (report) {
        iMessage("E", "VLNV_MV", "VLNV reference (%s/%s/%s/%s/%s) found %d matches.",
                 orStar(vendor), orStar(library), orStar(name), orStar(version), file,
                 static_cast<int>(ctx.matches));
        if (ctx.matches > 1) {
            // listing.listing stays false, so this second walk picks the same versions as the
            // first and prints the matches that were counted.
            walkContext listing;
            setPatterns(&listing, vendor, library, name, version, file);
            listing.callback = printMatch;
            walk(&listing, root);
        }
        if (fatal) {
            iMessage("F", "VLNV_MVF", "Unable to continue with a missing model");
        }
    }
    return nullptr;
}

// Walks the roots only; built-in images are not reported, and a refused field ends the call
// without a message.
void vlnvIterType(const char *root, const char *vendor, const char *library, const char *name,
                  const char *version, uint32_t kind, vlnvIterFn callback, void *user) {
    initialise();
    vlnvExtRemap(&vendor, &library, &name, &version, false);
    for (const char *field : {vendor, library, name, version}) {
        if (!safeComponent(field)) {
            return;
        }
    }
    walkContext ctx;
    setPatterns(&ctx, vendor, library, name, version, vlnvFileName(kind));
    ctx.listing = true;
    ctx.filter = kind;
    ctx.callback = callback;
    ctx.user = user;
    walk(&ctx, root);
}

namespace {

constexpr const char *listingFormat = "%-*s %-*s %-*s %-*s %s\n";

// Only files named model.so are loaded to learn their type; the others are judged by their ending.
const char *fileTypeWord(const char *path) {
    if (strEndsWith(".exe", path)) {
        return "platform";
    }
    if (strEndsWith("model.so", path)) {
        return vlnvModelTypeString(path);
    }
    if (strEndsWith("pse.pse", path)) {
        return "peripheral";
    }
    return "unrecognised file";
}

void printRow(const char *path, const char *vendor, const char *library, const char *name,
              const char *version, void *user) {
    auto *rows = static_cast<uint32_t *>(user);
    // The heading is printed with the first row, so an empty listing prints nothing and the count
    // stays 0.
    if (!(*rows)++) {
        iPrintf("\n");
        iPrintf(listingFormat, 24, "VENDOR", 12, "LIBRARY", 44, "NAME", 7, "VERSION", "FILE");
        iPrintf("%s\n", std::string(100, '*').c_str());
    }
    iPrintf(listingFormat, 24, vendor, 12, library, 44, name, 7, version, fileTypeWord(path));
}

// The inner set holds library/name/version, so a model with several files, or found under two
// roots, counts once. The map gives the vendors in sorted order.
typedef std::map<std::string, std::set<std::string>> vendorModels;

void countModel(const char *, const char *vendor, const char *library, const char *name,
                const char *version, void *user) {
    auto *models = static_cast<vendorModels *>(user);
    (*models)[vendor].insert(std::string(library) + "/" + name + "/" + version);
}

} // namespace

uint32_t vlnvShowLibrary(uint32_t kind) {
    initialise();
    uint32_t rows = 0;
    walkContext ctx;
    setPatterns(&ctx, "*", "*", "*", "*", vlnvFileName(kind));
    ctx.listing = true;
    ctx.callback = printRow;
    ctx.user = &rows;
    walk(&ctx, nullptr);
    return rows;
}

void vlnvShowVendors(void) {
    initialise();
    vendorModels models;
    walkContext ctx;
    setPatterns(&ctx, "*", "*", "*", "*", "*");
    ctx.listing = true;
    ctx.callback = countModel;
    ctx.user = &models;
    walk(&ctx, nullptr);
    for (const auto &[vendor, entries] : models) {
        iPrintf("%-40s : %3u entries\n", vendor.c_str(), static_cast<unsigned>(entries.size()));
    }
}

void vlnvAddRoot(const char *path) {
    if (!listed(state.roots, path)) {
        push(&state.roots, path);
    }
}

// The pool and account are kept for later use. Dropping the cache also makes the next search read
// the strict setting again.
void vlnvReset(void) {
    freeList(&state.roots);
    freeList(&state.found);
    freeList(&state.visited);
    if (state.cache) {
        symbolTableDestroy(state.cache);
        state.cache = nullptr;
    }
}

// The result lives in one static buffer that the next call overwrites. For a virtual path the
// library argument is not used, and null means the table has no semihost library for it.
const char *vlnvPseSemihostPath(const char *psePath, const char *library) {
    static stringVar path;
    if (!path) {
        path = svNew(256);
    }
    svReplaceS(path, psePath);
    if (vfsIsVirtual(psePath)) {
        return vfsPseToSHL(path) ? svString(path) : nullptr;
    }
    const char *slash = strrchr(psePath, '/');
    const char *backslash = strrchr(psePath, '\\');
    // Picks the later of the two separators, or null when there is neither.
    const char *last = !slash || (backslash && backslash > slash) ? backslash : slash;
    // Keeps the directory with its separator: for "/a/b/pse.pse" the last slash is at 4, so 5
    // characters stay and "x.so" gives "/a/b/x.so". Without a separator only the library name is
    // left.
    svTruncate(path, last ? static_cast<uint32_t>(last - psePath + 1) : 0);
    svAppendS(path, library);
    return svString(path);
}
