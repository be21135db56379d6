// Passes that depend on the memory the block's code was fetched from: the MRU sets of its
// regions, re-reading code whose fetch has side effects (fetch callbacks, devices), and checking
// at run time that volatile code still holds the bytes the block was translated from.
#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_driver.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_passes.h"

using namespace nmipass;

namespace {

constexpr uint32_t FT_CALLBACK = 0x1;
constexpr uint32_t FT_DEVICE = 0x2;
constexpr uint32_t FT_NATIVE = 0x4;
constexpr uint32_t FT_ONE_DELTA = 0x8;

struct Instruction {
    nmiNode *first;
    // Both ends are inclusive: a 4-byte instruction at 0x1000 has low 0x1000 and high 0x1003.
    uint64_t low, high; // the instruction's bytes
};

std::vector<Instruction> instructions(const amBlockRequest &r) {
    std::vector<Instruction> list;
    std::vector<nmiNode *> starts = instructionStarts();
    for (size_t i = 0; i < starts.size(); i++) {
        nmiNode *following = i + 1 < starts.size() ? starts[i + 1] : nullptr;
        uint64_t end = instructionEnd(r, starts[i], following);
        list.push_back({starts[i], starts[i]->thisPC, end - 1});
    }
    return list;
}

uint32_t getFetchType(const nmiNode *at, uint64_t low, uint64_t high) {
    int64_t delta = linkDelta(at);
    return nmiExtGetFetchType(cxt().codeDomain, low + delta, high + delta);
}

// Index of a 1, 2, 4 or 8-byte access in the four-entry callback tables.
uint32_t sizeIndex(uint32_t bytes) {
    switch (bytes) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        ZLK_ABORT("unimplemented fetch bytes %u", bytes);
    }
}

// A record belongs to the instruction in which it starts; where it ends is not looked at.
template <class Fn> void forEachRecordIn(const Instruction &i, Fn fn) {
    for (nmiFetchRecord *f = cxt().fetchFirst; f; f = f->next) {
        if (f->low >= i.low && f->low <= i.high) {
            fn(f);
        }
    }
}

// The fetch record's offset from its instruction, as the argument of a fetch call.
void fetchArguments(const Instruction &i, const nmiFetchRecord *f) {
    nmiArgDomain(i.low, i.first, 0);
    // The offset is narrowed to 8 bits, so a record must start less than 256 bytes into its
    // instruction. A record at 0x1002 of an instruction at 0x1000 passes 2.
    nmiArgSimPC(i.low, i.first, 64, (uint8_t)(f->low - i.low));
}

// mandatoryPassCountInsert asserts that this does not hold when FT_ONE_DELTA is set, so the two
// conditions must stay in step.
bool aliasKeyWithoutPolymorphic(const amBlockRequest &r) {
    return r.pair || (r.key && !nmiRegIsReg(cxt().polyReg));
}

struct MRUWalk {
    const void *last = nullptr;
    nmiNode *before = nullptr;
    static void visit(memMRUSet *set, void *data) {
        auto *walk = (MRUWalk *)data;
        // Only a repeat of the set visited just before is dropped. The walk outlives each
        // instruction, so visits A, A, B, A across the block give nodes for A, B, A.
        if (set != walk->last) {
            walk->last = set;
            nmiAlloc_MRU_SET(walk->before->thisPC, walk->before, set);
        }
    }
};

} // namespace

void mandatoryPassMRUSets(nmiBlockDesc *desc) {
    MRUWalk walk;
    for (const Instruction &i : instructions(*desc->request)) {
        int64_t delta = linkDelta(i.first);
        walk.before = i.first;
        nmiExtIterateMRUSets(cxt().codeDomain, i.low + delta, i.high + delta, MRUWalk::visit,
                             &walk);
    }
}

uint32_t mandatoryPassVolatileFetch(nmiBlockDesc *desc) {
    const amBlockRequest &r = *desc->request;
    uint32_t collected = 0;
    for (const Instruction &i : instructions(r)) {
        uint32_t type = getFetchType(i.first, i.low, i.high);
        collected |= type & (FT_CALLBACK | FT_DEVICE | FT_NATIVE);
        // Native memory alone needs no call here; its bit is only collected for the result.
        if (!(type & (FT_CALLBACK | FT_DEVICE))) {
            continue;
        }
        forEachRecordIn(i, [&](const nmiFetchRecord *f) {
            const void *read = nmiState.fetchVolatile[sizeIndex(f->bytes)];
            fetchArguments(i, f);
            insertCall(i.low, i.first, read, NMI_CALL_NOINVAL);
        });
    }
    if (aliasKeyWithoutPolymorphic(r)) {
        // Dropping FT_NATIVE also skips the query below, so FT_ONE_DELTA is never returned for
        // such a block.
        collected &= ~FT_NATIVE;
    } else if (collected & FT_NATIVE) {
        nmiNode *first = cxt().firstNode;
        // This asks about the whole block at once, from its lowest byte to its last, because the
        // first COUNTDOWN makes a single check on behalf of all instructions.
        collected |= getFetchType(first, r.start - r.below, blockAfter(r) - 1) & FT_ONE_DELTA;
    }
    return collected;
}

void mandatoryPassVolatileCheck(nmiBlockDesc *desc, uint32_t fetchType) {
    nmiContext &c = cxt();
    uint32_t mask = FT_DEVICE;
    // Native code gets a check per fetch record only when FT_ONE_DELTA has not already handed the
    // work to the COUNTDOWN. Device memory is checked in either case.
    if ((fetchType & FT_NATIVE) && !(fetchType & FT_ONE_DELTA) && nmiExtCheckNative(c.processor)) {
        mask |= FT_NATIVE;
    }
    for (const Instruction &i : instructions(*desc->request)) {
        if (!(getFetchType(i.first, i.low, i.high) & mask)) {
            continue;
        }
        forEachRecordIn(i, [&](const nmiFetchRecord *f) {
            const void *check = nmiState.checkVolatileFetch[sizeIndex(f->bytes)];
            uint64_t bytes = 0;
            for (uint32_t b = 0; b < f->bytes; b++) {
                // The first byte becomes the lowest: 78 56 34 12 gives 0x12345678.
                bytes |= (uint64_t)f->data[b] << (8 * b);
            }
            fetchArguments(i, f);
            // Only 8-byte records need a 64-bit argument; shorter ones are zero-extended to 32
            // bits.
            if (f->bytes == 8) {
                nmiArgUns64(i.low, i.first, bytes);
            } else {
                nmiArgUns32(i.low, i.first, (uint32_t)bytes);
            }
            insertCall(i.low, i.first, check, 0);
        });
    }
}
