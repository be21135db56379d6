// Branch resolution: forms the code generator cannot emit as they stand become constants, local
// labels and label jumps. Reads of the program counter become constants, skips to the next
// instruction become jumps to a label there, annulled delay slots become counted skips, and a
// conditional exit to an instruction of the same block becomes a jump to a label that also
// gives back the count of the instructions it jumps over.
#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_passes.h"
#include "nmi/nmi_pipeline.h"
#include "nmi/nmi_services.h"

using namespace nmipass;

namespace {

constexpr uint32_t REQ_COUNT_EACH = 0x8;
constexpr uint32_t FENCE_WRITEBACK_NOT_TEMP = 1;

// ---------------------------------------------------------------------------------------------
// Program counter as a constant.

int64_t signExtend(int64_t value, uint32_t bits) {
    if (bits >= 64) {
        return value;
    }
    uint32_t shift = 64 - bits;
    return (int64_t)((uint64_t)value << shift) >> shift;
}

// A constant address register used directly by the access after it becomes the access's
// constant offset.
void foldIntoAccess(nmiNode *move) {
    nmiNode *access = move->next;
    if (!access || access->thisPC != move->thisPC) {
        return;
    }
    nmiLoadStoreInfo *lsi = nmiGetNodeLSI(access);
    const nmiOpsMove &m = move->u.move;
    if (!lsi || !nmiRegIsReg(lsi->base) || !nmiRegSame(lsi->base, m.rd) ||
        lsi->addrBits != m.bits || (m.bits != 16 && m.bits != 32 && m.bits != 64)) {
        return;
    }
    lsi->offset += signExtend(m.c, m.bits);
    lsi->base = NMI_NOREG;
}

// ---------------------------------------------------------------------------------------------
// Skips.

// The label for a jump to `target`: a LABEL directly before it, or a new one.
nmiLabel *labelBefore(nmiNode *target, uint64_t pc) {
    nmiNode *prev = target->prev;
    if (prev && prev->type == NMI_LABEL) {
        return &prev->u.label;
    }
    nmiLabel *label = nmiNewLabel(0);
    uint64_t at = prev && prev->thisPC > pc ? prev->thisPC : pc;
    nmiResolveLabel(at, target, label);
    return label;
}

// Turns a skip into a jump to a label at its target when the target is in the block.
bool skipToJump(nmiNode *skip) {
    uint64_t target = skip->u.skip.target;
    for (nmiNode *n = skip->next; n; n = n->next) {
        if (nmiAttrs(n).isPreDS) {
            return false;
        }
        if (n->thisPC != target) {
            continue;
        }
        nmiLabel *label = labelBefore(n, skip->thisPC);
        const nmiOpsSkip &s = skip->u.skip;
        if (skip->type == NMI_SKIP_J) {
            nmiAlloc_J_LABEL(skip->thisPC, skip, label);
        } else {
            nmiAlloc_B_LABEL(skip->thisPC, skip, s.flag, s.select, label);
        }
        freeNode(skip, true);
        return true;
    }
    return false;
}

// The jump after an annulled delay slot whose skip leaves the block: the branch is taken when
// control reaches it.
void branchPostNodeToJump(nmiNode *from) {
    nmiNode *post = from;
    while (post && !nmiAttrs(post).isPostDS) {
        post = post->next;
    }
    if (!post) {
        return;
    }
    const nmiOpsJump &j = post->u.jump;
    const nmiLinkRecord &l = j.link;
    switch (post->type) {
    case NMI_B_POST_DS:
        nmiAlloc_J(post->thisPC, post, j.target, l.addressMask, l.returnAddr, l.hint, NMI_NOREG,
                   l.linkValue);
        break;
    case NMI_BR_POST_DS:
        nmiAlloc_JR(post->thisPC, post, coreReg(NMI_CORE_DS_TARGET), l.addressMask, l.returnAddr,
                    NMI_NOREG, l.hint, l.linkValue);
        break;
    default:
        ZLK_ABORT("%s: unexpected postnode type", "branchPostNodeToJump");
    }
    freeNode(post, true);
}

uint8_t annulSelect(const amBlockRequest &r, const nmiNode *annul) {
    return startsInDelaySlot(r) || annul->u.skip.select ? 1 : 0;
}

// Annul when not taken: count the annulled instruction, then skip it unless the branch is taken.
nmiNode *annulNotTaken(const amBlockRequest &r, nmiNode *annul) {
    uint64_t pc = annul->thisPC;
    uint8_t select = !annulSelect(r, annul);
    nmiReg flag = coreReg(NMI_CORE_BRANCH_TAKEN);
    nmiAlloc_COUNTUP1(pc, annul, flag, select);
    nmiNode *skip = nmiAlloc_SKIP_B(pc, annul->next, flag, select, annul->u.skip.target);
    freeNode(annul, true);
    nmiNode *prev = skip->prev;
    if (!skipToJump(skip)) {
        branchPostNodeToJump(skip);
        return skip;
    }
    return prev->next;
}

// Annul when taken: the annulled instruction is jumped over to the exit of the delay slot.
nmiNode *annulTaken(const amBlockRequest &r, nmiNode *annul) {
    nmiNode *exit = annul->next;
    while (exit && exit->type != NMI_J_EXIT_DS && !nmiAttrs(exit).isPostDS) {
        exit = exit->next;
    }
    ZLK_ASSERT(exit, "no delay-slot exit after annul");
    nmiLabel *label = nmiNewLabel(0);
    nmiResolveLabel(exit->thisPC, exit, label);
    uint64_t pc = annul->thisPC;
    uint8_t select = annulSelect(r, annul);
    nmiReg flag = coreReg(NMI_CORE_BRANCH_TAKEN);
    nmiAlloc_COUNTUP1(pc, annul, flag, select);
    nmiNode *jump = nmiAlloc_B_LABEL(pc, annul, flag, select, label);
    freeNode(annul, true);
    return jump;
}

// ---------------------------------------------------------------------------------------------
// Conditional exits into the block.

bool instructionMayInvalidateBefore(nmiNode *node) {
    for (nmiNode *n = node->prev; n && n->thisPC == node->thisPC; n = n->prev) {
        if (mayInvalidateBlock(n)) {
            return true;
        }
    }
    return false;
}

// The label a branch over k instructions jumps to: it gives back k counted instructions, and
// control that falls into the target jumps past it.
nmiLabel *countedLabel(nmiNode *at, uint32_t k) {
    uint64_t pc = at->thisPC;
    if (at->type == NMI_J_LABEL) {
        nmiNode *p = nmiLabelToNode(at->u.labelJump.label);
        nmiNode *counted = p->prev;
        if (counted && counted->type == NMI_LABEL && counted->u.label.addICount) {
            uint32_t c = counted->u.label.addICount;
            ZLK_ASSERT(c >= k, "expected label count (%u) greater than addICount (%u)", c, k);
            if (c == k) {
                return &counted->u.label;
            }
            counted->u.label.addICount = c - k;
            nmiLabel *split = nmiNewLongLabel(k);
            nmiResolveLabel(p->thisPC, p, split);
            return split;
        }
    }
    nmiLabel *label = nmiNewLongLabel(k);
    if (!k) {
        nmiResolveLabel(pc, at, label);
        return label;
    }
    nmiLabel *fall = nmiNewLabel(0);
    nmiAlloc_J_LABEL(pc, at, fall);
    nmiResolveLabel(pc, at, label);
    nmiResolveLabel(pc, at, fall);
    return label;
}

// Whether target lies after the branch b in b's code range: the instructions between them are
// then the ones the branch jumps over.
bool laterInRange(const nmiContext &c, const nmiNode *b, uint64_t target) {
    if (c.rangeCount <= 1) {
        return b->thisPC < target && target < c.endPC - linkDelta(b);
    }
    for (uint32_t i = 0; i < c.rangeCount; i++) {
        if (c.rangeLow[i] <= b->thisPC && b->thisPC < target && target < c.rangeEnd[i]) {
            return true;
        }
    }
    return false;
}

// A plain conditional exit from the middle of a block continued through a branch: the way out
// writes every register back itself, and the block goes on with its registers as they are, as
// after any other instruction.
bool stayingExit(nmiNode *n) {
    if (n->type != NMI_B || !nmiAfterNode(n)) {
        return false;
    }
    const nmiLinkRecord &l = n->u.jump.link;
    uint64_t kind = (l.linkReg.info & NMI_REG_KIND_MASK) >> NMI_REG_KIND_SHIFT;
    return kind == NMI_KIND_NOREG && !(l.hint & (NMI_HINT_CALL | NMI_HINT_RETURN | NMI_HINT_INT)) &&
           !l.spinICount && !l.returnAddr && !n->u.jump.exitDS;
}

// Returns the node to go on from.
nmiNode *exitIntoBlock(nmiContext &c, const amBlockRequest &r, nmiNode *b) {
    uint64_t target = b->u.jump.target;
    if (!laterInRange(c, b, target) || instructionMayInvalidateBefore(b)) {
        return b;
    }
    uint32_t k = 0;
    nmiNode *n = nmiAfterNode(b);
    for (; n && n->thisPC < target; n = nmiAfterNode(n)) {
        k++;
    }
    if (!n || n->thisPC != target) {
        return b;
    }
    if (r.attrs & REQ_COUNT_EACH) {
        k = 0;
    }
    nmiLabel *label = countedLabel(n, k);
    const nmiOpsJump &j = b->u.jump;
    nmiNode *jump = nmiAlloc_B_LABEL(b->thisPC, b, j.flag, j.select, label);
    freeNode(b, true);
    return jump;
}

} // namespace

void mandatoryPassPCConstant() {
    nmiContext &c = cxt();
    if (c.attrsObject || positionIndependent()) {
        return;
    }
    for (nmiNode *n = c.firstNode; n;) {
        if (n->type != NMI_MOVE_RPC) {
            n = n->next;
            continue;
        }
        n->type = NMI_MOVE_RC;
        n->u.move.c = (int64_t)(n->thisPC + linkDelta(n));
        // Combining may free the node itself: continue from what stands before it.
        nmiNode *prev = n->prev;
        uint64_t pc = n->thisPC;
        optimizationPassCombineMovOrIntAll(n, true);
        nmiNode *m = prev ? prev->next : c.firstNode;
        for (; m && m->thisPC == pc && m->type != NMI_MOVE_RPC; m = m->next) {
            if (m->type == NMI_MOVE_RC) {
                foldIntoAccess(m);
            }
        }
        n = m;
    }
}

void mandatoryPassBranchFixups(nmiBlockDesc *desc) {
    nmiContext &c = cxt();
    const amBlockRequest &r = *desc->request;
    for (nmiNode *n = c.firstNode; n; n = n->next) {
        switch (n->type) {
        case NMI_SKIP_J:
        case NMI_SKIP_B: {
            nmiNode *prev = n->prev;
            if (skipToJump(n)) {
                n = prev ? prev->next : c.firstNode;
            }
            break;
        }
        case NMI_SKIP_ANNUL:
            if (r.attrs & AM_REQ_ANNUL_NT) {
                n = annulNotTaken(r, n);
            } else if (r.attrs & AM_REQ_ANNUL_T) {
                n = annulTaken(r, n);
            }
            break;
        case NMI_B:
            n = exitIntoBlock(c, r, n);
            break;
        default:
            break;
        }
        if (nmiGetNodeLinkInfo(n) && !stayingExit(n)) {
            n = nmiAlloc_OPTFENCE(n->thisPC, n->next, FENCE_WRITEBACK_NOT_TEMP);
        }
    }
}

void mandatoryPassCleanup() {
    nmiContext &c = cxt();
    // Kills of temporaries matter only where control can still jump within the instruction.
    for (nmiNode *n = c.lastNode; n;) {
        nmiNode *prev = n->prev;
        if (n->type == NMI_KILL_R && nmiRegIsTemp(n->u.reg.r)) {
            bool jumpFollows = false;
            for (nmiNode *f = n->next; f && f->thisPC == n->thisPC; f = f->next) {
                jumpFollows |= f->type == NMI_LABEL || f->type == NMI_CALL || nmiGetTargetLabel(f);
            }
            if (!jumpFollows) {
                nmiFreeNode(n);
            }
        }
        n = prev;
    }
    for (nmiNode *n = c.firstNode; n;) {
        nmiNode *next = n->next;
        if (n->type == NMI_NOP && next && next->thisPC == n->thisPC) {
            nmiFreeNode(n);
        }
        n = next;
    }
    // The processor handle moved into a register must reach the end of its instruction.
    nmiNode *lastStart = nullptr;
    for (nmiNode *n = c.firstNode; n; n = nmiAfterNode(n)) {
        lastStart = n;
    }
    for (nmiNode *n = c.firstNode; n && n != lastStart;) {
        nmiNode *after = nmiAfterNode(n);
        nmiNode *end = after ? after->prev : c.lastNode;
        for (nmiNode *m = n; m != after; m = m->next) {
            if (m->type != NMI_MOVE_RPROC) {
                continue;
            }
            if (end->type != NMI_TOUCH_R) {
                end = nmiAlloc_TOUCH_R(end->thisPC, after, m->u.move.rd, 64);
            }
        }
        n = after;
    }
}
