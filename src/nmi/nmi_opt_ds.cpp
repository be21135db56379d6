// Jumps at the end of a block: a delayed jump whose delay slot has become empty is one plain
// jump; the branch half of a delayed jump moves behind the delay slot when the two are
// independent, so that it stands next to the jump it feeds; and an indirect jump through a
// register just loaded with a constant goes to that constant directly (and can be linked).
#include "common/message.h"
#include "nmi/nmi_dfa.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_services.h"

using namespace nmiopt;

namespace {

nmiType plainJump(nmiType pre, nmiType post) {
    switch (pre) {
    case NMI_J_PRE_DS:
        return post == NMI_J_POST_DS ? NMI_J : NMI_NOP;
    case NMI_JR_PRE_DS:
        return post == NMI_JR_POST_DS ? NMI_JR : NMI_NOP;
    case NMI_B_PRE_DS:
        return post == NMI_B_POST_DS ? NMI_B : NMI_NOP;
    case NMI_BR_PRE_DS:
        return post == NMI_BR_POST_DS ? NMI_BR : NMI_NOP;
    default:
        return NMI_NOP;
    }
}

// The register ranges a node reads and writes.
struct Ranges {
    nmiRWMasks rw{};
    explicit Ranges(nmiNode *from, nmiNode *to) {
        for (nmiNode *n = from; n && n != to; n = n->next) {
            nmiRWMasks one{};
            applyMasks(n, &one, nullptr);
            nmiMaskAdd(&rw.read, one.read);
            nmiMaskAdd(&rw.written, one.written);
            nmiMaskResetAll0(&one.read);
            nmiMaskResetAll0(&one.written);
        }
    }
    ~Ranges() {
        nmiMaskResetAll0(&rw.read);
        nmiMaskResetAll0(&rw.written);
    }
};

// The SET_FLAG of the run before the pre-jump that writes its condition register, and the node
// that computes the condition (the last node before that run).
nmiNode *getLastInputFlag(nmiNode *pre, nmiNode **computation) {
    nmiNode *p = pre->prev;
    nmiNode *flag = nullptr;
    while (p && p->type == NMI_SET_FLAG) {
        if (!flag && nmiRegSame(p->u.setFlag.flag, pre->u.jump.flag)) {
            flag = p;
        }
        p = p->prev;
    }
    ZLK_ASSERT(p, "no non-flag node found");
    *computation = p;
    return flag;
}

// A condition register that nothing reads after the branch need not be written at all: the
// SET_FLAG and the branch use the engine's delay-slot flag, which the branch sets anyway. The
// delay slot then cannot conflict with the model's register, and the group can move past it.
// Not for a flag that a derived condition combines, whose register the derivation reads.
bool redirectCondition(nmiNode *flag, nmiNode *pre) {
    nmiOpsSetFlag &f = flag->u.setFlag;
    nmiReg &cond = pre->u.jump.flag;
    if (!isDead(cond) || f.refCount || f.constFlag || !nmiRegIsReg(f.flag) || !optimisable(flag)) {
        return false;
    }
    nmiReg ds = nmipass::coreReg(NMI_CORE_BRANCH_TAKEN);
    uint64_t keep = NMI_REG_CLASS_MASK | NMI_REG_NEG_MARK;
    f.flag = {ds.offset, (ds.info & ~keep) | (f.flag.info & keep)};
    cond = {ds.offset, (ds.info & ~keep) | (cond.info & keep)};
    return true;
}

} // namespace

void optimizationPassCombinePrePost() {
    nmiNode *post = lastBeforeFences();
    if (!post || !nmiAttrs(post).isPostDS || !post->prev || !nmiAttrs(post->prev).isPreDS) {
        return;
    }
    nmiNode *pre = post->prev;
    nmiType type = plainJump(pre->type, post->type);
    ZLK_ASSERT(type != NMI_NOP, "wrong node type");
    nmiOpsJump &p = pre->u.jump;
    nmiOpsJump &j = post->u.jump;
    j.target = p.target;
    j.targetReg = p.targetReg;
    j.link.addressMask = p.link.addressMask;
    j.link.returnAddr = p.link.returnAddr;
    j.link.linkReg = p.link.linkReg;
    if (type == NMI_B || type == NMI_BR) {
        j.flag = p.flag;
        j.select = p.select;
    }
    post->type = type;
    nmipass::freeNode(pre, true);
}

nmiNode *optimizationPassDSHoistInt(nmiNode *post) {
    nmiNode *pre = post->prev;
    while (pre && !nmiAttrs(pre).isPreDS) {
        pre = pre->prev;
    }
    ZLK_ASSERT(pre, "no prenode found");
    // The delay slot: plain register operations and memory accesses that fence nothing.
    for (nmiNode *n = pre->next; n != post; n = n->next) {
        int32_t r = transferResult(n);
        if (r != DFA_OPT && r != DFA_KEEP_MEM) {
            return nullptr;
        }
    }
    if (pre->next == post) {
        return nullptr;
    }
    nmiNode *groupStart = pre;
    nmiNode *redirected = nullptr;
    if (pre->type == NMI_B_PRE_DS || pre->type == NMI_BR_PRE_DS) {
        nmiNode *computation = nullptr;
        if (nmiNode *flag = getLastInputFlag(pre, &computation)) {
            groupStart = computation;
            for (nmiNode *n = groupStart; n != pre; n = n->next) {
                if (transferResult(n) != DFA_OPT || !optimisable(n)) {
                    return nullptr;
                }
            }
            if (redirectCondition(flag, pre)) {
                redirected = flag;
            }
        }
    }
    if (pre->type != NMI_J_PRE_DS) {
        Ranges group(groupStart, pre->next), slot(pre->next, post);
        if (nmiMaskOverlap(slot.rw.read, group.rw.written) ||
            nmiMaskOverlap(group.rw.read, slot.rw.written) ||
            nmiMaskOverlap(group.rw.written, slot.rw.written)) {
            return nullptr;
        }
    }
    nmiNode *before = groupStart->prev;
    // Move the group, in order, to just before the post-jump.
    for (nmiNode *n = groupStart;;) {
        nmiNode *next = n->next;
        bool end = n == pre;
        nmiRepositionNodeBefore(n, post);
        if (end) {
            break;
        }
        n = next;
    }
    if (redirected) {
        redirected->u.setFlag.flag.info |= NMI_REG_TEMP;
        pre->u.jump.flag.info |= NMI_REG_TEMP;
    }
    if (pre->type != NMI_J_PRE_DS) {
        nmiRWMasks rw{};
        nmiDFAMasks state{};
        nmiNode *first = before ? before->next : nmipass::cxt().firstNode;
        nmiNode *last = nmipass::cxt().lastNode;
        nmiResetRWDFAMasks(&rw, &state);
        nmiDoDFA(&rw, &state, first, last, false);
        nmiFreeRWDFAMasks(&rw, &state, first, last);
    }
    return before ? before : nmipass::cxt().firstNode;
}

void optimizationPassIndirectToDirect() {
    nmiNode *jump = lastBeforeFences();
    if (!jump || (jump->type != NMI_JR && jump->type != NMI_BR) || nmipass::positionIndependent()) {
        return;
    }
    nmiNode *move = jump->prev;
    uint32_t width = nmipass::pcBits();
    nmiOpsJump &j = jump->u.jump;
    if (!move || move->type != NMI_MOVE_RC || move->u.move.bits < width ||
        !nmiRegSame(move->u.move.rd, j.targetReg)) {
        return;
    }
    j.target = maskBits((uint64_t)move->u.move.c, width);
    if (isDead(j.targetReg) && optimisable(move)) {
        dropNode(move);
    } else {
        takeClass(move->u.move.rd, j.targetReg);
    }
    j.targetReg = NMI_NOREG;
    jump->type = jump->type == NMI_JR ? NMI_J : NMI_B;
}
