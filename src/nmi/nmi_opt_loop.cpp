// Self-looping blocks: a block whose final direct jump or branch goes back to its start loops
// inside its own host code. The code generator loads a few guest registers after the block's
// checks and keeps them in host registers through the body and across the back edge: those the
// body writes stay dirty from one iteration to the next and reach memory wherever the loop is
// left or the run-time is called (exits, count expiry, memory slow paths). At the back edge the
// block's countdown is made again (the block masks are not: the body calls the run-time only on
// the slow paths of its memory accesses, and a mode change made there frees the running block,
// so that the loop is left through the core before its back edge); when the check fails it
// leaves through the ordinary exit, so that the block's start makes the checks again with every
// register in memory. State that anyone can see (at exits, faults, calls and
// count expiry) is exactly that of the ordinary block.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "nmi/block_request.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_passes.h"

using namespace nmipass;

namespace {

// A plain conditional exit: no link register, no delay slot.
bool sideExit(const nmiNode *n) {
    const nmiLinkRecord &l = n->u.jump.link;
    uint64_t kind = (l.linkReg.info & NMI_REG_KIND_MASK) >> NMI_REG_KIND_SHIFT;
    return kind == NMI_KIND_NOREG && !(l.hint & (NMI_HINT_CALL | NMI_HINT_RETURN | NMI_HINT_INT)) &&
           !l.spinICount && !l.returnAddr && !n->u.jump.exitDS;
}

// The nodes that may make up a loop body: plain integer work, memory accesses, memory windows
// and internal control flow. Anything that calls out, changes the processor's mode or counts on
// its own keeps the block an ordinary one.
bool allowedInBody(const nmiNode *n) {
    switch (n->type) {
    case NMI_TOUCH_R:
    case NMI_KILL_R:
    case NMI_MOVE_RR:
    case NMI_MOVE_EXTEND_RR:
    case NMI_MOVE_RC:
    case NMI_MOVE_COND_RRR:
    case NMI_MOVE_COND_RRC:
    case NMI_MOVE_COND_RCC:
    case NMI_UNOP_RR:
    case NMI_UNOP_RC:
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC:
    case NMI_MULOP_RRR:
    case NMI_COMPARE_RR:
    case NMI_COMPARE_RC:
    case NMI_COMPARE_CR:
    case NMI_TEST_RR:
    case NMI_TEST_RC:
    case NMI_LEA_RRRC:
    case NMI_STORE_RRC:
    case NMI_STORE_CRC:
    case NMI_LOAD_RRC:
    case NMI_LABEL:
    case NMI_J_LABEL:
    case NMI_B_LABEL:
    case NMI_TEST_RR_B_LABEL:
    case NMI_TEST_RC_B_LABEL:
    case NMI_COMPARE_RR_B_LABEL:
    case NMI_COMPARE_RC_B_LABEL:
    case NMI_SET_FLAG:
    case NMI_OPTFENCE:
    case NMI_NOMERGE:
    case NMI_NOP:
        return true;
    case NMI_OPT_MEM_WINDOW:
    case NMI_OPT_MEM_KILL:
        return !nmiState.noWindowLoops;
    case NMI_B:
        // An exit from the middle of a block continued through a branch: it leaves with every
        // register written back, like the fall-through of the back edge.
        return sideExit(n);
    default:
        return false;
    }
}

// The register operands of a body node, each with whether the node reads it.
template <typename F> void forEachReg(nmiNode *n, F &&f) {
    switch (n->type) {
    case NMI_MOVE_RR:
        f(n->u.move.rs, true, n->u.move.bits);
        f(n->u.move.rd, false, n->u.move.bits);
        break;
    case NMI_MOVE_RC:
        f(n->u.move.rd, false, n->u.move.bits);
        break;
    case NMI_MOVE_EXTEND_RR:
        f(n->u.moveExtend.rs, true, n->u.moveExtend.srcBits);
        f(n->u.moveExtend.rd, false, n->u.moveExtend.dstBits);
        break;
    case NMI_UNOP_RR:
        f(n->u.unop.rs, true, n->u.unop.bits);
        f(n->u.unop.rd, false, n->u.unop.bits);
        break;
    case NMI_UNOP_RC:
        f(n->u.unop.rd, false, n->u.unop.bits);
        break;
    case NMI_BINOP_RRR:
        f(n->u.binop.rs1, true, n->u.binop.bits);
        f(n->u.binop.rs2, true, n->u.binop.bits);
        f(n->u.binop.rd, false, n->u.binop.bits);
        break;
    case NMI_BINOP_RRC:
        f(n->u.binop.rs1, true, n->u.binop.bits);
        f(n->u.binop.rd, false, n->u.binop.bits);
        break;
    case NMI_BINOP_RCR:
        f(n->u.binop.rs2, true, n->u.binop.bits);
        f(n->u.binop.rd, false, n->u.binop.bits);
        break;
    case NMI_COMPARE_RR:
    case NMI_TEST_RR:
        f(n->u.compare.rs1, true, n->u.compare.bits);
        f(n->u.compare.rs2, true, n->u.compare.bits);
        break;
    case NMI_COMPARE_RC:
    case NMI_TEST_RC:
        f(n->u.compare.rs1, true, n->u.compare.bits);
        break;
    case NMI_COMPARE_CR:
        f(n->u.compare.rs2, true, n->u.compare.bits);
        break;
    case NMI_TEST_RR_B_LABEL:
    case NMI_COMPARE_RR_B_LABEL:
        f(n->u.labelJump.rs1, true, n->u.labelJump.bits);
        f(n->u.labelJump.rs2, true, n->u.labelJump.bits);
        break;
    case NMI_TEST_RC_B_LABEL:
    case NMI_COMPARE_RC_B_LABEL:
        f(n->u.labelJump.rs1, true, n->u.labelJump.bits);
        break;
    case NMI_LOAD_RRC:
        f(n->u.mem.lsi.base, true, n->u.mem.lsi.addrBits);
        f(n->u.mem.r, false, n->u.mem.lsi.dstBits);
        break;
    case NMI_STORE_RRC:
        f(n->u.mem.lsi.base, true, n->u.mem.lsi.addrBits);
        f(n->u.mem.r, true, n->u.mem.lsi.memBits);
        break;
    case NMI_STORE_CRC:
        f(n->u.mem.lsi.base, true, n->u.mem.lsi.addrBits);
        break;
    case NMI_OPT_MEM_WINDOW: {
        // The window reads its address register and, where it leaves its first address there,
        // writes it (its base is a temporary of its own).
        const nmiOpsWindow &w = n->u.window;
        f(n->u.window.addrReg, true, w.addrBits);
        if (w.flags & 8) {
            f(n->u.window.addrReg, false, w.addrBits <= 16 ? 16u : w.addrBits <= 32 ? 32u : 64u);
        }
        break;
    }
    case NMI_LEA_RRRC:
        if (!nmiState.loopFewerPins) {
            f(n->u.lea.base, true, n->u.lea.bits);
            f(n->u.lea.index, true, n->u.lea.bits);
            f(n->u.lea.rd, false, n->u.lea.bits);
        }
        break;
    default:
        break;
    }
}

// A plain guest register: a home in the processor structure, no index key, no temporary.
bool plainRegister(const nmiReg &r) {
    uint64_t kind = (r.info & NMI_REG_KIND_MASK) >> NMI_REG_KIND_SHIFT;
    return kind == NMI_KIND_REG && !(r.info & (NMI_REG_KEY_MASK | NMI_REG_BASEKEY_MASK)) &&
           !(r.info & NMI_REG_TEMP);
}

struct Candidate {
    int64_t offset;
    unsigned bytes = 0;
    unsigned reads = 0;
    bool writtenFirst = false;
    bool written = false;
    // Written first: by a load, at how many bytes, whether the next node sign-extends it whole.
    bool firstByLoad = false;
    unsigned firstBytes = 0;
    bool firstExtended = false;
    bool odd = false; // written, or read wider than 32 bits, at a width other than 32 or 64 bits
};

Candidate *find(std::vector<Candidate> &list, int64_t offset) {
    for (Candidate &c : list) {
        if (c.offset == offset) {
            return &c;
        }
    }
    return nullptr;
}

// Whether the node after the one writing reg sign-extends reg's low word over the whole of it.
bool wholeExtendFollows(const nmiNode *n, const nmiReg &reg) {
    const nmiNode *next = n->next;
    bool binop = n->type == NMI_BINOP_RRR || n->type == NMI_BINOP_RRC ||
                 n->type == NMI_BINOP_RCR || n->type == NMI_BINOP_RCC;
    if (!binop || !next || next->type != NMI_MOVE_EXTEND_RR) {
        return false;
    }
    const nmiOpsMoveExtend &e = next->u.moveExtend;
    return e.rs.offset == reg.offset && e.rd.offset == reg.offset && e.srcBits == 32 &&
           e.dstBits == 64 && plainRegister(e.rs) && plainRegister(e.rd);
}

// A B whose fall-through is the block's start (a block continued through a jump back to its
// loop test) loops when it is not taken: with its sense and addresses swapped it is the usual
// B taken to the start.
bool loopsWhenNotTaken(const nmiNode *last, uint64_t start) {
    if (last->type != NMI_B) {
        return false;
    }
    const nmiOpsJump &j = last->u.jump;
    uint64_t target = nmiJumpTarget(j);
    return j.next == start && target != start && !j.link.returnAddr;
}

void swapBranch(nmiNode *b) {
    nmiOpsJump &j = b->u.jump;
    uint64_t target = nmiJumpTarget(j);
    j.target = j.next;
    j.next = target;
    j.select ^= 1;
}

// J to the start, or B taken to the start (its fall-through leaving the block), or B that falls
// through to the start.
bool loopJump(const nmiNode *last, uint64_t start) {
    if (last->type != NMI_J && last->type != NMI_B) {
        return false;
    }
    bool swapped = loopsWhenNotTaken(last, start);
    if (last->type == NMI_B && last->u.jump.next == start && !swapped) {
        return false;
    }
    const nmiOpsJump &j = last->u.jump;
    const nmiLinkRecord &l = j.link;
    uint64_t target = swapped ? start : nmiJumpTarget(j);
    uint64_t kind = (l.linkReg.info & NMI_REG_KIND_MASK) >> NMI_REG_KIND_SHIFT;
    return target == start && kind == NMI_KIND_NOREG &&
           !(l.hint & (NMI_HINT_CALL | NMI_HINT_RETURN)) && !l.spinICount && !l.addICount &&
           !j.exitDS;
}

bool isAccess(const nmiNode *n) {
    return n->type == NMI_LOAD_RRC || n->type == NMI_STORE_RRC || n->type == NMI_STORE_CRC;
}

// A node of the instruction that ends with the back edge (the one that falls through to the
// block's start, in a block that ran into its own start) that may free the running block: the
// partial block that finishes that instruction keeps the rest of the native code, back edge and
// all, and would go round the freed loop again. Such a block stays an ordinary one, whose jump to
// its start leaves through the core.
bool freesAtBackEdge(nmiNode *n, const nmiNode *last) {
    return n->thisPC == last->thisPC &&
           (isAccess(n) || n->type == NMI_OPT_MEM_WINDOW || mayInvalidateBlock(n));
}

// The body nodes that write any byte of the register's bytes at offset.
unsigned writers(const std::vector<nmiNode *> &nodes, const nmiReg &r, unsigned bytes,
                 nmiNode **writer) {
    unsigned count = 0;
    for (nmiNode *n : nodes) {
        if (nmiAttrs(n).kill(n, r.offset, r.info, bytes)) {
            count++;
            *writer = n;
        }
    }
    return count;
}

// The step of an access's base register: the body writes it in one node, which adds a positive
// constant, or a register that the body does not write, to it at the address's width. 0: none.
uint64_t stepOf(const std::vector<nmiNode *> &nodes, const nmiNode *access) {
    const nmiLoadStoreInfo &lsi = access->u.mem.lsi;
    unsigned bits = lsi.addrBits ? lsi.addrBits : 64;
    if (!plainRegister(lsi.base) || (bits != 32 && bits != 64)) {
        return 0;
    }
    nmiNode *w = nullptr;
    if (writers(nodes, lsi.base, bits / 8, &w) != 1) {
        return 0;
    }
    const nmiOpsBinop &b = w->u.binop;
    bool binop = w->type == NMI_BINOP_RRC || w->type == NMI_BINOP_RRR;
    if (!binop || b.op != NMI_ADD || b.bits != bits || !plainRegister(b.rd) ||
        b.rd.offset != lsi.base.offset) {
        return 0;
    }
    auto same = [&](const nmiReg &r) { return plainRegister(r) && r.offset == lsi.base.offset; };
    if (w->type == NMI_BINOP_RRC) {
        if (!same(b.rs1) || b.c2 <= 0 || b.c2 > INT32_MAX) {
            return 0;
        }
        return NMI_LSC_STEP | (uint64_t)b.c2;
    }
    const nmiReg &step = same(b.rs1) ? b.rs2 : b.rs1;
    if (!same(b.rs1) && !same(b.rs2)) {
        return 0;
    }
    if (!plainRegister(step) || same(step) || step.offset < INT32_MIN ||
        step.offset > INT32_MAX || writers(nodes, step, bits / 8, &w)) {
        return 0;
    }
    return NMI_LSC_STEP | NMI_LSC_STEP_REG | ((uint64_t)step.offset & NMI_LSC_STEP_VALUE);
}

// The step of an access's base register that goes down: the body writes it in one node, which
// adds a negative constant to it at the address's width. Marked with the constant's magnitude,
// or 0.
uint64_t downStepOf(const std::vector<nmiNode *> &nodes, const nmiNode *access) {
    const nmiLoadStoreInfo &lsi = access->u.mem.lsi;
    unsigned bits = lsi.addrBits ? lsi.addrBits : 64;
    if (!plainRegister(lsi.base) || (bits != 32 && bits != 64)) {
        return 0;
    }
    nmiNode *w = nullptr;
    if (writers(nodes, lsi.base, bits / 8, &w) != 1 || w->type != NMI_BINOP_RRC) {
        return 0;
    }
    const nmiOpsBinop &b = w->u.binop;
    if (b.op != NMI_ADD || b.bits != bits || !plainRegister(b.rd) || !plainRegister(b.rs1) ||
        b.rd.offset != lsi.base.offset || b.rs1.offset != lsi.base.offset) {
        return 0;
    }
    // A word operation's constant means its low 32 bits.
    int64_t c = bits == 32 ? (int64_t)(int32_t)b.c2 : b.c2;
    if (c >= 0 || c < -(int64_t)INT32_MAX) {
        return 0;
    }
    return NMI_LSC_STEP_DOWN | (uint64_t)-c;
}

// Whether the body writes none of the register's bytes at width bits.
bool unwritten(const std::vector<nmiNode *> &nodes, const nmiReg &r, unsigned bits) {
    nmiNode *w = nullptr;
    return plainRegister(r) && r.offset >= INT32_MIN && r.offset <= INT32_MAX &&
           !writers(nodes, r, bits / 8, &w);
}

// Whether an access's base register holds the same value at the access in every iteration of a
// straight body: the body never writes it, or writes it whole in one node before the access,
// the sum of registers (or a register and a constant) that the body never writes. Nothing in
// the body then changes what the base is at the access, and the loop's entry can make it.
bool invariantBase(const std::vector<nmiNode *> &nodes, const nmiNode *access) {
    const nmiLoadStoreInfo &lsi = access->u.mem.lsi;
    unsigned bits = lsi.addrBits ? lsi.addrBits : 64;
    if (!plainRegister(lsi.base) || (bits != 32 && bits != 64))
        return false;
    nmiNode *w = nullptr;
    unsigned count = writers(nodes, lsi.base, bits / 8, &w);
    if (!count)
        return true;
    if (count != 1 || std::find(nodes.begin(), nodes.end(), w) >
                          std::find(nodes.begin(), nodes.end(), access))
        return false;
    if (w->type != NMI_BINOP_RRR && w->type != NMI_BINOP_RRC)
        return false;
    const nmiOpsBinop &b = w->u.binop;
    if (b.op != NMI_ADD || !plainRegister(b.rd) || b.rd.offset != lsi.base.offset ||
        b.bits < bits || (b.bits != 32 && b.bits != 64))
        return false;
    return unwritten(nodes, b.rs1, b.bits) &&
           (w->type == NMI_BINOP_RRC || unwritten(nodes, b.rs2, b.bits));
}

// A label, or a jump to one: control flow inside the block.
bool labelOrJumpToOne(const nmiNode *n) {
    switch (n->type) {
    case NMI_LABEL:
    case NMI_J_LABEL:
    case NMI_B_LABEL:
    case NMI_TEST_RR_B_LABEL:
    case NMI_TEST_RC_B_LABEL:
    case NMI_COMPARE_RR_B_LABEL:
    case NMI_COMPARE_RC_B_LABEL:
        return true;
    default:
        return false;
    }
}

// In a straight body (no jumps inside it) every access runs once in every iteration: one whose
// base register steps up by the same amount in each meets b, b + step, b + 2 * step, ... (or
// b - step, b - 2 * step, ... stepping down). The code generator works out once how far its range
// entry lets that go. One whose base is the same in every iteration meets one address: the code
// generator checks it once per entry into the loop. In a body that branches, the nodes before
// its first branch run in every iteration: their accesses are marked as a straight body's are,
// where the one node that steps the base is among them too (the rest of the body, run or not,
// writes neither the base nor a step held in a register).
void markSteppingAccesses(nmiNode *body, nmiNode *last) {
    std::vector<nmiNode *> nodes;
    size_t straight = SIZE_MAX;
    for (nmiNode *n = body; n != last; n = n->next) {
        if (labelOrJumpToOne(n) && nmiState.noBranchingLoopLimits) {
            return;
        }
        if (labelOrJumpToOne(n) || n->type == NMI_B_LABEL_FR || n->type == NMI_TESTBIT_B_LABEL ||
            n->type == NMI_DJNZ_B_LABEL) {
            straight = std::min(straight, nodes.size());
            if (n->type == NMI_LABEL) {
                continue;
            }
        }
        if (!nmiAttrs(n).kill) {
            return;
        }
        nodes.push_back(n);
    }
    straight = std::min(straight, nodes.size());
    for (size_t i = 0; i < straight; i++) {
        nmiNode *n = nodes[i];
        if (isAccess(n)) {
            uint64_t step = stepOf(nodes, n);
            if (!step) {
                step = downStepOf(nodes, n);
            }
            if (step && straight < nodes.size()) {
                const nmiLoadStoreInfo &lsi = n->u.mem.lsi;
                nmiNode *w = nullptr;
                writers(nodes, lsi.base, (lsi.addrBits ? lsi.addrBits : 64) / 8, &w);
                if (std::find(nodes.begin(), nodes.begin() + (ptrdiff_t)straight, w) ==
                    nodes.begin() + (ptrdiff_t)straight) {
                    step = 0;
                }
            }
            if (!step && invariantBase(nodes, n)) {
                step = NMI_LSC_STEP | NMI_LSC_INVARIANT;
            }
            n->u.mem.lsi.cgWord = step;
        }
    }
}

// Whether the loop from header to its back edge is a search: the last comparison before the back
// edge reads a register that the loop loaded from memory last. A search ends after a few
// iterations, where it finds what it looks for; a counted loop runs on, and does better in a
// block of its own, entered through the loop's first instruction, whose bounds let its
// accesses compare their addresses with one instruction.
bool searchLoop(nmiNode *header, nmiNode *last) {
    nmiNode *compare = last->prev;
    while (compare != header && compare->type != NMI_COMPARE_RR &&
           compare->type != NMI_COMPARE_RC && compare->type != NMI_COMPARE_CR &&
           compare->type != NMI_TEST_RR && compare->type != NMI_TEST_RC) {
        compare = compare->prev;
    }
    if (compare == header) {
        return false;
    }
    const nmiOpsCompare &cmp = compare->u.compare;
    unsigned bytes = (cmp.bits + 7) / 8;
    auto loaded = [&](const nmiReg &r) {
        if (!plainRegister(r)) {
            return false;
        }
        for (nmiNode *n = compare->prev; n != header->prev; n = n->prev) {
            if (nmiAttrs(n).kill(n, r.offset, r.info, bytes)) {
                return n->type == NMI_LOAD_RRC;
            }
        }
        return false;
    };
    bool first = compare->type != NMI_COMPARE_CR && loaded(cmp.rs1);
    bool second = (compare->type == NMI_COMPARE_RR || compare->type == NMI_COMPARE_CR ||
                   compare->type == NMI_TEST_RR) &&
                  loaded(cmp.rs2);
    return first || second;
}

// A block that runs into a loop: its last jump or branch goes back to mark, the loop-start mark
// that optimizationPassInnerLoopStart put first in one of its later instructions. Every node
// before the mark belongs to an earlier instruction and every node from it on to a later one, no
// label or memory window joins the two parts, and the jump is a plain loop jump to it. Returns
// whether it is so, with the loop's address and the instructions from it to the end.
bool innerLoopStart(nmiNode *first, nmiNode *last, nmiNode *mark, uint64_t start, uint64_t &to,
                    uint32_t &count) {
    if (!mark || nmiState.noInnerLoops || (last->type != NMI_J && last->type != NMI_B)) {
        return false;
    }
    const std::vector<uint64_t> &pcs = countedInstructionPCs();
    auto indexOf = [&](uint64_t pc) -> size_t {
        for (size_t i = 0; i < pcs.size(); i++) {
            if (pcs[i] == pc) {
                return i;
            }
        }
        return pcs.size();
    };
    uint64_t target = mark->thisPC;
    size_t k = indexOf(target);
    if (target == start || k == 0 || k >= pcs.size() || !loopJump(last, target)) {
        return false;
    }
    nmiNode *header = nullptr;
    for (nmiNode *n = first->next; n; n = n->next) {
        if (labelOrJumpToOne(n) || n->type == NMI_OPT_MEM_WINDOW || n->type == NMI_OPT_MEM_KILL) {
            return false;
        }
        if (n->type != NMI_BLOCKMASK && n->type != NMI_OPTFENCE) {
            size_t at = indexOf(n->thisPC);
            if (at >= pcs.size() || (header ? at < k : at > k)) {
                return false;
            }
            if (!header && at == k) {
                header = n;
            }
        }
        if (n == last) {
            break;
        }
    }
    // The loop's first node must be the mark made before the other passes, which kept every
    // operation on its side of it.
    if (header != mark || header == last || !searchLoop(header, last)) {
        return false;
    }
    to = target;
    count = (uint32_t)(pcs.size() - k);
    return true;
}

} // namespace

void optimizationPassInnerLoopStart(const amBlockRequest &r) {
    nmiContext &c = cxt();
    nmiNode *last = c.lastNode;
    while (last && last->type == NMI_OPTFENCE) {
        last = last->prev;
    }
    if (nmiState.noLoops || nmiState.noInnerLoops || !last || startsInDelaySlot(r) ||
        (last->type != NMI_J && last->type != NMI_B)) {
        return;
    }
    const std::vector<uint64_t> &pcs = countedInstructionPCs();
    std::vector<nmiNode *> starts = instructionStarts();
    if (starts.size() != pcs.size()) {
        return;
    }
    // Not in a block with delay slots: their jumps and flags go their own ways.
    for (const nmiNode *n = c.firstNode; n; n = n->next) {
        const nmiOpAttrs &a = nmiAttrs(n);
        if (a.isPreDS || a.isPostDS || (n->flags & NMI_NF_DSMORPH) || n->type == NMI_PREPARE_DS ||
            n->type == NMI_J_ENTER_DSC || n->type == NMI_J_ENTER_DSR || n->type == NMI_J_EXIT_DS) {
            return;
        }
    }
    const nmiOpsJump &j = last->u.jump;
    for (uint64_t target : {nmiJumpTarget(j), last->type == NMI_B ? j.next : r.start}) {
        for (size_t k = 1; k < pcs.size(); k++) {
            if (pcs[k] == target && target != r.start && starts[k]->thisPC == target &&
                loopJump(last, target) && searchLoop(starts[k], last)) {
                nmiNode *mark = starts[k]->type == NMI_NOMERGE ? starts[k]
                                                               : nmiAlloc_NOMERGE(target, starts[k]);
                if (mark) {
                    mark->u.noMerge.loopStart = 1;
                }
                return;
            }
        }
    }
}

void optimizationPassLoopBlock(const amBlockRequest &r) {
    nmiContext &c = cxt();
    // A loop's start marked before the other passes stays the first node of its instruction
    // (a pass may have put a node of that instruction before it).
    nmiNode *mark = nullptr;
    for (nmiNode *n = c.firstNode; n; n = n->next) {
        if (n->type == NMI_NOMERGE && n->u.noMerge.loopStart) {
            mark = n;
            nmiNode *p = n;
            while (p->prev && p->prev->thisPC == n->thisPC) {
                p = p->prev;
            }
            if (p != n) {
                uint64_t pc = n->thisPC;
                nmiFreeNode(n);
                mark = nmiAlloc_NOMERGE(pc, p);
                if (mark) {
                    mark->u.noMerge.loopStart = 1;
                }
            }
            break;
        }
    }
    nmiNode *first = c.firstNode;
    nmiNode *last = c.lastNode;
    while (last && last->type == NMI_OPTFENCE) {
        last = last->prev;
    }
    if (nmiState.noLoops || !first || first == last || first->type != NMI_COUNTDOWN ||
        startsInDelaySlot(r) || first->thisPC != r.start) {
        return;
    }
    // The place the back edge goes to: the block's start, or the first node of a later
    // instruction (the instructions before it then run once, on the way into the loop).
    uint64_t loopStart = r.start;
    nmiNode *inner = nullptr;
    uint32_t innerCount = 0;
    if (!loopJump(last, r.start)) {
        if (!innerLoopStart(first, last, mark, r.start, loopStart, innerCount)) {
            return;
        }
        inner = mark;
    }
    nmiOpsCountdown &cd = first->u.countdown;
    uint64_t keyKind = (cd.keyReg.info & NMI_REG_KIND_MASK) >> NMI_REG_KIND_SHIFT;
    // Checks that the block's start makes beyond masks and count are not repeated at the back
    // edge: such blocks stay ordinary. A block translated at physical addresses checks that its
    // page is mapped as it was translated for; the loop stays in that page, and its body calls
    // the run-time only where the rest of an ordinary block would go on unchecked too.
    if (keyKind != NMI_KIND_NOREG || cd.attrFlags || cd.checkMode || cd.dsFlag || !cd.count ||
        (first->linkInfo && nmiState.noPagedLoops)) {
        return;
    }
    nmiNode *n = first->next;
    while (n != last && n->type == NMI_BLOCKMASK) {
        n = n->next;
    }
    nmiNode *body = n;
    std::vector<Candidate> regs;
    bool calls = false;
    // The registers of a loop that starts inside the block are chosen from the loop's own nodes:
    // the code before it runs once.
    bool inLoop = !inner;
    for (; n != last; n = n->next) {
        if (!allowedInBody(n) || freesAtBackEdge(n, last)) {
            return;
        }
        inLoop = inLoop || n == inner;
        // A memory access or a window may take its slow path into the run-time, whose
        // callbacks may change the mode. The run-time then frees the running block, whose
        // access finishes in a partial block that leaves through the core: the loop is left
        // before its back edge, so that only the switch below tests the masks there.
        calls = calls || n->type == NMI_LOAD_RRC || n->type == NMI_STORE_RRC ||
                n->type == NMI_STORE_CRC || n->type == NMI_OPT_MEM_WINDOW;
        if (!inLoop) {
            continue;
        }
        forEachReg(n, [&](nmiReg &reg, bool read, uint32_t bits) {
            if (!plainRegister(reg)) {
                return;
            }
            unsigned bytes = (bits + 7) / 8;
            // A byte or halfword read (a narrow store, an extension) takes the low part of
            // the register its host register holds whole.
            bool narrowRead = read && bytes && bytes < 4 && !nmiState.loopFewerPins;
            if (narrowRead) {
                bytes = 4;
            }
            Candidate *cand = find(regs, reg.offset);
            if (!cand) {
                regs.push_back(Candidate{reg.offset});
                cand = &regs.back();
                cand->writtenFirst = !read;
                cand->bytes = bytes;
                if (!read) {
                    cand->firstByLoad = n->type == NMI_LOAD_RRC;
                    cand->firstBytes = bytes;
                    cand->firstExtended = wholeExtendFollows(n, reg);
                }
            }
            // A register read or written at both widths is kept whole.
            if (bytes != 4 && bytes != 8) {
                cand->odd = true;
            }
            cand->bytes = std::max(cand->bytes, bytes);
            if (read) {
                cand->reads++;
            } else {
                cand->written = true;
            }
        });
    }
    // Registers seen at overlapping places are kept in memory: a host register holds one of
    // them only.
    for (Candidate &a : regs) {
        for (Candidate &b : regs) {
            if (&a != &b && a.offset < b.offset + (int64_t)b.bytes &&
                b.offset < a.offset + (int64_t)a.bytes) {
                a.odd = true;
            }
        }
    }
    if (loopsWhenNotTaken(last, loopStart)) {
        swapBranch(last);
    }
    cd.loopHead = 1;
    cd.loopMaskCheck = (calls && nmiState.loopMemoryMask) || nmiState.loopMaskAlways;
    last->u.jump.loopBack = 1;
    if (inner) {
        // Its accesses check their addresses in full: a search runs a few iterations, fewer than
        // a bound set up at every entry saves.
        cd.loopStartPC = loopStart;
        cd.loopCount = innerCount;
    } else {
        markSteppingAccesses(body, last);
    }

    // The registers the body reads before it writes them come round the back edge: the most
    // read of them stay in host registers.
    std::vector<Candidate> live;
    for (const Candidate &cand : regs) {
        if (!cand.writtenFirst && !cand.odd && cand.reads) {
            live.push_back(cand);
        }
    }
    std::stable_sort(live.begin(), live.end(),
                     [](const Candidate &a, const Candidate &b) { return a.reads > b.reads; });
    // Host registers left over keep registers the body writes before it reads them, when the
    // value of one iteration can stay dirty until the next overwrites it in place: each then
    // reaches memory only where the loop is left instead of in every iteration. A narrower
    // write stores the rest of the register first unless the whole register is written next.
    // A load's destination reaches memory only on the access's slow path, which stores every
    // dirty register anyway.
    bool fewer = nmiState.loopFewerPins;
    if (!nmiState.noLoopCarry) {
        for (const Candidate &cand : regs) {
            if (cand.writtenFirst && !cand.odd && (!cand.firstByLoad || !fewer) &&
                (cand.firstBytes == cand.bytes || cand.firstExtended)) {
                live.push_back(cand);
            }
        }
    }
    // Where there are more than host registers for them: a register read and then written
    // saves a load, a store and a dependence through memory in every iteration; one written
    // first saves a store; one only read saves a load, which an operation can often take from
    // memory itself. In that order, then the most read.
    if (!fewer && !nmiState.noLoopCarry) {
        auto gain = [](const Candidate &c) { return c.writtenFirst ? 1 : c.written ? 2 : 0; };
        std::stable_sort(live.begin(), live.end(), [&](const Candidate &a, const Candidate &b) {
            if (gain(a) != gain(b)) {
                return gain(a) > gain(b);
            }
            return a.reads > b.reads;
        });
    }
    // The code generator keeps the first five, and the others where host registers are left.
    size_t most = nmiState.loopExtraPins ? NMI_LOOP_PINS : NMI_LOOP_BASE_PINS;
    cd.pinCount = (uint8_t)std::min(live.size(), most);
    cd.pinWritten = 0;
    for (unsigned i = 0; i < cd.pinCount; i++) {
        if (live[i].written && !nmiState.noLoopCarry) {
            cd.pinWritten |= (uint8_t)(1u << i);
        }
        cd.pins[i].offset = live[i].offset;
        cd.pins[i].info = (uint64_t)NMI_KIND_REG << NMI_REG_KIND_SHIFT;
        cd.pinBytes[i] = (uint8_t)live[i].bytes;
    }

    // A pinned register is used again in the next iteration: no use of it in the body lets its
    // host register go.
    for (n = body; n != last; n = n->next) {
        forEachReg(n, [&](nmiReg &reg, bool, uint32_t) {
            if (!plainRegister(reg)) {
                return;
            }
            for (unsigned i = 0; i < cd.pinCount; i++) {
                uint64_t cls = (reg.info & NMI_REG_CLASS_MASK) >> NMI_REG_CLASS_SHIFT;
                if (reg.offset == cd.pins[i].offset && cls == NMI_CLASS_LIVE) {
                    reg.info &= ~NMI_REG_CLASS_MASK;
                }
            }
        });
    }
}
