// The builder tests' stand-in for the subsystems behind the platform's forwarders (see
// fake_build_ext.h). The memory model is the real one, on scheduler roots of its own tests' kind.
#include "fake_build_ext.h"

#include <algorithm>
#include <cstring>

#include "../memory/mem_fakes.h"
#include "common/strings.h"
#include "memory/memory.h"
#include "platform/nl_build.h"
#include "platform/nl_module.h"
#include "platform/nl_names.h"
#include "platform/platform_ext.h"

// Answers the platform's forwarders from tables in fakeBuild and appends a line of text to
// fakeBuild.calls for many of the services, so that a test can check what was called and in which
// order. Processors and library instances are heap objects whose addresses serve as handles; they
// stay allocated until fakeBuildReset, even after the platform has deleted them. A scheduler root
// has to exist before a library is attached, because attaching calls the configuration routine
// stored in the newest root. Domain calls pass through to the real memory model, while documents
// and program descriptors are small private structures.
FakeBuild fakeBuild;

namespace {

// A scheduler root: the memory model's test root first, so that the handle is both.
struct FakeSched {
    // Has to stay the first member: nlExtSchedRootNew hands out the address of root, and fakeSched
    // casts that same address back to the whole FakeSched.
    pcSchedRoot root;
    // Copied when the root is made; nlExtCreateInterceptLibrary takes the configuration routine
    // from here.
    nlInterceptConfig processors;
    nlInterceptConfig peripherals;
    // Source of the memory accounts in root, deleted together with the root.
    memoryPoolP pool;
    void *viewEvents[2];
    // Only its address is used, which gives each root a distinct non-null group handle.
    int group;
};

// Live roots, newest last. nlExtCreateInterceptLibrary uses the last one, and an entry leaves only
// through nlExtSchedRootFree.
std::vector<FakeSched *> scheds;

FakeSched *fakeSched(vmiSchedRootP sched) { return reinterpret_cast<FakeSched *>(sched); }

vmiProcessorP handle(FakeProcessor *p) { return reinterpret_cast<vmiProcessorP>(p); }

void record(const std::string &call) { fakeBuild.calls.push_back(call); }

// A list value other than ARGV and ENVP falls through to the object loaders, so the switch has an
// answer for every input.
const std::vector<std::string> &flagList(nlFlagList list) {
    switch (list) {
    case NL_FLAGS_ARGV: return fakeBuild.argv;
    case NL_FLAGS_ENVP: return fakeBuild.envp;
    default: return fakeBuild.objectLoaders;
    }
}

// Walks a vector by element address: null starts the walk and null ends it. The index comes from
// pointer subtraction, so previous must point into this very vector, and the vector must not grow
// or shrink during a walk. With three items, previous = &items[1] gives index 2 and the last item;
// the next call gives index 3 and null.
template <class T> T *nextIn(std::vector<T> &items, T *previous) {
    if (items.empty()) {
        return nullptr;
    }
    if (!previous) {
        return &items.front();
    }
    size_t index = size_t(previous - items.data()) + 1;
    return index < items.size() ? &items[index] : nullptr;
}

// The vectors hold pointers to specs stored elsewhere, so the position has to be searched for
// instead of computed as in nextIn. An unknown previous ends the walk. Each spec may appear only
// once: find stops at the first match, so a list A, B, A would go round A and B for ever.
const vmiParamSpec *nextSpec(const std::vector<const vmiParamSpec *> &specs,
                             const vmiParamSpec *previous) {
    if (!previous) {
        return specs.empty() ? nullptr : specs.front();
    }
    auto at = std::find(specs.begin(), specs.end(), previous);
    return at != specs.end() && at + 1 != specs.end() ? *(at + 1) : nullptr;
}

// Builds one processor and, for a root, its children, all from the same record and user data. The
// new object is entered in fakeBuild.processors and in its parent's list before the callbacks run,
// so forwarders called from inside them already see it in the hierarchy. A root's two callbacks
// both finish before its first child is made.
vmiProcessorP create(const std::string &name, const nlProcessorCreateRecord *record,
                     FakeProcessor *parent) {
    auto *p = new FakeProcessor;
    p->name = name;
    // The attribute record the platform passes around is the FakeModel itself, as found by
    // nlExtLoadModel; the cast only undoes the loss of type and the const.
    p->model = static_cast<FakeModel *>(const_cast<void *>(record->modelAttrs));
    p->parent = parent;
    // Zero-filled before preConstruct sees it. The callbacks receive the address of this storage,
    // so the vector must not be resized afterwards.
    p->block.assign(p->model->blockSize, 0);
    p->cpuId = record->cpuId;
    p->addressBits = record->addressBits;
    // A std::string cannot be built from a null pointer, so a missing variant becomes the empty
    // string.
    p->variant = record->variant ? record->variant : "";
    p->mips = record->mips;
    p->exitAll = record->exitAll;
    fakeBuild.processors.push_back(p);
    if (parent) {
        parent->children.push_back(p);
    }
    p->simAttrs = record->preConstruct(handle(p), p->block.data(), record->userData);
    // A child is a leaf, and so is a root without children. With children = 2 the root gets false
    // and both harts get true; with children = 0 the root gets true.
    bool leaf = parent || !p->model->children;
    record->postConstruct(handle(p), p->block.data(), record->userData, leaf);
    // Only the root expands. The children share its model, so without this test each of them would
    // create children of its own without end. A root "cpu" with two children yields cpu, cpu_hart0
    // and cpu_hart1, in that order.
    if (!parent) {
        for (uint32_t i = 0; i < p->model->children; i++) {
            create(name + "_hart" + std::to_string(i), record, p);
        }
    }
    return handle(p);
}

// Depth first, root first.
FakeProcessor *nextHier(FakeProcessor *root, FakeProcessor *previous) {
    if (!previous) {
        return root;
    }
    if (!previous->children.empty()) {
        return previous->children.front();
    }
    // With no child to descend to, climb until some ancestor has a later sibling. Stopping at root
    // keeps the walk inside the subtree and avoids following the null parent of a top processor.
    for (FakeProcessor *p = previous; p && p != root; p = p->parent) {
        auto &siblings = p->parent->children;
        // The search finds p, because create enters each child in its parent's list.
        auto at = std::find(siblings.begin(), siblings.end(), p);
        if (at + 1 != siblings.end()) {
            return *(at + 1);
        }
    }
    return nullptr;
}

// A node of a document tree: child is the first node below it and next is the following node on
// the same level.
struct FakeDoc {
    uint32_t type;
    std::string text;
    FakeDoc *child = nullptr;
    FakeDoc *next = nullptr;
};

// Adds at the end of the parent's children, so nodes read back in the order they were added. A
// null parent gives a detached node, which the caller then owns; an attached node is freed along
// with its parent.
FakeDoc *docAdd(void *parent, uint32_t type, const char *text) {
    auto *node = new FakeDoc{type, text ? text : ""};
    if (auto *p = static_cast<FakeDoc *>(parent)) {
        // link points at the pointer to be filled, either the parent's child field or the last
        // sibling's next field, so an empty list needs no case of its own.
        FakeDoc **link = &p->child;
        while (*link) {
            link = &(*link)->next;
        }
        *link = node;
    }
    return node;
}

// Frees the node, its later siblings and everything below them. next is read before the delete,
// since the node is gone afterwards. Siblings are handled by the loop and only nesting by
// recursion, so a long flat document does not deepen the stack.
void docFreeAll(FakeDoc *node) {
    while (node) {
        FakeDoc *next = node->next;
        docFreeAll(node->child);
        delete node;
        node = next;
    }
}

// What an ofdObjDescP really points to here. The two read functions below allocate it and
// nlExtDeleteObjectFile frees it.
struct FakeDesc {
    uint64_t entry;
};

} // namespace

FakeProcessor *fakeProcessor(vmiProcessorP h) { return reinterpret_cast<FakeProcessor *>(h); }

// Matches from the first character on. The prefix "load" would also accept the entry "loaderFree",
// so end it with a space to mean a model load. An empty prefix matches as soon as there is one
// entry.
bool fakeBuildCalled(const std::string &prefix) {
    for (const std::string &call : fakeBuild.calls) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

// Run this before filling the tables, since it empties them along with the recorded calls. Handles
// and strings obtained earlier are invalid afterwards.
void fakeBuildReset() {
    // The platform is torn down while the processors still exist, because forwarders such as
    // nlExtProcessorDelete write through their handles. Before the first reset there is no holder
    // and nothing to destruct.
    if (fakeBuild.holder) {
        nlDestructAll();
    }
    // This is where processors are really freed; nlExtProcessorDelete only marks them.
    for (FakeProcessor *p : fakeBuild.processors) {
        delete p;
    }
    for (FakeInstance *i : fakeBuild.instances) {
        delete i;
    }
    // The holder is made after this assignment, which would otherwise overwrite it with null.
    fakeBuild = FakeBuild();
    fakeBuild.holder = nlEmptyModuleNew();
}

// ---------------------------------------------------------------------------------------------
// The object model's forwarders.

const char *nlExtProcessorCoreName(void *vmiProc) {
    return static_cast<FakeProcessor *>(vmiProc)->name.c_str();
}
// The four copy requests go straight to the platform's own functions and leave no entry in calls.
void nlExtProcRootCopyBusPorts(nlProcRootP procRoot) { nlProcRootCopyBusPorts(procRoot); }
void nlExtProcRootCopyNetPorts(nlProcRootP procRoot) { nlProcRootCopyNetPorts(procRoot); }
void nlExtProcRootCopyFIFOPorts(nlProcRootP procRoot) { nlProcRootCopyFIFOPorts(procRoot); }
void nlExtMMCCopyBusPorts(nlMMCP mmc) { nlMMCCopyBusPorts(mmc); }
nlModuleP nlExtRoot(void) { return fakeBuild.holder; }

const char *nlExtObjectParameterString(nlObjectP object, const char *formal, bool) {
    const char *hier = object ? nlObjectHierName(object) : "";
    for (const std::string &o : fakeBuild.overrides) {
        size_t equals = o.find('=');
        std::string target = o.substr(0, equals);
        size_t slash = target.rfind('/');
        // Without a slash the object pattern is empty and the whole target is the formal pattern.
        std::string objectPattern = slash == std::string::npos ? "" : target.substr(0, slash);
        std::string formalPattern = target.substr(slash == std::string::npos ? 0 : slash + 1);
        if (strGlob(hier, objectPattern.c_str()) && strGlob(formal, formalPattern.c_str())) {
            // Static so that the returned pointer outlives the call. The next match overwrites it,
            // so a caller that needs two values at once has to copy the first.
            static std::string value;
            value = o.substr(equals + 1);
            return value.c_str();
        }
    }
    return nullptr;
}

// The first pass walks the model's preSpecs, the later one its specs; previous has to come from
// the same pass.
const vmiParamSpecS *nlExtProcessorParamSpecNext(void *vmiProc, const vmiParamSpecS *previous,
                                                 void *, bool firstPass) {
    FakeModel *model = static_cast<FakeProcessor *>(vmiProc)->model;
    return nextSpec(firstPass ? model->preSpecs : model->specs, previous);
}

// library is an instance handle, not the attribute record; instances of one FakeLibrary share its
// specs.
const vmiParamSpecS *nlExtInterceptParamSpecNext(void *, void *library,
                                                 const vmiParamSpecS *previous) {
    return nextSpec(static_cast<FakeInstance *>(library)->library->specs, previous);
}

const vmiParamSpecS *nlExtMMCParamSpecNext(void *, const vmiParamSpecS *) { return nullptr; }
void nlExtCmdAddStandardFlags(argParserP) {}
bool nlExtCmdReadControlFiles(argParserP) { return true; }
void nlExtCmdActions(void) {}
const char *nlExtCmdDefaultApplication(void) { return nullptr; }

// ---------------------------------------------------------------------------------------------
// Scheduler and session.

vmiSchedRootP nlExtSchedRootNew(nlModuleP root, const nlInterceptConfig *processors,
                                const nlInterceptConfig *peripherals) {
    // The empty braces zero the members that are not set below, such as viewEvents and group.
    auto *s = new FakeSched{};
    // Both configurations are copied, so the caller's structures need not outlive this call.
    s->processors = *processors;
    s->peripherals = *peripherals;
    s->pool = memoryPoolCreate("buildtest", 65536);
    memoryPoolSetBucket(s->pool, 2048);
    // The accounts all come from the root's own pool, so the pool has to exist first. A field
    // added to memAccounts needs a line here as well.
    memAccounts &a = s->root.accounts;
    a.domains = memoryAccountCreate(s->pool, "domains");
    a.regions = memoryAccountCreate(s->pool, "regions");
    a.attrs = memoryAccountCreate(s->pool, "attrs");
    a.dictLinks = memoryAccountCreate(s->pool, "dictLinks");
    a.asids = memoryAccountCreate(s->pool, "asids");
    a.devices = memoryAccountCreate(s->pool, "devices");
    a.hashTables = memoryAccountCreate(s->pool, "hashTables");
    a.pages = memoryAccountCreate(s->pool, "pages");
    a.callbacks = memoryAccountCreate(s->pool, "callbacks");
    s->root.name = "sched";
    scheds.push_back(s);
    // A root module without a name is recorded as an empty one, since a null pointer cannot be
    // appended to a string.
    record(std::string("schedRootNew ") + (root->name ? root->name : ""));
    return &s->root;
}

// sched must be a live root from nlExtSchedRootNew: erase needs an element that is really in the
// list. The pool is deleted through s, so s goes last.
void nlExtSchedRootFree(vmiSchedRootP sched) {
    FakeSched *s = fakeSched(sched);
    record("schedRootFree");
    scheds.erase(std::find(scheds.begin(), scheds.end(), s));
    memoryPoolDelete(s->pool);
    delete s;
}

// The text is what tests compare against, so the order and spelling of the fields matter. Flags
// appear as numbers, for example ctrlc=1.
void nlExtSchedRootSetAttrs(vmiSchedRootP, const nlSchedAttrs *attrs) {
    record("schedAttrs threads=" + std::to_string(attrs->parallelThreads) +
           " dict=" + std::to_string(attrs->dictSize) +
           " ctrlc=" + std::to_string(attrs->stopOnControlC) +
           " single=" + std::to_string(attrs->singleProcess));
}
void nlExtSchedRootSetRandomOrderSeed(vmiSchedRootP, uint32_t seed) { record("seed " + std::to_string(seed)); }
void nlExtSchedRootSetQuantumTraceFile(vmiSchedRootP, const char *path) { record(std::string("quantumTrace ") + path); }
void nlExtSchedRootSetSimulationDiffTime(vmiSchedRootP, double) { record("diffTime"); }
void *nlExtSchedRootProcessorGroup(vmiSchedRootP sched) { return &fakeSched(sched)->group; }
bool nlExtSchedRootProcessorsSuspended(vmiSchedRootP) { return fakeBuild.suspended; }
// The array lies inside the root, so the pointer is valid only until the root is freed.
void **nlExtSchedRootSystemViewEvents(vmiSchedRootP sched) { return fakeSched(sched)->viewEvents; }

// std::to_string prints six decimals, so a factor of 1.5 is recorded as "wallclock 1.500000".
void nlExtRootModuleSetWallClockFactor(nlModuleP, double factor) { record("wallclock " + std::to_string(factor)); }
// Narrowed to double for the text. With six decimals, a time of 0.001 reads "0.001000" and one of
// 1e-7 reads "0.000000".
void nlExtRootModuleSetSimulationStopTime(nlModuleP, long double time) { record("stopTime " + std::to_string(double(time))); }
void nlExtRootModuleSetSimulationTimeSlice(nlModuleP, long double time) { record("quantum " + std::to_string(double(time))); }
void nlExtRootModuleSetSimulationTimePrecision(nlModuleP, long double) { record("precision"); }
void nlExtRootModuleGetNotifiers(nlModuleP) { record("getNotifiers"); }
void nlExtOpeningBanner(nlModuleP) { record("banner"); }
void *nlExtHTTPNew(nlModuleP) { record("http"); return nullptr; }
void nlExtHTTPFree(void *) {}
// The net itself serves as the handle, which gives a non-null result without anything to free.
void *nlExtFlatNetNew(nlModuleP, nlNetP net) { record(std::string("flatNet ") + net->name); return net; }
void *nlExtFlatPacketnetNew(nlModuleP, nlPacketnetP packetnet) { return packetnet; }
uint32_t nlExtFlatPacketnetBytes(void *) { return 1500; }
// A derived handle is passed back unchanged, so connections made from one another share one
// handle; only the first falls back to the fifo itself.
void *nlExtFlatFIFONew(nlModuleP, nlFIFOP fifo, void *derived, uint32_t) { return derived ? derived : fifo; }
void nlExtFlatFIFOConnect(void *, nlFIFOPortConnP conn, uint32_t width, uint32_t) { record(std::string("fifoConnect ") + conn->name + " " + std::to_string(width)); }
uint32_t nlExtFlatFIFOWidth(void *) { return 32; }
void nlExtFlatsFree(nlModuleP) {}
void nlExtNetCallbackInstall(nlProcRootP, nlNetPortConnP conn, void *, void *) { record(std::string("netCallback ") + conn->net->name); }
bool nlExtWiresharkOpen(void *, const char *, bool) { return true; }

// ---------------------------------------------------------------------------------------------
// Processor core.

uint32_t nlExtPhysicalInfoSize(void) { return fakeBuild.physicalInfoSize; }
// The platform asks only for roots; children come from the recursion in create.
vmiProcessorP nlExtProcessorCreate(const char *name, void *, const nlProcessorCreateRecord *record) {
    return create(name, record, nullptr);
}
// Sets a mark on this processor only and leaves its children alone, unlike the delete below.
void nlExtProcessorDestructor(vmiProcessorP p) { fakeProcessor(p)->destructed = true; }
// Marks and frees nothing, so a test can still inspect the processor afterwards. One level of
// children is enough, because create makes no grandchildren.
void nlExtProcessorDelete(vmiProcessorP p) {
    for (FakeProcessor *c : fakeProcessor(p)->children) {
        c->deleted = true;
    }
    fakeProcessor(p)->deleted = true;
}
void nlExtProcessorSetUserObject(vmiProcessorP p, void *object) { fakeProcessor(p)->userObject = object; }
void *nlExtProcessorGetUserObject(vmiProcessorP p) { return fakeProcessor(p)->userObject; }
bool nlExtProcessorIsPSE(vmiProcessorP) { return false; }
vmiProcessorP nlExtNextHierProcessor(vmiProcessorP root, vmiProcessorP previous) {
    return handle(nextHier(fakeProcessor(root), fakeProcessor(previous)));
}
// The ports lie in the model, so processors of one model return the same addresses. The model's
// port vectors must stay unchanged while the platform holds such pointers.
vmiBusPortP nlExtNextBusPort(vmiProcessorP p, vmiBusPortP previous) { return nextIn(fakeProcessor(p)->model->busPorts, previous); }
vmiNetPortP nlExtNextNetPort(vmiProcessorP p, vmiNetPortP previous) { return nextIn(fakeProcessor(p)->model->netPorts, previous); }
bool nlExtIsLibraryPort(vmiProcessorP, const void *) { return false; }
vmiFifoPortP nlExtNextFifoPort(vmiProcessorP p, vmiFifoPortP previous) { return nextIn(fakeProcessor(p)->model->fifoPorts, previous); }
void nlExtSetCodeDomain(vmiProcessorP p, memDomainP domain, const char *) { fakeProcessor(p)->code = domain; }
void nlExtSetDataDomain(vmiProcessorP p, memDomainP domain, const char *) { fakeProcessor(p)->data = domain; }
memDomainP nlExtProcessorDataDomain(vmiProcessorP p) { return fakeProcessor(p)->data; }
// Null tells the caller that the model gives no information; otherwise the pointer leads into the
// model and is shared by its processors.
const vmiProcInfo *nlExtProcInfo(vmiProcessorP p) {
    FakeModel *model = fakeProcessor(p)->model;
    return model->hasInfo ? &model->info : nullptr;
}
// The result says whether the model has such a callback. The test is needed because calling an
// empty std::function throws.
bool nlExtProcessorPreParamValues(vmiProcessorP p, void *block) {
    FakeModel *model = fakeProcessor(p)->model;
    if (!model->preValues) {
        return false;
    }
    model->preValues(p, block);
    return true;
}
uint32_t nlExtProcessorModelReleaseStatus(const void *attrs) { return static_cast<const FakeModel *>(attrs)->releaseStatus; }
uint32_t nlExtProcessorModelVisibility(const void *attrs) { return static_cast<const FakeModel *>(attrs)->visibility; }
bool nlExtProcessorSaveRestoreSupported(vmiProcessorP p) { return fakeProcessor(p)->model->saveRestore; }
void nlExtSetPackageIntercepts(vmiProcessorP p, const void *table) { fakeProcessor(p)->packageIntercepts = table; }
void nlExtSetGdbPath(vmiProcessorP p, const char *path, const char *, bool basic) {
    fakeProcessor(p)->gdbPath = path ? path : "";
    fakeProcessor(p)->gdbBasic = basic;
}
void nlExtSetProcessorFinishClocks(vmiProcessorP p, uint64_t count) { fakeProcessor(p)->finishClocks = count; }
void nlExtSetPCHier(vmiProcessorP p, uint64_t pc) { fakeProcessor(p)->pcHier = pc; }
void nlExtSetPCInitial(vmiProcessorP p, uint64_t pc) { fakeProcessor(p)->pcInitial = pc; }
uint32_t nlExtProcessorCPUId(vmiProcessorP p) { return fakeProcessor(p)->cpuId; }
uint64_t nlExtProcessorExactICount(vmiProcessorP) { return 0; }
void nlExtProcessorDumpRegisters(vmiProcessorP) {}
void *nlExtInstructionAttrs(vmiProcessorP, uint64_t, uint32_t, uint32_t) { return nullptr; }
void *nlExtProcessorDocNodes(vmiProcessorP, bool) { return nullptr; }
void nlExtCreateDVobjects(vmiProcessorP p) { record("dvobjects " + fakeProcessor(p)->name); }
void nlExtViewNamedRoot(const char *name) { record(std::string("viewRoot ") + (name ? name : "")); }
void *nlExtViewRootEvent(const char *name, const char *) { record(std::string("viewEvent ") + name); return nullptr; }

// Libraries are compared by the address of their attribute record; the instance name plays no
// part.
bool nlExtHasInterceptLibrary(vmiProcessorP p, const void *attrs) {
    for (auto &library : fakeProcessor(p)->libraries) {
        if (library.first == attrs) {
            return true;
        }
    }
    return false;
}

// Attaches an instance and configures it at once. The instance is entered in both lists before the
// routine runs, so forwarders called from it already find the library. The result is the attribute
// record; the instance handle goes only to the routine.
void *nlExtCreateInterceptLibrary(vmiProcessorP p, const void *attrs, const char *name,
                                  void *owner, bool) {
    FakeProcessor *processor = fakeProcessor(p);
    // The block is 256 zero bytes, and its address is handed to the routine as the instance's
    // storage.
    auto *instance = new FakeInstance{static_cast<FakeLibrary *>(const_cast<void *>(attrs)),
                                      processor, name, owner, std::vector<uint8_t>(256, 0)};
    fakeBuild.instances.push_back(instance);
    processor->libraries.emplace_back(attrs, name);
    // The core calls the configuration routine the platform gave the scheduler.
    FakeSched *s = scheds.back();
    using Routine = void (*)(vmiProcessorP, void *, const char *, void *, nlExtensionP);
    // The routine is stored without its real type. Routine has to agree with the function the
    // platform supplied, because the cast keeps the compiler from checking it.
    reinterpret_cast<Routine>(s->processors.routine)(p, instance, name, instance->block.data(),
                                                      static_cast<nlExtensionP>(owner));
    return const_cast<void *>(attrs);
}
// The queries by attrs take the FakeLibrary record, while nlExtInterceptUserData takes an instance
// handle; mixing them up would compile, as both are void pointers.
bool nlExtInterceptHasBusPorts(const void *attrs) { return static_cast<const FakeLibrary *>(attrs)->busPorts; }
bool nlExtInterceptHasNetPorts(const void *attrs) { return static_cast<const FakeLibrary *>(attrs)->netPorts; }
bool nlExtInterceptHasFifoPorts(const void *attrs) { return static_cast<const FakeLibrary *>(attrs)->fifoPorts; }
uint32_t nlExtInterceptReleaseStatus(const void *attrs) { return static_cast<const FakeLibrary *>(attrs)->releaseStatus; }
uint32_t nlExtInterceptVisibility(const void *) { return 0; }
void *nlExtInterceptUserData(void *library) { return static_cast<FakeInstance *>(library)->owner; }
void *nlExtToolsNextMatching(void *, const vmiVLNV *, const char *, vmiVLNV *) { return nullptr; }

// ---------------------------------------------------------------------------------------------
// Memory model: the real one.

memDomainP nlExtDomainCreate(vmiSchedRootP sched, const char *name, uint32_t bits) { return memDomainCreate(sched, name, bits, false); }
bool nlExtDefineMemory(uint32_t type, uint64_t low, uint64_t high, uint32_t priv, memDomainP domain, const char *name) { return memDefineMemory(memType(type), low, high, priv, domain, name); }
bool nlExtMapNativeMemory(memDomainP domain, uint64_t low, uint64_t high, uint32_t priv, void *buffer, const char *name) { return memMapNativeMemory(domain, low, high, priv, buffer, name); }
bool nlExtCreateDeviceNative(uint64_t low, uint64_t high, uint32_t priv, memDomainP domain, void *readCB, void *writeCB, void *user, void *buffer, const char *name) {
    // The callbacks arrive as plain pointers and have to be functions of exactly the two types
    // named here.
    return memCreateDeviceNative(low, high, priv, domain, reinterpret_cast<memDeviceReadFn>(readCB), reinterpret_cast<memDeviceWriteFn>(writeCB), user, buffer, true, true, name);
}
bool nlExtDefineBridge(memDomainP target, memDomainP source, uint64_t targetLow, uint64_t targetHigh, uint64_t sourceLow, void *user, bool isVM, uint32_t priv, uint64_t asidMask, uint64_t asid, const char *name) {
    return memDefineBridge(target, source, targetLow, targetHigh, sourceLow, static_cast<memMRUSet *>(user), isVM, priv, asidMask, asid, name);
}
bool nlExtUndefineBridge(memDomainP domain, uint64_t low, uint64_t high, bool isVM, uint64_t asidMask, uint64_t asid, const char *name) { return memUndefineBridge(domain, low, high, isVM, asidMask, asid, name); }
uint64_t nlExtDomainAddressMask(memDomainP domain) { return memGetDomainAddressMask(domain); }
bool nlExtProtectMemory(memDomainP domain, uint64_t low, uint64_t high, uint32_t priv, const char *owner) { return memProtectMemory(domain, low, high, priv, MEM_PROTECT_SET, owner); }
// Only a complete transfer counts as success; a read that covers part of the bytes returns false.
bool nlExtDomainRead(memDomainP domain, uint64_t address, void *buffer, uint32_t bytes) {
    return memReadNByteDomain(domain, address, buffer, bytes, nullptr, address, 0) == MEM_NBYTE_ALL;
}
bool nlExtDomainWrite(memDomainP domain, uint64_t address, const void *buffer, uint32_t bytes) {
    return memWriteNByteDomain(domain, address, buffer, bytes, nullptr, address, 0) == MEM_NBYTE_ALL;
}
void nlExtDomainsFinish(vmiSchedRootP) { record("domainsFinish"); }
// Really deletes the domains and leaves no entry in calls, whereas the finish and dictionary calls
// around it are only recorded.
void nlExtDomainsDeleteAll(vmiSchedRootP sched) { memDomainDeleteAll(sched); }
void nlExtDictionariesDeleteAll(vmiSchedRootP) { record("dictionariesDeleteAll"); }

// No component is ever made here, so the related calls answer with null, zero or nothing.
void *nlExtMMCAllocComponent(vmiSchedRootP, const char *, nlMMCP, const void *, const nlInterceptConfig *, bool) { return nullptr; }
void nlExtMMCConnectPort(const char *, void *, const char *, memDomainP, bool) {}
vmiBusPortP nlExtMMCNextBusPort(void *, vmiBusPortP) { return nullptr; }
uint32_t nlExtMMCReleaseStatus(void *) { return 0; }
uint32_t nlExtMMCVisibility(void *) { return 0; }
void nlExtMMCDestruct(void *) {}

// ---------------------------------------------------------------------------------------------
// Model search and loading, documentation.

void *nlExtLoadModel(const char *path, uint32_t kind, const char *) {
    // A null path is treated like an unknown one, because the map's string key cannot be built
    // from null.
    auto found = path ? fakeBuild.models.find(path) : fakeBuild.models.end();
    // Recorded before the outcome is known, so failed loads show up too. Path "a/cpu" with kind 0
    // gives "load a/cpu 0".
    record(std::string("load ") + (path ? path : "(null)") + " " + std::to_string(kind));
    return found == fakeBuild.models.end() ? nullptr : const_cast<void *>(found->second);
}

const char *nlExtVLNVString(const char *, const char *vendor, const char *library, const char *name,
                            const char *version, uint32_t, bool, bool, bool) {
    // A null part becomes an empty one: library "lib" and name "cpu" alone give the key
    // "/lib/cpu/". The lookup is exact, so the table needs that same key, and a missing version
    // does not select some other one.
    std::string key = std::string(vendor ? vendor : "") + "/" + (library ? library : "") + "/" +
                      (name ? name : "") + "/" + (version ? version : "");
    auto found = fakeBuild.vlnvs.find(key);
    return found == fakeBuild.vlnvs.end() ? nullptr : found->second.c_str();
}

void nlExtVLNVIter(const char *, const char *, const char *, const char *, const char *, uint32_t,
                   void (*)(const char *, const char *, const char *, const char *, const char *, void *),
                   void *) {}
void nlExtModelLoaderFree(void) { record("loaderFree"); }
void nlExtConfigureVmiStubs(void *) { record("configureStubs"); }
// The trailing slash is part of the test, so "/vfs" and "/vfsx/a" are not virtual.
bool nlExtIsVirtualPath(const char *path) { return path && !strncmp(path, "/vfs/", 5); }
void *nlExtDocAddSection(void *parent, const char *title) { return docAdd(parent, 0, title); }
void *nlExtDocAddText(void *parent, const char *text) { return docAdd(parent, 1, text); }
// Joins node, with any siblings it already has, to the end of the list and returns the head. An
// empty list takes node as its head, so callers have to keep the result.
void *nlExtDocAppend(void *first, void *node) {
    if (!first) {
        return node;
    }
    auto *last = static_cast<FakeDoc *>(first);
    while (last->next) {
        last = last->next;
    }
    last->next = static_cast<FakeDoc *>(node);
    return first;
}
// Takes the siblings along too, so pass the head of a list, and pass it once.
void nlExtDocFree(void *first) { docFreeAll(static_cast<FakeDoc *>(first)); }
uint32_t nlExtDocType(void *node) { return static_cast<FakeDoc *>(node)->type; }
const char *nlExtDocText(void *node) { return static_cast<FakeDoc *>(node)->text.c_str(); }
uint32_t nlExtDocFieldOffset(void *) { return 0; }
uint32_t nlExtDocFieldWidth(void *) { return 0; }
void *nlExtDocChild(void *node) { return static_cast<FakeDoc *>(node)->child; }
void *nlExtDocNext(void *node) { return static_cast<FakeDoc *>(node)->next; }

// ---------------------------------------------------------------------------------------------
// Program loading: a program is known when loadedEntries names its path.

ofdObjDescP nlExtReadObjectFile(memDomainP, vmiProcessorP, const char *path, const char *, const char *role,
                                uint32_t flags, const ofdReaderCallbacks *, uint64_t offset, void *) {
    // At most 9 + 8 + 10 + 16 = 43 characters and the terminator are written, which fits the 64
    // bytes.
    char text[64];
    snprintf(text, sizeof text, " flags=0x%x offset=0x%lx", flags, static_cast<unsigned long>(offset));
    // Recorded before the lookup, so an attempt on an unknown program is visible too. A read with
    // no flags at offset 16 ends in " flags=0x0 offset=0x10".
    record(std::string("read ") + role + " " + path + text);
    auto found = fakeBuild.loadedEntries.find(path);
    // Each successful read allocates a descriptor of its own, which the caller gives back through
    // nlExtDeleteObjectFile. Null means the program is unknown.
    return found == fakeBuild.loadedEntries.end() ? nullptr : reinterpret_cast<ofdObjDescP>(new FakeDesc{found->second});
}
// Uses the same table as nlExtReadObjectFile, so a program known to one is known to the other.
ofdObjDescP nlExtReadSymbols(vmiProcessorP, const char *path, const char *, uint64_t, uint32_t) {
    record(std::string("symbols ") + path);
    auto found = fakeBuild.loadedEntries.find(path);
    return found == fakeBuild.loadedEntries.end() ? nullptr : reinterpret_cast<ofdObjDescP>(new FakeDesc{found->second});
}
void nlExtAddSymbol(vmiProcessorP, const char *name, uint64_t, uint64_t, uint32_t, uint32_t) { record(std::string("symbol ") + name); }
bool nlExtReadHeader(const char *, ofdHeaderInfo *) { return false; }
void nlExtDeleteObjectFile(ofdObjDescP desc) { delete reinterpret_cast<FakeDesc *>(desc); }
uint16_t nlExtObjFileArch(ofdObjDescP) { return 243; }
uint32_t nlExtObjFileEndian(ofdObjDescP) { return 1; }
// desc must be a descriptor from one of the two read functions and not yet deleted.
uint64_t nlExtObjFileEntry(ofdObjDescP desc) { return reinterpret_cast<FakeDesc *>(desc)->entry; }
void nlExtInstallReader(const char *name, ofdReaderFn, ofdDebugReaderFn) { record(std::string("reader ") + name); }
void nlExtInstallBuiltinReaders(void) { record("reader ELF"); }

// ---------------------------------------------------------------------------------------------
// Session flags.

void nlExtProcRootApplyExtLibs(nlProcRootP) {}
void nlExtPeripheralApplyExtLibs(nlPeripheralP) {}
void nlExtApplyPostBuild(nlModuleP) { record("postBuild"); }
void nlExtRegisterSet(nlModuleP) { record("registerSet"); }
const char *nlExtProcessorApplication(nlProcessorP) { return "prog.elf"; }
// Steps through one list by a cursor that the caller starts at null. At the end it returns false
// and leaves both outputs untouched. The value points into fakeBuild, so the lists must not change
// while it is in use.
bool nlExtNextFlagValue(nlFlagList list, void **cursor, const char **value) {
    const std::vector<std::string> &values = flagList(list);
    // The cursor holds the next index itself, not an address. For a list of two strings it goes
    // from 0 to 1 to 2, and the call that finds 2 returns false.
    auto index = reinterpret_cast<uintptr_t>(*cursor);
    if (index >= values.size()) {
        return false;
    }
    *value = values[index].c_str();
    *cursor = reinterpret_cast<void *>(index + 1);
    return true;
}

uint32_t nlExtPSEHeaderSize(void) { return 128; }
void *nlExtSchedRootPeripheralGroup(vmiSchedRootP) { return nullptr; }
void nlExtPSEInitialize(vmiProcessorP, const char *, void *, const void *) { record("pseInitialize"); }
void nlExtPSESetNoRecursive(vmiProcessorP, bool) {}
void nlExtPSESetDiagnostics(vmiProcessorP, uint32_t) {}
void nlExtPeripheralFinalise(vmiProcessorP) {}
void nlExtPeripheralDocsRead(nlPeripheralP) {}
void nlExtPSEAddNetViewObject(vmiProcessorP, nlNetPortP) {}
void nlExtPeripheralNetCallbackInstall(vmiProcessorP, nlNetPortConnP, void *, void *) {}
const char *nlExtGetString(memDomainP, uint64_t) { return nullptr; }
