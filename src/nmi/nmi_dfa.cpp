// The backward dataflow walk: from the last node to the first, each node's transfer function
// records what it reads and writes and classifies its operands against the state after it; dead
// nodes go, and the state is carried over the node. Labels keep the state seen at them, so that
// the jumps to them (walked later, since they come earlier) take it over; a loop is walked once,
// seeded with the state at its backward jump.
#include "nmi/nmi_dfa.h"

#include <initializer_list>

#include "common/message.h"
#include "common/pool.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_dfa_internal.h"

namespace {

mrAllocator allocator;

nmiContext &cxt() { return *nmiState.current; }
bool inAttrs() { return cxt().attrsObject != nullptr; }

nmiDFAMasks *newLabelMasks() {
    auto *m = (nmiDFAMasks *)nmiState.labelMaskFreeList;
    if (m) {
        nmiState.labelMaskFreeList = m->nextFree;
    } else {
        m = (nmiDFAMasks *)memoryAlloc(nmiState.account, sizeof(nmiDFAMasks), 8);
    }
    *m = {};
    return m;
}

void emptyState(nmiDFAMasks *s) {
    nmiMaskResetAll0(&s->live);
    nmiMaskResetAll0(&s->near);
    nmiMaskResetAll0(&s->temp);
    s->addressReg = NMI_NOREG;
}

void freeLabelMasks(nmiLabel *label) {
    nmiDFAMasks *m = label->masks;
    if (!m) {
        return;
    }
    emptyState(m);
    m->nextFree = (nmiDFAMasks *)nmiState.labelMaskFreeList;
    nmiState.labelMaskFreeList = m;
    label->masks = nullptr;
}

void copyState(nmiDFAMasks *to, const nmiDFAMasks *from) {
    nmiMaskCopy(&to->live, from->live);
    nmiMaskCopy(&to->near, from->near);
    nmiMaskCopy(&to->temp, from->temp);
    to->addressReg = from->addressReg;
}

void takeLabelState(nmiDFAMasks *state, const nmiDFAMasks *label, bool conditional) {
    if (!conditional) {
        copyState(state, label);
        return;
    }
    nmiMaskAdd(&state->live, label->live);
    nmiMaskAdd(&state->temp, label->temp);
    if (!nmiRegIsReg(state->addressReg)) {
        state->addressReg = label->addressReg;
    }
}

bool isCarrySetup(const nmiNode *n) {
    return n && (n->type == NMI_CLEAR_CARRY || n->type == NMI_GET_CARRY);
}

bool isArgument(const nmiNode *n) { return n->type >= NMI_ARG_P && n->type <= NMI_ARG_PTR; }

// Deletes a dead node with the nodes that exist only for it; returns the node before them all.
// `first` is cleared when it was among them.
nmiNode *deleteDeadNode(nmiNode *node, nmiNode **first) {
    auto drop = [&](nmiNode *n) {
        if (n == *first) {
            *first = nullptr;
        }
        nmiFreeNode(n);
    };
    if (node->type == NMI_SET_FLAG) {
        for (nmiNode *link : {node->u.setFlag.link1, node->u.setFlag.link2}) {
            if (link) {
                ZLK_ASSERT(link->type == NMI_SET_FLAG, "wrong node type");
                link->u.setFlag.refCount--;
            }
        }
    }
    uint64_t pc = node->thisPC;
    bool isFirst = node == *first;
    nmiNode *prev = node->prev;
    if (!isFirst && isCarrySetup(prev)) {
        nmiNode *p = prev->prev;
        drop(prev);
        prev = p;
    }
    drop(node);
    if (isFirst) {
        return prev;
    }
    // Arguments of a deleted call (no other node can have arguments before it).
    for (nmiNode *n = prev; *first && n && n->thisPC == pc && n->type != NMI_CALL;) {
        nmiNode *p = n->prev;
        bool wasFirst = n == *first;
        if (isArgument(n)) {
            if (n == prev) {
                prev = p;
            }
            drop(n);
        }
        if (wasFirst) {
            break;
        }
        n = p;
    }
    return prev;
}

void mergeNode(nmiRWMasks *rw, nmiDFAMasks *state) {
    nmiMaskMerge(&state->live, rw->written, rw->read);
    nmiMaskMerge(&state->near, rw->written, rw->read);
    if (!inAttrs()) {
        nmiMaskMerge(&state->temp, rw->written, rw->read);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Mask operations.

mrAllocator *nmiMaskAllocator() {
    if (!allocator.account) {
        allocator.account = nmiState.account;
        nmiState.maskPool = &allocator;
    }
    return &allocator;
}

void nmiMaskResetAll0(mrMask *mask) { mrMaskResetAll0(nmiMaskAllocator(), mask); }
void nmiMaskResetAll1(mrMask *mask) { mrMaskResetAll1(nmiMaskAllocator(), mask); }
void nmiMaskCopy(mrMask *dst, mrMask src) { mrMaskCopy(nmiMaskAllocator(), dst, src); }
bool nmiMaskOverlap(mrMask a, mrMask b) { return mrMaskOverlap(a, b); }
void nmiMaskAdd(mrMask *dst, mrMask src) { mrMaskAdd(nmiMaskAllocator(), dst, src); }
void nmiMaskRemove(mrMask *dst, mrMask src) { mrMaskRemove(nmiMaskAllocator(), dst, src); }
void nmiMaskMerge(mrMask *dst, mrMask remove, mrMask add) {
    mrMaskMerge(nmiMaskAllocator(), dst, remove, add);
}
void nmiMaskAddRange(mrMask *mask, uint32_t key, int64_t offset, uint32_t bytes) {
    mrMaskAddRange(nmiMaskAllocator(), mask, key, offset, bytes);
}
void nmiMaskRemoveRange(mrMask *mask, uint32_t key, int64_t offset, uint32_t bytes) {
    mrMaskRemoveRange(nmiMaskAllocator(), mask, key, offset, bytes);
}

// ---------------------------------------------------------------------------------------------
// The walk.

void nmiResetRWDFAMasks(nmiRWMasks *rw, nmiDFAMasks *state) {
    nmiMaskResetAll0(&rw->read);
    nmiMaskResetAll0(&rw->written);
    emptyState(state);
    nmiMaskResetAll1(&state->live);
}

int32_t applyMasks(nmiNode *node, nmiRWMasks *rw, nmiDFAMasks *state) {
    if (rw) {
        nmiMaskResetAll0(&rw->read);
        nmiMaskResetAll0(&rw->written);
    }
    return nmiAttrs(node).mask(node, rw, state);
}

int32_t applyDFA(nmiNode *node, nmiRWMasks *rw, nmiDFAMasks *state) {
    int32_t result = applyMasks(node, rw, state);
    ZLK_ASSERT(result != DFA_OPT, "unexpected DFA_OPT when dfaMasks present");
    if (result == DFA_REMOVE) {
        const nmiNode *next = node->next;
        bool feedsFlags = node->type != NMI_SET_FLAG && next && next->type == NMI_SET_FLAG;
        if ((node->flags & NMI_NF_NOOPT) || feedsFlags || cxt().keepAllNodes) {
            result = DFA_KEEP;
        }
    }
    return result;
}

void nmiDoDFA(nmiRWMasks *rw, nmiDFAMasks *state, nmiNode *first, nmiNode *last, bool remove) {
    for (nmiNode *n = last; n;) {
        uint64_t pc = n->thisPC;
        if (n->type == NMI_LABEL) {
            nmidfa::attachLabelMasks(&n->u.label, state);
        }
        int32_t result = applyDFA(n, rw, state);
        nmiNode *prev = n->prev;
        bool atFirst = n == first;
        if (result == DFA_REMOVE && remove) {
            prev = deleteDeadNode(n, &first);
            atFirst = atFirst || !first;
        } else {
            mergeNode(rw, state);
        }
        if (atFirst || !prev) {
            break;
        }
        if (prev->thisPC != pc) {
            nmiMaskResetAll0(&state->temp);
        }
        n = prev;
    }
}

void nmiFreeRWDFAMasks(nmiRWMasks *rw, nmiDFAMasks *state, nmiNode *first, nmiNode *last) {
    for (nmiNode *n = first; n; n = n->next) {
        if (n->type == NMI_LABEL) {
            freeLabelMasks(&n->u.label);
        }
        if (n == last) {
            break;
        }
    }
    nmiMaskResetAll0(&rw->read);
    nmiMaskResetAll0(&rw->written);
    emptyState(state);
}

void nmiDataflowBlock() {
    nmiContext &c = cxt();
    if (!c.lastNode) {
        return;
    }
    nmiRWMasks rw{};
    nmiDFAMasks state{};
    nmiResetRWDFAMasks(&rw, &state);
    nmiDoDFA(&rw, &state, c.firstNode, c.lastNode, true);
    nmiFreeRWDFAMasks(&rw, &state, c.firstNode, c.lastNode);
}

// ---------------------------------------------------------------------------------------------
// Jumps to labels.

namespace nmidfa {

void attachLabelMasks(nmiLabel *label, const nmiDFAMasks *state) {
    freeLabelMasks(label);
    label->masks = newLabelMasks();
    copyState(label->masks, state);
}

void updateLabelMasks(nmiNode *jump, nmiLabel *label, nmiDFAMasks *state, bool conditional) {
    if (!state || (jump->modeFlags & NMI_NM_DFA)) {
        return;
    }
    if (label->masks) {
        takeLabelState(state, label->masks, conditional);
        return;
    }
    // A backward jump: walk the loop once, from the jump back to its label.
    nmiNode *labelNode = nmiLabelToNode(label);
    nmiRWMasks rw{};
    nmiDFAMasks loop{};
    nmiResetRWDFAMasks(&rw, &loop);
    nmiMaskCopy(&loop.live, state->live);
    nmiMaskCopy(&loop.near, state->near);
    nmiMaskCopy(&loop.temp, state->temp);
    jump->modeFlags |= NMI_NM_DFA;
    nmiDoDFA(&rw, &loop, labelNode, jump, false);
    jump->modeFlags &= (uint8_t)~NMI_NM_DFA;
    if (label->masks) {
        takeLabelState(state, label->masks, conditional);
    }
    nmiFreeRWDFAMasks(&rw, &loop, labelNode, jump);
}

} // namespace nmidfa
