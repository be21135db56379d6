// Scheduler roots and objects: creation and release, the hierarchy of processors, the schedule
// list, iteration and the clocks of processors.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "common/async_state.h"
#include "common/env.h"
#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"
#include "core/pc_core.h"
#include "core/pc_stop.h"
#include "core/pc_ext.h"
#include "core/sched_internal.h"
#include "core/sched_proc.h"
#include "dict/dict.h"
#include "memory/mem_records.h"

namespace {

// Recognises a root's own processor and peripheral groups by their missing parent. A separately
// allocated group passes too for as long as it is unlinked, so the test is meaningful only for
// objects that hang in the tree. Null gives false, which lets callers pass an unchecked parent.
bool isEmbeddedGroup(const pcSchedObject *object) {
    return object && !object->parent && object->kind == PC_SO_GROUP;
}

// Accepts a null processor and hands null on, so the MT predicates can be asked about no processor
// at all. Other functions call pcGetSchedObject directly and need a processor that is bound to an
// object.
pcSchedObject *objectOf(vmiProcessorP processor) {
    return processor ? pcGetSchedObject(processor) : nullptr;
}

// Sets just the fields whose start value is not zero. The rest, above all the null parent that
// isEmbeddedGroup tests, relies on the root having been allocated zeroed. These groups are part of
// the root's memory and are released with it, not through objectFree.
void initEmbeddedGroup(pcSchedRoot *root, pcSchedObject *group) {
    group->kind = PC_SO_GROUP;
    group->root = root;
    group->ips = 1e8L;
    group->finishTime = PC_TIME_NEVER;
}

// The memory comes zeroed, so the new object has no parent, no siblings, no budget and is not
// scheduled. Linking it into a group or the schedule list and binding it to a processor is left to
// the caller.
pcSchedObject *newObject(pcSchedRoot *root, uint32_t kind) {
    auto *o = static_cast<pcSchedObject *>(
        memoryCalloc(root->accounts.objects, sizeof(pcSchedObject), 16));
    o->kind = kind;
    o->root = root;
    o->finishTime = PC_TIME_NEVER;
    o->ips = 1e8L;
    return o;
}

// A rate of zero selects the default of 1e8 instructions per second, so the rate that clock
// conversions divide by is not zero. For example 250 gives 2.5e8, while 0 gives the same rate as
// 100.
long double ipsFromMips(double mips) { return mips != 0 ? (long double)mips * 1e6L : 1e8L; }

// Children are kept sorted by order key, equal keys in insertion order; the root's embedded groups
// list their children newest first.
void insertChild(pcSchedObject *parent, pcSchedObject *child) {
    // Only the links and the parent are set here. The childCounter of the parent is left alone,
    // because callers that merely reorder or move a child must not count it twice.
    child->parent = parent;
    pcSchedObject *after = nullptr;
    // For an embedded group the search is skipped and after stays null, which puts the child at
    // the head whatever its order key is.
    if (!isEmbeddedGroup(parent)) {
        // The scan passes keys equal to the new one and stops at the first larger key. With
        // children keyed 0, 2, 2, a new key 2 lands at the end and a new key 1 lands between 0 and
        // the first 2.
        for (pcSchedObject *c = parent->childHead; c && c->orderKey <= child->orderKey;
             c = c->nextSibling) {
            after = c;
        }
    }
    child->prevSibling = after;
    child->nextSibling = after ? after->nextSibling : parent->childHead;
    if (child->nextSibling) {
        child->nextSibling->prevSibling = child;
    } else {
        parent->childTail = child;
    }
    if (after) {
        after->nextSibling = child;
    } else {
        parent->childHead = child;
    }
}

// Takes the child out of the sibling chain but leaves its parent pointer, its order key and the
// counter of the parent as they were. That makes it the first half of a reorder: unlink, change
// the key, then insertChild again.
void unlinkChild(pcSchedObject *child) {
    pcSchedObject *parent = child->parent;
    ZLK_ASSERT(parent, "expected parent");
    if (child->prevSibling) {
        child->prevSibling->nextSibling = child->nextSibling;
    } else {
        // A child without a previous sibling must be the head of its parent's list. Anything else
        // means that the chain and the parent pointer disagree, and going on would cut off other
        // children.
        ZLK_ASSERT(parent->childHead == child, "unexpected prev sibling");
        parent->childHead = child->nextSibling;
    }
    if (child->nextSibling) {
        child->nextSibling->prevSibling = child->prevSibling;
    } else {
        ZLK_ASSERT(parent->childTail == child, "unexpected next sibling");
        parent->childTail = child->prevSibling;
    }
    child->nextSibling = child->prevSibling = nullptr;
}

// The full removal, for a child that leaves the group for good or until it is activated again. The
// counter also supplies the order key of the next leaf: with keys 0, 1, 2, removing key 1 leaves a
// count of 2, so the next leaf gets key 2 and is placed behind the existing one.
void removeFromObjectList(pcSchedObject *child) {
    pcSchedObject *parent = child->parent;
    unlinkChild(child);
    parent->childCounter--;
    child->parent = nullptr;
}

void forgetObject(pcSchedObject *object) {
    pcSchedRoot *root = object->root;
    for (pcSchedObject **ref : {&root->runningObject, &root->debugObject, &root->previousDebugObject,
                                &root->exitObject, &root->processorGroup.currentMember,
                                &root->peripheralGroup.currentMember}) {
        // One object can stand in several of these pointers at once, for instance as both the
        // running and the debug object, so the loop goes on after a match.
        if (*ref == object) {
            *ref = nullptr;
        }
    }
    if (pcSchedObject *parent = object->parent) {
        for (pcSchedObject **ref : {&parent->currentMember, &parent->runningMember,
                                    &parent->forcedNextMember, &parent->ownLeaf}) {
            if (*ref == object) {
                *ref = nullptr;
            }
        }
    }
}

// Releases a whole subtree, children before their group. Each recursive call unlinks its object
// from this one, which moves childHead on and finally ends the loop, so the head has to be read
// afresh in each round.
void objectFree(pcSchedObject *object) {
    while (object->childHead) {
        objectFree(object->childHead);
    }
    pcSchedRoot *root = object->root;
    if (object->scheduled) {
        // Threads are stopped while the object is still on the schedule list and its memory is
        // still valid. Doing this after the unlinking or the release would leave a running thread
        // with a dangling object.
        if (object->threadCreated) {
            sched::stopAllThreads(root);
        }
        sched::removeFromSchedList(object);
        // Once the last scheduled object is gone the finish check becomes due. addToSchedList
        // clears the flag again when something new is scheduled.
        root->finishCheckPending = root->scheduleHead == nullptr;
    }
    if (object->parent) {
        removeFromObjectList(object);
    }
    forgetObject(object);
    // The processor may have been bound to a different object in the meantime. Its back pointer is
    // cleared just when it still names this one, so that a newer binding survives.
    if (object->processor && pcGetSchedObject(object->processor) == object) {
        pcSetSchedObject(object->processor, nullptr);
    }
    // The size passed here has to match the one newObject allocated with, since the account is
    // told the size on release.
    memoryFree(root->accounts.objects, object, sizeof(pcSchedObject));
}

// Region records live in the bucketed "root other" pool: the memory model returns them one by
// one when its domains are deleted, which the runtime pool would refuse.
void createAccounts(pcSchedRoot *root) {
    // Works on whichever root it is given, which lets pcSchedRootNew run it on a temporary one. It
    // needs the three pool pointers to be filled in beforehand.
    pcSchedAccounts &a = root->accounts;
    // Each row ties an account slot to its name and pool. The array length is fixed by
    // PC_SCHED_ACCOUNT_COUNT, so an account added to the count without a row here would leave a
    // zeroed row, and the loop below would write through its null slot.
    struct {
        memoryAccountP *slot;
        const char *name;
        memoryPoolP pool;
    } const rows[PC_SCHED_ACCOUNT_COUNT] = {
        {&a.objects, "objects", root->otherPool},     {&a.events, "events", root->otherPool},
        {&a.procRT, "procRT", root->runtimePool},     {&a.procOther, "procOther", root->otherPool},
        {&a.memDict, "memDict", root->otherPool},     {&a.memDomain, "memDomain", root->otherPool},
        {&a.memRegion, "memRegion", root->otherPool}, {&a.memAttrs, "memAttrs", root->otherPool},
        {&a.memRange, "memRange", root->otherPool},   {&a.memPage, "memPage", root->otherPool},
        {&a.memCB, "memCB", root->otherPool},         {&a.memDevice, "memDevice", root->otherPool},
        {&a.memRace, "memRace", root->otherPool},     {&a.memHash, "memHash", root->otherPool},
        {&a.memWatch, "memWatch", root->otherPool},   {&a.memGroup, "memGroup", root->otherPool},
        {&a.oss, "oss", root->otherPool},             {&a.pse, "pse", root->otherPool},
        {&a.pseHandle, "pseHandle", root->otherPool}, {&a.amDict, "amDict", root->otherPool},
        {&a.amBlock, "amBlock", root->blockPool},     {&a.amXRef, "amXRef", root->otherPool},
        {&a.amMap, "amMap", root->otherPool},         {&a.amWBFrag, "amWBFrag", root->otherPool},
        {&a.amFBytes, "amFBytes", root->otherPool},
    };
    for (const auto &row : rows) {
        *row.slot = memoryAccountCreate(row.pool, row.name);
    }
}

// Builds two smaller tables that hold copies of the account handles, one for the memory model and
// one for the am accounts. Being copies, they do not follow later changes to root->accounts, so
// this runs after the accounts are complete. Some fields carry other names than their source:
// asids takes memRange and dictLinks takes memDict.
void makeAccountViews(pcSchedRoot *root) {
    const pcSchedAccounts &a = root->accounts;
    auto *mem = static_cast<memAccounts *>(memoryCalloc(a.objects, sizeof(memAccounts), 8));
    mem->domains = a.memDomain;
    mem->regions = a.memRegion;
    mem->attrs = a.memAttrs;
    mem->dictLinks = a.memDict;
    mem->asids = a.memRange;
    mem->devices = a.memDevice;
    mem->hashTables = a.memHash;
    mem->pages = a.memPage;
    mem->callbacks = a.memCB;
    root->memAccountView = mem;
    auto *am = static_cast<amAccounts *>(memoryCalloc(a.objects, sizeof(amAccounts), 8));
    am->dict = a.amDict;
    am->block = a.amBlock;
    am->xref = a.amXRef;
    am->map = a.amMap;
    am->wbFrag = a.amWBFrag;
    am->fBytes = a.amFBytes;
    root->amAccountView = am;
}

// An empty list is a head whose links point at itself, not a zeroed one. The links hold the
// address of the head, so this must run on the root in its final place and the head must not be
// copied afterwards.
void initListHead(decltype(pcSchedRoot::triggeredWatchpoints) &head) {
    head.owner = nullptr;
    head.next = head.prev = &head;
}

// The clock object of a processor: its MT group for a member, the first scheduled object inside
// a group, its own object otherwise.
pcSchedObject *clockObject(vmiProcessorP processor) {
    // The result is used without a check here and by the clock functions, so the processor must be
    // bound to an object.
    pcSchedObject *o = pcGetSchedObject(processor);
    // Members of an MT group take turns on one clock, so the parent stands for each of them. This
    // test comes first and therefore also covers the group's leaves.
    if (o->parent && o->parent->threadCount) {
        return o->parent;
    }
    if (o->kind == PC_SO_GROUP) {
        // Walks the schedule list rather than the children, so the answer follows schedule order.
        // The leaves of an MT group are not put on that list by pcSchedLeafNew, so such a group
        // normally finds no one else and falls through to itself.
        for (pcSchedObject *s = o->root->scheduleHead; s; s = s->nextScheduled) {
            if (s != o && sched::isWithin(s, o)) {
                return s;
            }
        }
    }
    return o;
}

// One step of a depth-first walk that meets a group before its children. If top holds group A with
// A1 and A2, followed by B, the steps give A, A1, A2, B and then null. Objects without a processor
// are returned too; pcGetNextInOrder filters them.
pcSchedObject *nextInOrderRaw(pcSchedObject *top, pcSchedObject *x) {
    if (x->kind == PC_SO_GROUP && x->childHead) {
        return x->childHead;
    }
    // Climbs until some ancestor has a next sibling. Stopping at top keeps the walk inside the
    // subtree, since otherwise it would go on into the siblings of top.
    while (x && x != top) {
        if (x->nextSibling) {
            return x->nextSibling;
        }
        x = x->parent;
    }
    return nullptr;
}

// Steps over siblings that have no processor, such as the own leaf of an MT group, which is
// created with a null one. It stays on one level and does not descend into what it skips. A null
// start gives null.
pcSchedObject *skipNoProcessor(pcSchedObject *o, bool forward) {
    while (o && !o->processor) {
        o = forward ? o->nextSibling : o->prevSibling;
    }
    return o;
}

void iterDescendants(pcSchedObject *group, pcSchedObjectFn fn, void *user) {
    for (pcSchedObject *c = group->childHead; c;) {
        pcSchedObject *next = c->nextSibling;
        if (c->processor) {
            fn(c, user);
        }
        // The kind is read after the callback has run, so the callback must leave the visited
        // object allocated. A group without a processor is not reported itself, but its members
        // still are.
        if (c->kind == PC_SO_GROUP) {
            iterDescendants(c, fn, user);
        }
        c = next;
    }
}

// Given a leaf, it visits just that leaf; given a group, it visits the leaves at any depth below
// it. Leaves without a processor are passed over, so callbacks can rely on object->processor being
// set.
void iterLeaves(pcSchedObject *object, pcSchedObjectFn fn, void *user) {
    if (object->kind == PC_SO_LEAF) {
        if (object->processor) {
            fn(object, user);
        }
        return;
    }
    for (pcSchedObject *c = object->childHead; c;) {
        // Taken before the callback can run, so the walk no longer needs c afterwards. The saved
        // sibling itself has to stay linked and allocated.
        pcSchedObject *next = c->nextSibling;
        iterLeaves(c, fn, user);
        c = next;
    }
}

// Carries a processor callback and its argument through the single user pointer of an object
// callback. Callers keep it on their stack, which works because the walks finish before they
// return.
struct ProcIter {
    pcProcessorIterFn fn;
    void *user;
};

void callProcIter(pcSchedObject *object, void *user) {
    auto *it = static_cast<ProcIter *>(user);
    it->fn(object->processor, it->user);
}

vmiProcessorP nextProcessorBelow(pcSchedObject *top, vmiProcessorP previous) {
    pcSchedObject *o = pcGetNextInOrder(top, previous ? pcGetSchedObject(previous) : nullptr);
    return o ? o->processor : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Inside the scheduler.

namespace sched {

// Snaps a time to the nearest multiple of the precision. With a precision of 1e-9 and a reciprocal
// of 1e9, a time of 0.0012345678 becomes 1234567.8, then 1234568, then 0.001234568. It needs the
// values set by pcSchedRootSetTimePrecision.
long double roundTime(const pcSchedRoot *root, long double t) {
    return rintl(t * root->reciprocal) * root->precision;
}

// Inserts the object in front of before, or at the tail when before is null. The object must not
// be on the list already, since its old links are overwritten. The callers in this file pass the
// head, so the newest object comes first.
void addToSchedList(pcSchedObject *object, pcSchedObject *before) {
    pcSchedRoot *root = object->root;
    object->nextScheduled = before;
    object->prevScheduled = before ? before->prevScheduled : root->scheduleTail;
    if (object->prevScheduled) {
        object->prevScheduled->nextScheduled = object;
    } else {
        root->scheduleHead = object;
    }
    if (before) {
        before->prevScheduled = object;
    } else {
        root->scheduleTail = object;
    }
    object->scheduled = true;
    root->scheduleCount++;
    // Without a thread limit the parallel flag is left untouched. With one, a single scheduled
    // object gains nothing from parallel running, so the flag goes up with the second.
    if (root->threadLimit) {
        root->parallel = root->scheduleCount > 1;
    }
    root->finishCheckPending = false;
}

void removeFromSchedList(pcSchedObject *object) {
    pcSchedRoot *root = object->root;
    if (object->prevScheduled) {
        object->prevScheduled->nextScheduled = object->nextScheduled;
    } else {
        ZLK_ASSERT(root->scheduleHead == object, "unexpected prev sibling");
        root->scheduleHead = object->nextScheduled;
    }
    if (object->nextScheduled) {
        object->nextScheduled->prevScheduled = object->prevScheduled;
    } else {
        ZLK_ASSERT(root->scheduleTail == object, "unexpected next sibling");
        root->scheduleTail = object->prevScheduled;
    }
    // The processor group uses currentMember as its cursor into the schedule list. It moves on to
    // the following object while the link is still there; when the tail is removed it becomes
    // null.
    if (root->processorGroup.currentMember == object) {
        root->processorGroup.currentMember = object->nextScheduled;
    }
    // The links are cleared last, because the cursor and both neighbours above still read them.
    object->nextScheduled = object->prevScheduled = nullptr;
    object->scheduled = false;
    root->scheduleCount--;
}

// An object without a processor has nothing to run and counts as halted.
pcStopReason objectStopReason(const pcSchedObject *object) {
    return object->processor ? pcGetStopReason(object->processor) : PC_SR_HALT;
}

// Climbs from the object towards the root, so an object is within itself and within each group
// above it. A null context places no limit and accepts everything.
bool isWithin(const pcSchedObject *object, const pcSchedObject *context) {
    if (!context) {
        return true;
    }
    for (const pcSchedObject *o = object; o; o = o->parent) {
        if (o == context) {
            return true;
        }
    }
    return false;
}

// Covers the processor group only; leaves in the peripheral group are not visited.
void forEachLeafProcessor(pcSchedRoot *root, pcProcessorIterFn fn, void *user) {
    ProcIter it{fn, user};
    iterLeaves(&root->processorGroup, callProcIter, &it);
}

} // namespace sched

// ---------------------------------------------------------------------------------------------
// Creation and release.

pcSchedRoot *pcSchedRootNew(void *platformRoot, void *object1, void *object2) {
    pcJumpCacheInit();
    // The pools come first because each account is created on one of them, and the accounts come
    // before the root because the root is itself allocated from one.
    memoryPoolP runtimePool = memoryPoolCreate("root-runtime", 0x10000);
    memoryPoolP otherPool = memoryPoolCreate("root other", 0);
    memoryPoolSetBucket(otherPool, 256);
    memoryPoolP blockPool = memoryPoolCreate("code blocks", 0);
    memoryPoolSetBucket(blockPool, 256);

    // The root is charged to its own objects account, which does not exist until createAccounts
    // has run. A temporary root on the stack breaks this circle: it receives the pools and
    // accounts, and the real root then copies them.
    pcSchedRoot scratch{};
    scratch.runtimePool = runtimePool;
    scratch.otherPool = otherPool;
    scratch.blockPool = blockPool;
    createAccounts(&scratch);
    auto *root = static_cast<pcSchedRoot *>(
        memoryCalloc(scratch.accounts.objects, sizeof(pcSchedRoot), 16));
    root->runtimePool = runtimePool;
    root->otherPool = otherPool;
    root->blockPool = blockPool;
    root->accounts = scratch.accounts;
    makeAccountViews(root);

    root->platformRoot = platformRoot;
    root->platformObjects[0] = object1;
    root->platformObjects[1] = object2;
    // From here on the root is at its final address, which the groups store as their back pointer
    // and the list heads below store as links.
    initEmbeddedGroup(root, &root->processorGroup);
    initEmbeddedGroup(root, &root->peripheralGroup);
    root->sliceSize = 0.001L;
    root->requestedSliceSize = 0.001L;
    // The stop times start at the never value, so that taking the smaller of a time and a limit,
    // as pcGetProcessorClocksUntilTime does, has no effect until a real limit is set.
    root->stopTime = PC_TIME_NEVER;
    root->requestedSimStopTime = PC_TIME_NEVER;
    root->effectiveSimStopTime = PC_TIME_NEVER;
    root->dbgStopTime = PC_TIME_NEVER;
    // Nothing is scheduled yet, so the check starts out pending, the same state objectFree
    // restores when the list runs empty.
    root->finishCheckPending = true;
    root->hotBlockCount = iGetEnvUns32(CORVANE_DBG_HOT);
    // Sets the precision and reciprocal that roundTime multiplies by; both are zero until then,
    // and each rounded time would come out as zero.
    pcSchedRootSetTimePrecision(root, 1e-9L);
    // Bit 0 of the variable switches the trace on, so 1 and 3 enable it while 2 does not.
    root->quantumSizeTrace = iGetEnvUns32(CORVANE_DBG_SCHED) & 1;
    initListHead(root->triggeredWatchpoints);
    initListHead(root->globalWatchpoints);
    root->sharedData = pcExtNewSharedTable(root->accounts.oss);
    root->name = svNew(32);
    return root;
}

// Tears down in the reverse sense of creation: the objects go first, then events and other data
// held by the root, then the root itself, and the pools last. The root pointer and everything
// allocated from its accounts are invalid afterwards.
void pcSchedRootFree(pcSchedRoot *root) {
    if (root->sharedData) {
        pcExtFreeSharedTable(root->accounts.oss, root->sharedData);
        root->sharedData = nullptr;
    }
    if (iGetEnvUns32(CORVANE_DBG_THREAD) & 4) {
        // The names are matched to the suspend counters by position. A reason added or moved in
        // the enumeration needs the same change here, or the report would print a wrong name or a
        // null string.
        static const char *const names[PCTSR_COUNT] = {
            "PCTSR_ATOMIC_ASYNC",    "PCTSR_ATOMIC_SYNC",    "PCTSR_MEMORY_RD",
            "PCTSR_MEMORY_WR",       "PCTSR_ASID",           "PCTSR_MORPH",
            "PCTSR_MORPH_ALIAS",     "PCTSR_MORPH_SETMODE",  "PCTSR_MORPH_BLOCKMASK",
            "PCTSR_MORPH_STOP_NEXT", "PCTSR_INTERRUPT",      "PCTSR_TRACE_ON_OFF",
            "PCTSR_TIMER_NEW_OLD",   "PCTSR_ICOUNT",         "PCTSR_EVENT",
            "PCTSR_VMI_SYNC",        "PCTSR_VMI_SYNC_OR_SELF", "PCTSR_EXIT",
            "PCTSR_HALT_RACE",       "PCTSR_TRACE_BUFFER",
        };
        for (uint32_t i = 0; i < PCTSR_COUNT; i++) {
            if (root->suspendCounts[i]) {
                iPrintf("    REASON %-25s : %u\n", names[i], root->suspendCounts[i]);
            }
        }
    }
    // objectFree unlinks what it releases, so the head is read again each time until the group is
    // empty.
    while (root->processorGroup.childHead) {
        objectFree(root->processorGroup.childHead);
    }
    // Has to be noted before the loop, because the group is empty afterwards and could no longer
    // tell whether there had been any peripherals.
    bool hadPeripherals = root->peripheralGroup.childHead != nullptr;
    while (root->peripheralGroup.childHead) {
        objectFree(root->peripheralGroup.childHead);
    }
    // The event and thread primitives are destroyed only where their flags say that they were set
    // up, since a root may be released without ever having used them.
    if (root->eventSyncInitialised) {
        tosMutexDestroy(&root->eventMutex);
        tosCondDestroy(&root->eventCond);
    }
    if (root->threadSyncInitialised) {
        tosMutexDestroy(&root->threadMutex);
        tosCondDestroy(&root->goCond);
        tosCondDestroy(&root->doneCond);
    }
    // Comes after the objects have been released, and the assertion then confirms that the counter
    // has returned to zero.
    sched::deleteAllEvents(root);
    ZLK_ASSERT(root->eventCount == 0, "%u events still allocated", root->eventCount);
    if (root->platformData) {
        pcExtFreePlatformData(root->platformData);
        root->platformData = nullptr;
    }
    if (hadPeripherals) {
        pcExtFreeEvents(root);
    }
    svOld(root->name);
    if (root->quantumTraceFile) {
        memoryStrFree(root->accounts.objects, root->quantumTraceFile);
    }
    if (root->affinityTable) {
        memoryFree(root->accounts.objects, root->affinityTable,
                   root->affinityLength * sizeof(uint32_t));
    }
    pcUninstallSignalHandlersRoot(root);
    // The pool pointers are copied to the stack because the root lives in one of those pools and
    // is released before they are deleted.
    memoryPoolP pools[3] = {root->runtimePool, root->otherPool, root->blockPool};
    memoryFree(root->accounts.objects, root->memAccountView, sizeof(memAccounts));
    memoryFree(root->accounts.objects, root->amAccountView, sizeof(amAccounts));
    memoryFree(root->accounts.objects, root, sizeof(pcSchedRoot));
    for (memoryPoolP pool : pools) {
        memoryPoolDelete(pool);
    }
}

// Creates a leaf and makes it runnable in one of two ways, depending on the parent. Its order key
// is the parent's current count, so in a sorted group whose children are keyed 0 and 1 the new
// leaf gets 2 and goes to the end. A null processor is allowed and leaves the leaf unbound.
pcSchedObject *pcSchedLeafNew(pcSchedObject *parent, vmiProcessorP processor, double mips) {
    pcSchedRoot *root = parent->root;
    pcSchedObject *leaf = newObject(root, PC_SO_LEAF);
    leaf->processor = processor;
    leaf->orderKey = parent->childCounter;
    leaf->ips = ipsFromMips(mips);
    if (processor) {
        pcSetSchedObject(processor, leaf);
    }
    insertChild(parent, leaf);
    parent->childCounter++;
    // Peripherals and members of an MT group run as the current member of their group and stay off
    // the schedule list; the first one created becomes current. Other leaves are scheduled on
    // their own, at the head.
    if (parent == &root->peripheralGroup || parent->threadCount) {
        if (!parent->currentMember) {
            parent->currentMember = leaf;
        }
    } else {
        sched::addToSchedList(leaf, root->scheduleHead);
    }
    return leaf;
}

// A thread count of zero makes a plain group that only holds others and is not scheduled itself. A
// nonzero count makes an MT group, which is scheduled as one unit and gets a leaf of its own
// without a processor. The order key comes from the caller instead of the parent's counter.
pcSchedObject *pcSchedGroupNew(pcSchedObject *parent, vmiProcessorP processor,
                               uint32_t threadCount, uint32_t orderKey, double mips) {
    pcSchedRoot *root = parent->root;
    pcSchedObject *group = newObject(root, PC_SO_GROUP);
    group->processor = processor;
    group->orderKey = orderKey;
    group->ips = ipsFromMips(mips);
    if (processor) {
        pcSetSchedObject(processor, group);
    }
    insertChild(parent, group);
    parent->childCounter++;
    if (threadCount) {
        // Has to be set before the own leaf is created. pcSchedLeafNew looks at it to decide that
        // the leaf is a member and does not belong on the schedule list.
        group->threadCount = threadCount;
        sched::addToSchedList(group, root->scheduleHead);
        // As the first leaf in the group it also becomes the current member. pcSetProcessorParent
        // puts it back in that role when the current member moves away.
        group->ownLeaf = pcSchedLeafNew(group, nullptr, 0);
        // Takes back the count for the own leaf, so that it uses up no index. The first real
        // member then gets key 0 like the own leaf and is placed behind it, as equal keys keep
        // insertion order.
        group->childCounter--;
    }
    return group;
}

// Prepares a leaf for a thread of a peripheral program, with the rate of the program's object. It
// is bound to its processor but belongs to no group yet, so walks do not reach it until
// pcSchedPSEActivate links it.
pcSchedObject *pcSchedPSENew(vmiProcessorP program, vmiProcessorP thread) {
    pcSchedObject *programObject = pcGetSchedObject(program);
    pcSchedObject *group = programObject->parent;
    pcSchedObject *leaf = newObject(programObject->root, PC_SO_LEAF);
    leaf->processor = thread;
    leaf->orderKey = group->childCounter;
    leaf->ips = programObject->ips;
    pcSetSchedObject(thread, leaf);
    return leaf;
}

// The leaf must come from pcSchedPSENew or have been deactivated, because linking it a second time
// would corrupt the sibling chain. It joins the group of the program's object, which must itself
// be linked.
void pcSchedPSEActivate(vmiProcessorP program, vmiProcessorP thread) {
    pcSchedObject *group = pcGetSchedObject(program)->parent;
    pcSchedObject *leaf = pcGetSchedObject(thread);
    insertChild(group, leaf);
    group->childCounter++;
    if (!group->currentMember) {
        group->currentMember = leaf;
    }
}

// The counterpart of pcSchedPSEActivate. The leaf stays allocated and bound to its processor, so
// it can be activated again.
void pcSchedPSEDeactivate(vmiProcessorP thread) {
    pcSchedObject *leaf = pcGetSchedObject(thread);
    // Read before the removal, which sets the parent pointer of the leaf to null.
    pcSchedObject *group = leaf->parent;
    removeFromObjectList(leaf);
    if (group->currentMember == leaf) {
        // The new head takes over, or null when the group has become empty; the next activation
        // then fills the place again.
        group->currentMember = group->childHead;
    }
}

void pcSchedObjectFree(pcSchedObject *object) {
    if (object) {
        objectFree(object);
    }
}

// ---------------------------------------------------------------------------------------------
// Hierarchy.

void pcSetProcessorParent(vmiProcessorP processor, vmiProcessorP parent) {
    pcSchedObject *o = pcGetSchedObject(processor);
    pcSchedRoot *root = o->root;
    // A null parent stands for the top level, which is the root's processor group. If the object
    // is there already, the comparison below ends the call.
    pcSchedObject *to = parent ? pcGetSchedObject(parent) : &root->processorGroup;
    if (o->parent == to) {
        return;
    }
    pcSchedObject *from = o->parent;
    // The current member of an MT group is about to leave, and the group must not keep pointing at
    // it. The own leaf takes over both its position and its role.
    if (from && from->threadCount && from->currentMember == o && from->ownLeaf) {
        pcSchedObject *own = from->ownLeaf;
        unlinkChild(own);
        // With the key of the leaving member the own leaf is sorted in directly behind its equals,
        // so the turn order of the remaining members is kept.
        own->orderKey = o->orderKey;
        insertChild(from, own);
        from->currentMember = own;
        // Applies when a slice is still in progress, as the nonzero budget shows, and the
        // migration succeeds. The destination group is then marked for a restart.
        if (o->budget && pcMigrateMT(processor)) {
            to->restartPending = true;
        }
    }
    if (from) {
        unlinkChild(o);
    }
    // The object keeps its old order key and is sorted into the new group by it, unless the target
    // is the top level, where it goes to the head.
    insertChild(to, o);
    pcSetProcessorParentRaw(processor, parent);
}

void pcSetProcessorSMPIndex(vmiProcessorP processor, uint32_t index) {
    pcSchedObject *o = pcGetSchedObject(processor);
    // Top-level objects are not sorted by key, so an index means nothing there and is ignored. An
    // unchanged index returns early, which keeps the object's place among equal keys.
    if (!o->parent || isEmbeddedGroup(o->parent) || o->orderKey == index) {
        return;
    }
    pcSchedObject *parent = o->parent;
    // The list is sorted by key, so the object is taken out before the key changes and sorted in
    // again. Among keys 0, 1, 2, giving the first one index 2 moves it to the end.
    unlinkChild(o);
    o->orderKey = index;
    insertChild(parent, o);
}

// Reports 0 for unlinked and top-level processors whatever key they hold, matching
// pcSetProcessorSMPIndex, which refuses to set one there.
uint32_t pcGetProcessorSMPIndex(vmiProcessorP processor) {
    pcSchedObject *o = pcGetSchedObject(processor);
    return !o->parent || isEmbeddedGroup(o->parent) ? 0 : o->orderKey;
}

// A top-level processor gets null as well, since the embedded groups are set up without a
// processor.
vmiProcessorP pcGetProcessorParentGroup(vmiProcessorP processor) {
    pcSchedObject *p = pcGetSchedObject(processor)->parent;
    return p ? p->processor : nullptr;
}

vmiProcessorP pcGetProcessorChild(vmiProcessorP processor) {
    pcSchedObject *c = skipNoProcessor(pcGetSchedObject(processor)->childHead, true);
    return c ? c->processor : nullptr;
}

vmiProcessorP pcGetProcessorPrevSibling(vmiProcessorP processor) {
    pcSchedObject *c = skipNoProcessor(pcGetSchedObject(processor)->prevSibling, false);
    return c ? c->processor : nullptr;
}

vmiProcessorP pcGetProcessorNextSibling(vmiProcessorP processor) {
    pcSchedObject *c = skipNoProcessor(pcGetSchedObject(processor)->nextSibling, true);
    return c ? c->processor : nullptr;
}

vmiProcessorP pcGetProcessorActiveSibling(vmiProcessorP processor) {
    pcSchedObject *o = pcGetSchedObject(processor);
    if (o->parent && o->parent->threadCount && o->parent->currentMember) {
        // The current member can be the own leaf, which has no processor, so the result may be
        // null even though the argument was a valid member.
        return o->parent->currentMember->processor;
    }
    return processor;
}

bool pcIsMTGroup(vmiProcessorP processor) {
    pcSchedObject *o = objectOf(processor);
    return o && o->kind == PC_SO_GROUP && o->threadCount;
}

bool pcIsMTGroupMember(vmiProcessorP processor) {
    pcSchedObject *o = objectOf(processor);
    return o && o->parent && o->parent->threadCount;
}

// Adds 1 for a leaf and 2 for a part of an MT group. A plain group gives 0, a plain leaf 1, an MT
// group 2 and a leaf inside one 3.
uint32_t pcGetProcessorSMPCpuType(vmiProcessorP processor) {
    return (pcIsLeaf(processor) ? 1 : 0) +
           (pcIsMTGroup(processor) || pcIsMTGroupMember(processor) ? 2 : 0);
}

// The search starts with the processor itself, because the first step of pcGetNextHierProcessor
// returns it, and ends at the first match.
vmiProcessorP getDescendantByUID(vmiProcessorP processor, uint32_t uid) {
    for (vmiProcessorP p = pcGetNextHierProcessor(processor, nullptr); p;
         p = pcGetNextHierProcessor(processor, p)) {
        if (pcGetUID(p) == uid) {
            return p;
        }
    }
    return nullptr;
}

// Hides the embedded groups, so callers see a top-level object as having no parent. An unlinked
// object gives null too.
pcSchedObject *pcSchedObjectGetParent(pcSchedObject *object) {
    return isEmbeddedGroup(object->parent) ? nullptr : object->parent;
}

pcSchedObject *pcSchedObjectGetChild(pcSchedObject *object) {
    return skipNoProcessor(object->childHead, true);
}

pcSchedObject *pcSchedObjectGetPrevSibling(pcSchedObject *object) {
    return skipNoProcessor(object->prevSibling, false);
}

pcSchedObject *pcSchedObjectGetNextSibling(pcSchedObject *object) {
    return skipNoProcessor(object->nextSibling, true);
}

// Follows the first child down to a leaf. It does not skip leaves without a processor, so for an
// MT group the result can be the own leaf. An empty group on the way trips the assertion.
pcSchedObject *pcSchedObjectGetFirstLeaf(pcSchedObject *object) {
    while (object->kind == PC_SO_GROUP) {
        ZLK_ASSERT(object->childHead, "pcSchedObjectGetFirstLeaf(%s) : Group has no child head",
                   object->processor ? pcGetName(object->processor) : "(root)");
        object = object->childHead;
    }
    return object;
}

vmiProcessorP pcSchedObjectGetProcessor(pcSchedObject *object) { return object->processor; }

pcSchedObject *pcSchedObjectGetGroup(pcSchedObject *object) {
    return object->kind == PC_SO_GROUP ? object : nullptr;
}

vmiProcessorP pcSchedGroupGetProcessor(pcSchedObject *group) { return group->processor; }

pcSchedRoot *pcSchedObjectGetRoot(pcSchedObject *object) { return object->root; }

// Visits the direct children only. The next sibling is saved before the callback, so the callback
// may release or move the child it is given, but not the one after it.
void pcIterAllChildrenObject(pcSchedObject *group, pcSchedObjectFn fn, void *user) {
    for (pcSchedObject *c = group->childHead; c;) {
        pcSchedObject *next = c->nextSibling;
        if (c->processor) {
            fn(c, user);
        }
        c = next;
    }
}

void pcIterAllDescendantsObject(pcSchedObject *group, pcSchedObjectFn fn, void *user) {
    iterDescendants(group, fn, user);
}

void pcIterAllLeafGroup(pcSchedObject *group, pcSchedObjectFn fn, void *user) {
    iterLeaves(group, fn, user);
}

void pcIterAllLeafObject(pcSchedObject *object, pcSchedObjectFn fn, void *user) {
    iterLeaves(object, fn, user);
}

void pcIterAllChildrenProcessor(vmiProcessorP processor, pcProcessorIterFn fn, void *user) {
    ProcIter it{fn, user};
    pcIterAllChildrenObject(pcGetSchedObject(processor), callProcIter, &it);
}

void pcIterAllDescendantsProcessor(vmiProcessorP processor, pcProcessorIterFn fn, void *user) {
    ProcIter it{fn, user};
    iterDescendants(pcGetSchedObject(processor), callProcIter, &it);
}

// The processor itself comes first, followed by everything below it, with each group ahead of its
// members.
void pcIterAllProcessors(vmiProcessorP processor, pcProcessorIterFn fn, void *user) {
    fn(processor, user);
    pcIterAllDescendantsProcessor(processor, fn, user);
}

// A null previous starts at the first child, so top itself is not returned. Objects without a
// processor are stepped over, but the walk still descends into their children.
pcSchedObject *pcGetNextInOrder(pcSchedObject *top, pcSchedObject *previous) {
    pcSchedObject *o = previous ? nextInOrderRaw(top, previous) : top->childHead;
    while (o && !o->processor) {
        o = nextInOrderRaw(top, o);
    }
    return o;
}

vmiProcessorP pcGetNextProcessorInOrder(pcSchedRoot *root, vmiProcessorP previous) {
    return nextProcessorBelow(&root->processorGroup, previous);
}

vmiProcessorP pcGetNextPSEInOrder(pcSchedRoot *root, vmiProcessorP previous) {
    return nextProcessorBelow(&root->peripheralGroup, previous);
}

// Unlike pcGetNextInOrder, this walk includes its starting point: first the processor itself, then
// its descendants, then null. Passing each result back as previous continues the walk, so no
// iterator state is kept.
vmiProcessorP pcGetNextHierProcessor(vmiProcessorP processor, vmiProcessorP previous) {
    if (!previous) {
        return processor;
    }
    pcSchedObject *top = pcGetSchedObject(processor);
    pcSchedObject *o =
        pcGetNextInOrder(top, previous == processor ? nullptr : pcGetSchedObject(previous));
    return o ? o->processor : nullptr;
}

vmiProcessorP pcGetNextLeafProcessor(vmiProcessorP processor, vmiProcessorP previous) {
    vmiProcessorP p = previous;
    do {
        p = pcGetNextHierProcessor(processor, p);
    } while (p && pcGetSchedObject(p)->kind != PC_SO_LEAF);
    return p;
}

// Searches the processor group in tree order and returns the first match. Peripherals are not
// searched, and processors without a name are passed over.
vmiProcessorP pcGetProcessorByName(pcSchedRoot *root, const char *name) {
    for (vmiProcessorP p = pcGetNextProcessorInOrder(root, nullptr); p;
         p = pcGetNextProcessorInOrder(root, p)) {
        const char *n = pcGetName(p);
        if (n && !strcmp(n, name)) {
            return p;
        }
    }
    return nullptr;
}

vmiProcessorP pcGetProcessorForCPUId(pcSchedRoot *root, uint32_t id) {
    for (vmiProcessorP p = pcGetNextProcessorInOrder(root, nullptr); p;
         p = pcGetNextProcessorInOrder(root, p)) {
        if (pcGetCPUId(p) == id) {
            return p;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Clocks.

double pcGetProcessorIPS(vmiProcessorP processor) { return (double)clockObject(processor)->ips; }

// Takes the rate of the object itself, without the detour through clockObject that
// pcGetProcessorIPS makes. For a member of an MT group the two can differ.
double pcSchedObjectGetIPS(pcSchedObject *object) { return (double)object->ips; }

uint64_t pcGetProcessorClocks(vmiProcessorP processor) {
    pcSchedObject *c = clockObject(processor);
    // The clock object may be a group without a processor of its own, which has no counter to read
    // and reports 0.
    return c->processor ? pcGetExactICount(c->processor) : 0;
}

long double pcGetProcessorTime(vmiProcessorP processor) {
    pcSchedObject *c = clockObject(processor);
    return c->processor ? pcGetLocalTime(c->processor) : 0;
}

uint64_t pcGetProcessorClocksUntilTime(vmiProcessorP processor, long double time) {
    pcSchedObject *c = clockObject(processor);
    // Nothing runs beyond the root's stop time, so a later time is cut down to it before it is
    // converted.
    long double t = time < c->root->stopTime ? time : c->root->stopTime;
    // The small amount added to the time keeps a product that falls just short of a whole number
    // from being truncated to one less. At 1e8 instructions per second, 1e-6 seconds becomes
    // 100.00005 and gives 100; with 40 already executed, 60 remain.
    uint64_t target = (uint64_t)truncl((t + 5e-13L) * c->ips);
    uint64_t count = c->processor ? pcGetExactICount(c->processor) : 0;
    // A time that has already passed gives 0; the unsigned subtraction would otherwise wrap to a
    // huge count.
    return target > count ? target - count : 0;
}

// Turns a delay into instructions to skip at the rate of the clock object. At 1e8 per second, 2e-6
// seconds adds 200.
void pcAddProcessorDelay(vmiProcessorP processor, long double seconds) {
    long double ips = clockObject(processor)->ips;
    pcAddSkipCount(processor, (uint64_t)truncl(seconds * ips + 5e-13L), false);
}

// The reverse conversion: 200 skipped instructions at a rate of 1e8 give 2e-6 seconds. It has to
// use the same clock object as pcAddProcessorDelay for the two to agree.
long double pcGetProcessorDelay(vmiProcessorP processor) {
    return (long double)pcGetSkipCount(processor, 0) / clockObject(processor)->ips;
}

// Works out an instruction count on top of base, in a way that depends on the object. A leaf adds
// nothing, an MT group adds the progress of its running member, and a plain group adds the counts
// of its direct children.
uint64_t pcSchedObjectGetICount(pcSchedObject *object, uint64_t base) {
    if (object->kind == PC_SO_LEAF) {
        return base;
    }
    if (object->threadCount && object->ownLeaf) {
        pcSchedObject *m = object->runningMember;
        if (m && m->processor) {
            // Only what the member has executed since it was started counts. With a base of 1000,
            // a counter at 5300 and a start value of 5000, the result is 1300.
            return base + pcGetExactICount(m->processor) - object->memberCountAtStart;
        }
        // No member is running, or the own leaf is, and neither has a counter to add.
        return base;
    }
    uint64_t sum = base;
    for (pcSchedObject *c = object->childHead; c; c = c->nextSibling) {
        if (c->processor) {
            sum += pcGetExactICount(c->processor);
        }
    }
    return sum;
}

uint64_t pcSchedObjectGetEndSlice(pcSchedObject *object) { return object->budget; }

long double pcSchedGetQuantumStartTime(vmiProcessorP processor) {
    return pcGetSchedObject(processor)->root->quantumStart;
}

long double pcSchedGetQuantumEndTime(vmiProcessorP processor) {
    return pcGetSchedObject(processor)->root->sliceEnd;
}

// ---------------------------------------------------------------------------------------------
// Accessors.

pcSchedObject *pcSchedRootGetGroup(pcSchedRoot *root) { return &root->processorGroup; }
pcSchedObject *pcSchedRootGetPSEGroup(pcSchedRoot *root) { return &root->peripheralGroup; }
i86PlatformData *pcSchedGetPlatformData(pcSchedRoot *root) { return root->platformData; }
i86PlatformData *pcSchedGroupGetPlatformData(pcSchedObject *group) {
    return group->root->platformData;
}
void *pcSchedGetPlatformRoot(pcSchedRoot *root) { return root->platformRoot; }
void *pcSchedGetPlatformObject(pcSchedRoot *root, uint32_t which) {
    // Only 0 and 1 name the objects given to pcSchedRootNew; any other index gives null instead of
    // reading past the array.
    return which < 2 ? root->platformObjects[which] : nullptr;
}
pcSchedAccounts *pcSchedRootGetAccounts(pcSchedRoot *root) { return &root->accounts; }
pcSchedAccounts *pcSchedObjectGetAccounts(pcSchedObject *object) {
    return &object->root->accounts;
}
pcSchedAccounts *pcSchedGroupGetAccounts(pcSchedObject *group) { return &group->root->accounts; }
memAccounts *pcSchedRootGetMemAccounts(pcSchedRoot *root) { return root->memAccountView; }
amAccounts *pcSchedRootGetAMAccounts(pcSchedRoot *root) { return root->amAccountView; }
// Hands out the address of the list head rather than its value, so the caller can read and replace
// the head in place. Several accessors below do the same, and their results are valid only while
// the root exists.
void **pcSchedGetDictList(pcSchedRoot *root) { return &root->dictList; }
memDomain **pcSchedGetDomainList(pcSchedRoot *root) { return &root->domainList; }
memDomain **pcSchedGetNativeDomainHandle(pcSchedRoot *root) { return &root->nativeDomain; }
uint64_t ***pcSchedGetFreeAttrs(pcSchedRoot *root) { return &root->freeAttrs; }
void *pcGetTriggeredList(pcSchedRoot *root) { return &root->triggeredWatchpoints; }
void *pcGetGlobalList(pcSchedRoot *root) { return &root->globalWatchpoints; }
symbolTableP pcSchedRootGetSharedDataTable(pcSchedRoot *root) { return root->sharedData; }
void **pcSchedRootGetMMCList(pcSchedRoot *root) { return &root->mmcList; }
void *pcSchedRootGetEventMutex(pcSchedRoot *root) { return &root->eventMutex; }
void *pcSchedRootGetEventCond(pcSchedRoot *root) { return &root->eventCond; }
void **pcSchedRootGetActiveThreadList(pcSchedRoot *root) { return &root->activeThreads; }
void **pcSchedRootGetQuantumThreadList(pcSchedRoot *root) { return &root->quantumThreads; }
void *pcGetSchedRootRecInfo(pcSchedRoot *root) { return &root->recInfo; }
const char *pcSchedRootGetName(pcSchedRoot *root) { return svString(root->name); }
// The current time of the root is the end of its slice, the same field that
// pcSchedGetQuantumEndTime reports.
long double pcSchedRootGetCurrentTime(pcSchedRoot *root) { return root->sliceEnd; }
long double pcSchedRootGetSleepTime(pcSchedRoot *root) { return root->totalSleepTime; }
int32_t pcSchedRootGetStatus(pcSchedRoot *root) { return root->status; }
void pcSchedRootSetStatus(pcSchedRoot *root, int32_t status) { root->status = status; }
bool pcSchedRootGetMemFence(pcSchedRoot *root) { return root->memFence; }
bool pcSchedRootGetStartTimes(pcSchedRoot *root, double *user, double *system,
                              long double *elapsed) {
    // Before the start there are no times to report, and the three outputs are left unwritten, so
    // callers must check the result first.
    if (!root->started) {
        return false;
    }
    *user = root->startUserTime;
    *system = root->startSystemTime;
    *elapsed = root->startElapsedTime;
    return true;
}
bool pcSchedRootGetConservativeMode(pcSchedRoot *root) { return root->conservativeMode; }
// Returns true just for the call that turned the fence on; a repeated call finds it set and
// returns false.
bool pcSchedRootEnableMemFence(pcSchedRoot *root) {
    bool wasClear = !root->memFence;
    root->memFence = true;
    return wasClear;
}
// Changes nothing itself. It returns the address of the flag, and the caller does the writing.
bool *pcSchedRootDisableMemSaveRestore(pcSchedRoot *root) { return &root->memSaveDisabled; }
void pcSchedSetParallelPSE(pcSchedRoot *root, bool parallel) { root->parallelPSE = parallel; }
bool pcSchedGetParallelPSE(pcSchedRoot *root) { return root->parallelPSE; }
bool pcSchedRootGetParallel(pcSchedRoot *root) { return root->parallel; }
// Replaces the stored file name; the root owns its string and releases it in pcSchedRootFree. A
// null file drops the name, while the mode is still applied.
void pcSchedRootSetQuantumTraceFile(pcSchedRoot *root, const char *file, uint32_t mode) {
    if (root->quantumTraceFile) {
        memoryStrFree(root->accounts.objects, root->quantumTraceFile);
        root->quantumTraceFile = nullptr;
    }
    if (file) {
        root->quantumTraceFile = memoryStralloc(root->accounts.objects, file);
    }
    root->quantumTraceMode = mode;
}
void pcSchedSetICountCeiling(vmiProcessorP processor, uint64_t ceiling) {
    pcGetSchedObject(processor)->iCountCeiling = ceiling;
}
uint64_t pcSchedGetICountCeiling(vmiProcessorP processor) {
    return pcGetSchedObject(processor)->iCountCeiling;
}
// Below the race-debug ceiling (or without one) the processor goes on; at it, a finished
// compare lets it yield, otherwise its thread waits for its turn.
bool pcSchedCheckICountCeiling(vmiProcessorP processor) {
    pcSchedObject *o = pcGetSchedObject(processor);
    // Zero means that no ceiling is set, and a processor without an object is not held back
    // either. Reaching the ceiling exactly already counts as a stop.
    if (!o || !o->iCountCeiling || pcGetExactICount(processor) < o->iCountCeiling) {
        return true;
    }
    if (o->root->quantumTraceMode == 3) {
        // Raising the ceiling to the largest value lets later checks pass, so the processor is
        // asked to yield once and not at each further check.
        o->iCountCeiling = ~0ull;
        pcYieldNext(processor);
    } else {
        pcThreadSuspendInt(PCTSR_HALT_RACE);
    }
    return false;
}
void pcSchedIncrementRaceCount(pcSchedRoot *root) { root->raceCount++; }
void pcSchedRootAllocBlock(pcSchedRoot *root) { root->blocksAllocated++; }
void pcSchedRootFreeBlock(pcSchedRoot *root) { root->blocksFreed++; }
// The sign selects the total: 64 adds to the allocated bytes and -64 adds 64 to the freed ones.
// Both totals only grow, so the amount in use is their difference.
void pcSchedRootAllocMemory(pcSchedRoot *root, int64_t bytes) {
    if (bytes > 0) {
        root->bytesAllocated += (uint64_t)bytes;
    } else {
        root->bytesFreed += (uint64_t)-bytes;
    }
}
uint32_t pcSchedRootGetQuantumTraceMode(pcSchedRoot *root) { return root->quantumTraceMode; }
bool pcSchedRootGetRestartYield(pcSchedRoot *root) { return root->restartYield; }
bool pcSchedRootGetSaveRestoreTest(pcSchedRoot *root) { return root->saveRestoreTest; }
void pcSchedRootSetSaveRestoreTest(pcSchedRoot *root, bool on) { root->saveRestoreTest = on; }
bool pcSchedRootGetStopOnControlC(pcSchedRoot *root) { return root->stopOnControlC; }
// Turns conservative mode on as well and returns the earlier state of the check alone, so the
// result does not tell whether conservative mode was already on.
bool pcSchedRootSetVolatileNativeMemCheck(pcSchedRoot *root) {
    bool was = root->volatileNativeMemCheck;
    root->volatileNativeMemCheck = true;
    root->conservativeMode = true;
    return was;
}
bool pcSchedRootGetVolatileNativeMemCheck(pcSchedRoot *root) {
    return root->volatileNativeMemCheck;
}
// Requests come from any thread; in the parallel phase every host thread counts what it has seen
// of them, so that each processor refreshes once, whichever thread clears the request first.
void pcSchedRootRequestASIDRefresh(pcSchedRoot *root) {
    // The counter just has to reach other threads without losing an increment. Relaxed order gives
    // that, but it does not publish any other data along with the request.
    __atomic_add_fetch(&root->asidRequests, 1, __ATOMIC_RELAXED);
}
static uint64_t *asidSeen(pcSchedRoot *root) {
    // Outside the parallel phase the root keeps the count of requests seen. Inside it each host
    // thread has its own, which starts at 0, so a new thread finds earlier requests still due.
    if (asyncStateCurrent == 2) {
        static thread_local uint64_t ownSeen;
        return &ownSeen;
    }
    return &root->asidSeen;
}
// Compares for inequality, so several requests merge into one refresh: after three requests the
// counts are 3 and 0, and a single pcSchedRootASIDRefreshSeen makes them equal again.
bool pcSchedRootASIDRefreshDue(pcSchedRoot *root) {
    return __atomic_load_n(&root->asidRequests, __ATOMIC_RELAXED) != *asidSeen(root);
}
void pcSchedRootASIDRefreshSeen(pcSchedRoot *root) {
    *asidSeen(root) = __atomic_load_n(&root->asidRequests, __ATOMIC_RELAXED);
}
vmiProcessorP *pcSchedRootLastSwitched(pcSchedRoot *root) {
    // In the parallel phase every host thread runs its own processor and keeps its own record.
    if (asyncStateCurrent == 2) {
        static thread_local vmiProcessorP ownLastSwitched;
        // The address belongs to the calling thread, so it must not be handed to another thread or
        // kept beyond the parallel phase.
        return &ownLastSwitched;
    }
    return &root->lastSwitched;
}
vmiProcessorP *pcSchedRootActiveMMC(pcSchedRoot *root) { return &root->activeMMC; }
vmiProcessorP *pcSchedRootCreateDomainContext(pcSchedRoot *root) {
    return &root->createDomainContext;
}
long double *pcSchedRootMonotonicMinTime(pcSchedRoot *root) { return &root->monotonicMinTime; }
uint64_t *pcSchedRootPSERunTimeStamp(pcSchedRoot *root) { return &root->pseRunTimeStamp; }
bool *pcSchedRootDeferredPass(pcSchedRoot *root) { return &root->haltedDeferred; }
pcSchedObject *pcSchedRootGetRunningObject(pcSchedRoot *root) {
    // In the parallel phase every host thread runs its own object.
    if (asyncStateCurrent == 2) {
        // A host thread that has no object of its own falls back to the one recorded in the root.
        if (pcSchedObject *own = sched::threadOwnObject()) {
            return own;
        }
    }
    return root->runningObject;
}
void *pcSchedRootGetJITNode(pcSchedRoot *root) { return root->profileNodes[1]; }

long double pcSchedObjectGetFinishTime(pcSchedObject *object) { return object->finishTime; }
uint64_t pcSchedObjectGetBudget(pcSchedObject *object) { return object->budget; }
void pcSchedObjectSetBudget(pcSchedObject *object, uint64_t budget) { object->budget = budget; }
bool pcSchedObjectIsLeaf(pcSchedObject *object) { return object->kind == PC_SO_LEAF; }
// Nonzero marks an MT group; plain groups and leaves report 0.
uint32_t pcSchedObjectGetThreadCount(pcSchedObject *object) { return object->threadCount; }
