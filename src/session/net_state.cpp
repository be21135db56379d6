// The saved state of nets and FIFOs in a save/restore stream, and the walks that save or restore
// every net or FIFO of a platform in module pre-order.
#include "common/message.h"
#include "common/save_restore.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "session/nets.h"
#include "session/session_internal.h"

namespace {

// Saves or restores every object of one kind in the platform's pre-order (the kind's walk),
// stopping at the first that leaves the stream failed. Without a root module there is nothing.
template <class Object, class Stream, class Walk>
bool eachInStream(Stream *cxt, nlModuleP root, Walk walk, bool (*each)(Stream *, Object *)) {
    if (root) {
        nlEach<Object>(root, walk, [cxt, each](Object *object) {
            if (cxt->ok) {
                each(cxt, object);
            }
        });
    }
    return cxt->ok;
}

} // namespace

extern "C" {

bool nlNetSave(srSaveCxt *cxt, nlNetP net) {
    nlFlatNetState s = nlFlatNetStateOf(net);
    srWriteString(cxt, "NET");
    srWriteString(cxt, net->name);
    srSaveValue(cxt, "CURRENT_VALUE", s.value, 8);
    srSaveValue(cxt, "OLD_VALUE", s.previous, 8);
    return cxt->ok;
}

bool nlNetRestore(srRestoreCxt *cxt, nlNetP net) {
    nlFlatNetState s = nlFlatNetStateOf(net);
    srReadString(cxt, "NET");
    srReadString(cxt, net->name);
    srRestoreValue(cxt, "CURRENT_VALUE", s.value, 8);
    srRestoreValue(cxt, "OLD_VALUE", s.previous, 8);
    return cxt->ok;
}

bool nlFIFOSave(srSaveCxt *cxt, nlFIFOP fifo) {
    nlFlatFIFOState s = nlFlatFIFOStateOf(fifo);
    srWriteString(cxt, "FIFO");
    srWriteString(cxt, nlObjectHierName(fifo));
    srSaveValue(cxt, "WORDS", &s.depth, 4);
    srSaveValue(cxt, "ENTRY_BITS", &s.bits, 4);
    srSaveValue(cxt, "HEAD_INDEX", s.head, 4);
    srSaveValue(cxt, "SIZE", s.filled, 4);
    // A FIFO no port of a known width reached has no storage, hence no contents.
    if (s.storage) {
        srSaveValue(cxt, "CONTENTS", s.storage, s.depth * s.entryBytes);
    }
    return cxt->ok;
}

bool nlFIFORestore(srRestoreCxt *cxt, nlFIFOP fifo) {
    nlFlatFIFOCancelAll(static_cast<nlFlatFIFO *>(fifo->flat));
    nlFlatFIFOState s = nlFlatFIFOStateOf(fifo);
    const char *name = nlObjectHierName(fifo);
    srReadString(cxt, "FIFO");
    srReadString(cxt, name);
    uint32_t words = 0, bits = 0;
    srRestoreValue(cxt, "WORDS", &words, 4);
    srRestoreValue(cxt, "ENTRY_BITS", &bits, 4);
    if (cxt->ok && words != s.depth) {
        iMessage("E", "FIFO_RM1", "FIFO '%s' words mismatch (expected %u, restored %u)", name,
                 s.depth, words);
        cxt->ok = false;
    }
    if (cxt->ok && bits != s.bits) {
        iMessage("E", "FIFO_RM2", "FIFO '%s' bits mismatch (expected %u, restored %u)", name,
                 s.bits, bits);
        cxt->ok = false;
    }
    if (!cxt->ok) {
        return false;
    }
    // Read into temporaries first: a head or fill outside the ring would index past storage.
    uint32_t head = 0, filled = 0;
    srRestoreValue(cxt, "HEAD_INDEX", &head, 4);
    srRestoreValue(cxt, "SIZE", &filled, 4);
    if (cxt->ok && (head >= s.depth || filled > s.depth)) {
        iMessage("E", "FIFO_RM3", "FIFO '%s' head %u or size %u outside its %u words", name, head,
                 filled, s.depth);
        cxt->ok = false;
        return false;
    }
    if (s.storage) {
        srRestoreValue(cxt, "CONTENTS", s.storage, s.depth * s.entryBytes);
    }
    if (cxt->ok) {
        *s.head = head;
        *s.filled = filled;
    }
    return cxt->ok;
}

bool nlNetSaveHier(srSaveCxt *cxt, nlModuleP root) {
    return eachInStream(cxt, root, nlModuleNetIterAll, nlNetSave);
}

bool nlNetRestoreHier(srRestoreCxt *cxt, nlModuleP root) {
    return eachInStream(cxt, root, nlModuleNetIterAll, nlNetRestore);
}

bool nlFIFOSaveHier(srSaveCxt *cxt, nlModuleP root) {
    return eachInStream(cxt, root, nlModuleFIFOIterAll, nlFIFOSave);
}

bool nlFIFORestoreHier(srRestoreCxt *cxt, nlModuleP root) {
    return eachInStream(cxt, root, nlModuleFIFOIterAll, nlFIFORestore);
}

} // extern "C"
