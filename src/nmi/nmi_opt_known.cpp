// Known register values: walking forward through the block, the bits of simulated registers
// that constant moves, ORs and ANDs with constants have set are followed, so that a conditional
// jump whose compared register is known goes (never taken) or becomes a plain jump (always
// taken), and an OR or AND of a constant whose bits the register already has goes. The model
// makes both of these at every FP instruction: each single-precision operand is tested for its
// NaN-boxing upper half, which an earlier result in the block has set to all ones, and each
// result marks the FP state dirty, which the first mark of the block has done.
//
// What is known at a label is what holds on every way into it: the forward jumps to it, walked
// before it, leave what they know there, and the code above it falls into it. A label that a
// backward jump or anything unseen reaches starts with nothing known. Whatever may change a
// register behind the code's back (a call, a fenced access whose callback may write registers,
// an FP operation whose exception handler may, a fence, a loop's start) forgets everything.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "nmi/nmi_dfa.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_services.h"

using namespace nmiopt;

namespace nmiopt {
void freeJumpLabelNode(nmiNode *jump);
} // namespace nmiopt

namespace {

// Bits of one register range known: `mask` says which, `value` holds them.
struct Fact {
    int64_t offset;
    uint32_t bytes;
    uint64_t mask;
    uint64_t value;
};

struct State {
    bool reachable = true;
    std::vector<Fact> facts;
};

// The facts a label has from the forward jumps seen so far.
struct LabelIn {
    State state;
    uint32_t jumps = 0;
};

// Facts are bounded: a block rarely knows more than a handful of registers.
constexpr size_t MAX_FACTS = 32;

uint64_t widthMask(uint32_t bytes) { return bytes >= 8 ? ~0ull : (1ull << (bytes * 8)) - 1; }

// Registers of the processor record that facts may describe: no temporaries (their values do
// not outlive an instruction), no keyed or base-pointer registers.
bool trackable(nmiReg r, uint32_t bits) {
    return nmiRegIsReg(r) && !nmiRegIsTemp(r) && !nmiRegKey(r) && !nmiRegBaseKey(r) &&
           (bits == 8 || bits == 16 || bits == 32 || bits == 64);
}

// What is known of the register's `bits` low bits: mask and value (mask 0: nothing).
Fact lookup(const State &s, nmiReg r, uint32_t bits) {
    Fact none{r.offset, bits / 8, 0, 0};
    if (!trackable(r, bits)) {
        return none;
    }
    for (const Fact &f : s.facts) {
        int64_t end = f.offset + f.bytes;
        if (r.offset >= f.offset && r.offset + (int64_t)(bits / 8) <= end) {
            uint32_t shift = (uint32_t)(r.offset - f.offset) * 8;
            uint64_t m = widthMask(bits / 8);
            return {r.offset, bits / 8, (f.mask >> shift) & m, (f.value >> shift) & m};
        }
    }
    return none;
}

void forgetOverlapping(State &s, int64_t offset, uint32_t bytes) {
    std::erase_if(s.facts, [&](const Fact &f) {
        return f.offset < offset + (int64_t)bytes && offset < f.offset + (int64_t)f.bytes;
    });
}

void learn(State &s, nmiReg r, uint32_t bits, uint64_t mask, uint64_t value) {
    if (!trackable(r, bits)) {
        return;
    }
    uint32_t bytes = bits / 8;
    forgetOverlapping(s, r.offset, bytes);
    mask &= widthMask(bytes);
    if (mask && s.facts.size() < MAX_FACTS) {
        s.facts.push_back({r.offset, bytes, mask, value & mask});
    }
}

// What holds on both ways: the bits both know alike.
void join(State &into, const State &from) {
    if (!from.reachable) {
        return;
    }
    if (!into.reachable) {
        into = from;
        return;
    }
    std::vector<Fact> kept;
    for (const Fact &a : into.facts) {
        for (const Fact &b : from.facts) {
            if (a.offset == b.offset && a.bytes == b.bytes) {
                uint64_t mask = a.mask & b.mask & ~(a.value ^ b.value);
                if (mask) {
                    kept.push_back({a.offset, a.bytes, mask, a.value & mask});
                }
            }
        }
    }
    into.facts = std::move(kept);
}

bool fullyFenced(const nmiLoadStoreInfo &lsi) {
    return (lsi.fence & 1) && !(lsi.fence & NMI_LSL_LIGHT);
}

// Whether what the node does to registers is known exactly (its written ranges and kill
// answer); any other node forgets every fact.
bool precise(nmiNode *n) {
    switch (n->type) {
    case NMI_NOP:
    case NMI_TOUCH_R:
    case NMI_KILL_R:
    case NMI_WBI_R:
    case NMI_MOVE_RR:
    case NMI_MOVE_EXTEND_RR:
    case NMI_MOVE_RC:
    case NMI_MOVE_RPC:
    case NMI_MOVE_RPROC:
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
    case NMI_BASE_OFFSET:
    case NMI_CLEAR_CARRY:
    case NMI_GET_CARRY:
    case NMI_SET_FLAG:
    case NMI_LABEL:
    case NMI_J_LABEL:
    case NMI_B_LABEL:
    case NMI_B_LABEL_FR:
    case NMI_TEST_RR_B_LABEL:
    case NMI_TEST_RC_B_LABEL:
    case NMI_COMPARE_RR_B_LABEL:
    case NMI_COMPARE_RC_B_LABEL:
    case NMI_TESTBIT_B_LABEL:
    case NMI_DJNZ_B_LABEL:
    case NMI_B:
    case NMI_J:
    case NMI_JR:
    case NMI_BLOCKMASK:
    case NMI_PARENTMASK:
    case NMI_PRELOAD_RC:
        return true;
    case NMI_NOMERGE:
        return !n->u.noMerge.loopStart;
    case NMI_LOAD_RRC:
    case NMI_STORE_RRC:
    case NMI_STORE_CRC:
        return !fullyFenced(n->u.mem.lsi);
    case NMI_MOVE_FP_RR:
    case NMI_FUNOP_RR:
    case NMI_FBINOP_RRR:
    case NMI_FTERNOP_RRRR:
    case NMI_FCOMPARE_RR: {
        const nmiFPConfig &cfg = n->u.fp.cfg;
        return cfg.count == 1 && !cfg.bits && !nmiRegIsReg(cfg.perElemFlags) &&
               !nmipass::fpMayTrap(n);
    }
    default:
        return false;
    }
}

// Forgets the facts of every range the node writes or may write.
void forgetWritten(State &s, nmiNode *n) {
    if (s.facts.empty()) {
        return;
    }
    if (!precise(n)) {
        s.facts.clear();
        return;
    }
    nmiRWMasks rw{};
    applyMasks(n, &rw, nullptr);
    bool fp = nmiIsFPOperation(n);
    std::erase_if(s.facts, [&](const Fact &f) {
        nmiReg r = nmiRegMake(f.offset);
        // FP operations answer "always" to the kill question; their masks are exact.
        return (!fp && nmiAttrs(n).kill(n, r.offset, r.info, f.bytes)) ||
               mrMaskOverlapRange(rw.written, 0, f.offset, f.bytes);
    });
    nmiMaskResetAll0(&rw.read);
    nmiMaskResetAll0(&rw.written);
}

// What the node sets that later nodes can use, read from the state before it: the register, its
// width and the bits known (false: nothing).
bool learned(const State &s, const nmiNode *n, Fact &out, nmiReg &rd, uint32_t &bits) {
    switch (n->type) {
    case NMI_MOVE_RC: {
        const nmiOpsMove &m = n->u.move;
        rd = m.rd;
        bits = m.bits;
        out.mask = ~0ull;
        out.value = (uint64_t)m.c;
        return true;
    }
    case NMI_MOVE_RR: {
        const nmiOpsMove &m = n->u.move;
        out = lookup(s, m.rs, m.bits);
        rd = m.rd;
        bits = m.bits;
        return out.mask != 0;
    }
    case NMI_BINOP_RRC: {
        const nmiOpsBinop &b = n->u.binop;
        if (b.windowBase || (b.op != NMI_OR && b.op != NMI_AND)) {
            return false;
        }
        Fact k = lookup(s, b.rs1, b.bits);
        uint64_t c = (uint64_t)b.c2;
        rd = b.rd;
        bits = b.bits;
        out.mask = b.op == NMI_OR ? k.mask | c : k.mask | ~c;
        out.value = b.op == NMI_OR ? k.value | c : k.value & c;
        return true;
    }
    default:
        return false;
    }
}

// An OR or AND of a constant into its own register that the register's known bits already
// satisfy, with no flag read after it.
bool idempotent(const State &s, nmiNode *n) {
    if (n->type != NMI_BINOP_RRC || !optimisable(n) || setFlagFollows(n)) {
        return false;
    }
    const nmiOpsBinop &b = n->u.binop;
    if (b.windowBase || !nmiRegSame(b.rd, b.rs1) || (b.op != NMI_OR && b.op != NMI_AND)) {
        return false;
    }
    Fact k = lookup(s, b.rs1, b.bits);
    uint64_t w = widthMask(b.bits / 8);
    uint64_t c = (uint64_t)b.c2 & w;
    if (!k.mask) {
        return false;
    }
    if (b.op == NMI_OR) {
        return (k.mask & c) == c && (k.value & c) == c;
    }
    uint64_t zeros = ~c & w;
    return (k.mask & zeros) == zeros && !(k.value & zeros);
}

// Whether a conditional label jump is taken: 1 always, 0 never, -1 not known.
int32_t decide(const State &s, nmiNode *n) {
    const nmiOpsLabelJump &j = n->u.labelJump;
    if (n->type == NMI_B_LABEL) {
        Fact k = lookup(s, j.rs1, 8);
        if (k.mask != 0xff || k.value > 1) {
            return -1;
        }
        return k.value == j.select ? 1 : 0;
    }
    bool test = n->type == NMI_TEST_RC_B_LABEL || n->type == NMI_TEST_RR_B_LABEL;
    bool withReg = n->type == NMI_TEST_RR_B_LABEL || n->type == NMI_COMPARE_RR_B_LABEL;
    if (!test && !withReg && n->type != NMI_COMPARE_RC_B_LABEL) {
        return -1;
    }
    if (j.bits != 8 && j.bits != 16 && j.bits != 32 && j.bits != 64) {
        return -1;
    }
    uint64_t w = widthMask(j.bits / 8);
    Fact a = lookup(s, j.rs1, j.bits);
    Fact b = withReg ? lookup(s, j.rs2, j.bits) : Fact{0, 0, w, (uint64_t)j.c & w};
    bool zeroTest = j.cond == NMI_COND_Z || j.cond == NMI_COND_NZ;
    if (a.mask == w && b.mask == w) {
        uint64_t result = 0;
        uint8_t flags[5] = {};
        if (!nmiExtEvaluateBinop(test ? NMI_AND : NMI_SUB, j.bits, a.value, b.value, &result,
                                 flags)) {
            return -1;
        }
        return conditionHolds(j.cond, flags) ? 1 : 0;
    }
    // Partly known: a known bit that differs makes the two unequal; a known one in both makes
    // their AND non-zero.
    bool nonZero = test ? (a.mask & b.mask & a.value & b.value) != 0
                        : ((a.value ^ b.value) & a.mask & b.mask) != 0;
    if (zeroTest && nonZero) {
        return j.cond == NMI_COND_NZ ? 1 : 0;
    }
    return -1;
}

bool conditionalLabelJump(const nmiNode *n) {
    switch (n->type) {
    case NMI_B_LABEL:
    case NMI_TEST_RC_B_LABEL:
    case NMI_TEST_RR_B_LABEL:
    case NMI_COMPARE_RC_B_LABEL:
    case NMI_COMPARE_RR_B_LABEL:
        return true;
    default:
        return false;
    }
}

// Blocks with delay slots or skips reach nodes other than labels from elsewhere in the block.
bool walkable() {
    for (nmiNode *n = nmipass::cxt().firstNode; n; n = n->next) {
        const nmiOpAttrs &a = nmiAttrs(n);
        if (a.isPreDS || a.isPostDS || (n->flags & NMI_NF_DSMORPH) || n->type == NMI_SKIP_J ||
            n->type == NMI_SKIP_B || n->type == NMI_SKIP_ANNUL || n->type == NMI_PREPARE_DS ||
            n->type == NMI_J_ENTER_DSC || n->type == NMI_J_ENTER_DSR || n->type == NMI_J_EXIT_DS ||
            n->type == NMI_DS_TARGET) {
            return false;
        }
    }
    return true;
}

} // namespace

void optimizationPassKnownValues() {
    nmiContext &c = nmipass::cxt();
    if (nmiState.noKnownValues || c.attrsObject || c.keepAllNodes || !walkable()) {
        return;
    }
    // The labels in block order, and how many the walk has passed.
    std::unordered_map<nmiLabel *, uint32_t> order;
    uint32_t passed = 0;
    for (nmiNode *n = c.firstNode; n; n = n->next) {
        if (n->type == NMI_LABEL) {
            order.emplace(&n->u.label, (uint32_t)order.size());
        }
    }
    std::unordered_map<nmiLabel *, LabelIn> in;
    State s;
    for (nmiNode *n = c.firstNode; n;) {
        nmiNode *next = n->next;
        if (n->type == NMI_LABEL) {
            nmiLabel *label = &n->u.label;
            passed++;
            auto it = in.find(label);
            bool allSeen = it != in.end() && it->second.jumps == label->refCount;
            if (!allSeen || (label->flags & NMI_LF_BACKWARD) || label->addICount) {
                s = State{};
            } else {
                join(s, it->second.state);
                s.reachable = true;
            }
            n = next;
            continue;
        }
        if (conditionalLabelJump(n) && s.reachable && optimisable(n)) {
            int32_t taken = decide(s, n);
            if (taken == 0) {
                nmiLabel *label = n->u.labelJump.label;
                if (label->refCount == 1) {
                    // The label goes with its last jump.
                    if (next == nmiLabelToNode(label)) {
                        next = next->next;
                    }
                    in.erase(label);
                }
                freeJumpLabelNode(n);
                n = next;
                continue;
            }
            if (taken == 1) {
                nmiNode *j = nmiAlloc_J_LABEL(n->thisPC, n, n->u.labelJump.label);
                nmipass::freeNode(n, true);
                n = j;
            }
        } else if (idempotent(s, n) && s.reachable) {
            dropNode(n);
            n = next;
            continue;
        }
        Fact fact{};
        nmiReg rd = NMI_NOREG;
        uint32_t bits = 0;
        bool learnt = s.reachable && learned(s, n, fact, rd, bits);
        forgetWritten(s, n);
        if (learnt) {
            learn(s, rd, bits, fact.mask, fact.value);
        }
        if (nmiLabel *label = nmiGetTargetLabel(n)) {
            // Forward jumps only: a label already passed started with nothing known.
            auto at = order.find(label);
            if (at != order.end() && at->second >= passed) {
                // A jump in code the walk found unreachable brings nothing known (kept safe
                // should something unseen reach that code).
                State from = s.reachable ? s : State{};
                LabelIn &li = in[label];
                if (li.jumps == 0) {
                    li.state = from;
                } else {
                    join(li.state, from);
                }
                li.jumps++;
            }
        }
        if (nmiAttrs(n).noFallThrough) {
            s = State{};
            s.reachable = false;
        }
        n = next;
    }
}
