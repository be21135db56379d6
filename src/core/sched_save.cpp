// The scheduler's part of a platform checkpoint: its own times and flags, then (in a fixed order)
// the platform's state, its nets and FIFOs, the processors, the memories and the pending
// peripheral events; and the hierarchy and multi-threading records that processor sections carry.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/message.h"
#include "common/save_restore.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_ext.h"
#include "core/pc_save.h"
#include "core/sched_internal.h"
#include "host/tos_time.h"
#include "vmi/ext/harness_extern.h"

namespace {

// pcSchedRootSave writes this as text and pcSchedRootRestore turns it back into a number, so "3"
// becomes 3.0. The restore passes that number to both peripheral passes and does not itself reject
// a different version.
constexpr const char *PLATFORM_VERSION = "3";

// Saves and restores 80-bit times in their 10 significant bytes.
bool saveTime(srSaveCxt *cxt, const char *name, const long double *t) {
    return srSaveValue(cxt, name, t, 10);
}
// A state file is outside input: a time that no run can have (not a number, infinite, negative,
// beyond "never") fails the restore.
void refuseRestore(srRestoreCxt *cxt, const char *name, long double value) {
    iMessage("E", "PC_SRBT", "Saved time '%s' (%Lg) is not a valid simulation time - terminating "
             "restore", name, value);
    // The callers in this file ignore restoreTime's result and test this flag instead, so clearing
    // it is what stops the restore.
    cxt->ok = false;
}

// The target is written only once the value has passed the range test, so a refused time leaves
// the caller's variable as it was.
bool restoreTime(srRestoreCxt *cxt, const char *name, long double *t) {
    // Only 10 bytes of the variable are filled from the file, so the rest of its storage has to
    // start from a known zero.
    long double value = 0;
    if (!srRestoreValue(cxt, name, &value, 10)) {
        return false;
    }
    // The test is written as a negated "in range" because each comparison with a NaN is false;
    // "value < 0 || value > limit" would let a NaN through.
    if (!(value >= 0 && value <= PC_TIME_NEVER)) {
        refuseRestore(cxt, name, value);
        return false;
    }
    *t = value;
    return true;
}

// The engine's passes over the peripheral programs.
constexpr uint32_t PSE_FIRST_PASS = 0;
constexpr uint32_t PSE_SECOND_PASS = 1;

bool hasPeripherals(pcSchedRoot *root) {
    return pcSchedObjectGetChild(&root->peripheralGroup) != nullptr;
}

// The pending scheduler events of peripheral programs (delays and delayed triggers), with their
// times; events of every other kind are made again by their owners.
void savePSEEvents(srSaveCxt *cxt, pcSchedRoot *root) {
    // The start and end marks are written even when there are no peripheral programs, because
    // restorePSEEvents reads them without asking.
    srWriteString(cxt, "PSE_EVENT_START");
    // Without peripheral programs the walk starts at null, so the section holds nothing but its
    // two marks.
    for (pcSchedEvent *e = hasPeripherals(root) ? root->eventHead : nullptr; e && cxt->ok;
         e = e->next) {
        uint32_t code = pcExtPSEGetDynamicEventCode(e->callback);
        // A zero code marks an event of another kind, which is left out of the file.
        if (!code) {
            continue;
        }
        srWriteString(cxt, "PSE_EVENT");
        srSaveValue(cxt, "PSE_EVENT_CODE", &code, 4);
        saveTime(cxt, "PSE_EVENT_TIME", &e->time);
        pcExtPSESaveDynamicEventDetail(cxt, e->callback, e->userData);
    }
    srWriteString(cxt, "PSE_EVENT_END");
}

// Works in two steps: it removes the pending events of the present run, then makes new ones from
// the records up to PSE_EVENT_END. Doing it the other way round would delete the events just
// restored.
void restorePSEEvents(srRestoreCxt *cxt, pcSchedRoot *root) {
    // The delays and triggers pending in the run before the restore go first.
    for (pcSchedEvent *e = hasPeripherals(root) ? root->eventHead : nullptr; e;) {
        // The successor is read first because the call below may remove the event and its link
        // with it.
        pcSchedEvent *next = e->next;
        pcExtPSERestoreEventDelete(root, e, e->callback, e->userData);
        e = next;
    }
    srReadString(cxt, "PSE_EVENT_START");
    while (cxt->ok && srReadAlternateString(cxt, "PSE_EVENT", "PSE_EVENT_END")) {
        uint32_t code = 0;
        long double time = 0;
        srRestoreValue(cxt, "PSE_EVENT_CODE", &code, 4);
        restoreTime(cxt, "PSE_EVENT_TIME", &time);
        // A refused time clears the flag, and then no event is made from the half-read record.
        if (cxt->ok) {
            pcExtPSERestoreDynamicEventDetail(cxt, root, code, time);
        }
    }
}

// Visits the direct children of the processor group that have a processor, in sibling order, and
// stops at the first one for which fn returns false. Save and restore both use this walk, so their
// sections follow the same order.
template <typename Fn> void eachTopProcessor(pcSchedRoot *root, Fn fn) {
    for (pcSchedObject *o = pcSchedObjectGetChild(&root->processorGroup); o; o = o->nextSibling) {
        if (o->processor && !fn(o->processor)) {
            break;
        }
    }
}

// Looks at direct children only. The hierarchy records are written and read under this same test,
// so both sides must see the same shape of tree.
bool hasGroupChild(pcSchedObject *object) {
    for (pcSchedObject *c = object->childHead; c; c = c->nextSibling) {
        if (c->kind == PC_SO_GROUP) {
            return true;
        }
    }
    return false;
}

// The order key of the member that runs next.
uint32_t currentKey(pcSchedObject *group) {
    // When the current member is the group's own leaf, the next sibling is taken instead, or the
    // first child if the leaf is the last one. A group with no current member gives key 0.
    pcSchedObject *m = group->currentMember;
    if (m && m == group->ownLeaf) {
        m = m->nextSibling ? m->nextSibling : group->childHead;
    }
    return m ? m->orderKey : 0;
}

// The slice times of a state: each valid alone, and together ones from which the slice
// arithmetic ends (a slice of a positive size, a slice end that every processor's count can
// reach and the boundary search can count to).
struct sliceTimes {
    long double monotonicMin = 0, size = 0, end = 0, base = 0, stop = 0;
    uint64_t baseIndex = 0;
};

// Checks the restored times against each other before any of them reaches the root. The schedule
// list and the precision are those of the running platform, so the same file can pass on one
// platform and fail on another.
bool consistent(srRestoreCxt *cxt, pcSchedRoot *root, const sliceTimes &t) {
    constexpr long double COUNT_LIMIT = 18446744073709551616.0L; // 2^64
    constexpr long double INDEX_LIMIT = 4611686018427387904.0L; // 2^62
    // newSlice steps from boundary to boundary by this size. A size of zero, or one far below the
    // precision, would round to the same boundary over and over and the search would hardly move.
    if (!(t.size > 0 && t.size >= root->precision / 1024)) {
        refuseRestore(cxt, "thisSliceSize", t.size);
        return false;
    }
    // The slice end times the instruction rate becomes a 64-bit instruction count in resumeSlice,
    // so the product has to stay below 2^64 for each scheduled object.
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        if (!(t.end * o->ips < COUNT_LIMIT)) {
            refuseRestore(cxt, "thisSliceEnd", t.end);
            return false;
        }
    }
    // The number of slices between base time and slice end; newSlice converts the same quotient to
    // a 64-bit index.
    long double steps = (t.end - t.base) / t.size;
    if (!(t.base <= t.end && steps < INDEX_LIMIT)) {
        refuseRestore(cxt, "baseTime", t.base);
        return false;
    }
    // newSlice starts its search at the saved index plus one, so an index too far ahead would skip
    // boundaries. With base 0, size 0.001 and end 0.0105 there are 10.5 steps: index 12 is
    // accepted and 13 is refused.
    if ((long double)t.baseIndex > steps + 2) {
        iMessage("E", "PC_SRBT", "Saved slice index %lu does not fit the saved times - "
                 "terminating restore", (unsigned long)t.baseIndex);
        cxt->ok = false;
        return false;
    }
    return true;
}

// A state is saved between runs, usually inside a time slice: the restored run first completes
// that slice, as the saving run did, so that later slices end where they ended there.
void resumeSlice(pcSchedRoot *root) {
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        // This is the target formula of newSlice and has to stay the same. The small addition
        // keeps a product that falls just under a whole number from losing an instruction: 0.001 s
        // at 100 million instructions per second gives 100000, not 99999.
        uint64_t target = (uint64_t)truncl((root->sliceEnd + 5e-13L) * o->ips);
        uint64_t count = o->processor ? pcGetExactICount(o->processor) : 0;
        // With a target of 100000 and 40000 instructions already run, 60000 are left. A processor
        // already past the target gets 0 rather than a wrapped difference.
        o->budget = count < target ? target - count : 0;
    }
    // A cursor that is not null makes the simulation loop run these budgets first instead of
    // opening a new slice.
    root->processorGroup.currentMember = root->scheduleHead;
}

} // namespace

// Writes one parent and child pair for each descendant that has a parent. The pairs use UIDs
// because pointers mean nothing in another run.
void pcSchedSaveHierarchy(srSaveCxt *cxt, vmiProcessorP processor) {
    pcSchedObject *object = pcGetSchedObject(processor);
    if (object->kind != PC_SO_GROUP || !hasGroupChild(object)) {
        return;
    }
    srWriteString(cxt, "PARENT_START");
    for (vmiProcessorP p = pcGetNextHierProcessor(processor, nullptr); p;
         p = pcGetNextHierProcessor(processor, p)) {
        vmiProcessorP parent = pcGetProcessorParentRaw(p);
        // The processor itself is skipped: its own parent lies outside the part of the tree saved
        // here.
        if (p == processor || !parent) {
            continue;
        }
        uint32_t parentUID = pcGetUID(parent), childUID = pcGetUID(p);
        srWriteString(cxt, "PARENT_MEMBER");
        srSaveValue(cxt, "PARENT", &parentUID, 4);
        srSaveValue(cxt, "CHILD", &childUID, 4);
    }
    srWriteString(cxt, "PARENT_END");
}

// Uses the same early exit as pcSchedSaveHierarchy; if the two tests differed, the reader would
// look for marks that were never written.
void pcSchedRestoreHierarchy(srRestoreCxt *cxt, vmiProcessorP processor) {
    pcSchedObject *object = pcGetSchedObject(processor);
    if (object->kind != PC_SO_GROUP || !hasGroupChild(object)) {
        return;
    }
    srReadString(cxt, "PARENT_START");
    while (cxt->ok && srReadAlternateString(cxt, "PARENT_MEMBER", "PARENT_END")) {
        uint32_t parentUID = 0, childUID = 0;
        srRestoreValue(cxt, "PARENT", &parentUID, 4);
        srRestoreValue(cxt, "CHILD", &childUID, 4);
        if (!cxt->ok) {
            break;
        }
        // Both UIDs are looked up below this processor only, so a record cannot link in a
        // processor from elsewhere in the platform.
        vmiProcessorP parent = getDescendantByUID(processor, parentUID);
        vmiProcessorP child = getDescendantByUID(processor, childUID);
        if (!parent || !child) {
            iMessage("F", "PC_BRPC",
                     "Unable to restore parent-child relationship (parent UID %u, child UID %u)",
                     parentUID, childUID);
        }
        // Links that already match are left alone, so only a changed relationship causes a call.
        if (pcGetProcessorParentRaw(child) != parent) {
            pcSetProcessorParent(child, parent);
        }
    }
}

// Saves the division of the group's slice among its threads. The order and widths of the values
// are the format that pcSchedRestoreMTState reads back.
void pcSchedSaveMTState(srSaveCxt *cxt, vmiProcessorP processor) {
    pcSchedObject *group = pcGetSchedObject(processor);
    if (group->kind != PC_SO_GROUP || !group->threadCount) {
        return;
    }
    srSaveValue(cxt, "MT_ICOUNT_SUB", &group->subSliceSize, 8);
    srSaveValue(cxt, "MT_ICOUNT_LAST", &group->lastSubSliceSize, 8);
    srSaveValue(cxt, "MT_ICOUNT_CHILD", &group->memberCountAtStart, 8);
    srSaveValue(cxt, "MT_SUBSLICES", &group->threadCount, 4);
    // The member is saved by its order key, and the restore looks for the child with the same key.
    uint32_t key = currentKey(group);
    srSaveValue(cxt, "MT_CURRENT", &key, 4);
    // The budgets carry no member name. They are matched by position, so the restoring group needs
    // the same processor children in the same order.
    for (pcSchedObject *m = group->childHead; m; m = m->nextSibling) {
        if (m->processor) {
            srSaveValue(cxt, "MT_SLICE_ICOUNT", &m->budget, 8);
        }
    }
}

void pcSchedRestoreMTState(srRestoreCxt *cxt, vmiProcessorP processor) {
    pcSchedObject *group = pcGetSchedObject(processor);
    if (group->kind != PC_SO_GROUP || !group->threadCount) {
        return;
    }
    srRestoreValue(cxt, "MT_ICOUNT_SUB", &group->subSliceSize, 8);
    srRestoreValue(cxt, "MT_ICOUNT_LAST", &group->lastSubSliceSize, 8);
    srRestoreValue(cxt, "MT_ICOUNT_CHILD", &group->memberCountAtStart, 8);
    srRestoreValue(cxt, "MT_SUBSLICES", &group->threadCount, 4);
    uint32_t key = 0;
    srRestoreValue(cxt, "MT_CURRENT", &key, 4);
    for (pcSchedObject *m = group->childHead; m && cxt->ok; m = m->nextSibling) {
        // If no child has the saved key, the current member stays the one from before the restore.
        if (m->orderKey == key) {
            group->currentMember = m;
        }
        if (m->processor) {
            srRestoreValue(cxt, "MT_SLICE_ICOUNT", &m->budget, 8);
        }
    }
}

// Saves the top processors in turn and gives up at the first failure. A platform without
// processors counts as success.
bool pcSaveAll(srSaveCxt *cxt, pcSchedRoot *root) {
    bool ok = true;
    // The assignment is also the lambda's result, so a failed save both sets ok and ends the walk.
    eachTopProcessor(root, [&](vmiProcessorP p) { return ok = pcSave(cxt, p); });
    return ok;
}

bool pcRestoreAll(srRestoreCxt *cxt, pcSchedRoot *root) {
    bool ok = true;
    eachTopProcessor(root, [&](vmiProcessorP p) { return ok = pcRestore(cxt, p); });
    return ok;
}

// The order of the steps below is the file format: pcSchedRootRestore reads the same sections in
// the same sequence, so a step moved here has to move there too.
bool pcSchedRootSave(srSaveCxt *cxt, pcSchedRoot *root, pcSchedSaveFn callback, void *userData) {
    srWriteString(cxt, "PLATFORM_VERSION");
    srWriteString(cxt, PLATFORM_VERSION);
    saveTime(cxt, "monotonicMinTime", &root->monotonicMinTime);
    saveTime(cxt, "thisSliceSize", &root->sliceSize);
    saveTime(cxt, "thisSliceEnd", &root->sliceEnd);
    saveTime(cxt, "baseTime", &root->baseTime);
    saveTime(cxt, "stopTime", &root->stopTime);
    srSaveValue(cxt, "baseTimeIndex", &root->baseTimeIndex, 8);
    srSaveValue(cxt, "lfsr", &root->orderSeed, 4);
    srSaveValue(cxt, "rebase", &root->rebasePending, 1);
    srSaveValue(cxt, "finished", &root->finished, 1);
    if (callback) {
        callback(cxt, userData);
    }
    if (hasPeripherals(root)) {
        pcExtPSESave(cxt, root, PSE_FIRST_PASS);
    }
    vmiSchedRootP platform = reinterpret_cast<vmiSchedRootP>(root);
    bool ok = cxt->ok && pcExtNetSaveAll(cxt, platform) && pcExtConnSaveAll(cxt, platform);
    bool previous = root->memSaveDisabled;
    // While the flag is set the processors are saved without the memories, which follow in one
    // section of their own below. The earlier value is put back afterwards rather than plain
    // false.
    root->memSaveDisabled = true;
    ok = ok && pcSaveAll(cxt, root);
    root->memSaveDisabled = previous;
    if (ok) {
        pcExtMemSaveAll(cxt, root);
    }
    // The second pass comes after processors and memories, the first one before them; the restore
    // keeps the same split.
    if (hasPeripherals(root)) {
        pcExtPSESave(cxt, root, PSE_SECOND_PASS);
        pcExtPSEEventSave(cxt, root);
    }
    savePSEEvents(cxt, root);
    return cxt->ok && ok;
}

bool pcSchedRootRestore(srRestoreCxt *cxt, pcSchedRoot *root, pcSchedRestoreFn callback,
                        void *userData) {
    srReadString(cxt, "PLATFORM_VERSION");
    const char *text = srReadString(cxt, nullptr);
    double version = cxt->ok && text ? strtod(text, nullptr) : 0;
    // The times are read into a local copy and checked together, so a refused file leaves the
    // root's slice times untouched.
    sliceTimes t;
    restoreTime(cxt, "monotonicMinTime", &t.monotonicMin);
    restoreTime(cxt, "thisSliceSize", &t.size);
    restoreTime(cxt, "thisSliceEnd", &t.end);
    restoreTime(cxt, "baseTime", &t.base);
    restoreTime(cxt, "stopTime", &t.stop);
    srRestoreValue(cxt, "baseTimeIndex", &t.baseIndex, 8);
    if (!cxt->ok || !consistent(cxt, root, t)) {
        return false;
    }
    root->monotonicMinTime = t.monotonicMin;
    root->sliceSize = t.size;
    root->sliceEnd = t.end;
    root->baseTime = t.base;
    root->stopTime = t.stop;
    root->baseTimeIndex = t.baseIndex;
    srRestoreValue(cxt, "lfsr", &root->orderSeed, 4);
    srRestoreValue(cxt, "rebase", &root->rebasePending, 1);
    srRestoreValue(cxt, "finished", &root->finished, 1);
    if (callback && cxt->ok) {
        callback(cxt, userData);
    }
    if (cxt->ok && hasPeripherals(root)) {
        pcExtPSERestore(cxt, root, PSE_FIRST_PASS, version);
        // Threads that held processors in the run before end here.
        pcExtRunScheduledThreads(root);
    }
    vmiSchedRootP platform = reinterpret_cast<vmiSchedRootP>(root);
    bool ok = cxt->ok && pcExtNetRestoreAll(cxt, platform) && pcExtConnRestoreAll(cxt, platform);
    bool previous = root->memSaveDisabled;
    root->memSaveDisabled = true;
    ok = ok && cxt->ok && pcRestoreAll(cxt, root);
    root->memSaveDisabled = previous;
    if (ok) {
        ok = pcExtMemRestoreAll(cxt, root);
    }
    // From here on each step is taken only if those before it succeeded.
    if (ok && cxt->ok && hasPeripherals(root)) {
        pcExtPSERestore(cxt, root, PSE_SECOND_PASS, version);
        pcExtPSEEventRestore(cxt, root);
    }
    if (ok && cxt->ok) {
        restorePSEEvents(cxt, root);
    }
    // The full test restores in the middle of a processor's run, inside the slice it is in.
    if (cxt->ok && ok && root->sliceEnd > 0 && !root->saveRestoreTest) {
        resumeSlice(root);
    }
    if (root->wallClockFactor != 0) {
        root->wallClockStarted = true;
        // Moves the wall-clock base so that the restored slice end is due now. With a slice end of
        // 10 s and a factor of 2, the base lies 5 s in the past, and the run does not sleep or lag
        // for time simulated before the save.
        root->wallClockBase = tosGetTimestamp() - root->sliceEnd / root->wallClockFactor;
    }
    return cxt->ok && ok;
}
