// Register, mode and exception watchpoints of a processor, and memory watch callbacks over its
// leaves. Register watchpoints are compared after each instruction (translated code calls the
// check while any exist), mode watchpoints at each mode switch, exception watchpoints when the
// processor takes an exception.
#include <cstring>

#include "common/message.h"
#include "common/pool.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_ext.h"
#include "core/pc_query.h"
#include "core/pc_registers.h"
#include "core/pc_stop.h"
#include "core/proc_internal.h"
#include "core/trace_internal.h"

namespace {

// Keeps lists of watchpoints per processor, compares or reports them when a check runs, and asks
// the processor to stop when a callback does not accept the event. Adding a watchpoint allocates
// it with its client data and raises the attribute, flag or counter that makes the checks run; its
// destructor lowers the register and mode ones again. A callback may delete its own watchpoint:
// the destructor then only marks it, and the check frees it after the walk. Memory watches take a
// separate path, going to the memory model leaf by leaf or waiting in a queue for a domain.
constexpr uint32_t WP_REG = 3;
constexpr uint32_t WP_MODE = 4;
constexpr uint32_t WP_EXCEPTION = 5;
constexpr uint8_t KIND_CHANGE = 1;
constexpr uint8_t KIND_WRITTEN = 2;
// Set while the change callback runs, so that a delete from inside it is deferred and the client
// data stays valid until trigger has finished with it.
constexpr uint8_t IN_CALLBACK = 4;
// Set by the destructor when it refuses a delete during the callback. Checks skip such a
// watchpoint and sweep frees it.
constexpr uint8_t DELETE_PENDING = 8;

// Client data of register and mode watchpoints; the values follow it.
struct RegWatch {
    vmiProcessorP processor;
    vmiRegInfoCP reg; // null for a mode watchpoint
    // Null when the register has no read callback; the current value is then looked at through a
    // raw pointer.
    vmiRegAccessFn read;
    pcWatchChangeFn change;
    pcWatchObjectFn object;
    // Set only by pcAddRegisterWatchFn, whose change callback is the one that calls it.
    pcRegWatchFn watchFn;
    // Bytes in one value slot: 8 for a mode, otherwise the register size rounded up to a power of
    // two.
    uint32_t length;
    uint8_t flags;
    // Address recorded by the previous register check, or the PC at creation before the first one.
    // Mode checks leave it alone.
    uint64_t lastPC;
    // Points to the second slot when there is a read callback, to the register's own storage when
    // there is a raw pointer, and otherwise to the old value itself, in which case a comparison
    // finds no change.
    uint8_t *current;
    alignas(8) uint8_t values[]; // old value, then the current-value slot
};

struct ExceptWatch {
    vmiProcessorP processor;
    pcWatchChangeFn change;
    pcWatchObjectFn object;
    // Bit 1 is set while the callback runs and bit 2 when a delete is waiting, the same scheme as
    // for register watchpoints but with other numbers.
    uint8_t flags;
};

RegWatch *regWatchOf(wpWatchpoint *wp) { return reinterpret_cast<RegWatch *>(wp->clientData); }
ExceptWatch *exceptWatchOf(wpWatchpoint *wp) {
    return reinterpret_cast<ExceptWatch *>(wp->clientData);
}
uint8_t *oldValue(RegWatch *w) { return w->values; }

pcTraceState *stateOf(vmiProcessorP processor) { return pcTraceStateOf(processor); }

// Walks a circular list whose header is the list argument itself, so an empty list has a header
// linked to itself. The next link is read before the call because fn may free the watchpoint it is
// given.
template <class Fn> void eachWatch(wpListNode *list, Fn fn) {
    for (wpListNode *n = list->next; n != list;) {
        wpListNode *next = n->next;
        fn(static_cast<wpWatchpoint *>(n->owner));
        n = next;
    }
}

void *getReg(wpWatchpoint *wp) { return const_cast<vmiRegInfo *>(regWatchOf(wp)->reg); }
void *getNew(wpWatchpoint *wp) { return regWatchOf(wp)->current; }
void *getOld(wpWatchpoint *wp) { return oldValue(regWatchOf(wp)); }
// Makes the current value the new baseline, so the next comparison reports only later changes.
void resetReg(wpWatchpoint *wp) {
    RegWatch *w = regWatchOf(wp);
    memcpy(oldValue(w), w->current, w->length);
}

// Run after a sweep, when lists may have become empty, to switch off checks that have nothing left
// to compare.
void refreshWatchAttrs(vmiProcessorP processor) {
    pcCoreInfo *info = pcInfo(processor);
    if (info->regWatchpoints.next == &info->regWatchpoints) {
        pcRemoveSimAttrs(processor, PC_SA_WATCH_REGS);
    }
    if (info->modeWatchpoints.next == &info->modeWatchpoints) {
        stateOf(processor)->modeWatch = false;
    }
}

// Returns false to put off the free while the callback is still running; otherwise it undoes the
// counts and attributes taken in pcAddRegisterWatchpoint. It runs again from sweep for a deferred
// watchpoint, so the counters must not be touched before the early return.
bool regDestructor(wpWatchpoint *wp) {
    RegWatch *w = regWatchOf(wp);
    pcTraceState *s = stateOf(w->processor);
    if (w->flags & IN_CALLBACK) {
        w->flags |= DELETE_PENDING;
        s->sweepPending = true;
        return false;
    }
    if (w->flags & KIND_WRITTEN) {
        ZLK_ASSERT(s->writtenCount, "no write watchpoints");
        // The attribute is shared by the processor's written-register watchpoints, so it goes only
        // with the last of them.
        if (!--s->writtenCount) {
            pcRemoveSimAttrs(w->processor, PC_SA_WATCH_WRITTEN);
        }
    }
    if (!pcIsRegisterTraceCallback(w->change)) {
        ZLK_ASSERT(s->nonTraceCount, "no non-trace watchpoints");
        s->nonTraceCount--;
    }
    // The watchpoint leaves its list after this: when it is the last, the attributes follow.
    wpListNode *node = &wp->ownerNode;
    // The node is still linked here. Equal neighbours mean that it is alone with the header, which
    // is told from a watchpoint by its null owner. With two watchpoints, one neighbour is the
    // header and the other a watchpoint, so the test fails.
    if (node->next == node->prev && node->next && node->next->owner == nullptr) {
        if (w->reg) {
            pcRemoveSimAttrs(w->processor, PC_SA_WATCH_REGS);
        } else {
            s->modeWatch = false;
        }
    }
    return true;
}

const wpMethods regMethods = {nullptr, nullptr, getReg, getNew, getOld, resetReg, regDestructor};

// Has no counters to undo; it only defers a delete made from inside the callback.
bool exceptDestructor(wpWatchpoint *wp) {
    ExceptWatch *w = exceptWatchOf(wp);
    if (w->flags & 1) {
        w->flags |= 2;
        stateOf(w->processor)->sweepPending = true;
        return false;
    }
    return true;
}

const wpMethods exceptMethods = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 exceptDestructor};

// Chooses what the callback receives as its object: the result of the object function, or the
// processor when none was given.
void *objectOf(pcWatchObjectFn object, vmiProcessorP processor) {
    return object ? object(processor) : processor;
}

// The trigger step: true when the watchpoint stops the processor.
bool trigger(wpWatchpoint *wp, RegWatch *w) {
    bool accepted = false;
    if (w->change) {
        w->flags |= IN_CALLBACK;
        accepted = w->change(wp, objectOf(w->object, w->processor), wp->userData);
        w->flags &= uint8_t(~IN_CALLBACK);
    }
    if (accepted) {
        memcpy(oldValue(w), w->current, w->length);
        return false;
    }
    pcExtWPTrigger(wp, w->processor);
    return true;
}

// Frees the watchpoints whose delete was deferred. It must run after the list walk that called the
// callbacks, not from within it.
void sweep(vmiProcessorP processor, wpListNode *list) {
    pcTraceState *s = stateOf(processor);
    if (!s->sweepPending) {
        return;
    }
    s->sweepPending = false;
    eachWatch(list, [&](wpWatchpoint *wp) {
        if (regWatchOf(wp)->flags & DELETE_PENDING) {
            // With both bits cleared the destructor no longer refuses, and the free goes through.
            regWatchOf(wp)->flags &= uint8_t(~(DELETE_PENDING | IN_CALLBACK));
            pcExtWPFree(wp);
        }
    });
    refreshWatchAttrs(processor);
}

// Stores the pointer to the mode's descriptor, not its contents, so a mode change is seen as a
// different pointer. This is why mode watchpoints use a length of 8.
bool readMode(vmiProcessorP processor, vmiRegInfoCP, void *buffer) {
    vmiModeInfoCP mode = pcGetModeInfo(processor);
    memcpy(buffer, &mode, sizeof mode);
    return true;
}

// Adapts the plain watch function to the change callback. Returning true accepts the change, so
// these watchpoints report but do not stop the processor.
bool watchFnChange(wpWatchpoint *wp, void *, void *) {
    RegWatch *w = regWatchOf(wp);
    w->watchFn(w->processor, w->reg, w->lastPC, oldValue(w), w->current, wp->userData);
    return true;
}

// Memory watch callbacks: at once when the leaf's domain exists, else queued until it does.
struct PendingWatch {
    uint32_t kind;
    bool add;
    uint64_t low, high;
    memUserCBFn cb;
    memProcessorMapFn map;
    void *user;
    const char *name;
};

// Replays one queued request with the domain now known, then frees its arguments; it must
// therefore run once per record.
void applyPending(vmiProcessorP leaf, memDomain *domain, void *data) {
    auto *p = static_cast<PendingWatch *>(data);
    pcExtMemWatch(p->kind, p->add, domain, p->low, p->high, leaf, p->cb, p->map, p->user, p->name);
    delete p;
}

// Applies one request to the leaves under the processor, passing the leaf as the filter so that
// the callback is tied to it. A domain given by the caller is used for all of them; otherwise a
// fetch takes the leaf's code domain and a read or write its data domain.
void memWatch(vmiProcessorP processor, uint32_t kind, bool add, memDomain *domain, uint64_t low,
              uint64_t high, memUserCBFn cb, memProcessorMapFn map, void *user,
              const char *name) {
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        memDomain *d = domain ? domain
                              : (kind == 4 ? pcGetCodeDomain(leaf) : pcGetDataDomain(leaf));
        if (d) {
            pcExtMemWatch(kind, add, d, low, high, leaf, cb, map, user, name);
            continue;
        }
        pcCoreInfo *info = pcInfo(leaf);
        auto *pending = static_cast<pcPendingMemCallback *>(
            memoryCalloc(info->account, sizeof(pcPendingMemCallback), 8));
        pending->apply = applyPending;
        pending->data = new PendingWatch{kind, add, low, high, cb, map, user, name};
        // Tells which domain the request waits for: true for data, false for code.
        pending->internalData = kind != 4;
        // Appending at the tail keeps requests in the order made, so a removal queued after its
        // add stays behind it.
        pcPendingMemCallback **tail = &info->pendingMemCallbacks;
        while (*tail) {
            tail = &(*tail)->next;
        }
        *tail = pending;
    }
}

} // namespace

// A null register asks for a mode watchpoint. The function first settles the list, value length
// and way of reading, then allocates the watchpoint, and last takes the initial value, so the
// first check compares against the state at the time of the call.
wpWatchpoint *pcAddRegisterWatchpoint(vmiProcessorP processor, vmiRegInfoCP reg,
                                      pcWatchChangeFn change, pcWatchObjectFn object, uint32_t kind,
                                      void *userData) {
    pcCoreInfo *info = pcInfo(processor);
    pcTraceState *s = stateOf(processor);
    uint32_t length = 8;
    vmiRegAccessFn read = readMode;
    wpListNode *list = &info->modeWatchpoints;
    uint32_t type = WP_MODE;
    if (reg) {
        uint32_t bytes = pcGetRegisterBytes(reg);
        length = 1;
        // Rounds up to a power of two: 10 bytes take 1, 2, 4, 8 and stop at 16.
        while (length < bytes) {
            length <<= 1;
        }
        if (info->regWatchpoints.next == &info->regWatchpoints) {
            pcAddSimAttrs(processor, PC_SA_WATCH_REGS);
        }
        read = pcGetRegReadCB(processor, reg);
        list = &info->regWatchpoints;
        type = WP_REG;
    } else {
        s->modeWatch = true;
    }
    // A read callback needs a second slot to read into. For a 4-byte register this adds 8 bytes to
    // the structure with a callback and 4 without.
    uint32_t client = uint32_t(sizeof(RegWatch) + (read ? 2 * length : length));
    pcSchedRoot *root = pcGetSchedRoot(processor);
    wpWatchpoint *wp =
        pcExtWPNew(pcGetOtherAccount(processor), type, list, static_cast<wpListNode *>(pcGetTriggeredList(root)),
                   static_cast<wpListNode *>(pcGetGlobalList(root)), &regMethods, userData, client);
    RegWatch *w = regWatchOf(wp);
    w->processor = processor;
    w->reg = reg;
    w->read = read;
    w->change = change;
    w->object = object;
    w->length = length;
    // Keeps only the change and written bits, so a caller cannot set the callback or delete bits.
    w->flags = uint8_t(kind & 3);
    w->lastPC = pcGetPC(processor, nullptr);
    if (kind & KIND_WRITTEN) {
        pcAddSimAttrs(processor, PC_SA_WATCH_WRITTEN);
        s->writtenCount++;
    }
    // Register-trace watchpoints are left out of this count, which lets the check skip them
    // outside the traced range. The destructor makes the same test, so the count balances.
    if (!pcIsRegisterTraceCallback(change)) {
        s->nonTraceCount++;
    }
    if (read) {
        w->current = w->values + length;
        read(processor, reg, oldValue(w));
        memcpy(w->current, oldValue(w), length);
    } else if (void *raw = pcGetRegReadRawPtr(processor, reg)) {
        w->current = static_cast<uint8_t *>(raw);
        memcpy(oldValue(w), raw, pcGetRegisterBytes(reg));
    } else {
        w->current = oldValue(w);
    }
    return wp;
}

wpWatchpoint *pcAddRegisterWatchFn(vmiProcessorP processor, vmiRegInfoCP reg, pcRegWatchFn fn,
                                   void *userData) {
    wpWatchpoint *wp =
        pcAddRegisterWatchpoint(processor, reg, watchFnChange, nullptr, KIND_CHANGE, userData);
    // Filled in after creation, before a check can call it, since creation itself does not run the
    // change callback.
    regWatchOf(wp)->watchFn = fn;
    return wp;
}

namespace {

constexpr uint32_t ATTRS_WRITTEN_REGISTERS = 4;

void freeCachedAttrs(pcCoreInfo *info) {
    if (info->instructionAttrs) {
        pcExtFreeInstructionAttrs(info->instructionAttrs);
        info->instructionAttrs = nullptr;
    }
}

// Whether the instruction just run listed the register among those it writes.
bool writtenByInstruction(pcCoreInfo *info, vmiRegInfoCP reg) {
    if (!info->instructionAttrs) {
        return false;
    }
    for (void *e = pcExtGetFirstWrittenReg(info->instructionAttrs); e; e = pcExtGetRegListNext(e)) {
        if (pcExtGetRegListReg(e) == reg) {
            return true;
        }
    }
    return false;
}

} // namespace

// Translated code calls this before each instruction while written-register watchpoints exist,
// with the instruction's address (the core's PC is not kept current inside a block).
extern "C" void pcRefreshWatchRegisters(vmiProcessorP processor, uint64_t pc) {
    pcCoreInfo *info = pcInfo(processor);
    freeCachedAttrs(info);
    info->instructionAttrs =
        pcGetInstructionAttrs(processor, pc, 0, 0, ATTRS_WRITTEN_REGISTERS, 0);
}

void *pcGetWatchRegRefreshCallback(void) { return reinterpret_cast<void *>(pcRefreshWatchRegisters); }

// Compares the register watchpoints once an instruction is done. Change is tested first, and a
// watchpoint of both kinds also triggers when the instruction wrote the same value again.
extern "C" void pcCheckRegisterWatchpointPreCountCurrent(void) {
    vmiProcessorP processor = pcGetCurrentProcessor();
    if (!processor) {
        return;
    }
    pcCoreInfo *info = pcInfo(processor);
    pcTraceState *s = stateOf(processor);
    pcProcCore *core = pcGetProcCore(processor);
    pcRestoreFPEnvCurrent(processor);
    uint64_t v = core->pc;
    // When only register-trace watchpoints exist, nothing needs comparing if tracing is off by
    // traceNull or the address is outside the range.
    if (!s->nonTraceCount &&
        (pcCoreStats.traceNull || !pcTraceInRange(processor, v))) {
        return;
    }
    bool triggered = false;
    eachWatch(&info->regWatchpoints, [&](wpWatchpoint *wp) {
        RegWatch *w = regWatchOf(wp);
        if (w->flags & DELETE_PENDING) {
            return;
        }
        // Watchpoints on raw storage need no read, as their current pointer already shows the live
        // value.
        if (w->read) {
            w->read(processor, w->reg, w->current);
        }
        if (w->flags & KIND_CHANGE) {
            if (memcmp(w->current, oldValue(w), w->length)) {
                // The non-short-circuit form matters: trigger has to run for later watchpoints
                // even when an earlier one has already asked for a stop.
                triggered |= trigger(wp, w);
            } else if ((w->flags & KIND_WRITTEN) && writtenByInstruction(info, w->reg)) {
                triggered |= trigger(wp, w);
            }
        } else if ((w->flags & KIND_WRITTEN) && writtenByInstruction(info, w->reg)) {
            triggered |= trigger(wp, w);
        } else {
            // Nothing to report, so the baseline follows the register. If it goes from 5 to 7
            // without being listed as written and is then written with 9, the callback sees 7 and
            // 9, not 5 and 9.
            memcpy(oldValue(w), w->current, w->length);
        }
        // Updated after the trigger, so the callback still sees the address of the previous check.
        w->lastPC = v;
    });
    if (triggered) {
        pcSetStopNextBreakpoint(processor, PC_SR_WATCHPOINT_PRE);
    }
    // The freeing waits until the walk is over, and the written-register list is dropped last
    // because the walk consults it.
    sweep(processor, &info->regWatchpoints);
    freeCachedAttrs(info);
}

// The flag makes a mode switch cheap when nothing watches it. Only differing descriptors trigger,
// so a switch back to the same mode between two checks goes unseen.
void pcCheckModeWatchpoints(vmiProcessorP processor) {
    pcTraceState *s = pcInfo(processor)->trace;
    if (!s || !s->modeWatch) {
        return;
    }
    pcCoreInfo *info = pcInfo(processor);
    bool triggered = false;
    eachWatch(&info->modeWatchpoints, [&](wpWatchpoint *wp) {
        RegWatch *w = regWatchOf(wp);
        if (w->flags & DELETE_PENDING) {
            return;
        }
        w->read(processor, nullptr, w->current);
        if (memcmp(w->current, oldValue(w), w->length)) {
            triggered |= trigger(wp, w);
        }
    });
    if (triggered) {
        pcSetStopNextBreakpoint(processor, PC_SR_WATCHPOINT_POST);
    }
    sweep(processor, &info->modeWatchpoints);
}

// Accepts leaf processors only; for a container it prints a warning and returns null, which the
// caller must handle.
wpWatchpoint *pcAddExceptionWatchpoint(vmiProcessorP processor, pcWatchChangeFn change,
                                       pcWatchObjectFn object, void *userData) {
    if (!pcIsLeaf(processor)) {
        iMessage("W", "PC_NLP", "Exception watchpoints must be placed on leaf processors but '%s' is a container",
                 pcTraceContext(processor));
        return nullptr;
    }
    pcCoreInfo *info = pcInfo(processor);
    stateOf(processor)->exceptionWatch = true;
    pcSchedRoot *root = pcGetSchedRoot(processor);
    wpWatchpoint *wp = pcExtWPNew(pcGetOtherAccount(processor), WP_EXCEPTION,
                                  &info->exceptWatchpoints,
                                  static_cast<wpListNode *>(pcGetTriggeredList(root)),
                                  static_cast<wpListNode *>(pcGetGlobalList(root)), &exceptMethods, userData,
                                  sizeof(ExceptWatch));
    *exceptWatchOf(wp) = {processor, change, object, 0};
    return wp;
}

// There is no value to compare: a call triggers the watchpoints on the list unless their callbacks
// accept the exception.
void pcCheckExceptionWatchpoints(vmiProcessorP processor) {
    pcTraceState *s = pcInfo(processor)->trace;
    if (!s || !s->exceptionWatch) {
        return;
    }
    pcCoreInfo *info = pcInfo(processor);
    bool triggered = false;
    eachWatch(&info->exceptWatchpoints, [&](wpWatchpoint *wp) {
        ExceptWatch *w = exceptWatchOf(wp);
        if (w->flags & 2) {
            return;
        }
        bool accepted = false;
        if (w->change) {
            w->flags |= 1;
            accepted = w->change(wp, objectOf(w->object, processor), wp->userData);
            w->flags &= uint8_t(~1);
        }
        if (!accepted) {
            pcExtWPTrigger(wp, processor);
            triggered = true;
        }
    });
    if (triggered) {
        pcSetStopNextBreakpoint(processor, PC_SR_WATCHPOINT_POST);
    }
    // Has its own sweep because sweep reads the client data as RegWatch, whose layout and flag
    // bits differ from those of ExceptWatch.
    if (s->sweepPending) {
        s->sweepPending = false;
        eachWatch(&info->exceptWatchpoints, [&](wpWatchpoint *wp) {
            if (exceptWatchOf(wp)->flags & 2) {
                exceptWatchOf(wp)->flags = 0;
                pcExtWPFree(wp);
            }
        });
    }
    // The destructor leaves this flag alone, so after the last watchpoint is deleted elsewhere it
    // stays set until the next exception walks the empty list.
    if (info->exceptWatchpoints.next == &info->exceptWatchpoints) {
        s->exceptionWatch = false;
    }
}

// A null domain selects the domain of each leaf, here and in the five functions below, which
// differ only in kind and direction.
void pcAddReadCallback(vmiProcessorP p, memDomain *d, uint64_t lo, uint64_t hi, memUserCBFn cb,
                       memProcessorMapFn map, void *user, const char *name) {
    memWatch(p, 1, true, d, lo, hi, cb, map, user, name);
}
void pcRemoveReadCallback(vmiProcessorP p, memDomain *d, uint64_t lo, uint64_t hi,
                          memUserCBFn cb, memProcessorMapFn map, void *user, const char *name) {
    memWatch(p, 1, false, d, lo, hi, cb, map, user, name);
}
void pcAddWriteCallback(vmiProcessorP p, memDomain *d, uint64_t lo, uint64_t hi, memUserCBFn cb,
                        memProcessorMapFn map, void *user, const char *name) {
    memWatch(p, 2, true, d, lo, hi, cb, map, user, name);
}
void pcRemoveWriteCallback(vmiProcessorP p, memDomain *d, uint64_t lo, uint64_t hi,
                           memUserCBFn cb, memProcessorMapFn map, void *user, const char *name) {
    memWatch(p, 2, false, d, lo, hi, cb, map, user, name);
}
void pcAddFetchCallback(vmiProcessorP p, memDomain *d, uint64_t lo, uint64_t hi, memUserCBFn cb,
                        memProcessorMapFn map, void *user, const char *name) {
    memWatch(p, 4, true, d, lo, hi, cb, map, user, name);
}
// A removal for a leaf that has no code domain yet is queued like an add, not dropped.
void pcRemoveFetchCallback(vmiProcessorP p, memDomain *d, uint64_t lo, uint64_t hi,
                           memUserCBFn cb, memProcessorMapFn map, void *user, const char *name) {
    memWatch(p, 4, false, d, lo, hi, cb, map, user, name);
}
