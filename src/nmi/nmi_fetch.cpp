// Fetch records: the code bytes a processor model fetched while its instructions were morphed,
// kept in address order so that the block can keep a copy of the bytes it was made from.
#include "common/message.h"
#include "common/pool.h"
#include "nmi/nmi_driver_internal.h"

namespace {

nmiFetchRecord *newRecord() {
    nmiFetchRecord *r = nmiState.freeFetchRecords;
    if (r) {
        nmiState.freeFetchRecords = r->next;
    } else {
        r = (nmiFetchRecord *)memoryAlloc(nmiState.account, sizeof(nmiFetchRecord), 8);
    }
    *r = {};
    return r;
}

void unlinkRecord(nmiContext &c, nmiFetchRecord *r) {
    (r->prev ? r->prev->next : c.fetchFirst) = r->next;
    (r->next ? r->next->prev : c.fetchLast) = r->prev;
    r->prev = nullptr;
    r->next = nmiState.freeFetchRecords;
    nmiState.freeFetchRecords = r;
}

} // namespace

void nmiFetchMonitor(void *, uint64_t address, uint32_t bytes, const void *data) {
    nmiContext *c = nmiState.current;
    if (!c || !c->inMorph || !bytes) {
        return;
    }
    ZLK_ASSERT(bytes <= 8, "%s: fetch bytes %u unsupported", "nmiFetchMonitor", bytes);
    // From the top down, the first record that belongs below the new one.
    nmiFetchRecord *below = c->fetchLast;
    while (below && !(below->low < address || (below->low == address && below->bytes <= bytes))) {
        below = below->prev;
    }
    nmiFetchRecord *r;
    if (below && below->low == address && below->bytes == bytes) {
        r = below;
    } else {
        r = newRecord();
        r->low = address;
        r->bytes = bytes;
        r->prev = below;
        r->next = below ? below->next : c->fetchFirst;
        (r->prev ? r->prev->next : c->fetchFirst) = r;
        (r->next ? r->next->prev : c->fetchLast) = r;
    }
    const auto *from = (const uint8_t *)data;
    for (uint32_t i = 0; i < bytes; i++) {
        r->data[i] = from[i];
    }
}

namespace nmidrv {

void freeFetchRecordsFrom(nmiContext &c, uint64_t address) {
    while (c.fetchLast && c.fetchLast->low >= address) {
        unlinkRecord(c, c.fetchLast);
    }
}

void freeFetchRecordsIn(nmiContext &c, uint64_t low, uint64_t end) {
    nmiFetchRecord *f = c.fetchLast;
    while (f) {
        nmiFetchRecord *prev = f->prev;
        if (f->low >= low && f->low < end) {
            unlinkRecord(c, f);
        }
        f = prev;
    }
}

void freeAllFetchRecords(nmiContext &c) {
    while (c.fetchLast) {
        unlinkRecord(c, c.fetchLast);
    }
}

} // namespace nmidrv
