// Scopes (which mode and address-space identifier a breakpoint or callback applies to), branch
// notifiers, stop handlers, PC callbacks and processor breakpoints.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/message.h"
#include "common/strings.h"
#include "core/pc_core.h"
#include "core/pc_ext.h"
#include "core/pc_stop.h"
#include "core/proc_internal.h"
#include "core/trace_internal.h"

// Keeps lists of include and exclude entries that limit breakpoints and callbacks to certain modes
// and address spaces, and calls the registered branch notifiers and stop handlers. pcUpdateScope
// parses a text into one entry, and pcActiveScope later tests a list against the processor's
// current state. Entries move between a scope list and the freeScopes list of the same trace
// state, and are reused until pcScopeFreeAll deletes them. Scope, notifier and handler state
// belongs to a leaf processor, so calls that may be given a container walk its leaves.
struct pcScopeEntryS {
    pcScopeEntryS *prev, *next;
    uint8_t include;
    uint64_t mode, modeMask, asid, asidMask;
};

namespace {

pcTraceState *stateOf(vmiProcessorP processor) { return pcTraceStateOf(processor); }

// Entries are chained on the free list through next alone; prev keeps a stale value until
// pcUpdateScope overwrites the whole entry on reuse.
void releaseAll(vmiProcessorP processor, pcScopeList *list) {
    pcTraceState *s = stateOf(processor);
    while (pcScopeEntryS *e = *list) {
        *list = e->next;
        e->next = s->freeScopes;
        s->freeScopes = e;
    }
}

void unlinkEntry(pcScopeList *list, pcScopeEntryS *e) {
    if (e->prev) {
        e->prev->next = e->next;
    } else {
        *list = e->next;
    }
    if (e->next) {
        e->next->prev = e->prev;
    }
}

// A number with its base prefix; false when none is there.
bool readNumber(const char *&p, uint64_t &value) {
    // strtoull would also accept leading blanks and a sign, turning "-1" into a huge value; asking
    // for a digit first keeps those out.
    if (!isdigit(uint8_t(*p))) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: "0x10" reads as 16, "010" as 8 and "10" as 10. Overflow shows
    // only in errno, which is why it is cleared beforehand. p moves only on success.
    value = strtoull(p, &end, 0);
    if (end == p || errno) {
        return false;
    }
    p = end;
    return true;
}

// VALUE[&MASK]; the mask of a part that is read is all ones when absent or 0.
bool readPart(const char *&p, uint64_t &value, uint64_t &mask) {
    value = 0;
    if (*p && *p != ':' && *p != '&' && !readNumber(p, value)) {
        return false;
    }
    mask = 0;
    if (*p == '&') {
        p++;
        if (!readNumber(p, mask)) {
            return false;
        }
    }
    if (!mask) {
        mask = ~0ull;
    }
    return true;
}

uint64_t currentMode(vmiProcessorP processor) {
    vmiModeInfoCP info = pcGetModeInfo(processor);
    return info ? info->code : pcGetMode(processor);
}

// Decimal below 256 and for one digit followed by zeros, else hexadecimal.
void printNumber(stringVar text, uint64_t value) {
    bool round = false;
    // Zero must stay out of the loop, since 0 % 10 is 0 for ever. 4000 shrinks to 4 and prints in
    // decimal, while 1200 stops at 12 and prints as 0x4b0.
    if (value) {
        uint64_t v = value;
        while (v % 10 == 0) {
            v /= 10;
        }
        round = v < 10;
    }
    if (value < 256 || round) {
        svPrintf(text, "%lu", (unsigned long)value);
    } else {
        svPrintf(text, "0x%lx", (unsigned long)value);
    }
}

template <class Fn> void eachLeaf(vmiProcessorP processor, Fn fn) {
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        fn(leaf);
    }
}

} // namespace

void pcScopeFreeAll(vmiProcessorP processor) {
    pcTraceState *s = pcInfo(processor)->trace;
    // The debug scope is emptied into the free list first, so that the loop below deletes its
    // entries as well. Entries still held in a caller's own list are not reached and have to be
    // released beforehand.
    releaseAll(processor, &s->debugScope);
    while (pcScopeEntryS *e = s->freeScopes) {
        s->freeScopes = e->next;
        delete e;
    }
}

bool pcUpdateScope(vmiProcessorP processor, pcScopeList *list, const char *text) {
    if (!text || !strcmp(text, "clear")) {
        releaseAll(processor, list);
        return true;
    }
    const char *p = text;
    int sign = 0;
    if (*p == '+' || *p == '-') {
        sign = *p++;
    }
    uint64_t mode = 0, modeMask = 0, asid = 0, asidMask = 0;
    // A text starting with ':' names no mode, so modeMask stays 0 and the entry matches any mode.
    // ":5" therefore compares only the address space, and "3" only the mode.
    if (*p != ':' && !readPart(p, mode, modeMask)) {
        return false;
    }
    if (*p == ':') {
        p++;
        if (!readPart(p, asid, asidMask)) {
            return false;
        }
    }
    // Parsing is finished, trailing characters included, before the list is touched, so a rejected
    // text leaves the old scope as it was.
    if (*p) {
        return false;
    }
    // Without a sign the new entry replaces the whole scope. With one it is added, after any entry
    // with the same four values has been dropped, so "-3" following "+3" turns the include into an
    // exclude.
    if (!sign) {
        releaseAll(processor, list);
    } else {
        for (pcScopeEntryS *e = *list; e;) {
            pcScopeEntryS *next = e->next;
            if (e->mode == mode && e->modeMask == modeMask && e->asid == asid &&
                e->asidMask == asidMask) {
                unlinkEntry(list, e);
                pcTraceState *s = stateOf(processor);
                e->next = s->freeScopes;
                s->freeScopes = e;
            }
            e = next;
        }
    }
    pcTraceState *s = stateOf(processor);
    pcScopeEntryS *e = s->freeScopes;
    if (e) {
        s->freeScopes = e->next;
    } else {
        e = new pcScopeEntryS();
    }
    *e = {nullptr, *list, uint8_t(sign != '-'), mode, modeMask, asid, asidMask};
    // New entries go to the front and pcActiveScope takes the first match, so the latest addition
    // wins over older ones that overlap it.
    if (*list) {
        (*list)->prev = e;
    }
    *list = e;
    return true;
}

// The returned text lives in the processor's trace state and is replaced by the next call for the
// same processor, so a caller that wants to keep it must copy it.
const char *pcGetScope(vmiProcessorP processor, pcScopeList *list) {
    pcTraceState *s = stateOf(processor);
    if (!list || !*list) {
        s->scopeText = "clear";
        return s->scopeText.c_str();
    }
    stringVar text = svTemp();
    for (pcScopeEntryS *e = *list; e; e = e->next) {
        if (!e->include) {
            svAppendS(text, "!");
        }
        if (e->modeMask) {
            printNumber(text, e->mode);
            if (e->modeMask != ~0ull) {
                svPrintf(text, "&0x%lx", (unsigned long)e->modeMask);
            }
        }
        if (e->asidMask) {
            svAppendS(text, ":");
            printNumber(text, e->asid);
            if (e->asidMask != ~0ull) {
                svPrintf(text, "&0x%lx", (unsigned long)e->asidMask);
            }
        }
        if (e->next) {
            // The joining word depends on the entry that follows: "+:5" and then "-3" puts the
            // exclude in front and prints "!3 or :5".
            svAppendS(text, e->next->include ? " or " : " and ");
        }
    }
    s->scopeText = svString(text);
    return s->scopeText.c_str();
}

void pcClearScope(vmiProcessorP processor, pcScopeList *list) {
    if (list) {
        releaseAll(processor, list);
    }
}

bool pcActiveScope(vmiProcessorP processor, pcScopeList *list) {
    // Null selects the debug scope here, whereas pcGetScope reports null as "clear".
    if (!list) {
        list = &stateOf(processor)->debugScope;
    }
    if (!*list) {
        return true;
    }
    uint64_t mode = currentMode(processor);
    uint64_t asid = pcGetASID(processor);
    bool anyInclude = false;
    for (pcScopeEntryS *e = *list; e; e = e->next) {
        if ((mode & e->modeMask) == e->mode && (asid & e->asidMask) == e->asid) {
            return e->include;
        }
        anyInclude |= e->include != 0;
    }
    // Nothing matched. If there are includes, the processor is outside all of them; with excludes
    // only, such as "-3" while in mode 1, whatever is not excluded is in scope.
    return !anyInclude;
}

bool pcSetDebugScope(vmiProcessorP processor, const char *text) {
    bool all = true;
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        all &= pcUpdateScope(leaf, &stateOf(leaf)->debugScope, text);
    });
    return all;
}

const char *pcGetDebugScope(vmiProcessorP processor) {
    vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr);
    return pcGetScope(leaf, &stateOf(leaf)->debugScope);
}

const char *pcGetCurrentScope(vmiProcessorP processor) {
    vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr);
    stringVar text = svTemp();
    printNumber(text, currentMode(leaf));
    svAppendS(text, ":");
    printNumber(text, pcGetASID(leaf));
    pcTraceState *s = stateOf(leaf);
    // Held in a string of its own, so pcGetScope's text is not disturbed, and cut to 71
    // characters. Mode 3 with identifier 4096 gives "3:0x1000".
    s->currentScopeText = std::string(svString(text)).substr(0, 71);
    return s->currentScopeText.c_str();
}

// ---------------------------------------------------------------------------------------------
// Branch notifiers.

void pcRegisterBranchNotifier(vmiProcessorP processor, pcBranchNotifierFn fn, void *userData) {
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        pcTraceState *s = stateOf(leaf);
        bool live = false;
        for (const pcBranchNotifier &n : s->notifiers) {
            live |= !n.deleted;
            if (!n.deleted && n.fn == fn && n.userData == userData) {
                return;
            }
        }
        s->notifiers.push_back({fn, userData, false});
        // The first live notifier clears any leftover branch kind and flushes the leaf's
        // dictionaries; later ones find that already done.
        if (!live) {
            s->branchKind = 0;
            pcFlushAllDicts(leaf);
        }
    });
}

void pcUnregisterBranchNotifier(vmiProcessorP processor, pcBranchNotifierFn fn, void *userData) {
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        pcTraceState *s = stateOf(leaf);
        for (size_t i = 0; i < s->notifiers.size(); i++) {
            pcBranchNotifier &n = s->notifiers[i];
            if (n.deleted || n.fn != fn || n.userData != userData) {
                continue;
            }
            // pcActivateBranchNotifiers is walking the vector by index, so erasing now would shift
            // entries under it. The entry is only marked, and purged when the walk ends.
            if (s->notifying) {
                n.deleted = true;
                s->notifierDeletions = true;
            } else {
                s->notifiers.erase(s->notifiers.begin() + long(i));
                if (s->notifiers.empty()) {
                    pcFlushAllDicts(leaf);
                }
            }
            return;
        }
    });
}

bool pcHasBranchNotifiers(vmiProcessorP processor) {
    pcTraceState *s = pcInfo(processor)->trace;
    return s && !s->notifiers.empty();
}

extern "C" void pcActivateBranchNotifiers(vmiProcessorP processor, bool inDelaySlot) {
    pcTraceState *s = stateOf(processor);
    uint64_t prev = s->previousPC;
    uint64_t now = pcGetPC(processor, nullptr);
    uint64_t expected = s->expectedPC;
    uint32_t kind = s->branchKind;
    s->previousPC = now;
    if (kind == 4) {
        s->branchKind = 0;
        return;
    }
    bool notify = kind != 0;
    if (inDelaySlot) {
        // Kind 1 is held back in a delay slot: branchKind stays set, so the next call outside the
        // slot reports it, with the slot's address as the previous PC.
        if (kind == 1) {
            notify = false;
            kind = 0;
        }
    } else {
        s->branchKind = 0;
        // A kind 1 branch that lands on the expected address is reported as kind 2: with 0x104
        // expected, arriving at 0x104 passes 2 and arriving at 0x200 passes 1.
        if (kind == 1 && now == expected) {
            notify = true;
            kind = 2;
        }
    }
    // An unexpected PC is reported even when the kind is 0.
    if (now == expected && !notify) {
        return;
    }
    s->notifying = true;
    for (size_t i = 0; i < s->notifiers.size(); i++) {
        // Copied because a callback may register another notifier and so reallocate the vector.
        // The size is read again on each round, so the newcomer is called in this pass too.
        pcBranchNotifier n = s->notifiers[i];
        if (!n.deleted) {
            n.fn(processor, prev, now, kind, n.userData);
        }
    }
    s->notifying = false;
    if (s->notifierDeletions) {
        s->notifierDeletions = false;
        std::erase_if(s->notifiers, [](const pcBranchNotifier &n) { return n.deleted; });
        if (s->notifiers.empty()) {
            pcFlushAllDicts(processor);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Stop handlers.

void pcAddStopHandler(vmiProcessorP processor, pcStopHandlerFn handler, void *user1,
                      void *user2) {
    pcExtEnableMemFence(pcGetSchedRoot(processor));
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        pcTraceState *s = stateOf(leaf);
        for (const pcStopHandler &h : s->stopHandlers) {
            if (h.fn == handler && h.user1 == user1 && h.user2 == user2) {
                return;
            }
        }
        s->stopHandlers.push_back({handler, user1, user2});
    });
}

void pcRemoveStopHandler(vmiProcessorP processor, pcStopHandlerFn handler, void *user1,
                         void *user2) {
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        std::erase_if(stateOf(leaf)->stopHandlers, [&](const pcStopHandler &h) {
            return h.fn == handler && h.user1 == user1 && h.user2 == user2;
        });
    });
}

bool pcRunStopHandlers(vmiProcessorP processor, uint32_t reason) {
    pcTraceState *s = pcInfo(processor)->trace;
    if (!s) {
        return false;
    }
    // Iterating over a copy lets a handler add or remove handlers; such changes count from the
    // next run. The first handler that returns true ends the pass.
    std::vector<pcStopHandler> handlers = s->stopHandlers;
    for (const pcStopHandler &h : handlers) {
        if (h.fn(processor, reason, h.user1, h.user2)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Processor breakpoints, kept by the breakpoint dictionary.

void pcSetProcessorBreakpoint(vmiProcessorP processor, uint64_t address) {
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        pcExtSetProcessorBreakpoint(pcInfo(leaf)->bpDict, address);
    });
}
bool pcClearProcessorBreakpoint(vmiProcessorP processor, uint64_t address) {
    bool all = true;
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        // The &= keeps the walk going after a failure, so the breakpoint is cleared on the other
        // leaves even when one reports false.
        all &= pcExtClearProcessorBreakpoint(pcInfo(leaf)->bpDict, address);
    });
    return all;
}

// ---------------------------------------------------------------------------------------------
// PC callbacks, on the processor's own breakpoint dictionary.

void pcAddPCCallback(vmiProcessorP processor, uint64_t address, pcPCCallbackFn callback,
                     void *userData) {
    // Uses the dictionary of the processor it is given, without the walk over leaves that
    // processor breakpoints make.
    pcExtAddPCCallback(pcInfo(processor)->bpDict, address, callback, userData);
}
void pcRemovePCCallback(vmiProcessorP processor, uint64_t address, pcPCCallbackFn callback,
                        void *userData) {
    pcExtRemovePCCallback(pcInfo(processor)->bpDict, address, callback, userData);
}
bool pcUpdatePCCallbackCondition(vmiProcessorP processor, uint64_t address,
                                 pcPCCallbackFn callback, void *userData, const char *scope) {
    return pcExtUpdatePCCallbackCondition(pcInfo(processor)->bpDict, address, callback, userData,
                                          scope);
}
const char *pcGetPCCallbackCondition(vmiProcessorP processor, uint64_t address,
                                     pcPCCallbackFn callback, void *userData) {
    return pcExtGetPCCallbackCondition(pcInfo(processor)->bpDict, address, callback, userData);
}
