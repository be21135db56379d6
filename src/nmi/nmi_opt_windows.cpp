// Memory windows: a run of loads and stores through one address register at nearby constant
// offsets is served by one OPT_MEM_WINDOW node, which checks the whole byte range against the
// region cache once and leaves a host pointer to it in the window base slot; each access then
// becomes a move to or from a window pseudo-register (an offset from that pointer). If the range
// cannot be mapped the block goes on in its translation without windows, at the start of the
// instruction holding the window node, which therefore runs again: a window may stand inside an
// instruction only where the part of the instruction before it can safely run twice.
//
// This file marks the accesses whose instructions may run again and builds the windows (the
// first pass). The block is cut into regions at accesses whose alignment differs; inside a region
// one window is open at a time. An access that cannot join it either ends it and opens a new one,
// or (at level 2, when its instruction may run again) waits as the window's pending access: the
// window stays open for the accesses after it, and the pending access opens the next window only
// when that is needed. A pending access left inside a window stays a memory access that keeps
// the host registers (on a miss its instruction runs again in the translation without windows).
// Jumps inside the block offer the open window to their labels; a label reached with different
// windows (or from outside the region, or from further on) ends the window there.
//
// Anything that could look at memory behind the window's back, call out, fault or stop the block
// ends the window: other memory accesses, calls, fences, divisions, floating point.
#include "nmi/nmi_opt_windows.h"

#include <vector>

#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_dfa.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_pipeline.h"
#include "nmi/nmi_services.h"

using namespace nmiopt;
using namespace nmiwin;

namespace {

constexpr uint32_t REQ_NO_WINDOWS = 0x80;
constexpr uint32_t FETCH_DEVICE = 2;
// Block attributes under which an instruction that writes registers may not run twice.
constexpr uint32_t BA_REPLAY_NO_WRITES = 0x10000 | 0x40000;
constexpr int64_t WINDOW_SPAN = 256;
// Load/store flag bits that every access of a window shares.
constexpr uint32_t SHARED_LSF =
    NMI_LSF_ADDR64 | NMI_LSF_CALLER1 | NMI_LSF_CALLER2 | NMI_LSF_ATTR27 | NMI_LSF_DOMAIN;
constexpr int64_t PSEUDO_LIMIT = 4095;

nmiContext &cxt() { return nmipass::cxt(); }

nmiLoadStoreInfo &lsiOf(nmiNode *n) { return n->u.mem.lsi; }

bool writesReg(nmiNode *n, nmiReg r, uint32_t bits) {
    return nmiAttrs(n).kill(n, r.offset, r.info, (bits + 7) / 8);
}

// An FP operation whose configuration keeps sticky flags in something other than a register.
bool stickyFPHazard(nmiNode *n) {
    if (!nmiIsFPOperation(n)) {
        return false;
    }
    const nmiFPConfig &cfg = n->u.fp.cfg;
    const pcFPUConfig *config = cfg.config ? cfg.config : nmiExtGetFPUConfig(cxt().processor);
    return nmiExtFPUStickyFlags(config) && !nmiRegIsReg(cfg.flags);
}

bool faultingDivision(uint32_t op) {
    return op == NMI_IDIV || op == NMI_DIV || op == NMI_IREM || op == NMI_REM;
}

// A node a window may stay open across: a register operation that cannot fault, call out or see
// memory (labels, jumps and accesses are judged by the pass itself).
bool windowSafe(const nmiNode *n) {
    if (!nmiAttrs(n).killMeaningful || nmiIsFPOperation(n)) {
        return false;
    }
    switch (n->type) {
    case NMI_DIVOP_RRR:
    case NMI_PRELOAD_RC:
    case NMI_FSTART:
    case NMI_FEND:
        return false;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC:
        return !faultingDivision(n->u.binop.op);
    default:
        return true;
    }
}

bool misaligned(nmiNode *n) {
    uint32_t bytes = accessBytes(n);
    return bytes > 1 && (lsiOf(n).offset & (bytes - 1));
}

// A node that reads the host carry or flags of the node before it.
bool flagConsumer(const nmiNode *n) {
    if (n->type == NMI_SET_FLAG || n->type == NMI_GET_CARRY) {
        return true;
    }
    if (n->type == NMI_BINOP_RRR || n->type == NMI_BINOP_RRC || n->type == NMI_BINOP_RCR ||
        n->type == NMI_BINOP_RCC) {
        return binopClass(n->u.binop.op) == 0 && !faultingDivision(n->u.binop.op);
    }
    return false;
}

bool sameAssumption(const nmiLabel *l, nmiNode *window, int64_t delta) {
    return l->window == window && (!window || l->windowDelta == delta);
}

// ---------------------------------------------------------------------------------------------
// The first pass over one region.

struct WindowPass {
    nmiNode *open = nullptr; // the open OPT_MEM_WINDOW
    int64_t delta = 0;       // in-place updates of its address register since it opened
    bool pendingPassed = false; // an access joined the window after its pending access
    nmiNode *regionStart = nullptr, *regionEnd = nullptr;
    std::vector<nmiLabel *> ending; // labels being ended (the walks may meet them again)

    nmiOpsWindow &w() { return open->u.window; }

    void run(nmiNode *start, nmiNode *end);
    void step(nmiNode *n);
    void access(nmiNode *n);
    void label(nmiNode *n);
    void branch(nmiNode *n);
    void jump(nmiNode *n);

    bool mayExtendWindow(nmiNode *n);
    void extendMemWindow(nmiNode *n);
    void newMemWindow(nmiNode *n);
    void killMemWindowBaseUpdate(nmiNode *n);
    void activatePendingWindow(nmiNode *current);
    bool mergeMemWindowAssumption(nmiLabel *label);
    void terminateMemWindowBack(nmiNode *from);
    void terminateMemWindowLabel(nmiNode *labelNode);
    void refuseLabel(nmiNode *labelNode);
    void endWindow(nmiNode *from);
    void reopenAtPending(nmiNode *pending, nmiNode *upTo);
};

void WindowPass::run(nmiNode *start, nmiNode *end) {
    regionStart = start;
    regionEnd = end;
    for (nmiNode *n = start; n != end; n = n->next) {
        n->flags |= NMI_NF_MARK;
    }
    // A label inside the region that a jump outside it targets keeps no window.
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        nmiLabel *l = (n->flags & NMI_NF_MARK) ? nullptr : nmiGetTargetLabel(n);
        if (l && (nmiLabelToNode(l)->flags & NMI_NF_MARK)) {
            l->flags |= NMI_LF_CONFLICT;
        }
    }
    for (nmiNode *n = start; n != end;) {
        nmiNode *next = n->next;
        step(n);
        n = next;
    }
    endWindow(end ? end->prev : cxt().lastNode);
    for (nmiNode *n = start; n != end; n = n->next) {
        n->flags &= (uint8_t)~NMI_NF_MARK;
    }
}

void WindowPass::step(nmiNode *n) {
    if (isCandidate(n)) {
        access(n);
    } else if (n->type == NMI_LABEL) {
        label(n);
    } else if (isLocalBranch(n)) {
        branch(n);
    } else if (n->type == NMI_J_LABEL) {
        jump(n);
    } else if (nmiGetTargetLabel(n)) {
        ZLK_ABORT("%s", "unprocessed target label found");
    } else if (open && (nmiAttrs(n).noFallThrough || !windowSafe(n))) {
        endWindow(n);
    }
    killMemWindowBaseUpdate(n);
}

void WindowPass::access(nmiNode *n) {
    if (open && mayExtendWindow(n)) {
        extendMemWindow(n);
        return;
    }
    if (open && w().pending && !pendingPassed) {
        activatePendingWindow(n);
        if (open && mayExtendWindow(n)) {
            extendMemWindow(n);
            return;
        }
    }
    bool replay = lsiOf(n).fence & NMI_LSL_REPLAY;
    if (!open || nmiState.memWindowLevel == 1 || !replay) {
        endWindow(n);
        newMemWindow(n);
        return;
    }
    ZLK_ASSERT(open->type == NMI_OPT_MEM_WINDOW, "%s", "wrong node type");
    // An earlier pending access that accesses joined past stays inside the window.
    w().pending = n;
    lsiOf(n).flags |= NMI_LSF_PENDING;
    pendingPassed = false;
}

void WindowPass::label(nmiNode *n) {
    activatePendingWindow(n);
    nmiLabel *l = &n->u.label;
    if (!(l->flags & (NMI_LF_CONFLICT | NMI_LF_BACKWARD))) {
        if (l->windowAssumed == NMI_LWA_UNSET) {
            // Only a label that no jump reaches, or one that starts a basic block, may be met
            // before any jump offered it a window.
            ZLK_ASSERT((l->flags & NMI_LF_START_BASIC) || !l->refCount, "%s",
                       "label memory context unexpectedly null");
            l->windowAssumed = NMI_LWA_SET;
            l->window = open;
            l->windowDelta = delta;
        } else if (!sameAssumption(l, open, delta)) {
            l->flags |= NMI_LF_CONFLICT;
        }
    }
    if (l->flags & (NMI_LF_CONFLICT | NMI_LF_BACKWARD)) {
        if (open) {
            terminateMemWindowBack(n->prev);
            terminateMemWindowLabel(n);
        } else {
            refuseLabel(n);
        }
        endWindow(nullptr);
    }
}

// A label that keeps no window, met with none open: the window a branch before it offered may
// have ended on the fall-through path since (at a node no window stays open across), so no
// such branch may end its window's use for both paths at once.
void WindowPass::refuseLabel(nmiNode *labelNode) {
    nmiLabel *l = &labelNode->u.label;
    for (nmiNode *j = regionStart; j != labelNode && j != regionEnd; j = j->next) {
        if (isLocalBranch(j) && nmiGetTargetLabel(j) == l) {
            getNodeBranchCxt(j)[1] = 1;
        }
    }
}

void WindowPass::branch(nmiNode *n) {
    activatePendingWindow(n);
    uint8_t *bc = getNodeBranchCxt(n);
    if (!mergeMemWindowAssumption(nmiGetTargetLabel(n))) {
        bc[1] = 1;
        ZLK_ASSERT(!bc[0], "%s", "endWindowNext is true");
    }
    // The window stays open on the fall-through path.
}

void WindowPass::jump(nmiNode *n) {
    activatePendingWindow(n);
    if (!mergeMemWindowAssumption(nmiGetTargetLabel(n))) {
        endWindow(n);
    }
}

bool WindowPass::mayExtendWindow(nmiNode *n) {
    const nmiOpsWindow &win = w();
    const nmiLoadStoreInfo &l = lsiOf(n);
    if (!win.firstAccess || !nmiRegSame(l.base, win.addrReg) || l.addrBits != win.addrBits ||
        l.domain != win.domain ||
        ((l.flags ^ lsiOf(win.firstAccess).flags) & SHARED_LSF)) {
        return false;
    }
    uint32_t bytes = accessBytes(n);
    int64_t off = l.offset + delta;
    if (off & (bytes - 1)) {
        return false;
    }
    int64_t low = off < win.low ? off : win.low;
    int64_t high = off + bytes - 1 > win.high ? off + bytes - 1 : win.high;
    return high - low < WINDOW_SPAN;
}

void WindowPass::extendMemWindow(nmiNode *n) {
    nmiOpsWindow &win = w();
    nmiLoadStoreInfo &l = lsiOf(n);
    uint32_t bytes = accessBytes(n);
    int64_t off = l.offset + delta;
    if (!win.firstAccess) {
        win.firstAccess = n;
        win.low = off;
        win.high = off + bytes - 1;
    } else {
        win.accessFlags |= NMI_WAF_MANY;
        win.low = off < win.low ? off : win.low;
        win.high = off + bytes - 1 > win.high ? off + bytes - 1 : win.high;
    }
    win.lastAccess = n;
    win.windowBits = bytes * 8 > win.windowBits ? bytes * 8 : win.windowBits;
    win.align |= (uint8_t)(l.flags & NMI_LSF_ALIGN);
    switch (n->type) {
    case NMI_STORE_RRC:
    case NMI_STORE_CRC:
        win.accessFlags |= NMI_WAF_STORE;
        win.windowFlags |= 2;
        break;
    case NMI_TRYSTORE_RC:
        win.windowFlags |= 2;
        break;
    case NMI_LOAD_RRC:
    case NMI_TRYLOAD_RC:
        win.windowFlags |= 1;
        break;
    default:
        break;
    }
    l.window = open;
    l.windowDelta = delta;
    if (win.pending) {
        pendingPassed = true;
    }
    if (l.fence & NMI_LSL_WINDOW_END) {
        endWindow(nullptr);
    }
}

// The window goes just after the last earlier node that writes the address register (or the
// first node whose register effects are not fully known), not between a node and the flags it
// leaves for the next one, and at an instruction boundary unless the access's own instruction
// may run again from its start.
void WindowPass::newMemWindow(nmiNode *n) {
    nmiLoadStoreInfo &l = lsiOf(n);
    if (l.fence & NMI_LSL_WINDOW_END) {
        l.fence &= (uint8_t)~NMI_LSL_WINDOW_END;
        return;
    }
    nmiNode *p = n->prev;
    while (p && nmiAttrs(p).killMeaningful && !writesReg(p, l.base, l.addrBits)) {
        p = p->prev;
    }
    nmiNode *before = p ? p->next : cxt().firstNode;
    while (before != n && (before->type == NMI_SET_FLAG || before->type == NMI_GET_CARRY)) {
        before = before->next;
    }
    if (before->prev && before->prev != p && before->prev->type == NMI_CLEAR_CARRY) {
        before = before->prev;
    }
    if (flagConsumer(before)) {
        return;
    }
    bool first = !before->prev || before->prev->thisPC != before->thisPC;
    if (!first) {
        if (before->thisPC == n->thisPC) {
            if (!(l.fence & NMI_LSL_REPLAY)) {
                return;
            }
        } else {
            uint64_t pc = before->thisPC;
            while (before != n && before->thisPC == pc) {
                before = before->next;
            }
            first = true;
        }
    }
    if (first) {
        while (before != n && (before->type == NMI_COUNTDOWN || before->type == NMI_BLOCKMASK ||
                               before->type == NMI_PARENTMASK)) {
            before = before->next;
        }
    }
    nmiNode *wn = nmiAlloc_OPT_MEM_WINDOW(before->thisPC, before, l.base, 0, 0, 0, nullptr,
                                          (uint8_t)(l.flags & 0x3f));
    wn->u.window.domain = l.domain;
    wn->u.window.addrBits = l.addrBits;
    open = wn;
    delta = 0;
    pendingPassed = false;
    extendMemWindow(n);
}

void WindowPass::killMemWindowBaseUpdate(nmiNode *n) {
    if (!open) {
        return;
    }
    nmiOpsWindow &win = w();
    if (n->type == NMI_BINOP_RRC && (n->u.binop.op == NMI_ADD || n->u.binop.op == NMI_SUB)) {
        nmiOpsBinop &b = n->u.binop;
        if (nmiRegSame(b.rd, win.addrReg) && nmiRegSame(b.rs1, win.addrReg) &&
            b.bits == win.addrBits && b.bits <= 64) {
            int64_t c = b.c2;
            if (b.bits < 64) {
                c = (int64_t)((uint64_t)c << (64 - b.bits)) >> (64 - b.bits);
            }
            int64_t amount = b.op == NMI_ADD ? c : (int64_t)(0 - (uint64_t)c);
            delta += amount;
            if (!setFlagFollows(n) && optimisable(n)) {
                b.op = NMI_ADD;
                b.c2 = amount;
                b.windowBase = 1;
            }
            return;
        }
    }
    if (!writesReg(n, win.addrReg, win.addrBits)) {
        return;
    }
    nmiNode *pending = pendingPassed ? nullptr : win.pending;
    endWindow(n);
    if (pending) {
        reopenAtPending(pending, n);
    }
}

// Opens a window at a pending access and takes it through the nodes from there up to `upTo`.
void WindowPass::reopenAtPending(nmiNode *pending, nmiNode *upTo) {
    lsiOf(pending).flags &= ~NMI_LSF_PENDING;
    newMemWindow(pending);
    for (nmiNode *m = pending; open && m; m = m->next) {
        killMemWindowBaseUpdate(m);
        if (m == upTo) {
            break;
        }
    }
}

void WindowPass::activatePendingWindow(nmiNode *current) {
    if (!open || !w().pending) {
        return;
    }
    nmiNode *pending = w().pending;
    w().pending = nullptr;
    if (pendingPassed) {
        return;
    }
    endWindow(current->prev);
    reopenAtPending(pending, current->prev);
}

bool WindowPass::mergeMemWindowAssumption(nmiLabel *l) {
    nmiNode *ln = nmiLabelToNode(l);
    if ((l->flags & (NMI_LF_CONFLICT | NMI_LF_BACKWARD)) || !(ln->flags & NMI_NF_MARK)) {
        return false;
    }
    if (l->windowAssumed == NMI_LWA_UNSET) {
        l->windowAssumed = NMI_LWA_SET;
        l->window = open;
        l->windowDelta = delta;
        return true;
    }
    if (!sameAssumption(l, open, delta)) {
        l->flags |= NMI_LF_CONFLICT;
        return false;
    }
    return true;
}

void WindowPass::terminateMemWindowBack(nmiNode *from) {
    if (!open) {
        return;
    }
    // The walk may start at a jump before the open window (from a label it ends): it stops at
    // the first window node.
    for (nmiNode *n = from; n && n->type != NMI_OPT_MEM_WINDOW; n = n->prev) {
        if (isAccess(n)) {
            nmiLoadStoreInfo &l = lsiOf(n);
            if (l.window == open) {
                l.fence |= NMI_LSL_WINDOW_END;
                return;
            }
            if (!(l.fence & NMI_LSL_STICKY_FP)) {
                l.flags &= ~NMI_LSF_PENDING;
            }
        } else if (n->type == NMI_LABEL) {
            terminateMemWindowLabel(n);
            if (n->u.label.flags & NMI_LF_START_BASIC) {
                return;
            }
        } else if (uint8_t *bc = isLocalBranch(n) ? getNodeBranchCxt(n) : nullptr) {
            bc[0] = 1;
            if (!bc[1]) {
                return;
            }
        }
    }
}

void WindowPass::terminateMemWindowLabel(nmiNode *labelNode) {
    nmiLabel *l = &labelNode->u.label;
    if (!open) {
        return;
    }
    for (nmiLabel *e : ending) {
        if (e == l) {
            return;
        }
    }
    ending.push_back(l);
    l->flags |= NMI_LF_CONFLICT;
    bool before = true;
    for (nmiNode *j = regionStart; j != regionEnd; j = j->next) {
        if (j == labelNode) {
            before = false;
        }
        if (nmiGetTargetLabel(j) != l) {
            continue;
        }
        uint8_t *bc = isLocalBranch(j) ? getNodeBranchCxt(j) : nullptr;
        if (bc) {
            bc[1] = 1;
        }
        // Jumps further on have not been reached yet: nothing of theirs is in a window.
        if (before && (j->type == NMI_J_LABEL || (bc && bc[0]))) {
            terminateMemWindowBack(j);
        }
    }
    ending.pop_back();
}

// Ends the open window from `from` back (if given) and leaves none open.
void WindowPass::endWindow(nmiNode *from) {
    if (!open) {
        return;
    }
    if (from) {
        terminateMemWindowBack(from);
    }
    w().pending = nullptr;
    open = nullptr;
    delta = 0;
    pendingPassed = false;
}

} // namespace

namespace nmiwin {

bool isAccess(const nmiNode *n) {
    switch (n->type) {
    case NMI_STORE_RRC:
    case NMI_STORE_CRC:
    case NMI_LOAD_RRC:
    case NMI_TRYSTORE_RC:
    case NMI_TRYLOAD_RC:
    case NMI_NOFLUSH_RC:
        return true;
    default:
        return false;
    }
}

bool isCandidate(const nmiNode *n) {
    if (!isAccess(n) || !optimisable(n)) {
        return false;
    }
    const nmiLoadStoreInfo &l = n->u.mem.lsi;
    uint32_t bits = l.memBits;
    // Under the light fence a window keeps faults exact: one that cannot be mapped whole runs
    // the block without windows from the window's instruction, each access checked alone.
    bool fenced = (l.fence & 1) && (!(l.fence & NMI_LSL_LIGHT) || nmiState.noFencedWindows);
    if ((bits != 8 && bits != 16 && bits != 32 && bits != 64) || !nmiRegIsReg(l.base) ||
        nmiRegKey(l.base) || fenced || l.addrBits < 32) {
        return false;
    }
    if (n->type == NMI_STORE_RRC || n->type == NMI_LOAD_RRC) {
        return nmiRegIsReg(n->u.mem.r) && !nmiRegKey(n->u.mem.r) && !nmiRegBaseKey(n->u.mem.r);
    }
    return true;
}

nmiReg getMemWindowPseudoReg(int64_t k) {
    ZLK_ASSERT(k >= 0 && k <= PSEUDO_LIMIT, "offset %ld not in range 0..%u", (long)k,
               (unsigned)PSEUDO_LIMIT);
    return nmiRegMake(k, NMI_INFO_REG | 1);
}

bool isLocalBranch(const nmiNode *n) {
    switch (n->type) {
    case NMI_B_LABEL:
    case NMI_B_LABEL_FR:
    case NMI_TEST_RR_B_LABEL:
    case NMI_TEST_RC_B_LABEL:
    case NMI_COMPARE_RR_B_LABEL:
    case NMI_COMPARE_RC_B_LABEL:
    case NMI_TESTBIT_B_LABEL:
    case NMI_DJNZ_B_LABEL:
        return true;
    default:
        return false;
    }
}

bool usesWindow(nmiNode *n) { return nodeUsesRange(n, 1, 0, PSEUDO_LIMIT + 1, 3); }

} // namespace nmiwin

bool isOptMemBlock(const amBlockRequest &r, uint32_t fetchType) {
    const nmiContext &c = cxt();
    return !(r.attrs & REQ_NO_WINDOWS) && !(fetchType & FETCH_DEVICE) && !c.attrsObject &&
           !r.pair && (!r.key || nmiRegIsReg(c.polyReg));
}

// Walking back from the access to the start of its instruction: no node reads a register that a
// later node of that stretch writes, and every node with an effect beyond registers is harmless
// to run twice.
bool validateReplay(nmiNode *access) {
    bool noWrites = !nmiState.traceBlock && (cxt().blockAttrs & BA_REPLAY_NO_WRITES);
    mrMask later = nullptr;
    bool ok = true;
    for (nmiNode *n = access; ok && n && n->thisPC == access->thisPC; n = n->prev) {
        nmiRWMasks rw{};
        int32_t result = applyMasks(n, &rw, nullptr);
        if (nmiMaskOverlap(rw.read, later)) {
            ok = false;
        }
        if (n != access) {
            bool harmless = !result || nmiAttrs(n).replaySafe ||
                            (n->type == NMI_CALL &&
                             (n->u.call.callFlags & (NMI_CALL_PURE | NMI_CALL_NORETURN)));
            if (!harmless || (noWrites && rw.written)) {
                ok = false;
            }
        }
        nmiMaskAdd(&later, rw.written);
        nmiMaskResetAll0(&rw.read);
        nmiMaskResetAll0(&rw.written);
    }
    nmiMaskResetAll0(&later);
    return ok;
}

void optimizationPassMemWindowReplay() {
    bool sticky = false;
    const nmiNode *preDS = nullptr;
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (nmiAttrs(n).isPreDS) {
            preDS = n;
            continue;
        }
        sticky = sticky || stickyFPHazard(n);
        if (!isAccess(n) || (preDS && preDS->thisPC != n->thisPC)) {
            continue;
        }
        bool first = !n->prev || n->prev->thisPC != n->thisPC;
        if (first || validateReplay(n)) {
            nmiLoadStoreInfo &l = lsiOf(n);
            l.fence |= NMI_LSL_REPLAY;
            if (sticky) {
                l.fence |= NMI_LSL_STICKY_FP;
                l.flags |= NMI_LSF_PENDING;
            }
        }
    }
}

void optimizationPassMemWindows() {
    nmiNode *n = cxt().firstNode;
    while (n) {
        while (n && isCandidate(n) && misaligned(n)) {
            n = n->next;
        }
        if (!n) {
            break;
        }
        // The region ends before a misaligned access, or before an access whose alignment
        // check differs from the earlier ones of the region.
        nmiNode *end = n;
        int align = -1;
        for (; end; end = end->next) {
            if (!isCandidate(end) || accessBytes(end) == 1) {
                continue;
            }
            int a = (lsiOf(end).flags & NMI_LSF_ALIGN) ? 1 : 0;
            if (misaligned(end) || (align >= 0 && a != align)) {
                break;
            }
            align = a;
        }
        WindowPass pass;
        pass.run(n, end);
        n = end;
    }
}
