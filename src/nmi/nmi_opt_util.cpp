// Helpers shared by the optimisation passes: binop classes, the SET_FLAG run after a node, and
// constant folding through the code generator's evaluators, so that a folded value and its
// flags are those the emitted code would have produced.
#include "nmi/nmi_dfa.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_services.h"

using namespace nmipass;

namespace nmiopt {

uint32_t binopClass(uint32_t op) {
    switch (op) {
    case NMI_ADC:
    case NMI_SBB:
    case NMI_RSBB:
    case NMI_IDIV:
    case NMI_DIV:
    case NMI_IREM:
    case NMI_REM:
    case NMI_ADCSQ:
    case NMI_SBBSQ:
    case NMI_RSBBSQ:
    case NMI_ADCUQ:
    case NMI_SBBUQ:
    case NMI_RSBBUQ:
    case NMI_RCL:
    case NMI_RCR:
    case NMI_AESENC1:
    case NMI_AESENC1L:
    case NMI_AESDEC1:
    case NMI_AESDEC1L:
    case NMI_AESENC2:
    case NMI_AESENC2L:
    case NMI_AESDEC2:
    case NMI_AESDEC2L:
        return 0;
    case NMI_ROL:
    case NMI_ROR:
    case NMI_SHL:
    case NMI_SHR:
    case NMI_SAR:
        return 2;
    default:
        return 1;
    }
}

bool setFlagFollows(const nmiNode *node) { return node->next && node->next->type == NMI_SET_FLAG; }

bool carryFlagFollows(const nmiNode *node) {
    for (const nmiNode *n = node->next; n && n->type == NMI_SET_FLAG; n = n->next) {
        uint32_t cond = n->u.setFlag.cond;
        if (!n->u.setFlag.constFlag && (cond == 2 || cond == 3)) {
            return true;
        }
    }
    return false;
}

bool conditionHolds(uint32_t cond, const uint8_t f[5]) {
    const bool cf = f[0], pf = f[1], zf = f[2], sf = f[3], of = f[4];
    bool l = sf != of;
    bool v;
    switch (cond >> 1) {
    case 0: v = of; break;
    case 1: v = cf; break;
    case 2: v = zf; break;
    case 3: v = cf || zf; break;
    case 4: v = sf; break;
    case 5: v = pf; break;
    case 6: v = l; break;
    default: v = zf || l; break;
    }
    return (cond & 1) ? !v : v;
}

bool evalConstBinop(const nmiNode *node, uint32_t op, uint32_t bits, uint64_t a, uint64_t b,
                    uint64_t *result, uint8_t flags[5]) {
    uint32_t cls = binopClass(op);
    if (cls == 0) {
        return false;
    }
    // Only a count of 0 leaves the value alone: a constant count of the width or more shifts by
    // width - 1 and then by the rest, as the generated code does (the evaluator runs that code).
    if (cls == 2 && b == 0) {
        // A shift by 0 leaves the carry as it was, which is not known here.
        if (carryFlagFollows(node)) {
            return false;
        }
        return nmiExtEvaluateBinop(NMI_OR, bits, a, a, result, flags);
    }
    return nmiExtEvaluateBinop(op, bits, a, b, result, flags);
}

// The SET_FLAG run after a node can be replaced by constants: no composite flag refers to it.
static bool flagRunReplaceable(const nmiNode *node) {
    for (const nmiNode *n = node->next; n && n->type == NMI_SET_FLAG; n = n->next) {
        const nmiOpsSetFlag &f = n->u.setFlag;
        if (f.link1 || f.link2 || f.refCount) {
            return false;
        }
    }
    return true;
}

void dropNode(nmiNode *node) { freeNode(node, true); }

nmiNode *lastBeforeFences() {
    nmiNode *n = cxt().lastNode;
    while (n && n->type == NMI_OPTFENCE) {
        n = n->prev;
    }
    return n;
}

int32_t transferResult(nmiNode *node) {
    nmiRWMasks rw{};
    int32_t r = applyMasks(node, &rw, nullptr);
    nmiMaskResetAll0(&rw.read);
    nmiMaskResetAll0(&rw.written);
    return r;
}

bool touchesReg(nmiNode *node, nmiReg r, uint32_t bits, uint32_t mode) {
    if (!nmiRegIsReg(r)) {
        return false;
    }
    return nodeUsesRange(node, nmiRegKey(r), r.offset, (bits + 7) / 8, mode);
}

bool regsOverlap(nmiReg a, uint32_t aBits, nmiReg b, uint32_t bBits) {
    if (nmiRegKind(a) != nmiRegKind(b) || nmiRegKey(a) != nmiRegKey(b)) {
        return false;
    }
    int64_t aEnd = a.offset + (aBits + 7) / 8, bEnd = b.offset + (bBits + 7) / 8;
    return a.offset < bEnd && b.offset < aEnd;
}

nmiNode *replaceConstOp(nmiNode *node, nmiReg rd, uint32_t bits, uint64_t value,
                        const uint8_t flags[5]) {
    if (!flagRunReplaceable(node)) {
        return nullptr;
    }
    uint64_t pc = node->thisPC;
    nmiNode *move = nmiAlloc_MOVE_RC(pc, node, rd, (int64_t)maskBits(value, bits), bits);
    if (!move) {
        return nullptr;
    }
    move->flags |= node->flags & NMI_NF_NOOPT;
    nmiNode *n = node->next;
    dropNode(node);
    while (n && n->type == NMI_SET_FLAG) {
        nmiNode *next = n->next;
        const nmiOpsSetFlag f = n->u.setFlag;
        bool v = f.constFlag ? f.value != 0 : conditionHolds(f.cond, flags);
        if (nmiRegIsReg(f.flag) && !isDead(f.flag)) {
            nmiNode *m = nmiAlloc_MOVE_RC(n->thisPC, n, f.flag, v ? 1 : 0, 8);
            if (m) {
                m->flags |= n->flags & NMI_NF_NOOPT;
            }
        }
        dropNode(n);
        n = next;
    }
    return move;
}

} // namespace nmiopt
