// Intercept libraries attached to processors and their instances: attach requests, one instance
// per library and processor (made at once for extension libraries, else when intercepts are
// first needed), the instance header in front of the library's object, and the services an
// instance offers its library.
#include <cstring>

#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"
#include "core/intercept_internal.h"
#include "core/pc_trace.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_sched.h"
#include "core/proc_internal.h"
#include "vmi/ext/harness_extern.h"

namespace {

// The caller's request can turn the property on but not off: passing false still yields an
// extension library as soon as allProcessors or one of the listed callbacks is set in the
// attributes. Such a library gets its instances inside pcCreateInterceptLibrary instead of waiting
// for pcInitIntercepts.
bool isExtensionLibrary(const ossAttrs *attrs, bool requested) {
    return requested || attrs->allProcessors || attrs->postConstructorCB || attrs->regGroupCB ||
           attrs->regInfoCB || attrs->regImplCB || attrs->busPortsCB || attrs->fifoPortsCB ||
           attrs->netPortsCB;
}

// A library applies to a processor when it is made for every processor of a hierarchy or the
// processor is a leaf.
bool applies(const pcInterceptLibrary *library, vmiProcessorP processor) {
    return library->attrs->allProcessors || pcIsLeaf(processor);
}

// Falls back to the library's default name, unlike pcGetInterceptName, which reports null. The
// instance header and the intercept table both store this pointer without copying the text, so the
// name must outlive them; pcInterceptsDelete therefore frees tables before names.
const char *libraryName(const pcInterceptLibrary *library) {
    return library->name ? svString(library->name) : library->attrs->defaultName;
}

// The scheduler root keeps one callback set per slot: slot 1 serves a PSE, slot 0 the other
// processors. ossAlloc tests the result for null, so a missing set means construction without
// platform steps.
const ossPlatformCallbacks *platformCallbacks(vmiProcessorP processor) {
    return static_cast<const ossPlatformCallbacks *>(
        pcSchedGetPlatformObject(pcGetSchedRoot(processor), pcIsPSE(processor) ? 1 : 0));
}

void instantiate(vmiProcessorP processor, bool extensionOnly);

// Instances of the libraries of the processor's ancestors first, so that a child's instance can
// name its parent's as parent object; then the owner's own libraries in attach order.
void instantiateInt(vmiProcessorP processor, vmiProcessorP owner, bool extensionOnly) {
    // The target processor stays the same while the owner climbs to the root, and the work is done
    // on the way back down. With library A on the parent and B, then C on the leaf, instances are
    // made in the order A, B, C. As tables are added at the front, the leaf's chain reads C, B, A.
    if (vmiProcessorP parent = pcGetProcessorParentRaw(owner)) {
        instantiateInt(processor, parent, extensionOnly);
    }
    pcInterceptState *state = findInterceptState(owner);
    if (!state) {
        return;
    }
    pcInterceptState *target = interceptState(processor);
    for (pcInterceptLibrary *library = state->libraries; library; library = library->next) {
        // The last test makes repeated calls harmless: an extension library instantiated when it
        // was attached already has a table and is passed over when pcInitIntercepts comes later
        // with extensionOnly false.
        if (!applies(library, processor) || (extensionOnly && !library->extension) ||
            itcFindIntercepts(target->tables, library)) {
            continue;
        }
        vmiProcessorP parentProcessor = pcGetProcessorParentRaw(processor);
        // The parent object is the same library's instance on the parent processor. It is null at
        // the top of the hierarchy and also where the parent holds no instance of this library.
        vmiosObjectP parentObject =
            parentProcessor ? getInterceptObject(parentProcessor, library) : nullptr;
        const char *name = libraryName(library);
        vmiosObjectP object =
            ossAlloc(ossAccount(processor), processor, library->attrs, parentObject, library, name,
                     platformCallbacks(processor), library->parameterTree);
        // The chain head is read here, after ossAlloc has run the library's constructor, so a
        // table added meanwhile would stay linked. Until this call the new instance cannot be
        // found through getInterceptObject.
        target->tables = itcAddIntercepts(library->attrs, object, ossAccount(processor),
                                          target->tables, name, library);
    }
}

void instantiate(vmiProcessorP processor, bool extensionOnly) {
    instantiateInt(processor, processor, extensionOnly);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// State.

vmiProcessorP interceptOwner(vmiProcessorP processor) { return processor; }

// The account belongs to the scheduler root, so processors under one root share it. Memory taken
// from it must go back to it with the size it was requested with.
memoryAccountP ossAccount(vmiProcessorP processor) {
    return pcSchedRootGetAccounts(pcGetSchedRoot(processor))->oss;
}

// Returns null for a processor that has no state yet. Queries use this form so that asking does
// not create one; interceptState is the form for code about to store something.
pcInterceptState *findInterceptState(vmiProcessorP processor) {
    return pcInfo(interceptOwner(processor))->intercepts;
}

pcInterceptState *interceptState(vmiProcessorP processor) {
    pcCoreInfo *info = pcInfo(interceptOwner(processor));
    // The state is created on first use. It holds containers that need construction, hence new
    // here and delete in pcInterceptsDelete rather than the zeroed pool memory used for library
    // records.
    if (!info->intercepts) {
        info->intercepts = new pcInterceptState();
    }
    return info->intercepts;
}

// The returned head goes stale when a library is instantiated, because new tables are put in
// front. Callers that elaborate first must fetch the chain afterwards.
itcTable *pcGetInterceptTables(vmiProcessorP processor) {
    pcInterceptState *state = findInterceptState(processor);
    return state ? state->tables : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Libraries.

pcInterceptLibrary *pcCreateInterceptLibrary(vmiProcessorP processor, const ossAttrs *attrs,
                                             const char *name, void *parameterTree,
                                             bool extension) {
    pcInterceptState *state = interceptState(processor);
    // The zeroed record starts with a null next pointer, which the append below relies on to end
    // the list.
    auto *library = static_cast<pcInterceptLibrary *>(
        memoryCalloc(ossAccount(processor), sizeof(pcInterceptLibrary), 16));
    library->processor = interceptOwner(processor);
    // The name is duplicated and released again in pcInterceptsDelete. The attributes and the
    // parameter tree are kept as plain pointers, so they have to outlive the library.
    library->name = name ? svDup(name) : nullptr;
    library->attrs = attrs;
    library->parameterTree = parameterTree;
    library->extension = isExtensionLibrary(attrs, extension);
    // Appending at the tail keeps the attach order, which instantiateInt and getNextInterceptHier
    // both follow.
    if (state->lastLibrary) {
        state->lastLibrary->next = library;
    } else {
        state->libraries = library;
    }
    state->lastLibrary = library;
    // Clearing the flags makes the next elaborateIntercepts on this processor instantiate what is
    // missing, resolve the tables again and rebuild the scoped addresses.
    state->instantiated = state->resolved = state->scopedComputed = false;

    if (library->extension) {
        vmiProcessorP top = processor;
        // For a library meant for the whole hierarchy the walk starts at the topmost ancestor;
        // otherwise it starts at the processor the library was attached to.
        if (attrs->allProcessors) {
            while (vmiProcessorP parent = pcGetProcessorParentRaw(top)) {
                top = parent;
            }
        }
        // Busy: a library constructor that looks up addresses must not resolve meanwhile.
        state->resolved = true;
        for (vmiProcessorP p = pcGetNextHierProcessor(top, nullptr); p;
             p = pcGetNextHierProcessor(top, p)) {
            instantiate(p, true);
        }
        // Tables made in the loop have no entries yet, so the flag has to drop again or
        // elaborateIntercepts would never resolve them.
        state->resolved = false;
    }
    return library;
}

void pcInitIntercepts(vmiProcessorP processor) {
    for (vmiProcessorP p = pcGetNextHierProcessor(processor, nullptr); p;
         p = pcGetNextHierProcessor(processor, p)) {
        pcInterceptState *state = interceptState(p);
        if (!state->instantiated) {
            // Set before the constructors run: one that looks up an address gets back here through
            // elaborateIntercepts, and must find this processor marked as done instead of
            // instantiating it a second time.
            state->instantiated = true;
            instantiate(p, false);
        }
    }
}

// Libraries are compared by the address of their attributes, and just on the processor's own list.
// One attached to an ancestor is not reported; getNextInterceptHier covers those.
pcInterceptLibrary *pcHasInterceptLibrary(vmiProcessorP processor, const ossAttrs *attrs) {
    pcInterceptState *state = findInterceptState(processor);
    for (pcInterceptLibrary *l = state ? state->libraries : nullptr; l; l = l->next) {
        if (l->attrs == attrs) {
            return l;
        }
    }
    return nullptr;
}

void pcInterceptPostConstructors(pcSchedRoot *root) {
    for (vmiProcessorP p = pcGetNextProcessorInOrder(root, nullptr); p;
         p = pcGetNextProcessorInOrder(root, p)) {
        for (itcTable *t = pcGetInterceptTables(p); t; t = t->next) {
            // Package tables carry no instance and are skipped. On each processor the most
            // recently made instance is called first, since the chain runs from newest to oldest.
            if (t->instance) {
                ossPostConstruction(p, t->instance);
            }
        }
    }
}

void pcSetPackageIntercepts(vmiProcessorP processor, const itcCallDesc *package) {
    for (vmiProcessorP p = pcGetNextLeafProcessor(processor, nullptr); p;
         p = pcGetNextLeafProcessor(processor, p)) {
        pcInterceptState *state = interceptState(p);
        // The package table becomes the whole chain, with a null next pointer, so this has to come
        // before the leaf's first library instance. Tables of later instances go in front of it,
        // which leaves the package table last.
        state->tables = itcInitIntercepts(package, ossAccount(p));
        state->resolved = state->scopedComputed = false;
    }
}

const char *pcGetInterceptName(const pcInterceptLibrary *library) {
    return library->name ? svString(library->name) : nullptr;
}
const vmiVLNV *pcGetInterceptVlnv(const pcInterceptLibrary *library) {
    return &library->attrs->vlnv;
}
// The user data is the parameter tree pointer handed over at creation, the same one that ossAlloc
// passes to the platform callbacks.
void *pcGetInterceptUserData(const pcInterceptLibrary *library) { return library->parameterTree; }
uint32_t pcGetInterceptReleaseStatus(const pcInterceptLibrary *library) {
    return library->attrs->releaseStatus;
}
uint32_t pcGetInterceptVisibility(const pcInterceptLibrary *library) {
    return library->attrs->visibility;
}
bool pcHasInterceptBusPort(const pcInterceptLibrary *library) {
    return library->attrs->busPortsCB != nullptr;
}
bool pcHasInterceptNetPort(const pcInterceptLibrary *library) {
    return library->attrs->netPortsCB != nullptr;
}
bool pcHasInterceptFifoPort(const pcInterceptLibrary *library) {
    return library->attrs->fifoPortsCB != nullptr;
}
vmiProcessorP pcGetInterceptProcessor(const pcInterceptLibrary *library) {
    return library->processor;
}
const ossAttrs *pcGetInterceptAttrs(const pcInterceptLibrary *library) { return library->attrs; }

pcInterceptLibrary *getNextInterceptHier(vmiProcessorP processor, pcInterceptLibrary *previous) {
    // Continue on the list of the previous library's owner, then on each ancestor's.
    vmiProcessorP owner = previous ? previous->processor : interceptOwner(processor);
    pcInterceptLibrary *candidate = previous ? previous->next : nullptr;
    if (!previous) {
        pcInterceptState *state = findInterceptState(owner);
        candidate = state ? state->libraries : nullptr;
    }
    for (;;) {
        for (; candidate; candidate = candidate->next) {
            // The test is made against the processor asked about, not the owner, so a library
            // attached to a cluster can apply to the leaf below it although the cluster itself is
            // no leaf.
            if (applies(candidate, processor)) {
                return candidate;
            }
        }
        owner = pcGetProcessorParentRaw(owner);
        if (!owner) {
            return nullptr;
        }
        pcInterceptState *state = findInterceptState(owner);
        candidate = state ? state->libraries : nullptr;
    }
}

vmiosObjectP getInterceptObject(vmiProcessorP processor, const pcInterceptLibrary *library) {
    itcTable *table = itcFindIntercepts(pcGetInterceptTables(processor), library);
    return table ? table->instance : nullptr;
}

void setInterceptContext(vmiProcessorP processor, const void *key, vmiosObjectP object) {
    // A second call with the same key replaces the object stored before. The map just refers to
    // the object and does not free it.
    interceptState(processor)->contexts[key] = object;
}

vmiosObjectP pcGetInterceptContext(vmiProcessorP processor, const void *key) {
    pcInterceptState *state = findInterceptState(processor);
    if (!state) {
        return nullptr;
    }
    // Looked up with find, because indexing would insert a null entry for an unknown key.
    auto found = state->contexts.find(key);
    return found == state->contexts.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle.

void pcInterceptsPostSimulate(vmiProcessorP processor) {
    // Covers this processor alone, without its descendants; a caller with a hierarchy has to visit
    // each processor.
    for (itcTable *t = pcGetInterceptTables(processor); t; t = t->next) {
        if (t->instance) {
            ossPostSimulate(processor, t->instance);
        }
    }
}

// Frees every intercept table of the processor with the library instance it holds.
static void freeTables(vmiProcessorP processor, pcInterceptState *state) {
    while (itcTable *t = state->tables) {
        // The table is unlinked before its instance is destroyed, so a destructor that searches
        // the chain no longer meets the dying instance. Newest comes first, which destroys
        // instances in the reverse of the order they were made in.
        state->tables = t->next;
        if (t->instance) {
            ossFree(ossAccount(processor), processor, t->instance);
        }
        itcFreeIntercepts(ossAccount(processor), t);
    }
}

void pcInterceptsDestruct(vmiProcessorP processor) {
    for (vmiProcessorP p = pcGetNextHierProcessor(processor, nullptr); p;
         p = pcGetNextHierProcessor(processor, p)) {
        // The state and its library list survive this step, and the instantiated flag stays as it
        // was, so a later pcInitIntercepts does not remake instances already marked as done.
        if (pcInterceptState *state = findInterceptState(p)) {
            freeTables(p, state);
        }
    }
}

void pcInterceptsDelete(vmiProcessorP processor) {
    pcCoreInfo *info = pcInfo(processor);
    pcInterceptState *state = info->intercepts;
    if (!state) {
        return;
    }
    // After pcInterceptsDestruct the chain is empty and this does nothing. The libraries freed
    // next may also be referred to by instances on descendants, so those instances should be gone
    // by then.
    freeTables(processor, state);
    while (pcInterceptLibrary *library = state->libraries) {
        state->libraries = library->next;
        if (library->name) {
            svOld(library->name);
        }
        memoryFree(ossAccount(processor), library, sizeof(pcInterceptLibrary));
    }
    delete state;
    info->intercepts = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Instances.

vmiosObjectP ossAlloc(memoryAccountP account, vmiProcessorP processor, const ossAttrs *attrs,
                      vmiosObjectP parent, pcInterceptLibrary *library, const char *name,
                      const ossPlatformCallbacks *platform, void *parameterTree) {
    // Header and library object share one zeroed block, and the library is given the address just
    // behind the header. For an objectSize of 100 the block is sizeof(ossHeader) + 100 bytes.
    // ossHeaderOf finds the header again from the object pointer alone.
    auto *header = static_cast<ossHeader *>(
        memoryCalloc(account, sizeof(ossHeader) + attrs->objectSize, 16));
    // The header is filled before the callbacks below run, so a constructor can already use
    // ossGetProcessor, ossGetName and ossGetParent on its object.
    header->attrs = attrs;
    header->parent = parent;
    header->name = name ? name : attrs->defaultName;
    header->processor = processor;
    header->library = library;
    auto object = reinterpret_cast<vmiosObjectP>(header + 1);

    uint32_t size = 8;
    if (attrs->paramSizeCB) {
        size = attrs->paramSizeCB(processor, attrs, parent);
        // At least 8 bytes are given, so the callbacks receive a block even from a library without
        // parameters: a reported size of 0 becomes 8, while 24 stays 24.
        size = size < 8 ? 8 : size;
    }
    void *parameters = memoryCalloc(account, size, 16);
    // Current without initialising memory: extension libraries are made while the platform is
    // still being built.
    vmiProcessorP previous = pcGetCurrentProcessor();
    pcSetCurrentProcessorRaw(processor);
    // The order matters: construct gets the zeroed parameter block first, so what it writes there
    // is visible to the library's constructor, and post runs once the constructor is done.
    // ossGetPlatformObject gives null until construct has returned.
    if (platform && platform->construct) {
        header->platformObject =
            platform->construct(processor, object, header->name, parameters, parameterTree, header);
    }
    if (attrs->constructorCB) {
        attrs->constructorCB(processor, object, parent, parameters);
    }
    if (platform && platform->post) {
        platform->post(processor, object, header->name, parameters, parameterTree);
    }
    // Instances can be made while another processor is current, so the earlier one is put back.
    pcSetCurrentProcessorRaw(previous);
    // The block stays: a library may keep pointers into its parameters.
    return object;
}

void ossPostConstruction(vmiProcessorP processor, vmiosObjectP object) {
    if (vmiosObjectFn cb = ossGetAttrs(object)->postConstructorCB) {
        cb(processor, object);
    }
}

void ossPostSimulate(vmiProcessorP processor, vmiosObjectP object) {
    if (vmiosObjectFn cb = ossGetAttrs(object)->postSimulateCB) {
        cb(processor, object);
    }
}

void ossFree(memoryAccountP account, vmiProcessorP processor, vmiosObjectP object) {
    ossHeader *header = ossHeaderOf(object);
    // The scope is dropped before the destructor runs, so during destruction ossGetScope gives
    // null and ossMatchScope holds for the instance.
    header->scope = nullptr;
    if (vmiosObjectFn cb = header->attrs->destructorCB) {
        cb(processor, object);
    }
    memoryFree(account, header, sizeof(ossHeader) + header->attrs->objectSize);
}

const ossAttrs *ossGetAttrs(vmiosObjectP object) { return ossHeaderOf(object)->attrs; }
vmiosObjectP ossGetParent(vmiosObjectP object) { return ossHeaderOf(object)->parent; }
const char *ossGetName(vmiosObjectP object) { return ossHeaderOf(object)->name; }
vmiProcessorP ossGetProcessor(vmiosObjectP object) { return ossHeaderOf(object)->processor; }
pcInterceptLibrary *ossGetObject(vmiosObjectP object) { return ossHeaderOf(object)->library; }
void *ossGetPlatformObject(vmiosObjectP object) { return ossHeaderOf(object)->platformObject; }

void ossInstallInterceptNotifier(vmiosObjectP object, vmiosInterceptNotifierFn callback,
                                 void *userData) {
    ossHeader *header = ossHeaderOf(object);
    // An instance has one notifier: installing another replaces it, and a null callback removes
    // it. pcMorphInterceptPass asks for it when it translates an opaque intercept.
    header->notifier = callback;
    header->notifierUserData = userData;
}

vmiosInterceptNotifierFn ossGetInterceptNotifier(vmiosObjectP object, void **userData) {
    ossHeader *header = ossHeaderOf(object);
    if (userData) {
        *userData = header->notifierUserData;
    }
    return header->notifier;
}

// An instance's scope is a scope list of its processor.
bool ossUpdateScope(vmiosObjectP object, const char *scope) {
    ossHeader *header = ossHeaderOf(object);
    return pcUpdateScope(header->processor, &header->scope, scope);
}
const char *ossGetScope(vmiosObjectP object) {
    ossHeader *header = ossHeaderOf(object);
    return header->scope ? pcGetScope(header->processor, &header->scope) : nullptr;
}
bool ossMatchScope(vmiProcessorP processor, vmiosObjectP object) {
    ossHeader *header = ossHeaderOf(object);
    // An instance without a scope matches wherever the processor is; with one, the scope must be
    // active on the processor passed in.
    return !header->scope || pcActiveScope(processor, &header->scope);
}

bool ossStepLineSupported(vmiosObjectP object) {
    const ossAttrs *attrs = ossGetAttrs(object);
    // Both callbacks are required, since a step that could begin but not iterate would be of no
    // use to the stepping functions.
    return attrs->stepLineBeginCB && attrs->stepLineIterateCB;
}

bool ossStepLineBegin(vmiProcessorP processor, vmiosObjectP object, void *context) {
    vmiosStepLineFn cb = ossGetAttrs(object)->stepLineBeginCB;
    if (!cb) {
        return false;
    }
    // The callback's own result is ignored. True means just that there was a callback to call,
    // whereas ossStepLineIterate hands on what its callback answers.
    cb(processor, object, context);
    return true;
}

bool ossStepLineIterate(vmiProcessorP processor, vmiosObjectP object, void *context) {
    vmiosStepLineFn cb = ossGetAttrs(object)->stepLineIterateCB;
    return cb ? cb(processor, object, context) : false;
}

uint32_t ossGetStack(vmiProcessorP processor, vmiosObjectP object, void *frames,
                     uint32_t maxFrames) {
    vmiosGetStackFn cb = ossGetAttrs(object)->getStackCB;
    // The count comes straight from the library and is not limited here; pcGetStack cuts it to the
    // size of the frame array.
    return cb ? cb(processor, object, frames, maxFrames) : 0;
}

bool ossEvaluateExpression(vmiProcessorP processor, vmiosObjectP object, const char *expression,
                           stringVar result) {
    vmiosEvaluateFn cb = ossGetAttrs(object)->evaluateCB;
    if (!cb) {
        return false;
    }
    char buffer[1024] = {};
    if (!cb(processor, object, expression, buffer, sizeof(buffer))) {
        return false;
    }
    // A callback may fill the buffer to its last byte, so the end is forced: at most 1023
    // characters reach the result. On failure the result string is left as it was.
    buffer[sizeof(buffer) - 1] = 0;
    svReplaceS(result, buffer);
    return true;
}

void ossCreateDoc(vmiProcessorP processor, vmiosObjectP object) {
    // A null object is accepted here, while the other services read the header at once and need a
    // real one.
    if (object) {
        if (vmiosDocFn cb = ossGetAttrs(object)->docCB) {
            cb(processor, object);
        }
    }
}

vmiCommandP ossAddCommand(vmiosObjectP object, const char *name, const char *help,
                          vmiosCommandFn function, uint32_t kind) {
    // Plain and parsed commands use different function slots of the same installer and leave the
    // other null. Processor and instance name come from the header, so commands can be added from
    // within the library's constructor.
    return ossExtInstallCommand(ossGetProcessor(object), object, name, help, ossGetName(object),
                                reinterpret_cast<vmiCommandFn>(reinterpret_cast<void *>(function)),
                                nullptr, kind);
}

vmiCommandP ossAddCommandParse(vmiosObjectP object, const char *name, const char *help,
                               vmiosCommandParseFn function, uint32_t kind) {
    return ossExtInstallCommand(ossGetProcessor(object), object, name, help, ossGetName(object),
                                nullptr, reinterpret_cast<void *>(function), kind);
}

// These are the standard POSIX descriptor numbers for input, output and error.
int32_t ossGetStdin(void) { return 0; }
int32_t ossGetStdout(void) { return 1; }
int32_t ossGetStderr(void) { return 2; }
