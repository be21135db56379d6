#include "common/range_table.h"

#include <cstddef>

#include "common/lut_table.h"
#include "common/message.h"

struct rangeEntryS {
    rangeEntryS *next;
    rangeEntryS *prev;
    uint64_t low;
    uint64_t high;
    uint64_t visibleLow;  // first address from which the entry is visible, while in the lookup
    void *userData;
    uint8_t inLookup;
    uint8_t isCursor;
};

// The lookup holds the visible part of every entry that has one, as a pair element keyed by
// its visible low and its high; the visible parts are disjoint. The cursor is a sentinel entry
// in the list marking where the last overlap walk stopped.
struct rangeTableS {
    memoryAccountP account;
    rangeEntryS *cursor;
    rangeEntryS *first;
    rangeEntryS *last;
    lut64kTable lookup;
};

namespace {

constexpr uint32_t KEY1 = offsetof(rangeEntryS, visibleLow);
constexpr uint32_t KEY2 = offsetof(rangeEntryS, high);

void enter(rangeTableS *t, rangeEntryS *e, uint64_t visibleLow) {
    ZLK_ASSERT(!e->inLookup, "entry already in table");
    e->visibleLow = visibleLow;
    lut64k64InsertPair(&t->lookup, e, KEY1, KEY2);
    e->inLookup = 1;
}

void takeOut(rangeTableS *t, rangeEntryS *e) {
    ZLK_ASSERT(e->inLookup, "entry not in table");
    lut64k64RemovePair(&t->lookup, e, KEY1, KEY2);
    e->inLookup = 0;
}

rangeEntryS *visibleAtOrAbove(rangeTableS *t, uint64_t address) {
    return static_cast<rangeEntryS *>(lut64k64FindNext(&t->lookup, address));
}

// Enters P's visible part, starting from M, the visible entry nearest at or above P's low.
// Visible entries that come before P in list order hide a prefix of P; those after P lose to
// P whatever part of theirs P covers.
void computeVisible(rangeTableS *t, rangeEntryS *p, rangeEntryS *m) {
    const uint64_t low = p->low, high = p->high;
    uint64_t visible = low;
    for (;;) {
        if (!m || m->low > high) {
            enter(t, p, visible);
            return;
        }
        bool precedes = m->low < low || (m->low == low && m->high < high);
        if (precedes) {
            if (m->high >= high) {
                return;  // hidden entirely
            }
            visible = m->high + 1;
            m = visibleAtOrAbove(t, visible);
            continue;
        }
        takeOut(t, m);
        if (m->high < high) {
            m = visibleAtOrAbove(t, m->high + 1);
            continue;
        }
        if (m->high > high) {
            enter(t, m, high + 1);
        }
        enter(t, p, visible);
        return;
    }
}

void unlink(rangeTableS *t, rangeEntryS *e) {
    (e->prev ? e->prev->next : t->first) = e->next;
    (e->next ? e->next->prev : t->last) = e->prev;
    e->next = e->prev = nullptr;
}

void linkBefore(rangeTableS *t, rangeEntryS *e, rangeEntryS *before) {
    e->next = before;
    e->prev = before ? before->prev : t->last;
    (e->prev ? e->prev->next : t->first) = e;
    (before ? before->prev : t->last) = e;
}

void moveCursorAfter(rangeTableS *t, rangeEntryS *e) {
    unlink(t, t->cursor);
    linkBefore(t, t->cursor, e ? e->next : nullptr);
}

rangeEntryS *newEntry(rangeTableS *t) {
    return static_cast<rangeEntryS *>(memoryCalloc(t->account, sizeof(rangeEntryS), 8));
}

}  // namespace

void rangeTableAlloc(rangeTableP *table, memoryAccountP account) {
    auto *t = static_cast<rangeTableS *>(memoryCalloc(account, sizeof(rangeTableS), 8));
    t->account = account;
    t->cursor = newEntry(t);
    t->cursor->isCursor = 1;
    linkBefore(t, t->cursor, nullptr);
    lut64k64Alloc(&t->lookup);
    *table = t;
}

void rangeTableFree(rangeTableP *table) {
    rangeTableS *t = *table;
    if (!t) {
        return;
    }
    // Every entry goes; re-exposing hidden ones on the way would be wasted work.
    for (rangeEntryS *e = t->first, *next; e; e = next) {
        next = e->next;
        if (e->inLookup) {
            takeOut(t, e);
        }
        memoryFree(t->account, e, sizeof(*e));
    }
    lut64k64Free(&t->lookup, KEY1);
    memoryFree(t->account, t, sizeof(*t));
    *table = nullptr;
}

rangeEntryP rangeInsert(rangeTableP t, uint64_t low, uint64_t high, void *userData) {
    rangeEntryS *p = newEntry(t);
    p->low = low;
    p->high = high;
    p->userData = userData;

    rangeEntryS *nearest = visibleAtOrAbove(t, low);
    computeVisible(t, p, nearest);

    // Every entry before the nearest visible one comes before P in list order.
    rangeEntryS *at = nearest;
    while (at && (at->isCursor || at->low < low || (at->low == low && at->high < high))) {
        at = at->next;
    }
    linkBefore(t, p, at);
    return p;
}

void rangeRemove(rangeTableP t, rangeEntryP q) {
    if (q->inLookup) {
        // Later entries that Q hid take over its visible part, each from the first address that
        // no earlier entry covers.
        uint64_t from = q->visibleLow;
        takeOut(t, q);
        for (rangeEntryS *r = q->next; r; r = r->next) {
            if (r->isCursor || r->high < from) {
                continue;
            }
            if (r->low > q->high) {
                break;
            }
            if (r->inLookup) {
                uint64_t lowered = from > r->low ? from : r->low;
                if (lowered != r->visibleLow) {
                    lut64k64SetPairKey1(&t->lookup, r, lowered, KEY1, KEY2);
                }
                break;
            }
            computeVisible(t, r, visibleAtOrAbove(t, r->low));
            if (r->high >= q->high) {
                break;
            }
            from = r->high + 1;
        }
    }
    unlink(t, q);
    memoryFree(t->account, q, sizeof(*q));
}

rangeEntryP rangeFindFirst(rangeTableP t, uint64_t low, uint64_t high) {
    rangeEntryS *e = visibleAtOrAbove(t, low);
    if (!e || e->visibleLow > high) {
        moveCursorAfter(t, t->last);
        return nullptr;
    }
    moveCursorAfter(t, e);
    return e;
}

rangeEntryP rangeFindNext(rangeTableP t, uint64_t low, uint64_t high) {
    for (rangeEntryS *e = t->cursor->next; e; e = e->next) {
        if (e->high < low) {
            continue;
        }
        if (e->low > high) {
            break;
        }
        moveCursorAfter(t, e);
        return e;
    }
    moveCursorAfter(t, t->last);
    return nullptr;
}

rangeEntryP rangeGetNext(rangeEntryP entry) {
    rangeEntryS *next = entry->next;
    return (next && next->isCursor) ? next->next : next;
}

uint64_t rangeGetLow(rangeEntryP entry) { return entry->low; }
uint64_t rangeGetHigh(rangeEntryP entry) { return entry->high; }
void *rangeGetUserData(rangeEntryP entry) { return entry->userData; }
void rangeSetUserData(rangeEntryP entry, void *userData) { entry->userData = userData; }
