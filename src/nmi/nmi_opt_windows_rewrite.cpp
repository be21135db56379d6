// Memory windows after the first pass: the accesses of each window become moves on its
// pseudo-registers (a window left with one access goes again), in-place updates of a window's
// address register move up to the window (where the window may make the update itself), and
// OPT_MEM_KILL marks where each window's base is no longer needed.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/message.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_opt_windows.h"
#include "nmi/nmi_pipeline.h"
#include "nmi/nmi_services.h"

using namespace nmiopt;
using namespace nmiwin;

namespace nmiopt {
nmiNode *getHoistKillReadPreNode(nmiNode *node, nmiReg r, uint32_t bits);
}

namespace {

constexpr uint32_t BA_STORES_NOOPT = 0x1000000;
constexpr uint32_t FENCE_WRITEBACK = 0;
constexpr uint32_t FENCE_INVALIDATE = 2;

nmiContext &cxt() { return nmipass::cxt(); }

uint64_t byteSwap(uint64_t v, uint32_t bits) {
    switch (bits) {
    case 16:
        return __builtin_bswap16((uint16_t)v);
    case 32:
        return __builtin_bswap32((uint32_t)v);
    case 64:
        return __builtin_bswap64(v);
    default:
        return v;
    }
}

int64_t signExtend(int64_t c, uint32_t bits) {
    return bits >= 64 ? c : (int64_t)((uint64_t)c << (64 - bits)) >> (64 - bits);
}

} // namespace

// A move between a register and window bytes before `before`; a big-endian access swaps the
// bytes on the way, then extends when the widths differ. Returns the last node made.
nmiNode *emitMemWindowMoveRR(nmiNode *before, nmiReg rd, nmiReg rs, uint32_t dstBits,
                             uint32_t srcBits, bool bigEndian, bool sext) {
    uint64_t pc = before->thisPC;
    if (!bigEndian || srcBits == 8) {
        if (dstBits > srcBits) {
            return nmiAlloc_MOVE_EXTEND_RR(pc, before, rd, rs, sext ? 1 : 0, dstBits, srcBits);
        }
        return nmiAlloc_MOVE_RR(pc, before, rd, rs, srcBits);
    }
    nmiNode *n = nmiAlloc_UNOP_RR(pc, before, NMI_SWP, rd, srcBits, rs);
    if (dstBits > srcBits) {
        n = nmiAlloc_MOVE_EXTEND_RR(pc, before, rd, rd, sext ? 1 : 0, dstBits, srcBits);
    }
    return n;
}

namespace {

void replaceAccess(nmiNode *window, nmiNode *n, int64_t base) {
    const nmiOpsWindow &w = window->u.window;
    const nmiOpsMem m = n->u.mem;
    const nmiLoadStoreInfo &l = m.lsi;
    uint32_t bits = l.memBits, bytes = accessBytes(n);
    int64_t k = l.offset + l.windowDelta - base;
    ZLK_ASSERT(k >= 0 && k + (int64_t)bytes - 1 <= w.high - base, "%s",
               "window memory access out of bounds");
    nmiReg p = getMemWindowPseudoReg(k);
    bool bigEndian = l.flags & NMI_LSF_BIGENDIAN;
    nmiNode *made = nullptr;
    bool store = false;
    switch (n->type) {
    case NMI_STORE_RRC:
        made = emitMemWindowMoveRR(n, p, m.r, bits, bits, bigEndian, false);
        store = true;
        break;
    case NMI_STORE_CRC:
        made = nmiAlloc_MOVE_RC(n->thisPC, n, p,
                                bigEndian ? (int64_t)byteSwap((uint64_t)m.c, bits) : m.c, bits);
        store = true;
        break;
    case NMI_LOAD_RRC:
        made = emitMemWindowMoveRR(n, m.r, p, l.dstBits, bits, bigEndian,
                                   l.flags & NMI_LSF_SIGNEXT);
        break;
    case NMI_TRYLOAD_RC:
    case NMI_TRYSTORE_RC:
        // The window has already made sure the bytes can be reached.
        break;
    case NMI_NOFLUSH_RC:
        made = nmiAlloc_KILL_R(n->thisPC, n, p, bits);
        break;
    default:
        ZLK_ABORT("Unexpected node type %s", nmiTypeName(n->type));
    }
    if (store) {
        ZLK_ASSERT(made, "%s", "store operation must create a node");
        if (cxt().blockAttrs & BA_STORES_NOOPT) {
            made->flags |= NMI_NF_NOOPT;
        }
    }
    dropNode(n);
}

// The accesses left inside the windows are the pending ones: they keep the host registers and go
// to the translation without windows on a miss (their instructions may run again). Each reads
// memory that window values may still be held for, and a store may change bytes a window holds:
// the values go to memory before it and are read again after a store.
void settlePendingAccesses(const std::vector<nmiNode *> &inside) {
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (isAccess(n) && !(n->u.mem.lsi.fence & NMI_LSL_STICKY_FP)) {
            n->u.mem.lsi.flags &= ~NMI_LSF_PENDING;
        }
    }
    for (nmiNode *n : inside) {
        ZLK_ASSERT(isCandidate(n) && (n->u.mem.lsi.fence & NMI_LSL_REPLAY), "%s",
                   "an access inside a window cannot run again");
        n->u.mem.lsi.flags |= NMI_LSF_PENDING;
    }
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        nmiLoadStoreInfo *l = isAccess(n) ? &n->u.mem.lsi : nullptr;
        if (!l || !(l->flags & NMI_LSF_PENDING)) {
            continue;
        }
        nmiAlloc_OPTFENCE(n->thisPC, n, FENCE_WRITEBACK);
        if (n->type == NMI_STORE_RRC || n->type == NMI_STORE_CRC || n->type == NMI_TRYSTORE_RC) {
            n = nmiAlloc_OPTFENCE(n->thisPC, n->next, FENCE_INVALIDATE);
        }
    }
}

} // namespace

bool doMemWindowSecondPass() {
    std::vector<nmiNode *> windows;
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (n->type == NMI_OPT_MEM_WINDOW && n->u.window.firstAccess) {
            windows.push_back(n);
        }
    }
    bool any = false;
    std::vector<nmiNode *> inside;
    for (nmiNode *wn : windows) {
        nmiOpsWindow &w = wn->u.window;
        nmiNode *first = w.firstAccess;
        if (!(w.accessFlags & NMI_WAF_MANY) &&
            !(first->type == NMI_STORE_CRC && first->u.mem.lsi.memBits > 64)) {
            first->u.mem.lsi.window = nullptr;
            first->u.mem.lsi.windowDelta = 0;
            dropNode(wn);
            continue;
        }
        int64_t base = w.low > 0 && w.high < 256 ? 0 : w.low;
        nmiNode *end = w.lastAccess->next;
        for (nmiNode *n = wn->next; n != end;) {
            nmiNode *next = n->next;
            if (isAccess(n) && n->u.mem.lsi.window == wn) {
                replaceAccess(wn, n, base);
            } else if (isAccess(n)) {
                inside.push_back(n);
            }
            n = next;
        }
        w.low = base;
        w.firstAccess = w.lastAccess = nullptr;
        any = true;
    }
    settlePendingAccesses(inside);
    return any;
}

void optimizationPassMemWindowBaseUpdates() {
    for (nmiNode *n = cxt().lastNode; n;) {
        nmiNode *prev = n->prev;
        if (n->type != NMI_BINOP_RRC || !n->u.binop.windowBase) {
            n = prev;
            continue;
        }
        nmiOpsBinop &b = n->u.binop;
        if (!maskBits((uint64_t)b.c2, b.bits)) {
            dropNode(n);
            n = prev;
            continue;
        }
        nmiNode *p = getHoistKillReadPreNode(n, b.rd, (b.bits + 31) / 32 * 32);
        if (p && p->type == NMI_BINOP_RRC && p->u.binop.windowBase &&
            nmiRegSame(p->u.binop.rd, b.rd) && p->u.binop.bits == b.bits) {
            p->u.binop.c2 = signExtend(p->u.binop.c2 + b.c2, b.bits);
            dropNode(n);
        } else if (p && p->type == NMI_OPT_MEM_WINDOW) {
            nmiOpsWindow &w = p->u.window;
            if (!nmiRegSame(w.addrReg, b.rd) || w.addrBits != b.bits) {
                b.windowBase = 0;
            } else if (n->prev != p) {
                nmiNode *moved = nmiAlloc_BINOP_RRC(p->thisPC, p->next, NMI_ADD, b.rd, b.c2,
                                                    b.rs1, b.bits);
                moved->u.binop.windowBase = 1;
                dropNode(n);
                prev = moved;
            } else if (signExtend(b.c2, b.bits) == w.low) {
                // The window leaves its first address in the register.
                w.flags |= 8;
                dropNode(n);
            }
        }
        n = prev;
    }
}

namespace {

// Whether the window base may die directly after `after`: no path through the block from there
// (fall-through or local jumps) reads a window byte before an OPT_MEM_WINDOW sets a new base.
bool baseDeadAfter(nmiNode *after) {
    std::vector<nmiNode *> work{after->next};
    std::unordered_set<nmiNode *> seen;
    while (!work.empty()) {
        nmiNode *n = work.back();
        work.pop_back();
        for (; n; n = n->next) {
            if (!seen.insert(n).second) {
                break;
            }
            if (n->type == NMI_OPT_MEM_WINDOW) {
                break;
            }
            if (usesWindow(n)) {
                return false;
            }
            if (nmiLabel *l = nmiGetTargetLabel(n)) {
                work.push_back(nmiLabelToNode(l));
            }
            if (nmiAttrs(n).noFallThrough) {
                break;
            }
        }
    }
    return true;
}

// Every read of a window byte must find a window set up on each path that reaches it: a label
// has one only when its fall-through and every jump to it bring one, and none when a jump from
// further on reaches it. A read anywhere else would go through a base never set.
void checkWindowUses() {
    std::unordered_map<nmiLabel *, bool> offered;
    std::unordered_set<nmiLabel *> met, backward;
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (n->type == NMI_LABEL) {
            met.insert(&n->u.label);
        } else if (nmiLabel *l = nmiGetTargetLabel(n); l && met.count(l)) {
            backward.insert(l);
        }
    }
    bool open = false, reachable = true;
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (n->type == NMI_LABEL) {
            nmiLabel *l = &n->u.label;
            auto it = offered.find(l);
            bool in = reachable ? open : it != offered.end();
            if (it != offered.end()) {
                in = in && it->second;
            }
            open = in && !backward.count(l);
            reachable = true;
            continue;
        }
        if (n->type == NMI_OPT_MEM_WINDOW) {
            open = true;
        } else if (n->type == NMI_OPT_MEM_KILL) {
            open = false;
        } else if (reachable && !open && usesWindow(n)) {
            ZLK_ABORT("%s", "window byte used where no window is set up");
        }
        if (nmiLabel *l = nmiGetTargetLabel(n)) {
            auto [it, fresh] = offered.emplace(l, open);
            if (!fresh) {
                it->second = it->second && open;
            }
        }
        if (nmiAttrs(n).noFallThrough) {
            reachable = false;
        }
    }
}

} // namespace

void optimizationPassMemWindowKills() {
    auto kills = [](nmiLabel *l) {
        return (l->flags & NMI_LF_CONFLICT) || l->windowAssumed != NMI_LWA_SET || !l->window;
    };
    nmiNode *remembered = nullptr;
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (usesWindow(n)) {
            remembered = n;
            continue;
        }
        ZLK_ASSERT(!isAccess(n) || !n->u.mem.lsi.window, "%s", "unexpected optWindow node");
        if (!remembered) {
            continue;
        }
        int verdict = 0; // 1 kill, 2 forget
        if (n->type == NMI_OPT_MEM_WINDOW) {
            verdict = 1;
        } else if (n->type == NMI_LABEL) {
            verdict = kills(&n->u.label) ? 1 : 2;
        } else if (n->type == NMI_J_LABEL) {
            verdict = kills(nmiGetTargetLabel(n)) ? 1 : 2;
        } else if (isLocalBranch(n)) {
            const uint8_t *bc = getNodeBranchCxt(n);
            if (bc[0] && bc[1]) {
                verdict = 1;
            } else if (bc[0] || bc[1]) {
                verdict = 2;
            } else {
                verdict = kills(nmiGetTargetLabel(n)) ? 1 : 2;
            }
        }
        // The label rules can judge a branch by a target that a window ended before, while its
        // fall-through still reads the window: such a base stays live.
        if (verdict == 1 && baseDeadAfter(remembered)) {
            nmiAlloc_OPT_MEM_KILL(remembered->thisPC, remembered->next);
        }
        if (verdict) {
            remembered = nullptr;
        }
    }
    if (remembered) {
        nmiAlloc_OPT_MEM_KILL(remembered->thisPC, remembered->next);
    }
    checkWindowUses();
}
